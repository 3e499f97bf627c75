// sfnt_face.h: the glyph operations of a face read from font bytes.
//
// Glyph lookup, advances and outlines are read here with checked reads; stb_truetype
// initialises the face and decodes simple TrueType glyphs, and its CFF helpers serve the
// charstring interpreter here. stb_truetype checks nothing inside font data, so nothing reaches
// it that this file has not checked first: the face's tables before its initialisation
// (sfnt_face_check), and each glyph's bytes before it is decoded. Installed fonts are outside
// input: any face may be damaged or crafted.
//
// Limits: an outline of more than SFNT_MAX_OUTLINE_POINTS points, a composite nested deeper
// than SFNT_MAX_COMPONENT_DEPTH or naming one of its own ancestors, and a charstring that runs
// past SFNT_MAX_CHARSTRING_STEPS steps are refused; a refused glyph is drawn as the face's
// missing glyph (glyph 0, or a hollow box when glyph 0 is refused or empty).
//
// Allocations (a glyph's vertex array) come from the allocator of the outline call (the
// lane's temp arena while rasterising), handed to stb_truetype through a thread-local hook, so
// one face state serves every lane at once.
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

#define SFNT_MAX_OUTLINE_POINTS 4096u
#define SFNT_MAX_COMPONENT_DEPTH 8u
#define SFNT_MAX_COMPONENTS 256u
#define SFNT_MAX_CHARSTRING_STEPS 131072u

// Null when every table stb_truetype's initialisation reads lies inside the bytes (cmap and
// its encoding records, head, hhea, hmtx, maxp, and for CFF faces every INDEX and dictionary
// range it follows); else what is wrong. face_offset must come from otf_locate_face.
const char *sfnt_face_check(const u8 *data, u32 size, u32 face_offset);
// Checks the face (sfnt_face_check), then initialises stb_truetype on it. 1 when both accept
// it (stb_truetype needs cmap, head, hhea, hmtx and glyf or CFF), else 0. The bytes must
// outlive the face.
i32 sfnt_face_init(SfntFace *face, const u8 *data, u32 size, u32 face_offset);

// The outline as a shape; 0 when the glyph has no outline vertices. A refused glyph gives the
// missing glyph's shape instead.
i32 sfnt_glyph_outline(void *face, i32 glyph, MsdfShape *shape, Allocator *allocator);
// The glyph for the code point from the cmap subtable stb_truetype chose, read as it reads it
// but inside the bytes; 0 when none.
i32 sfnt_glyph_index(void *face, u32 code_point);
// advanceWidth from hmtx (signed); glyphs past numberOfHMetrics take the last long metric,
// and 0 when hmtx has no entry inside the bytes.
i32 sfnt_glyph_advance(void *face, i32 glyph);
enum SfntGlyphStatus {
    SFNT_GLYPH_EMPTY = 0,   // no outline (a space, or an empty loca span)
    SFNT_GLYPH_OUTLINE = 1, // decodable inside the limits
    SFNT_GLYPH_REFUSED = 2, // damaged, out of range or over a limit: drawn as the missing glyph
};
// What the outline call would make of the glyph's own bytes; scratch from the allocator.
SfntGlyphStatus sfnt_glyph_status(void *face, i32 glyph, Allocator *allocator);
// The backend record over a face.
FontGlyphOps sfnt_glyph_ops(SfntFace *face);
// unitsPerEm from 'head' (0 when unreadable).
u32 sfnt_units_per_em(const SfntFace *face);
