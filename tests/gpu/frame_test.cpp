// Frames, fences and their deadline, outside-frame submissions, deferred releases and the
// uniform chain. A "stalled" queue (vulkan_test_stall_queues) stands for a GPU that never
// finishes: the work submitted afterwards waits on a semaphore only the test signals.
#include "gpu/gpu_fixture.h"
#include "support/log_watch.h"

#include <algorithm>

using FrameTest = GpuTest;

TEST_F(FrameTest, headless_frames_count_and_time)
{
    GpuFrameStats before = gpu_frame_counters();
    EXPECT_EQ(before.draw_calls + before.dispatches + before.pipelines, 0u);
    EXPECT_EQ(before.upload_bytes, 0u);
    init_headless();
    EXPECT_EQ(gpu_get_frame_index(), 1u);
    frames(300);
    EXPECT_EQ(gpu_get_frame_index(), 301u);
    EXPECT_GT(gpu_frame_time_ms(), 0.0);
    EXPECT_FALSE(gpu_device_lost());
    gpu_wait_idle();
}

TEST_F(FrameTest, end_outside_a_frame_is_refused)
{
    init_headless();
    LogWatch log;
    gpu_end_frame();
    EXPECT_EQ(log.count("gpu_end_frame must be called inside a frame"), 1u);
    EXPECT_EQ(gpu_get_frame_index(), 1u);
}

// A buffer the GPU may use in frame N goes at the begin of frame N + 3, when its slot's fence
// has passed, and not before.
TEST_F(FrameTest, a_release_waits_for_its_slot)
{
    init_headless();
    frames(2);
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = 256;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer;
    ASSERT_EQ(vkCreateBuffer(g_gpu->device, &bi, nullptr, &buffer), VK_SUCCESS);
    u32 entry = gpu_memory_track_add(buffer, "released", GPU_MEMORY_BUFFER, 256, nullptr, 0);

    gpu_begin_frame();
    VulkanRelease r{};
    r.kind = VULKAN_RELEASE_OBJECT;
    r.type = VK_OBJECT_TYPE_BUFFER;
    r.handle = (u64)buffer;
    r.tracked = buffer;
    vulkan_defer_release(&r);
    gpu_end_frame();
    for (u32 later = 1; later <= 2; later++) {
        gpu_wait_idle();  // done on the GPU already: only the slot decides
        gpu_begin_frame();
        EXPECT_NE(gpu_memory_entry(entry), nullptr) << "released at the begin of frame N+" << later;
        gpu_end_frame();
    }
    gpu_begin_frame();
    EXPECT_EQ(gpu_memory_entry(entry), nullptr);
    gpu_end_frame();
}

// Records are carried out once the completed value reaches them; the rest stay, in order.
TEST_F(FrameTest, drain_keeps_later_records_in_order)
{
    init_headless();
    static const int keys[4] = {};
    const u64 fences[4] = {5, 9, 7, 3};
    u32 entries[4];
    for (u32 i = 0; i < 4; i++) {
        entries[i] = gpu_memory_track_add(&keys[i], "record", 0, 1, nullptr, 0);
        VulkanRelease r{};
        r.kind = VULKAN_RELEASE_OBJECT;
        r.type = VK_OBJECT_TYPE_BUFFER;  // null handle: nothing to destroy
        r.tracked = &keys[i];
        vulkan_defer_release(&r);
        g_gpu->slots[0].releases.items[i].fence = fences[i];
    }
    vulkan_drain_releases(0, 7);
    ASSERT_EQ(g_gpu->slots[0].releases.count, 1u);
    EXPECT_EQ(g_gpu->slots[0].releases.items[0].fence, 9u);
    EXPECT_EQ(gpu_memory_entry(entries[1])->name, std::string("record"));
    EXPECT_EQ(gpu_memory_entry(entries[0]), nullptr);
    vulkan_drain_releases(0, 9);
    EXPECT_EQ(g_gpu->slots[0].releases.count, 0u);
    EXPECT_EQ(gpu_memory_entry(entries[1]), nullptr);
}

