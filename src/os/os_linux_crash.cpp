// Native crash records on Linux: arming, the header block, the claim, the signal handlers,
// the stack walk, the capture of another thread and the record writer.
//
// Everything from a handler's entry to the record's rename is async-signal-safe: system calls,
// atomics, the unwinder of the compiler runtime (which finds unwind tables without locks on
// this C library), and the loader's module iteration. Nothing here allocates or formats there.
#include "os/os_crash.h"

#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "os/os_env.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

// Looks up the unwind table entry of an address; part of the runtime's unwinder interface.
struct CrashEhBases {
    void *tbase;
    void *dbase;
    void *func;
};
extern "C" const void *_Unwind_Find_FDE(void *pc, CrashEhBases *bases);

static const u32 OUT_BUFFER_BYTES = 4096;
static const u32 SHORT_TEXT_MAX = 32;
static const u32 SIGNAL_NAME_MAX = 64;
static const u32 PATH_TEXT_MAX = 1024;
static const u32 MODULE_PATH_MAX = 3071;
static const u32 BUILD_ID_MAX = 64;
static const u32 WATCHDOG_SIGNAL = 6;
static const u32 NT_BUILD_ID = 3;

enum CaptureState : u32 {
    CAPTURE_IDLE = 0,
    CAPTURE_REQUESTED = 1,
    CAPTURE_RUNNING = 2,
    CAPTURE_DONE = 3,
    CAPTURE_CANCELLED = 4,
};

// The names one arming prepares, so the writer only copies bytes.
struct CrashPaths {
    char folder[OS_CRASH_PATH_CAPACITY];
    char record[OS_CRASH_PATH_CAPACITY];
    char temp[OS_CRASH_PATH_CAPACITY];
    char link[OS_CRASH_PATH_CAPACITY];
    char exe[OS_CRASH_PATH_CAPACITY];
    char id[33];
};

struct HeaderSlot {
    u32 length;
    char text[OS_CRASH_HEADER_CAPACITY];
};

// Registers and stack of a thread, captured on that thread.
struct ThreadCapture {
    OsCrashRegisters registers;
    u64 frames[OS_CRASH_MAX_FRAMES];
    u32 frame_count;
};

// The request to another thread's capture handler.
struct CaptureRequest {
    u32 state;  // CaptureState
    u32 target; // native id of the thread asked
    u32 resume; // set to 1 lets the target go on
    ThreadCapture capture;
};

struct CrashState {
    pthread_mutex_t arm_lock = PTHREAD_MUTEX_INITIALIZER;
    CrashPaths paths[2]; // [0] the default store, [1] the folder armed by the caller
    CrashPaths *armed = nullptr;
    u32 caller_armed = 0;

    HeaderSlot header[2];
    u32 header_index = 0;

    u64 owner = 0; // native id of the thread writing the record; never cleared

    u32 handlers_installed = 0;
    u32 handlers_ok = 0;
    u32 capture_ready = 0;
    int capture_signal = 0;
    struct sigaction previous[NSIG];
    int safe_pipe[2] = {-1, -1}; // safe reads when the process cannot read its own memory

    // Writer state.
    char out[OUT_BUFFER_BYTES];
    u32 out_fill = 0;
    u32 write_error = 0;
    int fd = -1;
    ThreadCapture crash;     // the crashing thread
    ThreadCapture self;      // the reporting thread, when the target cannot be captured
    CaptureRequest request;  // the target of a watchdog record
};

static CrashState g_crash;

// --- small system helpers ----------------------------------------------------------------

static u64 current_tid(void) { return (u64)syscall(SYS_gettid); }

static void futex_wake(u32 *word)
{
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
}

// Waits while *word == value, at most timeout (null: forever). Spurious returns are fine.
static void futex_wait(u32 *word, u32 value, const struct timespec *timeout)
{
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, timeout, nullptr, 0);
}

static u64 monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

// Waits until *word is no longer value or the deadline (monotonic ns) passes.
static void futex_wait_until(u32 *word, u32 value, u64 deadline_ns)
{
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) == value) {
        u64 now = monotonic_ns();
        if (now >= deadline_ns) return;
        u64 left = deadline_ns - now;
        struct timespec ts = {(time_t)(left / 1000000000ull), (long)(left % 1000000000ull)};
        futex_wait(word, value, &ts);
    }
}

[[noreturn]] static void sleep_forever(void)
{
    for (;;) pause();
}

