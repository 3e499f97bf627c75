// SDL events as the pump translates them into one frame of platform input and the run's
// requests. No display is needed: the events are made here.
#include "entrypoint/entrypoint_linux.h"
#include "entrypoint/jx_engine.h"
#include "button_presses.h"

#include <SDL2/SDL.h>
#include "os/os_init.h"
#include "os/os_user_files.h"
#include "support/death.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <vector>

namespace {

struct window_event : ::testing::Test {
    void SetUp() override
    {
        *jx_platform_input() = JxPlatformInput{};
        jx_window_set_state(nullptr, 1.0f, 0);
    }
    JxPlatformInput *in() { return jx_platform_input(); }
};

SDL_Event key_event(u32 type, SDL_Scancode sc, u16 mod = 0, u8 repeat = 0)
{
    SDL_Event e = {};
    e.type = type;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sc == SDL_SCANCODE_F4 ? SDLK_F4 : SDLK_UNKNOWN;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

SDL_Event button_event(u32 type, u8 button)
{
    SDL_Event e = {};
    e.type = type;
    e.button.button = button;
    return e;
}

TEST_F(window_event, every_press_of_a_frame_counts)
{
    for (int i = 0; i < 25; ++i) {
        SDL_Event e = key_event(i % 2 ? SDL_KEYUP : SDL_KEYDOWN, SDL_SCANCODE_A);
        EXPECT_EQ(jx_window_event(&e), 1u);
    }
    const JxKeyChanges &a = in()->keys[JX_KEY_A];
    EXPECT_EQ(a.downs, 13u);
    EXPECT_EQ(a.ups, 12u);
    EXPECT_EQ(a.first, (u8)JX_KEY_WENT_DOWN);
    EXPECT_EQ(a.last, (u8)JX_KEY_WENT_DOWN);
}

TEST_F(window_event, keys_buttons_wheel_and_motion)
{
    jx_window_set_state(nullptr, 2.0f, 0);
    std::vector<SDL_Event> events = {
        key_event(SDL_KEYDOWN, SDL_SCANCODE_W),
        key_event(SDL_KEYDOWN, SDL_SCANCODE_W, 0, 1), // a repeat
        key_event(SDL_KEYDOWN, SDL_SCANCODE_KP_7),    // not an engine key
        key_event(SDL_KEYUP, SDL_SCANCODE_W),
        button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT),
        button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT),
        button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT),
        button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT),
        button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE),
        button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE),
        button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1),
    };
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseY = 1.0f;
    events.push_back(wheel);
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    wheel.wheel.preciseY = 0.5f;
    events.push_back(wheel);
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 10;
    motion.motion.yrel = -4;
    events.push_back(motion);
    events.push_back(motion);
    for (const SDL_Event &e : events) jx_window_event(&e);

    // Each engine key went down and up once; the repeat, the keypad key and the fourth
    // button are no engine input.
    u32 changed = 0;
    for (u32 k = 0; k < JX_KEY_COUNT; ++k) changed += in()->keys[k].downs + in()->keys[k].ups;
    EXPECT_EQ(changed, 8u);
    for (u32 k : {JX_KEY_W, JX_KEY_MOUSE_LEFT, JX_KEY_MOUSE_RIGHT, JX_KEY_MOUSE_MIDDLE}) {
        EXPECT_EQ(in()->keys[k].downs, 1u) << k;
        EXPECT_EQ(in()->keys[k].last, (u8)JX_KEY_WENT_UP) << k;
    }
    std::vector<JxClick> clicks = button_presses(in()->presses, in()->press_count);
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[0].key, (u32)JX_KEY_MOUSE_LEFT);
    EXPECT_EQ(clicks[2].key, (u32)JX_KEY_MOUSE_MIDDLE);
    EXPECT_EQ(in()->wheel_y, 0.5f); // a frame's notches add up, a flipped wheel's turned back
    EXPECT_EQ(in()->event_count, 0u);
    // SDL's motion is already in device-independent pixels: the ratio does not divide it.
    EXPECT_EQ(in()->raw_dx, 20.0f);
    EXPECT_EQ(in()->raw_dy, -8.0f);
}

SDL_Event window_change(u8 event, i32 data1 = 0, i32 data2 = 0)
{
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

SDL_Event motion_event(i32 x, i32 y, i32 dx, i32 dy)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}

