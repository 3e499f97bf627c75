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

// Turns one frame of key and pointer input into changes to the HUD state and requests on the game.
// qv_hud_input picks the input, updates the pointer, interrupts skip-ahead, handles a phase change
// and then the modals, and passes what is left to the handler of the current phase. That order
// matters, because a press used by one step must not act again in a later one. The last functions
// connect the turn logic to the UI, so it can ask what lies under the pointer.
bool qv_hud_point_in_element(LayoutElementId id, const f32 p[2])
{
    QvHudRect b;
    if (!qv_hud_box(id, &b)) return false;
    return p[0] >= b.x && p[0] < b.x + b.width && p[1] >= b.y && p[1] < b.y + b.height;
}

// ---- logging and small actions ----

void qv_hud_log_modal_input(QvHudState *s, const QvGame *g, const JxInputState *in)
{
    bool gameplay = qv_key_enter(in) || qv_key_pressed(in, JX_KEY_SPACE) || qv_key_pressed(in, JX_KEY_1) ||
                    qv_key_pressed(in, JX_KEY_2) ||
                    qv_key_pressed(in, JX_KEY_3) || qv_key_pressed(in, JX_KEY_ESCAPE) || qv_key_pressed(in, JX_KEY_R) ||
                    qv_key_pressed(in, JX_KEY_MOUSE_LEFT);
    // Frames without any of these keys leave the counter alone. It counts frames with such input,
    // so two of the keys pressed together add one.
    if (!gameplay) return;
    s->log.modal_consumed += 1;
    JX_LOG_INFO("weather", "hud: modal consumed gameplay input (% so far) | ip % commits % paused % pinned % tool %",
                s->log.modal_consumed, g->world.ip, g->filings, g->paused, (u32)qv_order_pinned(s), g->preview_active);
}

// ---- per-frame steps ----

// Any key, button or wheel that stops skip-ahead (the four clock buttons excepted).
static bool any_input(const JxInputState *in, const f32 point[2])
{
    static const char *const k_controls[] = {"QvAdvanceBtn", "QvPauseBtn", "QvSpeedDownBtn", "QvSpeedUpBtn"};
    bool over_controls = false;
    for (const char *name : k_controls) over_controls = over_controls || qv_hud_point_in_element(qv_hud_id(name), point);
    // A held left button stops skip-ahead unless the pointer is over one of the four clock
    // controls.
    if (qv_key_down(in, JX_KEY_MOUSE_LEFT) && !over_controls) return true;
    if (qv_key_down(in, JX_KEY_MOUSE_RIGHT) || qv_key_down(in, JX_KEY_MOUSE_MIDDLE) || in->wheel_x != 0 ||
        in->wheel_y != 0)
        return true;
    // N, Space, equals and minus are left out because running_keys handles skip-ahead for them
    // itself. If Space stopped it here, running_keys would then see no skip-ahead and toggle the
    // pause with the same press.
    static const JxKey k_pressed[] = {JX_KEY_1, JX_KEY_2,     JX_KEY_3,    JX_KEY_O,    JX_KEY_F1,
                                      JX_KEY_ESCAPE, JX_KEY_ENTER, JX_KEY_R, JX_KEY_HOME, JX_KEY_V,
                                      JX_KEY_Z, JX_KEY_TAB,   JX_KEY_C};
    for (JxKey k : k_pressed)
        if (qv_key_pressed(in, k)) return true;
    // These keys are tested as held and not as newly pressed, so a key already down when
    // skip-ahead begins stops it too.
    static const JxKey k_down[] = {JX_KEY_W, JX_KEY_A, JX_KEY_S, JX_KEY_D, JX_KEY_Q, JX_KEY_E, JX_KEY_PAGE_UP, JX_KEY_PAGE_DOWN};
    for (JxKey k : k_down)
        if (qv_key_down(in, k)) return true;
    return false;
}

static void interrupt_advance(QvHudState *s, QvGame *g, const JxInputState *in, const f32 point[2])
{
    if (!g->advancing) return;
    bool stop = g->phase != QV_PHASE_RUNNING || qv_settings_is_open(s) || qv_details_is_open(s) || qv_lost_is_open(s) ||
                qv_coach_sets_pace(s) || g->preview_active || g->forecast_requested || qv_order_in_hand(s) || g->auto_file ||
                any_input(in, point);
    // Input is one reason among several: leaving the running phase, an open modal, a coach that
    // sets the pace or a tool or order in hand stops it as well.
    if (stop) qv_stop_advance(g, QV_STOP_PLAYER);
}

