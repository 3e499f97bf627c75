// Procedural shapes and the ModelBlobAsset writer.
#include "mesh_generate.h"

#include "mesh_encode.h"

#include "lib/blob_asset.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/string.h"
#include "lib/thread_context.h"

#include <math.h>
#include <string.h>

// Turns a model description, or one mesh's ready-made streams, into a finished ModelBlobAsset. For
// a description, each shape is checked, given arrays from a worst-case count, filled with unit
// geometry, then scaled, offset and given its optional streams. The result passes through the
// submesh encoder into a blob builder, which also takes blendshape targets, the joint chain and
// one node per mesh. Pointers into the builder are kept while more arrays are added, so its
// storage must stay in place until the blob is finished. Finishing must come before the builder is
// ended.
JX_TYPE_DEFINE(CookShape, JX_FIELD(CookShape, shape), JX_FIELD(CookShape, size), JX_FIELD(CookShape, offset),
               JX_FIELD(CookShape, segments), JX_FIELD(CookShape, rings), JX_FIELD_BOOL(CookShape, second_uvs),
               JX_FIELD_BOOL(CookShape, colors), JX_FIELD(CookShape, joint_bits), JX_FIELD(CookShape, material));
// A BlobPtr carries no element type, so the macro names the type of the array's elements here.
JX_TYPE_DEFINE(CookMesh, JX_FIELD(CookMesh, name), JX_FIELD_BLOB_ARRAY(CookMesh, shapes, jx_type_CookShape),
               JX_FIELD(CookMesh, attach_joint_plus_one), JX_FIELD(CookMesh, blendshape_targets));
JX_TYPE_DEFINE(CookModel, JX_FIELD(CookModel, header), JX_FIELD_BLOB_ARRAY(CookModel, meshes, jx_type_CookMesh),
               JX_FIELD(CookModel, joint_count));

static const f32 PI = 3.14159265358979f;
// The same limit is spelled out in the error text of cook_generate_shape, so the two must change
// together.
static const u32 MAX_SEGMENTS = 1024;

// Points at the shape being filled, so the generators' appends land directly in the result of
// cook_generate_shape.
struct Builder {
    GeneratedShape *g;
};

// Appends without a bounds check: the arrays must already hold the shape's worst-case count. No
// index is returned, so callers read vertex_count before adding their first vertex.
static void vertex(Builder *b, v3 p, v3 n, v2 uv)
{
    GeneratedShape *g = b->g;
    u32 i = g->vertex_count++;
    g->positions[i] = p;
    g->normals[i] = n;
    // A tangent across the normal: along the horizontal when there is one.
    v3 t = {n.z, 0, -n.x};
    f32 len = sqrtf(t.x * t.x + t.z * t.z);
    // A normal of (0, 0, 1) gives the tangent (1, 0, 0). A vertical normal leaves no horizontal
    // direction to normalise, so the x axis is used instead of dividing by nearly zero.
    g->tangents[i] = len > 1e-6f ? v4{t.x / len, 0, t.z / len, 1} : v4{1, 0, 0, 1};
    g->uvs[i] = uv;
}

// Corners go counter-clockwise as seen from the side the normal faces. The narrowing to u16 keeps
// the value because shapes above 65,535 vertices are refused before any triangle is made.
static void tri(Builder *b, u32 a, u32 c, u32 d)
{
    GeneratedShape *g = b->g;
    g->indices[g->index_count++] = (u16)a;
    g->indices[g->index_count++] = (u16)c;
    g->indices[g->index_count++] = (u16)d;
}

// Takes the corners in order around the edge and splits along the diagonal from a to d.
static void quad(Builder *b, u32 a, u32 c, u32 d, u32 e)
{
    tri(b, a, c, d);
    tri(b, a, d, e);
}

