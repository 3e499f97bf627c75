// decal_fill.h: puts decal records into a decal system's table through its handles (nothing in
// the engine adds decals yet); used by the decal tests and render-demo.
#pragma once

#include "engine/rendering/decals.h"

// 0 when the table is full.
Handle decal_fill_add(DecalSystem *s, const RendererDecal *decal);
// An active decal: a box of size at position, turned by angle radians about y, in an sRGB colour.
RendererDecal decal_fill_box(v3 position, v3 size, f32 angle, f32 r, f32 g, f32 b, u8 priority);
