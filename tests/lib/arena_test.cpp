/*
 * Checks a bump allocator from the outside, by comparing an arena's position, last_offset and
 * committed fields, and the bytes it hands out, with values worked out by hand. An allocation
 * rounds the position up to the alignment, commits more of the reservation if needed and moves the
 * position past the block; realloc, reset and the Allocator wrapper build on that same state. The
 * numbers therefore depend on the order of calls within a test, while each test makes its own
 * arenas. Refusals that return null are checked directly, and fatal stops run as death tests, so
 * the abort happens in a child process.
 */
#include "lib/memory.h"
#include "support/death.h"
#include "support/map_exhaust.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

// Meaningful only for a pointer at or after a->buffer; the result is unsigned, so one below it
// would wrap to a huge offset.
static u64 offset_of(const Arena *a, const void *p) { return (u64)((const u8 *)p - a->buffer); }

TEST(arena, grows_in_commit_steps)
{
    // A commit size of 0 selects the default granule of 65536 bytes, and that first granule is
    // already committed when the call returns.
    Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->commit_granule, 65536u);
    EXPECT_EQ(a->committed, 65536u);
    EXPECT_EQ(a->reserved, JX_MB(1));
    EXPECT_EQ((u64)(uintptr_t)a->buffer % 4096, 0u);

    // Alignment 1 adds no padding, so the ends are plain sums: 1000, 103400, 308200 and 1048200.
    // Rounded up to 65536 they give 1, 2, 5 and 16 granules, and 16 granules are exactly the 1 MB
    // reserved.
    struct Step {
        u64 size;
        u64 committed_after;
    } steps[] = {
        {1000, 65536},           // inside the first granule
        {JX_KB(100), 131072},    // crosses it: rounded up to the next granule
        {JX_KB(200), 327680},    // several granules in one commit
        {740000, JX_MB(1)},      // ends in the last granule
    };
    for (const Step &s : steps) {
        u8 *p = (u8 *)arena_alloc(a, s.size, 1, 0);
        memset(p, 0x5A, s.size); // committed: writable to the last byte
        EXPECT_EQ(a->committed, s.committed_after) << s.size;
    }
    EXPECT_LE(a->position, a->committed);
    arena_destroy(a);
}

TEST(arena, granule_is_at_least_a_page_and_first_commit_is_capped_by_the_reservation)
{
    // The granule is the larger of the requested commit and a 4096-byte page, so 1024 becomes
    // 4096. The first commit is the smaller of granule and reservation, so a 1000-byte arena
    // commits 1000 although its granule stays 65536.
    struct Case {
        u64 reserve, commit, granule, committed;
    } cases[] = {
        {JX_MB(1), 1024, 4096, 4096},
        {JX_MB(1), JX_KB(256), JX_KB(256), JX_KB(256)},
        {1000, 0, 65536, 1000},   // tiny arena: everything committed at once
        {JX_KB(64), JX_KB(64), JX_KB(64), JX_KB(64)},
    };
    for (const Case &c : cases) {
        Arena *a = arena_create_core(c.reserve, c.commit);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->commit_granule, c.granule) << c.reserve << " " << c.commit;
        EXPECT_EQ(a->committed, c.committed) << c.reserve << " " << c.commit;
        // One block takes the whole reservation, so the last commit has to stop at its end even
        // where a full granule would reach beyond it.
        memset(arena_alloc(a, c.reserve, 1, 0), 1, c.reserve);
        EXPECT_EQ(a->committed, c.reserve);
        arena_destroy(a);
    }
}

