// Staged buffers (dirty ranges, allocation, growth, the out-of-memory report), stream buffers
// (pages marked from several threads, runs per flush, growth) and named GPU timers.
#include "gpu/gpu_fixture.h"
#include "support/death.h"
#include "support/log_watch.h"

#include "lib/memory.h"

#include <random>
#include <string.h>
#include <thread>
#include <vector>

// Exercises staged buffers, stream buffers and GPU timers on a headless device. For both buffer
// kinds the CPU writes to a copy of its own, the changed elements are marked, and a flush inside a
// frame brings them to the device buffer; the tests inspect the marks directly or read the
// device's bytes back. StagedTest adds the device and an arena with its allocator to the common
// fixture, and the stream and timer fixtures build on it. Teardown shuts the device down before
// the arena goes, since buffers may hold memory from that allocator.
struct StagedTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
        arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
        arena_allocator(&alloc, arena);
    }
    void TearDown() override
    {
        GpuTest::TearDown();
        arena_destroy(arena);
    }
    // With ranges the buffer gets an allocator and its allocations can be freed by token; without,
    // it is append-only. The counts are in elements, so stride 4 and a maximum of 100 make a
    // ceiling of 400 bytes.
    GpuStagedBufferDesc desc(u32 stride, u32 initial, u32 max, bool ranges = false)
    {
        GpuStagedBufferDesc d{};
        d.type = GPU_BUFFER_STORAGE;
        d.stride = stride;
        d.initial_count = initial;
        d.max_count = max;
        d.storage = 1;
        d.label = "test staged";
        d.allocator = ranges ? &alloc : nullptr;
        return d;
    }
    // The device buffer's bytes, through a readback buffer.
    std::vector<u8> device_bytes(GpuBuffer src, u64 size)
    {
        // Copies src into a buffer that allows readback, in a frame of its own; callers must
        // therefore be outside a frame.
        GpuBufferDesc rd{};
        rd.type = GPU_BUFFER_STORAGE;
        rd.usage = GPU_BUFFER_GPU_WRITE;
        rd.size = (u32)size;
        rd.allow_readback = 1;
        GpuBuffer rb = gpu_make_buffer(&rd);
        gpu_begin_frame();
        gpu_copy_buffer(rb, 0, src, 0, size);
        // Queued after the copy in the same frame, so that the read picks up the copied bytes.
        gpu_queue_buffer_read(rb);
        gpu_end_frame();
        // The bytes can be fetched only once the GPU has run the frame.
        gpu_wait_idle();
        std::vector<u8> out(size);
        EXPECT_TRUE(gpu_get_buffer_read(rb, 0, out.data(), (u32)size));
        gpu_destroy_buffer(rb);
        return out;
    }
    Arena *arena = nullptr;
    Allocator alloc{};
};

