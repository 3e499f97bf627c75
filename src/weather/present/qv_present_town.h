// qv_present_town.h: the town that grows between shifts. Once per map the town build makes, in
// six staged steps after the hero props, eleven groups of static meshes (gardens, market square,
// school, bunting, office annex, flood marks, burnt slope, regrown forest, bridge repairs,
// sandbags, the glowing rings over the wind vane), all invisible; the town state apply then
// shows or hides whole groups and the hero-prop models from the town's stage and scars, so a
// change of stage or scar is a pass of visibility calls, never a rebuild.
//
// Also the small routines every scene builder uses: the translation-rotation-scale matrix, the
// point at an arc length along a land path, the town road lookup, and the scene's plain
// material. A group that receives more than 64 parts keeps the first 64 and destroys the rest
// without a message. Lane 0 only; the finish of the mesh builder asserts the main thread.
#pragma once

#include "engine/assets/assets.h"
#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "lib/base.h"
#include "lib/math_types.h"
#include "weather/present/qv_present_land.h"
#include "weather/present/qv_present_records.h"

struct RendererState;

// What the town build and the town builders read of the rest of the scene (the hero props, the
// map's marks, the land). The caller points it at the scene's own records.
struct QvTownContext {
    RendererState *renderer;
    const QvLand *land;
    const QvHeroProp *props;
    u32 prop_count;
    f32 office[4];        // x, y, z of the office and its roof top; roof 0 while no office
    f32 vane_position[3];
    u32 vane_placed;
    const f32 (*model_bounds)[6]; // 17 boxes: min x, y, z, max x, y, z
    const u8 (*cell_water_distance)[QV_COLS];
    QvBridgeMark bridge;
    f32 river_east_west, river_north_south;
    u64 prop_material;    // groups 0..9
};

// The scene's plain material and where it comes from.
struct QvPlainMaterial {
    AssetSystem *assets;
    AssetHandle paint_asset; // "weather/materials/qv_paint_mat.jxt"
    u64 material;            // made on first use, kept
};


// The town state the game's town sync writes.
struct QvTownState {
    u32 stage;  // 0..4
    u32 scars;  // QV_SCAR_* bits
    u32 county;
    u32 dirty;  // set on every change and when a build finishes; cleared by the apply
};

// Column-major matrix of translation, rotation (x, y, z, w; normalised here, a zero quaternion
// gives the scale alone) and per-axis scale.
void qv_trs_matrix(m4 *out, const f32 translation[3], const f32 rotation[4], const f32 scale[3]);
// The yaw quaternion (0, sin(yaw/2), 0, cos(yaw/2)).
quat qv_yaw_quat(f32 yaw);
// 1 and the point, unit direction and level at arc length distance; 0 (outputs untouched) when
// the path is shorter. Segments of 0.0001 or less never stop the walk.
i32 qv_polyline_point_at(const QvLandPath *path, f32 distance, f32 position[2], f32 direction[2],
                         f32 *level);
// The first road whose first point lies within 70 of the town centre, or null.
const QvLandPath *qv_land_town_road(const QvLand *land);
// A new instance of the plain material with colour (sRGB) and smoothness, metallic 0; the
// caller owns it. 0 while the paint material asset is not loaded.
u64 qv_present_plain_material(RendererState *renderer, QvPlainMaterial *plain, const ColorF32 *srgb,
                              f32 smoothness);
// Town build step 0..5; 1 after step 5 finished the build (and dirty is set), else 0.
i32 qv_present_town_build_step(QvTownBuild *town, const QvTownContext *ctx, QvPlainMaterial *plain,
                               const QvWorld *world, QvTownState *state, u32 step);
// When the state is dirty: clears it, shows the hero props and groups the state asks for and
// logs "qv_present: town state stage % scars % county %". Props change only when their
// visibility does.
void qv_present_town_state_apply(QvTownBuild *town, RendererState *renderer, QvHeroProp *props,
                                 u32 prop_count, QvTownState *state);
// Whether group g is shown for a stage and scar set.
bool qv_town_group_shown(u32 group, u32 stage, u32 scars);
