// renderer_shader_blobs.h: the cooked shader formats (a compiled variant, a material shader's
// property table, the GPU tier table), read in place from blobs, and the blobs and built-in
// pipeline descriptions the program carries inside itself.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"

// One compiled shader variant: its code and the interface its pipeline description needs.
// Arrays hold the GPU layer's own records (GpuUniformBlockDesc and the rest).
struct ShaderVariantBlobAsset {
    BlobAssetHeader header;
    u8 has_vs;
    u8 has_fs;
    u8 has_cs;
    u8 push_constants_stage;          // a GpuShaderStage
    u32 vertex_stride;                // 0: vertices come from storage buffers
    BlobPtr vs_bytecode;              // u8: SPIR-V
    BlobPtr fs_bytecode;
    BlobPtr cs_bytecode;
    BlobPtr uniform_blocks;           // GpuUniformBlockDesc
    BlobPtr srv_buffers;              // GpuStructuredBufferDesc
    BlobPtr srv_names;                // StringBlob, one per srv_buffers entry
    BlobPtr texture_bindings;         // GpuTextureBindingDesc
    BlobPtr sampler_bindings;         // GpuSamplerBindingDesc
    BlobPtr vertex_attributes;        // GpuVertexAttr
    BlobPtr uav_buffers;              // GpuStructuredBufferDesc (compute)
    u32 push_constants_size;
    u32 push_constants_binding;
    u32 push_constants_base_instance;
    u32 has_srv_heap;
    u32 fs_output_mask;
    u32 uses_view_index;
    u32 tile_input;
    u32 thread_group_x;
    u32 thread_group_y;
    u32 thread_group_z;
};

static_assert(offsetof(ShaderVariantBlobAsset, has_vs) == 56 && offsetof(ShaderVariantBlobAsset, vs_bytecode) == 64 &&
              offsetof(ShaderVariantBlobAsset, uav_buffers) == 208 &&
              offsetof(ShaderVariantBlobAsset, push_constants_size) == 224 && sizeof(ShaderVariantBlobAsset) == 264);

enum MaterialPropertyType : u8 {
    MAT_PROP_FLOAT = 0,
    MAT_PROP_VEC2 = 1,
    MAT_PROP_VEC3 = 2,
    MAT_PROP_VEC4 = 3,
    MAT_PROP_MAT4 = 4,
    MAT_PROP_TEXTURE = 5,
    MAT_PROP_COLOR3 = 6,
    MAT_PROP_COLOR4 = 7,
    MAT_PROP_RENDER_TARGET = 8,
    MAT_PROP_UINT = 9,
};

struct MaterialShaderPropertyBlob {
    StringBlob name;
    u8 type;             // MaterialPropertyType
    u8 pad0;
    u16 offset;          // words
    u8 default_texture;  // the renderer's default-texture kind
    u8 pad1;
    u16 array_count;
    u8 texture_kind;     // 0 2D, 1 cube, 2 2D array, 3 3D
    u8 pad2[3];
};

struct MaterialShaderBlobAsset {
    BlobAssetHeader header;
    u32 material_data_size;  // words
    BlobPtr properties;      // MaterialShaderPropertyBlob
    u32 pad;
};

static_assert(sizeof(MaterialShaderPropertyBlob) == 20 && offsetof(MaterialShaderPropertyBlob, type) == 8 &&
              offsetof(MaterialShaderPropertyBlob, offset) == 10 &&
              offsetof(MaterialShaderPropertyBlob, default_texture) == 12 &&
              offsetof(MaterialShaderPropertyBlob, array_count) == 14 &&
              offsetof(MaterialShaderPropertyBlob, texture_kind) == 16);
static_assert(sizeof(MaterialShaderBlobAsset) == 80 && offsetof(MaterialShaderBlobAsset, material_data_size) == 56 &&
              offsetof(MaterialShaderBlobAsset, properties) == 60);

struct GpuTierEntryBlob {
    StringBlob name;   // lower case
    StringBlob model;  // a short token of the name
    f32 fps_1080p;
    b32 mobile;
};

struct GpuTierTableBlob {
    BlobAssetHeader header;
    BlobPtr entries;   // GpuTierEntryBlob, sorted by mobile, then model
};

static_assert(sizeof(GpuTierEntryBlob) == 24 && sizeof(GpuTierTableBlob) == 72);

JX_TYPE_DECLARE(GpuUniformBlockDesc);
JX_TYPE_DECLARE(GpuStructuredBufferDesc);
JX_TYPE_DECLARE(GpuTextureBindingDesc);
JX_TYPE_DECLARE(GpuSamplerBindingDesc);
JX_TYPE_DECLARE(GpuVertexAttr);
JX_TYPE_DECLARE(ShaderVariantBlobAsset);
JX_TYPE_DECLARE(MaterialShaderPropertyBlob);
JX_TYPE_DECLARE(MaterialShaderBlobAsset);
JX_TYPE_DECLARE(GpuTierEntryBlob);
JX_TYPE_DECLARE(GpuTierTableBlob);

// The renderer's reflected shader formats and the camera, for the type table.
extern const TypeDesc *const jx_render_types[];
extern const u32 jx_render_type_count;

