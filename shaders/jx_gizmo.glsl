// jx_gizmo.glsl: what the gizmo shaders share: the view of the pass and the screen-space
// expansion of a segment into a quad of a width in pixels.
#ifndef JX_GIZMO_GLSL
#define JX_GIZMO_GLSL

// The binding convention of jx_common.glsl, without its global tables (no gizmo shader reads them).
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
#define JX_UB(b) layout(set = 0, binding = b, std140)
#define JX_SB(t) layout(set = 0, binding = 32 + t, std430)

#ifdef JX_MULTIVIEW
#define JX_GIZMO_VIEW int(gl_ViewIndex)
#else
#define JX_GIZMO_VIEW 0
#endif

// The corner of a 6-vertex quad: x along the segment (0 start, 1 end), y across it (-1, +1).
vec2 jx_gizmo_corner(int vertex)
{
    const vec2 corners[6] = vec2[6](vec2(0, -1), vec2(1, -1), vec2(1, 1), vec2(0, -1), vec2(1, 1), vec2(0, 1));
    return corners[vertex];
}

// Clip positions of a segment's ends, the one behind the eye moved onto a plane just in front.
void jx_gizmo_clip_segment(inout vec4 a, inout vec4 b)
{
    const float near_w = 1e-4;
    if (a.w < near_w && b.w >= near_w) a = mix(a, b, (near_w - a.w) / (b.w - a.w));
    else if (b.w < near_w && a.w >= near_w) b = mix(b, a, (near_w - b.w) / (a.w - b.w));
}

// The clip position of one quad corner: a line of width pixels from a to b, or (point) a
// square of width pixels centred on a.
vec4 jx_gizmo_expand(vec4 a, vec4 b, float width, bool point, vec2 screen, int vertex)
{
    jx_gizmo_clip_segment(a, b);
    vec2 c = jx_gizmo_corner(vertex);
    vec2 pa = a.xy / max(a.w, 1e-6) * 0.5 * screen, pb = b.xy / max(b.w, 1e-6) * 0.5 * screen;
    vec2 dir = point ? vec2(1.0, 0.0) : pb - pa;
    dir = dot(dir, dir) > 1e-12 ? normalize(dir) : vec2(1.0, 0.0);
    vec2 across = vec2(-dir.y, dir.x) * (0.5 * width) * c.y;
    vec4 e = c.x < 0.5 || point ? a : b;
    vec2 along = point ? dir * (0.5 * width) * (c.x * 2.0 - 1.0) : vec2(0.0);
    return vec4(e.xy + (across + along) / (0.5 * screen) * e.w, e.z, e.w);
}

#endif
