// Progress records over descriptors handed down the way a parent does: a pipe, a file opened
// for writing, and descriptors that must be refused.
#include "diag_support.h"

#include "engine/diag/progress.h"
#include "support/log_watch.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

// Sends progress records through descriptors named in the environment and checks the raw bytes
// that come out. The fixture opens a pipe and puts its write end in JX_PROGRESS; a test then opens
// a channel, sends, and drains the read end. Both variables are consulted when the channel is
// opened, so a test must set them before that call. Refused descriptors, a regular file and a
// vanished reader are covered as well.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag_test_main_context(); // also ignores SIGPIPE, as the engine does
        ASSERT_EQ(pipe(fds_), 0);
        set_fd(fds_[1]);
    }
    void TearDown() override
    {
        // A value of -1 means not open or already closed by the test. Closing a stale number could
        // hit an unrelated descriptor that has since been given the same one.
        if (fds_[0] >= 0) close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    void set_fd(int fd) { progress_.set(std::to_string(fd).c_str()); }
    // Everything waiting in the pipe.
    std::string drain()
    {
        std::string out;
        // The write end stays open in this process, so a blocking read on the emptied pipe would
        // wait forever. Non-blocking, it returns -1 and ends the loop.
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        return out;
    }
    int fds_[2] = {-1, -1};
    ScopedEnv progress_{"JX_PROGRESS", nullptr};
    // Begins unset, so a value in the surrounding environment cannot change the default layout.
    ScopedEnv layout_{"JX_PROGRESS_LAYOUT", nullptr};
};

static u32 u32_at(const std::string &s, size_t at)
{
    u32 v;
    // Copies the bytes because the offset need not be aligned for a u32. The value is in host byte
    // order, and the caller must first check that at + 4 is within the string.
    memcpy(&v, s.data() + at, 4);
    return v;
}

TEST_F(ProgressTest, narrow_record_by_default)
{
    JxProgressChannel c = jx_progress_open();
    ASSERT_TRUE(c.open);
    EXPECT_FALSE(c.wide);
    jx_progress_send(&c, JX_PROGRESS_STAGE_FIRST_FRAME, 1234, 0, 1, 1, "first_frame");
    std::string r = drain();
    // 40 bytes come before the text and 64 are kept for it, whatever the text's length.
    ASSERT_EQ(r.size(), 104u);
    EXPECT_EQ(r.substr(0, 4), std::string("\x02\x50\x78\x4a", 4));
    EXPECT_EQ(u32_at(r, 4), 6u);
    EXPECT_EQ(u32_at(r, 8), 1u);
    EXPECT_EQ(u32_at(r, 16), 1234u);
    EXPECT_EQ(u32_at(r, 32), 1u);
    EXPECT_EQ(std::string(r.data() + 40), "first_frame");
    // The text ends at 40 + 11 = 51, and the remaining 53 bytes must be zero, so no leftover
    // memory reaches the reader.
    EXPECT_EQ(r.substr(40 + 11), std::string(104 - 51, '\0'));
}

TEST_F(ProgressTest, layout_values)
{
    struct Case {
        const char *layout;
        size_t size;
    } cases[] = {{"3", 296}, {"03", 104}, {"3 ", 104}, {"4", 104}, {"", 104}};
    // Only the exact string "3" selects the wide record of 40 + 256 bytes. Near misses such as
    // "03" or "3 " quietly fall back to the narrow one, and the first byte tells the reader which
    // it got.
    for (const Case &c : cases) {
        layout_.set(c.layout);
        JxProgressChannel ch = jx_progress_open();
        jx_progress_send(&ch, 8, 0, 0, 12, 0, "m");
        std::string r = drain();
        ASSERT_EQ(r.size(), c.size) << c.layout;
        EXPECT_EQ((u8)r[0], c.size == 296 ? 0x03 : 0x02) << c.layout;
    }
}

