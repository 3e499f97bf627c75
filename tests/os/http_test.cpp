// The HTTP client against scripted in-test servers on 127.0.0.1: the exact request bytes, what
// start refuses, the body modes, time-outs, cancel and release, keep-alive reuse and its
// retry, redirects.
#include "lib/memory.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_memory.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "support/failing_allocator.h"
#include "support/net_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ---- Scripted sites --------------------------------------------------------------------------

struct Reply {
    // The raw bytes of the whole reply, head and body. The site adds and checks nothing, so a
    // script can send broken framing, several heads in a row or nothing at all.
    std::string bytes;
    bool close = false;    // close the connection after the reply
    bool bytewise = false; // one byte per send
    bool stall = false;    // answer nothing; wait for the client to go
    bool acked = false;    // count the reply once the client's end holds all of it
};

// A server that records every request and answers each with answer(request).
class Site {
public:
    // Set this before the first request arrives, since calling an empty std::function throws. It
    // runs without lock_ held, and anything it captures by reference has to live as long as the
    // server runs.
    std::function<Reply(const std::string &)> answer;

    // Parked connections to the site would keep its scripts waiting for another request.
    ~Site()
    {
        os_http_pool_clear();
        // server_ is declared first and so destroyed last, after replies_, lock_ and requests_,
        // which serve uses. It is stopped here while those members still exist.
        server_.stop();
    }

    // The script captures this, so a started Site must stay at its address. Cases that need many
    // of them hold each one through a unique_ptr.
    bool start(const TestCertPair *tls = nullptr, unsigned max_connections = 16)
    {
        return server_.start([this](TestConn &c) { serve(c); }, {.tls = tls, .max_connections = max_connections});
    }
    std::string url(const std::string &path) const { return server_.url(path); }
    u16 port() const { return server_.port(); }
    // Counts accepted connections, which is how the cases observe reuse: two requests with a count
    // of 1 shared a connection.
    unsigned connections() const { return server_.accepted(); }
    // Replies written in full (and acknowledged, where the reply asks), and connections the
    // site has closed.
    unsigned replies() const { return replies_.load(); }
    unsigned closed() const { return server_.ended(); }
    // Returns a copy made under the lock, so a case can index it while a connection is still
    // adding requests.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }
    // The destructor stops the server again, so a case that calls this early relies on a second
    // stop being accepted.
    void stop() { server_.stop(); }

private:
    // Runs once for each accepted connection and answers request after request on it. Returning
    // ends the connection, which is how a close, a stall and a failed write all finish.
    void serve(TestConn &c)
    {
        std::string req;
        // A kept-alive connection waits for the client's next request as long as the client
        // keeps it: the client ends it when the case is over.
        while (c.read_request(req, 10 * TEST_WAIT_MS)) {
            {
                std::lock_guard<std::mutex> g(lock_);
                // Recorded before the answer is sent. A client that has its reply can therefore
                // count on finding its request in requests().
                requests_.push_back(req);
            }
            Reply r = answer(req);
            if (r.stall) {
                c.wait_closed();
                return;
            }
            if (r.bytewise ? !c.write_bytewise(r.bytes, 20) : !c.write(r.bytes)) return;
            if (r.acked && !c.wait_acked()) return;
            // Counted only after the write, and the acknowledgement if asked for, succeeded. A
            // case waiting on replies() then knows how far the bytes have got.
            replies_++;
            if (r.close) return;
        }
    }
    TestServer server_;
    std::atomic<unsigned> replies_{0};
    std::mutex lock_;
    std::vector<std::string> requests_;
};

// Takes the text between the first two spaces of the request line. For "GET /a HTTP/1.1" the
// spaces are at 3 and 6, so two characters from offset 4 give "/a". The request must have both
// spaces.
static std::string path_of(const std::string &req)
{
    size_t a = req.find(' ');
    size_t b = req.find(' ', a + 1);
    return req.substr(a + 1, b - a - 1);
}

// Computes Content-Length from the body, so the client knows the end without a close and the
// connection can be kept. Pass close to end it anyway.
static Reply ok(const std::string &body, bool close = false)
{
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, close};
}

// Base of the cases that use the network. It compares the number of entities in use before and
// after each case, so a request or connection that a case leaves behind fails that same case.
class NetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Read before net_test_setup, so the comparison in TearDown also covers whatever the setup
        // leaves in use.
        entities_ = os_entity_in_use();
        net_test_setup();
        ASSERT_TRUE(test_certs().ok);
    }
    // A released request is freed on a network thread once its last operation ends; waiting
    // for that here keeps it from landing in the next case's entity counts.
    void TearDown() override
    {
        // The idle limit outlives a case: http_keepalive raises it to an hour and one case lowers
        // it to 100 ms. Setting it here keeps such a value from reaching the next case.
        os_http_pool_set_idle_limit_ms(0);
        os_http_pool_clear();
        EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == entities_; }))
            << os_entity_in_use() << " entities in use, " << entities_ << " before the case";
    }
    u32 entities_ = 0;
};

// ---- URL split and Location ------------------------------------------------------------------

