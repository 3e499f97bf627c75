/*
 * Checks the per-thread context: what creation fills in, how binding ties it to a thread and a
 * lane slot, how its two temp arenas are reset, and which misuses are fatal. tctx_create makes the
 * arenas and records the lane numbers; tctx_bind then makes the context the calling thread's own
 * and enters it in a slot table that other threads can read. The wide reset depends on that table,
 * so worker contexts must be bound before lane 0 calls it. Bound contexts are static because the
 * table can still point at them after their threads have ended. Fatal cases run as death tests,
 * each matched against its message.
 */
#include "lib/thread_context.h"
#include "os/os_thread.h"
#include "support/death.h"
#include "support/map_exhaust.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

// Contexts stay bound for a thread's life, so every test binds on threads of its own and
// leaves the test runner's thread without a context.
template <typename F> static void on_thread(F f)
{
    // Joining before returning means that whatever the thread wrote is complete and visible to the
    // test afterwards.
    std::thread t(f);
    t.join();
}

static const u64 TEMP_RESERVE = JX_MB(1);

TEST(tctx, create_fills_the_context)
{
    static ThreadContext c;
    // Made-up addresses that are never dereferenced here; the test only checks that the pointers
    // are stored unchanged.
    Barrier *barrier = (Barrier *)0x1000;
    LaneTeam *team = (LaneTeam *)0x2000;
    // Lanes count from 0, so 63 of 64 is the highest lane allowed; the death cases below cover a
    // count of 65.
    EXPECT_EQ(tctx_create(&c, 63, 64, barrier, team, TEMP_RESERVE, 0), &c);
    EXPECT_EQ(c.lane, 63);
    EXPECT_EQ(c.home_lane, 63);
    EXPECT_EQ(c.lane_count, 64);
    EXPECT_EQ(c.home_lane_count, 64);
    EXPECT_EQ(c.barrier, barrier);
    EXPECT_EQ(c.lane_team, team);
    EXPECT_EQ(c.in_wide_job, 0u);
    EXPECT_EQ(c.spin_window_ns, 0u);
    // Fatal assertions, because the lines below dereference both arenas.
    ASSERT_NE(c.temp[0], nullptr);
    ASSERT_NE(c.temp[1], nullptr);
    EXPECT_NE(c.temp[0], c.temp[1]);
    EXPECT_EQ(c.temp[0]->reserved, TEMP_RESERVE);

    // Temp arenas carry a creation site, so they enter the registry on first use and can be
    // renamed there.
    arena_alloc(c.temp[1], 10, 16, 0);
    arena_set_name(c.temp[1], "t63 temp[1]");
    MemRegistryEntry e;
    // The slot number is used only once the arena is known to be registered.
    ASSERT_EQ(c.temp[1]->registered, 1u);
    ASSERT_EQ(mem_registry_get(c.temp[1]->registry_slot, &e), 1u);
    EXPECT_EQ(e.object, c.temp[1]);
    EXPECT_STREQ(e.name, "t63 temp[1]");
    EXPECT_NE(std::string(e.file).find("thread_context"), std::string::npos) << e.file;
    arena_destroy(c.temp[0]);
    arena_destroy(c.temp[1]);
}

TEST(tctx, binding_and_main_thread)
{
    // Being the main thread depends on the bound context, not on which thread the process started
    // with: this new thread counts as main while lane 0 is bound to it and stops when it is
    // unbound.
    on_thread([] {
        EXPECT_EQ(tctx_get(), nullptr);
        EXPECT_FALSE(is_main_thread());
        static ThreadContext c;
        tctx_create(&c, 0, 2, nullptr, nullptr, TEMP_RESERVE, 0);
        tctx_bind(&c);
        EXPECT_EQ(tctx_get(), &c);
        EXPECT_TRUE(is_main_thread());
        EXPECT_EQ(lane_slot_context(0), &c);
        EXPECT_EQ(lane_native_thread_id(0), (u64)os_current_thread_id());
        tctx_bind(nullptr);
        EXPECT_EQ(tctx_get(), nullptr);
        EXPECT_FALSE(is_main_thread());
    });
    on_thread([] {
        static ThreadContext c;
        tctx_create(&c, 1, 2, nullptr, nullptr, TEMP_RESERVE, 0);
        tctx_bind(&c);
        EXPECT_FALSE(is_main_thread());
        EXPECT_EQ(lane_native_thread_id(1), (u64)os_current_thread_id());
    });
    // Binding is per thread, so the runner still has no context after two were bound elsewhere.
    EXPECT_EQ(tctx_get(), nullptr);
}

