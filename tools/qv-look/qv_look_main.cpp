// qv-look: the game's look tool. Draws cooked scene content through the renderer's frame into
// an offscreen target, headless on any Vulkan device, and writes a PNG.
//     qv-look --materials [--frames N] --out FILE
//     qv-look --scene --case N [--scenic] [--start-tick T] [--frames N] [--png F:FILE]...
// --materials: the nine scene materials on a 3 x 3 sheet of 1280 x 720. Run where cooked/ is.
// Exit codes: 0 written, 1 the device, the content or the file failed (or the validation layer
// reported errors), 2 a bad command line (nothing written).
#include "qv_look.h"

#include "engine/rendering/renderer_models.h"
#include "lib/thread_context.h"
#include "offscreen_tool.h"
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

bool parse_args(int argc, char **argv, LookOptions *o, char *error, u64 room)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        if (!strcmp(a, "--materials")) {
            o->materials = true;
        } else if (!strcmp(a, "--frames") && has_value) {
            if (!offscreen_parse_count(argv[++i], &o->frames)) {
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
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--scene")) return look_scene_main(argc, argv);
    LookOptions o;
    char error[256];
    if (!parse_args(argc, argv, &o, error, sizeof error)) {
        fprintf(stderr, "qv-look: %s\n", error);
        return 2;
    }
    GpuRenderTarget output;
    if (!offscreen_start("qv-look", LOOK_PANEL_WIDTH, LOOK_PANEL_HEIGHT, &output)) return 1;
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
        RendererBeginFrameDesc frame{};
        frame.camera = &panel.camera;
        memcpy(frame.clear_color, CLEAR, sizeof frame.clear_color);
        std::vector<u8> pixels = offscreen_draw(r, frame, o.frames, 1.0f, output);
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
    if (offscreen_finish("qv-look", o.out)) return 1;
    printf("qv-look: materials %ux%u -> %s\n", LOOK_WIDTH, LOOK_HEIGHT, o.out);
    return 0;
}
