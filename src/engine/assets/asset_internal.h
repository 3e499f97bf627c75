// asset_internal.h: the asset system's state and the calls its files share. Not for callers
// outside src/engine/assets (tests and the loaders' callbacks use it).
#pragma once

#include "engine/assets/assets.h"
#include "lib/handle.h"
#include "lib/memory.h"
#include "lib/multicore_runtime.h"

struct OsAsyncRead;
struct OsCond;
struct OsHttpRequest;
struct OsMutex;
struct TlsfHeap;

// ---- type registry ------------------------------------------------------------------------

struct AssetDependency {
    const char *path;
    u32 raw;        // load unchanged: no mapping, no header check, no type, no dependencies
    u64 type_id;    // only read for its compressed flag when compressed is 0
    u32 compressed; // read the ".zst" variant
};

struct AssetDependencyList {
    AssetDependency *items;
    u32 count;
};

struct AssetFinishContext {
    u8 *bytes;
    u32 size;
    void *data;
    const char *path;
    u32 path_hash;
    u64 type_id;
    const AssetHandle *deps;
    u32 dep_count;
    AssetSystem *system;
    Allocator *alloc;
};

typedef AssetDependencyList *(*AssetDepsFn)(AssetDependencyList *out, u8 *blob, u32 size,
                                             u32 remote, Allocator *scratch);
typedef void *(*AssetFinishFn)(AssetFinishContext *ctx);

struct AssetTypeEntry {
    u64 type_id;
    AssetFinishFn finish;
    AssetDepsFn deps;
    u32 compressed;
};

// ---- paths --------------------------------------------------------------------------------

typedef char *(*AssetSourceMapFn)(const char *path, Allocator *alloc);

struct AssetSourceMapping {
    const char *extension;
    AssetSourceMapFn fn;
};

// ---- entries ------------------------------------------------------------------------------

struct AssetEntry {
    u32 state;
    char *path;
    u32 path_hash;
    void *data;
    u8 *bytes;
    u32 size;
    u8 owner; // 0: asset system heap; n: file heap of lane n - 1
    u64 type_id;
    u32 dep_count;
    AssetHandle *deps;
    u32 deps_ready;
    AssetReadyFn on_ready;
    void *user;
    u32 raw;
    u32 compressed;
    u32 ref_count;
    u32 revision;
    u32 type_refused; // a read as another type was refused and said
};

struct AssetRequest {
    const char *path;
    u32 path_hash;
    u32 raw;
    u32 compressed;
    u64 type_id;
    u32 find_only;
};

struct AssetPathSlot {
    u32 key;
    AssetHandle handle; // empty when its generation is 0
};

// ---- the tick -----------------------------------------------------------------------------

struct AssetLoadSlot {
    AssetHandle handle;
    const char *path; // the entry's own copy
    u32 path_hash;
    u32 raw;
    u32 compressed;
    u32 failed;
    OsAsyncRead *read;
    OsHttpRequest *http;
};

struct AssetLaneState {
    Allocator heap; // the lane's file heap
    TlsfHeap *tlsf;
    AssetLoadSlot *slots;
    u32 slot_count;
    u32 http_count;
};

struct AssetLoadResult {
    AssetHandle handle;
    u8 *bytes;
    u32 size;
    void *data;
    u64 type_id;
    AssetDependencyList deps;
    AssetRequest *requests;
    AssetHandle *dep_handles;
    u32 ok;
    u32 has_deps;
    u32 bytes_in_scratch;
    u8 owner;
};

struct AssetLaneResults {
    AssetLoadResult *items;
    u32 count;
};

struct AssetTaskRecord {
    AssetSystem *system;
    u32 lane; // the lane count for the commit task
};

// ---- catalog ------------------------------------------------------------------------------

struct AssetCatalogIndex {
    u32 mask;
    u32 *keys;
    u64 *type_ids;
    u32 *rows;
    u32 built;
};

struct AssetSourceRoot {
    const char *alias;
    const char *path;
};

struct AssetSourceRoots {
    AssetSourceRoot *items;
    u32 count;
};

// A list that doubles when full (8 when empty), through the allocator it was made with.
template <typename T> struct AssetList {
    T *items;
    u32 count;
    u32 capacity;
};

struct AssetSystem {
    HandleArray<AssetEntry> entries;
    AssetList<AssetTypeEntry> types;
    AssetList<AssetReleaseHook> release_hooks;
    AssetList<AssetSourceMapping> mappings;
    AssetList<AssetHandle> queue;
    u32 queue_read;
    AssetList<AssetHandle> reserved_handles;
    AssetList<AssetHandle> waiting;
    AssetPathSlot *path_slots;
    u32 path_mask;
    u32 path_count;
    AssetLaneState *lanes;
    u32 max_in_flight_per_lane;
    u32 pending;
    u32 http_in_flight;
    u32 lanes_waiting;
    OsCond *cond;
    char *http_base_url;
    u32 http_only;
    Allocator alloc;
    TlsfHeap *heap;
    MCRTaskQueue tasks;
    OsMutex *lock;
    AssetLaneResults *results;
    AssetTaskRecord *task_records;
    u32 lane_count;
    AssetHandle catalog;
    AssetCatalogIndex catalog_index;
    AssetSourceRoots roots;
};

