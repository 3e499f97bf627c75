// material_blob.h: the cooked material formats (a material, its extra passes, keywords,
// quality drops and property values), the keyword operations that turn them into shader
// variant keys and cooked variant paths, and the list of shader sources a material draws with.
//
// Nothing here needs a device or generated code: the asset system's material callbacks and the
// content cook use the same functions, so the cook writes exactly the variants a material can
// ask for. Arrays are read through the checked blob accessor (fatal on a wrong element type,
// which only a broken cook can write; bounds were checked when the blob loaded).
#pragma once

#include "engine/assets/asset_types.h"
#include "engine/gpu/gpu.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"

struct Allocator;

// An asset handle at 4-byte alignment (cooked records place some on odd words).
struct AssetHandle4 {
    u32 lo;
    u32 hi;
};

inline u64 asset_handle4_get(const AssetHandle4 *h) { return (u64)h->lo | (u64)h->hi << 32; }
inline void asset_handle4_set(AssetHandle4 *h, u64 v)
{
    h->lo = (u32)v;
    h->hi = (u32)(v >> 32);
}

struct MaterialKeywordBlob {
    StringBlob name;
    StringBlob value;
};

struct MaterialQualityDropBlob {
    StringBlob keyword;
    i32 below; // a RendererQuality: the keyword is dropped at levels below it
};

union MaterialPropertyValueBlob {
    f32 f;
    f32 v2[2];
    f32 v3[3];
    f32 v4[4];
    f32 _temp_mat4[4]; // a MAT4 cannot be carried: only its kind is
    BlobAssetRef4 texture;
    ColorF32 c3;
    ColorF32 c4;
    BlobAssetRef4 rt;
    u32 u;
};

struct MaterialPropertyBlob {
    StringBlob name;
    u32 type; // MaterialPropertyType
    MaterialPropertyValueBlob value;
};

enum : u32 {
    MATERIAL_PASS_STATE_CULL = 1u << 0,
    MATERIAL_PASS_STATE_DEPTH_COMPARE = 1u << 1,
    MATERIAL_PASS_STATE_DEPTH_WRITE = 1u << 2,
    MATERIAL_PASS_STATE_DEPTH_BIAS = 1u << 3,
    MATERIAL_PASS_STATE_BLEND = 1u << 4,
};

struct MaterialPassBlob {
    StringBlob source; // empty: the entry holds no pass
    u32 phase;         // RendererPhase; SHADOW makes the shadow pipeline
    i32 order;         // of an extra pass; the base counts as 0
    u32 state_mask;    // MATERIAL_PASS_STATE_*: which fields below override the material's
    u32 cull_mode;
    u32 depth_compare;
    b32 depth_write;
    f32 depth_bias;
    f32 slope_scaled_depth_bias;
    GpuBlendState blend;
    AssetHandle4 material_shader_handle; // written at load
    AssetHandle4 variant_handle;         // written at load
    BlobPtr keywords;                    // MaterialKeywordBlob
};

struct MaterialBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef shader_source; // its path names the shader source; empty: no own shader
    AssetHandle4 material_shader_handle; // the handles are written at load, never read from the file
    AssetHandle4 variant_handle;
    AssetHandle4 motion_variant_handle;
    AssetHandle4 lod_fade_variant_handle;
    b32 depth_test;
    b32 depth_write;
    u32 depth_compare; // 0 keeps the shader's own
    u32 cull_mode;
    b32 is_transparent;
    b32 alpha_cutoff;
    b32 alpha_to_coverage; // honoured only with alpha_cutoff
    b32 lod_fade;
    GpuBlendState blend;
    f32 depth_bias;
    f32 slope_scaled_depth_bias;
    BlobPtr properties;    // MaterialPropertyBlob
    BlobPtr keywords;      // MaterialKeywordBlob
    BlobPtr passes;        // MaterialPassBlob
    BlobPtr quality_drops; // MaterialQualityDropBlob
    u32 pad;
};

struct ParticleMaterialBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef4 source;
    AssetHandle4 material_shader_handle;
    AssetHandle4 sim_variant_handle;
    AssetHandle4 render_variant_handle;
    u8 reserved0[52]; // render state, not read by the loaders
    BlobPtr properties; // MaterialPropertyBlob
    u32 pad;
};

