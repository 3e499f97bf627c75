// font_index.h: the font index and glyph page blob formats, shared by cooked fonts, runtime
// fonts and the font disk cache.
//
// An index (UIFontBlobAsset) lists every glyph slot of a font sorted by code point, its
// kerning as a class matrix plus exceptions over slots, and one page path per glyph page. A
// page (UIFontPageBlobAsset) holds 1024 x 1024 RGBA8 MTSDF texels in a 16 x 16 grid of
// 64 x 64 cells. Cell n lies on page n >> 8; with c = n & 255 its lowest texel column is
// (c & 15) x 64 and its lowest texel row (15 - c / 16) x 64.
//
// Both formats come from disk: nothing here trusts a field before blob_array_in_bounds (and
// the cache checks in font_cache.h) have passed over it.
#pragma once

#include "lib/blob_asset.h"

#define FONT_INDEX_TYPE "UIFontBlobAsset"
#define FONT_PAGE_TYPE "UIFontPageBlobAsset"
// layout_hash of the cache's files; a runtime's in-memory index carries 0.
#define FONT_CACHE_LAYOUT_HASH 3u

#define FONT_PAGE_SIZE 1024u
#define FONT_CELL_SIZE 64u
#define FONT_CELLS_PER_ROW 16u
#define FONT_CELLS_PER_PAGE 256u
#define FONT_PAGE_BYTES (FONT_PAGE_SIZE * FONT_PAGE_SIZE * 4u)
#define FONT_PAGE_ROW_BYTES (FONT_PAGE_SIZE * 4u)

struct MsdfGlyph {
    u32 codepoint;  // 0x110000 for the end sentinel
    f32 advance;    // em
    u32 has_cell;   // 1 when the shape lies in a page cell
    u32 page;
    f32 plane_left, plane_bottom, plane_right, plane_top; // em, from the pen on the baseline
    f32 atlas_left, atlas_bottom, atlas_right, atlas_top; // texels of the page
    u16 left_class;  // kerning row as first glyph, 0 none
    u16 right_class; // kerning column as second glyph, 0 none
};
static_assert(sizeof(MsdfGlyph) == 52, "MsdfGlyph is 52 bytes on disk");

struct MsdfKernMatrixEntry {
    u16 right_class;
    i16 value; // font units
};
static_assert(sizeof(MsdfKernMatrixEntry) == 4);

struct MsdfKernException {
    u32 left;  // glyph slots
    u32 right;
    i16 value; // font units
    u16 reserved;
};
static_assert(sizeof(MsdfKernException) == 12);

struct UIFontBlobAsset {
    BlobAssetHeader header;
    f32 atlas[5];   // distance range, reserved, em texels, width, height
    f32 metrics[6]; // em size, line height, ascender, descender, reserved x 2
    BlobPtr glyphs; // MsdfGlyph
    f32 kern_scale; // em per font unit
    u16 kern_class1_count;
    u16 kern_class2_count;
    BlobPtr kern_row_offset; // u32, kern_class1_count + 1 entries
    BlobPtr kern_matrix;     // MsdfKernMatrixEntry
    BlobPtr kern_exceptions; // MsdfKernException
    BlobPtr page_paths;      // StringBlob, one per page
    u32 padding;
};
static_assert(sizeof(UIFontBlobAsset) == 192 && offsetof(UIFontBlobAsset, glyphs) == 100 &&
                  offsetof(UIFontBlobAsset, kern_scale) == 116 &&
                  offsetof(UIFontBlobAsset, kern_row_offset) == 124 &&
                  offsetof(UIFontBlobAsset, page_paths) == 172,
              "UIFontBlobAsset's layout is fixed by the files");

enum {
    FONT_METRIC_EM_SIZE = 0,
    FONT_METRIC_LINE_HEIGHT = 1,
    FONT_METRIC_ASCENDER = 2,
    FONT_METRIC_DESCENDER = 3,
};

struct UIFontPageBlobAsset {
    BlobAssetHeader header;
    u32 page_index;
    u32 width;  // 1024
    u32 height; // 1024
    u32 glyph_count;
    BlobPtr pixels; // u8, FONT_PAGE_BYTES, rows from the first in memory
};
static_assert(sizeof(UIFontPageBlobAsset) == 88 && offsetof(UIFontPageBlobAsset, pixels) == 72,
              "UIFontPageBlobAsset's layout is fixed by the files");

// True when the array is empty, or when its element size and type hash are the expected ones,
// its size is a whole number of elements and it lies wholly inside [blob, blob + blob_size).
// field must itself lie inside the blob.
bool blob_array_in_bounds(const void *blob, u64 blob_size, const BlobPtr *field, u32 type_size,
                          u32 typehash);

// Null when the index's records can be read safely: at least the root, the index type hash,
// every array inside the bytes with its element type and 4-byte aligned, the kerning rows (when
// there are any) exactly kern_class1_count + 1 offsets running in order inside the matrix, and
// every page path NUL-terminated inside the bytes. Else the reason: "index truncated", "index
// header", "index array bounds", "kerning rows" or "page name". Every index read from disk,
// cooked or cached, passes this before anything reads its arrays.
const char *font_index_check_records(const void *bytes, u64 size);