TEST(tctx, contexts_on_several_threads)
{
    enum { LANES = 8 };
    static ThreadContext ctx[LANES];
    static u64 ids[LANES];
    static u8 *blocks[LANES];
    std::vector<std::thread> threads;
    for (u32 i = 0; i < LANES; ++i) {
        // The index is captured by value, since the loop moves on while the threads run.
        threads.emplace_back([i] {
            tctx_create(&ctx[i], i, LANES, nullptr, nullptr, TEMP_RESERVE, 0);
            tctx_bind(&ctx[i]);
            ids[i] = os_current_thread_id();
            // Each lane's scratch is its own: fill it with the lane number and check it
            // survives the other lanes doing the same.
            for (int round = 0; round < 200; ++round) {
                // With no arena passed in, the scratch arena is the lane's own temp[0]. Ending the
                // scope rewinds it, so each round starts from the same place.
                TempScope s = temp_scope_begin(scratch_arena(nullptr));
                EXPECT_EQ(s.arena, ctx[i].temp[0]);
                u8 *p = (u8 *)arena_alloc(s.arena, 4096, 16, 0);
                memset(p, (int)i, 4096);
                // Gives the other lanes a chance to write between the fill and the check.
                std::this_thread::yield();
                for (int k = 0; k < 4096; k += 97) ASSERT_EQ(p[k], i);
                temp_scope_end(s);
            }
            // Allocated outside any scope after the last round. It must land at the very start of
            // the buffer, as checked after the joins, which shows that every round was fully
            // rewound.
            blocks[i] = (u8 *)arena_alloc(ctx[i].temp[0], 64, 16, 1);
            EXPECT_EQ(tctx_get(), &ctx[i]);
        });
    }
    for (std::thread &t : threads) t.join();
    for (u32 i = 0; i < LANES; ++i) {
        EXPECT_EQ(lane_slot_context(i), &ctx[i]);
        EXPECT_EQ(lane_native_thread_id(i), ids[i]);
        EXPECT_EQ(blocks[i], ctx[i].temp[0]->buffer);
        for (u32 j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    }
}

TEST(tctx, reset_temp_arenas_with_and_without_context)
{
    on_thread([] {
        tctx_reset_temp_arenas(); // nothing made yet: nothing to do
        // Used here before any context exists. The first reset clears it alone; the one after
        // binding must clear it together with both temp arenas.
        Arena *f = tctx_fallback_arena();
        arena_alloc(f, 100, 16, 0);
        tctx_reset_temp_arenas();
        EXPECT_EQ(f->position, 0u);

        static ThreadContext c;
        tctx_create(&c, 3, 4, nullptr, nullptr, TEMP_RESERVE, 0);
        tctx_bind(&c);
        arena_alloc(c.temp[0], 100, 16, 0);
        arena_alloc(c.temp[1], 200, 16, 0);
        arena_alloc(f, 300, 16, 0);
        tctx_reset_temp_arenas();
        EXPECT_EQ(c.temp[0]->position, 0u);
        EXPECT_EQ(c.temp[1]->position, 0u);
        EXPECT_EQ(f->position, 0u);
    });
}

TEST(tctx, wide_reset_clears_only_the_workers)
{
    // 6 frame lanes in a team of 8: slots 6 and 7 are workers.
    enum { FRAME_LANES = 6, TEAM = 8 };
    static ThreadContext ctx[TEAM];
    for (u32 i = 0; i < TEAM; ++i) {
        // Creation sets the lane count and the home lane count to the same number, so the home
        // count is raised to 8 afterwards. On a frame lane the two then differ, 6 against 8, and
        // the slots between them are the workers.
        u32 count = i < FRAME_LANES ? FRAME_LANES : TEAM;
        tctx_create(&ctx[i], i, count, nullptr, nullptr, TEMP_RESERVE, 0);
        ctx[i].home_lane_count = TEAM;
    }
    std::vector<std::thread> threads;
    // Slot 0 is left out because its thread performs the reset, which must come after the other
    // slots are bound and filled.
    for (u32 i = 1; i < TEAM; ++i) {
        threads.emplace_back([i] {
            tctx_bind(&ctx[i]);
            arena_alloc(ctx[i].temp[0], 100, 16, 0);
            arena_alloc(ctx[i].temp[1], 100, 16, 0);
        });
    }
    // The reset rewinds arenas that belong to other lanes, so those threads must have finished
    // allocating.
    for (std::thread &t : threads) t.join();
    on_thread([] {
        tctx_bind(&ctx[0]);
        // Lane 0 fills only temp[0], which is why the loop below skips temp[1] for slot 0.
        arena_alloc(ctx[0].temp[0], 100, 16, 0);
        lane_wide_reset_temp_arenas();
    });
    for (u32 i = 0; i < TEAM; ++i) {
        // Frame lanes keep their 100 bytes, the calling lane included; only slots 6 and 7 go back
        // to 0.
        u64 expect = i < FRAME_LANES ? 100 : 0;
        EXPECT_EQ(ctx[i].temp[0]->position, expect) << "slot " << i;
        if (i > 0) {
            EXPECT_EQ(ctx[i].temp[1]->position, expect) << "slot " << i;
        }
    }
}

TEST(tctx_death, fatal_messages)
{
    // Each run is a lambda without captures, so it converts to a plain function pointer. It
    // executes in the death test's child process, so the contexts it binds never reach the runner.
    struct Case {
        const char *what;
        void (*run)();
        const char *message;
    } cases[] = {
        {"lane count 65",
         [] {
             ThreadContext c;
             tctx_create(&c, 0, 65, nullptr, nullptr, TEMP_RESERVE, 0);
         },
         "assert triggered: tctx_create: lane 0 of 65 (JX_MAX_LANES 64)"},
        {"lane count 0",
         [] {
             ThreadContext c;
             tctx_create(&c, 0, 0, nullptr, nullptr, TEMP_RESERVE, 0);
         },
         "assert triggered: tctx_create: lane 0 of 0 (JX_MAX_LANES 64)"},
        {"lane equal to the count",
         [] {
             ThreadContext c;
             tctx_create(&c, 5, 5, nullptr, nullptr, TEMP_RESERVE, 0);
         },
         "assert triggered: tctx_create: lane 5 of 5 (JX_MAX_LANES 64)"},
        {"lane count past a byte",
         [] {
             // Cut to eight bits, 257 would become 1, so the range check and its message must use
             // the count as passed.
             ThreadContext c;
             tctx_create(&c, 1, 257, nullptr, nullptr, TEMP_RESERVE, 0);
         },
         "assert triggered: tctx_create: lane 1 of 257 (JX_MAX_LANES 64)"},
        {"bind past the table",
         [] {
             static ThreadContext c;
             tctx_create(&c, 0, 1, nullptr, nullptr, TEMP_RESERVE, 0);
             // Creation would refuse such a lane, so the field is overwritten afterwards to reach
             // the check in tctx_bind. Slot 64 is the first one past the table.
             c.home_lane = 64;
             tctx_bind(&c);
         },
         "assert triggered: slot 64 is past JX_MAX_LANES (64)"},
        {"thread id past the table", [] { lane_native_thread_id(64); },
         "assert triggered: lane_native_thread_id: slot 64 is past JX_MAX_LANES (64)"},
        {"wide reset without a context", [] { lane_wide_reset_temp_arenas(); },
         "assert triggered: lane_wide_reset_temp_arenas: slot 0, outside a wide scope"},
        {"wide reset from lane 1",
         [] {
             // The slot in the expected message is not the caller's lane: it reads 0 here as well,
             // with lane 1 calling.
             static ThreadContext c;
             tctx_create(&c, 1, 2, nullptr, nullptr, TEMP_RESERVE, 0);
             tctx_bind(&c);
             lane_wide_reset_temp_arenas();
         },
         "assert triggered: lane_wide_reset_temp_arenas: slot 0, outside a wide scope"},
        {"wide reset inside a wide job",
         [] {
             static ThreadContext c;
             tctx_create(&c, 0, 2, nullptr, nullptr, TEMP_RESERVE, 0);
             // The caller is lane 0, so it is this flag that makes the reset fatal.
             c.in_wide_job = 1;
             tctx_bind(&c);
             lane_wide_reset_temp_arenas();
         },
         "assert triggered: lane_wide_reset_temp_arenas: slot 0, outside a wide scope"},
        {"scope ended on another lane's arena",
         [] {
             // A lane may end scopes on its own temp arenas and on the fallback arena; the third
             // call passes an arena of lane 3 while lane 2 is bound.
             static ThreadContext mine, other;
             tctx_create(&mine, 2, 4, nullptr, nullptr, TEMP_RESERVE, 0);
             tctx_create(&other, 3, 4, nullptr, nullptr, TEMP_RESERVE, 0);
             tctx_bind(&mine);
             temp_scope_check_owner(mine.temp[1]);
             temp_scope_check_owner(tctx_fallback_arena());
             temp_scope_check_owner(other.temp[0]);
         },
         "assert triggered: lane 2 ended a temp scope on another lane's arena. A temp scope "
         "lives inside ONE task on ONE lane: the owning lane keeps running tasks on that arena, "
         "and an end from elsewhere rewinds it under them. Data that must outlive its task goes "
         "on the lane's temp arena with NO scope (the frame-end reset frees it) or in memory "
         "the resource owns"},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(c.run(), literal_regex(c.message)) << c.what;
}

// Without the check a null arena stays in the context and the lane dies later, far from the
// cause, in an unrelated allocation.
TEST(tctx_death, temp_arena_that_cannot_be_made_is_fatal)
{
    if (!memory_map_limit_reachable()) GTEST_SKIP() << "mapping limit too high to fill";
    // The mappings are used up in the child process, so the runner keeps its own. An arena is made
    // and destroyed first so that the VM layer's table already exists when they run out. If they
    // cannot be used up, the abort ends the child without the expected message and the test fails.
    EXPECT_DEATH(
        {
            arena_destroy(arena_create_core(JX_KB(64), 0)); // the VM layer's own table first
            if (!exhaust_memory_maps_but_one()) abort();
            ThreadContext c;
            tctx_create(&c, 4, 8, nullptr, nullptr, JX_MB(1), 0);
        },
        literal_regex("assert triggered: tctx_create: lane 4 could not create temp arena 0 "
                      "(reserve 1 MB, commit 0 B)"));
}

TEST(tctx, owner_check_passes_without_a_context)
{
    Arena *a = arena_create_core(JX_KB(64), 0);
    ASSERT_NE(a, nullptr);
    // With no context bound there is no lane to compare against, so an arena that belongs to no
    // lane is accepted.
    temp_scope_check_owner(a);
    arena_destroy(a);
}
