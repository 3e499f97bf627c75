// Platform start-up and system facts on Linux: the processor from sysfs and /proc/cpuinfo,
// the system from uname and os-release, memory from sysinfo, the machine id from
// /etc/machine-id, random bytes from getrandom.
#include "os/os_init.h"

#include "lib/memory.h"
#include "lib/string_builder.h"
#include "os/os_crash.h"
#include "os/os_file.h"
#include "os/os_log.h"
#include "os/os_thread.h"
#include "os/os_time.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

static const u64 ALT_STACK_SIZE = JX_KB(64);
static const u64 OPEN_FILES_WANTED = 16384 + 256;

struct InitState {
    u32 done;
    OsCpuTopology topology;
    OsPlatformInfo platform;
    Arena *topology_arena;
    OsConsoleCtrlHandler ctrl_handler;
};

static InitState g_init;

// --- text helpers --------------------------------------------------------------------------

// Cuts a UTF-8 text to at most max bytes without splitting a character.
static u32 utf8_cut(const char *s, u32 len, u32 max)
{
    if (len <= max) return len;
    while (max > 0 && ((u8)s[max] & 0xC0) == 0x80) --max;
    return max;
}

// The value of KEY in os-release text: unquoted, with \" \\ \$ \` escapes resolved.
static u32 os_release_value(const char *text, u32 len, const char *key, char *out, u32 cap)
{
    u32 key_len = (u32)strlen(key);
    u32 pos = 0;
    while (pos < len) {
        u32 end = pos;
        while (end < len && text[end] != '\n') ++end;
        const char *line = text + pos;
        u32 line_len = end - pos;
        pos = end + 1;
        if (line_len <= key_len || memcmp(line, key, key_len) != 0 || line[key_len] != '=')
            continue;
        const char *v = line + key_len + 1;
        u32 n = line_len - key_len - 1;
        char quote = n && (v[0] == '"' || v[0] == '\'') ? v[0] : 0;
        if (quote) {
            ++v;
            --n;
        }
        u32 w = 0;
        for (u32 i = 0; i < n && w + 1 < cap; ++i) {
            char c = v[i];
            if (quote && c == quote) break;
            if (quote == '"' && c == '\\' && i + 1 < n) c = v[++i];
            if ((u8)c < 0x20) continue; // no control bytes in a display text
            out[w++] = c;
        }
        out[w] = 0;
        return w;
    }
    out[0] = 0;
    return 0;
}

u32 os_platform_version_text(const char *os_release, u32 os_release_len, const char *release,
                             char *out, u32 capacity)
{
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    char pretty[256] = {};
    if (os_release) os_release_value(os_release, os_release_len, "PRETTY_NAME", pretty, sizeof pretty);
    if (!pretty[0] && os_release) os_release_value(os_release, os_release_len, "NAME", pretty, sizeof pretty);
    char text[512];
    StringBuilder sb;
    sb_init(&sb, text, sizeof text);
    sb_append_cstr(&sb, pretty);
    if (release && release[0]) {
        if (sb.len) sb_append_char(&sb, ' ');
        sb_appendf(&sb, "(%)", release);
    }
    // Trim surrounding blanks, then cut to fit.
    const char *s = text;
    u32 len = (u32)sb.len;
    while (len && char_is_blank(*s)) ++s, --len;
    while (len && char_is_blank(s[len - 1])) --len;
    len = utf8_cut(s, len, capacity - 1);
    memmove(out, s, len);
    out[len] = 0;
    return len;
}

static void probe_platform(OsPlatformInfo *info)
{
    memset(info, 0, sizeof *info);
    strcpy(info->os_name, "Linux");
    char os_release[4096];
    u32 n = os_read_file_range("/etc/os-release", 0, sizeof os_release - 1, os_release);
    if (!n) n = os_read_file_range("/usr/lib/os-release", 0, sizeof os_release - 1, os_release);
    os_release[n] = 0;
    struct utsname u;
    const char *release = uname(&u) == 0 ? u.release : "";
    os_platform_version_text(os_release, n, release, info->os_version, sizeof info->os_version);
    struct sysinfo si;
    if (sysinfo(&si) == 0) info->total_memory = (u64)si.totalram * (u64)si.mem_unit;
}

// --- start-up ------------------------------------------------------------------------------

