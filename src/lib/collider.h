// collider.h: collider records (the ColliderBody component and its shape union), their world
// bounds, and the triangle-mesh collider builder.
//
// collider_build_triangle_mesh turns a triangle list into a self-contained TriMeshCollider
// blob: per-triangle x intervals and y/z bounds in parallel arrays, an implicit interval tree
// over the triangles sorted by lowest x, the triangles and their source indices. The blob
// holds only self-relative offsets, so it may be copied or moved as a block. Its working
// memory is the calling lane's temp arena; only the blob comes from the caller's allocator.
// Nothing is reported; misuse of the blob builder is fatal through its assertions.
#pragma once

#include "lib/base.h"
#include "lib/blob_asset.h"
#include "lib/math_types.h"
#include "lib/reflect.h"

struct Allocator;

enum ColliderType : u32 {
    ColliderType_Sphere = 0,
    ColliderType_Capsule = 1,
    ColliderType_Box = 2,
    ColliderType_Triangle = 3,
    ColliderType_Terrain = 4,
    ColliderType_TriMesh = 5,
};

struct SphereCollider {
    v3 center;
    f32 radius;
};
struct CapsuleCollider {
    v3 point_a;
    f32 radius;
    v3 point_b;
};
struct BoxCollider {
    v3 center;
    v3 half_size;
};
struct TriangleCollider {
    v3 point_a;
    v3 point_b;
    v3 point_c;
};

// The lowest and highest height of one terrain patch.
struct TerrainPatch {
    i16 lowest;
    i16 highest;
};

// A height field of (rows + 1) x (cols + 1) i16 heights, with coarser min/max tables.
struct TerrainCollider {
    const i16 *heights;
    const TerrainPatch *patches;
    const void *tiles;
    const void *quarters;
    const void *sections;
    i32 rows;
    i32 cols;
    i32 patches_per_row;
    i32 tiles_per_row;
    i32 quarters_per_row;
    i32 sections_per_row;
    i32 patch_rows;
    i32 tile_rows;
    i32 quarter_rows;
    i32 section_rows;
    v3 scale;
};

struct TriMeshCollider;

struct Collider {
    ColliderType type;
    union {
        SphereCollider sphere;
        CapsuleCollider capsule;
        BoxCollider box;
        TriangleCollider triangle;
        TerrainCollider terrain;
        const TriMeshCollider *trimesh;
    };
};

struct PhysicsFilter {
    u32 category;
    u32 mask;
    i32 group;
};

// The collider component of an entity.
struct ColliderBody {
    Collider collider;
    v3 pos;
    quat rot;
    f32 scale;
    PhysicsFilter filter;
};

// The marker component of colliders that never move.
struct StaticBody {
    u8 _;
};

struct IntervalTreeNode {
    f32 lowest_x;
    f32 highest_x;
    f32 subtree_highest_x; // highest x over the node's subtree
    u32 position;          // of its triangle within its bucket
};

// The root of a triangle-mesh collider blob; the six arrays share one entry order.
struct TriMeshCollider {
    BlobPtr min_x;     // f32
    BlobPtr max_x;     // f32
    BlobPtr yz;        // v4: lowest y, lowest z, -highest y, -highest z
    BlobPtr nodes;     // IntervalTreeNode
    BlobPtr triangles; // TriangleCollider
    BlobPtr source;    // i32: the input triangle of each entry
    v3 lowest;         // over all points; +infinity with no triangle
    v3 highest;        // -infinity with no triangle
};

static_assert(sizeof(TriangleCollider) == 36);
static_assert(sizeof(TerrainCollider) == 96);
static_assert(sizeof(Collider) == 104 && alignof(Collider) == 8);
static_assert(sizeof(PhysicsFilter) == 12);
static_assert(sizeof(ColliderBody) == 152 && alignof(ColliderBody) == 8);
static_assert(offsetof(ColliderBody, pos) == 104 && offsetof(ColliderBody, filter) == 136);
static_assert(sizeof(StaticBody) == 1);
static_assert(sizeof(IntervalTreeNode) == 16);
static_assert(sizeof(TriMeshCollider) == 120 && offsetof(TriMeshCollider, lowest) == 96 &&
              offsetof(TriMeshCollider, highest) == 108);