// The frame's cursor is where the window system puts the pointer within the window: the same
// pointer gives the same cursor wherever the window stands on the screen (a move reported or
// not) and whatever the pixel ratio, and the same hand movement the same motion.
// The window counts quick presses in one place; the frame keeps that count with each press, so
// the HUD can tell a double-click's second press from a new click.
TEST_F(window_event, a_presses_count_of_quick_presses_reaches_the_frame)
{
    const u8 counts[] = {1, 2, 1};
    for (u8 n : counts) {
        SDL_Event press = button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), release = press;
        press.button.clicks = n;
        release.type = SDL_MOUSEBUTTONUP;
        jx_window_event(&press);
        jx_window_event(&release);
    }
    JxInputState s = jx_input_init();
    jx_input_update(&s, in(), 0);
    ASSERT_EQ(s.press_order_count, 6u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(s.press_order[2 * i].clicks, (u32)counts[i]) << i;
        EXPECT_EQ(s.press_order[2 * i + 1].up, 1u) << i;
    }
}

TEST_F(window_event, the_cursor_is_the_pointer_within_the_window)
{
    for (f32 ratio : {1.0f, 2.0f, 1.5f}) {
        SCOPED_TRACE(ratio);
        *jx_platform_input() = JxPlatformInput{};
        jx_window_set_state(nullptr, ratio, 0);
        jx_set_app_active(1);
        // A window opened at 320,180 is moved to the screen's corner, then the pointer comes.
        for (const SDL_Event &e : {window_change(SDL_WINDOWEVENT_MOVED, 320, 180),
                                   window_change(SDL_WINDOWEVENT_MOVED, 0, 0), motion_event(1700, 840, 7, -3)})
            jx_window_event(&e);
        EXPECT_EQ(in()->cursor_x, 1700.0f);
        EXPECT_EQ(in()->cursor_y, 840.0f);
        EXPECT_EQ(in()->raw_dx, 7.0f);
        EXPECT_EQ(in()->raw_dy, -3.0f);
        // Moved again with no move event at all (the window system may not send one): the
        // next pointer event still lands where it says.
        SDL_Event motion = motion_event(12, 30, -4, 2);
        jx_window_event(&motion);
        EXPECT_EQ(in()->cursor_x, 12.0f);
        EXPECT_EQ(in()->cursor_y, 30.0f);
        EXPECT_EQ(in()->raw_dx, 3.0f);
        EXPECT_EQ(in()->raw_dy, -1.0f);
        // A press carries its own place: a click with no motion before it lands there.
        SDL_Event press = button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
        press.button.x = 264;
        press.button.y = 527;
        jx_window_event(&press);
        EXPECT_EQ(in()->cursor_x, 264.0f);
        EXPECT_EQ(in()->cursor_y, 527.0f);
        std::vector<JxClick> clicks = button_presses(in()->presses, in()->press_count);
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].key, (u32)JX_KEY_MOUSE_LEFT);
        EXPECT_EQ(clicks[0].x, 264.0f);
    }
    // While another program is active the frame keeps the cursor it had; it follows the
    // pointer again once this one is active.
    jx_window_set_state(nullptr, 1.0f, 0);
    for (const SDL_Event &e : {window_change(SDL_WINDOWEVENT_FOCUS_LOST), motion_event(900, 500, 1, 1)})
        jx_window_event(&e);
    EXPECT_EQ(in()->cursor_x, 264.0f);
    EXPECT_EQ(in()->cursor_y, 527.0f);
    SDL_Event gained = window_change(SDL_WINDOWEVENT_FOCUS_GAINED);
    jx_window_event(&gained);
    EXPECT_EQ(in()->cursor_x, 900.0f);
    EXPECT_EQ(in()->cursor_y, 500.0f);
}

// Frames as the host makes them from SDL's queue: the pump, the frame's copy of the platform
// input with the per-frame parts then cleared, and the input state the game keeps.
struct PumpedFrames {
    JxInputState state = jx_input_init();
    f32 time = 0;
    void frame()
    {
        jx_pump_messages();
        JxPlatformInput copy = *jx_platform_input();
        jx_platform_input_next_frame(jx_platform_input());
        jx_input_update(&state, &copy, time);
        time += 1;
    }
};

