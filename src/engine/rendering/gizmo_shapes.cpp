// gizmo_shapes.cpp: the gizmo shapes and grids: primitive meshes (five cooked models, two
// built here, five wire meshes), shape commands to culled, classified and sorted draw records,
// wire edges, grid blocks, and their draws.
#include "engine/rendering/gizmos.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/mesh_codec.h"

#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"
#include "lib/thread_context.h"
#include "lib/vec_math.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

static const f32 PI = 3.14159265f;
static const u32 CIRCLE = 32;

enum : u32 {
    SLOT_SHAPE = 0, SLOT_WIRE = 1, SLOT_SHAPE_BLEND = 2, SLOT_GRID = 5, SLOT_GRID_INF = 6, SLOT_OVERLAY = 7,
    SLOT_OVERLAY_SHAPE = 7, SLOT_OVERLAY_SHAPE_BLEND = 8, SLOT_OVERLAY_WIRE = 9,
};

template <typename T> static T *grow(Allocator *a, GizmoList<T> *list, u32 first_capacity)
{
    if (list->count == list->capacity) {
        u32 cap = list->capacity ? list->capacity * 2 : first_capacity;
        T *items = (T *)a->alloc(a->user, (u64)cap * sizeof(T), 16, 0);
        JX_ASSERTF(items, "assert triggered: gizmos: out of memory");
        if (list->count) memcpy(items, list->items, (u64)list->count * sizeof(T));
        if (list->items && a->free) a->free(a->user, list->items);
        list->items = items;
        list->capacity = cap;
    }
    return &list->items[list->count++];
}

// ---- Meshes. ----

static GizmoMesh mesh_alloc(Allocator *a, u32 vertices, u32 indices)
{
    GizmoMesh m{};
    m.positions = (v3 *)a->alloc(a->user, (u64)vertices * sizeof(v3), 16, 1);
    m.normals = (v3 *)a->alloc(a->user, (u64)vertices * sizeof(v3), 16, 1);
    m.indices = indices ? (u16 *)a->alloc(a->user, (u64)indices * sizeof(u16), 16, 1) : nullptr;
    m.vertex_count = vertices;
    m.index_count = indices;
    return m;
}

GizmoMesh gizmos_build_arc_mesh(Allocator *a)
{
    GizmoMesh m = mesh_alloc(a, 98, 288);
    for (u32 i = 0; i <= 48; i++) {
        f32 t = (f32)i * 0.032724924f;
        m.positions[2 * i] = v3{0.46f * cosf(t), 0.46f * sinf(t), 0};
        m.positions[2 * i + 1] = v3{0.5f * cosf(t), 0.5f * sinf(t), 0};
        m.normals[2 * i] = m.normals[2 * i + 1] = v3{0, 0, 1};
    }
    for (u32 j = 0; j < 48; j++) {
        const u16 quad[6] = {(u16)(2 * j), (u16)(2 * j + 3), (u16)(2 * j + 1),
                             (u16)(2 * j), (u16)(2 * j + 2), (u16)(2 * j + 3)};
        memcpy(m.indices + 6 * j, quad, sizeof quad);
    }
    m.min = v3{0, 0, -0.0001f};
    m.max = v3{0.5f, 0.5f, 0.0001f};
    return m;
}

GizmoMesh gizmos_build_octant_mesh(Allocator *a)
{
    GizmoMesh m = mesh_alloc(a, 153, 768);
    u32 start[18] = {};
    u32 v = 0;
    for (u32 r = 0; r <= 16; r++) {
        start[r] = v;
        for (u32 i = 0; i <= 16 - r; i++, v++) {
            v3 d{(f32)r, (f32)i, (f32)(16 - i - r)};
            f32 len = v3_length(d);
            v3 n = len < 1e-6f ? v3{0, 1, 0} : v3_scale(d, 1.0f / len);
            m.normals[v] = n;
            m.positions[v] = v3_scale(n, 0.45f);
        }
    }
    u32 k = 0;
    for (u32 r = 0; r < 16; r++) {
        u32 row = 17 - r; // vertices in row r; row r + 1 has one fewer
        for (u32 i = 0; i + 1 < row; i++) {
            u16 a0 = (u16)(start[r] + i), a1 = (u16)(start[r] + i + 1), b0 = (u16)(start[r + 1] + i);
            m.indices[k++] = a0, m.indices[k++] = a1, m.indices[k++] = b0;
            if (i + 2 < row) {
                u16 b1 = (u16)(start[r + 1] + i + 1);
                m.indices[k++] = a1, m.indices[k++] = b1, m.indices[k++] = b0;
            }
        }
    }
    m.index_count = k;
    m.min = v3{0, 0, 0};
    m.max = v3{0.45f, 0.45f, 0.45f};
    return m;
}

