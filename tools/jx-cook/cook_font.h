// cook_font.h: a cooked font from a font file: the index of a Latin subset (Basic Latin to
// Latin Extended-A, general punctuation, arrows and mathematical operators) with its kerning,
// and the glyph pages its cells lie on. U+FFFD always gets cell 0 of page 0, the page that stays
// resident, drawn from the face's own glyph for it or, when the face has none, its missing-glyph
// shape. Cells are made and placed by the same calls as runtime fonts use, so the pages are the
// same bytes in every build.
#pragma once

#include "lib/base.h"

struct Allocator;

struct CookedFont {
    void *index;
    u32 index_size;
    u32 page_count;
    void **pages;
    u32 *page_sizes;
    const char **page_bases; // "<base>.p<n>", the pages' names without ".jxa"
    u32 glyph_count;
    u32 cell_count;
};

// Cooks the font bytes; base names the index ("engine/fonts/inter/Inter-Regular"). False with
// the reason in problem when the bytes are not a usable font face.
bool cook_font_face(const u8 *data, u32 size, const char *base, Allocator *out, CookedFont *font, char *problem,
                    u32 problem_capacity);
