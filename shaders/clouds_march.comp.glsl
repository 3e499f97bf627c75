#version 460
// The clouds at a quarter of the render size: one pixel of each 4 x 4 block per frame (the
// jitter walks all sixteen), marched through the slab of layers over a curved ground with the
// self-shadow cascades, a powder term and octaves of multiple scattering, lit by the sun and
// the sky's SH (or the ambient colour) and seen through the aerial perspective. A: light (rgb)
// and transmittance (a); B: the distance to the cloud (r) and where it was last frame (gb).
#include "jx_fx_clouds_record.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _CloudsMarch {
    JX_CLOUDS_MEMBERS
    mat4 inv_view_proj;
    mat4 reprojection;
    mat4 cascades[4];
    vec4 splits;
    vec3 forward; float p22;
    vec3 ambient; float p32;
    vec3 sky_sun; uint cascade_count;
    vec3 aerial_sun; float km_per_slice;
    uint width; uint height; uint jitter_y; uint jitter_x;
    uint max_steps; float min_step; float w2; float max_distance;
    float w4; float w5; float w6; float min_transmittance;
    uint w8; uint w9; float w10; float w11;
    float powder_scale; float powder_exponent; float shadow_top_radius; float zero1;
    uint has_depth; uint frame; float aerial_slices; float zero2;
    vec4 ambient_overcast;
} jx_cl;
layout(set = 0, binding = 32, std430) readonly buffer _JxSkySh { vec4 jx_sky_sh[]; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D jx_light;
layout(set = 0, binding = 97, rgba16f) uniform writeonly image2D jx_info;
layout(set = 0, binding = 128) uniform texture2D jx_weather;
layout(set = 0, binding = 129) uniform texture3D jx_shape;
layout(set = 0, binding = 130) uniform texture3D jx_detail;
layout(set = 0, binding = 131) uniform texture2D jx_turbulence;
layout(set = 0, binding = 132) uniform texture2D jx_depth;
layout(set = 0, binding = 133) uniform texture2D jx_self_shadow;
layout(set = 0, binding = 134) uniform texture2D jx_aerial;
layout(set = 0, binding = 160) uniform sampler jx_repeat;
layout(set = 0, binding = 166) uniform sampler jx_clamp;
#include "jx_fx_clouds.glsl"

vec3 unproject(vec2 ndc, float z)
{
    vec4 p = jx_cl.inv_view_proj * vec4(ndc, z, 1.0);
    return p.xyz / p.w;
}

// Both roots of a ray from height r over the planet's centre, with vertical cosine mu, against a
// sphere of the given radius; x > y when it misses. The difference of the squared radii is
// taken as a product: the squares of planet-sized radii lose the metres in single precision.
vec2 sphere(float r, float mu, float radius)
{
    float b = r * mu;
    float c = (r - radius) * (r + radius);
    float disc = b * b - c;
    if (disc < 0.0) return vec2(1.0, -1.0);
    float q = -(b + (b >= 0.0 ? 1.0 : -1.0) * sqrt(disc));
    float t0 = q, t1 = q != 0.0 ? c / q : 0.0;
    return vec2(min(t0, t1), max(t0, t1));
}

// Optical depth toward the sun from the self-shadow cascades; a rough guess without them.
float sun_depth(vec3 p, float view_depth, float extinction)
{
    for (uint c = 0u; c < jx_cl.cascade_count; c++) {
        if (view_depth > jx_cl.splits[c] && c + 1u < jx_cl.cascade_count) continue;
        vec4 l = jx_cl.cascades[c] * vec4(p, 1.0);
        vec2 uv = l.xy * 0.5 + 0.5;
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) break;
        vec4 s = textureLod(sampler2D(jx_self_shadow, jx_clamp),
                            vec2((float(c) + uv.x) / float(jx_cl.cascade_count), uv.y), 0.0);
        return clamp((s.r - l.z) * s.g, 0.0, s.b);
    }
    return extinction * 200.0;
}

