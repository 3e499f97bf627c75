#version 460
// The clouds' self-shadow cascades, side by side: for each texel, marched from the sun's side
// of the cascade's depth range through the layers that cast shadows, the depth where cloud
// begins (r, cascade depth units, 1 nearest the sun), the mean extinction per depth unit behind
// it (g) and the whole optical depth (b).
#include "jx_fx_clouds_record.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _CloudsSelfShadow {
    JX_CLOUDS_MEMBERS
    mat4 inverse_cascades[4];
    uint cascade_count;
    uint resolution;
    float shadow_top_radius;
    float shadow_bottom_radius;
    uint steps;
    float word15;
    float word16;
    float two;
} jx_cl;
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D jx_target;
layout(set = 0, binding = 128) uniform texture2D jx_weather;
layout(set = 0, binding = 129) uniform texture3D jx_shape;
layout(set = 0, binding = 130) uniform texture3D jx_detail;
layout(set = 0, binding = 131) uniform texture2D jx_turbulence;
layout(set = 0, binding = 160) uniform sampler jx_repeat;
#include "jx_fx_clouds.glsl"

void main()
{
    uvec2 id = gl_GlobalInvocationID.xy;
    uint res = max(jx_cl.resolution, 1u);
    if (id.x >= res * jx_cl.cascade_count || id.y >= res) return;
    uint c = id.x / res;
    vec2 ndc = (vec2(id.x % res, id.y) + 0.5) / float(res) * 2.0 - 1.0;
    mat4 inv = jx_cl.inverse_cascades[c];
    vec3 near_sun = (inv * vec4(ndc, 1.0, 1.0)).xyz, far_sun = (inv * vec4(ndc, 0.0, 1.0)).xyz;
    // Only the stretch of the ray inside the shadowing slab is marched, in at most 8 steps: the
    // map has three cascades of 512 x 512 texels every frame.
    float n = float(clamp(jx_cl.steps, 1u, 8u));
    float y0 = far_sun.y, y1 = near_sun.y;
    float front = 1.0, depth = 0.0, back = 1.0;
    float lo = 0.0, hi = 1.0;  // depth units along far_sun -> near_sun
    if (abs(y1 - y0) > 1e-3) {
        float a = (jx_cl.slab_bottom - y0) / (y1 - y0), b = (jx_cl.slab_top - y0) / (y1 - y0);
        lo = clamp(min(a, b), 0.0, 1.0);
        hi = clamp(max(a, b), 0.0, 1.0);
    }
    float step01 = (hi - lo) / n;
    float length_m = distance(near_sun, far_sun) * step01;
    for (float i = 0.0; i < n && hi > lo; i += 1.0) {
        float d01 = hi - (i + 0.5) * step01;
        vec3 p = mix(far_sun, near_sun, d01);
        float e = jx_clouds_extinction(jx_clouds_density(p.xz, p.y, true, false));
        if (e > 0.0) {
            if (depth == 0.0) front = d01 + 0.5 * step01;
            depth += e * length_m;
            back = d01 - 0.5 * step01;
        }
    }
    float mean = depth > 0.0 ? depth / max(front - back, 1e-4) : 0.0;
    imageStore(jx_target, ivec2(id), vec4(front, mean, depth, 1.0));
}
