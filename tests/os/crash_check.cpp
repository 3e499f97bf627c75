// Runs the crash helper once per case in a folder of its own and reads what it left: the
// native record (keys in order, values, registers, frames named by addr2line, module build
// ids equal to readelf's), the "last.jxcrash" link, and the plain-text report in the file
// and on standard error.
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer installs signal handling of its own, so expect_died_by tolerates a failing exit
// code in this build, and the checks that EQUALS_LINE ends standard error are skipped.
static const bool SANITIZED = true;
#else
static const bool SANITIZED = false;
#endif

// The order matters: expect_well_formed compares the record's reg lines with this table by
// position. A name added here also needs the literal 18 there changed.
static const char *const REG_NAMES[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi",
                                        "rbp", "rsp", "r8",  "r9",  "r10", "r11",
                                        "r12", "r13", "r14", "r15", "rip", "rflags"};
static const char EQUALS_LINE[] = "===========================\n";

static std::string env_or_empty(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

static bool starts_with(const std::string &s, const std::string &prefix)
{
    // compare clamps the length to what s holds, so a string shorter than the prefix is unequal
    // instead of throwing.
    return s.compare(0, prefix.size(), prefix) == 0;
}

static bool ends_with(const std::string &s, const std::string &suffix)
{
    // The size test has to come first: with a suffix longer than s the subtraction would wrap, and
    // compare throws for a start past the end.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

static bool contains(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

// Returns full paths in readdir's order, which is unsorted; callers therefore use an entry by
// index after checking that there is exactly one. A folder that cannot be opened gives an empty
// list, the same as a folder without matches.
static std::vector<std::string> list_files(const std::string &folder, const std::string &suffix)
{
    std::vector<std::string> out;
    DIR *d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(folder + "/" + name);
    }
    closedir(d);
    return out;
}

// Text without the 0x prefix gives all ones instead of 0, so a missing or malformed field cannot
// pass for a null address: "0x10" gives 16, "10" gives ~0.
static u_int64_t parse_hex(const std::string &s)
{
    return starts_with(s, "0x") ? strtoull(s.c_str() + 2, nullptr, 16) : ~0ull;
}

// --- running the helper --------------------------------------------------------------------

struct HelperRun {
    std::string dir;          // working folder of the run
    std::string crash_root;   // LOCALAPPDATA/jx/crashes
    // Raw waitpid status; decode it with the WIF macros, and rely on it only when finished is set.
    int status = 0;
    // Set when the helper was reaped within the waiting time. It stays false after a time-out or a
    // failed fork.
    bool finished = false;
    std::string out;
    std::string err;
    std::map<std::string, u_int64_t> threads; // "main", "lane", ... from the helper's output
};

// Forks and executes the helper with its output sent to files in the temporary folder, polls until
// it ends, then reads the files back. With files instead of pipes the helper cannot block on a
// full pipe while the parent is merely waiting. The TempFolder must outlive the returned run,
// because later checks read the record and report through its paths.
static HelperRun run_helper(const TempFolder &tmp, const char *which)
{
    HelperRun run;
    run.dir = tmp.path();
    run.crash_root = run.dir + "/lad/jx/crashes";
    std::string helper = env_or_empty("JX_CRASH_HELPER");
    std::string nosym = env_or_empty("JX_CRASH_NOSYM");
    std::string out_path = run.dir + "/stdout.txt", err_path = run.dir + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // The report is looked for in a "crashes" folder under run.dir, so the helper has to start
        // there. Setup failures leave by _exit with 120 or 121, which skips the parent's exit
        // handlers and its copied stdio buffers; expect_died_by then prints the status.
        if (chdir(run.dir.c_str()) != 0) _exit(120);
        // These two variables tie the helper's output to the temporary folder: crash_root is
        // derived from the first, and expect_well_formed requires log_file to lie under the
        // second.
        setenv("LOCALAPPDATA", (run.dir + "/lad").c_str(), 1);
        setenv("XDG_DATA_HOME", (run.dir + "/xdg").c_str(), 1);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(121);
        dup2(o, 1);
        dup2(e, 2);
        execl(helper.c_str(), helper.c_str(), which, nosym.c_str(), (char *)nullptr);
        // Reached when execl fails, since a successful call does not return.
        _exit(127);
    }
    // A hung helper fails the case well inside CTest's time-out.
    for (int waited_ms = 0; pid > 0 && waited_ms < 45000; waited_ms += 10) {
        // WNOHANG returns 0 while the helper still runs, so this polls every 10 ms, at most 4,500
        // times. The count covers the sleeps alone, so the real limit is slightly above 45
        // seconds.
        if (waitpid(pid, &run.status, WNOHANG) == pid) {
            run.finished = true;
            break;
        }
        usleep(10000);
    }
    if (pid > 0 && !run.finished) {
        // The second, blocking waitpid reaps the killed child. finished stays false, so
        // expect_died_by reports a hang and does not mistake SIGKILL for the helper's own end.
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    run.out = read_text_file(out_path);
    run.err = read_text_file(err_path);
    // Each output line is split at its first space: "main 0x1f" stores 31 under "main". Lines
    // without a space are skipped.
    size_t at = 0;
    while (at < run.out.size()) {
        size_t end = run.out.find('\n', at);
        // A last line without a newline still counts; at then moves past the end and stops the
        // loop.
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(at, end - at);
        size_t space = line.find(' ');
        if (space != std::string::npos)
            run.threads[line.substr(0, space)] = parse_hex(line.substr(space + 1));
        at = end + 1;
    }
    return run;
}

// The helper ended by the signal (or, under AddressSanitizer, whose handler runs after ours
// and exits, with a failure code).
static void expect_died_by(const HelperRun &run, int signal)
{
    ASSERT_TRUE(run.finished) << "the helper hung\n" << run.err;
    // Under the sanitizer a non-zero exit is accepted for SIGSEGV but not for SIGTRAP or SIGABRT,
    // which must still kill the process. Exit code 1 passes for "write" and fails for "trap".
    if (SANITIZED && WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0 && signal != SIGTRAP &&
        signal != SIGABRT)
        return;
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.err;
    EXPECT_EQ(WTERMSIG(run.status), signal);
}

// --- reading a record ----------------------------------------------------------------------

struct Line {
    // The text up to the first space of the line, or the whole line if it has none.
    std::string key;
    // Everything after that first space, so it may hold spaces itself, as a title or a path can.
    std::string value;
};

// A parsed crash record. Keys such as reg, frame and module repeat, so the lines stay a list in
// file order: get returns the first match and all returns every match.
struct Record {
    std::string path;
    std::vector<Line> lines; // everything before log_tail
    std::string log_tail;
    // The byte after the counted log text is a newline, so the stated length agrees with the
    // content.
    bool tail_ok = false;
    // The file finishes with the line "end" directly after the log text and nothing follows it,
    // which shows the record was written to its end.
    bool ended = false;

    // A missing key yields a marker that names it, so a failed comparison explains itself.
    // parse_hex turns the marker into ~0.
    std::string get(const std::string &key) const
    {
        for (const Line &l : lines)
            if (l.key == key) return l.value;
        return "<missing " + key + ">";
    }
    std::vector<std::string> all(const std::string &key) const
    {
        std::vector<std::string> out;
        for (const Line &l : lines)
            if (l.key == key) out.push_back(l.value);
        return out;
    }
    u_int64_t reg(const std::string &name) const
    {
        // The added space makes the whole name match, so asking for "r1" would not find "r10".
        for (const std::string &v : all("reg"))
            if (starts_with(v, name + " ")) return parse_hex(v.substr(name.size() + 1));
        return ~0ull;
    }
};

// Reads "key value" lines until log_tail, whose value is a byte count. The log text has newlines
// of its own, so it is cut by that count and not by lines. For "log_tail 5", "hello", "end", n is
// 5, the byte after "hello" must be a newline, and the rest must be "end" and a newline. A record
// cut short leaves tail_ok and ended false.
static Record read_record(const std::string &path)
{
    Record r;
    r.path = path;
    std::string text = read_text_file(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A line without its newline was not written completely, so it is dropped.
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t space = line.find(' ');
        Line l{line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)};
        if (l.key == "log_tail") {
            size_t n = strtoull(l.value.c_str(), nullptr, 10);
            // The extra byte is the newline after the log text; with it present, both accesses
            // below stay within the string.
            if (at + n + 1 > text.size()) break;
            r.log_tail = text.substr(at, n);
            r.tail_ok = text[at + n] == '\n';
            r.ended = text.substr(at + n + 1) == "end\n";
            break;
        }
        r.lines.push_back(l);
    }
    return r;
}

// The only record in the pending folder, with no temporary file beside it.
static Record the_record(const HelperRun &run)
{
    std::string pending = run.crash_root + "/pending";
    std::vector<std::string> records = list_files(pending, ".jxcrash");
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. With
    // any other count an empty Record goes back, and expect_well_formed then stops at its line
    // count.
    EXPECT_EQ(records.size(), 1u) << "records in " << pending;
    EXPECT_TRUE(list_files(pending, ".tmp").empty());
    return records.size() == 1 ? read_record(records[0]) : Record{};
}

struct Module {
    u_int64_t base;
    u_int64_t size;
    // Holds "-" when the module has no build id; readelf_build_id returns the same mark, so the
    // two compare directly.
    std::string build_id;
    std::string path;
};

static std::vector<Module> modules_of(const Record &r)
{
    std::vector<Module> out;
    for (const std::string &v : r.all("module")) {
        char base[32], size[32], id[160];
        int used = 0;
        // The widths leave room for the terminator in each buffer. %n does not add to the returned
        // count, so three fields are a full match; it stores where the path starts, which is then
        // taken whole, spaces included. For "0x1000 0x2000 ab /usr/a b.so" used is 17 and the path
        // is "/usr/a b.so".
        if (sscanf(v.c_str(), "%31s %31s %159s %n", base, size, id, &used) < 3) continue;
        out.push_back({parse_hex(base), parse_hex(size), id, v.substr((size_t)used)});
    }
    return out;
}

// The lowest loadable address an ELF file names, which its load base corresponds to.
static u_int64_t first_load_address(const std::string &path)
{
    std::string bytes = read_text_file(path);
    if (bytes.size() < sizeof(Elf64_Ehdr)) return 0;
    Elf64_Ehdr eh;
    memcpy(&eh, bytes.data(), sizeof eh);
    u_int64_t low = ~0ull;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        size_t at = eh.e_phoff + (size_t)i * eh.e_phentsize;
        if (at + sizeof(Elf64_Phdr) > bytes.size()) break;
        Elf64_Phdr ph;
        memcpy(&ph, bytes.data() + at, sizeof ph);
        if (ph.p_type == PT_LOAD && ph.p_vaddr < low) low = ph.p_vaddr;
    }
    // Segments are mapped in whole pages, so the address is rounded down to 4,096 bytes: 0x400040
    // becomes 0x400000. A file without a loadable segment gives 0.
    return low == ~0ull ? 0 : low & ~0xfffull;
}

