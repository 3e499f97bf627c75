/*
 * Follows SDL game controllers and turns their state into the engine's pad slots. The slots and
 * records live in one static state without locks, so the calls that use it belong on one thread.
 * jx_gamepad_init comes first; events then open and close controllers and tie them to slots, and a
 * poll reads each slotted controller into a plain reading for jx_gamepad_from_reading to convert.
 * The functions for raw PlayStation reports touch none of that state and write only to the
 * caller's output.
 */
#include "entrypoint/gamepad.h"

#include "os/os_log.h"

#include <SDL2/SDL.h>
#include <string.h>

// A trigger byte of 30 gives 0.11765 and counts as pressed; 29 gives 0.1137 and does not.
static const f32 TRIGGER_BUTTON_THRESHOLD = 0.1176f; // 30 / 255
static const u32 MAX_CONTROLLERS = 8;

// A record is free while controller is null. Otherwise it owns the open SDL handle until the pad
// is removed.
struct PadRecord {
    SDL_GameController *controller;
    SDL_JoystickID instance;
    i32 slot; // -1: waiting for a free slot
};

struct GamepadState {
    u32 available;
    JxGamepadState slots[JX_MAX_PADS];
    u32 in_use[JX_MAX_PADS];
    PadRecord records[MAX_CONTROLLERS];
};

static GamepadState g_pads;

void jx_gamepad_init(void)
{
    g_pads = GamepadState{};
    // Zero would name the first slot, so unused records need -1.
    for (PadRecord &r : g_pads.records) r.slot = -1;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        JX_LOG_WARN("entrypoint", "gamepad: SDL game controller subsystem unavailable, pads disabled");
        // available stays 0 here, which turns later events and polls into no-ops.
        return;
    }
    g_pads.available = 1;
}

i32 jx_gamepad_slot_alloc(void)
{
    for (u32 i = 0; i < JX_MAX_PADS; ++i) {
        if (g_pads.in_use[i]) continue;
        g_pads.in_use[i] = 1;
        g_pads.slots[i] = JxGamepadState{.connected = 1};
        return (i32)i;
    }
    return -1;
}

static void slot_free(i32 slot)
{
    // A pad that was still waiting has no slot to give back.
    if (slot < 0) return;
    g_pads.in_use[slot] = 0;
    g_pads.slots[slot] = JxGamepadState{};
}

static f32 stick(i16 v)
{
    // -32768 / 32767 would fall just below -1.
    return v == -32768 ? -1.0f : (f32)v / 32767.0f;
}

static f32 trigger(i16 v)
{
    return v <= 0 ? 0.0f : (f32)v / 32767.0f;
}

void jx_gamepad_from_reading(const JxPadReading *in, JxGamepadState *out)
{
    // SDL's button order -> our bits.
    static const u8 BITS[15] = {JX_PAD_SOUTH,        JX_PAD_EAST,          JX_PAD_WEST,
                                JX_PAD_NORTH,        JX_PAD_BACK,          JX_PAD_GUIDE,
                                JX_PAD_START,        JX_PAD_LEFT_STICK,    JX_PAD_RIGHT_STICK,
                                JX_PAD_LEFT_SHOULDER, JX_PAD_RIGHT_SHOULDER, JX_PAD_DPAD_UP,
                                JX_PAD_DPAD_DOWN,    JX_PAD_DPAD_LEFT,     JX_PAD_DPAD_RIGHT};
    *out = JxGamepadState{.connected = 1};
    for (u32 i = 0; i < 15; ++i)
        if (in->buttons[i]) out->buttons |= 1u << BITS[i];
    out->left_x = stick(in->axes[0]);
    out->left_y = -stick(in->axes[1]); // SDL's y grows downwards
    out->right_x = stick(in->axes[2]);
    out->right_y = -stick(in->axes[3]);
    out->left_trigger = trigger(in->axes[4]);
    out->right_trigger = trigger(in->axes[5]);
    if (out->left_trigger > TRIGGER_BUTTON_THRESHOLD) out->buttons |= 1u << JX_PAD_LEFT_TRIGGER;
    if (out->right_trigger > TRIGGER_BUTTON_THRESHOLD) out->buttons |= 1u << JX_PAD_RIGHT_TRIGGER;
}