TEST_F(FrameTest, a_full_allocator_pool_releases_the_returned_one)
{
    init_headless();
    VulkanAllocator taken[GPU_IDLE_ALLOCATORS + 1];
    for (VulkanAllocator &a : taken) a = vulkan_acquire_allocator(VULKAN_LIST_DIRECT);
    EXPECT_EQ(g_gpu->allocator_pools[0].count, 0u);
    for (VulkanAllocator &a : taken) vulkan_return_allocator(VULKAN_LIST_DIRECT, a);
    EXPECT_EQ(g_gpu->allocator_pools[0].count, GPU_IDLE_ALLOCATORS);
}

struct StalledCase {
    const char *what;
    u32 latency;
    u32 frames_before;  // frames that complete on the CPU side before the stuck begin
};

TEST_F(FrameTest, a_gpu_that_never_finishes_loses_the_device_at_the_deadline)
{
    const StalledCase cases[] = {
        {"three slots: the 4th begin waits for frame 1", 3, 3},
        {"latency 1: the 2nd begin waits for frame 1", 1, 1},
    };
    for (const StalledCase &c : cases) {
        GpuInitDesc desc{};
        desc.max_frame_latency = c.latency;
        init_headless(desc);
        vulkan_test_set_wait_deadline(50);
        vulkan_test_stall_queues();
        u64 first = g_gpu->fence_counter + 1;
        frames(c.frames_before);
        LogWatch log;
        gpu_begin_frame();
        EXPECT_EQ(log.count("vulkan: gpu wait deadline (50 ms): fence " + std::to_string(first) +
                            " never signaled (last " + std::to_string(first - 1) + ")"),
                  1u)
            << c.what << "\n"
            << log.text();
        EXPECT_EQ(log.count("Vulkan: device lost: frame fence wait deadline exceeded. halting "
                            "gpu submission."),
                  1u);
        EXPECT_TRUE(gpu_device_lost());
        EXPECT_FALSE(g_gpu->in_frame);
        // From now on nothing waits and nothing is said.
        LogWatch after;
        frames(3);
        gpu_wait_idle();
        EXPECT_EQ(after.text(), "");
        vulkan_test_release_queues();
        gpu_shutdown();
    }
}

// A device lost at the deadline may still hold work: the shutdown waits once more, within the
// deadline, and tears down only a device that went idle; a stuck one is left standing.
TEST_F(FrameTest, shutting_down_a_lost_device_destroys_nothing_it_still_uses)
{
    for (bool finishes : {true, false}) {
        init_headless();
        vulkan_test_set_wait_deadline(50);
        // Stalled from the first frame: the CPU device's query read waits for the whole device,
        // so the begin that loses it must be the one waiting on a held frame.
        vulkan_test_stall_queues();
        frames(GPU_FRAME_SLOTS + 1);
        ASSERT_TRUE(gpu_device_lost());
        if (finishes) {
            // The released work runs in the device's own time: the shutdown waits for it with a
            // hang guard, not with the 50 ms a stuck device gets.
            vulkan_test_release_queues();
            vulkan_test_set_wait_deadline(60000);
        }
        LogWatch log;
        gpu_shutdown();
        EXPECT_EQ(g_gpu, nullptr);
        EXPECT_EQ(log.count("the lost device's queues did not go idle"), finishes ? 0u : 1u)
            << log.text();
    }
    // A new device after an abandoned one works as any other.
    init_headless();
    frames(2);
    EXPECT_FALSE(gpu_device_lost());
}

