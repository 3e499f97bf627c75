// sfnt_face.h: the glyph operations of a face read from font bytes.
//
// Glyph lookup and outline decoding are stb_truetype's; advances are read here with checked
// reads. stb_truetype checks nothing inside glyph data, so a face reaches it only after
// otf_locate_face accepted the bytes, and only from installed system fonts or packaged cook
// input, never from a download. Its allocations (a glyph's vertex array) come from the
// allocator of the outline call (the lane's temp arena while rasterising), handed over through
// a thread-local hook, so one face state serves every lane at once.
#pragma once

#include "engine/font/font_glyph_ops.h"
#include "lib/base.h"

// The face state: stb_truetype's record plus what the checked reads need.
struct SfntFace {
    alignas(16) u8 stb[192]; // stb_truetype's face record
    const u8 *data;
    u32 size;
    u32 face_offset;
};

// Initialises stb_truetype on a face that otf_locate_face accepted at face_offset. 1 when
// stb_truetype accepts it (it needs cmap, head, hhea, hmtx and glyf or CFF), else 0. The
// bytes must outlive the face.
i32 sfnt_face_init(SfntFace *face, const u8 *data, u32 size, u32 face_offset);

// The outline as a shape; 0 when the glyph has no outline vertices.
i32 sfnt_glyph_outline(void *face, i32 glyph, MsdfShape *shape, Allocator *allocator);
// stb_truetype's glyph for the code point; 0 when none.
i32 sfnt_glyph_index(void *face, u32 code_point);
// advanceWidth from hmtx (signed); glyphs past numberOfHMetrics take the last long metric,
// and 0 when hmtx has no entry inside the bytes.
i32 sfnt_glyph_advance(void *face, i32 glyph);
// The backend record over a face.
FontGlyphOps sfnt_glyph_ops(SfntFace *face);
// unitsPerEm from 'head' (0 when unreadable).
u32 sfnt_units_per_em(const SfntFace *face);
