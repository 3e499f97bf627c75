// The crash header block and the record reader.
#include "diag_support.h"

#include "app/build_info.h"
#include "engine/diag/crash_header.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "os/os_init.h"

#include <string>

// Checks two halves of the crash text format: the block of build, session and machine lines
// rendered from structs, and the parser that turns a record's text back into fields. The base
// fixture gives each test a fresh arena, and both the renderer and the parser allocate through it.
// The derived fixture adds the parsed record and keeps its source text, so parsed strings should
// be read before the next parse and before the arena is destroyed. Expected blocks are compared as
// whole strings, so the order of lines and the omission of empty ones are tested too.
class CrashHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts the platform on the first call only; later tests find the static context already
        // bound and return at once.
        diag_test_main_context();
        arena_ = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
        // The allocator works on the arena, so the arena has to be created first, and alloc_ is of
        // no use after TearDown.
        arena_allocator(&alloc_, arena_);
    }
    void TearDown() override { arena_destroy(arena_); }

    // Copies the result by its length into a std::string, so the comparison neither relies on a
    // terminator nor reads arena memory later.
    std::string render(const CrashBuildInfo &b, const JxSessionInfo &s)
    {
        StringBuilder sb;
        String text = crash_header_render(&sb, &b, &s, &alloc_);
        return std::string(text.value, text.len);
    }
    // Has to give the same zero-padded form as the header, so 0x42 becomes 0000000000000042.
    // Sixteen digits and a terminator fit well within the 32 bytes.
    static std::string hex16(u64 v)
    {
        char buf[32];
        fmt_buf(buf, sizeof buf, "%", fmt_hex(v, 16));
        return buf;
    }
    // The machine lines every block carries, as the platform reports them.
    static std::string os_lines()
    {
        const OsPlatformInfo *p = os_platform_info();
        const OsCpuTopology *c = os_cpu_topology();
        std::string s;
        // An empty name or version gives no line at all, matching the renderer, while the core
        // count and memory lines below are added without a condition.
        if (p->os_name[0]) s += std::string("os_name ") + p->os_name + "\n";
        if (p->os_version[0]) s += std::string("os_version ") + p->os_version + "\n";
        if (c->name[0]) s += std::string("cpu ") + c->name + "\n";
        // The shift by 20 divides by 1,048,576, so 17179869184 is written as 16384.
        s += "cpu_cores " + std::to_string(c->logical_count) + "\nram_mb " +
             std::to_string(p->total_memory >> 20) + "\n";
        return s;
    }
    Arena *arena_ = nullptr;
    Allocator alloc_;
};

TEST_F(CrashHeaderTest, empty_session_renders_only_the_fixed_lines)
{
    // Unset strings drop their lines, but unset numbers do not: engine_sha, session and machine
    // are printed as sixteen zeros. The project hash is the exception, since an unset one is
    // replaced by the build's default.
    std::string want = "app_kind cli\nbuild_kind dev\nengine_sha 0000000000000000\nsession 0000000000000000\n"
                       "machine 0000000000000000\nproject_hash " +
                       hex16(jx_build_info()->default_project_hash) + "\n" + os_lines();
    EXPECT_EQ(render(CrashBuildInfo{}, JxSessionInfo{}), want);
}

