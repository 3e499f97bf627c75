// render-demo's effect scenes end to end: each preset is drawn into test-output/ and regions
// of its picture show the effect (decals, rectangle lights, cascaded shadows), and the game's
// record also draws in stereo.
#include "../../tools/render-demo/render_demo_shadow_row.h"
#include "engine/rendering/camera.h"
#include "support/png_file.h"
#include "support/tool_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The tool wrote the picture without validation errors and it decodes.
bool written(const Shot &s) { return s.status == 0 && s.picture.pixels; }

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

Camera scene_camera(const f32 position[3], const f32 target[3])
{
    CameraDesc cd{};
    cd.position = v3{position[0], position[1], position[2]};
    cd.target = v3{target[0], target[1], target[2]};
    Camera camera{};
    camera_init(&camera, &cd);
    camera_update(&camera, W, H);
    return camera;
}

TEST(EffectPictures, shadows_view_has_shadowed_and_lit_ground_in_each_cascade_and_ambient_on_unlit_faces)
{
    Shot s("--preset shadows-view --frames 3", "shadows_view.png");
    ASSERT_EQ(s.status, 0);
    ASSERT_NE(s.picture.pixels, nullptr);
    const Camera camera = scene_camera(k_shadow_row_camera, k_shadow_row_target);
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
        // The middle of the box's face toward the camera (+z) turns from the sun: the sky's
        // ambient still shows it in the stone's warm colour rather than black.
        vec2 p;
        camera_world_to_screen(camera.view_proj, v3{b.x, b.size * 0.5f, b.z + b.size * 0.5f}, (f32)W, (f32)H, &p);
        const int fx = (int)lroundf(p.x), fy = (int)lroundf(p.y);
        ASSERT_TRUE(fx > 1 && fx < W - 2 && fy > 1 && fy < H - 2) << fx << "," << fy;
        const PictureRgb face = around(s.picture, fx, fy);
        EXPECT_GT(face.luma(), 12) << fx << "," << fy;
        EXPECT_GT(face.r, face.b + 6) << fx << "," << fy;
    }
}

// The luma of the pixel that shows ground point (x, z); -1 off the picture.
double ground_luma(const ToolPicture &p, const Camera &c, f32 x, f32 z)
{
    int px, py;
    f32 depth;
    ground_pixel(c, x, z, &px, &py, &depth);
    if (px < 0 || py < 0 || px >= W || py >= H) return -1.0;
    return p.mean(px, py, px + 1, py + 1).luma();
}

// Across the pole's shadow (along z) at ground distances x0..x1 from its foot, averaged over x:
// the lit level beyond the shadow, the darkest level, and how far across (m, per edge) the
// light changes between 15 % and 85 % of the way from the one to the other.
struct ShadowProfile {
    double lit, dark, edge_width;
};

ShadowProfile shadow_profile(const ToolPicture &p, const Camera &c, f32 x0, f32 x1)
{
    constexpr int n = 71;
    constexpr f32 step = 0.02f;  // z from -0.7 to 0.7 m
    double luma[n] = {};
    int rows = 0;
    for (f32 x = x0; x <= x1 + 1e-4f; x += 0.05f, rows++)
        for (int i = 0; i < n; i++) luma[i] += ground_luma(p, c, x, -0.7f + step * (f32)i);
    ShadowProfile o{0, 1e9, 0};
    for (int i = 0; i < n; i++) {
        luma[i] /= rows;
        o.dark = fmin(o.dark, luma[i]);
    }
    for (int i = 0; i < 5; i++) o.lit += (luma[i] + luma[n - 1 - i]) / 10.0;
    int between = 0;
    for (int i = 0; i < n; i++) {
        const double t = (o.lit - luma[i]) / fmax(o.lit - o.dark, 1e-6);
        between += t > 0.15 && t < 0.85;
    }
    o.edge_width = between * step / 2.0;
    return o;
}

