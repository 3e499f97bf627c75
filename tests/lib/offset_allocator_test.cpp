/*
 * Tests an allocator that hands out offsets within a numeric range and keeps its nodes in two
 * arrays taken from a supplied allocator. An allocation holds a node index in the high 32 bits and
 * the offset in the low 32, and the expected literals rest on that. Fixed cases cover rounding,
 * running out of nodes, failed growth and invalid frees. A seeded random run then compares the
 * allocator with a map of live intervals.
 */
#include "lib/offset_allocator.h"

#include "lib/memory.h"
#include "support/failing_allocator.h"

#include "support/death.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

// al has to be set before oa_create, which takes it as an argument. The destructor frees whatever
// nodes and free_nodes point to by then, so arrays replaced by oa_reserve_nodes are covered too.
struct OaFixture {
    FailingAllocator fa;
    Allocator *al;
    OffsetAllocator oa;
    OaFixture(u32 size, u32 max_allocs)
    {
        al = failing_allocator_init(&fa);
        oa_create(&oa, size, max_allocs, al);
    }
    ~OaFixture()
    {
        al->free(al->user, oa.nodes);
        al->free(al->user, oa.free_nodes);
    }
};

TEST(oa, bins_round_sizes_up_within_an_eighth)
{
    // Eight evenly spaced bins lie between two powers of two. From 64 the step is 8, so 100
    // becomes 104; from 1024 it is 128, so 1025 becomes 1152.
    struct Case {
        u32 size;
        u32 rounded;
    } cases[] = {{0, 0},     {1, 1},       {7, 7},       {8, 8},         {9, 9},
                 {16, 16},   {17, 18},     {100, 104},   {1000, 1024},   {1024, 1024},
                 {1025, 1152}, {0x80000000u, 0x80000000u}, {0x80000001u, 0x90000000u}};
    for (const Case &c : cases) EXPECT_EQ(oa_round_up_size(c.size), c.rounded) << c.size;
    EXPECT_EQ(oa_round_up_size(0xFFFFFFFFu), 0xFFFFFFFFu);

    // The bin layout's promise: a request is served from a bin at most 1/8 above it.
    for (u32 s = 1; s < (1u << 20); ++s) {
        u32 r = oa_round_up_size(s);
        ASSERT_GE(r, s);
        ASSERT_LT((u64)(r - s) * 8, (u64)s) << s;
    }
}

TEST(oa, first_allocations_and_report)
{
    OaFixture f(1000, 16);
    // High half: the largest free range rounded down to its bin, 960 for 1000. Low half: the exact
    // free total.
    EXPECT_EQ(oa_storage_report(&f.oa), (960ull << 32) | 1000);
    OaAllocation a = oa_alloc(&f.oa, 100);
    OaAllocation b = oa_alloc(&f.oa, 100);
    EXPECT_EQ(a, 0u);
    // Node 1 and offset 100 (0x64): the second block starts right after the requested size of the
    // first, not after the rounded 104.
    EXPECT_EQ(b, 0x100000064u);
    EXPECT_EQ(oa_allocation_size(&f.oa, b), 100u);
    EXPECT_EQ(oa_storage_report(&f.oa) & 0xFFFFFFFF, 800u);
    EXPECT_EQ(oa_alloc(&f.oa, 801), OA_NO_SPACE);
    oa_free(&f.oa, a);
    oa_free(&f.oa, b);
    EXPECT_EQ(oa_allocation_size(&f.oa, b), 0u);
    // The merged range of 1000 is filed under 960 while the request rounds up to 1024, so this
    // passes only if the search also tries the lower bin once no higher one has a range.
    OaAllocation all = oa_alloc(&f.oa, 1000);
    EXPECT_NE(all, OA_NO_SPACE);
    EXPECT_EQ(oa_offset(all), 0u);
    EXPECT_EQ(oa_alloc(&f.oa, 1), OA_NO_SPACE);
}

