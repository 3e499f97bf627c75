// qv-look: the game's look tool. Draws cooked scene content through the renderer's frame into
// an offscreen target, headless on any Vulkan device, and writes a PNG.
//     qv-look --materials|--models [--frames N] --out FILE
//     qv-look --scene --case N [--seed S] [--solution] [--speed V] [--orders FILE] [--title]
//             [--scenic] [--start-tick T] [--frames N] [--dt D] [--size WxH] [--png F:FILE]...
//             [--diagnostics] [--perf-summary]
//     qv-look --help
// --materials: the nine scene materials on a 3 x 3 sheet of 1280 x 720. --models: the 17 scene
// models fitted as the hero props fit them, on a 6 x 4 contact sheet of 1280 x 720, one line per
// cell on stdout. Run where cooked/ is.
// Exit codes: 0 written, 1 the device, the content or the file failed (or the validation layer
// reported errors), 2 a bad command line (nothing written).
#include "qv_look.h"

#include "engine/assets/asset_types.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "offscreen_tool.h"
#include "support/png_file.h"
#include "weather/present/qv_present.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

struct LookOptions {
    bool materials = false;
    bool models = false;
    u32 frames = 3;
    const char *out = nullptr;
};

// Every form and every option.
void print_usage(FILE *f)
{
    fprintf(f,
            "usage: qv-look --materials|--models [--frames N] --out FILE\n"
            "       qv-look --scene --case N [--seed S] [--solution] [--speed V] [--orders FILE] [--title]\n"
            "               [--scenic] [--start-tick T] [--frames N] [--dt D] [--size WxH] [--png F:FILE]...\n"
            "               [--diagnostics] [--perf-summary]\n"
            "       qv-look --help\n"
            "  --materials       the nine scene materials on a 3 x 3 sheet of 1280 x 720\n"
            "  --models          the scene models on a 6 x 4 contact sheet of 1280 x 720\n"
            "  --out FILE        the sheet's PNG (required with --materials or --models)\n"
            "  --scene           the game's scene over the rules, drawn offscreen\n"
            "  --case N          the case file the rules open, 0..5 (default: 1)\n"
            "  --seed S          reset the rules with seed S on case N's scenario instead of opening its file\n"
            "  --solution        the rules replay the case's solution\n"
            "  --speed V         the game speed, 1..4 (default: 1)\n"
            "  --orders FILE     orders filed at their ticks (plays at --speed 1)\n"
            "  --title           keep the title board (no --solution, --orders or --start-tick)\n"
            "  --scenic          switch to the scenic view once the scene is ready\n"
            "  --start-tick T    run the rules to tick T before the first frame, 0..100000\n"
            "  --frames N        frames drawn, 1..1000 (default: 3)\n"
            "  --dt D            the fixed frame step in seconds, above 0 and at most 0.1 (default: 0.1)\n"
            "  --size WxH        the picture's size, each side 64..4096 (default: 1280x720)\n"
            "  --png F:FILE      write frame F to FILE (up to 16)\n"
            "  --diagnostics     INFO log lines, as the game's switch\n"
            "  --perf-summary    the game's perf summary\n"
            "  --help, -h        print this text\n");
}

bool parse_args(int argc, char **argv, LookOptions *o, char *error, u64 room)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        if (!strcmp(a, "--materials")) {
            o->materials = true;
        } else if (!strcmp(a, "--models")) {
            o->models = true;
        } else if (!strcmp(a, "--frames") && has_value) {
            if (!offscreen_parse_count(argv[++i], &o->frames)) {
                snprintf(error, room, "--frames takes a whole number from 1 to 1000, not '%s'", argv[i]);
                return false;
            }
        } else if (!strcmp(a, "--out") && has_value) {
            o->out = argv[++i];
        } else {
            snprintf(error, room, "unknown or incomplete argument '%s'", a);
            return false;
        }
    }
    if (o->materials == o->models) {
        snprintf(error, room, o->materials ? "give --materials or --models, not both" : "nothing to draw: give --materials or --models");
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

// Copies a panel's rows into the sheet at (x0, y0).
void blit(std::vector<u8> &sheet, const std::vector<u8> &pixels, u32 w, u32 h, u32 x0, u32 y0)
{
    for (u32 y = 0; y < h; y++)
        memcpy(&sheet[((size_t)(y0 + y) * LOOK_WIDTH + x0) * 4], &pixels[(size_t)y * w * 4], (size_t)w * 4);
}

// The default mood's sun and fill, as the scene sets them at start-up.
void default_lights(RendererState *r)
{
    static QvPresent present;
    present.renderer = r;
    qv_sky_mood_preset(&present.mood, 0);
    qv_present_set_lights(&present);
}

int materials_sheet(const LookOptions &o, GpuRenderTarget output, RendererState *r, std::vector<u8> &sheet)
{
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
        blit(sheet, pixels, LOOK_PANEL_WIDTH, LOOK_PANEL_HEIGHT, (index % 3) * (LOOK_PANEL_WIDTH + 1),
             (index / 3) * LOOK_PANEL_HEIGHT);
        for (u32 i = 0; i < panel.count; i++) renderer_destroy_instance(r, panel.instances[i]);
    }
    look_materials_release(r);
    return 0;
}

