// input.h: the engine's key numbering, one frame of platform input as the message pump
// fills it, and the per-frame input state a reader keeps (keys, pads, characters, dropped
// text, touch pointers with mouse emulation). Also the lane count an input-replay file
// records. Nothing here allocates; overflowing characters and touches are dropped with a
// log line.
//
// A frame takes everything that arrived since the last one: every press of a key or button
// counts (its press count), every press and release keeps its turn in the frame's one step
// list (a button's with its place; past the list they count in their keys and act in the last
// turn), and typed text comes whole (up to JX_INPUT_MAX_CHARS code points a frame), so input
// never waits behind other input.
#pragma once

#include "lib/base.h"

// Physical key positions; JX_KEY_COUNT means no key.
enum JxKey : u32 {
    JX_KEY_A = 0, JX_KEY_B, JX_KEY_C, JX_KEY_D, JX_KEY_E, JX_KEY_F, JX_KEY_G, JX_KEY_H,
    JX_KEY_I, JX_KEY_J, JX_KEY_K, JX_KEY_L, JX_KEY_M, JX_KEY_N, JX_KEY_O, JX_KEY_P, JX_KEY_Q,
    JX_KEY_R, JX_KEY_S, JX_KEY_T, JX_KEY_U, JX_KEY_V, JX_KEY_W, JX_KEY_X, JX_KEY_Y, JX_KEY_Z,
    JX_KEY_0 = 26, JX_KEY_1, JX_KEY_2, JX_KEY_3, JX_KEY_4, JX_KEY_5, JX_KEY_6, JX_KEY_7,
    JX_KEY_8, JX_KEY_9,
    JX_KEY_F1 = 36, JX_KEY_F2, JX_KEY_F3, JX_KEY_F4, JX_KEY_F5, JX_KEY_F6, JX_KEY_F7,
    JX_KEY_F8, JX_KEY_F9, JX_KEY_F10, JX_KEY_F11, JX_KEY_F12,
    JX_KEY_UP = 48, JX_KEY_DOWN, JX_KEY_LEFT, JX_KEY_RIGHT,
    JX_KEY_SPACE = 52, JX_KEY_ENTER, JX_KEY_ESCAPE, JX_KEY_TAB, JX_KEY_BACKSPACE,
    JX_KEY_DELETE, JX_KEY_INSERT, JX_KEY_HOME, JX_KEY_END, JX_KEY_PAGE_UP, JX_KEY_PAGE_DOWN,
    JX_KEY_LEFT_SHIFT = 63, JX_KEY_RIGHT_SHIFT, JX_KEY_LEFT_CTRL, JX_KEY_RIGHT_CTRL,
    JX_KEY_LEFT_ALT, JX_KEY_RIGHT_ALT,
    JX_KEY_MOUSE_LEFT = 69, JX_KEY_MOUSE_RIGHT, JX_KEY_MOUSE_MIDDLE,
    JX_KEY_LEFT_BRACKET = 72, JX_KEY_RIGHT_BRACKET, JX_KEY_GRAVE, JX_KEY_MINUS, JX_KEY_EQUALS,
    JX_KEY_SEMICOLON, JX_KEY_APOSTROPHE, JX_KEY_COMMA, JX_KEY_PERIOD, JX_KEY_SLASH,
    JX_KEY_BACKSLASH,
    JX_KEY_COUNT = 83,
};

// Event types of JxInputEvent. Keys, buttons, the wheel and characters reach a frame folded
// (JxPlatformInput's keys, clicks, wheel and characters); its event list carries the rest.
enum JxInputEventType : i32 {
    JX_INPUT_KEY_DOWN = 0,
    JX_INPUT_KEY_UP = 1,
    JX_INPUT_POINTER_DOWN = 2,
    JX_INPUT_POINTER_UP = 3,
    JX_INPUT_POINTER_MOVE = 4,
    JX_INPUT_WHEEL = 5,
    JX_INPUT_CHARACTER = 6,
    JX_INPUT_DROPPED_TEXT = 7,
};

