// The logger before os_init: the clock reads zero, so every line carries "0.0" seconds and a
// console padding of five spaces.
#include "os/os_log.h"

#include "lib/thread_context.h"
#include "support/log_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

struct Captured {
    std::string out, err, tail;
};

// Logs one line and returns what reached standard output, standard error and the ring.
Captured log_captured(i32 level, const char *file, u32 line, const char *format, const FmtArgs *args)
{
    LogWatch watch;
    // Both streams are captured whatever the level, so a line sent to the wrong one, or to both,
    // is noticed.
    CaptureStdout();
    CaptureStderr();
    os_log(level, "test", format, args, file, line);
    Captured c;
    c.out = GetCapturedStdout();
    c.err = GetCapturedStderr();
    c.tail = watch.text();
    return c;
}

// A pseudo-terminal: what is written to the slave can be read back from the master.
struct Pty {
    // A descriptor of -1 was never opened and is not closed. The constructor reports failure only
    // by leaving slave at -1, so a test has to check it before use.
    int master = -1, slave = -1;
    Pty()
    {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        struct termios t;
        if (slave >= 0 && tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t); // no newline translation: read back the exact bytes
            tcsetattr(slave, TCSANOW, &t);
        }
    }
    ~Pty()
    {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    std::string drain()
    {
        std::string out;
        char buf[4096];
        struct pollfd p = {master, POLLIN, 0};
        // The master sees no end of file while the slave is open, so 200 ms of silence marks the
        // end of the output. Each call therefore takes at least that long when it ends this way.
        while (poll(&p, 1, 200) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, (size_t)n);
        }
        return out;
    }
};

} // namespace

TEST(log, level_picks_stream_name_and_padding)
{
    // The last case uses a level with no name of its own: it must still be logged, as UNKNOWN and
    // on standard error.
    struct Case {
        i32 level;
        const char *name;
        bool to_stderr;
    } cases[] = {
        {OS_LOG_VERBOSE, "VERBOSE", false}, {OS_LOG_INFO, "INFO", false}, {OS_LOG_WARN, "WARN", true},
        {OS_LOG_ERROR, "ERROR", true},      {7, "UNKNOWN", true},
    };
    for (const Case &c : cases) {
        auto args = fmt_args(42, "x");
        Captured got = log_captured(c.level, "src/os/log_test.cpp", 77, "value % and %", args.args());
        std::string body = std::string("0.0s] log_test.cpp:77: value 42 and x\n");
        // "0.0" is three characters in a column of eight, so five spaces of padding join the one
        // separating space and six appear here.
        std::string console = std::string("[T0: ") + c.name + "      " + body;
        std::string unpadded = std::string("[T0: ") + c.name + " " + body;
        EXPECT_EQ(c.to_stderr ? got.err : got.out, console) << c.name;
        EXPECT_EQ(c.to_stderr ? got.out : got.err, "") << c.name;
        EXPECT_EQ(got.tail, unpadded) << c.name; // the ring gets the line without padding
    }
}

TEST(log, lines_carry_the_home_lane)
{
    std::string tail;
    std::thread lane([&] {
        static ThreadContext ctx;
        // The 3 given here is the lane that the prefix shows as T3. Threads that bind no context,
        // like those of the interleaving test below, log as T0.
        tctx_create(&ctx, 3, 4, nullptr, nullptr, JX_MB(1), JX_KB(64));
        tctx_bind(&ctx);
        tail = log_captured(OS_LOG_INFO, "l.c", 8, "from lane three", nullptr).tail;
        // Unbinds the context before the thread ends, so the thread does not exit with it still
        // bound.
        tctx_bind(nullptr);
    });
    // The join must come before tail is read, as the other thread writes it.
    lane.join();
    EXPECT_EQ(tail, "[T3: INFO 0.0s] l.c:8: from lane three\n");
}