// Each case marks elements in a new buffer and compares the whole dirty list, order included.
// Ranges are half open: first 20 and count 4 become [20, 24).
TEST_F(StagedTest, dirty_ranges_merge)
{
    struct Case {
        const char *what;
        u32 stride;
        std::vector<std::pair<u32, u32>> marks;  // first, count
        std::vector<GpuStagedRange> want;
    };
    // Seventeen ranges 1000 elements apart, the sixth moved 50 closer to the seventh: that
    // pair (gap 940) is the one joined.
    std::vector<std::pair<u32, u32>> seventeen;
    std::vector<GpuStagedRange> sixteen;
    // Range 5 is [5050, 5060) and range 6 starts at 6000, a gap of 940. The other gaps are 990,
    // apart from the 1040 in front of range 5.
    for (u32 i = 0; i < 17; i++) seventeen.push_back({i * 1000 + (i == 5 ? 50 : 0), 10});
    for (u32 i = 0; i < 17; i++) {
        // Range 6 has gone into range 5, which now ends at 6010.
        if (i == 6) continue;
        sixteen.push_back(i == 5 ? GpuStagedRange{5050, 6010} : GpuStagedRange{i * 1000, i * 1000 + 10});
    }
    // In the first two cases the gap is 16 elements: 16 * 64 = 1024 bytes is joined, 16 * 256 =
    // 4096 is not. In the fourth, the mark [5, 505) overlaps both ranges and leaves [0, 510). In
    // the last, 990 * 64 bytes is far over the limit, so only the cap of 16 ranges forces a join.
    const Case cases[] = {
        {"stride 64: a 16-element gap is within 1024 bytes", 64, {{0, 4}, {20, 4}}, {{0, 24}}},
        {"stride 256: the same gap is not", 256, {{0, 4}, {20, 4}}, {{0, 4}, {20, 24}}},
        {"an append extends the last range", 16, {{0, 10}, {500, 10}, {510, 5}}, {{0, 10}, {500, 515}}},
        {"a mark spanning two ranges joins them", 16, {{0, 10}, {500, 10}, {5, 500}}, {{0, 510}}},
        {"seventeen far-apart ranges keep 16, the closest pair joined", 64, seventeen, sixteen},
    };
    for (const Case &c : cases) {
        // 20000 elements hold the highest mark, 16010, so nothing is cut, and the buffer starts at
        // its maximum.
        GpuStagedBufferDesc d = desc(c.stride, 20000, 20000);
        GpuStagedBuffer b;
        gpu_staged_buffer_create(&b, &d);
        for (auto [first, count] : c.marks) gpu_staged_buffer_mark_dirty(&b, first, count);
        ASSERT_EQ(b.dirty_count, c.want.size()) << c.what;
        for (u32 i = 0; i < b.dirty_count; i++) {
            EXPECT_EQ(b.dirty[i].begin, c.want[i].begin) << c.what << " range " << i;
            EXPECT_EQ(b.dirty[i].end, c.want[i].end) << c.what << " range " << i;
        }
        gpu_staged_buffer_destroy(&b);
    }
}

TEST_F(StagedTest, marks_past_the_buffer_are_cut)
{
    GpuStagedBufferDesc d = desc(16, 100, 100);
    GpuStagedBuffer b;
    gpu_staged_buffer_create(&b, &d);
    LogWatch log;
    // 90 + 20 = 110, ten past the end: the part inside is kept and the rest logged.
    gpu_staged_buffer_mark_dirty(&b, 90, 20);
    ASSERT_EQ(b.dirty_count, 1u);
    EXPECT_EQ(b.dirty[0].end, 100u);
    EXPECT_EQ(log.count("gpu_staged_buffer_mark_dirty: 'test staged' [90, 110) passes its 100 elements; cut there"), 1u);
    // The 32-bit sum would be 0x10, an end that looks valid. The mark has to be refused as a whole
    // and leave the earlier range alone.
    gpu_staged_buffer_mark_dirty(&b, 0xFFFFFFF0u, 0x20);  // wraps in 32 bits
    EXPECT_EQ(log.count("lies past its 100 elements; refused"), 1u);
    EXPECT_EQ(b.dirty_count, 1u);
    // A flush outside a frame keeps the list.
    gpu_staged_buffer_flush(&b);
    EXPECT_EQ(log.count("gpu_staged_buffer_flush must be called inside a frame"), 1u);
    EXPECT_EQ(b.dirty_count, 1u);
    gpu_staged_buffer_destroy(&b);
}

// Runs the same allocations with and without a hint. 74 of 100 elements stay below the threshold,
// one more makes 300 of 400 bytes, exactly 75 percent, and the further 15 must not warn again.
TEST_F(StagedTest, warning_at_75_percent_once_and_only_with_a_hint)
{
    for (const char *hint : {"renderer.max_instances", (const char *)nullptr}) {
        GpuStagedBufferDesc d = desc(4, 100, 100);
        d.config_hint = hint;
        GpuStagedBuffer b;
        gpu_staged_buffer_create(&b, &d);
        // Made anew for each hint, so the second round does not see the first one's warning.
        LogWatch log;
        gpu_staged_buffer_alloc(&b, 74, nullptr);
        EXPECT_EQ(log.count("percent full"), 0u);
        gpu_staged_buffer_alloc(&b, 1, nullptr);
        gpu_staged_buffer_alloc(&b, 15, nullptr);
        if (hint) {
            EXPECT_EQ(log.count("staged buffer 'test staged' is 75 percent full: 300 of 400 in use "
                                "(committed 400); raise renderer.max_instances"),
                      1u)
                << log.text();
        } else {
            EXPECT_EQ(log.count("percent full"), 0u);
        }
        EXPECT_TRUE(gpu_staged_buffer_ensure_count(&b, 100));  // within capacity: nothing grows
        gpu_staged_buffer_destroy(&b);
    }
}

