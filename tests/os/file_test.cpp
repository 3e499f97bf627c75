#include "os/os_file.h"

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "support/arena_fixture.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

struct file : ArenaFixture {
    TempFolder dir;

    void SetUp() override
    {
        ArenaFixture::SetUp();
        ASSERT_FALSE(dir.path().empty());
    }

    std::vector<std::string> sorted(const OsPathList &list)
    {
        std::vector<std::string> out;
        for (u32 i = 0; i < list.count; ++i) out.push_back(list.paths[i]);
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(file, read_file_cases)
{
    ASSERT_TRUE(write_text_file(dir / "empty", ""));
    ASSERT_TRUE(write_text_file(dir / "text", "hello\nworld"));
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);

    struct Case {
        const char *name;
        u32 ok;
        const char *contents; // null: no data expected
    } cases[] = {
        {"empty", 1, ""},
        {"text", 1, "hello\nworld"},
        {"missing", 0, nullptr},
        {"folder", 0, nullptr}, // a folder is not a file
        {"fifo", 0, nullptr},   // must not block waiting for a writer
    };
    for (const Case &c : cases) {
        LogWatch log;
        OsFileData d = os_read_file((dir / c.name).c_str(), &alloc);
        EXPECT_EQ(d.ok, c.ok) << c.name;
        if (c.contents) {
            ASSERT_NE(d.data, nullptr) << c.name;
            EXPECT_EQ(std::string((const char *)d.data, d.size), c.contents) << c.name;
        } else {
            EXPECT_EQ(d.data, nullptr) << c.name;
            EXPECT_EQ(d.size, 0u) << c.name;
        }
        EXPECT_EQ(log.text(), "") << c.name << ": probing must stay silent";
    }
}

TEST_F(file, read_file_refuses_more_than_u32_bytes)
{
    std::string path = dir / "huge";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)5 << 30), 0); // sparse: takes no space
    close(fd);
    LogWatch log;
    OsFileData d = os_read_file(path.c_str(), &alloc);
    EXPECT_EQ(d.ok, 0u);
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(log.count("os_read_file: file exceeds u32 buffer (5368709120 bytes): " + path), 1u);
}

TEST_F(file, read_range)
{
    ASSERT_TRUE(write_text_file(dir / "r", "0123456789"));
    std::string p = dir / "r";
    char buf[16] = {};
    struct Case {
        u64 offset;
        u32 length;
        u32 got;
        const char *bytes;
    } cases[] = {
        {0, 4, 4, "0123"}, {6, 10, 4, "6789"}, {10, 4, 0, ""}, {100, 4, 0, ""}, {2, 0, 0, ""},
    };
    for (const Case &c : cases) {
        memset(buf, 0, sizeof buf);
        u32 got = os_read_file_range(p.c_str(), c.offset, c.length, buf);
        EXPECT_EQ(got, c.got) << c.offset;
        EXPECT_EQ(std::string(buf, got), c.bytes) << c.offset;
    }
    EXPECT_EQ(os_read_file_range(nullptr, 0, 4, buf), 0u);
    EXPECT_EQ(os_read_file_range(p.c_str(), 0, 4, nullptr), 0u);
    EXPECT_EQ(os_read_file_range((dir / "nope").c_str(), 0, 4, buf), 0u);
}

TEST_F(file, write_creates_replaces_and_reports)
{
    std::string p = dir / "w.bin";
    ASSERT_EQ(os_write_file(p.c_str(), "long contents", 13), 1u);
    ASSERT_EQ(os_write_file(p.c_str(), "short", 5), 1u);
    EXPECT_EQ(read_text_file(p), "short");
    ASSERT_EQ(os_write_file(p.c_str(), nullptr, 0), 1u);
    EXPECT_EQ(os_file_size(p.c_str()), 0u);
    EXPECT_EQ(os_file_exists(p.c_str()), 1u);

    LogWatch log;
    std::string bad = dir / "no/such/folder/x";
    EXPECT_EQ(os_write_file(bad.c_str(), "x", 1), 0u);
    EXPECT_EQ(log.count("Error opening file for writing: " + bad), 1u);
    // A write refused before any open says nothing about what stands at the path, whatever an
    // earlier call left in errno.
    std::string fine = dir / "fine";
    errno = ENXIO;
    EXPECT_EQ(os_write_file(fine.c_str(), nullptr, 4), 0u);
    EXPECT_EQ(log.count("Error opening file for writing: " + fine), 1u);
    EXPECT_EQ(log.count(fine + " (not a regular file)"), 0u) << log.text();
}

