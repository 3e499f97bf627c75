/*
 * Turns numbers, dates, byte sizes, strings and reflected records into text, in a caller's buffer
 * or in allocated memory. fmt_format copies the plain runs of a format string and hands each %
 * that still has an argument to render_arg, which picks the conversion by the argument's kind and
 * clips the result to the room left. Reflected records recurse between append_struct and
 * append_field, writing through a StringBuilder. fmt_alloc repeats fmt_format with a doubled
 * buffer while the text is cut, up to a size limit. Nothing is kept between calls; the shared data
 * are constants.
 */
#include "lib/fmt.h"

#include "lib/memory.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"
#include "lib/type_desc.h"

#include <charconv>
#include <math.h>
#include <string.h>

// Fixed notation stops here: x * 10^d must stay below this for the integer rounding step.
static const f64 FIXED_LIMIT = 9e18;
// Also the last index of POW10_U64 and the size of the digit buffers, so raising it means
// extending that table too.
static const u32 MAX_DECIMALS = 17;
// With the 16 digits of a full u64 this makes at most 63 characters, which fits the 64-byte buffer
// of render_arg.
static const u32 MAX_HEX_ZEROS = 47;
// Bounds the recursion of append_struct: a record field met at this depth prints as "{...}".
static const u32 REFLECT_MAX_DEPTH = 16;

