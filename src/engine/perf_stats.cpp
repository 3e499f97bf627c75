/*
 * Measures nested CPU scopes with a stack of start times, adding each finished span to a running
 * total for its name, and keeps recent frame times in a ring that is summarised on request.
 * Everything lives in one static state without a lock; scope begin and end return at once off the
 * main thread, while the other functions do not check. Begins and ends must pair up, since an end
 * closes whichever scope was opened last. Totals grow until perf_stats_reset.
 */
#include "engine/perf_stats.h"

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <string.h>

struct PerfScopeEntry {
    i32 index; // -1: not timed
    u64 start_ns;
};

struct PerfState {
    char names[PERF_SCOPE_MAX_NAMES][PERF_SCOPE_NAME_CAPACITY];
    f32 totals_ms[PERF_SCOPE_MAX_NAMES];
    u32 name_count;
    PerfScopeEntry stack[PERF_SCOPE_MAX_DEPTH];
    // Counts open levels, including those too deep to be stored, so it can exceed the stack's
    // size.
    u32 depth;
    // Hashes of refused names, so each is reported once rather than on every call.
    u64 refused[PERF_SCOPE_MAX_NAMES];
    u32 refused_next;
    u32 gpu_enabled;
    i32 gpu_open;
    // Counts all frames since the last reset; its remainder by the history size is the next slot
    // to write.
    u64 frame_count;
    f32 frame_ms[PERF_STATS_HISTORY];
    f32 cpu_ms[PERF_STATS_HISTORY];
    f32 gpu_ms[PERF_STATS_HISTORY];
};

static PerfState g_perf = {.gpu_open = -1};

// 64-bit FNV-1a, wrapping on overflow. The cast to u8 keeps bytes above 127 from being
// sign-extended where char is signed.
static u64 name_hash(const char *name, u64 len)
{
    u64 h = 0xcbf29ce484222325ull;
    for (u64 i = 0; i < len; ++i) h = (h ^ (u8)name[i]) * 0x100000001b3ull;
    return h;
}

// Index of the name, registering it when there is room; -1 when it cannot be timed.
static i32 scope_index(const char *name)
{
    for (u32 i = 0; i < g_perf.name_count; ++i)
        if (strcmp(g_perf.names[i], name) == 0) return (i32)i;
    // Once 32 names are registered a new name stops here, before the length check, so it goes
    // untimed without a log line.
    if (g_perf.name_count >= PERF_SCOPE_MAX_NAMES) return -1;
    u64 len = strlen(name);
    if (len >= PERF_SCOPE_NAME_CAPACITY) {
        u64 h = name_hash(name, len);
        for (u32 i = 0; i < PERF_SCOPE_MAX_NAMES; ++i)
            if (g_perf.refused[i] == h) return -1;
        // The list is a ring: a new refused name overwrites the oldest hash once all slots are
        // used, and the overwritten name would be logged again.
        g_perf.refused[g_perf.refused_next] = h;
        g_perf.refused_next = (g_perf.refused_next + 1) % PERF_SCOPE_MAX_NAMES;
        JX_LOG_ERROR("engine", "perf scope '%' is % chars, the limit is %; not timed", name, len,
                     PERF_SCOPE_NAME_CAPACITY - 1);
        return -1;
    }
    memcpy(g_perf.names[g_perf.name_count], name, len + 1);
    g_perf.totals_ms[g_perf.name_count] = 0.0f;
    return (i32)g_perf.name_count++;
}

void perf_cpu_scope_begin(const char *name)
{
    if (!is_main_thread()) return;
    // The depth rises even when the level is not stored, so that the matching end pops the right
    // one.
    u32 d = g_perf.depth++;
    if (d >= PERF_SCOPE_MAX_DEPTH) return;
    i32 index = -1;
    if (d < PERF_SCOPE_TIMED_DEPTH && name) index = scope_index(name);
    // The clock is read after the name lookup, which keeps the lookup out of this scope's own
    // time.
    g_perf.stack[d] = PerfScopeEntry{index, os_now_ns()};
}

void perf_cpu_scope_end(void)
{
    if (!is_main_thread() || g_perf.depth == 0) return;
    u32 d = --g_perf.depth;
    if (d >= PERF_SCOPE_MAX_DEPTH || g_perf.stack[d].index < 0) return;
    u64 now = os_now_ns();
    // A span includes its nested scopes. A name nested in itself counts twice: 5 ms outside with 2
    // ms inside adds 7 ms.
    g_perf.totals_ms[g_perf.stack[d].index] +=
        (f32)os_ns_to_ms(os_elapsed_ns(now, g_perf.stack[d].start_ns));
}

