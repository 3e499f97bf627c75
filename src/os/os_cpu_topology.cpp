// CPU topology from sysfs, limited to the CPUs the process may run on (sched_getaffinity),
// so taskset and cpuset cgroups shape it. Every path goes through a root prefix so that tests
// can hand in a fake tree. The brand string is the first "model name" of /proc/cpuinfo.
#include "os/os_init.h"

#include "lib/memory.h"
#include "lib/string_builder.h"
#include "os/os_file.h"
#include "os/os_log.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The size counts the terminating NUL, since read_sys_text asks the file for at most one byte less
// than the buffer holds.
static const u32 SYSFS_TEXT_MAX = 4096;
// cpuinfo repeats its block per CPU; the first block is all we need.
static const u32 CPUINFO_MAX = 64 * 1024;
// Exclusive bound on the CPU numbers accepted from kernel lists, which lets the probe index a
// table of this many bytes by CPU number. It is also the largest affinity mask tried.
static const u32 MAX_CPUS = 1u << 16;

// --- small text helpers --------------------------------------------------------------------

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0; }

// Reads root + path into buf (NUL-terminated). Returns the length, or -1 when unreadable.
static i64 read_sys_text(const char *root, const char *path, char *buf, u32 capacity)
{
    char full[1024];
    int n = snprintf(full, sizeof full, "%s%s", root, path);
    // snprintf returns the length the whole path needed, so a value of 1024 or more means the path
    // was cut. It is refused here because a shortened path could name another file.
    if (n <= 0 || (u32)n >= sizeof full) return -1;
    if (!os_file_exists(full)) return -1;
    u32 got = os_read_file_range(full, 0, capacity - 1, buf);
    buf[got] = 0;
    return got;
}

// Reads an unsigned decimal and ignores whatever follows the digits, such as the newline. On
// failure out keeps its old value, so callers can preset a default. A negative number fails at the
// sign.
static bool read_sys_u64(const char *root, const char *path, u64 *out)
{
    char buf[64];
    if (read_sys_text(root, path, buf, sizeof buf) <= 0) return false;
    const char *p = buf;
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    u64 v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // The limit works out to 1844674407370955160; ten times that plus 9 still fits in 64 bits.
        // The check runs before the multiplication because the wrapped result could not be told
        // from a valid one.
        if (v > (~0ull - 9) / 10) return false;
        v = v * 10 + (u64)(*p - '0');
    }
    *out = v;
    return true;
}

// Parses a kernel CPU list ("0-3,8,10-11") and calls mark(cpu) for each entry below MAX_CPUS.
// Returns the first CPU listed, or -1 for an empty or malformed list.
template <typename Mark> static i64 parse_cpu_list(const char *s, Mark mark)
{
    i64 first = -1;
    const char *p = s;
    while (*p) {
        while (*p == ',' || *p == ' ' || *p == '\n') ++p;
        if (!*p) break;
        if (*p < '0' || *p > '9') return -1;
        // The digit loop stops as soon as the value reaches MAX_CPUS, so it cannot overflow.
        // Digits left over after that are caught below as too large, and a value such as 70000,
        // whose digits are all consumed, fails the range check on b.
        u64 a = 0;
        while (*p >= '0' && *p <= '9' && a < MAX_CPUS) a = a * 10 + (u64)(*p++ - '0');
        u64 b = a;
        if (*p == '-') {
            ++p;
            if (*p < '0' || *p > '9') return -1;
            b = 0;
            while (*p >= '0' && *p <= '9' && b < MAX_CPUS) b = b * 10 + (u64)(*p++ - '0');
        }
        if (*p >= '0' && *p <= '9') return -1; // number too large
        // Checked before any mark call of this entry, so mark only sees numbers below MAX_CPUS.
        // Entries before a malformed one have already been marked when -1 is returned, so the
        // caller must then disregard the marks.
        if (b < a || b >= MAX_CPUS) return -1;
        // For "4-5,12" the result is 4 and mark receives 4, 5 and 12.
        if (first < 0) first = (i64)a;
        for (u64 c = a; c <= b; ++c) mark((u32)c);
    }
    return first;
}

