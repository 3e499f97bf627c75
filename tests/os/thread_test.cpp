/*
 * Tests the OS layer's entity pool, threads, mutexes, condition variables, semaphores and address
 * waits, checking several results against what Linux itself reports through /proc, getpriority,
 * sched_getaffinity and sigaltstack. Helper threads report through u32 words: one side stores with
 * release order and wakes the address, the other loops on an acquire load and a short wait.
 * Structs handed to threads mostly live on the test's stack, so the threads are joined before the
 * test returns. The pool and the pin table are shared by the whole process, so tests count slots
 * from a starting value and put the table back.
 */
#include "os/os_thread.h"
#include "support/wait_timing.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static u64 mono_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

// The store must come before the wake. The other way round, a waiter could be woken, still see the
// old value and sleep again with no further wake coming. The release order also publishes whatever
// the caller wrote earlier, such as Parked::tid.
static void store_wake(u32 *word, u32 value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
    os_wake_address(word);
}

// Limits on waits for another thread: hang guards only, far beyond what a loaded machine needs.
static const u64 JOIN_LIMIT_US = 60000000ull;
// Sits between a correct 50 ms wait and the 50 s one that a unit mix-up would give.
static const u64 HANG_GUARD_NS = 20000000000ull;

// Waits (up to a minute) until *word == value.
static bool wait_for(const u32 *word, u32 value)
{
    // 60,000,000 microseconds times 1000 is 60 billion nanoseconds, the unit of mono_ns.
    u64 end = mono_ns() + JOIN_LIMIT_US * 1000ull;
    u32 seen;
    while ((seen = __atomic_load_n(word, __ATOMIC_ACQUIRE)) != value) {
        if (mono_ns() > end) return false;
        // Waits on the value just loaded, so a change between the load and this call ends the wait
        // at once. The 10 ms slices let the loop check its deadline even if no wake arrives.
        os_wait_address(word, seen, 10000);
    }
    return true;
}

// A thread that reports its id, then waits for release.
struct Parked {
    // Plain memory, valid for the test to read only after it has seen started == 1.
    u32 tid = 0;
    u32 started = 0;
    u32 release = 0;
};

static void parked_main(void *arg)
{
    Parked *p = (Parked *)arg;
    // Must be stored before started is set, since that store is what makes the id visible to the
    // test.
    p->tid = os_current_thread_id();
    store_wake(&p->started, 1);
    // The result is ignored on purpose: if a failed test never sets release, the thread still ends
    // after the minute.
    wait_for(&p->release, 1);
}

// ---- Entity pool ------------------------------------------------------------------------

TEST(entity_pool, full_pool_refuses_then_recovers_with_a_zeroed_slot)
{
    // Slots may already be in use when the test starts, so the counts below are relative to this.
    u32 base = os_entity_in_use();
    static OsEntity *taken[OS_ENTITY_COUNT];
    u32 n = 0;
    // The bound ends the loop even if the pool never refuses; the extra request after the loop
    // then shows the missing refusal.
    while (n < OS_ENTITY_COUNT) {
        OsEntity *e = os_entity_alloc(OS_ENTITY_ASYNC_READ);
        if (!e) break;
        EXPECT_EQ(e->kind, (u32)OS_ENTITY_ASYNC_READ);
        taken[n++] = e;
    }
    EXPECT_EQ(n + base, OS_ENTITY_COUNT);
    EXPECT_EQ(os_entity_alloc(OS_ENTITY_ASYNC_READ), nullptr);
    // Every kind of create sees the full pool.
    EXPECT_EQ(os_mutex_create(), nullptr);
    EXPECT_EQ(os_semaphore_create(1), nullptr);
    EXPECT_EQ(os_thread_create([](void *) {}, nullptr), nullptr);
    // Checked while the pool is full, when the peak must equal the slot count.
    EXPECT_EQ(os_entity_high_water(), OS_ENTITY_COUNT);

    // Dirty a slot, give it back: the next request gets the same slot, zeroed.
    OsEntity *victim = taken[n / 2];
    // The header is spared because the slot is still live and is about to be handed to
    // os_entity_return. The fill is non-zero so that any byte left over shows up.
    memset((u8 *)victim + sizeof(OsEntity), 0x5A, OS_ENTITY_SLOT_BYTES - sizeof(OsEntity));
    os_entity_return(victim);
    OsMutex *m = os_mutex_create();
    // Every other slot is taken, so the new mutex can only land in the one just returned.
    EXPECT_EQ((void *)m, (void *)victim);
    const u8 *bytes = (const u8 *)victim;
    u32 dirty = 0;
    // The first 64 bytes are left out because the slot is a live mutex again and its header is
    // filled in.
    for (u32 i = 64; i < OS_ENTITY_SLOT_BYTES; ++i) dirty += bytes[i] != 0;
    EXPECT_EQ(dirty, 0u);
    os_mutex_lock(m);
    os_mutex_unlock(m);
    os_mutex_destroy(m);

    // The victim went back once already and its second life ended with os_mutex_destroy, so
    // returning it here would free it twice. The count below also proves that the destroy gave the
    // slot back.
    for (u32 i = 0; i < n; ++i)
        if (taken[i] != victim) os_entity_return(taken[i]);
    EXPECT_EQ(os_entity_in_use(), base);
    OsMutex *again = os_mutex_create();
    EXPECT_NE(again, nullptr);
    os_mutex_destroy(again);
}

