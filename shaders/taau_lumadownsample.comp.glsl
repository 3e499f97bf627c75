#version 460
// One mip of the luminance pyramid: the mean of the 2 x 2 texels below it.
#include "jx_fx_taau.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _TaauDownsampleParams
{
    uint source_mip;
    uint view;
    uint pad0, pad1;
};
JX_IMG(0, r32f) uniform readonly JX_IMAGE source;
JX_IMG(1, r32f) uniform writeonly JX_IMAGE dest;

void main()
{
    ivec2 size = imageSize(dest).xy;
    ivec2 src = imageSize(source).xy;
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    float sum = 0.0;
    for (int i = 0; i < 4; i++) {
        ivec2 q = min(p * 2 + ivec2(i & 1, i >> 1), src - 1);
        sum += imageLoad(source, JX_AT(q, view)).r;
    }
    imageStore(dest, JX_AT(p, view), vec4(sum * 0.25));
}