struct pumped_frames : window_event {
    void SetUp() override
    {
        window_event::SetUp();
        jx_set_app_active(1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_EVENTS); }
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
};

SDL_Event placed_button(u32 type, i32 x, i32 y)
{
    SDL_Event e = button_event(type, SDL_BUTTON_LEFT);
    e.button.x = x;
    e.button.y = y;
    return e;
}

static u32 queued() { return (u32)SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT); }

// A slow frame gathers a move, a click, a move on and three presses of one key: the click
// acts where it was pressed, every press counts in that frame, and nothing is left queued.
TEST_F(pumped_frames, every_click_and_key_press_of_a_slow_frame_counts)
{
    push(motion_event(300, 200, 10, 10));
    push(placed_button(SDL_MOUSEBUTTONDOWN, 300, 200));
    push(placed_button(SDL_MOUSEBUTTONUP, 300, 200));
    push(motion_event(900, 650, 600, 450));
    for (int i = 0; i < 3; ++i) {
        push(key_event(SDL_KEYDOWN, SDL_SCANCODE_EQUALS));
        push(key_event(SDL_KEYUP, SDL_SCANCODE_EQUALS));
    }
    PumpedFrames f;
    f.frame();
    EXPECT_EQ(queued(), 0u);
    const JxInputState &s = f.state;
    EXPECT_EQ(s.keys[JX_KEY_MOUSE_LEFT].presses, 1u);
    EXPECT_EQ(s.cursor_x, 300.0f);
    EXPECT_EQ(s.cursor_y, 200.0f);
    EXPECT_EQ(s.keys[JX_KEY_EQUALS].presses, 3u);
    f.frame();
    EXPECT_EQ(s.keys[JX_KEY_EQUALS].presses, 0u);
    EXPECT_EQ(s.cursor_x, 900.0f);
    EXPECT_EQ(s.cursor_y, 650.0f);
}

// Presses faster than the frames: two clicks a frame leave nothing behind for the next one,
// so input never queues up behind itself.
TEST_F(pumped_frames, two_clicks_a_frame_leave_nothing_queued)
{
    PumpedFrames f;
    u32 clicks = 0;
    for (int frame = 0; frame < 300; ++frame) {
        for (int i = 0; i < 2; ++i) {
            push(placed_button(SDL_MOUSEBUTTONDOWN, frame, i));
            push(placed_button(SDL_MOUSEBUTTONUP, frame, i));
        }
        f.frame();
        ASSERT_EQ(queued(), 0u) << "frame " << frame;
        std::vector<JxClick> made = button_presses(f.state.press_order, f.state.press_order_count);
        clicks += (u32)made.size();
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(made[1].x, (f32)frame);
        EXPECT_EQ(made[1].y, 1.0f);
    }
    EXPECT_EQ(clicks, 600u);
}

// Text comes whole: the longest one event holds, and a 40-code-point line that SDL hands over
// in pieces, all in one frame.
TEST_F(pumped_frames, text_comes_whole)
{
    std::string longest(31, 'x');
    std::u32string line;
    std::string line_utf8;
    for (u32 i = 0; i < 40; ++i) {
        line += (char32_t)(0xE0 + i % 16); // two bytes each in UTF-8
        line_utf8 += (char)(0xC3);
        line_utf8 += (char)(0xA0 + i % 16);
    }
    SDL_Event text = {};
    text.type = SDL_TEXTINPUT;
    strcpy(text.text.text, longest.c_str());
    push(text);
    for (size_t at = 0; at < line_utf8.size(); at += 30) { // as SDL cuts it: whole code points
        memset(text.text.text, 0, sizeof text.text.text);
        line_utf8.copy(text.text.text, 30, at);
        push(text);
    }
    PumpedFrames f;
    f.frame();
    const JxInputState &s = f.state;
    ASSERT_EQ(s.character_count, 71u);
    for (u32 i = 0; i < 31; ++i) EXPECT_EQ(s.characters[i], (u32)'x') << i;
    for (u32 i = 0; i < 40; ++i) EXPECT_EQ(s.characters[31 + i], (u32)line[i]) << i;
}

