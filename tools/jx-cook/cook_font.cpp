// The font cook: subset, kerning, cells and pages.
#include "cook_font.h"

#include "engine/font/font_cells.h"
#include "engine/font/font_index_build.h"
#include "engine/font/msdf_glyph.h"
#include "engine/font/otf_reader.h"
#include "engine/font/sfnt_face.h"
#include "lib/blob_asset.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"

#include <string.h>

// Turns one font face into an index blob and a run of page blobs holding its glyph cells. The face
// is checked first, then the wanted code points become numbered slots, and each slot's glyph is
// rasterized and packed into page texels. The index is built once the page count is known, and its
// glyph records are then pointed at their cells. Slot number ties the steps together: cps, ids,
// rasters, cell_of and the index's glyph records are all subscripted by it. Both ends of a range
// are included, and the ranges ascend without overlap, so the slots come out sorted and without
// duplicates.
static const u32 k_ranges[][2] = {
    {0x0020, 0x007E}, // Basic Latin
    {0x00A0, 0x017F}, // Latin-1 Supplement, Latin Extended-A
    {0x2000, 0x206F}, // General Punctuation
    {0x2190, 0x21FF}, // Arrows
    {0x2200, 0x22FF}, // Mathematical Operators
};
static const u32 k_replacement = 0xFFFD;

// Returns false so that a failed check can write its reason and leave the function in one
// statement.
template <typename... A> static bool refuse(char *problem, u32 capacity, const char *format, const A &...a)
{
    fmt_buf(problem, capacity, format, a...);
    return false;
}

// A page blob of the placed cells' texels.
static void *page_blob(const u8 *texels, u32 page, u32 glyphs, Arena *scratch, Allocator *out, u32 *size)
{
    BlobBuilder b;
    blob_builder_begin(&b, scratch);
    // One block has room for the root, the whole page of texels and 64 spare bytes.
    b.first_block_size = (u32)sizeof(UIFontPageBlobAsset) + FONT_PAGE_BYTES + 64;
    UIFontPageBlobAsset *root = (UIFontPageBlobAsset *)blob_builder_alloc(&b, sizeof(UIFontPageBlobAsset), 16).ptr;
    root->page_index = page;
    root->width = FONT_PAGE_SIZE;
    root->height = FONT_PAGE_SIZE;
    root->glyph_count = glyphs;
    u8 *pixels = (u8 *)blob_builder_array(&b, &root->pixels, FONT_PAGE_BYTES, 1, 1, type_hash32("u8"));
    memcpy(pixels, texels, FONT_PAGE_BYTES);
    // The finished blob comes from out, so it outlives the builder, whose blocks go back to
    // scratch on the next line.
    void *blob = blob_builder_finish(&b, &root->header, FONT_PAGE_TYPE, out, size);
    blob_builder_end(&b);
    return blob;
}

// Working memory lives on an arena of its own: builders give their blocks back at the end, which
// must never touch what was handed out.
static bool cook_in(const u8 *data, u32 size, const char *base, Arena *scratch, Allocator *out, CookedFont *font,
                    char *problem, u32 problem_capacity);

// Whatever the result, the scratch arena is destroyed here, so every pointer left in font has to
// come from out.
bool cook_font_face(const u8 *data, u32 size, const char *base, Allocator *out, CookedFont *font, char *problem,
                    u32 problem_capacity)
{
    Arena *scratch = arena_create(JX_GB(1), JX_MB(1), __FILE__, __LINE__);
    if (!scratch) return refuse(problem, problem_capacity, "no memory to cook the font");
    bool ok = cook_in(data, size, base, scratch, out, font, problem, problem_capacity);
    arena_destroy(scratch);
    return ok;
}

