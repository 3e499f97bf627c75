/*
 * Parses HTTP requests that reach a local test server, records them and answers with an
 * empty-bodied reply. start gives the server a callback that runs serve on a connection, and serve
 * loops until reading or writing fails or the script drops the connection. lock_ guards the
 * recorded list, but answer is read without it, so set answer before requests can arrive.
 */
#include "support/api_site.h"

#include "os/os_http.h"

#include <ctype.h>
#include <stdlib.h>

static std::string lower(std::string s)
{
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string ApiRequest::header(const std::string &name) const
{
    auto it = headers.find(lower(name));
    return it == headers.end() ? "" : it->second;
}

bool ApiRequest::has(const std::string &name) const { return headers.count(lower(name)) != 0; }

static ApiRequest parse_request(const std::string &raw)
{
    ApiRequest r;
    size_t head_end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, head_end);
    r.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "PUT /a/b HTTP/1.1", a is 3 and b is 8, giving method "PUT" and a four-character path
    // "/a/b".
    size_t a = first.find(' '), b = first.find(' ', a + 1);
    r.method = first.substr(0, a);
    r.path = first.substr(a + 1, b - a - 1);
    size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            // A repeated header keeps only its last value.
            r.headers[lower(line.substr(0, colon))] = line.substr(v);
        }
        at = end + 2;
    }
    return r;
}

ApiSite::~ApiSite() { stop(); }

void ApiSite::stop()
{
    // Parked connections would keep the scripts waiting for another request.
    os_http_pool_clear();
    server_.stop();
}

bool ApiSite::start(bool tls)
{
    tls_ = tls;
    TestServerOptions o;
    o.tls = tls ? &test_certs().trusted : nullptr;
    o.max_connections = 256;
    return server_.start([this](TestConn &c) { serve(c); }, o);
}

std::string ApiSite::base_url() const
{
    std::string u = server_.url("/");
    return u.substr(0, u.size() - 1);
}

std::vector<ApiRequest> ApiSite::requests()
{
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

size_t ApiSite::count()
{
    std::lock_guard<std::mutex> g(lock_);
    return requests_.size();
}

static const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 404: return "Not Found";
    default: return "Status";
    }
}

void ApiSite::serve(TestConn &c)
{
    std::string raw;
    while (c.read_request(raw)) {
        ApiRequest r = parse_request(raw);
        {
            std::lock_guard<std::mutex> g(lock_);
            requests_.push_back(r);
        }
        // The script runs after lock_ is released, so it may call requests() or count() without
        // deadlock, and both already include this request.
        ApiAnswer a = answer ? answer(r) : ApiAnswer{};
        if (a.drop) return;
        // The zero Content-Length marks where the reply ends, so the connection can carry another
        // request.
        std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                            "\r\nContent-Length: 0\r\n\r\n";
        if (!c.write(reply)) return;
    }
}

