// The engine host as a process: the demo program (stub game, fake neighbours) started with
// arguments and environment, stopped by signals, and judged by its exit code, its log lines,
// its progress records and the files it leaves. Window cases run against a private X server
// and are skipped when none can be started. The demo built with test settings talks to an
// in-test diagnostics site.
#include "child.h"
#include "fakes/fakes.h"
#include "telemetry_events.h"

#include "support/api_site.h"
#include "support/temp_folder.h"
#include "support/xr_validation.h"

#include <ctype.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct process : ::testing::Test {
    static pid_t xvfb_pid;
    static std::string display;

    // One X server for the whole program, on a display number of its own: low numbers are
    // where other programs' servers (and their abstract sockets, shared across sandboxes
    // that share the network) usually are.
    static void SetUpTestSuite()
    {
        for (int attempt = 0; attempt < 20 && display.empty(); ++attempt) {
            std::string name = ":" + std::to_string(1000 + (getpid() * 7 + attempt * 131) % 50000);
            xvfb_pid = fork();
            if (xvfb_pid < 0) return;
            if (xvfb_pid == 0) {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execlp("Xvfb", "Xvfb", name.c_str(), "-nolisten", "tcp", "-screen", "0",
                       "1920x1080x24", (char *)nullptr);
                _exit(127);
            }
            // A loaded machine may take many seconds to bring a server up.
            auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(TEST_WAIT_MS);
            while (std::chrono::steady_clock::now() < give_up) {
                int status;
                if (waitpid(xvfb_pid, &status, WNOHANG) == xvfb_pid) { // taken, or no server
                    xvfb_pid = -1;
                    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return;
                    break;
                }
                if (run_command("DISPLAY=" + name + " xdpyinfo >/dev/null 2>&1 && echo up") == "up\n") {
                    display = name;
                    break;
                }
                usleep(25000);
            }
            if (display.empty() && xvfb_pid > 0) { // up but unreachable: not ours to use
                kill(xvfb_pid, SIGTERM);
                waitpid(xvfb_pid, nullptr, 0);
                xvfb_pid = -1;
            }
        }
    }
    // The display goes with its server: the next suite starts one of its own.
    static void TearDownTestSuite()
    {
        if (xvfb_pid > 0) {
            kill(xvfb_pid, SIGTERM);
            waitpid(xvfb_pid, nullptr, 0);
        }
        xvfb_pid = -1;
        display.clear();
    }

    TempFolder data;
    std::unique_ptr<Child> child;

    bool run(const std::vector<std::string> &args, std::vector<std::string> env = {},
             bool progress = false, const char *program = "JX_HOST_DEMO")
    {
        std::vector<std::string> argv = {getenv(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back("XDG_DATA_HOME=" + data.path());
        env.push_back("LOCALAPPDATA=" + data.path());
        bool own_display = false, own_watchdog = false;
        for (const std::string &e : env) own_display = own_display || e.rfind("DISPLAY=", 0) == 0;
        for (const std::string &e : env) own_watchdog = own_watchdog || e.rfind("JX_WATCHDOG_S=", 0) == 0;
        if (!own_watchdog) env.push_back("JX_WATCHDOG_S=off");
        if (!own_display) env.push_back("DISPLAY=" + display);
        child = std::make_unique<Child>();
        return child->start(argv, env, progress);
    }
    std::string log() { return "DISPLAY=" + display + "\n" + child->out() + child->err(); }
    bool have_display() const { return !display.empty(); }
    std::string window_dat() const { return data / "jx_host_demo/window.dat"; }
};

pid_t process::xvfb_pid = -1;
std::string process::display;

#define NEED_DISPLAY()                                                  \
    if (!have_display()) GTEST_SKIP() << "no X server could be started"

// The per-lane counts the stub game logs at shutdown.
struct Counts {
    std::vector<unsigned> init, frames;
};

std::vector<unsigned> number_list(const std::string &log, const std::string &label)
{
    std::vector<unsigned> out;
    size_t at = log.find(label);
    if (at == std::string::npos) return out;
    at += label.size();
    while (at < log.size() && isdigit((unsigned char)log[at])) {
        size_t used = 0;
        out.push_back((unsigned)std::stoul(log.substr(at), &used));
        at += used;
        if (at < log.size() && log[at] == ',') ++at;
    }
    return out;
}

Counts shutdown_counts(const std::string &log)
{
    return Counts{number_list(log, "init per lane "), number_list(log, "frames per lane ")};
}

// True when text holds before, a decimal number, then after.
bool has_count_line(const std::string &text, const std::string &before, const std::string &after)
{
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        size_t end = at + before.size();
        size_t digits = end;
        while (digits < text.size() && isdigit((unsigned char)text[digits])) ++digits;
        if (digits > end && text.compare(digits, after.size(), after) == 0) return true;
    }
    return false;
}

