// qv-look --scene end to end on lavapipe with the validation layer: the sky dome's gradient
// behind Flash Flood's clouds, a warm hazy sky and a burning forest in the second case file,
// Flash Flood run ahead to high water, and a bad command line refused before anything is drawn.
#include "support/png_file.h"
#include "support/tool_picture.h"

#include "lib/base.h"

#include <gtest/gtest.h>

#include <math.h>
#include <memory>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

int run_look(const std::string &args)
{
    const char *tool = getenv("JX_QV_LOOK");
    const char *root = getenv("JX_LOOK_ROOT");
    if (!tool || !root) return -1;
    const std::string command = std::string("cd '") + root + "' && '" + tool + "' " + args + " > /dev/null 2>&1";
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Frame `frame` of qv-look drawn with args into test-output/scene/name; null when the tool failed.
std::unique_ptr<ToolPicture> look(const std::string &args, u32 frame, const char *name)
{
    const std::string path = test_output_dir() + "/scene/" + name;
    if (run_look(args + " --frames " + std::to_string(frame) + " --png " + std::to_string(frame) + ":'" + path + "'") != 0)
        return nullptr;
    std::unique_ptr<ToolPicture> p(new ToolPicture(path));
    return p->pixels ? std::move(p) : nullptr;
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

} // namespace

TEST(LookScene, FlashFloodCloudsStandBeforeTheSkyGradient)
{
    auto picture = look("--scene --case 1 --scenic", 40, "sky_clouds.png");
    ASSERT_TRUE(picture) << "qv-look failed (or the validation layer reported errors)";
    const ToolPicture &p = *picture;
    ASSERT_EQ(p.width, 1280);
    // The dome's gradient: the top row is not the colour further down the strip of sky above the
    // hills (the gradient itself is pinned by the sky's unit tests).
    EXPECT_GT(distance(p.mean(680, 0, p.width, 1), p.mean(680, 20, p.width, 21)), 1.5);
    unsigned cloud = 0;
    for (int y = 0; y < p.height; y += 8) cloud += standouts(p, y);
    EXPECT_GT(cloud, 200u);
}

TEST(LookScene, TheSecondCaseFileHasAWarmHazySky)
{
    auto warm = look("--scene --case 2 --scenic", 40, "sky_warm.png");
    auto cool = look("--scene --case 1 --scenic", 40, "sky_cool.png");
    ASSERT_TRUE(warm && cool);
    // The strip of sky above the hills, right of where the clouds stand.
    PictureRgb a = warm->mean(680, 0, warm->width, 6), b = cool->mean(680, 0, cool->width, 6);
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
    EXPECT_GT(flame, 100u);
}

TEST(LookScene, FlashFloodRunsAheadToHighWater)
{
    auto picture = look("--scene --case 1 --start-tick 2450", 30, "flood.png");
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    // The water body fills the lower picture; the sky shows above it.
    EXPECT_GT(distance(p.mean(0, 0, p.width, 4), p.mean(0, p.height - 4, p.width, p.height)), 30.0);
}

TEST(LookScene, ThePlanningViewMarksTheMapAndTheForecast)
{
    const std::string path = test_output_dir() + "/scene/planning.png";
    ASSERT_EQ(run_look("--scene --case 1 --solution --speed 4 --frames 100 --png 100:'" + path + "'"), 0);
    int w = 0, h = 0;
    std::vector<uint8_t> rgba = png_read(path, &w, &h);
    ASSERT_FALSE(rgba.empty());
    EXPECT_GT(png_count_near(rgba, 0xFF, 0xF4, 0xD6, 40), 300u);  // the map border
    EXPECT_GT(png_count_near(rgba, 0xBF, 0xE3, 0xFF, 40), 20u);   // a standing cloud path
}

// Once the county is built: the countryside past the map takes its daylight colours and the
// town cells carry their painted houses.
TEST(LookScene, TheBuiltCountyShowsLitFieldsAndTownHouses)
{
    auto picture = look("--scene --case 1 --scenic", 160, "county_scenic.png");
    ASSERT_TRUE(picture);
    const ToolPicture &p = *picture;
    // Fields beyond the river, right of the office, well outside the map.
    PictureRgb fields = p.mean(900, 150, p.width, 300);
    EXPECT_GT(0.2126 * fields.r + 0.7152 * fields.g + 0.0722 * fields.b, 70.0);
    unsigned red = 0, blue = 0;
    for (int y = 330; y < p.height; y++)
        for (int x = 500; x < 1200; x++) {
            const unsigned char *px = p.pixels + 4 * (y * p.width + x);
            red += px[0] > 90 && px[1] < 40 && px[2] < 30;
            blue += px[2] > 100 && px[0] < 30 && px[1] < 70;
        }
    EXPECT_GT(red, 400u);
    EXPECT_GT(blue, 400u);
}

TEST(LookScene, BadCommandLinesAreRefused)
{
    for (const char *args : {"--scene --case 9", "--scene --frames 0", "--scene --png 50:x.png --frames 10",
                             "--scene --start-tick -3", "--scene --size 10x10", "--scene --bogus 1"})
        EXPECT_EQ(run_look(args), 2) << args;
}
