// renderer_models.h: uploaded geometry and the instances that place it.
//
// Submeshes (procedural ones from a SubMeshDesc, cooked ones from a SubMeshBlobAsset) and
// models (from a resident ModelBlobAsset) live in the geometry pool and in generational
// tables; instances draw them with a material at a packed transform. Instances that draw the
// same thing share one reference-counted draw template, which is all the prepare stage reads
// to bucket them. When the asset system frees a model, material, texture or environment
// asset, the release hooks free what the renderer made from it.
//
// Main thread (lane 0) only, never while a feature records a pass; nothing here locks.
// Invalid or stale handles are ignored (null, 0). Broken caller contracts (bad descriptions,
// a model asset that is not loaded) are fatal assertions with the message the operation names;
// a ready asset of the wrong type, and a table or pool without room, are an ERROR and handle 0.
#pragma once

#include "engine/rendering/geometry.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_submesh.h"
#include "lib/handle.h"
#include "lib/offset_allocator.h"

#include <string.h>

void *renderer_grow_array(Allocator *allocator, void *items, u32 *capacity, u32 needed, u32 ceiling, u64 item_size);

struct AssetSystem;
typedef u64 AssetHandle;
struct BlendshapeSystem;
struct SubMeshBlobAsset;

// ---- Uploaded geometry. ----

struct RendererSubMesh {
    GeometryRange range;
    u32 blendshape_target_count;
    u32 blendshape_vertex_base;
    u64 material; // 0: none of its own
};

// A growable array whose storage comes from the renderer's allocator.
template <typename T> struct RendererList {
    u32 capacity;
    u32 count;
    u32 reserved[2];
    T *items;
    Allocator *owner;
};

// Appends one zeroed item, growing by doubling from 8.
template <typename T> T *renderer_list_push(RendererList<T> *l)
{
    if (l->count == l->capacity)
        l->items = (T *)renderer_grow_array(l->owner, l->items, &l->capacity, l->count + 1, 0, sizeof(T));
    T *item = &l->items[l->count++];
    memset((void *)item, 0, sizeof(T));
    return item;
}

// Room for n items (the count stays).
template <typename T> void renderer_list_reserve(RendererList<T> *l, u32 n)
{
    if (n > l->capacity) l->items = (T *)renderer_grow_array(l->owner, l->items, &l->capacity, n, 0, sizeof(T));
}

// The hash step of draw templates and buckets.
inline u32 renderer_hash_mix(u32 h, u32 v) { return h ^ (v + 0x9e3779b9u + (h << 6) + (h >> 2)); }

struct RendererModelMesh {
    RendererList<u64> submeshes;
    b32 skinned;
    u64 blendshape_set;
    u32 blendshape_target_count;
    i32 attach_joint; // -1: not attached
    mat4 attach_local;
};

// The rooms a model from a file is held to a share of (see RendererModelsDesc.file_model_share).
enum RendererRoom : u32 {
    ROOM_SUBMESHES,          // max_submeshes
    ROOM_VERTEX_WORDS,       // the geometry vertices
    ROOM_INDICES,            // the geometry indices
    ROOM_SHAPE_WORDS,        // the blend-shape data
    ROOM_SUBMESH_INSTANCES,  // max_submesh_instances
    ROOM_TRANSFORMS,         // max_transform_records
    ROOM_INSTANCE_TABLES,    // the model instance tables, in 8-byte units
    ROOM_BONES,              // the bone palette (max_bones)
    RENDERER_ROOMS
};

// A refusal's reason: room for the longest of them with every number at its widest, so none
// is logged cut.
constexpr u32 RENDERER_REFUSAL_BYTES = 512;

struct RendererModel {
    RendererList<RendererModelMesh> meshes;
    aabb bounds;
    u32 attached_mesh_count;
    b32 has_skeleton;
    u32 bone_count;
    b32 submeshes_borrowed; // the destroy leaves the submeshes alone
    b32 from_file;          // uploaded from a model asset: held to the file shares
    u64 held[RENDERER_ROOMS]; // what its upload and its placements hold of each room
};

// One side of the model <-> asset pair.
struct RendererAssetPair {
    u32 asset_slot, asset_generation;
    u32 model_slot, model_generation;
};

struct RendererMaterialAsset {
    u32 asset_slot, asset_generation;
    u64 material;
};

