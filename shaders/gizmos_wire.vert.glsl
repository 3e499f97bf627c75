#version 460
// Gizmo wire edges: one 6-vertex instance per edge of a shape's wire mesh, a quad of the wire
// width in pixels.
#include "jx_gizmo_shape.glsl"

struct JxGizmoEdge {
    uint record;
    uint v0;
    uint v1;
};

JX_SB(1) readonly buffer _Segments { uint jx_edge_words[]; };
JX_UB(0) uniform _WireParams {
    mat4 jx_wire_view_proj[2];
    vec2 jx_wire_screen_size;
    float jx_wire_line_width;
    float jx_wire_pad;
};
JX_UB(1) uniform _WireBase { uint jx_base_base_segment; };

layout(location = 0) out vec4 v_color;

void main()
{
    uint e = (jx_base_base_segment + uint(gl_InstanceIndex)) * 3u;
    JxGizmoDraw d = jx_gizmo_draws[jx_edge_words[e]];
    vec3 a, b, n;
    jx_gizmo_vertex(d, jx_edge_words[e + 1], a, n);
    jx_gizmo_vertex(d, jx_edge_words[e + 2], b, n);
    mat4 vp = jx_wire_view_proj[JX_GIZMO_VIEW];
    gl_Position = jx_gizmo_expand(vp * (d.world * vec4(a, 1.0)), vp * (d.world * vec4(b, 1.0)), jx_wire_line_width,
                                  false, jx_wire_screen_size, gl_VertexIndex);
    v_color = d.color;
}
