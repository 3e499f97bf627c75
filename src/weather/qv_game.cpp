// qv_game.cpp: the parts of the game's hooks that are plain functions: switches, the modal
// capture, the town-state sync and the type table.
#include "weather/qv_app.h"

#include "engine/rendering/renderer_shader_blobs.h"
#include "entrypoint/jx_engine.h"
#include "os/os_log.h"
#include "os/os_time.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_prefs.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_progress.h"

#include <string.h>

u32 qv_app_has_switch(i32 argc, const char *const *argv, const char *text)
{
    for (i32 i = 1; i < argc; i++)
        if (argv[i] && strcmp(argv[i], text) == 0) return 1;
    return 0;
}

i32 qv_app_log_level(i32 argc, const char *const *argv)
{
    bool diagnostics = qv_app_has_switch(argc, argv, "--diagnostics");
    bool perf = qv_app_has_switch(argc, argv, "--perf-summary");
    return diagnostics && !perf ? OS_LOG_INFO : OS_LOG_WARN;
}

const char *qv_app_usage(void)
{
    return "  --diagnostics                log INFO lines too (start-up, case files, orders, sound)\n"
           "  --perf-summary               log a summary of frame times at exit; the log stays at WARN\n"
           "  --replay-flash-flood         watch the known solution of \"Flash Flood Friday\" at 4x speed;\n"
           "                               nothing is saved\n"
           "  --no-save                    play without saving the career, text size, sound levels or\n"
           "                               window place\n"
           "  --review-coast               with --no-save or --headless: open \"Squall Line\" and start it\n"
           "  --replay-flash-flood-orders  with --no-save or --headless: the known solution's orders are\n"
           "                               filed when \"Flash Flood Friday\" is played\n";
}

static void open_and_start(QvGame *game, QvHudState *hud, u32 case_file)
{
    game->scripted = 1;
    game->variable_conditions = 0;
    qv_open_case_file(game, case_file);
    if (hud) hud->title_shown = 0;
    if (game->phase == QV_PHASE_BRIEFING) {
        game->phase = QV_PHASE_RUNNING;
        game->paused = 0;
    }
    game->start_request = 0;
}

void qv_app_start_switches(QvGame *game, QvHudState *hud, i32 argc, const char *const *argv, u32 scripted_run)
{
    for (i32 i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a) continue;
        if (strcmp(a, "--review-coast") == 0) {
            if (scripted_run) open_and_start(game, hud, 4);
        } else if (strcmp(a, "--replay-flash-flood-orders") == 0) {
            if (scripted_run) game->solution_replay = 1;
        } else if (strcmp(a, "--replay-flash-flood") == 0) {
            // The replay turns on before the shift opens, so its first orders are not missed.
            game->solution_replay = 1;
            open_and_start(game, hud, 1);
            game->speed = 4;
            JX_LOG_INFO("weather", "Flash Flood solution replay: standard conditions, 4x speed, progress not saved");
        }
    }
}

static const JxKey k_camera_keys[] = {JX_KEY_W,    JX_KEY_A,       JX_KEY_S,         JX_KEY_D,
                                      JX_KEY_Q,    JX_KEY_E,       JX_KEY_Z,         JX_KEY_HOME,
                                      JX_KEY_PAGE_UP, JX_KEY_PAGE_DOWN, JX_KEY_MOUSE_MIDDLE};
static_assert(sizeof(((QvHudState *)nullptr)->modal_input) == sizeof(JxInputState), "the HUD's modal copy is whole");

u32 qv_app_modal_capture(QvHudState *hud, JxInputState *input)
{
    u32 modal = hud->settings_open || hud->details_open;
    f32 point[2] = {input->cursor_x, input->cursor_y};
    u32 over = qv_hud_pointer_over_panels(hud, point);
    hud->modal_this_frame = modal;
    hud->pointer_over_hud = modal || over;
    if (modal) {
        hud->modal_input = *input;
        input->wheel_x = input->wheel_y = 0.0f;
        for (JxKey k : k_camera_keys) input->keys[k] = JxKeyState{};
    }
    return modal;
}

