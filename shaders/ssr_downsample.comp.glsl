#version 460
// Half-size inputs of the trace: the nearest depth of each 2 x 2 block (reversed depth: the
// largest) with the normal of that texel, geometry flagged in alpha.
#include "ssr_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _SsrDownsampleParams { uvec4 sizes; uvec2 zero; float camera_value; uint zero2; };
layout(set = 0, binding = 96, r32f) uniform writeonly image2D depth_out;
layout(set = 0, binding = 97, rgba8) uniform writeonly image2D normal_out;
layout(set = 0, binding = 128) uniform texture2D depth_tex;
layout(set = 0, binding = 129) uniform texture2D normal_tex;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(p), sizes.xy))) return;
    ivec2 last = ivec2(sizes.zw) - 1;
    float best = -1.0;
    ivec2 at = ivec2(0);
    for (int j = 0; j < 4; j++) {
        ivec2 q = min(p * 2 + ivec2(j & 1, j >> 1), last);
        float d = texelFetch(depth_tex, q, 0).r;
        if (d > best) best = d, at = q;
    }
    vec3 n = texelFetch(normal_tex, at, 0).xyz;
    imageStore(depth_out, p, vec4(best));
    imageStore(normal_out, p, vec4(n, best > 0.0 ? 1.0 : 0.0));
}