TEST_F(CrashHeaderTest, full_session_in_order_with_control_bytes_as_spaces)
{
    // Filled by position: build kind, engine hash, session and machine, as the expected text below
    // shows.
    CrashBuildInfo b = {2, 0xabcull, 0x1122334455667788ull, 7};
    JxSessionInfo s = {};
    s.app_kind = 3;
    s.app_version = "1.0";
    s.engine_version = "0.6.4.002";
    // An empty string counts as unset, so the expected text has no cli_version line.
    s.cli_version = "";
    s.command = "run";
    s.gpu_vendor = "V";
    s.gpu_name = "G\x7f";
    s.gpu_driver = "D";
    // Tab and newline each become one space. A newline let through would put "x" on a line of its
    // own, where a reader would take it for a key.
    s.game_title = "Quor\tvane\nx";
    s.bundle_id = "b.id";
    s.project_hash = 0x42;
    // The machine lines stand between bundle_id and the gpu lines, not at the end. The 0x7f byte
    // also turns into a space, and the trailing space in "G " is kept.
    std::string want = "app_kind game_publish\nbuild_kind publish\napp_version 1.0\nengine_version 0.6.4.002\n"
                       "command run\nengine_sha 0000000000000abc\nsession 1122334455667788\n"
                       "machine 0000000000000007\nproject_hash 0000000000000042\ngame_title Quor vane x\n"
                       "bundle_id b.id\n" +
                       os_lines() + "gpu_vendor V\ngpu_name G \ngpu_driver D\n";
    EXPECT_EQ(render(b, s), want);
}

TEST_F(CrashHeaderTest, unknown_kinds)
{
    // Both 9 here and 5 below lie outside the known kinds and must give the word unknown rather
    // than fail the render.
    CrashBuildInfo b = {9, 0, 0, 0};
    JxSessionInfo s = {};
    s.app_kind = 5;
    std::string text = render(b, s);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check;
    // the rest of the block is ignored.
    EXPECT_EQ(text.rfind("app_kind unknown\nbuild_kind unknown\n", 0), 0u) << text;
}

// ---- the record reader ------------------------------------------------------------------

class CrashRecordTest : public CrashHeaderTest {
protected:
    bool parse(const std::string &text)
    {
        // The text is kept in the fixture because the caller's argument is often a temporary. A
        // record that points into its input would dangle once that temporary is gone.
        text_ = text;
        return crash_record_parse(text_.data(), (u32)text_.size(), &alloc_, &rec_);
    }
    // A field that was not in the record may hold a null pointer with length 0; the empty literal
    // keeps null away from the std::string constructor.
    static std::string str(String s) { return std::string(s.value ? s.value : "", s.len); }
    std::string text_;
    CrashRecord rec_;
};