TEST(entity_pool, slots_are_aligned_and_distinct)
{
    OsEntity *a = os_entity_alloc(OS_ENTITY_HTTP_REQUEST);
    OsEntity *b = os_entity_alloc(OS_ENTITY_HTTP_REQUEST);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((u64)a % OS_ENTITY_SLOT_ALIGN, 0u);
    // Either slot may have the lower address, so the distance is taken both ways. A distance of at
    // least one slot also rules out getting the same slot twice.
    u64 d = a < b ? (u64)b - (u64)a : (u64)a - (u64)b;
    EXPECT_GE(d, (u64)OS_ENTITY_SLOT_BYTES);
    os_entity_return(a);
    os_entity_return(b);
    os_entity_return(nullptr);
}

// ---- Threads ----------------------------------------------------------------------------

TEST(thread, runs_its_function_and_joins)
{
    static u32 value;
    // A static keeps its value when the test is repeated in one process, so it is reset here.
    value = 0;
    OsThread *t = os_thread_create([](void *arg) { *(u32 *)arg = 42; }, &value);
    ASSERT_NE(t, nullptr);
    // Time-out 0 has to mean no limit: the thread may not have started yet, and still the join
    // must report 1. The join also makes the plain read of value below safe to rely on.
    EXPECT_EQ(os_thread_join(t, 0), 1u);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(os_thread_create(nullptr, nullptr), nullptr);
    EXPECT_EQ(os_thread_join(nullptr, 0), 0u);
}

TEST(thread, join_times_out_on_a_running_thread_and_stays_joinable)
{
    Parked p;
    OsThread *t = os_thread_create(parked_main, &p);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(wait_for(&p.started, 1));
    u64 t0 = mono_ns();
    // The thread is parked, so only the time-out can end this join: 1000 microseconds, or
    // 1,000,000 ns on the clock below. The failed join must not use up the handle, because the
    // second join still has to return 1.
    EXPECT_EQ(os_thread_join(t, 1000), 0u);
    EXPECT_GE(mono_ns() - t0, 1000000u);
    store_wake(&p.release, 1);
    EXPECT_EQ(os_thread_join(t, JOIN_LIMIT_US), 1u);
}

TEST(thread, ended_thread_keeps_its_entity_until_joined)
{
    u32 base = os_entity_in_use();
    // The thread function is a lambda without captures, as a plain function pointer requires, so
    // it reaches this flag through a static.
    static u32 done;
    done = 0;
    OsThread *t = os_thread_create([](void *) { store_wake(&done, 1); }, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(wait_for(&done, 1));
    usleep(20000); // let it leave the trampoline
    // The thread has ended but its slot still counts, which keeps the handle valid for the join.
    // The join is what brings the count back to base.
    EXPECT_EQ(os_entity_in_use(), base + 1);
    EXPECT_EQ(os_thread_join(t, 0), 1u);
    EXPECT_EQ(os_entity_in_use(), base);
}

// Reads the name the kernel holds for one thread of this process. Any failure leaves an empty
// string, so the caller's comparison fails instead of reading garbage.
static void read_comm(u32 tid, char *out, size_t cap)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%u/comm", tid);
    out[0] = 0;
    FILE *f = fopen(path, "r");
    if (!f) return;
    if (!fgets(out, (int)cap, f)) out[0] = 0;
    fclose(f);
    // The kernel ends the name with a newline, which is not part of it.
    size_t n = strlen(out);
    if (n && out[n - 1] == '\n') out[n - 1] = 0;
}

