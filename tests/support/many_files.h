// Folders of very many files for the tests of code that reads the player's folders: hard links
// of one file, made in memory (/dev/shm) where the system offers it, and a measure of the
// scratch memory a call takes, to tell memory that grows with a folder from a fixed amount.
#pragma once

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "support/temp_folder.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// A fresh folder in /dev/shm, else under the test area; removed with its files at the end.
class ManyFilesFolder {
public:
    ManyFilesFolder()
    {
        char shm[] = "/dev/shm/jx-many-XXXXXX";
        if (mkdtemp(shm)) path_ = shm;
        else path_ = fallback_.path();
    }
    ~ManyFilesFolder()
    {
        if (path_ != fallback_.path()) remove_tree(path_);
    }
    ManyFilesFolder(const ManyFilesFolder &) = delete;
    ManyFilesFolder &operator=(const ManyFilesFolder &) = delete;
    const std::string &path() const { return path_; }

    // count hard links of source in the folder, named by printf's pattern (one %u: 0 to
    // count - 1). False when one cannot be made.
    bool link_many(const std::string &source, const char *pattern, unsigned count) const
    {
        char name[256];
        for (unsigned i = 0; i < count; ++i) {
            snprintf(name, sizeof name, pattern, i);
            if (link(source.c_str(), (path_ + "/" + name).c_str()) != 0) return false;
        }
        return true;
    }

private:
    TempFolder fallback_;
    std::string path_;
};

// Runs fn with fresh scratch arenas on the calling thread's context (it must have one) and
// returns the most either came to commit.
inline u64 scratch_committed_by(const std::function<void()> &fn)
{
    ThreadContext *ctx = tctx_get();
    Arena *saved[2] = {ctx->temp[0], ctx->temp[1]};
    for (Arena *&a : ctx->temp) a = arena_create_core(JX_MB(256), JX_KB(64));
    fn();
    u64 most = 0;
    for (u32 i = 0; i < 2; ++i) {
        if (ctx->temp[i]->committed > most) most = ctx->temp[i]->committed;
        arena_destroy(ctx->temp[i]);
        ctx->temp[i] = saved[i];
    }
    return most;
}

// The names in folder, "." and ".." left out, in no particular order.
inline std::vector<std::string> folder_names(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}
