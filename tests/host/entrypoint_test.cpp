// The process entry's pure parts: the effective configuration from the app configuration and
// the command line, the argument accessors, the headless tick's sleep, and which window.dat
// files may place the window.
#include "entrypoint/entrypoint_linux.h"
#include "entrypoint/jx_engine.h"
#include "os/os_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Keeps an argument vector alive for the engine's accessors.
struct Args {
    std::vector<std::string> text;
    std::vector<char *> argv;
    explicit Args(std::vector<std::string> a) : text(std::move(a))
    {
        text.insert(text.begin(), "/opt/game/quorvane");
        for (std::string &s : text) argv.push_back(s.data());
        jx_set_args((i32)argv.size(), argv.data());
    }
};

TEST(entrypoint, effective_config_table)
{
    struct Case {
        const char *note;
        u32 headless;
        const char *headless_switch;
        f32 tick_ms;
        std::vector<std::string> args;
        u32 kind, hidden, headless_flag;
        f32 tick;
    };
    const Case cases[] = {
        {"defaults", 0, nullptr, 0.0f, {}, 0, 0, 0, 16.667f},
        {"--headless hides a kind-0 window, no tick of its own", 0, nullptr, 0.0f, {"--headless"}, 0, 1, 0, 16.667f},
        {"configured kind 1 ticks at 100 ms", 1, nullptr, 0.0f, {}, 1, 0, 1, 100.0f},
        {"--headless does not hide a windowless kind", 1, nullptr, 0.0f, {"--headless"}, 1, 0, 1, 100.0f},
        {"the switch forces kind 2", 0, "--no-window", 0.0f, {"--no-window"}, 2, 0, 1, 100.0f},
        {"the switch wins over --headless", 0, "--no-window", 0.0f, {"--headless", "--no-window"}, 2, 0, 1, 100.0f},
        {"a switch that is absent changes nothing", 0, "--no-window", 0.0f, {"--headless"}, 0, 1, 0, 16.667f},
        {"tick_ms wins over both defaults", 2, nullptr, 10.0f, {}, 2, 0, 1, 10.0f},
        {"switches are case-sensitive", 0, "--no-window", 0.0f, {"--No-Window", "--HEADLESS"}, 0, 0, 0, 16.667f},
        {"argument 0 is never a switch", 0, nullptr, 0.0f, {}, 0, 0, 0, 16.667f},
    };
    for (const Case &c : cases) {
        Args args(c.args);
        JxAppConfig cfg = {};
        cfg.headless = c.headless;
        cfg.headless_switch = c.headless_switch;
        cfg.tick_ms = c.tick_ms;
        JxEffectiveConfig ec = jx_effective_config(&cfg);
        EXPECT_EQ(ec.kind, c.kind) << c.note;
        EXPECT_EQ(ec.hidden, c.hidden) << c.note;
        EXPECT_EQ(ec.headless, c.headless_flag) << c.note;
        EXPECT_FLOAT_EQ(ec.tick_ms, c.tick) << c.note;
    }
}

// A windowed run asks SDL for a display only when the environment names one or names SDL's driver.
TEST(entrypoint, display_named_by_the_environment)
{
    struct Case {
        const char *display, *wayland, *driver;
        u32 named;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0},
        {"", "", "", 0}, // set but empty is no display
        {":0", nullptr, nullptr, 1},
        {nullptr, "wayland-0", nullptr, 1},
        {nullptr, nullptr, "offscreen", 1}, // asked for by hand: SDL answers for itself
    };
    for (const Case &c : cases)
        EXPECT_EQ(jx_display_named(c.display, c.wayland, c.driver), c.named)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " " << (c.driver ? c.driver : "-");
}