// What may stand where a save writes: nothing, a file, a FIFO with or without a reader, a
// link to either, a link to nowhere, a folder. A write never blocks and fills or truncates only
// a regular file standing at the path itself, never through a link (a planted link would have
// the crash uploader's backoff file or a download truncate what it leads to); os_save_target
// names what a rename must replace so a link survives.
TEST_F(file, writes_never_block_and_take_only_regular_files)
{
    enum What { NOTHING, FILE, FIFO, FIFO_READ, LINK_FILE, LINK_FIFO, LINK_NOWHERE, FOLDER };
    struct Case {
        What what;
        u32 write, temp, copy;  // results of os_write_file, os_write_temp_file, os_copy_file onto it
        const char *target;     // what os_save_target names: "at" itself, "real" the link's file, "" refused
    } cases[] = {
        {NOTHING, 1, 1, 1, "at"},
        {FILE, 1, 1, 1, "at"},
        {FIFO, 0, 0, 0, "at"},  // a rename replaces it without opening it
        {FIFO_READ, 0, 0, 0, "at"},
        {LINK_FILE, 0, 0, 0, "real"},
        {LINK_FIFO, 0, 0, 0, ""},
        {LINK_NOWHERE, 0, 0, 0, ""},  // nor is the file the link names created
        {FOLDER, 0, 0, 0, "at"},
    };
    std::string src = dir / "src";
    ASSERT_TRUE(write_text_file(src, "new text"));
    alarm(60);  // a write that blocks on a FIFO ends the program instead of hanging the run
    for (const Case &c : cases) {
        for (u32 call = 0; call < 4; call++) {
            TempFolder d;
            std::string at = d / "at", real = d / "real", pipe = d / "pipe";
            int reader = -1;
            switch (c.what) {
            case NOTHING: break;
            case FILE: ASSERT_TRUE(write_text_file(at, "old")); break;
            case FIFO: ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); break;
            case FIFO_READ:
                ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
                reader = open(at.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
                break;
            case LINK_FILE:
                ASSERT_TRUE(write_text_file(real, "old"));
                ASSERT_EQ(symlink("real", at.c_str()), 0);
                break;
            case LINK_FIFO:
                ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
                ASSERT_EQ(symlink("pipe", at.c_str()), 0);
                break;
            case LINK_NOWHERE: ASSERT_EQ(symlink("real", at.c_str()), 0); break;
            case FOLDER: ASSERT_EQ(mkdir(at.c_str(), 0700), 0); break;
            }
            std::string why = "case " + std::to_string(c.what) + " call " + std::to_string(call);
            LogWatch log;
            testing::internal::CaptureStderr();
            u32 got = 0;
            if (call == 0) got = os_write_file(at.c_str(), "new text", 8);
            else if (call == 1) got = os_write_temp_file(at.c_str(), "new text", 8);
            else if (call == 2) got = os_copy_file(src.c_str(), at.c_str());
            if (call < 3) {
                EXPECT_EQ(got, call == 0 ? c.write : call == 1 ? c.temp : c.copy) << why;
                // A refused write says why; a copy reports by its result alone.
                if (call < 2 && !got) {
                    EXPECT_EQ(log.count(at + " (not a regular file)"), 1u) << why << log.text();
                }
            } else {
                char out[4096] = "x";
                u32 ok = os_save_target(at.c_str(), out, sizeof out);
                // A link is resolved to its file; a path without one is named as given.
                char resolved[4096];
                ASSERT_TRUE(realpath(d.path().c_str(), resolved));
                EXPECT_EQ(ok, c.target[0] ? 1u : 0u) << why;
                std::string named = c.what == LINK_FILE ? std::string(resolved) + "/real" : c.target[0] ? at : "";
                EXPECT_EQ(std::string(out), named) << why;
            }
            testing::internal::GetCapturedStderr();
            if (call < 3) {
                u32 wrote = call == 0 ? c.write : call == 1 ? c.temp : c.copy;
                struct stat st;
                // Where nothing was written, what stood there is as it was.
                if (c.what == FILE) {
                    EXPECT_EQ(read_text_file(at), wrote ? "new text" : "old") << why;
                }
                if (c.what == LINK_FILE) {
                    EXPECT_EQ(read_text_file(real), wrote ? "new text" : "old") << why;
                    EXPECT_EQ(lstat(at.c_str(), &st), 0);
                    EXPECT_TRUE(S_ISLNK(st.st_mode)) << why;
                }
                if (c.what == LINK_NOWHERE) {
                    EXPECT_EQ(read_text_file(real), wrote ? "new text" : "") << why;
                }
                if (c.what == FIFO || c.what == FIFO_READ) {
                    EXPECT_EQ(lstat(at.c_str(), &st), 0);
                    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << why;
                }
            }
            if (reader >= 0) {
                char byte;
                EXPECT_LE(read(reader, &byte, 1), 0) << why;  // nothing went into the pipe
                close(reader);
            }
        }
    }
    alarm(0);
}

