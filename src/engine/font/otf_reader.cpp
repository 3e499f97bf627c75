// The bounds-checked OpenType reader: face location, cmap, metrics and pair kerning.
// Every read goes through rd16/rd32, which answer 0 past the end of the font bytes; offsets
// are summed in 64 bits so no value from the file can wrap a position.
#include "engine/font/otf_reader.h"

#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

static const u32 TAG_TTCF = OTF_TAG('t', 't', 'c', 'f');
static const u32 TAG_OTTO = OTF_TAG('O', 'T', 'T', 'O');
static const u32 TAG_TRUE = OTF_TAG('t', 'r', 'u', 'e');
static const u32 TAG_MAXP = OTF_TAG('m', 'a', 'x', 'p');
static const u32 TAG_GPOS = OTF_TAG('G', 'P', 'O', 'S');
static const u32 TAG_KERN = OTF_TAG('k', 'e', 'r', 'n');
static const u32 TAG_HHEA = OTF_TAG('h', 'h', 'e', 'a');
static const u32 TAG_OS2 = OTF_TAG('O', 'S', '/', '2');

static const u32 RAW_PAIRS_START = 4096;
static const u32 CANDIDATES_START = 1024;

// ---- Checked reads --------------------------------------------------------------------------

static bool fits(OtfSlice f, u64 at, u64 bytes) { return at <= f.size && bytes <= f.size - at; }

static u32 rd16(OtfSlice f, u64 at)
{
    if (!fits(f, at, 2)) return 0;
    return (u32)f.data[at] << 8 | f.data[at + 1];
}

static u32 rd32(OtfSlice f, u64 at)
{
    if (!fits(f, at, 4)) return 0;
    return (u32)f.data[at] << 24 | (u32)f.data[at + 1] << 16 | (u32)f.data[at + 2] << 8 | f.data[at + 3];
}

static i32 rdi16(OtfSlice f, u64 at) { return (i16)(u16)rd16(f, at); }

static void *grab(Allocator *allocator, u64 bytes)
{
    return allocator->alloc(allocator->user, bytes ? bytes : 16, 16, 1);
}