TEST(http_url, split_table)
{
    struct Case {
        const char *url;
        // ok is the expected return value. In rows where it is 0 the remaining columns are
        // placeholders, because the loop moves on before comparing them.
        u32 ok, tls;
        const char *host;
        u16 port;
        const char *path;
    } cases[] = {
        {"https://h.example/p?q=1", 1, 1, "h.example", 443, "/p?q=1"},
        {"http://h", 1, 0, "h", 80, "/"},
        {"ws://h:8080/x", 1, 0, "h", 8080, "/x"},
        {"wss://h", 1, 1, "h", 443, "/"},
        {"http://h:/x", 1, 0, "h", 80, "/x"},     // an empty port is the default
        {"http://h?x=1", 1, 0, "h", 80, "/?x=1"}, // the authority ends at '?'
        {"http://h#top", 1, 0, "h", 80, "/"},     // and at '#'; the fragment is not sent
        {"http://h/a#top", 1, 0, "h", 80, "/a"},
        {"http://h:65535/", 1, 0, "h", 65535, "/"},
        {"http://h:65536/", 0, 0, "", 0, ""},
        {"http://h:99999/", 0, 0, "", 0, ""},
        {"http://h:0/", 0, 0, "", 0, ""},
        {"http://h:8a/", 0, 0, "", 0, ""},
        {"http://user@h/", 0, 0, "", 0, ""},
        {"http://user:pw@h/", 0, 0, "", 0, ""},
        {"ftp://x/", 0, 0, "", 0, ""},
        {"HTTP://h/", 0, 0, "", 0, ""},
        {"http://", 0, 0, "", 0, ""},
        {"http://:80/", 0, 0, "", 0, ""},
        {"http://h/a b", 0, 0, "", 0, ""},
        {"http://h/\r\nX: y", 0, 0, "", 0, ""},
        {"http://h/\x7f", 0, 0, "", 0, ""},
        {"http://h/\t", 0, 0, "", 0, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.url);
        // No row expects 9, so a split that reported success without writing tls or port would be
        // noticed.
        u32 tls = 9;
        u16 port = 9;
        char host[OS_HTTP_HOST_MAX], path[OS_HTTP_PATH_MAX];
        ASSERT_EQ(os_url_split(k.url, &tls, host, sizeof host, &port, path, sizeof path), k.ok);
        if (!k.ok) continue;
        EXPECT_EQ(tls, k.tls);
        EXPECT_STREQ(host, k.host);
        EXPECT_EQ(port, k.port);
        EXPECT_STREQ(path, k.path);
    }
}

TEST(http_url, a_path_or_host_that_does_not_fit_is_refused_not_cut)
{
    u32 tls;
    u16 port;
    char host[OS_HTTP_HOST_MAX], path[OS_HTTP_PATH_MAX];
    // The slash and OS_HTTP_PATH_MAX - 2 letters make a path of OS_HTTP_PATH_MAX - 1 characters,
    // which with its terminator fills the buffer exactly. One more letter has to be refused, since
    // a cut path would ask for a different resource.
    std::string fits = "http://h/" + std::string(OS_HTTP_PATH_MAX - 2, 'a');
    std::string over = fits + "a";
    EXPECT_EQ(os_url_split(fits.c_str(), &tls, host, sizeof host, &port, path, sizeof path), 1u);
    EXPECT_EQ(strlen(path), OS_HTTP_PATH_MAX - 1);
    EXPECT_EQ(os_url_split(over.c_str(), &tls, host, sizeof host, &port, path, sizeof path), 0u);
    // The host alone is as long as its buffer, which leaves no room for the terminator.
    std::string long_host = "http://" + std::string(OS_HTTP_HOST_MAX, 'h') + "/";
    EXPECT_EQ(os_url_split(long_host.c_str(), &tls, host, sizeof host, &port, path, sizeof path), 0u);
}

TEST(http_url, location_resolution_table)
{
    struct Case {
        // The row with "/a?x=/z" shows why the base's query is dropped before the last slash is
        // sought: the slash inside the query would otherwise give "/a?x=/y" instead of "/y".
        const char *location, *from_path;
        u32 ok, tls;
        const char *host;
        u16 port;
        const char *path;
    } cases[] = {
        {"/x", "/a/b", 1, 0, "here", 8080, "/x"},
        {"y", "/a/b", 1, 0, "here", 8080, "/a/y"},
        {"y?k=v", "/a/b", 1, 0, "here", 8080, "/a/y?k=v"},
        {"y", "/a?x=/z", 1, 0, "here", 8080, "/y"},   // the base's query goes first
        {"?q", "/a/b?x=1", 1, 0, "here", 8080, "/a/b?q"},
        {"/x#frag", "/", 1, 0, "here", 8080, "/x"},
        {"//other:81/p", "/", 1, 0, "other", 81, "/p"}, // keeps the scheme
        {"https://secure/s", "/", 1, 1, "secure", 443, "/s"},
        {"http://plain:82", "/", 1, 0, "plain", 82, "/"},
        {"ftp://x/", "/", 0, 0, "", 0, ""},
        {"mailto:a@b", "/", 0, 0, "", 0, ""},
        {"#only", "/", 0, 0, "", 0, ""},
        {"/a b", "/", 0, 0, "", 0, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.location);
        u32 tls = 0;
        u16 port = 8080;
        char host[OS_HTTP_HOST_MAX] = "here";
        char path[OS_HTTP_PATH_MAX];
        strcpy(path, k.from_path);
        // The location is passed with its length and the path buffer is both input and output, so
        // it has to be filled again for each row.
        ASSERT_EQ(os_http_resolve_location(k.location, strlen(k.location), &tls, host, &port, path), k.ok);
        if (!k.ok) continue;
        EXPECT_EQ(tls, k.tls);
        EXPECT_STREQ(host, k.host);
        EXPECT_EQ(port, k.port);
        EXPECT_STREQ(path, k.path);
    }
}

// ---- Request text --------------------------------------------------------------------------

class http_request : public NetFixture {};

TEST_F(http_request, text_on_the_wire_is_exact)
{
    Site site;
    site.answer = [](const std::string &) { return ok("done", true); };
    ASSERT_TRUE(site.start());
    std::string url = site.url("/up/load?x=1&y=%20");
    // A tab inside a value is allowed, unlike other control bytes, and an empty value still sends
    // its header line.
    OsHttpHeader headers[] = {{"X-One", "1"}, {"Authorization", "Bearer t\tk"}, {"X-Empty", ""}};
    OsHttpRequestDesc desc{.method = OS_HTTP_POST, .url = url.c_str(), .headers = headers, .header_count = 3,
                           .body = "abc", .body_size = 3};
    OsHttpRequest *r = os_http_start(&desc);
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    os_http_release(r);
    std::string port = std::to_string(site.port());
    ASSERT_EQ(site.requests().size(), 1u);
    // Pins the order as well as the text: Host first, then the caller's headers as given, then
    // Content-Length and the fixed ones. The port appears because the test server does not listen
    // on 80.
    EXPECT_EQ(site.requests()[0], "POST /up/load?x=1&y=%20 HTTP/1.1\r\n"
                                  "Host: 127.0.0.1:" + port + "\r\n"
                                  "X-One: 1\r\n"
                                  "Authorization: Bearer t\tk\r\n"
                                  "X-Empty: \r\n"
                                  "Content-Length: 3\r\n"
                                  "User-Agent: jx-engine/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n"
                                  "abc");
}

