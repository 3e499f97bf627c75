// ui_system.h: the UI system, the one object behind the immediate-mode UI. The game makes it
// once with ui_create, then every frame on lane 0 calls ui_begin_frame, declares elements
// (layout engine calls and the declarations of ui_declare.h) and calls ui_end_frame; the
// renderer draws the frame's commands later in the same frame.
//
// The system owns its arenas, staging areas and GPU buffers for the life of the process; only
// tests and tools take it apart (ui_destroy), the game never does. GPU buffers grow only between frames, and only after a batch did not
// fit: the frame that overflows drops the batch (it draws short), logs one WARN per GPU frame
// and buffer, and the next frame gets the larger buffer up to its ceiling. A growth the GPU
// refuses keeps the old buffer.
//
// Failure: ui_create never returns null. Without the layout memory the system is inert (every
// frame call does nothing). Duplicate ids and clamped skews are reported once per id for the
// life of the system. Lane 0 only; nothing here locks.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/ui/ui_layout.h"
#include "lib/base.h"
#include "lib/memory.h"
#include "lib/string.h"

struct AssetSystem;
struct JxInputState;
struct JxWindowChrome;
struct RendererRecordContext;
struct RendererState;
struct TlsfHeap;
struct UIFontSlots;
struct UIFontFamilies;
struct UILayerState;
struct UIClipPathRecord;
struct UIDrawFrame;
struct UITextState;
struct UIPaintRecord;

enum : u32 {
    UI_QUAD_INSTANCE_BYTES = 128,
    UI_GLYPH_INSTANCE_BYTES = 64,
    UI_CLIP_PATH_RECORD_BYTES = 112,
    UI_PAINT_RECORD_BYTES = 144,
    UI_QUAD_STAGING_ENTRIES = 8192,
    UI_TEXT_SHADOW_JOBS_MAX = 256,
    UI_TEXT_SHADOW_ATLAS_WIDTH = 1024,
    UI_TEXT_SHADOW_ATLAS_MAX_HEIGHT = 4096,
    UI_BACKDROP_JOBS_MAX = 64,
    UI_BACKDROP_LAYERS_MAX = 8,
    UI_ANIM_SLOT_COUNT = 1024,
    UI_QUAD_PIPELINE_COUNT = 7,
    UI_FONT_CACHE_DIR_BYTES = 512,
};

// The pass shape the UI's output pipelines (direct quads, text, the layer composite) are made
// for: the offscreen target's format or the swapchain's, without depth, or the renderer's
// overlay pass once the UI draws as its feature. Every field is 4 bytes: compared as bytes.
struct UIOutputShape {
    GpuTextureFormat color_format;    // RGBA8 on the swapchain (the GPU layer then takes its own)
    b32 swapchain;
    u32 sample_count;
    b32 no_depth;
    GpuDepthFormat depth_format;
    u32 view_count;
    b32 tile_pass;
    u32 tile_stage;
    GpuTextureFormat tile_format;
    b32 tile_coverage;
    b32 tile_resolve;
};

// Creation settings; a zero field selects the default, a null pointer every default.
struct UIInitDesc {
    GpuRenderTarget render_target; // non-zero generation: draw offscreen into it
    const char *font_path;         // cooked font index for the default font; null: platform face
    u32 font_slot_count;           // 32
    u32 max_quad_instances;        // 32768 (ceiling)
    u32 max_glyphs;                // 32768 (ceiling, and the glyph staging reservation)
    u32 initial_quad_instances;    // 8192, at most max_quad_instances
    u32 initial_glyphs;            // 1024, at most max_glyphs
    i32 max_elements;              // 8192, at least 2048
    u32 font_page_budget;          // 24 MiB of resident glyph pages
    const char *font_cache_dir;    // null: the per-user data folder's "fontcache"; "": no cache
    u32 backdrop_filters;
};

