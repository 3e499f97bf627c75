/*
 * Exercises the TLSF heap through its public calls and checks the outcome by block sizes,
 * addresses and tlsf_check, which reports the free and used blocks. A heap is made from a
 * reservation, the most it may grow to, and an initial commit, which is also the step it grows by.
 * The first tests take up one rule each, with sizes chosen so that the expected block, gap or
 * commit can be worked out by hand. Later ones go through the Allocator interface and the memory
 * registry, and the last run random steps against a separate record of what should be live. Many
 * expectations rest on FIRST_BLOCK_TAKEN, which changes with the layout of the control structure.
 */
#include "lib/allocator_tlsf.h"

#include "lib/memory.h"

#include "support/death.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <vector>

// Bytes of the first free block that the control structure and the sentinel leave.
static const u64 FIRST_BLOCK_TAKEN = 6552;

TEST(tlsf, block_sizes_by_request)
{
    TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
    struct Case {
        u64 request;
        u64 block;
    } cases[] = {{1, 24}, {24, 24}, {25, 32}, {100, 104}, {248, 248}, {256, 256}, {1000, 1000}};
    // Sizes go up to a multiple of 8 and never below 24: 25 becomes 32 and 100 becomes 104. Each
    // block is freed before the next request, so every case starts from an unused heap.
    for (const Case &c : cases) {
        void *p = tlsf_alloc(h, c.request, 8, 0);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(tlsf_block_size(p), c.block) << c.request;
        EXPECT_EQ((u64)p % 8, 0u);
        tlsf_free(h, p);
    }
    EXPECT_EQ(tlsf_alloc(h, 0, 8, 0), nullptr);
    // Rounding this up to a multiple of 8 gives exactly 2^32, which a 32-bit size would wrap to 0.
    // It must be refused, not served as a tiny block.
    EXPECT_EQ(tlsf_alloc(h, 0xFFFFFFF9ull, 8, 0), nullptr);
    EXPECT_EQ(tlsf_alloc(h, 1ull << 40, 8, 0), nullptr);
    EXPECT_EQ(h->bytes_in_use, 0u);
    tlsf_destroy(h);
}

TEST(tlsf, fresh_heap_is_one_free_block)
{
    // The last commit is not a multiple of 8. Its 5 odd bytes are still counted as committed, but
    // the free block ends at the multiple below: 65,536 - 6,552 = 58,984 bytes, the same as for 64
    // KB.
    for (u64 commit : {JX_KB(64), JX_KB(256), (u64)TLSF_MIN_INITIAL_COMMIT, JX_KB(64) + 5}) {
        TlsfHeap *h = tlsf_create_core(JX_MB(1), commit);
        TlsfHeapCheck c = tlsf_check(h);
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.free_blocks, 1u);
        EXPECT_EQ(c.largest_free, (commit & ~7ull) - FIRST_BLOCK_TAKEN) << commit;
        EXPECT_EQ(h->committed, commit);
        EXPECT_EQ(h->commit_granule, commit);
        tlsf_destroy(h);
    }
}

// Free order first, third, second: the merge must join both sides of the middle block.
TEST(tlsf, freed_neighbours_merge_into_one_block)
{
    TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
    void *a = tlsf_alloc(h, 100, 8, 0);
    void *b = tlsf_alloc(h, 200, 8, 0);
    void *c = tlsf_alloc(h, 300, 8, 0);
    void *guard = tlsf_alloc(h, 24, 8, 0); // keeps c away from the heap's free tail
    tlsf_free(h, a);
    tlsf_free(h, c);
    // The free blocks are a, c and the tail; guard stops c from joining the tail, and b still
    // separates a from c.
    EXPECT_EQ(tlsf_check(h).free_blocks, 3u);
    tlsf_free(h, b);
    TlsfHeapCheck k = tlsf_check(h);
    EXPECT_TRUE(k.ok);
    EXPECT_EQ(k.free_blocks, 2u);
    // The merged block holds all three payloads and the two headers between them.
    void *all = tlsf_alloc(h, 104 + 200 + 304 + 16, 8, 0);
    // 100 and 300 were rounded up to 104 and 304, and the 16 are two headers of 8 bytes. Getting
    // address a back shows that the search took the merged block and not the larger tail.
    EXPECT_EQ(all, a);
    tlsf_free(h, all);
    tlsf_free(h, guard);
    EXPECT_EQ(tlsf_check(h).free_blocks, 1u);
    tlsf_destroy(h);
}

