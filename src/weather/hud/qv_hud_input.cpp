// The HUD's per-frame input: modals, the clock, the phase keys, the title's live weather, the
// board cursor and the settings keys.
#include "weather/hud/qv_hud_play.h"

#include "engine/ui/ui_system.h"
#include "os/os_log.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_prefs.h"
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_goals.h"

#include <math.h>
#include <string.h>

static bool pressed(const JxInputState *in, JxKey k) { return in->keys[k].pressed != 0; }
// Every press of a slow frame acts: a key pressed twice in it steps twice.
static u32 presses(const JxInputState *in, JxKey k) { return in->keys[k].presses; }
// A toggle pressed an even number of times in one frame ends where it began.
static bool toggled(const JxInputState *in, JxKey k) { return (in->keys[k].presses & 1u) != 0; }
static bool down(const JxInputState *in, JxKey k) { return in->keys[k].down != 0; }
// The host reports the keypad Enter as Enter.
static bool enter(const JxInputState *in) { return pressed(in, JX_KEY_ENTER); }

bool qv_hud_point_in_element(LayoutElementId id, const f32 p[2])
{
    QvHudRect b;
    if (!qv_hud_box(id, &b)) return false;
    return p[0] >= b.x && p[0] < b.x + b.width && p[1] >= b.y && p[1] < b.y + b.height;
}

static void pause_clock(QvGame *g) { g->paused = 1; }

static void resume_clock(QvGame *g) { g->paused = 0; }

// ---- logging and small actions ----

void qv_hud_log_modal_input(QvHudState *s, const QvGame *g, const JxInputState *in)
{
    bool gameplay = enter(in) || pressed(in, JX_KEY_SPACE) || pressed(in, JX_KEY_1) || pressed(in, JX_KEY_2) ||
                    pressed(in, JX_KEY_3) || pressed(in, JX_KEY_ESCAPE) || pressed(in, JX_KEY_R) ||
                    pressed(in, JX_KEY_MOUSE_LEFT);
    if (!gameplay) return;
    s->modal_consumed += 1;
    JX_LOG_INFO("weather", "hud: modal consumed gameplay input (% so far) | ip % commits % paused % pinned % tool %",
                s->modal_consumed, g->world.ip, g->filings, g->paused, s->pinned, g->preview_active);
}

void qv_hud_restart_press(QvHudState *s, QvGame *g)
{
    if (s->restart_window <= 0) {
        s->restart_window = 3.0f;
        qv_hud_post_toast_cstr(s, "Restart this shift? Press R or RESTART again within 3 s. This attempt is discarded.", 1,
                               "CONFIRM");
        return;
    }
    s->restart_window = 0;
    g->retry_request = 1;
}

static bool passed_any(const QvGame *g, u32 file)
{
    return g->progress.shifts[file].passes > 0 || g->progress.variable_shifts[file].passes > 0;
}

static bool attempted_standard(const QvGame *g, u32 file) { return g->progress.shifts[file].attempts > 0; }

u32 qv_hud_take_desk(QvHudState *s, QvGame *g)
{
    u32 n = qv_next_open_case_file(g);
    if (n > 5) n = 0;
    s->title_shown = 0;
    s->auto_start = 1;
    if (n == 0 && !passed_any(g, 0)) s->coach_requested = 1;
    g->open_request = n + 1;
    return n + 1;
}

void qv_hud_close_settings(QvHudState *s, QvGame *g)
{
    s->settings_open = 0;
    if (s->settings_paused && g->phase == QV_PHASE_RUNNING) g->paused = s->settings_resume ? 0 : 1;
    s->settings_paused = 0;
}

static void open_settings(QvHudState *s, QvGame *g)
{
    s->settings_open = 1;
    s->settings_focus = 0;
    s->settings_focus_shown = 0;
    s->settings_volumes_loaded = 0; // the page takes the levels afresh
    if (g->phase == QV_PHASE_RUNNING && !g->paused) {
        s->settings_paused = 1;
        s->settings_resume = 1;
        pause_clock(g);
    } else {
        s->settings_paused = 0;
        s->settings_resume = 0;
    }
}

