// Collider records, their world bounds and the triangle-mesh collider builder.
#include "lib/collider.h"

#include "lib/memory.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "lib/vec_math.h"

#include <math.h>
#include <string.h>

// Reflection ------------------------------------------------------------------------------------

JX_TYPE_DEFINE(SphereCollider, JX_FIELD(SphereCollider, center), JX_FIELD(SphereCollider, radius));
JX_TYPE_DEFINE(CapsuleCollider, JX_FIELD(CapsuleCollider, point_a), JX_FIELD(CapsuleCollider, radius),
               JX_FIELD(CapsuleCollider, point_b));
JX_TYPE_DEFINE(BoxCollider, JX_FIELD(BoxCollider, center), JX_FIELD(BoxCollider, half_size));
JX_TYPE_DEFINE(TriangleCollider, JX_FIELD(TriangleCollider, point_a),
               JX_FIELD(TriangleCollider, point_b), JX_FIELD(TriangleCollider, point_c));
// These members hold plain addresses, not self-relative offsets, so they are declared FIELD_OTHER
// instead of as blob arrays.
#define JX_RUNTIME_POINTER(T, m) JX_NOT_IN_TEXT(JX_FIELD_KIND(T, m, FIELD_OTHER))
JX_TYPE_DEFINE_NOTE(TerrainCollider, "heights: pointer (run-time height tables)",
                    JX_RUNTIME_POINTER(TerrainCollider, heights),
                    JX_RUNTIME_POINTER(TerrainCollider, patches),
                    JX_RUNTIME_POINTER(TerrainCollider, tiles),
                    JX_RUNTIME_POINTER(TerrainCollider, quarters),
                    JX_RUNTIME_POINTER(TerrainCollider, sections),
                    JX_FIELD(TerrainCollider, rows), JX_FIELD(TerrainCollider, cols),
                    JX_FIELD(TerrainCollider, patches_per_row),
                    JX_FIELD(TerrainCollider, tiles_per_row),
                    JX_FIELD(TerrainCollider, quarters_per_row),
                    JX_FIELD(TerrainCollider, sections_per_row),
                    JX_FIELD(TerrainCollider, patch_rows), JX_FIELD(TerrainCollider, tile_rows),
                    JX_FIELD(TerrainCollider, quarter_rows),
                    JX_FIELD(TerrainCollider, section_rows), JX_FIELD(TerrainCollider, scale));
JX_ENUM_DEFINE(ColliderType, "ColliderType", {"ColliderType_Sphere", 0},
               {"ColliderType_Capsule", 1}, {"ColliderType_Box", 2}, {"ColliderType_Triangle", 3},
               {"ColliderType_Terrain", 4}, {"ColliderType_TriMesh", 5});
// The third value is the member's size and the last its ColliderType tag. Both are literals, so
// they must be kept in step with the structs and the enum: a capsule is 12 + 4 + 12 = 28 bytes.
JX_UNION_DEFINE(ColliderShape, {"sphere", FIELD_STRUCT, 16, &jx_type_SphereCollider, 0},
                {"capsule", FIELD_STRUCT, 28, &jx_type_CapsuleCollider, 1},
                {"box", FIELD_STRUCT, 24, &jx_type_BoxCollider, 2},
                {"triangle", FIELD_STRUCT, 36, &jx_type_TriangleCollider, 3},
                {"terrain", FIELD_STRUCT, 96, &jx_type_TerrainCollider, 4},
                {"trimesh", FIELD_OTHER, 8, nullptr, 5});
// The shape union is anonymous: its field spans from its first member to the record's end.
consteval FieldDesc collider_shape_field()
{
    FieldDesc f = jx_field_make("", FIELD_UNION, offsetof(Collider, sphere),
                                sizeof(Collider) - offsetof(Collider, sphere));
    f.union_desc = &jx_union_ColliderShape;
    // Index 0 is type, the first field listed for Collider below; the tag has to stay first in
    // that list.
    f.union_tag_field = 0;
    return f;
}
JX_TYPE_DEFINE_NOTE(Collider, "trimesh: pointer (the union's trimesh and terrain members)",
                    JX_FIELD_ENUM(Collider, type, jx_enum_ColliderType), collider_shape_field());
JX_TYPE_DEFINE(PhysicsFilter, JX_FIELD(PhysicsFilter, category), JX_FIELD(PhysicsFilter, mask),
               JX_FIELD(PhysicsFilter, group));