// Linux keeps 16 bytes for a thread name including the terminator, hence fifteen. After 13 letters
// the two-byte character ends at byte 15 and stays; after 14 it would end at byte 16, so it is
// dropped whole.
TEST(thread, names_are_cut_to_fifteen_bytes_on_a_character_boundary)
{
    struct Case {
        const char *name;
        const char *stored;
    } cases[] = {
        {"worker", "worker"},
        {"net-worker-0123456789-0123456789-012345", "net-worker-0123"},
        {"exactly15bytes!", "exactly15bytes!"},
        // "é" takes bytes 14 and 15: it must not be split.
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
        {"abcdefghijklm\xC3\xA9xyz", "abcdefghijklm\xC3\xA9"},
    };
    for (const Case &c : cases) {
        Parked p;
        OsThread *t = os_thread_create(parked_main, &p);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(wait_for(&p.started, 1));
        os_thread_set_name(t, c.name);
        char comm[64];
        read_comm(p.tid, comm, sizeof(comm));
        EXPECT_STREQ(comm, c.stored) << c.name;
        os_thread_set_name(t, nullptr);
        store_wake(&p.release, 1);
        EXPECT_EQ(os_thread_join(t, 0), 1u);
    }
    os_thread_set_name(nullptr, "x");
}

TEST(thread, ids_are_real_and_distinct)
{
    EXPECT_EQ(os_current_process_id(), (u32)getpid());
    // On Linux the main thread's id equals the process id, which gives a known value to compare
    // with.
    EXPECT_EQ(os_current_thread_id(), (u32)getpid()); // the test runs on the main thread
    Parked p;
    OsThread *t = os_thread_create(parked_main, &p);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(wait_for(&p.started, 1));
    EXPECT_NE(p.tid, 0u);
    EXPECT_NE(p.tid, os_current_thread_id());
    store_wake(&p.release, 1);
    os_thread_join(t, 0);
}

// Runs a pin request on a fresh thread and reports the affinity it ended with.
struct PinRun {
    // Borrowed from the caller and may be null; the list must outlive the thread.
    const u32 *indexes;
    u32 count;
    b32 result;
    cpu_set_t after;
};

// Pinning changes the calling thread, so it runs on a thread of its own and the test's own
// affinity stays as it was.
static void pin_main(void *arg)
{
    PinRun *r = (PinRun *)arg;
    r->result = os_thread_pin(r->indexes, r->count, r->indexes ? r->indexes[0] : 0);
    CPU_ZERO(&r->after);
    // An id of 0 means the calling thread, so the mask must be read here and not after the join.
    sched_getaffinity(0, sizeof(r->after), &r->after);
}

static PinRun run_pin(const u32 *indexes, u32 count)
{
    PinRun r = {indexes, count, 0, {}};
    OsThread *t = os_thread_create(pin_main, &r);
    EXPECT_NE(t, nullptr);
    // The thread writes into r on this stack frame, so the join has to come before the return.
    os_thread_join(t, 0);
    return r;
}

TEST(thread, pin_restricts_to_the_listed_cpus_including_cpu_zero)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // With a single CPU a pin could not be told from no pin. Having two also guarantees that the
    // search for the other CPU ends.
    if (!CPU_ISSET(0, &allowed) || CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs CPU 0 and one more";
    u32 other = 1;
    while (!CPU_ISSET(other, &allowed)) ++other;

    // Without a table, processor i is CPU i.
    u32 list[] = {0, other};
    PinRun r = run_pin(list, 2);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(CPU_COUNT(&r.after), 2);
    EXPECT_TRUE(CPU_ISSET(0, &r.after));
    EXPECT_TRUE(CPU_ISSET(other, &r.after));

    // With a table: processor 0 is CPU `other`, processor 1 has no id and is skipped,
    // processor 2 is CPU 0.
    u32 table[] = {other + 1, 0, 1};
    // An entry is the CPU number plus one, which leaves 0 free for "no id". With other = 1 the
    // table is {2, 0, 1}.
    os_thread_pin_set_cpu_table(table, 3);
    u32 one[] = {0};
    r = run_pin(one, 1);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(CPU_COUNT(&r.after), 1);
    EXPECT_TRUE(CPU_ISSET(other, &r.after));
    u32 skipped[] = {1, 7}; // no id, beyond the table: nothing to restrict, no failure
    r = run_pin(skipped, 2);
    EXPECT_EQ(r.result, 1u);
    EXPECT_EQ(CPU_COUNT(&r.after), CPU_COUNT(&allowed));
    // Processor 2 reads entry 1, and 1 - 1 is CPU 0. This catches code that mistakes CPU 0 for a
    // missing id.
    u32 zero[] = {2};
    r = run_pin(zero, 1);
    EXPECT_EQ(CPU_COUNT(&r.after), 1);
    EXPECT_TRUE(CPU_ISSET(0, &r.after));
    // The table stays in force for later pins, so it is cleared to give the next tests processor i
    // = CPU i again.
    os_thread_pin_set_cpu_table(nullptr, 0);

    EXPECT_EQ(run_pin(nullptr, 3).result, 1u);
}