TEST(entrypoint, effective_config_sizes_name_and_vsync)
{
    Args args({});
    JxAppConfig cfg = {};
    JxEffectiveConfig ec = jx_effective_config(&cfg);
    EXPECT_STREQ(ec.name, "JX");
    EXPECT_EQ(ec.width, 1280u);
    EXPECT_EQ(ec.height, 720u);
    EXPECT_EQ(ec.vsync, 1u);

    EXPECT_EQ(ec.min_width, 0u);
    EXPECT_EQ(ec.min_height, 0u);

    cfg.name = "Quorvane";
    cfg.width = 800;
    cfg.height = -5; // each dimension falls back alone
    cfg.vsync = 2;   // neither 0 nor 1: off
    cfg.min_width = 960;
    cfg.min_height = -1; // no bound on that side
    ec = jx_effective_config(&cfg);
    EXPECT_STREQ(ec.name, "Quorvane");
    EXPECT_EQ(ec.width, 800u);
    EXPECT_EQ(ec.height, 720u);
    EXPECT_EQ(ec.vsync, 0u);
    EXPECT_EQ(ec.min_width, 960u);
    EXPECT_EQ(ec.min_height, 0u);
}

TEST(entrypoint, argument_accessors)
{
    Args args({"--replay", "a.rec", "--lanes", "--replay", "b.rec", "--record"});
    EXPECT_EQ(jx_argc(), 7);
    EXPECT_STREQ(jx_argv(0), "/opt/game/quorvane");
    EXPECT_EQ(jx_argv(7), nullptr);
    EXPECT_EQ(jx_argv(-1), nullptr);

    EXPECT_EQ(jx_has_arg("--replay"), 1u);
    EXPECT_EQ(jx_has_arg("/opt/game/quorvane"), 0u); // argument 0 is never matched
    EXPECT_EQ(jx_has_arg("--Replay"), 0u);
    EXPECT_EQ(jx_has_arg("--repla"), 0u);
    EXPECT_EQ(jx_has_arg(nullptr), 0u);

    EXPECT_STREQ(jx_arg_value("--replay"), "a.rec"); // the first occurrence wins
    EXPECT_STREQ(jx_arg_value("--lanes"), "--replay"); // a value may look like a switch
    EXPECT_EQ(jx_arg_value("--record"), nullptr);    // last place: no value
    EXPECT_EQ(jx_arg_value("--missing"), nullptr);

    Args lone({"--replay"});
    EXPECT_EQ(jx_arg_value("--replay"), nullptr);
}

TEST(entrypoint, headless_tick_sleeps_out_the_rest)
{
    struct Case {
        u64 elapsed_ns;
        f32 tick_ms;
        u64 sleep_us;
    };
    const Case cases[] = {
        {30000000ull, 100.0f, 70000},   // a 30 ms frame in a 100 ms tick
        {30999999ull, 100.0f, 70000},   // elapsed milliseconds are truncated
        {99999999ull, 100.0f, 1000},
        {100000000ull, 100.0f, 0},      // a frame of the whole tick: no sleep
        {250000000ull, 100.0f, 0},
        {10000000ull, 16.667f, 6667},
        {0ull, 10.0f, 10000},
        {5000000ull, 0.0f, 0},          // no tick: never sleeps
    };
    for (const Case &c : cases)
        EXPECT_EQ(jx_tick_sleep_us(c.elapsed_ns, c.tick_ms), c.sleep_us)
            << c.elapsed_ns << " ns at " << c.tick_ms << " ms";
}

std::vector<u8> placement_bytes(JxWindowPlacement p, u64 size = sizeof(JxWindowPlacement))
{
    std::vector<u8> bytes(size, 0);
    memcpy(bytes.data(), &p, size < sizeof p ? size : sizeof p);
    return bytes;
}

JxWindowPlacement placement(i32 x, i32 y, i32 w, i32 h, u32 show = 1, u32 flags = 0)
{
    JxWindowPlacement p = {};
    p.length = 44;
    p.flags = flags;
    p.show_cmd = show;
    p.normal_left = x;
    p.normal_top = y;
    p.normal_right = x + w;
    p.normal_bottom = y + h;
    return p;
}

