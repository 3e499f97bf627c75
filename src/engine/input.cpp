#include "engine/input.h"

#include "os/os_file.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

static const u32 REPLAY_HEADER_BYTES = 60;
static const u32 REPLAY_LANES_OFFSET = 20;
static const f32 STICK_ACTIVE_LENGTH = 0.25f;

static void note_step(JxPlatformInput *in, u32 key, f32 x, f32 y, u32 up, u32 unplaced = 0, u32 clicks = 0)
{
    if (in->press_count < JX_INPUT_MAX_PRESSES)
        in->presses[in->press_count++] = JxClick{key, x, y, up, unplaced, clicks};
}

static bool is_button(u32 key) { return key >= JX_KEY_MOUSE_LEFT && key <= JX_KEY_MOUSE_MIDDLE; }

static void count_change(JxPlatformInput *in, u32 key, u32 down)
{
    JxKeyChanges *c = &in->keys[key];
    u8 change = down ? JX_KEY_WENT_DOWN : JX_KEY_WENT_UP;
    if (!c->first) c->first = change;
    c->last = change;
    u16 *n = down ? &c->downs : &c->ups;
    if (*n < 0xFFFF) *n += 1;
}

void jx_platform_key(JxPlatformInput *in, u32 key, u32 down)
{
    if (key >= JX_KEY_COUNT) return;
    count_change(in, key, down);
    f32 x = 0, y = 0;
    u32 unplaced = 0;
    if (is_button(key)) {
        unplaced = 1;
        // A button's change without a place: where it last changed this frame, else the pointer.
        x = in->cursor_x;
        y = in->cursor_y;
        for (u32 i = in->press_count; i-- > 0;)
            if (in->presses[i].key == key) {
                x = in->presses[i].x;
                y = in->presses[i].y;
                break;
            }
    }
    note_step(in, key, x, y, down ? 0 : 1, unplaced);
}

void jx_platform_click(JxPlatformInput *in, u32 key, f32 x, f32 y, u32 clicks)
{
    if (key >= JX_KEY_COUNT) return;
    count_change(in, key, 1);
    note_step(in, key, x, y, 0, 0, clicks);
}

void jx_platform_unclick(JxPlatformInput *in, u32 key, f32 x, f32 y)
{
    if (key >= JX_KEY_COUNT) return;
    count_change(in, key, 0);
    note_step(in, key, x, y, 1);
}

void jx_platform_character(JxPlatformInput *in, u32 code_point)
{
    if (in->character_count < JX_INPUT_MAX_CHARS) in->characters[in->character_count++] = code_point;
    else in->characters_dropped += 1;
}

void jx_platform_input_next_frame(JxPlatformInput *in)
{
    memset(in->keys, 0, sizeof in->keys);
    in->press_count = 0;
    in->character_count = 0;
    in->characters_dropped = 0;
    in->event_count = 0;
    in->wheel_x = in->wheel_y = 0.0f;
    in->raw_dx = in->raw_dy = 0.0f;
}

JxInputState jx_input_init(void)
{
    JxInputState s = {};
    s.last_device = JX_DEVICE_MOUSE_KEYBOARD;
    return s;
}

static void set_device(JxInputState *s, u32 kind)
{
    if (s->last_device != kind) s->device_changed = 1;
    s->last_device = kind;
}

static void reset_key(JxKeyState *k, u8 *held_again)
{
    if (k->released && !(held_again && *held_again)) k->down = 0;
    k->pressed = 0;
    k->released = 0;
    k->presses = 0;
    if (held_again) *held_again = 0;
}

// Copies up to cap of a frame's steps in order, leaving out each key's first step where it
// changes nothing: a press of a key still down, a release of a key already up.
static u32 keep_steps(const JxClick *from, u32 count, u32 cap, const u8 *stray_keys, JxClick *to)
{
    u8 stray[JX_KEY_COUNT];
    memcpy(stray, stray_keys, sizeof stray);
    u32 kept = 0;
    for (u32 i = 0; i < count && i < cap && kept < JX_INPUT_MAX_PRESSES; ++i) {
        const JxClick &p = from[i];
        if (p.key >= JX_KEY_COUNT) continue;
        u8 kind = p.up ? JX_KEY_WENT_UP : JX_KEY_WENT_DOWN;
        if (stray[p.key] == kind) stray[p.key] = 0;
        else {
            stray[p.key] = 0;
            to[kept++] = p;
        }
    }
    return kept;
}

