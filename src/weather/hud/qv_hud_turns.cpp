// The HUD's rules for a frame's turns of input; see qv_hud_turns.h.
#include "weather/hud/qv_hud_turns.h"

#include <string.h>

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
        gone = gone || (t->page_drawn != 0 && page != t->page_drawn);
        t->press_page = gone ? (u32)QV_HUD_NO_PAGE : page;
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

bool qv_turns_card_shown(const QvHudTurns *t, u64 card) { return card == t->card_drawn && card == t->card_before; }

bool qv_turns_keys_held(QvHudTurns *t)
{
    if (t->turn_follows) return t->turn_keys_held != 0;
    t->turn_keys_held = t->page_keys_held != 0;
    if (t->page_keys_held) t->page_keys_held -= 1;
    return t->turn_keys_held != 0;
}