// The records of a progress stream: 104 bytes each (64 of text), or 296 (256 of text) when
// the child was given JX_PROGRESS_LAYOUT=3.
struct Record {
    unsigned magic, stage, a, b;
    unsigned long long x;
    std::string text;
};

std::vector<Record> records(const std::string &bytes, size_t size = 104)
{
    std::vector<Record> out;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        Record r;
        memcpy(&r.magic, bytes.data() + at, 4);
        memcpy(&r.stage, bytes.data() + at + 4, 4);
        memcpy(&r.a, bytes.data() + at + 8, 4);
        memcpy(&r.b, bytes.data() + at + 12, 4);
        memcpy(&r.x, bytes.data() + at + 16, 8);
        r.text = std::string(bytes.data() + at + 40, strnlen(bytes.data() + at + 40, size - 40));
        out.push_back(r);
    }
    return out;
}

// The stage-8 texts a launcher matches word for word.
const char *const NO_HEADSET_TEXT =
    "No VR headset connected to this PC. Put on the Quest and turn on Quest Link (Quick Settings > "
    "Quest Link) with the Meta Horizon Link app running, or start SteamVR, then Run again.";
const char *const NO_RUNTIME_TEXT =
    "No PC VR software on this PC. Install the Meta Horizon Link app (or SteamVR), then Run again.";
const char *const RUNTIME_FAILED_TEXT = "The VR runtime could not start this app. Show full log has its xr: lines.";

TEST_F(process, headless_run_reports_first_frame_and_ends_cleanly_on_signals)
{
    for (int sig : {SIGINT, SIGTERM}) {
        ASSERT_TRUE(run({"--no-window", "--lanes", "4"}, {}, true));
        ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
        child->send(sig);
        EXPECT_EQ(child->wait_exit(), 0) << log();
        std::string text = log();
        EXPECT_TRUE(has_count_line(text, "Starting with 4 lanes of ", " threads")) << text;
        EXPECT_TRUE(has_count_line(text, "lanes: 4 (--lanes) of ", " threads")) << text;
        Counts counts = shutdown_counts(text);
        EXPECT_EQ(counts.init, std::vector<unsigned>(4, 1u)) << text;
        ASSERT_EQ(counts.frames.size(), 4u) << text;
        for (unsigned f : counts.frames) EXPECT_EQ(f, counts.frames[0]) << text;
        EXPECT_EQ(child->progress().size(), 104u);
        std::vector<Record> r = records(child->progress());
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(child->progress().substr(0, 8), std::string("\x02\x50\x78\x4a\x06\x00\x00\x00", 8));
        EXPECT_EQ(r[0].a, 1u);
        EXPECT_EQ(r[0].b, 1u);
        EXPECT_EQ(r[0].text, "first_frame");
    }
}

// The quit word is sampled before the game's frame: a request made during frame 3 is seen
// by frame 4, which is the last.
// The level the game asks for holds from the engine's first line: no INFO from the start-up.
TEST_F(process, the_games_log_level_holds_from_the_first_line)
{
    ASSERT_TRUE(run({"--no-window", "--quiet"}, {"JX_STUB_QUIT_AFTER=1"}));
    EXPECT_EQ(child->wait_exit(), 0) << log();
    EXPECT_NE(log().find("stub game: first frame"), std::string::npos) << log();
    EXPECT_EQ(log().find(": INFO "), std::string::npos) << log();
    EXPECT_EQ(log().find(": VERBOSE "), std::string::npos) << log();
}

