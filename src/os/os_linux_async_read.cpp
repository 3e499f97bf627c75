// Asynchronous file reads on Linux: a small pool of reader threads doing blocking pread loops,
// fed through one mutex-guarded queue. Each read publishes its end by an atomic store of its
// state word and a futex wake, so pollers and waiters never miss it.
#include "os/os_async_read.h"

#include "lib/memory.h"
#include "os/os_init.h"
#include "os/os_log.h"
#include "os/os_memory.h"
#include "os/os_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const u32 READER_THREADS_MIN = 2;
static const u32 READER_THREADS_MAX = 4;
// The kernel moves at most this much per read call.
static const u64 READ_CHUNK_MAX = 0x7FFFF000ull;
static const u64 U32_SIZE_LIMIT = 0x100000000ull;
// Slices of the release's wait for a pending read; the wait has no overall limit.
static const u64 RELEASE_WAIT_SLICE_US = 1000000;

enum ReadKind : u32 {
    READ_INTO_OS_MEMORY = 0,
    READ_INTO_ALLOCATOR = 1,
    READ_RANGE = 2,
};

struct OsAsyncRead {
    OsEntity entity;
    u32 state;          // OS_ASYNC_READ_*; atomic exchange to change, atomic load to read
    u32 kind;           // ReadKind
    u8 *data;           // whole-file buffer (null for range reads and empty files)
    u32 size;           // whole-file size
    u64 offset;         // range reads
    u32 length;
    void *caller_buffer;
    OsFileHandle fd;    // OS_FILE_INVALID when none is open
    Allocator *allocator;
    u32 bytes;          // bytes transferred
    OsAsyncRead *next_job;
};
OS_ENTITY_CHECK_FITS(OsAsyncRead);

struct ReaderPool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    OsAsyncRead *head = nullptr;
    OsAsyncRead *tail = nullptr;
    u32 started = 0; // 1 once starting threads was tried
    u32 threads = 0; // reader threads running
};

static ReaderPool g_readers;

// ---- the read itself --------------------------------------------------------------------

static void close_fd(OsAsyncRead *r)
{
    if (r->fd != OS_FILE_INVALID) os_handle_close(&r->fd);
}

static void finish(OsAsyncRead *r, u32 state)
{
    close_fd(r);
    __atomic_exchange_n(&r->state, state, __ATOMIC_ACQ_REL);
    // The slot may already be back in the pool when the wake runs; pool slots live for the
    // whole process, so this is at worst a spurious wake that waiters absorb.
    os_wake_address(&r->state);
}

