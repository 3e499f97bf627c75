// render-demo: draws a fixed scene through the renderer's frame to a PNG, headless on any
// Vulkan device.
//     render-demo [--preset NAME] [--frames N] [--views 1|2] [--timing] --out FILE
//     render-demo --help
// --views 2 draws both eyes into a two-layer target (the PNG shows the first); --timing prints
// the mean CPU time of renderer_draw_frame and the mean time from submission to an idle device,
// each frame waited for.
// Exit codes: 0 written (or the help printed), 1 the device, the scene or the file failed (or
// the validation layer reported errors), 2 a bad command line (nothing written).
#include "render_demo.h"

#include "engine/gpu/gpu_vulkan.h"
#include "gpu/pipelines_wait.h"
#include "gpu/texture_readback.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os_time.h"
#include "support/png_file.h"
#include "tool_usage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct DemoOptions {
    const DemoPreset *preset = nullptr;
    u32 frames = 0;  // 0: the preset's own count
    u32 views = 1;
    bool timing = false;
    bool help = false;
    const char *out = nullptr;
};

// The whole usage: every option and every preset, however many there are.
void print_usage(FILE *f)
{
    fprintf(f, "usage: render-demo [--preset NAME] [--frames N] [--views 1|2] [--timing] --out FILE\n"
               "       render-demo --help\n"
               "  --preset NAME  the scene to draw (default: first)\n"
               "  --frames N     frames drawn before the picture is read, 1..1000 (default: the preset's,\n"
               "                 enough for its temporal effects to settle)\n"
               "  --views 1|2    2 draws both eyes into a two-layer target; the PNG shows the first\n"
               "  --timing       print the mean CPU and device time of a frame\n"
               "  --out FILE     the PNG to write (required)\n"
               "  --help, -h     print this text\n");
    tool_print_names(f, "presets", demo_preset_count(), [](u32 i) { return demo_preset_at(i)->name; });
}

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
                snprintf(error, room, "unknown preset '%s'", argv[i]);
                return false;
            }
        } else if (!strcmp(a, "--views") && has_value) {
            const char *v = argv[++i];
            if (strcmp(v, "1") && strcmp(v, "2")) {
                snprintf(error, room, "--views takes 1 or 2, not '%s'", v);
                return false;
            }
            o->views = (u32)(v[0] - '0');
        } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            o->help = true;
            return true;
        } else if (!strcmp(a, "--timing")) {
            o->timing = true;
        } else if (!strcmp(a, "--out") && has_value) {
            o->out = argv[++i];
        } else {
            snprintf(error, room, "unknown or incomplete argument '%s'", a);
            return false;
        }
    }
    if (!o->preset) o->preset = demo_find_preset("first");
    if (!o->frames) o->frames = o->preset->frames ? o->preset->frames : 3;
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
        print_usage(stderr);
        return 2;
    }
    if (o.help) {
        print_usage(stdout);
        return 0;
    }
    os_time_init();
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
    t.view_count = o.views;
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
    rd.view_count = o.views;
    RendererState *r = renderer_init(&rd);
    Camera camera{};
    if (!o.preset->build(r, &camera)) {
        fprintf(stderr, "render-demo: the '%s' scene could not be made\n", o.preset->name);
        return 1;
    }
    // Pipelines compile off the main thread; a frame skips draws whose pipeline is not ready.
    wait_for_pipelines();

    RendererBeginFrameDesc frame{};
    frame.camera = &camera;
    memcpy(frame.clear_color, k_demo_clear, sizeof frame.clear_color);
    // Both eyes see through the one camera.
    if (o.views == 2) frame.views[0] = frame.views[1] = &camera;
    f64 cpu_ms = 0.0, gpu_ms = 0.0;
    for (u32 i = 0; i < o.frames; i++) {
        frame.time = (f32)i / 60.0f;
        gpu_begin_frame();
        const u64 start = os_now_ns();
        renderer_draw_frame(r, &frame);
        const u64 recorded = os_now_ns();
        cpu_ms += (f64)(recorded - start) / 1e6;
        gpu_end_frame();
        if (o.timing) {
            // Timed frames run one at a time: submit to idle is the frame's device time.
            gpu_wait_idle();
            gpu_ms += (f64)(os_now_ns() - recorded) / 1e6;
        }
        // Pipelines a feature asks for once it has work (a probe's first capture) are ready next frame.
        wait_for_pipelines();
    }
    if (o.timing) {
        printf("render-demo: %s, mean over %u frames: CPU %.3f ms (renderer_draw_frame), GPU %.3f ms (submit to idle)\n",
               o.preset->name, o.frames, cpu_ms / o.frames, gpu_ms / o.frames);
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
