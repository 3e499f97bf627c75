// gizmos.cpp: the gizmo system: its pipelines, the lock-free segment and triangle queues, the
// feature "gizmos" with its prepare (one upload per list) and record callbacks, and the
// sample-count switch. Shapes, meshes and grids are in gizmo_shapes.cpp.
#include "engine/rendering/gizmos.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_shader_blobs.h"

#include "engine/assets/assets.h"
#include "lib/thread_context.h"
#include "lib/vec_math.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Turns debug draw calls made during a frame into GPU draws. A queueing call converts the colour
// and appends an entry to the calling lane's own list, or to one shared list for threads without a
// lane context. Once queueing has ended, the prepare packs the lists into one array per kind of
// entry, uploads it and resets the queue counts. The record callbacks then draw the scene and
// overlay ranges of that one buffer, so they depend on the counts the prepare left in the system.
// A sample-count change builds replacement pipelines beside the live ones and swaps them in later.
static const u32 DEFAULT_CAPACITY = 65536;

// ---- Pipelines. ----

enum GizmoTarget : u32 { TARGET_SCENE, TARGET_OUTPUT, TARGET_PHASE_OPAQUE, TARGET_PHASE_OVERLAY };

struct GizmoPipelineSlot {
    // Key for renderer_builtin_pipeline; several slots share one description and differ only in
    // target and state.
    const char *description;
    u32 target;
    // Flags of 0 or 1 that replace the state of the built-in description; alpha set turns on
    // source-alpha blending.
    u8 depth_test, depth_write, alpha, cull_back;
};

// Indexed by slot, so its order is tied to the SLOT_ constants. The first seven entries draw in
// the scene and the last seven in the overlay, without depth test; the sample-count switch relies
// on this split when it rebuilds only the slots below SLOT_OVERLAY_OFFSET.
static const GizmoPipelineSlot k_slots[GIZMO_PIPELINE_COUNT] = {
    {"gizmos", TARGET_SCENE, 1, 1, 0, 0},
    {"gizmos_wire", TARGET_SCENE, 0, 0, 0, 0},
    {"gizmos", TARGET_SCENE, 1, 0, 1, 0},
    {"gizmos_line", TARGET_SCENE, 1, 0, 1, 0},
    {"gizmos_tri", TARGET_SCENE, 1, 0, 1, 0},
    {"gizmos_grid", TARGET_PHASE_OPAQUE, 1, 0, 1, 0},
    {"gizmos_grid_inf", TARGET_PHASE_OPAQUE, 1, 1, 1, 0},
    {"gizmos", TARGET_OUTPUT, 0, 0, 0, 1},
    {"gizmos", TARGET_OUTPUT, 0, 0, 1, 0},
    {"gizmos_wire", TARGET_OUTPUT, 0, 0, 0, 0},
    {"gizmos_line", TARGET_OUTPUT, 0, 0, 1, 0},
    {"gizmos_tri", TARGET_OUTPUT, 0, 0, 1, 0},
    {"gizmos_grid", TARGET_PHASE_OVERLAY, 0, 0, 1, 0},
    {"gizmos_grid_inf", TARGET_PHASE_OVERLAY, 0, 0, 1, 0},
};

enum : u32 {
    SLOT_SHAPE = 0, SLOT_WIRE = 1, SLOT_SHAPE_BLEND = 2, SLOT_LINE = 3, SLOT_TRI = 4, SLOT_GRID = 5, SLOT_GRID_INF = 6,
    // Adding 7 gives the overlay counterpart of slots 0, 3, 4, 5 and 6 only: SLOT_LINE 3 becomes
    // 10, "gizmos_line" for the output. Wire and blended shapes change places in the overlay half,
    // where 8 is the blended shape and 9 the wire one, so SLOT_WIRE + 7 is not the wire pipeline.
    SLOT_OVERLAY_OFFSET = 7,
};

