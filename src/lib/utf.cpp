/*
 * Decodes, checks and encodes UTF-8, converts it to and from UTF-16, and decides where a line may
 * break next to East Asian characters. Whole-buffer conversion and piecewise checking both rest on
 * one strict decoder, which steps a single byte past bad input so that its callers can
 * resynchronise. Nothing is kept between calls here: the two feed functions hold an unfinished
 * sequence in a u32 owned by the caller, which must be 0 at the start of each stream. The break
 * test works on pairs of decoded code points, using a character class and two punctuation sets.
 */
#include "lib/utf.h"

static bool is_cont(u8 b) { return (b & 0xC0) == 0x80; }

// The byte count of a sequence that starts with b0, 0 for a byte that starts none.
static u32 sequence_length(u8 b0)
{
    // Only the prefix bits are tested, so 0xC0 and 0xF5 still get a length here; the range checks
    // in utf8_decode_one reject them.
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0) return 2;
    if ((b0 & 0xF0) == 0xE0) return 3;
    if ((b0 & 0xF8) == 0xF0) return 4;
    return 0;
}

// Failure shows only in *code_point, since a valid ASCII byte also returns 1. The result is never
// 0, so a loop that adds it always advances. Example: E2 82 AC gives 2, then 0x82, then 0x20AC,
// and returns 3.
u32 utf8_decode_one(const char *bytes, u32 length, u32 position, u32 *code_point)
{
    static const u8 lead_bits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const u32 smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    *code_point = UTF_INVALID;
    if (!bytes || position >= length) return 1;
    const u8 *s = (const u8 *)bytes + position;
    u32 need = sequence_length(s[0]);
    if (!need || length - position < need) return 1;
    u32 cp = s[0] & lead_bits[need];
    for (u32 i = 1; i < need; i++) {
        if (!is_cont(s[i])) return 1;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Refuses overlong forms (C0 80 would decode to 0, below the two-byte minimum 0x80),
    // surrogates and values past the Unicode range.
    if (cp < smallest[need] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 1;
    *code_point = cp;
    return need;
}

// The state of utf8_check_feed for an open sequence: its byte count in the low byte, its bytes
// above.
static u32 open_sequence(const u8 *bytes, u32 count)
{
    // At most three bytes are ever open, so count and bytes fit in 32 bits: E2 82 becomes
    // 0x0082E202.
    u32 state = count;
    for (u32 i = 0; i < count; i++) state |= (u32)bytes[i] << (8 * (i + 1));
    return state;
}

// Returns 0 once a malformed sequence is found. A return of 1 with a nonzero *state means the text
// so far ends inside a sequence, so at the end of the stream the caller must also check that
// *state is 0.
u32 utf8_check_feed(u32 *state, const char *bytes, u64 length)
{
    const u8 *s = (const u8 *)bytes;
    u64 at = 0;
    u32 held = *state & 0xFF;
    if (held) {
        u8 seq[4];
        for (u32 i = 0; i < held; i++) seq[i] = (u8)(*state >> (8 * (i + 1)));
        u32 need = sequence_length(seq[0]);
        while (held < need && at < length) seq[held++] = s[at++];
        // The piece ran out first. Continuation bytes are not examined until the sequence has its
        // full count, so a bad one is reported by a later call.
        if (held < need) {
            *state = open_sequence(seq, held);
            return 1;
        }
        u32 cp;
        utf8_decode_one((const char *)seq, need, 0, &cp);
        if (cp == UTF_INVALID) return 0;
        *state = 0;
    }
    while (at < length) {
        if (s[at] < 0x80) { // text is mostly ASCII: no call for it
            at++;
            continue;
        }
        u64 left = length - at;
        u32 need = sequence_length(s[at]);
        if (need && left < need) { // the rest comes with the next piece
            *state = open_sequence(s + at, (u32)left);
            return 1;
        }
        u32 cp;
        // Four bytes hold the longest sequence, and the cap keeps a 64-bit remainder from being
        // cut by the u32 parameter.
        at += utf8_decode_one(bytes + at, (u32)(left < 4 ? left : 4), 0, &cp);
        if (cp == UTF_INVALID) return 0;
    }
    *state = 0;
    return 1;
}

u32 utf8_encode_one(u32 cp, char *out)
{
    u8 *o = (u8 *)out;
    if (cp < 0x80) {
        o[0] = (u8)cp;
        return 1;
    }
    if (cp < 0x800) {
        o[0] = (u8)(0xC0 | (cp >> 6));
        o[1] = (u8)(0x80 | (cp & 0x3F));
        return 2;
    }
    // Surrogates lie below 0x10000, so this must come before the three-byte case.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp < 0x10000) {
        o[0] = (u8)(0xE0 | (cp >> 12));
        o[1] = (u8)(0x80 | ((cp >> 6) & 0x3F));
        o[2] = (u8)(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return 0;
    o[0] = (u8)(0xF0 | (cp >> 18));
    o[1] = (u8)(0x80 | ((cp >> 12) & 0x3F));
    o[2] = (u8)(0x80 | ((cp >> 6) & 0x3F));
    o[3] = (u8)(0x80 | (cp & 0x3F));
    return 4;
}

// Returns the units the whole text needs, even with a null out or too small a capacity; a result
// above capacity means the output was cut. No terminator is added.
u32 utf8_to_utf16(const char *bytes, u32 length, u16 *out, u32 capacity)
{
    u32 n = 0;
    u32 pos = 0;
    while (bytes && pos < length) {
        u32 cp;
        u32 used = utf8_decode_one(bytes, length, pos, &cp);
        pos += used;
        if (cp == UTF_INVALID) cp = UTF_REPLACEMENT;
        if (cp >= 0x10000) {
            // Example: 0x1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            cp -= 0x10000;
            if (out && n < capacity) out[n] = (u16)(0xD800 | (cp >> 10));
            n++;
            if (out && n < capacity) out[n] = (u16)(0xDC00 | (cp & 0x3FF));
            n++;
        } else {
            if (out && n < capacity) out[n] = (u16)cp;
            n++;
        }
    }
    return n;
}

u32 utf16_to_utf8(const u16 *units, u32 count, char *out, u32 capacity)
{
    u32 n = 0;
    bool writing = out != nullptr;
    for (u32 i = 0; units && i < count; i++) {
        u32 cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Without this the encoder would return 0 and the lone surrogate would vanish from the
            // output.
            cp = UTF_REPLACEMENT;
        }
        char tmp[4];
        u32 len = utf8_encode_one(cp, tmp);
        // Once a sequence does not fit, writing stays off, so the output is a prefix of whole
        // characters and capacity - n cannot wrap. With capacity 4, the text 0x20AC 0x20AC 'A'
        // writes three bytes and returns 7.
        if (writing && capacity - n >= len) {
            for (u32 k = 0; k < len; k++) out[n + k] = tmp[k];
        } else {
            writing = false;
        }
        n += len;
    }
    return n;
}

// Returns 1 when *code_point was set. A high surrogate waits in *state; it is dropped if anything
// but a low one follows, and a low one without a high is dropped too.
u32 utf16_surrogate_feed(u32 *state, u32 unit, u32 *code_point)
{
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        *state = unit;
        return 0;
    }
    u32 high = *state;
    *state = 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (!high) return 0;
        *code_point = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
        return 1;
    }
    *code_point = unit;
    return 1;
}

