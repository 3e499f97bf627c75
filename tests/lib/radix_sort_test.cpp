/*
 * Checks radix sorts of 32-bit and 64-bit keys against std::stable_sort on a chosen bit range. The
 * shared buffers give each key a value that encodes its starting index, so one comparison covers
 * order, stability and the pairing of keys with values. A pass moves the data to the other buffer
 * pair, so the result has to be read through the returned pointers, which also show whether an odd
 * or even number of passes ran. The fixture binds a thread context for the sorts' scratch memory.
 */
#include "lib/radix_sort.h"
#include "lib/random.h"
#include "lib/thread_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

// The sorts take their histograms from the lane's temp arena, as on a lane of the engine.
class radix : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // Static because the tests use the bound context after this function returns. GoogleTest
        // runs them on this same thread, so one bind serves the whole suite.
        static ThreadContext ctx;
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
        tctx_bind(&ctx);
    }
};

static u64 next_u64(Rng *r) { return (u64)rng_next_u32(r) << 32 | rng_next_u32(r); }

// Keys drawn from a small alphabet where asked, so equal masked keys (and stability) matter.
template <typename K> static std::vector<K> random_keys(u32 count, u32 seed, bool few_distinct)
{
    Rng r;
    rng_init(&r, seed);
    std::vector<K> keys(count);
    for (K &k : keys) {
        k = (K)next_u64(&r);
        // Leaves eight low bits and the top four, at most 4096 different keys, so 100,000 keys
        // hold many duplicates. The cast to K comes before the shift because a shift by 60 needs a
        // 64-bit operand.
        if (few_distinct) k = (K)((k & 0xF0F0) | ((K)rng_next_u32(&r) << (sizeof(K) * 8 - 4)));
    }
    return keys;
}

// Sets bits lo up to but not including hi, one at a time, since a shift by the full key width
// would be undefined. 4 and 20 give 0xFFFF0; lo equal to hi gives 0.
template <typename K> static K range_mask(u32 lo, u32 hi)
{
    K m = 0;
    for (u32 b = lo; b < hi; b++) m |= (K)1 << b;
    return m;
}

// Checks keys and values against std::stable_sort of (key, original index) on the masked bits.
template <typename K>
static void expect_stable_sorted(const std::vector<K> &input, const K *keys, const u32 *values, u32 lo, u32 hi,
                                 const std::string &what)
{
    K mask = range_mask<K>(lo, hi);
    std::vector<u32> order(input.size());
    for (u32 i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](u32 a, u32 b) { return (input[a] & mask) < (input[b] & mask); });
    for (u32 i = 0; i < order.size(); i++) {
        // The whole key is compared, so bits outside the range must travel with it. A failing
        // ASSERT leaves only this helper, and the caller goes on with its next case.
        ASSERT_EQ(keys[i], input[order[i]]) << what << " at " << i;
        ASSERT_EQ(values[i], order[i] * 7 + 1) << what << " at " << i;
    }
}

// Fresh buffers for one run, since a sort may overwrite both pairs. The value for index i is i * 7
// + 1, so the key from index 3 must arrive with 22.
template <typename K> struct SortBufs {
    std::vector<K> keys, tmp_keys;
    std::vector<u32> values, tmp_values;
    explicit SortBufs(const std::vector<K> &in) : keys(in), tmp_keys(in.size()), values(in.size()), tmp_values(in.size())
    {
        for (u32 i = 0; i < values.size(); i++) values[i] = i * 7 + 1;
    }
};

struct BitRange {
    u32 lo, hi;
};

template <typename K, typename Sort>
static void check_automatic(u32 count, u32 seed, bool few, const std::vector<BitRange> &ranges, Sort sort)
{
    std::vector<K> in = random_keys<K>(count, seed, few);
    for (BitRange r : ranges) {
        SortBufs<K> run(in);
        auto res = sort(run.keys.data(), run.values.data(), run.tmp_keys.data(), run.tmp_values.data(), count,
                        RadixSortDesc{r.lo, r.hi, 0, 0});
        // A hi_bit of 0 stands for the key width, which the mask needs spelled out.
        expect_stable_sorted<K>(in, res.keys, res.values, r.lo, r.hi ? r.hi : (u32)sizeof(K) * 8,
                                std::to_string(sizeof(K) * 8) + "-bit n=" + std::to_string(count) +
                                    " lo=" + std::to_string(r.lo));
    }
}

