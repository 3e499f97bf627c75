// The sfnt backend: checked glyph lookup, advances and outlines over stb_truetype's face.
//
// stb_truetype reads font data without bounds checks, so its part here is kept to what has
// been checked: the face initialisation runs after sfnt_face_check, a simple TrueType glyph is
// decoded after its bytes were walked here exactly as stb_truetype will walk them, and
// composite glyphs and CFF charstrings are run here with depth, point and step limits (the
// composite transform and the charstring operators follow stb_truetype's, so outlines of
// sound fonts come out vertex for vertex the same).
#include "engine/font/sfnt_face.h"

#include "engine/font/msdf_shape.h"
#include "engine/font/otf_reader.h"
#include "lib/memory.h"

#include <math.h>
#include <string.h>

// stb_truetype allocates only while decoding a glyph; the hook hands it the allocator of the
// call in progress on this thread, since one face state is shared by every lane.
static thread_local Allocator *t_stb_allocator;

// A zero-byte request is raised to 16, so a null result means that no decode has set this thread's
// allocator or that the allocator itself returned null.
static void *stb_alloc(u64 bytes)
{
    Allocator *a = t_stb_allocator;
    return a ? a->alloc(a->user, bytes ? bytes : 16, 16, 0) : nullptr;
}

// Both macros must be defined before the include below, because stb_truetype falls back to malloc
// and free when they are missing. Freeing does nothing: the memory stays with the caller's
// allocator.
#define STBTT_malloc(x, u) ((void)(u), stb_alloc((u64)(x)))
#define STBTT_free(x, u) ((void)(x), (void)(u))
#include "engine/font/stb_truetype_include.h"

// The library's record lives in raw storage inside SfntFace and is reached by casts, so a larger
// record would overwrite whatever follows that storage.
static_assert(sizeof(stbtt_fontinfo) <= sizeof(SfntFace::stb), "stb_truetype's face record grew");

static const u32 TAG_CMAP = OTF_TAG('c', 'm', 'a', 'p');
static const u32 TAG_HEAD = OTF_TAG('h', 'e', 'a', 'd');
static const u32 TAG_HHEA = OTF_TAG('h', 'h', 'e', 'a');
static const u32 TAG_HMTX = OTF_TAG('h', 'm', 't', 'x');
static const u32 TAG_MAXP = OTF_TAG('m', 'a', 'x', 'p');
static const u32 TAG_GLYF = OTF_TAG('g', 'l', 'y', 'f');
static const u32 TAG_LOCA = OTF_TAG('l', 'o', 'c', 'a');
// The trailing space belongs to the four-character tag; without it the directory lookup would not
// match.
static const u32 TAG_CFF = OTF_TAG('C', 'F', 'F', ' ');

// The record is meaningful only after sfnt_face_init has succeeded; before that its offsets are
// zero.
static const stbtt_fontinfo *stb_of(const SfntFace *face) { return (const stbtt_fontinfo *)face->stb; }

// ---- Checked reads over the whole font ------------------------------------------------------

static OtfSlice bytes_of(const SfntFace *f) { return OtfSlice{f->data, f->size}; }
// These reads take positions from the start of the font and are bounded by the whole font, not by
// one table. A position past its table but inside the font yields a neighbour's bytes, so table
// limits need their own check.
static u32 be8(const SfntFace *f, u64 at) { return otf_u8(bytes_of(f), at); }
static u32 be16(const SfntFace *f, u64 at) { return otf_u16(bytes_of(f), at); }
static u32 be32(const SfntFace *f, u64 at) { return otf_u32(bytes_of(f), at); }

// ---- Face check -----------------------------------------------------------------------------

// The end of the CFF INDEX at `at`, as stb_truetype's INDEX walk computes it, when the whole
// INDEX lies inside the table; else 0.
static u64 cff_index_end(OtfSlice cff, u64 at, u32 *count_out)
{
    // The position is compared first, so the unsigned subtraction cannot wrap.
    if (at > cff.size || cff.size - at < 2) return 0;
    u32 count = otf_u16(cff, at);
    if (count_out) *count_out = count;
    // An empty INDEX is just its two-byte count, with no offset size and no offsets.
    if (count == 0) return at + 2;
    if (cff.size - at < 3) return 0;
    u32 offsize = cff.data[at + 2];
    if (offsize < 1 || offsize > 4) return 0;
    // There is one more offset than there are items, the extra one marking the end of the last
    // item. With at 4, count 2 and offsize 1, the offsets start at 7 and the data at 7 + 1 * 3 =
    // 10.
    u64 offsets = at + 3, data = offsets + (u64)offsize * (count + 1);
    if (data > cff.size) return 0;
    u64 last = 0;
    for (u32 i = 0; i < offsize; ++i) last = last << 8 | cff.data[offsets + (u64)offsize * count + i];
    // INDEX offsets count from 1, so a last offset of 1 means no data. Continuing the example,
    // data 10 and a last offset of 9 end the INDEX at 10 + 9 - 1 = 18.
    if (last < 1 || data + last - 1 > cff.size) return 0;
    return data + last - 1;
}

