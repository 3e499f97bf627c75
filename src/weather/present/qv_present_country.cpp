// qv_present_country.cpp: the countryside around the map as a staged build of 112 steps: the
// plan (streams, falls, roads, sites), twelve bands of ground rows, the ground and stream meshes,
// roads with fences, boundary posts and farmsteads, 48 bands of trees each followed by a flush
// into the two land layers, and the final step (sea, spray, the land material, the log line).
#include "weather/present/qv_present_stages.h"

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_submesh.h"
#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"
#include "weather/present/qv_present_builders.h"
#include "weather/present/qv_present_resources.h"

#include <math.h>
#include <string.h>

// Builds the scenery around the map a slice per call, with QvPresent holding the state between
// calls. The first call clears the former countryside, plans paths and sites, and opens two
// arenas, one for the ground grid and one for the mesh builder. Later calls read that plan to
// sample ground heights, lay roads and plant trees; roads and trees gather in the shared builder,
// whose contents a flush moves into two layers of submeshes and instances. The order matters: the
// meshes need the finished rows, and the grid must outlive the ground mesh. Placement comes from
// hashes of cell numbers, so the same inputs give the same scenery.
enum : u32 {
    // Greatest number of grid lines per axis. The grid arrays are allocated at this size before
    // the real counts are known.
    GRID_CAPACITY = 512,
    ROWS_PER_STEP = 12,
    // Tied to BAND_START and BAND_DEPTH: 48 bands of 64.5 units run from z = -1500 to 1596, the
    // same span as the outermost tree ring. Change one and the others must follow.
    TREE_BANDS = 48,
    MAX_PUFFS = QV_LAND_PUFFS,
};
static const f32 MAP_W = 160.0f, MAP_D = 96.0f, BAND_DEPTH = 64.5f, BAND_START = -1500.0f;

// Salts of the countryside's random decisions.
enum : u32 {
    // The later salts count up from this value, so inserting one in the middle shifts those after
    // it and rearranges the scenery they decide.
    SALT_JITTER_X = 0x1A2B3Cu,
    SALT_JITTER_Z,
    SALT_SPARSE,
    SALT_TREE,
    SALT_TREE_SIZE,
    SALT_KIND,
    SALT_COLOUR,
    SALT_CROWN,
    SALT_HEDGE_ROW,
    SALT_HEDGE_EDGE,
    SALT_HEDGE_KEEP,
    SALT_PUFF,
};

// Dividing by 2^24 - 1 maps a 24-bit hash to 0..1 with both ends included. The same x under a
// different salt serves as a separate draw.
static f32 unit_of(u32 x, u32 salt) { return (f32)qv_prop_hash24(x, salt) / 16777215.0f; }
static f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
// Eases from 0 to 1 with flat ends. It expects t within 0..1, so the caller clamps first; beyond 1
// the curve turns back down.
static f32 smooth(f32 t) { return t * t * (3.0f - 2.0f * t); }
// Rounds up so that a partial last band still gets a step: 145 rows give (145 + 11) / 12 = 13
// steps. It is valid once start() has set the grid depth.
static u32 steps_of_rows(const QvPresent *p) { return ((u32)p->land_grid_depth + ROWS_PER_STEP - 1) / ROWS_PER_STEP; }

// Distance in x and z to the map rectangle, 0 inside it and on its edge. For (170, 100) the
// overshoots are 10 and 4, giving about 10.8.
static f32 map_distance(f32 x, f32 z)
{
    const f32 ox = fmaxf(fmaxf(x - MAP_W, -x), 0.0f), oz = fmaxf(fmaxf(z - MAP_D, -z), 0.0f);
    return sqrtf(ox * ox + oz * oz);
}

static f32 ms_since(u64 t0) { return (f32)os_ns_to_ms(os_elapsed_ns(qv_present_now_ns(), t0)); }

// ---- the plan ---------------------------------------------------------------------------------

static void plan_streams(QvPresent *p, const QvWorld *world)
{
    QvLand *land = &p->land;
    struct Edge {
        bool along_x; // cells run along x (top and bottom)
        u32 fixed;    // the row or column
        f32 at;       // its world z or x
        f32 dx, dz;
    } edges[4] = {{true, 0, 0, 0, -1}, {true, QV_ROWS - 1, MAP_D, 0, 1}, {false, 0, 0, -1, 0}, {false, QV_COLS - 1, MAP_W, 1, 0}};
    for (u32 e = 0; e < 4; e++) {
        const Edge &E = edges[e];
        const u32 n = E.along_x ? QV_COLS : QV_ROWS;
        bool in_run = false;
        for (u32 i = 0; i < n; i++) {
            const u32 r = E.along_x ? E.fixed : i, c = E.along_x ? i : E.fixed;
            const bool river = world->cells.kind[r][c] == QV_TILE_RIVER;
            if (river && !in_run) {
                const f32 cx = E.along_x ? 8.0f * (f32)c + 4.0f : E.at, cz = E.along_x ? E.at : 8.0f * (f32)r + 4.0f;
                // The path begins 6 units inside the edge, so the stream overlaps the river on the
                // map. The heading points outward, leans toward -x by 0.35 and is then normalised;
                // on the top edge (-0.35, -1) becomes about (-0.33, -0.94).
                const f32 start[2] = {cx - 6.0f * E.dx, cz - 6.0f * E.dz};
                f32 dir[2] = {E.dx - 0.35f, E.dz};
                const f32 l = sqrtf(dir[0] * dir[0] + dir[1] * dir[1]);
                dir[0] /= l, dir[1] /= l;
                QvLandPath *path = qv_land_add_path(land, QV_PATH_STREAM, 4.5f, start, dir, nullptr, 2700.0f, 0.55f, 7 * e + 3);
                if (!path) continue;
                // A stream leaving against the river's main axis climbs in falls (never on the coast).
                const bool falls = E.dz * p->river_north_south + E.dx * p->river_east_west < 0.0f && land->land_built_county != 1;
                f32 arc = 0.0f, level = 0.3f;
                bool first = false, second = false;
                for (u32 k = 0; k < path->count; k++) {
                    if (k) {
                        const f32 ddx = path->points[k][0] - path->points[k - 1][0], ddz = path->points[k][1] - path->points[k - 1][1];
                        arc += sqrtf(ddx * ddx + ddz * ddz);
                    }
                    if (!falls) {
                        const f32 E2 = clamp01(arc / 1600.0f);
                        // Without falls the level eases from 0.3 down to -1.1 over 1600 units and
                        // stays there. Halfway, at E2 = 0.5, the drop is (4.2 - 1.4) * 0.25 = 0.7,
                        // which leaves -0.4.
                        path->level[k] = 0.3f - (4.2f - 2.8f * E2) * E2 * E2;
                        continue;
                    }
                    // At most two rises per stream: the first point past 300 units lifts the level
                    // by 16, and a later one past 820 lifts it by 26. The level therefore goes
                    // 0.3, 16.3, 42.3 with distance from the map.
                    const bool rise = (!first && arc > 300.0f) || (!second && arc > 820.0f);
                    if (rise && k) {
                        // The flag sits on the point before the rise, which is the foot of the
                        // fall because levels climb away from the map. The foot is also recorded
                        // in land->falls, where finish() reads it to place spray. A full list
                        // drops the record but keeps the rise.
                        path->fall[k - 1] = 1;
                        if (land->fall_count < QV_LAND_FALLS) {
                            f32 *f = land->falls[land->fall_count++];
                            f[0] = path->points[k - 1][0], f[1] = path->level[k - 1] - 0.6f, f[2] = path->points[k - 1][1];
                        }
                        level += !first ? 16.0f : 26.0f;
                        (first ? second : first) = true;
                    }
                    path->level[k] = level;
                }
            }
            in_run = river;
        }
    }
}

