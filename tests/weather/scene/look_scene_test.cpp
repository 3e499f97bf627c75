// qv-look --scene end to end on lavapipe with the validation layer: the sky dome's gradient
// behind Flash Flood's clouds, a warm hazy sky and a burning forest in the second case file,
// Flash Flood run ahead to high water, rain streaks, a Sunshine Lens and the river's exit in the
// planning view, the log and perf-summary switches, orders filed from a file, the title board,
// and a bad command line refused before anything is drawn. Pictures are drawn at 640x360: the
// software GPU's cost grows with the pixels, and each check still reads at that size.
#include "support/png_file.h"
#include "support/temp_folder.h"
#include "support/tool_picture.h"

#include "lib/base.h"

#include <gtest/gtest.h>

#include <math.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

const std::string kSize = " --size 640x360";

int run_look(const std::string &args)
{
    const char *tool = getenv("JX_QV_LOOK");
    const char *root = getenv("JX_LOOK_ROOT");
    if (!tool || !root) return -1;
    const std::string command = std::string("cd '") + root + "' && '" + tool + "' " + args + " > /dev/null 2>&1";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The picture qv-look wrote to path; null when it could not be read.
std::unique_ptr<ToolPicture> picture_at(const std::string &path)
{
    std::unique_ptr<ToolPicture> p(new ToolPicture(path));
    return p->pixels ? std::move(p) : nullptr;
}

// Frame `frame` of qv-look drawn with args into test-output/scene/name; null when the tool failed.
std::unique_ptr<ToolPicture> look(const std::string &args, u32 frame, const char *name)
{
    const std::string path = test_output_dir() + "/scene/" + name;
    if (run_look(args + kSize + " --frames " + std::to_string(frame) + " --png " + std::to_string(frame) + ":'" + path + "'") != 0)
        return nullptr;
    return picture_at(path);
}

// What the tool wrote to stdout and stderr together, and its exit code.
struct LookRun {
    int code;
    std::string out;
};

LookRun run_look_output(const std::string &args)
{
    const char *tool = getenv("JX_QV_LOOK");
    const char *root = getenv("JX_LOOK_ROOT");
    if (!tool || !root) return {-1, ""};
    const std::string marker = "\nqv-look-test exit ";
    const std::string out = run_command(std::string("cd '") + root + "' && '" + tool + "' " + args +
                                        " 2>&1; echo \"" + marker.substr(1) + "$?\"");
    const size_t at = out.rfind(marker);
    if (at == std::string::npos) return {-1, out};
    return {atoi(out.c_str() + at + marker.size()), out.substr(0, at + 1)};
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

double distance(PictureRgb a, PictureRgb b) { return fabs(a.r - b.r) + fabs(a.g - b.g) + fabs(a.b - b.b); }

// Pixels of a row far from that row's own mean: something stands in front of the dome.
unsigned standouts(const ToolPicture &p, int y)
{
    PictureRgb row = p.mean(0, y, p.width, y + 1);
    unsigned n = 0;
    for (int x = 0; x < p.width; x++)
        if (distance(p.mean(x, y, x + 1, y + 1), row) > 60) n++;
    return n;
}

const unsigned char *pixel(const ToolPicture &p, int x, int y) { return p.pixels + 4 * ((size_t)y * p.width + x); }

double luma_at(const ToolPicture &p, int x, int y)
{
    const unsigned char *px = pixel(p, x, y);
    return 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
}

// The luma spread of a box: ground with its fields and furrows varies, a painted disc does not.
double luma_spread(const ToolPicture &p, int x0, int y0, int x1, int y1)
{
    double sum = 0, squares = 0;
    const int n = (x1 - x0) * (y1 - y0);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const double l = luma_at(p, x, y);
            sum += l, squares += l * l;
        }
    const double mean = sum / n;
    return sqrt(fmax(squares / n - mean * mean, 0.0));
}

// Flash Flood's planning view once the county is built: the north-west cloud rains and a
// Sunshine Lens filed at tick 120 shines on cell (8.5, 7.5), south of the fields. Drawn once for
// the checks that read it; null when the tool failed.
const ToolPicture *planning_weather()
{
    static std::unique_ptr<ToolPicture> picture;
    static bool drawn = false;
    if (!drawn) {
        drawn = true;
        TempFolder dir;
        const std::string orders = dir / "lens_orders.txt";
        if (write_text_file(orders, "120 3 0 8.5 7.5 0 0\n"))
            picture = look("--scene --case 1 --orders '" + orders + "'", 160, "planning_weather.png");
    }
    return picture.get();
}

// Flash Flood in the scenic view: frame 40, before the county is built, with the sky and its
// clouds, and frame 160, once it is built; both from one run, as the checks that read them would
// otherwise draw the same first 40 frames three times.
struct ScenicPictures {
    std::unique_ptr<ToolPicture> sky;
    std::unique_ptr<ToolPicture> county;
};

const ScenicPictures &flash_flood_scenic()
{
    static ScenicPictures pictures;
    static bool drawn = false;
    if (!drawn) {
        drawn = true;
        const std::string sky = test_output_dir() + "/scene/sky_clouds.png";
        const std::string county = test_output_dir() + "/scene/county_scenic.png";
        if (run_look("--scene --case 1 --scenic --frames 160" + kSize + " --png 40:'" + sky + "' --png 160:'" + county + "'") == 0) {
            pictures.sky = picture_at(sky);
            pictures.county = picture_at(county);
        }
    }
    return pictures;
}

} // namespace