// Builds one slot from a built-in description in three steps: the table's state, then the formats
// of the target, then the depth flags once more. With a renderer the target's set-up supplies the
// formats; without one they come from the system's render target.
static GpuPipeline make_pipeline(GizmoSystem *g, u32 slot, b32 async, u32 sample_count)
{
    const GizmoPipelineSlot &s = k_slots[slot];
    const GpuPipelineDesc *base = renderer_builtin_pipeline(s.description);
    JX_ASSERTF(base, "assert triggered: gizmos: the built-in pipeline '%' is missing", s.description);
    // A copy, because the built-in description is shared by several slots and must keep its own
    // values.
    GpuPipelineDesc d = *base;
    d.cull_mode = s.cull_back ? GPU_CULL_BACK : GPU_CULL_NONE;
    // A larger depth value counts as nearer here, so a fragment passes when its depth is greater
    // than the stored one.
    d.depth_compare = GPU_COMPARE_GREATER;
    d.depth_test = s.depth_test;
    d.depth_write = s.depth_write;
    if (s.alpha) {
        d.blend = GpuBlendState{1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD, GPU_BLEND_ONE,
                                GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
    }
    RendererState *r = g->renderer;
    if (r) {
        switch (s.target) {
        case TARGET_SCENE:
            renderer_setup_scene_pipeline(r, &d, r->gbuffer_enabled, r->taau_enabled, s.alpha, s.depth_write,
                                          s.depth_write);
            // Set after the set-up so that the caller's count wins: during a switch it is the
            // coming count, not the one in use.
            d.sample_count = sample_count;
            break;
        case TARGET_OUTPUT:
            // The overlay list draws in the renderer's overlay phase: its pass decides the layout.
            renderer_setup_phase_pipeline(r, RENDERER_PHASE_OVERLAY, &d);
            break;
        default:
            renderer_setup_phase_pipeline(r, s.target == TARGET_PHASE_OPAQUE ? RENDERER_PHASE_HDR_OPAQUE
                                                                            : RENDERER_PHASE_OVERLAY, &d);
            break;
        }
        // The set-up may have changed the depth state the table gives.
        d.depth_test = s.depth_test;
        d.depth_write = s.depth_write;
    } else {
        // A handle of generation 0 means no render target was given; the colour formats of the
        // built-in description then stay.
        if (gpu_handle_generation(g->render_target.id)) {
            d.color_attachment_count = 1;
            d.color_formats[0] = gpu_get_render_target_format(g->render_target, 0);
        }
        d.sample_count = s.target == TARGET_OUTPUT ? 1 : sample_count;
    }
    // Creation passes 0; the sample-count switch passes 1, so that the old pipelines can go on
    // drawing meanwhile.
    d.compile_async = async;
    return gpu_make_pipeline(&d);
}

static u32 scene_sample_count(GizmoSystem *g)
{
    if (!g->renderer) return g->sample_count;
    RendererState *r = g->renderer;
    // A pending count wins, so a system created in the middle of a switch gets pipelines for the
    // count that is coming.
    return r->pending_sample_count ? r->pending_sample_count : renderer_scene_sample_count(r);
}

// ---- Colours and queues. ----

static f32 srgb_channel(f32 c)
{
    // The sRGB decoding curve with its divisions folded into factors: 1/12.92, 1/1.055 and
    // 0.055/1.055. For c = 0.5 the base is 0.4739 + 0.0521 = 0.5261, and its power 2.4 gives about
    // 0.214.
    return c <= 0.04045f ? c * 0.07739938f : powf(c * 0.94786733f + 0.052132703f, 2.4f);
}

v4 gizmos_linear_color(v4 c)
{
    // Callers queue long runs in one colour: the last conversion of each thread is kept.
    static thread_local v4 last_in{-1, -1, -1, 0}, last_out{};
    // Alpha is left out of the comparison and taken from c on return, so a run that fades only its
    // alpha still reuses the conversion.
    if (c.x != last_in.x || c.y != last_in.y || c.z != last_in.z) {
        last_in = c;
        last_out = v4{srgb_channel(c.x), srgb_channel(c.y), srgb_channel(c.z), 0};
    }
    return v4{last_out.x, last_out.y, last_out.z, c.w};
}

// Home lanes index the queues directly, so the shared queue has to sit one past the last possible
// lane, at 64 of 65.
static_assert(GIZMO_SHARED_QUEUE == JX_MAX_LANES && GIZMO_QUEUE_COUNT == JX_MAX_LANES + 1);

// Gives a lane other than 0 its lists, at its first entry (only that lane touches its queue).
static void make_lane_queue(GizmoSystem *g, GizmoLaneQueue *q)
{
    // Two lists of each kind: 2 x 64 bytes per triangle and 2 x 48 per segment, with 64 KB to
    // spare. At the default capacities that is 8 MB + 6 MB + 64 KB. A change to either struct's
    // size must be carried over here and to gizmos_create.
    u64 bytes = (u64)g->max_triangles * 128 + (u64)g->max_line_segments * 96 + JX_KB(64);
    q->arena = arena_create(bytes, JX_KB(256), __FILE__, __LINE__);
    JX_ASSERTF(q->arena, "assert triggered: gizmos: out of memory");
    arena_set_name(q->arena, "gizmo lane queue");
    for (u32 k = 0; k < 2; k++) {
        q->segments[k] = (GizmoSegment *)arena_alloc(q->arena, (u64)g->max_line_segments * sizeof(GizmoSegment), 16, 0);
        q->triangles[k] = (GizmoTriangle *)arena_alloc(q->arena, (u64)g->max_triangles * sizeof(GizmoTriangle), 16, 0);
    }
}

// The calling thread's queue; *shared when it is the one of threads without a lane context.
static GizmoLaneQueue *lane_queue(GizmoSystem *g, bool *shared)
{
    ThreadContext *ctx = tctx_get();
    *shared = !ctx;
    if (!ctx) return &g->lane_queues[GIZMO_SHARED_QUEUE];
    GizmoLaneQueue *q = &g->lane_queues[ctx->home_lane];
    // A null first list marks a queue without memory. Lane 0 and the shared queue get theirs in
    // gizmos_create, so this branch is never taken by two threads for the same queue.
    if (!q->segments[0]) make_lane_queue(g, q);
    return q;
}

// Returns the old count as the index of the new entry. Relaxed order is enough to give each thread
// a different index, but the count rises before the entry is written, so it does not show that the
// entry is complete: queueing must have ended before the prepare reads the lists.
static u32 take_slot(u32 *count, bool shared)
{
    if (shared) return __atomic_fetch_add(count, 1u, __ATOMIC_RELAXED);
    return (*count)++;
}

static void push_segment(GizmoSystem *g, const GizmoSegment *s, u32 scene)
{
    bool shared;
    GizmoLaneQueue *q = lane_queue(g, &shared);
    u32 list = scene ? 1 : 0;
    u32 i = take_slot(&q->segment_count[list], shared);
    // Checks this one list only; take_queues checks the sum. With a capacity of 65536, two lanes
    // with 40000 segments each pass here, but their 80000 together stop the prepare.
    JX_ASSERTF(i < g->max_line_segments,
               "assert triggered: gizmo line overflow: more than % % segments this frame (raise "
               "GizmoInitDesc.max_line_segments)", g->max_line_segments, scene ? "scene" : "overlay");
    q->segments[list][i] = *s;
}

void gizmos_line(GizmoSystem *g, const v3 *from, const v3 *to, const v4 *color, f32 width, u32 scene)
{
    GizmoSegment s{*from, width, *to, 0.0f, gizmos_linear_color(*color)};
    push_segment(g, &s, scene);
}

void gizmos_point(GizmoSystem *g, const v3 *position, f32 size, const v4 *color, u32 scene)
{
    // Both ends are the same position and the width field carries the size, so points share the
    // lines' list and draw call, in the order queued.
    GizmoSegment s{*position, size, *position, 1.0f, gizmos_linear_color(*color)};
    push_segment(g, &s, scene);
}

void gizmos_polyline(GizmoSystem *g, const v3 *points, u32 count, u32 closed, const v4 *color, f32 width, u32 scene)
{
    if (!points || count < 2) return;
    // Three points give the segments 0-1 and 1-2, and closed adds 2-0. Two closed points queue the
    // same segment twice, once in each direction.
    for (u32 i = 0; i + 1 < count; i++) gizmos_line(g, &points[i], &points[i + 1], color, width, scene);
    if (closed) gizmos_line(g, &points[count - 1], &points[0], color, width, scene);
}

void gizmos_circle(GizmoSystem *g, const v3 *center, const quat *rotation, f32 radius, u32 segments,
                   const v4 *color, f32 width, u32 scene)
{
    u32 n = segments < 3 ? 32 : segments;
    quat q = *rotation;
    // The rotation need not have unit length, since it is normalised here. A zero quaternion
    // cannot be, so it puts every point on the centre and the circle shrinks to zero-length
    // segments.
    f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = len > 0.0f ? quat{q.x / len, q.y / len, q.z / len, q.w / len} : quat{0, 0, 0, 0};
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    v3 *points = (v3 *)arena_alloc(scope.arena, (u64)n * sizeof(v3), 16, 0);
    for (u32 i = 0; i < n; i++) {
        // The circle lies in the local XY plane before rotation. With n = 4 and i = 1 the angle is
        // 0.5 x pi, which gives the point (0, radius, 0). The full turn is not generated; the
        // closed polyline joins the last point to the first.
        f32 angle = ((f32)i * 2.0f / (f32)n) * 3.1415927f;
        v3 local{radius * cosf(angle), radius * sinf(angle), 0.0f};
        points[i] = v3_add(*center, len > 0.0f ? quat_rotate(q, local) : v3{0, 0, 0});
    }
    gizmos_polyline(g, points, n, 1, color, width, scene);
    // The points may go now because each segment was copied into the queue.
    temp_scope_end(scope);
}

void gizmos_triangle(GizmoSystem *g, const v3 *a, const v3 *b, const v3 *c, const v4 *color, u32 scene)
{
    GizmoTriangle t{*a, 0.0f, *b, 0.0f, *c, 0.0f, gizmos_linear_color(*color)};
    bool shared;
    GizmoLaneQueue *q = lane_queue(g, &shared);
    u32 list = scene ? 1 : 0;
    u32 i = take_slot(&q->triangle_count[list], shared);
    JX_ASSERTF(i < g->max_triangles,
               "assert triggered: gizmo triangle overflow: more than % % triangles this frame (raise "
               "GizmoInitDesc.max_triangles)", g->max_triangles, scene ? "scene" : "overlay");
    q->triangles[list][i] = t;
}

const GpuPipelineDesc *gizmos_grid_pipeline(void) { return renderer_builtin_pipeline("gizmos_grid"); }
const GpuPipelineDesc *gizmos_grid_inf_pipeline(void) { return renderer_builtin_pipeline("gizmos_grid_inf"); }

// ---- Creation. ----

static GpuBuffer cpu_buffer(u32 count, u32 stride, const char *label)
{
    GpuBufferDesc b{};
    b.type = GPU_BUFFER_STORAGE;
    b.usage = GPU_BUFFER_CPU_WRITE;
    b.size = count * stride;
    b.stride = stride;
    b.label = label;
    return gpu_make_buffer(&b);
}

template <typename T> static T *alloc_array(Allocator *a, u64 count)
{
    // At least 16-byte alignment, and more where the type asks for it: GizmoLaneQueue needs 64 so
    // that two lanes' counts never share a cache line of that size.
    T *p = (T *)a->alloc(a->user, count * sizeof(T), alignof(T) > 16 ? alignof(T) : 16, 1);
    JX_ASSERTF(p, "assert triggered: gizmos: out of memory");
    return p;
}

GizmoSystem *gizmos_create(const GizmoInitDesc *desc)
{
    Arena *arena = arena_create(JX_MB(16), JX_KB(256), __FILE__, __LINE__);
    arena_set_name(arena, "gizmos");
    GizmoSystem *g = (GizmoSystem *)arena_alloc(arena, sizeof(GizmoSystem), alignof(GizmoSystem), 1);
    g->arena = arena;
    arena_allocator(&g->allocator, arena);
    g->renderer = desc->renderer;
    g->render_target = desc->render_target;
    g->assets = desc->assets;
    ThreadContext *ctx = tctx_get();
    // The lane count comes from the creating thread, so creation belongs on a thread whose context
    // knows all the lanes; without a context there is one lane.
    g->lane_count = ctx && ctx->lane_count ? ctx->lane_count : 1;
    g->sample_count = desc->sample_count ? desc->sample_count : 1;
    g->wire_width = 2.0f;

    u32 samples = scene_sample_count(g);
    // make_pipeline reads the renderer, render target and sample count from g, so those fields
    // must be set before this loop.
    for (u32 slot = 0; slot < GIZMO_PIPELINE_COUNT; slot++) g->pipelines[slot] = make_pipeline(g, slot, 0, samples);

    g->max_line_segments = desc->max_line_segments ? desc->max_line_segments : DEFAULT_CAPACITY;
    g->max_triangles = desc->max_triangles ? desc->max_triangles : DEFAULT_CAPACITY;
    g->segments = cpu_buffer(g->max_line_segments, sizeof(GizmoSegment), "gizmo line segments");
    g->triangles = cpu_buffer(g->max_triangles, sizeof(GizmoTriangle), "gizmo triangles");
    GpuStreamBufferDesc sd{};
    sd.type = GPU_BUFFER_STORAGE;
    sd.stride = sizeof(GizmoDrawRecord);
    sd.count = GIZMO_MAX_DRAWS;
    sd.allocator = &g->allocator;
    sd.label = "gizmo draw buffer";
    gpu_stream_buffer_create(&g->draws, &sd);
    g->wire_segments = cpu_buffer(GIZMO_MAX_WIRE_SEGMENTS, sizeof(GizmoWireSegment), "gizmo wire segments");

    g->lane_shapes = alloc_array<GizmoList<GizmoShapeCommand>>(&g->allocator, g->lane_count);
    g->lane_grids = alloc_array<GizmoList<GizmoGridRecord>>(&g->allocator, g->lane_count);
    // Lane 0's lists and those of threads without a lane context.
    u64 queue_bytes = 2 * ((u64)g->max_triangles * 128 + (u64)g->max_line_segments * 96) + JX_KB(64);
    // Twice the lists of make_lane_queue, for two queues: 28 MB + 64 KB at the default capacities.
    g->queue_arena = arena_create(queue_bytes, JX_KB(256), __FILE__, __LINE__);
    arena_set_name(g->queue_arena, "gizmo queues");
    // lane_queue tests the list pointers for null and take_slot counts on from the stored value,
    // so these queues must start as zeros.
    g->lane_queues = alloc_array<GizmoLaneQueue>(&g->allocator, GIZMO_QUEUE_COUNT);
    // These two cannot wait for a first entry: the prepare merges into lane 0's scene list even
    // when lane 0 queued nothing, and several threads may reach the shared queue at once.
    for (u32 q : {0u, (u32)GIZMO_SHARED_QUEUE}) {
        GizmoLaneQueue *lq = &g->lane_queues[q];
        for (u32 k = 0; k < 2; k++) {
            lq->segments[k] = (GizmoSegment *)arena_alloc(g->queue_arena, (u64)g->max_line_segments * sizeof(GizmoSegment), 16, 0);
            lq->triangles[k] = (GizmoTriangle *)arena_alloc(g->queue_arena, (u64)g->max_triangles * sizeof(GizmoTriangle), 16, 0);
        }
    }
    g->scene_segments = g->lane_queues[0].segments[1];
    g->overlay_segments = g->lane_queues[0].segments[0];
    g->scene_triangles = g->lane_queues[0].triangles[1];
    g->overlay_triangles = g->lane_queues[0].triangles[0];

    static const char *const k_primitives[GIZMO_PRIMITIVE_COUNT] = {
        "engine/primitives/cube.glb", "engine/primitives/sphere.glb", "engine/primitives/hemisphere.glb",
        "engine/primitives/cylinder.glb", "engine/primitives/cone.glb"};
    // Without an asset system no mesh is requested; gizmos_destroy makes the same test before it
    // releases the handles.
    for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT && g->assets; i++) {
        AssetLoadDesc ld{k_primitives[i], nullptr, "ModelBlobAsset", nullptr, 0};
        g->primitives[i] = asset_load(g->assets, &ld);
    }
    return g;
}