static i16 clamp16(i64 v) { return (i16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// ---- Face and tables ------------------------------------------------------------------------

i32 otf_locate_face(const u8 *data, u32 size, u32 face_index, u32 *face_offset)
{
    OtfSlice f{data, size};
    u64 offset = 0;
    if (data && size >= 4 && rd32(f, 0) == TAG_TTCF) {
        if (size < 12 || face_index >= rd32(f, 8) || (u64)size < 16 + 4 * (u64)face_index) return 0;
        offset = rd32(f, 12 + 4 * (u64)face_index);
    } else if (face_index != 0) {
        return 0;
    }
    if (!data || (u64)size < offset + 12) return 0;
    u32 version = rd32(f, offset);
    if (version != 0x00010000u && version != TAG_OTTO && version != TAG_TRUE) return 0;
    u32 tables = rd16(f, offset + 4);
    if (tables == 0 || !fits(f, offset + 12, 16 * (u64)tables)) return 0;
    for (u32 i = 0; i < tables; ++i) {
        u64 rec = offset + 12 + 16 * (u64)i;
        if ((u64)rd32(f, rec + 8) + rd32(f, rec + 12) > size) return 0;
    }
    if (face_offset) *face_offset = (u32)offset;
    return 1;
}

// The directory record of the first table with this tag, or -1.
static i64 find_record(OtfSlice font, u32 face_offset, u32 tag)
{
    if (!fits(font, face_offset, 6)) return -1;
    u32 tables = rd16(font, (u64)face_offset + 4);
    for (u32 i = 0; i < tables; ++i) {
        u64 rec = (u64)face_offset + 12 + 16 * (u64)i;
        u32 t = fits(font, rec, 16) ? rd32(font, rec) : 0;
        if (t == tag) return (i64)rec;
    }
    return -1;
}

OtfSlice otf_find_table(OtfSlice font, u32 face_offset, u32 tag)
{
    i64 rec = find_record(font, face_offset, tag);
    if (rec < 0) return {nullptr, 0};
    u32 offset = rd32(font, (u64)rec + 8), length = rd32(font, (u64)rec + 12);
    if (offset > font.size || length > font.size - offset) return {nullptr, 0};
    return {font.data + offset, length};
}

u32 otf_table_offset(OtfSlice font, u32 face_offset, u32 tag)
{
    i64 rec = find_record(font, face_offset, tag);
    return rec < 0 ? 0 : rd32(font, (u64)rec + 8);
}

// ---- cmap -----------------------------------------------------------------------------------

struct CodepointSink {
    u32 *out;
    u32 count;
    u32 cap;
    OtfGlyphTest test;
    void *user;
};

// False once the sink is full.
static bool sink_offer(CodepointSink *s, u32 cp)
{
    if (s->count >= s->cap) return false;
    if (s->test(s->user, cp)) s->out[s->count++] = cp;
    return s->count < s->cap;
}

static void cmap_format12(OtfSlice cmap, u64 sub, CodepointSink *s)
{
    u32 groups = rd32(cmap, sub + 12);
    u64 room = cmap.size > sub + 16 ? (cmap.size - sub - 16) / 12 : 0;
    if (groups > room) groups = (u32)room;
    for (u32 g = 0; g < groups; ++g) {
        u64 at = sub + 16 + 12 * (u64)g;
        u32 start = rd32(cmap, at), end = rd32(cmap, at + 4);
        if (end > 0x10FFFF) end = 0x10FFFF;
        if (end < start) continue;
        for (u32 cp = start; cp <= end; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            if (!sink_offer(s, cp)) return;
        }
    }
}

static void cmap_format4(OtfSlice cmap, u64 sub, CodepointSink *s)
{
    u32 segments = rd16(cmap, sub + 6) / 2;
    u64 ends = sub + 14, starts = ends + 2 * (u64)segments + 2;
    if (!fits(cmap, ends, 4 * (u64)segments + 2)) return;
    for (u32 i = 0; i < segments; ++i) {
        u32 end = rd16(cmap, ends + 2 * (u64)i), start = rd16(cmap, starts + 2 * (u64)i);
        if (end < start) continue;
        if (end > 0xFFFE) end = 0xFFFE;
        for (u32 cp = start; cp <= end; ++cp) {
            if (!sink_offer(s, cp)) return;
        }
    }
}

u32 otf_cmap_codepoints(OtfSlice cmap, OtfGlyphTest test, void *user, u32 *out, u32 capacity)
{
    CodepointSink s{out, 0, capacity, test, user};
    i64 chosen = -1;
    u32 chosen_format = 0;
    if (cmap.data && cmap.size >= 4) {
        u32 records = rd16(cmap, 2);
        for (u32 i = 0; i < records; ++i) {
            u64 rec = 4 + 8 * (u64)i;
            u32 platform = rd16(cmap, rec), encoding = rd16(cmap, rec + 2);
            u32 offset = rd32(cmap, rec + 4);
            bool accepted = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
            if (!accepted || offset >= cmap.size) continue;
            u32 format = rd16(cmap, offset);
            if (format == 12 && chosen_format != 12) {
                chosen = offset;
                chosen_format = 12;
            } else if (format == 4 && chosen < 0) {
                chosen = offset;
                chosen_format = 4;
            }
        }
    }
    if (capacity > 0) {
        if (chosen_format == 12) {
            cmap_format12(cmap, (u64)chosen, &s);
        } else if (chosen_format == 4) {
            cmap_format4(cmap, (u64)chosen, &s);
        } else {
            for (u32 cp = 32; cp <= 0xFFFF && sink_offer(&s, cp); ++cp) {
            }
        }
    }
    // Groups usually come in order, so the insertion sort is close to linear.
    for (u32 i = 1; i < s.count; ++i) {
        u32 v = out[i], j = i;
        for (; j > 0 && out[j - 1] > v; --j) out[j] = out[j - 1];
        out[j] = v;
    }
    u32 unique = 0;
    for (u32 i = 0; i < s.count; ++i) {
        if (unique == 0 || out[unique - 1] != out[i]) out[unique++] = out[i];
    }
    return unique;
}

// ---- Metrics --------------------------------------------------------------------------------

OtfMetrics otf_metrics(const u8 *data, u32 size, u32 face_offset)
{
    OtfSlice font{data, size};
    OtfSlice hhea = otf_find_table(font, face_offset, TAG_HHEA);
    OtfSlice os2 = otf_find_table(font, face_offset, TAG_OS2);
    i32 h_ascent = rdi16(hhea, 4), h_descent = rdi16(hhea, 6), h_gap = rdi16(hhea, 8);
    OtfMetrics m{};
    if (os2.size >= 78) {
        u32 selection = rd16(os2, 62);
        i32 typo_ascent = rdi16(os2, 68), typo_descent = rdi16(os2, 70), typo_gap = rdi16(os2, 72);
        u32 win_ascent = rd16(os2, 74), win_descent = rd16(os2, 76);
        if ((selection & 0x80) && typo_ascent - typo_descent > 0) {
            m = {typo_ascent, typo_descent, typo_gap > 0 ? typo_gap : 0};
            return m;
        }
        if (win_ascent + win_descent != 0) {
            i32 gap = (h_ascent - h_descent + h_gap) - (i32)win_ascent - (i32)win_descent;
            m = {(i32)win_ascent, -(i32)win_descent, gap > 0 ? gap : 0};
            return m;
        }
    }
    m = {h_ascent, h_descent, h_gap > 0 ? h_gap : 0};
    return m;
}

// ---- Coverage and class definitions --------------------------------------------------------

i32 otf_coverage_index(OtfSlice font, u32 table, u32 glyph)
{
    if (!fits(font, table, 2)) return -1;
    u32 format = rd16(font, table);
    if (format == 1) {
        u32 low = 0, high = rd16(font, (u64)table + 2);
        while (low < high) {
            u32 mid = low + (high - low) / 2;
            u32 id = rd16(font, (u64)table + 4 + 2 * (u64)mid);
            if (id == glyph) return (i32)mid;
            if (id < glyph) low = mid + 1;
            else high = mid;
        }
        return -1;
    }
    if (format == 2) {
        u32 ranges = rd16(font, (u64)table + 2);
        for (u32 i = 0; i < ranges; ++i) {
            u64 rec = (u64)table + 4 + 6 * (u64)i;
            if (!fits(font, rec, 6)) break;
            u32 start = rd16(font, rec), end = rd16(font, rec + 2);
            if (start <= glyph && glyph <= end) return (i32)(rd16(font, rec + 4) + glyph - start);
        }
    }
    return -1;
}

u16 otf_classdef_class(OtfSlice font, u32 table, u32 glyph)
{
    if (table == 0) return 0;
    u32 format = rd16(font, table);
    if (format == 1) {
        u32 start = rd16(font, (u64)table + 2), count = rd16(font, (u64)table + 4);
        if (glyph < start || glyph - start >= count) return 0;
        return (u16)rd16(font, (u64)table + 6 + 2 * (u64)(glyph - start));
    }
    if (format == 2) {
        u32 ranges = rd16(font, (u64)table + 2);
        for (u32 i = 0; i < ranges; ++i) {
            u64 rec = (u64)table + 4 + 6 * (u64)i;
            if (!fits(font, rec, 4)) break;
            u32 start = rd16(font, rec), end = rd16(font, rec + 2);
            if (start <= glyph && glyph <= end) return (u16)rd16(font, rec + 4);
        }
    }
    return 0;
}

// The i-th glyph a Coverage lists, or -1.
static i64 coverage_glyph_at(OtfSlice font, u64 table, u32 index)
{
    u32 format = rd16(font, table);
    if (format == 1) {
        if (index >= rd16(font, table + 2)) return -1;
        return rd16(font, table + 4 + 2 * (u64)index);
    }
    u32 ranges = rd16(font, table + 2);
    for (u32 i = 0; i < ranges; ++i) {
        u64 rec = table + 4 + 6 * (u64)i;
        if (!fits(font, rec, 6)) break;
        u32 start = rd16(font, rec), end = rd16(font, rec + 2);
        u32 span = end >= start ? end - start + 1 : 0;
        if (index < span) return start + index;
        index -= span;
    }
    return -1;
}

// ---- Sorting --------------------------------------------------------------------------------

static void radix_sort_bytes(OtfSortRecord *records, u32 count, u32 passes, Allocator *allocator)
{
    if (count < 2) return;
    OtfSortRecord *tmp = (OtfSortRecord *)grab(allocator, (u64)count * sizeof(OtfSortRecord));
    OtfSortRecord *src = records, *dst = tmp;
    for (u32 pass = 0; pass < passes; ++pass) {
        u32 counts[256] = {};
        u32 shift = pass * 8;
        for (u32 i = 0; i < count; ++i) ++counts[(src[i].key >> shift) & 0xFF];
        u32 sum = 0;
        for (u32 &c : counts) {
            u32 n = c;
            c = sum;
            sum += n;
        }
        for (u32 i = 0; i < count; ++i) dst[counts[(src[i].key >> shift) & 0xFF]++] = src[i];
        OtfSortRecord *t = src;
        src = dst;
        dst = t;
    }
    // An even pass count leaves the result in the caller's array.
}

void otf_radix_sort_keys48(OtfSortRecord *records, u32 count, Allocator *allocator)
{
    radix_sort_bytes(records, count, 6, allocator);
}

// ---- Pair kerning ---------------------------------------------------------------------------

struct RecordList {
    OtfSortRecord *items;
    u32 count;
    u32 cap;
};

static void list_push(RecordList *l, u64 key, i32 value, u32 start, Allocator *allocator)
{
    if (l->count == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : start;
        OtfSortRecord *grown = (OtfSortRecord *)grab(allocator, (u64)cap * sizeof(OtfSortRecord));
        if (l->count) memcpy(grown, l->items, (u64)l->count * sizeof(OtfSortRecord));
        l->items = grown;
        l->cap = cap;
    }
    l->items[l->count++] = OtfSortRecord{key, value};
}

struct KernWalk {
    OtfSlice font;
    OtfKernPairs *out;
    RecordList raw;
    Allocator *allocator;
    u8 *visited; // per glyph id, reset per subtable
    u32 *class_head; // per class2: first used glyph of the class, or -1
    u32 *class_next; // per glyph id: next used glyph of the same class
};

static bool glyph_used(const OtfKernPairs *p, u32 glyph)
{
    return glyph < p->glyph_count && p->first_slot[glyph] >= 0;
}

static u32 value_record_size(u32 format)
{
    return 2 * (u32)__builtin_popcount(format & 0xFF);
}

static i32 x_advance(OtfSlice font, u64 record, u32 format)
{
    if (!(format & 4)) return 0;
    return rdi16(font, record + 2 * (u64)__builtin_popcount(format & 3));
}

// False once the raw list is full: the subtable stops there.
static bool raw_append(KernWalk *w, u32 first, u32 second, u32 lookup, u32 subtable, i32 value)
{
    if (w->raw.count >= OTF_MAX_RAW_PAIRS) return false;
    u64 key = (u64)first << 48 | (u64)second << 32 | (u64)lookup << 16 | subtable;
    list_push(&w->raw, key, value, RAW_PAIRS_START, w->allocator);
    return true;
}

static void pairpos_format1(KernWalk *w, u64 sub, u32 lookup, u32 subtable)
{
    OtfSlice f = w->font;
    u64 coverage = sub + rd16(f, sub + 2);
    u32 vf1 = rd16(f, sub + 4), vf2 = rd16(f, sub + 6);
    u32 size1 = value_record_size(vf1), record = 2 + size1 + value_record_size(vf2);
    u32 sets = rd16(f, sub + 8);
    for (u32 i = 0; i < sets; ++i) {
        i64 first = coverage_glyph_at(f, coverage, i);
        if (first < 0 || !glyph_used(w->out, (u32)first)) continue;
        u64 at = sub + 10 + 2 * (u64)i;
        u32 offset = rd16(f, at);
        if (offset == 0 || !fits(f, at, 2)) continue;
        u64 set = sub + offset;
        u32 count = rd16(f, set);
        for (u32 j = 0; j < count; ++j) {
            u64 rec = set + 2 + (u64)j * record;
            if (!fits(f, rec, 2)) break;
            u32 second = rd16(f, rec);
            if (!glyph_used(w->out, second)) continue;
            i32 v = x_advance(f, rec + 2, vf1) + x_advance(f, rec + 2 + size1, vf2);
            if (v != 0 && !raw_append(w, (u32)first, second, lookup, subtable, v)) return;
        }
    }
}

// Calls fn(glyph) for each used glyph the Coverage lists, each once.
template <typename F>
static void for_each_covered_used(KernWalk *w, u64 coverage, F fn)
{
    OtfSlice f = w->font;
    const OtfKernPairs *p = w->out;
    memset(w->visited, 0, p->glyph_count);
    auto visit = [&](u32 g) {
        if (!glyph_used(p, g) || w->visited[g]) return true;
        w->visited[g] = 1;
        return fn(g);
    };
    u32 format = rd16(f, coverage);
    if (format == 1) {
        u32 count = rd16(f, coverage + 2);
        for (u32 i = 0; i < count; ++i) {
            u64 at = coverage + 4 + 2 * (u64)i;
            if (!fits(f, at, 2)) break;
            if (!visit(rd16(f, at))) return;
        }
        return;
    }
    u32 ranges = rd16(f, coverage + 2);
    for (u32 i = 0; i < ranges; ++i) {
        u64 rec = coverage + 4 + 6 * (u64)i;
        if (!fits(f, rec, 6)) break;
        u32 start = rd16(f, rec), end = rd16(f, rec + 2);
        if (end >= p->glyph_count) end = p->glyph_count - 1; // higher ids are never used
        for (u32 g = start; g <= end; ++g) {
            if (!visit(g)) return;
        }
    }
}

static void pairpos_format2(KernWalk *w, u64 sub, u32 lookup, u32 subtable)
{
    OtfSlice f = w->font;
    const OtfKernPairs *p = w->out;
    u64 coverage = sub + rd16(f, sub + 2);
    u32 vf1 = rd16(f, sub + 4), vf2 = rd16(f, sub + 6);
    u32 cd1_off = rd16(f, sub + 8), cd2_off = rd16(f, sub + 10);
    u32 cd1 = cd1_off ? (u32)(sub + cd1_off) : 0, cd2 = cd2_off ? (u32)(sub + cd2_off) : 0;
    u32 class1_count = rd16(f, sub + 12), class2_count = rd16(f, sub + 14);
    if (class1_count == 0 || class2_count == 0) return;
    u32 size1 = value_record_size(vf1), record = size1 + value_record_size(vf2);

    for (u32 c = 0; c < class2_count; ++c) w->class_head[c] = 0xFFFFFFFFu;
    for (u32 g = p->glyph_count; g-- > 0;) {
        if (!glyph_used(p, g)) continue;
        u32 c = otf_classdef_class(f, cd2, g);
        if (c >= class2_count) continue;
        w->class_next[g] = w->class_head[c];
        w->class_head[c] = g;
    }
    for_each_covered_used(w, coverage, [&](u32 first) {
        u32 c1 = otf_classdef_class(f, cd1, first);
        if (c1 >= class1_count) return true;
        u64 row = sub + 16 + (u64)c1 * class2_count * record;
        for (u32 j = 0; j < class2_count; ++j) {
            u64 rec = row + (u64)j * record;
            if (!fits(f, rec, 1)) break;
            i32 v = x_advance(f, rec, vf1) + x_advance(f, rec + size1, vf2);
            if (v == 0) continue;
            for (u32 g = w->class_head[j]; g != 0xFFFFFFFFu; g = w->class_next[g]) {
                if (!raw_append(w, first, g, lookup, subtable, v)) return false;
            }
        }
        return true;
    });
}

// Class pairs with a nonzero value in a format 2 subtable.
static u64 pairpos_class_pairs(OtfSlice f, u64 sub)
{
    u32 vf1 = rd16(f, sub + 4), vf2 = rd16(f, sub + 6);
    u32 class1_count = rd16(f, sub + 12), class2_count = rd16(f, sub + 14);
    u32 size1 = value_record_size(vf1), record = size1 + value_record_size(vf2);
    u64 count = 0;
    for (u32 i = 0; i < class1_count; ++i) {
        u64 row = sub + 16 + (u64)i * class2_count * record;
        if (!fits(f, row, 1)) break;
        for (u32 j = 0; j < class2_count; ++j) {
            u64 rec = row + (u64)j * record;
            if (x_advance(f, rec, vf1) + x_advance(f, rec + size1, vf2) != 0) ++count;
        }
    }
    return count;
}

static void gpos_walk(KernWalk *w, u64 gpos)
{
    OtfSlice f = w->font;
    u64 features = gpos + rd16(f, gpos + 6), lookups = gpos + rd16(f, gpos + 8);
    u32 lookup_count = rd16(f, lookups);
    u8 *marked = (u8 *)grab(w->allocator, lookup_count);
    u32 feature_count = rd16(f, features);
    for (u32 i = 0; i < feature_count; ++i) {
        u64 rec = features + 2 + 6 * (u64)i;
        if (!fits(f, rec, 6)) break;
        if (rd32(f, rec) != TAG_KERN) continue;
        u64 feature = features + rd16(f, rec + 4);
        u32 count = rd16(f, feature + 2);
        for (u32 j = 0; j < count; ++j) {
            u64 at = feature + 4 + 2 * (u64)j;
            if (!fits(f, at, 2)) break;
            u32 index = rd16(f, at);
            if (index < lookup_count) marked[index] = 1;
        }
    }
    u64 best_pairs = 0;
    u32 ordinal = 0;
    for (u32 l = 0; l < lookup_count; ++l) {
        if (!marked[l]) continue;
        u64 lookup = lookups + rd16(f, lookups + 2 + 2 * (u64)l);
        u32 type = rd16(f, lookup), subtables = rd16(f, lookup + 4);
        u32 sub_ordinal = 0;
        for (u32 s = 0; s < subtables; ++s) {
            u64 at = lookup + 6 + 2 * (u64)s;
            if (!fits(f, at, 2)) break;
            u64 sub = lookup + rd16(f, at);
            u32 real_type = type;
            if (type == 9) {
                real_type = rd16(f, sub + 2);
                sub += rd32(f, sub + 4);
            }
            if (real_type != 2) continue;
            u32 format = rd16(f, sub);
            if (format == 1) pairpos_format1(w, sub, ordinal, sub_ordinal);
            if (format == 2) {
                pairpos_format2(w, sub, ordinal, sub_ordinal);
                // A class count of 65535 would wrap the stored counts (count + 1 in 16 bits):
                // such a subtable never becomes the matrix, its pairs stay exceptions.
                bool storable = rd16(f, sub + 12) < 0xFFFF && rd16(f, sub + 14) < 0xFFFF;
                u64 n = storable ? pairpos_class_pairs(f, sub) : 0;
                if (n > best_pairs && sub <= 0xFFFFFFFFu) {
                    best_pairs = n;
                    w->out->class_subtable = (u32)sub;
                }
            }
            ++sub_ordinal;
        }
        ++ordinal;
    }
}

static void pairs_push(OtfKernPairs *p, u32 key, i32 value, Allocator *allocator)
{
    if (p->count == p->cap) {
        u32 cap = p->cap ? p->cap * 2 : 8;
        OtfKernPair *grown = (OtfKernPair *)grab(allocator, (u64)cap * sizeof(OtfKernPair));
        if (p->count) memcpy(grown, p->pairs, (u64)p->count * sizeof(OtfKernPair));
        p->pairs = grown;
        p->cap = cap;
    }
    p->pairs[p->count++] = OtfKernPair{key, value};
}

// Same glyph pair: the first record of each lookup counts, lookups add up.
static void sum_raw_pairs(KernWalk *w)
{
    radix_sort_bytes(w->raw.items, w->raw.count, 8, w->allocator);
    const OtfSortRecord *r = w->raw.items;
    u32 i = 0;
    while (i < w->raw.count) {
        u64 pair = r[i].key >> 32;
        i64 sum = 0;
        u64 last_lookup = ~0ull;
        for (; i < w->raw.count && (r[i].key >> 32) == pair; ++i) {
            u64 lookup = (r[i].key >> 16) & 0xFFFF;
            if (lookup != last_lookup) sum += r[i].value;
            last_lookup = lookup;
        }
        if (sum != 0) {
            i32 value = (i32)(sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum);
            pairs_push(w->out, (u32)pair, value, w->allocator);
        }
    }
}

static void legacy_kern(KernWalk *w, u64 kern)
{
    OtfSlice f = w->font;
    OtfKernPairs *p = w->out;
    if (kern == 0 || rd16(f, kern) != 0) return;
    u32 tables = rd16(f, kern + 2);
    u64 sub = kern + 4;
    for (u32 t = 0; t < tables && fits(f, sub, 6); ++t) {
        u32 length = rd16(f, sub + 2), coverage = rd16(f, sub + 4);
        if ((coverage >> 8) == 0 && (coverage & 1)) {
            u32 count = rd16(f, sub + 6);
            for (u32 i = 0; i < count; ++i) {
                u64 rec = sub + 14 + 6 * (u64)i;
                if (!fits(f, rec, 6) || p->count >= OTF_MAX_RAW_PAIRS) break;
                u32 left = rd16(f, rec), right = rd16(f, rec + 2);
                i32 v = rdi16(f, rec + 4);
                if (v != 0 && glyph_used(p, left) && glyph_used(p, right)) {
                    pairs_push(p, left << 16 | right, v, w->allocator);
                }
            }
        }
        // A length shorter than the subtable header cannot lead to a next subtable: stop
        // rather than read the same one again and again.
        if (length < 14) break;
        sub += length;
    }
}

OtfKernPairs otf_kern_pairs(const u8 *data, u32 size, u32 face_offset, const u32 *glyph_ids,
                            u32 slot_count, Allocator *allocator)
{
    OtfKernPairs out{};
    OtfSlice font{data, size};
    u32 maxp = otf_table_offset(font, face_offset, TAG_MAXP);
    if (maxp == 0) return out;
    out.glyph_count = rd16(font, (u64)maxp + 4);
    if (out.glyph_count == 0) return out;
    out.first_slot = (i32 *)grab(allocator, (u64)out.glyph_count * sizeof(i32));
    out.next_slot = (i32 *)grab(allocator, (u64)slot_count * sizeof(i32));
    for (u32 g = 0; g < out.glyph_count; ++g) out.first_slot[g] = -1;
    for (u32 s = 0; s < slot_count; ++s) {
        out.next_slot[s] = -1;
        u32 g = glyph_ids[s];
        if (g >= out.glyph_count) continue;
        out.next_slot[s] = out.first_slot[g];
        out.first_slot[g] = (i32)s;
    }

    KernWalk w{};
    w.font = font;
    w.out = &out;
    w.allocator = allocator;
    w.visited = (u8 *)grab(allocator, out.glyph_count);
    w.class_head = (u32 *)grab(allocator, 65536 * sizeof(u32));
    w.class_next = (u32 *)grab(allocator, (u64)out.glyph_count * sizeof(u32));
    u32 gpos = otf_table_offset(font, face_offset, TAG_GPOS);
    if (gpos != 0) gpos_walk(&w, gpos);
    if (w.raw.count) sum_raw_pairs(&w);
    if (out.count == 0) legacy_kern(&w, otf_table_offset(font, face_offset, TAG_KERN));
    return out;
}

// ---- Matrix and exceptions ------------------------------------------------------------------

static u64 slot_key(u32 left, u32 right) { return (u64)left << 21 | right; }

OtfKernTables otf_kern_tables(const u8 *data, u32 size, u32 face_offset, const u32 *glyph_ids,
                              u32 slot_count, Allocator *allocator)
{
    JX_ASSERTF(slot_count <= OTF_MAX_KERN_SLOTS,
               "assert triggered: otf kern: % glyph slots exceed the key width", slot_count);
    OtfSlice f{data, size};
    OtfKernPairs pairs = otf_kern_pairs(data, size, face_offset, glyph_ids, slot_count, allocator);
    OtfKernTables t{};
    t.left_class = (u16 *)grab(allocator, (u64)slot_count * sizeof(u16));
    t.right_class = (u16 *)grab(allocator, (u64)slot_count * sizeof(u16));

    if (pairs.class_subtable) {
        u64 sub = pairs.class_subtable;
        u64 coverage = sub + rd16(f, sub + 2);
        u32 vf1 = rd16(f, sub + 4), vf2 = rd16(f, sub + 6);
        u32 cd1_off = rd16(f, sub + 8), cd2_off = rd16(f, sub + 10);
        u32 cd1 = cd1_off ? (u32)(sub + cd1_off) : 0, cd2 = cd2_off ? (u32)(sub + cd2_off) : 0;
        u32 class1 = rd16(f, sub + 12), class2 = rd16(f, sub + 14);
        u32 size1 = value_record_size(vf1), record = size1 + value_record_size(vf2);
        t.class1_count = (u16)(class1 + 1);
        t.class2_count = (u16)(class2 + 1);
        // Classes past the subtable's counts have no row or column: those glyphs' pairs all
        // become exceptions instead of indexing past the matrix.
        for (u32 s = 0; s < slot_count; ++s) {
            u32 g = glyph_ids[s];
            if (g >= pairs.glyph_count) continue;
            u32 c2 = otf_classdef_class(f, cd2, g);
            t.right_class[s] = c2 < class2 ? (u16)(c2 + 1) : 0;
            if (otf_coverage_index(f, (u32)coverage, g) >= 0) {
                u32 c1 = otf_classdef_class(f, cd1, g);
                t.left_class[s] = c1 < class1 ? (u16)(c1 + 1) : 0;
            }
        }
        t.row_offset = (u32 *)grab(allocator, ((u64)t.class1_count + 1) * sizeof(u32));
        for (u32 i = 0; i < class1; ++i) {
            u64 row = sub + 16 + (u64)i * class2 * record;
            u32 n = 0;
            for (u32 j = 0; j < class2 && fits(f, row, 1); ++j) {
                u64 rec = row + (u64)j * record;
                n += x_advance(f, rec, vf1) + x_advance(f, rec + size1, vf2) != 0;
            }
            t.row_offset[i + 2] = t.row_offset[i + 1] + n;
        }
        t.matrix_count = t.row_offset[class1 + 1];
        t.matrix = (OtfKernEntry *)grab(allocator, (u64)t.matrix_count * sizeof(OtfKernEntry));
        u32 at = 0;
        for (u32 i = 0; i < class1; ++i) {
            u64 row = sub + 16 + (u64)i * class2 * record;
            for (u32 j = 0; j < class2 && fits(f, row, 1); ++j) {
                u64 rec = row + (u64)j * record;
                i32 v = x_advance(f, rec, vf1) + x_advance(f, rec + size1, vf2);
                if (v != 0) t.matrix[at++] = OtfKernEntry{(u16)(j + 1), clamp16(v)};
            }
        }
    } else {
        t.row_offset = (u32 *)grab(allocator, sizeof(u32));
    }

    RecordList wanted{}, matrix{};
    for (u32 i = 0; i < pairs.count; ++i) {
        u32 first = pairs.pairs[i].key >> 16, second = pairs.pairs[i].key & 0xFFFF;
        for (i32 l = pairs.first_slot[first]; l >= 0; l = pairs.next_slot[l]) {
            for (i32 r = pairs.first_slot[second]; r >= 0; r = pairs.next_slot[r]) {
                list_push(&wanted, slot_key((u32)l, (u32)r), pairs.pairs[i].value, CANDIDATES_START, allocator);
            }
        }
    }
    if (t.matrix_count) {
        // Slots listed per row and per column, each list in ascending slot order.
        u32 *row_head = (u32 *)grab(allocator, (u64)t.class1_count * sizeof(u32));
        u32 *col_head = (u32 *)grab(allocator, (u64)t.class2_count * sizeof(u32));
        u32 *row_next = (u32 *)grab(allocator, (u64)slot_count * sizeof(u32));
        u32 *col_next = (u32 *)grab(allocator, (u64)slot_count * sizeof(u32));
        memset(row_head, 0xFF, (u64)t.class1_count * sizeof(u32));
        memset(col_head, 0xFF, (u64)t.class2_count * sizeof(u32));
        for (u32 s = slot_count; s-- > 0;) {
            if (t.left_class[s]) {
                row_next[s] = row_head[t.left_class[s]];
                row_head[t.left_class[s]] = s;
            }
            if (t.right_class[s]) {
                col_next[s] = col_head[t.right_class[s]];
                col_head[t.right_class[s]] = s;
            }
        }
        for (u32 r = 1; r < t.class1_count; ++r) {
            for (u32 e = t.row_offset[r]; e < t.row_offset[r + 1]; ++e) {
                const OtfKernEntry &entry = t.matrix[e];
                for (u32 l = row_head[r]; l != 0xFFFFFFFFu; l = row_next[l]) {
                    for (u32 c = col_head[entry.column]; c != 0xFFFFFFFFu; c = col_next[c]) {
                        list_push(&matrix, slot_key(l, c), entry.value, CANDIDATES_START, allocator);
                    }
                }
            }
        }
    }
    otf_radix_sort_keys48(wanted.items, wanted.count, allocator);
    otf_radix_sort_keys48(matrix.items, matrix.count, allocator);

    u64 room = (u64)wanted.count + matrix.count;
    t.exceptions = (OtfKernException *)grab(allocator, (room ? room : 1) * sizeof(OtfKernException));
    auto emit = [&](u64 key, i32 value) {
        t.exceptions[t.exception_count++] =
            OtfKernException{(u32)(key >> 21), (u32)(key & 0x1FFFFF), clamp16(value), 0};
    };
    u32 i = 0, j = 0;
    while (i < wanted.count || j < matrix.count) {
        if (j == matrix.count || (i < wanted.count && wanted.items[i].key < matrix.items[j].key)) {
            emit(wanted.items[i].key, wanted.items[i].value);
            ++i;
        } else if (i == wanted.count || matrix.items[j].key < wanted.items[i].key) {
            emit(matrix.items[j].key, 0);
            ++j;
        } else {
            u64 key = wanted.items[i].key;
            if (wanted.items[i].value != matrix.items[j].value) emit(key, wanted.items[i].value);
            ++i;
            // A pair listed twice by a legacy table meets the same matrix entry twice.
            if (i == wanted.count || wanted.items[i].key != key) ++j;
        }
    }
    return t;
}
