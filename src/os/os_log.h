// os_log.h: the one logging call every module and thread goes through, and assertion
// reporting. Call sites use the macros with a "%" format and any arguments:
//     JX_LOG_ERROR("os", "mmap (reserve) failed. Size: %, Error: %", size, errno);
//     JX_ASSERTF(n < cap, "assert triggered: % items (capacity %)", n, cap);
//
// A line reads "[T<lane>: <LEVEL> <seconds>s] <file>:<line>: <message>\n". VERBOSE and INFO
// go to standard output, everything else to standard error; on the console the seconds are
// right-aligned in eight columns and, on a terminal only, VERBOSE is grey, WARN yellow and
// ERROR red. Every line also goes, unpadded, to the 64 KB tail ring that crash records carry
// and to the session log that os_init opens. The category names the module for the reader of
// the code; the line does not show it. Nothing here fails or reports: a message that does not
// fit is cut, and unwritable destinations are skipped.
#pragma once

#include "lib/base.h"
#include "lib/fmt.h"

enum { OS_LOG_VERBOSE = 0, OS_LOG_INFO = 1, OS_LOG_WARN = 2, OS_LOG_ERROR = 3 };

enum {
    OS_LOG_TAIL_SIZE = 65536,
    OS_LOG_MESSAGE_CAPACITY = 32768,
    OS_LOG_LINE_CAPACITY = 32768 + 128,
    OS_LOG_SESSION_PATH_CAPACITY = 1024,
};

// The newest log bytes: byte k of the stream is at bytes[k % OS_LOG_TAIL_SIZE]. written
// counts every byte ever appended (wrapping at 2^32); wrapped becomes 1 once the ring has
// been filled and stays 1. The crash writer reads it without the lock.
struct OsLogTail {
    u8 bytes[OS_LOG_TAIL_SIZE];
    u32 written;
    u32 wrapped;
};

// Writes one line when level >= the minimum level. Any thread, any time (also before
// os_init, when the seconds read 0.0 and there is no session log).
void os_log(i32 level, const char *category, const char *format, const FmtArgs *args,
            const char *file, u32 line);
// Reports a failed assertion: logs at ERROR whatever level is given and whatever the minimum
// level is. The caller traps right after it returns.
void os_log_assert(i32 level, const char *format, const FmtArgs *args, const char *file,
                   u32 line);

// The minimum level (0 at start); lines below it are dropped before any other work.
i32 os_log_min_level(void);
void os_log_set_min_level(i32 level);

// Opens the session log "<folder>/session_<yyyy-MM-dd_HH-mm-ss>.log" in os_app_data_dir("logs"),
// else in "logs" under the working folder. A name already taken (another process started in
// the same second) gets "_<pid>" before ".log". os_init calls it once; later calls do nothing.
void os_log_open_session(void);
// The session log's full path, or "" when there is none.
const char *os_log_session_path(void);
// The folder session logs go into: the open session log's folder, else the one
// os_log_open_session picks. Length, or 0 with an empty buffer when it does not fit.
u32 os_log_folder(char *buffer, u32 capacity);
// 1 when name (without a folder) is a session log's name as os_log_open_session makes it:
// "session_yyyy-MM-dd_HH-mm-ss.log", or with "_<process id>" before ".log".
u32 os_log_is_session_name(const char *name);

const OsLogTail *os_log_tail(void);
// Copies the newest bytes of the ring, oldest first, into out (at most capacity). Returns the
// count. Meant for readers outside a crash (reports, tests).
u32 os_log_tail_copy(u8 *out, u32 capacity);

// The seconds text of a line: elapsed milliseconds rounded to tenths ("12.3", "1.0").
// Returns its length; out needs 16 bytes.
u32 os_log_seconds_text(f32 elapsed_ms, char *out);

template <typename... A>
inline void os_logf(i32 level, const char *category, const char *file, u32 line,
                    const char *format, const A &...args)
{
    os_log(level, category, format, fmt_args(args...).args(), file, line);
}

template <typename... A>
inline void os_log_assertf(const char *file, u32 line, const char *format, const A &...args)
{
    os_log_assert(OS_LOG_ERROR, format, fmt_args(args...).args(), file, line);
}

#define JX_LOG(level, category, ...) os_logf((level), (category), __FILE__, (u32)__LINE__, __VA_ARGS__)
#define JX_LOG_VERBOSE(category, ...) JX_LOG(OS_LOG_VERBOSE, category, __VA_ARGS__)
#define JX_LOG_INFO(category, ...) JX_LOG(OS_LOG_INFO, category, __VA_ARGS__)
#define JX_LOG_WARN(category, ...) JX_LOG(OS_LOG_WARN, category, __VA_ARGS__)
#define JX_LOG_ERROR(category, ...) JX_LOG(OS_LOG_ERROR, category, __VA_ARGS__)

// Assertion with a formatted message: the format must begin "assert triggered: ".
// Logs at ERROR, then traps (the crash capture takes it from there).
#define JX_ASSERTF(cond, ...)                                                          \
    do {                                                                               \
        if (__builtin_expect(!(cond), 0)) {                                            \
            os_log_assertf(__FILE__, (u32)__LINE__, __VA_ARGS__);                      \
            JX_TRAP();                                                                 \
            __builtin_unreachable();                                                   \
        }                                                                              \
    } while (0)
