// jx_fx_fog.glsl: the fog term of lit and sky materials, from _JxFogInput (the first 112 bytes
// of _JxLighting). Modes 1..3 are the distance fogs (linear, exponential, squared), mode 4 the
// height fog: analytic along the view ray, or the froxel volume's in-scattering and
// transmittance while it is ready, with the analytic fog beyond the volume's end.
#ifndef JX_FX_FOG_GLSL
#define JX_FX_FOG_GLSL

struct JxFogInput {
    vec3 color;
    float density;
    float start;
    float end;
    uint mode;
    uint volume_ready;
    float base_height;
    float falloff;
    float anisotropy;
    float max_distance;
    float max_opacity;
    vec3 distribution;  // log bias, log scale, depth offset
    uint slices;
    float volume_far;
    uint volume;
    vec2 inv_grid;
    uint sky_unfogged;
};

JxFogInput jx_fog_input(vec4 f[7])
{
    JxFogInput o;
    o.color = f[0].xyz;
    o.density = f[0].w;
    o.start = f[1].x;
    o.end = f[1].y;
    o.mode = floatBitsToUint(f[1].z);
    o.volume_ready = floatBitsToUint(f[1].w);
    o.base_height = f[2].x;
    o.falloff = f[2].y;
    o.anisotropy = f[2].z;
    o.max_distance = f[2].w;
    o.max_opacity = f[3].x;
    o.distribution = f[4].xyz;
    o.slices = floatBitsToUint(f[4].w);
    o.volume_far = f[5].x;
    o.volume = floatBitsToUint(f[5].y);
    o.inv_grid = f[5].zw;
    o.sky_unfogged = floatBitsToUint(f[6].x);
    return o;
}

float jx_fog_phase(float g, float cos_theta)
{
    float g2 = g * g;
    return (1.0 - g2) / (12.5663706 * pow(max(1.0 + g2 - 2.0 * g * cos_theta, 1e-4), 1.5));
}

// Optical depth of the height fog over a ray from height a, vertical component v, length l.
float jx_fog_optical_depth(JxFogInput f, float a, float v, float l)
{
    float m = min(a + v * l, a);
    float below = 0.0;
    if (f.base_height > m) below = abs(v) < 1e-6 ? l : clamp((f.base_height - m) / abs(v), 0.0, l);
    float above = l - below;
    float e = exp(-max(m - f.base_height, 0.0) * f.falloff);
    float o = f.falloff * abs(v) * above;
    float k = o >= 0.001 ? (1.0 - exp(-o)) / o : 1.0 - (0.5 - o / 6.0) * o;
    return f.density * (below + e * above * k);
}

// Transmittance of the analytic height fog from distance d0 to d1 along dir from the camera.
float jx_fog_height_transmittance(JxFogInput f, vec3 camera, vec3 dir, float d0, float d1)
{
    float from = max(d0, f.start);
    float to = min(d1, f.max_distance);
    if (to <= from) return 1.0;
    float t = exp(-jx_fog_optical_depth(f, camera.y + dir.y * from, dir.y, to - from));
    return max(t, 1.0 - f.max_opacity);
}

// The colour the height fog fades toward: its albedo lit by the ambient term and the sun.
vec3 jx_fog_height_color(JxFogInput f, vec3 dir, vec3 ambient, vec3 sun_dir, vec3 sun)
{
    return f.color * (ambient + sun * jx_fog_phase(f.anisotropy, dot(dir, sun_dir)));
}

// What remains of the surface's colour after distance d under a distance fog.
float jx_fog_distance_keep(JxFogInput f, float d)
{
    if (f.mode == 1u) return clamp((f.end - d) / max(f.end - f.start, 1e-4), 0.0, 1.0);
    if (f.mode == 2u) return exp(-f.density * d);
    if (f.mode == 3u) return exp(-(f.density * d) * (f.density * d));
    return 1.0;
}

// A lit surface at pos (relative to the view's origin) seen from camera; frag is the fragment's
// position in pixels of a render target of size size. forward is the view's forward axis.
vec3 jx_fog_apply(JxFogInput f, vec3 c, vec3 pos, vec3 camera, vec3 forward, vec2 frag, vec2 size, vec3 ambient,
                  vec3 sun_dir, vec3 sun)
{
    if (f.mode == 0u) return c;
    vec3 to = pos - camera;
    float d = length(to);
    if (f.mode <= 3u) return mix(f.color, c, jx_fog_distance_keep(f, d));
    if (f.mode != 4u || d <= 0.0) return c;
    vec3 dir = to / d;
    vec3 fog_color = jx_fog_height_color(f, dir, ambient, sun_dir, sun);
    if (f.volume_ready == 0u) {
        float t = jx_fog_height_transmittance(f, camera, dir, 0.0, d);
        return mix(fog_color, c, t);
    }
    // The volume is indexed by view depth; past its end the analytic fog continues.
    float along = max(dot(to, forward), 1e-4);
    float depth = min(along, f.volume_far);
    float s = log2(max(depth - f.distribution.z, 1e-6)) * f.distribution.y + f.distribution.x;
    vec3 grid = vec3(1.0 / f.inv_grid, float(f.slices));
    vec3 uvw = vec3(frag / size, s);
    uvw = clamp(uvw, 0.5 / grid, 1.0 - 0.5 / grid);
    vec4 v = textureLod(sampler3D(jx_textures_3d[nonuniformEXT(f.volume)], jx_linear), uvw, 0.0);
    c = c * v.a + v.rgb;
    if (along > f.volume_far) {
        float ray_far = f.volume_far * d / along;
        float t = jx_fog_height_transmittance(f, camera, dir, ray_far, d);
        c = mix(fog_color, c, t);
    }
    return c;
}

// A sky material's colour in direction dir: fogged as at the far end of the view unless the
// block says the sky stays clear.
vec3 jx_fog_sky(JxFogInput f, vec3 c, vec3 camera, vec3 dir, vec3 ambient, vec3 sun_dir, vec3 sun)
{
    if (f.mode == 0u || f.sky_unfogged != 0u) return c;
    if (f.mode <= 3u) return mix(f.color, c, f.mode == 1u ? 0.0 : jx_fog_distance_keep(f, 1e9));
    float t = jx_fog_height_transmittance(f, camera, dir, 0.0, f.max_distance);
    return mix(jx_fog_height_color(f, dir, ambient, sun_dir, sun), c, t);
}

#endif
