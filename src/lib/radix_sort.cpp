/*
 * Sorts integer keys stably, least significant digit first, with an optional array of u32 values
 * moved alongside. Small automatic sorts run in place by insertion; the others count all digits in
 * one scan, then scatter back and forth between the input and temporary buffers. Which pair ends
 * up holding the data depends on how many passes really moved it, so callers must go on with the
 * returned pointers.
 */
#include "lib/radix_sort.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

static const u32 AUTO_INSERTION_MAX = 64;
static const u32 AUTO_WIDE_DIGITS_FROM = 6144;

// Selects bits lo to hi - 1: for u32 keys, 8 and 24 give 0x00FFFFFF & ~0xFF = 0x00FFFF00. A hi
// equal to the key width has its own branch because a shift by the full width is undefined.
template <typename K> static K bit_range_mask(u32 lo, u32 hi)
{
    const u32 width = sizeof(K) * 8;
    K upper = hi >= width ? (K)~(K)0 : (K)(((K)1 << hi) - 1);
    K lower = (K)(((K)1 << lo) - 1); // lo < width whenever the range is not empty
    return (K)(upper & ~lower);
}

template <typename K> static void insertion_sort(K *keys, u32 *values, u32 count, K mask)
{
    for (u32 i = 1; i < count; i++) {
        K k = keys[i];
        u32 v = values ? values[i] : 0;
        u32 j = i;
        // The strict comparison stops at an equal key, which keeps equal keys in input order.
        while (j > 0 && (keys[j - 1] & mask) > (k & mask)) {
            keys[j] = keys[j - 1];
            if (values) values[j] = values[j - 1];
            j--;
        }
        keys[j] = k;
        if (values) values[j] = v;
    }
}

template <typename K> struct Buffers {
    K *keys;
    u32 *values;
};

template <typename K>
static Buffers<K> sort_passes(K *keys, u32 *values, K *tmp_keys, u32 *tmp_values, u32 count, u32 lo, u32 hi,
                              u32 digit_bits, u32 flags)
{
    Buffers<K> in{keys, values};
    if (count <= 1 || hi <= lo) return in;
    // Rounds up: 32 bits in 11-bit digits give 42 / 11 = 3 passes, of 11, 11 and 10 bits.
    u32 passes = (hi - lo + digit_bits - 1) / digit_bits;
    u32 buckets = 1u << digit_bits;
    K mask = bit_range_mask<K>(lo, hi);

    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u32 *hist = (u32 *)arena_alloc(scope.arena, (u64)passes * buckets * sizeof(u32), 16, 1);

    // Pass j reads the digit at shift[j]; the last one may be narrower than the others.
    u32 shift[64];
    K digit_mask[64];
    for (u32 j = 0; j < passes; j++) {
        shift[j] = lo + j * digit_bits;
        u32 bits = hi - shift[j] < digit_bits ? hi - shift[j] : digit_bits;
        digit_mask[j] = (K)((1u << bits) - 1);
    }

    // One scan fills every pass's histogram and tests whether the keys are already in order.
    bool sorted = !(flags & RADIX_SORT_NO_SORTED_CHECK);
    K prev = 0;
    for (u32 i = 0; i < count; i++) {
        K k = keys[i];
        if ((k & mask) < prev) sorted = false;
        prev = (K)(k & mask);
        u32 *h = hist;
        // A scatter only reorders keys, so counts taken in input order stay right for the later
        // passes.
        for (u32 j = 0; j < passes; j++, h += buckets) h[(u32)((k >> shift[j]) & digit_mask[j])]++;
    }
    if (sorted) {
        temp_scope_end(scope);
        return in;
    }

    Buffers<K> src = in, dst{tmp_keys, tmp_values};
    for (u32 j = 0; j < passes; j++) {
        const u32 sh = shift[j];
        const K dm = digit_mask[j];
        u32 *h = hist + j * buckets;
        // When the first key's bucket holds all count keys, they share this digit and the scatter
        // would be a plain copy. Skipping leaves src in place, so u32 keys below 65536 need at
        // most two 8-bit passes.
        if (!(flags & RADIX_SORT_NEVER_SKIP) && h[(u32)((src.keys[0] >> sh) & dm)] == count) continue;
        u32 sum = 0;
        // Turns counts into each bucket's first output slot: 2, 0, 3 becomes 0, 2, 2.
        for (u32 b = 0; b < buckets; b++) {
            u32 c = h[b];
            h[b] = sum;
            sum += c;
        }
        // Walking forward and advancing the slot after each key keeps equal digits in the order
        // the earlier passes made; without that, the lower digits' work would be lost.
        for (u32 i = 0; i < count; i++) {
            K k = src.keys[i];
            u32 at = h[(u32)((k >> sh) & dm)]++;
            dst.keys[at] = k;
            if (src.values) dst.values[at] = src.values[i];
        }
        Buffers<K> t = src;
        src = dst;
        dst = t;
    }
    temp_scope_end(scope);
    return src;
}

