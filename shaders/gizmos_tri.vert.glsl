#version 460
// Gizmo triangles: one 3-vertex instance per triangle.
#include "jx_gizmo.glsl"

struct JxGizmoTriangle {
    vec4 corners[3]; // xyz, pad
    vec4 color;
};

JX_SB(0) readonly buffer _RawTriangles { JxGizmoTriangle jx_triangles[]; };
JX_UB(0) uniform _TriParams { mat4 jx_tri_view_proj[2]; };
JX_UB(1) uniform _TriBase { uint jx_base_base_triangle; };

layout(location = 0) out vec4 v_color;

void main()
{
    JxGizmoTriangle t = jx_triangles[jx_base_base_triangle + uint(gl_InstanceIndex)];
    gl_Position = jx_tri_view_proj[JX_GIZMO_VIEW] * vec4(t.corners[gl_VertexIndex].xyz, 1.0);
    v_color = t.color;
}