// Five taps of one key and five clicks at five places, then the window's close, in one frame:
// all of it is acted on in that frame. The quit word cannot be cleared: checked in a child.
void five_presses_five_clicks_and_a_close()
{
    *jx_platform_input() = JxPlatformInput{};
    jx_window_set_state(nullptr, 1.0f, 0);
    jx_set_app_active(1);
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) _exit(2);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::vector<SDL_Event> events;
    for (int i = 0; i < 5; ++i) {
        events.push_back(key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE));
        events.push_back(key_event(SDL_KEYUP, SDL_SCANCODE_SPACE));
        events.push_back(placed_button(SDL_MOUSEBUTTONDOWN, 100 * i, 10 + i));
        events.push_back(placed_button(SDL_MOUSEBUTTONUP, 100 * i, 10 + i));
    }
    events.push_back(window_change(SDL_WINDOWEVENT_CLOSE));
    for (SDL_Event &e : events)
        if (SDL_PushEvent(&e) != 1) _exit(3);
    PumpedFrames f;
    f.frame();
    const JxInputState &s = f.state;
    std::vector<JxClick> made = button_presses(s.press_order, s.press_order_count);
    bool clicks = made.size() == 5;
    for (u32 i = 0; i < 5 && clicks; ++i)
        clicks = made[i].key == JX_KEY_MOUSE_LEFT && made[i].x == 100.0f * (f32)i && made[i].y == 10.0f + (f32)i;
    bool ok = s.keys[JX_KEY_SPACE].presses == 5 && s.keys[JX_KEY_MOUSE_LEFT].presses == 5 && clicks &&
              jx_quit_requested() && queued() == 0;
    _exit(ok ? 0 : 1);
}

TEST(window_event_death, five_presses_five_clicks_and_a_close_in_one_frame)
{
    EXPECT_EXIT(five_presses_five_clicks_and_a_close(), ::testing::ExitedWithCode(0), "");
}

TEST_F(window_event, text_becomes_code_points)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    strcpy(e.text.text, "\xc3\xa9\xf0\x9f\x98\x80"); // é and 😀
    jx_window_event(&e);
    strcpy(e.text.text, "a\xe2\x82x"); // a cut-short sequence, then x
    jx_window_event(&e);
    strcpy(e.text.text, "\xf8\xed\xa0\x80"); // an invalid lead, then an encoded surrogate
    jx_window_event(&e);
    // Every byte that starts no valid sequence is one replacement.
    const u32 expected[] = {0xE9, 0x1F600, 'a', 0xFFFD, 0xFFFD, 'x', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD};
    ASSERT_EQ(in()->character_count, 10u);
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(in()->characters[i], expected[i]) << i;
}

SDL_Event drop_event(u32 type, const std::string &path = "")
{
    SDL_Event e = {};
    e.type = type;
    if (type == SDL_DROPFILE || type == SDL_DROPTEXT) e.drop.file = SDL_strdup(path.c_str());
    return e;
}

// Drops post batches of the files that exist, in the order dropped, with folder flags and
// sizes; text drops post nothing; the platform refuses the 17th unread batch.
void drops_story()
{
    os_init();
    TempFolder dir;
    ASSERT_TRUE(write_text_file(dir / "report.txt", "twelve bytes"));
    std::string folder = dir / "cases";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);

    const SDL_Event text[] = {drop_event(SDL_DROPBEGIN), drop_event(SDL_DROPTEXT, "some text"),
                              drop_event(SDL_DROPCOMPLETE)};
    for (const SDL_Event &e : text) jx_window_event(&e);
    OsUserFilesBatch batch;
    ASSERT_TRUE(os_user_files_batch_get(0, &batch));
    EXPECT_EQ(batch.state, 0u);

    const SDL_Event files[] = {drop_event(SDL_DROPBEGIN), drop_event(SDL_DROPFILE, dir / "report.txt"),
                               drop_event(SDL_DROPFILE, dir / "missing.txt"),
                               drop_event(SDL_DROPFILE, folder), drop_event(SDL_DROPCOMPLETE)};
    for (const SDL_Event &e : files) jx_window_event(&e);
    ASSERT_TRUE(os_user_files_batch_get(0, &batch));
    ASSERT_EQ(batch.state, 1u);
    ASSERT_EQ(batch.file_count, 2u);
    EXPECT_EQ(std::string(batch.files[0].path), dir / "report.txt");
    EXPECT_EQ(batch.files[0].size, 12u);
    EXPECT_EQ(batch.files[0].is_folder, 0u);
    EXPECT_EQ(std::string(batch.files[1].path), folder);
    EXPECT_EQ(batch.files[1].is_folder, 1u);

    // Nothing reads batches back, so the 16 slots fill and the next drop is refused.
    for (u32 i = 1; i < OS_USER_FILES_BATCH_SLOTS; ++i)
        for (const SDL_Event &e : {drop_event(SDL_DROPBEGIN), drop_event(SDL_DROPFILE, dir / "report.txt"),
                                   drop_event(SDL_DROPCOMPLETE)})
            jx_window_event(&e);
    LogWatch log;
    for (const SDL_Event &e : {drop_event(SDL_DROPBEGIN), drop_event(SDL_DROPFILE, dir / "report.txt"),
                               drop_event(SDL_DROPCOMPLETE)})
        jx_window_event(&e);
    EXPECT_EQ(log.count("user files: 16 batches unread, drop of 1 file(s) refused"), 1u);
}

