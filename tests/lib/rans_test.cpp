#include "lib/rans.h"
#include "lib/rans_encode.h"
#include "lib/memory.h"

#include "lib/thread_context.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <thread>
#include <vector>

// Decoding takes its tables from the lane's temp arenas, as on the engine's lanes.
class LaneContext : public ::testing::Environment {
public:
    void SetUp() override
    {
        static ThreadContext ctx;
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(16), 0);
        tctx_bind(&ctx);
    }
};
static const bool g_lane_context = (::testing::AddGlobalTestEnvironment(new LaneContext), true);

static void put_varint(std::vector<u8> &out, u64 v)
{
    do {
        u8 b = v & 0x7F;
        v >>= 7;
        out.push_back(v ? (u8)(b | 0x80) : b);
    } while (v);
}

// The cook's encoder; it sizes the table from the largest symbol present, so symbol_count
// only documents the range each case spans.
static std::vector<u8> encode(const std::vector<i16> &values, u32 scale, u32 symbol_count)
{
    static Arena *arena = arena_create(JX_MB(256), JX_KB(64), __FILE__, __LINE__);
    Allocator a;
    arena_allocator(&a, arena);
    TempScope scope = temp_scope_begin(arena);
    RansStream s = rans_encode_u16((const u16 *)values.data(), (u32)values.size(), scale, &a);
    std::vector<u8> out(s.bytes, s.bytes + s.size);
    temp_scope_end(scope);
    (void)symbol_count;
    return out;
}

static std::vector<u16> decode(const std::vector<u8> &stream, u32 count, u32 *ok)
{
    std::vector<u16> out(count, 0xBEEF);
    *ok = rans_decode_u16(stream.data(), (u32)stream.size(), out.data(), count, nullptr);
    return out;
}

static void expect_round_trip(const std::vector<i16> &values, u32 scale, u32 symbols, const char *what)
{
    std::vector<u8> s = encode(values, scale, symbols);
    u32 ok;
    std::vector<u16> got = decode(s, (u32)values.size(), &ok);
    ASSERT_EQ(ok, 1u) << what << " S=" << scale;
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(got[i], (u16)values[i]) << what << " S=" << scale << " at " << i;
}

TEST(rans, round_trips_at_every_table_shape)
{
    std::mt19937 rng(3);
    std::vector<i16> skewed, flat, sparse, extremes;
    std::geometric_distribution<int> geo(0.3);
    for (u32 i = 0; i < 20000; ++i) {
        int g = geo(rng);
        skewed.push_back((i16)((rng() & 1) ? g : -g));
        flat.push_back((i16)((int)(rng() % 512) - 256));
    }
    // Only a few far-apart symbols: long zero-frequency runs in the table.
    for (u32 i = 0; i < 5000; ++i) sparse.push_back((i16)(((int)(rng() % 4) - 2) * 700));
    for (u32 i = 0; i < 3000; ++i) extremes.push_back(i % 3 == 0 ? (i16)-32768 : i % 3 == 1 ? (i16)32767 : (i16)0);

    for (u32 scale : {12u, 13u, 14u, 16u, 20u}) {
        expect_round_trip(skewed, scale, 64, "skewed");
        expect_round_trip(flat, scale, 512, "flat");
        expect_round_trip(sparse, scale, 2801, "sparse");
        expect_round_trip(extremes, scale, 65536, "extremes");
    }
}

// One symbol owns all of M: the state never changes and no payload bytes are read.
TEST(rans, single_symbol_stream)
{
    for (u32 scale : {12u, 20u}) {
        std::vector<i16> v(1000, -3); // zig-zag 5
        expect_round_trip(v, scale, 6, "one symbol");
    }
    // Written by hand: S 12, N 1, frequency 4096, a one-byte state.
    const u8 s[] = {12, 1, (u8)((4096 & 63) << 2 | 2), (u8)(4096 >> 6), (u8)(4096 >> 14), 1, 0x05};
    u16 out[4];
    ASSERT_EQ(rans_decode_u16(s, sizeof(s), out, 4, nullptr), 1u);
    for (u16 o : out) EXPECT_EQ(o, 0u);
}

