// Small OpenType files built byte by byte for the font reader's tests: a table directory
// around any tables, and the few tables those tests need (cmap, hhea, OS/2, maxp, GPOS pair
// kerning, legacy 'kern').
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

void sfnt_put16(std::string &s, uint32_t v);
void sfnt_put32(std::string &s, uint32_t v);

struct SfntTableBytes {
    std::string tag; // four characters
    std::string bytes;
};
// An sfnt with the tables in order (4-byte aligned), sfnt version 0x00010000 by default.
std::string sfnt_build(const std::vector<SfntTableBytes> &tables, uint32_t version = 0x00010000);

struct CmapSubtable {
    uint16_t platform, encoding;
    std::string bytes;
};
std::string cmap_table(const std::vector<CmapSubtable> &subtables);
// Format 4 over (start, end) segments; the 0xFFFF end segment is added when missing.
std::string cmap_format4(const std::vector<std::pair<uint32_t, uint32_t>> &segments);
// Format 12 over (start, end) groups.
std::string cmap_format12(const std::vector<std::pair<uint32_t, uint32_t>> &groups);

std::string hhea_table(int16_t ascent, int16_t descent, int16_t line_gap, uint16_t long_metrics);
// OS/2 of the given size (at least 78 bytes to hold the vertical metrics that are written).
std::string os2_table(uint32_t size, uint16_t selection, int16_t typo_ascent, int16_t typo_descent,
                      int16_t typo_gap, uint16_t win_ascent, uint16_t win_descent);
std::string maxp_table(uint16_t glyphs);

struct KernPairValue {
    uint16_t first, second;
    int16_t value;
};
// PairPos format 1 with XAdvance in value record 1.
std::string pairpos_format1(const std::vector<KernPairValue> &pairs);
// PairPos format 2: classes of first and second glyphs (glyph -> class), the covered first
// glyphs, and values[class1][class2], written as XAdvance of both value records when split
// is set (each half), else of record 1.
struct PairPosClasses {
    std::vector<std::pair<uint16_t, uint16_t>> class1; // glyph, class
    std::vector<std::pair<uint16_t, uint16_t>> class2;
    std::vector<uint16_t> coverage;
    std::vector<std::vector<int32_t>> values;
    bool split = false;
};
std::string pairpos_format2(const PairPosClasses &c);
// GPOS whose one 'kern' feature lists every lookup; each lookup (type 2) holds its subtables.
std::string gpos_table(const std::vector<std::vector<std::string>> &lookups);
// The same with each subtable's bytes written once and the lookups listing them by index:
// lookups may share a subtable or list one again. Offsets are 16 bits: keep it small.
std::string gpos_table_shared(const std::vector<std::string> &subtables,
                              const std::vector<std::vector<uint32_t>> &lookups);
// A version 0 'kern' table of format 0 horizontal subtables.
std::string kern_table(const std::vector<std::vector<KernPairValue>> &subtables);
