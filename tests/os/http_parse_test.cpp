// The response head parser and the chunked decoder on their own: tables of good and bad
// input, every split point, and a bounded mutation fuzz run (meant for the sanitizer tree,
// where a read past the input is caught).
#include "lib/random.h"
#include "os/os_http_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks os_http_parse_response and os_http_decode_chunked through two wrappers, parse and decode,
// which hand the raw calls heap buffers of exactly the input's size and copy the results into
// strings. Cases look at the return code first: zero or more is success, OS_HTTP_PARSE_INCOMPLETE
// asks for more bytes, OS_HTTP_PARSE_ERROR ends the matter. On success a head yields its own
// length, and chunked text yields the count of raw bytes left after its end. The decoder carries
// state between calls, so decode feeds one decoder with successive pieces. The fuzz case runs
// mutated seeds through both wrappers.
struct Head {
    i64 rc = 0;
    i32 minor = -1, status = -1;
    std::vector<std::pair<std::string, std::string>> headers;
};

// last_len is the length that an earlier call on a shorter prefix of the same text found
// incomplete, or 0 for a first attempt. Names and values are copied out because buf and refs end
// with this call.
static Head parse(const std::string &s, u32 capacity = 64, u64 last_len = 0)
{
    // An exact-size heap copy, so the sanitizers see any read past the end.
    std::vector<char> buf(s.begin(), s.end());
    std::vector<OsHttpHeaderRef> refs(capacity);
    Head h;
    // count goes in as the room in refs and comes back as the number of headers found. It is read
    // back only when rc is zero or more, so a refused head leaves headers empty.
    u32 count = capacity;
    h.rc = os_http_parse_response(buf.data(), buf.size(), last_len, &h.minor, &h.status, refs.data(), &count);
    for (u32 i = 0; h.rc >= 0 && i < count; ++i)
        h.headers.emplace_back(std::string(refs[i].name, refs[i].name_len), std::string(refs[i].value, refs[i].value_len));
    return h;
}