TEST_F(radix, automatic_sorts_match_stable_sort)
{
    // Empty and tiny inputs, then sizes on both sides of 64 and 6144. Other tests here expect
    // 8-bit digits at 1,000 keys and 11-bit digits at 10,000, so the automatic choice changes
    // somewhere between.
    const u32 counts[] = {0, 1, 2, 63, 64, 65, 6143, 6144, 100000};
    for (u32 count : counts)
        for (int few = 0; few < 2; few++) {
            check_automatic<u32>(count, count + 1 + few, few, {{0, 0}, {0, 32}, {4, 20}, {16, 32}, {31, 32}},
                                 radix_sort_auto_u32);
            check_automatic<u64>(count, count + 5 + few, few, {{0, 0}, {0, 64}, {8, 40}, {60, 64}},
                                 radix_sort_auto_u64);
        }
}

TEST_F(radix, explicit_digit_sizes_match_stable_sort)
{
    std::vector<u32> in = random_keys<u32>(20000, 77, false);
    // Bits 3 to 28 make a 26-bit range that 5, 7, 11 and 16 do not divide, so the last digit is
    // shorter: 11-bit digits cover 11, 11 and 4 bits, and bits 29 to 31 must not affect the order.
    const u32 digit_bits[] = {0, 1, 5, 7, 11, 16};
    for (u32 db : digit_bits)
        for (u32 flags = 0; flags < 4; flags++) {
            SortBufs<u32> run(in);
            RadixSortResult res = radix_sort_u32(run.keys.data(), run.values.data(), run.tmp_keys.data(),
                                                 run.tmp_values.data(), 20000, {3, 29, db, flags});
            expect_stable_sorted<u32>(in, res.keys, res.values, 3, 29, "digits " + std::to_string(db));
        }
}

TEST_F(radix, keys_without_values)
{
    std::vector<u32> in = random_keys<u32>(5000, 9, false);
    std::vector<u32> keys = in, tmp(in.size());
    RadixSortResult res = radix_sort_auto_u32(keys.data(), nullptr, tmp.data(), nullptr, 5000, {});
    EXPECT_EQ(res.values, nullptr);
    // std::sort is enough here: with no values and the full key width, equal keys cannot be told
    // apart.
    std::sort(in.begin(), in.end());
    EXPECT_TRUE(std::equal(in.begin(), in.end(), res.keys));
}

TEST_F(radix, passes_that_move_nothing_are_skipped)
{
    // 10,000 keys that differ only in bits 0..10: 11-bit digits, three passes, only the first runs.
    std::vector<u32> in = random_keys<u32>(10000, 3, false);
    for (u32 &k : in) k = (k & 0x7FF) | 0xABC00000u;
    SortBufs<u32> run(in);
    RadixSortResult res = radix_sort_auto_u32(run.keys.data(), run.values.data(), run.tmp_keys.data(),
                                              run.tmp_values.data(), 10000, {});
    // One pass is an odd number, so the result lies in the temporary pair. The other two digits
    // are 0 and 0x2AF for all keys.
    EXPECT_EQ(res.keys, run.tmp_keys.data());
    EXPECT_EQ(res.values, run.tmp_values.data());
    expect_stable_sorted<u32>(in, res.keys, res.values, 0, 32, "one pass");

    // Never skipping: all three passes run, so the data ends in the temporary buffers again,
    // and with 8-bit digits the four passes bring it back to the input buffers.
    SortBufs<u32> all(in);
    res = radix_sort_u32(all.keys.data(), all.values.data(), all.tmp_keys.data(), all.tmp_values.data(), 10000,
                         {0, 0, 8, RADIX_SORT_NEVER_SKIP});
    EXPECT_EQ(res.keys, all.keys.data());
    expect_stable_sorted<u32>(in, res.keys, res.values, 0, 32, "every pass");
    // With 8-bit digits, bits 8 to 10 fall in the second digit, while the upper two digits are
    // 0xC0 and 0xAB for every key.
    SortBufs<u32> skip(in);
    res = radix_sort_u32(skip.keys.data(), skip.values.data(), skip.tmp_keys.data(), skip.tmp_values.data(), 10000,
                         {0, 0, 8, 0});
    EXPECT_EQ(res.keys, skip.keys.data()); // passes 0 and 1 run, 2 and 3 are skipped
    expect_stable_sorted<u32>(in, res.keys, res.values, 0, 32, "two passes");
}