// A thin pole under a wide sun: the shadow is dark and sharp at the foot and spreads toward the
// tip's end, and the open ground around it (sloped to the light) does not shadow itself.
TEST(EffectPictures, shadows_soft_widens_from_a_sharp_foot_and_leaves_open_ground_clean)
{
    Shot s("--preset shadows-soft --frames 3", "shadows_soft.png");
    ASSERT_EQ(s.status, 0);
    ASSERT_NE(s.picture.pixels, nullptr);
    const Camera camera = scene_camera(k_soft_camera, k_soft_target);
    const ShadowProfile foot = shadow_profile(s.picture, camera, 0.4f, 0.9f);
    const ShadowProfile tip = shadow_profile(s.picture, camera, 4.2f, 4.7f);
    EXPECT_GT(foot.lit, 40);
    EXPECT_LT(foot.dark, 0.35 * foot.lit);
    EXPECT_LT(tip.dark, 0.9 * tip.lit);
    EXPECT_GT(tip.dark, foot.dark + 5);
    EXPECT_GT(tip.edge_width, 2.5 * foot.edge_width) << foot.edge_width << " against " << tip.edge_width;
    EXPECT_LT(foot.edge_width, 0.08);
    // Right beside the foot every point under the pole is dark, not speckled with light.
    for (f32 x = 0.3f; x <= 1.0f; x += 0.1f) {
        EXPECT_LT(ground_luma(s.picture, camera, x, 0.0f), 0.4 * foot.lit) << x;
    }

    // Open ground on both sides of the shadow, from the foot to past the tip's end: one level,
    // without grain from one pixel to the next.
    double least = 1e9, most = 0, grain = 0;
    int count = 0;
    for (f32 z : {-2.0f, -1.6f, -1.2f, -0.8f, 0.8f, 1.2f, 1.6f, 2.0f}) {
        for (f32 x = 0.8f; x <= 7.5f; x += 0.1f) {
            int px, py;
            f32 depth;
            ground_pixel(camera, x, z, &px, &py, &depth);
            ASSERT_TRUE(px > 2 && px < W - 3 && py > 2 && py < H - 3) << x << "," << z;
            const double centre = s.picture.mean(px, py, px + 1, py + 1).luma();
            const double block = s.picture.mean(px - 2, py - 2, px + 3, py + 3).luma();
            least = fmin(least, block);
            most = fmax(most, block);
            grain += fabs(centre - s.picture.mean(px + 1, py, px + 2, py + 1).luma()) +
                     fabs(centre - s.picture.mean(px, py + 1, px + 1, py + 2).luma());
            count += 2;
        }
    }
    EXPECT_LT(most - least, 0.06 * most) << least << ".." << most;
    EXPECT_LT(grain / count, 0.3);
    EXPECT_GT(least, 0.9 * foot.lit);
}

