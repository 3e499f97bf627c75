// Upload of procedural meshes: tangents from the UVs, scaled UVs and u16 indices built on the
// calling lane's temp arena; positions, normals and optional streams handed over in place.
#include "engine/procgen/pg_geo.h"

#include "engine/rendering/renderer_submesh.h"
#include "lib/thread_context.h"
#include "lib/vec_math.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// All bits set, so that memset with 0xFF marks a whole remap table as unmapped.
static const u32 PG_UNMAPPED = 0xFFFFFFFFu;

static bool has_triangle(const PgMesh *mesh) { return mesh->indices.count >= 3; }

static void warn_no_triangle(void)
{
    JX_LOG_WARN("procgen", "pg_mesh_upload: this part has no triangle, so the model is built without it");
}

// Each triangle adds its U direction to S and its V direction to T at its three corners, so shared
// vertices get a blend. The second loop turns each sum into a unit tangent at right angles to the
// normal, with the handedness in w.
static void compute_tangents(const PgMesh *mesh, v4 *tangents, Arena *scratch)
{
    u32 n = mesh->positions.count;
    const v3 *p = mesh->positions.data;
    const v3 *nrm = mesh->normals.data;
    const v2 *w = mesh->uvs.data;
    v3 *S = (v3 *)arena_alloc(scratch, (u64)n * sizeof(v3), 16, 1);
    v3 *T = (v3 *)arena_alloc(scratch, (u64)n * sizeof(v3), 16, 1);
    // Rounds down to whole triangles: 8 indices give 6.
    u32 tri_indices = mesh->indices.count / 3 * 3;
    const u32 *ix = mesh->indices.data;
    for (u32 t = 0; t < tri_indices; t += 3) {
        u32 i0 = ix[t], i1 = ix[t + 1], i2 = ix[t + 2];
        v3 e1 = v3_sub(p[i1], p[i0]), e2 = v3_sub(p[i2], p[i0]);
        f32 du1 = w[i1].x - w[i0].x, dv1 = w[i1].y - w[i0].y;
        f32 du2 = w[i2].x - w[i0].x, dv2 = w[i2].y - w[i0].y;
        // Twice the signed area of the triangle in UV space. Near zero there is no direction to
        // solve for, and dividing by it would blow up, so the triangle adds nothing. For UVs 0,0
        // then 1,0 then 0,1 it is 1, and s and tt are simply e1 and e2.
        f32 J = du1 * dv2 - du2 * dv1;
        if (fabsf(J) < 1e-12f) continue;
        v3 s = v3_scale(v3_sub(v3_scale(e1, dv2), v3_scale(e2, dv1)), 1.0f / J);
        v3 tt = v3_scale(v3_sub(v3_scale(e2, du1), v3_scale(e1, du2)), 1.0f / J);
        S[i0] = v3_add(S[i0], s), S[i1] = v3_add(S[i1], s), S[i2] = v3_add(S[i2], s);
        T[i0] = v3_add(T[i0], tt), T[i1] = v3_add(T[i1], tt), T[i2] = v3_add(T[i2], tt);
    }
    for (u32 i = 0; i < n; i++) {
        v3 nn = nrm[i];
        v3 a = v3_sub(S[i], v3_scale(nn, v3_dot(nn, S[i])));
        f32 len = v3_length(a);
        v3 tangent;
        if (len >= 1e-8f) {
            tangent = v3_scale(a, 1.0f / len);
        } else {
            // No UV direction here: any axis perpendicular to the normal will do.
            v3 h = fabsf(nn.y) >= 0.9f ? v3{1.0f, 0.0f, 0.0f} : v3{0.0f, 1.0f, 0.0f};
            // h changes to x when the normal is close to y, because the cross product of nearly
            // parallel axes is too short to give a direction.
            tangent = v3_normalize_or_zero(v3_cross(h, nn));
        }
        // Mirrored UVs make T point against the cross product and give -1; a zero T counts as 1.
        f32 hand = v3_dot(v3_cross(nn, tangent), T[i]) < 0.0f ? -1.0f : 1.0f;
        tangents[i] = v4{tangent.x, tangent.y, tangent.z, hand};
    }
}

