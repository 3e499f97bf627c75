// The store helpers: root, redaction, numbers, SHA-512, upload conventions and the spool
// discipline on a temporary store.
#include "diag_support.h"

#include "app/build_info.h"
#include "lib/memory.h"
#include "support/many_files.h"

#include <string.h>

#include <string>
#include <vector>

static std::string redact(const std::string &in)
{
    std::string s = in;
    u32 n = redact_user_paths(s.data(), (u32)s.size());
    return s.substr(0, n);
}

TEST(diag_redact, user_paths_table)
{
    const std::string long_name(70, 'a');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/Users/ann/x", "~/x"},
        {"/home/ann/x", "~/x"},
        {"/HOME/Ann.Lee-2_b/x", "~/x"},
        {"/home/zo\xc3\xab/x", "~/x"},           // bytes of 0x80 and above are name characters
        {"exe /home/ann/bin/game", "exe ~/bin/game"},
        {"path=/home/ann", "path=~"},             // a slash after a letter still starts a match
        {"/home//x", "/home//x"},                 // no name after the prefix
        {"/users/", "/users/"},
        {"/usr/lib/x", "/usr/lib/x"},
        {"C:\\Users\\Ann Lee\\AppData", "~\\AppData"},
        {"log c:/users/ann", "log ~"},
        {"C:\\\\Users\\\\ann\\\\x", "~\\\\x"},    // doubled backslashes stay after the name
        {"C:\\Users\\" + long_name, "~" + std::string(6, 'a')}, // 64 characters at most
        {"C:\\Users\\ab cd" + long_name, "~ cd" + long_name},    // or up to the first space
        {"xc:\\users\\ann\\x", "xc:\\users\\ann\\x"}, // a drive letter right after a letter
        {"1C:\\Users\\bob", "1C:\\Users\\bob"},
        {" D:\\users\\bob\\", " ~\\"},
        {"C:\\Users\\bob:x", "~:x"},
        {"C:\\Users", "C:\\Users"},
        {"C:Users\\bob", "C:Users\\bob"},
        {"C:\\Users\\\"x", "C:\\Users\\\"x"},     // an empty name is no match
        {"/home/a /Users/b C:/Users/c", "~ ~ ~"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(diag_redact, windows_user_dir_end_positions)
{
    const char *t = "at C:\\Users\\ann\\x";
    EXPECT_EQ(windows_user_dir_end(t, (u32)strlen(t), 3), 15u);
    EXPECT_EQ(windows_user_dir_end(t, (u32)strlen(t), 0), 0u);
    EXPECT_EQ(windows_user_dir_end(t, 5, 3), 0u); // cut short
}

TEST(diag_redact, log_tail_drops_the_partial_first_line)
{
    std::string s = "tial line /home/x\nnext /home/ann/x\nlast\n";
    u32 n = redact_log_tail(s.data(), (u32)s.size());
    EXPECT_EQ(s.substr(0, n), "next ~/x\nlast\n");
    std::string none = "no line feed /home/ann";
    EXPECT_EQ(redact_log_tail(none.data(), (u32)none.size()), 0u);
    std::string only = "abc\n";
    EXPECT_EQ(redact_log_tail(only.data(), (u32)only.size()), 0u);
}

TEST(diag_numbers, parse_int_table)
{
    struct Case {
        const char *text;
        i64 value;
    } cases[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"0x", 0},          // too short for a prefix: decimal 0, stops at x
        {"0xg", 0},
        {"-12", -12},
        {"12abc", 12},
        {"", 0},
        {"-", 0},
        {"-0x10", 0},
        {"18446744073709551616", 0},          // 2^64 wraps to 0
        {"18446744073709551617", 1},
        {"0xffffffffffffffff1", -15},         // the top digit shifts out
        {"0x7fffffffffffffff", INT64_MAX},
    };
    for (const Case &c : cases) EXPECT_EQ(diag_parse_int(c.text, (u32)strlen(c.text)), c.value) << c.text;
    EXPECT_EQ(diag_parse_int("123", 2), 12); // counted, not NUL-terminated
}

TEST(diag_sha512, published_vectors_and_streaming)
{
    char hex[DIAG_SHA512_HEX_CAPACITY];
    sha512_hex("", 0, hex);
    EXPECT_STREQ(hex, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                      "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    sha512_hex("abc", 3, hex);
    EXPECT_STREQ(hex, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                      "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");

    std::vector<u8> data(1000003);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (u8)(i * 2654435761u >> 13);
    sha512_hex(data.data(), data.size(), hex);
    DiagSha512 s = {};
    ASSERT_TRUE(diag_sha512_begin(&s));
    size_t at = 0, step = 1;
    while (at < data.size()) {
        size_t n = std::min(step, data.size() - at);
        diag_sha512_update(&s, data.data() + at, n);
        at += n;
        step = step * 3 + 1;
    }
    char streamed[DIAG_SHA512_HEX_CAPACITY];
    diag_sha512_finish(&s, streamed);
    EXPECT_STREQ(streamed, hex);
    EXPECT_EQ(s.ctx, nullptr);
    diag_sha512_abort(&s); // safe on a finished digest
}

TEST(diag_upload, base_url_and_key_rules)
{
    struct Case {
        const char *url;
        bool ok;
    } cases[] = {
        {"https://diag.example", true},
        {"https://diag.example/api", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.9.9.9/x", true},
        {"http://localhost:1", true},
        {"http://[::1]:8/", true},
        {"http://diag.example", false},      // the key would cross the network in the clear
        {"http://127.0.0.1.evil.example", false},
        {"http://localhost.evil.example", false},
        {"http://[::1].x", false},
        {"ftp://127.0.0.1", false},
        {"https://", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(diag_base_url(c.url) != nullptr, c.ok) << c.url;
    // Null stands for the build's URL.
    const char *build_url = jx_build_info()->api_base_url;
    EXPECT_EQ(diag_base_url(nullptr), build_url && build_url[0] ? diag_base_url(build_url) : nullptr);
    EXPECT_TRUE(diag_key_ok(std::string(64, 'a').c_str()));
    EXPECT_FALSE(diag_key_ok(std::string(63, 'a').c_str()));
    EXPECT_FALSE(diag_key_ok(std::string(65, 'a').c_str()));
    EXPECT_FALSE(diag_key_ok(nullptr));
}

TEST_F(DiagStoreTest, store_root_from_localappdata_or_the_data_folder)
{
    char root[DIAG_PATH_CAPACITY];
    localappdata_.set("C:\\Users\\ann\\AppData\\Local");
    ASSERT_TRUE(diag_store_root(root, sizeof root));
    EXPECT_STREQ(root, "C:/Users/ann/AppData/Local/jx");
    EXPECT_FALSE(diag_store_root(root, 20)); // does not fit
    localappdata_.set(std::string(1021, 'a').c_str());
    EXPECT_FALSE(diag_store_root(root, sizeof root)); // 1021 + 4 > 1024
    localappdata_.set(nullptr);
    std::string xdg = tmp_ / "xdg";
    ScopedEnv data_home("XDG_DATA_HOME", xdg.c_str());
    ASSERT_TRUE(diag_store_root(root, sizeof root));
    EXPECT_EQ(std::string(root), xdg + "/jx");
    ASSERT_TRUE(diag_resolve_root("/given/root", root, sizeof root));
    EXPECT_STREQ(root, "/given/root");
}

TEST_F(DiagStoreTest, claim_recover_and_prune)
{
    std::string pending = root_ + "/reports/pending";
    std::string a = pending + "/a.jxreport";
    put(a, "a");
    char claimed[DIAG_PATH_CAPACITY + 64];
    ASSERT_TRUE(diag_claim(a.c_str(), 42, 1, claimed, sizeof claimed));
    EXPECT_EQ(std::string(claimed), a + ".claim-0000000000042");
    EXPECT_FALSE(exists(a));
    ASSERT_TRUE(diag_unclaim_path(claimed));
    EXPECT_TRUE(exists(a));
    ASSERT_TRUE(diag_claim(a.c_str(), 42, 0, claimed, sizeof claimed));
    EXPECT_EQ(std::string(claimed), a + ".claim-42");
    EXPECT_FALSE(diag_claim((a + "-gone").c_str(), 42, 0, claimed, sizeof claimed));
    EXPECT_STREQ(claimed, "");

    // Claim times from names: at least 10 minutes old is put back, a future one is left.
    const u64 now = 1765000000000ull;
    struct NameCase {
        const char *name;
        u64 claim_ms;
        bool back;
    } by_name[] = {
        {"old.tlm", now - 600000, true},
        {"young.tlm", now - 599999, false},
        {"future.tlm", now + 1000, false},
    };
    for (const NameCase &c : by_name) {
        std::string p = pending + "/" + c.name;
        std::string cl = p + ".claim-" + std::to_string(c.claim_ms);
        put(cl, "x");
        EXPECT_EQ(diag_recover_claim(cl.c_str(), now, 1) != 0, c.back) << c.name;
        EXPECT_EQ(exists(p), c.back) << c.name;
    }
    // Claim times from file times: an unsigned difference, so the future goes back at once.
    struct TimeCase {
        const char *name;
        u64 mtime_ms;
        bool back;
    } by_time[] = {
        {"eleven.jxreport", now - 11 * 60000, true},
        {"five.jxreport", now - 5 * 60000, false},
        {"ahead.jxreport", now + 60000, true},
    };
    for (const TimeCase &c : by_time) {
        std::string p = pending + "/" + c.name;
        std::string cl = p + ".claim-1";
        put(cl, "x");
        set_mtime_ms(cl, c.mtime_ms);
        EXPECT_EQ(diag_recover_claim(cl.c_str(), now, 0) != 0, c.back) << c.name;
        EXPECT_EQ(exists(p), c.back) << c.name;
    }
    EXPECT_FALSE(diag_recover_claim(a.c_str(), now, 1)); // not a claim
}

TEST_F(DiagStoreTest, sent_folder_keeps_twenty_by_modification_time)
{
    std::string sent = root_ + "/crashes/sent";
    const u64 base = 1765000000000ull;
    for (int i = 0; i < 21; ++i) {
        // Names in reverse time order, so neither listing nor name order finds the oldest.
        std::string p = sent + "/r" + std::to_string(100 - i);
        put(p, "x");
        set_mtime_ms(p, base + (u64)(21 - i) * 1000);
    }
    EXPECT_EQ(diag_prune_oldest(sent.c_str(), 20), 20u);
    EXPECT_FALSE(exists(sent + "/r80")); // the one with the smallest time
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(exists(sent + "/r" + std::to_string(100 - i)));
    EXPECT_EQ(diag_prune_oldest(sent.c_str(), 20), 20u);
}

// Other runs may leave any number of files: one walk keeps the twenty newest and deletes the
// rest, in memory for twenty. 20,000 hard links of one old file (a single time, so the first
// listed goes first among them) beside twenty newer files show it cheaply.
TEST_F(DiagStoreTest, a_sent_folder_of_20000_files_keeps_the_twenty_newest)
{
    ManyFilesFolder sent;
    const u64 base = 1765000000000ull;
    const std::string old = sent.path() + "/old";
    put(old, "x");
    set_mtime_ms(old, base);
    ASSERT_TRUE(sent.link_many(old, "old%05u", 20000));
    for (int i = 0; i < 20; ++i) {
        std::string p = sent.path() + "/new" + std::to_string(i);
        put(p, "x");
        set_mtime_ms(p, base + 1000 + (u64)i);
    }
    u32 left = 0;
    u64 scratch = scratch_committed_by([&] { left = diag_prune_oldest(sent.path().c_str(), 20); });
    EXPECT_EQ(left, 20u);
    EXPECT_LT(scratch, JX_MB(1));
    ASSERT_EQ(folder_names(sent.path()).size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(exists(sent.path() + "/new" + std::to_string(i))) << i;
}

// A walk spread over steps of a fixed budget of folder entries ends with what one walk keeps,
// for oldest and newest, with and without a name to start after, and takes as many steps as
// the folder needs at that budget: no step walks more.
TEST_F(DiagStoreTest, a_scan_in_steps_keeps_what_one_walk_keeps)
{
    ManyFilesFolder folder;
    put(folder.path() + "/source", "x");
    ASSERT_TRUE(folder.link_many(folder.path() + "/source", "b%04u.tlm", 1000));
    put(folder.path() + "/other.txt", "x");
    os_make_directory((folder.path() + "/a0000.tlm").c_str()); // a folder is never kept
    const u32 entries = 1003, budget = 37;
    Arena *arena = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    DiagKeepScan *scan = diag_keep_scan_create(&al);
    ASSERT_NE(scan, nullptr);
    for (u32 newest : {0u, 1u}) {
        for (const char *after : {"", "b0500.tlm"}) {
            SCOPED_TRACE(std::string(newest ? "newest" : "oldest") + " after '" + after + "'");
            DiagWalkDesc d = {.suffix = ".tlm", .order = DIAG_BY_NAME, .newest = newest, .delete_others = 0,
                              .with_size = 1, .after = after};
            DiagKeptFile whole[10], stepped[10];
            u32 whole_matched = 0, count = 0, matched = 0, steps = 1;
            const u32 n = diag_walk_keep(folder.path().c_str(), &d, whole, 10, &whole_matched);
            ASSERT_TRUE(diag_keep_scan_begin(scan, folder.path().c_str(), &d, stepped, 10));
            while (!diag_keep_scan_step(scan, budget, &count, &matched)) {
                EXPECT_TRUE(diag_keep_scan_running(scan));
                ++steps;
            }
            EXPECT_FALSE(diag_keep_scan_running(scan));
            EXPECT_EQ(steps, entries / budget + 1);
            ASSERT_EQ(count, n);
            EXPECT_EQ(matched, whole_matched);
            EXPECT_EQ(matched, after[0] ? 499u : 1000u);
            for (u32 i = 0; i < n; ++i) {
                EXPECT_STREQ(stepped[i].name, whole[i].name) << i;
                EXPECT_EQ(stepped[i].size, 1u);
            }
            EXPECT_STREQ(stepped[0].name, newest ? "b0990.tlm" : after[0] ? "b0501.tlm" : "b0000.tlm");
        }
    }
    // A scan ended early closes its folder; a folder that cannot be listed does not start one.
    DiagWalkDesc d = {.suffix = ".tlm"};
    DiagKeptFile f[1];
    ASSERT_TRUE(diag_keep_scan_begin(scan, folder.path().c_str(), &d, f, 1));
    diag_keep_scan_cancel(scan);
    EXPECT_FALSE(diag_keep_scan_running(scan));
    EXPECT_FALSE(diag_keep_scan_begin(scan, (folder.path() + "/missing").c_str(), &d, f, 1));
    EXPECT_FALSE(diag_keep_scan_running(scan));
    arena_destroy(arena);
}

TEST_F(DiagStoreTest, move_to_sent_replaces_a_namesake_and_stamps_the_time)
{
    std::string claimed = root_ + "/crashes/pending/x.jxcrash.claim-5";
    std::string sent = root_ + "/crashes/sent";
    put(claimed, "new");
    put(sent + "/x.jxcrash", "old");
    ASSERT_TRUE(diag_move_to_sent(claimed.c_str(), sent.c_str(), "x.jxcrash", 1765000000000ull));
    EXPECT_EQ(read_text_file(sent + "/x.jxcrash"), "new");
    EXPECT_EQ(file_mtime_ms((sent + "/x.jxcrash").c_str()), 1765000000000ull);
    // Without the sent folder the claimed file is deleted rather than left claimed.
    put(claimed, "again");
    EXPECT_FALSE(diag_move_to_sent(claimed.c_str(), (root_ + "/missing").c_str(), "x.jxcrash", 0));
    EXPECT_FALSE(exists(claimed));
}