// Who else must hear of renderer objects made from assets: the sky shows one environment.
struct RendererEnvironmentSlot {
    u64 asset;                                     // the environment asset shown, 0: none
    void (*clear)(RendererState *renderer, void *user); // drops it
    void *user;
};

// ---- Draw templates. ----

struct DrawTemplate {
    u64 material;     // the shared RendererMaterial's handle
    u64 binding_id;   // ext_binding_id
    u32 pipeline;
    u32 shadow_pipeline;
    u32 first_index;
    u32 index_count;
    u32 references;
    u8 extra_passes;
    u8 writes_depth;
};

constexpr u16 DRAW_TEMPLATE_NONE = 0xFFFF;
constexpr u32 DRAW_TEMPLATE_CEILING = 65535;

struct DrawTemplateTable {
    DrawTemplate *items;
    u32 capacity;
    u32 used;         // entries ever handed out
    u16 *free_list;
    u32 free_count, free_capacity;
    u32 live;
    u64 *hash;        // key hash low, index high; high half all ones = empty
    u32 hash_size, hash_mask;
    b32 ceiling_logged;
};

// ---- Instances. ----

struct LocalTransform {
    v3 position;
    quat rotation;
    v3 scale;
};
static_assert(sizeof(LocalTransform) == 40);

enum : u8 {
    INSTANCE_TRANSPARENT = 0x01,
    INSTANCE_TRANSFORM_CHANGED = 0x02,
    INSTANCE_BORROWED_TRANSFORM = 0x04,
    INSTANCE_VISIBLE = 0x08,
    INSTANCE_STILL_MASK = 0x30,
    INSTANCE_CASTER = 0x40,
    INSTANCE_STATIC_CASTER = 0x80,
};

struct SubMeshInstanceDesc {
    u64 submesh;
    u64 material;             // generation 0: the submesh's own
    LocalTransform transform; // scale (0, 0, 0): identity
    b32 static_shadow;
    b32 casts_shadow;
    i16 sort_bias;
    u32 bone_count;           // palette entries owned, 0: none
    const aabb *bounds;       // null: the submesh's
    const i32 *borrowed_palette;
    u8 view_mask;             // 0 means 1
};

struct RendererSubMeshInstance {
    LocalTransform transform;
    aabb world_bounds;
    u16 draw_template;
    u8 flags;
    u8 lod_state;       // prepare stage
    u8 lod_cascades;    // the LOD level's cascade mask
    u8 last_cascades;   // cascade mask of the last prepare
    u8 view_mask;
    u8 lod_fade;
};

struct RendererSkinRecord {
    u64 submesh;
    i32 palette_base; // -1: none
    u32 owned_bones;
    u32 palette_node;
    i16 sort_bias;
    u16 reserved;
};

struct ModelInstanceDesc {
    u64 model;
    LocalTransform transform;
    b32 static_shadow;
    b32 casts_shadow;
    i16 sort_bias;
    u32 extra_bones;
    u64 bone_source;   // a model instance whose palette to borrow; generation 0: none
    u8 view_mask;
    f32 cull_size;     // kept for the renderer core (negative stored as 0)
    u32 core_value;    // kept for the renderer core
    // A live model from a file whose shares hold this placement instead of its own (the model
    // it stands in for); generation 0, or a model made in code: its own.
    u64 charged_to;
    // The placement stands in for another model. When charged_to names no live model from a
    // file (the one stood in for has no record), it is held by the stand-ins' account, which
    // has no floor: it takes only the room above every model's floor, never its own model's.
    b32 stands_in;
};

struct ModelInstanceMesh {
    u32 capacity, count;
    u32 reserved[2];
    u64 *instances;
    Allocator *owner;  // always null: instance-table storage
    u64 table_word;
    u64 weights;       // blendshape weights handle, 0: none
    u32 weights_base;
    u32 target_count;
};

struct ModelInstanceRow {
    u64 model;
    f32 lod_limit;
    u32 zero;
    u32 capacity, count;
    u32 reserved[2];
    ModelInstanceMesh *entries;
    Allocator *owner;
    u64 table_word;
    u8 state;          // 15: no LOD chosen
    // What the row took of the rooms a row takes, given back as kept: its model's record, which
    // says what a row of it takes, may be gone before the row is.
    u32 held_instances, held_transforms, held_tables;
};