// Lays out what the later steps read: town centre, streams, sites, roads and road levels. It needs
// land_built_county set already, since that selects the sites and decides whether streams may
// climb. The old paths are zeroed first, which also clears their fall flags.
static void plan(QvPresent *p, const QvWorld *world)
{
    QvLand *land = &p->land;
    land->land_path_count = 0;
    memset(land->land_paths, 0, sizeof land->land_paths);
    f32 tx = 0, tz = 0;
    u32 towns = 0;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++)
            if (world->cells.kind[r][c] == QV_TILE_TOWN) tx += 8.0f * (f32)c + 4.0f, tz += 8.0f * (f32)r + 4.0f, towns++;
    // The mean of the town cells' centres, at 8 units per cell. A map without a town falls back to
    // a fixed point, so nothing divides by zero. The coast's first site is placed relative to this
    // value, so it must be set before the sites.
    land->town_centre[0] = towns ? tx / (f32)towns : 128.0f;
    land->town_centre[1] = towns ? tz / (f32)towns : 48.0f;
    p->town_centre[0] = land->town_centre[0], p->town_centre[1] = land->town_centre[1];
    plan_streams(p, world);
    const bool coast = land->land_built_county == 1;
    const f32 coast_sites[4][2] = {{174, land->town_centre[1] - 70}, {-480, 20}, {240, -330}, {180, 420}};
    const f32 inland_sites[4][2] = {{660, 120}, {-480, 20}, {330, 640}, {400, -470}};
    memcpy(land->land_sites, coast ? coast_sites : inland_sites, sizeof coast_sites);
    land->land_site_count = 4;
    p->map_margin_east = coast ? 40.0f : 0.0f;
    const f32 west[2] = {-1, 0}, east[2] = {1, 0};
    // A road cell in the westernmost column continues as a road to site 1, and a second path
    // carries on west from there with no target.
    for (u32 r = 0; r < QV_ROWS; r++) {
        if (world->cells.kind[r][0] != QV_TILE_ROAD) continue;
        const f32 from[2] = {2, 8.0f * (f32)r + 4.0f};
        qv_land_add_path(land, QV_PATH_ROAD, 1.6f, from, west, land->land_sites[1], 2000, 0.2f, 7);
        qv_land_add_path(land, QV_PATH_ROAD, 1.6f, land->land_sites[1], west, nullptr, 2400, 0.3f, 11);
    }
    for (u32 r = 0; r < QV_ROWS; r++) {
        if (world->cells.kind[r][QV_COLS - 1] != QV_TILE_ROAD) continue;
        const f32 from[2] = {158, 8.0f * (f32)r + 4.0f};
        const QvLandPath *road = qv_land_add_path(land, QV_PATH_ROAD, 1.6f, from, east, land->land_sites[0], 2000, 0.2f, 8);
        if (!road) continue;
        if (!coast) qv_land_add_path(land, QV_PATH_ROAD, 1.6f, land->land_sites[0], east, nullptr, 2400, 0.3f, 12);
        // The tracks to sites 2 and 3 branch off at the road's fifth point, or at its last point
        // if the road is shorter.
        const u32 k = road->count - 1 < 4 ? road->count - 1 : 4;
        const f32 at[2] = {road->points[k][0], road->points[k][1]};
        const f32 north[2] = {0.28734789f, 0.95782629f}, south[2] = {0.28734789f, -0.95782629f}; // (0.3, +-1) normalised
        qv_land_add_path(land, QV_PATH_TRACK, 1.2f, at, north, land->land_sites[2], 1600, 0.25f, 21);
        qv_land_add_path(land, QV_PATH_TRACK, 1.2f, at, south, land->land_sites[3], 1600, 0.25f, 33);
    }
    // Road levels: the land (or the map) under each point, smoothed twice.
    for (u32 i = 0; i < land->land_path_count; i++) {
        QvLandPath *path = &land->land_paths[i];
        if (path->kind == QV_PATH_STREAM) continue;
        for (u32 k = 0; k < path->count; k++) {
            const f32 x = path->points[k][0], z = path->points[k][1];
            if (map_distance(x, z) > 0.0f) {
                QvLandSample s;
                qv_land_height(land, world, x, z, 0, &s);
                path->level[k] = s.height;
            } else {
                path->level[k] = qv_map_ground_at(world, x, z, nullptr);
            }
        }
        // Each pass works in place, so a point already sees its smoothed predecessor. The end
        // points keep their levels, which holds the join with the map. Levels 0, 4, 0 become 0, 2,
        // 0 and then 0, 1, 0.
        for (u32 pass = 0; pass < 2; pass++)
            for (u32 k = 1; k + 1 < path->count; k++)
                path->level[k] = 0.25f * (path->level[k - 1] + path->level[k + 1]) + 0.5f * path->level[k];
    }
}

// ---- meshes -------------------------------------------------------------------------------------

static void ground_rows(QvPresent *p, const QvWorld *world, u32 first, u32 end)
{
    const u32 w = p->land_grid_width;
    for (u32 j = first; j < end && j < p->land_grid_depth; j++)
        for (u32 k = 0; k < w; k++) {
            const f32 x = p->land_grid_x[k], z = p->land_grid_z[j];
            QvLandSample s;
            qv_land_height(&p->land, world, x, z, 1, &s);
            f32 *pos = &p->land_grid_positions[3 * (j * w + k)], *attr = &p->land_grid_attributes[4 * (j * w + k)];
            f32 h = s.height;
            QvLandCover cover{0, 0, 0};
            // The 0.01 margin makes vertices on the map's edge count as outside, so they take the
            // map's own height below and the two grounds meet. Vertices well inside are pushed
            // down to -8 with no cover.
            const bool inside = x > 0.01f && x < MAP_W - 0.01f && z > 0.01f && z < MAP_D - 0.01f;
            if (inside) {
                h = -8.0f;
            } else {
                if (s.map_distance <= 0.0f) { // on the map's edge: the map's own ground, dipping where a stream crosses
                    const f32 map = qv_map_ground_at(world, x, z, nullptr);
                    // Within 2.6 units of a stream the edge sits at -2.4, and from 7 units on it
                    // is the map's height, with an eased bank between. With map height 0 and
                    // distance 4.8, t is 0.5 and the result is 2.4 * 0.5 - 2.4 = -1.2.
                    h = s.stream_distance >= 9.0f ? map : (map + 2.4f) * smooth(clamp01((s.stream_distance - 2.6f) / 4.4f)) - 2.4f;
                }
                cover = qv_land_cover(&p->land, x, z, &s);
            }
            pos[0] = x, pos[1] = h, pos[2] = z;
            attr[0] = cover.field, attr[1] = cover.forest, attr[2] = cover.settlement, attr[3] = s.shore;
        }
}

