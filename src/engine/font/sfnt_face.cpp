// The sfnt backend: stb_truetype for glyph lookup and outlines, checked reads for advances.
#include "engine/font/sfnt_face.h"

#include "engine/font/msdf_shape.h"
#include "engine/font/otf_reader.h"
#include "lib/memory.h"

// stb_truetype allocates only while decoding a glyph; the hook hands it the allocator of the
// call in progress on this thread, since one face state is shared by every lane.
static thread_local Allocator *t_stb_allocator;

static void *stb_alloc(u64 bytes)
{
    Allocator *a = t_stb_allocator;
    return a ? a->alloc(a->user, bytes ? bytes : 16, 16, 0) : nullptr;
}

#define STBTT_malloc(x, u) ((void)(u), stb_alloc((u64)(x)))
#define STBTT_free(x, u) ((void)(x), (void)(u))
#include "engine/font/stb_truetype_include.h"

static_assert(sizeof(stbtt_fontinfo) <= sizeof(SfntFace::stb), "stb_truetype's face record grew");

static stbtt_fontinfo *stb_of(void *face) { return (stbtt_fontinfo *)((SfntFace *)face)->stb; }

static u32 be16(const SfntFace *f, u64 at)
{
    if (at > f->size || f->size - at < 2) return 0;
    return (u32)f->data[at] << 8 | f->data[at + 1];
}

i32 sfnt_face_init(SfntFace *face, const u8 *data, u32 size, u32 face_offset)
{
    *face = SfntFace{};
    face->data = data;
    face->size = size;
    face->face_offset = face_offset;
    return stbtt_InitFont((stbtt_fontinfo *)face->stb, data, (int)face_offset) ? 1 : 0;
}

i32 sfnt_glyph_outline(void *face, i32 glyph, MsdfShape *shape, Allocator *allocator)
{
    Allocator *saved = t_stb_allocator;
    t_stb_allocator = allocator;
    stbtt_vertex *v = nullptr;
    int count = stbtt_GetGlyphShape(stb_of(face), glyph, &v);
    t_stb_allocator = saved;
    if (count <= 0 || !v) {
        *shape = MsdfShape{};
        return 0;
    }
    MsdfPathCommand *cmds = (MsdfPathCommand *)allocator->alloc(
        allocator->user, (u64)count * sizeof(MsdfPathCommand), 16, 1);
    u32 n = 0;
    for (int i = 0; i < count; ++i) {
        MsdfPathCommand c{};
        c.x = v[i].x;
        c.y = v[i].y;
        switch (v[i].type) {
        case STBTT_vmove: c.kind = MSDF_CMD_MOVE; break;
        case STBTT_vline: c.kind = MSDF_CMD_LINE; break;
        case STBTT_vcurve:
            c.kind = MSDF_CMD_QUAD;
            c.c1x = v[i].cx;
            c.c1y = v[i].cy;
            break;
        case STBTT_vcubic:
            c.kind = MSDF_CMD_CUBIC;
            c.c1x = v[i].cx;
            c.c1y = v[i].cy;
            c.c2x = v[i].cx1;
            c.c2y = v[i].cy1;
            break;
        default: continue;
        }
        cmds[n++] = c;
    }
    return msdf_shape_from_path(shape, cmds, n, allocator);
}

i32 sfnt_glyph_index(void *face, u32 code_point)
{
    if (code_point > 0x7FFFFFFFu) return 0;
    return stbtt_FindGlyphIndex(stb_of(face), (int)code_point);
}

i32 sfnt_glyph_advance(void *face, i32 glyph)
{
    const SfntFace *f = (const SfntFace *)face;
    const stbtt_fontinfo *info = (const stbtt_fontinfo *)f->stb;
    u32 long_metrics = be16(f, (u64)info->hhea + 34);
    if (long_metrics == 0 || glyph < 0) return 0;
    u32 index = (u32)glyph < long_metrics ? (u32)glyph : long_metrics - 1;
    return (i16)(u16)be16(f, (u64)info->hmtx + 4 * (u64)index);
}

FontGlyphOps sfnt_glyph_ops(SfntFace *face)
{
    return FontGlyphOps{sfnt_glyph_outline, sfnt_glyph_index, sfnt_glyph_advance, face};
}

u32 sfnt_units_per_em(const SfntFace *face)
{
    const stbtt_fontinfo *info = (const stbtt_fontinfo *)face->stb;
    return be16(face, (u64)info->head + 18);
}