void qv_hud_settings_keys(QvHudState *s, QvHudFrame *f)
{
    const JxInputState *in = s->turns.modal_this_frame ? &s->turns.modal_input : f->input;
    QvGame *g = f->game;
    if (pressed(in, JX_KEY_ESCAPE)) {
        qv_hud_close_settings(s, g);
        return;
    }
    i32 tab = down(in, JX_KEY_LEFT_SHIFT) || down(in, JX_KEY_RIGHT_SHIFT) ? -1 : 1;
    i32 m = (i32)presses(in, JX_KEY_DOWN) - (i32)presses(in, JX_KEY_UP) + tab * (i32)presses(in, JX_KEY_TAB);
    u32 moves = presses(in, JX_KEY_UP) + presses(in, JX_KEY_DOWN) + presses(in, JX_KEY_TAB);
    if (moves) {
        if (!s->settings_focus_shown) m -= m > 0 ? 1 : m < 0 ? -1 : 0; // the first key only shows the focus
        s->settings_focus = (u32)((((i32)s->settings_focus + m) % 7 + 7) % 7);
        s->settings_focus_shown = 1;
    }
    i32 h = (i32)presses(in, JX_KEY_RIGHT) - (i32)presses(in, JX_KEY_LEFT);
    i32 p = (i32)presses(in, JX_KEY_PAGE_UP) - (i32)presses(in, JX_KEY_PAGE_DOWN);
    bool home = pressed(in, JX_KEY_HOME), end = pressed(in, JX_KEY_END);
    u32 focus = s->settings_focus;
    if (focus <= 3 && (h || p || home || end) && f->audio) {
        const QvAudioSettings &a = f->audio->settings;
        f32 current = focus == 0 ? a.master : focus == 1 ? a.music : focus == 2 ? a.ambience : a.effects;
        f32 level = home ? 0.0f : end ? 1.0f : current + 0.05f * (f32)h + 0.25f * (f32)p;
        s->sliders[focus].shown_percent = 100.0f * qv_audio_set_level(f->audio, focus, level);
        s->settings_focus_shown = 1;
    }
    if (focus == 5 && (h || home || end)) {
        i32 index = home ? 0 : end ? 3 : (i32)s->text_size + h;
        index = index < 0 ? 0 : index > 3 ? 3 : index;
        qv_hud_set_text_size(s, (u32)index);
        s->settings_focus_shown = 1;
    }
    if (!enter(in)) return;
    if (!s->settings_focus_shown) {
        s->settings_focus_shown = 1;
        s->settings_focus = 6;
    } else if (focus == 4) {
        if (f->audio) {
            QvAudioSettings next = f->audio->settings;
            next.muted = next.muted ? 0 : 1;
            qv_audio_apply_settings(f->audio, &next);
        }
    } else if (focus == 5) {
        qv_hud_set_text_size(s, (s->text_size + 1) % 4);
    } else if (focus == 6) {
        qv_hud_close_settings(s, g);
    }
}

// ---- per-frame steps ----

// Any key, button or wheel that stops skip-ahead (the four clock buttons excepted).
static bool any_input(const JxInputState *in, const f32 point[2])
{
    static const char *const k_controls[] = {"QvAdvanceBtn", "QvPauseBtn", "QvSpeedDownBtn", "QvSpeedUpBtn"};
    bool over_controls = false;
    for (const char *name : k_controls) over_controls = over_controls || qv_hud_point_in_element(qv_hud_id(name), point);
    if (down(in, JX_KEY_MOUSE_LEFT) && !over_controls) return true;
    if (down(in, JX_KEY_MOUSE_RIGHT) || down(in, JX_KEY_MOUSE_MIDDLE) || in->wheel_x != 0 || in->wheel_y != 0) return true;
    static const JxKey k_pressed[] = {JX_KEY_1, JX_KEY_2,     JX_KEY_3,    JX_KEY_O,    JX_KEY_F1,
                                      JX_KEY_ESCAPE, JX_KEY_ENTER, JX_KEY_R, JX_KEY_HOME, JX_KEY_V,
                                      JX_KEY_Z, JX_KEY_TAB,   JX_KEY_C};
    for (JxKey k : k_pressed)
        if (pressed(in, k)) return true;
    static const JxKey k_down[] = {JX_KEY_W, JX_KEY_A, JX_KEY_S, JX_KEY_D, JX_KEY_Q, JX_KEY_E, JX_KEY_PAGE_UP, JX_KEY_PAGE_DOWN};
    for (JxKey k : k_down)
        if (down(in, k)) return true;
    return false;
}

