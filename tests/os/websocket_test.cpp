// WebSocket frames against the RFC 6455 examples, the accept value, and the client against an
// in-test server on 127.0.0.1 (plain and TLS).
#include "lib/memory.h"
#include "os/os_http.h"
#include "os/os_memory.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "os/os_websocket.h"
#include "support/ws_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

static std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list) s += (char)b;
    return s;
}

static std::string encode(bool fin, u32 opcode, const u8 *key, const std::string &payload)
{
    std::string out(payload.size() + WS_FRAME_MAX_HEADER, '\0');
    u64 n = ws_frame_encode((u8 *)out.data(), fin, opcode, key, payload.data(), payload.size());
    out.resize(n);
    return out;
}

static const u8 kKey[4] = {0x37, 0xfa, 0x21, 0x3d};

TEST(ws_frame, rfc_examples_encode_byte_exact)
{
    struct Case {
        const char *name;
        bool fin;
        u32 opcode;
        const u8 *key;
        std::string payload;
        std::string wire;
    } cases[] = {
        {"unmasked text", true, WS_OP_TEXT, nullptr, "Hello", bytes({0x81, 0x05}) + "Hello"},
        {"masked text", true, WS_OP_TEXT, kKey, "Hello", bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
        {"first fragment", false, WS_OP_TEXT, nullptr, "Hel", bytes({0x01, 0x03}) + "Hel"},
        {"last fragment", true, WS_OP_CONTINUATION, nullptr, "lo", bytes({0x80, 0x02}) + "lo"},
        {"unmasked ping", true, WS_OP_PING, nullptr, "Hello", bytes({0x89, 0x05}) + "Hello"},
        {"masked pong", true, WS_OP_PONG, kKey, "Hello", bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
        {"125 bytes", true, WS_OP_BINARY, nullptr, std::string(125, 'x'), bytes({0x82, 125}) + std::string(125, 'x')},
        {"126 bytes", true, WS_OP_BINARY, nullptr, std::string(126, 'x'), bytes({0x82, 0x7e, 0x00, 0x7e}) + std::string(126, 'x')},
        {"256 bytes", true, WS_OP_BINARY, nullptr, std::string(256, 'y'), bytes({0x82, 0x7e, 0x01, 0x00}) + std::string(256, 'y')},
        {"65535 bytes", true, WS_OP_BINARY, nullptr, std::string(65535, 'z'), bytes({0x82, 0x7e, 0xff, 0xff}) + std::string(65535, 'z')},
        {"65536 bytes", true, WS_OP_BINARY, nullptr, std::string(65536, 'w'),
         bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0}) + std::string(65536, 'w')},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string wire = encode(k.fin, k.opcode, k.key, k.payload);
        EXPECT_TRUE(wire == k.wire) << "encoded " << wire.size() << " bytes";

        // And back: the whole frame decodes to the payload, every prefix asks for more.
        std::string buf = k.wire;
        WsFrame f{};
        ASSERT_EQ(ws_frame_decode((u8 *)buf.data(), buf.size(), &f), (i64)buf.size());
        EXPECT_EQ(f.fin, k.fin ? 1 : 0);
        EXPECT_EQ(f.opcode, k.opcode);
        EXPECT_EQ(f.masked, k.key ? 1 : 0);
        EXPECT_TRUE(std::string((const char *)f.payload, f.payload_length) == k.payload);
        for (size_t cut = 0; cut < std::min<size_t>(k.wire.size(), 16); ++cut) {
            std::string part = k.wire.substr(0, cut);
            EXPECT_EQ(ws_frame_decode((u8 *)part.data(), part.size(), &f), 0) << "cut at " << cut;
        }
        std::string short_one = k.wire.substr(0, k.wire.size() - 1);
        EXPECT_EQ(ws_frame_decode((u8 *)short_one.data(), short_one.size(), &f), 0);
    }
}

