// The water feature: the wave block's edges, the detail texture baked once and published, the
// scene-colour copy it keeps on, the quality and jitter words, and its registration.
#include "fx/fx_fixture.h"
#include "fx/fx_frame_fixture.h"

#include "engine/rendering/features/water.h"
#include "engine/rendering/render_effects.h"

#include <algorithm>
#include <stddef.h>

namespace {

// ---- The block from the settings (no device). ----

struct InputCase {
    const char *name;
    // Applied to a fresh copy of the defaults, so the checks may lean on settings the edit left
    // alone, such as the first wave's amplitude of 0.35.
    void (*edit)(WaterParams *p);
    void (*check)(const WaterInput &in);
};

const InputCase k_input_cases[] = {
    {"twelve waves fill eight",
     [](WaterParams *p) {
         // The settings have room for eight waves, so the count of 12 below must be cut to 8
         // before it is used as an index. Wavelengths run from 2 to 9, which makes the last slot
         // recognisable, and the amplitudes sum to 8 * 0.1 = 0.8.
         for (u32 i = 0; i < 8; i++) p->waves[i] = WaterWave{(f32)i * 10.0f, 2.0f + (f32)i, 0.1f};
         p->wave_count = 12;
     },
     [](const WaterInput &in) {
         EXPECT_EQ(in.wave_count, 8u);
         EXPECT_FLOAT_EQ(in.waves[7][2], 9.0f);
         EXPECT_NEAR(in.amplitude_sum, 0.8f, 1e-5f);
     }},
    {"waves past the count are zero",
     [](WaterParams *p) { p->wave_count = 2; },
     [](const WaterInput &in) {
         EXPECT_EQ(in.wave_count, 2u);
         // The block is filled with 0xCD before the build, so a zero here shows that the unused
         // slots were written and not merely skipped.
         for (u32 i = 2; i < 8; i++)
             for (f32 v : in.waves[i]) EXPECT_EQ(v, 0.0f) << i;
         // The first two default amplitudes, 0.35 and 0.2; the other default waves must not count
         // once wave_count is 2.
         EXPECT_NEAR(in.amplitude_sum, 0.55f, 1e-6f);
     }},
    {"a negative amplitude is written 0 and summed as it stands",
     [](WaterParams *p) {
         p->wave_count = 2;
         p->waves[1].amplitude = -0.5f;
     },
     [](const WaterInput &in) {
         EXPECT_EQ(in.waves[1][3], 0.0f);
         // The slot is clamped but the sum is not: 0.35 - 0.5 = -0.15, where summing the clamped
         // values would give 0.35.
         EXPECT_NEAR(in.amplitude_sum, 0.35f - 0.5f, 1e-6f);
     }},
    {"zero wavelength, tile and distance become 0.001",
     [](WaterParams *p) {
         p->waves[0].wavelength = 0.0f;
         p->detail_tile = 0.0f;
         // A negative value takes the same path as zero: both are raised to the 0.001 floor.
         p->reflection_distance = -3.0f;
     },
     [](const WaterInput &in) {
         EXPECT_FLOAT_EQ(in.waves[0][2], 0.001f);
         EXPECT_FLOAT_EQ(in.detail_tile, 0.001f);
         EXPECT_FLOAT_EQ(in.reflection_distance, 0.001f);
     }},
    {"directions in degrees to sine and cosine",
     [](WaterParams *p) {
         p->waves[0].direction_deg = 90.0f;
         p->waves[1].direction_deg = -180.0f;
     },
     [](const WaterInput &in) {
         // Slot 0 holds the sine and slot 1 the cosine, so 90 degrees gives (1, 0) and -180 gives
         // (0, -1). The tolerance is there because sine and cosine of a rounded pi do not come out
         // as exact zeros.
         EXPECT_NEAR(in.waves[0][0], 1.0f, 1e-6f);
         EXPECT_NEAR(in.waves[0][1], 0.0f, 1e-6f);
         EXPECT_NEAR(in.waves[1][0], 0.0f, 1e-6f);
         EXPECT_NEAR(in.waves[1][1], -1.0f, 1e-6f);
     }},
};

TEST(WaterInput, edges_of_the_block)
{
    for (const InputCase &c : k_input_cases) {
        WaterParams p = water_params_default();
        c.edit(&p);
        WaterInput in;
        // A field that water_build_input forgets keeps the 0xCD pattern instead of a lucky zero;
        // the pad check below depends on this.
        memset(&in, 0xCD, sizeof in);
        water_build_input(&in, &p, 2.5f, 0, 32);
        SCOPED_TRACE(c.name);
        c.check(in);
        EXPECT_EQ(in.time, 2.5f);
        EXPECT_EQ(in.pad, 0u);
    }
}

TEST(WaterInput, the_block_layout_the_shaders_read)
{
    // Eight waves of four 32-bit floats come first: 8 * 16 = 128 bytes. A member added or moved in
    // WaterInput shifts these offsets, and the shaders must then change with it.
    EXPECT_EQ(offsetof(WaterInput, wave_count), 128u);
    EXPECT_EQ(offsetof(WaterInput, quality), 140u);
    EXPECT_EQ(offsetof(WaterInput, detail_scroll), 144u);
    EXPECT_EQ(offsetof(WaterInput, detail_index), 168u);
    EXPECT_EQ(offsetof(WaterInput, amplitude_sum), 176u);
    EXPECT_EQ(offsetof(WaterInput, reflection_distance), 184u);
    // In the settings a wave is only three floats, so eight of them take 8 * 12 = 96 bytes.
    EXPECT_EQ(offsetof(WaterParams, wave_count), 96u);
    // The renderer's record carries the settings as raw bytes which the tests fill with memcpy, so
    // the two sizes must stay equal.
    EXPECT_EQ(sizeof(WaterParams), sizeof(RendererInitDesc::water));
}

// ---- The feature in a renderer. ----

class WaterTest : public FxFrameTest {
  protected:
    // An allocator over the renderer's that counts the blocks it holds.
    static void count_into(CountingAllocator *c, RendererState *r)
    {
        c->inner = &r->allocator;
        // The whole allocator is copied first and the hooks are replaced afterwards; the other way
        // round the copy would overwrite them. Since inner points into the renderer, the renderer
        // must outlive the counter.
        c->self = r->allocator;
        c->self.alloc = counting_alloc;
        c->self.free = counting_free;
        c->self.user = c;
    }
    RendererState *water(RendererInitDesc d = {}) {
        d.water_enabled = 1;
        return build(d);
    }
    static WaterInput input(RendererState *r)
    {
        WaterInput in{};
        const std::vector<u8> b = block(r, "_JxWaterInput");
        EXPECT_EQ(b.size(), sizeof in);
        // EXPECT_EQ does not stop the function, so the size is tested again before copying. On a
        // mismatch the caller gets a block of zeros and no read past the end.
        if (b.size() == sizeof in) memcpy(&in, b.data(), sizeof in);
        return in;
    }
};

TEST_F(WaterTest, creation_adds_the_feature_with_the_defaults_and_the_scene_colour_copy)
{
    RendererState *r = water();
    WaterState *s = renderer_water_state(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(r->scene_color_copy, 1u);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->handle);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->order, -1000000);
    // The published name must lead to the very texture the feature holds, so the ids are compared.
    EXPECT_EQ(published(r, "jx_water", "jx_water_detail").id, s->detail.id);
    draw(r);
    const WaterInput in = input(r);
    EXPECT_EQ(in.wave_count, 4u) << "a record without waves gives the defaults";
    EXPECT_FLOAT_EQ(in.waves[0][2], 18.0f);
    EXPECT_FLOAT_EQ(in.steepness, 0.9f);
    EXPECT_EQ(in.detail_index, gpu_get_descriptor_index(s->detail));
    EXPECT_EQ(in.quality, 0u) << "before the first quality call";
    EXPECT_EQ(in.quality_steps, 32u);
    EXPECT_EQ(in.jittered, 0u);
}

