// jx_effects.glsl: the render effects' terms that lit materials call. The includer declares
// jx_textures[] (jx_common.glsl), a samplerShadow jx_depth_compare, a sampler jx_linear, and
// reads _JxLighting as jx_lighting. The sun's shadow is jx_fx_shadow.glsl's.
#ifndef JX_EFFECTS_GLSL
#define JX_EFFECTS_GLSL

#include "jx_fx_shadow.glsl"
#include "jx_fx_fog.glsl"
#include "jx_fx_sky.glsl"
#include "jx_fx_ao.glsl"
#include "jx_fx_ssr.glsl"
// The reflection probes' term, for materials that declare the probe outputs.
#ifdef JX_FX_PROBES
#include "jx_fx_probes.glsl"
#endif
#ifdef JX_FX_DECALS
#include "jx_fx_decals.glsl"
#endif
#include "jx_fx_aerial.glsl"
#include "jx_fx_cloud_shadow.glsl"

#endif
