// handle.h: the generational slot array behind every 64-bit handle.
// Objects live densely in items (iterate 0..count-1); other code names them by a handle,
// generation << 32 | slot. Removing an object changes its slot's generation, so a stale
// handle looks up as null instead of reaching whatever took the slot next. Generations
// are bumped on every insert and every remove: a live slot's generation is always odd,
// and a handle whose generation is even (values up to 0xFFFFFFFF included) is invalid.
// Handles carry no tag of their array.
//
// Failure: stale or invalid handles are not errors here (get gives null, remove does
// nothing). Growing past max_capacity, filling an array that cannot grow and running out of
// memory while growing are fatal assertions. No lock: the owner serialises access.
#pragma once

#include "lib/base.h"
#include "lib/memory.h"
#include "os/os_log.h"
#include "os/os_memory.h"

#include <string.h>

typedef u64 Handle;
static const Handle HANDLE_NULL = 0;
static const u32 HANDLE_SLOT_NONE = 0xFFFFFFFFu;

// For a live slot index is the dense position of its item; for a free slot the next free
// slot (HANDLE_SLOT_NONE ends the list).
struct HandleSlot {
    u32 index;
    u32 generation;
};

template <typename T> struct HandleArray {
    T *items;           // capacity items, the first count live
    u32 *item_slot;     // item_slot[d]: the slot that owns items[d]
    HandleSlot *slots;
    void *block;        // one allocation holding the three arrays
    u32 capacity;
    u32 max_capacity;   // 0: no limit
    u32 count;
    u32 slot_high_water; // slots at or above it were never handed out
    u32 free_head;
    Allocator *allocator; // null: the array never grows
};

inline u32 handle_slot(Handle h) { return (u32)h; }
inline u32 handle_generation(Handle h) { return (u32)(h >> 32); }
inline Handle handle_make(u32 slot, u32 generation) { return ((u64)generation << 32) | slot; }

// Block layout for capacity c: items (c * size), item_slot (c * 4), padding to 8, slots.
// item_slot starts at a multiple of 4 even for items of odd sizes.
inline u64 handle_array_item_slot_offset(u64 capacity, u64 item_size)
{
    return (capacity * item_size + 3) & ~3ull;
}
inline u64 handle_array_slots_offset(u64 capacity, u64 item_size)
{
    return (handle_array_item_slot_offset(capacity, item_size) + capacity * 4 + 7) & ~7ull;
}
inline u64 handle_array_block_size(u64 capacity, u64 item_size)
{
    return handle_array_slots_offset(capacity, item_size) + capacity * sizeof(HandleSlot);
}

template <typename T> void handle_array_point_into_block(HandleArray<T> *a)
{
    u8 *b = (u8 *)a->block;
    a->items = (T *)b;
    a->item_slot = (u32 *)(b + handle_array_item_slot_offset(a->capacity, sizeof(T)));
    a->slots = (HandleSlot *)(b + handle_array_slots_offset(a->capacity, sizeof(T)));
}

// Allocates the block for capacity items from the allocator; without an allocator the block
// comes straight from virtual memory and belongs to the array for the life of the process.
template <typename T>
void handle_array_init(HandleArray<T> *a, Allocator *allocator, u32 capacity, u32 max_capacity)
{
    static_assert(alignof(T) <= 16, "items are 16-byte aligned at most");
    a->allocator = allocator;
    a->capacity = capacity;
    a->max_capacity = max_capacity;
    a->count = 0;
    a->slot_high_water = 0;
    a->free_head = HANDLE_SLOT_NONE;
    a->block = nullptr;
    a->items = nullptr;
    a->item_slot = nullptr;
    a->slots = nullptr;
    if (capacity == 0) return;
    u64 bytes = handle_array_block_size(capacity, sizeof(T));
    a->block = allocator ? allocator->alloc(allocator->user, bytes, 16, 1) : os_mem_alloc(bytes);
    JX_ASSERTF(a->block, "assert triggered: HandleArray out of memory for capacity % (%)",
               capacity, fmt_bytes(bytes));
    handle_array_point_into_block(a);
    memset(a->slots, 0, (u64)capacity * sizeof(HandleSlot));
}

