// Asynchronous reads of small, large, empty, missing and oversized files, byte ranges, taking
// and copying results, releasing pending reads, and the files and entities left afterwards.
#include "os/os_async_read.h"

#include "lib/memory.h"
#include "os/os_init.h"
#include "os/os_memory.h"
#include "os/os_thread.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The ceiling passed to each wait on a real read, so a reader that hangs ends the test with a
// failed state check instead of blocking it for good.
const u64 WAIT_US = 60ull * 1000000;
// The odd 123 bytes keep the size off round block boundaries, so the final mark at LARGE_SIZE - 1
// lies in a short tail.
const u64 LARGE_SIZE = JX_MB(65) + 123;

// The value depends on the index alone, so any slice of a file can be checked without knowing how
// it was read. Index 0 gives 0, index 1 gives 187, index 2 gives 119.
u8 pattern_byte(u64 i) { return (u8)((i * 2654435761ull) >> 13); }

std::vector<u8> pattern(u64 size)
{
    std::vector<u8> v(size);
    for (u64 i = 0; i < size; ++i) v[i] = pattern_byte(i);
    return v;
}

bool write_bytes(const std::string &path, const std::vector<u8> &bytes)
{
    return os_write_file(path.c_str(), bytes.data(), bytes.size()) == 1;
}

// A sparse file of size bytes with a few marked bytes; true when the system made it.
bool write_sparse(const std::string &path, u64 size, const std::vector<u64> &marks)
{
    // ftruncate sets the length without writing data, so everything outside the marks reads back
    // as zero.
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, (off_t)size) == 0;
    for (u64 at : marks) {
        // Setting the low bit keeps a mark from being zero and so from looking like a hole:
        // pattern_byte(0) is 0, and the mark written there is 1.
        u8 b = pattern_byte(at) | 1;
        ok = ok && pwrite(fd, &b, 1, (off_t)at) == 1;
    }
    // close comes first in the condition so that the descriptor is closed even when an earlier
    // step failed.
    return close(fd) == 0 && ok;
}