TEST_F(http_request, method_names_and_an_empty_body)
{
    Site site;
    site.answer = [](const std::string &) { return Reply{"HTTP/1.1 204 No Content\r\n\r\n", true}; };
    ASSERT_TRUE(site.start(nullptr, 8));
    struct Case {
        u32 method;
        // The last row passes 77, a method number outside the named ones, and expects it to go out
        // as GET.
        const char *line;
    } cases[] = {{OS_HTTP_GET, "GET"}, {OS_HTTP_POST, "POST"}, {OS_HTTP_PUT, "PUT"}, {OS_HTTP_DELETE, "DELETE"},
                 {OS_HTTP_PATCH, "PATCH"}, {OS_HTTP_HEAD, "HEAD"}, {77, "GET"}};
    std::string url = site.url("/m");
    for (const Case &k : cases) {
        // The body pointer is set but its size is 0. The size decides, so no Content-Length line
        // may be sent, not even for POST.
        OsHttpRequestDesc desc{.method = k.method, .url = url.c_str(), .body = "", .body_size = 0};
        OsHttpRequest *r = os_http_start(&desc);
        ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
        EXPECT_EQ(os_http_status(r), 204);
        os_http_release(r);
    }
    std::vector<std::string> seen = site.requests();
    ASSERT_EQ(seen.size(), JX_COUNTOF(cases));
    // Each request finishes before the next one starts, so the recorded order matches the table.
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].substr(0, seen[i].find(' ')), cases[i].line);
        EXPECT_EQ(seen[i].find("Content-Length"), std::string::npos) << "no body, no length";
    }
}

// Calls the text builder on a hand-made request, which needs no server on ports 80 or 443. The
// default port depends on tls: 443 is left out with TLS and written out without it.
TEST_F(http_request, host_header_carries_the_port_only_when_it_is_not_the_default)
{
    struct Case {
        u32 tls;
        u16 port;
        const char *host_line;
    } cases[] = {{0, 80, "Host: h.example\r\n"},
                 {1, 443, "Host: h.example\r\n"},
                 {0, 443, "Host: h.example:443\r\n"},
                 {1, 8443, "Host: h.example:8443\r\n"}};
    for (const Case &k : cases) {
        OsHttpRequest *r = (OsHttpRequest *)os_mem_alloc(sizeof(OsHttpRequest));
        strcpy(r->host, "h.example");
        r->port = k.port;
        r->tls = k.tls;
        ASSERT_EQ(os_http_build_request_text(r, OS_HTTP_GET, "/", 1, nullptr, 0), 1u);
        std::string text(r->request_text, r->request_length);
        EXPECT_EQ(text, std::string("GET / HTTP/1.1\r\n") + k.host_line +
                            "User-Agent: jx-engine/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n");
        // The text is an allocation of its own, reached only through r, so it is released before
        // r.
        os_mem_release(r->request_text);
        os_mem_release(r);
    }
}

