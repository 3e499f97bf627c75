// Network workers, sockets, lookups and TLS, driven through HTTP requests and the server side
// against in-test servers on 127.0.0.1.
#include "os/os_http.h"
#include "os/os_net.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "os/os_tls.h"
#include "support/net_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

// Brackets each test with a count of entities in use: SetUp records it, TearDown empties the
// connection pool and waits for the count to fall back. A record that a test leaves behind thus
// fails that test instead of upsetting the next one's figures.
class net : public ::testing::Test {
protected:
    void SetUp() override
    {
        net_test_setup();
        // A fatal failure here skips the test body, but gtest still runs TearDown, which then
        // compares against the initial 0 of entities_.
        ASSERT_TRUE(test_certs().ok) << "test certificates could not be made";
        entities_ = os_entity_in_use();
    }
    // Parked connections would outlive the test (and look leaked to the leak checker). A closing
    // connection frees its entity on the worker: the next test counts from a settled figure.
    void TearDown() override
    {
        os_http_pool_clear();
        // At most, not equal: an entity that was still being freed when SetUp counted may be gone
        // by now, so the figure can end lower than it began.
        EXPECT_TRUE(wait_for([&] { return os_entity_in_use() <= entities_; }))
            << os_entity_in_use() << " entities in use, " << entities_ << " before the test";
    }
    u32 entities_ = 0;
};

// Answers one request with its own body.
static void echo_script(TestConn &c)
{
    // The body starts 4 bytes after the start of the blank line, past "\r\n\r\n". Content-Length
    // is taken from what was read, so the client knows where the answer ends without waiting for a
    // close.
    std::string req;
    if (!c.read_request(req)) return;
    std::string body = req.substr(req.find("\r\n\r\n") + 4);
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Makes lost, shifted or swapped pieces visible. 131 is odd, so 256 bytes in a row step through
// distinct values except where i >> 9 ticks; that term adds 1 every 512 bytes, so neighbouring
// blocks differ: s[0] is 0, while s[512] is 67072 + 1, which is 1 modulo 256. The pattern repeats
// only after 131072 bytes.
static std::string pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 131 + (i >> 9));
    return s;
}

// Rounds down to whole milliseconds: 999,999,999 ns gives 999. The subtraction is unsigned, so
// start_ns must not lie after the present.
static u64 ms_since(u64 start_ns) { return (os_now_ns() - start_ns) / 1000000ull; }

TEST_F(net, echo_moves_a_mebibyte_intact_plain_and_over_tls)
{
    struct Case {
        const char *name;
        const TestCertPair *tls;
        const char *host;
    } cases[] = {
        {"plain", nullptr, "127.0.0.1"},
        {"tls by address", &test_certs().trusted, "127.0.0.1"},
        {"tls by name", &test_certs().trusted, "localhost"},
    };
    // 1,048,576 bytes. A TLS record carries at most 16,384 bytes of data, so the body needs at
    // least 64 records each way and cannot pass in a single read or write.
    std::string body = pattern(1 << 20);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestServer server;
        ASSERT_TRUE(server.start(echo_script, {.tls = k.tls}));
        // Built after start(), because the port is known only then. The host comes from the case,
        // so that the certificate is checked once against an address and once against a name.
        std::string url = std::string(k.tls ? "https://" : "http://") + k.host + ":" +
                          std::to_string(server.port()) + "/echo";
        OsHttpRequestDesc desc{.method = OS_HTTP_POST, .url = url.c_str(), .body = body.data(),
                               .body_size = (u32)body.size()};
        OsHttpRequest *r = os_http_start(&desc);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << "error " << r->error;
        EXPECT_EQ(os_http_status(r), 200);
        std::string got;
        ASSERT_TRUE(http_take_string(r, got));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both mebibyte strings on a
        // mismatch.
        EXPECT_TRUE(got == body) << "echoed body differs (" << got.size() << " bytes)";
    }
}

