// Crash capture pieces that run without crashing: arming, the record writer, the header
// block, the log tail, the stack walk from a signal context, the watchdog's capture of a
// running thread, the report's names and its stack trace text. Each test runs in a process of
// its own, so arming and the crash claim (both once per process) start fresh.
#include "os/os_crash.h"

#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_thread.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Finds a file by the end of its name, because a record is named after an id the test doesn't know
// beforehand. When several names match, the last one readdir returns wins, so tests that write
// repeatedly rely on the folder holding a single match with the newest content.
std::string record_text(const std::string &folder, const char *suffix = ".jxcrash")
{
    std::string found;
    std::string listing = folder;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            size_t n = strlen(suffix);
            // The strict comparison wants at least one character before the suffix. Matching at
            // the end of the name keeps ".jxcrash" from accepting a leftover ".jxcrash.tmp".
            if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
                found = folder + "/" + name;
        }
        closedir(d);
    }
    // A folder that can't be opened and a folder without a match both give an empty string, which
    // the tests read as "no record".
    return found.empty() ? std::string() : read_text_file(found);
}

// The value of the first line with that key ("" when missing).
std::string value_of(const std::string &text, const std::string &key)
{
    // Searches backwards from the log tail, so logged text that looks like a record line is never
    // taken for one. If a key repeats, the line nearest the tail is found. Without a log tail the
    // whole text is searched.
    size_t at = text.rfind("\n" + key + " ", text.find("\nlog_tail "));
    // The first line has no line feed before it, so the search above can't find it and it is
    // compared directly.
    if (text.compare(0, key.size() + 1, key + " ") == 0) at = 0;
    else if (at == std::string::npos) return "";
    else ++at;
    // Skips the key and one space: for "lane 5" at position 0 the value starts at 5. A key may
    // itself contain a space, which is how "reg rip" is looked up.
    size_t start = at + key.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The text between the "log_file" line and the "thread" line: the header block.
std::string header_in(const std::string &text)
{
    // Moves to the character after the log_file line's line feed. The block ends at the first
    // "thread 0x" from there, so a header containing that text would come back shortened.
    size_t a = text.find("\nlog_file ");
    a = text.find('\n', a + 1) + 1;
    size_t b = text.find("thread 0x", a);
    return text.substr(a, b - a);
}

// Gives each register a different value, its index times 0x1000, so a swapped or skipped register
// shows up in the text: rip, at index 16, must read 0x10000.
OsCrashRegisters sample_registers(void)
{
    OsCrashRegisters r = {};
    for (u32 i = 0; i < OS_CRASH_REG_COUNT; ++i) r.r[i] = 0x1000ull * i;
    r.rflags = 0x246;
    return r;
}

// Writes a record from fixed values, so the tests can compare exact text. Returns the writer's
// result: 1 when the record was written, 0 when it was not. Lane -1 stands for a thread that is no
// lane.
u32 write_sample(const char *name = "SIGSEGV", i32 lane = -1)
{
    OsCrashRegisters regs = sample_registers();
    const u64 frames[] = {0x401000, 0x402abc};
    return os_crash_write_record(11, name, 0x10, &regs, frames, 2, 0x1234, lane);
}

} // namespace

// --- arming ------------------------------------------------------------------------------

