/*
 * Computes pair kerning straight from a font's GPOS table, as plain loops over its lookups. It
 * collects the lookups named by "kern" features, lets the first value found for a pair win inside
 * a lookup, then adds the lookups together. The result maps first glyph << 16 | second glyph to
 * the advance change in font units, for pairs of used glyphs whose sum is not zero.
 */
#include "support/kern_reference.h"

#include <set>

namespace {

struct Reader {
    const std::string &b;
    uint32_t u16(size_t at) const { return (uint8_t)b[at] << 8 | (uint8_t)b[at + 1]; }
    uint32_t u32(size_t at) const { return u16(at) << 16 | u16(at + 2); }
    int32_t x_advance(size_t record, uint32_t format) const
    {
        // A value record holds one 16-bit field per set format bit, in bit order, so the two
        // placements come before the advance. Format 5 has one of them and reads at record + 2;
        // without bit 4 there is no advance and the result is 0.
        return format & 4 ? (int16_t)u16(record + 2 * __builtin_popcount(format & 3)) : 0;
    }
    // The order of the result matters: a glyph's position is its coverage index, which picks the
    // pair set in format 1 subtables.
    std::vector<uint32_t> coverage(size_t at) const
    {
        std::vector<uint32_t> glyphs;
        if (u16(at) == 1) {
            for (uint32_t i = 0; i < u16(at + 2); ++i) glyphs.push_back(u16(at + 4 + 2 * i));
        } else {
            for (uint32_t i = 0; i < u16(at + 2); ++i)
                for (uint32_t g = u16(at + 4 + 6 * i); g <= u16(at + 6 + 6 * i); ++g) glyphs.push_back(g);
        }
        return glyphs;
    }
    // A glyph the table does not list has class 0. Format 1 is an array from a start glyph, so
    // with start 10, glyph 12 reads entry 2; otherwise the ranges are searched in order.
    uint32_t glyph_class(size_t at, uint32_t glyph) const
    {
        if (u16(at) == 1) {
            uint32_t start = u16(at + 2);
            return glyph >= start && glyph - start < u16(at + 4) ? u16(at + 6 + 2 * (glyph - start)) : 0;
        }
        for (uint32_t i = 0; i < u16(at + 2); ++i)
            if (u16(at + 4 + 6 * i) <= glyph && glyph <= u16(at + 6 + 6 * i)) return u16(at + 8 + 6 * i);
        return 0;
    }
};

} // namespace

std::map<uint32_t, int32_t> kern_reference_pairs(const std::string &font, uint32_t face_offset,
                                                 const std::vector<bool> &used)
{
    Reader r{font};
    auto is_used = [&](uint32_t g) { return g < used.size() && used[g]; };
    size_t gpos = 0;
    // The directory is read at face_offset, but table offsets count from the start of the file, so
    // faces inside a collection work as well.
    for (uint32_t i = 0; i < r.u16(face_offset + 4); ++i)
        if (font.compare(face_offset + 12 + 16 * i, 4, "GPOS") == 0) gpos = r.u32(face_offset + 12 + 16 * i + 8);
    std::map<uint32_t, int32_t> sum;
    if (gpos == 0) return sum;
    size_t features = gpos + r.u16(gpos + 6), lookups = gpos + r.u16(gpos + 8);
    // A set, because several "kern" features may name the same lookup, which must be added once.
    std::set<uint32_t> kern_lookups;
    for (uint32_t i = 0; i < r.u16(features); ++i) {
        if (font.compare(features + 2 + 6 * i, 4, "kern") != 0) continue;
        size_t feature = features + r.u16(features + 2 + 6 * i + 4);
        for (uint32_t j = 0; j < r.u16(feature + 2); ++j) kern_lookups.insert(r.u16(feature + 4 + 2 * j));
    }
    for (uint32_t l : kern_lookups) {
        size_t lookup = lookups + r.u16(lookups + 2 + 2 * l);
        // emplace keeps the value already there, so an earlier subtable wins over later ones of
        // the same lookup.
        std::map<uint32_t, int32_t> first_record;
        std::set<size_t> walked;
        for (uint32_t s = 0; s < r.u16(lookup + 4); ++s) {
            size_t sub = lookup + r.u16(lookup + 6 + 2 * s);
            uint32_t type = r.u16(lookup);
            // Type 9 is an extension: it holds the real lookup type and a 32-bit offset, counted
            // from the extension subtable itself.
            if (type == 9) {
                type = r.u16(sub + 2);
                sub += r.u32(sub + 4);
            }
            // Walking the same subtable again would find the same pairs, which emplace ignores, so
            // repeats are skipped.
            if (type != 2 || !walked.insert(sub).second) continue;
            uint32_t vf1 = r.u16(sub + 4), vf2 = r.u16(sub + 6);
            // Two bytes per set format bit: format 4 takes 2 bytes, format 5 takes 4, format 0
            // none.
            uint32_t size1 = 2 * __builtin_popcount(vf1 & 0xFF), size2 = 2 * __builtin_popcount(vf2 & 0xFF);
            std::vector<uint32_t> firsts = r.coverage(sub + r.u16(sub + 2));
            if (r.u16(sub) == 1) {
                for (uint32_t i = 0; i < firsts.size(); ++i) {
                    size_t set = sub + r.u16(sub + 10 + 2 * i);
                    for (uint32_t j = 0; j < r.u16(set); ++j) {
                        // A record is the second glyph followed by both value records. With sizes
                        // 2 and 0 it takes 4 bytes, so record 3 starts at set + 14.
                        size_t rec = set + 2 + j * (2 + size1 + size2);
                        int32_t v = r.x_advance(rec + 2, vf1) + r.x_advance(rec + 2 + size1, vf2);
                        if (v != 0 && is_used(firsts[i]) && is_used(r.u16(rec)))
                            first_record.emplace(firsts[i] << 16 | r.u16(rec), v);
                    }
                }
            } else if (r.u16(sub) == 2) {
                uint32_t cd1 = r.u16(sub + 8), cd2 = r.u16(sub + 10);
                uint32_t class1 = r.u16(sub + 12), class2 = r.u16(sub + 14);
                // Second-glyph classes are looked up once here rather than again for each first
                // glyph.
                std::vector<uint32_t> classes2(used.size());
                for (uint32_t g = 0; g < used.size(); ++g) classes2[g] = cd2 ? r.glyph_class(sub + cd2, g) : 0;
                for (uint32_t first : firsts) {
                    uint32_t c1 = cd1 ? r.glyph_class(sub + cd1, first) : 0;
                    if (!is_used(first) || c1 >= class1) continue;
                    for (uint32_t second = 0; second < used.size(); ++second) {
                        uint32_t c2 = classes2[second];
                        if (!used[second] || c2 >= class2) continue;
                        // The matrix is stored row by row, a row per first class. With class2 = 5,
                        // c1 = 2 and c2 = 3 the index is 13, so 2-byte entries put it at sub + 42.
                        size_t rec = sub + 16 + ((size_t)c1 * class2 + c2) * (size1 + size2);
                        int32_t v = r.x_advance(rec, vf1) + r.x_advance(rec + size1, vf2);
                        if (v != 0) first_record.emplace(first << 16 | second, v);
                    }
                }
            }
        }
        // Lookups apply one after another, so their values for a pair add up.
        for (auto &[pair, v] : first_record) sum[pair] += v;
    }
    // Drops pairs whose lookups cancel out, such as +20 and -20; erase returns the next iterator,
    // so the walk goes on safely.
    for (auto it = sum.begin(); it != sum.end();) it = it->second == 0 ? sum.erase(it) : std::next(it);
    return sum;
}
