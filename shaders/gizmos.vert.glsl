#version 460
// Gizmo shapes: one instance per draw record, the record found from the draw's first record
// (a push constant) and the instance index.
#include "jx_gizmo_shape.glsl"

layout(push_constant) uniform JxDrawConstant { uint jx_base_instance; };

JX_UB(0) uniform _GizmoScene {
    mat4 jx_scene_view_proj[2];
    vec4 jx_scene_cam_pos[2];
};

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec3 v_to_camera;

void main()
{
    JxGizmoDraw d = jx_gizmo_draws[jx_base_instance + uint(gl_InstanceIndex)];
    vec3 p, n;
    jx_gizmo_vertex(d, uint(gl_VertexIndex), p, n);
    vec4 world = d.world * vec4(p, 1.0);
    gl_Position = jx_scene_view_proj[JX_GIZMO_VIEW] * world;
    v_color = d.color;
    v_normal = mat3(d.world) * n;
    v_to_camera = jx_scene_cam_pos[JX_GIZMO_VIEW].xyz - world.xyz;
}
