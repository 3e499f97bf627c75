#version 460
// qv_cloud.glsl: a cloud puff, a 2 x 2 card turned to face the camera in the vertex stage and
// spun by its rotation about the view axis, shaded as a sphere of its own within the cloud's;
// transparent, no depth write, no shadow. Words:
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
    // A firm, slightly ragged rim: each puff stays a rounded lobe of the cloud instead of melting
    // with its neighbours into one soft blob.
    float edge = 1.0 - smoothstep(0.74 + 0.16 * rim, 0.98, r);
    if (edge <= 0.002) discard;

    vec3 v = normalize(QV_VIEW.camera_pos - v_world_pos);
    float bulge = sqrt(max(1.0 - r * r, 0.0));
    vec3 cloud_n = normalize(v_world_pos - centre + v * bulge * length(v_world_pos - centre + 1e-3));
    // The puff's own sphere, from the card corner as drawn: it lights each lobe on its sunward
    // side and shades its underside, which is what makes the puffs read.
    vec3 right = vec3(QV_VIEW.view[0][0], QV_VIEW.view[1][0], QV_VIEW.view[2][0]);
    vec3 up = vec3(QV_VIEW.view[0][1], QV_VIEW.view[1][1], QV_VIEW.view[2][1]);
    vec3 puff_n = normalize(right * v_card.z + up * v_card.w + v * bulge);
    vec3 n = normalize(cloud_n + 1.2 * puff_n);
    float h = clamp((v_world_pos.y - shape.y) / max(shape.z, 1e-3), 0.0, 1.0);
    vec3 col = mix(belly.rgb, top.rgb, h);
    float under = 1.0 - h;
    float streak = smoothstep(0.4, 0.8, qv_noise(vec2(c.x * 9.0, v_world_pos.y * 0.2)));
    col *= 1.0 - clamp(look.x, 0.0, 1.0) * under * (0.35 + 0.25 * streak);
    col = mix(col, vec3(0.8, 0.9, 1.0) * 1.25, 0.4 * clamp(look.y, 0.0, 1.0));
    col *= vec3(1.0 + 0.15 * look.z, 1.0 + 0.05 * look.z, 1.0 - 0.1 * look.z);

    float sun = 0.0;
    if (QV_VIEW.light_count > 0u) sun = max(dot(n, -normalize(QV_VIEW.lights[0].direction)), 0.0);
    float underside = 0.5 - 0.5 * puff_n.y;
    vec3 lit = col * qv_white_level() * (0.5 + 0.5 * sun) * (1.0 - 0.5 * underside) * mix(0.75, 1.0, bulge);

    float alpha = edge * mix(belly.a, top.a, h) * shape.x * v_local.w;
    float hr = max(hole.z, 1e-3);
    alpha *= 1.0 - clamp(hole.w, 0.0, 1.0) * (1.0 - smoothstep(0.6 * hr, hr, length(v_world_pos.xz - hole.xy)));
    qv_write(vec4(lit, clamp(alpha, 0.0, 1.0)), n, 1.0, col, vec3(0.0));
}
#endif
