// renderer_output.h: making the renderer, its output modes, the final pass and the colour-grade
// table.
//
// renderer_init turns one RendererInitDesc (zero fields take their defaults, a null pointer is
// the all-zero record) into the RendererState every other call takes. It never fails softly:
// no GPU device or a broken capacity invariant stops the program; every option the output mode,
// view count or device refuses is logged, switched off in the renderer's own copy of the record
// and creation goes on. The caller's record is never written.
//
// The output mode is settled once: FULL renders into the renderer's HDR target and grades it
// into the output in the final pass; TILE renders into the output pass and grades from tile
// memory; DIRECT draws no final pass. The final pass is one full-screen triangle through the
// baked 1024 x 32 grade table (a 32^3 grid), exposure, vignette, gamma, the screen effects and
// sharpening; specialised pipelines per effect group keep a frame paying only for what it uses.
// Main thread only.
#pragma once

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_gpu_records.h"

struct AssetSystem;
struct JxEngineContext;
struct LensFlareParams;
struct GodRaysParams;

enum RendererOutputMode : u32 {
    RENDERER_OUTPUT_FULL = 0,
    RENDERER_OUTPUT_TILE = 1,
    RENDERER_OUTPUT_DIRECT = 2,
};

enum RendererSpatialUpscaler : u32 {
    RENDERER_SPATIAL_UPSCALER_NONE = 0,
    RENDERER_SPATIAL_UPSCALER_BILINEAR = 1,
    RENDERER_SPATIAL_UPSCALER_GSR1 = 2,
};

enum TonemapMode : u32 {
    TONEMAP_NONE,
    TONEMAP_LINEAR,
    TONEMAP_REINHARD,
    TONEMAP_CINEON,
    TONEMAP_ACES,
    TONEMAP_AGX,
    TONEMAP_NEUTRAL,
    TONEMAP_GT,
    TONEMAP_ACES_FITTED,
    TONEMAP_COUNT,
};

// The post settings the final pass and the grade table read. Zero means no change: tints and
// gains are offsets from 1, an all-zero colour filter is no filter.
struct PostProcessingParams {
    // Grading (baked into the table).
    f32 exposure;                 // EV added before grading
    f32 contrast;
    f32 brightness;
    f32 saturation;
    f32 gamma;
    f32 hue_shift;                // turns
    f32 white_balance_temperature;
    f32 white_balance_tint;
    v3 color_filter;
    v3 split_shadows;
    v3 split_highlights;
    f32 split_balance;
    v3 mixer_red, mixer_green, mixer_blue;
    u32 tonemap_mode;             // TonemapMode
    f32 post_exposure;            // EV after grading
    f32 display_saturation;
    f32 display_s_curve;
    v3 display_shadow_tint;
    f32 display_shadow_range;
    v3 display_highlight_tint;
    f32 display_highlight_start;
    v3 display_gain;
    v3 display_lift;
    v3 display_midtone_tint;
    // Screen effects.
    v3 vignette_color;
    f32 vignette_intensity;
    u32 vignette_mode;            // 1: multiply by the colour, else blend towards it
    v2 vignette_center;           // offset from the middle, in uv
    u32 vignette_rounded;
    f32 vignette_smoothness;
    f32 vignette_inner, vignette_outer;
    GpuTexture canvas_texture;
    f32 canvas_tile_px;
    f32 canvas_strength;
    v3 edge_tint_color;
    f32 edge_tint_amount, edge_tint_pulse, edge_tint_pulse_rate, edge_tint_inner, edge_tint_outer;
    v3 edge_tint2_color;
    f32 edge_tint2_amount, edge_tint2_pulse, edge_tint2_pulse_rate, edge_tint2_inner, edge_tint2_outer;
    v3 desaturate_tint;
    f32 desaturate;
    v3 flash_color;
    f32 flash;
    f32 fade;
    f32 grain;
    f32 dither;
    f32 speed_blur;
    f32 chromatic_aberration;
    u32 debug_nan;
    // Read by the bloom and depth-of-field effects.
    f32 bloom_intensity, bloom_threshold, bloom_scatter, bloom_clamp;
    v3 bloom_tint;
    i32 dof_mode;
    f32 dof_focus_distance, dof_focal_length, dof_aperture;
    i32 dof_blade_count;
    f32 dof_blade_curvature, dof_blade_rotation, dof_max_coc_pixels;
    f32 dof_range_start, dof_range_end, dof_range_max_radius;
    i32 dof_quality;
    u32 dof_debug_view;
};