// Streaks 0.08 units wide are far below a pixel in the planning view: drawn as they stand they
// broke into scattered dots and the rain read as a faint haze. Streak pixels are lighter than the
// pixels two to each side and have a streak pixel above or below.
TEST(LookScene, RainUnderTheCloudFallsInReadableStreaks)
{
    const ToolPicture *picture = planning_weather();
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    auto lit = [&](int x, int y) {
        const unsigned char *px = pixel(p, x, y);
        return px[2] >= px[0] && luma_at(p, x, y) - fmax(luma_at(p, x - 2, y), luma_at(p, x + 2, y)) > 18;
    };
    unsigned streak = 0;
    for (int y = 50; y < 165; y++)
        for (int x = 131; x < 259; x++) streak += lit(x, y) && (lit(x, y - 1) || lit(x, y + 1));
    EXPECT_GT(streak, 250u);
}

// The lens lights the ground it shines on: brighter than the same ground further south, with the
// fields' texture still showing through, never a flat burnt-out disc painted over it.
TEST(LookScene, TheSunshineLensLightsTheGroundWithoutPaintingADisc)
{
    const ToolPicture *picture = planning_weather();
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    const double lit = p.mean(278, 160, 318, 195).luma(), shade = p.mean(278, 240, 318, 275).luma();
    EXPECT_GT(lit, shade + 20);
    EXPECT_LT(lit, 200.0);
    EXPECT_GT(luma_spread(p, 278, 160, 318, 195), 12.0);
}

// North of the map the river runs on as the countryside's stream. Row by row, the widest run of
// water pixels across the river's course: present in every row up to the picture's top, its
// banks moving at most 2 pixels from one row to the next. The map's flat water box cut by the
// coarse land grid stair-stepped the banks in jumps, and the stream, wound face down, was never
// drawn, so the water stopped where the box did.
TEST(LookScene, TheRiverLeavesTheMapWithSmoothBanks)
{
    const ToolPicture *picture = planning_weather();
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    auto water = [&](int x, int y) {
        const unsigned char *px = pixel(p, x, y);
        return px[2] > px[1] + 8 && px[2] > px[0] + 30;
    };
    int last_left = -1, last_right = -1;
    for (int y = 5; y < 88; y++) {
        int left = 0, right = -1, start = -1;
        for (int x = 380; x <= 480; x++) {
            const bool w = x < 480 && water(x, y);
            if (w && start < 0) start = x;
            if (!w && start >= 0) {
                if (x - 1 - start > right - left) left = start, right = x - 1;
                start = -1;
            }
        }
        ASSERT_GE(right - left, 10) << "no river in row " << y;
        if (last_left >= 0) {
            EXPECT_LE(abs(left - last_left), 2) << "row " << y;
            EXPECT_LE(abs(right - last_right), 2) << "row " << y;
        }
        last_left = left, last_right = right;
    }
}

// The settled land east of the town, past the map: yards, gardens and grass in the land's own
// hues with their lanes between them. Drawn as one earth fill it was a flat grey disc, the same
// colour in every pixel and bluer than it was green.
TEST(LookScene, SettledLandPastTheTownIsAPatchworkNotAFlatDisc)
{
    const ToolPicture *picture = planning_weather();
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    const PictureRgb settled = p.mean(555, 190, 600, 230);
    EXPECT_GT(settled.g - settled.b, 6.0);
    EXPECT_GT(luma_spread(p, 555, 190, 600, 230), 3.0);
}

TEST(LookScene, FlashFloodCloudsStandBeforeTheSkyGradient)
{
    const ToolPicture *picture = flash_flood_scenic().sky.get();
    ASSERT_TRUE(picture) << "qv-look failed (or the validation layer reported errors)";
    const ToolPicture &p = *picture;
    ASSERT_EQ(p.width, 640);
    // The dome's gradient: the top row is not the colour further down the strip of sky above the
    // hills (the gradient itself is pinned by the sky's unit tests).
    EXPECT_GT(distance(p.mean(340, 0, p.width, 1), p.mean(340, 10, p.width, 11)), 1.5);
    unsigned cloud = 0;
    for (int y = 0; y < p.height; y += 4) cloud += standouts(p, y);
    EXPECT_GT(cloud, 100u);
}