using StagedDeathTest = StagedTest;

TEST_F(StagedDeathTest, running_out_stops_with_the_report)
{
    GpuStagedBufferDesc d = desc(4, 100, 100);
    d.config_hint = "x.max";
    GpuStagedBuffer b;
    gpu_staged_buffer_create(&b, &d);
    // 60 elements take 240 of the 400 bytes and leave 160. The next request, 41 * 4 = 164, is 4
    // bytes too many, and these are the figures in the report.
    gpu_staged_buffer_alloc(&b, 60, nullptr);
    EXPECT_DEATH(gpu_staged_buffer_alloc(&b, 41, nullptr),
                 literal_regex("assert triggered: staged buffer 'test staged' out of memory (the "
                               "ceiling is reached): requested 164, in use 240, largest free 160, "
                               "committed 400, ceiling 400, live ranges 1, GPU memory"));
    EXPECT_DEATH(gpu_staged_buffer_free(&b, 0),
                 literal_regex("assert triggered: gpu_staged_buffer_free: no offset allocator, buffer is append-only"));
    // Only a buffer with an allocator gets as far as the token check; the append-only one stops
    // before it.
    GpuStagedBufferDesc r = desc(4, 100, 100, true);
    GpuStagedBuffer withr;
    gpu_staged_buffer_create(&withr, &r);
    EXPECT_DEATH(gpu_staged_buffer_free(&withr, 0xFFFFFFFFull),
                 literal_regex("assert triggered: gpu_staged_buffer_free: invalid alloc token"));
    gpu_staged_buffer_destroy(&withr);
    gpu_staged_buffer_destroy(&b);
}

// Random allocations, frees, writes and flushes with growth: after every flush the device
// buffer equals the twin.
TEST_F(StagedTest, the_device_buffer_follows_the_twin)
{
    const u32 stride = 16;
    // Starts at 64 elements with room up to 8192, so that growth happens in the middle of the run.
    GpuStagedBufferDesc d = desc(stride, 64, 8192, true);
    GpuStagedBuffer b;
    gpu_staged_buffer_create(&b, &d);
    // A fixed seed: a failing frame comes back on the next run.
    std::mt19937 rng(7);
    struct Live {
        u32 first, count;
        u64 token;
    };
    std::vector<Live> live;
    for (u32 frame = 0; frame < 200; frame++) {
        gpu_begin_frame();
        for (u32 op = 0; op < 6; op++) {
            u32 k = rng() % 10;
            // Four draws in ten allocate and two free, so the live set tends to grow and pushes
            // the buffer past its first capacity. With nothing live, an allocation is the only
            // possible step.
            if (k < 4 || live.empty()) {
                u32 n = 1 + rng() % 40;
                std::vector<u8> bytes(n * stride);
                for (u8 &x : bytes) x = (u8)rng();
                // alloc_data takes the bytes along and needs no mark from the caller, unlike the
                // direct writes below.
                GpuStagedAlloc a = gpu_staged_buffer_alloc_data(&b, bytes.data(), n);
                live.push_back({a.first, a.count, a.token});
            } else if (k < 6) {
                u32 i = rng() % live.size();
                gpu_staged_buffer_free(&b, live[i].token);
                live.erase(live.begin() + i);
            } else {
                const Live &l = live[rng() % live.size()];
                // The pointer is fetched for each write and not kept across allocations, which can
                // grow the buffer.
                u8 *p = (u8 *)gpu_staged_buffer_ptr(&b) + (u64)l.first * stride;
                for (u32 x = 0; x < l.count * stride; x++) p[x] = (u8)rng();
                // A write through the pointer leaves no trace of its own; without the mark the
                // flush would miss it.
                gpu_staged_buffer_mark_dirty(&b, l.first, l.count);
            }
        }
        gpu_staged_buffer_flush(&b);
        gpu_end_frame();
        // Compares after frames 39, 79, 119, 159 and 199, once the frame has ended, because
        // device_bytes runs its own. Capacity and buffer handle are read here, after any growth.
        if (frame % 40 == 39) {
            u64 bytes = (u64)b.capacity * stride;
            std::vector<u8> got = device_bytes(b.gpu, bytes);
            const u8 *twin = (const u8 *)gpu_staged_buffer_ptr(&b);
            // Only live ranges are compared; the elements between them were freed or never
            // written, and the two sides need not agree there.
            for (const Live &l : live) {
                ASSERT_EQ(memcmp(got.data() + (u64)l.first * stride, twin + (u64)l.first * stride,
                                 (u64)l.count * stride),
                          0)
                    << "frame " << frame << " range " << l.first;
            }
        }
    }
    EXPECT_GT(b.capacity, 64u) << "the model grew the buffer";
    gpu_staged_buffer_destroy(&b);
}