TEST(log, minimum_level_drops_before_any_work)
{
    const u32 before = os_log_tail()->written;
    os_log_set_min_level(OS_LOG_WARN);
    EXPECT_EQ(os_log_min_level(), OS_LOG_WARN);
    Captured info = log_captured(OS_LOG_INFO, "f.c", 1, "dropped", nullptr);
    EXPECT_EQ(info.out + info.err + info.tail, "");
    // The written count is unchanged, so the dropped line did not even pass through the ring.
    EXPECT_EQ(os_log_tail()->written, before);
    Captured warn = log_captured(OS_LOG_WARN, "f.c", 1, "kept", nullptr);
    EXPECT_NE(warn.tail, "");
    // The minimum stays in force until it is set again, so it goes back to VERBOSE for the tests
    // that follow. Even then a negative level is dropped.
    os_log_set_min_level(OS_LOG_VERBOSE);
    Captured negative = log_captured(-1, "f.c", 1, "never", nullptr);
    EXPECT_EQ(negative.out + negative.err + negative.tail, "");
}

TEST(log, file_name_is_shortened)
{
    // A backslash takes precedence: if the path has one, everything after the last is kept,
    // slashes included. Only a path without backslashes is cut after its last slash. A null name
    // shows as "?".
    struct Case {
        const char *file;
        const char *shown;
    } cases[] = {
        {"src\\os/os_win32.c", "os/os_win32.c"}, // after the last backslash, slashes kept
        {"/abs/path/to/thing.cpp", "thing.cpp"},
        {"C:\\a\\b.cpp", "b.cpp"},
        {"plain.c", "plain.c"},
        {nullptr, "?"},
    };
    for (const Case &c : cases) {
        Captured got = log_captured(OS_LOG_INFO, c.file, 5, "m", nullptr);
        EXPECT_EQ(got.tail, std::string("[T0: INFO 0.0s] ") + c.shown + ":5: m\n") << c.shown;
    }
}

TEST(log, seconds_round_to_tenths)
{
    // Halves round up to the next tenth: 49 ms is 0.0 and 50 ms is 0.1, while 960 ms carries over
    // to 1.0. Negative times show as zero. Huge ones stop at 4294967040 tenths, the largest f32
    // that fits in 32 unsigned bits, and that longest text of 11 characters still fits the 16-byte
    // buffer.
    struct Case {
        f32 ms;
        const char *text;
    } cases[] = {
        {0.0f, "0.0"},       {49.0f, "0.0"},       {50.0f, "0.1"},      {960.0f, "1.0"},
        {12340.0f, "12.3"},  {12360.0f, "12.4"},   {1e6f, "1000.0"},    {123456789.0f, "123456.8"},
        {-5.0f, "0.0"},      {1e30f, "429496704.0"},
    };
    for (const Case &c : cases) {
        char buf[16];
        u32 n = os_log_seconds_text(c.ms, buf);
        EXPECT_EQ(std::string(buf, n), c.text) << c.ms;
    }
}

TEST(log, null_format_and_missing_arguments)
{
    Captured got = log_captured(OS_LOG_INFO, "f.c", 2, nullptr, nullptr);
    // A null format counts as an empty message: the prefix and the newline are still written.
    EXPECT_EQ(got.tail, "[T0: INFO 0.0s] f.c:2: \n");
    got = log_captured(OS_LOG_INFO, "f.c", 2, "a % b %", fmt_args(7).args());
    // A placeholder with no argument left stays in the text as a plain percent sign.
    EXPECT_EQ(got.tail, "[T0: INFO 0.0s] f.c:2: a 7 b %\n");
}

TEST(log, long_message_is_cut_and_line_still_ends)
{
    std::string big(40000, 'z');
    auto args = fmt_args(big.c_str());
    Captured got = log_captured(OS_LOG_INFO, "f.c", 3, "%", args.args());
    std::string prefix = "[T0: INFO 0.0s] f.c:3: ";
    // The capacity includes one byte that holds no message text, hence the - 1; the + 1 is the
    // newline. With a capacity of 32768 and this 23-character prefix, the line is 23 + 32767 + 1 =
    // 32791 bytes.
    ASSERT_EQ(got.tail.size(), prefix.size() + (OS_LOG_MESSAGE_CAPACITY - 1) + 1);
    EXPECT_EQ(got.tail.substr(0, prefix.size()), prefix);
    EXPECT_EQ(got.tail.back(), '\n');
    EXPECT_EQ(got.out.back(), '\n');
}