TEST(LookScene, TheSecondCaseFileHasAWarmHazySky)
{
    auto warm = look("--scene --case 2 --scenic", 40, "sky_warm.png");
    const ToolPicture *cool = flash_flood_scenic().sky.get();
    ASSERT_TRUE(warm && cool);
    // The strip of sky above the hills, right of where the clouds stand.
    PictureRgb a = warm->mean(340, 0, warm->width, 3), b = cool->mean(340, 0, cool->width, 3);
    EXPECT_GT((a.r - a.b) - (b.r - b.b), 12.0);
}

TEST(LookScene, TheSecondCaseFileBurnsWithFlamesAndSmoke)
{
    auto picture = look("--scene --case 2 --start-tick 900", 30, "fire.png");
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    unsigned flame = 0;
    for (int i = 0; i < p.width * p.height; i++) {
        const unsigned char *px = p.pixels + 4 * i;
        flame += px[0] > 200 && px[1] > 70 && px[1] < 200 && px[2] < 140;
    }
    EXPECT_GT(flame, 50u);
}

TEST(LookScene, FlashFloodRunsAheadToHighWater)
{
    auto picture = look("--scene --case 1 --start-tick 2450", 30, "flood.png");
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    // The flood covers the low map (a strip of its western half); the country beyond the map,
    // still dark while it builds, shows above it.
    EXPECT_GT(distance(p.mean(0, 0, p.width, 2), p.mean(125, 220, 350, 225)), 30.0);
}

TEST(LookScene, ThePlanningViewMarksTheMapAndTheForecast)
{
    const std::string path = test_output_dir() + "/scene/planning.png";
    ASSERT_EQ(run_look("--scene --case 1 --solution --speed 4 --frames 100" + kSize + " --png 100:'" + path + "'"), 0);
    int w = 0, h = 0;
    std::vector<uint8_t> rgba = png_read(path, &w, &h);
    ASSERT_FALSE(rgba.empty());
    EXPECT_GT(png_count_near(rgba, 0xFF, 0xF4, 0xD6, 40), 150u);  // the map border
    EXPECT_GT(png_count_near(rgba, 0xBF, 0xE3, 0xFF, 40), 20u);   // a standing cloud path
}

// Once the county is built: the countryside past the map takes its daylight colours and the
// town cells carry their painted houses.
TEST(LookScene, TheBuiltCountyShowsLitFieldsAndTownHouses)
{
    const ToolPicture *picture = flash_flood_scenic().county.get();
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    // Fields beyond the river, right of the office, well outside the map.
    PictureRgb fields = p.mean(450, 75, p.width, 150);
    EXPECT_GT(0.2126 * fields.r + 0.7152 * fields.g + 0.0722 * fields.b, 70.0);
    unsigned red = 0, blue = 0;
    for (int y = 165; y < p.height; y++)
        for (int x = 250; x < 600; x++) {
            const unsigned char *px = p.pixels + 4 * (y * p.width + x);
            red += px[0] > 90 && px[1] < 40 && px[2] < 30;
            blue += px[2] > 100 && px[0] < 30 && px[1] < 70;
        }
    EXPECT_GT(red, 100u);
    EXPECT_GT(blue, 100u);
}

