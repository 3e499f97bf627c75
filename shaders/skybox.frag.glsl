#version 460
// The cubemap sky: the material's cubemap times its tint and intensity.
#include "jx_scene.glsl"
#include "sky_outputs.glsl"

JX_UB(1) uniform _DrawParams { uvec4 jx_draw_params; };
JX_UB(2) uniform _JxLighting { JxLightingBlock jx_lighting; };
JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
JX_SB(15) readonly buffer _JxSkySh { vec4 jx_sky_sh[]; };
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;

layout(location = 0) in vec3 v_dir;

#include "jx_fx_fog.glsl"

#ifdef JX_MULTIVIEW
#define SKY_VIEW jx_views[gl_ViewIndex]
#else
#define SKY_VIEW jx_views[0]
#endif

void main()
{
    uint base = jx_draw_params.x;
    vec4 tint = vec4(uintBitsToFloat(jx_material_words[base]), uintBitsToFloat(jx_material_words[base + 1u]),
                     uintBitsToFloat(jx_material_words[base + 2u]), uintBitsToFloat(jx_material_words[base + 3u]));
    float intensity = uintBitsToFloat(jx_material_words[base + 4u]);
    uint cube = jx_material_words[base + 5u];
    vec3 dir = normalize(v_dir);
    JxSceneView view = SKY_VIEW;
    // The intensity is in the lights' units: the view's exposure brings it to the scene's.
    vec3 c = texture(samplerCube(jx_cubes[nonuniformEXT(cube)], jx_linear), dir).rgb * tint.rgb * intensity *
             view.exposure;
    vec3 sun = view.light_count > 0u ? view.lights[0].color * view.lights[0].intensity : vec3(0.0);
    vec3 sun_dir = view.light_count > 0u ? -normalize(view.lights[0].direction) : vec3(0.0, 1.0, 0.0);
    c = jx_fog_sky(jx_fog_input(jx_lighting.fog_input), c, view.camera_pos, dir, view.ambient * view.ambient_intensity,
                   sun_dir, sun);
    sky_write(c);
}