// 24 bytes. a is a key, a code point, a pointer id or an f32 by type.
struct JxInputEvent {
    i32 type;
    u32 aux;
    union { u32 u; i32 i; f32 f; } a;
    f32 b;
    union { u32 u; i32 i; f32 f; } c;
    u32 d;
};
static_assert(sizeof(JxInputEvent) == 24, "input events are 24 bytes");

// Gamepad button bits 0..16.
enum { JX_PAD_BUTTON_COUNT = 17 };

struct JxGamepadState {
    u32 connected;
    u32 buttons;
    f32 left_x, left_y, right_x, right_y; // -1..1, y positive up
    f32 left_trigger, right_trigger;      // 0..1
};

enum {
    JX_INPUT_MAX_EVENTS = 20,
    JX_MAX_PADS = 4,
    // Presses and releases a frame keeps the order and places of; more still count, and act
    // after these.
    JX_INPUT_MAX_PRESSES = 128,
    // Code points a frame holds: a long line of text typed or committed at once comes whole.
    JX_INPUT_MAX_CHARS = 256,
};

// What one key or button did within a frame: how often it went down and up, and whether its
// first and last change was a press (JX_KEY_WENT_DOWN) or a release (JX_KEY_WENT_UP).
struct JxKeyChanges {
    u16 downs, ups; // saturate at 65535
    u8 first, last; // 0 while nothing changed
};
enum { JX_KEY_WENT_DOWN = 1, JX_KEY_WENT_UP = 2 };

// One step of a frame: a key or button going down (up 0) or up (up 1), and for a button where:
// client area, device-independent pixels; a key's place is 0, 0.
struct JxClick {
    u32 key;
    f32 x, y;
    u32 up;
    u32 unplaced; // a button's step the window gave no place: the pointer's then
    u32 clicks;   // a press: which of quick presses in one place the window counts it (2: a double-click's second)
};

// One frame of platform input, filled by the pump and the main loop.
struct JxPlatformInput {
    f32 cursor_x, cursor_y;  // client area, device-independent pixels
    f32 raw_dx, raw_dy;      // this frame, device-independent pixels
    f32 wheel_x, wheel_y;    // this frame, notches
    u32 release_all;         // set when the window lost activation
    JxKeyChanges keys[JX_KEY_COUNT]; // every change, those past the step list too
    u32 press_count;         // 0..JX_INPUT_MAX_PRESSES: key and button presses and releases, in order
    JxClick presses[JX_INPUT_MAX_PRESSES];
    u32 character_count;     // 0..JX_INPUT_MAX_CHARS, in order
    u32 characters_dropped;  // code points past the end this frame
    u32 characters[JX_INPUT_MAX_CHARS];
    u32 event_count;         // 0..JX_INPUT_MAX_EVENTS: touch pointers and dropped text
    JxInputEvent events[JX_INPUT_MAX_EVENTS];
    JxGamepadState pads[JX_MAX_PADS];
};

// A key (0..JX_KEY_COUNT-1; others are ignored) going down (down 1) or up; a button changed
// this way takes the place of its last change this frame, else the pointer's.
void jx_platform_key(JxPlatformInput *in, u32 key, u32 down);
// A mouse button going down at x, y: its press with its place, and its count of quick presses
// there as the window gives it.
void jx_platform_click(JxPlatformInput *in, u32 key, f32 x, f32 y, u32 clicks = 1);
// A mouse button going up at x, y: its release, with its place in the step order.
void jx_platform_unclick(JxPlatformInput *in, u32 key, f32 x, f32 y);
// One typed code point; past the end it is counted as dropped.
void jx_platform_character(JxPlatformInput *in, u32 code_point);
// Starts the next frame: clears what one frame gathered (changes, steps, characters, events,
// wheel and motion), keeps the cursor, the pads and release-all.
void jx_platform_input_next_frame(JxPlatformInput *in);

struct JxKeyState {
    u32 down;
    u32 pressed;  // went down this frame
    u32 released; // went up this frame
    u32 presses;  // how many times it went down this frame (pressed: at least 1)
};