static bool is_small_hiragana(u32 c)
{
    switch (c) {
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: case 0x3063:
    case 0x3083: case 0x3085: case 0x3087: case 0x308E: case 0x3095: case 0x3096:
        return true;
    default:
        return false;
    }
}

// The same twelve kana as in is_small_hiragana, each 0x60 higher; keep the two lists in step.
static bool is_small_katakana(u32 c)
{
    switch (c) {
    case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7: case 0x30A9: case 0x30C3:
    case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE: case 0x30F5: case 0x30F6:
        return true;
    default:
        return false;
    }
}

static bool in(u32 c, u32 lo, u32 hi) { return c >= lo && c <= hi; }

u32 text_is_cjk(u32 c)
{
    if (in(c, 0x4E00, 0x9FFF) || in(c, 0xAC00, 0xD7A3)) return 1;
    // Small kana count as not CJK, so two in a row offer no break between them.
    if (in(c, 0x3041, 0x3096)) return !is_small_hiragana(c);
    if (in(c, 0x30A1, 0x30FA)) return !is_small_katakana(c);
    if (in(c, 0x2E80, 0x2FFF) || c == 0x3006 || c == 0x3007 || c == 0x30FF || in(c, 0x3400, 0x4DBF)) return 1;
    if (in(c, 0xF900, 0xFAFF) || in(c, 0xFF10, 0xFF19) || in(c, 0xFF21, 0xFF3A) || in(c, 0xFF41, 0xFF5A)) return 1;
    if (in(c, 0x20000, 0x2FFFD) || in(c, 0x30000, 0x3FFFD)) return 1;
    return 0;
}