TEST(thread, pin_to_a_cpu_outside_the_process_fails)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    u32 outside = 0;
    while (outside < CPU_SETSIZE && CPU_ISSET(outside, &allowed)) ++outside;
    // If the first CPU outside the mask is 8, the request is for 2056, far beyond the 1,024 CPUs a
    // cpu_set_t can hold.
    u32 list[] = {outside + 2048 < 4096 ? outside + 2048 : outside};
    PinRun r = run_pin(list, 1);
    EXPECT_EQ(r.result, 0u);
    // A refused pin must leave the thread's mask as it was.
    EXPECT_EQ(CPU_COUNT(&r.after), CPU_COUNT(&allowed));
}

TEST(thread, cpu_times_of_a_busy_thread)
{
    u64 user = 0, kernel = 0;
    u32 me = os_current_thread_id();
    u64 end = mono_ns() + 5000000000ull;
    volatile u64 sink = 0;
    // The counters move in clock ticks (usually 10 ms): spin until one shows.
    while (user + kernel == 0 && mono_ns() < end) {
        // The volatile sink keeps the compiler from removing the loop, which has to burn real CPU
        // time.
        for (u32 i = 0; i < 1000000; ++i) sink = sink + i;
        ASSERT_EQ(os_thread_cpu_times(me, &user, &kernel), 1u);
    }
    EXPECT_GT(user + kernel, 0u);
    EXPECT_EQ(user % 1000, 0u);

    u32 bogus[] = {0, 0x7FFFFFF0u, 0xFFFFFFFFu};
    for (u32 id : bogus) {
        // Starts from non-zero values so that the zero sum below proves a failed call clears both
        // outputs.
        user = kernel = 7;
        EXPECT_EQ(os_thread_cpu_times(id, &user, &kernel), 0u) << id;
        EXPECT_EQ(user + kernel, 0u);
    }
    EXPECT_EQ(os_thread_cpu_times(me, nullptr, nullptr), 1u);
}

TEST(thread, priority_raise_is_best_effort_and_normal_restores)
{
    static int before, raised, after;
    OsThread *t = os_thread_create(
        [](void *) {
            id_t me = (id_t)os_current_thread_id();
            // On Linux, PRIO_PROCESS with a thread id reads the nice value of that one thread.
            before = getpriority(PRIO_PROCESS, me);
            os_thread_set_priority(1);
            raised = getpriority(PRIO_PROCESS, me);
            os_thread_set_priority(7); // anything but 1 is normal
            after = getpriority(PRIO_PROCESS, me);
        },
        nullptr);
    ASSERT_NE(t, nullptr);
    os_thread_join(t, 0);
    // Raising needs a privilege the test may lack, so no change is accepted too. If granted, nice
    // drops by one, for example from 0 to -1.
    EXPECT_TRUE(raised == before || raised == before - 1) << before << " " << raised;
    EXPECT_EQ(after, before);
}

TEST(thread, started_threads_have_a_signal_stack)
{
    static stack_t ss;
    // A null first argument only queries: the thread reports the signal stack it was started with
    // and changes nothing.
    OsThread *t = os_thread_create([](void *) { sigaltstack(nullptr, &ss); }, nullptr);
    ASSERT_NE(t, nullptr);
    os_thread_join(t, 0);
    EXPECT_FALSE(ss.ss_flags & SS_DISABLE);
    EXPECT_GE(ss.ss_size, (size_t)JX_KB(64));
}

// ---- Mutexes, condition variables, semaphores --------------------------------------------

struct Counter {
    OsMutex *mutex;
    u64 value;
};

static void count_main(void *arg)
{
    Counter *c = (Counter *)arg;
    for (u32 i = 0; i < 100000; ++i) {
        os_mutex_lock(c->mutex);
        // A plain read and write, so two threads inside the lock together would lose increments
        // and the total would miss 4 x 100,000.
        c->value = c->value + 1;
        os_mutex_unlock(c->mutex);
    }
}

