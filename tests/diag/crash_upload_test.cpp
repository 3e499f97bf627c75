// The crash uploader against an in-test HTTPS site: what is sent and how, the answers, the
// back-off marker, the limits, start-up housekeeping, redaction, the crash event and the
// symbol maps.
#include "upload_support.h"

#include "engine/diag/telemetry.h"
#include "lib/memory.h"
#include "os/os_log.h"
#include "support/log_watch.h"

#include <string.h>
#include <unistd.h>

// Puts crash records, logs and symbol maps on disk, runs the uploader over them, and compares what
// the local site received with where the files ended up. Starting the uploader already does the
// housekeeping and the first listing of the pending folder, so a test writes its files before
// calling start(). run() then pumps until the result is no longer 0: 1 means finished, 2 means the
// store could not take a record for now. SymbolTest adds the map uploader to the same setup, while
// the signature and redaction tests call their functions directly, without a site.
class CrashUploadTest : public UploadTest {
protected:
    void TearDown() override
    {
        // The uploader goes before the telemetry service because it may have been given a pointer
        // to it in start(). Either can still be null here.
        crash_report_shutdown(u_);
        telemetry_destroy(t_);
        // These files lie in the engine's log folder, outside the store, so they are removed one
        // by one. For a link, unlink removes the link and leaves its target.
        for (const std::string &p : logs_) unlink(p.c_str());
        UploadTest::TearDown();
    }
    static std::string log_folder()
    {
        char folder[1024];
        os_log_folder(folder, sizeof folder);
        return folder;
    }
    // A session log of a past run in the engine's log folder (removed after the test); every
    // other one takes the name a second process started in the same second gets.
    std::string put_log(const std::string &text)
    {
        // Being static, the counter runs on across the tests of one process, so their names
        // differ. For example 0 gives session_2025-01-01_00-00-00.log and 1 gives
        // session_2025-01-01_00-00-01_4001.log.
        static u32 n = 0;
        char name[64];
        if (n % 2) snprintf(name, sizeof name, "session_2025-01-01_00-00-%02u_%u.log", n % 60, 4000 + n);
        else snprintf(name, sizeof name, "session_2025-01-01_00-%02u-00.log", n % 60);
        n++;
        std::string p = log_folder() + "/" + name;
        put(p, text);
        logs_.push_back(p);
        return p;
    }
    std::vector<std::string> logs_;
    CrashUploader *start(Telemetry *telemetry = nullptr)
    {
        // Shutting down the previous uploader first lets a test call start() repeatedly, each call
        // acting as a new run of the program over the same store.
        crash_report_shutdown(u_);
        // The URL is kept in a member because the description only points at its characters, and
        // the uploader works on after this function returns.
        base_ = site_.base_url();
        CrashUploaderDesc d = {base_.c_str(), UPLOAD_KEY.c_str(), telemetry, root_.c_str()};
        u_ = crash_report_start(&d);
        return u_;
    }
    int run()
    {
        return pump_done([&] { return crash_report_pump(u_); });
    }
    CrashUploader *u_ = nullptr;
    Telemetry *t_ = nullptr;
    std::string base_;
};

TEST_F(CrashUploadTest, refuses_to_start_without_key_url_or_root)
{
    std::string base = site_.base_url();
    // The valid description from which the bad ones are copied. Each copy changes one field, so a
    // refusal can only come from that field.
    CrashUploaderDesc d = {base.c_str(), UPLOAD_KEY.c_str(), nullptr, root_.c_str()};
    EXPECT_EQ(crash_report_start(nullptr), nullptr);
    std::string short_key = UPLOAD_KEY.substr(1);
    CrashUploaderDesc bad_key = d;
    bad_key.api_key = short_key.c_str();
    EXPECT_EQ(crash_report_start(&bad_key), nullptr);
    CrashUploaderDesc no_url = d;
    no_url.base_url = "";
    EXPECT_EQ(crash_report_start(&no_url), nullptr);
    CrashUploaderDesc plain = d;
    // An otherwise usable URL is refused for its http scheme.
    plain.base_url = "http://diag.example";
    EXPECT_EQ(crash_report_start(&plain), nullptr);
    // A null uploader counts as finished, so a caller can pump and shut down the result of a
    // refused start without a test of its own.
    EXPECT_EQ(crash_report_pump(nullptr), 1);
    crash_report_shutdown(nullptr);
}

