// Final passes drawn into a 64 x 64 sRGB target from a known HDR gradient, read back and
// written as PNGs to look at.
#include "render/renderer_init_fixture.h"
#include "gpu/png_write.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// Draws the renderer's last pass on its own, without a scene: a fixed float gradient goes in as
// the HDR source, and the 8-bit output comes back to the CPU for checks on single pixels and whole
// images. The fixture makes the renderer and the source texture before each test; its draw helper
// sets parameters, time and sharpening, records one GPU frame and reads the target. Expected
// colours are computed from the same gradient, so a change to it moves both the input and the
// checks.
constexpr u32 k_final_size = 64;

// ---- Frames drawn from a known HDR gradient. ----

// Red rises left to right, green top to bottom, blue is a constant quarter: linear HDR values.
std::vector<f32> gradient()
{
    std::vector<f32> px(k_final_size * k_final_size * 4);
    for (u32 y = 0; y < k_final_size; y++) {
        for (u32 x = 0; x < k_final_size; x++) {
            f32 *p = &px[(y * k_final_size + x) * 4];
            p[0] = (f32)x / (k_final_size - 1);
            p[1] = (f32)y / (k_final_size - 1);
            p[2] = 0.25f;
            p[3] = 1.0f;
        }
    }
    return px;
}

struct DrawnFrameTest : RendererInitTest {
    void SetUp() override
    {
        RendererInitTest::SetUp();
        r = make();
        std::vector<f32> px = gradient();
        source = gpu_make_texture_rgba_float(k_final_size, k_final_size, px.data(), 1);
        gpu_wait_idle();
        // The final's choice falls back to another pipeline while the wanted one is not ready, so
        // without this wait the pixel checks could judge the wrong shader.
        wait_pipelines();
    }
    void TearDown() override
    {
        // Freed before the base class tears its part down; a set-up that stopped before making the
        // texture leaves id 0, which is skipped.
        if (g_gpu && source.id) gpu_destroy_texture(source);
        RendererInitTest::TearDown();
    }

    // Renders one frame and returns the target's RGBA8 bytes. Parameters, time and sharpening are
    // set again on each call, so a draw takes none of them over from the one before.
    std::vector<u8> draw(const PostProcessingParams &p, f32 time = 0.0f, u32 sharpen = 0, GpuTexture from = {})
    {
        if (!from.id) from = source;
        renderer_set_post_processing(r, &p);
        r->final_pass->frame_time = time;
        r->final_pass->sharpen_mode = sharpen;
        gpu_begin_frame();
        renderer_update_grade_table(r);
        gpu_texture_barrier(from, GPU_USAGE_SHADER_READ);
        GpuPassDesc pass{};
        pass.render_target = r->output_target;
        gpu_begin_pass(&pass);
        // Strength is 0.8 for either sharpening mode and 0 without one. The mode is also stored in
        // sharpen_mode above, because the pipeline choice depends on it there.
        renderer_draw_final(r, from, sharpen ? 0.8f : 0.0f, sharpen, 0);
        gpu_end_pass();
        gpu_end_frame();
        return read_texture(gpu_get_render_target_color(r->output_target, 0));
    }

    static void png(const std::vector<u8> &img, const char *name)
    {
        const char *dir = getenv("JX_TEST_BINARY_DIR");
        std::string path = std::string(dir ? dir : ".") + "/" + name;
        stbi_write_png(path.c_str(), k_final_size, k_final_size, 4, img.data(), k_final_size * 4);
    }

    static const u8 *at(const std::vector<u8> &img, u32 x, u32 y) { return &img[(y * k_final_size + x) * 4]; }

    RendererState *r = nullptr;
    GpuTexture source{};
};

