// The reflection of the records the asset system reads, and the engine's type table.
#include "engine/assets/asset_types.h"

// Describes the engine's asset records as data, so that code holding only a type description can
// go through a record's fields. Each definition names a struct and the members to expose, and the
// macro chosen for a member tells plain values, flags, nested structs, asset references and arrays
// apart. Array fields also name the description of their element type, which links the records
// into trees such as model to mesh to submesh. The descriptions are then gathered into one table
// of pointers, and a single function hands that table to the type registry after the foundation
// types.
JX_TYPE_DEFINE(BlobAssetRef4, JX_FIELD(BlobAssetRef4, path), JX_FIELD(BlobAssetRef4, type_size),
               JX_FIELD(BlobAssetRef4, typehash), JX_FIELD(BlobAssetRef4, handle_lo),
               JX_FIELD(BlobAssetRef4, handle_hi));

JX_TYPE_DEFINE(AssetCatalogEntryBlob, JX_FIELD(AssetCatalogEntryBlob, path),
               JX_FIELD(AssetCatalogEntryBlob, type_id),
               JX_FIELD(AssetCatalogEntryBlob, source_path));
// The entries array points at the description defined just above, so going through a catalog leads
// on to the path, type_id and source_path of each entry.
JX_TYPE_DEFINE(AssetCatalogBlob, JX_FIELD(AssetCatalogBlob, header),
               JX_FIELD_BLOB_ARRAY(AssetCatalogBlob, entries, jx_type_AssetCatalogEntryBlob));
// The elements of modules are plain StringBlob values, not JxModuleConfig records, so this
// description gives no direct link from a project to its module configs.
JX_TYPE_DEFINE(JxProjectConfig, JX_FIELD(JxProjectConfig, header), JX_FIELD(JxProjectConfig, engine),
               JX_FIELD_BLOB_ARRAY(JxProjectConfig, modules, jx_type_StringBlob));
JX_TYPE_DEFINE(JxModuleConfig, JX_FIELD(JxModuleConfig, header), JX_FIELD(JxModuleConfig, name));
JX_TYPE_DEFINE(JxSdkManifest, JX_FIELD(JxSdkManifest, header), JX_FIELD(JxSdkManifest, name));

// Both compressed streams are described as arrays of u8, so their element count is a number of
// bytes. It can't be used in place of index_count or vertex_count: a submesh with an index_count
// of 300 may have a compressed_indices array of quite another length. The material is the only
// asset reference in the whole mesh part of the tree.
JX_TYPE_DEFINE(SubMeshBlobAsset, JX_FIELD(SubMeshBlobAsset, name),
               JX_FIELD_ASSET_REF(SubMeshBlobAsset, material, nullptr),
               JX_FIELD(SubMeshBlobAsset, index_format), JX_FIELD(SubMeshBlobAsset, index_count),
               JX_FIELD(SubMeshBlobAsset, vertex_count), JX_FIELD(SubMeshBlobAsset, aabb_min),
               JX_FIELD(SubMeshBlobAsset, aabb_max), JX_FIELD(SubMeshBlobAsset, uv_min),
               JX_FIELD(SubMeshBlobAsset, uv_extent),
               JX_FIELD_BLOB_ARRAY(SubMeshBlobAsset, compressed_indices, jx_type_u8),
               JX_FIELD(SubMeshBlobAsset, flags),
               JX_FIELD_BLOB_ARRAY(SubMeshBlobAsset, compressed_vertices, jx_type_u8));
// As with the submesh itself, the index and delta streams are exposed as raw bytes. The record
// refers to its submesh by the number in submesh_index, not by nesting, so reordering a mesh's
// submeshes without updating these numbers would make the deltas refer to the wrong one.
JX_TYPE_DEFINE(BlendshapeTargetSubmesh, JX_FIELD(BlendshapeTargetSubmesh, submesh_index),
               JX_FIELD(BlendshapeTargetSubmesh, affected_vertex_count),
               JX_FIELD(BlendshapeTargetSubmesh, delta_min), JX_FIELD(BlendshapeTargetSubmesh, delta_extent),
               JX_FIELD_BLOB_ARRAY(BlendshapeTargetSubmesh, compressed_indices, jx_type_u8),
               JX_FIELD_BLOB_ARRAY(BlendshapeTargetSubmesh, compressed_deltas, jx_type_u8));