// A circle point k of 32 (k x pi / 16 along a half arc) in the plane of axes u and w.
static v3 circle_point(u32 k, u32 u, u32 w, f32 y_offset)
{
    f32 t = (f32)k * 2.0f * PI / (f32)CIRCLE;
    v3 p{0, y_offset, 0};
    v3_set(&p, u, 0.5f * cosf(t));
    v3_set(&p, w, v3_get(p, w) + 0.5f * sinf(t));
    return p;
}

GizmoMesh gizmos_wire_mesh(u32 type, Allocator *a, const u16 **out_edges, u32 *edge_count)
{
    static u16 edges[5][2 * 96];
    static u32 counts[5];
    static bool built = false;
    static const u32 k_points[5] = {8, 96, 66, 64, 33};
    if (!built) {
        static const u16 cube[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
        memcpy(edges[0], cube, sizeof cube);
        counts[0] = 12;
        auto ring = [](u16 *e, u32 *n, u32 first, u32 points, bool closed) {
            for (u32 i = 0; i + 1 < points + (closed ? 1 : 0); i++) {
                e[2 * *n] = (u16)(first + i);
                e[2 * *n + 1] = (u16)(first + (i + 1) % points);
                (*n)++;
            }
        };
        for (u32 c = 0; c < 3; c++) ring(edges[1], &counts[1], c * 32, 32, true);
        ring(edges[2], &counts[2], 0, 32, true);
        ring(edges[2], &counts[2], 32, 17, false);
        ring(edges[2], &counts[2], 49, 17, false);
        ring(edges[3], &counts[3], 0, 32, true);
        ring(edges[3], &counts[3], 32, 32, true);
        for (u32 k = 0; k < 32; k += 8) {
            edges[3][2 * counts[3]] = (u16)k;
            edges[3][2 * counts[3] + 1] = (u16)(32 + k);
            counts[3]++;
        }
        ring(edges[4], &counts[4], 0, 32, true);
        for (u32 k = 0; k < 32; k += 8) {
            edges[4][2 * counts[4]] = 32;
            edges[4][2 * counts[4] + 1] = (u16)k;
            counts[4]++;
        }
        built = true;
    }
    GizmoMesh m = mesh_alloc(a, k_points[type], 0);
    m.min = v3{-0.5f, type == 2 ? 0.0f : -0.5f, -0.5f};
    m.max = v3{0.5f, 0.5f, 0.5f};
    v3 *p = m.positions;
    switch (type) {
    case 0:
        for (u32 i = 0; i < 8; i++) p[i] = v3{i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f};
        break;
    case 1:
        for (u32 k = 0; k < 32; k++) {
            p[k] = circle_point(k, 0, 1, 0);
            p[32 + k] = circle_point(k, 0, 2, 0);
            p[64 + k] = circle_point(k, 1, 2, 0);
        }
        break;
    case 2:
        for (u32 k = 0; k < 32; k++) p[k] = circle_point(k, 0, 2, 0);
        for (u32 k = 0; k <= 16; k++) {
            p[32 + k] = circle_point(k, 0, 1, 0);
            p[49 + k] = circle_point(k, 2, 1, 0);
        }
        break;
    case 3:
        for (u32 k = 0; k < 32; k++) {
            p[k] = circle_point(k, 0, 2, 0.5f);
            p[32 + k] = circle_point(k, 0, 2, -0.5f);
        }
        break;
    default:
        for (u32 k = 0; k < 32; k++) p[k] = circle_point(k, 0, 2, -0.5f);
        p[32] = v3{0, 0.5f, 0};
        break;
    }
    for (u32 i = 0; i < m.vertex_count; i++) {
        v3 n = v3_normalize_or_zero(p[i]);
        m.normals[i] = v3_length(n) > 0 ? n : v3{0, 1, 0};
    }
    *out_edges = edges[type];
    *edge_count = counts[type];
    return m;
}

const SubMeshBlobAsset *gizmos_primitive_submesh(AssetSystem *assets, AssetHandle model)
{
    const ModelBlobAsset *m = (const ModelBlobAsset *)asset_get_data_as(assets, model, "ModelBlobAsset");
    if (!m) return nullptr;
    BlobView meshes = blob_ptr_get(&m->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset));
    if (!meshes.count) return nullptr;
    const MeshBlobAsset *mesh = (const MeshBlobAsset *)meshes.data;
    BlobView subs = blob_ptr_get(&mesh->submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
    return subs.count ? (const SubMeshBlobAsset *)subs.data : nullptr;
}

static u32 pack_mesh(const GizmoMesh *m, u32 *dst)
{
    MeshPackVerticesDesc d{};
    d.vertex_count = m->vertex_count;
    d.positions = m->positions;
    d.normals = m->normals;
    d.pos_min = m->min;
    v3 e = v3_sub(m->max, m->min);
    d.pos_extent = v3{fmaxf(e.x, 1e-6f), fmaxf(e.y, 1e-6f), fmaxf(e.z, 1e-6f)};
    d.uv_extent = v2{1, 1};
    if (dst) geometry_pack_vertices(dst, &d);
    return geometry_pack_stride(&d);
}

void gizmos_upload_primitives(GizmoSystem *g)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    PackedSubmesh solid[GIZMO_PRIMITIVE_COUNT];
    GizmoMesh wire[GIZMO_PRIMITIVE_COUNT], extra[2] = {gizmos_build_arc_mesh(&a), gizmos_build_octant_mesh(&a)};
    const u16 *edges[GIZMO_PRIMITIVE_COUNT];
    u32 edge_counts[GIZMO_PRIMITIVE_COUNT];
    u64 words = 0, indices = 0;
    for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT; i++) {
        solid[i] = renderer_pack_mesh_blob(gizmos_primitive_submesh(g->assets, g->primitives[i]), nullptr, &a);
        wire[i] = gizmos_wire_mesh(i, &a, &edges[i], &edge_counts[i]);
        words += (u64)solid[i].vertex_count * solid[i].stride + (u64)wire[i].vertex_count * pack_mesh(&wire[i], nullptr);
        indices += solid[i].index_count;
    }
    for (const GizmoMesh &m : extra) {
        words += (u64)m.vertex_count * pack_mesh(&m, nullptr);
        indices += m.index_count;
    }
    u32 *vw = (u32 *)arena_alloc(scope.arena, words * 4, 16, 1);
    u16 *ix = (u16 *)arena_alloc(scope.arena, indices * 2 + 2, 16, 1);
    u32 w = 0, n = 0;
    for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT; i++) {
        GizmoPrimitive *e = &g->table[i];
        e->first_vertex_word = w;
        e->first_index = n;
        e->index_count = solid[i].index_count;
        e->stride = solid[i].stride;
        e->min = solid[i].aabb_min;
        e->max = solid[i].aabb_max;
        memcpy(vw + w, solid[i].vertices, (u64)solid[i].vertex_count * solid[i].stride * 4);
        memcpy(ix + n, solid[i].indices, (u64)solid[i].index_count * 2);
        w += solid[i].vertex_count * solid[i].stride;
        n += solid[i].index_count;
    }
    for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT; i++) {
        GizmoPrimitive *e = &g->table[i];
        e->wire_first_vertex_word = w;
        e->wire_edge_count = edge_counts[i];
        e->wire_edges = edges[i];
        e->wire_min = wire[i].min;
        e->wire_max = wire[i].max;
        w += wire[i].vertex_count * pack_mesh(&wire[i], vw + w);
    }
    for (u32 i = 0; i < 2; i++) {
        GizmoPrimitive *e = &g->table[5 + i];
        *e = GizmoPrimitive{};
        e->first_vertex_word = w;
        e->first_index = n;
        e->index_count = extra[i].index_count;
        e->stride = pack_mesh(&extra[i], nullptr);
        e->min = e->wire_min = extra[i].min;
        e->max = e->wire_max = extra[i].max;
        w += extra[i].vertex_count * pack_mesh(&extra[i], vw + w);
        memcpy(ix + n, extra[i].indices, (u64)extra[i].index_count * 2);
        n += extra[i].index_count;
    }
    GpuBufferDesc vb{};
    vb.type = GPU_BUFFER_STORAGE;
    vb.size = w * 4;
    vb.stride = 4;
    vb.data = vw;
    vb.label = "gizmo vertices";
    g->vertices = gpu_make_buffer(&vb);
    GpuBufferDesc ib{};
    ib.type = GPU_BUFFER_INDEX;
    ib.size = (n * 2 + 3) & ~3u;
    ib.data = ix;
    ib.label = "gizmo indices";
    g->indices = gpu_make_buffer(&ib);
    g->meshes_uploaded = 1;
    temp_scope_end(scope);
}

