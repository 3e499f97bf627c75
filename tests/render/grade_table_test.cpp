// The colour-grade table: how the controls pack, when a frame bakes, and what the bake writes,
// read back and checked against the table's own grid mapping.
#include "render/renderer_init_fixture.h"

#include "shaders/grade_map.h"

#include <math.h>
#include <string.h>

namespace {

// Checks the colour grade at two levels: first the packed words on the CPU, then the table a bake
// produces on the device. The packed words hold raw bits, so word_f copies one out as a float,
// while flag words are compared as integers. The bake tests share a fixture whose bake() runs one
// frame, table() bakes and reads the texture back, and cell() finds a grid point in that copy.
// Expected values come from the same grade_map.h mapping that places the texels.
f32 word_f(const GradeParams &g, u32 i)
{
    f32 v;
    memcpy(&v, &g.words[i], 4);
    return v;
}

TEST(GradePack, zero_parameters_change_nothing)
{
    PostProcessingParams p{};
    GradeParams g;
    grade_pack_params(&p, &g);
    for (u32 i = 0; i < 3; i++) EXPECT_NEAR(word_f(g, i), 1.0f, 1e-3f) << "white balance " << i;
    EXPECT_EQ(word_f(g, 3), 1.0f) << "contrast factor";
    for (u32 i = 4; i < 7; i++) EXPECT_EQ(word_f(g, i), 1.0f) << "an all-zero filter is no filter";
    EXPECT_EQ(word_f(g, 7), 1.0f) << "saturation factor";
    EXPECT_EQ(g.words[19], 0u) << "split toning off";
    EXPECT_EQ(g.words[23], 0u) << "mixer off";
    EXPECT_EQ(g.words[40], 0u) << "display grading off";
    EXPECT_EQ(word_f(g, 12), 0.5f) << "a zero split tone is the neutral 0.5";
    // The mixer rows start four words apart, so each leaves a gap; the one after the first row,
    // word 23, holds the mixer flag.
    const u32 identity_rows[3][3] = {{20, 21, 22}, {24, 25, 26}, {28, 29, 30}};
    for (u32 row = 0; row < 3; row++) {
        for (u32 c = 0; c < 3; c++) EXPECT_EQ(word_f(g, identity_rows[row][c]), row == c ? 1.0f : 0.0f);
    }
}

TEST(GradePack, warm_and_cool_temperatures_take_their_own_slopes)
{
    // Cooling moves the white point twice as far per unit as warming does.
    v3 cool = grade_white_balance(-10.0f, 0.0f), warm = grade_white_balance(10.0f, 0.0f);
    const f32 dc[3] = {cool.x - 1.0f, cool.y - 1.0f, cool.z - 1.0f}, dw[3] = {warm.x - 1.0f, warm.y - 1.0f, warm.z - 1.0f};
    // Steps by two to compare only the first and third channels.
    for (u32 k = 0; k < 3; k += 2) {
        EXPECT_LT(dc[k] * dw[k], 0.0f) << "opposite directions, channel " << k;
        // Both inputs are 10 units from neutral, so a warm shift of 0.05 would need a cool shift
        // near -0.1; the tolerance leaves room for a response that is not quite linear.
        EXPECT_NEAR(dc[k] / dw[k], -2.0f, 0.2f) << "channel " << k;
    }
    EXPECT_LT(warm.z, 1.0f) << "a positive temperature warms: less short-wave light";
    v3 neutral = grade_white_balance(0.0f, 0.0f);
    EXPECT_NEAR(neutral.x, 1.0f, 1e-3f);
    EXPECT_NEAR(neutral.y, 1.0f, 1e-3f);
    EXPECT_NEAR(neutral.z, 1.0f, 1e-3f);
}

TEST(GradePack, only_the_blue_mixer_row_set)
{
    PostProcessingParams p{};
    p.mixer_blue = v3{0, 0, -1};
    GradeParams g;
    grade_pack_params(&p, &g);
    EXPECT_EQ(g.words[23], 1u);
    // Mixer values are offsets from the identity: blue's own weight becomes 1 + -1 = 0, and the
    // whole row is zero.
    for (u32 i = 28; i < 31; i++) EXPECT_EQ(word_f(g, i), 0.0f);
    EXPECT_EQ(word_f(g, 20), 1.0f);
    EXPECT_EQ(word_f(g, 25), 1.0f);
}

class GradeBakeTest : public RendererInitTest {
  protected:
    void SetUp() override
    {
        RendererInitTest::SetUp();
        r = make();
        // A bake without a usable pipeline records nothing, so the pipelines must be ready before
        // a test counts bakes.
        wait_pipelines();
    }

    u32 bake(const PostProcessingParams &p)
    {
        gpu_begin_frame();
        u32 baked = grade_table_bake(r->grade, &p);
        gpu_end_frame();
        return baked;
    }

