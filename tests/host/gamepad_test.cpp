// Pads: the SDL reading and PlayStation report converters, the report layouts by id, and
// slots filled by virtual controllers (no device needed).
#include "entrypoint/gamepad.h"

#include "os/os_init.h"
#include "support/log_watch.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {

// Feeds hand-made readings to jx_gamepad_from_reading, first the buttons one by one, then the axes
// by table. No SDL device is opened, so the conversion is tested apart from the slots.
TEST(gamepad, sdl_reading_converts_buttons_axes_and_triggers)
{
    // Each SDL button alone, and the bit it must set.
    const u32 bits[15] = {JX_PAD_SOUTH, JX_PAD_EAST, JX_PAD_WEST, JX_PAD_NORTH, JX_PAD_BACK,
                          JX_PAD_GUIDE, JX_PAD_START, JX_PAD_LEFT_STICK, JX_PAD_RIGHT_STICK,
                          JX_PAD_LEFT_SHOULDER, JX_PAD_RIGHT_SHOULDER, JX_PAD_DPAD_UP,
                          JX_PAD_DPAD_DOWN, JX_PAD_DPAD_LEFT, JX_PAD_DPAD_RIGHT};
    // The position in bits is the SDL button number. Each pass starts from a zeroed reading and
    // compares the whole mask, so a button that set a second bit would fail as well.
    for (u32 b = 0; b < 15; ++b) {
        JxPadReading r = {};
        r.buttons[b] = 1;
        JxGamepadState s;
        jx_gamepad_from_reading(&r, &s);
        EXPECT_EQ(s.buttons, 1u << bits[b]) << "SDL button " << b;
        EXPECT_EQ(s.connected, 1u);
    }

    // axes follows SDL's order: left x, left y, right x, right y, left trigger, right trigger. The
    // floats are the expected state.
    struct Case {
        const char *note;
        i16 axes[6];
        f32 left_x, left_y, right_x, right_y, lt, rt;
        u32 buttons;
    };
    // SDL's y grows downwards and the state's upwards, so a raw 32767 on left y becomes -1. The
    // extreme -32768 must give exactly 1 in size, not slightly more. A trigger's analog value
    // passes through even below the press threshold: 3726 / 32767 is about 0.114, with no button
    // bit. Bits 6 and 7 are the left and right trigger.
    const Case cases[] = {
        {"rest", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
        {"full left and down", {-32768, 32767, 32767, -32768, 0, 0}, -1, -1, 1, 1, 0, 0, 0},
        {"full triggers", {0, 0, 0, 0, 32767, 32767}, 0, 0, 0, 0, 1, 1, 1u << 6 | 1u << 7},
        {"29/255 of a trigger is not pressed", {0, 0, 0, 0, 3726, 0}, 0, 0, 0, 0, 3726.0f / 32767.0f, 0, 0},
        {"31/255 of a trigger is", {0, 0, 0, 0, 0, 3983}, 0, 0, 0, 0, 0, 3983.0f / 32767.0f, 1u << 7},
    };
    for (const Case &c : cases) {
        JxPadReading r = {};
        // Only the axes are filled in, so any bit in s.buttons must have come from a trigger.
        memcpy(r.axes, c.axes, sizeof r.axes);
        JxGamepadState s;
        jx_gamepad_from_reading(&r, &s);
        EXPECT_FLOAT_EQ(s.left_x, c.left_x) << c.note;
        EXPECT_FLOAT_EQ(s.left_y, c.left_y) << c.note;
        EXPECT_FLOAT_EQ(s.right_x, c.right_x) << c.note;
        EXPECT_FLOAT_EQ(s.right_y, c.right_y) << c.note;
        EXPECT_FLOAT_EQ(s.left_trigger, c.lt) << c.note;
        EXPECT_FLOAT_EQ(s.right_trigger, c.rt) << c.note;
        EXPECT_EQ(s.buttons, c.buttons) << c.note;
    }
}

TEST(gamepad, ps_hat_and_buttons)
{
    const u8 sticks[4] = {0, 255, 128, 127};
    const u32 up = 1u << JX_PAD_DPAD_UP, down = 1u << JX_PAD_DPAD_DOWN,
              left = 1u << JX_PAD_DPAD_LEFT, right = 1u << JX_PAD_DPAD_RIGHT;
    // Indexed by the low four bits of the first button byte: 0 to 7 go clockwise from up in
    // eighths, and 8 to 15 mean centred.
    const u32 hats[16] = {up, up | right, right, down | right, down, down | left, left, up | left,
                          0, 0, 0, 0, 0, 0, 0, 0};
    for (u32 h = 0; h < 16; ++h) {
        const u8 buttons[3] = {(u8)h, 0, 0};
        JxGamepadState s;
        jx_gamepad_parse_ps_report(sticks, buttons, 0, 0, &s);
        EXPECT_EQ(s.buttons, hats[h]) << "hat " << h;
    }
    JxGamepadState s;
    // The low half of 0xF8 is hat value 8, centred, so no direction mixes with the four face bits
    // above it. The triggers at 31 and 29 lie on either side of the press threshold, which is why
    // only the left trigger bit is expected.
    const u8 faces[3] = {0xF8, 0xF3, 0x01};
    jx_gamepad_parse_ps_report(sticks, faces, 31, 29, &s);
    EXPECT_EQ(s.buttons, (1u << JX_PAD_WEST | 1u << JX_PAD_SOUTH | 1u << JX_PAD_EAST |
                          1u << JX_PAD_NORTH | 1u << JX_PAD_LEFT_SHOULDER | 1u << JX_PAD_RIGHT_SHOULDER |
                          1u << JX_PAD_BACK | 1u << JX_PAD_START | 1u << JX_PAD_LEFT_STICK |
                          1u << JX_PAD_RIGHT_STICK | 1u << JX_PAD_GUIDE | 1u << JX_PAD_LEFT_TRIGGER));
    EXPECT_FLOAT_EQ(s.left_x, -1.0f);
    EXPECT_FLOAT_EQ(s.left_y, -1.0f); // 255 is down on the pad, so negative
    // No byte is the exact centre: 128 gives (128 - 127.5) / 127.5, about 0.0039, and 127 on the
    // inverted y axis gives the same.
    EXPECT_NEAR(s.right_x, 0.0039f, 1e-3f);
    EXPECT_NEAR(s.right_y, 0.0039f, 1e-3f);
}

// A report whose sticks are 10, 20, 30, 40, buttons cross + L1 + PS, L2 255, R2 0, laid out
// for a report id at the given offsets.
std::vector<u8> report(u8 id, u32 size, u32 sticks_at, u32 buttons_at, u32 l2_at, u32 r2_at)
{
    // Unset bytes stay zero and the four stick values differ, so a parser using wrong offsets gets
    // wrong numbers. Indexing is unchecked: size must exceed each offset, and buttons_at + 2 as
    // well.
    std::vector<u8> r(size, 0);
    r[0] = id;
    const u8 sticks[4] = {10, 20, 30, 40};
    for (u32 i = 0; i < 4; ++i) r[sticks_at + i] = sticks[i];
    r[buttons_at] = 0x28; // cross, hat none
    r[buttons_at + 1] = 0x01;
    r[buttons_at + 2] = 0x01;
    r[l2_at] = 255;
    r[r2_at] = 0;
    return r;
}

TEST(gamepad, ps_report_layouts)
{
    // L2 at 255 has to show up both as an analog 1.0 and as the trigger's button bit; R2 at 0 adds
    // nothing.
    const u32 expected = 1u << JX_PAD_SOUTH | 1u << JX_PAD_LEFT_SHOULDER | 1u << JX_PAD_GUIDE |
                         1u << JX_PAD_LEFT_TRIGGER;
    struct Case {
        const char *note;
        u32 kind;
        std::vector<u8> bytes;
        u32 accepted;
    };
    // The id alone does not choose the layout. Id 0x01 from the same kind of pad has its buttons
    // at 8 in 64 bytes but at 5 in 10 bytes, and the 0x11 report accepted from one kind is refused
    // from the other.
    const Case cases[] = {
        {"DualShock 4 USB 0x01", JX_PAD_KIND_DUALSHOCK4, report(0x01, 64, 1, 5, 8, 9), 1},
        {"DualShock 4 Bluetooth 0x11: sticks at 3-6", JX_PAD_KIND_DUALSHOCK4, report(0x11, 78, 3, 7, 10, 11), 1},
        {"DualSense USB 0x01 of 64 bytes", JX_PAD_KIND_DUALSENSE, report(0x01, 64, 1, 8, 5, 6), 1},
        {"DualSense Bluetooth 0x31", JX_PAD_KIND_DUALSENSE, report(0x31, 78, 2, 9, 6, 7), 1},
        {"DualSense simple 0x01 of 10 bytes", JX_PAD_KIND_DUALSENSE, report(0x01, 10, 1, 5, 8, 9), 1},
        {"0x11 from a DualSense is not a layout", JX_PAD_KIND_DUALSENSE, report(0x11, 78, 3, 7, 10, 11), 0},
        {"0x11 of 12 bytes, the least it needs", JX_PAD_KIND_DUALSHOCK4, report(0x11, 12, 3, 7, 10, 11), 1},
        {"an unknown id", JX_PAD_KIND_DUALSHOCK4, report(0x05, 64, 1, 5, 8, 9), 0},
        {"not a supported pad", JX_PAD_KIND_NONE, report(0x01, 64, 1, 5, 8, 9), 0},
    };
    for (const Case &c : cases) {
        JxGamepadState s = {};
        EXPECT_EQ(jx_gamepad_ps_report(c.kind, c.bytes.data(), (u32)c.bytes.size(), &s), c.accepted) << c.note;
        // For a refused report only the return value is checked; what is left in the state is not
        // part of this test.
        if (!c.accepted) continue;
        EXPECT_EQ(s.buttons, expected) << c.note;
        // Byte 10 gives about -0.92 and byte 40, inverted, about 0.69. These are the first and
        // last stick bytes, so both ends of the block are checked.
        EXPECT_FLOAT_EQ(s.left_x, (10.0f - 127.5f) / 127.5f) << c.note;
        EXPECT_FLOAT_EQ(s.right_y, -(40.0f - 127.5f) / 127.5f) << c.note;
        EXPECT_FLOAT_EQ(s.left_trigger, 1.0f) << c.note;
    }
    // Short reports are never read past their end.
    for (u32 size = 0; size < 12; ++size) {
        // The buffer keeps all 12 bytes while the stated size shrinks, so a parser that ignored
        // the size would find a valid report and fail the test. Ids 0x11 and 0x31 use byte 11 and
        // need all 12.
        std::vector<u8> bytes = report(0x11, 12, 3, 7, 10, 11);
        JxGamepadState s;
        u32 ok = jx_gamepad_ps_report(JX_PAD_KIND_DUALSHOCK4, bytes.data(), size, &s);
        EXPECT_EQ(ok, 0u) << size;
        bytes = report(0x31, 12, 2, 9, 6, 7);
        EXPECT_EQ(jx_gamepad_ps_report(JX_PAD_KIND_DUALSENSE, bytes.data(), size, &s), 0u) << size;
        bytes = report(0x01, 12, 1, 5, 8, 9);
        // This layout's last byte is R2 at offset 9, so 10 bytes are the least that can be
        // accepted.
        EXPECT_EQ(jx_gamepad_ps_report(JX_PAD_KIND_DUALSHOCK4, bytes.data(), size, &s), size >= 10 ? 1u : 0u) << size;
    }
    // A null buffer must be refused even though the stated length is plausible.
    EXPECT_EQ(jx_gamepad_ps_report(JX_PAD_KIND_DUALSHOCK4, nullptr, 64, nullptr), 0u);
}

TEST(gamepad, kinds_by_vendor_and_product)
{
    struct Case {
        u32 vendor, product, kind;
    };
    // Vendor and product must both match: 0x05C4 is kind 1 under 0x054C but 0 under 0x045E, and
    // 0x0268 is 0 despite the known vendor.
    const Case cases[] = {
        {0x054C, 0x05C4, 1}, {0x054C, 0x09CC, 1}, {0x054C, 0x0BA0, 1}, {0x054C, 0x0CE6, 2},
        {0x054C, 0x0DF2, 2}, {0x054C, 0x0268, 0}, {0x045E, 0x05C4, 0}, {0, 0, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(jx_gamepad_kind(c.vendor, c.product), c.kind) << c.product;
}

// Virtual controllers through SDL: five fill four slots; the fifth takes the slot a removed
// one frees; readings reach the slots; a removed pad is zeroed at once.
TEST(gamepad, virtual_controllers_fill_the_slots)
{
    os_init();
    jx_gamepad_init();
    std::vector<int> devices;
    for (int i = 0; i < 5; ++i) {
        SDL_VirtualJoystickDesc desc = {};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        // One bit per axis, all of them set. The button mask below declares just the first 15
        // buttons, the ones the conversion test covers.
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.button_mask = (1u << 15) - 1;
        desc.name = "virtual pad";
        // This is a device index, not an instance id. Indices can shift when a device goes away,
        // so devices is not used again after the detach.
        int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) GTEST_SKIP() << "no virtual joysticks: " << SDL_GetError();
        devices.push_back(index);
    }
    // Pumping brings attachments, removals and virtual input into SDL's queue, and each event is
    // handed to jx_gamepad_event. It runs before a poll so that the poll works with current
    // devices.
    auto drain = [] {
        SDL_Event e;
        SDL_PumpEvents();
        while (SDL_PollEvent(&e)) jx_gamepad_event(&e);
    };
    drain();
    jx_gamepad_poll();
    // Fetched once and read again after later polls and events, so the test relies on the array
    // staying in place and being updated there.
    const JxGamepadState *slots = jx_gamepad_states();
    u32 connected = 0;
    for (u32 i = 0; i < JX_MAX_PADS; ++i) connected += slots[i].connected;
    // Attaching can succeed while SDL still does not treat the joystick as a game controller; that
    // is a limit of the machine, so the test is skipped.
    if (connected == 0) GTEST_SKIP() << "SDL maps no game controller onto virtual joysticks here";
    EXPECT_EQ(connected, 4u);

    // Press A and push the left stick down on the first pad.
    SDL_Joystick *first = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(devices[0]));
    // SDL finds a joystick by instance id only while it is open, so a non-null result also shows
    // that the first pad was opened.
    ASSERT_NE(first, nullptr);
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(first, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    drain();
    jx_gamepad_poll();
    u32 pressed = 0;
    // The scan does not assume which slot the first pad received, only that exactly one slot shows
    // the press.
    for (u32 i = 0; i < JX_MAX_PADS; ++i)
        if (slots[i].buttons & 1u << JX_PAD_SOUTH) {
            ++pressed;
            EXPECT_FLOAT_EQ(slots[i].left_y, -1.0f);
        }
    EXPECT_EQ(pressed, 1u);

    // Detach the pressed pad: its slot empties in the same step, then the fifth takes it.
    ASSERT_EQ(SDL_JoystickDetachVirtual(devices[0]), 0);
    // No poll follows the drain, so the slot has to be emptied by the removal event itself. A held
    // button must not outlive its pad.
    drain();
    connected = 0;
    for (u32 i = 0; i < JX_MAX_PADS; ++i) {
        connected += slots[i].connected;
        EXPECT_EQ(slots[i].buttons & 1u << JX_PAD_SOUTH, 0u);
    }
    EXPECT_EQ(connected, 3u);
    // The waiting fifth pad gets the free slot here, in the poll, which takes the count from 3
    // back to 4.
    jx_gamepad_poll();
    connected = 0;
    for (u32 i = 0; i < JX_MAX_PADS; ++i) connected += slots[i].connected;
    EXPECT_EQ(connected, 4u);
}

} // namespace