JX_TYPE_DEFINE_NOTE(ColliderBody, "collider: holds pointers through its shape union",
                    JX_FIELD_STRUCT(ColliderBody, collider, jx_type_Collider),
                    JX_FIELD(ColliderBody, pos), JX_FIELD(ColliderBody, rot),
                    JX_FIELD(ColliderBody, scale),
                    JX_FIELD_STRUCT(ColliderBody, filter, jx_type_PhysicsFilter));
JX_TYPE_DEFINE(StaticBody, JX_FIELD(StaticBody, _));
JX_TYPE_DEFINE(IntervalTreeNode, JX_FIELD(IntervalTreeNode, lowest_x),
               JX_FIELD(IntervalTreeNode, highest_x), JX_FIELD(IntervalTreeNode, subtree_highest_x),
               JX_FIELD(IntervalTreeNode, position));
// Entry i of min_x, max_x, yz, triangles and source describes the same triangle, in order of
// lowest x. The nodes are in tree order instead and lead to such an entry through position.
JX_TYPE_DEFINE(TriMeshCollider, JX_FIELD_BLOB_ARRAY(TriMeshCollider, min_x, jx_type_f32),
               JX_FIELD_BLOB_ARRAY(TriMeshCollider, max_x, jx_type_f32),
               JX_FIELD_BLOB_ARRAY(TriMeshCollider, yz, jx_type_v4),
               JX_FIELD_BLOB_ARRAY(TriMeshCollider, nodes, jx_type_IntervalTreeNode),
               JX_FIELD_BLOB_ARRAY(TriMeshCollider, triangles, jx_type_TriangleCollider),
               JX_FIELD_BLOB_ARRAY(TriMeshCollider, source, jx_type_i32),
               JX_FIELD(TriMeshCollider, lowest), JX_FIELD(TriMeshCollider, highest));

// Bounds ----------------------------------------------------------------------------------------

static quat quat_normalized(quat q)
{
    f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negated test so that a NaN length is caught along with zero.
    if (!(len > 0.0f)) return quat{0.0f, 0.0f, 0.0f, 0.0f};
    return quat{q.x / len, q.y / len, q.z / len, q.w / len};
}

// Scale comes first, then rotation, then the move, so pos is neither scaled nor rotated.
v3 collider_transform_point(v3 p, v3 pos, quat rot, f32 scale)
{
    // quat_rotate of a zero quaternion gives zero: only pos is left.
    return v3_add(quat_rotate(quat_normalized(rot), v3_scale(p, scale)), pos);
}

// Rotates the three half axes and adds up their absolute parts per world axis, which gives the
// half size of the smallest upright box around the turned one. Half sizes (1, 2, 3) turned 90
// degrees about z give (2, 1, 3).
v3 collider_box_extents(v3 h, quat rot)
{
    quat q = quat_normalized(rot);
    v3 ax = quat_rotate(q, v3{h.x, 0, 0}), ay = quat_rotate(q, v3{0, h.y, 0}),
       az = quat_rotate(q, v3{0, 0, h.z});
    return v3{fabsf(ax.x) + fabsf(ay.x) + fabsf(az.x), fabsf(ax.y) + fabsf(ay.y) + fabsf(az.y),
              fabsf(ax.z) + fabsf(ay.z) + fabsf(az.z)};
}

static ColliderBounds bounds_around(v3 c, v3 e)
{
    return ColliderBounds{{c.x - e.x, c.y - e.y, c.z - e.z}, {c.x + e.x, c.y + e.y, c.z + e.z}};
}

// Starts from an inverted box, so the first point sets both sides; with n = 0 the inverted box is
// returned.
static ColliderBounds bounds_of_points(const v3 *p, u32 n)
{
    ColliderBounds b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (u32 i = 0; i < n; i++) {
        for (u32 a = 0; a < 3; a++) {
            f32 v = v3_get(p[i], a);
            b.lowest[a] = fminf(b.lowest[a], v);
            b.highest[a] = fmaxf(b.highest[a], v);
        }
    }
    return b;
}

