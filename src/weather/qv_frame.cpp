// qv_frame.cpp: the main lane's frame of the game: the HUD's turns of the input, the modal
// capture, the camera's share of the input, the tick, the town-state sync, the scene and the UI.
#include "weather/qv_app.h"

#include "entrypoint/jx_engine.h"
#include "os/os_time.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/rules/qv_campaign.h"

static const JxKey k_camera_keys[] = {JX_KEY_W,    JX_KEY_A,       JX_KEY_S,         JX_KEY_D,
                                      JX_KEY_Q,    JX_KEY_E,       JX_KEY_Z,         JX_KEY_HOME,
                                      JX_KEY_PAGE_UP, JX_KEY_PAGE_DOWN, JX_KEY_MOUSE_MIDDLE};
static_assert(sizeof(((QvHudState *)nullptr)->turns.modal_input) == sizeof(JxInputState), "the HUD's modal copy is whole");

u32 qv_app_modal_capture(QvHudState *hud, JxInputState *input)
{
    u32 modal = qv_settings_is_open(hud) || qv_details_is_open(hud);
    f32 point[2] = {input->cursor_x, input->cursor_y};
    u32 over = qv_hud_pointer_over_panels(hud, point);
    hud->turns.modal_this_frame = modal;
    hud->pointer.over = modal || over;
    if (modal) {
        hud->turns.modal_input = *input;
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

// A turn's UI frame: the layout pointer at its step, no time passing.
static void turn_build(QvAppState *app, const QvFrameCalls *calls, QvHudFrame *frame)
{
    calls->ui_begin_turn(app->ui, frame->input);
    calls->panel_backdrops(&app->present, &app->game);
    calls->hud_frame(&app->hud, frame);
    calls->ui_end(app->ui);
    qv_hud_note_layout(&app->hud, app->ui);
}

void qv_app_world_input(const QvHudState *hud, JxInputState *input)
{
    // A key stepped this frame acts where it was pressed: presses made under the page are the
    // page's, one made before the page opened is the camera's however late it is let go, and a
    // release alone ends what its press began. A key without steps, held or still, and the wheel
    // go with the last turn.
    bool modal = hud->turns.modal_this_frame != 0;
    if (modal) input->wheel_x = input->wheel_y = 0.0f;
    for (JxKey k : k_camera_keys) {
        bool stepped = false;
        u32 presses = 0;
        for (u32 i = 0; i < input->press_order_count; i++)
            if (input->press_order[i].key == (u32)k) {
                stepped = true;
                presses += input->press_order[i].up ? 0u : 1u;
            }
        u32 taken = hud->turns.modal_keys[k];
        if (!stepped ? modal : presses > 0 && taken >= presses) input->keys[k] = JxKeyState{};
        else if (taken && input->keys[k].presses > taken) input->keys[k].presses -= taken;
    }
}

void qv_app_game_frame(QvAppState *app, const JxEngineContext *ctx, u64 started_ns, const QvFrameCalls *calls)
{
    f32 dt = ctx->dt < 0.1f ? ctx->dt : 0.1f;
    QvHudFrame frame{app->ui, &app->input, &app->game, &app->present, &app->audio, &app->camera,
                     ctx->width, ctx->height, dt};
    qv_apply_requests(&app->game);
    // Every press and release acts once, in the order made: each turn is settled by the HUD's
    // rules and captured, and each but the last gets the HUD's input and, for a left step, a
    // build of its own, so the control under a click acts before the next step is read. The
    // frame's own steps run with its last turn.
    QvHudState *hud = &app->hud;
    qv_hud_turns_begin(hud, &frame);
    QvHudFrame at = frame;
    at.dt = 0;
    at.turn = 1;
    JxInputState turn;
    u32 n = jx_input_turn_count(&app->input);
    for (u32 i = 0; i < n; i++) {
        jx_input_turn(&app->input, i, &turn);
        qv_hud_turn(hud, &frame, i, &turn);
        u32 key = app->input.press_order_count ? app->input.press_order[i].key : (u32)JX_KEY_COUNT;
        bool press = app->input.press_order_count && !app->input.press_order[i].up;
        if (qv_app_modal_capture(hud, &turn) && key < JX_KEY_COUNT && press && hud->turns.modal_keys[key] < 255)
            hud->turns.modal_keys[key]++;
        if (i + 1 == n) break;
        at.input = &turn;
        calls->hud_input(hud, &at);
        // A left step builds even when it acts on nothing: the layout sees the button let go.
        if (qv_turns_builds(&app->input, i)) turn_build(app, calls, &at);
    }
    frame.input = &turn;
    calls->hud_input(hud, &frame);
    // The world reads the frame but for what a HUD page took, so a key acts on one or the other.
    JxInputState world = app->input;
    qv_app_world_input(&app->hud, &world);
    u32 captured = app->hud.pointer.over || app->hud.turns.modal_this_frame;
    calls->camera_update(&app->present, &app->camera, &world, captured, dt, ctx->width, ctx->height);
    calls->tick(&app->game, dt);
    qv_town_sync(&app->town_sync, &app->game, &app->present, &app->audio);
    app->present.perf_current.game_ms = ms_between(calls->now_ns(), started_ns);

    calls->present_update(&app->present, &app->camera, &app->game, dt, ctx->time);
    u64 t = calls->now_ns();
    calls->ui_begin(app->ui, &turn, dt);
    calls->panel_backdrops(&app->present, &app->game);
    calls->hud_frame(&app->hud, &frame);
    calls->ui_end(app->ui);
    qv_hud_note_layout(&app->hud, app->ui);
    const quaternion &q = app->camera.rot;
    QvAudioCamera ears{{q.x, q.y, q.z, q.w}, {app->camera.pos.x, app->camera.pos.y, app->camera.pos.z}};
    QvAudioControls controls{(i32)app->game.preview_active, app->game.hud_flag};
    calls->audio_frame(&app->audio, app->assets, &app->game, &app->hud, &ears, &controls, &world, ctx->dt);
    app->present.perf_current.ui_audio_ms = ms_between(calls->now_ns(), t);
}
