// font_cells.h: where glyph cells lie on 1024 x 1024 pages, and the glyph record of a rasterised
// glyph placed in a cell. Runtime fonts and the font cook place glyphs with these same calls,
// so a cooked page and a runtime page agree texel for texel.
#pragma once

#include "engine/font/font_index.h"
#include "engine/font/msdf_glyph.h"

// The lowest texel column and row of cell n's 64 x 64 square on its page (page = n >> 8).
void font_cell_origin(u32 cell, u32 *x, u32 *y);
// Fills the glyph's page, plane and atlas rectangle for a raster placed in cell n, and sets
// has_cell.
void font_cell_place(const MsdfGlyphRaster *raster, u32 cell, MsdfGlyph *glyph);
// The raster's texels (width x height RGBA8, packed, rows bottom-up) as one whole 64 x 64 cell,
// zero outside the raster.
void font_cell_fill(const MsdfGlyphRaster *raster, const u8 *texels, u8 *cell);
// Copies a filled cell into a page's texels (FONT_PAGE_BYTES, rows from the first in memory).
void font_cell_copy_to_page(u32 cell, const u8 *cell_texels, u8 *page);
