// The per-frame input state: key semantics across frames, every press and click of a frame,
// overflowing characters and touches, mouse emulation by touch, pads, and the replay header's
// lane count.
#include "engine/input.h"
#include "button_presses.h"

#include "os/os_init.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

JxInputEvent key(i32 type, u32 k)
{
    JxInputEvent e = {};
    e.type = type;
    e.a.u = k;
    return e;
}

JxInputEvent pointer(i32 type, u32 id, f32 x, f32 y)
{
    JxInputEvent e = {};
    e.type = type;
    e.a.u = id;
    e.b = x;
    e.c.f = y;
    return e;
}

// d of a button event in these tables: b and c say where it went down.
const u32 PLACED = 1;

// A frame as the pump makes it from events in arrival order: keys, clicks, wheel and
// characters folded, touches and drops in the event list.
JxPlatformInput frame(std::vector<JxInputEvent> events)
{
    JxPlatformInput in = {};
    for (const JxInputEvent &e : events) {
        if (e.type == 0 && e.d == PLACED) jx_platform_click(&in, e.a.u, e.b, e.c.f);
        else if (e.type == 0 || e.type == 1) jx_platform_key(&in, e.a.u, e.type == 0);
        else if (e.type == 5) in.wheel_y += e.b;
        else if (e.type == 6) jx_platform_character(&in, e.a.u);
        else in.events[in.event_count++] = e;
    }
    return in;
}

struct KeyState {
    u32 down, pressed, released;
};

bool operator==(const JxKeyState &a, const KeyState &b)
{
    return a.down == b.down && a.pressed == b.pressed && a.released == b.released;
}

TEST(input, key_semantics_across_frames)
{
    os_init();
    const u32 A = JX_KEY_A;
    struct Case {
        const char *note;
        std::vector<std::vector<JxInputEvent>> frames; // events of each frame
        std::vector<KeyState> after;                   // state after each frame
    };
    const Case cases[] = {
        {"press and release in one frame: all three, then up",
         {{key(0, A), key(1, A)}, {}},
         {{1, 1, 1}, {0, 0, 0}}},
        {"held over frames: pressed only once",
         {{key(0, A)}, {}, {key(1, A)}, {}},
         {{1, 1, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}}},
        {"down, up, down in one frame stays held",
         {{key(0, A), key(1, A), key(0, A)}, {}, {key(1, A)}, {}},
         {{1, 1, 1}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}}},
        {"held from an earlier frame, then up and down again in one: a new press",
         {{key(0, A)}, {key(1, A), key(0, A)}, {}},
         {{1, 1, 0}, {1, 1, 1}, {1, 0, 0}}},
        {"a repeated down while held is no press",
         {{key(0, A)}, {key(0, A)}, {key(1, A), key(0, A), key(0, A)}},
         {{1, 1, 0}, {1, 0, 0}, {1, 1, 1}}},
        {"a release of a key that is up reports nothing",
         {{key(1, A)}},
         {{0, 0, 0}}},
    };
    for (const Case &c : cases) {
        JxInputState s = jx_input_init();
        for (size_t f = 0; f < c.frames.size(); ++f) {
            JxPlatformInput in = frame(c.frames[f]);
            jx_input_update(&s, &in, (f32)f);
            EXPECT_TRUE(s.keys[A] == c.after[f]) << c.note << ", frame " << f << ": " << s.keys[A].down
                                                 << s.keys[A].pressed << s.keys[A].released;
        }
    }
}

JxInputEvent button(i32 type, f32 x, f32 y)
{
    JxInputEvent e = pointer(type, JX_KEY_MOUSE_LEFT, x, y);
    e.d = PLACED;
    return e;
}

