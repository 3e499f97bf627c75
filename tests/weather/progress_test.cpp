// The progress file: layouts and conversions, validation, the load and save matrices with
// their warnings, and saves that survive being killed at any moment.
#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_progress.h"

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_log.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "weather/lane_zero.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Record = std::unique_ptr<QvProgressRecord>;

Record empty_record() { return Record(new QvProgressRecord{}); }

// A believable career: case files 0 and 1 passed (1 commended), two failures, a ledger.
Record career(u32 variant = 0)
{
    Record r = empty_record();
    r->shifts[0] = QvShiftRecord{3, 1, 1210 + (i32)variant, 2, 1210 + (i32)variant, 640, 0, 3, 2};
    r->shifts[1] = QvShiftRecord{1, 1, 1593, 3, 1593, 0, 0, 2, 2};
    r->variable_shifts[2] = QvShiftRecord{1, 0, 455, 1, 0, 455, 8021, 0, 2};
    r->campaign.filed = 5;
    r->campaign.flags = QV_CAMPAIGN_SANDBAGS;
    r->campaign.flooded_houses = 1;
    r->campaign.stage = qv_town_stage(r.get(), nullptr, nullptr);
    r->campaign.ledger_count = 2;
    r->campaign.ledger[0] = QvLedgerEntry{4, 0, 0, 1, 2, 4, 0, 0, 0, 0x5, r->campaign.stage};
    r->campaign.ledger[1] = QvLedgerEntry{5, 2, 8021, 2, 1, 0, 1, 0, 31, 0x20, r->campaign.stage};
    return r;
}

// A career with every value of every record non-zero and a full ledger, so a value lost on
// the way shows.
Record full_career()
{
    Record r = empty_record();
    for (u32 k = 0; k < QV_RECORD_SLOTS; k++) {
        r->shifts[k] = QvShiftRecord{k + 3, k % 3 + 1, 900 + 37 * (i32)k, 2 + k % 3, 900 + 37 * (i32)k,
                                     400 + 11 * (i32)k, 100 + k, 1 + (i32)k, 2};
        r->variable_shifts[k] = QvShiftRecord{k + 2, 1, 700 + 13 * (i32)k, 2, 700 + 13 * (i32)k, 300 + (i32)k,
                                              8000 + k, 10 + (i32)k, 1 + k % 2};
    }
    QvCampaignSave *c = &r->campaign;
    for (u32 k = 0; k < QV_RECORD_SLOTS; k++) c->filed += r->shifts[k].attempts + r->variable_shifts[k].attempts;
    c->flags = QV_CAMPAIGN_SANDBAGS | QV_CAMPAIGN_BRIDGE_DAMAGED | QV_CAMPAIGN_COUNTY_DONE;
    c->flooded_houses = 2;
    c->burn_filed = 3;
    c->burnt_forest_pct = 12;
    c->stage = qv_town_stage(r.get(), nullptr, nullptr);
    c->ledger_count = QV_LEDGER_MAX;
    for (u32 i = 0; i < QV_LEDGER_MAX; i++) {
        u32 outcome = 1 + i % 3;
        c->ledger[i] = QvLedgerEntry{i + 1, 1 + i % 5, 1000 + i, outcome, outcome == 1 ? 2 + i % 3 : 1, 1 + (i32)i,
                                     2 + (i32)i, 3 + (i32)i, 4 + (i32)i, 1 + i, 1 + (i < c->stage ? i : c->stage - 1)};
    }
    return r;
}

std::string text_of(const QvProgressRecord *r)
{
    Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, a);
    String s = qv_progress_to_text(r, &alloc);
    std::string out(s.value, s.len);
    arena_destroy(a);
    return out;
}

u32 parse(const std::string &text, QvProgressRecord *r, u32 *mask = nullptr)
{
    return qv_progress_from_text(String{text.data(), (u32)text.size()}, r, mask);
}

bool same(const QvProgressRecord *a, const QvProgressRecord *b) { return memcmp(a, b, sizeof(*a)) == 0; }

// Replaces the first occurrence of from in text.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A version 1 document of n shift records.
std::string v1_text(u32 n, const char *eol = "\n")
{
    std::string t = std::string("type QvProgressV1") + eol + "version 1" + eol + "---" + eol + "shifts " +
                    std::to_string(n) + eol;
    for (u32 i = 0; i < n; i++) {
        if (i) t += eol;
        u32 passes = i == 1 ? 1 : 0, medal = i == 1 ? 4 : 1;
        t += "  attempts " + std::to_string(i + 1) + eol + "  passes " + std::to_string(passes) + eol +
             "  best_score " + std::to_string(100 * (i + 1)) + eol + "  best_medal " + std::to_string(medal) + eol;
    }
    return t;
}

// A version 2 document with one record of the given pass count and best approved score.
std::string v2_text(u32 passes, i32 approved)
{
    std::string t = "type QvProgressSaveV2\nversion 2\n---\n";
    for (const char *half : {"shifts", "variable_shifts"}) {
        t += std::string(half) + " 8\n";
        for (u32 i = 0; i < 8; i++) {
            if (i) t += "\n";
            bool used = i == 0 && std::string(half) == "shifts";
            t += "  attempts " + std::to_string(used ? 2 : 0) + "\n  passes " + std::to_string(used ? passes : 0) +
                 "\n  best_score " + std::to_string(used ? approved : 0) + "\n  best_medal " +
                 std::to_string(used ? (passes ? 2 : 1) : 0) + "\n  best_approved_score " +
                 std::to_string(used && passes ? approved : 0) + "\n  best_attempt_score 0\n  best_seed 0\n  best_ip_left " +
                 std::to_string(used ? 1 : 0) + "\n";
        }
    }
    return t;
}

} // namespace

TEST(progress_text, round_trip_of_a_career)
{
    Record r = career();
    std::string text = text_of(r.get());
    EXPECT_EQ(text.rfind("type QvProgressSave\nversion 3\n---\n", 0), 0u);
    Record back = empty_record();
    u32 mask = 99;
    EXPECT_EQ(parse(text, back.get(), &mask), (u32)QV_PROGRESS_READ);
    EXPECT_EQ(mask, 0u);
    EXPECT_TRUE(same(r.get(), back.get()));
    // CRLF text reads the same.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parse(crlf, back.get()), (u32)QV_PROGRESS_READ);
    EXPECT_TRUE(same(r.get(), back.get()));
    // A ledger above 16 entries is written with 16.
    Record big = career();
    big->campaign.ledger_count = 40;
    EXPECT_NE(text_of(big.get()).find("ledger 16\n"), std::string::npos);
}

TEST(progress_text, version_1_conversion)
{
    Record r = empty_record();
    LogWatch log;
    ASSERT_EQ(parse(v1_text(10), r.get()), (u32)QV_PROGRESS_READ);
    for (u32 k = 0; k < 8; k++) {
        EXPECT_EQ(r->shifts[k].attempts, k + 1) << k;
        EXPECT_EQ(r->shifts[k].score_rules, 1u);
        EXPECT_EQ(r->variable_shifts[k].attempts, 0u);
    }
    EXPECT_EQ(r->shifts[1].best_medal, 3u);  // 4 is capped at 3
    EXPECT_EQ(r->shifts[1].best_approved_score, 200);
    EXPECT_EQ(r->shifts[0].best_attempt_score, 100);
    EXPECT_EQ(r->shifts[0].best_approved_score, 0);
    EXPECT_EQ(r->campaign.filed, 36u);  // rebuilt from the records: 1 + 2 + ... + 8
    EXPECT_EQ(log.count("unknown key"), 0u);  // the records past 8 were trimmed, not tripped over
    // CRLF, a header without a type line, and too few separators for the trim.
    Record a = empty_record(), b = empty_record(), c = empty_record();
    EXPECT_EQ(parse(v1_text(10, "\r\n"), a.get()), (u32)QV_PROGRESS_READ);
    EXPECT_TRUE(same(a.get(), r.get()));
    EXPECT_EQ(parse(replaced(v1_text(3), "type QvProgressV1\n", ""), b.get()), (u32)QV_PROGRESS_READ);
    EXPECT_EQ(b->shifts[2].attempts, 3u);
    // Without the empty lines the trim finds no record ends: it keeps the text whole (the scan
    // stops at its end) and the surplus records make it unreadable.
    std::string squashed = v1_text(10);
    for (size_t at; (at = squashed.find("\n\n")) != std::string::npos;) squashed.erase(at, 1);
    EXPECT_EQ(parse(squashed, c.get()), (u32)QV_PROGRESS_UNREADABLE);
    squashed = v1_text(8);
    for (size_t at; (at = squashed.find("\n\n")) != std::string::npos;) squashed.erase(at, 1);
    EXPECT_EQ(parse(squashed, c.get()), (u32)QV_PROGRESS_READ);
    EXPECT_EQ(c->shifts[7].attempts, 8u);
}

