#version 460
// qv_cloud.glsl: a cloud puff, a 2 x 2 card turned to face the camera in the vertex stage and
// spun by its rotation about the view axis; transparent, no depth write, no shadow. Words:
//   0 "color" (the top), 4 "belly" (the underside), both linear with alpha;
//   8 "qv_cloud" (rain look, highlight, warmth, noise pick): the rain look darkens and streaks
//     the underside, the highlight lifts it to a cool glow, warmth warms; w picks the rim noise;
//   12 "qv_cloud2" (opacity, base height, thickness, -): top shades to belly from the base up to
//     base + thickness; alpha x opacity x fade;
//   16 "qv_sunbreak" (x, z, radius, strength): puffs thin inside the hole;
//   20 "qv_centre" (x, y, z, -): the puff is lit as a sphere around it.
#define QV_CARD
#include "qv_scene.glsl"

#ifdef QV_FRAGMENT
void main()
{
    vec4 top = qv_v4(0u), belly = qv_v4(4u), look = qv_v4(8u), shape = qv_v4(12u), hole = qv_v4(16u);
    vec3 centre = qv_v4(20u).xyz;
    vec2 c = v_card.xy;
    float r = length(c);
    float rim = qv_noise(c * 3.0 + vec2(look.w * 7.13, look.w * 3.71));
    float edge = 1.0 - smoothstep(0.5 + 0.25 * rim, 1.0, r);
    if (edge <= 0.002) discard;

    vec3 v = normalize(QV_VIEW.camera_pos - v_world_pos);
    vec3 n = normalize(v_world_pos - centre + v * sqrt(max(1.0 - r * r, 0.0)) * length(v_world_pos - centre + 1e-3));
    float h = clamp((v_world_pos.y - shape.y) / max(shape.z, 1e-3), 0.0, 1.0);
    vec3 col = mix(belly.rgb, top.rgb, h);
    float under = 1.0 - h;
    float streak = smoothstep(0.4, 0.8, qv_noise(vec2(c.x * 9.0, v_world_pos.y * 0.2)));
    col *= 1.0 - clamp(look.x, 0.0, 1.0) * under * (0.35 + 0.25 * streak);
    col = mix(col, vec3(0.8, 0.9, 1.0) * 1.25, 0.4 * clamp(look.y, 0.0, 1.0));
    col *= vec3(1.0 + 0.15 * look.z, 1.0 + 0.05 * look.z, 1.0 - 0.1 * look.z);

    float sun = 0.0;
    if (QV_VIEW.light_count > 0u) sun = max(dot(n, -normalize(QV_VIEW.lights[0].direction)), 0.0);
    vec3 lit = col * qv_white_level() * (0.55 + 0.45 * sun) * mix(0.78, 1.0, 1.0 - r);

    float alpha = edge * mix(belly.a, top.a, h) * shape.x * v_local.w;
    float hr = max(hole.z, 1e-3);
    alpha *= 1.0 - clamp(hole.w, 0.0, 1.0) * (1.0 - smoothstep(0.6 * hr, hr, length(v_world_pos.xz - hole.xy)));
    qv_write(vec4(lit, clamp(alpha, 0.0, 1.0)), n, 1.0, col, vec3(0.0));
}
#endif
