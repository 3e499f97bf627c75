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
    s->log.modal_consumed += 1;
    JX_LOG_INFO("weather", "hud: modal consumed gameplay input (% so far) | ip % commits % paused % pinned % tool %",
                s->log.modal_consumed, g->world.ip, g->filings, g->paused, s->orders.pinned, g->preview_active);
}

void qv_hud_restart_press(QvHudState *s, QvGame *g)
{
    if (s->desk.restart_window <= 0) {
        s->desk.restart_window = 3.0f;
        qv_hud_post_toast_cstr(s, "Restart this shift? Press R or RESTART again within 3 s. This attempt is discarded.", 1,
                               "CONFIRM");
        return;
    }
    s->desk.restart_window = 0;
    g->retry_request = 1;
}

static bool passed_any(const QvGame *g, u32 file)
{
    return g->progress.shifts[file].passes > 0 || g->progress.variable_shifts[file].passes > 0;
}

u32 qv_hud_take_desk(QvHudState *s, QvGame *g)
{
    u32 n = qv_next_open_case_file(g);
    if (n > 5) n = 0;
    s->title.shown = 0;
    s->auto_start = 1;
    if (n == 0 && !passed_any(g, 0)) qv_coach_request(s, true);
    g->open_request = n + 1;
    return n + 1;
}

void qv_hud_close_settings(QvHudState *s, QvGame *g)
{
    s->settings.open = 0;
    if (s->settings.paused && g->phase == QV_PHASE_RUNNING) g->paused = s->settings.resume ? 0 : 1;
    s->settings.paused = 0;
}

