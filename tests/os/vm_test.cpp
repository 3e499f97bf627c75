/*
 * Exercises the virtual memory calls end to end: reserving, committing, decommitting, allocating
 * and releasing ranges, and what each does on bad input. Most tests follow one path: take a range,
 * commit part of it, write a pattern, change the range's state and read the bytes back. Two
 * helpers do the judging, one asking the kernel through /proc which addresses are mapped, the
 * other counting nonzero bytes. Faults are provoked in death tests, and failures are checked by
 * the text logged to stderr.
 */
#include "os/os_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

// True when any mapping in /proc/self/maps overlaps [base, base+size).
static bool mapped(const void *base, u64 size)
{
    FILE *f = fopen("/proc/self/maps", "r");
    // Unreadable maps count as mapped, so a check that memory is gone fails instead of passing
    // unproven.
    if (!f) return true;
    char line[512];
    bool hit = false;
    u64 lo = (u64)base, hi = lo + size;
    while (!hit && fgets(line, sizeof(line), f)) {
        unsigned long long a, b;
        // Both ranges are half-open, so a mapping that ends exactly at lo or starts exactly at hi
        // is no overlap.
        if (sscanf(line, "%llx-%llx", &a, &b) == 2) hit = a < hi && lo < b;
    }
    fclose(f);
    return hit;
}

// A result of 0 shows the range is all zero; a result of n shows that no byte of a nonzero fill
// was cleared.
static u64 count_nonzero(const u8 *p, u64 n)
{
    u64 c = 0;
    for (u64 i = 0; i < n; ++i) c += p[i] != 0;
    return c;
}

TEST(vm, commit_keeps_contents)
{
    u8 *base = (u8 *)os_mem_reserve(JX_MB(1));
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(os_mem_commit(base, JX_KB(64)), 1u);
    memset(base, 0xAB, JX_KB(64));
    // The second commit covers 32K to 160K and overlaps the first by 32K. The old 64K must keep
    // 0xAB, and the 96K from 64K to 160K must read zero.
    ASSERT_EQ(os_mem_commit(base + JX_KB(32), JX_KB(128)), 1u);
    for (u64 i = 0; i < JX_KB(64); ++i) ASSERT_EQ(base[i], 0xAB) << i;
    EXPECT_EQ(count_nonzero(base + JX_KB(64), JX_KB(96)), 0u);
    os_mem_release(base, 12345);
}

TEST(vm, commit_rounds_to_whole_pages)
{
    u64 page = os_page_size();
    u8 *base = (u8 *)os_mem_reserve(JX_MB(1));
    ASSERT_NE(base, nullptr);
    // One byte straddling a page boundary commits both pages.
    ASSERT_EQ(os_mem_commit(base + page - 1, 2), 1u);
    base[0] = 1;
    // The last byte of the second page, offset 8191 with 4096-byte pages, would fault had only the
    // first page been committed.
    base[2 * page - 1] = 2;
    EXPECT_EQ(base[0] + base[2 * page - 1], 3);
    os_mem_release(base);
}

TEST(vm, decommitted_pages_read_zero_when_committed_again)
{
    u64 page = os_page_size();
    u8 *base = (u8 *)os_mem_alloc(8 * page);
    ASSERT_NE(base, nullptr);
    memset(base, 0x77, 8 * page);
    // Pages 2..5 lie wholly inside; the half pages at either end keep their bytes.
    ASSERT_EQ(os_mem_decommit(base + page + page / 2, 5 * page), 1u);
    // Decommitted pages fault when touched, so the range has to be committed again before it can
    // be counted.
    ASSERT_EQ(os_mem_commit(base, 8 * page), 1u);
    EXPECT_EQ(count_nonzero(base, 2 * page), 2 * page);
    EXPECT_EQ(count_nonzero(base + 2 * page, 4 * page), 0u);
    EXPECT_EQ(count_nonzero(base + 6 * page, 2 * page), 2 * page);
    // A range inside one page decommits nothing.
    EXPECT_EQ(os_mem_decommit(base + 10, 100), 1u);
    EXPECT_EQ(base[10], 0x77);
    os_mem_release(base);
}

TEST(vm, release_frees_the_whole_reservation_whatever_size_is_passed)
{
    // The sizes run from nothing to 1 TiB, far below and far above the 4 MiB really reserved.
    for (u64 size : {(u64)0, (u64)1, (u64)4096, (u64)1 << 40}) {
        u8 *base = (u8 *)os_mem_reserve(JX_MB(4));
        ASSERT_NE(base, nullptr);
        // Committing 64K in the middle gives it a different protection, which splits the
        // reservation into several mappings; the release must remove them all.
        ASSERT_EQ(os_mem_commit(base + JX_MB(2), JX_KB(64)), 1u);
        ASSERT_TRUE(mapped(base, JX_MB(4)));
        os_mem_release(base, size);
        EXPECT_FALSE(mapped(base, JX_MB(4))) << size;
    }
    os_mem_release(nullptr, 100); // nothing to do, nothing logged
}