// After a loss the device makes and grows no buffer: a staged buffer made or grown then keeps
// its twin in host memory (what was written stays), and nothing stops the program.
TEST_F(StagedTest, a_lost_device_moves_the_twin_to_host_memory)
{
    // The loss comes either before the buffer exists or between two allocations, and growth is
    // tried with and without an allocator.
    struct Case {
        const char *what;
        bool lost_before_create;
        bool ranges;
    };
    const Case cases[] = {
        {"made after the loss", true, false},
        {"grown after the loss", false, false},
        {"grown after the loss, with ranges", false, true},
    };
    for (const Case &c : cases) {
        // A lost device is of no use to the next case: each one ends with a shutdown, and the next
        // starts a new device.
        if (!g_gpu) init_headless();
        if (c.lost_before_create) vulkan_mark_device_lost("test");
        GpuStagedBuffer b;
        GpuStagedBufferDesc d = desc(4, 16, 65536, c.ranges);  // the device commits 64 KiB tiles
        LogWatch log;
        gpu_staged_buffer_create(&b, &d);
        // Eight bytes, two elements of stride 4. They must still be there after the twin has
        // moved.
        GpuStagedAlloc first = gpu_staged_buffer_alloc_data(&b, "abcdefgh", 2);
        if (!c.lost_before_create) vulkan_mark_device_lost("test");
        gpu_begin_frame();
        // 40000 elements are 160000 bytes, more than one 64 KiB tile, so the buffer has to grow
        // with the device gone. No data is passed; the next line writes the contents.
        GpuStagedAlloc big = gpu_staged_buffer_alloc_data(&b, nullptr, 40000);
        memset((u8 *)gpu_staged_buffer_ptr(&b) + (u64)big.first * 4, 0x5A, 40000 * 4);
        EXPECT_TRUE(gpu_staged_buffer_ensure_count(&b, 65536)) << c.what;
        EXPECT_EQ(memcmp((u8 *)gpu_staged_buffer_ptr(&b) + (u64)first.first * 4, "abcdefgh", 8), 0) << c.what;
        gpu_staged_buffer_flush(&b);
        gpu_end_frame();
        // 65536 * 4 = 262144 bytes, the whole ceiling. One message is expected, though both the
        // allocation and ensure_count ask for room.
        EXPECT_EQ(log.count("'test staged': the device is lost; its 262144 bytes are kept in host memory"), 1u)
            << c.what << "\n"
            << log.text();
        gpu_staged_buffer_destroy(&b);
        gpu_shutdown();
    }
}

// ---- Stream buffers ----

struct StreamTest : StagedTest {
    // count is the size at creation and reserve the limit for later growth, both in elements of 4
    // bytes.
    GpuStreamBuffer make(u32 count, u32 reserve)
    {
        GpuStreamBufferDesc d{};
        d.type = GPU_BUFFER_STORAGE;
        d.stride = 4;
        d.count = count;
        d.reserve = reserve;
        d.allocator = &alloc;
        d.label = "stream";
        GpuStreamBuffer s;
        gpu_stream_buffer_create(&s, &d);
        return s;
    }
    // Flushes inside a frame and returns the copies recorded (barrier-free count of copies).
    u32 flush_counting(GpuStreamBuffer *s, std::vector<std::pair<u64, u64>> *ranges = nullptr)
    {
        // Gathers the pages before the flush, because flushing changes their state. A page with a
        // nonzero state still has a copy due, and the result is the number of such pages.
        std::vector<std::pair<u64, u64>> r;
        for (u32 p = 0; p < s->used_pages; p++) {
            if (s->page_state[p]) r.push_back({s->page_min[p], s->page_max[p]});
        }
        if (ranges) *ranges = r;
        gpu_begin_frame();
        gpu_stream_buffer_flush(s);
        gpu_end_frame();
        return (u32)r.size();
    }
};