TEST(crash, arming_refuses_bad_folders_then_keeps_the_first_good_one)
{
    TempFolder tmp;
    ASSERT_TRUE(write_text_file(tmp / "file", "x"));
    // As many characters as the capacity, which leaves no room for the terminator.
    std::string too_long(OS_CRASH_PATH_CAPACITY, 'a');
    // The two strings made only of separators have no folder name left once trailing separators
    // are trimmed.
    const char *bad[] = {nullptr, "", "///", "\\\\", too_long.c_str()};
    for (const char *f : bad) EXPECT_EQ(os_crash_capture_install(f), 0u) << (f ? f : "null");
    // The parent is a regular file, so the folder can't be created.
    EXPECT_EQ(os_crash_capture_install((tmp / "file/below").c_str()), 0u);
    // A refused folder must not use up the one arming; the good folder below still has to be
    // accepted.
    EXPECT_EQ(os_crash_capture_armed(), 0u);

    // Backslashes separate too; trailing separators go.
    std::string folder = tmp.path() + "\\store\\pending\\/";
    ASSERT_EQ(os_crash_capture_install(folder.c_str()), 1u);
    EXPECT_EQ(os_crash_capture_armed(), 1u);
    // A later call reports success because capture is armed, but its folder is neither used nor
    // created, as the last check of this test shows.
    EXPECT_EQ(os_crash_capture_install((tmp / "other").c_str()), 1u);
    ASSERT_EQ(write_sample(), 1u);
    std::string text = record_text(tmp / "store/pending");
    EXPECT_FALSE(text.empty());
    std::string id = value_of(text, "id");
    struct stat a, b;
    ASSERT_EQ(stat((tmp / ("store/pending/" + id + ".jxcrash")).c_str(), &a), 0);
    ASSERT_EQ(stat((tmp / "store/last.jxcrash").c_str(), &b), 0);
    // An equal inode means last.jxcrash is a second link to the record, placed beside the pending
    // folder, and not a copy of it.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_NE(stat((tmp / "other").c_str(), &b), 0);
}

TEST(crash, default_store_follows_localappdata_then_the_data_folder)
{
    TempFolder tmp;
    char out[OS_CRASH_PATH_CAPACITY];
    struct Case {
        bool set;
        std::string localappdata;
        std::string expected;
    };
    // A LOCALAPPDATA with text in it wins, and its trailing slashes are dropped. Set but empty
    // counts the same as unset, and the path then comes from XDG_DATA_HOME.
    const Case cases[] = {
        {true, tmp.path() + "/lad", tmp.path() + "/lad/jx/crashes/pending"},
        {true, tmp.path() + "/lad//", tmp.path() + "/lad/jx/crashes/pending"},
        {true, "", tmp.path() + "/xdg/jx/crashes/pending"},
        {false, "", tmp.path() + "/xdg/jx/crashes/pending"},
    };
    ScopedEnv data_home("XDG_DATA_HOME", (tmp.path() + "/xdg").c_str());
    ScopedEnv localappdata("LOCALAPPDATA", nullptr);
    for (const Case &c : cases) {
        const std::string &lad = c.localappdata;
        localappdata.set(c.set ? lad.c_str() : nullptr);
        u32 n = os_crash_default_folder(out, sizeof out);
        EXPECT_EQ(std::string(out), c.expected) << lad;
        // The returned length leaves out the terminator.
        EXPECT_EQ(n, c.expected.size());
    }
    // A path that does not fit is refused whole.
    localappdata.set(tmp.path().c_str());
    // Too small for any temporary path: "/jx/crashes/pending" alone takes 19 characters.
    char small[16];
    EXPECT_EQ(os_crash_default_folder(small, sizeof small), 0u);
    // The buffer must hold an empty string, since a shortened path could name some other folder.
    EXPECT_EQ(small[0], 0);
}

TEST(crash, default_store_gives_way_to_the_armed_folder_once)
{
    TempFolder tmp;
    ScopedEnv localappdata("LOCALAPPDATA", (tmp.path() + "/lad").c_str());
    ASSERT_EQ(os_crash_capture_install_default(), 1u);
    // Installing the default again succeeds and changes nothing.
    ASSERT_EQ(os_crash_capture_install_default(), 1u);
    ASSERT_EQ(write_sample(), 1u);
    EXPECT_FALSE(record_text(tmp / "lad/jx/crashes/pending").empty());

    // An explicit folder replaces the default one even after a record has gone there. This is the
    // only replacement: the two calls that follow return 1 but leave the folder as it is, so the
    // next record must land under diag.
    ASSERT_EQ(os_crash_capture_install((tmp / "diag/crashes/pending").c_str()), 1u);
    EXPECT_EQ(os_crash_capture_install((tmp / "third").c_str()), 1u);
    EXPECT_EQ(os_crash_capture_install_default(), 1u);
    ASSERT_EQ(write_sample(), 1u);
    EXPECT_FALSE(record_text(tmp / "diag/crashes/pending").empty());
    struct stat st;
    EXPECT_NE(stat((tmp / "third").c_str(), &st), 0);
}

