// The lane plan: lane and thread counts from the settings and the machine, and the processor
// each slot prefers.
#include "lib/lane_plan.h"

#include "lib/string_builder.h"
#include "os/os_env.h"
#include "os/os_init.h"
#include "os/os_log.h"
#include "os/os_thread.h"

#include <string.h>

// Valid values are short, but a longer one must still be read, so that it is warned about
// instead of passing for unset.
static const u32 ENV_BUFFER_BYTES = 4096;
static const u32 LOG_LINE_BYTES = 256;
static const u32 LANE_COUNT_MAX_DIGITS = 9;

static const char *source_name(u32 source)
{
    switch (source) {
    case LANE_SOURCE_APP_CONFIG: return "JxAppConfig.lanes";
    case LANE_SOURCE_ENV: return "JX_LANES";
    case LANE_SOURCE_ARG: return "--lanes";
    default: return "auto";
    }
}

// Leading zeros count as digits, so "007" gives 7 but ten characters of "0000000007" are refused.
// *out is written only when the text is valid.
u32 lane_count_parse(const char *text, u32 *out)
{
    if (!text || !text[0]) return 0;
    if (strcmp(text, "auto") == 0) {
        if (out) *out = 0;
        return 1;
    }
    u32 value = 0;
    u32 digits = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || ++digits > LANE_COUNT_MAX_DIGITS) return 0;
        value = value * 10 + (u32)(*p - '0'); // nine digits always fit
    }
    if (value == 0) return 0;
    if (out) *out = value;
    return 1;
}

// Topology order is fastest class first, then cache domain and core; first threads of
// cores come before every multithreading sibling, so lanes fill distinct cores first.
static u32 processor_order(const OsCpuTopology *t, u32 *list)
{
    u32 n = 0;
    // Pass 0 collects first threads and pass 1 the siblings, each in topology order: sibling
    // indices 0, 1, 0, 1 give the list 0, 2, 1, 3. The bound on n keeps the list within its
    // JX_MAX_LANES entries.
    for (u32 pass = 0; pass < 2; ++pass)
        for (u32 i = 0; i < t->logical_count && n < JX_MAX_LANES; ++i) {
            bool first_thread = t->processors[i].sibling_index == 0;
            if (first_thread == (pass == 0)) list[n++] = i;
        }
    return n;
}

LanePlan *lane_plan_resolve(LanePlan *out, const OsCpuTopology *topology, u32 requested,
                            u32 source, u32 platform_cap)
{
    static const OsCpuTopology empty = {};
    // A null topology is planned like an empty one: without a request that gives one thread and
    // one lane on index 0.
    const OsCpuTopology *t = topology ? topology : &empty;
    *out = LanePlan{};
    out->source = source;
    // Stored before the cap is applied, so the plan still shows the count that was asked for.
    out->requested = requested;

    u32 logical = t->logical_count ? t->logical_count : 1;
    // A quota of 0 means no quota; one at or above the processor count changes nothing.
    u32 threads = t->cpu_quota != 0 && t->cpu_quota < logical ? t->cpu_quota : logical;
    // Brings the cap into 1..JX_MAX_LANES, so there is at least one thread and the slot loop stays
    // inside cpu[].
    u32 cap = platform_cap >= JX_MAX_LANES ? JX_MAX_LANES : (platform_cap ? platform_cap : 1);
    if (requested > cap) {
        JX_LOG_WARN("lib", "% lanes requested, running % (%)", requested, cap, "JX_MAX_LANES");
        requested = cap;
    }
    // Asking for more lanes than processors makes more threads.
    if (requested > threads) threads = requested;
    // Still needed after the request was capped, since the machine alone may have more processors
    // than the cap.
    if (threads > cap) threads = cap;

    u32 lanes = requested;
    if (lanes == 0) {
        lanes = t->classes_known ? t->cores_per_class[0] : t->physical_core_count;
        // Keeps lanes within 1..threads. With 8 processors, a quota of 4 and 6 cores in the
        // fastest class, threads is 4 and the automatic 6 lanes become 4.
        if (lanes == 0 || lanes > threads) lanes = threads;
    }
    out->threads = threads;
    out->lanes = lanes;

    u32 list[JX_MAX_LANES];
    u32 n = t->processors ? processor_order(t, list) : 0;
    // Slots beyond the list wrap round and share processors: with 4 in the list, slot 5 gets
    // list[1].
    for (u32 slot = 0; slot < threads; ++slot) out->cpu[slot] = n ? list[slot % n] : 0;
    return out;
}