TEST_F(FrameTest, the_65th_submission_waits_for_the_first)
{
    init_headless();
    vulkan_test_set_wait_deadline(50);
    vulkan_test_stall_queues();
    u64 first = g_gpu->fence_counter + 1;
    for (u32 i = 0; i < GPU_SUBMISSION_RING; i++) {
        ASSERT_NE(vulkan_outside_direct_list(), VK_NULL_HANDLE);
        vulkan_submit_outside_direct(nullptr);
    }
    EXPECT_EQ(g_gpu->ring_count, GPU_SUBMISSION_RING);
    LogWatch log;
    ASSERT_NE(vulkan_outside_direct_list(), VK_NULL_HANDLE);
    const u32 idle = g_gpu->allocator_pools[0].count;
    vulkan_submit_outside_direct(nullptr);
    EXPECT_EQ(log.count("fence " + std::to_string(first) + " never signaled"), 1u) << log.text();
    EXPECT_TRUE(gpu_device_lost());
    // The device lost at the deadline may still run all 65: none of their lists is reused.
    EXPECT_EQ(g_gpu->ring_count, GPU_SUBMISSION_RING);
    EXPECT_TRUE(g_gpu->ring_spilled);
    EXPECT_EQ(g_gpu->allocator_pools[0].count, idle);
    // Once they have run, they go.
    vulkan_test_release_queues();
    ASSERT_EQ(vkQueueWaitIdle(g_gpu->queue), VK_SUCCESS);
    vulkan_retire_submissions();
    EXPECT_EQ(g_gpu->ring_count, 0u);
    EXPECT_FALSE(g_gpu->ring_spilled);
    EXPECT_EQ(g_gpu->allocator_pools[0].count, std::min(idle + GPU_SUBMISSION_RING + 1, GPU_IDLE_ALLOCATORS));
}

TEST_F(FrameTest, the_ring_retires_finished_submissions)
{
    init_headless();
    for (u32 i = 0; i < 3 * GPU_SUBMISSION_RING; i++) {
        ASSERT_NE(vulkan_outside_direct_list(), VK_NULL_HANDLE);
        vulkan_submit_outside_direct(nullptr);
    }
    gpu_wait_idle();
    vulkan_retire_submissions();
    EXPECT_EQ(g_gpu->ring_count, 0u);
    EXPECT_FALSE(gpu_device_lost());
}

TEST_F(FrameTest, the_512th_pending_upload_waits_until_511_remain)
{
    init_headless();
    // One copy that really runs (value 1); the others wait for a value never submitted.
    ASSERT_NE(vulkan_outside_copy_list(), VK_NULL_HANDLE);
    g_gpu->pending_upload_count = GPU_UPLOAD_BACKLOG + 1;
    for (u32 i = 0; i <= GPU_UPLOAD_BACKLOG; i++) {
        VulkanPendingUpload &u = g_gpu->pending_uploads[i];
        u = VulkanPendingUpload{};
        u.copy_value = i == 0 ? 1 : 1000;
        u.staging_position = UINT64_MAX;
        u.texture = (1ull << 32) | i;
    }
    vulkan_limit_upload_backlog();
    EXPECT_EQ(g_gpu->pending_upload_count, GPU_UPLOAD_BACKLOG);
    EXPECT_EQ(g_gpu->copy_counter, 1u);
    ASSERT_EQ(g_gpu->landed_count, 1u);
    EXPECT_EQ(g_gpu->landed[0], 1ull << 32);
    EXPECT_FALSE(gpu_device_lost());
    g_gpu->pending_upload_count = 0;
}

TEST_F(FrameTest, device_lost_lines)
{
    struct Case {
        VkResult result;
        const char *line;
    };
    const Case cases[] = {
        {VK_ERROR_DEVICE_LOST,
         "Vulkan: device lost: VK_ERROR_DEVICE_LOST (0xFFFFFFFC) -- the GPU was removed, or its "
         "driver was updated or crashed. halting gpu submission."},
        {VK_ERROR_FRAGMENTATION,
         "Vulkan: device lost: VK_ERROR_FRAGMENTATION (0xC462C118). halting gpu submission."},
    };
    for (const Case &c : cases) {
        init_headless();
        LogWatch log;
        vulkan_device_lost_result(c.result);
        vulkan_device_lost_result(c.result);  // once only
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        EXPECT_EQ(log.count("device lost"), 1u);
        EXPECT_TRUE(gpu_device_lost());
        gpu_shutdown();
    }
}

