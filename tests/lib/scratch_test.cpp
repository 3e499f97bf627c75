#include "lib/thread_context.h"
#include "lib/threads.h"
#include "support/death.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

template <typename F> static void on_thread(F f)
{
    std::thread t(f);
    t.join();
}

// Copies text into the caller's allocator while using scratch memory for a reversed
// working copy: the shape of every function that returns memory and uses scratch.
static char *reverse_into(const Allocator *out, const char *text)
{
    u64 n = strlen(text);
    TempScope scope = temp_scope_begin(scratch_arena(out));
    char *work = (char *)arena_alloc(scope.arena, n + 1, 16, 1);
    for (u64 i = 0; i < n; ++i) work[i] = text[n - 1 - i];
    char *result = (char *)out->alloc(out->user, n + 1, 16, 1);
    memcpy(result, work, n);
    temp_scope_end(scope);
    return result;
}

TEST(scratch, scope_restores_position_and_last_offset)
{
    Arena *a = arena_create_core(JX_MB(1), 0);
    ASSERT_NE(a, nullptr);
    u8 *kept = (u8 *)arena_alloc(a, 40, 16, 0);

    TempScope s = temp_scope_begin(a);
    u8 *first = (u8 *)arena_alloc(a, 100, 16, 0);
    temp_scope_end(s);
    EXPECT_EQ(a->position, 40u);
    EXPECT_EQ(a->last_offset, 0u);
    // The last block before the scope can still grow in place.
    EXPECT_EQ(arena_realloc(a, kept, 48, 0), kept);

    s = temp_scope_begin(a);
    EXPECT_EQ(arena_alloc(a, 100, 16, 0), first);
    temp_scope_end(s);

    // Nested scopes end in reverse order; ending the outer one drops the inner's blocks.
    TempScope outer = temp_scope_begin(a);
    arena_alloc(a, 500, 16, 0);
    TempScope inner = temp_scope_begin(a);
    arena_alloc(a, JX_KB(200), 16, 0);
    temp_scope_end(inner);
    EXPECT_EQ(a->position, 48u + 500);
    arena_alloc(a, 10, 16, 0);
    temp_scope_end(outer);
    EXPECT_EQ(a->position, 48u);
    arena_destroy(a);
}

TEST(scratch, second_temp_arena_when_the_caller_uses_the_first)
{
    on_thread([] {
        static ThreadContext c;
        tctx_create(&c, 0, 1, nullptr, nullptr, JX_MB(1), 0);
        tctx_bind(&c);
        Arena *other = arena_create_core(JX_KB(64), 0);
        Allocator over0, over1, over_other, heap_like;
        arena_allocator(&over0, c.temp[0]);
        arena_allocator(&over1, c.temp[1]);
        arena_allocator(&over_other, other);
        heap_like = over0;
        heap_like.alloc = [](void *, u64, u64, u32) -> void * { return nullptr; };

        struct Case {
            const char *what;
            const Allocator *caller;
            Arena *expect;
        } cases[] = {
            {"no caller allocator", nullptr, c.temp[0]},
            {"caller on temp[0]", &over0, c.temp[1]},
            {"caller on temp[1]", &over1, c.temp[0]},
            {"caller on another arena", &over_other, c.temp[0]},
            {"caller not an arena", &heap_like, c.temp[0]},
        };
        for (const Case &k : cases) EXPECT_EQ(scratch_arena(k.caller), k.expect) << k.what;

        // The result built in temp[0] survives the callee's scope.
        char *r = reverse_into(&over0, "lanes");
        EXPECT_STREQ(r, "senal");
        EXPECT_EQ(c.temp[0]->position, 6u);
        arena_destroy(other);
    });
}

