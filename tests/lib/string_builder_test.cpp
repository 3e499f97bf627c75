/*
 * Tests StringBuilder in its two forms and fmt_alloc, which returns formatted text as a String. A
 * builder set up by sb_init writes into the caller's buffer and cuts what does not fit, while one
 * from sb_create grows through an Allocator. Both keep len below capacity so that a NUL can follow
 * the text, and both return -1 once text is lost. The growing tests take their arena and allocator
 * from ArenaFixture, and one wraps that arena to make growth fail.
 */
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "support/arena_fixture.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

TEST(string_builder, fixed_builder_keeps_what_fits)
{
    // Eight bytes hold seven characters and the NUL, so the ten-character append keeps 0123456 and
    // reports the cut with -1.
    char buf[8];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    EXPECT_EQ(sb_append(&sb, "0123456789", 10), -1);
    EXPECT_EQ(sb.len, 7u);
    EXPECT_EQ(buf[7], '\0');
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(sb_append(&sb, "x", 1), -1);
    EXPECT_EQ(sb_append_char(&sb, 'x'), -1);
    EXPECT_STREQ(buf, "0123456");
    // Appending nothing succeeds even on a full builder, and a null pointer counts as nothing
    // whatever length comes with it.
    EXPECT_EQ(sb_append(&sb, "", 0), 0);
    EXPECT_EQ(sb_append(&sb, nullptr, 5), 0);
    EXPECT_EQ(sb_data(&sb), buf);
    EXPECT_EQ(sb_len(&sb), 7u);
}

TEST(string_builder, zero_capacity_builder_takes_nothing)
{
    // The builder points into the middle of the guard bytes, so a stray write on either side shows
    // up, even a lone terminator.
    char guard[4] = {'g', 'g', 'g', 'g'};
    StringBuilder sb;
    sb_init(&sb, guard + 2, 0);
    EXPECT_EQ(sb_append(&sb, "abc", 3), -1);
    EXPECT_EQ(sb_append_char(&sb, 'a'), -1);
    EXPECT_EQ(sb_append_u64(&sb, 5), -1);
    EXPECT_EQ(sb_appendf(&sb, "x%", 1), -1);
    EXPECT_EQ(sb.len, 0u);
    EXPECT_EQ(memcmp(guard, "gggg", 4), 0);
}

TEST(string_builder, numbers_into_a_nearly_full_builder)
{
    char buf[6];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    sb_append_cstr(&sb, "ab");
    // Of the 20 digits of 18446744073709551615, three fit after ab. The leading digits are kept,
    // so the buffer holds a wrong number and the -1 is the sole sign of it.
    EXPECT_EQ(sb_append_u64(&sb, UINT64_MAX), -1);
    EXPECT_STREQ(buf, "ab184");

    sb_init(&sb, buf, sizeof buf);
    EXPECT_EQ(sb_append_u32(&sb, 4096), 0);
    EXPECT_STREQ(buf, "4096");

    // Trailing zeros are dropped, so 1.0 gives 1. Halves round upward, not away from zero: 0.125
    // scales to 12.5 and becomes 0.13, while -0.125 scales to -12.5 and becomes -0.12. A negative
    // value that rounds to zero keeps its sign.
    struct F {
        f64 v;
        u32 decimals;
        const char *text;
    } floats[] = {
        {1.0, 2, "1"},        {0.13, 2, "0.13"},  {-0.5, 2, "-0.5"},     {-0.001, 2, "-0"}, {0.125, 2, "0.13"},
        {-0.125, 2, "-0.12"}, {1234.5678, 3, "1234.568"}, {NAN, 2, "nan"},
        {-INFINITY, 2, "-inf"}, {1e30, 2, "1e+30"}, {123.0, 17, "123"},  {0.5, 0, "1"},
    };
    for (const F &f : floats) {
        char fb[64];
        StringBuilder fs;
        sb_init(&fs, fb, sizeof fb);
        EXPECT_EQ(sb_append_f64(&fs, f.v, f.decimals), 0);
        EXPECT_STREQ(fb, f.text) << f.v;
    }
}

class growable : public ArenaFixture {};

