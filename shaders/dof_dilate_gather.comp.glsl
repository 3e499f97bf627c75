#version 460
// The gather span of each tile: the widest blur radius among the dilated tiles in reach, so
// the blur pass knows how far to look.
#define DOF_PASS_WORDS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
layout(set = 0, binding = 129) uniform texture2D dilated;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 n = ivec2(pass_a.xy);
    if (any(greaterThanEqual(p, n))) return;
    int r = int(pass_a.z);
    ivec2 axis = pass_a.w == 0u ? ivec2(1, 0) : ivec2(0, 1);
    vec2 own = texelFetch(dilated, p, 0).rg;
    float span = max(-own.x, own.y);
    for (int i = -r; i <= r; i++) {
        ivec2 q = p + axis * i;
        if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, n))) continue;
        vec2 v = pass_a.w == 0u ? texelFetch(dilated, q, 0).rg : vec2(0.0, texelFetch(src, q, 0).r);
        span = max(span, max(-v.x, v.y));
    }
    imageStore(dst, p, vec4(span, 0.0, 0.0, 0.0));
}
