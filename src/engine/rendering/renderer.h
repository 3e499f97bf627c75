// renderer.h: the renderer's state and the services its features and the game call.
//
// Everything that draws through the renderer besides its own fixed passes is a feature: it
// registers a RendererFeatureDesc once and is called back at thirteen record stages, each
// frame to prepare, and on resize, quality change, sample-count switches and removal. The
// registry also owns what features exchange: named texture outputs, published storage
// buffers, the seven lighting slots, named uniform blocks (the members of _JxLighting among
// them) and the special roles (jitter source, main-light source, shadow provider).
//
// Main thread only; nothing here locks. Misuse of the timing rules (a call during the draw
// that must come before it, or between two record calls) is a fatal assertion; refused
// registrations and ignored calls log one ERROR in category "rendering" and change nothing.
// Stale feature handles look up as nothing. The state only grows: block storage and scope
// names come from the renderer's allocator and are never returned before the renderer goes.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_gpu_records.h"
#include "lib/math_types.h"
#include "lib/memory.h"

struct RendererState;
struct RendererShadowCascades;
struct RendererMaterialState;
struct RendererModelState;
struct RendererPrepareState;
struct RendererInitDesc;
struct RendererOutputState;
struct RendererFinalState;
struct RendererGradeTable;
struct PostProcessingParams;
struct GeometryPool;
struct BlendshapeSystem;

// ---- Stages, handles, descriptions. ----

// Values are fixed: record-function tables are indexed by them.
enum RendererPhase : u32 {
    RENDERER_PHASE_SHADOW = 0,
    RENDERER_PHASE_HDR_OPAQUE = 1,
    RENDERER_PHASE_BEFORE_TRANSPARENT = 2,
    RENDERER_PHASE_HDR_TRANSPARENT = 3,
    RENDERER_PHASE_AFTER_RESOLVE = 4,
    RENDERER_PHASE_OVERLAY = 5,
    RENDERER_PHASE_DEPTH_PREPASS = 6,
    RENDERER_PHASE_AFTER_SHADOWS = 7,
    RENDERER_PHASE_AFTER_DEPTH_PREPASS = 8,
    RENDERER_PHASE_BEFORE_RESOLVE = 9,
    RENDERER_PHASE_BEFORE_SHADOWS = 10,
    RENDERER_PHASE_HDR_BACKGROUND = 11,
    RENDERER_PHASE_MOTION = 12,
    RENDERER_PHASE_COUNT = 13,
};

enum RendererQuality : u32 {
    RENDERER_QUALITY_LOW,
    RENDERER_QUALITY_MEDIUM,
    RENDERER_QUALITY_HIGH,
    RENDERER_QUALITY_ULTRA,
    RENDERER_QUALITY_COUNT, // no level chosen yet
};

// (generation << 16) | (slot + 1); 0 is none.
typedef u32 RendererFeatureHandle;

enum : u32 {
    RENDERER_FEATURE_SAMPLES_DEPTH = 0x1,
    RENDERER_FEATURE_SAMPLES_NORMALS = 0x2,
    RENDERER_FEATURE_SAMPLES_HDR = 0x8,
    RENDERER_FEATURE_SAMPLES_OTHER = 0x54,
};

enum : u32 {
    RENDERER_LIGHTING_SLOT_SHADOW = 1,
    RENDERER_LIGHTING_SLOT_MAIN_LIGHT = 2,
};

enum : u32 {
    RENDERER_SAMPLE_COUNT_PREPARE = 0,
    RENDERER_SAMPLE_COUNT_APPLY = 1,
    RENDERER_SAMPLE_COUNT_CANCEL = 2,
};

enum : u32 {
    RENDERER_MAX_FEATURE_OUTPUTS = 16,
    RENDERER_MAX_FEATURE_BUFFERS = 8,
    RENDERER_MAX_REQUIRED_PIPELINES = 16,
    RENDERER_MAX_DIRECTIONAL_LIGHTS = 4,
    RENDERER_MAX_VIEWS = 2,
    RENDERER_LIGHTING_MEMBER_COUNT = 14,
    RENDERER_NEUTRAL_STORAGE_NAMES = 8,
    RENDERER_UNOWNED = 0xFFFFFFFFu,
    RENDERER_NO_FEATURE = 0xFFFFFFFFu,
};

