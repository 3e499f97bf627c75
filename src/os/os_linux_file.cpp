// Files and folders on POSIX calls. Paths are copied into a PATH_MAX stack buffer with
// backslashes turned into slashes, so no call needs scratch memory for the path.
// read and write may transfer less than asked (signals, pipes, the 2 GB cap per call), so
// every transfer loops. Files are opened non-blocking for reading and writing so that a FIFO
// in the way cannot hang the caller, and only regular files count as files: a write never
// truncates or fills anything else.
#include "os/os_file.h"

#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "lib/utf.h"
#include "os/os_log.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static const u32 MAX_OPEN_FILES = 16384;
static const u32 LIST_QUERY_BUFFER = 64 * 1024;
static const u32 LIST_INITIAL_ENTRIES = 256;
static const u64 LIST_OWN_ARENA_RESERVE = JX_MB(256);

// --- paths ---------------------------------------------------------------------------------

// Copies path into out with '\' turned into '/'. False for null, empty or too long paths.
static bool native_path(const char *path, char (&out)[PATH_MAX])
{
    if (!path || !path[0]) return false;
    u32 i = 0;
    for (; path[i]; ++i) {
        if (i + 1 >= PATH_MAX) return false;
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[i] = 0;
    return true;
}

// The folder part of a native path ("." when there is none).
static void parent_of(const char *path, char (&out)[PATH_MAX])
{
    const char *slash = strrchr(path, '/');
    if (!slash) {
        strcpy(out, ".");
    } else if (slash == path) {
        strcpy(out, "/");
    } else {
        u64 n = (u64)(slash - path);
        memcpy(out, path, n);
        out[n] = 0;
    }
}

static u64 timespec_to_us(const struct timespec &ts)
{
    if (ts.tv_sec < 0) return 0;
    return (u64)ts.tv_sec * 1000000ull + (u64)ts.tv_nsec / 1000ull;
}

char *os_path_to_native(const char *path, Allocator *allocator)
{
    if (!path || !allocator) return nullptr;
    u64 len = strlen(path);
    char *out = (char *)allocator->alloc(allocator->user, len + 1, 16, 1);
    if (!out) return nullptr;
    for (u64 i = 0; i < len; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    out[len] = 0;
    return out;
}

// --- whole-file and range reads ------------------------------------------------------------

// Opens a regular file for reading. -1 (errno kept) when missing or not a regular file.
static int open_regular(const char *native, struct stat *st)
{
    int fd = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// Reads exactly size bytes at offset (or to the end of the file). Returns the bytes read,
// or -1 on an error.
static i64 read_full(int fd, u8 *dst, u64 size, u64 offset)
{
    u64 done = 0;
    while (done < size) {
        u64 want = size - done;
        if (want > (1u << 30)) want = 1u << 30;
        ssize_t n = pread(fd, dst + done, want, (off_t)(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += (u64)n;
    }
    return (i64)done;
}

// Opens a regular file for writing, created when missing, without truncating it: a FIFO, a
// device or a folder is refused before anything happens to it (errno EISDIR), and so is a
// symbolic link (ELOOP): the files we write are ours alone, and a link planted at one would
// have us truncate whatever it leads to.
static int open_regular_for_write(const char *native, mode_t mode)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = open(native, flags, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

static bool write_full(int fd, const u8 *src, u64 size)
{
    u64 done = 0;
    while (done < size) {
        u64 want = size - done;
        if (want > (1u << 30)) want = 1u << 30;
        ssize_t n = write(fd, src + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += (u64)n;
    }
    return true;
}

OsFileData os_read_file(const char *path, Allocator *allocator)
{
    OsFileData result = {};
    char native[PATH_MAX];
    if (!allocator || !native_path(path, native)) return result;
    struct stat st;
    int fd = open_regular(native, &st);
    if (fd < 0) return result;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    if (st.st_size < 0 || (u64)st.st_size > 0xFFFFFFFFull) {
        JX_LOG_ERROR("os", "os_read_file: file exceeds u32 buffer (% bytes): %", (i64)st.st_size,
                     path);
        close(fd);
        return result;
    }
    u32 size = (u32)st.st_size;
    // An empty file still gets a block: a heap allocator answers a request of 0 with null.
    u8 *data = (u8 *)allocator->alloc(allocator->user, size ? size : 1, 16, 1);
    if (!data) {
        JX_LOG_ERROR("os", "Failed to allocate memory for file: %", path);
        close(fd);
        return result;
    }
    result.data = data;
    i64 got = read_full(fd, data, size, 0);
    close(fd);
    if (got != (i64)size) {
        JX_LOG_ERROR("os", "Failed to read file completely: %", path);
        return result;
    }
    result.size = size;
    result.ok = 1;
    return result;
}

u32 os_read_file_range(const char *path, u64 offset, u32 length, void *buffer)
{
    char native[PATH_MAX];
    if (!buffer || length == 0 || !native_path(path, native)) return 0;
    if (offset > (u64)INT64_MAX - length) return 0;
    struct stat st;
    int fd = open_regular(native, &st);
    if (fd < 0) return 0;
    i64 got = read_full(fd, (u8 *)buffer, length, offset);
    close(fd);
    return got > 0 ? (u32)got : 0;
}

// --- writing -------------------------------------------------------------------------------

u32 os_write_file(const char *path, const void *buffer, u64 size)
{
    char native[PATH_MAX];
    int fd = -1;
    bool tried = native_path(path, native) && (buffer || size == 0);
    if (tried) fd = open_regular_for_write(native, 0666);
    if (fd < 0) {
        // ENXIO: a FIFO nobody reads, or a device that is not there. errno is the open's only
        // when one was tried.
        bool irregular = tried && (errno == EISDIR || errno == ELOOP || errno == ENXIO);
        JX_LOG_ERROR("os", "Error opening file for writing: %%", path, irregular ? " (not a regular file)" : "");
        return 0;
    }
    bool ok = ftruncate(fd, (off_t)size) == 0 && write_full(fd, (const u8 *)buffer, size);
    close(fd);
    if (!ok) {
        JX_LOG_ERROR("os", "Error writing to file: %", path);
        return 0;
    }
    return 1;
}

// A temporary name is written as any other file: neither follows a link.
u32 os_write_temp_file(const char *path, const void *buffer, u64 size) { return os_write_file(path, buffer, size); }

u32 os_file_write_all(OsFileHandle handle, const void *buffer, u64 size)
{
    if (handle < 0 || (!buffer && size)) return 0;
    return write_full(handle, (const u8 *)buffer, size) ? 1 : 0;
}

void os_handle_close(OsFileHandle *handle)
{
    if (!handle || *handle < 0) return;
    close(*handle);
    *handle = OS_FILE_INVALID;
}

// --- queries -------------------------------------------------------------------------------

u32 os_file_attributes(const char *path, OsFileAttributes *out)
{
    char native[PATH_MAX];
    struct stat st;
    if (!out || !native_path(path, native) || stat(native, &st) != 0) return 0;
    u32 attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs = OS_FILE_ATTR_DIRECTORY;
    else if (S_ISREG(st.st_mode)) attrs = OS_FILE_ATTR_NORMAL;
    if (access(native, W_OK) != 0 && errno == EACCES) attrs |= OS_FILE_ATTR_READONLY;
    out->attributes = attrs;
    out->mtime_us = timespec_to_us(st.st_mtim);
    out->size = (u64)st.st_size;
    return 1;
}

u32 os_file_in_folder(const char *folder, const char *path, char *out, u32 capacity)
{
    if (out && capacity) out[0] = 0;
    char native[PATH_MAX], parent[PATH_MAX], want[PATH_MAX], got[PATH_MAX];
    if (!out || !folder || !native_path(path, native)) return OS_FILE_MISSING;
    const char *slash = strrchr(native, '/');
    const char *name = slash ? slash + 1 : native;
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return OS_FILE_NOT_PLAIN;
    parent_of(native, parent);
    if (!realpath(folder, want)) return OS_FILE_MISSING;
    if (!realpath(parent, got)) return OS_FILE_MISSING;
    if (strcmp(want, got) != 0) return OS_FILE_OUTSIDE;
    u64 got_len = strlen(got), name_len = strlen(name);
    if (got_len + 1 + name_len + 1 > capacity || got_len + 1 + name_len + 1 > PATH_MAX) return OS_FILE_OUTSIDE;
    got[got_len] = '/';
    memcpy(got + got_len + 1, name, name_len + 1);
    struct stat st;
    if (lstat(got, &st) != 0) return errno == ENOENT ? OS_FILE_MISSING : OS_FILE_NOT_PLAIN;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return OS_FILE_NOT_PLAIN;
    memcpy(out, got, got_len + 1 + name_len + 1);
    return OS_FILE_IN_FOLDER;
}

u32 os_file_exists(const char *path)
{
    char native[PATH_MAX];
    struct stat st;
    return native_path(path, native) && stat(native, &st) == 0 ? 1 : 0;
}

u32 os_file_separate_regular(const char *path, const char *other)
{
    char native[PATH_MAX], other_native[PATH_MAX];
    struct stat st, ost;
    if (!native_path(path, native) || lstat(native, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (native_path(other, other_native) && stat(other_native, &ost) == 0 && ost.st_dev == st.st_dev &&
        ost.st_ino == st.st_ino)
        return 0;
    return 1;
}

OsFileInfo os_file_info(const char *path)
{
    OsFileInfo info = {};
    OsFileAttributes a;
    if (!os_file_attributes(path, &a)) return info;
    info.mtime_us = a.mtime_us;
    info.exists = 1;
    info.size = a.size;
    return info;
}

u64 os_file_size(const char *path)
{
    OsFileAttributes a;
    if (!os_file_attributes(path, &a) || (a.attributes & OS_FILE_ATTR_DIRECTORY)) return 0;
    return a.size;
}

u32 os_set_file_mtime(const char *path, u64 mtime_us)
{
    char native[PATH_MAX];
    if (!native_path(path, native)) return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)(mtime_us / 1000000ull);
    times[1].tv_nsec = (long)(mtime_us % 1000000ull) * 1000;
    return utimensat(AT_FDCWD, native, times, 0) == 0 ? 1 : 0;
}

u32 os_file_lock(const char *path, OsFileHandle *out)
{
    *out = OS_FILE_INVALID;
    char native[PATH_MAX];
    if (!native_path(path, native)) return OS_FILE_LOCK_FAILED;
    // A link is not followed: a dangling one would make a file wherever it points.
    int fd = open(native, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd < 0) return OS_FILE_LOCK_FAILED;
    // flock belongs to the open file, not the process, so a second open in this process is
    // refused too; the kernel drops it when the last descriptor closes.
    int r;
    do r = flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        int why = errno;
        close(fd);
        return why == EWOULDBLOCK ? OS_FILE_LOCK_BUSY : OS_FILE_LOCK_FAILED;
    }
    *out = fd;
    return OS_FILE_LOCK_TAKEN;
}

u32 os_delete_file(const char *path)
{
    char native[PATH_MAX];
    return native_path(path, native) && unlink(native) == 0 ? 1 : 0;
}

// --- copy and move -------------------------------------------------------------------------

u32 os_copy_file(const char *from, const char *to)
{
    char src[PATH_MAX], dst[PATH_MAX];
    if (!native_path(from, src) || !native_path(to, dst)) return 0;
    struct stat sst, dstst;
    int in = open_regular(src, &sst);
    if (in < 0) return 0;
    // Copying a file onto itself would truncate it before reading it.
    if (stat(dst, &dstst) == 0 && dstst.st_dev == sst.st_dev && dstst.st_ino == sst.st_ino) {
        close(in);
        return 0;
    }
    int out = open_regular_for_write(dst, (mode_t)(sst.st_mode & 0777));
    if (out < 0 || ftruncate(out, 0) != 0) {
        if (out >= 0) close(out);
        close(in);
        return 0;
    }
    bool ok = true;
    u8 buf[64 * 1024];
    u64 offset = 0;
    for (;;) {
        i64 n = read_full(in, buf, sizeof buf, offset);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!write_full(out, buf, (u64)n)) {
            ok = false;
            break;
        }
        offset += (u64)n;
    }
    close(in);
    if (close(out) != 0) ok = false;
    return ok ? 1 : 0;
}

u32 os_save_target(const char *path, char *out, u32 capacity)
{
    if (out && capacity) out[0] = 0;
    char native[PATH_MAX], resolved[PATH_MAX];
    if (!out || !native_path(path, native)) return 0;
    struct stat st;
    const char *target = native;
    if (lstat(native, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (!realpath(native, resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        target = resolved;
    }
    u64 n = strlen(target);
    if (n + 1 > capacity) return 0;
    memcpy(out, target, n + 1);
    return 1;
}

static bool fsync_path(const char *native, int flags)
{
    int fd = open(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync folders
    close(fd);
    return ok;
}

u32 os_move_file(const char *from, const char *to)
{
    char src[PATH_MAX], dst[PATH_MAX];
    if (!native_path(from, src) || !native_path(to, dst)) return 0;
    // The contents reach the disk before the new name does, so a crash never leaves the
    // target name on a file with missing data. A file this process may not read was not just
    // written by it: it is renamed as it stands.
    if (!fsync_path(src, 0) && errno != EACCES && errno != EPERM) return 0;
    if (rename(src, dst) != 0) return 0;
    // From here the move has happened: a folder that cannot be synced leaves it to the system
    // to write the new name, which it does unless the machine stops first.
    char folder[PATH_MAX];
    parent_of(dst, folder);
    if (!fsync_path(folder, O_DIRECTORY))
        JX_LOG_WARN("os", "os: moved % to %, but its folder could not be synced; a crash before the system writes "
                          "it may undo the move",
                    from, to);
    char src_folder[PATH_MAX];
    parent_of(src, src_folder);
    if (strcmp(src_folder, folder) != 0) fsync_path(src_folder, O_DIRECTORY);
    return 1;
}

// --- folders -------------------------------------------------------------------------------

static bool is_directory(const char *native)
{
    struct stat st;
    return stat(native, &st) == 0 && S_ISDIR(st.st_mode);
}

u32 os_make_directory(const char *path)
{
    char native[PATH_MAX];
    if (!native_path(path, native)) return 0;
    u64 len = strlen(native);
    while (len > 1 && native[len - 1] == '/') native[--len] = 0;
    if (mkdir(native, 0777) == 0) return 1;
    if (errno == EEXIST) return is_directory(native) ? 1 : 0;
    if (errno != ENOENT) return 0;
    // A parent is missing: create each level from the top, accepting levels that exist as
    // folders.
    for (u64 i = 1; i < len; ++i) {
        if (native[i] != '/' || native[i - 1] == '/') continue;
        native[i] = 0;
        bool ok = mkdir(native, 0777) == 0 || (errno == EEXIST && is_directory(native));
        native[i] = '/';
        if (!ok) return 0;
    }
    if (mkdir(native, 0777) == 0) return 1;
    return errno == EEXIST && is_directory(native) ? 1 : 0;
}

// --- listing -------------------------------------------------------------------------------

// Names are shown and passed on as UTF-8, so a name that is not valid UTF-8 is skipped.
static bool utf8_valid(const char *s, u32 n)
{
    for (u32 i = 0; i < n;) {
        u32 cp;
        i += utf8_decode_one(s, n, i, &cp);
        if (cp == UTF_INVALID) return false;
    }
    return true;
}

static bool entry_list_push(OsDirEntryList *list, char *name, u32 attributes)
{
    if (list->count == list->capacity) {
        u32 cap = list->capacity ? list->capacity * 2 : LIST_INITIAL_ENTRIES;
        if (cap < list->capacity) return false;
        Allocator *a = list->allocator;
        OsDirEntry *items =
            (OsDirEntry *)a->realloc(a->user, list->items, (u64)cap * sizeof(OsDirEntry), 0);
        if (!items) return false;
        list->items = items;
        list->capacity = cap;
    }
    list->items[list->count++] = {name, attributes};
    return true;
}

struct LinuxDirent64 {
    u64 d_ino;
    i64 d_off;
    u16 d_reclen;
    u8 d_type;
    char d_name[];
};

u32 os_dir_stream_open(OsDirStream *s, const char *folder, void *query_buffer, u32 buffer_size)
{
    *s = OsDirStream{-1, buffer_size, query_buffer, 0, 0, folder, 0};
    char native[PATH_MAX];
    if (!query_buffer || buffer_size < 4096 || !native_path(folder, native)) return 0;
    s->fd = open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return s->fd >= 0;
}

// Folders whose undecodable names were said this session, by the hash of their path. Walkers
// on other threads may race for a slot; a lost race only says a folder twice. With the table
// full, every walk that finds such names says its count.
static const u32 SAID_FOLDERS = 64;
static u64 g_said_folders[SAID_FOLDERS];

static bool first_time_said(const char *folder)
{
    u64 h = 1469598103934665603ull;
    for (const char *c = folder; *c; c++) h = (h ^ (u8)*c) * 1099511628211ull;
    h |= 1; // 0 marks a free slot
    for (u32 i = 0; i < SAID_FOLDERS; i++) {
        u64 seen = __atomic_load_n(&g_said_folders[i], __ATOMIC_ACQUIRE);
        if (seen == h) return false;
        if (seen == 0 && __atomic_compare_exchange_n(&g_said_folders[i], &seen, h, false, __ATOMIC_ACQ_REL,
                                                     __ATOMIC_ACQUIRE))
            return true;
        if (seen == h) return false;
    }
    return true;
}

// A spool or store of thousands of such names is walked again and again: it is said once, as a
// count, never once per name.
static void say_undecodable(OsDirStream *s)
{
    if (s->undecodable && first_time_said(s->folder))
        JX_LOG_WARN("os", "os: % entries in % have names that are not UTF-8 and are skipped (said once a session); "
                          "rename them to have them seen",
                    s->undecodable, s->folder);
    s->undecodable = 0;
}

static OsDirStep walk_ends(OsDirStream *s, OsDirStep step)
{
    say_undecodable(s);
    return step;
}

OsDirStep os_dir_stream_next(OsDirStream *s, u32 budget, OsDirVisit visit, void *user)
{
    if (s->fd < 0 || !visit) return OS_DIR_FAILED;
    for (u32 seen = 0; seen < budget; ++seen) {
        if (s->at >= s->filled) {
            long n;
            do n = syscall(SYS_getdents64, s->fd, s->buffer, s->buffer_size);
            while (n < 0 && errno == EINTR);
            if (n < 0) return walk_ends(s, OS_DIR_FAILED);
            if (n == 0) return walk_ends(s, OS_DIR_END);
            s->filled = n;
            s->at = 0;
        }
        const LinuxDirent64 *d = (const LinuxDirent64 *)((const u8 *)s->buffer + s->at);
        s->at += d->d_reclen;
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        u64 len = strlen(name);
        if (len > 0xFFFF || !utf8_valid(name, (u32)len)) {
            s->undecodable++;
            continue;
        }
        bool dir;
        if (d->d_type == DT_DIR) {
            dir = true;
        } else if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
            struct stat st; // follow links, as the attribute query does
            dir = fstatat(s->fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        } else {
            dir = false;
        }
        if (!visit(user, name, (u32)len, dir ? OS_FILE_ATTR_DIRECTORY : OS_FILE_ATTR_NORMAL))
            return walk_ends(s, OS_DIR_STOPPED);
    }
    return OS_DIR_MORE;
}

void os_dir_stream_close(OsDirStream *s)
{
    if (s->fd >= 0) {
        say_undecodable(s); // a walk given up half way
        close(s->fd);
    }
    s->fd = -1;
}

u32 os_dir_walk(const char *folder, void *query_buffer, u32 buffer_size, OsDirVisit visit, void *user)
{
    OsDirStream s;
    if (!visit || !os_dir_stream_open(&s, folder, query_buffer, buffer_size)) {
        os_dir_stream_close(&s);
        return 0;
    }
    OsDirStep step;
    do step = os_dir_stream_next(&s, 0xFFFFFFFFu, visit, user);
    while (step == OS_DIR_MORE);
    os_dir_stream_close(&s);
    return step != OS_DIR_FAILED;
}

struct ListVisit {
    Allocator *names;
    OsDirEntryList *list;
    u32 ok;
};

static u32 list_visit(void *user, const char *name, u32 length, u32 attributes)
{
    ListVisit *v = (ListVisit *)user;
    char *copy = (char *)v->names->alloc(v->names->user, (u64)length + 1, 1, 0);
    if (!copy || !entry_list_push(v->list, copy, attributes)) {
        v->ok = 0;
        return 0;
    }
    memcpy(copy, name, (u64)length + 1);
    return 1;
}

u32 os_list_dir_native(const char *folder, void *query_buffer, u32 buffer_size,
                       Allocator *name_allocator, OsDirEntryList *list)
{
    if (!name_allocator || !list || !list->allocator) return 0;
    ListVisit v = {name_allocator, list, 1};
    return os_dir_walk(folder, query_buffer, buffer_size, list_visit, &v) && v.ok;
}

static bool ends_with(const char *s, u64 len, const char *suffix, u64 suffix_len)
{
    return len >= suffix_len && memcmp(s + len - suffix_len, suffix, suffix_len) == 0;
}

static OsPathList list_dir(const char *folder, bool want_dirs, const char *suffix,
                           Allocator *allocator)
{
    OsPathList result = {};
    if (!folder || !allocator) return result;
    // The 64 KB query buffer and the entries do not fit the small fallback arena of a thread
    // without a context: such a thread lists in an arena of its own for the call.
    Arena *own = tctx_get() ? nullptr : arena_create_core(LIST_OWN_ARENA_RESERVE, 0);
    if (!tctx_get() && !own) return result;
    Arena *scratch = own ? own : scratch_arena(allocator);
    TempScope scope = temp_scope_begin(scratch);
    Allocator scratch_alloc;
    arena_allocator(&scratch_alloc, scratch);

    OsDirEntryList list = {};
    list.allocator = &scratch_alloc;
    void *query = arena_alloc(scratch, LIST_QUERY_BUFFER, 16, 0);
    if (os_list_dir_native(folder, query, LIST_QUERY_BUFFER, &scratch_alloc, &list)) {
        u64 suffix_len = suffix ? strlen(suffix) : 0;
        u32 kept = 0;
        for (u32 i = 0; i < list.count; ++i) {
            const OsDirEntry &e = list.items[i];
            bool dir = (e.attributes & OS_FILE_ATTR_DIRECTORY) != 0;
            if (dir != want_dirs) continue;
            if (!want_dirs && !ends_with(e.name, strlen(e.name), suffix, suffix_len)) continue;
            list.items[kept++] = e;
        }
        if (kept) {
            result.paths = (char **)allocator->alloc(allocator->user, (u64)kept * sizeof(char *),
                                                     16, 1);
            if (result.paths) {
                for (u32 i = 0; i < kept; ++i) {
                    String s = fmt_alloc(allocator, "%/%", folder, (const char *)list.items[i].name);
                    if (!s.value) continue;
                    result.paths[result.count++] = (char *)s.value;
                }
            }
        }
    }
    temp_scope_end(scope);
    arena_destroy(own);
    return result;
}

OsPathList os_list_dir_suffix(const char *folder, const char *suffix, Allocator *allocator)
{
    return list_dir(folder, false, suffix ? suffix : "", allocator);
}

OsPathList os_list_dir_recursive(const char *folder, Allocator *allocator)
{
    return list_dir(folder, true, nullptr, allocator);
}

// --- known folders -------------------------------------------------------------------------

static u32 put_path(char *buffer, u32 capacity, const char *a, const char *b)
{
    u64 la = strlen(a), lb = b ? strlen(b) : 0;
    if (la + lb + 1 > capacity) {
        JX_LOG_ERROR("os", "os_known_dir: path too long for buffer");
        buffer[0] = 0;
        return 0;
    }
    memcpy(buffer, a, la);
    if (lb) memcpy(buffer + la, b, lb);
    buffer[la + lb] = 0;
    return (u32)(la + lb);
}

// The home folder: $HOME when absolute, else the password database.
static bool home_dir(char (&out)[PATH_MAX])
{
    const char *home = getenv("HOME");
    if (home && home[0] == '/' && native_path(home, out)) return true;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    int err = getpwuid_r(getuid(), &pw, buf, sizeof buf, &found);
    if (err == 0 && found && found->pw_dir && found->pw_dir[0] == '/' &&
        native_path(found->pw_dir, out))
        return true;
    JX_LOG_ERROR("os", "os_known_dir: getpwuid_r failed (hr %)", (u32)(err ? err : ENOENT));
    return false;
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid
// and ignored), else home + fallback.
static bool xdg_dir(const char *var, const char *fallback, char (&out)[PATH_MAX])
{
    const char *v = getenv(var);
    if (v && v[0] == '/' && native_path(v, out)) return true;
    char home[PATH_MAX];
    if (!home_dir(home)) return false;
    u64 lh = strlen(home), lf = strlen(fallback);
    if (lh + lf + 1 > PATH_MAX) return false;
    memcpy(out, home, lh);
    memcpy(out + lh, fallback, lf + 1);
    return true;
}

// XDG_DESKTOP_DIR from user-dirs.dirs: "$HOME/<rest>" or an absolute path, in double quotes.
static bool desktop_from_user_dirs(const char *home, char (&out)[PATH_MAX])
{
    char config[PATH_MAX];
    if (!xdg_dir("XDG_CONFIG_HOME", "/.config", config)) return false;
    char file[PATH_MAX];
    u64 lc = strlen(config);
    static const char name[] = "/user-dirs.dirs";
    if (lc + sizeof name > PATH_MAX) return false;
    memcpy(file, config, lc);
    memcpy(file + lc, name, sizeof name);
    char text[8192];
    u32 n = os_read_file_range(file, 0, sizeof text - 1, text);
    text[n] = 0;
    for (char *line = text; line && *line;) {
        char *end = strchr(line, '\n');
        if (end) *end = 0;
        while (*line == ' ' || *line == '\t') ++line;
        static const char key[] = "XDG_DESKTOP_DIR=\"";
        if (strncmp(line, key, sizeof key - 1) == 0) {
            char *v = line + sizeof key - 1;
            char *close_quote = strchr(v, '"');
            if (!close_quote) return false;
            *close_quote = 0;
            const char *base = "";
            if (strncmp(v, "$HOME", 5) == 0 && (v[5] == '/' || v[5] == 0)) {
                base = home;
                v += 5;
            } else if (v[0] != '/') {
                return false;
            }
            if (strchr(v, '\\') || strchr(v, '$')) return false; // escapes: not supported
            u64 lb = strlen(base), lv = strlen(v);
            if (lb + lv + 1 > PATH_MAX) return false;
            memcpy(out, base, lb);
            memcpy(out + lb, v, lv + 1);
            return true;
        }
        line = end ? end + 1 : nullptr;
    }
    return false;
}

u32 os_known_dir(u32 kind, char *buffer, u32 capacity)
{
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    char path[PATH_MAX];
    switch (kind) {
    case OS_KNOWN_DIR_LOCAL_DATA:
        if (!xdg_dir("XDG_DATA_HOME", "/.local/share", path)) return 0;
        return put_path(buffer, capacity, path, nullptr);
    case OS_KNOWN_DIR_DESKTOP: {
        char home[PATH_MAX];
        if (!home_dir(home)) return 0;
        if (desktop_from_user_dirs(home, path)) return put_path(buffer, capacity, path, nullptr);
        return put_path(buffer, capacity, home, "/Desktop");
    }
    default:
        if (!xdg_dir("XDG_DATA_HOME", "/.local/share", path)) return 0;
        return put_path(buffer, capacity, path, "/applications");
    }
}

u32 os_exe_path(char *buffer, u32 capacity)
{
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    ssize_t n = readlink("/proc/self/exe", buffer, capacity);
    if (n <= 0 || (u64)n >= capacity) {
        buffer[0] = 0;
        return 0;
    }
    buffer[n] = 0;
    // A program file replaced or removed while it runs (an update) reads back with the
    // kernel's mark appended; the program's name is still the one before it, and the folders
    // named after it (the career's) must not move under a running game.
    static const char deleted[] = " (deleted)";
    const u64 mark = sizeof deleted - 1;
    struct stat st;
    if ((u64)n > mark && memcmp(buffer + n - mark, deleted, mark) == 0 && lstat(buffer, &st) != 0) {
        n -= (ssize_t)mark;
        buffer[n] = 0;
    }
    return (u32)n;
}

u32 os_app_data_dir(const char *sub_folder, char *buffer, u32 capacity)
{
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    char base[512];
    u32 base_len = os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, base, sizeof base);
    if (!base_len) return 0;
    char exe[512];
    u32 exe_len = os_exe_path(exe, sizeof exe);
    if (!exe_len) return 0;
    const char *name = strrchr(exe, '/');
    name = name ? name + 1 : exe;
    const char *dot = strrchr(name, '.');
    u64 name_len = dot ? (u64)(dot - name) : strlen(name);
    if (name_len == 0 || name_len >= 128) return 0;
    u64 sub_len = sub_folder && sub_folder[0] ? strlen(sub_folder) : 0;
    u64 total = base_len + 1 + name_len + (sub_len ? 1 + sub_len : 0);
    if (total + 1 > capacity) return 0;

    memcpy(buffer, base, base_len);
    buffer[base_len] = '/';
    memcpy(buffer + base_len + 1, name, name_len);
    buffer[base_len + 1 + name_len] = 0;
    if (!os_make_directory(buffer)) {
        buffer[0] = 0;
        return 0;
    }
    if (sub_len) {
        u64 at = base_len + 1 + name_len;
        buffer[at] = '/';
        memcpy(buffer + at + 1, sub_folder, sub_len + 1);
        if (!os_make_directory(buffer)) {
            buffer[0] = 0;
            return 0;
        }
    }
    return (u32)total;
}

OsFileHandle os_open_for_async_read(const char *path)
{
    char native[PATH_MAX];
    struct stat st;
    if (!native_path(path, native)) return OS_FILE_INVALID;
    int fd = open_regular(native, &st);
    if (fd < 0) return OS_FILE_INVALID;
    // Readers block on the descriptor; the non-blocking flag only guarded the open.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

u32 os_max_open_files(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 256;
    u64 soft = rl.rlim_cur == RLIM_INFINITY ? ~0ull : (u64)rl.rlim_cur;
    // Leave room for what the rest of the process opens (sockets, the log, libraries).
    u64 reserve = soft / 4 < 256 ? soft / 4 : 256;
    u64 usable = soft - reserve;
    if (usable > MAX_OPEN_FILES) usable = MAX_OPEN_FILES;
    return usable ? (u32)usable : 1;
}