TEST(http_parse, good_heads)
{
    Head h = parse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:b\r\n\r\nhello");
    EXPECT_EQ(h.rc, 45);
    EXPECT_EQ(h.minor, 1);
    EXPECT_EQ(h.status, 200);
    ASSERT_EQ(h.headers.size(), 2u);
    EXPECT_EQ(h.headers[0], std::make_pair(std::string("Content-Length"), std::string("5")));
    EXPECT_EQ(h.headers[1], std::make_pair(std::string("X-A"), std::string("b")));

    struct Case {
        const char *text;
        i64 rc;
        i32 minor, status;
        const char *value; // the first header's value, when there is one
    } cases[] = {
        {"HTTP/1.0 404 Not Found\r\n\r\n", 26, 0, 404, nullptr},
        {"HTTP/1.1 204\r\n\r\n", 16, 1, 204, nullptr},                 // no reason, no space
        {"HTTP/1.1 204 \r\n\r\n", 17, 1, 204, nullptr},                // empty reason
        {"HTTP/1.1 301 Moved\nLocation: /x\n\n", 33, 1, 301, "/x"},    // bare LF line ends
        {"HTTP/1.1 200 OK\r\nA:  \t spaced  out \t\r\n\r\n", 40, 1, 200, "spaced  out"},
        {"HTTP/1.1 200 OK\r\nA:\r\n\r\n", 23, 1, 200, ""},
        {"HTTP/1.1 200 \xc3\xa9t\xe9\r\nA: \x80\xff\r\n\r\n", 28, 1, 200, "\x80\xff"}, // obs-text
        {"HTTP/1.1 999 x\r\n\r\n", 18, 1, 999, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        Head g = parse(k.text);
        EXPECT_EQ(g.rc, k.rc);
        EXPECT_EQ(g.minor, k.minor);
        EXPECT_EQ(g.status, k.status);
        // A null value means the row has no header to check. An empty string is different: the row
        // "A:" still demands exactly one header, with an empty value.
        if (k.value) {
            ASSERT_EQ(g.headers.size(), 1u);
            EXPECT_EQ(g.headers[0].second, k.value);
        }
    }
}

TEST(http_parse, bad_and_incomplete_heads)
{
    struct Case {
        const char *name;
        // A std::string rather than a C string, because the NUL row has a zero byte inside its 27
        // bytes: 17 for the status line, 6 for the header text and 4 for the two line ends.
        std::string text;
        i64 rc;
    } cases[] = {
        {"empty", "", OS_HTTP_PARSE_INCOMPLETE},
        {"no empty line yet", "HTTP/1.1 200 OK\r\nA: b\r\n", OS_HTTP_PARSE_INCOMPLETE},
        {"half a line end", "HTTP/1.1 200 OK\r\n\r", OS_HTTP_PARSE_INCOMPLETE},
        {"not http", "HTCPCP/1.0 418\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"garbage refused before the end", "<html>", OS_HTTP_PARSE_ERROR},
        {"version 2", "HTTP/2 200\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"status below 100", "HTTP/1.1 099 X\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"space before colon", "HTTP/1.1 200 OK\r\nA : b\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"folded line", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"no colon", "HTTP/1.1 200 OK\r\nA b\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"empty name", "HTTP/1.1 200 OK\r\n: b\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"control in name", "HTTP/1.1 200 OK\r\nA\x01: b\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"control in value", "HTTP/1.1 200 OK\r\nA: b\x01\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"DEL in value", "HTTP/1.1 200 OK\r\nA: b\x7f\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"NUL in value", std::string("HTTP/1.1 200 OK\r\nA: b\0c\r\n\r\n", 27), OS_HTTP_PARSE_ERROR},
        {"lone CR in value", "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n", OS_HTTP_PARSE_ERROR},
        {"control in reason", "HTTP/1.1 200 O\x02K\r\n\r\n", OS_HTTP_PARSE_ERROR},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The two negative results must not be confused: a caller told INCOMPLETE waits for more
        // input, while ERROR can come before any line end, as "<html>" shows.
        EXPECT_EQ(parse(k.text).rc, k.rc);
    }
}

TEST(http_parse, at_most_the_given_number_of_headers)
{
    // The closing empty line is left off so that each check below can end the same 64 headers in
    // its own way, H0 to H63.
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 64; ++i) head += "H" + std::to_string(i) + ": v\r\n";
    Head full = parse(head + "\r\n");
    EXPECT_GT(full.rc, 0);
    EXPECT_EQ(full.headers.size(), 64u);
    // H64 is the 65th header and does not fit a capacity of 64. The whole head is refused instead
    // of being returned with its tail cut off, and the same goes for 64 headers with room for 63.
    EXPECT_EQ(parse(head + "H64: v\r\n\r\n").rc, OS_HTTP_PARSE_ERROR);
    EXPECT_EQ(parse(head + "\r\n", 63).rc, OS_HTTP_PARSE_ERROR);
}

TEST(http_parse, a_head_arriving_byte_by_byte_parses_like_a_whole_one)
{
    std::string text = "HTTP/1.1 302 Found\r\nLocation: /next\r\nX: y\r\n\r\nbody";
    Head whole = parse(text);
    // Holds the longest prefix already found incomplete and goes back in as last_len, the way a
    // receiver would call the parser after each arrival.
    u64 last = 0;
    for (size_t n = 1; n <= text.size(); ++n) {
        Head h = parse(text.substr(0, n), 64, last);
        if (h.rc == OS_HTTP_PARSE_INCOMPLETE) {
            last = n;
            continue;
        }
        // The head is 20 + 17 + 6 + 2 = 45 bytes, so prefixes of 1 to 44 bytes must be incomplete
        // and the 45th byte must finish it. An error at a shorter prefix also lands here and
        // fails.
        EXPECT_EQ(n, (size_t)whole.rc) << "complete too early or too late";
        EXPECT_EQ(h.rc, whole.rc);
        EXPECT_EQ(h.headers, whole.headers);
        break;
    }
}

// ---- Chunked -------------------------------------------------------------------------------

struct Decoded {
    // Result of the last decoder call made; when it is zero or more it equals the length of rest.
    i64 rc = 0;
    std::string data;
    std::string rest; // raw bytes after the end
};

// Decodes text given in pieces cut at the listed offsets.
static Decoded decode(const std::string &text, const std::vector<size_t> &cuts = {})
{
    // One zeroed decoder serves all the pieces, since a cut may fall inside a size line, the data
    // or a line end and the next piece has to go on from there.
    OsHttpChunkedDecoder d{};
    Decoded out;
    size_t from = 0;
    // Cuts must be ascending and no larger than the text. A cut at 3 in ten bytes gives the pieces
    // 0 to 3 and 3 to 10; no cuts give one piece.
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t end : ends) {
        std::vector<char> buf(text.begin() + (long)from, text.begin() + (long)end);
        // size is the raw length on the way in and the decoded length on the way out. Decoding
        // happens in place, so the decoded bytes stand at the front of buf.
        u64 size = buf.size();
        out.rc = os_http_decode_chunked(&d, buf.data(), &size);
        out.data.append(buf.data(), size);
        // On success the rc unread raw bytes lie directly behind the decoded ones. They come from
        // the current piece only, as the loop stops here.
        if (out.rc >= 0) out.rest.assign(buf.data() + size, (size_t)out.rc);
        if (out.rc != OS_HTTP_PARSE_INCOMPLETE) break;
        from = end;
    }
    return out;
}

