// jx_fx_exposure.glsl: the metering record, footprint luminance and the adaptation shared by
// the auto exposure's four passes. EV100 = log2(L x 100 / 12.5) for scene luminance L.
#ifndef JX_FX_EXPOSURE_GLSL
#define JX_FX_EXPOSURE_GLSL

#extension GL_EXT_samplerless_texture_functions : require

#define JX_RW(u) layout(set = 0, binding = 64 + u, std430)
#define JX_RO(t) layout(set = 0, binding = 32 + t, std430)

layout(set = 0, binding = 0, std140) uniform _ExposureMeterParams
{
    vec2 size;
    float inv_exposure;
    float elapsed;
    float limit_min_ev, limit_max_ev, compensation_ev;
    float speed_dark_to_light, speed_light_to_dark;
    float ev_scale, ev_bias;
    float percentile_low, percentile_high;
    uint metering;
    uint reset;
    uint tile_groups_x;
    uint tile_count;
    uint tiles_per_layer;
    float layer_weight;
    uint pad0;
};

const float JX_EV_FLOOR = -20.0;

// The metering passes define JX_EXPOSURE_METER: only they read the colour.
#ifdef JX_EXPOSURE_METER
#ifdef JX_LAYERED
layout(set = 0, binding = 128) uniform texture2DArray hdr_color;
#else
layout(set = 0, binding = 128) uniform texture2D hdr_color;
#endif

// Mean scene luminance of the 2 x 2 footprint at p (half-resolution coordinates).
float jx_exposure_footprint(uvec2 p, uint layer)
{
    ivec2 base = ivec2(p * 2u);
    ivec2 last = ivec2(size) - 1;
    float sum = 0.0;
    for (int i = 0; i < 4; i++) {
        ivec2 q = min(base + ivec2(i & 1, i >> 1), last);
#ifdef JX_LAYERED
        vec3 c = texelFetch(hdr_color, ivec3(q, int(layer)), 0).rgb;
#else
        vec3 c = texelFetch(hdr_color, q, 0).rgb;
#endif
        sum += max(dot(c, vec3(0.2126, 0.7152, 0.0722)), 0.0);
    }
    return sum * 0.25 * inv_exposure;
}
#endif

float jx_ev100(float luminance) { return luminance > 0.0 ? max(log2(luminance * 8.0), JX_EV_FLOOR) : JX_EV_FLOOR; }

// 0..1: every footprint alike, a disc of a tenth of the height, or a falloff from the centre.
float jx_exposure_weight(uvec2 p)
{
    vec2 uv = (vec2(p) * 2.0 + 1.0) / size;
    vec2 d = (uv - 0.5) * vec2(size.x / size.y, 1.0);
    float r2 = dot(d, d);
    if (metering == 1u) return r2 < 0.01 ? 1.0 : 0.0;
    if (metering == 2u) return exp(-r2 * 8.0);
    return 1.0;
}

// Moves the previous EV100 toward the target, faster while the scene brightens.
float jx_exposure_adapt(float previous, float target)
{
    target = clamp(target + compensation_ev, limit_min_ev, limit_max_ev);
    if (reset != 0u) return target;
    float speed = target > previous ? speed_dark_to_light : speed_light_to_dark;
    return previous + (target - previous) * (1.0 - exp(-elapsed * speed));
}

#endif
