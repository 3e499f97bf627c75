// Lane teams for tests: threads that each bind a context for their slot, run a body and end.
// Contexts live in static storage (the lane-slot table keeps pointing at them); their temp
// arenas are made for each run and destroyed after it.
#pragma once

#include "lib/multicore_runtime.h"

#include <functional>

// Runs body(ctx) on `lanes` threads, slots 0..lanes-1, each with a context of lane_count =
// lanes, home lane count = team_size (>= lanes), meeting at barrier, in team (may be null).
// Returns when every thread has ended.
void run_lanes(u32 lanes, u32 team_size, Barrier *barrier, LaneTeam *team,
               const std::function<void(ThreadContext *)> &body);
// Starts detached worker threads for slots first..team_size-1 of team: each binds a context
// (lane count = team_size, barrier = the team's wide barrier) and runs lane_wide_scope_loop
// for the rest of the process. Returns once all of them have bound their contexts.
void start_wide_workers(LaneTeam *team, u32 first, u32 team_size);
// Polls pred every millisecond for up to timeout_ms; true as soon as it holds.
bool wait_until(const std::function<bool()> &pred, u32 timeout_ms);