TEST_F(WaterTest, the_record_waves_reach_the_block)
{
    RendererInitDesc d{};
    WaterParams p = water_params_default();
    p.wave_count = 1;
    p.waves[0] = WaterWave{0.0f, 5.0f, 0.25f};
    // The layout test keeps sizeof(WaterParams) equal to this field's size, which is what makes
    // the copy fit exactly.
    memcpy(d.water, &p, sizeof p);
    RendererState *r = water(d);
    draw(r);
    const WaterInput in = input(r);
    EXPECT_EQ(in.wave_count, 1u);
    EXPECT_FLOAT_EQ(in.waves[0][2], 5.0f);
    EXPECT_FLOAT_EQ(in.amplitude_sum, 0.25f);
}

TEST_F(WaterTest, quality_levels_set_the_flag_and_the_step_count)
{
    RendererState *r = water();
    struct Row {
        RendererQuality level;
        u32 flag, steps;
    };
    // Ultra and high share the flag and only ultra doubles the steps to 64. Going from high to low
    // quality also shows that both values come back down on the same renderer.
    for (const Row &row : {Row{RENDERER_QUALITY_ULTRA, 1, 64}, Row{RENDERER_QUALITY_HIGH, 1, 32},
                           Row{RENDERER_QUALITY_MEDIUM, 0, 32}, Row{RENDERER_QUALITY_LOW, 0, 32}}) {
        quality(r, row.level);
        draw(r);
        const WaterInput in = input(r);
        EXPECT_EQ(in.quality, row.flag) << row.level;
        EXPECT_EQ(in.quality_steps, row.steps) << row.level;
    }
}