// A request is served from a bin that can always hold it, even when a free range of the
// exact size sits in a lower bin.
TEST(oa, search_takes_a_larger_bin_when_the_exact_one_is_empty)
{
    OaFixture f(10000, 16);
    OaAllocation a = oa_alloc(&f.oa, 1000);
    // Occupies 1000 to 1009, so the freed block below it cannot merge with the tail that starts at
    // 1010.
    OaAllocation guard = oa_alloc(&f.oa, 10);
    oa_free(&f.oa, a); // a free range of 1000 at offset 0, filed under the 960 bin
    OaAllocation b = oa_alloc(&f.oa, 1000);
    ASSERT_NE(b, OA_NO_SPACE);
    EXPECT_EQ(oa_offset(b), 1010u); // from the big tail: 1000 rounds up to the 1024 bin
    OaAllocation c = oa_alloc(&f.oa, 960);
    EXPECT_EQ(oa_offset(c), 0u);
    (void)guard;
}

TEST(oa, running_out_of_nodes_fails_and_reserve_adds_more)
{
    OaFixture f(1000, 2); // four nodes
    std::vector<OaAllocation> got;
    for (;;) {
        OaAllocation a = oa_alloc(&f.oa, 10);
        if (a == OA_NO_SPACE) break;
        got.push_back(a);
    }
    EXPECT_EQ(got.size(), 2u);
    ASSERT_EQ(oa_reserve_nodes(&f.oa, 10, f.al), 1u);
    EXPECT_EQ(f.oa.node_capacity, 12u);
    // Handles carry an index and an offset, no pointer, so those issued before the arrays grew
    // must still be accepted.
    for (OaAllocation a : got) oa_free(&f.oa, a);
    for (u32 i = 0; i < 10; ++i) EXPECT_NE(oa_alloc(&f.oa, 10), OA_NO_SPACE) << i;
    EXPECT_EQ(oa_reserve_nodes(&f.oa, 4, f.al), 1u); // never lowers
    EXPECT_EQ(f.oa.node_capacity, 12u);
}

// When the second resize fails, the first array has moved: the allocator must keep it.
TEST(oa, failed_node_reserve_leaves_a_working_allocator)
{
    for (u32 fail_at : {1u, 2u}) {
        OaFixture f(4096, 4);
        std::vector<OaAllocation> live;
        for (u32 i = 0; i < 4; ++i) live.push_back(oa_alloc(&f.oa, 100));
        // Counted from the calls made so far: 1 fails the first resize of the reserve, 2 lets that
        // one through and fails the second.
        f.fa.fail_from = f.fa.calls + fail_at;
        EXPECT_EQ(oa_reserve_nodes(&f.oa, 64, f.al), 0u) << fail_at;
        EXPECT_EQ(f.oa.node_capacity, 6u);
        f.fa.fail_from = 0;
        for (OaAllocation a : live) oa_free(&f.oa, a);
        EXPECT_EQ(oa_storage_report(&f.oa) & 0xFFFFFFFF, 4096u);
        ASSERT_EQ(oa_reserve_nodes(&f.oa, 64, f.al), 1u);
        EXPECT_NE(oa_alloc(&f.oa, 4096), OA_NO_SPACE);
    }
}

TEST(oa, create_without_memory_fails_every_alloc)
{
    // The fixture does not fit here: the failure has to be set between the allocator's init and
    // oa_create. The test therefore frees both arrays itself.
    FailingAllocator fa;
    Allocator *al = failing_allocator_init(&fa);
    fa.fail_from = 1;
    OffsetAllocator oa;
    oa_create(&oa, 1000, 8, al);
    EXPECT_EQ(oa_alloc(&oa, 10), OA_NO_SPACE);
    EXPECT_EQ(oa_storage_report(&oa), 0u);
    EXPECT_EQ(fa.live, 0u);
    fa.fail_from = 0;
    ASSERT_EQ(oa_reserve_nodes(&oa, 8, al), 1u);
    OaAllocation a = oa_alloc(&oa, 1000);
    EXPECT_EQ(a, 0u);
    oa_free(&oa, a);
    al->free(al->user, oa.nodes);
    al->free(al->user, oa.free_nodes);
}

