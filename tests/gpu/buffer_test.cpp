// Buffers of every usage, read back through a GPU_WRITE buffer's readback twin; updates,
// appends, growth in place and by recreation, region-backed upload buffers, the upload ring
// and the tile pool.
#include "gpu/gpu_fixture.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <string.h>
#include <vector>

// Drives buffers through creation, update, append, growth, copy and destruction, and judges them
// by their bytes, by logged refusals and by the backend's own records. Bytes are checked by
// copying them on the GPU into a GPU_WRITE buffer made with allow_readback, queueing a read inside
// a frame and polling for it afterwards. The read helper opens and closes its own frames, so it
// must be called outside one. The ring and tile pool tests set allocator state in g_gpu directly,
// and the fallback and fake slab switches have to be turned off again before a test ends.
struct BufferTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
    }
    // Only the data pointer is stored, so the caller's bytes must stay alive until the buffer has
    // been made. A reserve of 0 asks for a buffer of fixed size.
    static GpuBufferDesc desc(u32 usage, u32 size, const void *data = nullptr, u32 reserve = 0)
    {
        GpuBufferDesc d{};
        d.type = GPU_BUFFER_STORAGE;
        d.usage = usage;
        d.size = size;
        d.data = data;
        d.reserve_size = reserve;
        return d;
    }
    GpuBuffer make(u32 usage, u32 size, const void *data = nullptr, u32 reserve = 0,
                   bool readback = false)
    {
        GpuBufferDesc d = desc(usage, size, data, reserve);
        d.allow_readback = readback;
        return gpu_make_buffer(&d);
    }
    // Reads size bytes of a readback buffer after the frames it takes; fails the test if the
    // read does not land within three frames.
    std::vector<u8> read_back(GpuBuffer b, u32 size)
    {
        std::vector<u8> out(size);
        gpu_begin_frame();
        gpu_queue_buffer_read(b);
        EXPECT_FALSE(gpu_get_buffer_read(b, 0, out.data(), size));  // not in the same frame
        gpu_end_frame();
        // Each round waits for the GPU, polls, and runs one more frame if the copy is not there
        // yet, so a slow read gets further chances without looping forever.
        for (u32 i = 0; i < 3; i++) {
            gpu_wait_idle();
            if (gpu_get_buffer_read(b, 0, out.data(), size)) return out;
            frames(1);
        }
        // This marks the test failed but does not stop it. The vector returned still has size
        // bytes, so the caller's comparison stays in bounds.
        ADD_FAILURE() << "the read never landed";
        return out;
    }
};

// Byte i is seed + 7 * i, cut to 8 bits: seed 1 gives 1, 8, 15 and so on. Two different seeds
// differ at every position, so a swapped source shows up in the first byte compared.
static std::vector<u8> pattern(u32 n, u8 seed)
{
    std::vector<u8> v(n);
    for (u32 i = 0; i < n; i++) v[i] = (u8)(seed + i * 7);
    return v;
}

