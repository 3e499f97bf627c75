/*
 * Checks the system's mapping limit, and uses up mappings until mmap fails, then gives one back.
 */
#include "support/map_exhaust.h"

#include <stdio.h>
#include <sys/mman.h>

static const unsigned MAX_MAPS = 1u << 20;

bool memory_map_limit_reachable(void)
{
    FILE *f = fopen("/proc/sys/vm/max_map_count", "r");
    if (!f) return false;
    unsigned long limit = 0;
    bool ok = fscanf(f, "%lu", &limit) == 1 && limit > 0 && limit < MAX_MAPS;
    fclose(f);
    return ok;
}

bool exhaust_memory_maps_but_one(void)
{
    // Static because 2^20 pointers take 8 MB on a 64-bit system, too much for a usual stack.
    static void *maps[MAX_MAPS];
    unsigned n = 0;
    while (n < MAX_MAPS) {
        // Alternate protections so that neighbouring mappings never merge into one.
        int prot = (n & 1) ? PROT_READ : PROT_NONE;
        void *p = mmap(nullptr, 4096, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) break;
        maps[n++] = p;
    }
    // A full array means that mmap never failed, so no limit was met.
    if (n == 0 || n == MAX_MAPS) return false;
    munmap(maps[n - 1], 4096);
    return true;
}
