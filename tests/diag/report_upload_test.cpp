// The bug-report uploader against an in-test HTTPS site.
#include "upload_support.h"

#include "engine/diag/report_upload.h"
#include "support/log_watch.h"
#include "support/many_files.h"

#include <unistd.h>

// Runs the report uploader against a local site and checks both the requests received and where
// each file ends up. A test puts files in the pending folder, starts the uploader, and pumps it
// until it has no more work. A report then lies in the sent folder, perhaps marked as rejected, or
// is back in pending for a later run. Files must be in place before the start, because that is
// when the uploader lists its reports and recovers stale claims.
class ReportUploadTest : public UploadTest {
protected:
    void TearDown() override
    {
        // Comes before the base class's TearDown, so the uploader is gone before the things it was
        // started with. u_ may be null here, which report_shutdown accepts.
        report_shutdown(u_);
        UploadTest::TearDown();
    }
    ReportUploader *start()
    {
        // Ends an earlier uploader first, so a test can start several in turn, as the table of
        // answers does, with u_ holding just the current one.
        report_shutdown(u_);
        std::string base = site_.base_url();
        u_ = report_start(base.c_str(), UPLOAD_KEY.c_str(), root_.c_str());
        return u_;
    }
    void run()
    {
        // The condition pumps as well, and the run is over when report_pump returns false. A
        // failed assertion leaves only this method, so the calling test goes on to its own checks.
        ASSERT_TRUE(pump_until([&] { report_pump(u_); }, [&] { return !report_pump(u_); }));
    }
    std::string rpending() const { return root_ + "/reports/pending"; }
    std::string rsent() const { return root_ + "/reports/sent"; }
    ReportUploader *u_ = nullptr;
};

TEST_F(ReportUploadTest, start_conditions)
{
    std::string base = site_.base_url();
    // A key that is too short is refused at the start, before anything could be sent.
    EXPECT_EQ(report_start(base.c_str(), "short", root_.c_str()), nullptr);
    EXPECT_EQ(report_start("", UPLOAD_KEY.c_str(), root_.c_str()), nullptr); // no URL
    put(tmp_ / "file", "x");
    // The root is a plain file here, so no store folders can exist beneath it and the start must
    // fail.
    EXPECT_EQ(report_start(base.c_str(), UPLOAD_KEY.c_str(), (tmp_ / "file").c_str()), nullptr);
    EXPECT_FALSE(report_pump(nullptr));
    report_shutdown(nullptr);
}

TEST_F(ReportUploadTest, sent_as_they_are_then_moved)
{
    put(rpending() + "/a.jxreport", "report /home/ann/x");
    // Lacks the .jxreport ending, so it must be neither sent nor moved.
    put(rpending() + "/notes.txt", "not a report");
    ASSERT_TRUE(start());
    run();
    std::vector<ApiRequest> reqs = site_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/v1/reports");
    EXPECT_EQ(reqs[0].body, "report /home/ann/x"); // reports are not redacted
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + UPLOAD_KEY);
    // The hash is recomputed over the body as received, so it covers the exact bytes that were
    // sent.
    EXPECT_EQ(reqs[0].header("X-Content-SHA512"), sha(reqs[0].body));
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(exists(rsent() + "/a.jxreport"));
    EXPECT_TRUE(exists(rpending() + "/notes.txt"));
}

TEST_F(ReportUploadTest, answers_table)
{
    // The last case, -1, is not a status: it answers 500 with the second field of ApiAnswer set.
    struct Case {
        int status;
        const char *sent_name; // null: back in pending
    } cases[] = {{200, "a.jxreport"}, {201, "a.jxreport"}, {400, "a.jxreport.rejected"},
                 {409, "a.jxreport.rejected"}, {413, "a.jxreport.rejected"}, {503, nullptr}, {-1, nullptr}};
    for (const Case &c : cases) {
        // Each case starts with an empty store; otherwise a file left by the case before could
        // satisfy or spoil the checks.
        remove_tree(root_);
        int status = c.status;
        site_.answer = [&](const ApiRequest &) { return ApiAnswer{status < 0 ? 500 : status, status < 0}; };
        put(rpending() + "/a.jxreport", "a");
        ASSERT_TRUE(start());
        run();
        // 200 and 201 keep the report's name in the sent folder. 400, 409 and 413 add .rejected
        // there, so the report is not tried again, while 503 and -1 leave it in pending for
        // another run.
        if (c.sent_name) {
            EXPECT_TRUE(exists(rsent() + "/" + c.sent_name)) << c.status;
            EXPECT_FALSE(exists(rpending() + "/a.jxreport")) << c.status;
        } else {
            EXPECT_TRUE(exists(rpending() + "/a.jxreport")) << c.status;
        }
    }
}

TEST_F(ReportUploadTest, a_store_failure_stops_the_run)
{
    site_.answer = [](const ApiRequest &) { return ApiAnswer{503}; };
    for (const char *n : {"a", "b", "c"}) put(rpending() + "/" + n + ".jxreport", n);
    ASSERT_TRUE(start());
    run();
    // One request for three reports: after the first 503 the others are not tried. The report that
    // was tried must also be back under its own name, without a claim suffix.
    EXPECT_EQ(site_.count(), 1u);
    for (const char *n : {"a", "b", "c"}) EXPECT_TRUE(exists(rpending() + "/" + n + ".jxreport")) << n;
}

TEST_F(ReportUploadTest, an_empty_report_stays_and_the_next_is_sent)
{
    // An empty file is skipped without a request and, unlike a failure at the site, does not stop
    // the run.
    put(rpending() + "/a.jxreport", "");
    put(rpending() + "/b.jxreport", "b");
    ASSERT_TRUE(start());
    run();
    EXPECT_EQ(site_.count(), 1u);
    EXPECT_TRUE(exists(rpending() + "/a.jxreport"));
    EXPECT_TRUE(exists(rsent() + "/b.jxreport"));
}

