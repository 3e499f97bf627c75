// The procedural mesh container: streams, appends, normals, outline normals and bounds.
#include "engine/procgen/pg_geo.h"

#include "lib/thread_context.h"
#include "lib/vec_math.h"

#include <string.h>

static const v4 PG_WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

// A stream with room for capacity elements (at least 8) growing through the mesh's allocator.
template <typename T> static void stream_init(PgMesh *mesh, GrowArray<T> *s, u32 capacity)
{
    grow_array_init(s, &mesh->allocator, capacity < 8 ? 8 : capacity);
}

void pg_mesh_init(PgMesh *mesh, Arena *arena, u32 vertex_capacity, u32 index_capacity)
{
    // Zeroed flags mark the optional streams as absent; the other functions check these flags
    // before touching them.
    memset(mesh, 0, sizeof *mesh);
    mesh->arena = arena;
    arena_allocator(&mesh->allocator, arena);
    stream_init(mesh, &mesh->positions, vertex_capacity);
    stream_init(mesh, &mesh->normals, vertex_capacity);
    stream_init(mesh, &mesh->uvs, vertex_capacity);
    stream_init(mesh, &mesh->indices, index_capacity);
    stream_init(mesh, &mesh->parts, 16);
}

// Each added stream is filled to the current vertex count, so one index addresses the same vertex
// in every stream that is present.
void pg_mesh_enable_streams(PgMesh *mesh, u32 flags)
{
    u32 n = mesh->positions.count;
    if ((flags & PG_MESH_COLORS) && !(mesh->flags & PG_MESH_COLORS)) {
        stream_init(mesh, &mesh->colors, n);
        for (u32 i = 0; i < n; i++) mesh->colors.data[i] = PG_WHITE;
        mesh->colors.count = n;
    }
    if ((flags & PG_MESH_AUX) && !(mesh->flags & PG_MESH_AUX)) {
        stream_init(mesh, &mesh->aux, n);
        if (n) memset(mesh->aux.data, 0, (u64)n * sizeof(u32));
        mesh->aux.count = n;
    }
    if ((flags & PG_MESH_OUTLINE_NORMALS) && !(mesh->flags & PG_MESH_OUTLINE_NORMALS)) {
        stream_init(mesh, &mesh->outline_normals, n);
        // A snapshot of the normals at this moment; a later pg_mesh_compute_normals does not
        // update it.
        if (n) memcpy(mesh->outline_normals.data, mesh->normals.data, (u64)n * sizeof(v3));
        mesh->outline_normals.count = n;
    }
    // Set only after the streams exist, and masked so that unknown bits are not stored.
    mesh->flags |= flags & (PG_MESH_COLORS | PG_MESH_AUX | PG_MESH_OUTLINE_NORMALS);
}

template <typename T> static inline void stream_room(GrowArray<T> *s, u32 extra)
{
    // Changes capacity only, not the count. Growing may move the data, so a data pointer taken
    // earlier must be read again afterwards.
    if (s->count + extra > s->capacity) grow_array_reserve(s, s->count + extra);
}

void pg_mesh_reserve(PgMesh *mesh, u32 vertices, u32 indices)
{
    stream_room(&mesh->positions, vertices);
    stream_room(&mesh->normals, vertices);
    stream_room(&mesh->uvs, vertices);
    if (mesh->flags & PG_MESH_COLORS) stream_room(&mesh->colors, vertices);
    if (mesh->flags & PG_MESH_AUX) stream_room(&mesh->aux, vertices);
    if (mesh->flags & PG_MESH_OUTLINE_NORMALS) stream_room(&mesh->outline_normals, vertices);
    stream_room(&mesh->indices, indices);
}