// Two triangles between vertex a, a + 1 of one row and b, b + 1 of the next; the new count.
static u32 quad(u16 *idx, u32 m, u16 a, u16 b)
{
    // For a = 0 and b = 4 this writes 0, 4, 1 and 1, 4, 5. With rows advancing in +z and columns
    // in +x, both triangles face up; swapping a and b turns them over.
    const u16 q[6] = {a, b, (u16)(a + 1), (u16)(a + 1), b, (u16)(b + 1)};
    memcpy(idx + m, q, sizeof q);
    return m + 6;
}

// Gathers the arrays into one description with 16-bit indices. The colour stream carries
// per-vertex attributes, not colours. A caller passes null for a stream it does not have: the
// ground has no uvs and the streams no attributes.
static u64 upload(QvPresent *p, u32 vertices, u32 indices, const u16 *idx, const v3 *pos, const v3 *nor, const v2 *uv,
                  const v4 *attributes)
{
    SubMeshDesc sd{};
    sd.vertex_count = vertices;
    sd.index_count = indices;
    sd.index_format = GPU_INDEX_FORMAT_U16;
    sd.indices = idx;
    sd.positions = pos;
    sd.normals = nor;
    sd.uvs = uv;
    sd.colors = attributes;
    return renderer_upload_submesh(p->renderer, &sd);
}

// Turns the grid filled by ground_rows() into one submesh, so it must run after the last band of
// rows. Its arrays live in scratch memory that is released after the upload call returns. The
// 16-bit vertex numbers hold because start() asserts the grid's size.
static u64 ground_mesh(QvPresent *p)
{
    const u32 w = p->land_grid_width, d = p->land_grid_depth, n = w * d;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    v3 *pos = (v3 *)arena_alloc(scope.arena, (u64)n * sizeof(v3), 16, 0);
    v3 *nor = (v3 *)arena_alloc(scope.arena, (u64)n * sizeof(v3), 16, 0);
    v4 *col = (v4 *)arena_alloc(scope.arena, (u64)n * sizeof(v4), 16, 0);
    // Sized for two triangles in every grid cell. The cells skipped over the map leave the tail
    // unused, and m carries the real count to the upload.
    u16 *idx = (u16 *)arena_alloc(scope.arena, (u64)(w - 1) * (d - 1) * 6 * sizeof(u16), 16, 0);
    const f32 *P = p->land_grid_positions, *A = p->land_grid_attributes;
    auto at = [&](u32 k, u32 j) { return v3{P[3 * (j * w + k)], P[3 * (j * w + k) + 1], P[3 * (j * w + k) + 2]}; };
    for (u32 j = 0; j < d; j++)
        for (u32 k = 0; k < w; k++) {
            const u32 i = j * w + k;
            pos[i] = at(k, j);
            col[i] = v4{A[4 * i], A[4 * i + 1], A[4 * i + 2], A[4 * i + 3]};
            // The normal is the cross product of the differences between neighbours in z and in x.
            // At the grid's rim the missing neighbour is replaced by the vertex itself, which
            // makes the difference one-sided. A product of almost zero length falls back to
            // straight up.
            const v3 zp = at(k, j + 1 < d ? j + 1 : j), zm = at(k, j ? j - 1 : 0);
            const v3 xp = at(k + 1 < w ? k + 1 : k, j), xm = at(k ? k - 1 : 0, j);
            const v3 a{zp.x - zm.x, zp.y - zm.y, zp.z - zm.z}, b{xp.x - xm.x, xp.y - xm.y, xp.z - xm.z};
            const v3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
            const f32 l = sqrtf(c.x * c.x + c.y * c.y + c.z * c.z);
            nor[i] = l < 1e-6f ? v3{0, 1, 0} : v3{c.x / l, c.y / l, c.z / l};
        }
    u32 m = 0;
    for (u32 j = 0; j + 1 < d; j++)
        for (u32 k = 0; k + 1 < w; k++) {
            const f32 cx = 0.5f * (p->land_grid_x[k] + p->land_grid_x[k + 1]), cz = 0.5f * (p->land_grid_z[j] + p->land_grid_z[j + 1]);
            if (cx > 0.0f && cx < MAP_W && cz > 0.0f && cz < MAP_D) continue; // the map draws itself there
            m = quad(idx, m, (u16)(j * w + k), (u16)((j + 1) * w + k));
        }
    const u64 submesh = upload(p, n, m, idx, pos, nor, nullptr, col);
    temp_scope_end(scope);
    return submesh;
}