// What every record function receives. Fields a stage does not set are zero.
struct RendererRecordContext {
    const Camera *camera;
    f32 view_proj[16];
    u32 view_count;             // 0 from the caller; the view count once the per-view block is filled
    f32 view_view_proj[2][16];
    f32 view_pos[2][3];
    u32 width, height;
    f32 time;
    u32 phase;
    GpuTexture color;           // AFTER_RESOLVE: the colour input
    GpuTexture taau_aux;
    GpuTexture gbuffer1;
    GpuTexture gbuffer2;
    GpuTexture taau5;
    GpuTexture taau3;
    GpuTexture depth;
    GpuTexture hdr_color;
    GpuTexture shadow_depth;
    u32 prepass_normals;
    GpuTexture normals;
    u32 frame;
    u32 cascade_count;
    i32 cascade;
    f32 cascade_view_proj[4][16];
    f32 light_dir[3];
    u32 static_shadow;          // SHADOW: 1 while the static cache pass records
    u32 cascade_mask;
    f32 cascade_params[4][4];
    f32 cascade_frusta[4][6][4];
};

struct RendererPrepareContext {
    const Camera *camera;
    u32 width, height;  // output size in device-independent pixels
    f32 time;
};

struct RendererResizeInfo {
    u32 render_width, render_height;
    u32 post_width, post_height;
};

typedef void (*RendererRecordFn)(RendererState *renderer, const RendererRecordContext *ctx, void *user);
typedef int (*RendererSampleCountFn)(RendererState *renderer, u32 kind, u32 sample_count, void *user);

struct RendererFeatureOutput {
    const char *name;  // 1..31 bytes; the list ends at the first null name
    u32 kind;          // 2: 2D array, 3: 3D, else 2D (low byte kept)
    u32 fill;          // default stand-in: 0/1 white, 2 flat normal, 3 black, 4 magenta, else white
};

struct RendererFeatureDesc {
    const char *name;   // 1..31 bytes, unique among live features
    void *user;
    RendererRecordFn record[RENDERER_PHASE_COUNT];
    int (*has_work[RENDERER_PHASE_COUNT])(void *user);
    u32 flags;
    u32 extra_flags;
    void (*prepare)(RendererState *renderer, const RendererPrepareContext *ctx, void *user);
    void (*resize)(RendererState *renderer, const RendererResizeInfo *info, void *user);
    void (*invalidate)(RendererState *renderer, u32 reason, void *user);
    void (*destroy)(RendererState *renderer, void *user);
    void (*set_quality)(RendererState *renderer, RendererQuality level, void *user);
    int (*ready)(void *user);  // optional: 0 keeps the feature inactive this frame
    RendererSampleCountFn sample_count;
    u32 static_shadow;
    RendererFeatureOutput outputs[RENDERER_MAX_FEATURE_OUTPUTS];
    u32 lighting_slots;  // bits 1..7 only
    i32 order;           // lower records first within a stage
    u8 layer_mask;       // 0: always; else only while it shares a bit with the active mask
    u32 stereo_full;
};

struct RendererFeatureOutputSlot {
    char name[32];
    u32 hash;
    u32 kind;
    u32 fill;
    GpuTexture published;
    GpuTexture bound;
};

struct RendererPublishedBuffer {
    u32 hash;
    GpuBuffer buffer;
};

struct RendererFeatureEntry {
    char name[32];
    void *user;
    RendererRecordFn record[RENDERER_PHASE_COUNT];
    int (*has_work[RENDERER_PHASE_COUNT])(void *user);
    void (*prepare)(RendererState *, const RendererPrepareContext *, void *);
    void (*resize)(RendererState *, const RendererResizeInfo *, void *);
    void (*invalidate)(RendererState *, u32, void *);
    void (*destroy)(RendererState *, void *);
    void (*set_quality)(RendererState *, RendererQuality, void *);
    u32 quality_pending;
    int (*ready)(void *user);
    RendererSampleCountFn sample_count;
    u32 flags, extra_flags;
    i32 order;
    u8 layer_mask;
    u32 sequence;
    u32 generation;  // 16-bit reuse counter, kept across reuse
    u32 in_use;
    const GpuPipeline *required_pipelines;  // the caller's arrays: they must outlive the feature
    const GpuComputePipeline *required_compute;
    u32 required_pipeline_count, required_compute_count;
    u32 disabled;
    u32 active;
    u32 static_shadow;
    RendererFeatureOutputSlot outputs[RENDERER_MAX_FEATURE_OUTPUTS];
    u32 output_count;
    RendererPublishedBuffer buffers[RENDERER_MAX_FEATURE_BUFFERS];
    u32 buffer_count;
    u32 lighting_slots;
    const char *record_zone;   // "f.<name>", made the first time a scope needs it
    const char *prepare_zone;  // "p.<name>"
};

