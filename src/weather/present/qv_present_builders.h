// qv_present_builders.h: the scene's larger building words over the mesh builder: a house with a
// gable roof, tree crowns, conifers, whole trees and dead trees, and the ten town builders that
// fill the town groups. Each only adds parts to a builder its caller has begun (the house and
// trees into any slot, the town builders into their fixed group); none uploads or keeps anything.
// Every random value comes from seeds of indices and fixed constants, so two builds of one map
// are identical.
#pragma once

#include "weather/present/qv_present_town.h"

// Placement words every scene builder shares: the matrix of a position, rotation and scale, the
// Hamilton product, and a box (full extents) or unit sphere (scaled) placed by them.
void qv_place(m4 *out, v3 position, quat rotation, v3 scale);
quat qv_quat_mul(quat a, quat b);
void qv_part_box(MeshBuilder *b, const MeshBuilderPart *part, v3 position, quat rotation, v3 size);
void qv_part_sphere(MeshBuilder *b, const MeshBuilderPart *part, v3 position, quat rotation, v3 scale,
                    u32 segments, u32 rings);

// A standard part: the slot, an sRGB colour, flat, shade 0.8 to 1.05.
MeshBuilderPart qv_standard_part(u32 slot, u32 rgb);

void qv_town_house(MeshBuilder *b, u32 slot, v3 base, f32 yaw, v3 size, u32 wall_rgb, u32 roof_rgb);
void qv_prop_crown(MeshBuilder *b, const MeshBuilderPart *part, v3 centre, f32 s, u32 seed,
                   u32 satellites, u32 segments);
void qv_prop_conifer(MeshBuilder *b, const MeshBuilderPart *part, v3 base, f32 s, u32 seed, u32 tiers,
                     u32 sides);
void qv_prop_tree(MeshBuilder *b, u32 slot, v3 base, f32 s, u32 conifer, f32 mix, u32 seed);
void qv_prop_dead_tree(MeshBuilder *b, u32 slot, v3 base, f32 s, u32 seed);

// Town groups.
void qv_town_garden(MeshBuilder *b, const QvHeroProp *prop);
void qv_town_market_square(MeshBuilder *b, v3 square, f32 plinth_foot);
void qv_town_school(const QvTownContext *ctx, const QvWorld *world, MeshBuilder *b);
void qv_town_bunting(const QvTownContext *ctx, const QvWorld *world, MeshBuilder *b, f32 street_end);
void qv_town_office_annex(const QvTownContext *ctx, MeshBuilder *b);
void qv_town_flood_marks(const QvTownContext *ctx, MeshBuilder *b);
void qv_town_burnt_slope(const QvTownContext *ctx, const QvWorld *world, MeshBuilder *b);
void qv_town_bridge_repairs(const QvTownContext *ctx, MeshBuilder *b);
void qv_town_sandbags(const QvWorld *world, MeshBuilder *b);