TEST(scratch, fallback_arena_without_a_context)
{
    on_thread([] {
        ASSERT_EQ(tctx_get(), nullptr);
        Arena *f = tctx_fallback_arena();
        EXPECT_EQ(tctx_fallback_arena(), f);
        EXPECT_EQ(scratch_arena(nullptr), f);
        EXPECT_EQ(f->reserved, 8096u);
        EXPECT_EQ(f->committed, 8096u);
        EXPECT_EQ(f->commit_granule, 0u);
        EXPECT_EQ(f->owns_memory, 0u);
        EXPECT_EQ(f->created_file, nullptr);
        EXPECT_EQ(f->name, nullptr);
        arena_alloc(f, 8096, 1, 1); // all of it, and it never registers
        EXPECT_EQ(f->registered, 0u);
        arena_reset(f);

        // A caller whose allocator is the fallback arena gets its result kept: the callee's
        // scratch comes from a second fallback arena.
        Allocator over_f;
        arena_allocator(&over_f, f);
        Arena *second = scratch_arena(&over_f);
        EXPECT_NE(second, f);
        EXPECT_EQ(second->reserved, 8096u);
        char *r = reverse_into(&over_f, "network");
        EXPECT_STREQ(r, "krowten");
        EXPECT_EQ(f->position, 8u);
    });
    // Each thread has its own.
    Arena *here = tctx_fallback_arena();
    on_thread([here] { EXPECT_NE(tctx_fallback_arena(), here); });
}

TEST(scratch_death, fallback_arena_holds_8096_bytes)
{
    EXPECT_DEATH(
        on_thread([] {
            Arena *f = tctx_fallback_arena();
            arena_alloc(f, 8000, 1, 0);
            arena_alloc(f, 96, 1, 0);
            arena_alloc(f, 1, 1, 0);
        }),
        literal_regex("assert triggered: arena '?' (created at ?:0) out of memory. request 1 B, "
                      "remaining 0 B, reserved 7.91 KB"));
}

TEST(threads, wrappers_forward_to_the_os_layer)
{
    OsMutex *m = mutex_create();
    OsCond *cv = condvar_create();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(cv, nullptr);
    mutex_lock(nullptr);
    mutex_unlock(nullptr);

    // A wait that nobody ends times out with 0, and not before its time.
    mutex_lock(m);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(condvar_wait(cv, m, 20000), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    mutex_unlock(m);

    // A broadcast ends a wait with 1.
    static std::atomic<int> flag{0};
    static OsMutex *sm;
    static OsCond *scv;
    flag = 0;
    sm = m;
    scv = cv;
    OsThread *t = thread_create(
        [](void *) {
            thread_set_name(nullptr, "ignored");
            mutex_lock(sm);
            flag = 1;
            condvar_wake_all(scv);
            mutex_unlock(sm);
        },
        nullptr);
    ASSERT_NE(t, nullptr);
    mutex_lock(m);
    while (!flag) EXPECT_EQ(condvar_wait(cv, m, 0), 1u);
    mutex_unlock(m);
    EXPECT_EQ(os_thread_join(t, 0), 1u);

    // A semaphore with a count of 2 lets two waits through; the third waits for a signal.
    static OsSemaphore *sem;
    static std::atomic<int> passed{0};
    passed = 0;
    sem = semaphore_create(2);
    ASSERT_NE(sem, nullptr);
    OsThread *w = thread_create(
        [](void *) {
            for (int i = 0; i < 3; ++i) {
                semaphore_wait(sem);
                passed++;
            }
        },
        nullptr);
    ASSERT_NE(w, nullptr);
    while (passed < 2) std::this_thread::yield();
    EXPECT_EQ(os_thread_join(w, 30000), 0u);
    EXPECT_EQ(passed.load(), 2);
    semaphore_signal(sem);
    EXPECT_EQ(os_thread_join(w, 0), 1u);
    EXPECT_EQ(passed.load(), 3);

    thread_set_priority(0);
    os_semaphore_destroy(sem);
    os_cond_destroy(cv);
    mutex_destroy(m);
}