// Faces share no vertices, so each corner appears three times with a different flat normal: 6 x 4
// = 24 vertices and 6 x 6 = 36 indices. On the +x face, corner (-1, -1) becomes (0.5, -0.5, 0.5)
// with uv (0, 0).
static void box(Builder *b)
{
    // Each face: its normal n and the directions u, v across it, u x v = n.
    const v3 faces[6][3] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                            {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                            {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto &f : faces) {
        const v3 n = f[0], u = f[1], v = f[2];
        u32 first = b->g->vertex_count;
        for (const auto &c : corners)
            vertex(b,
                   v3{0.5f * (n.x + c[0] * u.x + c[1] * v.x), 0.5f * (n.y + c[0] * u.y + c[1] * v.y),
                      0.5f * (n.z + c[0] * u.z + c[1] * v.z)},
                   n, v2{(c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f});
        quad(b, first, first + 1, first + 2, first + 3);
    }
}

// Rings of a sphere from polar angle 0 to max_theta: shared seam, single pole vertex at the top.
static void sphere_cap(Builder *b, u32 segs, u32 rings, f32 max_theta, bool close_bottom)
{
    u32 top = b->g->vertex_count;
    vertex(b, v3{0, 0.5f, 0}, v3{0, 1, 0}, v2{0.5f, 0});
    for (u32 r = 1; r <= rings; r++) {
        f32 th = max_theta * (f32)r / (f32)rings;
        for (u32 s = 0; s < segs; s++) {
            f32 ph = 2 * PI * (f32)s / (f32)segs;
            v3 n = {sinf(th) * cosf(ph), cosf(th), sinf(th) * sinf(ph)};
            vertex(b, v3{0.5f * n.x, 0.5f * n.y, 0.5f * n.z}, n, v2{(f32)s / (f32)segs, th / PI});
        }
    }
    // Rings count from 1 because the pole takes the slot at top. The modulo closes the loop: with
    // 32 segments ring(1, 32) is ring(1, 0), or top + 1, and ring(2, 0) is top + 33.
    auto ring = [&](u32 r, u32 s) { return top + 1 + (r - 1) * segs + s % segs; };
    for (u32 s = 0; s < segs; s++) tri(b, top, ring(1, s + 1), ring(1, s));
    for (u32 r = 1; r < rings; r++)
        for (u32 s = 0; s < segs; s++) quad(b, ring(r, s), ring(r, s + 1), ring(r + 1, s + 1), ring(r + 1, s));
    if (close_bottom) {
        u32 bottom = b->g->vertex_count;
        vertex(b, v3{0, -0.5f, 0}, v3{0, -1, 0}, v2{0.5f, 1});
        // The order of s and s + 1 is the reverse of the top fan's, so that these triangles face
        // down.
        for (u32 s = 0; s < segs; s++) tri(b, bottom, ring(rings, s), ring(rings, s + 1));
    }
}

// A flat disc at height y facing up (+1) or down (-1).
static void disc(Builder *b, u32 segs, f32 y, f32 facing, f32 radius)
{
    u32 centre = b->g->vertex_count;
    vertex(b, v3{0, y, 0}, v3{0, facing, 0}, v2{0.5f, 0.5f});
    for (u32 s = 0; s < segs; s++) {
        f32 ph = 2 * PI * (f32)s / (f32)segs;
        vertex(b, v3{radius * cosf(ph), y, radius * sinf(ph)}, v3{0, facing, 0},
               v2{0.5f + 0.5f * cosf(ph), 0.5f + 0.5f * sinf(ph)});
    }
    for (u32 s = 0; s < segs; s++) {
        u32 a = centre + 1 + s, c = centre + 1 + (s + 1) % segs;
        // Angles run from +x towards +z, which is clockwise seen from above, so an upward disc
        // must take the later rim vertex first.
        if (facing > 0) tri(b, centre, c, a);
        else tri(b, centre, a, c);
    }
}

// The side of a cylinder (top radius = bottom radius) or cone (top radius 0).
static void side(Builder *b, u32 segs, f32 top_radius)
{
    // For a cone the slope is 0.5 and len is about 1.118, so the normal at angle 0 is (0.894,
    // 0.447, 0), at right angles to the slanted side. For a cylinder the slope is 0 and the
    // normals are horizontal.
    f32 slope = 0.5f - top_radius; // radius lost over the height of 1
    f32 len = sqrtf(1 + slope * slope);
    u32 first = b->g->vertex_count;
    // Runs to segs inclusive: the seam is stored twice so that u can end at 1 instead of returning
    // to 0. A cone's tip is likewise repeated for each step, each copy with its own normal.
    for (u32 s = 0; s <= segs; s++) {
        f32 ph = 2 * PI * (f32)s / (f32)segs, c = cosf(ph), sn = sinf(ph);
        v3 n = {c / len, slope / len, sn / len};
        vertex(b, v3{0.5f * c, -0.5f, 0.5f * sn}, n, v2{(f32)s / (f32)segs, 1});
        vertex(b, v3{top_radius * c, 0.5f, top_radius * sn}, n, v2{(f32)s / (f32)segs, 0});
    }
    for (u32 s = 0; s < segs; s++) {
        // Vertices alternate bottom and top, so a is a bottom vertex, a + 1 the top one above it,
        // and a + 2 and a + 3 the next pair.
        u32 a = first + 2 * s;
        quad(b, a, a + 1, a + 3, a + 2);
    }
}

static void grid(Builder *b, u32 cols, u32 rows)
{
    u32 first = b->g->vertex_count;
    for (u32 r = 0; r <= rows; r++)
        for (u32 c = 0; c <= cols; c++)
            vertex(b, v3{(f32)c / (f32)cols - 0.5f, 0, (f32)r / (f32)rows - 0.5f}, v3{0, 1, 0},
                   v2{(f32)c / (f32)cols, (f32)r / (f32)rows});
    for (u32 r = 0; r < rows; r++)
        for (u32 c = 0; c < cols; c++) {
            // Each row holds cols + 1 vertices, so a + cols + 1 is the neighbour one row towards
            // +z. Going there first makes the triangles face up.
            u32 a = first + r * (cols + 1) + c;
            quad(b, a, a + cols + 1, a + cols + 2, a + 1);
        }
}

// Every parameter is checked before anything is allocated, and a failure returns the zeroed shape,
// whose vertex_count of 0 is what callers test.
GeneratedShape cook_generate_shape(const CookShape *shape, u32 joint_count, Allocator *alloc, const char **problem)
{
    GeneratedShape g = {};
    u32 segs = shape->segments ? shape->segments : 32, rings = shape->rings ? shape->rings : 16;
    if (shape->shape >= COOK_SHAPE_COUNT) {
        *problem = "an unknown shape";
        return g;
    }
    if (segs < 3 || segs > MAX_SEGMENTS || rings < 1 || rings > MAX_SEGMENTS) {
        *problem = "segments must be 3..1024 and rings 1..1024";
        return g;
    }
    if (shape->joint_bits != 0 && shape->joint_bits != 8 && shape->joint_bits != 16) {
        *problem = "joint_bits must be 0, 8 or 16";
        return g;
    }
    // Without joints, joint_count - 1 in the weighting below would wrap around as an unsigned
    // number.
    if (shape->joint_bits && joint_count == 0) {
        *problem = "a skinned shape needs joints (joint_count)";
        return g;
    }
    // Upper bounds for the appends, which do no checks of their own; a generator that emits more
    // must raise its case here. The sphere case also covers the hemisphere with its disc: at 16
    // rings and 32 segments it reserves 547 vertices, while the sphere uses 514 and the hemisphere
    // 546.
    u64 max_v = 0, max_i = 0;
    switch (shape->shape) {
    case COOK_SHAPE_BOX: max_v = 24, max_i = 36; break;
    case COOK_SHAPE_SPHERE:
    case COOK_SHAPE_HEMISPHERE: max_v = (u64)rings * segs + 2 + segs + 1, max_i = 6ull * rings * segs + 3 * segs; break;
    case COOK_SHAPE_CYLINDER:
    case COOK_SHAPE_CONE: max_v = 2ull * (segs + 1) + 2 * (segs + 1), max_i = 6ull * segs + 6 * segs; break;
    case COOK_SHAPE_PLANE: max_v = (u64)(segs + 1) * (rings + 1), max_i = 6ull * segs * rings; break;
    // A strip is always one row deep; rings has no effect on it, though it must still pass the
    // range check.
    case COOK_SHAPE_STRIP: max_v = 2ull * (segs + 1), max_i = 6ull * segs; break;
    }
    // Tests the reserved bound, not the final count. At the limit the highest index is 65,534,
    // which fits the u16 indices.
    if (max_v > 65535) {
        *problem = "the shape has more than 65,535 vertices";
        return g;
    }
    g.positions = (v3 *)alloc->alloc(alloc->user, max_v * sizeof(v3), 16, 1);
    g.normals = (v3 *)alloc->alloc(alloc->user, max_v * sizeof(v3), 16, 1);
    g.tangents = (v4 *)alloc->alloc(alloc->user, max_v * sizeof(v4), 16, 1);
    g.uvs = (v2 *)alloc->alloc(alloc->user, max_v * sizeof(v2), 16, 1);
    g.indices = (u16 *)alloc->alloc(alloc->user, max_i * 2, 16, 1);
    Builder b = {&g};
    switch (shape->shape) {
    case COOK_SHAPE_BOX: box(&b); break;
    // Stops one step short of the bottom pole: 16 rings lie at multiples of PI / 17, and the pole
    // vertex takes the seventeenth step.
    case COOK_SHAPE_SPHERE: sphere_cap(&b, segs, rings, PI * (f32)rings / (f32)(rings + 1), true); break;
    case COOK_SHAPE_HEMISPHERE:
        sphere_cap(&b, segs, rings, PI * 0.5f, false);
        // Covers the open equator with a face looking down.
        disc(&b, segs, 0, -1, 0.5f);
        break;
    case COOK_SHAPE_CYLINDER:
        side(&b, segs, 0.5f);
        disc(&b, segs, 0.5f, 1, 0.5f);
        disc(&b, segs, -0.5f, -1, 0.5f);
        break;
    case COOK_SHAPE_CONE:
        side(&b, segs, 0);
        disc(&b, segs, -0.5f, -1, 0.5f);
        break;
    case COOK_SHAPE_PLANE: grid(&b, segs, rings); break;
    case COOK_SHAPE_STRIP: grid(&b, segs, 1); break;
    }
    // Size and offset; normals follow the inverse scale.
    v3 s = {shape->size.x ? shape->size.x : 1, shape->size.y ? shape->size.y : 1, shape->size.z ? shape->size.z : 1};
    for (u32 i = 0; i < g.vertex_count; i++) {
        v3 *p = &g.positions[i], *n = &g.normals[i];
        *p = v3{p->x * s.x + shape->offset.x, p->y * s.y + shape->offset.y, p->z * s.z + shape->offset.z};
        // Dividing by the scale keeps normals perpendicular to a stretched surface. With size (2,
        // 1, 1), the normal (0.707, 0.707, 0) becomes (0.354, 0.707, 0), then (0.447, 0.894, 0) at
        // unit length.
        v3 m = {n->x / s.x, n->y / s.y, n->z / s.z};
        f32 len = sqrtf(m.x * m.x + m.y * m.y + m.z * m.z);
        *n = len > 0 ? v3{m.x / len, m.y / len, m.z / len} : v3{0, 1, 0};
    }
    const u32 V = g.vertex_count;
    // Optional streams stay null unless asked for, which the encoder reads as absent. The second
    // set swaps u and v so that it differs from the first.
    if (shape->second_uvs) {
        g.uvs1 = (v2 *)alloc->alloc(alloc->user, V * sizeof(v2), 16, 1);
        for (u32 i = 0; i < V; i++) g.uvs1[i] = v2{g.uvs[i].y, g.uvs[i].x};
    }
    // Uses the final normals, after scaling, moved from -1..1 to 0..1: straight up gives (0.5, 1,
    // 0.5, 1).
    if (shape->colors) {
        g.colors = (v4 *)alloc->alloc(alloc->user, V * sizeof(v4), 16, 1);
        for (u32 i = 0; i < V; i++)
            g.colors[i] = v4{(g.normals[i].x + 1) * 0.5f, (g.normals[i].y + 1) * 0.5f, (g.normals[i].z + 1) * 0.5f, 1};
    }
    if (shape->joint_bits) {
        // Weights blend the two joints nearest the vertex's height along the chain; 16-bit
        // indices start past 255 so the full width is exercised.
        g.joint_bits = shape->joint_bits;
        g.joint_indices = (u16 *)alloc->alloc(alloc->user, 4ull * V * 2, 16, 1);
        g.joint_weights = (v4 *)alloc->alloc(alloc->user, V * sizeof(v4), 16, 1);
        u32 base = shape->joint_bits == 16 ? 256 : 0;
        for (u32 i = 0; i < V; i++) {
            // Undoes offset and scale so the height runs 0..1 over the unit shape, whatever its
            // final size; the clamp absorbs rounding at the ends.
            f32 h = (g.positions[i].y - shape->offset.y) / s.y + 0.5f;
            h = h < 0 ? 0 : h > 1 ? 1 : h;
            f32 at = h * (f32)(joint_count - 1);
            // With 4 joints, h = 0.5 gives at = 1.5: joints 1 and 2 at weight 0.5 each. At h = 1,
            // j0 is the last joint, so j1 repeats it with weight 0 instead of running past the
            // chain.
            u32 j0 = (u32)at, j1 = j0 + 1 < joint_count ? j0 + 1 : j0;
            f32 w1 = at - (f32)j0;
            u16 *ji = g.joint_indices + 4 * i;
            ji[0] = (u16)(base + j0), ji[1] = (u16)(base + j1), ji[2] = ji[3] = (u16)base;
            g.joint_weights[i] = v4{1 - w1, w1, 0, 0};
        }
    }
    return g;
}

// ---- the model blob -----------------------------------------------------------------------

static void set_string(BlobBuilder *b, StringBlob *field, const char *text)
{
    // A null or empty text leaves the field as it was.
    if (text && *text) blob_builder_string(b, field, text, (u32)strlen(text));
}

static const m4 IDENTITY = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// One submesh row: the encoded streams, their box and the material path (none when empty).
static void write_submesh(BlobBuilder *b, SubMeshBlobAsset *s, const MeshEncodeInput *in, String material,
                          Allocator *alloc)
{
    MeshEncoded e = mesh_encode_submesh(in, alloc);
    // The type hash is written only together with a path, so a submesh without a material keeps
    // both unset.
    if (material.len) {
        blob_builder_string(b, &s->material.path, material.value, material.len);
        s->material.typehash = fnv1a32("MaterialBlobAsset");
    }
    s->index_format = 0;
    // Counts come from the input, while box, uv range and flags come from the encoder, since they
    // describe the streams it produced.
    s->index_count = in->index_count;
    s->vertex_count = in->vertex_count;
    s->aabb_min = e.aabb_min;
    s->aabb_max = e.aabb_max;
    s->uv_min = e.uv_min;
    s->uv_extent = e.uv_extent;
    s->flags = e.flags;
    u8 *ib = (u8 *)blob_builder_array(b, &s->compressed_indices, e.index_size, 1, 1, fnv1a32("u8"));
    memcpy(ib, e.index_bytes, e.index_size);
    u8 *vb = (u8 *)blob_builder_array(b, &s->compressed_vertices, e.vertex_size, 1, 1, fnv1a32("u8"));
    if (e.vertex_size) memcpy(vb, e.vertex_bytes, e.vertex_size);
}

// One root node per mesh, unmoved.
static void write_nodes(BlobBuilder *b, ModelBlobAsset *root, u32 mesh_count)
{
    if (!mesh_count) return;
    ModelNodeBlobAsset *nodes = (ModelNodeBlobAsset *)blob_builder_array(
        b, &root->nodes, mesh_count, sizeof(ModelNodeBlobAsset), 4, fnv1a32("ModelNodeBlobAsset"));
    for (u32 m = 0; m < mesh_count; m++) {
        nodes[m].parent = -1;
        nodes[m].mesh = m;
        // Without a parent, a node's model transform equals its local one, so both are written
        // together.
        nodes[m].local_rotation = nodes[m].model_rotation = quat{0, 0, 0, 1};
        nodes[m].local_scale = nodes[m].model_scale = v3{1, 1, 1};
    }
}

// The root with no armature.
static ModelBlobAsset *begin_model(BlobBuilder *b)
{
    ModelBlobAsset *root = (ModelBlobAsset *)blob_builder_alloc(b, sizeof(ModelBlobAsset), 16).ptr;
    root->armature_transform = IDENTITY;
    root->armature_rotation = quat{0, 0, 0, 1};
    root->armature_scale = 1;
    return root;
}

// Parameter checks on joints come before the builder begins, so those returns have nothing to end;
// a later failure must end it first.
void *cook_model_blob(const CookModel *model, Allocator *alloc, u32 *out_size, const char **problem)
{
    BlobView mv = blob_ptr_get(&model->meshes, "CookMesh", sizeof(CookMesh));
    const CookMesh *meshes = (const CookMesh *)mv.data;
    const u32 joints = model->joint_count;
    if (joints > 65535) {
        *problem = "joint_count must be at most 65,535";
        return nullptr;
    }
    for (u32 m = 0; m < mv.count; m++)
        if (meshes[m].attach_joint_plus_one > joints) {
            *problem = "attach_joint_plus_one names a joint the model lacks";
            return nullptr;
        }

    BlobBuilder b;
    blob_builder_begin(&b, scratch_arena(alloc));
    ModelBlobAsset *root = begin_model(&b);
    MeshBlobAsset *rows = (MeshBlobAsset *)blob_builder_array(&b, &root->meshes, mv.count, sizeof(MeshBlobAsset), 4,
                                                              fnv1a32("MeshBlobAsset"));
    for (u32 m = 0; m < mv.count; m++) {
        const CookMesh *cm = &meshes[m];
        MeshBlobAsset *row = &rows[m];
        String name = blob_string_view(&cm->name);
        if (name.len) blob_builder_string(&b, &row->name, name.value, name.len);
        row->attach_joint_plus_one = cm->attach_joint_plus_one;
        row->attach_local = IDENTITY;
        BlobView sv = blob_ptr_get(&cm->shapes, "CookShape", sizeof(CookShape));
        const CookShape *shapes = (const CookShape *)sv.data;
        SubMeshBlobAsset *subs = (SubMeshBlobAsset *)blob_builder_array(&b, &row->submeshes, sv.count,
                                                                         sizeof(SubMeshBlobAsset), 4,
                                                                         fnv1a32("SubMeshBlobAsset"));
        // Shapes are kept for the whole mesh because the blendshape targets below read their
        // normals again. The extra element keeps the request above zero bytes for a mesh without
        // shapes.
        GeneratedShape *gens = (GeneratedShape *)alloc->alloc(alloc->user, (sv.count + 1) * sizeof(GeneratedShape), 16, 1);
        for (u32 k = 0; k < sv.count; k++) {
            gens[k] = cook_generate_shape(&shapes[k], joints, alloc, problem);
            if (!gens[k].vertex_count) {
                blob_builder_end(&b);
                return nullptr;
            }
            const GeneratedShape *g = &gens[k];
            // Filled by position, so the order must match the fields of MeshEncodeInput.
            MeshEncodeInput in = {g->vertex_count, g->index_count, g->indices, g->positions, g->normals,
                                  g->tangents,     g->uvs,         g->uvs1,    g->colors,    g->joint_indices,
                                  g->joint_weights, g->joint_bits};
            write_submesh(&b, &subs[k], &in, blob_string_view(&shapes[k].material), alloc);
        }
        if (cm->blendshape_targets) {
            BlendshapeTarget *targets = (BlendshapeTarget *)blob_builder_array(
                &b, &row->blendshape_targets, cm->blendshape_targets, sizeof(BlendshapeTarget), 4,
                fnv1a32("BlendshapeTarget"));
            for (u32 t = 0; t < cm->blendshape_targets; t++) {
                char tname[32];
                fmt_buf(tname, sizeof tname, "target%", t);
                set_string(&b, &targets[t].name, tname);
                // Each target gets one entry per submesh, in the same order as the mesh's
                // submeshes.
                BlendshapeTargetSubmesh *ts = (BlendshapeTargetSubmesh *)blob_builder_array(
                    &b, &targets[t].submeshes, sv.count, sizeof(BlendshapeTargetSubmesh), 4,
                    fnv1a32("BlendshapeTargetSubmesh"));
                for (u32 k = 0; k < sv.count; k++) {
                    const GeneratedShape *g = &gens[k];
                    u16 *idx = (u16 *)alloc->alloc(alloc->user, g->vertex_count * 2ull, 16, 0);
                    v3 *d = (v3 *)alloc->alloc(alloc->user, g->vertex_count * sizeof(v3), 16, 0);
                    // Target 0 moves by 0.05 and target 1 by 0.10. Size is already applied to the
                    // shape, so the distance does not grow with it.
                    f32 amount = 0.05f * (f32)(t + 1);
                    for (u32 v = 0; v < g->vertex_count; v++) {
                        // Every vertex is listed, so the indices simply count up.
                        idx[v] = (u16)v;
                        d[v] = v3{g->normals[v].x * amount, g->normals[v].y * amount, g->normals[v].z * amount};
                    }
                    TargetEncoded te = mesh_encode_target(idx, d, g->vertex_count, alloc);
                    ts[k].submesh_index = k;
                    ts[k].affected_vertex_count = g->vertex_count;
                    ts[k].delta_min = te.delta_min;
                    ts[k].delta_extent = te.delta_extent;
                    u8 *a = (u8 *)blob_builder_array(&b, &ts[k].compressed_indices, te.index_size, 1, 1, fnv1a32("u8"));
                    memcpy(a, te.index_bytes, te.index_size);
                    u8 *c = (u8 *)blob_builder_array(&b, &ts[k].compressed_deltas, te.delta_size, 1, 1, fnv1a32("u8"));
                    memcpy(c, te.delta_bytes, te.delta_size);
                }
            }
        }
    }
    if (joints) {
        JointBlobAsset *js = (JointBlobAsset *)blob_builder_array(&b, &root->joints, joints, sizeof(JointBlobAsset), 4,
                                                                  fnv1a32("JointBlobAsset"));
        StringBlob *names = (StringBlob *)blob_builder_array(&b, &root->joint_names, joints, sizeof(StringBlob), 4,
                                                             fnv1a32("StringBlob"));
        u32 *order = (u32 *)blob_builder_array(&b, &root->joint_order, joints, 4, 4, fnv1a32("u32"));
        for (u32 j = 0; j < joints; j++) {
            // Joints climb y from -0.5 to 0.5 in equal steps.
            f32 y = joints > 1 ? -0.5f + (f32)j / (f32)(joints - 1) : 0;
            js[j].inverse_bind_matrix = IDENTITY;
            // The inverse bind moves the joint's rest position back to the origin; m[13] is the y
            // translation. Three joints rest at -0.5, 0 and 0.5, and a single joint at 0.
            js[j].inverse_bind_matrix.m[13] = -y;
            // The first joint gets -1, meaning no parent; every joint but the last has exactly one
            // child, the next one.
            js[j].parent_index = (i32)j - 1;
            js[j].bound_radius = 1;
            if (j + 1 < joints) {
                u32 *children = (u32 *)blob_builder_array(&b, &js[j].children, 1, 4, 4, fnv1a32("u32"));
                children[0] = j + 1;
            }
            char jname[32];
            fmt_buf(jname, sizeof jname, "joint%", j);
            set_string(&b, &names[j], jname);
            // Counting up is already a valid order, as each parent has a lower index than its
            // child.
            order[j] = j;
        }
    }
    write_nodes(&b, root, mv.count);
    void *blob = blob_builder_finish(&b, &root->header, "ModelBlobAsset", alloc, out_size);
    blob_builder_end(&b);
    return blob;
}

// Takes the streams as they are, without the checks made for descriptions, and writes no joints or
// blendshape targets. Like cook_model_blob, it builds in a scratch arena and takes the finished
// blob from alloc.
void *cook_single_mesh_blob(const char *name, const MeshEncodeInput *in, const char *material, Allocator *alloc,
                            u32 *out_size)
{
    BlobBuilder b;
    blob_builder_begin(&b, scratch_arena(alloc));
    ModelBlobAsset *root = begin_model(&b);
    MeshBlobAsset *row = (MeshBlobAsset *)blob_builder_array(&b, &root->meshes, 1, sizeof(MeshBlobAsset), 4,
                                                             fnv1a32("MeshBlobAsset"));
    set_string(&b, &row->name, name);
    row->attach_local = IDENTITY;
    SubMeshBlobAsset *sub = (SubMeshBlobAsset *)blob_builder_array(&b, &row->submeshes, 1, sizeof(SubMeshBlobAsset),
                                                                   4, fnv1a32("SubMeshBlobAsset"));
    write_submesh(&b, sub, in, string_cstr(material), alloc);
    write_nodes(&b, root, 1);
    void *blob = blob_builder_finish(&b, &root->header, "ModelBlobAsset", alloc, out_size);
    blob_builder_end(&b);
    return blob;
}