TEST_F(file, write_all_and_close_on_a_handle)
{
    std::string p = dir / "h";
    OsFileHandle h = open(p.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0666);
    ASSERT_GE(h, 0);
    EXPECT_EQ(os_file_write_all(h, "abc", 3), 1u);
    EXPECT_EQ(os_file_write_all(h, "def", 3), 1u);
    os_handle_close(&h);
    EXPECT_EQ(h, (OsFileHandle)OS_FILE_INVALID);
    os_handle_close(&h); // a second close does nothing
    EXPECT_EQ(read_text_file(p), "abcdef");
    EXPECT_EQ(os_file_write_all(OS_FILE_INVALID, "x", 1), 0u);
}

// One holder at a time, across processes and within one; the holder's close frees the lock;
// what cannot be locked says so instead of passing for a lock.
TEST_F(file, lock_is_exclusive_until_its_holder_closes)
{
    std::string path = dir / "career.lock";
    OsFileHandle held = OS_FILE_INVALID, other = 7;
    ASSERT_EQ(os_file_lock(path.c_str(), &held), (u32)OS_FILE_LOCK_TAKEN);
    EXPECT_NE(held, (OsFileHandle)OS_FILE_INVALID);
    EXPECT_TRUE(os_file_exists(path.c_str())); // created when missing

    EXPECT_EQ(os_file_lock(path.c_str(), &other), (u32)OS_FILE_LOCK_BUSY);
    EXPECT_EQ(other, (OsFileHandle)OS_FILE_INVALID);
    // Another process, as a second game would be.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OsFileHandle h;
        _exit(os_file_lock(path.c_str(), &h) == OS_FILE_LOCK_BUSY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    os_handle_close(&held);
    ASSERT_EQ(os_file_lock(path.c_str(), &other), (u32)OS_FILE_LOCK_TAKEN);
    os_handle_close(&other);

    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
    // A link where the lock goes is refused, not followed: a dangling one would otherwise make
    // a file wherever it points.
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "linked.lock").c_str()), 0);
    for (std::string bad : {dir / "folder", dir / "missing/career.lock", dir / "linked.lock"}) {
        other = 7;
        EXPECT_EQ(os_file_lock(bad.c_str(), &other), (u32)OS_FILE_LOCK_FAILED) << bad;
        EXPECT_EQ(other, (OsFileHandle)OS_FILE_INVALID) << bad;
    }
    EXPECT_FALSE(os_file_exists((dir / "elsewhere").c_str()));
}