// Gives a group of CPUs one shared number: members whose files hold the same list get the same
// first CPU, which then serves as the key of their core or cache.
static i64 first_cpu_of(const char *root, const char *path)
{
    char buf[SYSFS_TEXT_MAX];
    if (read_sys_text(root, path, buf, sizeof buf) <= 0) return -1;
    return parse_cpu_list(buf, [](u32) {});
}

// --- building the record -------------------------------------------------------------------

static bool raw_less(const OsCpuRawProcessor &a, u32 class_a, const OsCpuRawProcessor &b,
                     u32 class_b)
{
    // Sorting by class, then cache, then core makes the threads of a core and the cores of a
    // domain adjacent. The numbering in os_cpu_topology_build compares neighbours only, so it
    // depends on this order.
    if (class_a != class_b) return class_a < class_b;
    if (a.cache_key != b.cache_key) return a.cache_key < b.cache_key;
    if (a.core_key != b.core_key) return a.core_key < b.core_key;
    return a.logical_index < b.logical_index;
}

// Sorts raw in place and numbers cores, domains and siblings in one pass over the result. storage
// needs room for count entries and must live as long as out, which keeps a pointer to it. The name
// in out is not touched, so the probe can fill it beforehand.
void os_cpu_topology_build(OsCpuTopology *out, OsCpuRawProcessor *raw, u32 count,
                           u32 classes_known, OsLogicalProcessor *storage)
{
    out->processors = storage;
    out->logical_count = 0;
    out->physical_core_count = 0;
    out->cache_domain_count = 0;
    out->core_class_count = 0;
    memset(out->cores_per_class, 0, sizeof out->cores_per_class);
    out->cpu_quota = 0;
    out->classes_known = classes_known;
    if (!raw || !storage || count == 0) return;

    // The eight highest distinct efficiencies, highest first: their rank is the class, and
    // anything slower than all eight shares class 7.
    u32 distinct[OS_CPU_MAX_CLASSES];
    u32 ndistinct = 0;
    for (u32 i = 0; i < count; ++i) {
        u32 e = raw[i].efficiency;
        u32 at = 0;
        while (at < ndistinct && distinct[at] > e) ++at;
        if (at < ndistinct && distinct[at] == e) continue;
        // Slower than all the efficiencies kept in a full table, so it gets no slot and class_of
        // falls through to the last class.
        if (at == OS_CPU_MAX_CLASSES) continue;
        if (ndistinct < OS_CPU_MAX_CLASSES) ++ndistinct;
        // Shifts the slower entries down to keep the order descending: inserting 768 into {1024,
        // 512} gives {1024, 768, 512}. When the table is already full, the slowest entry is
        // overwritten.
        for (u32 j = ndistinct - 1; j > at; --j) distinct[j] = distinct[j - 1];
        distinct[at] = e;
    }
    auto class_of = [&](u32 efficiency) -> u32 {
        for (u32 c = 0; c < ndistinct; ++c)
            if (distinct[c] == efficiency) return c;
        return OS_CPU_MAX_CLASSES - 1;
    };

    // Insertion sort: stable, and the lists are short.
    for (u32 i = 1; i < count; ++i) {
        OsCpuRawProcessor v = raw[i];
        u32 cv = class_of(v.efficiency);
        u32 j = i;
        while (j > 0 && raw_less(v, cv, raw[j - 1], class_of(raw[j - 1].efficiency))) {
            raw[j] = raw[j - 1];
            --j;
        }
        raw[j] = v;
    }

    // Both indices start at the first processor's core and domain, which is why the totals below
    // add 1.
    u32 core = 0, domain = 0;
    u8 sibling = 0;
    for (u32 i = 0; i < count; ++i) {
        u32 cls = class_of(raw[i].efficiency);
        if (i > 0) {
            const OsCpuRawProcessor &prev = raw[i - 1];
            // A class change opens a new domain even under the same cache. Take two threads of one
            // class 0 core and two class 1 cores, all behind one cache: the cores are 0, 0, 1, 2,
            // the siblings 0, 1, 0, 0 and the domains 0, 0, 1, 1.
            if (prev.cache_key != raw[i].cache_key || class_of(prev.efficiency) != cls) {
                ++domain;
                ++core;
                sibling = 0;
                out->cores_per_class[cls]++;
            } else if (prev.core_key == raw[i].core_key) {
                // Stays at 255 rather than wrapping, since a wrapped 0 would look like the first
                // thread of a core.
                if (sibling < 255) ++sibling;
            } else {
                ++core;
                sibling = 0;
                out->cores_per_class[cls]++;
            }
        } else {
            out->cores_per_class[cls]++;
        }
        OsLogicalProcessor &p = storage[i];
        p.core_index = core;
        p.logical_index = raw[i].logical_index;
        p.cpu_set_id = raw[i].cpu_set_id;
        // The field has 16 bits, so domains beyond 0xFFFF share that last index, while
        // cache_domain_count keeps the full number.
        p.cache_domain = (u16)(domain > 0xFFFF ? 0xFFFF : domain);
        p.core_class = (u8)cls;
        p.sibling_index = sibling;
    }
    out->logical_count = count;
    out->physical_core_count = core + 1;
    out->cache_domain_count = domain + 1;
    out->core_class_count = ndistinct;
}

