// os_crash.h: crash capture. When the process dies (a fault, the breakpoint trap of a failed
// assertion, an abort, or the lane watchdog's verdict) it leaves one native crash record and
// a plain-text report.
//
// The record ("<id>.jxcrash" in the armed crash folder, with "last.jxcrash" one folder up as a
// hard link to it) is a text file of "key value" lines, format version 1: process facts, the
// header block the diagnostics service prepared, the faulting thread's registers and stack,
// the loaded modules with their build ids and the newest 64 KB of the log. It is written from
// a dying process: nothing on that path allocates, takes a lock or formats; file names are
// prepared at arming, memory of unknown state is read with safe reads, and output goes
// through a fixed 4 KB buffer. It is first written as "<id>.jxcrash.tmp" and renamed into
// place only when every write succeeded.
//
// The report ("crashes/crash_<yyyyMMdd_HHmmss>.txt" under the working folder, and standard
// error) comes after the record: the exception, a symbolised stack trace (libdw, else dladdr)
// and the registers. Symbolising may allocate, so an alarm ends the process if it hangs.
//
// Only the first crashing thread writes; any other thread that crashes meanwhile sleeps
// forever, and a crash inside the writer writes nothing more. A fatal signal never returns
// into the faulting code: the handler chains to the handler that was installed before it or
// restores the default action and raises the signal again.
//
// Linux forms: signal handlers on the thread's alternate stack for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP and SIGABRT; "signal" holds the POSIX signal number, "platform" is "linux".
// The stack is walked with the compiler runtime's unwinder, falling back to the leaf rule
// (return address at the stack pointer) where a frame has no unwind information. Another
// thread's registers are captured with a real-time signal (OS_CRASH_CAPTURE_SIGNAL_OFFSET
// above SIGRTMIN) whose handler copies its context and walks its own stack.
#pragma once

#include "lib/base.h"

#include <signal.h>

enum {
    OS_CRASH_PATH_CAPACITY = 1024,  // folder and file names, NUL included
    OS_CRASH_HEADER_CAPACITY = 4096,
    OS_CRASH_MAX_FRAMES = 256,
    OS_CRASH_REPORT_MAX_FRAMES = 50,
    OS_CRASH_MAX_MODULES = 2048,
    OS_CRASH_CAPTURE_SIGNAL_OFFSET = 4,
    OS_CRASH_CAPTURE_WAIT_MS = 500,
    OS_CRASH_SYMBOL_ALARM_S = 10,
};

// The registers a record lists, in its order.
enum OsCrashReg : u32 {
    OS_CRASH_RAX, OS_CRASH_RBX, OS_CRASH_RCX, OS_CRASH_RDX, OS_CRASH_RDI, OS_CRASH_RSI,
    OS_CRASH_RBP, OS_CRASH_RSP, OS_CRASH_R8, OS_CRASH_R9, OS_CRASH_R10, OS_CRASH_R11,
    OS_CRASH_R12, OS_CRASH_R13, OS_CRASH_R14, OS_CRASH_R15, OS_CRASH_RIP,
    OS_CRASH_REG_COUNT,
};

struct OsCrashRegisters {
    u64 r[OS_CRASH_REG_COUNT];
    u32 rflags;
    u32 fault_error; // the page-fault error code of a SIGSEGV (bit 1 write, bit 4 fetch)
};

// Access kinds of an access violation.
enum { OS_CRASH_ACCESS_NONE = -1, OS_CRASH_ACCESS_READ = 0, OS_CRASH_ACCESS_WRITE = 1,
       OS_CRASH_ACCESS_EXECUTE = 2 };

// What the plain-text report shows.
struct OsCrashReport {
    const char *name;        // "ACCESS_VIOLATION", "BREAKPOINT", ...
    u32 code;                // the signal number
    u64 address;             // the faulting instruction
    i32 access;              // OS_CRASH_ACCESS_*
    u64 access_address;      // the accessed address when access is not NONE
    const OsCrashRegisters *registers; // null: no register block
    const u64 *frames;       // innermost first; frames after the first are return addresses
    u32 frame_count;
};

// ---- arming -----------------------------------------------------------------------------