    // The table after a bake of p, as RGBA floats.
    std::vector<f32> table(const PostProcessingParams &p)
    {
        bake(p);
        std::vector<u8> bytes = read_texture(r->grade->table);
        std::vector<f32> out(bytes.size() / 4);
        memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // The pointer goes into t, so the vector must outlive it; the factor of 4 steps over RGBA.
    static const f32 *cell(const std::vector<f32> &t, u32 red, u32 green, u32 blue)
    {
        return &t[(GRADE_TEXEL_Y(red, green, blue) * GRADE_TABLE_WIDTH + GRADE_TEXEL_X(red, green, blue)) * 4];
    }

    RendererState *r = nullptr;
};

TEST_F(GradeBakeTest, bakes_once_and_again_only_for_controls_that_enter_the_table)
{
    PostProcessingParams p{};
    // Without a usable bake pipeline nothing is recorded and the table stays unbaked.
    const GpuComputePipeline pipeline = r->grade->bake;
    r->grade->bake = GpuComputePipeline{0};
    EXPECT_EQ(bake(p), 0u);
    EXPECT_EQ(r->grade->baked, 0u);
    // The failed attempt must not count as a bake, or the next call with the same controls would
    // return 0.
    r->grade->bake = pipeline;
    EXPECT_EQ(bake(p), 1u) << "the first frame that can bakes";
    EXPECT_EQ(bake(p), 0u);
    EXPECT_EQ(bake(p), 0u);
    p.grain = 0.4f;
    p.vignette_intensity = 0.3f;
    p.brightness = 0.2f;
    p.post_exposure = 1.0f;
    EXPECT_EQ(bake(p), 0u) << "screen effects do not enter the table";
    // The earlier screen effects stay set, so contrast is the one new difference.
    p.contrast = 0.1f;
    EXPECT_EQ(bake(p), 1u);
    EXPECT_EQ(bake(p), 0u);
}

TEST_F(GradeBakeTest, a_neutral_bake_maps_every_grid_point_to_itself)
{
    std::vector<f32> t = table(PostProcessingParams{});
    ASSERT_EQ(t.size(), (size_t)GRADE_TABLE_WIDTH * GRADE_TABLE_HEIGHT * 4);
    f32 worst = 0.0f;
    for (u32 b = 0; b < GRADE_GRID; b++) {
        for (u32 g = 0; g < GRADE_GRID; g++) {
            for (u32 rr = 0; rr < GRADE_GRID; rr++) {
                const f32 *c = cell(t, rr, g, b);
                const u32 idx[3] = {rr, g, b};
                for (u32 k = 0; k < 3; k++) {
                    f32 want = grade_decode((f32)idx[k] / (GRADE_GRID - 1));
                    // The error is absolute up to 1 and relative above it: 0.05 off a wanted 50
                    // counts as 0.001.
                    worst = fmaxf(worst, fabsf(c[k] - want) / fmaxf(want, 1.0f));
                }
            }
        }
    }
    EXPECT_LT(worst, 1e-3f);
    EXPECT_EQ(cell(t, 0, 0, 0)[0], 0.0f);
    EXPECT_NEAR(cell(t, 31, 31, 31)[1], GRADE_RANGE, GRADE_RANGE * 1e-3f);
}

TEST_F(GradeBakeTest, no_saturation_bakes_grey)
{
    PostProcessingParams p{};
    p.saturation = -1.0f;
    std::vector<f32> t = table(p);
    for (u32 i = 0; i < GRADE_TABLE_WIDTH * GRADE_TABLE_HEIGHT; i++) {
        const f32 *c = &t[i * 4];
        // ASSERT stops at the first bad texel rather than reporting thousands.
        ASSERT_NEAR(c[0], c[1], 1e-4f * fmaxf(1.0f, c[1])) << i;
        ASSERT_NEAR(c[2], c[1], 1e-4f * fmaxf(1.0f, c[1])) << i;
    }
}

TEST_F(GradeBakeTest, every_tone_mapper_keeps_black_and_rises_along_grey)
{
    for (u32 mode = 0; mode < TONEMAP_COUNT; mode++) {
        PostProcessingParams p{};
        p.tonemap_mode = mode;
        std::vector<f32> t = table(p);
        // Starts below black so that the first grid point passes the rising check.
        f32 prev = -1.0f;
        for (u32 i = 0; i < GRADE_GRID; i++) {
            const f32 *c = cell(t, i, i, i);
            if (i == 0) {
                EXPECT_NEAR(c[1], 0.0f, 1e-6f) << "mode " << mode;
            }
            EXPECT_GE(c[1], prev - 1e-6f) << "mode " << mode << " at " << i;
            EXPECT_TRUE(isfinite(c[0]) && isfinite(c[1]) && isfinite(c[2])) << "mode " << mode;
            prev = c[1];
        }
        // The loop accepts equal neighbours, so a flat table would pass it; this demands a real
        // rise.
        EXPECT_GT(cell(t, 16, 16, 16)[1], cell(t, 1, 1, 1)[1]) << "mode " << mode;
        EXPECT_GT(cell(t, 1, 1, 1)[1], 0.0f) << "mode " << mode;
        if (mode != TONEMAP_NONE) {
            EXPECT_LE(cell(t, 31, 31, 31)[1], 1.05f) << "mode " << mode << " maps into display range";
        }
    }
}

TEST_F(GradeBakeTest, the_blue_mixer_row_removes_blue)
{
    PostProcessingParams p{};
    p.mixer_blue = v3{0, 0, -1};
    std::vector<f32> t = table(p);
    // Blue is at its grid maximum here, so a zero result can only come from the mixer, while red
    // must come through unchanged.
    const f32 *c = cell(t, 10, 20, 31);
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_NEAR(c[0], grade_decode(10.0f / 31.0f), 1e-3f);
}

} // namespace