// World bounds of a collider under a body transform: lowest x, y, z in out[0..2], highest in
// out[3..5]. An unknown type gives zeros.
struct ColliderBounds {
    f32 lowest[3];
    f32 highest[3];
};

// T(p) = rotate(normalised rot, scale * p) + pos; a zero quaternion leaves only pos.
v3 collider_transform_point(v3 p, v3 pos, quat rot, f32 scale);
// Per-axis extents of a box of half extents h under rot.
v3 collider_box_extents(v3 h, quat rot);
ColliderBounds collider_terrain_bounds(const TerrainCollider *terrain, v3 pos, quat rot, f32 scale);
ColliderBounds collider_trimesh_bounds(const TriMeshCollider *mesh, v3 pos, quat rot, f32 scale);
ColliderBounds collider_body_bounds(const Collider *collider, v3 pos, quat rot, f32 scale);

// The working record of a grid build: entries are bucketed by cell, one interval tree each.
struct ColliderGrid {
    v3 origin;
    v3 cell_size;
    i32 cells[3];
    i32 cell_count;   // l
    i32 bucket_count; // l + 2, or 2 with fewer than 2 cells
    i32 item_count;
    i32 *bucket_start;
    i32 *bucket_count_of;
    // Per item (input order).
    ColliderBounds *item_bounds;
    i32 *item_bucket;
    // Per entry (bucket order).
    f32 *min_x;
    f32 *max_x;
    v4 *yz;
    IntervalTreeNode *nodes;
    ColliderBody *bodies;
    i32 *source;
};

void collider_grid_init(ColliderGrid *grid, v3 origin, v3 far_corner, const i32 cells[3]);
i32 collider_grid_bucket_of(const ColliderGrid *grid, const ColliderBounds *b);
void collider_grid_assign(ColliderGrid *grid, const ColliderBody *items, u32 lane, u32 lane_count);
void collider_grid_bucket_sort(ColliderGrid *grid);
void collider_grid_build_tree(ColliderGrid *grid, const ColliderBody *items, i32 bucket,
                              Arena *scratch);
void collider_grid_fill(ColliderGrid *grid, const ColliderBody *items, u32 lane, u32 lane_count);
// Fills the c nodes of an implicit complete tree (children 2b + 1, 2b + 2) in order from
// entries sorted by lowest x, then raises each parent's subtree value to its children's.
void interval_tree_fill(IntervalTreeNode *nodes, const f32 *sorted_min_x,
                        const f32 *sorted_max_x, u32 c);
// Stable sort of indices by f32 keys (four 8-bit passes on order-preserving u32 keys).
void collider_radix_sort_by_key(const f32 *keys, u32 *indices, u32 count, Arena *scratch);

// Builds the blob from points and i32 indices (three per triangle).
TriMeshCollider *collider_build_triangle_mesh(const v3 *points, const i32 *indices,
                                              i32 triangle_count, Allocator *allocator);

JX_TYPE_DECLARE(SphereCollider);
JX_TYPE_DECLARE(CapsuleCollider);
JX_TYPE_DECLARE(BoxCollider);
JX_TYPE_DECLARE(TriangleCollider);
JX_TYPE_DECLARE(TerrainCollider);
JX_TYPE_DECLARE(Collider);
JX_TYPE_DECLARE(PhysicsFilter);
JX_TYPE_DECLARE(ColliderBody);
JX_TYPE_DECLARE(StaticBody);
JX_TYPE_DECLARE(IntervalTreeNode);
JX_TYPE_DECLARE(TriMeshCollider);