TEST_F(CrashUploadTest, record_then_log_with_hashes_and_user_names_removed)
{
    // The second name contains a space and is followed by a backslash path: the whole of
    // "C:\Users\Ann Lee" has to become "~", not just the part up to the space.
    std::string log = put_log("first /home/ann/x\nsecond C:\\Users\\Ann Lee\\AppData\n");
    FixtureRecord r;
    r.id = fixture_id();
    r.exe = "/home/ann/games/quorvane";
    r.log_file = log;
    r.modules = {{0x400000, 0x10000, "-", "/home/ann/games/quorvane"}, {0x7f00, 0x100, "-", "/Users/ann/lib.so"}};
    r.tail = "tail /home/ann/.local/share/jx\n";
    put_record(r);
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);

    std::vector<ApiRequest> reqs = site_.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const ApiRequest &rec = reqs[0], &lg = reqs[1];
    EXPECT_EQ(rec.method, "PUT");
    EXPECT_EQ(rec.path, "/v1/crashes/" + r.id);
    EXPECT_EQ(rec.header("Authorization"), "Bearer " + UPLOAD_KEY);
    EXPECT_EQ(rec.header("Content-Type"), "text/plain; charset=utf-8");
    // The hash covers the redacted bytes that were sent, not the file on disk.
    EXPECT_EQ(rec.header("X-Content-SHA512"), sha(rec.body));
    EXPECT_EQ(rec.body.find("/home/ann"), std::string::npos) << rec.body;
    EXPECT_EQ(rec.body.find("/Users/ann"), std::string::npos) << rec.body;
    EXPECT_NE(rec.body.find("\nexe ~/games/quorvane\n"), std::string::npos) << rec.body;
    EXPECT_NE(rec.body.find(" ~/lib.so\n"), std::string::npos) << rec.body;
    // Redaction shortens the tail from 31 to 23 bytes, so the count on the log_tail line has to be
    // written anew. With the old count a reader would run past the end of the tail.
    std::string tail = "tail ~/.local/share/jx\n";
    EXPECT_NE(rec.body.find("\nlog_tail " + std::to_string(tail.size()) + "\n" + tail), std::string::npos) << rec.body;

    EXPECT_EQ(lg.method, "PUT");
    EXPECT_EQ(lg.path, "/v1/crashes/" + r.id + "/log");
    EXPECT_EQ(lg.body, "first ~/x\nsecond ~\\AppData\n");
    EXPECT_EQ(lg.header("X-Content-SHA512"), sha(lg.body));

    EXPECT_TRUE(exists(crash_sent() + "/" + r.id + ".jxcrash"));
    // Delivery moves the record: it must be in the sent folder and no longer in pending.
    EXPECT_FALSE(exists(pending() + "/" + r.id + ".jxcrash"));
    EXPECT_EQ(u_->sent_count, 1u);
}

TEST_F(CrashUploadTest, log_limits_depend_on_the_app_kind)
{
    // 1 MiB of numbered lines: a publish build sends the last 256 KiB from its first whole line.
    std::string big;
    for (int i = 0; big.size() < 1048576; ++i) big += "line " + std::to_string(i) + " of the session log\n";
    big.resize(1048576);
    std::string log1 = put_log(big);
    // The last 256 KiB may begin in the middle of a line, so the expected text starts after the
    // first newline in it.
    std::string last = big.substr(big.size() - 262144);
    std::string want1 = last.substr(last.find('\n') + 1);

    std::string eight(8388608, 'x');
    // A newline every 100 characters gives the log whole lines, so a cut would have a line start
    // to move to.
    for (size_t i = 99; i < eight.size(); i += 100) eight[i] = '\n';
    std::string log2 = put_log(eight);

    FixtureRecord a, b;
    a.id = fixture_id();
    a.log_file = log1;
    b.id = fixture_id();
    b.app_kind = "game_dev";
    b.log_file = log2;
    // The larger age makes this record the older one. It is sent first, which fixes the order of
    // the four requests: record a, its log, record b, its log.
    put_record(a, 3);
    put_record(b, 2);
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);
    std::vector<ApiRequest> reqs = site_.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].path, "/v1/crashes/" + a.id + "/log");
    EXPECT_EQ(reqs[1].body.size(), want1.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both texts of up to 256 KiB.
    EXPECT_TRUE(reqs[1].body == want1);
    EXPECT_EQ(reqs[3].path, "/v1/crashes/" + b.id + "/log");
    EXPECT_EQ(reqs[3].body.size(), eight.size()); // exactly 8 MiB: not cut
}

TEST_F(CrashUploadTest, answers_table)
{
    // The answers fall into three groups. 200, 201 and 409 end in the sent folder, but after 409
    // the log is not sent. 400 and 413 are final refusals, and the record is kept as .rejected.
    // 503 and the -1 row leave the record pending for a later run and give result 2.
    struct Case {
        int status;
        bool log_sent;
        const char *lands; // where the record ends: "sent", "rejected" or "pending"
        int result;
    } cases[] = {
        {200, true, "sent", 1}, {201, true, "sent", 1}, {409, false, "sent", 1},
        {400, false, "rejected", 1}, {413, false, "rejected", 1}, {503, false, "pending", 2},
        {-1, false, "pending", 2},
    };
    std::string log = put_log("some log\n");
    for (const Case &c : cases) {
        // Each row needs an empty store: the back-off marker left by the 503 row would stop the
        // next row from sending anything.
        remove_tree(root_);
        int status = c.status;
        // The -1 row has no status of its own; it is marked by the second field of ApiAnswer.
        site_.answer = [&](const ApiRequest &) { return ApiAnswer{status < 0 ? 500 : status, status < 0}; };
        FixtureRecord r;
        r.id = fixture_id();
        r.log_file = log;
        put_record(r);
        LogWatch watch;
        // The site keeps the requests of all rows, so this row's requests start at this index.
        size_t before = site_.count();
        ASSERT_TRUE(start());
        EXPECT_EQ(run(), c.result) << c.status;
        std::vector<ApiRequest> reqs = site_.requests();
        bool log_sent = false;
        for (size_t i = before; i < reqs.size(); ++i) log_sent |= reqs[i].path == "/v1/crashes/" + r.id + "/log";
        EXPECT_EQ(log_sent, c.log_sent) << c.status;
        std::string where = c.lands;
        EXPECT_EQ(exists(crash_sent() + "/" + r.id + ".jxcrash"), where == "sent") << c.status;
        EXPECT_EQ(exists(crash_sent() + "/" + r.id + ".rejected"), where == "rejected") << c.status;
        EXPECT_EQ(exists(pending() + "/" + r.id + ".jxcrash"), where == "pending") << c.status;
        // The marker is written only when the run ends with 2. A final refusal does not hold back
        // later runs.
        EXPECT_EQ(exists(root_ + "/crashes/send_backoff_"), c.result == 2) << c.status;
        if (where == "rejected") {
            EXPECT_EQ(watch.count("crash: the store refused " + r.id + " (HTTP " + std::to_string(c.status) +
                                  "); kept in crashes/sent"),
                      1u);
        }
    }
}