// One named uniform block. Storage is 16-byte aligned and only grows.
struct RendererBlockRecord {
    u32 hash;
    u32 size;
    u32 owner;               // feature slot, RENDERER_UNOWNED for defaults and pipeline-made blocks
    void *data;
    void *default_data;      // null when the renderer registered no default
    u32 default_size;
    char name[64];
};

struct RendererBlockName {
    u32 hash;
    const char *name;
};

// The GPU timing scopes the registry opens; null members use the engine's perf scopes.
struct RendererGpuTiming {
    u32 (*level)(void);
    void (*begin)(const char *name);
    void (*end)(void);
};

// ---- Lights, roles, views. ----

struct RendererDirectionalLight {
    v3 direction;
    v4 color;                // sRGB; alpha unused
    f32 intensity;
    u32 cast_shadows;
    f32 shadow_strength;
    f32 shadow_bias;
    f32 shadow_normal_bias;
    f32 source_angle_deg;
};

struct RendererSceneSettings {
    v4 ambient;              // sRGB; alpha unused
    f32 ambient_intensity;
    v4 shadow_color;         // sRGB, alpha kept
    u32 shadow_cascade_count;
    f32 shadow_cascade_splits[4];
    f32 max_shadow_distance;
    u32 shadow_filter;
    aabb shadow_fit_bounds;  // all zero: no box
    GpuTexture env_cubemap;
    f32 env_intensity;
    u32 env_specular_override;
    f32 env_specular_intensity;
    f32 skybox_intensity;
};

struct RendererMainLight {
    u32 valid;
    v3 direction;
    v3 color;
    f32 intensity;
};

typedef v2 (*RendererJitterFn)(void *user, mat4 *proj);
typedef v3 (*RendererMainLightFn)(void *user, RendererMainLight light, const Camera *camera);

struct RendererShadowProvider {
    void *user;
    GpuRenderTarget atlas;
    u32 depth_format;  // GpuDepthFormat
    u32 view_count;    // 1..4
    u32 scratch_size;
    void (*fit)(void *user, const Camera *camera, const f32 light_dir[3], RendererShadowCascades *cascades,
                void *scratch);
    void (*apply)(void *user, void *scratch);
    GpuRenderTarget static_cache;
    void (*caster_changed)(void *user, const aabb *box);
    void (*invalidate)(void *user, u32 cascade_mask);
};

// One point of view in one frame. Matrices are column-major.
struct RendererView {
    i32 origin[3];
    v3 pos;
    v3 right, up, forward;
    f32 tan_left, tan_right, tan_bottom, tan_top;
    mat4 view;
    mat4 proj;                  // with this frame's jitter
    mat4 view_proj;
    mat4 proj_unjittered;
    mat4 view_proj_unjittered;
    mat4 inv_view_proj_rot;     // clip to camera-relative world directions
    mat4 prev_view_proj;
    v3 prev_pos;
    f32 near_plane, far_plane;
    u32 width, height;
    u32 history_reset;
};

struct RendererViewHistory {
    u32 valid;
    i32 origin[3];
    mat4 view_proj;  // unjittered
    v3 pos;
};

struct RendererViewDesc {
    i32 origin[3];
    v3 pos;
    mat4 view;
    mat4 proj;       // unjittered
    f32 jitter[2];   // added to the projection's third column
    f32 near_plane, far_plane;
    u32 width, height;
    u32 reset_history;
};

