// The telemetry service: batch writer and validator, spool names, limits and recovery, the
// memory ring, the user's opt-out, coding-agent detection, and delivery against an in-test
// HTTPS site with a test clock.
#include "diag_support.h"

#include "engine/diag/crash_header.h"
#include "engine/diag/telemetry.h"
#include "lib/memory.h"
#include "os/os_http.h"
#include "support/api_site.h"
#include "support/log_watch.h"
#include "support/many_files.h"

#include <atomic>
#include <string.h>

#include <map>
#include <string>
#include <vector>

// 64 characters is the one length diag_key_ok accepts, so this key passes; KEY.substr(1) later
// makes the 63-character key that leaves a service inactive.
static const std::string KEY(64, 'k');

// Each test gets a temporary store, a clock it moves by hand and, if it starts it, a local site.
// The tests call the service's steps directly (flush, take, pump) and read the fields of Telemetry
// between them, so renaming or reordering that state breaks them even when delivery still works.
class TelemetryTest : public DiagStoreTest {
protected:
    // The clock goes in before a test calls make, because start-up already compares the times in
    // spool names with the current time.
    void SetUp() override
    {
        DiagStoreTest::SetUp();
        net_test_setup();
        clock_.install();
    }
    // The service goes first, while the site can still answer a request in flight. t_ may be null
    // here: opt_out_table never makes a service, and tests that destroy theirs set it to null so
    // that it is not destroyed twice.
    void TearDown() override
    {
        telemetry_destroy(t_);
        site_.stop();
        DiagStoreTest::TearDown();
    }
    // Overwrites t_ without destroying the service it held, so a test that makes several must
    // destroy each one before the next. With memory_only set, flushed batches go to the ring of
    // four instead of the spool folder.
    Telemetry *make(const std::string &base, u32 memory_only = 0, u32 enabled = 1, const std::string &key = KEY,
                    u32 spool_limit = 0)
    {
        TelemetryDesc d = {};
        d.build_kind = 2;
        d.engine_hash = 0xe0e0;
        d.api_key = key.c_str();
        d.enabled = enabled;
        d.memory_only = memory_only;
        // The session start test relies on this: it expects a machine_id of 0 in the posted
        // header.
        d.anonymous = 1;
        d.base_url = base.c_str();
        d.store_root = root_.c_str();
        d.spool_limit = spool_limit;
        t_ = telemetry_create(&d);
        return t_;
    }
    // Returns bare names in sorted order. Batch names begin with a 13-digit time in milliseconds,
    // so the first name is the oldest batch. Without a suffix the list also holds claimed files,
    // which tests use to see that a batch is still in flight.
    std::vector<std::string> files(const std::string &folder, const char *suffix = nullptr)
    {
        Arena *a = arena_create(JX_MB(8), 0, __FILE__, __LINE__);
        Allocator al;
        arena_allocator(&al, a);
        OsPathList l = os_list_dir_suffix(folder.c_str(), suffix, &al);
        std::vector<std::string> out;
        // The + 1 cuts the slash after the folder. The names are copied into strings here because
        // the listed paths go away with the arena.
        for (u32 i = 0; i < l.count; ++i) out.push_back(std::string(l.paths[i]).substr(folder.size() + 1));
        arena_destroy(a);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string spool() const { return root_ + "/telemetry/spool"; }
    std::string sent() const { return root_ + "/telemetry/sent"; }
    // Waits (without pumping) until the send in flight has its outcome.
    void finish_request()
    {
        // A failed ASSERT leaves this helper but not the test that called it. The outcome is only
        // awaited here; the service acts on it in the next telemetry_pump.
        ASSERT_NE(t_->request, nullptr);
        ASSERT_NE(http_finish(t_->request), (u32)OS_HTTP_RUNNING);
    }
    DiagTestClock clock_;
    Telemetry *t_ = nullptr;
    ApiSite site_;
};

// A well-formed batch of events with the given payload sizes.
static std::string make_batch(std::initializer_list<u16> sizes)
{
    // The header is 52 bytes: magic at 0, version at 4, build kind at 6 and a 16-bit event count
    // at 48. Each event adds 8 bytes, with its kind at 0 and its payload length at 2, and then the
    // payload. Sizes {3, 0, 4096} give 52 + 11 + 8 + 4104 = 4175 bytes.
    std::string b(52, '\0');
    memcpy(b.data(), "JXTL", 4);
    b[4] = 1;
    b[6] = 2;
    u16 count = (u16)sizes.size();
    memcpy(b.data() + 48, &count, 2);
    for (u16 n : sizes) {
        u16 kind = 9;
        std::string ev(8, '\0');
        memcpy(ev.data(), &kind, 2);
        memcpy(ev.data() + 2, &n, 2);
        b += ev + std::string(n, 'p');
    }
    return b;
}

// h may stay null when a test wants the verdict without the parsed header.
static bool valid(const std::string &b, TelemetryBatchHeader *h = nullptr)
{
    return telemetry_batch_validate((const u8 *)b.data(), (u32)b.size(), h);
}

TEST(telemetry_batch, validator_table)
{
    // Covers an empty payload and the largest one allowed; the events take 4175 - 52 = 4123 bytes.
    std::string good = make_batch({3, 0, 4096});
    TelemetryBatchHeader h;
    ASSERT_TRUE(valid(good, &h));
    EXPECT_EQ(h.event_count, 3u);
    EXPECT_EQ(h.build_kind, 2u);
    EXPECT_EQ(h.events_length, good.size() - 52);
    EXPECT_TRUE(valid(make_batch({})));

    // Each row spoils one thing in the good batch. The count is stored low byte first: 4 at byte
    // 48 claims one event more than the three present, and 0x10 at byte 49 makes the count 0x1003
    // = 4099.
    struct Case {
        const char *what;
        size_t at; // byte to set, or npos
        u8 value;
        int resize; // bytes added (or removed)
    } cases[] = {
        {"one byte short", std::string::npos, 0, -1},
        {"one byte long", std::string::npos, 0, 1},
        {"magic", 0, 'X', 0},
        {"version", 4, 2, 0},
        {"build kind 3", 6, 3, 0},
        {"variant 6", 7, 6, 0},
        {"reserved", 50, 1, 0},
        {"count past the events", 48, 4, 0},
        {"count over 4096", 49, 0x10, 0},
    };
    for (const Case &c : cases) {
        std::string b = good;
        if (c.at != std::string::npos) b[c.at] = (char)c.value;
        // Just the sign of resize matters; one byte goes or comes, so the events no longer end
        // exactly where the batch ends.
        if (c.resize < 0) b.resize(b.size() - 1);
        if (c.resize > 0) b += 'x';
        EXPECT_FALSE(valid(b)) << c.what;
    }
    // The length field and the batch size agree here, which leaves the payload limit as the reason
    // to refuse it.
    std::string big = make_batch({4097});
    EXPECT_FALSE(valid(big)) << "payload over 4096";
    // One byte less than the header, so there is no complete header to read.
    EXPECT_FALSE(valid(std::string(51, 'J')));
}

TEST_F(TelemetryTest, payload_limit_and_batch_limits)
{
    ASSERT_TRUE(make("https://diag.example", 1)->active);
    std::string p4096(4096, 'a'), p4097(4097, 'b');
    // An event over the limit is dropped before a batch is opened for it, so it leaves no empty
    // batch behind.
    telemetry_record(t_, 9, p4097.data(), 4097);
    EXPECT_FALSE(t_->batch_open);
    telemetry_record(t_, 9, p4096.data(), 4096);
    EXPECT_EQ(t_->batch_events, 1u);
    telemetry_flush(t_);
    ASSERT_EQ(t_->ring_count, 1u);
    TelemetryBatchHeader h;
    ASSERT_TRUE(telemetry_batch_validate(t_->ring[0], t_->ring_length[0], &h));
    EXPECT_EQ(h.event_count, 1u);

    // The 4097th event starts a second batch.
    for (int i = 0; i < 4097; ++i) telemetry_record(t_, 9, "", 0);
    // 4096 empty events take 52 + 4096 x 8 = 32,820 bytes, about half of 64 KiB, so it is the
    // event count that closes the batch, not its size.
    telemetry_flush(t_);
    ASSERT_EQ(t_->ring_count, 3u);
    ASSERT_TRUE(telemetry_batch_validate(t_->ring[1], t_->ring_length[1], &h));
    EXPECT_EQ(h.event_count, 4096u);
    ASSERT_TRUE(telemetry_batch_validate(t_->ring[2], t_->ring_length[2], &h));
    EXPECT_EQ(h.event_count, 1u);

    // 52 + 15 x 4104 bytes fit in 64 KiB; the 16th event does not.
    for (int i = 0; i < 16; ++i) telemetry_record(t_, 9, p4096.data(), 4096);
    telemetry_flush(t_);
    ASSERT_EQ(t_->ring_count, 4u);
    // Three batches were in the ring and two more arrive, so the oldest gives way and ring_head
    // moves on. Counted from the head, the newest batch is at + 3 and the one before it at + 2,
    // modulo the four slots. A 16th event would have needed 52 + 16 x 4104 = 65,716 bytes, over
    // 65,536.
    u32 last = (t_->ring_head + 3) % 4, before = (t_->ring_head + 2) % 4;
    ASSERT_TRUE(telemetry_batch_validate(t_->ring[before], t_->ring_length[before], &h));
    EXPECT_EQ(h.event_count, 15u);
    ASSERT_TRUE(telemetry_batch_validate(t_->ring[last], t_->ring_length[last], &h));
    EXPECT_EQ(h.event_count, 1u);
}

TEST_F(TelemetryTest, memory_ring_keeps_four)
{
    ASSERT_TRUE(make("https://diag.example", 1));
    for (u8 i = 0; i < 5; ++i) {
        // The payload is the batch's own number, 0 to 4, which tells below which batch was lost.
        telemetry_record(t_, 9, &i, 1);
        telemetry_flush(t_);
    }
    EXPECT_EQ(t_->ring_count, 4u);
    ASSERT_TRUE(telemetry_take_next(t_));
    // The first payload byte lies behind the 52-byte batch header and the 8-byte event header.
    // Batch 0 was overwritten, so the oldest left is number 1.
    EXPECT_EQ(t_->send_buffer[52 + 8], 1); // the first batch gave way
}

TEST_F(TelemetryTest, spool_names_and_empty_flush)
{
    ASSERT_TRUE(make("https://diag.example"));
    telemetry_flush(t_); // nothing open
    telemetry_record(t_, 9, "", 0);
    // Recording opens a batch and counts an event in one call, so the open but empty state has to
    // be set by hand.
    t_->batch_events = 0;
    telemetry_flush(t_); // open but empty
    EXPECT_TRUE(files(spool()).empty());
    // An empty flush must not use up a sequence number; the first real file below is expected to
    // end in 000000.
    EXPECT_EQ(t_->spool_sequence, 0u);
    telemetry_record(t_, 9, "x", 1);
    telemetry_flush(t_);
    std::vector<std::string> f = files(spool());
    ASSERT_EQ(f.size(), 1u);
    char want[64];
    snprintf(want, sizeof want, "%013llu-%016llx-000000.tlm", (unsigned long long)clock_.unix_ms,
             (unsigned long long)t_->session_id);
    EXPECT_EQ(f[0], want);
    // 13 digits, 16 lowercase hexadecimal digits, at least 6 digits, ".tlm".
    ASSERT_GE(f[0].size(), 41u);
    // Each search returns the first position outside its set: the dash at 13, then 14 + 16 = 30
    // for the second dash, then the dot that starts the four characters of the suffix.
    EXPECT_EQ(f[0].find_first_not_of("0123456789"), 13u);
    EXPECT_EQ(f[0].find_first_not_of("0123456789abcdef", 14), 30u);
    EXPECT_EQ(f[0].find_first_not_of("0123456789", 31), f[0].size() - 4);
    EXPECT_EQ(f[0].substr(f[0].size() - 4), ".tlm");
}

TEST_F(TelemetryTest, spool_limits_delete_the_oldest_first)
{
    os_make_directory(spool().c_str());
    std::string small = make_batch({1});
    // 1000 seconds back is early enough to sort before a new batch and far too recent to expire at
    // start-up.
    const unsigned long long t0 = clock_.unix_ms - 1000000;
    auto name_of = [&](int i) {
        char name[64];
        // Time and sequence both rise with i, so name order is also age order and name_of(0) is
        // the first to go.
        snprintf(name, sizeof name, "%013llu-0000000000000001-%06d.tlm", t0 + i, i);
        return std::string(name);
    };
    for (int i = 0; i < 500; ++i) put(spool() + "/" + name_of(i), small);
    ASSERT_TRUE(make("https://diag.example"));
    telemetry_record(t_, 9, "x", 1);
    telemetry_flush(t_);
    std::vector<std::string> f = files(spool());
    EXPECT_EQ(f.size(), 500u);
    // The spool was exactly full, so the new batch makes 501 and one file, the oldest, is deleted.
    EXPECT_EQ(f[0], name_of(1));

    // Bytes: 40 files of 60,000 bytes are over 2 MiB; the oldest go until the new batch fits.
    for (const std::string &n : f) os_delete_file((spool() + "/" + n).c_str());
    // These files are no batches at all, yet 34 of them survive the flush: the limits look at
    // names and sizes, not at contents.
    for (int i = 0; i < 40; ++i) put(spool() + "/" + name_of(i), std::string(60000, 'z'));
    std::string payload(3000, 'q');
    // The new batch is 52 + 8 + 3000 = 3060 bytes. With 34 old files the spool holds 2,043,060
    // bytes, under 2,097,152; 35 old files alone are 2,100,000. So six go, numbers 0 to 5.
    telemetry_record(t_, 9, payload.data(), (u32)payload.size());
    telemetry_flush(t_);
    f = files(spool());
    u64 total = 0;
    for (const std::string &n : f) total += os_file_size((spool() + "/" + n).c_str());
    EXPECT_LE(total, 2097152u);
    EXPECT_EQ(f.size(), 35u); // 34 x 60,000 old bytes and the new batch fit
    EXPECT_EQ(f[0], name_of(6));
}

TEST_F(TelemetryTest, start_up_recovers_and_expires)
{
    const u64 now = clock_.unix_ms;
    const u64 day = 86400000ull;
    // A row that does not stay is deleted unless it names a file to go back to. Temporary files
    // are deleted at 11 minutes and left at 5; a claim goes back at exactly 10 minutes. For the
    // rows from the future a plain unsigned age would wrap to a huge number and make them look
    // long expired.
    struct Case {
        std::string name;
        bool stays;            // under its own name
        std::string back = ""; // the name it is put back as
    } cases[] = {
        {std::to_string(now - 31 * day) + "-a.tlm", false},
        {"abc.tlm", false},                                // no digits: time 0
        {std::to_string(now - day) + "-b.tlm", true},
        {std::to_string(now + day) + "-c.tlm", true},      // from the future: left
        {std::to_string(now - 660000) + "-d.tlm.tmp", false},
        {std::to_string(now - 300000) + "-e.tlm.tmp", true},
        {"f.tlm.claim-" + std::to_string(now - 600000), false, "f.tlm"},
        {"g.tlm.claim-" + std::to_string(now - 300000), true},
        {"h.tlm.claim-" + std::to_string(now + 5000), true},
    };
    // The contents are not valid batches, but the younger files must stay all the same: creating
    // the service does not delete a file for what is in it.
    for (const Case &c : cases) put(spool() + "/" + c.name, "x");
    ASSERT_TRUE(make("https://diag.example"));
    for (const Case &c : cases) {
        EXPECT_EQ(exists(spool() + "/" + c.name), c.stays) << c.name;
        if (!c.back.empty()) {
            EXPECT_TRUE(exists(spool() + "/" + c.back)) << c.name;
        }
    }
}

// A spool that other runs filled with 20,000 batches (hard links of one) is recovered, read and
// pruned in fixed memory: a stale claim goes back, the oldest readable batch is taken after the
// unreadable ones before it (more than one take's worth), and a flush keeps the newest 500.
TEST_F(TelemetryTest, a_spool_of_20000_batches_is_handled_in_fixed_memory)
{
    ManyFilesFolder shm;
    os_make_directory((root_ + "/telemetry").c_str());
    // The links live in a folder of their own; the symbolic link lets the service reach them under
    // its usual spool path.
    ASSERT_EQ(symlink(shm.path().c_str(), spool().c_str()), 0) << strerror(errno);
    const unsigned long long t0 = clock_.unix_ms - 1000000;
    auto name_of = [&](unsigned long long t, int i) {
        char name[64];
        snprintf(name, sizeof name, "%013llu-0000000000000001-%06d.tlm", t, i);
        return std::string(name);
    };
    const std::string good = make_batch({2});
    put(spool() + "/source", good);
    char pattern[64];
    // The pattern is formatted twice: %%06u comes out of this call as %06u, which link_many then
    // fills with each link's number. All links share the time t0, so their order rests on that
    // number.
    snprintf(pattern, sizeof pattern, "%llu-0000000000000002-%%06u.tlm", t0);
    ASSERT_TRUE(shm.link_many(spool() + "/source", pattern, 20000));
    // The links keep the data alive after this name is gone.
    os_delete_file((spool() + "/source").c_str());
    // These sort before the recovered batch at t0 - 50, which in turn sorts before the links at
    // t0. A take therefore has to get past all twelve before it finds something to send.
    for (int i = 0; i < 12; ++i) put(spool() + "/" + name_of(t0 - 100 + i, i), "not a batch");
    const std::string recovered = name_of(t0 - 50, 0);
    // Exactly 600,000 ms old, the youngest age at which a claim is put back under its own name.
    const std::string claim = spool() + "/" + recovered + ".claim-" + std::to_string(clock_.unix_ms - 600000);
    put(claim, good);
    // Valid contents do not save it: at 31 days it is deleted at start-up.
    const std::string expired = name_of(clock_.unix_ms - 31 * 86400000ull, 0);
    put(spool() + "/" + expired, good);

    bool taken = false;
    u64 scratch = scratch_committed_by([&] {
        // A failed ASSERT in here leaves just the lambda; taken then stays false and the check
        // after it ends the test.
        ASSERT_TRUE(make("https://diag.example"));
        for (u32 i = 0; i < 10 && !taken; ++i) taken = telemetry_take_next(t_);
        telemetry_record(t_, 9, "x", 1);
        telemetry_flush(t_);
    });
    EXPECT_LT(scratch, JX_MB(1));
    EXPECT_FALSE(exists(claim));
    EXPECT_FALSE(exists(spool() + "/" + expired));
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::string(t_->pending_path), spool() + "/" + recovered);
    std::vector<std::string> left = files(spool(), ".tlm");
    ASSERT_EQ(left.size(), 500u);
    char oldest_kept[64];
    // The claimed batch no longer ends in .tlm, so the 500 names are the new batch and 499 links.
    // Links are numbered from 0 to 19,999, and 19,501 is the first of the last 499.
    snprintf(oldest_kept, sizeof oldest_kept, pattern, 20000u - 499u);
    EXPECT_EQ(left[0], oldest_kept);
}

