// A child that arms capture through the diagnostics store, sets the header and faults: its
// record lands in the store and reads back with the header's keys, frames and modules.
#include "diag_support.h"

#include "engine/diag/crash_header.h"
#include "engine/diag/crash_upload.h"
#include "support/api_site.h"
#include "lib/memory.h"
#include "os/os_log.h"
#include "support/string_text.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Forks the helper program named by an environment variable, lets it fault inside a scratch
// folder, and inspects the files it leaves behind. run_helper passes the store's location through
// the child's environment and waits for its end, only_record finds the single record and checks
// its name, and the tests then parse or search the text. Each test has its own temporary folder,
// which is why exactly one record is expected there. The last test carries the chain further and
// hands the captured record to the uploader, with a local site as the receiver.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override { diag_test_main_context(); }

    // Runs the helper with LOCALAPPDATA (unset when empty) and XDG_DATA_HOME; true when it ended.
    bool run_helper(const std::string &localappdata, const std::string &xdg, const char *mode = nullptr)
    {
        const char *helper = getenv("JX_DIAG_CRASH_HELPER");
        // Without the variable no helper can run, so the caller's ASSERT_TRUE fails instead of the
        // test passing with nothing checked.
        if (!helper) return false;
        std::string err = tmp_ / "stderr.txt";
        pid_t pid = fork();
        if (pid == 0) {
            if (localappdata.empty()) unsetenv("LOCALAPPDATA");
            else setenv("LOCALAPPDATA", localappdata.c_str(), 1);
            setenv("XDG_DATA_HOME", xdg.c_str(), 1);
            // The child leaves through _exit on failure, so it does not run the exit handlers or
            // flush the stdio buffers it inherited from the test process.
            if (chdir(tmp_.path().c_str()) != 0) _exit(120);
            std::string out = tmp_ / "stdout.txt";
            if (!freopen(err.c_str(), "w", stderr) || !freopen(out.c_str(), "w", stdout)) _exit(121);
            // A null mode doubles as the end of the argument list, so the helper sees argc 1. With
            // "inactive" it becomes argv[1] and the last null ends the list.
            execl(helper, helper, mode, (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        for (int waited = 0; waited < TEST_WAIT_MS; waited += 10) {
            // Death by a signal counts as a run, and so does an exit with any code but 3, which
            // the helper returns when crash_report_install fails.
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) || WEXITSTATUS(status) != 3;
            usleep(10000);
        }
        // SIGKILL cannot be caught, so the blocking waitpid that follows returns and no zombie is
        // left behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }

    // The one record in folder, checked for its name.
    std::string only_record(const std::string &folder)
    {
        Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
        Allocator al;
        arena_allocator(&al, a);
        OsPathList list = os_list_dir_suffix(folder.c_str(), ".jxcrash", &al);
        // The path is copied out before the arena that holds the list's strings is destroyed. The
        // count lives in the local struct and can still be read afterwards.
        std::string path = list.count == 1 ? list.paths[0] : "";
        arena_destroy(a);
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value. With no single record an empty path comes back.
        EXPECT_EQ(list.count, 1u) << folder;
        std::string name = path.substr(path.rfind('/') + 1);
        // 32 digits of the id plus the 8 characters of ".jxcrash".
        EXPECT_EQ(name.size(), 32u + 8u) << name;
        // The first character that is not a lower-case hex digit has to be the dot at index 32.
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << name;
        return path;
    }
    TempFolder tmp_;
};

TEST_F(CaptureTest, record_lands_in_the_store_and_reads_back)
{
    ASSERT_TRUE(run_helper(tmp_ / "lad", tmp_ / "xdg")) << read_text_file(tmp_ / "stderr.txt");
    // With both variables set, LOCALAPPDATA decides where the store is and XDG_DATA_HOME is not
    // used for it.
    std::string path = only_record(tmp_ / "lad/jx/crashes/pending");
    ASSERT_FALSE(path.empty());
    std::string text = read_text_file(path);
    Arena *a = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
    Allocator al;
    // The parser takes its memory from this arena, so the arena is kept until the last read of
    // rec.
    arena_allocator(&al, a);
    CrashRecord rec;
    ASSERT_TRUE(crash_record_parse(text.data(), (u32)text.size(), &al, &rec)) << text;
    EXPECT_EQ(rec.version, 1u);
    EXPECT_EQ(str(rec.id), path.substr(path.rfind('/') + 1, 32));
    EXPECT_EQ(str(rec.app_kind), "game_publish");
    EXPECT_EQ(str(rec.build_kind), "publish");
    EXPECT_EQ(str(rec.engine_version), "0.6.4.002");
    // The helper's title has a tab between the two words. It is stored as a space.
    EXPECT_NE(text.find("\ngame_title Quorvane helper\n"), std::string::npos);
    // Both numbers are written as 16 lower-case hex digits with leading zeros: 0x1234 becomes
    // 0000000000001234.
    EXPECT_NE(text.find("\nengine_sha 0000000000001234\nsession 000000000000feed\n"), std::string::npos);
    EXPECT_EQ(rec.signal, (u32)SIGSEGV);
    // The helper writes through the address 0x10, and that address must come back unchanged.
    EXPECT_EQ(rec.fault_addr, 0x10u);
    EXPECT_GT(rec.frame_count, 1u);
    EXPECT_GT(rec.module_count, 1u);
    u32 with_identity = 0;
    // A module may come without an identity, so one module with 40 characters is enough.
    for (u32 i = 0; i < rec.module_count; ++i)
        if (rec.modules[i].identity.len == 40) ++with_identity;
    EXPECT_GT(with_identity, 0u);
    // The helper logs this word just before it faults, so finding it shows that the tail reaches
    // up to the last line logged.
    EXPECT_NE(str(String{rec.log_tail, rec.log_tail_length}).find("faulting"),
              std::string::npos);
    EXPECT_EQ(rec.ended, 1u);
    arena_destroy(a);
}

TEST_F(CaptureTest, without_localappdata_the_data_folder_holds_the_store)
{
    ASSERT_TRUE(run_helper("", tmp_ / "xdg")) << read_text_file(tmp_ / "stderr.txt");
    // The empty first argument unset LOCALAPPDATA, so the same jx/crashes/pending path now lies
    // below XDG_DATA_HOME.
    EXPECT_FALSE(only_record(tmp_ / "xdg/jx/crashes/pending").empty());
}

TEST_F(CaptureTest, an_inactive_telemetry_service_still_republishes_the_header)
{
    ASSERT_TRUE(run_helper(tmp_ / "lad", tmp_ / "xdg", "inactive")) << read_text_file(tmp_ / "stderr.txt");
    std::string out = read_text_file(tmp_ / "stdout.txt");
    // rfind with position 0 can only match at the start, so this is a prefix test. The prefix is 8
    // characters and the id 16, hence substr(8, 16) below.
    ASSERT_EQ(out.rfind("session ", 0), 0u) << out;
    std::string session = out.substr(8, 16);
    std::string text = read_text_file(only_record(tmp_ / "lad/jx/crashes/pending"));
    // The helper first set a header with session feed and another title. Finding the printed id
    // and the later title shows that the session start replaced that header although telemetry is
    // off.
    EXPECT_NE(text.find("\nsession " + session + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ngame_title inactive title\n"), std::string::npos);
    EXPECT_FALSE(os_file_exists((tmp_ / "lad/jx/telemetry").c_str()));
}

TEST_F(CaptureTest, the_helper_record_and_its_session_log_are_uploaded)
{
    net_test_setup();
    ASSERT_TRUE(run_helper(tmp_ / "lad", tmp_ / "xdg")) << read_text_file(tmp_ / "stderr.txt");
    std::string path = only_record(tmp_ / "lad/jx/crashes/pending");
    std::string id = path.substr(path.rfind('/') + 1, 32);
    std::string text = read_text_file(path);
    // The searched text is 10 characters long, so at is the first character of the path. It is
    // used again below to replace the path in place.
    size_t at = text.find("\nlog_file ") + 10;
    std::string log_file = text.substr(at, text.find('\n', at) - at);
    std::string log = read_text_file(log_file);
    ASSERT_FALSE(log.empty()) << log_file;
    // The uploader sends only a session log of its own program's log folder (the game uploads
    // the records it wrote itself): the helper's log moves there and the record names it.
    char folder[512];
    ASSERT_GT(os_log_folder(folder, sizeof folder), 0u);
    std::filesystem::create_directories(folder);
    // The part taken from the last slash on still includes the slash, so the folder needs none of
    // its own.
    std::string moved = std::string(folder) + log_file.substr(log_file.rfind('/'));
    std::filesystem::rename(log_file, moved);
    text.replace(at, log_file.size(), moved);
    ASSERT_TRUE(write_text_file(path, text));
    // The log goes out redacted, so the expected text gets the same treatment: the call works in
    // place and returns the new length.
    log.resize(redact_user_paths(log.data(), (u32)log.size()));

    ApiSite site;
    ASSERT_TRUE(site.start());
    std::string base = site.base_url(), key(64, 'k'), root = tmp_ / "lad/jx";
    // The description holds bare pointers into base, key and root, which live to the end of the
    // test.
    CrashUploaderDesc d = {base.c_str(), key.c_str(), nullptr, root.c_str()};
    CrashUploader *u = crash_report_start(&d);
    ASSERT_TRUE(u);
    int r = 0;
    // The pump returns 0 while work remains, so it is repeated until another value comes.
    pump_until([&] { r = crash_report_pump(u); }, [&] { return r != 0; });
    EXPECT_EQ(r, 1);
    crash_report_shutdown(u);
    std::vector<ApiRequest> reqs = site.requests();
    // The record goes first and its log second.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/v1/crashes/" + id);
    char hex[DIAG_SHA512_HEX_CAPACITY];
    sha512_hex(reqs[0].body.data(), reqs[0].body.size(), hex);
    EXPECT_EQ(reqs[0].header("X-Content-SHA512"), hex);
    EXPECT_NE(reqs[0].body.find("\ngame_title Quorvane helper\n"), std::string::npos);
    EXPECT_EQ(reqs[1].path, "/v1/crashes/" + id + "/log");
    EXPECT_EQ(reqs[1].body, log);
    sha512_hex(reqs[1].body.data(), reqs[1].body.size(), hex);
    EXPECT_EQ(reqs[1].header("X-Content-SHA512"), hex);
    EXPECT_TRUE(os_file_exists((root + "/crashes/sent/" + id + ".jxcrash").c_str()));
}
