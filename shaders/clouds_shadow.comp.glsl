#version 460
// The cloud shadow map: for each 32 m texel of the 16 km square around the camera, the optical
// depth toward the sun through the layers that cast shadows (r) and the light let through (g),
// in at most 16 steps across the slab.
#include "jx_fx_clouds_record.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _CloudShadowPass {
    JX_CLOUDS_MEMBERS
    vec2 origin;
    float half_extent;
    uint size;
    uint march_flag;
    uint steps;
    uvec2 zero;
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
    if (id.x >= jx_cl.size || id.y >= jx_cl.size) return;
    vec2 xz = jx_cl.origin + ((vec2(id) + 0.5) / float(jx_cl.size) * 2.0 - 1.0) * jx_cl.half_extent;
    vec3 sun = normalize(jx_cl.sun_direction);
    float depth = 0.0;
    if (sun.y > 0.0 && jx_cl.slab_top > jx_cl.slab_bottom) {
        // From the slab's bottom to its top along the sun, the flat-ground approximation.
        float up = max(sun.y, 0.05);
        float t0 = jx_cl.slab_bottom / up, t1 = jx_cl.slab_top / up;
        float n = float(clamp(jx_cl.steps, 1u, 16u));
        float dt = (t1 - t0) / n;
        for (float i = 0.0; i < n; i += 1.0) {
            float t = t0 + (i + 0.5) * dt;
            vec3 p = vec3(xz.x, 0.0, xz.y) + sun * t;
            depth += jx_clouds_extinction(jx_clouds_density(p.xz, p.y, true, false)) * dt;
        }
    }
    imageStore(jx_target, ivec2(id), vec4(depth, exp(-depth), 0.0, 1.0));
}