TEST(ws_frame, decoder_refuses_what_rfc_6455_forbids)
{
    struct Case {
        const char *name;
        std::string wire;
    } cases[] = {
        {"100 bytes in the 16-bit form", bytes({0x82, 0x7e, 0x00, 100}) + std::string(100, 'a')},
        {"125 bytes in the 16-bit form", bytes({0x82, 0x7e, 0x00, 125}) + std::string(125, 'a')},
        {"64-bit form below 65536", bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 0, 0xff, 0xff})},
        {"64-bit length with its top bit", bytes({0x82, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"RSV1", bytes({0xc1, 0x00})},
        {"RSV2", bytes({0xa1, 0x00})},
        {"RSV3", bytes({0x91, 0x00})},
        {"ping without FIN", bytes({0x09, 0x00})},
        {"close without FIN", bytes({0x08, 0x00})},
        {"ping of 126 bytes", bytes({0x89, 0x7e, 0x00, 0x7e}) + std::string(126, 'p')},
        {"pong with a 64-bit length", bytes({0x8a, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string buf = k.wire;
        WsFrame f{};
        EXPECT_EQ(ws_frame_decode((u8 *)buf.data(), buf.size(), &f), -1);
    }
    // Reserved opcodes, data (3-7) and control (11-15): no extension gives them a meaning.
    for (int opcode : {3, 4, 5, 6, 7, 11, 12, 13, 14, 15}) {
        std::string buf = bytes({0x80 | opcode, 0x01}) + "x";
        WsFrame f{};
        EXPECT_EQ(ws_frame_decode((u8 *)buf.data(), buf.size(), &f), -1) << "opcode " << opcode;
        EXPECT_EQ(ws_frame_header((const u8 *)buf.data(), buf.size(), &f), -1) << "opcode " << opcode;
    }
}

// The header is read before its payload arrives, so a length can be judged without waiting.
TEST(ws_frame, header_is_read_before_the_payload_arrives)
{
    const std::string huge = bytes({0x82, 0x7f, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    const std::string masked = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f});
    WsFrame f{};
    EXPECT_EQ(ws_frame_header((const u8 *)huge.data(), huge.size(), &f), 10);
    EXPECT_EQ(f.payload_length, 0x7fffffffffffffffull);
    EXPECT_EQ(ws_frame_decode((u8 *)std::string(huge).data(), huge.size(), &f), 0) << "its payload is still to come";
    EXPECT_EQ(ws_frame_header((const u8 *)masked.data(), masked.size(), &f), 6);
    EXPECT_EQ(f.masked, 1);
    EXPECT_EQ(f.payload_length, 5u);
    EXPECT_EQ(ws_frame_header((const u8 *)masked.data(), 5, &f), 0) << "the key is part of the header";
}

TEST(ws_frame, accept_value_of_the_rfc_example)
{
    char out[29];
    ws_accept_value("dGhlIHNhbXBsZSBub25jZQ==", out);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The server's head fed as it arrives, a piece at a time: the empty line that ends it is found
// wherever the pieces split it, and bytes already searched are not searched again.
TEST(ws_handshake, head_scan_resumes_where_it_stopped)
{
    static const char accept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    const std::string head = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                         "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                             accept + "\r\n\r\n";
    std::string received = head + bytes({0x81, 0x00}); // a first frame right behind the head
    for (u32 step : {1u, 2u, 3u, 5u, 64u}) {
        SCOPED_TRACE(step);
        static OsWebSocket ws;
        memset((void *)&ws, 0, sizeof ws);
        OsNetConn conn = {};
        ws.sock.conn = &conn;
        memcpy(ws.expected_accept, accept, sizeof accept);
        u32 n = 0, done = 0;
        while (!done && n < received.size()) {
            n = n + step < received.size() ? n + step : (u32)received.size();
            done = os_ws_check_handshake(&ws, (const u8 *)received.data(), n);
        }
        EXPECT_GE(n, (u32)head.size());
        EXPECT_EQ(os_ws_state(&ws), (u32)OS_WS_OPEN);
        EXPECT_EQ(ws.sock.failed, 0u);
        EXPECT_EQ(conn.consumed, (u32)head.size());
    }

    // An empty line that turns up inside bytes already searched is not looked for again: each
    // receive costs only its own bytes, not the whole head so far.
    static OsWebSocket ws;
    memset((void *)&ws, 0, sizeof ws);
    OsNetConn conn = {};
    ws.sock.conn = &conn;
    std::string partial = "HTTP/1.1 101 Switching Protocols\r\nX-Long: " + std::string(4000, 'a');
    EXPECT_EQ(os_ws_check_handshake(&ws, (const u8 *)partial.data(), (u32)partial.size()), 0u);
    memcpy(&partial[100], "\r\n\r\n", 4);
    partial += 'a';
    EXPECT_EQ(os_ws_check_handshake(&ws, (const u8 *)partial.data(), (u32)partial.size()), 0u);
    EXPECT_EQ(ws.sock.failed, 0u);
}

// An open socket's decoding and queue, with no connection behind it: the test hands it the
// server's bytes and takes the messages. Each case gives it its queue.
class ws_queue : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        arena = arena_create_core(JX_MB(1), 0);
        arena_allocator(&al, arena);
    }
    // A fresh open socket, for a case of a table.
    void reset()
    {
        if (ws.sock.conn) pthread_mutex_destroy(&ws.queue_lock);
        memset((void *)&ws, 0, sizeof ws);
        conn = {};
        pthread_mutex_init(&ws.queue_lock, nullptr);
        ws.sock.conn = &conn;
        ws.handshake_done = 1;
        ws.state = OS_WS_OPEN;
        ws.assembly = assembly;
        ws.assembly_capacity = ws.assembly_committed = sizeof assembly;
    }
    void TearDown() override
    {
        arena_destroy(arena);
        pthread_mutex_destroy(&ws.queue_lock);
        ws.sock.conn = nullptr;
    }
    // The server's bytes, read at once.
    void feed(const std::string &wire)
    {
        conn.consumed = 0;
        os_ws_on_data(&ws, (u8 *)wire.data(), (u32)wire.size());
    }
    // The next message's bytes, "(none)" when none is queued.
    std::string take()
    {
        OsWsMessage m{};
        if (!os_ws_take_message(&ws, &m, &al)) return "(none)";
        std::string got((const char *)m.data, m.size);
        arena_reset(arena);
        return got;
    }

    static inline OsWebSocket ws;
    static inline u8 assembly[8192];
    OsNetConn conn = {};
    Arena *arena = nullptr;
    Allocator al{};
};

// Messages decoded into a small queue while the caller takes them as it goes: each comes out
// whole and in order though the room is reused, and one that finds no room fails the socket
// rather than going missing.
TEST_F(ws_queue, messages_keep_their_order_and_none_is_lost_in_silence)
{
    static u8 queue[64]; // two records of 20 bytes fit, a third does not
    ws.queue = queue;
    ws.queue_capacity = ws.queue_committed = sizeof queue;
    auto message = [](int i) { return std::string(20, (char)('a' + i)); };
    auto frame = [&](int i) { return ws_server_frame(true, WS_OP_BINARY, message(i)); };
    int next = 0;
    for (int round = 0; round < 6; round++) { // feed two, take one: the room is reused
        feed(frame(round * 2));
        feed(frame(round * 2 + 1));
        EXPECT_EQ(take(), message(next++)) << "round " << round;
        EXPECT_EQ(take(), message(next++)) << "round " << round;
    }
    EXPECT_EQ(ws.queued, 0u) << "a queue taken empty starts again at its beginning";
    EXPECT_EQ(ws.sock.failed, 0u);
    feed(frame(0));
    feed(frame(1));
    EXPECT_EQ(take(), message(0));
    feed(frame(2));
    // In one read: a third untaken record of 25 bytes finds no room; a short one after it would.
    feed(frame(3) + ws_server_frame(true, WS_OP_BINARY, "late"));
    EXPECT_EQ(ws.sock.failed, 1u) << "a message with no room must not vanish unsaid";
    EXPECT_EQ(os_ws_failure(&ws), (u32)OS_WS_FAILURE_IO);
    EXPECT_EQ(os_ws_messages_lost(&ws), 1u);
    EXPECT_EQ(take(), message(1));
    EXPECT_EQ(take(), message(2));
    EXPECT_EQ(take(), "(none)") << "nothing after a lost message is handed on as if it followed";
}

// A caller that always leaves one message untaken: the taken bytes are dropped before more
// memory is committed, so the queue commits what the untaken messages need, not all it was fed.
TEST_F(ws_queue, taken_messages_give_their_memory_back_to_the_queue)
{
    const u64 reserve = 64ull << 20;
    ws.queue = (u8 *)os_mem_reserve(reserve);
    ASSERT_NE(ws.queue, nullptr);
    ws.queue_capacity = reserve;
    const std::string message(4096, 'm'), wire = ws_server_frame(true, WS_OP_BINARY, message);
    feed(wire);
    for (u32 i = 1; i < 4096; i++) { // 16 MiB fed in all
        feed(wire);
        ASSERT_EQ(take(), message) << "message " << i;
    }
    EXPECT_EQ(ws.sock.failed, 0u);
    EXPECT_LE(ws.queue_committed, 2 * OS_NET_COMMIT_STEP);
    os_mem_release(ws.queue, reserve);
}

// Text is checked as its fragments come: a code point split between two fragments is whole,
// and text that is not UTF-8 fails the socket, whether its fault lies in one fragment, across two
// or in a sequence the last fragment leaves open. Binary is never read as text.
TEST_F(ws_queue, text_is_utf8_across_its_fragments)
{
    static u8 queue[4096];
    struct Case {
        const char *name;
        u32 opcode;
        std::vector<std::string> fragments;
        bool whole;
    } cases[] = {
        {"a 2-byte code point split", WS_OP_TEXT, {"caf\xc3", "\xa9"}, true},
        {"a 4-byte code point over three fragments", WS_OP_TEXT, {"\xf0\x9f", "\x98", "\x80!"}, true},
        {"an empty fragment inside a code point", WS_OP_TEXT, {"\xe2\x82", "", "\xac"}, true},
        {"a bad continuation in the next fragment", WS_OP_TEXT, {"\xe2\x82", "A"}, false},
        {"a code point the last fragment leaves open", WS_OP_TEXT, {"ok", "caf\xc3"}, false},
        {"one frame, a lead without its continuation", WS_OP_TEXT, {"\xc3\x28"}, false},
        {"a surrogate", WS_OP_TEXT, {"\xed\xa0\x80"}, false},
        {"binary is not text", WS_OP_BINARY, {"\xc3", "\x28"}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        ws.queue = queue;
        ws.queue_capacity = ws.queue_committed = sizeof queue;
        std::string wire, joined;
        for (size_t i = 0; i < k.fragments.size(); i++) {
            wire += ws_server_frame(i + 1 == k.fragments.size(), i ? WS_OP_CONTINUATION : k.opcode, k.fragments[i]);
            joined += k.fragments[i];
        }
        feed(wire + ws_server_frame(true, WS_OP_TEXT, "next"));
        if (k.whole) {
            EXPECT_EQ(ws.sock.failed, 0u);
            EXPECT_EQ(take(), joined);
            EXPECT_EQ(take(), "next");
        } else {
            EXPECT_EQ(os_ws_state(&ws), (u32)OS_WS_FAILED);
            EXPECT_EQ(os_ws_failure(&ws), (u32)OS_WS_FAILURE_PROTOCOL);
            EXPECT_EQ(os_ws_messages_lost(&ws), 0u) << "refused for what it holds, not lost";
            EXPECT_EQ(take(), "(none)") << "neither the bad text nor what follows it is delivered";
        }
    }
}

// A header that announces more than a message may hold fails the socket as it arrives, before
// any of the payload is waited for; one that announces the most a message may hold waits for
// it. A fragmented message counts what its earlier fragments hold.
TEST_F(ws_queue, a_message_above_the_largest_fails_at_its_header)
{
    auto header = [](bool fin, u32 opcode, u64 length) {
        std::string h = bytes({(fin ? 0x80 : 0) | (int)opcode, 127});
        for (int i = 7; i >= 0; --i) h += (char)(length >> (8 * i));
        return h;
    };
    const std::string start = ws_server_frame(false, WS_OP_BINARY, std::string(8, 's'));
    struct Case {
        const char *name;
        std::string wire;
        bool refused;
    } cases[] = {
        {"the largest message in one frame", header(true, WS_OP_BINARY, OS_WS_MESSAGE_MAX), false},
        {"one byte more", header(true, WS_OP_BINARY, OS_WS_MESSAGE_MAX + 1), true},
        {"1 GiB", header(true, WS_OP_TEXT, 1ull << 30), true},
        {"2^63-1 bytes", header(true, WS_OP_BINARY, 0x7fffffffffffffffull), true},
        {"a last fragment that fills the largest", start + header(true, WS_OP_CONTINUATION, OS_WS_MESSAGE_MAX - 8), false},
        {"a fragment that takes it one byte past", start + header(false, WS_OP_CONTINUATION, OS_WS_MESSAGE_MAX - 7), true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        feed(k.wire);
        EXPECT_EQ(os_ws_state(&ws), k.refused ? (u32)OS_WS_FAILED : (u32)OS_WS_OPEN);
        EXPECT_EQ(os_ws_failure(&ws), k.refused ? (u32)OS_WS_FAILURE_TOO_LARGE : (u32)OS_WS_FAILURE_NONE);
        EXPECT_EQ(os_ws_messages_lost(&ws), 0u) << "refused, not lost";
        EXPECT_LE(ws.assembled, 8u) << "nothing of the announced payload is held";
    }
}

// A receive or a send that fails because the server reset the connection is its end with no
// close frame, as a FIN is: an open socket is lost, a closing one (the client asked to close)
// is closed as the answer would close it, and an open not yet answered failed as one the
// server closed (no error flag). Any other socket error is a failure of I/O. Whichever way it
// ends, the socket lets its connection go, also when what failed was its one send in flight.
TEST_F(ws_queue, a_reset_on_a_read_or_a_send_is_the_servers_end)
{
    struct Case {
        u32 op;
        u32 errno_value;
        u32 state; // before the completion
        u32 ends;
        u32 failure;
        u32 error = 1; // the error flag
        u32 named = 0; // a failure the client named before (its close frame saying why on the way)
    } cases[] = {
        {OS_NET_OP_RECV, ECONNRESET, OS_WS_OPEN, OS_WS_FAILED, OS_WS_FAILURE_LOST},
        {OS_NET_OP_RECV, EPIPE, OS_WS_OPEN, OS_WS_FAILED, OS_WS_FAILURE_LOST},
        {OS_NET_OP_SEND, ECONNRESET, OS_WS_OPEN, OS_WS_FAILED, OS_WS_FAILURE_LOST},
        {OS_NET_OP_SEND, EPIPE, OS_WS_OPEN, OS_WS_FAILED, OS_WS_FAILURE_LOST},
        {OS_NET_OP_RECV, ECONNRESET, OS_WS_CLOSING, OS_WS_CLOSED, OS_WS_FAILURE_NONE, 0},
        {OS_NET_OP_SEND, EPIPE, OS_WS_CLOSING, OS_WS_CLOSED, OS_WS_FAILURE_NONE, 0},
        {OS_NET_OP_RECV, ECONNRESET, OS_WS_CONNECTING, OS_WS_FAILED, OS_WS_FAILURE_CLOSED, 0},
        // The client's own failure stands: a drop never turns it into a clean close.
        {OS_NET_OP_RECV, ECONNRESET, OS_WS_CLOSING, OS_WS_FAILED, OS_WS_FAILURE_PROTOCOL, 1, OS_WS_FAILURE_PROTOCOL},
        // Not the server's end: the socket failed, also while it was closing.
        {OS_NET_OP_RECV, ETIMEDOUT, OS_WS_OPEN, OS_WS_FAILED, OS_WS_FAILURE_IO},
        {OS_NET_OP_SEND, ENOBUFS, OS_WS_CLOSING, OS_WS_FAILED, OS_WS_FAILURE_IO},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.op == OS_NET_OP_RECV ? "receive " : "send ") + strerror((int)k.errno_value) +
                     ", state " + std::to_string(k.state));
        reset();
        ws.sock.socket = OS_NET_INVALID_SOCKET;
        ws.state = k.state;
        ws.close_sent = k.state == OS_WS_CLOSING;
        ws.failure = k.named;
        conn.send_in_progress = k.op == OS_NET_OP_SEND;
        OsNetOp op{};
        op.ctx = &conn;
        op.type = k.op;
        op.error = k.errno_value;
        os_ws_on_completion(&ws, &op);
        EXPECT_EQ(os_ws_state(&ws), k.ends);
        EXPECT_EQ(os_ws_failure(&ws), k.failure);
        EXPECT_EQ(os_ws_error(&ws), k.error);
        EXPECT_EQ(ws.connection_gone, 1u) << "the connection outlived the socket's end";
    }
}

// ---- Client ------------------------------------------------------------------------------------

class ws_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        net_test_setup();
        ASSERT_TRUE(test_certs().ok);
        arena_ = arena_create_core(JX_MB(512), 0);
        arena_allocator(&al_, arena_);
        entities_ = os_entity_in_use();
    }
    // A released socket closes in the background: each test waits for its own to be gone, so
    // none is still closing when the next test counts.
    void TearDown() override
    {
        EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == entities_; })) << "a socket of this test is left";
        arena_destroy(arena_);
    }

    // Waits for the next message; false when none comes in time.
    bool next_message(OsWebSocket *ws, OsWsMessage &m)
    {
        return wait_for([&] { return os_ws_take_message(ws, &m, &al_) == 1; });
    }
    static std::string text(const OsWsMessage &m) { return std::string((const char *)m.data, m.size); }
    static std::string ws_url(const TestServer &s, bool tls)
    {
        return std::string(tls ? "wss" : "ws") + "://" + (tls ? "localhost" : "127.0.0.1") + ":" +
               std::to_string(s.port()) + "/chat?room=1";
    }

    Arena *arena_ = nullptr;
    Allocator al_{};
    u32 entities_ = 0;
};

