// Shared pieces of the asset tests: the platform and the type table started once, a temp
// folder that is the working directory for one test, a blob maker, and lanes that tick a
// system on command from lane 0.
#pragma once

#include "engine/assets/asset_internal.h"
#include "engine/assets/asset_types.h"
#include "lib/blob_asset.h"
#include "lib/memory.h"
#include "lib/multicore_runtime.h"
#include "lib/reflect.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "support/lanes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <string>
#include <unistd.h>

struct AssetTestStart : ::testing::Environment {
    void SetUp() override
    {
        os_init();
        jx_register_engine_types();
        type_table_finalize();
    }
};

// A test that runs inside a temp folder of its own: the asset system's paths are relative.
class AssetFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }
    TempFolder folder_;
    char old_cwd_[4096];
};

// Writes bytes to a path relative to the working directory, making its folders.
inline void put_file(const std::string &path, const std::string &bytes)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) os_make_directory(path.substr(0, slash).c_str());
    ASSERT_TRUE(os_write_file(path.c_str(), bytes.data(), bytes.size())) << path;
}

inline bool file_there(const std::string &path) { return os_file_exists(path.c_str()) != 0; }

// Builds one blob at a time: begin<T>() gives the root, the helpers fill strings, refs and
// arrays, finish() returns the bytes.
class BlobMaker {
public:
    BlobMaker() : arena_(arena_create(JX_MB(64), 0, __FILE__, __LINE__)), out_(arena_create(JX_MB(64), 0, __FILE__, __LINE__))
    {
        arena_allocator(&out_alloc_, out_);
    }
    ~BlobMaker()
    {
        arena_destroy(arena_);
        arena_destroy(out_);
    }
    template <typename T> T *begin()
    {
        blob_builder_begin(&b_, arena_);
        return (T *)blob_builder_alloc(&b_, sizeof(T), 16).ptr;
    }
    void str(StringBlob *field, const char *text) { blob_builder_string(&b_, field, text, (u32)strlen(text)); }
    void ref(BlobAssetRef4 *r, const char *path)
    {
        if (path && path[0]) str(&r->path, path);
    }
    template <typename E> E *array(BlobPtr *field, u32 count, const char *type_name)
    {
        return (E *)blob_builder_array(&b_, field, count, sizeof(E), alignof(E) < 4 ? 4 : alignof(E),
                                       type_hash32(type_name));
    }
    std::string finish(BlobAssetHeader *root, const char *type_name)
    {
        u32 size = 0;
        void *p = blob_builder_finish(&b_, root, type_name, &out_alloc_, &size);
        std::string bytes((const char *)p, size);
        blob_builder_end(&b_);
        arena_reset(out_);
        return bytes;
    }
    // A blob with nothing but a header of the named type.
    std::string bare(const char *type_name, u32 extra = 0)
    {
        blob_builder_begin(&b_, arena_);
        BlobAssetHeader *h = (BlobAssetHeader *)blob_builder_alloc(&b_, sizeof(BlobAssetHeader) + extra, 16).ptr;
        return finish(h, type_name);
    }

private:
    Arena *arena_;
    Arena *out_;
    Allocator out_alloc_;
    BlobBuilder b_{};
};

// Runs script on lane 0 of `lanes` lanes with a system created there; tick() makes every lane
// run one asset_system_update and reset its temp arenas, as the engine's frame does.
struct AssetLanes {
    AssetSystem *system;
    std::function<void()> tick;
};

inline void run_asset_lanes(u32 lanes, const AssetSystemCreateDesc *desc,
                            const std::function<void(AssetLanes &)> &script)
{
    Barrier barrier{};
    AssetSystem *system = nullptr;
    u32 command = 0;
    run_lanes(lanes, lanes, &barrier, nullptr, [&](ThreadContext *ctx) {
        // The tick ends with every lane past the task queue's closing barrier, so lane 0 may
        // read the system as soon as its own update returns.
        auto step = [&] {
            asset_system_update(system);
            tctx_reset_temp_arenas();
        };
        if (ctx->lane == 0) {
            system = asset_system_create(desc);
            AssetLanes l{system, [&] {
                             __atomic_store_n(&command, 1, __ATOMIC_RELEASE);
                             lane_sync(ctx);
                             step();
                         }};
            script(l);
            __atomic_store_n(&command, 0, __ATOMIC_RELEASE);
            lane_sync(ctx);
            asset_system_destroy(system);
            return;
        }
        for (;;) {
            lane_sync(ctx);
            if (!__atomic_load_n(&command, __ATOMIC_ACQUIRE)) return;
            step();
        }
    });
}