// The count includes "." and ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything. It is 0 when the folder cannot be opened.
u32 open_file_count(void)
{
    u32 n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return 0;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// The folder must stay the first member: members are initialised in declaration order, and the
// paths below are built from it.
struct Files {
    TempFolder dir;
    std::string small = dir / "small.txt";
    std::string medium = dir / "medium.bin";
    std::string empty = dir / "empty";
    std::string missing = dir / "missing";
    std::vector<u8> medium_bytes = pattern(300 * 1000 + 7);

    Files()
    {
        write_text_file(small, "hello, reader");
        write_bytes(medium, medium_bytes);
        write_text_file(empty, "");
    }
};

// Results read through this allocator live in the arena and are not freed one by one, so they may
// be used only while this object exists.
struct ArenaAllocator {
    Arena *arena = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
    Allocator al;
    ArenaAllocator() { arena_allocator(&al, arena); }
    ~ArenaAllocator() { arena_destroy(arena); }
};

// Refuses every request, to drive the path where a copy finds no memory.
void *fail_alloc(void *, u64, u64, u32) { return nullptr; }

struct async_read : ::testing::Test {
    void SetUp() override
    {
        os_init();
        // The reader threads start with the first read; start them before anything is counted.
        Files f;
        // The release waits for the read to finish, so the file is no longer in use when f goes
        // away at the end of SetUp.
        OsAsyncRead *r = os_start_read_file(f.small.c_str());
        os_async_read_release(r);
    }
};

// OS_MEMORY takes the reader's own pages, which the taker must release. ALLOCATOR reads straight
// into the given allocator. OS_MEMORY_COPY reads like the first but takes a copy placed in the
// allocator.
enum Kind { OS_MEMORY, ALLOCATOR, OS_MEMORY_COPY };

// Starts a whole-file read of the kind, waits for it and takes the result.
OsFileData read_whole(const std::string &path, Kind kind, Allocator *al, u32 *state)
{
    OsAsyncRead *r = kind == ALLOCATOR ? os_start_read_file_v2(path.c_str(), al)
                                       : os_start_read_file(path.c_str());
    OsFileData out{};
    if (!r) return out;
    *state = os_async_read_wait(r, WAIT_US);
    // The byte count is fetched before the take, because a successful take ends the read and r may
    // not be used after it.
    i64 bytes = os_async_read_bytes(r);
    u32 taken = kind == OS_MEMORY_COPY ? os_async_read_take_copy(r, &out, al) : os_async_read_take(r, &out);
    EXPECT_EQ(taken, *state == OS_ASYNC_READ_DONE ? 1u : 0u);
    // Exactly one of the two ends the read: a take that succeeded, or a release after a take that
    // returned 0. Doing both would end it twice.
    if (taken) EXPECT_EQ(bytes, (i64)out.size);
    else os_async_read_release(r);
    return out;
}

// Only pages taken directly belong to the caller. The other two kinds stay in the arena until it
// is destroyed, and an empty file has no data to release.
void free_data(const OsFileData &d, Kind kind)
{
    if (kind == OS_MEMORY && d.data) os_mem_release(d.data, d.size);
}

TEST_F(async_read, whole_files_of_every_kind)
{
    Files f;
    ArenaAllocator a;
    std::vector<u8> small_bytes((const u8 *)"hello, reader", (const u8 *)"hello, reader" + 13);
    struct Case {
        const std::string *path;
        const std::vector<u8> *bytes;
    };
    std::vector<u8> none;
    const Case files[] = {{&f.small, &small_bytes}, {&f.medium, &f.medium_bytes}, {&f.empty, &none}};
    for (Kind kind : {OS_MEMORY, ALLOCATOR, OS_MEMORY_COPY})
        for (const Case &c : files) {
            SCOPED_TRACE(*c.path + " kind " + std::to_string(kind));
            u32 state = 0;
            OsFileData d = read_whole(*c.path, kind, &a.al, &state);
            EXPECT_EQ(state, (u32)OS_ASYNC_READ_DONE);
            EXPECT_EQ(d.ok, 1u);
            // This has to stop the test on a mismatch, since the memcmp below reads d.size bytes
            // from both sides.
            ASSERT_EQ(d.size, c.bytes->size());
            if (d.size) EXPECT_EQ(memcmp(d.data, c.bytes->data(), d.size), 0);
            else EXPECT_EQ(d.data, nullptr); // an empty file is a finished read of size 0
            free_data(d, kind);
        }
}

TEST_F(async_read, large_file_past_64_mib)
{
    TempFolder dir;
    std::string path = dir / "large.bin";
    // Marks sit at the first byte, just past 32 and 64 MiB, and at the very last byte, so a part
    // that is dropped or put at the wrong offset shows up.
    std::vector<u64> marks = {0, JX_MB(32) + 5, JX_MB(64) + 1, LARGE_SIZE - 1};
    ASSERT_TRUE(write_sparse(path, LARGE_SIZE, marks));
    ArenaAllocator a;
    for (Kind kind : {OS_MEMORY, ALLOCATOR}) {
        SCOPED_TRACE(kind);
        OsAsyncRead *r = kind == ALLOCATOR ? os_start_read_file_v2(path.c_str(), &a.al)
                                           : os_start_read_file(path.c_str());
        ASSERT_NE(r, nullptr);
        // A second thread waits on the same read; both see it finish.
        u32 other_state = 0;
        std::thread other([&] { other_state = os_async_read_wait(r, WAIT_US); });
        EXPECT_EQ(os_async_read_wait(r, WAIT_US), (u32)OS_ASYNC_READ_DONE);
        // The join makes other_state readable here without a race, and it must come before the
        // take, which ends the read the other thread is waiting on.
        other.join();
        EXPECT_EQ(other_state, (u32)OS_ASYNC_READ_DONE);
        EXPECT_EQ(os_async_read_bytes(r), (i64)LARGE_SIZE);
        OsFileData d{};
        ASSERT_EQ(os_async_read_take(r, &d), 1u);
        ASSERT_EQ(d.size, LARGE_SIZE);
        for (u64 at : marks) EXPECT_EQ(d.data[at], pattern_byte(at) | 1) << at;
        // An unmarked position must still read as the zero of the hole.
        EXPECT_EQ(d.data[JX_MB(16)], 0);
        free_data(d, kind);
    }
}

TEST_F(async_read, missing_files_fail_at_once)
{
    Files f;
    ArenaAllocator a;
    u8 buffer[16];
    // A path that does not exist, a folder and a null path all yield a read that has failed, not a
    // null pointer.
    for (const char *path : {f.missing.c_str(), f.dir.path().c_str(), (const char *)nullptr}) {
        SCOPED_TRACE(path ? path : "(null)");
        std::vector<OsAsyncRead *> reads = {os_start_read_file(path), os_start_read_file_v2(path, &a.al)};
        // The range call is left out for a null path because it returns null there, as byte_ranges
        // checks.
        if (path) reads.push_back(os_start_read_file_range(path, 0, sizeof buffer, buffer));
        for (OsAsyncRead *r : reads) {
            ASSERT_NE(r, nullptr);
            // There is no wait before this poll: the failure must already be settled when the
            // start call returns.
            EXPECT_EQ(os_async_read_poll(r), (u32)OS_ASYNC_READ_FAILED);
            EXPECT_EQ(os_async_read_bytes(r), -1);
            OsFileData d{};
            // A refused take leaves the read alive, so the copy can be tried next and the release
            // is still owed.
            EXPECT_EQ(os_async_read_take(r, &d), 0u);
            EXPECT_EQ(os_async_read_take_copy(r, &d, &a.al), 0u);
            EXPECT_EQ(d.ok, 0u);
            os_async_read_release(r);
        }
    }
    // A read into an allocator needs one.
    OsAsyncRead *r = os_start_read_file_v2(f.small.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(os_async_read_poll(r), (u32)OS_ASYNC_READ_FAILED);
    os_async_read_release(r);
    // Null reads.
    EXPECT_EQ(os_async_read_poll(nullptr), (u32)OS_ASYNC_READ_FAILED);
    EXPECT_EQ(os_async_read_wait(nullptr, 10), (u32)OS_ASYNC_READ_FAILED);
    EXPECT_EQ(os_async_read_bytes(nullptr), -1);
    os_async_read_release(nullptr);
}

TEST_F(async_read, byte_ranges)
{
    Files f;
    const u64 size = f.medium_bytes.size();
    struct Case {
        u64 offset;
        u32 length;
        u32 bytes;
    };
    // The medium file has 300007 bytes, so the third case starts at 299997 and gets 10 of the 100
    // bytes it asks for.
    const Case cases[] = {
        {0, 100, 100},
        {1000, 65536, 65536},
        {size - 10, 100, 10},   // runs past the end: the bytes that exist
        {size, 100, 0},         // at the end: done at once with nothing
        {size + 4096, 100, 0},  // past it
        {0, (u32)size, (u32)size},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<u8> buffer(c.length, 0xEE);
        OsAsyncRead *r = os_start_read_file_range(f.medium.c_str(), c.offset, c.length, buffer.data());
        ASSERT_NE(r, nullptr);
        // Polled before any wait, to show that a range with nothing to read is finished by the
        // start call itself.
        if (c.offset >= size) {
            EXPECT_EQ(os_async_read_poll(r), (u32)OS_ASYNC_READ_DONE);
        }
        EXPECT_EQ(os_async_read_wait(r, WAIT_US), (u32)OS_ASYNC_READ_DONE);
        EXPECT_EQ(os_async_read_bytes(r), (i64)c.bytes);
        OsFileData d{};
        EXPECT_EQ(os_async_read_take(r, &d), 0u); // the bytes are in the caller's buffer
        os_async_read_release(r);
        if (c.bytes) {
            EXPECT_EQ(memcmp(buffer.data(), f.medium_bytes.data() + c.offset, c.bytes), 0);
        }
        // The byte right after the last one read must keep its 0xEE fill. For the case with 10
        // bytes that is buffer[10].
        if (c.bytes < c.length) {
            EXPECT_EQ(buffer[c.bytes], 0xEE);
        }
    }
    u8 b[4];
    // A null path, a null buffer or a zero length gives no read at all, so there is nothing to
    // release.
    EXPECT_EQ(os_start_read_file_range(nullptr, 0, 4, b), nullptr);
    EXPECT_EQ(os_start_read_file_range(f.medium.c_str(), 0, 4, nullptr), nullptr);
    EXPECT_EQ(os_start_read_file_range(f.medium.c_str(), 0, 0, b), nullptr);
}

TEST_F(async_read, files_past_u32_sizes_fail_with_a_message)
{
    TempFolder dir;
    std::string path = dir / "huge.bin";
    // 0x100000000 is 4294967296, one more than the largest u32, so this is the smallest size that
    // must be refused.
    if (!write_sparse(path, 0x100000000ull, {})) GTEST_SKIP() << "no sparse 4 GiB file here";
    ArenaAllocator a;
    // The watch has to exist before the reads start, since the messages are logged by the start
    // calls.
    LogWatch log;
    OsAsyncRead *r1 = os_start_read_file(path.c_str());
    OsAsyncRead *r2 = os_start_read_file_v2(path.c_str(), &a.al);
    EXPECT_EQ(os_async_read_poll(r1), (u32)OS_ASYNC_READ_FAILED);
    EXPECT_EQ(os_async_read_poll(r2), (u32)OS_ASYNC_READ_FAILED);
    os_async_read_release(r1);
    os_async_read_release(r2);
    EXPECT_EQ(log.count("os_start_read_file: file exceeds u32 buffer (4294967296 bytes): " + path), 1u)
        << log.text();
    EXPECT_EQ(log.count("os_start_read_file_v2: file exceeds u32 buffer (4294967296 bytes): " + path), 1u)
        << log.text();
    // A range of such a file is fine.
    u8 b[8];
    // The size limit concerns the length, not the offset: this reads 8 bytes from 4294967280,
    // ending 8 bytes before the end of the file.
    OsAsyncRead *r = os_start_read_file_range(path.c_str(), 0xFFFFFFF0ull, sizeof b, b);
    EXPECT_EQ(os_async_read_wait(r, WAIT_US), (u32)OS_ASYNC_READ_DONE);
    EXPECT_EQ(os_async_read_bytes(r), 8);
    os_async_read_release(r);
}

TEST_F(async_read, failed_copy_keeps_the_result)
{
    Files f;
    Allocator failing{};
    failing.alloc = fail_alloc;
    OsAsyncRead *r = os_start_read_file(f.medium.c_str());
    ASSERT_EQ(os_async_read_wait(r, WAIT_US), (u32)OS_ASYNC_READ_DONE);
    OsFileData d{};
    EXPECT_EQ(os_async_read_take_copy(r, &d, &failing), 0u);
    EXPECT_EQ(d.ok, 0u);
    // The failed copy has not used up the result: the read is still done, and the plain take below
    // gets all the bytes.
    EXPECT_EQ(os_async_read_poll(r), (u32)OS_ASYNC_READ_DONE);
    ASSERT_EQ(os_async_read_take(r, &d), 1u);
    ASSERT_EQ(d.size, f.medium_bytes.size());
    EXPECT_EQ(memcmp(d.data, f.medium_bytes.data(), d.size), 0);
    os_mem_release(d.data, d.size);

    // An empty file needs no memory to copy into.
    r = os_start_read_file(f.empty.c_str());
    ASSERT_EQ(os_async_read_wait(r, WAIT_US), (u32)OS_ASYNC_READ_DONE);
    // d still holds the values of the medium file here, so the checks below also prove that the
    // take overwrites all three fields.
    EXPECT_EQ(os_async_read_take_copy(r, &d, &failing), 1u);
    EXPECT_EQ(d.ok, 1u);
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(d.data, nullptr);
}

// Many reads at once, and reads released while still pending (the release waits, so the
// reader never writes into freed memory): afterwards no file stays open and every entity is
// back in the pool.
TEST_F(async_read, nothing_left_open_afterwards)
{
    TempFolder dir;
    std::string large = dir / "large.bin";
    ASSERT_TRUE(write_sparse(large, LARGE_SIZE, {0}));
    Files f;
    ArenaAllocator a;
    // Both counts are taken after the files and the arena are set up, so that only the reads can
    // change them.
    u32 files_before = open_file_count();
    u32 entities_before = os_entity_in_use();

    std::vector<OsAsyncRead *> reads;
    std::vector<std::vector<u8>> buffers(40, std::vector<u8>(4096));
    // Each round adds three reads, so an index modulo 3 tells the kind: 0 owns its pages, 1 uses
    // the arena, 2 fills a caller's buffer. The last range ends at 43096, well inside the file.
    for (u32 i = 0; i < 40; ++i) {
        reads.push_back(os_start_read_file(f.medium.c_str()));
        reads.push_back(os_start_read_file_v2(f.small.c_str(), &a.al));
        reads.push_back(os_start_read_file_range(f.medium.c_str(), i * 1000, 4096, buffers[i].data()));
    }
    for (OsAsyncRead *r : reads) EXPECT_EQ(os_async_read_wait(r, WAIT_US), (u32)OS_ASYNC_READ_DONE);
    for (u32 i = 0; i < 40; ++i)
        EXPECT_EQ(memcmp(buffers[i].data(), f.medium_bytes.data() + i * 1000, 4096), 0) << i;
    for (u32 i = 0; i < reads.size(); i += 2) os_async_read_release(reads[i]);
    // Odd indexes cover all three kinds too. Index 5 is a range read, whose take returns 0, so it
    // goes to the release instead.
    for (u32 i = 1; i < reads.size(); i += 2) {
        OsFileData d{};
        if (os_async_read_take(reads[i], &d)) free_data(d, (i % 3) == 0 ? OS_MEMORY : ALLOCATOR);
        else os_async_read_release(reads[i]);
    }

    for (u32 i = 0; i < 4; ++i) {
        os_async_read_release(os_start_read_file(large.c_str()));
        os_async_read_release(os_start_read_file_v2(large.c_str(), &a.al));
        // The buffer dies at the end of each pass, which is allowed only because the release has
        // waited for the reader.
        std::vector<u8> buffer(JX_MB(8));
        os_async_read_release(os_start_read_file_range(large.c_str(), 0, (u32)buffer.size(), buffer.data()));
    }
    os_async_read_release(os_start_read_file(f.missing.c_str()));

    EXPECT_EQ(open_file_count(), files_before);
    EXPECT_EQ(os_entity_in_use(), entities_before);
}

// Releasing a pending read waits for it: when the release returns, the reader has finished
// with the caller's buffer (so the buffer can be freed) and every byte is there.
TEST_F(async_read, release_waits_for_a_pending_read)
{
    TempFolder dir;
    std::string path = dir / "eight.bin";
    std::vector<u8> bytes = pattern(JX_MB(8));
    ASSERT_TRUE(write_bytes(path, bytes));
    for (u32 i = 0; i < 4; ++i) {
        std::vector<u8> buffer(bytes.size(), 0xEE);
        // Nothing waits or polls in between, so the comparison below relies on the release alone.
        os_async_read_release(os_start_read_file_range(path.c_str(), 0, (u32)buffer.size(), buffer.data()));
        EXPECT_TRUE(buffer == bytes) << i;
    }
}

TEST_F(async_read, full_entity_pool_gives_null)
{
    Files f;
    ArenaAllocator a;
    std::vector<OsEntity *> taken;
    while (OsEntity *e = os_entity_alloc(OS_ENTITY_MUTEX)) taken.push_back(e);
    u8 b[8];
    // Each start call needs an entity from the pool, and without one there is no object to carry a
    // failed state, hence null.
    EXPECT_EQ(os_start_read_file(f.small.c_str()), nullptr);
    EXPECT_EQ(os_start_read_file_v2(f.small.c_str(), &a.al), nullptr);
    EXPECT_EQ(os_start_read_file_range(f.small.c_str(), 0, sizeof b, b), nullptr);
    // A single free entity is enough for a whole read.
    os_entity_return(taken.back());
    OsAsyncRead *r = os_start_read_file(f.small.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(os_async_read_wait(r, WAIT_US), (u32)OS_ASYNC_READ_DONE);
    os_async_read_release(r);
    // This entity was already given back above, so it must leave the list before the loop returns
    // the rest. The pool is shared by the process, and later tests need it full again.
    taken.pop_back();
    for (OsEntity *e : taken) os_entity_return(e);
}

} // namespace