u32 pg_mesh_add_vertex(PgMesh *mesh, const v3 *position, const v3 *normal, v2 uv)
{
    // The count before the append is the new vertex's index, which callers pass on to
    // pg_mesh_add_triangle.
    u32 index = mesh->positions.count;
    stream_room(&mesh->positions, 1);
    stream_room(&mesh->normals, 1);
    stream_room(&mesh->uvs, 1);
    mesh->positions.data[index] = *position;
    mesh->normals.data[index] = *normal;
    mesh->uvs.data[index] = uv;
    // The three base counts advance together; the optional streams must grow by one as well, or
    // later vertices would get another vertex's values.
    mesh->positions.count = mesh->normals.count = mesh->uvs.count = index + 1;
    if (mesh->flags) {
        if (mesh->flags & PG_MESH_COLORS) grow_array_push(&mesh->colors, PG_WHITE);
        if (mesh->flags & PG_MESH_AUX) grow_array_push(&mesh->aux, 0u);
        if (mesh->flags & PG_MESH_OUTLINE_NORMALS) grow_array_push(&mesh->outline_normals, *normal);
    }
    return index;
}

// Indices are stored unchecked, and their order matters: it decides which way
// pg_mesh_compute_normals points the face.
void pg_mesh_add_triangle(PgMesh *mesh, u32 a, u32 b, u32 c)
{
    GrowArray<u32> *ix = &mesh->indices;
    stream_room(ix, 3);
    ix->data[ix->count] = a;
    ix->data[ix->count + 1] = b;
    ix->data[ix->count + 2] = c;
    ix->count += 3;
}

// Call it after appending a shape, with the vertex count noted before: going from 24 to 32
// vertices records {24, 8}.
void pg_mesh_add_part(PgMesh *mesh, u32 first_vertex)
{
    u32 n = mesh->positions.count;
    if (first_vertex < n) grow_array_push(&mesh->parts, PgMeshPart{first_vertex, n - first_vertex});
}

// Overwrites the normals from first_vertex on. A triangle that also uses earlier vertices still
// contributes to the later ones, while the earlier normals stay as they were.
void pg_mesh_compute_normals(PgMesh *mesh, u32 first_vertex)
{
    u32 n = mesh->positions.count;
    v3 *p = mesh->positions.data;
    v3 *nrm = mesh->normals.data;
    for (u32 i = first_vertex; i < n; i++) nrm[i] = v3{0.0f, 0.0f, 0.0f};
    // Rounds down to whole triangles: 8 indices give 6, and the last two are ignored.
    u32 tri_indices = mesh->indices.count / 3 * 3;
    const u32 *ix = mesh->indices.data;
    for (u32 t = 0; t < tri_indices; t += 3) {
        u32 i0 = ix[t], i1 = ix[t + 1], i2 = ix[t + 2];
        if (i0 < first_vertex && i1 < first_vertex && i2 < first_vertex) continue;
        // Not normalised: larger triangles weigh more.
        v3 face = v3_cross(v3_sub(p[i1], p[i0]), v3_sub(p[i2], p[i0]));
        if (i0 >= first_vertex) nrm[i0] = v3_add(nrm[i0], face);
        if (i1 >= first_vertex) nrm[i1] = v3_add(nrm[i1], face);
        if (i2 >= first_vertex) nrm[i2] = v3_add(nrm[i2], face);
    }
    for (u32 i = first_vertex; i < n; i++) {
        f32 len = v3_length(nrm[i]);
        // Also catches vertices whose triangles have no area or whose faces cancel out, where
        // dividing by the length would give invalid or meaningless normals.
        nrm[i] = len > 1e-12f ? v3_scale(nrm[i], 1.0f / len) : v3{0.0f, 1.0f, 0.0f};
    }
}