TEST(oa, bad_frees_stop_the_process)
{
    struct Case {
        const char *name;
        u32 which; // 0 double, 1 all ones, 2 node past the array, 3 wrong offset
        const char *message;
    } cases[] = {
        {"double free", 0, "assert triggered: oa_free: double free"},
        {"all ones", 1, "assert triggered: oa_free: invalid allocation"},
        {"node past the array", 2, "assert triggered: oa_free: invalid allocation"},
        {"live node, other offset", 3, "assert triggered: oa_free: invalid allocation"},
    };
    for (const Case &c : cases) {
        // The statement runs in a child process that has to die with this message on stderr, so
        // the fixture is built inside it and the loop goes on in the parent.
        EXPECT_DEATH(
            {
                OaFixture f(1000, 4);
                OaAllocation a = oa_alloc(&f.oa, 100);
                OaAllocation b = oa_alloc(&f.oa, 100);
                (void)b;
                if (c.which == 0) {
                    oa_free(&f.oa, a);
                    oa_free(&f.oa, a);
                }
                if (c.which == 1) oa_free(&f.oa, OA_NO_SPACE);
                if (c.which == 2) oa_free(&f.oa, (0x7FFFFull << 32) | 5);
                if (c.which == 3) oa_free(&f.oa, (b & ~0xFFFFFFFFull) | 7);
            },
            c.message)
            << c.name;
    }
}

// Random allocate and free steps against an interval model: no overlap, everything inside
// the range, free storage = size - live sizes; freeing everything merges back to one range.
TEST(oa, random_steps_match_an_interval_model)
{
    for (u32 seed = 1; seed <= 4; ++seed) {
        const u32 size = 1u << 20;
        OaFixture f(size, 64);
        std::mt19937 rng(seed);
        std::map<u32, std::pair<u32, OaAllocation>> live; // offset -> (size, allocation)
        u64 live_sum = 0;
        u32 refused = 0;
        for (u32 step = 0; step < 20000; ++step) {
            if (step == 5000) {
                ASSERT_EQ(oa_reserve_nodes(&f.oa, 512, f.al), 1u);
            }
            bool do_alloc = live.empty() || rng() % 100 < 55;
            if (do_alloc) {
                u32 s = 1 + (rng() % 4 == 0 ? rng() % 40000 : rng() % 2000);
                OaAllocation a = oa_alloc(&f.oa, s);
                if (a == OA_NO_SPACE) {
                    refused++;
                    continue;
                }
                u32 off = oa_offset(a);
                ASSERT_LE((u64)off + s, size);
                // Live intervals are already disjoint, so only the nearest neighbour on each side
                // needs checking. An equal offset turns up as next and fails too, as s is at least
                // 1.
                auto next = live.lower_bound(off);
                if (next != live.end()) {
                    ASSERT_LE((u64)off + s, next->first) << "overlap";
                }
                if (next != live.begin()) {
                    auto prev = std::prev(next);
                    ASSERT_LE((u64)prev->first + prev->second.first, off) << "overlap";
                }
                ASSERT_EQ(oa_allocation_size(&f.oa, a), s);
                live[off] = {s, a};
                live_sum += s;
            } else {
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                oa_free(&f.oa, it->second.second);
                live_sum -= it->second.first;
                live.erase(it);
            }
            ASSERT_EQ(f.oa.free_storage, size - live_sum) << step;
        }
        EXPECT_GT(refused, 0u);
        for (auto &kv : live) oa_free(&f.oa, kv.second.second);
        EXPECT_EQ(oa_storage_report(&f.oa) & 0xFFFFFFFF, size);
        OaAllocation whole = oa_alloc(&f.oa, size);
        // Holds only when the low half, the offset, is zero. OA_NO_SPACE is all ones, so a refusal
        // fails here as well.
        EXPECT_EQ(whole, whole & ~0xFFFFFFFFull) << "not merged back into one range";
    }
}
