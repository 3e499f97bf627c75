// lane_plan.h: how many threads the engine runs, how many of them are frame lanes, and which
// logical processor each one prefers.
//
// The lane count comes from "--lanes", then JX_LANES, then the game's configuration, else the
// machine's shape (the cores of the fastest class). The thread count follows the logical
// processors (or a CPU quota below them) and grows when more lanes are asked for than there
// are processors. Slots are laid on the first thread of each core first (fastest class first)
// and on simultaneous-multithreading siblings last. Nothing here stops a start: invalid
// settings are logged at WARN and ignored, and a refused placement leaves the thread where
// the system puts it.
#pragma once

#include "lib/base.h"
#include "lib/thread_context.h"

struct OsCpuTopology;

// Where the lane count came from.
enum LanePlanSource : u32 {
    LANE_SOURCE_AUTO = 0,
    LANE_SOURCE_APP_CONFIG = 1, // JxAppConfig.lanes
    LANE_SOURCE_ENV = 2,        // JX_LANES
    LANE_SOURCE_ARG = 3,        // --lanes
};

struct LanePlan {
    u32 threads;   // the lane team: frame lanes plus worker threads, 1..JX_MAX_LANES
    u32 lanes;     // frame lanes, 1..threads
    u32 source;    // LanePlanSource
    u32 requested; // the count as asked for; 0 = automatic
    u32 placement; // 1 when JX_LANE_PLACEMENT is "on"
    u32 cpu[JX_MAX_LANES]; // per slot: index into the topology's processor list
};

// Parses a lane count: exactly "auto" gives 0; otherwise 1 to 9 decimal digits with a value
// above 0. Returns 1 when valid (and sets *out), 0 for null, "" and everything else.
u32 lane_count_parse(const char *text, u32 *out);

// The plan for this process: the "--lanes" value (null when the switch was not given), the
// environment and the app configuration's count (0 = automatic), on the live topology.
// Returns out.
LanePlan *lane_plan_make(LanePlan *out, const char *lanes_arg, u32 app_lanes);
// The same on a given topology and platform cap, so plans can be made for other machines.
LanePlan *lane_plan_make_on(LanePlan *out, const char *lanes_arg, u32 app_lanes,
                            const OsCpuTopology *topology, u32 platform_cap);
// Threads, lanes and processors for a requested count (0 = automatic) from source, capped
// at platform_cap (JX_MAX_LANES at most). Placement is left off. Returns out.
LanePlan *lane_plan_resolve(LanePlan *out, const OsCpuTopology *topology, u32 requested,
                            u32 source, u32 platform_cap);
// Logs the plan's line at INFO under "lib".
void lane_plan_log(const LanePlan *plan, const OsCpuTopology *topology);
// The same line into out (NUL-terminated, cut to fit). Returns its length.
u32 lane_plan_describe(const LanePlan *plan, const OsCpuTopology *topology, char *out,
                       u32 capacity);
// With placement on, restricts the calling thread to the team's processors and names the
// slot's own as its preferred one (uses the live topology's processor ids). Nothing when
// placement is off or slot is not below plan->threads.
void lane_apply_placement(const LanePlan *plan, u32 slot);