void gizmos_destroy(GizmoSystem *g)
{
    if (!g) return;
    for (u32 i = 0; i < GIZMO_PIPELINE_COUNT; i++) {
        gpu_destroy_pipeline(g->pipelines[i]);
        // A pending pipeline exists only when a switch was prepared but neither applied nor
        // cancelled.
        if (gpu_handle_generation(g->pending[i].id)) gpu_destroy_pipeline(g->pending[i]);
    }
    for (GpuBuffer b : {g->segments, g->triangles, g->wire_segments, g->vertices, g->indices})
        if (b.id) gpu_destroy_buffer(b);
    gpu_stream_buffer_destroy(&g->draws);
    for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT && g->assets; i++) asset_release(g->assets, g->primitives[i]);
    // Only lanes that made their own queue have an arena here; the lists of lane 0 and the shared
    // queue go with queue_arena.
    for (u32 i = 0; i < GIZMO_QUEUE_COUNT; i++)
        if (g->lane_queues[i].arena) arena_destroy(g->lane_queues[i].arena);
    arena_destroy(g->queue_arena);
    // Must come last, since g itself and the lane queue array live in this arena.
    arena_destroy(g->arena);
}

// ---- The feature. ----

static void feature_prepare(RendererState *, const RendererPrepareContext *ctx, void *user)
{
    gizmos_prepare((GizmoSystem *)user, ctx->camera);
}