TEST_F(CrashRecordTest, reads_a_whole_record)
{
    std::string tail = "line one\nline two /home/ann\n";
    // The tail's length is written before its bytes, here 28, so the parser can step over its
    // newlines. The newline added after the tail is not part of the count and puts "end" on its
    // own line.
    ASSERT_TRUE(parse("jxcrash 1\nid 0123456789abcdef0123456789abcdef\ntime_ms 1765000000000\nuptime_ms 1234\n"
                      "platform linux\narch x86_64\npid 77\nexe /home/ann/game\nlog_file /tmp/s.log\n"
                      "app_kind game_publish\nproject_hash 00ab-zz\nengine_sha 1\nthread 0x5\nlane -1\n"
                      "signal 11\nsignal_name SIGSEGV x\ncode 0\nfault_addr 0x10\nreg rax 0x0\n"
                      "frame 0x401000\nframe 0x402000\nframe 0x7f0000001000\n"
                      "module 0x400000 0x10000 0123456789012345678901234567890123456789 /home/ann/my game\n"
                      "module 0x7f0000000000 0x2000 - /usr/lib/libc.so.6\n"
                      "log_tail " + std::to_string(tail.size()) + "\n" + tail + "\nend\n"));
    EXPECT_EQ(rec_.version, 1u);
    EXPECT_EQ(str(rec_.id), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(rec_.time_ms, 1765000000000ull);
    EXPECT_EQ(rec_.uptime_ms, 1234u);
    EXPECT_EQ(str(rec_.platform), "linux");
    EXPECT_EQ(str(rec_.exe), "/home/ann/game");
    EXPECT_EQ(str(rec_.log_file), "/tmp/s.log");
    EXPECT_EQ(str(rec_.app_kind), "game_publish");
    EXPECT_EQ(rec_.project_hash, 0xabu); // the leading lowercase hexadecimal run
    // The lane is signed, so -1 has to come back as it was written.
    EXPECT_EQ(rec_.lane, -1);
    EXPECT_EQ(rec_.signal, 11u);
    // The value runs from the first space to the end of the line, so later spaces belong to it.
    EXPECT_EQ(str(rec_.signal_name), "SIGSEGV x");
    EXPECT_EQ(rec_.fault_addr, 0x10u);
    ASSERT_EQ(rec_.frame_count, 3u);
    EXPECT_EQ(rec_.frames[2], 0x7f0000001000ull);
    ASSERT_EQ(rec_.module_count, 2u);
    EXPECT_EQ(rec_.modules[0].base, 0x400000u);
    EXPECT_EQ(rec_.modules[0].size, 0x10000u);
    EXPECT_EQ(str(rec_.modules[0].identity), "0123456789012345678901234567890123456789");
    // The path is the last field of a module line and takes the rest of it, space included.
    EXPECT_EQ(str(rec_.modules[0].path), "/home/ann/my game");
    // A lone "-" marks a module without an identity and is read as an empty string.
    EXPECT_EQ(str(rec_.modules[1].identity), "");
    EXPECT_EQ(std::string(rec_.log_tail, rec_.log_tail_length), tail);
    EXPECT_EQ(rec_.ended, 1u);
}

TEST_F(CrashRecordTest, damaged_records)
{
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse("crash 1\nid x\n"));
    // The first key must be exactly jxcrash; a longer word that merely starts with it is refused.
    EXPECT_FALSE(parse("jxcrashx 1\n"));

    // Neither a version nor a final newline is required: the version falls back to 0 and the last
    // line is still read.
    ASSERT_TRUE(parse("jxcrash\nid abc"));
    EXPECT_EQ(rec_.version, 0u);
    EXPECT_EQ(str(rec_.id), "abc");
    EXPECT_EQ(rec_.ended, 0u); // no "end": still read
    EXPECT_EQ(rec_.frame_count, 0u);
    EXPECT_NE(rec_.frames, nullptr); // room for one entry all the same

    // Each module line counts, however short. Missing fields become 0 or empty, so the three lines
    // give sizes 0x20, 0 and 0.
    ASSERT_TRUE(parse("jxcrash 1\nmodule 0x1000 0x20\nmodule 0x2000\nmodule\n"));
    ASSERT_EQ(rec_.module_count, 3u);
    EXPECT_EQ(rec_.modules[0].base, 0x1000u);
    EXPECT_EQ(rec_.modules[0].size, 0x20u);
    EXPECT_EQ(str(rec_.modules[0].identity), "");
    EXPECT_EQ(str(rec_.modules[0].path), "");
    EXPECT_EQ(rec_.modules[1].size, 0u);
    EXPECT_EQ(rec_.modules[2].base, 0u);

    // The tail is at most what is left; lines inside it are not read as keys.
    std::string forty(40, 'x');
    // The newline inside the tail is counted as one of its bytes, so the announced 100 is cut to
    // 40 and not to the 10 before it.
    forty[10] = '\n';
    ASSERT_TRUE(parse("jxcrash 1\nlog_tail 100\n" + forty));
    EXPECT_EQ(rec_.log_tail_length, 40u);
    // The nine bytes of the tail are exactly "frame 0x1", so that line is swallowed and only 0x2
    // becomes a frame. Reading resumes at the newline after it.
    ASSERT_TRUE(parse("jxcrash 1\nlog_tail 9\nframe 0x1\nframe 0x2\nend\n"));
    EXPECT_EQ(rec_.frame_count, 1u);
    EXPECT_EQ(rec_.frames[0], 0x2u);
    EXPECT_EQ(rec_.ended, 1u);
    // Keys compare exactly; a line without a space is all key.
    ASSERT_TRUE(parse("jxcrash 1\nID x\nid\nframes 0x1\nend"));
    // rec_ still held values from the parses before, so the empty id and zero frames also show
    // that each parse starts afresh.
    EXPECT_EQ(str(rec_.id), "");
    EXPECT_EQ(rec_.frame_count, 0u);
    EXPECT_EQ(rec_.ended, 1u);
}
