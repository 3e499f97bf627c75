/*
 * Checks the string library: joining and splitting paths, trimming and replacing, comparing and
 * searching, bounded copies, tokenizing and number parsing. Cases in the strings suite need
 * memory, so they take the fixture's allocator and can watch the arena's position; the string
 * suite works on literals and local buffers. Results are mostly length-counted Strings, which the
 * helpers turn into std::string so that a comparison covers the length as well as the bytes. Most
 * cases are tables of input and expected output, and the last test compares random decimals with
 * strtod.
 */
#include "lib/random.h"
#include "lib/string.h"
#include "support/arena_fixture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

class strings : public ArenaFixture {
  protected:
    // Builds from value and len, not up to the first NUL, so a wrong length shows up in a
    // comparison. A null value becomes "", so tests that must tell null from empty look at value
    // directly.
    static std::string s(String v) { return v.value ? std::string(v.value, v.len) : std::string(); }
    // Reads the byte just past the counted text, so use it only on results that must have a NUL
    // there. A null value counts as not terminated.
    static bool terminated(String v) { return v.value && v.value[v.len] == 0; }
};

static String S(const char *c) { return string_cstr(c); }

TEST_F(strings, paths_with_either_separator)
{
    // Exactly one separator ends up between the parts. One already present is kept in its own
    // style, the left one winning: "a\" and "/b" give "a\b". A slash is added only when neither
    // side has one, even after "C:\x", and an empty side adds none.
    struct Join {
        const char *a, *b, *out;
    } joins[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"},   {"a\\", "b", "a\\b"}, {"a", "\\b", "a\\b"},
        {"", "b", "b"},      {"a", "", "a"},      {"a\\", "/b", "a\\b"}, {"C:\\x", "y.txt", "C:\\x/y.txt"},
    };
    for (const Join &j : joins) {
        String r = path_join(S(j.a), S(j.b), &alloc);
        EXPECT_EQ(s(r), j.out) << j.a << " + " << j.b;
    }
    EXPECT_TRUE(terminated(path_join(S("a"), S("b"), &alloc)));

    // The extension starts at the last dot of the file name alone, so the dot in "dir.v2/file"
    // does not count and "y.tar.gz" splits into "y.tar" and ".gz". A name that starts with its
    // only dot is all extension with an empty stem. A file directly under the root has the same
    // empty parent as a bare name.
    struct Piece {
        const char *path, *file, *ext, *stem, *parent;
    } pieces[] = {
        {"dir.v2/file", "file", "", "file", "dir.v2"},
        {"x/y.tar.gz", "y.tar.gz", ".gz", "y.tar", "x"},
        {"x\\y\\z.txt", "z.txt", ".txt", "z", "x\\y"},
        {"a/b\\c", "c", "", "c", "a/b"},
        {"name", "name", "", "name", ""},
        {".hidden", ".hidden", ".hidden", "", ""},
        {"dir/", "", "", "", "dir"},
        {"/root.cfg", "root.cfg", ".cfg", "root", ""},
        {"", "", "", "", ""},
    };
    for (const Piece &p : pieces) {
        EXPECT_EQ(s(path_file_name(S(p.path))), p.file) << p.path;
        EXPECT_EQ(s(path_extension(S(p.path))), p.ext) << p.path;
        EXPECT_EQ(s(path_stem(S(p.path), &alloc)), p.stem) << p.path;
        String parent = path_parent_dir(S(p.path), &alloc);
        EXPECT_EQ(s(parent), p.parent) << p.path;
        if (parent.len) {
            EXPECT_TRUE(terminated(parent));
        }
    }
}

