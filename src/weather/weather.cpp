// weather.cpp: the game's hooks. The engine host calls them with the one engine context; the
// game state block is QvAppState. Everything up to the renderer runs on the main lane; the
// asset tick, the glyph step and the renderer frame run on every lane.
#include "app/app.h"
#include "engine/assets/assets.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_quality.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "engine/ui/ui_system.h"
#include "entrypoint/entrypoint_linux.h"
#include "entrypoint/jx_engine.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_front.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_prefs.h"
#include "weather/hud/qv_hud_results.h"
#include "weather/qv_app.h"
#include "weather/qv_renderer_desc.h"
#include "weather/rules/qv_filing.h"
#include "weather/rules/qv_progress.h"

#include <string.h>

// The window "Quorvane" at 1280 x 720, never smaller than the desk can be laid out in; vsync,
// lanes chosen by the engine, no XR.
const JxAppConfig jx_app_config = {.name = "Quorvane", .min_width = QV_WINDOW_MIN_WIDTH, .min_height = QV_WINDOW_MIN_HEIGHT};

const JxHostSchemaEntry *qv_host_schema(u32 *count)
{
    *count = 0;
    return nullptr;
}

u64 qv_host_schema_hash(void) { return 0; }

void qv_host_message(JxEngineContext *, const JxHostMessage *) {}

u64 qv_app_state_size(void) { return sizeof(QvAppState); }

static QvAppState *app_state(JxEngineContext *ctx) { return (QvAppState *)ctx->game_state; }

// The host keeps the arguments; the game reads them as one list.
struct Args {
    i32 argc;
    const char *argv[256];
};

static void read_args(Args *out)
{
    i32 n = jx_argc();
    out->argc = n < (i32)JX_COUNTOF(out->argv) ? n : (i32)JX_COUNTOF(out->argv);
    for (i32 i = 0; i < out->argc; i++) out->argv[i] = jx_argv(i);
}

void qv_app_init(JxEngineContext *ctx)
{
    if (!is_main_thread()) return;
    QvAppState *app = app_state(ctx);
    Args args;
    read_args(&args);
    os_log_set_min_level(qv_app_log_level(args.argc, args.argv));
    u32 perf_summary = qv_app_has_switch(args.argc, args.argv, "--perf-summary");

    Arena *arena = arena_create(64ull << 20, 1ull << 20, __FILE__, __LINE__);
    arena_allocator(&app->allocator, arena);
    app->assets = asset_system_create(nullptr);
    {
        RendererInitDesc d = qv_renderer_desc(app->assets);
        app->renderer = renderer_init(&d);
    }
    app->input = jx_input_init();
    CameraDesc cd{};
    cd.position = vec3{80, 150, 200};
    cd.target = vec3{80, 0, 48};
    cd.fov = 35.0f;
    camera_init(&app->camera, &cd);
    app->camera.near_plane = 0.5f;
    app->camera.far_plane = 1200.0f;

    qv_load_career(&app->game);
    QvGame *game = &app->game;
    game->scripted = qv_is_scripted_run();
    if (game->scripted) JX_LOG_INFO("weather", "scripted run: progress will not be saved");
    qv_reset(game, game->seed);
    game->phase = QV_PHASE_BOARD;

    qv_present_init(&app->present, app->renderer, app->assets, app->allocator);
    app->present.perf_summary_enabled = perf_summary;
    app->present.free_view_rect = qv_hud_free_view_rect;

    UIInitDesc ud = qv_ui_desc();
    app->ui = ui_create(&ud, app->assets);
    ui_system_attach_to_renderer(app->ui, app->renderer);

    qv_hud_init(&app->hud, app->ui, game, qv_hud_load_prefs(), 0);
    app->hud.scripted = qv_is_scripted_run();
    qv_hud_game_panels(&qv_hud_panels);

    qv_audio_init(&app->audio, app->assets);

    qv_app_start_switches(game, &app->hud, args.argc, args.argv, qv_is_scripted_run());
    // A run that saves holds the career's lock; a second game on the same career runs without
    // saving, so the first one's career, preferences and settings stay as it leaves them.
    if (!game->scripted) {
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        Allocator temp;
        arena_allocator(&temp, scope.arena);
        const char *lock = qv_progress_path(&temp, ".lock");
        if (lock && qv_career_lock(lock) == QV_CAREER_BUSY) game->scripted = app->hud.scripted = 1;
        temp_scope_end(scope);
    }
    qv_check_career_saves(game);
    // The window's place is kept with the career: by the one game that saves it.
    jx_window_keep_placement(game->scripted ? 0u : 1u);
    JX_LOG_INFO("weather", "quorvane initialized");
}

static const QvFrameCalls k_frame_calls = {
    qv_present_camera_update, qv_hud_input, qv_tick,      qv_present_update, ui_begin_frame,
    qv_hud_panel_backdrops,   qv_hud_frame, ui_end_frame, qv_audio_frame,    os_now_ns,
    ui_begin_turn,
};

void qv_app_frame(JxEngineContext *ctx)
{
    QvAppState *app = app_state(ctx);
    u64 t0 = os_now_ns();
    asset_system_update(app->assets);
    ui_update_font_runtimes(app->ui);
    if (is_main_thread()) {
        // The county's staged builds may take half a frame: a few frames on any device.
        const u64 last = app->present.perf_prev_start_ns;
        app->present.build_budget_ns = qv_build_budget_ns(last ? os_elapsed_ns(t0, last) : 0);
        u64 t1 = os_now_ns();
        app->present.perf_current.assets_ms = (f32)os_ns_to_ms(t1 - t0);
        jx_input_update(&app->input, &ctx->input, ctx->time);
        qv_app_game_frame(app, ctx, t1, &k_frame_calls);
    }
    u64 t = os_now_ns();
    lane_sync(tctx_get());
    RendererBeginFrameDesc frame{};
    frame.camera = &app->camera;
    memcpy(frame.clear_color, app->present.sky_clear_color, sizeof frame.clear_color);
    frame.time = ctx->time;
    renderer_draw_frame(app->renderer, &frame);
    if (is_main_thread()) app->present.perf_current.renderer_ms = (f32)os_ns_to_ms(os_now_ns() - t);
}

void qv_app_shutdown(JxEngineContext *ctx)
{
    QvAppState *app = app_state(ctx);
    // The perf summary names the level its frames were drawn at, as the controller does.
    if (app->renderer) {
        RendererQualityStatus st{};
        renderer_get_quality_status(app->renderer, &st);
        app->present.perf_quality_name =
            st.cpu_step ? quality_controller_level_name(-(i32)st.cpu_step) : renderer_quality_name(st.level);
    }
    qv_app_stop(&app->present, &app->audio);
}
