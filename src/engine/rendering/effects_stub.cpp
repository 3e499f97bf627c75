// effects_stub.cpp: the render effects' entry points until each effect exists. Each add function
// registers nothing and returns 0, which creation treats as an effect that refused.
#include "engine/rendering/render_effects.h"

RendererFeatureHandle renderer_gtao_add(RendererState *, Allocator *, const RendererGtaoParams *) { return 0; }
RendererFeatureHandle renderer_ssr_add(RendererState *, Allocator *, const SsrParams *) { return 0; }
RendererFeatureHandle renderer_water_add(RendererState *, Allocator *, const WaterParams *) { return 0; }
RendererFeatureHandle renderer_reflection_probes_add(RendererState *, Allocator *, const void *) { return 0; }