TEST(arena, aligns_the_address)
{
    Arena *a = arena_create_core(JX_MB(1), 0);
    ASSERT_NE(a, nullptr);
    void *p0 = arena_alloc(a, 24, 16, 0);
    // The first block ends at 24, which rounds up to 32 for this one, and 32 + 24 leaves the
    // position at 56. last_offset records the start of the block after padding, which realloc
    // needs to recognise the latest block.
    void *p1 = arena_alloc(a, 24, 16, 0);
    EXPECT_EQ(offset_of(a, p0), 0u);
    EXPECT_EQ(offset_of(a, p1), 32u);
    EXPECT_EQ(a->last_offset, 32u);
    EXPECT_EQ(a->position, 56u);

    // 65536 goes beyond page alignment, so rounding the offset alone would not be enough; the
    // address itself has to be aligned.
    u64 aligns[] = {1, 2, 8, 64, 4096, 65536};
    for (u64 al : aligns) {
        arena_alloc(a, 3, 1, 0); // knock the position off any alignment
        void *p = arena_alloc(a, 5, al, 0);
        EXPECT_EQ((u64)(uintptr_t)p % al, 0u) << al;
    }
    arena_destroy(a);

    // An in-buffer arena whose data starts off a 16-byte boundary still hands out
    // 16-aligned addresses: the offsets absorb the difference.
    alignas(64) u8 mem[512];
    // The arena header takes the first 96 bytes, so data starts at mem + 104. That is 8 past a
    // 16-byte boundary, and offset 8 brings the block to mem + 112.
    Arena *b = arena_create_in_buffer(mem + 8, 400, nullptr, 0);
    ASSERT_NE(b, nullptr);
    void *q = arena_alloc(b, 4, 16, 0);
    EXPECT_EQ((u64)(uintptr_t)q % 16, 0u);
    EXPECT_EQ(offset_of(b, q), 8u);
}

TEST(arena, zeroing_clears_padding_and_reset_keeps_old_contents)
{
    Arena *a = arena_create_core(JX_MB(1), 0);
    ASSERT_NE(a, nullptr);
    u8 *all = (u8 *)arena_alloc(a, 4096, 1, 0);
    // A recognisable pattern makes stale bytes distinguishable from cleared ones after the reset.
    memset(all, 0xAA, 4096);
    arena_reset(a);

    u8 *p = (u8 *)arena_alloc(a, 10, 1, 0);
    EXPECT_EQ(p, all);
    EXPECT_EQ(p[0], 0xAA); // not zeroed unless asked
    // The position is 10, so aligning to 64 skips bytes 10 to 63 and the block covers 64 to 83.
    // The zero flag clears from the old position to the new one, 84, and byte 84 keeps its
    // pattern.
    u8 *q = (u8 *)arena_alloc(a, 20, 64, 1);
    EXPECT_EQ(offset_of(a, q), 64u);
    for (u64 i = 10; i < 84; ++i) ASSERT_EQ(all[i], 0) << i; // padding included
    EXPECT_EQ(all[84], 0xAA);
    arena_destroy(a);
}

TEST(arena, reset_and_positions)
{
    Arena *a = arena_create_core(JX_MB(1), 0);
    ASSERT_NE(a, nullptr);
    arena_alloc(a, 100, 16, 0);
    // Starts at 112, since 100 rounds up to 16, and ends at 82032. That is past the first
    // 65536-byte granule, so the committed size has grown before the reset is tested.
    arena_alloc(a, JX_KB(80), 16, 0);
    EXPECT_EQ(a->last_offset, 112u);
    EXPECT_EQ(a->position, 112u + JX_KB(80));
    u64 committed = a->committed;
    arena_reset(a);
    EXPECT_EQ(a->position, 0u);
    EXPECT_EQ(a->last_offset, 0u);
    // Reset rewinds the offsets but keeps the pages, so refilling the arena to the same level
    // needs no new commit.
    EXPECT_EQ(a->committed, committed);
    EXPECT_EQ(arena_alloc(a, 8, 16, 0), a->buffer);
    arena_destroy(a);
    arena_destroy(nullptr);
}

TEST(arena, zero_byte_allocation_is_a_valid_pointer)
{
    Arena *a = arena_create_core(JX_KB(64), 0);
    ASSERT_NE(a, nullptr);
    // With the position at 0 and the buffer page-aligned there is no padding either, so the
    // position does not move and a following allocation could return this same address.
    void *p = arena_alloc(a, 0, 16, 1);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(a->position, 0u);
    arena_destroy(a);
}