TEST_F(BufferTest, every_usage_round_trips_its_bytes)
{
    const u32 n = 64;
    GpuBuffer out = make(GPU_BUFFER_GPU_WRITE, 6 * n, nullptr, 0, true);
    std::vector<u8> a = pattern(n, 1), b = pattern(n, 2), c = pattern(n, 3), e = pattern(n, 4),
                    f = pattern(n, 5), g = pattern(n, 6);
    GpuBuffer stat = make(GPU_BUFFER_STATIC, n, a.data());
    GpuBuffer cpu = make(GPU_BUFFER_CPU_WRITE, n, b.data());
    GpuBuffer mapped = make(GPU_BUFFER_MAPPED, n, c.data());
    GpuBuffer rw_in = make(GPU_BUFFER_GPU_WRITE, n);
    // Created with g and then overwritten with f. If the update outside the frame were lost, g
    // would come back and the comparison with f would fail.
    GpuBuffer rw_out = make(GPU_BUFFER_GPU_WRITE, n, g.data());
    gpu_update_buffer(rw_out, f.data(), n);  // outside a frame
    EXPECT_EQ(memcmp(gpu_buffer_mapped_ptr(mapped), c.data(), n), 0);

    gpu_begin_frame();
    gpu_update_buffer(rw_in, e.data(), n);  // inside a frame
    gpu_update_buffer(cpu, b.data(), n);    // this frame's copy
    GpuBuffer src[5] = {stat, cpu, mapped, rw_in, rw_out};
    // Source i lands at byte i * n of the output, so a single read covers all of them.
    for (u32 i = 0; i < 5; i++) gpu_copy_buffer(out, i * n, src[i], 0, n);
    gpu_end_frame();

    std::vector<u8> got = read_back(out, 6 * n);
    // Must stay in the order of src and names. The last entry is f, not the g that the buffer was
    // created with.
    const std::vector<u8> *want[5] = {&a, &b, &c, &e, &f};
    const char *names[5] = {"static", "CPU_WRITE", "mapped", "GPU_WRITE in frame", "GPU_WRITE outside"};
    for (u32 i = 0; i < 5; i++) {
        EXPECT_EQ(memcmp(got.data() + i * n, want[i]->data(), n), 0) << names[i];
    }
    // The landed copy stays readable until another read is queued.
    std::vector<u8> again(n);
    // Offset 2 * n is the mapped buffer's slot, which shows that part of a landed copy can be read
    // on its own.
    EXPECT_TRUE(gpu_get_buffer_read(out, 2 * n, again.data(), n));
    EXPECT_EQ(memcmp(again.data(), c.data(), n), 0);

    for (GpuBuffer x : src) gpu_destroy_buffer(x);
    gpu_destroy_buffer(out);
}

// Three batches appended in one frame before anything reads them: each lands at the offset
// the append returned, for every usage that takes appends, after an update earlier in the frame.
TEST_F(BufferTest, appends_land_at_the_offsets_they_return)
{
    const u32 n = 64;
    const u32 usages[3] = {GPU_BUFFER_CPU_WRITE, GPU_BUFFER_MAPPED, GPU_BUFFER_GPU_WRITE};
    const char *names[3] = {"CPU_WRITE", "mapped", "GPU_WRITE"};
    GpuBuffer out = make(GPU_BUFFER_GPU_WRITE, 3 * n, nullptr, 0, true);
    std::vector<u8> head = pattern(8, 1), b1 = pattern(10, 2), b2 = pattern(20, 3);
    GpuBuffer src[3];
    gpu_begin_frame();
    for (u32 i = 0; i < 3; i++) {
        src[i] = make(usages[i], n);
        gpu_update_buffer(src[i], head.data(), 8);
        EXPECT_EQ(gpu_append_buffer(src[i], b1.data(), 10), 8u) << names[i];
        // The first batch ends at 8 + 10 = 18, and the next append starts at the following
        // multiple of 4, which is 20.
        EXPECT_EQ(gpu_append_buffer(src[i], b2.data(), 20), 20u) << names[i];
        // Forty bytes reach exactly to the end of the second batch, 20 + 20. Bytes 18 and 19 are
        // the gap between the batches and are not compared.
        gpu_copy_buffer(out, i * n, src[i], 0, 40);
    }
    gpu_end_frame();
    std::vector<u8> got = read_back(out, 3 * n);
    for (u32 i = 0; i < 3; i++) {
        const u8 *g = got.data() + i * n;
        EXPECT_EQ(memcmp(g, head.data(), 8), 0) << names[i];
        EXPECT_EQ(memcmp(g + 8, b1.data(), 10), 0) << names[i];
        EXPECT_EQ(memcmp(g + 20, b2.data(), 20), 0) << names[i];
        gpu_destroy_buffer(src[i]);
    }
    gpu_destroy_buffer(out);
}

