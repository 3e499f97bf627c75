#version 460
// Half and quarter rate: the quadrants woven back into the AO grid, each pixel averaged with
// its 3 x 3 neighbours (from the other quadrants) of similar distance so the quadrants' noise
// cancels. Red holds the occlusion, green the view distance for the lighting's upsample.
#include "gtao_deint.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, rgba16f) uniform writeonly GTAO_OUT dst;
layout(set = 0, binding = 128) uniform texture2D ao_deint;
layout(set = 0, binding = 129) uniform texture2D edges;

ivec2 texel_of(ivec2 a) { return gtao_texel(a & 1, a >> 1); }

void main()
{
    ivec2 a = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = ivec2(GTAO_AO_SIZE);
    if (any(greaterThanEqual(a, size))) return;
    float center = texelFetch(edges, texel_of(a), 0).r;
    float sum = 0.0, total = 0.0;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            ivec2 t = texel_of(clamp(a + ivec2(x, y), ivec2(0), size - 1));
            float w = (x == 0 && y == 0 ? 1.0 : 0.6) * gtao_depth_weight(center, texelFetch(edges, t, 0).r);
            sum += texelFetch(ao_deint, t, 0).r * w;
            total += w;
        }
    }
    GTAO_STORE(dst, a, vec4(sum / total, center, 0.0, 1.0));
}
