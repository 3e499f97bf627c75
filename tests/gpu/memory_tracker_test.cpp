// The memory tracker: entries, counters and residency of mappings (no device needed).
#include "engine/gpu/gpu.h"
#include "os/os_memory.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>

// Checks the memory tracker through its own calls: an entry is added under an object's address,
// read back by the returned index and summed by gpu_memory_report_refresh. The totals may hold
// other entries already, so the first two tests compare with a figure taken before they add
// anything. Each test removes its entries again. The last one also measures real mappings, where
// only pages that were written count.
TEST(MemoryTracker, a_freed_index_is_reused_and_the_total_restored)
{
    int a, b, c;
    u64 before = gpu_memory_report_refresh().gpu_bytes;
    u32 ia = gpu_memory_track_add(&a, "a", GPU_MEMORY_BUFFER, 100, nullptr, 0);
    u32 ib = gpu_memory_track_add(&b, nullptr, GPU_MEMORY_TEXTURE, 50, nullptr, 0);
    EXPECT_NE(ia, ib);
    EXPECT_STREQ(gpu_memory_entry(ib)->name, "unlabeled");
    EXPECT_EQ(gpu_memory_report_refresh().gpu_bytes, before + 150);
    gpu_memory_track_remove(&a);
    EXPECT_EQ(gpu_memory_entry(ia), nullptr);
    EXPECT_EQ(gpu_memory_report_refresh().gpu_bytes, before + 50);
    u32 ic = gpu_memory_track_add(&c, "c", GPU_MEMORY_BUFFER, 100, nullptr, 0);
    EXPECT_EQ(ic, ia);
    EXPECT_EQ(gpu_memory_report_refresh().gpu_bytes, before + 150);
    gpu_memory_track_remove(&b);
    gpu_memory_track_remove(&c);
    gpu_memory_track_remove(&c);  // gone already: nothing changes
    EXPECT_EQ(gpu_memory_report_refresh().gpu_bytes, before);
}

TEST(MemoryTracker, the_table_grows_past_its_first_size)
{
    // Only the addresses matter: 3000 distinct keys of 1 byte each, so the total must rise by
    // exactly 3000.
    static char objects[3000];
    u64 before = gpu_memory_report_refresh().gpu_bytes;
    for (u32 i = 0; i < 3000; i++) gpu_memory_track_add(&objects[i], "many", 0, 1, nullptr, 0);
    EXPECT_EQ(gpu_memory_report_refresh().gpu_bytes, before + 3000);
    for (u32 i = 0; i < 3000; i++) gpu_memory_track_remove(&objects[i]);
    EXPECT_EQ(gpu_memory_report_refresh().gpu_bytes, before);
}

TEST(MemoryTracker, residency_counts_touched_pages)
{
    u64 page = os_page_size();
    u8 *map = (u8 *)mmap(nullptr, 10 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    // The writes touch pages 0, 4 and 9; the offset 7 shows that one byte anywhere makes its whole
    // page count.
    map[0] = 1;
    map[4 * page] = 1;
    map[9 * page + 7] = 1;
    EXPECT_EQ(gpu_memory_resident_bytes(map, 10 * page), 3 * page);
    EXPECT_EQ(gpu_memory_resident_bytes(map, 0), 0u);
    EXPECT_EQ(gpu_memory_resident_bytes(nullptr, page), 0u);

    // An entry with CPU data is measured by the refresh; a counter of the same name adds its
    // elements times stride.
    int res;
    u32 e = gpu_memory_track_add(&res, "staged", GPU_MEMORY_BUFFER, 10 * page, map, 10 * page);
    // 7 elements of stride 16 give the 112 bytes expected below.
    u32 count = 7;
    gpu_memory_counter_register("staged", &count, 16);
    GpuMemoryTotals totals = gpu_memory_report_refresh();
    EXPECT_EQ(gpu_memory_entry(e)->resident_bytes, 3 * page);
    EXPECT_EQ(gpu_memory_entry(e)->counter_bytes, 112u);
    EXPECT_GE(totals.counter_bytes, 112u);
    EXPECT_GT(totals.working_set, 0u);
    gpu_memory_counter_unregister(&count);
    // Refreshes again, so that the entry is measured without the counter.
    gpu_memory_report_refresh();
    EXPECT_EQ(gpu_memory_entry(e)->counter_bytes, 0u);
    gpu_memory_track_remove(&res);
    munmap(map, 10 * page);

    // Past 4096 pages the query answers 0 rather than build a huge page table.
    u64 big = 5000 * page;
    u8 *large = (u8 *)mmap(nullptr, big, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(large, MAP_FAILED);
    // Touches each page, so the 0 below comes from the size limit and not from untouched memory.
    memset(large, 1, big);
    EXPECT_EQ(gpu_memory_resident_bytes(large, big), 0u);
    munmap(large, big);
}
