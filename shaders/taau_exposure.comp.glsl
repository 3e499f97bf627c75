#version 460
// The view's scene exposure from the pyramid's top, adapted over frame time; word 0 is this
// frame's, word 1 last frame's.
#include "jx_fx_taau.glsl"

layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std140) uniform _TaauExposureParams
{
    float frame_ms;
    float reset;
    float top_mip;
    uint view;
};
JX_IMG(0, r32f) uniform readonly JX_IMAGE luma;
JX_RW(0) buffer _TaauExposure { float exposure[]; };

void main()
{
    float avg = exp2(imageLoad(luma, JX_AT(ivec2(0), view)).r);
    float target = 0.18 / max(avg, 1e-4);
    float last = exposure[view * 2u];
    float e = reset > 0.5 || last <= 0.0 ? target : mix(last, target, 1.0 - exp(-frame_ms / 1000.0));
    exposure[view * 2u + 1u] = last > 0.0 ? last : e;
    exposure[view * 2u] = e;
}
