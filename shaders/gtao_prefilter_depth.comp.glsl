#version 460
// Full rate: the view distance of every pixel and four coarser levels, each the average of the
// 2 x 2 above, built for a 16 x 16 block in one group.
#include "gtao_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 96, r32f) uniform writeonly image2D mip0;
layout(set = 0, binding = 97, r32f) uniform writeonly image2D mip1;
layout(set = 0, binding = 98, r32f) uniform writeonly image2D mip2;
layout(set = 0, binding = 99, r32f) uniform writeonly image2D mip3;
layout(set = 0, binding = 100, r32f) uniform writeonly image2D mip4;
layout(set = 0, binding = 128) uniform GTAO_SOURCE depth_tex;
shared float level1[8][8];
shared float level2[4][4];
shared float level3[2][2];

void store(int level, ivec2 p, float v)
{
    if (level == 1 && all(lessThan(p, imageSize(mip1)))) imageStore(mip1, p, vec4(v));
    if (level == 2 && all(lessThan(p, imageSize(mip2)))) imageStore(mip2, p, vec4(v));
    if (level == 3 && all(lessThan(p, imageSize(mip3)))) imageStore(mip3, p, vec4(v));
    if (level == 4 && all(lessThan(p, imageSize(mip4)))) imageStore(mip4, p, vec4(v));
}

void main()
{
    ivec2 l = ivec2(gl_LocalInvocationID.xy);
    ivec2 base = ivec2(gl_WorkGroupID.xy) * 16 + l * 2;
    ivec2 size = imageSize(mip0);
    float sum = 0.0;
    for (int j = 0; j < 4; j++) {
        ivec2 q = base + ivec2(j & 1, j >> 1);
        float d = gtao_distance(GTAO_FETCH_SOURCE(depth_tex, min(q, size - 1)).r);
        if (all(lessThan(q, size))) imageStore(mip0, q, vec4(d));
        sum += d;
    }
    level1[l.y][l.x] = sum * 0.25;
    store(1, base / 2, sum * 0.25);
    barrier();
    if (all(equal(l & 1, ivec2(0)))) {
        ivec2 h = l / 2;
        float v = 0.25 * (level1[l.y][l.x] + level1[l.y][l.x + 1] + level1[l.y + 1][l.x] + level1[l.y + 1][l.x + 1]);
        level2[h.y][h.x] = v;
        store(2, base / 4, v);
    }
    barrier();
    if (all(equal(l & 3, ivec2(0)))) {
        ivec2 h = l / 4, k = l / 2;
        float v = 0.25 * (level2[k.y][k.x] + level2[k.y][k.x + 1] + level2[k.y + 1][k.x] + level2[k.y + 1][k.x + 1]);
        level3[h.y][h.x] = v;
        store(3, base / 8, v);
    }
    barrier();
    if (all(equal(l, ivec2(0)))) {
        float v = 0.25 * (level3[0][0] + level3[0][1] + level3[1][0] + level3[1][1]);
        store(4, base / 16, v);
    }
}
