/*
 * Exercises a generational handle array through insertion, removal, lookup, growth and exhaustion.
 * A handle packs a slot number in its low 32 bits and a generation in its high 32 bits; a live
 * slot has an odd generation and a freed one an even one, so an old handle stops matching once its
 * slot is released. Items sit densely in one block, which comes from the allocator given at init
 * or, when that is null, from the system, and the caller releases that block.
 */
#include "lib/handle.h"

#include "lib/allocator_tlsf.h"
#include "lib/memory.h"
#include "support/failing_allocator.h"

#include "support/death.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

struct Item {
    u64 id;
    u32 payload[3];
};

// An odd item size puts item_slot at an offset that is not a multiple of 4 unless padded.
struct OddItem {
    u8 bytes[7];
};

TEST(handle, first_insert_grows_to_eight_and_reuse_bumps_the_generation)
{
    FailingAllocator fa;
    HandleArray<Item> a;
    handle_array_init(&a, failing_allocator_init(&fa), 0, 0);
    Handle h = handle_array_insert(&a, Item{1, {}});
    // Generation 1 in the high half and slot 0 in the low half make this value, so a first handle
    // already differs from the null handle.
    EXPECT_EQ(h, 0x100000000ull);
    EXPECT_EQ(a.capacity, 8u);
    ASSERT_NE(handle_array_get(&a, h), nullptr);
    EXPECT_EQ(handle_array_get(&a, h)->id, 1u);

    // The first removal takes the slot from generation 1 to 2, so the second finds no match and
    // reports 0. The next insertion takes it to 3.
    EXPECT_EQ(handle_array_remove(&a, h), 1u);
    EXPECT_EQ(handle_array_remove(&a, h), 0u);
    Handle again = handle_array_insert(&a, Item{2, {}});
    EXPECT_EQ(handle_slot(again), 0u);
    EXPECT_EQ(handle_generation(again), 3u);
    EXPECT_EQ(handle_array_get(&a, h), nullptr);
    EXPECT_EQ(handle_array_get(&a, again)->id, 2u);
    fa.allocator.free(fa.allocator.user, a.block);
}