static void reset_frame(JxInputState *s)
{
    for (u32 i = 0; i < JX_KEY_COUNT; ++i) reset_key(&s->keys[i], &s->held_again[i]);
    for (JxPadInput &pad : s->pads)
        for (JxKeyState &b : pad.buttons) reset_key(&b, nullptr);
    s->wheel_x = s->wheel_y = 0.0f;
    s->character_count = 0;
    s->press_order_count = 0;
    memset(s->late_presses, 0, sizeof s->late_presses);
    memset(s->late_releases, 0, sizeof s->late_releases);
    s->dropped = 0;
    s->device_changed = 0;
    for (JxPointer &p : s->pointers) {
        if (!p.active && !p.ended) continue;
        p.prev_x = p.x;
        p.prev_y = p.y;
        p.began = 0;
        if (p.ended) p.active = p.ended = 0;
    }
}

static JxPointer *find_pointer(JxInputState *s, u32 id)
{
    for (JxPointer &p : s->pointers)
        if (p.active && p.id == id) return &p;
    return nullptr;
}

// A key's changes of one frame. Repeats never arrive, so a key's presses and releases take
// turns: a key held since an earlier frame changes first by its release, and a first press of
// a held key (its release was lost) presses nothing. A key that went down and up reads down,
// pressed and released this frame and up in the next; one released and pressed again stays
// down.
static void apply_key(JxInputState *s, u32 key, const JxKeyChanges &c)
{
    if (!c.downs && !c.ups) return;
    JxKeyState *k = &s->keys[key];
    u32 was_down = k->down;
    u32 presses = c.downs - (was_down && c.first == JX_KEY_WENT_DOWN ? 1u : 0u);
    u32 releases = c.ups - (!was_down && c.first == JX_KEY_WENT_UP ? 1u : 0u);
    k->presses = presses;
    k->pressed = presses > 0;
    k->released = releases > 0;
    k->down = was_down || c.downs > 0;
    s->held_again[key] = k->released && c.last == JX_KEY_WENT_DOWN;
    set_device(s, JX_DEVICE_MOUSE_KEYBOARD);
}

static void apply_event(JxInputState *s, const JxInputEvent &e, f32 time)
{
    switch (e.type) {
    case JX_INPUT_DROPPED_TEXT: {
        u32 high;
        memcpy(&high, &e.b, sizeof high);
        const char *text = (const char *)(uintptr_t)((u64)high << 32 | e.a.u);
        u64 n = text ? strnlen(text, JX_INPUT_DROPPED_TEXT_CAPACITY - 1) : 0;
        if (n) memcpy(s->dropped_text, text, n);
        s->dropped_text[n] = 0;
        s->dropped_count = e.c.u;
        s->dropped = 1;
        return;
    }
    case JX_INPUT_POINTER_DOWN: {
        u32 id = e.a.u;
        JxPointer *p = nullptr;
        for (JxPointer &q : s->pointers)
            if (!q.active) {
                p = &q;
                break;
            }
        if (!p) {
            JX_LOG_INFO("engine", "too many concurrent touches, max %. skipping touch id %",
                        (u32)JX_INPUT_MAX_POINTERS, id);
            return;
        }
        f32 x = e.b, y = e.c.f;
        *p = JxPointer{.id = id, .active = 1, .began = 1, .ended = 0, .start_time = time,
                       .start_x = x, .start_y = y, .time = time, .x = x, .y = y, .prev_x = x,
                       .prev_y = y, .no_mouse = 0};
        set_device(s, JX_DEVICE_TOUCH);
        return;
    }
    case JX_INPUT_POINTER_UP:
    case JX_INPUT_POINTER_MOVE: {
        JxPointer *p = find_pointer(s, e.a.u);
        if (!p) return;
        if (e.type == JX_INPUT_POINTER_UP) p->ended = 1;
        p->prev_x = p->x;
        p->prev_y = p->y;
        p->time = time;
        p->x = e.b;
        p->y = e.c.f;
        set_device(s, JX_DEVICE_TOUCH);
        return;
    }
    default:
        return;
    }
}

