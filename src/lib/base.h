// base.h: fixed-width types, size helpers and the assertion macros every module uses.
// Assertions are for broken invariants only; bad input is reported by return value.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef float f32;
typedef double f64;
typedef u32 b32;

#define JX_KB(n) ((u64)(n) << 10)
#define JX_MB(n) ((u64)(n) << 20)
#define JX_GB(n) ((u64)(n) << 30)
#define JX_COUNTOF(a) (sizeof(a) / sizeof((a)[0]))

// Breakpoint trap: the crash capture turns it into a crash record and report.
#define JX_TRAP() __asm__ volatile("int3")

// Reports a failed assertion ("assert triggered: <expr>") at ERROR. The caller traps right after.
void jx_assert_report(const char *expr, const char *file, u32 line);

#define JX_ASSERT(cond)                                        \
    do {                                                       \
        if (__builtin_expect(!(cond), 0)) {                    \
            jx_assert_report(#cond, __FILE__, (u32)__LINE__);  \
            JX_TRAP();                                         \
            __builtin_unreachable();                           \
        }                                                      \
    } while (0)
