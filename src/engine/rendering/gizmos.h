// gizmos.h: debug geometry for one frame at a time: lines, points, polylines, circles and
// filled triangles, in the scene (depth-tested) or in the overlay (over the final image); and
// shapes built from primitive meshes, and grids, from per-lane lists.
//
// Any lane may queue during the frame, into lists of its own (merged in lane order by the
// prepare), so queueing takes no lock and allocates nothing after a lane's first entry (a
// circle's points come from the lane's temp arena). The renderer feature "gizmos" empties the queues into GPU buffers once
// per frame (its prepare, main lane) and draws them in the opaque, transparent and overlay
// stages. A queue that overflows is a fatal assertion naming the GizmoInitDesc capacity to
// raise; a wrong or second attach logs an ERROR and is ignored.
//
// Nothing in the program appends shape commands or grid records: the lists exist with their
// formats, and everything that consumes them (culling, sorting, draw records, wire edges,
// grids) runs each frame.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/rendering/renderer.h"
#include "lib/math_types.h"
#include "lib/memory.h"

struct AssetSystem;
typedef u64 AssetHandle;

struct GizmoInitDesc {
    AssetSystem *assets;            // required: where the primitive meshes are requested
    GpuRenderTarget render_target;  // without a renderer: the colour format of the pipelines
    u32 sample_count;               // without a renderer: the scene sample count; 0 means 1
    RendererState *renderer;        // with one, formats and sample counts come from it
    u32 max_line_segments;          // per queue and in the segment buffer; 0 means 65536
    u32 max_triangles;              // per queue and in the triangle buffer; 0 means 65536
};

// One queued line or point; the element of "gizmo line segments".
struct GizmoSegment {
    v3 from;
    f32 width;  // pixels; a point's size
    v3 to;      // from, for a point
    f32 point;  // 1.0 for a point
    v4 color;   // linear rgb, alpha
};

// One queued triangle; the element of "gizmo triangles".
struct GizmoTriangle {
    v3 a;
    f32 pad0;
    v3 b;
    f32 pad1;
    v3 c;
    f32 pad2;
    v4 color;
};

static_assert(sizeof(GizmoSegment) == 48 && sizeof(GizmoTriangle) == 64);

enum GizmoShapeType : u32 {
    GIZMO_SHAPE_BOX,
    GIZMO_SHAPE_SPHERE,
    GIZMO_SHAPE_CAPSULE,
    GIZMO_SHAPE_ARROW,
    GIZMO_SHAPE_ARC,
    GIZMO_SHAPE_OCTANT,
    GIZMO_SHAPE_CYLINDER,
    GIZMO_SHAPE_CONE,
};

// One queued shape (per-lane lists; see the header comment).
struct GizmoShapeCommand {
    u32 type;      // GizmoShapeType; others are ignored
    v4 color;      // sRGB rgb, alpha
    u32 wire;
    u32 scene;     // 0: overlay
    v3 position;   // an arrow's start
    f32 params[4]; // rotation quaternion (x y z w), radius (params[0]), or direction and length
    f32 size[3];
};

// One queued grid: the rotated XZ plane through center.
struct GizmoGridRecord {
    v3 center;
    quat rotation;
    u32 infinite;
    f32 half_x, half_z;
    f32 cell_size, major_every;
    v4 line_color, major_color, background; // sRGB rgb, alpha
    f32 fade_distance;
    u32 overlay;
};

enum : u32 {
    GIZMO_DRAW_TYPES = 7,
    GIZMO_PRIMITIVE_COUNT = 5,
    GIZMO_MAX_DRAWS = 4096,
    GIZMO_MAX_WIRE_SEGMENTS = 524288,
    GIZMO_PIPELINE_COUNT = 14,
};

struct GizmoPrimitive {
    u32 first_vertex_word;
    u32 first_index;
    u32 index_count;
    u32 wire_first_vertex_word;
    u32 wire_edge_count;
    u32 stride;  // words
    v3 min, max;
    v3 wire_min, wire_max;
    const u16 *wire_edges;  // pairs, into the wire mesh (static)
};

// One drawn piece of a shape: its world matrix and how it is drawn.
struct GizmoItem {
    mat4 world;
    u32 type;        // draw type 0..6
    u32 wire;
    u32 scene;
    u32 transparent;
    u32 cap;
    f32 half_height;
    v4 color;        // sRGB rgb, alpha
    f32 distance;    // squared, from the camera to the world aabb's centre
    u32 culled;
};