// A local box (lo..hi) under the body transform: centre moved, extents under rot.
static ColliderBounds local_box_bounds(v3 lo, v3 hi, v3 pos, quat rot, f32 scale)
{
    v3 centre = v3_scale(v3_add(lo, hi), 0.5f);
    // The half size is scaled here because collider_box_extents only rotates, while the centre
    // gets its scale in collider_transform_point.
    v3 half = v3_scale(v3_sub(hi, lo), 0.5f * scale);
    return bounds_around(collider_transform_point(centre, pos, rot, scale), collider_box_extents(half, rot));
}

ColliderBounds collider_terrain_bounds(const TerrainCollider *t, v3 pos, quat rot, f32 scale)
{
    f32 lo = INFINITY, hi = -INFINITY;
    // The patch table already holds a lowest and highest per patch, so it is preferred; the single
    // heights are scanned only when there is no usable patch table.
    if (t->patches && t->patch_rows > 0 && t->patches_per_row > 0) {
        i64 n = (i64)t->patch_rows * t->patches_per_row;
        for (i64 i = 0; i < n; i++) {
            lo = fminf(lo, (f32)t->patches[i].lowest);
            hi = fmaxf(hi, (f32)t->patches[i].highest);
        }
    } else if (t->heights && t->rows >= 0 && t->cols >= 0) {
        // Heights sit at the cell corners, one more than the cells in each direction: 2 rows by 3
        // columns have 3 * 4 = 12. The 64-bit product cannot overflow.
        i64 n = ((i64)t->rows + 1) * ((i64)t->cols + 1);
        for (i64 i = 0; i < n; i++) {
            lo = fminf(lo, (f32)t->heights[i]);
            hi = fmaxf(hi, (f32)t->heights[i]);
        }
    }
    // Columns run along x and rows along z, both from the local origin; only the y range depends
    // on the tables.
    v3 a{0.0f, lo * t->scale.y, 0.0f};
    v3 b{(f32)t->cols * t->scale.x, hi * t->scale.y, (f32)t->rows * t->scale.z};
    return local_box_bounds(a, b, pos, rot, scale);
}

// Turns the stored local box instead of visiting the triangles. The result contains the mesh but
// can be larger than its tightest box once rot is not the identity.
ColliderBounds collider_trimesh_bounds(const TriMeshCollider *mesh, v3 pos, quat rot, f32 scale)
{
    return local_box_bounds(mesh->lowest, mesh->highest, pos, rot, scale);
}

// World-space box of one collider under its body's transform. The grid build calls it for each
// item, and the results decide both the bucket and the sort order there.
ColliderBounds collider_body_bounds(const Collider *c, v3 pos, quat rot, f32 scale)
{
    switch (c->type) {
    case ColliderType_Sphere: {
        f32 r = scale * c->sphere.radius;
        // Rotation moves an off-centre sphere but leaves its radius alone, so only the scale
        // enters r.
        return bounds_around(collider_transform_point(c->sphere.center, pos, rot, scale), v3{r, r, r});
    }
    case ColliderType_Capsule: {
        v3 p[2] = {collider_transform_point(c->capsule.point_a, pos, rot, scale),
                   collider_transform_point(c->capsule.point_b, pos, rot, scale)};
        ColliderBounds b = bounds_of_points(p, 2);
        f32 r = scale * c->capsule.radius;
        // A capsule is a sphere swept from one end to the other, so the box of the two ends grown
        // by the radius encloses it.
        for (u32 a = 0; a < 3; a++) b.lowest[a] -= r, b.highest[a] += r;
        return b;
    }
    case ColliderType_Box:
        return bounds_around(collider_transform_point(c->box.center, pos, rot, scale),
                             collider_box_extents(v3_scale(c->box.half_size, scale), rot));
    case ColliderType_Triangle: {
        v3 p[3] = {collider_transform_point(c->triangle.point_a, pos, rot, scale),
                   collider_transform_point(c->triangle.point_b, pos, rot, scale),
                   collider_transform_point(c->triangle.point_c, pos, rot, scale)};
        return bounds_of_points(p, 3);
    }
    case ColliderType_Terrain: return collider_terrain_bounds(&c->terrain, pos, rot, scale);
    case ColliderType_TriMesh: return collider_trimesh_bounds(c->trimesh, pos, rot, scale);
    }
    // A type outside the enum yields a zero-size box at the world origin, not at pos.
    return ColliderBounds{{0, 0, 0}, {0, 0, 0}};
}

// Grid build ------------------------------------------------------------------------------------