// Each row has a single fault: URL rows carry a valid header and header rows a valid URL, so a
// null result can be put down to the named cause. The refusal happens in os_http_start, before the
// caller gets any handle.
TEST_F(http_request, start_refuses_what_could_split_or_change_the_request)
{
    u32 base = os_entity_in_use();
    struct Case {
        const char *name;
        const char *url;
        OsHttpHeader header;
    } cases[] = {
        {"CR LF in the path", "http://127.0.0.1:9/a\r\nX-Evil: 1", {"X", "1"}},
        {"space in the path", "http://127.0.0.1:9/a b", {"X", "1"}},
        {"LF in a value", "http://127.0.0.1:9/", {"X", "1\nX-Evil: 1"}},
        {"CR in a value", "http://127.0.0.1:9/", {"X", "1\r"}},
        {"control byte in a value", "http://127.0.0.1:9/", {"X", "a\x01"}},
        {"DEL in a value", "http://127.0.0.1:9/", {"X", "a\x7f"}},
        {"colon in a name", "http://127.0.0.1:9/", {"X: y", "1"}},
        {"space in a name", "http://127.0.0.1:9/", {"X Y", "1"}},
        {"empty name", "http://127.0.0.1:9/", {"", "1"}},
        {"null name", "http://127.0.0.1:9/", {nullptr, "1"}},
        {"unknown scheme", "gopher://127.0.0.1/", {"X", "1"}},
        {"user info", "http://me@127.0.0.1/", {"X", "1"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        OsHttpRequestDesc desc{.url = k.url, .headers = &k.header, .header_count = 1};
        EXPECT_EQ(os_http_start(&desc), nullptr);
    }
    EXPECT_EQ(os_http_start(nullptr), nullptr);
    EXPECT_EQ(os_http_get(""), nullptr);
    EXPECT_EQ(os_http_get(nullptr), nullptr);
    // As long as the limit itself, so the terminator does not fit. The request is otherwise valid,
    // which leaves the destination as the reason for refusal.
    std::string long_destination(OS_HTTP_FILE_PATH_MAX, 'd');
    OsHttpRequestDesc plain{.url = "http://127.0.0.1:9/"};
    EXPECT_EQ(os_http_start_ex(&plain, long_destination.c_str()), nullptr);
    EXPECT_EQ(os_entity_in_use(), base) << "a refused start keeps nothing";
}

// ---- Body modes ----------------------------------------------------------------------------

class http_body : public NetFixture {};

// The same chunked text as kWiki in http_parse_test.cpp, behind a response head. It decodes to 23
// bytes: 4, 5 and 14.
static const std::string kChunkedWiki =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    "4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n";

// Sends one scripted reply per row and checks how the client finds the end of the body: by length,
// by chunks, by the close, or at the head for HEAD, 204 and 304. A close counts as the end only if
// nothing promised more, so 5 bytes out of a stated 50 are a protocol error.
TEST_F(http_body, modes_table)
{
    struct Case {
        const char *name;
        u32 method;
        Reply reply;
        u32 state;
        // A failed request reports -1 even when a head with 200 arrived before the failure, so a
        // caller cannot take a broken body for a good answer.
        i32 status;
        // The 19-digit length row expects a protocol error although 1000000000000000000 fits in 64
        // bits. The limit is on digits, so the value is refused before any arithmetic on it could
        // overflow.
        u32 error;
        std::string body;
    } cases[] = {
        {"length, extra bytes ignored", OS_HTTP_GET, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, true},
         OS_HTTP_DONE, 200, 0, "hello"},
        {"length cut short", OS_HTTP_GET, {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", true},
         OS_HTTP_FAILED, -1, OS_HTTP_ERROR_PROTOCOL, ""},
        {"zero length", OS_HTTP_GET, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false}, OS_HTTP_DONE, 200, 0, ""},
        {"chunked, byte by byte", OS_HTTP_GET, {kChunkedWiki, false, true}, OS_HTTP_DONE, 200, 0,
         "Wikipedia in\r\n\r\nchunks."},
        {"gzip, chunked is decoded as chunked", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false},
         OS_HTTP_DONE, 200, 0, "abc"},
        {"chunked with extensions and trailers", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: v\r\n\r\n", false},
         OS_HTTP_DONE, 200, 0, "abc"},
        {"chunked ended by close after the last chunk", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", true}, OS_HTTP_DONE, 200, 0, "abc"},
        {"chunked cut short", OS_HTTP_GET, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", true},
         OS_HTTP_FAILED, -1, OS_HTTP_ERROR_PROTOCOL, ""},
        {"17-hex-digit chunk size", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000001\r\nx\r\n", false},
         OS_HTTP_FAILED, -1, OS_HTTP_ERROR_PROTOCOL, ""},
        {"until close", OS_HTTP_GET, {"HTTP/1.1 200 OK\r\n\r\nall of it", true, true}, OS_HTTP_DONE, 200, 0, "all of it"},
        {"HEAD ends at the head", OS_HTTP_HEAD, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false},
         OS_HTTP_DONE, 200, 0, ""},
        {"204 ends at the head", OS_HTTP_GET, {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false},
         OS_HTTP_DONE, 204, 0, ""},
        {"304 ends at the head", OS_HTTP_GET, {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", false},
         OS_HTTP_DONE, 304, 0, ""},
        {"interim 103 then the answer", OS_HTTP_GET,
         {"HTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", false, true},
         OS_HTTP_DONE, 200, 0, "hi"},
        {"19-digit Content-Length", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n", true}, OS_HTTP_FAILED, -1,
         OS_HTTP_ERROR_PROTOCOL, ""},
        {"overflowing Content-Length", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", true}, OS_HTTP_FAILED, -1,
         OS_HTTP_ERROR_PROTOCOL, ""},
        {"differing Content-Length values", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nhello", true}, OS_HTTP_FAILED, -1,
         OS_HTTP_ERROR_PROTOCOL, ""},
        {"repeated equal Content-Length", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", false}, OS_HTTP_DONE, 200, 0,
         "hello"},
        {"a transfer coding other than chunked overrides Content-Length", OS_HTTP_GET,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nabcdef", true},
         OS_HTTP_DONE, 200, 0, "abcdef"},
        {"malformed head", OS_HTTP_GET, {"HTTP/1.1 200 OK\r\nBad Header: x\r\n\r\n", true}, OS_HTTP_FAILED, -1,
         OS_HTTP_ERROR_PROTOCOL, ""},
        {"closed inside the head", OS_HTTP_GET, {"HTTP/1.1 200 OK\r\nContent-Le", true}, OS_HTTP_FAILED, -1,
         OS_HTTP_ERROR_PROTOCOL, ""},
        {"closed before any byte", OS_HTTP_GET, {"", true}, OS_HTTP_FAILED, -1, OS_HTTP_ERROR_PROTOCOL, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Site site;
        site.answer = [&](const std::string &) { return k.reply; };
        ASSERT_TRUE(site.start());
        std::string url = site.url("/b");
        OsHttpRequestDesc desc{.method = k.method, .url = url.c_str()};
        OsHttpRequest *r = os_http_start(&desc);
        ASSERT_EQ(http_finish(r), k.state);
        EXPECT_EQ(os_http_status(r), k.status);
        EXPECT_EQ(os_http_error(r), k.error);
        // Each branch gives the handle up once. http_take_string hands over the body and lets go
        // of the request, so releasing is left to the failure branch.
        if (k.state == OS_HTTP_DONE) {
            std::string got;
            ASSERT_TRUE(http_take_string(r, got));
            EXPECT_EQ(got, k.body);
        } else {
            os_http_release(r);
        }
    }
}

TEST_F(http_body, a_chunked_body_over_tls_split_across_records)
{
    Site site;
    std::string payload(100000, 'p');
    // The pattern repeats every 26 bytes, so a lost or misplaced piece shows up as a difference,
    // which a body of equal letters would hide.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = (char)('a' + i % 26);
    site.answer = [&](const std::string &) {
        std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // 100000 bytes in steps of 7000 make fourteen chunks of size 1b58 and a last one of 2000
        // bytes, 7d0. A TLS record holds at most 16384 bytes of plaintext, so the body spans at
        // least seven records and chunk borders need not match record borders.
        for (size_t at = 0; at < payload.size(); at += 7000) {
            std::string piece = payload.substr(at, 7000);
            char size[16];
            snprintf(size, sizeof size, "%zx\r\n", piece.size());
            text += size + piece + "\r\n";
        }
        return Reply{text + "0\r\n\r\n"};
    };
    ASSERT_TRUE(site.start(&test_certs().trusted));
    std::string url = site.url("/tls");
    OsHttpRequest *r = os_http_get(url.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << r->error;
    std::string got;
    ASSERT_TRUE(http_take_string(r, got));
    // Compared with == inside EXPECT_TRUE, so a failure does not print both 100000-byte strings.
    EXPECT_TRUE(got == payload);
}

TEST_F(http_body, an_in_memory_body_over_the_buffer_fails_too_large)
{
    // 256 MiB less one receive window is the most a response may keep in memory.
    std::atomic<bool> done{false};
    TestServer server;
    ASSERT_TRUE(server.start([&](TestConn &c) {
        std::string req;
        if (!c.read_request(req)) return;
        // 314572800 is 300 MiB, matching the 300 blocks of 1 MiB below, and is more than a
        // response may keep in memory.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n");
        std::string block(1 << 20, 'z');
        for (int i = 0; i < 300 && !done.load(); ++i)
            if (!c.write(block)) return;
    }));
    std::string url = server.url("/big");
    OsHttpRequest *r = os_http_get(url.c_str());
    // EXPECT rather than ASSERT, so that after a wrong state the flag is still set and the request
    // still released.
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_TOO_LARGE);
    done = true;
    os_http_release(r);
}

// ---- Time-outs, cancel, release, take ------------------------------------------------------

class http_lifecycle : public NetFixture {};

TEST_F(http_lifecycle, a_silent_server_fails_the_request_on_time)
{
    Site site;
    site.answer = [](const std::string &) { return Reply{.stall = true}; };
    ASSERT_TRUE(site.start());
    std::string url = site.url("/silent");
    OsHttpRequestDesc desc{.url = url.c_str(), .idle_timeout_s = 1};
    // Taken before the start, so the measured time covers the whole wait. The difference is
    // divided by 1000000 to turn nanoseconds into the milliseconds that the bounds use.
    u64 start = os_now_ns();
    OsHttpRequest *r = os_http_start(&desc);
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    u64 took = (os_now_ns() - start) / 1000000;
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_TIMEOUT);
    EXPECT_EQ(os_http_status(r), -1);
    // Never early; and well before the 30 s default, however loaded the machine.
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 20000u);
    os_http_release(r);
}

