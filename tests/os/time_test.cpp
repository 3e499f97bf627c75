#include "os/os_thread.h"
#include "os/os_time.h"
#include "support/wait_timing.h"

#include <gtest/gtest.h>
#include <time.h>

static u64 clock_ns(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

TEST(time, elapsed_is_never_zero_or_negative)
{
    struct Case {
        u64 now, earlier, elapsed;
    } cases[] = {
        {5, 5, 1},
        {1, 5, 1},
        {9, 5, 4},
        {0, 0, 1},
        {0, UINT64_MAX, 1},
        {UINT64_MAX, 0, UINT64_MAX},
    };
    for (const Case &c : cases) EXPECT_EQ(os_elapsed_ns(c.now, c.earlier), c.elapsed) << c.now << " " << c.earlier;
}

TEST(time, conversions_treat_counts_as_unsigned)
{
    EXPECT_DOUBLE_EQ(os_ns_to_ms(2500000), 2.5);
    EXPECT_DOUBLE_EQ(os_ns_to_ms(0), 0.0);
    EXPECT_NEAR(os_ns_to_ms(UINT64_MAX), 1.8446744073709552e13, 1e3);
    EXPECT_DOUBLE_EQ(os_u64_to_f64(1ull << 63), 9223372036854775808.0);
    EXPECT_DOUBLE_EQ(os_u64_to_f64(UINT64_MAX), 18446744073709551616.0);
}

TEST(time, monotonic_clock_counts_from_start_on_the_system_clock)
{
    os_time_init();
    os_time_init(); // a second start changes nothing
    // Each of our readings is bracketed by system readings, so the interval we measure must
    // lie between the inner and the outer system interval: the same clock at the same rate.
    u64 sys_a0 = clock_ns(CLOCK_MONOTONIC);
    u64 a = os_now_ns();
    u64 sys_a1 = clock_ns(CLOCK_MONOTONIC);
    os_sleep_us(20000);
    u64 sys_b0 = clock_ns(CLOCK_MONOTONIC);
    u64 b = os_now_ns();
    u64 sys_b1 = clock_ns(CLOCK_MONOTONIC);
    EXPECT_LT(a, 60ull * 1000000000ull); // relative to start, not to boot
    EXPECT_GE(b - a, 20000000u);
    EXPECT_GE(b - a, sys_b0 - sys_a1);
    EXPECT_LE(b - a, sys_b1 - sys_a0);
    // The raw counter runs at 1 GHz from its start value.
    EXPECT_DOUBLE_EQ(os_qpc_ns_per_tick(), 1.0);
    u64 now0 = os_now_ns();
    i64 qpc = os_qpc_now();
    u64 now1 = os_now_ns();
    EXPECT_GE(qpc - os_qpc_start(), (i64)now0);
    EXPECT_LE(qpc - os_qpc_start(), (i64)now1);
}

struct ReadRun {
    u64 backwards;
};

static void read_clock_main(void *arg)
{
    ReadRun *r = (ReadRun *)arg;
    u64 last = os_now_ns();
    for (u32 i = 0; i < 200000; ++i) {
        u64 now = os_now_ns();
        if (now < last) r->backwards++;
        last = now;
    }
}

TEST(time, monotonic_clock_never_goes_back_on_any_thread)
{
    os_time_init();
    ReadRun runs[4] = {};
    OsThread *t[4];
    for (u32 i = 0; i < 4; ++i) t[i] = os_thread_create(read_clock_main, &runs[i]);
    for (OsThread *x : t) EXPECT_EQ(os_thread_join(x, 0), 1u);
    for (const ReadRun &r : runs) EXPECT_EQ(r.backwards, 0u);
}

TEST(time, wall_clock_is_unix_milliseconds)
{
    u64 before = clock_ns(CLOCK_REALTIME) / 1000000;
    u64 ours = os_unix_time_ms();
    u64 after = clock_ns(CLOCK_REALTIME) / 1000000;
    EXPECT_GE(ours, before);
    EXPECT_LE(ours, after);
    EXPECT_GT(ours, 1600000000000ull); // after September 2020: milliseconds, not seconds
}

TEST(time, sleeps_last_at_least_the_request)
{
    // No longer than the C library's sleep of as long, measured beside it: a sleep rounded up to
    // whole seconds, or microseconds taken as milliseconds, overshoots it by a second or more.
    for (u64 us : {0ull, 1ull, 500ull, 2000ull, 50000ull}) {
        WaitTiming t = time_against_control(us, [&] { os_sleep_us(us); });
        EXPECT_GE(t.least_ns, us * 1000) << us;
        EXPECT_LT(t.excess_ns, WAIT_EXCESS_LIMIT_NS) << us;
    }
}