TEST_F(WaterTest, the_jitter_flag_follows_the_temporal_jitter)
{
    RendererInitDesc d{};
    // This setting is the difference from the creation test, where the same flag reads 0.
    d.gbuffer_enabled = 1;
    RendererState *r = water(d);
    draw(r, 3);
    EXPECT_EQ(input(r).jittered, 1u);
}

TEST_F(WaterTest, the_detail_texture_is_baked_once_and_wraps)
{
    RendererState *r = water();
    WaterState *s = renderer_water_state(r);
    ASSERT_NE(s, nullptr);
    // Creating the feature only makes the texture; the bake happens in the first drawn frame.
    EXPECT_EQ(s->detail_done, 0u);
    draw(r);
    ASSERT_EQ(s->detail_done, 1u);
    // Read before the stamp goes in, because the wrap check at the end needs the baked pixels.
    std::vector<u8> img = read_texture(s->detail);
    ASSERT_EQ(img.size(), (size_t)WATER_DETAIL_SIZE * WATER_DETAIL_SIZE * 4);
    // Stamp the texture: a second bake would overwrite the stamp.
    const std::vector<u8> stamp(img.size(), 7);
    gpu_begin_frame();
    const b32 stamped = gpu_update_texture_region(s->detail, 0, 0, WATER_DETAIL_SIZE, WATER_DETAIL_SIZE, stamp.data());
    gpu_end_frame();
    ASSERT_TRUE(stamped);
    draw(r, 2);
    const std::vector<u8> after = read_texture(s->detail);
    EXPECT_EQ(after, stamp) << "baked again";

    // The ripples vary, and the far edge continues into the near one as between neighbours.
    auto at = [&](u32 x, u32 y, u32 c) { return (int)img[(y * WATER_DETAIL_SIZE + x) * 4 + c]; };
    // Starting at the opposite extremes lets the first sample set both bounds.
    int lo = 255, hi = 0;
    double seam = 0, inner = 0;
    for (u32 y = 0; y < WATER_DETAIL_SIZE; y++) {
        lo = std::min(lo, at(0, y, 0));
        hi = std::max(hi, at(0, y, 0));
        // Sums channel 3's jump from the last column to the first and from the last row to the
        // first, over the whole length of both edges.
        seam += abs(at(WATER_DETAIL_SIZE - 1, y, 3) - at(0, y, 3)) + abs(at(y, WATER_DETAIL_SIZE - 1, 3) - at(y, 0, 3));
        // The same sum for an ordinary pair of neighbours, 100 and 101, as the yardstick for the
        // seam.
        inner += abs(at(100, y, 3) - at(101, y, 3)) + abs(at(y, 100, 3) - at(y, 101, 3));
    }
    EXPECT_GT(hi - lo, 40) << "normals vary";
    // The seam may be twice as rough as the inside. The added size allows half a level for each of
    // the 2 * WATER_DETAIL_SIZE pairs, so that a very smooth interior does not make the limit too
    // tight.
    EXPECT_LT(seam, inner * 2.0 + WATER_DETAIL_SIZE) << "the tile wraps";
}

TEST_F(WaterTest, a_second_add_is_refused_and_gives_its_state_back)
{
    RendererState *r = water();
    CountingAllocator counting{};
    count_into(&counting, r);
    EXPECT_EQ(renderer_water_add(r, &counting.self, nullptr), 0u) << "one jx_water per renderer";
    // The refused call may allocate on its way, but must hold nothing when it returns.
    EXPECT_EQ(counting.live, 0);
}

TEST_F(WaterTest, removal_frees_the_state)
{
    // Built without the water setting, so that the add below is the first one and is accepted.
    RendererState *r = build();
    CountingAllocator counting{};
    count_into(&counting, r);
    const RendererFeatureHandle h = renderer_water_add(r, &counting.self, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(counting.live, 1);
    // A frame is drawn in between, so the removal is tested on a feature that has already run.
    draw(r);
    renderer_remove_feature(r, h);
    EXPECT_EQ(counting.live, 0);
}

}  // namespace