// One job of the wide text-shadow prepass.
struct UITextShadowJob {
    u32 command, shadow;
    u32 atlas_x, atlas_y, atlas_width, atlas_height; // texels
    f32 inv_scale;
    f32 sigma; // atlas texels
    f32 region_x, region_y, region_width, region_height; // target pixels
};

// One backdrop blur job of the post-layout pass.
struct UIBackdropJob {
    u32 command;
    u32 split;
    u32 x, y, width, height; // region on the target, pixels
    u32 atlas_x, atlas_y, atlas_width, atlas_height;
    u32 factor; // downsampling, a power of two
    f32 sigma;  // atlas texels; 0 = no blur
    u32 copied;
};

// A spring-animated value (key 0 = free).
struct UIAnimSlot {
    u32 key;
    u32 last_frame;
    f32 value;
    f32 velocity;
};

struct UIAnimTable {
    UIAnimSlot *slots;
    u32 count; // a power of two
    u32 frame;
};

// Ids already reported: open addressing on the id itself, plus the ids in order.
struct UIWarnSlot {
    u32 id;    // all ones: empty
    u32 index; // into ids
};
struct UIWarnOnceSet {
    UIWarnSlot *slots;
    u32 mask; // slot count - 1; 0 before first use
    u32 count;
    u32 *ids;
    u32 id_capacity;
};

// A GPU buffer the UI refills every frame.
struct UIBuffer {
    GpuBuffer buffer;
    u32 capacity;   // elements
    u32 request;    // pending growth in elements; 0 = none
    u64 last_write; // GPU frame index of the last write
    u32 ceiling;    // quads and glyphs only
};

struct UISystem {
    u32 magic; // UI_SYSTEM_MAGIC: layout user data checks for it
    u32 initialised;

    // Memory.
    Arena *arena; // "ui: system + layout": this record and the animation slots
    TlsfHeap *heap;
    Allocator heap_allocator;
    Arena *layout_arena;
    Arena *frame_arena;
    Allocator frame_allocator;
    Arena *paint_arena;
    Allocator paint_allocator;

    // Layout.
    LayoutContext *layout;
    u32 width, height; // device-independent pixels
    f32 pixel_ratio;
    AssetSystem *assets;
    GpuRenderTarget render_target;

    // Fonts.
    UIFontSlots *font_slots;
    UIFontFamilies *font_families;
    void *page_retire_list;
    u32 font_slot_count;
    u64 default_font;
    char font_cache_dir[UI_FONT_CACHE_DIR_BYTES];
    u32 font_page_budget;
    u32 resident_page_bytes;
    UITextState *text_state;

    // Frame.
    u32 frame;
    f32 dt;
    u32 frame_ended;
    u32 layers_built;
    LayoutRenderCommandArray commands;
    LayoutClipPathNode *clip_nodes;
    i32 clip_node_count;
    UIClipPathRecord *clip_records; // this frame's, in the frame arena
    u32 clip_record_count;
    u32 clip_first;                 // index of the first one in the clip-path buffer
    u64 clip_gpu_frame;
    u32 backdrop_filters;

    UIAnimTable anim;

    // Staging and job areas.
    Arena *quad_staging_arena;
    void *quad_staging; // UI_QUAD_STAGING_ENTRIES quads
    Arena *glyph_staging_arena;
    void *glyph_staging;
    u32 glyph_staging_capacity; // entries; doubles up to max_glyphs
    Arena *text_shadow_job_arena;
    UITextShadowJob *text_shadow_jobs;
    u32 text_shadow_job_count;
    u32 text_shadow_needed_height; // atlas rows the planned jobs use
    u32 text_shadow_rendered;      // UI_TEXT_SHADOW_*: what the prepass did this frame
    GpuRenderTarget text_shadow_atlas, text_shadow_blur;
    u32 text_shadow_atlas_height; // grows only
    u32 text_shadow_unplanned_warned;
    f32 text_clip; // the clip reference text draws take
    Arena *backdrop_job_arena;
    UIBackdropJob *backdrop_jobs;
    u32 backdrop_job_count;
    Allocator quad_staging_allocator, glyph_staging_allocator;
    Allocator text_shadow_job_allocator, backdrop_job_allocator;