TEST(mutex, serialises_increments_and_ignores_null)
{
    Counter c = {os_mutex_create(), 0};
    ASSERT_NE(c.mutex, nullptr);
    OsThread *t[4];
    for (OsThread *&x : t) x = os_thread_create(count_main, &c);
    for (OsThread *x : t) EXPECT_EQ(os_thread_join(x, 0), 1u);
    EXPECT_EQ(c.value, 400000u);
    os_mutex_destroy(c.mutex);
    os_mutex_lock(nullptr);
    os_mutex_unlock(nullptr);
    os_mutex_destroy(nullptr);
}

TEST(cond, wait_times_out)
{
    OsMutex *m = os_mutex_create();
    OsCond *c = os_cond_create();
    ASSERT_NE(c, nullptr);
    os_mutex_lock(m);
    u64 t0 = mono_ns();
    // 50,000 microseconds is 50,000,000 ns, the lower bound checked below. The mutex is held on
    // entry and again on return, hence the unlock after it.
    EXPECT_EQ(os_cond_wait(c, m, 50000), 0u);
    u64 waited = mono_ns() - t0;
    os_mutex_unlock(m);
    EXPECT_GE(waited, 50000000u);
    EXPECT_LT(waited, HANG_GUARD_NS) << "50 ms taken as milliseconds would be 50 s";
    EXPECT_EQ(os_cond_wait(nullptr, m, 1), 0u);
    EXPECT_EQ(os_cond_wait(c, nullptr, 1), 0u);
    os_cond_broadcast(nullptr);
    os_cond_destroy(c);
    os_cond_destroy(nullptr);
    os_mutex_destroy(m);
}

// The three counters are plain memory and are touched by threads only while holding the mutex.
struct Gate {
    OsMutex *mutex;
    OsCond *cond;
    u32 open;
    u32 waiting;
    u32 passed;
};

static void gate_main(void *arg)
{
    Gate *g = (Gate *)arg;
    os_mutex_lock(g->mutex);
    g->waiting++;
    while (!g->open) os_cond_wait(g->cond, g->mutex, 0);
    g->passed++;
    os_mutex_unlock(g->mutex);
}

TEST(cond, broadcast_wakes_every_waiter)
{
    Gate g = {os_mutex_create(), os_cond_create(), 0, 0, 0};
    OsThread *t[3];
    for (OsThread *&x : t) x = os_thread_create(gate_main, &g);
    // A thread raises waiting and enters the wait without letting go of the mutex in between. Once
    // 3 is read under the lock, all three are inside os_cond_wait and the broadcast cannot come
    // too early for any of them.
    for (;;) {
        os_mutex_lock(g.mutex);
        u32 w = g.waiting;
        os_mutex_unlock(g.mutex);
        if (w == 3) break;
        usleep(1000);
    }
    os_mutex_lock(g.mutex);
    g.open = 1;
    os_cond_broadcast(g.cond);
    os_mutex_unlock(g.mutex);
    // A limited join turns a lost wake into a failure instead of a hang.
    for (OsThread *x : t) EXPECT_EQ(os_thread_join(x, JOIN_LIMIT_US), 1u);
    EXPECT_EQ(g.passed, 3u);
    os_cond_destroy(g.cond);
    os_mutex_destroy(g.mutex);
}

struct SemRun {
    OsSemaphore *sem;
    u32 taken;
};

static void sem_take_main(void *arg)
{
    SemRun *r = (SemRun *)arg;
    os_semaphore_wait(r->sem);
    store_wake(&r->taken, 1);
}

TEST(semaphore, counts_and_blocks_at_zero)
{
    SemRun r = {os_semaphore_create(2), 0};
    ASSERT_NE(r.sem, nullptr);
    os_semaphore_wait(r.sem); // the initial count lets two through
    os_semaphore_wait(r.sem);
    OsThread *t = os_thread_create(sem_take_main, &r);
    // taken is still 0 after 30 ms, so the thread has not got past the semaphore.
    EXPECT_EQ(os_wait_address(&r.taken, 0, 30000), 0u); // blocked at 0
    os_semaphore_signal(r.sem);
    EXPECT_TRUE(wait_for(&r.taken, 1));
    EXPECT_EQ(os_thread_join(t, 0), 1u);
    os_semaphore_destroy(r.sem);
    os_semaphore_signal(nullptr);
    os_semaphore_wait(nullptr);
    os_semaphore_destroy(nullptr);
}

