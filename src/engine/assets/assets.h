// assets.h: the asset system. Cooked blob assets (.jxa files that begin with a BlobAssetHeader)
// are requested by path and handed out by handle; the bytes are read, checked, given their
// dependencies and finished inside asset_system_update, which every lane calls once a frame.
//
// Each mapped path is loaded once: more requests of it return the same handle and add a
// reference; the last release frees the entry and releases its dependencies. Requests never
// fail: a file that is missing or broken ends its entry in ASSET_STATE_FAILED with a log line
// (category "assets"). Nothing is retried or reloaded.
//
// Threads: asset_load, asset_release and the look-ups by path take the system's lock and may be
// called from any thread, also from ready callbacks and release hooks. The handle queries take
// no lock: call them from the main thread outside the tick, or from code the tick runs.
//
// Limits: at most 254 lanes; outside data (files, downloads) is checked whole before anything
// reads it; downloads are written to disk only under "cooked/".
#pragma once

#include "lib/base.h"

struct Allocator;
struct AssetSystem;
struct BlobAssetRef;

// Generation (high half) and slot (low half) into the entry table; 0 and every value up to
// 0xFFFFFFFF are invalid.
typedef u64 AssetHandle;

enum AssetState : u32 {
    ASSET_STATE_QUEUED = 1,
    ASSET_STATE_LOADING = 2,
    ASSET_STATE_WAITING = 3,
    ASSET_STATE_READY = 4,
    ASSET_STATE_FAILED = 5,
};

// Zero fields (or a null descriptor) take the defaults.
struct AssetSystemCreateDesc {
    u64 reserve_size;            // asset system heap; 64 MiB
    u64 lane_reserve_size;       // each lane's file heap; 256 MiB
    u64 commit_size;             // initial commit of every heap; 4 MiB
    u32 capacity;                // reserved handle list; 256
    u32 max_in_flight_per_lane;  // 64, capped by the open-file limit
    const char *http_base_url;   // set and not empty: fetch missing assets from this prefix
    u32 http_only;               // with a base URL: never read or write local copies
    u32 skip_builtin_types;      // no built-in types and no catalog request
    u32 skip_source_mappings;    // no source-extension mappings
};

struct AssetReadyInfo {
    AssetHandle handle;
    void *data;
    u64 size;
    void *user;
};
typedef void (*AssetReadyFn)(const AssetReadyInfo *info);

struct AssetLoadDesc {
    const char *path;
    AssetReadyFn on_ready; // may be null
    const char *type_name; // may be null
    void *user;
    u64 reserved; // copied, not read
};

typedef void (*AssetReleaseFn)(AssetSystem *system, AssetHandle handle, void *user);

struct AssetReleaseHook {
    u64 type_id;
    AssetReleaseFn fn;
    void *user;
};

// Creates the system on the main thread (lane count from the calling thread's context; 1
// without one). Running out of lanes (more than 254) is fatal.
AssetSystem *asset_system_create(const AssetSystemCreateDesc *desc);
// Frees everything the system holds: heaps, locks, requests in flight. Outside the tick.
void asset_system_destroy(AssetSystem *system);
// The per-frame tick; every lane calls it at the same point of the frame.
void asset_system_update(AssetSystem *system);

// Requests a cooked asset. Never fails; when the path is ready and a callback is given, the
// callback runs before this returns.
AssetHandle asset_load(AssetSystem *system, const AssetLoadDesc *desc);
// Drops one reference; the last one runs the release hooks and releases the dependencies.
// An invalid or freed handle does nothing.
void asset_release(AssetSystem *system, AssetHandle handle);

u32 asset_is_ready(AssetSystem *system, AssetHandle handle);
// 0 for an invalid handle.
u32 asset_get_state(AssetSystem *system, AssetHandle handle);
// Null unless ready.
void *asset_get_data(AssetSystem *system, AssetHandle handle);
// The data of a ready asset read as a record of type_name: null unless the blob's type is that
// one and the type has a reflected record (only those were checked whole when they loaded).
// The header decides an asset's type, not the request: a caller that casts the data asks here.
// An asset of another kind is refused with one ERROR naming it.
void *asset_get_data_as(AssetSystem *system, AssetHandle handle, const char *type_name);
// The same for a ready asset found by path (silent when there is none).
void *asset_find_data_by_path_as(AssetSystem *system, const char *path, const char *type_name);
// The mapped path in any state; null for an invalid handle.
const char *asset_get_path(AssetSystem *system, AssetHandle handle);
u32 asset_get_revision(AssetSystem *system, AssetHandle handle);
// 1 while loads are queued or in flight (file reads and HTTP requests); 0 for a null system.
u32 asset_system_busy(AssetSystem *system);
// Handle of a ready asset of that path; 0 with a WARN when there is none.
AssetHandle asset_get_handle_by_path(AssetSystem *system, const char *path);
// Data of a ready asset of that path, or null (silent).
void *asset_find_data_by_path(AssetSystem *system, const char *path);
// Registers a hook run at the last release of every entry of type_id; returns its index.
u32 asset_add_release_hook(AssetSystem *system, u64 type_id, AssetReleaseFn fn, void *user);
// Drops every release hook registered with user (an owner going away before the system).
void asset_remove_release_hooks(AssetSystem *system, void *user);

// The data of the ready asset a reference names (fatal when there is none: a caller bug).
void *asset_ref_data(AssetSystem *system, const BlobAssetRef *ref);
// The bytes of the asset a reference names; null and size 0 when the reference has no handle
// and its path names nothing ready. A handle that names no entry is fatal (a caller bug:
// handles found in loaded files are cleared, so only released entries leave stale ones).
void *asset_ref_bytes(AssetSystem *system, const BlobAssetRef *ref, u32 *size);
// The data of the ready asset a reference names (by handle, else by path), read as a record of
// type_name as asset_get_data_as reads it; null when there is none or it is of another kind.
void *asset_ref_data_as(AssetSystem *system, const BlobAssetRef *ref, const char *type_name);

// The back end's name in cooked shader file names ("vulkan"), and the cooked blob of a shader
// source: shaders/sky.glsl → cooked/shaders/sky_vulkan.jxa (from alloc).
extern const char *const ASSET_SHADER_BACKEND;
char *shader_source_cooked_path(const char *path, Allocator *alloc);

// The texture and material loaders' locks, made once by the engine host at start and freed
// at shutdown.
void asset_loaders_init(void);
void asset_loaders_shutdown(void);