// The per-eye slice of _SceneParams: the frame fills one per view in stereo.
struct RendererViewParams {
    mat4 view_proj;             // block bytes 0..255
    mat4 view;
    mat4 view_proj_unjittered;
    mat4 prev_view_proj;
    v3 camera_pos;              // block bytes 256..267
    f32 near_plane, far_plane;  // block bytes 316..323
    mat4 inv_view_proj_rot;     // block bytes 368..431
    mat4 view_proj2;            // block bytes 656..879
    mat4 view_proj_unjittered2;
    mat4 prev_view_proj2;
    f32 lens[4];
    u32 reserved[4];
};
static_assert(sizeof(RendererViewParams) == 564);

struct RendererDirLightState {
    v3 direction;
    v3 color;          // linear, as authored
    f32 intensity;
    f32 lit_intensity; // this frame's, after exposure (the frame recomputes it)
    v3 lit_color;      // this frame's, after the main-light source's factor
};

struct RendererFeatureRegistry {
    RendererFeatureEntry *entries;
    u32 capacity, count, ceiling;
    u32 *phase_lists[RENDERER_PHASE_COUNT];
    u32 phase_count[RENDERER_PHASE_COUNT];
    u32 phase_capacity[RENDERER_PHASE_COUNT];
    u32 next_sequence;
    u32 current_feature;  // slot whose record function runs, RENDERER_NO_FEATURE when none
    u32 current_phase;
    u32 active_count[RENDERER_PHASE_COUNT];
    u32 depth_stage_mask;
    u32 static_shadow_count;
    u32 in_draw;
};

// What frame prepare counted this frame; times in nanoseconds (never 0 once measured).
struct RendererFrameStats {
    u64 models_ns;
    u64 instances_ns;
    u64 merge_ns;
    u64 prepare_ns;
    u32 submesh_instances;
    u32 batch_instances;
    u32 opaque_instances;
    u32 transparent_draws;
    u32 shadow_instance_words;
    u32 opaque_draws;
    u32 shadow_draws;
    u64 shadow_triangles_dynamic;
    u64 shadow_triangles_static;
};

// What a sample count n sets besides the count: the pre-pass switches it implies.
struct RendererSampleCountSettings {
    u32 sample_count;
    u32 prepass;          // the depth pre-pass or the normals pre-pass is on
    u32 depth_primed;     // the lit pass is depth-primed
    u32 normals_msaa;     // the normals pre-pass becomes the single-sample structure pass
    u32 in_tile_resolve;  // never on this back end
};

struct MaterialPipelineOverride;

// The renderer. One zeroed block; the creation steps fill it piece by piece.
struct RendererState {
    Arena *arena;
    Allocator allocator;

    // Output.
    u32 internal_output_mode;  // 0 FULL, 1 TILE or DIRECT
    u32 direct_output;
    u32 view_count;
    u32 prepass_normals;
    u32 shadows_enabled;
    u32 gbuffer_enabled;
    u32 taau_enabled;
    u32 motion_vectors_enabled;
    u32 view_modes_enabled;
    u32 alpha_coverage;                // 1 hardware, 2 the shader mask
    f32 render_scale;                  // the effective one
    GpuRenderTarget output_target;    // 0: the window's swapchain
    u32 output_width, output_height;  // device-independent pixels
    f32 pixel_ratio;
    u32 render_width, render_height;
    u8 layer_mask;
    u64 frame_counter;
    RendererQuality quality;
    GpuTexture post_color;             // the AFTER_RESOLVE colour input
    GpuTexture default_2d[5], default_2d_array[5], default_3d[5];

    // The sample-count switch in flight (0: none) and what it waits for.
    u32 pending_sample_count;
    u32 sample_prepare_active;
    GpuPipeline *sample_wait;
    u32 sample_wait_count, sample_wait_capacity;

    RendererFeatureRegistry features;
    RendererGpuTiming timing;

    // Named uniform blocks, the lighting block assembled from its members, storage names.
    RendererBlockRecord *blocks;
    u32 block_count, block_capacity;
    u32 lighting_hashes[RENDERER_LIGHTING_MEMBER_COUNT];
    JxLighting lighting;
    GpuUniformAlloc lighting_alloc;
    u32 lighting_dirty;
    RendererBlockName *block_names;
    u32 block_name_count, block_name_capacity;
    GpuBuffer neutral_storage;
    u32 neutral_storage_hashes[RENDERER_NEUTRAL_STORAGE_NAMES];