static GizmoPassView pass_view(const RendererRecordContext *ctx)
{
    GizmoPassView v{};
    v.view_count = ctx->view_count > 1 ? 2 : 1;
    for (u32 i = 0; i < 2; i++) {
        // With a single view both entries are filled from view 0, so neither is left as zeros.
        u32 from = i < v.view_count ? i : 0;
        memcpy(v.view_proj[i], v.view_count > 1 ? ctx->view_view_proj[from] : ctx->view_proj, sizeof v.view_proj[i]);
        v.camera_pos[i] = v3{ctx->view_pos[from][0], ctx->view_pos[from][1], ctx->view_pos[from][2]};
        // A single-view pass gives its camera rather than per-view positions.
        if (v.view_count == 1 && ctx->camera) v.camera_pos[i] = ctx->camera->pos;
    }
    v.width = ctx->width;
    v.height = ctx->height;
    return v;
}

static void record_opaque(RendererState *, const RendererRecordContext *ctx, void *user)
{
    GizmoPassView v = pass_view(ctx);
    gizmos_record((GizmoSystem *)user, RENDERER_PHASE_HDR_OPAQUE, &v);
}

static void record_transparent(RendererState *, const RendererRecordContext *ctx, void *user)
{
    GizmoPassView v = pass_view(ctx);
    gizmos_record((GizmoSystem *)user, RENDERER_PHASE_HDR_TRANSPARENT, &v);
}