static u64 cstr_len(const char *s, u64 max)
{
    u64 n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// --- safe reads --------------------------------------------------------------------------

static u32 pipe_read(void *out, u64 address, u64 size)
{
    int *p = g_crash.safe_pipe;
    if (p[0] < 0) return 0;
    u8 *dst = (u8 *)out;
    while (size) {
        u64 n = size < 512 ? size : 512;
        ssize_t w = write(p[1], (const void *)address, n);
        if (w <= 0) return 0; // EFAULT: not readable
        ssize_t r = read(p[0], dst, (size_t)w);
        if (r != w) return 0;
        dst += w;
        address += (u64)w;
        size -= (u64)w;
    }
    return 1;
}

u32 os_crash_safe_read(void *out, u64 address, u64 size)
{
    if (size == 0) return 1;
    if (!out || address + size < address) return 0;
    struct iovec local = {out, size};
    struct iovec remote = {(void *)address, size};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == (ssize_t)size) return 1;
    if (n >= 0 || errno == EFAULT) return 0;
    // The call itself is refused here (a sandbox): a pipe write faults softly instead.
    return pipe_read(out, address, size);
}

// --- arming ------------------------------------------------------------------------------

static u32 prepare_paths(const char *folder, CrashPaths *p)
{
    if (!folder) return 0;
    u64 len = cstr_len(folder, OS_CRASH_PATH_CAPACITY);
    if (len >= OS_CRASH_PATH_CAPACITY) return 0;
    for (u64 i = 0; i < len; ++i) p->folder[i] = folder[i] == '\\' ? '/' : folder[i];
    while (len && p->folder[len - 1] == '/') --len;
    p->folder[len] = 0;
    if (len == 0) return 0;
    if (!os_make_directory(p->folder)) return 0;

    u8 bytes[16];
    if (!os_random_bytes(bytes, sizeof bytes)) return 0;
    for (u32 i = 0; i < 16; ++i) {
        p->id[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
        p->id[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
    }
    p->id[32] = 0;

    u32 cut = 0, any_cut = 0;
    fmt_format(p->record, sizeof p->record, "%/%.jxcrash", fmt_args(p->folder, p->id).args(), &cut);
    any_cut |= cut;
    fmt_format(p->temp, sizeof p->temp, "%/%.jxcrash.tmp", fmt_args(p->folder, p->id).args(), &cut);
    any_cut |= cut;
    fmt_format(p->link, sizeof p->link, "%/../last.jxcrash", fmt_args(p->folder).args(), &cut);
    any_cut |= cut;
    if (any_cut) return 0;
    if (!os_exe_path(p->exe, sizeof p->exe)) p->exe[0] = 0;
    return 1;
}

u32 os_crash_capture_install(const char *crash_folder)
{
    pthread_mutex_lock(&g_crash.arm_lock);
    u32 ok = g_crash.caller_armed;
    if (!ok && prepare_paths(crash_folder, &g_crash.paths[1])) {
        __atomic_store_n(&g_crash.armed, &g_crash.paths[1], __ATOMIC_RELEASE);
        g_crash.caller_armed = 1;
        ok = 1;
    }
    pthread_mutex_unlock(&g_crash.arm_lock);
    return ok;
}

u32 os_crash_store_root(char *buffer, u32 capacity)
{
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    char root[OS_CRASH_PATH_CAPACITY];
    u32 n = os_getenv("LOCALAPPDATA", root, sizeof root);
    if (n == 0) n = os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, root, sizeof root);
    for (u32 i = 0; i < n; ++i)
        if (root[i] == '\\') root[i] = '/';
    while (n > 1 && root[n - 1] == '/') root[--n] = 0;
    if (n == 0 || (u64)n + 4 > capacity) return 0;
    memcpy(buffer, root, n);
    memcpy(buffer + n, "/jx", 4);
    return n + 3;
}

u32 os_crash_default_folder(char *buffer, u32 capacity)
{
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    char root[OS_CRASH_PATH_CAPACITY];
    if (!os_crash_store_root(root, sizeof root)) return 0;
    u32 cut = 0;
    u64 len = fmt_format(buffer, capacity, "%/crashes/pending", fmt_args(root).args(), &cut);
    if (cut) {
        buffer[0] = 0;
        return 0;
    }
    return (u32)len;
}

u32 os_crash_capture_install_default(void)
{
    pthread_mutex_lock(&g_crash.arm_lock);
    u32 ok = __atomic_load_n(&g_crash.armed, __ATOMIC_ACQUIRE) != nullptr;
    char folder[OS_CRASH_PATH_CAPACITY];
    if (!ok && os_crash_default_folder(folder, sizeof folder) &&
        prepare_paths(folder, &g_crash.paths[0])) {
        __atomic_store_n(&g_crash.armed, &g_crash.paths[0], __ATOMIC_RELEASE);
        ok = 1;
    }
    pthread_mutex_unlock(&g_crash.arm_lock);
    return ok;
}

u32 os_crash_capture_armed(void)
{
    return __atomic_load_n(&g_crash.armed, __ATOMIC_ACQUIRE) != nullptr;
}

void os_crash_set_header(const char *text, u32 length)
{
    if (!text) length = 0;
    if (length > OS_CRASH_HEADER_CAPACITY) length = OS_CRASH_HEADER_CAPACITY;
    u32 next = __atomic_load_n(&g_crash.header_index, __ATOMIC_ACQUIRE) ^ 1u;
    HeaderSlot *slot = &g_crash.header[next];
    if (length) memcpy(slot->text, text, length);
    slot->length = length;
    __atomic_exchange_n(&g_crash.header_index, next, __ATOMIC_ACQ_REL);
}

// --- registers and the stack walk -------------------------------------------------------

void os_crash_registers_from_context(const void *ucontext, OsCrashRegisters *out)
{
    const greg_t *g = ((const ucontext_t *)ucontext)->uc_mcontext.gregs;
    static const int order[OS_CRASH_REG_COUNT] = {
        REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI, REG_RBP, REG_RSP, REG_R8,
        REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP,
    };
    for (u32 i = 0; i < OS_CRASH_REG_COUNT; ++i) out->r[i] = (u64)g[order[i]];
    out->rflags = (u32)g[REG_EFL];
    out->fault_error = (u32)g[REG_ERR];
}

// Callee-saved registers, which a frame without unwind information keeps for its caller.
static const int CALLEE_SAVED_DWARF[6] = {3, 6, 12, 13, 14, 15}; // rbx rbp r12..r15
static const int CALLEE_SAVED_GREG[6] = {REG_RBX, REG_RBP, REG_R12, REG_R13, REG_R14, REG_R15};

// Where the walk stands: a frame's instruction pointer, stack pointer and callee-saved
// registers. exact is 0 when ip is a return address (its call is at ip - 1).
struct WalkPoint {
    u64 ip;
    u64 sp;
    u64 callee[6];
    u32 exact;
};

struct UnwindWalk {
    u64 *frames;
    u32 capacity;
    u32 count;
    u32 skip;      // frames to pass before recording, when match_ip is 0
    u64 match_ip;  // the runtime's address of the first frame to record (0: none)
    u64 first_ip;  // what to record for that frame
    u32 first_exact;
    u32 started;
    u32 stopped;   // a stop rule of ours ended the walk
    u64 prev_sp;
    u64 prev_ip;
    WalkPoint last;
};

static _Unwind_Reason_Code walk_frame(struct _Unwind_Context *ctx, void *arg)
{
    UnwindWalk *w = (UnwindWalk *)arg;
    int before = 0;
    u64 ip = (u64)_Unwind_GetIPInfo(ctx, &before);
    u64 sp = (u64)_Unwind_GetCFA(ctx);
    if (!w->started) {
        if (w->match_ip) {
            // The interrupted frame is the one the signal frame leads to: its address is
            // exact, not a return address.
            if (!before || ip != w->match_ip) return _URC_NO_REASON;
            ip = w->first_ip;
        } else if (w->skip) {
            --w->skip;
            return _URC_NO_REASON;
        }
        w->started = 1;
    } else if (ip == 0 || sp < w->prev_sp || (sp == w->prev_sp && ip == w->prev_ip)) {
        w->stopped = 1;
        return _URC_END_OF_STACK;
    }
    if (w->count >= w->capacity) {
        w->stopped = 1;
        return _URC_END_OF_STACK;
    }
    w->frames[w->count++] = ip;
    w->prev_sp = sp;
    w->prev_ip = ip;
    w->last.ip = ip;
    w->last.sp = sp;
    w->last.exact = w->count == 1 && w->match_ip ? w->first_exact : (before ? 1u : 0u);
    for (u32 i = 0; i < 6; ++i) w->last.callee[i] = (u64)_Unwind_GetGR(ctx, CALLEE_SAVED_DWARF[i]);
    return _URC_NO_REASON;
}

static bool has_unwind_info(u64 ip, u32 exact)
{
    if (ip == 0) return false;
    CrashEhBases bases;
    return _Unwind_Find_FDE((void *)(exact ? ip : ip - 1), &bases) != nullptr;
}

u32 os_crash_walk_stack(void *ucontext, u64 *frames, u32 capacity)
{
    if (!ucontext || !frames || capacity == 0) return 0;
    ucontext_t *uc = (ucontext_t *)ucontext;
    greg_t *g = uc->uc_mcontext.gregs;
    greg_t saved[NGREG];
    memcpy(saved, g, sizeof saved);

    WalkPoint at = {};
    at.ip = (u64)g[REG_RIP];
    at.sp = (u64)g[REG_RSP];
    at.exact = 1;
    for (u32 i = 0; i < 6; ++i) at.callee[i] = (u64)g[CALLEE_SAVED_GREG[i]];

    // The runtime's unwinder only walks the calling thread's own stack, entering the
    // interrupted code through the signal frame. To start it anywhere else (after a leaf
    // step) the signal frame's registers are pointed at that place and restored afterwards.
    u32 count = 0;
    while (count < capacity) {
        if (!has_unwind_info(at.ip, at.exact)) {
            // A leaf (or a call through a null pointer): the return address is at the stack
            // pointer.
            frames[count++] = at.ip;
            u64 ra = 0;
            if (!os_crash_safe_read(&ra, at.sp, sizeof ra) || ra == 0) break;
            at.ip = ra;
            at.sp += 8;
            at.exact = 0;
            continue;
        }
        g[REG_RIP] = (greg_t)(at.exact ? at.ip : at.ip - 1);
        g[REG_RSP] = (greg_t)at.sp;
        for (u32 i = 0; i < 6; ++i) g[CALLEE_SAVED_GREG[i]] = (greg_t)at.callee[i];

        UnwindWalk w = {};
        w.frames = frames + count;
        w.capacity = capacity - count;
        w.match_ip = (u64)g[REG_RIP];
        w.first_ip = at.ip;
        w.first_exact = at.exact;
        w.prev_sp = at.sp;
        _Unwind_Backtrace(walk_frame, &w);
        if (!w.started) {
            // The unwinder did not get through the signal frame: record this one frame.
            frames[count++] = at.ip;
            break;
        }
        count += w.count;
        if (w.stopped || has_unwind_info(w.last.ip, w.last.exact)) break;
        // The walk ended at a frame without unwind information: go on from it as a leaf.
        --count;
        at = w.last;
    }
    memcpy(g, saved, sizeof saved);
    return count;
}

// The calling thread's registers and stack, outside a signal handler.
__attribute__((noinline)) static void capture_self(ThreadCapture *out)
{
    ucontext_t uc;
    memset(&uc, 0, sizeof uc);
    getcontext(&uc);
    os_crash_registers_from_context(&uc, &out->registers);
    UnwindWalk w = {};
    w.frames = out->frames;
    w.capacity = OS_CRASH_MAX_FRAMES;
    _Unwind_Backtrace(walk_frame, &w);
    // The first frame is this function, as is the saved instruction pointer.
    if (w.count) out->frames[0] = out->registers.r[OS_CRASH_RIP];
    out->frame_count = w.count;
}

i32 os_crash_lane_of_thread(u64 thread_id)
{
    if (thread_id == 0) return -1;
    for (u32 slot = 0; slot < JX_MAX_LANES; ++slot)
        if (lane_native_thread_id(slot) == thread_id) return (i32)slot;
    return -1;
}

// --- the output buffer -------------------------------------------------------------------

static void out_flush(void)
{
    u32 done = 0;
    while (!g_crash.write_error && done < g_crash.out_fill) {
        ssize_t n = write(g_crash.fd, g_crash.out + done, g_crash.out_fill - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            g_crash.write_error = 1;
            break;
        }
        done += (u32)n;
    }
    g_crash.out_fill = 0;
}

static void out_bytes(const void *data, u64 n)
{
    const u8 *p = (const u8 *)data;
    while (n && !g_crash.write_error) {
        u32 room = OUT_BUFFER_BYTES - g_crash.out_fill;
        u32 take = n < room ? (u32)n : room;
        memcpy(g_crash.out + g_crash.out_fill, p, take);
        g_crash.out_fill += take;
        p += take;
        n -= take;
        if (g_crash.out_fill == OUT_BUFFER_BYTES) out_flush();
    }
}

static void out_str(const char *s) { out_bytes(s, cstr_len(s, (u64)-1)); }

static void out_char(char c) { out_bytes(&c, 1); }

// A text value: at most max bytes, control bytes written as spaces.
static void out_text(const char *s, u64 max)
{
    u64 n = s ? cstr_len(s, max) : 0;
    for (u64 i = 0; i < n; ++i) {
        u8 c = (u8)s[i];
        out_char(c < 32 || c == 127 ? ' ' : (char)c);
    }
}

static void out_dec(u64 v)
{
    char digits[20];
    u32 n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out_char(digits[--n]);
}

static void out_signed(i64 v)
{
    if (v < 0) {
        out_char('-');
        out_dec((u64)0 - (u64)v);
    } else {
        out_dec((u64)v);
    }
}

static void out_hex(u64 v)
{
    char digits[16];
    u32 n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    out_str("0x");
    while (n) out_char(digits[--n]);
}

static void out_hex_bytes(const u8 *bytes, u32 n)
{
    for (u32 i = 0; i < n; ++i) {
        out_char("0123456789abcdef"[bytes[i] >> 4]);
        out_char("0123456789abcdef"[bytes[i] & 15]);
    }
}

// --- modules -----------------------------------------------------------------------------

struct ModuleWalk {
    u32 count;
    const char *exe;
};

// The GNU build id among the notes at address (size bytes). Its length, 0 when there is none.
// In a segment aligned to 8 (where some linkers put the build id beside the 8-aligned property
// note) the descriptor and the next note start at the next multiple of 8 from the segment's
// start, not 8 bytes past the name.
static u32 find_build_id(u64 address, u64 size, u64 align, u8 *out)
{
    u64 pad = align == 8 ? 8 : 4;
    u64 at = 0;
    while (at + 12 <= size) {
        u32 head[3];
        if (!os_crash_safe_read(head, address + at, sizeof head)) return 0;
        if (head[0] > size || head[1] > size) return 0;
        u64 name_at = at + 12;
        u64 desc_at = (name_at + head[0] + pad - 1) & ~(pad - 1);
        if (desc_at + head[1] > size) return 0;
        char name[4];
        if (head[2] == NT_BUILD_ID && head[0] == 4 &&
            os_crash_safe_read(name, address + name_at, 4) && memcmp(name, "GNU", 4) == 0) {
            u32 n = head[1] < BUILD_ID_MAX ? head[1] : BUILD_ID_MAX;
            return os_crash_safe_read(out, address + desc_at, n) ? n : 0;
        }
        at = (desc_at + head[1] + pad - 1) & ~(pad - 1);
    }
    return 0;
}

static int write_module(struct dl_phdr_info *info, size_t, void *arg)
{
    ModuleWalk *w = (ModuleWalk *)arg;
    if (w->count >= OS_CRASH_MAX_MODULES) return 1;
    u64 low = ~(u64)0, high = 0;
    for (u32 i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD) continue;
        u64 start = info->dlpi_addr + ph->p_vaddr;
        if (start < low) low = start;
        if (start + ph->p_memsz > high) high = start + ph->p_memsz;
    }
    bool first = w->count == 0;
    if (high == 0) return 0;
    low &= ~(u64)4095;
    u8 magic[4];
    if (!os_crash_safe_read(magic, low, 4) || memcmp(magic, ELFMAG, 4) != 0) return 0;

    u8 id[BUILD_ID_MAX];
    u32 id_len = 0;
    for (u32 i = 0; i < info->dlpi_phnum && !id_len; ++i) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type == PT_NOTE)
            id_len = find_build_id(info->dlpi_addr + ph->p_vaddr, ph->p_memsz, ph->p_align, id);
    }
    const char *path = info->dlpi_name ? info->dlpi_name : "";
    // The executable is listed first, without a name.
    if (!path[0] && first) path = w->exe;

    out_str("module ");
    out_hex(low);
    out_char(' ');
    out_hex(high - low);
    out_char(' ');
    if (id_len)
        out_hex_bytes(id, id_len);
    else
        out_char('-');
    out_char(' ');
    out_text(path, MODULE_PATH_MAX);
    out_char('\n');
    ++w->count;
    return 0;
}