// --- the record --------------------------------------------------------------------------

TEST(crash, unarmed_capture_writes_nothing)
{
    TempFolder tmp;
    // Points the default store into the temporary folder, so a write that armed capture by itself
    // would leave a visible "lad" folder.
    ScopedEnv localappdata("LOCALAPPDATA", (tmp.path() + "/lad").c_str());
    EXPECT_EQ(write_sample(), 0u);
    struct stat st;
    EXPECT_NE(stat((tmp / "lad").c_str(), &st), 0);
}

TEST(crash, record_lines_and_values)
{
    TempFolder tmp;
    ASSERT_EQ(os_crash_capture_install((tmp / "pending").c_str()), 1u);
    // 109 bytes: nine up to and including the 0x7f, then 100 letters. After the cut to 64 bytes,
    // 55 of the letters remain.
    std::string long_name = std::string("BAD\tNAME\x7f") + std::string(100, 'n');
    ASSERT_EQ(write_sample(long_name.c_str(), 5), 1u);
    std::string text = record_text(tmp / "pending");

    // The order is part of the format. No header has been set here, so "thread" directly follows
    // "log_file".
    const char *const expected_keys[] = {
        "jxcrash", "id", "time_ms", "uptime_ms", "platform", "arch", "pid", "exe", "log_file",
        "thread", "lane", "signal", "signal_name", "code", "fault_addr"};
    size_t at = 0;
    for (const char *key : expected_keys) {
        size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        // Comparing the space as well keeps a longer key with the same beginning from passing,
        // such as "signal_name" for "signal".
        EXPECT_EQ(text.compare(at, strlen(key) + 1, std::string(key) + " "), 0)
            << "expected " << key << " at: " << text.substr(at, end - at);
        at = end + 1;
    }
    // The loop leaves the position just after the fault_addr line, so this also checks that
    // nothing stands between that line and the registers.
    std::string regs = text.substr(at, text.find("frame ", at) - at);
    EXPECT_EQ(regs,
              "reg rax 0x0\nreg rbx 0x1000\nreg rcx 0x2000\nreg rdx 0x3000\nreg rdi 0x4000\n"
              "reg rsi 0x5000\nreg rbp 0x6000\nreg rsp 0x7000\nreg r8 0x8000\nreg r9 0x9000\n"
              "reg r10 0xa000\nreg r11 0xb000\nreg r12 0xc000\nreg r13 0xd000\nreg r14 0xe000\n"
              "reg r15 0xf000\nreg rip 0x10000\nreg rflags 0x246\n");
    EXPECT_NE(text.find("\nframe 0x401000\nframe 0x402abc\nmodule 0x"), std::string::npos);
    EXPECT_EQ(value_of(text, "jxcrash"), "1");
    EXPECT_EQ(value_of(text, "platform"), "linux");
    EXPECT_EQ(value_of(text, "pid"), std::to_string(getpid()));
    EXPECT_EQ(value_of(text, "thread"), "0x1234");
    EXPECT_EQ(value_of(text, "lane"), "5");
    EXPECT_EQ(value_of(text, "signal"), "11");
    // The writer takes no signal code as an argument, and the record then shows 0.
    EXPECT_EQ(value_of(text, "code"), "0");
    EXPECT_EQ(value_of(text, "fault_addr"), "0x10");
    // Control bytes become spaces; the name is cut at 64 bytes.
    EXPECT_EQ(value_of(text, "signal_name"), ("BAD NAME " + std::string(100, 'n')).substr(0, 64));
    // The closing line is what tells a complete record from one that was cut short.
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");
}

