// The quad fragment shader; the variant files pick what it includes:
// UI_CLIP (per-pixel clip paths), UI_PAINT (gradients, paint layers, backdrops), UI_SHADOW (only the shadow modes), UI_SURFACE (no corner
// shape or border style), UI_GENERAL (everything).
#include "ui_common.glsl"

layout(set = 0, binding = 128) uniform texture2D t_image;
layout(set = 0, binding = 129) uniform texture2D t_backdrop;
layout(set = 0, binding = 160) uniform sampler s_linear;
#ifdef UI_PAINT
#include "ui_paint.glsl"
#endif

layout(location = 0) in vec2 v_local;
layout(location = 1) flat in int v_quad;
layout(location = 0) out vec4 o_color;

// Dash pattern along the border: style 1 dashes three widths long, 2 dots one width long.
float ui_border_pattern(vec2 p, vec2 b, float width, float style)
{
    if (style < 0.5 || width <= 0.0) return 1.0;
    bool horizontal = abs(p.y) - b.y > abs(p.x) - b.x;
    float along = horizontal ? p.x + b.x : p.y + b.y;
    float period = style < 1.5 ? width * 6.0 : width * 2.0;
    return fract(along / period) < 0.5 ? 1.0 : 0.0;
}

void main()
{
    UIQuadInstance q = _Quads.q[v_quad];
    vec2 b = q.rect.zw * 0.5;
    vec2 p = v_local;
    int mode = int(mod(q.mode.x, 4.0));
    float shape = 0.0, style = 0.0;
#ifdef UI_GENERAL
    shape = q.style.x;
    style = q.style.z;
#endif
    float d = ui_box_distance(p, b, q.radii, shape);
    float box = clamp(0.5 - d, 0.0, 1.0);
    float alpha;
    vec3 rgb = q.color.rgb;
#ifndef UI_SHADOW
    if (mode == 0) {
        vec4 bw = q.borders;
        if (bw.x + bw.y + bw.z + bw.w > 0.0) {
            vec2 ib = max(b - vec2(bw.x + bw.y, bw.z + bw.w) * 0.5, vec2(0.0));
            vec2 ic = vec2(bw.x - bw.y, bw.z - bw.w) * 0.5;
            vec4 ir = max(q.radii - vec4(max(bw.x, bw.z), max(bw.y, bw.z), max(bw.x, bw.w), max(bw.y, bw.w)), 0.0);
            float inner = clamp(0.5 - ui_box_distance(p - ic, ib, ir, shape), 0.0, 1.0);
            if (ib.x <= 0.0 || ib.y <= 0.0) inner = 0.0;
            alpha = box * (1.0 - inner) * ui_border_pattern(p, b, max(max(bw.x, bw.y), max(bw.z, bw.w)), style);
        } else {
            alpha = box;
        }
        vec2 uv = (p + b) / max(q.rect.zw, vec2(1e-6));
        vec4 texel = texture(sampler2D(t_image, s_linear), uv);
#ifdef UI_PAINT
        if (q.mode.w > 0.5) {
            vec4 fill = ui_paint_fill(q, p, b, gl_FragCoord.xy + u_params.origin.xy);
            rgb = fill.rgb / max(fill.a, 1e-6);
            alpha *= fill.a * q.style.y;
        } else
#endif
        {
            rgb *= texel.rgb;
            alpha *= q.color.a * texel.a;
        }
    } else
#endif
    {
        float sigma = q.shadow.z, spread = q.shadow.w;
        vec4 sr = max(q.radii + spread, 0.0);
        if (mode == 1) {
            float sd = ui_box_distance(p - q.shadow.xy, b + spread, sr, shape);
            alpha = q.color.a * ui_blurred_coverage(sd, sigma) * (1.0 - box);
        } else {
            vec4 ir = max(q.radii - spread, 0.0);
            float sd = ui_box_distance(p - q.shadow.xy, max(b - spread, vec2(0.0)), ir, shape);
            alpha = q.color.a * (1.0 - ui_blurred_coverage(sd, sigma)) * box;
        }
    }
#ifdef UI_CLIP
    vec2 pixel = gl_FragCoord.xy + u_params.origin.xy;
    alpha *= ui_clip_chain(floor(q.mode.x / 4.0), pixel);
#endif
    o_color = vec4(rgb, alpha);
}