TEST_F(file, queries_on_files_folders_and_links)
{
    ASSERT_TRUE(write_text_file(dir / "f", "12345"));
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0777), 0);
    ASSERT_EQ(symlink("f", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("gone", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

    ASSERT_TRUE(write_text_file(dir / "g", "12345"));
    ASSERT_EQ(link((dir / "f").c_str(), (dir / "hard").c_str()), 0);

    struct Case {
        const char *name;
        u32 exists;
        u64 size;
        u32 dir, regular;
        u32 separate; // a regular file in its own right, not f
    } cases[] = {
        {"f", 1, 5, 0, 1, 0},        {"d", 1, 0, 1, 0, 0},    {"link", 1, 5, 0, 1, 0},
        {"dangling", 0, 0, 0, 0, 0}, {"none", 0, 0, 0, 0, 0}, {"fifo", 1, 0, 0, 0, 0},
        {"g", 1, 5, 0, 1, 1},        {"hard", 1, 5, 0, 1, 0},
    };
    const std::string f = dir / "f";
    for (const Case &c : cases) {
        std::string p = dir / c.name;
        EXPECT_EQ(os_file_separate_regular(p.c_str(), f.c_str()), c.separate) << c.name;
        EXPECT_EQ(os_file_exists(p.c_str()), c.exists) << c.name;
        EXPECT_EQ(os_file_size(p.c_str()), c.size) << c.name;
        OsFileInfo info = os_file_info(p.c_str());
        EXPECT_EQ(info.exists, c.exists) << c.name;
        OsFileAttributes a{};
        if (c.exists) {
            ASSERT_EQ(os_file_attributes(p.c_str(), &a), 1u) << c.name;
            EXPECT_EQ((a.attributes & OS_FILE_ATTR_DIRECTORY) != 0, c.dir != 0) << c.name;
            EXPECT_EQ((a.attributes & OS_FILE_ATTR_NORMAL) != 0, c.regular != 0) << c.name;
        } else {
            EXPECT_EQ(os_file_attributes(p.c_str(), &a), 0u) << c.name;
            EXPECT_EQ(info.mtime_us, 0u) << c.name;
        }
    }
    // Backslashes separate components too.
    std::string back = dir.path() + "\\f";
    EXPECT_EQ(os_file_size(back.c_str()), 5u);
    // The file the other name leads to is the one compared: f is the file a link to it leads to.
    EXPECT_EQ(os_file_separate_regular(f.c_str(), (dir / "link").c_str()), 0u);
    EXPECT_EQ(os_file_separate_regular(f.c_str(), (dir / "none").c_str()), 1u);
}

TEST_F(file, mtime_round_trips_in_microseconds)
{
    std::string p = dir / "m";
    ASSERT_TRUE(write_text_file(p, "x"));
    const u64 t = 1700000000123456ull; // 2023-11-14, with microseconds
    ASSERT_EQ(os_set_file_mtime(p.c_str(), t), 1u);
    EXPECT_EQ(os_file_info(p.c_str()).mtime_us, t);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ((u64)st.st_mtim.tv_sec, t / 1000000);
    EXPECT_EQ(os_set_file_mtime((dir / "missing").c_str(), t), 0u);
}

TEST_F(file, delete_copy_and_move)
{
    std::string a = dir / "a", b = dir / "b", c = dir / "c";
    ASSERT_TRUE(write_text_file(a, "alpha"));
    ASSERT_TRUE(write_text_file(b, "bravo-longer"));

    EXPECT_EQ(os_copy_file(a.c_str(), b.c_str()), 1u); // replaces
    EXPECT_EQ(read_text_file(b), "alpha");
    EXPECT_EQ(os_copy_file(a.c_str(), a.c_str()), 0u); // onto itself: refused, not truncated
    EXPECT_EQ(read_text_file(a), "alpha");
    ASSERT_EQ(symlink("a", (dir / "alias").c_str()), 0);
    EXPECT_EQ(os_copy_file(a.c_str(), (dir / "alias").c_str()), 0u);
    EXPECT_EQ(read_text_file(a), "alpha");
    EXPECT_EQ(os_copy_file((dir / "missing").c_str(), c.c_str()), 0u);
    EXPECT_EQ(os_copy_file(nullptr, c.c_str()), 0u);
    EXPECT_EQ(os_copy_file(dir.path().c_str(), c.c_str()), 0u); // a folder is not copied

    ASSERT_TRUE(write_text_file(c, "charlie"));
    EXPECT_EQ(os_move_file(c.c_str(), b.c_str()), 1u); // replaces
    EXPECT_EQ(read_text_file(b), "charlie");
    EXPECT_EQ(os_file_exists(c.c_str()), 0u);
    EXPECT_EQ(os_move_file(c.c_str(), b.c_str()), 0u); // source gone
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
    std::string into = dir.path() + "\\sub\\b";
    EXPECT_EQ(os_move_file(b.c_str(), into.c_str()), 1u);
    EXPECT_EQ(read_text_file(dir / "sub/b"), "charlie");

    EXPECT_EQ(os_delete_file(a.c_str()), 1u);
    EXPECT_EQ(os_file_exists(a.c_str()), 0u);
    EXPECT_EQ(os_delete_file(a.c_str()), 0u);
}

TEST_F(file, make_directory_creates_every_level)
{
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0777), 0);
    std::string abc = dir / "a/b/c";
    EXPECT_EQ(os_make_directory(abc.c_str()), 1u);
    struct stat st;
    EXPECT_EQ(stat((dir / "a/b").c_str(), &st), 0);
    EXPECT_EQ(stat(abc.c_str(), &st), 0);
    EXPECT_EQ(os_make_directory(abc.c_str()), 1u); // exists already
    EXPECT_EQ(os_make_directory((abc + "/").c_str()), 1u);
    EXPECT_EQ(os_make_directory((dir.path() + "\\x\\y").c_str()), 1u);
    EXPECT_EQ(stat((dir / "x/y").c_str(), &st), 0);

    ASSERT_TRUE(write_text_file(dir / "file", ""));
    EXPECT_EQ(os_make_directory((dir / "file").c_str()), 0u);     // a file in the way
    EXPECT_EQ(os_make_directory((dir / "file/sub").c_str()), 0u); // ... or above
    EXPECT_EQ(os_make_directory(""), 0u);
    EXPECT_EQ(os_make_directory(nullptr), 0u);
}