// An sRGB level 0..255 as linear light, where the glow adds up.
double linear(double v)
{
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

// The glow the bloom adds at a pixel: its linear light above the same pixel without bloom.
double glow_at(const ToolPicture &on, const ToolPicture &off, int x, int y)
{
    const PictureRgb a = around(on, x, y), b = around(off, x, y);
    return linear(a.luma()) - linear(b.luma());
}

// The hue of a linear colour in degrees (0 red, 60 yellow, 120 green); -1 for a grey.
double hue(const double c[3])
{
    const double hi = fmax(c[0], fmax(c[1], c[2])), lo = fmin(c[0], fmin(c[1], c[2])), d = hi - lo;
    if (d < 1e-6) return -1.0;
    const double h = hi == c[0] ? fmod((c[1] - c[2]) / d, 6.0) : hi == c[1] ? (c[2] - c[0]) / d + 2.0 : (c[0] - c[1]) / d + 4.0;
    return fmod(h * 60.0 + 360.0, 360.0);
}

// The emitter's box is about square on the screen: its glow reaches as far across as up and
// down, a round halo rather than a tall streak, and it glows in the emitter's hue as shown (an
// orange box six times over white, clipped channel by channel, showed yellow in an orange halo).
TEST(EffectPictures, bloom_spreads_evenly_around_the_emitter_in_its_hue)
{
    Shot on("--preset bloom", "bloom.png"), off("--preset bloom-off", "bloom_off.png");
    ASSERT_TRUE(written(on) && written(off));
    // The emitter without bloom: the pixels at the top of the range.
    int x0 = W, x1 = 0, y0 = H, y1 = 0;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            const PictureRgb v = off.picture.mean(x, y, x + 1, y + 1);
            if (v.r < 250) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    ASSERT_LT(x0, x1);
    const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    ASSERT_LT(abs((x1 - x0) - (y1 - y0)), (x1 - x0) / 5) << "the emitter is no longer about square";
    for (int d : {6, 12, 24, 40}) {
        SCOPED_TRACE(d);
        const double across = glow_at(on.picture, off.picture, x0 - d, cy) + glow_at(on.picture, off.picture, x1 + d, cy);
        const double down = glow_at(on.picture, off.picture, cx, y0 - d) + glow_at(on.picture, off.picture, cx, y1 + d);
        ASSERT_GT(across + down, 0.0);
        EXPECT_NEAR(across / down, 1.0, 0.1) << across << " across against " << down << " up and down";
    }
    // The emitter's colour as shown, and the light the bloom adds around it, in linear light.
    const PictureRgb e = off.picture.mean(cx - 8, cy - 8, cx + 8, cy + 8);
    const double emitter[3] = {linear(e.r), linear(e.g), linear(e.b)};
    const double core = hue(emitter);
    ASSERT_GE(core, 0.0);
    for (int d : {6, 14, 26}) {
        const int at[4][2] = {{x0 - d, cy}, {x1 + d, cy}, {cx, y0 - d}, {cx, y1 + d}};
        for (const auto &p : at) {
            const PictureRgb a = around(on.picture, p[0], p[1]), b = around(off.picture, p[0], p[1]);
            const double glow[3] = {linear(a.r) - linear(b.r), linear(a.g) - linear(b.g), linear(a.b) - linear(b.b)};
            EXPECT_NEAR(hue(glow), core, 8.0) << "the glow at " << p[0] << "," << p[1];
        }
    }
}

// Linear light of the mean of a box, and of one row of it.
double light(const ToolPicture &p, int x0, int y0, int x1, int y1) { return linear(p.mean(x0, y0, x1, y1).luma()); }

// The occlusion scene with and without the occlusion: open ground keeps its light, the crease at
// the big box's foot darkens, and the picture sits in the mid-tones with the faces turned from
// the sun darker than the ground and the boxes' shadows on it (not one pale grey everywhere).
TEST(EffectPictures, gtao_darkens_creases_without_lifting_open_ground)
{
    Shot on("--preset gtao", "gtao.png"), off("--preset gtao-off", "gtao_off.png");
    ASSERT_TRUE(written(on) && written(off));
    // Open floor in the foreground, and the big box's right face, turned from the sun.
    const double open_on = light(on.picture, 40, 300, 140, 340), open_off = light(off.picture, 40, 300, 140, 340);
    EXPECT_NEAR(open_on / open_off, 1.0, 0.04) << "the occlusion moves open ground";
    const double level = off.picture.mean(40, 300, 140, 340).luma();
    EXPECT_LT(level, 165) << "washed out";
    EXPECT_GT(level, 90);
    EXPECT_LT(light(off.picture, 236, 150, 244, 200), 0.6 * open_off) << "the sun does not shape the box";
    // The floor just right of the big box lies in its shadow (the sun comes from the upper left).
    const f32 eye[3] = {0.5f, 3.0f, 6.5f}, at[3] = {0.0f, 0.4f, -0.8f};
    const Camera camera = scene_camera(eye, at);
    int sx, sy;
    f32 depth;
    ground_pixel(camera, -1.45f, 0.0f, &sx, &sy, &depth);
    ASSERT_TRUE(sx > 1 && sx < W - 2 && sy > 1 && sy < H - 2) << sx << "," << sy;
    EXPECT_LT(light(off.picture, sx - 1, sy - 1, sx + 2, sy + 2), 0.55 * open_off) << "no shadow at " << sx << "," << sy;
    // The darkest row across the box's foot, where its front face meets the floor.
    int crease = 0;
    double darkest = 1e9;
    for (int y = 200; y < 240; y++) {
        const double v = light(on.picture, 175, y, 225, y + 1);
        if (v < darkest) darkest = v, crease = y;
    }
    const double crease_off = light(off.picture, 175, crease, 225, crease + 1);
    EXPECT_LT(darkest, 0.65 * open_on) << "row " << crease;
    EXPECT_LT(darkest, 0.8 * crease_off) << "row " << crease << ": the crease is not the occlusion's";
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

// The share of the sky above the horizon (sampled every other pixel) that shows white-grey
// cloud; the clear sky there is deep blue.
double cloud_share(const ToolPicture &p)
{
    int cloud = 0, all = 0;
    for (int y = 0; y < 150; y += 2) {
        for (int x = 0; x < W; x += 2, all++) {
            const PictureRgb v = p.mean(x, y, x + 1, y + 1);
            cloud += fmin(v.r, fmin(v.g, v.b)) > 130 && v.b - v.r < 40;
        }
    }
    return (double)cloud / all;
}

// The plain under the big cloud's shadow loses the sun but keeps the sky's light: darker,
// still the plain's colour as it shows in the sun beyond, not black navy.
void expect_cloud_shadow_keeps_the_sky_light(const ToolPicture &p)
{
    const PictureRgb shaded = p.mean(40, 290, 600, 350);
    PictureRgb sunny{0, 0, 0};
    const int sunlit[3][2] = {{40, 196}, {290, 186}, {490, 196}};
    for (const auto &at : sunlit) {
        const PictureRgb v = p.mean(at[0], at[1], at[0] + 20, at[1] + 8);
        sunny.r += v.r / 3, sunny.g += v.g / 3, sunny.b += v.b / 3;
    }
    EXPECT_GT(shaded.luma(), 0.35 * sunny.luma()) << shaded.luma() << " in the shade against " << sunny.luma();
    EXPECT_LT(shaded.luma(), 0.8 * sunny.luma()) << "no cloud shadow";
    EXPECT_NEAR(shaded.b / shaded.g, sunny.b / sunny.g, 0.25) << "blue against green";
}

// Without --frames each preset draws its own count: enough for the metering to come back from a
// dark room's exposure and for the clouds' noise and march history to exist.
TEST(EffectPictures, presets_at_their_default_frames_show_the_settled_picture)
{
    Shot exposure("--preset exposure", "exposure_default.png");
    ASSERT_EQ(exposure.status, 0);
    ASSERT_NE(exposure.picture.pixels, nullptr);
    // The grey ground before the shapes: burnt to white while the exposure is still the room's.
    const PictureRgb ground = exposure.picture.mean(280, 300, 360, 340);
    EXPECT_LT(ground.luma(), 160) << "burnt white";
    EXPECT_GT(ground.luma(), 30);

    Shot clouds("--preset clouds", "clouds_default.png");
    ASSERT_EQ(clouds.status, 0);
    ASSERT_NE(clouds.picture.pixels, nullptr);
    EXPECT_GT(cloud_share(clouds.picture), 0.1) << "no clouds";

    // The clouds are marched at a quarter of the size: no 4 x 4 blocks. Summed over the sky,
    // the steps between neighbours fall evenly on the four places in a block's row or column;
    // blocks put them all on their edges.
    for (int axis = 0; axis < 2; axis++) {
        SCOPED_TRACE(axis ? "down" : "across");
        double phase[4] = {};
        for (int y = 0; y < 159; y++) {
            for (int x = 0; x < W - 1; x++) {
                const int nx = axis ? x : x + 1, ny = axis ? y + 1 : y;
                const double step = fabs(clouds.picture.mean(nx, ny, nx + 1, ny + 1).luma() -
                                         clouds.picture.mean(x, y, x + 1, y + 1).luma());
                phase[(axis ? y : x) % 4] += step;
            }
        }
        const double mean = (phase[0] + phase[1] + phase[2] + phase[3]) / 4;
        for (int k = 0; k < 4; k++) EXPECT_LT(phase[k], 1.4 * mean) << "steps after place " << k;
    }

    expect_cloud_shadow_keeps_the_sky_light(clouds.picture);
}


// Without the march (MEDIUM) the clouds lie over the sky as flat layers with the coverage that
// casts their shadows: the sky shows them where the plain lies in their shadow (the sky was
// empty over pitch-black shadows), and the shade keeps the sky's light.
TEST(EffectPictures, clouds_medium_draws_the_clouds_that_shade_the_plain)
{
    Shot s("--preset clouds-medium --frames 8", "clouds_medium.png");
    ASSERT_TRUE(written(s));
    EXPECT_GT(cloud_share(s.picture), 0.1) << "no clouds";
    EXPECT_LT(cloud_share(s.picture), 0.9) << "overcast";
    expect_cloud_shadow_keeps_the_sky_light(s.picture);
}

// A rectangle light facing the wall with barn doors: the doors narrow its light on the wall,
// but light from the panel's far edge still passes them onto the floor between the light and
// the wall (the doors cut a hard cone at their angle whatever their length, and the floor was
// black).
TEST(EffectPictures, rect_light_lights_the_floor_under_it_before_the_wall)
{
    Shot s("--preset rect-light", "rect_light.png");
    ASSERT_TRUE(written(s));
    const f32 eye[3] = {3.5f, 2.2f, 5.0f}, at[3] = {0.0f, 1.2f, 0.0f};
    const Camera camera = scene_camera(eye, at);
    auto floor_luma = [&](f32 x, f32 z) {
        int px, py;
        f32 depth;
        ground_pixel(camera, x, z, &px, &py, &depth);
        EXPECT_TRUE(px > 1 && px < W - 2 && py > 1 && py < H - 2) << x << "," << z;
        return around(s.picture, px, py).luma();
    };
    // Behind the panel, where it sends no light, only the dim sun.
    const double unlit = floor_luma(0.0f, 2.5f);
    for (f32 z : {0.15f, 0.3f}) {
        for (f32 x : {-0.3f, 0.0f, 0.3f}) {
            const double lit = floor_luma(x, z);
            EXPECT_GT(lit, 18.0) << x << "," << z;
            EXPECT_GT(lit, 3.0 * unlit + 5.0) << x << "," << z << " against " << unlit;
        }
    }
}

// The water over a sandy floor: the floor shows through near by and fades into the water's own
// blue-green farther out, and the far surface mirrors the sky; the whole surface read as wet sand.
TEST(EffectPictures, water_reads_as_water_over_its_sandy_floor)
{
    Shot s("--preset water", "water.png");
    ASSERT_TRUE(written(s));
    // The open water in the foreground and in the distance, clear of the sunk box and the pier.
    const PictureRgb near = s.picture.mean(380, 260, 620, 350), far = s.picture.mean(20, 95, 360, 130);
    for (const PictureRgb &v : {near, far}) {
        EXPECT_GT(v.g, v.r + 8) << v.r << " " << v.g << " " << v.b;
        EXPECT_GT(v.b, v.r + 12) << v.r << " " << v.g << " " << v.b;
    }
}

}  // namespace