TEST_F(ws_client, loopback_exchange_with_fragments_pings_and_a_close_handshake)
{
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        u32 base = os_entity_in_use();
        std::string request;
        WsSeenFrame pong, hi, close_reply;
        std::set<std::string> keys;
        TestServer server;
        ASSERT_TRUE(server.start(
            [&](TestConn &c) {
                if (!ws_server_handshake(c, &request)) return;
                // A text message in two fragments with a ping between them.
                c.write(ws_server_frame(false, WS_OP_TEXT, "Hel"));
                c.write(ws_server_frame(true, WS_OP_PING, "abc"));
                c.write(ws_server_frame(true, WS_OP_CONTINUATION, "lo"));
                if (!ws_server_read_frame(c, pong)) return;
                keys.insert(pong.key);
                // A frame split over two writes, then one with a 64-bit length.
                std::string split = ws_server_frame(true, WS_OP_TEXT, "split frame");
                c.write(split.substr(0, 5));
                usleep(30000);
                c.write(split.substr(5));
                c.write(ws_server_frame(true, WS_OP_BINARY, std::string(70000, 'b')));
                for (int i = 0; i < 8; ++i) {
                    if (!ws_server_read_frame(c, hi)) return;
                    keys.insert(hi.key);
                }
                c.write(ws_server_frame(true, WS_OP_CLOSE, bytes({0x03, 0xe8})));
                ws_server_read_frame(c, close_reply);
                c.close();
            },
            {.tls = tls ? &test_certs().trusted : nullptr}));
        std::string url = ws_url(server, tls);
        OsWebSocket *ws = os_ws_open(url.c_str(), TEST_WAIT_MS / 1000);
        ASSERT_NE(ws, nullptr);
        ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) != OS_WS_CONNECTING || os_ws_error(ws); }));
        ASSERT_EQ(os_ws_state(ws), (u32)OS_WS_OPEN);

        OsWsMessage m;
        ASSERT_TRUE(next_message(ws, m));
        EXPECT_EQ(m.type, (u32)WS_OP_TEXT);
        EXPECT_EQ(text(m), "Hello");
        ASSERT_TRUE(next_message(ws, m));
        EXPECT_EQ(text(m), "split frame");
        ASSERT_TRUE(next_message(ws, m));
        EXPECT_EQ(m.type, (u32)WS_OP_BINARY);
        EXPECT_TRUE(text(m) == std::string(70000, 'b'));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(os_ws_send(ws, WS_OP_TEXT, "hi", 2), 1u);
        ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) == OS_WS_CLOSED; }));
        EXPECT_EQ(os_ws_error(ws), 0u);
        EXPECT_EQ(os_ws_send(ws, WS_OP_TEXT, "late", 4), 0u) << "nothing goes out after the close";
        server.stop();

        EXPECT_EQ(request.compare(0, 27, "GET /chat?room=1 HTTP/1.1\r\n"), 0) << request;
        EXPECT_NE(request.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
        EXPECT_NE(request.find("Upgrade: websocket\r\n"), std::string::npos);
        EXPECT_TRUE(pong.masked);
        EXPECT_EQ(pong.opcode, (u32)WS_OP_PONG);
        EXPECT_EQ(pong.payload, "abc");
        EXPECT_TRUE(hi.masked && hi.fin);
        EXPECT_EQ(hi.payload, "hi");
        EXPECT_EQ(close_reply.opcode, (u32)WS_OP_CLOSE);
        EXPECT_EQ(close_reply.payload, "");
        EXPECT_EQ(keys.size(), 9u) << "every frame has a fresh masking key";
        os_ws_release(ws);
        os_ws_release(ws);
        EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == base; }));
    }
}