// --- the record --------------------------------------------------------------------------

static const char *const REG_NAMES[OS_CRASH_REG_COUNT] = {
    "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r8",
    "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip",
};

static void out_key(const char *key)
{
    out_str(key);
    out_char(' ');
}

static void write_log_tail(void)
{
    const OsLogTail *t = os_log_tail();
    u32 total = __atomic_load_n(&t->written, __ATOMIC_ACQUIRE);
    u32 n = __atomic_load_n(&t->wrapped, __ATOMIC_ACQUIRE) ? (u32)OS_LOG_TAIL_SIZE
            : total < (u32)OS_LOG_TAIL_SIZE                 ? total
                                                            : (u32)OS_LOG_TAIL_SIZE;
    u32 start = (total - n) % (u32)OS_LOG_TAIL_SIZE;
    u32 first = (u32)OS_LOG_TAIL_SIZE - start < n ? (u32)OS_LOG_TAIL_SIZE - start : n;
    out_key("log_tail");
    out_dec(n);
    out_char('\n');
    out_bytes(t->bytes + start, first);
    out_bytes(t->bytes, n - first);
    out_char('\n');
}

static void sync_folder(const char *folder)
{
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

u32 os_crash_write_record(u32 signal, const char *signal_name, u64 fault_address,
                          const OsCrashRegisters *registers, const u64 *frames, u32 frame_count,
                          u64 thread_id, i32 lane)
{
    const CrashPaths *p = __atomic_load_n(&g_crash.armed, __ATOMIC_ACQUIRE);
    if (!p) return 0;
    g_crash.fd = open(p->temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (g_crash.fd < 0) return 0;
    g_crash.out_fill = 0;
    g_crash.write_error = 0;

    f64 ticks = (f64)(os_qpc_now() - os_qpc_start());
    u64 uptime_ms = ticks > 0 ? (u64)(ticks * os_qpc_ns_per_tick() * 1e-6) : 0;

    out_str("jxcrash 1\n");
    out_key("id");
    out_str(p->id);
    out_char('\n');
    out_key("time_ms");
    out_dec(os_unix_time_ms());
    out_char('\n');
    out_key("uptime_ms");
    out_dec(uptime_ms);
    out_char('\n');
    out_key("platform");
    out_text("linux", SHORT_TEXT_MAX);
    out_char('\n');
    out_key("arch");
    out_text("x86_64", SHORT_TEXT_MAX);
    out_char('\n');
    out_key("pid");
    out_dec((u64)getpid());
    out_char('\n');
    out_key("exe");
    out_text(p->exe, PATH_TEXT_MAX);
    out_char('\n');
    out_key("log_file");
    out_text(os_log_session_path(), PATH_TEXT_MAX);
    out_char('\n');

    const HeaderSlot *h = &g_crash.header[__atomic_load_n(&g_crash.header_index, __ATOMIC_ACQUIRE)];
    u32 header_len = h->length <= OS_CRASH_HEADER_CAPACITY ? h->length : 0;
    out_bytes(h->text, header_len);
    if (header_len && h->text[header_len - 1] != '\n') out_char('\n');

    out_key("thread");
    out_hex(thread_id);
    out_char('\n');
    out_key("lane");
    out_signed(lane);
    out_char('\n');
    out_key("signal");
    out_dec(signal);
    out_char('\n');
    out_key("signal_name");
    out_text(signal_name, SIGNAL_NAME_MAX);
    out_char('\n');
    out_str("code 0\n");
    out_key("fault_addr");
    out_hex(fault_address);
    out_char('\n');
    if (registers) {
        for (u32 i = 0; i < OS_CRASH_REG_COUNT; ++i) {
            out_key("reg");
            out_key(REG_NAMES[i]);
            out_hex(registers->r[i]);
            out_char('\n');
        }
        out_str("reg rflags ");
        out_hex(registers->rflags);
        out_char('\n');
    }
    for (u32 i = 0; frames && i < frame_count; ++i) {
        out_key("frame");
        out_hex(frames[i]);
        out_char('\n');
    }
    ModuleWalk modules = {0, p->exe};
    dl_iterate_phdr(write_module, &modules);
    write_log_tail();
    out_str("end\n");
    out_flush();
    fsync(g_crash.fd);
    close(g_crash.fd);
    g_crash.fd = -1;

    if (g_crash.write_error) return 0;
    if (rename(p->temp, p->record) != 0) return 0;
    sync_folder(p->folder);
    unlink(p->link);
    link(p->record, p->link);
    return 1;
}

// --- claiming and the entry points ------------------------------------------------------

// 1 when the calling thread now owns the crash; 0 when it already did. Never returns when
// another thread owns it: that crash finishes its record undisturbed.
static u32 claim_crash(u64 self)
{
    u64 expected = 0;
    if (__atomic_compare_exchange_n(&g_crash.owner, &expected, self, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return 1;
    if (expected == self) return 0;
    sleep_forever();
}

static const char *signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    default: return "SIGNAL";
    }
}

// The accessed address of a memory fault, else the faulting instruction. A signal sent by a
// process (si_code <= 0) and an abort have none.
static u64 fault_address(int signal, const siginfo_t *info, const OsCrashRegisters *regs)
{
    if (signal == SIGABRT || !info || info->si_code <= 0) return 0;
    u64 addr = (u64)info->si_addr;
    if (signal == SIGSEGV || signal == SIGBUS || addr) return addr;
    return regs->r[OS_CRASH_RIP];
}

static void capture_signal_thread(void *ucontext, ThreadCapture *out)
{
    os_crash_registers_from_context(ucontext, &out->registers);
    out->frame_count = os_crash_walk_stack(ucontext, out->frames, OS_CRASH_MAX_FRAMES);
}

// The thread that took a fatal signal. After a breakpoint trap the processor points past the
// trap instruction, which may already be outside its function: the trap's own address is the
// one that names the failed assertion, so registers and walk start there.
static void capture_fault(int signal, const siginfo_t *info, void *ucontext, ThreadCapture *out)
{
    greg_t *g = ((ucontext_t *)ucontext)->uc_mcontext.gregs;
    greg_t rip = g[REG_RIP];
    u8 op = 0;
    bool after_trap = signal == SIGTRAP && info && info->si_code == SI_KERNEL && rip &&
                      os_crash_safe_read(&op, (u64)rip - 1, 1) && op == 0xCC;
    if (after_trap) g[REG_RIP] = rip - 1;
    capture_signal_thread(ucontext, out);
    g[REG_RIP] = rip;
}

// Claims the crash and writes the record of a fatal signal on the calling thread. *claimed
// is 0 when the thread already owned the crash (a crash inside the writer).
static u32 write_exception(int signal, const siginfo_t *info, void *ucontext, u32 *claimed)
{
    u64 self = current_tid();
    *claimed = claim_crash(self);
    if (!*claimed) return 0;
    capture_fault(signal, info, ucontext, &g_crash.crash);
    const ThreadCapture *c = &g_crash.crash;
    return os_crash_write_record((u32)signal, signal_name(signal),
                                 fault_address(signal, info, &c->registers), &c->registers,
                                 c->frames, c->frame_count, self, os_crash_lane_of_thread(self));
}

u32 os_crash_write_exception(int signal, const siginfo_t *info, void *ucontext)
{
    u32 claimed;
    return write_exception(signal, info, ucontext, &claimed);
}

// The report of a fatal signal on the calling thread, from the capture just taken.
static void report_signal(int signal, const siginfo_t *info)
{
    const ThreadCapture *c = &g_crash.crash;
    u64 fault = fault_address(signal, info, &c->registers);
    OsCrashReport r = {};
    r.name = os_crash_exception_name(signal, info ? info->si_code : 0, fault,
                                     c->registers.r[OS_CRASH_RSP]);
    r.code = (u32)signal;
    r.address = c->registers.r[OS_CRASH_RIP];
    r.access = OS_CRASH_ACCESS_NONE;
    if (strcmp(r.name, "ACCESS_VIOLATION") == 0 && info && info->si_code > 0) {
        r.access = os_crash_access_kind(c->registers.fault_error);
        r.access_address = fault;
    }
    r.registers = &c->registers;
    r.frames = c->frames;
    r.frame_count = c->frame_count;
    os_crash_report_write(&r);
}

// Hands the signal to the handler installed before ours; when there was none, or it returns,
// the default action ends the process. Never returns into the faulting code.
[[noreturn]] static void chain_or_die(int signal, siginfo_t *info, void *ucontext)
{
    const struct sigaction *prev = &g_crash.previous[signal];
    if (prev->sa_flags & SA_SIGINFO) {
        if (prev->sa_sigaction) prev->sa_sigaction(signal, info, ucontext);
    } else if (prev->sa_handler != SIG_DFL && prev->sa_handler != SIG_IGN) {
        prev->sa_handler(signal);
    }
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    syscall(SYS_tgkill, getpid(), (pid_t)current_tid(), signal);
    _exit(128 + signal);
}

void os_crash_unhandled_filter(int signal, siginfo_t *info, void *ucontext)
{
    int saved_errno = errno;
    u32 claimed;
    write_exception(signal, info, ucontext, &claimed);
    if (claimed) report_signal(signal, info);
    errno = saved_errno;
    chain_or_die(signal, info, ucontext);
}

void os_crash_on_abort(int signal, siginfo_t *info, void *ucontext)
{
    os_crash_unhandled_filter(signal, info, ucontext);
}

// --- the watchdog's capture of another thread -------------------------------------------

static void capture_handler(int, siginfo_t *info, void *ucontext)
{
    int saved_errno = errno;
    CaptureRequest *rq = &g_crash.request;
    u32 expected = CAPTURE_REQUESTED;
    bool asked = info && info->si_code == SI_TKILL && info->si_pid == getpid() &&
                 __atomic_load_n(&rq->target, __ATOMIC_ACQUIRE) == (u32)current_tid();
    if (asked && __atomic_compare_exchange_n(&rq->state, &expected, (u32)CAPTURE_RUNNING, false,
                                             __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        capture_signal_thread(ucontext, &rq->capture);
        __atomic_store_n(&rq->state, (u32)CAPTURE_DONE, __ATOMIC_RELEASE);
        futex_wake(&rq->state);
        // Parked until the record is written, so the stack stays as recorded.
        while (!__atomic_load_n(&rq->resume, __ATOMIC_ACQUIRE)) futex_wait(&rq->resume, 0, nullptr);
    }
    errno = saved_errno;
}

// Captures thread_id (or the caller); returns the capture and sets *thread to whose it is.
static const ThreadCapture *capture_for_watchdog(u64 thread_id, u64 self, u64 *thread)
{
    CaptureRequest *rq = &g_crash.request;
    if (thread_id != 0 && thread_id != self && thread_id <= 0x7fffffff &&
        __atomic_load_n(&g_crash.capture_ready, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&rq->resume, 0u, __ATOMIC_RELEASE);
        __atomic_store_n(&rq->target, (u32)thread_id, __ATOMIC_RELEASE);
        __atomic_store_n(&rq->state, (u32)CAPTURE_REQUESTED, __ATOMIC_RELEASE);
        if (syscall(SYS_tgkill, getpid(), (pid_t)thread_id, g_crash.capture_signal) == 0) {
            u64 deadline = monotonic_ns() + (u64)OS_CRASH_CAPTURE_WAIT_MS * 1000000ull;
            futex_wait_until(&rq->state, CAPTURE_REQUESTED, deadline);
            u32 expected = CAPTURE_REQUESTED;
            if (!__atomic_compare_exchange_n(&rq->state, &expected, (u32)CAPTURE_CANCELLED, false,
                                             __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                // The target is walking its stack: give it the same time again.
                futex_wait_until(&rq->state, CAPTURE_RUNNING, deadline + (u64)OS_CRASH_CAPTURE_WAIT_MS * 1000000ull);
            }
        } else {
            __atomic_store_n(&rq->state, (u32)CAPTURE_CANCELLED, __ATOMIC_RELEASE);
        }
        if (__atomic_load_n(&rq->state, __ATOMIC_ACQUIRE) == CAPTURE_DONE) {
            *thread = thread_id;
            return &rq->capture;
        }
    }
    capture_self(&g_crash.self);
    *thread = self;
    return &g_crash.self;
}

// Lets a parked target go on. Also done when the capture timed out, in case it finishes late.
static void resume_target(void)
{
    __atomic_store_n(&g_crash.request.resume, 1u, __ATOMIC_RELEASE);
    futex_wake(&g_crash.request.resume);
}

// The watchdog's record; *out receives the capture it used (null when not claimed).
static u32 watchdog_record(u64 thread_id, const ThreadCapture **out)
{
    *out = nullptr;
    u64 self = current_tid();
    if (!claim_crash(self)) return 0;
    u64 thread = self;
    const ThreadCapture *c = capture_for_watchdog(thread_id, self, &thread);
    u32 ok = os_crash_write_record(WATCHDOG_SIGNAL, "LANE_WATCHDOG", 0, &c->registers, c->frames,
                                   c->frame_count, thread, os_crash_lane_of_thread(thread));
    resume_target();
    *out = c;
    return ok;
}

u32 os_crash_write_watchdog(u64 native_thread_id)
{
    const ThreadCapture *c;
    return watchdog_record(native_thread_id, &c);
}

void os_crash_dump_and_abort(u64 native_thread_id)
{
    const ThreadCapture *c;
    watchdog_record(native_thread_id, &c);
    // The report belongs to the installed crash handling, like the one of a fatal signal.
    if (c && __atomic_load_n(&g_crash.handlers_installed, __ATOMIC_ACQUIRE)) {
        OsCrashReport r = {};
        r.name = "LANE_WATCHDOG";
        r.code = WATCHDOG_SIGNAL;
        r.address = c->registers.r[OS_CRASH_RIP];
        r.access = OS_CRASH_ACCESS_NONE;
        r.registers = &c->registers;
        r.frames = c->frames;
        r.frame_count = c->frame_count;
        os_crash_report_write(&r);
    }
    abort();
}

// --- installing the handlers ------------------------------------------------------------

static _Unwind_Reason_Code count_frame(struct _Unwind_Context *, void *arg)
{
    ++*(u32 *)arg;
    return _URC_NO_REASON;
}

u32 os_crash_handlers_install(void)
{
    if (__atomic_exchange_n(&g_crash.handlers_installed, 1u, __ATOMIC_ACQ_REL))
        return __atomic_load_n(&g_crash.handlers_ok, __ATOMIC_ACQUIRE);

    // Whatever the unwinder and the clock set up on first use happens now, not in a crash.
    u32 frames = 0;
    _Unwind_Backtrace(count_frame, &frames);
    tzset();
    os_crash_report_prepare();
    u64 probe = 0;
    if (!os_crash_safe_read(&probe, (u64)&frames, sizeof frames) &&
        pipe2(g_crash.safe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_crash.safe_pipe[0] = g_crash.safe_pipe[1] = -1;
    }

    bool ok = true;
    static const int fatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
    for (int s : fatal) {
        struct sigaction sa = {};
        sa.sa_sigaction = s == SIGABRT ? os_crash_on_abort : os_crash_unhandled_filter;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ok = sigaction(s, &sa, &g_crash.previous[s]) == 0 && ok;
    }
    g_crash.capture_signal = SIGRTMIN + OS_CRASH_CAPTURE_SIGNAL_OFFSET;
    struct sigaction cap = {};
    cap.sa_sigaction = capture_handler;
    cap.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&cap.sa_mask);
    bool capture_ok = sigaction(g_crash.capture_signal, &cap, nullptr) == 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, g_crash.capture_signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    __atomic_store_n(&g_crash.capture_ready, capture_ok ? 1u : 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&g_crash.handlers_ok, ok && capture_ok ? 1u : 0u, __ATOMIC_RELEASE);
    return ok && capture_ok ? 1 : 0;
}
