// Damaged and worst-case fonts made from a real face (DejaVu Sans from fonts-dejavu-core,
// Inter Regular from fonts-inter): the face's own tables with one part changed, for the font
// reader's tests and benchmarks.
#pragma once

#include "support/sfnt_builder.h"

#include <stdint.h>

#include <string>
#include <vector>

#define FONT_CRAFTED_DEJAVU_PATH "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define FONT_CRAFTED_INTER_PATH "/usr/share/fonts/opentype/inter/Inter-Regular.otf"

// The file's bytes, empty when it cannot be read.
std::string font_file_bytes(const char *path);

// A face's tables in directory order, and the face rebuilt from tables.
std::vector<SfntTableBytes> sfnt_tables_of(const std::string &font);
// The face with the table of this tag replaced (or added first when it has none).
std::string sfnt_with_table(const std::string &font, const std::string &tag, const std::string &bytes);
// Offset and length of a table in the face, {0, 0} when absent.
struct SfntTableSpan {
    uint32_t offset, length;
};
SfntTableSpan sfnt_table_span(const std::string &font, const std::string &tag);

struct CraftedFont {
    const char *name;
    std::string bytes;
};
// Faces whose cmap or kerning tables would make the reader's walks quadratic or worse when
// counts, offsets and ranges are trusted: each must open, enumerate and kern quickly.
std::vector<CraftedFont> crafted_worst_fonts(const std::string &dejavu);