static void apply_pad(JxInputState *s, u32 index, const JxGamepadState &in)
{
    JxPadInput *pad = &s->pads[index];
    u32 was = pad->connected;
    u32 now = in.connected != 0;
    pad->connected_now = now && !was;
    pad->disconnected_now = !now && was;
    pad->connected = now;
    u32 any_pressed = 0;
    for (u32 b = 0; b < JX_PAD_BUTTON_COUNT; ++b) {
        JxKeyState *k = &pad->buttons[b];
        if (now && (in.buttons >> b & 1u)) {
            if (!k->down) {
                k->down = 1;
                k->pressed = 1;
                k->presses = 1; // a pad is read once a frame
            }
        } else if (k->down) {
            k->released = 1;
        }
        any_pressed |= k->pressed;
    }
    pad->left_x = now ? in.left_x : 0.0f;
    pad->left_y = now ? in.left_y : 0.0f;
    pad->right_x = now ? in.right_x : 0.0f;
    pad->right_y = now ? in.right_y : 0.0f;
    pad->left_trigger = now ? in.left_trigger : 0.0f;
    pad->right_trigger = now ? in.right_trigger : 0.0f;
    f32 left = sqrtf(pad->left_x * pad->left_x + pad->left_y * pad->left_y);
    f32 right = sqrtf(pad->right_x * pad->right_x + pad->right_y * pad->right_y);
    if (left > STICK_ACTIVE_LENGTH || right > STICK_ACTIVE_LENGTH || any_pressed) {
        set_device(s, JX_DEVICE_GAMEPAD);
        s->last_active_pad = index;
    }
}

static void pointer_at(JxInputState *s, f32 x, f32 y)
{
    s->cursor_x = s->rest_x = x;
    s->cursor_y = s->rest_y = y;
}

// A touch pointer drives the mouse cursor and left button while nothing asked it not to.
static void emulate_mouse(JxInputState *s)
{
    JxKeyState *left = &s->keys[JX_KEY_MOUSE_LEFT];
    if (s->mouse_emulation) {
        JxPointer *p = nullptr;
        for (JxPointer &q : s->pointers)
            if ((q.active || q.ended) && q.id == s->emulated_pointer_id) p = &q;
        if (p && !p->no_mouse) {
            pointer_at(s, p->x, p->y);
            if (p->ended) {
                if (left->down) left->released = 1;
                s->mouse_emulation = 0;
            }
            return;
        }
        *left = JxKeyState{};
        s->mouse_emulation = 0;
        return;
    }
    for (JxPointer &p : s->pointers) {
        if (!(p.active || p.ended) || p.no_mouse) continue;
        pointer_at(s, p.x, p.y);
        if (p.began && !left->down) {
            left->pressed = 1;
            left->presses = 1;
            left->down = 1;
            if (s->press_order_count < JX_INPUT_MAX_PRESSES)
                s->press_order[s->press_order_count++] = JxClick{JX_KEY_MOUSE_LEFT, p.x, p.y, 0};
            else s->late_presses[JX_KEY_MOUSE_LEFT] = 1;
            if (!p.ended) {
                s->mouse_emulation = 1;
                s->emulated_pointer_id = p.id;
            }
        }
        if (p.ended && left->down) left->released = 1;
        return;
    }
}