// The pointer may move on after a click before the frame that reports it is made: the frame's
// cursor is where the left button went down, and the pointer again in the next frame.
TEST(input, a_click_acts_where_it_was_pressed)
{
    struct Case {
        const char *note;
        std::vector<JxInputEvent> events;
        f32 x, y; // the frame's cursor; the pointer ends at 900, 650
    };
    const Case cases[] = {
        {"press and release, then the pointer moved on", {button(0, 300, 200), button(1, 300, 200)}, 300, 200},
        {"two clicks: the first acts", {button(0, 300, 200), button(1, 300, 200), button(0, 40, 50)}, 300, 200},
        {"a press that does not say where", {key(0, JX_KEY_MOUSE_LEFT)}, 900, 650},
        {"a release alone", {button(1, 300, 200)}, 900, 650},
        {"the right button", {pointer(0, JX_KEY_MOUSE_RIGHT, 300, 200)}, 900, 650},
    };
    for (const Case &c : cases) {
        JxInputState s = jx_input_init();
        JxPlatformInput in = frame(c.events);
        in.cursor_x = 900;
        in.cursor_y = 650;
        jx_input_update(&s, &in, 0);
        EXPECT_EQ(s.cursor_x, c.x) << c.note;
        EXPECT_EQ(s.cursor_y, c.y) << c.note;
        in = frame({});
        in.cursor_x = 900;
        in.cursor_y = 650;
        jx_input_update(&s, &in, 1);
        EXPECT_EQ(s.cursor_x, 900.0f) << c.note;
    }
    // A button held from an earlier frame goes nowhere when a stray down repeats it.
    JxInputState s = jx_input_init();
    JxPlatformInput in = frame({button(0, 300, 200)});
    jx_input_update(&s, &in, 0);
    in = frame({button(0, 10, 10)});
    in.cursor_x = 900;
    jx_input_update(&s, &in, 1);
    EXPECT_EQ(s.cursor_x, 900.0f);
}

// A slow frame gathers many presses: each one counts, and each click keeps its place, in order.
TEST(input, every_press_and_click_of_a_frame_counts)
{
    const u32 A = JX_KEY_A;
    struct Case {
        const char *note;
        bool held; // A down since an earlier frame
        std::vector<JxInputEvent> events;
        u32 presses;
        KeyState after;
        u32 down_next; // A in the next frame, with no events
    };
    const Case cases[] = {
        {"five taps", false, {key(0, A), key(1, A), key(0, A), key(1, A), key(0, A), key(1, A), key(0, A), key(1, A),
                             key(0, A), key(1, A)}, 5, {1, 1, 1}, 0},
        {"held, let go and tapped twice", true, {key(1, A), key(0, A), key(1, A), key(0, A), key(1, A)}, 2, {1, 1, 1}, 0},
        {"held, tapped and held again", true, {key(1, A), key(0, A), key(1, A), key(0, A)}, 2, {1, 1, 1}, 1},
        {"held, a down whose release was lost", true, {key(0, A)}, 0, {1, 0, 0}, 1},
        {"a release of a key that is up", false, {key(1, A), key(0, A)}, 1, {1, 1, 0}, 1},
    };
    for (const Case &c : cases) {
        JxInputState s = jx_input_init();
        if (c.held) {
            JxPlatformInput in = frame({key(0, A)});
            jx_input_update(&s, &in, 0);
        }
        JxPlatformInput in = frame(c.events);
        jx_input_update(&s, &in, 1);
        EXPECT_EQ(s.keys[A].presses, c.presses) << c.note;
        EXPECT_TRUE(s.keys[A] == c.after) << c.note << ": " << s.keys[A].down << s.keys[A].pressed
                                          << s.keys[A].released;
        in = frame({});
        jx_input_update(&s, &in, 2);
        EXPECT_EQ(s.keys[A].down, c.down_next) << c.note;
        EXPECT_EQ(s.keys[A].presses, 0u) << c.note;
    }

    // Five clicks at five places and a right click between them: all kept, in order; the
    // frame's cursor is the first left click.
    std::vector<JxInputEvent> clicks;
    for (int i = 0; i < 5; ++i) {
        clicks.push_back(button(0, 100.0f * (f32)i, 50.0f + (f32)i));
        clicks.push_back(button(1, 100.0f * (f32)i, 50.0f + (f32)i));
        if (i == 2) clicks.push_back(pointer(0, JX_KEY_MOUSE_RIGHT, 7, 8)), clicks.back().d = PLACED;
    }
    JxInputState s = jx_input_init();
    JxPlatformInput in = frame(clicks);
    in.cursor_x = 900;
    jx_input_update(&s, &in, 0);
    EXPECT_EQ(s.keys[JX_KEY_MOUSE_LEFT].presses, 5u);
    EXPECT_EQ(s.keys[JX_KEY_MOUSE_RIGHT].presses, 1u);
    std::vector<JxClick> made = button_presses(s.press_order, s.press_order_count);
    ASSERT_EQ(made.size(), 6u);
    EXPECT_EQ(made[3].key, (u32)JX_KEY_MOUSE_RIGHT);
    EXPECT_EQ(made[5].x, 400.0f);
    EXPECT_EQ(made[5].y, 54.0f);
    EXPECT_EQ(s.cursor_x, 0.0f);
    EXPECT_EQ(s.cursor_y, 50.0f);

    // More clicks than a frame keeps places for: the rest still count as presses.
    in = frame({});
    const u32 placed = JX_INPUT_MAX_PRESSES / 2;
    for (u32 i = 0; i < placed + 6; ++i) {
        jx_platform_click(&in, JX_KEY_MOUSE_LEFT, (f32)i, 0);
        jx_platform_key(&in, JX_KEY_MOUSE_LEFT, 0);
    }
    jx_input_update(&s, &in, 1);
    EXPECT_EQ(s.keys[JX_KEY_MOUSE_LEFT].presses, placed + 6);
    made = button_presses(s.press_order, s.press_order_count);
    EXPECT_EQ(made.size(), (size_t)placed);
    EXPECT_EQ(made[placed - 1].x, (f32)(placed - 1));
}

