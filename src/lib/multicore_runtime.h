// multicore_runtime.h: the lane runtime. Barriers and the engine's named waits, even splits
// of index ranges over lanes, wide scopes (jobs the frame lanes run together with the lane
// team's worker threads), the lane watchdog that lives inside barrier waits, and the lane task
// queue that all lanes of a scope run together.
//
// Lanes meet only at barriers, and a barrier has no time-out: a lane that never arrives keeps
// the others waiting. Waiters spin for a short window that each lane adapts to how quickly the
// system wakes it (2 µs to 250 µs), then sleep on the generation word in one-second slices and
// run the watchdog between slices. The watchdog names the lanes that have not arrived once
// per threshold period and, with its abort setting on, writes a crash record of the first one
// and ends the process.
//
// Misuse (nesting wide scopes, overflowing a task queue, a dependency on a task not yet added)
// is a fatal assertion. Nothing here allocates except the task queue, from its allocator.
#pragma once

#include "lib/base.h"
#include "lib/thread_context.h"

struct Allocator;

// ---- Barriers ---------------------------------------------------------------------------

// A reusable meeting point for a fixed number of participants. Zeroed storage is a valid
// barrier; there is no create or destroy call. The arrival count, the generation and the
// sleeper count sit on separate cache lines so that spinning readers of the generation do not
// contend with arrivals.
struct alignas(64) Barrier {
    alignas(64) u32 arrival_count;
    alignas(64) u32 generation;  // advanced by one on each release; the word waiters sleep on
    u64 release_time_ns;         // os_now_ns of the last release that had sleepers
    alignas(64) u32 sleeper_count;
    // Never touched by the barrier itself: the frame barrier's frame counter, and the count of
    // lanes leaving a task-queue run.
    alignas(64) u32 companion;
};

typedef void (*LaneJobFunc)(void *user);

// The lane team's shared state, one per process.
struct LaneTeam {
    Barrier wide_barrier; // the barrier of the whole lane team
    alignas(64) u32 wide_job_counter; // advanced once per published wide job
    alignas(64) u32 wide_job_sleepers;
    alignas(64) LaneJobFunc job;
    void *job_user;
};

// Bounds of the adaptive spin window.
#define LANE_SPIN_WINDOW_MIN_NS 2000u
#define LANE_SPIN_WINDOW_MAX_NS 250000u

// Arrives at the barrier and waits until all participants have. name is a static string the
// watchdog quotes. host_word (may be null) tells the watchdog when to start timing: not
// before *host_word differs from host_old.
void barrier_wait(Barrier *barrier, u32 participants, const char *name, const u32 *host_word,
                  u32 host_old);
// barrier_wait named "the all-lane barrier", no host word.
void barrier_wait_all_lanes(Barrier *barrier, u32 participants);
// barrier_wait named "the frame-start barrier after the host began the frame". The lane loop
// passes the frame counter and the number of frames the lane has run, so the time the main
// thread spends outside a frame is never counted.
void barrier_wait_frame_start(Barrier *barrier, u32 participants, const u32 *host_word,
                              u32 host_old);
// The all-lane barrier of the calling lane's current scope.
void lane_sync(ThreadContext *ctx);
// A lane's even share of n items, as (end << 32) | begin: every lane gets n / lane_count and
// the first n % lane_count lanes one more. lane_count must not be 0.
u64 lane_range(u32 lane, u32 lane_count, u32 n);
// The next spin window after a wait that slept through a release and woke late_ns after it:
// a quarter-weight moving average, clamped to the window bounds. 0 means the minimum.
u32 lane_spin_window_next(u32 window_ns, u64 late_ns);

// ---- Wide scopes ------------------------------------------------------------------------

// Called by every lane of the current scope (outside any wide job): runs job(user) on the
// whole lane team as one wide scope and returns when every lane has finished it. With no
// worker threads the frame lanes run it alone and nothing is published.
void lane_scope_run(LaneJobFunc job, void *user);
// The body of a worker thread once it has bound its context (lane count = the whole team,
// barrier = the team's wide barrier): runs every published wide job. Never returns. Workers
// may enter it at any time before or after the first job is published, but the team must
// not have run a wide job without them.
[[noreturn]] void lane_wide_scope_loop(void);