// A record names its log, and anything that can write a record could name any file of the
// player's: only a session log directly in the log folder goes out. Every other name sends
// the record alone and says why once.
TEST_F(CrashUploadTest, a_log_path_outside_the_log_folder_is_not_sent)
{
    const std::string folder = log_folder(), secret = tmp_ / "secret.txt";
    put(secret, "SECRET private key\n");
    const std::string stamp = "session_2025-02-02_02-02-02.log";
    // Links made in the log folder, removed after the test.
    auto link_in_folder = [&](const std::string &target, const std::string &name) {
        std::string at = folder + "/" + name;
        // A link left by an interrupted run would make symlink fail, since it does not replace an
        // existing name.
        unlink(at.c_str());
        EXPECT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
        logs_.push_back(at);
        return at;
    };
    put(tmp_ / stamp, "SECRET beside the store\n");
    put(tmp_ / ("elsewhere/" + stamp), "SECRET in a linked folder\n");
    std::string hard = folder + "/session_2025-02-02_02-02-03.log";
    unlink(hard.c_str());
    // A hard link cannot cross file systems. When the log folder and the temporary folder lie on
    // different ones, the link is not made and its row is skipped below.
    const bool hard_made = link(secret.c_str(), hard.c_str()) == 0;
    if (hard_made) logs_.push_back(hard);
    // The rows build their own links and logs while the table is initialised. The last row is the
    // counterpart to the others: a real session log still goes out, so the check does not simply
    // refuse everything.
    struct Case {
        const char *name;
        std::string path;
        const char *why; // null: the log is sent
    } cases[] = {
        {"a session log name outside the folder", tmp_ / stamp, "outside the log folder"},
        {"a link in the folder to a file outside", link_in_folder(secret, "session_2025-02-02_02-02-01.log"),
         "not a plain file"},
        {"a folder link in the folder", link_in_folder(tmp_ / "elsewhere", "elsewhere") + "/" + stamp,
         "outside the log folder"},
        {"up and out of the folder", folder + "/../" + stamp, "outside the log folder"},
        {"a file of another name in the folder", folder + "/notes.txt", "not a session log's name"},
        {"a second name of a file outside", hard, "not a plain file"},
        {"a session log", put_log("the session\n"), nullptr},
    };
    put(folder + "/notes.txt", "SECRET notes\n");
    logs_.push_back(folder + "/notes.txt");
    // This file carries a valid session log name and the path begins with the log folder, so only
    // resolving the ".." shows that it lies outside.
    put(folder + "/../" + stamp, "SECRET above the folder\n");
    logs_.push_back(folder + "/../" + stamp);
    for (const Case &c : cases) {
        if (std::string(c.name) == "a second name of a file outside" && !hard_made) continue;
        remove_tree(root_);
        FixtureRecord r;
        r.id = fixture_id();
        r.log_file = c.path;
        put_record(r);
        LogWatch watch;
        size_t before = site_.count();
        ASSERT_TRUE(start()) << c.name;
        EXPECT_EQ(run(), 1) << c.name;
        std::vector<ApiRequest> reqs = site_.requests();
        bool record_sent = false, log_sent = false;
        for (size_t i = before; i < reqs.size(); ++i) {
            record_sent |= reqs[i].path == "/v1/crashes/" + r.id;
            log_sent |= reqs[i].path == "/v1/crashes/" + r.id + "/log";
            // Every forbidden file contains this word in capitals, so its content is noticed in
            // any request, the record's own body included. The path to secret.txt inside a record
            // does not match because of its lower case.
            EXPECT_EQ(reqs[i].body.find("SECRET"), std::string::npos) << c.name;
        }
        EXPECT_TRUE(record_sent) << c.name;
        EXPECT_EQ(log_sent, c.why == nullptr) << c.name;
        // One line for a log that is held back and none for one that is sent. The check below then
        // ties that line to the expected reason.
        EXPECT_EQ(watch.count("; the record is sent without it"), c.why ? 1u : 0u) << c.name;
        if (c.why) {
            EXPECT_EQ(watch.count(std::string("is ") + c.why + ";"), 1u) << c.name;
        }
        // A refused log does not hold back the record, which still counts as delivered.
        EXPECT_TRUE(exists(crash_sent() + "/" + r.id + ".jxcrash")) << c.name;
    }
}

TEST_F(CrashUploadTest, back_off_marker)
{
    site_.answer = [](const ApiRequest &) { return ApiAnswer{503}; };
    FixtureRecord r;
    r.id = fixture_id();
    put_record(r);
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 2);
    std::string marker = root_ + "/crashes/send_backoff_";
    ASSERT_TRUE(exists(marker));
    EXPECT_TRUE(exists(pending() + "/" + r.id + ".jxcrash"));

    // Within 15 minutes nothing is scanned or sent.
    set_mtime_ms(marker, os_unix_time_ms() - 14 * 60000);
    size_t before = site_.count();
    ASSERT_TRUE(start());
    // A single call must already return 1: with a fresh marker there is no work to pump.
    EXPECT_EQ(crash_report_pump(u_), 1);
    EXPECT_EQ(site_.count(), before);

    // After that the same record goes, and a success deletes the marker.
    site_.answer = nullptr;
    set_mtime_ms(marker, os_unix_time_ms() - 16 * 60000);
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(exists(crash_sent() + "/" + r.id + ".jxcrash"));
    EXPECT_FALSE(exists(marker));
}

