/*
 * Checks that the HUD text size is saved to and loaded from a small text file, as a percentage on
 * disk and an index in memory. The fixture points the data folder at a temporary one and works out
 * the file's path; the tests then write files by hand and load them, or change the size and read
 * the file back. A failed load falls back to index 1, and a failed save still leaves the new size
 * in the state. The last test follows a change through a running session into the UI scale of the
 * next frame.
 */
#include "support/hud_session.h"
#include "weather/hud/qv_hud_prefs.h"

#include "lib/thread_context.h"
#include "support/log_watch.h"
#include "os/os_file.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Every test runs with $XDG_DATA_HOME in a fresh folder.
class HudPrefs : public testing::Test {
  protected:
    // The thread context is bound first, because the path is built in a scratch arena. The path is
    // then copied into path_, which does not depend on that arena's memory.
    void SetUp() override
    {
        tctx_create(&tctx_, 0, 1, nullptr, nullptr, JX_MB(1), JX_KB(64));
        tctx_bind(&tctx_);
        Allocator a;
        arena_allocator(&a, scratch_arena(nullptr));
        String p = qv_hud_prefs_path(&a);
        path_.assign(p.value, p.len);
    }
    void TearDown() override
    {
        // Unbound before its arenas go, so the thread is not left with a context whose memory is
        // freed.
        tctx_bind(nullptr);
        arena_destroy(tctx_.temp[0]);
        arena_destroy(tctx_.temp[1]);
    }
    // text_size is an index, not a percentage: 0 is saved as 90, 1 as 100 and 2 as 115.
    QvHudState state(u32 text_size, u32 scripted)
    {
        QvHudState s{};
        s.text_size = text_size;
        s.scripted = scripted;
        return s;
    }
    ThreadContext tctx_{};
    TempFolder folder_;
    // Must stay below folder_, whose path it reads while being constructed. Both exist before
    // SetUp asks for the prefs path.
    ScopedEnv data_home_{"XDG_DATA_HOME", folder_.path().c_str()};
    std::string path_;
};

TEST_F(HudPrefs, PathIsInTheUserDataFolder)
{
    EXPECT_EQ(path_.rfind(folder_.path(), 0), 0u);
    // 14 is the length of "/hud_prefs.jxt", slash included.
    EXPECT_EQ(path_.substr(path_.size() - 14), "/hud_prefs.jxt");
}

TEST_F(HudPrefs, LoadedPercentsMapToIndexes)
{
    EXPECT_EQ(qv_hud_load_prefs(), 1u); // no file: 100 %
    struct Case {
        const char *field;
        // The nearest size wins: 107 is 7 from 100 and 8 from 115, so it gives 1, while 108 gives
        // 2. 95 lies midway between 90 and 100 and goes to the lower.
        u32 index;
    } cases[] = {{"120", 2}, {"96", 1}, {"95", 0}, {"123", 3}, {"107", 1}, {"108", 2}, {"122", 2}, {"90", 0}};
    for (const Case &c : cases) {
        ASSERT_TRUE(write_text_file(path_, std::string("type QvHudPrefs\nversion 1\n---\nui_scale_pct ") + c.field + "\n"));
        EXPECT_EQ(qv_hud_load_prefs(), c.index) << c.field;
    }
    // A file that parses without the field reads as 0 %.
    ASSERT_TRUE(write_text_file(path_, "type QvHudPrefs\nversion 1\n---\n"));
    // 0 is nearest to 90, hence index 0. This differs from an unreadable file, which gives index
    // 1.
    EXPECT_EQ(qv_hud_load_prefs(), 0u);
}

TEST_F(HudPrefs, UnreadableFilesFallBackWithAWarning)
{
    // The 120 in the last two would load as index 2, so getting 1 shows that the value was not
    // used.
    const std::string bad[] = {
        "garbage\n",
        // Whole and valid, but too large to be read whole.
        "type QvHudPrefs\nversion 1\n---\nui_scale_pct 120\n" + std::string(QV_HUD_PREFS_MAX_BYTES, '\n'),
        // One bit flipped in the key: the reading stops before the value.
        "type QvHudPrefs\nversion 1\n---\nui_scale_pcu 120\n",
    };
    for (const std::string &text : bad) {
        ASSERT_TRUE(write_text_file(path_, text));
        // A new watch for each text, so the single warning expected belongs to this load.
        LogWatch log;
        EXPECT_EQ(qv_hud_load_prefs(), 1u);
        EXPECT_EQ(log.count("hud prefs " + path_ + " unreadable, using defaults"), 1u);
        EXPECT_EQ(read_text_file(path_), text); // left untouched
    }
}