static void record_overlay(RendererState *, const RendererRecordContext *ctx, void *user)
{
    GizmoPassView v = pass_view(ctx);
    gizmos_record((GizmoSystem *)user, RENDERER_PHASE_OVERLAY, &v);
}

void gizmos_attach_to_renderer(GizmoSystem *g, RendererState *renderer)
{
    // The pipelines were built for g->renderer, so another renderer is refused. A stored feature
    // handle means the system is already attached.
    if (renderer != g->renderer || g->feature) {
        JX_LOG_ERROR("rendering", "gizmos_attach_to_renderer: create the GizmoSystem with GizmoInitDesc.renderer = "
                     "this renderer, and attach it once");
        return;
    }
    RendererFeatureDesc d{};
    d.name = "gizmos";
    d.user = g;
    d.record[RENDERER_PHASE_HDR_OPAQUE] = record_opaque;
    d.record[RENDERER_PHASE_HDR_TRANSPARENT] = record_transparent;
    d.record[RENDERER_PHASE_OVERLAY] = record_overlay;
    d.prepare = feature_prepare;
    d.sample_count = gizmos_sample_count;
    g->feature = renderer_add_feature_checked(renderer, &d);
}

// Gathers one kind of entry of every lane behind lane 0's scene ones (the scene lists in lane
// order, then the overlay lists likewise), uploads them in one go and empties the queues.
template <typename T>
static void take_queues(GizmoLaneQueue *queues, T *(GizmoLaneQueue::*lists)[2], u32 (GizmoLaneQueue::*counts)[2],
                        u32 capacity, GpuBuffer buffer, u32 *scene_count, u32 *overlay_count, const char *message)
{
    // 64 bits wide, so that the sum of 65 counts cannot wrap and slip under the capacity check.
    u64 total[2] = {0, 0};
    for (u32 i = 0; i < GIZMO_QUEUE_COUNT; i++)
        for (u32 k = 0; k < 2; k++) total[k] += __atomic_load_n(&(queues[i].*counts)[k], __ATOMIC_ACQUIRE);
    JX_ASSERTF(total[0] + total[1] <= capacity, message, total[0] + total[1], capacity);
    // Merges in place: lane 0's scene entries already stand at the front, and the check above
    // ensures that all the others fit behind them.
    T *merged = (queues[0].*lists)[1];
    u32 at = (queues[0].*counts)[1];
    for (u32 k : {1u, 0u}) {
        // The scene round skips lane 0, already in place. Say lane 0 has 3 scene and 2 overlay
        // entries and lane 1 has 4 and 1: lane 1's scene entries go to 3..6, lane 0's overlay to
        // 7..8 and lane 1's to 9. The scene count is then 7, which is where the overlay draw
        // starts.
        for (u32 i = k == 1 ? 1 : 0; i < GIZMO_QUEUE_COUNT; i++) {
            u32 n = (queues[i].*counts)[k];
            // A lane that never queued has null lists, so an empty one must not reach memcpy.
            if (n) memcpy(merged + at, (queues[i].*lists)[k], (u64)n * sizeof(T));
            at += n;
        }
    }
    // An empty frame leaves the old contents in the buffer; both counts are then 0 and draw_list
    // draws nothing from it.
    if (at > 0) gpu_update_buffer(buffer, merged, at * (u32)sizeof(T));
    *scene_count = (u32)total[1];
    *overlay_count = (u32)total[0];
    for (u32 i = 0; i < GIZMO_QUEUE_COUNT; i++)
        for (u32 k = 0; k < 2; k++) __atomic_store_n(&(queues[i].*counts)[k], 0u, __ATOMIC_RELEASE);
}

