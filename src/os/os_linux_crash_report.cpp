// The plain-text crash report: the exception, a symbolised stack trace and the registers, to
// standard error and to "crashes/crash_<yyyyMMdd_HHmmss>.txt" under the working folder.
//
// It runs after the native record is on disk. Symbols come from libdw (function, source file
// and line from the modules' own debug information; no separate debug files are searched, so
// nothing is fetched from anywhere in a crash) and, for what libdw cannot name, from the
// dynamic loader's exported symbols. Both may allocate and lock, which a corrupted heap can
// turn into a hang: an alarm then ends the process.
#include "os/os_crash.h"

#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "os/os_file.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Turns a crash record filled in by the caller into readable text. os_crash_report_prepare maps a
// separate stack ahead of time; os_crash_report_write lets a single call through per process,
// moves to that stack when there is one and runs write_report, which sends each part out as soon
// as it is built. The trace goes through os_crash_format_stack, where append_frame names one
// address at a time. The libdw session, the stack, both contexts and the trace text are shared
// through g_report. The functions that name a signal or an access kind use none of it.
static const u32 SYMBOL_NAME_MAX = 512;
// Largest distance between the fault address and the stack pointer, on either side, that still
// counts as a stack overflow.
static const u64 STACK_OVERFLOW_REACH = JX_KB(64);
static const u64 REPORT_STACK_BYTES = JX_MB(1);
// mprotect needs a page-aligned start, so this must stay a multiple of the page size.
static const u64 GUARD_BYTES = JX_KB(4);

struct ReportState {
    // Set by the first report and never cleared, so one process writes at most one.
    u32 started;
    u32 symbols_tried;
    Dwfl *dwfl; // null when symbol handling could not start
    u8 *stack;  // the report's own stack (above a guard page), null when none could be made
    const OsCrashReport *pending;
    // Filled by swapcontext and resumed through uc_link once the worker function returns.
    ucontext_t caller;
    ucontext_t worker;
    // Static, so the trace text takes no stack even when the report has to run on the caller's.
    char stack_text[JX_KB(64)];
};

static ReportState g_report;

// --- names -------------------------------------------------------------------------------

const char *os_crash_exception_name(int signal, int si_code, u64 fault_address, u64 rsp)
{
    switch (signal) {
    case SIGSEGV: {
        // The smaller value is subtracted from the larger because an unsigned difference would
        // wrap.
        u64 distance = fault_address > rsp ? fault_address - rsp : rsp - fault_address;
        // A positive si_code means the kernel raised the fault; signals sent with kill have zero
        // or less and carry no fault address. With rsp 0x7ffd1000, a fault at 0x7ffd0ff8 is 8
        // bytes away and counts as an overflow, while a null access is far outside the 64 KB.
        if (si_code > 0 && distance <= STACK_OVERFLOW_REACH) return "STACK_OVERFLOW";
        return "ACCESS_VIOLATION";
    }
    case SIGBUS: return si_code == BUS_ADRALN ? "DATATYPE_MISALIGNMENT" : "IN_PAGE_ERROR";
    case SIGILL: return si_code == ILL_PRVOPC ? "PRIV_INSTRUCTION" : "ILLEGAL_INSTRUCTION";
    case SIGFPE:
        switch (si_code) {
        case FPE_INTDIV: return "INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF: return "INT_OVERFLOW";
        case FPE_FLTDIV: return "FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF: return "FLT_OVERFLOW";
        case FPE_FLTUND: return "FLT_UNDERFLOW";
        case FPE_FLTRES: return "FLT_INEXACT_RESULT";
        case FPE_FLTINV: return "FLT_INVALID_OPERATION";
        default: return "UNKNOWN_EXCEPTION";
        }
    case SIGTRAP:
        // Linux on x86 reports an int3 instruction with SI_KERNEL, so both codes mean a
        // breakpoint.
        if (si_code == TRAP_BRKPT || si_code == SI_KERNEL) return "BREAKPOINT";
        if (si_code == TRAP_TRACE) return "SINGLE_STEP";
        return "UNKNOWN_EXCEPTION";
    case SIGABRT: return "ABORT";
    default: return "UNKNOWN_EXCEPTION";
    }
}

// The execute bit is tested before the write bit, and whatever has neither is a read: 0x14 gives
// execute, 0x6 write, 0x4 read.
i32 os_crash_access_kind(u32 fault_error)
{
    if (fault_error & 0x10) return OS_CRASH_ACCESS_EXECUTE;
    if (fault_error & 0x2) return OS_CRASH_ACCESS_WRITE;
    return OS_CRASH_ACCESS_READ;
}