// The checks stb_truetype's CFF initialisation needs: it walks the table as if it were 512 MB
// long, so every INDEX and range it follows must end inside the table. Its dictionary reads
// are bounded by the dictionary, so they are run on the real bytes to learn the offsets.
static const char *cff_check(OtfSlice cff)
{
    if (cff.size < 4) return "CFF header";
    // The third header byte is the header's length, which is where the name INDEX begins.
    u64 at = cff.data[2];
    u32 top_count = 0;
    // The name, top dictionary, string and global subroutine INDEXes lie back to back, so each
    // start is the previous end. A failure gives 0, which carries through to the single test
    // below.
    u64 name_end = cff_index_end(cff, at, nullptr);
    u64 top_end = name_end ? cff_index_end(cff, name_end, &top_count) : 0;
    u64 strings_end = top_end ? cff_index_end(cff, top_end, nullptr) : 0;
    u64 gsubrs_end = strings_end ? cff_index_end(cff, strings_end, nullptr) : 0;
    if (!gsubrs_end || top_count == 0) return "CFF INDEX";

    stbtt__buf whole = stbtt__new_buf(cff.data, cff.size);
    stbtt__buf top_index = stbtt__buf_range(&whole, (int)name_end, (int)(top_end - name_end));
    stbtt__buf top = stbtt__cff_index_get(top_index, 0);
    // These are the values that hold when an operator is absent, because the dictionary reader
    // leaves its output alone then. A missing charstring type therefore counts as type 2.
    stbtt_uint32 charstrings = 0, cstype = 2, fdarray = 0, fdselect = 0, priv[2] = {0, 0};
    // Operators by number: 17 is the charstrings offset and 18 the private dictionary; the 0x100
    // bit marks two-byte operators, where 6 is the charstring type, 36 the font dictionary array
    // and 37 the glyph selector.
    stbtt__dict_get_ints(&top, 17, 1, &charstrings);
    stbtt__dict_get_ints(&top, 0x100 | 6, 1, &cstype);
    stbtt__dict_get_ints(&top, 0x100 | 36, 1, &fdarray);
    stbtt__dict_get_ints(&top, 0x100 | 37, 1, &fdselect);
    stbtt__dict_get_ints(&top, 18, 2, priv);
    // The private entry is stored as size first, then offset.
    if (priv[0] && priv[1]) {
        if ((u64)priv[1] + priv[0] > cff.size) return "CFF private dictionary";
        stbtt__buf pdict = stbtt__buf_range(&whole, (int)priv[1], (int)priv[0]);
        stbtt_uint32 subrs = 0;
        stbtt__dict_get_ints(&pdict, 19, 1, &subrs);
        // The local subroutine offset is relative to the start of the private dictionary, not to
        // the table.
        if (subrs && !cff_index_end(cff, (u64)priv[1] + subrs, nullptr)) return "CFF subrs";
    }
    // stb_truetype refuses these itself, before reading further.
    if (cstype != 2 || charstrings == 0 || (fdarray && !fdselect)) return nullptr;
    // Just the start of the selector data is tested here; sfnt_face_init later cuts its length to
    // the end of the table.
    if (fdarray && (!cff_index_end(cff, fdarray, nullptr) || fdselect >= cff.size)) return "CFF font dictionaries";
    if (!cff_index_end(cff, charstrings, nullptr)) return "CFF charstrings";
    return nullptr;
}

// Returns null when nothing was found wrong, otherwise a short name of the part that failed. A
// null result does not promise that stb_truetype will accept the face: sfnt_face_init still has to
// look at its answer.
const char *sfnt_face_check(const u8 *data, u32 size, u32 face_offset)
{
    OtfSlice font{data, size};
    OtfSlice cmap = otf_find_table(font, face_offset, TAG_CMAP);
    OtfSlice head = otf_find_table(font, face_offset, TAG_HEAD);
    OtfSlice hhea = otf_find_table(font, face_offset, TAG_HHEA);
    OtfSlice maxp = otf_find_table(font, face_offset, TAG_MAXP);
    // stb_truetype reads the encoding records, head's indexToLocFormat at 50, hhea's
    // numberOfHMetrics at 34 (here) and maxp's numGlyphs at 4.
    if (!cmap.data || cmap.size < 4 || (cmap.size - 4) / 8 < otf_u16(cmap, 2)) return "cmap records";
    if (!head.data || head.size < 54) return "head";
    if (!hhea.data || hhea.size < 36) return "hhea";
    if (!otf_find_table(font, face_offset, TAG_HMTX).data) return "hmtx";
    // A missing maxp is let through because stb_truetype then assumes 0xFFFF glyphs; a present one
    // must reach the end of its glyph count.
    if (maxp.data && maxp.size < 6) return "maxp";
    // A glyf table takes precedence, so a CFF table beside it is not examined, matching the choice
    // stb_truetype makes.
    if (otf_find_table(font, face_offset, TAG_GLYF).data) return nullptr; // glyphs are checked one by one
    OtfSlice cff = otf_find_table(font, face_offset, TAG_CFF);
    return cff.data ? cff_check(cff) : nullptr;
}

// Returns 1 when the face can be used, else 0. The face keeps pointers into data, so the bytes
// must outlive it.
i32 sfnt_face_init(SfntFace *face, const u8 *data, u32 size, u32 face_offset)
{
    *face = SfntFace{};
    face->data = data;
    face->size = size;
    face->face_offset = face_offset;
    // This has to come before stbtt_InitFont, which follows the same offsets without checking
    // them.
    if (sfnt_face_check(data, size, face_offset)) return 0;
    stbtt_fontinfo *info = (stbtt_fontinfo *)face->stb;
    if (!stbtt_InitFont(info, data, (int)face_offset)) return 0;
    // A nonzero CFF size is also what glyph_vertices uses later to choose the charstring path.
    if (info->cff.size) {
        // stb_truetype takes the CFF table to be 512 MB long; everything it reads while a
        // glyph is decoded must end with the table instead.
        OtfSlice cff = otf_find_table(OtfSlice{data, size}, face_offset, TAG_CFF);
        info->cff.size = (int)cff.size;
        // The selector buffer starts inside the table, so its new length is what remains behind
        // that start: for a 1000-byte table with the selector at 900, that is 100.
        if (info->fdselect.size) info->fdselect.size = (int)(cff.data + cff.size - info->fdselect.data);
    }
    return 1;
}

