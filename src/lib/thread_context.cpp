// Thread contexts, the lane-slot table and per-thread fallback scratch arenas.
#include "lib/thread_context.h"

#include "os/os_log.h"
#include "os/os_thread.h"

// One fallback arena: its header and data in the thread's own storage.
struct alignas(16) FallbackArena {
    u8 memory[ARENA_HEADER_SIZE + TCTX_FALLBACK_ARENA_BYTES];
};

// The calling thread's bound context and fallback arenas (null until first use). The second
// fallback arena serves a thread without context whose caller's allocator is the first, so
// that a scope's rollback never frees the caller's result.
struct ThreadLocalState {
    ThreadContext *ctx;
    Arena *fallback[2];
    FallbackArena fallback_memory[2];
};

static thread_local ThreadLocalState t_local;

struct LaneTable {
    std::atomic<ThreadContext *> contexts[JX_MAX_LANES];
    LaneWaitRecord wait_records[JX_MAX_LANES];
    LaneWatchdogTimes watchdog;
};

static LaneTable g_lanes;

static Arena *fallback_arena(u32 index)
{
    if (!t_local.fallback[index]) {
        t_local.fallback[index] = arena_create_in_buffer(
            t_local.fallback_memory[index].memory, sizeof(t_local.fallback_memory[index].memory),
            nullptr, 0);
    }
    return t_local.fallback[index];
}

ThreadContext *tctx_create(ThreadContext *out, u32 lane, u32 lane_count, Barrier *barrier,
                           LaneTeam *lane_team, u64 temp_reserve, u64 temp_commit)
{
    JX_ASSERTF(lane_count >= 1 && lane_count <= JX_MAX_LANES && lane < lane_count,
               "assert triggered: tctx_create: lane % of % (JX_MAX_LANES %)", lane, lane_count,
               JX_MAX_LANES);
    *out = ThreadContext{};
    out->lane = (u8)lane;
    out->home_lane = (u8)lane;
    out->lane_count = (u8)lane_count;
    out->home_lane_count = (u8)lane_count;
    out->barrier = barrier;
    out->lane_team = lane_team;
    // With a creation site the temp arenas enter the memory registry on first use. A null
    // arena left in the context would only fail later, far from the cause.
    for (u32 i = 0; i < 2; ++i) {
        out->temp[i] = arena_create(temp_reserve, temp_commit, __FILE__, __LINE__);
        JX_ASSERTF(out->temp[i] != nullptr,
                   "assert triggered: tctx_create: lane % could not create temp arena % "
                   "(reserve %, commit %)",
                   lane, i, fmt_bytes(temp_reserve), fmt_bytes(temp_commit));
    }
    return out;
}

void tctx_bind(ThreadContext *ctx)
{
    t_local.ctx = ctx;
    if (!ctx) return;
    u32 slot = ctx->home_lane;
    JX_ASSERTF(slot < JX_MAX_LANES, "assert triggered: slot % is past JX_MAX_LANES (%)", slot,
               JX_MAX_LANES);
    g_lanes.contexts[slot].store(ctx, std::memory_order_release);
    g_lanes.wait_records[slot].native_thread_id.store(os_current_thread_id(),
                                                      std::memory_order_release);
}

ThreadContext *tctx_get(void) { return t_local.ctx; }

bool is_main_thread(void) { return t_local.ctx && t_local.ctx->home_lane == 0; }

u64 lane_native_thread_id(u32 slot)
{
    JX_ASSERTF(slot < JX_MAX_LANES,
               "assert triggered: lane_native_thread_id: slot % is past JX_MAX_LANES (%)", slot,
               JX_MAX_LANES);
    return g_lanes.wait_records[slot].native_thread_id.load(std::memory_order_acquire);
}

ThreadContext *lane_slot_context(u32 slot)
{
    JX_ASSERT(slot < JX_MAX_LANES);
    return g_lanes.contexts[slot].load(std::memory_order_acquire);
}

LaneWaitRecord *lane_wait_record(u32 slot)
{
    JX_ASSERT(slot < JX_MAX_LANES);
    return &g_lanes.wait_records[slot];
}

LaneWatchdogTimes *lane_watchdog_times(void) { return &g_lanes.watchdog; }

void tctx_reset_temp_arenas(void)
{
    if (ThreadContext *c = t_local.ctx) {
        arena_reset(c->temp[0]);
        arena_reset(c->temp[1]);
    }
    for (Arena *f : t_local.fallback)
        if (f) arena_reset(f);
}

void lane_wide_reset_temp_arenas(void)
{
    ThreadContext *c = t_local.ctx;
    JX_ASSERTF(c && c->home_lane == 0 && !c->in_wide_job,
               "assert triggered: lane_wide_reset_temp_arenas: slot 0, outside a wide scope");
    // Workers are parked in their wide-scope wait, so their arenas are not in use.
    for (u32 slot = c->lane_count; slot < c->home_lane_count && slot < JX_MAX_LANES; ++slot) {
        ThreadContext *w = g_lanes.contexts[slot].load(std::memory_order_acquire);
        if (!w) continue;
        arena_reset(w->temp[0]);
        arena_reset(w->temp[1]);
    }
}

void temp_scope_check_owner(Arena *arena)
{
    ThreadContext *c = t_local.ctx;
    if (!c) return;
    bool own = arena == c->temp[0] || arena == c->temp[1] || arena == t_local.fallback[0] ||
               arena == t_local.fallback[1];
    JX_ASSERTF(own,
               "assert triggered: lane % ended a temp scope on another lane's arena. A temp "
               "scope lives inside ONE task on ONE lane: the owning lane keeps running tasks on "
               "that arena, and an end from elsewhere rewinds it under them. Data that must "
               "outlive its task goes on the lane's temp arena with NO scope (the frame-end "
               "reset frees it) or in memory the resource owns",
               c->lane);
}

Arena *tctx_fallback_arena(void) { return fallback_arena(0); }

Arena *scratch_arena(const Allocator *caller)
{
    Arena *callers = allocator_arena(caller);
    if (ThreadContext *c = t_local.ctx)
        return callers && callers == c->temp[0] ? c->temp[1] : c->temp[0];
    Arena *first = fallback_arena(0);
    return callers && callers == first ? fallback_arena(1) : first;
}