// addr2line's function for each frame inside the module at path ("" elsewhere). Frames after
// the first are return addresses: the call is the byte before.
static std::vector<std::string> frame_functions(const Record &r, const std::string &path)
{
    std::vector<std::string> frames = r.all("frame");
    // Parallel to the frames: an entry stays empty when its frame lies outside the module or
    // addr2line printed nothing for it.
    std::vector<std::string> names(frames.size());
    const Module *mod = nullptr;
    // mod points into this vector, so it has to be a named local that lives as long as the pointer
    // is used.
    std::vector<Module> mods = modules_of(r);
    for (const Module &m : mods)
        if (m.path == path) mod = &m;
    if (!mod) return names;
    u_int64_t load = first_load_address(path);
    std::string command = "addr2line -f -e '" + path + "'";
    std::vector<size_t> asked;
    for (size_t i = 0; i < frames.size(); ++i) {
        u_int64_t f = parse_hex(frames[i]);
        if (f < mod->base || f >= mod->base + mod->size) continue;
        char buf[32];
        // Turns a run-time address into the one in the file. With base 0x555555554000, load 0 and
        // frame 0x555555555234 the result is 0x1234 for frame 0 and 0x1233 for a later one.
        // Without the step back, a call that ends its function would be credited to the function
        // after it.
        snprintf(buf, sizeof buf, " 0x%llx",
                 (unsigned long long)(f - mod->base + load - (i > 0 ? 1 : 0)));
        command += buf;
        // Remembers which frame each address came from, since frames outside the module are not
        // sent to addr2line.
        asked.push_back(i);
    }
    if (asked.empty()) return names;
    std::string out = run_command(command);
    size_t at = 0;
    // With -f addr2line prints two lines per address, the function and then the source position.
    // The first is kept and the second skipped, so pair k belongs to frame asked[k].
    for (size_t k = 0; k < asked.size() && at < out.size(); ++k) {
        size_t end = out.find('\n', at);
        names[asked[k]] = out.substr(at, end - at);
        at = out.find('\n', end + 1);
        if (at == std::string::npos) break;
        ++at;
    }
    return names;
}

