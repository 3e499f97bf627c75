#version 460
// Half and quarter rate: each quadrant's view distances and three coarser levels (the average of
// the quadrant's texels below), one thread per quadrant texel position.
#include "gtao_deint.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, r32f) uniform writeonly image2D mip0;
layout(set = 0, binding = 97, r32f) uniform writeonly image2D mip1;
layout(set = 0, binding = 98, r32f) uniform writeonly image2D mip2;
layout(set = 0, binding = 99, r32f) uniform writeonly image2D mip3;
layout(set = 0, binding = 128) uniform GTAO_SOURCE depth_tex;

float distance_at(ivec2 q, ivec2 g)
{
    return gtao_distance(GTAO_FETCH_SOURCE(depth_tex, gtao_render_pixel(gtao_ao_pixel(q, min(g, gtao_deint() - 1)))).r);
}

void main()
{
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(g, gtao_deint()))) return;
    for (int k = 0; k < 4; k++) {
        ivec2 q = ivec2(k & 1, k >> 1);
        imageStore(mip0, gtao_texel(q, g), vec4(distance_at(q, g)));
        for (int level = 1; level < 4; level++) {
            int span = 1 << level;
            if (any(notEqual(g & (span - 1), ivec2(0)))) break;
            float sum = 0.0;
            for (int y = 0; y < span; y++)
                for (int x = 0; x < span; x++) sum += distance_at(q, g + ivec2(x, y));
            ivec2 at = gtao_texel(q, g) >> level;
            vec4 v = vec4(sum / float(span * span));
            if (level == 1) imageStore(mip1, at, v);
            if (level == 2) imageStore(mip2, at, v);
            if (level == 3) imageStore(mip3, at, v);
        }
    }
}
