// render-demo: draws a fixed scene through the renderer's frame to a PNG, headless on any
// Vulkan device.
//     render-demo [--frames N] --out FILE
// Exit codes: 0 written, 1 the device, the scene or the file failed (or the validation layer
// reported errors), 2 a bad command line (nothing written).
#include "render_demo.h"

#include "offscreen_tool.h"
#include "support/png_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct DemoOptions {
    u32 frames = 3;
    const char *out = nullptr;
};

bool parse_args(int argc, char **argv, DemoOptions *o, char *error, u64 room)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        if (!strcmp(a, "--frames") && has_value) {
            if (!offscreen_parse_count(argv[++i], &o->frames)) {
                snprintf(error, room, "--frames takes a whole number from 1 to 1000, not '%s'", argv[i]);
                return false;
            }
        } else if (!strcmp(a, "--out") && has_value) {
            o->out = argv[++i];
        } else {
            snprintf(error, room, "unknown or incomplete argument '%s' (usage: render-demo [--frames N] --out FILE)", a);
            return false;
        }
    }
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
    GpuRenderTarget output;
    if (!offscreen_start("render-demo", DEMO_WIDTH, DEMO_HEIGHT, &output)) return 1;
    demo_window_size(DEMO_WIDTH, DEMO_HEIGHT);
    RendererInitDesc rd{};
    rd.output_target = output;
    rd.output_width = DEMO_WIDTH;
    rd.output_height = DEMO_HEIGHT;
    memcpy(rd.clear_color, k_demo_clear, sizeof rd.clear_color);
    rd.quality_fixed = 1;
    RendererState *r = renderer_init(&rd);
    Camera camera{};
    if (!demo_build_first_picture(r, &camera)) {
        fprintf(stderr, "render-demo: the scene's materials could not be made\n");
        return 1;
    }
    RendererBeginFrameDesc frame{};
    frame.camera = &camera;
    memcpy(frame.clear_color, k_demo_clear, sizeof frame.clear_color);
    std::vector<u8> pixels = offscreen_draw(r, frame, o.frames, 0.0f, output);
    if (pixels.empty() || !png_write(o.out, (int)DEMO_WIDTH, (int)DEMO_HEIGHT, 4, pixels.data())) {
        fprintf(stderr, "render-demo: could not write %s\n", o.out);
        return 1;
    }
    if (offscreen_finish("render-demo", o.out)) return 1;
    printf("render-demo: %u frames %ux%u -> %s\n", o.frames, DEMO_WIDTH, DEMO_HEIGHT, o.out);
    return 0;
}
