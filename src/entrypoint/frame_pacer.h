// frame_pacer.h: steady frame pacing. Chooses how many display refreshes each presented
// frame takes (the level, 1..4) from two observations: presents that came later than the
// level allows (misses) and GPU frame times. It steps up quickly on misses or a GPU that
// spills over the level's budget, and steps down only after a per-level back-off, either
// outright ("lighter") when recent GPU times clearly fit, or on ten seconds' probation
// ("try"), doubling that level's back-off when the try fails.
//
// A pure state machine on milliseconds with no clock of its own; it allocates nothing.
#pragma once

#include "lib/base.h"

enum {
    PACER_MAX_LEVEL = 4,
    PACER_FRAME_RING = 1024,
    PACER_GPU_RING = 60,
};

struct PacerFrame {
    f64 time;
    u32 missed;
    u32 spilled;
    u32 counted;
    u32 reserved;
};

struct FramePacer {
    u32 level;
    f64 period_ms;
    u32 period_valid;
    f64 first_ms, last_ms;
    f64 changed_ms;
    f32 scratch[PACER_GPU_RING];
    PacerFrame frames[PACER_FRAME_RING];
    u32 frame_head, frame_count;
    f32 gpu[PACER_GPU_RING];
    u32 gpu_head, gpu_count;
    u32 trying;
    u32 is_try;
    f64 try_gpu_ms;
    u32 try_spills, try_frames;
    f64 backoff_ms[PACER_MAX_LEVEL + 1];
    f64 fail_gpu_ms[PACER_MAX_LEVEL + 1];
    u32 miss_level;
    const char *reason; // "misses", "spilling", "try failed", "lighter", "try"; null: none
};

void pacer_init(FramePacer *p);
// Sets the refresh period when ms > 0; returns whether it is valid.
u32 pacer_set_refresh_period(FramePacer *p, f64 ms);
// Adds one GPU frame time; ms <= 0 is ignored.
void pacer_add_gpu_sample(FramePacer *p, f32 ms);
// Records the refreshes since the last present and decides; 1 when the level changed.
u32 pacer_record_refreshes(FramePacer *p, f64 now_ms, u32 refreshes);
// The decision step.
void pacer_decide(FramePacer *p, f64 now_ms);