TEST_F(DrawnFrameTest, neutral_parameters_reproduce_the_source)
{
    std::vector<u8> img = draw(PostProcessingParams{});
    // The loop below indexes all 16384 bytes unchecked, so a short read-back has to stop the test
    // here.
    ASSERT_EQ(img.size(), k_final_size * k_final_size * 4u);
    png(img, "render_final_neutral.png");
    std::vector<f32> src = gradient();
    u32 worst = 0;
    for (u32 i = 0; i < k_final_size * k_final_size; i++) {
        for (u32 c = 0; c < 3; c++) {
            // The target stores sRGB, so the linear source is encoded before comparing: the
            // constant blue of 0.25 becomes about 0.537, or 137 of 255.
            i32 want = (i32)lroundf(srgb_encode(src[i * 4 + c]) * 255.0f);
            u32 d = (u32)abs(want - (i32)img[i * 4 + c]);
            worst = d > worst ? d : worst;
        }
    }
    EXPECT_LE(worst, 2u);
}

TEST_F(DrawnFrameTest, a_vignette_darkens_the_corners_not_the_centre)
{
    std::vector<u8> plain = draw(PostProcessingParams{});
    PostProcessingParams p{};
    p.vignette_intensity = 0.5f;
    p.vignette_smoothness = 0.4f;
    std::vector<u8> vig = draw(p);
    png(vig, "render_final_vignette.png");
    const u32 corners[4][2] = {{0, 0}, {k_final_size - 1, 0}, {0, k_final_size - 1}, {k_final_size - 1, k_final_size - 1}};
    for (auto &c : corners) {
        for (u32 k = 0; k < 3; k++) {
            // Channels that start near black cannot fall by more than 10 and are left out, such as
            // red in the left column. Blue, at about 137, is checked in all four corners and must
            // drop to about 126.
            if (at(plain, c[0], c[1])[k] > 20) {
                EXPECT_LT(at(vig, c[0], c[1])[k] + 10, at(plain, c[0], c[1])[k]);
            }
        }
    }
    for (u32 k = 0; k < 3; k++) EXPECT_NEAR(at(vig, 32, 32)[k], at(plain, 32, 32)[k], 2);
}

TEST_F(DrawnFrameTest, grain_changes_from_frame_to_frame)
{
    PostProcessingParams p{};
    p.grain = 0.3f;
    std::vector<u8> a = draw(p, 1.0f), b = draw(p, 1.5f);
    png(a, "render_final_grain.png");
    u32 differ = 0;
    for (u32 i = 0; i < a.size(); i++) differ += a[i] != b[i];
    EXPECT_GT(differ, k_final_size * k_final_size / 4);
    // The same frame time is the same grain: it comes from the time, not from chance.
    std::vector<u8> again = draw(p, 1.0f);
    EXPECT_EQ(again, a);
}

TEST_F(DrawnFrameTest, post_exposure_one_doubles_linear_values_below_the_clip)
{
    PostProcessingParams p{};
    p.post_exposure = 1.0f;
    std::vector<u8> img = draw(p);
    png(img, "render_final_exposure.png");
    std::vector<f32> src = gradient();
    u32 checked = 0;
    for (u32 i = 0; i < k_final_size * k_final_size; i++) {
        for (u32 c = 0; c < 3; c++) {
            f32 v = src[i * 4 + c];
            // Doubled values close to 1 or above it are skipped: column 29 gives 2 * 29 / 63 =
            // 0.92 in red and is checked, column 30 gives 0.952 and is not.
            if (v * 2.0f > 0.95f) continue;
            i32 want = (i32)lroundf(srgb_encode(v * 2.0f) * 255.0f);
            EXPECT_NEAR((i32)img[i * 4 + c], want, 2) << i << "," << c;
            checked++;
        }
    }
    // Guards against skipping nearly everything: this gradient leaves 1920 red, 1920 green and
    // 4096 blue values, 7936 in all.
    EXPECT_GT(checked, 3000u);
}

