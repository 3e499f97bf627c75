// Rain, fire, gusts, sun beams and steam over the recording fake, with a camera that sees the
// whole map.
#include <gtest/gtest.h>

#include <algorithm>
#include <math.h>
#include <string.h>

#include "fakes/fx_scene.h"
#include "weather/lane_zero.h"

namespace {

// Base for the tests below. Each one builds its own scene on the stack, writes game state straight
// into it, draws frames and then reads what the fake recorded. Fuel starts at 100 in each cell, so
// tests that don't set it work on a uniform map.
struct EffectsScene : FxScene {
    explicit EffectsScene(bool lights = false)
    {
        // The fake reads this flag at the moment a light is created and gives handle 0 when it is
        // off, so it has to be set ahead of start().
        g_fx.lights_feature = lights;
        start();
        look_at_map();
        p->mood.sun_direction[1] = -1;
        for (u32 r = 0; r < QV_ROWS; r++)
            for (u32 c = 0; c < QV_COLS; c++) game->world.cells.fuel[r][c] = 100;
        // Comes last so that writes made during setup don't show up in a test's counts.
        fx_clear_counts();
    }
    // Copies the cloud into prev_clouds too, so the previous and current states agree and the
    // cloud doesn't appear to move. The rain amount lives in the presenter, not in the game's
    // cloud, and has to be written separately.
    void cloud(u32 slot, f32 x, f32 y, f32 rain)
    {
        QvCloud &c = game->world.clouds[slot];
        c = QvCloud{};
        c.active = 1, c.id = (i32)slot + 1, c.x = x, c.y = y, c.radius = 2;
        game->prev_clouds[slot] = c;
        p->cloud_rain[slot] = rain;
    }
    // Time is passed through and not accumulated: a test that needs the clock to advance must hand
    // in a new value on each call, while dt alone drives the step length.
    void frame(f32 time = 1, f32 dt = 0.1f) { qv_present_weather_effects(p, &camera, game, time, dt); }
    u32 batch(u32 b) { return g_fx.batches.at(p->batches[b]).count; }
};

} // namespace

TEST(Effects, RainStartsAtItsThreshold)
{
    // The middle pair differs only in density: at rain 0.02 a density of 0 still gives the shaft
    // but removes the streaks. The first row sits just under the threshold and gives neither.
    const struct {
        f32 rain, density;
        u32 shafts;
        bool streaks;
    } cases[] = {{0.0199f, 1, 0, false}, {0.02f, 0, 1, false}, {0.02f, 1, 1, true}, {1, 1, 1, true}};
    for (auto c : cases) {
        EffectsScene s;
        s.cloud(0, 10, 6, c.rain);
        s.p->effects_density = c.density;
        s.frame();
        EXPECT_EQ(s.p->shaft_pool.shown, c.shafts) << c.rain << " " << c.density;
        EXPECT_EQ(s.batch(QV_BATCH_RAIN) > 0, c.streaks) << c.rain << " " << c.density;
    }
}

TEST(Effects, FireLightsFollowTheStrongestFires)
{
    EffectsScene s;
    // Eight fires compete for six candidates. Strength is fire / 100, so 10 and 20 drop out and
    // 0.3, 0.4, three times 0.5 and 0.6 remain.
    const f32 fires[8] = {10, 50, 20, 50, 30, 60, 40, 50};  // cells 0..7 of row 2
    for (u32 c = 0; c < 8; c++) s.game->world.cells.fire[2][c] = fires[c];
    s.frame();
    f32 got[6];
    for (u32 k = 0; k < 6; k++) got[k] = s.p->fire_candidates[k][3];
    // Sorted because the test fixes which fires are kept, not the slots they land in.
    std::sort(got, got + 6);
    const f32 want[6] = {0.3f, 0.4f, 0.5f, 0.5f, 0.5f, 0.6f};
    for (u32 k = 0; k < 6; k++) EXPECT_NEAR(got[k], want[k], 1e-6f);
    EXPECT_EQ(s.p->fire_light_count, 6u);
    // Ties keep the earlier candidate: a later 0.3 fire does not displace the 0.3 one.
    EffectsScene t;
    for (u32 c = 0; c < 7; c++) t.game->world.cells.fire[2][c] = 30;
    t.frame();
    // Seven equal fires for six slots. A cell is 8 units wide and the candidate sits at its
    // centre, so slots 0 to 5 hold x = 4, 12, 20, 28, 36, 44, and the seventh fire at 52 must not
    // appear.
    for (u32 k = 0; k < 6; k++) EXPECT_EQ(t.p->fire_candidates[k][0], 8.0f * k + 4) << k;
}