// ---- Items. ----

static quat quat_normalized(const f32 *q)
{
    f32 len = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return len > 0 ? quat{q[0] / len, q[1] / len, q[2] / len, q[3] / len} : quat{0, 0, 0, 1};
}

// Column-major rotation(q) x diag(scale), translated.
static mat4 compose(quat q, v3 scale, v3 position)
{
    v3 x = v3_scale(quat_rotate(q, v3{1, 0, 0}), scale.x), y = v3_scale(quat_rotate(q, v3{0, 1, 0}), scale.y),
       z = v3_scale(quat_rotate(q, v3{0, 0, 1}), scale.z);
    return mat4{{x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, position.x, position.y, position.z, 1}};
}

mat4 gizmos_place_mesh(const GizmoPrimitive *e, v3 position, quat rotation, v3 half)
{
    v3 extent = v3_sub(e->max, e->min);
    v3 scale{extent.x > 0 ? 2 * half.x / extent.x : 0, extent.y > 0 ? 2 * half.y / extent.y : 0,
             extent.z > 0 ? 2 * half.z / extent.z : 0};
    return compose(rotation, scale, position);
}

static void add_item(GizmoList<GizmoItem> *items, Allocator *a, const GizmoShapeCommand *c, u32 type, mat4 world,
                     u32 cap, f32 half_height, bool allow_wire)
{
    GizmoItem *it = grow(a, items, 256);
    *it = GizmoItem{};
    it->world = world;
    it->type = type;
    it->wire = allow_wire && c->wire;
    it->scene = c->scene;
    it->transparent = !c->wire && c->color.w < 0.99f;
    it->cap = cap;
    it->half_height = half_height;
    it->color = c->color;
}

