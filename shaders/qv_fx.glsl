#version 460
// qv_fx.glsl: the weather's effect particles, one source for three materials: translucent (no
// keyword), opaque (QV_FX_SOLID: instance batches take only opaque materials) and additive
// (QV_FX_ADD). Words:
//   0 "color" (linear, with alpha), 4 "hot" (toward the particle's core and base);
//   8 "qv_fx" (heat rate, emission, sun weight, flicker): how fast colour turns hot across the
//     particle, how strongly it glows (0 none), 1 lit by the sun or 0 unlit, how much it flickers;
//   12 "qv_fx2" (opacity, soft edge, tongue): opacity scale, soft-edge width by view angle, and 1
//     shapes alpha as a tongue fading to its tip (the mesh's height, base 0 to tip about 1.9).
// Alpha takes the packed fade; the vertex colour multiplies the surface. An additive particle
// without the tongue is a light shaft (the lens beams); a solid one too thin for a pixel is drawn
// a pixel wide.
#ifdef QV_FX_SOLID
#define QV_THIN_LINES 1.25
#endif
#include "qv_scene.glsl"

#ifdef QV_FRAGMENT
void main()
{
    vec4 color = qv_v4(0u), hot = qv_v4(4u), fx = qv_v4(8u), fx2 = qv_v4(12u);
    vec3 n = qv_normal();
    float across = abs(v_uv.x * 2.0 - 1.0);
    float core = (1.0 - across) * (1.0 - 0.5 * v_uv.y);
    float heat = clamp(fx.x * core, 0.0, 1.0);
    vec3 col = mix(color.rgb, hot.rgb, heat) * v_color.rgb;
    float flicker = 1.0 + clamp(fx.w, 0.0, 1.0) * 0.45 *
                              (qv_noise(v_world_pos.xz * 0.7 + vec2(QV_VIEW.time * 7.0, QV_VIEW.time * 5.3)) - 0.5) * 2.0;
    float white = qv_white_level();
    vec3 lit = mix(col * white, qv_lit(col, n, 0.2), clamp(fx.z, 0.0, 1.0));
    vec3 glow = col * max(fx.y, 0.0) * (QV_VIEW.exposure > 0.0 ? QV_VIEW.exposure : 1.0) * flicker;
    lit = lit * flicker + glow;
#ifdef QV_FX_SOLID
    qv_write(vec4(lit, 1.0), n, 0.8, col, glow);
#else
    float alpha = color.a * fx2.x * v_local.w * v_color.a;
    if (fx2.y > 0.0) {
        vec3 v = normalize(QV_VIEW.camera_pos - v_world_pos);
        alpha *= smoothstep(0.0, fx2.y, abs(dot(n, v)));
    }
    if (fx2.z > 0.5) {
        // The tongue from the flame mesh itself: height up the tongue and distance off its axis
        // (the flame shapes are deformed spheres about 1.9 high whose uvs wrap around them).
        float width = 1.0 - clamp(v_local.y / 1.9, 0.0, 1.0);
        float off_axis = clamp(length(v_local.xz), 0.0, 1.0);
        alpha *= width * (1.0 - smoothstep(0.55 * width, width + 1e-3, off_axis));
        alpha *= smoothstep(-0.45, 0.15, v_local.y);  // the squashed base melts into the ground
    }
#ifdef QV_FX_ADD
    if (fx2.z <= 0.5) {
        // A shaft of sunlight, not a lamp: it thins to nothing at its silhouette (the sphere's
        // facets never show) and toward both ends, so the ground beneath shows its own lit disc
        // instead of a painted one, and faint rays run along it. Its light stays a haze over the
        // scene, far below the ground it lights.
        vec3 v = normalize(QV_VIEW.camera_pos - v_world_pos);
        float facing = abs(dot(n, v));
        float along = clamp(v_local.y, -1.0, 1.0);
        float rays = qv_noise(vec2(atan(v_local.z, v_local.x) * 2.5, along * 1.5 - QV_VIEW.time * 0.15));
        alpha = color.a * fx2.x * v_local.w * v_color.a * facing * facing *
                smoothstep(-1.0, -0.35, along) * (1.0 - smoothstep(0.0, 0.7, along)) * (0.55 + 0.45 * rays);
        lit = (col * white + 0.25 * glow) * 0.45;
    }
#endif
    alpha = clamp(alpha, 0.0, 1.0);
#ifdef QV_FX_ADD
    qv_write(vec4(lit * alpha, alpha), n, 0.8, col, glow);
#else
    qv_write(vec4(lit, alpha), n, 0.8, col, glow);
#endif
#endif
}
#endif
