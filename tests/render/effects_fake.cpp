/*
 * Replaces the renderer's effect entry points at link time with recorders. Each add function
 * passes a short name, and its parameter pointer if it takes one, to note, which appends one
 * string to the list behind effects_fake_calls and returns handle 0. The shadow one also writes
 * renderer state. The list lasts for the whole process and nothing here empties it, so a test has
 * to clear it before the calls it wants to check.
 */
#include "render/effects_fake.h"

#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_output.h"

std::vector<std::string> &effects_fake_calls(void)
{
    static std::vector<std::string> calls;
    return calls;
}

static RendererFeatureHandle note(const char *name, const void *params)
{
    // Only whether the pointer is null is kept, not what it points to: bloom with a record gives
    // "bloom+", without one "bloom-". Effects that take no record, such as dof, pass nullptr and
    // so read "-".
    effects_fake_calls().push_back(std::string(name) + (params ? "+" : "-"));
    return 0;
}

RendererFeatureHandle renderer_temporal_add(RendererState *, Allocator *, const RendererTemporalParams *p)
{
    return note("temporal", p);
}
RendererFeatureHandle renderer_bloom_add(RendererState *, Allocator *, const void *p) { return note("bloom", p); }
RendererFeatureHandle renderer_dof_add(RendererState *, Allocator *) { return note("dof", nullptr); }
RendererFeatureHandle renderer_lens_flare_add(RendererState *, Allocator *, const LensFlareParams *p)
{
    return note("lens_flare", p);
}
RendererFeatureHandle renderer_god_rays_add(RendererState *, Allocator *, const GodRaysParams *p)
{
    return note("god_rays", p);
}
RendererFeatureHandle renderer_atmosphere_add(RendererState *, Allocator *, const SkyAtmosphereParams *p)
{
    return note("atmosphere", p);
}
RendererFeatureHandle renderer_clouds_add(RendererState *, Allocator *, const CloudsParams *p) { return note("clouds", p); }
RendererFeatureHandle renderer_fog_add(RendererState *, Allocator *, const HeightFogParams *p) { return note("fog", p); }
RendererFeatureHandle renderer_exposure_add(RendererState *, Allocator *, const AutoExposureParams *p)
{
    return note("exposure", p);
}
RendererFeatureHandle renderer_lights_add(RendererState *, u32) { return note("lights", nullptr); }
RendererFeatureHandle renderer_decals_add(RendererState *, u32, AssetSystem *) { return note("decals", nullptr); }
RendererFeatureHandle renderer_gtao_add(RendererState *, Allocator *, const GtaoDesc *p) { return note("gtao", p); }
RendererFeatureHandle renderer_ssr_add(RendererState *, Allocator *, const SsrParams *p) { return note("ssr", p); }
RendererFeatureHandle renderer_water_add(RendererState *, Allocator *, const WaterParams *p) { return note("water", p); }
RendererFeatureHandle renderer_sky_add(RendererState *, Allocator *) { return note("sky", nullptr); }
RendererFeatureHandle renderer_reflection_probes_add(RendererState *, Allocator *, const void *p)
{
    return note("reflection_probes", p);
}

RendererFeatureHandle renderer_shadows_add(RendererState *r, Allocator *, const void *p)
{
    // Unlike the other add functions, this one needs a real renderer: it sets the shadow depth
    // format and a cascade count of 4, so code that reads them after creation finds values there.
    r->shadow_depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    renderer_output_state(r)->shadow_cascade_count = 4;
    return note("shadows", p);
}

void renderer_set_bloom_enabled(RendererState *, u32) {}
void renderer_sky_set_environment_map(RendererState *, GpuTexture, f32, f32, f32) {}
void renderer_set_shadows_enabled(RendererState *, u32) {}
void renderer_set_taa_enabled(RendererState *, u32) {}
