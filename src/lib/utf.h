// utf.h: UTF-8 and UTF-16 conversion, single code points, surrogate pairs arriving one unit at
// a time, and where a line of CJK text may break.
// Malformed input never fails: each byte that does not start a valid UTF-8 sequence, and each
// lone surrogate, becomes one U+FFFD. Conversions count the whole input's size and store only
// what fits; nothing is NUL-terminated. All functions are pure.
#pragma once

#include "lib/base.h"

static const u32 UTF_INVALID = 0xFFFFFFFFu;
static const u32 UTF_REPLACEMENT = 0xFFFDu;

// Decodes the sequence at position: returns its byte count and the code point, or 1 and
// UTF_INVALID for anything malformed (invalid lead, truncated, bad continuation, overlong,
// surrogate, above U+10FFFF) and for a position at or past the end.
u32 utf8_decode_one(const char *bytes, u32 length, u32 position, u32 *code_point);
// Checks UTF-8 that arrives in pieces by the rules of utf8_decode_one: a sequence split between
// pieces is judged once its last byte comes. *state starts at 0 and carries the open sequence to
// the next piece. 0 at the first malformed sequence, else 1; the text ends whole when *state is
// back at 0. Work is linear in the bytes fed.
u32 utf8_check_feed(u32 *state, const char *bytes, u64 length);
// Writes 1 to 4 bytes; surrogates and values above U+10FFFF write nothing and return 0.
u32 utf8_encode_one(u32 code_point, char *out);
// Returns the units the whole input needs; stores those whose index is below capacity.
u32 utf8_to_utf16(const char *bytes, u32 length, u16 *out, u32 capacity);
// Returns the bytes the whole input needs; a code point is stored only when all its bytes fit,
// and nothing after the first one that does not.
u32 utf16_to_utf8(const u16 *units, u32 count, char *out, u32 capacity);
// Joins surrogate pairs fed one unit at a time; 1 when *code_point is ready. *state holds a
// pending high surrogate (0 when none).
u32 utf16_surrogate_feed(u32 *state, u32 unit, u32 *code_point);

// 1 for characters around which a line may break (ideographs, Hangul, kana but small kana,
// full-width letters and digits).
u32 text_is_cjk(u32 code_point);
// 1 when a line may break between two adjacent characters not separated by blanks.
u32 text_can_break_between(u32 previous, u32 next);