// Builds the streams as one submesh of ribbons, or returns 0 when there is nothing to draw, which
// the caller checks before making an instance. The first loop counts segments so the arrays can be
// sized exactly.
static u64 stream_mesh(QvPresent *p)
{
    const QvLand *land = &p->land;
    u32 segments = 0;
    for (u32 i = 0; i < land->land_path_count; i++)
        if (land->land_paths[i].kind == QV_PATH_STREAM && land->land_paths[i].count > 1) segments += land->land_paths[i].count - 1;
    if (!segments) return 0;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // A segment owns two rows of five vertices and four quads, hence 10 vertices and 24 indices.
    // Neighbouring segments do not share vertices, so their normals can differ where they meet.
    const u32 nv = segments * 10;
    v3 *pos = (v3 *)arena_alloc(scope.arena, (u64)nv * sizeof(v3), 16, 0);
    v3 *nor = (v3 *)arena_alloc(scope.arena, (u64)nv * sizeof(v3), 16, 0);
    v2 *uv = (v2 *)arena_alloc(scope.arena, (u64)nv * sizeof(v2), 16, 0);
    u16 *idx = (u16 *)arena_alloc(scope.arena, (u64)segments * 24 * sizeof(u16), 16, 0);
    u32 v = 0, m = 0;
    for (u32 i = 0; i < land->land_path_count; i++) {
        const QvLandPath *path = &land->land_paths[i];
        if (path->kind != QV_PATH_STREAM || path->count < 2) continue;
        f32 arc[QV_LAND_PATH_POINTS];
        arc[0] = 0;
        for (u32 k = 1; k < path->count; k++) {
            const f32 dx = path->points[k][0] - path->points[k - 1][0], dz = path->points[k][1] - path->points[k - 1][1];
            arc[k] = arc[k - 1] + sqrtf(dx * dx + dz * dz);
        }
        for (u32 k = 0; k + 1 < path->count; k++) {
            const u32 base = v;
            for (u32 e = k; e <= k + 1; e++) {
                // The direction comes from the points on both sides of e, not from the segment.
                // Two segments meeting at a point thus compute the same cross-section there, and
                // the ribbon has no gap in a bend. Coinciding neighbours fall back to +x.
                const u32 a = e ? e - 1 : 0, b = e + 1 < path->count ? e + 1 : e;
                f32 dx = path->points[b][0] - path->points[a][0], dz = path->points[b][1] - path->points[a][1];
                const f32 l = sqrtf(dx * dx + dz * dz);
                dx = l > 0 ? dx / l : 1.0f, dz = l > 0 ? dz / l : 0.0f;
                // w is half the ribbon's width, widening from 5.2 at the start to 7.7 at 900 units
                // and beyond. At 450 units P is 0.5 and w is 5.2 + 0.25 * 5 = 6.45.
                const f32 P = clamp01(arc[e] / 900.0f), w = 5.2f + P * P * (7.5f - 5.0f * P);
                v3 n{0, 1, 0};
                if (k && path->fall[k - 1]) { // a waterfall faces upstream
                    const f32 nl = sqrtf(dx * dx + 0.0625f + dz * dz);
                    n = v3{-dx / nl, 0.25f / nl, -dz / nl};
                }
                for (u32 s = 0; s < 5; s++) {
                    const f32 off = w * (-1.0f + 0.5f * (f32)s);
                    pos[v] = v3{path->points[e][0] - dz * off, path->level[e] - 0.75f, path->points[e][1] + dx * off};
                    nor[v] = n;
                    // The first coordinate runs 0 to 1 across the stream; the second is the
                    // distance along it in world units, so it carries on unbroken from one segment
                    // to the next.
                    uv[v] = v2{0.25f * (f32)s, arc[e]};
                    v++;
                }
            }
            // Wound as the ground is, so the surface faces up and back-face culling keeps it.
            for (u32 s = 0; s < 4; s++) m = quad(idx, m, (u16)(base + 5 + s), (u16)(base + s));
        }
    }
    const u64 submesh = upload(p, v, m, idx, pos, nor, uv, nullptr);
    temp_scope_end(scope);
    return submesh;
}

// Places a submesh with an identity transform, because its vertices are already in world
// coordinates.
static u64 plain_instance(QvPresent *p, u64 submesh, u64 material)
{
    if (!material) return 0;  // its material failed to load
    SubMeshInstanceDesc d{};
    d.submesh = submesh;
    d.material = material;
    d.transform = LocalTransform{v3{0, 0, 0}, quat{0, 0, 0, 1}, v3{1, 1, 1}};
    return renderer_instantiate_submesh(p->renderer, &d, nullptr);
}

// ---- roads, posts and farmsteads ------------------------------------------------------------------

static MeshBuilderPart flat_part(u32 rgb)
{
    MeshBuilderPart part{};
    part.color = mesh_builder_color_from_hex(rgb);
    part.flat = 1;
    return part;
}

static void box_at(MeshBuilder *b, const MeshBuilderPart *part, v3 at, quat q, v3 size) { qv_part_box(b, part, at, q, size); }