static std::string readelf_build_id(const std::string &path)
{
    std::string out = run_command("readelf -n '" + path + "' 2>/dev/null");
    size_t at = out.find("Build ID: ");
    if (at == std::string::npos) return "-";
    // 10 is the length of "Build ID: ", so the id runs from there to the next space or line end.
    size_t end = out.find_first_of("\r\n ", at + 10);
    return out.substr(at + 10, end - at - 10);
}

// Keys in the record's order, the fixed values, the registers, the link and the modules.
static void expect_well_formed(const HelperRun &run, const Record &r)
{
    // Each entry has 12 bytes including the terminator, so a longer key needs a larger size.
    static const char HEADER_KEYS[][12] = {"app_kind", "game_title"};
    std::vector<std::string> expected = {"jxcrash", "id",   "time_ms", "uptime_ms", "platform",
                                         "arch",    "pid",  "exe",     "log_file"};
    for (const char *k : HEADER_KEYS) expected.push_back(k);
    for (const char *k : {"thread", "lane", "signal", "signal_name", "code", "fault_addr"})
        expected.push_back(k);
    // Nine keys, two from HEADER_KEYS and six about the fault make 17; with 18 registers the
    // record needs at least 35 lines. The assertion protects the indexing in the two loops below.
    ASSERT_GE(r.lines.size(), expected.size() + 18);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.lines[i].key, expected[i]) << i;
    for (size_t i = 0; i < 18; ++i) {
        const Line &l = r.lines[expected.size() + i];
        EXPECT_EQ(l.key, "reg");
        EXPECT_TRUE(starts_with(l.value, std::string(REG_NAMES[i]) + " 0x")) << l.value;
    }
    // Frames, then modules, and nothing else.
    size_t i = expected.size() + 18;
    while (i < r.lines.size() && r.lines[i].key == "frame") ++i;
    size_t first_module = i;
    while (i < r.lines.size() && r.lines[i].key == "module") ++i;
    // i reaches the end only if nothing but module lines follows the frames, so a stray or
    // misplaced key shows here.
    EXPECT_EQ(i, r.lines.size()) << "unexpected key " << r.lines[i < r.lines.size() ? i : 0].key;
    EXPECT_GT(i, first_module) << "no modules";
    EXPECT_TRUE(r.tail_ok);
    EXPECT_TRUE(r.ended);

    EXPECT_EQ(r.get("jxcrash"), "1");
    EXPECT_EQ(r.get("platform"), "linux");
    EXPECT_EQ(r.get("arch"), "x86_64");
    EXPECT_EQ(r.get("code"), "0");
    EXPECT_EQ(r.get("app_kind"), "3");
    EXPECT_EQ(r.get("game_title"), "crash helper");
    std::string id = r.get("id");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The file is named after its id, which ties the name to the content.
    EXPECT_EQ(r.path, run.crash_root + "/pending/" + id + ".jxcrash");
    EXPECT_EQ(r.get("exe"), env_or_empty("JX_CRASH_HELPER"));
    EXPECT_TRUE(starts_with(r.get("log_file"), run.dir + "/xdg/")) << r.get("log_file");
    std::vector<std::string> frames = r.all("frame");
    ASSERT_FALSE(frames.empty());
    // Frame 0 is the instruction pointer itself and not a return address, which is why
    // frame_functions does not step it back.
    EXPECT_EQ(parse_hex(frames[0]), r.reg("rip"));

    struct stat a, b;
    ASSERT_EQ(stat(r.path.c_str(), &a), 0);
    ASSERT_EQ(stat((run.crash_root + "/last.jxcrash").c_str(), &b), 0);
    // stat follows symbolic links, so either kind of link to the record has its inode, while a
    // copy would not.
    EXPECT_EQ(a.st_ino, b.st_ino);

    std::vector<Module> mods = modules_of(r);
    ASSERT_FALSE(mods.empty());
    EXPECT_EQ(mods[0].path, env_or_empty("JX_CRASH_HELPER"));
    u_int32_t compared = 0;
    for (const Module &m : mods) {
        // readelf needs a file to read, so modules without an absolute, readable path are passed
        // over.
        if (!starts_with(m.path, "/") || access(m.path.c_str(), R_OK) != 0) continue;
        EXPECT_EQ(m.build_id, readelf_build_id(m.path)) << m.path;
        ++compared;
    }
    // Keeps the loop above from passing by skipping everything: the build ids of at least two
    // modules must really have been compared.
    EXPECT_GE(compared, 2u);
}