// RendererModelInstance.transform_changed bits.
enum : u32 {
    MODEL_BOUNDS_DIRTY = 1, // world bounds and the shared transform record need rewriting
    MODEL_ROWS_DIRTY = 2,   // the current row's instances still need the model transform
};

struct RendererModelInstance {
    u64 model;
    LocalTransform transform;
    aabb world_bounds;
    aabb world_bounds_at_creation;
    aabb local_bounds;
    u32 row_capacity, row_count;
    u32 row_reserved[2];
    ModelInstanceRow *rows;
    Allocator *row_owner;
    u64 rows_word;
    u32 current_row;
    f32 cull_size;
    u32 core_value;
    b32 visible;
    b32 static_shadow;
    b32 casts_shadow;
    i16 sort_bias;
    i32 palette_base;
    u32 bone_count;
    u32 extra_bones;
    b32 palette_borrowed;
    u64 palette_word;
    u64 transform_word;
    u32 transform_offset;
    u32 transform_changed;
    u32 lod_active;         // per-cascade LOD rows are in use
    u8 cascade_rows[4];     // the row each shadow cascade draws
    u32 reserved[2];
    u8 view_mask;
    u32 fade_from;          // the row fading out after a LOD change, plus one; 0: no fade
    u32 fade_frames;        // frames of that fade so far
    u64 charged_to;         // the model whose shares hold row 0 and the palette; 0: its own
    b32 above_floors;       // row 0 and the palette are held by the stand-ins' account instead
};

// ---- State. ----

// Capacities (0 fields take the defaults named).
struct RendererModelsDesc {
    u32 max_submeshes;           // 4096
    u32 max_models;              // 256
    u32 max_submesh_instances;   // 8192
    u32 max_model_instances;     // 1024
    u32 max_transform_records;   // max_submesh_instances
    u32 max_bones;               // 1024
    u32 max_bone_palettes;       // max_model_instances (64 more are always allowed)
    u32 rows_per_model_instance; // 8
    u32 max_material_assets;     // no cap
    // A model's room comes from its file. Percent of each room one model from a file may hold
    // with all its placements, and percent all of them together may hold, so what is left stays
    // for what the program builds itself (0: no cap).
    u32 file_model_share;
    u32 file_models_share;
    // Inside file_models_share, per mille of each room each of file_model_floors models from
    // files keeps for itself: every model counts as holding at least its floor, and floors not
    // yet taken stay reserved, so a model within its floor fits whatever the others hold.
    u32 file_model_floor_permille;
    u32 file_model_floors;
    b32 keep_previous;           // previous-frame transforms and palettes (motion vectors)
    u32 max_batch_instances;     // 0: no instance batching; the instance buffers keep a block for them
    GeometryPool *geometry;      // null: made here with the pool's defaults
    BlendshapeSystem *blendshapes; // null: made here with the defaults
};

struct RendererModelState {
    AssetSystem *assets;               // names a cooked model's file in messages; may be null
    GeometryPool *geometry;
    BlendshapeSystem *blendshapes;
    b32 owns_geometry, owns_blendshapes;
    HandleArray<RendererSubMesh> submeshes;
    u32 max_submeshes;
    HandleArray<RendererModel> models;
    u32 max_models;
    RendererAssetPair *model_by_asset; // indexed by the asset's slot
    u32 model_by_asset_count;
    RendererAssetPair *asset_by_model; // indexed by the model's slot, max_models entries
    RendererList<RendererMaterialAsset> material_assets;
    u32 max_material_assets;
    u32 file_model_share, file_models_share;
    u32 file_model_floor_permille, file_model_floors;
    b32 refusal_waits;                 // the last refused model upload may fit once others give room back
    // What stand-ins for models with no record hold: an account with no floor of its own, so
    // all it holds comes from the room above the floors.
    RendererModel stand_ins;
    u64 checked_indices;               // indices the uploads' checks have decoded
    // The renderer's built-in materials (set by the renderer's creation).
    MaterialHandle builtin_static, builtin_skinned, builtin_blendshape;
    // Material creation from a loaded MaterialBlobAsset; null leaves cooked submeshes on the
    // built-in static material.
    MaterialHandle (*material_from_asset)(RendererState *renderer, AssetSystem *assets, const void *blob);
    RendererEnvironmentSlot environment;

    DrawTemplateTable templates;

