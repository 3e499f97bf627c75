#include "os/os_time.h"

#include <gtest/gtest.h>
#include <time.h>

TEST(time, elapsed_is_never_zero_or_negative)
{
    EXPECT_EQ(os_elapsed_ns(5, 5), 1u);
    EXPECT_EQ(os_elapsed_ns(1, 5), 1u);
    EXPECT_EQ(os_elapsed_ns(9, 5), 4u);
}

TEST(time, ns_to_ms_is_unsigned)
{
    EXPECT_GT(os_ns_to_ms(UINT64_MAX), 1.8e13);
    EXPECT_DOUBLE_EQ(os_ns_to_ms(2500000), 2.5);
}

TEST(time, monotonic_clock_tracks_the_system)
{
    os_time_init();
    u64 a = os_now_ns();
    os_sleep_us(2000);
    u64 b = os_now_ns();
    EXPECT_GE(b - a, 2000000u);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    u64 wall = (u64)ts.tv_sec * 1000 + (u64)ts.tv_nsec / 1000000;
    u64 ours = os_unix_time_ms();
    EXPECT_LE(ours > wall ? ours - wall : wall - ours, 50u);
}
