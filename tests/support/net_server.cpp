/*
 * Runs a scripted HTTP or HTTPS server on loopback within the test process, and supplies its
 * certificates, a resolver and counts of process resources. Certificates are made once, kept on
 * disk and shared between test processes; the setup points OpenSSL's default trust at them. The
 * server's accept thread gives each connection a thread of its own, which does the handshake and
 * then runs the script. TLS works on memory buffers: fill moves socket bytes in, pull decrypts
 * them into in_, and flush_tls sends what OpenSSL produced. The read methods all consume in_, so
 * bytes beyond one message wait there for the next call.
 */
#include "net_server.h"

#include "lib/memory.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

// ---- Certificates ---------------------------------------------------------------------------

static std::string build_dir(void)
{
    const char *b = getenv("JX_TEST_BINARY_DIR");
    return b ? b : "/tmp";
}

// A file counts as fresh for one day (86400 seconds). The trusted certificate is valid for two, so
// a reused set has about a day left.
static bool file_fresh(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0 && time(nullptr) - st.st_mtime < 86400;
}

static bool write_pem(const std::string &cert_path, X509 *cert, const std::string &key_path, EVP_PKEY *key)
{
    FILE *c = fopen(cert_path.c_str(), "w");
    FILE *k = fopen(key_path.c_str(), "w");
    // The key is written without a passphrase, so loading it never prompts.
    bool ok = c && k && PEM_write_X509(c, cert) == 1 &&
              PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (c) fclose(c);
    if (k) fclose(k);
    return ok;
}

