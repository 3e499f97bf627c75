// rans_encode.h: the encoder of the u16 streams rans_decode_u16 reads. Cook-side: the game
// only decodes. Symbols are zig-zag codes of the values; the frequency table is normalised to
// 2^scale with every present symbol keeping at least one slot.
#pragma once

#include "lib/base.h"

struct Allocator;

struct RansStream {
    u8 *bytes; // from the allocator; null when count is 0
    u32 size;
};

// Encodes count values. scale 0 picks the smallest scale (12..20) that leaves every present
// symbol room; others are clamped to 12..20. count 0 gives an empty stream. The table and the
// payload are scratch from the same allocator.
RansStream rans_encode_u16(const u16 *values, u32 count, u32 scale, Allocator *alloc);
