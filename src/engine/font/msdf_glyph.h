// msdf_glyph.h: one glyph to one MTSDF cell of at most 64 x 64 texels.
//
// The glyph's outline (through a FontGlyphOps backend) is loaded, oriented so distances are
// positive inside, framed at 32 pixels per em (shrunk until it fits the cell, at most four
// times), coloured, and turned into four channels: three whose median is the signed distance
// and a fourth with the true distance, 12 pixels of range. A sign pass against the outline's
// fill and an error pass that flattens texels whose channels would interpolate into false
// edges follow. The arithmetic is in doubles, the image in floats until the bytes, and the
// result depends on nothing but the glyph: every lane and run gives the same bytes.
//
// Memory: all working state comes from the caller's Allocator (a temp scope per glyph).
// Failure: a glyph that still does not fit after four shrinks returns 0 and no pixels; a
// glyph without an outline is not a failure (it keeps its advance, no image).
#pragma once

#include "engine/font/font_glyph_ops.h"
#include "engine/font/msdf_shape.h"
#include "lib/base.h"

#define MSDF_CELL_SIZE 64
#define MSDF_START_EM_SIZE 32.0
#define MSDF_RANGE_PIXELS 12.0
#define MSDF_SHRINK_TARGET 62.0
#define MSDF_MITER_LIMIT 1.0
#define MSDF_COLORING_THRESHOLD 3.0
#define MSDF_MAX_SHRINKS 4
// The code point the font runtime uses for its end sentinel, drawn as the missing glyph.
#define MSDF_SENTINEL_CODEPOINT 0x110000u

struct MsdfGlyphRaster {
    u32 codepoint;
    f64 advance;   // em
    MsdfShape shape; // font units
    MsdfBox bounds;  // font units; empty without edges
    f64 em_scale;    // 1 / unitsPerEm
    i32 width, height; // texels, 0 without an image
    f64 scale;       // texels per font unit
    MsdfPoint translate; // texel = (font point + translate) * scale
    f64 range_lower, range_upper; // font units mapped to 0 and 1
    f64 margin;      // texels; 0 here
    i32 has_shape;
};

// Rasterises one glyph. 1 with the record filled and, when the glyph has an image, *pixels
// pointing at width x height RGBA8 texels (rows bottom-up, packed); 0 when it does not fit
// the cell. pixels may be null when only the record is wanted.
i32 msdf_rasterize_glyph(const FontGlyphOps *ops, u32 code_point, f64 em_scale,
                         MsdfGlyphRaster *raster, u8 **pixels, Allocator *allocator);
// Loads, normalises and orients the glyph's shape; nonzero when it has one.
i32 msdf_load_glyph_shape(MsdfGlyphRaster *raster, const FontGlyphOps *ops, u32 code_point,
                          f64 em_scale, Allocator *allocator);
// Scale, range, translate, width and height for an em size in pixels.
void msdf_glyph_frame(MsdfGlyphRaster *raster, f64 em_size, f64 range_pixels, f64 miter_limit,
                      f64 margin);
// The four-channel field of a coloured shape, sign- and error-corrected, into image
// (width x height x 4 floats, rows bottom-up).
void msdf_generate_mtsdf(f32 *image, i32 width, i32 height, const MsdfShape *shape,
                         MsdfPoint scale, MsdfPoint translate, f64 range_lower, f64 range_upper,
                         Allocator *allocator);

// The steps after the field, exposed for tests: fixes texels whose sign disagrees with the
// shape's fill, then flattens texels that would interpolate into false edges.
void msdf_correct_sign(f32 *image, i32 width, i32 height, const MsdfShape *shape, MsdfPoint scale,
                       MsdfPoint translate, f64 range_lower, f64 range_upper, Allocator *allocator);
void msdf_correct_errors(f32 *image, i32 width, i32 height, const MsdfShape *shape, MsdfPoint scale,
                         MsdfPoint translate, f64 range_lower, f64 range_upper, Allocator *allocator);
// A stored value to its byte: v x 256 truncated, clamped to 0..255.
u8 msdf_value_to_byte(f32 v);