TEST_F(BufferTest, readback_refusals)
{
    GpuBuffer twelve = make(GPU_BUFFER_GPU_WRITE, 12, nullptr, 0, true);
    GpuBuffer plain = make(GPU_BUFFER_GPU_WRITE, 12);
    u8 out[16];
    LogWatch log;
    // 8 + 8 = 16 passes the 12 bytes of the buffer. The range is checked before anything else is
    // asked of the read, since nothing has been queued yet.
    EXPECT_FALSE(gpu_get_buffer_read(twelve, 8, out, 8));
    EXPECT_EQ(log.count("gpu_get_buffer_read: overflow"), 1u);
    // 0xFFFFFFF8 + 16 comes to 8 in 32 bits, which would look as if it fitted in 12 bytes, so the
    // end has to be computed in a wider type.
    EXPECT_FALSE(gpu_get_buffer_read(twelve, 0xFFFFFFF8u, out, 16));  // wraps in 32 bits
    EXPECT_EQ(log.count("gpu_get_buffer_read: overflow"), 2u);
    EXPECT_FALSE(gpu_get_buffer_read(twelve, 0, out, 4));  // nothing queued yet
    gpu_queue_buffer_read(twelve);
    EXPECT_EQ(log.count("gpu_queue_buffer_read must be called inside a frame"), 1u);
    gpu_begin_frame();
    // These two calls sit inside a frame so that they get past the frame check and reach the
    // checks on the buffer itself.
    gpu_queue_buffer_read(plain);
    gpu_queue_buffer_read(GpuBuffer{77});
    gpu_end_frame();
    EXPECT_EQ(log.count("gpu_queue_buffer_read: buffer not created with allow_readback"), 1u);
    EXPECT_EQ(log.count("gpu_queue_buffer_read: invalid buffer handle"), 1u);
    gpu_destroy_buffer(twelve);
    gpu_destroy_buffer(plain);
}

// Appends of one frame land one after another at the offsets they return, behind bytes an
// update put there first, and the buffer's bound copy holds all of them.
TEST_F(BufferTest, appends_return_their_offsets)
{
    GpuBuffer b = make(GPU_BUFFER_CPU_WRITE, 256);
    u8 head[8] = {1, 1, 1, 1, 1, 1, 1, 1}, x[10] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, y[4] = {3, 3, 3, 3};
    LogWatch log;
    // The second pass expects the same offsets as the first, so the append position must not carry
    // over from one frame to the next.
    for (int frame = 0; frame < 2; frame++) {
        gpu_begin_frame();
        gpu_update_buffer(b, head, 8);
        EXPECT_EQ(gpu_append_buffer(b, x, 10), 8u);
        EXPECT_EQ(gpu_append_buffer(b, y, 4), 20u);
        const VulkanBuffer *vb = handle_array_get(&g_gpu->buffers, b.id);
        // The record holds the offset of the buffer's current copy in the shared CPU-visible
        // memory. It is looked up again in each frame, after the writes, instead of being kept
        // across frames.
        const u8 *bound = g_gpu->dynamic_cpu + vb->cpu_write_offset;
        EXPECT_EQ(memcmp(bound, head, 8), 0);
        EXPECT_EQ(memcmp(bound + 8, x, 10), 0);
        EXPECT_EQ(memcmp(bound + 20, y, 4), 0);
        EXPECT_EQ(vb->append_cursor, 24u);
        gpu_end_frame();
    }
    gpu_begin_frame();
    EXPECT_EQ(gpu_append_buffer(b, y, 4), 0u); // a new frame starts over
    u8 big[256] = {};
    // A refused append returns 0, which is also a valid offset, so the log line and the unchanged
    // cursor are what tell the two apart.
    EXPECT_EQ(gpu_append_buffer(b, big, 256), 0u);
    EXPECT_EQ(log.count("gpu_append_buffer: 256 bytes at 4 exceed buffer size 256"), 1u);
    EXPECT_EQ(handle_array_get(&g_gpu->buffers, b.id)->append_cursor, 4u);
    gpu_end_frame();
    gpu_destroy_buffer(b);
}