TEST_F(CrashUploadTest, shutdown_puts_a_claimed_record_back)
{
    FixtureRecord r;
    r.id = fixture_id();
    std::string path = put_record(r);
    ASSERT_TRUE(start());
    // Claiming renames the record, so its old path is gone from here until it is sent or put back.
    EXPECT_EQ(crash_report_pump(u_), 0); // claimed, reading
    EXPECT_FALSE(exists(path));
    // Up to the record's request in flight.
    pump_until([&] { crash_report_pump(u_); }, [&] { return u_->request != nullptr; });
    // Shutting down with the request still open has to undo the claim. Otherwise the record would
    // stay under its claim name, and the next run would not find it at once.
    crash_report_shutdown(u_);
    // TearDown shuts down whatever this pointer holds, so it is cleared to avoid a second shutdown
    // of the same uploader.
    u_ = nullptr;
    EXPECT_TRUE(exists(path));
}

TEST_F(CrashUploadTest, eight_oldest_records_a_run)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) {
        FixtureRecord r;
        r.id = fixture_id();
        ids.push_back(r.id);
        // The ages run from 100 down to 89, so the order in ids is also the order in which the
        // records must be sent.
        put_record(r, 100 - (u64)i); // ids[0] is the oldest
    }
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);
    std::vector<std::string> puts = requests_to("PUT");
    ASSERT_EQ(puts.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(puts[i], "/v1/crashes/" + ids[i]);
    // The four newest were not claimed either: they still have their own names and wait for a
    // later run.
    for (int i = 8; i < 12; ++i) EXPECT_TRUE(exists(pending() + "/" + ids[i] + ".jxcrash"));
}

