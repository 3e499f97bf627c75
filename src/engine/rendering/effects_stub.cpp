// effects_stub.cpp: the render effects' entry points until each effect exists. Each add function
// registers nothing and returns 0, which creation treats as an effect that refused.
#include "engine/rendering/render_effects.h"

RendererFeatureHandle renderer_atmosphere_add(RendererState *, Allocator *, const SkyAtmosphereParams *) { return 0; }
RendererFeatureHandle renderer_clouds_add(RendererState *, Allocator *, const CloudsParams *) { return 0; }