TEST_F(StreamTest, pages_and_runs)
{
    GpuStreamBuffer s = make(10000, 10000);
    // The pages are marked at creation and, like other marks, stay due for three flushes. They
    // have to be used up before the test can count its own.
    flush_counting(&s);
    flush_counting(&s);
    flush_counting(&s);  // the pages made at creation are clean now
    for (u32 p = 0; p < s.used_pages; p++) EXPECT_EQ(s.page_state[p], 0u);

    // A page holds 4096 elements here, so [4000, 4200) is split into [4000, 4096) on page 0 and
    // [4096, 4200) on page 1. high_water is the end of the mark, not the buffer's size.
    gpu_stream_buffer_mark_dirty(&s, 4000, 200);
    EXPECT_EQ(s.page_min[0], 4000u);
    EXPECT_EQ(s.page_max[0], 4096u);
    EXPECT_EQ(s.page_min[1], 4096u);
    EXPECT_EQ(s.page_max[1], 4200u);
    EXPECT_EQ(s.high_water, 4200u);
    for (u32 f = 0; f < 3; f++) {
        EXPECT_EQ(flush_counting(&s), 2u) << "a marked page is copied on three flushes";
    }
    EXPECT_EQ(flush_counting(&s), 0u);
    // An empty page has the largest value as its minimum, so the first mark's start is lower and
    // replaces it.
    EXPECT_EQ(s.page_min[0], 0xFFFFFFFFu);
    gpu_stream_buffer_destroy(&s);
}

TEST_F(StreamTest, the_flushed_bytes_reach_the_device_buffer)
{
    GpuStreamBuffer s = make(8192, 8192);
    std::vector<u32> values(200);
    for (u32 i = 0; i < 200; i++) values[i] = 0xC0DE0000u + i;
    // The 200 elements run from 4000 to 4200 across the page boundary at 4096, so both pages must
    // arrive. The write marks them itself.
    gpu_stream_buffer_write(&s, 4000, values.data(), 200);
    for (u32 f = 0; f < 3; f++) flush_counting(&s);
    std::vector<u8> got = device_bytes(gpu_stream_buffer_gpu_buffer(&s), 8192 * 4);
    // 200 elements are 800 bytes, found at byte 16000.
    EXPECT_EQ(memcmp(got.data() + 4000 * 4, values.data(), 800), 0);
    gpu_stream_buffer_destroy(&s);
}

TEST_F(StreamTest, writes_grow_within_the_reserve)
{
    GpuStreamBuffer s = make(1000, 4000);
    u32 ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // 995 + 10 = 1005 passes the 1000 elements, so the write grows the buffer first.
    gpu_stream_buffer_write(&s, 995, ten, 10);
    // At least doubled (the device buffer grows in whole 64 KiB tiles), never past the reserve.
    EXPECT_GE(s.count, 2000u);
    EXPECT_LE(s.count, 4000u);
    u32 grown = s.count;
    EXPECT_EQ(memcmp((u32 *)gpu_stream_buffer_ptr(&s) + 995, ten, sizeof ten), 0);
    LogWatch log;
    // 3995 + 10 = 4005 is beyond the reserve: the write is refused and the size stays.
    gpu_stream_buffer_write(&s, 3995, ten, 10);
    EXPECT_EQ(log.count("gpu_stream_buffer_ensure_count: 'stream' needs 4005 elements, reserve is 4000"), 1u);
    EXPECT_EQ(s.count, grown);
    // In 32 bits the sum would be 5 and look like a small write; the message shows the full
    // 4294967301.
    gpu_stream_buffer_write(&s, 0xFFFFFFFBu, ten, 10);  // first + count wraps in 32 bits
    EXPECT_EQ(log.count("needs 4294967301 elements, reserve is 4000"), 1u) << log.text();
    // Marks past the reserve are cut, or refused when nothing is left.
    gpu_stream_buffer_mark_dirty(&s, 3990, 100);
    EXPECT_EQ(log.count("gpu_stream_buffer_mark_dirty: 'stream' [3990, 4090) passes its reserve of 4000; cut there"), 1u);
    gpu_stream_buffer_mark_dirty(&s, 5000, 10);
    EXPECT_EQ(log.count("lies past its reserve of 4000; refused"), 1u);
    gpu_stream_buffer_destroy(&s);
}