static_assert(sizeof(GpuBlendState) == 28);
static_assert(sizeof(MaterialKeywordBlob) == 16 && sizeof(MaterialQualityDropBlob) == 12);
static_assert(sizeof(MaterialPropertyBlob) == 36 && offsetof(MaterialPropertyBlob, value) == 12);
static_assert(sizeof(MaterialPassBlob) == 100 && offsetof(MaterialPassBlob, blend) == 40 &&
              offsetof(MaterialPassBlob, material_shader_handle) == 68 &&
              offsetof(MaterialPassBlob, variant_handle) == 76 && offsetof(MaterialPassBlob, keywords) == 84);
static_assert(sizeof(MaterialBlobAsset) == 248 && offsetof(MaterialBlobAsset, shader_source) == 56 &&
              offsetof(MaterialBlobAsset, material_shader_handle) == 80 &&
              offsetof(MaterialBlobAsset, lod_fade_variant_handle) == 104 &&
              offsetof(MaterialBlobAsset, depth_test) == 112 && offsetof(MaterialBlobAsset, is_transparent) == 128 &&
              offsetof(MaterialBlobAsset, blend) == 144 && offsetof(MaterialBlobAsset, depth_bias) == 172 &&
              offsetof(MaterialBlobAsset, properties) == 180 && offsetof(MaterialBlobAsset, keywords) == 196 &&
              offsetof(MaterialBlobAsset, passes) == 212 && offsetof(MaterialBlobAsset, quality_drops) == 228);
static_assert(sizeof(ParticleMaterialBlobAsset) == 176 && offsetof(ParticleMaterialBlobAsset, source) == 56 &&
              offsetof(ParticleMaterialBlobAsset, material_shader_handle) == 80 &&
              offsetof(ParticleMaterialBlobAsset, properties) == 156);

JX_TYPE_DECLARE(GpuBlendState);
JX_TYPE_DECLARE(MaterialKeywordBlob);
JX_TYPE_DECLARE(MaterialQualityDropBlob);
JX_TYPE_DECLARE(MaterialPropertyBlob);
JX_TYPE_DECLARE(MaterialPassBlob);
JX_TYPE_DECLARE(MaterialBlobAsset);
JX_TYPE_DECLARE(ParticleMaterialBlobAsset);

// The material formats, for the type table (the renderer's table lists them too).
extern const TypeDesc *const jx_material_blob_types[];
extern const u32 jx_material_blob_type_count;

// FNV-1a 64 continued over bytes (keyword and pipeline-state keys).
u64 material_fnv64_bytes(u64 h, const void *data, u64 len);

// ---- Keywords. ----
// A keyword list is an array of C strings kept sorted by byte order; renderer keywords are
// static strings, blob keywords are copied from the allocator. Adders put a keyword in once.

u32 material_keywords_add_renderer(const char **list, u32 count, u32 gbuffer, u32 taau, u32 view_modes,
                                   Allocator *allocator);
u32 material_keywords_add_alpha_coverage(const char **list, u32 count, u32 skip, u32 mode, Allocator *allocator);
u32 material_keywords_add_lod_fade(const char **list, u32 count, u32 on, Allocator *allocator);
u32 material_keywords_add_multiview(const char **list, u32 count, u32 on, Allocator *allocator);
u32 material_keywords_add_motion(const char **list, u32 count, u32 multiview, Allocator *allocator);
bool material_keywords_contains(const char *const *list, u32 count, const char *keyword);
void material_keywords_sort(const char **list, u32 count);
u32 material_keywords_from_blob(const MaterialKeywordBlob *entries, u32 entry_count, const char **out,
                                Allocator *allocator);
// Keywords minus those a drop in the mask removes; out needs room for entry_count.
u32 material_keywords_for_quality(const MaterialKeywordBlob *entries, u32 entry_count,
                                  const MaterialQualityDropBlob *drops, u32 drop_count, u32 drop_mask,
                                  const char **out, Allocator *allocator);