    HandleArray<RendererSubMeshInstance> instances;
    u32 max_instances;
    LocalTransform *instance_transform; // per slot
    LocalTransform *instance_previous;  // the last transform written, for motion history
    aabb *instance_local_bounds;
    RendererSkinRecord *instance_skin;
    u64 *instance_transform_word;
    u64 *marks;                         // one bit per slot
    u32 mark_count;
    GpuStagedBuffer instance_data;      // RendererInstanceData per slot
    GpuStreamBuffer transforms;         // u32 words
    OffsetAllocator transform_pool;
    u32 max_transform_records;
    GpuStreamBuffer palette;            // 12 f32 per bone
    OffsetAllocator palette_pool;
    u32 max_bones;
    b32 keep_previous;
    u32 max_batch_instances;
    Arena *instance_table_arena;
    u64 *instance_tables;
    OffsetAllocator instance_table_pool;
    u32 instance_table_units;
    HandleArray<RendererModelInstance> model_instances;
    u32 max_model_instances;
    f64 *lod_values;                    // per model-instance slot
    u32 rows_per_model_instance;
};

// Sets up the tables, the instance buffers and (unless given) the geometry pool and the
// blendshape system. With assets set, registers the four asset release hooks.
void renderer_models_init(RendererState *renderer, AssetSystem *assets, const RendererModelsDesc *desc);
void renderer_models_shutdown(RendererState *renderer);
// The instance half of the above (tables, instance buffers, pools).
void renderer_init_instances(RendererState *renderer, const RendererModelsDesc *resolved);
void renderer_shutdown_instances(RendererState *renderer);

// ---- Uploads. ----

// Fatal on a description the renderer cannot take (see renderer_submesh.h); 0 with one ERROR
// when the submesh table or the geometry pool has no room for it.
u64 renderer_upload_submesh(RendererState *renderer, const SubMeshDesc *desc);
u64 renderer_upload_submesh_asset(RendererState *renderer, const SubMeshBlobAsset *blob, AssetSystem *assets,
                                  u32 defer_decode);
// A model asset is uploaded once; later calls return the same handle. 0 (with an ERROR) for a
// ready asset that is not a model, a file that is not sound, or a model that does not fit its
// share or the room left (every submesh needs one free range of each geometry buffer); a
// refused model takes nothing.
u64 renderer_upload_model_asset(RendererState *renderer, AssetSystem *assets, AssetHandle asset, u32 defer_decode);
// Deferred decoding: the frame's drain writes the geometry.
u64 renderer_upload_model(RendererState *renderer, AssetSystem *assets, AssetHandle asset);
// Whether the last refused model upload was refused only for room that other models or the
// program hold, so it may fit when that is given back; false for a file that never fits.
b32 renderer_model_refusal_waits(RendererState *renderer);
RendererModel *renderer_get_mesh(RendererState *renderer, u64 model);
RendererSubMesh *renderer_get_submesh(RendererState *renderer, u64 submesh);
void renderer_destroy_submesh(RendererState *renderer, u64 submesh);
// Frees every submesh (unless borrowed), every blendshape set, the record and both lookups;
// the instances charged to the model are charged to their own from then on.
void renderer_destroy_mesh_record(RendererState *renderer, u64 model);

// Whether a model from a file (null: one about to be uploaded) may take add more of each
// room; false with the room and the rule named in why. Models made in code are not held to
// the shares.
bool renderer_model_share_fits(RendererState *renderer, const RendererModel *model, const u64 add[RENDERER_ROOMS],
                               char *why, u32 capacity);
// What one row of a model holds of each room: renderer_row_room_begin with the model's mesh
// count (new_instance adds the instance's own record, row list and shared transform), then
// one renderer_row_room_mesh a mesh. The bone palette is not counted.
void renderer_row_room_begin(const RendererModelState *models, u32 meshes, bool new_instance, u64 out[RENDERER_ROOMS]);
void renderer_row_room_mesh(u64 out[RENDERER_ROOMS], u32 submeshes, bool attached);

// ---- Asset release hooks (registered by renderer_models_init). ----

void renderer_release_model_asset(AssetSystem *assets, AssetHandle handle, void *renderer);
void renderer_release_material_asset(AssetSystem *assets, AssetHandle handle, void *renderer);
void renderer_release_texture_asset(AssetSystem *assets, AssetHandle handle, void *renderer);
void renderer_release_environment_asset(AssetSystem *assets, AssetHandle handle, void *renderer);
void renderer_drop_material_asset(RendererState *renderer, AssetHandle handle);

