// gpu_memory_tracker.cpp: the registry of GPU allocations and named element counters, with a
// residency measure of CPU-visible mappings. Main thread only; it never fails: its tables grow
// in an arena of their own, made on first use and kept for the process.
#include "engine/gpu/gpu.h"

#include "lib/memory.h"
#include "os/os_memory.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

// Records GPU allocations in a table of slots and sums them into totals. Adding takes a freed slot
// from a stack before extending the table, and removing clears the slot and pushes its index back;
// a null name marks a free slot. GPU bytes and the entry count are kept up to date by add and
// remove, while resident, counter and working-set figures change only in
// gpu_memory_report_refresh. Counters are tied to entries by equal names at that moment.
static const u32 TRACKER_FIRST_ENTRIES = 1024, TRACKER_FIRST_COUNTERS = 64, RESIDENCY_MAX_PAGES = 4096;

struct TrackerCounter {
    const char *name;
    // Read again at every refresh, so the pointed-to count must stay valid until it is
    // unregistered; it also serves as the key for unregistering.
    const u32 *count;
    u32 stride;
};

struct MemoryTracker {
    Arena *arena;
    GpuMemoryEntry *entries;
    u32 entry_capacity;
    u32 entry_high;  // entries at or past it were never handed out
    // Has the same capacity as entries, and a free index is on it at most once, so the push in
    // remove cannot overflow.
    u32 *free_stack;
    u32 free_count;
    TrackerCounter *counters;
    u32 counter_count;
    u32 counter_capacity;
    GpuMemoryTotals totals;
};

static MemoryTracker g_tracker;

static MemoryTracker *tracker(void)
{
    MemoryTracker *t = &g_tracker;
    if (!t->arena) {
        t->arena = arena_create(JX_MB(16), JX_KB(256), __FILE__, __LINE__);
        arena_set_name(t->arena, "gpu: memory tracker");
    }
    return t;
}

// Doubles an array kept in the arena (the old block stays: the arena frees nothing).
template <typename T> static T *grow(Arena *a, T *old, u32 old_count, u32 new_count)
{
    T *n = (T *)arena_alloc(a, (u64)new_count * sizeof(T), 16, 1);
    // On the first growth old is null, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (old_count) memcpy(n, old, (u64)old_count * sizeof(T));
    return n;
}

u32 gpu_memory_track_add(const void *resource, const char *name, u32 kind, u64 gpu_bytes,
                         const void *cpu_data, u64 cpu_bytes)
{
    MemoryTracker *t = tracker();
    u32 index;
    if (t->free_count > 0) {
        index = t->free_stack[--t->free_count];
    } else {
        // Reached only when no freed slot is left. Both arrays grow together, 1024 to 2048 and so
        // on. Indices survive the move, but pointers from gpu_memory_entry still refer to the old
        // block.
        if (t->entry_high == t->entry_capacity) {
            u32 cap = t->entry_capacity ? t->entry_capacity * 2 : TRACKER_FIRST_ENTRIES;
            t->entries = grow(t->arena, t->entries, t->entry_capacity, cap);
            t->free_stack = grow(t->arena, t->free_stack, t->entry_capacity, cap);
            t->entry_capacity = cap;
        }
        index = t->entry_high++;
    }
    GpuMemoryEntry *e = &t->entries[index];
    *e = GpuMemoryEntry{};
    // The pointer is stored, not the text, so the string must outlive the entry. The substitute
    // keeps a nameless entry from looking like a free slot.
    e->name = name ? name : "unlabeled";
    e->kind = kind;
    e->gpu_bytes = gpu_bytes;
    e->cpu_data = cpu_data;
    e->cpu_size = cpu_bytes;
    e->resource = resource;
    t->totals.gpu_bytes += gpu_bytes;
    t->totals.entries++;
    return index;
}

