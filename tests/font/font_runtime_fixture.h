// Driving font runtimes on test lanes: a script on lane 0 runs frames (every lane rasterises,
// lane 0 uploads) while the other lanes follow; and a check that a cache folder is consistent.
#pragma once

#include "engine/font/font_runtime.h"
#include "lib/multicore_runtime.h"
#include "lib/wyhash.h"
#include "os/os_file.h"
#include "support/lanes.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The engine's temp arenas are large; a runtime's build and page writes need more than the
// test lanes' 4 MB, so each lane swaps in bigger ones while the script runs.
class BigTempArenas {
public:
    explicit BigTempArenas(ThreadContext *ctx) : ctx_(ctx)
    {
        for (u32 i = 0; i < 2; ++i) {
            saved_[i] = ctx->temp[i];
            ctx->temp[i] = arena_create_core(JX_MB(128), JX_KB(64));
        }
    }
    ~BigTempArenas()
    {
        for (u32 i = 0; i < 2; ++i) {
            arena_destroy(ctx_->temp[i]);
            ctx_->temp[i] = saved_[i];
        }
    }

private:
    ThreadContext *ctx_;
    Arena *saved_[2];
};

class FontFrames {
public:
    FontFrames(ThreadContext *ctx, std::atomic<FontRuntime *> *command) : ctx_(ctx), command_(command) {}
    // One frame: every lane rasterises rt's pending glyphs, then lane 0 uploads. Returns the
    // glyphs placed.
    u32 frame(FontRuntime *rt)
    {
        command_->store(rt);
        lane_sync(ctx_);
        font_runtime_rasterize_pending(rt);
        u32 placed = font_runtime_upload_glyphs(rt);
        // Every lane is out of the rasteriser before the script may destroy rt.
        lane_sync(ctx_);
        return placed;
    }
    // Frames until the queue and the batch are empty; the counts placed, one per frame.
    std::vector<u32> drain(FontRuntime *rt)
    {
        std::vector<u32> placed;
        while (rt->queue_count || rt->batch_count) placed.push_back(frame(rt));
        return placed;
    }

private:
    ThreadContext *ctx_;
    std::atomic<FontRuntime *> *command_;
};

// Runs script on lane 0 of `lanes` lanes.
inline void run_font_lanes(u32 lanes, const std::function<void(FontFrames &)> &script)
{
    alignas(64) static Barrier barrier;
    barrier = Barrier{};
    std::atomic<FontRuntime *> command{nullptr};
    run_lanes(lanes, lanes, &barrier, nullptr, [&](ThreadContext *ctx) {
        BigTempArenas big(ctx);
        if (ctx->lane == 0) {
            FontFrames frames(ctx, &command);
            script(frames);
            command.store(nullptr);
            lane_sync(ctx);
            return;
        }
        for (;;) {
            lane_sync(ctx);
            FontRuntime *rt = command.load();
            if (!rt) break;
            font_runtime_rasterize_pending(rt);
            lane_sync(ctx);
        }
    });
}

// Names of the folder's files.
inline std::vector<std::string> folder_files(const std::string &folder)
{
    std::vector<std::string> names;
    Arena *a = arena_create_core(JX_MB(1), 0);
    Allocator al;
    OsPathList list = os_list_dir_suffix(folder.c_str(), nullptr, arena_allocator(&al, a));
    for (u32 i = 0; i < list.count; ++i) {
        std::string p = list.paths[i];
        names.push_back(p.substr(p.find_last_of('/') + 1));
    }
    arena_destroy(a);
    return names;
}

inline std::string read_bytes(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

inline bool write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// "" when the folder's index for base (if any) is valid and every page it names exists with
// the content its name carries; else what is wrong.
inline std::string cache_inconsistency(const std::string &folder, const std::string &base)
{
    std::string index = read_bytes(folder + "/" + base + ".jxa");
    if (index.empty()) return "";
    if (const char *why = font_runtime_validate_index(index.data(), index.size())) return why;
    const UIFontBlobAsset *root = (const UIFontBlobAsset *)index.data();
    const StringBlob *names = (const StringBlob *)((const u8 *)&root->page_paths + root->page_paths.offset);
    for (u32 p = 0; p < root->page_paths.size / sizeof(StringBlob); ++p) {
        if (!names[p].len) continue;
        std::string name((const char *)&names[p] + names[p].offset, names[p].len);
        std::string page = read_bytes(folder + "/" + name);
        u64 hash = strtoull(name.substr(name.size() - 20, 16).c_str(), nullptr, 16);
        if (!font_cache_check_page(page.data(), page.size(), hash)) return "page " + name;
    }
    return "";
}