// 20,000 unreadable batches (hard links of one) ahead of a good one: a take walks at most its
// share of the spool and reads at most its share of files, so no frame pays for the whole
// folder; the good batch comes up after enough takes.
TEST_F(TelemetryTest, a_take_does_a_bounded_share_of_the_work_of_20000_unreadable_batches)
{
    ManyFilesFolder shm;
    os_make_directory((root_ + "/telemetry").c_str());
    ASSERT_EQ(symlink(shm.path().c_str(), spool().c_str()), 0) << strerror(errno);
    const unsigned long long t0 = clock_.unix_ms - 1000000;
    put(spool() + "/source", "not a batch");
    char pattern[64];
    snprintf(pattern, sizeof pattern, "%llu-0000000000000001-%%06u.tlm", t0);
    ASSERT_TRUE(shm.link_many(spool() + "/source", pattern, 20000));
    os_delete_file((spool() + "/source").c_str());
    // One millisecond later than the unreadable batches, so it sorts behind all 20,000 of them.
    const std::string good = std::to_string(t0 + 1) + "-0000000000000002-000000.tlm";
    put(spool() + "/" + good, make_batch({2}));
    ASSERT_TRUE(make("https://diag.example"));

    // The first takes only walk: a list needs the whole spool seen.
    const u32 walk_takes = (20001 + TELEMETRY_TAKE_WALK - 1) / TELEMETRY_TAKE_WALK;
    for (u32 take = 1; take < walk_takes; ++take) {
        EXPECT_FALSE(telemetry_take_next(t_)) << take;
        EXPECT_TRUE(t_->take_more) << "more to do next frame";
        EXPECT_EQ(t_->take_count, 0u);
    }
    EXPECT_EQ(files(spool(), ".tlm").size(), 20001u) << "no file read while walking";
    u32 takes = walk_takes - 1, at = 0, count = 0;
    bool taken = false;
    // The bound ends the test with a failure instead of a hang if the good batch never comes up.
    while (!taken && takes < 40000) {
        taken = telemetry_take_next(t_);
        ++takes;
        // take_at is the position in the current list of names. A changed count or a position that
        // went back means the take made a new list, and its reads count from 0; otherwise they are
        // the distance moved, so going from 3 to 5 is two files.
        const bool listed = t_->take_count != count || t_->take_at < at;
        const u32 read = listed ? t_->take_at : t_->take_at - at;
        ASSERT_LE(read, (u32)TELEMETRY_TAKE_TRIES) << "files read by take " << takes;
        at = t_->take_at, count = t_->take_count;
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::string(t_->pending_path), spool() + "/" + good);
    // Each unreadable batch has to be read once, so fewer takes would mean that one of them went
    // over its share.
    EXPECT_GE(takes, 20000u / TELEMETRY_TAKE_TRIES);
    // The unreadable batches were deleted as they came up, and the good one now has its claim
    // name.
    EXPECT_TRUE(files(spool(), ".tlm").empty());
}

