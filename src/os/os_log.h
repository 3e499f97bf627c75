// os_log.h: the logging entry points every module calls.
// Call sites use the JX_LOG_* macros with a "%" format and any arguments:
//     JX_LOG_ERROR("os", "mmap (reserve) failed. Size: %, Error: %", size, errno);
// PROVISIONAL: this stand-in formats through the "%" formatter and prints straight to standard
// output or error until the logger replaces it; the macro names and their arguments are the
// stable interface.
#pragma once

#include "lib/base.h"

#include "lib/fmt.h"

#include <stdio.h>

enum { OS_LOG_VERBOSE = 0, OS_LOG_INFO = 1, OS_LOG_WARN = 2, OS_LOG_ERROR = 3 };

namespace os_log_provisional {
// One line, formatted on the stack (long lines are cut), then the newline.
template <typename... A> inline void line(FILE *f, const char *format, const A &...a)
{
    char buf[4096];
    u64 n = fmt_buf(buf, sizeof buf - 1, format, a...);
    buf[n++] = '\n';
    fwrite(buf, 1, (size_t)n, f);
}
} // namespace os_log_provisional

#define JX_LOG(level, category, ...)                                                   \
    do {                                                                               \
        (void)(category);                                                              \
        FILE *jx_log_f = (level) >= OS_LOG_WARN ? stderr : stdout;                     \
        os_log_provisional::line(jx_log_f, __VA_ARGS__);                               \
    } while (0)

#define JX_LOG_VERBOSE(category, ...) JX_LOG(OS_LOG_VERBOSE, category, __VA_ARGS__)
#define JX_LOG_INFO(category, ...) JX_LOG(OS_LOG_INFO, category, __VA_ARGS__)
#define JX_LOG_WARN(category, ...) JX_LOG(OS_LOG_WARN, category, __VA_ARGS__)
#define JX_LOG_ERROR(category, ...) JX_LOG(OS_LOG_ERROR, category, __VA_ARGS__)

// Assertion with a formatted message: the format must begin "assert triggered: ".
// Logs at ERROR, then traps (the crash capture takes it from there).
#define JX_ASSERTF(cond, ...)                                                          \
    do {                                                                               \
        if (__builtin_expect(!(cond), 0)) {                                            \
            JX_LOG(OS_LOG_ERROR, nullptr, __VA_ARGS__);                                \
            fflush(stderr);                                                            \
            JX_TRAP();                                                                 \
            __builtin_unreachable();                                                   \
        }                                                                              \
    } while (0)
