#version 460
// Half and quarter rate to full size: five taps of the AO grid (the nearest and its four
// neighbours) weighted by closeness and by distance agreement with the full-size pixel; each
// thread writes a 2 x 2 block.
#include "gtao_deint.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rgba8) uniform writeonly GTAO_OUT dst;
layout(set = 0, binding = 128) uniform texture2D ao_deint;
layout(set = 0, binding = 129) uniform texture2D edges;
layout(set = 0, binding = 131) uniform GTAO_SOURCE depth_tex;

ivec2 texel_of(ivec2 a) { return gtao_texel(a & 1, a >> 1); }

void main()
{
    ivec2 render = ivec2(GTAO_RENDER_SIZE), size = ivec2(GTAO_AO_SIZE);
    const ivec2 taps[5] = ivec2[](ivec2(0, 0), ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
    for (int k = 0; k < 4; k++) {
        ivec2 f = ivec2(gl_GlobalInvocationID.xy) * 2 + ivec2(k & 1, k >> 1);
        if (any(greaterThanEqual(f, render))) continue;
        float dist = gtao_distance(GTAO_FETCH_SOURCE(depth_tex, f).r);
        vec2 at = (vec2(f) + 0.5) / GTAO_RATE;
        ivec2 nearest = clamp(ivec2(at), ivec2(0), size - 1);
        float sum = 0.0, total = 0.0;
        for (int i = 0; i < 5; i++) {
            ivec2 a = clamp(nearest + taps[i], ivec2(0), size - 1);
            ivec2 t = texel_of(a);
            vec2 d = vec2(a) + 0.5 - at;
            float w = 1.0 / (0.25 + dot(d, d)) * gtao_depth_weight(dist, texelFetch(edges, t, 0).r) + 1e-5;
            sum += texelFetch(ao_deint, t, 0).r * w;
            total += w;
        }
        float ao = dist >= GTAO_FAR ? 1.0 : sum / total;
        GTAO_STORE(dst, f, vec4(ao, ao, ao, 1.0));
    }
}