void collider_grid_init(ColliderGrid *grid, v3 origin, v3 far_corner, const i32 cells[3])
{
    grid->origin = origin;
    for (u32 a = 0; a < 3; a++) grid->cells[a] = cells[a];
    grid->cell_count = cells[0] * cells[1] * cells[2];
    // One bucket per cell, then one for items that span several cells and one for items with NaN
    // bounds: 8 cells make 10 buckets, with 8 and 9 the special ones. A single cell serves as its
    // own spanning bucket, so 2 are enough.
    grid->bucket_count = grid->cell_count < 2 ? 2 : grid->cell_count + 2;
    grid->cell_size = v3{(far_corner.x - origin.x) / (f32)cells[0],
                         (far_corner.y - origin.y) / (f32)cells[1],
                         (far_corner.z - origin.z) / (f32)cells[2]};
    // The caller must already have provided both arrays with room for bucket_count entries.
    for (i32 b = 0; b < grid->bucket_count; b++) grid->bucket_start[b] = grid->bucket_count_of[b] = 0;
}

// Values outside the grid land in the border cells: with origin 0, cell size 2 and 4 cells, 5
// gives 2, -3 gives 0 and 100 gives 3.
static i32 cell_of(const ColliderGrid *grid, u32 axis, f32 value)
{
    f32 f = floorf((value - v3_get(grid->origin, axis)) * (1.0f / v3_get(grid->cell_size, axis)));
    // Clamped while still a float, because converting an out-of-range float to i32 is undefined.
    i32 c = f < 0.0f ? 0 : (f > (f32)(grid->cells[axis] - 1) ? grid->cells[axis] - 1 : (i32)f);
    return c;
}

i32 collider_grid_bucket_of(const ColliderGrid *grid, const ColliderBounds *b)
{
    bool small = grid->cell_count < 2;
    // NaN has to be sorted out before cell_of, whose clamping comparisons would all be false for
    // it.
    for (u32 a = 0; a < 3; a++)
        if (isnan(b->lowest[a]) || isnan(b->highest[a])) return small ? 1 : grid->cell_count + 1;
    i32 lo[3], hi[3];
    for (u32 a = 0; a < 3; a++) {
        lo[a] = cell_of(grid, a, b->lowest[a]);
        hi[a] = cell_of(grid, a, b->highest[a]);
    }
    // z varies fastest, then y, then x: in a 2 by 3 by 4 grid, cell (1, 2, 3) is 3 + 4 * (2 + 1 *
    // 3) = 23, the last of 24.
    if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2])
        return lo[2] + grid->cells[2] * (lo[1] + lo[0] * grid->cells[1]);
    return small ? 0 : grid->cell_count;
}

// First step after collider_grid_init. Each lane writes only the entries of its own item range, so
// lanes can run side by side, but all must be done before collider_grid_bucket_sort reads
// item_bucket.
void collider_grid_assign(ColliderGrid *grid, const ColliderBody *items, u32 lane, u32 lane_count)
{
    // The range comes packed: the first item in the low 32 bits, the end in the high 32.
    u64 range = lane_range(lane, lane_count, (u32)grid->item_count);
    for (u32 i = (u32)range; i < (u32)(range >> 32); i++) {
        const ColliderBody *it = &items[i];
        grid->item_bounds[i] = collider_body_bounds(&it->collider, it->pos, it->rot, it->scale);
        grid->item_bucket[i] = collider_grid_bucket_of(grid, &grid->item_bounds[i]);
    }
}

// A counting sort of item numbers by bucket. It adds to bucket_count_of, which must be zero on
// entry as collider_grid_init leaves it. Buckets {1, 0, 1} give counts {1, 2}, starts {0, 1} and
// source {1, 0, 2}.
void collider_grid_bucket_sort(ColliderGrid *grid)
{
    for (i32 i = 0; i < grid->item_count; i++) grid->bucket_count_of[grid->item_bucket[i]]++;
    i32 running = 0;
    for (i32 b = 0; b < grid->bucket_count; b++) {
        grid->bucket_start[b] = running;
        running += grid->bucket_count_of[b];
    }
    // Stable: items keep their input order inside a bucket. The inverse map is the source.
    for (i32 b = 0; b < grid->bucket_count; b++) grid->bucket_count_of[b] = 0;
    for (i32 i = 0; i < grid->item_count; i++) {
        i32 b = grid->item_bucket[i];
        // The counter doubles as the write position and ends up holding the bucket's full count
        // again, which collider_grid_build_tree needs.
        grid->source[grid->bucket_start[b] + grid->bucket_count_of[b]++] = i;
    }
}