static void interrupt_advance(QvHudState *s, QvGame *g, const JxInputState *in, const f32 point[2])
{
    if (!g->advancing) return;
    bool stop = g->phase != QV_PHASE_RUNNING || s->settings_open || s->details_open || s->lost_open || qv_coach_sets_pace(s) ||
                g->preview_active || g->forecast_requested || s->pinned || s->confirming.pending ||
                s->confirm.state != QV_CONFIRM_IDLE || s->wind_await_direction || g->auto_file || any_input(in, point);
    if (stop) qv_stop_advance(g, QV_STOP_PLAYER);
}

static void phase_changed(QvHudState *s, QvGame *g)
{
    // This frame's keys were pressed before the new page showed: the press that opened it (or a
    // second one in the same slow frame) must not act on it too. The HUD's first frame has none.
    s->turns.page_keys_held = s->last_phase >= 0 ? 1 : 0;
    s->last_phase = (i32)g->phase;
    s->orders_review_logged = 0;
    s->pinned = 0;
    s->restart_window = 0;
    s->result_hold_tick = 0;
    s->coach_preview_state = 0;
    if (g->phase == QV_PHASE_RUNNING) s->rain_ring_count = 0;
    if (g->phase == QV_PHASE_BRIEFING && g->world.scenario == 0 && !attempted_standard(g, 0)) s->coach_requested = 1;
    if (g->phase == QV_PHASE_RUNNING && g->world.scenario == 0 && s->coach_requested) {
        s->coach_requested = 0;
        qv_coach_enter_step(s, g, 1);
    } else if (g->phase != QV_PHASE_RUNNING) {
        s->coach_step = 0;
    }
    if (g->phase == QV_PHASE_BOARD) s->coach_requested = 0;
    if (g->phase != QV_PHASE_RUNNING) {
        s->lost_noted = 0;
        s->lost_open = 0;
        s->wind_await_direction = 0;
        s->coach_saved_speed = 0;
    }
}

static const char k_put_down[] = "Tool put down. Nothing was spent.";

static void put_tool_down(QvHudState *s, QvGame *g, const JxInputState *in)
{
    if (!(pressed(in, JX_KEY_ESCAPE) || pressed(in, JX_KEY_MOUSE_RIGHT))) return;
    if (s->pinned) {
        qv_hud_cancel_aim(s, g);
        qv_hud_post_toast_cstr(s, "Preview discarded. Nothing was spent; the tool is still in hand.", 0, "NOTED");
    } else if (g->preview_active) {
        qv_hud_drop_aim(g);
        g->preview_active = 0;
        qv_hud_post_toast_cstr(s, k_put_down, 0, "NOTED");
    }
}

// A tool taken up again (by key, tray or guide) ends the note that it was put down.
static void retire_put_down_note(QvHudState *s, const QvGame *g)
{
    if (g->preview_active != 0) qv_hud_retire_toast(s, k_put_down);
}

static void track_orders(QvHudState *s, QvGame *g, f32 dt)
{
    if (s->orders_seen > g->filings) {
        s->orders_seen = g->filings;
        s->last_order_kind = 0;
    }
    if (g->filings != s->orders_seen) {
        s->orders_seen = g->filings;
        s->last_order_kind = g->last_filed_order.kind;
        QvWorldReadings r;
        qv_world_readings(&r, &g->world);
        s->moisture_at_order = r.farm_moisture;
        s->gauge_at_order = r.gauge;
        s->last_route = s->route;
        s->since_last_order = 0;
    }
    if (!g->paused) s->since_last_order += (f32)g->speed * dt;

    if (g->world.stats.rain_releases == 0) {
        s->first_rain_shown = 0;
        s->first_rain_time = 0;
    } else if (!s->first_rain_shown) {
        QvWorldReadings r;
        qv_world_readings(&r, &g->world);
        if (s->last_order_kind == QV_ORDER_RAIN && g->phase == QV_PHASE_RUNNING &&
            qv_find_objective(&g->world, QV_GOAL_FARM) && r.farm_moisture >= s->moisture_at_order + 1.0f) {
            s->first_rain_count += 1;
            s->first_rain_moisture = s->moisture_at_order;
            s->first_rain_shown = 1;
            s->first_rain_time = 0;
        }
    } else if (s->first_rain_time < 2.6f) {
        s->first_rain_time += dt;
    }

    if (g->filings != s->filed_orders_seen) {
        bool grew = g->filings > s->filed_orders_seen;
        s->filed_orders_seen = g->filings;
        if (grew) {
            g->closing.complete = 0;
            g->proj_closing.running = 0;
            g->closing_rebuild = 1;
        }
    }
}

