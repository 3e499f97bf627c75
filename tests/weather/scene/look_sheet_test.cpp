// qv-look --materials end to end: the sheet of the nine scene materials, drawn on lavapipe with
// the validation layer, and regions of it that show each material reads its parameters. The
// panels' cameras are fixed, so the probed spots are fixed too (panel grid: 426 x 240 with a
// one-pixel gutter between columns).
#include "support/png_file.h"
#include "support/tool_picture.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string>

namespace {

using Rgb = PictureRgb;

// A linear colour as the sRGB output target stores it.
Rgb srgb8(double r, double g, double b)
{
    auto f = [](double c) { return 255.0 * (c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1 / 2.4) - 0.055); };
    return Rgb{f(r), f(g), f(b)};
}

class LookSheet : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        const char *tool = getenv("JX_QV_LOOK");
        const char *root = getenv("JX_LOOK_ROOT");
        ASSERT_TRUE(tool && root) << "JX_QV_LOOK names the tool, JX_LOOK_ROOT the folder holding cooked/";
        // CTest runs each case as its own process, in parallel: one sheet per filter, so no
        // run reads a file another is writing.
        std::string tag = testing::GTEST_FLAG(filter);
        for (char &c : tag)
            if (!isalnum((unsigned char)c)) c = '_';
        path_ = new std::string(test_output_dir() + "/materials_" + tag.substr(0, 80) + ".png");
        const std::string command =
            std::string("cd '") + root + "' && '" + tool + "' --materials --out '" + *path_ + "' > /dev/null";
        status_ = system(command.c_str());
        sheet_ = new ToolPicture(*path_);
    }
    static void TearDownTestSuite()
    {
        delete sheet_;
        delete path_;
    }
    void SetUp() override
    {
        ASSERT_EQ(status_, 0) << "qv-look failed (or the validation layer reported errors)";
        ASSERT_NE(sheet_->pixels, nullptr) << *path_;
        ASSERT_EQ(sheet_->width, 1280);
        ASSERT_EQ(sheet_->height, 720);
    }
    // The mean colour of the 3 x 3 box around (x, y).
    static Rgb at(int x, int y) { return sheet_->mean(x - 1, y - 1, x + 2, y + 2); }

    static std::string *path_;
    static int status_;
    static ToolPicture *sheet_;
};

std::string *LookSheet::path_;
int LookSheet::status_;
ToolPicture *LookSheet::sheet_;

// The sky panel (middle of the bottom row) looks 44 degrees up with 90 degrees of view: its top
// row's middle looks almost straight up, its bottom row just under the horizon.
TEST_F(LookSheet, the_sky_runs_from_the_given_horizon_to_the_given_zenith)
{
    const Rgb zenith = srgb8(0.10, 0.24, 0.62), horizon = srgb8(0.58, 0.68, 0.80);
    const Rgb top = at(640, 481), bottom = at(640, 718);
    EXPECT_NEAR(top.r, zenith.r, 3.0);
    EXPECT_NEAR(top.g, zenith.g, 3.0);
    EXPECT_NEAR(top.b, zenith.b, 3.0);
    EXPECT_NEAR(bottom.r, horizon.r, 3.0);
    EXPECT_NEAR(bottom.g, horizon.g, 3.0);
    EXPECT_NEAR(bottom.b, horizon.b, 3.0);
}

// Row 5 of the ground panel's map: plain ground, then cells painted burning, scorched and
// flooded in the info texture, a sun disc and a cloud shadow.
TEST_F(LookSheet, the_ground_shows_the_data_textures_suns_and_cloud_shadows)
{
    const Rgb plain = at(250, 117), burning = at(107, 117), scorched = at(165, 117), flooded = at(222, 117),
              sun = at(280, 117), shade = at(340, 117);
    EXPECT_GT(burning.r - burning.b, plain.r - plain.b + 40) << "burning is redder";
    EXPECT_GT(burning.luma(), plain.luma() + 20) << "and brighter";
    EXPECT_LT(scorched.luma(), plain.luma() - 40);
    EXPECT_GT(flooded.b - flooded.g, plain.b - plain.g + 10) << "flooded is bluer";
    EXPECT_GT(sun.luma(), plain.luma() + 20);
    EXPECT_LT(shade.luma(), plain.luma() - 10);
}

TEST_F(LookSheet, a_puff_is_brighter_at_its_centre_than_at_its_rim)
{
    EXPECT_GT(at(1068, 100).luma(), at(1140, 110).luma() + 5);
}

// The cloud (right panel of the top row) is 30 puffs, and they must read as lobes: each shaded
// as its own sphere with a firm rim, so the cloud's grey changes in steps where one puff overlaps
// another. Drawn as soft discs lit only as one sphere, they melted into a smooth blob whose grey
// barely changed over 3 pixels anywhere inside it.
TEST_F(LookSheet, a_cloud_shows_its_puffs_as_shaded_lobes)
{
    auto px = [](int x, int y) { return sheet_->pixels + 4 * (y * sheet_->width + x); };
    auto grey = [&](int x, int y) { return px(x, y)[2] - px(x, y)[0] < 20; };  // the sky behind is blue
    auto luma = [&](int x, int y) { return 0.2126 * px(x, y)[0] + 0.7152 * px(x, y)[1] + 0.0722 * px(x, y)[2]; };
    unsigned inside = 0, steps = 0;
    for (int y = 20; y < 200; y++)
        for (int x = 880; x < 1200; x++) {
            if (!grey(x, y) || !grey(x + 3, y) || !grey(x, y + 3)) continue;
            inside++;
            steps += fmax(fabs(luma(x, y) - luma(x + 3, y)), fabs(luma(x, y) - luma(x, y + 3))) > 5;
        }
    ASSERT_GT(inside, 5000u) << "the cloud is drawn";
    EXPECT_GT(steps, inside / 7);
}

// The additive flames (middle panel) over the grey wall: a flame against the wall beside it.
TEST_F(LookSheet, flames_brighten_what_lies_behind)
{
    EXPECT_GT(at(601, 385).luma(), at(620, 385).luma() + 30);
}

// The houses: plain (left), toned (middle), damaged (right, line half way up the wall).
TEST_F(LookSheet, damage_darkens_below_its_line_and_tone_changes_the_walls)
{
    EXPECT_LT(at(1150, 628).luma(), at(1150, 590).luma() - 15);
    const Rgb plain = at(985, 600), toned = at(1065, 600);
    EXPECT_GT(fabs(plain.r - toned.r) + fabs(plain.g - toned.g) + fabs(plain.b - toned.b), 30.0);
}

} // namespace