// Eight records that can never be claimed (their claim names are folders another program
// holds) are older than three sendable ones: they stay for a later run, and the three are
// still sent in this one.
TEST_F(CrashUploadTest, records_that_always_fail_do_not_hold_back_newer_ones)
{
    DiagTestClock clock;
    // The claim name contains the current time in milliseconds. Fixing the clock makes that name
    // known in advance, so the test can occupy it.
    clock.unix_ms = os_unix_time_ms();
    clock.install();
    std::vector<std::string> stuck, sendable;
    for (int i = 0; i < 8; ++i) {
        FixtureRecord r;
        r.id = fixture_id();
        stuck.push_back(put_record(r, 100 - (u64)i));
        // A file cannot be renamed onto a folder, so every claim of this record fails. The file
        // put inside also keeps the folder from being removed as an empty one.
        const std::string held = stuck.back() + ".claim-" + std::to_string(clock.unix_ms);
        os_make_directory(held.c_str());
        put(held + "/inside", "x");
    }
    for (int i = 0; i < 3; ++i) {
        FixtureRecord r;
        r.id = fixture_id();
        sendable.push_back(r.id);
        // Ages 50 to 48 against 100 to 93 above: the first eight places of the list all go to the
        // stuck records.
        put_record(r, 50 - (u64)i);
    }
    // Other files in the folder: listing the records after the stuck ones takes pumps in steps.
    const u32 filler = 9000;
    put(pending() + "/filler", "");
    for (u32 i = 0; i < filler; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/fill%05u.txt", i);
        // Hard links of one empty file give the folder its 9000 entries without writing 9000
        // files.
        ASSERT_EQ(link((pending() + "/filler").c_str(), (pending() + name).c_str()), 0) << i;
    }
    ASSERT_TRUE(start());
    u32 listing = 0, most = 0;
    const int r = pump_done([&] {
        const int result = crash_report_pump(u_);
        // True while the current list is used up and the next one is not ready: nothing is being
        // sent and next has reached the end of the list.
        const bool between = result == 0 && u_->state == 0 && u_->next >= u_->pending_count;
        // Counts only an unbroken series. Any pump that does other work sets it back to 0, and
        // most keeps the longest series.
        listing = between ? listing + 1 : 0;
        most = listing > most ? listing : most;
        return result;
    });
    EXPECT_EQ(r, 1);
    // 9000 / 4096 is 2 in whole numbers, so the listing must be spread over at least two pumps in
    // a row instead of holding up one call.
    EXPECT_GE(most, filler / 4096) << "pumps in a row spent listing";
    // Ends the use of the local clock before it goes out of scope.
    diag_clock_set(nullptr);
    std::vector<std::string> puts = requests_to("PUT");
    ASSERT_EQ(puts.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(puts[i], "/v1/crashes/" + sendable[i]);
    // A failed claim leaves the record under its own name, ready for another try.
    for (const std::string &p : stuck) EXPECT_TRUE(exists(p)) << p;
}

// However many records other runs left, the scan keeps the eight oldest in fixed memory:
// 20,000 empty records (hard links of one file), whose list alone would take twice the bound
// below, are enough to show it and cheap enough for every run.
TEST_F(CrashUploadTest, a_folder_of_20000_records_lists_the_eight_oldest)
{
    const u32 total = 20000;
    // In memory where the system offers it: made and removed in a fraction of a disk's time.
    struct ShmFolder {
        // mkdtemp replaces the X characters in place, so path has to be declared before made:
        // members are initialised in the order of their declaration.
        char path[32] = "/dev/shm/jx-crashes-XXXXXX";
        bool made = mkdtemp(path) != nullptr;
        ~ShmFolder()
        {
            // The store reaches this folder only through a link, so the folder itself is removed
            // here.
            if (made) remove_tree(path);
        }
    } shm;
    if (shm.made) {
        os_make_directory((root_ + "/crashes").c_str());
        // symlink fails when the name already exists, so the empty pending folder has to make way
        // for the link.
        rmdir(pending().c_str());
        ASSERT_EQ(symlink(shm.path, pending().c_str()), 0) << strerror(errno);
    }
    std::vector<std::string> oldest;
    for (u32 i = 0; i < 8; ++i) {
        FixtureRecord r;
        r.id = fixture_id();
        oldest.push_back(pending() + "/" + r.id + ".jxcrash");
        put_record(r, 1000 - i * 10);  // oldest[0] is the oldest; all are older than the rest
    }
    const std::string source = pending() + "/00000000.jxcrash";
    put(source, "");
    char name[64];
    // The source file, 19,991 links and the 8 real records make exactly 20,000.
    for (u32 i = 1; i < total - 8; ++i) {
        snprintf(name, sizeof name, "/%08u.jxcrash", i);
        ASSERT_EQ(link(source.c_str(), (pending() + name).c_str()), 0) << i;
    }
    ASSERT_TRUE(start());
    // No pump has run yet, so the list must be complete when start() returns.
    ASSERT_EQ(u_->pending_count, 8u);
    // The list is sorted oldest first although the folder gives its entries in no particular
    // order.
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(std::string(u_->pending[i]), oldest[i]) << i;
    EXPECT_LT(u_->arena->position, JX_MB(1));  // the list, not the folder
}

TEST_F(CrashUploadTest, size_limit_and_damaged_records)
{
    FixtureRecord r;
    r.id = fixture_id();
    r.tail = "";
    std::string base = r.text();
    r.tail = std::string(4194304 - base.size(), 'z'); // the count's digits grow the text too
    // The first guess leaves out the longer count, so the text comes out a few bytes over the
    // limit. Cutting the tail by exactly that excess is enough, because the count keeps its seven
    // digits.
    r.tail.resize(r.tail.size() - (r.text().size() - 4194304));
    ASSERT_EQ(r.text().size(), 4194304u);
    put_record(r, 5);
    FixtureRecord over;
    over.id = fixture_id();
    // One more byte gives 4,194,305, the smallest size that is refused.
    over.tail = r.tail + "z";
    ASSERT_EQ(over.text().size(), 4194305u);
    put_record(over, 4);
    FixtureRecord short_id;
    // This record is well formed except for its id, which is not 32 characters long.
    short_id.id = "abc";
    put_record(short_id, 3);
    std::string junk = pending() + "/" + fixture_id() + ".jxcrash";
    put(junk, "not a record\n");
    set_mtime_ms(junk, os_unix_time_ms() - 2 * 60000);

    LogWatch watch;
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);
    std::vector<std::string> puts = requests_to("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0], "/v1/crashes/" + r.id);
    EXPECT_EQ(watch.count("crash: " + pending() + "/" + over.id + ".jxcrash is 4194305 bytes; not sent"), 1u);
    // One line for the short id and one for the junk file. Both get the same answer as text that
    // is no record at all.
    EXPECT_EQ(watch.count("is not a crash record; not sent"), 2u);
    EXPECT_TRUE(exists(crash_sent() + "/" + over.id + ".rejected"));
    EXPECT_TRUE(exists(crash_sent() + "/abc.rejected"));
    // The oversized record, the short id and the junk file. Refused records move to the sent
    // folder as .rejected, so they are not tried again on each start.
    EXPECT_EQ(u_->refused_count, 3u);
}

TEST_F(CrashUploadTest, a_record_of_nothing_but_module_lines_is_sent)
{
    // Parsed twice beside its redacted copy, such a record needs far more than its 4 MiB.
    std::string id = fixture_id();
    // The text is filled with module lines that have no fields, 7 bytes each, which makes nearly
    // 600,000 lines below the 4 MiB limit.
    std::string text = "jxcrash 1\nid " + id + "\n";
    while (text.size() + 7 <= 4194304) text += "module\n";
    put(pending() + "/" + id + ".jxcrash", text);
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);
    std::vector<ApiRequest> reqs = site_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The text contains no user path, so redaction leaves its length unchanged.
    EXPECT_EQ(reqs[0].body.size(), text.size());
}

