// The font index blob shared by runtime fonts and the font cook.
#include "engine/font/font_index_build.h"

#include "engine/font/msdf_glyph.h"
#include "lib/reflect.h"

#include <string.h>

// Writes a font index in one pass through a blob builder: the root with its metrics, then glyph
// slots, kerning rows, matrix and exceptions, and last the page names. Lengths in font units are
// divided by units per em on the way, while kerning values stay integers and are scaled by
// kern_scale when read. The builder works in scratch, and the finished blob comes from out.
UIFontBlobAsset *font_index_build(const FontIndexSource *src, Arena *scratch, Allocator *out, u32 *size)
{
    const OtfKernTables &kern = *src->kern;
    const FontGlyphOps *ops = src->ops;
    u32 n = src->count;
    // One offset more than there are classes, so the end of the last row can be read like the
    // start of a next one.
    u32 rows = (u32)kern.class1_count + 1;
    // A floating-point divisor keeps the fractions, and the fallback to 1 avoids dividing by zero.
    f64 upem = src->units_per_em > 0 ? src->units_per_em : 1;

    BlobBuilder b;
    blob_builder_begin(&b, scratch);
    // Counted in 4-byte words: 3 for an exception, 13 for a glyph, 1 for a matrix entry or row
    // offset, plus 1072 spare. 100 glyphs without kerning and with one row offset give 4 x (1300 +
    // 1 + 1072) = 9492 bytes.
    u64 first = 4ull * (3ull * kern.exception_count + 13ull * n + kern.matrix_count + rows + 1072);
    for (u32 p = 0; p < src->page_count && src->page_names; p++) first += strlen(src->page_names[p]) + 12;
    b.first_block_size = (u32)first;
    UIFontBlobAsset *root = (UIFontBlobAsset *)blob_builder_alloc(&b, sizeof(UIFontBlobAsset), 16).ptr;
    const f32 atlas[5] = {(f32)MSDF_RANGE_PIXELS, 0.0f, (f32)MSDF_START_EM_SIZE, (f32)FONT_PAGE_SIZE,
                          (f32)FONT_PAGE_SIZE};
    memcpy(root->atlas, atlas, sizeof atlas);
    root->metrics[FONT_METRIC_EM_SIZE] = src->units_per_em > 0 ? 1.0f : 0.0f;
    // Descent is negative below the baseline, so subtracting it adds its depth: 1900, -500 and gap
    // 0 at 2048 units give 2400 / 2048 = 1.17 em.
    root->metrics[FONT_METRIC_LINE_HEIGHT] = (f32)((src->ascent - src->descent + src->line_gap) / upem);
    root->metrics[FONT_METRIC_ASCENDER] = (f32)(src->ascent / upem);
    root->metrics[FONT_METRIC_DESCENDER] = (f32)(src->descent / upem);
    root->kern_scale = (f32)(1.0 / upem);
    root->kern_class1_count = kern.class1_count;
    root->kern_class2_count = kern.class2_count;
    MsdfGlyph *glyphs = (MsdfGlyph *)blob_builder_array(&b, &root->glyphs, n, sizeof(MsdfGlyph), 4,
                                                        type_hash32("MsdfGlyph"));
    for (u32 i = 0; i < n; ++i) {
        glyphs[i].codepoint = src->codepoints[i];
        glyphs[i].advance = (f32)(ops->advance(ops->user, (i32)src->glyph_ids[i]) / upem);
        // A face without class tables leaves the slot in class 0, which means no kerning.
        glyphs[i].left_class = kern.left_class ? kern.left_class[i] : 0;
        glyphs[i].right_class = kern.right_class ? kern.right_class[i] : 0;
    }
    u32 *row_offset = (u32 *)blob_builder_array(&b, &root->kern_row_offset, rows, 4, 4, type_hash32("u32"));
    if (kern.row_offset) memcpy(row_offset, kern.row_offset, (u64)rows * 4);
    MsdfKernMatrixEntry *matrix = (MsdfKernMatrixEntry *)blob_builder_array(
        &b, &root->kern_matrix, kern.matrix_count, sizeof(MsdfKernMatrixEntry), 4, type_hash32("MsdfKernMatrixEntry"));
    // The row is not stored with an entry; it follows from where the entry lies between two row
    // offsets.
    for (u32 i = 0; i < kern.matrix_count; ++i)
        matrix[i] = MsdfKernMatrixEntry{kern.matrix[i].column, kern.matrix[i].value};
    MsdfKernException *exceptions = (MsdfKernException *)blob_builder_array(
        &b, &root->kern_exceptions, kern.exception_count, sizeof(MsdfKernException), 4,
        type_hash32("MsdfKernException"));
    for (u32 i = 0; i < kern.exception_count; ++i)
        exceptions[i] = MsdfKernException{kern.exceptions[i].left, kern.exceptions[i].right, kern.exceptions[i].value, 0};
    // Without names the page count is ignored, so the array is empty and the loop below has
    // nothing to read.
    u32 pages = src->page_names ? src->page_count : 0;
    StringBlob *names = (StringBlob *)blob_builder_array(&b, &root->page_paths, pages, sizeof(StringBlob), 4,
                                                         type_hash32("StringBlob"));
    for (u32 p = 0; p < pages; p++)
        blob_builder_string(&b, &names[p], src->page_names[p], (u32)strlen(src->page_names[p]));
    UIFontBlobAsset *index = (UIFontBlobAsset *)blob_builder_finish(&b, &root->header, FONT_INDEX_TYPE, out, size);
    blob_builder_end(&b);
    return index;
}
