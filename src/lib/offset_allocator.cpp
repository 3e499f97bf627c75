#include "lib/offset_allocator.h"

#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

// Bins: a small float with 3 mantissa bits. Sizes below 8 are exact; above, each power of
// two is split into 8 bins, so a bin's size is at most 1/8 away from any size it holds.
static const u32 MANTISSA_BITS = 3;
static const u32 MANTISSA_VALUE = 1u << MANTISSA_BITS;
static const u32 MANTISSA_MASK = MANTISSA_VALUE - 1;
static const u32 LEAF_BINS = 8;
static const u32 TOP_BINS = 32;
static const u32 BIN_COUNT = LEAF_BINS * TOP_BINS;

static_assert(sizeof(OaNode) == 28, "nodes are seven u32");

static u32 fls32(u32 v) { return 31u - (u32)__builtin_clz(v); }

// Lowest set bit at or above start, or OA_NONE.
static u32 find_lowest_set_after(u32 mask, u32 start)
{
    u32 m = start >= 32 ? 0 : mask & (~0u << start);
    return m ? (u32)__builtin_ctz(m) : OA_NONE;
}

static u32 bin_round_up(u32 size)
{
    if (size < MANTISSA_VALUE) return size;
    u32 h = fls32(size);
    u32 shift = h - MANTISSA_BITS;
    u32 bin = ((shift + 1) << MANTISSA_BITS) | ((size >> shift) & MANTISSA_MASK);
    if (size & ((1u << shift) - 1)) bin++; // a mantissa of 8 carries into the exponent
    return bin;
}

static u32 bin_round_down(u32 size)
{
    if (size < MANTISSA_VALUE) return size;
    u32 h = fls32(size);
    u32 shift = h - MANTISSA_BITS;
    return ((shift + 1) << MANTISSA_BITS) | ((size >> shift) & MANTISSA_MASK);
}

// Bins up to 255 stand for sizes below 2^32 except the very top ones, which only a
// round-up of sizes near 2^32 can reach and which hold no range.
static u64 bin_size(u32 bin)
{
    u32 exponent = bin >> MANTISSA_BITS;
    u32 mantissa = bin & MANTISSA_MASK;
    if (exponent == 0) return mantissa;
    return (u64)(mantissa | MANTISSA_VALUE) << (exponent - 1);
}

static void node_clear(OaNode *n)
{
    n->data_offset = 0;
    n->data_size = 0;
    n->bin_prev = OA_NONE;
    n->bin_next = OA_NONE;
    n->neighbor_prev = OA_NONE;
    n->neighbor_next = OA_NONE;
    n->used = 0;
}

static u32 insert_free(OffsetAllocator *oa, u32 offset, u32 size)
{
    u32 bin = bin_round_down(size);
    u32 top = bin >> 3, leaf = bin & 7;
    if (oa->bin_heads[bin] == OA_NONE) {
        oa->used_bins[top] |= (u8)(1u << leaf);
        oa->used_bins_top |= 1u << top;
    }
    u32 head = oa->bin_heads[bin];
    u32 index = oa->free_nodes[oa->free_top--];
    OaNode *n = &oa->nodes[index];
    n->data_offset = offset;
    n->data_size = size;
    n->bin_prev = OA_NONE;
    n->bin_next = head;
    n->neighbor_prev = OA_NONE;
    n->neighbor_next = OA_NONE;
    n->used = 0;
    if (head != OA_NONE) oa->nodes[head].bin_prev = index;
    oa->bin_heads[bin] = index;
    oa->free_storage += size;
    return index;
}

static void unlink_from_bin(OffsetAllocator *oa, u32 index)
{
    OaNode *n = &oa->nodes[index];
    if (n->bin_prev != OA_NONE) {
        oa->nodes[n->bin_prev].bin_next = n->bin_next;
        if (n->bin_next != OA_NONE) oa->nodes[n->bin_next].bin_prev = n->bin_prev;
        return;
    }
    u32 bin = bin_round_down(n->data_size);
    u32 top = bin >> 3, leaf = bin & 7;
    oa->bin_heads[bin] = n->bin_next;
    if (n->bin_next != OA_NONE) {
        oa->nodes[n->bin_next].bin_prev = OA_NONE;
    } else {
        oa->used_bins[top] &= (u8) ~(1u << leaf);
        if (!oa->used_bins[top]) oa->used_bins_top &= ~(1u << top);
    }
}