TEST(tlsf, grows_in_granule_steps_up_to_the_reservation)
{
    TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
    void *p = tlsf_alloc(h, JX_KB(100), 16, 1);
    ASSERT_NE(p, nullptr);
    // Growth is sized by the whole request, not by what is missing: 100 KB rounds up to two
    // granules of 64 KB, although the free tail of 58,984 bytes is short by less than one.
    EXPECT_EQ(h->committed, JX_KB(64) + JX_KB(128));
    // Writing every byte proves that the new range is really committed and not just reserved.
    memset(p, 0x5A, JX_KB(100));
    EXPECT_TRUE(tlsf_check(h).ok);

    // More than the reservation has left: null, not fatal, and the heap keeps working.
    EXPECT_EQ(tlsf_alloc(h, JX_KB(900), 8, 0), nullptr);
    // The reservation has 1,024 - 192 = 832 KB left, so the refused 900 KB could not fit but 500
    // KB can.
    void *q = tlsf_alloc(h, JX_KB(500), 8, 0);
    EXPECT_NE(q, nullptr);
    EXPECT_LE(h->committed, JX_MB(1));
    tlsf_free(h, p);
    tlsf_free(h, q);
    TlsfHeapCheck k = tlsf_check(h);
    EXPECT_TRUE(k.ok);
    EXPECT_EQ(k.free_blocks, 1u);
    // After both frees the grown ranges and the first one form a single block. The overhead is
    // still that of a fresh heap, so growing costs no lasting bytes.
    EXPECT_EQ(k.largest_free, h->committed - FIRST_BLOCK_TAKEN);
    tlsf_destroy(h);
}