TEST(entrypoint, window_dat_table)
{
    // Two displays side by side, the second one 1280 wide.
    const JxRect displays[] = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
    JxWindowPlacement foreign = placement(100, 100, 1280, 720);
    foreign.length = 40;
    JxWindowPlacement snapped = placement(100, 100, 1280, 720);
    snapped.use_rect = 1;
    snapped.rect_left = 1920;
    snapped.rect_top = 0;
    snapped.rect_right = 1920 + 640;
    snapped.rect_bottom = 1024;
    snapped.show_cmd = 3;

    struct Case {
        const char *note;
        std::vector<u8> bytes;
        u32 applied;
        JxRect rect;
        u32 maximised;
    };
    const Case cases[] = {
        {"a whole record", placement_bytes(placement(100, 50, 1280, 720)), 1, {100, 50, 1280, 720}, 0},
        {"63 bytes", placement_bytes(placement(100, 50, 1280, 720), 63), 0, {}, 0},
        {"65 bytes", placement_bytes(placement(100, 50, 1280, 720), 65), 0, {}, 0},
        {"placement length 40", placement_bytes(foreign), 0, {}, 0},
        {"on the second display", placement_bytes(placement(2000, 100, 800, 600)), 1, {2000, 100, 800, 600}, 0},
        {"mostly on a display", placement_bytes(placement(-60, -10, 800, 600)), 1, {-60, -10, 800, 600}, 0},
        {"mostly off a display", placement_bytes(placement(-600, -100, 800, 600)), 1, {560, 220, 800, 600}, 0},
        {"off every display", placement_bytes(placement(5000, 3000, 800, 600)), 1, {560, 220, 800, 600}, 0},
        {"50,000 wide", placement_bytes(placement(0, 0, 50000, 600)), 0, {}, 0},
        {"too small to use", placement_bytes(placement(0, 0, 100, 600)), 0, {}, 0},
        {"inverted rectangle", placement_bytes(placement(800, 600, -700, -500)), 0, {}, 0},
        {"maximised", placement_bytes(placement(0, 0, 1280, 720, 3)), 1, {0, 0, 1280, 720}, 1},
        {"minimised reopens normal", placement_bytes(placement(0, 0, 1280, 720, 2)), 1, {0, 0, 1280, 720}, 0},
        {"minimised from maximised reopens maximised", placement_bytes(placement(0, 0, 1280, 720, 2, 2)), 1, {0, 0, 1280, 720}, 1},
        {"a snapped window keeps its rectangle", placement_bytes(snapped), 1, {1920, 0, 640, 1024}, 0},
    };
    for (const Case &c : cases) {
        JxRect rect = {};
        u32 maximised = 7;
        u32 applied = jx_window_placement_check(c.bytes.data(), c.bytes.size(), displays, 2, &rect,
                                                &maximised);
        EXPECT_EQ(applied, c.applied) << c.note;
        if (!applied || !c.applied) continue;
        EXPECT_EQ(rect.x, c.rect.x) << c.note;
        EXPECT_EQ(rect.y, c.rect.y) << c.note;
        EXPECT_EQ(rect.w, c.rect.w) << c.note;
        EXPECT_EQ(rect.h, c.rect.h) << c.note;
        EXPECT_EQ(maximised, c.maximised) << c.note;
    }
    // No display known: nothing can be shown where it was.
    std::vector<u8> whole = placement_bytes(placement(0, 0, 800, 600));
    JxRect rect;
    u32 maximised;
    EXPECT_EQ(jx_window_placement_check(whole.data(), whole.size(), displays, 0, &rect, &maximised), 0u);
    EXPECT_EQ(jx_window_placement_check(nullptr, 64, displays, 2, &rect, &maximised), 0u);
}