    // Roles.
    RendererJitterFn jitter_fn;
    void *jitter_user;
    RendererFeatureHandle jitter_owner;
    RendererMainLightFn main_light_fn;
    void *main_light_user;
    RendererFeatureHandle main_light_owner;
    RendererShadowProvider shadow_provider;
    RendererFeatureHandle shadow_owner;
    u32 shadow_shape_fixed;  // the first accepted provider fixes format and view count
    u32 shadow_depth_format;
    u32 shadow_view_count;

    // Scene.
    RendererDirLightState lights[RENDERER_MAX_DIRECTIONAL_LIGHTS];
    u32 light_count;
    i32 shadow_light_index;
    f32 shadow_light_params[3];  // strength, bias, normal bias of the shadow-casting light
    f32 shadow_sun_size_deg;
    v3 ambient_color;            // linear
    f32 ambient_intensity;
    RendererSceneSettings scene_settings;  // what the shadow and sky effects take
    f32 ev100;
    f32 exposure;
    u32 scene_color_copy;
    GpuTexture debug_view;
    f32 rperf_mip_bias;      // given with the rperf command
    u32 rperf_mip_bias_set;

    // This frame's scene block and views.
    SceneParams scene_params;
    u32 scene_params_dirty;
    GpuUniformAlloc scene_alloc;
    RendererViewParams view_params[RENDERER_MAX_VIEWS];
    Camera eye_cameras[RENDERER_MAX_VIEWS];
    RendererView main_view;
    RendererViewHistory main_history;
    v2 jitter;

    // Scene-pass shape that pass pipelines match (sample_count 0 reads as 1).
    u32 sample_count;
    u32 depth_prepass;
    GpuTextureFormat output_format;
    u32 output_sample_count;
    u32 tile_resolve;
    u32 output_coverage;

    RendererMaterialState *materials;
    RendererModelState *models;  // uploaded geometry, instances and draw templates
    RendererPrepareState *prepare;  // the frame's buckets, instance lists and batches

    // Creation, output modes, the final pass and the grade table (renderer_output.h).
    RendererInitDesc *init_desc;
    RendererOutputState *output;
    RendererFinalState *final_pass;
    RendererGradeTable *grade;
    PostProcessingParams *post;
    GeometryPool *geometry;
    BlendshapeSystem *blendshapes;
    struct AssetSystem *assets;
    u32 max_passes_per_instance;  // material passes one instance may draw (0 reads as 1)
    // The frame driver's and the draw step's words (renderer_frame.h).
    struct RendererFrameState *frame;

    // The quality controller (renderer_quality.h): its clock's start, the previous step (0:
    // none) and the hold that keeps quality callbacks from resizing one by one.
    struct RendererQualityController *quality_controller;
    u64 quality_created_ns, quality_last_step_ns;
    u32 quality_hold;
    // The CPU steps below "low" in force (renderer_quality.h) and the sample count, render scale,
    // upscale quality and spatial upscaler they replace, kept when the first step is taken.
    u32 quality_cpu_step;
    u32 quality_base_samples, quality_base_upscale, quality_base_upscaler;
    f32 quality_base_scale;
    // What frame prepare counted this frame and the rperf switches (renderer_stats.h).
    RendererFrameStats frame_stats;
    u32 lod_fade[RENDERER_QUALITY_COUNT]; // LOD row changes cross-fade at this level
    // The sample-count switch in flight (renderer_sample_count.h): its settings, the next
    // material pipeline record to build a variant for, the depth pre-pass variants by key.
    RendererSampleCountSettings sample_pending;
    u32 sample_build_cursor;
    MaterialPipelineOverride *depth_variants;
    u32 depth_variant_count, depth_variant_capacity;
    // renderer_set_sample_count, set by renderer_init: a feature's removal requests the pending
    // switch again through it (so that the registry alone links without the switch).
    u32 (*sample_count_request)(RendererState *renderer, u32 sample_count);
    // renderer_update_render_size, set by renderer_init: the size queries recompute through it
    // (so that the services alone link without the draw step).
    void (*render_size_update)(RendererState *renderer);
    // View passes, their default depth pipeline and the view modes (renderer_view_pass.h).
    struct RendererViewPassState *view_pass;
};

