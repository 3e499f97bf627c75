// Virtual memory on mmap. munmap needs the length the Windows-style API does not pass,
// so every live reservation is kept in a small table keyed by its base address.
#include "os/os_memory.h"

#include "os/os_log.h"

#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// Reservations are aligned like the system this API was shaped after, so that callers that
// round sizes to 64 KB waste nothing.
static const u64 RESERVE_ALIGN = JX_KB(64);
// Larger requests cannot be met by a 47-bit user address space; refusing them early also
// keeps the rounding below from overflowing.
static const u64 VM_MAX_BYTES = 1ull << 47;

struct VmRegion {
    u64 base;
    u64 size;
};

struct VmState {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    VmRegion *regions = nullptr; // sorted by base
    u64 count = 0;
    u64 capacity = 0;
};

static VmState g_vm;

static u64 round_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

// Binary search: index of the first region whose base is >= base.
static u64 vm_lower_bound(u64 base)
{
    u64 lo = 0, hi = g_vm.count;
    while (lo < hi) {
        u64 mid = (lo + hi) / 2;
        if (g_vm.regions[mid].base < base) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The table itself lives in mapped memory so that it never depends on the C heap.
static bool vm_table_insert(u64 base, u64 size)
{
    if (g_vm.count == g_vm.capacity) {
        u64 cap = g_vm.capacity ? g_vm.capacity * 2 : 4096;
        void *mem = mmap(nullptr, cap * sizeof(VmRegion), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) return false;
        VmRegion *fresh = (VmRegion *)mem;
        for (u64 i = 0; i < g_vm.count; ++i) fresh[i] = g_vm.regions[i];
        if (g_vm.regions) munmap(g_vm.regions, g_vm.capacity * sizeof(VmRegion));
        g_vm.regions = fresh;
        g_vm.capacity = cap;
    }
    u64 at = vm_lower_bound(base);
    for (u64 i = g_vm.count; i > at; --i) g_vm.regions[i] = g_vm.regions[i - 1];
    g_vm.regions[at] = {base, size};
    g_vm.count++;
    return true;
}

static u64 vm_table_remove(u64 base)
{
    u64 at = vm_lower_bound(base);
    if (at >= g_vm.count || g_vm.regions[at].base != base) return 0;
    u64 size = g_vm.regions[at].size;
    for (u64 i = at; i + 1 < g_vm.count; ++i) g_vm.regions[i] = g_vm.regions[i + 1];
    g_vm.count--;
    return size;
}

// Maps size bytes at a 64 KB boundary: over-map, then trim both ends.
static void *vm_map(u64 size, int prot)
{
    if (size == 0 || size > VM_MAX_BYTES) {
        errno = ENOMEM;
        return nullptr;
    }
    u64 len = round_up(size, os_page_size());
    u64 span = len + RESERVE_ALIGN;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void *raw = mmap(nullptr, span, prot, flags, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    u64 start = (u64)raw;
    u64 aligned = round_up(start, RESERVE_ALIGN);
    if (aligned > start) munmap(raw, aligned - start);
    u64 tail = start + span - (aligned + len);
    if (tail) munmap((void *)(aligned + len), tail);

    pthread_mutex_lock(&g_vm.lock);
    bool ok = vm_table_insert(aligned, len);
    pthread_mutex_unlock(&g_vm.lock);
    if (!ok) {
        munmap((void *)aligned, len);
        errno = ENOMEM;
        return nullptr;
    }
    return (void *)aligned;
}

void *os_mem_reserve(u64 size)
{
    void *p = vm_map(size, PROT_NONE);
    if (!p) JX_LOG_ERROR("os", "mmap (reserve) failed. Size: %, Error: %", size, (u32)errno);
    return p;
}

// A range the calls below may hand to the system: not null, and not wrapping the address space.
static bool vm_range_ok(void *addr, u64 size)
{
    return addr && size <= VM_MAX_BYTES && (u64)addr + size >= (u64)addr;
}

u32 os_mem_commit(void *addr, u64 size)
{
    int err = EINVAL;
    if (vm_range_ok(addr, size)) {
        u64 page = os_page_size();
        u64 start = (u64)addr & ~(page - 1);
        u64 end = round_up((u64)addr + size, page);
        if (mprotect((void *)start, end - start, PROT_READ | PROT_WRITE) == 0) return 1;
        err = errno;
    }
    JX_LOG_ERROR("os", "mprotect (commit) failed. Size: %, Error: %", size, (u32)err);
    return 0;
}

void *os_mem_alloc(u64 size)
{
    void *p = vm_map(size, PROT_READ | PROT_WRITE);
    if (!p) JX_LOG_ERROR("os", "mmap failed. Size: %, Error: %", size, (u32)errno);
    return p;
}

u32 os_mem_decommit(void *addr, u64 size)
{
    int err = EINVAL;
    if (vm_range_ok(addr, size)) {
        // Only pages wholly inside the range: a partial page may still hold the caller's data.
        u64 page = os_page_size();
        u64 start = round_up((u64)addr, page);
        u64 end = ((u64)addr + size) & ~(page - 1);
        if (end <= start) return 1;
        if (madvise((void *)start, end - start, MADV_DONTNEED) == 0 &&
            mprotect((void *)start, end - start, PROT_NONE) == 0)
            return 1;
        err = errno;
    }
    JX_LOG_ERROR("os", "madvise (decommit) failed. Size: %, Error: %", size, (u32)err);
    return 0;
}

void os_mem_release(void *base, u64 size)
{
    (void)size;
    if (!base) return;
    pthread_mutex_lock(&g_vm.lock);
    u64 len = vm_table_remove((u64)base);
    pthread_mutex_unlock(&g_vm.lock);
    if (len == 0 || munmap(base, len) != 0) {
        JX_LOG_ERROR("os", "munmap failed. Error: %", (u32)(len ? errno : EINVAL));
    }
}

u32 os_page_size(void)
{
    static u32 cached = 0;
    u32 v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (!v) {
        long p = sysconf(_SC_PAGESIZE);
        v = p > 0 ? (u32)p : 4096u;
        __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
    }
    return v;
}
