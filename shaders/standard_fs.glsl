// standard_fs.glsl: the fragment stage of the standard lit shader (standard.frag.glsl, standard.glsl).
// The standard lit materials: metallic-roughness from the 14 material words and the albedo,
// normal and occlusion-roughness-metallic textures, up to four directional lights and the
// ambient term. The lighting inputs of the render effects are declared here; their terms
// come with the effects that fill them.
//
// JX_FX_DEMO_LIT builds the demo material "fx_demo_lit": the same surface with what the fixed
// interface lacks, the soft-shadow block _JxShadowPcss, the decal buffers and the reflection
// probes (_JxProbes, _JxProbeSh).
#ifdef JX_FX_DEMO_LIT
#define JX_SHADOW_PCSS
#define JX_FX_DECALS
#define JX_FX_PROBES
#endif
#include "jx_common.glsl"
#include "jx_scene.glsl"

JX_UB(1) uniform _JxLighting { JxLightingBlock jx_lighting; };
JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
struct JxClusterLight { vec4 words[3]; };
JX_SB(9) readonly buffer _ClusterLights { JxClusterLight jx_cluster_lights[]; };
JX_SB(10) readonly buffer _ClusterBitmask { uint jx_cluster_bits[]; };
JX_SB(15) readonly buffer _JxSkySh { vec4 jx_sky_sh[]; };
#ifdef JX_FX_DECALS
struct JxDecalRecord {
    vec4 planes[3];
    uvec4 packed_words;
};
#define JX_DECAL_RECORD_DECLARED
JX_SB(11) readonly buffer _DecalRecords { JxDecalRecord jx_decal_records[]; };
JX_SB(12) readonly buffer _DecalBitmask { uint jx_decal_bits[]; };
JX_SB(13) readonly buffer _DecalImages { uint jx_decal_images[]; };
#endif
#ifdef JX_FX_PROBES
// x: count, atlas index, tiles per row, highest level (float bits); y: tile / atlas twice,
// border / tile, 1 - 2 border / tile. Six vec4 per probe, at most 64 probes.
struct JxProbesHeader {
    uvec4 x;
    vec4 y;
};
JX_UB(3) uniform _JxProbes {
    JxProbesHeader jx_probes_header;
    vec4 jx_probe_records[384];
};
JX_SB(16) readonly buffer _JxProbeSh { vec4 jx_probe_sh[]; };
#endif
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;
JX_SAMPLER(JX_SAMPLER_DEPTH) uniform samplerShadow jx_depth_compare;

#define JX_STAGE_IO in
#include "jx_standard_io.glsl"

#include "jx_outputs.glsl"
#include "jx_effects.glsl"
#ifdef JX_SHADOW_PCSS
JX_UB(2) uniform _JxShadowPcss { JxShadowPcss jx_shadow_pcss; };
#endif

#ifdef JX_MULTIVIEW
#define VIEW jx_views[gl_ViewIndex]
#else
#define VIEW jx_views[0]
#endif

float word_f(uint i) { return uintBitsToFloat(jx_material_words[v_material + i]); }
vec4 sample_2d(uint i, vec2 uv) { return texture(sampler2D(jx_textures[nonuniformEXT(i)], jx_linear), uv); }

const float PI = 3.14159265;

// GGX distribution, Smith visibility and Schlick Fresnel for one light direction.
vec3 brdf(vec3 n, vec3 v, vec3 l, vec3 albedo, float metallic, float roughness)
{
    vec3 h = normalize(l + v);
    float nl = max(dot(n, l), 0.0), nv = max(dot(n, v), 1e-4), nh = max(dot(n, h), 0.0);
    float a = max(roughness * roughness, 2e-3);
    float a2 = a * a;
    float dd = nh * nh * (a2 - 1.0) + 1.0;
    float D = a2 / (PI * dd * dd);
    float k = a * 0.5;
    float V = 0.25 / ((nl * (1.0 - k) + k) * (nv * (1.0 - k) + k));
    vec3 f0 = mix(vec3(0.04), albedo, metallic);
    vec3 F = f0 + (1.0 - f0) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
    vec3 diffuse = (1.0 - F) * (1.0 - metallic) * albedo / PI;
    return (diffuse + D * V * F) * nl;
}

#include "jx_fx_lights.glsl"
#include "jx_surface_keywords.glsl"