TEST(progress_text, version_2_scoring_rules)
{
    struct Case {
        u32 passes;
        i32 approved;
        u32 rules;
    } cases[] = {{1, 950, 1}, {1, 1200, 2}, {0, 700, 2}};
    for (const Case &k : cases) {
        Record r = empty_record();
        ASSERT_EQ(parse(v2_text(k.passes, k.approved), r.get()), (u32)QV_PROGRESS_READ) << k.approved;
        EXPECT_EQ(r->shifts[0].score_rules, k.rules) << k.approved;
        EXPECT_EQ(r->shifts[0].best_ip_left, 1);
        EXPECT_EQ(r->shifts[1].score_rules, 0u);  // never attempted
        EXPECT_EQ(r->campaign.filed, 2u);
    }
    Record r = empty_record();
    EXPECT_EQ(parse(replaced(v2_text(1, 950), "variable_shifts 8", "variable_shifts 7"), r.get()),
              (u32)QV_PROGRESS_UNREADABLE);
}

TEST(progress_text, damaged_documents)
{
    const std::string good = text_of(career().get());
    struct Case {
        const char *what;
        std::string text;
        u32 result;
        u32 mask;
    } cases[] = {
        {"empty", "", QV_PROGRESS_UNREADABLE, 0},
        {"binary", std::string("\x00\x01\xff\xfe garbage", 13), QV_PROGRESS_UNREADABLE, 0},
        {"version 4", replaced(good, "version 3", "version 4"), QV_PROGRESS_NEWER, 0},
        {"version 40000000000", replaced(good, "version 3", "version 40000000000"), QV_PROGRESS_NEWER, 0},
        {"out-of-order field", replaced(good, "  passes 1\n  best_score 1593", "  best_score 1593\n  passes 1"),
         QV_PROGRESS_UNREADABLE, 0},
        {"seven shift records", replaced(good, "shifts 8", "shifts 7"), QV_PROGRESS_UNREADABLE, 0},
        // Every count above 16 fails the read alike, up to and past what a u32 holds.
        {"ledger count 17", replaced(good, "ledger 2", "ledger 17"), QV_PROGRESS_UNREADABLE, 0},
        {"ledger count 4294967294", replaced(good, "ledger 2", "ledger 4294967294"), QV_PROGRESS_UNREADABLE, 0},
        {"ledger count 4294967295", replaced(good, "ledger 2", "ledger 4294967295"), QV_PROGRESS_UNREADABLE, 0},
        {"ledger count 99999999999", replaced(good, "ledger 2", "ledger 99999999999"), QV_PROGRESS_UNREADABLE, 0},
        {"passes above attempts", replaced(good, "attempts 1\n  passes 1\n  best_score 1593", "attempts 1\n  passes 3\n  best_score 1593"),
         QV_PROGRESS_REPAIRED, 0x2 | QV_PROGRESS_MASK_CAMPAIGN},
        {"best IP left 101", replaced(good, "best_ip_left 2", "best_ip_left 101"), QV_PROGRESS_REPAIRED,
         0x2 | QV_PROGRESS_MASK_CAMPAIGN},
        {"filed not the sum of attempts", replaced(good, "filed 5", "filed 6"), QV_PROGRESS_REPAIRED,
         QV_PROGRESS_MASK_CAMPAIGN},
        {"bridge damaged and repaired", replaced(good, "flags 1", "flags 7"), QV_PROGRESS_REPAIRED,
         QV_PROGRESS_MASK_CAMPAIGN},
        {"medal does not fit the outcome", replaced(good, "outcome 2\n    medal 1", "outcome 2\n    medal 2"),
         QV_PROGRESS_REPAIRED, QV_PROGRESS_MASK_CAMPAIGN},
        {"unknown flag bit", replaced(good, "flags 1", "flags 17"), QV_PROGRESS_REPAIRED, QV_PROGRESS_MASK_CAMPAIGN},
    };
    for (const Case &k : cases) {
        Record r = empty_record();
        u32 mask = 0;
        LogWatch log;
        EXPECT_EQ(parse(k.text, r.get(), &mask), k.result) << k.what;
        EXPECT_EQ(mask, k.mask) << k.what;
        if (k.result == QV_PROGRESS_REPAIRED) {
            EXPECT_EQ(log.count("impossible records reset"), 1u) << k.what;
            EXPECT_EQ(qv_campaign_consistent(r.get()), 1u) << k.what;
        } else if (k.result != QV_PROGRESS_READ) {
            EXPECT_TRUE(same(r.get(), empty_record().get())) << k.what;
        }
    }
    // A rebuilt campaign keeps only what the records say.
    Record r = empty_record();
    parse(replaced(good, "filed 5", "filed 6"), r.get());
    EXPECT_EQ(r->campaign.filed, 5u);
    EXPECT_EQ(r->campaign.ledger_count, 0u);
    EXPECT_EQ(r->campaign.flags, 0u);
}

// A name damaged on disk must never cost a value: every single-bit change of every key gives
// either the same career or an unreadable file (whose backup is then taken whole), never a
// career that read up to the damage and lost the rest.
TEST(progress_text, a_damaged_key_never_reads_as_a_smaller_career)
{
    Record whole = full_career();
    ASSERT_EQ(qv_progress_validate(whole.get()), 0u);
    ASSERT_NE(whole->campaign.stage, 0u);
    const std::string good = text_of(whole.get());
    u32 keys = 0, unreadable = 0, same_career = 0;
    i32 level = os_log_min_level();
    os_log_set_min_level(OS_LOG_ERROR + 1);  // thousands of damaged documents, each warned about
    for (size_t line = 0; line < good.size(); line = good.find('\n', line) + 1) {
        size_t key = good.find_first_not_of(' ', line), end = good.find_first_of(" \n", key);
        if (key >= end) continue;
        keys++;
        // Every character of every key, each with one of its bits (all eight show up along a
        // key), so the sweep stays cheap.
        for (size_t at = key; at < end; at++) {
            {
                u32 bit = (u32)((at + keys) % 8);
                std::string text = good;
                text[at] = (char)(text[at] ^ (1 << bit));
                Record r = empty_record();
                u32 result = parse(text, r.get());
                if (result == QV_PROGRESS_UNREADABLE) {
                    unreadable++;
                    EXPECT_TRUE(same(r.get(), empty_record().get()));
                } else {
                    // Only the header's ignored keywords may change without harm.
                    same_career++;
                    EXPECT_EQ(result, (u32)QV_PROGRESS_READ) << text.substr(line, end - line);
                    EXPECT_TRUE(same(r.get(), whole.get())) << text.substr(line, end - line);
                }
            }
        }
    }
    os_log_set_min_level(level);
    EXPECT_GT(keys, 300u);
    EXPECT_EQ(same_career, 4u);  // the four letters of the header's "type"
    EXPECT_GT(unreadable, 2500u);
    // Records its counts announce but the text lacks make it unreadable too.
    const std::string cut_tail = good.substr(0, good.rfind("\n\n    filed_index"));
    const std::string no_last_shift = good.substr(0, good.find("variable_shifts 8")).substr(
        0, good.rfind("\n\n  attempts", good.find("variable_shifts 8"))) + "\n" + good.substr(good.find("variable_shifts 8"));
    for (const std::string &text : {cut_tail, no_last_shift}) {
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(parse(text, r.get()), (u32)QV_PROGRESS_UNREADABLE);
        EXPECT_EQ(log.count("fewer records than its count"), 1u) << log.text();
    }
}