// --- probing -------------------------------------------------------------------------------

// The CPUs this process may run on, ascending. Returns the count (0 when unknown).
static u32 affinity_cpus(u32 *cpus, u32 capacity)
{
    // The kernel rejects a mask smaller than its own, so the size doubles from 1024 up to MAX_CPUS
    // until the call succeeds.
    for (u32 setsize = 1024; setsize <= MAX_CPUS; setsize *= 2) {
        cpu_set_t *set = CPU_ALLOC(setsize);
        if (!set) return 0;
        size_t bytes = CPU_ALLOC_SIZE(setsize);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            u32 n = 0;
            for (u32 c = 0; c < setsize && n < capacity; ++c)
                if (CPU_ISSET_S(c, bytes, set)) cpus[n++] = c;
            CPU_FREE(set);
            return n;
        }
        CPU_FREE(set);
    }
    return 0;
}

// The last-level cache of a CPU: the highest-level data or unified cache. Its key is the first
// CPU that shares it, which is the same for every CPU behind it.
static i64 last_level_cache_key(const char *root, u32 cpu)
{
    i32 best_level = -1;
    i64 best_key = -1;
    for (u32 index = 0; index < 16; ++index) {
        char path[160], buf[64];
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/cache/index%u/type", cpu, index);
        if (read_sys_text(root, path, buf, sizeof buf) <= 0) {
            // A missing entry among the first four indices is skipped; from index 4 on it ends the
            // search.
            if (index >= 4) break;
            continue;
        }
        if (strncmp(buf, "Instruction", 11) == 0) continue;
        u64 level = 0;
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/cache/index%u/level", cpu, index);
        // Only a strictly higher level replaces the best one, so the first cache found at a level
        // stays.
        if (!read_sys_u64(root, path, &level) || (i32)level <= best_level) continue;
        snprintf(path, sizeof path,
                 "/sys/devices/system/cpu/cpu%u/cache/index%u/shared_cpu_list", cpu, index);
        i64 key = first_cpu_of(root, path);
        if (key < 0) continue;
        // Raised only once the key is known, so a cache with an unreadable CPU list leaves the
        // lower-level one as the answer.
        best_level = (i32)level;
        best_key = key;
    }
    return best_key;
}

