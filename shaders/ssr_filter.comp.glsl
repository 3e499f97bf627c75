#version 460
// One level of the colour pyramid: the 2 x 2 average of the level above (colour stays
// multiplied by its confidence, so the average weights by it).
#include "ssr_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _SsrFilterParams { uvec4 level; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
layout(set = 0, binding = 161) uniform sampler linear_clamp;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(p), level.xy))) return;
    vec2 uv = (vec2(p) + 0.5) / vec2(level.xy);
    imageStore(dst, p, textureLod(sampler2D(src, linear_clamp), uv, float(level.z - 1u)));
}
