// font_glyph_ops.h: the per-glyph operations a font backend gives the glyph generator.
// Every operation only reads the backend's face data, so all lanes may call them at once.
#pragma once

#include "lib/base.h"

struct Allocator;
struct MsdfShape;

struct FontGlyphOps {
    // Fills shape with the glyph's outline (font units, y up); nonzero when it has a contour.
    i32 (*outline)(void *user, i32 glyph, MsdfShape *shape, Allocator *allocator);
    // The glyph of a code point, 0 when the face has none.
    i32 (*glyph_index)(void *user, u32 code_point);
    // The advance in font units.
    i32 (*advance)(void *user, i32 glyph);
    void *user; // the backend's face
};