// Batches that cannot be claimed (their claim name is a folder another program holds) stay in
// the spool; the newer ones behind them are still tried, and the next pass tries them again.
TEST_F(TelemetryTest, batches_that_cannot_be_claimed_do_not_hold_back_newer_ones)
{
    const std::string good = make_batch({2});
    const unsigned long long t0 = clock_.unix_ms - 100000;
    std::vector<std::string> stuck;
    // One more than two takes can try, so the newer batch is reached only if each take goes on
    // after the names the last one tried.
    for (u32 i = 0; i < 2 * TELEMETRY_TAKE_TRIES + 1; ++i) {
        char name[64];
        snprintf(name, sizeof name, "%llu-0000000000000001-%06u.tlm", t0, i);
        stuck.push_back(name);
        put(spool() + "/" + name, good);
        char held[96];
        // The test clock stands still, so this is the very name the service will try to rename the
        // batch to. The claim is also of age 0, which keeps start-up recovery away from it.
        snprintf(held, sizeof held, "%s.claim-%013llu", name, (unsigned long long)clock_.unix_ms);
        os_make_directory((spool() + "/" + held).c_str());
        // A file cannot be renamed onto a folder, and with something inside the folder cannot be
        // removed as an empty one either.
        put(spool() + "/" + held + "/inside", "x");
    }
    const std::string newer = std::to_string(t0 + 1) + "-0000000000000002-000000.tlm";
    put(spool() + "/" + newer, good);
    ASSERT_TRUE(make("https://diag.example"));
    bool taken = false;
    for (u32 take = 0; take < 4 && !taken; ++take) taken = telemetry_take_next(t_);
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::string(t_->pending_path), spool() + "/" + newer);
    for (const std::string &s : stuck) EXPECT_TRUE(exists(spool() + "/" + s)) << s;
    // Delivered: the pass ends after the newer batch, and the next starts from the oldest.
    os_delete_file(t_->claimed_path);
    t_->claimed_path[0] = 0;
    EXPECT_FALSE(telemetry_take_next(t_));
    EXPECT_FALSE(t_->take_more) << "a pass that found nothing left waits";
    EXPECT_FALSE(telemetry_take_next(t_));
    EXPECT_TRUE(t_->take_more);
    // The new pass began at the oldest name again and stopped after one take's worth; take_after
    // is the last name tried, where the following take goes on.
    EXPECT_STREQ(t_->take_after, stuck[TELEMETRY_TAKE_TRIES - 1].c_str());
}