// The game's log switches: INFO lines only with --diagnostics, and --perf-summary keeps the
// level at WARN while it prints the summary once the run ends.
TEST(LookScene, DiagnosticsLogTheViewsAndThePerfSummaryComesLast)
{
    const LookRun quiet = run_look_output("--scene --case 1 --frames 12");
    ASSERT_EQ(quiet.code, 0) << quiet.out;
    EXPECT_EQ(occurrences(quiet.out, "qv_present: planning view"), 0u) << quiet.out;
    EXPECT_EQ(occurrences(quiet.out, "qv_perf_summary: "), 0u);

    const LookRun diag = run_look_output("--scene --case 1 --frames 12 --diagnostics");
    ASSERT_EQ(diag.code, 0) << diag.out;
    EXPECT_EQ(occurrences(diag.out, "qv_present: scenic view pitch "), 1u) << diag.out;
    EXPECT_EQ(occurrences(diag.out, " | planning distance "), 1u);
    EXPECT_EQ(occurrences(diag.out, "qv_present: planning view"), 1u);
    EXPECT_EQ(occurrences(diag.out, "qv_present: scenic view\n"), 0u);

    const LookRun scenic = run_look_output("--scene --case 1 --frames 12 --diagnostics --scenic");
    ASSERT_EQ(scenic.code, 0) << scenic.out;
    EXPECT_EQ(occurrences(scenic.out, "qv_present: scenic view\n"), 1u) << scenic.out;

    const LookRun perf = run_look_output("--scene --case 1 --frames 12 --diagnostics --perf-summary");
    ASSERT_EQ(perf.code, 0) << perf.out;
    EXPECT_EQ(occurrences(perf.out, "qv_present: planning view"), 0u) << "INFO lines with the summary";
    const size_t first = perf.out.find("qv_perf_summary: ");
    ASSERT_NE(first, std::string::npos) << perf.out;
    EXPECT_NE(perf.out.find("completed windows retained (capacity 32), 12 frames in final partial window; last frame 12",
                            first),
              std::string::npos)
        << perf.out;
    for (const char *kind : {"persistent set", "map build", "countryside step", "prop step", "model upload"})
        EXPECT_NE(perf.out.find(std::string("qv_perf_summary: ") + kind + " maximum ", first), std::string::npos) << kind;
    // The summary closes the run: nothing but its own lines after the first of them.
    std::string tail = perf.out.substr(first);
    size_t lines = 0, summary = 0;
    for (size_t at = 0; at < tail.size();) {
        size_t end = tail.find('\n', at);
        if (end == std::string::npos) end = tail.size();
        const std::string line = tail.substr(at, end - at);
        if (!line.empty() && line.find("qv-look: ") == std::string::npos && line.find("validation") == std::string::npos)
            lines++, summary += line.find("qv_perf_summary: ") != std::string::npos;
        at = end + 1;
    }
    EXPECT_EQ(summary, lines) << tail;
}

// Orders from a file are filed at their ticks through the game's own filing, also while the
// rules run ahead to --start-tick; one at tick 0 comes before the shift has started and is left
// with a line naming it.
TEST(LookScene, OrdersFromAFileAreFiledAtTheirTicks)
{
    TempFolder dir;
    ASSERT_TRUE(write_text_file(dir / "orders.txt", "# tick kind cloud aim_x aim_y dir_x dir_y\n"
                                                    "40 1 0 0 0 0 0\n"
                                                    "5 2 0 3.5 6.0 0 1\n"
                                                    "0 3 0 4.0 5.0 0 0\n"
                                                    "30 2 0 3.5 6.0 0 1\n"));
    const LookRun run = run_look_output("--scene --case 1 --start-tick 20 --frames 30" + kSize + " --orders '" + (dir / "orders.txt") + "'");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(occurrences(run.out, "qv-look: order 1 at tick 0 not filed: the shift had passed it (tick 1)"), 1u) << run.out;
    for (const char *line : {"qv-look: order filed at tick 5\n", "qv-look: order filed at tick 30\n",
                             "qv-look: order filed at tick 40\n"})
        EXPECT_EQ(occurrences(run.out, line), 1u) << line << run.out;
    EXPECT_EQ(occurrences(run.out, "qv-look: order "), 4u) << run.out;
}

// The title board keeps its scenic view: no shift starts, so the clock stays at tick 0.
TEST(LookScene, TheTitleBoardKeepsItsScenicView)
{
    const std::string path = test_output_dir() + "/scene/title.png";
    const LookRun run = run_look_output("--scene --case 1 --title --diagnostics --frames 30" + kSize + " --png 30:'" + path + "'");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(occurrences(run.out, "qv_present: scenic view pitch "), 1u) << run.out;
    EXPECT_EQ(occurrences(run.out, "qv_present: planning view"), 0u);
    EXPECT_NE(run.out.find("scene frame 30 (tick 0)"), std::string::npos) << run.out;
}

TEST(LookScene, BadCommandLinesAreRefused)
{
    TempFolder dir;
    ASSERT_TRUE(write_text_file(dir / "bad.txt", "40 1 0 0 0 0\n"));
    const std::string bad_orders = "--scene --orders '" + (dir / "bad.txt") + "'";
    const std::string missing_orders = "--scene --orders '" + (dir / "absent.txt") + "'";
    for (const std::string &args :
         {std::string("--scene --case 9"), std::string("--scene --frames 0"), std::string("--scene --png 50:x.png --frames 10"),
          std::string("--scene --start-tick -3"), std::string("--scene --size 10x10"), std::string("--scene --bogus 1"),
          std::string("--scene --orders"), std::string("--scene --orders ''"), bad_orders, missing_orders,
          "--scene --speed 2 --orders '" + (dir / "bad.txt") + "'", std::string("--scene --title --solution"),
          std::string("--scene --title --start-tick 5")}) {
        const LookRun run = run_look_output(args);
        EXPECT_EQ(run.code, 2) << args;
        EXPECT_EQ(run.out.rfind("qv-look: ", 0), 0u) << args << ": " << run.out;
    }
}