RadixSortResult radix_sort_u32(u32 *keys, u32 *values, u32 *tmp_keys, u32 *tmp_values, u32 count, RadixSortDesc desc)
{
    u32 digit_bits = desc.digit_bits ? desc.digit_bits : 8;
    u32 hi = desc.hi_bit ? desc.hi_bit : 32;
    if (digit_bits > 16 || hi > 32 || desc.lo_bit > hi) {
        JX_LOG_ERROR("lib",
                     "radix_sort: invalid desc lo_bit % hi_bit % digit_bits % for % bit keys (digit_bits 1..16, "
                     "lo_bit <= hi_bit <= key bits)",
                     desc.lo_bit, desc.hi_bit, desc.digit_bits, 32u);
        return RadixSortResult{keys, values};
    }
    Buffers<u32> r = sort_passes<u32>(keys, values, tmp_keys, tmp_values, count, desc.lo_bit, hi, digit_bits,
                                      desc.flags);
    return RadixSortResult{r.keys, r.values};
}

template <typename K>
static Buffers<K> sort_auto(K *keys, u32 *values, K *tmp_keys, u32 *tmp_values, u32 count, RadixSortDesc desc)
{
    const u32 width = sizeof(K) * 8;
    u32 hi = desc.hi_bit ? desc.hi_bit : width;
    if (desc.digit_bits != 0 || desc.lo_bit > hi || hi > width) {
        JX_LOG_ERROR("lib", "radix_sort_auto: digit_bits % must be 0 (the size picks it); lo_bit % hi_bit % for % bit keys",
                     desc.digit_bits, desc.lo_bit, desc.hi_bit, width);
        return Buffers<K>{keys, values};
    }
    if (count <= AUTO_INSERTION_MAX) {
        // Skipping an empty range also keeps a lo_bit equal to the key width out of the mask's
        // shift.
        if (hi > desc.lo_bit) insertion_sort<K>(keys, values, count, bit_range_mask<K>(desc.lo_bit, hi));
        return Buffers<K>{keys, values};
    }
    // Wider digits save passes (three instead of four on full u32 keys) but need 2048 counters per
    // pass instead of 256.
    u32 digit_bits = count < AUTO_WIDE_DIGITS_FROM ? 8 : 11;
    return sort_passes<K>(keys, values, tmp_keys, tmp_values, count, desc.lo_bit, hi, digit_bits, desc.flags);
}

RadixSortResult radix_sort_auto_u32(u32 *keys, u32 *values, u32 *tmp_keys, u32 *tmp_values, u32 count,
                                    RadixSortDesc desc)
{
    Buffers<u32> r = sort_auto<u32>(keys, values, tmp_keys, tmp_values, count, desc);
    return RadixSortResult{r.keys, r.values};
}

RadixSortResult64 radix_sort_auto_u64(u64 *keys, u32 *values, u64 *tmp_keys, u32 *tmp_values, u32 count,
                                      RadixSortDesc desc)
{
    Buffers<u64> r = sort_auto<u64>(keys, values, tmp_keys, tmp_values, count, desc);
    return RadixSortResult64{r.keys, r.values};
}