static f32 ps_axis(u8 b)
{
    // 0 gives -1 and 255 gives 1, but no byte gives exactly 0: 127 and 128 land about 0.004 to
    // either side.
    return ((f32)b - 127.5f) / 127.5f;
}

void jx_gamepad_parse_ps_report(const u8 sticks[4], const u8 buttons[3], u8 left_trigger,
                                u8 right_trigger, JxGamepadState *out)
{
    *out = JxGamepadState{.connected = 1};
    out->left_x = ps_axis(sticks[0]);
    out->left_y = -ps_axis(sticks[1]);
    out->right_x = ps_axis(sticks[2]);
    out->right_y = -ps_axis(sticks[3]);
    out->left_trigger = (f32)left_trigger / 255.0f;
    out->right_trigger = (f32)right_trigger / 255.0f;
    u32 b = 0;
    // The hat: 0 north, clockwise; diagonals press two directions; 8 and above none.
    static const u8 HAT[8] = {1, 1 | 8, 8, 8 | 2, 2, 2 | 4, 4, 4 | 1}; // up 1, down 2, left 4, right 8
    // Hat value 1 looks up 1 | 8 and so presses up and right together.
    u32 hat = buttons[0] & 0x0Fu;
    if (hat < 8) {
        if (HAT[hat] & 1) b |= 1u << JX_PAD_DPAD_UP;
        if (HAT[hat] & 2) b |= 1u << JX_PAD_DPAD_DOWN;
        if (HAT[hat] & 4) b |= 1u << JX_PAD_DPAD_LEFT;
        if (HAT[hat] & 8) b |= 1u << JX_PAD_DPAD_RIGHT;
    }
    if (buttons[0] & 0x10) b |= 1u << JX_PAD_WEST;  // square
    if (buttons[0] & 0x20) b |= 1u << JX_PAD_SOUTH; // cross
    if (buttons[0] & 0x40) b |= 1u << JX_PAD_EAST;  // circle
    if (buttons[0] & 0x80) b |= 1u << JX_PAD_NORTH; // triangle
    if (buttons[1] & 0x01) b |= 1u << JX_PAD_LEFT_SHOULDER;
    if (buttons[1] & 0x02) b |= 1u << JX_PAD_RIGHT_SHOULDER;
    if (buttons[1] & 0x10) b |= 1u << JX_PAD_BACK;  // share / create
    if (buttons[1] & 0x20) b |= 1u << JX_PAD_START; // options
    if (buttons[1] & 0x40) b |= 1u << JX_PAD_LEFT_STICK;
    if (buttons[1] & 0x80) b |= 1u << JX_PAD_RIGHT_STICK;
    if (buttons[2] & 0x01) b |= 1u << JX_PAD_GUIDE;
    if (out->left_trigger > TRIGGER_BUTTON_THRESHOLD) b |= 1u << JX_PAD_LEFT_TRIGGER;
    if (out->right_trigger > TRIGGER_BUTTON_THRESHOLD) b |= 1u << JX_PAD_RIGHT_TRIGGER;
    out->buttons = b;
}

u32 jx_gamepad_kind(u32 vendor, u32 product)
{
    if (vendor != 0x054C) return JX_PAD_KIND_NONE;
    if (product == 0x05C4 || product == 0x09CC || product == 0x0BA0) return JX_PAD_KIND_DUALSHOCK4;
    if (product == 0x0CE6 || product == 0x0DF2) return JX_PAD_KIND_DUALSENSE;
    return JX_PAD_KIND_NONE;
}

