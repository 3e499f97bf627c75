#version 460
// The clouds' turbulence map: the curl of a tileable 2D potential of three octaves, which
// displaces the shape lookups without compressing them. The twelve threads of a texel's
// column each take one of the four central-difference taps of one octave.
#include "jx_fx_noise.glsl"
layout(local_size_x = 4, local_size_y = 4, local_size_z = 12) in;
layout(set = 0, binding = 0, std140) uniform _CloudsNoiseParams { uvec4 jx_noise; };
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D jx_target;

shared float s_taps[4][4][12];

void main()
{
    uint size = jx_noise.x;
    uvec2 id = gl_GlobalInvocationID.xy;
    uvec2 l = gl_LocalInvocationID.xy;
    uint k = gl_LocalInvocationID.z;
    int octave = int(k / 4u), tap = int(k % 4u);
    const vec2 offsets[4] = vec2[](vec2(1, 0), vec2(-1, 0), vec2(0, 1), vec2(0, -1));
    float e = 0.5 / float(max(size, 1u));
    vec2 uv = (vec2(id) + 0.5) / float(max(size, 1u)) + offsets[tap] * e;
    int period = 4 << octave;
    s_taps[l.x][l.y][k] = jx_perlin(vec3(uv * float(period), 0.5), period, 31u + uint(octave)) / float(1 << octave);
    barrier();
    if (k != 0u || id.x >= size || id.y >= size) return;
    vec2 curl = vec2(0.0);
    for (int o = 0; o < 3; o++) {
        float dx = s_taps[l.x][l.y][o * 4] - s_taps[l.x][l.y][o * 4 + 1];
        float dy = s_taps[l.x][l.y][o * 4 + 2] - s_taps[l.x][l.y][o * 4 + 3];
        curl += vec2(dy, -dx) / (2.0 * e * float(4 << o));
    }
    curl = clamp(curl * 0.25, -1.0, 1.0);
    imageStore(jx_target, ivec2(id), vec4(curl * 0.5 + 0.5, 0.0, 1.0));
}
