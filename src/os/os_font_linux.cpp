// System fonts on fontconfig: "sans-serif" stands for the UI font and "monospace" for the
// fixed-pitch default; weights go through FC_WEIGHT and the per-character fallback through
// fontconfig's charset matching.
#include "os/os_font.h"

#include "lib/utf.h"
#include "lib/wyhash.h"
#include "os/os_file.h"
#include "os/os_log.h"
#include "os/os_memory.h"

#include <fontconfig/fontconfig.h>
#include <string.h>

#define OS_FONT_UI_FAMILY "sans-serif"
#define OS_FONT_FIXED_FAMILY "monospace"
// Longest family name that the weight-suffix trial builds.
#define OS_FONT_SUFFIXED_NAME_MAX 256u

// Separate families for some weights in many font sets ("Segoe UI Semibold").
static const struct {
    u16 weight;
    const char *suffix;
} WEIGHT_FAMILY_SUFFIXES[] = {
    {100, " Thin"},   {200, " Extralight"}, {300, " Light"},     {350, " Semilight"},
    {500, " Medium"}, {600, " Semibold"},   {800, " Extrabold"}, {900, " Black"},
};

// FC_WIDTH for stretch 1..9.
static const i32 FC_WIDTH_FOR_STRETCH[9] = {50, 63, 75, 87, 100, 113, 125, 150, 200};

// ---- Checks on names and bytes ------------------------------------------------------------

static b32 fc_ready(void)
{
    if (FcInit()) return 1;
    JX_LOG_ERROR("os", "os_font: FcInit failed");
    return 0;
}

static b32 family_name_ok(const char *family)
{
    u64 len = strlen(family);
    b32 ok = len <= 0xFFFFFFFFu;
    for (u32 at = 0, cp = 0; ok && at < len; ok = cp != UTF_INVALID) {
        at += utf8_decode_one(family, (u32)len, at, &cp);
    }
    if (!ok) JX_LOG_ERROR("os", "os_font: family name conversion failed");
    return ok;
}

static u32 be16(const u8 *p) { return (u32)p[0] << 8 | p[1]; }
static u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

static b32 sfnt_tag(u32 tag)
{
    return tag == 0x00010000u || tag == 0x4F54544Fu /* OTTO */ || tag == 0x74727565u /* true */;
}

// An sfnt offset table at offset whose table directory lies inside the bytes.
static b32 sfnt_face_at(const u8 *data, u32 size, u64 offset)
{
    if (offset + 12 > size || !sfnt_tag(be32(data + offset))) return 0;
    return offset + 12 + 16ull * be16(data + offset + 4) <= size;
}

// The bytes must be a TrueType/OpenType font, or a collection that has the face.
static b32 face_ok(const OsFont *f)
{
    if (be32(f->data) == 0x74746366u /* ttcf */) {
        u32 count = be32(f->data + 8);
        u64 entry = 12 + 4ull * f->face_index;
        if (f->face_index >= count || entry + 4 > f->size ||
            !sfnt_face_at(f->data, f->size, be32(f->data + entry))) {
            JX_LOG_ERROR("os", "os_font: no member of the % byte collection matches the selected face",
                         f->size);
            return 0;
        }
        return 1;
    }
    if (f->face_index == 0 && sfnt_face_at(f->data, f->size, 0)) return 1;
    JX_LOG_ERROR("os", "os_font: % is not a TrueType or OpenType font with face %", f->path,
                 f->face_index);
    return 0;
}

// ---- Reading a face -------------------------------------------------------------------------

// Reads the whole file into one block behind the 64-byte header, with the path after the bytes.
static OsFont *read_face(const char *path, u32 face_index)
{
    u64 path_bytes = strlen(path) + 1;
    u64 size = os_file_size(path);
    if (size <= 16 || size > 0xFFFFFFFFull || path_bytes > 0xFFFFFFFFull) {
        JX_LOG_ERROR("os", "os_font: cannot read font file % (%)", path, size);
        return nullptr;
    }
    u64 alloc_size = OS_FONT_HEADER_SIZE + size + path_bytes;
    u8 *block = (u8 *)os_mem_alloc(alloc_size);
    if (!block) return nullptr;
    OsFont *f = (OsFont *)block;
    f->source_kind = OS_FONT_SOURCE_BYTES;
    f->data = block + OS_FONT_HEADER_SIZE;
    f->size = (u32)size;
    f->face_index = face_index;
    f->alloc_size = alloc_size;
    memcpy(f->data + size, path, path_bytes);
    f->path = (const char *)(f->data + size);
    u32 got = os_read_file_range(path, 0, f->size, f->data);
    if (got != f->size) {
        JX_LOG_ERROR("os", "os_font: cannot read font file % (%)", path, got);
        os_mem_release(block, alloc_size);
        return nullptr;
    }
    if (!face_ok(f)) {
        os_mem_release(block, alloc_size);
        return nullptr;
    }
    f->hash = wyhash(f->data, f->size, f->face_index);
    return f;
}