TEST(crash, record_without_registers_or_lane)
{
    TempFolder tmp;
    ASSERT_EQ(os_crash_capture_install((tmp / "pending").c_str()), 1u);
    ASSERT_EQ(os_crash_write_record(6, "SIGABRT", 0, nullptr, nullptr, 0, 7, -1), 1u);
    std::string text = record_text(tmp / "pending");
    EXPECT_EQ(value_of(text, "lane"), "-1");
    EXPECT_EQ(value_of(text, "fault_addr"), "0x0");
    EXPECT_EQ(text.find("\nreg "), std::string::npos);
    EXPECT_EQ(text.find("\nframe "), std::string::npos);
    // Missing registers and frames leave no placeholder: the module lines follow fault_addr at
    // once. A lane of -1 and a fault address of 0 are still written out.
    EXPECT_NE(text.find("fault_addr 0x0\nmodule 0x"), std::string::npos);
}

TEST(crash, header_block_is_cut_and_ends_with_a_line_feed)
{
    TempFolder tmp;
    ASSERT_EQ(os_crash_capture_install((tmp / "pending").c_str()), 1u);
    std::string long_text(5000, 'h');
    std::string newline_at_end(5000, 'h');
    // Index 4095 is the last byte kept by the cut at 4096. The text then already ends in a line
    // feed, and no second one may be added.
    newline_at_end[4095] = '\n';
    struct Case {
        const char *text;
        u32 length;
        std::string expected;
    };
    // The third case keeps 4096 bytes and gains a line feed, 4097 in total. The last two run after
    // a header was set, so they also show that a zero length or a null text clears it.
    const Case cases[] = {
        {"app_kind 3\nsession 9", 20, "app_kind 3\nsession 9\n"},
        {"app_kind 3\n", 11, "app_kind 3\n"},
        {long_text.c_str(), 5000, std::string(4096, 'h') + "\n"},
        {newline_at_end.c_str(), 5000, newline_at_end.substr(0, 4096)},
        {"ignored", 0, ""},
        {nullptr, 12, ""},
    };
    for (const Case &c : cases) {
        os_crash_set_header(c.text, c.length);
        ASSERT_EQ(write_sample(), 1u);
        EXPECT_EQ(header_in(record_text(tmp / "pending")), c.expected) << c.length;
    }
}

TEST(crash, log_tail_carries_the_newest_log_bytes)
{
    TempFolder tmp;
    ASSERT_EQ(os_crash_capture_install((tmp / "pending").c_str()), 1u);
    std::vector<u8> copy(OS_LOG_TAIL_SIZE);
    for (u32 lines : {1u, 2000u}) { // one short line, then enough to wrap the ring
        for (u32 i = 0; i < lines; ++i) JX_LOG_INFO("test", "tail line % of %", i, lines);
        ASSERT_EQ(write_sample(), 1u);
        std::string text = record_text(tmp / "pending");
        size_t at = text.find("\nlog_tail ");
        ASSERT_NE(at, std::string::npos);
        size_t nl = text.find('\n', at + 1);
        // "\nlog_tail " is ten characters long, so the number starts at offset 10. It gives the
        // byte count of the tail that follows on the next line.
        u32 n = (u32)strtoul(text.c_str() + at + 10, nullptr, 10);
        // Copies the same tail again to compare with the record. The two agree only as long as
        // nothing is logged between the write and this call.
        u32 expected = os_log_tail_copy(copy.data(), (u32)copy.size());
        EXPECT_EQ(n, expected);
        EXPECT_EQ(text.substr(nl + 1, n), std::string(copy.begin(), copy.begin() + expected));
        // The writer adds a line feed of its own after the counted bytes, whatever byte the tail
        // ends with.
        EXPECT_EQ(text.substr(nl + 1 + n), "\nend\n");
        if (lines > 1) {
            EXPECT_EQ(n, (u32)OS_LOG_TAIL_SIZE);
        }
    }
}