TEST_F(strings, trim_replace_and_copies)
{
    EXPECT_EQ(s(string_trim(S(" \tx \r\n"), &alloc)), "x");
    EXPECT_TRUE(terminated(string_trim(S(" \tx \r\n"), &alloc)));
    // Taken after the earlier trims have allocated, so the later comparison covers just the blank
    // and the null input.
    u64 before = arena->position;
    String blank = string_trim(S("   "), &alloc);
    EXPECT_EQ(blank.value, nullptr);
    EXPECT_EQ(blank.len, 0u);
    EXPECT_EQ(string_trim(String{}, &alloc).value, nullptr);
    EXPECT_EQ(arena->position, before); // nothing allocated for an empty result
    EXPECT_EQ(s(string_trim(S("\v\fa b\f"), &alloc)), "a b");

    // Matches are taken from the left and do not overlap: in "aaa" the first "aa" becomes "b" and
    // the last "a" stays, giving "ba". An empty pattern leaves the text alone. Unlike a trim to
    // nothing, a replacement that removes everything still returns a terminated, non-null string.
    struct Rep {
        const char *in, *pat, *rep, *out;
    } reps[] = {
        {"aaa", "aa", "b", "ba"},       {"a.b.c", ".", "::", "a::b::c"}, {"abc", "", "x", "abc"},
        {"abc", "abcd", "x", "abc"},    {"abcabc", "abc", "", ""},       {"xyz", "q", "w", "xyz"},
        {"%/session_%.log", "%", "logs", "logs/session_logs.log"},
    };
    for (const Rep &r : reps) {
        String out = string_replace_all(S(r.in), S(r.pat), S(r.rep), &alloc);
        EXPECT_EQ(s(out), r.out) << r.in;
        EXPECT_TRUE(terminated(out)) << r.in;
    }

    String copy = string_from_cstr(&alloc, "hello");
    EXPECT_EQ(s(copy), "hello");
    EXPECT_TRUE(terminated(copy));
    EXPECT_EQ((uintptr_t)copy.value % 16, 0u);
    char *dup = cstr_dup_n(&alloc, "abcdef", 3);
    EXPECT_STREQ(dup, "abc");

    char upper[8];
    string_to_upper_cstr(upper, S("aZ9_q"));
    EXPECT_STREQ(upper, "AZ9_Q");
}

TEST_F(strings, replace_refuses_a_result_too_large_for_a_string)
{
    // 70,000 one-byte matches each replaced by 64 KB would need more than 4 GiB.
    std::string in(70000, 'a');
    // 70,000 times 65,536 is 4,587,520,000, which would wrap in 32 bits to 292,552,704: a
    // believable size far too small for the text.
    std::string rep(65536, 'r');
    // The refusal must also name the function on stderr, so capturing starts before the call.
    testing::internal::CaptureStderr();
    String out = string_replace_all(string_make(in.data(), (u32)in.size()), S("a"),
                                    string_make(rep.data(), (u32)rep.size()), &alloc);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.value, nullptr);
    EXPECT_EQ(out.len, 0u);
    EXPECT_NE(err.find("string_replace_all"), std::string::npos);
}

TEST(string, comparisons_and_searches)
{
    // An empty needle is found in a non-empty text but not in an empty one.
    EXPECT_EQ(cstr_contains("", ""), 0u);
    EXPECT_EQ(cstr_contains("a", ""), 1u);
    EXPECT_EQ(cstr_contains(nullptr, "a"), 0u);
    EXPECT_EQ(cstr_contains("abc", nullptr), 0u);
    EXPECT_EQ(cstr_contains("weather", "the"), 1u);
    EXPECT_EQ(cstr_contains("weather", "thee"), 0u);

    EXPECT_EQ(cstr_equal("abc", "abc"), 1u);
    EXPECT_EQ(cstr_equal("abc", "abd"), 0u);
    EXPECT_EQ(cstr_equal(nullptr, "abc"), 0u);
    EXPECT_EQ(cstr_equal_nocase("HeLLo", "hello"), 1u);
    EXPECT_EQ(cstr_equal_nocase("hello", "hell"), 0u);
    // These two differ by 0x20, just as the two cases of a letter do, so folding by that bit alone
    // would call them equal.
    EXPECT_EQ(cstr_equal_nocase("[", "{"), 0u); // only letters fold
    EXPECT_EQ(str_equal_sized("abc", 2, "abx", 2), 1u);
    EXPECT_EQ(str_equal_sized("abc", 3, "abc", 2), 0u);

    EXPECT_EQ(string_equal(String{}, S("")), 1u);
    EXPECT_EQ(string_equal(S("a\0b"), S("a")), 1u); // views of C strings stop at the NUL
    // Counted strings compare past the NUL, so the third byte decides here.
    EXPECT_EQ(string_equal(string_make("a\0b", 3), string_make("a\0c", 3)), 0u);
    EXPECT_EQ(string_starts_with(S("abc"), S("")), 1u);
    EXPECT_EQ(string_starts_with(S("abc"), S("ab")), 1u);
    EXPECT_EQ(string_starts_with(S("ab"), S("abc")), 0u);
    EXPECT_EQ(string_ends_with(S("file.jxt"), S(".jxt")), 1u);
    EXPECT_EQ(string_ends_with(S("file.jxt"), S(".jxa")), 0u);
    EXPECT_EQ(string_ends_with(String{}, S("")), 1u);

    const char *path = "a/b/c";
    EXPECT_EQ(cstr_find_last(path, '/'), path + 3);
    EXPECT_EQ(cstr_find_last(path, 'x'), nullptr);
    EXPECT_EQ(cstr_find_last("", '/'), nullptr);
    // Differs from strrchr, which would return a pointer to the terminator.
    EXPECT_EQ(cstr_find_last(path, '\0'), nullptr);
    EXPECT_EQ(cstr_find_last(nullptr, '/'), nullptr);
}

