#version 460
// Mip 0 of the luminance pyramid: log2 luminance of the pre-exposed colour.
#include "jx_fx_taau.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _TaauViewParams
{
    uint view;
    uint pad0, pad1, pad2;
};
JX_IMG(0, r32f) uniform writeonly JX_IMAGE luma_out;
JX_TEXB(0) uniform JX_TEXTURE color;

void main()
{
    ivec2 size = textureSize(color, 0).xy;
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    float l = jx_luma(texelFetch(color, JX_AT(p, view), 0).rgb);
    imageStore(luma_out, JX_AT(p, view), vec4(log2(max(l, 1e-6))));
}
