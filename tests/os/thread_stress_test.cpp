// Four threads hammering address waits, the entity pool and the locks. It runs in every test
// tree and once more as its own ThreadSanitizer build (tsan.cmake), where a missing
// happens-before edge in the platform code shows up as a reported race.
#include "os/os_memory.h"
#include "os/os_thread.h"

#include <gtest/gtest.h>
#include <string.h>

static const u32 THREADS = 4;

// ---- Address waits: a token passed round a ring of threads ------------------------------

// Each seat sleeps on its own flag until the previous seat sets it. The only ordering between
// seats is os_wait_address seeing the flag change, so the plain payload reads below are
// race-free only if that wait synchronises with the store before the wake.
struct Ring {
    u32 flag[THREADS];
    u32 rounds;
    u64 token;              // plain memory handed over with the turn
    u64 order_errors;
};

struct RingSeat {
    Ring *ring;
    u32 index;
};

static void ring_main(void *arg)
{
    RingSeat *seat = (RingSeat *)arg;
    Ring *r = seat->ring;
    u32 *mine = &r->flag[seat->index];
    u32 *next = &r->flag[(seat->index + 1) % THREADS];
    for (u32 round = 0; round < r->rounds; ++round) {
        // Mix short time-outs (the time-out path) with waits that need the wake.
        u64 timeout = (round & 7) == 0 ? 50 : 1000000;
        while (!os_wait_address(mine, 0, timeout)) {
        }
        __atomic_store_n(mine, 0u, __ATOMIC_RELAXED); // only the previous seat sets it again
        if (r->token != (u64)round * THREADS + seat->index) r->order_errors++;
        r->token++;
        __atomic_store_n(next, 1u, __ATOMIC_RELEASE);
        os_wake_address(next);
    }
}

TEST(thread_stress, address_wait_ring_passes_every_turn_in_order)
{
    Ring ring = {};
    ring.rounds = 5000;
    ring.flag[0] = 1;
    RingSeat seats[THREADS];
    OsThread *threads[THREADS];
    for (u32 i = 0; i < THREADS; ++i) {
        seats[i] = {&ring, i};
        threads[i] = os_thread_create(ring_main, &seats[i]);
        ASSERT_NE(threads[i], nullptr);
    }
    for (OsThread *t : threads) EXPECT_EQ(os_thread_join(t, 0), 1u);
    EXPECT_EQ(ring.token, (u64)ring.rounds * THREADS);
    EXPECT_EQ(ring.order_errors, 0u);
}

// ---- Entity pool and reservations: create and free from every thread at once -----------------------------

struct Churn {
    u32 index;
    u32 errors;
    u32 refused;
};

static void nop_main(void *arg) { __atomic_add_fetch((u32 *)arg, 1, __ATOMIC_RELAXED); }

static void churn_main(void *arg)
{
    Churn *c = (Churn *)arg;
    OsEntity *held[64];
    u32 children_ran = 0;
    for (u32 round = 0; round < 200; ++round) {
        // Take a batch, stamp each slot with who owns it, check, give back.
        u32 n = 0;
        for (; n < 64; ++n) {
            held[n] = os_entity_alloc(OS_ENTITY_ASYNC_READ);
            if (!held[n]) {
                c->refused++;
                break;
            }
            u8 *bytes = (u8 *)held[n];
            for (u32 i = sizeof(OsEntity); i < OS_ENTITY_SLOT_BYTES; i += 512) {
                if (bytes[i] != 0) c->errors++; // a slot must come back zeroed
                bytes[i] = (u8)(c->index + 1);
            }
        }
        for (u32 k = 0; k < n; ++k) {
            const u8 *bytes = (const u8 *)held[k];
            for (u32 i = sizeof(OsEntity); i < OS_ENTITY_SLOT_BYTES; i += 512)
                if (bytes[i] != (u8)(c->index + 1)) c->errors++;
            os_entity_return(held[k]);
        }
        // The reservation table is shared too.
        u8 *mem = (u8 *)os_mem_reserve(JX_KB(256));
        if (!mem || !os_mem_commit(mem + JX_KB(64), JX_KB(64))) {
            c->errors++;
        } else {
            mem[JX_KB(64)] = (u8)round;
            if (mem[JX_KB(64)] != (u8)round) c->errors++;
        }
        os_mem_release(mem);
        // Mutexes, semaphores and short-lived threads come from the same pool.
        OsMutex *m = os_mutex_create();
        OsSemaphore *s = os_semaphore_create(1);
        os_mutex_lock(m);
        os_semaphore_wait(s);
        os_semaphore_signal(s);
        os_mutex_unlock(m);
        os_semaphore_destroy(s);
        os_mutex_destroy(m);
        if (round % 10 == 0) {
            OsThread *t = os_thread_create(nop_main, &children_ran);
            if (t) os_thread_join(t, 0);
            else c->refused++;
        }
    }
}

TEST(thread_stress, pool_create_and_free_from_four_threads)
{
    u32 base = os_entity_in_use();
    Churn churn[THREADS];
    OsThread *threads[THREADS];
    for (u32 i = 0; i < THREADS; ++i) {
        churn[i] = {i, 0, 0};
        threads[i] = os_thread_create(churn_main, &churn[i]);
        ASSERT_NE(threads[i], nullptr);
    }
    for (OsThread *t : threads) EXPECT_EQ(os_thread_join(t, 0), 1u);
    for (const Churn &c : churn) {
        EXPECT_EQ(c.errors, 0u) << c.index;
        EXPECT_EQ(c.refused, 0u) << c.index; // 4 x 64 + a few never fill 1,024 slots
    }
    EXPECT_EQ(os_entity_in_use(), base);
}

// ---- Semaphore hand-off and condition-variable time-outs under contention ----------------

struct Queue {
    OsMutex *mutex;
    OsCond *cond;
    OsSemaphore *items;
    u32 produced;
    u64 sum;
    u32 timeouts;
};

static void producer_main(void *arg)
{
    Queue *q = (Queue *)arg;
    for (u32 i = 1; i <= 2000; ++i) {
        os_mutex_lock(q->mutex);
        q->produced++;
        q->sum += i;
        os_cond_broadcast(q->cond);
        os_mutex_unlock(q->mutex);
        os_semaphore_signal(q->items);
    }
}

static void consumer_main(void *arg)
{
    Queue *q = (Queue *)arg;
    for (u32 i = 0; i < 2000; ++i) {
        os_semaphore_wait(q->items);
        os_mutex_lock(q->mutex);
        if (!os_cond_wait(q->cond, q->mutex, 20)) q->timeouts++;
        os_mutex_unlock(q->mutex);
    }
}

TEST(thread_stress, semaphore_and_cond_between_producers_and_consumers)
{
    Queue q = {os_mutex_create(), os_cond_create(), os_semaphore_create(0), 0, 0, 0};
    OsThread *t[THREADS];
    for (u32 i = 0; i < THREADS; ++i) t[i] = os_thread_create(i % 2 ? consumer_main : producer_main, &q);
    for (OsThread *x : t) EXPECT_EQ(os_thread_join(x, 0), 1u);
    EXPECT_EQ(q.produced, 4000u);
    EXPECT_EQ(q.sum, 2u * (2000u * 2001u / 2u));
    os_semaphore_destroy(q.items);
    os_cond_destroy(q.cond);
    os_mutex_destroy(q.mutex);
}