static void running_keys(QvHudState *s, QvHudFrame *f, const JxInputState *in)
{
    QvGame *g = f->game;
    for (u32 i = 0; i < presses(in, JX_KEY_N); i++) qv_toggle_advance(qv_hud_blocking(s), g);
    // Escape closes the lost card before the frame's other keys are read: a slow frame may
    // hold Escape and the Space after it, and the Space must resume the clock.
    if (s->lost_open && pressed(in, JX_KEY_ESCAPE)) {
        qv_hud_log_modal_input(s, g, in);
        s->lost_open = 0;
    }
    for (u32 i = 0; i < presses(in, JX_KEY_SPACE) && !s->lost_open; i++) {
        if (g->advancing) {
            qv_stop_advance(g, QV_STOP_PLAYER);
        } else {
            g->paused = g->paused ? 0 : 1;
            if (!g->paused) g->advance_stop = QV_STOP_NONE;
        }
    }
    for (u32 i = 0; i < presses(in, JX_KEY_EQUALS) && !s->lost_open; i++) {
        qv_hud_stop_advance(g);
        g->speed = g->speed < 4 ? g->speed * 2 : 4;
    }
    for (u32 i = 0; i < presses(in, JX_KEY_MINUS) && !s->lost_open; i++) {
        qv_hud_stop_advance(g);
        g->speed = g->speed > 4 ? 4 : (g->speed / 2 > 1 ? g->speed / 2 : 1);
    }
    if (toggled(in, JX_KEY_TAB)) s->clear_view = !s->clear_view;
    if (toggled(in, JX_KEY_C)) {
        s->more_view = !s->more_view;
        s->clear_view = 0;
    }
    if (!s->lost_noted && (g->world.stats.goal_fail_bits != 0 || g->world.outcome == QV_OUTCOME_CATASTROPHE)) {
        s->lost_noted = 1;
        s->lost_open = 1;
        pause_clock(g);
        s->pinned = 0;
        qv_hud_drop_aim(g);
        g->preview_active = 0;
        if (s->coach_step != 0) s->coach_step = 16;
    }
    if (s->lost_open) {
        qv_hud_log_modal_input(s, g, in);
        if (pressed(in, JX_KEY_ESCAPE)) s->lost_open = 0;
        qv_hud_order_feedback(s, g);
        return;
    }
    for (u32 i = 0; i < presses(in, JX_KEY_R); i++) qv_hud_restart_press(s, g);
    if (pressed(in, JX_KEY_1)) qv_hud_select_tool(s, g, QV_TOOL_RAIN);
    if (pressed(in, JX_KEY_2)) qv_hud_select_tool(s, g, QV_TOOL_WIND);
    if (pressed(in, JX_KEY_3)) qv_hud_select_tool(s, g, QV_TOOL_SUN);
    put_tool_down(s, g, in);
    if (enter(in)) {
        // A pinned order is what Enter sends, as its toast and the tool bar say; the guide's step
        // button names Enter only while nothing is pinned.
        // The card's Enter acts only on the card the player saw when pressing it.
        u64 card = qv_coach_enter_key(s);
        if (s->pinned) qv_hud_confirm_order(s, g);
        else if (card && qv_turns_card_shown(&s->turns, card)) qv_coach_advance(s, g);
    }
    qv_hud_aim(s, f);
    qv_hud_confirm_wait_check(s, g);
    qv_coach_update(s, f);
    retire_put_down_note(s, g);
    qv_hud_order_feedback(s, g);
    track_orders(s, g, f->dt);
}