static void phase_changed(QvHudState *s, QvGame *g)
{
    // This frame's keys were pressed before the new page showed: the press that opened it (or a
    // second one in the same slow frame) must not act on it too. The HUD's first frame has none.
    s->turns.page_keys_held = s->last_phase >= 0 ? 1 : 0;
    // Storing the new phase makes this run once per change. A negative value stands for the time
    // before the first frame, so the first call also sets up the modules below.
    s->last_phase = (i32)g->phase;
    qv_results_phase_changed(s);
    qv_desk_phase_changed(s);
    qv_result_phase_changed(s);
    qv_order_phase_changed(s, g);
    qv_coach_phase_changed(s, g);
    qv_lost_phase_changed(s, g);
}

// Shared by the code that posts the note and the code that retires it, so both use the same text.
static const char k_put_down[] = "Tool put down. Nothing was spent.";

static void put_tool_down(QvHudState *s, QvGame *g, const JxInputState *in)
{
    if (!(qv_key_pressed(in, JX_KEY_ESCAPE) || qv_key_pressed(in, JX_KEY_MOUSE_RIGHT))) return;
    // Escape or the right button backs out one step at a time. With a pinned order the first press
    // discards just the preview and keeps the tool, and a further press puts the tool down.
    if (qv_order_pinned(s)) {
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
    if (g->preview_active != 0) qv_toast_retire(s, k_put_down);
}

static void running_keys(QvHudState *s, QvHudFrame *f, const JxInputState *in)
{
    QvGame *g = f->game;
    // Loops over the number of presses, since a slow frame can hold several: two presses of N
    // toggle twice, just as they would over two frames.
    for (u32 i = 0; i < qv_key_presses(in, JX_KEY_N); i++) qv_toggle_advance(qv_hud_blocking(s), g);
    // Escape closes the lost card before the frame's other keys are read: a slow frame may
    // hold Escape and the Space after it, and the Space must resume the clock.
    if (qv_lost_is_open(s) && qv_key_pressed(in, JX_KEY_ESCAPE)) {
        qv_hud_log_modal_input(s, g, in);
        qv_lost_close(s);
    }
    // While skip-ahead runs, Space stops it and leaves the pause flag alone here. Otherwise it
    // toggles the pause, and resuming clears the recorded stop reason. The lost card is tested
    // again on each pass, so the clock keys do nothing under it.
    for (u32 i = 0; i < qv_key_presses(in, JX_KEY_SPACE) && !qv_lost_is_open(s); i++) {
        if (g->advancing) {
            qv_stop_advance(g, QV_STOP_PLAYER);
        } else {
            g->paused = g->paused ? 0 : 1;
            if (!g->paused) g->advance_stop = QV_STOP_NONE;
        }
    }
    for (u32 i = 0; i < qv_key_presses(in, JX_KEY_EQUALS) && !qv_lost_is_open(s); i++) {
        qv_hud_stop_advance(g);
        // Doubles from 1 to 2 to 4 and stays there.
        g->speed = g->speed < 4 ? g->speed * 2 : 4;
    }
    for (u32 i = 0; i < qv_key_presses(in, JX_KEY_MINUS) && !qv_lost_is_open(s); i++) {
        qv_hud_stop_advance(g);
        // Halves from 4 to 2 to 1 and stays there. A speed above 4 first comes down to 4.
        g->speed = g->speed > 4 ? 4 : (g->speed / 2 > 1 ? g->speed / 2 : 1);
    }
    qv_desk_view_keys(s, in);
    qv_lost_check(s, g);
    // The card blocks the rest of play. Returning here skips tools, aiming and the coach, and also
    // the order tracking, so the receipt's age stands still while the card is up.
    if (qv_lost_is_open(s)) {
        qv_hud_log_modal_input(s, g, in);
        if (qv_key_pressed(in, JX_KEY_ESCAPE)) qv_lost_close(s);
        qv_hud_order_feedback(s, g);
        return;
    }
    for (u32 i = 0; i < qv_key_presses(in, JX_KEY_R); i++) qv_hud_restart_press(s, g);
    if (qv_key_pressed(in, JX_KEY_1)) qv_hud_select_tool(s, g, QV_TOOL_RAIN);
    if (qv_key_pressed(in, JX_KEY_2)) qv_hud_select_tool(s, g, QV_TOOL_WIND);
    if (qv_key_pressed(in, JX_KEY_3)) qv_hud_select_tool(s, g, QV_TOOL_SUN);
    put_tool_down(s, g, in);
    if (qv_key_enter(in)) {
        // A pinned order is what Enter sends, as its toast and the tool bar say; the guide's step
        // button names Enter only while nothing is pinned.
        // The card's Enter acts only on the card the player saw when pressing it.
        u64 card = qv_coach_enter_key(s, g);
        if (qv_order_pinned(s)) qv_hud_confirm_order(s, g);
        else if (card && qv_turns_card_shown(&s->turns, card)) qv_coach_advance(s, g);
    }
    qv_hud_aim(s, f);
    qv_hud_confirm_wait_check(s, g);
    qv_coach_update(s, f);
    retire_put_down_note(s, g);
    qv_hud_order_feedback(s, g);
    // Runs after the keys and aiming, so an order already counted in g->filings by this point is
    // noticed in the same frame.
    qv_desk_track_orders(s, g, f->dt);
    qv_first_rain_track(s, g, f->dt);
    qv_order_track_filings(s, g);
}

static void results_keys(QvHudState *s, QvGame *g, const JxInputState *in)
{
    u32 scenario = g->world.scenario;
    if (qv_key_enter(in)) {
        // There are six scenarios, counted from 0, and after the last there is no next file, so
        // Enter retries it instead. open_request counts from 1: after scenario 2 the next index is
        // 3 and the request is 4.
        if (g->world.outcome == QV_OUTCOME_APPROVED && scenario + 1 < 6) {
            g->open_request = scenario + 2; // the next file stops at its briefing
        } else {
            g->retry_request = 1;
            // A retry comes back through the briefing. This flag lets qv_hud_input start the shift
            // there without another key press.
            s->auto_start = 1;
        }
    }
    if (qv_key_pressed(in, JX_KEY_R)) {
        g->retry_request = 1;
        s->auto_start = 1;
    }
    if (qv_key_pressed(in, JX_KEY_G) && scenario == 0) {
        g->retry_request = 1;
        s->auto_start = 1;
        // Asks for the guide outright, whereas the same key in the briefing toggles it. Both are
        // limited to the first scenario.
        qv_coach_request(s, true);
    }
    if (qv_key_pressed(in, JX_KEY_N) && g->variable_conditions) g->new_conditions_request = 1;
    if (qv_key_pressed(in, JX_KEY_ESCAPE) || qv_key_pressed(in, JX_KEY_C)) g->title_request = 1;
}

static void briefing_keys(QvHudState *s, QvGame *g, const JxInputState *in)
{
    if (qv_key_enter(in)) g->start_request = 1;
    if (qv_key_pressed(in, JX_KEY_G) && g->world.scenario == 0) qv_coach_request(s, !qv_coach_requested(s));
    if (qv_key_pressed(in, JX_KEY_ESCAPE) || qv_key_pressed(in, JX_KEY_BACKSPACE)) g->title_request = 1;
}

void qv_hud_input(QvHudState *s, QvHudFrame *f)
{
    QvGame *g = f->game;
    // A turn taken by a modal supplies its own saved input, which replaces the frame's input for
    // everything below.
    const JxInputState *in = s->turns.modal_this_frame ? &s->turns.modal_input : f->input;
    static const JxInputState k_none{};
    // A missing input becomes an all-zero one, so the steps below need no null checks.
    if (!in) in = &k_none;
    // Recorded before any key is handled. The press that closes a modal would otherwise also act
    // on the page beneath it, because the modal no longer looks open afterwards.
    bool modal_at_entry = qv_settings_is_open(s) || qv_details_is_open(s);
    if (!s->turns.turn_follows) s->turns.turn_keys_held = 0;

    qv_order_input_begin(s, g, modal_at_entry);
    qv_toast_tick(s, f->dt);
    qv_desk_tick(s, f->dt);

    f32 point[2] = {in->cursor_x, in->cursor_y};
    f32 dx = point[0] - s->pointer.last[0], dy = point[1] - s->pointer.last[1];
    // Compares squared distances, so more than 2 pixels in one frame counts as movement: a step of
    // 1 and 1 gives 2 and does not, a step of 2 and 1 gives 5 and does. The last point is updated
    // every frame, so small steps do not add up.
    s->pointer.moved = dx * dx + dy * dy > 4.0f;
    s->pointer.last[0] = point[0];
    s->pointer.last[1] = point[1];
    s->pointer.over = qv_hud_pointer_over_panels(s, point);

    interrupt_advance(s, g, in, point);
    if (qv_key_pressed(in, JX_KEY_MOUSE_LEFT)) s->pointer.press_over = s->pointer.over;
    if ((i32)g->phase != s->last_phase) phase_changed(s, g);

    bool ended = false;
    if (qv_details_is_open(s)) {
        if (g->phase != QV_PHASE_RUNNING || qv_key_pressed(in, JX_KEY_F1) || qv_key_pressed(in, JX_KEY_ESCAPE) ||
            qv_key_enter(in))
            qv_details_close(s, g);
        // Set even when the details have just closed, so the Enter or Escape that closed them goes
        // no further this frame.
        ended = true;
    } else {
        if (qv_key_pressed(in, JX_KEY_O)) {
            if (qv_settings_is_open(s)) qv_hud_close_settings(s, g);
            else qv_settings_open(s, g);
        } else if (qv_settings_is_open(s)) {
            qv_hud_settings_keys(s, f);
        }
        ended = qv_settings_is_open(s) || qv_details_is_open(s) || modal_at_entry;
    }

    if (!ended) {
        if (g->phase == QV_PHASE_BRIEFING && s->auto_start) {
            // Cleared as it is used, so one retry starts one shift and a briefing opened later
            // waits for the player.
            s->auto_start = 0;
            g->start_request = 1;
        }
        if (qv_key_pressed(in, JX_KEY_F1) && g->phase == QV_PHASE_RUNNING && !qv_lost_is_open(s)) {
            qv_details_open(s, g);
            // Leaves at once, so no other key of this frame reaches play under the details that
            // have just opened.
            return;
        }
        if (qv_key_toggled(in, JX_KEY_F)) g->hud_flag = !g->hud_flag;
        if (g->phase != QV_PHASE_BOARD) qv_board_away(s);
        bool held = qv_turns_keys_held(&s->turns);
        // The key that led to a new page must not act on it. The running phase is exempt here and
        // goes on to its own handler.
        if (held && g->phase != QV_PHASE_RUNNING) return;
        switch (g->phase) {
        case QV_PHASE_RUNNING: running_keys(s, f, in); break;
        case QV_PHASE_CLOSED: results_keys(s, g, in); break;
        case QV_PHASE_BRIEFING: briefing_keys(s, g, in); break;
        case QV_PHASE_BOARD: qv_board_keys(s, g, in, f->dt); break;
        default: break;
        }
        return;
    }
    if (modal_at_entry) qv_hud_log_modal_input(s, g, in);
    // A press made while a modal has the frame counts as a press on the HUD, even where no panel
    // lies under the pointer.
    if (qv_key_pressed(in, JX_KEY_MOUSE_LEFT)) s->pointer.press_over = 1;
}

// ---- the turns' rules over the last layout ----

static u64 key_at(void *ui, f32 x, f32 y) { return ui_pointer_over_key((UISystem *)ui, x, y); }

static u32 control_at(void *ui, f32 x, f32 y, f32 local[2]) { return ui_pointer_over_control((UISystem *)ui, x, y, local); }

static bool control_point(void *ui, u32 control, const f32 local[2], f32 out[2])
{
    return ui_control_point((UISystem *)ui, control, local, out);
}

// The three functions above cast the untyped pointer back to UISystem, so the last field must hold
// exactly that.
static QvTurnProbe layout_probe(UISystem *ui) { return QvTurnProbe{key_at, control_at, control_point, ui}; }

void qv_hud_turns_begin(QvHudState *s, const QvHudFrame *f)
{
    static const JxInputState k_none{};
    QvTurnProbe probe = layout_probe(f->ui);
    qv_turns_begin(&s->turns, f->input ? f->input : &k_none, &probe);
    qv_turns_card_clock(&s->turns, f->dt);
}

void qv_hud_turn(QvHudState *s, const QvHudFrame *f, u32 index, JxInputState *turn)
{
    static const JxInputState k_none{};
    // Pages are bit sets, and a bit set now but absent from the drawn set belongs to a page opened
    // since. With drawn 1 and page 5, bit 4 is new, and it counts if it is among
    // QV_HUD_PAGES_OVER. When nothing has been drawn yet, no page counts as opened.
    u32 page = qv_hud_page_key(s, f->game), drawn = s->turns.page_drawn;
    // A page over the desk that an earlier turn opened was never drawn; one it closed shows what
    // was drawn under it.
    bool opened = drawn != 0 && (page & ~drawn & QV_HUD_PAGES_OVER) != 0;
    QvTurnProbe probe = layout_probe(f->ui);
    qv_turns_settle(&s->turns, f->input ? f->input : &k_none, index, page, opened, &probe, turn);
}