TEST_F(BufferTest, update_and_append_edges)
{
    GpuBuffer b = make(GPU_BUFFER_CPU_WRITE, 16);
    u8 bytes[17] = {};
    LogWatch log;
    gpu_begin_frame();
    gpu_update_buffer(b, bytes, 16);
    EXPECT_EQ(log.count("exceeds buffer size"), 0u);
    // One byte more than the buffer holds. The call before it, with exactly 16 bytes, has to pass
    // without a message.
    gpu_update_buffer(b, bytes, 17);
    EXPECT_EQ(log.count("gpu_update_buffer: size 17 exceeds buffer size 16"), 1u);
    gpu_update_buffer(b, bytes, 0);  // cursor back to 0
    EXPECT_EQ(gpu_append_buffer(b, bytes, 10), 0u);
    // The cursor is kept as a multiple of 4, so 10 bytes move it to 12. The checks below count
    // from there: 12 + 4 = 16 just fits, 12 + 5 = 17 does not.
    EXPECT_EQ(handle_array_get(&g_gpu->buffers, b.id)->append_cursor, 12u);
    EXPECT_FALSE(gpu_buffer_would_overflow(b, 4));
    EXPECT_TRUE(gpu_buffer_would_overflow(b, 5));
    EXPECT_EQ(gpu_append_buffer(b, bytes, 5), 0u);  // would end past the buffer: refused
    EXPECT_EQ(log.count("gpu_append_buffer: 5 bytes at 12 exceed buffer size 16"), 1u);
    // The refused append left the cursor at 12, so these 4 bytes still fit and end exactly at the
    // buffer's size.
    EXPECT_EQ(gpu_append_buffer(b, bytes, 4), 12u);
    gpu_end_frame();
    gpu_begin_frame();
    // The frame begin alone resets the cursor, before anything is written in the new frame.
    EXPECT_EQ(handle_array_get(&g_gpu->buffers, b.id)->append_cursor, 0u);
    EXPECT_EQ(gpu_append_buffer(GpuBuffer{99}, bytes, 4), 0u);
    EXPECT_EQ(log.count("gpu_append_buffer: invalid buffer handle"), 1u);
    EXPECT_FALSE(gpu_buffer_would_overflow(GpuBuffer{99}, 4));
    gpu_end_frame();

    GpuBuffer s = make(GPU_BUFFER_STATIC, 16, bytes);
    gpu_update_buffer(s, bytes, 4);
    EXPECT_EQ(log.count("gpu_update_buffer: cannot update static buffer"), 1u);
    gpu_update_buffer(GpuBuffer{99}, bytes, 4);
    EXPECT_EQ(log.count("gpu_update_buffer: invalid buffer handle"), 1u);
    gpu_destroy_buffer(GpuBuffer{99});
    EXPECT_EQ(log.count("gpu_destroy_buffer: invalid buffer handle"), 1u);
    EXPECT_EQ(gpu_buffer_get_size(s), 16u);
    gpu_destroy_buffer(s);
    // The handle stops resolving as soon as the buffer is destroyed, and a handle that does not
    // resolve has size 0.
    EXPECT_EQ(gpu_buffer_get_size(s), 0u);
    gpu_destroy_buffer(b);
}

using BufferDeathTest = BufferTest;

TEST_F(BufferDeathTest, mapped_pointer_of_a_gpu_write_buffer_stops)
{
    GpuBuffer b = make(GPU_BUFFER_GPU_WRITE, 16);
    // GoogleTest runs the statement in a child process, so the assert ends only the child. The
    // parent still owns the buffer and has to destroy it below.
    EXPECT_DEATH(gpu_buffer_mapped_ptr(b),
                 literal_regex("assert triggered: gpu_buffer_mapped_ptr: buffer is not mapped"));
    gpu_destroy_buffer(b);
}

