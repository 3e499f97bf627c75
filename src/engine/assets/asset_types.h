// asset_types.h: the cooked records the asset system reads, at their file layouts, and the
// engine's reflected type table.
//
// Only the fields the loaders read or write are named; the bytes between them are reserved
// here and named by the subsystems that own the whole record (fonts, scenes, effects). Every
// record keeps its cooked size and offsets (checked below), since files on disk rely on them.
// A reference inside these records sits at 4-byte alignment in several of them, so it is held
// as BlobAssetRef4 (same 24 bytes as BlobAssetRef, handle split in two halves).
#pragma once

#include "lib/blob_asset.h"
#include "lib/math_types.h"
#include "lib/reflect.h"

// A BlobAssetRef laid out at 4-byte alignment: path, type size, type hash, handle (low, high).
struct BlobAssetRef4 {
    StringBlob path;
    u32 type_size;
    u32 typehash;
    u32 handle_lo;
    u32 handle_hi;
};
static_assert(sizeof(BlobAssetRef4) == sizeof(BlobAssetRef));

// Texture storage formats of a cooked texture.
enum TextureFormat : u32 {
    TEX_FORMAT_RAW = 0,
    TEX_FORMAT_RAW_R16 = 1,
    TEX_FORMAT_BC1 = 2,
    TEX_FORMAT_BC3 = 3,
    TEX_FORMAT_BC5 = 4,
    TEX_FORMAT_BC7 = 5,
    TEX_FORMAT_ETC2 = 6,
    TEX_FORMAT_ASTC = 7,
    TEX_FORMAT_RGBA8 = 8,
};

enum AudioFileFormat : u32 {
    AUDIO_FORMAT_WAV = 0,
    AUDIO_FORMAT_OGG = 1,
    AUDIO_FORMAT_QOA = 2,
};

// ---- catalog and project files ------------------------------------------------------------

struct AssetCatalogEntryBlob {
    StringBlob path;
    u64 type_id;
    StringBlob source_path;
};

struct AssetCatalogBlob {
    BlobAssetHeader header;
    BlobPtr entries; // AssetCatalogEntryBlob
};

struct JxProjectConfig {
    BlobAssetHeader header;
    StringBlob engine;
    BlobPtr modules; // StringBlob
};

struct JxModuleConfig {
    BlobAssetHeader header;
    StringBlob name;
};

struct JxSdkManifest {
    BlobAssetHeader header;
    StringBlob name;
};

// ---- models -------------------------------------------------------------------------------

struct SubMeshBlobAsset {
    StringBlob name;
    BlobAssetRef4 material;
    u32 index_format;
    u32 index_count;
    u32 vertex_count;
    v3 aabb_min;
    v3 aabb_max;
    v2 uv_min;
    v2 uv_extent;
    BlobPtr compressed_indices; // u8
    u32 flags;                  // SUBMESH_FLAG_*
    BlobPtr compressed_vertices; // u8
};

// SubMeshBlobAsset flags: which vertex sections the payload holds.
constexpr u32 SUBMESH_FLAG_SKINNED = 1u << 0;  // joint indices and weights
constexpr u32 SUBMESH_FLAG_UV1 = 1u << 1;      // second uv set
constexpr u32 SUBMESH_FLAG_JOINTS16 = 1u << 2; // 16-bit joint indices as byte planes
constexpr u32 SUBMESH_FLAG_COLORS = 1u << 3;

// One morph target's deltas on one submesh.
struct BlendshapeTargetSubmesh {
    u32 submesh_index;
    u32 affected_vertex_count;
    v3 delta_min;
    v3 delta_extent;
    BlobPtr compressed_indices; // u8: u16 index differences
    BlobPtr compressed_deltas;  // u8: 3 signed u16 per vertex
};

struct BlendshapeTarget {
    StringBlob name;
    BlobPtr submeshes; // BlendshapeTargetSubmesh
};

struct MeshBlobAsset {
    StringBlob name;
    BlobPtr submeshes;          // SubMeshBlobAsset
    BlobPtr blendshape_targets; // BlendshapeTarget
    u32 attach_joint_plus_one;
    m4 attach_local;
};

struct JointBlobAsset {
    m4 inverse_bind_matrix;
    i32 parent_index;
    BlobPtr children; // u32
    f32 bound_radius;
};

struct SkinBindBlobAsset {
    m4 inverse_bind_matrix;
    u32 joint;
    f32 bound_radius;
};

struct ModelNodeBlobAsset {
    StringBlob name;
    StringBlob extras;
    i32 parent;
    u32 mesh;
    u32 flags;
    v3 local_position;
    quat local_rotation;
    v3 local_scale;
    v3 model_position;
    quat model_rotation;
    v3 model_scale;
};

