// material.h: materials. A material is a pipeline, a slice of 32-bit words in the renderer's
// material data buffer that its shader reads, and the texture indices written into that slice.
//
// Callers hold a MaterialHandle; every handle names a handle record, and every handle record
// names a RendererMaterial. Materials whose data settled equal share one record; a write
// through a handle of a shared record first gives that handle a private copy. Pipeline records
// are shared by (name, variant key, state key). Main thread (lane 0) only; no locks.
#pragma once

#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/handle.h"

struct AssetSystem;
typedef u64 MaterialHandle;

enum MaterialPropertySemantic : u32 {
    MAT_SEMANTIC_NONE,
    MAT_SEMANTIC_ALBEDO,
    MAT_SEMANTIC_NORMAL,
    MAT_SEMANTIC_MODEL_MATRIX,
    MAT_SEMANTIC_VIEW_MATRIX,
    MAT_SEMANTIC_PROJ_MATRIX,
    MAT_SEMANTIC_VIEW_PROJ,
    MAT_SEMANTIC_CAMERA_POS,
    MAT_SEMANTIC_TIME,
    MAT_SEMANTIC_PREV_MODEL,
    MAT_SEMANTIC_PREV_VIEW_PROJ,
    MAT_SEMANTIC_LIGHTS,
    MAT_SEMANTIC_SHADOWS,
    MAT_SEMANTIC_CLUSTER_PARAMS,
    MAT_SEMANTIC_SHADOW_MAP,
};

enum MaterialSrvSemantic : u32 {
    MAT_SRV_NONE,
    MAT_SRV_VERTEX_DATA,
    MAT_SRV_DRAW_DATA,
    MAT_SRV_INSTANCE_INDICES,
    MAT_SRV_INSTANCE_MODELS,
    MAT_SRV_TRANSFORMS,
    MAT_SRV_BONE_DATA,
    MAT_SRV_BONE_OFFSET_DATA,
    MAT_SRV_BS_DATA,
    MAT_SRV_BS_WEIGHTS,
    MAT_SRV_CLUSTER_CELLS,
    MAT_SRV_LIGHT_INDICES,
    MAT_SRV_MATERIAL_DATA,
    MAT_SRV_SHADOW_MAP,
    MAT_SRV_EXTERNAL,
    MAT_SRV_SHADOW_INDICES,
    MAT_SRV_INSTANCE_MODELS_PACKED,
    MAT_SRV_INSTANCE_MODELS_PREV,
    MAT_SRV_INSTANCE_MODELS_PACKED_PREV,
    MAT_SRV_BONE_DATA_PREV,
    MAT_SRV_BS_WEIGHTS_PREV,
};

enum MaterialUbSemantic : u32 {
    MAT_UB_NONE,
    MAT_UB_SCENE,
    MAT_UB_SHADOW_PASS,
    MAT_UB_DRAW_PARAMS,
    MAT_UB_FINAL,
    MAT_UB_NAMED,
    MAT_UB_LIGHTING,
};

enum MaterialTextureSemantic : u32 {
    MAT_TEX_NONE,
    MAT_TEX_SCENE_COLOR,
    MAT_TEX_SCENE_DEPTH,
    MAT_TEX_FINAL_COLOR,
    MAT_TEX_FINAL_GRADE_LUT,
    MAT_TEX_FINAL_DEPTH,
    MAT_TEX_FINAL_VELOCITY,
    MAT_TEX_FINAL_CANVAS,
};

enum : u32 {
    MATERIAL_MAX_PROPERTIES = 64,
    MATERIAL_MAX_SRV = 16,
    MATERIAL_MAX_UB = 12,
    MATERIAL_MAX_TEXTURES = 32,
    MATERIAL_MAX_EXT_BUFFERS = 4,
    MATERIAL_MAX_EXTRA_PASSES = 4,
    MATERIAL_NONE = 0xFFFFFFFFu,
};

struct MaterialTextureRef {
    GpuTexture texture;
    BlobAssetRef asset;
};

