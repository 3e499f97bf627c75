#version 460
// One level of the depth pyramid: the nearest (largest) of the 2 x 2 block above, the odd
// row and column folded in so no texel is skipped.
#include "ssr_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _SsrHizParams { uvec4 level; };
layout(set = 0, binding = 96, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(dst);
    if (any(greaterThanEqual(p, size))) return;
    int l = int(level.x);
    ivec2 last = textureSize(src, l) - 1;
    ivec2 span = ivec2(2) + ivec2(p.x == size.x - 1 && (last.x & 1) == 0 ? 1 : 0,
                                  p.y == size.y - 1 && (last.y & 1) == 0 ? 1 : 0);
    float d = 0.0;
    for (int y = 0; y < span.y; y++)
        for (int x = 0; x < span.x; x++) d = max(d, texelFetch(src, min(p * 2 + ivec2(x, y), last), l).r);
    imageStore(dst, p, vec4(d));
}