// Reads the client's opening request and gives the accept value its key calls for.
static std::string right_accept(TestConn &c)
{
    std::string head;
    c.read_until(head, "\r\n\r\n");
    size_t at = head.find("Sec-WebSocket-Key: ") + 19;
    return ws_server_accept(head.substr(at, head.find("\r\n", at) - at));
}

// A wrong answer fails the open, so a caller that waits on the state sees it; a frame that
// breaks the rules once open fails the socket, and the state says so too.
TEST_F(ws_client, bad_answers_set_the_error_flag)
{
    std::string wrong_accept;
    struct Case {
        const char *name;
        std::function<void(TestConn &)> script;
        u32 state;
        u32 error;
        u32 failure;
    } cases[] = {
        {"status 200", [](TestConn &c) { ws_server_handshake(c, nullptr, "HTTP/1.1 200 OK"); c.wait_closed(); },
         OS_WS_FAILED, 1, OS_WS_FAILURE_HANDSHAKE},
        {"accept off by one byte",
         [](TestConn &c) {
             std::string accept = right_accept(c);
             accept[3] ^= 1;
             c.write("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n");
             c.wait_closed();
         },
         OS_WS_FAILED, 1, OS_WS_FAILURE_HANDSHAKE},
        {"no accept header",
         [](TestConn &c) {
             std::string head;
             c.read_until(head, "\r\n\r\n");
             c.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
             c.wait_closed();
         },
         OS_WS_FAILED, 1, OS_WS_FAILURE_HANDSHAKE},
        {"status 1010 with a right accept",
         [](TestConn &c) { ws_server_handshake(c, nullptr, "HTTP/1.1 1010 Odd"); c.wait_closed(); },
         OS_WS_FAILED, 1, OS_WS_FAILURE_HANDSHAKE},
        {"no Upgrade header",
         [](TestConn &c) {
             c.write("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                     right_accept(c) + "\r\n\r\n");
             c.wait_closed();
         },
         OS_WS_FAILED, 1, OS_WS_FAILURE_HANDSHAKE},
        {"closed before the answer", [](TestConn &c) { std::string head; c.read_until(head, "\r\n\r\n"); },
         OS_WS_FAILED, 0, OS_WS_FAILURE_CLOSED},
        {"stray continuation",
         [](TestConn &c) {
             ws_server_handshake(c);
             c.write(ws_server_frame(true, WS_OP_CONTINUATION, "x"));
             c.wait_closed();
         },
         OS_WS_FAILED, 1, OS_WS_FAILURE_PROTOCOL},
        {"a new message inside a fragmented one",
         [](TestConn &c) {
             ws_server_handshake(c);
             c.write(ws_server_frame(false, WS_OP_TEXT, "Hel"));
             c.write(ws_server_frame(true, WS_OP_BINARY, "new"));
             c.wait_closed();
         },
         OS_WS_FAILED, 1, OS_WS_FAILURE_PROTOCOL},
        {"reserved bit",
         [](TestConn &c) {
             ws_server_handshake(c);
             c.write(bytes({0xc1, 0x01}) + "x");
             c.wait_closed();
         },
         OS_WS_FAILED, 1, OS_WS_FAILURE_PROTOCOL},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestServer server;
        ASSERT_TRUE(server.start(k.script));
        std::string url = ws_url(server, false);
        OsWebSocket *ws = os_ws_open(url.c_str(), TEST_WAIT_MS / 1000);
        ASSERT_NE(ws, nullptr);
        EXPECT_TRUE(wait_for([&] { return os_ws_error(ws) || os_ws_state(ws) == OS_WS_FAILED; }));
        EXPECT_EQ(os_ws_state(ws), k.state);
        EXPECT_EQ(os_ws_error(ws), k.error);
        EXPECT_EQ(os_ws_failure(ws), k.failure);
        os_ws_release(ws);
    }
}

// What the server sends once open, and how the socket must end: a frame RFC 6455 forbids fails
// it with its reason, the server is told why by a close frame (1002, 1007 for text that is not
// UTF-8, 1009 for a message too large) and the connection is let go, before the release; a
// close with a code an endpoint may send closes it cleanly, answered, and the connection goes
// too. Nothing after the fault is delivered.
TEST_F(ws_client, every_frame_rfc_6455_forbids_fails_the_connection_with_a_close_naming_why)
{
    auto close_with = [](int code, const std::string &reason = "") {
        return ws_server_frame(true, WS_OP_CLOSE, bytes({code >> 8, code & 0xff}) + reason);
    };
    auto announce = [](u64 length) {
        std::string h = bytes({0x82, 127});
        for (int i = 7; i >= 0; --i) h += (char)(length >> (8 * i));
        return h + std::string(65536, 'p'); // and a part of it, the rest never comes
    };
    const u32 P = OS_WS_FAILURE_PROTOCOL, BIG = OS_WS_FAILURE_TOO_LARGE;
    struct Case {
        const char *name;
        std::string wire;
        u32 failure; // NONE: closes cleanly
        int code;    // what the client's close frame says; -1 for an empty one
    } cases[] = {
        {"a masked frame", bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), P, 1002},
        {"reserved data opcode 3", bytes({0x83, 0x01}) + "x", P, 1002},
        {"reserved control opcode 11", bytes({0x8b, 0x00}), P, 1002},
        {"RSV2 without an extension", bytes({0xa2, 0x01}) + "x", P, 1002},
        {"a fragmented ping", bytes({0x09, 0x01}) + "x", P, 1002},
        {"a ping of 126 bytes", ws_server_frame(true, WS_OP_PING, std::string(126, 'p')), P, 1002},
        {"a close payload of one byte", ws_server_frame(true, WS_OP_CLOSE, "\x03"), P, 1002},
        {"close code 999", close_with(999), P, 1002},
        {"close code 1004, unassigned", close_with(1004), P, 1002},
        {"close code 1005, never sent", close_with(1005), P, 1002},
        {"close code 1006, never sent", close_with(1006), P, 1002},
        {"close code 1015, never sent", close_with(1015), P, 1002},
        {"close code 1016, unassigned", close_with(1016), P, 1002},
        {"close code 2999, unassigned", close_with(2999), P, 1002},
        {"close code 5000", close_with(5000), P, 1002},
        {"a close reason that is not UTF-8", close_with(1000, "bye\xff"), P, 1007},
        {"text that is not UTF-8", ws_server_frame(true, WS_OP_TEXT, "caf\xc3\x28"), P, 1007},
        {"text whose last fragment leaves a code point open",
         ws_server_frame(false, WS_OP_TEXT, "ok") + ws_server_frame(true, WS_OP_CONTINUATION, "caf\xc3"), P, 1007},
        {"a header announcing 1 GiB", announce(1ull << 30), BIG, 1009},
        {"a header announcing 2^63-1 bytes", announce(0x7fffffffffffffffull), BIG, 1009},
        {"no close payload", ws_server_frame(true, WS_OP_CLOSE, ""), OS_WS_FAILURE_NONE, -1},
        {"close code 1000 with a UTF-8 reason", close_with(1000, "fin \xc3\xa9"), OS_WS_FAILURE_NONE, -1},
        {"close code 1014", close_with(1014), OS_WS_FAILURE_NONE, -1},
        {"close code 3000", close_with(3000), OS_WS_FAILURE_NONE, -1},
        {"close code 4999", close_with(4999), OS_WS_FAILURE_NONE, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        WsSeenFrame close_frame;
        std::atomic<bool> got_close{false}, dropped{false};
        TestServer server;
        ASSERT_TRUE(server.start([&](TestConn &c) {
            if (!ws_server_handshake(c)) return;
            c.write(k.wire + ws_server_frame(true, WS_OP_TEXT, "after"));
            got_close = ws_server_read_frame(c, close_frame);
            dropped = c.wait_closed();
        }));
        std::string url = ws_url(server, false);
        OsWebSocket *ws = os_ws_open(url.c_str(), TEST_WAIT_MS / 1000);
        ASSERT_NE(ws, nullptr);
        EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) > OS_WS_CLOSING; })) << "state " << os_ws_state(ws);
        bool clean = k.failure == OS_WS_FAILURE_NONE;
        EXPECT_EQ(os_ws_state(ws), clean ? (u32)OS_WS_CLOSED : (u32)OS_WS_FAILED);
        EXPECT_EQ(os_ws_failure(ws), k.failure);
        EXPECT_EQ(os_ws_error(ws), clean ? 0u : 1u);
        server.stop(); // the script ends once the client lets the connection go
        EXPECT_TRUE(got_close.load());
        EXPECT_EQ(close_frame.opcode, (u32)WS_OP_CLOSE);
        EXPECT_EQ(close_frame.payload, k.code < 0 ? "" : bytes({k.code >> 8, k.code & 0xff}));
        EXPECT_TRUE(dropped.load()) << "the connection outlived the socket's end";
        OsWsMessage m;
        EXPECT_EQ(os_ws_take_message(ws, &m, &al_), 0u) << "a message after the fault was delivered";
        os_ws_release(ws);
    }
}

