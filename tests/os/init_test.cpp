// os_init and the facts it gathers, the session log, and the small system queries.
#include "os/os_init.h"

#include "os/os_file.h"
#include "os/os_log.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// Formats a time in local time the way a session file name spells it, such as 2025-01-31_23-59-07,
// so a test can work out the name that a session opened in that second would take.
std::string stamp_of(time_t t)
{
    struct tm local;
    localtime_r(&t, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
    return buf;
}

// The range check comes first, so a range running past the end returns false and the loop never
// reads beyond the string.
bool is_digits(const std::string &s, size_t from, size_t n)
{
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// "<folder>/session_yyyy-MM-dd_HH-mm-ss[_<pid>].log"
bool is_session_name(const std::string &path, const std::string &folder)
{
    std::string head = folder + "/session_";
    if (path.compare(0, head.size(), head) != 0) return false;
    std::string rest = path.substr(head.size());
    // In the shape, d stands for any one digit and every other character must match itself, so
    // month, day and time parts need their leading zeros.
    const char *shape = "dddd-dd-dd_dd-dd-dd";
    for (size_t i = 0; shape[i]; ++i) {
        if (i >= rest.size()) return false;
        if (shape[i] == 'd' ? !is_digits(rest, i, 1) : rest[i] != shape[i]) return false;
    }
    rest = rest.substr(strlen(shape));
    if (!rest.empty() && rest[0] == '_') {
        // Counting starts at 1 to step over the underscore. If n is still 1 after the loop, no
        // digit followed, and a name ending in "_.log" is refused.
        size_t n = 1;
        while (n < rest.size() && is_digits(rest, n, 1)) ++n;
        if (n == 1) return false;
        rest = rest.substr(n);
    }
    return rest == ".log";
}

// The console form of an unpadded line: the seconds right-aligned in eight columns.
std::string padded(const std::string &lines)
{
    std::string out;
    size_t pos = 0;
    while (pos < lines.size()) {
        // Every line passed in must end in a newline, because the next line is taken to start at
        // end + 1.
        size_t end = lines.find('\n', pos);
        std::string line = lines.substr(pos, end - pos + 1);
        // For "[T0: INFO 0.0s] ..." the search starts after ": " at index 5, so level_end is the
        // space at index 9. The "s]" stands at 13, which makes the seconds 13 - 10 = 3 characters
        // wide and the padding five spaces.
        size_t level_end = line.find(' ', line.find(": ") + 2);
        size_t seconds = line.find("s]", level_end) - (level_end + 1);
        // The test for fewer than eight characters also keeps the unsigned subtraction from
        // wrapping when the seconds fill the column or overflow it.
        out += line.substr(0, level_end + 1) + std::string(seconds < 8 ? 8 - seconds : 0, ' ') +
               line.substr(level_end + 1);
        pos = end + 1;
    }
    return out;
}

// Reads the variable on each call, so a test that sets XDG_DATA_HOME gets the folder under its own
// data folder. The variable must be set, as a std::string cannot be built from a null pointer.
std::string logs_folder()
{
    return std::string(getenv("XDG_DATA_HOME")) + "/os_init_test/logs";
}

} // namespace

TEST(init, fills_topology_platform_and_is_idempotent)
{
    os_init();
    const OsCpuTopology *t = os_cpu_topology();
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The count is held against the affinity mask, not the processors installed, so the test also
    // passes where the process is confined to some of them.
    EXPECT_EQ(t->logical_count, (u32)CPU_COUNT(&set));
    EXPECT_GE(t->physical_core_count, 1u);
    EXPECT_EQ(os_cpu_quota(), 0xFFFFFFFFu);

    const OsPlatformInfo *p = os_platform_info();
    EXPECT_STREQ(p->os_name, "Linux");
    EXPECT_GT(p->total_memory, 0u);
    EXPECT_NE(strlen(p->os_version), 0u);
    EXPECT_LT(strlen(p->os_version), sizeof p->os_version);

    const char *session = os_log_session_path();
    os_init(); // the second call changes nothing
    // This compares two pointers, not their characters: the path must stay in the same storage
    // across calls.
    EXPECT_EQ(os_log_session_path(), session);
}

TEST(init, ignores_sigpipe_and_raises_the_open_file_limit)
{
    os_init();
    struct sigaction sa;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // The goal is 16640 files, or the hard limit where that is lower: a hard limit of 4096 makes
    // want 4096, since the soft limit cannot go above the hard one.
    u64 want = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > 16384 + 256 ? 16384 + 256 : rl.rlim_max;
    EXPECT_GE((u64)rl.rlim_cur, want);
    // What os_max_open_files promises can really be opened, with room to spare.
    EXPECT_LE((u64)os_max_open_files() + 64, (u64)rl.rlim_cur);
    stack_t ss;
    // With a null first argument the call only reports the current setting. SS_DISABLE would mean
    // this thread has no alternate stack, and a handler could then not run once the normal stack
    // is used up.
    ASSERT_EQ(sigaltstack(nullptr, &ss), 0);
    EXPECT_FALSE(ss.ss_flags & SS_DISABLE);
    EXPECT_GE(ss.ss_size, 65536u);
}

TEST(init, session_log_matches_the_console_without_padding)
{
    os_init();
    std::string path = os_log_session_path();
    EXPECT_TRUE(is_session_name(path, logs_folder())) << path;
    // Earlier tests of this process may have logged: only what follows is compared.
    const size_t before = read_text_file(path).size();
    // Nothing may be logged between measuring the file and creating the watch, or the two texts
    // compared below would start at different lines.
    LogWatch all;

    CaptureStdout();
    JX_LOG_INFO("test", "first % line", 1);
    JX_LOG_VERBOSE("test", "second line with %", "text");
    std::string console = GetCapturedStdout();

    std::string file = read_text_file(path).substr(before);
    EXPECT_EQ(file, all.text()); // everything logged since, in the same order
    // Console lines differ only by the padding before the seconds.
    size_t first_new = file.find("] init_test.cpp:");
    ASSERT_NE(first_new, std::string::npos);
    // Cuts out the last two lines. The inner search starts before the final newline and finds the
    // end of the line before last; the outer one finds the newline ahead of that line. If only two
    // lines exist it returns npos, and npos + 1 wraps to 0, the start of the text.
    std::string mine = file.substr(file.rfind('\n', file.rfind('\n', file.size() - 2) - 1) + 1);
    EXPECT_EQ(padded(mine), console);
    EXPECT_NE(file.find("] init_test.cpp:"), std::string::npos);
    EXPECT_NE(file.find(": first 1 line\n"), std::string::npos);
}

// Another process started in the same second must not lose its log: the second one adds its
// process id to the name. Runs in a child so that os_init is that process's first.
TEST(init_death, session_log_name_taken_gets_the_process_id)
{
    // In this style the child runs the test program afresh up to the statement below, instead of
    // carrying on from a forked copy in which os_init may already have run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child collects its checks in ok and hands them over as its exit code. Since _exit runs
    // no destructors, the child has to remove the temporary tree itself first.
    EXPECT_EXIT(
        {
            // A data folder of its own: the names it takes could be the parent's session log.
            TempFolder dir;
            setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
            std::string folder = logs_folder();
            os_make_directory(folder.c_str());
            time_t now = time(nullptr);
            // Take this second's and the next second's names, as another process would.
            for (time_t t = now; t <= now + 1; ++t)
                write_text_file(folder + "/session_" + stamp_of(t) + ".log", "other process\n");
            os_init();
            JX_LOG_INFO("test", "mine");
            std::string path = os_log_session_path();
            bool ok = true;
            for (time_t t = now; t <= now + 1; ++t) {
                std::string taken = folder + "/session_" + stamp_of(t) + ".log";
                // Both files must keep their text and neither may be the chosen path. Two seconds
                // are covered because the clock can tick between reading now and opening the
                // session.
                ok = ok && read_text_file(taken) == "other process\n" && path != taken;
            }
            std::string suffix = "_" + std::to_string(getpid()) + ".log";
            ok = ok && path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
            ok = ok && read_text_file(path).find(": mine\n") != std::string::npos;
            remove_tree(dir.path());
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A logs folder close to the longest the data folder may be still gets whole names: a cut
// name would land beside the real logs and, taken twice, truncate an earlier session's log.
TEST(init_death, session_log_name_is_whole_in_a_long_logs_folder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Folder names of at most 100 characters are added until data plus the 18-character tail
    // reaches 500. From a 20-character temporary path, data grows to 121, 222, 323, 424 and then
    // 483, giving 501, still under 512. None of the added folders exists beforehand, so opening
    // the session has to create the whole chain.
    EXPECT_EXIT(
        {
            TempFolder dir;
            const std::string tail = "/os_init_test/logs";
            std::string data = dir.path();
            while (data.size() + tail.size() < 500)
                data += "/" + std::string(std::min<size_t>(100, 500 - data.size() - tail.size()), 'd');
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            os_log_open_session();
            JX_LOG_INFO("test", "long folder");
            std::string path = os_log_session_path();
            bool ok = (data + tail).size() < 512 && is_session_name(path, data + tail) &&
                      read_text_file(path).find(": long folder\n") != std::string::npos;
            remove_tree(dir.path());
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// With no usable data folder the log goes to "logs" under the working folder.
TEST(init_death, session_log_falls_back_to_the_working_folder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The data folder is set to a regular file, under which no folder can be created. Exit code 2
    // sets a failed chdir apart from a failed check, which gives 1.
    EXPECT_EXIT(
        {
            TempFolder dir;
            write_text_file(dir / "not_a_folder", "");
            setenv("XDG_DATA_HOME", (dir / "not_a_folder").c_str(), 1);
            if (chdir(dir.path().c_str()) != 0) _exit(2);
            os_log_open_session();
            JX_LOG_WARN("test", "fallback");
            std::string path = os_log_session_path();
            bool ok = path.rfind(dir.path() + "/logs/session_", 0) == 0 &&
                      read_text_file(path).find(": fallback\n") != std::string::npos;
            remove_tree(dir.path());
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(init, version_text_from_os_release)
{
    // PRETTY_NAME wins over NAME, and only the whole key counts, so PRETTY_NAME_EXTRA is passed
    // over. Leading spaces go but trailing ones stay: two of them and the separator put three
    // before "(1)". Control characters are dropped, an empty release adds no parentheses, and a
    // long name is cut to 63 characters to leave room for the terminator.
    struct Case {
        const char *os_release;
        const char *release;
        const char *text;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64",
         "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"},
        {"PRETTY_NAME='Single Quoted'\n", "6.8.0", "Single Quoted (6.8.0)"},
        {"NAME=Fallback\n", "5.15", "Fallback (5.15)"},
        {"PRETTY_NAME=\"Esc \\\"q\\\" \\\\ x\"\n", "", "Esc \"q\" \\ x"},
        {"PRETTY_NAME=\"  padded  \"\n", "1", "padded   (1)"},
        {"PRETTY_NAME_EXTRA=\"no\"\n", "4.19", "(4.19)"},
        {"", "", ""},
        {"PRETTY_NAME=\"" "A very long distribution name that goes on and on past sixty-three\"", "9.9",
         "A very long distribution name that goes on and on past sixty-th"},
        {"PRETTY_NAME=\"bell\x07name\"", "1", "bellname (1)"},
    };
    for (const Case &c : cases) {
        char out[64];
        u32 n = os_platform_version_text(c.os_release, (u32)strlen(c.os_release), c.release, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.text) << c.os_release;
    }
    char small[8];
    // Eight bytes hold seven of text. "ab" and two two-byte characters take six; a third would
    // need bytes seven and eight and leave no place for the terminator, so the result stops at
    // six.
    EXPECT_EQ(os_platform_version_text("PRETTY_NAME=\"ab\xc3\xa9\xc3\xa9\xc3\xa9\"", 22, "", small, sizeof small), 6u);
    EXPECT_STREQ(small, "ab\xc3\xa9\xc3\xa9"); // cut on a character boundary
}

TEST(init, machine_guid_has_the_guid_shape)
{
    char buf[64];
    u32 n = os_machine_guid(buf, sizeof buf);
    // A system without a machine id is a valid outcome: the function then returns 0 and leaves an
    // empty string, and the shape cannot be checked.
    if (n == 0) {
        EXPECT_STREQ(buf, "");
        GTEST_SKIP() << "no machine id on this system";
    }
    EXPECT_EQ(n, 36u);
    for (u32 i = 0; i < 36; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(dash ? buf[i] == '-' : (buf[i] >= '0' && buf[i] <= '9') || (buf[i] >= 'a' && buf[i] <= 'f'))
            << buf;
    }
    // The text needs 37 bytes with its terminator. One byte short yields nothing at all, never a
    // shortened id.
    char small[36];
    EXPECT_EQ(os_machine_guid(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(os_machine_guid(nullptr, 64), 0u);
}

TEST(init, random_bytes)
{
    u8 a[4096] = {}, b[4096] = {};
    ASSERT_EQ(os_random_bytes(a, sizeof a), 1u);
    ASSERT_EQ(os_random_bytes(b, sizeof b), 1u);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    u32 zeros = 0;
    for (u8 v : a) zeros += v == 0;
    // Each byte is zero with a chance of 1 in 256, so 4096 / 256 = 16 are expected. The array
    // started zeroed, so a fill that stopped halfway would leave over 2000 zeros and fail here.
    EXPECT_LT(zeros, 64u); // about 16 expected
    EXPECT_EQ(os_random_bytes(nullptr, 4), 0u);
    EXPECT_EQ(os_random_bytes(a, 0), 0u);
}

namespace {
// This is the type a signal handler may portably write while the interrupted code reads it later.
volatile sig_atomic_t g_events[2];
i32 count_event(u32 event)
{
    // Events other than 0 and 1 are ignored, which keeps the write inside the array.
    if (event < 2) g_events[event] = g_events[event] + 1;
    return 1;
}
} // namespace

TEST(init, console_control_handler_gets_interrupt_and_break)
{
    g_events[0] = 0;
    g_events[1] = 0;
    ASSERT_EQ(os_set_console_ctrl_handler(count_event), 1u);
    raise(SIGINT);
    raise(SIGTERM);
    // The second SIGINT shows that the handler stays installed after its first delivery. SIGINT
    // arrives as event 0 and SIGTERM as event 1, and the counts are read straight after raise, so
    // the callback must have run by then.
    raise(SIGINT);
    EXPECT_EQ(g_events[0], 2);
    EXPECT_EQ(g_events[1], 1);
    // Passing null puts the default action back, so an interrupt ends the test program again.
    ASSERT_EQ(os_set_console_ctrl_handler(nullptr), 1u);
    struct sigaction sa;
    sigaction(SIGINT, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}
