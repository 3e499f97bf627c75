// qv-look --scene: the game's scene over the rules, drawn offscreen. The rules open a case file
// and start its shift (or keep the title board); every frame runs the scene's part of the game
// frame at a fixed dt (camera update without input, tick, scene update, renderer frame) and
// chosen frames go to PNG files. Orders from a file are filed at their ticks as the HUD's
// confirm files them; the log and the perf summary follow the game's own switches.
#include "qv_look.h"

#include "engine/input.h"
#include "engine/rendering/renderer_models.h"
#include "gpu/pipelines_wait.h"
#include "gpu/texture_readback.h"
#include "lib/thread_context.h"
#include "offscreen_tool.h"
#include "os/os_log.h"
#include "os/os_time.h"
#include "support/png_file.h"
#include "weather/present/qv_present.h"
#include "weather/qv_renderer_desc.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_order_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

struct ScenePng {
    u32 frame;
    const char *path;
};

struct SceneOptions {
    u32 case_file = 1;
    u32 seed = 0;
    bool solution = false;
    u32 speed = 1;
    bool scenic = false;
    bool title = false;
    bool diagnostics = false;
    bool perf_summary = false;
    const char *orders_path = nullptr;
    u32 frames = 3;
    u32 start_tick = 0;
    u32 width = 1280, height = 720;
    f32 dt = 0.1f;
    ScenePng pngs[16];
    u32 png_count = 0;
};

bool parse_u32(const char *text, u32 lo, u32 hi, u32 *out)
{
    char *end = nullptr;
    if (!text[0] || text[0] == '-') return false;
    unsigned long v = strtoul(text, &end, 10);
    if (*end || v < lo || v > hi) return false;
    *out = (u32)v;
    return true;
}

bool parse_scene(int argc, char **argv, SceneOptions *o, char *error, u64 room)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (!strcmp(a, "--scene")) continue;
        if (!strcmp(a, "--solution")) {
            o->solution = true;
            continue;
        }
        if (!strcmp(a, "--scenic")) {
            o->scenic = true;
            continue;
        }
        if (!strcmp(a, "--title")) {
            o->title = true;
            continue;
        }
        if (!strcmp(a, "--diagnostics")) {
            o->diagnostics = true;
            continue;
        }
        if (!strcmp(a, "--perf-summary")) {
            o->perf_summary = true;
            continue;
        }
        if (!v) {
            snprintf(error, room, "unknown or incomplete argument '%s'", a);
            return false;
        }
        i++;
        if (!strcmp(a, "--case")) ok = parse_u32(v, 0, 5, &o->case_file);
        else if (!strcmp(a, "--seed")) ok = parse_u32(v, 0, 0xFFFFFFFFu, &o->seed);
        else if (!strcmp(a, "--speed")) ok = parse_u32(v, 1, 4, &o->speed);
        else if (!strcmp(a, "--frames")) ok = offscreen_parse_count(v, &o->frames);
        else if (!strcmp(a, "--start-tick")) ok = parse_u32(v, 0, 100000, &o->start_tick);
        else if (!strcmp(a, "--orders")) {
            o->orders_path = v;
            ok = v[0] != 0;
        }
        else if (!strcmp(a, "--dt")) {
            char *end = nullptr;
            f32 dt = strtof(v, &end);
            ok = v[0] && !*end && dt > 0 && dt <= 0.1f;
            o->dt = dt;
        } else if (!strcmp(a, "--size")) {
            unsigned w = 0, h = 0;
            char tail = 0;
            ok = sscanf(v, "%ux%u%c", &w, &h, &tail) == 2 && w >= 64 && h >= 64 && w <= 4096 && h <= 4096;
            o->width = w, o->height = h;
        } else if (!strcmp(a, "--png")) {
            const char *colon = strchr(v, ':');
            char number[16] = {};
            ok = colon && colon != v && (size_t)(colon - v) < sizeof number && colon[1] && o->png_count < 16;
            if (ok) {
                memcpy(number, v, (size_t)(colon - v));
                ok = offscreen_parse_count(number, &o->pngs[o->png_count].frame);
                o->pngs[o->png_count++].path = colon + 1;
            }
        } else {
            snprintf(error, room, "unknown argument '%s'", a);
            return false;
        }
        if (!ok) {
            snprintf(error, room, "bad value '%s' for %s", v, a);
            return false;
        }
    }
    if (o->title && (o->solution || o->orders_path || o->start_tick)) {
        snprintf(error, room, "--title keeps the title board: no --solution, --orders or --start-tick");
        return false;
    }
    // Orders are filed at their exact ticks, which a faster clock would step over.
    if (o->orders_path && o->speed != 1) {
        snprintf(error, room, "--orders plays at --speed 1");
        return false;
    }
    for (u32 k = 0; k < o->png_count; k++) {
        if (o->pngs[k].frame > o->frames) {
            snprintf(error, room, "--png frame %u is past --frames %u", o->pngs[k].frame, o->frames);
            return false;
        }
    }
    return true;
}