TEST_F(TelemetryTest, invalid_spooled_batches_are_deleted_when_they_come_up)
{
    std::string good = make_batch({2, 2});
    // All four names share one time, so the last digit sets the order and the three bad batches
    // come up before the good one.
    std::string t = std::to_string(clock_.unix_ms - 5000);
    put(spool() + "/" + t + "-1.tlm", good.substr(0, good.size() - 1));
    put(spool() + "/" + t + "-2.tlm", good + "!");
    put(spool() + "/" + t + "-3.tlm", "");
    put(spool() + "/" + t + "-4.tlm", good);
    ASSERT_TRUE(make("https://diag.example"));
    ASSERT_TRUE(telemetry_take_next(t_));
    EXPECT_EQ(std::string((char *)t_->send_buffer, t_->send_length), good);
    // The listing includes claimed files, so one name means that the three bad batches are gone
    // and the fourth was renamed, not copied.
    EXPECT_EQ(files(spool()), std::vector<std::string>{diag_file_name(t_->claimed_path)});
    EXPECT_EQ(std::string(t_->pending_path), spool() + "/" + t + "-4.tlm");
    EXPECT_TRUE(exists(t_->claimed_path));
}

TEST_F(TelemetryTest, opt_out_table)
{
    // The result tells the source: 2 for the environment variable, 1 for the telemetry_off file, 0
    // for no opt-out. The comparison is by exact text, so "False" opts out while "false" does not.
    struct Case {
        const char *value; // null: unset
        int result;
    } cases[] = {{"1", 2}, {"yes", 2}, {"true", 2}, {"False", 2}, {"0", 0}, {"false", 0}, {"", 0}, {nullptr, 0}};
    ScopedEnv opt_out("DO_NOT_TRACK", nullptr);
    for (const Case &c : cases) {
        opt_out.set(c.value);
        EXPECT_EQ(telemetry_opted_out(), c.result) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(telemetry_allowed(false), c.result == 0);
        EXPECT_TRUE(telemetry_allowed(true));
    }
    // An empty file is enough. The last row left the variable unset, so the 1 can come only from
    // the file; once the variable is set again it takes precedence.
    put(root_ + "/telemetry_off", "");
    EXPECT_EQ(telemetry_opted_out(), 1);
    opt_out.set("1");
    EXPECT_EQ(telemetry_opted_out(), 2);
}

