// font_index_build.h: a font index blob from a face's glyph slots, metrics and kerning. Runtime
// fonts build theirs with no page paths (cells are placed later); the font cook names its pages.
#pragma once

#include "engine/font/font_glyph_ops.h"
#include "engine/font/font_index.h"
#include "engine/font/otf_reader.h"

struct Arena;
struct Allocator;

struct FontIndexSource {
    const u32 *codepoints; // sorted; the sentinel last when present
    const u32 *glyph_ids;  // the face's glyph of each slot
    u32 count;
    const FontGlyphOps *ops; // advances
    i32 units_per_em;        // as read; 0 or less counts as 1 (and the em size is written 0)
    i32 ascent, descent, line_gap; // font units
    const OtfKernTables *kern;
    const char *const *page_names; // page_count names, or null for none
    u32 page_count;
};

// The index blob from out (its glyphs without cells), or fatal when the builder fails.
UIFontBlobAsset *font_index_build(const FontIndexSource *src, Arena *scratch, Allocator *out, u32 *size);
