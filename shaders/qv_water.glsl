#version 460
// qv_water.glsl: the water box over the map ("qv_grid" w -4), the countryside streams (1) and
// the sea (2). Material words:
//   0 "qv_info_tex" texture: G marks a river cell, where the current runs (elsewhere still);
//   1 "qv_grid" (columns, rows, cell size, mode);
//   5 "qv_flow" (east-west weight, north-south weight, speed, flood): ripples run along the
//     weights at the speed; flood turns the water browner and foam-streaked, and lets the box's
//     water spread past the map (up to its 48 units at a full flood);
//   9 "qv_tint" (overcast, warmth): greys or warms it;
//   13 "qv_bridge" (x, z, radius, present): white water breaks around the piers.
// Streams flow along their v coordinate and run white on steep faces (falls); the sea is deeper
// blue with a slow swell. The vertex colour multiplies the surface.
#include "qv_scene.glsl"

#ifdef QV_FRAGMENT
void main()
{
    vec4 grid = qv_v4(1u), flow = qv_v4(5u), tint = qv_v4(9u), bridge = qv_v4(13u);
    vec2 xz = v_world_pos.xz;
    float t = QV_VIEW.time;
    vec3 n = qv_normal();
    float mode = grid.w;
    float flood = clamp(flow.w, 0.0, 1.0);
    vec3 base = vec3(0.06, 0.26, 0.28);
    float ripple, foam = 0.0;
    if (mode > 1.5) {
        base = vec3(0.02, 0.10, 0.28);
        ripple = qv_noise(xz * 0.06 + vec2(t * 0.05, 0.0)) * 0.6 + 0.4 * qv_noise(xz * 0.4 - t * 0.1);
    } else if (mode > 0.5) {
        ripple = qv_noise(vec2(v_uv.x * 6.0, v_uv.y * 12.0 - t * max(flow.z, 0.5)));
        foam = 1.0 - smoothstep(0.55, 0.8, n.y);
    } else {
        // Past the map the countryside's stream surface carries the river on; the box's flat top
        // shows there only as far as a flood spreads, or the coarse land grid cutting it would
        // stair-step the banks.
        vec2 map = grid.xy * grid.z;
        if (length(max(max(-xz, xz - map), vec2(0.0))) > 48.0 * flood) discard;
        float river = step(0.5, qv_cell(0u, grid, xz).g);
        vec2 dir = vec2(flow.x, flow.y);
        float len = length(dir);
        dir = len > 1e-4 ? dir / len : vec2(1.0, 0.0);
        vec2 along = vec2(dot(xz, dir), dot(xz, vec2(-dir.y, dir.x)));
        float moving = river * flow.z;
        ripple = qv_noise(vec2(along.x * 1.2 - t * moving, along.y * 3.0)) * 0.7 + 0.3 * qv_noise(xz * 0.9 + t * 0.05);
    }
    base *= 0.85 + 0.3 * ripple;
    vec3 brown = vec3(0.30, 0.22, 0.12) * (0.9 + 0.2 * ripple);
    base = mix(base, brown, 0.8 * flood);
    foam = max(foam, flood * smoothstep(0.72, 0.9, qv_noise(xz * vec2(0.6, 2.4) + t * 0.4)));
    float d = length(xz - bridge.xy);
    foam = max(foam, clamp(bridge.w, 0.0, 1.0) * (1.0 - smoothstep(0.35 * bridge.z, bridge.z, d)) *
                         (0.6 + 0.4 * qv_noise(xz * 3.0 + t)));
    base = mix(base, vec3(0.85, 0.9, 0.9), clamp(foam, 0.0, 1.0));
    float luma = dot(base, vec3(0.2126, 0.7152, 0.0722));
    base = mix(base, vec3(luma), 0.45 * clamp(tint.x, 0.0, 1.0));
    base *= vec3(1.0 + 0.1 * tint.y, 1.0 + 0.02 * tint.y, 1.0 - 0.1 * tint.y);
    base *= v_color.rgb;
    float smoothness = mix(0.85, 0.3, foam);
    vec3 lit = qv_lit(base, n, smoothness);
    qv_write(vec4(lit, 1.0), n, 1.0 - smoothness, base, vec3(0.0));
}
#endif
