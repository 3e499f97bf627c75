// rans.h: the decoder of entropy-coded u16 streams in cooked data (long runs of small
// signed deltas). A stream is a byte-wise rANS code over a static frequency table that the
// stream carries itself; the symbols are zig-zag codes of the 16-bit values.
//
// Stream: u8 scale bits S (12..20, M = 2^S); varint symbol count N (1..65,536); the
// frequency table (per entry a byte b: b & 3 == 3 is a run of (b >> 2) + 1 zero
// frequencies, else b & 3 extra bytes give (b >> 2) | e0 << 6 | e1 << 14); varint payload
// length P; the payload, read from its end: the last byte's top two bits give the size of
// the initial state (1 to 4 bytes), state = value + 4M, below 1024M. Varints are 7 bits a
// byte, lowest group first, at most 5 bytes.
//
// Memory: only scratch memory of the calling thread, released before returning.
#pragma once

#include "lib/base.h"

struct Allocator;

// Decodes count values into out. caller is the allocator the caller keeps its results in
// (or null); it only picks the scratch arena, so that scratch never shares the results'.
// 1 on success (also for count 0); 0 for a malformed stream, with all count values zeroed.
u32 rans_decode_u16(const u8 *stream, u32 length, u16 *out, u32 count, Allocator *caller);

// One stream of a batch; ok is written as rans_decode_u16 would return it.
struct RansJob {
    const u8 *stream;
    u32 length;
    u16 *out;
    u32 count;
    u32 ok;
};

// Decodes independent streams together, each with the result rans_decode_u16 gives it alone;
// several streams in step decode faster than one after another. The tables of all the
// streams are in scratch memory at once.
void rans_decode_u16_many(RansJob *jobs, u32 count, Allocator *caller);
