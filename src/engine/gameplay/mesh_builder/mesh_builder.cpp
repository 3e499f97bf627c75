// The mesh builder: shapes generated into a scratch mesh, placed, coloured and appended to
// their slots; finish uploads the slots.
#include "engine/gameplay/mesh_builder/mesh_builder.h"

#include "lib/thread_context.h"
#include "lib/vec_math.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Sets up the builder before an adder may run. The slot arrays are allocated here, but each slot's
// mesh waits for builder_slot, so a slot that is never drawn into costs only its records.
void mesh_builder_begin(MeshBuilder *builder, Arena *arena, const MeshBuilderDesc *desc)
{
    JX_ASSERTF(desc->slot_count != 0, "assert triggered: mesh_builder_begin: slot_count is 0");
    // Clears the whole record, so a builder begun again loses its earlier slots and colliders.
    memset(builder, 0, sizeof *builder);
    builder->arena = arena;
    arena_allocator(&builder->allocator, arena);
    builder->slot_count = desc->slot_count;
    builder->stream_flags = desc->stream_flags;
    builder->vertex_capacity = desc->vertex_capacity ? desc->vertex_capacity : 1024;
    builder->index_capacity = desc->index_capacity ? desc->index_capacity : 4096;
    Allocator *al = &builder->allocator;
    builder->slots = (PgMesh *)al->alloc(al->user, (u64)desc->slot_count * sizeof(PgMesh), 16, 1);
    builder->slot_used = (u32 *)al->alloc(al->user, (u64)desc->slot_count * sizeof(u32), 16, 1);
    pg_mesh_init(&builder->scratch, arena, 1024, 4096);
    grow_array_init(&builder->colliders, al, 16);
}

// Applies the column-major matrix as an affine transform: e[12] to e[14] are the translation and
// the bottom row is ignored, so there is no perspective divide.
static v3 place_point(const mat4 *m, v3 p)
{
    const f32 *e = m->m;
    return v3{e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12],
              e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13],
              e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14]};
}

