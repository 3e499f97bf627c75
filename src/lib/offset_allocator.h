// offset_allocator.h: hands out ranges inside a range that lives elsewhere (a GPU buffer, a
// descriptor heap, a geometry pool). It never touches that memory; it only returns offsets,
// in whatever unit the caller counts. Allocate and free are constant time: 256 size bins
// on a small-float scale (3 mantissa bits) with two levels of bit masks; a freed range
// merges with free neighbours at once. A request is served from a bin at least its size,
// so a free range up to 1/8 larger than the request may be passed over.
//
// Failure: no space or no free node gives OA_NO_SPACE. Freeing an invalid, foreign or
// already freed allocation is a fatal assertion. No lock: the owner serialises access.
#pragma once

#include "lib/base.h"

struct Allocator;

// node index << 32 | offset.
typedef u64 OaAllocation;
static const OaAllocation OA_NO_SPACE = ~0ull;
static const u32 OA_NONE = 0xFFFFFFFFu;

struct OaNode {
    u32 data_offset;
    u32 data_size;
    u32 bin_prev; // neighbours in the bin list (OA_NONE: none)
    u32 bin_next;
    u32 neighbor_prev; // physical neighbours
    u32 neighbor_next;
    u32 used;
};

struct OffsetAllocator {
    u32 size;
    u32 node_capacity; // maximum allocations + 2
    u32 free_storage;
    u32 used_bins_top;
    u8 used_bins[32];
    u32 bin_heads[256];
    OaNode *nodes;
    u32 *free_nodes; // stack of unused node indices
    u32 free_top;    // index of the stack's top entry; alloc refuses when it is 0
};

// Sets up oa over [0, size) with room for max_allocs live allocations; the node arrays come
// from the allocator. When they cannot be had, the error is logged and every alloc fails.
void oa_create(OffsetAllocator *oa, u32 size, u32 max_allocs, Allocator *allocator);
// Raises the node capacity to max_allocs + 2 (never lowers it). 1 on success; 0 when the
// allocator refused, and the allocator stays as it was and fully usable.
u32 oa_reserve_nodes(OffsetAllocator *oa, u32 max_allocs, Allocator *allocator);
// OA_NO_SPACE when no free range or no node is left.
OaAllocation oa_alloc(OffsetAllocator *oa, u32 size);
void oa_free(OffsetAllocator *oa, OaAllocation allocation);
// The size an allocation was made with; 0 for an invalid one.
u32 oa_allocation_size(const OffsetAllocator *oa, OaAllocation allocation);
// The size of the bin a request of size is served from (at least size).
u32 oa_round_up_size(u32 size);
// (size of the largest free bin << 32) | total free units; 0 when no node is left.
u64 oa_storage_report(const OffsetAllocator *oa);

inline u32 oa_offset(OaAllocation a) { return (u32)a; }
