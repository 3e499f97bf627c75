// Appends shape commands and grid records to a gizmo system's per-lane lists, as a caller that
// queues shapes would: the program itself has no such caller, so the tests write the lists
// that the gizmo prepare consumes. Header-only (the programs that use it link the renderer).
#pragma once

#include "engine/rendering/gizmos.h"

#include <string.h>

template <typename T> inline void gizmo_test_append(GizmoSystem *g, GizmoList<T> *list, const T &value)
{
    if (list->count == list->capacity) {
        u32 cap = list->capacity ? list->capacity * 2 : 64;
        T *items = (T *)g->allocator.alloc(g->allocator.user, (u64)cap * sizeof(T), 16, 0);
        if (list->count) memcpy(items, list->items, (u64)list->count * sizeof(T));
        list->items = items;
        list->capacity = cap;
    }
    list->items[list->count++] = value;
}

inline void gizmo_test_shape(GizmoSystem *g, u32 lane, const GizmoShapeCommand &c)
{
    gizmo_test_append(g, &g->lane_shapes[lane], c);
}

inline void gizmo_test_grid(GizmoSystem *g, u32 lane, const GizmoGridRecord &r)
{
    gizmo_test_append(g, &g->lane_grids[lane], r);
}
