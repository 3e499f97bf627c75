// thread_context.h: thread contexts of the lane team, temp scopes and scratch memory.
//
// Every thread of the lane team (the frame lanes, lane 0 being the main thread, and the
// worker threads that only join wide jobs) binds a ThreadContext in its thread-local storage.
// The context says which lane the thread is in its current scope, which barrier that scope
// meets at, and owns the thread's two temp arenas. Threads without a context (network,
// audio, compile and pool threads) take scratch memory from a small per-thread fallback
// arena of 8,096 bytes that cannot grow.
//
// Scratch pattern, followed everywhere:
//     TempScope scope = temp_scope_begin(scratch_arena(caller_allocator_or_null));
//     ... arena_alloc(scope.arena, n, 16, 1) ...
//     temp_scope_end(scope);   // on success and failure paths alike
// A function that returns memory from its caller's allocator passes that allocator, so that
// its scratch never comes from the arena its result lives in.
//
// Broken invariants (lane numbers out of range, a temp arena that cannot be made) are fatal
// assertions. Contexts are never unbound or destroyed: they live in static storage.
#pragma once

#include "lib/base.h"
#include "lib/memory.h"

#include <atomic>

#define JX_MAX_LANES 64u
// Bytes of each thread's fallback scratch arena.
#define TCTX_FALLBACK_ARENA_BYTES 8096u
// Barrier spin window used while a context's own window is 0.
#define TCTX_DEFAULT_SPIN_WINDOW_NS 2000u

// Ending a temp scope checks that the arena is the calling lane's own. Off by default: the
// check costs a thread-local read on every scope end.
#ifndef JX_TEMP_SCOPE_OWNER_CHECK
#define JX_TEMP_SCOPE_OWNER_CHECK 0
#endif

struct Barrier;
struct LaneTeam;

struct ThreadContext {
    u8 lane;            // index inside the current scope
    u8 lane_count;      // threads in the current scope
    u8 home_lane;       // slot in the lane team (0 = main thread); never changes
    u8 home_lane_count; // threads in the whole lane team
    Barrier *barrier;   // barrier of the current scope
    LaneTeam *lane_team;
    u32 in_wide_job;    // 1 while the thread runs a wide job
    Arena *temp[2];     // scratch takes temp[0], or temp[1] when the caller's allocator is temp[0]
    u32 spin_window_ns; // adaptive barrier spin window; 0 = TCTX_DEFAULT_SPIN_WINDOW_NS
};

// What a lane last waited for, read by the watchdog from any thread at any time.
// Barrier waits write the first three fields; the watchdog keeps the CPU samples.
struct alignas(64) LaneWaitRecord {
    std::atomic<const u32 *> wait_word; // barrier's generation word; null before the first wait
    std::atomic<i32> wait_generation;   // the generation the lane waited to see pass
    std::atomic<u64> native_thread_id;  // 0 until a context is bound to the slot
    std::atomic<u64> user_cpu_ns;       // at the last watchdog sample
    std::atomic<u64> kernel_cpu_ns;
};
static_assert(sizeof(LaneWaitRecord) == 64, "one cache line per lane");

// Times kept beside the lane table for the watchdog, in os_now_ns nanoseconds.
struct LaneWatchdogTimes {
    std::atomic<u64> last_report_ns;
    std::atomic<u64> last_cpu_sample_ns;
};

// Fills a context for the given lane of lane_count (1..64) and makes its two temp arenas
// (reserve and commit bytes each). Lane and home lane become lane; lane count and home lane
// count become lane_count; everything else is zero. Returns out. Out-of-range lanes and temp
// arenas that cannot be made are fatal.
ThreadContext *tctx_create(ThreadContext *out, u32 lane, u32 lane_count, Barrier *barrier,
                           LaneTeam *lane_team, u64 temp_reserve, u64 temp_commit);
// Binds ctx (or null) to the calling thread. A context also publishes itself in the lane-slot
// table at its home lane and records the thread's native id there.
void tctx_bind(ThreadContext *ctx);
// The calling thread's context, or null.
ThreadContext *tctx_get(void);
// True on the thread whose context has home lane 0.
bool is_main_thread(void);
// The native id of the thread bound at slot (0 when none). slot must be below JX_MAX_LANES.
u64 lane_native_thread_id(u32 slot);
// The context bound at slot (acquire), or null. slot must be below JX_MAX_LANES.
ThreadContext *lane_slot_context(u32 slot);
// The wait record of slot. slot must be below JX_MAX_LANES.
LaneWaitRecord *lane_wait_record(u32 slot);
LaneWatchdogTimes *lane_watchdog_times(void);

// Resets the calling thread's temp arenas (with a context) and its fallback arenas (once
// made). The engine calls it on every lane at the end of each frame.
void tctx_reset_temp_arenas(void);
// From home lane 0, outside a wide job: resets the temp arenas of the worker threads (the
// bound slots from the caller's lane count up to the team size), which never reset their own.
void lane_wide_reset_temp_arenas(void);

// Scratch memory ---------------------------------------------------------------------------

// A scope on an arena: ending it puts back the position and last allocation it began with.
// Scopes on one arena end in reverse order of their begins, on the lane that began them.
struct TempScope {
    Arena *arena;
    u64 position;
    u64 last_offset;
};

// On a thread with a context, an arena that is not one of its own scratch arenas is fatal.
void temp_scope_check_owner(Arena *arena);

static inline TempScope temp_scope_begin(Arena *arena)
{
    return TempScope{arena, arena->position, arena->last_offset};
}

static inline void temp_scope_end(TempScope scope)
{
#if JX_TEMP_SCOPE_OWNER_CHECK
    temp_scope_check_owner(scope.arena);
#endif
    scope.arena->position = scope.position;
    scope.arena->last_offset = scope.last_offset;
}

// The calling thread's fallback arena, made on first use: 8,096 bytes, no name, no site.
Arena *tctx_fallback_arena(void);
// The arena for scratch work on the calling thread: temp[0] of its context, or temp[1] when
// caller (may be null) is an allocator over temp[0]. Without a context, the fallback arena,
// or a second one of the same size when caller is an allocator over the first.
Arena *scratch_arena(const Allocator *caller);
