// The record every god-ray pass reads and the depth test for open sky (far depth is 0).
#ifndef GOD_RAYS_COMMON_GLSL
#define GOD_RAYS_COMMON_GLSL
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 0, binding = 0, std140) uniform _GodRaysParams
{
    vec2 sun_uv;
    float aspect;
    float blur_scale;
    float density;
    float decay;
    float sample_count;
    float strength;
    float sky_depth;
    float falloff_radius;
    float luma_min, luma_max;
    float clamp_max;
    float second_pass;
    vec2 pad;
};
layout(set = 0, binding = 161) uniform sampler jx_clamp;

// The linear depth attachment stores view distance; the depth buffer stores reversed depth.
bool is_sky(float depth)
{
#ifdef JX_LINEAR_DEPTH
    return depth <= 0.0 || depth >= 1e30;
#else
    return depth <= sky_depth;
#endif
}
#endif