// The report file (exactly one) and standard error both carry the exception text and the
// stack trace; the file also the registers.
static std::string expect_report(const HelperRun &run, const std::vector<std::string> &parts)
{
    std::vector<std::string> files = list_files(run.dir + "/crashes", ".txt");
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return "";
    // Drops run.dir and the slash, leaving the relative name that the helper prints in its "saved
    // to" line.
    std::string name = files[0].substr(run.dir.size() + 1);
    // Only the length is compared, 33 characters; the digits of the date and time are not checked.
    EXPECT_EQ(name.size(), strlen("crashes/crash_yyyyMMdd_HHmmss.txt")) << name;
    std::string report = read_text_file(files[0]);
    EXPECT_TRUE(starts_with(report, "Crash dump generated at ")) << report;
    for (const char *p : {"\n===== FATAL EXCEPTION =====\n", "\n===== STACK TRACE =====\n",
                          "=======================\n", "\nRegisters:\nRAX=", " RBX=", "\nRIP=",
                          "\nR8 =", "\nR14="})
        EXPECT_TRUE(contains(report, p)) << p << "\n" << report;
    for (const std::string &p : parts) {
        EXPECT_TRUE(contains(report, p)) << p << "\n" << report;
        EXPECT_TRUE(contains(run.err, p)) << p << "\n" << run.err;
    }
    EXPECT_TRUE(contains(run.err, "\nCrash dump saved to: " + name + "\n" + EQUALS_LINE))
        << run.err;
    // The sanitizer may print its own report after ours, so the last line is fixed only in a plain
    // build.
    if (!SANITIZED) {
        EXPECT_TRUE(ends_with(run.err, EQUALS_LINE)) << run.err;
    }
    return report;
}