// ---- Creation pieces (steps of renderer creation). ----

// The feature registry: room for 16 entries and 8 per stage, no feature recording.
void renderer_init_feature_registry(RendererState *renderer);
// The block records, the lighting member hashes, the renderer's neutral blocks and the
// neutral storage buffer; marks the lighting block dirty.
void renderer_init_uniform_blocks(RendererState *renderer);

// ---- Registry. ----

// Registration as every caller uses it: asks a pending sample-count switch about the new
// feature. 0 when refused.
RendererFeatureHandle renderer_add_feature_checked(RendererState *renderer, const RendererFeatureDesc *desc);
// Registration proper; 0 when refused (logged).
RendererFeatureHandle renderer_add_feature(RendererState *renderer, const RendererFeatureDesc *desc);
// Asserts during the draw; a stale handle is ignored.
void renderer_remove_feature(RendererState *renderer, RendererFeatureHandle handle);
RendererFeatureHandle renderer_find_feature(RendererState *renderer, const char *name);
void *renderer_feature_state(RendererState *renderer, RendererFeatureHandle handle);
RendererFeatureHandle renderer_find_lighting_provider(RendererState *renderer, u32 slot);
void renderer_update_feature_activity(RendererState *renderer);
// Calls every active feature's prepare in slot order.
void renderer_prepare_features(RendererState *renderer, const RendererPrepareContext *ctx);
void renderer_record_phase(RendererState *renderer, RendererPhase phase, const RendererRecordContext *ctx);
// Points each output at its published texture (active feature) or its default.
void renderer_update_feature_outputs(RendererState *renderer);
void renderer_cancel_sample_count(RendererState *renderer);
void renderer_run_pending_quality(RendererState *renderer);
// The live entry of a handle, or null.
RendererFeatureEntry *renderer_feature_entry(RendererState *renderer, RendererFeatureHandle handle);

// ---- Record-stage services. ----

void renderer_feature_publish(RendererState *renderer, RendererFeatureHandle handle, const char *output_name,
                              GpuTexture texture);
void renderer_feature_publish_buffer(RendererState *renderer, RendererFeatureHandle handle, const char *block_name,
                                     GpuBuffer buffer);
GpuBuffer renderer_find_published_buffer(RendererState *renderer, u32 hash);
// The arrays are kept, not copied: they must outlive the feature (read every frame).
void renderer_feature_require(RendererState *renderer, RendererFeatureHandle handle, const GpuPipeline *pipelines,
                              u32 count, const GpuComputePipeline *compute, u32 compute_count);
void renderer_sample_count_wait(RendererState *renderer, GpuPipeline pipeline);
void renderer_set_uniforms(RendererState *renderer, RendererFeatureHandle handle, const char *block_name,
                           const void *data, u32 size);
void renderer_register_default_block(RendererState *renderer, const char *name, const void *data, u32 size);
// The block record a pipeline declares, made as zeros when nobody set it.
RendererBlockRecord *renderer_named_uniform_block(RendererState *renderer, u32 hash, u32 size);
// The bytes a block shows this frame: its default while its owning feature is inactive.
const void *renderer_block_bytes(RendererState *renderer, const RendererBlockRecord *block, u32 *size);
// Remembers a storage block's name for messages.
void renderer_note_block_name(RendererState *renderer, u32 hash, const char *name);

void renderer_set_jitter_source(RendererState *renderer, RendererFeatureHandle handle, RendererJitterFn fn,
                                void *user);
void renderer_set_main_light_source(RendererState *renderer, RendererFeatureHandle handle,
                                    RendererMainLightFn fn, void *user);
void renderer_set_shadow_provider(RendererState *renderer, RendererFeatureHandle handle,
                                  const RendererShadowProvider *provider);

void renderer_set_directional_lights(RendererState *renderer, const RendererDirectionalLight *lights, u32 count);
void renderer_set_scene_settings(RendererState *renderer, const RendererSceneSettings *settings);
u32 renderer_set_exposure_ev100(RendererState *renderer, f32 ev100);
u32 renderer_set_scene_color_copy(RendererState *renderer, u32 on);
void renderer_set_debug_view(RendererState *renderer, GpuTexture texture);
void renderer_update_mip_bias(RendererState *renderer);
// Recomputes the render size and, when it changed, resizes the targets and the features.
void renderer_update_render_size(RendererState *renderer);

