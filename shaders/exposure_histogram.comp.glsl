#version 460
// Bins each 2 x 2 footprint's EV100 into 128 bins over the limits, weighted by the metering
// mode; a group gathers in shared memory first.
#define JX_EXPOSURE_METER
#include "jx_fx_exposure.glsl"

layout(local_size_x = 16, local_size_y = 8) in;

JX_RW(0) buffer _ExposureHistogram { uint bins[]; };

shared uint s_bins[128];

void main()
{
    s_bins[gl_LocalInvocationIndex] = 0u;
    barrier();
    uvec2 p = gl_GlobalInvocationID.xy;
    uvec2 half_size = (uvec2(size) + 1u) / 2u;
    if (p.x < half_size.x && p.y < half_size.y) {
        float ev = jx_ev100(jx_exposure_footprint(p, gl_GlobalInvocationID.z));
        float t = clamp(ev * ev_scale + ev_bias, 0.0, 1.0);
        uint bin = min(uint(t * 128.0), 127u);
        // Whole units: a full-weight footprint counts layer_weight / 16 (128 in one layer).
        uint w = uint(jx_exposure_weight(p) * layer_weight / 16.0 + 0.5);
        if (w > 0u) atomicAdd(s_bins[bin], w);
    }
    barrier();
    uint v = s_bins[gl_LocalInvocationIndex];
    if (v > 0u) atomicAdd(bins[gl_LocalInvocationIndex], v);
}