// A close the server never answers ends closed at the time the caller gave it, and the
// connection goes then; before it the socket is closing. The time is judged at an explicit now.
TEST_F(ws_client, a_close_never_answered_ends_closed_at_its_time)
{
    std::atomic<bool> saw_close{false}, dropped{false};
    TestServer server;
    ASSERT_TRUE(server.start([&](TestConn &c) {
        if (!ws_server_handshake(c)) return;
        WsSeenFrame f;
        saw_close = ws_server_read_frame(c, f) && f.opcode == WS_OP_CLOSE;
        dropped = c.wait_closed(); // and never answers
    }));
    std::string url = ws_url(server, false);
    OsWebSocket *ws = os_ws_open(url.c_str(), TEST_WAIT_MS / 1000);
    ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) == OS_WS_OPEN; }));
    const u64 closed_at = os_now_ns();
    os_ws_close(ws, 90000);
    EXPECT_EQ(os_ws_state(ws), (u32)OS_WS_CLOSING);
    EXPECT_EQ(os_ws_send(ws, WS_OP_TEXT, "late", 4), 0u) << "nothing goes out after the close";
    ASSERT_TRUE(wait_for([&] { return saw_close.load(); }));
    const u64 due = ws->close_deadline_ns;
    EXPECT_GE(due, closed_at + 90000ull * 1000000);
    os_ws_judge(ws, due - 1);
    EXPECT_EQ(os_ws_state(ws), (u32)OS_WS_CLOSING) << "the answer still has time";
    os_ws_judge(ws, due);
    EXPECT_EQ(os_ws_state(ws), (u32)OS_WS_CLOSED);
    EXPECT_EQ(os_ws_error(ws), 0u);
    EXPECT_EQ(os_ws_failure(ws), (u32)OS_WS_FAILURE_NONE);
    server.stop();
    EXPECT_TRUE(dropped.load()) << "the connection outlived the close's time";
    os_ws_release(ws);
}

