// os_log.h: the logging entry points every module calls.
// Call sites use the JX_LOG_* macros with a "%" format and any arguments:
//     JX_LOG_ERROR("os", "mmap (reserve) failed. Size: %, Error: %", size, errno);
// PROVISIONAL: this stand-in prints straight to standard error until the logger and the
// formatter replace it; the macro names and their arguments are the stable interface.
#pragma once

#include "lib/base.h"

#include <stdio.h>
#include <string.h>

enum { OS_LOG_VERBOSE = 0, OS_LOG_INFO = 1, OS_LOG_WARN = 2, OS_LOG_ERROR = 3 };

namespace os_log_provisional {
inline void put(FILE *f, const char *s) { fputs(s ? s : "(null)", f); }
inline void put(FILE *f, char *s) { fputs(s ? s : "(null)", f); }
inline void put(FILE *f, double v) { fprintf(f, "%g", v); }
inline void put(FILE *f, float v) { fprintf(f, "%g", (double)v); }
inline void put(FILE *f, const void *p) { fprintf(f, "%p", p); }
template <typename T> inline void put(FILE *f, T v)
{
    if constexpr ((T)-1 < (T)0) fprintf(f, "%lld", (long long)v);
    else fprintf(f, "%llu", (unsigned long long)v);
}
inline void fmt(FILE *f, const char *s) { fputs(s, f); }
template <typename A, typename... R> inline void fmt(FILE *f, const char *s, A a, R... rest)
{
    const char *p = strchr(s, '%');
    if (!p) { fputs(s, f); return; }
    fwrite(s, 1, (size_t)(p - s), f);
    put(f, a);
    fmt(f, p + 1, rest...);
}
} // namespace os_log_provisional

#define JX_LOG(level, category, ...)                                                   \
    do {                                                                               \
        (void)(category);                                                              \
        FILE *jx_log_f = (level) >= OS_LOG_WARN ? stderr : stdout;                     \
        os_log_provisional::fmt(jx_log_f, __VA_ARGS__);                                \
        fputc('\n', jx_log_f);                                                         \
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
