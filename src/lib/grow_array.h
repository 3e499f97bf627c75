// grow_array.h: a typed growable array over an Allocator (capacity, count, optional maximum
// capacity, elements, allocator). It grows through the allocator's realloc: to 8 from empty,
// else by doubling until the request fits, limited to the maximum when one is set. Nothing is
// freed piece by piece; an arena behind it takes the memory back all at once. Running out of
// the arena is the arena's fatal error; asking for more than the maximum is a fatal assertion.
#pragma once

#include "lib/base.h"
#include "lib/memory.h"
#include "os/os_log.h"

template <typename T> struct GrowArray {
    u32 capacity;
    u32 count;
    u32 max_capacity; // 0 = none
    T *data;
    Allocator *allocator;
};

// Makes room for need elements (the count does not change).
template <typename T> void grow_array_reserve(GrowArray<T> *a, u32 need)
{
    if (need <= a->capacity) return;
    u64 cap = a->capacity ? a->capacity : 8;
    while (cap < need) cap *= 2;
    if (a->max_capacity && cap > a->max_capacity) cap = a->max_capacity;
    JX_ASSERTF(cap >= need, "assert triggered: grow array: % elements past its maximum of %",
               need, a->max_capacity);
    a->data = (T *)a->allocator->realloc(a->allocator->user, a->data, cap * sizeof(T), 0);
    a->capacity = (u32)cap;
}

// An empty array with room for capacity elements (none allocated for 0).
template <typename T> void grow_array_init(GrowArray<T> *a, Allocator *allocator, u32 capacity)
{
    *a = GrowArray<T>{0, 0, 0, nullptr, allocator};
    if (capacity) {
        a->data = (T *)allocator->alloc(allocator->user, (u64)capacity * sizeof(T), 16, 0);
        a->capacity = capacity;
    }
}

// Appends one element and returns its index.
template <typename T> u32 grow_array_push(GrowArray<T> *a, const T &value)
{
    if (a->count + 1 > a->capacity) grow_array_reserve(a, a->count + 1);
    a->data[a->count] = value;
    return a->count++;
}
