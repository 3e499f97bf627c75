#include "support/map_exhaust.h"

#include <sys/mman.h>

bool exhaust_memory_maps_but_one(void)
{
    // The system's default limit is 65,530 mappings; allow for a raised one.
    static void *maps[1 << 20];
    unsigned n = 0;
    while (n < sizeof(maps) / sizeof(maps[0])) {
        // Alternate protections so that neighbouring mappings never merge into one.
        int prot = (n & 1) ? PROT_READ : PROT_NONE;
        void *p = mmap(nullptr, 4096, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) break;
        maps[n++] = p;
    }
    if (n == 0 || n == sizeof(maps) / sizeof(maps[0])) return false;
    munmap(maps[n - 1], 4096);
    return true;
}