void main()
{
    vec4 color = vec4(word_f(0), word_f(1), word_f(2), word_f(3));
    float metallic = word_f(4);
    float smoothness = word_f(5);
    vec3 emission = vec3(word_f(6), word_f(7), word_f(8)) * word_f(10);
    vec4 albedo_tex = sample_2d(jx_material_words[v_material + 11], v_uv);
    // Normal maps carry x and y only (the flat default is 0x80, 0x80, 0x00): z is rebuilt.
    vec2 nxy = sample_2d(jx_material_words[v_material + 12], v_uv).xy * 2.0 - 1.0;
    vec3 nm = vec3(nxy, sqrt(max(0.0, 1.0 - dot(nxy, nxy))));
    vec3 orm = sample_2d(jx_material_words[v_material + 13], v_uv).xyz;

    vec4 albedo = color * albedo_tex * v_color;
    metallic *= orm.b;
#ifdef JX_FX_DECALS
    JxDecalResult decal = jx_decals_apply(albedo.rgb, v_world_pos, gl_FrontFacing ? normalize(v_normal) : -normalize(v_normal),
                                          gl_FragCoord.xy, vec2(VIEW.width, VIEW.height), JX_FX_VIEW_INDEX);
    albedo.rgb = decal.albedo;
    emission += decal.emission;
#endif
    float roughness = 1.0 - smoothness * (1.0 - orm.g);
    float occlusion = orm.r;

    vec3 n = normalize(v_normal);
    vec3 t = v_tangent.xyz - n * dot(n, v_tangent.xyz);
    if (dot(t, t) > 1e-8) {
        t = normalize(t);
        vec3 b = cross(n, t) * v_tangent.w;
        n = normalize(t * nm.x + b * nm.y + n * max(nm.z, 1e-3));
    }
    if (!gl_FrontFacing) n = -n;
    vec3 v = normalize(VIEW.camera_pos - v_world_pos);

    JxShadowInput shadow = jx_shadow_input(jx_lighting.shadow_input);
    vec3 forward = -vec3(VIEW.view[0][2], VIEW.view[1][2], VIEW.view[2][2]);
    float view_distance = dot(v_world_pos - VIEW.camera_pos, forward);
    vec3 geometric_n = gl_FrontFacing ? normalize(v_normal) : -normalize(v_normal);

    JxAoInput ao_input = jx_ao_input(jx_lighting.ao_input);
    float ao = jx_ao_visibility(ao_input, gl_FragCoord.xy, gl_FragCoord.z, vec2(VIEW.width, VIEW.height),
                                JX_FX_VIEW_INDEX);
    occlusion *= mix(1.0, ao, clamp(ao_input.intensity, 0.0, 1.0));
    float direct_ao = mix(1.0, ao, clamp(ao_input.direct_strength, 0.0, 1.0));

    vec3 lit = vec3(0.0);
    uint count = min(VIEW.light_count, 4u);
    for (uint i = 0u; i < count; i++) {
        JxDirLight light = VIEW.lights[i];
        vec3 term = brdf(n, v, -normalize(light.direction), albedo.rgb, metallic, roughness) * light.color *
                    light.intensity;
        if (jx_shadow_is_light(shadow, light.direction))
#ifdef JX_SHADOW_PCSS
            term *= jx_shadow_tint(shadow, jx_shadow_visibility(shadow, jx_shadow_pcss, v_world_pos, geometric_n,
                                                                light.direction, view_distance, gl_FragCoord.xy));
#else
            term *= jx_shadow_tint(shadow, jx_shadow_visibility(shadow, v_world_pos, geometric_n, light.direction,
                                                                view_distance, gl_FragCoord.xy));
#endif
        if (i == 0u) term *= jx_cloud_shadow(jx_cloud_shadow_input(jx_lighting.cloud_shadow), v_world_pos);
        lit += term * direct_ao;
    }
    lit += jx_cluster_lighting(v_world_pos, n, v, albedo.rgb, metallic, roughness, gl_FragCoord.xy, view_distance,
                               JX_FX_VIEW_INDEX);
    vec3 ambient = jx_ambient_light(jx_ambient_input(jx_lighting.ambient_input), VIEW.ambient * VIEW.ambient_intensity,
                                    n, v, albedo.rgb, metallic, roughness, occlusion);
#ifdef JX_FX_PROBES
    // Inside a probe's box its captured room replaces the sky's light, blended out at the edge.
    vec3 probe_specular, probe_diffuse;
    float probe_weight;
    jx_probe_light(v_world_pos, n, v, roughness, VIEW.exposure, probe_specular, probe_diffuse, probe_weight);
    if (probe_weight > 0.0) {
        float pr = clamp(roughness, 0.0, 1.0), nv = clamp(dot(n, v), 0.0, 1.0);
        vec3 f0 = mix(vec3(0.04), albedo.rgb, metallic);
        vec3 F = f0 + (max(vec3(1.0 - pr), f0) - f0) * pow(1.0 - nv, 5.0);
        vec3 probe = probe_diffuse * albedo.rgb * (1.0 - metallic) * (1.0 - F) + probe_specular * F;
        ambient = ambient * (1.0 - probe_weight) + probe * occlusion;
    }
#endif
    lit += ambient;
    lit += jx_reflection_light(jx_reflection_input(jx_lighting.reflection_input), gl_FragCoord.xy, n, v, albedo.rgb,
                               metallic, roughness) * occlusion;
    lit += emission;
    vec3 sun = count > 0u ? VIEW.lights[0].color * VIEW.lights[0].intensity : vec3(0.0);
    vec3 sun_dir = count > 0u ? -normalize(VIEW.lights[0].direction) : vec3(0.0, 1.0, 0.0);
    lit = jx_aerial_apply(jx_aerial_input(jx_lighting.aerial_perspective), lit,
                          gl_FragCoord.xy / vec2(VIEW.width, VIEW.height), view_distance);
    lit = jx_fog_apply(jx_fog_input(jx_lighting.fog_input), lit, v_world_pos, VIEW.camera_pos, forward, gl_FragCoord.xy,
                       vec2(VIEW.width, VIEW.height), VIEW.ambient * VIEW.ambient_intensity, sun_dir, sun);

    // Cut last: the texture reads and the coverage's derivative need the whole quad.
    float alpha = jx_surface_coverage(albedo.a, VIEW.sample_count);
#ifdef JX_RENDERER_LOD_FADE
    jx_lod_fade_clip(v_lod_fade);
#endif
    o_color = vec4(lit, alpha);
#ifdef JX_RENDERER_GBUFFER
    vec2 cur = v_clip.xy / v_clip.w, prev = v_prev_clip.xy / v_prev_clip.w;
    o_motion = vec4((cur - prev) * 0.5, 0.0, 0.0);
    o_material = vec4(metallic, occlusion, 0.0, 1.0);
#elif defined(JX_MULTIVIEW)
    o_coverage = vec4(albedo.a);
#endif
#ifdef JX_RENDERER_TAAU
    o_depth = vec4(gl_FragCoord.z);
    o_mask = vec4(0.0);
    o_pre_alpha = o_color;
#endif
}