TEST(string, bounded_copies_and_fixed_strings)
{
    char buf[6];
    memset(buf, 'x', sizeof buf);
    // The size includes the terminator: 4 leaves room for three characters.
    cstr_copy(buf, "abcdefgh", 4);
    EXPECT_STREQ(buf, "abc");
    memset(buf, 'x', sizeof buf);
    // A size of 0 must write nothing, not even a terminator, which the 'x' fill reveals.
    cstr_copy(buf, "abcdefgh", 0);
    EXPECT_EQ(buf[0], 'x');
    cstr_copy_n(buf, 6, "abcdefgh", 8);
    EXPECT_STREQ(buf, "abcde");
    // Embedded NULs are copied, so the check uses memcmp; a C string comparison would stop after
    // "ab".
    cstr_copy_n(buf, 6, "ab\0cd", 4);
    EXPECT_EQ(memcmp(buf, "ab\0c\0", 5), 0);
    memset(buf, 'x', sizeof buf);
    cstr_copy_n(buf, 0, "abc", 3);
    EXPECT_EQ(buf[0], 'x');

    String64Bytes f;
    // A non-zero fill, so that a terminator found later must have been written by the call.
    memset(&f, 0x55, sizeof f);
    std::string long_text(80, 'k');
    string64_from_cstr(&f, long_text.c_str());
    EXPECT_EQ(f.len, 63u);
    EXPECT_EQ(f.value[63], 0);
    string64_from_cstr(&f, "short");
    EXPECT_EQ(f.len, 5u);
    EXPECT_STREQ(f.value, "short");
    // Bytes 2 to 4 still hold "ort" from "short", so the tail has to be cleared, not just
    // terminated.
    string64_from_bytes(&f, "ab", 2);
    EXPECT_EQ(f.len, 2u);
    for (u32 i = 2; i < 64; i++) ASSERT_EQ(f.value[i], 0) << i; // all cleared
}

TEST(string, tokenizer_skips_runs_of_delimiters)
{
    StringTokenizer t{S("  alpha, beta,,gamma  "), 0, " ,"};
    String tok;
    const char *expect[] = {"alpha", "beta", "gamma"};
    for (const char *e : expect) {
        ASSERT_EQ(string_tokenize_next(&t, &tok), 1u);
        EXPECT_EQ(std::string(tok.value, tok.len), e);
    }
    EXPECT_EQ(string_tokenize_next(&t, &tok), 0u);
    // An exhausted tokenizer stays exhausted when asked again.
    EXPECT_EQ(string_tokenize_next(&t, &tok), 0u);

    StringTokenizer one{S("whole"), 0, ","};
    ASSERT_EQ(string_tokenize_next(&one, &tok), 1u);
    // A token that runs to the end leaves the position at the length.
    EXPECT_EQ(one.position, 5u);
    StringTokenizer empty{String{}, 0, ","};
    EXPECT_EQ(string_tokenize_next(&empty, &tok), 0u);
    // The position is left on the delimiter that ended the token.
    StringTokenizer kv{S("key=value"), 0, "="};
    ASSERT_EQ(string_tokenize_next(&kv, &tok), 1u);
    EXPECT_EQ(kv.position, 3u);
}

static f64 parse(const char *t) { return str_parse_f64(t, (u32)strlen(t)); }