// ---- Lane watchdog ----------------------------------------------------------------------

// Sets the threshold in seconds (0 = off) and the abort setting, then applies JX_WATCHDOG_S:
// "off" switches the watchdog off; leading blanks and a run of digits set the threshold (text
// after the digits is ignored, "0" also switches off); anything else is logged at WARN and
// changes nothing. Before the first call the threshold is 600 s and abort is off. Call it
// before the lane threads exist.
void lane_watchdog_configure(u32 threshold_s, u32 abort_on_report);
u32 lane_watchdog_threshold(void);

typedef u64 (*LaneWatchdogClock)(void);
// Replaces the watchdog's clock (nanoseconds) and the length of the sleep slices between its
// steps, for tests; null and 0 restore os_now_ns and one-second slices. Clears the last report
// and sample times, which belong to the old clock.
void lane_watchdog_set_clock(LaneWatchdogClock now_ns, u64 slice_us);

// Reports a wait of seconds on the word (expected to leave the value expected): names every
// lane of the caller's scope that has not arrived, with its CPU line, or says that none is
// missing. At most one report per threshold period across all lanes; a report while another
// is being written is skipped. With the abort setting on it ends in a crash record of the
// first missing lane and does not return.
void lane_watchdog_report(const char *name, u64 seconds, const u32 *word, u32 expected);
// Logs a slot's CPU use since the last sample ("not measured" without one).
void lane_watchdog_cpu_line(u32 slot, u64 now_ns);

// ---- Lane task queue --------------------------------------------------------------------

typedef u16 MCRTaskHandle;
typedef void (*MCRTaskFunc)(void *user);

struct MCRTask {
    MCRTaskFunc fn;
    void *user;
    i32 first_edge; // edge index + 1; 0 = no dependents
};

struct MCREdge {
    i32 next_edge; // edge index + 1; 0 = end of the list
    u16 dependent;
};

// The shared counters, each on a cache line of its own.
struct alignas(64) MCRCounters {
    alignas(64) u64 ready_tail; // slots reserved by producers
    alignas(64) u64 ready_head; // slots claimed by runners
    alignas(64) u32 wake_generation;
    alignas(64) i32 waiting_lanes;
    alignas(64) u32 sleepers;
};

struct alignas(64) MCRDoneCounter {
    u64 done; // tasks this lane finished in the current run
};

// A small task graph that all lanes of the current scope run together. The main lane adds
// tasks (each dependency naming a task added before it), then every lane calls
// mcr_queue_run; afterwards the queue is empty and reusable with the same capacities.
struct MCRTaskQueue {
    MCRTask *tasks;
    u64 task_count;
    u32 *pending;        // per task: dependencies not yet finished
    MCREdge *edges;
    u32 edge_count;
    u32 edge_capacity;
    u16 *ready;          // the ready queue
    u32 *ready_flags;    // 1 once the slot's id is written
    MCRCounters *counters;
    Barrier *barrier;
    MCRDoneCounter *done; // JX_MAX_LANES counters
    u32 capacity;        // tasks
    Allocator *allocator;
};

// Makes (zeroed q) or grows (a queue made before, not running) a queue for max(max_tasks, 1)
// tasks and edge_capacity edges, from the allocator. Returns q. Out of memory is fatal.
MCRTaskQueue *mcr_queue_create_ex(MCRTaskQueue *q, Allocator *allocator, u32 max_tasks,
                                  u32 edge_capacity);
// mcr_queue_create_ex with 32 edges per task.
MCRTaskQueue *mcr_queue_create(MCRTaskQueue *q, Allocator *allocator, u32 max_tasks);
// Adds a task run as fn(user) once every listed dependency has run. Before the run only.
MCRTaskHandle mcr_task_add(MCRTaskQueue *q, MCRTaskFunc fn, void *user,
                           const MCRTaskHandle *deps, u32 dep_count);
// Appends ready task ids and wakes idle lanes.
void mcr_ready_push(MCRTaskQueue *q, const MCRTaskHandle *ids, u32 count);
// Called by every lane of the current scope; returns on every lane when every task has run.
void mcr_queue_run(MCRTaskQueue *q);