struct MaterialProperty {
    const char *name;  // not owned
    u32 name_hash;
    u8 binding;
    u16 offset;        // words
    u32 semantic;      // MaterialPropertySemantic
    b32 per_pass;
    u8 default_texture;
    u8 texture_kind;   // 0 2D, 1 cube, 2 2D array, 3 3D
    u32 array_count;
    u32 type;          // MaterialPropertyType
    union {
        f32 f;
        ::v2 v2;
        ::v3 v3;
        ::v4 v4;
        mat4 m4;
        MaterialTextureRef tex;
        ColorF32 c3;
        ColorF32 c4;
        u8 rt[8];
        u32 u;
        u8 bytes[64];
    } value;
};

struct MaterialPropertyDesc {
    const char *name;
    u32 type;
    u32 semantic;
    u8 binding;
    u16 offset;
    b32 per_pass;
    u8 default_texture;
    u32 array_count;
    u8 texture_kind;
};

struct MaterialTextureDesc {
    const char *name;
    u32 index;
    b32 nearest_filter;
    u32 semantic;
};

struct Material {
    GpuPipeline pipeline;
    u32 property_count;
    MaterialProperty properties[MATERIAL_MAX_PROPERTIES];
    u32 srv_slots[MATERIAL_MAX_SRV];
    u32 srv_slot_count;
};

struct MaterialDesc {
    GpuPipelineDesc pipeline;  // its name is required
    u64 variant_hash;
    b32 is_transparent;
    b32 is_cutout;
    b32 alpha_to_coverage;
    b32 skips_depth_prepass;
    b32 transparent_depth_write;
    b32 is_gbuffer;
    b32 is_taau;
    const ShaderVariantBlobAsset *motion_variant;
    const ShaderVariantBlobAsset *lod_fade_variant;
    u32 srv_semantics[MATERIAL_MAX_SRV];
    u32 ub_semantics[MATERIAL_MAX_UB];
    u32 material_data_size;  // words
    u32 property_count;
    MaterialPropertyDesc properties[MATERIAL_MAX_PROPERTIES];
    u32 texture_count;
    MaterialTextureDesc textures[MATERIAL_MAX_PROPERTIES];
};

// The token is the staged buffer's whole 64-bit one: its high half names the range to free.
struct MaterialBufferView {
    u32 first;
    u32 count;
    u64 token;
};

struct MaterialExtBuffer {
    u32 name_hash;
    GpuBuffer buffer;
} __attribute__((packed));

struct RendererMaterial {
    Material mat;
    u32 pipeline_index;
    u32 shadow_pipeline_index;
    u32 motion_pipeline_index;
    u32 lod_fade_pipeline_index;
    u32 quality_pipeline[4];
    u32 quality_fade_pipeline[4];
    u32 extra_pipeline[MATERIAL_MAX_EXTRA_PASSES];
    i32 extra_order[MATERIAL_MAX_EXTRA_PASSES];
    u32 extra_pass_count;
    u8 transparent_pass_seq[5];
    b32 transparent_writes_depth;
    MaterialBufferView buffer_view;
    MaterialExtBuffer ext_bufs[MATERIAL_MAX_EXT_BUFFERS];
    u32 ext_buf_count;
    u64 binding_id;
    u64 ext_binding_id;
    u32 tex_mat_prop[MATERIAL_MAX_TEXTURES];
    b32 skips_depth_prepass;
    u32 share_count;
    u32 content_hash;
    b32 in_map;
};

struct MaterialHandleRecord {
    u64 data;
    u64 asset;
    i32 asset_revision;
    u32 ref_count;
    u32 first_instance;
    u32 asset_list_index;
    u32 dirty_index;
    u32 write_stamp;
    b32 is_instance;
};

// What a scene-pass pipeline was set up from, kept so view-pass variants can be derived.
struct MaterialSceneSetup {
    const GpuPipelineDesc *pre_setup;
    u32 gbuffer, taau, transparent, skips_prepass, transparent_depth_write;
};

struct MaterialPipelineOverride {
    u64 key;
    GpuPipeline pipeline;
};

