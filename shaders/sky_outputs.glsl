// sky_outputs.glsl: the sky writes every target of the scene pass it draws into.
// The sky fills the gbuffer targets unless it draws in a forward pass.
#ifndef JX_SKY_FORWARD
#define JX_RENDERER_GBUFFER
#endif
#include "jx_outputs.glsl"

void sky_write(vec3 radiance)
{
    o_color = vec4(radiance, 1.0);
#if defined(JX_RENDERER_GBUFFER)
    o_motion = vec4(0.0);
    o_material = vec4(0.0);
#elif defined(JX_MULTIVIEW)
    o_coverage = vec4(1.0);
#endif
#ifdef JX_RENDERER_TAAU
    o_depth = vec4(gl_FragCoord.z);
    o_mask = vec4(0.0);
    o_pre_alpha = vec4(radiance, 1.0);
#endif
}
