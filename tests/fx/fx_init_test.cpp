// Creation with the real effects: the ones built so far register in the table's order, and the
// game's record sizes the shadow feature.
#include "engine/rendering/auto_exposure.h"
#include "engine/rendering/features/shadows.h"
#include "render/renderer_init_fixture.h"
#include "support/log_watch.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

using FxInitTest = RendererInitTest;

// The effects in the order creation adds them; later ones join as they are built.
const char *const kEffectOrder[] = {"jx_taa",        "jx_taau",   "jx_bloom",  "jx_dof",   "jx_lens_flare",
                                    "jx_god_rays",   "jx_atmosphere", "jx_clouds", "jx_height_fog",
                                    "jx_exposure",   "jx_lights", "jx_decals", "jx_gtao",  "jx_ssr",
                                    "jx_water",      "jx_shadows", "jx_sky",   "jx_reflection_probes"};

// Returns the position of a name in kEffectOrder, or -1 when the name is not listed, so callers
// can skip features this table does not cover. "jx_bloom" gives 2 and "jx_dof" gives 3.
i32 effect_rank(const char *name)
{
    for (u32 i = 0; i < sizeof kEffectOrder / sizeof *kEffectOrder; i++)
        if (!strcmp(name, kEffectOrder[i])) return (i32)i;
    return -1;
}

TEST_F(FxInitTest, every_switch_on_registers_the_built_effects_in_table_order)
{
    RendererInitDesc d{};
    d.bloom_enabled = d.dof_enabled = d.lens_flare_enabled = d.god_rays_enabled = 1;
    d.atmosphere_enabled = d.clouds_enabled = d.auto_exposure_enabled = 1;
    d.fog_enabled = d.gtao_enabled = d.ssr_enabled = d.water_enabled = d.shadows_enabled = d.reflection_probes_enabled = 1;
    d.max_lights = 64;
    RendererState *r = make(d);
    std::vector<std::string> effects;
    // Starting at -1 lets the first listed effect pass whatever its rank. The comparison below is
    // strict, so an effect registered twice fails as well as one out of order.
    i32 last = -1;
    for (u32 slot = 0; slot < r->features.count; slot++) {
        const RendererFeatureEntry &e = r->features.entries[slot];
        // A slot not in use gets -1 before its name is looked at, and then takes the same skip as
        // an unlisted feature.
        const i32 rank = e.in_use ? effect_rank(e.name) : -1;
        if (rank < 0) continue;
        EXPECT_GT(rank, last) << e.name;
        last = rank;
        effects.push_back(e.name);
    }
    // Rising ranks alone would still pass with an effect missing, so the exact list is compared
    // too.
    EXPECT_EQ(effects, (std::vector<std::string>{"jx_bloom", "jx_dof", "jx_lens_flare", "jx_god_rays", "jx_atmosphere",
                                                 "jx_clouds", "jx_height_fog", "jx_exposure", "jx_lights", "jx_decals",
                                                 "jx_gtao", "jx_water", "jx_shadows", "jx_sky", "jx_reflection_probes"}));
}

TEST_F(FxInitTest, the_games_record_makes_three_2048_cascades_in_d16)
{
    RendererInitDesc d{};
    d.sample_count = 4;
    d.shadows_enabled = 1;
    d.bloom_enabled = 1;
    d.max_lights = 64;
    RendererShadowDesc sd{};
    sd.atlas_size = 2048;
    sd.cascade_count = 3;
    sd.cascade_distances[0] = 160, sd.cascade_distances[1] = 320, sd.cascade_distances[2] = 560;
    // The record travels inside the init desc as raw bytes, so RendererShadowDesc must fit in
    // d.shadows.
    memcpy(d.shadows, &sd, sizeof sd);
    // The watch starts before make so that errors logged during creation are counted.
    LogWatch log;
    RendererState *r = make(d);
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
    ShadowsState *s = renderer_shadows_state(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->params.tile_size, 2048u);
    EXPECT_EQ(s->params.most, 3u);
    // The three cascade distances given above must be taken as they stand; the last one, 560, is
    // checked next.
    EXPECT_EQ(s->params.explicit_distances, 1u);
    EXPECT_EQ(s->params.far[2], 560.0f);
    EXPECT_EQ(s->depth_format, (u32)GPU_DEPTH_FORMAT_D16_UNORM);
    EXPECT_EQ(r->shadow_depth_format, s->depth_format);
    EXPECT_EQ(r->shadow_provider.view_count, 3u);
    // Shadow pipelines may still be compiling when creation returns, so their status is read only
    // after the wait.
    wait_pipelines();
    for (GpuPipeline p : r->output->shadow_pipelines) EXPECT_EQ(gpu_pipeline_status(p), 1u);
    // The scene's settings: the fit box turns the atlas into one cached tile.
    RendererSceneSettings scene{};
    scene.shadow_color = v4{0.16f, 0.19f, 0.27f, 1};
    scene.shadow_filter = SHADOW_FILTER_HIGH;
    scene.shadow_fit_bounds = aabb{{-6, -12, -6}, {166, 18, 102}};
    renderer_set_scene_settings(r, &scene);
    // One column by one row leaves a single tile, and the cache mask has only its lowest bit set.
    EXPECT_EQ(s->params.columns, 1u);
    EXPECT_EQ(s->params.rows, 1u);
    EXPECT_EQ(s->cache.mask, 1u);
    EXPECT_NE(s->static_target.id, 0u);
    // The provider must hand out the very texture the shadow feature owns; a stale copy of the
    // handle would show here.
    EXPECT_EQ(r->shadow_provider.static_cache.id, s->static_target.id);
}

TEST_F(FxInitTest, an_exposure_record_with_an_empty_range_gives_the_defaults)
{
    // With the minimum at -2, a maximum of 12 is a usable range and the record is kept, while a
    // maximum of -2 leaves the range empty.
    for (f32 max_ev : {12.0f, -2.0f}) {
        RendererInitDesc d{};
        d.auto_exposure_enabled = 1;
        AutoExposureParams p{};
        p.limit_min_ev = -2.0f;
        p.limit_max_ev = max_ev;
        p.speed_dark_to_light = 7.0f;
        p.metering = AUTO_EXPOSURE_METER_SPOT;
        memcpy(d.auto_exposure, &p, sizeof p);
        RendererState *r = make(d);
        const RendererFeatureHandle h = renderer_find_feature(r, "jx_exposure");
        ASSERT_NE(h, 0u);
        const AutoExposureState *s = (const AutoExposureState *)renderer_feature_state(r, h);
        AutoExposureParams want;
        auto_exposure_defaults(&want);
        if (max_ev > p.limit_min_ev) want = p;
        // The whole record is compared, so an empty range must also drop the speed of 7 and the
        // spot metering, not just the two limits.
        EXPECT_EQ(memcmp(&s->params, &want, sizeof want), 0) << max_ev;
    }
}

} // namespace