TEST_F(BufferTest, reserved_device_buffers_grow_keeping_their_bytes)
{
    for (bool fallback : {false, true}) {
        // Has to be set before the buffer is made, because the choice is stored in the buffer's
        // reserve. The first pass uses sparse growth, the second the fallback.
        vulkan_test_force_fallback(fallback);
        const u32 small = 65536, big = 4 << 20;
        // Each pass has its own seed, so bytes left in memory by the first pass cannot be mistaken
        // for the second one's.
        std::vector<u8> bytes = pattern(small, fallback ? 9 : 3);
        GpuBuffer b = make(GPU_BUFFER_GPU_WRITE, small, bytes.data(), big, true);
        ASSERT_NE(b.id, 0u);
        VkBuffer before = handle_array_get(&g_gpu->buffers, b.id)->buffer;
        EXPECT_EQ(handle_array_get(&g_gpu->buffers, b.id)->reserve->fallback, fallback ? 1u : 0u);
        EXPECT_TRUE(gpu_buffer_grow(b, big));
        EXPECT_EQ(gpu_buffer_get_size(b), big);
        VkBuffer after = handle_array_get(&g_gpu->buffers, b.id)->buffer;
        // Only sparse growth promises the same VkBuffer. The fallback may replace it, so anyone
        // holding the raw handle must fetch it again after a grow.
        if (!fallback) {
            EXPECT_EQ(before, after) << "in place: the same VkBuffer";
        }
        std::vector<u8> got = read_back(b, small);
        EXPECT_EQ(memcmp(got.data(), bytes.data(), small), 0) << (fallback ? "fallback" : "sparse");

        // Covered sizes change nothing; one byte past the reserve is refused.
        EXPECT_TRUE(gpu_buffer_grow(b, big - 100));
        LogWatch log;
        EXPECT_FALSE(gpu_buffer_grow(b, (u64)big + 1));
        // The message reports the size rounded up to whole 65536-byte tiles: 4194304 + 1 becomes
        // 4194304 + 65536 = 4259840.
        EXPECT_EQ(log.count("gpu_buffer_grow: " + std::to_string(big + 65536) +
                            " bytes exceeds reserve " + std::to_string(big) + " bytes"),
                  1u)
            << log.text();
        gpu_destroy_buffer(b);
    }
    // The switch outlives the buffers made under it, so it is cleared before the remaining checks.
    vulkan_test_force_fallback(false);
    LogWatch log;
    GpuBuffer fixed = make(GPU_BUFFER_GPU_WRITE, 256);
    EXPECT_FALSE(gpu_buffer_grow(fixed, 512));
    EXPECT_EQ(log.count("gpu_buffer_grow: buffer not created with reserve_size"), 1u);
    GpuBufferDesc d = desc(GPU_BUFFER_CPU_WRITE, 256, nullptr, 65536);
    d.label = "quads";
    GpuBuffer cpu = gpu_make_buffer(&d);
    // A reserve on a CPU_WRITE buffer is logged and dropped, but creation still succeeds and gives
    // a buffer of fixed size.
    EXPECT_NE(cpu.id, 0u);
    EXPECT_EQ(log.count("gpu_make_buffer: reserve_size unsupported for CPU_WRITE ('quads')"), 1u);
    EXPECT_EQ(handle_array_get(&g_gpu->buffers, cpu.id)->reserve, nullptr);
    gpu_destroy_buffer(fixed);
    gpu_destroy_buffer(cpu);
}

TEST_F(BufferTest, reserved_upload_buffers_grow_in_regions)
{
    // Growing a mapped buffer by regions depends on importing host memory, so without that support
    // the test stops here.
    ASSERT_TRUE(g_gpu->host_memory_import);
    const u32 tile = 65536;
    // A reserve of 40 tiles is more than the 32 regions allowed, so the last grow below runs into
    // the region limit and not the reserve.
    GpuBuffer up = make(GPU_BUFFER_MAPPED, tile, nullptr, 40 * tile);
    u8 *p = (u8 *)gpu_buffer_mapped_ptr(up);
    std::vector<u8> bytes = pattern(2 * tile, 11);
    // The first tile is written before the grow and the second after it, both through p, so the
    // later copy also shows that old bytes survive and new ones are reachable.
    memcpy(p, bytes.data(), tile);
    ASSERT_TRUE(gpu_buffer_grow(up, 2 * tile));
    EXPECT_EQ(gpu_buffer_mapped_ptr(up), p) << "the mapping does not move";
    memcpy(p + tile, bytes.data() + tile, tile);

    // A copy across the region boundary takes the exact bytes.
    GpuBuffer out = make(GPU_BUFFER_GPU_WRITE, 4096, nullptr, 0, true);
    gpu_begin_frame();
    // Takes 2048 bytes from each side of the boundary between the first region and the one added
    // by the grow.
    gpu_copy_buffer(out, 0, up, tile - 2048, 4096);
    gpu_end_frame();
    std::vector<u8> got = read_back(out, 4096);
    EXPECT_EQ(memcmp(got.data(), bytes.data() + tile - 2048, 4096), 0);

    // 32 regions at most.
    for (u32 i = 3; i <= 32; i++) ASSERT_TRUE(gpu_buffer_grow(up, (u64)i * tile)) << i;
    LogWatch log;
    EXPECT_FALSE(gpu_buffer_grow(up, 33ull * tile));
    EXPECT_EQ(log.count("vulkan: staging region list full (32)"), 1u);
    gpu_destroy_buffer(out);
    gpu_destroy_buffer(up);
}