// Adds roads with verges and fences, boundary posts and farmsteads to the shared builder. Nothing
// is uploaded here; the first flush after a tree band takes these parts along.
static void roads(QvPresent *p, const QvWorld *world)
{
    MeshBuilder *b = &p->land_builder;
    const QvLand *land = &p->land;
    const MeshBuilderPart surface = flat_part(0xCDB48A), verge = flat_part(0xA88F68), fence = flat_part(0x9A7048);
    for (u32 i = 0; i < land->land_path_count; i++) {
        const QvLandPath *path = &land->land_paths[i];
        if (path->kind == QV_PATH_STREAM) continue;
        for (u32 k = 0; k + 1 < path->count; k++) {
            const f32 x0 = path->points[k][0], z0 = path->points[k][1], dx = path->points[k + 1][0] - x0, dz = path->points[k + 1][1] - z0;
            const f32 len = sqrtf(dx * dx + dz * dz);
            if (len <= 0.0001f) continue;
            // Segments are cut into pieces of at least 6 units, or one piece if shorter. A length
            // of 20 gives 3 pieces of about 6.7.
            const u32 pieces = (u32)(len / 6.0f) > 0 ? (u32)(len / 6.0f) : 1;
            const f32 piece = len / (f32)pieces, yaw = atan2f(dx, dz);
            // The boxes have their length along z. The yaw turns z to the segment's heading and
            // the negative pitch lifts the far end on a climb; a rise of 2 over 20 units is about
            // 5.7 degrees.
            const f32 dl = path->level[k + 1] - path->level[k], pitch = -atanf(dl / len);
            const quat q = qv_quat_mul(qv_yaw_quat(yaw), quat{sinf(pitch * 0.5f), 0, 0, cosf(pitch * 0.5f)});
            for (u32 n = 0; n < pieces; n++) {
                const f32 t0 = (f32)n / (f32)pieces, t1 = (f32)(n + 1) / (f32)pieces, tm = 0.5f * (t0 + t1);
                const f32 ax = x0 + dx * t0, az = z0 + dz * t0, bx = x0 + dx * t1, bz = z0 + dz * t1;
                // The map already covers pieces whose two ends lie on it or within 0.5 of it. A
                // piece with one end outside is still drawn, so the road reaches the edge without
                // a gap.
                if (map_distance(ax, az) < 0.5f && map_distance(bx, bz) < 0.5f) continue;
                const f32 level = path->level[k] + dl * tm;
                const v3 at{x0 + dx * tm, level + 0.1f, z0 + dz * tm};
                // The extra 0.4 of length makes neighbouring pieces overlap, which hides cracks at
                // bends and changes of slope. The verge shares this centre but is 0.06 thinner, so
                // the road surface stands 0.03 above it and the two do not flicker.
                box_at(b, &surface, at, q, v3{2 * path->width, 0.16f, piece + 0.4f});
                const f32 reach = map_distance(ax, az);
                if (path->kind == QV_PATH_ROAD && reach < 360.0f)
                    box_at(b, &verge, at, q, v3{2 * path->width + 0.9f, 0.1f, piece + 0.4f});
                // Fences line roads within 260 units of the map, on every second piece, and stay
                // out of the sightline. Adding k to n shifts the alternation from one segment to
                // the next.
                if (path->kind != QV_PATH_ROAD || reach >= 260.0f || (k + n) % 2 || qv_land_in_sightline(ax, az, 160.0f))
                    continue;
                // (dz, -dx) / len is the unit vector across the road, scaled to stand 1.6 units
                // beyond its edge. The post takes the level at the piece's start and the rail the
                // level at its middle, so both follow the slope.
                const f32 side = path->width + 1.6f, sx = dz / len * side, sz = -dx / len * side;
                box_at(b, &fence, v3{ax + sx, path->level[k] + dl * t0 + 0.5f, az + sz}, q, v3{0.16f, 1, 0.16f});
                box_at(b, &fence, v3{x0 + dx * tm + sx, level + 0.75f, z0 + dz * tm + sz}, q, v3{0.08f, 0.1f, piece});
            }
        }
    }
    // Boundary posts just outside the map's edges; stone pillars at the corners of each line.
    MeshBuilderPart pillar = flat_part(0xB9B2A4), post = flat_part(0xF2EEE2), cap = flat_part(0x2F6FB0);
    pillar.gradient_bottom = 0.75f, pillar.gradient_top = 1.05f;
    const quat none{0, 0, 0, 1};
    for (u32 line = 0; line < 4; line++) {
        const bool along_x = line < 2;
        const f32 fixed = line == 0 ? -2.4f : line == 1 ? 98.4f : line == 2 ? -2.4f : 162.4f, end = along_x ? MAP_W : MAP_D;
        // The added 0.01 keeps the last post despite rounding: a 160-unit edge gets positions 0 to
        // 160, eleven in all, and a 96-unit edge seven.
        for (f32 t = 0; t <= end + 0.01f; t += 16.0f) {
            const f32 x = along_x ? t : fixed, z = along_x ? fixed : t;
            QvLandSample s;
            qv_land_height(land, world, x, z, 1, &s);
            // Leaves openings where a stream or road passes through the line, and keeps the view
            // clear.
            if (s.stream_distance < 7.0f || s.road_distance < 3.0f || qv_land_in_sightline(x, z, 40.0f)) continue;
            const bool corner = t < 0.1f || fabsf(t - end) < 0.1f;
            // Boxes are placed by their centre, so half the height is added to the ground, and the
            // cap rests on the full height. An ordinary post is 1.1 high, which puts its cap's
            // centre at 1.1 + 0.08 = 1.18.
            const v3 size = corner ? v3{0.9f, 1.8f, 0.9f} : v3{0.18f, 1.1f, 0.18f};
            const v3 top = corner ? v3{1.05f, 0.25f, 1.05f} : v3{0.24f, 0.16f, 0.24f};
            box_at(b, corner ? &pillar : &post, v3{x, s.height + 0.5f * size.y, z}, none, size);
            box_at(b, &cap, v3{x, s.height + size.y + 0.5f * top.y, z}, none, top);
        }
    }
    // Farmsteads at the sites (not the coast's harbour).
    const MeshBuilderPart wall = flat_part(0xB9B2A4), roof = flat_part(0x3D6FB8);
    for (u32 i = 0; i < land->land_site_count; i++) {
        if (i == 0 && land->land_built_county == 1) continue;
        const f32 hx = land->land_sites[i][0] + 14.0f, hz = land->land_sites[i][1] - 10.0f;
        QvLandSample s;
        qv_land_height(land, world, hx, hz, 1, &s);
        if (s.shore > 0.3f) continue;
        // One ground height, sampled at the house, serves both house and tower, so on a slope they
        // share a base level. The walls rise 6 and 13 units, and the roof cones start exactly
        // there.
        const f32 g = s.height;
        box_at(b, &wall, v3{hx, g + 3.0f, hz}, qv_yaw_quat(0.3f), v3{7, 6, 14});
        v3 from{hx, g + 6.0f, hz}, to{hx, g + 9.5f, hz};
        mesh_builder_cone(b, &roof, &from, &to, 5.6f, 4);
        const f32 tx = land->land_sites[i][0] + 11.636f, tz = land->land_sites[i][1] - 17.643f;
        box_at(b, &wall, v3{tx, g + 6.5f, tz}, none, v3{3.6f, 13, 3.6f});
        from = v3{tx, g + 13.0f, tz}, to = v3{tx, g + 22.0f, tz};
        mesh_builder_cone(b, &roof, &from, &to, 2.7f, 4);
    }
}

// ---- trees ------------------------------------------------------------------------------------------

static MeshBuilderPart shaded(u32 slot, u32 rgb, f32 bottom, f32 top)
{
    MeshBuilderPart part{};
    part.slot = slot;
    part.color = mesh_builder_color_from_hex(rgb);
    part.gradient_bottom = bottom, part.gradient_top = top;
    part.flat = 1;
    return part;
}

// Adds one tree whose kind, colour and shape follow from the hash. The distance, measured from the
// map's centre by the callers, sets the detail: within 260 units there is a trunk and the fullest
// crown, up to 650 a simpler crown, and beyond that the coarsest. For broadleaf trees h is a
// scale, not the full height.
static void land_tree(MeshBuilder *b, v3 at, f32 h, u32 hash, f32 distance, const QvCountyPalette *pal)
{
    // About a third of the trees are conifers, and ground above 40 bears nothing else.
    const bool conifer = unit_of(hash, SALT_KIND) < 0.32f || at.y > 40.0f;
    u32 colour = pal->colors[13];
    if (!conifer) {
        const f32 u2 = unit_of(hash, SALT_COLOUR);
        colour = pal->colors[10 + hash % 3];
        // Within 600 units about 7 in 100 broadleaf trees take palette colour 14 and another 4
        // take colour 15. One draw decides both, so the second limit is cumulative.
        if (distance < 600.0f) colour = u2 < 0.07f ? pal->colors[14] : u2 < 0.11f ? pal->colors[15] : colour;
    }
    const MeshBuilderPart crown = shaded(1, colour, 0.55f, 1.12f), trunk = shaded(1, 0x7A5234, 0.7f, 1.0f);
    const f32 u = unit_of(hash, SALT_CROWN);
    if (conifer) {
        if (distance < 260.0f) {
            const v3 top{at.x, at.y + h, at.z};
            mesh_builder_cylinder(b, &trunk, &at, &top, 0.22f * h, 0.16f * h, 5);
        }
        qv_prop_conifer(b, &crown, at, h, hash, distance < 260.0f ? 3 : distance < 650.0f ? 2 : 1, distance < 650.0f ? 8 : 5);
        return;
    }
    // With h = 1 and u = 0 the centre is at 2.525 and the radius is 1.5, so the crown starts near
    // 1.0 and hides the trunk's top at 1.5. A larger u raises and widens the crown together.
    const v3 centre{at.x, at.y + h * (2.525f + 0.45f * u), at.z};
    const f32 radius = (1.5f + 0.6f * u) * h;
    if (distance < 260.0f) {
        const v3 top{at.x, at.y + 1.5f * h, at.z};
        mesh_builder_cylinder(b, &trunk, &at, &top, 0.24f * h, 0.17f * h, 5);
        qv_prop_crown(b, &crown, centre, radius, hash, 3, 6);
        return;
    }
    const bool mid = distance < 650.0f;
    qv_part_sphere(b, &crown, centre, qv_yaw_quat(6.2831853f * unit_of(hash, SALT_TREE_SIZE)),
                   v3{radius, (1.275f + 0.51f * u) * h, radius}, mid ? 6 : 5, mid ? 4 : 3);
}