static void open_settings(QvHudState *s, QvGame *g)
{
    s->settings.open = 1;
    s->settings.focus = 0;
    s->settings.focus_shown = 0;
    s->settings.volumes_loaded = 0; // the page takes the levels afresh
    if (g->phase == QV_PHASE_RUNNING && !g->paused) {
        s->settings.paused = 1;
        s->settings.resume = 1;
        pause_clock(g);
    } else {
        s->settings.paused = 0;
        s->settings.resume = 0;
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
        if (!s->settings.focus_shown) m -= m > 0 ? 1 : m < 0 ? -1 : 0; // the first key only shows the focus
        s->settings.focus = (u32)((((i32)s->settings.focus + m) % 7 + 7) % 7);
        s->settings.focus_shown = 1;
    }
    i32 h = (i32)presses(in, JX_KEY_RIGHT) - (i32)presses(in, JX_KEY_LEFT);
    i32 p = (i32)presses(in, JX_KEY_PAGE_UP) - (i32)presses(in, JX_KEY_PAGE_DOWN);
    bool home = pressed(in, JX_KEY_HOME), end = pressed(in, JX_KEY_END);
    u32 focus = s->settings.focus;
    if (focus <= 3 && (h || p || home || end) && f->audio) {
        const QvAudioSettings &a = f->audio->settings;
        f32 current = focus == 0 ? a.master : focus == 1 ? a.music : focus == 2 ? a.ambience : a.effects;
        f32 level = home ? 0.0f : end ? 1.0f : current + 0.05f * (f32)h + 0.25f * (f32)p;
        s->settings.sliders[focus].shown_percent = 100.0f * qv_audio_set_level(f->audio, focus, level);
        s->settings.focus_shown = 1;
    }
    if (focus == 5 && (h || home || end)) {
        i32 index = home ? 0 : end ? 3 : (i32)s->text_size + h;
        index = index < 0 ? 0 : index > 3 ? 3 : index;
        qv_hud_set_text_size(s, (u32)index);
        s->settings.focus_shown = 1;
    }
    if (!enter(in)) return;
    if (!s->settings.focus_shown) {
        s->settings.focus_shown = 1;
        s->settings.focus = 6;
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
    bool stop = g->phase != QV_PHASE_RUNNING || s->settings.open || s->details.open || s->lost.open || qv_coach_running(s) ||
                g->preview_active || g->forecast_requested || s->orders.pinned || s->orders.confirming.pending ||
                s->orders.confirm.state != QV_CONFIRM_IDLE || s->orders.wind_await_direction || g->auto_file || any_input(in, point);
    if (stop) qv_stop_advance(g, QV_STOP_PLAYER);
}

static void phase_changed(QvHudState *s, QvGame *g)
{
    // This frame's keys were pressed before the new page showed: the press that opened it (or a
    // second one in the same slow frame) must not act on it too. The HUD's first frame has none.
    s->turns.page_keys_held = s->last_phase >= 0 ? 1 : 0;
    s->last_phase = (i32)g->phase;
    s->results.review_logged = 0;
    s->orders.pinned = 0;
    s->desk.restart_window = 0;
    s->result.hold_tick = 0;
    if (g->phase == QV_PHASE_RUNNING) s->orders.rain_ring_count = 0;
    qv_coach_phase_changed(s, g);
    if (g->phase != QV_PHASE_RUNNING) {
        s->lost.noted = 0;
        s->lost.open = 0;
        s->orders.wind_await_direction = 0;
    }
}

static const char k_put_down[] = "Tool put down. Nothing was spent.";

static void put_tool_down(QvHudState *s, QvGame *g, const JxInputState *in)
{
    if (!(pressed(in, JX_KEY_ESCAPE) || pressed(in, JX_KEY_MOUSE_RIGHT))) return;
    if (s->orders.pinned) {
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
    QvToast &t = s->toast;
    if (g->preview_active != 0 && t.age < 3.5f && t.length == sizeof k_put_down - 1 && !memcmp(t.text, k_put_down, t.length))
        t.age = 3.5f;
}

static void track_orders(QvHudState *s, QvGame *g, f32 dt)
{
    if (s->desk.orders_seen > g->filings) {
        s->desk.orders_seen = g->filings;
        s->desk.last_order_kind = 0;
    }
    if (g->filings != s->desk.orders_seen) {
        s->desk.orders_seen = g->filings;
        s->desk.last_order_kind = g->last_filed_order.kind;
        QvWorldReadings r;
        qv_world_readings(&r, &g->world);
        s->desk.moisture_at_order = r.farm_moisture;
        s->desk.since_last_order = 0;
    }
    if (!g->paused) s->desk.since_last_order += (f32)g->speed * dt;

    if (g->world.stats.rain_releases == 0) {
        s->result.first_rain.shown = 0;
        s->result.first_rain.time = 0;
    } else if (!s->result.first_rain.shown) {
        QvWorldReadings r;
        qv_world_readings(&r, &g->world);
        if (s->desk.last_order_kind == QV_ORDER_RAIN && g->phase == QV_PHASE_RUNNING &&
            qv_find_objective(&g->world, QV_GOAL_FARM) && r.farm_moisture >= s->desk.moisture_at_order + 1.0f) {
            s->result.first_rain.count += 1;
            s->result.first_rain.moisture = s->desk.moisture_at_order;
            s->result.first_rain.shown = 1;
            s->result.first_rain.time = 0;
        }
    } else if (s->result.first_rain.time < 2.6f) {
        s->result.first_rain.time += dt;
    }

    if (g->filings != s->orders.filed_orders_seen) {
        bool grew = g->filings > s->orders.filed_orders_seen;
        s->orders.filed_orders_seen = g->filings;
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
    if (s->lost.open && pressed(in, JX_KEY_ESCAPE)) {
        qv_hud_log_modal_input(s, g, in);
        s->lost.open = 0;
    }
    for (u32 i = 0; i < presses(in, JX_KEY_SPACE) && !s->lost.open; i++) {
        if (g->advancing) {
            qv_stop_advance(g, QV_STOP_PLAYER);
        } else {
            g->paused = g->paused ? 0 : 1;
            if (!g->paused) g->advance_stop = QV_STOP_NONE;
        }
    }
    for (u32 i = 0; i < presses(in, JX_KEY_EQUALS) && !s->lost.open; i++) {
        qv_hud_stop_advance(g);
        g->speed = g->speed < 4 ? g->speed * 2 : 4;
    }
    for (u32 i = 0; i < presses(in, JX_KEY_MINUS) && !s->lost.open; i++) {
        qv_hud_stop_advance(g);
        g->speed = g->speed > 4 ? 4 : (g->speed / 2 > 1 ? g->speed / 2 : 1);
    }
    if (toggled(in, JX_KEY_TAB)) s->desk.clear_view = !s->desk.clear_view;
    if (toggled(in, JX_KEY_C)) {
        s->desk.more_view = !s->desk.more_view;
        s->desk.clear_view = 0;
    }
    if (!s->lost.noted && (g->world.stats.goal_fail_bits != 0 || g->world.outcome == QV_OUTCOME_CATASTROPHE)) {
        s->lost.noted = 1;
        s->lost.open = 1;
        pause_clock(g);
        s->orders.pinned = 0;
        qv_hud_drop_aim(g);
        g->preview_active = 0;
        qv_coach_stop(s);
    }
    if (s->lost.open) {
        qv_hud_log_modal_input(s, g, in);
        if (pressed(in, JX_KEY_ESCAPE)) s->lost.open = 0;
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
        if (s->orders.pinned) qv_hud_confirm_order(s, g);
        else if (qv_coach_takes_enter(s)) qv_coach_advance(s, g);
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
        qv_coach_request(s, true);
    }
    if (pressed(in, JX_KEY_N) && g->variable_conditions) g->new_conditions_request = 1;
    if (pressed(in, JX_KEY_ESCAPE) || pressed(in, JX_KEY_C)) g->title_request = 1;
}

static void briefing_keys(QvHudState *s, QvGame *g, const JxInputState *in)
{
    if (enter(in)) g->start_request = 1;
    if (pressed(in, JX_KEY_G) && g->world.scenario == 0) qv_coach_request(s, !qv_coach_requested(s));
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
    if (s->title.shown) {
        s->title.time += dt;
        title_weather(g, dt);
        if (enter(in) || pressed(in, JX_KEY_SPACE)) qv_hud_take_desk(s, g);
        else if (pressed(in, JX_KEY_C)) s->title.shown = 0;
        return;
    }
    if (!s->board.ready) return;
    s->board.locked_age += dt;
    if (s->ledger.open) {
        if (pressed(in, JX_KEY_ESCAPE) || pressed(in, JX_KEY_L) || enter(in)) s->ledger.open = 0;
        return;
    }
    if (pressed(in, JX_KEY_L)) {
        s->ledger.open = 1;
        s->turns.page_keys_held = 1;
        return;
    }
    for (u32 i = 0; i < presses(in, JX_KEY_RIGHT) + presses(in, JX_KEY_DOWN); i++) {
        s->board.focus_shown = 1;
        for (u32 n = s->board.cursor + 1; n < 6; n++)
            if (file_open(g, n)) {
                s->board.cursor = n;
                break;
            }
    }
    for (u32 i = 0; i < presses(in, JX_KEY_LEFT) + presses(in, JX_KEY_UP) && s->board.cursor > 0; i++) {
        s->board.focus_shown = 1;
        s->board.cursor -= 1;
    }
    if (pressed(in, JX_KEY_ESCAPE)) {
        s->title.shown = 1;
        s->title.time = 10;
    } else if (enter(in) && file_open(g, s->board.cursor)) {
        g->open_request = s->board.cursor + 1;
    }
}

void qv_hud_input(QvHudState *s, QvHudFrame *f)
{
    QvGame *g = f->game;
    const JxInputState *in = s->turns.modal_this_frame ? &s->turns.modal_input : f->input;
    static const JxInputState k_none{};
    if (!in) in = &k_none;
    bool modal_at_entry = s->settings.open || s->details.open;
    if (!s->turns.turn_follows) s->turns.turn_keys_held = 0;

    if (g->phase != QV_PHASE_RUNNING || modal_at_entry || (i32)g->preview_active != s->orders.last_tool ||
        g->filings != s->inspect.orders_seen) {
        s->orders.hover.cloud = -1;
        s->orders.hover.x = s->orders.hover.y = 0;
        s->orders.hover.age = 0;
    }
    s->toast.age += f->dt;
    s->desk.restart_window = fmaxf(s->desk.restart_window - f->dt, 0.0f);
    s->orders.last_tool = (i32)g->preview_active;

    f32 point[2] = {in->cursor_x, in->cursor_y};
    f32 dx = point[0] - s->pointer.last[0], dy = point[1] - s->pointer.last[1];
    s->pointer.moved = dx * dx + dy * dy > 4.0f;
    s->pointer.last[0] = point[0];
    s->pointer.last[1] = point[1];
    s->pointer.over = qv_hud_pointer_over_panels(s, point);

    interrupt_advance(s, g, in, point);
    if (pressed(in, JX_KEY_MOUSE_LEFT)) s->pointer.press_over = s->pointer.over;
    if ((i32)g->phase != s->last_phase) phase_changed(s, g);

    bool ended = false;
    if (s->details.open) {
        if (g->phase != QV_PHASE_RUNNING || pressed(in, JX_KEY_F1) || pressed(in, JX_KEY_ESCAPE) || enter(in)) {
            s->details.open = 0;
            if (s->details.paused && g->phase == QV_PHASE_RUNNING) resume_clock(g);
            s->details.paused = 0;
        }
        ended = true;
    } else {
        if (pressed(in, JX_KEY_O)) {
            if (s->settings.open) qv_hud_close_settings(s, g);
            else open_settings(s, g);
        } else if (s->settings.open) {
            qv_hud_settings_keys(s, f);
        }
        ended = s->settings.open || s->details.open || modal_at_entry;
    }

    if (!ended) {
        if (g->phase == QV_PHASE_BRIEFING && s->auto_start) {
            s->auto_start = 0;
            g->start_request = 1;
        }
        if (pressed(in, JX_KEY_F1) && g->phase == QV_PHASE_RUNNING && !s->lost.open) {
            s->details.open = 1;
            s->details.paused = !g->paused;
            pause_clock(g);
            return;
        }
        if (toggled(in, JX_KEY_F)) g->hud_flag = !g->hud_flag;
        if (g->phase != QV_PHASE_BOARD) {
            s->board.ready = 0;
            s->ledger.open = 0;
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
    if (pressed(in, JX_KEY_MOUSE_LEFT)) s->pointer.press_over = 1;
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
