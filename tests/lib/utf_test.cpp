#include "lib/utf.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

static std::vector<u16> to16(const std::string &s, u32 capacity = 1024, u32 *needed = nullptr)
{
    std::vector<u16> out(capacity, 0xEEEE);
    u32 n = utf8_to_utf16(s.data(), (u32)s.size(), out.data(), capacity);
    if (needed) *needed = n;
    out.resize(n < capacity ? n : capacity);
    return out;
}

// Valid text: UTF-8 and UTF-16LE units as Python's codecs produce them.
struct Pair {
    const char *utf8;
    u32 len;
    std::vector<u16> utf16;
};
static const Pair CORPUS[] = {
    {"\x70\x6c\x61\x69\x6e\x20\x61\x73\x63\x69\x69", 11,
     {0x0070, 0x006c, 0x0061, 0x0069, 0x006e, 0x0020, 0x0061, 0x0073, 0x0063, 0x0069, 0x0069}},
    {"\x63\x61\x66\xc3\xa9\x20\xc3\xbc\x62\x65\x72", 11,
     {0x0063, 0x0061, 0x0066, 0x00e9, 0x0020, 0x00fc, 0x0062, 0x0065, 0x0072}},
    {"\xe2\x82\xac\x20\x31\x30\x30", 7, {0x20ac, 0x0020, 0x0031, 0x0030, 0x0030}},
    {"\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa", 12, {0x6f22, 0x5b57, 0x304b, 0x306a}},
    {"\xf0\x9f\x98\x80\x20\x73\x6d\x69\x6c\x65", 10, {0xd83d, 0xde00, 0x0020, 0x0073, 0x006d, 0x0069, 0x006c, 0x0065}},
    {"\x00\x6e\x75\x6c", 4, {0x0000, 0x006e, 0x0075, 0x006c}},
    {"\xf4\x8f\xbf\xbf\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80", 16,
     {0xdbff, 0xdfff, 0x07ff, 0x0800, 0xffff, 0xd800, 0xdc00}},
    {"\xed\x9f\xbf\xee\x80\x80", 6, {0xd7ff, 0xe000}},
};

TEST(utf, valid_text_round_trips_like_the_reference_codec)
{
    for (const Pair &p : CORPUS) {
        std::string in(p.utf8, p.len);
        EXPECT_EQ(to16(in), p.utf16) << in;
        char back[64];
        u32 n = utf16_to_utf8(p.utf16.data(), (u32)p.utf16.size(), back, sizeof back);
        EXPECT_EQ(std::string(back, n), in);
    }
    EXPECT_EQ(utf8_to_utf16("abc", 0, nullptr, 0), 0u);
}

TEST(utf, every_bad_byte_becomes_one_replacement)
{
    const u16 R = 0xFFFD;
    struct Case {
        std::string bytes;
        std::vector<u16> units;
    } cases[] = {
        {"\xc3\x28", {R, 0x28}},
        {"ab\xe2\x82", {'a', 'b', R, R}}, // truncated at the end
        {std::string("\xc0\x80", 2), {R, R}}, // overlong NUL
        {"\xe0\x9f\xbf", {R, R, R}},          // overlong 3-byte
        {"\xf0\x8f\xbf\xbf", {R, R, R, R}},   // overlong 4-byte
        {"\xed\xa0\x80", {R, R, R}},          // encoded surrogate
        {"\xf4\x90\x80\x80", {R, R, R, R}},   // above U+10FFFF
        {"\xff\xfe", {R, R}},
        {"\x80" "abc", {R, 'a', 'b', 'c'}},
        {"\xf8\x88\x80\x80\x80", {R, R, R, R, R}},
    };
    for (const Case &c : cases) EXPECT_EQ(to16(c.bytes), c.units) << c.bytes.size();
}

