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

#include "ui_coverage.glsl"
#include "ui_clip.glsl"