// What of each key's changes fell past the step list: its changes less its stray first step
// and its listed steps, so the last turn reads each of them once.
static void count_late_steps(JxInputState *s, const JxPlatformInput *in, const u8 *stray)
{
    u32 listed_downs[JX_KEY_COUNT] = {}, listed_ups[JX_KEY_COUNT] = {};
    for (u32 i = 0; i < s->press_order_count; ++i) {
        const JxClick &p = s->press_order[i];
        if (p.key < JX_KEY_COUNT) (p.up ? listed_ups : listed_downs)[p.key] += 1;
    }
    for (u32 key = 0; key < JX_KEY_COUNT; ++key) {
        const JxKeyChanges &c = in->keys[key];
        u32 downs = c.downs - (stray[key] == JX_KEY_WENT_DOWN ? 1u : 0u);
        u32 ups = c.ups - (stray[key] == JX_KEY_WENT_UP ? 1u : 0u);
        s->late_presses[key] = (u16)(downs > listed_downs[key] ? downs - listed_downs[key] : 0);
        s->late_releases[key] = (u16)(ups > listed_ups[key] ? ups - listed_ups[key] : 0);
    }
}

void jx_input_update(JxInputState *s, const JxPlatformInput *in, f32 time)
{
    reset_frame(s);
    if (in->raw_dx != 0.0f || in->raw_dy != 0.0f) set_device(s, JX_DEVICE_MOUSE_KEYBOARD);
    // A key held from an earlier frame whose first change is a press pressed nothing, and one up
    // since an earlier frame whose first change is a release let go of nothing: that first step
    // is left out of the step order, as it is out of the count.
    u8 stray[JX_KEY_COUNT];
    for (u32 key = 0; key < JX_KEY_COUNT; ++key) {
        u8 first = in->keys[key].first;
        bool down = s->keys[key].down != 0;
        stray[key] = (down && first == JX_KEY_WENT_DOWN) || (!down && first == JX_KEY_WENT_UP) ? first : 0;
    }
    for (u32 key = 0; key < JX_KEY_COUNT; ++key) {
        s->down_before[key] = s->keys[key].down ? 1 : 0;
        apply_key(s, key, in->keys[key]);
    }
    s->press_order_count = keep_steps(in->presses, in->press_count, JX_INPUT_MAX_PRESSES, stray, s->press_order);
    count_late_steps(s, in, stray);
    if (in->wheel_x != 0.0f || in->wheel_y != 0.0f) set_device(s, JX_DEVICE_MOUSE_KEYBOARD);
    s->wheel_x = in->wheel_x;
    s->wheel_y = in->wheel_y;
    u32 chars = in->character_count < (u32)JX_INPUT_MAX_CHARS ? in->character_count : (u32)JX_INPUT_MAX_CHARS;
    memcpy(s->characters, in->characters, chars * sizeof *s->characters);
    s->character_count = chars;
    if (in->characters_dropped)
        JX_LOG_WARN("engine", "input: % typed characters past the % a frame holds were dropped; type them again",
                    in->characters_dropped, (u32)JX_INPUT_MAX_CHARS);
    u32 count = in->event_count < (u32)JX_INPUT_MAX_EVENTS ? in->event_count : (u32)JX_INPUT_MAX_EVENTS;
    for (u32 i = 0; i < count; ++i) apply_event(s, in->events[i], time);
    if (in->release_all) {
        for (JxKeyState &k : s->keys)
            if (k.down) k.released = 1;
        for (u32 i = 0; i < JX_KEY_COUNT; ++i) s->held_again[i] = 0;
        for (JxPointer &p : s->pointers)
            if (p.active) {
                p.ended = 1;
                p.began = 0;
            }
    }
    for (u32 i = 0; i < JX_MAX_PADS; ++i) apply_pad(s, i, in->pads[i]);
    // A click acts where it was pressed (a press held from an earlier frame where it was let
    // go), however far the pointer moved before the frame.
    const JxClick *left = nullptr;
    for (u32 i = 0; i < s->press_order_count && !left; ++i)
        if (s->press_order[i].key == JX_KEY_MOUSE_LEFT && !s->press_order[i].up && !s->press_order[i].unplaced)
            left = &s->press_order[i];
    for (u32 i = 0; i < s->press_order_count && !left; ++i)
        if (s->press_order[i].key == JX_KEY_MOUSE_LEFT && s->press_order[i].up) left = &s->press_order[i];
    s->cursor_x = left ? left->x : in->cursor_x;
    s->cursor_y = left ? left->y : in->cursor_y;
    s->rest_x = in->cursor_x;
    s->rest_y = in->cursor_y;
    s->raw_dx = in->raw_dx;
    s->raw_dy = in->raw_dy;
    emulate_mouse(s);
}