// Without a display a windowed run ends with one line that says so; --help needs none.
TEST_F(process, no_display_is_one_line_and_help_needs_none)
{
    const std::vector<std::string> none = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="};
    ASSERT_TRUE(run({}, none));
    EXPECT_EQ(child->wait_exit(), 1) << log();
    std::string text = child->out() + child->err();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("no display: neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << text;

    for (const char *help : {"--help", "-h"}) {
        ASSERT_TRUE(run({"--lanes", "2", help}, none));
        EXPECT_EQ(child->wait_exit(), 0) << log();
        for (const char *line : {"usage: jx_host_demo", "--quiet ", "--headless ", "--lanes N|auto", "JX_LANES"})
            EXPECT_NE(child->out().find(line), std::string::npos) << line << "\n" << log();
        EXPECT_EQ(child->err(), "");
        EXPECT_EQ(child->out().find("[T0:"), std::string::npos) << log(); // the engine never started
    }
}

TEST_F(process, a_quit_from_the_game_ends_after_the_next_frame)
{
    ASSERT_TRUE(run({"--no-window", "--lanes", "3"}, {"JX_STUB_QUIT_AFTER=3"}));
    EXPECT_EQ(child->wait_exit(), 0) << log();
    Counts counts = shutdown_counts(log());
    EXPECT_EQ(counts.frames, std::vector<unsigned>(3, 4u)) << log();
    EXPECT_NE(log().find("frame index 4"), std::string::npos);
}

TEST_F(process, a_second_signal_ends_a_stuck_run)
{
    ASSERT_TRUE(run({"--no-window", "--lanes", "2"}, {"JX_STUB_HANG_AT_SHUTDOWN=1"}));
    ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
    child->send(SIGINT);
    ASSERT_TRUE(child->wait_for("stub game: hanging in shutdown")) << log();
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 128 + SIGINT) << log();
}

TEST_F(process, xr_required_without_a_gpu_fails_without_a_record)
{
    ASSERT_TRUE(run({"--no-window", "--xr"}, {"JX_FAKE_XR=1"}, true));
    EXPECT_EQ(child->wait_exit(), 1) << log();
    EXPECT_NE(log().find("xr: JxAppConfig.xr is REQUIRED, but the app runs without a GPU; exiting"),
              std::string::npos)
        << log();
    EXPECT_EQ(child->progress(), "");
    EXPECT_EQ(log().find("stub game: first frame"), std::string::npos);
    EXPECT_EQ(shutdown_counts(log()).init.size(), shutdown_counts(log()).frames.size());
}

TEST_F(process, no_gpu_device_ends_before_any_lane_or_game_hook)
{
    NEED_DISPLAY();
    ASSERT_TRUE(run({"--headless"}, {"JX_FAKE_GPU=none"}));
    EXPECT_EQ(child->wait_exit(), 1) << log();
    EXPECT_NE(log().find("jx_init: no GPU device could be created; exiting"), std::string::npos);
    EXPECT_EQ(log().find("stub game:"), std::string::npos) << log();
}

TEST_F(process, a_lost_device_ends_the_run_and_skips_gpu_teardown)
{
    NEED_DISPLAY();
    ASSERT_TRUE(run({"--headless", "--lanes", "2"}, {"JX_FAKE_GPU=lost:5"}));
    EXPECT_EQ(child->wait_exit(), 1) << log();
    std::string text = log();
    EXPECT_NE(text.find("gpu device lost — shutting down. see gpu device-lost log above"), std::string::npos);
    EXPECT_NE(text.find("jx_shutdown: the gpu device is lost; skipping gpu teardown"), std::string::npos);
    // Lost at the fifth begin: four frames ran on both lanes.
    EXPECT_EQ(shutdown_counts(text).frames, std::vector<unsigned>(2, 4u)) << text;
}

// A CPU device draws on the lanes' cores: a slow start-up on a busy machine is not a stuck lane.
TEST_F(process, a_cpu_device_gives_the_lanes_its_frame_deadline)
{
    NEED_DISPLAY();
    for (const char *kind : {"cpu", "gpu"}) {
        // The environment's threshold still wins over the raised one.
        ASSERT_TRUE(run({"--headless", "--lanes", "2"},
                        {std::string("JX_FAKE_GPU=") + kind, "JX_STUB_QUIT_AFTER=2", "JX_WATCHDOG_S=600"}));
        EXPECT_EQ(child->wait_exit(), 0) << log();
        EXPECT_EQ(log().find("lane watchdog: 600 s on a CPU device") != std::string::npos, kind[0] == 'c')
            << kind << "\n" << log();
    }
}