// A certificate for key, valid from not_before to not_after (seconds from now), with the given
// name and subjectAltName, signed by issuer (itself when null).
static X509 *make_cert(EVP_PKEY *key, const char *cn, const char *san, long not_before, long not_after,
                       X509 *issuer, EVP_PKEY *issuer_key, long serial)
{
    X509 *x = X509_new();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Both times are offsets from now, so -10 * 86400 and -86400 give a certificate that ended
    // yesterday.
    X509_gmtime_adj(X509_getm_notBefore(x), not_before);
    X509_gmtime_adj(X509_getm_notAfter(x), not_after);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)cn, -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san);
    if (ext) {
        // The certificate takes a copy of the extension, so ours is freed here.
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Without the subjectAltName the certificate is useless to the tests, so that fails just as a
    // failed signature does.
    if (!ext || X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

static bool make_certs(const std::string &dir, TestCerts &c)
{
    // The anchor is written under .tmp names, so a run that stops halfway leaves no new
    // trusted.pem for file_fresh to accept.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                      "-addext 'subjectAltName=DNS:localhost,IP:127.0.0.1' -keyout '" +
                      c.trusted.key + ".tmp' -out '" + c.trusted.cert + ".tmp' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return false;

    FILE *f = fopen((c.trusted.cert + ".tmp").c_str(), "r");
    X509 *anchor = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    f = fopen((c.trusted.key + ".tmp").c_str(), "r");
    EVP_PKEY *anchor_key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    bool ok = anchor && anchor_key;

    EVP_PKEY *key = EVP_EC_gen("P-256");
    EVP_PKEY *stranger = EVP_EC_gen("P-256");
    ok = ok && key && stranger;
    // Each certificate should have one defect only: expired and wrong come from the anchor and
    // differ in dates or name, while untrusted has good dates and name but is signed by its own
    // key.
    X509 *expired = ok ? make_cert(key, "localhost", "DNS:localhost,IP:127.0.0.1", -10 * 86400, -86400, anchor, anchor_key, 2) : nullptr;
    X509 *wrong = ok ? make_cert(key, "wrong.example", "DNS:wrong.example", -3600, 2 * 86400, anchor, anchor_key, 3) : nullptr;
    X509 *untrusted = ok ? make_cert(stranger, "localhost", "DNS:localhost,IP:127.0.0.1", -3600, 2 * 86400, nullptr, nullptr, 4) : nullptr;
    ok = ok && expired && wrong && untrusted && write_pem(c.expired.cert, expired, c.expired.key, key) &&
         write_pem(c.wrong_name.cert, wrong, c.wrong_name.key, key) &&
         write_pem(c.untrusted.cert, untrusted, c.untrusted.key, stranger);
    // Reached on success and failure alike; OpenSSL's free functions accept null for whatever was
    // not made.
    X509_free(anchor);
    X509_free(expired);
    X509_free(wrong);
    X509_free(untrusted);
    EVP_PKEY_free(anchor_key);
    EVP_PKEY_free(key);
    EVP_PKEY_free(stranger);
    // The anchor goes in place last: its presence means the whole set is there.
    ok = ok && rename((c.trusted.key + ".tmp").c_str(), c.trusted.key.c_str()) == 0 &&
         rename((c.trusted.cert + ".tmp").c_str(), c.trusted.cert.c_str()) == 0;
    (void)dir;
    return ok;
}

const TestCerts &test_certs(void)
{
    static TestCerts certs;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string dir = build_dir() + "/test-certs";
        mkdir(dir.c_str(), 0755);
        TestCerts c;
        c.trusted = {dir + "/trusted.pem", dir + "/trusted.key"};
        c.expired = {dir + "/expired.pem", dir + "/expired.key"};
        c.wrong_name = {dir + "/wrong.pem", dir + "/wrong.key"};
        c.untrusted = {dir + "/untrusted.pem", dir + "/untrusted.key"};
        // call_once covers the threads of this process, the file lock other processes using the
        // same folder. One that waited finds a fresh anchor and makes nothing.
        int lock = open((dir + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock >= 0) flock(lock, LOCK_EX);
        c.ok = file_fresh(c.trusted.cert) || make_certs(dir, c);
        if (lock >= 0) close(lock); // releases the lock
        certs = c;
    });
    return certs;
}

// Answers for the two loopback names without any lookup, in network byte order. Any other host
// returns 1 and leaves ipv4_out alone.
static i32 test_resolver(const char *host, const char *, u32 *ipv4_out, void *)
{
    if (strcmp(host, "localhost") != 0 && strcmp(host, "127.0.0.1") != 0) return 1;
    *ipv4_out = htonl(INADDR_LOOPBACK);
    return 0;
}

void net_test_setup(void)
{
    const TestCerts &c = test_certs();
    if (c.ok) {
        std::string empty = build_dir() + "/test-certs/empty";
        // An empty certificate folder keeps the system's own authorities out of OpenSSL's default
        // paths, leaving the test anchor alone. OpenSSL reads both variables when a context loads
        // those paths, so they must be set before that.
        mkdir(empty.c_str(), 0755);
        setenv("SSL_CERT_FILE", c.trusted.cert.c_str(), 1);
        setenv("SSL_CERT_DIR", empty.c_str(), 1);
    }
    os_net_set_resolver(test_resolver, nullptr);
}

// ---- Connections ----------------------------------------------------------------------------

static long long now_ms(void)
{
    // The steady clock keeps deadlines unaffected by changes to the system time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TestConn::TestConn(int fd, SSL_CTX *tls, bool bytewise_handshake) : fd_(fd)
{
    // Without TCP_NODELAY the kernel could gather single-byte writes into larger segments, and a
    // bytewise script would lose its effect.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that stops reading must not hold a script (and the test) forever.
    timeval send_limit{TEST_WAIT_MS / 1000, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    if (!tls) return;
    ssl_ = SSL_new(tls);
    BIO *in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    // An empty input buffer must read as "try again" (-1), not as end of file; the loops here
    // depend on getting SSL_ERROR_WANT_READ.
    BIO_set_mem_eof_return(in, -1);
    // The SSL object now owns both buffers and frees them with itself.
    SSL_set_bio(ssl_, in, out);
    SSL_set_accept_state(ssl_);
    long long deadline = now_ms() + TEST_WAIT_MS;
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so an old entry would make a plain
        // need for input look like a failure.
        ERR_clear_error();
        int r = SSL_do_handshake(ssl_);
        // Flushed before the result is examined: a finished handshake may still have its last
        // messages queued, and a failed one its alert.
        if (!flush_tls(bytewise_handshake)) break;
        if (r == 1) return;
        if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) break;
        int left = (int)(deadline - now_ms());
        if (left <= 0 || !fill(left)) break;
    }
    ok_ = false;
}

TestConn::~TestConn()
{
    // Closes the socket without a close-notify; a script that wants a clean TLS end must send one
    // itself.
    close();
    SSL_free(ssl_);
}

// Reads what is there (waiting up to timeout_ms for something) into the TLS input or in_.
bool TestConn::fill(int timeout_ms)
{
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // End of file and a socket error are treated alike, and eof_ stays set, so later calls fail at
    // once.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    if (ssl_) BIO_write(SSL_get_rbio(ssl_), buf, (int)n);
    else in_.append(buf, (size_t)n);
    return true;
}

bool TestConn::send_all(const char *p, size_t n, bool bytewise, int pause_us)
{
    while (n) {
        size_t piece = bytewise ? 1 : n;
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the test process. A send that hits the time limit also lands in the failure return.
        ssize_t w = send(fd_, p, piece, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
        if (bytewise && pause_us) usleep((useconds_t)pause_us);
    }
    return true;
}

bool TestConn::flush_tls(bool bytewise)
{
    char buf[16384];
    for (;;) {
        int n = BIO_read(SSL_get_wbio(ssl_), buf, (int)sizeof buf);
        if (n <= 0) return true;
        // The 200 microsecond pause applies to bytewise sending only; a 1000-byte flight then
        // takes at least 0.2 seconds.
        if (!send_all(buf, (size_t)n, bytewise, 200)) return false;
    }
}

// Gets more input into in_ (decrypting for TLS), waiting up to left_ms. False when nothing
// came: *closed then tells a peer that ended (end of file, close-notify, a TLS error) from a
// time-out.
bool TestConn::pull(int left_ms, bool *closed)
{
    bool ended = false;
    bool got = false;
    for (;;) {
        // Decryption is tried before the socket is polled: one recv can bring several records
        // while SSL_read returns data from one, so waiting first could stall on data already here.
        if (ssl_) {
            char buf[16384];
            ERR_clear_error();
            int n = SSL_read(ssl_, buf, (int)sizeof buf);
            if (n > 0) {
                in_.append(buf, (size_t)n);
                got = true;
                break;
            }
            if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) {
                ended = true;
                break;
            }
            // SSL_read may itself have queued protocol messages, which the peer could be waiting
            // for.
            flush_tls(false);
        }
        if (!fill(left_ms)) {
            ended = eof_;
            break;
        }
        if (!ssl_) {
            got = true;
            break;
        }
    }
    if (closed) *closed = ended;
    return got;
}

bool TestConn::read_until(std::string &out, const std::string &terminator, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        size_t at = in_.find(terminator);
        if (at != std::string::npos) {
            // The terminator is included and the rest stays: "ab\r\ncd" read up to "\r\n" gives
            // "ab\r\n" and leaves "cd".
            out = in_.substr(0, at + terminator.size());
            in_.erase(0, at + terminator.size());
            return true;
        }
        int left = (int)(deadline - now_ms());
        if (left <= 0 || !pull(left)) return false;
    }
}

