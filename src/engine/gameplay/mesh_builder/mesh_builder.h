// mesh_builder.h: assembles static meshes from primitive shapes. A builder is begun with a
// number of slots; each shape is generated around the origin, placed by a matrix, optionally
// flat-shaded, deformed and coloured, and appended to its slot; finish uploads every used slot
// as renderer submeshes and, when shapes asked for colliders, spawns one static collider
// entity per shape into the finish description's ECS world.
//
// Everything lives in the caller's arena (the builder frees nothing); the results live in the
// finish allocator. slot_count 0 and a slot past the count are fatal assertions; a collider
// kind that does not fit its shape is logged (ERROR) and skipped, the geometry kept.
#pragma once

#include "lib/base.h"
#include "lib/collider.h"
#include "lib/grow_array.h"
#include "lib/math_types.h"
#include "engine/procgen/pg_geo.h"

struct EcsWorld;
struct RendererState;

enum MeshBuilderColliderKind : u32 {
    MESH_BUILDER_COLLIDER_NONE = 0,
    MESH_BUILDER_COLLIDER_BOX = 1,
    MESH_BUILDER_COLLIDER_SPHERE = 2,
    MESH_BUILDER_COLLIDER_CAPSULE = 3, // no shape accepts it
    MESH_BUILDER_COLLIDER_CYLINDER = 4,
};

// One accepted collider, in world space; fields a kind does not use are zero.
struct MeshBuilderCollider {
    u32 kind;
    v3 position;
    quat rotation;
    v3 half_extents; // box
    f32 radius;      // sphere
    f32 radius_top, radius_bottom, height;
    u32 sides; // cylinder
};

struct MeshBuilderDesc {
    u32 slot_count;      // must not be 0
    u32 stream_flags;    // PG_MESH_* streams every slot starts with
    u32 vertex_capacity; // per slot, 0 = 1024
    u32 index_capacity;  // per slot, 0 = 4096
};

struct MeshBuilder {
    Arena *arena;
    Allocator allocator;
    u32 slot_count;
    u32 stream_flags;
    u32 vertex_capacity;
    u32 index_capacity;
    PgMesh *slots;  // initialised on first use
    u32 *slot_used;
    PgMesh scratch; // each shape is generated here first
    GrowArray<MeshBuilderCollider> colliders;
};

typedef f32 (*MeshBuilderColorFn)(const v3 *position, const v3 *normal, void *user);
typedef u32 (*MeshBuilderAuxFn)(const v3 *position, const v3 *normal, u32 aux, void *user);
typedef void (*MeshBuilderDeformFn)(v3 *position, void *user);

// One shape's recipe; all zero = slot 0, smooth, uncoloured, no callbacks, no collider.
struct MeshBuilderPart {
    u32 slot;
    v4 color;        // linear RGBA, used when alpha > 0
    v4 alt_color;    // what color_fn blends towards
    MeshBuilderColorFn color_fn; // blend weight towards alt_color, clamped to 0..1
    f32 gradient_bottom; // brightness at the part's lowest vertex; on when either is non-zero
    f32 gradient_top;    // brightness at its highest vertex
    u32 aux;             // aux value (0 = none)
    MeshBuilderAuxFn aux_fn;
    MeshBuilderDeformFn deform_fn; // may move a vertex after placement
    u32 flat;              // non-zero: every triangle gets its own vertices and face normal
    u32 collider;          // MeshBuilderColliderKind
    u32 collider_segments; // sides of a cylinder collider; 0 = the shape's own
    void *user;
};

struct MeshBuilderFinishDesc {
    RendererState *renderer; // null: nothing is uploaded
    EcsWorld *world;         // required when colliders were added
    Allocator *allocator;    // receives the results and the collider shapes
    f32 uv_scale;            // 0 or less = 1
    PhysicsFilter filter;    // for every collider
};

struct MeshBuilderSlotResult {
    u64 *submeshes;
    u32 submesh_count;
    aabb bounds;
    u32 vertex_count;
    u32 triangle_count;
};

struct MeshBuilderResult {
    MeshBuilderSlotResult *slots;
    u32 slot_count;
    u32 vertex_total;
    u32 submesh_total;
    u32 collider_count;
};

void mesh_builder_begin(MeshBuilder *builder, Arena *arena, const MeshBuilderDesc *desc);
void mesh_builder_box(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                      const v3 *size);
void mesh_builder_round_box(MeshBuilder *builder, const MeshBuilderPart *part,
                            const mat4 *placement, const v3 *size, f32 radius);
// A unit sphere (segments 0 = 8 x 6) scaled and placed by the placement.
void mesh_builder_sphere(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                         u32 width_segments, u32 height_segments);
void mesh_builder_polyhedron(MeshBuilder *builder, const MeshBuilderPart *part,
                             const mat4 *placement, u32 kind, u32 detail);
void mesh_builder_torus(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                        const PgTorusDesc *torus);
// A cone with its base (radius) at from and its tip at to; sides 0 = 6.
void mesh_builder_cone(MeshBuilder *builder, const MeshBuilderPart *part, const v3 *from,
                       const v3 *to, f32 radius, u32 sides);
// A cylinder or frustum from from to to; sides 0 = 8.
void mesh_builder_cylinder(MeshBuilder *builder, const MeshBuilderPart *part, const v3 *from,
                           const v3 *to, f32 radius_from, f32 radius_to, u32 sides);
// Main thread only: uploads every used slot and spawns the colliders.
void mesh_builder_finish(MeshBuilderResult *result, MeshBuilder *builder,
                         const MeshBuilderFinishDesc *desc);
// 0xRRGGBB (sRGB) to linear RGBA with alpha 1.
v4 mesh_builder_color_from_hex(u32 rgb);

// The steps the adders share.
void mesh_builder_append(MeshBuilder *builder, const MeshBuilderPart *part, const mat4 *placement,
                         const PgMesh *source);
// The matrix that places a shape built along Y between from and to (rotation and translation
// to the midpoint, no scale); the distance goes to length when given.
mat4 mesh_builder_segment_transform(const v3 *from, const v3 *to, f32 *length);

// Colliders.
// 1 when the part's kind is accepted, 0 for kind 0; otherwise ERROR "mesh_builder_<name>: ..."
// and 0.
u32 mesh_builder_check_collider(const MeshBuilderPart *part, u32 accepted_kind, const char *name);
// Position, proper rotation and positive scale of a placement (a mirror flips all three axes).
void mesh_builder_decompose(const mat4 *placement, v3 *position, quat *rotation, v3 *scale);
u32 mesh_builder_add_collider(MeshBuilder *builder, const MeshBuilderCollider *record);
void mesh_builder_finish_colliders(MeshBuilder *builder, const MeshBuilderFinishDesc *desc);
