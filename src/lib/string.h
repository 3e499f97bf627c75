// string.h: counted strings, fixed in-place strings, the tokenizer and the small text and
// path helpers every module uses.
// Text is UTF-8 bytes. A String is a view (pointer and length, not NUL-terminated in general);
// helpers that take an Allocator return NUL-terminated copies from it. Path helpers accept both
// '/' and '\' as separators. Blanks are ' ' and the bytes 9..13 everywhere here.
// Null or empty input gives the empty String, 0 or null as each function says; nothing here
// fails loudly except running out of the caller's allocator.
#pragma once

#include "lib/base.h"

struct Allocator;

// A counted view; a null value with len 0 is the empty string.
struct String {
    const char *value;
    u32 len;
};

// Fixed in-place strings for records that must not point elsewhere: at most N - 1 bytes,
// always followed by a NUL.
struct String32Bytes { u32 len; char value[32]; };
struct String64Bytes { u32 len; char value[64]; };
struct String128Bytes { u32 len; char value[128]; };
struct String256Bytes { u32 len; char value[256]; };
struct String512Bytes { u32 len; char value[512]; };

// A cursor over a String; delimiters is a NUL-terminated set of single-byte delimiters.
struct StringTokenizer {
    String text;
    u32 position;
    const char *delimiters;
};

// A view of a C string (null gives the empty String).
String string_cstr(const char *s);
inline String string_make(const char *value, u32 len) { return String{value, len}; }
template <typename Fixed> inline String string_fixed(const Fixed &f) { return String{f.value, f.len}; }

inline bool char_is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// ---- C strings and fixed strings ----

// 1 when needle occurs in haystack; 0 when either is null or haystack is empty.
u32 cstr_contains(const char *haystack, const char *needle);
// Copies up to capacity - 1 bytes and a NUL; capacity 0 writes nothing.
void cstr_copy(char *dst, const char *src, u32 capacity);
// A NUL-terminated copy of len bytes (len + 1 bytes, aligned 16, zeroed) from the allocator.
char *cstr_dup_n(Allocator *alloc, const char *src, u32 len);
// Copies min(len, capacity - 1) bytes and a NUL; capacity 0 writes nothing.
void cstr_copy_n(char *dst, u32 capacity, const char *src, u32 len);
u32 cstr_equal(const char *a, const char *b);
u32 cstr_equal_nocase(const char *a, const char *b);
u32 str_equal_sized(const char *a, u32 a_len, const char *b, u32 b_len);
// The last c in s, or null (also for null or empty s and for c = NUL).
const char *cstr_find_last(const char *s, char c);
// 1 and *out when s starts (after blanks and one sign) with a digit or '.'; else 0.
u32 cstr_parse_f32(const char *s, f32 *out);
// 1 and *out (digits up to the first non-digit, modulo 2^32) when a digit follows the blanks.
u32 cstr_parse_u32(const char *s, u32 *out);
void string64_from_cstr(String64Bytes *dst, const char *src);
void string64_from_bytes(String64Bytes *dst, const char *bytes, u32 len);

// The number reader: blanks, one sign, digits, fraction, exponent; the rest is ignored.
// Exact for up to 19 significant digits with |exponent| <= 22; out of range gives 0 or inf.
f64 str_parse_f64(const char *text, u32 len);

// ---- counted strings ----

u32 string_equal(String a, String b);
u32 string_starts_with(String s, String prefix);
u32 string_ends_with(String s, String suffix);
// A NUL-terminated copy from the allocator.
String string_from_cstr(Allocator *alloc, const char *s);
// out receives s upper-cased (ASCII) and a NUL; it must hold s.len + 1 bytes.
void string_to_upper_cstr(char *out, String s);
// A NUL-terminated copy without leading and trailing blanks; all blank gives the empty String.
String string_trim(String s, Allocator *alloc);
// A NUL-terminated copy with every occurrence of pattern (left to right, no overlap) replaced.
// An empty pattern gives a plain copy. A result longer than 4 GiB - 1 gives the empty String.
String string_replace_all(String s, String pattern, String replacement, Allocator *alloc);
// 1 and the next token, or 0 at the end of the text.
u32 string_tokenize_next(StringTokenizer *t, String *out);

// ---- paths (either separator) ----

// The part after the last separator (the whole path when there is none); a view.
String path_file_name(String path);
// A NUL-terminated copy of the part before the last separator; empty when there is none.
String path_parent_dir(String path, Allocator *alloc);
// A view from the last '.' of the file name to the end; empty when the file name has none.
String path_extension(String path);
// The file name without its last extension: a copy when a '.' was found, else a view.
String path_stem(String path, Allocator *alloc);
// a and b joined with exactly one separator ('/' when one is inserted). An empty side returns
// the other as it is (a view, which need not be NUL-terminated).
String path_join(String a, String b, Allocator *alloc);
