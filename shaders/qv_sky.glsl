#version 460
// qv_sky.glsl: the sky dome, seen from inside; unlit, unfogged, casting no shadow. Words:
//   0 "qv_zenith", 4 "qv_horizon" (linear): the horizon colour rising to the zenith's;
//   8 "qv_sun" (toward the sun xyz, strength): a sun disc and its glow;
//   12 "qv_misc" (storminess, time): storms grey the top and add slow streaks moved by time.
#define QV_SKY
#include "qv_scene.glsl"

#ifdef QV_FRAGMENT
void main()
{
    vec3 zenith = qv_v4(0u).rgb, horizon = qv_v4(4u).rgb;
    vec4 sun = qv_v4(8u), misc = qv_v4(12u);
    vec3 dir = normalize(v_world_pos - QV_VIEW.camera_pos);
    float h = clamp(dir.y, 0.0, 1.0);
    vec3 col = mix(horizon, zenith, sqrt(h));
    float storm = clamp(misc.x, 0.0, 1.0);
    float luma = dot(col, vec3(0.2126, 0.7152, 0.0722));
    col = mix(col, vec3(luma * 0.7), 0.6 * storm * h);
    vec2 p = dir.xz / (dir.y + 0.25);
    float streak = qv_noise(vec2(p.x * 1.5 + misc.y * 0.02, p.y * 6.0));
    col *= 1.0 - 0.25 * storm * smoothstep(0.5, 0.9, streak) * smoothstep(0.05, 0.3, h);
    float len = length(sun.xyz);
    if (len > 1e-4 && sun.w > 0.0) {
        float s = max(dot(dir, sun.xyz / len), 0.0);
        col += sun.w * (vec3(1.0, 0.95, 0.82) * 6.0 * smoothstep(0.9994, 0.9997, s) + vec3(1.0, 0.8, 0.55) * 0.3 * pow(s, 12.0));
    }
    qv_write(vec4(col, 1.0), -dir, 1.0, col, col);
}
#endif
