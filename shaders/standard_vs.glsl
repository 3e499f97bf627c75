// standard_vs.glsl: the vertex stage of the standard lit shader (standard.vert.glsl, standard.glsl).
#ifdef JX_SKINNED
#define JX_BONE_PALETTE
#endif
// The standard lit materials: static, skinned (JX_SKINNED) or blendshape (JX_BLENDSHAPE).
#include "jx_geometry.glsl"
#include "jx_scene.glsl"

#ifdef JX_BLENDSHAPE
JX_SB(6) readonly buffer _BSData { uint jx_bs_words[]; };
JX_SB(7) readonly buffer _BSWeights { float jx_bs_weights[]; };
#endif

#define JX_STAGE_IO out
#include "jx_standard_io.glsl"

void main()
{
    uint slot;
    JxDrawData d = jx_draw_record(slot);
    JxVertex v = jx_fetch_vertex(d);
#ifdef JX_BLENDSHAPE
    // The vertex's offset table entry spans its delta entries {target, dx, dy, dz}.
    if (d.bs_vertex_base != 0xFFFFFFFFu) {
        uint first = jx_bs_words[d.bs_vertex_base + uint(gl_VertexIndex)];
        uint end = jx_bs_words[d.bs_vertex_base + uint(gl_VertexIndex) + 1u];
        for (uint e = first; e < end; e += 4u) {
            float w = jx_bs_weights[d.bs_weights_base + jx_bs_words[e]];
            v.position += w * vec3(uintBitsToFloat(jx_bs_words[e + 1u]), uintBitsToFloat(jx_bs_words[e + 2u]),
                                   uintBitsToFloat(jx_bs_words[e + 3u]));
        }
    }
#endif
#ifdef JX_SKINNED
    if (d.bone_base != 0xFFFFFFFFu) {
        uvec4 joints;
        vec4 wt;
        jx_fetch_joints(d, joints, wt);
        v.position = jx_skin(d, joints, wt, vec4(v.position, 1.0));
        v.normal = normalize(jx_skin(d, joints, wt, vec4(v.normal, 0.0)));
        v.tangent.xyz = normalize(jx_skin(d, joints, wt, vec4(v.tangent.xyz, 0.0)));
    }
#endif
    JxSceneView view = jx_views[JX_VIEW_INDEX];
    JxTransform tr = jx_fetch_transform(d, view.transform_half);
    vec3 world = jx_transform_point(tr, v.position);
    v_world_pos = world;
    v_normal = jx_transform_normal(tr, v.normal);
    v_tangent = vec4(normalize(jx_rotate(tr.rotation, v.tangent.xyz * tr.scale)), v.tangent.w);
    v_uv = v.uv;
    v_color = jx_fetch_color(d);
    v_material = d.material_offset;
#ifdef JX_RENDERER_LOD_FADE
    v_lod_fade = jx_lod_fade_of(d);
#endif
    gl_Position = view.view_proj * vec4(world, 1.0);
#if defined(JX_RENDERER_GBUFFER) || defined(JX_RENDERER_TAAU)
    JxTransform prev = jx_fetch_transform(d, view.prev_transform_half);
    v_clip = view.view_proj_unjittered * vec4(world, 1.0);
    v_prev_clip = view.prev_view_proj * vec4(jx_transform_point(prev, v.position), 1.0);
#endif
}