struct RendererInitDesc {
    u32 sample_count;
    u32 alpha_to_coverage;         // 1 hardware, else the shader mask
    u64 vertex_buffer_initial, index_buffer_initial;
    u32 material_buffer_initial;
    u64 vertex_buffer_reserve, index_buffer_reserve;
    u32 material_buffer_reserve;
    u8 buffer_sizing;
    u32 initial_buckets;
    u32 max_bones;
    u32 max_lights;
    u32 max_decals;
    u32 max_submeshes;
    u32 max_submesh_instances;
    u32 max_transform_records;
    u32 max_batch_instances;
    u32 max_instance_batches;
    u32 max_lod_groups;
    u32 max_visible_instances;
    u32 max_passes_per_instance;
    u32 max_bone_palettes;
    u32 max_shadow_caster_instances;
    u32 max_transparent_instances;
    u8 rows_per_model_instance;
    u32 max_materials;
    u32 max_models;
    u32 max_model_instances;
    u32 file_model_share, file_models_share; // RendererModelsDesc's
    u32 file_model_floor_permille, file_model_floors;
    GpuRenderTarget output_target; // 0: the window's swapchain
    u32 output_width, output_height;
    f32 clear_color[4];            // sRGB red, green, blue; alpha as is
    u32 shadows_enabled;
    u8 shadows[56];
    u32 scene_color_copy_enabled;
    f32 scene_color_copy_scale;
    u32 bloom_enabled;
    u8 bloom[20];
    u32 dof_enabled;
    u32 lens_flare_enabled;
    const LensFlareParams *lens_flare;
    u32 god_rays_enabled;
    const GodRaysParams *god_rays;
    u32 auto_exposure_enabled;
    f32 auto_exposure[8];          // AutoExposureParams
    u32 atmosphere_enabled;
    f32 atmosphere[24];            // SkyAtmosphereParams
    u32 fog_enabled;
    f32 fog[14];                   // HeightFogParams
    u32 clouds_enabled;
    f32 clouds[77];                // CloudsParams
    u32 ssr_enabled;
    u32 ssr[8];                    // SsrParams
    u32 water_enabled;
    u32 water[33];                 // WaterParams
    u32 reflection_probes_enabled;
    u8 reflection_probes[20];
    u32 blendshape[5];
    AssetSystem *assets;
    u32 gbuffer_enabled;
    u32 motion_vectors_enabled;
    u32 view_modes;
    f32 render_scale;
    u32 depth_prepass;
    u32 gtao_enabled;
    u32 gtao[11];                  // GtaoDesc
    u32 prepass_normals;
    u32 software_upscaler_only;
    u32 taau_mobile;
    u32 taau_desktop;
    u32 taau_aux_attachment;
    u32 upscale;
    u32 upscale_quality;           // 0 native .. 4 ultra performance, 5 render_scale
    f32 render_scale_override;
    u32 hardware_upscaler;
    u32 spatial_upscaler;          // RendererSpatialUpscaler
    u32 output_mode;               // RendererOutputMode
    u32 output_coverage;
    u32 view_count;
    u64 shared_arena_size;
    u32 quality_fixed;
    f32 target_fps;
};

// What the game hands renderer_draw_frame each frame; it fills the camera, the clear colour and
// the time and leaves the rest zero.
struct RendererBeginFrameDesc {
    const Camera *camera;
    f32 clear_color[4];            // sRGB red, green, blue; alpha as is
    f32 time;
    u32 no_clear;
    const Camera *views[2];        // the eyes of a stereo frame
    GpuRenderTarget (*acquire_output)(void *user, const RendererBeginFrameDesc *desc);
    void *acquire_user;
    GpuRenderTarget (*acquire_motion)(void *user);
    void *motion_user;
};