// Different causes must all end in the one TLS error. The wrong_name certificate serves twice,
// since matching a host name and matching an IP address are separate checks. The status stays -1
// because no response was read.
TEST_F(net, untrusted_expired_and_wrong_name_certificates_fail_with_tls)
{
    struct Case {
        const char *name;
        const TestCertPair *cert;
        const char *host;
    } cases[] = {
        {"untrusted", &test_certs().untrusted, "localhost"},
        {"expired", &test_certs().expired, "localhost"},
        {"wrong name", &test_certs().wrong_name, "localhost"},
        {"wrong address", &test_certs().wrong_name, "127.0.0.1"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestServer server;
        ASSERT_TRUE(server.start(echo_script, {.tls = k.cert}));
        std::string url = std::string("https://") + k.host + ":" + std::to_string(server.port()) + "/";
        OsHttpRequest *r = os_http_get(url.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
        EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_TLS);
        EXPECT_EQ(os_http_status(r), -1);
        os_http_release(r);
    }
}

// The client keeps finding only part of a TLS record and has to wait for the rest instead of
// failing. Getting "split" back shows that the connection also carries data after such a
// handshake.
TEST_F(net, handshake_fed_one_byte_at_a_time_completes)
{
    TestServer server;
    ASSERT_TRUE(server.start(echo_script, {.tls = &test_certs().trusted, .bytewise_handshake = true}));
    std::string url = server.url("/");
    OsHttpRequestDesc desc{.method = OS_HTTP_PUT, .url = url.c_str(), .body = "split", .body_size = 5};
    OsHttpRequest *r = os_http_start(&desc);
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << "error " << r->error;
    std::string got;
    ASSERT_TRUE(http_take_string(r, got));
    EXPECT_EQ(got, "split");
}

TEST_F(net, close_notify_ends_a_body_that_runs_until_close)
{
    // The server ends TLS but keeps the socket open: only the close-notify can end the body.
    TestServer server;
    ASSERT_TRUE(server.start(
        [](TestConn &c) {
            std::string req;
            if (!c.read_request(req)) return;
            // With neither Content-Length nor chunked encoding, HTTP lets the body run until the
            // connection ends, so the client cannot tell from the headers that it has everything.
            c.write("HTTP/1.1 200 OK\r\n\r\nuntil the notify");
            c.send_close_notify();
            c.wait_closed();
        },
        {.tls = &test_certs().trusted}));
    std::string url = server.url("/");
    OsHttpRequest *r = os_http_get(url.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << "error " << r->error;
    std::string got;
    ASSERT_TRUE(http_take_string(r, got));
    EXPECT_EQ(got, "until the notify");
}

// Connections done and waiting in a listening socket's accept queue.
static unsigned accept_queue_length(int listener)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    // A failed call counts as an empty queue, so a caller waiting for a length of 1 keeps waiting
    // and then fails, rather than going on too early.
    if (getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    return info.tcpi_unacked; // a listener reports its queue here
}

TEST_F(net, connect_to_a_closed_port_fails_with_connect)
{
    sockaddr_in at;
    // The -1 leaves the socket bound but not listening; the address comes back in at. Binding
    // first yields a port that was free a moment ago, instead of a fixed number that some other
    // program might be serving.
    int fd = bound_loopback_socket(&at, -1);
    ASSERT_GE(fd, 0);
    close(fd); // bound once, never listening: nothing answers there
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/";
    OsHttpRequest *r = os_http_get(url.c_str());
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_CONNECT);
    os_http_release(r);
}

TEST_F(net, connect_to_a_full_backlog_times_out_on_time)
{
    // A listener that never accepts, with its queue already full: SYNs go unanswered.
    sockaddr_in at;
    // Linux treats an accept queue as full once its length exceeds the backlog, so a backlog of 0
    // still admits one connection.
    int l = bound_loopback_socket(&at, 0);
    ASSERT_GE(l, 0);
    // The first filler takes the one place in the queue; only then do the others knock, so
    // none of their handshakes can be half-done when the queue fills.
    int fillers[4];
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because the connects after the first are not expected to complete and
        // would otherwise hang the test. Their results are ignored for the same reason.
        fillers[i] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fillers[i], (sockaddr *)&at, sizeof at);
        if (i == 0) {
            ASSERT_TRUE(wait_for([&] { return accept_queue_length(l) >= 1; }));
        }
    }

    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/";
    OsHttpRequestDesc desc{.url = url.c_str(), .connect_timeout_s = 1};
    // Read before the request starts, so the measured time covers the whole connect time-out. The
    // lower bound of 900 ms leaves 100 ms of slack under the 1 s asked for.
    u64 start = os_now_ns();
    OsHttpRequest *r = os_http_start(&desc);
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    u64 took = ms_since(start);
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_TIMEOUT);
    // Never early; and well before the 30 s default, however loaded the machine.
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 20000u);
    os_http_release(r);
    for (int f : fillers) close(f);
    close(l);
}