JX_TYPE_DEFINE(BlendshapeTarget, JX_FIELD(BlendshapeTarget, name),
               JX_FIELD_BLOB_ARRAY(BlendshapeTarget, submeshes, jx_type_BlendshapeTargetSubmesh));
JX_TYPE_DEFINE(MeshBlobAsset, JX_FIELD(MeshBlobAsset, name),
               JX_FIELD_BLOB_ARRAY(MeshBlobAsset, submeshes, jx_type_SubMeshBlobAsset),
               JX_FIELD_BLOB_ARRAY(MeshBlobAsset, blendshape_targets, jx_type_BlendshapeTarget),
               JX_FIELD(MeshBlobAsset, attach_joint_plus_one), JX_FIELD(MeshBlobAsset, attach_local));
JX_TYPE_DEFINE(JointBlobAsset, JX_FIELD(JointBlobAsset, inverse_bind_matrix),
               JX_FIELD(JointBlobAsset, parent_index),
               JX_FIELD_BLOB_ARRAY(JointBlobAsset, children, jx_type_u32), JX_FIELD(JointBlobAsset, bound_radius));
JX_TYPE_DEFINE(SkinBindBlobAsset, JX_FIELD(SkinBindBlobAsset, inverse_bind_matrix),
               JX_FIELD(SkinBindBlobAsset, joint), JX_FIELD(SkinBindBlobAsset, bound_radius));
JX_TYPE_DEFINE(ModelNodeBlobAsset, JX_FIELD(ModelNodeBlobAsset, name), JX_FIELD(ModelNodeBlobAsset, extras),
               JX_FIELD(ModelNodeBlobAsset, parent), JX_FIELD(ModelNodeBlobAsset, mesh),
               JX_FIELD(ModelNodeBlobAsset, flags), JX_FIELD(ModelNodeBlobAsset, local_position),
               JX_FIELD(ModelNodeBlobAsset, local_rotation), JX_FIELD(ModelNodeBlobAsset, local_scale),
               JX_FIELD(ModelNodeBlobAsset, model_position), JX_FIELD(ModelNodeBlobAsset, model_rotation),
               JX_FIELD(ModelNodeBlobAsset, model_scale));
// Root of the model tree. A material is reached by going through meshes, then submeshes, then the
// material reference, so a walk that stops at the top level finds no asset references at all. The
// armature is listed both as one transform and as separate translation, rotation and scale;
// nothing in the description ties the two forms together, so code that changes one has to deal
// with the other.
JX_TYPE_DEFINE(ModelBlobAsset, JX_FIELD(ModelBlobAsset, header),
               JX_FIELD(ModelBlobAsset, armature_transform), JX_FIELD(ModelBlobAsset, armature_translation),
               JX_FIELD(ModelBlobAsset, armature_rotation), JX_FIELD(ModelBlobAsset, armature_scale),
               JX_FIELD_BLOB_ARRAY(ModelBlobAsset, meshes, jx_type_MeshBlobAsset),
               JX_FIELD_BLOB_ARRAY(ModelBlobAsset, joints, jx_type_JointBlobAsset),
               JX_FIELD_BLOB_ARRAY(ModelBlobAsset, joint_names, jx_type_StringBlob),
               JX_FIELD_BLOB_ARRAY(ModelBlobAsset, joint_order, jx_type_u32),
               JX_FIELD_BLOB_ARRAY(ModelBlobAsset, skin_binds, jx_type_SkinBindBlobAsset),
               JX_FIELD_BLOB_ARRAY(ModelBlobAsset, nodes, jx_type_ModelNodeBlobAsset));