void gizmos_prepare(GizmoSystem *g, const Camera *camera)
{
    ThreadContext *ctx = tctx_get();
    // A thread without a lane context passes too, so such a caller must see to it that only one
    // thread prepares.
    if (ctx && ctx->lane != 0) return;
    // Without a camera the position of the last prepare stays.
    if (camera) g->camera_pos = camera->pos;
    g->wire_width = 2.0f;
    take_queues(g->lane_queues, &GizmoLaneQueue::segments, &GizmoLaneQueue::segment_count, g->max_line_segments,
                g->segments, &g->scene_segment_count, &g->overlay_segment_count,
                "assert triggered: gizmo line overflow: % segments, max % (raise GizmoInitDesc.max_line_segments)");
    take_queues(g->lane_queues, &GizmoLaneQueue::triangles, &GizmoLaneQueue::triangle_count, g->max_triangles,
                g->triangles, &g->scene_triangle_count, &g->overlay_triangle_count,
                "assert triggered: gizmo triangle overflow: % triangles, max % (raise GizmoInitDesc.max_triangles)");
    Frustum frustum{};
    if (camera) frustum = camera->frustum;
    gizmos_build_shapes(g, camera ? &frustum : nullptr);
}

// The uniform blocks of the segment and triangle pipelines (_LineParams, _TriParams).
struct GizmoLineParams {
    f32 view_proj[2][16];
    f32 screen_size[2];
    // The pads bring the block from 136 to 144 bytes, the size the assertion below fixes.
    f32 _pad0;
    f32 _pad1;
};
struct GizmoTriParams {
    f32 view_proj[2][16];
};
static_assert(sizeof(GizmoLineParams) == 144 && sizeof(GizmoTriParams) == 128);