// Any value other than read or write comes out as "executing", so write_report filters out
// OS_CRASH_ACCESS_NONE first.
static const char *access_text(i32 access)
{
    if (access == OS_CRASH_ACCESS_READ) return "reading";
    if (access == OS_CRASH_ACCESS_WRITE) return "writing";
    return "executing";
}

// --- symbols -----------------------------------------------------------------------------

// Only the debug information inside the modules themselves: never a search that could reach
// the network or read files of unknown origin while the process is dying.
static int find_no_debuginfo(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *,
                             const char *, GElf_Word, char **)
{
    return -1;
}

// The two null entries are the section address callback, which only relocatable modules need, and
// the debug file search path, which the refusing callback never uses.
static const Dwfl_Callbacks SYMBOL_CALLBACKS = {
    dwfl_linux_proc_find_elf, find_no_debuginfo, nullptr, nullptr,
};

static void symbols_init(void)
{
    if (g_report.symbols_tried) return;
    // Set before the attempt, so a failed start is not repeated.
    g_report.symbols_tried = 1;
    Dwfl *dwfl = dwfl_begin(&SYMBOL_CALLBACKS);
    if (!dwfl) return;
    dwfl_report_begin(dwfl);
    // On failure the session is released and g_report.dwfl stays null, which sends append_frame to
    // dladdr for every frame.
    if (dwfl_linux_proc_report(dwfl, getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        dwfl_end(dwfl);
        return;
    }
    g_report.dwfl = dwfl;
}

static const char *after_last_slash(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Appends a symbol name, demangled when it is a C++ name, cut to SYMBOL_NAME_MAX bytes.
static void append_symbol(StringBuilder *sb, const char *name)
{
    // Stays -1 when the demangler is not called, so the raw name is used. The _Z test matters
    // because __cxa_demangle also accepts bare type codes: a C function named "i" would come out
    // as "int".
    int status = -1;
    char *plain = name[0] == '_' && name[1] == 'Z'
                      ? abi::__cxa_demangle(name, nullptr, nullptr, &status)
                      : nullptr;
    const char *text = status == 0 && plain ? plain : name;
    u64 n = strlen(text);
    sb_append(sb, text, (u32)(n < SYMBOL_NAME_MAX ? n : SYMBOL_NAME_MAX));
    // The demangled text comes from malloc and is owned here; free accepts the null of a plain
    // name.
    free(plain);
}

// One frame's text. lookup is the address used to find the function and line: a return
// address looks at the call before it.
static void append_frame(StringBuilder *sb, u64 address, u64 lookup)
{
    const char *module_path = nullptr;
    u64 module_base = 0;
    const char *symbol = nullptr;
    u64 symbol_start = 0;
    const char *source = nullptr;
    int line = 0;

    Dwfl_Module *mod = g_report.dwfl ? dwfl_addrmodule(g_report.dwfl, lookup) : nullptr;
    if (mod) {
        Dwarf_Addr start = 0;
        const char *main_file = nullptr;
        const char *name = dwfl_module_info(mod, nullptr, &start, nullptr, nullptr, nullptr,
                                            &main_file, nullptr);
        module_path = main_file ? main_file : name;
        module_base = start;
        GElf_Off offset = 0;
        GElf_Sym sym;
        symbol = dwfl_module_addrinfo(mod, lookup, &offset, &sym, nullptr, nullptr, nullptr);
        // offset counts from the symbol's start to lookup, not to address. For a function at
        // 0x1000 and a return address 0x1025, lookup is 0x1024 and offset 0x24, so the start is
        // 0x1000 and the frame prints +0x25.
        if (symbol) symbol_start = lookup - offset;
        Dwfl_Line *dl = dwfl_module_getsrc(mod, lookup);
        if (dl) source = dwfl_lineinfo(dl, nullptr, &line, nullptr, nullptr, nullptr);
    }
    Dl_info info = {};
    // Fills in only what libdw left empty: a module or symbol already found is kept.
    if ((!module_path || !symbol) && dladdr((void *)lookup, &info)) {
        if (!module_path && info.dli_fname && info.dli_fname[0]) {
            module_path = info.dli_fname;
            module_base = (u64)info.dli_fbase;
        }
        if (!symbol && module_path && info.dli_sname) {
            symbol = info.dli_sname;
            symbol_start = (u64)info.dli_saddr;
        }
    }
    if (!module_path || !module_path[0]) {
        sb_appendf(sb, "0x%", fmt_hex(address));
        return;
    }
    const char *module = after_last_slash(module_path);
    if (symbol && symbol[0]) {
        sb_append_cstr(sb, module);
        sb_append_char(sb, '!');
        append_symbol(sb, symbol);
        sb_appendf(sb, "+0x%", fmt_hex(address - symbol_start));
        if (source && source[0]) sb_appendf(sb, " (%:%)", after_last_slash(source), line);
    } else {
        // Without a symbol the offset is from the module's load address, which stays comparable
        // between runs that load the module elsewhere.
        sb_appendf(sb, "%+0x%", module, fmt_hex(address - module_base));
    }
}

// end is exclusive and printed numbers restart at 0: start 2 and end 5 print [0] to [2]. Null
// addresses give only the heading and closing line.
u32 os_crash_format_stack(char *buffer, u32 capacity, const u64 *addresses, u32 end, u32 start)
{
    if (!buffer || capacity == 0) return 0;
    StringBuilder sb;
    sb_init(&sb, buffer, capacity);
    sb_append_cstr(&sb, "\n===== STACK TRACE =====\n");
    for (u32 i = start; addresses && i < end; ++i) {
        u64 address = addresses[i];
        sb_appendf(&sb, "  [%] ", i - start);
        // Entry 0 of the array is looked up as it stands; later ones are return addresses, which
        // may already lie in the next function or line when the call was the last instruction. The
        // test for zero keeps 0 - 1 from wrapping.
        append_frame(&sb, address, i > 0 && address ? address - 1 : address);
        sb_append_char(&sb, '\n');
    }
    sb_append_cstr(&sb, "=======================\n");
    return (u32)sb.len;
}

// --- the report --------------------------------------------------------------------------

static void write_all(int fd, const char *data, u64 size)
{
    // A negative fd writes nothing, so callers can pass the report file's descriptor even when it
    // was not opened. Short writes continue where they stopped.
    while (fd >= 0 && size) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= (u64)n;
    }
}

static void write_builder(int fd, const StringBuilder *sb) { write_all(fd, sb->data, sb->len); }

static FmtDateTime local_now(void)
{
    time_t secs = time(nullptr);
    struct tm t;
    FmtDateTime now = {};
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 become 2025 and 1. If the
    // conversion fails, all fields stay zero.
    if (localtime_r(&secs, &t))
        now = {(u32)(t.tm_year + 1900), (u32)(t.tm_mon + 1), (u32)t.tm_mday, (u32)t.tm_hour,
               (u32)t.tm_min, (u32)t.tm_sec};
    return now;
}

static void write_report(const OsCrashReport *report)
{

    // Symbol handling can hang on a corrupted heap: the alarm's default action ends the
    // process.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // A handler installed elsewhere for SIGALRM would otherwise catch the alarm and let a hang go
    // on.
    sigaction(SIGALRM, &dfl, nullptr);
    alarm(OS_CRASH_SYMBOL_ALARM_S);
    symbols_init();

    FmtDateTime now = local_now();
    // Stays -1 when the folder, the name or the open fails; the report then goes to standard error
    // alone.
    int fd = -1;
    char file_name[64];
    StringBuilder name;
    sb_init(&name, file_name, sizeof file_name);
    if (os_make_directory("crashes") &&
        sb_appendf(&name, "%/crash_%.txt", "crashes", fmt_date(now, "yyyyMMdd_HHmmss")) == 0)
        fd = open(file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    char exception_text[1024];
    StringBuilder ex;
    sb_init(&ex, exception_text, sizeof exception_text);
    sb_appendf(&ex, "\n===== FATAL EXCEPTION =====\nException: % (0x%)\nAddress: 0x%\n",
               report->name ? report->name : "UNKNOWN_EXCEPTION", fmt_hex(report->code),
               fmt_hex(report->address));
    if (report->access != OS_CRASH_ACCESS_NONE)
        sb_appendf(&ex, "Access violation % address: 0x%\n", access_text(report->access),
                   fmt_hex(report->access_address));
    // Written before any frame is looked up, so the exception is already out if symbol handling
    // hangs.
    write_builder(STDERR_FILENO, &ex);

    if (fd >= 0) {
        char stamp[64];
        u32 n = (u32)fmt_buf(stamp, sizeof stamp, "Crash dump generated at %\n",
                             fmt_date(now, "yyyy-MM-dd HH:mm:ss"));
        write_all(fd, stamp, n);
        write_builder(fd, &ex);
    }

    u32 count = report->frame_count;
    if (count > (u32)OS_CRASH_REPORT_MAX_FRAMES) count = OS_CRASH_REPORT_MAX_FRAMES;
    u32 len = os_crash_format_stack(g_report.stack_text, sizeof g_report.stack_text,
                                    report->frames, report->frames ? count : 0, 0);
    write_all(STDERR_FILENO, g_report.stack_text, len);
    write_all(fd, g_report.stack_text, len);

    // The registers go to the file only, not to standard error.
    if (fd >= 0) {
        if (report->registers) {
            const u64 *r = report->registers->r;
            char regs[1024];
            StringBuilder rb;
            sb_init(&rb, regs, sizeof regs);
            sb_append_cstr(&rb, "\nRegisters:\n");
            sb_appendf(&rb, "RAX=% RBX=% RCX=%\n", fmt_hex(r[OS_CRASH_RAX]),
                       fmt_hex(r[OS_CRASH_RBX]), fmt_hex(r[OS_CRASH_RCX]));
            sb_appendf(&rb, "RDX=% RSI=% RDI=%\n", fmt_hex(r[OS_CRASH_RDX]),
                       fmt_hex(r[OS_CRASH_RSI]), fmt_hex(r[OS_CRASH_RDI]));
            sb_appendf(&rb, "RIP=% RSP=% RBP=%\n", fmt_hex(r[OS_CRASH_RIP]),
                       fmt_hex(r[OS_CRASH_RSP]), fmt_hex(r[OS_CRASH_RBP]));
            sb_appendf(&rb, "R8 =% R9 =% R10=%\n", fmt_hex(r[OS_CRASH_R8]),
                       fmt_hex(r[OS_CRASH_R9]), fmt_hex(r[OS_CRASH_R10]));
            sb_appendf(&rb, "R11=% R12=% R13=%\n", fmt_hex(r[OS_CRASH_R11]),
                       fmt_hex(r[OS_CRASH_R12]), fmt_hex(r[OS_CRASH_R13]));
            sb_appendf(&rb, "R14=% R15=%\n", fmt_hex(r[OS_CRASH_R14]), fmt_hex(r[OS_CRASH_R15]));
            write_builder(fd, &rb);
        }
        close(fd);
        char saved[128];
        u32 n = (u32)fmt_buf(saved, sizeof saved, "\nCrash dump saved to: %\n", file_name);
        write_all(STDERR_FILENO, saved, n);
    }
    static const char closing[] = "===========================\n";
    write_all(STDERR_FILENO, closing, sizeof closing - 1);
    // Cancels the pending alarm, so a process that runs on after the report is not ended by it.
    alarm(0);
}

// makecontext starts a function without arguments here, so the report is handed over in
// g_report.pending.
static void report_on_own_stack(void) { write_report(g_report.pending); }

// Meant to run before a crash; repeated calls return 1 and keep the first mapping. After a failure
// reports still work, on the caller's stack.
u32 os_crash_report_prepare(void)
{
    if (g_report.stack) return 1;
    void *mem = mmap(nullptr, GUARD_BYTES + REPORT_STACK_BYTES, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) return 0;
    // Only the part above the guard becomes usable. Stacks grow downwards, so running past the low
    // end faults on the guard page instead of overwriting other memory.
    if (mprotect((u8 *)mem + GUARD_BYTES, REPORT_STACK_BYTES, PROT_READ | PROT_WRITE) != 0) {
        munmap(mem, GUARD_BYTES + REPORT_STACK_BYTES);
        return 0;
    }
    g_report.stack = (u8 *)mem + GUARD_BYTES;
    return 1;
}

void os_crash_report_write(const OsCrashReport *report)
{
    // The exchange returns the old value: the first caller gets 0 and goes on, later or concurrent
    // ones get 1 and return without waiting. A null report is rejected first and does not use up
    // the one chance.
    if (!report || __atomic_exchange_n(&g_report.started, 1u, __ATOMIC_ACQ_REL)) return;
    // Symbol handling needs more stack than a signal stack has: run on the report's own.
    if (g_report.stack && getcontext(&g_report.worker) == 0) {
        g_report.pending = report;
        g_report.worker.uc_stack.ss_sp = g_report.stack;
        g_report.worker.uc_stack.ss_size = REPORT_STACK_BYTES;
        g_report.worker.uc_link = &g_report.caller;
        // makecontext requires a context filled by getcontext, with uc_stack and uc_link already
        // set.
        makecontext(&g_report.worker, report_on_own_stack, 0);
        // Returns 0 only after the worker has finished and uc_link has resumed this context. If
        // the switch itself fails, the report is written on the current stack below.
        if (swapcontext(&g_report.caller, &g_report.worker) == 0) return;
    }
    write_report(report);
}
