// ui_draw.h: what the UI draws with: its quad and clip-path records, the content hashes and
// dirty rectangles of the layer cache, clip-path inside tests, and the small geometry rules
// (transform decomposition, corner-radius clamp, colour conversion, 64-pixel tile regions).
// Everything here is plain CPU work on lane 0; nothing is locked. The GPU parts (uploads,
// pipelines, layer targets) live in ui_draw_gpu.cpp.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/ui/ui_layout.h"
#include "lib/base.h"
#include "lib/memory.h"
#include "shaders/ui_records.h"

struct UISystem;

static_assert(sizeof(UIQuadInstance) == 128, "quads are 128-byte records");
static_assert(offsetof(UIQuadInstance, mode) == 64 && offsetof(UIQuadInstance, rotation) == 112);
static_assert(sizeof(UIClipPathRecord) == 112, "clip paths are 112-byte records");
static_assert(offsetof(UIClipPathRecord, info) == 64 && offsetof(UIClipPathRecord, inscribed_tall) == 96);
static_assert(sizeof(UIPaintRecord) == 144, "paints are 144-byte records");
static_assert(offsetof(UIPaintRecord, info) == 96 && offsetof(UIPaintRecord, tile) == 128);

enum : u32 {
    UI_QUAD_MODE_FILL = 0,
    UI_QUAD_MODE_DROP_SHADOW = 1,
    UI_QUAD_MODE_INNER_SHADOW = 2,
    UI_CLIP_CHAIN_STEPS = 16,
    UI_DIRTY_RECTS_MAX = 8,
    UI_LAYERS_MAX = 32,
    UI_DIFF_EDITS_MAX = 128,
};

static const u64 UI_HASH_SEED = 0x9E3779B97F4A7C15ull;

struct UIRect {
    f32 x0, y0, x1, y1;
};

// The region of nothing: any union with it is the other box.
inline UIRect ui_rect_empty() { return UIRect{1e30f, 1e30f, -1e30f, -1e30f}; }
inline bool ui_rect_is_empty(UIRect r) { return !(r.x1 > r.x0 && r.y1 > r.y0); }

// The unit of drawing made by the render-command walk.
struct UILayerItem {
    u32 kind; // 0 quads, 1 glyphs, 2 wide text shadows, 3 custom paint, 4 backdrop filter
    u32 immediate;
    u32 group;
    f32 scissor[4]; // x, y, width, height
    UIRect bounds;
    u32 batch, first, count, vertices, variant;
    GpuTexture texture;
    void *data;
    i32 backdrop;
};

// The data of a custom-paint item (kind 3), in the frame arena.
struct UICustomPaintItem {
    GpuPipeline pipeline;
    f32 target_and_rect[8]; // target width, height (pixels), rectangle x, y, width, height, 0, 0
    const void *uniforms;   // frame copy, or null
    u32 uniform_size;
    GpuBindings bindings;
};

// One drawn area of the layer cache with the hash of what was drawn there.
struct UIContentHash {
    u64 hash;
    UIRect area;
    u32 layer; // slot, set by the layer cache
    u32 item;
};

// Up to 8 rectangles of one layer to redraw this frame.
struct UIDirtySet {
    UIRect rects[UI_DIRTY_RECTS_MAX];
    u32 count;
    u32 redraw_all;
};

// A command transform split into scale, offset and rotation.
struct UICommandTransform {
    f32 sx, sy;
    f32 ox, oy;
    f32 rotation[4]; // r00, r10, r01, r11
    bool rotated;
    bool valid;
};

// The seeded 64-bit byte hash of the content hashes.
u64 ui_hash_bytes(u64 seed, const void *bytes, u64 length);