AssetSystem *g_scene_assets;

void *heap_alloc(void *, u64 size, u64, u32) { return calloc(1, size); }
void heap_free(void *, void *ptr) { free(ptr); }

// The orders of the file, filed one at a time through the game's auto-file at their ticks.
struct OrderFeed {
    QvScheduledOrder orders[QV_ORDER_FILE_MAX];
    u32 count = 0, next = 0;
    u32 filings_before = 0;
    bool pending = false;
};

void feed_before_tick(OrderFeed *f, QvGame *game)
{
    f->pending = false;
    while (game->phase == QV_PHASE_RUNNING && !game->auto_file && f->next < f->count) {
        const QvScheduledOrder *so = &f->orders[f->next];
        if (so->tick > game->world.tick) return;
        f->next++;
        if (so->tick < game->world.tick) {
            printf("qv-look: order %u at tick %u not filed: the shift had passed it (tick %u)\n", f->next, so->tick,
                   game->world.tick);
            continue;
        }
        game->auto_file = 1;
        game->auto_file_order = so->order;
        f->pending = true;
        f->filings_before = game->filings;
    }
}

void feed_after_tick(OrderFeed *f, const QvGame *game)
{
    if (!f->pending || game->auto_file) return;
    if (game->filings != f->filings_before) printf("qv-look: order filed at tick %u\n", game->world.tick);
    else printf("qv-look: order at tick %u refused: reason %u\n", game->world.tick, game->order_result);
}

} // namespace