struct MaterialPipelineRecord {
    u32 name_hash;
    char name[48];
    u64 variant_key;
    u64 state_key;
    GpuPipeline pipeline;
    b32 uses_push_constants;
    u32 srv_semantics[MATERIAL_MAX_SRV];
    u32 srv_name_hashes[MATERIAL_MAX_SRV];
    u32 srv_slot_count;
    u32 ub_semantics[MATERIAL_MAX_UB];
    u32 ub_bindings[MATERIAL_MAX_UB];
    u32 ub_name_hashes[MATERIAL_MAX_UB];
    u32 ub_sizes[MATERIAL_MAX_UB];
    u32 ub_count;
    u32 tex_semantics[MATERIAL_MAX_TEXTURES];
    u32 tex_name_hashes[MATERIAL_MAX_TEXTURES];
    u8 tex_bind_modes[MATERIAL_MAX_TEXTURES];
    u8 tex_depth[MATERIAL_MAX_TEXTURES];
    u32 tex_count;
    b32 is_transparent;
    b32 reads_scene_depth;
    u32 depth_test, depth_write, depth_compare, cull_mode;
    GpuPipelineDesc *base;       // renderer-owned copies
    GpuPipelineDesc *pre_setup;  // null without scene-setup info; may equal base
    u32 setup_inputs[5];         // gbuffer, taau, transparent, skips pre-pass, transparent depth write
    MaterialPipelineOverride *overrides;
    u32 override_count, override_capacity;
    // Variants for feature view passes, by pass key; ceiling 0 is none.
    MaterialPipelineOverride *view_variants;
    u32 view_variant_count, view_variant_capacity, view_variant_ceiling;
};

struct MaterialPipelineState {
    b32 found;
    u32 depth_test, depth_write, is_transparent, depth_compare, cull_mode;
    u32 status;  // 0 compiling, 1 ready, 2 failed
};

struct MaterialDedupEntry {
    u32 hash;
    u32 dense;  // all ones: empty
};

struct RendererTextureAsset {
    u64 asset;
    GpuTexture texture;
};

struct RendererMaterialState {
    HandleArray<MaterialHandleRecord> handles;
    HandleArray<RendererMaterial> records;
    u32 max_materials;
    MaterialDedupEntry *map;
    u32 map_capacity, map_mask, map_count;
    MaterialHandle *dirty;
    u32 dirty_count;
    MaterialHandle *assets;
    u32 asset_count;
    u32 write_stamp;
    // Per submesh-instance slot: its material and the links of that material's list.
    u64 *instance_material;
    u32 *instance_prev, *instance_next;
    u32 instance_capacity;
    GpuStagedBuffer buffer;  // "renderer: material buffer", u32 words
    MaterialPipelineRecord *pipelines;
    u32 pipeline_count, pipeline_capacity;
    RendererTextureAsset *texture_assets;
    u32 texture_asset_count, texture_asset_capacity, texture_asset_max;
    u32 switched_quality;  // the level the materials were last switched to
    // What the renderer binds for each storage semantic; set by whoever owns the buffer.
    GpuBuffer supplied[MAT_SRV_BS_WEIGHTS_PREV + 1];
    // Sequence numbers of features already told that their depth pre-pass is missing.
    u32 *prepass_warned;
    u32 prepass_warned_count, prepass_warned_capacity;
    u32 motion_warned;  // the missing-motion-variant warning is given once per renderer
};

// ---- Creation pieces (steps of renderer creation). ----

// The 1x1 default textures of every kind and fill code.
void renderer_init_default_textures(RendererState *renderer);
void renderer_destroy_default_textures(RendererState *renderer);
// The material tables, the material buffer, the de-duplication map and the pipeline table.
// max_materials 0 means 1024.
void renderer_init_materials(RendererState *renderer, u32 max_materials, u32 max_submesh_instances);
void renderer_destroy_materials(RendererState *renderer);

// ---- Records, handles and sharing. ----