// A zero run as the first entry (0x03) is one symbol of frequency 0; decoding continues
// with symbol 1, which here holds all of M.
TEST(rans, zero_run_entry_skips_one_symbol)
{
    const u8 s[] = {12, 2, 0x03, (u8)((4096 & 63) << 2 | 2), (u8)(4096 >> 6), (u8)(4096 >> 14), 1, 0x05};
    u16 out[3];
    ASSERT_EQ(rans_decode_u16(s, sizeof(s), out, 3, nullptr), 1u);
    for (u16 o : out) EXPECT_EQ(o, 0xFFFFu); // zig-zag 1 is -1
}

// A frequency table entry with two extra bytes.
static void put_freq(std::vector<u8> &s, u32 f)
{
    s.push_back((u8)((f & 63) << 2 | 2));
    s.push_back((u8)(f >> 6));
    s.push_back((u8)(f >> 14));
}

// The four forms of the initial state: the last byte's top bits give its length and the
// bytes before it follow in the stated order. Two symbols of M/2 each at S 20: the first
// decoded symbol tells which half of the slots the state lies in.
TEST(rans, initial_state_forms)
{
    struct Case {
        std::vector<u8> tail;
        u32 value; // state - 4M
    } cases[] = {
        {{0x05}, 5},
        {{0x34, 0x41}, 0x0134},
        {{0x56, 0x34, 0x82}, 0x023456},
        {{0x78, 0x56, 0x34, 0xC2}, 0x02345678},
        {{0x00, 0x00, 0x08, 0xC0}, 0x00080000}, // slot M/2: the second symbol
    };
    const u32 m = 1u << 20;
    for (const Case &c : cases) {
        std::vector<u8> s = {20, 2};
        put_freq(s, m / 2);
        put_freq(s, m / 2);
        put_varint(s, c.tail.size());
        s.insert(s.end(), c.tail.begin(), c.tail.end());
        u16 out[1];
        ASSERT_EQ(rans_decode_u16(s.data(), (u32)s.size(), out, 1, nullptr), 1u);
        u32 slot = (c.value + 4 * m) & (m - 1);
        EXPECT_EQ(out[0], slot < m / 2 ? 0u : 0xFFFFu) << c.tail.size();
    }
}

// Every malformed stream fails and leaves all outputs zero.
TEST(rans, malformed_streams_fail_and_zero_the_output)
{
    std::vector<u8> good = encode({1, 2, 3, -1, 0, 0, 5}, 12, 16);
    u32 ok;
    decode(good, 7, &ok);
    ASSERT_EQ(ok, 1u);
    const u8 f4096[] = {(u8)((4096 & 63) << 2 | 2), (u8)(4096 >> 6), (u8)(4096 >> 14)};
    auto one_symbol = [&](u32 scale, std::vector<u8> payload) {
        std::vector<u8> s = {(u8)scale, 1};
        put_freq(s, 1u << scale);
        put_varint(s, payload.size());
        s.insert(s.end(), payload.begin(), payload.end());
        return s;
    };
    struct Case {
        const char *name;
        std::vector<u8> s;
    } cases[] = {
        {"S 11", one_symbol(11, {0x05})},
        {"S 21", one_symbol(21, {0x05})},
        {"empty", {}},
        {"N 0", {12, 0}},
        {"N 65537", {12, 0x81, 0x80, 0x04}},
        {"varint over 5 bytes", {12, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00}},
        {"sum M - 1", {12, 1, (u8)((4095 & 63) << 2 | 1), (u8)(4095 >> 6), 1, 0x05}},
        {"frequency over the remainder", {12, 2, f4096[0], f4096[1], f4096[2], 0x04, 1, 0x05}},
        {"zero run past N - 1", {12, 2, (u8)(2 << 2 | 3), 1, 0x05}},
        {"table cut short", {12, 1, f4096[0], f4096[1]}},
        {"P 0", {12, 1, f4096[0], f4096[1], f4096[2], 0}},
        {"P past the end", {12, 1, f4096[0], f4096[1], f4096[2], 3, 0x05, 0x05}},
        {"state bytes past the payload", one_symbol(12, {0x41})},
        // 1024M - 4M = 0x3FC000 at S 12.
        {"state at 1024M", one_symbol(12, {0x00, 0xC0, 0xBF})},
        {"good stream cut short", std::vector<u8>(good.begin(), good.end() - 1)},
    };
    for (const Case &c : cases) {
        std::vector<u16> out = decode(c.s, 7, &ok);
        EXPECT_EQ(ok, 0u) << c.name;
        for (u16 v : out) EXPECT_EQ(v, 0u) << c.name;
    }
    // One below the bound is fine.
    u16 out[2];
    std::vector<u8> below = one_symbol(12, {0xFF, 0xBF, 0xBF});
    EXPECT_EQ(rans_decode_u16(below.data(), (u32)below.size(), out, 2, nullptr), 1u);
    EXPECT_EQ(rans_decode_u16(nullptr, 0, out, 0, nullptr), 1u);
}