TEST_F(CrashUploadTest, start_up_housekeeping)
{
    const u64 now = os_unix_time_ms();
    FixtureRecord old_one, tmp_old, tmp_new, claim11, claim5, claim_future;
    for (FixtureRecord *r : {&old_one, &tmp_old, &tmp_new, &claim11, &claim5, &claim_future}) r->id = fixture_id();
    put_record(old_one, 31 * 24 * 60);
    put(pending() + "/" + tmp_old.id + ".jxcrash.tmp", tmp_old.text());
    // A .tmp file two minutes old is taken as finished and abandoned, so it is recovered as a
    // record. The new one beside it may still be in the hands of its writer and stays.
    set_mtime_ms(pending() + "/" + tmp_old.id + ".jxcrash.tmp", now - 2 * 60000);
    put(pending() + "/" + tmp_new.id + ".jxcrash.tmp", tmp_new.text());
    // The age of a claim comes from the number in its name, not from the file time, which is new
    // for all three. At 11 minutes the claim is given up and the record sent; at 5 minutes, or
    // with a time in the future, it is left to its owner.
    std::string c11 = pending() + "/" + claim11.id + ".jxcrash.claim-" + std::to_string(now - 11 * 60000);
    std::string c5 = pending() + "/" + claim5.id + ".jxcrash.claim-" + std::to_string(now - 5 * 60000);
    std::string cf = pending() + "/" + claim_future.id + ".jxcrash.claim-" + std::to_string(now + 60000);
    put(c11, claim11.text());
    put(c5, claim5.text());
    put(cf, claim_future.text());

    ASSERT_TRUE(start());
    // Checked before the first pump, because removing old records is part of start().
    EXPECT_FALSE(exists(pending() + "/" + old_one.id + ".jxcrash"));
    EXPECT_TRUE(exists(c5));
    EXPECT_TRUE(exists(cf));
    EXPECT_TRUE(exists(pending() + "/" + tmp_new.id + ".jxcrash.tmp"));
    EXPECT_EQ(run(), 1);
    std::vector<std::string> puts = requests_to("PUT");
    // Only the recovered .tmp file and the record with the outdated claim are sent.
    EXPECT_EQ(puts.size(), 2u);
    EXPECT_TRUE(exists(crash_sent() + "/" + tmp_old.id + ".jxcrash"));
    EXPECT_TRUE(exists(crash_sent() + "/" + claim11.id + ".jxcrash"));
    EXPECT_FALSE(exists(crash_sent() + "/" + old_one.id + ".jxcrash"));
}

TEST_F(CrashUploadTest, sent_folder_keeps_twenty)
{
    for (int i = 0; i < 20; ++i) {
        std::string p = crash_sent() + "/old" + std::to_string(i) + ".jxcrash";
        put(p, "x");
        // The ages run from 100 minutes for old0 down to 81 for old19, which makes old0 the first
        // to go.
        set_mtime_ms(p, os_unix_time_ms() - (u64)(100 - i) * 60000);
    }
    FixtureRecord r;
    r.id = fixture_id();
    put_record(r);
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);
    // The delivered record would be the twenty-first file, so exactly one, the oldest, is removed
    // and old1 stays.
    EXPECT_FALSE(exists(crash_sent() + "/old0.jxcrash"));
    EXPECT_TRUE(exists(crash_sent() + "/old1.jxcrash"));
    EXPECT_TRUE(exists(crash_sent() + "/" + r.id + ".jxcrash"));
}

TEST_F(CrashUploadTest, each_delivered_record_adds_a_crash_event)
{
    TelemetryDesc d = {};
    d.api_key = UPLOAD_KEY.c_str();
    d.enabled = 1;
    d.memory_only = 1;
    d.anonymous = 1;
    d.base_url = "https://diag.example";
    t_ = telemetry_create(&d);
    FixtureRecord r;
    r.id = fixture_id();
    r.frames = {0x7ff000001234, 0x7ff000002000};
    // Both frames lie inside this one module, and its path is a system path. No frame is left for
    // the signature, which decides two of the values checked below.
    r.modules = {{0x7ff000000000, 0x10000, "-", "C:\\Windows\\System32\\ntdll.dll"}};
    // This uptime needs 33 bits, but the event has only 32 for it. It arrives as 0xFFFFFFFF.
    r.uptime_ms = 0x1ffffffffull;
    put_record(r);
    ASSERT_TRUE(start(t_));
    EXPECT_EQ(run(), 1);
    // The flush closes the batch and puts it in the ring, where the test reads it directly.
    telemetry_flush(t_);
    ASSERT_EQ(t_->ring_count, 1u);
    TelemetryBatchHeader h;
    ASSERT_TRUE(telemetry_batch_validate(t_->ring[t_->ring_head], t_->ring_length[t_->ring_head], &h));
    ASSERT_EQ(h.event_count, 1u);
    const u8 *e = h.events;
    u16 kind;
    memcpy(&kind, e, 2);
    EXPECT_EQ(kind, 8u);
    // The event's own head takes 8 bytes; the fields follow without padding: 1 byte of app kind,
    // then 4, 8, 8, 4 and 8 bytes, so the texts begin at 33. The offsets are not aligned, which is
    // why the values are read with memcpy.
    const u8 *p = e + 8;
    u32 signal, uptime;
    u64 fault, signature, project;
    memcpy(&signal, p + 1, 4);
    memcpy(&fault, p + 5, 8);
    memcpy(&signature, p + 13, 8);
    memcpy(&uptime, p + 21, 4);
    memcpy(&project, p + 25, 8);
    EXPECT_EQ(p[0], 3u); // game_publish
    EXPECT_EQ(signal, 11u);
    EXPECT_EQ(fault, 0x10u);
    // The start value of 64-bit FNV-1a, unchanged because no frame was hashed.
    EXPECT_EQ(signature, 0xcbf29ce484222325ull);
    EXPECT_EQ(uptime, 0xFFFFFFFFu);
    EXPECT_EQ(project, 0xaau);
    std::string texts((const char *)p + 33, h.events_length - 8 - 33);
    // Each text follows a byte with its length: 32 for the id, 14 for the top frame, 3 for the
    // last one. Without a usable frame, the top frame is given as the plain address of the first.
    EXPECT_EQ(texts, std::string(1, (char)32) + r.id + std::string(1, (char)14) + "0x7ff000001234" +
                         std::string(1, (char)3) + "1.2");
}

