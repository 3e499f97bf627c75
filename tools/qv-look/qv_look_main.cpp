// qv-look: the game's look tool. Draws cooked scene content through the renderer's frame into
// an offscreen target, headless on any Vulkan device, and writes a PNG.
//     qv-look --materials [--frames N] --out FILE
// --materials: the nine scene materials on a 3 x 3 sheet of 1280 x 720. Run where cooked/ is.
// Exit codes: 0 written, 1 the device, the content or the file failed (or the validation layer
// reported errors), 2 a bad command line (nothing written).
#include "qv_look.h"

#include "engine/gpu/gpu_vulkan.h"
#include "engine/rendering/renderer_models.h"
#include "gpu/texture_readback.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "support/png_file.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

struct LookOptions {
    bool materials = false;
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

bool parse_args(int argc, char **argv, LookOptions *o, char *error, u64 room)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        if (!strcmp(a, "--materials")) {
            o->materials = true;
        } else if (!strcmp(a, "--frames") && has_value) {
            if (!parse_count(argv[++i], &o->frames)) {
                snprintf(error, room, "--frames takes a whole number from 1 to 1000, not '%s'", argv[i]);
                return false;
            }
        } else if (!strcmp(a, "--out") && has_value) {
            o->out = argv[++i];
        } else {
            snprintf(error, room, "unknown or incomplete argument '%s' (usage: qv-look --materials [--frames N] --out FILE)", a);
            return false;
        }
    }
    if (!o->materials) {
        snprintf(error, room, "nothing to draw: give --materials");
        return false;
    }
    if (!o->out || !o->out[0]) {
        snprintf(error, room, "--out FILE is required");
        return false;
    }
    return true;
}

AssetSystem *g_assets;

void tick_assets(void)
{
    asset_system_update(g_assets);
    tctx_reset_temp_arenas();
}

// A pale overcast blue behind everything that has no sky.
const f32 CLEAR[4] = {0.62f, 0.70f, 0.78f, 1.0f};

} // namespace

int main(int argc, char **argv)
{
    LookOptions o;
    char error[256];
    if (!parse_args(argc, argv, &o, error, sizeof error)) {
        fprintf(stderr, "qv-look: %s\n", error);
        return 2;
    }
    // One lane: the frame's and the asset system's lane meetings are a barrier of one.
    static ThreadContext tctx;
    static Barrier barrier{};
    tctx_create(&tctx, 0, 1, &barrier, nullptr, JX_MB(256), JX_MB(1));
    tctx_bind(&tctx);
    GpuInitDesc gd{};
    if (!gpu_init(&gd)) {
        fprintf(stderr, "qv-look: no Vulkan device\n");
        return 1;
    }
    GpuRenderTargetDesc t{};
    t.name = "qv-look: panel";
    t.width = LOOK_PANEL_WIDTH;
    t.height = LOOK_PANEL_HEIGHT;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    GpuRenderTarget output = gpu_make_render_target(&t);
    if (!gpu_handle_generation(output.id)) {
        fprintf(stderr, "qv-look: could not make the %ux%u panel target\n", LOOK_PANEL_WIDTH, LOOK_PANEL_HEIGHT);
        return 1;
    }
    AssetSystemCreateDesc ad{};
    ad.reserve_size = JX_MB(64);
    ad.lane_reserve_size = JX_MB(64);
    g_assets = asset_system_create(&ad);
    RendererInitDesc rd{};
    rd.output_target = output;
    rd.output_width = LOOK_PANEL_WIDTH;
    rd.output_height = LOOK_PANEL_HEIGHT;
    rd.assets = g_assets;
    memcpy(rd.clear_color, CLEAR, sizeof rd.clear_color);
    rd.quality_fixed = 1;
    RendererState *r = renderer_init(&rd);
    LookMaterials materials{};
    if (!look_load_materials(r, g_assets, tick_assets, &materials)) return 1;

    RendererDirectionalLight sun{};
    const v3 toward{-0.35f, 0.75f, 0.6f};
    const f32 len = sqrtf(toward.x * toward.x + toward.y * toward.y + toward.z * toward.z);
    sun.direction = v3{-toward.x / len, -toward.y / len, -toward.z / len};
    sun.color = v4{1, 0.97f, 0.9f, 1};
    sun.intensity = 3.14159265f / (0.8333333f / exp2f(15.0f));
    renderer_set_directional_lights(r, &sun, 1);
    // A sky-blue fill, so faces turned from the sun keep their colour.
    RendererSceneSettings scene{};
    scene.ambient = v4{0.62f, 0.70f, 0.80f, 1};
    scene.ambient_intensity = 0.9f / r->exposure;
    renderer_set_scene_settings(r, &scene);

    std::vector<u8> sheet((size_t)LOOK_WIDTH * LOOK_HEIGHT * 4, 0);
    static LookPanel panel;
    for (u32 index = 0; index < 9; index++) {
        look_materials_panel(r, &materials, index, &panel);
        // Pipelines compile off the main thread; a frame skips draws whose pipeline is not ready.
        while (gpu_pipelines_pending()) gpu_wait_idle();
        RendererBeginFrameDesc frame{};
        frame.camera = &panel.camera;
        memcpy(frame.clear_color, CLEAR, sizeof frame.clear_color);
        for (u32 i = 0; i < o.frames; i++) {
            frame.time = 1.0f + (f32)i / 60.0f;
            gpu_begin_frame();
            renderer_draw_frame(r, &frame);
            gpu_end_frame();
        }
        std::vector<u8> pixels = read_texture(gpu_get_render_target_color(output, 0));
        if (pixels.size() < (size_t)LOOK_PANEL_WIDTH * LOOK_PANEL_HEIGHT * 4) {
            fprintf(stderr, "qv-look: panel %u could not be read back\n", index);
            return 1;
        }
        const u32 x0 = (index % 3) * (LOOK_PANEL_WIDTH + 1), y0 = (index / 3) * LOOK_PANEL_HEIGHT;
        for (u32 y = 0; y < LOOK_PANEL_HEIGHT; y++)
            memcpy(&sheet[((size_t)(y0 + y) * LOOK_WIDTH + x0) * 4], &pixels[(size_t)y * LOOK_PANEL_WIDTH * 4],
                   (size_t)LOOK_PANEL_WIDTH * 4);
        for (u32 i = 0; i < panel.count; i++) renderer_destroy_instance(r, panel.instances[i]);
    }
    look_materials_release(r);
    if (!png_write(o.out, (int)LOOK_WIDTH, (int)LOOK_HEIGHT, 4, sheet.data())) {
        fprintf(stderr, "qv-look: could not write %s\n", o.out);
        return 1;
    }
    const u32 errors = vulkan_validation_errors();
    if (errors) {
        fprintf(stderr, "qv-look: %u validation errors (%s written)\n", errors, o.out);
        return 1;
    }
    printf("qv-look: materials %ux%u -> %s\n", LOOK_WIDTH, LOOK_HEIGHT, o.out);
    return 0;
}