// Every batch and crash header names the engine by this version; a parent or a dashboard
// matches it exactly.
TEST(telemetry_build, the_engine_version_and_the_switch_are_fixed)
{
    EXPECT_STREQ(build_engine_version(), "0.6.4.002");
    EXPECT_EQ(build_telemetry_disabled(), 0u);
}

TEST(telemetry_agent, detection_table)
{
    using Env = std::map<std::string, std::string>;
    // Follows the contract of an environment lookup: the text is written with its terminator, the
    // length returned leaves it out, and 0 means unset, empty or too long for the buffer. The
    // lambda captures nothing, so the table row reaches it through ctx.
    auto lookup = [](void *ctx, const char *name, char *buf, u32 cap) -> u32 {
        Env &env = *(Env *)ctx;
        auto it = env.find(name);
        if (it == env.end() || it->second.empty() || it->second.size() + 1 > cap) return 0;
        memcpy(buf, it->second.c_str(), it->second.size() + 1);
        return (u32)it->second.size();
    };
    // AI_AGENT splits at underscores: "aider_0-84-1_x" gives the name aider and the version
    // 0-84-1, whose dashes become dots; the rest is ignored. An agent's own variable wins over it,
    // and AI_AGENT then supplies a version only if it names the same agent. Overlong texts are cut
    // rather than refused.
    struct Case {
        Env env;
        bool found;
        const char *name, *version;
    } cases[] = {
        {{}, false, "", ""},
        {{{"AI_AGENT", "aider_0-84-1_x"}}, true, "aider", "0.84.1"},
        {{{"AI_AGENT", "aider"}}, true, "aider", ""},
        {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_EXECPATH", "/home/a/.local/share/claude/versions/1.2.3"}}, true,
         "claude-code", "1.2.3"},
        {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_EXECPATH", "/usr/local/bin/claude"}}, true, "claude-code", ""},
        {{{"CLAUDECODE", "1"}, {"AI_AGENT", "claude-code_2-0-1"}}, true, "claude-code", "2.0.1"},
        {{{"CLAUDECODE", "1"}, {"AI_AGENT", "other_9"}}, true, "claude-code", ""},
        {{{"CODEX_CI", "1"}, {"CODEX_VERSION", "0.5"}}, true, "codex", "0.5"},
        {{{"GEMINI_CLI", "1"}, {"CURSOR_AGENT", "1"}}, true, "gemini-cli", ""},
        {{{"CLAUDECODE", ""}}, false, "", ""}, // empty counts as unset
        {{{"AI_AGENT", "_1-2"}}, true, "", "1.2"},
        {{{"AI_AGENT", std::string(40, 'n') + "_" + std::string(40, '1')}}, true,
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "1111111111111111111111111111111"},
    };
    for (Case &c : cases) {
        char scratch[1024];
        // Left uninitialised, so the checks below also require both texts to be written when no
        // agent is found.
        TelemetryAgent a;
        EXPECT_EQ(detect_coding_agent(lookup, &c.env, scratch, sizeof scratch, &a), c.found);
        EXPECT_STREQ(a.agent_name, c.name);
        EXPECT_STREQ(a.agent_version, c.version);
    }
}

// ---- delivery ---------------------------------------------------------------------------

// Reads a counted text at *at.
static std::string counted(const std::string &b, size_t *at)
{
    // The cast keeps lengths of 128 and more from turning negative where char is signed. The text
    // has no terminator; the position moves past the length byte and the n bytes after it.
    u8 n = (u8)b[*at];
    std::string s = b.substr(*at + 1, n);
    *at += 1 + n;
    return s;
}

TEST_F(TelemetryTest, session_start_is_spooled_at_once_and_posted)
{
    ASSERT_TRUE(site_.start());
    ASSERT_TRUE(make(site_.base_url())->active);
    JxSessionInfo info = {};
    info.app_kind = JX_APP_GAME_PUBLISH;
    info.window_width = 1280;
    info.window_height = 720;
    info.display_scale = 150;
    info.engine_version = "0.6.4.002";
    info.game_title = "Quorvane";
    telemetry_session_start(t_, &info);
    // No flush was called: the session start closes its own batch, so the event is on disk even if
    // the program stops early.
    std::vector<std::string> spooled = files(spool());
    ASSERT_EQ(spooled.size(), 1u);

    ASSERT_TRUE(pump_until([&] { telemetry_pump(t_); }, [&] { return !files(sent()).empty(); }));
    // The file keeps its batch name from spool to sent; the claim suffix is gone again.
    EXPECT_EQ(files(sent()), spooled);
    EXPECT_TRUE(files(spool()).empty());
    std::vector<ApiRequest> reqs = site_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const ApiRequest &r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/events");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + KEY);
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(r.has("X-Content-SHA512"));

    TelemetryBatchHeader h;
    ASSERT_TRUE(valid(r.body, &h));
    EXPECT_EQ(h.event_count, 1u);
    EXPECT_EQ(h.session_id, t_->session_id);
    EXPECT_EQ(h.machine_id, 0u);
    EXPECT_EQ(h.engine_hash, 0xe0e0u);
    u16 kind, len;
    // The first event starts right after the 52-byte batch header, with its kind at 52 and its
    // length at 54; the payload follows at 60.
    memcpy(&kind, r.body.data() + 52, 2);
    memcpy(&len, r.body.data() + 54, 2);
    EXPECT_EQ(kind, 3u);
    std::string p = r.body.substr(60, len);
    u16 cores, w, hgt, scale;
    u32 mib;
    u64 project;
    // The numbers are at fixed offsets up to byte 30. They are copied out because their place in a
    // string need not be aligned for their type.
    memcpy(&project, p.data() + 2, 8);
    memcpy(&cores, p.data() + 18, 2);
    memcpy(&mib, p.data() + 20, 4);
    memcpy(&w, p.data() + 24, 2);
    memcpy(&hgt, p.data() + 26, 2);
    memcpy(&scale, p.data() + 28, 2);
    EXPECT_EQ((u8)p[0], 3u);
    EXPECT_EQ(project, jx_default_project_hash());
    EXPECT_EQ(cores, os_cpu_topology()->logical_count);
    EXPECT_EQ(mib, (u32)(os_platform_info()->total_memory >> 20));
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(hgt, 720u);
    EXPECT_EQ(scale, 150u);
    size_t at = 30;
    std::vector<std::string> texts;
    for (int i = 0; i < 14; ++i) texts.push_back(counted(p, &at));
    // Fourteen texts must use up the payload exactly; a text added to the event or left out would
    // show here.
    EXPECT_EQ(at, p.size());
    EXPECT_EQ(texts[1], "0.6.4.002");
    EXPECT_EQ(texts[3], os_platform_info()->os_name);
    EXPECT_EQ(texts[4], os_platform_info()->os_version);
    EXPECT_EQ(texts[5], os_cpu_topology()->name);
    EXPECT_EQ(texts[11], "");
    EXPECT_EQ(texts[12], "Quorvane");
}

TEST_F(TelemetryTest, answers_and_back_off)
{
    ASSERT_TRUE(site_.start());
    // Each answer is chosen before the pump that starts its request.
    std::atomic<int> status{200};
    std::atomic<bool> drop{false};
    // A negative answer makes the site drop the connection, which the service must treat like a
    // failed status.
    auto next_answer = [&](int a) {
        drop = a < 0;
        status = a < 0 ? 500 : a;
    };
    site_.answer = [&](const ApiRequest &) { return ApiAnswer{status.load(), drop.load()}; };
    ASSERT_TRUE(make(site_.base_url()));
    telemetry_record(t_, 9, "a", 1);
    telemetry_flush(t_);

    // Failures keep the batch and wait 30 s, 60 s, 2, 4, 8, 16 and then 30 minutes.
    const u32 waits[] = {30000, 60000, 120000, 240000, 480000, 960000, 1800000, 1800000};
    const int answers[] = {429, 500, -1, 503, 408, 500, 500, 500};
    next_answer(answers[0]);
    telemetry_pump(t_);
    for (size_t i = 0; i < 8; ++i) {
        finish_request();
        telemetry_pump(t_);
        EXPECT_EQ(t_->request, nullptr);
        EXPECT_EQ(t_->wait_ms, waits[i]) << i;
        EXPECT_EQ(files(spool()).size(), 1u) << "kept after " << answers[i];
        clock_.advance_ms(waits[i] - 1);
        telemetry_pump(t_);
        EXPECT_EQ(t_->request, nullptr) << "too early after " << i;
        // After the eighth failure the answer becomes 200, for the request that the pump below
        // starts.
        next_answer(i + 1 < 8 ? answers[i + 1] : 200);
        clock_.advance_ms(1);
        telemetry_pump(t_);
        ASSERT_NE(t_->request, nullptr) << i;
    }
    // A delivery resets the wait, and the next batch goes out in the same pump.
    telemetry_record(t_, 9, "b", 1);
    telemetry_flush(t_);
    finish_request();
    // Set only after the first batch has its outcome; any earlier, its own request could have been
    // answered with 404.
    next_answer(404);
    telemetry_pump(t_);
    EXPECT_EQ(t_->wait_ms, 0u);
    EXPECT_NE(t_->request, nullptr);
    EXPECT_EQ(files(sent()).size(), 1u);
    // A 404 drops the batch.
    finish_request();
    telemetry_pump(t_);
    // The batch is in neither folder: after a 404 it is given up, not kept for another try and not
    // counted as sent.
    EXPECT_TRUE(files(spool()).empty());
    EXPECT_EQ(files(sent()).size(), 1u);
}

TEST_F(TelemetryTest, sent_folder_keeps_twenty)
{
    ASSERT_TRUE(site_.start());
    for (int i = 0; i < 20; ++i) {
        char name[64];
        // Times of 1000 to 1019 ms make these far older than the new batch. With it the folder
        // holds 21 files, so the one from 1000 goes and 1001 comes first.
        snprintf(name, sizeof name, "/%013d-0000000000000001-%06d.tlm", 1000 + i, i);
        put(sent() + name, "old");
    }
    ASSERT_TRUE(make(site_.base_url()));
    telemetry_record(t_, 9, "a", 1);
    telemetry_flush(t_);
    std::string spooled = files(spool())[0];
    // A batch in flight is still in the spool under its claim name, so an empty listing means that
    // its outcome has been handled.
    ASSERT_TRUE(pump_until([&] { telemetry_pump(t_); }, [&] { return files(spool()).empty() && !t_->request; }));
    std::vector<std::string> f = files(sent());
    EXPECT_EQ(f.size(), 20u);
    EXPECT_EQ(f[0], "0000000001001-0000000000000001-000001.tlm");
    EXPECT_EQ(f.back(), spooled);
}

TEST_F(TelemetryTest, memory_mode_puts_a_failed_batch_back_in_front)
{
    ASSERT_TRUE(site_.start());
    site_.answer = [](const ApiRequest &) { return ApiAnswer{500}; };
    ASSERT_TRUE(make(site_.base_url(), 1));
    for (u8 i = 1; i <= 2; ++i) {
        telemetry_record(t_, 9, &i, 1);
        telemetry_flush(t_);
    }
    telemetry_pump(t_);
    // The first batch has left the ring for the send buffer, and the second one waits.
    EXPECT_EQ(t_->ring_count, 1u);
    finish_request();
    telemetry_pump(t_);
    ASSERT_EQ(t_->ring_count, 2u);
    // Byte 60 is the payload, the batch's number. The failed batch is at the head again, so the
    // order of events survives a retry.
    EXPECT_EQ(t_->ring[t_->ring_head][60], 1);
}

TEST_F(TelemetryTest, inactive_services_write_and_send_nothing)
{
    ASSERT_TRUE(site_.start());
    struct Case {
        const char *what;
        std::string base;
        u32 enabled;
        std::string key;
    } cases[] = {
        {"enabled 0", site_.base_url(), 0, KEY},
        {"short key", site_.base_url(), 1, KEY.substr(1)},
        {"no URL", "", 1, KEY},
        {"plain http elsewhere", "http://diag.example", 1, KEY},
    };
    for (const Case &c : cases) {
        make(c.base, 0, c.enabled, c.key);
        // An inactive service is still an object, not null, so callers can make all the calls
        // below without checking first.
        ASSERT_NE(t_, nullptr);
        EXPECT_FALSE(telemetry_enabled(t_)) << c.what;
        JxSessionInfo info = {};
        telemetry_session_start(t_, &info);
        telemetry_record(t_, 9, "x", 1);
        telemetry_flush(t_);
        // Well past the 30 seconds after which an active service would close an open batch and
        // look for work.
        clock_.advance_ms(60000);
        telemetry_pump(t_);
        telemetry_session_end(t_, 0);
        // Destroyed in each round because make would overwrite t_ with the next service.
        telemetry_destroy(t_);
        t_ = nullptr;
        EXPECT_FALSE(exists(root_ + "/telemetry")) << c.what;
    }
    EXPECT_EQ(site_.count(), 0u);
}

TEST_F(TelemetryTest, session_end_event)
{
    ASSERT_TRUE(make("https://diag.example", 1));
    JxSessionInfo info = {};
    telemetry_session_start(t_, &info);
    clock_.advance_ms(1500);
    telemetry_session_end(t_, -3);
    telemetry_flush(t_);
    ASSERT_EQ(t_->ring_count, 2u);
    // The session start closed a batch of its own, so the end event is in the second one, next to
    // the head.
    const u8 *b = t_->ring[(t_->ring_head + 1) % 4];
    u16 kind;
    u32 duration;
    i32 code;
    memcpy(&kind, b + 52, 2);
    // The payload begins at 60 with the length of the session in milliseconds, followed by the
    // exit code, which is signed and must keep its -3.
    memcpy(&duration, b + 60, 4);
    memcpy(&code, b + 64, 4);
    EXPECT_EQ(kind, 4u);
    EXPECT_EQ(duration, 1500u);
    EXPECT_EQ(code, -3);
    telemetry_session_end(t_, 0); // once per session
    EXPECT_FALSE(t_->batch_open);
}

TEST_F(TelemetryTest, an_open_batch_closes_after_thirty_seconds)
{
    ASSERT_TRUE(make("https://diag.example"));
    telemetry_pump(t_); // nothing to send yet: the next look is 30 s away
    telemetry_record(t_, 9, "x", 1);
    // The clock has not moved since the first pump and the record, so both 30-second limits fall
    // on the same millisecond.
    clock_.advance_ms(29999);
    telemetry_pump(t_);
    EXPECT_TRUE(t_->batch_open);
    EXPECT_TRUE(files(spool()).empty());
    clock_.advance_ms(1);
    telemetry_pump(t_);
    EXPECT_FALSE(t_->batch_open);
    // The listing includes claimed files, so the count is one whether or not this pump has already
    // claimed the batch.
    EXPECT_EQ(files(spool()).size(), 1u);
}

TEST_F(TelemetryTest, destroy_puts_a_batch_in_flight_back)
{
    ASSERT_TRUE(site_.start());
    ASSERT_TRUE(make(site_.base_url()));
    telemetry_record(t_, 9, "x", 1);
    telemetry_flush(t_);
    std::vector<std::string> spooled = files(spool());
    telemetry_pump(t_);
    ASSERT_NE(t_->request, nullptr);
    // The name now carries a claim suffix. Without the put-back at destroy, the batch would have
    // to wait until a later start-up finds the claim at least ten minutes old.
    EXPECT_NE(files(spool()), spooled); // claimed
    telemetry_destroy(t_);
    t_ = nullptr;
    EXPECT_EQ(files(spool()), spooled);
}