// The face a fontconfig font pattern names. Variable fonts keep their named instance in the
// index's high bits; the bytes are the same, and the instance is not told apart here.
static OsFont *read_pattern_face(FcPattern *font)
{
    FcChar8 *file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return nullptr;
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    return read_face((const char *)file, (u32)index & 0xFFFFu);
}

// ---- Matching -------------------------------------------------------------------------------

// 1 when one of the font's family names is family (case-insensitive).
static b32 has_family(FcPattern *font, const char *family)
{
    FcChar8 *name = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        if (FcStrCmpIgnoreCase(name, (const FcChar8 *)family) == 0) return 1;
    }
    return 0;
}

// A request pattern; weight is an OpenType weight, 0 for none. Null after a log line.
static FcPattern *request_pattern(const char *family, u32 weight, b32 italic)
{
    FcPattern *pat = FcPatternCreate();
    if (!pat) {
        JX_LOG_ERROR("os", "os_font: FcPatternCreate failed");
        return nullptr;
    }
    if (family) FcPatternAddString(pat, FC_FAMILY, (const FcChar8 *)family);
    if (weight) FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType((int)weight));
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    return pat;
}

// The installed font fontconfig picks for the request (the caller destroys it), or null. No
// match at all means no font is installed (a bare machine, a configuration that lists no
// folder): a quiet null like a family that is not installed, since the caller has a font of its
// own to fall back on and would ask again.
static FcPattern *match(const char *family, u32 weight, b32 italic)
{
    FcPattern *pat = request_pattern(family, weight, italic);
    if (!pat) return nullptr;
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern *font = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!font && result != FcResultNoMatch) JX_LOG_ERROR("os", "os_font: FcFontMatch failed (%)", (i32)result);
    return font;
}

// The weight-named family ("<family> Semibold") when it is installed under exactly that name.
static FcPattern *match_weight_family(const char *family, u32 weight, b32 italic)
{
    for (const auto &w : WEIGHT_FAMILY_SUFFIXES) {
        if (w.weight != weight) continue;
        u64 a = strlen(family), b = strlen(w.suffix);
        if (a == 0 || a + b >= OS_FONT_SUFFIXED_NAME_MAX) return nullptr;
        char name[OS_FONT_SUFFIXED_NAME_MAX];
        memcpy(name, family, a);
        memcpy(name + a, w.suffix, b + 1);
        FcPattern *font = match(name, 400, italic);
        if (font && has_family(font, name)) return font;
        if (font) FcPatternDestroy(font);
        return nullptr;
    }
    return nullptr;
}

// ---- Public -----------------------------------------------------------------------------------

OsFont *os_font_open_system(const OsFontDesc *desc, Allocator *allocator)
{
    (void)allocator;
    const char *family = desc ? desc->family : nullptr;
    if (family && !family_name_ok(family)) return nullptr;
    if (!fc_ready()) return nullptr;

    b32 italic = desc && desc->italic;
    u32 weight = 0;
    const char *name = family;
    if (family || (desc && desc->monospace)) {
        if (!family) name = OS_FONT_FIXED_FAMILY;
        weight = desc->weight ? desc->weight : desc->bold ? 700 : 400;
    } else {
        // The UI font keeps its own weight unless one is asked for.
        name = OS_FONT_UI_FAMILY;
        if (desc) weight = desc->weight ? desc->weight : desc->bold ? 700 : 0;
    }

    FcPattern *font = family ? match_weight_family(family, weight, italic) : nullptr;
    if (!font) {
        font = match(name, weight, italic);
        if (!font) return nullptr;
        // A named family that is not installed comes back as some other family: refuse it
        // quietly, so the caller can try its next candidate.
        if (family && !has_family(font, family)) {
            FcPatternDestroy(font);
            return nullptr;
        }
    }
    OsFont *f = read_pattern_face(font);
    FcPatternDestroy(font);
    return f;
}