// ---- Glyph lookup ---------------------------------------------------------------------------

i32 sfnt_glyph_index(void *face, u32 code_point)
{
    const SfntFace *f = (const SfntFace *)face;
    if (code_point > 0x7FFFFFFFu) return 0;
    // This is the absolute offset of the cmap subtable that stb_truetype picked during
    // initialisation.
    u64 map = stb_of(f)->index_map;
    u32 format = be16(f, map);
    if (format == 0) {
        u32 bytes = be16(f, map + 2);
        // The length includes the six header bytes, so 262 covers code points 0 to 255. Testing
        // for more than 6 first keeps the subtraction from wrapping.
        return bytes > 6 && code_point < bytes - 6 ? (i32)be8(f, map + 6 + code_point) : 0;
    }
    if (format == 6) {
        u32 first = be16(f, map + 6), count = be16(f, map + 8);
        // Format 6 is one dense run of glyph numbers, so the distance from the first code point is
        // the array index.
        if (code_point >= first && code_point < first + count) return (i32)be16(f, map + 10 + 2 * (u64)(code_point - first));
        return 0;
    }
    if (format == 4) {
        // stb_truetype's search over the header's searchRange, entrySelector and rangeShift,
        // in its 32-bit arithmetic; every read is checked instead of trusted.
        if (code_point > 0xFFFF) return 0;
        // The header stores these values doubled, as byte counts, hence the halving.
        u32 segments = be16(f, map + 6) >> 1, range = be16(f, map + 8) >> 1;
        u32 selector = be16(f, map + 10), shift = be16(f, map + 12) >> 1;
        u32 ends = (u32)map + 14, search = ends;
        if (code_point >= be16(f, (u64)search + shift * 2)) search += shift * 2;
        // The search position is kept one entry before the candidates, so that it ends on the last
        // segment whose end lies below the code point; adding 2 afterwards gives the first segment
        // that reaches it. With ends 0x5A, 0x7A, 0xFFFF, range 2, selector 1 and shift 1, code
        // point 0x61 halves the range to 1, passes 0x5A and lands on item 1.
        search -= 2;
        // Past 16 halvings the range is 0 and further steps change nothing.
        for (u32 step = 0; step < selector && step < 17; ++step) {
            range >>= 1;
            if (code_point > be16(f, (u64)(u32)(search + range * 2))) search += range * 2;
        }
        search += 2;
        u32 item = (u16)((search - ends) >> 1);
        // The arrays follow one another: segment ends, a two-byte pad, starts, deltas, range
        // offsets. The extra 2 in each position is that pad.
        u64 start_at = map + 14 + segments * 2 + 2 + 2 * (u64)item;
        u32 start = be16(f, start_at), last = be16(f, (u64)ends + 2 * (u64)item);
        // The search ignores gaps between segments, so a code point below the start of the segment
        // found is unmapped.
        if (code_point < start || code_point > last) return 0;
        u64 offset_at = map + 14 + segments * 6 + 2 + 2 * (u64)item;
        u32 offset = be16(f, offset_at);
        // The delta works modulo 65536, which the cast provides: 0x41 with a delta of -29 gives
        // glyph 36.
        if (offset == 0) return (u16)(code_point + (u32)(i16)(u16)be16(f, map + 14 + segments * 4 + 2 + 2 * (u64)item));
        // A nonzero range offset is measured from the position of its own field, which is why
        // offset_at is part of the sum.
        return (i32)be16(f, offset + (u64)(code_point - start) * 2 + offset_at);
    }
    if (format == 12 || format == 13) {
        // A group count of 2^31 or more turns negative here, and the loop then does not run.
        i32 low = 0, high = (i32)be32(f, map + 12);
        while (low < high) {
            i32 mid = low + ((high - low) >> 1);
            u64 group = map + 16 + 12 * (u64)mid;
            // A group past the end of the font reads as 0..0, so a nonzero code point moves low
            // upward and the search still ends.
            u32 start = be32(f, group), end = be32(f, group + 4);
            if (code_point < start) {
                high = mid;
            } else if (code_point > end) {
                low = mid + 1;
            } else {
                u32 glyph = be32(f, group + 8);
                // Format 12 numbers glyphs consecutively within a group, so for a group starting
                // at 0x4E00 with glyph 500, 0x4E05 gives 505. Format 13 gives the whole group one
                // glyph.
                return (i32)(format == 12 ? glyph + code_point - start : glyph);
            }
        }
    }
    return 0;
}

// ---- Glyph checks and outlines --------------------------------------------------------------

struct VertexList {
    // The array belongs to the allocator of the decode and is not released here.
    stbtt_vertex *v;
    u32 count;
};

// One glyph decode: its limits are shared by every component of a composite.
struct GlyphWalk {
    SfntFace *face;
    Allocator *allocator;
    // This is the sum over all simple glyphs visited, so many small components count against the
    // same limit as one large glyph.
    u32 points;
    u32 components;
    // Entries 0 to depth are the glyphs from the root down to the one being walked. Siblings are
    // not on that path, so the same component may be used twice in one composite.
    i32 ancestors[SFNT_MAX_COMPONENT_DEPTH + 1];
    u32 depth;
};

