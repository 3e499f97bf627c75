#version 460
// qv_ground.glsl: the map's ground blocks. Material words:
//   0 "qv_ground_tex" texture: a top face's cell colour; alpha is wetness (above 0.25 darker and
//     glossier, below it paler);
//   1 "qv_info_tex" texture: R fire (an orange flickering glow), G wet mud on river and bridge
//     cells, B standing or flood water (a flat blue-grey sheen), A scorch (toward black);
//   2 "qv_grid" (columns, rows, cell size, mode): which texel a point reads;
//   6 "qv_mood" (overcast, haze, warmth, flood residue): greys, pales toward dust, warms, and
//     darkens ground lying low;
//   10 "qv_water" (level, flood, mark, mark strength): the shore at the level (soaked ground
//     and a pale foam line on block sides) and a thin dark tide line at the mark;
//   14 "qv_suns"[8] (x, z, radius, strength): warm brighter discs;
//   46 "qv_clouds"[8] (x, z, radius, strength): soft cloud shadows.
// Block sides are an earth tone; the vertex colour multiplies the surface.
#include "qv_scene.glsl"

#ifdef QV_FRAGMENT
void main()
{
    vec4 grid = qv_v4(2u), mood = qv_v4(6u), water = qv_v4(10u);
    vec2 xz = v_world_pos.xz;
    vec3 n = qv_normal();
    float top = smoothstep(0.6, 0.8, n.y);
    vec4 cell = qv_cell(0u, grid, xz);
    vec4 info = qv_cell(1u, grid, xz);

    float wet = clamp((cell.a - 0.25) / 0.75, 0.0, 1.0);
    float dry = clamp((0.25 - cell.a) / 0.25, 0.0, 1.0);
    vec3 base = mix(vec3(0.30, 0.20, 0.12), cell.rgb, top);
    base *= mix(1.0, 0.6, wet * top);
    base = mix(base, base * 0.7 + vec3(0.16, 0.15, 0.12), dry * top);
    float smoothness = 0.12 + 0.4 * wet * top;

    float luma = dot(base, vec3(0.2126, 0.7152, 0.0722));
    base = mix(base, vec3(luma), 0.5 * clamp(mood.x, 0.0, 1.0));
    base = mix(base, vec3(0.56, 0.50, 0.40), 0.35 * clamp(mood.y, 0.0, 1.0));
    base *= vec3(1.0 + 0.12 * mood.z, 1.0 + 0.03 * mood.z, 1.0 - 0.1 * mood.z);
    float low = 1.0 - smoothstep(0.0, 2.0, v_world_pos.y - water.x);
    base *= 1.0 - 0.35 * clamp(mood.w, 0.0, 1.0) * low;

    base = mix(base, vec3(0.20, 0.14, 0.08), 0.7 * info.g * top);
    smoothness = mix(smoothness, 0.6, info.g * top);
    base = mix(base, vec3(0.30, 0.40, 0.52), 0.8 * info.b * top);
    smoothness = mix(smoothness, 0.85, info.b * top);
    base = mix(base, vec3(0.025, 0.02, 0.018), 0.9 * info.a);
    float tide = 1.0 - smoothstep(0.03, 0.09, abs(v_world_pos.y - water.z));
    base *= 1.0 - 0.6 * clamp(water.w, 0.0, 1.0) * tide * (1.0 - top);
    // The shore: ground just above the water is soaked dark, and where the water meets a
    // block's side a pale line of foam runs, brighter as the flood rises.
    float above = v_world_pos.y - water.x;
    base *= 1.0 - 0.3 * step(0.0, above) * (1.0 - smoothstep(0.0, 0.3, above));
    float shore = (1.0 - smoothstep(0.02, 0.07, abs(above))) * (1.0 - top);
    base = mix(base, vec3(0.72, 0.76, 0.74), shore * (0.35 + 0.45 * clamp(water.y, 0.0, 1.0)));
    base *= v_color.rgb;

    vec3 lit = qv_lit(base, n, smoothness);
    float sun = qv_discs(14u, xz) * top;
    lit *= 1.0 + 0.9 * sun * vec3(1.0, 0.85, 0.55);
    lit *= 1.0 - 0.55 * clamp(qv_discs(46u, xz), 0.0, 1.0);
    float flicker = 0.75 + 0.25 * sin(QV_VIEW.time * 9.0 + 6.2832 * qv_hash(floor(xz))) * qv_noise(xz * 0.7 + QV_VIEW.time * 3.0);
    vec3 glow = vec3(1.0, 0.36, 0.06) * info.r * flicker * 1.6 * qv_white_level();
    lit += glow;
    qv_write(vec4(lit, 1.0), n, 1.0 - smoothness, base, glow);
}
#endif