OsFont *os_font_open_fallback(const OsFontDesc *desc, u32 code_point, Allocator *allocator)
{
    (void)allocator;
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) return nullptr;
    i32 stretch = desc ? desc->stretch : 0;
    if (stretch < 0 || stretch > 9) return nullptr;
    const char *family = desc && desc->family && desc->family[0] ? desc->family : nullptr;
    if (family && !family_name_ok(family)) return nullptr;
    if (!fc_ready()) return nullptr;

    u32 weight = desc && desc->weight ? desc->weight : desc && desc->bold ? 700 : 400;
    FcPattern *pat = request_pattern(family, weight, desc && desc->italic);
    FcCharSet *chars = FcCharSetCreate();
    if (!pat || !chars) {
        if (pat) FcPatternDestroy(pat);
        if (chars) FcCharSetDestroy(chars);
        if (!chars) JX_LOG_ERROR("os", "os_font: FcCharSetCreate failed");
        return nullptr;
    }
    FcPatternAddInteger(pat, FC_WIDTH, FC_WIDTH_FOR_STRETCH[(stretch ? stretch : 5) - 1]);
    FcCharSetAddChar(chars, code_point);
    FcPatternAddCharSet(pat, FC_CHARSET, chars);
    FcCharSetDestroy(chars);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);

    // Best first; the first face that really has the character is the system's choice.
    FcResult result = FcResultNoMatch;
    FcFontSet *fonts = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
    FcPatternDestroy(pat);
    OsFont *f = nullptr;
    for (int i = 0; fonts && i < fonts->nfont && !f; ++i) {
        FcCharSet *has = nullptr;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetHasChar(has, code_point)) {
            continue;
        }
        FcChar8 *format = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch &&
            strcmp((const char *)format, "TrueType") != 0 && strcmp((const char *)format, "CFF") != 0) {
            continue; // bitmap and Type 1 fonts have no bytes the font runtime can read
        }
        // That face itself: opening its family by name again could land on another face of
        // the family (a light cut, say) that lacks the character.
        f = read_pattern_face(fonts->fonts[i]);
    }
    if (fonts) FcFontSetDestroy(fonts);
    return f;
}

OsFont *os_font_open_for_codepoint(const OsFontDesc *desc, u32 code_point, Allocator *allocator)
{
    return os_font_open_fallback(desc, code_point, allocator);
}

void os_font_close(OsFont *font)
{
    if (font) os_mem_release(font, font->alloc_size);
}

u32 os_font_source_kind(const OsFont *font)
{
    return font ? font->source_kind : (u32)OS_FONT_SOURCE_BYTES;
}

const u8 *os_font_source_bytes(const OsFont *font, u32 *size, u32 *face_index)
{
    b32 bytes = font && font->source_kind == OS_FONT_SOURCE_BYTES;
    if (size) *size = bytes ? font->size : 0;
    if (face_index) *face_index = bytes ? font->face_index : 0;
    return bytes ? font->data : nullptr;
}

u64 os_font_hash(const OsFont *font) { return font ? font->hash : 0; }

const char *os_font_source_path(const OsFont *font) { return font ? font->path : ""; }

// ---- Outline queries ----------------------------------------------------------------------

#define OS_FONT_OUTLINES_ONLY(name)                                                            \
    JX_ASSERTF(false, "assert triggered: " name                                               \
                      ": OUTLINES-only API; linux always reports OS_FONT_SOURCE_BYTES (fontconfig file bytes)")

const u8 *os_font_cmap_table(const OsFont *font, u32 *size)
{
    (void)font;
    if (size) *size = 0;
    JX_ASSERTF(false, "assert triggered: os_font_cmap_table: OUTLINES-only API; linux always "
                      "reports OS_FONT_SOURCE_BYTES");
    return nullptr;
}

const u8 *os_font_kern_tables(const OsFont *font, u32 *size)
{
    (void)font;
    if (size) *size = 0;
    OS_FONT_OUTLINES_ONLY("os_font_kern_tables");
    return nullptr;
}

i32 os_font_metrics(const OsFont *font, OsFontMetrics *out)
{
    (void)font, (void)out;
    OS_FONT_OUTLINES_ONLY("os_font_metrics");
    return 0;
}

u32 os_font_glyph_index(const OsFont *font, u32 code_point)
{
    (void)font, (void)code_point;
    OS_FONT_OUTLINES_ONLY("os_font_glyph_index");
    return 0;
}

i32 os_font_glyph_advance(const OsFont *font, u32 glyph)
{
    (void)font, (void)glyph;
    OS_FONT_OUTLINES_ONLY("os_font_glyph_advance");
    return 0;
}

i32 os_font_glyph_outline(const OsFont *font, u32 glyph, const OsFontOutlineSink *sink)
{
    (void)font, (void)glyph, (void)sink;
    OS_FONT_OUTLINES_ONLY("os_font_glyph_outline");
    return 0;
}
