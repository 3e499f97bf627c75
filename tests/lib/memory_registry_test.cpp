/*
 * Checks the process-wide list of live allocators: an arena with a creation site enters it on its
 * first allocation or reset, follows renames and leaves on destroy. Entries with made-up sizes
 * then fill the list to its limit and are added from several threads at once. Other tests may hold
 * entries in the same list, so each test looks only for its own objects or counts on top of what
 * is there, and takes out what it put in.
 */
#include "lib/memory.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

// The slot of obj's live entry, or MEM_REGISTRY_FULL when it has none.
static u32 find_entry(const void *obj, MemRegistryEntry *out)
{
    // The slot count is a high-water mark, so freed slots lie inside the range; the get returns 0
    // for those and they are passed over.
    for (u32 i = 0; i < mem_registry_slot_count(); ++i)
        if (mem_registry_get(i, out) && out->object == obj) return i;
    return MEM_REGISTRY_FULL;
}

static u64 fake_size(void *) { return 7; }

// The size callbacks ignore their argument, so obj serves only as an identity and may be any
// address, even null.
static MemRegistryEntry fake_entry(void *obj)
{
    MemRegistryEntry e{};
    e.file = "fake.cpp";
    e.name = "fake";
    e.line = 1;
    e.kind = "tlsf";
    e.get_reserved = fake_size;
    e.get_committed = fake_size;
    e.get_used = fake_size;
    e.object = obj;
    return e;
}

TEST(memory_registry, arena_enters_on_first_use_under_the_name_set_before)
{
    MemRegistryEntry e;
    // Created without a file and line, so neither the allocation nor the reset below may list it.
    Arena *core = arena_create_core(JX_MB(1), 0);
    ASSERT_NE(core, nullptr);
    arena_set_name(core, "nameless site");
    arena_alloc(core, 10, 16, 0);
    arena_reset(core);
    EXPECT_EQ(core->registered, 0u);
    EXPECT_EQ(find_entry(core, &e), MEM_REGISTRY_FULL) << "no creation site, never listed";

    Arena *a = arena_create(JX_MB(1), 0, "loader.cpp", 77);
    ASSERT_NE(a, nullptr);
    arena_set_name(a, "assets");
    EXPECT_EQ(find_entry(a, &e), MEM_REGISTRY_FULL) << "not before its first use";
    arena_alloc(a, JX_KB(100), 16, 0);
    EXPECT_EQ(a->registered, 1u);
    u32 slot = find_entry(a, &e);
    ASSERT_NE(slot, MEM_REGISTRY_FULL);
    EXPECT_EQ(slot, a->registry_slot);
    EXPECT_STREQ(e.file, "loader.cpp");
    EXPECT_EQ(e.line, 77u);
    EXPECT_STREQ(e.name, "assets");
    EXPECT_STREQ(e.kind, "arena");
    EXPECT_EQ(e.get_reserved(a), JX_MB(1));
    // Committed memory runs ahead of use: 131072 bytes are 128 KB, for 100 KB handed out.
    EXPECT_EQ(e.get_committed(a), 131072u);
    EXPECT_EQ(e.get_used(a), JX_KB(100));

    // The arena is listed by now, so the new name has to reach the existing entry and not just the
    // arena.
    arena_set_name(a, "assets (renamed)");
    mem_registry_get(slot, &e);
    EXPECT_STREQ(e.name, "assets (renamed)");

    arena_destroy(a);
    EXPECT_EQ(mem_registry_get(slot, &e), 0u) << "destroy leaves the registry";
    arena_destroy(core);
}

TEST(memory_registry, reset_registers_too)
{
    Arena *a = arena_create(JX_KB(64), 0, "frame.cpp", 5);
    ASSERT_NE(a, nullptr);
    arena_reset(a);
    MemRegistryEntry e;
    EXPECT_NE(find_entry(a, &e), MEM_REGISTRY_FULL);
    arena_destroy(a);
}