// Takes a free node out of its bin (for a merge) and returns its index to the stack.
static void remove_free(OffsetAllocator *oa, u32 index)
{
    unlink_from_bin(oa, index);
    oa->free_nodes[++oa->free_top] = index;
    oa->free_storage -= oa->nodes[index].data_size;
}

static void reset_ranges(OffsetAllocator *oa, u32 size)
{
    oa->size = size;
    oa->free_storage = 0;
    oa->used_bins_top = 0;
    memset(oa->used_bins, 0, sizeof(oa->used_bins));
    for (u32 i = 0; i < BIN_COUNT; ++i) oa->bin_heads[i] = OA_NONE;
}

// Every node unused, node 0 on top of the stack (taken first), one free range over it all.
static void fill_fresh(OffsetAllocator *oa, u32 capacity)
{
    oa->node_capacity = capacity;
    for (u32 i = 0; i < capacity; ++i) {
        node_clear(&oa->nodes[i]);
        oa->free_nodes[i] = capacity - 1 - i;
    }
    oa->free_top = capacity - 1;
    insert_free(oa, 0, oa->size);
}

void oa_create(OffsetAllocator *oa, u32 size, u32 max_allocs, Allocator *allocator)
{
    reset_ranges(oa, size);
    oa->nodes = nullptr;
    oa->free_nodes = nullptr;
    oa->node_capacity = 0;
    oa->free_top = 0;

    u64 capacity = (u64)max_allocs + 2;
    // Node index OA_NONE marks an invalid allocation, so it can never be a real node.
    if (capacity > OA_NONE) capacity = OA_NONE;
    void *nodes = allocator->alloc(allocator->user, capacity * sizeof(OaNode), 16, 1);
    void *stack = nodes ? allocator->alloc(allocator->user, capacity * sizeof(u32), 16, 1) : nullptr;
    if (!nodes || !stack) {
        if (nodes) allocator->free(allocator->user, nodes);
        JX_LOG_ERROR("lib", "oa_create: out of memory for % nodes; every allocation will fail",
                     capacity);
        return;
    }
    oa->nodes = (OaNode *)nodes;
    oa->free_nodes = (u32 *)stack;
    fill_fresh(oa, (u32)capacity);
}

u32 oa_reserve_nodes(OffsetAllocator *oa, u32 max_allocs, Allocator *allocator)
{
    u64 capacity = (u64)max_allocs + 2;
    if (capacity > OA_NONE) capacity = OA_NONE;
    if (capacity <= oa->node_capacity) return 1;
    // The node array is stored as soon as it moved, so a failure of the second resize
    // leaves both arrays valid at the old capacity.
    void *nodes = allocator->realloc(allocator->user, oa->nodes, capacity * sizeof(OaNode), 0);
    if (!nodes) return 0;
    oa->nodes = (OaNode *)nodes;
    void *stack = allocator->realloc(allocator->user, oa->free_nodes, capacity * sizeof(u32), 0);
    if (!stack) return 0;
    oa->free_nodes = (u32 *)stack;
    u32 old = oa->node_capacity;
    if (old == 0) { // oa_create could not get its arrays: set up now
        fill_fresh(oa, (u32)capacity);
        return 1;
    }
    for (u32 i = old; i < (u32)capacity; ++i) node_clear(&oa->nodes[i]);
    // Highest index pushed first, so the lowest new index ends on top.
    for (u32 i = (u32)capacity; i-- > old;) oa->free_nodes[++oa->free_top] = i;
    oa->node_capacity = (u32)capacity;
    return 1;
}

