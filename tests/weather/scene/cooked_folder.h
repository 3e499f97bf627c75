// The build's own cook as the game finds it: a test folder whose "cooked" links to the tree's
// cooked/ (JX_COOKED_DIR), and the catalog's bytes for checking what the cook listed.
#pragma once

#include "asset/asset_fixture.h"

#include "lib/memory.h"
#include "os/os_file.h"

#include <stdlib.h>
#include <string>
#include <unistd.h>

class CookedFolderTest : public AssetFolderTest {
  protected:
    void SetUp() override
    {
        AssetFolderTest::SetUp();
        const char *cooked = getenv("JX_COOKED_DIR");
        ASSERT_NE(cooked, nullptr) << "JX_COOKED_DIR names the build's cooked folder";
        ASSERT_EQ(symlink(cooked, "cooked"), 0);
    }

    // "cooked/catalog.jxa" whole; empty when it does not read.
    static std::string catalog()
    {
        Arena *arena = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
        Allocator a;
        arena_allocator(&a, arena);
        OsFileData f = os_read_file("cooked/catalog.jxa", &a);
        std::string bytes = f.ok ? std::string((const char *)f.data, f.size) : std::string();
        arena_destroy(arena);
        return bytes;
    }
};