u32 jx_input_turn_count(const JxInputState *frame)
{
    u32 n = frame->press_order_count < (u32)JX_INPUT_MAX_PRESSES ? frame->press_order_count : (u32)JX_INPUT_MAX_PRESSES;
    return n > 1 ? n : 1;
}

u32 jx_input_left_clicks(const JxInputState *frame)
{
    u32 n = 0;
    for (u32 i = 0; i < frame->press_order_count; ++i)
        n += frame->press_order[i].key == JX_KEY_MOUSE_LEFT && !frame->press_order[i].up;
    return n;
}

void jx_input_turn(const JxInputState *f, u32 index, JxInputState *out)
{
    *out = *f;
    u32 n = f->press_order_count < (u32)JX_INPUT_MAX_PRESSES ? f->press_order_count : (u32)JX_INPUT_MAX_PRESSES;
    if (n <= 1) return;
    if (index >= n) index = n - 1;
    bool last = index + 1 == n;
    const JxClick &p = f->press_order[index];
    // Per key: whether it has listed steps and whether it is down after the steps before this
    // turn; the latest button step up to this turn gives the pointer.
    u8 stepped[JX_KEY_COUNT] = {}, down[JX_KEY_COUNT];
    memcpy(down, f->down_before, sizeof down);
    u32 place = n;
    for (u32 i = 0; i < n; ++i) {
        const JxClick &q = f->press_order[i];
        if (q.key >= JX_KEY_COUNT) continue;
        stepped[q.key] = 1;
        if (i < index) down[q.key] = q.up ? 0 : 1;
        if (is_button(q.key) && i <= index) place = i;
    }
    for (u32 k = 0; k < JX_KEY_COUNT; ++k) {
        JxKeyState &o = out->keys[k];
        u32 late = last ? (u32)f->late_presses[k] + f->late_releases[k] : 0;
        if (k == p.key) o = JxKeyState{p.up ? 0u : 1u, p.up ? 0u : 1u, p.up, p.up ? 0u : 1u};
        else if (stepped[k] || late || !last) o = JxKeyState{down[k], 0, 0, 0};
        if (!late) continue;
        // Steps past the list: each read once here, the key left as the frame leaves it.
        o.presses += f->late_presses[k];
        o.pressed = o.presses > 0;
        o.released = o.released || f->late_releases[k] > 0;
        o.down = f->keys[k].down;
    }
    // A key the window let go of (release-all) without a step of its own reads released last.
    for (u32 k = 0; k < JX_KEY_COUNT && last; ++k) {
        const JxKeyState &fk = f->keys[k];
        JxKeyState &o = out->keys[k];
        if (stepped[k] && o.down && !o.released && fk.released && !f->held_again[k]) o.released = 1;
    }
    out->press_order[0] = p;
    out->press_order_count = 1;
    memset(out->late_presses, 0, sizeof out->late_presses);
    memset(out->late_releases, 0, sizeof out->late_releases);
    if (place < n) {
        out->cursor_x = f->press_order[place].x;
        out->cursor_y = f->press_order[place].y;
    }
    if (last) return;
    out->wheel_x = out->wheel_y = 0.0f;
    out->raw_dx = out->raw_dy = 0.0f;
    out->character_count = 0;
    out->dropped = 0;
    out->device_changed = 0;
    for (JxPadInput &pad : out->pads) {
        pad.connected_now = pad.disconnected_now = 0;
        for (JxKeyState &b : pad.buttons) b.pressed = b.presses = b.released = 0;
    }
}

u32 jx_input_replay_lanes(const char *path)
{
    u8 header[REPLAY_HEADER_BYTES];
    if (os_read_file_range(path, 0, sizeof header, header) != sizeof header) return 0;
    if (memcmp(header, "1REC", 4) != 0) return 0;
    u32 version, lanes;
    memcpy(&version, header + 4, 4);
    memcpy(&lanes, header + REPLAY_LANES_OFFSET, 4);
    return version == 3 || version == 4 ? lanes : 0;
}