UICommandTransform ui_command_transform(const LayoutAffine *transform);
// The command's rectangle in layout units before rotation.
UIRect ui_command_rect(const LayoutBoundingBox *box, const UICommandTransform *t);
// Pixel bounding box of rect (pixels, in the rotated frame) grown by outset, after rotating
// it about the origin, which applies the command's transform.
UIRect ui_rotated_bounds(UIRect rect, f32 outset, const f32 rotation[4]);

// Corner radii (tl, tr, bl, br, layout units) fitted into a w x h box (layout units before
// scaling) and turned into pixels.
void ui_clamp_radii(const f32 radii[4], f32 w, f32 h, f32 sx, f32 sy, f32 ratio, f32 out[4]);

// An 8-bit sRGB channel as linear light.
f32 ui_srgb_to_linear(u8 c);

// Clip paths. Records are built from the layout's nodes; the inside tests are the ones the
// shaders apply per pixel.
void ui_clip_records_build(const LayoutClipPathNode *nodes, u32 count, f32 ratio, UIClipPathRecord *out);
bool ui_clip_path_contains_point(const UIClipPathRecord *r, f32 x, f32 y);
bool ui_clip_path_contains_rect(const UIClipPathRecord *r, f32 x0, f32 y0, f32 x1, f32 y1);
f32 ui_clip_rounded_rect_distance(const UIClipPathRecord *r, f32 x, f32 y);
UIRect ui_clip_path_inscribed_rect(const UIClipPathRecord *r, bool full_width);
// Uploads the frame's clip-path records: 1 when they are in the buffer (or there are none),
// 0 when the buffer is full and the frame draws unclipped (one WARN a frame).
u32 ui_upload_clip_paths(UISystem *ui);
struct UIBuffer;
// Asks a full buffer to grow, next frame, to count more elements or twice its size.
void ui_buffer_ask_room(UIBuffer *b, u32 count);

// The 64-pixel-aligned region around bounds within a w x h target; empty for an empty box.
UIRect ui_tile_region(UIRect bounds, f32 w, f32 h);
// Adds a rectangle (grown by a pixel, clipped to region) to the set, merging overlaps and,
// with 8 held, folding into the one whose union grows least.
void ui_dirty_add(UIDirtySet *set, UIRect rect, UIRect region);
// Marks the records kept in both lists; false when they differ by more than 128 edits.
bool ui_diff_hashes(const UIContentHash *old_list, u32 old_count, const UIContentHash *new_list, u32 new_count,
                    u8 *old_kept, u8 *new_kept, Allocator *allocator);

// Layer groups of a frame's items: every item's group is set, groups past the layer budget
// (32 layers, twice the target area) have no layer and their items become immediate.
struct UILayerGroups {
    u32 group_count;
    i32 *layer_of_group; // -1: drawn directly
    UIRect *group_bounds;
    UIRect *regions;     // per layer slot
    u32 layer_count;
};
void ui_assign_layer_groups(UILayerItem *items, u32 count, f32 w, f32 h, Allocator *allocator, UILayerGroups *out);

// ---- The render-command walk, layers and the renderer feature. ----

struct UIQuadBatch {
    u32 first, count; // in the frame's quad copies
    u32 offset;       // element offset in the quad buffer
    u32 uploaded, dropped;
};

// The lists of one walk, in the frame arena.
struct UIDrawFrame {
    UILayerItem *items;
    u32 item_count, item_capacity;
    UIQuadBatch *batches;
    u32 batch_count, batch_capacity;
    UIQuadInstance *quads; // copies of flushed quads
    u32 quad_count, quad_capacity;
    UIContentHash *hashes;
    u32 hash_count, hash_capacity;
    f32 scissor[4];
    f32 stack[32][4];
    u32 depth;
    u32 deferred;
    u32 clip_usable;
    u32 paints_usable, paint_base;
    u32 staged; // quads in the staging area
    GpuTexture staged_texture;
    i32 last_batch; // uploaded last; -1 none
    i32 last_glyph_batch;
    const void *drop_drawn, *inner_drawn; // extension whose shadows were drawn last
    f32 rotation[4];
};

