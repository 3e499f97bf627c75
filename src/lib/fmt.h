// fmt.h: the "%" formatter every message, log line, assertion text and generated file name
// goes through.
// A format holds "%" placeholders; every "%" takes the next argument while any are left, and a
// "%" with none left is copied as it is (there is no escape). Arguments come as a typed list
// built at the call site, so a format never says what type an argument has and a wrong count
// cannot read past the list:
//     char line[256];
//     fmt_buf(line, sizeof line, "loaded % in % ms (%)", name, ms, fmt_bytes(size));
//     sb_appendf(&sb, "% of %", fmt_hex(id, 8), count);
// Output is bounded: fmt_format never writes past its capacity, always NUL-terminates and
// reports truncation. Nothing here allocates except fmt_alloc (from the caller's allocator) and
// a growable builder growing; no call takes scratch memory, so the formatter is safe on any
// thread and inside the logger and the assertion path.
// Values that cannot be printed as numbers print as "nan", "inf", "-inf" or in exponent form
// ("1.5e+20") when they are too large for fixed notation.
#pragma once

#include "lib/base.h"
#include "lib/string.h"

#include <type_traits>

struct Allocator;
struct StringBuilder;
struct TypeDesc;

enum FmtKind : i32 {
    FMT_F64 = 0,
    FMT_I64 = 1,
    FMT_U64 = 2,
    FMT_CHAR = 3,
    FMT_CSTR = 4,
    FMT_HEX = 5,
    FMT_STRING = 6,    // counted string, NULs included
    FMT_REFLECTED = 7, // value of a reflected type
    FMT_DATETIME = 8,  // date-time by pattern
    FMT_BYTES = 9,     // byte size: "1.5 KB"
};

// The date-time record printed by pattern (filled by the platform's local-time call).
struct FmtDateTime {
    u32 year, month, day, hour, minute, second;
};

struct FmtCounted {
    u64 len; // the low 32 bits are used
    const char *data;
};

struct FmtReflected {
    const void *value;
    const TypeDesc *type;
};

struct FmtDate {
    FmtDateTime dt;
    const char *pattern;
};

// One typed argument: a kind, two formatting bytes and a 32-byte payload.
struct FmtArg {
    i32 kind;
    u8 precision; // FMT_F64: 0 = two decimals, trailing zeros dropped; p = exactly p - 1 decimals
    u8 width;     // FMT_U64, FMT_HEX: minimum digits, zero-padded; 0 = none
    union {
        f64 f;
        i64 i;
        u64 u;
        char c;
        const char *cstr;
        FmtCounted str;
        FmtReflected refl;
        FmtDate date;
        u8 payload[32];
    };
};
static_assert(sizeof(FmtArg) == 40, "FmtArg is a kind, two bytes and a 32-byte payload");

struct FmtArgs {
    const FmtArg *args;
    u8 count;
};

// ---- the core calls ----

// Formats into out (capacity bytes, NUL included) and returns the bytes written without the
// NUL. *truncated (when given) is 1 when the text did not fit. A null out, a capacity of 0 or a
// null format writes nothing and returns 0. A null argument list is an empty one.
u64 fmt_format(char *out, u64 capacity, const char *format, const FmtArgs *args, u32 *truncated);
u64 fmt_format_simple(char *out, u64 capacity, const char *format, const FmtArgs *args);
// The whole formatted text in memory from the allocator (NUL-terminated).
String fmt_alloc(Allocator *allocator, const char *format, const FmtArgs *args);
// 0, or -1 when not all of the text fitted (a fixed builder, or one that could not grow).
i32 sb_appendf(StringBuilder *sb, const char *format, const FmtArgs *args);
// The number text of FMT_F64 and FMT_BYTES; out needs room for 64 bytes.
u32 fmt_f64(f64 x, char *out, u32 decimals, u32 fixed);
// Decimal with leading zeros up to min_digits; never more than room characters, no NUL.
u64 fmt_u64_padded(char *out, u64 room, u64 value, u32 min_digits);
// Prints the record by pattern ("yyyy", "MM", "dd", "HH", "mm", "ss"; anything else copied).
u64 fmt_datetime(const FmtDateTime *dt, const char *pattern, char *out, u64 capacity);
// "{ name: value, ... }" of a reflected struct; a union shows as the alternative its tag picks
// (reflect.h), and not at all for an unknown tag.
i32 sb_append_reflected(StringBuilder *sb, const void *value, const TypeDesc *type);

// ---- building arguments at call sites ----