TEST_F(BufferTest, the_upload_ring_laps_and_overflows_into_dedicated_buffers)
{
    u64 cap = g_gpu->ring_capacity;
    // Equal head and tail mean an empty ring. Placing both 100 bytes before the end leaves too
    // little room there for the 1000-byte upload.
    g_gpu->staging_head = g_gpu->staging_tail = cap - 100;
    VulkanStaging s;
    ASSERT_TRUE(vulkan_stage_upload(1000, 1, &s));
    // Positions keep counting up while the offset is the place within the ring. The 100 bytes at
    // the end are skipped, so position cap maps to offset 0.
    EXPECT_EQ(s.position, cap) << "straddling the end starts the next lap";
    EXPECT_EQ(s.offset, 0u);
    EXPECT_FALSE(s.dedicated);
    vulkan_submit_outside_direct(nullptr);
    // One byte more than the whole ring can never fit, however empty it is, so the upload gets a
    // buffer of its own.
    ASSERT_TRUE(vulkan_stage_upload(cap + 1, 1, &s));
    EXPECT_TRUE(s.dedicated);
    // No command was recorded that reads this dedicated buffer, so the test can release it right
    // away, the buffer first and then its memory.
    vkDestroyBuffer(g_gpu->device, s.buffer, nullptr);
    vkFreeMemory(g_gpu->device, s.memory, nullptr);
    vulkan_submit_outside_direct(nullptr);
}

TEST_F(BufferTest, tile_runs_take_the_largest_free_region)
{
    // A slab is 33554432 bytes, or 32 MiB, so 64 slabs cover 2 GiB and 256 cover 8 GiB. An adapter
    // that reports 0 bytes still gets 64.
    EXPECT_EQ(vulkan_slab_limit(2ull << 30), 64u);  // 1 GiB dedicated + 1 GiB shared
    EXPECT_EQ(vulkan_slab_limit(8ull << 30), 256u);
    EXPECT_EQ(vulkan_slab_limit(0), 64u);

    vulkan_test_fake_slabs(true);
    VulkanBufferReserve a{}, b{}, c{}, d{};
    // The arguments are the tile count and the buffer's first tile. A slab holds 512 tiles of
    // 65536 bytes, and 200 + 200 + 112 fills one exactly, so the slab count stays at 1.
    ASSERT_TRUE(vulkan_tile_runs_alloc(&a, 200, 0));
    ASSERT_TRUE(vulkan_tile_runs_alloc(&b, 200, 0));
    ASSERT_TRUE(vulkan_tile_runs_alloc(&c, 112, 0));
    EXPECT_EQ(g_gpu->slab_count, 1u);
    vulkan_tile_runs_free(&a, 0);
    // 300 tiles: the 200 left free in slab 0, then 100 from a new slab.
    ASSERT_TRUE(vulkan_tile_runs_alloc(&d, 300, 10));
    // (The slab allocator serves sizes by bins, so the free 200 may come as two runs.)
    u32 in_slab0 = 0, next = 10;
    // The request began at tile 10, so the first run must start there and each later one where the
    // last ended. A gap or overlap would bind the wrong part of the buffer.
    for (u32 i = 0; i < d.run_count; i++) {
        EXPECT_EQ(d.runs[i].first_tile, next) << "runs cover the buffer's tiles in order";
        next += d.runs[i].count;
        if (d.runs[i].slab == 0) in_slab0 += d.runs[i].count;
    }
    EXPECT_EQ(in_slab0, 200u);
    ASSERT_GE(d.run_count, 2u);
    EXPECT_EQ(d.runs[d.run_count - 1].slab, 1u);
    EXPECT_EQ(d.runs[d.run_count - 1].count, 100u);

    // A call that cannot be served gives back what it took.
    g_gpu->slab_limit = g_gpu->slab_count;
    // Only the low 32 bits of the report are kept. The value is compared with itself after the
    // failed call, to show that the tiles taken were returned.
    u64 free_before = oa_storage_report(g_gpu->slabs[1].tiles) & 0xFFFFFFFFu;
    VulkanBufferReserve e{};
    LogWatch log;
    // Slab 0 is full and slab 1 has 512 - 100 = 412 tiles free. With the limit set to the current
    // count no slab can be added, so 600 tiles cannot be met.
    EXPECT_FALSE(vulkan_tile_runs_alloc(&e, 600, 0));
    EXPECT_EQ(e.run_count, 0u);
    EXPECT_EQ(oa_storage_report(g_gpu->slabs[1].tiles) & 0xFFFFFFFFu, free_before);
    EXPECT_EQ(log.count("vulkan: tile pool at the adapter's memory (2 slabs of 33554432)"), 1u);
    // Runs are freed while the slabs are still fake, before the switch goes off and the slab count
    // is cleared.
    for (VulkanBufferReserve *r : {&b, &c, &d}) vulkan_tile_runs_free(r, 0);
    vulkan_test_fake_slabs(false);
    g_gpu->slab_count = 0;  // fake slabs own no memory
}