TEST(utf, decode_and_encode_single_code_points)
{
    u32 cp = 0;
    EXPECT_EQ(utf8_decode_one("A", 1, 0, &cp), 1u);
    EXPECT_EQ(cp, 0x41u);
    EXPECT_EQ(utf8_decode_one("\xf0\x9f\x98\x80", 4, 0, &cp), 4u);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(utf8_decode_one("\xf0\x9f\x98\x80", 3, 0, &cp), 1u); // runs past the length
    EXPECT_EQ(cp, UTF_INVALID);
    EXPECT_EQ(utf8_decode_one("A", 1, 1, &cp), 1u);
    EXPECT_EQ(cp, UTF_INVALID);
    EXPECT_EQ(utf8_decode_one("A", 1, 7, &cp), 1u);
    EXPECT_EQ(cp, UTF_INVALID);

    struct Enc {
        u32 cp;
        const char *bytes;
        u32 n;
    } enc[] = {
        {0x24, "\x24", 1},       {0x7FF, "\xdf\xbf", 2},          {0x800, "\xe0\xa0\x80", 3},
        {0xFFFF, "\xef\xbf\xbf", 3}, {0x1F600, "\xf0\x9f\x98\x80", 4}, {0x10FFFF, "\xf4\x8f\xbf\xbf", 4},
        {0xD800, "", 0},         {0xDFFF, "", 0},                 {0x110000, "", 0},
    };
    for (const Enc &e : enc) {
        char out[4] = {};
        EXPECT_EQ(utf8_encode_one(e.cp, out), e.n) << std::hex << e.cp;
        EXPECT_EQ(memcmp(out, e.bytes, e.n), 0) << std::hex << e.cp;
    }
}

TEST(utf, capacity_limits_what_is_stored_not_the_count)
{
    u32 needed = 0;
    std::vector<u16> got = to16("\xf0\x9f\x98\x80", 1, &needed);
    EXPECT_EQ(needed, 2u);
    EXPECT_EQ(got, std::vector<u16>{0xD83D});

    // UTF-16 to UTF-8 stops at the first code point that does not fit but counts the rest.
    const u16 units[] = {'a', 0x20AC, 'b'};
    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(utf16_to_utf8(units, 3, out, 3), 5u);
    EXPECT_EQ(std::string(out, 4), "a###");
    EXPECT_EQ(utf16_to_utf8(units, 3, nullptr, 0), 5u);
}