// A frame keeps its presses and releases in the order made, keys and clicks alike, and hands
// them out one a turn: each turn holds its one step, every other key as it stands between the
// steps, the last turn the rest of the frame.
TEST(input, a_frame_takes_its_presses_and_releases_in_turn)
{
    const u32 M = JX_KEY_MINUS, E = JX_KEY_EQUALS, L = JX_KEY_MOUSE_LEFT, B = JX_KEY_B, W = JX_KEY_W;
    JxInputState s = jx_input_init();
    JxPlatformInput held = frame({key(0, B)});
    jx_input_update(&s, &held, 0);
    // B held from the last frame: its stray press (its release was lost) presses nothing; W,
    // up, lets go of nothing.
    JxPlatformInput in = frame({key(0, B), key(1, W), key(0, M), key(1, M), button(0, 10, 20), key(1, L), key(0, M),
                                key(1, M), button(0, 30, 40), key(0, E), key(1, E), key(0, E)});
    jx_platform_unclick(&in, L, 50, 60);
    in.wheel_y = 2;
    in.cursor_x = 500;
    jx_input_update(&s, &in, 1);
    struct Turn {
        u32 key;
        KeyState state; // of its key
        u32 left_down;  // the left button as it stands
        f32 x;          // the pointer
    };
    const Turn turns[] = {
        {M, {1, 1, 0}, 0, 10}, {M, {0, 0, 1}, 0, 10}, {L, {1, 1, 0}, 1, 10}, {L, {0, 0, 1}, 0, 10},
        {M, {1, 1, 0}, 0, 10}, {M, {0, 0, 1}, 0, 10}, {L, {1, 1, 0}, 1, 30}, {E, {1, 1, 0}, 1, 30},
        {E, {0, 0, 1}, 1, 30}, {E, {1, 1, 0}, 1, 30}, {L, {0, 0, 1}, 0, 50},
    };
    const u32 n = sizeof turns / sizeof turns[0];
    ASSERT_EQ(s.press_order_count, n);
    ASSERT_EQ(jx_input_turn_count(&s), n);
    for (u32 i = 0; i < n; ++i) {
        JxInputState t;
        jx_input_turn(&s, i, &t);
        const Turn &c = turns[i];
        EXPECT_EQ(s.press_order[i].key, c.key) << i;
        EXPECT_TRUE(t.keys[c.key] == c.state) << i;
        EXPECT_EQ(t.keys[L].down, c.left_down) << i;
        u32 presses = 0, released = 0;
        for (const JxKeyState &k : t.keys) {
            presses += k.presses;
            released += k.released;
        }
        EXPECT_EQ(presses, c.state.pressed) << i;
        EXPECT_EQ(released, c.state.released) << i;
        EXPECT_EQ(t.cursor_x, c.x) << i;
        EXPECT_EQ(button_presses(t.press_order, t.press_order_count).size(), c.key == L && c.state.pressed ? 1u : 0u) << i;
        EXPECT_EQ(t.wheel_y, i + 1 == n ? 2.0f : 0.0f) << i;
        EXPECT_EQ(jx_input_turn_count(&t), 1u) << i;
        // B, pressed nothing this frame, stays down through every turn.
        EXPECT_EQ(t.keys[B].down, 1u) << i;
    }

    // A flood of presses stays bounded: the order keeps the first steps, and the last turn takes
    // the rest with their count, so no press is lost or doubled.
    s = jx_input_init();
    in = frame({});
    for (u32 i = 0; i < 1000; ++i) {
        jx_platform_key(&in, i % 2 ? M : E, 1);
        jx_platform_key(&in, i % 2 ? M : E, 0);
    }
    jx_input_update(&s, &in, 2);
    EXPECT_EQ(s.press_order_count, (u32)JX_INPUT_MAX_PRESSES);
    u32 presses = 0;
    for (u32 i = 0; i < jx_input_turn_count(&s); ++i) {
        JxInputState t;
        jx_input_turn(&s, i, &t);
        presses += t.keys[M].presses + t.keys[E].presses;
    }
    EXPECT_EQ(presses, 1000u);
}

