#version 460
// An infinite grid: one triangle over the whole pass; the fragment stage finds the plane.
#include "jx_gizmo_grid.glsl"

layout(location = 0) out vec2 v_ndc;

void main()
{
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2) * 2.0 - 1.0;
    v_ndc = p;
    gl_Position = vec4(p, 0.0, 1.0);
}