TEST(crash_signature, frames_in_system_modules_are_skipped)
{
    // The first two modules cover the same range, and an address in it is credited to the later
    // one, so the frames count for the game and not for the system library.
    CrashModule mods[] = {
        {0x1000, 0x1000, {}, {"/usr/lib/libc.so.6", 18}},
        {0x1000, 0x1000, {}, {"/opt/q/game", 11}},
        {0x5000, 0x100, {}, {"linux-vdso.so.1", 15}},
    };
    // 0x5004 lies in a system module and 0x9999 in none, so both are skipped. The next four usable
    // addresses after 0x1010 complete the five that count, and 0x1003 is left out.
    u64 frames[] = {0x1010, 0x5004, 0x9999, 0x1fff, 0x1000, 0x1001, 0x1002, 0x1003};
    CrashRecord r = {};
    r.frames = frames;
    r.frame_count = 8;
    r.modules = mods;
    r.module_count = 3;
    char top[64];
    u64 sig = crash_signature(&r, top, sizeof top);
    EXPECT_STREQ(top, "game+0x10");
    const char joined[] = "game+0x10\ngame+0xfff\ngame+0x0\ngame+0x1\ngame+0x2";
    // The hash runs over the five names joined by newlines. The - 1 leaves out the string's
    // closing zero byte.
    EXPECT_EQ(sig, diag_fnv1a64(DIAG_FNV_OFFSET, joined, sizeof joined - 1));
    r.frame_count = 0;
    // With no frames the hash keeps its start value and the top name is empty.
    EXPECT_EQ(crash_signature(&r, top, sizeof top), DIAG_FNV_OFFSET);
    EXPECT_STREQ(top, "");

    // Case and the kind of slash do not matter after a drive letter, but a folder name must match
    // in full: /usr/library and c:/windowsx are not system paths. The drive must be a letter, the
    // long-path prefix counts only with backslashes, and an empty path is treated as a system one.
    struct Case {
        const char *path;
        bool system;
    } cases[] = {
        {"", true}, {"/usr/lib/x.so", true}, {"/USR/LIB64/x", true}, {"/lib/x", true}, {"/lib64/ld.so", true},
        {"/system/x", true}, {"c:/windows/x.dll", true}, {"D:\\WINDOWS\\a", true}, {"\\\\?\\C:\\Windows\\x.dll", true},
        {"[vdso]", true}, {"linux-vdso.so.1", true}, {"/opt/q/game", false}, {"c:/windowsx/a", false},
        {"1:/windows/a", false}, {"/usr/library", false}, {"//?/c:/windows", false}, {"[vdso]x", false},
    };
    for (const Case &c : cases) EXPECT_EQ(is_system_module_path(c.path, (u32)strlen(c.path)), c.system) << c.path;
}

TEST(crash_redact, a_forged_tail_count_cannot_write_past_the_record)
{
    // "-1" reads as a huge count: the tail runs to the end and its new line is longer.
    std::string in = "jxcrash 1\nlog_tail -1\n" + std::string(200000, 'q') + "/home/ann\n";
    // The redacted text goes to its own buffer, sized from the real input and not from the count
    // the record claims.
    std::vector<char> out(in.size() * 3 + 64);
    std::string copy = in;
    u32 n = crash_record_redact(copy.data(), (u32)copy.size(), out.data());
    std::string got(out.data(), n);
    std::string tail = std::string(200000, 'q') + "/home/ann\n";
    // Here the whole tail is a single line of 200,010 bytes, so nothing remains after its newline.
    // kept is empty and the record ends with "log_tail 0".
    std::string kept = tail.substr(tail.find('\n') + 1); // 64 KiB and more: first line dropped
    EXPECT_EQ(got, "jxcrash 1\nlog_tail " + std::to_string(kept.size()) + "\n" + kept);
    // The count of 10 covers exactly "/home/ann/", which shrinks to the 2 bytes "~/". The lines
    // after the tail have to survive unchanged.
    std::string small = "jxcrash 1\nlog_tail 10\n/home/ann/\nend\n";
    n = crash_record_redact(small.data(), (u32)small.size(), out.data());
    EXPECT_EQ(std::string(out.data(), n), "jxcrash 1\nlog_tail 2\n~/\nend\n");
}

// ---- symbol maps ------------------------------------------------------------------------

class SymbolTest : public CrashUploadTest {
protected:
    std::string map_path(const std::string &id) const { return root_ + "/crashes/symbols/" + id + ".map"; }
    SymbolUploader *s_ = nullptr;
    void TearDown() override
    {
        symbol_upload_shutdown(s_);
        CrashUploadTest::TearDown();
    }
};