// Steps past the frame's list are read in its last turn by their count: each press and release
// of a key once, however its steps fall about the list's end, and the key ends as the frame
// leaves it.
TEST(input, steps_past_the_list_are_read_once)
{
    const u32 K = JX_KEY_K, F = JX_KEY_F;
    struct Case {
        const char *note;
        bool held;           // K down from the frame before
        u32 filler;          // steps of another key first
        std::vector<u32> k;  // then K's steps: 1 down, 0 up
        u32 presses;         // K's presses over all turns
        u32 released;        // turns in which K reads released
        u32 down;            // K at the last turn
    };
    const u32 L = JX_INPUT_MAX_PRESSES;
    const Case cases[] = {
        {"a press and release all past the list", false, L, {1, 0}, 1, 1, 1},
        {"two clicks of a key past the list", false, L, {1, 0, 1, 0}, 2, 1, 1},
        {"pressed in the list, let go past it", false, L - 1, {1, 0}, 1, 1, 1},
        {"let go and pressed again past the list", false, L - 1, {1, 0, 1}, 2, 1, 1},
        {"held, let go past the list", true, L, {0}, 0, 1, 1},
        {"held, its stray press past the list", true, L, {1}, 0, 0, 1},
        {"all in the list", false, 2, {1, 0}, 1, 1, 0},
    };
    for (const Case &c : cases) {
        JxInputState s = jx_input_init();
        if (c.held) {
            JxPlatformInput hold = frame({key(0, K)});
            jx_input_update(&s, &hold, 0);
        }
        JxPlatformInput in{};
        for (u32 i = 0; i < c.filler; ++i) jx_platform_key(&in, F, i % 2 == 0);
        for (u32 step : c.k) jx_platform_key(&in, K, step);
        jx_input_update(&s, &in, 1);
        u32 presses = 0, released = 0, down = 0, fillers = 0;
        for (u32 i = 0; i < jx_input_turn_count(&s); ++i) {
            JxInputState t;
            jx_input_turn(&s, i, &t);
            presses += t.keys[K].presses;
            released += t.keys[K].released;
            fillers += t.keys[F].presses;
            down = t.keys[K].down;
        }
        EXPECT_EQ(presses, c.presses) << c.note;
        EXPECT_EQ(released, c.released) << c.note;
        EXPECT_EQ(down, c.down) << c.note;
        EXPECT_EQ(fillers, (c.filler + 1) / 2) << c.note;
    }
}

