/*
 * Builds font tables, and whole font files from them, as big-endian byte strings. The table
 * functions return the bytes of one table or subtable; the caller nests subtables in their table
 * and passes the tables with their tags to sfnt_build. Where a table holds offsets, the header
 * size is worked out first and the bodies gather in a second string, so an offset is the header
 * size plus the body length so far. Input is not validated, and values too wide for their field
 * lose their high bits.
 */
#include "support/sfnt_builder.h"

#include <algorithm>
#include <map>

// Keeps the low 16 bits, high byte first: 0x1234 is appended as 12 34.
void sfnt_put16(std::string &s, uint32_t v)
{
    s += (char)(v >> 8);
    s += (char)v;
}

void sfnt_put32(std::string &s, uint32_t v)
{
    sfnt_put16(s, v >> 16);
    sfnt_put16(s, v & 0xFFFF);
}

// Overwrites in place, so s must already hold at least at + 2 bytes.
static void set16(std::string &s, size_t at, uint32_t v)
{
    s[at] = (char)(v >> 8);
    s[at + 1] = (char)v;
}

std::string sfnt_build(const std::vector<SfntTableBytes> &tables, uint32_t version)
{
    std::string out;
    sfnt_put32(out, version);
    sfnt_put16(out, (uint32_t)tables.size());
    // The three binary search fields stay zero, as do the table checksums below, so the result
    // suits only readers that ignore them. Tables keep the caller's order and are not sorted by
    // tag.
    sfnt_put16(out, 0);
    sfnt_put16(out, 0);
    sfnt_put16(out, 0);
    // Table offsets count from the start of the file: with two tables the first begins at 12 + 32
    // = 44.
    size_t data = 12 + 16 * tables.size();
    std::string body;
    for (const SfntTableBytes &t : tables) {
        // A tag must have four characters; a shorter one would shift the rest of the directory.
        out += t.tag.substr(0, 4);
        sfnt_put32(out, 0);
        sfnt_put32(out, (uint32_t)(data + body.size()));
        sfnt_put32(out, (uint32_t)t.bytes.size());
        body += t.bytes;
        // Pads to four bytes after the true length was written: a 5-byte table is listed as 5 and
        // the next starts 8 further on.
        body.resize((body.size() + 3) & ~(size_t)3, '\0');
    }
    return out + body;
}

std::string cmap_table(const std::vector<CmapSubtable> &subtables)
{
    std::string out;
    sfnt_put16(out, 0);
    sfnt_put16(out, (uint32_t)subtables.size());
    size_t at = 4 + 8 * subtables.size();
    std::string body;
    for (const CmapSubtable &s : subtables) {
        sfnt_put16(out, s.platform);
        sfnt_put16(out, s.encoding);
        // Counted from the start of the cmap table; a single subtable begins at 4 + 8 = 12.
        sfnt_put32(out, (uint32_t)(at + body.size()));
        body += s.bytes;
    }
    return out + body;
}

std::string cmap_format4(const std::vector<std::pair<uint32_t, uint32_t>> &segments)
{
    std::vector<std::pair<uint32_t, uint32_t>> segs = segments;
    // Format 4 must end with a segment whose last code is 0xFFFF, so one is added unless the
    // caller's list already ends there. Segments are (first, last) pairs and must come in rising
    // order.
    if (segs.empty() || segs.back().second != 0xFFFF) segs.push_back({0xFFFF, 0xFFFF});
    std::string out;
    sfnt_put16(out, 4);
    // 14 bytes of header, 2 of padding and four 2-byte arrays: one segment plus the terminator
    // gives 16 + 16 = 32.
    sfnt_put16(out, (uint32_t)(16 + 8 * segs.size()));
    sfnt_put16(out, 0);
    sfnt_put16(out, (uint32_t)(2 * segs.size()));
    sfnt_put16(out, 0);
    sfnt_put16(out, 0);
    sfnt_put16(out, 0);
    for (auto &s : segs) sfnt_put16(out, s.second);
    sfnt_put16(out, 0);
    for (auto &s : segs) sfnt_put16(out, s.first);
    for (size_t i = 0; i < segs.size(); ++i) sfnt_put16(out, 1); // idDelta: every glyph nonzero
    // A zero range offset makes the glyph the code plus the delta, modulo 65536: 0x41 maps to
    // glyph 0x42, and 0xFFFF wraps to 0, the missing glyph.
    for (size_t i = 0; i < segs.size(); ++i) sfnt_put16(out, 0);
    return out;
}

std::string cmap_format12(const std::vector<std::pair<uint32_t, uint32_t>> &groups)
{
    std::string out;
    sfnt_put16(out, 12);
    sfnt_put16(out, 0);
    sfnt_put32(out, (uint32_t)(16 + 12 * groups.size()));
    sfnt_put32(out, 0);
    sfnt_put32(out, (uint32_t)groups.size());
    for (auto &g : groups) {
        sfnt_put32(out, g.first);
        sfnt_put32(out, g.second);
        // Glyph numbers start at 1 again in each group, so the first codes of two groups share
        // glyph 1.
        sfnt_put32(out, 1);
    }
    return out;
}

