// The WebSocket client against a server that is not ours: Debian's python3-websockets on
// loopback (tests/support/ws_python_server.py), started by each test under timeout(1) and ended
// with it; skipped when no python3 on the machine has the module.
#include "lib/memory.h"
#include "os/os_thread.h"
#include "os/os_websocket.h"
#include "support/helper_process.h"
#include "support/net_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The interpreter that has the websockets module: the system's first (a python3 of the user's
// own may come first on PATH and lack it), else the one on PATH; "" when neither has it.
std::string websockets_python()
{
    for (const char *python : {"/usr/bin/python3", "python3"}) {
        std::string cmd = std::string(python) + " -c 'import websockets' >/dev/null 2>&1";
        if (system(cmd.c_str()) == 0) return python;
    }
    return "";
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 31 + seed + (i >> 10)) & 0xFF);
    return s;
}

class ws_python : public ::testing::Test {
protected:
    void SetUp() override
    {
        net_test_setup();
        arena_ = arena_create_core(JX_MB(64), 0);
        arena_allocator(&al_, arena_);
        entities_ = os_entity_in_use();
        python_ = websockets_python();
        if (python_.empty() || !helper_tool_present("timeout")) GTEST_SKIP() << "python3-websockets or timeout missing";
        port_ = start_server(server_, {});
        ASSERT_GT(port_, 0) << "the python3-websockets server did not start";
    }
    // The server's port, or 0 when it did not start; extra goes on its command line.
    int start_server(HelperProcess &server, const std::vector<std::string> &extra)
    {
        const char *source = getenv("JX_TEST_SOURCE_DIR");
        if (!source) return 0;
        std::vector<std::string> argv = {"timeout", "300", python_, "-u",
                                         std::string(source) + "/tests/support/ws_python_server.py"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return server.start(argv, "listening on port ");
    }
    void TearDown() override
    {
        if (ws_) os_ws_release(ws_); // also when an assertion ended the case early
        EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == entities_; })) << "a socket of this test is left";
        arena_destroy(arena_);
    }

    // The fixture holds the socket and releases it at the end of the case, or at the next open.
    // Over TLS, a second server with the trusted test certificate serves wss; null when it does
    // not start.
    OsWebSocket *open(const char *path, u32 timeout_s = TEST_WAIT_MS / 1000, bool tls = false)
    {
        if (ws_) os_ws_release(ws_);
        ws_ = nullptr;
        if (tls && !tls_port_ && test_certs().ok)
            tls_port_ = start_server(tls_server_, {"--tls", test_certs().trusted.cert, test_certs().trusted.key});
        if (tls && !tls_port_) return nullptr;
        std::string url = tls ? "wss://localhost:" + std::to_string(tls_port_) + path
                              : "ws://127.0.0.1:" + std::to_string(port_) + path;
        ws_ = os_ws_open(url.c_str(), timeout_s);
        return ws_;
    }
    // The next message as its type and bytes; type 0 when none comes in time.
    std::pair<u32, std::string> next(OsWebSocket *ws)
    {
        OsWsMessage m{};
        if (!wait_for([&] { return os_ws_take_message(ws, &m, &al_) == 1; })) return {0, ""};
        return {m.type, std::string((const char *)m.data, m.size)};
    }

    std::string python_;
    HelperProcess server_, tls_server_;
    OsWebSocket *ws_ = nullptr;
    int port_ = 0, tls_port_ = 0;
    Arena *arena_ = nullptr;
    Allocator al_{};
    u32 entities_ = 0;
};

} // namespace

// Text and binary, small and of 1 MiB, come back as they went; the client's close is answered.
TEST_F(ws_python, echo_of_text_and_binary_up_to_1_mib)
{
    OsWebSocket *ws = open("/echo");
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) != OS_WS_CONNECTING; }));
    ASSERT_EQ(os_ws_state(ws), (u32)OS_WS_OPEN) << "failure " << os_ws_failure(ws);
    std::string bytes256;
    for (int i = 0; i < 256; ++i) bytes256 += (char)i;
    const std::pair<u32, std::string> sent[] = {
        {WS_OP_TEXT, "h\xc3\xa9llo, w\xc3\xb6rld"},
        {WS_OP_BINARY, bytes256},
        {WS_OP_TEXT, std::string(1 << 20, 'q')},
        {WS_OP_BINARY, pattern(1 << 20, 7)},
        {WS_OP_TEXT, ""},
    };
    for (const auto &[type, data] : sent) ASSERT_EQ(os_ws_send(ws, type, data.data(), (u32)data.size()), 1u);
    for (const auto &[type, data] : sent) {
        auto got = next(ws);
        EXPECT_EQ(got.first, type);
        EXPECT_TRUE(got.second == data) << got.second.size() << " bytes of " << data.size();
        arena_reset(arena_);
    }
    os_ws_close(ws);
    EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) == OS_WS_CLOSED; }));
    EXPECT_EQ(os_ws_error(ws), 0u);
    EXPECT_EQ(os_ws_failure(ws), (u32)OS_WS_FAILURE_NONE);
}

