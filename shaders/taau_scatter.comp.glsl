#version 460
// Scatters each pixel's depth to where it was last frame (nearest wins), and dilates the
// motion: every pixel takes the motion of the nearest surface in its 3 x 3 neighbourhood.
#include "jx_fx_taau.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _TaauScatterParams
{
    uint render_width, render_height;
    float output_width, output_height;
    uint view;
    uint pad0, pad1, pad2;
};
JX_RW(0) buffer _TaauReconPrevDepth { uint prev_depth[]; };
JX_IMG(0, rgba16f) uniform writeonly JX_IMAGE dilated;
JX_TEXB(0) uniform JX_TEXTURE depth_in;
JX_TEXB(1) uniform JX_TEXTURE motion_in;

void main()
{
    ivec2 size = ivec2(render_width, render_height);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    float nearest = -1.0;
    ivec2 at = p;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            ivec2 q = clamp(p + ivec2(x, y), ivec2(0), size - 1);
            float z = texelFetch(depth_in, JX_AT(q, view), 0).r;
            if (z > nearest) {
                nearest = z;
                at = q;
            }
        }
    }
    vec2 motion = texelFetch(motion_in, JX_AT(at, view), 0).rg;
    float z = texelFetch(depth_in, JX_AT(p, view), 0).r;
    imageStore(dilated, JX_AT(p, view), vec4(motion, nearest, z));
    vec2 uv = (vec2(p) + 0.5) / vec2(size);
    ivec2 prev = ivec2(floor((uv - vec2(motion.x, -motion.y)) * vec2(size)));
    if (all(greaterThanEqual(prev, ivec2(0))) && all(lessThan(prev, size))) {
        uint base = view * render_width * render_height;
        atomicMax(prev_depth[base + uint(prev.y) * render_width + uint(prev.x)], jx_depth_bits(z));
    }
}