std::string hhea_table(int16_t ascent, int16_t descent, int16_t line_gap, uint16_t long_metrics)
{
    std::string out(36, '\0');
    set16(out, 0, 1);
    set16(out, 4, (uint16_t)ascent);
    set16(out, 6, (uint16_t)descent);
    set16(out, 8, (uint16_t)line_gap);
    set16(out, 34, long_metrics);
    return out;
}

std::string os2_table(uint32_t size, uint16_t selection, int16_t typo_ascent, int16_t typo_descent,
                      int16_t typo_gap, uint16_t win_ascent, uint16_t win_descent)
{
    // Built with at least 78 bytes so that the writes below fit, then cut to size: 68 keeps the
    // selection flags but drops the typo and win metrics. A larger size is filled with zeros.
    std::string out(std::max<uint32_t>(size, 78), '\0');
    set16(out, 62, selection);
    set16(out, 68, (uint16_t)typo_ascent);
    set16(out, 70, (uint16_t)typo_descent);
    set16(out, 72, (uint16_t)typo_gap);
    set16(out, 74, win_ascent);
    set16(out, 76, win_descent);
    out.resize(size);
    return out;
}

std::string maxp_table(uint16_t glyphs)
{
    std::string out;
    // Version 0.5, the short form that holds nothing but the glyph count.
    sfnt_put32(out, 0x00005000);
    sfnt_put16(out, glyphs);
    return out;
}

static std::string coverage_format1(std::vector<uint16_t> glyphs)
{
    // Readers may search the list by bisection, and a glyph's place in it is its coverage index,
    // so it must be in order.
    std::sort(glyphs.begin(), glyphs.end());
    std::string out;
    sfnt_put16(out, 1);
    sfnt_put16(out, (uint32_t)glyphs.size());
    for (uint16_t g : glyphs) sfnt_put16(out, g);
    return out;
}

std::string pairpos_format1(const std::vector<KernPairValue> &pairs)
{
    // The map's sorted keys give the pair sets the same order as the coverage glyphs, which is how
    // a reader matches them.
    std::map<uint16_t, std::vector<KernPairValue>> by_first;
    for (const KernPairValue &p : pairs) by_first[p.first].push_back(p);
    std::vector<uint16_t> firsts;
    for (auto &kv : by_first) firsts.push_back(kv.first);
    std::string head;
    sfnt_put16(head, 1);
    size_t header = 10 + 2 * firsts.size();
    std::string cov = coverage_format1(firsts);
    sfnt_put16(head, (uint32_t)header);
    // Value format 4 is the x advance alone; the second glyph of a pair gets no value.
    sfnt_put16(head, 4);
    sfnt_put16(head, 0);
    sfnt_put16(head, (uint32_t)firsts.size());
    std::string body = cov;
    for (auto &kv : by_first) {
        // Counts from the start of the subtable, with the coverage first in the body. For two
        // first glyphs the header is 14 and the coverage 8 bytes, so the first pair set is at 22.
        sfnt_put16(head, (uint32_t)(header + body.size()));
        std::vector<KernPairValue> list = kv.second;
        std::sort(list.begin(), list.end(), [](auto &a, auto &b) { return a.second < b.second; });
        sfnt_put16(body, (uint32_t)list.size());
        for (const KernPairValue &p : list) {
            sfnt_put16(body, p.second);
            sfnt_put16(body, (uint16_t)p.value);
        }
    }
    return head + body;
}

static std::string classdef_format2(std::vector<std::pair<uint16_t, uint16_t>> classes)
{
    std::sort(classes.begin(), classes.end());
    std::string out;
    sfnt_put16(out, 2);
    sfnt_put16(out, (uint32_t)classes.size());
    for (auto &c : classes) {
        // Each glyph becomes a range of its own, with start and end the same.
        sfnt_put16(out, c.first);
        sfnt_put16(out, c.first);
        sfnt_put16(out, c.second);
    }
    return out;
}

