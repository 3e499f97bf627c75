// arena_fixture.h: a test fixture with a fresh 4 MB arena and an Allocator over it.
#pragma once

#include "lib/memory.h"

#include <gtest/gtest.h>

class ArenaFixture : public testing::Test {
  protected:
    void SetUp() override
    {
        arena = arena_create(JX_MB(4), 0, __FILE__, __LINE__);
        arena_allocator(&alloc, arena);
    }
    void TearDown() override { arena_destroy(arena); }
    Arena *arena = nullptr;
    Allocator alloc{};
};
