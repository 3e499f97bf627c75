/*
 * Compares, searches, copies, parses and splits text held as C strings, fixed buffers or counted
 * Strings, and takes paths apart or joins them. New memory comes only from the caller's Allocator
 * through copy_bytes, and nothing here releases it. Results that are views point into the input
 * text, so they stay valid only as long as that text does. The path functions first find where the
 * file name starts and cut there. No mutable state is kept between calls; the tokenizer's position
 * lives in the caller's struct.
 */
#include "lib/string.h"

#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

// Past this the mantissa takes no more digits (one more could overflow 64 bits).
static const u64 MANTISSA_CAP = 1844674407370955160ull;
// The exponent takes another digit while it is at most this, so it peaks at 99999 * 10 + 9 =
// 999999 and cannot overflow a u32.
static const u32 EXPONENT_DIGITS_CAP = 99999;
// Indexed by the exponent itself. The table ends at 10^22 because that is the largest power of ten
// a 64-bit float holds exactly.
static const f64 EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

static bool is_separator(char c) { return c == '/' || c == '\\'; }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

// A NUL-terminated copy of len bytes (aligned 16, zeroed); null when there is no memory.
static char *copy_bytes(Allocator *alloc, const char *src, u64 len)
{
    // A null src is allowed and leaves the buffer zeroed, which is how string_replace_all and
    // path_join get room to fill in themselves.
    if (!alloc) return nullptr;
    char *p = (char *)alloc->alloc(alloc->user, len + 1, 16, 1);
    if (!p) return nullptr;
    if (src && len) memcpy(p, src, len);
    p[len] = 0;
    return p;
}

static String copy_string(Allocator *alloc, const char *src, u64 len)
{
    // With len 0 this still allocates one byte, so success gives a non-null value with len 0,
    // while a failed allocation gives a null value.
    char *p = copy_bytes(alloc, src, len);
    return p ? String{p, (u32)len} : String{};
}

String string_cstr(const char *s)
{
    return s ? String{s, (u32)strlen(s)} : String{};
}

// ---- C strings and fixed strings ----

u32 cstr_contains(const char *haystack, const char *needle)
{
    if (!haystack || !needle || !haystack[0]) return 0;
    return strstr(haystack, needle) ? 1 : 0;
}

void cstr_copy(char *dst, const char *src, u32 capacity)
{
    if (!dst || capacity == 0) return;
    u32 n = 0;
    if (src)
        while (n < capacity - 1 && src[n]) {
            dst[n] = src[n];
            n++;
        }
    dst[n] = 0;
}

char *cstr_dup_n(Allocator *alloc, const char *src, u32 len)
{
    return copy_bytes(alloc, src, len);
}

