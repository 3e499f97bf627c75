#include "os/os_memory.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(vm, commit_keeps_contents)
{
    u8 *base = (u8 *)os_mem_reserve(JX_MB(1));
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(os_mem_commit(base, JX_KB(64)), 1u);
    memset(base, 0xAB, JX_KB(64));
    ASSERT_EQ(os_mem_commit(base + JX_KB(32), JX_KB(128)), 1u);
    for (u64 i = 0; i < JX_KB(64); ++i) ASSERT_EQ(base[i], 0xAB) << i;
    for (u64 i = JX_KB(64); i < JX_KB(160); ++i) ASSERT_EQ(base[i], 0) << i;
    os_mem_release(base, 12345);
}

TEST(vm, uncommitted_page_faults)
{
    u8 *base = (u8 *)os_mem_reserve(JX_MB(1));
    ASSERT_NE(base, nullptr);
    EXPECT_DEATH({ base[JX_KB(100)] = 1; }, "");
    os_mem_release(base);
}

TEST(vm, release_of_null_is_a_no_op) { os_mem_release(nullptr, 100); }

TEST(vm, reserve_is_64k_aligned_and_alloc_is_zeroed)
{
    u8 *p = (u8 *)os_mem_alloc(10000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((u64)p % JX_KB(64), 0u);
    for (u32 i = 0; i < 10000; ++i) ASSERT_EQ(p[i], 0);
    os_mem_release(p);
}

TEST(vm, absurd_reservation_fails)
{
    EXPECT_EQ(os_mem_reserve(1ull << 62), nullptr);
}