TEST(crash, failed_write_leaves_the_temporary_file)
{
    TempFolder tmp;
    ASSERT_EQ(os_crash_capture_install((tmp / "pending").c_str()), 1u);
    // By default this signal ends the process when a file grows past its limit. Ignored, it lets
    // the write fail with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {200, 200};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(write_sample(), 0u);
    EXPECT_EQ(record_text(tmp / "pending"), "");
    // The first 200 bytes stay under the temporary name. The final name and last.jxcrash don't
    // appear, so a reader looking for ".jxcrash" files doesn't meet a partial record.
    EXPECT_EQ(record_text(tmp / "pending", ".jxcrash.tmp").size(), 200u);
    struct stat st;
    EXPECT_NE(stat((tmp / "last.jxcrash").c_str(), &st), 0);
}

// --- registers, the walk, threads --------------------------------------------------------

TEST(crash, safe_read_reports_unreadable_memory)
{
    u64 value = 0x1122334455667788ull, out = 0;
    EXPECT_EQ(os_crash_safe_read(&out, (u64)&value, 8), 1u);
    EXPECT_EQ(out, value);
    EXPECT_EQ(os_crash_safe_read(&out, 0x10, 8), 0u);
    // Eight bytes from here would run past the top of the address space and wrap around to 4.
    EXPECT_EQ(os_crash_safe_read(&out, ~0ull - 3, 8), 0u);
    // Reading zero bytes succeeds even at an unreadable address.
    EXPECT_EQ(os_crash_safe_read(&out, 0x10, 0), 1u);
}

TEST(crash, lane_of_thread_finds_bound_lanes_only)
{
    ThreadContext ctx;
    tctx_create(&ctx, 3, 4, nullptr, nullptr, JX_KB(64), JX_KB(64));
    tctx_bind(&ctx);
    EXPECT_EQ(os_crash_lane_of_thread(os_current_thread_id()), 3);
    EXPECT_EQ(os_crash_lane_of_thread(0x7ffffffe), -1);
    // Only lane 3 is bound here; id 0 must not match a lane that has no thread.
    EXPECT_EQ(os_crash_lane_of_thread(0), -1);
}

namespace {

// Carries values between a test and its signal handler, which can't take or return any of its own.
// The test sets fake_return and null_ip before raising; the handler fills in the rest. Since raise
// runs the handler on the calling thread before it returns, no locking is needed.
struct WalkResult {
    u64 frames[32];
    u32 count;
    u64 rip_before, rip_after, rsp_after;
    u64 fake_return;
    bool null_ip;
};
WalkResult g_walk;

void walk_in_handler(int, siginfo_t *, void *ucontext)
{
    ucontext_t *uc = (ucontext_t *)ucontext;
    greg_t *g = uc->uc_mcontext.gregs;
    g_walk.rip_before = (u64)g[REG_RIP];
    // Kept so they can be put back before the handler returns: the kernel reloads the registers
    // from this context, and a rip of 0 would make the thread continue at address 0.
    greg_t rip = g[REG_RIP], rsp = g[REG_RSP];
    // Lives in the handler's own frame, so it stays readable for the whole walk.
    u64 fake_stack[4] = {g_walk.fake_return, 0, 0, 0};
    if (g_walk.null_ip) {
        // As after a call through a null pointer: nothing at 0, the return address on top.
        g[REG_RIP] = 0;
        g[REG_RSP] = (greg_t)fake_stack;
    }
    g_walk.count = os_crash_walk_stack(ucontext, g_walk.frames, 32);
    // Read before the restore below, so these show what the walk itself left in the context.
    g_walk.rip_after = (u64)g[REG_RIP];
    g_walk.rsp_after = (u64)g[REG_RSP];
    g[REG_RIP] = rip;
    g[REG_RSP] = rsp;
}

extern "C" __attribute__((noinline)) void walk_probe(void)
{
    raise(SIGUSR1);
    // Gives the function something to do after raise, so the call can't become a tail jump.
    // Otherwise no return address inside walk_probe would be on the stack to find.
    __asm__ volatile("" ::: "memory");
}

// Accepts a window of 64 bytes, as the function's size isn't known here. The start itself is
// excluded because a return address always lies after a call instruction.
bool inside_probe(u64 address)
{
    return address > (u64)&walk_probe && address < (u64)&walk_probe + 64;
}

} // namespace