TEST_F(file, list_by_suffix_takes_files_only)
{
    for (const char *f : {"x.jxa", "x.jxa.zst", "z.jxa", "readme"}) ASSERT_TRUE(write_text_file(dir / f, ""));
    ASSERT_EQ(mkdir((dir / "y.jxa").c_str(), 0777), 0);
    ASSERT_EQ(symlink("z.jxa", (dir / "l.jxa").c_str()), 0);
    ASSERT_EQ(symlink("y.jxa", (dir / "ldir.jxa").c_str()), 0);

    const std::string d = dir.path();
    EXPECT_EQ(sorted(os_list_dir_suffix(d.c_str(), ".jxa", &alloc)),
              (std::vector<std::string>{d + "/l.jxa", d + "/x.jxa", d + "/z.jxa"}));
    EXPECT_EQ(sorted(os_list_dir_suffix(d.c_str(), ".JXA", &alloc)), std::vector<std::string>{});
    EXPECT_EQ(sorted(os_list_dir_suffix(d.c_str(), nullptr, &alloc)),
              (std::vector<std::string>{d + "/l.jxa", d + "/readme", d + "/x.jxa", d + "/x.jxa.zst",
                                        d + "/z.jxa"}));
    OsPathList none = os_list_dir_suffix((d + "/missing").c_str(), ".jxa", &alloc);
    EXPECT_EQ(none.count, 0u);
}

TEST_F(file, list_sub_folders_one_level)
{
    for (const char *f : {"a/inner", "b", "c.d"}) ASSERT_EQ(os_make_directory((dir / f).c_str()), 1u);
    ASSERT_TRUE(write_text_file(dir / "file", ""));
    const std::string d = dir.path();
    EXPECT_EQ(sorted(os_list_dir_recursive(d.c_str(), &alloc)),
              (std::vector<std::string>{d + "/a", d + "/b", d + "/c.d"}));
}

TEST_F(file, listing_many_entries_and_an_undecodable_name)
{
    // More entries than the first list capacity and than one query buffer holds.
    for (u32 i = 0; i < 700; ++i)
        ASSERT_TRUE(write_text_file(dir / ("entry_with_a_longish_name_" + std::to_string(i) + ".bin"), ""));
    std::string bad = dir.path() + "/bad\xff\xfe.bin";
    ASSERT_TRUE(write_text_file(bad, ""));
    LogWatch log;
    OsPathList all = os_list_dir_suffix(dir.path().c_str(), ".bin", &alloc);
    EXPECT_EQ(all.count, 700u);
    EXPECT_EQ(log.count("os: 1 entries in " + dir.path() + " have names that are not UTF-8"), 1u) << log.text();
}