void qv_town_sync(QvTownSync *sync, const QvGame *game, QvPresent *scene, QvAudioDirector *audio)
{
    QvTownState s;
    qv_town_state(&s, game);
    u32 stage = s.stage < 4 ? s.stage : 4;
    u32 look = (s.flooded_houses ? 1u : 0u) | (s.burn_fade > 0.01f ? 2u : 0u) | (s.bridge_repaired ? 4u : 0u) |
               (s.sandbags ? 8u : 0u);
    u32 region = s.region;
    if (sync->valid && sync->stage == stage && sync->look == look && sync->region == region) return;
    if (scene) {
        u32 county = region < 3 ? region : 0;
        if (scene->town_stage != stage || scene->town_scars != look || scene->town_county != county)
            scene->town_state_dirty = 1;
        scene->town_stage = stage;
        scene->town_scars = look;
        scene->town_county = county;
    }
    if (audio) {
        qv_audio_set_county(audio, region);
        qv_audio_set_town_stage(audio, stage < 3 ? stage : 3);
        if (sync->valid && audio->ready) {
            i32 stinger = -1;
            if (region != sync->region) stinger = QV_CUE_NEW_COUNTY;
            else if (stage > sync->stage) stinger = QV_CUE_TOWN_GREW;
            if (stinger >= 0) {
                audio->pending_stinger = stinger;
                audio->stinger_due = audio->clock + (f64)qv_audio_next_beat(audio);
            }
        }
    }
    *sync = QvTownSync{stage, look, region, 1};
}

static f32 ms_between(u64 later, u64 earlier) { return (f32)os_ns_to_ms(later > earlier ? later - earlier : 0); }

struct TurnBuild {
    QvAppState *app;
    const JxEngineContext *ctx;
    const QvFrameCalls *calls;
};

// An early turn's UI frame: the layout pointer at its click, no time passing.
static void turn_build(void *user, QvHudFrame *frame)
{
    const TurnBuild *b = (const TurnBuild *)user;
    QvAppState *app = b->app;
    b->calls->ui_begin(app->ui, frame->input, 0);
    b->calls->world_labels(&app->present, app->ui, &app->camera, &app->game, b->ctx->width, b->ctx->height);
    b->calls->hud_frame(&app->hud, frame);
    b->calls->ui_end(app->ui);
    qv_hud_note_layout(&app->hud, app->ui);
}

void qv_app_game_frame(QvAppState *app, const JxEngineContext *ctx, u64 started_ns, const QvFrameCalls *calls)
{
    f32 dt = ctx->dt < 0.1f ? ctx->dt : 0.1f;
    QvHudFrame frame{app->ui, &app->input, &app->game, &app->present, &app->audio, &app->camera,
                     ctx->width, ctx->height, dt};
    qv_apply_requests(&app->game);
    // The HUD's turns come from the frame as read; the capture keeps the camera's controls from
    // the world under a modal.
    JxInputState whole = app->input;
    frame.input = &whole;
    qv_app_modal_capture(&app->hud, &app->input);
    calls->camera_update(&app->present, &app->camera, &app->input, app->hud.pointer_over_hud, dt, ctx->width,
                         ctx->height);
    // The HUD takes the frame's presses in turn; the frame's own steps run with its last turn.
    TurnBuild early{app, ctx, calls};
    const QvHudTurnHooks hooks{qv_app_modal_capture, calls->hud_input, turn_build, &early};
    JxInputState turn;
    qv_hud_early_turns(&app->hud, &frame, &turn, &hooks);
    qv_app_modal_capture(&app->hud, &turn);
    frame.input = &turn;
    calls->hud_input(&app->hud, &frame);
    calls->tick(&app->game, dt);
    qv_town_sync(&app->town_sync, &app->game, &app->present, &app->audio);
    app->present.perf_current.game_ms = ms_between(calls->now_ns(), started_ns);

    calls->present_update(&app->present, &app->camera, &app->game, dt, ctx->time);
    u64 t = calls->now_ns();
    calls->ui_begin(app->ui, &turn, dt);
    calls->world_labels(&app->present, app->ui, &app->camera, &app->game, ctx->width, ctx->height);
    calls->hud_frame(&app->hud, &frame);
    calls->ui_end(app->ui);
    qv_hud_note_layout(&app->hud, app->ui);
    const quaternion &q = app->camera.rot;
    QvAudioCamera ears{{q.x, q.y, q.z, q.w}, {app->camera.pos.x, app->camera.pos.y, app->camera.pos.z}};
    QvAudioControls controls{(i32)app->game.preview_active, app->game.hud_flag};
    calls->audio_frame(&app->audio, app->assets, &app->game, &app->hud, &ears, &controls, &app->input, ctx->dt);
    app->present.perf_current.ui_audio_ms = ms_between(calls->now_ns(), t);
}