TEST_F(ReportUploadTest, a_report_too_large_to_hold_waits_and_the_next_is_sent)
{
    put(rpending() + "/a.jxreport", "");
    ASSERT_EQ(truncate((rpending() + "/a.jxreport").c_str(), 64 * 1024 * 1024), 0); // sparse
    put(rpending() + "/b.jxreport", "b");
    // Made before the start, so a line logged during either the start or the run is counted.
    LogWatch watch;
    ASSERT_TRUE(start());
    run();
    EXPECT_EQ(watch.count("report: " + rpending() + "/a.jxreport is 67108864 bytes; not sent"), 1u);
    EXPECT_TRUE(exists(rpending() + "/a.jxreport"));
    ASSERT_EQ(site_.count(), 1u);
    EXPECT_EQ(site_.requests()[0].body, "b");
}

TEST_F(ReportUploadTest, sent_folder_keeps_twenty)
{
    const u64 now = os_unix_time_ms();
    for (int i = 0; i < 20; ++i) {
        std::string p = rsent() + "/old" + std::to_string(i) + ".jxreport";
        put(p, "x");
        // Ages run from 100 minutes for old0 down to 81 for old19. The new report is the
        // twenty-first file, so exactly the oldest, old0, has to go.
        set_mtime_ms(p, now - (u64)(100 - i) * 60000);
    }
    put(rpending() + "/new.jxreport", "n");
    ASSERT_TRUE(start());
    run();
    EXPECT_FALSE(exists(rsent() + "/old0.jxreport"));
    EXPECT_TRUE(exists(rsent() + "/old1.jxreport"));
    EXPECT_TRUE(exists(rsent() + "/new.jxreport"));
}

TEST_F(ReportUploadTest, a_dead_process_claim_is_recovered_and_sent)
{
    const u64 now = os_unix_time_ms();
    // The numbers in the two names are ages in minutes. The 11-minute claim counts as abandoned
    // and gets its report name back; the 5-minute one may still belong to a running process and is
    // left alone.
    std::string c11 = rpending() + "/old.jxreport.claim-1";
    std::string c5 = rpending() + "/young.jxreport.claim-2";
    put(c11, "old");
    put(c5, "young");
    set_mtime_ms(c11, now - 11 * 60000);
    set_mtime_ms(c5, now - 5 * 60000);
    ASSERT_TRUE(start());
    run();
    EXPECT_TRUE(exists(rsent() + "/old.jxreport"));
    EXPECT_TRUE(exists(c5));
    ASSERT_EQ(site_.count(), 1u);
    EXPECT_EQ(site_.requests()[0].body, "old");
}

// However many reports other programs left, start-up takes a run's worth in fixed memory: a
// stale claim among 20,000 reports (hard links of one) is put back, and a report too large to
// send never takes a place.
TEST_F(ReportUploadTest, a_folder_of_20000_reports_takes_a_run_s_worth)
{
    ManyFilesFolder shm;
    os_make_directory((root_ + "/reports").c_str());
    // Pending becomes a link to the folder that holds the many files, so its parent has to exist
    // first and pending itself must not.
    ASSERT_EQ(symlink(shm.path().c_str(), rpending().c_str()), 0) << strerror(errno);
    // Has no .jxreport ending, so the file that all the links point to is not itself taken for a
    // report.
    put(rpending() + "/source", "r");
    ASSERT_TRUE(shm.link_many(rpending() + "/source", "%08u.jxreport", 20000));
    std::string claim = rpending() + "/old.jxreport.claim-1";
    put(claim, "old");
    set_mtime_ms(claim, os_unix_time_ms() - 11 * 60000);
    put(rpending() + "/big.jxreport", "");
    ASSERT_EQ(truncate((rpending() + "/big.jxreport").c_str(), 64 * 1024 * 1024), 0); // sparse

    // Only the start is measured, since that is where the folder is listed. The next checks limit
    // both the scratch memory and the uploader's own arena to under 1 MB.
    u64 scratch = scratch_committed_by([&] { start(); });
    ASSERT_NE(u_, nullptr);
    EXPECT_LT(scratch, JX_MB(1));
    EXPECT_LT(u_->arena->position, JX_MB(1));
    EXPECT_FALSE(exists(claim));
    // Only the renaming is checked. The recovered report need not be among those chosen for this
    // run.
    EXPECT_TRUE(exists(rpending() + "/old.jxreport"));
    // The list must be full, which shows that the oversized file and the claim did not cost a
    // place.
    ASSERT_EQ(u_->report_count, REPORT_MAX_PER_RUN);
    for (u32 i = 0; i < u_->report_count; ++i) {
        std::string p = u_->reports[i];
        EXPECT_EQ(p.rfind(rpending() + "/", 0), 0u) << p;
        EXPECT_NE(p, rpending() + "/big.jxreport");
    }
}

TEST_F(ReportUploadTest, shutdown_puts_a_claimed_report_back)
{
    site_.answer = [](const ApiRequest &) { return ApiAnswer{200, false}; };
    put(rpending() + "/a.jxreport", "a");
    ASSERT_TRUE(start());
    // One pump is enough to claim the report, which takes it from its pending name. Stopping at
    // this point leaves the upload half done.
    ASSERT_TRUE(report_pump(u_)); // claimed and reading
    EXPECT_FALSE(exists(rpending() + "/a.jxreport"));
    report_shutdown(u_);
    // The uploader has already been shut down, so the pointer is cleared to keep TearDown from
    // doing it a second time.
    u_ = nullptr;
    EXPECT_TRUE(exists(rpending() + "/a.jxreport"));
}