TEST(progress_text, records_are_reset_before_the_campaign_is_judged)
{
    // A record with passes above attempts is reset; the campaign that counted its attempts
    // then disagrees with the records and is rebuilt with the sum that is left.
    Record bad = career();
    bad->shifts[0].passes = 5;
    Record r = empty_record();
    u32 mask = 0;
    EXPECT_EQ(parse(text_of(bad.get()), r.get(), &mask), (u32)QV_PROGRESS_REPAIRED);
    EXPECT_EQ(mask, 0x1u | QV_PROGRESS_MASK_CAMPAIGN);
    EXPECT_EQ(r->shifts[0].attempts, 0u);
    EXPECT_EQ(r->campaign.filed, 2u);
}

TEST(progress_files, paths_of_the_file_and_its_companions)
{
    Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, a);
    const char *suffixes[] = {"", ".tmp", ".bak", ".unreadable", ".repaired"};
    std::string names[5];
    for (u32 i = 0; i < 5; i++) {
        names[i] = qv_progress_path(&alloc, suffixes[i]);
        EXPECT_EQ(names[i].size(), strlen(names[i].c_str()));
        EXPECT_EQ(names[i].substr(names[i].size() - 12 - strlen(suffixes[i])), std::string("progress.jxt") + suffixes[i]);
        for (u32 j = 0; j < i; j++) EXPECT_NE(names[i], names[j]);
    }
    const char *data_home = getenv("XDG_DATA_HOME");
    if (data_home) {
        EXPECT_EQ(names[0].rfind(data_home, 0), 0u);
    }
    arena_destroy(a);
}

// A file where the data folder should be: the career is looked for in the working folder, and
// the player is told so once.
TEST(progress_files, no_data_folder_is_said_once)
{
    TempFolder home;
    char exe[1024];
    u32 n = os_exe_path(exe, sizeof exe);
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(write_text_file(home / (strrchr(exe, '/') + 1), "not a folder"));
    ScopedEnv data_home("XDG_DATA_HOME", home.path().c_str());
    Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, a);
    LogWatch log;
    EXPECT_STREQ(qv_progress_path(&alloc, ""), "progress.jxt");
    EXPECT_STREQ(qv_progress_path(&alloc, ".bak"), "progress.jxt.bak");
    EXPECT_EQ(log.count("progress: no per-user data folder"), 1u) << log.text();
    arena_destroy(a);
}

namespace {

struct Files {
    Files() = default;
    explicit Files(const char *base) : folder(base) {}
    TempFolder folder;
    std::string path = folder / "progress.jxt";
    std::string bak = path + ".bak";
    std::string unreadable = path + ".unreadable";
    std::string repaired = path + ".repaired";
};

bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

} // namespace

// Damage a lenient reading takes for a whole career with values missing: lines run together,
// a digit turned into something else, a file cut short. Each makes the career unreadable, so
// its backup is taken whole. Older layouts may leave fields out as they always could.
TEST(progress_files, damage_that_reads_as_a_smaller_career_is_unreadable)
{
    const std::string good = text_of(career().get());
    const std::string loose = "is not its name and one whole value", lacking = "lacks fields the game writes";
    struct Case {
        const char *what;
        std::string text;
        u32 result;
        std::string warn;
    } cases[] = {
        {"two lines run together", replaced(good, "  passes 1\n  best_score 1593", "  passes 1J  best_score 1593"),
         QV_PROGRESS_UNREADABLE, loose},
        {"lines run together at a vertical tab", replaced(good, "  passes 1\n  best_score 1593", "  passes 1\v  best_score 1593"),
         QV_PROGRESS_UNREADABLE, loose},
        {"a digit turned into a sign", replaced(good, "best_score 1593", "best_score 1=93"), QV_PROGRESS_UNREADABLE, loose},
        {"a last digit turned into a blank", replaced(good, "best_attempt_score 640", "best_attempt_score 64 "),
         QV_PROGRESS_UNREADABLE, loose},
        {"a middle digit turned into a blank", replaced(good, "seed 8021", "seed 8 21"), QV_PROGRESS_UNREADABLE, loose},
        {"a count with text after it", replaced(good, "ledger 2", "ledger 2J"), QV_PROGRESS_UNREADABLE, loose},
        {"a first digit turned into 0", replaced(good, "best_score 1593", "best_score 0593"), QV_PROGRESS_UNREADABLE,
         loose},
        {"a ledger count with a leading 0", replaced(good, "ledger 2", "ledger 02"), QV_PROGRESS_UNREADABLE, loose},
        {"a record count with a leading 0", replaced(good, "variable_shifts 8", "variable_shifts 08"),
         QV_PROGRESS_UNREADABLE, loose},
        {"cut before the ledger", good.substr(0, good.find("  ledger 2")), QV_PROGRESS_UNREADABLE, lacking},
        {"cut inside the last ledger entry", good.substr(0, good.rfind("    events")), QV_PROGRESS_UNREADABLE, lacking},
        {"the last shift record without its last field",
         good.substr(0, good.rfind("  score_rules", good.find("campaign"))) + good.substr(good.find("campaign")),
         QV_PROGRESS_UNREADABLE, lacking},
        {"cut before the campaign", good.substr(0, good.find("campaign")), QV_PROGRESS_UNREADABLE, lacking},
        {"a version 2 career without its seeds", [] {
             std::string t = v2_text(1, 950);
             for (size_t at; (at = t.find("  best_seed 0\n")) != std::string::npos;) t.erase(at, 14);
             return t;
         }(),
         QV_PROGRESS_READ, ""},
    };
    for (const Case &k : cases) {
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(parse(k.text, r.get()), k.result) << k.what;
        if (!k.warn.empty()) {
            EXPECT_EQ(log.count(k.warn), 1u) << k.what << "\n" << log.text();
        }
        if (k.result == QV_PROGRESS_READ) continue;
        // Through a load, the backup is taken whole and the damaged file is kept as it was.
        Files f;
        write_text_file(f.path, k.text);
        write_text_file(f.bak, text_of(career(4).get()));
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u) << k.what;
        EXPECT_TRUE(same(r.get(), career(4).get())) << k.what;
        EXPECT_EQ(read_text_file(f.unreadable), k.text) << k.what;
    }
}

TEST(progress_files, load_matrix)
{
    const std::string good = text_of(career().get()), other = text_of(career(7).get());
    {
        Files f;
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 0u);  // nothing at all: quietly empty
        EXPECT_EQ(log.count("progress"), 0u);
    }
    {
        Files f;
        write_text_file(f.path, good);
        Record r = empty_record();
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_TRUE(same(r.get(), career().get()));
    }
    {
        Files f;  // unreadable file, sound backup
        write_text_file(f.path, "not a progress file");
        write_text_file(f.bak, other);
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_TRUE(same(r.get(), career(7).get()));
        EXPECT_EQ(read_text_file(f.unreadable), "not a progress file");
        EXPECT_EQ(log.count("progress file " + f.path + " unreadable, kept as " + f.unreadable + "; trying the backup"), 1u);
        EXPECT_EQ(log.count("progress recovered from the backup " + f.bak), 1u);
        // Later unreadable files are kept under new names, never over an earlier copy, up to
        // the limit; past it they are not kept and the earlier copies stay.
        for (u32 n = 2; n <= QV_PROGRESS_SET_ASIDE_NAMES + 1; n++) {
            write_text_file(f.path, "still not one " + std::to_string(n));
            LogWatch later;
            EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
            if (n <= QV_PROGRESS_SET_ASIDE_NAMES) {
                EXPECT_EQ(read_text_file(f.unreadable + "." + std::to_string(n)), "still not one " + std::to_string(n));
            } else {
                EXPECT_FALSE(exists(f.unreadable + "." + std::to_string(n)));
                EXPECT_EQ(later.count("kept as nothing (every name from " + f.unreadable + " to " + f.unreadable + "." +
                                      std::to_string(QV_PROGRESS_SET_ASIDE_NAMES) + " holds an earlier one)"),
                          1u)
                    << later.text();
            }
        }
        EXPECT_EQ(read_text_file(f.unreadable), "not a progress file");
        EXPECT_EQ(read_text_file(f.unreadable + ".2"), "still not one 2");
    }
    {
        Files f;  // unreadable file, no backup; then a corrupt backup
        write_text_file(f.path, "type QvProgressSave\nversion 3\n");
        Record r = empty_record();
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 0u);
        EXPECT_TRUE(exists(f.unreadable));
        write_text_file(f.bak, "\x01\x02");
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 0u);
        EXPECT_TRUE(same(r.get(), empty_record().get()));
    }
    {
        Files f;  // a corrupt backup beside a sound file is not consulted
        write_text_file(f.path, good);
        write_text_file(f.bak, "junk");
        Record r = empty_record();
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_TRUE(same(r.get(), career().get()));
    }
    {
        Files f;  // newer version: not loaded, the backup not consulted
        write_text_file(f.path, replaced(good, "version 3", "version 4"));
        write_text_file(f.bak, other);
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 0u);
        EXPECT_TRUE(same(r.get(), empty_record().get()));
        EXPECT_EQ(log.count("progress file " + f.path + " is from a newer version; it will not be overwritten"), 1u);
        EXPECT_FALSE(exists(f.unreadable));
    }
    {
        Files f;  // impossible record restored from a sound backup
        Record bad = career();
        bad->shifts[1].passes = 3;
        bad->shifts[1].attempts = 2;
        bad->campaign.filed = 6;
        write_text_file(f.path, text_of(bad.get()));
        write_text_file(f.bak, good);
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_EQ(read_text_file(f.repaired), text_of(bad.get()));
        EXPECT_EQ(log.count("progress file " + f.path + " had impossible records (kept as " + f.repaired +
                            "); 2 restored from the backup"),
                  1u);
        EXPECT_TRUE(same(r.get(), career().get()));
    }
    {
        Files f;  // impossible record, no backup: reset and the campaign rebuilt
        Record bad = career();
        bad->shifts[1].passes = 3;
        write_text_file(f.path, text_of(bad.get()));
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_EQ(log.count("; 0 restored from the backup"), 1u);
        EXPECT_EQ(r->shifts[1].attempts, 0u);
        EXPECT_EQ(qv_campaign_consistent(r.get()), 1u);
    }
    {
        Files f;  // a file far too large to be a career is set aside, not read
        write_text_file(f.path, std::string(QV_PROGRESS_MAX_BYTES + 1, 'x'));
        Record r = empty_record();
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 0u);
        EXPECT_TRUE(exists(f.unreadable));
    }
}