inline FmtArg fmt_hex(u64 v, u8 width = 0)
{
    FmtArg a{};
    a.kind = FMT_HEX;
    a.width = width;
    a.u = v;
    return a;
}
inline FmtArg fmt_width(u64 v, u8 width)
{
    FmtArg a{};
    a.kind = FMT_U64;
    a.width = width;
    a.u = v;
    return a;
}
inline FmtArg fmt_bytes(u64 n)
{
    FmtArg a{};
    a.kind = FMT_BYTES;
    a.u = n;
    return a;
}
// Exactly `decimals` decimals (at most 17 are printed).
inline FmtArg fmt_prec(f64 x, u8 decimals)
{
    FmtArg a{};
    a.kind = FMT_F64;
    a.precision = (u8)(decimals < 254 ? decimals + 1 : 255);
    a.f = x;
    return a;
}
inline FmtArg fmt_str(const char *data, u64 len)
{
    FmtArg a{};
    a.kind = FMT_STRING;
    a.str = FmtCounted{len, data};
    return a;
}
inline FmtArg fmt_refl(const void *value, const TypeDesc *type)
{
    FmtArg a{};
    a.kind = FMT_REFLECTED;
    a.refl = FmtReflected{value, type};
    return a;
}
inline FmtArg fmt_date(const FmtDateTime &dt, const char *pattern)
{
    FmtArg a{};
    a.kind = FMT_DATETIME;
    a.date = FmtDate{dt, pattern};
    return a;
}

template <typename T> struct FmtIsFixedString : std::false_type {};
template <> struct FmtIsFixedString<String32Bytes> : std::true_type {};
template <> struct FmtIsFixedString<String64Bytes> : std::true_type {};
template <> struct FmtIsFixedString<String128Bytes> : std::true_type {};
template <> struct FmtIsFixedString<String256Bytes> : std::true_type {};
template <> struct FmtIsFixedString<String512Bytes> : std::true_type {};

// The kind an argument gets from its type: floats 0, signed integers 1, unsigned integers and
// bool 2, char 3, C strings (and string literals) 4, String and fixed strings 6, enums as their
// underlying integer, other pointers as hexadecimal addresses. Anything else does not compile.
template <typename T> inline FmtArg fmt_arg(const T &v)
{
    FmtArg a{};
    if constexpr (std::is_same_v<T, FmtArg>) {
        a = v;
    } else if constexpr (std::is_same_v<T, bool>) {
        a.kind = FMT_U64;
        a.u = v ? 1 : 0;
    } else if constexpr (std::is_same_v<T, char>) {
        a.kind = FMT_CHAR;
        a.c = v;
    } else if constexpr (std::is_enum_v<T>) {
        return fmt_arg((std::underlying_type_t<T>)v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        a.kind = FMT_I64;
        a.i = (i64)v;
    } else if constexpr (std::is_integral_v<T>) {
        a.kind = FMT_U64;
        a.u = (u64)v;
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = FMT_F64;
        a.f = (f64)v;
    } else if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, char *>) {
        a.kind = FMT_CSTR;
        a.cstr = v;
    } else if constexpr (std::is_array_v<T> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
        a.kind = FMT_CSTR;
        a.cstr = v;
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        a.kind = FMT_CSTR;
        a.cstr = nullptr;
    } else if constexpr (std::is_pointer_v<T>) {
        a.kind = FMT_HEX;
        a.u = (u64)(uintptr_t)v;
    } else if constexpr (std::is_same_v<T, String>) {
        a.kind = FMT_STRING;
        a.str = FmtCounted{v.len, v.value};
    } else if constexpr (FmtIsFixedString<T>::value) {
        a.kind = FMT_STRING;
        a.str = FmtCounted{v.len < sizeof(v.value) ? v.len : (u32)sizeof(v.value) - 1, v.value};
    } else {
        static_assert(sizeof(T) == 0, "this type has no \"%\" form: convert it or use fmt_* helpers");
    }
    return a;
}

// The arguments of one call, on the caller's stack for the length of the full expression.
template <u32 N> struct FmtPack {
    FmtArg items[N ? N : 1];
    FmtArgs list;
    template <typename... A> explicit FmtPack(const A &...a) : items{fmt_arg(a)...}, list{items, (u8)N} {}
    FmtPack(const FmtPack &) = delete;
    FmtPack &operator=(const FmtPack &) = delete;
    const FmtArgs *args() const { return &list; }
};

template <typename... A> inline FmtPack<sizeof...(A)> fmt_args(const A &...a)
{
    static_assert(sizeof...(A) <= 255, "a format takes at most 255 arguments");
    return FmtPack<sizeof...(A)>(a...);
}

// Keeps the variadic forms below from taking an argument list meant for the core calls.
template <typename T>
inline constexpr bool fmt_is_arg_list = std::is_same_v<T, FmtArgs *> || std::is_same_v<T, const FmtArgs *> ||
                                        std::is_same_v<T, std::nullptr_t>;
template <typename... A>
concept FmtValues = !(sizeof...(A) == 1 && (fmt_is_arg_list<std::remove_cvref_t<A>> && ...));

template <typename... A> inline u64 fmt_buf(char *out, u64 capacity, const char *format, const A &...a)
{
    return fmt_format(out, capacity, format, fmt_args(a...).args(), nullptr);
}

template <typename... A>
    requires FmtValues<A...>
inline i32 sb_appendf(StringBuilder *sb, const char *format, const A &...a)
{
    return sb_appendf(sb, format, fmt_args(a...).args());
}

template <typename... A>
    requires FmtValues<A...>
inline String fmt_alloc(Allocator *allocator, const char *format, const A &...a)
{
    return fmt_alloc(allocator, format, fmt_args(a...).args());
}
