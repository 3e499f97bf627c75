#version 460
// qv_land.glsl: the countryside ground. Its colour stream carries the attributes (field, forest,
// settlement, shore) instead of a colour. Material words:
//   0 "qv_ground_tex" texture: the map's cell colours, used at the map's edge;
//   1 "qv_meadow", 5 "qv_meadow_dry": grass, drying under haze and warmth;
//   9 "qv_forest" floor, 13 "qv_rock" on steep slopes;
//   17 "qv_snow": snow above its alpha (a height);
//   21 "qv_sand": sand on the shore; its alpha shifts where sand begins (-0.6 a beach, -100 none);
//   25 "qv_crops"[4]: a patchwork of fields where the field weight reaches "qv_field" z;
//   41 "qv_rect" (x, z, width, depth): the map, 20 x 12 cells of "qv_ground_tex";
//   45 "qv_field" (x size, z size, threshold, -): the field grid;
//   49 "qv_mood" (overcast, haze, warmth, flood residue);
//   53 "qv_clouds"[8] (x, z, radius, strength): cloud shadows, as on the ground.
// Colours are linear; settled land is a patchwork of yards, gardens and trodden paths.
#include "qv_scene.glsl"

#ifdef QV_FRAGMENT
void main()
{
    vec4 attr = v_color;
    vec4 snow = qv_v4(17u), sand = qv_v4(21u), rect = qv_v4(41u), field = qv_v4(45u), mood = qv_v4(49u);
    vec2 xz = v_world_pos.xz;
    vec3 n = qv_normal();

    float drying = clamp(0.6 * mood.y + 0.25 * mood.z, 0.0, 1.0);
    vec3 col = mix(qv_v4(1u).rgb, qv_v4(5u).rgb, drying);
    vec2 fcell = floor(xz / max(field.xy, vec2(1e-3)));
    uint pick = uint(qv_hash(fcell) * 3.999);
    vec3 crop = qv_v4(25u + 4u * pick).rgb;
    vec2 in_field = fract(xz / max(field.xy, vec2(1e-3)));
    float furrow = 0.92 + 0.08 * sin(in_field.x * 60.0);
    float hedge = smoothstep(0.0, 0.04, min(min(in_field.x, in_field.y), min(1.0 - in_field.x, 1.0 - in_field.y)));
    col = mix(col, crop * furrow, step(field.z, attr.x) * hedge);
    col = mix(col, qv_v4(9u).rgb, smoothstep(0.2, 0.6, attr.y));
    // Settled land around the town and the farmsteads: a patchwork of small yards, kitchen
    // gardens and worn grass with trodden paths between them, never one flat earth fill.
    float settled = smoothstep(0.2, 0.6, attr.z);
    if (settled > 0.0) {
        vec2 in_plot = fract(xz / 9.0);
        float plot_pick = qv_hash(floor(xz / 9.0) + vec2(17.0, 3.0));
        float grain = qv_noise(xz * 1.1);
        vec3 earth = vec3(0.46, 0.31, 0.15) * (0.8 + 0.35 * grain);
        vec3 grass = col * (0.82 + 0.3 * qv_noise(xz * 0.45));
        vec3 garden = mix(col, crop, 0.55) * (0.9 + 0.2 * sin(in_plot.y * 40.0));
        vec3 plot = plot_pick < 0.3 ? mix(earth, grass, 0.35) : plot_pick < 0.55 ? garden : grass;
        float lane = smoothstep(0.05, 0.1, min(min(in_plot.x, in_plot.y), min(1.0 - in_plot.x, 1.0 - in_plot.y)));
        col = mix(col, mix(earth, plot, lane), settled);
    }
    col = mix(col, qv_v4(13u).rgb, smoothstep(0.8, 0.6, n.y));
    col = mix(col, sand.rgb, clamp((attr.w + sand.a) * 3.0, 0.0, 1.0));
    col = mix(col, snow.rgb, smoothstep(snow.a, snow.a + 2.0, v_world_pos.y));

    // Past the map's rim the map's own cell colours carry on for a few units.
    vec2 lo = rect.xy, hi = rect.xy + rect.zw;
    vec2 out_by = max(max(lo - xz, xz - hi), vec2(0.0));
    float near_map = 1.0 - smoothstep(0.0, 6.0, length(out_by));
    if (near_map > 0.0 && rect.z > 0.0 && rect.w > 0.0) {
        vec2 inside = clamp(xz, lo, hi - 1e-3);
        vec4 grid = vec4(20.0, 12.0, rect.z / 20.0, 0.0);
        col = mix(col, qv_cell(0u, grid, inside - lo).rgb, near_map);
    }
    float luma = dot(col, vec3(0.2126, 0.7152, 0.0722));
    col = mix(col, vec3(luma), 0.4 * clamp(mood.x, 0.0, 1.0));

    vec3 lit = qv_lit(col, n, 0.1);
    lit *= 1.0 - 0.55 * clamp(qv_discs(53u, xz), 0.0, 1.0);
    qv_write(vec4(lit, 1.0), n, 0.9, col, vec3(0.0));
}
#endif