// Words the creation settles beside the ones in RendererState.
struct RendererOutputState {
    u32 output_target_set;
    u32 hdr_format;               // GPU_TEXTURE_FORMAT_R11G11B10F
    u32 history;                  // gbuffer or motion vectors
    u32 upscale;                  // upscale and gbuffer together
    u32 upscale_quality;
    u32 hardware_upscaler;
    u32 software_upscaler_only, taau_mobile, taau_desktop, taau_aux_attachment;
    u32 clamp_to_display;
    u32 size_dirty;
    f32 render_scale_setting;
    f32 mip_bias;
    u32 depth_prepass_on, prepass_normals_at_msaa, depth_primed;
    u32 shadow_cascade_count;
    u32 max_passes_per_instance;
    u32 max_transparent_instances;
    u32 batch_slots;
    GpuRenderTarget hdr_target;
    GpuRenderTarget structure_target;
    GpuRenderTarget tile_msaa;
    GpuRenderTarget default_shadow_depth;
    GpuRenderTarget stereo_neutral;
    GpuPipeline depth_prepass_pipeline;
    GpuPipeline blit_simple;
    GpuPipeline final_rcas;
    GpuPipeline shadow_pipelines[3];  // standard_shadow, shadow_clear, shadow_restore
    GpuPipeline motion_vectors;
    MaterialHandle builtin_materials[3];
    f32 scene_color_copy_scale;
    u32 quality_fixed;
    f32 frame_budget_ms;
    u32 command_registered;
};

// One cached output variant: a pipeline of a material pipeline record for one output key.
struct RendererOutputVariant {
    u32 record;
    u64 key;
    GpuPipeline pipeline;
};

struct RendererUpscalerPipeline {
    u64 key;
    GpuPipeline pipeline;
};

struct RendererFinalState {
    MaterialHandle current;
    MaterialHandle standard;
    MaterialHandle standard_fx;
    MaterialHandle tile_final[2];     // single-sample and MSAA tile reads
    MaterialHandle tile_cov_final[2];
    MaterialHandle coverage_final;    // the coverage final in use
    u32 coverage_switch;              // nothing sets it (see renderer_draw_final)
    i32 variants[8][3];               // material pipeline records by fx mask and sharpen mode
    i32 split[4];
    u32 spatial_upscaler;
    u32 direct_warned;
    RendererOutputVariant *output_variants;
    u32 output_variant_count, output_variant_capacity;
    RendererUpscalerPipeline *upscalers;
    u32 upscaler_count, upscaler_capacity;
    // Per frame.
    GpuTexture source;
    f32 sharpen_amount;
    u32 sharpen_mode;
    u32 raw_source;
    GpuTexture split_result;
    GpuTexture scene_depth;
    f32 frame_time;
    FinalParams params;               // the last _FinalParams written
    GpuTexture slots[4];              // source, grade table, scene depth, auxiliary input
};

// The baked grading: a storage texture and the bake that fills it.
struct RendererGradeTable {
    GpuTexture table;                 // "post_grade: lut", RGBA32F 1024 x 32
    GpuComputePipeline bake;          // "grade_lut_bake"
    GradeParams last;
    u32 baked;
};

enum : u32 {
    GRADE_TABLE_WIDTH = 1024,
    GRADE_TABLE_HEIGHT = 32,
    GRADE_TABLE_GRID = 32,
};

// ---- Creation. ----

