// The HUD's rules for a frame's turns of input; see qv_hud_turns.h.
#include "weather/hud/qv_hud_turns.h"

#include <string.h>

// A release this near its press ends a click; farther, it ends a drag where it is.
static const f32 CLICK_TRAVEL = 6.0f;

static bool is_button(u32 key) { return key >= JX_KEY_MOUSE_LEFT && key <= JX_KEY_MOUSE_MIDDLE; }

void qv_turns_begin(QvHudTurns *t, const JxInputState *frame, const QvTurnProbe *probe)
{
    t->page_drawn = t->page_built;
    t->card_before = t->card_drawn;
    t->card_drawn = t->card_built;
    t->built = 0;
    memset(t->modal_keys, 0, sizeof t->modal_keys);
    memset(t->seen, 0, sizeof t->seen);
    t->step_count = frame->press_order_count > 1 ? frame->press_order_count : 0;
    if (t->step_count > JX_INPUT_MAX_PRESSES) t->step_count = JX_INPUT_MAX_PRESSES;
    t->settled = 0;
    for (u32 i = 0; i < t->step_count; i++) {
        const JxClick &c = frame->press_order[i];
        if (c.key != JX_KEY_MOUSE_LEFT) continue;
        QvTurnSeen &s = t->seen[i];
        s.key = probe->key_at(probe->user, c.x, c.y);
        s.control = probe->control_at(probe->user, c.x, c.y, s.local);
        s.left = 1;
        s.at[0] = c.x;
        s.at[1] = c.y;
    }
}

void qv_turns_built(QvHudTurns *t, u32 page)
{
    t->page_built = page;
    t->built = 1;
}

bool qv_turns_builds(const JxInputState *frame, u32 index)
{
    return index < frame->press_order_count && index < JX_INPUT_MAX_PRESSES &&
           frame->press_order[index].key == JX_KEY_MOUSE_LEFT;
}

// Where a left step of an earlier picture acts now: where it was made while the same controls
// lie there, else where the control it was made on now stands; false when that is gone.
static bool meant_place(const QvTurnSeen &seen, const JxClick &c, const QvTurnProbe *probe, f32 out[2])
{
    out[0] = c.x;
    out[1] = c.y;
    if (probe->key_at(probe->user, c.x, c.y) == seen.key) return true;
    f32 to[2];
    if (!seen.control || !probe->control_point(probe->user, seen.control, seen.local, to)) return false;
    if (probe->key_at(probe->user, to[0], to[1]) != seen.key) return false;
    out[0] = to[0];
    out[1] = to[1];
    return true;
}

// A left step made within a click's travel of seen's place acts on the control seen there, where
// that point of the control now stands: a layout built since (the clock's row changing width
// under a held button) may have moved it from under the pointer. False, the step left where it
// is, when it travelled farther or that control is gone.
static bool follow_seen(QvTurnSeen seen, const f32 made[2], const QvTurnProbe *probe, JxInputState *turn)
{
    f32 dx = made[0] - seen.at[0], dy = made[1] - seen.at[1];
    if (!seen.left || dx * dx + dy * dy > CLICK_TRAVEL * CLICK_TRAVEL) return false;
    seen.local[0] += dx;
    seen.local[1] += dy;
    JxClick c{JX_KEY_MOUSE_LEFT, turn->cursor_x, turn->cursor_y, 0, 0, 0};
    f32 at[2];
    if (!meant_place(seen, c, probe, at)) return false;
    turn->cursor_x = at[0];
    turn->cursor_y = at[1];
    for (u32 i = 0; i < turn->press_order_count; i++)
        if (turn->press_order[i].key == JX_KEY_MOUSE_LEFT) {
            turn->press_order[i].x = at[0];
            turn->press_order[i].y = at[1];
        }
    return true;
}

