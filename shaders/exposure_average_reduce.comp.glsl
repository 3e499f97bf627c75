#version 460
// The weighted mean EV100 over every tile, adapted into the state (word 1: EV100).
#include "jx_fx_exposure.glsl"

layout(local_size_x = 256) in;

JX_RO(0) readonly buffer _ExposureTiles { vec2 tiles[]; };
JX_RW(0) buffer _JxExposureState { float state[]; };

shared vec2 s_sum[256];

void main()
{
    uint i = gl_LocalInvocationIndex;
    vec2 v = vec2(0.0);
    for (uint t = i; t < tile_count; t += 256u) v += tiles[t];
    s_sum[i] = v;
    barrier();
    for (uint stride = 128u; stride > 0u; stride >>= 1u) {
        if (i < stride) s_sum[i] += s_sum[i + stride];
        barrier();
    }
    if (i != 0u) return;
    float previous = state[1];
    if (s_sum[0].y <= 0.0) {
        state[1] = reset != 0u ? clamp(compensation_ev, limit_min_ev, limit_max_ev) : previous;
        return;
    }
    float target = s_sum[0].x / s_sum[0].y;
    state[0] = target;
    state[1] = jx_exposure_adapt(previous, target);
    state[2] = s_sum[0].y;
}