// Main thread, after gpu_init; desc may be null. Registers the state with the engine under
// "RendererState" when an engine context exists.
RendererState *renderer_init(const RendererInitDesc *desc);
// Tests and tools only: destroys every GPU object, table and arena the renderer made, drops its
// asset hooks, engine entry and command user, and frees the state. Main thread, outside a frame
// and a draw. The game never calls it: its renderer lives as long as the process.
void renderer_destroy(RendererState *renderer);
// Settles the output mode and view count on a copy of a creation record: the view-count
// fallback, DIRECT -> TILE -> FULL, and the switches TILE output excludes (each logged).
void renderer_validate_output(RendererInitDesc *desc);
// The render-size rule over the current output size and settings; stores the render size, the
// effective scale and the mip bias.
void renderer_compute_render_size(RendererState *r);
void renderer_update_tile_msaa_target(RendererState *r);
GpuRenderTarget renderer_create_hdr_target(RendererState *r, const f32 *clear_color);
GpuRenderTarget renderer_create_structure_target(RendererState *r, u32 needs_depth);
GpuPipeline renderer_create_depth_prepass_pipeline(RendererState *r);
// Points ctx's "RendererState" slot at r (a second renderer takes it over).
void renderer_register_system(JxEngineContext *ctx, RendererState *r);
// Window metrics: a zero size or ratio keeps the stored output size and ratio.
void renderer_apply_window_metrics(RendererState *r, u32 width, u32 height, f32 pixel_ratio);
// The validated copy of the creation record.
const RendererInitDesc *renderer_init_desc(RendererState *r);
RendererOutputState *renderer_output_state(RendererState *r);
// Fills a zeroed material description from a bare shader: the variant's pipeline with the given
// state, the shader's properties, the renderer's gbuffer and TAAU switches.
void renderer_material_desc_from_shader(RendererState *r, const char *name, const ShaderVariantBlobAsset *variant,
                                        const MaterialShaderBlobAsset *shader, const ShaderPipelineStateBlob *state,
                                        MaterialDesc *desc);

// ---- Final pass. ----

void renderer_set_final_material(RendererState *r, MaterialHandle material);
void renderer_set_post_processing(RendererState *r, const PostProcessingParams *params);
PostProcessingParams *renderer_post_processing(RendererState *r);
// Only from a feature's record function inside the draw (assertion otherwise).
void renderer_set_post_color(RendererState *r, GpuTexture texture);
void renderer_set_final_sharpen(RendererState *r, f32 amount, u32 mode);
// 1 when taken, 0 when refused (logged). Not inside the draw (assertion).
u32 renderer_set_spatial_upscaler(RendererState *r, u32 upscaler);
// Why this renderer refuses a spatial upscaler (TILE output, stereo, TAAU), or null.
const char *renderer_spatial_upscaler_refusal(const RendererState *r);

u32 renderer_final_fx_mask(const PostProcessingParams *p);
// What a DIRECT output would fail to draw, or null when the parameters draw nothing.
const char *renderer_post_effect_name(const PostProcessingParams *p);

void renderer_init_final_pass(RendererState *r);
void renderer_make_tile_final_materials(RendererState *r, u32 msaa);
u32 renderer_make_final_pipeline(RendererState *r, const char *name, const ShaderVariantBlobAsset *variant);
void renderer_prepare_final_pipelines(RendererState *r);
GpuPipeline renderer_output_pipeline(RendererState *r, u32 record);
GpuPipeline renderer_spatial_upscaler_pipeline(RendererState *r, u32 upscaler);
u64 renderer_output_key(RendererState *r);
v2 renderer_output_size(RendererState *r);
u32 renderer_acquire_output(RendererState *r, const RendererBeginFrameDesc *desc);
GpuTexture renderer_final_aux_texture(RendererState *r);
void renderer_draw_rcas(RendererState *r);
void renderer_draw_split_final(RendererState *r);
// Inside the output pass.
void renderer_draw_final(RendererState *r, GpuTexture source, f32 sharpen_amount, u32 sharpen_mode, u32 raw_source);
void renderer_draw_final_pass(RendererState *r, u32 record, RendererMaterial *material, GpuPipeline pipeline,
                              GpuTexture source, f32 sharpen_amount, u32 sharpen_mode, u32 raw_source);
// The pipeline record and material renderer_draw_final would use this frame.
u32 renderer_final_choice(RendererState *r, MaterialHandle *material_out);

// Transient targets of the RCAS pre-pass and the split final, from the frame's transient pool.
GpuRenderTarget renderer_final_transient_target(RendererState *r, const char *name, u32 width, u32 height,
                                                GpuTextureFormat format);

// ---- Colour-grade table. ----

void renderer_init_grade_table(RendererState *r);
// The white balance factors for a temperature and tint.
v3 grade_white_balance(f32 temperature, f32 tint);
void grade_pack_params(const PostProcessingParams *p, GradeParams *out);
// 0 without recording when the table is baked and the block is unchanged; else bakes, 1.
u32 grade_table_bake(RendererGradeTable *table, const PostProcessingParams *p);
void renderer_update_grade_table(RendererState *r);