MaterialHandle renderer_create_material(RendererState *renderer, MaterialDesc *desc);
MaterialHandle renderer_create_material_instance(RendererState *renderer, MaterialHandle source);
void renderer_release_material(RendererState *renderer, MaterialHandle handle);
// The record to modify for this handle, made private first when shared; null when invalid.
RendererMaterial *renderer_material_for_write(RendererState *renderer, MaterialHandle handle);
void renderer_flush_materials(RendererState *renderer);
void renderer_material_usage(RendererState *renderer, u32 *count, u32 *capacity);
u32 renderer_material_count(RendererState *renderer);

// The record a handle uses now; null when invalid.
RendererMaterial *renderer_material_record(RendererState *renderer, MaterialHandle handle);
MaterialHandleRecord *renderer_material_handle_record(RendererState *renderer, MaterialHandle handle);

void material_link_instance(RendererState *renderer, MaterialHandle handle, u32 instance);
void material_unlink_instance(RendererState *renderer, u32 instance);
void material_rebind_instances(RendererState *renderer, MaterialHandleRecord *handle);
void material_dirty_list_remove(RendererState *renderer, MaterialHandleRecord *handle);
void material_asset_list_remove(RendererState *renderer, MaterialHandleRecord *handle);
u32 material_content_hash(RendererState *renderer, const RendererMaterial *record);
bool material_data_equal(RendererState *renderer, const RendererMaterial *a, const RendererMaterial *b);
void material_dedup_insert(RendererState *renderer, u32 dense, RendererMaterial *record, u32 hash);
void material_dedup_remove(RendererState *renderer, u32 dense, RendererMaterial *record);
void material_settle(RendererState *renderer, MaterialHandleRecord *handle);
u64 material_data_clone(RendererState *renderer, u64 data);
void material_data_release(RendererState *renderer, u64 data);
// Takes a record changed in place out of the map and back in under its new hash.
void material_rehash(RendererState *renderer, RendererMaterial *record);
// The FNV-64 mix of one u32 value.
inline u64 material_mix(u64 h, u32 v) { return (h ^ v) * 0x100000001B3ull; }

// ---- Properties and texture bindings. ----

bool material_find_property(RendererState *renderer, MaterialHandle handle, const char *name,
                            RendererMaterial **out_record, MaterialProperty **out_property);
void material_set_float(RendererState *renderer, MaterialHandle handle, const char *name, f32 value);
void material_set_uint(RendererState *renderer, MaterialHandle handle, const char *name, u32 value);
void material_set_vec2(RendererState *renderer, MaterialHandle handle, const char *name, vec2 value);
void material_set_vec3(RendererState *renderer, MaterialHandle handle, const char *name, const vec3 *value);
void material_set_vec4(RendererState *renderer, MaterialHandle handle, const char *name, const vec4 *value);
void material_set_vec4_array(RendererState *renderer, MaterialHandle handle, const char *name, u32 index,
                             const vec4 *value);
void material_set_color3(RendererState *renderer, MaterialHandle handle, const char *name, const ColorF32 *color);
void material_set_color4(RendererState *renderer, MaterialHandle handle, const char *name, const ColorF32 *color);
void material_set_texture(RendererState *renderer, MaterialHandle handle, const char *name, GpuTexture texture);
void material_bind_texture(RendererState *renderer, RendererMaterial *record, MaterialProperty *property,
                           u32 element, GpuTexture texture, bool store);
u64 material_binding_hash(const RendererMaterial *record);
void material_map_texture_bindings(RendererState *renderer, RendererMaterial *record);
u32 material_property_word_count(const MaterialProperty *property);
const char *material_property_type_name(u32 type);
// One GPU texture per texture asset; 0 when it cannot be made.
GpuTexture renderer_texture_for_asset(RendererState *renderer, AssetSystem *assets, u64 asset);

// ---- Keywords, variants, pipeline records, quality. ----

u64 material_pipeline_key(const GpuPipelineDesc *desc, b32 transparent);
u32 renderer_make_material_pipeline(RendererState *renderer, u32 name_hash, u64 variant_key,
                                    GpuPipelineDesc *desc, const GpuPipelineDesc *base, b32 transparent,
                                    MaterialDesc *material, bool create, const MaterialSceneSetup *setup);