// Once a request is done its result stays: cancel leaves both state and status alone. The second
// release must not free or count anything twice, which the return to the entity count taken before
// the request confirms.
TEST_F(http_lifecycle, cancel_after_done_does_nothing_and_release_twice_is_harmless)
{
    Site site;
    site.answer = [](const std::string &) { return ok("body"); };
    ASSERT_TRUE(site.start());
    std::string url = site.url("/x");
    u32 base = os_entity_in_use();
    OsHttpRequest *r = os_http_get(url.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    os_http_cancel(r);
    os_http_cancel(r);
    EXPECT_EQ(os_http_poll(r), OS_HTTP_DONE);
    EXPECT_EQ(os_http_status(r), 200);
    os_http_release(r);
    os_http_release(r);
    // The reply kept its connection alive, so the pool may still hold it. It has to go before the
    // count can return to base.
    os_http_pool_clear();
    EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == base; }));
}

// Shows who owns the handle after os_http_take_body. Success and a failed allocation both release
// it, while a request that is not done or a null destination leaves it with the caller.
TEST_F(http_lifecycle, take_body_rules)
{
    Site site;
    site.answer = [](const std::string &req) {
        if (path_of(req) == "/empty") return ok("");
        if (path_of(req) == "/stall") return Reply{.stall = true};
        return ok("0123456789");
    };
    ASSERT_TRUE(site.start(nullptr, 8));
    u32 base = os_entity_in_use();
    Arena *arena = arena_create_core(JX_MB(16), 0);
    Allocator al;
    arena_allocator(&al, arena);

    // An empty body: 1, size 0, no data, and the handle is released.
    std::string url = site.url("/empty");
    OsHttpRequest *r = os_http_get(url.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    // Filled with wrong values on purpose, so the checks below prove that the call wrote size,
    // data and ok itself.
    OsFileData data{123, (u8 *)1, 0};
    EXPECT_EQ(os_http_take_body(r, &data, &al), 1u);
    EXPECT_EQ(data.size, 0u);
    EXPECT_EQ(data.data, nullptr);
    EXPECT_EQ(data.ok, 1u);

    // Not done yet, or no place to put it: 0 and the handle is still the caller's.
    url = site.url("/stall");
    r = os_http_get(url.c_str());
    EXPECT_EQ(os_http_take_body(r, &data, &al), 0u);
    EXPECT_EQ(os_http_take_body(r, nullptr, &al), 0u);
    // Both refused takes left the request untouched, so the caller still has to release it, here
    // while it is waiting for an answer.
    os_http_release(r);
    EXPECT_EQ(os_http_take_body(nullptr, &data, &al), 0u);

    // An allocation that fails is a failure, not an empty success.
    url = site.url("/full");
    r = os_http_get(url.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    FailingAllocator refusing;
    failing_allocator_init(&refusing);
    refusing.fail_from = 1;
    // ok starts as 1 this time, the opposite of what is expected, because a failed take must clear
    // it along with size and data.
    data = OsFileData{99, (u8 *)1, 1};
    // No release follows: the handle is gone after this call even though it returned 0. The entity
    // count at the end would stay above base otherwise.
    EXPECT_EQ(os_http_take_body(r, &data, &refusing.allocator), 0u);
    EXPECT_EQ(data.ok, 0u);
    EXPECT_EQ(data.size, 0u);
    EXPECT_EQ(data.data, nullptr);
    arena_destroy(arena);
    os_http_pool_clear();
    EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == base; })) << "the failed take still released";
}

