// radix_sort.h: stable LSD radix sorts of 32-bit and 64-bit keys, optionally carrying u32
// values, for draw buckets and effects.
// Keys are compared on bits lo_bit .. hi_bit - 1 only. The caller gives temporary buffers of
// the same size; the result says which pair of buffers holds the sorted data (the input ones
// when the keys were already in order or every pass was skipped). The histograms come from
// the calling thread's scratch arena; a thread without a thread context has only 8,096 bytes
// of scratch, enough for 8-bit digits of 32-bit keys. An invalid descriptor logs an ERROR and
// returns the input unsorted.
#pragma once

#include "lib/base.h"

enum {
    RADIX_SORT_NEVER_SKIP = 1,      // perform every pass, even one that would move nothing
    RADIX_SORT_NO_SORTED_CHECK = 2, // do not test for input that is already in order
};

struct RadixSortDesc {
    u32 lo_bit;
    u32 hi_bit;     // 0 = the key width
    u32 digit_bits; // explicit sort: 0 = 8, at most 16; automatic sorts: must be 0
    u32 flags;      // RADIX_SORT_*
};

struct RadixSortResult {
    u32 *keys;
    u32 *values; // null when sorted without values
};

struct RadixSortResult64 {
    u64 *keys;
    u32 *values;
};

// The sort with an explicit digit size.
RadixSortResult radix_sort_u32(u32 *keys, u32 *values, u32 *tmp_keys, u32 *tmp_values, u32 count,
                               RadixSortDesc desc);
// Digits of 8 bits below 6,144 keys and of 11 bits from there; up to 64 keys a stable
// insertion sort in place (the input buffers are returned).
RadixSortResult radix_sort_auto_u32(u32 *keys, u32 *values, u32 *tmp_keys, u32 *tmp_values, u32 count,
                                    RadixSortDesc desc);
RadixSortResult64 radix_sort_auto_u64(u64 *keys, u32 *values, u64 *tmp_keys, u32 *tmp_values, u32 count,
                                      RadixSortDesc desc);