// The 128-byte draw record of one item.
struct GizmoDrawRecord {
    f32 world[16];
    u32 first_vertex_word;
    u32 stride;
    u32 cap;
    f32 half_height;
    f32 color[4];  // linear rgb, alpha
    v3 aabb_min;
    v3 aabb_extent;
    u32 pad[2];
};

struct GizmoWireSegment {
    u32 record;
    u32 v0, v1;
};

static_assert(sizeof(GizmoDrawRecord) == 128 && sizeof(GizmoWireSegment) == 12);

// The segment and triangle lists of one lane, by home lane: each lane counts its own, so
// queueing touches no line another lane writes. Index 1 of each pair is the scene list, 0 the
// overlay one. The last queue serves threads without a lane context, counted atomically.
struct alignas(64) GizmoLaneQueue {
    GizmoSegment *segments[2];
    GizmoTriangle *triangles[2];
    u32 segment_count[2];
    u32 triangle_count[2];
    Arena *arena;  // lanes other than 0 make theirs when they first queue
};

enum : u32 { GIZMO_QUEUE_COUNT = 65, GIZMO_SHARED_QUEUE = 64 };

template <typename T> struct GizmoList {
    T *items;
    u32 count, capacity;
};

struct GizmoFrameShapes {
    b32 prepared;
    u32 scene_opaque_count[GIZMO_DRAW_TYPES];
    u32 scene_opaque_first[GIZMO_DRAW_TYPES];
    u32 scene_wire_count;
    u32 transparent_first, transparent_count;
    u8 transparent_types[GIZMO_MAX_DRAWS];
    u32 overlay_first, overlay_opaque_count, overlay_blended_count;
    u8 overlay_types[GIZMO_MAX_DRAWS];
    u32 overlay_wire_count;
};

struct GizmoSystem {
    Arena *arena;
    Allocator allocator;
    AssetSystem *assets;
    AssetHandle primitives[GIZMO_PRIMITIVE_COUNT];
    GpuPipeline pipelines[GIZMO_PIPELINE_COUNT];  // by slot (see gizmos.cpp)
    GpuBuffer vertices, indices;                  // "gizmo vertices", "gizmo indices"
    GpuStreamBuffer draws;                        // "gizmo draw buffer"
    GpuBuffer wire_segments;                      // "gizmo wire segments"
    GpuBuffer segments, triangles;                // "gizmo line segments", "gizmo triangles"
    GpuRenderTarget render_target;
    RendererState *renderer;
    u32 sample_count;
    GpuPipeline pending[GIZMO_PIPELINE_COUNT];
    b32 pending_set;
    RendererFeatureHandle feature;
    GizmoPrimitive table[GIZMO_DRAW_TYPES];
    b32 meshes_uploaded;
    b32 primitives_refused; // a ready primitive holds no mesh: gizmos draw nothing
    GizmoList<GizmoShapeCommand> *lane_shapes;
    Arena *queue_arena;
    // Lane 0's lists. After the prepare, scene_segments holds the frame's segments and
    // scene_triangles its triangles: the scene ones of every lane in lane order, then the
    // overlay ones likewise.
    GizmoSegment *scene_segments, *overlay_segments;
    GizmoTriangle *scene_triangles, *overlay_triangles;
    GizmoLaneQueue *lane_queues;  // GIZMO_QUEUE_COUNT
    GizmoList<GizmoGridRecord> *lane_grids;
    u8 lane_count;
    GizmoFrameShapes frame;
    u32 max_line_segments;
    GizmoList<GizmoGridRecord> grids;  // this frame's, in lane order
    u32 scene_segment_count, overlay_segment_count;
    u32 max_triangles;
    u32 scene_triangle_count, overlay_triangle_count;
    v3 camera_pos;
    f32 wire_width;
};

// Makes the system, its pipelines (compiled on the calling thread) and buffers, and requests
// the primitive meshes. Needs a device.
GizmoSystem *gizmos_create(const GizmoInitDesc *desc);
// Frees everything the system holds (after its feature is removed, or without one).
void gizmos_destroy(GizmoSystem *system);
// Registers the feature "gizmos" once, with the description's renderer only.
void gizmos_attach_to_renderer(GizmoSystem *system, RendererState *renderer);

