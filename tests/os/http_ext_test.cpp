// Downloads from two servers that are not ours, on loopback: python3's http.server (HTTP/1.0,
// a file) and openssl s_server -www (TLS, a status page that ends at close). Each runs under
// timeout(1), so it stops by itself even if the test dies; skipped when the tool is missing.
#include "os/os_http.h"
#include "support/net_server.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

// A helper server process; its first output lines are scanned for the port it listens on.
class Helper {
public:
    ~Helper()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // Starts argv; returns the port found after marker in its output, 0 on failure.
    int start(std::vector<std::string> argv, const std::string &marker)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char *> args;
        for (std::string &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (rc != 0) {
            pid_ = -1;
            return 0;
        }
        // A loaded machine may take seconds to start an interpreter: the limit is a hang guard.
        std::string text;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TEST_WAIT_MS);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, (size_t)n);
            size_t at = text.find(marker);
            if (at != std::string::npos && text.find_first_not_of("0123456789", at + marker.size()) != std::string::npos)
                return atoi(text.c_str() + at + marker.size());
        }
        return 0;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

static bool have(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

class http_ext : public ::testing::Test {
protected:
    void SetUp() override { net_test_setup(); }
    void TearDown() override { os_http_pool_clear(); }
    TempFolder tmp;
};

TEST_F(http_ext, download_from_python_http_server)
{
    if (!have("python3") || !have("timeout")) GTEST_SKIP() << "python3 or timeout missing";
    std::string dir = tmp / "served";
    mkdir(dir.c_str(), 0755);
    std::string content(3 << 20, 0);
    for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 7 + (i >> 12));
    ASSERT_TRUE(write_text_file(dir + "/data.bin", content));

    Helper py;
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
        EXPECT_TRUE(read_text_file(dest) == content);
    }
    url = "http://127.0.0.1:" + std::to_string(port) + "/missing";
    OsHttpRequestDesc desc{.url = url.c_str()};
    OsHttpRequest *r = os_http_start(&desc);
    ASSERT_EQ(http_finish(r), OS_HTTP_DONE);
    EXPECT_EQ(os_http_status(r), 404);
    os_http_release(r);
}

TEST_F(http_ext, download_from_openssl_s_server_www)
{
    if (!have("openssl") || !have("timeout")) GTEST_SKIP() << "openssl or timeout missing";
    ASSERT_TRUE(test_certs().ok);
    Helper server;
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
    EXPECT_NE(page.find("<HTML>"), std::string::npos) << page.substr(0, 200);
    EXPECT_NE(page.find("</HTML>"), std::string::npos) << "the page ends at close";
}