// Each entry is exact in an f64, 10^22 being the largest power of ten that is, so scaling by one
// rounds only in the multiplication.
static const f64 POW10_F64[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
static const u64 POW10_U64[] = {1ull,
                                10ull,
                                100ull,
                                1000ull,
                                10000ull,
                                100000ull,
                                1000000ull,
                                10000000ull,
                                100000000ull,
                                1000000000ull,
                                10000000000ull,
                                100000000000ull,
                                1000000000000ull,
                                10000000000000ull,
                                100000000000000ull,
                                1000000000000000ull,
                                10000000000000000ull,
                                100000000000000000ull};

// Decimal digits of v at out; returns the count (at most 20).
static u32 put_u64(char *out, u64 v)
{
    char tmp[20];
    u32 n = 0;
    // Digits come out lowest first and are reversed below. The body runs once even for 0, which
    // therefore prints as "0".
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (u32 i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    return n;
}

// Copies without the terminating NUL; the caller provides the room and adds up the length.
static u32 put_text(char *out, const char *s)
{
    u32 n = (u32)strlen(s);
    memcpy(out, s, n);
    return n;
}

// NaN and the infinities; returns 0 for a finite x.
static u32 put_non_finite(char *out, f64 x)
{
    // Only a NaN differs from itself.
    if (x != x) return put_text(out, "nan");
    if (x == HUGE_VAL) return put_text(out, "inf");
    if (x == -HUGE_VAL) return put_text(out, "-inf");
    return 0;
}

// Exponent form for magnitudes fixed notation cannot hold: the mantissa with `decimals`
// decimals; unless fixed, trailing zeros and a bare point are dropped ("1.5e+20").
static u32 put_exponent_form(char *out, f64 x, u32 decimals, u32 fixed)
{
    char tmp[64];
    std::to_chars_result r = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::scientific, (int)decimals);
    u32 n = r.ec == std::errc() ? (u32)(r.ptr - tmp) : 0;
    const char *e = (const char *)memchr(tmp, 'e', n);
    // A failed conversion leaves n at 0, so nothing is found here and nothing is written.
    if (!e) {
        memcpy(out, tmp, n);
        return n;
    }
    u32 mant = (u32)(e - tmp);
    // 1.5e20 with 2 decimals arrives as "1.50e+20" and its mantissa shrinks to "1.5"; 2e19 goes
    // from "2.00" to "2", losing the point as well. The exponent is then moved up behind the
    // shortened mantissa.
    if (!fixed && memchr(tmp, '.', mant)) {
        while (mant > 0 && tmp[mant - 1] == '0') mant--;
        if (mant > 0 && tmp[mant - 1] == '.') mant--;
    }
    u32 exp_len = n - (u32)(e - tmp);
    memcpy(out, tmp, mant);
    memcpy(out + mant, e, exp_len);
    return mant + exp_len;
}

// Scales the magnitude by a power of ten to a whole number, then splits that into integer part and
// fraction in u64 arithmetic. Ties round away from zero, so -2.5 with 0 decimals gives "-3", where
// fmt_f64_short gives "-2". No NUL is written.
u32 fmt_f64(f64 x, char *out, u32 decimals, u32 fixed)
{
    u32 D = decimals > MAX_DECIMALS ? MAX_DECIMALS : decimals;
    u32 n = put_non_finite(out, x);
    if (n) return n;
    if (x < 0) {
        out[n++] = '-';
        x = -x;
    }
    // Whole values up to 2^53 print without scaling. The size test must come first, because
    // converting an f64 beyond the u64 range is undefined. Fixed output with decimals skips this
    // path so that 5 still gets its ".00".
    if (x <= 9007199254740992.0 && (f64)(u64)x == x && (!fixed || D == 0)) return n + put_u64(out + n, (u64)x);

    // Decimals are given up until the scaled value fits: 1234567.891 with 17 decimals would be
    // about 1.2e23, so d falls to 12 and the product to about 1.2e18. From 9e18 upwards not even d
    // = 0 fits, and the exponent form takes over.
    i32 d = (i32)D;
    while (d >= 0 && !(x * POW10_F64[d] < FIXED_LIMIT)) d--;
    if (d < 0) return n + put_exponent_form(out + n, x, D, fixed);

    // Rounding before the split lets a carry reach the integer part: 1.999 with 2 decimals becomes
    // 200, hence 2 and a fraction of 0.
    u64 scaled = (u64)(x * POW10_F64[d] + 0.5);
    u64 frac = scaled % POW10_U64[d];
    n += put_u64(out + n, scaled / POW10_U64[d]);
    if (d == 0) {
        // D is above 0 here when the loop had to lower d to 0; the decimals asked for are then
        // filled with zeros.
        if (fixed && D >= 1) {
            out[n++] = '.';
            for (u32 i = 0; i < D; i++) out[n++] = '0';
        }
        return n;
    }
    if (frac == 0 && !fixed) return n;
    char digits[MAX_DECIMALS];
    // Filling from the right keeps the leading zeros of the fraction: 1.05 with 2 decimals has
    // frac 5 and gives "05".
    for (i32 i = d - 1; i >= 0; i--) {
        digits[i] = (char)('0' + frac % 10);
        frac /= 10;
    }
    u32 keep = (u32)d;
    if (!fixed) {
        while (keep > 0 && digits[keep - 1] == '0') keep--;
        if (keep == 0) return n;
    }
    out[n++] = '.';
    memcpy(out + n, digits, keep);
    n += keep;
    // Decimals given up for lack of range are made good with zeros, so the count stays at D.
    if (fixed)
        for (u32 i = (u32)d; i < D; i++) out[n++] = '0';
    return n;
}

// The short float text of reflected values and sb_append_f64: at most `decimals` decimals,
// rounded half up on the signed value, trailing zeros and a bare point dropped, "-" first for
// any value below 0 (so -0.001 with 2 decimals prints "-0"). out needs 64 bytes.
static u32 fmt_f64_short(f64 x, u32 decimals, char *out)
{
    u32 n = put_non_finite(out, x);
    if (n) return n;
    i32 d = (i32)(decimals > MAX_DECIMALS ? MAX_DECIMALS : decimals);
    f64 mag = x < 0 ? -x : x;
    while (d >= 0 && !(mag * POW10_F64[d] + 1.0 < FIXED_LIMIT)) d--;
    if (d < 0) return put_exponent_form(out, x, decimals > MAX_DECIMALS ? MAX_DECIMALS : decimals, 0);
    // floor on the signed value sends ties upwards: with 2 decimals 0.125 becomes 13 and prints
    // "0.13", while -0.125 becomes -12 and prints "-0.12".
    i64 scaled = (i64)floor(x * POW10_F64[d] + 0.5);
    u64 m = scaled < 0 ? (u64)0 - (u64)scaled : (u64)scaled;
    if (x < 0) out[n++] = '-';
    n += put_u64(out + n, m / POW10_U64[d]);
    u64 frac = m % POW10_U64[d];
    // Past this point some digit is nonzero, so the trimming below cannot drop them all and leave
    // a bare point.
    if (d == 0 || frac == 0) return n;
    char digits[MAX_DECIMALS];
    for (i32 i = d - 1; i >= 0; i--) {
        digits[i] = (char)('0' + frac % 10);
        frac /= 10;
    }
    u32 keep = (u32)d;
    while (keep > 0 && digits[keep - 1] == '0') keep--;
    out[n++] = '.';
    memcpy(out + n, digits, keep);
    return n + keep;
}

// min_digits is a lower bound: 12345 with 4 prints in full. When room runs out the leading
// characters stay, so 2024 in a room of 2 gives "20". No NUL is written.
u64 fmt_u64_padded(char *out, u64 room, u64 value, u32 min_digits)
{
    char digits[20];
    u32 nd = put_u64(digits, value);
    u64 n = 0;
    for (u32 z = nd; z < min_digits && n < room; z++) out[n++] = '0';
    for (u32 i = 0; i < nd && n < room; i++) out[n++] = digits[i];
    return n;
}

// Stops at the first mismatch, the NUL included, so it does not read past the end of the pattern.
static u32 pattern_run(const char *p, char c, u32 want)
{
    for (u32 i = 0; i < want; i++)
        if (p[i] != c) return 0;
    return 1;
}

// Replaces yyyy, MM, dd, HH, mm and ss by zero-padded numbers and copies everything else, single
// letters included. Case matters: MM is the month, mm the minute. "yyyy-MM-dd" for year 2024,
// month 3, day 7 gives "2024-03-07". A null dt gives zeros.
u64 fmt_datetime(const FmtDateTime *dt, const char *pattern, char *out, u64 capacity)
{
    if (!pattern || !out || capacity == 0) return 0;
    u64 n = 0;
    const char *p = pattern;
    while (*p && n < capacity - 1) {
        u64 room = capacity - 1 - n;
        u64 value = 0;
        u32 digits = 0, consumed = 0;
        if (pattern_run(p, 'y', 4)) {
            value = dt ? dt->year : 0, digits = 4, consumed = 4;
        } else if (p[0] == 'M' && p[1] == 'M') {
            value = dt ? dt->month : 0, digits = 2, consumed = 2;
        } else if (p[0] == 'd' && p[1] == 'd') {
            value = dt ? dt->day : 0, digits = 2, consumed = 2;
        } else if (p[0] == 'H' && p[1] == 'H') {
            value = dt ? dt->hour : 0, digits = 2, consumed = 2;
        } else if (p[0] == 'm' && p[1] == 'm') {
            value = dt ? dt->minute : 0, digits = 2, consumed = 2;
        } else if (p[0] == 's' && p[1] == 's') {
            value = dt ? dt->second : 0, digits = 2, consumed = 2;
        }
        if (consumed) {
            n += fmt_u64_padded(out + n, room, value, digits);
            p += consumed;
        } else {
            out[n++] = *p++;
        }
    }
    out[n] = 0;
    return n;
}

// Renders one argument into dst (room bytes, no NUL); sets *cut when the text did not fit.
static u64 render_arg(const FmtArg *a, char *dst, u64 room, u32 *cut)
{
    char tmp[64];
    const char *text = tmp;
    u64 len = 0;
    switch (a->kind) {
    case FMT_F64:
        // Precision 0 means at most 2 decimals with trailing zeros dropped. Otherwise it holds the
        // decimals plus one: 1 asks for none, 3 for exactly two.
        len = a->precision == 0 ? fmt_f64(a->f, tmp, 2, 0) : fmt_f64(a->f, tmp, (u32)a->precision - 1, 1);
        break;
    case FMT_I64: {
        // Negating in u64 also works for the lowest i64, whose magnitude an i64 cannot hold.
        u64 mag = a->i < 0 ? (u64)0 - (u64)a->i : (u64)a->i;
        if (a->i < 0) tmp[len++] = '-';
        len += put_u64(tmp + len, mag);
        break;
    }
    case FMT_U64:
        len = a->width ? fmt_u64_padded(tmp, sizeof tmp, a->u, a->width) : put_u64(tmp, a->u);
        break;
    case FMT_CHAR:
        tmp[0] = a->c;
        len = 1;
        break;
    case FMT_CSTR:
        text = a->cstr ? a->cstr : "(null)";
        len = strlen(text);
        break;
    case FMT_HEX: {
        char digits[16];
        u32 nd = 0;
        u64 v = a->u;
        do {
            digits[nd++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        // The width is a minimum: 0x2f with width 4 gives "002f".
        for (u32 z = 0; nd + z < a->width && z < MAX_HEX_ZEROS; z++) tmp[len++] = '0';
        while (nd) tmp[len++] = digits[--nd];
        break;
    }
    case FMT_STRING:
        if (a->str.data) {
            text = a->str.data;
            len = (u32)a->str.len;
        } else {
            text = "(null)";
            len = 6;
        }
        break;
    case FMT_REFLECTED: {
        if (!a->refl.value || !a->refl.type) {
            text = "(null)";
            len = 6;
            break;
        }
        StringBuilder sb;
        // The byte beyond room exists because fmt_format keeps the last byte of its buffer out of
        // room.
        sb_init(&sb, dst, room + 1);
        sb_append_cstr(&sb, a->refl.type->name ? a->refl.type->name : "?");
        sb_append_space(&sb);
        sb_append_reflected(&sb, a->refl.value, a->refl.type);
        if (sb.len >= room) *cut = 1;
        return sb.len;
    }
    case FMT_DATETIME: {
        u64 n = fmt_datetime(&a->date.dt, a->date.pattern, dst, room + 1);
        // The length cannot exceed room, so reaching it counts as cut even if the text fitted
        // exactly; fmt_alloc then just tries a larger buffer.
        if (n >= room) *cut = 1;
        return n;
    }
    case FMT_BYTES: {
        u64 v = a->u;
        const char *unit = " B";
        f64 x = (f64)v;
        // Units step by 1024, so 1536 prints "1.5 KB". The unit is chosen before rounding, which
        // is why 1048575 prints "1024 KB".
        if (v >= (1ull << 30)) {
            x = (f64)v / (f64)(1ull << 30);
            unit = " GB";
        } else if (v >= (1ull << 20)) {
            x = (f64)v / (f64)(1ull << 20);
            unit = " MB";
        } else if (v >= 1024) {
            x = (f64)v / 1024.0;
            unit = " KB";
        }
        len = fmt_f64(x, tmp, 2, 0);
        len += put_text(tmp + len, unit);
        break;
    }
    default:
        // An unknown kind gives no text, yet fmt_format has already used up its argument.
        return 0;
    }
    if (len > room) {
        *cut = 1;
        len = room;
    }
    memcpy(dst, text, len);
    return len;
}

// A lone % is the whole placeholder, so "%d" with 5 gives "5d". Once the arguments run out, % is
// plain text: "a=% b=%" with just 5 gives "a=5 b=%". The returned length leaves out the NUL.
u64 fmt_format(char *out, u64 capacity, const char *format, const FmtArgs *args, u32 *truncated)
{
    if (truncated) *truncated = 0;
    if (!out || capacity == 0 || !format) return 0;
    u32 count = args && args->args ? args->count : 0;
    u32 next = 0;
    u32 cut = 0;
    u64 limit = capacity - 1;
    u64 written = 0;
    const char *p = format;
    while (*p && written < limit) {
        if (*p == '%' && next < count) {
            written += render_arg(&args->args[next++], out + written, limit - written, &cut);
            p++;
            continue;
        }
        // Copy the run up to the next placeholder that still has an argument.
        const char *run = p;
        if (*p == '%') p++;
        while (*p && (*p != '%' || next >= count)) p++;
        u64 n = (u64)(p - run);
        if (n > limit - written) {
            n = limit - written;
            // Backing up to the first uncopied character leaves *p nonzero, which is how the test
            // after the loop notices the cut.
            p = run + n;
        }
        memcpy(out + written, run, n);
        written += n;
    }
    if (*p) cut = 1;
    out[written] = 0;
    if (truncated) *truncated = cut;
    return written;
}

u64 fmt_format_simple(char *out, u64 capacity, const char *format, const FmtArgs *args)
{
    return fmt_format(out, capacity, format, args, nullptr);
}

// ---- reflected values ----

template <typename T> static T read_as(const u8 *p)
{
    // Copying the bytes avoids any demand on the alignment or declared type of the memory at p.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// f64 fields print as f32; beyond the float range that is an infinity, stated outright
// because the plain conversion of such a value is undefined.
static f64 narrow_to_f32(f64 x)
{
    if (x >= 3.4028235677973366e38) return HUGE_VAL; // rounds past FLT_MAX
    if (x <= -3.4028235677973366e38) return -HUGE_VAL;
    return (f64)(f32)x;
}

static i32 append_short_f64(StringBuilder *sb, f64 x, u32 decimals)
{
    char tmp[64];
    u32 n = fmt_f64_short(x, decimals, tmp);
    return sb_append(sb, tmp, n);
}

static i32 append_i64(StringBuilder *sb, i64 v)
{
    char tmp[24];
    u32 n = 0;
    u64 mag = v < 0 ? (u64)0 - (u64)v : (u64)v;
    if (v < 0) tmp[n++] = '-';
    n += put_u64(tmp + n, mag);
    return sb_append(sb, tmp, n);
}

static i32 append_quoted(StringBuilder *sb, const char *s, u32 n)
{
    // Results are or-ed so that a failed append still shows after later ones succeed; the other
    // append helpers do the same.
    i32 r = sb_append_char(sb, '"');
    r |= sb_append(sb, s, n);
    r |= sb_append_char(sb, '"');
    return r;
}

static i32 append_struct(StringBuilder *sb, const u8 *base, const TypeDesc *type, u32 depth);

static i32 append_field(StringBuilder *sb, const u8 *base, const FieldDesc *f, u32 depth)
{
    const u8 *p = base + f->offset;
    switch (f->kind) {
    case FIELD_U8: return sb_append_u64(sb, read_as<u8>(p));
    case FIELD_U16: return sb_append_u64(sb, read_as<u16>(p));
    case FIELD_U32: return sb_append_u64(sb, read_as<u32>(p));
    case FIELD_U64: return sb_append_u64(sb, read_as<u64>(p));
    case FIELD_I8: return append_i64(sb, read_as<i8>(p));
    case FIELD_I16: return append_i64(sb, read_as<i16>(p));
    case FIELD_I32: return append_i64(sb, read_as<i32>(p));
    case FIELD_I64: return append_i64(sb, read_as<i64>(p));
    case FIELD_F32: return append_short_f64(sb, (f64)read_as<f32>(p), 2);
    case FIELD_F64: return append_short_f64(sb, narrow_to_f32(read_as<f64>(p)), 2);
    case FIELD_BOOL32: return sb_append_cstr(sb, read_as<u32>(p) ? "true" : "false");
    case FIELD_VEC2:
    case FIELD_VEC3:
    case FIELD_VEC4: {
        // Relies on the three vector kinds having consecutive values: FIELD_VEC4 gives 2 + 2 = 4
        // components.
        u32 n = (u32)(f->kind - FIELD_VEC2) + 2;
        i32 r = sb_append_char(sb, '(');
        for (u32 i = 0; i < n; i++) {
            if (i) r |= sb_append(sb, ", ", 2);
            r |= append_short_f64(sb, (f64)read_as<f32>(p + 4 * i), 1);
        }
        return r | sb_append_char(sb, ')');
    }
    case FIELD_MAT4: return sb_append_cstr(sb, "[mat4]");
    case FIELD_STRING: {
        // The storage decides how the text is reached: a native pointer, or a self-relative
        // blob string. A blob string's bytes are never read as a pointer.
        if (f->is_pointer) {
            const char *s = read_as<const char *>(p);
            return s ? append_quoted(sb, s, (u32)strlen(s)) : sb_append_cstr(sb, "null");
        }
        // The offset counts from the field's own address, so it must be added to p, not to the
        // address of a copy.
        i32 off = read_as<i32>(p);
        u32 len = read_as<u32>(p + 4);
        if (len == 0) return append_quoted(sb, "", 0);
        return append_quoted(sb, (const char *)p + off, len);
    }
    case FIELD_BLOB_ARRAY: {
        i32 r = sb_append_char(sb, '[');
        r |= sb_append_u64(sb, read_as<u32>(p));
        return r | sb_append_char(sb, ']');
    }
    case FIELD_STRUCT:
        // A pointer or embedded sub-asset is not followed; only records held in place are.
        if (f->is_pointer || !f->type || depth >= REFLECT_MAX_DEPTH) return sb_append_cstr(sb, "{...}");
        return append_struct(sb, p, f->type, depth + 1);
    case FIELD_ENUM: {
        i32 v = read_as<i32>(p);
        // The first named entry with this value wins; without one the number itself is printed.
        if (f->enum_desc && f->enum_desc->entries)
            for (u32 i = 0; i < f->enum_desc->count; i++)
                if (f->enum_desc->entries[i].value == (i64)v && f->enum_desc->entries[i].name)
                    return sb_append_cstr(sb, f->enum_desc->entries[i].name);
        return append_i64(sb, v);
    }
    default: return sb_append_char(sb, '?');
    }
}

// A union shows as the alternative its tag picks, under that alternative's name; with an
// unknown tag it holds nothing and is left out.
static i32 append_struct(StringBuilder *sb, const u8 *base, const TypeDesc *type, u32 depth)
{
    i32 r = sb_append(sb, "{ ", 2);
    // Counts printed fields rather than using i, so a union that is left out leaves no stray
    // comma.
    u32 shown = 0;
    for (u32 i = 0; type->fields && i < type->field_count; i++) {
        const FieldDesc *f = &type->fields[i];
        // Declared outside the branch because f may point to it until append_field returns.
        FieldDesc alt_field;
        if (f->kind == FIELD_UNION) {
            const UnionAlt *alt = union_alt_of(type, f, base);
            if (!alt) continue;
            alt_field = union_alt_field(f, alt);
            f = &alt_field;
        }
        if (shown++) r |= sb_append(sb, ", ", 2);
        r |= sb_append_cstr(sb, f->name ? f->name : "");
        r |= sb_append(sb, ": ", 2);
        r |= append_field(sb, base, f, depth);
    }
    return r | sb_append(sb, " }", 2);
}

i32 sb_append_reflected(StringBuilder *sb, const void *value, const TypeDesc *type)
{
    if (!value || !type) return sb_append_cstr(sb, "(null)");
    return append_struct(sb, (const u8 *)value, type, 0) ? -1 : 0;
}

i32 sb_append_f64(StringBuilder *sb, f64 v, u32 decimals)
{
    return append_short_f64(sb, v, decimals);
}

// A 10-character format starts with 276 bytes, then tries 552, and so on, formatting from the
// start each time. A null allocator or format, or a failed allocation, gives an empty String.
String fmt_alloc(Allocator *allocator, const char *format, const FmtArgs *args)
{
    if (!allocator || !format) return String{};
    u64 cap = 2 * (u64)strlen(format) + 256;
    for (;;) {
        char *p = (char *)allocator->alloc(allocator->user, cap, 16, 1);
        if (!p) return String{};
        u32 truncated = 0;
        u64 n = fmt_format(p, cap, format, args, &truncated);
        // A String holds at most 4 GiB - 1 bytes; past that the text stays cut.
        if (!truncated || cap > 0xFFFFFFFFull) return String{p, n > 0xFFFFFFFEull ? 0xFFFFFFFEu : (u32)n};
        cap *= 2;
    }
}