TEST_F(growable, doubles_from_64)
{
    StringBuilder sb;
    sb_create(&sb, 0, &alloc);
    EXPECT_EQ(sb.data, nullptr);
    EXPECT_EQ(sb_append(&sb, "0123456789", 10), 0);
    EXPECT_EQ(sb.capacity, 64u);
    for (int i = 0; i < 5; i++) sb_append(&sb, "0123456789", 10);
    EXPECT_EQ(sb.len, 60u);
    EXPECT_EQ(sb.capacity, 64u);
    sb_append(&sb, "abc", 3);
    EXPECT_EQ(sb.capacity, 64u); // 63 bytes and the NUL still fit
    // The 64th character needs 65 bytes with its NUL, so the capacity doubles to 128.
    sb_append_char(&sb, 'd');
    EXPECT_EQ(sb.len, 64u);
    EXPECT_EQ(sb.capacity, 128u);
    EXPECT_EQ(strlen(sb.data), 64u);
    EXPECT_EQ(sb_append(&sb, nullptr, 3), 0);

    StringBuilder big;
    sb_create(&big, 16, &alloc);
    EXPECT_EQ(big.capacity, 16u);
    EXPECT_EQ(big.data[0], '\0');
    std::string text(1000, 'w');
    EXPECT_EQ(sb_append(&big, text.data(), (u32)text.size()), 0);
    // 1000 characters and the NUL need 1001 bytes; doubling from 16 first reaches that at 1024.
    EXPECT_EQ(big.capacity, 1024u);
    EXPECT_EQ(std::string(big.data), text);
}

TEST_F(growable, appendf_never_cuts_silently)
{
    StringBuilder sb;
    sb_create(&sb, 0, &alloc);
    // The estimate counts 32 bytes for a number; a wide padded number needs more than that
    // and must still come out whole.
    for (int i = 0; i < 20; i++) EXPECT_EQ(sb_appendf(&sb, "%", fmt_width(1, 60)), 0);
    EXPECT_EQ(sb.len, 20u * 60u);
    EXPECT_EQ(sb.data[sb.len - 1], '1');
    EXPECT_EQ(sb.data[sb.len - 2], '0');
    std::string big(5000, 'b');
    EXPECT_EQ(sb_appendf(&sb, "[%|%]", big.c_str(), fmt_hex(255, 40)), 0);
    // The 43 are the three literal characters [, | and ] plus 40 hex digits.
    EXPECT_EQ(sb.len, 20u * 60u + 5000u + 43u);
    EXPECT_EQ(sb.data[sb.len], '\0');
}

// An allocator that refuses to grow past a limit, as a full heap would.
struct Limited {
    Arena *arena;
    u64 limit;
};
static void *limited_alloc(void *u, u64 size, u64 align, u32 zero)
{
    Limited *l = (Limited *)u;
    // The limit applies to the size of each request, not to the total handed out.
    return size > l->limit ? nullptr : arena_alloc(l->arena, size, align, zero);
}
static void *limited_realloc(void *u, void *p, u64 size, u32 zero)
{
    Limited *l = (Limited *)u;
    return size > l->limit ? nullptr : arena_realloc(l->arena, p, size, zero);
}

TEST_F(growable, a_builder_that_cannot_grow_keeps_what_fits)
{
    Limited lim{arena, 128};
    Allocator small{};
    small.alloc = limited_alloc;
    small.realloc = limited_realloc;
    small.user = &lim;

    StringBuilder sb;
    sb_create(&sb, 0, &small);
    std::string text(100, 'q');
    EXPECT_EQ(sb_append(&sb, text.data(), 100), 0);
    EXPECT_EQ(sb.capacity, 128u);
    // 200 characters would need a capacity of 256, which is refused. The builder stays at 128 and
    // takes 27 more characters, up to 127 and the NUL.
    EXPECT_EQ(sb_append(&sb, text.data(), 100), -1);
    EXPECT_EQ(sb.len, 127u);
    EXPECT_EQ(sb.data[127], '\0');
    EXPECT_EQ(sb_append_char(&sb, 'z'), -1);
    EXPECT_EQ(sb_appendf(&sb, "%", 12345), -1);
    EXPECT_EQ(sb.len, 127u);

    StringBuilder none;
    sb_create(&none, 4096, &small); // the first allocation fails
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(sb_append(&none, "abc", 3), 0); // and a later, smaller one succeeds
    EXPECT_STREQ(none.data, "abc");
}

TEST(string_builder, create_without_an_allocator_stops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StringBuilder sb;
    EXPECT_DEATH(sb_create(&sb, 16, nullptr),
                 "assert triggered: sb_create needs an allocator; for a fixed caller-owned buffer use "
                 "sb_init\\(&sb, buf, cap\\) instead");
}

TEST_F(growable, fmt_alloc_retries_until_the_text_fits)
{
    std::string big(3000, 'm');
    String s = fmt_alloc(&alloc, "<%>", big.c_str());
    EXPECT_EQ(s.len, 3002u);
    EXPECT_EQ(s.value[s.len], '\0');
    // The text is 1 + 2 = 3.5, which is 11 characters.
    EXPECT_EQ(fmt_alloc(&alloc, "% + % = %", 1, 2, 3.5).len, 11u);
    // Without an allocator the result is an empty String, whereas sb_create stops the program.
    EXPECT_EQ(fmt_alloc(nullptr, "x").len, 0u);
}