TEST_F(radix, sorted_input_stays_in_place)
{
    u32 keys[2] = {1, 2}, values[2] = {10, 20}, tk[2] = {}, tv[2] = {};
    RadixSortResult res = radix_sort_u32(keys, values, tk, tv, 2, {});
    EXPECT_EQ(res.keys, keys);
    EXPECT_EQ(res.values, values);
    EXPECT_EQ(tk[0], 0u); // no pass was made

    std::vector<u32> in(1000);
    // Runs of three equal keys: the sorted check has to accept equal neighbours. The largest key,
    // 333, needs two 8-bit digits.
    for (u32 i = 0; i < in.size(); i++) in[i] = i / 3;
    SortBufs<u32> run(in);
    res = radix_sort_auto_u32(run.keys.data(), run.values.data(), run.tmp_keys.data(), run.tmp_values.data(), 1000, {});
    EXPECT_EQ(res.keys, run.keys.data());
    // With the check off the passes run even though nothing changes order.
    res = radix_sort_auto_u32(run.keys.data(), run.values.data(), run.tmp_keys.data(), run.tmp_values.data(), 1000,
                              {0, 0, 0, RADIX_SORT_NO_SORTED_CHECK});
    EXPECT_EQ(res.keys, run.keys.data()); // passes 0 and 1 run (two swaps), 2 and 3 are all zero
    expect_stable_sorted<u32>(in, res.keys, res.values, 0, 32, "unchecked");
}

TEST_F(radix, invalid_descriptors_log_and_return_the_input)
{
    struct Case {
        int which; // 0 explicit u32, 1 automatic u32, 2 automatic u64
        RadixSortDesc desc;
        const char *message;
    } cases[] = {
        {0, {0, 40, 0, 0},
         "radix_sort: invalid desc lo_bit 0 hi_bit 40 digit_bits 0 for 32 bit keys (digit_bits 1..16, lo_bit <= "
         "hi_bit <= key bits)"},
        {0, {0, 0, 17, 0}, "radix_sort: invalid desc lo_bit 0 hi_bit 0 digit_bits 17 for 32 bit keys"},
        {0, {20, 10, 8, 0}, "radix_sort: invalid desc lo_bit 20 hi_bit 10 digit_bits 8 for 32 bit keys"},
        {1, {0, 0, 8, 0}, "radix_sort_auto: digit_bits 8 must be 0 (the size picks it); lo_bit 0 hi_bit 0 for 32 bit keys"},
        {1, {0, 33, 0, 0}, "radix_sort_auto: digit_bits 0 must be 0 (the size picks it); lo_bit 0 hi_bit 33 for 32 bit keys"},
        {2, {65, 0, 0, 0}, "radix_sort_auto: digit_bits 0 must be 0 (the size picks it); lo_bit 65 hi_bit 0 for 64 bit keys"},
    };
    for (const Case &c : cases) {
        // Out of order on purpose: a first key that is still 3 shows the input was left alone.
        u32 k32[3] = {3, 1, 2}, v[3] = {0, 1, 2}, t32[3], tv[3];
        u64 k64[3] = {3, 1, 2}, t64[3];
        testing::internal::CaptureStderr();
        const void *out;
        if (c.which == 0) out = radix_sort_u32(k32, v, t32, tv, 3, c.desc).keys;
        else if (c.which == 1) out = radix_sort_auto_u32(k32, v, t32, tv, 3, c.desc).keys;
        else out = radix_sort_auto_u64(k64, v, t64, tv, 3, c.desc).keys;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(out, c.which == 2 ? (const void *)k64 : (const void *)k32);
        EXPECT_EQ(k32[0], 3u);
        EXPECT_EQ(k64[0], 3u);
    }
}

TEST(radix_without_context, small_digit_sort_fits_the_fallback_scratch)
{
    std::vector<u32> in = random_keys<u32>(3000, 11, false);
    // A new thread has no bound context, so the histograms must fit its fallback scratch.
    // Capturing by reference works because the join comes before in is destroyed.
    std::thread t([&] {
        SortBufs<u32> run(in);
        RadixSortResult res = radix_sort_auto_u32(run.keys.data(), run.values.data(), run.tmp_keys.data(),
                                                  run.tmp_values.data(), 3000, {});
        expect_stable_sorted<u32>(in, res.keys, res.values, 0, 32, "fallback");
    });
    t.join();
}
