// The lane runtime: barrier waits with their adaptive spin and sleeping slices, the watchdog
// run between slices, wide scopes, and the lane task queue.
#include "lib/multicore_runtime.h"

#include "lib/memory.h"
#include "os/os_crash.h"
#include "os/os_env.h"
#include "os/os_log.h"
#include "os/os_thread.h"
#include "os/os_time.h"

#include <string.h>

static const u32 SPIN_BATCH = 64;
static const u64 NS_PER_MS = 1000000;
static const u64 NS_PER_S = 1000000000;
static const u64 SLICE_US_DEFAULT = 1000000;
// A one-second slice that lasted over two seconds means the machine or the process was
// stopped; everything beyond one second of it is not waiting time.
static const u64 SUSPENDED_GAP_NS = 2 * NS_PER_S;
static const u64 SLICE_NS_NOMINAL = NS_PER_S;
static const u32 WATCHDOG_DEFAULT_THRESHOLD_S = 600;
static const u32 WATCHDOG_ENV_BYTES = 32;
static const u32 READY_BATCH = 16;
static const u32 EDGES_PER_TASK = 32;
static const u32 MAX_EDGE_CAPACITY = 0x7FFFFFFEu; // edge links are i32 index + 1

static const char *const WAIT_ALL_LANES = "the all-lane barrier";
static const char *const WAIT_FRAME_START = "the frame-start barrier after the host began the frame";
static const char *const WAIT_WIDE_SCOPE = "a wide lane scope";
static const char *const WAIT_TASK_QUEUE = "the MCR task queue";

struct WatchdogState {
    u32 threshold_s;
    u32 abort_on_report;
    u32 report_flag; // try-locks: compare-and-swap 0 -> 1
    u32 sample_flag;
    LaneWatchdogClock clock; // null = os_now_ns
    u64 slice_us;            // 0 = one second
};

static WatchdogState g_watchdog = {WATCHDOG_DEFAULT_THRESHOLD_S, 0, 0, 0, nullptr, 0};

// One sleeping phase of one wait, as the watchdog sees it.
struct WaitWatch {
    u64 previous_ns;     // when the previous slice ended (at first, when sleeping began)
    u64 timing_start_ns;
    u64 suspended_ns;
    u32 reports;
    bool timing;
    bool sampled; // CPU times sampled for the next report
};

// ---- small atomics ----------------------------------------------------------------------