// One ring of the planting grid. lo and hi bound the distance from the map, lo excluded and hi
// included, so the rings join without overlapping. The start and end values are the map's extents
// widened by hi: 160 + 240 = 400 and 96 + 240 = 336. Farther rings plant sparser, and factor
// enlarges their trees.
struct Ring {
    f32 spacing, lo, hi, start, x_end, z_end, factor;
};
static const Ring RINGS[3] = {{7, 0, 240, -240, 400, 336, 1.0f},
                              {12, 240, 700, -700, 860, 796, 1.25f},
                              {24, 700, 1500, -1500, 1660, 1596, 1.8f}};

// The 40-unit clearing at (34, -64) stays empty of trees and hedges alike.
static bool in_clearing(f32 x, f32 z) { return (x - 34.0f) * (x - 34.0f) + (z + 64.0f) * (z + 64.0f) < 1600.0f; }

// Bands include their lower bound and exclude the upper, and the first and last are open outward.
// A z value therefore belongs to exactly one band, and no tree is planted twice or lost between
// steps.
static bool in_band(f32 z, u32 band)
{
    const f32 lo = BAND_START + BAND_DEPTH * (f32)band, hi = lo + BAND_DEPTH;
    return (band == 0 || z >= lo) && (band == TREE_BANDS - 1 || z < hi);
}

// Plants the trees whose final z lies in this band and returns how many. The last band also adds
// the hedgerows for the whole countryside. Candidates come from the jittered grids in RINGS and
// must pass the tests in turn, those without a land sample first.
static u32 tree_band(QvPresent *p, const QvWorld *world, u32 band, const QvCountyPalette *pal)
{
    const QvLand *land = &p->land;
    MeshBuilder *b = &p->land_builder;
    u32 planted = 0;
    for (u32 ring = 0; ring < 3; ring++) {
        const Ring &R = RINGS[ring];
        const u32 nx = (u32)((R.x_end - R.start) / R.spacing) + 1, nz = (u32)((R.z_end - R.start) / R.spacing) + 1;
        for (u32 iz = 0; iz < nz; iz++) {
            const f32 gz = R.start + R.spacing * (f32)iz;
            // Jitter moves a tree by at most 0.45 of the spacing, so a row with neither extreme in
            // the band can be skipped. This relies on the spread, at most 21.6 units, being
            // smaller than a band's depth.
            if (!in_band(gz + 0.45f * R.spacing, band) && !in_band(gz - 0.45f * R.spacing, band)) continue;
            for (u32 ix = 0; ix < nx; ix++) {
                // Ring, row and column occupy separate bits, so the number is unique while rows
                // and columns stay below 4096; the largest grid here has 132 of each. It seeds all
                // the draws for this tree.
                const u32 cell = (ring << 24) ^ (iz << 12) ^ ix;
                const f32 x = R.start + R.spacing * (f32)ix + (unit_of(cell, SALT_JITTER_X) - 0.5f) * 0.9f * R.spacing;
                const f32 z = gz + (unit_of(cell, SALT_JITTER_Z) - 0.5f) * 0.9f * R.spacing;
                // The row test above may let two bands visit the same row. Testing the jittered z
                // here gives the tree to just one of them.
                if (!in_band(z, band)) continue;
                const f32 d = map_distance(x, z);
                if (d <= R.lo || d > R.hi) continue;
                if (ring == 0 && qv_land_in_sightline(x, z, 150.0f)) continue;
                if (in_clearing(x, z)) continue;
                // Where the noise is low, just 4 in 100 candidates go on, which opens broad
                // glades.
                if (qv_fbm_noise(x, z, 0.0068f, 3, 31) < -0.12f && unit_of(cell, SALT_SPARSE) > 0.04f) continue;
                QvLandSample s;
                qv_land_height(land, world, x, z, 1, &s);
                if (s.shore > 0.02f) continue;
                const QvLandCover cover = qv_land_cover(land, x, z, &s);
                // The chance of a tree is 0.85 in full forest and 0.012 on open land without
                // settlement. With forest 0.5 and no settlement it is 0.425 + 0.006 = 0.431.
                if (unit_of(cell, SALT_TREE) > 0.85f * cover.forest + 0.05f * cover.settlement + 0.012f * (1.0f - cover.forest))
                    continue;
                const f32 h = (0.8f + 0.5f * unit_of(cell, SALT_TREE_SIZE)) * R.factor;
                const f32 dx = x - 80.0f, dz = z - 48.0f;
                // Sinking the base by 0.1 keeps it from showing a gap on sloping ground.
                land_tree(b, v3{x, s.height - 0.1f, z}, h, cell, sqrtf(dx * dx + dz * dz), pal);
                planted++;
            }
        }
    }
    if (band != TREE_BANDS - 1) return planted;
    // Hedgerows along the near edges of 46 x 32 fields.
    for (i32 v = -12; v <= 15; v++) {
        // Each row of fields slides sideways by its own random amount, so the cross hedges do not
        // line up from row to row.
        const f32 shift = 46.0f * unit_of((u32)(v + 100), SALT_HEDGE_ROW), z0 = 32.0f * (f32)v;
        for (i32 c = -12; c <= 16; c++) {
            const f32 x0 = 46.0f * (f32)c - shift;
            for (u32 edge = 0; edge < 2; edge++) {
                // Adding 100 keeps both numbers positive, and c + 100 spans 29 values, fewer than
                // 64, so ids do not collide. Edge 0 runs along x and edge 1 along z.
                const u32 id = (u32)((v + 100) * 64 + (c + 100)) * 2 + edge;
                if (unit_of(id, SALT_HEDGE_EDGE) >= 0.5f) continue;
                const f32 length = edge ? 32.0f : 46.0f;
                // The 46-unit side has plants at 3, 11.5, 20, 28.5, 37 and 45.5, the 32-unit side
                // the first four. The slot number t / 8.5 thus stays within 0 to 5, which fits the
                // eight values tid leaves per edge.
                for (f32 t = 3.0f; t < length; t += 8.5f) {
                    const f32 x = edge ? x0 : x0 + t, z = edge ? z0 + t : z0;
                    const u32 tid = id * 8 + (u32)(t / 8.5f);
                    if (map_distance(x, z) < 8.0f || unit_of(tid, SALT_HEDGE_KEEP) >= 0.42f || in_clearing(x, z)) continue;
                    if (qv_land_in_sightline(x, z, 150.0f)) continue;
                    QvLandSample s;
                    qv_land_height(land, world, x, z, 1, &s);
                    if (s.shore > 0.02f || s.road_distance < 5.0f || qv_land_cover(land, x, z, &s).field < 0.5f) continue;
                    const f32 dx = x - 80.0f, dz = z - 48.0f;
                    land_tree(b, v3{x, s.height - 0.1f, z}, 0.95f, tid, sqrtf(dx * dx + dz * dz), pal);
                    planted++;
                }
            }
        }
    }
    return planted;
}

