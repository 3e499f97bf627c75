#version 460
// Distance in tiles to the nearest tile that needs blurring (0 for such a tile, D + 1 past D):
// blur tiles get the gather, tiles within D also feed the colour mips, the rest are copied.
#define DOF_PASS_WORDS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, r32f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;

// A tile blurs when any of its dilated range is wider than half a half-size pixel.
bool needs_blur(vec2 v) { return max(-v.x, v.y) > 0.5; }

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 n = ivec2(pass_a.xy);
    if (any(greaterThanEqual(p, n))) return;
    int d = int(pass_a.z);
    float best = float(d + 1);
    for (int i = -d; i <= d; i++) {
        ivec2 q = p + (pass_a.w == 0u ? ivec2(i, 0) : ivec2(0, i));
        if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, n))) continue;
        float here;
        if (pass_a.w == 0u) here = (pass_b.x != 0u || needs_blur(texelFetch(src, q, 0).rg)) ? 0.0 : float(d + 1);
        else here = texelFetch(src, q, 0).r;
        best = min(best, max(float(abs(i)), here));
    }
    imageStore(dst, p, vec4(best));
}