// Records of gameplay components and run reports that the game registers and nothing reads.
#define QV_EMPTY_RECORD(name) JX_TYPE_DEFINE_EMPTY(name, #name, 4, 4)
QV_EMPTY_RECORD(CameraFirstPerson);
QV_EMPTY_RECORD(CameraFollow);
QV_EMPTY_RECORD(CameraOrbit);
QV_EMPTY_RECORD(CameraShake);
QV_EMPTY_RECORD(CameraShakeTuning);
QV_EMPTY_RECORD(CharacterOneWay);
QV_EMPTY_RECORD(CharacterPassThrough);
QV_EMPTY_RECORD(CharacterSurface);
QV_EMPTY_RECORD(CharacterTuning);
QV_EMPTY_RECORD(DayNightCycle);
QV_EMPTY_RECORD(DayNightMood);
QV_EMPTY_RECORD(DayNightPalette);
QV_EMPTY_RECORD(SimRunBeatStat);
QV_EMPTY_RECORD(SimRunReportBlobAsset);
QV_EMPTY_RECORD(SimRunSeedStat);
QV_EMPTY_RECORD(StalkerSenses);
QV_EMPTY_RECORD(StaminaTuning);
QV_EMPTY_RECORD(SurfaceGui);
QV_EMPTY_RECORD(SurfaceGuiText);
QV_EMPTY_RECORD(TestClock);
QV_EMPTY_RECORD(WorldUi);
QV_EMPTY_RECORD(WorldUiLabel);
QV_EMPTY_RECORD(WorldUiPrompt);

static const TypeDesc *const k_types[] = {
    &jx_type_CameraFirstPerson, &jx_type_CameraFollow,       &jx_type_CameraOrbit,
    &jx_type_CameraShake,       &jx_type_CameraShakeTuning,  &jx_type_CharacterOneWay,
    &jx_type_CharacterPassThrough, &jx_type_CharacterSurface, &jx_type_CharacterTuning,
    &jx_type_DayNightCycle,     &jx_type_DayNightMood,       &jx_type_DayNightPalette,
    &jx_type_SimRunBeatStat,    &jx_type_SimRunReportBlobAsset, &jx_type_SimRunSeedStat,
    &jx_type_StalkerSenses,     &jx_type_StaminaTuning,      &jx_type_SurfaceGui,
    &jx_type_SurfaceGuiText,    &jx_type_TestClock,          &jx_type_QvAudioSettings,
    &jx_type_QvCampaignSave,    &jx_type_QvHudPrefs,         &jx_type_QvLedgerEntry,
    &jx_type_QvProgressSave,    &jx_type_QvProgressSaveV2,   &jx_type_QvProgressV1,
    &jx_type_QvShiftRecord,     &jx_type_QvShiftRecordV1,    &jx_type_QvShiftRecordV2,
    &jx_type_WorldUi,           &jx_type_WorldUiLabel,       &jx_type_WorldUiPrompt,
};
static_assert(JX_COUNTOF(k_types) == 33, "the game's type table");

const TypeDesc *const *qv_app_types(u32 *count)
{
    *count = JX_COUNTOF(k_types);
    return k_types;
}

void qv_register_types(void)
{
    type_table_register(k_types, JX_COUNTOF(k_types));
    // The renderer's cooked formats (materials, material shaders, shader variants): the asset
    // tick checks a blob against its reflected record only when the record is registered, and
    // the material callbacks read what that check let through.
    type_table_register(jx_render_types, jx_render_type_count);
}