TEST(memory_registry, refuses_the_4097th_live_entry_and_reuses_freed_slots)
{
    // Other tests in this process may hold entries: fill whatever is left.
    int objects[MEM_REGISTRY_CAPACITY];
    // Holds only the slots this test took, so the cleanup at the end leaves the entries of others
    // alone.
    std::vector<u32> slots;
    for (u32 i = 0; i < MEM_REGISTRY_CAPACITY; ++i) {
        MemRegistryEntry e = fake_entry(&objects[i]);
        u32 s = mem_registry_add(&e);
        if (s == MEM_REGISTRY_FULL) break;
        slots.push_back(s);
    }
    u32 live = 0;
    // The get takes a null output and returns 1 for a live slot and 0 for a free one, so the sum
    // is the number of live entries.
    for (u32 i = 0; i < mem_registry_slot_count(); ++i) live += mem_registry_get(i, nullptr);
    EXPECT_EQ(live, MEM_REGISTRY_CAPACITY);
    EXPECT_EQ(mem_registry_slot_count(), MEM_REGISTRY_CAPACITY);
    MemRegistryEntry extra = fake_entry(nullptr);
    EXPECT_EQ(mem_registry_add(&extra), MEM_REGISTRY_FULL);

    // An arena that finds the registry full still works, and its later remove and rename
    // touch nobody else's entry.
    Arena *a = arena_create(JX_MB(1), 0, "late.cpp", 9);
    ASSERT_NE(a, nullptr);
    arena_alloc(a, 100, 16, 1);
    // registered says that the arena has tried to enter, not that it got in; the slot value tells
    // the two apart.
    EXPECT_EQ(a->registered, 1u);
    EXPECT_EQ(a->registry_slot, MEM_REGISTRY_FULL);
    arena_set_name(a, "late");
    arena_destroy(a);
    live = 0;
    for (u32 i = 0; i < mem_registry_slot_count(); ++i) live += mem_registry_get(i, nullptr);
    EXPECT_EQ(live, MEM_REGISTRY_CAPACITY);

    // A freed slot is the one the next add takes.
    ASSERT_GE(slots.size(), 2u);
    // Taken from the middle, so that the next add has to find a hole rather than extend the end.
    u32 freed = slots[slots.size() / 2];
    mem_registry_remove(freed);
    EXPECT_EQ(mem_registry_add(&extra), freed);
    mem_registry_remove(freed);

    // Slots past the high-water count are ignored.
    mem_registry_remove(MEM_REGISTRY_CAPACITY + 5);
    mem_registry_rename(MEM_REGISTRY_FULL, nullptr, "x");

    // The slot freed above is removed a second time here, which must do no harm.
    for (u32 s : slots) mem_registry_remove(s);
    MemRegistryEntry e;
    EXPECT_EQ(mem_registry_get(slots[0], &e), 0u);
    // e was never initialised, so a null here shows that a get on a free slot clears the output.
    EXPECT_EQ(e.get_reserved, nullptr);
}

TEST(memory_registry, concurrent_adds_get_distinct_slots)
{
    enum { THREADS = 4, EACH = 200 };
    static int objects[THREADS][EACH];
    static u32 slots[THREADS][EACH];
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) {
                MemRegistryEntry e = fake_entry(&objects[t][i]);
                slots[t][i] = mem_registry_add(&e);
                // Every third entry goes again at once, i = 0, 3, ... 198, so adds and removes
                // overlap between threads. That leaves 133 of 200 per thread.
                if (i % 3 == 0) {
                    mem_registry_remove(slots[t][i]);
                    slots[t][i] = MEM_REGISTRY_FULL;
                }
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < EACH; ++i) {
            if (slots[t][i] == MEM_REGISTRY_FULL) continue;
            MemRegistryEntry e;
            ASSERT_EQ(mem_registry_get(slots[t][i], &e), 1u);
            // Had two adds been given the same slot, the later one would have overwritten the
            // object and one of the two owners would fail here.
            EXPECT_EQ(e.object, &objects[t][i]);
            mem_registry_remove(slots[t][i]);
        }
    }
}