// Returns 0 when there is no triangle to upload. The caller must keep the part within the vertex
// limit, as pg_mesh_upload does by splitting.
u64 pg_mesh_upload_part(RendererState *renderer, const PgMesh *mesh, f32 uv_scale)
{
    u32 n = mesh->positions.count;
    JX_ASSERTF(n != 0, "assert triggered: pg_mesh_upload: empty mesh");
    JX_ASSERTF(n <= PG_MESH_MAX_PART_VERTICES,
               "assert triggered: pg_mesh_upload: part exceeds the u16 index limit");
    // The renderer stops the program on a submesh without a triangle.
    if (!has_triangle(mesh)) {
        warn_no_triangle();
        return 0;
    }

    TempScope scope = temp_scope_begin(scratch_arena(&mesh->allocator));
    v4 *tangents = (v4 *)arena_alloc(scope.arena, (u64)n * sizeof(v4), 16, 0);
    // The unscaled UVs will do here, as a positive uniform scale changes only the length of S,
    // which is normalised away.
    compute_tangents(mesh, tangents, scope.arena);

    v2 *uvs = (v2 *)arena_alloc(scope.arena, (u64)n * sizeof(v2), 16, 0);
    // The range is taken before scaling and serves only the log line below.
    f32 umin = 1e30f, umax = -1e30f, vmin = 1e30f, vmax = -1e30f;
    for (u32 i = 0; i < n; i++) {
        v2 uv = mesh->uvs.data[i];
        umin = uv.x < umin ? uv.x : umin;
        umax = uv.x > umax ? uv.x : umax;
        vmin = uv.y < vmin ? uv.y : vmin;
        vmax = uv.y > vmax ? uv.y : vmax;
        uvs[i] = v2{uv.x * uv_scale, uv.y * uv_scale};
    }

    u32 index_count = mesh->indices.count;
    u16 *indices = (u16 *)arena_alloc(scope.arena, (u64)index_count * sizeof(u16), 16, 0);
    // The cast loses nothing as long as each index refers to one of the n vertices, since n was
    // checked against the u16 limit.
    for (u32 i = 0; i < index_count; i++) indices[i] = (u16)mesh->indices.data[i];

    SubMeshDesc desc{};
    desc.vertex_count = n;
    desc.index_count = index_count;
    desc.index_format = GPU_INDEX_FORMAT_U16;
    desc.indices = indices;
    desc.positions = mesh->positions.data;
    desc.normals = mesh->normals.data;
    desc.tangents = tangents;
    desc.uvs = uvs;
    bool colors = (mesh->flags & PG_MESH_COLORS) != 0;
    desc.colors = colors ? mesh->colors.data : nullptr;
    desc.colors_f16 = colors ? 1 : 0;
    desc.aux = (mesh->flags & PG_MESH_AUX) ? mesh->aux.data : nullptr;
    desc.outline_normals =
        (mesh->flags & PG_MESH_OUTLINE_NORMALS) ? mesh->outline_normals.data : nullptr;
    desc.bounds = pg_mesh_bounds(mesh);

    JX_LOG_INFO("procgen", "pg_mesh: % verts % tris  uv u[% .. %] v[% .. %]  charts %", n,
                index_count / 3, umin, umax, vmin, vmax, mesh->parts.count);
    u64 handle = renderer_upload_submesh(renderer, &desc);
    // The tangents, UVs and indices end with this scope, so the upload has to be done reading them
    // by now.
    temp_scope_end(scope);
    return handle;
}

