// The fog block, its maths and the distance fog the game sets each frame.
#include "engine/rendering/features/fog.h"

#include <math.h>
#include <string.h>

// Computes fog on the CPU and packs it into FogInputBlock, either from the game's distance
// description or from the height fog state with its froxel volume. The slice functions share a
// FogDistribution that maps view depth to a logarithmic position and back. Distance fog reaches
// the renderer through renderer_set_fog, which registers a feature on first use and then only
// replaces its uniforms.
HeightFogParams height_fog_defaults(void)
{
    HeightFogParams p{};
    p.density = 0.0025f;
    // Equals ln(1000) / 50, so the density drops to a thousandth 50 units above the base height.
    p.height_falloff = 0.13815494f;
    p.albedo = ColorF32{1, 1, 1, 1};
    p.max_opacity = 1.0f;
    p.max_distance = 5000.0f;
    p.volume_distance = 64.0f;
    p.slice_uniformity = 0.75f;
    return p;
}

// The standard sRGB decoding curve, with a straight part near black: 0.5 becomes about 0.214.
// Inputs above 1 are not clamped.
f32 fog_srgb_to_linear(f32 c)
{
    if (c <= 0.04045f) return c * 0.07739938f;
    return powf(c * 0.9478673f + 0.0521327f, 2.4f);
}

// Slice positions run from 0 at the near plane to 1 at volume_far, as log2((depth - near) * k + 1)
// / L. With uniformity 0.75 and a range of 64, k is 0.5 and L is log2(33), about 5.04, so position
// 0.5 lies only about 9.5 past the near plane. A larger k crowds more slices near the camera.
FogDistribution fog_slice_distribution(f32 near_plane, f32 far_plane, f32 volume_distance, f32 uniformity)
{
    FogDistribution d{};
    d.volume_far = near_plane + volume_distance < far_plane ? near_plane + volume_distance : far_plane;
    f32 k = 2.0f - 2.0f * uniformity;
    // A uniformity of 1 would make k zero and break the division and logarithm below. The negated
    // test also catches NaN.
    if (!(k > 0.001f)) k = 0.001f;
    f32 range = d.volume_far - near_plane;
    const f32 L = log2f((range > 0.0f ? range : 0.0f) * k + 1.0f);
    // An empty range keeps the maps finite: every depth reads as slice 0.
    const f32 Ls = L > 1e-12f ? L : 1e-12f;
    d.log_bias = log2f(k) / Ls;
    d.log_scale = 1.0f / Ls;
    d.depth_offset = near_plane - 1.0f / k;
    d.inv_k = 1.0f / k;
    // Keeps the unclamped L, so an empty range maps each slice position back to the near plane.
    d.log_range = L;
    d.inverse_offset = near_plane - 1.0f / k;
    return d;
}

f32 fog_slice_of_depth(const FogDistribution *d, f32 depth)
{
    const f32 x = depth - d->depth_offset;
    // The floor keeps the logarithm finite for depths at or before depth_offset. The result is not
    // clamped: it goes below 0 before the near plane and above 1 past volume_far.
    return log2f(x > 1e-30f ? x : 1e-30f) * d->log_scale + d->log_bias;
}

f32 fog_depth_of_slice(const FogDistribution *d, f32 s) { return d->inverse_offset + exp2f(s * d->log_range) * d->inv_k; }

// Integrates density along a path of length l that starts at height a and climbs v per unit.
// Density is constant below the base height and decays exponentially above it, so the path is
// split there. Working from the lower end makes rising and falling paths alike. A level path of
// 100 below the base at density 0.0025 gives 0.25.
f32 height_fog_optical_depth(const HeightFogParams *p, f32 a, f32 v, f32 l)
{
    const f32 m = a + v * l < a ? a + v * l : a;
    const f32 base = p->base_height;
    f32 below = 0.0f;
    if (base > m) {
        // A nearly level path never crosses the base, so all of it counts as below; this also
        // avoids dividing by almost zero.
        if (fabsf(v) < 1e-6f) below = l;
        else {
            // With the lower end 6 under the base and v at -0.5, the path spends 12 units below,
            // limited to l.
            below = (base - m) / fabsf(v);
            below = below < 0.0f ? 0.0f : (below > l ? l : below);
        }
    }
    const f32 above = l - below;
    const f32 over = m - base > 0.0f ? m - base : 0.0f;
    const f32 e = expf(-over * p->height_falloff);
    const f32 o = p->height_falloff * fabsf(v) * above;
    // Mean of the decay over the upper part. For small o the quotient loses precision and becomes
    // 0 / 0 at zero, so the series 1 - o/2 + o*o/6 takes over.
    const f32 f = o >= 0.001f ? (1.0f - expf(-o)) / o : 1.0f - (0.5f - o / 6.0f) * o;
    return p->density * (below + e * above * f);
}