void gizmos_shape_to_items(GizmoSystem *g, const GizmoShapeCommand *c, GizmoList<GizmoItem> *items, Allocator *a)
{
    const GizmoPrimitive *t = g->table;
    quat q = quat_normalized(c->params);
    const f32 *s = c->size;
    switch (c->type) {
    case GIZMO_SHAPE_BOX: add_item(items, a, c, 0, gizmos_place_mesh(&t[0], c->position, q, v3{s[0], s[1], s[2]}), 0, 0, true); break;
    case GIZMO_SHAPE_SPHERE: {
        v3 e = v3_sub(t[1].max, t[1].min);
        f32 largest = fmaxf(e.x, fmaxf(e.y, e.z));
        f32 k = largest > 0 ? 2.0f / largest * c->params[0] : 0;
        add_item(items, a, c, 1, compose(quat{0, 0, 0, 1}, v3{k, k, k}, c->position), 0, 0, true);
        break;
    }
    case GIZMO_SHAPE_CAPSULE: {
        f32 radius = s[1], height = s[0], u = fmaxf(height * 0.5f - radius, 0.0f);
        f32 cylinder_half = (t[3].max.y - t[3].min.y) * 0.5f;
        if (u > 1e-6f)
            add_item(items, a, c, 3, gizmos_place_mesh(&t[3], c->position, q, v3{radius, u, radius}), 1, cylinder_half, true);
        f32 hx = t[2].max.x - t[2].min.x;
        f32 k = hx > 0 ? 2.0f / hx * radius : 0;
        v3 up = quat_rotate(q, v3{0, 1, 0});
        add_item(items, a, c, 2, compose(q, v3{k, k, k}, v3_add(c->position, v3_scale(up, u))), 1, 0, true);
        // Half a turn about local X: the second cap faces down.
        quat flip{q.w, q.z, -q.y, -q.x}; // q x (1, 0, 0, 0)
        add_item(items, a, c, 2, compose(flip, v3{k, k, k}, v3_sub(c->position, v3_scale(up, u))), 1, 0, true);
        break;
    }
    case GIZMO_SHAPE_ARROW: {
        v3 d = v3_normalize_or_zero(v3{c->params[0], c->params[1], c->params[2]});
        f32 length = c->params[3], shaft_r = s[0];
        f32 head = s[1] > 0 ? s[1] : 0.35f * length;
        head = fminf(head, length);
        f32 head_r = s[2] > 0 ? s[2] : 2.5f * shaft_r;
        quat r{0, 0, 0, 1};
        if (d.y < -0.9999f) r = quat{1, 0, 0, 0};
        else if (d.y <= 0.9999f) {
            v3 axis = v3_normalize_or_zero(v3{d.z, 0, -d.x});
            f32 half = acosf(d.y) * 0.5f;
            r = quat{axis.x * sinf(half), axis.y * sinf(half), axis.z * sinf(half), cosf(half)};
        }
        f32 shaft = length - head;
        if (shaft > 1e-6f) {
            v3 at = v3_add(c->position, v3_scale(d, shaft * 0.5f));
            add_item(items, a, c, 3, gizmos_place_mesh(&t[3], at, r, v3{shaft_r, shaft * 0.5f, shaft_r}), 0, 0, true);
        }
        v3 at = v3_add(c->position, v3_scale(d, fmaxf(shaft, 0.0f) + head * 0.5f));
        add_item(items, a, c, 4, gizmos_place_mesh(&t[4], at, r, v3{head_r, head * 0.5f, head_r}), 0, 0, true);
        break;
    }
    case GIZMO_SHAPE_ARC:
    case GIZMO_SHAPE_OCTANT:
        add_item(items, a, c, c->type == GIZMO_SHAPE_ARC ? 5 : 6,
                 compose(q, v3{2 * s[0], 2 * s[1], 2 * s[2]}, c->position), 0, 0, false);
        break;
    case GIZMO_SHAPE_CYLINDER:
    case GIZMO_SHAPE_CONE: {
        u32 type = c->type == GIZMO_SHAPE_CYLINDER ? 3 : 4;
        add_item(items, a, c, type, gizmos_place_mesh(&t[type], c->position, q, v3{s[1], s[0] * 0.5f, s[1]}), 0, 0, true);
        break;
    }
    default: break;
    }
}