// The fixed-function state a material gives a variant.
struct ShaderPipelineStateBlob {
    u8 cull_mode;   // a GpuCullMode
    u8 depth_test;
    u8 depth_write;
    u8 pad;
};

// Fills desc from a variant: code, blocks, storage buffers (sorted by binding, names pointing
// into the variant), textures, samplers, vertex layout and the push-constant and output
// fields. Arrays are read through the checked blob accessor (fatal on a wrong element type).
void renderer_pipeline_desc_from_variant(const ShaderVariantBlobAsset *variant, const char *name,
                                         const ShaderPipelineStateBlob *state, GpuPipelineDesc *desc);

// ---- Carried inside the program (generated at build time). ----

struct EmbeddedBlob {
    const char *accessor;  // the accessor's name
    const void *data;
    u32 size;
};

// Every embedded blob, in a fixed order; count written to *count.
const EmbeddedBlob *renderer_embedded_blobs(u32 *count);

// Built-in pipeline descriptions by name ("standard_static_depth", ...); null when unknown.
// Callers copy a description before adjusting it.
const GpuPipelineDesc *renderer_builtin_pipeline(const char *name);
const GpuComputePipelineDesc *renderer_builtin_compute_pipeline(const char *name);
// The names of the built-in graphics pipelines, for iteration.
const char *const *renderer_builtin_pipeline_names(u32 *count);

#define JX_EMBEDDED_MATERIAL_SHADERS(X) \
    X(standard_shader) X(final_shader) X(sky_atmosphere_shader) X(skybox_shader) \
    X(fx_demo_water_shader)

#define JX_EMBEDDED_VARIANTS(X)                                                              \
    X(standard_static_forward_mono) X(standard_static_gbuffer_mono)                           \
    X(standard_static_gbuffer_mono_taau) X(standard_static_forward_multiview)                 \
    X(standard_static_gbuffer_multiview) X(standard_static_gbuffer_multiview_taau)            \
    X(standard_skinned_forward_mono) X(standard_skinned_gbuffer_mono)                         \
    X(standard_skinned_gbuffer_mono_taau) X(standard_skinned_forward_multiview)               \
    X(standard_skinned_gbuffer_multiview) X(standard_skinned_gbuffer_multiview_taau)          \
    X(standard_blendshape_forward_mono) X(standard_blendshape_gbuffer_mono)                   \
    X(standard_blendshape_gbuffer_mono_taau) X(standard_blendshape_forward_multiview)         \
    X(standard_blendshape_gbuffer_multiview) X(standard_blendshape_gbuffer_multiview_taau)    \
    X(final_mono) X(final_multiview) X(final_tile_mono) X(final_tile_multiview)               \
    X(final_tile_ms_mono) X(final_tile_ms_multiview) X(final_tile_cov_mono)                   \
    X(final_tile_cov_multiview) X(final_tile_cov_ms_mono) X(final_tile_cov_ms_multiview)      \
    X(final_fx_mono) X(final_fx_multiview)                                                    \
    X(final_fx_source_plain) X(final_fx_source_cas) X(final_fx_source_rcas) X(final_fx_display) \
    X(final_fx_source_display_plain) X(final_fx_source_display_cas)                           \
    X(final_fx_source_display_rcas) X(final_fx_noise) X(final_fx_source_noise_plain)          \
    X(final_fx_source_noise_cas) X(final_fx_source_noise_rcas) X(final_fx_display_noise)      \
    X(final_fx_source_display_noise_plain) X(final_fx_source_display_noise_cas)               \
    X(final_fx_source_display_noise_rcas)                                                     \
    X(final_split) X(final_split_source) X(final_split_display) X(final_split_source_display) \
    X(sky_atmosphere_mono) X(sky_atmosphere_mono_taau) X(sky_atmosphere_multiview)            \
    X(sky_atmosphere_multiview_taau) X(skybox_gbuffer_mono) X(skybox_gbuffer_mono_taau)       \
    X(skybox_forward_mono)                                                                    \
    X(skybox_forward_multiview) X(skybox_gbuffer_multiview) X(skybox_gbuffer_multiview_taau) \
    X(fx_demo_water_forward_mono)                                                             \
    X(fx_demo_lit_mono_forward) X(fx_demo_lit_mono_gbuffer) X(fx_demo_lit_mono_gbuffer_taau)  \
    X(fx_demo_lit_multiview_forward) X(fx_demo_lit_multiview_gbuffer)                         \
    X(fx_demo_lit_multiview_gbuffer_taau)

#define JX_DECLARE_MATERIAL_SHADER(n) const MaterialShaderBlobAsset *jx_embedded_##n(void);
#define JX_DECLARE_VARIANT(n) const ShaderVariantBlobAsset *jx_embedded_##n(void);
JX_EMBEDDED_MATERIAL_SHADERS(JX_DECLARE_MATERIAL_SHADER)
JX_EMBEDDED_VARIANTS(JX_DECLARE_VARIANT)
#undef JX_DECLARE_MATERIAL_SHADER
#undef JX_DECLARE_VARIANT
const GpuTierTableBlob *jx_embedded_gpu_tier_table(void);
