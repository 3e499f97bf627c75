// otf_reader.h: a bounds-checked reader of the OpenType tables a runtime font needs.
//
// It locates a face inside font bytes (a plain sfnt or one face of a collection) and checks
// its table directory before anything else reads the face; it enumerates the code points the
// cmap maps, picks the vertical metrics, and turns GPOS (or legacy 'kern') pair kerning into
// a class matrix plus an exception list over the caller's glyph slots.
//
// Font bytes are outside input: no offset, count or length from the file is trusted. Every
// field is read through a check against the end of the bytes; a field past the end reads as
// 0, so a truncated table yields an empty walk. Nothing here fails: missing tables give the
// documented fallbacks (scan of 32..0xFFFF, hhea metrics, empty kerning). Glyph outlines and
// glyph lookup live in sfnt_face.h.
//
// Memory: arrays come from the caller's Allocator (16-byte aligned, zeroed) and are never
// freed piece by piece; callers pass scratch allocators.
#pragma once

#include "lib/base.h"

struct Allocator;

// A byte range of the font; an absent table is {null, 0}.
struct OtfSlice {
    const u8 *data;
    u32 size;
};

// Checked big-endian reads, shared by everything that reads font bytes: a field that does not
// lie wholly inside the slice reads as 0. Positions are 64-bit, so offsets summed from the
// file cannot wrap.
inline bool otf_fits(OtfSlice s, u64 at, u64 bytes) { return at <= s.size && bytes <= s.size - at; }
inline u32 otf_u8(OtfSlice s, u64 at) { return otf_fits(s, at, 1) ? s.data[at] : 0; }
inline u32 otf_u16(OtfSlice s, u64 at)
{
    return otf_fits(s, at, 2) ? (u32)s.data[at] << 8 | s.data[at + 1] : 0;
}
inline u32 otf_u32(OtfSlice s, u64 at)
{
    if (!otf_fits(s, at, 4)) return 0;
    return (u32)s.data[at] << 24 | (u32)s.data[at + 1] << 16 | (u32)s.data[at + 2] << 8 | s.data[at + 3];
}
inline i32 otf_i16(OtfSlice s, u64 at) { return (i16)(u16)otf_u16(s, at); }

// Font units; descent is negative below the baseline.
struct OtfMetrics {
    i32 ascent;
    i32 descent;
    i32 line_gap;
};

struct OtfKernPair {
    u32 key; // first glyph << 16 | second glyph
    i32 value;
};

// The pair kerning of a face over the glyphs that the caller's slots use, as the class
// subtable with the most kerned class pairs (kept as classes, never expanded into pairs) plus
// the glyph pairs whose summed kerning that matrix does not give.
struct OtfKernPairs {
    OtfKernPair *pairs; // sorted by key: the face's summed value, 0 where lookups cancel a cell
    u32 count;
    u32 cap;
    i32 *first_slot; // per glyph id: first slot showing the glyph, or -1
    i32 *next_slot;  // per slot: next slot showing the same glyph, or -1
    u32 glyph_count; // numGlyphs from 'maxp'
    u32 class_subtable; // offset in the font bytes of the class subtable, or 0
    u32 class_lookups;  // kerning lookups that list it: each adds its cells once
    u16 *class_row;     // per glyph id: class1 + 1 when its coverage holds the glyph, else 0
    u16 *class_col;     // per glyph id: class2 + 1, 0 past its class count or without one
    u64 steps;     // work spent walking the tables
    i32 exhausted; // 1 when the work budget or a cap ran out and the rest was dropped
};

// One matrix entry: a column (second-glyph class + 1) and its value.
struct OtfKernEntry {
    u16 column;
    i16 value;
};

// One pair of slots the matrix does not answer correctly.
struct OtfKernException {
    u32 left;
    u32 right;
    i16 value;
    u16 spare; // 0
};

// Kerning over glyph slots. Lookup of (L, R): an exception for the pair, else the entry of
// row left_class[L] whose column is right_class[R], else 0. That gives exactly the face's
// summed kerning for the two glyphs.
struct OtfKernTables {
    u16 *left_class;  // per slot: 0 no row, else first-glyph class + 1
    u16 *right_class; // per slot: second-glyph class + 1, 0 without class subtable
    u16 class1_count; // Class1Count + 1, 0 without class subtable
    u16 class2_count; // Class2Count + 1, 0 without class subtable
    u32 *row_offset;  // class1_count + 1 entries ({0} without class subtable)
    OtfKernEntry *matrix; // rows in ascending column order, nonzero values only
    u32 matrix_count;
    OtfKernException *exceptions; // ascending by (left, right)
    u32 exception_count;
};