// Every open that cannot succeed ends failed with its reason, so a caller that waits on the
// state is never left waiting. One that hears nothing (no upgrade answer, a TLS handshake that
// stalls) fails at the time it asked for, and drops its connection then, not at its release.
TEST_F(ws_client, every_open_that_fails_ends_failed_with_its_reason)
{
    enum Server { NONE, SILENT, TLS_SERVER };
    struct Case {
        const char *name;
        Server server;
        const TestCertPair *cert; // the TLS server's
        const char *url_start;    // the port follows
        u32 timeout_s;
        u32 failure;
    } cases[] = {
        {"nothing listens on the port", NONE, nullptr, "ws://127.0.0.1:", 0, OS_WS_FAILURE_CONNECT},
        {"a host that is not found", NONE, nullptr, "ws://nowhere.invalid:", 0, OS_WS_FAILURE_RESOLVE},
        {"an untrusted certificate", TLS_SERVER, &test_certs().untrusted, "wss://localhost:", 0, OS_WS_FAILURE_TLS},
        {"an expired certificate", TLS_SERVER, &test_certs().expired, "wss://localhost:", 0, OS_WS_FAILURE_TLS},
        {"a certificate for another name", TLS_SERVER, &test_certs().wrong_name, "wss://localhost:", 0,
         OS_WS_FAILURE_TLS},
        {"a server that never answers the upgrade", SILENT, nullptr, "ws://127.0.0.1:", 1, OS_WS_FAILURE_TIMEOUT},
        {"a TLS server that stalls its handshake", SILENT, nullptr, "wss://localhost:", 1, OS_WS_FAILURE_TIMEOUT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::atomic<bool> dropped{false};
        TestServer server;
        u16 port = 0;
        if (k.server == NONE) {
            // A port bound once and never listened on: nothing answers there.
            sockaddr_in at;
            int fd = bound_loopback_socket(&at, -1);
            ASSERT_GE(fd, 0);
            port = ntohs(at.sin_port);
            close(fd);
        } else {
            // The silent server reads what comes (the upgrade, or a TLS hello) and answers nothing.
            ASSERT_TRUE(server.start([&](TestConn &c) { dropped = c.wait_closed(); }, {.tls = k.cert}));
            port = server.port();
        }
        std::string url = k.url_start + std::to_string(port) + "/";
        OsWebSocket *ws = os_ws_open(url.c_str(), k.timeout_s ? k.timeout_s : TEST_WAIT_MS / 1000);
        ASSERT_NE(ws, nullptr);
        EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) != OS_WS_CONNECTING; }));
        EXPECT_EQ(os_ws_state(ws), (u32)OS_WS_FAILED);
        EXPECT_EQ(os_ws_error(ws), 1u);
        EXPECT_EQ(os_ws_failure(ws), k.failure);
        // A machine loaded enough may reach the deadline before the connection is even made;
        // one the server took must be dropped by now.
        if (k.server == SILENT && server.accepted() > 0) {
            EXPECT_TRUE(wait_for([&] { return dropped.load(); })) << "the connection outlived the open's time";
        }
        EXPECT_EQ(os_ws_send(ws, WS_OP_TEXT, "x", 1), 0u);
        os_ws_release(ws);
        server.stop();
    }
}

