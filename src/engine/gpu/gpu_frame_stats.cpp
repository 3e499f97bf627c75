// gpu_frame_stats.cpp: the front's bookkeeping, one static record for the process: the
// counters the recording calls add to (and the last completed frame's copy), the count of live
// pipelines, and the registry of pipelines still compiling. The registry lives in an arena of
// its own ("gpu: frame stats"), made on first use and kept for the process. Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/memory.h"

static const u64 FRAME_STATS_RESERVE = JX_MB(1);
static const u32 PENDING_FIRST = 64;

struct PendingPipeline {
    u64 handle;
    u32 kind;  // 0 graphics, 1 compute
};

struct FrameStatsState {
    GpuFrameStats current;
    GpuFrameStats last;
    i64 pipelines_live;
    Arena *arena;
    PendingPipeline *pending;
    u32 pending_count, pending_capacity;
};

static FrameStatsState g_stats;

void gpu_frame_stats_init(void)
{
    FrameStatsState *s = &g_stats;
    if (s->arena) return;
    s->arena = arena_create(FRAME_STATS_RESERVE, 0, __FILE__, __LINE__);
    arena_set_name(s->arena, "gpu: frame stats");
}

// ---- Counters. ----

void vulkan_frame_stats_roll(void)
{
    g_stats.last = g_stats.current;
    g_stats.last.pipelines = (u32)g_stats.pipelines_live;
    g_stats.current = GpuFrameStats{};
}

GpuFrameStats gpu_frame_counters(void) { return g_stats.last; }

void vulkan_frame_stats_add_upload(u64 bytes) { g_stats.current.upload_bytes += bytes; }

void vulkan_frame_stats_pipelines(i32 delta)
{
    g_stats.pipelines_live += delta;
    if (g_stats.pipelines_live < 0) g_stats.pipelines_live = 0;
}

void vulkan_frame_stats_draw(u64 triangles)
{
    g_stats.current.draw_calls++;
    g_stats.current.triangles += triangles;
}

void vulkan_frame_stats_bind(void) { g_stats.current.pipeline_binds++; }

void vulkan_frame_stats_dispatch(void) { g_stats.current.dispatches++; }

// ---- Pending registry. ----

void gpu_pending_pipeline_add(u64 handle, u32 kind, u32 status)
{
    if (status != 0) return;
    FrameStatsState *s = &g_stats;
    gpu_frame_stats_init();
    // A full registry is swept before it grows: only compiles still running stay, and those
    // are bounded by the job slots, so the array stays far inside the arena.
    if (s->pending_count == s->pending_capacity && s->pending_count) gpu_pipelines_pending();
    if (s->pending_count == s->pending_capacity) {
        u32 cap = s->pending_capacity ? s->pending_capacity * 2 : PENDING_FIRST;
        s->pending = (PendingPipeline *)arena_realloc(s->arena, s->pending, (u64)cap * sizeof(PendingPipeline), 0);
        s->pending_capacity = cap;
    }
    s->pending[s->pending_count++] = PendingPipeline{handle, kind};
}

void gpu_pending_pipeline_remove(u64 handle, u32 kind)
{
    FrameStatsState *s = &g_stats;
    for (u32 i = 0; i < s->pending_count; i++) {
        if (s->pending[i].handle == handle && s->pending[i].kind == kind) {
            s->pending[i] = s->pending[--s->pending_count];
            return;
        }
    }
}

u32 gpu_pipelines_pending(void)
{
    FrameStatsState *s = &g_stats;
    for (u32 i = 0; i < s->pending_count;) {
        const PendingPipeline &p = s->pending[i];
        u32 st = p.kind == 0 ? gpu_pipeline_status(GpuPipeline{p.handle})
                             : gpu_compute_pipeline_status(GpuComputePipeline{p.handle});
        if (st != 0) {
            s->pending[i] = s->pending[--s->pending_count];
        } else {
            i++;
        }
    }
    return s->pending_count;
}
