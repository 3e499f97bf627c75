#version 460
// Nine SH coefficients of one probe from a small level of the scratch cube: every texel of the
// six faces weighted by its solid angle, summed by one group, normalised by the total weight.
#include "jx_fx_cube.glsl"
#include "jx_fx_probe.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _ProbeSh { uvec4 jx_sh; };  // edge, level, slot
layout(set = 0, binding = 64, std430) buffer _JxProbeShRW { vec4 jx_probe_sh[]; };
layout(set = 0, binding = 128) uniform textureCube jx_source;
layout(set = 0, binding = 166) uniform sampler jx_clamp;

shared vec4 s_sum[64][10];

void main()
{
    uint edge = max(jx_sh.x, 1u);
    float lod = float(jx_sh.y);
    uint t = gl_LocalInvocationIndex;
    vec3 acc[9];
    for (int k = 0; k < 9; k++) acc[k] = vec3(0.0);
    float total = 0.0;
    uint count = edge * edge * 6u;
    for (uint i = t; i < count; i += 64u) {
        uint face = i / (edge * edge), rest = i % (edge * edge);
        vec2 uv = (vec2(rest % edge, rest / edge) + 0.5) / float(edge);
        vec2 p = uv * 2.0 - 1.0;
        // Solid angle of the texel: (2 / edge)^2 / (1 + |p|^2)^1.5.
        float w = pow(1.0 + dot(p, p), -1.5);
        vec3 dir = jx_cube_dir(face, uv);
        vec3 c = textureLod(samplerCube(jx_source, jx_clamp), dir, lod).rgb;
        float b[9];
        jx_sh9_basis(dir, b);
        for (int k = 0; k < 9; k++) acc[k] += c * (b[k] * w);
        total += w;
    }
    for (int k = 0; k < 9; k++) s_sum[t][k] = vec4(acc[k], 0.0);
    s_sum[t][9] = vec4(total);
    barrier();
    for (uint stride = 32u; stride > 0u; stride >>= 1u) {
        if (t < stride) {
            for (int k = 0; k < 10; k++) s_sum[t][k] += s_sum[t + stride][k];
        }
        barrier();
    }
    if (t < 9u) {
        // The integral over the sphere is 4 pi times the weighted mean; each coefficient is kept
        // times its basis constant, so element 0 reads as the mean radiance.
        const float k_const[9] = float[9](0.282095, 0.488603, 0.488603, 0.488603, 1.092548, 1.092548, 0.315392,
                                          1.092548, 0.546274);
        vec3 c = s_sum[0][t].rgb / max(s_sum[0][9].x, 1e-20) * 4.0 * 3.14159265 * k_const[t];
        jx_probe_sh[jx_sh.z * 9u + t] = vec4(c, 0.0);
    }
}