// Closing punctuation, marks that join the character before them, and small kana.
static bool no_break_before(u32 c)
{
    switch (c) {
    case '!': case '"': case '\'': case ')': case ',': case '.': case '/': case ':': case ';':
    case '?': case ']': case '}': case 0x00A0: case 0x200D: case 0x2019: case 0x201D: case 0x2060:
    case 0x3001: case 0x3002: case 0x3005: case 0x3009: case 0x300B: case 0x300D: case 0x300F:
    case 0x3011: case 0x3015: case 0x3017: case 0x3019: case 0x301B: case 0x301E: case 0x301F:
    case 0x303B: case 0x30A0: case 0xFEFF: case 0xFF01: case 0xFF09: case 0xFF0C: case 0xFF0E:
    case 0xFF1A: case 0xFF1B: case 0xFF1F: case 0xFF3D: case 0xFF5D: case 0xFF60: case 0xFF61:
        return true;
    default:
        break;
    }
    return in(c, 0x0300, 0x036F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x20D0, 0x20FF) ||
           is_small_hiragana(c) || in(c, 0x3099, 0x309E) || is_small_katakana(c) || in(c, 0x30FB, 0x30FE) ||
           in(c, 0x31F0, 0x31FF) || in(c, 0xFE00, 0xFE0F) || in(c, 0xFE20, 0xFE2F) || in(c, 0xFF63, 0xFF65) ||
           in(c, 0xFF67, 0xFF70) || in(c, 0xE0100, 0xE01EF);
}

// Opening punctuation and joiners.
static bool no_break_after(u32 c)
{
    // Straight quotes are in both sets because they may open or close; 0x00A0, 0x200D, 0x2060 and
    // 0xFEFF are in both because they bind on either side.
    switch (c) {
    case '"': case '\'': case '(': case '[': case '{': case 0x00A0: case 0x200D: case 0x2018:
    case 0x201C: case 0x2060: case 0x3008: case 0x300A: case 0x300C: case 0x300E: case 0x3010:
    case 0x3014: case 0x3016: case 0x3018: case 0x301A: case 0x301D: case 0xFEFF: case 0xFF08:
    case 0xFF3B: case 0xFF5B: case 0xFF5F: case 0xFF62:
        return true;
    default:
        return false;
    }
}

u32 text_can_break_between(u32 previous, u32 next)
{
    // A shortcut: text_is_cjk accepts nothing below 0x2E80, so such pairs would fail further down
    // anyway.
    if (previous < 0x2E80 && next < 0x2E80) return 0;
    // Pairs touching a space or control character get 0, so breaks at spaces are not reported
    // here.
    if (previous <= 0x20 || next <= 0x20) return 0;
    if (!text_is_cjk(previous) && !text_is_cjk(next)) return 0;
    // Order matters in a pair: 0x4E00 then 0x3002 stops here with 0, while 0x3002 then 0x4E00
    // passes both tests and gives 1.
    if (no_break_before(next)) return 0;
    if (no_break_after(previous)) return 0;
    return 1;
}