// Maps a float to an integer that sorts the same way. Negative floats have larger bits the further
// they are below zero, so they are inverted; the others get the top bit set. -1 becomes
// 0x407FFFFF, 0 becomes 0x80000000 and 1 becomes 0xBF800000.
static u32 ordered_key(f32 f)
{
    u32 bits;
    memcpy(&bits, &f, 4);
    return (bits & 0x80000000u) ? ~bits : bits ^ 0x80000000u;
}

// Sorts indices in place by the key each one refers to; keys itself is not reordered. Equal keys
// keep their order. It works byte by byte from the lowest up, moving keys and indices together
// between two pairs of arrays.
void collider_radix_sort_by_key(const f32 *keys, u32 *indices, u32 count, Arena *scratch)
{
    if (count < 2) return;
    TempScope scope = temp_scope_begin(scratch);
    u32 *k0 = (u32 *)arena_alloc(scope.arena, (u64)count * 4, 16, 0);
    u32 *k1 = (u32 *)arena_alloc(scope.arena, (u64)count * 4, 16, 0);
    u32 *v1 = (u32 *)arena_alloc(scope.arena, (u64)count * 4, 16, 0);
    u32 *hist = (u32 *)arena_alloc(scope.arena, 4 * 256 * 4, 16, 1);
    for (u32 i = 0; i < count; i++) {
        k0[i] = ordered_key(keys[indices[i]]);
        // All four histograms can be filled in one pass, since the number of times a byte value
        // occurs does not depend on the order of the keys.
        for (u32 p = 0; p < 4; p++) hist[p * 256 + ((k0[i] >> (8 * p)) & 0xFF)]++;
    }
    u32 *src_k = k0, *src_v = indices, *dst_k = k1, *dst_v = v1;
    for (u32 p = 0; p < 4; p++) {
        u32 *h = &hist[p * 256];
        u32 sum = 0;
        // Turns counts into first positions: {2, 0, 3} becomes {0, 2, 2}.
        for (u32 d = 0; d < 256; d++) {
            u32 c = h[d];
            h[d] = sum;
            sum += c;
        }
        // Going forward keeps equal bytes in their earlier order, without which a later pass would
        // undo the work of the passes before it.
        for (u32 i = 0; i < count; i++) {
            u32 at = h[(src_k[i] >> (8 * p)) & 0xFF]++;
            dst_k[at] = src_k[i];
            dst_v[at] = src_v[i];
        }
        u32 *t = src_k; src_k = dst_k; dst_k = t;
        t = src_v; src_v = dst_v; dst_v = t;
    }
    // Four passes: the sorted values are back in the caller's array.
    temp_scope_end(scope);
}

void interval_tree_fill(IntervalTreeNode *nodes, const f32 *sorted_min_x, const f32 *sorted_max_x,
                        u32 c)
{
    if (c == 0) return;
    // In-order walk of the implicit tree without recursion: descend left, visit, go right.
    u32 stack[64]; // the tree's depth is below 32
    u32 depth = 0, k = 0, slot = 0;
    // Slot i has its children at 2 * i + 1 and 2 * i + 2, and visiting in order hands out k in
    // ascending lowest x. With c = 4 the visits go to slots 3, 1, 0, 2, so the root gets entry 2.
    while (slot < c || depth > 0) {
        while (slot < c) {
            stack[depth++] = slot;
            slot = 2 * slot + 1;
        }
        slot = stack[--depth];
        nodes[slot] = IntervalTreeNode{sorted_min_x[k], sorted_max_x[k], sorted_max_x[k], k};
        k++;
        slot = 2 * slot + 2;
    }
    // A child's slot is higher than its parent's, so going backwards each node's maximum is
    // complete before it is passed up. With c = 1 the loop does not run.
    for (u32 i = c - 1; i >= 1; i--) {
        IntervalTreeNode *parent = &nodes[(i - 1) / 2];
        if (nodes[i].subtree_highest_x > parent->subtree_highest_x)
            parent->subtree_highest_x = nodes[i].subtree_highest_x;
    }
}

