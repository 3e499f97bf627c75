// The logger. One process-wide mutex covers formatting and every write, so lines never
// interleave and keep one order in every destination. The console gets each line in one
// writev, so other processes writing to the same terminal cannot split it either.
//
// An assertion that fires while its own thread holds the log lock (inside the formatter, say)
// cannot take the lock again: that report goes straight to standard error, unformatted.
#include "os/os_log.h"

#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_time.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static const u32 SECONDS_COLUMNS = 8;

struct LogLevelStyle {
    const char *name;
    const char *colour; // "" = none
    int fd;
};

struct LogState {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    u32 owner_tid = 0; // thread holding the lock, 0 when free
    i32 min_level = 0;
    char message[OS_LOG_MESSAGE_CAPACITY];
    char line[OS_LOG_LINE_CAPACITY];
    OsLogTail tail = {};
    int session_fd = -1;
    u32 session_opened = 0;
    char session_path[OS_LOG_SESSION_PATH_CAPACITY] = {};
};

static LogState g_log;

static u32 current_tid(void)
{
    static thread_local u32 tid = 0;
    if (!tid) tid = (u32)syscall(SYS_gettid);
    return tid;
}

static LogLevelStyle level_style(i32 level)
{
    switch (level) {
    case OS_LOG_VERBOSE: return {"VERBOSE", "\033[90m", STDOUT_FILENO};
    case OS_LOG_INFO: return {"INFO", "", STDOUT_FILENO};
    case OS_LOG_WARN: return {"WARN", "\033[33m", STDERR_FILENO};
    case OS_LOG_ERROR: return {"ERROR", "\033[31m", STDERR_FILENO};
    default: return {"UNKNOWN", "", STDERR_FILENO};
    }
}