u32 jx_gamepad_ps_report(u32 kind, const u8 *r, u32 size, JxGamepadState *out)
{
    // Ten bytes cover the shortest layout, whose last read is r[9].
    if (!r || kind == JX_PAD_KIND_NONE || size < 10) return 0;
    u8 id = r[0];
    // DualSense full reports: sticks, then L2 and R2, then (after a counter) the buttons.
    if (kind == JX_PAD_KIND_DUALSENSE && ((id == 0x31 && size >= 12) || (id == 0x01 && size > 63))) {
        // Report 0x31 has one more byte before the sticks, so its last button byte is r[11], which
        // the 12-byte check covers.
        u32 o = id == 0x31 ? 1 : 0;
        jx_gamepad_parse_ps_report(r + 1 + o, r + 8 + o, r[5 + o], r[6 + o], out);
        return 1;
    }
    // The DualShock 4 layout (also a DualSense's simple Bluetooth report): sticks, buttons, L2, R2.
    if (id == 0x01 || (id == 0x11 && kind == JX_PAD_KIND_DUALSHOCK4 && size >= 12)) {
        // A DualSense report 0x01 of 63 bytes or fewer also arrives here, so the longer form has
        // to be tested first. Report 0x11 shifts by two and reads up to r[11].
        u32 o = id == 0x11 ? 2 : 0;
        jx_gamepad_parse_ps_report(r + 1 + o, r + 5 + o, r[8 + o], r[9 + o], out);
        return 1;
    }
    return 0;
}

static PadRecord *find_record(SDL_JoystickID instance)
{
    // The controller test matters because cleared records hold instance 0, which could otherwise
    // match a live id.
    for (PadRecord &r : g_pads.records)
        if (r.controller && r.instance == instance) return &r;
    return nullptr;
}

void jx_gamepad_event(const SDL_Event *e)
{
    if (!g_pads.available) return;
    if (e->type == SDL_CONTROLLERDEVICEADDED) {
        // For an arrival, which is a device index; for a removal it is the instance id, the value
        // kept in the record.
        SDL_GameController *c = SDL_GameControllerOpen(e->cdevice.which);
        if (!c) return;
        SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
        if (find_record(id)) { // already followed: drop the reference this open added
            SDL_GameControllerClose(c);
            return;
        }
        for (PadRecord &r : g_pads.records) {
            if (r.controller) continue;
            // The slot may come back as -1; the record is kept and jx_gamepad_poll asks again.
            r = PadRecord{.controller = c, .instance = id, .slot = jx_gamepad_slot_alloc()};
            return;
        }
        SDL_GameControllerClose(c); // more controllers than we follow
    } else if (e->type == SDL_CONTROLLERDEVICEREMOVED) {
        PadRecord *r = find_record(e->cdevice.which);
        if (!r) return;
        // The slot is released while the record still names it.
        slot_free(r->slot);
        SDL_GameControllerClose(r->controller);
        *r = PadRecord{.controller = nullptr, .instance = 0, .slot = -1};
    }
}

void jx_gamepad_poll(void)
{
    if (!g_pads.available) return;
    SDL_GameControllerUpdate();
    for (PadRecord &r : g_pads.records) {
        if (!r.controller) continue;
        // Waiting pads take freed slots in record order, which need not be their order of arrival.
        if (r.slot < 0) r.slot = jx_gamepad_slot_alloc();
        if (r.slot < 0) continue;
        // The loop indices below are cast to SDL's enums, so the reading keeps SDL's order, the
        // one BITS and the axis numbers in jx_gamepad_from_reading expect.
        JxPadReading reading = {};
        for (u32 b = 0; b < 15; ++b)
            reading.buttons[b] = SDL_GameControllerGetButton(r.controller, (SDL_GameControllerButton)b);
        for (u32 a = 0; a < 6; ++a)
            reading.axes[a] = SDL_GameControllerGetAxis(r.controller, (SDL_GameControllerAxis)a);
        jx_gamepad_from_reading(&reading, &g_pads.slots[r.slot]);
    }
}

const JxGamepadState *jx_gamepad_states(void)
{
    // This is the live array: its contents change with the next poll or event.
    return g_pads.slots;
}