void qv_turns_settle(QvHudTurns *t, const JxInputState *frame, u32 index, u32 page, bool opened,
                     const QvTurnProbe *probe, JxInputState *turn)
{
    t->turn_follows = index > 0;
    t->settled = index;
    if (opened) {
        // The keys of this turn were pressed before the page they would act on was drawn.
        for (u32 k = 0; k < JX_KEY_COUNT; k++)
            if (!is_button(k)) turn->keys[k].pressed = turn->keys[k].presses = 0;
    }
    JxKeyState &left = turn->keys[JX_KEY_MOUSE_LEFT];
    const f32 made[2] = {turn->cursor_x, turn->cursor_y}; // where the step was made on screen
    if (!left.pressed && !left.released) {
        if (left.down && t->press_page == QV_HUD_NO_PAGE) left.down = 0;
        return;
    }
    bool gone = false;
    bool listed = index < frame->press_order_count && index < JX_INPUT_MAX_PRESSES && frame->press_order_count > 1;
    const JxClick *step = listed ? &frame->press_order[index] : nullptr;
    if (step && step->key == JX_KEY_MOUSE_LEFT && t->built) {
        f32 at[2];
        gone = !meant_place(t->seen[index], *step, probe, at);
        if (!gone) {
            turn->cursor_x = at[0];
            turn->cursor_y = at[1];
            turn->press_order[0].x = at[0];
            turn->press_order[0].y = at[1];
        }
    }
    if (left.pressed) {
        // The window's second of quick presses in one place is the next click on what the first
        // was made on (a double-click), however the picture moved it since.
        const JxClick *press = step ? step : frame->press_order_count == 1 ? &frame->press_order[0] : nullptr;
        if (press && press->key == JX_KEY_MOUSE_LEFT && press->clicks >= 2 && follow_seen(t->last_press, made, probe, turn))
            gone = false;
        gone = gone || (t->page_drawn != 0 && page != t->page_drawn);
        t->press_page = gone ? (u32)QV_HUD_NO_PAGE : page;
        t->held_press = QvTurnSeen{};
        if (!gone) {
            QvTurnSeen &p = t->held_press;
            p.key = probe->key_at(probe->user, turn->cursor_x, turn->cursor_y);
            p.control = probe->control_at(probe->user, turn->cursor_x, turn->cursor_y, p.local);
            p.left = 1;
            p.at[0] = made[0];
            p.at[1] = made[1];
        }
        t->last_press = t->held_press;
    }
    if (left.released) {
        // A release where its press was made ends the click on what the press was made on.
        if (follow_seen(t->held_press, made, probe, turn)) gone = false;
        t->held_press = QvTurnSeen{};
    }
    if (left.released && t->press_page != page) gone = true;
    if (!gone) return;
    left = JxKeyState{};
    u32 kept = 0;
    for (u32 i = 0; i < turn->press_order_count; i++)
        if (turn->press_order[i].key != JX_KEY_MOUSE_LEFT) turn->press_order[kept++] = turn->press_order[i];
    turn->press_order_count = kept;
}

u32 qv_turns_clicks_ahead(const QvHudTurns *t, f32 (*out)[2], u32 capacity)
{
    u32 n = 0;
    for (u32 i = t->settled + 1; i < t->step_count && n < capacity; i++)
        if (t->seen[i].left) {
            out[n][0] = t->seen[i].at[0];
            out[n][1] = t->seen[i].at[1];
            n++;
        }
    return n;
}

void qv_turns_card_built(QvHudTurns *t, u64 card) { t->card_built = card; }

void qv_turns_card_clock(QvHudTurns *t, f32 dt)
{
    t->card_age = t->card_drawn == t->card_before ? t->card_age + t->card_frame : 0;
    t->card_frame = dt > 0 ? dt : 0;
}

// Frame times summed in floats fall a hair short of the sum they stand for (45 of 1/60 s): a
// millisecond's slack keeps the wait from growing by a frame.
static bool settled(f32 age) { return age + 0.001f >= QV_TURNS_CARD_SETTLE; }

bool qv_turns_card_shown(const QvHudTurns *t, u64 card)
{
    return card != 0 && card == t->card_drawn && settled(t->card_age);
}

bool qv_turns_card_live(const QvHudTurns *t, u64 card)
{
    return card != 0 && card == t->card_drawn && settled(t->card_age + t->card_frame);
}

bool qv_turns_keys_held(QvHudTurns *t)
{
    if (t->turn_follows) return t->turn_keys_held != 0;
    t->turn_keys_held = t->page_keys_held != 0;
    if (t->page_keys_held) t->page_keys_held -= 1;
    return t->turn_keys_held != 0;
}