TEST_F(HudPrefs, ChangesWriteTheWholeFileOnce)
{
    QvHudState s = state(1, 0);
    qv_hud_set_text_size(&s, 2);
    EXPECT_EQ(s.text_size, 2u);
    EXPECT_EQ(read_text_file(path_), "type QvHudPrefs\nversion 1\n---\nui_scale_pct 115\n");
    // The save goes through a temporary file beside the real one, which must be gone once it
    // succeeds.
    EXPECT_FALSE(os_file_exists((path_ + ".tmp").c_str()));
    EXPECT_EQ(qv_hud_load_prefs(), 2u);

    // The same size again, or one out of range, touches nothing.
    ASSERT_TRUE(os_set_file_mtime(path_.c_str(), 1000000));
    qv_hud_set_text_size(&s, 2);
    qv_hud_set_text_size(&s, 4);
    EXPECT_EQ(s.text_size, 2u);
    EXPECT_EQ(os_file_info(path_.c_str()).mtime_us, 1000000u);

    // 0 is a real size, the smallest, and is saved like the others.
    qv_hud_set_text_size(&s, 0);
    EXPECT_EQ(read_text_file(path_), "type QvHudPrefs\nversion 1\n---\nui_scale_pct 90\n");
}

TEST_F(HudPrefs, ScriptedRunsAndFailedWritesKeepTheNewSize)
{
    ASSERT_TRUE(write_text_file(path_, "type QvHudPrefs\nversion 1\n---\nui_scale_pct 100\n"));
    // A scripted run takes the new size in memory only; the file keeps its 100.
    QvHudState scripted = state(1, 1);
    qv_hud_set_text_size(&scripted, 3);
    EXPECT_EQ(scripted.text_size, 3u);
    EXPECT_EQ(read_text_file(path_), "type QvHudPrefs\nversion 1\n---\nui_scale_pct 100\n");

    // A folder where the temporary file must go makes the write fail, even for root.
    ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0755), 0);
    // Not scripted, so this change does try to save. The failure costs one warning, and the old
    // file stays whole.
    QvHudState s = state(1, 0);
    LogWatch log;
    qv_hud_set_text_size(&s, 3);
    EXPECT_EQ(s.text_size, 3u);
    EXPECT_EQ(log.count("could not write hud prefs " + path_), 1u);
    EXPECT_EQ(read_text_file(path_), "type QvHudPrefs\nversion 1\n---\nui_scale_pct 100\n");
}

// A FIFO or a link where the temporary file goes: the save fails at once and writes into
// nothing else.
TEST_F(HudPrefs, NoSaveBlocksOnOrWritesThroughItsTemporaryName)
{
    const std::string prefs = "type QvHudPrefs\nversion 1\n---\nui_scale_pct 100\n";
    // Opening a FIFO for writing waits for a reader, and opening a link for writing reaches the
    // file behind it. The save has to fail on both without doing either.
    for (Obstacle what : {Obstacle::fifo, Obstacle::link}) {
        std::string victim = folder_ / "victim";
        ASSERT_TRUE(write_text_file(path_, prefs));
        ASSERT_TRUE(write_text_file(victim, "not the game's"));
        ASSERT_TRUE(put_obstacle(what, path_ + ".tmp", victim));
        QvHudState s = state(1, 0);
        LogWatch log;
        qv_hud_set_text_size(&s, 3);
        EXPECT_EQ(log.count("could not write hud prefs " + path_), 1u);
        EXPECT_EQ(read_text_file(path_), prefs);
        EXPECT_EQ(read_text_file(victim), "not the game's");
        // Removes the obstacle itself, not what a link points to, so the next pass can put its own
        // under the same name.
        unlink((path_ + ".tmp").c_str());
    }
}

TEST(HudPrefsSession, TextSizeTakesEffectNextFrame)
{
    TempFolder folder;
    ScopedEnv data_home("XDG_DATA_HOME", folder.path().c_str());
    // The scripted run first: it must leave no file behind for the second to find.
    for (u32 scripted = 2; scripted-- > 0;) {
        HudSession s{1};
        s.game().phase = QV_PHASE_RUNNING;
        s.hud().scripted = scripted;
        f32 scale = 0;
        // Records the scale each time a frame is built, so it holds the value of the latest frame.
        s.panels = [&](QvHudBuildContext *ctx) { scale = ctx->ui_scale; };
        s.frame(10);
        EXPECT_FLOAT_EQ(scale, 1.0f);
        qv_hud_set_text_size(&s.hud(), 2);
        s.frame();
        EXPECT_FLOAT_EQ(scale, 1.15f);
        Allocator a;
        // No fixture binds a thread context here, so the scratch arena is used while the session
        // is still alive.
        arena_allocator(&a, scratch_arena(nullptr));
        String p = qv_hud_prefs_path(&a);
        std::string path(p.value, p.len);
        if (scripted) EXPECT_FALSE(os_file_exists(path.c_str()));
        else EXPECT_EQ(read_text_file(path), "type QvHudPrefs\nversion 1\n---\nui_scale_pct 115\n");
    }
}
