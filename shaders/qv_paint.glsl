#version 460
// qv_paint.glsl: the plain painted material behind props, map cells, layers, the town, the vane,
// overlays and the models' own materials. Material words:
//   0 "color" (linear, times the vertex colour), 4 "metallic", 5 "smoothness",
//   6 "emission_color" x 10 "emission_intensity";
//   11 "qv_tone" (saturation gain, depth, value scale, -): 0 leaves colours as they are, the
//     painted houses take a grade that makes walls richer;
//   15 "qv_damage" (darkness, damage line y in model units, 1 / scale, band width in world
//     units): what lies below the line darkens and streaks with soot over the band.
#include "qv_scene.glsl"

#ifdef QV_FRAGMENT
void main()
{
    vec4 color = qv_v4(0u), tone = qv_v4(11u), damage = qv_v4(15u);
    float metallic = clamp(qv_f(4u), 0.0, 1.0), smoothness = clamp(qv_f(5u), 0.0, 1.0);
    vec3 emission = qv_v4(6u).rgb * qv_f(10u);
    vec3 col = color.rgb * v_color.rgb;
    if (any(notEqual(tone.xyz, vec3(0.0)))) {
        float luma = dot(col, vec3(0.2126, 0.7152, 0.0722));
        col = max(mix(vec3(luma), col, 1.0 + tone.x), vec3(0.0));
        col = pow(col, vec3(1.0 + tone.y)) * (tone.z > 0.0 ? tone.z : 1.0);
    }
    if (damage.x > 0.0 && damage.z > 0.0) {
        float below = (damage.y - v_local.y) / damage.z;
        float band = clamp(below / max(damage.w, 1e-3), 0.0, 1.0);
        float soot = qv_noise(vec2((v_world_pos.x + v_world_pos.z) * 2.5, v_world_pos.y * 0.3));
        col *= 1.0 - clamp(damage.x, 0.0, 1.0) * band * (0.7 + 0.3 * soot);
    }
    vec3 n = qv_normal();
    vec3 lit = qv_lit(col * (1.0 - 0.5 * metallic), n, smoothness) + emission;
    qv_write(vec4(lit, color.a), n, 1.0 - smoothness, col, emission);
}
#endif
