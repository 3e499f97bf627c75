// perf_stats.h: named CPU timing scopes on the main thread, the GPU timing switch (off), and
// a history of the last 96 frames (frame, CPU and GPU milliseconds) with a summary: means,
// the nearest-rank 99th percentile and frames per second.
//
// Scopes: at most 32 names of at most 63 bytes; only the outer 8 levels of a nest are timed
// and a nest deeper than 32 records nothing past the 32nd level, but every end pops. A name
// that is too long is logged once and never timed. Nothing allocates per scope or frame.
#pragma once

#include "lib/base.h"

enum {
    PERF_SCOPE_MAX_NAMES = 32,
    PERF_SCOPE_NAME_CAPACITY = 64, // 63 bytes and the NUL
    PERF_SCOPE_MAX_DEPTH = 32,
    PERF_SCOPE_TIMED_DEPTH = 8,
    PERF_STATS_HISTORY = 96,
};

struct PerfStatsSummary {
    u32 frames_used;
    u64 frames_recorded;
    f32 mean_frame_ms;
    f32 p99_frame_ms;
    f32 fps;
    f32 mean_cpu_ms;
    f32 mean_gpu_ms;
};

// Both do nothing off the main thread.
void perf_cpu_scope_begin(const char *name);
void perf_cpu_scope_end(void);
// The accumulated milliseconds of a registered scope name; 0 for an unknown name.
f32 perf_cpu_scope_total_ms(const char *name);

// The GPU timing switch: 0 here, so the GPU scopes do nothing.
u32 perf_gpu_timing_enabled(void);
void perf_gpu_scope_begin(const char *name);
void perf_gpu_scope_end(void);

// Records one frame (main thread only).
void perf_stats_frame(f32 frame_ms, f32 cpu_ms, f32 gpu_ms);
// Summarises the newest n frames (0, or more than are kept: all kept, at most 96); returns out.
PerfStatsSummary *perf_stats_summary(PerfStatsSummary *out, u32 n);

// Forgets every name, total, open scope and recorded frame (tests).
void perf_stats_reset(void);