TEST(Effects, FireLightsFadeInOverTheCandidatesAndOut)
{
    // Lights have to be on here: without the feature the handles are 0 and the at() lookups below
    // would throw.
    EffectsScene s(true);
    s.game->world.cells.fire[2][3] = 80;
    s.frame(1, 0.1f);
    u32 on = 0;
    for (u64 h : s.p->fire_lights) on += g_fx.lights.at(h).enabled;
    ASSERT_EQ(on, 1u);
    const FxLight &l = g_fx.lights.at(s.p->fire_lights[0]);
    // Column 3 has its centre at 3 * 8 + 4 = 28.
    EXPECT_EQ(l.light.position[0], 28.0f);
    EXPECT_EQ(l.light.radius, 20.0f);
    EXPECT_GT(l.light.intensity, 0.0f);
    s.game->world.cells.fire[2][3] = 0;
    // Thirty frames of 0.1 give the light three seconds to fade out before it must be off.
    for (u32 i = 0; i < 30; i++) s.frame(1 + 0.1f * (f32)i, 0.1f);
    EXPECT_EQ(g_fx.lights.at(s.p->fire_lights[0]).enabled, 0u);
    // A lens switches its spot light on; past the last beam they stay off.
    s.game->world.lenses[0] = QvLens{1, 5, 5, 1.5f, 1, 99};
    s.frame(5, 1);
    EXPECT_EQ(g_fx.lights.at(s.p->beam_lights[0]).enabled, 1u);
    EXPECT_EQ(g_fx.lights.at(s.p->beam_lights[1]).enabled, 0u);
}

TEST(Effects, APutOutFireSmokesForSevenSeconds)
{
    EffectsScene s;
    s.game->world.cells.fire[3][3] = 50;
    s.frame(1, 0.1f);
    EXPECT_GT(s.p->plume_pool.shown, 3u);
    s.game->world.cells.fire[3][3] = 0;
    f32 time = 1;
    // 69 steps of 0.1 reach 6.9 s after the fire went out, and the two below reach 7.1 s. Stopping
    // on either side of 7 keeps rounding in the summed time from deciding the result.
    for (u32 i = 0; i < 69; i++) s.frame(time += 0.1f, 0.1f);
    EXPECT_EQ(s.p->plume_pool.shown, 3u);
    EXPECT_EQ(s.p->flame_pool.shown, 0u);
    for (u32 i = 0; i < 2; i++) s.frame(time += 0.1f, 0.1f);
    EXPECT_EQ(s.p->plume_pool.shown, 0u);
}

TEST(Effects, CreepingFlamesNeedFuelAboveThirtyFive)
{
    u32 flames[2];
    // The two runs differ only in fuel, so extra flames in the second can only come from the fuel
    // limit.
    for (u32 k = 0; k < 2; k++) {
        EffectsScene s;
        // A lone fire with forest all around, fuel 35 then 36.
        QvCells &cells = s.game->world.cells;
        for (u32 r = 0; r < QV_ROWS; r++)
            for (u32 c = 0; c < QV_COLS; c++) cells.kind[r][c] = QV_TILE_FOREST, cells.fuel[r][c] = k ? 36.0f : 35.0f;
        s.game->world.cells.fire[5][5] = 100;
        s.frame(0.37f);
        flames[k] = s.p->flame_pool.shown;
    }
    EXPECT_GT(flames[1], flames[0]);
}

TEST(Effects, AGustPastItsEndKeepsZeroScaleStreaks)
{
    EffectsScene s;
    QvGust &g = s.game->world.gusts[0];
    g = QvGust{1, 10, 6, 2, 1, 0, 1, 50};
    s.game->world.tick = 60;
    s.frame();
    // The gust's end at 50 lies behind tick 60, yet its 40 streaks stay in the batch, shrunk to
    // almost nothing. Only clearing active, further down, brings the count to 0.
    ASSERT_EQ(s.batch(QV_BATCH_GUSTS), 40u);
    const LocalTransform &t = g_fx.batches.at(s.p->batches[QV_BATCH_GUSTS]).transforms[0];
    EXPECT_FLOAT_EQ(t.scale.x, 0.00016f);
    EXPECT_FLOAT_EQ(t.scale.y, 0.000018f);
    g.active = 0;
    s.frame();
    EXPECT_EQ(s.batch(QV_BATCH_GUSTS), 0u);
}