// How the server ends a TLS connection, and how the socket ends with it. A close frame closes it
// even when the end of TLS follows in the same read (what came before the end is decoded
// first); an end of TLS or of TCP with no close frame loses the connection, a message begun
// counted lost; after the client's own close, a drop ends the closing handshake as an answer.
TEST_F(ws_client, over_tls_only_a_close_frame_closes_an_open_socket)
{
    enum End { CLOSE_NOTIFY, TCP_ONLY };
    struct Case {
        const char *name;
        std::string wire;
        bool client_closes; // the server waits for the client's close frame before it ends
        End end;
        u32 state;
        u32 failure;
        u32 lost;
    } cases[] = {
        {"TLS ended right after the 101", "", false, CLOSE_NOTIFY, OS_WS_FAILED, OS_WS_FAILURE_LOST, 0},
        {"TLS ended between two fragments", ws_server_frame(false, WS_OP_TEXT, "Hel"), false, CLOSE_NOTIFY,
         OS_WS_FAILED, OS_WS_FAILURE_LOST, 1},
        {"TCP ended inside a frame's payload", bytes({0x82, 0x7e, 0x03, 0xe8}) + std::string(10, 'p'), false,
         TCP_ONLY, OS_WS_FAILED, OS_WS_FAILURE_LOST, 1},
        {"a close frame, then the end of TLS", ws_server_frame(true, WS_OP_CLOSE, bytes({0x03, 0xe8})), false,
         CLOSE_NOTIFY, OS_WS_CLOSED, OS_WS_FAILURE_NONE, 0},
        {"TLS ended after the client's close", "", true, CLOSE_NOTIFY, OS_WS_CLOSED, OS_WS_FAILURE_NONE, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestServer server;
        ASSERT_TRUE(server.start(
            [&](TestConn &c) {
                if (!ws_server_handshake(c)) return;
                if (!k.wire.empty()) c.write(k.wire);
                WsSeenFrame f;
                if (k.client_closes && !ws_server_read_frame(c, f)) return;
                if (k.end == CLOSE_NOTIFY) c.close_notify();
                else c.close();
            },
            {.tls = &test_certs().trusted}));
        std::string url = ws_url(server, true);
        OsWebSocket *ws = os_ws_open(url.c_str(), TEST_WAIT_MS / 1000);
        ASSERT_NE(ws, nullptr);
        if (k.client_closes) {
            ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) != OS_WS_CONNECTING; }));
            ASSERT_EQ(os_ws_state(ws), (u32)OS_WS_OPEN) << "failure " << os_ws_failure(ws);
            os_ws_close(ws, TEST_WAIT_MS); // its time is only a hang guard: the drop must end it
        }
        EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) > OS_WS_CLOSING; })) << "state " << os_ws_state(ws);
        EXPECT_EQ(os_ws_state(ws), k.state);
        EXPECT_EQ(os_ws_failure(ws), k.failure);
        EXPECT_EQ(os_ws_error(ws), k.failure == OS_WS_FAILURE_NONE ? 0u : 1u);
        EXPECT_EQ(os_ws_messages_lost(ws), k.lost);
        OsWsMessage m;
        EXPECT_EQ(os_ws_take_message(ws, &m, &al_), 0u) << "a message cut short was delivered";
        os_ws_release(ws);
        server.stop();
    }
}

