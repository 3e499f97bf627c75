#include "os/os_user_files.h"

#include "support/death.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

TEST(user_files, batch_ids_skip_zero)
{
    EXPECT_EQ(os_user_files_next_id(0), 1u);
    EXPECT_EQ(os_user_files_next_id(41), 42u);
    EXPECT_EQ(os_user_files_next_id(0xFFFFFFFFu), 1u);
}

TEST(user_files, hover_round_trips)
{
    OsDropHover h = os_get_drop_hover();
    EXPECT_EQ(h.dragging, 0);
    os_set_drop_hover(1, 12.5f, 40.0f, 3);
    h = os_get_drop_hover();
    EXPECT_EQ(h.dragging, 1);
    EXPECT_EQ(h.x, 12.5f);
    EXPECT_EQ(h.y, 40.0f);
    EXPECT_EQ(h.file_count, 3);
    os_set_drop_hover(0, 0, 0, 0); // as found, for the next test
}

namespace {

// Slots are process-wide and are never read back, so the whole story runs in one test, in a
// process of its own (an earlier run in this one would have filled them).
void drops_story()
{
    TempFolder dir;
    ASSERT_TRUE(write_text_file(dir / "a.txt", "12345"));
    ASSERT_TRUE(write_text_file(dir / "b.bin", ""));
    std::string a = dir / "a.txt", b = dir / "b.bin", missing = dir / "gone.txt";

    // One of three missing: a batch of two and one warning.
    {
        LogWatch log;
        const char *paths[] = {a.c_str(), missing.c_str(), b.c_str()};
        u32 id = os_user_files_post_drop(0, 10.0f, 20.0f, paths, nullptr, nullptr, 3);
        EXPECT_EQ(id, 1u);
        EXPECT_EQ(log.count("user files: " + missing + " does not exist, skipped"), 1u);
        EXPECT_EQ(log.count("WARN"), 1u);
        OsUserFilesBatch batch;
        ASSERT_TRUE(os_user_files_batch_get(0, &batch));
        EXPECT_EQ(batch.state, 1u);
        EXPECT_EQ(batch.id, 1u);
        EXPECT_EQ(batch.sequence, 0u);
        EXPECT_EQ(batch.x, 10.0f);
        EXPECT_EQ(batch.y, 20.0f);
        ASSERT_EQ(batch.file_count, 2u);
        EXPECT_STREQ(batch.files[0].path, a.c_str());
        EXPECT_STREQ(batch.files[0].name, "a.txt");
        EXPECT_EQ(batch.files[0].size, 5u);
        EXPECT_STREQ(batch.files[1].name, "b.bin");
        EXPECT_EQ(batch.files[1].is_folder, 0u);
    }
    // All missing: nothing posted, the slot stays free.
    {
        const char *paths[] = {missing.c_str()};
        EXPECT_EQ(os_user_files_post_drop(0, 0, 0, paths, nullptr, nullptr, 1), 0u);
        OsUserFilesBatch batch;
        ASSERT_TRUE(os_user_files_batch_get(1, &batch));
        EXPECT_EQ(batch.state, 0u);
        EXPECT_EQ(os_user_files_post_drop(0, 0, 0, paths, nullptr, nullptr, 0), 0u);
    }
    // Given sizes and folder flags: taken as they are, backslashes turned into slashes.
    {
        const char *paths[] = {"C:\\games\\maps", "D:\\x.bin"};
        const u32 flags[] = {1, 0};
        const u64 sizes[] = {0, 77};
        EXPECT_EQ(os_user_files_post_drop(0, 1, 2, paths, flags, sizes, 2), 2u);
        OsUserFilesBatch batch;
        ASSERT_TRUE(os_user_files_batch_get(1, &batch));
        ASSERT_EQ(batch.file_count, 2u);
        EXPECT_STREQ(batch.files[0].path, "C:/games/maps");
        EXPECT_STREQ(batch.files[0].name, "maps");
        EXPECT_EQ(batch.files[0].is_folder, 1u);
        EXPECT_EQ(batch.files[1].size, 77u);
        EXPECT_EQ(batch.sequence, 1u);
    }
    // Fill the remaining 14 slots; the 17th posted drop is refused.
    const char *two[] = {a.c_str(), b.c_str()};
    for (u32 i = 3; i <= 16; ++i) EXPECT_EQ(os_user_files_post_drop(0, 0, 0, two, nullptr, nullptr, 2), i);
    LogWatch log;
    EXPECT_EQ(os_user_files_post_drop(0, 0, 0, two, nullptr, nullptr, 2), 0u);
    EXPECT_EQ(log.count("user files: 16 batches unread, drop of 2 file(s) refused"), 1u);
    EXPECT_FALSE(os_user_files_batch_get(16, nullptr));
}

} // namespace

TEST(user_files, drops_fill_the_slots_then_are_refused)
{
    expect_passes_in_own_process(drops_story);
}