// Slots are keyed in 21 bits when kerning is extracted.
#define OTF_MAX_KERN_SLOTS 2097152u
// Pair records of the subtables that are not the class matrix are capped here, with a WARN;
// further nonzero pairs are dropped. Installed faces need under 16,000; the cap keeps a face
// whose second class subtable names every glyph pair (25 million pairs for 5,000 glyphs)
// to about 100 million instructions of kerning.
#define OTF_MAX_RAW_PAIRS 131072u
// Kerning work is bounded by the face's bytes: every step of every walk over the tables, and
// every raw pair record, is paid from a budget of this base plus this much per byte; when it
// runs out the walks stop with a WARN and the kerning found so far is kept.
#define OTF_KERN_WORK_BASE (1u << 18)
#define OTF_KERN_WORK_PER_BYTE 16u
// Exceptions are found per glyph pair and given to the slots that show the glyphs: to at
// most this many slots per glyph (the lowest), and at most this many exceptions in all (a
// WARN, the rest dropped).
#define OTF_MAX_SLOTS_PER_GLYPH 16u
#define OTF_MAX_KERN_EXCEPTIONS 131072u
// The cmap walk examines at most this many code points (all of Unicode once).
#define OTF_MAX_CMAP_EXAMINED 0x110000u

// 1 when the bytes hold a usable face with that index (every table inside the bytes); writes
// the offset of its table directory when face_offset is not null.
i32 otf_locate_face(const u8 *data, u32 size, u32 face_index, u32 *face_offset);
// The table's bytes, or the empty slice when absent or not inside the font.
OtfSlice otf_find_table(OtfSlice font, u32 face_offset, u32 tag);
// The table's offset from its directory record, 0 when absent; the length is not checked.
u32 otf_table_offset(OtfSlice font, u32 face_offset, u32 tag);

// Tags as big-endian numbers.
#define OTF_TAG(a, b, c, d) ((u32)(a) << 24 | (u32)(b) << 16 | (u32)(c) << 8 | (u32)(d))

// Admits a code point when nonzero (a glyph index).
typedef i32 (*OtfGlyphTest)(void *user, u32 code_point);

// Code points the cmap maps (format 12, else format 4, else a scan of 32..0xFFFF) that the
// test admits: at most capacity, sorted ascending and unique. Returns the count. At most
// OTF_MAX_CMAP_EXAMINED code points are offered to the test. scratch gives the sort's
// temporary array (one u32 per code point written).
u32 otf_cmap_codepoints(OtfSlice cmap, OtfGlyphTest test, void *user, u32 *out, u32 capacity,
                        Allocator *scratch);
// Vertical metrics from OS/2 (typographic or Windows values) or hhea.
OtfMetrics otf_metrics(const u8 *data, u32 size, u32 face_offset);

// Kerning over slots; glyph_ids holds the glyph of each slot. slot_count above
// OTF_MAX_KERN_SLOTS is a fatal assertion.
OtfKernTables otf_kern_tables(const u8 *data, u32 size, u32 face_offset, const u32 *glyph_ids,
                              u32 slot_count, Allocator *allocator);
// The class subtable and the pairs it does not answer (the first step of otf_kern_tables).
OtfKernPairs otf_kern_pairs(const u8 *data, u32 size, u32 face_offset, const u32 *glyph_ids,
                            u32 slot_count, Allocator *allocator);

// Coverage index of a glyph, or -1. table is the Coverage's offset in the font.
i32 otf_coverage_index(OtfSlice font, u32 table, u32 glyph);
// Class of a glyph in a ClassDef; 0 when unlisted, table 0 or an unknown format.
u16 otf_classdef_class(OtfSlice font, u32 table, u32 glyph);

struct OtfSortRecord {
    u64 key;
    i32 value;
};
// Stable sort by the low 48 bits of the keys.
void otf_radix_sort_keys48(OtfSortRecord *records, u32 count, Allocator *allocator);
