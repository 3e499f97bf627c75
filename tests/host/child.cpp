/*
 * Runs a program as a child process and collects what it writes while it is still running. start
 * gives each stream a pipe and a reader thread; the threads append to strings under one mutex, and
 * the accessors return copies taken under the same mutex. wait_for polls those strings for a text,
 * wait_exit polls for the end of the process. When either finds the child ended, it joins the
 * readers first, so the output is complete.
 */
#include "child.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char **environ;

static const int WAIT_LIMIT_MS = 60000;

Child::~Child()
{
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (std::thread &t : readers_) t.join();
}

void Child::read_into(int fd, std::string *target)
{
    readers_.emplace_back([this, fd, target] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            // Locked for the append alone: the read above can block for as long as the child is
            // silent, and out() must not wait for that.
            std::lock_guard<std::mutex> lock(mutex_);
            target->append(buf, (size_t)n);
        }
        close(fd);
    });
}

bool Child::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  bool progress_pipe)
{
    int out[2], err[2], prog[2] = {-1, -1};
    if (pipe(out) != 0 || pipe(err) != 0) return false;
    if (progress_pipe && pipe(prog) != 0) return false;
    std::vector<std::string> envs;
    // The given variables replace inherited ones of the same name.
    for (char **e = environ; *e; ++e) {
        std::string var = *e;
        // Names are compared up to and including the "=", so a given "PATH=/x" replaces
        // "PATH=/bin" but leaves "PATHS=/y" alone.
        bool replaced = false;
        for (const std::string &o : env)
            replaced = replaced || var.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        if (!replaced && !(progress_pipe && var.rfind("JX_PROGRESS=", 0) == 0)) envs.push_back(var);
    }
    for (const std::string &e : env) envs.push_back(e);
    if (progress_pipe) envs.push_back("JX_PROGRESS=3");
    // Built before the fork, since allocating in the child of a threaded process could deadlock.
    // The pointers lead into argv and envs, which must not change until execve.
    std::vector<char *> cargv, cenv;
    for (const std::string &a : argv) cargv.push_back((char *)a.c_str());
    cargv.push_back(nullptr);
    for (const std::string &e : envs) cenv.push_back((char *)e.c_str());
    cenv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (progress_pipe) dup2(prog[1], 3);
        for (int fd = progress_pipe ? 4 : 3; fd < 1024; ++fd) close(fd);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    // The parent drops its write ends; while it held them, the readers would never see end of
    // file.
    close(out[1]);
    close(err[1]);
    read_into(out[0], &out_);
    read_into(err[0], &err_);
    if (progress_pipe) {
        close(prog[1]);
        read_into(prog[0], &progress_);
    }
    return true;
}

bool Child::wait_for(const std::string &text)
{
    for (int ms = 0; ms < WAIT_LIMIT_MS; ms += 10) {
        bool ended = reaped_;
        if (!ended && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) ended = reaped_ = true;
        if (ended)
            for (std::thread &t : readers_) t.join(); // everything it wrote is in
        if (ended) readers_.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (out_.find(text) != std::string::npos || err_.find(text) != std::string::npos)
                return true;
        }
        if (ended) return false;
        usleep(10000);
    }
    return false;
}

void Child::send(int sig)
{
    if (pid_ > 0) kill(pid_, sig);
}

int Child::wait_exit()
{
    int status = status_;
    for (int ms = 0; ms < WAIT_LIMIT_MS; ms += 10) {
        pid_t r = reaped_ ? pid_ : waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            for (std::thread &t : readers_) t.join();
            readers_.clear();
            // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9,
            // becomes 137. The -1 after the time limit can't be mistaken for either.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

std::string Child::out()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string Child::err()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

std::string Child::progress()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}