TEST_F(ProgressTest, long_text_is_cut_and_terminated)
{
    std::string text(300, 'x');
    for (const char *layout : {"3", "0"}) {
        layout_.set(layout);
        JxProgressChannel c = jx_progress_open();
        jx_progress_send(&c, 8, 0, 0, 14, 0, text.c_str());
        std::string r = drain();
        // One byte of the 256 or 64 is kept for the terminator, so 300 characters are cut to 255
        // or 63.
        size_t room = layout[0] == '3' ? 255 : 63;
        EXPECT_EQ(strlen(r.data() + 40), room) << layout;
        EXPECT_EQ(r.back(), '\0');
    }
}

TEST_F(ProgressTest, refused_values_log_and_send_nothing)
{
    int ro = open("/dev/null", O_RDONLY);
    ASSERT_GE(ro, 0);
    // Duplicating and closing gives a number that was just valid and now is not. ro is opened
    // earlier, so it cannot take the freed number.
    int closed_fd = dup(fds_[1]);
    close(closed_fd);
    // The line is a part of the expected log text. The twenty-digit value is all digits, so it is
    // reported as a bad descriptor, not as unparseable.
    struct Case {
        std::string value;
        std::string line;
    } cases[] = {
        {"12a", "jx_progress_open: unparseable JX_PROGRESS value '12a'"},
        {"-1", "jx_progress_open: unparseable JX_PROGRESS value '-1'"},
        {std::to_string(closed_fd), "is not a descriptor open for writing"},
        {std::to_string(ro), "is not a descriptor open for writing"},
        {"99999999999999999999", "is not a descriptor open for writing"},
    };
    for (const Case &c : cases) {
        progress_.set(c.value.c_str());
        LogWatch log;
        JxProgressChannel ch = jx_progress_open();
        EXPECT_FALSE(ch.open) << c.value;
        EXPECT_EQ(log.count(c.line), 1u) << c.value << "\n" << log.text();
        // Sending on a refused channel must do nothing; the empty pipe after the loop proves it.
        jx_progress_send(&ch, 6, 0, 0, 1, 1, "first_frame");
    }
    close(ro);
    EXPECT_EQ(drain(), "");

    // Unset and overlong values: no channel and no line.
    for (bool overlong : {false, true}) {
        // Forty digits are dropped silently, unlike the twenty digits above, which are logged.
        progress_.set(overlong ? std::string(40, '1').c_str() : nullptr);
        LogWatch log;
        EXPECT_FALSE(jx_progress_open().open);
        EXPECT_EQ(log.count("jx_progress_open"), 0u);
    }
}

TEST_F(ProgressTest, a_file_the_parent_opened_for_writing)
{
    TempFolder tmp;
    std::string path = tmp / "p.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    set_fd(fd);
    JxProgressChannel c = jx_progress_open();
    ASSERT_TRUE(c.open);
    jx_progress_send(&c, 6, 5, 0, 1, 1, "first_frame");
    // A null text is accepted and still gives a full record, hence 2 * 104 = 208 bytes in the
    // file.
    jx_progress_send(&c, 8, 0, 0, 13, 0, nullptr);
    // Closing the channel also closes the descriptor it was handed, so the test does not close fd
    // itself.
    jx_progress_close(&c);
    EXPECT_FALSE(c.open);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed
    EXPECT_EQ(read_text_file(path).size(), 208u);
    jx_progress_send(&c, 6, 0, 0, 1, 1, "after close"); // nothing, no crash
}

TEST_F(ProgressTest, a_closed_reader_only_fails_the_write)
{
    JxProgressChannel c = jx_progress_open();
    ASSERT_TRUE(c.open);
    close(fds_[0]);
    fds_[0] = -1;
    jx_progress_send(&c, 6, 0, 0, 1, 1, "first_frame");
    // The second send comes after a write has already failed, and must return just as quietly.
    jx_progress_send(&c, 6, 0, 0, 1, 1, "first_frame");
    SUCCEED(); // still running
}