// Fragmented messages arrive whole, the server's ping is answered with a pong it accepts, a
// 1 MiB frame arrives intact and the server's close with a code closes the socket cleanly.
TEST_F(ws_python, fragments_a_ping_a_large_frame_and_a_close_with_a_code)
{
    OsWebSocket *ws = open("/script");
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) != OS_WS_CONNECTING; }));
    // The script needs nothing of the test, so it may have run to its close before the first look.
    const u32 opened = os_ws_state(ws);
    ASSERT_TRUE(opened == OS_WS_OPEN || opened == OS_WS_CLOSED) << "state " << opened << ", failure " << os_ws_failure(ws);
    std::string block;
    for (int i = 0; i < 4096; ++i)
        for (int b = 0; b < 256; ++b) block += (char)b;
    const std::pair<u32, std::string> expected[] = {
        {WS_OP_TEXT, "Hello, world"},
        {WS_OP_BINARY, std::string("\x00\x01\xfe\xff", 4)},
        {WS_OP_TEXT, "pong seen"},
        {WS_OP_BINARY, block},
    };
    for (const auto &[type, data] : expected) {
        auto got = next(ws);
        EXPECT_EQ(got.first, type);
        EXPECT_TRUE(got.second == data) << got.second.size() << " bytes of " << data.size();
    }
    EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) == OS_WS_CLOSED; }));
    EXPECT_EQ(os_ws_error(ws), 0u);
}

// A server that takes the upgrade request and never answers it: the open fails at the time it
// asked for.
TEST_F(ws_python, a_server_that_never_answers_fails_the_open_in_its_time)
{
    OsWebSocket *ws = open("/silent", 1);
    ASSERT_NE(ws, nullptr);
    EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) != OS_WS_CONNECTING; }));
    EXPECT_EQ(os_ws_state(ws), (u32)OS_WS_FAILED);
    EXPECT_EQ(os_ws_failure(ws), (u32)OS_WS_FAILURE_TIMEOUT);
    EXPECT_EQ(os_ws_error(ws), 1u);
}

// Frames RFC 6455 forbids, written past the library's framing: each fails the connection with
// its reason, and nothing after it is delivered.
TEST_F(ws_python, forbidden_frames_fail_the_connection_with_their_reason)
{
    const std::pair<const char *, u32> cases[] = {
        {"/raw/masked", OS_WS_FAILURE_PROTOCOL},
        {"/raw/opcode3", OS_WS_FAILURE_PROTOCOL},
        {"/raw/not-utf8", OS_WS_FAILURE_PROTOCOL},
        {"/raw/close-1005", OS_WS_FAILURE_PROTOCOL},
        {"/raw/1-gib", OS_WS_FAILURE_TOO_LARGE},
    };
    for (const auto &[path, failure] : cases) {
        SCOPED_TRACE(path);
        OsWebSocket *ws = open(path);
        ASSERT_NE(ws, nullptr);
        EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) > OS_WS_CLOSING; })) << "state " << os_ws_state(ws);
        EXPECT_EQ(os_ws_state(ws), (u32)OS_WS_FAILED);
        EXPECT_EQ(os_ws_failure(ws), failure);
        OsWsMessage m;
        EXPECT_EQ(os_ws_take_message(ws, &m, &al_), 0u) << "a message after the fault was delivered";
    }
}

// A code point split between two fragments is whole text.
TEST_F(ws_python, a_code_point_split_between_fragments_is_whole_text)
{
    OsWebSocket *ws = open("/raw/split-code-point");
    ASSERT_NE(ws, nullptr);
    auto got = next(ws);
    EXPECT_EQ(got.first, (u32)WS_OP_TEXT) << "state " << os_ws_state(ws) << ", failure " << os_ws_failure(ws);
    EXPECT_EQ(got.second, "caf\xc3\xa9");
    os_ws_close(ws);
    EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) == OS_WS_CLOSED; }));
    EXPECT_EQ(os_ws_error(ws), 0u);
}

// A server that reads nothing after the upgrade never answers the client's close: the socket is
// closing until the time the caller gave, then closed (judged at an explicit now).
TEST_F(ws_python, a_close_never_answered_ends_closed_at_its_time)
{
    OsWebSocket *ws = open("/deaf");
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(wait_for([&] { return os_ws_state(ws) != OS_WS_CONNECTING; }));
    ASSERT_EQ(os_ws_state(ws), (u32)OS_WS_OPEN) << "failure " << os_ws_failure(ws);
    os_ws_close(ws, 90000);
    const u64 due = ws->close_deadline_ns;
    os_ws_judge(ws, due - 1);
    EXPECT_EQ(os_ws_state(ws), (u32)OS_WS_CLOSING);
    os_ws_judge(ws, due);
    EXPECT_EQ(os_ws_state(ws), (u32)OS_WS_CLOSED);
    EXPECT_EQ(os_ws_error(ws), 0u);
}