// ---- flush, start and final -----------------------------------------------------------------------

// A fresh builder, on the build's arena when it has one: the bands start over on the pages
// the band before them touched, which are uploaded by then.
static void open_builder(QvPresent *p)
{
    if (p->land_builder_arena) arena_reset(p->land_builder_arena);
    else p->land_builder_arena = arena_create(JX_MB(256), JX_MB(4), __FILE__, __LINE__);
    MeshBuilderDesc d{};
    // Slot 0 takes roads, posts and farmsteads, slot 1 the trees. The flush below walks the same
    // two slots.
    d.slot_count = 2;
    mesh_builder_begin(&p->land_builder, p->land_builder_arena, &d);
}

// Finishes the builder and hands its submeshes to the two land layers, which own them from then
// on. With reopen set, the builder starts again on the reset arena; with 0, the arena is destroyed
// and a new build must open another.
void qv_land_flush_builder(QvPresent *p, u32 reopen)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MeshBuilderResult result;
    qv_present_finish_builder(p, &p->land_builder, scope.arena, &result);
    for (u32 i = 0; i < 2; i++) {
        QvMapLayer *layer = &p->land_layers[i];
        const MeshBuilderSlotResult *slot = &result.slots[i];
        for (u32 k = 0; k < slot->submesh_count; k++) {
            if (layer->part_count >= QV_MAP_LAYER_PARTS) {
                JX_LOG_ERROR("weather", "qv_land: layer % is full, dropping a part", i);
                // A submesh that finds no room belongs to no layer and would not be released
                // later, so it is destroyed here.
                renderer_destroy_submesh(p->renderer, slot->submeshes[k]);
                continue;
            }
            // Submesh and instance share an index, and destroy_countryside() releases them as a
            // pair.
            layer->submesh[layer->part_count] = slot->submeshes[k];
            layer->instance[layer->part_count++] = plain_instance(p, slot->submeshes[k], p->land_plain_materials[i]);
        }
    }
    // The result was built on the scratch arena, so the slots must have been read before this.
    temp_scope_end(scope);
    if (reopen) {
        open_builder(p);
        return;
    }
    arena_destroy(p->land_builder_arena);
    p->land_builder_arena = nullptr;
}

// Returns to an empty countryside from a finished or a half-done build. Instances go before the
// submeshes they draw.
static void destroy_countryside(QvPresent *p)
{
    RendererState *r = p->renderer;
    for (QvMapLayer &layer : p->land_layers) {
        for (u32 i = 0; i < layer.part_count; i++) {
            renderer_destroy_instance(r, layer.instance[i]);
            renderer_destroy_submesh(r, layer.submesh[i]);
        }
        layer.part_count = 0;
    }
    if (p->land_ground_instance) renderer_destroy_instance(r, p->land_ground_instance);
    if (p->land_stream_instance) renderer_destroy_instance(r, p->land_stream_instance);
    if (p->land_ground_submesh) renderer_destroy_submesh(r, p->land_ground_submesh);
    if (p->land_stream_submesh) renderer_destroy_submesh(r, p->land_stream_submesh);
    // The stream handles are assigned again only if the new map has streams. Left as they were,
    // they would be released a second time by the next rebuild.
    p->land_ground_instance = p->land_stream_instance = p->land_ground_submesh = p->land_stream_submesh = 0;
    // The puffs and the sea plane are kept and merely hidden. finish() shows just those the new
    // county needs.
    for (u64 puff : p->land_puffs) renderer_set_instance_visible(r, puff, 0);
    renderer_set_instance_visible(r, p->sea_plane, 0);
    // A build abandoned part way leaves its arenas behind.
    if (p->land_builder_arena) arena_destroy(p->land_builder_arena);
    if (p->land_scratch_arena) arena_destroy(p->land_scratch_arena);
    p->land_builder_arena = p->land_scratch_arena = nullptr;
}

// Step 0: clears the old countryside, plans the new one and allocates what the following steps
// fill. The county and the cleared fall count must be in place before plan(), which reads the one
// and appends to the other.
static void start(QvPresent *p, const QvWorld *world)
{
    destroy_countryside(p);
    p->land_built_county = p->town_county;
    p->land.land_built_county = p->town_county;
    p->land.fall_count = 0;
    p->land_tree_count = 0;
    p->land_ms_total = p->land_ms_slowest = 0;
    plan(p, world);
    open_builder(p);
    p->land_scratch_arena = arena_create(JX_MB(8), JX_MB(1), __FILE__, __LINE__);
    p->land_grid_x = (f32 *)arena_alloc(p->land_scratch_arena, GRID_CAPACITY * sizeof(f32), 16, 0);
    p->land_grid_z = (f32 *)arena_alloc(p->land_scratch_arena, GRID_CAPACITY * sizeof(f32), 16, 0);
    // The grid reaches 2620 units beyond the map in x and 2652 in z. The two line counts give the
    // vertex total, which must stay within 16-bit indices; hence the assertion before the arrays
    // are allocated.
    p->land_grid_width = (u16)qv_land_graded_steps(0, MAP_W, -2620, 2780, p->land_grid_x, GRID_CAPACITY);
    p->land_grid_depth = (u16)qv_land_graded_steps(0, MAP_D, -2652, 2748, p->land_grid_z, GRID_CAPACITY);
    const u32 n = (u32)p->land_grid_width * p->land_grid_depth;
    JX_ASSERTF(n <= 65535, "assert triggered: qv_land: ground grid exceeds u16 vertices");
    p->land_grid_positions = (f32 *)arena_alloc(p->land_scratch_arena, (u64)n * 3 * sizeof(f32), 16, 0);
    p->land_grid_attributes = (f32 *)arena_alloc(p->land_scratch_arena, (u64)n * 4 * sizeof(f32), 16, 0);
    p->land_step = 1;
}

// The fourth component is a plain parameter for the material, not opacity: the snow colour carries
// the snow line there.
static void set_colour(QvPresent *p, const char *name, u32 rgb, f32 alpha)
{
    f32 c[4];
    qv_srgb_to_linear(rgb, alpha, c);
    const vec4 v{c[0], c[1], c[2], c[3]};
    material_set_vec4(p->renderer, p->land_material, name, &v);
}

