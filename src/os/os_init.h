// os_init.h: the platform layer's one-time start-up and the small system queries beside it:
// CPU topology and its log line, platform description, machine id, random bytes and the
// console control handler.
//
// os_init never fails: a facility that is missing leaves its part empty (no processor name,
// the fallback topology, an empty version text, no session log).
#pragma once

#include "lib/base.h"

struct Arena;

enum {
    OS_CPU_MAX_CLASSES = 8,
    OS_CPU_NAME_CAPACITY = 64,
};

// One logical processor of the topology. logical_index is the Linux CPU number;
// cpu_set_id is that number + 1, so 0 still means "no id".
struct OsLogicalProcessor {
    u32 core_index;
    u32 logical_index;
    u32 cpu_set_id;
    u16 cache_domain;
    u8 core_class;    // 0 = fastest class
    u8 sibling_index; // 0 = the core's first thread
};

// The process's processors, sorted by class, cache domain, core and CPU number.
struct OsCpuTopology {
    char name[OS_CPU_NAME_CAPACITY]; // brand string, NUL-terminated, may be empty
    OsLogicalProcessor *processors;
    u32 logical_count;
    u32 physical_core_count;
    u32 cache_domain_count;
    u32 core_class_count;
    u32 cores_per_class[OS_CPU_MAX_CLASSES];
    u32 cpu_quota;     // whole CPUs; 0 = none (never set on this platform)
    u32 classes_known; // 1 when sysfs described the processors, 0 with the fallback
};

struct OsPlatformInfo {
    char os_name[16];     // "Linux"
    char os_version[64];  // "<os-release PRETTY_NAME> (<kernel release>)", may be empty
    u64 total_memory;     // bytes of physical memory, 0 when unknown
};

// One processor as the probe found it, before sorting and numbering.
struct OsCpuRawProcessor {
    u64 core_key;   // equal for the threads of one core
    u64 cache_key;  // equal for the cores behind one last-level cache
    u32 efficiency; // higher = faster cores
    u32 logical_index;
    u32 cpu_set_id;
};

// Where the topology probe looks. Zero fields are the live system.
struct OsCpuProbeDesc {
    const char *root;  // prefix for /sys and /proc paths (a fake tree in tests); null = "/"
    const u32 *cpus;   // the CPUs the process may run on; null = sched_getaffinity
    u32 cpu_count;
};

// Start-up, on the main thread before any other engine thread: clock, SIGPIPE ignored, the
// alternate signal stack, the open-file limit, topology, platform, session log.
// Idempotent: the second call returns at once.
void os_init(void);

const OsCpuTopology *os_cpu_topology(void);
const OsPlatformInfo *os_platform_info(void);
// The process's CPU quota: always all ones (no quota) on this platform.
u32 os_cpu_quota(void);

// Logs the topology's line at INFO under "os" ("cpu: <name>, ...").
void os_cpu_topology_log(const OsCpuTopology *topology);
// The same line, written into out (NUL-terminated, cut to fit). Returns its length.
u32 os_cpu_topology_describe(const OsCpuTopology *topology, char *out, u32 capacity);

// Sorts raw (in place) and numbers it into out: classes from the distinct efficiencies
// (highest = class 0, beyond 8 share class 7), cores, cache domains, siblings.
// storage receives count records and becomes out->processors. out->name is left as it is.
void os_cpu_topology_build(OsCpuTopology *out, OsCpuRawProcessor *raw, u32 count,
                           u32 classes_known, OsLogicalProcessor *storage);
// Probes the processors from sysfs (falling back to one core per CPU when sysfs says
// nothing) and the brand string from /proc/cpuinfo. Memory comes from arena.
void os_cpu_topology_probe(const OsCpuProbeDesc *desc, Arena *arena, OsCpuTopology *out);

// The version text from an os-release file's contents and a kernel release:
// "<PRETTY_NAME> (<release>)", trimmed and cut to fit on a UTF-8 boundary.
u32 os_platform_version_text(const char *os_release, u32 os_release_len, const char *release,
                             char *out, u32 capacity);

// The machine id (/etc/machine-id) as a GUID string "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
// 0 and an empty buffer when it cannot be read, is malformed, or does not fit.
u32 os_machine_guid(char *buffer, u32 capacity);
// Fills buffer with size bytes from the kernel's cryptographic generator. 1 on success;
// 0 for a null buffer, size 0, or when the generator fails.
u32 os_random_bytes(void *buffer, u64 size);

// Console control: event 0 = interrupt (SIGINT), 1 = break (SIGTERM). The handler runs in
// signal context, so it may only do async-signal-safe work (an atomic store, a write). It
// returns non-zero when it handled the event; 0 lets the default action end the process.
typedef i32 (*OsConsoleCtrlHandler)(u32 event);
// Installs the handler for both events (null restores the default actions). 1 on success.
u32 os_set_console_ctrl_handler(OsConsoleCtrlHandler handler);
