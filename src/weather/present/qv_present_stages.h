// qv_present_stages.h: the county's static scene built in steps over frames. The staged-build
// driver runs units of work while the frame's build budget lasts (one unit with none), in this
// priority: the map layers (five steps: three bands of map rows, the finish into three layers
// of at most 64 parts, then the instances and the per-cell records), the countryside when the
// map's border, town cells or county changed, the 17 scene models' uploads (one a unit), then
// the hero props.
//
// A map change is found by two 64-bit keys and a few comparisons: a restarted shift on the same
// layout costs a tint refresh, a new scenario on the same layout is adopted, a new map version
// always rebuilds, and a map that changes while it is being built abandons that build and
// starts over in the same frame. A layer that would take more than 64 parts keeps 64, destroys
// the rest and logs it. Each build's mesh data lives in an arena of its own, destroyed whole
// when the build ends. Lane 0 only.
#pragma once

#include "weather/present/qv_present.h"

struct MeshBuilderSlotResult;
struct MeshBuilderResult;

// The map's layout key: each tile's kind, flag bit 0 and height x 64.
u64 qv_map_layout_hash(const QvWorld *world);
// The countryside's key: the county and the border and town tiles (height x 16, cell, kind).
u64 qv_land_hash(const QvWorld *world, u32 county);
// 1 when it did map work this frame (a step, a start or a restart), 0 when the map is current.
i32 qv_present_map_layers_step(QvPresent *present, const QvWorld *world);
// The final map step: layer instances, cell records and props, river marks, the log line.
void qv_present_map_build(QvPresent *present, const QvWorld *world);
// Frees everything a map build made, the cells' props and the hero props.
void qv_present_map_layers_reset(QvPresent *present);
// Takes one finished builder slot into map layer index (the first 64 submeshes).
void qv_present_layer_split(QvPresent *present, u32 layer, const MeshBuilderSlotResult *slot);
// A layer of any scene build: keeps the first 64 submeshes of a slot, destroys the rest and
// returns how many it dropped.
u32 qv_layer_take(RendererState *renderer, QvMapLayer *layer, const MeshBuilderSlotResult *slot);
// A new instance of the scene's plain material (made once from the paint asset and kept) with
// an sRGB colour and a smoothness; the caller owns it. 0 while the paint asset is not loaded.
u64 qv_present_scene_plain_material(QvPresent *present, const f32 srgb[4], f32 smoothness);

// Finishes the countryside's builder into the two land layers (a 65th part of a layer is
// dropped with an ERROR line) and, with reopen set, begins a new one.
void qv_land_flush_builder(QvPresent *present, u32 reopen);
// Finishes a builder into the renderer, its result arrays in temp (the caller's temp scope).
void qv_present_finish_builder(QvPresent *present, MeshBuilder *builder, Arena *temp, MeshBuilderResult *out);
// Geometry ranges the renderer holds (one per live submesh).
u32 qv_present_geometry_ranges(RendererState *renderer);
// Marks a model slot failed (no handle, an inverted box): it is never uploaded or placed again.
void qv_present_model_failed(QvPresent *present, u32 model);
// The steps of the countryside and the hero props, run by the driver: 1 when finished.
i32 qv_land_build_step(QvPresent *present, const QvWorld *world);
i32 qv_present_hero_props_step(QvPresent *present, const QvWorld *world);