// Draws count entries, one instance each, from entry first on. The vertex count also selects the
// uniform block: 6 is a segment, which needs the screen size for its width in pixels, and any
// other value takes the triangle block.
static void draw_list(GpuPipeline pipeline, GpuBuffer buffer, const GizmoPassView *v, u32 first,
                      u32 count, u32 vertices)
{
    if (!count) return;
    gpu_apply_pipeline(pipeline);
    if (vertices == 6) {
        GizmoLineParams p{};
        memcpy(p.view_proj, v->view_proj, sizeof p.view_proj);
        p.screen_size[0] = (f32)v->width;
        p.screen_size[1] = (f32)v->height;
        gpu_apply_uniform_data(0, &p, sizeof p);
    } else {
        GizmoTriParams p{};
        memcpy(p.view_proj, v->view_proj, sizeof p.view_proj);
        gpu_apply_uniform_data(0, &p, sizeof p);
    }
    // Scene and overlay entries share one buffer, so the shaders are given the list's first index,
    // padded to 16 bytes.
    const u32 base[4] = {first, 0, 0, 0};
    gpu_apply_uniform_data(1, base, sizeof base);
    GpuBindings b{};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = buffer;
    gpu_apply_bindings(&b);
    gpu_draw(vertices, count);
}

// Keeps a fixed order within a phase: grids, triangles, segments, then shapes. The triangle and
// segment pipelines blend and write no depth, so this order shows where they overlap. Other phases
// draw nothing.
void gizmos_record(GizmoSystem *g, RendererPhase phase, const GizmoPassView *v)
{
    if (phase == RENDERER_PHASE_HDR_OPAQUE) {
        gizmos_draw_grids(g, v, 0);
        draw_list(g->pipelines[SLOT_TRI], g->triangles, v, 0, g->scene_triangle_count, 3);
        draw_list(g->pipelines[SLOT_LINE], g->segments, v, 0, g->scene_segment_count, 6);
        gizmos_draw_shapes(g, phase, v);
    } else if (phase == RENDERER_PHASE_HDR_TRANSPARENT) {
        gizmos_draw_shapes(g, phase, v);
    } else if (phase == RENDERER_PHASE_OVERLAY) {
        gizmos_draw_grids(g, v, 1);
        // The overlay triangles start where the scene ones end in the merged buffer; slot 4 + 7 =
        // 11.
        draw_list(g->pipelines[SLOT_TRI + SLOT_OVERLAY_OFFSET], g->triangles, v, g->scene_triangle_count,
                  g->overlay_triangle_count, 3);
        draw_list(g->pipelines[SLOT_LINE + SLOT_OVERLAY_OFFSET], g->segments, v, g->scene_segment_count,
                  g->overlay_segment_count, 6);
        gizmos_draw_shapes(g, phase, v);
    }
}

