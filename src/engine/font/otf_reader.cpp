// The bounds-checked OpenType reader: face location, cmap, metrics and pair kerning.
// Every read goes through the checked reads of otf_reader.h, which answer 0 past the end of
// the font bytes; offsets are summed in 64 bits so no value from the file can wrap a position.
#include "engine/font/otf_reader.h"

#include "lib/memory.h"
#include "lib/radix_sort.h"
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

static void *grab(Allocator *allocator, u64 bytes)
{
    return allocator->alloc(allocator->user, bytes ? bytes : 16, 16, 1);
}

// For arrays filled before they are read: no need to clear them.
static void *grab_uncleared(Allocator *allocator, u64 bytes)
{
    return allocator->alloc(allocator->user, bytes ? bytes : 16, 16, 0);
}

static i16 clamp16(i64 v) { return (i16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// ---- Face and tables ------------------------------------------------------------------------

i32 otf_locate_face(const u8 *data, u32 size, u32 face_index, u32 *face_offset)
{
    OtfSlice f{data, size};
    u64 offset = 0;
    if (data && size >= 4 && otf_u32(f, 0) == TAG_TTCF) {
        if (size < 12 || face_index >= otf_u32(f, 8) || (u64)size < 16 + 4 * (u64)face_index) return 0;
        offset = otf_u32(f, 12 + 4 * (u64)face_index);
    } else if (face_index != 0) {
        return 0;
    }
    if (!data || (u64)size < offset + 12) return 0;
    u32 version = otf_u32(f, offset);
    if (version != 0x00010000u && version != TAG_OTTO && version != TAG_TRUE) return 0;
    u32 tables = otf_u16(f, offset + 4);
    if (tables == 0 || !otf_fits(f, offset + 12, 16 * (u64)tables)) return 0;
    for (u32 i = 0; i < tables; ++i) {
        u64 rec = offset + 12 + 16 * (u64)i;
        if ((u64)otf_u32(f, rec + 8) + otf_u32(f, rec + 12) > size) return 0;
    }
    if (face_offset) *face_offset = (u32)offset;
    return 1;
}

// The directory record of the first table with this tag, or -1.
static i64 find_record(OtfSlice font, u32 face_offset, u32 tag)
{
    if (!otf_fits(font, face_offset, 6)) return -1;
    u32 tables = otf_u16(font, (u64)face_offset + 4);
    for (u32 i = 0; i < tables; ++i) {
        u64 rec = (u64)face_offset + 12 + 16 * (u64)i;
        u32 t = otf_fits(font, rec, 16) ? otf_u32(font, rec) : 0;
        if (t == tag) return (i64)rec;
    }
    return -1;
}

OtfSlice otf_find_table(OtfSlice font, u32 face_offset, u32 tag)
{
    i64 rec = find_record(font, face_offset, tag);
    if (rec < 0) return {nullptr, 0};
    u32 offset = otf_u32(font, (u64)rec + 8), length = otf_u32(font, (u64)rec + 12);
    if (offset > font.size || length > font.size - offset) return {nullptr, 0};
    return {font.data + offset, length};
}

u32 otf_table_offset(OtfSlice font, u32 face_offset, u32 tag)
{
    i64 rec = find_record(font, face_offset, tag);
    return rec < 0 ? 0 : otf_u32(font, (u64)rec + 8);
}

// ---- cmap -----------------------------------------------------------------------------------

struct CodepointSink {
    u32 *out;
    u32 count;
    u32 cap;
    u32 examined;
    OtfGlyphTest test;
    void *user;
};

// False once the sink is full, or once it has examined as many code points as Unicode has:
// groups that overlap, or that the test rejects, cannot make the walk longer than that.
static bool sink_offer(CodepointSink *s, u32 cp)
{
    if (s->count >= s->cap || s->examined >= OTF_MAX_CMAP_EXAMINED) return false;
    ++s->examined;
    if (s->test(s->user, cp)) s->out[s->count++] = cp;
    return s->count < s->cap && s->examined < OTF_MAX_CMAP_EXAMINED;
}

static void cmap_format12(OtfSlice cmap, u64 sub, CodepointSink *s)
{
    u32 groups = otf_u32(cmap, sub + 12);
    u64 room = cmap.size > sub + 16 ? (cmap.size - sub - 16) / 12 : 0;
    if (groups > room) groups = (u32)room;
    for (u32 g = 0; g < groups; ++g) {
        u64 at = sub + 16 + 12 * (u64)g;
        u32 start = otf_u32(cmap, at), end = otf_u32(cmap, at + 4);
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
    u32 segments = otf_u16(cmap, sub + 6) / 2;
    u64 ends = sub + 14, starts = ends + 2 * (u64)segments + 2;
    if (!otf_fits(cmap, ends, 4 * (u64)segments + 2)) return;
    for (u32 i = 0; i < segments; ++i) {
        u32 end = otf_u16(cmap, ends + 2 * (u64)i), start = otf_u16(cmap, starts + 2 * (u64)i);
        if (end < start) continue;
        if (end > 0xFFFE) end = 0xFFFE;
        for (u32 cp = start; cp <= end; ++cp) {
            if (!sink_offer(s, cp)) return;
        }
    }
}

u32 otf_cmap_codepoints(OtfSlice cmap, OtfGlyphTest test, void *user, u32 *out, u32 capacity,
                        Allocator *scratch)
{
    CodepointSink s{out, 0, capacity, 0, test, user};
    i64 chosen = -1;
    u32 chosen_format = 0;
    if (cmap.data && cmap.size >= 4) {
        u32 records = otf_u16(cmap, 2);
        for (u32 i = 0; i < records; ++i) {
            u64 rec = 4 + 8 * (u64)i;
            u32 platform = otf_u16(cmap, rec), encoding = otf_u16(cmap, rec + 2);
            u32 offset = otf_u32(cmap, rec + 4);
            bool accepted = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
            if (!accepted || offset >= cmap.size) continue;
            u32 format = otf_u16(cmap, offset);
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
    if (s.count > 1) {
        // Code points fit in 21 bits; groups in any order sort in three passes.
        u32 *tmp = (u32 *)grab_uncleared(scratch, (u64)s.count * sizeof(u32));
        RadixSortResult sorted = radix_sort_u32(out, nullptr, tmp, nullptr, s.count, RadixSortDesc{0, 21, 8, 0});
        if (sorted.keys != out) memcpy(out, sorted.keys, (u64)s.count * sizeof(u32));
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
    i32 h_ascent = otf_i16(hhea, 4), h_descent = otf_i16(hhea, 6), h_gap = otf_i16(hhea, 8);
    OtfMetrics m{};
    if (os2.size >= 78) {
        u32 selection = otf_u16(os2, 62);
        i32 typo_ascent = otf_i16(os2, 68), typo_descent = otf_i16(os2, 70), typo_gap = otf_i16(os2, 72);
        u32 win_ascent = otf_u16(os2, 74), win_descent = otf_u16(os2, 76);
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
    if (!otf_fits(font, table, 2)) return -1;
    u32 format = otf_u16(font, table);
    if (format == 1) {
        u32 low = 0, high = otf_u16(font, (u64)table + 2);
        while (low < high) {
            u32 mid = low + (high - low) / 2;
            u32 id = otf_u16(font, (u64)table + 4 + 2 * (u64)mid);
            if (id == glyph) return (i32)mid;
            if (id < glyph) low = mid + 1;
            else high = mid;
        }
        return -1;
    }
    if (format == 2) {
        u32 ranges = otf_u16(font, (u64)table + 2);
        for (u32 i = 0; i < ranges; ++i) {
            u64 rec = (u64)table + 4 + 6 * (u64)i;
            if (!otf_fits(font, rec, 6)) break;
            u32 start = otf_u16(font, rec), end = otf_u16(font, rec + 2);
            if (start <= glyph && glyph <= end) return (i32)(otf_u16(font, rec + 4) + glyph - start);
        }
    }
    return -1;
}

u16 otf_classdef_class(OtfSlice font, u32 table, u32 glyph)
{
    if (table == 0) return 0;
    u32 format = otf_u16(font, table);
    if (format == 1) {
        u32 start = otf_u16(font, (u64)table + 2), count = otf_u16(font, (u64)table + 4);
        if (glyph < start || glyph - start >= count) return 0;
        return (u16)otf_u16(font, (u64)table + 6 + 2 * (u64)(glyph - start));
    }
    if (format == 2) {
        u32 ranges = otf_u16(font, (u64)table + 2);
        for (u32 i = 0; i < ranges; ++i) {
            u64 rec = (u64)table + 4 + 6 * (u64)i;
            if (!otf_fits(font, rec, 4)) break;
            u32 start = otf_u16(font, rec), end = otf_u16(font, rec + 2);
            if (start <= glyph && glyph <= end) return (u16)otf_u16(font, rec + 4);
        }
    }
    return 0;
}

// ---- Sorting --------------------------------------------------------------------------------

static void radix_sort_bytes(OtfSortRecord *records, u32 count, u32 passes, Allocator *allocator)
{
    if (count < 2) return;
    OtfSortRecord *tmp = (OtfSortRecord *)grab_uncleared(allocator, (u64)count * sizeof(OtfSortRecord));
    OtfSortRecord *src = records, *dst = tmp;
    for (u32 pass = 0; pass < passes; ++pass) {
        u32 counts[256] = {};
        u32 shift = pass * 8;
        for (u32 i = 0; i < count; ++i) ++counts[(src[i].key >> shift) & 0xFF];
        // A byte every key shares orders nothing: the pass is skipped.
        if (counts[(src[0].key >> shift) & 0xFF] == count) continue;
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
    if (src != records) memcpy(records, src, (u64)count * sizeof(OtfSortRecord));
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
        OtfSortRecord *grown = (OtfSortRecord *)grab_uncleared(allocator, (u64)cap * sizeof(OtfSortRecord));
        if (l->count) memcpy(grown, l->items, (u64)l->count * sizeof(OtfSortRecord));
        l->items = grown;
        l->cap = cap;
    }
    l->items[l->count++] = OtfSortRecord{key, value};
}

// A subtable's first walk: where it lies and the raw records it gave.
struct SubtableVisit {
    u64 offset;
    u32 lookup; // ordinal of the lookup that walked it
    u32 last_lookup; // ordinal of the last lookup that listed it
    u32 first, end;
};

struct KernWalk {
    OtfSlice font;
    OtfKernPairs *out;
    RecordList raw;
    Allocator *allocator;
    u64 budget; // steps left
    u32 stamp;  // the current subtable's mark in `taken`
    u32 *taken; // per glyph id: the stamp of the last subtable that took it as a first glyph
    u32 *class_head; // per class2: first used glyph of the class, or -1
    u32 *class_next; // per glyph id: next used glyph of the same class
    u16 *classes1, *classes2; // per glyph id: classes of the subtable in hand
    u32 *next_free; // per glyph id + 1: union-find over glyphs a range walk has not taken
    // Format 2 rows read so far in the subtable in hand: per class1, its nonzero cells whose
    // column holds a used glyph, as a run of `cells`.
    u32 row_epoch;
    u32 *row_stamp, *row_first, *row_count;
    RecordList cells; // key = column, value = the cell's value
    SubtableVisit *visits;
    u32 visit_count, visit_cap;
    u32 *visit_index; // open addressing over visits by offset: index + 1, 0 empty
    u32 visit_mask;
    u64 *walked;       // per (lookup ordinal, subtable ordinal): the subtable's offset
    u32 walked_count, walked_cap;
    u32 *lookup_first; // per lookup ordinal + 1: its first entry in `walked`
    u32 *class_at;     // per lookup ordinal: the class subtable's ordinal in it + 1, or 0
};

static bool glyph_used(const OtfKernPairs *p, u32 glyph)
{
    return glyph < p->glyph_count && p->first_slot[glyph] >= 0;
}

// Every loop over font data pays here; once the budget is gone every walk stops, so a face
// costs at most its budget whatever its counts and offsets say.
static bool spend(KernWalk *w, u64 steps)
{
    w->out->steps += steps;
    if (w->budget >= steps) {
        w->budget -= steps;
        return true;
    }
    if (!w->out->exhausted) {
        JX_LOG_WARN("font", "otf kern: kerning of a % byte face needs more than % steps; the rest is dropped",
                    w->font.size, w->out->steps - steps + w->budget);
    }
    w->budget = 0;
    w->out->exhausted = 1;
    return false;
}

static u32 value_record_size(u32 format)
{
    return 2 * (u32)__builtin_popcount(format & 0xFF);
}

static i32 x_advance(OtfSlice font, u64 record, u32 format)
{
    if (!(format & 4)) return 0;
    return otf_i16(font, record + 2 * (u64)__builtin_popcount(format & 3));
}

// The header of a PairPos format 2 subtable, offsets made absolute.
struct PairClassTable {
    u64 sub, coverage;
    u32 record;        // bytes of both value records
    i32 x1, x2;        // offsets of XAdvance in the two records' bytes, -1 without
    u32 cd1, cd2;      // ClassDefs, 0 when absent
    u32 class1, class2;
};

static PairClassTable pair_class_table(OtfSlice f, u64 sub)
{
    PairClassTable t{};
    t.sub = sub;
    t.coverage = sub + otf_u16(f, sub + 2);
    u32 vf1 = otf_u16(f, sub + 4), vf2 = otf_u16(f, sub + 6), size1 = value_record_size(vf1);
    t.record = size1 + value_record_size(vf2);
    t.x1 = vf1 & 4 ? 2 * __builtin_popcount(vf1 & 3) : -1;
    t.x2 = vf2 & 4 ? (i32)size1 + 2 * __builtin_popcount(vf2 & 3) : -1;
    u32 cd1 = otf_u16(f, sub + 8), cd2 = otf_u16(f, sub + 10);
    t.cd1 = cd1 ? (u32)(sub + cd1) : 0;
    t.cd2 = cd2 ? (u32)(sub + cd2) : 0;
    t.class1 = otf_u16(f, sub + 12);
    t.class2 = otf_u16(f, sub + 14);
    return t;
}

// The summed XAdvance of cell (c1, c2); 0 past the bytes.
static i32 class_cell(OtfSlice f, const PairClassTable &t, u32 c1, u32 c2)
{
    u64 rec = t.sub + 16 + ((u64)c1 * t.class2 + c2) * t.record;
    return (t.x1 >= 0 ? otf_i16(f, rec + (u32)t.x1) : 0) + (t.x2 >= 0 ? otf_i16(f, rec + (u32)t.x2) : 0);
}

// Cells of row c1 up to the end of the bytes (those past it read as 0), 0 when the row starts
// past them: the cost of reading the row.
static u32 class_row_span(OtfSlice f, const PairClassTable &t, u32 c1)
{
    u64 row = t.sub + 16 + (u64)c1 * t.class2 * t.record;
    if (row >= f.size) return 0;
    u64 room = (f.size - row + t.record - 1) / t.record;
    return room < t.class2 ? (u32)room : t.class2;
}

// Calls fn(c2, value) for each nonzero cell of row c1 in column order; returns false when fn
// does. Whole records are read straight from the bytes, a record cut by their end checked.
template <typename F>
static bool class_row_cells(OtfSlice f, const PairClassTable &t, u32 c1, F fn)
{
    u32 span = class_row_span(f, t, c1);
    if (span == 0) return true;
    u64 row = t.sub + 16 + (u64)c1 * t.class2 * t.record;
    u32 whole = (u32)((f.size - row) / t.record < span ? (f.size - row) / t.record : span);
    const u8 *p = f.data + row;
    for (u32 j = 0; j < whole; ++j, p += t.record) {
        i32 v = (t.x1 >= 0 ? (i16)(p[t.x1] << 8 | p[t.x1 + 1]) : 0) + (t.x2 >= 0 ? (i16)(p[t.x2] << 8 | p[t.x2 + 1]) : 0);
        if (v != 0 && !fn(j, v)) return false;
    }
    for (u32 j = whole; j < span; ++j) {
        i32 v = class_cell(f, t, c1, j);
        if (v != 0 && !fn(j, v)) return false;
    }
    return true;
}

// False once the raw list is full or the budget spent: the subtable stops there. Each record
// costs a step, since a few bytes of classes can name millions of pairs.
static bool raw_append(KernWalk *w, u32 first, u32 second, u32 lookup, u32 subtable, i32 value)
{
    if (w->raw.count >= OTF_MAX_RAW_PAIRS) {
        if (!w->out->exhausted)
            JX_LOG_WARN("font", "otf kern: a % byte face lists more than % kerning pair records; the rest are dropped",
                        w->font.size, OTF_MAX_RAW_PAIRS);
        w->out->exhausted = 1;
        return false;
    }
    if (!spend(w, 1)) return false;
    u64 key = (u64)first << 48 | (u64)second << 32 | (u64)lookup << 16 | subtable;
    list_push(&w->raw, key, value, RAW_PAIRS_START, w->allocator);
    return true;
}

// Calls fn(glyph, record) for each glyph below glyph_count that the range records at
// `ranges` (start, end, ...) hold, in record order, each glyph once: the first record holding
// a glyph takes it. Taken glyphs are skipped through a union-find over the glyph ids, so
// overlapping ranges cost no more than the glyphs they hold.
template <typename F>
static void walk_ranges(KernWalk *w, u64 ranges, u32 count, u32 record, F fn)
{
    OtfSlice f = w->font;
    u32 n = w->out->glyph_count;
    if (!spend(w, n)) return;
    u32 *next = w->next_free;
    for (u32 g = 0; g <= n; ++g) next[g] = g;
    auto find = [next](u32 g) {
        u32 root = g;
        while (next[root] != root) root = next[root];
        while (next[g] != root) {
            u32 up = next[g];
            next[g] = root;
            g = up;
        }
        return root;
    };
    for (u32 i = 0; i < count; ++i) {
        u64 rec = ranges + (u64)record * i;
        if (!spend(w, 1) || !otf_fits(f, rec, record)) return;
        u32 start = otf_u16(f, rec), end = otf_u16(f, rec + 2);
        if (end >= n) end = n - 1;
        if (start > end) continue;
        for (u32 g = find(start); g <= end; g = find(g + 1)) {
            if (!spend(w, 1)) return;
            next[g] = g + 1;
            if (!fn(g, rec)) return;
        }
    }
}

// The class of every glyph id in a ClassDef, as otf_classdef_class gives it one by one.
static void classdef_fill(KernWalk *w, u32 table, u16 *out)
{
    OtfSlice f = w->font;
    u32 n = w->out->glyph_count;
    memset(out, 0, (u64)n * sizeof(u16));
    if (table == 0) return;
    u32 format = otf_u16(f, table);
    if (format == 1) {
        u32 start = otf_u16(f, (u64)table + 2), count = otf_u16(f, (u64)table + 4);
        for (u32 g = start; g < n && g - start < count; ++g) {
            if (!spend(w, 1)) return;
            out[g] = (u16)otf_u16(f, (u64)table + 6 + 2 * (u64)(g - start));
        }
    } else if (format == 2) {
        walk_ranges(w, (u64)table + 4, otf_u16(f, (u64)table + 2), 6, [&](u32 g, u64 rec) {
            out[g] = (u16)otf_u16(f, rec + 4);
            return true;
        });
    }
}

// The glyphs of a Coverage in coverage order, one index after the other.
struct CoverageCursor {
    u64 table;
    u32 format;
    u32 range; // range record holding index `base` onwards
    u32 base;
};

// The index-th glyph of the Coverage (indices asked in ascending order), or -1.
static i64 coverage_next(KernWalk *w, CoverageCursor *c, u32 index)
{
    OtfSlice f = w->font;
    if (c->format == 1) {
        if (index >= otf_u16(f, c->table + 2)) return -1;
        return otf_u16(f, c->table + 4 + 2 * (u64)index);
    }
    u32 ranges = otf_u16(f, c->table + 2);
    for (; c->range < ranges; ++c->range) {
        u64 rec = c->table + 4 + 6 * (u64)c->range;
        if (!spend(w, 1) || !otf_fits(f, rec, 6)) return -1;
        u32 start = otf_u16(f, rec), end = otf_u16(f, rec + 2);
        u32 span = end >= start ? end - start + 1 : 0;
        if (index - c->base < span) return start + (index - c->base);
        c->base += span;
    }
    return -1;
}

// Calls fn(glyph) for each used glyph the Coverage lists, each once.
template <typename F>
static void for_each_covered_used(KernWalk *w, u64 coverage, F fn)
{
    OtfSlice f = w->font;
    const OtfKernPairs *p = w->out;
    ++w->stamp;
    auto visit = [&](u32 g) {
        if (!glyph_used(p, g) || w->taken[g] == w->stamp) return true;
        w->taken[g] = w->stamp;
        return fn(g);
    };
    u32 format = otf_u16(f, coverage);
    if (format == 1) {
        u32 count = otf_u16(f, coverage + 2);
        for (u32 i = 0; i < count; ++i) {
            u64 at = coverage + 4 + 2 * (u64)i;
            if (!spend(w, 1) || !otf_fits(f, at, 2)) break;
            if (!visit(otf_u16(f, at))) return;
        }
        return;
    }
    walk_ranges(w, coverage + 4, otf_u16(f, coverage + 2), 6, [&](u32 g, u64) { return visit(g); });
}

static void pairpos_format1(KernWalk *w, u64 sub, u32 lookup, u32 subtable)
{
    OtfSlice f = w->font;
    CoverageCursor coverage{sub + otf_u16(f, sub + 2), otf_u16(f, sub + otf_u16(f, sub + 2)), 0, 0};
    u32 vf1 = otf_u16(f, sub + 4), vf2 = otf_u16(f, sub + 6);
    u32 size1 = value_record_size(vf1), record = 2 + size1 + value_record_size(vf2);
    u32 sets = otf_u16(f, sub + 8);
    ++w->stamp;
    for (u32 i = 0; i < sets; ++i) {
        if (!spend(w, 1)) return;
        i64 first = coverage_next(w, &coverage, i);
        if (first < 0) return; // later sets have no first glyph either
        // A first glyph listed again adds nothing: only its first records count.
        if (!glyph_used(w->out, (u32)first) || w->taken[first] == w->stamp) continue;
        w->taken[first] = w->stamp;
        u64 at = sub + 10 + 2 * (u64)i;
        u32 offset = otf_u16(f, at);
        if (offset == 0 || !otf_fits(f, at, 2)) continue;
        u64 set = sub + offset;
        u32 count = otf_u16(f, set);
        for (u32 j = 0; j < count; ++j) {
            u64 rec = set + 2 + (u64)j * record;
            if (!spend(w, 1) || !otf_fits(f, rec, 2)) break;
            u32 second = otf_u16(f, rec);
            if (!glyph_used(w->out, second)) continue;
            i32 v = x_advance(f, rec + 2, vf1) + x_advance(f, rec + 2 + size1, vf2);
            if (v != 0 && !raw_append(w, (u32)first, second, lookup, subtable, v)) return;
        }
    }
}

static void pairpos_format2(KernWalk *w, u64 sub, u32 lookup, u32 subtable)
{
    OtfSlice f = w->font;
    const OtfKernPairs *p = w->out;
    PairClassTable t = pair_class_table(f, sub);
    if (t.class1 == 0 || t.class2 == 0) return;
    if (!spend(w, (u64)p->glyph_count + t.class2)) return;

    classdef_fill(w, t.cd1, w->classes1);
    classdef_fill(w, t.cd2, w->classes2);
    for (u32 c = 0; c < t.class2; ++c) w->class_head[c] = 0xFFFFFFFFu;
    for (u32 g = p->glyph_count; g-- > 0;) {
        if (!glyph_used(p, g)) continue;
        u32 c = w->classes2[g];
        if (c >= t.class2) continue;
        w->class_next[g] = w->class_head[c];
        w->class_head[c] = g;
    }
    ++w->row_epoch;
    w->cells.count = 0;
    for_each_covered_used(w, t.coverage, [&](u32 first) {
        u32 c1 = w->classes1[first];
        if (c1 >= t.class1) return true;
        // Glyphs of one class share a row: it is read once.
        if (w->row_stamp[c1] != w->row_epoch) {
            w->row_stamp[c1] = w->row_epoch;
            w->row_first[c1] = w->cells.count;
            if (spend(w, class_row_span(f, t, c1))) {
                class_row_cells(f, t, c1, [&](u32 j, i32 v) {
                    if (w->class_head[j] != 0xFFFFFFFFu) list_push(&w->cells, j, v, 64, w->allocator);
                    return true;
                });
            }
            w->row_count[c1] = w->cells.count - w->row_first[c1];
        }
        for (u32 k = 0; k < w->row_count[c1]; ++k) {
            const OtfSortRecord &cell = w->cells.items[w->row_first[c1] + k];
            for (u32 g = w->class_head[cell.key]; g != 0xFFFFFFFFu; g = w->class_next[g]) {
                if (!raw_append(w, first, g, lookup, subtable, cell.value)) return false;
            }
        }
        return true;
    });
}

// Class pairs with a nonzero value in a format 2 subtable.
static u64 pairpos_class_pairs(KernWalk *w, u64 sub)
{
    OtfSlice f = w->font;
    PairClassTable t = pair_class_table(f, sub);
    u64 count = 0;
    for (u32 i = 0; i < t.class1; ++i) {
        u32 span = class_row_span(f, t, i);
        if (span == 0 || !spend(w, span)) break;
        class_row_cells(f, t, i, [&](u32, i32) {
            ++count;
            return true;
        });
    }
    return count;
}

// The visit of the subtable at `offset`, or null when it was never walked.
static SubtableVisit *visit_find(KernWalk *w, u64 offset)
{
    if (!w->visit_index) return nullptr;
    for (u32 h = (u32)(offset * 0x9E3779B97F4A7C15ull >> 32) & w->visit_mask;; h = (h + 1) & w->visit_mask) {
        u32 i = w->visit_index[h];
        if (i == 0) return nullptr;
        if (w->visits[i - 1].offset == offset) return &w->visits[i - 1];
    }
}

static SubtableVisit *visit_add(KernWalk *w, u64 offset, u32 lookup)
{
    if (w->visit_count == w->visit_cap) {
        u32 cap = w->visit_cap ? w->visit_cap * 2 : 64;
        SubtableVisit *grown = (SubtableVisit *)grab(w->allocator, (u64)cap * sizeof(SubtableVisit));
        if (w->visit_count) memcpy(grown, w->visits, (u64)w->visit_count * sizeof(SubtableVisit));
        w->visits = grown;
        w->visit_cap = cap;
        // The index keeps at least half its buckets empty.
        w->visit_mask = cap * 2 - 1;
        w->visit_index = (u32 *)grab(w->allocator, (u64)cap * 2 * sizeof(u32));
        for (u32 i = 0; i < w->visit_count; ++i) {
            u32 h = (u32)(w->visits[i].offset * 0x9E3779B97F4A7C15ull >> 32) & w->visit_mask;
            while (w->visit_index[h]) h = (h + 1) & w->visit_mask;
            w->visit_index[h] = i + 1;
        }
    }
    SubtableVisit *v = &w->visits[w->visit_count++];
    *v = SubtableVisit{offset, lookup, lookup, w->raw.count, w->raw.count};
    u32 h = (u32)(offset * 0x9E3779B97F4A7C15ull >> 32) & w->visit_mask;
    while (w->visit_index[h]) h = (h + 1) & w->visit_mask;
    w->visit_index[h] = w->visit_count;
    return v;
}

static void walked_push(KernWalk *w, u64 offset)
{
    if (w->walked_count == w->walked_cap) {
        u32 cap = w->walked_cap ? w->walked_cap * 2 : 64;
        u64 *grown = (u64 *)grab(w->allocator, (u64)cap * sizeof(u64));
        if (w->walked_count) memcpy(grown, w->walked, (u64)w->walked_count * sizeof(u64));
        w->walked = grown;
        w->walked_cap = cap;
    }
    w->walked[w->walked_count++] = offset;
}

// A subtable's records, the first time it is met.
static void subtable_expand(KernWalk *w, u64 sub, u32 lookup, u32 subtable)
{
    OtfSlice f = w->font;
    u32 format = otf_u16(f, sub);
    // Value records without XAdvance carry no kerning.
    bool kerns = ((otf_u16(f, sub + 4) | otf_u16(f, sub + 6)) & 4) != 0;
    if (format == 1 && kerns) pairpos_format1(w, sub, lookup, subtable);
    if (format == 2 && kerns) pairpos_format2(w, sub, lookup, subtable);
}

static void gpos_walk(KernWalk *w, u64 gpos)
{
    OtfSlice f = w->font;
    OtfKernPairs *p = w->out;
    u64 features = gpos + otf_u16(f, gpos + 6), lookups = gpos + otf_u16(f, gpos + 8);
    u32 lookup_count = otf_u16(f, lookups);
    u8 *marked = (u8 *)grab(w->allocator, lookup_count);
    w->lookup_first = (u32 *)grab(w->allocator, ((u64)lookup_count + 1) * sizeof(u32));
    w->class_at = (u32 *)grab(w->allocator, ((u64)lookup_count + 1) * sizeof(u32));
    u32 feature_count = otf_u16(f, features);
    for (u32 i = 0; i < feature_count; ++i) {
        u64 rec = features + 2 + 6 * (u64)i;
        if (!spend(w, 1) || !otf_fits(f, rec, 6)) break;
        if (otf_u32(f, rec) != TAG_KERN) continue;
        u64 feature = features + otf_u16(f, rec + 4);
        u32 count = otf_u16(f, feature + 2);
        for (u32 j = 0; j < count; ++j) {
            u64 at = feature + 4 + 2 * (u64)j;
            if (!spend(w, 1) || !otf_fits(f, at, 2)) break;
            u32 index = otf_u16(f, at);
            if (index < lookup_count) marked[index] = 1;
        }
    }
    // First the pair subtables of each lookup, in order. A subtable listed again in the same
    // lookup adds nothing (a lookup counts its first record of a pair) and is left out. The
    // class subtable with the most kerned class pairs becomes the matrix.
    u64 best_pairs = 0;
    u32 ordinal = 0;
    for (u32 l = 0; l < lookup_count; ++l) {
        if (!marked[l]) continue;
        w->lookup_first[ordinal] = w->walked_count;
        u64 lookup = lookups + otf_u16(f, lookups + 2 + 2 * (u64)l);
        u32 type = otf_u16(f, lookup), subtables = otf_u16(f, lookup + 4);
        for (u32 s = 0; s < subtables; ++s) {
            u64 at = lookup + 6 + 2 * (u64)s;
            if (!spend(w, 1) || !otf_fits(f, at, 2)) break;
            u64 sub = lookup + otf_u16(f, at);
            u32 real_type = type;
            if (type == 9) {
                real_type = otf_u16(f, sub + 2);
                sub += otf_u32(f, sub + 4);
            }
            if (real_type != 2) continue;
            SubtableVisit *seen = visit_find(w, sub);
            if (seen && seen->last_lookup == ordinal) continue;
            if (seen) seen->last_lookup = ordinal;
            if (!seen) {
                visit_add(w, sub, ordinal);
                // A class count of 65535 would wrap the stored counts (count + 1 in 16 bits):
                // such a subtable never becomes the matrix, its pairs stay exceptions.
                bool kerns = ((otf_u16(f, sub + 4) | otf_u16(f, sub + 6)) & 4) != 0;
                bool storable = otf_u16(f, sub + 12) < 0xFFFF && otf_u16(f, sub + 14) < 0xFFFF;
                if (otf_u16(f, sub) == 2 && kerns && storable && sub <= 0xFFFFFFFFu) {
                    u64 n = pairpos_class_pairs(w, sub);
                    if (n > best_pairs) {
                        best_pairs = n;
                        p->class_subtable = (u32)sub;
                    }
                }
            }
            walked_push(w, sub);
        }
        ++ordinal;
    }
    w->lookup_first[ordinal] = w->walked_count;
    // Then the records of every subtable but the matrix's: each walked once, its records
    // copied for a later lookup that lists it again (they count again there). The matrix's
    // cells join the sums without ever becoming records: a cell stands for every pair of its
    // two classes.
    for (u32 o = 0; o < ordinal; ++o) {
        for (u32 at = w->lookup_first[o]; at < w->lookup_first[o + 1]; ++at) {
            u64 sub = w->walked[at];
            u32 sub_ordinal = at - w->lookup_first[o];
            if (p->class_subtable && sub == p->class_subtable) {
                w->class_at[o] = sub_ordinal + 1;
                ++p->class_lookups;
                continue;
            }
            SubtableVisit *v = visit_find(w, sub);
            if (v->lookup == o) {
                v->first = w->raw.count;
                subtable_expand(w, sub, o, sub_ordinal);
                v->end = w->raw.count;
                continue;
            }
            for (u32 r = v->first; r < v->end; ++r) {
                OtfSortRecord rec = w->raw.items[r];
                if (!raw_append(w, (u32)(rec.key >> 48), (u32)(rec.key >> 32) & 0xFFFF, o, sub_ordinal, rec.value))
                    break;
            }
        }
    }
}

static void pairs_push(OtfKernPair **items, u32 *count, u32 *cap, u32 key, i32 value, Allocator *allocator)
{
    if (*count == *cap) {
        u32 grown_cap = *cap ? *cap * 2 : 8;
        OtfKernPair *grown = (OtfKernPair *)grab_uncleared(allocator, (u64)grown_cap * sizeof(OtfKernPair));
        if (*count) memcpy(grown, *items, (u64)*count * sizeof(OtfKernPair));
        *items = grown;
        *cap = grown_cap;
    }
    (*items)[(*count)++] = OtfKernPair{key, value};
}

// The class subtable's value for a glyph pair, before it is multiplied by its lookups.
static i32 class_value(const KernWalk *w, const PairClassTable &t, u32 first, u32 second)
{
    const OtfKernPairs *p = w->out;
    u32 row = p->class_row[first], col = p->class_col[second];
    return row && col ? class_cell(w->font, t, row - 1, col - 1) : 0;
}

// Same glyph pair: the first record of each lookup counts, lookups add up. The class
// subtable's cell counts in every lookup that lists it, unless an earlier subtable of that
// lookup has a record for the pair. Kept are the pairs whose sum differs from the matrix's
// value (the cell times those lookups): a pair that sums to 0 under a kerned cell too.
static void sum_raw_pairs(KernWalk *w)
{
    OtfKernPairs *p = w->out;
    PairClassTable t = pair_class_table(w->font, p->class_subtable);
    radix_sort_bytes(w->raw.items, w->raw.count, 8, w->allocator);
    const OtfSortRecord *r = w->raw.items;
    u32 i = 0;
    while (i < w->raw.count) {
        u64 pair = r[i].key >> 32;
        i32 cell = p->class_subtable ? class_value(w, t, (u32)(pair >> 16), (u32)pair & 0xFFFF) : 0;
        i64 matrix = (i64)cell * p->class_lookups, sum = matrix;
        u64 last_lookup = ~0ull;
        for (; i < w->raw.count && (r[i].key >> 32) == pair; ++i) {
            u64 lookup = (r[i].key >> 16) & 0xFFFF;
            if (lookup == last_lookup) continue;
            last_lookup = lookup;
            u32 class_at = w->class_at[lookup];
            if (cell == 0 || class_at == 0) sum += r[i].value;
            else if ((r[i].key & 0xFFFF) < class_at - 1) sum += r[i].value - cell; // ahead of the cell
        }
        i32 value = (i32)(sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum);
        if (value != clamp16(matrix)) pairs_push(&p->pairs, &p->count, &p->cap, (u32)pair, value, w->allocator);
    }
}

// Whether the class subtable kerns any pair of used glyphs. Rows past the bytes hold no
// cells, so this reads no more cells than the bytes hold.
static bool class_kerns_used(KernWalk *w)
{
    const OtfKernPairs *p = w->out;
    if (!p->class_subtable) return false;
    PairClassTable t = pair_class_table(w->font, p->class_subtable);
    u8 *rows = (u8 *)grab(w->allocator, t.class1 + 1), *cols = (u8 *)grab(w->allocator, t.class2 + 1);
    for (u32 g = 0; g < p->glyph_count; ++g) {
        if (!glyph_used(p, g)) continue;
        rows[p->class_row[g]] = 1;
        cols[p->class_col[g]] = 1;
    }
    bool kerns = false;
    for (u32 i = 1; i <= t.class1 && !kerns; ++i) {
        if (!rows[i]) continue;
        u32 span = class_row_span(w->font, t, i - 1);
        if (span == 0 || !spend(w, span)) break;
        class_row_cells(w->font, t, i - 1, [&](u32 j, i32) {
            kerns = cols[j + 1] != 0;
            return !kerns;
        });
    }
    return kerns;
}

static void legacy_kern(KernWalk *w, u64 kern)
{
    OtfSlice f = w->font;
    OtfKernPairs *p = w->out;
    if (kern == 0 || otf_u16(f, kern) != 0) return;
    u32 tables = otf_u16(f, kern + 2);
    u64 sub = kern + 4;
    for (u32 t = 0; t < tables && otf_fits(f, sub, 6); ++t) {
        u32 length = otf_u16(f, sub + 2), coverage = otf_u16(f, sub + 4);
        if ((coverage >> 8) == 0 && (coverage & 1)) {
            u32 count = otf_u16(f, sub + 6);
            for (u32 i = 0; i < count; ++i) {
                u64 rec = sub + 14 + 6 * (u64)i;
                if (!spend(w, 1) || !otf_fits(f, rec, 6) || p->count >= OTF_MAX_RAW_PAIRS) break;
                u32 left = otf_u16(f, rec), right = otf_u16(f, rec + 2);
                i32 v = otf_i16(f, rec + 4);
                if (v != 0 && glyph_used(p, left) && glyph_used(p, right)) {
                    pairs_push(&p->pairs, &p->count, &p->cap, left << 16 | right, v, w->allocator);
                }
            }
        }
        // A length shorter than the subtable header cannot lead to a next subtable: stop
        // rather than read the same one again and again.
        if (length < 14) break;
        sub += length;
    }
}

static void kern_walk_begin(KernWalk *w, OtfKernPairs *out, OtfSlice font, u32 face_offset, const u32 *glyph_ids,
                            u32 slot_count, Allocator *allocator)
{
    *out = OtfKernPairs{};
    *w = KernWalk{};
    w->font = font;
    w->out = out;
    w->allocator = allocator;
    w->budget = OTF_KERN_WORK_BASE + (u64)OTF_KERN_WORK_PER_BYTE * font.size;
    u32 maxp = otf_table_offset(font, face_offset, TAG_MAXP);
    if (maxp == 0) return;
    out->glyph_count = otf_u16(font, (u64)maxp + 4);
    if (out->glyph_count == 0) return;
    u32 n = out->glyph_count;
    out->first_slot = (i32 *)grab(allocator, (u64)n * sizeof(i32));
    out->next_slot = (i32 *)grab(allocator, (u64)slot_count * sizeof(i32));
    for (u32 g = 0; g < n; ++g) out->first_slot[g] = -1;
    for (u32 s = 0; s < slot_count; ++s) {
        out->next_slot[s] = -1;
        u32 g = glyph_ids[s];
        if (g >= n) continue;
        out->next_slot[s] = out->first_slot[g];
        out->first_slot[g] = (i32)s;
    }
    w->taken = (u32 *)grab(allocator, (u64)n * sizeof(u32));
    w->class_head = (u32 *)grab(allocator, 65536 * sizeof(u32));
    w->class_next = (u32 *)grab(allocator, (u64)n * sizeof(u32));
    w->classes1 = (u16 *)grab(allocator, (u64)n * sizeof(u16));
    w->classes2 = (u16 *)grab(allocator, (u64)n * sizeof(u16));
    w->next_free = (u32 *)grab(allocator, ((u64)n + 1) * sizeof(u32));
    out->class_row = (u16 *)grab(allocator, (u64)n * sizeof(u16));
    out->class_col = (u16 *)grab(allocator, (u64)n * sizeof(u16));
    w->row_stamp = (u32 *)grab(allocator, 65536 * sizeof(u32));
    w->row_first = (u32 *)grab(allocator, 65536 * sizeof(u32));
    w->row_count = (u32 *)grab(allocator, 65536 * sizeof(u32));
}

// Rows and columns of the class subtable for every glyph id.
static void class_subtable_fill(KernWalk *w)
{
    OtfKernPairs *p = w->out;
    if (!p->class_subtable) return;
    PairClassTable t = pair_class_table(w->font, p->class_subtable);
    classdef_fill(w, t.cd1, w->classes1);
    classdef_fill(w, t.cd2, w->classes2);
    for (u32 g = 0; g < p->glyph_count; ++g) p->class_col[g] = w->classes2[g] < t.class2 ? (u16)(w->classes2[g] + 1) : 0;
    for_each_covered_used(w, t.coverage, [&](u32 g) {
        p->class_row[g] = w->classes1[g] < t.class1 ? (u16)(w->classes1[g] + 1) : 0;
        return true;
    });
}

static void kern_walk_pairs(KernWalk *w, u32 face_offset)
{
    OtfKernPairs *p = w->out;
    if (p->glyph_count == 0) return;
    u32 gpos = otf_table_offset(w->font, face_offset, TAG_GPOS);
    if (gpos != 0) gpos_walk(w, gpos);
    class_subtable_fill(w);
    if (w->raw.count) sum_raw_pairs(w);
    // The legacy table serves faces whose GPOS kerns none of the glyphs in use.
    bool kerned = false;
    for (u32 i = 0; i < p->count && !kerned; ++i) kerned = p->pairs[i].value != 0;
    if (!kerned && !class_kerns_used(w)) legacy_kern(w, otf_table_offset(w->font, face_offset, TAG_KERN));
}

OtfKernPairs otf_kern_pairs(const u8 *data, u32 size, u32 face_offset, const u32 *glyph_ids,
                            u32 slot_count, Allocator *allocator)
{
    OtfKernPairs out;
    KernWalk w;
    kern_walk_begin(&w, &out, OtfSlice{data, size}, face_offset, glyph_ids, slot_count, allocator);
    kern_walk_pairs(&w, face_offset);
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
    OtfKernPairs pairs;
    KernWalk w;
    kern_walk_begin(&w, &pairs, f, face_offset, glyph_ids, slot_count, allocator);
    kern_walk_pairs(&w, face_offset);
    OtfKernTables t{};
    t.left_class = (u16 *)grab(allocator, (u64)slot_count * sizeof(u16));
    t.right_class = (u16 *)grab(allocator, (u64)slot_count * sizeof(u16));

    if (pairs.class_subtable) {
        PairClassTable c = pair_class_table(f, pairs.class_subtable);
        t.class1_count = (u16)(c.class1 + 1);
        t.class2_count = (u16)(c.class2 + 1);
        for (u32 s = 0; s < slot_count; ++s) {
            u32 g = glyph_ids[s];
            if (g >= pairs.glyph_count) continue;
            t.left_class[s] = pairs.class_row[g];
            t.right_class[s] = pairs.class_col[g];
        }
        // Rows past the bytes hold no cells: their offsets repeat the last one.
        t.row_offset = (u32 *)grab(allocator, ((u64)t.class1_count + 1) * sizeof(u32));
        RecordList cells{};
        for (u32 i = 0; i < c.class1; ++i) {
            class_row_cells(f, c, i, [&](u32 j, i32 v) {
                list_push(&cells, j + 1, clamp16((i64)v * pairs.class_lookups), CANDIDATES_START, allocator);
                return true;
            });
            t.row_offset[i + 2] = cells.count;
        }
        t.matrix_count = cells.count;
        t.matrix = (OtfKernEntry *)grab(allocator, (u64)t.matrix_count * sizeof(OtfKernEntry));
        for (u32 i = 0; i < cells.count; ++i) t.matrix[i] = OtfKernEntry{(u16)cells.items[i].key, (i16)cells.items[i].value};
    } else {
        t.row_offset = (u32 *)grab(allocator, sizeof(u32));
    }

    // Every listed glyph pair is an exception, given to the slots that show its glyphs. GPOS
    // pairs come sorted; a legacy table's come in its order, and a pair it lists twice is an
    // exception twice.
    bool sorted = true;
    for (u32 i = 1; i < pairs.count && sorted; ++i) sorted = pairs.pairs[i - 1].key <= pairs.pairs[i].key;
    if (!sorted) {
        RecordList list{};
        for (u32 i = 0; i < pairs.count; ++i)
            list_push(&list, pairs.pairs[i].key, pairs.pairs[i].value, CANDIDATES_START, allocator);
        otf_radix_sort_keys48(list.items, list.count, allocator);
        for (u32 i = 0; i < pairs.count; ++i) pairs.pairs[i] = OtfKernPair{(u32)list.items[i].key, list.items[i].value};
    }

    // The slots that show each glyph, lowest first, at most OTF_MAX_SLOTS_PER_GLYPH of them:
    // several code points may share a glyph, and each pair of their slots is an exception.
    u32 n = pairs.glyph_count;
    u32 *glyph_slots = (u32 *)grab_uncleared(allocator, (u64)n * OTF_MAX_SLOTS_PER_GLYPH * sizeof(u32));
    u8 *glyph_slot_count = (u8 *)grab(allocator, n);
    for (u32 s = 0; s < slot_count; ++s) {
        u32 g = glyph_ids[s];
        if (g < n && glyph_slot_count[g] < OTF_MAX_SLOTS_PER_GLYPH)
            glyph_slots[(u64)g * OTF_MAX_SLOTS_PER_GLYPH + glyph_slot_count[g]++] = s;
    }
    u64 wanted = 0;
    for (u32 k = 0; k < pairs.count; ++k)
        wanted += (u32)glyph_slot_count[pairs.pairs[k].key >> 16] * glyph_slot_count[pairs.pairs[k].key & 0xFFFF];
    u32 total = wanted < OTF_MAX_KERN_EXCEPTIONS ? (u32)wanted : OTF_MAX_KERN_EXCEPTIONS;
    if (wanted > total)
        JX_LOG_WARN("font", "otf kern: kerning needs % exceptions, more than %; the rest are dropped", wanted, total);
    OtfSortRecord *slot_pairs = (OtfSortRecord *)grab_uncleared(allocator, (u64)total * sizeof(OtfSortRecord));
    u32 count = 0;
    for (u32 k = 0; k < pairs.count && count < total; ++k) {
        u32 a = pairs.pairs[k].key >> 16, b = pairs.pairs[k].key & 0xFFFF;
        for (u32 i = 0; i < glyph_slot_count[a] && count < total; ++i) {
            for (u32 j = 0; j < glyph_slot_count[b] && count < total; ++j) {
                u32 l = glyph_slots[(u64)a * OTF_MAX_SLOTS_PER_GLYPH + i];
                u32 r = glyph_slots[(u64)b * OTF_MAX_SLOTS_PER_GLYPH + j];
                slot_pairs[count++] = OtfSortRecord{slot_key(l, r), pairs.pairs[k].value};
            }
        }
    }
    otf_radix_sort_keys48(slot_pairs, count, allocator);
    t.exceptions = (OtfKernException *)grab_uncleared(allocator, (u64)(count ? count : 1) * sizeof(OtfKernException));
    for (u32 i = 0; i < count; ++i) {
        u64 key = slot_pairs[i].key;
        t.exceptions[i] = OtfKernException{(u32)(key >> 21), (u32)(key & 0x1FFFFF), clamp16(slot_pairs[i].value), 0};
    }
    t.exception_count = count;
    return t;
}