// Appends one element, growing the list from alloc; returns the new element.
template <typename T> T *asset_list_push(AssetList<T> *list, Allocator *alloc)
{
    if (list->count == list->capacity) {
        u32 cap = list->capacity ? list->capacity * 2 : 8;
        T *items = (T *)alloc->realloc(alloc->user, list->items, (u64)cap * sizeof(T), 0);
        JX_ASSERTF(items, "assert triggered: asset system heap full growing a list to %", cap);
        list->items = items;
        list->capacity = cap;
    }
    return &list->items[list->count++];
}

template <typename T> void asset_list_init(AssetList<T> *list, Allocator *alloc, u32 capacity)
{
    list->items = capacity ? (T *)alloc->alloc(alloc->user, (u64)capacity * sizeof(T), 16, 1) : nullptr;
    JX_ASSERTF(!capacity || list->items, "assert triggered: asset system heap full making a list");
    list->count = 0;
    list->capacity = capacity;
}

// ---- shared calls -------------------------------------------------------------------------

// FNV-1a 32 of a NUL-terminated path.
u32 asset_path_hash(const char *path);
// Under the lock: the handle of the entry of the request, one reference added when it existed;
// *created says whether a new entry was queued.
AssetHandle asset_find_or_create(AssetSystem *s, const AssetRequest *req, u32 *created);
// Under the lock: the handle of the entry holding the path with that raw flag, or 0.
AssetHandle asset_path_find(AssetSystem *s, const char *path, u32 hash, u32 raw);
// Under the lock: forgets the entry's path.
void asset_path_delete(AssetSystem *s, AssetHandle handle, u32 hash, u32 raw);
// The registered type of that id, or null.
const AssetTypeEntry *asset_type_find(const AssetSystem *s, u64 type_id);
// The compressed flag of a registered type (0 when not registered or id 0).
u32 asset_type_compressed(const AssetSystem *s, u64 type_id);
// The reflected name of a type id, "<unknown>" when the type table has none.
const char *asset_type_name(u64 type_id);
AssetEntry *asset_entry(AssetSystem *s, AssetHandle h);
void asset_lock(AssetSystem *s);
void asset_unlock(AssetSystem *s);
// Wakes every lane waiting in the tick (under the lock).
void asset_wake_lanes(AssetSystem *s);
// Frees bytes through the heap the owner byte names.
void asset_free_bytes(AssetSystem *s, u8 *bytes, u8 owner);

// Paths (their own file).
char *asset_map_path(const char *path, u32 http, u32 *unchecked, Allocator *alloc);
u32 asset_add_source_mapping(AssetSystem *s, const char *extension, AssetSourceMapFn fn);
char *asset_apply_source_mapping(AssetSystem *s, const char *path, Allocator *alloc);
char *asset_compressed_path(const char *path, const char *suffix, Allocator *alloc);
char *asset_cook_file_mapping(const char *path, Allocator *alloc);
char *asset_cook_model_mapping(const char *path, Allocator *alloc);
char *asset_cook_text_mapping(const char *path, Allocator *alloc);
const char *asset_strip_source_root(const char *path);
// Registers the eleven built-in source-extension mappings.
void asset_register_source_mappings(AssetSystem *s);

// Registry and callbacks (the loaders).
void asset_register_builtin_types(AssetSystem *s);
// Adds a type row, or gives the row of that name these callbacks.
void asset_register_type(AssetSystem *s, const char *name, AssetFinishFn finish, AssetDepsFn deps);
const char *asset_compressed_format_name(u32 code);
void *asset_finish_in_place(AssetFinishContext *ctx);
void *asset_first_dependency_finish(AssetFinishContext *ctx);
AssetDependencyList *asset_model_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
void *asset_model_finish(AssetFinishContext *ctx);
AssetDependencyList *asset_texture_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
AssetDependencyList *asset_audio_clip_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
AssetDependencyList *asset_environment_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
AssetDependencyList *asset_splat_scene_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
AssetDependencyList *asset_font_family_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
void *asset_font_family_finish(AssetFinishContext *ctx);
AssetDependencyList *asset_scene_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
void *asset_scene_finish(AssetFinishContext *ctx);
AssetDependencyList *asset_entity_chunk_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
AssetDependencyList *asset_terrain_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
void *asset_terrain_finish(AssetFinishContext *ctx);
AssetDependencyList *asset_vfx_deps(AssetDependencyList *out, u8 *blob, u32 size, u32 remote, Allocator *scratch);
void *asset_vfx_finish(AssetFinishContext *ctx);

// Catalog (its own file).
void asset_build_catalog_index(AssetSystem *s);
AssetSourceRoots asset_source_roots_build(const char *project_path, Allocator *alloc);