template <typename T> void handle_array_grow(HandleArray<T> *a)
{
    u64 want = a->capacity ? (u64)a->capacity * 2 : 8;
    if (a->max_capacity && want > a->max_capacity) want = a->max_capacity;
    if (want > HANDLE_SLOT_NONE) want = HANDLE_SLOT_NONE; // slot HANDLE_SLOT_NONE ends lists
    JX_ASSERTF(want > a->capacity, "assert triggered: HandleArray exceeded max_capacity %",
               a->max_capacity);
    u32 old = a->capacity;
    u64 bytes = handle_array_block_size(want, sizeof(T));
    void *block = a->allocator->realloc(a->allocator->user, a->block, bytes, 1);
    JX_ASSERTF(block, "assert triggered: HandleArray out of memory growing to capacity % (%)",
               want, fmt_bytes(bytes));
    // Both arrays move to higher offsets: slots first, so item_slot cannot overwrite them.
    u8 *b = (u8 *)block;
    u64 old_slots = handle_array_slots_offset(old, sizeof(T));
    u64 new_slots = handle_array_slots_offset(want, sizeof(T));
    memmove(b + new_slots, b + old_slots, (u64)old * sizeof(HandleSlot));
    memmove(b + handle_array_item_slot_offset(want, sizeof(T)),
            b + handle_array_item_slot_offset(old, sizeof(T)), (u64)old * 4);
    a->block = block;
    a->capacity = (u32)want;
    handle_array_point_into_block(a);
    memset(a->slots + old, 0, (u64)(a->capacity - old) * sizeof(HandleSlot));
}

template <typename T> Handle handle_array_insert(HandleArray<T> *a, const T &item)
{
    if (a->free_head == HANDLE_SLOT_NONE && a->slot_high_water >= a->capacity && a->allocator)
        handle_array_grow(a);
    u32 slot;
    if (a->free_head != HANDLE_SLOT_NONE) {
        slot = a->free_head;
        a->free_head = a->slots[slot].index;
    } else {
        JX_ASSERTF(a->slot_high_water < a->capacity,
                   "assert triggered: handle array full (capacity %)", a->capacity);
        slot = a->slot_high_water++;
    }
    u32 d = a->count++;
    HandleSlot *s = &a->slots[slot];
    s->generation++;
    s->index = d;
    memcpy((void *)&a->items[d], (const void *)&item, sizeof(T));
    a->item_slot[d] = slot;
    return handle_make(slot, s->generation);
}

// A handle names a live slot only with an odd generation equal to the slot's: an even one
// would match a free slot, whose index is a free-list link, not an item.
template <typename T> bool handle_array_valid(const HandleArray<T> *a, Handle h)
{
    u32 gen = handle_generation(h);
    u32 slot = handle_slot(h);
    return (gen & 1) && slot < a->capacity && a->slots[slot].generation == gen;
}

template <typename T> T *handle_array_get(HandleArray<T> *a, Handle h)
{
    if (!handle_array_valid(a, h)) return nullptr;
    return &a->items[a->slots[handle_slot(h)].index];
}

// 1 when an item was removed; the last item moves into its place.
template <typename T> u32 handle_array_remove(HandleArray<T> *a, Handle h)
{
    if (!handle_array_valid(a, h)) return 0;
    u32 slot = handle_slot(h);
    u32 d = a->slots[slot].index;
    u32 last = a->count - 1;
    if (d != last) {
        memcpy((void *)&a->items[d], (const void *)&a->items[last], sizeof(T));
        a->item_slot[d] = a->item_slot[last];
        a->slots[a->item_slot[d]].index = d;
    }
    a->count--;
    HandleSlot *s = &a->slots[slot];
    s->generation++;
    s->index = a->free_head;
    a->free_head = slot;
    return 1;
}

// The handle of dense item d (0 <= d < count), for iteration.
template <typename T> Handle handle_array_handle_at(const HandleArray<T> *a, u32 d)
{
    u32 slot = a->item_slot[d];
    return handle_make(slot, a->slots[slot].generation);
}