// A spool or store of thousands of undecodable names is walked in short steps, pass after
// pass, by the telemetry and crash uploaders: the log hears of each folder once a session, as
// a count, however the walks end.
TEST_F(file, undecodable_names_are_said_once_a_folder_as_a_count)
{
    const u32 bad = 2000;
    TempFolder other;
    for (const TempFolder *f : {&dir, &other}) {
        for (u32 i = 0; i < bad; ++i) {
            const std::string name = f->path() + "/spool_\xff" + std::to_string(i);
            int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        ASSERT_TRUE(write_text_file(*f / "kept.bin", ""));
    }
    static u8 query[8192];
    auto visit = [](void *user, const char *, u32, u32) -> u32 { return ++*(u32 *)user < 100000; };
    const u32 before = os_log_tail()->written;
    LogWatch log;
    u32 seen = 0;
    for (u32 pass = 0; pass < 6; pass++) {
        for (const TempFolder *f : {&dir, &other}) {
            OsDirStream s;
            ASSERT_EQ(os_dir_stream_open(&s, f->path().c_str(), query, sizeof query), 1u);
            // Every other pass is given up half way, as a take that found enough does.
            u32 steps = 0;
            while (os_dir_stream_next(&s, 256, visit, &seen) == OS_DIR_MORE && (pass % 2 == 0 || ++steps < 4)) {
            }
            os_dir_stream_close(&s);
        }
        EXPECT_EQ(os_dir_walk(dir.path().c_str(), query, sizeof query, visit, &seen), 1u);
    }
    const u32 bytes = os_log_tail()->written - before;
    printf("18 walks of 2 folders of %u undecodable names: %u bytes of log\n", bad, bytes);
    for (const TempFolder *f : {&dir, &other})
        EXPECT_EQ(log.count("os: " + std::to_string(bad) + " entries in " + f->path() +
                            " have names that are not UTF-8 and are skipped (said once a session)"),
                  1u)
            << log.text().substr(0, 2000);
    EXPECT_LT(bytes, 1000u);
}

TEST_F(file, list_native_needs_a_usable_buffer)
{
    OsDirEntryList list{};
    list.allocator = &alloc;
    char small[64];
    EXPECT_EQ(os_list_dir_native(dir.path().c_str(), small, sizeof small, &alloc, &list), 0u);
    std::vector<u8> buf(8192);
    ASSERT_TRUE(write_text_file(dir / "one", ""));
    EXPECT_EQ(os_list_dir_native(dir.path().c_str(), buf.data(), 8192, &alloc, &list), 1u);
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(list.items[0].name, "one");
}

// Known folders follow the XDG variables; the test environment points them into the build.
TEST_F(file, known_folders)
{
    std::string data = dir / "data", home = dir / "home", config = dir / "config";
    ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
    ScopedEnv user_home("HOME", home.c_str());
    ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
    char buf[1024];

    EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, buf, sizeof buf), data.size());
    EXPECT_EQ(std::string(buf), data);
    EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_PROGRAMS, buf, sizeof buf), 0u + data.size() + 13);
    EXPECT_EQ(std::string(buf), data + "/applications");
    EXPECT_EQ(os_known_dir(99, buf, sizeof buf), 0u + data.size() + 13);
    EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_DESKTOP, buf, sizeof buf), 0u + home.size() + 8);
    EXPECT_EQ(std::string(buf), home + "/Desktop");

    ASSERT_EQ(os_make_directory(config.c_str()), 1u);
    ASSERT_TRUE(write_text_file(config + "/user-dirs.dirs",
                                "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
    os_known_dir(OS_KNOWN_DIR_DESKTOP, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), home + "/Schreibtisch");

    // A relative XDG_DATA_HOME is invalid and ignored.
    data_home.set("relative/data");
    os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), home + "/.local/share");

    LogWatch log;
    char tiny[8] = "junk";
    EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, tiny, sizeof tiny), 0u);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(log.count("os_known_dir: path too long for buffer"), 1u);
    EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, nullptr, 10), 0u);
}

