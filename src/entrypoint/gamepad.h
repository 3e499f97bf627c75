// gamepad.h: up to four pads in four slots, read once per main-loop iteration. Pads come
// through SDL's game controllers (Xbox-class and PlayStation pads alike) and map onto one
// button numbering (bits 0..16) and one axis convention (sticks -1..1 with y positive up,
// triggers 0..1). A fifth pad waits until a slot frees; a removed pad's slot is zeroed at
// once. The PlayStation report converters read raw reports of known layouts and check their
// lengths; they are not on the SDL path.
#pragma once

#include "engine/input.h"
#include "lib/base.h"

union SDL_Event;

enum JxGamepadButton : u32 {
    JX_PAD_SOUTH = 0, JX_PAD_EAST = 1, JX_PAD_WEST = 2, JX_PAD_NORTH = 3,
    JX_PAD_LEFT_SHOULDER = 4, JX_PAD_RIGHT_SHOULDER = 5,
    JX_PAD_LEFT_TRIGGER = 6, JX_PAD_RIGHT_TRIGGER = 7,
    JX_PAD_BACK = 8, JX_PAD_START = 9, JX_PAD_LEFT_STICK = 10, JX_PAD_RIGHT_STICK = 11,
    JX_PAD_DPAD_UP = 12, JX_PAD_DPAD_DOWN = 13, JX_PAD_DPAD_LEFT = 14, JX_PAD_DPAD_RIGHT = 15,
    JX_PAD_GUIDE = 16,
};

// Pad kinds of a vendor and product id.
enum { JX_PAD_KIND_NONE = 0, JX_PAD_KIND_DUALSHOCK4 = 1, JX_PAD_KIND_DUALSENSE = 2 };

// One controller's reading: SDL's 15 buttons (A, B, X, Y, back, guide, start, left stick,
// right stick, left shoulder, right shoulder, d-pad up, down, left, right) and its six axes
// (left x, left y, right x, right y, left trigger, right trigger) as SDL gives them.
struct JxPadReading {
    u8 buttons[15];
    i16 axes[6];
};

// Starts the controller subsystem; WARN and no pads when it cannot.
void jx_gamepad_init(void);
// The first free slot, marked in use with connected 1; -1 when all four are taken.
i32 jx_gamepad_slot_alloc(void);
// Controller arrival and removal events; other events are ignored.
void jx_gamepad_event(const SDL_Event *event);
// Reads every slotted pad (and gives waiting pads free slots). Main loop, main thread.
void jx_gamepad_poll(void);
// The four slots.
const JxGamepadState *jx_gamepad_states(void);

// The converters.
void jx_gamepad_from_reading(const JxPadReading *in, JxGamepadState *out);
void jx_gamepad_parse_ps_report(const u8 sticks[4], const u8 buttons[3], u8 left_trigger,
                                u8 right_trigger, JxGamepadState *out);
u32 jx_gamepad_kind(u32 vendor, u32 product);
// One PlayStation input report of a pad of kind into out; 0 when the report is too short or
// of a layout the kind does not send.
u32 jx_gamepad_ps_report(u32 kind, const u8 *report, u32 size, JxGamepadState *out);