static void results_keys(QvHudState *s, QvGame *g, const JxInputState *in)
{
    u32 scenario = g->world.scenario;
    if (enter(in)) {
        if (g->world.outcome == QV_OUTCOME_APPROVED && scenario + 1 < 6) {
            g->open_request = scenario + 2; // the next file stops at its briefing
        } else {
            g->retry_request = 1;
            s->auto_start = 1;
        }
    }
    if (pressed(in, JX_KEY_R)) {
        g->retry_request = 1;
        s->auto_start = 1;
    }
    if (pressed(in, JX_KEY_G) && scenario == 0) {
        g->retry_request = 1;
        s->auto_start = 1;
        s->coach_requested = 1;
    }
    if (pressed(in, JX_KEY_N) && g->variable_conditions) g->new_conditions_request = 1;
    if (pressed(in, JX_KEY_ESCAPE) || pressed(in, JX_KEY_C)) g->title_request = 1;
}

static void briefing_keys(QvHudState *s, QvGame *g, const JxInputState *in)
{
    if (enter(in)) g->start_request = 1;
    if (pressed(in, JX_KEY_G) && g->world.scenario == 0) s->coach_requested = !s->coach_requested;
    if (pressed(in, JX_KEY_ESCAPE) || pressed(in, JX_KEY_BACKSPACE)) g->title_request = 1;
}

// The shift's weather behind the title at double speed, stopping 10 ticks before its end.
static void title_weather(QvGame *g, f32 dt)
{
    u32 length = g->world.shift_ticks ? g->world.shift_ticks : (u32)QV_SHIFT_TICKS;
    if (g->world.outcome != 0 || g->world.tick + 10 >= length) return;
    g->accumulator += (f64)dt * 2.0;
    const f64 step = (f64)0.1f;
    while (g->accumulator >= step) {
        g->accumulator -= step;
        if (g->world.outcome != 0 || g->world.tick + 10 >= length) break;
        qv_live_tick(g);
    }
}

static bool file_open(const QvGame *g, u32 n) { return n == 0 || (n < 6 && passed_any(g, n - 1)); }

static void board_keys(QvHudState *s, QvGame *g, const JxInputState *in, f32 dt)
{
    if (s->title_shown) {
        s->title_time += dt;
        title_weather(g, dt);
        if (enter(in) || pressed(in, JX_KEY_SPACE)) qv_hud_take_desk(s, g);
        else if (pressed(in, JX_KEY_C)) s->title_shown = 0;
        return;
    }
    if (!s->board_ready) return;
    s->board_locked_age += dt;
    if (s->ledger_open) {
        if (pressed(in, JX_KEY_ESCAPE) || pressed(in, JX_KEY_L) || enter(in)) s->ledger_open = 0;
        return;
    }
    if (pressed(in, JX_KEY_L)) {
        s->ledger_open = 1;
        s->turns.page_keys_held = 1;
        return;
    }
    for (u32 i = 0; i < presses(in, JX_KEY_RIGHT) + presses(in, JX_KEY_DOWN); i++) {
        s->board_focus_shown = 1;
        for (u32 n = s->board_cursor + 1; n < 6; n++)
            if (file_open(g, n)) {
                s->board_cursor = n;
                break;
            }
    }
    for (u32 i = 0; i < presses(in, JX_KEY_LEFT) + presses(in, JX_KEY_UP) && s->board_cursor > 0; i++) {
        s->board_focus_shown = 1;
        s->board_cursor -= 1;
    }
    if (pressed(in, JX_KEY_ESCAPE)) {
        s->title_shown = 1;
        s->title_time = 10;
    } else if (enter(in) && file_open(g, s->board_cursor)) {
        g->open_request = s->board_cursor + 1;
    }
}

