// Lane plans on fake machines (hybrid, small, very large, quota-limited, fallback), the
// settings that choose the lane count, the plan's log line, and placement on the live machine.
#include "lib/lane_plan.h"

#include "os/os_init.h"
#include "os/os_thread.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A run of identical cores. A list of runs describes a machine: {{8, 2, 1024}, {16, 1, 512}} is 8
// fast cores with two threads each plus 16 slower ones with one, so 8 * 2 + 16 = 32 logical
// processors.
struct CoreGroup {
    u32 cores;
    u32 threads_per_core;
    u32 efficiency; // higher = faster
};

// A machine built the way the topology probe builds one. Linux numbers the threads of a core
// next to each other here, fast cores first.
struct FakeMachine {
    // Output space for the builder. It gets its full size before its address is passed on and is
    // not resized again, so a pointer kept into it stays good as long as the machine lives.
    std::vector<OsLogicalProcessor> storage;
    OsCpuTopology t{};

    // A quota of 0 means no limit. With classes_known at 0 the machine stands for one whose core
    // speeds could not be told apart.
    FakeMachine(std::vector<CoreGroup> groups, u32 classes_known = 1, u32 quota = 0)
    {
        std::vector<OsCpuRawProcessor> raw;
        // Both counters run on across the groups, which keeps ids unique: in the hybrid machine
        // the second group starts at core 8 and cpu 16.
        u32 core = 0, cpu = 0;
        for (const CoreGroup &g : groups)
            for (u32 c = 0; c < g.cores; ++c, ++core)
                for (u32 k = 0; k < g.threads_per_core; ++k, ++cpu)
                    raw.push_back({core, 0, g.efficiency, cpu, cpu + 1});
        storage.resize(raw.size());
        os_cpu_topology_build(&t, raw.data(), (u32)raw.size(), classes_known, storage.data());
        // The quota is not an input of the build, so it is written into the finished topology.
        t.cpu_quota = quota;
    }
    const OsCpuTopology *topo() const { return &t; }
};

// The fallback topology: every logical processor a core of its own, classes unknown.
FakeMachine fallback(u32 logical) { return FakeMachine({{logical, 1, 1}}, 0); }

// The largest u32, so the platform cap is never the tighter limit and only the built-in maximum of
// 64 can cut a request.
const u32 NO_CAP = 0xFFFFFFFFu;

TEST(lane_plan, count_parse)
{
    // Accepted are the exact word "auto", which yields 0, and plain digits that make a nonzero
    // number, leading zeros included. Ten digits are refused even where the number would fit a
    // u32, as 1234567890 would. Blanks, signs and other capitals are not forgiven.
    struct Case {
        const char *text;
        u32 valid, value;
    };
    const Case cases[] = {
        {"auto", 1, 0}, {"4", 1, 4}, {"007", 1, 7}, {"999999999", 1, 999999999},
        {"0", 0, 0}, {"000", 0, 0}, {"-2", 0, 0}, {"1234567890", 0, 0}, {"", 0, 0},
        {nullptr, 0, 0}, {"4a", 0, 0}, {" 4", 0, 0}, {"4 ", 0, 0}, {"+4", 0, 0},
        {"Auto", 0, 0}, {"auto ", 0, 0},
    };
    for (const Case &c : cases) {
        // A marker that no case expects as a result: a refused text has to leave the caller's
        // value as it was.
        u32 value = 12345;
        EXPECT_EQ(lane_count_parse(c.text, &value), c.valid) << (c.text ? c.text : "(null)");
        EXPECT_EQ(value, c.valid ? c.value : 12345u) << (c.text ? c.text : "(null)");
    }
}

std::string describe(const LanePlan &p, const OsCpuTopology *t)
{
    char line[256];
    lane_plan_describe(&p, t, line, sizeof line);
    return line;
}