// The glyph's byte range inside glyf, as stb_truetype finds it from loca.
static SfntGlyphStatus glyf_span(const SfntFace *f, i32 glyph, u64 *start, u64 *end)
{
    const stbtt_fontinfo *info = stb_of(f);
    OtfSlice font{f->data, f->size};
    OtfSlice loca = otf_find_table(font, f->face_offset, TAG_LOCA);
    OtfSlice glyf = otf_find_table(font, f->face_offset, TAG_GLYF);
    // The location format is 0 for 16-bit entries or 1 for 32-bit ones; other values are refused.
    if (glyph < 0 || glyph >= info->numGlyphs || info->indexToLocFormat >= 2) return SFNT_GLYPH_REFUSED;
    u64 entry = info->indexToLocFormat ? 4 : 2, at = (u64)glyph * entry;
    // Two neighbouring entries are needed, since a glyph ends where the next one starts.
    if (at + 2 * entry > loca.size) return SFNT_GLYPH_REFUSED;
    // Short entries hold half the byte offset, so a stored 50 means byte 100.
    u64 g1 = entry == 4 ? be32(f, (u64)info->loca + at) : 2 * (u64)be16(f, (u64)info->loca + at);
    u64 g2 = entry == 4 ? be32(f, (u64)info->loca + at + 4) : 2 * (u64)be16(f, (u64)info->loca + at + 2);
    if (g1 == g2) return SFNT_GLYPH_EMPTY;
    // Ten bytes are the contour count and the bounding box, the least that a glyph with data must
    // have.
    if (g1 > g2 || g2 > glyf.size || g2 - g1 < 10) return SFNT_GLYPH_REFUSED;
    *start = (u64)info->glyf + g1;
    *end = (u64)info->glyf + g2;
    return SFNT_GLYPH_OUTLINE;
}