// An aligned request needs its alignment slack in the new memory too: with the heap full,
// growth must commit enough for the slide to an aligned address.
TEST(tlsf, growth_covers_the_alignment_slack)
{
    TlsfHeap *h = tlsf_create_core(JX_MB(4), JX_KB(64));
    // Take all of the first block: a search would round past it, growing in place does not.
    void *fill = tlsf_alloc(h, 24, 8, 0);
    // The new size is the block's own 24 bytes, the header of 8 behind it and all of the free
    // block that follows, so nothing free remains.
    ASSERT_EQ(tlsf_realloc(h, fill, 24 + 8 + tlsf_check(h).largest_free, 0), fill);
    ASSERT_EQ(tlsf_check(h).free_blocks, 0u);
    // All the memory for this must come from growth. The payload address is only sure to be a
    // multiple of 8 beforehand, so reaching a multiple of 4,096 can cost almost that much on top
    // of the 60,000.
    void *p = tlsf_alloc(h, 60000, 4096, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((u64)p % 4096, 0u);
    EXPECT_TRUE(tlsf_check(h).ok);
    tlsf_destroy(h);
}

TEST(tlsf, a_heap_reserved_below_its_commit_does_not_grow)
{
    for (u64 reserve : {(u64)0, JX_KB(16)}) {
        TlsfHeap *h = tlsf_create_core(reserve, JX_KB(64));
        void *p = tlsf_alloc(h, JX_KB(32), 8, 0);
        ASSERT_NE(p, nullptr);
        memset(p, 1, JX_KB(32));
        // The first block has 58,984 bytes; after 32 KB and a header 26,208 are left, too few for
        // 40 KB. With the reservation already exceeded by the commit, the heap must answer null
        // and not commit more.
        EXPECT_EQ(tlsf_alloc(h, JX_KB(40), 8, 0), nullptr);
        EXPECT_EQ(h->committed, JX_KB(64));
        tlsf_destroy(h);
    }
}

TEST(tlsf, aligned_allocation_leaves_its_leading_gap_free)
{
    TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
    for (u64 align : {16ull, 64ull, 256ull, 4096ull}) {
        void *small = tlsf_alloc(h, 40, 8, 0); // moves the free block off any alignment
        void *p = tlsf_alloc(h, 100, align, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((u64)p % align, 0u) << align;
        // Without a gap, p would come directly after small's payload and one 8-byte header;
        // anything beyond that was cut off to reach the alignment.
        u64 gap = (u64)p - ((u64)small + tlsf_block_size(small) + 8);
        // A gap has to be able to stand as a free block of its own, which takes a header of 8 and
        // the minimum payload of 24. A smaller gap could not be given back.
        EXPECT_TRUE(gap == 0 || gap >= 32) << align << " gap " << gap;
        EXPECT_TRUE(tlsf_check(h).ok);
        if (gap >= 64) {
            void *in_gap = tlsf_alloc(h, 24, 8, 0);
            // An address between small and p shows that the gap went onto the free lists and is
            // not lost until p is freed.
            EXPECT_GT((u64)in_gap, (u64)small);
            EXPECT_LT((u64)in_gap, (u64)p);
            tlsf_free(h, in_gap);
        }
        tlsf_free(h, p);
        tlsf_free(h, small);
    }
    EXPECT_EQ(tlsf_check(h).free_blocks, 1u);
    tlsf_destroy(h);
}

// A 16-aligned block leaves the space behind it 16-aligned, so a run of such requests packs
// block against block, with no leading gaps cut off and no list search past the first.
TEST(tlsf, sixteen_aligned_blocks_pack_without_gaps)
{
    TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
    void *first = tlsf_alloc(h, 8, 16, 0);
    ASSERT_NE(first, nullptr);
    u8 *prev = (u8 *)first;
    for (u64 size : {1ull, 16ull, 24ull, 100ull, 248ull, 256ull, 1000ull, 4096ull, 4104ull}) {
        u8 *p = (u8 *)tlsf_alloc(h, size, 16, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((u64)p % 16, 0u) << size;
        // Both this and the alignment can hold only if block sizes are 8 more than a multiple of
        // 16, so that size plus header keeps the alignment: 100 gives 104, and 104 + 8 = 112. A
        // request of 256 therefore needs a larger block than it gets at alignment 8.
        EXPECT_EQ(p, prev + tlsf_block_size(prev) + 8) << size;
        EXPECT_GE(tlsf_block_size(p), size);
        prev = p;
    }
    TlsfHeapCheck c = tlsf_check(h);
    EXPECT_TRUE(c.ok);
    // Only the tail is free; a leading gap anywhere in the run would be counted as a second block.
    EXPECT_EQ(c.free_blocks, 1u);
    tlsf_destroy(h);
}

TEST(tlsf, realloc_in_place_moved_and_refused)
{
    TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
    // The last block grows into the free space behind it and shrinks in place.
    u8 *a = (u8 *)tlsf_alloc(h, 100, 16, 0);
    memset(a, 0xA1, 100);
    // 5,000 bytes fit because nothing but free space follows a. The shrink then gives the rest
    // back, so b below lands right behind a.
    EXPECT_EQ(tlsf_realloc(h, a, 5000, 0), a);
    EXPECT_EQ(tlsf_realloc(h, a, 64, 0), a);
    for (u32 i = 0; i < 64; ++i) ASSERT_EQ(a[i], 0xA1);

    // Blocked by a used neighbour: moved, contents kept, 16-byte aligned.
    u8 *b = (u8 *)tlsf_alloc(h, 24, 8, 0);
    for (u32 round = 0; round < 8; ++round) {
        u64 size = 200 + round * 333;
        u8 *m = (u8 *)tlsf_realloc(h, a, size, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ((u64)m % 16, 0u) << round;
        for (u32 i = 0; i < 64; ++i) ASSERT_EQ(m[i], 0xA1) << round;
        // Writing up to the new size shows that the whole block is usable, and leaves the first 64
        // bytes as the mark for the next round.
        for (u64 i = 64; i < size; ++i) m[i] = 0;
        a = m;
        u8 *block = (u8 *)tlsf_alloc(h, 24, 8, 0); // pins the block just behind a
        (void)block;
    }
    // A null pointer allocates at 16; a size of 0 frees; a refused size keeps the block.
    void *n = tlsf_realloc(h, nullptr, 40, 0);
    EXPECT_EQ((u64)n % 16, 0u);
    u64 before = h->bytes_in_use;
    EXPECT_EQ(tlsf_realloc(h, a, 0xFFFFFFFFull, 0), nullptr);
    // 2 MB is more than the 1 MB reservation, while the size above fails before any search for
    // space matters. After both, a is still valid and the accounting is unchanged.
    EXPECT_EQ(tlsf_realloc(h, a, JX_MB(2), 0), nullptr);
    EXPECT_EQ(h->bytes_in_use, before);
    EXPECT_EQ(a[0], 0xA1);
    // Read before the call below, which frees a and makes its header unusable.
    u64 a_size = tlsf_block_size(a);
    EXPECT_EQ(tlsf_realloc(h, a, 0, 0), nullptr);
    EXPECT_EQ(h->bytes_in_use, before - a_size);
    EXPECT_TRUE(tlsf_check(h).ok);
    tlsf_free(h, n);
    tlsf_free(h, b);
    tlsf_destroy(h);
}

TEST(tlsf, zero_flag_clears_reused_memory)
{
    TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
    u8 *p = (u8 *)tlsf_alloc(h, 512, 8, 0);
    memset(p, 0xEE, 512);
    tlsf_free(h, p);
    // The freed block still holds 0xEE, and the same request can get it back, so zeros here have
    // to come from the flag.
    u8 *q = (u8 *)tlsf_alloc(h, 512, 8, 1);
    for (u32 i = 0; i < 512; ++i) ASSERT_EQ(q[i], 0) << i;
    memset(q, 0xEE, 512);
    // On a realloc the flag clears only what was added: bytes 0 to 511 keep their contents and 512
    // to 1,999 become 0.
    u8 *r = (u8 *)tlsf_realloc(h, q, 2000, 1);
    for (u32 i = 0; i < 512; ++i) ASSERT_EQ(r[i], 0xEE) << i;
    for (u32 i = 512; i < 2000; ++i) ASSERT_EQ(r[i], 0) << i;
    tlsf_free(h, r);
    tlsf_destroy(h);
}

// Through the Allocator interface: real free, a reset that keeps everything, and the sizes
// as the interface reports them.
TEST(tlsf, allocator_interface)
{
    struct Case {
        u64 reserve;
        u64 reserved, remaining; // as reported on a fresh heap
    } cases[] = {
        {JX_MB(1), JX_MB(1), JX_MB(1) - JX_KB(64)},
        {0, JX_KB(64), ~0ull},
        {JX_KB(16), JX_KB(16), 0},
    };
    for (const Case &c : cases) {
        TlsfHeap *h = tlsf_create_core(c.reserve, JX_KB(64));
        Allocator al;
        EXPECT_EQ(tlsf_allocator(&al, h), &al);
        EXPECT_EQ(al.user, h);
        EXPECT_EQ(al.reserved(al.user), c.reserved) << c.reserve;
        // Through this interface, used means committed memory, so a fresh heap with no allocation
        // already reports 64 KB.
        EXPECT_EQ(al.used(al.user), JX_KB(64)) << c.reserve;
        EXPECT_EQ(al.remaining(al.user), c.remaining) << c.reserve;
        EXPECT_EQ(allocator_arena(&al), nullptr);

        u8 *p = (u8 *)al.alloc(al.user, 100, 16, 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((u64)p % 16, 0u);
        p[99] = 7;
        al.reset(al.user);
        EXPECT_EQ(p[99], 7) << "reset must not free";
        p = (u8 *)al.realloc(al.user, p, 3000, 1);
        EXPECT_EQ(p[99], 7);
        EXPECT_EQ(p[2999], 0);
        al.free(al.user, p);
        EXPECT_EQ(h->bytes_in_use, 0u);
        // This destroys the heap itself, so no tlsf_destroy may follow.
        al.destroy(al.user);
    }
    TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
    Allocator al;
    tlsf_allocator(&al, h);
    al.alloc(al.user, JX_KB(100), 8, 0);
    // The 100 KB request added two granules to the initial one: 64 + 128 = 192 KB.
    EXPECT_EQ(al.used(al.user), JX_KB(192));
    EXPECT_EQ(al.remaining(al.user), JX_MB(1) - JX_KB(192));
    al.destroy(al.user);
}

// Finds the entry of obj, or returns MEM_REGISTRY_FULL as "not found". Vacant slots are skipped,
// not taken as the end. Since out is written during the search, it is only meaningful if a slot
// was returned.
static u32 registry_slot_of(const void *obj, MemRegistryEntry *out)
{
    for (u32 i = 0; i < mem_registry_slot_count(); ++i)
        if (mem_registry_get(i, out) && out->object == obj) return i;
    return MEM_REGISTRY_FULL;
}

TEST(tlsf, heap_with_a_site_enters_the_registry_on_first_allocation)
{
    MemRegistryEntry e;
    TlsfHeap *core = tlsf_create_core(JX_MB(1), JX_KB(64));
    // Even after an allocation a heap without a file and line stays unregistered.
    tlsf_free(core, tlsf_alloc(core, 10, 8, 0));
    EXPECT_EQ(registry_slot_of(core, &e), MEM_REGISTRY_FULL);
    tlsf_destroy(core);

    TlsfHeap *h = tlsf_create(JX_MB(1), JX_KB(64), "renderer.cpp", 42);
    EXPECT_EQ(registry_slot_of(h, &e), MEM_REGISTRY_FULL) << "not before its first allocation";
    void *p = tlsf_alloc(h, 1000, 8, 0);
    u32 slot = registry_slot_of(h, &e);
    ASSERT_NE(slot, MEM_REGISTRY_FULL);
    EXPECT_EQ(slot, h->registry_slot);
    EXPECT_STREQ(e.kind, "tlsf");
    EXPECT_STREQ(e.file, "renderer.cpp");
    EXPECT_EQ(e.line, 42u);
    EXPECT_EQ(e.get_reserved(h), JX_MB(1));
    EXPECT_EQ(e.get_committed(h), JX_KB(64));
    // The registry's used figure is the bytes in live blocks, unlike the Allocator interface,
    // which reports the commit.
    EXPECT_EQ(e.get_used(h), 1000u);
    tlsf_free(h, p);
    tlsf_destroy(h);
    // The slot number was kept in a local because h can no longer be read here.
    EXPECT_EQ(mem_registry_get(slot, &e), 0u) << "destroy leaves the registry";
}

TEST(tlsf, broken_invariants_stop_the_process)
{
    // 6,560 bytes would leave only 8 after the 6,552 that are taken, less than the smallest block.
    // EXPECT_DEATH runs each statement in a child process, so the heaps made inside it do not
    // reach this one.
    EXPECT_DEATH(tlsf_create_core(JX_MB(1), 6560), "assert triggered: tlsf: initial commit");
    EXPECT_DEATH(tlsf_create_core(JX_GB(4), JX_KB(64)), "assert triggered: tlsf: reserve");
    EXPECT_DEATH(
        {
            TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
            tlsf_alloc(h, 64, 24, 0);
        },
        "is_power_of_two");
    // The second allocation keeps p's block from merging into the tail, so the block is still
    // there, marked free, when p is freed again.
    EXPECT_DEATH(
        {
            TlsfHeap *h = tlsf_create_core(JX_MB(1), JX_KB(64));
            void *p = tlsf_alloc(h, 64, 8, 0);
            tlsf_alloc(h, 64, 8, 0);
            tlsf_free(h, p);
            tlsf_free(h, p);
        },
        "assert triggered: tlsf: double free");
}

// Random allocate, free and realloc steps checked against a shadow of the live blocks:
// no overlap, alignment kept, contents kept across moves, bytes in use exact, and freeing
// everything leaves one free block over all committed memory.
struct ShadowBlock {
    // The size that was asked for; the block may be larger, and the bytes beyond this are not
    // checked.
    u64 size;
    // The alignment the block must have now, which is 16 once a realloc has moved it.
    u64 align;
    // From 1 to 255, so memory that was wrongly cleared to 0 never passes for the right contents.
    u8 tag;
};

static void fill(u8 *p, u64 size, u8 tag) { memset(p, tag, size); }

static bool holds(const u8 *p, u64 size, u8 tag)
{
    for (u64 i = 0; i < size; ++i)
        if (p[i] != tag) return false;
    return true;
}

// Favours small sizes but keeps large ones in play: of 16 draws on average 8 are up to 128 bytes,
// 5 up to 4 KB, 2 up to 64 KB and 1 up to 512 KB.
static u64 random_size(std::mt19937 &rng)
{
    u32 kind = rng() % 16;
    if (kind < 8) return 1 + rng() % 128;
    if (kind < 13) return 1 + rng() % 4096;
    if (kind < 15) return 1 + rng() % 65536;
    return 1 + rng() % (512 * 1024);
}

// Runs one reproducible sequence on a heap of its own. Refused requests are legal and only
// counted; everything else must agree with the shadow map.
static void run_model(u32 seed, u64 reserve, u32 steps)
{
    std::mt19937 rng(seed);
    TlsfHeap *h = tlsf_create_core(reserve, JX_KB(64));
    std::map<u64, ShadowBlock> live; // by address
    u64 failures = 0;
    // Repeated entries act as weights: 16 is drawn three times as often as 32.
    static const u64 aligns[] = {8, 8, 16, 16, 16, 32, 64, 256, 4096};

    // The map is ordered by address, so comparing each start with the end of the block before it
    // is enough. A failed ASSERT leaves only this lambda; run_model itself carries on.
    auto check_no_overlap = [&]() {
        u64 end = 0;
        for (auto &kv : live) {
            ASSERT_GE(kv.first, end) << "overlap, seed " << seed;
            end = kv.first + tlsf_block_size((void *)kv.first);
        }
    };

    for (u32 step = 0; step < steps; ++step) {
        // 0 to 4 allocate, 5 to 7 free and 8 or 9 reallocate. With nothing live, each value
        // allocates.
        u32 op = rng() % 10;
        if (op < 5 || live.empty()) {
            u64 size = random_size(rng);
            u64 align = aligns[rng() % JX_COUNTOF(aligns)];
            u8 *p = (u8 *)tlsf_alloc(h, size, align, rng() & 1);
            if (!p) {
                failures++;
                continue;
            }
            ASSERT_EQ((u64)p % align, 0u);
            ASSERT_GE(tlsf_block_size(p), size);
            ASSERT_EQ(live.count((u64)p), 0u);
            u8 tag = (u8)(1 + rng() % 255);
            fill(p, size, tag);
            live[(u64)p] = {size, align, tag};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            u8 *p = (u8 *)it->first;
            // A copy, because erasing the map entry below would destroy the original while it is
            // still needed.
            ShadowBlock b = it->second;
            ASSERT_TRUE(holds(p, b.size, b.tag)) << "contents lost, seed " << seed;
            if (op < 8) {
                tlsf_free(h, p);
                live.erase(it);
            } else {
                u64 size = random_size(rng);
                u8 *q = (u8 *)tlsf_realloc(h, p, size, 0);
                if (!q) {
                    failures++;
                    // A refused realloc must leave the old block alone, so its map entry stays and
                    // the contents are compared again.
                    ASSERT_TRUE(holds(p, b.size, b.tag));
                    continue;
                }
                // Erased before the new entry goes in: when the block stayed in place both have
                // the same key, and erasing afterwards would drop the new one.
                live.erase(it);
                // In place keeps the pointer; a moved block is 16-aligned like every other.
                u64 align = q == p ? b.align : 16;
                ASSERT_EQ((u64)q % align, 0u) << "realloc lost its alignment";
                // Only the smaller of the two sizes is promised to survive: growing leaves the
                // added bytes undefined, and shrinking cuts the rest off.
                u64 kept = b.size < size ? b.size : size;
                ASSERT_TRUE(holds(q, kept, b.tag)) << "realloc lost contents, seed " << seed;
                u8 tag = (u8)(1 + rng() % 255);
                fill(q, size, tag);
                live[(u64)q] = {size, align, tag};
            }
        }
        // These checks visit every block, so they run only at each 97th step. A step whose request
        // was refused has already gone on to the next and skips them.
        if (step % 97 == 0) {
            check_no_overlap();
            TlsfHeapCheck k = tlsf_check(h);
            ASSERT_TRUE(k.ok) << "step " << step << " seed " << seed;
            ASSERT_EQ(k.used_blocks, live.size());
        }
    }
    check_no_overlap();
    u64 in_use = 0;
    for (auto &kv : live) in_use += tlsf_block_size((void *)kv.first);
    // The heap counts whole blocks after rounding, without headers, so the sum uses block sizes
    // and not the requested ones.
    EXPECT_EQ(h->bytes_in_use, in_use);
    for (auto &kv : live) {
        ASSERT_TRUE(holds((u8 *)kv.first, kv.second.size, kv.second.tag));
        // The map entry is left in place, so the loop's iterator stays valid.
        tlsf_free(h, (void *)kv.first);
    }
    TlsfHeapCheck k = tlsf_check(h);
    EXPECT_TRUE(k.ok);
    EXPECT_EQ(k.free_blocks, 1u);
    EXPECT_EQ(k.largest_free, (h->committed & ~7ull) - FIRST_BLOCK_TAKEN);
    EXPECT_EQ(h->bytes_in_use, 0u);
    // A heap this small has to refuse something at least once, or the failure paths above were
    // never tested.
    if (reserve < JX_MB(4)) {
        EXPECT_GT(failures, 0u) << "the small heap never ran out";
    }
    tlsf_destroy(h);
}

TEST(tlsf, random_steps_match_a_shadow_model)
{
    // With 64 MB to grow into, these runs mostly test splitting, merging and growth.
    for (u32 seed = 1; seed <= 4; ++seed) run_model(seed, JX_MB(64), 20000);
}

TEST(tlsf, random_steps_on_a_full_heap_fail_cleanly)
{
    // A single request can take half of the 1 MB, so these runs come up against the limit again
    // and again.
    for (u32 seed = 11; seed <= 13; ++seed) run_model(seed, JX_MB(1), 6000);
}
