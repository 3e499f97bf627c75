#version 460
// qv_water.glsl: the water box over the map ("qv_grid" w -4), the countryside streams (1) and
// the sea (2). Material words:
//   0 "qv_info_tex" texture: G marks a river cell, where the current runs; B is flood cover;
//   1 "qv_grid" (columns, rows, cell size, mode);
//   5 "qv_flow" (east-west weight, north-south weight, speed, flood): ripples run along the
//     weights at the speed; flood muddies the water, sets flooded cells drifting with the
//     current and lets the box's water reach a little past the map's rim as a shallow shore
//     (QV_FLOOD_RIM units at a full flood), never out over the fields;
//   9 "qv_tint" (overcast, warmth): greys or warms it;
//   13 "qv_bridge" (x, z, radius, present): white water breaks around the piers.
// Every surface mirrors the mood's sky (the fog's horizon colour, the ambient light above it)
// more as the view grazes it, over a lit body. Streams flow along their v coordinate and run
// white on steep faces (falls); the sea is deeper blue with a slow swell. The vertex colour
// multiplies the surface.
#include "qv_scene.glsl"

#ifdef QV_FRAGMENT
const float QV_FLOOD_RIM = 6.0;

// The sky a level surface mirrors toward the eye: the horizon's colour low, the ambient sky's
// high. The fog carries the mood's horizon; without fog the ambient stands for both.
vec3 qv_sky_mirror(vec3 v)
{
    vec3 above = QV_VIEW.ambient * QV_VIEW.ambient_intensity;
    JxFogInput f = jx_fog_input(jx_lighting.fog_input);
    vec3 horizon = f.mode != 0u ? f.color : above;
    return 0.8 * mix(horizon, above, smoothstep(0.15, 0.9, v.y));
}

void main()
{
    vec4 grid = qv_v4(1u), flow = qv_v4(5u), tint = qv_v4(9u), bridge = qv_v4(13u);
    vec2 xz = v_world_pos.xz;
    float t = QV_VIEW.time;
    vec3 n = qv_normal();
    float mode = grid.w;
    float flood = clamp(flow.w, 0.0, 1.0);
    vec3 base = vec3(0.06, 0.26, 0.28);
    float ripple, foam = 0.0, shallow = 0.0;
    if (mode > 1.5) {
        base = vec3(0.02, 0.10, 0.28);
        ripple = qv_noise(xz * 0.06 + vec2(t * 0.05, 0.0)) * 0.6 + 0.4 * qv_noise(xz * 0.4 - t * 0.1);
    } else if (mode > 0.5) {
        ripple = qv_noise(vec2(v_uv.x * 6.0, v_uv.y * 12.0 - t * max(flow.z, 0.5)));
        foam = 1.0 - smoothstep(0.55, 0.8, n.y);
    } else {
        // Past the map the countryside's stream surface carries the river on; the box's flat top
        // shows there only over the map's rim while a flood runs, thinning to a ragged shore.
        vec2 map = grid.xy * grid.z;
        float out_by = length(max(max(-xz, xz - map), vec2(0.0)));
        float reach = QV_FLOOD_RIM * flood * (0.7 + 0.3 * qv_noise(xz * 0.35));
        if (out_by > 0.0 && out_by >= reach) discard;
        if (out_by > 0.0) {
            shallow = smoothstep(0.0, reach, out_by);
            foam = 0.55 * smoothstep(0.6, 1.0, shallow);
        }
        vec4 info = qv_cell(0u, grid, clamp(xz, vec2(0.0), map - 1e-3));
        float river = step(0.5, info.g);
        vec2 dir = vec2(flow.x, flow.y);
        float len = length(dir);
        dir = len > 1e-4 ? dir / len : vec2(1.0, 0.0);
        vec2 along = vec2(dot(xz, dir), dot(xz, vec2(-dir.y, dir.x)));
        // The river runs at the flow's speed; flood water over the fields drifts slower with it.
        float moving = flow.z * max(river, 0.35 * flood);
        ripple = qv_noise(vec2(along.x * 1.2 - t * moving, along.y * 3.0)) * 0.7 + 0.3 * qv_noise(xz * 0.9 + t * 0.05);
        // Flood water carries long faint streaks of silt along the current, not spots of foam.
        float streak = qv_noise(vec2(along.x * 0.25 - t * 0.5 * moving, along.y * 2.2));
        base = mix(base, base + vec3(0.10, 0.09, 0.06), flood * smoothstep(0.55, 0.85, streak));
    }
    base *= 0.85 + 0.3 * ripple;
    vec3 silt = vec3(0.22, 0.19, 0.12) * (0.9 + 0.2 * ripple);
    base = mix(base, silt, 0.6 * flood);
    // Shallow water over the rim shows the ground through it: paler and browner.
    base = mix(base, vec3(0.34, 0.30, 0.20), 0.6 * shallow);
    float d = length(xz - bridge.xy);
    foam = max(foam, clamp(bridge.w, 0.0, 1.0) * (1.0 - smoothstep(0.35 * bridge.z, bridge.z, d)) *
                         (0.6 + 0.4 * qv_noise(xz * 3.0 + t)));
    base = mix(base, vec3(0.85, 0.9, 0.9), clamp(foam, 0.0, 1.0));
    float luma = dot(base, vec3(0.2126, 0.7152, 0.0722));
    base = mix(base, vec3(luma), 0.35 * clamp(tint.x, 0.0, 1.0));
    base *= vec3(1.0 + 0.1 * tint.y, 1.0 + 0.02 * tint.y, 1.0 - 0.1 * tint.y);
    base *= v_color.rgb;
    float smoothness = mix(0.85, 0.3, foam);
    vec3 lit = qv_lit(base, n, smoothness);
    // The mirrored sky, stronger toward grazing views; ripples break it up a little and foam
    // and shallows hide it.
    vec3 v = normalize(QV_VIEW.camera_pos - v_world_pos);
    float facing = clamp(dot(n, v), 0.0, 1.0);
    float mirror = (0.14 + 0.34 * pow(1.0 - facing, 4.0)) * (0.8 + 0.4 * ripple) * (1.0 - clamp(foam, 0.0, 1.0)) *
                   (1.0 - 0.7 * shallow);
    vec3 r = reflect(-v, n);
    lit = mix(lit, qv_sky_mirror(r), clamp(mirror, 0.0, 1.0));
    qv_write(vec4(lit, 1.0), n, 1.0 - smoothness, base, vec3(0.0));
}
#endif