// ---- The sample-count switch. ----

static void cancel_pending(GizmoSystem *g)
{
    if (!g->pending_set) return;
    for (u32 i = 0; i < GIZMO_PIPELINE_COUNT; i++) {
        if (gpu_handle_generation(g->pending[i].id)) gpu_destroy_pipeline(g->pending[i]);
        // Cleared so that a later cancel, apply or destroy does not take the same pipeline again.
        g->pending[i] = GpuPipeline{};
    }
    g->pending_set = 0;
}

// A switch runs in two steps: prepare builds pipelines into pending while the live ones stay in
// use, and apply swaps them in. Any other kind drops the pending ones.
int gizmos_sample_count(RendererState *r, u32 kind, u32 sample_count, void *user)
{
    GizmoSystem *g = (GizmoSystem *)user;
    if (kind == RENDERER_SAMPLE_COUNT_PREPARE) {
        // A second prepare before an apply replaces the first, whose pipelines would otherwise
        // leak.
        cancel_pending(g);
        // The output pipelines depend on the sample count only when the scene draws into the
        // output itself (TILE, not asked as DIRECT).
        u32 slots = r && r->internal_output_mode == 1 && !r->direct_output ? (u32)GIZMO_PIPELINE_COUNT : (u32)SLOT_OVERLAY_OFFSET;
        for (u32 i = 0; i < slots; i++) {
            g->pending[i] = make_pipeline(g, i, 1, sample_count);
            if (r) renderer_sample_count_wait(r, g->pending[i]);
        }
        g->pending_set = 1;
    } else if (kind == RENDERER_SAMPLE_COUNT_APPLY) {
        if (g->pending_set) {
            for (u32 i = 0; i < GIZMO_PIPELINE_COUNT; i++) {
                // Slots the prepare did not build keep their live pipeline.
                if (!gpu_handle_generation(g->pending[i].id)) continue;
                gpu_destroy_pipeline(g->pipelines[i]);
                g->pipelines[i] = g->pending[i];
                g->pending[i] = GpuPipeline{};
            }
            g->pending_set = 0;
        }
    } else {
        cancel_pending(g);
    }
    return 1;
}
