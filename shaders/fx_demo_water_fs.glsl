// fx_demo_water_fs.glsl: the demo water's fragment stage. Material words: 0..3 the deep colour,
// 4 smoothness, 5 the detail texture (the feature's jx_water_detail output).
#include "jx_common.glsl"
#include "jx_scene.glsl"
#include "jx_fx_water.glsl"

JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;

#define JX_STAGE_IO in
#include "fx_demo_water_io.glsl"

layout(location = 0) out vec4 o_color;

float word_f(uint i) { return uintBitsToFloat(jx_material_words[v_material + i]); }
vec4 sample_2d(uint i, vec2 uv) { return texture(sampler2D(jx_textures[nonuniformEXT(i)], jx_linear), uv); }

void main()
{
    JxSceneView view = jx_views[0];
    vec3 deep = vec3(word_f(0), word_f(1), word_f(2));
    float smoothness = word_f(4);
    uint detail_tex = jx_material_words[v_material + 5];

    JxWaterSample w = jx_water_waves_at(v_rest_xz);
    // Two detail layers scrolling against each other bend the wave normal.
    float tile = max(jx_water_tile, 1e-3);
    vec2 uv = v_rest_xz / tile;
    vec4 d0 = sample_2d(detail_tex, uv + jx_water_scroll * jx_water_time);
    vec4 d1 = sample_2d(detail_tex, uv * 1.7 - jx_water_scroll.yx * jx_water_time * 0.8);
    vec2 ripple = (d0.xy + d1.xy - 1.0) * jx_water_detail_strength;
    vec3 n = normalize(w.normal + vec3(ripple.x, 0.0, ripple.y));

    vec3 to_eye = view.camera_pos - v_world_pos;
    vec3 v = normalize(to_eye);
    float nv = max(dot(n, v), 1e-3);
    float fresnel = 0.02 + 0.98 * pow(1.0 - nv, 5.0);

    // Refraction: the scene behind, shifted along the surface normal, fading with distance.
    vec2 screen = gl_FragCoord.xy / vec2(view.width, view.height);
    vec3 behind = deep;
    if (view.scene_color_index != 0xFFFFFFFFu) {
        float fade = clamp(1.0 - length(to_eye) / max(jx_water_reflection_distance, 1e-3), 0.2, 1.0);
        vec2 shifted = clamp(screen + n.xz * 0.05 * fade, vec2(0.0), vec2(1.0));
        behind = texture(sampler2D(jx_textures[nonuniformEXT(view.scene_color_index)], jx_linear), shifted).rgb;
    }
    vec3 sky = view.ambient * view.ambient_intensity;
    uint count = min(view.light_count, 4u);
    vec3 sun = count > 0u ? view.lights[0].color * view.lights[0].intensity : vec3(0.0);
    // Light from below loses red first, then green, over its path in the water (a couple of
    // metres, longer at a slant; the deep colour sets how fast each fades), and what the water
    // scatters back from inside, in its own colour, fills in: the floor shows through near by
    // and fades into the water's colour farther out, as through real water.
    vec3 absorb = -log(clamp(deep, vec3(0.01), vec3(0.99)));
    vec3 through = exp(-absorb * (0.3 / max(nv, 0.25)));
    vec3 body = behind * through + deep * (sky + sun * 0.15) * (1.0 - through);

    vec3 lit = vec3(0.0);
    float roughness = max(1.0 - smoothness, 0.05);
    for (uint i = 0u; i < count; i++) {
        JxDirLight light = view.lights[i];
        vec3 l = -normalize(light.direction);
        vec3 h = normalize(l + v);
        float spec = pow(max(dot(n, h), 0.0), 2.0 / (roughness * roughness * roughness * roughness) + 2.0);
        lit += light.color * light.intensity * (spec * fresnel * 4.0 + 0.15 * max(dot(n, l), 0.0));
    }
    vec3 color = mix(body, sky, fresnel) + lit * 0.5;

    // Foam where the crests stand above the threshold, broken up by the detail texture's mask.
    float crest = w.height * 0.5 + 0.5;
    float foam = jx_water_foam(crest) * (0.35 + 0.65 * max(d0.z, d1.z));
    vec3 foam_color = vec3(0.9) * (sky + sun * 0.3);
    color = mix(color, foam_color, clamp(foam, 0.0, 1.0));
    o_color = vec4(color, 1.0);
}