// FNV-1a 64 over the keywords with one '|' between neighbours; 0 for none.
u64 material_keywords_hash(const char *const *list, u32 count);
// "cooked/shaders/STEM_KEY_BACKEND.jxa" (key in lower-case hex), or without the key when it is
// 0; null when it does not fit 511 bytes.
char *renderer_cooked_shader_path(const char *stem, u64 key, Allocator *allocator);
u32 material_quality_drop_mask(const MaterialQualityDropBlob *drops, u32 drop_count, u32 level);
// Bit q (LOW..HIGH) when level q drops something and drops differently from the level below.
u32 material_quality_variant_mask(const MaterialQualityDropBlob *drops, u32 drop_count);

// ---- Passes. ----

enum : u32 { MATERIAL_MAX_PASS_SOURCES = 8, MATERIAL_BASE_PASS = 0xFFFFFFFFu };

// One shader source a material draws with: its own shader (index MATERIAL_BASE_PASS, phase
// HDR_OPAQUE) or one of its passes, with where that source's loaded handles go.
struct MaterialPassSource {
    const StringBlob *source;
    const BlobPtr *keywords;
    u32 phase;
    u32 index;
    AssetHandle4 *material_shader_handle;
    AssetHandle4 *variant_handle;
    const MaterialPassBlob *pass; // null for the own shader
};

// The own shader (when its path is not empty), then every pass with a source, in blob order,
// up to room; returns the count.
u32 material_blob_collect_passes(MaterialBlobAsset *blob, MaterialPassSource *out, u32 room);
// The blob's keyword, drop and pass arrays (checked accessor); counts in *count.
const MaterialKeywordBlob *material_blob_keywords(const BlobPtr *keywords, u32 *count);
const MaterialQualityDropBlob *material_blob_drops(const MaterialBlobAsset *blob, u32 *count);
MaterialPropertyBlob *material_blob_properties(const BlobPtr *properties, u32 *count);

// The text of a cooked string (NUL-terminated in a blob): "" when empty.
const char *material_blob_text(const StringBlob *s);
// "lit" of "shaders/lit.glsl": the file name without its last extension, from the allocator.
const char *material_source_stem(const char *source, Allocator *allocator);

// ---- Variants. ----

// What decides a variant's keywords besides the material: the renderer's switches.
struct MaterialVariantConfig {
    u32 gbuffer, taau, view_modes, multiview;
    u32 alpha_mode; // 1 hardware coverage, 2 shader mask, 0 none
    u32 motion;     // the motion-vector variant (only the motion keywords are added)
    u32 lod_fade;
};

// The keyword list of one variant: the keywords (with a blob, those its quality drops in
// drop_mask leave), then the renderer keywords of config; from the allocator, sorted.
u32 material_variant_keywords(const BlobPtr *keywords, const MaterialBlobAsset *blob, u32 drop_mask,
                              const MaterialVariantConfig *config, const char ***out, Allocator *allocator);

// One variant a material asks for: the shader source, its keyword list and key.
struct MaterialVariantSpec {
    const char *source;    // as it lies in the blob
    const char *stem;      // "lit" of "shaders/lit.glsl"
    const char **keywords; // sorted
    u32 keyword_count;
    u64 key;
};

enum : u32 { MATERIAL_MAX_VARIANT_SPECS = MATERIAL_MAX_PASS_SOURCES + 1 + 4 * 2 + 1 };

// Every variant the material needs under the renderer's switches (alpha_mode is the renderer's
// coverage mode, motion its motion-vector switch; lod_fade is not read), in the order of its
// dependency list: each pass source, the LOD-fade variant, the quality levels (each without,
// then with LOD fade), the motion variant last. motion_exists (may be null) decides whether the
// motion variant is kept, from its cooked path; null keeps it. Returns the count; *has_motion
// tells whether the last one is the motion variant, *lod_fade whether the LOD-fade one is in.
u32 material_variant_specs(MaterialBlobAsset *blob, const MaterialVariantConfig *renderer,
                           bool (*motion_exists)(const char *cooked_path), MaterialVariantSpec *out,
                           u32 *has_motion, u32 *lod_fade, Allocator *allocator);