TEST_F(process, xr_required_and_unavailable_sends_its_code)
{
    NEED_DISPLAY();
    struct Case {
        const char *reason;
        unsigned code;
        const char *text;
    };
    for (Case c : {Case{"1", 13, NO_RUNTIME_TEXT}, Case{"2", 12, NO_HEADSET_TEXT}, Case{"3", 14, RUNTIME_FAILED_TEXT},
                   Case{"session-fail", 14, RUNTIME_FAILED_TEXT}}) {
        // The wide records carry the whole text.
        ASSERT_TRUE(run({"--headless", "--xr", "--lanes", "2"},
                        {std::string("JX_FAKE_XR=") + c.reason, "JX_PROGRESS_LAYOUT=3"}, true));
        EXPECT_EQ(child->wait_exit(), 1) << log();
        ASSERT_EQ(child->progress().size() % 296, 0u) << c.reason;
        std::vector<Record> r = records(child->progress(), 296);
        ASSERT_EQ(r.size(), 1u) << c.reason;
        EXPECT_EQ(r[0].stage, 8u);
        EXPECT_EQ(r[0].a, c.code) << c.reason;
        EXPECT_EQ(r[0].text, c.text) << c.reason;
        Counts counts = shutdown_counts(log());
        EXPECT_EQ(counts.init, std::vector<unsigned>(2, 1u)) << log();
        EXPECT_EQ(counts.frames, std::vector<unsigned>(2, 0u)) << log();
    }
}

// The demo over the real XR layer: the fake OpenXR runtime, found by the system loader
// through its manifest, plays a runtime without a headset or without Vulkan.
TEST_F(process, a_real_runtime_that_cannot_start_sends_its_code)
{
    NEED_DISPLAY();
    if (!getenv("JX_HOST_DEMO_XR")) GTEST_SKIP() << "built without the XR layer";
    struct Case {
        std::string manifest;
        const char *scenario;
        unsigned code;
        const char *log_line, *text;
    };
    std::string manifest = getenv("JX_FAKE_XR_MANIFEST");
    Case cases[] = {
        {data / "absent.json", "", 13, "xr: no OpenXR runtime is installed or active", NO_RUNTIME_TEXT},
        {manifest, "no_headset", 12, "has no headset available", NO_HEADSET_TEXT},
        {manifest, "no_vulkan_enable2", 14, "xr: the runtime lacks required extension XR_KHR_vulkan_enable2",
         RUNTIME_FAILED_TEXT},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(run({"--headless", "--xr", "--lanes", "2"},
                        {"XR_RUNTIME_JSON=" + c.manifest, std::string("JX_FAKE_XR_SCENARIO=") + c.scenario,
                         std::string("LSAN_OPTIONS=") + getenv("JX_HOST_XR_LSAN")},
                        true, "JX_HOST_DEMO_XR"));
        EXPECT_EQ(child->wait_exit(), 1) << log();
        EXPECT_NE(log().find(c.log_line), std::string::npos) << log();
        std::vector<Record> r = records(child->progress());
        ASSERT_EQ(r.size(), 1u) << c.scenario << log();
        EXPECT_EQ(r[0].stage, 8u);
        EXPECT_EQ(r[0].a, c.code) << c.scenario;
        // The narrow record keeps the text's first 63 bytes.
        EXPECT_EQ(r[0].text, std::string(c.text).substr(0, 63)) << c.scenario;
        EXPECT_EQ(shutdown_counts(log()).frames, std::vector<unsigned>(2, 0u)) << log();
    }
}

// The lines appear in text in this order (the failure names the first one that does not).
static ::testing::AssertionResult in_order(const std::string &text, std::initializer_list<const char *> lines)
{
    size_t at = 0;
    for (const char *line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos) return ::testing::AssertionFailure() << "'" << line << "' missing\n" << text;
    }
    return ::testing::AssertionSuccess();
}

// Where the environment enables the Khronos core validation layer it prints what it finds to the
// child's output. A layer older than the floor's extension (Debian 12's) refuses the floor space
// the fake lists, with these two messages: the session starts at origin 3 then.
static const char k_floor_refused[] = "VUID-XrReferenceSpaceCreateInfo-referenceSpaceType-parameter";

static std::string unexpected_xr_validation(const std::string &text)
{
    return xr_validation_errors(text, {k_floor_refused, "VUID-xrCreateReferenceSpace-createInfo-parameter"});
}