// Arms the native record in crash_folder (created with every parent; trailing slashes and
// backslashes removed): picks the 32-hex-digit crash id and prepares the record, temporary and
// link names and the executable path. 1 when armed, also when this call already armed it
// before; 0 for a null or empty folder, one longer than 1,023 bytes, one that cannot be
// created, a failed random generator or names that do not fit. A folder armed by
// os_crash_capture_install_default is replaced once by the first successful call here.
u32 os_crash_capture_install(const char *crash_folder);
// The diagnostics store root: "<LOCALAPPDATA (backslashes as slashes), else the per-user data
// folder>/jx", trailing slashes of the base dropped. Length, or 0 and an empty buffer when
// neither is known or the root and its NUL do not fit.
u32 os_crash_store_root(char *buffer, u32 capacity);
// The crash store used until the diagnostics services arm theirs:
// "<LOCALAPPDATA, else the per-user data folder>/jx/crashes/pending". Length, or 0 and an
// empty buffer when neither is known or the path does not fit.
u32 os_crash_default_folder(char *buffer, u32 capacity);
// Arms the default store unless a folder is armed already. 1 when capture is armed.
u32 os_crash_capture_install_default(void);
// 1 once any folder is armed.
u32 os_crash_capture_armed(void);
// Copies at most 4,096 bytes of text (null or length 0: an empty block) into the slot the
// writer is not reading, then makes it current. Every later record carries the block.
void os_crash_set_header(const char *text, u32 length);

// Installs the crash handlers for the six fatal signals and the capture signal, keeping the
// handlers installed before (they are chained to), and makes sure the unwinder is loaded.
// os_init calls it; later calls do nothing. 1 when every handler is installed.
u32 os_crash_handlers_install(void);

// ---- entry points ----------------------------------------------------------------------

// The record of a fatal signal on the calling thread (ucontext as given to the handler).
// Claims the crash first: returns 0 without writing when the calling thread already owns it;
// never returns when another thread does.
u32 os_crash_write_exception(int signal, const siginfo_t *info, void *ucontext);
// Handler of SIGABRT: the record and the report of the aborting thread, then the abort goes on.
void os_crash_on_abort(int signal, siginfo_t *info, void *ucontext);
// Handler of the other fatal signals: the record, then the report, then the chained handler or
// the default action.
void os_crash_unhandled_filter(int signal, siginfo_t *info, void *ucontext);
// The record of a stuck lane: the registers and stack of the thread with that native id, or
// the calling thread's own when the id is 0 or its own, or when the thread cannot be captured
// within 500 ms. 1 when a record was moved into place.
u32 os_crash_write_watchdog(u64 native_thread_id);
// os_crash_write_watchdog and, once the handlers are installed, the report of the same
// thread; then abort.
[[noreturn]] void os_crash_dump_and_abort(u64 native_thread_id);

// ---- the parts ---------------------------------------------------------------------------

// Writes a record (when armed) for the thread with the given registers (or none) and frames.
// Does not claim the crash: the entry points do. 1 when the record was moved into place.
u32 os_crash_write_record(u32 signal, const char *signal_name, u64 fault_address,
                          const OsCrashRegisters *registers, const u64 *frames, u32 frame_count,
                          u64 thread_id, i32 lane);
// The registers of a signal context.
void os_crash_registers_from_context(const void *ucontext, OsCrashRegisters *out);
// Walks the stack of the interrupted code of a signal context, on the thread that took the
// signal, innermost first, into frames. Returns the count (at most capacity). A fault at
// address 0 records 0 and then the caller's return address.
u32 os_crash_walk_stack(void *ucontext, u64 *frames, u32 capacity);
// The lane 0..63 whose thread has that native id, else -1.
i32 os_crash_lane_of_thread(u64 thread_id);
// Reads size bytes at address without faulting. 1 when they could all be read.
u32 os_crash_safe_read(void *out, u64 address, u64 size);

// The report's exception name of a signal: si_code tells the kinds apart; a SIGSEGV whose
// address lies at most 64 KB below the stack pointer is a stack overflow.
const char *os_crash_exception_name(int signal, int si_code, u64 fault_address, u64 rsp);
// OS_CRASH_ACCESS_* of a SIGSEGV from its page-fault error code.
i32 os_crash_access_kind(u32 fault_error);
// Sets aside the report's own stack (symbol handling needs more than a signal stack holds).
// os_crash_handlers_install calls it. 1 when the stack is there.
u32 os_crash_report_prepare(void);
// Writes the report to standard error and to "crashes/crash_<local time>.txt" under the
// working folder. Only the first call in a process writes; later calls do nothing.
void os_crash_report_write(const OsCrashReport *report);
// The stack trace text of addresses[start..end) ("\n===== STACK TRACE =====\n", one line per
// address, numbered from 0, then a closing line) into buffer, NUL-terminated and cut to fit.
// Returns its length.
u32 os_crash_format_stack(char *buffer, u32 capacity, const u64 *addresses, u32 end, u32 start);