int models_sheet(const LookOptions &o, GpuRenderTarget output, RendererState *r, std::vector<u8> &sheet)
{
    LookMaterials materials{};
    if (!look_load_materials(r, g_assets, tick_assets, &materials)) return 1;
    static LookModels models;
    if (!look_load_models(r, g_assets, tick_assets, &models)) return 1;
    default_lights(r);
    const char *looks[3] = {"toned", "toned", "damaged"};
    for (u32 c = 0; c < LOOK_MODEL_CELLS; c++) {
        LookModelCell cell;
        look_models_cell(r, &models, materials.paint, c, &cell);
        RendererBeginFrameDesc frame{};
        frame.camera = &cell.camera;
        memcpy(frame.clear_color, CLEAR, sizeof frame.clear_color);
        std::vector<u8> pixels = offscreen_draw(r, frame, o.frames, 1.0f, output);
        look_models_cell_release(r, &cell);
        if (pixels.size() < (size_t)LOOK_CELL_WIDTH * LOOK_CELL_HEIGHT * 4) {
            fprintf(stderr, "qv-look: cell %u could not be read back\n", c);
            return 1;
        }
        // The models fill the first three rows in slot order; the looks start the fourth.
        const u32 at = c < LOOK_MODEL_COUNT ? c : c + 1;
        blit(sheet, pixels, LOOK_CELL_WIDTH, LOOK_CELL_HEIGHT, (at % LOOK_CELL_COLUMNS) * (LOOK_CELL_WIDTH + 1),
             (at / LOOK_CELL_COLUMNS) * (LOOK_CELL_HEIGHT + 1));
        const u32 slot = look_model_cell_slot(c);
        const aabb &b = models.bounds[slot];
        printf("qv-look: cell %u %s%s%s box (%.3f %.3f %.3f)..(%.3f %.3f %.3f) %u triangles, scale %.3f\n", at,
               look_model_name(slot), c < LOOK_MODEL_COUNT ? "" : " ", c < LOOK_MODEL_COUNT ? "" : looks[c - LOOK_MODEL_COUNT],
               b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z, models.triangles[slot], look_model_fit(&b, slot));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            print_usage(stdout);
            return 0;
        }
    }
    // As the game: the asset tick checks every cooked blob against its registered record, and
    // refuses a material whose record is missing.
    jx_register_engine_types();
    type_table_register(jx_render_types, jx_render_type_count);
    type_table_finalize();
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--scene")) return look_scene_main(argc, argv);
    LookOptions o;
    char error[256];
    if (!parse_args(argc, argv, &o, error, sizeof error)) {
        fprintf(stderr, "qv-look: %s\n", error);
        print_usage(stderr);
        return 2;
    }
    const u32 w = o.models ? LOOK_CELL_WIDTH : LOOK_PANEL_WIDTH, h = o.models ? LOOK_CELL_HEIGHT : LOOK_PANEL_HEIGHT;
    look_set_window_size(w, h);
    GpuRenderTarget output;
    if (!offscreen_start("qv-look", w, h, &output)) return 1;
    AssetSystemCreateDesc ad{};
    ad.reserve_size = JX_MB(64);
    ad.lane_reserve_size = JX_MB(64);
    g_assets = asset_system_create(&ad);
    RendererInitDesc rd{};
    rd.output_target = output;
    rd.output_width = w;
    rd.output_height = h;
    rd.assets = g_assets;
    memcpy(rd.clear_color, CLEAR, sizeof rd.clear_color);
    rd.quality_fixed = 1;
    RendererState *r = renderer_init(&rd);
    // Gutters a shade darker than the clear colour.
    std::vector<u8> sheet((size_t)LOOK_WIDTH * LOOK_HEIGHT * 4, 0);
    for (size_t i = 0; i < sheet.size(); i += 4) sheet[i] = 60, sheet[i + 1] = 64, sheet[i + 2] = 70, sheet[i + 3] = 255;
    if ((o.models ? models_sheet : materials_sheet)(o, output, r, sheet)) return 1;
    if (!png_write(o.out, (int)LOOK_WIDTH, (int)LOOK_HEIGHT, 4, sheet.data())) {
        fprintf(stderr, "qv-look: could not write %s\n", o.out);
        return 1;
    }
    if (offscreen_finish("qv-look", o.out)) return 1;
    printf("qv-look: %s %ux%u -> %s\n", o.models ? "models" : "materials", LOOK_WIDTH, LOOK_HEIGHT, o.out);
    return 0;
}