// The batch slots are process-wide and never read back, so the story starts from empty slots
// in a process of its own (an earlier drop in this one would have taken some).
TEST_F(window_event, dropped_files_become_one_batch)
{
    expect_passes_in_own_process(drops_story);
}

// A drop of more paths than the drop arena holds keeps what fits and says what it skipped,
// rather than running the arena out: long paths fill it with their copies, many short ones
// with the batch's arrays made when the drop completes.
TEST_F(window_event, an_oversized_drop_is_cut_not_fatal)
{
    os_init();
    TempFolder dir;
    ASSERT_TRUE(write_text_file(dir / "f", "x"));
    std::string long_path = dir.path();
    while (long_path.size() < 4000) long_path += "/.";
    long_path += "/f";
    struct Case {
        const char *name;
        std::string path;
        u32 drops, min_kept;
    } cases[] = {
        {"4,000-byte paths", long_path, 5000, 3000},
        {"400,000 short paths", dir / "f", 400000, 100000},
    };
    for (const Case &c : cases) {
        // Batches are never read back: the drop can be posted only while a slot is free.
        u32 free_slots = 0;
        OsUserFilesBatch batch;
        for (u32 slot = 0; slot < OS_USER_FILES_BATCH_SLOTS; ++slot)
            free_slots += os_user_files_batch_get(slot, &batch) && batch.state == 0;
        LogWatch log;
        SDL_Event begin = drop_event(SDL_DROPBEGIN);
        jx_window_event(&begin);
        for (u32 i = 0; i < c.drops; ++i) {
            SDL_Event e = drop_event(SDL_DROPFILE, c.path);
            jx_window_event(&e);
        }
        SDL_Event complete = drop_event(SDL_DROPCOMPLETE);
        jx_window_event(&complete);
        EXPECT_EQ(log.count("dropped paths did not fit;"), 1u) << c.name;
        bool posted = false;
        for (u32 slot = 0; slot < OS_USER_FILES_BATCH_SLOTS && !posted; ++slot)
            posted = os_user_files_batch_get(slot, &batch) && batch.state == 1 && batch.file_count > c.min_kept &&
                     batch.file_count < c.drops && std::string(batch.files[0].path) == c.path;
        EXPECT_EQ(posted, free_slots > 0) << c.name;
    }
}

// The quit word is process-wide and cannot be cleared, so each request is checked in a child.
TEST(window_event_death, alt_f4_and_quit_request_an_end)
{
    EXPECT_EXIT(
        {
            SDL_Event f4 = key_event(SDL_KEYDOWN, SDL_SCANCODE_F4);
            jx_window_event(&f4);
            u32 before = jx_quit_requested();
            SDL_Event alt_f4 = key_event(SDL_KEYDOWN, SDL_SCANCODE_F4, KMOD_LALT);
            jx_window_event(&alt_f4);
            _exit(before == 0 && jx_quit_requested() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            SDL_Event quit = {};
            quit.type = SDL_QUIT;
            u32 result = jx_window_event(&quit);
            _exit(result == 0 && jx_quit_requested() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
