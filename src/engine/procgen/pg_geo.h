// pg_geo.h: procedural geometry. PgMesh is a growable triangle mesh living in one arena; the
// shape generators append one shape each (with one part); the uploader turns a mesh into
// renderer submeshes of at most 65,535 vertices with 16-bit indices, splitting larger meshes.
//
// Nothing is freed piece by piece: the memory goes when the owner resets the arena. A mesh
// belongs to one thread at a time. The container checks nothing (indices against the vertex
// count); running out of memory is the arena's fatal error. A mesh without vertices, or with
// vertices but no complete triangle, is not uploaded (a WARN line says so).
#pragma once

#include "lib/base.h"
#include "lib/grow_array.h"
#include "lib/math_types.h"
#include "lib/memory.h"

struct RendererState;

enum : u32 {
    PG_MESH_COLORS = 1,
    PG_MESH_AUX = 2,
    PG_MESH_OUTLINE_NORMALS = 4,
};

// The vertex range one shape appended.
struct PgMeshPart {
    u32 first_vertex;
    u32 vertex_count;
};

// Streams grow through the mesh's own allocator, so a mesh must not move after pg_mesh_init.
struct PgMesh {
    Arena *arena;
    Allocator allocator;
    GrowArray<v3> positions;
    GrowArray<v3> normals;
    GrowArray<v2> uvs;
    GrowArray<u32> indices; // three per triangle; a trailing incomplete triangle is ignored
    GrowArray<PgMeshPart> parts;
    GrowArray<v4> colors;          // linear RGBA, with PG_MESH_COLORS
    GrowArray<u32> aux;            // opaque per-vertex word, with PG_MESH_AUX
    GrowArray<v3> outline_normals; // normal averaged over a position, with PG_MESH_OUTLINE_NORMALS
    u32 flags;
};

// Container ---------------------------------------------------------------------------------

// Streams of max(8, capacity) elements (parts 16), no optional stream.
void pg_mesh_init(PgMesh *mesh, Arena *arena, u32 vertex_capacity, u32 index_capacity);
// Adds the optional streams in flags that are missing, with defaults for existing vertices
// (white, aux 0, outline normal = normal). Present streams are left alone.
void pg_mesh_enable_streams(PgMesh *mesh, u32 flags);
// Appends a vertex (defaults in the optional streams) and returns its index.
u32 pg_mesh_add_vertex(PgMesh *mesh, const v3 *position, const v3 *normal, v2 uv);
void pg_mesh_add_triangle(PgMesh *mesh, u32 a, u32 b, u32 c);
// Makes room for vertices more vertices (in every stream present) and indices more indices,
// so a producer can write a known amount without growing on every append.
void pg_mesh_reserve(PgMesh *mesh, u32 vertices, u32 indices);
// Appends {first, count - first}; nothing when first is not below the vertex count.
void pg_mesh_add_part(PgMesh *mesh, u32 first_vertex);
// Area-weighted face normals for the vertices from first on; a vertex in no triangle gets
// (0, 1, 0).
void pg_mesh_compute_normals(PgMesh *mesh, u32 first_vertex);
// Enables outline normals and sets those from first on to the normal summed over every
// vertex within tolerance (0 or less = 1e-4), grouped greedily in x order. Uses the calling
// lane's temp arena.
void pg_mesh_outline_normals(PgMesh *mesh, u32 first_vertex, f32 tolerance);
// Component-wise min and max of the positions; ±3.4028235e38 inverted for an empty mesh.
aabb pg_mesh_bounds(const PgMesh *mesh);
u32 pg_mesh_vertex_count(const PgMesh *mesh);
u32 pg_mesh_triangle_count(const PgMesh *mesh);

// Shapes ------------------------------------------------------------------------------------
// Each appends one shape around the origin (+Y up; the torus ring in XY), wound outward, with
// UVs in world units, and one part. Segment counts are clamped from below.

struct PgCylinderDesc {
    f32 radius_top;    // at y = +height / 2
    f32 radius_bottom; // at y = -height / 2
    f32 height;
    u32 radial_segments; // below 3 become 3
    u32 height_segments; // below 1 become 1
    u32 open_ended;      // non-zero: no caps
    f32 theta_start;
    f32 theta_length; // 0 = full turn
};

struct PgSphereDesc {
    f32 radius;
    u32 width_segments;  // below 3 become 3
    u32 height_segments; // below 2 become 2
    f32 phi_start;
    f32 phi_length; // 0 = full turn
    f32 theta_start;
    f32 theta_length; // 0 = pi
};

struct PgTorusDesc {
    f32 radius;           // ring centre to tube centre
    f32 tube;             // tube radius
    u32 radial_segments;  // around the tube; below 3 become 3
    u32 tubular_segments; // around the ring; below 3 become 3
    f32 arc;              // ring angle, 0 = full turn
    f32 radial_start;     // tube angle offset
    f32 radial_length;    // tube angle, 0 = full turn
};

enum PgPolyhedronKind : u32 {
    PG_POLYHEDRON_TETRAHEDRON = 0,
    PG_POLYHEDRON_OCTAHEDRON = 1, // also every unknown kind
    PG_POLYHEDRON_ICOSAHEDRON = 2,
    PG_POLYHEDRON_DODECAHEDRON = 3,
};

// A box of full size; segment counts below 1 become 1.
void pg_box(PgMesh *mesh, const v3 *size, u32 segments_x, u32 segments_y, u32 segments_z);
// A cylinder, frustum or cone along Y; a height below 1e-6 in magnitude gives the sides no
// slope, so a zero-length shape keeps finite normals.
void pg_cylinder(PgMesh *mesh, const PgCylinderDesc *desc);
void pg_sphere(PgMesh *mesh, const PgSphereDesc *desc);
void pg_torus(PgMesh *mesh, const PgTorusDesc *desc);
// A polyhedron subdivided detail times onto the sphere of radius; detail 0 is flat-shaded.
void pg_polyhedron(PgMesh *mesh, u32 kind, f32 radius, u32 detail);
// A box of full size with rounded edges; segments 0 becomes 2; radius is cut to half the
// smallest side.
void pg_round_box(PgMesh *mesh, const v3 *size, u32 segments, f32 radius);

// Upload ------------------------------------------------------------------------------------

#define PG_MESH_MAX_PART_VERTICES 65535u

struct PgMeshUpload {
    u64 *handles; // from the mesh's allocator
    u32 count;
};

// Uploads a mesh as one submesh, or as several when it has more than 65,535 vertices. The
// mesh is only read. An empty mesh, or one with no complete triangle, uploads nothing (WARN).
PgMeshUpload pg_mesh_upload(RendererState *renderer, const PgMesh *mesh, f32 uv_scale);
// Uploads a mesh of 1..65,535 vertices as one submesh (tangents, scaled UVs, u16 indices) and
// returns its handle; a mesh with no complete triangle uploads nothing and returns 0 (WARN).
u64 pg_mesh_upload_part(RendererState *renderer, const PgMesh *mesh, f32 uv_scale);
// Cuts the mesh into chunks of at most 65,535 vertices at whole triangles and returns their
// number. With a null out it only counts; otherwise it uploads each chunk into out.
u32 pg_mesh_split(const PgMesh *mesh, RendererState *renderer, f32 uv_scale, u64 *out,
                  u32 capacity);
// A new mesh in the source's arena holding the vertices remapped into one chunk and the
// chunk's indices; it has no part.
PgMesh *pg_mesh_extract(const PgMesh *mesh, const u32 *remap, const u32 *chunk_indices,
                        u32 vertex_count, u32 index_count);
