// Downloads to a file: the ".part" rule (a failed download leaves no part file and never
// touches the destination), and a long chunked download that stays small in memory.
#include "os/os_file.h"
#include "os/os_http.h"
#include "support/net_server.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>

// gtest builds a new fixture for each test, so each has its own folder. Clearing the pool
// afterwards keeps a parked connection from being reused by the next test.
class http_download : public ::testing::Test {
protected:
    void SetUp() override { net_test_setup(); }
    void TearDown() override { os_http_pool_clear(); }
    TempFolder tmp;
};

static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

TEST_F(http_download, the_part_rule_table)
{
    // A failed transfer reports status -1 even when a 200 line had arrived, while a 404 is a
    // completed transfer with its own status that still leaves the destination alone. The failures
    // break framing in three ways: 5 bytes where 100 were promised, an X where the line end after
    // "abc" belongs, and 3 bytes of a 9 byte chunk.
    struct Case {
        const char *name;
        std::string reply;
        bool close; // close after the reply
        u32 state;
        i32 status;
        u32 error;
        const char *dest_after; // null: the old destination stays
    } cases[] = {
        {"200 with a length", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ncontent", false, OS_HTTP_DONE, 200, 0, "content"},
        {"200 chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", false,
         OS_HTTP_DONE, 200, 0, "abcdefg"},
        {"200 until close", "HTTP/1.1 200 OK\r\n\r\nto the end", true, OS_HTTP_DONE, 200, 0, "to the end"},
        {"200 empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, OS_HTTP_DONE, 200, 0, ""},
        {"404 writes nothing", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false, OS_HTTP_DONE, 404, 0,
         nullptr},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", true, OS_HTTP_FAILED, -1,
         OS_HTTP_ERROR_PROTOCOL, nullptr},
        {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX", false, OS_HTTP_FAILED, -1,
         OS_HTTP_ERROR_PROTOCOL, nullptr},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", true, OS_HTTP_FAILED, -1,
         OS_HTTP_ERROR_PROTOCOL, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string dest = tmp / "file.bin";
        std::string part = dest + ".part";
        // Both files exist before the request. A success has to replace the old destination, a
        // failure has to keep it, and either way the stale part file must be gone at the end.
        write_text_file(dest, "old");
        write_text_file(part, "stale part from an earlier run");
        TestServer server;
        ASSERT_TRUE(server.start([&](TestConn &c) {
            std::string req;
            if (!c.read_request(req)) return;
            c.write_bytewise(k.reply, 300); // the body arrives over many receives
            // Where the reply states its own end, the server holds the connection open, so the
            // client must finish by the length or the last chunk and not by waiting for a close.
            if (!k.close) c.wait_closed();
        }));
        std::string url = server.url("/file");
        OsHttpRequestDesc desc{.url = url.c_str()};
        OsHttpRequest *r = os_http_start_ex(&desc, dest.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(http_finish(r), k.state);
        EXPECT_EQ(os_http_status(r), k.status);
        EXPECT_EQ(os_http_error(r), k.error);
        OsFileData data{};
        EXPECT_EQ(os_http_take_body(r, &data, nullptr), 0u) << "a download has no body in memory";
        os_http_release(r);
        // Must come before the server stops: its script is waiting for the client to close, and a
        // connection parked for reuse would keep it waiting.
        os_http_pool_clear();
        server.stop();
        // A null dest_after expects "old". The empty 200 has a non-null value, so there the old
        // content must be gone.
        EXPECT_EQ(read_text_file(dest), k.dest_after ? k.dest_after : "old");
        EXPECT_FALSE(exists(part));
    }
}

TEST_F(http_download, cancel_and_time_out_mid_body_delete_the_part)
{
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "time-out");
        std::string dest = tmp / "mid.bin";
        std::string part = dest + ".part";
        // Both rounds use the same path, so anything already there is removed; otherwise the check
        // that no destination appeared would mean nothing.
        unlink(dest.c_str());
        // Atomic because the server's script sets it while the test polls it.
        std::atomic<bool> sent_some{false};
        TestServer server;
        ASSERT_TRUE(server.start([&](TestConn &c) {
            std::string req;
            if (!c.read_request(req)) return;
            // 1000 of the 1000000 promised bytes arrive and then nothing, which leaves the client
            // in the middle of the body.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'x'));
            sent_some = true;
            c.wait_closed();
        }));
        std::string url = server.url("/mid");
        OsHttpRequestDesc desc{.url = url.c_str(), .idle_timeout_s = 1};
        OsHttpRequest *r = os_http_start_ex(&desc, dest.c_str());
        // Waiting until the part file exists is what makes its absence later proof of deletion.
        // Cancelling earlier could end the request before the file was created.
        ASSERT_TRUE(wait_for([&] { return sent_some.load() && exists(part); }));
        // In the other round nothing is done: the server stays silent and the idle limit of 1
        // second ends the request.
        if (cancel) os_http_cancel(r);
        EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
        EXPECT_EQ(os_http_error(r), cancel ? OS_HTTP_ERROR_CANCELLED : OS_HTTP_ERROR_TIMEOUT);
        EXPECT_FALSE(exists(part));
        EXPECT_FALSE(exists(dest));
        os_http_release(r);
    }
}

