// Cell placement shared by runtime fonts and the font cook.
#include "engine/font/font_cells.h"

#include <string.h>

// Maps a running cell number to a texel square on its page, and derives the glyph's rectangles and
// the texel copies from that one origin. Cells fill a page from its highest texel row downwards:
// cell 0 starts at (0, 960) and cell 17 at (64, 896).
void font_cell_origin(u32 cell, u32 *x, u32 *y)
{
    u32 c = cell & 255;
    *x = (c & 15) * FONT_CELL_SIZE;
    *y = (15 - c / 16) * FONT_CELL_SIZE;
}

void font_cell_place(const MsdfGlyphRaster *r, u32 cell, MsdfGlyph *glyph)
{
    u32 x = 0, y = 0;
    font_cell_origin(cell, &x, &y);
    f64 k = r->margin, s = r->scale, g = r->em_scale;
    f64 w = r->width, h = r->height, tx = r->translate.x, ty = r->translate.y;
    glyph->has_cell = 1;
    glyph->page = cell >> 8;
    // Both rectangles are inset by margin plus half a texel, so they mark the same raster points:
    // margin 2 and width 40 give 2.5 to 37.5. Dividing by s, subtracting the translation and
    // scaling by g takes a texel position back to em.
    glyph->plane_left = (f32)(((k + 0.5) / s - tx) * g);
    glyph->plane_bottom = (f32)(((k + 0.5) / s - ty) * g);
    glyph->plane_right = (f32)(((w - k - 0.5) / s - tx) * g);
    glyph->plane_top = (f32)(((h - k - 0.5) / s - ty) * g);
    glyph->atlas_left = (f32)(x + k + 0.5);
    glyph->atlas_bottom = (f32)(y + k + 0.5);
    glyph->atlas_right = (f32)(x + w - k - 0.5);
    glyph->atlas_top = (f32)(y + h - k - 0.5);
}

void font_cell_fill(const MsdfGlyphRaster *r, const u8 *texels, u8 *cell)
{
    u32 row_bytes = (u32)r->width * 4;
    // Callers reuse the cell buffer, so a smaller glyph would otherwise keep the previous one's
    // edges.
    memset(cell, 0, FONT_CELL_SIZE * FONT_CELL_SIZE * 4);
    for (i32 row = 0; row < r->height; ++row)
        memcpy(cell + (u64)row * FONT_CELL_SIZE * 4, texels + (u64)row * row_bytes, row_bytes);
}

void font_cell_copy_to_page(u32 cell, const u8 *cell_texels, u8 *page)
{
    u32 x = 0, y = 0;
    font_cell_origin(cell, &x, &y);
    for (u32 row = 0; row < FONT_CELL_SIZE; ++row)
        memcpy(page + (u64)(y + row) * FONT_PAGE_ROW_BYTES + (u64)x * 4, cell_texels + (u64)row * FONT_CELL_SIZE * 4,
               FONT_CELL_SIZE * 4);
}
