// qv_present_land.h: the land around the 160 x 96 map as a pure function of the world position,
// the map's border cells, the county and up to twelve planned paths (streams, roads, tracks):
// the integer hashes and gradient noise everything random comes from, the county palettes, the
// path polylines, the land height and cover, the ground grid's spacing, and the two placement
// tests (the camera sightline and a flat building spot).
//
// Nothing here allocates or keeps state beyond the QvLand record its caller owns; every result
// is deterministic. The noise follows its formula exactly (the formula is the reference: no
// faster trigonometry), so the land is the same on every machine and in any evaluation order.
// Lane 0 only, like the rest of the scene.
#pragma once

#include "lib/base.h"
#include "weather/rules/qv_world.h"

enum {
    QV_LAND_PATHS = 12,
    QV_LAND_PATH_POINTS = 80,
    QV_LAND_PATH_BOXES = 10,
    QV_LAND_SITES = 6,
    QV_LAND_FALLS = 4,
    QV_PALETTE_COLORS = 18,
};

enum { QV_PATH_STREAM = 0, QV_PATH_ROAD = 1, QV_PATH_TRACK = 2 };

// One stream, road or track; zeroed before it is filled.
struct QvLandPath {
    f32 points[QV_LAND_PATH_POINTS][2]; // (x, z)
    f32 level[QV_LAND_PATH_POINTS];     // surface height at each point
    u32 count;                          // 1..80
    u32 kind;                           // QV_PATH_*
    f32 width;                          // half width
    f32 boxes[QV_LAND_PATH_BOXES][4];   // box b bounds points 8b..8b+8: min x, min z, max x, max z
    u8 fall[QV_LAND_PATH_POINTS];       // 1 on the point where a waterfall starts
};

// The land fields of the scene (the countryside plan writes them).
struct QvLand {
    u32 land_built_county; // 0 first region, 1 coast, 2 third palette
    QvLandPath land_paths[QV_LAND_PATHS];
    u32 land_path_count;
    f32 town_centre[2];    // (128, 48) without a town cell
    f32 land_sites[QV_LAND_SITES][2];
    u32 land_site_count;
    f32 falls[QV_LAND_FALLS][3];
    u32 fall_count;
};

struct QvLandSample {
    f32 height;          // -8 inside the map rectangle
    f32 map_distance;    // 0 on or inside the map
    f32 stream_distance; // 1e9 without a stream near
    f32 road_distance;   // 1e9 without roads asked for or near
    f32 shore;           // coast blend 0..1
    f32 hills;           // hill mask 0..1
    u8 map_kind;         // kind of the map cell the ground came from
};

struct QvCountyPalette {
    u32 colors[QV_PALETTE_COLORS]; // 0xRRGGBB
    f32 mountain_scale;
    f32 snow_line;
    u32 has_sea;
};

struct QvLandCover {
    f32 field, forest, settlement;
};

// 24-bit integer hash of x under a salt (0..0xFFFFFF).
u32 qv_prop_hash24(u32 x, u32 salt);
// The PCG hash the gradient noise uses for its corners.
u32 qv_pcg_hash(u32 v);
// The first value of a mulberry32 stream seeded with seed, in [0, 1].
f32 qv_unit(u32 seed);
// Gradient noise, about -1..1; 0 on every lattice point.
f32 qv_gradient_noise3(f32 x, f32 y, f32 z, u32 seed);
// Fractal sum of gradient noise; 0 for 0 octaves.
f32 qv_fbm_noise(f32 x, f32 z, f32 frequency, u32 octaves, u32 seed);
// County 1 the coast, 2 the third palette, anything else the first.
QvCountyPalette qv_county_palette(u32 county);
// sRGB 0xRRGGBB to linear RGBA, alpha passed through.
void qv_srgb_to_linear(u32 rgb, f32 alpha, f32 out[4]);
// Grid positions: coarse steps out to far_lo, every 4 units across near_lo..near_hi, coarse
// steps out to far_hi; ascending. Returns the count written (at most capacity).
u32 qv_land_graded_steps(f32 near_lo, f32 near_hi, f32 far_lo, f32 far_hi, f32 *out, u32 capacity);
// Plans a path from start heading along direction, turning toward target (may be null) and
// wandering; null when twelve paths exist already.
QvLandPath *qv_land_add_path(QvLand *land, u32 kind, f32 width, const f32 start[2],
                             const f32 direction[2], const f32 *target, f32 length, f32 wander,
                             u32 seed);
// Recomputes a path's ten boxes from its points.
void qv_land_path_boxes(QvLandPath *path);
// Distance to the path over the boxes that, grown by margin, hold the point; 1e30 when none
// does. Level and parameter (segment + t) are written when given and a segment was found.
f32 qv_polyline_distance(const QvLandPath *path, f32 x, f32 z, f32 margin, f32 *level,
                         f32 *parameter);
// The highest of the up to four map cells at (x, z) (clamped to the map); water cells count 0.3.
f32 qv_map_ground_at(const QvWorld *world, f32 x, f32 z, u8 *kind);
f32 qv_land_wild_height(const QvLand *land, f32 x, f32 z, f32 map_distance, f32 *hills);
// 0 on land, 1 at sea; always 0 outside the coast county.
f32 qv_coast_shore_blend(const QvLand *land, f32 x, f32 z);
void qv_land_height(const QvLand *land, const QvWorld *world, f32 x, f32 z, u32 with_roads,
                    QvLandSample *out);
QvLandCover qv_land_cover(const QvLand *land, f32 x, f32 z, const QvLandSample *sample);
// The wedge of ground between the map and the camera.
bool qv_land_in_sightline(f32 x, f32 z, f32 reach);
// A level building spot clear of map, shore, streams and roads; writes its height on success.
bool qv_land_flat_spot(const QvLand *land, const QvWorld *world, f32 x, f32 z, f32 clearance,
                       f32 *out_height, u32 allow_sightline);
