// fx_demo_lit.h: the demo material "fx_demo_lit", the standard lit surface that also reads the
// soft-shadow block and the decal buffers; used by the effect tests and render-demo.
#pragma once

#include "engine/rendering/material.h"

// A new instance of the material for the renderer's views and path, white, with the standard
// material's properties ("color", "metallic", "smoothness", ...); 0 when it could not be made.
MaterialHandle fx_demo_lit_material(RendererState *r);