// The flags go through JX_FIELD_BOOL while format, width and height use JX_FIELD. The same split
// holds for the audio clip's loop and the grass level's generate_billboard, so a new flag should
// follow it.
JX_TYPE_DEFINE(TextureBlobAsset, JX_FIELD(TextureBlobAsset, header),
               JX_FIELD_ASSET_REF(TextureBlobAsset, image, nullptr),
               JX_FIELD(TextureBlobAsset, format), JX_FIELD(TextureBlobAsset, width),
               JX_FIELD(TextureBlobAsset, height), JX_FIELD_BOOL(TextureBlobAsset, is_srgb),
               JX_FIELD_BOOL(TextureBlobAsset, has_alpha),
               JX_FIELD_BOOL(TextureBlobAsset, has_alpha_cutoff),
               JX_FIELD(TextureBlobAsset, max_size));
JX_TYPE_DEFINE(AudioClipBlobAsset, JX_FIELD(AudioClipBlobAsset, header),
               JX_FIELD_ASSET_REF(AudioClipBlobAsset, audio, nullptr),
               JX_FIELD(AudioClipBlobAsset, file_format), JX_FIELD(AudioClipBlobAsset, volume),
               JX_FIELD_BOOL(AudioClipBlobAsset, loop));
JX_TYPE_DEFINE(HdrEnvironmentBlobAsset, JX_FIELD(HdrEnvironmentBlobAsset, header),
               JX_FIELD_ASSET_REF(HdrEnvironmentBlobAsset, cubemap, nullptr),
               JX_FIELD(HdrEnvironmentBlobAsset, intensity),
               JX_FIELD(HdrEnvironmentBlobAsset, source_width),
               JX_FIELD(HdrEnvironmentBlobAsset, source_height));
JX_TYPE_DEFINE(SplatSceneBlobAsset, JX_FIELD(SplatSceneBlobAsset, header),
               JX_FIELD_ASSET_REF(SplatSceneBlobAsset, payload, nullptr));

JX_TYPE_DEFINE(FontStyleEntry, JX_FIELD_ASSET_REF(FontStyleEntry, font, nullptr));
JX_TYPE_DEFINE(UIFontFamilyBlobAsset, JX_FIELD(UIFontFamilyBlobAsset, header),
               JX_FIELD_BLOB_ARRAY(UIFontFamilyBlobAsset, styles, jx_type_FontStyleEntry));
// The reference is wrapped in a one-member record because an array field needs an element
// description to point at. FontStyleEntry and TerrainSplatmapBlob play the same part for their
// arrays.
JX_TYPE_DEFINE(SceneChunkRef, JX_FIELD_ASSET_REF(SceneChunkRef, chunk, nullptr));
JX_TYPE_DEFINE(SceneBlobAsset, JX_FIELD(SceneBlobAsset, header),
               JX_FIELD_BLOB_ARRAY(SceneBlobAsset, chunks, jx_type_SceneChunkRef));
JX_TYPE_DEFINE(EntityChunkBlobAsset, JX_FIELD(EntityChunkBlobAsset, header));
// The chunk is embedded by value through JX_FIELD_STRUCT, the only such use here. The prefab lists
// no header of its own; a walker comes to one by descending into chunk.
JX_TYPE_DEFINE(PrefabBlobAsset, JX_FIELD_STRUCT(PrefabBlobAsset, chunk, jx_type_EntityChunkBlobAsset));

JX_TYPE_DEFINE(TerrainSplatmapBlob, JX_FIELD_ASSET_REF(TerrainSplatmapBlob, texture, nullptr));
JX_TYPE_DEFINE(TerrainLayerBlob, JX_FIELD_ASSET_REF(TerrainLayerBlob, albedo, nullptr),
               JX_FIELD_ASSET_REF(TerrainLayerBlob, normal, nullptr),
               JX_FIELD_ASSET_REF(TerrainLayerBlob, mask, nullptr));
JX_TYPE_DEFINE(TerrainGrassLodBlob, JX_FIELD_ASSET_REF(TerrainGrassLodBlob, model, nullptr),
               JX_FIELD_BOOL(TerrainGrassLodBlob, generate_billboard));
