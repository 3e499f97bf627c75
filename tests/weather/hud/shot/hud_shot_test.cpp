// hud-shot run as a process: each page at two sizes on lavapipe with the validation layer (the
// tool exits 1 on any validation error), the PNG read back for the colours its widgets are
// tabled with; and command lines it must refuse without writing anything.
#include "support/png_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>


namespace {

struct ShotRun {
    int code;
    std::string err;
    std::string out;  // run_shot_stdout only
};

ShotRun run_shot(const std::string &args)
{
    // One file per process: CTest runs these cases side by side.
    std::string err_path = test_output_dir() + "/hud/shot_stderr_" + std::to_string(getpid()) + ".txt";
    mkdir(test_output_dir().c_str(), 0755);
    mkdir((test_output_dir() + "/hud").c_str(), 0755);
    int status = system((std::string(HUD_SHOT_EXE) + " " + args + " >/dev/null 2>" + err_path).c_str());
    ShotRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
    FILE *f = fopen(err_path.c_str(), "rb");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.err.append(buf, n);
        fclose(f);
    }
    remove(err_path.c_str());
    return r;
}

// A run's exit code and its standard output.
ShotRun run_shot_stdout(const std::string &args)
{
    ShotRun r{-1, {}};
    FILE *p = popen((std::string(HUD_SHOT_EXE) + " " + args + " 2>/dev/null").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct Colour {
    int r, g, b;
    unsigned at_least; // pixels within 3 of it
};

} // namespace

TEST(shot, pages_draw_their_tabled_colours_at_two_sizes)
{
    struct Case {
        const char *page;
        int w, h;
        Colour colours[4];
    } cases[] = {
        // Buttons at hover 0, 0.5 and 1 (the pressed one too), the clear colour.
        {"kit", 1920, 1080, {{30, 58, 76, 4000}, {45, 104, 85, 4000}, {60, 150, 94, 8000}, {26, 38, 48, 500000}}},
        {"kit", 1280, 720, {{30, 58, 76, 2000}, {45, 104, 85, 2000}, {60, 150, 94, 4000}, {26, 38, 48, 200000}}},
        // The card, its footer, BEGIN SHIFT's green and the focus ring's gold.
        {"paper", 1920, 1080, {{245, 238, 218, 130000}, {236, 228, 204, 20000}, {46, 132, 80, 2000}, {240, 200, 112, 300}}},
        {"paper", 1280, 720, {{245, 238, 218, 70000}, {236, 228, 204, 10000}, {46, 132, 80, 1000}, {240, 200, 112, 200}}},
        // The revised tool hint's orange border, the rain card in hand, the CANNOT AFFORD chip's red
        // (an order over the budget offers no CONFIRM), the tray.
        {"tools", 1920, 1080, {{236, 152, 92, 1500}, {112, 176, 232, 800}, {228, 92, 80, 150}, {30, 58, 76, 20000}}},
    };
    for (const Case &c : cases) {
        std::string out = test_output_dir() + "/hud/" + c.page + "_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
        remove(out.c_str());
        ShotRun r = run_shot(std::string("--page ") + c.page + " --size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                         " --out " + out);
        ASSERT_EQ(r.code, 0) << c.page << " " << c.w << "\n" << r.err;
        int w = 0, h = 0;
        std::vector<uint8_t> px = png_read(out, &w, &h);
        ASSERT_FALSE(px.empty()) << out;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        for (const Colour &k : c.colours)
            EXPECT_GE(png_count_near(px, k.r, k.g, k.b), k.at_least) << c.page << " " << c.w << " (" << k.r << "," << k.g << "," << k.b << ")";
    }
}

// The shift review of a solved Flash Flood (approved: the green lesson box) and of case file 0
// played without orders (returned: the red one), at both sizes.
TEST(shot, results_page_of_a_played_shift)
{
    struct Case {
        int case_file, w, h;
        Colour colours[3];
    } cases[] = {
        {1, 1920, 1080, {{245, 238, 218, 100000}, {222, 236, 214, 40000}, {236, 228, 206, 100000}}},
        {1, 1280, 720, {{245, 238, 218, 40000}, {222, 236, 214, 15000}, {236, 228, 206, 40000}}},
        {0, 1920, 1080, {{245, 238, 218, 100000}, {246, 222, 206, 40000}, {188, 52, 42, 300}}},
        {0, 1280, 720, {{245, 238, 218, 40000}, {246, 222, 206, 15000}, {188, 52, 42, 150}}},
    };
    for (const Case &c : cases) {
        std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        std::string out = test_output_dir() + "/hud/results_" + std::to_string(c.case_file) + "_" + size + ".png";
        remove(out.c_str());
        ShotRun r = run_shot("--page results --case " + std::to_string(c.case_file) + " --size " + size + " --out " + out);
        ASSERT_EQ(r.code, 0) << out << "\n" << r.err;
        int w = 0, h = 0;
        std::vector<uint8_t> px = png_read(out, &w, &h);
        ASSERT_FALSE(px.empty()) << out;
        for (const Colour &k : c.colours)
            EXPECT_GE(png_count_near(px, k.r, k.g, k.b), k.at_least) << out << " (" << k.r << "," << k.g << "," << k.b << ")";
    }
}

// The running shift's desk: the notices' fill, the toast's green border and the panels' fill;
// the lost card's fill, its RETRY green and the paused clock's gold.
TEST(shot, desk_pages)
{
    struct Case {
        const char *name, *args;
        Colour colours[3];
    } cases[] = {
        {"shift_1920", "--page shift --size 1920x1080 --frames 40",
         {{60, 22, 24, 20000}, {128, 212, 156, 800}, {14, 30, 44, 200000}}},
        {"shift_1280", "--page shift --size 1280x720 --text-size 3 --frames 40",
         {{60, 22, 24, 20000}, {128, 212, 156, 1500}, {14, 30, 44, 300000}}},
        {"lost_1920", "--page lost --size 1920x1080 --frames 10",
         {{70, 24, 26, 60000}, {46, 120, 74, 1500}, {240, 200, 112, 1000}}},
        // The forecast in compare mode: the tinted "with" cells and the PREVIEW chip; its default
        // body: the warnings' red chips, the map toggle and the divider.
        {"forecast_1920", "--page forecast --case 1 --size 1920x1080 --frames 40",
         {{92, 80, 58, 3000}, {112, 95, 63, 600}, {15, 31, 44, 100000}}},
        {"forecast_warnings_1920", "--page forecast_warnings --case 1 --size 1920x1080 --frames 40",
         {{106, 49, 53, 300}, {30, 57, 75, 1200}, {62, 98, 118, 250}}},
        // Over the painted county: the PREVENTED card and the farm cells; the details panel over
        // its scrim.
        {"view_1920", "--page view --case 1 --size 1920x1080 --frames 6",
         {{18, 52, 39, 30000}, {150, 128, 70, 20000}, {14, 30, 44, 100000}}},
        {"details_1920", "--page details --case 1 --size 1920x1080 --frames 6",
         {{15, 32, 47, 150000}, {8, 16, 23, 600000}, {236, 238, 230, 3000}}},
        // The guide's paper card with its amber trail and tags; the experiment card's two buttons.
        {"coach_1920", "--page coach --case 0 --size 1920x1080 --frames 40",
         {{245, 238, 218, 30000}, {240, 200, 112, 4000}, {150, 128, 70, 20000}}},
        {"coach_experiment_1920", "--page coach_experiment --case 0 --size 1920x1080 --frames 40",
         {{245, 238, 218, 40000}, {46, 120, 74, 2000}, {150, 140, 118, 2000}}},
        // A step by its name: the full desk's card, its SHOW ALL and SKIP GUIDE buttons.
        {"coach_full_desk_1920", "--page coach --case 0 --coach-step full-desk --size 1920x1080 --frames 40",
         {{245, 238, 218, 40000}, {38, 70, 92, 2000}, {226, 216, 190, 1200}}},
    };
    for (const Case &c : cases) {
        std::string out = test_output_dir() + "/hud/" + c.name + ".png";
        remove(out.c_str());
        ShotRun r = run_shot(std::string(c.args) + " --out " + out);
        ASSERT_EQ(r.code, 0) << c.name << "\n" << r.err;
        int w = 0, h = 0;
        std::vector<uint8_t> px = png_read(out, &w, &h);
        ASSERT_FALSE(px.empty()) << out;
        for (const Colour &k : c.colours)
            EXPECT_GE(png_count_near(px, k.r, k.g, k.b), k.at_least) << c.name << " (" << k.r << "," << k.g << "," << k.b << ")";
    }
}

TEST(shot, bad_command_lines_write_nothing)
{
    std::string out = test_output_dir() + "/hud/refused.png";
    struct Case {
        const char *args;
        const char *message;
    } cases[] = {
        {"--page nosuch --out OUT", "hud-shot: unknown page 'nosuch' (pages: kit, paper, "},
        {"--page kit --size 319x720 --out OUT", "hud-shot: --size takes WxH"},
        {"--page kit --size 1280x7681 --out OUT", "hud-shot: --size takes WxH"},
        {"--page kit --size 1280 --out OUT", "hud-shot: --size takes WxH"},
        {"--page kit --case 6 --out OUT", "hud-shot: --case takes a case file 0..5"},
        {"--page kit --text-size 4 --out OUT", "hud-shot: --text-size takes 0..3"},
        {"--page kit --frames 0 --out OUT", "hud-shot: --frames takes 1..1000"},
        {"--page coach --coach-step ended --out OUT", "hud-shot: --coach-step takes a guided step, not 'ended'"},
        {"--page coach --coach-step 13 --out OUT", "hud-shot: --coach-step takes a guided step, not '13'"},
        {"--page kit --zoom 2 --out OUT", "hud-shot: unknown option '--zoom'"},
        {"--page kit --out", "hud-shot: --out needs a value"},
        {"--page kit", "hud-shot: --out FILE is required"},
        {"--out OUT", "hud-shot: --page NAME is required"},
    };
    for (const Case &c : cases) {
        remove(out.c_str());
        std::string args = c.args;
        size_t at = args.find("OUT");
        if (at != std::string::npos) args.replace(at, 3, out);
        ShotRun r = run_shot(args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        FILE *f = fopen(out.c_str(), "rb");
        EXPECT_EQ(f, nullptr) << c.args;
        if (f) fclose(f);
    }
}

TEST(shot, help_lists_every_option_and_every_page)
{
    const ShotRun help = run_shot_stdout("--help");
    EXPECT_EQ(help.code, 0);
    for (const char *option : {"--page", "--case", "--size", "--text-size", "--frames", "--coach-step", "--check", "--sweep", "--walk", "--out",
                               "--help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // Every page the refusal names, and the table's last, which a cut list loses first.
    const ShotRun refused = run_shot("--page nosuch --out x.png");
    const size_t from = refused.err.find("(pages: ");
    ASSERT_NE(from, std::string::npos) << refused.err;
    const size_t to = refused.err.find(')', from);
    std::string list = refused.err.substr(from + 8, to - from - 8) + ", coach_banner";
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(", ", at);
        if (end == std::string::npos) end = list.size();
        const std::string page = list.substr(at, end - at);
        EXPECT_NE(help.out.find(" " + page), std::string::npos) << page;
        at = end + 2;
    }
    // A refusal prints the same usage after its reason.
    EXPECT_NE(refused.err.find("coach_banner"), std::string::npos);
    // Every guide step --coach-step takes, as its refusal names them.
    const ShotRun no_step = run_shot("--page coach --coach-step nosuch --out x.png");
    const size_t steps_from = no_step.err.find("(steps: ");
    ASSERT_NE(steps_from, std::string::npos) << no_step.err;
    const std::string steps = no_step.err.substr(steps_from + 8, no_step.err.find(')', steps_from) - steps_from - 8);
    EXPECT_NE(steps.find("welcome"), std::string::npos) << steps;
    for (size_t at = 0; at < steps.size();) {
        size_t end = steps.find(", ", at);
        if (end == std::string::npos) end = steps.size();
        EXPECT_NE(help.out.find(" " + steps.substr(at, end - at)), std::string::npos) << steps.substr(at, end - at);
        at = end + 2;
    }
}

// The pages around the shifts at both sizes: the title at 4 s, the board fresh and mid career,
// the briefing of SHIFT 001 and of COAST 001 under variable conditions, the ledger with 16
// entries and the settings page over a running shift. Glyph-heavy pages take a few frames for
// the UI's glyph buffer to grow.
TEST(shot, front_pages_at_two_sizes)
{
    struct Case {
        const char *page;
        const char *extra;
        Colour colours[2];
    } cases[] = {
        // The dispatch paper, TAKE THE DESK's green.
        {"title", "", {{245, 238, 218, 30000}, {46, 120, 74, 5000}}},
        // The wood, the locked cards.
        {"board", "", {{92, 70, 50, 200000}, {196, 188, 166, 120000}}},
        // Open cards, OPEN's green.
        {"board_career", "", {{245, 238, 218, 200000}, {46, 120, 74, 5000}}},
        // The memo, BEGIN SHIFT.
        {"briefing", "--case 0", {{245, 238, 218, 250000}, {38, 70, 92, 5000}}},
        // The arrival box and the deal box.
        {"briefing", "--case 4", {{226, 236, 236, 30000}, {236, 226, 200, 20000}}},
        {"ledger", "", {{245, 238, 218, 250000}, {46, 132, 80, 300}}},
        // The settings panel, DONE's green.
        {"settings", "", {{15, 32, 47, 90000}, {46, 120, 74, 1500}}},
    };
    struct Size {
        int w, h;
        double share; // of the full-size counts
    } sizes[] = {{1920, 1080, 1.0}, {1280, 720, 0.35}};
    for (const Case &c : cases)
        for (const Size &z : sizes) {
            std::string name = std::string(c.page) + (c.extra[0] ? "_" + std::string(c.extra + 7) : "");
            std::string out = test_output_dir() + "/hud/" + name + "_" + std::to_string(z.w) + ".png";
            remove(out.c_str());
            ShotRun r = run_shot(std::string("--page ") + c.page + " " + c.extra + " --frames 8 --size " +
                                 std::to_string(z.w) + "x" + std::to_string(z.h) + " --out " + out);
            ASSERT_EQ(r.code, 0) << name << " " << z.w << "\n" << r.err;
            int w = 0, h = 0;
            std::vector<uint8_t> px = png_read(out, &w, &h);
            ASSERT_FALSE(px.empty()) << out;
            for (const Colour &k : c.colours)
                EXPECT_GE(png_count_near(px, k.r, k.g, k.b), (unsigned)(k.at_least * z.share))
                    << name << " " << z.w << " (" << k.r << "," << k.g << "," << k.b << ")";
        }
}

// The layout check of one page, as a developer runs it: a clean page exits 0.
TEST(shot, one_page_passes_the_layout_check)
{
    std::string out = test_output_dir() + "/hud/check_results_0_1280x720.png";
    ShotRun r = run_shot("--page results --case 0 --size 1280x720 --frames 12 --check --out " + out);
    EXPECT_EQ(r.code, 0) << r.err;
}

// The windows between the smallest and 1280x720 at the text sizes above 100 %: the desk, the
// review and the settings page each fit their window and boxes. So do the pages that are narrow
// there at any text size: the lost card between the desk's columns at the smallest window, and the
// board's cards in a portrait one.
TEST(shot, pages_fit_the_windows_below_1280x720_at_large_text)
{
    auto check = [](const std::string &page, const std::string &size, int text) {
        std::string out = test_output_dir() + "/hud/fit_" + page + "_" + size + "_" + std::to_string(text) + ".png";
        ShotRun r = run_shot("--page " + page + " --size " + size + " --text-size " + std::to_string(text) +
                             " --frames 12 --check --out " + out);
        EXPECT_EQ(r.code, 0) << page << " " << size << " " << text << "\n" << r.err;
    };
    for (const char *size : {"1024x576", "1120x630", "1152x648"})
        for (const char *page : {"shift", "results", "settings"})
            for (int text : {2, 3}) check(page, size, text);
    check("lost", "960x540", 1);
    check("board", "1080x1920", 1);
}

// The layout check over every page and every step of the guide, at 1280x720 and 1920x1080 and at
// text sizes 100 % and 130 %, and at the smallest window, a 4:3 one and two portrait ones at the
// large text, in one process: texts inside their boxes and cells, labels on one
// line, panels apart, map labels off the panels and pages, footers and buttons inside the window,
// floating boxes inside their clips. Each fault is a stderr line naming its page.
TEST(shot, every_page_passes_the_layout_check_at_both_sizes_and_text_sizes)
{
    ShotRun r = run_shot("--sweep");
    EXPECT_EQ(r.code, 0) << r.err;
    for (size_t at = r.err.find("hud-shot: check: "); at != std::string::npos; at = r.err.find("hud-shot: check: ", at + 1))
        ADD_FAILURE() << r.err.substr(at, r.err.find('\n', at) - at);
}

// The guided first shift played from the title as its cards ask, with the real simulation, at
// the sweep's sizes and text sizes: every frame's card leaves in view what its words name, the guide's
// tags are drawn, and the goals' place names stand with no label over them; the shift closes.
TEST(shot, the_guided_first_shift_as_played_keeps_what_each_card_names_in_view)
{
    ShotRun r = run_shot("--walk");
    EXPECT_EQ(r.code, 0) << r.err;
    for (size_t at = r.err.find("hud-shot: check: "); at != std::string::npos; at = r.err.find("hud-shot: check: ", at + 1))
        ADD_FAILURE() << r.err.substr(at, r.err.find('\n', at) - at);
}

// The first frame draws every glyph the settled frame does: the HUD's letters are warmed before
// the page shows and no line is drawn with holes. Pages whose layout settles from the first frame.
TEST(shot, the_first_frame_draws_every_glyph)
{
    for (const char *page : {"title", "paper", "board"}) {
        std::string first = test_output_dir() + "/hud/first_" + page + ".png";
        std::string settled = test_output_dir() + "/hud/settled_" + page + ".png";
        ASSERT_EQ(run_shot(std::string("--page ") + page + " --size 1280x720 --frames 1 --out " + first).code, 0) << page;
        ASSERT_EQ(run_shot(std::string("--page ") + page + " --size 1280x720 --frames 30 --out " + settled).code, 0) << page;
        int w = 0, h = 0, w2 = 0, h2 = 0;
        std::vector<uint8_t> a = png_read(first, &w, &h), b = png_read(settled, &w2, &h2);
        ASSERT_TRUE(!a.empty() && a.size() == b.size()) << page;
        size_t differ = 0;
        for (size_t i = 0; i + 3 < a.size(); i += 4)
            differ += abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2]) > 24;
        // The title's typed dispatch moves on a little; missing letters differ by thousands.
        EXPECT_LT(differ, 2500u) << page;
    }
}