// --- the cases -----------------------------------------------------------------------------

// Runs a case that must die by signal and leave one well-formed record.
static Record run_crashing(const TempFolder &tmp, const char *which, int signal, HelperRun *run)
{
    *run = run_helper(tmp, which);
    // A failed ASSERT inside these checks returns from that check alone. The case goes on with
    // whatever record was read, so one cause can show up as several failures.
    expect_died_by(*run, signal);
    Record r = the_record(*run);
    expect_well_formed(*run, r);
    return r;
}

TEST(crash_check, write_to_address_0x10)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "write", SIGSEGV, &run);
    EXPECT_EQ(r.get("signal"), "11");
    EXPECT_EQ(r.get("signal_name"), "SIGSEGV");
    EXPECT_EQ(r.get("fault_addr"), "0x10");
    // The helper printed its thread ids to standard output before crashing, which gives an
    // independent value to compare with.
    EXPECT_EQ(parse_hex(r.get("thread")), run.threads["main"]);
    EXPECT_EQ(r.get("lane"), "-1");
    std::vector<std::string> fn = frame_functions(r, r.get("exe"));
    ASSERT_GE(fn.size(), 2u);
    EXPECT_EQ(fn[0], "crash_write_0x10");
    EXPECT_EQ(fn[1], "main");
    EXPECT_TRUE(contains(r.log_tail, "crash helper: case write\n")) << r.log_tail;
    // The number in brackets is the signal in hexadecimal: 11 is 0xb.
    expect_report(run, {"Exception: ACCESS_VIOLATION (0xb)\n",
                        "Access violation writing address: 0x10\n",
                        "  [0] os_crash_helper!crash_write_0x10+0x",
                        "  [1] os_crash_helper!main+0x"});
}

