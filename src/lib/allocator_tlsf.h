// allocator_tlsf.h: the general heap for long-lived data that is freed piece by piece.
// A two-level segregated-fit heap (constant-time allocate and free, neighbours merged at
// once) over one virtual-memory reservation that is committed in steps as it fills.
// It has no lock: its owner serialises use.
//
// Failure: running out of the reservation is not fatal; alloc and realloc return null and
// the caller reports it. Failing to reserve or commit at creation is fatal.
// Limits: a heap indexes blocks below 4 GB, so its reservation must stay below 4 GB.
#pragma once

#include "lib/base.h"

struct Allocator;
struct TlsfControl;

// The header at the start of the heap's reservation (its area is rounded up to a page).
struct TlsfHeap {
    TlsfControl *control; // the free lists and bitmaps, right after the header area
    u64 reserved;         // data capacity asked for (0: the heap never grows)
    u64 committed;        // bytes committed, counted from the control structure
    u64 commit_granule;   // growth step; equals the initial commit
    void *last_block;     // the zero-size sentinel at the end of the committed memory
    u64 bytes_in_use;     // sum of the block sizes handed out
    const char *created_file;
    const char *name;
    u32 created_line;
    u32 registered;
    u32 registry_slot;
};

// Smallest initial commit: the control structure plus one minimum block.
enum : u64 { TLSF_MIN_INITIAL_COMMIT = 6576 };

// Creates a heap over a reservation of reserve bytes with initial_commit bytes committed
// (at least TLSF_MIN_INITIAL_COMMIT; the heap grows in steps of that size). The creation
// site names the heap in the memory registry, which it enters on its first allocation.
TlsfHeap *tlsf_create(u64 reserve, u64 initial_commit, const char *file, u32 line);
// The same without a creation site: such a heap never enters the registry.
TlsfHeap *tlsf_create_core(u64 reserve, u64 initial_commit);
// Releases the whole reservation and the heap's registry entry. Null does nothing.
void tlsf_destroy(TlsfHeap *heap);

// size bytes at a power-of-two alignment, cleared when zero is set. Null for a size of 0,
// one above 0xFFFFFFF8, or when the reservation is full.
void *tlsf_alloc(TlsfHeap *heap, u64 size, u64 alignment, u32 zero);
// Grows or shrinks a block, in place when the neighbour behind it allows, else by moving it
// to a new 16-byte aligned block. Null pointer: allocates. Size 0: frees and returns null.
// Null on failure, with the old block untouched. With zero set, bytes past the old block's
// size up to the new size read as zero.
void *tlsf_realloc(TlsfHeap *heap, void *ptr, u64 size, u32 zero);
// Null does nothing.
void tlsf_free(TlsfHeap *heap, void *ptr);

// Builds an Allocator over the heap into out and returns out: alloc, realloc, free and
// destroy act on the heap; reset does nothing; reserved is the reservation (or what is
// committed when nothing was reserved); used is what is committed; remaining is what the
// reservation has left to commit (all ones when nothing was reserved).
Allocator *tlsf_allocator(Allocator *out, TlsfHeap *heap);

// The usable size of a block returned by alloc or realloc.
u64 tlsf_block_size(const void *ptr);

// A walk over every block of the heap, for tests and debugging. ok is 0 when any
// structural invariant is broken (free lists, bitmaps, neighbour links, merged neighbours).
struct TlsfHeapCheck {
    u32 ok;
    u32 free_blocks;
    u32 used_blocks;
    u64 free_bytes;
    u64 used_bytes;
    u64 largest_free;
};
TlsfHeapCheck tlsf_check(const TlsfHeap *heap);