// The same for stream buffers: made or grown after a loss, writes land in host memory.
TEST_F(StreamTest, a_lost_device_moves_the_copies_to_host_memory)
{
    // Lost first, the buffer is made in host memory; lost second, it has to move there when it
    // grows, taking the first write along.
    for (bool lost_before_create : {true, false}) {
        if (!g_gpu) init_headless();
        if (lost_before_create) vulkan_mark_device_lost("test");
        LogWatch log;
        GpuStreamBuffer s = make(1000, 4000);
        u32 ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        gpu_stream_buffer_write(&s, 0, ten, 10);
        if (!lost_before_create) vulkan_mark_device_lost("test");
        // Ends exactly at the reserve, 3990 + 10 = 4000, the furthest write that is accepted.
        gpu_stream_buffer_write(&s, 3990, ten, 10);
        ASSERT_TRUE(gpu_stream_buffer_ensure_count(&s, 4000));
        EXPECT_EQ(memcmp(gpu_stream_buffer_ptr(&s), ten, sizeof ten), 0);
        EXPECT_EQ(memcmp((u32 *)gpu_stream_buffer_ptr(&s) + 3990, ten, sizeof ten), 0);
        flush_counting(&s);
        // 4000 * 4 = 16000 bytes, the full reserve, reported once for both writes and
        // ensure_count.
        EXPECT_EQ(log.count("'stream': the device is lost; its 16000 bytes are kept in host memory"), 1u)
            << log.text();
        gpu_stream_buffer_destroy(&s);
        gpu_shutdown();
    }
}

TEST_F(StreamTest, threads_marking_one_page_leave_the_union)
{
    GpuStreamBuffer s = make(4096, 4096);
    // Clears the marks from creation, which would otherwise mix with the ranges under test.
    for (u32 f = 0; f < 3; f++) flush_counting(&s);
    std::vector<std::thread> lanes;
    for (u32 t = 0; t < 8; t++) {
        lanes.emplace_back([&s, t] {
            for (u32 k = 0; k < 1000; k++) {
                // The first four threads mark [0..4, 10) and the others [50..54, 60): starts vary,
                // ends do not. The union is [0, 60), and an update lost between threads could
                // leave either bound short.
                u32 first = t < 4 ? 0 + (k % 5) : 50 + (k % 5);
                gpu_stream_buffer_mark_dirty(&s, first, 10 - (k % 5));
            }
        });
    }
    // The page fields are read only after the join, when no thread writes them any more.
    for (std::thread &l : lanes) l.join();
    EXPECT_EQ(s.page_min[0], 0u);
    EXPECT_EQ(s.page_max[0], 60u);
    EXPECT_EQ(s.high_water, 60u);
    gpu_stream_buffer_destroy(&s);
}

// ---- Timers ----

// Timers live until the device goes (the layer has no destroy for them): the device's shutdown
// would list each one as leaked, and a real leak would hide among them.
struct TimerTest : StagedTest {
    void TearDown() override
    {
        // Has to come before the base teardown, which shuts the device down and with it makes the
        // leak report.
        if (g_gpu) g_gpu->timers.count = 0;
        StagedTest::TearDown();
    }
};

TEST_F(TimerTest, two_timers_report_two_frames_later)
{
    GpuTimer a = gpu_create_timer("a"), b = gpu_create_timer("b");
    GpuBuffer big;
    {
        GpuBufferDesc d{};
        d.type = GPU_BUFFER_STORAGE;
        d.usage = GPU_BUFFER_GPU_WRITE;
        // 8 MiB, so that the copy below can move the upper 4 MiB onto the lower half without
        // overlap.
        d.size = 8 << 20;
        big = gpu_make_buffer(&d);
    }
    gpu_begin_frame();
    gpu_timer_begin(a);
    u8 zero[256] = {};
    gpu_update_buffer(big, zero, sizeof zero);
    gpu_timer_end(a);
    gpu_timer_begin(b);
    gpu_copy_buffer(big, 4 << 20, big, 0, 4 << 20);
    gpu_timer_end(b);
    gpu_end_frame();
    // The frame has only just been submitted, so its timestamps have not been read yet.
    EXPECT_FALSE(gpu_timer_result(a).valid);
    // With the timed frame these make three; the next one comes back to the first slot.
    frames(2);
    gpu_wait_idle();
    gpu_begin_frame();  // the first frame's slot: its timers are read
    GpuTimerResult ra = gpu_timer_result(a), rb = gpu_timer_result(b);
    EXPECT_TRUE(ra.valid);
    EXPECT_TRUE(rb.valid);
    EXPECT_GE(ra.duration_ms, 0.0);
    EXPECT_EQ(ra.start_ms, 0.0);  // a came first
    EXPECT_GE(rb.start_ms, ra.start_ms);
    gpu_end_frame();
    gpu_destroy_buffer(big);
}