// ---- Keep-alive ------------------------------------------------------------------------------

// An idle limit no loaded machine reaches: the cases' connections stay parked until they say.
constexpr u32 kNoIdleLimitMs = 3600u * 1000u;

// Base of the reuse cases. It raises the idle limit after the common set-up, and the inherited
// TearDown sets the limit again.
class http_keepalive : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        os_http_pool_set_idle_limit_ms(kNoIdleLimitMs);
    }
};

// Waits until the network thread has let go of every parked connection's last answer: a request
// that starts before then opens a connection of its own, and on a loaded machine that can be
// long after the answer was read.
static bool pool_settled()
{
    // Parked counts the connections the pool holds and idle those ready for reuse. When the two
    // agree, none is still busy with its last answer; an empty pool passes at once.
    return wait_for([] { return os_http_pool_idle() == os_http_pool_parked(); });
}

// The body of a GET that must succeed; "<failed>" when it does not.
static std::string get_body(const Site &site, const char *path)
{
    std::string url = site.url(path), body;
    OsHttpRequest *r = os_http_get(url.c_str());
    // Every path gives up the handle: a failed request is released here, and a finished one is
    // consumed by http_take_string.
    if (http_finish(r) != OS_HTTP_DONE) {
        os_http_release(r);
        return "<failed>";
    }
    return http_take_string(r, body) ? body : "<failed>";
}

