/*
 * Hashes a byte range by folding it into a running seed through 128-bit multiplies whose halves
 * are XORed. Inputs up to 16 bytes go straight into two words, a and b; longer ones are folded in
 * blocks first and leave their last 16 bytes there. Both paths share the closing mix, which adds
 * the length.
 */
#include "lib/wyhash.h"

#include <string.h>

static const u64 WYHASH_SECRET[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull,
                                     0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};

// 64 x 64 -> 128-bit multiply: low half into *a, high half into *b.
static inline void wy_mum(u64 *a, u64 *b)
{
    unsigned __int128 r = (unsigned __int128)*a * *b;
    *a = (u64)r;
    *b = (u64)(r >> 64);
}

static inline u64 wy_mix(u64 a, u64 b)
{
    wy_mum(&a, &b);
    return a ^ b;
}

// Little-endian reads, whatever the alignment.
static inline u64 wy_r8(const u8 *p)
{
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

static inline u64 wy_r4(const u8 *p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

// One to three bytes: the first, the middle and the last.
static inline u64 wy_r3(const u8 *p, u64 k)
{
    return ((u64)p[0] << 16) | ((u64)p[k >> 1] << 8) | p[k - 1];
}

u64 wyhash(const void *data, u64 len, u64 seed)
{
    const u8 *p = (const u8 *)data;
    const u64 *s = WYHASH_SECRET;
    seed ^= wy_mix(seed ^ s[0], s[1]);
    u64 a, b;
    if (len <= 16) {
        if (len >= 4) {
            // The four reads overlap to cover 4 to 16 bytes without a byte loop: for len 10 the
            // step is 4, so they start at 0, 4, 6 and 2.
            a = (wy_r4(p) << 32) | wy_r4(p + ((len >> 3) << 2));
            b = (wy_r4(p + len - 4) << 32) | wy_r4(p + len - 4 - ((len >> 3) << 2));
        } else if (len > 0) {
            a = wy_r3(p, len);
            b = 0;
        } else {
            a = b = 0;
        }
    } else {
        u64 i = len;
        if (i > 48) {
            u64 see1 = seed, see2 = seed;
            do {
                seed = wy_mix(wy_r8(p) ^ s[1], wy_r8(p + 8) ^ seed);
                see1 = wy_mix(wy_r8(p + 16) ^ s[2], wy_r8(p + 24) ^ see1);
                see2 = wy_mix(wy_r8(p + 32) ^ s[3], wy_r8(p + 40) ^ see2);
                p += 48;
                i -= 48;
            } while (i > 48);
            seed ^= see1 ^ see2;
        }
        while (i > 16) {
            seed = wy_mix(wy_r8(p) ^ s[1], wy_r8(p + 8) ^ seed);
            i -= 16;
            p += 16;
        }
        // Here i is 1 to 16, so this may reach back into bytes already folded: len 17 leaves i at
        // 1 and rereads from byte 1.
        a = wy_r8(p + i - 16);
        b = wy_r8(p + i - 8);
    }
    a ^= s[1];
    b ^= seed;
    wy_mum(&a, &b);
    return wy_mix(a ^ s[0] ^ len, b ^ s[1]);
}