void gpu_memory_track_remove(const void *resource)
{
    MemoryTracker *t = tracker();
    for (u32 i = 0; i < t->entry_high; i++) {
        GpuMemoryEntry *e = &t->entries[i];
        // The name test skips cleared slots, whose resource is null too. Only the first match is
        // removed, and an unknown resource changes nothing.
        if (e->name && e->resource == resource) {
            t->totals.gpu_bytes -= e->gpu_bytes;
            t->totals.entries--;
            *e = GpuMemoryEntry{};
            t->free_stack[t->free_count++] = i;
            return;
        }
    }
}

const GpuMemoryEntry *gpu_memory_entry(u32 index)
{
    MemoryTracker *t = tracker();
    if (index >= t->entry_high || !t->entries[index].name) return nullptr;
    return &t->entries[index];
}

void gpu_memory_counter_register(const char *name, const u32 *count, u32 stride)
{
    MemoryTracker *t = tracker();
    if (t->counter_count == t->counter_capacity) {
        u32 cap = t->counter_capacity ? t->counter_capacity * 2 : TRACKER_FIRST_COUNTERS;
        t->counters = grow(t->arena, t->counters, t->counter_capacity, cap);
        t->counter_capacity = cap;
    }
    t->counters[t->counter_count++] = TrackerCounter{name, count, stride};
}

void gpu_memory_counter_unregister(const u32 *count)
{
    MemoryTracker *t = tracker();
    for (u32 i = 0; i < t->counter_count; i++) {
        if (t->counters[i].count == count) {
            // The last counter fills the gap, so registration order is not preserved.
            t->counters[i] = t->counters[--t->counter_count];
            return;
        }
    }
}

u64 gpu_memory_resident_bytes(const void *address, u64 size)
{
    if (!address || size == 0) return 0;
    u64 page = os_page_size();
    // Larger ranges are not measured and report 0; with 4 KiB pages the limit is 16 MiB.
    if ((size + page - 1) / page > RESIDENCY_MAX_PAGES) return 0;
    // Rounds outwards to whole pages, as mincore needs an aligned start. With 4 KiB pages, 0x200
    // bytes at 0x1F00 become 0x1000 to 0x3000, two pages.
    uintptr_t first = (uintptr_t)address & ~(uintptr_t)(page - 1);
    uintptr_t end = ((uintptr_t)address + size + page - 1) & ~(uintptr_t)(page - 1);
    u64 pages = (end - first) / page;
    // The extra element covers an unaligned range, which can touch one page more than its size
    // suggests.
    unsigned char vec[RESIDENCY_MAX_PAGES + 1];
    if (mincore((void *)first, end - first, vec) != 0) return 0;
    u64 resident = 0;
    // Only the lowest bit of each mincore byte tells whether the page is resident; the others are
    // reserved.
    for (u64 i = 0; i < pages; i++) resident += vec[i] & 1;
    return resident * page;
}

// Resident set of the process, from /proc/self/statm (pages).
static u64 working_set(void)
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long total = 0, resident = 0;
    int n = fscanf(f, "%llu %llu", &total, &resident);
    fclose(f);
    return n == 2 ? (u64)resident * os_page_size() : 0;
}

GpuMemoryTotals gpu_memory_report_refresh(void)
{
    MemoryTracker *t = tracker();
    // These sums are rebuilt from zero so that repeated refreshes do not accumulate.
    t->totals.resident_bytes = 0;
    t->totals.counter_bytes = 0;
    for (u32 i = 0; i < t->entry_high; i++) {
        GpuMemoryEntry *e = &t->entries[i];
        if (!e->name) continue;
        if (e->cpu_data && e->cpu_size) {
            e->resident_bytes = gpu_memory_resident_bytes(e->cpu_data, e->cpu_size);
        }
        e->counter_bytes = 0;
        for (u32 c = 0; c < t->counter_count; c++) {
            const TrackerCounter &k = t->counters[c];
            if (k.name && strcmp(k.name, e->name) == 0) {
                // Widened before multiplying: 100 elements of 32 bytes give 3200. With several
                // counters of the same name, the last in the table wins.
                e->counter_bytes = (u64)*k.count * k.stride;
            }
        }
        t->totals.resident_bytes += e->resident_bytes;
        t->totals.counter_bytes += e->counter_bytes;
    }
    t->totals.working_set = working_set();
    return t->totals;
}