TEST(crash, walk_from_a_signal_context_reaches_the_interrupted_caller)
{
    struct sigaction sa = {};
    sa.sa_sigaction = walk_in_handler;
    sa.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
    g_walk = {};
    walk_probe();
    ASSERT_GE(g_walk.count, 2u);
    EXPECT_EQ(g_walk.frames[0], g_walk.rip_before);
    bool found = false;
    // The C library's own frames for raise may come first, so the probe is looked for in frames 1
    // to 7 and not at a fixed place.
    for (u32 i = 1; i < g_walk.count && i < 8; ++i) found = found || inside_probe(g_walk.frames[i]);
    EXPECT_TRUE(found);

    // At address 0 the walk records 0, then the return address at the stack pointer, and
    // leaves the context as it found it.
    g_walk = {};
    g_walk.null_ip = true;
    // Points past the function's start, as a real return address would.
    g_walk.fake_return = (u64)&walk_probe + 9;
    walk_probe();
    ASSERT_GE(g_walk.count, 2u);
    EXPECT_EQ(g_walk.frames[0], 0u);
    EXPECT_EQ(g_walk.frames[1], g_walk.fake_return);
    // Still 0 and not the return address, so the context was not left changed by the walk.
    EXPECT_EQ(g_walk.rip_after, 0u);
}

namespace {

// The handshake with the watched thread: g_spinning tells the test that the lane is inside its
// loop, g_stop tells the lane to leave it.
u32 g_spinning = 0;
u32 g_stop = 0;
ThreadContext g_lane_ctx;

extern "C" __attribute__((noinline)) void watched_spin(void)
{
    // Set inside this function and not by its caller, so that a capture made once the flag is seen
    // finds the thread here.
    __atomic_store_n(&g_spinning, 1u, __ATOMIC_RELEASE);
    while (!__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE)) {
    }
}

void watched_lane(void *)
{
    // Must come before the flag is raised: the test looks up the thread id of lane 2 as soon as it
    // sees the flag.
    tctx_bind(&g_lane_ctx);
    watched_spin();
}

} // namespace

TEST(crash, watchdog_record_of_a_running_lane_lets_it_go_on)
{
    TempFolder tmp;
    ASSERT_EQ(os_crash_handlers_install(), 1u);
    ASSERT_EQ(os_crash_capture_install((tmp / "pending").c_str()), 1u);
    tctx_create(&g_lane_ctx, 2, 3, nullptr, nullptr, JX_KB(64), JX_KB(64));
    OsThread *t = os_thread_create(watched_lane, nullptr);
    ASSERT_NE(t, nullptr);
    while (!__atomic_load_n(&g_spinning, __ATOMIC_ACQUIRE)) {
    }
    u64 tid = lane_native_thread_id(2);
    ASSERT_EQ(os_crash_write_watchdog(tid), 1u);
    std::string text = record_text(tmp / "pending");
    EXPECT_EQ(value_of(text, "signal"), "6");
    EXPECT_EQ(value_of(text, "signal_name"), "LANE_WATCHDOG");
    EXPECT_EQ(strtoull(value_of(text, "thread").c_str() + 2, nullptr, 16), tid);
    EXPECT_EQ(value_of(text, "lane"), "2");
    u64 rip = strtoull(value_of(text, "reg rip").c_str() + 2, nullptr, 16);
    // The start counts here, unlike in inside_probe, because an interrupted thread can stand on
    // any instruction.
    EXPECT_TRUE(rip >= (u64)&watched_spin && rip < (u64)&watched_spin + 64) << std::hex << rip;
    EXPECT_NE(text.find("\nframe 0x" + value_of(text, "reg rip").substr(2) + "\n"), std::string::npos);
    // The lane was resumed: it sees the stop flag and ends.
    __atomic_store_n(&g_stop, 1u, __ATOMIC_RELEASE);
    EXPECT_EQ(os_thread_join(t, 5000000), 1u);
    // The crash is claimed: no second record.
    EXPECT_EQ(os_crash_write_watchdog(tid), 0u);
}