TEST(log, tail_ring_wraps_and_keeps_the_newest_bytes)
{
    std::string expected; // every line logged here, in order
    const u32 start = os_log_tail()->written;
    // The capture only keeps 1500 lines out of the test's own output; its text is thrown away.
    CaptureStdout();
    for (u32 i = 0; i < 1500; ++i) {
        os_log(OS_LOG_VERBOSE, "test", "ring line % of the wrap test", fmt_args(i).args(), "r.c", 9);
        expected += "[T0: VERBOSE 0.0s] r.c:9: ring line " + std::to_string(i) + " of the wrap test\n";
    }
    GetCapturedStdout();
    const OsLogTail *t = os_log_tail();
    // Each line is 54 characters plus the digits of its number, 85890 bytes in all. That is more
    // than the 65536 the ring holds, so the oldest lines must have been overwritten.
    ASSERT_GT(expected.size(), (size_t)OS_LOG_TAIL_SIZE);
    // written is a running total, not a position in the ring. Unsigned subtraction gives the right
    // difference even if the total passes its 32-bit limit in between.
    EXPECT_EQ(t->written - start, (u32)expected.size());
    EXPECT_EQ(t->wrapped, 1u);

    std::vector<u8> ring(OS_LOG_TAIL_SIZE);
    // The copy comes out oldest byte first, wherever the ring's write position happens to be, so
    // it can be compared directly with the end of expected.
    ASSERT_EQ(os_log_tail_copy(ring.data(), OS_LOG_TAIL_SIZE), (u32)OS_LOG_TAIL_SIZE);
    EXPECT_EQ(std::string((const char *)ring.data(), ring.size()),
              expected.substr(expected.size() - OS_LOG_TAIL_SIZE));
    // Raw layout: byte k of the stream sits at k mod 64 KB.
    u32 last = t->written - 1;
    // The newest byte is number written - 1. As each line ends in "test" and a newline, the byte
    // before it is a 't'.
    EXPECT_EQ(t->bytes[last % OS_LOG_TAIL_SIZE], '\n');
    EXPECT_EQ(t->bytes[(last - 1) % OS_LOG_TAIL_SIZE], 't');

    u8 few[10];
    // A buffer smaller than the ring receives the newest bytes, not the oldest: here the last ten,
    // "wrap test" and its newline.
    ASSERT_EQ(os_log_tail_copy(few, sizeof few), 10u);
    EXPECT_EQ(std::string((const char *)few, 10), "wrap test\n");
}

TEST(log, colours_only_on_a_terminal)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
    struct Case {
        i32 level;
        int fd;
        const char *name;
        const char *colour;
    } cases[] = {
        {OS_LOG_VERBOSE, 1, "VERBOSE", "\033[90m"}, {OS_LOG_INFO, 1, "INFO", ""},
        {OS_LOG_WARN, 2, "WARN", "\033[33m"},       {OS_LOG_ERROR, 2, "ERROR", "\033[31m"},
        {9, 2, "UNKNOWN", ""},
    };
    for (const Case &c : cases) {
        int saved = dup(c.fd);
        ASSERT_EQ(dup2(pty.slave, c.fd), c.fd);
        LogWatch watch;
        os_log(c.level, "test", "on a tty", nullptr, "t.c", 4);
        // The real stream is put back before any expectation runs, so that a failure message
        // reaches the test output and not the pseudo-terminal.
        dup2(saved, c.fd);
        close(saved);
        std::string line = std::string("[T0: ") + c.name + "      0.0s] t.c:4: on a tty";
        // The colour opens ahead of the whole line and is reset before the newline, so it cannot
        // spill onto the next line. INFO and unknown levels get no escape codes at all, and the
        // ring never receives any.
        std::string want = c.colour[0] ? c.colour + line + "\033[0m\n" : line + "\n";
        EXPECT_EQ(pty.drain(), want) << c.name;
        EXPECT_EQ(watch.text(), std::string("[T0: ") + c.name + " 0.0s] t.c:4: on a tty\n");
    }
}