// A disk that fills while window.dat is written (a file size limit stands in for it) leaves the
// place saved before whole, and no temporary file.
TEST(entrypoint, a_window_dat_save_that_fails_keeps_the_old_one)
{
    TempFolder dir;
    std::string path = dir / "window.dat";
    JxWindowPlacement old_place = placement(100, 50, 1280, 720), new_place = placement(7, 9, 800, 600);
    new_place.length = 44;
    ASSERT_EQ(jx_window_dat_write(path.c_str(), &old_place), 1u);
    const std::string before = read_text_file(path);
    ASSERT_EQ(before.size(), 64u);
    struct rlimit was, small;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    small = was;
    small.rlim_cur = 30;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    u32 written = jx_window_dat_write(path.c_str(), &new_place);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(read_text_file(path), before);
    EXPECT_FALSE(os_file_exists((path + ".tmp").c_str()));
    EXPECT_EQ(jx_window_dat_write(path.c_str(), &new_place), 1u);
    EXPECT_NE(read_text_file(path), before);
}

// A stored window that would hide part of the game (moved off, larger than its display, left on
// a display that is gone) opens fitted to a display and centred; one mostly on a display stays.
TEST(entrypoint, a_stored_window_comes_back_on_screen)
{
    const JxRect one[] = {{0, 0, 1920, 1080}};
    const JxRect two[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const JxRect panel[] = {{0, 32, 1920, 1048}}; // usable bounds below a top panel
    struct Case {
        const char *note;
        std::vector<JxRect> displays;
        JxWindowPlacement stored;
        JxRect want;
    };
    auto displays = [](const JxRect *d, u32 n) { return std::vector<JxRect>(d, d + n); };
    const Case cases[] = {
        {"off to the left", displays(one, 1), placement(-1100, 100, 1280, 720), {320, 180, 1280, 720}},
        {"off to the right", displays(one, 1), placement(1500, 100, 1280, 720), {320, 180, 1280, 720}},
        {"off the top", displays(one, 1), placement(100, -500, 1280, 720), {320, 180, 1280, 720}},
        {"off the bottom", displays(one, 1), placement(100, 700, 1280, 720), {320, 180, 1280, 720}},
        {"a third off (the whole screen's size)", displays(one, 1), placement(320, 180, 1920, 1080),
         {0, 0, 1920, 1080}},
        {"larger than the display", displays(one, 1), placement(0, 0, 2560, 1440), {0, 0, 1920, 1080}},
        {"taller than the display", displays(one, 1), placement(100, 0, 1280, 1200), {320, 0, 1280, 1080}},
        {"larger than the display it is on", displays(two, 2), placement(2000, 0, 1600, 900),
         {1920, 62, 1280, 900}},
        {"on a display no longer connected", displays(one, 1), placement(2200, 100, 1280, 720),
         {320, 180, 1280, 720}},
        {"the whole screen under a panel", displays(panel, 1), placement(0, 0, 1920, 1080), {0, 32, 1920, 1048}},
        {"a little off stays", displays(one, 1), placement(-64, 0, 1280, 720), {-64, 0, 1280, 720}},
        {"across two displays, mostly on one, stays", displays(two, 2), placement(1800, 100, 1280, 720),
         {1800, 100, 1280, 720}},
        {"maximised, off screen", displays(one, 1), placement(-3000, 0, 1280, 720, 3), {320, 180, 1280, 720}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        std::vector<u8> bytes = placement_bytes(c.stored);
        JxRect r = {};
        u32 maximised = 7;
        ASSERT_EQ(jx_window_placement_check(bytes.data(), bytes.size(), c.displays.data(), (u32)c.displays.size(),
                                            &r, &maximised),
                  1u);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
        EXPECT_EQ(maximised, c.stored.show_cmd == 3 ? 1u : 0u);
        // Whatever was stored, at least three quarters of the window is on one display.
        i64 best = 0;
        for (const JxRect &d : c.displays) {
            i64 w = std::min<i64>((i64)r.x + r.w, (i64)d.x + d.w) - std::max(r.x, d.x);
            i64 h = std::min<i64>((i64)r.y + r.h, (i64)d.y + d.h) - std::max(r.y, d.y);
            if (w > 0 && h > 0) best = std::max(best, w * h);
        }
        EXPECT_GE(best * 4, (i64)r.w * r.h * 3);
    }
}

// A player's session with the window, as the tracker sees it: the file written after each
// settled move or size, and what the next start reads back from it.
TEST(entrypoint, placement_follows_the_window_and_keeps_the_normal_size)
{
    const JxRect screen[] = {{0, 0, 1920, 1080}};
    const JxRect normal = {100, 50, 1280, 720}, full = {0, 0, 1920, 1080}, moved = {300, 200, 1000, 600};
    const u64 ms = 1000000ull;
    struct Step {
        const char *note;
        u32 show;
        JxRect rect;
        u32 want_maximised;  // as the next start reads the record
        JxRect want;         // the rectangle it opens at (restored from maximised: this size)
    };
    const Step steps[] = {
        {"normal", 1, normal, 0, normal},
        {"maximised keeps its normal size", 3, full, 1, normal},
        {"minimised from maximised", 2, {0, 0, 0, 0}, 1, normal},
        {"restored and moved", 1, moved, 0, moved},
        {"minimised from normal", 2, {0, 0, 0, 0}, 0, moved},
        {"maximised again", 3, full, 1, moved},
    };
    JxPlacementTrack t = {};
    u64 now = 10 * ms;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.note);
        // A drag is a stream of changes: the save waits until it has been quiet for the delay.
        for (u32 i = 0; i < 3; i++) {
            jx_placement_changed(&t, now);
            now += 200 * ms;
            EXPECT_EQ(jx_placement_save_due(&t, now), 0u) << "still dragging";
        }
        EXPECT_EQ(jx_placement_save_due(&t, now + 299 * ms), 0u);
        now += 300 * ms;
        ASSERT_EQ(jx_placement_save_due(&t, now), 1u) << "saved once the drag stopped";
        EXPECT_EQ(jx_placement_save_due(&t, now + 1000 * ms), 0u) << "once";
        jx_placement_settle(&t, s.show, s.rect);
        JxWindowPlacement p = jx_placement_record(&t, s.show, s.rect);
        EXPECT_EQ(p.show_cmd, s.show);
        JxRect rect = {};
        u32 maximised = 7;
        ASSERT_EQ(jx_window_placement_check(&p, sizeof p, screen, 1, &rect, &maximised), 1u);
        EXPECT_EQ(maximised, s.want_maximised);
        EXPECT_EQ(rect.x, s.want.x);
        EXPECT_EQ(rect.y, s.want.y);
        EXPECT_EQ(rect.w, s.want.w);
        EXPECT_EQ(rect.h, s.want.h);
    }
    // Nothing changed since: nothing to save.
    EXPECT_EQ(jx_placement_save_due(&t, now + 5000 * ms), 0u);
    // A window never seen normal (first shown maximised) saves the rectangle it has.
    JxPlacementTrack fresh = {};
    JxWindowPlacement p = jx_placement_record(&fresh, 3, full);
    EXPECT_EQ(p.normal_right - p.normal_left, 1920);
}

} // namespace

// The main thread's name is what ps and top list as the process: the program file's base name,
// cut to the kernel's 15 bytes, whatever folder the game was started from.
TEST(entrypoint, the_main_thread_is_named_after_the_program)
{
    auto comm = [] {
        char buf[64] = {};
        FILE *f = fopen("/proc/self/comm", "rb");
        size_t n = f ? fread(buf, 1, sizeof buf - 1, f) : 0;
        if (f) fclose(f);
        std::string s(buf, n);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    };
    const std::string before = comm();
    struct Case {
        const char *program, *comm;
    } cases[] = {
        {"/opt/game/quorvane", "quorvane"},
        {"quorvane", "quorvane"},
        {"./build/rel/a_program_name_of_twenty", "a_program_name_"}, // the kernel's 15 bytes
        {"", "jx"},
        {nullptr, "jx"},
    };
    for (const Case &c : cases) {
        jx_name_main_thread(c.program);
        EXPECT_EQ(comm(), c.comm) << (c.program ? c.program : "(none)");
    }
    jx_name_main_thread(before.c_str());
}