TEST(lane_plan, resolve_on_machines)
{
    // 32 logical processors but 8 cores of the fastest class. Automatic lanes count only those 8,
    // while the thread count covers the whole machine.
    FakeMachine hybrid({{8, 2, 1024}, {16, 1, 512}});
    FakeMachine two({{2, 1, 1}});
    // 192 logical processors, three times what a plan can hold, so threads and lanes both stop at
    // 64.
    FakeMachine big({{96, 2, 1}});
    // Eight processors of which the quota grants two. The automatic plan obeys the quota, but an
    // explicit request for 6 lanes goes above it and raises the threads to 6 as well.
    FakeMachine quota({{8, 1, 1}}, 1, 2);
    FakeMachine smt4({{4, 2, 1}});
    // 2 * 2 + 2 + 4 = 10 threads. Seven lanes take the 2 fastest cores, the 2 middle ones and 3 of
    // the slowest; the siblings of the fastest cores would come only after all of those.
    FakeMachine three_classes({{2, 2, 900}, {2, 1, 600}, {4, 1, 300}});
    FakeMachine fb8 = fallback(8);
    // No processors at all. The plan still has to come out with one thread and one lane, as it
    // does for a platform cap of 0.
    OsCpuTopology empty{};
    struct Case {
        const char *what;
        const OsCpuTopology *t;
        u32 requested, source, cap;
        u32 threads, lanes;
        const char *line;
        const char *warning; // "" = none
    };
    const Case cases[] = {
        {"hybrid, automatic", hybrid.topo(), 0, LANE_SOURCE_AUTO, NO_CAP, 32, 8,
         "lanes: 8 (auto) of 32 threads, 8 on class-0 cores, placement off", ""},
        {"hybrid, 12 lanes", hybrid.topo(), 12, LANE_SOURCE_ARG, NO_CAP, 32, 12,
         "lanes: 12 (--lanes) of 32 threads, 8 on class-0 cores, 4 on class-1 cores, placement off", ""},
        {"two cores", two.topo(), 0, LANE_SOURCE_AUTO, NO_CAP, 2, 2,
         "lanes: 2 (auto) of 2 threads, 2 on class-0 cores, placement off", ""},
        {"192 logical", big.topo(), 0, LANE_SOURCE_AUTO, NO_CAP, 64, 64,
         "lanes: 64 (auto) of 64 threads, 64 on class-0 cores, placement off", ""},
        {"quota of 2 cpus", quota.topo(), 0, LANE_SOURCE_AUTO, NO_CAP, 2, 2,
         "lanes: 2 (auto) of 2 threads, 2 on class-0 cores, placement off", ""},
        {"quota, 6 asked", quota.topo(), 6, LANE_SOURCE_ENV, NO_CAP, 6, 6,
         "lanes: 6 (JX_LANES) of 6 threads, 6 on class-0 cores, placement off", ""},
        {"smt, 6 asked", smt4.topo(), 6, LANE_SOURCE_APP_CONFIG, NO_CAP, 8, 6,
         "lanes: 6 (JxAppConfig.lanes) of 8 threads, 4 on class-0 cores, 2 on SMT siblings, placement off", ""},
        {"three classes, 7 asked", three_classes.topo(), 7, LANE_SOURCE_ARG, NO_CAP, 10, 7,
         "lanes: 7 (--lanes) of 10 threads, 2 on class-0 cores, 2 on class-1 cores, 3 on class-2 cores, placement off", ""},
        {"fallback, automatic", fb8.topo(), 0, LANE_SOURCE_AUTO, NO_CAP, 8, 8,
         "lanes: 8 (auto) of 8 threads, 8 on class-0 cores, placement off", ""},
        {"more than processors", fb8.topo(), 12, LANE_SOURCE_ARG, NO_CAP, 12, 12,
         "lanes: 12 (--lanes) of 12 threads, 12 on class-0 cores, placement off", ""},
        {"past the maximum", fb8.topo(), 100, LANE_SOURCE_ARG, NO_CAP, 64, 64,
         "lanes: 64 (--lanes) of 64 threads, 64 on class-0 cores, placement off",
         "100 lanes requested, running 64 (JX_MAX_LANES)"},
        {"platform cap of 4", fb8.topo(), 8, LANE_SOURCE_ARG, 4, 4, 4,
         "lanes: 4 (--lanes) of 4 threads, 4 on class-0 cores, placement off",
         "8 lanes requested, running 4 (JX_MAX_LANES)"},
        {"platform cap of 0", fb8.topo(), 0, LANE_SOURCE_AUTO, 0, 1, 1,
         "lanes: 1 (auto) of 1 threads, 1 on class-0 cores, placement off", ""},
        {"empty topology", &empty, 0, LANE_SOURCE_AUTO, NO_CAP, 1, 1,
         "lanes: 1 (auto) of 1 threads, 1 on class-0 cores, placement off", ""},
        {"no topology", nullptr, 3, LANE_SOURCE_ARG, NO_CAP, 3, 3,
         "lanes: 3 (--lanes) of 3 threads, 3 on class-0 cores, placement off", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case and before the resolve, so that the counts below belong to this
        // case's warning.
        LogWatch log;
        LanePlan p;
        lane_plan_resolve(&p, c.t, c.requested, c.source, c.cap);
        EXPECT_EQ(p.threads, c.threads);
        EXPECT_EQ(p.lanes, c.lanes);
        EXPECT_EQ(p.source, c.source);
        // The request is kept as it was asked, even when it is cut: for 100 lanes this stays 100
        // while lanes becomes 64.
        EXPECT_EQ(p.requested, c.requested);
        // The plan starts uninitialised, so this also checks that the resolve writes the field.
        // Placement is switched on elsewhere, from the settings.
        EXPECT_EQ(p.placement, 0u);
        EXPECT_EQ(describe(p, c.t), c.line);
        // The warnings in the table share the word "requested", so counting that word catches one
        // that appears where none is due.
        if (c.warning[0]) EXPECT_EQ(log.count(c.warning), 1u) << log.text();
        else EXPECT_EQ(log.count("requested"), 0u) << log.text();
    }
}

// Slots take the first thread of every core (fastest class first), then the siblings, and
// wrap around when there are more slots than processors.
TEST(lane_plan, slots_fill_cores_before_siblings)
{
    FakeMachine hybrid({{8, 2, 1024}, {16, 1, 512}});
    // A plan's cpu entries are indexes into this array, not the processor numbers of the system.
    const OsLogicalProcessor *cpus = hybrid.t.processors;
    LanePlan p;
    lane_plan_resolve(&p, hybrid.topo(), 0, LANE_SOURCE_AUTO, NO_CAP);
    ASSERT_EQ(p.threads, 32u);
    std::set<u32> used;
    for (u32 slot = 0; slot < 32; ++slot) {
        const OsLogicalProcessor &cpu = cpus[p.cpu[slot]];
        used.insert(p.cpu[slot]);
        // The 32 slots split into 8 first threads of the fast cores, 16 slower cores and, from
        // slot 24 on, the 8 siblings of the fast cores.
        if (slot < 8) {
            EXPECT_EQ(cpu.core_class, 0) << slot;
            EXPECT_EQ(cpu.sibling_index, 0) << slot;
        } else if (slot < 24) {
            EXPECT_EQ(cpu.core_class, 1) << slot;
        } else {
            EXPECT_EQ(cpu.core_class, 0) << slot;
            EXPECT_EQ(cpu.sibling_index, 1) << slot;
        }
    }
    // With as many slots as processors, no processor may be given out twice.
    EXPECT_EQ(used.size(), 32u);

    FakeMachine fb8 = fallback(8);
    lane_plan_resolve(&p, fb8.topo(), 12, LANE_SOURCE_ARG, NO_CAP);
    // Eight processors for twelve slots: slot 8 shares the processor of slot 0, and slot 11 that
    // of slot 3.
    for (u32 slot = 8; slot < 12; ++slot) EXPECT_EQ(p.cpu[slot], p.cpu[slot - 8]) << slot;

    // More cores than slots: only first threads, at most 64 of them.
    FakeMachine big({{96, 2, 1}});
    lane_plan_resolve(&p, big.topo(), 0, LANE_SOURCE_AUTO, NO_CAP);
    for (u32 slot = 0; slot < 64; ++slot) EXPECT_EQ(big.t.processors[p.cpu[slot]].sibling_index, 0) << slot;
}

// The settings: --lanes, then JX_LANES, then the app configuration, else automatic.
#define LONG_VALUE "4444444444444444444444444444444444444444"
// Starts with a valid "on" and goes on with blanks. Only a comparison of the whole text refuses
// it; one that stopped early would switch placement on.
#define LONG_ON "on                                                        "
TEST(lane_plan, settings_choose_the_count)
{
    FakeMachine m({{6, 2, 1}}); // 6 cores, 12 logical
    struct Case {
        const char *arg, *env, *placement_env;
        u32 app;
        u32 source, requested, lanes, placement;
        std::vector<std::string> warnings;
    };
    // A bad value is reported and the next setting in line gets its turn, but "auto" is a valid
    // answer and ends the search: with JX_LANES=auto an app count of 5 is not used, and the 6
    // cores give 6 lanes. A bad JX_LANES is reported even when --lanes has already won.
    const Case cases[] = {
        {"4", "8", nullptr, 0, LANE_SOURCE_ARG, 4, 4, 0, {}},
        {"0", "8", nullptr, 0, LANE_SOURCE_ENV, 8, 8, 0,
         {"--lanes \"0\" is neither a positive count nor \"auto\"; ignoring it"}},
        {"-2", nullptr, nullptr, 3, LANE_SOURCE_APP_CONFIG, 3, 3, 0,
         {"--lanes \"-2\" is neither a positive count nor \"auto\"; ignoring it"}},
        {"1234567890", nullptr, nullptr, 0, LANE_SOURCE_AUTO, 0, 6, 0,
         {"--lanes \"1234567890\" is neither a positive count nor \"auto\"; ignoring it"}},
        {"auto", "8", nullptr, 5, LANE_SOURCE_ARG, 0, 6, 0, {}},
        {nullptr, "auto", nullptr, 5, LANE_SOURCE_ENV, 0, 6, 0, {}},
        {nullptr, "x", nullptr, 2, LANE_SOURCE_APP_CONFIG, 2, 2, 0,
         {"JX_LANES=\"x\" is neither a positive count nor \"auto\"; ignoring it"}},
        {"4", "bad", nullptr, 0, LANE_SOURCE_ARG, 4, 4, 0,
         {"JX_LANES=\"bad\" is neither a positive count nor \"auto\"; ignoring it"}},
        {nullptr, nullptr, nullptr, 0, LANE_SOURCE_AUTO, 0, 6, 0, {}},
        {nullptr, nullptr, "on", 0, LANE_SOURCE_AUTO, 0, 6, 1, {}},
        {nullptr, nullptr, "off", 0, LANE_SOURCE_AUTO, 0, 6, 0, {}},
        {nullptr, nullptr, "yes", 0, LANE_SOURCE_AUTO, 0, 6, 0,
         {"JX_LANE_PLACEMENT=\"yes\" is neither \"on\" nor \"off\"; keeping off"}},
        {nullptr, nullptr, "ON", 0, LANE_SOURCE_AUTO, 0, 6, 0,
         {"JX_LANE_PLACEMENT=\"ON\" is neither \"on\" nor \"off\"; keeping off"}},
        // Values too long for a short read buffer are still set, and still wrong.
        {nullptr, LONG_VALUE, nullptr, 2, LANE_SOURCE_APP_CONFIG, 2, 2, 0,
         {"JX_LANES=\"" LONG_VALUE "\" is neither a positive count nor \"auto\"; ignoring it"}},
        {nullptr, nullptr, LONG_ON, 0, LANE_SOURCE_AUTO, 0, 6, 0,
         {"JX_LANE_PLACEMENT=\"" LONG_ON "\" is neither \"on\" nor \"off\"; keeping off"}},
    };
    // Both variables start out unset, so values from the shell that runs the tests can't leak into
    // the cases.
    ScopedEnv lanes("JX_LANES", nullptr), placement("JX_LANE_PLACEMENT", nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.arg ? c.arg : "-") + " / " + (c.env ? c.env : "-") + " / " +
                     (c.placement_env ? c.placement_env : "-"));
        lanes.set(c.env);
        placement.set(c.placement_env);
        LogWatch log;
        LanePlan p;
        // Unlike the resolve, this call reads the environment itself, so both variables must be
        // set before it.
        lane_plan_make_on(&p, c.arg, c.app, m.topo(), NO_CAP);
        EXPECT_EQ(p.source, c.source);
        EXPECT_EQ(p.requested, c.requested);
        EXPECT_EQ(p.lanes, c.lanes);
        // The thread count comes from the machine and is the same for every case, because no
        // request here exceeds the 12 logical processors.
        EXPECT_EQ(p.threads, 12u);
        EXPECT_EQ(p.placement, c.placement);
        for (const std::string &w : c.warnings) EXPECT_EQ(log.count(w), 1u) << log.text();
        // Every warning in the table contains "neither", so the total shows that nothing beyond
        // the listed ones was logged.
        EXPECT_EQ(log.count("neither"), (u32)c.warnings.size()) << log.text();
    }
}