void main()
{
    ivec2 size = imageSize(jx_light);
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= size.x || id.y >= size.y) return;
    vec2 pixel = vec2(id * 4) + vec2(jx_cl.jitter_x, jx_cl.jitter_y) + 0.5;
    vec2 uv = pixel / vec2(jx_cl.width, jx_cl.height);
    vec2 ndc = uv * 2.0 - 1.0;
    // Two points on the pixel's ray, whichever way the depth runs; the nearer one stands for the eye.
    vec3 near_p = unproject(ndc, 1.0), far_p = unproject(ndc, 0.5);
    vec3 dir = normalize(far_p - near_p);
    vec3 eye = near_p;
    if (dot(dir, jx_cl.forward) < 0.0) {
        dir = -dir;
        eye = far_p;
    }

    float scene = 1e30;
    if (jx_cl.has_depth != 0u) {
        ivec2 dsize = textureSize(sampler2D(jx_depth, jx_clamp), 0);
        float d = texelFetch(sampler2D(jx_depth, jx_clamp), clamp(ivec2(pixel), ivec2(0), dsize - 1), 0).r;
        if (d > 0.0) scene = distance(unproject(ndc, d), eye);
    }

    // The camera over a curved ground: the planet's centre lies straight below it.
    float R = jx_cl.planet_radius;
    vec3 o = vec3(0.0, jx_cl.camera.y, 0.0);
    float r = o.y;
    vec2 bottom = sphere(r, dir.y, R + jx_cl.slab_bottom), top = sphere(r, dir.y, R + jx_cl.slab_top);
    vec2 ground = sphere(r, dir.y, R);
    float start = 0.0, end = 0.0;
    if (r < R + jx_cl.slab_bottom) {
        if (!(ground.x <= ground.y && ground.x > 0.0)) start = bottom.y, end = top.y;
    } else if (r <= R + jx_cl.slab_top) {
        end = bottom.x > 0.0 && bottom.x <= bottom.y ? bottom.x : top.y;
    } else if (top.x <= top.y && top.x > 0.0) {
        start = top.x;
        end = bottom.x > 0.0 && bottom.x <= bottom.y ? bottom.x : top.y;
    }
    end = min(min(end, start + jx_cl.max_distance), scene);

    vec3 light = vec3(0.0);
    float T = 1.0, hit = 0.0, hit_weight = 0.0;
    vec3 sun = normalize(jx_cl.sun_direction);
    float c = dot(dir, sun);
    vec3 sky = jx_cl.sky_sun != vec3(0.0) ? max(jx_sky_sh[0].rgb * 0.282095, vec3(0.0)) * jx_cl.sky_sun : jx_cl.ambient;
    sky = sky * jx_cl.sky_light_scale + jx_cl.ambient_overcast.rgb * jx_cl.ambient_overcast.a;
    if (end > start && jx_cl.slab_top > jx_cl.slab_bottom) {
        float n = clamp(ceil((end - start) / max(jx_cl.min_step, 1.0)), 8.0, float(min(jx_cl.max_steps, 64u)));
        float dt = (end - start) / n;
        float offset = fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715))) + float(jx_cl.frame) * 0.618034);
        uint octaves = clamp(jx_cl.octaves, 1u, 8u);
        float along = max(dot(dir, normalize(jx_cl.forward)), 1e-3);
        for (float i = 0.0; i < n; i += 1.0) {
            float t = start + (i + offset) * dt;
            vec3 q = o + dir * t;
            float h = length(q) - R;
            vec3 p = eye + dir * t;
            float density = jx_clouds_density(p.xz, h, false, true);
            if (density <= 0.0) continue;
            float extinction = jx_clouds_extinction(density);
            float od = sun_depth(p, t * along, extinction);
            float ms = 0.0, a = 1.0, e = 1.0;
            for (uint k = 0u; k < octaves; k++) {
                ms += a * jx_clouds_phase(c, e) * exp(-od * a);
                a *= 0.5;
                e *= 0.5;
            }
            float powder = 1.0 - jx_cl.powder_scale * exp(-jx_cl.powder_exponent * extinction);
            float hf = clamp((h - jx_cl.slab_bottom) / max(jx_cl.slab_top - jx_cl.slab_bottom, 1.0), 0.0, 1.0);
            vec3 bounce = jx_cl.sun_illuminance * max(sun.y, 0.0) * 0.1 * jx_cl.ground_bounce_scale * (1.0 - hf);
            vec3 S = density * jx_cl.scattering * (jx_cl.sun_illuminance * ms * powder + (sky * (0.5 + 0.5 * hf) + bounce));
            float step_t = exp(-extinction * dt);
            light += T * S * (1.0 - step_t) / max(extinction, 1e-6);
            hit += t * T * (1.0 - step_t);
            hit_weight += T * (1.0 - step_t);
            T *= step_t;
            if (T < jx_cl.min_transmittance) break;
        }
    }
    float distance_m = hit_weight > 0.0 ? hit / hit_weight : 1e5;
    if (jx_cl.aerial_sun != vec3(0.0) && hit_weight > 0.0) {
        float f = distance_m * max(dot(dir, normalize(jx_cl.forward)), 0.0) * 0.001 / jx_cl.km_per_slice - 1.0;
        float s = clamp(floor(max(f, 0.0)), 0.0, jx_cl.aerial_slices - 1.0);
        vec2 p = clamp(uv * 32.0, vec2(0.5), vec2(31.5));
        vec4 v = textureLod(sampler2D(jx_aerial, jx_clamp), vec2((s * 32.0 + p.x) / (32.0 * jx_cl.aerial_slices),
                                                                  p.y / 32.0), 0.0);
        if (f < 0.0) v = mix(vec4(0.0, 0.0, 0.0, 1.0), v, f + 1.0);
        light = light * v.a + v.rgb * jx_cl.aerial_sun * (1.0 - T);
    }
    vec4 prev = jx_cl.reprojection * vec4(eye + dir * distance_m, 1.0);
    vec2 prev_uv = prev.w > 0.0 ? prev.xy / prev.w * 0.5 + 0.5 : vec2(-1.0);
    imageStore(jx_light, id, vec4(light, T));
    imageStore(jx_info, id, vec4(distance_m, prev_uv, 1.0));
}