bool TestConn::read_exact(std::string &out, size_t n, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    // On a time-out, out is untouched and the bytes that did arrive remain in in_. With n = 0 this
    // succeeds at once.
    while (in_.size() < n) {
        int left = (int)(deadline - now_ms());
        if (left <= 0 || !pull(left)) return false;
    }
    out = in_.substr(0, n);
    in_.erase(0, n);
    return true;
}

// Reads a head and, if it has a Content-Length, that many body bytes; a body sent any other way
// stays in in_. Head and body each get the full timeout_ms. If the body fails to arrive, the head
// is already consumed.
bool TestConn::read_request(std::string &out, int timeout_ms)
{
    std::string head;
    if (!read_until(head, "\r\n\r\n", timeout_ms)) return false;
    std::string lower = head;
    for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
    // The leading line break ties the match to the start of a line, so "X-Content-Length:" does
    // not match.
    size_t at = lower.find("\r\ncontent-length:");
    std::string body;
    if (at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:". Lowercasing keeps every position, so the
        // offset holds in head too; strtoull skips the space before the number.
        size_t n = strtoull(head.c_str() + at + 17, nullptr, 10);
        if (!read_exact(body, n, timeout_ms)) return false;
    }
    out = head + body;
    return true;
}

// Discards whatever still arrives until the peer ends the connection; false means that time ran
// out first.
bool TestConn::wait_closed(int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int left = (int)(deadline - now_ms());
        if (left <= 0) return false;
        bool closed = false;
        if (!pull(left, &closed)) return closed;
        in_.clear();
    }
}

bool TestConn::wait_acked(int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int unacked = 0;
        // SIOCOUTQ gives the bytes sent but not yet acknowledged. Zero means the peer's kernel has
        // them, not that its program has read them.
        if (fd_ < 0 || ioctl(fd_, SIOCOUTQ, &unacked) != 0) return false;
        if (unacked == 0) return true;
        if (now_ms() > deadline) return false;
        usleep(500);
    }
}

bool TestConn::write(const std::string &data)
{
    if (!ssl_) return send_all(data.data(), data.size(), false, 0);
    // SSL_write with zero bytes has no defined result, so empty data stops here.
    if (data.empty()) return true;
    ERR_clear_error();
    // This only fills the memory buffer, which grows as needed; flush_tls does the actual sending.
    if (SSL_write(ssl_, data.data(), (int)data.size()) != (int)data.size()) return false;
    return flush_tls(false);
}

// Over TLS the data goes out as in write, and pause_us has no effect.
bool TestConn::write_bytewise(const std::string &data, int pause_us)
{
    if (ssl_) return write(data);
    return send_all(data.data(), data.size(), true, pause_us);
}