TEST(crash_check, call_through_null_records_the_caller)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "nullcall", SIGSEGV, &run);
    EXPECT_EQ(r.get("fault_addr"), "0x0");
    EXPECT_EQ(r.reg("rip"), 0u);
    std::vector<std::string> fn = frame_functions(r, r.get("exe"));
    // Frame 0 is address 0, which lies in no module, so fn[0] is empty and the names start at the
    // caller in frame 1.
    ASSERT_GE(fn.size(), 3u);
    EXPECT_EQ(r.all("frame")[0], "0x0");
    EXPECT_EQ(fn[1], "crash_null_call");
    EXPECT_EQ(fn[2], "main");
    expect_report(run, {"Exception: ACCESS_VIOLATION (0xb)\nAddress: 0x0\n",
                        "Access violation executing address: 0x0\n", "  [0] 0x0\n",
                        "  [1] os_crash_helper!crash_null_call+0x"});
}

TEST(crash_check, assertion_trap)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "trap", SIGTRAP, &run);
    EXPECT_EQ(r.get("signal"), "5");
    EXPECT_EQ(r.get("signal_name"), "SIGTRAP");
    // The trap instruction itself, not the byte after it.
    EXPECT_EQ(parse_hex(r.get("fault_addr")), r.reg("rip"));
    std::vector<std::string> fn = frame_functions(r, r.get("exe"));
    ASSERT_GE(fn.size(), 2u);
    EXPECT_EQ(fn[0], "crash_assert");
    EXPECT_EQ(fn[1], "main");
    EXPECT_TRUE(contains(r.log_tail, "assert triggered: g_zero == 1\n")) << r.log_tail;
    std::string report = expect_report(run, {"Exception: BREAKPOINT (0x5)\n",
                                             "  [0] os_crash_helper!crash_assert+0x"});
    // A trap is not a memory access, so the line describing one must be absent.
    EXPECT_FALSE(contains(report, "Access violation"));
}