void gizmos_write_draw_record(GizmoDrawRecord *dst, const GizmoItem *it, const GizmoPrimitive *e)
{
    *dst = GizmoDrawRecord{};
    memcpy(dst->world, it->world.m, sizeof dst->world);
    dst->world[15] = 1.0f;
    dst->first_vertex_word = it->wire ? e->wire_first_vertex_word : e->first_vertex_word;
    dst->stride = e->stride;
    dst->cap = it->cap;
    dst->half_height = it->half_height;
    v4 c = gizmos_linear_color(it->color);
    memcpy(dst->color, &c, sizeof c);
    v3 mn = it->wire ? e->wire_min : e->min, mx = it->wire ? e->wire_max : e->max;
    dst->aabb_min = mn;
    dst->aabb_extent = v3_sub(mx, mn);
}

void gizmos_sort_by_distance(const GizmoItem *items, u32 *list, u32 count)
{
    for (u32 i = 1; i < count; i++) {
        u32 v = list[i];
        u32 j = i;
        for (; j > 0 && items[list[j - 1]].distance < items[v].distance; j--) list[j] = list[j - 1];
        list[j] = v;
    }
}

// The world aabb of a mesh aabb under a matrix.
static void world_aabb(const mat4 &m, v3 mn, v3 mx, v3 *out_min, v3 *out_max)
{
    v3 c = v3_scale(v3_add(mn, mx), 0.5f), h = v3_scale(v3_sub(mx, mn), 0.5f);
    const f32 *a = m.m;
    v3 wc{a[0] * c.x + a[4] * c.y + a[8] * c.z + a[12], a[1] * c.x + a[5] * c.y + a[9] * c.z + a[13],
          a[2] * c.x + a[6] * c.y + a[10] * c.z + a[14]};
    v3 wh{fabsf(a[0]) * h.x + fabsf(a[4]) * h.y + fabsf(a[8]) * h.z,
          fabsf(a[1]) * h.x + fabsf(a[5]) * h.y + fabsf(a[9]) * h.z,
          fabsf(a[2]) * h.x + fabsf(a[6]) * h.y + fabsf(a[10]) * h.z};
    *out_min = v3_sub(wc, wh);
    *out_max = v3_add(wc, wh);
}

static bool inside(const Frustum *f, v3 mn, v3 mx)
{
    for (u32 i = 0; f && i < 6; i++) {
        v4 p = f->planes[i];
        v3 far{p.x >= 0 ? mx.x : mn.x, p.y >= 0 ? mx.y : mn.y, p.z >= 0 ? mx.z : mn.z};
        if (p.x * far.x + p.y * far.y + p.z * far.z < -p.w) return false;
    }
    return true;
}

static void clear_lane_shapes(GizmoSystem *g)
{
    for (u32 l = 0; l < g->lane_count; l++) g->lane_shapes[l].count = 0;
}

