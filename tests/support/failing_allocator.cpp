/*
 * Hands out C heap blocks behind a 16-byte prefix, counting calls and live blocks. The pointer a
 * caller holds is past the prefix, so resize and free step back by PREFIX first.
 */
#include "support/failing_allocator.h"

#include <stdlib.h>
#include <string.h>

// Each block keeps its size in front so realloc can clear what it adds.
static const u64 PREFIX = 16;

static bool refuse(FailingAllocator *fa)
{
    // Refused calls count too: with fail_from 3, calls 1 and 2 may succeed and call 3 onward
    // fails.
    fa->calls++;
    return fa->fail_from && fa->calls >= fa->fail_from;
}

static void *fa_alloc(void *user, u64 size, u64 alignment, u32 zero)
{
    FailingAllocator *fa = (FailingAllocator *)user;
    if (refuse(fa) || alignment > PREFIX) return nullptr;
    u8 *p = (u8 *)malloc(size + PREFIX);
    if (!p) return nullptr;
    memcpy(p, &size, sizeof(size));
    if (zero) memset(p + PREFIX, 0, size);
    fa->live++;
    return p + PREFIX;
}

static void *fa_realloc(void *user, void *ptr, u64 size, u32 zero)
{
    FailingAllocator *fa = (FailingAllocator *)user;
    // Delegating before refuse runs counts this call once.
    if (!ptr) return fa_alloc(user, size, 16, zero);
    // On failure the old block stays valid and still counts as live.
    if (refuse(fa)) return nullptr;
    u8 *base = (u8 *)ptr - PREFIX;
    u64 old;
    memcpy(&old, base, sizeof(old));
    u8 *p = (u8 *)realloc(base, size + PREFIX);
    if (!p) return nullptr;
    memcpy(p, &size, sizeof(size));
    // Growing from 8 to 24 bytes clears bytes 8 to 23.
    if (zero && size > old) memset(p + PREFIX + old, 0, size - old);
    return p + PREFIX;
}

static void fa_free(void *user, void *ptr)
{
    if (!ptr) return;
    ((FailingAllocator *)user)->live--;
    free((u8 *)ptr - PREFIX);
}

static void fa_nothing(void *) {}
static u64 fa_zero(void *) { return 0; }

Allocator *failing_allocator_init(FailingAllocator *fa)
{
    *fa = {};
    fa->allocator = {fa_alloc, fa_realloc, fa_nothing, fa_nothing, fa_free,
                     fa_zero,  fa_zero,    fa_zero,    fa};
    return &fa->allocator;
}
