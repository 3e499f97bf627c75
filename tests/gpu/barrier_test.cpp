// Tracked states and barriers: the state table, the buffer rules, outside-frame merging, the
// in-frame batch and its overflow, and texture subresource ranges (textures here are bare
// tracking records: no image is needed to route barriers).
#include "gpu/gpu_fixture.h"
#include "support/log_watch.h"

#include <vector>

// Checks how usages and hand-written barriers become tracked states, pending entries and recorded
// calls. Outside a frame a request joins a pending list that the next frame begin records. Inside
// a frame it is recorded at once, or held in a batch while collection is on, and tests read the
// result as differences in the global statistics. Texture tests insert bare records with no image
// behind them, so the fixture owns their state arrays. Teardown has to drop pending entries and
// fake records before the base fixture shuts the device down.
struct BarrierTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
    }
    // A tracked texture record of mips x layers subresources, all COMMON.
    GpuTexture fake_texture(u32 mips, u32 layers)
    {
        // The record stores a raw pointer into this inner vector. When the outer vector grows it
        // moves the inner ones, and a moved vector keeps its heap block, so records from earlier
        // calls stay valid.
        states_.emplace_back(mips * layers, (u32)VULKAN_STATE_COMMON);
        usages_.emplace_back(mips * layers, 0u);
        VulkanTexture t{};
        t.mips = mips;
        t.layers = layers;
        t.states = states_.back().data();
        t.usages = usages_.back().data();
        return GpuTexture{handle_array_insert(&g_gpu->textures, t)};
    }
    void TearDown() override
    {
        // With no device there is nothing to empty. Otherwise both pending counts go to zero
        // first, so no entry is left naming a texture that the loop below removes.
        if (g_gpu) {
            g_gpu->pending_barrier_count = 0;
            g_gpu->pending_barrier_live = 0;
            // Takes whatever handle sits at position 0 until the count reaches zero, so the loop
            // does not depend on how the array reorders its entries after a removal.
            while (g_gpu->textures.count) {
                handle_array_remove(&g_gpu->textures, handle_array_handle_at(&g_gpu->textures, 0));
            }
        }
        GpuTest::TearDown();
    }
    GpuBuffer buffer(u32 usage)
    {
        GpuBufferDesc desc{};
        desc.type = GPU_BUFFER_STORAGE;
        desc.usage = usage;
        desc.size = 256;
        return gpu_make_buffer(&desc);
    }
    // One inner vector per fake texture, with one entry per subresource. They must outlive the
    // records that point into them, which holds because TearDown removes the records before these
    // members are destroyed.
    std::vector<std::vector<u32>> states_, usages_;
};

TEST_F(BarrierTest, state_table)
{
    struct Case {
        u32 state;
        VkImageLayout layout;
        // Bits that must be present in the buffer access mask. Extra bits are accepted, and 0
        // demands nothing, because any mask ANDed with 0 gives 0.
        VkAccessFlags2 buffer_access_has;
    };
    const Case cases[] = {
        {VULKAN_STATE_COMMON, VK_IMAGE_LAYOUT_UNDEFINED, VK_ACCESS_2_MEMORY_WRITE_BIT},
        {VULKAN_STATE_GENERIC_READ, VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL,
         VK_ACCESS_2_INDEX_READ_BIT | VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT |
             VK_ACCESS_2_UNIFORM_READ_BIT | VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT |
             VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_TRANSFER_READ_BIT},
        {VULKAN_STATE_UNORDERED_ACCESS, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT},
        {VULKAN_STATE_COPY_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_2_TRANSFER_READ_BIT},
        {VULKAN_STATE_COPY_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_2_TRANSFER_WRITE_BIT},
        {VULKAN_STATE_RESOLVE_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_2_TRANSFER_READ_BIT},
        {VULKAN_STATE_RESOLVE_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_2_TRANSFER_WRITE_BIT},
        {VULKAN_STATE_INDIRECT_ARGUMENT, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT},
        {VULKAN_STATE_RENDER_TARGET, VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL, 0},
        {VULKAN_STATE_DEPTH_WRITE, VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL, 0},
        {VULKAN_STATE_SHADER_RESOURCE, VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL, VK_ACCESS_2_SHADER_STORAGE_READ_BIT},
        {VULKAN_STATE_PRESENT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0},
        {999, VK_IMAGE_LAYOUT_UNDEFINED, VK_ACCESS_2_MEMORY_WRITE_BIT},  // out of range: COMMON
    };
    for (const Case &c : cases) {
        VulkanStateInfo info = vulkan_state_info(c.state);
        EXPECT_EQ(info.layout, c.layout) << c.state;
        EXPECT_EQ(info.buffer_access & c.buffer_access_has, c.buffer_access_has) << c.state;
        // Present is the one state whose stage mask is left unchecked. A zero mask for the others
        // would give a barrier that waits on no pipeline stage.
        if (c.state != VULKAN_STATE_PRESENT) {
            EXPECT_NE(info.stages, 0u) << c.state;
        }
    }
}

