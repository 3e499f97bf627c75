#version 460
// Prepares this frame's colour for the resolve: marks pixels whose previous-frame surface lies
// clearly behind the current one (disocclusion), merges the reactive mask, and counts how long
// each pixel's history has been accumulating.
#include "jx_fx_taau.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _TaauDepthclipParams
{
    uint render_width, render_height;
    float near_plane, far_plane, diagonal;
    float output_width, output_height;
    float reset;
    uint view;
    uint pad0, pad1, pad2;
};
JX_RW(0) buffer _TaauReconPrevDepth { uint prev_depth[]; };
JX_RW(1) buffer _TaauExposure { float exposure[]; };
JX_IMG(0, rgba16f) uniform writeonly JX_IMAGE prepared;
JX_IMG(1, rgba8) uniform writeonly JX_IMAGE dilated_reactive;
JX_IMG(2, r32f) uniform writeonly JX_IMAGE accumulation;
JX_TEXB(0) uniform JX_TEXTURE color;
JX_TEXB(1) uniform JX_TEXTURE dilated;
JX_TEXB(2) uniform JX_TEXTURE motion_in;
JX_TEXB(3) uniform JX_TEXTURE gen_reactive;
JX_TEXB(4) uniform JX_TEXTURE prev_dilated;
JX_TEXB(5) uniform JX_TEXTURE prev_accumulation;

void main()
{
    ivec2 size = ivec2(render_width, render_height);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    vec4 dl = texelFetch(dilated, JX_AT(p, view), 0);
    vec2 uv = (vec2(p) + 0.5) / vec2(size);
    vec2 prev_uv = uv - vec2(dl.x, -dl.y);
    ivec2 q = clamp(ivec2(prev_uv * vec2(size)), ivec2(0), size - 1);
    float disocclusion = reset > 0.5 ? 1.0 : jx_disocclusion_near(prev_dilated, q, size, view, dl.z);
    bool outside = any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)));
    if (outside) disocclusion = 1.0;
    float reactive = texelFetch(gen_reactive, JX_AT(p, view), 0).r;
    float count = reset > 0.5 ? 0.0 : texelFetch(prev_accumulation, JX_AT(q, view), 0).r;
    count = disocclusion > 0.5 ? 0.0 : count;
    float e = exposure[view * 2u];
    vec3 c = texelFetch(color, JX_AT(p, view), 0).rgb;
    imageStore(prepared, JX_AT(p, view), vec4(c, disocclusion));
    imageStore(dilated_reactive, JX_AT(p, view), vec4(reactive, disocclusion, clamp(e * 0.1, 0.0, 1.0), 1.0));
    imageStore(accumulation, JX_AT(p, view), vec4(min(count + 1.0, 64.0)));
}
