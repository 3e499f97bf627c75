// The sky mood: presets per case file and the eased live mood with its light-update signal.
#include "weather/present/qv_present.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>

// Checks the sky presets and the easing of the live mood towards them. The first ease on a scene
// copies the preset whole and marks the mood ready; later ones move it by the time step and return
// 1 while the lights need an update. Most easing tests therefore make one call for case 0 before
// switching. Moods are compared byte by byte, so equal means identical, not close.
static bool same(const QvSkyMood &a, const QvSkyMood &b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(SceneMood, presets_outside_one_to_three_are_the_default)
{
    QvSkyMood def, m;
    qv_sky_mood_preset(&def, 0);
    for (i32 s : {4, 5, 9, -1, 1000}) EXPECT_TRUE(same(*qv_sky_mood_preset(&m, s), def)) << s;
    for (i32 s : {1, 2, 3}) EXPECT_FALSE(same(*qv_sky_mood_preset(&m, s), def)) << s;
    EXPECT_FLOAT_EQ(def.exposure_scale, 0.86f);
    EXPECT_FLOAT_EQ(def.dry_color[0], 205.0f / 255.0f);  // #CDBB78
    qv_sky_mood_preset(&m, 2);
    EXPECT_FLOAT_EQ(m.warmth, 1.0f);
    EXPECT_FLOAT_EQ(m.haze, 0.5f);
}

TEST(SceneMood, first_ease_copies_the_preset_and_reports_a_change)
{
    std::unique_ptr<QvPresent> p(new QvPresent{});
    qv_sky_mood_preset(&p->mood, 0);  // as init leaves it
    // The mood already equals the preset, so the 1 comes from this being the first ease, not from
    // a difference.
    EXPECT_EQ(qv_sky_mood_ease(p.get(), 0, 0.016f), 1);
    EXPECT_EQ(p->mood_ready, 1u);
    QvSkyMood before = p->mood;
    EXPECT_EQ(qv_sky_mood_ease(p.get(), 0, 0.0f), 0);
    EXPECT_TRUE(same(before, p->mood));
}

TEST(SceneMood, zero_dt_moves_only_the_sun)
{
    std::unique_ptr<QvPresent> p(new QvPresent{});
    qv_sky_mood_ease(p.get(), 0, 0.1f);
    QvSkyMood before = p->mood, target;
    qv_sky_mood_preset(&target, 1);
    EXPECT_EQ(qv_sky_mood_ease(p.get(), 1, 0.0f), 0);
    EXPECT_EQ(memcmp(p->mood.sun_direction, target.sun_direction, sizeof target.sun_direction), 0);
    // With the new sun patched into the old copy, every other byte must be unchanged.
    memcpy(before.sun_direction, target.sun_direction, sizeof target.sun_direction);
    EXPECT_TRUE(same(before, p->mood));
}

TEST(SceneMood, switching_to_the_warm_day_turns_the_sun_at_once_and_eases_the_rest)
{
    std::unique_ptr<QvPresent> p(new QvPresent{});
    qv_sky_mood_ease(p.get(), 0, 0.1f);
    QvSkyMood warm;
    qv_sky_mood_preset(&warm, 2);
    u32 requests = 0, frames = 0;
    f32 last_warmth = 0;
    for (; frames < 600; frames++) {
        i32 r = qv_sky_mood_ease(p.get(), 2, 0.05f);
        EXPECT_EQ(memcmp(p->mood.sun_direction, warm.sun_direction, 12), 0);
        EXPECT_GT(p->mood.warmth, last_warmth - 1e-6f);
        last_warmth = p->mood.warmth;
        // The first 0 means the mood has settled; frames then stays below 600.
        if (!r) break;
        requests++;
    }
    EXPECT_GT(requests, 20u);  // gradual: many frames ask for lights
    EXPECT_LT(frames, 600u);   // and it settles
    EXPECT_NEAR(p->mood.warmth, 1.0f, 0.01f);
    EXPECT_NEAR(p->mood.haze, 0.5f, 0.01f);
    // One second in, about 80 percent of the way.
    std::unique_ptr<QvPresent> q(new QvPresent{});
    qv_sky_mood_ease(q.get(), 0, 0.1f);
    // Ten steps of 0.1 s each leave exp(-0.16) = 0.852 of the gap, so 0.202 remains and warmth
    // reaches 0.798.
    for (u32 i = 0; i < 10; i++) qv_sky_mood_ease(q.get(), 2, 0.1f);
    EXPECT_NEAR(q->mood.warmth, 1 - expf(-1.6f), 1e-4f);
}
