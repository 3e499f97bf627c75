// os_font.h: the fonts installed on the machine, through fontconfig.
//
// Opening a family by name, weight and style gives the font file's bytes (the whole file when
// the face lives in a collection, with the face's index), a 64-bit content hash and the file's
// path; the fallback query opens the installed face that the system would use for one
// character. On this platform fonts always come as bytes (OS_FONT_SOURCE_BYTES): the outline
// queries at the end exist for platforms that hand out outlines, and here they stop the
// program with an assertion.
//
// Failure: every open returns null. A family that is not installed, or a machine with no font
// installed at all, is a silent null, so a caller can try its next candidate or its own font;
// system failures and unreadable font files log one ERROR line (category "os"). The calls may run on any thread; an OsFont holds only memory.
#pragma once

#include "lib/base.h"

struct Allocator;

enum {
    OS_FONT_SOURCE_BYTES = 0,
    OS_FONT_SOURCE_OUTLINES = 1,
};

// Zero fields mean the defaults. Read only during the call.
struct OsFontDesc {
    const char *family; // UTF-8; null: the system's UI font ("sans-serif"), or "monospace"
                        // when monospace is set
    u16 weight;         // 100..900; 0: 700 when bold, else 400 (the UI font keeps its own
                        // weight unless bold)
    i32 italic;         // non-zero asks for an italic face
    i32 stretch;        // 1..9, condensed to expanded; 0: 5 (normal); used by the fallback only
    i32 bold;           // used when weight is 0
    i32 monospace;      // with no family, the system's fixed-pitch font
};

// The header of one block of memory that holds the font bytes right behind it.
struct OsFont {
    u32 source_kind;  // OS_FONT_SOURCE_BYTES
    u8 *data;         // the font file (a whole collection when the face lives in one)
    u32 size;         // bytes at data, more than 16
    u32 face_index;   // the face inside a collection, 0 for a single font
    u64 hash;         // wyhash of the bytes seeded with face_index
    u64 alloc_size;   // the whole block
    const char *path; // the file the bytes were read from (inside the block)
};
#define OS_FONT_HEADER_SIZE 64u
static_assert(sizeof(OsFont) <= OS_FONT_HEADER_SIZE, "the font header must fit its 64 bytes");

// Opens the best face of the named family (or of the UI font) for the weight and italic asked
// for. The weights 100, 200, 300, 350, 500, 600, 800 and 900 first try the family with the
// suffix " Thin", " Extralight", " Light", " Semilight", " Medium", " Semibold", " Extrabold"
// or " Black", where such a family is installed. Null when the family is not installed (the
// system would substitute another) or the file cannot be read. allocator is not used.
OsFont *os_font_open_system(const OsFontDesc *desc, Allocator *allocator);
// Opens the installed face that holds a glyph for code_point, preferring the description's
// family, weight, italic and stretch. Null for surrogates, values above U+10FFFF, a stretch
// outside 0..9, or when no installed face has the character. allocator is not used.
OsFont *os_font_open_fallback(const OsFontDesc *desc, u32 code_point, Allocator *allocator);
// The same query under the name the font runtime uses.
OsFont *os_font_open_for_codepoint(const OsFontDesc *desc, u32 code_point, Allocator *allocator);
// Releases the font's block. Null does nothing.
void os_font_close(OsFont *font);

// The source kind; OS_FONT_SOURCE_BYTES for every font here (and for null).
u32 os_font_source_kind(const OsFont *font);
// The font bytes, with their size and the face index when the pointers are given. Null (size
// and index 0) for a null font or one that is not bytes.
const u8 *os_font_source_bytes(const OsFont *font, u32 *size, u32 *face_index);
// The content hash: equal for two opens of the same face of the same file. 0 for null.
u64 os_font_hash(const OsFont *font);
// The path of the font file. "" for null.
const char *os_font_source_path(const OsFont *font);

// ---- Outline queries (fatal on this platform) -------------------------------------------

// The vertical metrics of a face, in font units.
struct OsFontMetrics {
    i32 units_per_em;
    i32 hhea_ascent, hhea_descent, hhea_line_gap;
    i32 has_os2, use_typo_metrics;
    i32 typo_ascender, typo_descender, typo_line_gap;
    i32 win_ascent, win_descent;
};

// Receives a glyph outline, point by point.
struct OsFontOutlineSink {
    void *user;
    void (*move_to)(void *user, f32 x, f32 y);
    void (*line_to)(void *user, f32 x, f32 y);
    void (*quad_to)(void *user, f32 cx, f32 cy, f32 x, f32 y);
    void (*cubic_to)(void *user, f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y);
};

// The face's cmap table bytes; sets *size to 0 first when given.
const u8 *os_font_cmap_table(const OsFont *font, u32 *size);
// Bytes holding the face's kerning tables, readable as a face at offset 0; sets *size to 0
// first when given.
const u8 *os_font_kern_tables(const OsFont *font, u32 *size);
// Non-zero when out was filled.
i32 os_font_metrics(const OsFont *font, OsFontMetrics *out);
u32 os_font_glyph_index(const OsFont *font, u32 code_point);
i32 os_font_glyph_advance(const OsFont *font, u32 glyph);
// Non-zero when the outline was delivered.
i32 os_font_glyph_outline(const OsFont *font, u32 glyph, const OsFontOutlineSink *sink);