// The damaged career of a real disk: one flipped bit in any key of the file. The backup is
// taken whole, so no value it holds is lost; the damaged file is set aside and never becomes
// the backup; the next save writes the whole career again.
TEST(progress_files, a_damaged_key_loads_the_backup_whole)
{
    Record whole = full_career();
    const std::string good = text_of(whole.get());
    Files f;
    u32 keys = 0;
    std::set<std::string> seen;
    for (size_t line = 0; line < good.size(); line = good.find('\n', line) + 1) {
        size_t key = good.find_first_not_of(' ', line), end = good.find_first_of(" \n", key);
        if (key >= end || good.compare(line, 5, "type ") == 0) continue;  // an ignored header word
        // Each key where it first appears, and the document's last line (nothing after it).
        if (!seen.insert(good.substr(key, end - key)).second && end + 3 < good.size()) continue;
        std::string text = good;
        size_t at = key + keys % (end - key);
        text[at] = (char)(text[at] ^ (1 << (keys % 8)));
        keys++;
        write_text_file(f.path, text);
        write_text_file(f.bak, good);
        remove(f.unreadable.c_str());
        Record r = empty_record();
        ASSERT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u) << text.substr(line, end - line);
        ASSERT_TRUE(same(r.get(), whole.get())) << text.substr(line, end - line);
        ASSERT_EQ(read_text_file(f.unreadable), text);
    }
    EXPECT_EQ(keys, 33u);
    // The save after it keeps the backup and writes the whole career.
    EXPECT_EQ(qv_progress_save(f.path.c_str(), whole.get()), 1u);
    EXPECT_EQ(read_text_file(f.bak), good);
    EXPECT_EQ(read_text_file(f.path), good);
    {
        // Without a backup the part that could be read is loaded rather than nothing; the file
        // is kept aside whole.
        Files g;
        std::string text = replaced(good, "  passes 2", "  pawses 2");
        write_text_file(g.path, text);
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(qv_progress_load(g.path.c_str(), r.get()), 1u);
        EXPECT_EQ(r->shifts[0].attempts, whole->shifts[0].attempts);
        EXPECT_EQ(read_text_file(g.unreadable), text);
        EXPECT_EQ(log.count("no usable backup; " + g.path + " loaded as far as it could be read"), 1u) << log.text();
    }
}

// A career cut short after any line, with no backup to take instead: every record that stood
// whole before the cut is loaded as it was, the variable half too, wherever the cut falls.
TEST(progress_files, a_cut_career_keeps_every_record_before_the_cut)
{
    Record whole = full_career();
    const std::string good = text_of(whole.get());
    // Where each record's last line ends: shifts 0..7, then variable shifts 0..7.
    std::vector<size_t> record_end;
    for (size_t at = good.find("  score_rules"); at != std::string::npos; at = good.find("  score_rules", at + 1))
        record_end.push_back(good.find('\n', at) + 1);
    ASSERT_EQ(record_end.size(), 2u * QV_RECORD_SLOTS);
    i32 level = os_log_min_level();
    os_log_set_min_level(OS_LOG_ERROR + 1); // a damaged career each time, each warned about
    for (size_t cut = good.find("shifts 8"); cut < record_end.back(); cut = good.find('\n', cut) + 1) {
        Files f;
        write_text_file(f.path, good.substr(0, cut));
        Record r = empty_record();
        qv_progress_load(f.path.c_str(), r.get());
        for (u32 i = 0; i < record_end.size() && record_end[i] <= cut; i++) {
            const QvShiftRecord &got = i < QV_RECORD_SLOTS ? r->shifts[i] : r->variable_shifts[i - QV_RECORD_SLOTS];
            const QvShiftRecord &was = i < QV_RECORD_SLOTS ? whole->shifts[i] : whole->variable_shifts[i - QV_RECORD_SLOTS];
            EXPECT_EQ(memcmp(&got, &was, sizeof got), 0) << "record " << i << ", cut at byte " << cut;
        }
    }
    os_log_set_min_level(level);
}

namespace {

// A disk with room for this many bytes a file while it lives: a file size limit stands in for
// it, so writing past it fails (as root too, with no file system to mount).
class FullDisk {
public:
    explicit FullDisk(u64 room)
    {
        getrlimit(RLIMIT_FSIZE, &was_);
        struct rlimit small = was_;
        small.rlim_cur = room;
        handler_ = signal(SIGXFSZ, SIG_IGN);
        ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &was_);
        signal(SIGXFSZ, handler_);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit was_ {};
    void (*handler_)(int) = nullptr;
    bool ok_ = false;
};

// career() one filing earlier: its last ledger entry (variable case file 2) not yet filed.
Record career_behind()
{
    Record r = career();
    r->variable_shifts[2] = QvShiftRecord{};
    r->campaign.filed = 4;
    r->campaign.ledger_count = 1;
    r->campaign.ledger[1] = QvLedgerEntry{};
    return r;
}

} // namespace