struct ModelBlobAsset {
    BlobAssetHeader header;
    m4 armature_transform;
    v3 armature_translation;
    quat armature_rotation;
    f32 armature_scale;
    BlobPtr meshes;      // MeshBlobAsset
    BlobPtr joints;      // JointBlobAsset
    BlobPtr joint_names; // StringBlob
    BlobPtr joint_order; // u32
    BlobPtr skin_binds;  // SkinBindBlobAsset
    BlobPtr nodes;       // ModelNodeBlobAsset
};

// Whether a model's own fields can stand: every mesh's submeshes all skinned or all static, a
// skinned mesh only in a model with joints and never hung on a joint, an attach joint within the
// joints. False with the first fault in why (a sentence without the file's name). The blob must
// have passed blob_check.
bool model_blob_sound(const ModelBlobAsset *model, char *why, u32 capacity);

// ---- blobs that name one plain file -------------------------------------------------------

struct TextureBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef4 image;
    u32 format; // TextureFormat
    u32 width;
    u32 height;
    u32 is_srgb;
    u32 has_alpha;
    u32 has_alpha_cutoff;
    u32 max_size;
    u32 reserved0;
};

struct AudioClipBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef4 audio;
    u32 file_format; // AudioFileFormat
    f32 volume;
    u32 loop;
    u32 reserved0;
};

struct HdrEnvironmentBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef4 cubemap;
    f32 intensity;
    u32 source_width;
    u32 source_height;
    u32 reserved0;
};

struct SplatSceneBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef4 payload;
    u8 reserved0[88];
};

// ---- fonts, scenes, entity chunks, terrains, effects --------------------------------------

struct FontStyleEntry {
    u32 reserved0;
    BlobAssetRef4 font;
};

struct UIFontFamilyBlobAsset {
    BlobAssetHeader header;
    u8 reserved0[8];
    BlobPtr styles; // FontStyleEntry
};

struct SceneChunkRef {
    BlobAssetRef4 chunk;
    u8 reserved0[24];
};

struct SceneBlobAsset {
    BlobAssetHeader header;
    u8 reserved0[8];
    BlobPtr chunks; // SceneChunkRef
};

struct EntityChunkBlobAsset {
    BlobAssetHeader header; // its dependencies list the chunk's assets
    u8 reserved0[56];
};

struct PrefabBlobAsset {
    EntityChunkBlobAsset chunk;
    u8 reserved0[8];
};

struct TerrainSplatmapBlob {
    BlobAssetRef4 texture;
};

struct TerrainLayerBlob {
    BlobAssetRef4 albedo;
    BlobAssetRef4 normal;
    BlobAssetRef4 mask;
    u32 reserved0;
};

struct TerrainGrassLodBlob {
    BlobAssetRef4 model;
    u32 generate_billboard;
    u8 reserved0[44];
};

struct TerrainGrassTypeBlob {
    BlobAssetRef4 albedo;
    BlobAssetRef4 density_map;
    u8 reserved0[52];
    BlobPtr lods; // TerrainGrassLodBlob
};

struct TerrainBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef4 heightmap;
    u8 reserved0[20];
    BlobPtr splatmaps; // TerrainSplatmapBlob
    BlobPtr layers;    // TerrainLayerBlob
    u8 reserved1[12];
    BlobPtr grass_types; // TerrainGrassTypeBlob
};

struct VfxElemBlob {
    u32 reserved0;
    BlobAssetRef4 texture;
    u8 reserved1[340];
    BlobAssetRef4 material;
};

struct VfxBlobAsset {
    BlobAssetHeader header;
    u8 reserved0[8];
    BlobPtr elements; // VfxElemBlob
};

// The cooked layouts, as files hold them.
static_assert(sizeof(AssetCatalogEntryBlob) == 24 && sizeof(AssetCatalogBlob) == 72);
static_assert(sizeof(ModelBlobAsset) == 248 && offsetof(ModelBlobAsset, meshes) == 152);
static_assert(sizeof(MeshBlobAsset) == 108 && offsetof(MeshBlobAsset, submeshes) == 8);
static_assert(sizeof(SubMeshBlobAsset) == 120 && offsetof(SubMeshBlobAsset, material) == 8);
static_assert(offsetof(SubMeshBlobAsset, index_format) == 32 && offsetof(SubMeshBlobAsset, aabb_min) == 44 &&
              offsetof(SubMeshBlobAsset, uv_min) == 68 && offsetof(SubMeshBlobAsset, compressed_indices) == 84 &&
              offsetof(SubMeshBlobAsset, flags) == 100 && offsetof(SubMeshBlobAsset, compressed_vertices) == 104);
static_assert(offsetof(MeshBlobAsset, blendshape_targets) == 24 && offsetof(MeshBlobAsset, attach_local) == 44);
static_assert(sizeof(BlendshapeTarget) == 24 && sizeof(BlendshapeTargetSubmesh) == 64 &&
              offsetof(BlendshapeTargetSubmesh, compressed_indices) == 32 &&
              offsetof(BlendshapeTargetSubmesh, compressed_deltas) == 48);
