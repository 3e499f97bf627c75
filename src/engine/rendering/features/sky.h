// sky.h: the scene's environment light as a renderer feature ("jx_sky"): one prefiltered cube
// (published as "jx_env") built from an HDR environment asset, a scene cubemap or the
// atmosphere's capture, the _JxAmbientInput block lit materials read, and the skybox drawn
// behind everything or at the far plane.
#pragma once

#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"
#include "engine/rendering/material.h"
#include "engine/rendering/render_effects.h"
#include "lib/blob_asset.h"

struct RendererEnvironmentRef {
    AssetHandle asset;  // 0 clears
    f32 intensity;      // <= 0: the asset's
};

struct AmbientInputBlock {
    u32 ibl_index;  // all ones: no environment
    f32 diffuse;
    f32 specular;
    u32 sun_valid;
    f32 sun[3];
    f32 zero;
};
static_assert(sizeof(AmbientInputBlock) == 32);

enum : u32 { SKY_NO_ENVIRONMENT = 0xFFFFFFFFu };

struct LightingSkybox {
    GpuTexture ibl_cube;
    GpuTexture source_chain;
    u32 source_chain_mips;
    GpuComputePipeline downsample;
    GpuComputePipeline prefilter;
    u32 size, mips, samples;
    GpuTexture last_source;
    u32 done;
    u32 dispatches;  // compute dispatches recorded so far
};

struct SkyState {
    LightingSkybox ibl;
    RendererFeatureHandle feature;
    Allocator *allocator;
    MaterialHandle skybox_material;
    MaterialHandle default_skybox;
    u32 far_skybox;
    f32 diffuse_intensity, specular_intensity;
    GpuTexture pending_source;
    u32 pending_from_asset;
    AssetHandle asset;
    GpuTexture asset_cubemap;
    u32 ibl_index;
    GpuTexture last_prefiltered;
    u32 last_from_asset;
    u32 atmosphere_sun_valid;
    v3 atmosphere_sun;
    GpuTexture atmosphere_capture;
    u32 atmosphere_pending;
    f32 main_light_intensity;
};

// The roughness of mip i of a chain of mips (0 for one mip or fewer).
f32 sky_mip_roughness(u32 mip, u32 mips);
void sky_ambient_block(const SkyState *s, f32 exposure, AmbientInputBlock *out);

RendererFeatureHandle renderer_sky_add(RendererState *r, Allocator *a);
// 0 without the sky feature, for an asset that is not loaded (logged) or whose cube bytes are
// missing or refused; the environment then stays as it was.
u32 renderer_set_environment(RendererState *r, AssetSystem *assets, const RendererEnvironmentRef *ref);
AssetHandle renderer_sky_environment(RendererState *r);
void renderer_sky_set_environment_map(RendererState *r, GpuTexture cubemap, f32 diffuse, f32 specular, f32 skybox);
void sky_set_atmosphere_environment(RendererState *r, GpuTexture capture, f32 light_intensity, u32 captured_now);
void sky_set_skybox_material(RendererState *r, MaterialHandle material);
// Runs one prefilter of source into the IBL cube; false when it cannot run yet.
bool sky_prefilter(LightingSkybox *ibl, GpuTexture source, u32 from_asset);
SkyState *renderer_sky_state(RendererState *r);