// Damage the load and the save once answered by losing part of the career on disk or in
// memory. Each case is one file, its backup one filing behind it, a load and, where it
// matters, saves after it.
TEST(progress_files, damage_that_must_not_cost_the_career)
{
    Record now = career(), behind = career_behind();
    ASSERT_EQ(qv_progress_validate(behind.get()), 0u);
    const std::string good = text_of(now.get()), older = text_of(behind.get());
    {
        // A flipped bit in an attempts count: no campaign fits the records any more. The
        // backup is taken whole; rebuilding the campaign would empty the town's ledger.
        Files f;
        write_text_file(f.path, replaced(good, "  attempts 3", "  attempts 7"));
        write_text_file(f.bak, older);
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_TRUE(same(r.get(), behind.get())) << "ledger " << r->campaign.ledger_count;
        EXPECT_EQ(log.count("its backup " + f.bak + " was loaded whole"), 1u) << log.text();
    }
    {
        // An impossible record that did not change since the backup: restored from it, the
        // file's own campaign fits again and the newest filing stays.
        Files f;
        std::string text = replaced(good, "  attempts 1\n  passes 1\n", "  attempts 1\n  passes 5\n");
        write_text_file(f.path, text);
        write_text_file(f.bak, older);
        Record r = empty_record();
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_TRUE(same(r.get(), now.get())) << "ledger " << r->campaign.ledger_count;
        EXPECT_EQ(read_text_file(f.repaired), text);
    }
    {
        // The same damaged file met by every start until a save replaces it is kept once, so
        // restarts never use up the names a later damaged career needs.
        Files f;
        write_text_file(f.path, "damaged");
        write_text_file(f.bak, older);
        Record r = empty_record();
        for (u32 start = 0; start < 3; start++) qv_progress_load(f.path.c_str(), r.get());
        EXPECT_EQ(read_text_file(f.unreadable), "damaged");
        EXPECT_FALSE(exists(f.unreadable + ".2"));
        write_text_file(f.path, "damaged again");
        qv_progress_load(f.path.c_str(), r.get());
        EXPECT_EQ(read_text_file(f.unreadable + ".2"), "damaged again");
    }
    {
        // A file far too large to be a career is moved aside, not written out again.
        Files f;
        const std::string big(QV_PROGRESS_MAX_BYTES + 1, 'x');
        write_text_file(f.path, big);
        write_text_file(f.bak, older);
        Record r = empty_record();
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_TRUE(same(r.get(), behind.get()));
        EXPECT_FALSE(exists(f.path));
        EXPECT_EQ(read_text_file(f.unreadable), big);
    }
    {
        // A damaged backup and no file: what could be read of the backup is loaded, the
        // backup is kept aside, and the saves that replace the backup never lose it.
        Files f;
        std::string damaged = replaced(older, "    stage_after", "    stage_aftes");
        write_text_file(f.bak, damaged);
        Record r = empty_record();
        LogWatch log;
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_EQ(r->shifts[1].passes, now->shifts[1].passes);
        EXPECT_EQ(log.count("progress backup " + f.bak + " unreadable, kept as " + f.bak + ".unreadable"), 1u)
            << log.text();
        remove((f.bak + ".unreadable").c_str());  // as when the load could not keep it
        EXPECT_EQ(qv_progress_save(f.path.c_str(), now.get()), 1u);
        EXPECT_EQ(qv_progress_save(f.path.c_str(), now.get()), 1u);
        EXPECT_EQ(read_text_file(f.bak), good);
        EXPECT_EQ(read_text_file(f.bak + ".unreadable"), damaged);
    }
    {
        // A disk that fills during the backup's copy (a file size limit stands in for it): the
        // save goes on, the old backup stays and no temporary file is left behind.
        Files f;
        const std::string big = text_of(full_career().get());
        write_text_file(f.path, big);
        write_text_file(f.bak, older);
        ASSERT_GT(big.size(), good.size() + 512);
        LogWatch log;
        u32 saved = 0;
        {
            FullDisk full(good.size() + 256);
            ASSERT_TRUE(full.ok());
            saved = qv_progress_save(f.path.c_str(), now.get());
        }
        EXPECT_EQ(saved, 1u);
        EXPECT_EQ(log.count("could not back up progress file " + f.path), 1u) << log.text();
        EXPECT_EQ(read_text_file(f.path), good);
        EXPECT_EQ(read_text_file(f.bak), older);
        EXPECT_FALSE(exists(f.bak + ".tmp"));
    }
    {
        // A save that cannot replace the file leaves no temporary file behind.
        Files f;
        write_text_file(f.bak, older);
        ASSERT_EQ(mkdir(f.path.c_str(), 0777), 0);
        LogWatch log;
        EXPECT_EQ(qv_progress_save(f.path.c_str(), now.get()), 0u);
        EXPECT_EQ(log.count("could not replace progress file " + f.path), 1u) << log.text();
        EXPECT_FALSE(exists(f.path + ".tmp"));
        EXPECT_EQ(read_text_file(f.bak), older);
    }
}

TEST(progress_files, save_matrix)
{
    const std::string good = text_of(career().get());
    {
        Files f;  // first save: no backup yet; the second keeps the first as the backup
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career().get()), 1u);
        EXPECT_EQ(read_text_file(f.path), good);
        EXPECT_FALSE(exists(f.bak));
        EXPECT_FALSE(exists(f.path + ".tmp"));
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career(3).get()), 1u);
        EXPECT_EQ(read_text_file(f.bak), good);
        EXPECT_EQ(read_text_file(f.path), text_of(career(3).get()));
        Record r = empty_record();
        EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
        EXPECT_TRUE(same(r.get(), career(3).get()));
    }
    {
        Files f;  // over an unreadable file: the old backup stays
        write_text_file(f.path, "garbage");
        write_text_file(f.bak, good);
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career(9).get()), 1u);
        EXPECT_EQ(read_text_file(f.bak), good);
        EXPECT_EQ(read_text_file(f.path), text_of(career(9).get()));
    }
    {
        Files f;  // a newer file is never overwritten
        std::string newer = replaced(good, "version 3", "version 4");
        write_text_file(f.path, newer);
        LogWatch log;
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career(9).get()), 0u);
        EXPECT_EQ(read_text_file(f.path), newer);
        EXPECT_FALSE(exists(f.bak));
        EXPECT_EQ(log.count("progress not saved: " + f.path + " was written by a newer version"), 1u);
    }
    {
        Files f;  // the temporary file cannot be written: file and backup untouched
        write_text_file(f.path, good);
        write_text_file(f.bak, "old backup");
        ASSERT_EQ(mkdir((f.path + ".tmp").c_str(), 0777), 0);
        LogWatch log;
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career(9).get()), 0u);
        EXPECT_EQ(read_text_file(f.path), good);
        EXPECT_EQ(read_text_file(f.bak), "old backup");
        EXPECT_EQ(log.count("could not write progress file " + f.path + ".tmp"), 1u);
    }
    {
        Files f;  // the backup cannot be made: the save goes on
        write_text_file(f.path, good);
        ASSERT_EQ(mkdir((f.bak + ".tmp").c_str(), 0777), 0);
        LogWatch log;
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career(9).get()), 1u);
        EXPECT_EQ(log.count("could not back up progress file " + f.path), 1u);
        EXPECT_EQ(read_text_file(f.path), text_of(career(9).get()));
    }
    {
        Files f;  // the file cannot be replaced (a folder stands in its way)
        ASSERT_EQ(mkdir(f.path.c_str(), 0777), 0);
        write_text_file(f.path + "/keep", "x");
        LogWatch log;
        // The check at start-up finds what the save will.
        EXPECT_EQ(qv_progress_save_check(f.path.c_str(), career().get()), 0u);
        EXPECT_NE(std::string(qv_progress_save_problem()), "");
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career().get()), 0u);
        EXPECT_EQ(log.count("could not replace progress file " + f.path +
                            " (the previous copy and the backup are intact)"),
                  1u);
        EXPECT_EQ(read_text_file(f.path + "/keep"), "x");
    }
}

