#version 460
// The weighted mean EV between the two percentiles of the histogram, adapted into the state
// (word 1: EV100); the bins are cleared for the next frame.
#include "jx_fx_exposure.glsl"

layout(local_size_x = 128) in;

JX_RW(0) buffer _ExposureHistogram { uint bins[]; };
JX_RW(1) buffer _JxExposureState { float state[]; };

shared float s_bins[128];

void main()
{
    uint i = gl_LocalInvocationIndex;
    s_bins[i] = float(bins[i]);
    bins[i] = 0u;
    barrier();
    if (i != 0u) return;
    float total = 0.0;
    for (uint b = 0u; b < 128u; b++) total += s_bins[b];
    float previous = state[1];
    if (total <= 0.0) {
        state[1] = reset != 0u ? clamp(compensation_ev, limit_min_ev, limit_max_ev) : previous;
        return;
    }
    float lo = percentile_low * total, hi = percentile_high * total;
    float below = 0.0, sum = 0.0, weight = 0.0;
    for (uint b = 0u; b < 128u; b++) {
        float n = s_bins[b];
        // The part of this bin that lies between the two percentiles.
        float take = clamp(min(below + n, hi) - max(below, lo), 0.0, n);
        sum += take * (float(b) + 0.5) / 128.0;
        weight += take;
        below += n;
    }
    float t = weight > 0.0 ? sum / weight : 0.5;
    float target = (t - ev_bias) / ev_scale;
    state[0] = target;
    state[1] = jx_exposure_adapt(previous, target);
    state[2] = total;
}