// ---- Uniform chain ----

using UniformTest = GpuTest;

TEST_F(UniformTest, uploads_align_to_256)
{
    init_headless();
    gpu_begin_frame();
    void *p = nullptr;
    EXPECT_EQ(gpu_upload_uniforms(10, &p).offset, 0u);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(gpu_upload_uniforms(0, &p).offset, 256u);  // a 0-byte upload still aligns
    GpuUniformAlloc a = gpu_upload_uniforms(16, &p);
    EXPECT_EQ(a.offset, 256u);
    EXPECT_EQ(a.size, 16u);
    EXPECT_EQ(a.frame_index, gpu_get_frame_index());
    gpu_end_frame();
    LogWatch log;
    EXPECT_EQ(gpu_upload_uniforms(16, &p).size, 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(log.count("gpu_upload_uniforms must be called inside a frame"), 1u);
}

TEST_F(UniformTest, a_grown_chain_is_reused_from_its_first_block)
{
    init_headless();
    const u32 mb8 = GPU_UNIFORM_FIRST_BLOCK;
    void *p;
    LogWatch log;
    gpu_begin_frame();
    const u32 want_blocks[] = {0, 1, 1, 2};
    for (u32 b : want_blocks) EXPECT_EQ(gpu_upload_uniforms(mb8, &p).block, b);
    gpu_end_frame();
    EXPECT_EQ(log.count("Vulkan: uniform chain of frame slot 0 grows by"), 2u) << log.text();
    EXPECT_EQ(g_gpu->slots[0].block_count, 3u);
    EXPECT_EQ(g_gpu->slots[0].blocks[1].size, 2 * mb8);
    EXPECT_EQ(g_gpu->slots[0].blocks[2].size, 4 * mb8);
    frames(2);
    LogWatch again;
    gpu_begin_frame();
    EXPECT_EQ(g_gpu->slot, 0u);
    for (u32 b : want_blocks) EXPECT_EQ(gpu_upload_uniforms(mb8, &p).block, b);
    gpu_end_frame();
    EXPECT_EQ(again.count("grows by"), 0u);
}

static u8 g_fake_block_bytes[256];
static bool fake_make(u32 size, VulkanUniformBlock *out)
{
    *out = VulkanUniformBlock{};
    out->cpu = g_fake_block_bytes;  // never written by this test
    out->size = size;
    return true;
}
static void fake_destroy(VulkanUniformBlock *) {}

TEST_F(UniformTest, the_17th_block_is_refused)
{
    init_headless();
    VulkanUniformBlockMaker fake{fake_make, fake_destroy};
    vulkan_test_uniform_block_maker(&fake);
    gpu_begin_frame();
    const u32 mb16 = 2 * GPU_UNIFORM_FIRST_BLOCK;
    LogWatch log;
    void *p = &p;
    u32 uploads = 0;
    while (p && uploads < 10000) {
        gpu_upload_uniforms(mb16, &p);
        uploads++;
    }
    EXPECT_EQ(g_gpu->slots[0].block_count, GPU_UNIFORM_BLOCKS);
    EXPECT_EQ(log.count("gpu_upload_uniforms: uniform chain full (16 blocks), 16777216 bytes "
                        "dropped"),
              1u)
        << log.text();
    EXPECT_EQ(g_gpu->slots[0].blocks[15].size, 0x40000000u);  // doubling stops at 1 GiB
    // Larger than the 1 GiB cap: refused before any block is made.
    g_gpu->slots[0].block_count = 15;
    LogWatch big;
    gpu_upload_uniforms(0x40000001u, &p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(big.count("gpu_upload_uniforms: uniform block of"), 1u) << big.text();
    g_gpu->slots[0].block_count = 16;
    gpu_end_frame();
}
