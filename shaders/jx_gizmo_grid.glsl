// jx_gizmo_grid.glsl: the grid block (336 bytes) and the grid's colour at a point of its plane.
#ifndef JX_GIZMO_GRID_GLSL
#define JX_GIZMO_GRID_GLSL

#include "jx_gizmo.glsl"

JX_UB(0) uniform _GridParams {
    mat4 jx_grid_model;
    mat4 jx_grid_view_proj[2];
    vec4 jx_grid_line_color;
    vec4 jx_grid_major_color;
    vec4 jx_grid_background;
    vec4 jx_grid_plane_origin;
    vec4 jx_grid_plane_normal;
    vec4 jx_grid_plane_tangent;
    vec4 jx_grid_camera_pos[2];
    float jx_grid_cell_size;
    float jx_grid_major_every;
    float jx_grid_fade_distance;
    float jx_grid_pad0;
};

#ifdef JX_GRID_FRAGMENT
// Lines one pixel wide (by screen-space derivatives) every cell, stronger every major_every
// cells, over the background; faded out towards fade_distance from the camera.
vec4 jx_grid_color(vec3 world, float camera_distance)
{
    vec3 t = jx_grid_plane_tangent.xyz, n = jx_grid_plane_normal.xyz;
    vec3 d = world - jx_grid_plane_origin.xyz;
    vec2 uv = vec2(dot(d, t), dot(d, cross(t, n)));
    float cell = max(jx_grid_cell_size, 1e-4);
    vec2 g = uv / cell;
    vec2 w = max(fwidth(g), vec2(1e-6));
    vec2 line = 1.0 - min(abs(fract(g - 0.5) - 0.5) / w, 1.0);
    float minor = max(line.x, line.y);
    float every = max(jx_grid_major_every, 1.0);
    vec2 gm = g / every;
    vec2 wm = max(fwidth(gm), vec2(1e-6));
    vec2 major_line = 1.0 - min(abs(fract(gm - 0.5) - 0.5) / wm, 1.0);
    float major = max(major_line.x, major_line.y);
    vec4 c = mix(jx_grid_background, jx_grid_line_color, minor);
    c = mix(c, jx_grid_major_color, major);
    float fade = jx_grid_fade_distance > 0.0 ? 1.0 - smoothstep(0.0, jx_grid_fade_distance, camera_distance) : 1.0;
    c.a *= fade;
    return c;
}
#endif
#endif