// Builds one chunk as a mesh of its own: remap gives each source vertex its place in the chunk, or
// PG_UNMAPPED. The result lives on the source mesh's arena, not on scratch memory, and is not
// released here.
PgMesh *pg_mesh_extract(const PgMesh *mesh, const u32 *remap, const u32 *chunk_indices,
                        u32 vertex_count, u32 index_count)
{
    Allocator al;
    arena_allocator(&al, mesh->arena);
    PgMesh *out = (PgMesh *)al.alloc(al.user, sizeof(PgMesh), 16, 1);
    pg_mesh_init(out, mesh->arena, vertex_count, index_count);
    pg_mesh_enable_streams(out, mesh->flags);
    v3 zero{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
    // Placeholder vertices bring the streams to full length first, because the loop below writes
    // by local index and not in order.
    for (u32 i = 0; i < vertex_count; i++) pg_mesh_add_vertex(out, &zero, &up, v2{0.0f, 0.0f});
    u32 source_count = mesh->positions.count;
    for (u32 i = 0; i < source_count; i++) {
        u32 local = remap[i];
        if (local == PG_UNMAPPED) continue;
        out->positions.data[local] = mesh->positions.data[i];
        out->normals.data[local] = mesh->normals.data[i];
        out->uvs.data[local] = mesh->uvs.data[i];
        if (mesh->flags & PG_MESH_COLORS) out->colors.data[local] = mesh->colors.data[i];
        if (mesh->flags & PG_MESH_AUX) out->aux.data[local] = mesh->aux.data[i];
        if (mesh->flags & PG_MESH_OUTLINE_NORMALS)
            out->outline_normals.data[local] = mesh->outline_normals.data[i];
    }
    grow_array_reserve(&out->indices, index_count);
    if (index_count) memcpy(out->indices.data, chunk_indices, (u64)index_count * sizeof(u32));
    out->indices.count = index_count;
    return out;
}

// Walks the triangles in order and starts a new chunk when the next one would not fit. Were the
// limit 6, triangles 0 1 2 and 2 1 3 would use 4 vertices, and 4 5 6 would need 3 more, so it
// would open a second chunk. A vertex used by several chunks is copied into each. With out null
// nothing is uploaded and only the count is returned.
u32 pg_mesh_split(const PgMesh *mesh, RendererState *renderer, f32 uv_scale, u64 *out,
                  u32 capacity)
{
    TempScope scope = temp_scope_begin(scratch_arena(&mesh->allocator));
    u32 n = mesh->positions.count;
    u32 *remap = (u32 *)arena_alloc(scope.arena, (u64)n * sizeof(u32), 16, 0);
    memset(remap, 0xFF, (u64)n * sizeof(u32));
    // The extra 4 bytes keep the request above zero for a mesh without indices.
    u32 *chunk = (u32 *)arena_alloc(scope.arena, (u64)mesh->indices.count * sizeof(u32) + 4, 16, 0);
    u32 used = 0, k = 0, chunks = 0;

    auto flush = [&]() {
        if (out) {
            JX_ASSERTF(chunks < capacity, "assert triggered: pg_mesh_upload: split overflow");
            out[chunks] = pg_mesh_upload_part(
                renderer, pg_mesh_extract(mesh, remap, chunk, used, k), uv_scale);
        }
        chunks++;
        memset(remap, 0xFF, (u64)n * sizeof(u32));
        used = 0;
        k = 0;
    };

    u32 tri_indices = mesh->indices.count / 3 * 3;
    const u32 *ix = mesh->indices.data;
    for (u32 t = 0; t < tri_indices; t += 3) {
        u32 corner[3] = {ix[t], ix[t + 1], ix[t + 2]};
        // A triangle that repeats a new vertex counts it twice, which can only start a chunk
        // early, never overfill one.
        u32 fresh = (remap[corner[0]] == PG_UNMAPPED) + (remap[corner[1]] == PG_UNMAPPED) +
                    (remap[corner[2]] == PG_UNMAPPED);
        if (used + fresh > PG_MESH_MAX_PART_VERTICES) flush();
        for (u32 c = 0; c < 3; c++) {
            if (remap[corner[c]] == PG_UNMAPPED) remap[corner[c]] = used++;
            chunk[k++] = remap[corner[c]];
        }
    }
    // The last chunk is rarely full, so the loop leaves it pending.
    if (k != 0) flush();
    temp_scope_end(scope);
    return chunks;
}

PgMeshUpload pg_mesh_upload(RendererState *renderer, const PgMesh *mesh, f32 uv_scale)
{
    PgMeshUpload result{nullptr, 0};
    u32 n = mesh->positions.count;
    if (n == 0) {
        JX_LOG_WARN("procgen", "pg_mesh_upload: this part has no geometry, so the model is built without it");
        return result;
    }
    if (n <= PG_MESH_MAX_PART_VERTICES) {
        // Checked before allocating, so that no handle of 0 is returned as a submesh.
        if (!has_triangle(mesh)) {
            warn_no_triangle();
            return result;
        }
        result.handles = (u64 *)mesh->allocator.alloc(mesh->allocator.user, sizeof(u64), 16, 1);
        result.handles[0] = pg_mesh_upload_part(renderer, mesh, uv_scale);
        result.count = 1;
        return result;
    }
    // A dry run finds how many handles to allocate. The second call makes the same walk over the
    // unchanged mesh, so the counts must agree.
    u32 expected = pg_mesh_split(mesh, nullptr, uv_scale, nullptr, 0);
    if (expected)
        result.handles =
            (u64 *)mesh->allocator.alloc(mesh->allocator.user, (u64)expected * sizeof(u64), 16, 1);
    u32 made = pg_mesh_split(mesh, renderer, uv_scale, result.handles, expected);
    JX_ASSERTF(made == expected, "assert triggered: pg_mesh_upload: split count changed");
    result.count = made;
    JX_LOG_INFO("procgen", "pg_mesh: % verts exceeded the u16 limit, split into % submeshes", n,
                made);
    return result;
}
