// render-demo end to end: the tool draws its first picture through renderer_draw_frame into
// test-output/first_picture.png, and regions of that file show what the scene holds.
#include "support/png_file.h"
#include "support/tool_picture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string>

namespace {

using Rgb = PictureRgb;
using Picture = ToolPicture;

double distance(Rgb a, Rgb b) { return fabs(a.r - b.r) + fabs(a.g - b.g) + fabs(a.b - b.b); }

class RenderDemo : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        const char *tool = getenv("JX_RENDER_DEMO");
        ASSERT_NE(tool, nullptr) << "JX_RENDER_DEMO names the tool";
        path_ = new std::string(test_output_dir() + "/first_picture.png");
        const std::string command = std::string(tool) + " --frames 3 --out " + *path_ + " > /dev/null";
        status_ = system(command.c_str());
        picture_ = new Picture(*path_);
    }
    static void TearDownTestSuite()
    {
        delete picture_;
        delete path_;
    }
    static std::string *path_;
    static int status_;
    static Picture *picture_;
};

std::string *RenderDemo::path_;
int RenderDemo::status_;
Picture *RenderDemo::picture_;

TEST_F(RenderDemo, writes_a_640_by_360_picture_without_validation_errors)
{
    EXPECT_EQ(status_, 0);
    ASSERT_NE(picture_->pixels, nullptr) << *path_;
    EXPECT_EQ(picture_->width, 640);
    EXPECT_EQ(picture_->height, 360);
}

TEST_F(RenderDemo, regions_show_the_scene)
{
    ASSERT_NE(picture_->pixels, nullptr);
    const Picture &p = *picture_;
    // The clear colour, sRGB (0.32, 0.40, 0.52), back through the final pass.
    const Rgb sky = p.mean(10, 10, 40, 40);
    EXPECT_LE(distance(sky, Rgb{0.32 * 255, 0.40 * 255, 0.52 * 255}), 2.0 * 3);
    // Two faces of the red cube at different angles to the sun.
    const Rgb lit = p.mean(232, 168, 246, 200), shaded = p.mean(258, 160, 266, 172);
    EXPECT_GT(lit.r, 60);
    EXPECT_GT(lit.r, 3 * lit.g);
    EXPECT_GT(shaded.r, shaded.b);
    EXPECT_GT(lit.r - shaded.r, 30);
    // The mirrored copy shows its outer faces (not culled away, not seen from inside).
    const Rgb blue = p.mean(350, 155, 360, 170);
    EXPECT_GT(blue.b, 60);
    EXPECT_GT(blue.b, 2 * blue.r);
    // The grey ground, and the translucent green quad over it and over the red cube.
    const Rgb ground = p.mean(300, 260, 340, 280);
    EXPECT_LT(fabs(ground.r - ground.g) + fabs(ground.g - ground.b), 6);
    const Rgb over_ground = p.mean(300, 222, 340, 230), over_cube = p.mean(275, 185, 290, 200);
    EXPECT_GT(over_ground.g, over_ground.r + 10);
    EXPECT_GT(over_ground.g, over_ground.b + 10);
    EXPECT_GT(distance(over_ground, ground), 20);
    EXPECT_GT(distance(over_ground, over_cube), 20);
}

}  // namespace