// The inverse transpose of the placement's upper-left 3 x 3 (row-major out[row][col]), so
// normals stay perpendicular to sheared or unevenly scaled faces; zeros when singular.
static void normal_matrix(const mat4 *m, f32 out[3][3])
{
    // a[r][c] = element at row r, column c.
    f32 a[3][3];
    // The matrix is stored by columns, so row r of column c is at c * 4 + r; swapping the two
    // would transpose the result and turn normals the wrong way under rotation.
    for (u32 r = 0; r < 3; r++)
        for (u32 c = 0; c < 3; c++) a[r][c] = m->m[c * 4 + r];
    f32 cof[3][3];
    // The minus signs of the odd cofactors are folded in by swapping their products. A scale of
    // (2, 1, 1) gives cofactors 1, 2, 2 on the diagonal and det 2, so the result is 0.5, 1, 1.
    cof[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    cof[0][1] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    cof[0][2] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    cof[1][0] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    cof[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    cof[1][2] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    cof[2][0] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    cof[2][1] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    cof[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    // Expanding along the first row reuses the cofactors. The division by det below also carries
    // its sign, which keeps normals on the right side under a mirror.
    f32 det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
    // (A^-1)^T = cofactor matrix / det.
    for (u32 r = 0; r < 3; r++)
        for (u32 c = 0; c < 3; c++) out[r][c] = det != 0.0f ? cof[r][c] / det : 0.0f;
}

// Returns the slot's mesh, initialising it on the first request with the capacities and streams
// chosen at begin. Later requests return the same mesh with its contents kept.
static PgMesh *builder_slot(MeshBuilder *builder, u32 slot)
{
    JX_ASSERTF(slot < builder->slot_count,
               "assert triggered: mesh_builder: slot % past the % the builder was begun with", slot,
               builder->slot_count);
    PgMesh *mesh = &builder->slots[slot];
    if (!builder->slot_used[slot]) {
        pg_mesh_init(mesh, builder->arena, builder->vertex_capacity, builder->index_capacity);
        if (builder->stream_flags) pg_mesh_enable_streams(mesh, builder->stream_flags);
        builder->slot_used[slot] = 1;
    }
    return mesh;
}

// Appends vertex i of the source (with its colour and aux when the source has them) under a
// given normal.
static void copy_vertex(PgMesh *dst, const PgMesh *src, u32 i, const v3 *normal)
{
    // The append comes first because it yields the index the optional streams are written at. Both
    // meshes must have a stream before it is copied, since the array is only meaningful where the
    // flag is set.
    u32 v = pg_mesh_add_vertex(dst, &src->positions.data[i], normal, src->uvs.data[i]);
    if ((src->flags & PG_MESH_COLORS) && (dst->flags & PG_MESH_COLORS))
        dst->colors.data[v] = src->colors.data[i];
    if ((src->flags & PG_MESH_AUX) && (dst->flags & PG_MESH_AUX)) dst->aux.data[v] = src->aux.data[i];
}

// Appends every source vertex in one go: the streams present in the slot get the source's
// values, or the defaults a vertex append would give.
static void copy_vertices(PgMesh *dst, const PgMesh *src)
{
    // The old count is kept in at before anything changes, and the reserve comes before any
    // pointer is formed because growing may move the arrays.
    u32 n = src->positions.count, at = dst->positions.count;
    pg_mesh_reserve(dst, n, 0);
    memcpy(dst->positions.data + at, src->positions.data, (u64)n * sizeof(v3));
    memcpy(dst->normals.data + at, src->normals.data, (u64)n * sizeof(v3));
    memcpy(dst->uvs.data + at, src->uvs.data, (u64)n * sizeof(v2));
    dst->positions.count = dst->normals.count = dst->uvs.count = at + n;
    // Each stream the slot has must end at the same count as the positions, even when the source
    // lacks it, or later vertices would read another vertex's data.
    if (dst->flags & PG_MESH_COLORS) {
        v4 *c = dst->colors.data + at;
        if (src->flags & PG_MESH_COLORS) memcpy(c, src->colors.data, (u64)n * sizeof(v4));
        else
            for (u32 i = 0; i < n; i++) c[i] = v4{1.0f, 1.0f, 1.0f, 1.0f};
        dst->colors.count = at + n;
    }
    if (dst->flags & PG_MESH_AUX) {
        u32 *a = dst->aux.data + at;
        if (src->flags & PG_MESH_AUX) memcpy(a, src->aux.data, (u64)n * sizeof(u32));
        else memset(a, 0, (u64)n * sizeof(u32));
        dst->aux.count = at + n;
    }
    // The source normals are only a starting value here; mesh_builder_append recomputes this range
    // once the vertices are placed.
    if (dst->flags & PG_MESH_OUTLINE_NORMALS) {
        memcpy(dst->outline_normals.data + at, src->normals.data, (u64)n * sizeof(v3));
        dst->outline_normals.count = at + n;
    }
}

// Works in three passes: copy the source into the slot, place and deform the new vertices while
// measuring their height range, then colour them. The order matters, since gradients and callbacks
// need final positions. The source itself is left unchanged, and vertices of earlier parts are not
// touched by the loops here.
void mesh_builder_append(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                         const PgMesh *source)
{
    PgMesh *slot = builder_slot(builder, part->slot);
    // Both values at zero mean no gradient, so a single zero end is still valid: bottom 0 and top
    // 1 fades up from black.
    bool gradient = part->gradient_bottom != 0.0f || part->gradient_top != 0.0f;
    bool colored = part->color.w > 0.0f || part->color_fn || gradient;
    u32 flags = (source->flags | builder->stream_flags) & 7u;
    if (colored) flags |= PG_MESH_COLORS;
    if (part->aux != 0 || part->aux_fn) flags |= PG_MESH_AUX;
    // Streams must be on before the copy, because the copy helpers look at the slot's flags to
    // decide what to fill.
    pg_mesh_enable_streams(slot, flags);
    // Marks where this part begins; the index offsets and both later loops depend on it.
    u32 base = slot->positions.count;

    f32 nm[3][3];
    normal_matrix(placement, nm);

    if (!part->flat) {
        copy_vertices(slot, source);
        // Rounds down to whole triangles, so 8 indices give 6 and the last 2 are dropped.
        u32 tri_indices = source->indices.count / 3 * 3;
        pg_mesh_reserve(slot, 0, tri_indices);
        u32 *dst = slot->indices.data + slot->indices.count;
        // Source indices count from 0 and must be shifted past the slot's earlier vertices: with
        // base 24, index 2 becomes 26.
        for (u32 i = 0; i < tri_indices; i++) dst[i] = base + source->indices.data[i];
        slot->indices.count += tri_indices;
    } else {
        u32 tri_indices = source->indices.count / 3 * 3;
        const v3 *p = source->positions.data;
        // Vertices are not shared here, so 12 triangles become 36 vertices. The face normal is
        // taken in the source's space, because the loop below transforms it like a smooth one; a
        // triangle without area gets a zero normal.
        for (u32 t = 0; t < tri_indices; t += 3) {
            u32 i0 = source->indices.data[t], i1 = source->indices.data[t + 1],
                i2 = source->indices.data[t + 2];
            v3 n = v3_normalize_or_zero(v3_cross(v3_sub(p[i1], p[i0]), v3_sub(p[i2], p[i0])));
            u32 v = slot->positions.count;
            copy_vertex(slot, source, i0, &n);
            copy_vertex(slot, source, i1, &n);
            copy_vertex(slot, source, i2, &n);
            pg_mesh_add_triangle(slot, v, v + 1, v + 2);
        }
    }

    u32 end = slot->positions.count;
    // Starts the range inside out at the float limits, so the first vertex sets both ends.
    f32 min_y = 3.4028235e38f, max_y = -3.4028235e38f;
    for (u32 v = base; v < end; v++) {
        v3 pos = place_point(placement, slot->positions.data[v]);
        // The callback sees placed coordinates, and it runs before the height range is measured so
        // that the gradient follows the deformed shape.
        if (part->deform_fn) part->deform_fn(&pos, part->user);
        slot->positions.data[v] = pos;
        v3 n = slot->normals.data[v];
        v3 tn{nm[0][0] * n.x + nm[0][1] * n.y + nm[0][2] * n.z,
              nm[1][0] * n.x + nm[1][1] * n.y + nm[1][2] * n.z,
              nm[2][0] * n.x + nm[2][1] * n.y + nm[2][2] * n.z};
        // The inverse transpose does not keep lengths, so the normal is made unit again; a
        // singular placement leaves it zero.
        slot->normals.data[v] = v3_normalize_or_zero(tn);
        min_y = pos.y < min_y ? pos.y : min_y;
        max_y = pos.y > max_y ? pos.y : max_y;
    }

    bool outline = (slot->flags & PG_MESH_OUTLINE_NORMALS) != 0;
    // Has to follow the loop above, as it works on the placed positions of this part.
    if (outline) pg_mesh_outline_normals(slot, base, 1e-4f);

    // Tests this part's flags and not the slot's: a slot that has colours from an earlier part
    // does not by itself need this pass.
    if (!(flags & (PG_MESH_COLORS | PG_MESH_AUX))) return;
    for (u32 v = base; v < end; v++) {
        const v3 *pos = &slot->positions.data[v];
        // Callbacks receive the outline normal when the slot has that stream, otherwise the
        // shading normal.
        const v3 *n = outline ? &slot->outline_normals.data[v] : &slot->normals.data[v];
        if (colored) {
            // Height runs from 0 at the lowest vertex to 1 at the highest. With a range of 2 to 6,
            // y = 3 gives 0.25, and a gradient from 0.4 to 1 then gives 0.55. A part without
            // height takes 1, the top value, which avoids dividing by zero.
            f32 h = max_y > min_y ? (pos->y - min_y) / (max_y - min_y) : 1.0f;
            f32 g = gradient ? part->gradient_bottom + (part->gradient_top - part->gradient_bottom) * h
                             : 1.0f;
            // An alpha of 0 keeps the colour already copied into the slot: the source's own, or
            // white when it had none.
            v4 c = part->color.w > 0.0f ? part->color : slot->colors.data[v];
            if (part->color_fn) {
                f32 w = part->color_fn(pos, n, part->user);
                w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
                c = v4{c.x + (part->alt_color.x - c.x) * w, c.y + (part->alt_color.y - c.y) * w,
                       c.z + (part->alt_color.z - c.z) * w, c.w + (part->alt_color.w - c.w) * w};
            }
            // The gradient darkens or brightens after the blend, and alpha is left out so it
            // cannot change opacity.
            slot->colors.data[v] = v4{c.x * g, c.y * g, c.z * g, c.w};
        }
        // The callback wins over the constant, which it receives as an argument.
        if (part->aux_fn) slot->aux.data[v] = part->aux_fn(pos, n, part->aux, part->user);
        else if (part->aux != 0) slot->aux.data[v] = part->aux;
    }
}

mat4 mesh_builder_segment_transform(const v3 *from, const v3 *to, f32 *length)
{
    v3 e = v3_sub(*to, *from);
    f32 len = v3_length(e);
    if (length) *length = len;
    // Coinciding ends have no direction, so up is used instead of dividing by zero.
    v3 d = len > 1e-12f ? v3_scale(e, 1.0f / len) : v3{0.0f, 1.0f, 0.0f};
    quat q;
    // The general formula below would give an all-zero quaternion here and divide by its zero
    // length.
    if (d.y <= -1.0f) {
        q = quat{0.0f, 0.0f, 1.0f, 0.0f}; // straight down: a half turn about Z
    } else {
        // The shortest turn from +Y to d, as their cross product with 1 plus their dot product.
        // For d = (1, 0, 0) this is (0, 0, -1, 1), a quarter turn about Z once normalised.
        q = quat{d.z, 0.0f, -d.x, 1.0f + d.y};
        f32 ql = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = quat{q.x / ql, q.y / ql, q.z / ql, q.w / ql};
    }
    mat4 m{};
    v3 cols[3] = {quat_rotate(q, v3{1, 0, 0}), quat_rotate(q, v3{0, 1, 0}),
                  quat_rotate(q, v3{0, 0, 1})};
    for (u32 c = 0; c < 3; c++) {
        m.m[c * 4 + 0] = cols[c].x;
        m.m[c * 4 + 1] = cols[c].y;
        m.m[c * 4 + 2] = cols[c].z;
    }
    // Shapes are built centred on the origin, so the midpoint puts their two ends on from and to.
    v3 mid = v3_scale(v3_add(*from, *to), 0.5f);
    m.m[12] = mid.x;
    m.m[13] = mid.y;
    m.m[14] = mid.z;
    m.m[15] = 1.0f;
    return m;
}

// Generate, append, empty the scratch mesh again.
static void append_scratch(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement)
{
    // Only the counts go back to zero, so the next shape reuses the buffers; leftover counts would
    // append this shape again.
    mesh_builder_append(builder, part, placement, &builder->scratch);
    builder->scratch.positions.count = 0;
    builder->scratch.normals.count = 0;
    builder->scratch.uvs.count = 0;
    builder->scratch.indices.count = 0;
    builder->scratch.parts.count = 0;
}

static void record_box(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                       const v3 *size, const char *name)
{
    if (!mesh_builder_check_collider(part, MESH_BUILDER_COLLIDER_BOX, name)) return;
    MeshBuilderCollider c{};
    v3 s;
    c.kind = MESH_BUILDER_COLLIDER_BOX;
    mesh_builder_decompose(placement, &c.position, &c.rotation, &s);
    // Scale is folded into the size because the collider record has no scale: size (2, 1, 1) under
    // scale (3, 1, 1) gives half extents (3, 0.5, 0.5).
    c.half_extents = v3_scale(v3_mul(*size, s), 0.5f);
    mesh_builder_add_collider(builder, &c);
}

static void record_sphere(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                          const char *name)
{
    if (!mesh_builder_check_collider(part, MESH_BUILDER_COLLIDER_SPHERE, name)) return;
    MeshBuilderCollider c{};
    v3 s;
    c.kind = MESH_BUILDER_COLLIDER_SPHERE;
    mesh_builder_decompose(placement, &c.position, &c.rotation, &s);
    c.rotation = quat{0.0f, 0.0f, 0.0f, 0.0f};
    // The source has radius 1, so the scale is the radius. The largest axis is taken to enclose an
    // unevenly scaled shape: (1, 2, 0.5) gives 2.
    c.radius = fmaxf(s.x, fmaxf(s.y, s.z));
    mesh_builder_add_collider(builder, &c);
}

void mesh_builder_box(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                      const v3 *size)
{
    pg_box(&builder->scratch, size, 1, 1, 1);
    append_scratch(builder, part, placement);
    // The collider comes from the placement and size alone, so a deform callback does not change
    // it.
    record_box(builder, part, placement, size, "box");
}

void mesh_builder_round_box(MeshBuilder *builder, const MeshBuilderPart *part,
                            const mat4 *placement, const v3 *size, f32 radius)
{
    pg_round_box(&builder->scratch, size, 2, radius);
    append_scratch(builder, part, placement);
    // The collider is a plain box of the full size, without the rounded edges.
    record_box(builder, part, placement, size, "round_box");
}

void mesh_builder_sphere(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                         u32 width_segments, u32 height_segments)
{
    PgSphereDesc d{};
    d.radius = 1.0f;
    d.width_segments = width_segments ? width_segments : 8;
    d.height_segments = height_segments ? height_segments : 6;
    pg_sphere(&builder->scratch, &d);
    append_scratch(builder, part, placement);
    record_sphere(builder, part, placement, "sphere");
}

void mesh_builder_polyhedron(MeshBuilder *builder, const MeshBuilderPart *part,
                             const mat4 *placement, u32 kind, u32 detail)
{
    pg_polyhedron(&builder->scratch, kind, 1.0f, detail);
    append_scratch(builder, part, placement);
    // The collider is a sphere around the solid, whatever its kind and detail.
    record_sphere(builder, part, placement, "polyhedron");
}

void mesh_builder_torus(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                        const PgTorusDesc *torus)
{
    pg_torus(&builder->scratch, torus);
    append_scratch(builder, part, placement);
}

// Builds the shape along Y with its bottom at from and its top at to. From (0, 0, 0) to (0, 4, 0)
// gives height 4 centred on (0, 2, 0).
static void add_segment_shape(MeshBuilder *builder, const MeshBuilderPart *part, const v3 *from,
                              const v3 *to, f32 radius_bottom, f32 radius_top, u32 sides)
{
    f32 length;
    mat4 placement = mesh_builder_segment_transform(from, to, &length);
    PgCylinderDesc d{};
    d.radius_top = radius_top;
    d.radius_bottom = radius_bottom;
    d.height = length;
    d.radial_segments = sides;
    d.height_segments = 1;
    pg_cylinder(&builder->scratch, &d);
    append_scratch(builder, part, &placement);

    if (!mesh_builder_check_collider(part, MESH_BUILDER_COLLIDER_CYLINDER, "cylinder")) return;
    MeshBuilderCollider c{};
    v3 s;
    c.kind = MESH_BUILDER_COLLIDER_CYLINDER;
    mesh_builder_decompose(&placement, &c.position, &c.rotation, &s);
    f32 radial_scale = fmaxf(s.x, s.z);
    c.radius_top = radius_top * radial_scale;
    c.radius_bottom = radius_bottom * radial_scale;
    c.height = length * s.y;
    // A collider may use fewer sides than the drawn shape; 0 takes the same number.
    c.sides = part->collider_segments ? part->collider_segments : sides;
    mesh_builder_add_collider(builder, &c);
}

void mesh_builder_cone(MeshBuilder *builder, const MeshBuilderPart *part, const v3 *from,
                       const v3 *to, f32 radius, u32 sides)
{
    // A top radius of 0 closes the shape to a point at to.
    add_segment_shape(builder, part, from, to, radius, 0.0f, sides ? sides : 6);
}

void mesh_builder_cylinder(MeshBuilder *builder, const MeshBuilderPart *part, const v3 *from,
                           const v3 *to, f32 radius_from, f32 radius_to, u32 sides)
{
    add_segment_shape(builder, part, from, to, radius_from, radius_to, sides ? sides : 8);
}

v4 mesh_builder_color_from_hex(u32 rgb)
{
    f32 c[3];
    for (u32 i = 0; i < 3; i++) {
        // The shift goes 16, 8, 0, taking red, green, then blue.
        f32 b = (f32)((rgb >> (16 - 8 * i)) & 0xFFu) / 255.0f;
        // The sRGB curve is linear near black and a power above it. In 0xFF8000 green is 128 / 255
        // = 0.502, which becomes about 0.216.
        c[i] = b <= 0.04045f ? b / 12.92f : powf((b + 0.055f) / 1.055f, 2.4f);
    }
    return v4{c[0], c[1], c[2], 1.0f};
}