TEST(lane_plan, log_line)
{
    FakeMachine hybrid({{8, 2, 1024}, {16, 1, 512}});
    LanePlan p;
    lane_plan_resolve(&p, hybrid.topo(), 20, LANE_SOURCE_ARG, NO_CAP);
    // Set by hand because the resolve leaves placement off. The 20 lanes fill the 8 fast cores and
    // then 12 of the 16 slower ones.
    p.placement = 1;
    LogWatch log;
    lane_plan_log(&p, hybrid.topo());
    EXPECT_EQ(log.count("] lane_plan.cpp:"), 1u) << log.text();
    EXPECT_EQ(log.count("lanes: 20 (--lanes) of 32 threads, 8 on class-0 cores, 12 on class-1 cores, "
                        "placement on\n"),
              1u)
        << log.text();
}

// ---- placement on the live machine ----

std::set<u32> thread_affinity(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 means the calling thread, so this must run on the very thread whose placement
    // is being asked about.
    sched_getaffinity(0, sizeof set, &set);
    std::set<u32> out;
    for (u32 c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out.insert(c);
    return out;
}

// Applies the plan's placement for slot on a thread of its own; returns that thread's
// affinity afterwards.
std::set<u32> placed_affinity(const LanePlan &p, u32 slot)
{
    std::set<u32> out;
    // Pinning lasts as long as the thread does, so a short-lived one keeps it away from the test
    // runner. On Linux a new thread inherits its creator's affinity, which is why an unplaced one
    // reports the same set as the test itself. The join comes before out is read.
    std::thread([&] {
        lane_apply_placement(&p, slot);
        out = thread_affinity();
    }).join();
    return out;
}

TEST(lane_plan, placement_pins_to_the_team_processors)
{
    os_init();
    const OsCpuTopology *live = os_cpu_topology();
    if (live->logical_count < 2) GTEST_SKIP() << "needs two processors";
    std::set<u32> everywhere = thread_affinity();
    // These are the system's own numbers, the ones an affinity set holds; the plan below uses the
    // array indexes 0 and 1 instead.
    u32 cpu0 = live->processors[0].logical_index, cpu1 = live->processors[1].logical_index;

    // Filled by hand so that the team's processors are known on whatever machine runs the test.
    // Slots 0 and 2 share a processor.
    LanePlan p{};
    p.threads = 3;
    p.lanes = 3;
    p.cpu[0] = 1;
    p.cpu[1] = 0;
    p.cpu[2] = 1;
    // Placement off, or a slot outside the team: nothing changes.
    EXPECT_EQ(placed_affinity(p, 0), everywhere);
    p.placement = 1;
    // Slots run from 0 to threads - 1, so with three threads slot 3 is the first one outside.
    EXPECT_EQ(placed_affinity(p, 3), everywhere);
    // On: every slot may run on the team's processors.
    EXPECT_EQ(placed_affinity(p, 0), (std::set<u32>{cpu0, cpu1}));
    // The allowed set belongs to the team, not to the slot: slot 2 names processor 1 but may run
    // on both.
    EXPECT_EQ(placed_affinity(p, 2), (std::set<u32>{cpu0, cpu1}));
    // Entries past the thread count no longer matter. Only cpu[0] is left, which is index 1, so
    // the set shrinks to cpu1.
    p.threads = 1;
    EXPECT_EQ(placed_affinity(p, 0), (std::set<u32>{cpu1}));
}

TEST(lane_plan, refused_placement_is_a_warning)
{
    os_init();
    const OsCpuTopology *live = os_cpu_topology();
    std::set<u32> everywhere = thread_affinity();
    // A processor id the system does not have.
    const u32 missing_cpu_id = 4000;
    // Placement goes through this process-wide table of processor ids. With a single entry that
    // the system doesn't know, index 0, which both slots of the zeroed plan name, can't be pinned.
    os_thread_pin_set_cpu_table(&missing_cpu_id, 1);
    LanePlan p{};
    p.threads = 2;
    p.lanes = 2;
    p.placement = 1;
    LogWatch log;
    // A refusal leaves the thread where it could run before. Slot 1 is used so that the lane
    // number in the warning is not merely a zero.
    EXPECT_EQ(placed_affinity(p, 1), everywhere);
    EXPECT_EQ(log.count("lane 1: the OS refused part of its placement"), 1u) << log.text();

    // Puts the real ids back in processor order, since the table outlives this test and later
    // placements would be refused too. The checks above are EXPECTs, so a failed one doesn't skip
    // this step.
    std::vector<u32> ids;
    for (u32 i = 0; i < live->logical_count; ++i) ids.push_back(live->processors[i].cpu_set_id);
    os_thread_pin_set_cpu_table(ids.data(), (u32)ids.size());
}

} // namespace