// Leaves name empty when no brand is found; name must hold OS_CPU_NAME_CAPACITY bytes. The text
// buffer is taken from the arena and not given back here.
static void read_brand(const char *root, Arena *arena, char *name)
{
    name[0] = 0;
    char full[1024];
    int n = snprintf(full, sizeof full, "%s/proc/cpuinfo", root);
    if (n <= 0 || (u32)n >= sizeof full) return;
    char *text = (char *)arena_alloc(arena, CPUINFO_MAX, 16, 0);
    u32 len = os_read_file_range(full, 0, CPUINFO_MAX - 1, text);
    text[len] = 0;
    for (const char *line = text; line && *line;) {
        const char *end = strchr(line, '\n');
        u32 line_len = end ? (u32)(end - line) : (u32)strlen(line);
        if (line_len > 10 && strncmp(line, "model name", 10) == 0) {
            const char *colon = (const char *)memchr(line, ':', line_len);
            if (colon) {
                const char *v = colon + 1;
                const char *stop = line + line_len;
                while (v < stop && (*v == ' ' || *v == '\t')) ++v;
                while (stop > v && is_blank(stop[-1])) --stop;
                u32 keep = (u32)(stop - v);
                if (keep > OS_CPU_NAME_CAPACITY - 1) {
                    // v[keep] is the first byte dropped. If it is a continuation byte, the cut
                    // would split a character, so keep moves back to that character's first byte
                    // and the whole character is left out.
                    keep = OS_CPU_NAME_CAPACITY - 1;
                    while (keep > 0 && ((u8)v[keep] & 0xC0) == 0x80) --keep; // UTF-8 boundary
                }
                memcpy(name, v, keep);
                name[keep] = 0;
            }
            return;
        }
        line = end ? end + 1 : nullptr;
    }
}

// Collects one raw record per usable CPU and hands them to os_cpu_topology_build. The processor
// array comes from the arena, so out is valid only as long as that memory is.
void os_cpu_topology_probe(const OsCpuProbeDesc *desc, Arena *arena, OsCpuTopology *out)
{
    const char *root = desc && desc->root ? desc->root : "";
    if (root[0] == '/' && root[1] == 0) root = "";
    read_brand(root, arena, out->name);

    u32 cpu_count = 0;
    u32 *cpus = nullptr;
    if (desc && desc->cpus) {
        cpu_count = desc->cpu_count > MAX_CPUS ? MAX_CPUS : desc->cpu_count;
        // The extra 4 bytes keep the request above zero when the caller's list is empty.
        cpus = (u32 *)arena_alloc(arena, (u64)cpu_count * sizeof(u32) + 4, 16, 0);
        memcpy(cpus, desc->cpus, (u64)cpu_count * sizeof(u32));
    } else {
        cpus = (u32 *)arena_alloc(arena, (u64)MAX_CPUS * sizeof(u32), 16, 0);
        cpu_count = affinity_cpus(cpus, MAX_CPUS);
        // Without an affinity mask the CPUs are taken as numbered from 0 up to the online count,
        // with at least one.
        if (cpu_count == 0) {
            long online = sysconf(_SC_NPROCESSORS_ONLN);
            cpu_count = online > 0 ? (u32)(online > MAX_CPUS ? MAX_CPUS : online) : 1;
            for (u32 i = 0; i < cpu_count; ++i) cpus[i] = i;
        }
    }

    OsCpuRawProcessor *raw =
        (OsCpuRawProcessor *)arena_alloc(arena, (u64)(cpu_count + 1) * sizeof *raw, 16, 1);
    OsLogicalProcessor *storage =
        (OsLogicalProcessor *)arena_alloc(arena, (u64)(cpu_count + 1) * sizeof *storage, 16, 1);

    // Hybrid parts: the kernel lists the performance and efficiency CPUs separately.
    char list[SYSFS_TEXT_MAX];
    u8 *perf = (u8 *)arena_alloc(arena, MAX_CPUS, 16, 1);
    bool hybrid = read_sys_text(root, "/sys/devices/cpu_core/cpus", list, sizeof list) > 0 &&
                  parse_cpu_list(list, [&](u32 c) { perf[c] = 1; }) >= 0;

    u32 kept = 0;
    bool described = true;
    for (u32 i = 0; i < cpu_count && described; ++i) {
        u32 cpu = cpus[i];
        char path[160];
        u64 online = 1;
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/online", cpu);
        // A CPU without this file counts as online, because the preset 1 survives the failed read.
        if (read_sys_u64(root, path, &online) && online == 0) continue;

        u64 package = 0;
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/topology/physical_package_id",
                 cpu);
        if (!read_sys_u64(root, path, &package)) package = 0; // -1 on some machines
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/topology/core_cpus_list", cpu);
        i64 core = first_cpu_of(root, path);
        // Falls back to the other sysfs name for the same list of sibling threads.
        if (core < 0) {
            snprintf(path, sizeof path,
                     "/sys/devices/system/cpu/cpu%u/topology/thread_siblings_list", cpu);
            core = first_cpu_of(root, path);
        }
        if (core < 0) {
            described = false; // no topology for this CPU: use the fallback for all
            break;
        }
        i64 cache = last_level_cache_key(root, cpu);
        // With no cache information, the CPUs of a package share one key. Its low half is all
        // ones, which no real key can equal because those are CPU numbers below MAX_CPUS; package
        // 1 gives 0x1FFFFFFFF.
        u64 cache_key = cache >= 0 ? (u64)cache : (package << 32) | 0xFFFFFFFFull;

        u64 efficiency = 0;
        if (hybrid) {
            // The build ranks the highest efficiency first, so performance CPUs become class 0 and
            // the others class 1 when both kinds are present.
            efficiency = perf[cpu] ? 1 : 0;
        } else {
            snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/cpu_capacity", cpu);
            if (!read_sys_u64(root, path, &efficiency) || efficiency > 0xFFFFFFFFull) efficiency = 0;
        }
        OsCpuRawProcessor &r = raw[kept++];
        // The package fills the high half, keeping equal core numbers of different packages apart:
        // package 1 with first sibling 8 gives 0x100000008.
        r.core_key = (package << 32) | (u64)core;
        r.cache_key = cache_key;
        r.efficiency = (u32)efficiency;
        r.logical_index = cpu;
        r.cpu_set_id = cpu + 1;
    }

    // One undescribed CPU discards all records gathered so far, so the two kinds of key never mix
    // in one topology. An empty CPU list also ends here and yields zero counts.
    if (!described || kept == 0) {
        // Fallback: every CPU a core of its own in one cache domain; classes unknown.
        kept = 0;
        for (u32 i = 0; i < cpu_count; ++i) {
            OsCpuRawProcessor &r = raw[kept++];
            r.core_key = cpus[i];
            r.cache_key = 0;
            r.efficiency = 0;
            r.logical_index = cpus[i];
            r.cpu_set_id = cpus[i] + 1;
        }
        os_cpu_topology_build(out, raw, kept, 0, storage);
        return;
    }
    os_cpu_topology_build(out, raw, kept, 1, storage);
}

