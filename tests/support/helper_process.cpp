/*
 * Starts a child process with stdout and stderr on one pipe and reads that pipe until a number
 * follows the marker. The destructor ends the child, also when start gave up waiting for the
 * number.
 */
#include "support/helper_process.h"

#include "support/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char **environ;

HelperProcess::~HelperProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting reaps the child, which would otherwise stay as a zombie.
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

int HelperProcess::start(std::vector<std::string> argv, const std::string &marker)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the child keeps 1 and 2 while the pipe's own
    // descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read can report end of file once the child's side is
    // gone.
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
        // The number counts as complete once a non-digit follows it; otherwise a read ending in
        // "80" of "8080" would return 80.
        if (at != std::string::npos && text.find_first_not_of("0123456789", at + marker.size()) != std::string::npos)
            return atoi(text.c_str() + at + marker.size());
    }
    return 0;
}

bool helper_tool_present(const char *tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}