// Walks a simple glyph's flags and coordinates as stb_truetype will, inside [start, end).
static SfntGlyphStatus simple_glyph_check(GlyphWalk *w, u64 start, u64 end, u32 contours)
{
    const SfntFace *f = w->face;
    // After the header come one end index per contour and then the two-byte instruction length.
    u64 ends = start + 10, instructions = ends + 2 * (u64)contours;
    if (instructions + 2 > end) return SFNT_GLYPH_REFUSED;
    // The last contour's end index is the highest point number, so the point count is one more.
    u32 points = 1 + be16(f, instructions - 2);
    w->points += points;
    if (w->points > SFNT_MAX_OUTLINE_POINTS) return SFNT_GLYPH_REFUSED;
    // The instruction length may carry this position past the end. At least one point exists and
    // the first one has to read a flag, so the test in the loop catches that.
    u64 at = instructions + 2 + be16(f, instructions);
    u64 coords = 0, last_flags = 0;
    u32 flags = 0, repeat = 0;
    for (u32 i = 0; i < points; ++i) {
        if (repeat == 0) {
            if (at >= end) return SFNT_GLYPH_REFUSED;
            flags = f->data[at++];
            if (flags & 8) {
                if (at >= end) return SFNT_GLYPH_REFUSED;
                // The byte after such a flag says how many further points reuse it, without flag
                // bytes of their own.
                repeat = f->data[at++];
            }
        } else {
            --repeat;
        }
        // Bit 2 means a one-byte x. Otherwise bit 16 means that x is unchanged and takes no bytes,
        // and without it x takes two; bits 4 and 32 do the same for y. Flags 0x01 cost 4 bytes,
        // 0x37 cost 2 and 0x31 cost none.
        coords += (flags & 2) ? 1 : (flags & 16) ? 0 : 2;
        coords += (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
        last_flags = flags;
    }
    // Each read above was made below end, so at is at most end and the subtraction cannot wrap.
    if (coords > end - at) return SFNT_GLYPH_REFUSED;
    // A contour starting on the last point off the curve makes stb_truetype read one point
    // past its array for the contour's start.
    if (!(last_flags & 1)) {
        // An end index two below the point count puts the next contour's start on the last point:
        // with 9 points, a contour ending at 7 makes the next start at 8.
        for (u32 c = 0; c + 1 < contours; ++c)
            if (be16(f, ends + 2 * (u64)c) + 2 == points) return SFNT_GLYPH_REFUSED;
        // With a single point the first contour starts on the last point too, which the loop over
        // earlier contours does not cover.
        if (points == 1) return SFNT_GLYPH_REFUSED;
    }
    return SFNT_GLYPH_OUTLINE;
}

// Converting a float outside the 16-bit range to i16 is undefined in C++, so the limits are
// applied before the cast.
static i16 clamp_coord(f32 v) { return (i16)(v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v); }

// Joins the two lists in a newly allocated array; the previous one stays with the allocator. The
// cost of copying therefore grows with each component appended.
static void list_append(VertexList *list, const VertexList *more, Allocator *a)
{
    stbtt_vertex *grown = (stbtt_vertex *)a->alloc(a->user, ((u64)list->count + more->count) * sizeof(stbtt_vertex), 16, 0);
    if (list->count) memcpy(grown, list->v, list->count * sizeof(stbtt_vertex));
    memcpy(grown + list->count, more->v, more->count * sizeof(stbtt_vertex));
    list->v = grown;
    list->count += more->count;
}

// Declared early because composites and their components call each other. With decode false the
// same checks run, but no vertices are produced.
static SfntGlyphStatus tt_vertices(GlyphWalk *w, i32 glyph, VertexList *out, bool decode);

// A composite: each component's outline, transformed as stb_truetype transforms it (clamped
// to the 16-bit coordinates it stores), appended in order.
static SfntGlyphStatus composite_vertices(GlyphWalk *w, u64 at, u64 end, VertexList *out, bool decode)
{
    const SfntFace *f = w->face;
    for (bool more = true; more;) {
        // The component counter is shared by the whole tree, so it limits total work where the
        // depth limit bounds nesting alone.
        if (++w->components > SFNT_MAX_COMPONENTS || at + 4 > end) return SFNT_GLYPH_REFUSED;
        u32 flags = be16(f, at), child = be16(f, at + 2);
        at += 4;
        f32 mtx[6] = {1, 0, 0, 1, 0, 0};
        u64 args = (flags & 1) ? 4 : 2;
        // The order of these tests must match the branches that read the scale below, or the byte
        // count and the reads would disagree when several bits are set.
        u64 scale = (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
        if (at + args + scale > end) return SFNT_GLYPH_REFUSED;
        // Without bit 2 the two arguments are not offsets, and the translation stays 0.
        if (flags & 2) {
            mtx[4] = (flags & 1) ? (i16)(u16)be16(f, at) : (i8)(u8)be8(f, at);
            mtx[5] = (flags & 1) ? (i16)(u16)be16(f, at + 2) : (i8)(u8)be8(f, at + 1);
        }
        at += args;
        // These are signed numbers with 14 fraction bits: 0x4000 is 1.0 and 0x6000 is 1.5.
        auto f2dot14 = [&](u64 p) { return (i16)(u16)be16(f, p) / 16384.0f; };
        if (flags & 8) {
            mtx[0] = mtx[3] = f2dot14(at);
            mtx[1] = mtx[2] = 0;
        } else if (flags & 0x40) {
            mtx[0] = f2dot14(at);
            mtx[1] = mtx[2] = 0;
            mtx[3] = f2dot14(at + 2);
        } else if (flags & 0x80) {
            mtx[0] = f2dot14(at);
            mtx[1] = f2dot14(at + 2);
            mtx[2] = f2dot14(at + 4);
            mtx[3] = f2dot14(at + 6);
        }
        at += scale;
        more = (flags & 0x20) != 0;

        // A child that is already on the path would make the recursion endless, so the glyph is
        // refused.
        for (u32 d = 0; d <= w->depth; ++d)
            if (w->ancestors[d] == (i32)child) return SFNT_GLYPH_REFUSED;
        // Tested before the increment: the array has one entry more than the depth limit, so the
        // write below stays within it.
        if (w->depth >= SFNT_MAX_COMPONENT_DEPTH) return SFNT_GLYPH_REFUSED;
        w->ancestors[++w->depth] = (i32)child;
        VertexList part{};
        SfntGlyphStatus s = tt_vertices(w, (i32)child, &part, decode);
        // Undone before the result is looked at, so the path is correct on both the refused and
        // the normal way out.
        --w->depth;
        if (s == SFNT_GLYPH_REFUSED) return s;
        if (!decode || part.count == 0) continue;
        f32 m = (f32)sqrt(mtx[0] * mtx[0] + mtx[1] * mtx[1]);
        f32 n = (f32)sqrt(mtx[2] * mtx[2] + mtx[3] * mtx[3]);
        for (u32 i = 0; i < part.count; ++i) {
            stbtt_vertex *v = &part.v[i];
            // Both old coordinates are saved first, since each new one depends on the two of them.
            i16 x = v->x, y = v->y;
            v->x = clamp_coord(m * (mtx[0] * x + mtx[2] * y + mtx[4]));
            v->y = clamp_coord(n * (mtx[1] * x + mtx[3] * y + mtx[5]));
            x = v->cx;
            y = v->cy;
            v->cx = clamp_coord(m * (mtx[0] * x + mtx[2] * y + mtx[4]));
            v->cy = clamp_coord(n * (mtx[1] * x + mtx[3] * y + mtx[5]));
        }
        list_append(out, &part, w->allocator);
    }
    // A check alone collects no vertices, so a composite made of empty components reports an
    // outline when checked and empty when decoded.
    return out->count || !decode ? SFNT_GLYPH_OUTLINE : SFNT_GLYPH_EMPTY;
}

// A TrueType glyph's vertices (only checked when decode is false).
static SfntGlyphStatus tt_vertices(GlyphWalk *w, i32 glyph, VertexList *out, bool decode)
{
    u64 start = 0, end = 0;
    SfntGlyphStatus s = glyf_span(w->face, glyph, &start, &end);
    if (s != SFNT_GLYPH_OUTLINE) return s;
    // The contour count is signed, and a negative one marks a composite.
    i32 contours = (i16)(u16)be16(w->face, start);
    if (contours == 0) return SFNT_GLYPH_EMPTY;
    if (contours < 0) return composite_vertices(w, start + 10, end, out, decode);
    // This has to pass before stbtt__GetGlyphShapeTT runs, because that function reads the same
    // bytes without bounds.
    s = simple_glyph_check(w, start, end, (u32)contours);
    if (s != SFNT_GLYPH_OUTLINE || !decode) return s;
    // The hook's allocator is set just for the library call, and the previous value is put back
    // afterwards.
    Allocator *saved = t_stb_allocator;
    t_stb_allocator = w->allocator;
    stbtt_vertex *v = nullptr;
    int count = stbtt__GetGlyphShapeTT(stb_of(w->face), glyph, &v);
    t_stb_allocator = saved;
    out->v = v;
    out->count = count > 0 && v ? (u32)count : 0;
    return out->count ? SFNT_GLYPH_OUTLINE : SFNT_GLYPH_EMPTY;
}

// The subrs of a CID-keyed glyph's font dictionary; none when its selector names none.
static stbtt__buf cff_glyph_subrs(const stbtt_fontinfo *info, i32 glyph)
{
    // A local copy is used because reading moves the buffer's cursor, and the face may be shared
    // between threads.
    stbtt__buf select = info->fdselect;
    stbtt__buf_seek(&select, 0);
    i32 format = stbtt__buf_get8(&select), selector = -1;
    if (format == 0) {
        // Format 0 holds one selector byte per glyph.
        stbtt__buf_skip(&select, glyph);
        selector = stbtt__buf_get8(&select);
    } else if (format == 3) {
        // Format 3 lists ranges, each ending where the next begins, the end excluded. With starts
        // 0 and 10 and a closing value of 20, glyph 10 falls in the second range.
        i32 ranges = stbtt__buf_get16(&select), start = stbtt__buf_get16(&select);
        for (i32 i = 0; i < ranges; ++i) {
            i32 v = stbtt__buf_get8(&select), end = stbtt__buf_get16(&select);
            if (glyph >= start && glyph < end) {
                selector = v;
                break;
            }
            start = end;
        }
    }
    stbtt__buf dicts = info->fontdicts;
    // An empty buffer makes a later local subroutine call come back empty, which cff_run treats as
    // an error.
    if (selector < 0 || selector >= stbtt__cff_index_count(&dicts)) return stbtt__new_buf(nullptr, 0);
    return stbtt__get_subrs(info->cff, stbtt__cff_index_get(info->fontdicts, selector));
}

// stb_truetype's Type 2 charstring interpreter with a step and a point limit: subroutine
// calls nest ten deep, so a small charstring could otherwise run for ever. 0 on any error.
static i32 cff_run(const stbtt_fontinfo *info, i32 glyph, stbtt__csctx *c)
{
    i32 in_header = 1, maskbits = 0, depth = 0, sp = 0, has_subrs = 0;
    f32 s[48];
    stbtt__buf stack[10], subrs = info->subrs, b;
    u32 steps = 0;
    stbtt__buf charstrings = info->charstrings;
    if (glyph < 0 || glyph >= stbtt__cff_index_count(&charstrings)) return 0;
    b = stbtt__cff_index_get(info->charstrings, glyph);
    while (b.cursor < b.size) {
        // Steps are counted across subroutine calls, so repeated nested calls use up the same
        // allowance.
        if (++steps > SFNT_MAX_CHARSTRING_STEPS || (u32)c->num_vertices > SFNT_MAX_OUTLINE_POINTS) return 0;
        i32 i = 0, clear = 1, b0 = stbtt__buf_get8(&b);
        switch (b0) {
        case 0x13: // hintmask
        case 0x14: // cntrmask
            // Operands still on the stack at the first mask are a stem list whose operator was
            // left out, two numbers per stem.
            if (in_header) maskbits += sp / 2;
            in_header = 0;
            // The mask has one bit per stem, rounded up to whole bytes: 10 stems take (10 + 7) / 8
            // = 2. A wrong stem count would make mask bytes run as operators.
            stbtt__buf_skip(&b, (maskbits + 7) / 8);
            break;
        case 0x01: // hstem
        case 0x03: // vstem
        case 0x12: // hstemhm
        case 0x17: // vstemhm
            maskbits += sp / 2;
            break;
        case 0x15: // rmoveto
            in_header = 0;
            if (sp < 2) return 0;
            // Operands are taken from the top of the stack, so an optional glyph width below them
            // is ignored.
            stbtt__csctx_rmove_to(c, s[sp - 2], s[sp - 1]);
            break;
        case 0x04: // vmoveto
            in_header = 0;
            if (sp < 1) return 0;
            stbtt__csctx_rmove_to(c, 0, s[sp - 1]);
            break;
        case 0x16: // hmoveto
            in_header = 0;
            if (sp < 1) return 0;
            stbtt__csctx_rmove_to(c, s[sp - 1], 0);
            break;
        case 0x05: // rlineto
            if (sp < 2) return 0;
            for (; i + 1 < sp; i += 2) stbtt__csctx_rline_to(c, s[i], s[i + 1]);
            break;
        case 0x06: // hlineto
        case 0x07: // vlineto: both alternate, starting from different axes
            if (sp < 1) return 0;
            for (bool horizontal = b0 == 0x06; i < sp; ++i, horizontal = !horizontal)
                stbtt__csctx_rline_to(c, horizontal ? s[i] : 0, horizontal ? 0 : s[i]);
            break;
        case 0x1E: // vhcurveto
        case 0x1F: // hvcurveto
            if (sp < 4) return 0;
            for (bool horizontal = b0 == 0x1F; i + 3 < sp; i += 4, horizontal = !horizontal) {
                // When exactly five operands remain, the fifth is the end-point offset that is
                // otherwise 0, so the last curve need not end parallel to an axis.
                f32 last = (sp - i == 5) ? s[i + 4] : 0.0f;
                if (horizontal) stbtt__csctx_rccurve_to(c, s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
                else stbtt__csctx_rccurve_to(c, 0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
            }
            break;
        case 0x08: // rrcurveto
            if (sp < 6) return 0;
            for (; i + 5 < sp; i += 6) stbtt__csctx_rccurve_to(c, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            break;
        case 0x18: // rcurveline
            if (sp < 8) return 0;
            // The last two operands are kept for the line: 14 operands give curves at 0 and 6,
            // then a line from 12 and 13.
            for (; i + 5 < sp - 2; i += 6) stbtt__csctx_rccurve_to(c, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            if (i + 1 >= sp) return 0;
            stbtt__csctx_rline_to(c, s[i], s[i + 1]);
            break;
        case 0x19: // rlinecurve
            if (sp < 8) return 0;
            // The last six operands are kept for the curve: 10 operands give lines at 0 and 2,
            // then a curve from 4 to 9.
            for (; i + 1 < sp - 6; i += 2) stbtt__csctx_rline_to(c, s[i], s[i + 1]);
            if (i + 5 >= sp) return 0;
            stbtt__csctx_rccurve_to(c, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            break;
        case 0x1A: // vvcurveto
        case 0x1B: { // hhcurveto
            if (sp < 4) return 0;
            f32 first = 0.0f;
            // An odd count means an extra leading operand, the cross-axis start offset, which
            // applies to the first curve and is cleared after it.
            if (sp & 1) first = s[i++];
            for (; i + 3 < sp; i += 4, first = 0.0f) {
                if (b0 == 0x1B) stbtt__csctx_rccurve_to(c, s[i], first, s[i + 1], s[i + 2], s[i + 3], 0.0f);
                else stbtt__csctx_rccurve_to(c, first, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
            }
            break;
        }
        case 0x0A: // callsubr
            // The glyph's own subroutines are looked up at the first local call and kept for the
            // rest of the run.
            if (!has_subrs) {
                if (info->fdselect.size) subrs = cff_glyph_subrs(info, glyph);
                has_subrs = 1;
            }
            [[fallthrough]];
        case 0x1D: { // callgsubr
            if (sp < 1 || depth >= 10) return 0;
            i32 v = (i32)s[--sp];
            // The saved copy includes the cursor, so a return resumes right after the call.
            // Keeping clear at 0 leaves the operands on the stack for the subroutine.
            stack[depth++] = b;
            b = stbtt__get_subr(b0 == 0x0A ? subrs : info->gsubrs, v);
            if (b.size == 0) return 0;
            b.cursor = 0;
            clear = 0;
            break;
        }
        case 0x0B: // return
            if (depth <= 0) return 0;
            b = stack[--depth];
            clear = 0;
            break;
        case 0x0E: // endchar
            stbtt__csctx_close_shape(c);
            // This is the one successful way out; the point limit is tested again because closing
            // the shape may add a vertex.
            return (u32)c->num_vertices <= SFNT_MAX_OUTLINE_POINTS;
        case 0x0C: { // flex family, always drawn as two curves
            i32 b1 = stbtt__buf_get8(&b);
            if (b1 == 0x22) { // hflex
                if (sp < 7) return 0;
                stbtt__csctx_rccurve_to(c, s[0], 0, s[1], s[2], s[3], 0);
                stbtt__csctx_rccurve_to(c, s[4], 0, s[5], -s[2], s[6], 0);
            } else if (b1 == 0x23) { // flex
                if (sp < 13) return 0;
                stbtt__csctx_rccurve_to(c, s[0], s[1], s[2], s[3], s[4], s[5]);
                stbtt__csctx_rccurve_to(c, s[6], s[7], s[8], s[9], s[10], s[11]);
            } else if (b1 == 0x24) { // hflex1
                if (sp < 9) return 0;
                stbtt__csctx_rccurve_to(c, s[0], s[1], s[2], s[3], s[4], 0);
                stbtt__csctx_rccurve_to(c, s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
            } else if (b1 == 0x25) { // flex1
                if (sp < 11) return 0;
                f32 dx = s[0] + s[2] + s[4] + s[6] + s[8], dy = s[1] + s[3] + s[5] + s[7] + s[9];
                // The last operand belongs to the axis that moved more, and the other axis returns
                // to its starting value. With dx 50 and dy 10, dy6 becomes -10 and dx6 stays
                // s[10].
                f32 dx6 = s[10], dy6 = s[10];
                if (fabsf(dx) > fabsf(dy)) dy6 = -dy;
                else dx6 = -dx;
                stbtt__csctx_rccurve_to(c, s[0], s[1], s[2], s[3], s[4], s[5]);
                stbtt__csctx_rccurve_to(c, s[6], s[7], s[8], s[9], dx6, dy6);
            } else {
                return 0;
            }
            break;
        }
        default: {
            if (b0 != 255 && b0 != 28 && b0 < 32) return 0;
            f32 v;
            if (b0 == 255) {
                // The prefix 255 introduces a 32-bit number with 16 fraction bits, so 0x18000 is
                // 1.5.
                v = (f32)(stbtt_int32)stbtt__buf_get32(&b) / 0x10000;
            } else {
                // The first byte is part of the number, so the cursor steps back for
                // stbtt__cff_int to read it again.
                stbtt__buf_skip(&b, -1);
                v = (f32)(stbtt_int16)stbtt__cff_int(&b);
            }
            if (sp >= 48) return 0;
            s[sp++] = v;
            clear = 0;
            break;
        }
        }
        // Drawing and stem operators use up the whole stack, while numbers, calls and returns
        // leave it in place.
        if (clear) sp = 0;
    }
    // Reaching the end of the bytes without endchar counts as an error.
    return 0;
}

static SfntGlyphStatus cff_vertices(GlyphWalk *w, i32 glyph, VertexList *out, bool decode)
{
    const stbtt_fontinfo *info = stb_of(w->face);
    // In this mode the context counts vertices without storing them, which gives the exact array
    // size for the second run.
    stbtt__csctx count = STBTT__CSCTX_INIT(1);
    if (!cff_run(info, glyph, &count)) return SFNT_GLYPH_REFUSED;
    if (count.num_vertices == 0) return SFNT_GLYPH_EMPTY;
    if (!decode) return SFNT_GLYPH_OUTLINE;
    stbtt__csctx fill = STBTT__CSCTX_INIT(0);
    fill.pvertices = (stbtt_vertex *)w->allocator->alloc(w->allocator->user,
                                                         (u64)count.num_vertices * sizeof(stbtt_vertex), 16, 0);
    // The second run makes the same steps as the first: it cannot fail or write more.
    cff_run(info, glyph, &fill);
    out->v = fill.pvertices;
    out->count = (u32)count.num_vertices;
    return SFNT_GLYPH_OUTLINE;
}

static SfntGlyphStatus glyph_vertices(SfntFace *face, i32 glyph, Allocator *allocator, VertexList *out, bool decode)
{
    *out = VertexList{};
    GlyphWalk w{};
    w.face = face;
    w.allocator = allocator;
    // The root glyph goes on the path first, so a composite that names itself is refused at once.
    w.ancestors[0] = glyph;
    if (stb_of(face)->cff.size) return cff_vertices(&w, glyph, out, decode);
    return tt_vertices(&w, glyph, out, decode);
}

// Runs the checks without building a vertex array, so a caller can learn beforehand whether glyph
// 0 will be drawn in place of this glyph.
SfntGlyphStatus sfnt_glyph_status(void *face, i32 glyph, Allocator *allocator)
{
    VertexList v{};
    return glyph_vertices((SfntFace *)face, glyph, allocator, &v, false);
}

i32 sfnt_glyph_outline(void *face, i32 glyph, MsdfShape *shape, Allocator *allocator)
{
    *shape = MsdfShape{};
    VertexList v{};
    SfntGlyphStatus status = glyph_vertices((SfntFace *)face, glyph, allocator, &v, true);
    // A refused glyph is replaced by glyph 0, and when that has no outline either, by a box as
    // wide as the refused glyph's own advance. Glyph 0 itself gets no such replacement.
    if (status == SFNT_GLYPH_REFUSED && glyph != 0) {
        status = glyph_vertices((SfntFace *)face, 0, allocator, &v, true);
        if (status != SFNT_GLYPH_OUTLINE) {
            u32 upem = sfnt_units_per_em((const SfntFace *)face);
            // A zero units-per-em value would divide by zero, so 1 is used instead.
            return msdf_missing_glyph_box(shape, sfnt_glyph_advance(face, glyph), 1.0 / (upem ? upem : 1), allocator);
        }
    }
    // Empty glyphs, and a refused glyph 0, return 0 and leave the shape cleared.
    if (status != SFNT_GLYPH_OUTLINE) return 0;
    // Each vertex gives at most one command, so the vertex count is large enough.
    MsdfPathCommand *cmds = (MsdfPathCommand *)allocator->alloc(
        allocator->user, (u64)v.count * sizeof(MsdfPathCommand), 16, 1);
    u32 n = 0;
    for (u32 i = 0; i < v.count; ++i) {
        MsdfPathCommand c{};
        c.x = v.v[i].x;
        c.y = v.v[i].y;
        switch (v.v[i].type) {
        case STBTT_vmove: c.kind = MSDF_CMD_MOVE; break;
        case STBTT_vline: c.kind = MSDF_CMD_LINE; break;
        case STBTT_vcurve:
            c.kind = MSDF_CMD_QUAD;
            c.c1x = v.v[i].cx;
            c.c1y = v.v[i].cy;
            break;
        case STBTT_vcubic:
            c.kind = MSDF_CMD_CUBIC;
            c.c1x = v.v[i].cx;
            c.c1y = v.v[i].cy;
            c.c2x = v.v[i].cx1;
            c.c2y = v.v[i].cy1;
            break;
        default: continue;
        }
        cmds[n++] = c;
    }
    return msdf_shape_from_path(shape, cmds, n, allocator);
}

// ---- Metrics --------------------------------------------------------------------------------

i32 sfnt_glyph_advance(void *face, i32 glyph)
{
    const SfntFace *f = (const SfntFace *)face;
    const stbtt_fontinfo *info = stb_of(f);
    u32 long_metrics = be16(f, (u64)info->hhea + 34);
    if (long_metrics == 0 || glyph < 0) return 0;
    // Glyphs past the last full record share its advance: with 3 records, glyph 7 uses entry 2, at
    // byte 8 of hmtx.
    u32 index = (u32)glyph < long_metrics ? (u32)glyph : long_metrics - 1;
    return (i16)(u16)be16(f, (u64)info->hmtx + 4 * (u64)index);
}

FontGlyphOps sfnt_glyph_ops(SfntFace *face)
{
    // The face is passed on as the user pointer, so it must outlive the returned operations.
    return FontGlyphOps{sfnt_glyph_outline, sfnt_glyph_index, sfnt_glyph_advance, face};
}

// The result can be 0 when the font says so, and callers that divide by it must allow for that.
u32 sfnt_units_per_em(const SfntFace *face) { return be16(face, (u64)stb_of(face)->head + 18); }
