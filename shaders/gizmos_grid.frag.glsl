#version 460
// A finite grid's lines.
#define JX_GRID_FRAGMENT
#include "jx_gizmo_grid.glsl"

layout(location = 0) in vec3 v_world;
layout(location = 0) out vec4 o_color;

void main()
{
    o_color = jx_grid_color(v_world, length(v_world - jx_grid_camera_pos[JX_GIZMO_VIEW].xyz));
}
