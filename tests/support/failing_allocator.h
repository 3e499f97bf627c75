// failing_allocator.h: an Allocator over the C heap that can be told to refuse, for tests of
// what callers do when an allocation or a resize fails.
#pragma once

#include "lib/memory.h"

struct FailingAllocator {
    Allocator allocator;
    u32 calls;      // alloc and realloc calls so far
    u32 fail_from;  // calls numbered from this one on (1-based) return null; 0 = never
    u32 live;       // blocks handed out and not freed
};

// Sets up fa (never failing) and returns its Allocator.
Allocator *failing_allocator_init(FailingAllocator *fa);
