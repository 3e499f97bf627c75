// qv_present_crops.h: the props of the map's farm and forest cells. A farm carries a bed of crop
// rows that grows and withers with the tile's moisture and health, changes colour with growth,
// haze, health and sunshine, and swaps between a healthy and a poor bed with hysteresis; a forest
// carries one of two tree clumps in a checkerboard, or charred trunks once its fuel is spent.
// Crops and trees lean in the wind on a damped spring (charred trunks never do).
//
// Each prop is one renderer instance of the world mesh numbered like its variant, drawn with the
// cell's own material. The per-frame steps skip cells without a material or an instance and
// write to the renderer only when something moved past its threshold. Lane 0 only.
#pragma once

#include "engine/rendering/renderer_models.h"
#include "weather/present/qv_present.h"

enum QvCellPropVariant : u32 {
    QV_PROP_CROPS_HEALTHY = 1,
    QV_PROP_CROPS_POOR = 2,
    QV_PROP_TREES_A = 3,
    QV_PROP_TREES_B = 4,
    QV_PROP_CHARRED = 5,
    QV_PROP_NONE = 20,
};

// The growth a farm tile's moisture and health aim at, 0..1.
f32 qv_crop_target_growth(const QvTile *tile);
// The prop a tile carries (1..5), or QV_PROP_NONE for every kind but farm and forest.
u32 qv_cell_prop_variant(const QvTile *tile, u32 column, u32 row);
// Makes the cell's prop instance for a variant (1..5) with the cell's material, replacing any
// previous one; map_instance_count follows.
void qv_cell_prop_place(QvPresent *present, u32 column, u32 row, u32 variant, f32 ground_level);
// The prop's transform from the cell's variant, yaw, lean and growth.
LocalTransform *qv_cell_prop_transform(LocalTransform *out, const QvPresent *present, u32 column, u32 row,
                                       f32 ground_level);
// The crop colour (sRGB, alpha 1) of a tile at a growth under a mood's haze.
f32 *qv_crop_color(f32 out[4], const QvTile *tile, f32 growth, const QvSkyMood *mood);