void pg_mesh_outline_normals(PgMesh *mesh, u32 first_vertex, f32 tolerance)
{
    // Must come before the outline pointer is taken, since it may create the stream. It also runs
    // when there is nothing to compute, so the stream exists on return.
    pg_mesh_enable_streams(mesh, PG_MESH_OUTLINE_NORMALS);
    u32 n = mesh->positions.count;
    if (first_vertex >= n) return;
    if (tolerance <= 0.0f) tolerance = 1e-4f;
    const v3 *p = mesh->positions.data;
    const v3 *nrm = mesh->normals.data;
    v3 *outline = mesh->outline_normals.data;

    TempScope scope = temp_scope_begin(scratch_arena(&mesh->allocator));
    u32 count = n - first_vertex;
    u32 *order = (u32 *)arena_alloc(scope.arena, (u64)count * sizeof(u32), 16, 0);
    u8 *taken = (u8 *)arena_alloc(scope.arena, count, 16, 1);
    // Stable insertion sort by x: an element moves left only past strictly greater x.
    for (u32 i = 0; i < count; i++) {
        u32 v = first_vertex + i;
        u32 k = i;
        // Vertices with equal x keep their index order, which makes the grouping repeatable. Input
        // already ordered by x takes one comparison per element, reversed input a quadratic
        // number.
        while (k > 0 && p[order[k - 1]].x > p[v].x) {
            order[k] = order[k - 1];
            k--;
        }
        order[k] = v;
    }
    f32 tol_sq = tolerance * tolerance;
    for (u32 j = 0; j < count; j++) {
        if (taken[j]) continue;
        // Distance is measured from this seed and not from member to member. With tolerance 1 and
        // points at x = 0, 0.8 and 1.6, the first two form a group and 1.6 starts its own.
        v3 seed = p[order[j]];
        v3 sum{0.0f, 0.0f, 0.0f};
        u32 end = j;
        for (u32 l = j; l < count; l++) {
            v3 q = p[order[l]];
            // The order is sorted by x, so every later vertex is at least this far away and the
            // scan can stop.
            if (q.x - seed.x > tolerance) break;
            end = l + 1;
            if (taken[l]) continue;
            v3 d = v3_sub(q, seed);
            // The seed joins by its position in the order, because a NaN coordinate would fail the
            // distance test even against itself.
            if (l == j || v3_dot(d, d) <= tol_sq) {
                taken[l] = 2; // member of the group being built
                sum = v3_add(sum, nrm[order[l]]);
            }
        }
        f32 len = v3_length(sum);
        // A second pass is needed because the sum is complete only after the scan. It turns each
        // mark from 2 to 1, so the next group does not pick up these members.
        for (u32 l = j; l < end; l++) {
            if (taken[l] != 2) continue;
            taken[l] = 1;
            u32 v = order[l];
            // Opposite normals can cancel out, as on the two sides of a thin sheet; each vertex
            // then keeps its own normal.
            outline[v] = len > 1e-12f ? v3_scale(sum, 1.0f / len) : nrm[v];
        }
    }
    temp_scope_end(scope);
}

aabb pg_mesh_bounds(const PgMesh *mesh)
{
    const f32 big = 3.4028235e38f;
    aabb b{{big, big, big}, {-big, -big, -big}};
    // Takes in every position, whether or not a triangle uses it. A NaN coordinate fails both
    // comparisons and leaves the bounds unchanged.
    for (u32 i = 0; i < mesh->positions.count; i++) {
        v3 q = mesh->positions.data[i];
        b.min.x = q.x < b.min.x ? q.x : b.min.x;
        b.min.y = q.y < b.min.y ? q.y : b.min.y;
        b.min.z = q.z < b.min.z ? q.z : b.min.z;
        b.max.x = q.x > b.max.x ? q.x : b.max.x;
        b.max.y = q.y > b.max.y ? q.y : b.max.y;
        b.max.z = q.z > b.max.z ? q.z : b.max.z;
    }
    return b;
}

u32 pg_mesh_vertex_count(const PgMesh *mesh) { return mesh->positions.count; }
u32 pg_mesh_triangle_count(const PgMesh *mesh) { return mesh->indices.count / 3; }