std::string pairpos_format2(const PairPosClasses &c)
{
    uint32_t class1 = (uint32_t)c.values.size();
    // The column count comes from the first row, so all rows must be equally long; a different one
    // would shift the records after it.
    uint32_t class2 = class1 ? (uint32_t)c.values[0].size() : 0;
    uint32_t record = c.split ? 4 : 2;
    // The class matrix counts as header: 2 by 3 classes without split give 16 + 12 = 28, where the
    // coverage starts.
    size_t header = 16 + (size_t)class1 * class2 * record;
    std::string cov = coverage_format1(c.coverage), cd1 = classdef_format2(c.class1),
                cd2 = classdef_format2(c.class2);
    std::string out;
    sfnt_put16(out, 2);
    sfnt_put16(out, (uint32_t)header);
    sfnt_put16(out, 4);
    sfnt_put16(out, c.split ? 4 : 0);
    sfnt_put16(out, (uint32_t)(header + cov.size()));
    sfnt_put16(out, (uint32_t)(header + cov.size() + cd1.size()));
    sfnt_put16(out, class1);
    sfnt_put16(out, class2);
    for (auto &row : c.values) {
        for (int32_t v : row) {
            if (c.split) {
                sfnt_put16(out, (uint16_t)(int16_t)(v / 2));
                // The second glyph takes the remainder, so the halves add up to v even when it is
                // odd: -5 becomes -2 and -3.
                sfnt_put16(out, (uint16_t)(int16_t)(v - v / 2));
            } else {
                sfnt_put16(out, (uint16_t)(int16_t)v);
            }
        }
    }
    return out + cov + cd1 + cd2;
}

std::string gpos_table_shared(const std::vector<std::string> &subtables,
                              const std::vector<std::vector<uint32_t>> &lookups)
{
    // Header, an empty script list, one 'kern' feature, then the lookup list: the lookups,
    // then each subtable once.
    std::string script_list, feature_list, lookup_list;
    sfnt_put16(script_list, 0);
    sfnt_put16(feature_list, 1);
    feature_list += "kern";
    sfnt_put16(feature_list, 8);
    sfnt_put16(feature_list, 0);
    sfnt_put16(feature_list, (uint32_t)lookups.size());
    for (size_t i = 0; i < lookups.size(); ++i) sfnt_put16(feature_list, (uint32_t)i);

    // Where the subtables begin within the lookup list: after the lookup offsets and all lookup
    // tables, each 6 bytes plus 2 per subtable.
    size_t lookups_end = 2 + 2 * lookups.size();
    for (const std::vector<uint32_t> &l : lookups) lookups_end += 6 + 2 * l.size();
    std::vector<size_t> subtable_at;
    std::string bodies;
    for (const std::string &s : subtables) {
        subtable_at.push_back(lookups_end + bodies.size());
        bodies += s;
    }
    sfnt_put16(lookup_list, (uint32_t)lookups.size());
    std::string lookup_body;
    size_t lookup_base = 2 + 2 * lookups.size();
    for (const std::vector<uint32_t> &l : lookups) {
        size_t at = lookup_base + lookup_body.size();
        sfnt_put16(lookup_list, (uint32_t)at);
        sfnt_put16(lookup_body, 2);
        sfnt_put16(lookup_body, 0);
        sfnt_put16(lookup_body, (uint32_t)l.size());
        // Subtable offsets count from their own lookup, which lets lookups share one. With lookups
        // {0} and {0} the subtable is at 22; the lookups at 6 and 14 store 16 and 8. Each index
        // must be below subtables.size().
        for (uint32_t s : l) sfnt_put16(lookup_body, (uint32_t)(subtable_at[s] - at));
    }
    lookup_list += lookup_body + bodies;

    std::string out;
    sfnt_put32(out, 0x00010000);
    sfnt_put16(out, 10);
    sfnt_put16(out, (uint32_t)(10 + script_list.size()));
    sfnt_put16(out, (uint32_t)(10 + script_list.size() + feature_list.size()));
    return out + script_list + feature_list + lookup_list;
}

std::string gpos_table(const std::vector<std::vector<std::string>> &lookups)
{
    std::vector<std::string> subtables;
    std::vector<std::vector<uint32_t>> lists;
    for (const std::vector<std::string> &l : lookups) {
        lists.emplace_back();
        for (const std::string &s : l) {
            // Numbers the subtables in order without sharing: {{A, B}, {C}} becomes lists {0, 1}
            // and {2}.
            lists.back().push_back((uint32_t)subtables.size());
            subtables.push_back(s);
        }
    }
    return gpos_table_shared(subtables, lists);
}

std::string kern_table(const std::vector<std::vector<KernPairValue>> &subtables)
{
    std::string out;
    sfnt_put16(out, 0);
    sfnt_put16(out, (uint32_t)subtables.size());
    for (const std::vector<KernPairValue> &pairs : subtables) {
        sfnt_put16(out, 0);
        // The length includes the subtable's own 14-byte header: two pairs give 26.
        sfnt_put16(out, (uint32_t)(14 + 6 * pairs.size()));
        sfnt_put16(out, 0x0001);
        sfnt_put16(out, (uint32_t)pairs.size());
        sfnt_put16(out, 0);
        sfnt_put16(out, 0);
        sfnt_put16(out, 0);
        // Pairs are written in the caller's order, unlike in pairpos_format1, so they must arrive
        // sorted for a reader that bisects.
        for (const KernPairValue &p : pairs) {
            sfnt_put16(out, p.first);
            sfnt_put16(out, p.second);
            sfnt_put16(out, (uint16_t)p.value);
        }
    }
    return out;
}