TEST_F(net, cancel_with_operations_pending_delivers_them_aborted)
{
    // The record is freed only by the completion of its pending receive: if that completion
    // never came, the entity would stay taken.
    std::atomic<bool> got_request{false}, saw_close{false};
    TestServer server;
    ASSERT_TRUE(server.start([&](TestConn &c) {
        std::string req;
        got_request = c.read_request(req);
        saw_close = c.wait_closed();
    }));
    u32 base = os_entity_in_use();
    std::string url = server.url("/stall");
    OsHttpRequest *r = os_http_get(url.c_str());
    // Once the server has read the request, the client has nothing left to send and is waiting for
    // the answer, which is the state this test wants to cancel.
    ASSERT_TRUE(wait_for([&] { return got_request.load(); }));
    EXPECT_EQ(os_entity_in_use(), base + 1);
    os_http_cancel(r);
    // Polled once, without waiting: the cancel must show at once, even though the record itself is
    // freed later.
    EXPECT_EQ(os_http_poll(r), OS_HTTP_FAILED);
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_CANCELLED);
    os_http_cancel(r); // twice is harmless
    os_http_release(r);
    os_http_release(r); // and so is a second release
    EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == base; }));
    // Stopping the server joins its threads, so the script has stored its final saw_close before
    // the check below.
    server.stop();
    EXPECT_TRUE(saw_close.load());
}

// Shared by the test and the thread that runs the lookup. Both flags are guarded by lock, and
// release is set before cv is notified. It lives on the test's stack, so the lookup has to be
// finished before the test returns.
struct BlockingResolver {
    std::mutex lock;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
};

static i32 blocking_resolve(const char *host, const char *, u32 *ipv4_out, void *user)
{
    BlockingResolver *b = (BlockingResolver *)user;
    std::unique_lock<std::mutex> g(b->lock);
    b->entered = true;
    b->cv.notify_all();
    // The predicate catches a release set before the wait began. The time limit lets the lookup
    // end even if the test gave up without releasing it.
    b->cv.wait_for(g, std::chrono::milliseconds(TEST_WAIT_MS), [b] { return b->release; });
    // Only slow.test resolves, to loopback in network byte order with a result of 0; other names
    // get the non-zero failure result.
    if (strcmp(host, "slow.test") != 0) return 1;
    *ipv4_out = htonl(INADDR_LOOPBACK);
    return 0;
}

TEST_F(net, a_name_that_does_not_resolve_fails_with_resolve)
{
    // The .invalid top-level domain is reserved, so no real host can ever answer to this name.
    OsHttpRequest *r = os_http_get("http://nowhere.invalid/");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_RESOLVE);
    os_http_release(r);
}

TEST_F(net, a_hung_lookup_times_out_by_polling_and_frees_the_record_when_it_returns)
{
    BlockingResolver b;
    // Replaces the resolver for the whole process, not just this request, which is why the last
    // line of the test puts the normal one back.
    os_net_set_resolver(blocking_resolve, &b);
    u32 base = os_entity_in_use();
    OsHttpRequestDesc desc{.url = "http://slow.test:9/", .connect_timeout_s = 1};
    u64 start = os_now_ns();
    OsHttpRequest *r = os_http_start(&desc);
    ASSERT_NE(r, nullptr);
    // The lookup is still blocked here, so the failure has to come from the time-out alone.
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_TIMEOUT);
    EXPECT_LT(ms_since(start), 20000u) << "the lookup's wait counts against the connect time-out";
    os_http_release(r);
    // Gives a premature free 50 ms to show up. Without the pause, the count could be read before a
    // worker had acted on the release.
    usleep(50000);
    EXPECT_EQ(os_entity_in_use(), base + 1) << "freed while the lookup still held it";
    {
        // The scope drops the lock before the notify, so the woken lookup can take it straight
        // away.
        std::lock_guard<std::mutex> g(b.lock);
        b.release = true;
    }
    b.cv.notify_all();
    // The count drops only after the lookup has returned, so this wait also keeps b alive for as
    // long as the resolver uses it.
    EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == base; }));
    net_test_setup(); // the normal resolver again
}

// ---- Server side ------------------------------------------------------------------------------

// A blocking client: connects to 127.0.0.1:port, optionally with TLS verified against the
// test anchor.
struct TestClient {
    int fd = -1;
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    bool open(u16 port, bool tls)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bounds each receive, including those inside SSL_connect, so a silent server makes the
        // test fail instead of hang.
        timeval tv{TEST_WAIT_MS / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(fd, (sockaddr *)&at, sizeof at) != 0) return false;
        if (!tls) return true;
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx, test_certs().trusted.cert.c_str(), nullptr);
        // Makes the handshake itself fail on a certificate that does not verify. The connection
        // goes to an address, so SSL_set1_host below supplies the name to match.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set1_host(ssl, "localhost");
        return SSL_connect(ssl) == 1;
    }
    bool send(const std::string &s)
    {
        // Success means the whole string went out in one call; a partial write counts as failure.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill the
        // test program.
        return ssl ? SSL_write(ssl, s.data(), (int)s.size()) == (int)s.size()
                   : ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
    }
    std::string recv_some()
    {
        char buf[4096];
        // Returns what one read delivers, at most 4096 bytes, which may be only part of a message.
        // A close, an error and a time-out all give an empty string.
        int n = ssl ? SSL_read(ssl, buf, sizeof buf) : (int)::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
    ~TestClient()
    {
        // The close-notify must go out while the descriptor is still open. SSL_set_fd does not
        // hand over the descriptor, so it is closed separately. Both free functions accept null,
        // which covers a plain client or an open() that failed early.
        if (ssl) SSL_shutdown(ssl);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
    }
};