TEST(string, number_parsing_edge_cases)
{
    EXPECT_EQ(parse("  -12.5e1xyz"), -125.0);
    EXPECT_EQ(parse("1e400"), HUGE_VAL);
    EXPECT_EQ(parse("-1e400"), -HUGE_VAL);
    EXPECT_EQ(parse("1e-400"), 0.0);
    EXPECT_EQ(parse(".5"), 0.5);
    EXPECT_EQ(parse(""), 0.0);
    EXPECT_EQ(parse("   "), 0.0);
    EXPECT_EQ(str_parse_f64(nullptr, 4), 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(signbit(parse("-0")));
    EXPECT_EQ(parse("+7"), 7.0);
    // An exponent mark with no digits after it is ignored along with the rest of the text.
    EXPECT_EQ(parse("1e"), 1.0);
    EXPECT_EQ(parse("2E+3"), 2000.0);
    EXPECT_EQ(parse("1.5.5"), 1.5);
    EXPECT_EQ(parse("abc"), 0.0);
    EXPECT_EQ(str_parse_f64("12345", 3), 123.0); // only len bytes are read
    // Digits past the mantissa's room still count as powers of ten.
    EXPECT_EQ(parse("123456789012345678901234567890"), 1.2345678901234567e29);
    EXPECT_EQ(parse("0.1234567890123456789012345"), 0.12345678901234568);
    // A huge exponent is bounded, and a long digit run cannot overflow the exponent.
    EXPECT_EQ(parse("1e999999999999"), HUGE_VAL);
    EXPECT_EQ(parse("1e-999999999999"), 0.0);
    std::string many(200000, '9');
    EXPECT_EQ(parse(many.c_str()), HUGE_VAL);
    std::string tiny = "0." + std::string(200000, '0') + "1";
    EXPECT_EQ(parse(tiny.c_str()), 0.0);

    u32 u = 0;
    EXPECT_EQ(cstr_parse_u32(" 42abc", &u), 1u);
    EXPECT_EQ(u, 42u);
    EXPECT_EQ(cstr_parse_u32("x", &u), 0u);
    EXPECT_EQ(cstr_parse_u32("", &u), 0u);
    EXPECT_EQ(cstr_parse_u32(nullptr, &u), 0u);
    EXPECT_EQ(cstr_parse_u32("-1", &u), 0u);
    // Success means that digits were read, not that the number fitted: 2^32 returns 1 and stores
    // 0.
    EXPECT_EQ(cstr_parse_u32("4294967296", &u), 1u);
    EXPECT_EQ(u, 0u); // modulo 2^32

    f32 f = 0;
    EXPECT_EQ(cstr_parse_f32(" -.25", &f), 1u);
    EXPECT_EQ(f, -0.25f);
    EXPECT_EQ(cstr_parse_f32("+3", &f), 1u);
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(cstr_parse_f32("--3", &f), 0u);
    EXPECT_EQ(cstr_parse_f32("e5", &f), 0u);
    EXPECT_EQ(cstr_parse_f32(nullptr, &f), 0u);
}

// Decimals with at most 15 significant digits and a decimal exponent within +-22 are exact:
// one rounding of an exact integer by an exact power of ten, the same as strtod.
TEST(string, short_decimals_equal_strtod)
{
    // A fixed seed makes a failing number come up again on the next run.
    Rng r;
    rng_init(&r, 20260307);
    char text[64];
    for (int i = 0; i < 20000; i++) {
        // At most 15 digits, so below 2^53 and exact in an f64.
        u64 mant = ((u64)rng_next_u32(&r) << 32 | rng_next_u32(&r)) % 1000000000000000ull;
        u32 digits = (u32)snprintf(text, sizeof text, "%llu", (unsigned long long)mant);
        u32 point = rng_next_u32(&r) % (digits + 1);
        i32 exp = (i32)(rng_next_u32(&r) % 45) - 22;
        // Keep the effective exponent (exp minus digits after the point) inside +-22.
        i32 eff = exp - (i32)(digits - point);
        // Digits after the point only lower the effective exponent, so only the lower bound needs
        // fixing. With 15 digits, point 5 and exp -20, eff is -30; adding 8 makes exp -12 and the
        // effective exponent -22.
        if (eff < -22) exp += -22 - eff;
        char num[80];
        // The point may fall before the first digit or after the last: "12345" with point 2 and
        // exp -3 prints as "12.345e-3".
        snprintf(num, sizeof num, "%s%.*s.%se%d", (i & 1) ? "-" : "", (int)point, text, text + point, exp);
        f64 ours = str_parse_f64(num, (u32)strlen(num));
        f64 ref = strtod(num, nullptr);
        // Compares bits rather than values, so a zero with the wrong sign fails too.
        ASSERT_EQ(memcmp(&ours, &ref, sizeof ref), 0) << num;
    }
}
