// render-demo: draws a fixed scene through the renderer's frame to a PNG, headless on any
// Vulkan device.
//     render-demo [--preset NAME] [--frames N] --out FILE
// Exit codes: 0 written, 1 the device, the scene or the file failed (or the validation layer
// reported errors), 2 a bad command line (nothing written).
#include "render_demo.h"

#include "engine/gpu/gpu_vulkan.h"
#include "gpu/texture_readback.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "support/png_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct DemoOptions {
    const DemoPreset *preset = nullptr;
    u32 frames = 3;
    const char *out = nullptr;
};

bool parse_count(const char *text, u32 *out)
{
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    if (!text[0] || *end || text[0] == '-' || v < 1 || v > 1000) return false;
    *out = (u32)v;
    return true;
}

bool parse_args(int argc, char **argv, DemoOptions *o, char *error, u64 room)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        if (!strcmp(a, "--frames") && has_value) {
            if (!parse_count(argv[++i], &o->frames)) {
                snprintf(error, room, "--frames takes a whole number from 1 to 1000, not '%s'", argv[i]);
                return false;
            }
        } else if (!strcmp(a, "--preset") && has_value) {
            o->preset = demo_find_preset(argv[++i]);
            if (!o->preset) {
                snprintf(error, room, "unknown preset '%s' (presets: %s)", argv[i], demo_preset_names());
                return false;
            }
        } else if (!strcmp(a, "--out") && has_value) {
            o->out = argv[++i];
        } else {
            snprintf(error, room, "unknown or incomplete argument '%s' (usage: render-demo [--preset NAME] [--frames N] --out FILE)", a);
            return false;
        }
    }
    if (!o->preset) o->preset = demo_find_preset("first");
    if (!o->out || !o->out[0]) {
        snprintf(error, room, "--out FILE is required");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    DemoOptions o;
    char error[256];
    if (!parse_args(argc, argv, &o, error, sizeof error)) {
        fprintf(stderr, "render-demo: %s\n", error);
        return 2;
    }
    // One lane: the frame's lane meetings are a barrier of one.
    static ThreadContext tctx;
    static Barrier barrier{};
    tctx_create(&tctx, 0, 1, &barrier, nullptr, JX_MB(256), JX_MB(1));
    tctx_bind(&tctx);
    GpuInitDesc gd{};
    if (!gpu_init(&gd)) {
        fprintf(stderr, "render-demo: no Vulkan device\n");
        return 1;
    }
    GpuRenderTargetDesc t{};
    t.name = "render-demo: output";
    t.width = DEMO_WIDTH;
    t.height = DEMO_HEIGHT;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    GpuRenderTarget output = gpu_make_render_target(&t);
    if (!gpu_handle_generation(output.id)) {
        fprintf(stderr, "render-demo: could not make the %ux%u output target\n", DEMO_WIDTH, DEMO_HEIGHT);
        return 1;
    }
    demo_window_size(DEMO_WIDTH, DEMO_HEIGHT);
    RendererInitDesc rd{};
    rd.output_target = output;
    rd.output_width = DEMO_WIDTH;
    rd.output_height = DEMO_HEIGHT;
    memcpy(rd.clear_color, k_demo_clear, sizeof rd.clear_color);
    rd.quality_fixed = 1;
    o.preset->configure(&rd);
    RendererState *r = renderer_init(&rd);
    Camera camera{};
    if (!o.preset->build(r, &camera)) {
        fprintf(stderr, "render-demo: the '%s' scene could not be made\n", o.preset->name);
        return 1;
    }
    // Pipelines compile off the main thread; a frame skips draws whose pipeline is not ready.
    while (gpu_pipelines_pending()) gpu_wait_idle();

    RendererBeginFrameDesc frame{};
    frame.camera = &camera;
    memcpy(frame.clear_color, k_demo_clear, sizeof frame.clear_color);
    for (u32 i = 0; i < o.frames; i++) {
        frame.time = (f32)i / 60.0f;
        gpu_begin_frame();
        renderer_draw_frame(r, &frame);
        gpu_end_frame();
        // Pipelines a feature asks for once it has work (a probe's first capture) are ready next frame.
        while (gpu_pipelines_pending()) gpu_wait_idle();
    }
    std::vector<u8> pixels = read_texture(gpu_get_render_target_color(output, 0));
    if (pixels.empty() || !png_write(o.out, (int)DEMO_WIDTH, (int)DEMO_HEIGHT, 4, pixels.data())) {
        fprintf(stderr, "render-demo: could not write %s\n", o.out);
        return 1;
    }
    const u32 errors = vulkan_validation_errors();
    if (errors) {
        fprintf(stderr, "render-demo: %u validation errors (%s written)\n", errors, o.out);
        return 1;
    }
    printf("render-demo: %s, %u frames %ux%u -> %s\n", o.preset->name, o.frames, DEMO_WIDTH, DEMO_HEIGHT, o.out);
    return 0;
}