// A thread outside the lane team has only its small fallback arena: the tables do not fit,
// and the decode fails cleanly instead of stopping the process.
TEST(rans, thread_without_context_fails_cleanly)
{
    std::vector<u8> s = encode({1, 2, 3}, 12, 8);
    u32 ok = 1;
    std::vector<u16> out(3, 0xBEEF);
    LogWatch watch;
    std::thread t([&] { ok = rans_decode_u16(s.data(), (u32)s.size(), out.data(), 3, nullptr); });
    t.join();
    std::string log = watch.text();
    EXPECT_EQ(ok, 0u);
    EXPECT_EQ(out, std::vector<u16>(3, 0));
    EXPECT_NE(log.find("rans_decode_u16: the stream's tables need"), std::string::npos) << log;
}

static u64 read_varint_at(const std::vector<u8> &s, size_t *at)
{
    u64 v = 0;
    for (u32 shift = 0;; shift += 7) {
        u8 b = s[(*at)++];
        v |= (u64)(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// The same stream with the first k payload bytes gone: the bytes the last symbols read.
static std::vector<u8> cut_payload_front(const std::vector<u8> &s, u32 k)
{
    size_t at = 1;
    const u64 n = read_varint_at(s, &at);
    for (u64 sym = 0; sym < n;) {
        u8 b = s[at++];
        if ((b & 3) == 3) {
            sym += (b >> 2) + 1;
            continue;
        }
        at += b & 3;
        sym++;
    }
    const size_t table_end = at;
    const u64 p = read_varint_at(s, &at);
    std::vector<u8> out(s.begin(), s.begin() + (long)table_end);
    put_varint(out, p - k);
    out.insert(out.end(), s.begin() + (long)(at + k), s.end());
    return out;
}

// The plain step-by-step decoder of the stream layout, for streams that parse: what every
// faster form must reproduce, also where a damaged payload runs out before the symbols do.
static std::vector<u16> reference_decode(const std::vector<u8> &s, u32 count)
{
    size_t at = 0;
    auto varint = [&] { return read_varint_at(s, &at); };
    const u32 scale = s[at++], m = 1u << scale;
    const u64 n = varint();
    std::vector<u32> start, freq, symbol;
    u32 sum = 0;
    for (u64 sym = 0; sym < n;) {
        u8 b = s[at++];
        if ((b & 3) == 3) {
            sym += (b >> 2) + 1;
            continue;
        }
        u32 f = b >> 2;
        if ((b & 3) >= 1) f |= (u32)s[at++] << 6;
        if ((b & 3) == 2) f |= (u32)s[at++] << 14;
        if (f) start.push_back(sum), freq.push_back(f), symbol.push_back((u32)sym);
        sum += f;
        sym++;
    }
    const u64 p = varint();
    const u8 *payload = s.data() + at;
    const u32 state_bytes = (payload[p - 1] >> 6) + 1;
    u32 value = payload[p - 1] & 0x3F;
    for (u32 i = 2; i <= state_bytes; ++i) value = value << 8 | payload[p - i];
    u32 x = value + 4 * m, rp = (u32)p - state_bytes;
    std::vector<u16> out(count);
    for (u32 i = 0; i < count; i++) {
        while (x < 4 * m && rp > 0) x = x << 8 | payload[--rp];
        u32 slot = x & (m - 1), k = 0;
        while (start[k] + freq[k] <= slot) k++;
        x = freq[k] * (x >> scale) + slot - start[k];
        out[i] = (u16)((symbol[k] >> 1) ^ (0u - (symbol[k] & 1)));
    }
    return out;
}

// Streams decoded together give what each gives alone and what the plain form gives: every
// table form (byte-indexed, wide, bucketed), one-symbol streams, malformed streams among good
// ones, and damaged payloads (bytes flipped, the front cut off) that run out early.
TEST(rans, streams_decoded_together_match_the_plain_form)
{
    std::mt19937 rng(11);
    std::geometric_distribution<int> geo(0.2);
    struct Stream {
        std::vector<u8> bytes;
        u32 count;
    };
    std::vector<Stream> streams;
    for (u32 scale : {12u, 13u, 16u}) {
        for (u32 spread : {8u, 300u, 2000u}) { // up to 256 symbols in the table, and more
            std::vector<i16> v(3000 + rng() % 5000);
            for (i16 &x : v) x = (i16)((rng() % 7 == 0) ? (int)(rng() % spread) - (int)spread / 2 : geo(rng));
            std::vector<u8> good = encode(v, scale, spread);
            streams.push_back({good, (u32)v.size()});
            // Damaged payloads: a few bytes flipped past the table, then the front cut off.
            std::vector<u8> flipped = good;
            for (u32 k = 0; k < 4; k++) flipped[flipped.size() - 1 - rng() % (flipped.size() / 2)] ^= 0x5A;
            flipped.back() = good.back();
            streams.push_back({flipped, (u32)v.size()});
            for (u32 k = 1; k <= 3; k++) streams.push_back({cut_payload_front(good, k), (u32)v.size()});
        }
    }
    streams.push_back({encode(std::vector<i16>(500, 9), 12, 20), 500});
    const size_t malformed = streams.size();
    streams.push_back({{12, 0}, 40});
    streams.push_back({encode({1, 2}, 12, 8), 0});
    // A high-entropy stream (close to two payload bytes a symbol) read for far more symbols
    // than it holds: the payload runs out mid-stream.
    std::vector<i16> wide(6000);
    for (i16 &x : wide) x = (i16)(rng() % 3000);
    streams.push_back({encode(wide, 12, 6000), 3 * 6000});
    for (u32 k = 1; k <= 8; k++) streams.push_back({cut_payload_front(encode(wide, 12, 6000), k), 6000});

    std::vector<std::vector<u16>> together(streams.size()), alone(streams.size());
    std::vector<RansJob> jobs(streams.size());
    for (size_t i = 0; i < streams.size(); i++) {
        together[i].assign(streams[i].count + 1, 0xBEEF);
        jobs[i] = {streams[i].bytes.data(), (u32)streams[i].bytes.size(), together[i].data(), streams[i].count, 7};
    }
    rans_decode_u16_many(jobs.data(), (u32)jobs.size(), nullptr);
    for (size_t i = 0; i < streams.size(); i++) {
        alone[i].assign(streams[i].count + 1, 0xBEEF);
        u32 ok = rans_decode_u16(streams[i].bytes.data(), (u32)streams[i].bytes.size(), alone[i].data(),
                                 streams[i].count, nullptr);
        EXPECT_EQ(jobs[i].ok, ok) << i;
        EXPECT_EQ(together[i], alone[i]) << i;
        EXPECT_EQ(together[i].back(), 0xBEEF) << i; // nothing written past the count
        if (ok && streams[i].count) {
            std::vector<u16> want = reference_decode(streams[i].bytes, streams[i].count);
            want.push_back(0xBEEF);
            EXPECT_EQ(together[i], want) << i;
        }
    }
    EXPECT_EQ(jobs[malformed].ok, 0u);
}
