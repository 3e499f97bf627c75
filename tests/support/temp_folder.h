// A fresh folder for one test under the build tree's test area, removed with everything in it
// when the test ends; and small file helpers for building fixtures.
#pragma once

#include <functional>
#include <string>

class TempFolder {
public:
    TempFolder();
    // A folder under base instead, when one can be made there (a memory file system keeps
    // tests that save thousands of times from waiting on the disk); else as above.
    explicit TempFolder(const char *base);
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + relative.
    std::string operator/(const std::string &relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Writes text to path (creating or replacing it); false on failure.
bool write_text_file(const std::string &path, const std::string &text);
// The whole file, or "" when it cannot be read.
std::string read_text_file(const std::string &path);
// What a test puts where a save writes, to show the save neither blocks on it nor writes
// through it: a FIFO (no reader), or a symbolic link to another file.
enum class Obstacle { fifo, link };
// Puts the obstacle at path; a link leads to victim, which the caller makes. True on success.
bool put_obstacle(Obstacle what, const std::string &path, const std::string &victim);
// Removes path and everything below it.
void remove_tree(const std::string &path);
// Runs a shell command and returns what it wrote to standard output ("" when it cannot start).
std::string run_command(const std::string &command);
// Runs story in a child process as a user whom file modes bind (user "nobody" when the tests
// run as root, who passes every mode), so a file that refuses its reader or a folder that
// refuses a listing means what it says; the folders it uses must let that user in. Returns
// what story returned (its failures, "" for none), or what ended the child.
std::string run_unprivileged(const std::function<std::string()> &story);