static_assert(sizeof(JointBlobAsset) == 88 && offsetof(JointBlobAsset, children) == 68 &&
              sizeof(SkinBindBlobAsset) == 72 && sizeof(ModelNodeBlobAsset) == 108 &&
              offsetof(ModelNodeBlobAsset, model_scale) == 96);
static_assert(offsetof(ModelBlobAsset, armature_scale) == 148 && offsetof(ModelBlobAsset, joints) == 168 &&
              offsetof(ModelBlobAsset, skin_binds) == 216 && offsetof(ModelBlobAsset, nodes) == 232);
static_assert(sizeof(TextureBlobAsset) == 112 && offsetof(TextureBlobAsset, format) == 80);
static_assert(sizeof(AudioClipBlobAsset) == 96 && offsetof(AudioClipBlobAsset, file_format) == 80);
static_assert(sizeof(HdrEnvironmentBlobAsset) == 96 && sizeof(SplatSceneBlobAsset) == 168);
static_assert(offsetof(TextureBlobAsset, image) == 56 && offsetof(SplatSceneBlobAsset, payload) == 56);
static_assert(sizeof(FontStyleEntry) == 28 && offsetof(FontStyleEntry, font) == 4);
static_assert(sizeof(UIFontFamilyBlobAsset) == 80 && offsetof(UIFontFamilyBlobAsset, styles) == 64);
static_assert(sizeof(SceneChunkRef) == 48 && sizeof(SceneBlobAsset) == 80);
static_assert(offsetof(SceneBlobAsset, chunks) == 64);
static_assert(sizeof(EntityChunkBlobAsset) == 112 && sizeof(PrefabBlobAsset) == 120);
static_assert(sizeof(TerrainBlobAsset) == 160 && offsetof(TerrainBlobAsset, splatmaps) == 100);
static_assert(offsetof(TerrainBlobAsset, layers) == 116 && offsetof(TerrainBlobAsset, grass_types) == 144);
static_assert(sizeof(TerrainSplatmapBlob) == 24 && sizeof(TerrainLayerBlob) == 76);
static_assert(offsetof(TerrainLayerBlob, mask) == 48);
static_assert(sizeof(TerrainGrassTypeBlob) == 116 && offsetof(TerrainGrassTypeBlob, lods) == 100);
static_assert(sizeof(TerrainGrassLodBlob) == 72 && offsetof(TerrainGrassLodBlob, generate_billboard) == 24);
static_assert(sizeof(VfxElemBlob) == 392 && offsetof(VfxElemBlob, material) == 368);
static_assert(sizeof(VfxBlobAsset) == 80 && offsetof(VfxBlobAsset, elements) == 64);

JX_TYPE_DECLARE(BlobAssetRef4);
JX_TYPE_DECLARE(AssetCatalogEntryBlob);
JX_TYPE_DECLARE(AssetCatalogBlob);
JX_TYPE_DECLARE(JxProjectConfig);
JX_TYPE_DECLARE(JxModuleConfig);
JX_TYPE_DECLARE(JxSdkManifest);
JX_TYPE_DECLARE(SubMeshBlobAsset);
JX_TYPE_DECLARE(BlendshapeTargetSubmesh);
JX_TYPE_DECLARE(BlendshapeTarget);
JX_TYPE_DECLARE(JointBlobAsset);
JX_TYPE_DECLARE(SkinBindBlobAsset);
JX_TYPE_DECLARE(ModelNodeBlobAsset);
JX_TYPE_DECLARE(MeshBlobAsset);
JX_TYPE_DECLARE(ModelBlobAsset);
JX_TYPE_DECLARE(TextureBlobAsset);
JX_TYPE_DECLARE(AudioClipBlobAsset);
JX_TYPE_DECLARE(HdrEnvironmentBlobAsset);
JX_TYPE_DECLARE(SplatSceneBlobAsset);
JX_TYPE_DECLARE(FontStyleEntry);
JX_TYPE_DECLARE(UIFontFamilyBlobAsset);
JX_TYPE_DECLARE(SceneChunkRef);
JX_TYPE_DECLARE(SceneBlobAsset);
JX_TYPE_DECLARE(EntityChunkBlobAsset);
JX_TYPE_DECLARE(PrefabBlobAsset);
JX_TYPE_DECLARE(TerrainSplatmapBlob);
JX_TYPE_DECLARE(TerrainLayerBlob);
JX_TYPE_DECLARE(TerrainGrassLodBlob);
JX_TYPE_DECLARE(TerrainGrassTypeBlob);
JX_TYPE_DECLARE(TerrainBlobAsset);
JX_TYPE_DECLARE(VfxElemBlob);
JX_TYPE_DECLARE(VfxBlobAsset);

// The engine's table as registered with the type table; later subsystems append to it.
extern const TypeDesc *const jx_engine_types[];
extern const u32 jx_engine_type_count;

// Registers the engine's reflected types with the global type table (type_table_register).
// Once, at start, before the game's types and before the table is finalised.
void jx_register_engine_types(void);
