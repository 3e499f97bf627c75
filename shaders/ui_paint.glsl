// Paint records as the quad shaders read them: nine rows of four floats each (ui_records.h).
// Colours are premultiplied; positions are pixels.
vec4 ui_paint_row(int r, int k) { return _Paints.p[r * 9 + k]; }

#include "ui_gradient.glsl"

// One paint layer at px, pixels from the box's top-left: its gradient tile, repeated as the
// record's mode says (0 both ways, 1 along x, 2 along y, 3 once).
vec4 ui_paint_layer(int r, vec2 px)
{
    vec4 tile = ui_paint_row(r, 8);
    int mode = int(ui_paint_row(r, 7).w);
    vec2 lp = px - tile.xy;
    if (mode == 0 || mode == 1) lp.x = mod(lp.x, tile.z);
    else if (lp.x < 0.0 || lp.x >= tile.z) return vec4(0.0);
    if (mode == 0 || mode == 2) lp.y = mod(lp.y, tile.w);
    else if (lp.y < 0.0 || lp.y >= tile.w) return vec4(0.0);
    return ui_gradient(r, lp - tile.zw * 0.5);
}

// The blurred copy behind a target pixel, times the backdrop's opacity.
vec4 ui_backdrop(int r, vec2 pixel)
{
    vec4 map = ui_paint_row(r, 0), bounds = ui_paint_row(r, 1);
    vec2 uv = clamp(pixel * map.xy + map.zw, bounds.xy, bounds.zw);
    return vec4(texture(sampler2D(t_backdrop, s_linear), uv).rgb, 1.0) * ui_paint_row(r, 6).y;
}

// A painted fill, premultiplied: backdrop, then the background colour, then the gradient or
// the layers (the first layer on top).
vec4 ui_paint_fill(UIQuadInstance q, vec2 p, vec2 b, vec2 pixel)
{
    int flags = int(q.mode.w), r = int(q.mode.y);
    vec4 fill = vec4(0.0);
    if ((flags & 4) != 0) fill = ui_backdrop(r++, pixel);
    fill = vec4(q.color.rgb * q.color.a, q.color.a) + fill * (1.0 - q.color.a);
    if ((flags & 1) != 0) {
        vec4 g = ui_gradient(r, p);
        fill = g + fill * (1.0 - g.a);
    } else if ((flags & 2) != 0) {
        for (int i = int(q.mode.z) - 1; i >= 0; i--) {
            vec4 g = ui_paint_layer(r + i, p + b);
            fill = g + fill * (1.0 - g.a);
        }
    }
    return fill;
}
