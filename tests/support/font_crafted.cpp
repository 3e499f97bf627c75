#include "support/font_crafted.h"

#include <stdio.h>

std::string font_file_bytes(const char *path)
{
    std::string bytes;
    if (FILE *f = fopen(path, "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        fclose(f);
    }
    return bytes;
}

static uint32_t get16(const std::string &s, size_t at) { return (uint8_t)s[at] << 8 | (uint8_t)s[at + 1]; }
static uint32_t get32(const std::string &s, size_t at) { return get16(s, at) << 16 | get16(s, at + 2); }

std::vector<SfntTableBytes> sfnt_tables_of(const std::string &font)
{
    std::vector<SfntTableBytes> tables;
    uint32_t count = get16(font, 4);
    for (uint32_t i = 0; i < count; ++i) {
        size_t rec = 12 + 16 * (size_t)i;
        tables.push_back({font.substr(rec, 4), font.substr(get32(font, rec + 8), get32(font, rec + 12))});
    }
    return tables;
}

std::string sfnt_with_table(const std::string &font, const std::string &tag, const std::string &bytes)
{
    std::vector<SfntTableBytes> tables = sfnt_tables_of(font);
    bool replaced = false;
    for (SfntTableBytes &t : tables) {
        if (t.tag == tag) {
            t.bytes = bytes;
            replaced = true;
        }
    }
    if (!replaced) tables.insert(tables.begin(), {tag, bytes});
    return sfnt_build(tables, get32(font, 0));
}

SfntTableSpan sfnt_table_span(const std::string &font, const std::string &tag)
{
    uint32_t count = get16(font, 4);
    for (uint32_t i = 0; i < count; ++i) {
        size_t rec = 12 + 16 * (size_t)i;
        if (font.compare(rec, 4, tag) == 0) return {get32(font, rec + 8), get32(font, rec + 12)};
    }
    return {0, 0};
}

// A GPOS whose one 'kern' lookup lists the same subtable `repeats` times.
static std::string gpos_repeating(const std::string &subtable, uint32_t repeats)
{
    return gpos_table_shared({subtable}, {std::vector<uint32_t>(repeats, 0)});
}

// PairPos format 2 over every glyph: coverage one range 0..65535, the given class
// definitions (offsets 0 when empty) and class counts, value formats as given, and value
// records that start with eight cells (the first one `first_cell`) and then run over the
// coverage, the class definition and whatever follows the subtable.
static std::string pairpos2_wide(uint32_t vf1, uint32_t vf2, const std::string &classdef2, uint32_t classes,
                                 uint32_t first_cell = 0)
{
    std::string cells;
    sfnt_put16(cells, first_cell);
    cells.resize(16, '\0');
    std::string coverage;
    sfnt_put16(coverage, 2);
    sfnt_put16(coverage, 1);
    sfnt_put16(coverage, 0);
    sfnt_put16(coverage, 0xFFFF);
    sfnt_put16(coverage, 0);
    std::string s;
    sfnt_put16(s, 2);
    sfnt_put16(s, 32); // coverage after the first cells
    sfnt_put16(s, vf1);
    sfnt_put16(s, vf2);
    sfnt_put16(s, 0);
    sfnt_put16(s, classdef2.empty() ? 0 : 32 + (uint32_t)coverage.size());
    sfnt_put16(s, classes);
    sfnt_put16(s, classes);
    return s + cells + coverage + classdef2;
}

std::vector<CraftedFont> crafted_worst_fonts(const std::string &dejavu)
{
    std::vector<CraftedFont> fonts;
    // GPOS goes last, where value records past the subtable read as 0, or first, where they
    // read the rest of the face.
    auto with_gpos = [&](const std::string &gpos, bool first = false) {
        std::vector<SfntTableBytes> tables = sfnt_tables_of(dejavu);
        for (auto it = tables.begin(); it != tables.end();) it = it->tag == "GPOS" ? tables.erase(it) : it + 1;
        tables.insert(first ? tables.begin() : tables.end(), {"GPOS", gpos});
        return sfnt_build(tables);
    };
    fonts.push_back({"one class subtable listed 32,000 times",
                     with_gpos(gpos_repeating(pairpos2_wide(4, 0, "", 0xFFFE), 32000))});
    fonts.push_back({"value records without XAdvance", with_gpos(gpos_repeating(pairpos2_wide(0, 0, "", 0xFFFE, 0xFFF0), 1), true)});
    std::string overlapping;
    sfnt_put16(overlapping, 2);
    sfnt_put16(overlapping, 5000);
    for (uint32_t i = 0; i < 5000; ++i) {
        sfnt_put16(overlapping, i % 7);
        sfnt_put16(overlapping, 0xFFFE);
        sfnt_put16(overlapping, 1 + i % 3);
    }
    fonts.push_back({"5,000 overlapping class ranges", with_gpos(gpos_repeating(pairpos2_wide(4, 0, overlapping, 8), 1))});
    // Every used glyph in one class cell: 25 million glyph pairs in one cell.
    fonts.push_back({"one class cell naming every glyph pair", with_gpos(gpos_repeating(pairpos2_wide(4, 0, "", 0xFFFE, 0xFFF0), 1), true)});
    // The same cell in two lookups: it counts twice. Two such cells, one per lookup: one is
    // the matrix, every pair of the other differs from it.
    std::string every_pair = pairpos2_wide(4, 0, "", 0xFFFE, 0xFFF0);
    fonts.push_back({"one class cell naming every glyph pair, in two lookups",
                     with_gpos(gpos_table_shared({every_pair}, {{0}, {0}}), true)});
    fonts.push_back({"two class cells naming every glyph pair, one per lookup",
                     with_gpos(gpos_table_shared({every_pair, pairpos2_wide(4, 0, "", 0xFFFE, 0xFFE0)}, {{0}, {1}}), true)});

    // cmaps: 1,000 groups of all Unicode that the glyph lookup (stb_truetype's choice, the
    // last record: a small format 4) rejects; 131,072 one-code-point groups in descending
    // order; 4,000 code points of one glyph, kerned against itself.
    std::vector<std::pair<uint32_t, uint32_t>> full(1000, {0, 0x10FFFF});
    fonts.push_back({"1,000 rejected full-range format 12 groups",
                     sfnt_with_table(dejavu, "cmap", cmap_table({{3, 10, cmap_format12(full)}, {3, 1, cmap_format4({{0x41, 0x5A}})}}))});
    std::string descending;
    sfnt_put16(descending, 12);
    sfnt_put16(descending, 0);
    sfnt_put32(descending, 16 + 12 * 131072);
    sfnt_put32(descending, 0);
    sfnt_put32(descending, 131072);
    for (uint32_t i = 0; i < 131072; ++i) {
        uint32_t cp = 0x20000 + 131071 - i;
        sfnt_put32(descending, cp);
        sfnt_put32(descending, cp);
        sfnt_put32(descending, 36);
    }
    // The glyph lookup reads the last record: one ascending group over the same code points.
    fonts.push_back({"131,072 descending format 12 groups",
                     sfnt_with_table(dejavu, "cmap", cmap_table({{3, 10, descending}, {0, 4, cmap_format12({{0x20000, 0x3FFFF}})}}))});
    std::string shared;
    sfnt_put16(shared, 12);
    sfnt_put16(shared, 0);
    sfnt_put32(shared, 16 + 12 * 4000);
    sfnt_put32(shared, 0);
    sfnt_put32(shared, 4000);
    for (uint32_t i = 0; i < 4000; ++i) {
        sfnt_put32(shared, 0x4E00 + i);
        sfnt_put32(shared, 0x4E00 + i);
        sfnt_put32(shared, 36);
    }
    std::string one_glyph = sfnt_with_table(dejavu, "cmap", cmap_table({{3, 10, shared}}));
    fonts.push_back({"4,000 code points of one glyph kerned against itself",
                     sfnt_with_table(one_glyph, "GPOS", gpos_table({{pairpos_format1({{36, 36, -50}})}}))});
    return fonts;
}