    // GPU buffers.
    UIBuffer quads, glyphs, clip_paths, paints;

    // Per-frame counters.
    u32 glyphs_asked;
    u32 glyphs_dropped;
    u32 quads_dropped;
    u32 quads_written;
    u32 peak_quads;
    u32 peak_glyphs;
    u64 gpu_frame_seen;
    u32 glyph_full_warned, quad_full_warned, clip_path_full_warned, paint_full_warned;
    u32 dropped_batch;

    UIWarnOnceSet skew_reported;
    UIWarnOnceSet duplicate_reported;

    // Pipelines and layers.
    GpuPipeline quad_pipelines[UI_QUAD_PIPELINE_COUNT];
    GpuPipeline text_pipeline, text_shadow_pipeline, text_coverage_pipeline, shadow_blur_pipeline;
    UILayerState *layer_state;
    UIDrawFrame *draw; // the current walk's lists
    u32 feature_id;
    GpuTexture white_texture;
    GpuTextureFormat color_format;
    UIOutputShape output_shape;       // what the output pipelines were made for
    // The renderer's overlay shape, set by ui_system_attach_to_renderer (so that only programs
    // that attach link the renderer's pipeline set-up).
    UIOutputShape (*renderer_shape)(RendererState *renderer);
    u32 output_rebuilds;              // times they were made again for a new shape

    // Paints and backdrops, rebuilt by every post-layout pass.
    UIPaintRecord *paint_records; // in the paint arena
    u32 paint_record_count, paint_record_capacity;
    u32 split_count;
    u32 split_commands[UI_BACKDROP_LAYERS_MAX];
    u32 split_counter;
    GpuPipeline backdrop_down_pipeline, backdrop_blur_pipeline;
    GpuRenderTarget backdrop_atlas, backdrop_blur;
    u32 backdrop_atlas_height;        // grows only; paint records sample with it
    u32 backdrop_target_height;       // height the two atlas targets were made with
    GpuTexture backdrop_copy;
    GpuRenderTarget backdrop_copy_source;
    u32 backdrop_copy_width, backdrop_copy_height;
    u32 backdrop_warned;              // warning bits given, never cleared
    u32 text_size_warned;             // a text size was not finite; never cleared
    // Set only while drawing as the renderer feature: only that pass can be split.
    const RendererRecordContext *renderer_context;
    RendererState *renderer;          // its overlay pass is the one split for backdrops
    // The renderer's overlay suspend and resume, set by ui_system_attach_to_renderer (so that
    // only programs that attach link the renderer's frame).
    u32 (*renderer_suspend)(RendererState *renderer, GpuRenderTarget *out);
    void (*renderer_resume)(RendererState *renderer);
    u32 pass_kind;                    // UI_PASS_RENDERER_FEATURE, else 0
    // The renderer whose feature "ui" this is, and its feature removal (set by attaching);
    // cleared when that renderer removes the feature, so ui_destroy never reaches a freed one.
    RendererState *attached;
    u32 attached_feature;
    void (*renderer_detach)(RendererState *renderer, u32 feature);
};

enum : u32 { UI_PASS_RENDERER_FEATURE = 2 };

// What the text-shadow prepass did this frame: not run, drawn the atlas, or ran without a
// usable atlas (pipelines not ready, targets refused; its shadows are skipped quietly).
enum : u32 { UI_TEXT_SHADOW_NOT_RUN = 0, UI_TEXT_SHADOW_RENDERED = 1, UI_TEXT_SHADOW_UNUSABLE = 2 };

enum : u32 { UI_SYSTEM_MAGIC = 0x53594955 }; // "UIYS"

