// render-demo end to end: the tool draws its first picture through renderer_draw_frame into
// test-output/first_picture.png, and regions of that file show what the scene holds.
#include "support/png_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

struct Rgb {
    double r, g, b;
};

struct Picture {
    int width = 0, height = 0;
    unsigned char *pixels = nullptr;
    ~Picture() { stbi_image_free(pixels); }

    // The mean colour of the box [x0, x1) x [y0, y1).
    Rgb mean(int x0, int y0, int x1, int y1) const
    {
        Rgb s{0, 0, 0};
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                const unsigned char *p = pixels + (y * width + x) * 4;
                s.r += p[0];
                s.g += p[1];
                s.b += p[2];
            }
        }
        const double n = (double)(x1 - x0) * (y1 - y0);
        return Rgb{s.r / n, s.g / n, s.b / n};
    }
};

double distance(Rgb a, Rgb b) { return fabs(a.r - b.r) + fabs(a.g - b.g) + fabs(a.b - b.b); }

// Runs the tool once per picture; the pictures stay for the whole suite.
struct DemoRun {
    std::string path;
    int status = -1;
    Picture picture;
};

void run_demo(DemoRun *run, const char *preset, const char *file)
{
    const char *tool = getenv("JX_RENDER_DEMO");
    ASSERT_NE(tool, nullptr) << "JX_RENDER_DEMO names the tool";
    run->path = test_output_dir() + "/" + file;
    const std::string command =
        std::string(tool) + " --preset " + preset + " --frames 3 --out " + run->path + " > /dev/null";
    run->status = system(command.c_str());
    run->picture.pixels = stbi_load(run->path.c_str(), &run->picture.width, &run->picture.height, nullptr, 4);
}

// The tool's standard output and exit code for a command line.
int run_tool(const std::string &args, std::string *out)
{
    const char *tool = getenv("JX_RENDER_DEMO");
    if (!tool) return -1;
    FILE *p = popen((std::string(tool) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RenderDemoUsage, help_and_refusals_list_every_option_and_every_preset)
{
    static const char *const presets[] = {
        "first", "shapes", "lights", "rect-light", "rect-horizon", "decals", "probes", "exposure", "taa",
        "taau-desktop", "taau-mobile", "god-rays", "lens-flare", "dof", "game", "fog-linear", "sky-env", "bloom",
        "bloom-off", "height-fog", "ssr", "gtao", "gtao-off", "water", "shadows-view", "shadows-soft", "atmosphere",
        "atmosphere-low-sun", "clouds", "clouds-medium"};
    struct Case {
        const char *args;
        int code;
    } cases[] = {{"--help", 0}, {"-h", 0}, {"--preset nosuch --out x.png", 2}, {"--frobnicate", 2}};
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(run_tool(c.args, &out), c.code) << c.args;
        for (const char *option : {"--preset", "--frames", "--views", "--timing", "--out", "--help"})
            EXPECT_NE(out.find(option), std::string::npos) << c.args << ": " << option;
        for (const char *name : presets) {
            const std::string listed = std::string(" ") + name;
            const size_t at = out.find(listed + ",") != std::string::npos ? 0 : out.find(listed + "\n");
            EXPECT_NE(at, std::string::npos) << c.args << ": " << name;
        }
    }
}

class RenderDemo : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        first_ = new DemoRun;
        shapes_ = new DemoRun;
        water_ = new DemoRun;
        run_demo(first_, "first", "first_picture.png");
        run_demo(shapes_, "shapes", "shapes.png");
        run_demo(water_, "water", "water.png");
    }
    static void TearDownTestSuite()
    {
        delete first_;
        delete shapes_;
        delete water_;
    }
    static DemoRun *first_, *shapes_, *water_;
};

DemoRun *RenderDemo::first_;
DemoRun *RenderDemo::shapes_;
DemoRun *RenderDemo::water_;

const Rgb k_clear{0.32 * 255, 0.40 * 255, 0.52 * 255};

TEST_F(RenderDemo, writes_640_by_360_pictures_without_validation_errors)
{
    for (const DemoRun *run : {first_, shapes_, water_}) {
        EXPECT_EQ(run->status, 0) << run->path;
        ASSERT_NE(run->picture.pixels, nullptr) << run->path;
        EXPECT_EQ(run->picture.width, 640);
        EXPECT_EQ(run->picture.height, 360);
    }
}

TEST_F(RenderDemo, regions_show_the_scene)
{
    ASSERT_NE(first_->picture.pixels, nullptr);
    const Picture &p = first_->picture;
    // The clear colour, sRGB (0.32, 0.40, 0.52), back through the final pass.
    const Rgb sky = p.mean(10, 10, 40, 40);
    EXPECT_LE(distance(sky, k_clear), 2.0 * 3);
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

TEST_F(RenderDemo, every_shape_covers_its_place_and_the_box_faces_differ)
{
    ASSERT_NE(shapes_->picture.pixels, nullptr);
    const Picture &p = shapes_->picture;
    const Rgb ground = p.mean(300, 300, 340, 320);
    // Box, rounded box, sphere, polyhedron, torus (its ring), cone, cylinder, frustum.
    const int at[8][2] = {{205, 152}, {280, 152}, {357, 150}, {433, 152}, {150, 185}, {272, 205}, {370, 200}, {465, 200}};
    for (const auto &c : at) {
        const Rgb v = p.mean(c[0] - 2, c[1] - 2, c[0] + 3, c[1] + 3);
        EXPECT_GT(distance(v, k_clear), 30) << c[0] << ", " << c[1];
        EXPECT_GT(distance(v, ground), 30) << c[0] << ", " << c[1];
    }
    const Rgb lit = p.mean(190, 150, 200, 165), unlit = p.mean(224, 148, 229, 160);
    EXPECT_GT(lit.r - unlit.r, 30);
    // One white material draws every shape: their colours come from the vertices.
    EXPECT_GT(lit.r, lit.g + 40) << "the red box";
    const Rgb torus = p.mean(158, 170, 163, 175);
    EXPECT_GT(torus.g, torus.r + 20) << "the teal torus";
    // The flat-shaded slot darkens towards each shape's foot.
    const Rgb frustum_top = p.mean(460, 175, 470, 180), frustum_foot = p.mean(460, 215, 470, 220);
    EXPECT_GT(frustum_top.r, frustum_foot.r + 20);
}

TEST_F(RenderDemo, the_water_refracts_the_sunk_box_and_foams_on_the_crests)
{
    ASSERT_NE(water_->picture.pixels, nullptr);
    const Picture &p = water_->picture;
    // The red box lies under the surface: only the refraction shows it, redder than the water
    // around it (the water takes the red out of what lies under it, the box's too).
    const Rgb box = p.mean(270, 195, 310, 245), open = p.mean(150, 250, 200, 280);
    EXPECT_GT(box.r - box.g, open.r - open.g + 10) << "red under the water";
    EXPECT_LT(open.r - open.g, 4) << "open water is not red";
    // Foam crests stand out from the water around them.
    double brightest = 0, sum = 0;
    int n = 0;
    for (int y = 140; y < 340; y += 2) {
        for (int x = 0; x < 640; x += 2) {
            const Rgb v = p.mean(x, y, x + 1, y + 1);
            const double l = (v.r + v.g + v.b) / 3;
            brightest = l > brightest ? l : brightest;
            sum += l;
            n++;
        }
    }
    EXPECT_GT(brightest, sum / n + 25);
}

}  // namespace
