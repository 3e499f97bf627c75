// Shared set-up of the diagnostics tests: the platform started, a thread context on the test's
// main thread (the services take their scratch memory from it, as on the engine's lane 0), and
// a store root in a fresh folder.
#pragma once

#include "engine/diag/diag_store.h"
#include "lib/thread_context.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

inline void diag_test_main_context(void)
{
    static ThreadContext ctx;
    if (tctx_get() == &ctx) return;
    os_init();
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_KB(64));
    tctx_bind(&ctx);
}

// A test clock: wall milliseconds and monotonic nanoseconds that only move when told.
struct DiagTestClock {
    u64 unix_ms = 1765000000000ull;
    u64 mono_ns = 1000000000ull;

    void install()
    {
        DiagClock c = {[](void *u) { return ((DiagTestClock *)u)->unix_ms; },
                       [](void *u) { return ((DiagTestClock *)u)->mono_ns; }, this};
        diag_clock_set(&c);
    }
    void advance_ms(u64 ms)
    {
        unix_ms += ms;
        mono_ns += ms * 1000000ull;
    }
};

// A store root in a fresh folder, also named by LOCALAPPDATA for the calls that find it alone.
class DiagStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag_test_main_context();
        root_ = tmp_.path() + "/jx";
    }
    void TearDown() override { diag_clock_set(nullptr); }
    // Creates the folders of path's parent and writes text.
    static void put(const std::string &path, const std::string &text)
    {
        os_make_directory(path.substr(0, path.rfind('/')).c_str());
        ASSERT_TRUE(write_text_file(path, text)) << path;
    }
    static bool exists(const std::string &path) { return os_file_exists(path.c_str()) != 0; }
    static void set_mtime_ms(const std::string &path, u64 ms) { os_set_file_mtime(path.c_str(), ms * 1000); }
    TempFolder tmp_;
    ScopedEnv localappdata_{"LOCALAPPDATA", tmp_.path().c_str()};
    std::string root_;
};