// The text after the last backslash, else after the last slash, else all of it.
static const char *short_file_name(const char *file)
{
    if (!file) return "?";
    const char *back = strrchr(file, '\\');
    if (back) return back + 1;
    const char *slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

u32 os_log_seconds_text(f32 elapsed_ms, char *out)
{
    f32 t = fmaf(elapsed_ms, 0.01f, 0.5f);
    u32 tenths = t <= 0.0f ? 0u : t >= 4294967040.0f ? 0xFFFFFF00u : (u32)t;
    StringBuilder sb;
    sb_init(&sb, out, 16);
    sb_append_u32(&sb, tenths / 10);
    sb_append_char(&sb, '.');
    sb_append_char(&sb, (char)('0' + tenths % 10));
    return (u32)sb.len;
}

static void write_all_fd(int fd, const struct iovec *iov, int count)
{
    struct iovec v[8];
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (iov[i].iov_len) v[n++] = iov[i];
    int first = 0;
    while (first < n) {
        ssize_t w = writev(fd, v + first, n - first);
        if (w < 0) {
            if (errno == EINTR) continue;
            return; // a closed or broken stream is skipped
        }
        u64 left = (u64)w;
        while (first < n && left >= v[first].iov_len) left -= v[first++].iov_len;
        if (first < n) {
            v[first].iov_base = (u8 *)v[first].iov_base + left;
            v[first].iov_len -= left;
        }
    }
}

static void tail_append(const char *text, u32 len)
{
    OsLogTail &t = g_log.tail;
    if (len > OS_LOG_TAIL_SIZE) {
        text += len - OS_LOG_TAIL_SIZE;
        len = OS_LOG_TAIL_SIZE;
    }
    u32 old = __atomic_fetch_add(&t.written, len, __ATOMIC_ACQ_REL);
    u32 now = old + len;
    if (now < old || now >= OS_LOG_TAIL_SIZE) __atomic_store_n(&t.wrapped, 1u, __ATOMIC_RELEASE);
    u32 at = old % OS_LOG_TAIL_SIZE;
    u32 first = OS_LOG_TAIL_SIZE - at < len ? OS_LOG_TAIL_SIZE - at : len;
    memcpy(t.bytes + at, text, first);
    memcpy(t.bytes, text + first, len - first);
}

// Builds "[T<lane>: <LEVEL> " + seconds + "s] <file>:<line>: <message>\n" into the line
// buffer. Returns the line length and the prefix and seconds lengths.
static u32 build_line(const char *level_name, u32 lane, f32 elapsed_ms, const char *file,
                      u32 line_no, u32 *prefix_len, u32 *seconds_len)
{
    StringBuilder sb;
    sb_init(&sb, g_log.line, sizeof g_log.line);
    sb_append_cstr(&sb, "[T");
    sb_append_u32(&sb, lane);
    sb_append_cstr(&sb, ": ");
    sb_append_cstr(&sb, level_name);
    sb_append_char(&sb, ' ');
    *prefix_len = (u32)sb.len;
    char seconds[16];
    *seconds_len = os_log_seconds_text(elapsed_ms, seconds);
    sb_append(&sb, seconds, *seconds_len);
    sb_append_cstr(&sb, "s] ");
    sb_append_cstr(&sb, short_file_name(file));
    sb_append_char(&sb, ':');
    sb_append_u32(&sb, line_no);
    sb_append_cstr(&sb, ": ");
    sb_append_cstr(&sb, g_log.message);
    // A line cut short still ends with its newline.
    if (sb_append_char(&sb, '\n') != 0) g_log.line[sb.len - 1] = '\n';
    return (u32)sb.len;
}

static void log_line(i32 level, const char *format, const FmtArgs *args, const char *file,
                     u32 line_no)
{
    LogLevelStyle style = level_style(level);
    f32 elapsed_ms = (f32)((f64)(os_qpc_now() - os_qpc_start()) * os_qpc_ns_per_tick() * 1e-6);
    if (os_qpc_ns_per_tick() == 0.0) elapsed_ms = 0.0f;
    ThreadContext *ctx = tctx_get();
    u32 lane = ctx ? ctx->home_lane : 0;
    u32 tid = current_tid();

    if (__atomic_load_n(&g_log.owner_tid, __ATOMIC_ACQUIRE) == tid) {
        // Re-entered from inside the logger: no lock, no formatter, no buffers.
        struct iovec v[6] = {{(void *)"[re-entered log] ", 17},
                             {(void *)short_file_name(file), strlen(short_file_name(file))},
                             {(void *)": ", 2},
                             {(void *)(format ? format : ""), format ? strlen(format) : 0},
                             {(void *)"\n", 1}};
        write_all_fd(STDERR_FILENO, v, 5);
        return;
    }

    pthread_mutex_lock(&g_log.lock);
    __atomic_store_n(&g_log.owner_tid, tid, __ATOMIC_RELEASE);

    fmt_format(g_log.message, sizeof g_log.message, format ? format : "", args, nullptr);
    u32 prefix_len = 0, seconds_len = 0;
    u32 len = build_line(style.name, lane, elapsed_ms, file, line_no, &prefix_len, &seconds_len);

    static const char spaces[SECONDS_COLUMNS + 1] = "        ";
    u32 pad = seconds_len < SECONDS_COLUMNS ? SECONDS_COLUMNS - seconds_len : 0;
    bool colour = style.colour[0] && isatty(style.fd) == 1;
    if (colour) {
        struct iovec v[6] = {{(void *)style.colour, strlen(style.colour)},
                             {g_log.line, prefix_len},
                             {(void *)spaces, pad},
                             {g_log.line + prefix_len, len - prefix_len - 1},
                             {(void *)"\033[0m", 4},
                             {(void *)"\n", 1}};
        write_all_fd(style.fd, v, 6);
    } else {
        struct iovec v[3] = {{g_log.line, prefix_len},
                             {(void *)spaces, pad},
                             {g_log.line + prefix_len, len - prefix_len}};
        write_all_fd(style.fd, v, 3);
    }

    tail_append(g_log.line, len);
    if (g_log.session_fd >= 0) {
        struct iovec v[1] = {{g_log.line, len}};
        write_all_fd(g_log.session_fd, v, 1);
    }

    __atomic_store_n(&g_log.owner_tid, 0u, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_log.lock);
}

void os_log(i32 level, const char *category, const char *format, const FmtArgs *args,
            const char *file, u32 line)
{
    (void)category;
    if (level < __atomic_load_n(&g_log.min_level, __ATOMIC_RELAXED)) return;
    log_line(level, format, args, file, line);
}

void os_log_assert(i32 level, const char *format, const FmtArgs *args, const char *file,
                   u32 line)
{
    (void)level;
    log_line(OS_LOG_ERROR, format, args, file, line);
}

i32 os_log_min_level(void) { return __atomic_load_n(&g_log.min_level, __ATOMIC_RELAXED); }

void os_log_set_min_level(i32 level) { __atomic_store_n(&g_log.min_level, level, __ATOMIC_RELAXED); }

const OsLogTail *os_log_tail(void) { return &g_log.tail; }

u32 os_log_tail_copy(u8 *out, u32 capacity)
{
    if (!out || capacity == 0) return 0;
    pthread_mutex_lock(&g_log.lock);
    const OsLogTail &t = g_log.tail;
    u32 written = t.written;
    u32 have = t.wrapped ? (u32)OS_LOG_TAIL_SIZE : written;
    u32 n = have < capacity ? have : capacity;
    u32 start = written - n; // stream position of the first byte copied (mod 2^32)
    for (u32 i = 0; i < n; ++i) out[i] = t.bytes[(start + i) % OS_LOG_TAIL_SIZE];
    pthread_mutex_unlock(&g_log.lock);
    return n;
}

// --- the session log -----------------------------------------------------------------------

// The logs folder (at most SESSION_FOLDER_CAPACITY - 1 bytes) and the longest name,
// "/session_yyyy-MM-dd_HH-mm-ss_<pid>.log", always fit: a name cut short would be another
// file, and the last step below would truncate it.
static const u32 SESSION_FOLDER_CAPACITY = 512;
static const u32 SESSION_NAME_CAPACITY = SESSION_FOLDER_CAPACITY + 64;

static int open_session_file(const char *folder, const FmtDateTime &now,
                             char (&path)[SESSION_NAME_CAPACITY])
{
    fmt_buf(path, sizeof path, "%/session_%.log", folder, fmt_date(now, "yyyy-MM-dd_HH-mm-ss"));
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    // Another process took this second's name: keep both logs apart by process id.
    fmt_buf(path, sizeof path, "%/session_%_%.log", folder,
            fmt_date(now, "yyyy-MM-dd_HH-mm-ss"), (u32)getpid());
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    // Same second and same process id can only be a leftover of an earlier boot.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
}

// The folder a session log goes into; 0 when it is the fallback "logs" under the working
// folder, which the caller creates.
static u32 log_folder_choice(char *folder, u32 capacity)
{
    if (os_app_data_dir("logs", folder, capacity)) return 1;
    cstr_copy(folder, "logs", capacity);
    return 0;
}

void os_log_open_session(void)
{
    pthread_mutex_lock(&g_log.lock);
    bool first = !g_log.session_opened;
    g_log.session_opened = 1;
    pthread_mutex_unlock(&g_log.lock);
    if (!first) return;

    char folder[SESSION_FOLDER_CAPACITY];
    if (!log_folder_choice(folder, sizeof folder) && !os_make_directory(folder)) return;
    time_t secs = time(nullptr);
    struct tm local;
    if (!localtime_r(&secs, &local)) return;
    FmtDateTime now = {(u32)(local.tm_year + 1900), (u32)(local.tm_mon + 1), (u32)local.tm_mday,
                       (u32)local.tm_hour, (u32)local.tm_min, (u32)local.tm_sec};
    char path[SESSION_NAME_CAPACITY];
    int fd = open_session_file(folder, now, path);
    if (fd < 0) return;

    char final_path[OS_LOG_SESSION_PATH_CAPACITY];
    char proc[64];
    fmt_buf(proc, sizeof proc, "/proc/self/fd/%", fd);
    ssize_t n = readlink(proc, final_path, sizeof final_path - 1);
    if (n > 0) {
        final_path[n] = 0;
    } else {
        strncpy(final_path, path, sizeof final_path - 1);
        final_path[sizeof final_path - 1] = 0;
    }

    pthread_mutex_lock(&g_log.lock);
    g_log.session_fd = fd;
    memcpy(g_log.session_path, final_path, sizeof final_path);
    pthread_mutex_unlock(&g_log.lock);
}

const char *os_log_session_path(void) { return g_log.session_path; }

u32 os_log_folder(char *buffer, u32 capacity)
{
    if (!buffer || capacity == 0) return 0;
    pthread_mutex_lock(&g_log.lock);
    char open_path[OS_LOG_SESSION_PATH_CAPACITY];
    memcpy(open_path, g_log.session_path, sizeof open_path);
    pthread_mutex_unlock(&g_log.lock);
    char folder[OS_LOG_SESSION_PATH_CAPACITY];
    const char *slash = strrchr(open_path, '/');
    u64 n;
    if (open_path[0] && slash) {
        n = slash == open_path ? 1 : (u64)(slash - open_path);
        memcpy(folder, open_path, n);
        folder[n] = 0;
    } else {
        log_folder_choice(folder, SESSION_FOLDER_CAPACITY); // as os_log_open_session picks it
        n = strlen(folder);
    }
    buffer[0] = 0;
    if (n + 1 > capacity) return 0;
    memcpy(buffer, folder, n + 1);
    return (u32)n;
}

u32 os_log_is_session_name(const char *name)
{
    // "session_" then the date-time pattern's digits and separators, as the name is made.
    static const char PATTERN[] = "session_dddd-dd-dd_dd-dd-dd";
    if (!name) return 0;
    u32 i = 0;
    for (; PATTERN[i]; i++) {
        const char c = name[i];
        if (PATTERN[i] == 'd' ? !(c >= '0' && c <= '9') : c != PATTERN[i]) return 0;
    }
    if (name[i] == '_') {
        u32 digits = 0;
        while (name[i + 1] >= '0' && name[i + 1] <= '9' && digits < 10) i++, digits++;
        if (digits == 0) return 0;
        i++;
    }
    return strcmp(name + i, ".log") == 0;
}