TEST(utf, lone_surrogates_in_utf16_become_replacements)
{
    struct Case {
        std::vector<u16> units;
        std::string utf8;
    } cases[] = {
        {{0xD83D}, "\xef\xbf\xbd"},                       // high at the end
        {{0xD83D, 0x41}, "\xef\xbf\xbd" "A"},             // high then not a low
        {{0xDE00, 0x41}, "\xef\xbf\xbd" "A"},             // lone low
        {{0xD83D, 0xD83D, 0xDE00}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    };
    for (const Case &c : cases) {
        char out[16];
        u32 n = utf16_to_utf8(c.units.data(), (u32)c.units.size(), out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.utf8);
    }
}

TEST(utf, surrogate_feed_joins_pairs_one_unit_at_a_time)
{
    u32 state = 0, cp = 0;
    EXPECT_EQ(utf16_surrogate_feed(&state, 0xD83D, &cp), 0u);
    EXPECT_EQ(utf16_surrogate_feed(&state, 0xDE00, &cp), 1u);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(state, 0u);

    EXPECT_EQ(utf16_surrogate_feed(&state, 0xD83D, &cp), 0u);
    EXPECT_EQ(utf16_surrogate_feed(&state, 0x0041, &cp), 1u); // the pending high one is dropped
    EXPECT_EQ(cp, 0x41u);
    EXPECT_EQ(utf16_surrogate_feed(&state, 0xDE00, &cp), 0u); // lone low
    EXPECT_EQ(state, 0u);

    EXPECT_EQ(utf16_surrogate_feed(&state, 0xD800, &cp), 0u); // a second high replaces the first
    EXPECT_EQ(utf16_surrogate_feed(&state, 0xDBFF, &cp), 0u);
    EXPECT_EQ(utf16_surrogate_feed(&state, 0xDFFF, &cp), 1u);
    EXPECT_EQ(cp, 0x10FFFFu);
}

// Text checked as it arrives in pieces is judged as the whole would be, wherever the pieces
// split it: every split in two and byte by byte, the valid corpus and one fault of each kind.
TEST(utf, check_in_pieces_judges_the_whole_text)
{
    auto whole = [](const std::vector<std::string> &pieces) {
        u32 state = 0;
        for (const std::string &p : pieces)
            if (!utf8_check_feed(&state, p.data(), p.size())) return false;
        return state == 0;
    };
    struct Case {
        std::string text;
        bool valid;
    };
    std::vector<Case> cases = {
        {"", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", true},          // a 3- and a 4-byte sequence back to back
        {"ab\xf4\x8f\xbf\xbf", true},                     // U+10FFFF, the last there is
        {"caf\xc3", false},                               // cut short at the end
        {"\xe2\x82", false},                              // cut short, two of three bytes
        {"\xc3\x28x", false},                             // a lead without its continuation
        {"a\x80", false},                                 // a continuation with no lead
        {"\xc0\x80", false},                              // overlong NUL
        {"\xe0\x80\xaf", false},                          // overlong slash
        {"\xed\xa0\x80", false},                          // a surrogate
        {"\xf4\x90\x80\x80", false},                      // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},                  // a lead no sequence has
        {"\xe2\x82\xac\xe2\x82", false},                  // whole, then cut short
    };
    for (const Pair &p : CORPUS) cases.push_back({std::string(p.utf8, p.len), true});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        for (size_t cut = 0; cut <= k.text.size(); cut++)
            EXPECT_EQ(whole({k.text.substr(0, cut), k.text.substr(cut)}), k.valid) << "cut at " << cut;
        std::vector<std::string> bytes;
        for (char c : k.text) bytes.push_back(std::string(1, c));
        EXPECT_EQ(whole(bytes), k.valid) << "byte by byte";
    }
}

TEST(utf, cjk_classes)
{
    struct Case {
        u32 cp;
        u32 cjk;
    } cases[] = {
        {0x4E00, 1}, {0x9FFF, 1}, {0xAC00, 1}, {0xD7A3, 1}, {0xD7A4, 0}, {0x3042, 1}, {0x3041, 0},
        {0x3063, 0}, {0x3096, 0}, {0x3097, 0}, {0x30A2, 1}, {0x30C3, 0}, {0x30FA, 1}, {0x30FB, 0},
        {0x30FF, 1}, {0x3006, 1}, {0x3007, 1}, {0x3005, 0}, {0x2E80, 1}, {0x2FFF, 1}, {0x3400, 1},
        {0xF900, 1}, {0xFF10, 1}, {0xFF1A, 0}, {0xFF21, 1}, {0xFF41, 1}, {0xFF5B, 0}, {0x20000, 1},
        {0x2FFFD, 1}, {0x2FFFE, 0}, {0x30000, 1}, {'a', 0}, {0x00E9, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(text_is_cjk(c.cp), c.cjk) << std::hex << c.cp;
}

TEST(utf, line_break_rules)
{
    struct Case {
        u32 prev, next, can;
    } cases[] = {
        {0x6F22, 0x3002, 0}, // no break before the ideographic full stop
        {0x3002, 0x6F22, 1},
        {0x300C, 0x6F22, 0}, // no break after an opening bracket
        {'a', 'b', 0},       // both below U+2E80
        {0x6F22, 0x5B57, 1},
        {'a', 0x6F22, 1},
        {0x6F22, 'a', 1},
        {0x6F22, ' ', 0},    // blanks and controls never break here
        {0x0A, 0x6F22, 0},
        {0x3002, 0x3001, 0}, // neither is CJK
        {0x6F22, 0x3063, 0}, // small kana
        {0x6F22, 0x30FC, 0}, // prolonged sound mark
        {0x6F22, 0xFF09, 0},
        {0x6F22, 0xFF70, 0},
        {0x6F22, 0x0301, 0}, // a combining mark
        {0x6F22, 0xE0100, 0},
        {0x201C, 0x6F22, 0},
        {0xFF08, 0x6F22, 0},
        {0x6F22, '(', 1},
        {')', 0x6F22, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text_can_break_between(c.prev, c.next), c.can) << std::hex << c.prev << " " << c.next;
}