TEST(semaphore, negative_start_needs_extra_signals)
{
    SemRun r = {os_semaphore_create(-1), 0};
    OsThread *t = os_thread_create(sem_take_main, &r);
    // Brings the count from -1 to 0, which still blocks. The second signal makes it 1 and lets the
    // thread through.
    os_semaphore_signal(r.sem);
    EXPECT_EQ(os_wait_address(&r.taken, 0, 30000), 0u);
    os_semaphore_signal(r.sem);
    EXPECT_TRUE(wait_for(&r.taken, 1));
    os_thread_join(t, 0);
    os_semaphore_destroy(r.sem);
}

// ---- Address waits ----------------------------------------------------------------------

TEST(address_wait, returns_without_sleeping_or_after_the_time_out)
{
    struct Case {
        u32 value;
        u32 expected;
        u64 timeout_us;
        b32 result;
        u64 min_ns;
    } cases[] = {
        {5, 4, 0, 1, 0},              // already different, no time
        {5, 4, 60000000, 1, 0},       // already different: no wait at all (not the minute)
        {5, 5, 0, 0, 0},              // equal, time-out 0: at once
        {5, 5, 20000, 0, 20000000},   // equal: the full 20 ms
        {5, 5, 1500, 0, 1500000},     // fractions of a millisecond are kept
    };
    for (const Case &c : cases) {
        // Nobody else touches or wakes this word, so a result of 0 can only come from the
        // time-out.
        u32 word = c.value;
        // Against a control sleep of the wait's own length: a time-out in the wrong unit lasts
        // a thousand times as long.
        WaitTiming t = time_against_control(c.min_ns / 1000, [&] {
            EXPECT_EQ(os_wait_address(&word, c.expected, c.timeout_us), c.result) << c.timeout_us;
        });
        EXPECT_GE(t.least_ns, c.min_ns) << c.timeout_us;
        EXPECT_LT(t.excess_ns, WAIT_EXCESS_LIMIT_NS) << c.timeout_us;
    }
    EXPECT_EQ(os_wait_address(nullptr, 0, 10), 0u);
    os_wake_address(nullptr);
}

struct Waiters {
    u32 word;
    u32 ready;
    u32 woken;
};

static void waiter_main(void *arg)
{
    Waiters *w = (Waiters *)arg;
    // Counted before the wait starts, so ready == count means the threads are about to sleep, not
    // that they do.
    __atomic_add_fetch(&w->ready, 1, __ATOMIC_ACQ_REL);
    // Longer than the join limit: only a wake (or the value changing) can end it in time.
    if (os_wait_address(&w->word, 0, 2 * JOIN_LIMIT_US)) __atomic_add_fetch(&w->woken, 1, __ATOMIC_ACQ_REL);
}

TEST(address_wait, a_wake_ends_the_wait_of_one_or_all_waiters)
{
    for (u32 count : {1u, 4u}) {
        Waiters w = {0, 0, 0};
        OsThread *t[4] = {};
        for (u32 i = 0; i < count; ++i) t[i] = os_thread_create(waiter_main, &w);
        while (__atomic_load_n(&w.ready, __ATOMIC_ACQUIRE) != count) usleep(500);
        usleep(20000); // let them reach the futex
        u64 t0 = mono_ns();
        // A waiter that is late finds the value already changed and returns 1 without sleeping, so
        // woken still reaches count.
        store_wake(&w.word, 1);
        for (u32 i = 0; i < count; ++i) EXPECT_EQ(os_thread_join(t[i], JOIN_LIMIT_US), 1u);
        EXPECT_LT(mono_ns() - t0, JOIN_LIMIT_US * 1000ull);
        EXPECT_EQ(w.woken, count);
    }
}

TEST(address_wait, a_spurious_wake_does_not_end_the_wait)
{
    static u32 word;
    word = 0;
    u64 t0 = mono_ns();
    OsThread *t = os_thread_create(
        [](void *) {
            for (u32 i = 0; i < 10; ++i) {
                usleep(2000);
                os_wake_address(&word); // value unchanged
            }
        },
        nullptr);
    // The ten wakes come about 2 ms apart, well inside the 40 ms. A wait that trusted the wake
    // without checking the value again would return after the first one.
    EXPECT_EQ(os_wait_address(&word, 0, 40000), 0u);
    EXPECT_GE(mono_ns() - t0, 40000000u);
    os_thread_join(t, 0);
}