TEST(log, lines_from_many_threads_never_interleave)
{
    LogWatch watch;
    CaptureStdout();
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (u32 i = 0; i < 200; ++i)
                os_log(OS_LOG_VERBOSE, "test", "thread % line %", fmt_args(t, i).args(), "m.c", 1);
        });
    }
    for (std::thread &th : threads) th.join();
    std::string console = GetCapturedStdout();
    std::string text = watch.text();
    size_t want = 0;
    // The threads may run in any order, but the total length does not depend on it, so lost or
    // doubled text shows up before single lines are examined.
    for (u32 t = 0; t < 4; ++t)
        for (u32 i = 0; i < 200; ++i)
            want += ("[T0: VERBOSE 0.0s] m.c:1: thread " + std::to_string(t) + " line " + std::to_string(i) + "\n").size();
    ASSERT_EQ(text.size(), want);
    // Holds the line number expected next from each thread. Lines of different threads may
    // alternate freely, but within one thread the numbers must rise from 0 without a gap.
    u32 next[4] = {};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string one = text.substr(pos, end - pos);
        // 9 is not a valid thread number, so a value that was never parsed cannot pass for one.
        unsigned t = 9, i = 0;
        ASSERT_EQ(sscanf(one.c_str(), "[T0: VERBOSE 0.0s] m.c:1: thread %u line %u", &t, &i), 2) << one;
        ASSERT_LT(t, 4u) << one;
        // Whole and unmixed: the line is exactly what that thread logged.
        EXPECT_EQ(one, "[T0: VERBOSE 0.0s] m.c:1: thread " + std::to_string(t) + " line " + std::to_string(i));
        EXPECT_EQ(i, next[t]++) << one; // each thread's lines in order
        pos = end + 1;
    }
    for (u32 t = 0; t < 4; ++t) EXPECT_EQ(next[t], 200u);
    // The console got the same lines, padded.
    EXPECT_EQ(console.size(), text.size() + 800u * 5u);
}

TEST(log_death, assertions_log_at_error_and_stop)
{
    // Each death statement runs in a child process, so the minimum level raised in the last one
    // does not carry over to other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression: brackets are escaped, " +" accepts the console padding,
    // and the source line number may be anything.
    EXPECT_DEATH(
        { JX_ASSERTF(1 + 1 == 3, "assert triggered: % items over capacity %", 9, 8); },
        "\\[T0: ERROR +0\\.0s\\] log_test\\.cpp:[0-9]+: assert triggered: 9 items over capacity 8\n");
    // Without a message of its own, the assertion reports the source text of its condition.
    EXPECT_DEATH({ JX_ASSERT(strlen("ab") == 3); },
                 "\\[T0: ERROR +0\\.0s\\] log_test\\.cpp:[0-9]+: assert triggered: strlen\\(\"ab\"\\) == 3\n");
    // Raising the minimum level never hides an assertion.
    EXPECT_DEATH(
        {
            os_log_set_min_level(100);
            JX_ASSERTF(false, "assert triggered: still %", "reported");
        },
        "assert triggered: still reported");
}

// What counts as a session log's name when a crash record names one.
TEST(log, session_log_names)
{
    struct Case {
        const char *name;
        u32 is;
    } cases[] = {
        {"session_2025-01-31_23-59-07.log", 1},
        {"session_2025-01-31_23-59-07_4321.log", 1}, // a second process in the same second
        {"session_2025-01-31_23-59-07_.log", 0},     // a process id of no digits
        {"session_2025-01-31_23-59-07.log.txt", 0},
        {"session_2025-1-31_23-59-07.log", 0},
        {"session_2025-01-31_23-59-07_12345678901.log", 0}, // longer than any process id
        {"id_rsa", 0},
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(os_log_is_session_name(c.name), c.is) << c.name;
    char folder[1024];
    EXPECT_GT(os_log_folder(folder, sizeof folder), 0u);
    // Two bytes cannot hold the path, and the result is 0, not the length of a shortened one.
    EXPECT_EQ(os_log_folder(folder, 2), 0u);
}