f32 perf_cpu_scope_total_ms(const char *name)
{
    for (u32 i = 0; i < g_perf.name_count; ++i)
        if (name && strcmp(g_perf.names[i], name) == 0) return g_perf.totals_ms[i];
    return 0.0f;
}

u32 perf_gpu_timing_enabled(void)
{
    return g_perf.gpu_enabled;
}

void perf_gpu_scope_begin(const char *name)
{
    (void)name;
    if (!g_perf.gpu_enabled) return;
}

void perf_gpu_scope_end(void)
{
    if (!g_perf.gpu_enabled) return;
}

void perf_stats_frame(f32 frame_ms, f32 cpu_ms, f32 gpu_ms)
{
    u32 i = (u32)(g_perf.frame_count % PERF_STATS_HISTORY);
    g_perf.frame_ms[i] = frame_ms;
    g_perf.cpu_ms[i] = cpu_ms;
    g_perf.gpu_ms[i] = gpu_ms;
    g_perf.frame_count += 1;
}

// The k-th smallest of v[0..n) (k < n), reordering v: Hoare partition around the middle.
static f32 quickselect(f32 *v, u32 n, u32 k)
{
    u32 lo = 0, hi = n - 1;
    while (lo < hi) {
        f32 pivot = v[lo + (hi - lo) / 2];
        u32 i = lo, j = hi;
        for (;;) {
            while (v[i] < pivot) ++i;
            while (v[j] > pivot) --j;
            if (i >= j) break;
            f32 t = v[i];
            v[i] = v[j];
            v[j] = t;
            ++i;
            --j;
        }
        // [lo, j] holds values <= pivot, [j + 1, hi] values >= pivot.
        if (k <= j) hi = j;
        else lo = j + 1;
    }
    return v[k];
}

PerfStatsSummary *perf_stats_summary(PerfStatsSummary *out, u32 n)
{
    u64 count = g_perf.frame_count;
    u32 kept = count < PERF_STATS_HISTORY ? (u32)count : (u32)PERF_STATS_HISTORY;
    if (n == 0 || n >= kept) n = kept;
    *out = PerfStatsSummary{};
    out->frames_used = n;
    out->frames_recorded = count;
    if (n == 0) return out;

    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    f32 *times = (f32 *)arena_alloc(scope.arena, (u64)n * sizeof(f32), alignof(f32), 0);
    f64 sum_frame = 0.0, sum_cpu = 0.0, sum_gpu = 0.0;
    for (u32 j = 0; j < n; ++j) {
        // Walks from the oldest chosen frame to the newest. With 100 recorded and n = 10, it reads
        // frames 90 to 99, which sit in slots 90 to 95 and then 0 to 3.
        u32 i = (u32)((count - n + j) % PERF_STATS_HISTORY);
        times[j] = g_perf.frame_ms[i];
        sum_frame += g_perf.frame_ms[i];
        sum_cpu += g_perf.cpu_ms[i];
        sum_gpu += g_perf.gpu_ms[i];
    }
    out->mean_frame_ms = (f32)(sum_frame / n);
    out->mean_cpu_ms = (f32)(sum_cpu / n);
    out->mean_gpu_ms = (f32)(sum_gpu / n);
    // Derived from the mean frame time, so 16 ms gives 62.5; the threshold avoids dividing by
    // zero.
    out->fps = out->mean_frame_ms > 0.001f ? 1000.0f / out->mean_frame_ms : 0.0f;
    // Nearest rank: k = ceil(0.99 n) - 1, computed in integers so 100 frames give rank 99.
    u32 rank = (u32)(((u64)n * 99 + 99) / 100);
    // Reorders only the scratch copy, leaving the history in time order. As n is at most 96, the
    // rank equals n (96 gives 9603 / 100 = 96), so this is the slowest frame used.
    out->p99_frame_ms = quickselect(times, n, rank ? rank - 1 : 0);
    temp_scope_end(scope);
    return out;
}

void perf_stats_reset(void)
{
    // Scopes still open are dropped too; their later ends find depth 0 and return.
    g_perf = PerfState{.gpu_open = -1};
}