// The final step's work; the log line follows once its time is counted.
static void finish(QvPresent *p)
{
    RendererState *r = p->renderer;
    // Back to 0, so a further call to qv_land_build_step() begins a full rebuild.
    p->land_step = 0;
    arena_destroy(p->land_scratch_arena);
    p->land_scratch_arena = nullptr;
    // The four grid arrays lived in the arena just destroyed, so their pointers must not survive
    // it.
    p->land_grid_x = p->land_grid_z = p->land_grid_positions = p->land_grid_attributes = nullptr;
    // Uploads the last band's trees and the hedgerows, since the step after that band does not
    // flush, and closes the builder for good.
    qv_land_flush_builder(p, 0);
    const QvCountyPalette pal = qv_county_palette(p->land_built_county);
    if (pal.has_sea) {
        const LocalTransform sea{v3{1822, -1, 48}, quat{0, 0, 0, 1}, v3{3300, 0.4f, 6480}};
        renderer_set_instance_transform(r, p->sea_plane, &sea);
        renderer_set_instance_visible(r, p->sea_plane, 1);
    }
    u32 shown = 0;
    // Up to four puffs per fall, until the fixed pool runs out; later falls then get fewer or
    // none.
    for (u32 i = 0; i < p->land.fall_count; i++)
        for (u32 j = 0; j < 4 && shown < MAX_PUFFS; j++, shown++) {
            const u32 id = i * 4 + j;
            const f32 *f = p->land.falls[i];
            // Three separate draws per puff, id * 3 to id * 3 + 2, give x, z and tilt. The
            // quaternion takes tilt as its half angle, so a puff turns by up to 1.2 radians. Sizes
            // run 7, 9, 11, 13 while the height rises by 2.5 each time.
            const f32 tilt = 0.6f * unit_of(id * 3 + 2, SALT_PUFF), s = 7.0f + 2.0f * (f32)j;
            const LocalTransform t{v3{f[0] + 14.0f * unit_of(id * 3, SALT_PUFF) - 7.0f, f[1] + 2.0f + 2.5f * (f32)j,
                                      f[2] + 14.0f * unit_of(id * 3 + 1, SALT_PUFF) - 7.0f},
                                   quat{sinf(tilt), 0, 0, cosf(tilt)}, v3{s, s, 7.0385f + 2.011f * (f32)j}};
            renderer_set_instance_transform(r, p->land_puffs[shown], &t);
            renderer_set_instance_visible(r, p->land_puffs[shown], 1);
        }
    set_colour(p, "qv_meadow", pal.colors[0], 0);
    set_colour(p, "qv_meadow_dry", pal.colors[1], 0);
    set_colour(p, "qv_forest", pal.colors[2], 0);
    set_colour(p, "qv_rock", pal.colors[3], 0);
    set_colour(p, "qv_snow", pal.colors[4], pal.snow_line);
    set_colour(p, "qv_sand", pal.colors[5], pal.has_sea ? -0.6f : -100.0f);
    for (u32 i = 0; i < 4; i++) {
        f32 c[4];
        qv_srgb_to_linear(pal.colors[6 + i], 0, c);
        const vec4 v{c[0], c[1], c[2], c[3]};
        material_set_vec4_array(r, p->land_material, "qv_crops", i, &v);
    }
    material_set_texture(r, p->land_material, "qv_ground_tex", GpuTexture{p->ground_tex});
    // 46 by 32 is the field size that tree_band() uses for its hedgerows, so the two places should
    // change together.
    const vec4 rect{0, 0, MAP_W, MAP_D}, field{46, 32, 0.5f, 0};
    material_set_vec4(r, p->land_material, "qv_rect", &rect);
    material_set_vec4(r, p->land_material, "qv_field", &field);
    // Records which map build this countryside belongs to.
    p->land_built_map = p->map_build_count;
}

static void log_built(QvPresent *p)
{
    JX_LOG_INFO("weather",
                "qv_land: countryside built in % ms over staged frames (slowest % ms): % ground vertices, % trees, % paths, "
                "% falls, county %",
                fmt_prec(p->land_ms_total, 1), fmt_prec(p->land_ms_slowest, 1), p->land_ground_vertex_count,
                p->land_tree_count, p->land.land_path_count, p->land.fall_count, p->land_built_county);
}

// Runs one step and returns 1 on the last, 0 before that, so the caller repeats it until it gets
// 1. The position is kept in land_step. With 12 bands of rows, step 0 starts, 1 to 12 fill rows,
// 13 makes the meshes, 14 the roads, 15 to 110 alternate trees and flushes, and 111 finishes.
i32 qv_land_build_step(QvPresent *p, const QvWorld *world)
{
    const u64 t0 = qv_present_now_ns();
    const u32 s = p->land_step;
    if (s == 0) {
        start(p, world);
        // The start counts toward the total time but not toward the slowest step.
        p->land_ms_total += ms_since(t0);
        return 0;
    }
    const u32 D = steps_of_rows(p);
    i32 done = 0;
    if (s <= D) {
        ground_rows(p, world, ROWS_PER_STEP * (s - 1), ROWS_PER_STEP * s);
    } else if (s == D + 1) {
        p->land_ground_submesh = ground_mesh(p);
        p->land_ground_vertex_count = (u32)p->land_grid_width * p->land_grid_depth;
        p->land_ground_instance = plain_instance(p, p->land_ground_submesh, p->land_material);
        p->land_stream_submesh = stream_mesh(p);
        if (p->land_stream_submesh) p->land_stream_instance = plain_instance(p, p->land_stream_submesh, p->grid_material_a);
    } else if (s == D + 2) {
        roads(p, world);
    } else if (s <= D + 2 + 2 * TREE_BANDS) {
        // Even t plants band t / 2 and odd t flushes it. For t = 95 the test 47 + 1 < 48 fails and
        // the step does nothing, leaving the last band to finish().
        const u32 t = s - D - 3;
        if (t % 2 == 0) {
            const QvCountyPalette pal = qv_county_palette(p->land_built_county);
            p->land_tree_count += tree_band(p, world, t / 2, &pal);
        } else if (t / 2 + 1 < TREE_BANDS) {
            qv_land_flush_builder(p, 1);
        }
    } else {
        finish(p);
        done = 1;
    }
    // finish() has already set the step to 0; counting up after it would make the next build skip
    // its start.
    if (!done) p->land_step++;
    const f32 ms = ms_since(t0);
    p->land_ms_total += ms;
    if (ms > p->land_ms_slowest) p->land_ms_slowest = ms;
    if (done) log_built(p);
    return done;
}

void qv_district_label(u32 district, QvDistrictLabel *out)
{
    static const QvDistrictLabel k_labels[] = {
        {QV_TILE_FARM, 0, 9, 4, "WESTERN FARMS"},    {QV_TILE_FARM, 9, 14, 3, "RIVERSIDE FIELDS"},
        {QV_TILE_TOWN, 0, 20, 3, "TOWN"},            {QV_TILE_BRIDGE, 0, 20, 1, "BRIDGE"},
        {QV_TILE_FOREST, 0, 14, 4, "NORTH FOREST"},  {QV_TILE_FOREST, 14, 20, 4, "EASTWOOD"},
    };
    // A number beyond the table gets the last entry, so out is filled for any district: 9 gives
    // the same label as 5.
    const u32 last = JX_COUNTOF(k_labels) - 1;
    *out = k_labels[district < last ? district : last];
}
