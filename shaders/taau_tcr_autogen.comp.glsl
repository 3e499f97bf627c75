#version 460
// The reactive mask: where transparency changed the image (post against pre alpha) and that
// change moved since last frame, the history is trusted less. Keeps this frame's two images.
#include "jx_fx_taau.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _TaauAutogenParams
{
    float cutoff, binary_value, scale, max_reactive;
    uint view;
    uint pad0, pad1, pad2;
};
JX_IMG(0, rgba8) uniform writeonly JX_IMAGE gen_reactive;
JX_IMG(1, rgba16f) uniform writeonly JX_IMAGE pre_alpha_out;
JX_IMG(2, rgba16f) uniform writeonly JX_IMAGE post_alpha_out;
JX_TEXB(0) uniform JX_TEXTURE pre_alpha;
JX_TEXB(1) uniform JX_TEXTURE post_alpha;
JX_TEXB(2) uniform JX_TEXTURE motion_in;
JX_TEXB(3) uniform JX_TEXTURE prev_pre_alpha;
JX_TEXB(4) uniform JX_TEXTURE prev_post_alpha;

void main()
{
    ivec2 size = textureSize(post_alpha, 0).xy;
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    vec3 pre = texelFetch(pre_alpha, JX_AT(p, view), 0).rgb;
    vec3 post = texelFetch(post_alpha, JX_AT(p, view), 0).rgb;
    vec2 motion = texelFetch(motion_in, JX_AT(p, view), 0).rg;
    vec2 uv = (vec2(p) + 0.5) / vec2(size);
    ivec2 q = clamp(ivec2((uv - vec2(motion.x, -motion.y)) * vec2(size)), ivec2(0), size - 1);
    vec3 old_pre = texelFetch(prev_pre_alpha, JX_AT(q, view), 0).rgb;
    vec3 old_post = texelFetch(prev_post_alpha, JX_AT(q, view), 0).rgb;
    vec3 change = abs((post - pre) - (old_post - old_pre));
    float r = max(change.r, max(change.g, change.b)) * scale;
    r = r < cutoff ? 0.0 : binary_value * r;
    imageStore(gen_reactive, JX_AT(p, view), vec4(min(r, max_reactive), 0.0, 0.0, 1.0));
    imageStore(pre_alpha_out, JX_AT(p, view), vec4(pre, 1.0));
    imageStore(post_alpha_out, JX_AT(p, view), vec4(post, 1.0));
}
