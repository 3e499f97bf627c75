#version 460
// Half and quarter rate: an edge-aware 3 x 3 blur inside each quadrant.
#include "gtao_deint.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D dst;
layout(set = 0, binding = 128) uniform texture2D src;
layout(set = 0, binding = 129) uniform texture2D edges;
void main()
{
    ivec2 t = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(t, 2 * gtao_aligned()))) return;
    ivec2 q = t / gtao_aligned();
    ivec2 g = t - q * gtao_aligned();
    if (any(greaterThanEqual(g, gtao_deint()))) {
        imageStore(dst, t, vec4(1.0));
        return;
    }
    float center = texelFetch(edges, t, 0).r;
    float sum = texelFetch(src, t, 0).r, total = 1.0;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            if (x == 0 && y == 0) continue;
            ivec2 o = gtao_texel(q, clamp(g + ivec2(x, y), ivec2(0), gtao_deint() - 1));
            float w = GTAO_BLUR * 0.5 * (x != 0 && y != 0 ? 0.5 : 1.0) * gtao_depth_weight(center, texelFetch(edges, o, 0).r);
            sum += texelFetch(src, o, 0).r * w;
            total += w;
        }
    }
    float ao = sum / total;
    imageStore(dst, t, vec4(ao, ao, ao, 1.0));
}