// Lets the process keep as many files open as os_max_open_files promises, as far as the
// hard limit allows.
static void raise_open_file_limit(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    u64 want = OPEN_FILES_WANTED;
    if (rl.rlim_max != RLIM_INFINITY && (u64)rl.rlim_max < want) want = (u64)rl.rlim_max;
    if (rl.rlim_cur != RLIM_INFINITY && (u64)rl.rlim_cur < want) {
        rl.rlim_cur = (rlim_t)want;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// A stack for signal handlers, so that a stack overflow can still be reported.
static void install_alt_stack(void)
{
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= ALT_STACK_SIZE)
        return;
    Arena *arena = g_init.topology_arena;
    stack_t ss = {};
    ss.ss_sp = arena_alloc(arena, ALT_STACK_SIZE, 16, 0);
    ss.ss_size = ALT_STACK_SIZE;
    sigaltstack(&ss, nullptr);
}

void os_init(void)
{
    if (g_init.done) return;
    os_time_init();

    // Writes to a closed pipe or socket fail with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    raise_open_file_limit();

    g_init.topology_arena = arena_create(JX_MB(4), JX_KB(64), __FILE__, __LINE__);
    if (g_init.topology_arena) arena_set_name(g_init.topology_arena, "os topology");
    if (g_init.topology_arena) install_alt_stack();
    // Crash records and reports from here on, into the default store until the diagnostics
    // services arm theirs.
    os_crash_handlers_install();
    os_crash_capture_install_default();
    g_init.done = 1;

    if (g_init.topology_arena) {
        os_cpu_topology_probe(nullptr, g_init.topology_arena, &g_init.topology);
        u32 ids[4096];
        u32 n = g_init.topology.logical_count < 4096 ? g_init.topology.logical_count : 4096;
        for (u32 i = 0; i < n; ++i) ids[i] = g_init.topology.processors[i].cpu_set_id;
        os_thread_pin_set_cpu_table(ids, n);
    }
    probe_platform(&g_init.platform);
    os_log_open_session();
}

const OsCpuTopology *os_cpu_topology(void) { return &g_init.topology; }

const OsPlatformInfo *os_platform_info(void) { return &g_init.platform; }

u32 os_cpu_quota(void) { return 0xFFFFFFFFu; }

// --- machine id, random bytes --------------------------------------------------------------

static bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

u32 os_machine_guid(char *buffer, u32 capacity)
{
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    char id[64];
    u32 n = os_read_file_range("/etc/machine-id", 0, sizeof id - 1, id);
    if (n == 0) n = os_read_file_range("/var/lib/dbus/machine-id", 0, sizeof id - 1, id);
    while (n && (id[n - 1] == '\n' || id[n - 1] == ' ')) --n;
    if (n != 32) return 0;
    for (u32 i = 0; i < 32; ++i)
        if (!is_hex(id[i])) return 0;
    if (capacity < 37) return 0;
    static const u32 groups[5] = {8, 4, 4, 4, 12};
    u32 w = 0, r = 0;
    for (u32 g = 0; g < 5; ++g) {
        if (g) buffer[w++] = '-';
        for (u32 k = 0; k < groups[g]; ++k) buffer[w++] = id[r++];
    }
    buffer[w] = 0;
    return w;
}

u32 os_random_bytes(void *buffer, u64 size)
{
    if (!buffer || size == 0) return 0;
    u8 *p = (u8 *)buffer;
    u64 done = 0;
    while (done < size) {
        ssize_t n = getrandom(p + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        done += (u64)n;
    }
    return 1;
}

// --- console control -----------------------------------------------------------------------

static void console_signal(int sig)
{
    OsConsoleCtrlHandler h = __atomic_load_n(&g_init.ctrl_handler, __ATOMIC_ACQUIRE);
    if (h && h(sig == SIGINT ? 0u : 1u)) return;
    // Not handled (or no handler): the system's default action, so a stuck process still ends.
    signal(sig, SIG_DFL);
    raise(sig);
}

u32 os_set_console_ctrl_handler(OsConsoleCtrlHandler handler)
{
    __atomic_store_n(&g_init.ctrl_handler, handler, __ATOMIC_RELEASE);
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = handler ? console_signal : SIG_DFL;
    sa.sa_flags = handler ? SA_RESTART : 0;
    bool ok = sigaction(SIGINT, &sa, nullptr) == 0;
    ok = sigaction(SIGTERM, &sa, nullptr) == 0 && ok;
    return ok ? 1 : 0;
}