TEST(arena, realloc_in_place_and_moved)
{
    Arena *a = arena_create_core(JX_MB(1), 0);
    ASSERT_NE(a, nullptr);

    // Null pointer: a fresh 16-aligned block.
    arena_alloc(a, 3, 1, 0);
    // The position is 3, so the block starts at 16 and ends at 116.
    u8 *p = (u8 *)arena_realloc(a, nullptr, 100, 0);
    EXPECT_EQ(offset_of(a, p), 16u);
    memset(p, 0x11, 100);

    // The last block grows in place; the zero flag clears only the new bytes.
    u8 *pos_before = a->buffer + a->position;
    // Dirties offsets 116 to 215, the bytes the next realloc will take over, so that its clearing
    // shows. They are unallocated but lie inside the committed first granule, so writing them does
    // not fault.
    memset(pos_before, 0xEE, 100);
    // The block starts at last_offset, so only its end moves: 16 + 200 = 216.
    EXPECT_EQ(arena_realloc(a, p, 200, 1), p);
    EXPECT_EQ(a->position, 216u);
    EXPECT_EQ(p[99], 0x11);
    for (int i = 100; i < 200; ++i) ASSERT_EQ(p[i], 0) << i;

    // ... and shrinks in place, giving the bytes back.
    EXPECT_EQ(arena_realloc(a, p, 50, 0), p);
    EXPECT_EQ(a->position, 66u);

    // ... and grows across granules in place.
    EXPECT_EQ(arena_realloc(a, p, JX_KB(300), 0), p);
    EXPECT_GE(a->committed, 16u + JX_KB(300));
    // Shrinks back to an end of 66, so the next block directly follows the 50 bytes of p.
    arena_realloc(a, p, 50, 0);

    // An earlier block moves: the copy runs up to the arena's position, so it carries
    // the bytes of the block that followed it.
    u8 *q = (u8 *)arena_alloc(a, 30, 1, 0);
    memset(q, 0x22, 30);
    // p is no longer the last block, and the arena keeps no size for it. The copy therefore runs
    // from offset 16 to the position 96, 80 bytes: 50 from p, then the 30 from q. Callers must not
    // count on bytes past the old size being zero, even with the flag set.
    u8 *moved = (u8 *)arena_realloc(a, p, 200, 1);
    EXPECT_NE(moved, p);
    EXPECT_EQ((u64)(uintptr_t)moved % 16, 0u);
    EXPECT_EQ(moved[0], 0x11);
    EXPECT_EQ(moved[49], 0x11);
    EXPECT_EQ(moved[50], 0x22);
    EXPECT_EQ(moved[79], 0x22);
    for (int i = 80; i < 200; ++i) ASSERT_EQ(moved[i], 0) << i;
    EXPECT_EQ(p[0], 0x11); // the old block stays

    // Moving to a smaller size copies only that much.
    u8 *small = (u8 *)arena_realloc(a, q, 10, 0);
    EXPECT_NE(small, q);
    EXPECT_EQ(small[9], 0x22);
    arena_destroy(a);
}

TEST(arena, realloc_refuses_pointers_outside_the_used_part)
{
    Arena *a = arena_create_core(JX_MB(1), 0);
    ASSERT_NE(a, nullptr);
    u8 *p = (u8 *)arena_alloc(a, 64, 16, 0);
    int on_stack = 0;
    // The used part is the half-open range from the buffer to the position, here 64 bytes, so p +
    // 64 is already outside. Refusal is a null return, not a fatal stop.
    struct Case {
        const char *what;
        void *ptr;
    } cases[] = {
        {"at the position", p + 64},
        {"past the position", p + 1000},
        {"below the buffer", a->buffer - 16},
        {"another object", &on_stack},
    };
    for (const Case &c : cases) EXPECT_EQ(arena_realloc(a, c.ptr, 8, 0), nullptr) << c.what;
    arena_reset(a);
    // The position is 0 again, so even a pointer to the buffer's start is outside the used part.
    EXPECT_EQ(arena_realloc(a, p, 8, 0), nullptr) << "after a reset";
    arena_destroy(a);
}

