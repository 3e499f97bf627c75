#version 460
// The clouds' weather map: coverage (r, four octaves of tileable gradient noise) and cloud type
// (g, two octaves). An 8 x 8 group lies inside one cell of every octave, so its threads hash
// the cells' corners once, together.
#include "jx_fx_noise.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _CloudsNoiseParams { uvec4 jx_noise; };
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D jx_target;

// The six octaves: coverage at 8, 16, 32, 64 cells across, type at 4 and 8.
const int k_period[6] = int[](8, 16, 32, 64, 4, 8);
const float k_z[6] = float[](0.25, 0.5, 1.0, 2.0, 0.75, 1.5);
const uint k_seed[6] = uint[](41u, 42u, 43u, 44u, 51u, 52u);

shared vec3 s_gradients[6][8];

float octave(uint o, vec2 uv)
{
    return jx_perlin_blend(s_gradients[o], fract(vec3(uv * float(k_period[o]), k_z[o])));
}

void main()
{
    uint size = max(jx_noise.x, 1u);
    vec2 first = (vec2(gl_WorkGroupID.xy * 8u) + 0.5) / float(size);
    if (gl_LocalInvocationIndex < 48u) {
        uint o = gl_LocalInvocationIndex / 8u, c = gl_LocalInvocationIndex % 8u;
        ivec3 cell = ivec3(floor(vec3(first * float(k_period[o]), k_z[o])));
        s_gradients[o][c] = jx_noise_gradient(cell + ivec3(jx_noise_corner(c)), k_period[o], k_seed[o]);
    }
    barrier();
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= size || id.y >= size) return;
    vec2 uv = (vec2(id) + 0.5) / float(size);
    float coverage = (octave(0u, uv) * 0.5 + octave(1u, uv) * 0.25 + octave(2u, uv) * 0.125 + octave(3u, uv) * 0.0625) /
                     0.9375;
    float kind = (octave(4u, uv) * 0.5 + octave(5u, uv) * 0.25) / 0.75;
    imageStore(jx_target, ivec2(id), vec4(clamp(coverage * 0.9 + 0.5, 0.0, 1.0), clamp(kind * 0.8 + 0.5, 0.0, 1.0),
                                          0.0, 1.0));
}