int look_scene_main(int argc, char **argv)
{
    SceneOptions o;
    char error[256];
    if (!parse_scene(argc, argv, &o, error, sizeof error)) {
        fprintf(stderr, "qv-look: %s (usage: qv-look --scene --case N [--seed S] [--solution] [--speed V] "
                        "[--orders FILE] [--title] [--scenic] [--start-tick T] [--frames N] [--dt D] [--size WxH] "
                        "[--png F:FILE]... [--diagnostics] [--perf-summary])\n",
                error);
        return 2;
    }
    // The scene times its frames and steps on the monotonic clock (0 until started).
    os_time_init();
    // As the game: INFO lines with --diagnostics, unless the perf summary is asked for.
    os_log_set_min_level(o.diagnostics && !o.perf_summary ? OS_LOG_INFO : OS_LOG_WARN);
    static OrderFeed feed;
    if (o.orders_path && !qv_order_file_read(o.orders_path, feed.orders, &feed.count, error, sizeof error)) {
        fprintf(stderr, "qv-look: %s\n", error);
        return 2;
    }
    look_set_window_size(o.width, o.height);
    GpuRenderTarget output;
    if (!offscreen_start("qv-look", o.width, o.height, &output)) return 1;
    AssetSystemCreateDesc ad{};
    ad.reserve_size = JX_MB(64);
    ad.lane_reserve_size = JX_MB(64);
    g_scene_assets = asset_system_create(&ad);
    RendererInitDesc rd{};
    rd.output_target = output;
    rd.output_width = o.width;
    rd.output_height = o.height;
    rd.assets = g_scene_assets;
    rd.quality_fixed = 1;
    rd.max_batch_instances = 4096;  // the scene's seven effect batches hold 2,284
    rd.max_lights = 16;             // six fire lights and four beam lights
    // The game's sun shadow (its cascades and atlas), so the pictures show what the player sees.
    const RendererInitDesc as_played = qv_renderer_desc(nullptr);
    rd.shadows_enabled = as_played.shadows_enabled;
    memcpy(rd.shadows, as_played.shadows, sizeof rd.shadows);
    RendererState *r = renderer_init(&rd);

    QvGame *game = (QvGame *)calloc(1, sizeof(QvGame));
    QvPresent *scene = (QvPresent *)calloc(1, sizeof(QvPresent));
    if (o.seed == 0) qv_open_case_file(game, o.case_file);
    else {
        game->scenario = o.case_file;
        qv_reset(game, o.seed);
    }
    game->solution_replay = o.solution ? 1 : 0;
    game->speed = o.speed;
    if (o.title) game->phase = QV_PHASE_BOARD;
    else game->start_request = 1;
    Allocator heap{};
    heap.alloc = heap_alloc;
    heap.free = heap_free;
    qv_present_init(scene, r, g_scene_assets, heap);
    if (o.perf_summary) scene->perf_summary_enabled = 1;
    // The game's town sync hands the scene the case file's region as its county.
    QvCaseFile info;
    scene->town_county = (u32)qv_case_file_info(&info, o.case_file)->region;
    // The rules run ahead before the first drawn frame.
    for (u32 guard = 0; game->world.tick < o.start_tick && guard < 200000; guard++) {
        feed_before_tick(&feed, game);
        qv_tick(game, 0.1f);
        feed_after_tick(&feed, game);
        if (game->phase == QV_PHASE_CLOSED) break;
    }

    static JxInputState input;
    Camera camera{};
    f32 time = 0;
    int status = 0;
    for (u32 f = 1; f <= o.frames; f++) {
        // As in the game, the frame opens before the scene's update: texture uploads need it.
        gpu_begin_frame();
        asset_system_update(g_scene_assets);
        memset(&input, 0, sizeof input);
        // V once the scene is ready: a running shift opens in the planning view.
        if (o.scenic && scene->ready && !scene->scenic_toggle) input.keys[JX_KEY_V] = JxKeyState{1, 1, 0, 1};
        qv_present_camera_update(scene, &camera, &input, 0, o.dt, o.width, o.height);
        feed_before_tick(&feed, game);
        qv_tick(game, o.dt);
        feed_after_tick(&feed, game);
        qv_present_update(scene, &camera, game, o.dt, time);
        bool png = false;
        for (u32 k = 0; k < o.png_count; k++) png = png || o.pngs[k].frame == f;
        RendererBeginFrameDesc frame{};
        frame.camera = &camera;
        memcpy(frame.clear_color, scene->sky_clear_color, sizeof frame.clear_color);
        frame.time = time;
        renderer_draw_frame(r, &frame);
        gpu_end_frame();
        // A frame skips draws whose pipeline still compiles: a written frame is drawn again once
        // every pipeline it asked for is ready, its marks queued again without moving the clock.
        if (png) {
            wait_for_pipelines();
            gpu_begin_frame();
            qv_present_update(scene, &camera, game, 0, time);
            renderer_draw_frame(r, &frame);
            gpu_end_frame();
        }
        time += o.dt;
        tctx_reset_temp_arenas();
        for (u32 k = 0; k < o.png_count; k++) {
            if (o.pngs[k].frame != f) continue;
            std::vector<u8> pixels = read_texture(gpu_get_render_target_color(output, 0));
            if (pixels.size() < (size_t)o.width * o.height * 4 ||
                !png_write(o.pngs[k].path, (int)o.width, (int)o.height, 4, pixels.data())) {
                fprintf(stderr, "qv-look: could not write %s\n", o.pngs[k].path);
                status = 1;
                continue;
            }
            printf("qv-look: scene frame %u (tick %u) -> %s\n", f, game->world.tick, o.pngs[k].path);
        }
    }
    if (!scene->ready) fprintf(stderr, "qv-look: the scene did not finish its start-up in %u frames\n", o.frames);
    qv_perf_summary(scene);
    if (offscreen_finish("qv-look", o.png_count ? o.pngs[0].path : "nothing")) status = 1;
    return status;
}