TEST_F(SymbolTest, maps_follow_the_record_probe_then_put)
{
    std::string id1(40, 'a'), id2(40, 'b'), id3(40, 'c');
    put(map_path(id1), std::string(9000000, 'm')); // hashed in three slices
    put(map_path(id2), "stored already");
    // The probe finds only the second map in the store, so only the first one is uploaded.
    site_.answer = [&](const ApiRequest &r) {
        if (r.method == "HEAD") return ApiAnswer{r.path.find(id2) != std::string::npos ? 200 : 404};
        return ApiAnswer{201};
    };
    FixtureRecord r;
    r.id = fixture_id();
    // One row for each rule: the same identity twice is probed once, "-" means no identity, id3
    // has no map on disk, and the last identity tries to leave the symbols folder.
    r.modules = {{0x1000, 0x10, id1, "/opt/a"}, {0x2000, 0x10, id1, "/opt/a2"}, {0x3000, 0x10, "-", "/opt/b"},
                 {0x4000, 0x10, id2, "/opt/c"}, {0x5000, 0x10, id3, "/opt/no-map"},
                 {0x6000, 0x10, "../../x", "/opt/forged"}};
    // The forged identity, put into the map path, would lead to exactly this file. It exists so
    // that only the check of the identity can keep it from being sent.
    put(root_ + "/x.map", "outside the symbols folder");
    put_record(r);
    LogWatch watch;
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(watch.count("crash: sending 2 engine symbol map(s) for " + r.id), 1u);
    std::vector<ApiRequest> reqs = site_.requests();
    // Each map is finished before the next is probed, so the upload of the first comes between the
    // two probes.
    ASSERT_EQ(reqs.size(), 4u); // record, two probes, one map
    EXPECT_EQ(reqs[1].method, "HEAD");
    EXPECT_EQ(reqs[1].path, "/v1/symbols/" + id1 + "/engine.map");
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer " + UPLOAD_KEY);
    EXPECT_EQ(reqs[2].method, "PUT");
    EXPECT_EQ(reqs[2].path, "/v1/symbols/" + id1 + "/engine.map");
    EXPECT_EQ(reqs[2].header("X-Symbol-Kind"), "map");
    EXPECT_EQ(reqs[2].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(reqs[2].body.size(), 9000000u);
    EXPECT_EQ(reqs[2].header("X-Content-SHA512"), sha(reqs[2].body));
    EXPECT_EQ(reqs[3].method, "HEAD");
    EXPECT_EQ(reqs[3].path, "/v1/symbols/" + id2 + "/engine.map");
    EXPECT_TRUE(exists(crash_sent() + "/" + r.id + ".jxcrash"));
}

TEST_F(SymbolTest, no_map_present_means_no_uploader_and_no_line)
{
    FixtureRecord r;
    r.id = fixture_id();
    r.modules = {{0x1000, 0x10, std::string(40, 'd'), "/opt/a"}, {0x2000, 0x10, "-", "/opt/b"}};
    put_record(r);
    LogWatch watch;
    ASSERT_TRUE(start());
    EXPECT_EQ(run(), 1);
    // The identity is valid but has no file in the symbols folder, so neither a log line nor a
    // probe may appear.
    EXPECT_EQ(watch.count("engine symbol map"), 0u);
    EXPECT_EQ(requests_to("HEAD").size(), 0u);
}

TEST_F(SymbolTest, size_limit_and_failed_probes)
{
    std::string at_limit = tmp_ / "limit.map", over = tmp_ / "over.map", fine = tmp_ / "fine.map",
                gone = tmp_ / "gone.map";
    put(at_limit, "");
    put(over, "");
    put(fine, "fine");
    ASSERT_EQ(truncate(at_limit.c_str(), 99614720), 0); // sparse: nothing to write
    // One byte over the limit of 95 MiB, to set against the file above, which is exactly on it.
    ASSERT_EQ(truncate(over.c_str(), 99614721), 0);
    site_.answer = [](const ApiRequest &r) {
        // Only the probe for m2 fails. All other probes say the map is already stored, so no file
        // content has to be sent.
        if (r.path.find("/v1/symbols/m2/") == 0) return ApiAnswer{500};
        return ApiAnswer{200};
    };
    SymbolUploadItem items[] = {
        {at_limit.c_str(), "m1", "engine.map", "map"},
        {over.c_str(), "m3", "engine.map", "map"},
        {fine.c_str(), "m2", "engine.map", "map"},
        {gone.c_str(), "m4", "engine.map", "map"},
        {fine.c_str(), "m5", "engine.map", "map"},
    };
    std::string base = site_.base_url();
    SymbolUploadDesc d = {base.c_str(), UPLOAD_KEY.c_str(), items, 5, 0};
    s_ = symbol_upload_start(&d);
    ASSERT_TRUE(s_);
    LogWatch watch;
    // The result is 2 because some items failed, but the run still goes through the whole list: m5
    // comes after three failures and is handled normally.
    EXPECT_EQ(pump_done([&] { return symbol_upload_pump(s_); }), 2);
    EXPECT_EQ(watch.count("symbols: engine.map (m3) not stored: 99614721 bytes is over the 99614720 byte limit"), 1u);
    EXPECT_EQ(watch.count("symbols: engine.map (m2) not stored: the store answered 500"), 1u);
    EXPECT_EQ(watch.count("symbols: engine.map (m4) not stored: the file is missing"), 1u);
    EXPECT_EQ(s_->already_stored, 2u); // m1 (probed at the limit) and m5 after the failure
    EXPECT_EQ(s_->failed, 3u);
    std::vector<std::string> heads = requests_to("HEAD");
    // Only m1, m2 and m5 are probed. The oversized m3 and the missing m4 are given up before any
    // request.
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0], "/v1/symbols/m1/engine.map");

    EXPECT_EQ(symbol_upload_start(nullptr), nullptr);
    SymbolUploadDesc none = d;
    // An empty list is refused like a missing description, so a caller has to expect null when
    // there is nothing to send.
    none.item_count = 0;
    EXPECT_EQ(symbol_upload_start(&none), nullptr);
    EXPECT_EQ(symbol_upload_pump(nullptr), 1);
}
