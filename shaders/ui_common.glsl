// Shared by the UI's quad shaders and mirrored on the CPU by the test reference: distances,
// coverage and the clip-path chain.
#include "ui_records.h"

layout(set = 0, binding = 0) uniform QuadParams {
    vec4 target; // width, height, first quad, 0
    vec4 origin; // x, y, 0, 0
} u_params;

layout(set = 0, binding = 32) readonly buffer Quads { UIQuadInstance q[]; } _Quads;
layout(set = 0, binding = 33) readonly buffer ClipPaths { UIClipPathRecord c[]; } _ClipPaths;
layout(set = 0, binding = 34) readonly buffer Paints { vec4 p[]; } _Paints;

// Rounded box around the origin with half size b, radii tl, tr, bl, br (y down); shape > 0
// turns the corners into superellipses of that exponent.
float ui_box_distance(vec2 p, vec2 b, vec4 r, float shape)
{
    float rad = p.x < 0.0 ? (p.y < 0.0 ? r.x : r.z) : (p.y < 0.0 ? r.y : r.w);
    rad = min(rad, min(b.x, b.y));
    vec2 q = abs(p) - b + rad;
    vec2 m = max(q, 0.0);
    float outside = shape > 0.0 ? pow(pow(m.x, shape) + pow(m.y, shape), 1.0 / shape) : length(m);
    return min(max(q.x, q.y), 0.0) + outside - rad;
}

float ui_erf(float x)
{
    float x2 = x * x;
    float a = 0.147;
    return sign(x) * sqrt(1.0 - exp(-x2 * (1.2732395 + a * x2) / (1.0 + a * x2)));
}

// Coverage of a shape at signed distance d, blurred by a Gaussian of sigma (0: one-pixel edge).
float ui_blurred_coverage(float d, float sigma)
{
    if (sigma <= 0.0) return clamp(0.5 - d, 0.0, 1.0);
    return 0.5 - 0.5 * ui_erf(d / (sigma * 1.4142136));
}

vec2 ui_clip_point(UIClipPathRecord r, int i)
{
    vec4 row = i < 2 ? r.points01 : i < 4 ? r.points23 : i < 6 ? r.points45 : r.points67;
    return (i & 1) == 0 ? row.xy : row.zw;
}

float ui_clip_rounded_distance(UIClipPathRecord r, vec2 p)
{
    vec2 o = ui_clip_point(r, 0), u = ui_clip_point(r, 1) - o, v = ui_clip_point(r, 3) - o;
    float lu = max(length(u), 1e-6), lv = max(length(v), 1e-6);
    float qu = dot(p - o, u) / lu - lu * 0.5, qv = dot(p - o, v) / lv - lv * 0.5;
    vec4 radii = r.points45;
    float rad = qv < 0.0 ? (qu < 0.0 ? radii.x : radii.y) : (qu < 0.0 ? radii.z : radii.w);
    float du = abs(qu) - lu * 0.5 + rad, dv = abs(qv) - lv * 0.5 + rad;
    return length(max(vec2(du, dv), 0.0)) + min(max(du, dv), 0.0) - rad;
}

bool ui_clip_contains(UIClipPathRecord r, vec2 p)
{
    if (r.info.z > 0.5) return ui_clip_rounded_distance(r, p) < 0.0;
    int n = int(clamp(r.info.x, 0.0, 8.0));
    int winding = 0;
    for (int i = 0; i < n; i++) {
        vec2 a = ui_clip_point(r, i), b = ui_clip_point(r, (i + 1) % n);
        float cross = (p.y - a.y) * (b.x - a.x) - (b.y - a.y) * (p.x - a.x);
        if (a.y <= p.y) {
            if (b.y > p.y && cross > 0.0) winding++;
        } else if (b.y <= p.y && cross < 0.0) {
            winding--;
        }
    }
    return winding != 0;
}

// 1 inside every clip path of the chain starting at reference ref (1-based), else 0.
float ui_clip_chain(float ref, vec2 p)
{
    for (int step = 0; step < 16 && ref > 0.5; step++) {
        UIClipPathRecord r = _ClipPaths.c[int(ref) - 1];
        if (!ui_clip_contains(r, p)) return 0.0;
        if (r.info.y <= 0.0) break;
        ref -= r.info.y;
    }
    return 1.0;
}
