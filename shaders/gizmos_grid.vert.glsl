#version 460
// A finite grid: one quad of the model's size in its plane.
#include "jx_gizmo_grid.glsl"

layout(location = 0) out vec3 v_world;

void main()
{
    vec2 c = jx_gizmo_corner(gl_VertexIndex);
    vec4 world = jx_grid_model * vec4(c.x - 0.5, 0.0, c.y * 0.5, 1.0);
    v_world = world.xyz;
    gl_Position = jx_grid_view_proj[JX_GIZMO_VIEW] * world;
}
