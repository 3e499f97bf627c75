// The rANS encoder: symbols coded last to first with the state kept in [4M, 1024M), the
// renormalisation bytes appended so that the decoder meets them from the end backwards, and
// the final state last.
#include "lib/rans_encode.h"

#include "lib/memory.h"

#include <string.h>

// Folds the sign into the low bit so that small values of either sign get small codes: 0, -1, 1
// give 0, 1, 2 and -32768 gives 65535. The cast to u16 keeps the code below 65536, the length of
// the count table.
static u32 zigzag(u16 v) { return (u32)(u16)(((u32)(i32)(i16)v << 1) ^ (u32)((i32)(i16)v >> 15)); }

struct Bytes {
    u8 *data;
    u32 size, capacity;
    Allocator *alloc;
};

static void put(Bytes *b, u8 v)
{
    // A full buffer moves to a block twice the size, starting at 256 bytes. The first time data is
    // still null, so nothing is copied.
    if (b->size == b->capacity) {
        u32 cap = b->capacity ? b->capacity * 2 : 256;
        u8 *n = (u8 *)b->alloc->alloc(b->alloc->user, cap, 16, 0);
        if (b->size) memcpy(n, b->data, b->size);
        b->data = n;
        b->capacity = cap;
    }
    b->data[b->size++] = v;
}

static void put_varint(Bytes *b, u64 v)
{
    // The test comes last so that 0 still writes one byte. 300 becomes 0xAC, 0x02.
    do {
        u8 byte = v & 0x7F;
        v >>= 7;
        put(b, v ? (u8)(byte | 0x80) : byte);
    } while (v);
}

// Frequencies summing to 2^scale; every present symbol keeps at least 1.
static void normalise(const u32 *counts, u32 *f, u32 n, u32 scale, u32 total)
{
    u64 m = 1ull << scale, sum = 0;
    u32 biggest = 0;
    for (u32 i = 0; i < n; ++i) {
        f[i] = 0;
        if (!counts[i]) continue;
        // The share is rounded down, so a rare symbol can reach 0 and is lifted to 1; those lifts
        // are what can push the sum past 2^scale.
        u64 v = (u64)counts[i] * m / total;
        f[i] = v ? (u32)v : 1;
        sum += f[i];
        if (f[i] > f[biggest]) biggest = i;
    }
    while (sum > m) // take the excess from the larger ones
        for (u32 i = 0; i < n && sum > m; ++i)
            if (f[i] > 1 && (u64)f[i] * 4 >= f[biggest]) f[i]--, sum--;
    // Rounding down usually leaves the sum short. The largest frequency takes the rest, since
    // parse_table rejects any sum other than 2^scale.
    f[biggest] += (u32)(m - sum);
}

static void put_table(Bytes *b, const u32 *f, u32 n)
{
    for (u32 i = 0; i < n;) {
        if (f[i] == 0) {
            u32 run = 0;
            while (i + run < n && f[i + run] == 0 && run < 64) run++;
            // The run minus one has six bits, hence the limit of 64 zeros per byte.
            put(b, (u8)(((run - 1) << 2) | 3));
            i += run;
            continue;
        }
        u32 v = f[i++];
        if (v < 64) {
            put(b, (u8)(v << 2));
        } else if (v < (1u << 14)) {
            // The low six bits share the first byte with the tag. 100 is written as 145, 1 and
            // read back as 36 | 1 << 6.
            put(b, (u8)(((v & 63) << 2) | 1));
            put(b, (u8)(v >> 6));
        } else {
            put(b, (u8)(((v & 63) << 2) | 2));
            put(b, (u8)(v >> 6));
            put(b, (u8)(v >> 14));
        }
    }
}

RansStream rans_encode_u16(const u16 *values, u32 count, u32 scale, Allocator *alloc)
{
    if (count == 0) return RansStream{nullptr, 0};
    u32 *counts = (u32 *)alloc->alloc(alloc->user, 65536 * sizeof(u32), 16, 1);
    u32 n = 1, distinct = 0;
    for (u32 i = 0; i < count; i++) {
        u32 s = zigzag(values[i]);
        distinct += counts[s]++ == 0;
        // n ends one past the highest symbol present, which keeps the frequency table short.
        if (s + 1 > n) n = s + 1;
    }
    if (scale == 0) {
        // Aims at four slots per distinct symbol: 2,000 of them need 8,000 slots, so scale 13.
        // Even 65,536 distinct symbols stop at 18.
        scale = 12;
        while (scale < 20 && (1ull << scale) < 4ull * distinct) scale++;
    }
    scale = scale < 12 ? 12 : scale > 20 ? 20 : scale;
    u32 *f = (u32 *)alloc->alloc(alloc->user, (u64)n * sizeof(u32), 16, 0);
    u32 *start = (u32 *)alloc->alloc(alloc->user, (u64)n * sizeof(u32), 16, 0);
    normalise(counts, f, n, scale, count);
    start[0] = 0;
    for (u32 i = 1; i < n; ++i) start[i] = start[i - 1] + f[i - 1];

    Bytes payload = {nullptr, 0, 0, alloc};
    const u64 m = 1ull << scale;
    u64 x = 4 * m;
    // rANS gives symbols back in the reverse order of coding, so going backwards lets the decoder
    // write its output forwards.
    for (u32 i = count; i-- > 0;) {
        u32 s = zigzag(values[i]);
        u64 x_max = 1024ull * f[s]; // (4M >> S) << 8, times the frequency
        // Shedding bytes first keeps the next state below 1024M. With M = 4096 and a frequency of
        // 1, the initial 16384 reaches the limit of 1024, sheds one byte and becomes 64.
        while (x >= x_max) {
            put(&payload, (u8)x);
            x >>= 8;
        }
        // The new state modulo M falls in the symbol's slot range, which is how the decoder
        // recognises the symbol.
        x = (x / f[s]) * m + (x % f[s]) + start[s];
    }
    // v is below 1020M, so under 2^30 even at scale 20, and the top two bits of its last byte are
    // free for the size.
    u64 v = x - 4 * m;
    if (v < 64) {
        put(&payload, (u8)v);
    } else if (v < (1u << 14)) {
        put(&payload, (u8)v);
        put(&payload, (u8)(0x40 | (v >> 8)));
    } else if (v < (1u << 22)) {
        put(&payload, (u8)v);
        put(&payload, (u8)(v >> 8));
        put(&payload, (u8)(0x80 | (v >> 16)));
    } else {
        put(&payload, (u8)v);
        put(&payload, (u8)(v >> 8));
        put(&payload, (u8)(v >> 16));
        put(&payload, (u8)(0xC0 | (v >> 24)));
    }

    Bytes out = {nullptr, 0, 0, alloc};
    put(&out, (u8)scale);
    put_varint(&out, n);
    put_table(&out, f, n);
    put_varint(&out, payload.size);
    for (u32 i = 0; i < payload.size; i++) put(&out, payload.data[i]);
    return RansStream{out.data, out.size};
}
