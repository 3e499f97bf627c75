#version 460
// Halves a min/max image: each texel keeps the lowest and highest of its 2 x 2 sources.
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(dst)))) return;
    ivec2 n = textureSize(src, 0);
    vec2 m = vec2(1e9, -1e9);
    for (int j = 0; j < 4; j++) {
        ivec2 q = min(p * 2 + ivec2(j & 1, j >> 1), n - 1);
        vec2 v = texelFetch(src, q, 0).rg;
        m = vec2(min(m.x, v.x), max(m.y, v.y));
    }
    imageStore(dst, p, vec4(m, 0.0, 0.0));
}
