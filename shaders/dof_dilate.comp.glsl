#version 460
// Spreads each tile's min/max over R tiles along one axis, so a tile learns about blur that
// reaches into it from its neighbours.
#define DOF_PASS_WORDS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rg32f) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
layout(set = 0, binding = 129) uniform texture2D tiles;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 n = ivec2(pass_a.xy);
    if (any(greaterThanEqual(p, n))) return;
    int r = int(pass_a.z);
    ivec2 axis = pass_a.w == 0u ? ivec2(1, 0) : ivec2(0, 1);
    vec2 m = texelFetch(src, p, 0).rg;
    for (int i = -r; i <= r; i++) {
        ivec2 q = p + axis * i;
        if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, n))) continue;
        vec2 v = texelFetch(src, q, 0).rg;
        // Only blur wide enough to reach this tile counts (a tile is 4 half-size pixels).
        float reach = float(abs(i) - 1) * 4.0;
        if (-v.x > reach) m.x = min(m.x, v.x);
        if (v.y > reach) m.y = max(m.y, v.y);
    }
    if (pass_b.x != 0u) {
        // The second pass also keeps the tile's own range.
        vec2 own = texelFetch(tiles, p, 0).rg;
        m = vec2(min(m.x, own.x), max(m.y, own.y));
    }
    imageStore(dst, p, vec4(m, 0.0, 0.0));
}