TEST(input, keys_outside_the_table_and_release_all)
{
    JxInputState s = jx_input_init();
    JxPlatformInput in = frame({key(0, 83), key(0, 0xFFFFFFFFu), key(0, JX_KEY_W), key(0, JX_KEY_MOUSE_LEFT)});
    jx_input_update(&s, &in, 0);
    EXPECT_EQ(s.keys[JX_KEY_W].down, 1u);

    in = frame({});
    in.release_all = 1;
    jx_input_update(&s, &in, 1);
    EXPECT_TRUE(s.keys[JX_KEY_W] == (KeyState{1, 0, 1}));
    EXPECT_TRUE(s.keys[JX_KEY_MOUSE_LEFT] == (KeyState{1, 0, 1}));
    EXPECT_TRUE(s.keys[JX_KEY_S] == (KeyState{0, 0, 0}));
    in = frame({});
    jx_input_update(&s, &in, 2);
    EXPECT_EQ(s.keys[JX_KEY_W].down, 0u);
}

TEST(input, characters_overflow_then_start_empty)
{
    os_init();
    JxInputState s = jx_input_init();
    JxPlatformInput in = frame({});
    for (u32 i = 0; i < JX_INPUT_MAX_CHARS + 3; ++i) jx_platform_character(&in, 0x100 + i);
    LogWatch log;
    jx_input_update(&s, &in, 0);
    ASSERT_EQ(s.character_count, (u32)JX_INPUT_MAX_CHARS);
    EXPECT_EQ(s.characters[JX_INPUT_MAX_CHARS - 1], 0x100u + JX_INPUT_MAX_CHARS - 1);
    EXPECT_EQ(log.count("input: 3 typed characters past the 256 a frame holds were dropped"), 1u);
    in = frame({});
    jx_input_update(&s, &in, 1);
    EXPECT_EQ(s.character_count, 0u);
}

TEST(input, touches_and_mouse_emulation)
{
    os_init();
    JxInputState s = jx_input_init();
    JxPlatformInput in = frame({pointer(2, 7, 10, 20)});
    jx_input_update(&s, &in, 1);
    EXPECT_EQ(s.last_device, (u32)JX_DEVICE_TOUCH);
    EXPECT_EQ(s.device_changed, 1u);
    EXPECT_TRUE(s.keys[JX_KEY_MOUSE_LEFT] == (KeyState{1, 1, 0}));
    EXPECT_EQ(s.cursor_x, 10.0f);
    EXPECT_EQ(s.mouse_emulation, 1u);

    in = frame({pointer(4, 7, 30, 40)});
    jx_input_update(&s, &in, 2);
    EXPECT_EQ(s.cursor_x, 30.0f);
    EXPECT_EQ(s.pointers[0].prev_x, 10.0f);

    in = frame({pointer(3, 7, 35, 45)});
    jx_input_update(&s, &in, 3);
    EXPECT_TRUE(s.keys[JX_KEY_MOUSE_LEFT] == (KeyState{1, 0, 1}));
    EXPECT_EQ(s.mouse_emulation, 0u);
    in = frame({});
    jx_input_update(&s, &in, 4);
    EXPECT_EQ(s.keys[JX_KEY_MOUSE_LEFT].down, 0u);
    EXPECT_EQ(s.pointers[0].active, 0u);

    // A reader that takes a pointer away from the mouse clears the emulated button whole.
    in = frame({pointer(2, 9, 1, 1)});
    jx_input_update(&s, &in, 5);
    s.pointers[0].no_mouse = 1;
    in = frame({});
    jx_input_update(&s, &in, 6);
    EXPECT_TRUE(s.keys[JX_KEY_MOUSE_LEFT] == (KeyState{0, 0, 0}));

    // Four at once; the fifth is skipped with a line.
    s = jx_input_init();
    in = frame({pointer(2, 1, 0, 0), pointer(2, 2, 0, 0), pointer(2, 3, 0, 0), pointer(2, 4, 0, 0),
                pointer(2, 5, 0, 0), pointer(4, 99, 5, 5)});
    LogWatch log;
    jx_input_update(&s, &in, 0);
    EXPECT_EQ(log.count("too many concurrent touches, max 4. skipping touch id 5"), 1u);
    for (const JxPointer &p : s.pointers) EXPECT_EQ(p.active, 1u);
}

