#version 460
// An infinite grid: the pixel's ray meets the plane; the hit's depth is written so the scene
// hides the grid, and the grid fades with distance (nothing beyond fade_distance).
#define JX_GRID_FRAGMENT
#include "jx_gizmo_grid.glsl"

layout(location = 0) in vec2 v_ndc;
layout(location = 0) out vec4 o_color;

void main()
{
    mat4 vp = jx_grid_view_proj[JX_GIZMO_VIEW];
    mat4 inv = inverse(vp);
    // Reversed depth: 1 is the near plane, 0 the far one.
    vec4 near_p = inv * vec4(v_ndc, 1.0, 1.0), far_p = inv * vec4(v_ndc, 0.5, 1.0);
    vec3 a = near_p.xyz / near_p.w, b = far_p.xyz / far_p.w;
    vec3 n = jx_grid_plane_normal.xyz;
    vec3 dir = b - a;
    float denom = dot(dir, n);
    if (abs(denom) < 1e-8) discard;
    float t = dot(jx_grid_plane_origin.xyz - a, n) / denom;
    if (t <= 0.0) discard;
    vec3 hit = a + dir * t;
    vec3 cam = jx_grid_camera_pos[JX_GIZMO_VIEW].xyz;
    vec4 c = jx_grid_color(hit, length(hit - cam));
    if (c.a <= 0.0) discard;
    vec4 clip = vp * vec4(hit, 1.0);
    gl_FragDepth = clamp(clip.z / clip.w, 0.0, 1.0);
    o_color = c;
}
