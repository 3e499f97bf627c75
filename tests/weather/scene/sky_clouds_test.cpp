// The sky's per-frame colours, fog and followers, and the eight clouds: layout, colour, holes,
// fading and shadows, over the recording fake.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "fakes/fx_scene.h"
#include "weather/lane_zero.h"
#include "weather/present/qv_present_land.h"
#include "weather/present/qv_present_resources.h"

namespace {

// These tests run the sky and cloud updates on a started present and read the outcome back from
// the recording fake: material vectors, instance transforms and visibility, and counts of writes.
// Each scene test sets mood, clouds or lenses on a SkyScene, runs an update, then compares the
// recorded values with numbers worked out from the inputs. The records live in the shared g_fx, so
// a test that counts writes must clear the counts just before the update it measures. Mood,
// palette and fog colours are sRGB, while the sky material's colours are expected in linear.
struct SkyScene : FxScene {
    SkyScene()
    {
        start();
        // The direction is the way the light travels, so -1 is a sun straight overhead and the sky
        // material's sun vector comes out as +1.
        p->mood.sun_direction[1] = -1;
        fx_clear_counts();
    }
    // Places the same cloud in the current and the previous world state, so it has no movement
    // between the two. The returned reference is the current state only; a later change through it
    // does not reach prev_clouds.
    QvCloud &cloud(u32 slot, i32 id, f32 x, f32 y, f32 radius)
    {
        QvCloud &c = game->world.clouds[slot];
        c = QvCloud{};
        c.active = 1, c.id = id, c.x = x, c.y = y, c.radius = radius;
        game->prev_clouds[slot] = c;
        return c;
    }
    // Tests that check a faded value pass dt = 10, long enough for the fade to arrive in one
    // update.
    void clouds(f32 dt = 0.1f, f32 time = 0) { qv_present_clouds_update(p, &camera, game, dt, time); }
};

// Unpacks 0xRRGGBB into sRGB channels from 0 to 1: the red of 0x6F8296 is 111 / 255 = 0.435.
v4 rgb(u32 c) { return v4{((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, 1}; }
f32 lin(f32 x) { return qv_srgb_channel_linear(x); }

} // namespace

TEST(Sky, CalmMoodShowsThePaletteAndTheFullFogRange)
{
    SkyScene s;
    s.camera.pos = v3{80, 120, 200};
    s.p->view_focus[0] = 80, s.p->view_focus[1] = 0, s.p->view_focus[2] = 48;
    qv_present_sky_update(s.p, &s.camera, 3);
    QvCountyPalette pal = qv_county_palette(0);
    v4 z = rgb(pal.colors[16]), h = rgb(pal.colors[17]);
    v4 zenith = fx_value(s.p->sky_material, "qv_zenith"), horizon = fx_value(s.p->sky_material, "qv_horizon");
    EXPECT_FLOAT_EQ(zenith.x, lin(z.x));
    EXPECT_FLOAT_EQ(zenith.z, lin(z.z));
    EXPECT_FLOAT_EQ(horizon.y, lin(h.y));
    EXPECT_EQ(fx_value(s.p->sky_material, "qv_sun").w, 1.0f);
    EXPECT_EQ(fx_value(s.p->sky_material, "qv_sun").y, 1.0f);  // toward the sun
    EXPECT_EQ(fx_value(s.p->sky_material, "qv_misc").y, 3.0f);
    // Camera to focus is 120 down and 152 along z, about 193.7, so the fog runs from about 253.7
    // to 5453.7.
    f32 d = sqrtf(120 * 120 + 152 * 152);
    ASSERT_EQ(s.p->fog_set, 1u);
    EXPECT_NEAR(s.p->fog.start, d + 60, 1e-3f);
    EXPECT_NEAR(s.p->fog.end, d + 60 + 5200, 1e-3f);
    EXPECT_EQ(s.p->fog.mode, 1u);
    EXPECT_EQ(s.p->fog.sky_unfogged, 1u);
    EXPECT_FLOAT_EQ(s.p->fog.color[0], h.x);  // the fog takes the horizon in sRGB
    // and the renderer gets it: linear, sky left clear
    EXPECT_EQ(g_fx.fog_sets, 1u);
    EXPECT_EQ(g_fx.fog.mode, (u32)RENDERER_FOG_LINEAR);
    EXPECT_EQ(g_fx.fog.sky_unfogged, 1u);
    EXPECT_NEAR(g_fx.fog.start, d + 60, 1e-3f);
    EXPECT_NEAR(g_fx.fog.end, d + 60 + 5200, 1e-3f);
    EXPECT_FLOAT_EQ(g_fx.fog.color.r, h.x);
    const FxInstance &dome = g_fx.instances.at(s.p->sky_dome);
    // The dome follows the camera's z, and its scale equals the length of the fog range.
    EXPECT_EQ(dome.transform.position.z, 200.0f);
    EXPECT_EQ(dome.transform.scale.x, 5200.0f);
}

TEST(Sky, WeightsPullTheZenithTowardStormGrey)
{
    const struct {
        f32 overcast, storm, haze;
        f32 k1, k3;  // zenith weights
    } cases[] = {
        {1, 1, 0, 0.9f, 0},      // 0.7 + 0.2: just short of the clamp
        {2, 1, 0, 1, 0},         // past 1: clamped
        {2, 0, 1, 1, 0.35f},     // storm grey lerped toward the haze blue
    };
    for (auto c : cases) {
        SkyScene s;
        s.p->mood.overcast = c.overcast, s.p->mood.storm = c.storm, s.p->mood.haze = c.haze;
        qv_present_sky_update(s.p, &s.camera, 0);
        v4 z0 = rgb(qv_county_palette(0).colors[16]), grey = rgb(0x6F8296), blue = rgb(0x8FA8C4);
        // The two pulls are chained, haze acting on the result of the storm grey, and the mix is
        // made in sRGB before lin. In the last case red goes fully to 0.435, then 0.35 of the way
        // to 0.561, giving 0.479.
        f32 z1 = z0.x + (grey.x - z0.x) * c.k1, want = z1 + (blue.x - z1) * c.k3;
        EXPECT_NEAR(fx_value(s.p->sky_material, "qv_zenith").x, lin(want), 1e-6f) << c.overcast << c.storm;
    }
}

TEST(Sky, LowChannelsTakeTheLinearBranch)
{
    EXPECT_FLOAT_EQ(qv_srgb_channel_linear(0.04f), 0.04f / 12.92f);
    EXPECT_FLOAT_EQ(qv_srgb_channel_linear(0.04045f), 0.04045f / 12.92f);
    // Above the threshold the power branch applies, with 0.555 being 0.5 + 0.055.
    EXPECT_FLOAT_EQ(qv_srgb_channel_linear(0.5f), powf(0.555f / 1.055f, 2.4f));
    EXPECT_FLOAT_EQ(qv_srgb_channel_linear(1), 1.0f);
}

TEST(Sky, NothingHappensBeforeTheDomeExists)
{
    fx_reset();
    // Zeroed memory leaves the dome handle at 0 while the renderer is set, so the missing dome
    // alone has to stop the update.
    QvPresent *p = (QvPresent *)calloc(1, sizeof(QvPresent));
    p->renderer = fx_renderer();
    Camera camera{};
    qv_present_sky_update(p, &camera, 1);
    EXPECT_EQ(p->fog_set, 0u);
    EXPECT_EQ(g_fx.fog_sets, 0u);
    EXPECT_EQ(g_fx.material_writes + g_fx.transform_writes, 0u);
    free(p);
}

TEST(Sky, StreamsFollowTheWaterAndTheCountrysideTintWaitsForAMove)
{
    SkyScene s;
    s.p->land_stream_instance = s.p->sea_plane;  // any instance stands for the stream surface
    s.p->water_level = 0.7f;
    s.p->mood.ground_tint[0] = 0.5f, s.p->mood.ground_tint[3] = 1;
    s.p->ground_tint_cache[0] = 0.5f + 0.007f;  // moved by less than 0.008
    qv_present_sky_update(s.p, &s.camera, 0);
    // The stream surface lies 0.45 above the water level: 0.7 + 0.45 = 1.15.
    EXPECT_NEAR(g_fx.instances.at(s.p->sea_plane).transform.position.y, 1.15f, 1e-6f);
    EXPECT_EQ(fx_value(s.p->land_plain_materials[1], "color").x, 1.0f);  // still the start-up white
    s.p->ground_tint_cache[0] = 0.5f + 0.008f;
    qv_present_sky_update(s.p, &s.camera, 0);
    v4 c = fx_value(s.p->land_plain_materials[1], "color");
    // The tint wins but 12% of the distance to the plain colour remains: 0.5 + 0.347 * 0.12 =
    // 0.542.
    EXPECT_NEAR(c.x, 0.5f + (0.8470589f - 0.5f) * 0.12f, 1e-6f);
    EXPECT_NEAR(c.w, 1.0f, 1e-6f);
}

TEST(Clouds, OneIdAlwaysGivesOneLayout)
{
    f32 a[QV_CLOUD_PUFFS][6], b[QV_CLOUD_PUFFS][6], c[QV_CLOUD_PUFFS][6];
    qv_cloud_puff_layout(a, 7);
    qv_cloud_puff_layout(b, 7);
    qv_cloud_puff_layout(c, 8);
    // Compared byte by byte, so the layout must depend on the id alone and carry nothing over from
    // an earlier call.
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    EXPECT_NE(memcmp(a, c, sizeof a), 0);
    for (auto &puff : a) {
        EXPECT_TRUE(puff[4] >= 0 && puff[4] <= 1);
        EXPECT_TRUE(puff[3] >= 0.3f && puff[3] <= 0.68f);
    }
    qv_cloud_puff_layout(c, -5);  // ids wrap as u32 and still give a layout
    EXPECT_TRUE(isfinite(c[0][0]));
}

TEST(Clouds, SmallCloudsDrawAtOneButShadowAtTheirRadius)
{
    SkyScene s;
    s.cloud(0, 4, 10, 6, 0.5f);
    s.clouds();
    v4 shadow = fx_array(s.p->ground_material, "qv_clouds", 0);
    EXPECT_FLOAT_EQ(shadow.z, 9.2f * 0.5f);
    // World units are 8 per map cell: cell (10, 6) is (80, 48), and the overhead sun adds no
    // offset.
    EXPECT_FLOAT_EQ(shadow.x, 80.0f);
    EXPECT_FLOAT_EQ(shadow.y, 48.0f);
    EXPECT_EQ(fx_array(s.p->land_material, "qv_clouds", 0).z, shadow.z);
    // The thickness uses R = 1.
    EXPECT_FLOAT_EQ(fx_value(s.p->cloud_materials[0], "qv_cloud2").z, 4.08f);
    f32 layout[QV_CLOUD_PUFFS][6];
    qv_cloud_puff_layout(layout, 4);
    f32 base = layout[0][3] * 6.12f;
    f32 size = g_fx.instances.at(s.p->cloud_puffs[0][0]).transform.scale.x;
    // At time 0 only the puff's own phase, layout[..][5], is left in the 5% size swing.
    EXPECT_NEAR(size, base * (1 + 0.05f * sinf(layout[0][5])), 1e-5f);
    for (u64 h : s.p->cloud_puffs[0]) EXPECT_EQ(g_fx.instances.at(h).visible, 1u);
}

TEST(Clouds, DryCloudsTakeTheBaseColours)
{
    SkyScene s;
    s.cloud(0, 1, 5, 5, 2);
    s.clouds();
    v4 body = fx_value(s.p->cloud_materials[0], "color"), belly = fx_value(s.p->cloud_materials[0], "belly");
    v4 want = rgb(0xCFD8E5), b0 = rgb(0x98A6BE);
    EXPECT_FLOAT_EQ(body.x, want.x);
    EXPECT_FLOAT_EQ(body.z, want.z);
    // The belly is slightly darker than its base, red going from 152 to 144.6, while the body
    // keeps its colour unchanged.
    EXPECT_FLOAT_EQ(belly.x, b0.x - 0.1f * 74 / 255.0f);
    EXPECT_FLOAT_EQ(belly.z, b0.z - 0.1f * 86 / 255.0f);
}

TEST(Clouds, OverheadSunPutsHoleAboveTheLensAndShadowBelowTheCloud)
{
    // A nearly level sun and one shining upward must both count as overhead. With -0.05 the slant
    // would be 0.6 / 0.05 = 12 units sideways for each unit of height, throwing hole and shadow
    // far off.
    for (f32 sun_y : {-0.05f, 0.3f}) {
        SkyScene s;
        s.p->mood.sun_direction[0] = 0.6f, s.p->mood.sun_direction[1] = sun_y;
        s.p->scenic_blend = 1;
        s.cloud(2, 9, 10, 6, 2);
        QvLens &lens = s.game->world.lenses[3];
        lens.active = 1, lens.x = 10.5f, lens.y = 6, lens.radius = 1.5f;
        s.clouds(10);
        v4 hole = fx_value(s.p->cloud_materials[2], "qv_sunbreak");
        EXPECT_FLOAT_EQ(hole.x, 84.0f) << sun_y;
        EXPECT_FLOAT_EQ(hole.y, 48.0f);
        // The hole's radius is 6 units per unit of lens radius, here 1.5 * 6.
        EXPECT_FLOAT_EQ(hole.z, 9.0f);
        v4 shadow = fx_array(s.p->ground_material, "qv_clouds", 2);
        EXPECT_FLOAT_EQ(shadow.x, 80.0f);
        EXPECT_FLOAT_EQ(shadow.y, 48.0f);
    }
}

TEST(Clouds, EquallyNearLensesLeaveTheHoleToTheLowerSlot)
{
    SkyScene s;
    s.cloud(0, 2, 10, 6, 2);
    QvLens *l = s.game->world.lenses;
    l[5] = QvLens{1, 11, 6, 2, 0, 0};
    l[9] = QvLens{1, 9, 6, 1, 0, 0};  // as near, other side
    s.clouds(1);
    // Both lenses are one cell from the cloud. Slot 5 with radius 2 gives 12; slot 9 would have
    // given 6.
    EXPECT_FLOAT_EQ(fx_value(s.p->cloud_materials[0], "qv_sunbreak").z, 12.0f);
}

TEST(Clouds, PreviewsFadeCloudsInThePlanningView)
{
    const struct {
        i32 kind;
        i32 on_cloud;
        f32 opacity;
    } cases[] = {{2, -1, 0.3f}, {3, -1, 0.3f}, {1, 6, 0.45f}, {1, 99, 0.3f}, {0, -1, 0.92f}};
    // The order names a cloud by id, not by slot: 6 is the cloud placed in slot 0 and stays more
    // visible at 0.45, while 99 matches none and it fades to 0.3.
    for (auto c : cases) {
        SkyScene s;
        s.cloud(0, 6, 10, 6, 2);
        s.game->preview_active = c.kind ? 1 : 0;
        s.game->pending_order.kind = c.kind;
        s.game->pending_order.cloud = c.on_cloud;
        s.clouds(10);
        EXPECT_NEAR(fx_value(s.p->cloud_materials[0], "qv_cloud2").x, c.opacity, 1e-5f) << c.kind;
    }
}

TEST(Clouds, AStillCloudRewritesOnlyItsTwoTimedVectors)
{
    SkyScene s;
    s.cloud(0, 3, 10, 6, 2);
    // Two long updates let the fades settle before counting. The third still writes two vectors
    // and every puff's transform although the time has not changed.
    s.clouds(10, 1);
    s.clouds(10, 1);
    fx_clear_counts();
    s.clouds(10, 1);
    EXPECT_EQ(g_fx.materials.at(s.p->cloud_materials[0]).writes, 2u);
    EXPECT_EQ(g_fx.visible_writes, 0u);
    EXPECT_EQ(g_fx.transform_writes, (u32)QV_CLOUD_PUFFS);
}

TEST(Clouds, AnEmptiedSlotHidesItsPuffsAndClearsItsShadow)
{
    SkyScene s;
    s.cloud(4, 3, 10, 6, 2);
    s.clouds();
    // Only the current state is emptied; the previous one still holds an active cloud, which must
    // not keep the puffs visible.
    s.game->world.clouds[4].active = 0;
    fx_clear_counts();
    s.clouds();
    for (u64 h : s.p->cloud_puffs[4]) EXPECT_EQ(g_fx.instances.at(h).visible, 0u);
    EXPECT_EQ(g_fx.visible_writes, (u32)QV_CLOUD_PUFFS);
    // Ground and land each hold their own copy of the shadow array, so both entries must be reset.
    // An empty entry has 1, not 0, in z.
    for (u64 m : {s.p->ground_material, s.p->land_material}) {
        v4 e = fx_array(m, "qv_clouds", 4);
        EXPECT_EQ(e.x, 0.0f);
        EXPECT_EQ(e.z, 1.0f);
        EXPECT_EQ(e.w, 0.0f);
    }
    fx_clear_counts();
    s.clouds();
    EXPECT_EQ(g_fx.visible_writes, 0u);  // hidden once
}
