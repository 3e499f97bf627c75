#version 460
#extension GL_ARB_shader_viewport_layer_array : require
// Shadow casters: each instance word names the draw slot and the cascade (low four bits);
// the cascade's matrix comes from _ShadowPassParams and the renderer sets its viewport.
#define JX_BONE_PALETTE
#include "jx_geometry.glsl"
#include "jx_scene.glsl"

JX_SB(9) readonly buffer _ShadowIndices { uint jx_shadow_words[]; };
JX_UB(1) uniform _ShadowPassParams {
    mat4 jx_cascade_view_proj[4];
    vec4 jx_light_direction;
    vec4 jx_cascade_params[4];
    uvec4 jx_static_pass;
};

void main()
{
    uint word = jx_shadow_words[jx_base_instance + gl_InstanceIndex];
    JxDrawData d = jx_draws[word >> 4];
    JxVertex v = jx_fetch_vertex(d);
    if (d.bone_base != 0xFFFFFFFFu) {
        uvec4 joints;
        vec4 wt;
        jx_fetch_joints(d, joints, wt);
        v.position = jx_skin(d, joints, wt, vec4(v.position, 1.0));
    }
    JxTransform tr = jx_fetch_transform(d, jx_views[0].transform_half);
    // Every cascade's casters go in one pass: each lands in its own tile's viewport.
    gl_Position = jx_cascade_view_proj[word & 15u] * vec4(jx_transform_point(tr, v.position), 1.0);
    gl_ViewportIndex = int(word & 15u);
}