// Reuse is read from the server's side: after two requests it has accepted one connection. Then
// the limit drops to 100 ms and the 200 ms sleep takes the parked connection past it, so the third
// request makes the count 2.
TEST_F(http_keepalive, two_requests_to_one_https_origin_share_a_connection_until_the_idle_limit)
{
    Site site;
    site.answer = [](const std::string &req) { return ok("n" + path_of(req)); };
    ASSERT_TRUE(site.start(&test_certs().trusted));
    for (const char *p : {"/1", "/2"}) {
        EXPECT_EQ(get_body(site, p), std::string("n") + p);
        // Without this wait the second request could start before the first connection is ready
        // for reuse and open its own, which would fail the count for a reason unrelated to the
        // rule.
        ASSERT_TRUE(pool_settled());
    }
    EXPECT_EQ(site.connections(), 1u);
    EXPECT_EQ(os_http_pool_parked(), 1u);

    os_http_pool_set_idle_limit_ms(100);
    usleep(200000);
    std::string url = site.url("/3");
    OsHttpRequest *r = os_http_get(url.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    os_http_release(r);
    EXPECT_EQ(site.connections(), 2u) << "a connection idle past the limit is not reused";
}

// Sends two requests per row and counts connections: 1 means the second request reused the first
// connection, 2 means it could not. The first row is the control that shows reuse works here at
// all; the others must still finish as done.
TEST_F(http_keepalive, answers_that_end_the_connection_are_never_parked)
{
    struct Case {
        const char *name;
        Reply reply;
        u32 connections; // for two requests
    } cases[] = {
        {"keep-alive", ok("k"), 1},
        {"HTTP/1.0", {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nk"}, 2},
        {"Connection: CLOSE", {"HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 1\r\n\r\nk"}, 2},
        {"body until close", {"HTTP/1.1 200 OK\r\n\r\nk", true}, 2},
        {"101 Switching Protocols", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n\r\n"}, 2},
        {"chunked with a Content-Length",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n1\r\nk\r\n0\r\n\r\n"}, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Site site;
        site.answer = [&](const std::string &) { return k.reply; };
        ASSERT_TRUE(site.start());
        for (int i = 0; i < 2; ++i) {
            std::string url = site.url("/k");
            OsHttpRequest *r = os_http_get(url.c_str());
            ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
            os_http_release(r);
            // Lets the first connection become reusable before the second request, so a count of 2
            // comes from the answer's content and not from timing.
            ASSERT_TRUE(pool_settled());
        }
        EXPECT_EQ(site.connections(), k.connections);
        os_http_pool_clear();
    }
}

TEST_F(http_keepalive, a_parked_connection_the_server_closed_is_retried_once_on_a_fresh_one)
{
    // The server answers once per connection and then closes it; the parked connection is
    // dead when the second request goes out on it.
    Site site;
    site.answer = [](const std::string &) { return ok("once", true); };
    ASSERT_TRUE(site.start());
    for (int i = 0; i < 2; ++i) {
        std::string url = site.url("/r");
        // A POST with a body, so the case also shows that the request text and body are still at
        // hand when the retry has to send them again.
        OsHttpRequestDesc desc{.method = OS_HTTP_POST, .url = url.c_str(), .body = "data", .body_size = 4};
        OsHttpRequest *r = os_http_start(&desc);
        ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << "error " << r->error;
        os_http_release(r);
        if (i == 0) {
            // Both ends have to be ready before the second request: the client has parked the
            // connection and the server has closed it. Going on sooner could open a fresh
            // connection without any retry.
            ASSERT_TRUE(wait_for([] { return os_http_pool_parked() == 1; }));
            ASSERT_TRUE(wait_for([&] { return site.closed() == 1; }));
        }
    }
    EXPECT_EQ(site.connections(), 2u);
    // The dead connection delivered no request to the script, so the second entry is the one sent
    // by the retry.
    ASSERT_EQ(site.requests().size(), 2u);
    EXPECT_EQ(site.requests()[1].substr(site.requests()[1].size() - 4), "data") << "the retry sends the body";

    // When the fresh connection fails too, the request fails.
    Site dead;
    dead.answer = [](const std::string &) { return ok("first", true); };
    ASSERT_TRUE(dead.start());
    std::string url = dead.url("/d");
    OsHttpRequest *r = os_http_get(url.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    os_http_release(r);
    dead.stop(); // nothing listens any more: the retry's fresh connection fails too
    r = os_http_get(url.c_str());
    // The outcome does not depend on timing. Whether the request tries the dead connection first
    // or goes straight to a new one, nothing is listening, so it must fail.
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    EXPECT_NE(os_http_error(r), 0u);
    os_http_release(r);
}

TEST_F(http_keepalive, a_parked_connection_with_stray_bytes_is_not_reused)
{
    // Bytes past the end of the first answer arrive after it completed; on a reused
    // connection they would be read as the answer to the next request.
    Site site;
    // The first answer ends after "k", as its Content-Length is 1. A second, complete answer
    // follows at once, and sending it byte by byte lets the client finish the first request before
    // the rest has come in.
    site.answer = [](const std::string &req) {
        if (path_of(req) == "/1")
            return Reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nk"
                                  "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged",
                         .bytewise = true,
                         .acked = true};
        return ok("real");
    };
    ASSERT_TRUE(site.start());
    EXPECT_EQ(get_body(site, "/1"), "k");
    // acked makes this count rise only when the client's end holds all the bytes. The next request
    // therefore meets a connection with data already waiting, and it would read "forged" if that
    // connection were reused.
    ASSERT_TRUE(wait_for([&] { return site.replies() == 1; })); // the stray bytes have arrived
    EXPECT_EQ(get_body(site, "/2"), "real");
    EXPECT_EQ(site.connections(), 2u);
}

TEST_F(http_keepalive, the_65th_parked_origin_evicts_the_one_parked_longest_ago)
{
    std::vector<std::unique_ptr<Site>> sites;
    for (u32 i = 0; i < OS_HTTP_POOL_SLOTS + 1; ++i) {
        // Held by pointer because a Site has a mutex and an atomic and cannot be moved when the
        // vector grows.
        sites.push_back(std::make_unique<Site>());
        sites.back()->answer = [](const std::string &) { return ok("p"); };
        ASSERT_TRUE(sites.back()->start());
        std::string url = sites.back()->url("/p");
        OsHttpRequest *r = os_http_get(url.c_str());
        ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
        os_http_release(r);
        // The count rises by one per origin up to OS_HTTP_POOL_SLOTS and stays there for the last
        // one, which shows that the newcomer took the place of another.
        EXPECT_EQ(os_http_pool_parked(), i < OS_HTTP_POOL_SLOTS ? i + 1 : OS_HTTP_POOL_SLOTS);
    }
    // The second origin's connection is still parked and reused; the first origin's was
    // discarded, so a new request there opens a new one.
    ASSERT_TRUE(pool_settled());
    // The order matters. The first origin's new connection is parked in a full pool and pushes out
    // the one parked longest, so asking it first could cost the second origin the very connection
    // being checked.
    for (int k : {1, 0}) {
        std::string url = sites[(size_t)k]->url("/again");
        OsHttpRequest *r = os_http_get(url.c_str());
        ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
        os_http_release(r);
    }
    EXPECT_EQ(sites[0]->connections(), 2u);
    EXPECT_EQ(sites[1]->connections(), 1u);
}

// ---- Redirects -------------------------------------------------------------------------------

class http_redirect : public NetFixture {};

// Checks the request that follows a redirect. 301, 302 and 303 turn POST and PUT into a GET
// without a body, 307 and 308 repeat method and body, and HEAD stays HEAD.
TEST_F(http_redirect, method_and_body_follow_the_status)
{
    struct Case {
        int status;
        u32 method;
        const char *second_line;
        bool body_again;
    } cases[] = {
        {302, OS_HTTP_POST, "GET /next HTTP/1.1", false},
        {301, OS_HTTP_PUT, "GET /next HTTP/1.1", false},
        {303, OS_HTTP_PUT, "GET /next HTTP/1.1", false},
        {307, OS_HTTP_POST, "POST /next HTTP/1.1", true},
        {308, OS_HTTP_PATCH, "PATCH /next HTTP/1.1", true},
        {302, OS_HTTP_HEAD, "HEAD /next HTTP/1.1", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.status);
        Site site;
        site.answer = [&](const std::string &req) {
            // The redirect carries a short body of its own, which must not be taken for the start
            // of the next answer.
            if (path_of(req) == "/first")
                return Reply{"HTTP/1.1 " + std::to_string(k.status) + " Moved\r\nLocation: /next\r\nContent-Length: 3\r\n\r\nold"};
            return ok("new");
        };
        ASSERT_TRUE(site.start());
        std::string url = site.url("/first");
        bool has_body = k.method != OS_HTTP_HEAD;
        OsHttpRequestDesc desc{.method = k.method, .url = url.c_str(), .body = has_body ? "payload" : nullptr,
                               .body_size = has_body ? 7u : 0u};
        OsHttpRequest *r = os_http_start(&desc);
        ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << r->error;
        EXPECT_EQ(os_http_status(r), 200);
        os_http_release(r);
        std::vector<std::string> seen = site.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].substr(0, seen[1].find("\r\n")), k.second_line);
        // A request ends with its body, so the last seven characters tell whether "payload" was
        // sent again. The size test keeps substr from being given a start before the beginning.
        bool resent = seen[1].size() > 7 && seen[1].substr(seen[1].size() - 7) == "payload";
        EXPECT_EQ(resent, k.body_again);
        // The length line has to go together with the body: a GET that still announced seven bytes
        // would leave the server waiting for them.
        EXPECT_EQ(seen[1].find("Content-Length") != std::string::npos, k.body_again);
    }
}

TEST_F(http_redirect, credentials_survive_a_same_origin_hop_in_full_and_not_a_cross_origin_one)
{
    // 127.0.0.1 and localhost are different origins on the same server.
    Site site;
    std::string port;
    // /a leads to /b on the same host and /b to /c on localhost, so the requests at index 0 and 1
    // share an origin and index 2 has left it.
    site.answer = [&](const std::string &req) {
        std::string p = path_of(req);
        if (p == "/a") return Reply{"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"};
        if (p == "/b") return Reply{"HTTP/1.1 307 Found\r\nLocation: http://localhost:" + port + "/c\r\nContent-Length: 0\r\n\r\n"};
        return ok("end");
    };
    ASSERT_TRUE(site.start());
    // The port is known only after the start. The script reads this string when it answers /b,
    // which happens after it is set.
    port = std::to_string(site.port());
    std::string token = "Bearer " + std::string(300, 't');
    std::vector<std::string> names;
    std::vector<OsHttpHeader> headers;
    // All names are in place before the next loop takes their c_str pointers. Adding to the vector
    // later could move the strings and leave those pointers dangling.
    for (int i = 0; i < 20; ++i) names.push_back("X-H" + std::to_string(i));
    for (int i = 0; i < 20; ++i) headers.push_back({names[(size_t)i].c_str(), "v"});
    std::string long_name(70, 'N');
    headers.push_back({long_name.c_str(), "long name"});
    headers.push_back({"Authorization", token.c_str()});
    // Written in lower case, so dropping it on the cross-origin hop shows that the header name is
    // matched without regard to case.
    headers.push_back({"cookie", "c=1"});
    headers.push_back({"Proxy-Authorization", "p"});
    std::string url = site.url("/a");
    OsHttpRequestDesc desc{.url = url.c_str(), .headers = headers.data(), .header_count = (u32)headers.size()};
    OsHttpRequest *r = os_http_start(&desc);
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << r->error;
    os_http_release(r);
    std::vector<std::string> seen = site.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(seen[(size_t)i].find("X-H19: v\r\n"), std::string::npos) << "every header survives";
        EXPECT_NE(seen[(size_t)i].find(long_name + ": long name\r\n"), std::string::npos);
        bool cross = i == 2;
        // The 307-character token has to arrive whole on the first two requests, which rules out a
        // shortened copy, and be absent from the third. The ordinary headers checked above go
        // along on all three.
        EXPECT_EQ(seen[(size_t)i].find("Authorization: " + token + "\r\n") != std::string::npos, !cross);
        EXPECT_EQ(seen[(size_t)i].find("cookie: c=1") != std::string::npos, !cross);
        EXPECT_EQ(seen[(size_t)i].find("Proxy-Authorization") != std::string::npos, !cross);
    }
    EXPECT_NE(seen[2].find("Host: localhost:" + port + "\r\n"), std::string::npos);
}

TEST_F(http_redirect, five_hops_are_followed_and_the_sixth_is_refused)
{
    Site site;
    site.answer = [](const std::string &req) {
        // The path is "/r" and a number, so skipping two characters leaves the digits: "/r3" gives
        // 3 and a Location of /r4. This script redirects without end.
        int n = atoi(path_of(req).c_str() + 2); // "/r<n>"
        return Reply{"HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(n + 1) + "\r\nContent-Length: 0\r\n\r\n"};
    };
    ASSERT_TRUE(site.start(nullptr, 16));
    std::string url = site.url("/r0");
    OsHttpRequest *r = os_http_get(url.c_str());
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_REDIRECTS);
    EXPECT_EQ(os_http_status(r), -1);
    os_http_release(r);
    // /r0 to /r5 are six requests. The answer to /r5 asks for a sixth redirect, which ends the
    // request with an error, and /r6 is never sent.
    EXPECT_EQ(site.requests().size(), 6u) << "the first request and five redirects";

    Site five;
    five.answer = [](const std::string &req) {
        int n = atoi(path_of(req).c_str() + 2);
        // The same chain, but it ends at /r5 after exactly five redirects. Together the two halves
        // fix the limit from both sides.
        if (n == 5) return ok("arrived");
        return Reply{"HTTP/1.1 307 Again\r\nLocation: /r" + std::to_string(n + 1) + "\r\nContent-Length: 0\r\n\r\n"};
    };
    ASSERT_TRUE(five.start(nullptr, 16));
    url = five.url("/r0");
    r = os_http_get(url.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    std::string body;
    ASSERT_TRUE(http_take_string(r, body));
    EXPECT_EQ(body, "arrived");
}

// Redirects that cannot or may not be followed are handed to the caller as normal answers: state
// done, the 3xx status and the reply's own body.
TEST_F(http_redirect, answers_that_stay_final)
{
    Site plain;
    plain.answer = [](const std::string &) { return ok("in the clear"); };
    // Started before the table is built, because the last row's Location needs the port of this
    // server.
    ASSERT_TRUE(plain.start());
    struct Case {
        const char *name;
        std::string location_line;
        int status;
    } cases[] = {
        {"no Location", "", 301},
        {"empty Location", "Location: \r\n", 302},
        {"another scheme", "Location: ftp://127.0.0.1/x\r\n", 302},
        {"https to http", "Location: " + plain.url("/leak") + "\r\n", 307},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Site site;
        site.answer = [&](const std::string &) {
            return Reply{"HTTP/1.1 " + std::to_string(k.status) + " Moved\r\n" + k.location_line +
                         "Content-Length: 4\r\n\r\nmove"};
        };
        // The site speaks TLS, which makes the last row a step down from https to http. Its status
        // is 307, so following it would also send the POST body again without encryption.
        ASSERT_TRUE(site.start(&test_certs().trusted));
        std::string url = site.url("/here");
        OsHttpRequestDesc desc{.method = OS_HTTP_POST, .url = url.c_str(), .body = "secret", .body_size = 6};
        OsHttpRequest *r = os_http_start(&desc);
        ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << r->error;
        EXPECT_EQ(os_http_status(r), k.status);
        std::string body;
        ASSERT_TRUE(http_take_string(r, body));
        EXPECT_EQ(body, "move");
    }
    // Counts connections rather than requests, so even opening one to the plain server would fail
    // the case.
    EXPECT_EQ(plain.connections(), 0u) << "nothing went out in the clear";
}