TEST(crash_check, abort)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "abort", SIGABRT, &run);
    EXPECT_EQ(r.get("signal"), "6");
    EXPECT_EQ(r.get("signal_name"), "SIGABRT");
    EXPECT_EQ(r.get("fault_addr"), "0x0");
    std::vector<std::string> fn = frame_functions(r, r.get("exe"));
    // abort raises the signal inside the C library, whose frames have empty names here because
    // only the helper is looked up. The search skips them, and crash_abort has to turn up within
    // the first eight frames.
    size_t at = 0;
    while (at < fn.size() && fn[at] != "crash_abort") ++at;
    ASSERT_LT(at, fn.size()) << "no frame in crash_abort";
    EXPECT_LT(at, 8u);
    expect_report(run, {"Exception: ABORT (0x6)\n", "!crash_abort+0x"});
}

TEST(crash_check, stack_overflow)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "overflow", SIGSEGV, &run);
    EXPECT_EQ(r.get("signal_name"), "SIGSEGV");
    std::vector<std::string> fn = frame_functions(r, r.get("exe"));
    // The recursion is deeper than the 256 frames a record keeps, so the trace is full and main
    // does not appear. The text report stops earlier, at 50 frames, numbered 0 to 49.
    EXPECT_EQ(fn.size(), 256u);
    size_t recursing = 0;
    for (const std::string &f : fn) recursing += f == "crash_recurse";
    EXPECT_EQ(recursing, fn.size());
    // The signal is the same SIGSEGV as for a bad write; the report has to tell the two apart.
    std::string report = expect_report(run, {"Exception: STACK_OVERFLOW (0xb)\n",
                                             "  [49] os_crash_helper!crash_recurse+0x"});
    EXPECT_FALSE(contains(report, "  [50] "));
}

TEST(crash_check, two_threads_faulting_together_leave_one_record)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "twothreads", SIGSEGV, &run);
    // Either thread may win the race, so the expected function follows from the id in the record.
    u_int64_t thread = parse_hex(r.get("thread"));
    ASSERT_TRUE(thread == run.threads["thread_a"] || thread == run.threads["thread_b"])
        << r.get("thread") << "\n" << run.out;
    const char *function = thread == run.threads["thread_a"] ? "crash_thread_a" : "crash_thread_b";
    std::vector<std::string> fn = frame_functions(r, r.get("exe"));
    ASSERT_FALSE(fn.empty());
    EXPECT_EQ(fn[0], function);
    expect_report(run, {"Exception: ACCESS_VIOLATION (0xb)\n",
                        std::string("  [0] os_crash_helper!") + function + "+0x"});
    // One report: the other thread never got past the claim.
    size_t first = run.err.find("===== FATAL EXCEPTION =====");
    EXPECT_EQ(run.err.find("===== FATAL EXCEPTION =====", first + 1), std::string::npos);
}

TEST(crash_check, watchdog_records_the_stuck_lane)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "watchdog", SIGABRT, &run);
    EXPECT_EQ(r.get("signal"), "6");
    // The signal number is that of SIGABRT, but the name tells a watchdog stop from a plain abort.
    EXPECT_EQ(r.get("signal_name"), "LANE_WATCHDOG");
    EXPECT_EQ(r.get("fault_addr"), "0x0");
    EXPECT_EQ(parse_hex(r.get("thread")), run.threads["lane"]);
    // Shows that the record names the stuck thread and not the main one; if both ids were equal,
    // the check above would prove nothing.
    EXPECT_NE(run.threads["lane"], run.threads["main"]);
    EXPECT_EQ(r.get("lane"), "1");
    std::vector<std::string> fn = frame_functions(r, r.get("exe"));
    ASSERT_FALSE(fn.empty());
    EXPECT_EQ(fn[0], "stuck_lane_spin");
    expect_report(run, {"Exception: LANE_WATCHDOG (0x6)\n",
                        "  [0] os_crash_helper!stuck_lane_spin+0x"});
    EXPECT_TRUE(contains(r.log_tail, "lane watchdog: lane 1 has not arrived")) << r.log_tail;
}