TEST(input, pads_unplugged_and_stick_threshold)
{
    JxInputState s = jx_input_init();
    JxPlatformInput in = frame({});
    in.pads[1] = JxGamepadState{.connected = 1, .buttons = 1u << 3, .left_x = 0.5f};
    jx_input_update(&s, &in, 0);
    EXPECT_EQ(s.pads[1].connected_now, 1u);
    EXPECT_TRUE(s.pads[1].buttons[3] == (KeyState{1, 1, 0}));
    EXPECT_EQ(s.last_device, (u32)JX_DEVICE_GAMEPAD);
    EXPECT_EQ(s.last_active_pad, 1u);

    in.pads[1] = JxGamepadState{}; // unplugged while the button is held
    jx_input_update(&s, &in, 1);
    EXPECT_EQ(s.pads[1].disconnected_now, 1u);
    EXPECT_EQ(s.pads[1].connected, 0u);
    EXPECT_TRUE(s.pads[1].buttons[3] == (KeyState{1, 0, 1}));
    EXPECT_EQ(s.pads[1].left_x, 0.0f);
    jx_input_update(&s, &in, 2);
    EXPECT_EQ(s.pads[1].buttons[3].down, 0u);
    EXPECT_EQ(s.pads[1].disconnected_now, 0u);

    struct Case {
        f32 stick;
        u32 device;
    };
    for (Case c : {Case{0.2f, JX_DEVICE_MOUSE_KEYBOARD}, Case{0.3f, JX_DEVICE_GAMEPAD}}) {
        s = jx_input_init();
        in = frame({});
        in.pads[2] = JxGamepadState{.connected = 1, .right_y = c.stick};
        jx_input_update(&s, &in, 0);
        EXPECT_EQ(s.last_device, c.device) << c.stick;
    }
}

TEST(input, wheel_and_dropped_text)
{
    JxInputState s = jx_input_init();
    const char *text = "dropped \xc3\xa9";
    u64 address = (u64)(uintptr_t)text;
    JxInputEvent drop = {};
    drop.type = JX_INPUT_DROPPED_TEXT;
    drop.a.u = (u32)address;
    u32 high = (u32)(address >> 32);
    memcpy(&drop.b, &high, 4);
    drop.c.u = 2;
    JxInputEvent wheel = {};
    wheel.type = 5;
    wheel.b = -1.0f;
    JxInputEvent half = wheel;
    half.b = -0.5f;
    JxPlatformInput in = frame({wheel, drop, half}); // a frame's notches add up
    jx_input_update(&s, &in, 0);
    EXPECT_STREQ(s.dropped_text, text);
    EXPECT_EQ(s.dropped_count, 2u);
    EXPECT_EQ(s.dropped, 1u);
    EXPECT_EQ(s.wheel_y, -1.5f);

    JxInputEvent empty = {};
    empty.type = JX_INPUT_DROPPED_TEXT;
    in = frame({empty});
    jx_input_update(&s, &in, 1);
    EXPECT_STREQ(s.dropped_text, "");
    EXPECT_EQ(s.wheel_y, 0.0f);
}

TEST(input, replay_header_lanes)
{
    TempFolder dir;
    auto header = [](const char *magic, u32 version, u32 lanes, size_t size) {
        std::string h(size, '\0');
        memcpy(h.data(), magic, 4);
        memcpy(h.data() + 4, &version, 4);
        if (size >= 24) memcpy(h.data() + 20, &lanes, 4);
        return h;
    };
    struct Case {
        const char *note;
        std::string bytes;
        u32 lanes;
    };
    const Case cases[] = {
        {"version 3", header("1REC", 3, 3, 60), 3},
        {"version 4, longer file", header("1REC", 4, 6, 4096), 6},
        {"version 5", header("1REC", 5, 3, 60), 0},
        {"wrong magic", header("2REC", 3, 3, 60), 0},
        {"59 bytes", header("1REC", 3, 3, 59), 0},
        {"recorded 0", header("1REC", 3, 0, 60), 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        std::string path = dir / ("r" + std::to_string(i++) + ".rec");
        ASSERT_TRUE(write_text_file(path, c.bytes));
        EXPECT_EQ(jx_input_replay_lanes(path.c_str()), c.lanes) << c.note;
    }
    EXPECT_EQ(jx_input_replay_lanes((dir / "missing.rec").c_str()), 0u);
    EXPECT_EQ(jx_input_replay_lanes(dir.path().c_str()), 0u); // a folder
}

} // namespace