// Sorts one bucket's part of source by lowest x and builds its tree at the same place in nodes. It
// needs the starts and counts from collider_grid_bucket_sort and has to run before
// collider_grid_fill, which copies in the final source order.
void collider_grid_build_tree(ColliderGrid *grid, const ColliderBody *, i32 bucket, Arena *scratch)
{
    i32 start = grid->bucket_start[bucket], c = grid->bucket_count_of[bucket];
    if (c == 0) return;
    // Per item lowest x, then the bucket's entries sorted by it.
    TempScope scope = temp_scope_begin(scratch);
    // Holds a key for every item, not just this bucket's, because the entries of source are item
    // numbers and the sort looks keys up by them.
    f32 *lowest = (f32 *)arena_alloc(scope.arena, (u64)grid->item_count * 4, 16, 0);
    for (i32 i = 0; i < grid->item_count; i++) lowest[i] = grid->item_bounds[i].lowest[0];
    collider_radix_sort_by_key(lowest, (u32 *)&grid->source[start], (u32)c, scope.arena);
    f32 *mn = (f32 *)arena_alloc(scope.arena, (u64)c * 4, 16, 0);
    f32 *mx = (f32 *)arena_alloc(scope.arena, (u64)c * 4, 16, 0);
    // Read through source after the sort, so both arrays come out in sorted order.
    for (i32 k = 0; k < c; k++) {
        mn[k] = grid->item_bounds[grid->source[start + k]].lowest[0];
        mx[k] = grid->item_bounds[grid->source[start + k]].highest[0];
    }
    // The node positions count from the bucket's start, so a reader has to add bucket_start to
    // reach an entry of the grid's arrays.
    interval_tree_fill(&grid->nodes[start], mn, mx, (u32)c);
    temp_scope_end(scope);
}

// Last step: copies bounds and bodies into source order, so that entry i of the output arrays
// belongs to item source[i]. Lanes write separate ranges.
void collider_grid_fill(ColliderGrid *grid, const ColliderBody *items, u32 lane, u32 lane_count)
{
    u64 range = lane_range(lane, lane_count, (u32)grid->item_count);
    for (u32 i = (u32)range; i < (u32)(range >> 32); i++) {
        i32 d = grid->source[i];
        const ColliderBounds *b = &grid->item_bounds[d];
        grid->min_x[i] = b->lowest[0];
        grid->max_x[i] = b->highest[0];
        // With the highest values negated, an overlap test in y and z is four comparisons in the
        // same direction. y from 1 to 3 and z from 2 to 5 are stored as {1, 2, -3, -5}.
        grid->yz[i] = v4{b->lowest[1], b->lowest[2], -b->highest[1], -b->highest[2]};
        grid->bodies[i] = items[d];
    }
}

// Triangle-mesh blob ----------------------------------------------------------------------------

template <typename T> static T *scratch_array(Arena *a, i32 n, u32 zero = 0)
{
    // At least one element is requested, so an empty mesh still gets arrays.
    return (T *)arena_alloc(a, (u64)(n > 0 ? n : 1) * sizeof(T), 16, zero);
}