// With the fake runtime healthy, the window's demo runs the session's frames, and a quit
// walks the session out through the runtime.
TEST_F(process, a_real_runtime_session_runs_frames_and_ends_on_a_quit)
{
    NEED_DISPLAY();
    if (!getenv("JX_HOST_DEMO_XR")) GTEST_SKIP() << "built without the XR layer";
    std::string calls = data / "runtime.log";
    ASSERT_TRUE(run({"--xr", "--lanes", "2"},
                    {std::string("XR_RUNTIME_JSON=") + getenv("JX_FAKE_XR_MANIFEST"), "JX_FAKE_XR_LOG=" + calls,
                     std::string("LSAN_OPTIONS=") + getenv("JX_HOST_XR_LSAN")},
                    false, "JX_HOST_DEMO_XR"));
    ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
    EXPECT_TRUE(in_order(log(), {"xr: session created", "xr: session state READY", "xr: session state SYNCHRONIZED",
                                 "xr: session state VISIBLE", "xr: session state FOCUSED",
                                 "xr: window vsync off while the session paces frames", "xr: session state STOPPING",
                                 "xr: session state EXITING", "xr: the runtime ended the session; quitting"}));
    // The fake's call log, one call a line; its proc-address lookups name calls mid-line.
    std::string runtime = "\n" + read_text_file(calls);
    size_t ends = 0, exits = 0;
    for (size_t i = runtime.find("\nxrEndFrame "); i != std::string::npos; i = runtime.find("\nxrEndFrame ", i + 1)) {
        ends += 1;
        EXPECT_LT(runtime.find(" layers=0 ", i), runtime.find('\n', i + 1)) << runtime;
    }
    for (size_t i = runtime.find("\nxrRequestExitSession"); i != std::string::npos;
         i = runtime.find("\nxrRequestExitSession", i + 1))
        exits += 1;
    EXPECT_GT(ends, 0u) << runtime;
    EXPECT_EQ(exits, 1u) << runtime;
    EXPECT_EQ(unexpected_xr_validation(log()), "");
}

