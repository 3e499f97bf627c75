#version 460
// The signed circle of confusion per pixel, and each half-size texel's nearest and farthest.
#define DOF_PARAMS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, r32f) uniform writeonly image2D coc_out;
layout(set = 0, binding = 97, rg32f) uniform writeonly image2D minmax_out;
#ifdef JX_LAYERED
layout(set = 0, binding = 128) uniform texture2DArray depth_tex;
#define DEPTH_AT(p) texelFetch(depth_tex, ivec3(p, int(view_index)), 0).r
#else
layout(set = 0, binding = 128) uniform texture2D depth_tex;
#define DEPTH_AT(p) texelFetch(depth_tex, p, 0).r
#endif

float distance_of(float d)
{
#ifdef JX_LINEAR_DEPTH
    return d <= 0.0 ? 1e30 : d;
#else
    return d <= 0.0 ? 1e30 : proj14 / (d + proj10);
#endif
}

float coc_of(float d)
{
    float c;
    if (mode > 1.5) {
        float dist = distance_of(d);
        float t = clamp((dist - range_start) / max(range_end - range_start, 1e-4), 0.0, 1.0);
        c = -t * range_radius;
    } else {
#ifdef JX_LINEAR_DEPTH
        float rev = d <= 0.0 ? -proj10 : proj14 / d - proj10;
#else
        float rev = d;
#endif
        c = rev * coc_scale + coc_bias;
    }
    return clamp(c, -max_radius, max_radius);
}

void main()
{
    ivec2 h = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(vec2(h), half_size))) return;
    ivec2 full = ivec2(size);
    ivec2 depth_size = ivec2(size * render_scale);
    float lo = 1e9, hi = -1e9;
    for (int j = 0; j < 4; j++) {
        ivec2 p = h * 2 + ivec2(j & 1, j >> 1);
        if (any(greaterThanEqual(p, full))) continue;
        ivec2 dp = min(ivec2(vec2(p) * render_scale), depth_size - 1);
        float c = coc_of(DEPTH_AT(dp));
        imageStore(coc_out, p, vec4(c));
        lo = min(lo, c);
        hi = max(hi, c);
    }
    imageStore(minmax_out, h, vec4(lo, hi, 0.0, 0.0));
}
