#version 460
// The debug view modes: JX_VIEW_MODE 1 overdraw (additive count), 2 wireframe (flat colour),
// 3 surface (normal and view angle).
#include "jx_common.glsl"
#if JX_VIEW_MODE == 3
#include "jx_scene.glsl"
#endif
layout(location = 0) in vec3 v_world_pos;
layout(location = 1) in vec3 v_normal;
layout(location = 0) out vec4 o_color;
void main()
{
#if JX_VIEW_MODE == 1
    o_color = vec4(0.1, 0.04, 0.02, 1.0);
#elif JX_VIEW_MODE == 2
    o_color = vec4(0.9, 0.9, 0.9, 1.0);
#else
#ifdef JX_MULTIVIEW
    vec3 eye = jx_views[gl_ViewIndex].camera_pos;
#else
    vec3 eye = jx_views[0].camera_pos;
#endif
    vec3 n = normalize(v_normal);
    float facing = abs(dot(n, normalize(eye - v_world_pos)));
    o_color = vec4((n * 0.5 + 0.5) * (0.35 + 0.65 * facing), 1.0);
#endif
}
