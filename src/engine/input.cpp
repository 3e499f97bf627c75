#include "engine/input.h"

#include "os/os_file.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

static const u32 REPLAY_HEADER_BYTES = 60;
static const u32 REPLAY_LANES_OFFSET = 20;
static const f32 STICK_ACTIVE_LENGTH = 0.25f;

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
    if (held_again) *held_again = 0;
}

static void reset_frame(JxInputState *s)
{
    for (u32 i = 0; i < JX_KEY_COUNT; ++i) reset_key(&s->keys[i], &s->held_again[i]);
    for (JxPadInput &pad : s->pads)
        for (JxKeyState &b : pad.buttons) reset_key(&b, nullptr);
    s->wheel_x = s->wheel_y = 0.0f;
    s->character_count = 0;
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

// Where the left button first went down this frame, when its event said.
struct ClickPlace {
    bool known;
    f32 x, y;
};

static void apply_event(JxInputState *s, const JxInputEvent &e, f32 time, ClickPlace *click)
{
    switch (e.type) {
    case JX_INPUT_KEY_DOWN:
    case JX_INPUT_KEY_UP: {
        u32 key = e.a.u;
        if (key >= JX_KEY_COUNT) return;
        JxKeyState *k = &s->keys[key];
        if (e.type == JX_INPUT_KEY_DOWN) {
            // A key released earlier in this frame is up until it comes down again, even one
            // held since an earlier frame: that down is a press too.
            bool up = !k->down || (k->released && !s->held_again[key]);
            // Pressed again after a release in the same frame: it is held when the frame ends.
            if (k->released) s->held_again[key] = 1;
            // A press earlier in the frame stays reported when the key comes down again.
            k->pressed = k->pressed || up;
            k->down = 1;
            if (up && key == JX_KEY_MOUSE_LEFT && (e.d & JX_INPUT_AT_POINTER) && !click->known)
                *click = ClickPlace{true, e.b, e.c.f};
        } else {
            k->released = k->down;
            s->held_again[key] = 0;
        }
        set_device(s, JX_DEVICE_MOUSE_KEYBOARD);
        return;
    }
    case JX_INPUT_WHEEL:
        s->wheel_x = e.a.f;
        s->wheel_y = e.b;
        set_device(s, JX_DEVICE_MOUSE_KEYBOARD);
        return;
    case JX_INPUT_CHARACTER:
        if (s->character_count >= JX_INPUT_MAX_CHARS) {
            JX_LOG_WARN("engine", "Character buffer overflow, max %. Skipping char with codepoint %",
                        (u32)JX_INPUT_MAX_CHARS, e.a.u);
            return;
        }
        s->characters[s->character_count++] = e.a.u;
        return;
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

// A touch pointer drives the mouse cursor and left button while nothing asked it not to.
static void emulate_mouse(JxInputState *s)
{
    JxKeyState *left = &s->keys[JX_KEY_MOUSE_LEFT];
    if (s->mouse_emulation) {
        JxPointer *p = nullptr;
        for (JxPointer &q : s->pointers)
            if ((q.active || q.ended) && q.id == s->emulated_pointer_id) p = &q;
        if (p && !p->no_mouse) {
            s->cursor_x = p->x;
            s->cursor_y = p->y;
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
        s->cursor_x = p.x;
        s->cursor_y = p.y;
        if (p.began && !left->down) {
            left->pressed = 1;
            left->down = 1;
            if (!p.ended) {
                s->mouse_emulation = 1;
                s->emulated_pointer_id = p.id;
            }
        }
        if (p.ended && left->down) left->released = 1;
        return;
    }
}

void jx_input_update(JxInputState *s, const JxPlatformInput *in, f32 time)
{
    reset_frame(s);
    if (in->raw_dx != 0.0f || in->raw_dy != 0.0f) set_device(s, JX_DEVICE_MOUSE_KEYBOARD);
    u32 count = in->event_count < (u32)JX_INPUT_MAX_EVENTS ? in->event_count : (u32)JX_INPUT_MAX_EVENTS;
    ClickPlace click = {};
    for (u32 i = 0; i < count; ++i) apply_event(s, in->events[i], time, &click);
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
    s->cursor_x = click.known ? click.x : in->cursor_x;
    s->cursor_y = click.known ? click.y : in->cursor_y;
    s->raw_dx = in->raw_dx;
    s->raw_dy = in->raw_dy;
    emulate_mouse(s);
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