void gizmos_build_shapes(GizmoSystem *g, const Frustum *frustum)
{
    g->grids.count = 0;
    for (u32 l = 0; l < g->lane_count; l++) {
        for (u32 i = 0; i < g->lane_grids[l].count; i++) *grow(&g->allocator, &g->grids, 16) = g->lane_grids[l].items[i];
        g->lane_grids[l].count = 0;
    }
    GizmoFrameShapes *f = &g->frame;
    f->prepared = 0;
    if (!g->meshes_uploaded) {
        bool usable = !g->primitives_refused;
        for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT && usable; i++)
            usable = g->assets && asset_is_ready(g->assets, g->primitives[i]);
        for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT && usable; i++) {
            if (gizmos_primitive_submesh(g->assets, g->primitives[i])) continue;
            JX_LOG_ERROR("rendering", "gizmos: primitive % holds no mesh; gizmos are not drawn",
                         asset_get_path(g->assets, g->primitives[i]));
            g->primitives_refused = 1;
            usable = false;
        }
        if (!usable) {
            clear_lane_shapes(g);
            return;
        }
        gizmos_upload_primitives(g);
    }
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, scope.arena);
    GizmoList<GizmoItem> items{};
    for (u32 l = 0; l < g->lane_count; l++)
        for (u32 i = 0; i < g->lane_shapes[l].count; i++) gizmos_shape_to_items(g, &g->lane_shapes[l].items[i], &items, &a);
    clear_lane_shapes(g);

    u32 scene_wire[GIZMO_DRAW_TYPES] = {}, overlay_wire = 0, passed = 0;
    *f = GizmoFrameShapes{};
    u32 *transparent = (u32 *)arena_alloc(scope.arena, (u64)(items.count + 1) * 4, 16, 0);
    u32 *overlay_opaque = (u32 *)arena_alloc(scope.arena, (u64)(items.count + 1) * 4, 16, 0);
    u32 *overlay_blended = (u32 *)arena_alloc(scope.arena, (u64)(items.count + 1) * 4, 16, 0);
    for (u32 i = 0; i < items.count; i++) {
        GizmoItem *it = &items.items[i];
        const GizmoPrimitive *e = &g->table[it->type];
        v3 mn, mx;
        world_aabb(it->world, it->wire ? e->wire_min : e->min, it->wire ? e->wire_max : e->max, &mn, &mx);
        if (!inside(frustum, mn, mx)) {
            it->culled = 1;
            continue;
        }
        v3 centre = v3_sub(v3_scale(v3_add(mn, mx), 0.5f), g->camera_pos);
        it->distance = v3_dot(centre, centre);
        passed++;
        if (it->wire) {
            if (it->scene) scene_wire[it->type]++;
            else overlay_wire++;
        } else if (it->scene) {
            if (it->transparent) transparent[f->transparent_count++] = i;
            else f->scene_opaque_count[it->type]++;
        } else if (!it->transparent && it->type <= 4) {
            overlay_opaque[f->overlay_opaque_count++] = i;
        } else {
            overlay_blended[f->overlay_blended_count++] = i;
        }
    }
    if (!passed) {
        temp_scope_end(scope);
        return;
    }
    JX_ASSERTF(passed <= GIZMO_MAX_DRAWS, "assert triggered: gizmo draw overflow");

    // Record slots: scene opaque by type, scene wire by type, scene transparent, overlay
    // opaque then blended, overlay wire.
    u32 *slot = (u32 *)arena_alloc(scope.arena, (u64)items.count * 4 + 4, 16, 0);
    u32 next = 0, wire_first[GIZMO_DRAW_TYPES];
    for (u32 t = 0; t < GIZMO_DRAW_TYPES; t++) f->scene_opaque_first[t] = next, next += f->scene_opaque_count[t];
    for (u32 t = 0; t < GIZMO_DRAW_TYPES; t++) wire_first[t] = next, next += scene_wire[t];
    gizmos_sort_by_distance(items.items, transparent, f->transparent_count);
    gizmos_sort_by_distance(items.items, overlay_opaque, f->overlay_opaque_count);
    gizmos_sort_by_distance(items.items, overlay_blended, f->overlay_blended_count);
    f->transparent_first = next;
    for (u32 i = 0; i < f->transparent_count; i++) {
        slot[transparent[i]] = next++;
        f->transparent_types[i] = (u8)items.items[transparent[i]].type;
    }
    f->overlay_first = next;
    for (u32 i = 0; i < f->overlay_opaque_count; i++) {
        slot[overlay_opaque[i]] = next++;
        f->overlay_types[i] = (u8)items.items[overlay_opaque[i]].type;
    }
    for (u32 i = 0; i < f->overlay_blended_count; i++) {
        slot[overlay_blended[i]] = next++;
        f->overlay_types[f->overlay_opaque_count + i] = (u8)items.items[overlay_blended[i]].type;
    }
    u32 overlay_wire_next = next, filled[GIZMO_DRAW_TYPES] = {}, wired[GIZMO_DRAW_TYPES] = {};
    for (u32 i = 0; i < items.count; i++) {
        const GizmoItem *it = &items.items[i];
        if (it->culled) continue;
        if (it->wire && it->scene) slot[i] = wire_first[it->type] + wired[it->type]++;
        else if (it->wire) slot[i] = overlay_wire_next++;
        else if (it->scene && !it->transparent) slot[i] = f->scene_opaque_first[it->type] + filled[it->type]++;
    }
    GizmoDrawRecord *records = (GizmoDrawRecord *)gpu_stream_buffer_ptr(&g->draws);
    for (u32 i = 0; i < items.count; i++) {
        if (items.items[i].culled) continue;
        gizmos_write_draw_record(&records[slot[i]], &items.items[i], &g->table[items.items[i].type]);
        gpu_stream_buffer_mark_dirty(&g->draws, slot[i], 1);
    }
    gpu_stream_buffer_flush(&g->draws);

    // Wire edges: scene items first, then the overlay ones.
    u32 scene_edges = 0, overlay_edges = 0;
    for (u32 i = 0; i < items.count; i++) {
        const GizmoItem *it = &items.items[i];
        if (!it->culled && it->wire) (it->scene ? scene_edges : overlay_edges) += g->table[it->type].wire_edge_count;
    }
    u64 total = (u64)scene_edges + overlay_edges;
    if (total > GIZMO_MAX_WIRE_SEGMENTS) {
        JX_LOG_WARN("rendering", "gizmo wire segment overflow: % > %, clipping", total, (u32)GIZMO_MAX_WIRE_SEGMENTS);
        scene_edges = scene_edges < GIZMO_MAX_WIRE_SEGMENTS ? scene_edges : (u32)GIZMO_MAX_WIRE_SEGMENTS;
        overlay_edges = GIZMO_MAX_WIRE_SEGMENTS - scene_edges;
    }
    if (scene_edges + overlay_edges) {
        GizmoWireSegment *segs =
            (GizmoWireSegment *)arena_alloc(scope.arena, (u64)(scene_edges + overlay_edges) * sizeof(GizmoWireSegment), 16, 0);
        u32 written[2] = {0, 0}, limit[2] = {scene_edges, overlay_edges};
        for (u32 pass = 0; pass < 2; pass++) {
            for (u32 i = 0; i < items.count; i++) {
                const GizmoItem *it = &items.items[i];
                if (it->culled || !it->wire || (it->scene != 0) != (pass == 0)) continue;
                const GizmoPrimitive *e = &g->table[it->type];
                for (u32 k = 0; k < e->wire_edge_count && written[pass] < limit[pass]; k++) {
                    segs[(pass ? scene_edges : 0) + written[pass]++] =
                        GizmoWireSegment{slot[i], e->wire_edges[2 * k], e->wire_edges[2 * k + 1]};
                }
            }
        }
        gpu_update_buffer(g->wire_segments, segs, (scene_edges + overlay_edges) * (u32)sizeof(GizmoWireSegment));
    }
    f->scene_wire_count = scene_edges;
    f->overlay_wire_count = overlay_edges;
    f->prepared = 1;
    temp_scope_end(scope);
}