TEST(handle, invalid_and_forged_handles_look_up_as_null)
{
    FailingAllocator fa;
    HandleArray<Item> a;
    handle_array_init(&a, failing_allocator_init(&fa), 8, 0);
    Handle h0 = handle_array_insert(&a, Item{10, {}});
    Handle h1 = handle_array_insert(&a, Item{11, {}});
    handle_array_remove(&a, h0); // slot 0 is free with generation 2
    // The last case adds 2 to the generation of h1, giving slot 1 with generation 3: odd like a
    // live one, while the slot is still at 1. Slot 8 is one past the last index of a capacity of
    // 8.
    struct Case {
        const char *name;
        Handle h;
    } cases[] = {
        {"null", HANDLE_NULL},
        {"generation 0", 0xFFFFFFFFull},
        {"even generation of a free slot", handle_make(0, 2)},
        {"even generation", handle_make(1, 2)},
        {"stale", h0},
        {"slot past capacity", handle_make(8, 1)},
        {"slot never used", handle_make(5, 1)},
        {"newer generation", h1 + (2ull << 32)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(handle_array_get(&a, c.h), nullptr) << c.name;
        EXPECT_EQ(handle_array_remove(&a, c.h), 0u) << c.name;
    }
    // The refused removals must not have lowered the count: two insertions less one real removal
    // leave 1.
    EXPECT_EQ(a.count, 1u);
    EXPECT_EQ(handle_array_get(&a, h1)->id, 11u);
    fa.allocator.free(fa.allocator.user, a.block);
}

TEST(handle, removal_moves_the_last_item_and_iteration_sees_live_handles)
{
    FailingAllocator fa;
    HandleArray<Item> a;
    handle_array_init(&a, failing_allocator_init(&fa), 4, 0);
    Handle h[4];
    for (u32 i = 0; i < 4; ++i) h[i] = handle_array_insert(&a, Item{i, {i, i, i}});
    // Item 3 moves from dense index 3 to 1, so the slot behind h[3] must be redirected, or its
    // handle would point past the count.
    EXPECT_EQ(handle_array_remove(&a, h[1]), 1u);
    EXPECT_EQ(a.items[1].id, 3u); // the last item took the hole
    EXPECT_EQ(handle_array_get(&a, h[3])->id, 3u);
    EXPECT_EQ(handle_array_get(&a, h[3])->payload[2], 3u);
    std::set<Handle> seen;
    for (u32 d = 0; d < a.count; ++d) {
        Handle x = handle_array_handle_at(&a, d);
        EXPECT_EQ(handle_array_get(&a, x), &a.items[d]);
        seen.insert(x);
    }
    EXPECT_EQ(seen, (std::set<Handle>{h[0], h[2], h[3]}));
    // Removing the last item moves nothing.
    EXPECT_EQ(handle_array_remove(&a, h[3]), 1u);
    EXPECT_EQ(handle_array_get(&a, h[2])->id, 2u);
    fa.allocator.free(fa.allocator.user, a.block);
}

// Growth 8 -> 16 -> 32 -> 64 moves slots and item_slot inside the resized block.
template <typename T>
static void grow_and_check(Allocator *al, T (*make)(u32), u32 (*id)(const T &))
{
    HandleArray<T> a;
    handle_array_init(&a, al, 0, 0);
    std::map<Handle, u32> live;
    std::mt19937 rng(7);
    for (u32 i = 0; i < 60; ++i) {
        live[handle_array_insert(&a, make(i))] = i;
        // One removal per three insertions leaves 60 - 20 = 40 live items, more than 32, hence the
        // final capacity of 64. The map has at least three entries here, so the modulo has a
        // nonzero divisor.
        if (i % 3 == 2) { // remove a random one now and then, so slots are reused
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            ASSERT_EQ(handle_array_remove(&a, it->first), 1u);
            live.erase(it);
        }
        // Looking up every live handle after each insertion pins a broken growth to the insertion
        // that caused it.
        for (auto &kv : live) {
            T *p = handle_array_get(&a, kv.first);
            ASSERT_NE(p, nullptr) << "after insert " << i;
            ASSERT_EQ(id(*p), kv.second);
        }
    }
    EXPECT_EQ(a.capacity, 64u);
    EXPECT_EQ(a.count, live.size());
    al->free(al->user, a.block);
}

// Over the three kinds of resize: the C heap's, a TLSF heap's (moves within one heap) and
// an arena's (copies up to the arena's position, leaving the old block behind).
TEST(handle, growth_keeps_items_and_handles)
{
    FailingAllocator fa;
    TlsfHeap *heap = tlsf_create_core(JX_MB(1), JX_KB(64));
    Arena *arena = arena_create_core(JX_MB(1), 0);
    Allocator tlsf_al, arena_al;
    Allocator *allocators[] = {failing_allocator_init(&fa), tlsf_allocator(&tlsf_al, heap),
                               arena_allocator(&arena_al, arena)};
    for (Allocator *al : allocators) {
        grow_and_check<Item>(al, [](u32 i) { return Item{i, {i, 2 * i, 3 * i}}; },
                             [](const Item &x) { return (u32)x.id; });
        grow_and_check<OddItem>(
            al,
            [](u32 i) {
                OddItem o = {};
                o.bytes[0] = (u8)i;
                o.bytes[6] = (u8)(i ^ 0x5A);
                return o;
            },
            [](const OddItem &o) {
                // A torn or shifted item fails the check between its first and last byte and
                // yields ~0u, which no insertion index equals.
                return o.bytes[6] == (u8)(o.bytes[0] ^ 0x5A) ? (u32)o.bytes[0] : ~0u;
            });
    }
    // grow_and_check has already freed its blocks, so the heap and the arena can go.
    tlsf_destroy(heap);
    arena_destroy(arena);
}

TEST(handle, array_without_allocator_holds_its_capacity)
{
    HandleArray<Item> a;
    handle_array_init(&a, nullptr, 4, 0);
    Handle h[4];
    for (u32 i = 0; i < 4; ++i) h[i] = handle_array_insert(&a, Item{i, {}});
    handle_array_remove(&a, h[2]);
    Handle again = handle_array_insert(&a, Item{9, {}}); // reuses the freed slot
    EXPECT_EQ(handle_slot(again), 2u);
    EXPECT_EQ(a.capacity, 4u);
    // Without an allocator there is no free callback, so the block goes back to the system
    // directly.
    os_mem_release(a.block);
}

TEST(handle, overfilling_stops_the_process)
{
    // A death test runs its block in a child process, so the array needs no release there.
    EXPECT_DEATH(
        {
            FailingAllocator fa;
            HandleArray<Item> a;
            handle_array_init(&a, failing_allocator_init(&fa), 0, 8);
            for (u32 i = 0; i < 9; ++i) handle_array_insert(&a, Item{i, {}});
        },
        "assert triggered: HandleArray exceeded max_capacity 8");
    EXPECT_DEATH(
        {
            HandleArray<Item> a;
            handle_array_init(&a, nullptr, 4, 0);
            for (u32 i = 0; i < 5; ++i) handle_array_insert(&a, Item{i, {}});
        },
        "assert triggered: handle array full \\(capacity 4\\)");
    // Eight insertions fill the first block. Setting fail_from to one past the calls made so far
    // refuses the very next request, the one for capacity 16.
    EXPECT_DEATH(
        {
            FailingAllocator fa;
            HandleArray<Item> a;
            handle_array_init(&a, failing_allocator_init(&fa), 0, 0);
            for (u32 i = 0; i < 8; ++i) handle_array_insert(&a, Item{i, {}});
            fa.fail_from = fa.calls + 1;
            handle_array_insert(&a, Item{8, {}});
        },
        "assert triggered: HandleArray out of memory growing to capacity 16");
}
