// Time on clock_gettime. CLOCK_MONOTONIC goes through the vDSO, so a reading costs no system
// call; that is what the barrier spin loop needs. The timer-resolution request of other
// systems has no counterpart here: clock_nanosleep is already precise to microseconds.
#include "os/os_time.h"

#include <errno.h>
#include <time.h>

struct TimeState {
    i64 start_ns;   // monotonic reading at os_time_init
    f64 ns_per_qpc; // 1.0 once started; 0 before, so the logger's seconds read 0.0
    u32 started;
};

static TimeState g_time;

static i64 monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (i64)ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

void os_time_init(void)
{
    if (g_time.started) return;
    g_time.start_ns = monotonic_ns();
    g_time.ns_per_qpc = 1.0;
    __atomic_store_n(&g_time.started, 1u, __ATOMIC_RELEASE);
}

u64 os_now_ns(void)
{
    if (!__atomic_load_n(&g_time.started, __ATOMIC_ACQUIRE)) return 0;
    i64 d = monotonic_ns() - g_time.start_ns;
    return d > 0 ? (u64)d : 0;
}

u64 os_elapsed_ns(u64 now, u64 earlier) { return earlier < now ? now - earlier : 1; }

f64 os_u64_to_f64(u64 v) { return (f64)v; }

f64 os_ns_to_ms(u64 ns) { return os_u64_to_f64(ns) * 1e-6; }

i64 os_qpc_now(void) { return monotonic_ns(); }

f64 os_qpc_ns_per_tick(void) { return g_time.ns_per_qpc; }

i64 os_qpc_start(void) { return g_time.start_ns; }

u64 os_unix_time_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0; // a clock set before 1970 must not read as the far future
    return (u64)ts.tv_sec * 1000ull + (u64)ts.tv_nsec / 1000000ull;
}

void os_sleep_us(u64 us)
{
    if (us == 0) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    u64 total_ns = (u64)now.tv_nsec + (us % 1000000ull) * 1000ull;
    struct timespec until;
    until.tv_sec = now.tv_sec + (time_t)(us / 1000000ull) + (time_t)(total_ns / 1000000000ull);
    until.tv_nsec = (long)(total_ns % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