// Colours are sRGB rgb and alpha; scene non-zero draws in the scene, 0 in the overlay.
void gizmos_line(GizmoSystem *system, const v3 *from, const v3 *to, const v4 *color, f32 width, u32 scene);
void gizmos_point(GizmoSystem *system, const v3 *position, f32 size, const v4 *color, u32 scene);
// Nothing for a null list or fewer than two points; closed adds the last-to-first segment.
void gizmos_polyline(GizmoSystem *system, const v3 *points, u32 count, u32 closed, const v4 *color, f32 width,
                     u32 scene);
// segments below 3 draw 32.
void gizmos_circle(GizmoSystem *system, const v3 *center, const quat *rotation, f32 radius, u32 segments,
                   const v4 *color, f32 width, u32 scene);
void gizmos_triangle(GizmoSystem *system, const v3 *a, const v3 *b, const v3 *c, const v4 *color, u32 scene);

const GpuPipelineDesc *gizmos_grid_pipeline(void);
const GpuPipelineDesc *gizmos_grid_inf_pipeline(void);

// sRGB to linear as the gizmos convert (rgb; alpha copied).
v4 gizmos_linear_color(v4 srgb);

// ---- The feature's calls (the renderer runs them; tests may too). ----

// Takes this frame's segments, triangles, grids and shapes (main lane only).
void gizmos_prepare(GizmoSystem *system, const Camera *camera);
// The pass's view: view-projection per view, view count and size in pixels.
struct GizmoPassView {
    f32 view_proj[2][16];
    v3 camera_pos[2];
    u32 view_count;
    u32 width, height;
};
void gizmos_record(GizmoSystem *system, RendererPhase phase, const GizmoPassView *view);
// The sample-count switch: 0 prepare, 1 commit, 2 cancel; answers 1.
int gizmos_sample_count(RendererState *renderer, u32 kind, u32 sample_count, void *user);

// ---- Shapes, meshes and grids. ----

struct GizmoMesh {
    v3 *positions;
    v3 *normals;
    u16 *indices;
    u32 vertex_count, index_count;
    v3 min, max;
};

GizmoMesh gizmos_build_arc_mesh(Allocator *allocator);
GizmoMesh gizmos_build_octant_mesh(Allocator *allocator);
// The wire mesh of a draw type 0..4: its points and edges (pairs of point numbers).
GizmoMesh gizmos_wire_mesh(u32 type, Allocator *allocator, const u16 **edges, u32 *edge_count);
// The first submesh of the first mesh of a model asset; null when the asset is not a ready
// model or has none (the file names them).
const struct SubMeshBlobAsset *gizmos_primitive_submesh(AssetSystem *assets, AssetHandle model);
// Builds "gizmo vertices", "gizmo indices" and the primitive table from the five loaded assets.
void gizmos_upload_primitives(GizmoSystem *system);
// Appends the draw items of one command (none for an unknown type); scratch from allocator.
void gizmos_shape_to_items(GizmoSystem *system, const GizmoShapeCommand *command, GizmoList<GizmoItem> *items,
                           Allocator *allocator);
mat4 gizmos_place_mesh(const GizmoPrimitive *entry, v3 position, quat rotation, v3 half_size);
void gizmos_write_draw_record(GizmoDrawRecord *dst, const GizmoItem *item, const GizmoPrimitive *entry);
// Descending squared distance; equal distances keep their order.
void gizmos_sort_by_distance(const GizmoItem *items, u32 *list, u32 count);
// The frame build of shapes and grids (after lines and triangles in the prepare).
void gizmos_build_shapes(GizmoSystem *system, const Frustum *frustum);
void gizmos_draw_grids(GizmoSystem *system, const GizmoPassView *view, u32 overlay);
void gizmos_draw_shapes(GizmoSystem *system, RendererPhase phase, const GizmoPassView *view);
// The grid block of one record (336 bytes).
struct GizmoGridParams {
    f32 model[16];
    f32 view_proj[2][16];
    v4 line_color, major_color, background;
    v4 plane_origin, plane_normal, plane_tangent;
    v4 camera_pos[2];
    f32 cell_size, major_every, fade_distance, pad0;
};
static_assert(sizeof(GizmoGridParams) == 336);
void gizmos_grid_params(GizmoGridParams *out, const GizmoGridRecord *grid, const GizmoPassView *view);