// The hash of a 64-bit key in the UI's hash maps; keys are equal when their values are.
inline u64 ui_hash_u64(u64 k)
{
    u64 h = k ^ (k >> 33);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

// Never null; inert (and logged) when the layout memory cannot be had. Without an asset
// system no default font is loaded and cooked fonts cannot be loaded later.
UISystem *ui_create(const UIInitDesc *desc, AssetSystem *assets);
// Tests and tools only: removes the feature from the renderer it was last attached to, destroys
// every GPU object and font runtime the system made, releases its font assets and frees its
// arenas and the record. Main thread, outside the renderer's draw, before the asset system and
// the device go; a renderer it was attached to before that must be destroyed first. Null does
// nothing. The game never calls it: its UI lives as long as the process.
void ui_destroy(UISystem *ui);
// Starts a frame. Null ui or an inert one: nothing. Null input keeps the pointer and scroll.
void ui_begin_frame(UISystem *ui, const JxInputState *input, f32 dt);
// Builds the frame again for one turn of its input (a press or release the frame holds, acted
// on before the next): the pointer and drags follow the turn; no time passes, so the frame
// number, animations, fonts and scroll momentum stay. End it with ui_end_frame; the frame's
// last build comes from ui_begin_frame.
void ui_begin_turn(UISystem *ui, const JxInputState *input);
// What lies under x, y in the last layout, as a key (layout_pointer_over_key); 0 for a null or
// inert ui.
u64 ui_pointer_over_key(UISystem *ui, f32 x, f32 y);
// The named control on top under x, y in the last layout (layout_pointer_over_control) with the
// point in its box in local; 0 for none, a null or an inert ui.
u32 ui_pointer_over_control(UISystem *ui, f32 x, f32 y, f32 local[2]);
// Whether a control lies under x, y in the last layout (layout_pointer_on_control); false for a
// null or inert ui.
bool ui_pointer_on_control(UISystem *ui, f32 x, f32 y);
// Where the point local of that control stands in the last layout; false when it is gone.
bool ui_control_point(UISystem *ui, u32 control, const f32 local[2], f32 out[2]);
// Ends the frame once; a second call before the frame is rendered does nothing.
void ui_end_frame(UISystem *ui);
// Zeroed, 16-byte aligned memory that lives until the next ui_begin_frame: from the current
// UI's frame arena, or the calling thread's scratch arena when no UI is current.
void *ui_frame_alloc(u32 size);
// The warning that a text declaration's size, spacing or line height was infinite, NaN or
// negative and its default was used: once per current UI (once per process without one).
void ui_warn_text_size(const char *field, f32 value);

// The layout engine's error callback; its user data is the system.
void ui_layout_error_handler(LayoutErrorData *error);
// Text of an id for messages, from the allocator.
String ui_describe_id(const LayoutElementId *id, Allocator *allocator);
// The duplicate-id and hash-collision report, once per id.
void ui_report_duplicate_id(UISystem *ui, const LayoutErrorData *error);
// True the first time id is offered to the set.
bool ui_warn_once(UISystem *ui, UIWarnOnceSet *set, u32 id);
// Asked before bytes of glyph instances are appended: false when they fit (the buffer is then
// marked written this GPU frame), true when the batch must be dropped.
bool ui_glyph_buffer_overflows(UISystem *ui, u32 bytes);
// Peak-use report and pending growth; run by ui_begin_frame.
void ui_track_buffers(UISystem *ui);

// Makes the description of one of the UI's GPU buffers for a size in elements.
typedef GpuBufferDesc (*UIBufferMaker)(u32 elements);
// Replaces the buffer by one of *request elements; a refusal keeps the old one. The request
// is cleared either way.
void ui_grow_buffer(UISystem *ui, GpuBuffer *buffer, u32 *capacity, u32 *request,
                    UIBufferMaker maker, const char *name);

// Test hook: while on, ui_create finds no layout memory.
void ui_test_fail_layout_arena(bool on);
