/*
 * Reads a KTX image from memory in one forward pass: identifier, byte-order marker, twelve header
 * words, then a size word and the data for each level. ktx_parse gathers everything in locals, the
 * texture in t and the level records in a fixed stack array, and writes *out only once the last
 * level has passed its bounds check and the records are allocated. The byte order found at the
 * marker is handed to read_u32 for every later word, and pos carries the read position from level
 * to level.
 */
#include "lib/ktx.h"

#include "lib/memory.h"
#include "os/os_log.h"

static_assert(sizeof(KtxMipLevel) == 32, "level records are 32 bytes");

static const u32 KTX_HEADER_SIZE = 64;
static const u8 KTX_IDENTIFIER[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                      0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
static const u32 KTX_ENDIAN_SAME = 0x04030201u;
static const u32 KTX_ENDIAN_SWAPPED = 0x01020304u;

// Assembles the value byte by byte, so p needs no alignment and the host's own byte order does not
// matter.
static u32 read_u32(const u8 *p, bool swapped)
{
    u32 v = (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
    return swapped ? __builtin_bswap32(v) : v;
}

// Side of the next smaller level, rounded down and never below 1: 5, 2, 1, 1.
static u32 halve(u32 v) { return v > 1 ? v >> 1 : 1; }

// Bytes a level takes in the file. imageSize counts one face only for non-array cube maps,
// where each face is padded to 4 bytes; otherwise it counts the whole level.
static u64 level_bytes(u32 image_size, u32 faces, u32 array_elements)
{
    // Worked in 64 bits so neither the rounding nor the product can wrap. An image_size of 10 with
    // 6 faces gives 12 * 6 = 72 bytes, or 12 when there are array elements.
    u64 padded = ((u64)image_size + 3) & ~3ull;
    return array_elements == 0 ? padded * faces : padded;
}

u32 ktx_parse(const u8 *buffer, u32 length, KtxTexture *out, Allocator *allocator)
{
    if (!buffer || length < KTX_HEADER_SIZE) {
        JX_LOG_ERROR("lib", "KTX buffer too small: % bytes", buffer ? length : 0u);
        return 0;
    }
    for (u32 i = 0; i < 12; ++i) {
        if (buffer[i] != KTX_IDENTIFIER[i]) {
            JX_LOG_ERROR("lib", "Invalid KTX identifier at byte %", i);
            return 0;
        }
    }
    // Read unswapped because this word decides the order: a big-endian file stores 04 03 02 01,
    // which comes out as KTX_ENDIAN_SWAPPED.
    u32 marker = read_u32(buffer + 12, false);
    if (marker != KTX_ENDIAN_SAME && marker != KTX_ENDIAN_SWAPPED) {
        JX_LOG_ERROR("lib", "Invalid KTX endianness marker: %", marker);
        return 0;
    }
    bool swapped = marker == KTX_ENDIAN_SWAPPED;
    u32 h[12];
    for (u32 i = 0; i < 12; ++i) h[i] = read_u32(buffer + 16 + 4 * i, swapped);

    KtxTexture t = {};
    t.gl_type = h[0];
    t.gl_type_size = h[1];
    t.gl_format = h[2];
    t.gl_internal_format = h[3];
    t.gl_base_internal_format = h[4];
    t.pixel_width = h[5];
    t.pixel_height = h[6];
    t.pixel_depth = h[7];
    t.array_elements = h[8];
    t.faces = h[9];
    t.mip_level_count = h[10] ? h[10] : 1;
    t.key_value_bytes = h[11];

    // The 64-bit sum keeps a huge key_value_bytes from wrapping round and passing the check.
    u64 pos = (u64)KTX_HEADER_SIZE + t.key_value_bytes;
    if (pos > length) {
        JX_LOG_ERROR("lib", "KTX key-value data extends beyond buffer");
        return 0;
    }
    // The count sizes an allocation, so it is bounded before anything else uses it.
    if (t.mip_level_count > KTX_MAX_MIP_LEVELS) {
        JX_LOG_ERROR("lib", "KTX mipmap level count % is above %", t.mip_level_count,
                     (u32)KTX_MAX_MIP_LEVELS);
        return 0;
    }
    u32 faces = t.faces ? t.faces : 1;

    // Check every level before allocating, so a bad file leaves nothing behind.
    KtxMipLevel levels[KTX_MAX_MIP_LEVELS];
    u32 w = t.pixel_width, hgt = t.pixel_height;
    for (u32 i = 0; i < t.mip_level_count; ++i) {
        // pos never exceeds length here, so the subtraction cannot wrap.
        if (length - pos < 4) {
            JX_LOG_ERROR("lib", "KTX mipmap % size extends beyond buffer", i);
            return 0;
        }
        u32 image_size = read_u32(buffer + pos, swapped);
        pos += 4;
        u64 bytes = level_bytes(image_size, faces, t.array_elements);
        if (bytes > length - pos) {
            JX_LOG_ERROR("lib", "KTX mipmap % data extends beyond buffer", i);
            return 0;
        }
        // The cast loses nothing: bytes was just checked against what is left of a u32 length.
        levels[i] = {buffer + pos, (u32)bytes, w, hgt, faces, image_size};
        pos += bytes;
        w = halve(w);
        hgt = halve(hgt);
    }

    KtxMipLevel *records = (KtxMipLevel *)allocator->alloc(
        allocator->user, (u64)t.mip_level_count * sizeof(KtxMipLevel), 16, 1);
    if (!records) {
        JX_LOG_ERROR("lib", "KTX out of memory for % level records", t.mip_level_count);
        return 0;
    }
    for (u32 i = 0; i < t.mip_level_count; ++i) records[i] = levels[i];
    t.levels = records;
    t.level_count = t.mip_level_count;
    *out = t;
    return 1;
}
