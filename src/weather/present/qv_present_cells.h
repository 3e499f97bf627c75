// qv_present_cells.h: every map cell as a small diorama: a ground block at the cell's level,
// ramps up to higher neighbours, banks and stones where land meets a river, and a few props that
// tell the kind (a winding road, rock piles, bushes and trees, streets, hedges and fences).
// The map rows builder keeps no state: each random choice is a mulberry32 draw seeded from the
// cell, the direction and the item, so any band of rows, built in any order and as often as
// wanted, yields the same parts. Slot 14 takes the props, 15 the greenery, 16 the ground; the
// builder must have been begun with at least 17 slots.
#pragma once

#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "weather/rules/qv_world.h"

enum { QV_CELL_SLOT_PROPS = 14, QV_CELL_SLOT_GREEN = 15, QV_CELL_SLOT_GROUND = 16 };

// Adds every cell of rows first..end-1 (clamped to the map), row by row; nothing when first >= end.
void qv_present_map_rows(MeshBuilder *map_builder, const QvWorld *world, u32 first, u32 end);