// The third chunk has size E, which is 14: " in" is 3, the two line ends 4 and "chunks." 7. Its
// data therefore holds CR LF pairs that must not be taken for framing.
static const std::string kWiki = "4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n";

TEST(http_chunked, decodes_the_rfc_example_split_at_every_byte)
{
    Decoded whole = decode(kWiki);
    EXPECT_EQ(whole.rc, 0);
    EXPECT_EQ(whole.data, "Wikipedia in\r\n\r\nchunks.");
    for (size_t cut = 1; cut < kWiki.size(); ++cut) {
        Decoded d = decode(kWiki, {cut});
        EXPECT_EQ(d.rc, 0) << "cut at " << cut;
        EXPECT_EQ(d.data, whole.data) << "cut at " << cut;
    }
    // Cuts at each inner offset make every piece a single byte, so the decoder has to resume from
    // each state in one run.
    std::vector<size_t> every;
    for (size_t i = 1; i < kWiki.size(); ++i) every.push_back(i);
    EXPECT_EQ(decode(kWiki, every).data, whole.data);
}

// Sizes are limited by digit count as well as by value: 16 digits ending in A decode as ten bytes,
// while 17 digits are refused although their value is just 1.
TEST(http_chunked, framing_table)
{
    struct Case {
        const char *name;
        std::string text;
        i64 rc;
        const char *data;
    } cases[] = {
        {"extensions", "4;a=1;b=\"x y\"\r\nWiki\r\n0;last\r\n\r\n", 0, "Wiki"},
        {"space before extension", "4 ;a\r\nWiki\r\n0\r\n\r\n", 0, "Wiki"},
        {"trailers", "4\r\nWiki\r\n0\r\nExpires: never\r\nX: y\r\n\r\n", 0, "Wiki"},
        {"upper-case hex, leading zeros", "000000000000000A\r\n0123456789\r\n0\r\n\r\n", 0, "0123456789"},
        {"bare LF line ends", "4\nWiki\n0\n\n", 0, "Wiki"},
        {"bytes after the end", "1\r\nx\r\n0\r\n\r\nHTTP/1.1", 8, "x"},
        {"not finished", "4\r\nWi", OS_HTTP_PARSE_INCOMPLETE, "Wi"},
        {"17 hex digits", "00000000000000001\r\nx\r\n0\r\n\r\n", OS_HTTP_PARSE_ERROR, ""},
        {"huge size", "FFFFFFFFFFFFFFFF0\r\n", OS_HTTP_PARSE_ERROR, ""},
        {"no size", "\r\nWiki\r\n", OS_HTTP_PARSE_ERROR, ""},
        {"not hex", "x\r\n", OS_HTTP_PARSE_ERROR, ""},
        {"data overruns", "4\r\nWikiX\r\n", OS_HTTP_PARSE_ERROR, "Wiki"},
        {"CR without LF", "4\r\nWiki\rX", OS_HTTP_PARSE_ERROR, "Wiki"},
        {"control byte in extension", "4;\x01\r\nWiki\r\n", OS_HTTP_PARSE_ERROR, ""},
        {"folded trailer", "0\r\n folded\r\n\r\n", OS_HTTP_PARSE_ERROR, ""},
        {"junk after size", "4x\r\n", OS_HTTP_PARSE_ERROR, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Decoded d = decode(k.text);
        EXPECT_EQ(d.rc, k.rc);
        // The data column of an error row is not compared. An unfinished body is compared, because
        // bytes decoded so far are already valid output: "4\r\nWi" gives "Wi".
        if (k.rc != OS_HTTP_PARSE_ERROR) {
            EXPECT_EQ(d.data, k.data);
        }
    }
    EXPECT_EQ(decode("1\r\nx\r\n0\r\n\r\nHTTP/1.1").rest, "HTTP/1.1");
}

TEST(http_chunked, the_last_chunk_is_seen_before_its_trailers_end)
{
    // The text stops after the zero-size line, without the empty line that ends the trailers. The
    // decoder still reports INCOMPLETE, yet last_seen is 1, which tells a complete body from one
    // broken off inside a chunk, as in the second half.
    OsHttpChunkedDecoder d{};
    char buf[] = "3\r\nabc\r\n0\r\n";
    u64 size = sizeof buf - 1;
    EXPECT_EQ(os_http_decode_chunked(&d, buf, &size), OS_HTTP_PARSE_INCOMPLETE);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(os_http_chunked_last_seen(&d), 1u);
    OsHttpChunkedDecoder fresh{};
    char part[] = "3\r\nab";
    size = sizeof part - 1;
    os_http_decode_chunked(&fresh, part, &size);
    EXPECT_EQ(os_http_chunked_last_seen(&fresh), 0u);
}

// ---- Fuzz --------------------------------------------------------------------------------

static void mutate(std::string &s, Rng *rng)
{
    u32 edits = 1 + rng_next_u32(rng) % 4;
    for (u32 e = 0; e < edits; ++e) {
        u32 op = rng_next_u32(rng) % 5;
        size_t at = s.empty() ? 0 : rng_next_u32(rng) % s.size();
        char byte = (char)(rng_next_u32(rng) & 0xFF);
        static const char interesting[] = "\r\n:; \t0Ff\x7f";
        // About half of the edits that use a byte draw it from those that matter to line ends,
        // separators and hex sizes. The subtraction keeps the literal's closing NUL out of the
        // draw.
        if (rng_next_u32(rng) % 2) byte = interesting[rng_next_u32(rng) % (sizeof interesting - 1)];
        switch (op) {
        case 0: if (!s.empty()) s[at] = byte; break;
        case 1: s.insert(s.begin() + (long)at, byte); break;
        case 2: if (!s.empty()) s.erase(at, 1); break;
        case 3: s.resize(at); break;
        // The start may equal s.size(), which substr accepts and answers with an empty string.
        // substr returns a copy, so inserting it into the same string is well defined.
        case 4: s.insert(at, s.substr(rng_next_u32(rng) % (s.size() + 1), 8)); break;
        }
    }
}

TEST(http_fuzz, heads_and_chunked_bodies_never_read_outside_their_input)
{
    const std::string seeds[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.0 301 Moved\nLocation: http://h/x\nSet-Cookie: a=b\n\n",
        kWiki,
        "a;ext=\"v\"\r\n0123456789\r\n0\r\nT: v\r\n\r\n",
    };
    Rng rng;
    // The fixed seed gives the same inputs in each run, so a failing round can be repeated.
    rng_init(&rng, 0x5eed);
    const int rounds = 200000;
    for (int i = 0; i < rounds; ++i) {
        std::string s = seeds[(size_t)i % JX_COUNTOF(seeds)];
        mutate(s, &rng);
        // Room for 1 to 64 headers, so the limit on refs is exercised along with the text.
        Head h = parse(s, 1 + rng_next_u32(&rng) % 64);
        ASSERT_LE(h.rc, (i64)s.size());
        // OS_HTTP_PARSE_INCOMPLETE is the lower bound of the result range, and no success may
        // claim more bytes than were given.
        ASSERT_GE(h.rc, (i64)OS_HTTP_PARSE_INCOMPLETE);

        // The cut may be 0 or the full size, which hands the decoder an empty piece.
        size_t cut = s.empty() ? 0 : rng_next_u32(&rng) % (s.size() + 1);
        Decoded d = decode(s, {cut});
        // Framing only takes bytes away, so decoded output longer than the raw input would mean a
        // wrong size came back.
        ASSERT_LE(d.data.size(), s.size());
        ASSERT_GE(d.rc, (i64)OS_HTTP_PARSE_INCOMPLETE);
    }
}