TEST(crash_check, watchdog_falls_back_to_the_reporting_thread)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "watchdog_blocked", SIGABRT, &run);
    EXPECT_EQ(r.get("signal_name"), "LANE_WATCHDOG");
    EXPECT_EQ(parse_hex(r.get("thread")), run.threads["main"]);
    EXPECT_EQ(r.get("lane"), "0");
    std::vector<std::string> fn = frame_functions(r, r.get("exe"));
    bool reporter = false;
    // The reporting function may sit below other frames of the same thread, so any position in the
    // trace is accepted.
    for (const std::string &f : fn) reporter = reporter || f == "run_watchdog";
    EXPECT_TRUE(reporter);
    expect_report(run, {"Exception: LANE_WATCHDOG (0x6)\n", "!run_watchdog+0x"});
}

TEST(crash_check, frame_without_symbols_shows_module_and_offset)
{
    TempFolder tmp;
    HelperRun run;
    Record r = run_crashing(tmp, "nosym", SIGSEGV, &run);
    bool listed = false;
    for (const Module &m : modules_of(r)) {
        if (m.path != env_or_empty("JX_CRASH_NOSYM")) continue;
        listed = true;
        // Needed beside the equality below, which would also hold if both sides were "-".
        EXPECT_NE(m.build_id, "-");
        EXPECT_EQ(m.build_id, readelf_build_id(m.path));
    }
    EXPECT_TRUE(listed);
    // Frame 0 has no symbol, so module and offset stand without a "!" part; its caller in the same
    // library does have one.
    expect_report(run, {"  [0] libos_crash_nosym.so+0x",
                        "  [1] libos_crash_nosym.so!nosym_entry+0x"});
}

TEST(crash_check, unarmed_capture_writes_only_the_report)
{
    TempFolder tmp;
    // run_crashing would insist on a record, so this case runs the helper and checks its end
    // directly.
    HelperRun run = run_helper(tmp, "unarmed");
    expect_died_by(run, SIGSEGV);
    struct stat st;
    EXPECT_NE(stat((run.dir + "/lad/jx").c_str(), &st), 0) << "a crash store was made";
    expect_report(run, {"Exception: ACCESS_VIOLATION (0xb)\n",
                        "  [0] os_crash_helper!crash_write_0x10+0x"});
}

TEST(crash_check, report_goes_to_standard_error_when_no_file_can_be_made)
{
    TempFolder tmp;
    // A regular file of that name stops the helper from making its report folder. The crash store
    // lies elsewhere, under "lad", so run_crashing still expects a complete record.
    ASSERT_TRUE(write_text_file(tmp / "crashes", "a file where the folder would go"));
    HelperRun run;
    Record r = run_crashing(tmp, "write", SIGSEGV, &run);
    // expect_report needs a report file, so standard error is checked here instead. The pieces
    // span line breaks, which also fixes the order of neighbouring lines.
    for (const char *p : {"\n===== FATAL EXCEPTION =====\nException: ACCESS_VIOLATION (0xb)\n",
                          "Access violation writing address: 0x10\n",
                          "\n===== STACK TRACE =====\n  [0] os_crash_helper!crash_write_0x10+0x"})
        EXPECT_TRUE(contains(run.err, p)) << p << "\n" << run.err;
    EXPECT_FALSE(contains(run.err, "Crash dump saved to"));
    // The closing line follows the stack trace's end directly, with no "saved to" line between
    // them.
    EXPECT_TRUE(contains(run.err, std::string("=======================\n") + EQUALS_LINE));
    if (!SANITIZED) {
        EXPECT_TRUE(ends_with(run.err, EQUALS_LINE)) << run.err;
    }
}
