// Stand-in meshes for the look tool: quads, cubes, a height patch and a sphere, with vertex
// colours, packed by the renderer's upload.
#include "qv_look.h"

#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_submesh.h"

#include <math.h>
#include <string.h>

namespace {
// Both limits bind the builders: a patch of n = 100 needs 101 * 101 = 10201 vertices and exactly
// 60000 indices, so it is the finest that fits, and only in an empty mesh.
constexpr u32 MAX_VERTICES = 20000, MAX_INDICES = 60000;
}

// Shapes append to these arrays until look_mesh_upload hands over the filled part, so several can
// share one mesh.
struct LookMesh {
    v3 pos[MAX_VERTICES];
    v3 normal[MAX_VERTICES];
    v4 tangent[MAX_VERTICES];
    v2 uv[MAX_VERTICES];
    v4 color[MAX_VERTICES];
    u32 index[MAX_INDICES];
    u32 vertex_count, index_count;
    bool overflow;
};

// One mesh is built at a time: a second look_mesh_begin returns the same storage and drops
// whatever was not uploaded.
static LookMesh g_mesh;

static v3 cross3(v3 a, v3 b) { return v3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

static v3 unit(v3 a)
{
    f32 l = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
    // A zero-length vector becomes straight up, which avoids dividing by zero.
    return l > 0.0f ? v3{a.x / l, a.y / l, a.z / l} : v3{0, 1, 0};
}

// Reserves nothing, only checks. Callers ask for a whole shape before writing, because vertex and
// triangle do no bounds check. A refusal sets overflow, which stays until the next begin or
// upload.
static bool room(LookMesh *m, u32 vertices, u32 indices)
{
    if (m->vertex_count + vertices <= MAX_VERTICES && m->index_count + indices <= MAX_INDICES) return true;
    m->overflow = true;
    return false;
}

static u32 vertex(LookMesh *m, v3 p, v3 n, v3 t, v2 uv, v4 color)
{
    u32 i = m->vertex_count++;
    m->pos[i] = p;
    m->normal[i] = n;
    m->tangent[i] = v4{t.x, t.y, t.z, 1.0f};
    m->uv[i] = uv;
    m->color[i] = color;
    return i;
}

static void triangle(LookMesh *m, u32 a, u32 b, u32 c)
{
    m->index[m->index_count++] = a;
    m->index[m->index_count++] = b;
    m->index[m->index_count++] = c;
}

LookMesh *look_mesh_begin(void)
{
    g_mesh.vertex_count = g_mesh.index_count = 0;
    g_mesh.overflow = false;
    return &g_mesh;
}

// c is a corner and u, v are the edges leaving it; the front faces along u x v, so swapping them
// turns the quad over.
void look_mesh_quad(LookMesh *m, v3 c, v3 u, v3 v, v4 color)
{
    if (!room(m, 4, 6)) return;
    v3 n = unit(cross3(u, v)), t = unit(u);
    u32 b = vertex(m, c, n, t, {0, 0}, color);
    vertex(m, v3{c.x + u.x, c.y + u.y, c.z + u.z}, n, t, {1, 0}, color);
    vertex(m, v3{c.x + u.x + v.x, c.y + u.y + v.y, c.z + u.z + v.z}, n, t, {1, 1}, color);
    vertex(m, v3{c.x + v.x, c.y + v.y, c.z + v.z}, n, t, {0, 1}, color);
    triangle(m, b, b + 1, b + 2);
    triangle(m, b, b + 2, b + 3);
}

void look_mesh_cube(LookMesh *m)
{
    // Each face has its own four corners to keep its normal flat: 24 vertices and 36 indices in
    // all.
    const f32 h = 0.5f;
    const v4 w{1, 1, 1, 1};
    look_mesh_quad(m, {-h, -h, h}, {1, 0, 0}, {0, 1, 0}, w);
    look_mesh_quad(m, {h, -h, -h}, {-1, 0, 0}, {0, 1, 0}, w);
    look_mesh_quad(m, {h, -h, h}, {0, 0, -1}, {0, 1, 0}, w);
    look_mesh_quad(m, {-h, -h, -h}, {0, 0, 1}, {0, 1, 0}, w);
    look_mesh_quad(m, {-h, h, h}, {1, 0, 0}, {0, 0, -1}, w);
    look_mesh_quad(m, {-h, -h, -h}, {1, 0, 0}, {0, 0, 1}, w);
}

void look_mesh_patch(LookMesh *m, u32 n, f32 (*height)(f32 x, f32 z), v4 (*attributes)(f32 x, f32 z))
{
    if (!n || !room(m, (n + 1) * (n + 1), 6 * n * n)) return;
    const f32 step = 1.0f / (f32)n, e = 0.5f * step;
    u32 first = m->vertex_count;
    for (u32 j = 0; j <= n; j++) {
        for (u32 i = 0; i <= n; i++) {
            f32 x = -0.5f + (f32)i * step, z = -0.5f + (f32)j * step;
            f32 y = height(x, z);
            // Central differences over half a cell each way: flat ground gives (0, 1, 0), and a
            // height equal to x leans to about (-0.71, 0.71, 0). At the border, height is sampled
            // half a step outside the patch.
            v3 nrm = unit(v3{height(x - e, z) - height(x + e, z), 2.0f * e, height(x, z - e) - height(x, z + e)});
            vertex(m, v3{x, y, z}, nrm, v3{1, 0, 0}, v2{(f32)i * step, (f32)j * step}, attributes(x, z));
        }
    }
    for (u32 j = 0; j < n; j++) {
        for (u32 i = 0; i < n; i++) {
            u32 a = first + j * (n + 1) + i;
            // Wound to face +y. With n = 2 and first = 0, cell j = 1, i = 0 has a = 3 and gives 3,
            // 6, 4 and 4, 6, 7.
            triangle(m, a, a + n + 1, a + 1);
            triangle(m, a + 1, a + n + 1, a + n + 2);
        }
    }
}

void look_mesh_sphere(LookMesh *m, u32 rings, u32 segments)
{
    if (!room(m, (rings + 1) * (segments + 1), 6 * rings * segments)) return;
    u32 first = m->vertex_count;
    for (u32 j = 0; j <= rings; j++) {
        f32 phi = 3.14159265f * (f32)j / (f32)rings;
        // The seam column is stored twice, so u reaches 1 there instead of jumping back to 0
        // within a cell.
        for (u32 i = 0; i <= segments; i++) {
            f32 theta = 6.2831853f * (f32)i / (f32)segments;
            // The radius is 1, so the position also serves as the normal.
            v3 p{sinf(phi) * cosf(theta), cosf(phi), sinf(phi) * sinf(theta)};
            vertex(m, p, p, v3{-sinf(theta), 0, cosf(theta)}, v2{(f32)i / (f32)segments, (f32)j / (f32)rings},
                   v4{1, 1, 1, 1});
        }
    }
    for (u32 j = 0; j < rings; j++) {
        for (u32 i = 0; i < segments; i++) {
            u32 a = first + j * (segments + 1) + i;
            triangle(m, a, a + 1, a + segments + 1);
            triangle(m, a + 1, a + segments + 2, a + segments + 1);
        }
    }
}

u64 look_mesh_upload(RendererState *r, LookMesh *m)
{
    u64 submesh = 0;
    // An overflowed or empty mesh is not uploaded at all, and the caller gets 0.
    if (!m->overflow && m->vertex_count) {
        SubMeshDesc d{};
        d.vertex_count = m->vertex_count;
        d.index_count = m->index_count;
        d.index_format = GPU_INDEX_FORMAT_U32;
        d.indices = m->index;
        d.positions = m->pos;
        d.normals = m->normal;
        d.tangents = m->tangent;
        d.uvs = m->uv;
        d.colors = m->color;
        submesh = renderer_upload_submesh(r, &d);
    }
    m->vertex_count = m->index_count = 0;
    m->overflow = false;
    return submesh;
}