v3 renderer_ambient_color(RendererState *renderer);
RendererMainLight renderer_main_light(RendererState *renderer);
RendererMainLight renderer_main_light_exposed(RendererState *renderer);
u32 renderer_pipeline_usable(GpuPipeline pipeline);
f32 renderer_exposure(RendererState *renderer);
GpuUniformAlloc renderer_scene_params(RendererState *renderer);
u32 renderer_layered_view_count(RendererState *renderer);
u32 renderer_texture_view_dim(RendererState *renderer);
GpuTexture renderer_shadow_depth_texture(RendererState *renderer);
u32 renderer_has_jitter_source(RendererState *renderer);
const RendererView *renderer_main_view(RendererState *renderer);
const Camera *renderer_stereo_view(RendererState *renderer, u32 i);
u32 renderer_view_count(RendererState *renderer);
u32 renderer_alpha_coverage_mode(RendererState *renderer);
u32 renderer_motion_vectors_enabled(RendererState *renderer);
// 1 with two or more views outside TILE output and an output target with depth.
u32 renderer_stereo_output_has_depth(RendererState *renderer);
// 1 for a live-generation target whose depth texture is none.
u32 renderer_target_lacks_depth(GpuRenderTarget target);
// 2 (DIRECT) when the direct switch is set, else the internal mode.
u32 renderer_output_mode(RendererState *renderer);
u32 renderer_gbuffer_enabled(RendererState *renderer);
f32 renderer_render_scale(RendererState *renderer);
u32 renderer_taau_enabled(RendererState *renderer);
u32 renderer_view_modes_enabled(RendererState *renderer);
// The internal render size; a size marked dirty is recomputed first (features resized) unless
// a draw or a quality change is in progress. Either pointer may be null.
void renderer_get_render_size(RendererState *renderer, u32 *width, u32 *height);
// The size after the resolve: the output's pixel size while the TAAU upscales, else the render
// size; recomputed first as renderer_get_render_size does.
void renderer_get_post_size(RendererState *renderer, u32 *width, u32 *height);
// The rule of renderer_get_post_size on the stored sizes, without the recompute.
void renderer_post_size_of(const RendererState *renderer, u32 *width, u32 *height);
// 1 when nothing the renderer draws with is still compiling: its own pipelines null or ready,
// no material pipeline or pass variant compiling (a failed one is done), and every live, not
// disabled feature without a pending quality call and with its required pipelines ready.
u32 renderer_pipelines_ready(RendererState *renderer);
// This frame's shadow cascades (what the shadow provider fitted); null before frame prepare exists.
const RendererShadowCascades *renderer_shadow_cascades(RendererState *renderer);

// The 1x1 default texture: 2D array for kind 2, 3D for kind 3, else 2D; fill codes 0/1 white,
// 2 flat normal, 3 black, 4 magenta, above 4 read as 1.
GpuTexture renderer_default_texture(RendererState *renderer, u32 kind, u32 code);

// ---- Views and the lighting block. ----

RendererView *renderer_view_from_camera(RendererView *out, const Camera *camera, const mat4 *jittered_proj,
                                        u32 width, u32 height, u32 reset_history, RendererViewHistory *history);
RendererView *renderer_view_from_matrices(RendererView *out, const RendererViewDesc *desc,
                                          RendererViewHistory *history);
void renderer_view_apply_history(RendererView *view, RendererViewHistory *history, u32 reset_history);
mat4 *renderer_view_rotation_inverse(mat4 *out, const mat4 *proj, const mat4 *view);
// Near corners then far ones: right-top, left-top, left-bottom, right-bottom.
void renderer_view_frustum_corners(const RendererView *view, f32 near_distance, f32 far_distance, v3 out[8]);
v2 renderer_current_jitter(RendererState *renderer);
// This frame's _JxLighting upload: rebuilt only when a member changed or a new GPU frame began.
GpuUniformAlloc renderer_lighting_uniforms(RendererState *renderer);