TEST_F(BarrierTest, buffer_rules_inside_a_frame)
{
    GpuBuffer rw = buffer(GPU_BUFFER_GPU_WRITE);
    GpuBuffer ro = buffer(GPU_BUFFER_STATIC);
    gpu_begin_frame();
    struct Step {
        GpuBuffer *b;
        u32 usage;
        u32 transitions, uav;  // recorded by this step
        const char *what;
    };
    // The order matters, since each step starts from the state the one before left on the same
    // buffer. For rw, the first write enters the storage state, the next two steps stay in it and
    // need only a UAV barrier, and the indirect step leaves it, so it records one of each kind.
    const Step steps[] = {
        {&rw, GPU_USAGE_STORAGE_WRITE, 1, 0, "first storage write transitions"},
        {&rw, GPU_USAGE_STORAGE_WRITE, 0, 1, "the second orders the writes"},
        {&rw, GPU_USAGE_SHADER_READ, 0, 1, "GPU_WRITE read after writes: UAV barrier, no transition"},
        {&rw, GPU_USAGE_INDIRECT_ARGS, 1, 1, "indirect after writes: UAV barrier, then transition"},
        {&ro, GPU_USAGE_COPY_DEST, 1, 0, "to copy destination"},
        {&ro, GPU_USAGE_COPY_DEST, 0, 0, "already there: nothing"},
        {&ro, GPU_USAGE_COLOR_TARGET, 0, 0, "usage 3 on a buffer: nothing"},
        {&ro, 0, 0, 0, "usage 0: nothing"},
        {&ro, 8, 0, 0, "usage 8: nothing"},
    };
    for (const Step &s : steps) {
        // The statistics are running totals, so a fresh copy per step keeps one step's barriers,
        // and those of the frame begin, out of the next comparison.
        VulkanBarrierStats before = g_vulkan_barrier_stats;
        gpu_buffer_barrier(*s.b, s.usage);
        EXPECT_EQ(g_vulkan_barrier_stats.transitions - before.transitions, s.transitions) << s.what;
        EXPECT_EQ(g_vulkan_barrier_stats.uav - before.uav, s.uav) << s.what;
    }
    gpu_buffer_barrier(GpuBuffer{12345}, GPU_USAGE_COPY_DEST);  // not live: nothing
    gpu_end_frame();
    gpu_destroy_buffer(rw);
    gpu_destroy_buffer(ro);
}

TEST_F(BarrierTest, outside_a_frame_transitions_merge)
{
    // A single subresource means the pending count can be read directly as the number of barriers
    // for this texture.
    GpuTexture t = fake_texture(1, 1);
    gpu_texture_barrier(t, GPU_USAGE_COPY_DEST);
    EXPECT_EQ(vulkan_pending_barrier_count(), 1u);
    gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
    ASSERT_EQ(vulkan_pending_barrier_count(), 1u);
    // The second request rewrote the waiting entry instead of adding one: COMMON to COPY_DEST
    // followed by COPY_DEST to SHADER_RESOURCE becomes COMMON to SHADER_RESOURCE.
    EXPECT_EQ(g_gpu->pending_barriers[0].state_after, (u32)VULKAN_STATE_SHADER_RESOURCE);
    gpu_texture_barrier(t, GPU_USAGE_COPY_DEST);
    gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
    // COMMON -> SHADER_RESOURCE stays; SHADER_RESOURCE -> COPY_DEST -> SHADER_RESOURCE is gone.
    EXPECT_EQ(vulkan_pending_barrier_count(), 1u);

    GpuTexture u = fake_texture(1, 1);
    gpu_texture_barrier(u, GPU_USAGE_COPY_DEST);
    gpu_texture_barrier(u, 5);  // indirect arguments: no texture state
    // One entry for t and one for u. The usage with no texture state neither added an entry nor
    // changed the one waiting for u.
    EXPECT_EQ(vulkan_pending_barrier_count(), 2u);
    // The states are given by hand here, as the exact reverse of the COMMON to COPY_DEST
    // transition that u has pending.
    GpuBarrier back{u.id, 1, 0xFFFFFFFFu, VULKAN_STATE_COPY_DEST, VULKAN_STATE_COMMON, 0};
    gpu_submit_barrier(&back);  // A -> B -> A: nothing left for u
    EXPECT_EQ(vulkan_pending_barrier_count(), 1u);

    vulkan_remove_pending_barriers(t.id);  // as a destroy does
    EXPECT_EQ(vulkan_pending_barrier_count(), 0u);
}