// Unlike cstr_copy, this takes capacity second and does not stop at a NUL in src, so src must have
// min(len, capacity - 1) readable bytes.
void cstr_copy_n(char *dst, u32 capacity, const char *src, u32 len)
{
    if (!dst || capacity == 0) return;
    u32 n = src ? (len < capacity - 1 ? len : capacity - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

u32 cstr_equal(const char *a, const char *b)
{
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

u32 cstr_equal_nocase(const char *a, const char *b)
{
    // Two nulls are equal; a null never equals a real string, not even an empty one.
    if (!a || !b) return a == b;
    for (;; a++, b++) {
        if (lower_ascii(*a) != lower_ascii(*b)) return 0;
        // The bytes are known to match here, so a NUL in a is also the end of b. Strings of
        // different length already differ at the shorter one's NUL, and neither is read past its
        // end.
        if (!*a) return 1;
    }
}

u32 str_equal_sized(const char *a, u32 a_len, const char *b, u32 b_len)
{
    if (a_len != b_len) return 0;
    // Two empty texts are equal whatever their pointers are, so a null value equals a non-null one
    // with length 0.
    if (a_len == 0) return 1;
    if (!a || !b) return 0;
    return memcmp(a, b, a_len) == 0;
}

const char *cstr_find_last(const char *s, char c)
{
    // strrchr counts the terminator as part of the string, so without this test a NUL c would
    // return the end of s.
    if (!s || c == 0) return nullptr;
    return strrchr(s, c);
}

u32 cstr_parse_f32(const char *s, f32 *out)
{
    if (!s) return 0;
    const char *p = s;
    while (char_is_blank(*p)) p++;
    if (*p == '-' || *p == '+') p++;
    // Checked before the parse because str_parse_f64 returns 0.0 for text without a number, which
    // could not be told from a real zero. On failure *out is left alone.
    if (!is_digit(*p) && *p != '.') return 0;
    *out = (f32)str_parse_f64(s, (u32)strlen(s));
    return 1;
}

u32 cstr_parse_u32(const char *s, u32 *out)
{
    if (!s || !s[0]) return 0;
    while (char_is_blank(*s)) s++;
    // No sign is accepted, so "-1" returns 0 and *out keeps its old value.
    if (!is_digit(*s)) return 0;
    u32 v = 0;
    for (; is_digit(*s); s++) v = v * 10u + (u32)(*s - '0');
    *out = v;
    return 1;
}

void string64_from_cstr(String64Bytes *dst, const char *src)
{
    u32 n = 0;
    if (src)
        while (n < sizeof dst->value - 1 && src[n]) {
            dst->value[n] = src[n];
            n++;
        }
    dst->value[n] = 0;
    dst->len = n;
}

void string64_from_bytes(String64Bytes *dst, const char *bytes, u32 len)
{
    // Clearing the whole buffer supplies the NUL and leaves no old bytes behind the text;
    // string64_from_cstr writes just the text and its NUL.
    memset(dst->value, 0, sizeof dst->value);
    u32 n = bytes ? (len < sizeof dst->value - 1 ? len : (u32)sizeof dst->value - 1) : 0;
    if (n) memcpy(dst->value, bytes, n);
    dst->len = n;
}

// Gathers the digits into a whole number and a power of ten, then scales once at the end. "12.5e3"
// gives mant 125 and exp10 -1 + 3 = 2, so 125 * 100 = 12500.
f64 str_parse_f64(const char *text, u32 len)
{
    if (!text) return 0.0;
    u32 i = 0;
    while (i < len && char_is_blank(text[i])) i++;
    if (i == len) return 0.0;
    bool neg = false;
    if (text[i] == '-') {
        neg = true;
        i++;
    } else if (text[i] == '+') {
        i++;
    }
    u64 mant = 0;
    // 64-bit: a long run of integer digits past the mantissa cap raises it by one each.
    i64 exp10 = 0;
    for (; i < len && is_digit(text[i]); i++) {
        // Digits past the cap are dropped, not rounded, and only their place is counted. In
        // "123456789012345678901" the first 20 digits fit and the last one raises exp10 to 1.
        if (mant > MANTISSA_CAP) exp10++;
        else mant = mant * 10 + (u64)(text[i] - '0');
    }
    if (i < len && text[i] == '.') {
        for (i++; i < len && is_digit(text[i]); i++) {
            // A dropped fraction digit needs no exponent change, as it lies below the digits
            // already kept.
            if (mant > MANTISSA_CAP) continue;
            mant = mant * 10 + (u64)(text[i] - '0');
            exp10--;
        }
    }
    if (i < len && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        bool eneg = false;
        if (i < len && (text[i] == '-' || text[i] == '+')) eneg = text[i++] == '-';
        u32 e = 0;
        for (; i < len && is_digit(text[i]); i++)
            if (e <= EXPONENT_DIGITS_CAP) e = e * 10 + (u32)(text[i] - '0');
        exp10 += eneg ? -(i64)e : (i64)e;
    }
    // Returns before scaling because zero never grows to infinity: "0e999999" would otherwise go
    // through tens of thousands of steps. The sign is kept as -0.0.
    if (mant == 0) return neg ? -0.0 : 0.0;
    f64 v = (f64)mant;
    if (exp10 > 0 && exp10 <= 22) {
        v *= EXACT_POW10[exp10];
    } else if (exp10 < 0 && exp10 >= -22) {
        // Dividing by an exact power avoids multiplying by an inexact one such as 0.1: "0.05"
        // becomes 5 / 100.
        v /= EXACT_POW10[-exp10];
    } else {
        // Steps of 10^22; once the value is 0 or infinite more steps change nothing.
        while (exp10 > 0 && v <= 1.7976931348623157e308) {
            i64 step = exp10 > 22 ? 22 : exp10;
            v *= EXACT_POW10[step];
            exp10 -= step;
        }
        while (exp10 < 0 && v != 0.0) {
            // An exponent of -50 is applied as 22, 22 and 6, which keeps the index inside the
            // table.
            i64 step = exp10 < -22 ? 22 : -exp10;
            v /= EXACT_POW10[step];
            exp10 += step;
        }
    }
    return neg ? -v : v;
}

// ---- counted strings ----

u32 string_equal(String a, String b)
{
    return str_equal_sized(a.value, a.len, b.value, b.len);
}

u32 string_starts_with(String s, String prefix)
{
    if (prefix.len == 0) return 1;
    if (prefix.len > s.len || !s.value || !prefix.value) return 0;
    return memcmp(s.value, prefix.value, prefix.len) == 0;
}

u32 string_ends_with(String s, String suffix)
{
    if (suffix.len == 0) return 1;
    if (suffix.len > s.len || !s.value || !suffix.value) return 0;
    return memcmp(s.value + s.len - suffix.len, suffix.value, suffix.len) == 0;
}

String string_from_cstr(Allocator *alloc, const char *s)
{
    if (!s) return String{};
    return copy_string(alloc, s, strlen(s));
}

void string_to_upper_cstr(char *out, String s)
{
    for (u32 i = 0; i < s.len; i++) {
        char c = s.value[i];
        // Bytes outside 'a' to 'z' pass through unchanged, so multi-byte UTF-8 stays intact and
        // the length is the same.
        out[i] = c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
    }
    out[s.len] = 0;
}

String string_trim(String s, Allocator *alloc)
{
    if (!s.value) return String{};
    u32 b = 0, e = s.len;
    while (b < e && char_is_blank(s.value[b])) b++;
    while (e > b && char_is_blank(s.value[e - 1])) e--;
    if (b == e) return String{};
    return copy_string(alloc, s.value + b, e - b);
}

// Counts the matches first, allocates the exact size, then writes. Both passes must find matches
// in the same way, or the output would not fit the buffer. Replacing "aa" with "b" in "aaa" counts
// 1, so total is 3 - 2 + 1 = 2 and the result is "ba".
String string_replace_all(String s, String pattern, String replacement, Allocator *alloc)
{
    if (!s.value || s.len == 0) return copy_string(alloc, nullptr, 0);
    if (pattern.len == 0 || !pattern.value || pattern.len > s.len) return copy_string(alloc, s.value, s.len);
    // A null replacement counts as empty, so the matches are deleted.
    u32 rep_len = replacement.value ? replacement.len : 0;
    // Sized in 64 bits: many short matches with a long replacement can pass 4 GiB.
    u64 count = 0;
    for (u32 i = 0; i + pattern.len <= s.len;) {
        if (memcmp(s.value + i, pattern.value, pattern.len) == 0) {
            count++;
            i += pattern.len;
        } else {
            i++;
        }
    }
    u64 total = (u64)s.len - count * pattern.len + count * rep_len;
    if (total >= 0xFFFFFFFFull) {
        JX_LOG_ERROR("lib", "string_replace_all: the result would be % bytes, more than a String holds; returning "
                            "the empty string",
                     total);
        return String{};
    }
    char *out = copy_bytes(alloc, nullptr, total);
    if (!out) return String{};
    u64 n = 0;
    for (u32 i = 0; i < s.len;) {
        if (i + pattern.len <= s.len && memcmp(s.value + i, pattern.value, pattern.len) == 0) {
            if (rep_len) memcpy(out + n, replacement.value, rep_len);
            n += rep_len;
            i += pattern.len;
        } else {
            out[n++] = s.value[i++];
        }
    }
    return String{out, (u32)total};
}

// Skips delimiters, then takes bytes up to the next one, so empty tokens never appear: ",a,,b"
// split on "," gives "a" and "b". The token is a view into the text, and position must start at 0
// to read from the beginning.
u32 string_tokenize_next(StringTokenizer *t, String *out)
{
    const char *delims = t->delimiters ? t->delimiters : "";
    u32 len = t->text.value ? t->text.len : 0;
    u32 p = t->position;
    while (p < len && strchr(delims, t->text.value[p]) && t->text.value[p]) p++;
    t->position = p;
    if (p >= len) return 0;
    // strchr also matches its own terminator, so a NUL byte in the text is tested separately and
    // counts as part of a token.
    u32 start = p;
    while (p < len && !(t->text.value[p] && strchr(delims, t->text.value[p]))) p++;
    t->position = p;
    *out = String{t->text.value + start, p - start};
    return 1;
}

// ---- paths ----

// Index just past the last separator, 0 when there is none.
static u32 file_name_start(String path)
{
    for (u32 i = path.len; i > 0; i--)
        if (is_separator(path.value[i - 1])) return i;
    return 0;
}

String path_file_name(String path)
{
    if (!path.value) return String{};
    u32 b = file_name_start(path);
    return String{path.value + b, path.len - b};
}

String path_parent_dir(String path, Allocator *alloc)
{
    if (!path.value) return String{};
    u32 b = file_name_start(path);
    // A path without a separator allocates nothing. For "dir/file" b is 4, and the copy takes 3
    // bytes, leaving the separator out.
    if (b == 0) return String{};
    return copy_string(alloc, path.value, b - 1);
}

// Index of the last '.' in the file name, or -1.
static i64 last_dot(String path, u32 name_start)
{
    // Stopping at name_start keeps a dot in a directory name from counting, so "dir.d/file" has no
    // extension.
    for (u32 i = path.len; i > name_start; i--)
        if (path.value[i - 1] == '.') return i - 1;
    return -1;
}

String path_extension(String path)
{
    if (!path.value) return String{};
    i64 dot = last_dot(path, file_name_start(path));
    if (dot < 0) return String{};
    return String{path.value + dot, path.len - (u32)dot};
}

String path_stem(String path, Allocator *alloc)
{
    if (!path.value) return String{};
    u32 b = file_name_start(path);
    i64 dot = last_dot(path, b);
    // This result points into path and the one below is allocated, so a caller cannot assume that
    // it owns the stem or that a NUL follows it.
    if (dot < 0) return String{path.value + b, path.len - b};
    // For "a/b.tar.gz" b is 2 and dot is 7, giving the 5 bytes "b.tar". A name such as ".cfg"
    // gives a stem of length 0.
    return copy_string(alloc, path.value + b, (u64)dot - b);
}

String path_join(String a, String b, Allocator *alloc)
{
    if (!a.value || a.len == 0) return b;
    if (!b.value || b.len == 0) return a;
    bool a_sep = is_separator(a.value[a.len - 1]);
    bool b_sep = is_separator(b.value[0]);
    const char *tail = b.value;
    u64 tail_len = b.len;
    // When both sides bring a separator, b's first one is skipped: "a/" and "/b" give "a/b".
    // Further separators are kept.
    if (a_sep && b_sep) {
        tail++;
        tail_len--;
    }
    u64 insert = (!a_sep && !b_sep) ? 1 : 0;
    u64 total = (u64)a.len + insert + tail_len;
    // Keeps the length within a u32. This case and a failed allocation both return the empty
    // String.
    if (total >= 0xFFFFFFFFull) return String{};
    char *out = copy_bytes(alloc, nullptr, total);
    if (!out) return String{};
    memcpy(out, a.value, a.len);
    if (insert) out[a.len] = '/';
    memcpy(out + a.len + insert, tail, tail_len);
    return String{out, (u32)total};
}