void qv_hud_input(QvHudState *s, QvHudFrame *f)
{
    QvGame *g = f->game;
    const JxInputState *in = s->turns.modal_this_frame ? &s->turns.modal_input : f->input;
    static const JxInputState k_none{};
    if (!in) in = &k_none;
    bool modal_at_entry = s->settings_open || s->details_open;
    if (!s->turns.turn_follows) s->turns.turn_keys_held = 0;

    if (g->phase != QV_PHASE_RUNNING || modal_at_entry || (i32)g->preview_active != s->last_tool ||
        g->filings != s->inspect_orders_seen) {
        s->hover.cloud = -1;
        s->hover.x = s->hover.y = 0;
        s->hover.age = 0;
    }
    s->toast.age += f->dt;
    s->restart_window = fmaxf(s->restart_window - f->dt, 0.0f);
    s->last_tool = (i32)g->preview_active;

    f32 point[2] = {in->cursor_x, in->cursor_y};
    f32 dx = point[0] - s->last_pointer[0], dy = point[1] - s->last_pointer[1];
    s->pointer_moved = dx * dx + dy * dy > 4.0f;
    s->last_pointer[0] = point[0];
    s->last_pointer[1] = point[1];
    s->pointer_over_hud = qv_hud_pointer_over_panels(s, point);

    interrupt_advance(s, g, in, point);
    if (pressed(in, JX_KEY_MOUSE_LEFT)) s->press_over_hud = s->pointer_over_hud;
    if ((i32)g->phase != s->last_phase) phase_changed(s, g);

    bool ended = false;
    if (s->details_open) {
        if (g->phase != QV_PHASE_RUNNING || pressed(in, JX_KEY_F1) || pressed(in, JX_KEY_ESCAPE) || enter(in)) {
            s->details_open = 0;
            if (s->details_paused && g->phase == QV_PHASE_RUNNING) resume_clock(g);
            s->details_paused = 0;
        }
        ended = true;
    } else {
        if (pressed(in, JX_KEY_O)) {
            if (s->settings_open) qv_hud_close_settings(s, g);
            else open_settings(s, g);
        } else if (s->settings_open) {
            qv_hud_settings_keys(s, f);
        }
        ended = s->settings_open || s->details_open || modal_at_entry;
    }

    if (!ended) {
        if (g->phase == QV_PHASE_BRIEFING && s->auto_start) {
            s->auto_start = 0;
            g->start_request = 1;
        }
        if (pressed(in, JX_KEY_F1) && g->phase == QV_PHASE_RUNNING && !s->lost_open) {
            s->details_open = 1;
            s->details_paused = !g->paused;
            pause_clock(g);
            return;
        }
        if (toggled(in, JX_KEY_F)) g->hud_flag = !g->hud_flag;
        if (g->phase != QV_PHASE_BOARD) {
            s->board_ready = 0;
            s->ledger_open = 0;
        }
        bool held = qv_turns_keys_held(&s->turns);
        if (held && g->phase != QV_PHASE_RUNNING) return;
        switch (g->phase) {
        case QV_PHASE_RUNNING: running_keys(s, f, in); break;
        case QV_PHASE_CLOSED: results_keys(s, g, in); break;
        case QV_PHASE_BRIEFING: briefing_keys(s, g, in); break;
        case QV_PHASE_BOARD: board_keys(s, g, in, f->dt); break;
        default: break;
        }
        return;
    }
    if (modal_at_entry) qv_hud_log_modal_input(s, g, in);
    if (pressed(in, JX_KEY_MOUSE_LEFT)) s->press_over_hud = 1;
}

// ---- the turns' rules over the last layout ----

static u64 key_at(void *ui, f32 x, f32 y) { return ui_pointer_over_key((UISystem *)ui, x, y); }

static u32 control_at(void *ui, f32 x, f32 y, f32 local[2]) { return ui_pointer_over_control((UISystem *)ui, x, y, local); }

static bool control_point(void *ui, u32 control, const f32 local[2], f32 out[2])
{
    return ui_control_point((UISystem *)ui, control, local, out);
}

static QvTurnProbe layout_probe(UISystem *ui) { return QvTurnProbe{key_at, control_at, control_point, ui}; }

void qv_hud_turns_begin(QvHudState *s, const QvHudFrame *f)
{
    static const JxInputState k_none{};
    QvTurnProbe probe = layout_probe(f->ui);
    qv_turns_begin(&s->turns, f->input ? f->input : &k_none, &probe);
}

void qv_hud_turn(QvHudState *s, const QvHudFrame *f, u32 index, JxInputState *turn)
{
    static const JxInputState k_none{};
    u32 page = qv_hud_page_key(s, f->game), drawn = s->turns.page_drawn;
    // A page over the desk that an earlier turn opened was never drawn; one it closed shows what
    // was drawn under it.
    bool opened = drawn != 0 && (page & ~drawn & QV_HUD_PAGES_OVER) != 0;
    QvTurnProbe probe = layout_probe(f->ui);
    qv_turns_settle(&s->turns, f->input ? f->input : &k_none, index, page, opened, &probe, turn);
}
