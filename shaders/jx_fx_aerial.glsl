// jx_fx_aerial.glsl: aerial perspective from _JxAerialPerspective (in _JxLighting): the air
// between the camera and a surface dims it and adds the sun's light scattered on the way, read
// from the atmosphere's table of 32 depth slices (32 x 32 view rays each, side by side).
#ifndef JX_FX_AERIAL_GLSL
#define JX_FX_AERIAL_GLSL

struct JxAerialPerspective {
    vec3 sun;  // illuminance times the exposure
    uint present;
    uint table;
    float km_per_slice;
    float slices;
};

JxAerialPerspective jx_aerial_input(vec4 a[2])
{
    JxAerialPerspective o;
    o.sun = a[0].xyz;
    o.present = floatBitsToUint(a[0].w);
    o.table = floatBitsToUint(a[1].x);
    o.km_per_slice = a[1].y;
    o.slices = a[1].z;
    return o;
}

// In-scattering (rgb) and transmittance (a) of slice s at a screen position.
vec4 jx_aerial_slice(JxAerialPerspective ap, vec2 screen_uv, float s)
{
    vec2 p = clamp(screen_uv * 32.0, vec2(0.5), vec2(31.5));
    vec2 uv = vec2((s * 32.0 + p.x) / (32.0 * ap.slices), p.y / 32.0);
    return textureLod(sampler2D(jx_textures[nonuniformEXT(ap.table)], jx_linear), uv, 0.0);
}

// The colour of a surface seen across view_distance metres (along the view's forward axis).
vec3 jx_aerial_apply(JxAerialPerspective ap, vec3 color, vec2 screen_uv, float view_distance)
{
    if (ap.present == 0u || ap.km_per_slice <= 0.0 || ap.slices < 1.0) return color;
    // Slice s holds what lies up to (s + 1) slices deep; nothing lies in front of the camera.
    float f = max(view_distance, 0.0) * 0.001 / ap.km_per_slice - 1.0;
    vec4 v;
    if (f < 0.0) {
        v = mix(vec4(0.0, 0.0, 0.0, 1.0), jx_aerial_slice(ap, screen_uv, 0.0), f + 1.0);
    } else {
        float s = min(floor(f), ap.slices - 1.0);
        float next = min(s + 1.0, ap.slices - 1.0);
        v = mix(jx_aerial_slice(ap, screen_uv, s), jx_aerial_slice(ap, screen_uv, next), clamp(f - s, 0.0, 1.0));
    }
    return color * v.a + v.rgb * ap.sun;
}

#endif