void fog_jitter(u32 n, f32 out[3])
{
    static const f32 k[7][3] = {
        {0, 0, 0.5f},
        {-0.3294593f, -0.08827835f, 0.21428572f},
        {0.3294593f, 0.08827835f, 0.78571427f},
        {-0.08827836f, -0.32945928f, 0.35714287f},
        {0.08827836f, 0.32945928f, 0.64285713f},
        {0.24118096f, -0.24118093f, 0.071428575f},
        {-0.24118096f, 0.24118093f, 0.9285714f},
    };
    // Repeats after seven frames, so n = 8 gives entry 1. The first two components cancel in
    // pairs, and the third visits the centres of seven equal parts of 0 to 1.
    memcpy(out, k[n % 7], sizeof k[0]);
}

u32 fog_slices_for_quality(u32 level)
{
    if (level == 3) return 128;
    if (level == 2) return 64;
    // Zero slices means no volume; fog_grid then returns an empty grid.
    return 0;
}

void fog_grid(u32 width, u32 height, u32 tile, u32 slices, u32 out[3])
{
    if (!slices || !tile || !width || !height) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    // Rounds up so that a partial tile at the edge is covered: 1080 with tiles of 16 gives 68.
    out[0] = (width + tile - 1) / tile;
    out[1] = (height + tile - 1) / tile;
    out[2] = slices;
}

static void linear_rgb(const ColorF32 &c, f32 out[3])
{
    out[0] = fog_srgb_to_linear(c.r);
    out[1] = fog_srgb_to_linear(c.g);
    out[2] = fog_srgb_to_linear(c.b);
}

void fog_distance_block(const RendererFogDesc *desc, FogInputBlock *out)
{
    memset(out, 0, sizeof *out);
    linear_rgb(desc->color, out->color);
    out->density = desc->density;
    out->start = desc->start;
    out->end = desc->end;
    // Modes beyond the known range turn the fog off.
    out->mode = desc->mode <= RENDERER_FOG_EXP2 ? desc->mode : RENDERER_FOG_OFF;
    out->sky_unfogged = desc->sky_unfogged ? 1 : 0;
}

void fog_height_block(const HeightFogState *s, i32 origin_y, FogInputBlock *out)
{
    memset(out, 0, sizeof *out);
    const HeightFogParams &p = s->params;
    linear_rgb(p.albedo, out->color);
    out->density = p.density;
    out->start = p.start_distance;
    out->mode = FOG_HEIGHT_MODE;
    // Stored relative to the origin: a base height of 100 with origin_y 64 becomes 36.
    out->base_height = p.base_height - (f32)origin_y;
    out->height_falloff = p.height_falloff;
    out->anisotropy = p.anisotropy;
    out->max_distance = p.max_distance;
    out->max_opacity = p.max_opacity;
    const FroxelVolume &v = s->froxels;
    // Without a volume the remaining fields keep the zeros from the memset, including
    // volume_ready.
    if (!v.volume_ready) return;
    out->volume_ready = 1;
    out->distribution[0] = v.current.log_bias;
    out->distribution[1] = v.current.log_scale;
    out->distribution[2] = v.current.depth_offset;
    out->slices = v.slices;
    out->volume_far = v.current.volume_far;
    out->volume_index = gpu_get_descriptor_index(v.volume);
    out->inv_grid[0] = v.width ? 1.0f / (f32)v.width : 0.0f;
    out->inv_grid[1] = v.height ? 1.0f / (f32)v.height : 0.0f;
}

void renderer_set_fog(RendererState *r, const RendererFogDesc *desc)
{
    if (!desc) return;
    RendererFeatureHandle h = renderer_find_feature(r, "jx_fog");
    if (!h) {
        // Another provider already holds the fog slot, so the distance fog gives way and the call
        // has no effect.
        if (renderer_find_lighting_provider(r, RENDERER_LIGHTING_SLOT_FOG)) return;
        // Has no callbacks; it claims the slot and gives the uniforms an owner. Later calls find
        // it by name.
        RendererFeatureDesc d{};
        d.name = "jx_fog";
        d.lighting_slots = 1u << RENDERER_LIGHTING_SLOT_FOG;
        d.order = -1000000;
        h = renderer_add_feature_checked(r, &d);
        if (!h) return;
    }
    FogInputBlock block;
    fog_distance_block(desc, &block);
    renderer_set_uniforms(r, h, "_JxFogInput", &block, sizeof block);
}