OaAllocation oa_alloc(OffsetAllocator *oa, u32 size)
{
    if (oa->free_top == 0) return OA_NO_SPACE;
    u32 min_bin = bin_round_up(size);
    u32 top = min_bin >> 3, leaf = min_bin & 7;

    u32 bin = OA_NONE;
    if (oa->used_bins_top & (1u << top)) {
        u32 l = find_lowest_set_after(oa->used_bins[top], leaf);
        if (l != OA_NONE) bin = (top << 3) | l;
    }
    if (bin == OA_NONE) {
        u32 t = find_lowest_set_after(oa->used_bins_top, top + 1);
        if (t != OA_NONE) bin = (t << 3) | (u32)__builtin_ctz(oa->used_bins[t]);
    }
    if (bin == OA_NONE) {
        // Last resort before failing: a range filed one bin lower may still be large enough
        // (a whole free range of exactly the size asked for lands there). One look, no scan.
        u32 lower = bin_round_down(size);
        u32 head = lower != min_bin ? oa->bin_heads[lower] : OA_NONE;
        if (head == OA_NONE || oa->nodes[head].data_size < size) return OA_NO_SPACE;
        bin = lower;
    }

    u32 index = oa->bin_heads[bin];
    OaNode *n = &oa->nodes[index];
    u32 total = n->data_size;
    unlink_from_bin(oa, index);
    oa->free_storage -= total;
    n->data_size = size;
    n->used = 1;
    if (total > size) {
        u32 rest = insert_free(oa, n->data_offset + size, total - size);
        n = &oa->nodes[index];
        OaNode *r = &oa->nodes[rest];
        r->neighbor_prev = index;
        r->neighbor_next = n->neighbor_next;
        if (n->neighbor_next != OA_NONE) oa->nodes[n->neighbor_next].neighbor_prev = rest;
        n->neighbor_next = rest;
    }
    return ((u64)index << 32) | n->data_offset;
}

static bool index_valid(const OffsetAllocator *oa, u32 index)
{
    return index != OA_NONE && index < oa->node_capacity;
}

void oa_free(OffsetAllocator *oa, OaAllocation allocation)
{
    // A foreign value must not index past the node array; a live node at another offset
    // means the value is stale or made up.
    u32 index = (u32)(allocation >> 32);
    JX_ASSERTF(index_valid(oa, index), "assert triggered: oa_free: invalid allocation");
    OaNode *n = &oa->nodes[index];
    JX_ASSERTF(n->used, "assert triggered: oa_free: double free");
    JX_ASSERTF(n->data_offset == (u32)allocation, "assert triggered: oa_free: invalid allocation");

    u32 offset = n->data_offset;
    u32 size = n->data_size;
    u32 prev = n->neighbor_prev;
    u32 next = n->neighbor_next;
    if (prev != OA_NONE && !oa->nodes[prev].used) {
        OaNode *p = &oa->nodes[prev];
        offset = p->data_offset;
        size += p->data_size;
        remove_free(oa, prev);
        prev = p->neighbor_prev;
    }
    if (next != OA_NONE && !oa->nodes[next].used) {
        OaNode *x = &oa->nodes[next];
        size += x->data_size;
        remove_free(oa, next);
        next = x->neighbor_next;
    }
    oa->free_nodes[++oa->free_top] = index;
    u32 merged = insert_free(oa, offset, size);
    OaNode *m = &oa->nodes[merged];
    m->neighbor_prev = prev;
    m->neighbor_next = next;
    if (prev != OA_NONE) oa->nodes[prev].neighbor_next = merged;
    if (next != OA_NONE) oa->nodes[next].neighbor_prev = merged;
}

u32 oa_allocation_size(const OffsetAllocator *oa, OaAllocation allocation)
{
    u32 index = (u32)(allocation >> 32);
    if (!index_valid(oa, index)) return 0;
    const OaNode *n = &oa->nodes[index];
    return n->used && n->data_offset == (u32)allocation ? n->data_size : 0;
}

u32 oa_round_up_size(u32 size)
{
    u64 s = bin_size(bin_round_up(size));
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)s;
}

u64 oa_storage_report(const OffsetAllocator *oa)
{
    if (oa->free_top == 0) return 0;
    u64 largest = 0;
    if (oa->used_bins_top) {
        u32 top = fls32(oa->used_bins_top);
        u32 leaf = fls32(oa->used_bins[top]);
        largest = bin_size((top << 3) | leaf);
    }
    return (largest << 32) | oa->free_storage;
}