TEST_F(ws_client, the_client_starts_the_close_and_the_server_finishes_it)
{
    std::atomic<bool> saw_close{false};
    TestServer server;
    ASSERT_TRUE(server.start([&](TestConn &c) {
        if (!ws_server_handshake(c)) return;
        WsSeenFrame f;
        if (!ws_server_read_frame(c, f) || f.opcode != WS_OP_CLOSE) return;
        saw_close = true;
        c.write(ws_server_frame(true, WS_OP_CLOSE, ""));
        c.wait_closed();
    }));
    std::string url = ws_url(server, false);
    OsWebSocket *ws = os_ws_open(url.c_str(), TEST_WAIT_MS / 1000);
    ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) == OS_WS_OPEN; }));
    os_ws_close(ws);
    os_ws_close(ws); // once is enough
    ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) == OS_WS_CLOSED; }));
    EXPECT_TRUE(saw_close.load());
    EXPECT_EQ(os_ws_error(ws), 0u);
    os_ws_release(ws);
}

TEST_F(ws_client, a_long_connection_outlives_its_receive_buffer)
{
    // 300 MiB of messages, more than the 256 MiB receive reservation: the buffer must be
    // compacted as frames are consumed and the queue emptied as messages are taken.
    const int count = 300;
    const std::string block(1 << 20, 'm');
    TestServer server;
    ASSERT_TRUE(server.start([&](TestConn &c) {
        if (!ws_server_handshake(c)) return;
        std::string frame = ws_server_frame(true, WS_OP_BINARY, block);
        for (int i = 0; i < count; ++i)
            if (!c.write(frame)) return;
        c.wait_closed();
    }));
    std::string url = ws_url(server, false);
    OsWebSocket *ws = os_ws_open(url.c_str(), TEST_WAIT_MS / 1000);
    ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) == OS_WS_OPEN; }));
    int got = 0;
    while (got < count) {
        OsWsMessage m;
        ASSERT_TRUE(next_message(ws, m)) << "after " << got << " messages, error " << os_ws_error(ws);
        ASSERT_EQ(m.size, block.size());
        ++got;
        arena_reset(arena_);
    }
    EXPECT_EQ(os_ws_error(ws), 0u);
    EXPECT_LT(ws->queued, 2u << 20) << "taken messages leave the queue";
    os_ws_release(ws);
}

TEST_F(ws_client, opening_refuses_other_schemes_and_bad_urls)
{
    for (const char *url : {"http://127.0.0.1/", "ftp://x/", "ws://", "ws://u@h/", "ws://h:70000/", ""})
        EXPECT_EQ(os_ws_open(url, 0), nullptr) << url;
    EXPECT_EQ(os_ws_open(nullptr, 0), nullptr);
}

// A frame whose length cannot be counted in 32 bits is refused before its payload is read,
// on both kinds of connection.
TEST_F(ws_client, a_frame_too_large_to_count_is_refused_whole)
{
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        TestServer server;
        ASSERT_TRUE(server.start(
            [&](TestConn &c) {
                if (!ws_server_handshake(c)) return;
                c.wait_closed();
            },
            {.tls = tls ? &test_certs().trusted : nullptr}));
        std::string url = ws_url(server, tls);
        OsWebSocket *ws = os_ws_open(url.c_str(), TEST_WAIT_MS / 1000);
        ASSERT_NE(ws, nullptr);
        ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) != OS_WS_CONNECTING || os_ws_error(ws); }));
        ASSERT_EQ(os_ws_state(ws), (u32)OS_WS_OPEN);
        const char small[4] = {'a', 'b', 'c', 'd'};
        EXPECT_EQ(os_ws_send(ws, WS_OP_BINARY, small, 0xFFFFFFFFu), 0u);
        EXPECT_NE(os_ws_error(ws), 0u);
        os_ws_release(ws);
        server.stop();
    }
}
