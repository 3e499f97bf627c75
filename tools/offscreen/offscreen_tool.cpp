#include "offscreen_tool.h"

#include "engine/gpu/gpu_vulkan.h"
#include "gpu/pipelines_wait.h"
#include "gpu/texture_readback.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"

#include <stdio.h>
#include <stdlib.h>

bool offscreen_parse_count(const char *text, u32 *out)
{
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    if (!text[0] || *end || text[0] == '-' || v < 1 || v > 1000) return false;
    *out = (u32)v;
    return true;
}

bool offscreen_start(const char *tool, u32 width, u32 height, GpuRenderTarget *out)
{
    // One lane: the frame's lane meetings are a barrier of one.
    static ThreadContext tctx;
    static Barrier barrier{};
    tctx_create(&tctx, 0, 1, &barrier, nullptr, JX_MB(256), JX_MB(1));
    tctx_bind(&tctx);
    GpuInitDesc gd{};
    if (!gpu_init(&gd)) {
        fprintf(stderr, "%s: no Vulkan device\n", tool);
        return false;
    }
    GpuRenderTargetDesc t{};
    t.name = tool;
    t.width = width;
    t.height = height;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    *out = gpu_make_render_target(&t);
    if (!gpu_handle_generation(out->id)) {
        fprintf(stderr, "%s: could not make the %ux%u output target\n", tool, width, height);
        return false;
    }
    return true;
}

std::vector<u8> offscreen_draw(RendererState *r, RendererBeginFrameDesc frame, u32 frames, f32 t0,
                               GpuRenderTarget output)
{
    // Pipelines compile off the main thread; a frame skips draws whose pipeline is not ready.
    wait_for_pipelines();
    for (u32 i = 0; i < frames; i++) {
        frame.time = t0 + (f32)i / 60.0f;
        gpu_begin_frame();
        renderer_draw_frame(r, &frame);
        gpu_end_frame();
    }
    return read_texture(gpu_get_render_target_color(output, 0));
}

int offscreen_finish(const char *tool, const char *written)
{
    // Pipelines still compiling on the workers would be torn down under them at exit, and
    // their validation messages belong to the run.
    wait_for_pipelines();
    const u32 errors = vulkan_validation_errors();
    if (!errors) return 0;
    fprintf(stderr, "%s: %u validation errors (%s written)\n", tool, errors, written);
    return 1;
}