TEST(crash, watchdog_record_of_no_thread_is_the_callers_own)
{
    TempFolder tmp;
    ASSERT_EQ(os_crash_capture_install((tmp / "pending").c_str()), 1u);
    // Thread id 0 asks for a record of the calling thread, with its registers and frames captured
    // on the spot.
    ASSERT_EQ(os_crash_write_watchdog(0), 1u);
    std::string text = record_text(tmp / "pending");
    EXPECT_EQ(strtoull(value_of(text, "thread").c_str() + 2, nullptr, 16), os_current_thread_id());
    EXPECT_NE(value_of(text, "reg rsp"), "0x0");
    EXPECT_NE(text.find("\nframe 0x"), std::string::npos);
}

// --- the report's pieces -----------------------------------------------------------------

TEST(crash, exception_names_by_signal_and_code)
{
    const u64 rsp = 0x7ffff0000000ull;
    struct Case {
        int signal, code;
        u64 fault;
        const char *name;
    };
    // A SIGSEGV counts as stack overflow when the fault lies up to 64 KiB below the stack pointer:
    // 0x7fffefff0000 still does, one byte lower does not. With SI_USER the signal was sent and not
    // caused by a memory access, so the address is disregarded even though it equals rsp. Codes
    // and signals without a name of their own give UNKNOWN_EXCEPTION.
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0x10, "ACCESS_VIOLATION"},
        {SIGSEGV, SEGV_ACCERR, 0x10, "ACCESS_VIOLATION"},
        {SIGSEGV, SEGV_MAPERR, rsp - 8, "STACK_OVERFLOW"},
        {SIGSEGV, SEGV_MAPERR, rsp - JX_KB(64), "STACK_OVERFLOW"},
        {SIGSEGV, SEGV_MAPERR, rsp - JX_KB(64) - 1, "ACCESS_VIOLATION"},
        {SIGSEGV, SI_USER, rsp, "ACCESS_VIOLATION"},
        {SIGBUS, BUS_ADRALN, 1, "DATATYPE_MISALIGNMENT"},
        {SIGBUS, BUS_ADRERR, 1, "IN_PAGE_ERROR"},
        {SIGILL, ILL_ILLOPC, 1, "ILLEGAL_INSTRUCTION"},
        {SIGILL, ILL_PRVOPC, 1, "PRIV_INSTRUCTION"},
        {SIGFPE, FPE_INTDIV, 1, "INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_INTOVF, 1, "INT_OVERFLOW"},
        {SIGFPE, FPE_FLTDIV, 1, "FLT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTOVF, 1, "FLT_OVERFLOW"},
        {SIGFPE, FPE_FLTUND, 1, "FLT_UNDERFLOW"},
        {SIGFPE, FPE_FLTRES, 1, "FLT_INEXACT_RESULT"},
        {SIGFPE, FPE_FLTINV, 1, "FLT_INVALID_OPERATION"},
        {SIGFPE, FPE_FLTSUB, 1, "UNKNOWN_EXCEPTION"},
        {SIGTRAP, SI_KERNEL, 0, "BREAKPOINT"},
        {SIGTRAP, TRAP_BRKPT, 0, "BREAKPOINT"},
        {SIGTRAP, TRAP_TRACE, 0, "SINGLE_STEP"},
        {SIGABRT, SI_TKILL, 0, "ABORT"},
        {SIGUSR1, 0, 0, "UNKNOWN_EXCEPTION"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(os_crash_exception_name(c.signal, c.code, c.fault, rsp), c.name)
            << c.signal << " " << c.code << " " << std::hex << c.fault;
}

TEST(crash, access_kind_from_the_page_fault_code)
{
    // These are x86 page fault error bits: 0x1 protection, 0x2 write, 0x4 user mode, 0x10
    // instruction fetch. Protection and user mode don't affect the answer, so 0x14 and 0x15 are
    // both execute.
    EXPECT_EQ(os_crash_access_kind(0x4), OS_CRASH_ACCESS_READ);   // user, read, not present
    EXPECT_EQ(os_crash_access_kind(0x6), OS_CRASH_ACCESS_WRITE);  // user, write
    EXPECT_EQ(os_crash_access_kind(0x7), OS_CRASH_ACCESS_WRITE);  // write, protection
    EXPECT_EQ(os_crash_access_kind(0x14), OS_CRASH_ACCESS_EXECUTE);
    EXPECT_EQ(os_crash_access_kind(0x15), OS_CRASH_ACCESS_EXECUTE);
}

TEST(crash, stack_trace_text)
{
    // JX_TEST_BINARY_DIR must be set, because a std::string can't be built from a null pointer.
    std::string lib = std::string(getenv("JX_TEST_BINARY_DIR")) + "/tests/libos_crash_nosym.so";
    void *handle = dlopen(lib.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    u64 entry = (u64)dlsym(handle, "nosym_entry");
    // dlsym can't find the hidden function by name, so the library hands out its address through
    // an exported call.
    u64 hidden = (u64)((void *(*)(void))dlsym(handle, "nosym_hidden_address"))();
    Dl_info info;
    ASSERT_NE(dladdr((void *)entry, &info), 0);
    u64 base = (u64)info.dli_fbase;
    char hex[32];
    // Offsets count from the module's load address, so they stay the same wherever the library is
    // mapped.
    snprintf(hex, sizeof hex, "%llx", (unsigned long long)(hidden + 2 - base));

    char out[1024];
    // Unmapped memory, a function without a symbol, and a return address in a named one.
    const u64 frames[] = {0x10, hidden + 2, entry + 5};
    u32 n = os_crash_format_stack(out, sizeof out, frames, 3, 0);
    std::string expected = std::string("\n===== STACK TRACE =====\n") + "  [0] 0x10\n" +
                           "  [1] libos_crash_nosym.so+0x" + hex + "\n" +
                           "  [2] libos_crash_nosym.so!nosym_entry+0x5\n" +
                           "=======================\n";
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(n, expected.size());

    // A range is numbered from 0; an empty one has only the frame lines around it.
    n = os_crash_format_stack(out, sizeof out, frames, 1, 0);
    EXPECT_EQ(std::string(out), "\n===== STACK TRACE =====\n  [0] 0x10\n=======================\n");
    n = os_crash_format_stack(out, sizeof out, frames, 3, 3);
    EXPECT_EQ(std::string(out), "\n===== STACK TRACE =====\n=======================\n");
    // Starts at index 2, yet the frame is printed as [0].
    n = os_crash_format_stack(out, sizeof out, frames, 3, 2);
    // The heading and its two line feeds take 25 characters, so the frame line must follow
    // immediately.
    EXPECT_EQ(std::string(out).find("  [0] libos_crash_nosym.so!nosym_entry+0x5\n"), 25u);

    // A small buffer is cut and stays terminated.
    char small[30];
    // Room for 29 characters: the heading fits and the cut falls in the first frame line. The
    // result is the length actually written, unlike snprintf, which returns the length it would
    // have needed.
    n = os_crash_format_stack(small, sizeof small, frames, 3, 0);
    EXPECT_LT(n, sizeof small);
    EXPECT_EQ(strlen(small), n);
    // Comes last because the addresses can be named only while the library is loaded.
    dlclose(handle);
}
