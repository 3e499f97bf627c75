// A recording HTTP(S) site on 127.0.0.1 for the upload services: every request is parsed
// (method, path, headers with lower-case names, body) and kept; a script chooses each answer's
// status, or drops the connection without one.
#pragma once

#include "support/net_server.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ApiRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
    // The value of a header ("" when absent); name in any case.
    std::string header(const std::string &name) const;
    bool has(const std::string &name) const;
};

struct ApiAnswer {
    int status = 200;
    bool drop = false; // close the connection without an answer
};

class ApiSite {
public:
    // Chooses the answer of each request; unset answers 200.
    std::function<ApiAnswer(const ApiRequest &)> answer;

    ApiSite() = default;
    ~ApiSite();
    ApiSite(const ApiSite &) = delete;
    ApiSite &operator=(const ApiSite &) = delete;

    // Starts the site (TLS with the test anchor unless plain). Call net_test_setup first.
    bool start(bool tls = true);
    // "https://127.0.0.1:<port>" (no trailing slash).
    std::string base_url() const;
    std::vector<ApiRequest> requests();
    size_t count();
    void stop();

private:
    void serve(TestConn &c);
    TestServer server_;
    bool tls_ = true;
    std::mutex lock_;
    std::vector<ApiRequest> requests_;
};

