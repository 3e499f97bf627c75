#version 460
// How much of the sun is open sky: depth samples on a small disc around its screen place.
#include "god_rays_common.glsl"
layout(set = 0, binding = 128) uniform texture2D depth_tex;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main()
{
    const int rings = 3, spokes = 8;
    float open = 0.0, total = 0.0;
    for (int r = 0; r <= rings; r++) {
        float radius = 0.012 * float(r) / float(rings);
        int n = r == 0 ? 1 : spokes;
        for (int i = 0; i < n; i++) {
            float a = 6.2831853 * float(i) / float(n);
            vec2 uv = sun_uv + vec2(cos(a) / aspect, sin(a)) * radius;
            total += 1.0;
            if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) continue;
            if (is_sky(textureLod(sampler2D(depth_tex, jx_clamp), uv, 0.0).r)) open += 1.0;
        }
    }
    o_color = vec4(open / total);
}