// All refusals come before the first allocation from out, so a failed cook leaves font zeroed and
// nothing for the caller to release.
static bool cook_in(const u8 *data, u32 size, const char *base, Arena *scratch, Allocator *out, CookedFont *font,
                    char *problem, u32 problem_capacity)
{
    *font = CookedFont{};
    u32 face_offset = 0;
    if (!otf_locate_face(data, size, 0, &face_offset))
        return refuse(problem, problem_capacity, "not an sfnt font (or a table lies past the end)");
    SfntFace face{};
    if (!sfnt_face_init(&face, data, size, face_offset))
        return refuse(problem, problem_capacity, "the face has no cmap, glyf or CFF outlines");
    u32 upem = sfnt_units_per_em(&face);
    // The rasterizer's scale is 1.0 / upem, so zero has to be refused before any glyph is drawn.
    if (upem == 0) return refuse(problem, problem_capacity, "the face has no units per em");
    FontGlyphOps ops = sfnt_glyph_ops(&face);

    // Slots: the subset's mapped code points, U+FFFD whatever the face maps, the sentinel last.
    u32 capacity = 2;
    // An upper bound, as if the face mapped everything: 95 + 224 + 112 + 112 + 256 code points and
    // the 2 extra slots give 801.
    for (const auto &r : k_ranges) capacity += r[1] - r[0] + 1;
    u32 *cps = (u32 *)arena_alloc(scratch, (u64)capacity * 4, 16, 1);
    u32 *ids = (u32 *)arena_alloc(scratch, (u64)capacity * 4, 16, 1);
    u32 n = 0;
    for (const auto &r : k_ranges)
        for (u32 cp = r[0]; cp <= r[1]; cp++)
            if (ops.glyph_index(ops.user, cp) > 0) cps[n++] = cp;
    cps[n++] = k_replacement;
    cps[n++] = MSDF_SENTINEL_CODEPOINT;
    for (u32 i = 0; i < n; i++) {
        // The sentinel is never looked up, and a U+FFFD the face lacks also falls back to glyph 0.
        i32 id = cps[i] == MSDF_SENTINEL_CODEPOINT ? 0 : ops.glyph_index(ops.user, cps[i]);
        ids[i] = id > 0 ? (u32)id : 0;
    }
    Allocator scratch_alloc;
    arena_allocator(&scratch_alloc, scratch);
    OtfKernTables kern = otf_kern_tables(data, size, face_offset, ids, n, &scratch_alloc);
    OtfMetrics m = otf_metrics(data, size, face_offset);

    // Cells: U+FFFD first, then the others in code point order.
    u32 *order = (u32 *)arena_alloc(scratch, (u64)n * 4, 16, 0);
    // U+FFFD was pushed second to last. With n = 5 the order becomes 3, 0, 1, 2, 4, so it is first
    // in line for cell 0 while its slot number stays in code point order.
    u32 replacement_slot = n - 2;
    order[0] = replacement_slot;
    for (u32 i = 0, k = 1; i < n; i++)
        if (i != replacement_slot) order[k++] = i;
    // Rounded up as if every slot took a cell; the real page count can be lower.
    u32 page_limit = (n + FONT_CELLS_PER_PAGE - 1) / FONT_CELLS_PER_PAGE;
    // Has to start zeroed, since a null entry means that no cell has landed on that page yet.
    u8 **pages = (u8 **)arena_alloc(scratch, (u64)page_limit * sizeof(u8 *), 16, 1);
    u32 *page_glyphs = (u32 *)arena_alloc(scratch, (u64)page_limit * 4, 16, 1);
    MsdfGlyphRaster *rasters = (MsdfGlyphRaster *)arena_alloc(scratch, (u64)n * sizeof(MsdfGlyphRaster), 16, 1);
    i32 *cell_of = (i32 *)arena_alloc(scratch, (u64)n * 4, 16, 0);
    u8 *cell = (u8 *)arena_alloc(scratch, FONT_CELL_SIZE * FONT_CELL_SIZE * 4, 16, 0);
    u32 cells = 0;
    for (u32 k = 0; k < n; k++) {
        u32 slot = order[k];
        // Stays -1 when the glyph gives no pixels or does not fit a cell; the slot still keeps its
        // record in the index.
        cell_of[slot] = -1;
        TempScope glyph_scope = temp_scope_begin(scratch_arena(&scratch_alloc));
        Allocator glyph_alloc;
        arena_allocator(&glyph_alloc, glyph_scope.arena);
        MsdfGlyphRaster r{};
        u8 *pixels = nullptr;
        i32 ok = msdf_rasterize_glyph(&ops, cps[slot], 1.0 / upem, &r, &pixels, &glyph_alloc);
        // The raster is kept past this glyph's scope, so it is stored without its shape.
        r.shape = MsdfShape{};
        if (ok && pixels && r.width > 0 && r.height > 0 && r.width <= MSDF_CELL_SIZE && r.height <= MSDF_CELL_SIZE) {
            // Cell 255 is on page 0 and cell 256 on page 1; the shift has to agree with
            // FONT_CELLS_PER_PAGE.
            u32 page = cells >> 8;
            // Taken from scratch, not from the glyph's scope, because later glyphs add to the same
            // page.
            if (!pages[page]) pages[page] = (u8 *)arena_alloc(scratch, FONT_PAGE_BYTES, 64, 1);
            font_cell_fill(&r, pixels, cell);
            font_cell_copy_to_page(cells, cell, pages[page]);
            page_glyphs[page]++;
            rasters[slot] = r;
            // Advances only for a stored glyph, so cell numbers have no gaps and every page before
            // the last is full.
            cell_of[slot] = (i32)cells++;
        }
        temp_scope_end(glyph_scope);
    }
    u32 page_count = cells ? (cells + FONT_CELLS_PER_PAGE - 1) / FONT_CELLS_PER_PAGE : 1;
    // A face that yields no cells still gets one blank page, matching the page_count of 1 above.
    if (!pages[0]) pages[0] = (u8 *)arena_alloc(scratch, FONT_PAGE_BYTES, 64, 1);

    const char **names = (const char **)arena_alloc(scratch, (u64)page_count * sizeof(char *), 16, 1);
    font->page_bases = (const char **)out->alloc(out->user, (u64)page_count * sizeof(char *), 16, 1);
    for (u32 p = 0; p < page_count; p++) {
        // The bases are handed to the caller and come from out. For base "a/b", page 1 gives
        // "a/b.p1" here and "a/b.p1.jxa" for the index.
        font->page_bases[p] = fmt_alloc(out, "%.p%", base, p).value;
        names[p] = fmt_alloc(out, "%.jxa", font->page_bases[p]).value;
    }
    FontIndexSource src{cps, ids, n, &ops, (i32)upem, m.ascent, m.descent, m.line_gap, &kern, names, page_count};
    u32 index_size = 0;
    UIFontBlobAsset *index = font_index_build(&src, scratch, out, &index_size);
    // The offset counts from the address of the glyphs field itself, not from the start of the
    // blob.
    MsdfGlyph *glyphs = (MsdfGlyph *)((u8 *)&index->glyphs + index->glyphs.offset);
    for (u32 i = 0; i < n; i++)
        if (cell_of[i] >= 0) font_cell_place(&rasters[i], (u32)cell_of[i], &glyphs[i]);

    font->index = index;
    font->index_size = index_size;
    font->page_count = page_count;
    font->pages = (void **)out->alloc(out->user, (u64)page_count * sizeof(void *), 16, 1);
    font->page_sizes = (u32 *)out->alloc(out->user, (u64)page_count * 4, 16, 1);
    for (u32 p = 0; p < page_count; p++)
        font->pages[p] = page_blob(pages[p], p, page_glyphs[p], scratch, out, &font->page_sizes[p]);
    font->glyph_count = n;
    font->cell_count = cells;
    return true;
}