TEST(Effects, BeamsStandOnTheGroundAndStayFinite)
{
    // The lengths follow from a beam top at height 28: 0.5 * (28 - ground) / max(-sun_y, 0.2).
    // Ground 2 gives 26 / 2 = 13, and a sun at or below the horizon gives 0.5 * 28 / 0.2 = 70.
    const struct {
        u8 kind;
        f32 height, sun_y;
        f32 length;  // 0.5 L, the beam's y scale
    } cases[] = {
        {QV_TILE_RIVER, -3, -1, 14},       // a river bed counts as height 0
        {QV_TILE_PLAIN, 2, -1, 13},
        {QV_TILE_PLAIN, 0, 0, 70},         // the sun on the horizon: 0.2 stands in
        {QV_TILE_PLAIN, 0, 0.5f, 70},
    };
    for (auto c : cases) {
        EffectsScene s;
        s.p->mood.sun_direction[1] = c.sun_y;
        // Picks x so that x and y together have unit length, for example about 0.866 for y = 0.5.
        s.p->mood.sun_direction[0] = sqrtf(1 - c.sun_y * c.sun_y);
        s.game->world.cells.kind[4][4] = c.kind, s.game->world.cells.height[4][4] = c.height;
        s.game->world.lenses[2] = QvLens{1, 4.5f, 4.5f, 1.5f, 1, 99};
        s.frame(1, 10);
        ASSERT_EQ(s.p->beam_pool.shown, 1u);
        const LocalTransform &b = g_fx.instances.at(s.p->beam_pool.instances[0]).transform;
        EXPECT_NEAR(b.scale.y, c.length, 1e-3f) << (int)c.kind << " " << c.sun_y;
        EXPECT_TRUE(isfinite(b.position.x) && isfinite(b.rotation.w));
        // The beam's foot is the target point.
        f32 foot = b.position.y + b.scale.y * s.p->mood.sun_direction[1];
        EXPECT_NEAR(foot, c.kind == QV_TILE_RIVER ? 0 : fmaxf(c.height, 0), 1e-3f);
        // The array index is the lens slot, 2, even though the beam is the first in its pool. 4.5
        // cells * 8 units = 36.
        EXPECT_NEAR(fx_array(s.p->ground_material, "qv_suns", 2).x, 36, 1e-4f);
    }
}

TEST(Effects, EveryCapHoldsInTheWorstCase)
{
    EffectsScene s;
    for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) s.cloud(i, 2.5f * i + 1, 6, 4);
    QvCells &cells = s.game->world.cells;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) cells.fire[r][c] = 100, cells.moisture[r][c] = 100, cells.water[r][c] = 4;
    for (u32 g = 0; g < QV_MAX_GUSTS; g++) s.game->world.gusts[g] = QvGust{1, 1.0f + g, 5, 2, 1, 0, 1, 500};
    for (u32 l = 0; l < QV_MAX_LENSES; l++) s.game->world.lenses[l] = QvLens{1, 1.0f + l, 4, 2, 1, 500};
    // Clouds, fires, gusts and lenses fill their slots together, so each count below is set by a
    // cap rather than by the supply.
    s.frame(1, 10);
    EXPECT_EQ(s.batch(QV_BATCH_RAIN), 900u);
    // An upper bound only, unlike the exact counts around it.
    EXPECT_EQ(s.batch(QV_BATCH_SPLASH) <= 380u, true);
    EXPECT_EQ(s.p->shaft_pool.shown, 8u);
    EXPECT_EQ(s.p->flame_pool.shown, 320u);
    EXPECT_EQ(s.p->soot_pool.shown, 48u);
    EXPECT_EQ(s.batch(QV_BATCH_SPARKS), 230u);
    EXPECT_EQ(s.p->plume_pool.shown, 160u);
    // A single gust brings 40 streaks, so this limit is reached with five.
    EXPECT_EQ(s.batch(QV_BATCH_GUSTS), 200u);
    EXPECT_EQ(s.p->beam_pool.shown, 4u);
    EXPECT_EQ(s.p->steam_pool.shown, 48u);
    EXPECT_EQ(s.p->fire_light_count, 6u);
}

TEST(Effects, OneWorldAndTimeGiveTheSameTransforms)
{
    EffectsScene s;
    s.cloud(0, 10, 6, 2);
    s.game->world.cells.fire[3][3] = 70;
    s.game->world.gusts[0] = QvGust{1, 10, 6, 2, 1, 0, 1, 500};
    s.frame(4.2f, 0.1f);
    // Copied out because the second frame writes into the same scratch buffer.
    std::vector<f32> first(s.p->fx_scratch, s.p->fx_scratch + 10 * QV_FX_SCRATCH_ROWS);
    std::vector<LocalTransform> rain = g_fx.batches.at(s.p->batches[QV_BATCH_RAIN]).transforms;
    s.frame(4.2f, 0.1f);
    // Compares bytes, not values within a tolerance: the same world and time must repeat to the
    // last bit.
    EXPECT_EQ(memcmp(first.data(), s.p->fx_scratch, first.size() * sizeof(f32)), 0);
    EXPECT_EQ(memcmp(rain.data(), g_fx.batches.at(s.p->batches[QV_BATCH_RAIN]).transforms.data(),
                     rain.size() * sizeof(LocalTransform)),
              0);
}