TEST(arena, in_buffer_capacity)
{
    alignas(16) u8 mem[256];
    // 96 bytes hold just the header and leave no room for data, which counts as failure.
    EXPECT_EQ(arena_create_in_buffer(mem, 96, nullptr, 0), nullptr);
    EXPECT_EQ(arena_create_in_buffer(mem, 0, nullptr, 0), nullptr);
    EXPECT_EQ(arena_create_in_buffer(nullptr, 256, nullptr, 0), nullptr);

    // 160 bytes minus the 96-byte header leave 64 for data. They count as committed from the
    // start, so the granule is 0.
    Arena *a = arena_create_in_buffer(mem, 160, nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((void *)a, (void *)mem);
    EXPECT_EQ(a->buffer, mem + 96);
    EXPECT_EQ(a->reserved, 64u);
    EXPECT_EQ(a->committed, 64u);
    EXPECT_EQ(a->commit_granule, 0u);
    EXPECT_EQ(a->owns_memory, 0u);
    EXPECT_EQ(arena_alloc(a, 64, 1, 1), mem + 96);
    arena_destroy(a); // nothing to release; the buffer stays the caller's
    // The header lives in mem, so it can still be read after the destroy, which leaves it
    // unchanged.
    EXPECT_EQ(a->reserved, 64u);
}

TEST(arena, allocator_interface)
{
    Arena *a = arena_create_core(JX_MB(1), 0);
    ASSERT_NE(a, nullptr);
    Allocator al;
    EXPECT_EQ(arena_allocator(&al, a), &al);
    EXPECT_EQ(al.user, a);
    EXPECT_EQ(allocator_arena(&al), a);

    u8 *p = (u8 *)al.alloc(al.user, 40, 16, 1);
    EXPECT_EQ(p, a->buffer);
    EXPECT_EQ(al.used(al.user), 40u);
    EXPECT_EQ(al.reserved(al.user), JX_MB(1));
    EXPECT_EQ(al.remaining(al.user), JX_MB(1) - 40);
    EXPECT_EQ(al.realloc(al.user, p, 80, 0), p);
    al.free(al.user, p); // arenas free nothing piecemeal
    EXPECT_EQ(al.used(al.user), 80u);
    al.reset(al.user);
    EXPECT_EQ(al.used(al.user), 0u);

    // Only an allocator whose alloc is the arena's counts as an arena.
    Allocator other = al;
    // Only alloc is swapped while user still points to the arena, so the check must rest on the
    // function pointer and not on the user field.
    other.alloc = [](void *, u64, u64, u32) -> void * { return nullptr; };
    EXPECT_EQ(allocator_arena(&other), nullptr);
    EXPECT_EQ(allocator_arena(nullptr), nullptr);
    al.destroy(al.user);
}

// F9: sizes that would wrap the offset arithmetic are out-of-memory stops, never a block
// over live data.
TEST(arena_death, fatal_messages)
{
    // The lambdas capture nothing, so they convert to plain function pointers and fit in a table.
    struct Case {
        const char *what;
        void (*run)();
        std::string message;
    } cases[] = {
        {"in-buffer 65th byte",
         [] {
             alignas(16) static u8 mem[160];
             Arena *a = arena_create_in_buffer(mem, sizeof(mem), nullptr, 0);
             arena_alloc(a, 64, 1, 0);
             arena_alloc(a, 1, 1, 0);
         },
         "assert triggered: arena '?' (created at ?:0) out of memory. request 1 B, remaining 0 B, "
         "reserved 64 B"},
        {"named arena past its reservation",
         [] {
             Arena *a = arena_create(JX_MB(1), 0, "render.cpp", 42);
             arena_set_name(a, "frame");
             arena_alloc(a, 1000, 16, 0);
             // The remaining size is counted from the position before padding: 1048576 - 1000 =
             // 1047576 bytes, printed as 1023.02 KB.
             arena_alloc(a, JX_MB(1), 16, 0);
         },
         "assert triggered: arena 'frame' (created at render.cpp:42) out of memory. request "
         "1 MB, remaining 1023.02 KB, reserved 1 MB"},
        {"size near 2^64",
         [] {
             Arena *a = arena_create_core(JX_MB(1), 0);
             arena_alloc(a, 100, 16, 0);
             // The request is 2^64 - 51 bytes. Starting at offset 112, its end would wrap to 61,
             // which looks as if it fits, so the check has to be made without trusting that sum.
             arena_alloc(a, ~0ull - 50, 16, 0);
         },
         "assert triggered: arena '?' (created at ?:0) out of memory. request "
         "17179869184 GB, remaining 1023.9 KB, reserved 1 MB"},
        {"alignment padding pushes past the end",
         [] {
             alignas(256) static u8 mem[96 + 64]; // data starts 96 bytes past a 256 boundary
             Arena *a = arena_create_in_buffer(mem, sizeof(mem), nullptr, 0);
             arena_alloc(a, 1, 1, 0);
             // The position 1 lies 97 bytes past a 256 boundary, so the next aligned address is at
             // offset 160, beyond the 64 bytes available. Padding counts against capacity even for
             // an empty request.
             arena_alloc(a, 0, 256, 0);
         },
         "assert triggered: arena '?' (created at ?:0) out of memory. request 0 B, remaining 63 B, "
         "reserved 64 B"},
        {"in-place realloc near 2^64",
         [] {
             Arena *a = arena_create_core(JX_MB(1), 0);
             void *p = arena_alloc(a, 100, 16, 0);
             arena_realloc(a, p, ~0ull - 10, 0);
         },
         "assert triggered: arena '?' (created at ?:0) out of memory. request "
         "17179869184 GB, remaining 1023.9 KB, reserved 1 MB"},
        {"moving realloc near 2^64",
         [] {
             Arena *a = arena_create_core(JX_MB(1), 0);
             void *p = arena_alloc(a, 100, 16, 0);
             arena_alloc(a, 100, 16, 0);
             // The second block makes p an earlier one, so this takes the moving path. The
             // position is 212, and a new block at 224 would have its end wrap to 223.
             arena_realloc(a, p, ~0ull, 0);
         },
         "assert triggered: arena '?' (created at ?:0) out of memory. request "
         "17179869184 GB, remaining 1023.79 KB, reserved 1 MB"},
        {"alignment not a power of two",
         [] {
             Arena *a = arena_create_core(JX_MB(1), 0);
             arena_alloc(a, 8, 3, 0);
         },
         "assert triggered: is_power_of_two(align)"},
        {"alignment zero",
         [] {
             Arena *a = arena_create_core(JX_MB(1), 0);
             arena_alloc(a, 8, 0, 0);
         },
         "assert triggered: is_power_of_two(align)"},
        {"arena without capacity",
         [] {
             // Each of these two hand-built arenas sets just one of buffer and reserved, so the
             // assert for the other field is the one that fires.
             Arena a{};
             a.buffer = (u8 *)&a;
             arena_alloc(&a, 8, 8, 0);
         },
         "assert triggered: a->reserved"},
        {"arena without buffer",
         [] {
             Arena a{};
             a.reserved = 8;
             arena_alloc(&a, 8, 8, 0);
         },
         "assert triggered: a->buffer"},
        {"reservation refused",
         [] { arena_create(1ull << 62, 0, __FILE__, __LINE__); },
         "assert triggered: arena create failed to reserve 4294967296 GB (commit 0 B)"},
    };
    // The messages contain characters such as ? and ( that mean something in a regular expression,
    // so they go through literal_regex.
    for (const Case &c : cases) EXPECT_DEATH(c.run(), literal_regex(c.message)) << c.what;
}

// The first commit failing is not fatal: the create call logs and returns null, and the
// reservation is given back.
TEST(arena_death, failed_first_commit_returns_null)
{
    if (!memory_map_limit_reachable()) GTEST_SKIP() << "mapping limit too high to fill";
    EXPECT_EXIT(
        {
            arena_destroy(arena_create_core(JX_KB(64), 0)); // the VM layer's own table first
            if (!exhaust_memory_maps_but_one()) _exit(2);
            Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
            if (a) _exit(3);
            // The reservation was released: its mapping slot is free for another one.
            Arena *b = arena_create_core(JX_MB(1), JX_MB(1));
            _exit(b ? 0 : 4);
        },
        ::testing::ExitedWithCode(0),
        literal_regex("arena create failed to commit initial memory. commit size 65536 reserve "
                      "size 1048576"));
}