// ---- Grids. ----

void gizmos_grid_params(GizmoGridParams *p, const GizmoGridRecord *grid, const GizmoPassView *v)
{
    *p = GizmoGridParams{};
    const quat &r = grid->rotation;
    f32 len = sqrtf(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
    v3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, normal{}, tangent{};
    if (len > 0) {
        quat q{r.x / len, r.y / len, r.z / len, r.w / len};
        x = quat_rotate(q, x), y = quat_rotate(q, y), z = quat_rotate(q, z);
        normal = y;
        tangent = x;
    }
    v3 sx = v3_scale(x, 2 * grid->half_x), sz = v3_scale(z, 2 * grid->half_z);
    const f32 model[16] = {sx.x, sx.y, sx.z, 0, y.x, y.y, y.z, 0, sz.x, sz.y, sz.z, 0,
                           grid->center.x, grid->center.y, grid->center.z, 1};
    memcpy(p->model, model, sizeof model);
    memcpy(p->view_proj, v->view_proj, sizeof p->view_proj);
    p->line_color = gizmos_linear_color(grid->line_color);
    p->major_color = gizmos_linear_color(grid->major_color);
    p->background = gizmos_linear_color(grid->background);
    p->plane_origin = v4{grid->center.x, grid->center.y, grid->center.z, 0};
    p->plane_normal = v4{normal.x, normal.y, normal.z, 0};
    p->plane_tangent = v4{tangent.x, tangent.y, tangent.z, 0};
    for (u32 i = 0; i < 2; i++) p->camera_pos[i] = v4{v->camera_pos[i].x, v->camera_pos[i].y, v->camera_pos[i].z, 0};
    p->cell_size = grid->cell_size;
    p->major_every = grid->major_every;
    p->fade_distance = grid->fade_distance;
}

void gizmos_draw_grids(GizmoSystem *g, const GizmoPassView *v, u32 overlay)
{
    for (u32 i = 0; i < g->grids.count; i++) {
        const GizmoGridRecord *grid = &g->grids.items[i];
        if ((grid->overlay != 0) != (overlay != 0)) continue;
        GizmoGridParams p;
        gizmos_grid_params(&p, grid, v);
        u32 slot = (grid->infinite ? (u32)SLOT_GRID_INF : (u32)SLOT_GRID) + (overlay ? (u32)SLOT_OVERLAY : 0u);
        gpu_apply_pipeline(g->pipelines[slot]);
        gpu_apply_uniform_data(0, &p, sizeof p);
        gpu_draw(grid->infinite ? 3 : 6, 1);
    }
}

// ---- Shape draws. ----

struct GizmoSceneBlock {
    f32 view_proj[2][16];
    v4 cam_pos[2];
};

struct GizmoWireParams {
    f32 view_proj[2][16];
    f32 screen_size[2];
    f32 line_width;
    f32 pad;
};

static_assert(sizeof(GizmoSceneBlock) == 160 && sizeof(GizmoWireParams) == 144);

static void bind_shapes(GizmoSystem *g, GpuPipeline pipeline, const GizmoPassView *v)
{
    gpu_apply_pipeline(pipeline);
    GizmoSceneBlock b{};
    memcpy(b.view_proj, v->view_proj, sizeof b.view_proj);
    for (u32 i = 0; i < 2; i++) b.cam_pos[i] = v4{v->camera_pos[i].x, v->camera_pos[i].y, v->camera_pos[i].z, 0};
    gpu_apply_uniform_data(0, &b, sizeof b);
    GpuBindings bind{};
    bind.index_buffer = g->indices;
    bind.index_format = GPU_INDEX_FORMAT_U16;
    bind.srv_buffer_count = 2;  // in the pipeline's order: _DrawData, _VertexData
    bind.srv_buffers[0] = gpu_stream_buffer_gpu_buffer(&g->draws);
    bind.srv_buffers[1] = g->vertices;
    gpu_apply_bindings(&bind);
}

static void draw_type(GizmoSystem *g, u32 type, u32 first_record, u32 count)
{
    const GizmoPrimitive *e = &g->table[type];
    gpu_set_push_constants(&first_record, 4);
    gpu_draw_indexed(e->index_count, count, e->first_index, first_record);
}

static void draw_wire(GizmoSystem *g, GpuPipeline pipeline, const GizmoPassView *v, u32 first, u32 count)
{
    if (!count) return;
    gpu_apply_pipeline(pipeline);
    GizmoWireParams w{};
    memcpy(w.view_proj, v->view_proj, sizeof w.view_proj);
    w.screen_size[0] = (f32)v->width;
    w.screen_size[1] = (f32)v->height;
    w.line_width = g->wire_width;
    gpu_apply_uniform_data(0, &w, sizeof w);
    const u32 base[4] = {first, 0, 0, 0};
    gpu_apply_uniform_data(1, base, sizeof base);
    GpuBindings bind{};
    bind.srv_buffer_count = 3;  // _DrawData, _Segments, _VertexData
    bind.srv_buffers[0] = gpu_stream_buffer_gpu_buffer(&g->draws);
    bind.srv_buffers[1] = g->wire_segments;
    bind.srv_buffers[2] = g->vertices;
    gpu_apply_bindings(&bind);
    gpu_draw(6, count);
}

void gizmos_draw_shapes(GizmoSystem *g, RendererPhase phase, const GizmoPassView *v)
{
    const GizmoFrameShapes *f = &g->frame;
    if (!g->meshes_uploaded || !f->prepared) return;
    if (phase == RENDERER_PHASE_HDR_OPAQUE) {
        u32 any = 0;
        for (u32 t = 0; t < GIZMO_DRAW_TYPES; t++) any += f->scene_opaque_count[t];
        if (any) {
            bind_shapes(g, g->pipelines[SLOT_SHAPE], v);
            for (u32 t = 0; t < GIZMO_DRAW_TYPES; t++)
                if (f->scene_opaque_count[t]) draw_type(g, t, f->scene_opaque_first[t], f->scene_opaque_count[t]);
        }
        draw_wire(g, g->pipelines[SLOT_WIRE], v, 0, f->scene_wire_count);
    } else if (phase == RENDERER_PHASE_HDR_TRANSPARENT) {
        if (!f->transparent_count) return;
        bind_shapes(g, g->pipelines[SLOT_SHAPE_BLEND], v);
        for (u32 i = 0; i < f->transparent_count; i++) draw_type(g, f->transparent_types[i], f->transparent_first + i, 1);
    } else if (phase == RENDERER_PHASE_OVERLAY) {
        if (f->overlay_opaque_count) {
            bind_shapes(g, g->pipelines[SLOT_OVERLAY_SHAPE], v);
            for (u32 i = 0; i < f->overlay_opaque_count; i++) draw_type(g, f->overlay_types[i], f->overlay_first + i, 1);
        }
        if (f->overlay_blended_count) {
            bind_shapes(g, g->pipelines[SLOT_OVERLAY_SHAPE_BLEND], v);
            for (u32 i = 0; i < f->overlay_blended_count; i++) {
                u32 k = f->overlay_opaque_count + i;
                draw_type(g, f->overlay_types[k], f->overlay_first + k, 1);
            }
        }
        draw_wire(g, g->pipelines[SLOT_OVERLAY_WIRE], v, f->scene_wire_count, f->overlay_wire_count);
    }
}