// Wraps each triangle in a body, runs them through a one-cell grid to get them sorted by lowest x
// with an interval tree on top, and copies the outcome into a single blob from allocator. A
// negative triangle_count is treated as 0.
TriMeshCollider *collider_build_triangle_mesh(const v3 *points, const i32 *indices,
                                              i32 triangle_count, Allocator *allocator)
{
    i32 n = triangle_count > 0 ? triangle_count : 0;
    TempScope scope = temp_scope_begin(scratch_arena(allocator));
    Arena *a = scope.arena;

    // Zeroed, so the position and filter fields that the loop does not set are 0.
    ColliderBody *items = scratch_array<ColliderBody>(a, n, 1);
    v3 lowest{INFINITY, INFINITY, INFINITY}, highest{-INFINITY, -INFINITY, -INFINITY};
    for (i32 t = 0; t < n; t++) {
        ColliderBody *b = &items[t];
        b->collider.type = ColliderType_Triangle;
        v3 *corner[3] = {&b->collider.triangle.point_a, &b->collider.triangle.point_b,
                         &b->collider.triangle.point_c};
        for (u32 k = 0; k < 3; k++) {
            v3 p = points[indices[3 * t + (i32)k]];
            *corner[k] = p;
            lowest = v3{fminf(lowest.x, p.x), fminf(lowest.y, p.y), fminf(lowest.z, p.z)};
            highest = v3{fmaxf(highest.x, p.x), fmaxf(highest.y, p.y), fmaxf(highest.z, p.z)};
        }
        // The identity rotation is needed: with a zero quaternion collider_transform_point would
        // collapse the corners onto pos.
        b->rot = quat{0, 0, 0, 1};
        b->scale = 1.0f;
    }

    ColliderGrid grid{};
    grid.item_count = n;
    i32 one[3] = {1, 1, 1};
    // One cell means two buckets. The arrays must exist before collider_grid_init, which clears
    // them.
    grid.bucket_start = scratch_array<i32>(a, 2, 1);
    grid.bucket_count_of = scratch_array<i32>(a, 2, 1);
    // The margin gives a flat mesh a cell with some thickness: at y = 0 throughout, the cell is
    // 0.02 high instead of 0, and cell_of divides by that size.
    collider_grid_init(&grid, v3_sub(lowest, v3{0.01f, 0.01f, 0.01f}),
                       v3_add(highest, v3{0.01f, 0.01f, 0.01f}), one);
    grid.item_bounds = scratch_array<ColliderBounds>(a, n);
    grid.item_bucket = scratch_array<i32>(a, n);
    grid.min_x = scratch_array<f32>(a, n);
    grid.max_x = scratch_array<f32>(a, n);
    grid.yz = scratch_array<v4>(a, n);
    grid.nodes = scratch_array<IntervalTreeNode>(a, n, 1);
    grid.bodies = scratch_array<ColliderBody>(a, n);
    grid.source = scratch_array<i32>(a, n);
    // The four steps depend on each other in this order. Lane 0 of 1 covers the whole item range
    // on the calling thread.
    if (n > 0) {
        collider_grid_assign(&grid, items, 0, 1);
        collider_grid_bucket_sort(&grid);
        for (i32 b = 0; b < grid.bucket_count; b++) collider_grid_build_tree(&grid, items, b, a);
        collider_grid_fill(&grid, items, 0, 1);
    }

    BlobBuilder bb;
    blob_builder_begin(&bb, a);
    // The first allocation has logical offset 0, so the record is at the start of the blob and the
    // returned pointer can be used as a TriMeshCollider directly.
    TriMeshCollider *root = (TriMeshCollider *)blob_builder_alloc(&bb, sizeof(TriMeshCollider), 8).ptr;
    u32 count = (u32)n;
    f32 *min_x = (f32 *)blob_builder_array(&bb, &root->min_x, count, 4, 4, type_hash32("f32"));
    f32 *max_x = (f32 *)blob_builder_array(&bb, &root->max_x, count, 4, 4, type_hash32("f32"));
    v4 *yz = (v4 *)blob_builder_array(&bb, &root->yz, count, 16, 4, type_hash32("v4"));
    IntervalTreeNode *nodes = (IntervalTreeNode *)blob_builder_array(
        &bb, &root->nodes, count, 16, 4, type_hash32("IntervalTreeNode"));
    TriangleCollider *tris = (TriangleCollider *)blob_builder_array(
        &bb, &root->triangles, count, 36, 4, type_hash32("TriangleCollider"));
    i32 *source = (i32 *)blob_builder_array(&bb, &root->source, count, 4, 4, type_hash32("i32"));
    // Must happen before finish, which copies the scratch blocks as they are at that moment.
    for (u32 i = 0; i < count; i++) {
        min_x[i] = grid.min_x[i];
        max_x[i] = grid.max_x[i];
        yz[i] = grid.yz[i];
        nodes[i] = grid.nodes[i];
        tris[i] = grid.bodies[i].collider.triangle;
        // Leads from the sorted position back to the triangle's number in the caller's indices.
        source[i] = grid.source[i];
    }
    // The exact bounds of the points, without the margin given to the grid.
    root->lowest = lowest;
    root->highest = highest;
    // The raw variant is used because the root does not begin with a BlobAssetHeader. The result
    // is null when the allocator runs out.
    TriMeshCollider *blob = (TriMeshCollider *)blob_builder_finish_raw(&bb, allocator, nullptr);
    // Both calls rewind the scratch arena, so the result must not live on it.
    blob_builder_end(&bb);
    temp_scope_end(scope);
    return blob;
}
