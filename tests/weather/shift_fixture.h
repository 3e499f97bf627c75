// Helpers for the weather tests that play shifts through the tick driver.
#pragma once

#include "weather/rules/qv_game.h"

#include <memory>

using Game = std::unique_ptr<QvGame>;

// A shift of a case file in phase 1, not yet ticked. Test shifts are scripted: their filings
// write no progress file (the filing tests turn that on where they check it).
inline Game running(u32 scenario, u32 seed = 0)
{
    Game g(new QvGame{});
    g->scenario = scenario;
    g->scripted = 1;
    qv_reset(g.get(), seed);
    g->start_request = 1;
    qv_tick(g.get(), 0.0f);
    return g;
}

// Frames of 0.1 s until the world reaches tick (or its shift closes first).
inline void run_to_tick(QvGame *g, u32 tick)
{
    for (int guard = 0; g->world.tick < tick && g->world.outcome == 0 && guard < 100000; guard++) qv_tick(g, 0.1f);
}
