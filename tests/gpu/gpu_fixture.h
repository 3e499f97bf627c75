// gpu_fixture.h: GPU tests run as the main lane, and fail when the validation layer reported
// an error while they ran (unless the test expected it and called expect_validation_errors).
#pragma once

#include "engine/gpu/gpu_vulkan.h"
#include "engine/gpu/shader_code.h"
#include "lib/thread_context.h"

#include <gtest/gtest.h>

#include <vector>

// The description of tests/gpu/shaders/fill.comp: one writable buffer at register 0.
inline GpuComputePipelineDesc fill_compute_desc(const JxShaderCode *code)
{
    GpuComputePipelineDesc cd{};
    cd.name = "fill";
    cd.code = code->words;
    cd.code_len = code->size;
    cd.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
    cd.uav_buffer_count = 1;
    return cd;
}

// Live buffers, textures, render targets, pipelines, compute pipelines and timers, leaving out
// the pipelines the GPU layer makes for itself (depth resolves): what a device's shutdown would
// report as leaked if nothing else were destroyed.
inline std::vector<u32> gpu_live_objects()
{
    const VulkanDevice *g = g_gpu;
    u32 own = 0;
    for (const auto &by_views : g->depth_resolve)
        for (u64 p : by_views) own += p != 0;
    return {g->buffers.count, g->textures.count, g->render_targets.count, g->pipelines.count - own,
            g->compute_pipelines.count, g->timers.count};
}

class GpuTest : public testing::Test {
  protected:
    void SetUp() override
    {
        tctx_create(&ctx_, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
        tctx_bind(&ctx_);
        errors_at_start_ = vulkan_validation_errors();
    }
    void TearDown() override
    {
        if (g_gpu) {
            vulkan_test_release_queues();
            if (g_gpu->in_frame) gpu_end_frame();
            gpu_shutdown();
        }
        vulkan_test_fail_step(nullptr, VK_SUCCESS);
        vulkan_test_fail_image_memory(0);
        EXPECT_EQ(vulkan_validation_errors(), errors_at_start_)
            << "the validation layer reported errors during the test (see the log above)";
        tctx_bind(nullptr);
    }
    // The errors so far were the test's intent; only later ones fail it.
    void expect_validation_errors() { errors_at_start_ = vulkan_validation_errors(); }

    // A headless device with the defaults, or a test failure.
    void init_headless(GpuInitDesc desc = {})
    {
        ASSERT_NE(gpu_init(&desc), nullptr);
    }

    // n empty frames.
    void frames(u32 n)
    {
        for (u32 i = 0; i < n; i++) {
            gpu_begin_frame();
            gpu_end_frame();
        }
    }

    // A frame in which a ready texture is left for copying into across a pass on a target named
    // 'probe', so the state check reports it there (counted as the test's intent); readable
    // again after.
    void leave_for_copying_across_a_pass(GpuTexture texture)
    {
        GpuRenderTargetDesc rd{};
        rd.name = "probe";
        rd.width = rd.height = 2;
        GpuRenderTarget probe = gpu_make_render_target(&rd);
        vulkan_test_state_check(true);
        gpu_begin_frame();
        gpu_texture_barrier(texture, GPU_USAGE_COPY_DEST);
        GpuPassDesc p{};
        p.render_target = probe;
        gpu_begin_pass(&p);
        gpu_end_pass();
        gpu_texture_barrier(texture, GPU_USAGE_SHADER_READ);
        gpu_end_frame();
        vulkan_state_check_reset();
        expect_validation_errors();
        gpu_destroy_render_target(probe);
    }

    // Whether the memory tracker still holds an entry for the object (it goes with the object).
    static bool tracked(const void *resource)
    {
        for (u32 i = 0; i < 65536; i++) {
            const GpuMemoryEntry *e = gpu_memory_entry(i);
            if (e && e->resource == resource) return true;
        }
        return false;
    }

    ThreadContext ctx_{};
    u32 errors_at_start_ = 0;
};
