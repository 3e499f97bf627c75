// In-test network servers on 127.0.0.1: blocking sockets, optional TLS on OpenSSL, an
// ephemeral port, and a deadline after which they stop by themselves. A script (a function)
// runs for every accepted connection on a thread of its own; it reads exactly what the client
// sent and answers byte for byte as the test wants. Every limit here is a hang guard (wait.h).
//
// Certificates for TLS tests are made at test time in the build tree (shared by the test
// processes, under a file lock): a self-signed "localhost" certificate from the openssl command
// line (also the trust anchor the tests install), and through the OpenSSL API an expired one
// and one for another name (both signed by the anchor) and an untrusted self-signed one.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base.h"
#include "support/wait.h"

struct OsHttpRequest;

struct TestCertPair {
    std::string cert;
    std::string key;
};

struct TestCerts {
    bool ok = false;
    TestCertPair trusted;   // CN and SAN localhost, IP 127.0.0.1; the trust anchor
    TestCertPair expired;   // signed by the anchor, expired a day ago
    TestCertPair wrong_name; // signed by the anchor, for wrong.example only
    TestCertPair untrusted; // self-signed by a key nobody trusts
};

// Makes the certificates once per build tree (again when older than a day).
const TestCerts &test_certs(void);
// Installs the anchor as the only trusted certificate of this process (SSL_CERT_FILE and an
// empty SSL_CERT_DIR) and the test resolver (localhost and 127.0.0.1 only; no DNS). Call before
// the first TLS connection of the process.
void net_test_setup(void);

// One accepted connection, seen from the server.
class TestConn {
public:
    TestConn(int fd, SSL_CTX *tls, bool bytewise_handshake);
    ~TestConn();
    bool ok() const { return ok_; }
    // Reads until terminator (included) arrives; false on time-out or close.
    bool read_until(std::string &out, const std::string &terminator, int timeout_ms = TEST_WAIT_MS);
    bool read_exact(std::string &out, size_t n, int timeout_ms = TEST_WAIT_MS);
    // A request: its head and a Content-Length body (or a chunked one, kept raw).
    bool read_request(std::string &out, int timeout_ms = TEST_WAIT_MS);
    // True once the peer closed (reads and drops whatever comes before).
    bool wait_closed(int timeout_ms = TEST_WAIT_MS);
    // True once the peer's end has acknowledged every byte written: they are there for it to
    // read. False on time-out or a broken connection.
    bool wait_acked(int timeout_ms = TEST_WAIT_MS);
    bool write(const std::string &data);
    // One byte per send, with a pause between.
    bool write_bytewise(const std::string &data, int pause_us = 200);
    // Ends TLS with close-notify (TLS only), then closes.
    void close_notify();
    // Sends close-notify and keeps the socket open.
    void send_close_notify();
    void shutdown_write();
    void close();
    // Raw socket, for tests that need it.
    int fd() const { return fd_; }

private:
    bool fill(int timeout_ms);
    bool pull(int left_ms, bool *closed = nullptr);
    bool flush_tls(bool bytewise);
    bool send_all(const char *p, size_t n, bool bytewise, int pause_us);
    int fd_;
    SSL *ssl_ = nullptr;
    bool ok_ = true;
    bool eof_ = false;
    std::string in_;
};

using TestScript = std::function<void(TestConn &)>;

struct TestServerOptions {
    const TestCertPair *tls = nullptr; // null: plain
    bool bytewise_handshake = false;
    unsigned max_connections = 1;
    int deadline_ms = 600000; // stops accepting after this, should the test never stop it
};

class TestServer {
public:
    TestServer() = default;
    ~TestServer() { stop(); }
    bool start(TestScript script, const TestServerOptions &options = TestServerOptions{});
    u16 port() const { return port_; }
    // Connections accepted so far, and those whose script has ended and closed them.
    unsigned accepted() const { return accepted_.load(); }
    unsigned ended() const { return ended_.load(); }
    // "http://127.0.0.1:<port><path>" or https.
    std::string url(const std::string &path = "/") const;
    // Stops accepting and waits for every script to end.
    void stop();

private:
    void accept_loop();
    TestScript script_;
    TestServerOptions options_;
    SSL_CTX *ctx_ = nullptr;
    int listen_fd_ = -1;
    u16 port_ = 0;
    std::atomic<unsigned> accepted_{0};
    std::atomic<unsigned> ended_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> scripts_;
};

// Counts for leak checks: open descriptors and memory mappings of this process.
unsigned count_open_fds(void);
unsigned count_mappings(void);
// Resident memory of this process in bytes.
u64 resident_bytes(void);

// Polls a request until it is no longer running (at most timeout_ms); returns its state.
u32 http_finish(OsHttpRequest *r, int timeout_ms = TEST_WAIT_MS);
// Takes the body of a done request as a string (the request is released). False when it could
// not be taken (the request is then still the caller's).
bool http_take_string(OsHttpRequest *r, std::string &body);

struct sockaddr_in;
// A socket bound to 127.0.0.1 and a free port (listening with the given backlog when it is
// not negative); its address goes to at. -1 when any step fails.
int bound_loopback_socket(sockaddr_in *at, int backlog);
