// A server of another make run by a test as a process of its own (python3, openssl): started
// with its output on a pipe, the port it says it listens on read from that output, and ended
// (SIGTERM, then waited for) when the object goes. Tests run it under timeout(1) as well, so it
// stops by itself even if the test dies.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class HelperProcess {
public:
    HelperProcess() = default;
    ~HelperProcess();
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;
    // Starts argv (looked up on PATH); returns the number its output shows after marker, or 0
    // when it does not start or says no port within TEST_WAIT_MS.
    int start(std::vector<std::string> argv, const std::string &marker);

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// True when the shell finds tool on PATH.
bool helper_tool_present(const char *tool);
