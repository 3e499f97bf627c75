/*
 * Gives tests scratch folders, fixture files and child processes. A TempFolder makes a uniquely
 * named folder through make_folder and its destructor hands that path to remove_tree; an empty
 * path means none could be made. run_unprivileged forks and carries the child's result back
 * through a pipe.
 */
#include "support/temp_folder.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static std::string make_folder(const std::string &root)
{
    // The result is ignored because root usually exists already; if it is unusable, mkdtemp fails
    // and the path comes back empty.
    mkdir(root.c_str(), 0777);
    std::string templ = root + "/t-XXXXXX";
    char *made = mkdtemp(templ.data());
    return made ? std::string(made) : std::string();
}

static std::string test_area()
{
    const char *base = getenv("JX_TEST_BINARY_DIR");
    return base && base[0] ? std::string(base) + "/test-tmp" : std::string("/tmp");
}

TempFolder::TempFolder() : path_(make_folder(test_area())) {}

TempFolder::TempFolder(const char *base)
{
    struct stat st;
    // base must already be a folder, since make_folder would otherwise create it.
    if (stat(base, &st) == 0 && S_ISDIR(st.st_mode)) path_ = make_folder(base);
    if (path_.empty()) path_ = make_folder(test_area());
}

TempFolder::~TempFolder()
{
    if (!path_.empty()) remove_tree(path_);
}

bool write_text_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so the file is closed even after a short write; its own failure counts
    // because buffered bytes may only reach the disk here.
    return fclose(f) == 0 && ok;
}

std::string read_text_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    // Returning 0 keeps the walk going past an entry that cannot be removed.
    remove(path);
    return 0;
}

bool put_obstacle(Obstacle what, const std::string &path, const std::string &victim)
{
    return what == Obstacle::fifo ? mkfifo(path.c_str(), 0600) == 0 : symlink(victim.c_str(), path.c_str()) == 0;
}

void remove_tree(const std::string &path)
{
    // FTW_DEPTH visits contents before their folder, which must be empty to be removed; FTW_PHYS
    // keeps links from being followed, so their targets survive.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string run_command(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string run_unprivileged(const std::function<std::string()> &story)
{
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    // Output still buffered would be copied into the child and could be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(out[0]);
        std::string failures;
        const unsigned nobody = 65534;
        // Groups go before the user id: after setuid the process may no longer change them.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            failures = "could not leave root";
        else
            failures = story();
        if (write(out[1], failures.data(), failures.size()) < 0) _exit(2);
        // _exit skips the exit handlers and static destructors inherited from the parent.
        _exit(0);
    }
    // While the parent holds this write end, its read loop would never see end of file.
    close(out[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    close(out[0]);
    // Waiting comes after draining the pipe, as a child blocked on a full pipe would never exit.
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += " (the child ended with status " + std::to_string(status) + ")";
    return got;
}
