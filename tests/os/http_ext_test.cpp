// Downloads from two servers that are not ours, on loopback: python3's http.server (HTTP/1.0,
// a file) and openssl s_server -www (TLS, a status page that ends at close). Each runs under
// timeout(1), so it stops by itself even if the test dies; skipped when the tool is missing.
#include "os/os_http.h"
#include "support/helper_process.h"
#include "support/net_server.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

// Each test gets its own folder for served and downloaded files, and the pool is emptied so that
// no connection outlives its test.
class http_ext : public ::testing::Test {
protected:
    void SetUp() override { net_test_setup(); }
    void TearDown() override { os_http_pool_clear(); }
    TempFolder tmp;
};

TEST_F(http_ext, download_from_python_http_server)
{
    if (!helper_tool_present("python3") || !helper_tool_present("timeout")) GTEST_SKIP() << "python3 or timeout missing";
    std::string dir = tmp / "served";
    mkdir(dir.c_str(), 0755);
    std::string content(3 << 20, 0);
    // i * 7 alone repeats every 256 bytes, so all 4096 byte blocks would look alike. Adding i >>
    // 12 shifts each block by one: byte 0 is 0, byte 4096 is 1. A block that is lost or out of
    // place then shows up in the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 7 + (i >> 12));
    ASSERT_TRUE(write_text_file(dir + "/data.bin", content));

    HelperProcess py;
    // Port 0 lets the system choose a free one, and the number is read from the server's output
    // after " port ". The -u option makes python write that line at once instead of holding it in
    // a buffer.
    int port = py.start({"timeout", "300", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                         "--directory", dir},
                        " port ");
    ASSERT_GT(port, 0) << "python3 -m http.server did not start";
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/data.bin";
    std::string dest = tmp / "from-python.bin";
    for (int i = 0; i < 2; ++i) { // twice: an HTTP/1.0 answer is never parked
        OsHttpRequestDesc desc{.url = url.c_str()};
        OsHttpRequest *r = os_http_start_ex(&desc, dest.c_str());
        ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << r->error;
        EXPECT_EQ(os_http_status(r), 200);
        os_http_release(r);
        EXPECT_EQ(os_http_pool_parked(), 0u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 3 MiB of binary data.
        EXPECT_TRUE(read_text_file(dest) == content);
    }
    url = "http://127.0.0.1:" + std::to_string(port) + "/missing";
    OsHttpRequestDesc desc{.url = url.c_str()};
    // Started without a destination file. A 404 still ends as DONE, because the exchange itself
    // succeeded.
    OsHttpRequest *r = os_http_start(&desc);
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    EXPECT_EQ(os_http_status(r), 404);
    os_http_release(r);
}

TEST_F(http_ext, download_from_openssl_s_server_www)
{
    if (!helper_tool_present("openssl") || !helper_tool_present("timeout")) GTEST_SKIP() << "openssl or timeout missing";
    // The server below needs a certificate and its key as files, so the test stops here if they
    // could not be made.
    ASSERT_TRUE(test_certs().ok);
    HelperProcess server;
    int port = server.start({"timeout", "300", "openssl", "s_server", "-www", "-accept", "127.0.0.1:0", "-cert",
                             test_certs().trusted.cert, "-key", test_certs().trusted.key},
                            "ACCEPT 127.0.0.1:");
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    std::string url = "https://localhost:" + std::to_string(port) + "/";
    std::string dest = tmp / "status.html";
    OsHttpRequestDesc desc{.url = url.c_str()};
    OsHttpRequest *r = os_http_start_ex(&desc, dest.c_str());
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE) << r->error;
    EXPECT_EQ(os_http_status(r), 200);
    os_http_release(r);
    std::string page = read_text_file(dest);
    // The opening tag shows that the page was decrypted and stored from its start, the closing tag
    // that the download ran on until the server closed.
    EXPECT_NE(page.find("<HTML>"), std::string::npos) << page.substr(0, 200);
    EXPECT_NE(page.find("</HTML>"), std::string::npos) << "the page ends at close";
}
