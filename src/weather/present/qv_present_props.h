// qv_present_props.h: the hero props, the 17 scene models placed on and around the map in 18
// staged steps once the map and countryside are current and every model is uploaded or failed:
// the office with its wind vane, houses on the town cells and along the town road, the market,
// rings of houses that appear as the town grows, hamlets, windmills and barns on farmland, the
// bridge, and on the coast a pier with boats and a lighthouse; the last six steps are the town
// build. A failed model skips its props (house_a and the mill stand in where the rules say so);
// the 401st prop is refused. Every random decision has a fixed salt, so a map gives the same
// county on every run. Lane 0 only.
#pragma once

#include "weather/present/qv_present.h"

// Places one model; null when the slot has no uploaded model or 400 props stand. column and
// row are the prop's map cell (QV_PROP_NO_CELL, or QV_PROP_BRIDGE_CELL for the bridge).
QvHeroProp *qv_present_place_hero_prop(QvPresent *present, u32 model, const f32 position[3], f32 yaw, f32 size,
                                       f32 height_limit, i32 column, i32 row, u32 is_static, u32 min_stage);
// Destroys every prop's model instance; no props and no vane afterwards.
void qv_present_hero_props_clear(QvPresent *present);
// The material of the first submesh instance a model instance draws, 0 when none.
u64 qv_present_instance_material(QvPresent *present, u64 model_instance);
// The plain cell (rows 1..10, columns 1..18) at least min_distance cells from avoid with the most
// cells of kind in its 3 x 3 block (the first in row order on a tie); false when none has any.
bool qv_map_find_open_cell(const QvWorld *world, u32 kind, const i32 avoid[2], f32 min_distance, i32 *out_column,
                           i32 *out_row);
// The first placement (step 0) and prop step n (0..16; 11 and up are the town build).
void qv_present_first_props(QvPresent *present, const QvWorld *world);
i32 qv_present_prop_step(QvPresent *present, const QvWorld *world, u32 n);
