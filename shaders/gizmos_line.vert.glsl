#version 460
// Gizmo segments: one 6-vertex instance per segment, a quad of the segment's width in pixels
// (a square for a point).
#include "jx_gizmo.glsl"

struct JxGizmoSegment {
    vec3 from;
    float width;
    vec3 to;
    float point;
    vec4 color;
};

JX_SB(0) readonly buffer _RawSegments { JxGizmoSegment jx_segments[]; };
JX_UB(0) uniform _LineParams {
    mat4 jx_line_view_proj[2];
    vec2 jx_line_screen_size;
    vec2 jx_line_pad;
};
JX_UB(1) uniform _LineBase { uint jx_base_base_segment; };

layout(location = 0) out vec4 v_color;

void main()
{
    JxGizmoSegment s = jx_segments[jx_base_base_segment + uint(gl_InstanceIndex)];
    mat4 vp = jx_line_view_proj[JX_GIZMO_VIEW];
    gl_Position = jx_gizmo_expand(vp * vec4(s.from, 1.0), vp * vec4(s.to, 1.0), s.width, s.point > 0.5,
                                  jx_line_screen_size, gl_VertexIndex);
    v_color = s.color;
}