// Turns the commands into items: executed at once in direct mode, collected with content
// hashes in deferred mode.
void ui_render_commands(UISystem *ui, const LayoutRenderCommandArray *commands, bool deferred);
// Executes the item at once in direct mode, else appends it to the walk's items; returns the
// item count (1 in direct mode), 0 when the list cannot grow.
u32 ui_push_item(UISystem *ui, const UILayerItem *item);
// Records a content hash over area (deferred mode; an empty area is ignored).
void ui_push_hash(UISystem *ui, u64 hash, UIRect area);
// h extended by the clip-path records of the chain from reference ref.
u64 ui_hash_clip_chain(const UISystem *ui, u64 h, f32 ref);
// Whether a quad batch can be drawn, uploading it when it is not the last uploaded.
bool ui_upload_quad_batch(UISystem *ui, u32 batch);

// Output shapes: an offscreen target's (RGBA8 without a target), the renderer's overlay pass.
struct UIOutputShape;
struct RendererState;
UIOutputShape ui_output_shape_plain(GpuTextureFormat format); // one sample, no depth
UIOutputShape ui_output_shape_of_target(GpuRenderTarget target);
UIOutputShape ui_output_shape_of_renderer(RendererState *renderer);
// Copies the shape's pass fields into a pipeline description.
void ui_apply_output_shape(const UIOutputShape *shape, GpuPipelineDesc *desc);
// Makes the output pipelines again when shape differs from the one they were made for (the old
// ones are released after the frames in flight); a no-op otherwise.
void ui_follow_output_shape(UISystem *ui, const UIOutputShape *shape);
// Grows an atlas and its blur partner to width x height together: true only when both have
// that size; otherwise the caller keeps the height it had and draws nothing into them this time.
bool ui_resize_atlas_pair(GpuRenderTarget atlas, GpuRenderTarget blur, u32 width, u32 height);

// Layers: built before the scene's passes, drawn over the scene in the overlay pass.
bool ui_create_layer_pipelines(UISystem *ui);
void ui_build_layers(UISystem *ui);
void ui_render(UISystem *ui);

// Renderer feature callbacks; user data is the system. The draw keeps the renderer's context
// and pass kind only while it renders. Both make the output pipelines follow the renderer's
// overlay pass (its output format, depth and sample count) before they draw.
struct RendererRecordContext;
int ui_feature_has_prepare_work(void *user);
void ui_feature_prepare(RendererState *renderer, const RendererRecordContext *context, void *user);
void ui_feature_draw(RendererState *renderer, const RendererRecordContext *context, void *user);
// Registers the feature "ui" and keeps its id; 0 when the renderer refuses it.
u32 ui_system_attach_to_renderer(UISystem *ui, RendererState *renderer);

// The layer cache, kept across frames.
struct UILayerState {
    u32 layer_count;
    UIRect content[UI_LAYERS_MAX];
    UIRect regions[UI_LAYERS_MAX];
    GpuRenderTarget targets[UI_LAYERS_MAX];
    u32 target_width[UI_LAYERS_MAX], target_height[UI_LAYERS_MAX];
    u32 idle[UI_LAYERS_MAX];
    u32 width, height; // target size the layers were built for
    u32 previous_count;
    u32 valid;
    Arena *arenas[2];
    UIContentHash *lists[2];
    u32 list_counts[2];
    u32 current;
    // This frame's groups.
    UILayerGroups groups;
    u32 *composited; // per group
    // Drawing state.
    i32 drawing_layer;
    f32 last_scissor[4];
    u32 passes_begun;  // layer passes since creation, for tests and stats
    u32 rects_cleared; // dirty rectangles cleared since creation
    GpuPipeline quad_layer[7]; // the quad variants
    GpuPipeline text_layer, text_shadow_layer, clear, composite;
    u32 pipelines_made;
};
