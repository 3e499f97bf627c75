// render-demo's effect scenes end to end: each preset is drawn into test-output/ and regions
// of its picture show the effect (decals, rectangle lights, cascaded shadows), and the game's
// record also draws in stereo.
#include "../../tools/render-demo/render_demo_shadow_row.h"
#include "engine/rendering/camera.h"
#include "support/png_file.h"
#include "support/tool_picture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string>

namespace {

constexpr int W = 640, H = 360;

// Runs the tool; 0 when it wrote the picture without validation errors.
int run_demo(const std::string &args, const std::string &file)
{
    const char *tool = getenv("JX_RENDER_DEMO");
    if (!tool) return -1;
    const std::string command = std::string(tool) + " " + args + " --out " + test_output_dir() + "/" + file + " > /dev/null";
    return system(command.c_str());
}

struct Shot {
    int status;
    ToolPicture picture;
    Shot(const std::string &args, const std::string &file)
        : status(run_demo(args, file)), picture(test_output_dir() + "/" + file)
    {
    }
};

PictureRgb around(const ToolPicture &p, int x, int y) { return p.mean(x - 1, y - 1, x + 2, y + 2); }

TEST(EffectPictures, decals_colour_the_ground_and_a_box_with_the_higher_priority_on_top)
{
    Shot s("--preset decals --frames 3", "decals.png");
    ASSERT_EQ(s.status, 0);
    ASSERT_NE(s.picture.pixels, nullptr);
    struct Case {
        const char *what;
        int x, y;
        int channel;  // 0 red, 1 green, 2 blue: the one that must lead
    } cases[] = {
        {"red decal alone (priority 10)", 160, 285, 0},
        {"blue decal alone (priority 200)", 320, 270, 2},
        {"where both lie, the blue one", 235, 270, 2},
        {"green decal over the round box", 281, 136, 1},
    };
    for (const Case &c : cases) {
        const PictureRgb v = around(s.picture, c.x, c.y);
        const double ch[3] = {v.r, v.g, v.b};
        for (int k = 0; k < 3; k++) {
            if (k != c.channel) {
                EXPECT_GT(ch[c.channel], 1.8 * ch[k] + 5) << c.what;
            }
        }
    }
    // Bare ground stays grey.
    const PictureRgb ground = around(s.picture, 400, 280);
    EXPECT_LT(fabs(ground.r - ground.g) + fabs(ground.g - ground.b), 8);
}

TEST(EffectPictures, a_rectangle_light_half_under_the_ground_still_lights_the_ground_before_it)
{
    Shot s("--preset rect-horizon --frames 3", "rect-horizon.png");
    ASSERT_EQ(s.status, 0);
    ASSERT_NE(s.picture.pixels, nullptr);
    // Just before the panel the ground sees its upper half: the half below must not cancel it.
    const PictureRgb near = around(s.picture, 320, 162), side = around(s.picture, 100, 300);
    EXPECT_GT(near.luma(), 50);
    EXPECT_GT(near.luma(), side.luma() + 40);
    // Farther out the light falls off, still above the unlit ground.
    const PictureRgb mid = around(s.picture, 320, 200);
    EXPECT_GT(mid.luma(), side.luma() + 8);
    EXPECT_LT(mid.luma(), near.luma());
}

// The pixel and view depth of a ground point in the shadows-view camera.
void ground_pixel(const Camera &c, f32 x, f32 z, int *px, int *py, f32 *depth)
{
    vec2 s;
    camera_world_to_screen(c.view_proj, v3{x, 0.0f, z}, (f32)W, (f32)H, &s);
    *px = (int)lroundf(s.x);
    *py = (int)lroundf(s.y);
    const f32 *v = c.view.m;
    *depth = -(v[2] * x + v[10] * z + v[14]);
}

TEST(EffectPictures, shadows_view_has_a_shadowed_and_a_lit_ground_pixel_in_each_cascade)
{
    Shot s("--preset shadows-view --frames 3", "shadows_view.png");
    ASSERT_EQ(s.status, 0);
    ASSERT_NE(s.picture.pixels, nullptr);
    CameraDesc cd{};
    cd.position = v3{k_shadow_row_camera[0], k_shadow_row_camera[1], k_shadow_row_camera[2]};
    cd.target = v3{k_shadow_row_target[0], k_shadow_row_target[1], k_shadow_row_target[2]};
    Camera camera{};
    camera_init(&camera, &cd);
    camera_update(&camera, W, H);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const ShadowRowBox &b = k_shadow_row[i];
        // Cascade i holds view depths from 200^(i / 4) to 200^((i + 1) / 4) m.
        const f32 lo = i ? powf(200.0f, (f32)i / 4.0f) : 0.0f, hi = powf(200.0f, (f32)(i + 1) / 4.0f);
        int sx, sy, lx, ly;
        f32 sd, ld;
        ground_pixel(camera, b.shadow[0], b.shadow[1], &sx, &sy, &sd);
        ground_pixel(camera, b.lit[0], b.lit[1], &lx, &ly, &ld);
        ASSERT_TRUE(sd > lo && sd < hi && ld > lo && ld < hi) << sd << " " << ld;
        ASSERT_TRUE(sx > 1 && sx < W - 2 && sy > 1 && sy < H - 2 && lx > 1 && lx < W - 2 && ly > 1 && ly < H - 2);
        const PictureRgb dark = around(s.picture, sx, sy), lit = around(s.picture, lx, ly);
        EXPECT_GT(lit.luma(), 40);
        EXPECT_LT(dark.luma(), 0.5 * lit.luma()) << sx << "," << sy << " against " << lx << "," << ly;
    }
}

TEST(EffectPictures, the_game_record_draws_in_stereo_without_validation_errors)
{
    Shot s("--preset game --views 2 --frames 2", "game_stereo.png");
    EXPECT_EQ(s.status, 0);
    ASSERT_NE(s.picture.pixels, nullptr);
    EXPECT_EQ(s.picture.width, W);
    // The ground under the pillars is drawn in the first eye.
    EXPECT_GT(around(s.picture, 320, 320).luma(), 20);
}

}  // namespace