void TestConn::close_notify()
{
    if (ssl_ && fd_ >= 0) {
        SSL_shutdown(ssl_);
        flush_tls(false);
    }
    close();
}

// Unlike close_notify, this leaves the socket open, so the script can go on with the connection.
void TestConn::send_close_notify()
{
    if (!ssl_ || fd_ < 0) return;
    SSL_shutdown(ssl_);
    flush_tls(false);
}

// Ends only the sending direction; the script can still read. Over TLS the peer sees the stream
// end without a close-notify.
void TestConn::shutdown_write()
{
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TestConn::close()
{
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing instead of closing a descriptor
    // number that was reused meanwhile.
    fd_ = -1;
}

// ---- Server ---------------------------------------------------------------------------------

bool TestServer::start(TestScript script, const TestServerOptions &options)
{
    script_ = std::move(script);
    options_ = options;
    if (options.tls) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, options.tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, options.tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reports it.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (listen_fd_ < 0 || bind(listen_fd_, (sockaddr *)&at, sizeof at) != 0 || listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, (sockaddr *)&at, &len) != 0)
        return false;
    port_ = ntohs(at.sin_port);
    // The socket is already listening, so clients can connect as soon as start returns.
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void TestServer::accept_loop()
{
    long long deadline = now_ms() + options_.deadline_ms;
    while (!stopping_.load() && accepted_.load() < options_.max_connections) {
        int left = (int)(deadline - now_ms());
        if (left <= 0) break;
        pollfd p{listen_fd_, POLLIN, 0};
        // Waiting at most 50 ms at a time lets the loop notice stopping_ soon; with 20 ms left
        // before the deadline it waits only 20.
        if (poll(&p, 1, left < 50 ? left : 50) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        accepted_++;
        std::lock_guard<std::mutex> g(lock_);
        scripts_.emplace_back([this, fd] {
            {
                // The inner scope destroys conn first, so the socket is closed by the time ended_
                // goes up.
                TestConn conn(fd, ctx_, options_.bytewise_handshake);
                if (conn.ok()) script_(conn);
            }
            ended_++;
        });
    }
}

// The acceptor is joined first, so no script can be added after the swap. Scripts are waited for,
// not interrupted, and ctx_ is freed only once none can use it. A second call finds nothing left
// to do.
void TestServer::stop()
{
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> scripts;
    {
        std::lock_guard<std::mutex> g(lock_);
        scripts.swap(scripts_);
    }
    for (std::thread &t : scripts) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
}

std::string TestServer::url(const std::string &path) const
{
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// ---- Process counts -------------------------------------------------------------------------

unsigned count_open_fds(void)
{
    // The count includes "." and ".." and the descriptor opendir itself uses, so compare two
    // counts rather than reading one as exact.
    DIR *d = opendir("/proc/self/fd");
    if (!d) return 0;
    unsigned n = 0;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

unsigned count_mappings(void)
{
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f) return 0;
    unsigned n = 0;
    // The kernel prints one line per mapping.
    for (int ch; (ch = fgetc(f)) != EOF;) n += ch == '\n';
    fclose(f);
    return n;
}

u64 resident_bytes(void)
{
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    if (f) {
        // The second number is the resident size in pages: 1000 pages of 4096 bytes give 4096000.
        if (fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * (u64)sysconf(_SC_PAGESIZE);
}


u32 http_finish(OsHttpRequest *r, int timeout_ms)
{
    wait_for([r] { return os_http_poll(r) != OS_HTTP_RUNNING; }, timeout_ms);
    // Polled again after the wait, so a request that outlasts timeout_ms can come back as
    // OS_HTTP_RUNNING.
    return os_http_poll(r);
}

bool http_take_string(OsHttpRequest *r, std::string &body)
{
    Arena *arena = arena_create_core(JX_MB(1024), 0);
    Allocator al;
    OsFileData data{};
    bool ok = os_http_take_body(r, &data, arena_allocator(&al, arena)) == 1 && data.ok;
    // The body is copied out before the arena that backs its allocator is destroyed.
    body.assign((const char *)data.data, data.size);
    arena_destroy(arena);
    return ok;
}

// A negative backlog binds without listening, which reserves a port that refuses connections. On
// success at holds the chosen port and the caller owns the descriptor; failure returns -1.
int bound_loopback_socket(sockaddr_in *at, int backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    *at = sockaddr_in{};
    at->sin_family = AF_INET;
    at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *at;
    bool ok = fd >= 0 && bind(fd, (sockaddr *)at, sizeof *at) == 0 && (backlog < 0 || listen(fd, backlog) == 0) &&
              getsockname(fd, (sockaddr *)at, &len) == 0;
    if (!ok && fd >= 0) close(fd);
    return ok ? fd : -1;
}