// ---- Draw templates. ----

u16 renderer_acquire_draw_template(RendererState *renderer, u64 material_data, const RendererMaterial *material,
                                   u32 first_index, u32 index_count);
// The references left; 0xFFFF for an index out of range, 0 for an unreferenced template.
u32 renderer_release_draw_template(RendererState *renderer, u16 index);
u32 renderer_draw_template_hash(const DrawTemplate *t);

// ---- Instances. ----

// 0 for a submesh handle of generation 0 (an upload that was refused), and 0 with one ERROR
// when the instance table, the transform records or the bone palette are full.
u64 renderer_instantiate_submesh(RendererState *renderer, const SubMeshInstanceDesc *desc,
                                 const u64 *borrowed_transform_word);
void renderer_destroy_instance(RendererState *renderer, u64 instance);
RendererSubMeshInstance *renderer_get_instance_record(RendererState *renderer, u64 instance);
u64 renderer_get_instance_material(RendererState *renderer, u64 instance);
void renderer_set_instance_material(RendererState *renderer, u64 instance, MaterialHandle material);
void renderer_set_instance_transform(RendererState *renderer, u64 instance, const LocalTransform *transform);
void renderer_set_instance_visible(RendererState *renderer, u64 instance, b32 visible);
void renderer_set_instance_casts_shadow(RendererState *renderer, u64 instance, b32 casts);
// The GPU record of an instance slot (in the instance buffer's upload copy).
RendererInstanceData *renderer_instance_data(RendererState *renderer, u32 slot);
// Rewrites template and data offset of every instance on a material's list.
void renderer_rebind_instance(RendererState *renderer, u32 slot);

// Returns 0 (and logs one ERROR naming the model's file and the room that ran out) when the
// model instance, its submesh instances, instance tables, transform records, blend-shape
// weights or bone palette do not fit: a model's size comes from its file. Nothing is taken
// then. What it holds counts against desc->charged_to's shares when that is given, and a
// stand-in with no model to charge takes only the room above the floors.
u64 model_instantiate(RendererState *renderer, const ModelInstanceDesc *desc);
void model_destroy_instance(RendererState *renderer, u64 instance);
// The instances charged to model hold their own models' shares from now on: a model given
// back while what stands in for it stays placed leaves none of that room unaccounted. The
// instances of model held by the stand-ins' account give that room back.
void renderer_model_charges_return(RendererState *renderer, u64 model);
RendererModelInstance *model_get_instance(RendererState *renderer, u64 instance);
void model_set_material(RendererState *renderer, u64 instance, MaterialHandle material);
void model_set_transform(RendererState *renderer, u64 instance, const LocalTransform *transform);
void model_set_visible(RendererState *renderer, u64 instance, b32 visible);
f64 model_lod_value(RendererState *renderer, u64 instance);

void instance_pack_transform(u32 out[6], v3 position, quat rotation, v3 scale);
aabb renderer_world_bounds(const aabb *local, const LocalTransform *transform);

// ---- Model rows. ----

void renderer_refresh_row_bounds(RendererState *renderer, RendererModelInstance *model, u32 row);
void renderer_apply_row_transform(RendererState *renderer, RendererModelInstance *model, u32 row);
void renderer_set_row_instance_flag(RendererState *renderer, RendererModelInstance *model, u32 row, u8 flag,
                                    b32 on);
// Every row's state and every instance's cascade LOD mask back to 15; per-cascade LOD off.
void renderer_reset_row_states(RendererState *renderer, RendererModelInstance *model);
void renderer_set_row_cascade_mask(RendererState *renderer, RendererModelInstance *model, u32 row, u8 mask);
// LOD fades: a row can fade when every instance of it draws with a material that has a LOD-fade
// pipeline. Setting a row's fade writes the fade byte of each instance (0: whole, not fading)
// and the top byte of its draw record's flags (255 whole; out: the fade-out half of the dither,
// flag bit 22), and appends each slot whose record changed to changed.
enum : u32 { INSTANCE_DATA_FADE_OUT = 1u << 22 };
b32 renderer_row_can_fade(RendererState *renderer, RendererModelInstance *model, u32 row);
void renderer_set_row_fade(RendererState *renderer, RendererModelInstance *model, u32 row, u8 fade, b32 out,
                           RendererList<u32> *changed);