// How the server ends the connection, and how the socket ends with it: only a close frame closes
// it. A connection that ends with none is lost (RFC 6455's abnormal closure, 1006, never on the
// wire): failed with its reason, and a message begun and not finished is counted lost, whether
// the end came between its fragments or inside a frame's payload. What came whole before the
// end is still there to take; a close frame inside a message closes cleanly, the message lost.
TEST_F(ws_python, a_connection_that_ends_without_a_close_frame_is_lost)
{
    struct Case {
        const char *path;
        const char *whole; // the message that came before the end; null for none
        u32 state;
        u32 failure;
        u32 lost;
    } cases[] = {
        {"/cut/after-upgrade", nullptr, OS_WS_FAILED, OS_WS_FAILURE_LOST, 0},
        {"/cut/after-message", "hi", OS_WS_FAILED, OS_WS_FAILURE_LOST, 0},
        {"/cut/in-fragment", nullptr, OS_WS_FAILED, OS_WS_FAILURE_LOST, 1},
        {"/cut/in-frame", nullptr, OS_WS_FAILED, OS_WS_FAILURE_LOST, 1},
        {"/close", nullptr, OS_WS_CLOSED, OS_WS_FAILURE_NONE, 0},
        {"/raw/close-in-fragment", nullptr, OS_WS_CLOSED, OS_WS_FAILURE_NONE, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        OsWebSocket *ws = open(k.path);
        ASSERT_NE(ws, nullptr);
        EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) > OS_WS_CLOSING; })) << "state " << os_ws_state(ws);
        EXPECT_EQ(os_ws_state(ws), k.state);
        EXPECT_EQ(os_ws_failure(ws), k.failure);
        EXPECT_EQ(os_ws_error(ws), k.failure == OS_WS_FAILURE_NONE ? 0u : 1u);
        EXPECT_EQ(os_ws_messages_lost(ws), k.lost);
        OsWsMessage m{};
        if (k.whole) {
            ASSERT_EQ(os_ws_take_message(ws, &m, &al_), 1u);
            EXPECT_EQ(std::string((const char *)m.data, m.size), k.whole);
        }
        EXPECT_EQ(os_ws_take_message(ws, &m, &al_), 0u) << "a message cut short was delivered";
    }
}

// A server that resets the connection (no close frame, no FIN; as one does that closes with the
// client's bytes unread) has ended it with no close frame, as one that ends it with a FIN has:
// an open socket is lost, and once the client asked to close the reset ends the close as its
// answer would. When the reset races the close, the socket ends whole by whichever came first:
// a close that went out is ended by the reset, one that did not is refused by the lost socket.
// State, error flag and failure always agree.
TEST_F(ws_python, a_reset_ends_the_connection_as_an_end_with_no_close_frame)
{
    struct Case {
        const char *name;
        bool send;  // a message whose arrival resets the connection
        bool close; // the client's close, at once after the message
        int rounds; // a race is run a few times
    } cases[] = {
        {"reset while open", true, false, 1},
        {"reset after the client's close", false, true, 1},
        {"reset racing the client's close", true, true, 8},
    };
    for (bool tls : {false, true}) {
        for (const Case &k : cases) {
            for (int round = 0; round < k.rounds; ++round) {
                SCOPED_TRACE(std::string(tls ? "wss, " : "ws, ") + k.name + ", round " + std::to_string(round));
                OsWebSocket *ws = open("/reset", TEST_WAIT_MS / 1000, tls);
                ASSERT_NE(ws, nullptr);
                auto ready = next(ws);
                ASSERT_EQ(ready.second, "ready") << "state " << os_ws_state(ws) << ", failure " << os_ws_failure(ws);
                if (k.send) {
                    ASSERT_EQ(os_ws_send(ws, WS_OP_TEXT, "reset", 5), 1u);
                }
                if (k.close) os_ws_close(ws, TEST_WAIT_MS); // its time is only a hang guard: the reset must end it
                EXPECT_TRUE(wait_for([&] { return os_ws_state(ws) > OS_WS_CLOSING; })) << "state " << os_ws_state(ws);
                const bool closed = k.close && ws->close_sent; // the client's close went out first
                EXPECT_EQ(os_ws_state(ws), closed ? (u32)OS_WS_CLOSED : (u32)OS_WS_FAILED);
                EXPECT_EQ(os_ws_failure(ws), closed ? (u32)OS_WS_FAILURE_NONE : (u32)OS_WS_FAILURE_LOST);
                EXPECT_EQ(os_ws_error(ws), closed ? 0u : 1u);
                EXPECT_EQ(os_ws_messages_lost(ws), 0u);
            }
        }
    }
}
