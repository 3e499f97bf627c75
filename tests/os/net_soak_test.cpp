// A bounded soak: a few thousand requests, plain and TLS, completed, parked and reused,
// cancelled before and after connecting, and released while running. Afterwards the entity
// pool, the open descriptors and the memory mappings are back where they started: a cancelled
// or closed socket whose pending operations never completed would keep its record, its three
// 256 MiB reservations and its descriptor.
#include "os/os_http.h"
#include "os/os_thread.h"
#include "support/net_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

static std::atomic<unsigned> g_stalled{0};

// Serves requests on one connection until the client goes: /ok answers and keeps the
// connection, /close answers and closes, /stall answers nothing.
static void soak_script(TestConn &c)
{
    std::string req;
    while (c.read_request(req)) {
        if (req.compare(0, 8, "GET /ok ") == 0) {
            if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        } else if (req.compare(0, 11, "GET /close ") == 0) {
            c.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nclose");
            return;
        } else {
            g_stalled++;
            c.wait_closed();
            return;
        }
    }
}

static void finish_and_take(OsHttpRequest *r, const char *want)
{
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << "error " << r->error;
    std::string body;
    ASSERT_TRUE(http_take_string(r, body));
    ASSERT_EQ(body, want);
}

TEST(net_soak, thousands_of_connections_return_entities_descriptors_and_mappings)
{
    net_test_setup();
    ASSERT_TRUE(test_certs().ok);
    const u32 idle_entities = os_entity_in_use();
    TestServerOptions plain_options{.max_connections = 100000, .deadline_ms = 600000};
    TestServerOptions tls_options = plain_options;
    tls_options.tls = &test_certs().trusted;
    TestServer plain, tls;
    ASSERT_TRUE(plain.start(soak_script, plain_options));
    ASSERT_TRUE(tls.start(soak_script, tls_options));
    std::string urls[2][3] = {{plain.url("/ok"), plain.url("/close"), plain.url("/stall")},
                              {tls.url("/ok"), tls.url("/close"), tls.url("/stall")}};

    // Warm up: workers, the lookup thread, the TLS context, server threads.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 4; ++i) finish_and_take(os_http_get(urls[t][1].c_str()), "close");
    // The counts start once the warm-up's records are freed and its server threads have closed
    // their ends; both happen in the background.
    os_http_pool_clear();
    ASSERT_TRUE(wait_for([&] { return os_entity_in_use() == idle_entities; }));
    ASSERT_TRUE(wait_for([&] { return plain.ended() == plain.accepted() && tls.ended() == tls.accepted(); }));
    u32 entities = os_entity_in_use();
    unsigned fds = count_open_fds();
    unsigned maps = count_mappings();

    const int rounds = 2400;
    for (int i = 0; i < rounds; ++i) {
        int t = (i / 6) % 4 == 3 ? 1 : 0; // a quarter of the rounds over TLS
        switch (i % 6) {
        case 0: finish_and_take(os_http_get(urls[t][0].c_str()), "ok"); break; // parked, reused
        case 1: finish_and_take(os_http_get(urls[t][1].c_str()), "close"); break;
        case 2: { // cancelled with its receive pending
            unsigned before = g_stalled.load();
            OsHttpRequest *r = os_http_get(urls[t][2].c_str());
            ASSERT_TRUE(wait_for([&] { return g_stalled.load() != before; }));
            os_http_cancel(r);
            os_http_release(r);
            break;
        }
        case 3: { // cancelled at once: during the lookup, the connect or the handshake
            OsHttpRequest *r = os_http_get(urls[t][2].c_str());
            os_http_cancel(r);
            os_http_release(r);
            break;
        }
        case 4: { // released while running, without a cancel
            unsigned before = g_stalled.load();
            OsHttpRequest *r = os_http_get(urls[t][2].c_str());
            ASSERT_TRUE(wait_for([&] { return g_stalled.load() != before; }));
            os_http_release(r);
            break;
        }
        case 5: { // a bounded idle time-out would take a second; finish a fresh one instead
            const u32 limit_s = TEST_WAIT_MS / 1000;
            OsHttpRequestDesc desc{.url = urls[t][1].c_str(), .connect_timeout_s = limit_s, .idle_timeout_s = limit_s};
            finish_and_take(os_http_start(&desc), "close");
            break;
        }
        }
        if (HasFatalFailure()) return;
    }
    os_http_pool_clear();
    EXPECT_TRUE(wait_for([&] { return os_entity_in_use() == entities; }))
        << os_entity_in_use() << " entities, " << entities << " at the start";
    EXPECT_TRUE(wait_for([&] { return count_open_fds() == fds; }))
        << count_open_fds() << " descriptors, " << fds << " at the start";
    // The servers' finished threads keep their stacks until joined. Once they are, the stack
    // cache and the allocator's arenas may still move a little; a leak of connection buffers
    // would add thousands.
    plain.stop();
    tls.stop();
    unsigned maps_now = count_mappings();
    EXPECT_LE(maps_now, maps + 64) << maps_now << " mappings, " << maps << " at the start";
}
