// A child process for the host's process tests: started with arguments and extra
// environment, its standard output, standard error and (optionally) a progress pipe on
// descriptor 3 read by threads, so a test can wait for a line, send a signal and collect the
// exit status. Waits are bounded generously; no test depends on how long anything takes.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Child {
public:
    ~Child();
    // argv[0] is the program path. With progress_pipe the child gets JX_PROGRESS=3 and a pipe
    // on descriptor 3. False when the process cannot start.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               bool progress_pipe);
    // True once text appears on standard output or standard error (up to about a minute);
    // false as soon as the child has ended without it.
    bool wait_for(const std::string &text);
    void send(int sig);
    // The exit code, 128 + signal for a killed child, or -1 when it did not end in time (it
    // is then killed).
    int wait_exit();
    std::string out();
    std::string err();
    std::string progress();

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::mutex mutex_;
    std::string out_, err_, progress_;
    std::vector<std::thread> readers_;
    void read_into(int fd, std::string *target);
};
