/*
 * Pins down the exact text that % placeholders give for numbers, strings, byte sizes, dates and
 * structs described by field tables, and what happens when the output buffer is too small. Values
 * become FmtArg records, built by hand for format() or from the arguments of fmt1(), and the
 * formatter uses them up from left to right. format() sets the capacity and exposes the truncation
 * flag, while fmt1() serves cases that need neither. The later tests supply hand-written
 * descriptors whose offsets must match the structs, because the printer reads memory through them.
 */
#include "lib/fmt.h"
#include "lib/string_builder.h"
#include "lib/type_desc.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

// The buffer is filled with 0x7f first, so the check for a NUL at out[n] cannot succeed on
// leftover zeroes. cap counts the NUL, so at most cap - 1 characters come back.
static std::string format(const char *f, const FmtArgs *args, u64 cap = 256, u32 *truncated = nullptr)
{
    std::string out(cap, '\x7f');
    u64 n = fmt_format(out.data(), cap, f, args, truncated);
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

// Builds the result from the returned length and not from the NUL, which keeps zero bytes inside
// the text. Expected texts must stay below 512 characters.
template <typename... A> static std::string fmt1(const char *f, const A &...a)
{
    char buf[512];
    u64 n = fmt_buf(buf, sizeof buf, f, a...);
    return std::string(buf, n);
}

static FmtArg arg_u64(u64 v)
{
    return fmt_arg(v);
}

TEST(fmt, placeholders_take_arguments_in_order_and_have_no_escape)
{
    FmtArg seven = arg_u64(7);
    FmtArgs one{&seven, 1};
    EXPECT_EQ(format("a % b %", &one), "a 7 b %");

    FmtArg two[2] = {fmt_arg("x"), fmt_arg(-3)};
    FmtArgs both{two, 2};
    // Doubling the sign does not produce a literal one: each % takes an argument, giving x and
    // then -3.
    EXPECT_EQ(format("%%", &both), "x-3");
    EXPECT_EQ(format("no placeholders", &both), "no placeholders");
    EXPECT_EQ(format("100% sure", nullptr), "100% sure");
    EXPECT_EQ(format("%", nullptr), "%");
    EXPECT_EQ(fmt1("% and % and %", 1, 2), "1 and 2 and %");
    EXPECT_EQ(fmt1("plain"), "plain");
}

TEST(fmt, bounded_output_reports_truncation)
{
    FmtArg a = fmt_arg("abcdef");
    FmtArgs args{&a, 1};
    // cap includes the NUL. "<%>" with abcdef makes 8 characters, so 9 is an exact fit and 8 loses
    // the closing bracket.
    struct Case {
        const char *format;
        u64 cap;
        const char *text;
        u32 truncated;
    } cases[] = {
        {"xy", 1, "", 1},        // only the NUL fits
        {"", 1, "", 0},          // nothing to cut
        {"xy", 3, "xy", 0},      // exact fit
        {"xyz", 3, "xy", 1},     // literal cut
        {"<%>", 5, "<abc", 1},   // argument cut
        {"<%>", 9, "<abcdef>", 0},
        {"<%>", 8, "<abcdef", 1}, // the closing literal is cut
    };
    for (const Case &c : cases) {
        // Starting from 99 shows that the flag is written when nothing is cut, too.
        u32 t = 99;
        EXPECT_EQ(format(c.format, &args, c.cap, &t), c.text) << c.format << " cap " << c.cap;
        EXPECT_EQ(t, c.truncated) << c.format << " cap " << c.cap;
    }
}

TEST(fmt, null_output_capacity_or_format_writes_nothing)
{
    char buf[4] = {'k', 'k', 'k', 'k'};
    u32 t = 5;
    EXPECT_EQ(fmt_format(nullptr, 10, "abc", nullptr, &t), 0u);
    EXPECT_EQ(fmt_format(buf, 0, "abc", nullptr, &t), 0u);
    EXPECT_EQ(fmt_format(buf, 4, nullptr, nullptr, &t), 0u);
    // Not even a NUL is stored on these three paths, so a caller must not read the buffer as a
    // string afterwards.
    EXPECT_EQ(memcmp(buf, "kkkk", 4), 0);
    EXPECT_EQ(fmt_format_simple(buf, 4, "abcdef", nullptr), 3u);
    EXPECT_STREQ(buf, "abc");
}

TEST(fmt, integers_chars_and_hex)
{
    // The smallest i64 has no positive counterpart in its type, so negating it there before
    // printing would overflow.
    EXPECT_EQ(fmt1("%", (i64)INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(fmt1("%", (u64)UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(fmt1("% % %", (i8)-5, (u8)200, (short)-300), "-5 200 -300");
    EXPECT_EQ(fmt1("%|%", true, false), "1|0");
    EXPECT_EQ(fmt1("[%]", 'q'), "[q]");
    // The width is a minimum: 5 is filled up to 005, while 12345 passes through unshortened.
    EXPECT_EQ(fmt1("%", fmt_width(5, 3)), "005");
    EXPECT_EQ(fmt1("%", fmt_width(12345, 3)), "12345");
    EXPECT_EQ(fmt1("%", fmt_width(7, 200)).size(), 64u); // a padded number never passes 64 characters
    EXPECT_EQ(fmt1("%", fmt_hex(255, 4)), "00ff");
    EXPECT_EQ(fmt1("%", fmt_hex(255)), "ff");
    EXPECT_EQ(fmt1("%", fmt_hex(0)), "0");
    EXPECT_EQ(fmt1("%", fmt_hex(0xDEADBEEFCAFEF00Dull)), "deadbeefcafef00d");
    // Hex padding stops at 48 digits however large the width, so asking for 255 gives 47 zeros and
    // the 1.
    std::string padded(48, '0');
    padded.back() = '1';
    EXPECT_EQ(fmt1("%", fmt_hex(1, 255)), padded);
    enum Colour : u8 { RED = 3 };
    enum class Signed : i32 { MINUS = -2 };
    EXPECT_EQ(fmt1("% %", RED, Signed::MINUS), "3 -2");
}

TEST(fmt, strings)
{
    const char *null_str = nullptr;
    char mutable_buf[8] = "mut";
    EXPECT_EQ(fmt1("<%>", null_str), "<(null)>");
    EXPECT_EQ(fmt1("<%>", nullptr), "<(null)>");
    EXPECT_EQ(fmt1("<%>", mutable_buf), "<mut>");
    EXPECT_EQ(fmt1("<%>", string_make("abcdef", 3)), "<abc>");
    EXPECT_EQ(fmt1("<%>", String{nullptr, 4}), "<(null)>");
    // The counted length of 3 runs across the zero byte. The expected string needs its own length
    // of 5, since a plain literal would end at that byte.
    EXPECT_EQ(fmt1("<%>", fmt_str("a\0b", 3)), std::string("<a\0b>", 5));
    String32Bytes fixed{2, "hi"};
    EXPECT_EQ(fmt1("<%>", fixed), "<hi>");
    // Only the low 32 bits of a counted length are used.
    EXPECT_EQ(fmt1("<%>", fmt_str("abc", (1ull << 32) | 2)), "<ab>");
}

TEST(fmt, unknown_kind_prints_nothing)
{
    FmtArg a{};
    a.kind = 42;
    FmtArgs args{&a, 1};
    // The argument is still used up: its placeholder vanishes instead of staying as a literal %.
    EXPECT_EQ(format("[%]", &args), "[]");
}

static std::string f64_text(f64 x, u32 decimals, u32 fixed)
{
    char buf[64];
    u32 n = fmt_f64(x, buf, decimals, fixed);
    EXPECT_LE(n, 64u);
    return std::string(buf, n);
}

TEST(fmt, floats_default_and_fixed_precision)
{
    struct Case {
        f64 x;
        // Decimals are stored one higher so that 0 can mean the default: 4 prints 2.0 as 2.000,
        // and 1 prints no decimals. The default rounds to two decimals and drops trailing zeros,
        // so 0.125 gives 0.13 and 3.0 gives 3.
        u8 precision; // 0 = default, p = p - 1 fixed decimals
        const char *text;
    } cases[] = {
        {3.14159, 0, "3.14"},  {2.5, 0, "2.5"},     {0.004, 0, "0"},      {0.125, 0, "0.13"},
        {1.005, 0, "1"},       {-2.0, 0, "-2"},     {3.0, 0, "3"},        {-0.0, 0, "0"},
        {2.0, 4, "2.000"},     {0.0005, 4, "0.001"}, {2.0, 1, "2"},       {0.5, 1, "1"},
        {1.25, 2, "1.3"},      {-1.5, 3, "-1.50"},  {0.1, 0, "0.1"},      {12345.678, 0, "12345.68"},
        {NAN, 0, "nan"},       {INFINITY, 0, "inf"}, {-INFINITY, 3, "-inf"},
        {9007199254740992.0, 0, "9007199254740992"},
        {18014398509481984.0, 0, "18014398509481984"}, // whole but above 2^53: the rounding path
        {1e20, 0, "1e+20"},    {1.5e20, 0, "1.5e+20"}, {-3.14159e25, 0, "-3.14e+25"},
        {1e20, 4, "1.000e+20"}, {1e300, 0, "1e+300"}, {1.7976931348623157e308, 0, "1.8e+308"},
        {123.456, 18, "123.45600000000000000"},        // seventeen decimals at most, padded
        {1e5, 18, "100000.00000000000000000"},         // rounded at fewer decimals, padded to D
    };
    for (const Case &c : cases) {
        FmtArg a = fmt_arg(c.x);
        a.precision = c.precision;
        FmtArgs args{&a, 1};
        EXPECT_EQ(format("%", &args), c.text) << "precision " << (int)c.precision;
    }
    EXPECT_EQ(fmt1("%", fmt_prec(2.0, 3)), "2.000");
    EXPECT_EQ(fmt1("%", 0.5f), "0.5");
}

TEST(fmt, fmt_f64_and_padded_numbers_directly)
{
    EXPECT_EQ(f64_text(2.0, 0, 1), "2");
    // 8.9e18 still prints as plain digits while 1e19 takes an exponent, so the switch of notation
    // lies between the two.
    EXPECT_EQ(f64_text(1e19, 0, 1), "1e+19");
    EXPECT_EQ(f64_text(8.9e18, 0, 0), "8900000000000000000");
    EXPECT_EQ(f64_text(8.9e18, 2, 1), "8900000000000000000.00");

    char buf[16];
    memset(buf, 'x', sizeof buf);
    // The arguments are buffer, room, value and least width. The result is the number of
    // characters written, and the text is read by that count.
    EXPECT_EQ(fmt_u64_padded(buf, 16, 42, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "00042");
    EXPECT_EQ(fmt_u64_padded(buf, 3, 12345, 0), 3u);
    EXPECT_EQ(std::string(buf, 3), "123"); // cut on the right
    // 7 padded to 0007 is cut after two characters. buf[2] still holds the 3 from the call before,
    // which shows where writing stopped.
    EXPECT_EQ(fmt_u64_padded(buf, 2, 7, 4), 2u);
    EXPECT_EQ(std::string(buf, 2), "00");
    EXPECT_EQ(buf[2], '3');                // nothing past the room
}

TEST(fmt, byte_sizes)
{
    // The unit is chosen before rounding: 1048575 is below 1 MB and stays in KB, where 1023.999
    // rounds to 1024. GB is the last unit, so the largest u64 comes to 17179869184 GB.
    struct Case {
        u64 v;
        const char *text;
    } cases[] = {
        {0, "0 B"},           {1000, "1000 B"},         {1023, "1023 B"},      {1024, "1 KB"},
        {1536, "1.5 KB"},     {1048575, "1024 KB"},     {1048576, "1 MB"},     {3221225472ull, "3 GB"},
        {1610612736, "1.5 GB"}, {UINT64_MAX, "17179869184 GB"},
    };
    for (const Case &c : cases) EXPECT_EQ(fmt1("%", fmt_bytes(c.v)), c.text) << c.v;
}

TEST(fmt, dates_by_pattern)
{
    FmtDateTime dt{2026, 3, 7, 4, 5, 9};
    char buf[64];
    // Only whole tokens are replaced: yyyyy gives the year and a leftover y, and a single M or d
    // stays as it is. Case matters, since MM is the month (03) and mm the minute (05).
    struct Case {
        const char *pattern;
        const char *text;
    } cases[] = {
        {"yyyy-MM-dd_HH-mm-ss", "2026-03-07_04-05-09"},
        {"yyyyMMdd_HHmmss", "20260307_040509"},
        {"yy/M/d", "yy/M/d"},
        {"yyyyy", "2026y"},
        {"MMM", "03M"},
        {"", ""},
    };
    for (const Case &c : cases) {
        u64 n = fmt_datetime(&dt, c.pattern, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), c.text) << c.pattern;
        EXPECT_EQ(buf[n], '\0');
    }
    // Four digits are the least a year gets, not the most.
    FmtDateTime far{123456, 12, 31, 23, 59, 58};
    EXPECT_EQ(fmt1("%", fmt_date(far, "yyyy-MM-dd")), "123456-12-31");
    EXPECT_EQ(fmt_datetime(&dt, nullptr, buf, sizeof buf), 0u);
    EXPECT_EQ(fmt_datetime(&dt, "yyyy", buf, 0), 0u);

    // Cut inside the pattern: the number is cut on the right and the flag is set.
    FmtArg a = fmt_date(dt, "yyyy-MM-dd");
    FmtArgs args{&a, 1};
    u32 t = 0;
    // Six characters fit beside the NUL: 2026- and the first digit of 03.
    EXPECT_EQ(format("%", &args, 7, &t), "2026-0");
    EXPECT_EQ(t, 1u);
    EXPECT_EQ(format("%", &args, 11, &t), "2026-03-07");
    EXPECT_EQ(t, 1u); // reaching the room exactly counts as cut
    EXPECT_EQ(format("%", &args, 12, &t), "2026-03-07");
    EXPECT_EQ(t, 0u);
}

TEST(fmt, demo_line)
{
    FmtDateTime dt{2026, 3, 7, 4, 5, 9};
    EXPECT_EQ(fmt1("% % %", fmt_bytes(1536), fmt_hex(255, 4), fmt_date(dt, "yyyy-MM-dd_HH-mm-ss")),
              "1.5 KB 00ff 2026-03-07_04-05-09");
}

// ---- reflected values ----

struct Inner {
    u32 id;
};
// Covers the field kinds the printer tells apart, including a named and an unnamed enum value, a
// set and a null string, and a struct both in place and behind a pointer.
struct Probe {
    u32 count;
    f32 a, b, c, d;
    f64 wide;
    u32 flag;
    f32 v[3];
    i32 mode;
    i32 other_mode;
    Inner inner;
    Inner *link;
    const char *name;
    const char *missing;
    i16 delta;
    u8 small;
    f32 m[16];
    u64 opaque;
};

// Only 0 and 1 have names; the 7 in other_mode has none and is printed as a number.
static const EnumEntry MODE_ENTRIES[] = {{"MODE_OFF", 0}, {"MODE_ON", 1}};
static const EnumDesc MODE_ENUM = {"Mode", 2, MODE_ENTRIES};
static const FieldDesc INNER_FIELDS[] = {
    {.name = "id", .kind = FIELD_U32, .offset = offsetof(Inner, id), .size = 4, .union_tag_field = 0xFFFFFFFF},
};
static const TypeDesc INNER_TYPE = {"Inner", sizeof(Inner), alignof(Inner), 1, 1, INNER_FIELDS, 0, nullptr};

// Offset and size come from the struct, so reordering Probe cannot leave them stale, but the kind
// is typed by hand and must suit the member. Extra designators have to follow the order of
// FieldDesc's members, as C++ requires.
#define PROBE_FIELD(n, k, ...) \
    {.name = #n, .kind = k, .offset = offsetof(Probe, n), .size = sizeof(Probe::n), __VA_ARGS__}
// Fields are printed in the order of this table, so PROBE_TEXT has to change with it.
static const FieldDesc PROBE_FIELDS[] = {
    PROBE_FIELD(count, FIELD_U32),
    PROBE_FIELD(a, FIELD_F32),
    PROBE_FIELD(b, FIELD_F32),
    PROBE_FIELD(c, FIELD_F32),
    PROBE_FIELD(d, FIELD_F32),
    PROBE_FIELD(wide, FIELD_F64),
    PROBE_FIELD(flag, FIELD_BOOL32),
    PROBE_FIELD(v, FIELD_VEC3),
    PROBE_FIELD(mode, FIELD_ENUM, .enum_desc = &MODE_ENUM),
    PROBE_FIELD(other_mode, FIELD_ENUM, .enum_desc = &MODE_ENUM),
    PROBE_FIELD(inner, FIELD_STRUCT, .type = &INNER_TYPE),
    PROBE_FIELD(link, FIELD_STRUCT, .type = &INNER_TYPE, .is_pointer = 1),
    PROBE_FIELD(name, FIELD_STRING, .is_pointer = 1),
    PROBE_FIELD(missing, FIELD_STRING, .is_pointer = 1),
    PROBE_FIELD(delta, FIELD_I16),
    PROBE_FIELD(small, FIELD_U8),
    PROBE_FIELD(m, FIELD_MAT4),
    PROBE_FIELD(opaque, FIELD_HANDLE),
};
static const TypeDesc PROBE_TYPE = {"Probe", sizeof(Probe), alignof(Probe), JX_COUNTOF(PROBE_FIELDS), 0,
                                    PROBE_FIELDS, 0, nullptr};

// Fixes some less obvious rules: -0.001 rounds to zero but keeps its sign, vector components get
// one decimal so that -0.25 becomes -0.2, a struct pointer shows as {...} without its contents,
// and the handle prints as a question mark.
static const char *PROBE_TEXT =
    "Probe { count: 4294967295, a: 1, b: 0.13, c: -0.5, d: -0, wide: 2.25, flag: true, "
    "v: (1.5, -0.2, 100), mode: MODE_ON, other_mode: 7, inner: { id: 9 }, link: {...}, "
    "name: \"gauge\", missing: null, delta: -12, small: 255, m: [mat4], opaque: ? }";

// p{} zeroes what is not set below, which is what makes missing a null string. link is stored as
// given, so the Inner must outlive the probe.
static Probe make_probe(Inner *link)
{
    Probe p{};
    p.count = 0xFFFFFFFFu;
    p.a = 1.0f;
    p.b = 0.13f;
    p.c = -0.5f;
    p.d = -0.001f;
    p.wide = 2.25;
    p.flag = 1;
    p.v[0] = 1.5f;
    p.v[1] = -0.25f;
    p.v[2] = 100.0f;
    p.mode = 1;
    p.other_mode = 7;
    p.inner.id = 9;
    p.link = link;
    p.name = "gauge";
    p.delta = -12;
    p.small = 255;
    return p;
}

TEST(fmt, reflected_value_prints_every_field_kind)
{
    Inner linked{77};
    Probe p = make_probe(&linked);
    EXPECT_EQ(fmt1("%", fmt_refl(&p, &PROBE_TYPE)), PROBE_TEXT);
    EXPECT_EQ(fmt1("<%>", fmt_refl(nullptr, &PROBE_TYPE)), "<(null)>");

    // With no fields the table may be null, and both inner spaces of the braces remain.
    static const TypeDesc EMPTY = {"Empty", 1, 1, 0, 1, nullptr, 0, nullptr};
    EXPECT_EQ(fmt1("%", fmt_refl(&p, &EMPTY)), "Empty {  }");
}

// A blob string is self-relative: its bytes are an offset and a length, never a pointer.
struct BlobStringRecord {
    i32 offset;
    u32 len;
    char text[8];
};
static const FieldDesc BLOB_STRING_FIELDS[] = {
    {.name = "label", .kind = FIELD_STRING, .offset = 0, .size = 8, .union_tag_field = 0xFFFFFFFF, .is_blob_string = 1},
};
static const TypeDesc BLOB_STRING_TYPE = {"Labelled", sizeof(BlobStringRecord), 4, 1, 1, BLOB_STRING_FIELDS, 0, nullptr};

TEST(fmt, reflected_blob_string_is_read_relative_to_its_field)
{
    BlobStringRecord r{};
    // The field is at the start of the record, so its distance to text equals the member's own
    // offset, 8. For a field elsewhere, that field's offset would have to be subtracted.
    r.offset = (i32)offsetof(BlobStringRecord, text);
    r.len = 5;
    memcpy(r.text, "storm", 6);
    EXPECT_EQ(fmt1("%", fmt_refl(&r, &BLOB_STRING_TYPE)), "Labelled { label: \"storm\" }");
    // Zero offset and length print as empty quotes, whereas a null string pointer prints null.
    BlobStringRecord empty{};
    EXPECT_EQ(fmt1("%", fmt_refl(&empty, &BLOB_STRING_TYPE)), "Labelled { label: \"\" }");
}

TEST(fmt, reflected_value_cut_at_the_room_sets_the_flag)
{
    Probe p = make_probe(nullptr);
    FmtArg a = fmt_refl(&p, &PROBE_TYPE);
    FmtArgs args{&a, 1};
    // The uncut text serves as the yardstick, so the checks below do not depend on the individual
    // fields. It must fit in 1024 bytes.
    std::string full = format("%", &args, 1024);
    u32 t = 0;
    EXPECT_EQ(format("%", &args, 21, &t), full.substr(0, 20));
    EXPECT_EQ(t, 1u);
    EXPECT_EQ(format("%", &args, full.size() + 1, &t), full);
    EXPECT_EQ(t, 1u); // fitted exactly, still reported
    // The flag clears only with one byte to spare beyond the text and its NUL. A plain string
    // argument differs: there an exact fit counts as whole.
    EXPECT_EQ(format("%", &args, full.size() + 2, &t), full);
    EXPECT_EQ(t, 0u);
}

TEST(fmt, appendf_into_a_fixed_builder_reports_cuts)
{
    char buf[16];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    EXPECT_EQ(sb_appendf(&sb, "id=%;", 42), 0);
    EXPECT_STREQ(buf, "id=42;");
    // Six characters are already in place, so nine of the sixteen fit and the NUL takes the last
    // byte. The result is -1, but the part that fitted stays appended.
    EXPECT_EQ(sb_appendf(&sb, "%", "0123456789abcdef"), -1);
    EXPECT_EQ(sb.len, 15u);
    EXPECT_STREQ(buf, "id=42;012345678");
    EXPECT_EQ(sb_appendf(&sb, "more"), -1);
    EXPECT_EQ(sb.len, 15u);
    EXPECT_EQ(sb_appendf(&sb, ""), 0);

    // A long argument formats straight into the free space: no scratch memory is involved.
    static char big[20000];
    StringBuilder large;
    sb_init(&large, big, sizeof big);
    std::string long_text(15000, 'z');
    EXPECT_EQ(sb_appendf(&large, "<%>", long_text.c_str()), 0);
    // The 15000 letters and the two brackets.
    EXPECT_EQ(large.len, 15002u);
}

struct Wide {
    f64 x;
};
static const FieldDesc WIDE_FIELDS[] = {
    {.name = "x", .kind = FIELD_F64, .offset = 0, .size = 8, .union_tag_field = 0xFFFFFFFF},
};
static const TypeDesc WIDE_TYPE = {"Wide", 8, 8, 1, 1, WIDE_FIELDS, 0, nullptr};

TEST(fmt, reflected_floats_out_of_range_have_a_text)
{
    // A reflected f64 prints as if narrowed to f32, whose largest finite value is about 3.4e38. So
    // 3e38 keeps its text, while 1e300 becomes inf, although the same number passed directly
    // prints as 1e+300.
    struct Case {
        f64 x;
        const char *text;
    } cases[] = {
        {1e300, "Wide { x: inf }"},           {-1e300, "Wide { x: -inf }"},
        {NAN, "Wide { x: nan }"},             {3e38, "Wide { x: 3e+38 }"},
        {1.5e19, "Wide { x: 1.5e+19 }"}, {0.126, "Wide { x: 0.13 }"},
    };
    for (const Case &c : cases) {
        Wide w{c.x};
        EXPECT_EQ(fmt1("%", fmt_refl(&w, &WIDE_TYPE)), c.text) << c.x;
    }
}