LanePlan *lane_plan_make_on(LanePlan *out, const char *lanes_arg, u32 app_lanes,
                            const OsCpuTopology *topology, u32 platform_cap)
{
    u32 arg_count = 0;
    // Validity is kept apart from the count because "auto" is a valid setting whose count is 0.
    bool arg_valid = false;
    if (lanes_arg) {
        arg_valid = lane_count_parse(lanes_arg, &arg_count) != 0;
        if (!arg_valid)
            JX_LOG_WARN("lib", "--lanes \"%\" is neither a positive count nor \"auto\"; ignoring it",
                        lanes_arg);
    }

    char env[ENV_BUFFER_BYTES];
    u32 env_count = 0;
    bool env_valid = false;
    // Parsed even when --lanes is valid and will win, so a bad value is still warned about.
    if (os_getenv("JX_LANES", env, sizeof env)) {
        env_valid = lane_count_parse(env, &env_count) != 0;
        if (!env_valid)
            JX_LOG_WARN("lib", "JX_LANES=\"%\" is neither a positive count nor \"auto\"; ignoring it",
                        env);
    }

    u32 placement = 0;
    // The buffer can be reused, as env_count and env_valid already hold what was needed from
    // JX_LANES.
    if (os_getenv("JX_LANE_PLACEMENT", env, sizeof env)) {
        if (strcmp(env, "on") == 0) placement = 1;
        else if (strcmp(env, "off") != 0)
            JX_LOG_WARN("lib", "JX_LANE_PLACEMENT=\"%\" is neither \"on\" nor \"off\"; keeping off",
                        env);
    }

    u32 requested = app_lanes;
    u32 source = app_lanes ? LANE_SOURCE_APP_CONFIG : LANE_SOURCE_AUTO;
    // The first valid setting wins, even when it is "auto": "--lanes auto" with JX_LANES=8
    // requests 0 with source LANE_SOURCE_ARG, not 8. An invalid one falls through to the next.
    if (arg_valid) {
        requested = arg_count;
        source = LANE_SOURCE_ARG;
    } else if (env_valid) {
        requested = env_count;
        source = LANE_SOURCE_ENV;
    }
    lane_plan_resolve(out, topology, requested, source, platform_cap);
    // Must follow the resolve, which clears the whole plan first.
    out->placement = placement;
    return out;
}

LanePlan *lane_plan_make(LanePlan *out, const char *lanes_arg, u32 app_lanes)
{
    return lane_plan_make_on(out, lanes_arg, app_lanes, os_cpu_topology(), os_cpu_quota());
}

// Tallies only the frame lanes, not the worker slots after them, and leaves out groups with no
// lanes. Four lanes on fastest-class cores of an eight-thread plan read "lanes: 4 (auto) of 8
// threads, 4 on class-0 cores, placement off".
u32 lane_plan_describe(const LanePlan *plan, const OsCpuTopology *topology, char *out,
                       u32 capacity)
{
    if (!out || capacity == 0) return 0;
    u32 per_class[OS_CPU_MAX_CLASSES] = {};
    u32 siblings = 0;
    for (u32 slot = 0; slot < plan->lanes && slot < JX_MAX_LANES; ++slot) {
        u32 index = plan->cpu[slot];
        // A slot without a processor record (an empty topology) counts as a class-0 core.
        if (!topology || index >= topology->logical_count) {
            per_class[0]++;
            continue;
        }
        const OsLogicalProcessor &p = topology->processors[index];
        // A sibling is counted only as a sibling, not under its class, so the groups add up to the
        // lane count. Classes past the table share its last entry.
        if (p.sibling_index != 0) siblings++;
        else per_class[p.core_class < OS_CPU_MAX_CLASSES ? p.core_class : OS_CPU_MAX_CLASSES - 1]++;
    }
    StringBuilder sb;
    sb_init(&sb, out, capacity);
    sb_appendf(&sb, "lanes: % (%) of % threads", plan->lanes, source_name(plan->source),
               plan->threads);
    for (u32 c = 0; c < OS_CPU_MAX_CLASSES; ++c)
        if (per_class[c]) sb_appendf(&sb, ", % on class-% cores", per_class[c], c);
    if (siblings) sb_appendf(&sb, ", % on SMT siblings", siblings);
    sb_appendf(&sb, ", placement %", plan->placement ? "on" : "off");
    return (u32)sb_len(&sb);
}

void lane_plan_log(const LanePlan *plan, const OsCpuTopology *topology)
{
    char line[LOG_LINE_BYTES];
    lane_plan_describe(plan, topology, line, sizeof line);
    JX_LOG_INFO("lib", "%", (const char *)line);
}

void lane_apply_placement(const LanePlan *plan, u32 slot)
{
    // The slot checks also guarantee that the slot's own processor ends up in the distinct list
    // built below.
    if (!plan || !plan->placement || slot >= plan->threads || slot >= JX_MAX_LANES) return;
    // The team's processors, each once, in order of first appearance.
    u32 distinct[JX_MAX_LANES];
    u32 n = 0;
    // Duplicates occur when there are more threads than processors: 6 threads on 4 processors
    // repeat the first two, and distinct ends with 4 entries.
    for (u32 s = 0; s < plan->threads && s < JX_MAX_LANES; ++s) {
        bool seen = false;
        for (u32 k = 0; k < n && !seen; ++k) seen = distinct[k] == plan->cpu[s];
        if (!seen) distinct[n++] = plan->cpu[s];
    }
    // The whole team's set is passed along with the slot's own processor, which is only a
    // preference within it. A refusal is logged and the thread carries on.
    if (!os_thread_pin(distinct, n, plan->cpu[slot]))
        JX_LOG_WARN("lib", "lane %: the OS refused part of its placement", slot);
}