// Headless over the real layers: the GPU device is made on the runtime's adapter, the runtime's
// swapchains (with depth) are made and imported, and the session is created. Nothing is drawn
// into them. Whether the floor space was made is read from the run (xr_layer_outcome): the
// environment's layer decides, the fake refusing it and a child with no layer show both outcomes.
TEST_F(process, a_real_runtime_headless_session_imports_the_runtime_swapchains)
{
    NEED_DISPLAY();
    if (!getenv("JX_HOST_DEMO_XR")) GTEST_SKIP() << "built without the XR layer";
    struct Case {
        const char *what;
        const char *env;
        int refused;
    } cases[] = {
        {"the environment's layers", "JX_FAKE_XR_SCENARIO=", -1},
        {"the runtime refuses the floor space", "JX_FAKE_XR_SCENARIO=no_floor_space", 1},
        {"no layer in between", "XR_ENABLE_API_LAYERS=", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string calls = data / (std::string(c.what) + ".log");
        ASSERT_TRUE(run({"--headless", "--xr", "--lanes", "2"},
                        {std::string("XR_RUNTIME_JSON=") + getenv("JX_FAKE_XR_MANIFEST"), "JX_FAKE_XR_LOG=" + calls,
                         c.env, std::string("LSAN_OPTIONS=") + getenv("JX_HOST_XR_LSAN")},
                        false, "JX_HOST_DEMO_XR"));
        ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
        child->send(SIGINT);
        EXPECT_EQ(child->wait_exit(), 0) << log();
        const std::string runtime = read_text_file(calls);
        const bool warned = log().find("xr: the session lists LOCAL_FLOOR but refused to make it") != std::string::npos;
        const bool runtime_refused = c.refused == 1 && runtime.find("xrCreateReferenceSpace type=1000426000") !=
                                                           std::string::npos;
        const bool layer_refused = xr_validation_reported(log(), k_floor_refused) > 0;
        EXPECT_TRUE(xr_layer_outcome(warned, runtime_refused, layer_refused, c.refused)) << log();
        const char *created = warned ? "xr: session created (origin 3, hand tracking off)"
                                     : "xr: session created (origin 1, hand tracking off)";
        EXPECT_TRUE(in_order(log(), {"xr: runtime jx fake runtime", "xr: Vulkan device uuid ",
                                     "Vulkan: adapter llvmpipe", "xr: swapchain 1440x1584 x2 views, 3 images, depth D32F",
                                     created}));
        EXPECT_EQ(log().find("could not be imported"), std::string::npos) << log();
        EXPECT_EQ(log().find("xrCreateReferenceSpace failed"), std::string::npos) << log();
        EXPECT_EQ(unexpected_xr_validation(log()), "");
    }
}

// The simulator in the window: its session walks up to FOCUSED while frames run, and a quit
// walks it out one state a frame before the run ends.
TEST_F(process, the_simulator_session_runs_and_walks_out_on_a_quit)
{
    NEED_DISPLAY();
    if (!getenv("JX_HOST_DEMO_XR")) GTEST_SKIP() << "built without the XR layer";
    ASSERT_TRUE(run({"--xr-sim", "--lanes", "2"}, {std::string("LSAN_OPTIONS=") + getenv("JX_HOST_XR_LSAN")}, false,
                    "JX_HOST_DEMO_XR"));
    ASSERT_TRUE(child->wait_for("xr: session state FOCUSED")) << log();
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
    EXPECT_TRUE(in_order(log(), {"xr: simulator, 1680 x 1760 per eye (", "xr: session created (simulator)",
                                 "xr: session state READY", "xr: session state SYNCHRONIZED",
                                 "xr: session state VISIBLE", "xr: session state FOCUSED", "xr: session state STOPPING",
                                 "xr: session state IDLE", "xr: session state EXITING",
                                 "xr: the runtime ended the session; quitting"}));
}

TEST_F(process, no_xr_wins_over_xr)
{
    NEED_DISPLAY();
    ASSERT_TRUE(run({"--headless", "--no-xr", "--xr"}, {"JX_FAKE_XR=1"}));
    ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
    EXPECT_EQ(log().find("xr:"), std::string::npos) << log();
}

// With a session running, a quit goes to the runtime first; the run ends when the session
// does.
TEST_F(process, a_quit_with_an_xr_session_ends_through_the_runtime)
{
    NEED_DISPLAY();
    ASSERT_TRUE(run({"--headless", "--xr", "--lanes", "2"}, {"JX_FAKE_XR=run"}));
    ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
    EXPECT_NE(log().find("xr: the runtime ended the session; quitting"), std::string::npos) << log();
}

TEST_F(process, a_replay_file_sets_the_lane_count_below_the_environment)
{
    std::string header(60, '\0');
    unsigned version = 4, lanes = 3;
    memcpy(header.data(), "1REC", 4);
    memcpy(header.data() + 4, &version, 4);
    memcpy(header.data() + 20, &lanes, 4);
    std::string replay = data / "run.rec";
    ASSERT_TRUE(write_text_file(replay, header));

    ASSERT_TRUE(run({"--no-window", "--replay", replay}, {"JX_STUB_QUIT_AFTER=1"}));
    EXPECT_EQ(child->wait_exit(), 0) << log();
    EXPECT_NE(log().find("input replay: 3 lanes, as recorded (--lanes or JX_LANES override)"), std::string::npos);
    EXPECT_TRUE(has_count_line(log(), "Starting with 3 lanes of ", " threads")) << log();

    ASSERT_TRUE(run({"--no-window", "--replay", replay}, {"JX_STUB_QUIT_AFTER=1", "JX_LANES=2"}));
    EXPECT_EQ(child->wait_exit(), 0) << log();
    EXPECT_TRUE(has_count_line(log(), "Starting with 2 lanes of ", " threads")) << log();
}

TEST_F(process, shortcut_labels_follow_the_keyboard_layout)
{
    NEED_DISPLAY();
    struct Case {
        const char *layout;
        bool foreign;
    };
    for (Case c : {Case{"fr", true}, Case{"us", false}}) {
        std::string set = run_command("setxkbmap -display " + display + " " + c.layout +
                                      " 2>&1; setxkbmap -display " + display + " -query 2>&1");
        // Some X servers take the command but keep their keymap.
        if (set.find(std::string("layout:     ") + c.layout) == std::string::npos)
            GTEST_SKIP() << "the X server did not take layout " << c.layout << ": " << set;
        ASSERT_TRUE(run({"--headless"}, {"JX_STUB_QUIT_AFTER=1"}));
        EXPECT_EQ(child->wait_exit(), 0) << log();
        EXPECT_TRUE(has_count_line(log(), "keyboard: layout read, ", " shortcut labels on other keys")) << log();
        bool none = log().find("keyboard: layout read, 0 shortcut labels") != std::string::npos;
        EXPECT_EQ(!none, c.foreign) << c.layout << "\n" << log();
    }
}

TEST_F(process, a_hidden_window_never_touches_window_dat)
{
    NEED_DISPLAY();
    write_text_file(window_dat() + ".keep", "");
    ASSERT_TRUE(run({"--headless"}));
    ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
    std::string info = run_command("DISPLAY=" + display + " xwininfo -name JX 2>&1");
    EXPECT_NE(info.find("IsUnMapped"), std::string::npos) << info;
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
    EXPECT_EQ(read_text_file(window_dat()), "");
    EXPECT_NE(access(window_dat().c_str(), F_OK), 0);
}

TEST_F(process, a_shown_window_saves_and_reopens_its_place)
{
    NEED_DISPLAY();
    ASSERT_TRUE(run({}));
    ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
    std::string info = run_command("DISPLAY=" + display + " xwininfo -name JX 2>&1");
    EXPECT_NE(info.find("IsViewable"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 720"), std::string::npos) << info;
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
    std::string saved = read_text_file(window_dat());
    ASSERT_EQ(saved.size(), 64u);
    unsigned length;
    memcpy(&length, saved.data(), 4);
    EXPECT_EQ(length, 44u);

    // A stored place of 800x600 at (200, 150) is where the next run opens.
    int rect[4] = {200, 150, 1000, 750};
    memcpy(saved.data() + 28, rect, sizeof rect);
    ASSERT_TRUE(write_text_file(window_dat(), saved));
    ASSERT_TRUE(run({}));
    ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
    info = run_command("DISPLAY=" + display + " xwininfo -name JX 2>&1");
    EXPECT_NE(info.find("Absolute upper-left X:  200"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  150"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 800"), std::string::npos) << info;
    child->send(SIGTERM);
    EXPECT_EQ(child->wait_exit(), 0) << log();
}

// window.dat's show command and normal rectangle (left, top, right, bottom); show 0 when the
// file is not a whole record yet.
struct SavedPlace {
    unsigned show = 0;
    int normal[4] = {};
};

SavedPlace saved_place(const std::string &path)
{
    SavedPlace p;
    std::string bytes = read_text_file(path);
    if (bytes.size() != 64) return p;
    memcpy(&p.show, bytes.data() + 8, 4);
    memcpy(p.normal, bytes.data() + 28, sizeof p.normal);
    return p;
}

// Polls window.dat until it holds a normal window of width x height that also passes more
// (about a minute).
bool wait_for_place(const std::string &path, int width, int height, bool (*more)(const SavedPlace &))
{
    for (int ms = 0; ms < 60000; ms += 20) {
        SavedPlace p = saved_place(path);
        if (p.show == 1 && p.normal[2] - p.normal[0] == width && p.normal[3] - p.normal[1] == height && more(p))
            return true;
        usleep(20000);
    }
    return false;
}

// Each size or move is written once it has settled, while the program runs: a killed program
// keeps the last one. The place written is the window's real one: the first move goes to 0,0,
// which SDL on X never hears of. (No window manager runs here, so there is no maximised state
// to see: the entry test covers the maximised placement.)
TEST_F(process, each_settled_size_or_move_is_saved_while_running)
{
    NEED_DISPLAY();
    ASSERT_TRUE(run({}));
    ASSERT_TRUE(child->wait_for("stub game: first frame")) << log();
    const std::string x = "DISPLAY=" + display + " ";
    const std::string id = run_command(x + "xdotool search --name '^JX$' | head -1");
    ASSERT_FALSE(id.empty()) << log();
    const std::string win = id.substr(0, id.find('\n'));
    run_command(x + "xdotool windowmove " + win + " 0 0");
    run_command(x + "xdotool windowsize " + win + " 1000 600");
    EXPECT_TRUE(wait_for_place(window_dat(), 1000, 600, [](const SavedPlace &) { return true; })) << log();
    SavedPlace corner = saved_place(window_dat());
    EXPECT_EQ(corner.normal[0], 0);
    EXPECT_EQ(corner.normal[1], 0);
    run_command(x + "xdotool windowmove " + win + " 40 30");
    EXPECT_TRUE(wait_for_place(window_dat(), 1000, 600, [](const SavedPlace &p) { return p.normal[0] == 40 && p.normal[1] == 30; }))
        << log();
    run_command(x + "xdotool windowsize " + win + " 1920 1080");
    EXPECT_TRUE(wait_for_place(window_dat(), 1920, 1080, [](const SavedPlace &) { return true; })) << log();
    child->send(SIGKILL);
    EXPECT_EQ(child->wait_exit(), 128 + SIGKILL);
    SavedPlace p = saved_place(window_dat());
    EXPECT_EQ(p.show, 1u);
    EXPECT_EQ(p.normal[2] - p.normal[0], 1920);
    EXPECT_EQ(p.normal[0], 40);
}

// ---- The diagnostics services against an in-test site ------------------------------------

struct services_process : process {
    ApiSite site;

    static void SetUpTestSuite()
    {
        process::SetUpTestSuite();
        net_test_setup(); // the site's certificate becomes the children's only anchor too
    }
    void SetUp() override { ASSERT_TRUE(site.start()); }
    void TearDown() override { site.stop(); }

    bool run_api(const std::vector<std::string> &args, std::vector<std::string> env = {})
    {
        env.push_back("JX_TEST_API_BASE_URL=" + site.base_url());
        bool tracked = false;
        for (const std::string &e : env) tracked = tracked || e.rfind("DO_NOT_TRACK=", 0) == 0;
        if (!tracked) env.push_back("DO_NOT_TRACK=0"); // not opted out, whatever the caller's shell says
        return run(args, env, false, "JX_HOST_DEMO_API");
    }
    // Waits (bounded) until the site has seen a request that pred accepts.
    bool wait_request(const std::function<bool(const ApiRequest &)> &pred)
    {
        return pump_until([] { usleep(10000); },
                          [&] {
                              for (const ApiRequest &r : site.requests())
                                  if (pred(r)) return true;
                              return false;
                          });
    }
    std::string store(const std::string &relative) const { return data / ("jx/" + relative); }
};

TEST_F(services_process, the_session_start_is_posted_with_the_key)
{
    ASSERT_TRUE(run_api({"--no-window"}));
    ASSERT_TRUE(wait_request([](const ApiRequest &r) { return r.path == "/v1/events"; })) << log();
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
    ApiRequest r = site.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/events");
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + FAKE_API_KEY);
    std::vector<std::string> start = events_of(r.body, TELEMETRY_SESSION_START);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(get_u16(start[0], SESSION_START_DISPLAY_SCALE), 100u);
    // The key stays out of the log.
    EXPECT_EQ(log().find(FAKE_API_KEY), std::string::npos);
}

TEST_F(services_process, a_lost_device_run_reports_exit_code_1_through_the_next_run)
{
    NEED_DISPLAY();
    ASSERT_TRUE(run_api({"--headless", "--lanes", "2"}, {"JX_FAKE_GPU=lost:5"}));
    EXPECT_EQ(child->wait_exit(), 1) << log();
    auto ended_with_1 = [](const ApiRequest &r) {
        for (const std::string &e : events_of(r.body, TELEMETRY_SESSION_END))
            if (get_i32(e, SESSION_END_EXIT_CODE) == 1) return true;
        return false;
    };
    for (const ApiRequest &r : site.requests()) EXPECT_FALSE(ended_with_1(r)); // spooled, not sent

    ASSERT_TRUE(run_api({"--no-window"}));
    EXPECT_TRUE(wait_request(ended_with_1)) << log();
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
}

// Honoured on purpose, as in the services' own tests.
TEST_F(services_process, deliberately_honours_an_opt_out_and_sends_nothing)
{
    for (int marker = 0; marker < 2; ++marker) {
        std::vector<std::string> env = {"JX_STUB_QUIT_AFTER=30"};
        if (marker) {
            mkdir(store("").c_str(), 0700);
            ASSERT_TRUE(write_text_file(store("telemetry_off"), ""));
        } else {
            env.push_back("DO_NOT_TRACK=1");
        }
        ASSERT_TRUE(run_api({"--no-window"}, env));
        EXPECT_EQ(child->wait_exit(), 0) << log();
        // An active service makes its spool at start; an inactive one touches nothing.
        EXPECT_NE(access(store("telemetry").c_str(), F_OK), 0) << marker;
        EXPECT_EQ(site.count(), 0u) << marker;
    }
}

TEST_F(services_process, a_pending_crash_record_is_put_to_the_store)
{
    std::string id = "c0ffee00000000000000000000000007";
    std::string record = "jxcrash 1\nid " + id +
                         "\ntime_ms 1765000000000\nuptime_ms 5000\nplatform linux\narch x86_64\npid 1\n"
                         "exe /opt/quorvane/game\nlog_file \napp_kind game_publish\napp_version 1.2\n"
                         "project_hash 00000000000000aa\nthread 0x1\nlane 0\nsignal 11\nsignal_name SIGSEGV\n"
                         "code 0\nfault_addr 0x10\nframe 0x401234\nmodule 0x400000 0x10000 - /opt/quorvane/game\n"
                         "log_tail 11\na log line\n\nend\n";
    run_command("mkdir -p '" + store("crashes/pending") + "'");
    ASSERT_TRUE(write_text_file(store("crashes/pending/" + id + ".jxcrash"), record));
    ASSERT_TRUE(run_api({"--no-window"}));
    EXPECT_TRUE(wait_request([&](const ApiRequest &r) {
        return r.method == "PUT" && r.path == "/v1/crashes/" + id;
    })) << log();
    child->send(SIGINT);
    EXPECT_EQ(child->wait_exit(), 0) << log();
}

} // namespace