TEST_F(http_download, a_part_file_that_cannot_be_created_fails_with_file)
{
    // The server answers with a complete 200, so the only thing left to go wrong is the file.
    TestServer server;
    ASSERT_TRUE(server.start([](TestConn &c) {
        std::string req;
        if (c.read_request(req)) c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }));
    std::string dest = tmp / "missing-folder/file.bin";
    std::string url = server.url("/f");
    OsHttpRequestDesc desc{.url = url.c_str()};
    // The capture starts before the request and ends after it has finished, so the message falls
    // inside it whenever the request logs it. OS error 2 is "no such file or directory", from the
    // folder that does not exist.
    testing::internal::CaptureStderr();
    OsHttpRequest *r = os_http_start_ex(&desc, dest.c_str());
    EXPECT_EQ(http_finish(r), OS_HTTP_FAILED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(os_http_error(r), OS_HTTP_ERROR_FILE);
    EXPECT_NE(err.find("http: can't create " + dest + ".part (os error 2)"), std::string::npos) << err;
    os_http_release(r);
}

TEST_F(http_download, six_hundred_mebibytes_chunked_stay_small_in_memory)
{
    // 600 MiB is 629145600 bytes, sent as 600 chunks of 1 MiB, far more than the 64 MiB limit
    // checked at the end.
    const u64 total = 600ull << 20;
    const size_t piece = 1 << 20;
    TestServer server;
    ASSERT_TRUE(server.start([&](TestConn &c) {
        std::string req;
        if (!c.read_request(req)) return;
        if (!c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        char size_line[32];
        snprintf(size_line, sizeof size_line, "%zx\r\n", piece);
        std::string chunk = size_line + std::string(piece, 'c') + "\r\n";
        for (u64 sent = 0; sent < total; sent += piece) {
            // The size line is "100000" plus the line end, 8 characters, so index 8 is the first
            // byte of the data. Chunk 0 gets 'A', chunk 26 'A' again, and chunk 599 'B'; the rest
            // of each chunk stays 'c'.
            chunk[strlen(size_line)] = (char)('A' + (sent / piece) % 26); // mark each chunk
            if (!c.write(chunk)) return;
        }
        c.write("0\r\n\r\n");
        c.wait_closed();
    }));
    std::string dest = tmp / "big.bin";
    unlink(dest.c_str());
    u64 rss_start = resident_bytes();
    u64 rss_peak = rss_start;
    std::string url = server.url("/big");
    OsHttpRequestDesc desc{.url = url.c_str()};
    OsHttpRequest *r = os_http_start_ex(&desc, dest.c_str());
    ASSERT_TRUE(wait_for(
        [&] {
            u64 rss = resident_bytes();
            // Memory is sampled on each poll and the largest value kept, because a reading after
            // the end would miss memory that was already given back.
            if (rss > rss_peak) rss_peak = rss;
            return os_http_poll(r) != OS_HTTP_RUNNING;
        },
        240000));
    ASSERT_EQ(os_http_poll(r), OS_HTTP_DONE) << r->error;
    EXPECT_EQ(os_http_status(r), 200);
    os_http_release(r);
    os_http_pool_clear(); // the server's script waits for the parked connection to close
    // The exact size shows that no chunk framing was written to the file and no chunk was lost.
    EXPECT_EQ(os_file_size(dest.c_str()), total);
    FILE *f = fopen(dest.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char first = 0, last = 0;
    fread(&first, 1, 1, f);
    fseek(f, -1, SEEK_END);
    fread(&last, 1, 1, f);
    fclose(f);
    // The first byte is the mark of chunk 0. The last is filler, since a mark sits only at the
    // start of a chunk.
    EXPECT_EQ(first, 'A');
    EXPECT_EQ(last, 'c');
    unlink(dest.c_str());
    RecordProperty("peak_resident_bytes", std::to_string(rss_peak));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own memory is not the client's: count what the download added.
    EXPECT_LT(rss_peak - rss_start, 64ull << 20) << rss_peak;
#else
    // A client that gathered the body in memory would pass this limit after about a tenth of the
    // download.
    EXPECT_LT(rss_peak, 64ull << 20) << rss_peak;
#endif
}