TEST_F(BufferTest, a_destroyed_buffer_lives_until_its_fence_passes)
{
    std::vector<u8> bytes = pattern(256, 1);
    GpuBuffer src = make(GPU_BUFFER_STATIC, 256, bytes.data());
    GpuBuffer dst = make(GPU_BUFFER_GPU_WRITE, 256);
    // Fetched now because the handle no longer leads to the record once the buffer is destroyed,
    // while the Vulkan object itself is what the test follows.
    VkBuffer vk = handle_array_get(&g_gpu->buffers, src.id)->buffer;
    auto alive = [&] { return tracked((const void *)vk); };
    gpu_begin_frame();
    gpu_copy_buffer(dst, 0, src, 0, 256);
    // Destroyed in the same frame that copies from it. The GPU has not run that copy yet, so the
    // VkBuffer has to outlast the call.
    gpu_destroy_buffer(src);
    gpu_end_frame();
    for (u32 i = 1; i <= 2; i++) {
        gpu_begin_frame();
        EXPECT_TRUE(alive()) << "frame N+" << i;
        gpu_end_frame();
    }
    // The third frame begin after the destroying frame N is where the buffer goes. In N+1 and N+2
    // it must still exist.
    gpu_begin_frame();
    EXPECT_FALSE(alive());
    gpu_end_frame();
    gpu_destroy_buffer(dst);
}

TEST_F(BufferTest, copies_out_of_bounds_or_overlapping_are_refused)
{
    GpuBuffer a = make(GPU_BUFFER_GPU_WRITE, 1024);
    GpuBuffer b = make(GPU_BUFFER_GPU_WRITE, 256);
    LogWatch log;
    gpu_begin_frame();
    gpu_copy_buffer(b, 0, a, 0, 512);                      // larger than the destination
    // The end, 0xFFFFFFFFFFFFFF00 + 256, wraps to 0 in 64 bits, so comparing the plain sum with
    // the size would let this copy through.
    gpu_copy_buffer(a, 0xFFFFFFFFFFFFFF00ull, b, 0, 256);  // wraps in 64 bits
    // Bytes 100 to 299 are written while 0 to 199 are read, so 100 to 199 would be both, which
    // Vulkan does not allow within one copy.
    gpu_copy_buffer(a, 100, a, 0, 200);                    // overlaps itself
    // Reads 0 to 511 and writes 512 to 1023. The ranges touch without sharing a byte and end
    // exactly at the buffer's size, so no fourth message may appear.
    gpu_copy_buffer(a, 512, a, 0, 512);                    // one buffer, apart: fine
    gpu_end_frame();
    EXPECT_EQ(log.count("gpu_copy_buffer: "), 3u) << log.text();
    gpu_destroy_buffer(a);
    gpu_destroy_buffer(b);
}