TEST_F(DrawnFrameTest, each_effect_row_draws_what_it_stands_for)
{
    const std::vector<u8> plain = draw(PostProcessingParams{});
    enum Expect { GREY, BLACK, CHANGED, RED_CORNER };
    struct Case {
        const char *png;
        void (*set)(PostProcessingParams &);
        u32 sharpen;
        Expect expect;
        bool centre_kept;
    } cases[] = {
        {"render_final_desaturate.png", [](PostProcessingParams &p) { p.desaturate = 1.0f; }, 0, GREY, false},
        {"render_final_fade.png", [](PostProcessingParams &p) { p.fade = 1.0f; }, 0, BLACK, false},
        // Red and blue are read from further out towards the edges, sharpened by RCAS.
        {"render_final_aberration.png", [](PostProcessingParams &p) { p.chromatic_aberration = 1.0f; }, 2, CHANGED,
         true},
        {"render_final_edges.png",
         [](PostProcessingParams &p) {
             p.edge_tint_amount = 1.0f;
             p.edge_tint_color = v3{1, 0, 0};
             p.dither = 1.0f;
         },
         1, RED_CORNER, true},
    };
    for (const Case &c : cases) {
        PostProcessingParams p{};
        c.set(p);
        std::vector<u8> img = draw(p, 0.0f, c.sharpen);
        png(img, c.png);
        u32 coloured = 0, lit = 0;
        for (u32 i = 0; i < k_final_size * k_final_size; i++) {
            const u8 *q = &img[i * 4];
            coloured += abs(q[0] - q[1]) > 2 || abs(q[2] - q[1]) > 2;
            lit += (q[0] | q[1] | q[2]) != 0;
        }
        const u8 *corner = at(img, 0, 0);
        switch (c.expect) {
        case GREY: EXPECT_EQ(coloured, 0u) << c.png; break;
        case BLACK: EXPECT_EQ(lit, 0u) << c.png; break;
        case CHANGED: EXPECT_NE(img, plain) << c.png; break;
        // The source has no red in this corner, only a quarter of blue, so a nearly pure red pixel
        // has to come from the tint.
        case RED_CORNER: EXPECT_TRUE(corner[0] > 240 && corner[1] < 10 && corner[2] < 10) << c.png; break;
        }
        // Aberration and edge tint act towards the edges, so the middle stays within 3 steps of
        // the plain frame; desaturation and fade change the whole picture.
        if (c.centre_kept) {
            for (u32 k = 0; k < 3; k++) EXPECT_NEAR(at(img, 32, 32)[k], at(plain, 32, 32)[k], 3) << c.png;
        }
    }
}

TEST_F(DrawnFrameTest, debug_nan_shows_broken_pixels_in_magenta)
{
    std::vector<f32> px = gradient();
    // Pixel (20, 10) gets a NaN in green and pixel (5, 40) an infinity in red, each in one channel
    // only.
    px[(10 * k_final_size + 20) * 4 + 1] = __builtin_nanf("");
    px[(40 * k_final_size + 5) * 4 + 0] = __builtin_inff();
    GpuTexture broken = gpu_make_texture_rgba_float(k_final_size, k_final_size, px.data(), 1);
    gpu_wait_idle();
    PostProcessingParams p{};
    p.debug_nan = 1;
    std::vector<u8> img = draw(p, 0.0f, 0, broken);
    png(img, "render_final_debug_nan.png");
    const u8 magenta[3] = {255, 0, 255};
    EXPECT_EQ(memcmp(at(img, 20, 10), magenta, 3), 0);
    EXPECT_EQ(memcmp(at(img, 5, 40), magenta, 3), 0);
    const u8 *fine = at(img, 40, 40);
    EXPECT_FALSE(fine[0] == 255 && fine[1] == 0 && fine[2] == 255);
    // The fixture frees only its own source, and the EXPECTs above go on after a failure, so this
    // line is still reached.
    gpu_destroy_texture(broken);
}

} // namespace