TEST_F(file, exe_path_and_app_data_folder)
{
    char exe[1024];
    u32 n = os_exe_path(exe, sizeof exe);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(exe).substr(n - 13), "/os_file_test");
    char tiny[4] = "abc";
    EXPECT_EQ(os_exe_path(tiny, sizeof tiny), 0u);
    EXPECT_STREQ(tiny, "");

    std::string data = dir / "appdata";
    ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
    char buf[1024];
    u32 len = os_app_data_dir("logs", buf, sizeof buf);
    EXPECT_EQ(std::string(buf), data + "/os_file_test/logs");
    EXPECT_EQ(len, strlen(buf));
    struct stat st;
    EXPECT_EQ(stat(buf, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(os_app_data_dir(nullptr, buf, sizeof buf), data.size() + 13);
    EXPECT_EQ(std::string(buf), data + "/os_file_test");
    // Exactly too small by one for the terminator.
    EXPECT_EQ(os_app_data_dir("logs", buf, (u32)(data.size() + 18)), 0u);
    EXPECT_EQ(os_app_data_dir("logs", buf, (u32)(data.size() + 19)), data.size() + 18);
}

// A program file replaced while the program runs (an update): its path, and so the data folder
// named after it, stay the ones it started with. A copy of this program removes its own file
// and asks again.
TEST_F(file, exe_path_survives_the_program_file_being_removed)
{
    if (getenv("JX_EXE_PATH_CHILD")) {
        char exe[1024], after[1024];
        ASSERT_GT(os_exe_path(exe, sizeof exe), 0u);
        ASSERT_EQ(unlink(exe), 0);
        u32 n = os_exe_path(after, sizeof after);
        EXPECT_EQ(std::string(after, n), std::string(exe));
        return;
    }
    char self[1024];
    ASSERT_GT(os_exe_path(self, sizeof self), 0u);
    std::string copy = dir / "os_file_test";
    ASSERT_EQ(os_copy_file(self, copy.c_str()), 1u);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("JX_EXE_PATH_CHILD", "1", 1);
        // The one case runs whole in the copy, whatever share of the cases this run has.
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        unsetenv("GTEST_SHARD_STATUS_FILE");
        execl(copy.c_str(), copy.c_str(), "--gtest_filter=file.exe_path_survives_the_program_file_being_removed",
              (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(os_file_exists(copy.c_str()));
}

TEST_F(file, async_open_takes_regular_files_only)
{
    ASSERT_TRUE(write_text_file(dir / "f", "x"));
    OsFileHandle h = os_open_for_async_read((dir / "f").c_str());
    EXPECT_GE(h, 0);
    os_handle_close(&h);
    EXPECT_EQ(os_open_for_async_read(dir.path().c_str()), (OsFileHandle)OS_FILE_INVALID);
    EXPECT_EQ(os_open_for_async_read((dir / "none").c_str()), (OsFileHandle)OS_FILE_INVALID);
}

TEST_F(file, path_to_native_turns_backslashes)
{
    char *p = os_path_to_native("a\\b/c\\", &alloc);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "a/b/c/");
    EXPECT_EQ(os_path_to_native(nullptr, &alloc), nullptr);
}

TEST_F(file, max_open_files_is_bounded)
{
    u32 n = os_max_open_files();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 16384u);
}

// On a lane whose caller allocator is its own temp[0], the listing's scratch comes from
// temp[1], so ending the scratch scope cannot take the result with it.
TEST_F(file, listing_into_a_lanes_first_temp_arena)
{
    for (const char *f : {"p.jxa", "q.jxa", "r.txt"}) ASSERT_TRUE(write_text_file(dir / f, ""));
    const std::string d = dir.path();
    std::vector<std::string> got;
    std::thread lane([&] {
        static ThreadContext ctx;
        tctx_create(&ctx, 1, 2, nullptr, nullptr, JX_MB(64), JX_KB(64));
        tctx_bind(&ctx);
        Allocator temp0;
        arena_allocator(&temp0, ctx.temp[0]);
        OsPathList list = os_list_dir_suffix(d.c_str(), ".jxa", &temp0);
        arena_alloc(ctx.temp[0], 4096, 16, 1); // later use of temp[0] must not overwrite it
        got = sorted(list);
        tctx_bind(nullptr);
    });
    lane.join();
    EXPECT_EQ(got, (std::vector<std::string>{d + "/p.jxa", d + "/q.jxa"}));
}