// A FIFO or a symbolic link where the career is saved: no save blocks, none writes into
// anything but the career's own files, and a linked career is written through its link.
TEST(progress_files, fifos_and_links_where_the_career_is_saved)
{
    enum What { FIFO, LINK_VICTIM, LINK_NOWHERE };
    struct Case {
        const char *name;  // what stands there, beside progress.jxt
        What what;
        u32 saved;
        const char *warn;
    } cases[] = {
        // The career itself: a FIFO is replaced by the rename, never opened; a link to a file is
        // written through; a link to nothing is refused.
        {"progress.jxt", FIFO, 1, nullptr},
        {"progress.jxt", LINK_VICTIM, 1, nullptr},
        {"progress.jxt", LINK_NOWHERE, 0, "is not a plain file nor a link to one"},
        // Its temporary file: refused (and cleared away for the next save).
        {"progress.jxt.tmp", FIFO, 0, "could not write progress file"},
        {"progress.jxt.tmp", LINK_VICTIM, 0, "could not write progress file"},
        // The backup's temporary file: no backup this time, the save goes on.
        {"progress.jxt.bak.tmp", FIFO, 1, "could not back up progress file"},
        {"progress.jxt.bak.tmp", LINK_VICTIM, 1, "could not back up progress file"},
    };
    alarm(60);  // a save that blocks on a FIFO ends the program instead of hanging the run
    const std::string old_text = text_of(career(1).get()), new_text = text_of(career(2).get());
    for (const Case &c : cases) {
        Files f;
        std::string at = f.folder / c.name, victim = f.folder / "victim";
        bool career_linked = std::string(c.name) == "progress.jxt";
        ASSERT_TRUE(write_text_file(victim, career_linked ? old_text : "not the game's"));
        if (!career_linked) write_text_file(f.path, old_text);
        int made = c.what == FIFO           ? mkfifo(at.c_str(), 0600)
                   : c.what == LINK_VICTIM ? symlink("victim", at.c_str())
                                           : symlink("nowhere", at.c_str());
        ASSERT_EQ(made, 0);
        LogWatch log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career(2).get()), c.saved) << c.name << " " << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.count(c.warn ? c.warn : "progress"), c.warn ? 1u : 0u) << c.name << " " << c.what << log.text();
        struct stat st;
        if (career_linked && c.what == LINK_VICTIM) {
            // Written through: the link stays, its file holds the new career, the backup the old.
            ASSERT_EQ(lstat(f.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(read_text_file(victim), new_text);
            EXPECT_EQ(read_text_file(f.bak), old_text);
            Record r = empty_record();
            EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
            EXPECT_TRUE(same(r.get(), career(2).get()));
        } else if (career_linked && c.what == LINK_NOWHERE) {
            ASSERT_EQ(lstat(f.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_FALSE(exists(f.folder / "nowhere"));
        } else {
            EXPECT_EQ(read_text_file(f.path), c.saved ? new_text : old_text) << c.name << " " << c.what;
            EXPECT_EQ(read_text_file(victim), career_linked ? old_text : "not the game's") << c.name;
        }
        // A FIFO or a link beside the career never stops the next load either.
        Record r = empty_record();
        testing::internal::CaptureStderr();
        qv_progress_load(f.path.c_str(), r.get());
        testing::internal::GetCapturedStderr();
    }
    alarm(0);
}

// Saves killed at random moments: the file always loads as the old or the new career.
TEST(progress_files, killed_saves_leave_a_whole_file)
{
    Files f;
    Record a = career(1), b = career(2);
    ASSERT_EQ(qv_progress_save(f.path.c_str(), a.get()), 1u);
    unsigned seed = 12345;
    const int rounds = 300;
    int mid_save = 0;
    for (int round = 0; round < rounds; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) {
                qv_progress_save(f.path.c_str(), b.get());
                qv_progress_save(f.path.c_str(), a.get());
            }
        }
        usleep((useconds_t)(rand_r(&seed) % 3000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (exists(f.path + ".tmp")) mid_save++;
        std::string text = read_text_file(f.path);
        Record r = empty_record();
        ASSERT_EQ(parse(text, r.get()), (u32)QV_PROGRESS_READ) << "round " << round;
        ASSERT_TRUE(same(r.get(), a.get()) || same(r.get(), b.get())) << "round " << round;
        if (exists(f.bak)) {
            Record k = empty_record();
            ASSERT_EQ(parse(read_text_file(f.bak), k.get()), (u32)QV_PROGRESS_READ) << "round " << round;
        }
    }
    RecordProperty("kills_inside_a_save", mid_save);
}

// The first game on a career holds its lock; a later one is told once and saves nothing until
// the first lets go; a folder that takes no lock leaves saving as it was.
TEST(progress_files, career_lock_keeps_a_second_game_from_saving)
{
    TempFolder dir;
    std::string path = dir / "progress.jxt.lock";
    OsFileHandle first = OS_FILE_INVALID;
    ASSERT_EQ(os_file_lock(path.c_str(), &first), (u32)OS_FILE_LOCK_TAKEN); // the game already playing
    {
        LogWatch log;
        EXPECT_EQ(qv_career_lock(path.c_str()), (u32)QV_CAREER_BUSY);
        EXPECT_EQ(qv_career_writable(), 0u);
        EXPECT_EQ(log.count("this one runs without saving"), 1u) << log.text();
        EXPECT_EQ(log.count(dir.path() + ";"), 1u) << log.text(); // names the career's folder
    }
    qv_career_release();
    EXPECT_EQ(qv_career_writable(), 1u);

    os_handle_close(&first);
    EXPECT_EQ(qv_career_lock(path.c_str()), (u32)QV_CAREER_OURS);
    EXPECT_EQ(qv_career_lock(path.c_str()), (u32)QV_CAREER_OURS); // asking again keeps it
    EXPECT_EQ(qv_career_writable(), 1u);
    EXPECT_EQ(os_file_lock(path.c_str(), &first), (u32)OS_FILE_LOCK_BUSY);
    qv_career_release();

    LogWatch log;
    EXPECT_EQ(qv_career_lock((dir / "missing/progress.jxt.lock").c_str()), (u32)QV_CAREER_UNGUARDED);
    EXPECT_EQ(qv_career_writable(), 1u);
    EXPECT_EQ(log.count("could not lock"), 1u) << log.text();
    qv_career_release();
}

namespace {

// The values of a career in the order the writer writes them: the sixteen shift records, the
// campaign's six numbers, then its ledger entries.
std::vector<u32> values_of(const QvProgressRecord *r)
{
    u32 entries = r->campaign.ledger_count < (u32)QV_LEDGER_MAX ? r->campaign.ledger_count : (u32)QV_LEDGER_MAX;
    std::vector<u32> v((sizeof(r->shifts) * 2 + 6 * 4 + entries * sizeof(QvLedgerEntry)) / 4);
    u8 *out = (u8 *)v.data();
    memcpy(out, r->shifts, sizeof(r->shifts));
    memcpy(out + sizeof(r->shifts), r->variable_shifts, sizeof(r->variable_shifts));
    memcpy(out + sizeof(r->shifts) * 2, &r->campaign, 6 * 4);
    memcpy(out + sizeof(r->shifts) * 2 + 6 * 4, r->campaign.ledger, entries * sizeof(QvLedgerEntry));
    return v;
}

// For each line of a career's text, the index of its value in values_of (-1: no value there).
std::vector<int> value_of_line(const std::string &text)
{
    std::vector<int> at;
    int next = 0;
    bool body = false;
    for (size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
        size_t key = text.find_first_not_of(' ', line), end = text.find_first_of(" \n", key);
        std::string word = key < end ? text.substr(key, end - key) : "";
        bool value = body && !word.empty() && word != "shifts" && word != "variable_shifts" && word != "campaign" &&
                     word != "ledger";
        at.push_back(value ? next++ : -1);
        if (word == "---") body = true;
    }
    return at;
}

std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    return names;
}

// Two starts on a damaged career beside its backup, each a load and a save of what it loaded.
// Returns how many of the sound career's non-zero values are then held neither by the career
// in play nor by any file of the folder that reads; the value at index exempt (a digit turned
// into another digit) does not count.
u32 values_lost_after_two_starts(Files &f, const std::string &damaged, const std::string &backup,
                                 const std::vector<u32> &sound, int exempt)
{
    for (const std::string &name : files_in(f.folder.path())) remove(name.c_str());
    write_text_file(f.path, damaged);
    write_text_file(f.bak, backup);
    Record r = empty_record();
    for (int start = 0; start < 2; start++) {
        qv_progress_load(f.path.c_str(), r.get());
        qv_progress_save(f.path.c_str(), r.get());
    }
    std::vector<std::vector<u32>> held{values_of(r.get())};
    for (const std::string &name : files_in(f.folder.path())) {
        Record k = empty_record();
        u32 result = parse(read_text_file(name), k.get());
        if (result == QV_PROGRESS_READ || result == QV_PROGRESS_REPAIRED) held.push_back(values_of(k.get()));
    }
    u32 lost = 0;
    for (size_t i = 0; i < sound.size(); i++) {
        if (sound[i] == 0 || (int)i == exempt) continue;
        bool kept = false;
        for (const std::vector<u32> &h : held) kept |= i < h.size() && h[i] == sound[i];
        lost += kept ? 0 : 1;
    }
    return lost;
}

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

} // namespace

// What an unlucky disk does to a career: one bit flipped in every byte, or the file cut after
// any line, beside a sound backup of the same career. Through two starts, no value the sound
// career held may be lost, but one whose digit became another digit (no reader can tell).
TEST(progress_files, no_flipped_bit_or_cut_costs_a_value)
{
    Record whole = full_career();
    whole->campaign.ledger_count = 3;
    ASSERT_EQ(qv_progress_validate(whole.get()), 0u);
    const std::string good = text_of(whole.get());
    const std::vector<u32> sound = values_of(whole.get());
    const std::vector<int> line_value = value_of_line(good);
    for (u32 v : sound) ASSERT_NE(v, 0u);  // a value lost as a zero must show
    Files f("/dev/shm");  // thousands of saves: a memory file system, when there is one, syncs at once
    i32 level = os_log_min_level();
    os_log_set_min_level(OS_LOG_ERROR + 1);  // thousands of damaged careers, each warned about
    struct Figures {
        u32 cases, losing, lost;
    } flips{}, cuts{};
    u32 digit_for_digit = 0;
    std::string first_losing;
    auto run = [&](Figures &fig, const std::string &damaged, int exempt, std::string what) {
        u32 n = values_lost_after_two_starts(f, damaged, good, sound, exempt);
        fig.cases++;
        if (n) {
            fig.losing++;
            fig.lost += n;
            if (first_losing.empty()) first_losing = what;
        }
    };
    u32 line = 0;
    for (size_t at = 0; at < good.size(); at++) {
        std::string text = good;
        text[at] = (char)(text[at] ^ (1 << (at % 8)));
        // A digit turned into another reads as another number of as many digits, which no
        // reader can tell; a first digit turned into 0 gives a form the writer never writes.
        bool leading_zero = text[at] == '0' && at > 0 && !is_digit_char(good[at - 1]) && at + 1 < good.size() &&
                            is_digit_char(good[at + 1]);
        bool digit = is_digit_char(good[at]) && is_digit_char(text[at]) && !leading_zero;
        digit_for_digit += digit ? 1 : 0;
        run(flips, text, digit ? line_value[line] : -1, "byte " + std::to_string(at) + " flipped");
        if (good[at] == '\n') {
            line++;
            if (at + 1 < good.size()) run(cuts, good.substr(0, at + 1), -1, "cut after line " + std::to_string(line));
        }
    }
    os_log_set_min_level(level);
    printf("sweep: %u flipped bits (%u a digit for a digit): %u losing %u values; %u cuts: %u losing %u values\n",
           flips.cases, digit_for_digit, flips.losing, flips.lost, cuts.cases, cuts.losing, cuts.lost);
    RecordProperty("cases", (int)(flips.cases + cuts.cases));
    RecordProperty("cases_losing_values", (int)(flips.losing + cuts.losing));
    RecordProperty("values_lost", (int)(flips.lost + cuts.lost));
    EXPECT_EQ(flips.losing + cuts.losing, 0u) << "first: " << first_losing;
}

namespace {

using Named = std::vector<std::pair<std::string, std::string>>;

// Set-aside names of kind (".unreadable" and the like, after name) 1 to n, each holding an
// earlier damaged career.
Named names_taken(const std::string &name, const std::string &kind, u32 n)
{
    Named out;
    for (u32 i = 1; i <= n; i++)
        out.push_back({name + kind + (i == 1 ? "" : "." + std::to_string(i)), "earlier damage " + std::to_string(i)});
    return out;
}

Named operator+(Named a, const Named &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// A file that did not read cleanly (the career or its backup) is replaced only once its bytes
// are kept under a set-aside name: the load's copy, else the save moves it aside to a further
// name; with no name left the career is not saved, the backup not replaced.
TEST(progress_files, nothing_that_did_not_read_cleanly_is_replaced_unkept)
{
    Record now = career(), behind = career_behind();
    const std::string good = text_of(now.get()), older = text_of(behind.get());
    const std::string damaged = replaced(good, "  best_medal 3", "  best_medam 3");
    const std::string damaged_bak = replaced(older, "    stage_after", "    stage_aftes");
    const std::string impossible = replaced(good, "  attempts 1\n  passes 1\n", "  attempts 1\n  passes 5\n");
    const std::string newer = replaced(older, "version 3", "version 4");
    Record odd = career_behind();
    odd->shifts[1].passes = 4;
    const std::string impossible_bak = text_of(odd.get());
    const std::string P = "progress.jxt", B = "progress.jxt.bak";
    struct Case {
        const char *what;
        Named files;
        u32 starts;  // each a load and a save of the newer career
        u32 saved;   // by the last save
        const char *warn;
        Named after;
    } cases[] = {
        {"some names taken: the load's copy is the one the save keeps",
         Named{{P, damaged}, {B, older}} + names_taken(P, ".unreadable", 5), 1, 1, nullptr,
         Named{{P, good}, {B, older}, {P + ".unreadable.6", damaged}, {P + ".unreadable.5", "earlier damage 5"}}},
        {"impossible records with some names taken",
         Named{{P, impossible}, {B, older}} + names_taken(P, ".repaired", 5), 1, 1, nullptr,
         Named{{P, good}, {B, older}, {P + ".repaired.6", impossible}}},
        {"both damaged with some names taken: each kept before it is replaced",
         Named{{P, damaged}, {B, damaged_bak}} + names_taken(P, ".unreadable", 5) + names_taken(B, ".unreadable", 5), 2,
         1, nullptr,
         Named{{P, good}, {B, good}, {P + ".unreadable.6", damaged}, {B + ".unreadable.6", damaged_bak}}},
        {"a backup from a newer version", Named{{P, older}, {B, newer}}, 1, 1, nullptr,
         Named{{P, good}, {B, older}, {B + ".unreadable", newer}}},
        {"a backup with impossible records", Named{{P, older}, {B, impossible_bak}}, 1, 1, nullptr,
         Named{{P, good}, {B, older}, {B + ".repaired", impossible_bak}}},
        {"every name taken: the career is not saved",
         Named{{P, damaged}, {B, older}} + names_taken(P, ".unreadable", QV_PROGRESS_SET_ASIDE_NAMES), 1, 0,
         "did not read cleanly and could not be kept aside: every name from", Named{{P, damaged}, {B, older}}},
        {"every name of the backup taken: no backup this time",
         Named{{P, older}, {B, newer}} + names_taken(B, ".unreadable", QV_PROGRESS_SET_ASIDE_NAMES), 1, 1,
         "does not read cleanly and could not be kept aside: every name from", Named{{P, good}, {B, newer}}},
    };
    for (const Case &c : cases) {
        Files f;
        for (const auto &[name, text] : c.files) write_text_file(f.folder / name, text);
        LogWatch log;
        u32 saved = 0;
        for (u32 start = 0; start < c.starts; start++) {
            Record r = empty_record();
            qv_progress_load(f.path.c_str(), r.get());
            saved = qv_progress_save(f.path.c_str(), now.get());
        }
        EXPECT_EQ(saved, c.saved) << c.what;
        if (c.warn) {
            EXPECT_NE(log.count(c.warn), 0u) << c.what << "\n" << log.text();
        }
        for (const auto &[name, text] : c.after) EXPECT_EQ(read_text_file(f.folder / name), text) << c.what << ": " << name;
        EXPECT_FALSE(exists(f.path + ".tmp")) << c.what;
    }
}

// A career the player may rename but not read (mode 000: another owner's file restored by a
// backup tool) is moved aside by its name alone; a folder that takes renames but not its own
// sync has still moved what it renamed. Either way the career is saved, and the log says why.
TEST(progress_files, a_career_is_set_aside_by_rename_alone)
{
    const std::string good = text_of(career().get()), older = text_of(career_behind().get());
    struct Case {
        const char *what;
        mode_t file_mode, folder_mode;
        std::string warn;
    } cases[] = {
        {"a career this user may not read", 0000, 0777, "unreadable, kept as nothing (it could not be copied to "},
        {"a folder that cannot be synced", 0644, 0300, "but its folder could not be synced"},
    };
    for (const Case &c : cases) {
        Files f("/dev/shm");
        ASSERT_EQ(chmod(f.folder.path().c_str(), 0777), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(f.folder.path().c_str(), 65534, 65534), 0);  // the folder is the player's
        }
        const std::string failures = run_unprivileged([&]() -> std::string {
            if (!write_text_file(f.path, "damaged career") || !write_text_file(f.bak, older)) return "SKIP";
            chmod(f.path.c_str(), c.file_mode);
            chmod(f.folder.path().c_str(), c.folder_mode);
            LogWatch log;
            Record r = empty_record();
            std::string bad;
            if (!qv_progress_load(f.path.c_str(), r.get()) || !same(r.get(), career_behind().get()))
                bad += "the backup was not loaded; ";
            if (!qv_progress_save(f.path.c_str(), career().get())) bad += "not saved; ";
            if (qv_progress_save_problem()[0]) bad += std::string("a problem told: ") + qv_progress_save_problem() + "; ";
            if (log.count(c.warn) == 0) bad += "no \"" + c.warn + "\"; ";
            chmod(f.folder.path().c_str(), 0777);
            // The story's user owns what it set aside: only it may make the file readable again,
            // and without that only root could read it back below.
            chmod(f.unreadable.c_str(), 0644);
            return bad.empty() ? bad : bad + "\n" + log.text();
        });
        if (failures == "SKIP") GTEST_SKIP() << "the test folder does not let an unprivileged user in";
        EXPECT_EQ(failures, "") << c.what;
        EXPECT_EQ(read_text_file(f.path), good) << c.what;
        EXPECT_EQ(read_text_file(f.unreadable), "damaged career") << c.what;
        EXPECT_EQ(read_text_file(f.bak), older) << c.what;
        EXPECT_FALSE(exists(f.path + ".tmp")) << c.what;
    }
}

// A save that is refused leaves the player a sentence for the results page: that the progress
// is not being saved, where and what to do; a save that works clears it.
TEST(progress_files, a_refused_save_says_why_for_the_player)
{
    const std::string older = text_of(career_behind().get());
    const std::string newer = replaced(older, "version 3", "version 4");
    const std::string damaged = replaced(older, "  best_medal 3", "  best_medam 3");
    struct Case {
        const char *what;
        Named files;
        bool folder_in_the_way;
        const char *told;
    } cases[] = {
        {"a career from a newer version", Named{{"progress.jxt", newer}}, false, "was saved by a newer version of the game"},
        {"every set-aside name taken",
         Named{{"progress.jxt", damaged}} + names_taken("progress.jxt", ".unreadable", QV_PROGRESS_SET_ASIDE_NAMES), false,
         "cannot be set aside; move the old progress.jxt.unreadable and .repaired files out of that folder"},
        {"no room for the new career", Named{}, true, "cannot be written; free some disk space or let this user write"},
    };
    for (const Case &c : cases) {
        Files f;
        for (const auto &[name, text] : c.files) write_text_file(f.folder / name, text);
        if (c.folder_in_the_way) {
            ASSERT_EQ(mkdir((f.path + ".tmp").c_str(), 0777), 0);
        }
        EXPECT_EQ(qv_progress_save(f.path.c_str(), career().get()), 0u) << c.what;
        const std::string told = qv_progress_save_problem();
        EXPECT_NE(told.find(c.told), std::string::npos) << c.what << ": " << told;
        EXPECT_NE(told.find(f.folder.path()), std::string::npos) << c.what << ": " << told;
    }
    Files f;
    EXPECT_EQ(qv_progress_save(f.path.c_str(), career().get()), 1u);
    EXPECT_STREQ(qv_progress_save_problem(), "");
}

// A disk with room for the save but not for a copy of the damaged career: the load cannot
// copy it, so the save moves it aside before it writes.
TEST(progress_files, a_full_disk_keeps_the_damaged_career)
{
    Files f;
    const std::string big = replaced(text_of(full_career().get()), "  best_medal 3", "  best_medam 3");
    const std::string older = text_of(career_behind().get());
    Record now = career();
    const std::string good = text_of(now.get());
    ASSERT_GT(big.size(), good.size() + 512);
    write_text_file(f.path, big);
    write_text_file(f.bak, older);
    LogWatch log;
    Record r = empty_record();
    u32 loaded = 0, saved = 0;
    bool copied = true;
    {
        FullDisk full(good.size() + 256);
        ASSERT_TRUE(full.ok());
        loaded = qv_progress_load(f.path.c_str(), r.get());
        copied = exists(f.unreadable);
        saved = qv_progress_save(f.path.c_str(), now.get());
    }
    EXPECT_EQ(loaded, 1u);
    EXPECT_TRUE(same(r.get(), career_behind().get()));
    EXPECT_FALSE(copied);
    EXPECT_EQ(log.count("unreadable, kept as nothing"), 1u) << log.text();
    EXPECT_EQ(saved, 1u);
    EXPECT_EQ(read_text_file(f.unreadable), big);
    EXPECT_EQ(read_text_file(f.path), good);
    EXPECT_EQ(read_text_file(f.bak), older);
}

// A name the damaged career (or its damaged backup) would be set aside under that already
// shows the same bytes, but through a link or as another name of the file itself, holds nothing
// once the save replaces that file: the bytes go to a further name, a regular file of their own,
// and the log names that file.
TEST(progress_files, a_planted_link_is_no_kept_copy)
{
    const std::string good = text_of(career().get()), older = text_of(career_behind().get());
    const std::string damaged = replaced(good, "  best_medal 3", "  best_medam 3");
    enum Plant { LINK_TO_IT, LINK_TO_A_COPY, HARD_LINK, BOTH_LINK_TO_ONE_FILE };
    struct Case {
        const char *what;
        Plant plant;
        bool backup; // the backup is the damaged file, the career reads cleanly
    } cases[] = {
        {"a link to the career", LINK_TO_IT, false},
        {"a link to a copy that may go away", LINK_TO_A_COPY, false},
        {"a second name of the career's file", HARD_LINK, false},
        {"the career and the name linked to one file", BOTH_LINK_TO_ONE_FILE, false},
        {"a link to the backup", LINK_TO_IT, true},
    };
    for (const Case &c : cases) {
        for (bool load_first : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (load_first ? ", the game's start and save" : ", a save alone"));
            Files f;
            const std::string name = c.backup ? "progress.jxt.bak" : "progress.jxt";
            const std::string damaged_path = f.folder / name, aside = damaged_path + ".unreadable";
            std::string damaged_file = damaged_path;
            if (c.plant == BOTH_LINK_TO_ONE_FILE) {
                damaged_file = f.folder / "elsewhere";
                ASSERT_EQ(symlink("elsewhere", damaged_path.c_str()), 0);
            }
            ASSERT_TRUE(write_text_file(damaged_file, damaged));
            ASSERT_TRUE(write_text_file(c.backup ? f.path : f.bak, older));
            int planted = c.plant == LINK_TO_IT              ? symlink(name.c_str(), aside.c_str())
                          : c.plant == HARD_LINK             ? link(damaged_path.c_str(), aside.c_str())
                          : c.plant == BOTH_LINK_TO_ONE_FILE ? symlink("elsewhere", aside.c_str())
                                                             : (write_text_file(f.folder / "copy", damaged) &&
                                                                symlink("copy", aside.c_str()) == 0)
                                                                   ? 0
                                                                   : -1;
            ASSERT_EQ(planted, 0);
            LogWatch log;
            testing::internal::CaptureStderr();
            if (load_first) {
                Record r = empty_record();
                EXPECT_EQ(qv_progress_load(f.path.c_str(), r.get()), 1u);
                EXPECT_TRUE(same(r.get(), career_behind().get()));
            }
            EXPECT_EQ(qv_progress_save(f.path.c_str(), career().get()), 1u);
            testing::internal::GetCapturedStderr();
            if (c.plant == LINK_TO_A_COPY) unlink((f.folder / "copy").c_str());
            EXPECT_EQ(read_text_file(c.backup ? f.path : damaged_file), good);

            // The damaged bytes are in a regular file of a set-aside name, the one the log said.
            auto kept_in = [&](const std::string &at) {
                struct stat st;
                return lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) && read_text_file(at) == damaged;
            };
            const std::string text = log.text(), said = "unreadable, kept as ";
            size_t at = text.find(said);
            if (load_first && !c.backup) {
                ASSERT_NE(at, std::string::npos) << text;
                std::string kept_name = text.substr(at + said.size(), text.find(';', at) - at - said.size());
                EXPECT_TRUE(kept_in(kept_name)) << kept_name;
            }
            u32 kept = kept_in(aside) ? 1 : 0;
            for (u32 n = 2; n <= QV_PROGRESS_SET_ASIDE_NAMES; n++) kept += kept_in(aside + "." + std::to_string(n));
            EXPECT_GE(kept, 1u);
        }
    }
}
