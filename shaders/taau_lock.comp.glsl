#version 460
// Locks thin features (a pixel far from all four neighbours in luminance) so the resolve keeps
// their history; clears this pixel's scattered depth for the next frame.
#include "jx_fx_taau.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _TaauLockParams
{
    uint render_width, render_height;
    uint view;
    float reset;
};
JX_RW(0) buffer _TaauReconPrevDepth { uint prev_depth[]; };
JX_IMG(0, r32f) uniform writeonly JX_IMAGE new_locks;
JX_TEXB(0) uniform JX_TEXTURE prepared;

void main()
{
    ivec2 size = ivec2(render_width, render_height);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    float c = jx_luma(texelFetch(prepared, JX_AT(p, view), 0).rgb);
    float lo = 1e30, hi = -1e30;
    for (int i = 0; i < 4; i++) {
        ivec2 o = i == 0 ? ivec2(1, 0) : i == 1 ? ivec2(-1, 0) : i == 2 ? ivec2(0, 1) : ivec2(0, -1);
        float n = jx_luma(texelFetch(prepared, JX_AT(clamp(p + o, ivec2(0), size - 1), view), 0).rgb);
        lo = min(lo, n);
        hi = max(hi, n);
    }
    float thin = (c > hi * 1.5 + 1e-3 || c < lo * 0.5) && reset < 0.5 ? 1.0 : 0.0;
    imageStore(new_locks, JX_AT(p, view), vec4(thin));
    prev_depth[view * render_width * render_height + uint(p.y) * render_width + uint(p.x)] = 0u;
}