// After a two-view pass the frame timer and two adjacent timers run through every frame slot:
// each timestamp keeps its own queries, whatever the driver writes per view.
TEST_F(TimerTest, timers_after_a_two_view_pass_stay_apart_in_every_slot)
{
    if (gpu_max_view_count() < 2) GTEST_SKIP() << "no multiview on this device";
    GpuRenderTargetDesc t{};
    t.name = "two views";
    t.width = t.height = 16;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    t.view_count = 2;
    GpuRenderTarget target = gpu_make_render_target(&t);
    ASSERT_NE(target.id, 0u);
    GpuTimer a = gpu_create_timer("a"), b = gpu_create_timer("b");
    // Six frames go round the three slots twice, so queries are also reused after a two-view pass.
    for (u32 f = 0; f < 6; f++) {
        gpu_begin_frame();
        GpuPassDesc p{};
        p.render_target = target;
        gpu_begin_pass(&p);
        gpu_end_pass();
        // The two timers follow each other with nothing in between. Had they a query in common, b
        // could seem to begin before a ended, which the check below would show.
        gpu_timer_begin(a);
        gpu_timer_end(a);
        gpu_timer_begin(b);
        gpu_timer_end(b);
        gpu_end_frame();
    }
    gpu_wait_idle();
    gpu_begin_frame();
    const GpuTimerResult ra = gpu_timer_result(a), rb = gpu_timer_result(b);
    EXPECT_TRUE(ra.valid);
    EXPECT_TRUE(rb.valid);
    EXPECT_GE(rb.start_ms, ra.start_ms + ra.duration_ms) << "b began after a ended";
    gpu_end_frame();
    EXPECT_GE(gpu_frame_time_ms(), 0.0);
    gpu_destroy_render_target(target);
}

TEST_F(TimerTest, misuse)
{
    GpuTimer t = gpu_create_timer("t");
    LogWatch log;
    // Outside a frame both calls log and return, whereas wrong pairing inside a frame stops the
    // program, as the death test shows.
    gpu_timer_begin(t);
    gpu_timer_end(t);
    EXPECT_EQ(log.count("gpu_timer_begin must be called inside a frame"), 1u);
    EXPECT_EQ(log.count("gpu_timer_end must be called inside a frame"), 1u);
    // t is the first timer and the loop adds 63, which fills the table at 64. The next would be
    // number 65.
    for (u32 i = 1; i < 64; i++) ASSERT_NE(gpu_create_timer("more").id, 0u) << i;
    EXPECT_EQ(gpu_create_timer("one too many").id, 0u);
    EXPECT_EQ(log.count("gpu_create_timer: 'one too many' would be timer 65; 64 at most; refused"), 1u);
    gpu_begin_frame();
    gpu_timer_begin(GpuTimer{12345});  // not a timer: nothing
    gpu_end_frame();
}

using TimerDeathTest = TimerTest;

TEST_F(TimerDeathTest, begun_twice_or_ended_unbegun_stops)
{
    GpuTimer t = gpu_create_timer("twice");
    gpu_begin_frame();
    // The block runs in a child process, so its begin does not count here: in this process the
    // timer is still unbegun, which the second check depends on.
    EXPECT_DEATH(
        {
            gpu_timer_begin(t);
            gpu_timer_begin(t);
        },
        literal_regex("assert triggered: gpu_timer_begin: timer 'twice' already begun this frame"));
    EXPECT_DEATH(gpu_timer_end(t),
                 literal_regex("assert triggered: gpu_timer_end: timer 'twice' was not begun this frame"));
    gpu_end_frame();
}