// Copies what has arrived so far. The echo test calls it repeatedly until it equals "ping", so it
// relies on os_tcp_received leaving the bytes in place and letting split deliveries add up.
static std::string received_text(OsTcpConn *c)
{
    u32 n = 0;
    const u8 *p = os_tcp_received(c, &n);
    return std::string((const char *)p, n);
}

TEST_F(net, server_side_echoes_plain_and_tls_and_sees_the_peer_close)
{
    u32 base = os_entity_in_use();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        OsTlsServerCreds *creds = nullptr;
        if (tls) {
            creds = os_tls_server_creds_load(test_certs().trusted.cert.c_str(), test_certs().trusted.key.c_str());
            ASSERT_NE(creds, nullptr);
        }
        OsTcpListener *l = os_tcp_listen(nullptr, 0, creds);
        ASSERT_NE(l, nullptr);
        OsTcpConn *c = nullptr;
        {
            TestClient client;
            // Over TLS, open() blocks until the handshake is done, so it runs on its own thread
            // while this one polls for the connection. The join comes before the client is used
            // here, so two threads never touch it at once.
            std::thread connector([&] { ASSERT_TRUE(client.open(l->port, tls)); });
            ASSERT_TRUE(wait_for([&] { return (c = os_tcp_take(l)) != nullptr; }));
            connector.join();
            ASSERT_TRUE(client.send("ping"));
            ASSERT_TRUE(wait_for([&] { return received_text(c) == "ping"; })) << received_text(c);
            if (tls) {
                EXPECT_EQ(os_tcp_state(c), (u32)OS_TCP_TLS_ESTABLISHED);
            }
            ASSERT_EQ(os_tcp_write(c, "pong", 4), 1u);
            EXPECT_EQ(client.recv_some(), "pong");
        }
        // The client's destructor ran at the end of the scope above, and that is the close the
        // server side must now notice.
        EXPECT_TRUE(wait_for([&] { return os_tcp_state(c) == OS_TCP_PEER_CLOSED; }));
        os_tcp_close(c);
        os_tcp_listener_close(l);
    }
    EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == base; }));
}

TEST_F(net, a_listener_closes_sockets_beyond_64_waiting)
{
    OsTcpListener *l = os_tcp_listen(nullptr, 0, nullptr);
    ASSERT_NE(l, nullptr);
    const int n = (int)OS_TCP_MAX_WAITING + 2;
    int fds[n];
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(l->port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n; ++i) {
        fds[i] = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(fds[i], (sockaddr *)&at, sizeof at), 0);
        // Waits until the listener holds its full number before connecting the rest. With a limit
        // of 64, that is after i = 63, so exactly sockets 64 and 65 are the surplus ones checked
        // below.
        if (i == (int)OS_TCP_MAX_WAITING - 1) {
            ASSERT_TRUE(wait_for([&] { return os_tcp_listener_waiting(l) == OS_TCP_MAX_WAITING; }));
        }
    }
    // The two beyond the limit were closed by the listener: they read end of file.
    for (int i = (int)OS_TCP_MAX_WAITING; i < n; ++i) {
        pollfd p{fds[i], POLLIN, 0};
        // End of file also makes a socket readable, so poll returns 1 on the close, and a missing
        // close fails at the limit instead of blocking in recv. A result of 0 from recv means an
        // orderly close; a reset would give -1.
        ASSERT_EQ(poll(&p, 1, TEST_WAIT_MS), 1);
        char ch;
        EXPECT_EQ(recv(fds[i], &ch, 1, 0), 0);
    }
    EXPECT_EQ(os_tcp_listener_waiting(l), OS_TCP_MAX_WAITING);
    os_tcp_listener_close(l);
    for (int fd : fds) close(fd);
}

TEST_F(net, workers_number_one_to_four)
{
    ASSERT_EQ(os_net_start(), 1u);
    cpu_set_t set;
    // Counts the CPUs this thread may run on, not those in the machine: restricted to 2 of 16, it
    // expects 2 workers; allowed 8, it expects the cap of 4.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    u32 cpus = (u32)CPU_COUNT(&set);
    EXPECT_EQ(os_net_worker_count(), cpus < 4 ? cpus : 4u);
}
