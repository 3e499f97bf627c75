// Timing a wait against a control measured in the same run: the same length slept by the C
// library just before it. Load stretches both; a wrong unit (microseconds taken as milliseconds,
// a sleep rounded up to whole seconds) makes ours a second or more longer than the control.
#pragma once
#include "lib/base.h"

#include <errno.h>
#include <time.h>

// How much longer than its control a wait may take: far under the second a wrong unit adds, far
// over what a loaded machine adds to one wait but not to the other.
static const u64 WAIT_EXCESS_LIMIT_NS = 250000000ull;

struct WaitTiming {
    u64 least_ns;  // the shortest try: the lower bound holds for every try
    u64 excess_ns; // the least time a try took beyond its control
};

static inline u64 wait_timing_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

// Runs `wait`, meant to last `us` microseconds, after a control sleep of as long, up to three
// times until a try lies within WAIT_EXCESS_LIMIT_NS of its control.
template <typename Wait> WaitTiming time_against_control(u64 us, Wait wait)
{
    WaitTiming t = {UINT64_MAX, UINT64_MAX};
    for (u32 i = 0; i < 3 && t.excess_ns >= WAIT_EXCESS_LIMIT_NS; i++) {
        u64 c0 = wait_timing_now_ns();
        struct timespec rel = {(time_t)(us / 1000000ull), (long)(us % 1000000ull) * 1000};
        while (us && clock_nanosleep(CLOCK_MONOTONIC, 0, &rel, &rel) == EINTR) {
        }
        u64 control = wait_timing_now_ns() - c0;
        u64 w0 = wait_timing_now_ns();
        wait();
        u64 took = wait_timing_now_ns() - w0;
        if (took < t.least_ns) t.least_ns = took;
        u64 excess = took > control ? took - control : 0;
        if (excess < t.excess_ns) t.excess_ns = excess;
    }
    return t;
}