void material_make_base_pipelines(RendererState *renderer, MaterialDesc *desc, u32 *out_base, u32 *out_fade);
u32 material_make_motion_pipeline(RendererState *renderer, const ShaderVariantBlobAsset *variant, const char *name,
                                  u64 key, ShaderPipelineStateBlob state, u32 depth_compare, MaterialDesc *scratch);
void renderer_apply_material_quality(RendererState *renderer);
void renderer_material_pipeline_state(MaterialPipelineState *out, RendererState *renderer, MaterialHandle handle);

// ---- Materials from cooked assets. ----

// A pass shader property that the base shader lacks or holds elsewhere.
struct MaterialLayoutMismatch {
    const char *name;
    u32 pass_offset, pass_words;
    u32 base_offset, base_words;
    b32 missing_in_base;
};

// A material from a loaded material asset: the asset system has written the handles of its
// shader, variants and textures into the blob. Property names point into the shader blobs, so
// the assets must stay loaded while the material lives. A pass whose shader layout differs from
// the base's is fatal (a cook invariant); a quality level whose variant is not loaded logs and
// draws with the base pipelines.
MaterialHandle renderer_create_material_from_asset(RendererState *renderer, AssetSystem *assets,
                                                   MaterialBlobAsset *blob);
// A material from a bare variant and property table (built-in materials, the sky).
MaterialHandle renderer_create_material_from_shader(RendererState *renderer, const char *name,
                                                    const ShaderVariantBlobAsset *variant,
                                                    const MaterialShaderBlobAsset *shader,
                                                    const ShaderPipelineStateBlob *state);
// Replaces the description's properties and data size with the shader's table.
void material_shader_props_from_blob(MaterialDesc *desc, const MaterialShaderBlobAsset *shader);
// True when every property of the pass shader sits in the base at the same offset and word
// count (a missing shader on either side matches); else the first mismatch in *out.
bool material_pass_layout_matches(const MaterialShaderBlobAsset *base, const MaterialShaderBlobAsset *pass,
                                  MaterialLayoutMismatch *out);
void material_make_quality_variants(RendererState *renderer, AssetSystem *assets, MaterialBlobAsset *blob,
                                    MaterialHandle handle, const MaterialDesc *base, u32 coverage_mode);
void material_apply_property_blobs(RendererState *renderer, MaterialHandle handle, AssetSystem *assets,
                                   const MaterialBlobAsset *blob);

// ---- The asset system's material callbacks. ----

struct AssetDependency;
struct AssetDependencyList;
struct AssetFinishContext;
struct JxEngineContext;

// Gives the material rows of the asset type registry their dependency and finish callbacks,
// which find the renderer in the registry of engine_context() (jx_engine_context in the
// engine; a test's own context elsewhere), and the shader rows finish callbacks that refuse a
// shader variant or material shader the renderer cannot take (one ERROR naming the file).
// Renderer creation calls it with the asset system.
void renderer_register_material_asset_types(AssetSystem *assets, JxEngineContext *(*engine_context)(void));

AssetDependencyList *asset_material_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote,
                                         Allocator *scratch);
void *asset_material_finish(AssetFinishContext *ctx);
AssetDependencyList *asset_particle_material_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote,
                                                  Allocator *scratch);
void *asset_particle_material_finish(AssetFinishContext *ctx);
void *asset_shader_variant_finish(AssetFinishContext *ctx);
void *asset_material_shader_finish(AssetFinishContext *ctx);
// The three items of one variant (shader description, cooked variant, source) at items[first..];
// returns 3.
u32 asset_material_variant_deps(AssetDependency *items, u32 first, const StringBlob *source, const BlobPtr *keywords,
                                u32 gbuffer, u32 taau, u32 view_modes, u32 alpha_mode, u32 multiview, u32 motion,
                                u32 lod_fade, const MaterialBlobAsset *blob, u32 drop_mask, Allocator *scratch);
