#version 460
// The sky: a full-screen triangle on the far plane (depth 0 with reversed depth); the fragment
// stage rebuilds the view direction from the camera-relative inverse.
#include "jx_scene.glsl"
layout(location = 0) out vec3 v_dir;
void main()
{
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2) * 2.0 - 1.0;
#ifdef JX_MULTIVIEW
    JxSceneView view = jx_views[gl_ViewIndex];
#else
    JxSceneView view = jx_views[0];
#endif
    vec4 d = view.inv_view_proj_rot * vec4(p, 0.5, 1.0);
    v_dir = d.xyz / d.w;
    gl_Position = vec4(p, 0.0, 1.0);
}
