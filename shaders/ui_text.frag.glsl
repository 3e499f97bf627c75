#version 460
// The text passes from the MTSDF page: the median of the colour channels is the distance to
// the outline near it, the fourth channel the true distance (round away from corners).
// Distances are in output pixels, positive inside.
#include "ui_text_common.glsl"

layout(set = 0, binding = 128) uniform texture2D t_page;
layout(set = 0, binding = 160) uniform sampler s_linear;

layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec2 v_local;
layout(location = 2) flat in float v_range;
layout(location = 0) out vec4 o_color;

vec4 ui_paint_row(int r, int k) { return u_text.u.paint[k]; }
#include "ui_gradient.glsl"

#include "ui_coverage.glsl"

void main()
{
    UITextUniforms u = u_text.u;
    vec4 texel = texture(sampler2D(t_page, s_linear), v_uv);
    float median = max(min(texel.r, texel.g), min(max(texel.r, texel.g), texel.b));
    float d = (median - 0.5) * v_range;
    float outline = u.params.x;
    int pass = int(u.params.y + 0.5);
    // Grown shapes (outline, shadow, coverage) take the rounder of the two distances.
    float grown = (outline > 0.0 ? min(d, (texel.a - 0.5) * v_range) : d) + outline;
    vec4 color = u.color;
    float alpha;
    if (pass == 0) {
        alpha = clamp(d + 0.5, 0.0, 1.0);
        if (u.box.z > 0.0) {
            vec4 g = ui_gradient(0, v_local - (u.box.xy + u.box.zw * 0.5));
            color = vec4(g.rgb / max(g.a, 1e-6), g.a * u.color.a);
        }
    } else if (pass == 1) {
        alpha = clamp(grown + 0.5, 0.0, 1.0);
        color = u.outline_color;
    } else if (pass == 2) {
        alpha = ui_blurred_coverage(-grown, u.params.z);
    } else {
        o_color = vec4(1.0, 1.0, 1.0, clamp(grown + 0.5, 0.0, 1.0));
        return;
    }
    if (u.params.w > 0.5) alpha *= ui_clip_chain(u.params.w, gl_FragCoord.xy + u_params.offset.zw);
    o_color = vec4(color.rgb, color.a * alpha);
}