template <typename T> static inline T load_acquire(const T *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
template <typename T> static inline T load_relaxed(const T *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
// The sleep protocols are store-then-load on both sides (a waiter counts itself, then re-reads
// the word; a waker moves the word, then reads the count). Sequentially consistent operations
// on both sides order them as full fences would, so either the waiter sees the new value or
// the waker sees the waiter.
template <typename T> static inline T load_sc(const T *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
static inline void cpu_pause(void) { __builtin_ia32_pause(); }

static bool try_take(u32 *flag)
{
    u32 expected = 0;
    return __atomic_compare_exchange_n(flag, &expected, 1, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

static void give_back(u32 *flag) { __atomic_store_n(flag, 0, __ATOMIC_RELEASE); }

// ---- watchdog ---------------------------------------------------------------------------

static u64 watchdog_now(void)
{
    LaneWatchdogClock clock = load_acquire(&g_watchdog.clock);
    return clock ? clock() : os_now_ns();
}

static u64 watchdog_slice_us(void)
{
    u64 slice = load_relaxed(&g_watchdog.slice_us);
    return slice ? slice : SLICE_US_DEFAULT;
}

u32 lane_watchdog_threshold(void) { return load_relaxed(&g_watchdog.threshold_s); }

void lane_watchdog_set_clock(LaneWatchdogClock now_ns, u64 slice_us)
{
    __atomic_store_n(&g_watchdog.slice_us, slice_us, __ATOMIC_RELAXED);
    __atomic_store_n(&g_watchdog.clock, now_ns, __ATOMIC_RELEASE);
    lane_watchdog_times()->last_report_ns.store(0, std::memory_order_relaxed);
    lane_watchdog_times()->last_cpu_sample_ns.store(0, std::memory_order_relaxed);
}

static bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

void lane_watchdog_configure(u32 threshold_s, u32 abort_on_report)
{
    char value[WATCHDOG_ENV_BYTES];
    if (os_getenv("JX_WATCHDOG_S", value, sizeof value)) {
        const char *p = value;
        while (is_blank(*p)) ++p;
        if (strcmp(value, "off") == 0) {
            threshold_s = 0;
        } else if (*p >= '0' && *p <= '9') {
            // A value past u32 is as good as never: it saturates instead of wrapping to a
            // short threshold.
            u64 v = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                v = v * 10 + (u64)(*p - '0');
                if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
            }
            threshold_s = (u32)v;
        } else {
            JX_LOG_WARN("lib", "JX_WATCHDOG_S=\"%\" is neither seconds nor \"off\"; keeping % s",
                        value, threshold_s);
        }
    }
    __atomic_store_n(&g_watchdog.threshold_s, threshold_s, __ATOMIC_RELAXED);
    __atomic_store_n(&g_watchdog.abort_on_report, abort_on_report, __ATOMIC_RELAXED);
}

static i32 watchdog_level(void)
{
    return load_relaxed(&g_watchdog.abort_on_report) ? OS_LOG_ERROR : OS_LOG_WARN;
}

// Samples the CPU times of every bound slot, one second ahead of a report. One lane samples
// for all; the others skip it.
static void watchdog_sample(u64 now)
{
    if (!try_take(&g_watchdog.sample_flag)) return;
    for (u32 slot = 0; slot < JX_MAX_LANES; ++slot) {
        LaneWaitRecord *r = lane_wait_record(slot);
        u64 tid = r->native_thread_id.load(std::memory_order_acquire);
        u64 user = 0, kernel = 0;
        if (tid == 0 || tid > 0xFFFFFFFFull || !os_thread_cpu_times((u32)tid, &user, &kernel))
            user = kernel = 0;
        r->user_cpu_ns.store(user, std::memory_order_relaxed);
        r->kernel_cpu_ns.store(kernel, std::memory_order_relaxed);
    }
    lane_watchdog_times()->last_cpu_sample_ns.store(now ? now : 1, std::memory_order_release);
    give_back(&g_watchdog.sample_flag);
}

static f64 grown_ms(u64 now_ns, u64 then_ns)
{
    return now_ns > then_ns ? (f64)(now_ns - then_ns) / (f64)NS_PER_MS : 0.0;
}

void lane_watchdog_cpu_line(u32 slot, u64 now_ns)
{
    i32 level = watchdog_level();
    if (slot >= JX_MAX_LANES) return;
    LaneWaitRecord *r = lane_wait_record(slot);
    u64 sampled_at = lane_watchdog_times()->last_cpu_sample_ns.load(std::memory_order_acquire);
    u64 tid = r->native_thread_id.load(std::memory_order_acquire);
    u64 user = 0, kernel = 0;
    if (sampled_at && tid && tid <= 0xFFFFFFFFull && os_thread_cpu_times((u32)tid, &user, &kernel)) {
        u64 user_before = r->user_cpu_ns.load(std::memory_order_relaxed);
        u64 kernel_before = r->kernel_cpu_ns.load(std::memory_order_relaxed);
        JX_LOG(level, "lib", "lane watchdog: lane % cpu over the last % ms: user % ms, kernel % ms",
               slot, fmt_prec(grown_ms(now_ns, sampled_at), 0),
               fmt_prec(grown_ms(user, user_before), 0), fmt_prec(grown_ms(kernel, kernel_before), 0));
        return;
    }
    JX_LOG(level, "lib", "lane watchdog: lane % cpu: not measured", slot);
}

void lane_watchdog_report(const char *name, u64 seconds, const u32 *word, u32 expected)
{
    if (!try_take(&g_watchdog.report_flag)) return;
    u64 now = watchdog_now();
    u64 period_ns = (u64)lane_watchdog_threshold() * NS_PER_S;
    LaneWatchdogTimes *times = lane_watchdog_times();
    u64 last = times->last_report_ns.load(std::memory_order_acquire);
    // 0 means no report yet, so the first stuck wait is reported even early in the run.
    if (last != 0 && now >= last && now - last < period_ns) {
        give_back(&g_watchdog.report_flag);
        return;
    }
    times->last_report_ns.store(now ? now : 1, std::memory_order_release);

    i32 level = watchdog_level();
    u64 first_missing_tid = 0;
    bool any_missing = false;
    ThreadContext *ctx = tctx_get();
    if (ctx && ctx->lane_count != 0) {
        LaneWaitRecord *own = lane_wait_record(ctx->home_lane);
        bool waits_here = own->wait_word.load(std::memory_order_acquire) == word &&
                          own->wait_generation.load(std::memory_order_acquire) == (i32)expected;
        for (u32 lane = 0; waits_here && lane < ctx->lane_count && lane < JX_MAX_LANES; ++lane) {
            LaneWaitRecord *r = lane_wait_record(lane);
            if (r->wait_word.load(std::memory_order_acquire) == word &&
                r->wait_generation.load(std::memory_order_acquire) == (i32)expected)
                continue;
            JX_LOG(level, "lib",
                   "lane watchdog: lane % has not arrived after % s waiting on % -- the frame is "
                   "stuck in that lane's code",
                   lane, seconds, name);
            lane_watchdog_cpu_line(lane, now);
            if (!any_missing) first_missing_tid = r->native_thread_id.load(std::memory_order_acquire);
            any_missing = true;
        }
    }
    if (!any_missing)
        JX_LOG(level, "lib",
               "lane watchdog: % s waiting on % with no lane missing from it -- whatever is "
               "running has not finished",
               seconds, name);
    if (load_relaxed(&g_watchdog.abort_on_report)) os_crash_dump_and_abort(first_missing_tid);
    give_back(&g_watchdog.report_flag);
}

// Run after each sleep slice of a wait.
static void watchdog_step(WaitWatch *w, const char *name, const u32 *host_word, u32 host_old,
                          const u32 *word, u32 expected)
{
    u64 now = watchdog_now();
    u64 gap = now > w->previous_ns ? now - w->previous_ns : 0;
    if (gap > SUSPENDED_GAP_NS) w->suspended_ns += gap - SLICE_NS_NOMINAL;
    w->previous_ns = now;

    u32 threshold = lane_watchdog_threshold();
    if (threshold == 0 || load_acquire(word) != expected) return;
    if (!w->timing) {
        // The wait counts only from when the host moved its word (began the frame).
        if (load_acquire(host_word) == host_old) return;
        w->timing = true;
        w->timing_start_ns = now;
        w->suspended_ns = 0;
    }
    u64 waited = now > w->timing_start_ns ? now - w->timing_start_ns : 0;
    u64 seconds = waited > w->suspended_ns ? (waited - w->suspended_ns) / NS_PER_S : 0;
    u64 due = (u64)threshold * (w->reports + 1);
    if (!w->sampled && threshold >= 2 && seconds + 1 >= due) {
        watchdog_sample(now);
        w->sampled = true;
    }
    if (seconds >= due) {
        lane_watchdog_report(name, seconds, word, expected);
        w->sampled = false;
        w->reports++;
    }
}

// ---- the wait ---------------------------------------------------------------------------

u32 lane_spin_window_next(u32 window_ns, u64 late_ns)
{
    u64 old = window_ns ? window_ns : LANE_SPIN_WINDOW_MIN_NS;
    if (late_ns > (u64)LANE_SPIN_WINDOW_MAX_NS * 4) late_ns = (u64)LANE_SPIN_WINDOW_MAX_NS * 4;
    u64 next = (late_ns + 3 * old) / 4;
    if (next < LANE_SPIN_WINDOW_MIN_NS) next = LANE_SPIN_WINDOW_MIN_NS;
    if (next > LANE_SPIN_WINDOW_MAX_NS) next = LANE_SPIN_WINDOW_MAX_NS;
    return (u32)next;
}

// Waits while *word equals expected: spins for the lane's window, then sleeps in slices with
// the watchdog between them. release_time (may be null) lets the window adapt to how late
// the lane woke after a release it slept through.
static void lane_wait(const u32 *word, u32 expected, u32 *sleepers, const char *name,
                      const u32 *host_word, u32 host_old, const u64 *release_time)
{
    ThreadContext *ctx = tctx_get();
    u64 window = ctx && ctx->spin_window_ns ? ctx->spin_window_ns : LANE_SPIN_WINDOW_MIN_NS;
    u64 start = os_now_ns();
    for (;;) {
        for (u32 i = 0; i < SPIN_BATCH; ++i) {
            if (load_sc(word) != expected) return;
            cpu_pause();
        }
        u64 now = os_now_ns();
        // A clock that is not running yet (0) gives no window: one batch, then sleep.
        if (now == 0 || now - start >= window) break;
    }

    __atomic_fetch_add(sleepers, 1, __ATOMIC_SEQ_CST);
    u64 t0 = os_now_ns();
    WaitWatch watch = {};
    watch.previous_ns = watchdog_now();
    watch.timing = host_word == nullptr;
    watch.timing_start_ns = watch.previous_ns;
    u64 slice_us = watchdog_slice_us();
    while (load_sc(word) == expected) {
        os_wait_address(word, expected, slice_us);
        watchdog_step(&watch, name, host_word, host_old, word, expected);
    }
    __atomic_fetch_sub(sleepers, 1, __ATOMIC_SEQ_CST);

    if (release_time && ctx) {
        u64 released = __atomic_load_n(release_time, __ATOMIC_ACQUIRE);
        u64 now = os_now_ns();
        if (released > t0 && now >= released)
            ctx->spin_window_ns = lane_spin_window_next(ctx->spin_window_ns, now - released);
    }
}

// ---- barriers ---------------------------------------------------------------------------

void barrier_wait(Barrier *barrier, u32 participants, const char *name, const u32 *host_word,
                  u32 host_old)
{
    JX_ASSERT(barrier && participants > 0);
    u32 g = load_acquire(&barrier->generation);
    ThreadContext *ctx = tctx_get();
    if (ctx && ctx->barrier == barrier) {
        LaneWaitRecord *r = lane_wait_record(ctx->home_lane);
        if (r->native_thread_id.load(std::memory_order_relaxed) == 0)
            r->native_thread_id.store(os_current_thread_id(), std::memory_order_release);
        r->wait_generation.store((i32)g, std::memory_order_release);
        r->wait_word.store(&barrier->generation, std::memory_order_release);
    }
    u32 arrived = __atomic_add_fetch(&barrier->arrival_count, 1, __ATOMIC_ACQ_REL);
    JX_ASSERTF(arrived <= participants,
               "assert triggered: barrier_wait: % arrivals for % participants at %", arrived,
               participants, name);
    if (arrived == participants) {
        // The count goes back to 0 before the generation moves, so a fast lane may arrive for
        // the next cycle while slow ones are still leaving this one.
        __atomic_store_n(&barrier->arrival_count, 0, __ATOMIC_RELEASE);
        if (load_sc(&barrier->sleeper_count) != 0)
            __atomic_exchange_n(&barrier->release_time_ns, os_now_ns(), __ATOMIC_ACQ_REL);
        __atomic_exchange_n(&barrier->generation, g + 1, __ATOMIC_SEQ_CST);
        if (load_sc(&barrier->sleeper_count) != 0) os_wake_address(&barrier->generation);
        return;
    }
    lane_wait(&barrier->generation, g, &barrier->sleeper_count, name, host_word, host_old,
              &barrier->release_time_ns);
}

void barrier_wait_all_lanes(Barrier *barrier, u32 participants)
{
    barrier_wait(barrier, participants, WAIT_ALL_LANES, nullptr, 0);
}

void barrier_wait_frame_start(Barrier *barrier, u32 participants, const u32 *host_word,
                              u32 host_old)
{
    barrier_wait(barrier, participants, WAIT_FRAME_START, host_word, host_old);
}

void lane_sync(ThreadContext *ctx)
{
    JX_ASSERT(ctx);
    barrier_wait_all_lanes(ctx->barrier, ctx->lane_count);
}

u64 lane_range(u32 lane, u32 lane_count, u32 n)
{
    JX_ASSERT(lane_count != 0);
    u64 share = n / lane_count;
    u64 extra = n % lane_count;
    u64 begin = (u64)lane * share + (lane < extra ? lane : extra);
    u64 end = begin + share + (lane < extra ? 1 : 0);
    return (end << 32) | begin;
}

// ---- wide scopes ------------------------------------------------------------------------

void lane_scope_run(LaneJobFunc job, void *user)
{
    ThreadContext *ctx = tctx_get();
    JX_ASSERTF(ctx && !ctx->in_wide_job,
               "assert triggered: lane_scope_run: wide scopes start from the default scope and "
               "do not nest");
    barrier_wait_all_lanes(ctx->barrier, ctx->lane_count);

    u8 saved_count = ctx->lane_count;
    Barrier *saved_barrier = ctx->barrier;
    if (ctx->lane_count < ctx->home_lane_count) {
        LaneTeam *team = ctx->lane_team;
        JX_ASSERT(team);
        if (ctx->lane == 0) {
            // The job is written before the counter moves, so a worker that sees the new
            // count reads the new job.
            team->job = job;
            team->job_user = user;
            __atomic_fetch_add(&team->wide_job_counter, 1, __ATOMIC_SEQ_CST);
            if (load_sc(&team->wide_job_sleepers) != 0)
                os_wake_address(&team->wide_job_counter);
        }
        ctx->lane_count = ctx->home_lane_count;
        ctx->barrier = &team->wide_barrier;
    }

    ctx->in_wide_job = 1;
    job(user);
    ctx->in_wide_job = 0;
    barrier_wait_all_lanes(ctx->barrier, ctx->lane_count);

    ctx->lane_count = saved_count;
    ctx->barrier = saved_barrier;
}

void lane_wide_scope_loop(void)
{
    ThreadContext *ctx = tctx_get();
    JX_ASSERT(ctx && ctx->lane_team);
    LaneTeam *team = ctx->lane_team;
    // No wide job can end without this worker, so the jobs it has run are all the jobs
    // published before now but one at most. Starting from the team's first count (0) rather
    // than reading the counter keeps a job published before this thread got here from being
    // missed.
    u32 seen = 0;
    for (;;) {
        // The counter is its own host word: an idle worker's wait is never timed.
        lane_wait(&team->wide_job_counter, seen, &team->wide_job_sleepers, WAIT_WIDE_SCOPE,
                  &team->wide_job_counter, seen, nullptr);
        seen = load_acquire(&team->wide_job_counter);
        LaneJobFunc job = team->job;
        void *user = team->job_user;
        ctx->in_wide_job = 1;
        job(user);
        ctx->in_wide_job = 0;
        barrier_wait_all_lanes(ctx->barrier, ctx->lane_count);
    }
}

// ---- lane task queue --------------------------------------------------------------------

static void *queue_alloc(Allocator *a, u64 size, u64 alignment, const char *what)
{
    void *p = a->alloc(a->user, size, alignment, 1);
    JX_ASSERTF(p != nullptr, "assert triggered: MCRTaskQueue: out of memory for % (%)", what,
               fmt_bytes(size));
    return p;
}

static void queue_free(Allocator *a, void *p)
{
    if (p && a->free) a->free(a->user, p);
}

MCRTaskQueue *mcr_queue_create_ex(MCRTaskQueue *q, Allocator *allocator, u32 max_tasks,
                                  u32 edge_capacity)
{
    JX_ASSERT(q && allocator);
    JX_ASSERTF(edge_capacity <= MAX_EDGE_CAPACITY,
               "assert triggered: MCRTaskQueue edge capacity % is past %", edge_capacity,
               MAX_EDGE_CAPACITY);
    // Arrays being replaced go back to the allocator they came from.
    Allocator *old = q->allocator ? q->allocator : allocator;
    q->allocator = allocator;
    if (!q->barrier) q->barrier = (Barrier *)queue_alloc(allocator, sizeof(Barrier), 64, "its barrier");
    if (!q->counters)
        q->counters = (MCRCounters *)queue_alloc(allocator, sizeof(MCRCounters), 64, "its counters");
    if (!q->done)
        q->done = (MCRDoneCounter *)queue_alloc(allocator, sizeof(MCRDoneCounter) * JX_MAX_LANES,
                                                64, "its done counters");
    if (edge_capacity > q->edge_capacity) {
        queue_free(old, q->edges);
        q->edges = (MCREdge *)queue_alloc(allocator, (u64)edge_capacity * sizeof(MCREdge), 16, "edges");
        q->edge_capacity = edge_capacity;
    }
    u32 tasks = max_tasks ? max_tasks : 1;
    if (tasks > q->capacity) {
        queue_free(old, q->tasks);
        queue_free(old, q->pending);
        queue_free(old, q->ready);
        queue_free(old, q->ready_flags);
        q->tasks = (MCRTask *)queue_alloc(allocator, (u64)tasks * sizeof(MCRTask), 16, "tasks");
        q->pending = (u32 *)queue_alloc(allocator, (u64)tasks * sizeof(u32), 16, "pending counts");
        q->ready = (u16 *)queue_alloc(allocator, (u64)tasks * sizeof(u16), 16, "the ready queue");
        q->ready_flags = (u32 *)queue_alloc(allocator, (u64)tasks * sizeof(u32), 16, "ready flags");
        q->capacity = tasks;
    }
    return q;
}

MCRTaskQueue *mcr_queue_create(MCRTaskQueue *q, Allocator *allocator, u32 max_tasks)
{
    u64 edges = (u64)(max_tasks ? max_tasks : 1) * EDGES_PER_TASK;
    return mcr_queue_create_ex(q, allocator, max_tasks,
                               edges > MAX_EDGE_CAPACITY ? MAX_EDGE_CAPACITY : (u32)edges);
}

// Wakes lanes looking for work, after the caller's last change to the queue (a sequentially
// consistent one); the wake call is made only when one sleeps.
static void queue_wake_idle(MCRCounters *c)
{
    if (load_sc(&c->waiting_lanes) != 0) {
        __atomic_fetch_add(&c->wake_generation, 1, __ATOMIC_SEQ_CST);
        if (load_sc(&c->sleepers) != 0) os_wake_address(&c->wake_generation);
    }
}

void mcr_ready_push(MCRTaskQueue *q, const MCRTaskHandle *ids, u32 count)
{
    if (count == 0) return;
    MCRCounters *c = q->counters;
    u64 old = __atomic_fetch_add(&c->ready_tail, count, __ATOMIC_SEQ_CST);
    JX_ASSERTF(old + count <= q->capacity,
               "assert triggered: MCRTaskQueue ready_queue overflow: % + % > %", old, count,
               q->capacity);
    for (u32 i = 0; i < count; ++i) {
        q->ready[old + i] = ids[i];
        __atomic_exchange_n(&q->ready_flags[old + i], 1u, __ATOMIC_SEQ_CST);
    }
    queue_wake_idle(c);
}

MCRTaskHandle mcr_task_add(MCRTaskQueue *q, MCRTaskFunc fn, void *user,
                           const MCRTaskHandle *deps, u32 dep_count)
{
    JX_ASSERT(q && q->tasks && fn && (deps || dep_count == 0));
    u64 id = __atomic_fetch_add(&q->task_count, 1, __ATOMIC_ACQ_REL);
    JX_ASSERTF(id < q->capacity, "assert triggered: MCRTaskQueue tasks overflow: task_id=% >= %",
               id, q->capacity);
    JX_ASSERTF(id <= 0xFFFF, "assert triggered: MCRTaskHandle overflow: task_id=% exceeds u16 max",
               id);
    MCRTask *task = &q->tasks[id];
    task->fn = fn;
    task->user = user;
    __atomic_store_n(&q->pending[id], dep_count, __ATOMIC_RELEASE);
    for (u32 i = 0; i < dep_count; ++i) {
        u32 h = deps[i];
        JX_ASSERTF(h < q->capacity, "assert triggered: MCRTaskQueue dependency handle % >= capacity %",
                   h, q->capacity);
        // A dependency on a task that is not there yet would keep the lanes waiting for it
        // until the watchdog ends the process; naming only earlier tasks also rules out cycles.
        JX_ASSERTF(h < id,
                   "assert triggered: MCRTaskQueue dependency handle % is not a task added before "
                   "task %",
                   h, id);
        u32 e = __atomic_fetch_add(&q->edge_count, 1, __ATOMIC_ACQ_REL);
        JX_ASSERTF(e < q->edge_capacity,
                   "assert triggered: MCRTaskQueue edge overflow: % edges (capacity %); size the "
                   "queue with mcr_queue_create_ex",
                   (u64)e + 1, q->edge_capacity);
        MCREdge *edge = &q->edges[e];
        edge->dependent = (u16)id;
        i32 head = load_acquire(&q->tasks[h].first_edge);
        do {
            edge->next_edge = head;
        } while (!__atomic_compare_exchange_n(&q->tasks[h].first_edge, &head, (i32)e + 1, true,
                                              __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    }
    MCRTaskHandle handle = (MCRTaskHandle)id;
    if (dep_count == 0) mcr_ready_push(q, &handle, 1);
    return handle;
}

static u64 queue_done_sum(const MCRTaskQueue *q, u32 lanes)
{
    u64 sum = 0;
    for (u32 i = 0; i < lanes; ++i) sum += load_sc(&q->done[i].done);
    return sum;
}

static void queue_run_task(MCRTaskQueue *q, MCRTaskHandle id, u32 lane)
{
    MCRTask *task = &q->tasks[id];
    task->fn(task->user);
    // Exactly one lane sees a dependent's count drop to 0, and only that lane makes it ready.
    MCRTaskHandle batch[READY_BATCH];
    u32 n = 0;
    for (i32 e = load_acquire(&task->first_edge); e != 0; e = q->edges[e - 1].next_edge) {
        MCRTaskHandle dependent = q->edges[e - 1].dependent;
        if (__atomic_fetch_sub(&q->pending[dependent], 1, __ATOMIC_ACQ_REL) == 1) {
            batch[n++] = dependent;
            if (n == READY_BATCH) {
                mcr_ready_push(q, batch, n);
                n = 0;
            }
        }
    }
    if (n) mcr_ready_push(q, batch, n);
    __atomic_store_n(&q->done[lane].done, load_relaxed(&q->done[lane].done) + 1, __ATOMIC_SEQ_CST);
    queue_wake_idle(q->counters);
}

// The main lane empties the queue once every other lane has left the run.
static void queue_reset(MCRTaskQueue *q, u32 lanes)
{
    MCRCounters *c = q->counters;
    u64 added = load_acquire(&q->task_count);
    if (added > q->capacity) added = q->capacity;
    for (u64 i = 0; i < added; ++i) {
        q->tasks[i].first_edge = 0;
        q->pending[i] = 0;
    }
    q->edge_count = 0;
    u64 reserved = load_acquire(&c->ready_tail);
    if (reserved > q->capacity) reserved = q->capacity;
    for (u64 i = 0; i < reserved; ++i) q->ready_flags[i] = 0;
    for (u32 i = 0; i < lanes; ++i) q->done[i].done = 0;
    c->ready_tail = 0;
    c->ready_head = 0;
    c->wake_generation = 0;
    c->waiting_lanes = 0;
    c->sleepers = 0;
    __atomic_store_n(&q->task_count, 0, __ATOMIC_RELEASE);
}

void mcr_queue_run(MCRTaskQueue *q)
{
    ThreadContext *ctx = tctx_get();
    JX_ASSERT(ctx && q && q->counters);
    u32 lane = ctx->lane;
    u32 lanes = ctx->lane_count;
    MCRCounters *c = q->counters;

    barrier_wait_all_lanes(q->barrier, lanes);
    u64 total = load_acquire(&q->task_count);
    for (;;) {
        u64 head = load_acquire(&c->ready_head);
        u64 tail = load_acquire(&c->ready_tail);
        if (head < tail) {
            if (!__atomic_compare_exchange_n(&c->ready_head, &head, head + 1, false,
                                             __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
                continue;
            // The producer reserves the slot before it writes the id.
            while (!load_acquire(&q->ready_flags[head])) cpu_pause();
            queue_run_task(q, q->ready[head], lane);
            continue;
        }
        if (queue_done_sum(q, lanes) == total) break;
        u32 g = load_acquire(&c->wake_generation);
        __atomic_fetch_add(&c->waiting_lanes, 1, __ATOMIC_SEQ_CST);
        if (load_sc(&c->ready_tail) == tail && queue_done_sum(q, lanes) != total)
            lane_wait(&c->wake_generation, g, &c->sleepers, WAIT_TASK_QUEUE, nullptr, 0, nullptr);
        __atomic_fetch_sub(&c->waiting_lanes, 1, __ATOMIC_SEQ_CST);
    }
    barrier_wait_all_lanes(q->barrier, lanes);

    if (ctx->home_lane != 0) {
        __atomic_fetch_add(&q->barrier->companion, 1, __ATOMIC_ACQ_REL);
        return;
    }
    while (load_acquire(&q->barrier->companion) != lanes - 1) cpu_pause();
    __atomic_store_n(&q->barrier->companion, 0, __ATOMIC_RELEASE);
    queue_reset(q, lanes);
}