JX_TYPE_DEFINE(TerrainGrassTypeBlob, JX_FIELD_ASSET_REF(TerrainGrassTypeBlob, albedo, nullptr),
               JX_FIELD_ASSET_REF(TerrainGrassTypeBlob, density_map, nullptr),
               JX_FIELD_BLOB_ARRAY(TerrainGrassTypeBlob, lods, jx_type_TerrainGrassLodBlob));
// References sit at several depths: heightmap is direct, splatmaps and layers are one array down,
// and a grass model is two arrays down, through grass_types and then lods. Collecting all that a
// terrain depends on therefore takes a recursive walk.
JX_TYPE_DEFINE(TerrainBlobAsset, JX_FIELD(TerrainBlobAsset, header),
               JX_FIELD_ASSET_REF(TerrainBlobAsset, heightmap, nullptr),
               JX_FIELD_BLOB_ARRAY(TerrainBlobAsset, splatmaps, jx_type_TerrainSplatmapBlob),
               JX_FIELD_BLOB_ARRAY(TerrainBlobAsset, layers, jx_type_TerrainLayerBlob),
               JX_FIELD_BLOB_ARRAY(TerrainBlobAsset, grass_types, jx_type_TerrainGrassTypeBlob));
JX_TYPE_DEFINE(VfxElemBlob, JX_FIELD_ASSET_REF(VfxElemBlob, texture, nullptr),
               JX_FIELD_ASSET_REF(VfxElemBlob, material, nullptr));
JX_TYPE_DEFINE(VfxBlobAsset, JX_FIELD(VfxBlobAsset, header),
               JX_FIELD_BLOB_ARRAY(VfxBlobAsset, elements, jx_type_VfxElemBlob));

// Defining a type above doesn't register it; it also needs an entry here, and a forgotten one
// still compiles. The table has 31 entries, one for each definition above, with element records
// placed ahead of the records that contain them. Element types such as StringBlob, u32 and u8 are
// used above but have no entry, as they aren't defined here.
const TypeDesc *const jx_engine_types[] = {
    &jx_type_BlobAssetRef4,
    &jx_type_AssetCatalogEntryBlob,
    &jx_type_AssetCatalogBlob,
    &jx_type_JxProjectConfig,
    &jx_type_JxModuleConfig,
    &jx_type_JxSdkManifest,
    &jx_type_SubMeshBlobAsset,
    &jx_type_BlendshapeTargetSubmesh,
    &jx_type_BlendshapeTarget,
    &jx_type_JointBlobAsset,
    &jx_type_SkinBindBlobAsset,
    &jx_type_ModelNodeBlobAsset,
    &jx_type_MeshBlobAsset,
    &jx_type_ModelBlobAsset,
    &jx_type_TextureBlobAsset,
    &jx_type_AudioClipBlobAsset,
    &jx_type_HdrEnvironmentBlobAsset,
    &jx_type_SplatSceneBlobAsset,
    &jx_type_FontStyleEntry,
    &jx_type_UIFontFamilyBlobAsset,
    &jx_type_SceneChunkRef,
    &jx_type_SceneBlobAsset,
    &jx_type_EntityChunkBlobAsset,
    &jx_type_PrefabBlobAsset,
    &jx_type_TerrainSplatmapBlob,
    &jx_type_TerrainLayerBlob,
    &jx_type_TerrainGrassLodBlob,
    &jx_type_TerrainGrassTypeBlob,
    &jx_type_TerrainBlobAsset,
    &jx_type_VfxElemBlob,
    &jx_type_VfxBlobAsset,
};
// Taken from the array itself, so adding or removing an entry keeps the count right. This works
// only where the full array is visible, which is why the count is exported alongside the table. A
// namespace-scope const has internal linkage in C++ unless an extern declaration comes first, and
// that applies to both the table and the count.
const u32 jx_engine_type_count = (u32)JX_COUNTOF(jx_engine_types);

// Keeps no record of having run, so each call passes both tables to type_table_register again.
void jx_register_engine_types(void)
{
    // The strings, math types and blob records are part of the engine's table.
    type_table_register(jx_foundation_types, jx_foundation_type_count);
    // Comes second so that the foundation types, which the records above use as fields and array
    // elements, have already been handed over.
    type_table_register(jx_engine_types, jx_engine_type_count);
}