// Reads up to want bytes at offset into dst, looping over short reads. Returns the bytes read;
// *failed is set when a read call failed (as opposed to reaching the end of the file).
static u64 read_loop(int fd, u8 *dst, u64 want, u64 offset, bool *failed)
{
    u64 got = 0;
    *failed = false;
    while (got < want) {
        u64 chunk = want - got < READ_CHUNK_MAX ? want - got : READ_CHUNK_MAX;
        ssize_t n = pread(fd, dst + got, (size_t)chunk, (off_t)(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *failed = true;
            break;
        }
        if (n == 0) break;
        got += (u64)n;
    }
    return got;
}

static void run_read(OsAsyncRead *r)
{
    bool failed = false;
    if (r->kind == READ_RANGE) {
        u64 got = read_loop(r->fd, (u8 *)r->caller_buffer, r->length, r->offset, &failed);
        r->bytes = (u32)got;
        finish(r, failed ? OS_ASYNC_READ_FAILED : OS_ASYNC_READ_DONE);
        return;
    }
    // A file that shrank since its size was taken is a failed read, not a short one.
    u64 got = read_loop(r->fd, r->data, r->size, 0, &failed);
    r->bytes = (u32)got;
    finish(r, !failed && got == r->size ? OS_ASYNC_READ_DONE : OS_ASYNC_READ_FAILED);
}

// ---- the reader pool --------------------------------------------------------------------

static void reader_main(void *)
{
    for (;;) {
        pthread_mutex_lock(&g_readers.lock);
        while (!g_readers.head) pthread_cond_wait(&g_readers.work, &g_readers.lock);
        OsAsyncRead *r = g_readers.head;
        g_readers.head = r->next_job;
        if (!g_readers.head) g_readers.tail = nullptr;
        pthread_mutex_unlock(&g_readers.lock);
        r->next_job = nullptr;
        run_read(r);
    }
}

static u32 reader_thread_count(void)
{
    u32 n = os_cpu_topology()->logical_count;
    if (n == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? (u32)online : 1;
    }
    if (n < READER_THREADS_MIN) n = READER_THREADS_MIN;
    if (n > READER_THREADS_MAX) n = READER_THREADS_MAX;
    return n;
}

// Queues the read for the pool, starting the pool with the first read. When no reader thread
// runs, the read runs now on the calling thread.
static void submit(OsAsyncRead *r)
{
    pthread_mutex_lock(&g_readers.lock);
    if (!g_readers.started) {
        g_readers.started = 1;
        u32 want = reader_thread_count();
        for (u32 i = 0; i < want; ++i) {
            OsThread *t = os_thread_create(reader_main, nullptr);
            if (!t) break;
            os_thread_set_name(t, "jx file reader");
            g_readers.threads++;
        }
    }
    bool queued = g_readers.threads != 0;
    if (queued) {
        r->next_job = nullptr;
        if (g_readers.tail) g_readers.tail->next_job = r;
        else g_readers.head = r;
        g_readers.tail = r;
        pthread_cond_signal(&g_readers.work);
    }
    pthread_mutex_unlock(&g_readers.lock);
    if (!queued) run_read(r);
}

// ---- starting reads ---------------------------------------------------------------------

static OsAsyncRead *read_alloc(u32 kind, Allocator *allocator)
{
    OsAsyncRead *r = (OsAsyncRead *)os_entity_alloc(OS_ENTITY_ASYNC_READ);
    if (!r) return nullptr;
    r->kind = kind;
    r->allocator = allocator;
    r->fd = OS_FILE_INVALID;
    __atomic_store_n(&r->state, (u32)OS_ASYNC_READ_PENDING, __ATOMIC_RELEASE);
    return r;
}

// Opens the file and takes its size. False (the read failed, handle closed) when either
// fails or the size does not fit a u32 buffer.
static bool open_whole_file(OsAsyncRead *r, const char *path, const char *caller)
{
    r->fd = os_open_for_async_read(path);
    if (r->fd == OS_FILE_INVALID) return false;
    struct stat st;
    if (fstat(r->fd, &st) != 0 || st.st_size < 0) {
        close_fd(r);
        return false;
    }
    if ((u64)st.st_size >= U32_SIZE_LIMIT) {
        JX_LOG_ERROR("os", "%: file exceeds u32 buffer (% bytes): %", caller, (u64)st.st_size, path);
        close_fd(r);
        return false;
    }
    r->size = (u32)st.st_size;
    posix_fadvise(r->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

static OsAsyncRead *start_whole_file(const char *path, u32 kind, Allocator *allocator,
                                     const char *caller)
{
    OsAsyncRead *r = read_alloc(kind, allocator);
    if (!r) return nullptr;
    if ((kind == READ_INTO_ALLOCATOR && !allocator) || !open_whole_file(r, path, caller)) {
        finish(r, OS_ASYNC_READ_FAILED);
        return r;
    }
    if (r->size == 0) {
        finish(r, OS_ASYNC_READ_DONE);
        return r;
    }
    r->data = kind == READ_INTO_ALLOCATOR
                  ? (u8 *)allocator->alloc(allocator->user, r->size, 16, 0)
                  : (u8 *)os_mem_alloc(r->size);
    if (!r->data) {
        r->size = 0;
        finish(r, OS_ASYNC_READ_FAILED);
        return r;
    }
    submit(r);
    return r;
}

OsAsyncRead *os_start_read_file(const char *path)
{
    return start_whole_file(path, READ_INTO_OS_MEMORY, nullptr, "os_start_read_file");
}

OsAsyncRead *os_start_read_file_v2(const char *path, Allocator *allocator)
{
    return start_whole_file(path, READ_INTO_ALLOCATOR, allocator, "os_start_read_file_v2");
}

OsAsyncRead *os_start_read_file_range(const char *path, u64 offset, u32 length, void *buffer)
{
    if (!path || !buffer || length == 0) return nullptr;
    OsAsyncRead *r = read_alloc(READ_RANGE, nullptr);
    if (!r) return nullptr;
    r->offset = offset;
    r->length = length;
    r->caller_buffer = buffer;
    r->fd = os_open_for_async_read(path);
    struct stat st;
    if (r->fd == OS_FILE_INVALID || fstat(r->fd, &st) != 0 || st.st_size < 0) {
        finish(r, OS_ASYNC_READ_FAILED);
        return r;
    }
    if (offset >= (u64)st.st_size) {
        r->bytes = 0;
        finish(r, OS_ASYNC_READ_DONE);
        return r;
    }
    submit(r);
    return r;
}

// ---- results ----------------------------------------------------------------------------

static u32 state_of(OsAsyncRead *r) { return __atomic_load_n(&r->state, __ATOMIC_ACQUIRE); }

u32 os_async_read_poll(OsAsyncRead *read)
{
    return read ? state_of(read) : (u32)OS_ASYNC_READ_FAILED;
}

u32 os_async_read_wait(OsAsyncRead *read, u64 timeout_us)
{
    if (!read) return OS_ASYNC_READ_FAILED;
    if (timeout_us && state_of(read) == OS_ASYNC_READ_PENDING)
        os_wait_address(&read->state, OS_ASYNC_READ_PENDING, timeout_us);
    return os_async_read_poll(read);
}

i64 os_async_read_bytes(OsAsyncRead *read)
{
    if (!read || state_of(read) != OS_ASYNC_READ_DONE) return -1;
    return (i64)read->bytes;
}

static void free_buffer(OsAsyncRead *r)
{
    if (!r->data) return;
    if (r->kind == READ_INTO_ALLOCATOR) {
        if (r->allocator->free) r->allocator->free(r->allocator->user, r->data);
    } else {
        os_mem_release(r->data, r->size);
    }
    r->data = nullptr;
}

static bool takeable(OsAsyncRead *r)
{
    return r && r->kind != READ_RANGE && state_of(r) == OS_ASYNC_READ_DONE;
}

u32 os_async_read_take(OsAsyncRead *read, OsFileData *out)
{
    if (!takeable(read) || !out) return 0;
    close_fd(read);
    *out = OsFileData{read->size, read->data, 1};
    read->data = nullptr;
    read->size = 0;
    os_entity_return(&read->entity);
    return 1;
}

u32 os_async_read_take_copy(OsAsyncRead *read, OsFileData *out, Allocator *allocator)
{
    if (!takeable(read) || !out || !allocator) return 0;
    u8 *copy = nullptr;
    if (read->size) {
        copy = (u8 *)allocator->alloc(allocator->user, read->size, 16, 1);
        if (!copy) return 0;
        memcpy(copy, read->data, read->size);
    }
    close_fd(read);
    *out = OsFileData{read->size, copy, 1};
    free_buffer(read);
    os_entity_return(&read->entity);
    return 1;
}

void os_async_read_release(OsAsyncRead *read)
{
    if (!read || read->entity.kind != OS_ENTITY_ASYNC_READ) return;
    // The reader thread still writes into the buffer and the entity until it finishes.
    while (state_of(read) == OS_ASYNC_READ_PENDING)
        os_wait_address(&read->state, OS_ASYNC_READ_PENDING, RELEASE_WAIT_SLICE_US);
    close_fd(read);
    free_buffer(read);
    os_entity_return(&read->entity);
}