// --- the log line --------------------------------------------------------------------------

u32 os_cpu_topology_describe(const OsCpuTopology *t, char *out, u32 capacity)
{
    if (!out || capacity == 0) return 0;
    StringBuilder sb;
    sb_init(&sb, out, capacity);
    sb_appendf(&sb, "cpu: %, ", t->name[0] ? t->name : "unknown");
    if (!t->classes_known) {
        sb_appendf(&sb, "% cores (classes unknown)", t->physical_core_count);
    } else {
        // Keeps the loop inside cores_per_class if a topology filled in by other means carries a
        // larger count.
        u32 classes = t->core_class_count > (u32)OS_CPU_MAX_CLASSES ? (u32)OS_CPU_MAX_CLASSES
                                                                    : t->core_class_count;
        for (u32 i = 0; i < classes; ++i) {
            u32 n = t->cores_per_class[i];
            // The doubled percent sign is two placeholders, the separator and the core count. One
            // class 0 core and two class 1 cores read "1 class-0 core + 2 class-1 cores".
            sb_appendf(&sb, "%% class-% core%", i ? " + " : "", n, i, n == 1 ? "" : "s");
        }
    }
    sb_appendf(&sb, ", % logical, % cache domain%", t->logical_count, t->cache_domain_count,
               t->cache_domain_count == 1 ? "" : "s");
    // os_cpu_topology_build sets the quota to 0, so this part appears only if it was filled in
    // afterwards.
    if (t->cpu_quota) sb_appendf(&sb, ", cgroup quota % cpus", t->cpu_quota);
    return (u32)sb_len(&sb);
}

void os_cpu_topology_log(const OsCpuTopology *topology)
{
    char line[256];
    os_cpu_topology_describe(topology, line, sizeof line);
    // The line goes in as an argument, not as the format, so a percent sign in the brand string is
    // not taken for a placeholder.
    JX_LOG_INFO("os", "%", (const char *)line);
}