TEST_F(BarrierTest, two_subresources_of_one_texture_record_in_two_calls)
{
    GpuTexture t = fake_texture(2, 1);
    // The arguments are first mip and mip count, so the two calls send mip 0 and mip 1 to
    // different states and leave two entries with the same texture id.
    gpu_texture_barrier_subresource(t, 0, 1, GPU_USAGE_COPY_DEST);
    gpu_texture_barrier_subresource(t, 1, 1, GPU_USAGE_COPY_SOURCE);
    ASSERT_EQ(vulkan_pending_barrier_count(), 2u);
    // The return value is the number of runs. Two entries for one texture may not share a run, so
    // two entries give 2. No command buffer is passed because only this split is under test.
    EXPECT_EQ(vulkan_record_barriers(VK_NULL_HANDLE, g_gpu->pending_barriers, 2), 2u);
    // Different resources share one run.
    GpuBarrier mixed[3] = {{1, 1, 0, 0, 1, 0}, {2, 1, 0, 0, 1, 0}, {3, 0, 0, 0, 1, 0}};
    EXPECT_EQ(vulkan_record_barriers(VK_NULL_HANDLE, mixed, 3), 1u);
}

TEST_F(BarrierTest, subresource_ranges_are_clipped)
{
    // Three mips by two layers gives six subresources, which the counts below add up to.
    GpuTexture t = fake_texture(3, 2);
    gpu_texture_barrier_subresource(t, 1, 10, GPU_USAGE_COPY_DEST);
    // Starting at mip 1, a count of 10 is cut to the 2 mips that remain, and 2 mips times 2 layers
    // is 4.
    EXPECT_EQ(vulkan_pending_barrier_count(), 4u);  // mips 1 and 2 of both layers
    gpu_texture_barrier_subresource(t, 3, 1, GPU_USAGE_COPY_DEST);  // past the last mip
    EXPECT_EQ(vulkan_pending_barrier_count(), 4u);
    // A transition to the state it has records nothing but still takes the usage.
    VulkanTexture *rec = handle_array_get(&g_gpu->textures, t.id);
    gpu_texture_barrier_subresource(t, 1, 1, GPU_USAGE_COPY_DEST);
    EXPECT_EQ(vulkan_pending_barrier_count(), 4u);
    // Index 1 is mip 1 of layer 0, so the mips of a layer lie next to each other in the arrays.
    EXPECT_EQ(rec->usages[1], (u32)GPU_USAGE_COPY_DEST);
    // Mixed states: one barrier per subresource not yet there.
    gpu_texture_barrier(t, GPU_USAGE_COPY_DEST);
    // Mips 1 and 2 are already in COPY_DEST, so only mip 0 of the two layers is added: 4 + 2 = 6.
    EXPECT_EQ(vulkan_pending_barrier_count(), 6u);
    // Untracked textures get nothing.
    rec->untracked = 1;
    gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
    EXPECT_EQ(vulkan_pending_barrier_count(), 6u);
}

TEST_F(BarrierTest, the_65th_collected_barrier_goes_first)
{
    gpu_begin_frame();
    // From here to vulkan_collect_end, submitted barriers wait in a batch instead of being
    // recorded one by one.
    vulkan_collect_begin();
    LogWatch log;
    VulkanBarrierStats before = g_vulkan_barrier_stats;
    // Each barrier names a different resource and has its last field, the UAV flag, set, so the
    // uav counter can account for every one of them.
    for (u64 i = 1; i <= 65; i++) {
        GpuBarrier b{i, 0, 0xFFFFFFFFu, 0, 0, 1};
        gpu_submit_barrier(&b);
    }
    EXPECT_EQ(log.count("gpu_submit_barrier: batched barrier overflow, submitting immediately"), 1u);
    // The batch holds 64, so barrier 65 finds it full and is recorded alone, ahead of the 64
    // submitted before it.
    EXPECT_EQ(g_vulkan_barrier_stats.calls - before.calls, 1u);
    vulkan_collect_end();
    EXPECT_EQ(g_vulkan_barrier_stats.calls - before.calls, 2u);  // the 64 in one call
    EXPECT_EQ(g_vulkan_barrier_stats.uav - before.uav, 65u);
    gpu_end_frame();
}

TEST_F(BarrierTest, pending_barriers_land_at_the_next_frame_begin)
{
    GpuBuffer b = buffer(GPU_BUFFER_GPU_WRITE);
    gpu_buffer_barrier(b, GPU_USAGE_COPY_DEST);
    EXPECT_EQ(vulkan_pending_barrier_count(), 1u);
    // Copied before the frame begins, because the frame begin is what records the waiting
    // transition and the difference has to include it.
    VulkanBarrierStats before = g_vulkan_barrier_stats;
    gpu_begin_frame();
    EXPECT_EQ(vulkan_pending_barrier_count(), 0u);
    EXPECT_EQ(g_vulkan_barrier_stats.transitions - before.transitions, 1u);
    gpu_end_frame();
    gpu_destroy_buffer(b);
}