// A touch pointer.
struct JxPointer {
    u32 id;
    u32 active;
    u32 began;
    u32 ended;
    f32 start_time, start_x, start_y;
    f32 time, x, y;
    f32 prev_x, prev_y;
    u32 no_mouse; // set by a reader to keep the pointer from driving the mouse
};

struct JxPadInput {
    u32 connected;
    u32 connected_now;
    u32 disconnected_now;
    JxKeyState buttons[JX_PAD_BUTTON_COUNT];
    f32 left_x, left_y, right_x, right_y;
    f32 left_trigger, right_trigger;
};

enum {
    JX_INPUT_MAX_POINTERS = 4,
    JX_INPUT_DROPPED_TEXT_CAPACITY = 1024,
};

// Last device kinds.
enum { JX_DEVICE_MOUSE_KEYBOARD = 1, JX_DEVICE_TOUCH = 2, JX_DEVICE_GAMEPAD = 3 };

struct JxInputState {
    // The pointer; in a frame where the left button went down at a known place, that place (in
    // one where it only went up, where it did), so a click acts where it was made however much
    // the pointer moved before the frame began.
    f32 cursor_x, cursor_y;
    f32 raw_dx, raw_dy;
    f32 wheel_x, wheel_y;
    JxKeyState keys[JX_KEY_COUNT];
    JxPointer pointers[JX_INPUT_MAX_POINTERS];
    // Every key and mouse button press and release of the frame in the order made, a button's
    // with its place (a touch that drives the mouse clicks too; a press of a key held from an
    // earlier frame, or a release of one up since an earlier frame, changes nothing and is left
    // out); past JX_INPUT_MAX_PRESSES they count in their keys alone.
    JxClick press_order[JX_INPUT_MAX_PRESSES];
    u32 press_order_count;
    // Where the pointer rests as the frame ends: the cursor but in a frame with steps, where the
    // cursor is a click's place.
    f32 rest_x, rest_y;
    u32 characters[JX_INPUT_MAX_CHARS];
    u32 character_count;
    char dropped_text[JX_INPUT_DROPPED_TEXT_CAPACITY];
    u32 dropped_count;
    u32 dropped;
    u32 last_device;
    u32 device_changed;
    u32 mouse_emulation;
    u32 emulated_pointer_id;
    JxPadInput pads[JX_MAX_PADS];
    u32 last_active_pad;
    // Engine-private, per key: released this frame but pressed again after it, so it stays
    // down at the next frame's reset; down before the frame; presses and releases past the step
    // list, which the last turn takes.
    u8 held_again[JX_KEY_COUNT];
    u8 down_before[JX_KEY_COUNT];
    u16 late_presses[JX_KEY_COUNT], late_releases[JX_KEY_COUNT];
};

// Which physical key types each printable label on the current layout: entry L is 0 when no
// key types label L, else 1 + the JxKey that does.
struct JxKeyLabels {
    u8 key[JX_KEY_COUNT];
};

// A zeroed state with the mouse and keyboard as the last device.
JxInputState jx_input_init(void);
// Applies one frame of platform input; time is the caller's clock, stored in pointers.
void jx_input_update(JxInputState *state, const JxPlatformInput *in, f32 time);
// How many turns a frame's input takes: one per press or release in its order (at least one).
// A reader that acts on each press and release in the order made reads the turns in turn
// instead of the frame.
u32 jx_input_turn_count(const JxInputState *frame);
// The frame's left-button presses in its step list.
u32 jx_input_left_clicks(const JxInputState *frame);
// The frame as turn `index` sees it: its one step, a press (down and pressed) or a release (up
// and released), a button's place the pointer; every other key as it stands between the steps
// before and after it, nothing pressed or released. The last turn also takes the rest of the
// frame: presses and releases past the step list by their count (each read once, a key ending
// as the frame leaves it), the wheel, motion, typed and dropped text and the pads' changes.
void jx_input_turn(const JxInputState *frame, u32 index, JxInputState *out);
// The lane count recorded in an input-replay file's header; 0 when the file is missing,
// short, foreign or of another version.
u32 jx_input_replay_lanes(const char *path);
