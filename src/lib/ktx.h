// ktx.h: parses KTX 1.1 texture containers (the Khronos texture file format, version 11)
// held in a caller's buffer. The header is read in either byte order, the key-value data is
// skipped, and every level is checked against the buffer; the level records point into the
// buffer, which must outlive them. Pixel data is neither converted nor copied: in a
// big-endian file, data of 2- or 4-byte GL types stays in the file's byte order.
//
// Failure: any check logs one ERROR line (category "lib") and the parse returns 0 with the
// output untouched; nothing is allocated then.
#pragma once

#include "lib/base.h"

struct Allocator;

// The most mip levels a file may declare: a full chain of a 2^32-texel side is 32 levels.
enum : u32 { KTX_MAX_MIP_LEVELS = 32 };

struct KtxMipLevel {
    const u8 *data; // the level's image data inside the buffer
    u32 size;       // bytes of the level in the buffer (all faces, padding included)
    u32 width;
    u32 height;
    u32 faces;      // the stored number of faces, or 1 when 0
    u32 image_size; // as stored
};

struct KtxTexture {
    u32 gl_type;
    u32 gl_type_size;
    u32 gl_format;
    u32 gl_internal_format;
    u32 gl_base_internal_format;
    u32 pixel_width;
    u32 pixel_height;
    u32 pixel_depth;
    u32 array_elements;
    u32 faces;
    u32 mip_level_count; // the stored count, or 1 when 0
    u32 key_value_bytes;
    KtxMipLevel *levels; // from the caller's allocator
    u32 level_count;
};

// 1 on success, 0 on failure. The level records come from the allocator (16-aligned, zeroed).
u32 ktx_parse(const u8 *buffer, u32 length, KtxTexture *out, Allocator *allocator);
