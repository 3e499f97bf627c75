#version 460
#extension GL_ARB_shader_viewport_layer_array : require
// Shadow casters (jx_shadow_caster.glsl), skinned where the draw has bones.
#define JX_BONE_PALETTE
#include "jx_geometry.glsl"
#include "jx_scene.glsl"
#include "jx_shadow_caster.glsl"

void main()
{
    uint word = jx_shadow_word();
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
    jx_shadow_cast(word, jx_transform_point(tr, v.position));
}
