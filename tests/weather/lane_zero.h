// Binds a lane-0 thread context with temp arenas for the whole test program: filing and the
// progress file take their scratch memory from the calling lane, as on the game's lane 0.
// Include it in one file of a test program.
#pragma once

#include "lib/thread_context.h"

#include <gtest/gtest.h>

class QvLaneZero : public testing::Environment {
public:
    void SetUp() override
    {
        static ThreadContext ctx;
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(256));
        tctx_bind(&ctx);
    }
};

inline const bool qv_lane_zero_bound = (testing::AddGlobalTestEnvironment(new QvLaneZero), true);