TEST(vm, alloc_is_64k_aligned_and_zeroed)
{
    for (u64 size : {(u64)1, (u64)10000, JX_KB(64) + 1, JX_MB(3)}) {
        u8 *p = (u8 *)os_mem_alloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((u64)p % JX_KB(64), 0u);
        EXPECT_EQ(count_nonzero(p, size), 0u);
        // Writing the last byte asked for shows the memory is writable to its end, also at 64K +
        // 1, just past an alignment unit.
        p[size - 1] = 1;
        os_mem_release(p);
    }
    u8 *r = (u8 *)os_mem_reserve(100);
    EXPECT_EQ((u64)r % JX_KB(64), 0u);
    os_mem_release(r);
}

TEST(vm, page_size_is_a_power_of_two)
{
    u32 page = os_page_size();
    EXPECT_GE(page, 4096u);
    EXPECT_EQ(page & (page - 1), 0u);
}

TEST(vm, inaccessible_memory_faults)
{
    u64 page = os_page_size();
    u8 *reserved = (u8 *)os_mem_reserve(JX_MB(1));
    ASSERT_NE(reserved, nullptr);
    // The death test writes in a child process, so this one survives the fault; the empty pattern
    // accepts whatever the child prints.
    EXPECT_DEATH({ reserved[JX_KB(100)] = 1; }, "");

    u8 *decommitted = (u8 *)os_mem_alloc(4 * page);
    ASSERT_NE(decommitted, nullptr);
    ASSERT_EQ(os_mem_decommit(decommitted + page, page), 1u);
    // The page before the decommitted one must still take a write, so the fault below belongs to
    // the decommitted page alone.
    decommitted[0] = 1;
    EXPECT_DEATH({ decommitted[page] = 1; }, "");

    u8 *released = (u8 *)os_mem_alloc(page);
    ASSERT_NE(released, nullptr);
    os_mem_release(released);
    EXPECT_DEATH({ released[0] = 1; }, "");

    os_mem_release(reserved);
    os_mem_release(decommitted);
}

TEST(vm, failures_log_and_return_nothing)
{
    u8 *live = (u8 *)os_mem_reserve(JX_MB(1));
    ASSERT_NE(live, nullptr);
    u8 *gone = (u8 *)os_mem_reserve(JX_MB(1));
    os_mem_release(gone);

    // Each lambda captures nothing and so fits a plain function pointer; the two ranges arrive as
    // arguments. The expected messages carry the size as requested, so 1ull << 62 appears as
    // 4611686018427387904, and Linux errno values: 12 is ENOMEM, 22 is EINVAL.
    struct Case {
        const char *what;
        bool (*run)(u8 *live, u8 *gone); // true when the call claimed success
        const char *message;
    } cases[] = {
        {"reserve 2^62", [](u8 *, u8 *) { return os_mem_reserve(1ull << 62) != nullptr; },
         "mmap (reserve) failed. Size: 4611686018427387904, Error: 12"},
        {"reserve 0", [](u8 *, u8 *) { return os_mem_reserve(0) != nullptr; },
         "mmap (reserve) failed. Size: 0, Error: 12"},
        {"alloc 2^62", [](u8 *, u8 *) { return os_mem_alloc(1ull << 62) != nullptr; },
         "mmap failed. Size: 4611686018427387904, Error: 12"},
        {"commit null", [](u8 *, u8 *) { return os_mem_commit(nullptr, 4096) != 0; },
         "mprotect (commit) failed. Size: 4096, Error: 22"},
        {"commit wrapping", [](u8 *live, u8 *) { return os_mem_commit(live, ~0ull) != 0; },
         "mprotect (commit) failed. Size: 18446744073709551615, Error: 22"},
        {"commit released", [](u8 *, u8 *gone) { return os_mem_commit(gone, 4096) != 0; },
         "mprotect (commit) failed. Size: 4096, Error: 12"},
        {"decommit null", [](u8 *, u8 *) { return os_mem_decommit(nullptr, 4096) != 0; },
         "madvise (decommit) failed. Size: 4096, Error: 22"},
    };
    for (const Case &c : cases) {
        // Capture surrounds only the call, and is ended before the expectations so that their own
        // output is not swallowed.
        testing::internal::CaptureStderr();
        bool ok = c.run(live, gone);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.what;
        EXPECT_THAT(err, testing::HasSubstr(c.message)) << c.what;
    }

    testing::internal::CaptureStderr();
    os_mem_release(gone); // not a live reservation any more
    os_mem_release(live + JX_KB(64)); // not the base of one
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::HasSubstr("munmap failed. Error: 22"));
    EXPECT_TRUE(mapped(live, JX_MB(1))); // the bad release left the real one alone
    os_mem_release(live);
}
