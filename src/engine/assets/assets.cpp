// The asset system object: creation, the entry table and its handles, the loaded-path table,
// requests, queries, releases and the resolution of blob references. The tick that loads the
// bytes is in asset_tick.cpp, the path rules in asset_paths.cpp.
#include "engine/assets/asset_internal.h"

#include "lib/allocator_tlsf.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "os/os_async_read.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_log.h"
#include "os/os_thread.h"

#include <string.h>

// Sizes used when the matching field of the create description is zero. The system heap and each
// lane's heap are reserved separately, so with 8 lanes the defaults reserve 64 MB plus 8 times 256
// MB of address space.
static const u64 DEFAULT_RESERVE = JX_MB(64);
static const u64 DEFAULT_LANE_RESERVE = JX_MB(256);
static const u64 DEFAULT_COMMIT = JX_MB(4);
static const u32 DEFAULT_CAPACITY = 256;
static const u32 DEFAULT_IN_FLIGHT = 64;
static const u32 IN_FLIGHT_BUDGET_MAX = 640;
// Entries record the owner of their bytes in a u8 as lane index plus one, with 0 for the shared
// heap, so lane owners run from 1 to 254 and fit.
static const u32 MAX_LANES = 254;
static const u32 ENTRY_CAPACITY = 1024;
// Must be a power of two: probing wraps with path_mask, which is this count minus one, and
// path_grow doubles it.
static const u32 PATH_SLOTS = 4096;
// Raw files and cooked blobs of one path are two entries.
static const u32 RAW_KEY_SALT = 0x9E3779B9u;

// ---- small shared helpers -----------------------------------------------------------------

u32 asset_path_hash(const char *path) { return fnv1a32(path); }

// Yields null for a stale or removed handle, which the callers below test for. The pointer is good
// only until the entry table grows, so fetch it again after anything that may insert an entry.
AssetEntry *asset_entry(AssetSystem *s, AssetHandle h) { return handle_array_get(&s->entries, h); }

void asset_lock(AssetSystem *s) { os_mutex_lock(s->lock); }
void asset_unlock(AssetSystem *s) { os_mutex_unlock(s->lock); }
void asset_wake_lanes(AssetSystem *s) { os_cond_broadcast(s->cond); }

// Returns bytes to the heap they came from: owner 0 is the system heap, owner 3 is the heap of
// lane 2. Passing the wrong owner would hand a block to a heap that never allocated it. Null bytes
// are ignored.
void asset_free_bytes(AssetSystem *s, u8 *bytes, u8 owner)
{
    if (!bytes) return;
    Allocator *a = owner ? &s->lanes[owner - 1].heap : &s->alloc;
    a->free(a->user, bytes);
}

const AssetTypeEntry *asset_type_find(const AssetSystem *s, u64 type_id)
{
    for (u32 i = 0; i < s->types.count; i++)
        if (s->types.items[i].type_id == type_id) return &s->types.items[i];
    return nullptr;
}

// A request without a type, or with a type that was never registered, counts as uncompressed.
u32 asset_type_compressed(const AssetSystem *s, u64 type_id)
{
    const AssetTypeEntry *t = type_id ? asset_type_find(s, type_id) : nullptr;
    return t ? t->compressed : 0;
}

// Type ids are 32-bit name hashes held in a u64, so the narrowing loses nothing for ids made by
// request_path. The fallback keeps log lines printable when the type has no reflected record.
const char *asset_type_name(u64 type_id)
{
    const TypeDesc *t = type_table_find_by_hash((u32)type_id);
    return t ? t->name : "<unknown>";
}

// ---- loaded-path table --------------------------------------------------------------------

static u32 path_key(u32 hash, u32 raw) { return raw ? hash ^ RAW_KEY_SALT : hash; }

// Generation 0 marks a free slot, so a zeroed table is an empty one and no separate flag is
// needed. This relies on live handles having a nonzero generation.
static bool slot_empty(const AssetPathSlot *slot) { return handle_generation(slot->handle) == 0; }

// Linear probing from the key's home slot. It does not look for duplicates and would spin forever
// on a full table, so callers must have missed in asset_path_find first and must keep a free slot
// available.
static void path_insert_slot(AssetPathSlot *slots, u32 mask, u32 key, AssetHandle handle)
{
    u32 i = key & mask;
    while (!slot_empty(&slots[i])) i = (i + 1) & mask;
    slots[i].key = key;
    slots[i].handle = handle;
}

// Doubles the table and reinserts every live slot, since a key's home depends on the mask. From
// mask 4095 the new mask is 8191, which is 8192 slots. The stored key is enough to rehash, so no
// path string is read.
static void path_grow(AssetSystem *s)
{
    u32 old_count = s->path_mask + 1;
    u32 new_mask = s->path_mask * 2 + 1;
    AssetPathSlot *slots =
        (AssetPathSlot *)s->alloc.alloc(s->alloc.user, (u64)(new_mask + 1) * sizeof(AssetPathSlot), 16, 1);
    JX_ASSERTF(slots, "assert triggered: asset system heap full growing the path table to % slots",
               new_mask + 1);
    for (u32 i = 0; i < old_count; i++)
        if (!slot_empty(&s->path_slots[i]))
            path_insert_slot(slots, new_mask, s->path_slots[i].key, s->path_slots[i].handle);
    s->alloc.free(s->alloc.user, s->path_slots);
    s->path_slots = slots;
    s->path_mask = new_mask;
}

static void path_insert(AssetSystem *s, u32 key, AssetHandle handle)
{
    // Keeps the table at most half full, so every probe soon reaches an empty slot and ends. With
    // 4096 slots the 2048th path still fits, and the 2049th gives 4098 > 4096 and grows the table
    // first.
    if ((u64)(s->path_count + 1) * 2 > (u64)s->path_mask + 1) path_grow(s);
    path_insert_slot(s->path_slots, s->path_mask, key, handle);
    s->path_count++;
}

// Walks the probe run until the entry or an empty slot turns up; 0 means not found. Touches the
// shared table without locking, so the caller must hold the asset lock.
AssetHandle asset_path_find(AssetSystem *s, const char *path, u32 hash, u32 raw)
{
    u32 key = path_key(hash, raw);
    for (u32 i = key & s->path_mask;; i = (i + 1) & s->path_mask) {
        const AssetPathSlot *slot = &s->path_slots[i];
        if (slot_empty(slot)) return 0;
        if (slot->key != key) continue;
        AssetEntry *e = asset_entry(s, slot->handle);
        // Equal keys are only a hint: two paths can share a hash, and a salted raw key can equal
        // some other path's cooked key. The raw flag and the full string settle it.
        if (e && e->raw == raw && strcmp(e->path, path) == 0) return slot->handle;
    }
}

// Finds the slot by handle rather than by path string, then closes the gap so that no later entry
// in the run becomes unreachable. An absent handle leaves the table unchanged. The caller holds
// the lock and passes the same hash and raw flag that were used at insertion.
void asset_path_delete(AssetSystem *s, AssetHandle handle, u32 hash, u32 raw)
{
    u32 mask = s->path_mask;
    u32 hole = path_key(hash, raw) & mask;
    for (;; hole = (hole + 1) & mask) {
        if (slot_empty(&s->path_slots[hole])) return;
        if (s->path_slots[hole].handle == handle) break;
    }
    // Backward shift: a later slot moves into the hole unless its home lies cyclically in
    // (hole, slot], where a probe from its home would never pass the hole.
    for (u32 i = (hole + 1) & mask; !slot_empty(&s->path_slots[i]); i = (i + 1) & mask) {
        u32 home = s->path_slots[i].key & mask;
        // Example: with the hole at 5 and a slot at 7, home 6 stays because its probe starts past
        // the hole, while home 4 must move into 5. The second form covers a run that wraps: with
        // the hole at 4095 and a slot at 0, home 0 stays and home 4095 moves.
        bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (stays) continue;
        s->path_slots[hole] = s->path_slots[i];
        // The moved slot leaves a new hole behind, and the scan goes on from there until the run
        // ends. Only the last hole is cleared.
        hole = i;
    }
    s->path_slots[hole] = AssetPathSlot{};
    s->path_count--;
}

// ---- creation -----------------------------------------------------------------------------

static u32 resolve_in_flight(u32 asked, u32 lanes)
{
    u32 n = asked ? asked : DEFAULT_IN_FLIGHT;
    u32 budget = os_max_open_files() / 2;
    if (budget > IN_FLIGHT_BUDGET_MAX) budget = IN_FLIGHT_BUDGET_MAX;
    if ((u64)lanes * n > budget) n = budget / lanes;
    return n ? n : 1;
}

static AssetHandle request_path(AssetSystem *s, const char *path, const char *type_name,
                                AssetReadyFn on_ready, void *user);

// Builds the system inside its own heap: the AssetSystem struct is the first allocation there, and
// its tables follow. A null description means all defaults. Running out of heap asserts instead of
// returning null.
AssetSystem *asset_system_create(const AssetSystemCreateDesc *desc)
{
    AssetSystemCreateDesc d = desc ? *desc : AssetSystemCreateDesc{};
    if (!d.reserve_size) d.reserve_size = DEFAULT_RESERVE;
    if (!d.lane_reserve_size) d.lane_reserve_size = DEFAULT_LANE_RESERVE;
    if (!d.commit_size) d.commit_size = DEFAULT_COMMIT;
    if (!d.capacity) d.capacity = DEFAULT_CAPACITY;
    // Raised after the defaults are filled in, so a caller's small value is lifted to the least
    // the TLSF heap accepts. The lane heaps use the same commit size.
    if (d.commit_size < TLSF_MIN_INITIAL_COMMIT) d.commit_size = TLSF_MIN_INITIAL_COMMIT;

    TlsfHeap *heap = tlsf_create(d.reserve_size, d.commit_size, __FILE__, __LINE__);
    Allocator alloc;
    tlsf_allocator(&alloc, heap);
    AssetSystem *s = (AssetSystem *)alloc.alloc(alloc.user, sizeof(AssetSystem), 64, 1);
    JX_ASSERTF(s, "assert triggered: asset system heap too small for the system (%)",
               fmt_bytes(d.reserve_size));
    s->heap = heap;
    // The allocator is copied into the system before its address is handed to the lists, because
    // the local one dies with this call.
    s->alloc = alloc;

    handle_array_init(&s->entries, &s->alloc, ENTRY_CAPACITY, 0);
    asset_list_init(&s->types, &s->alloc, 16);
    asset_list_init(&s->release_hooks, &s->alloc, 8);
    asset_list_init(&s->mappings, &s->alloc, 32);
    asset_list_init(&s->queue, &s->alloc, 256);
    asset_list_init(&s->reserved_handles, &s->alloc, d.capacity);
    asset_list_init(&s->waiting, &s->alloc, 256);
    s->path_slots = (AssetPathSlot *)s->alloc.alloc(s->alloc.user, PATH_SLOTS * sizeof(AssetPathSlot), 16, 1);
    JX_ASSERTF(s->path_slots, "assert triggered: asset system heap full making the path table");
    s->path_mask = PATH_SLOTS - 1;

    if (d.http_base_url && d.http_base_url[0]) {
        // The base URL is copied, so the caller's string need not outlive this call. A non-null
        // http_base_url is also what tells the path mapping that HTTP is in use, and http_only is
        // taken over only along with a URL.
        s->http_base_url = cstr_dup_n(&s->alloc, d.http_base_url, (u32)strlen(d.http_base_url));
        s->http_only = d.http_only;
    }

    ThreadContext *ctx = tctx_get();
    // The lane count is fixed here from the calling thread's context, and the per-lane arrays are
    // sized by it. A thread without a context gets a single lane.
    u32 lanes = ctx ? ctx->lane_count : 1;
    JX_ASSERTF(lanes <= MAX_LANES, "assert triggered: asset system: % lanes, at most 254", lanes);
    s->lane_count = lanes;
    s->results = (AssetLaneResults *)s->alloc.alloc(s->alloc.user, lanes * sizeof(AssetLaneResults), 16, 1);
    s->task_records = (AssetTaskRecord *)s->alloc.alloc(s->alloc.user, (lanes + 1) * sizeof(AssetTaskRecord), 16, 1);
    s->lanes = (AssetLaneState *)s->alloc.alloc(s->alloc.user, lanes * sizeof(AssetLaneState), 16, 1);
    JX_ASSERTF(s->results && s->task_records && s->lanes,
               "assert triggered: asset system heap full making the lane states");

    s->max_in_flight_per_lane = resolve_in_flight(d.max_in_flight_per_lane, lanes);
    for (u32 i = 0; i < lanes; i++) {
        AssetLaneState *l = &s->lanes[i];
        l->tlsf = tlsf_create(d.lane_reserve_size, d.commit_size, __FILE__, __LINE__);
        tlsf_allocator(&l->heap, l->tlsf);
        l->slots = (AssetLoadSlot *)s->alloc.alloc(
            s->alloc.user, (u64)s->max_in_flight_per_lane * sizeof(AssetLoadSlot), 16, 1);
        JX_ASSERTF(l->slots, "assert triggered: asset system heap full making the load slots");
    }

    s->cond = os_cond_create();
    mcr_queue_create(&s->tasks, &s->alloc, lanes + 1);

    if (!d.skip_builtin_types) asset_register_builtin_types(s);
    if (!d.skip_source_mappings) asset_register_source_mappings(s);

    s->lock = os_mutex_create();
    JX_ASSERTF(s->lock && s->cond, "assert triggered: asset system: no lock or condition variable");

    // Comes last because request_path takes the lock, reads the base URL and source mappings, and
    // looks up the registered type to learn whether the file is compressed.
    if (!d.skip_builtin_types) s->catalog = request_path(s, "catalog.jxa", "AssetCatalogBlob", nullptr, nullptr);
    return s;
}

// Tears everything down without releasing entries one by one, so no release hooks run. No lane may
// still be using the system.
void asset_system_destroy(AssetSystem *s)
{
    if (!s) return;
    for (u32 i = 0; i < s->lane_count; i++) {
        AssetLaneState *l = &s->lanes[i];
        // Open HTTP requests and reads are released before their lane's heap goes. The slot array
        // itself lives in the system heap, so it can still be walked here.
        for (u32 k = 0; k < l->slot_count; k++) {
            if (l->slots[k].http) os_http_release(l->slots[k].http);
            if (l->slots[k].read) os_async_read_release(l->slots[k].read);
        }
        tlsf_destroy(l->tlsf);
    }
    os_cond_destroy(s->cond);
    os_mutex_destroy(s->lock);
    // Must be last: s itself lives in this heap, as do the entries, paths and lane states.
    tlsf_destroy(s->heap);
}

// ---- requests -----------------------------------------------------------------------------

AssetHandle asset_find_or_create(AssetSystem *s, const AssetRequest *req, u32 *created)
{
    AssetHandle h = asset_path_find(s, req->path, req->path_hash, req->raw);
    if (h) {
        // The first request settles the type and compression; those in a later request for the
        // same path are ignored.
        asset_entry(s, h)->ref_count++;
        return h;
    }
    AssetEntry e = {};
    e.state = ASSET_STATE_QUEUED;
    // The request's path usually sits in scratch memory, so the entry keeps its own copy, freed in
    // asset_release.
    e.path = cstr_dup_n(&s->alloc, req->path, (u32)strlen(req->path));
    JX_ASSERTF(e.path, "assert triggered: asset system heap full copying a path");
    e.path_hash = req->path_hash;
    e.type_id = req->type_id;
    e.raw = req->raw;
    e.compressed = req->compressed;
    e.ref_count = 1;
    h = handle_array_insert(&s->entries, e);
    path_insert(s, path_key(req->path_hash, req->raw), h);
    *asset_list_push(&s->queue, &s->alloc) = h;
    if (created) *created = 1;
    return h;
}

// Entries are keyed by the mapped path, so two spellings that map to the same string share one
// entry. The mapping is done before taking the lock, and the scratch scope stays open until the
// entry has copied the path.
static AssetHandle request_path(AssetSystem *s, const char *path, const char *type_name,
                                AssetReadyFn on_ready, void *user)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    char *mapped = asset_map_path(path, s->http_base_url != nullptr, nullptr, &scratch);
    mapped = asset_apply_source_mapping(s, mapped, &scratch);
    AssetRequest req = {};
    req.path = mapped;
    req.path_hash = asset_path_hash(mapped);
    req.type_id = type_name ? fnv1a32(type_name) : 0;
    req.compressed = asset_type_compressed(s, req.type_id);

    asset_lock(s);
    u32 created = 0;
    AssetHandle h = asset_find_or_create(s, &req, &created);
    AssetEntry *e = asset_entry(s, h);
    AssetReadyInfo ready = {};
    bool call_now = false;
    if (created) {
        e->on_ready = on_ready;
        e->user = user;
        // A lane that is asleep would not notice the new queue item, so the sleepers are woken,
        // but only if there are any. The flag is read under the lock.
        if (s->lanes_waiting) asset_wake_lanes(s);
    } else if (on_ready && e->state == ASSET_STATE_READY) {
        // An asset that is already ready will not be loaded again, so its callback is run from
        // here. The details are copied under the lock and the call is made after unlocking,
        // because the callback may itself request or release assets.
        ready = AssetReadyInfo{h, e->data, e->size, user};
        call_now = true;
    }
    asset_unlock(s);
    if (call_now) on_ready(&ready);
    temp_scope_end(scope);
    return h;
}

AssetHandle asset_load(AssetSystem *s, const AssetLoadDesc *desc)
{
    AssetLoadDesc d = *desc;
    return request_path(s, d.path, d.type_name, d.on_ready, d.user);
}

// ---- queries ------------------------------------------------------------------------------

u32 asset_get_state(AssetSystem *s, AssetHandle h)
{
    AssetEntry *e = asset_entry(s, h);
    return e ? e->state : 0;
}

u32 asset_is_ready(AssetSystem *s, AssetHandle h) { return asset_get_state(s, h) == ASSET_STATE_READY; }

u32 asset_system_busy(AssetSystem *s)
{
    if (!s) return 0;
    asset_lock(s);
    // Busy while queued requests are unread, loads are pending or HTTP transfers are running. All
    // three are read under one lock so they belong to the same moment.
    const u32 busy = s->queue_read != s->queue.count || s->pending || s->http_in_flight;
    asset_unlock(s);
    return busy;
}

void *asset_get_data(AssetSystem *s, AssetHandle h)
{
    AssetEntry *e = asset_entry(s, h);
    return e && e->state == ASSET_STATE_READY ? e->data : nullptr;
}

// Hands out data only if the entry was requested as this type and the type has a reflected record;
// otherwise null. Not being ready is also null, but is not logged.
void *asset_get_data_as(AssetSystem *s, AssetHandle h, const char *type_name)
{
    AssetEntry *e = asset_entry(s, h);
    if (!e || e->state != ASSET_STATE_READY) return nullptr;
    const u32 want = fnv1a32(type_name);
    const bool checked = type_table_find_by_hash(want) != nullptr;
    if ((u32)e->type_id == want && checked) return e->data;
    // Logs the first refusal per entry only, so a caller asking every frame does not flood the
    // log. The flag silences messages and nothing else: a later call with the right type still
    // gets the data.
    if (!e->type_refused) {
        e->type_refused = 1;
        if ((u32)e->type_id == want)
            JX_LOG_ERROR("assets", "invalid asset: %. its type % has no reflected record to read it by", e->path,
                         type_name);
        else
            JX_LOG_ERROR("assets", "invalid asset: %. it holds a % (type %), not a %", e->path,
                         asset_type_name(e->type_id), (u32)e->type_id, type_name);
    }
    return nullptr;
}

const char *asset_get_path(AssetSystem *s, AssetHandle h)
{
    AssetEntry *e = asset_entry(s, h);
    return e ? e->path : nullptr;
}

u32 asset_get_revision(AssetSystem *s, AssetHandle h)
{
    AssetEntry *e = asset_entry(s, h);
    return e ? e->revision : 0;
}

// Looks a mapped path up as a cooked, then as a raw entry; only ready entries count.
static AssetHandle find_ready(AssetSystem *s, const char *mapped)
{
    u32 hash = asset_path_hash(mapped);
    asset_lock(s);
    AssetHandle h = asset_path_find(s, mapped, hash, 0);
    // The raw entry is tried only when there is no cooked one; a cooked entry that is still
    // loading gives 0 and does not fall back.
    if (!h) h = asset_path_find(s, mapped, hash, 1);
    if (h && asset_entry(s, h)->state != ASSET_STATE_READY) h = 0;
    asset_unlock(s);
    return h;
}

// Looks up without adding a reference, so the handle lives only as long as someone else's
// reference does.
static AssetHandle find_by_path(AssetSystem *s, const char *path)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    u32 http = s->http_base_url != nullptr;
    u32 unchecked = 0;
    char *mapped = asset_apply_source_mapping(s, asset_map_path(path, http, &unchecked, &scratch), &scratch);
    AssetHandle h = find_ready(s, mapped);
    // The first mapping may report that it left something unchecked. Only then, and only after a
    // miss, is the path mapped again with a null flag, the same way request_path maps it, so
    // common lookups need one mapping.
    if (!h && unchecked) {
        mapped = asset_apply_source_mapping(s, asset_map_path(path, http, nullptr, &scratch), &scratch);
        h = find_ready(s, mapped);
    }
    temp_scope_end(scope);
    return h;
}

AssetHandle asset_get_handle_by_path(AssetSystem *s, const char *path)
{
    AssetHandle h = find_by_path(s, path);
    // An asset that is known but not yet ready also lands here, since find_ready counts ready
    // entries only.
    if (!h) JX_LOG_WARN("assets", "asset_get_handle_by_path: not found: %", path);
    return h;
}

void *asset_find_data_by_path(AssetSystem *s, const char *path)
{
    AssetHandle h = find_by_path(s, path);
    return h ? asset_get_data(s, h) : nullptr;
}

void *asset_find_data_by_path_as(AssetSystem *s, const char *path, const char *type_name)
{
    AssetHandle h = find_by_path(s, path);
    return h ? asset_get_data_as(s, h, type_name) : nullptr;
}

u32 asset_add_release_hook(AssetSystem *s, u64 type_id, AssetReleaseFn fn, void *user)
{
    *asset_list_push(&s->release_hooks, &s->alloc) = AssetReleaseHook{type_id, fn, user};
    return s->release_hooks.count - 1;
}

// Drops every hook registered with this user pointer and closes the gaps in place, keeping the
// order of the rest. Hooks after a removed one change index.
void asset_remove_release_hooks(AssetSystem *s, void *user)
{
    u32 kept = 0;
    for (u32 i = 0; i < s->release_hooks.count; i++) {
        if (s->release_hooks.items[i].user != user) s->release_hooks.items[kept++] = s->release_hooks.items[i];
    }
    s->release_hooks.count = kept;
}

// ---- release ------------------------------------------------------------------------------

void asset_release(AssetSystem *s, AssetHandle h)
{
    asset_lock(s);
    AssetEntry *e = asset_entry(s, h);
    if (!e || e->ref_count == 0) {
        asset_unlock(s);
        return;
    }
    if (e->ref_count > 1) {
        e->ref_count--;
        asset_unlock(s);
        return;
    }
    // The path goes first, so a request arriving during the unlocked steps below makes a fresh
    // entry instead of reviving this one.
    asset_path_delete(s, h, e->path_hash, e->raw);
    u64 type_id = e->type_id;
    u32 dep_count = e->dep_count;
    AssetHandle *deps = e->deps;
    // Marks the entry as being torn down, so another release of the same handle returns early.
    // What the next steps need was copied to locals, because e may move once the lock is dropped.
    e->ref_count = 0;
    asset_unlock(s);

    // Hooks run unlocked, while the entry and its bytes still exist, so they can look the asset up
    // and drop what they built from it. Each hook is copied out before the call in case the list
    // changes under it.
    for (u32 i = 0; i < s->release_hooks.count; i++) {
        const AssetReleaseHook hook = s->release_hooks.items[i];
        if (hook.type_id == type_id) hook.fn(s, h, hook.user);
    }
    // Each dependency loses the one reference this entry held and survives if others still hold
    // it. The recursion takes the lock itself, so it must not be held here.
    for (u32 i = 0; i < dep_count; i++) asset_release(s, deps[i]);

    asset_lock(s);
    e = asset_entry(s, h); // the table may have grown meanwhile
    s->alloc.free(s->alloc.user, e->deps);
    asset_free_bytes(s, e->bytes, e->owner);
    s->alloc.free(s->alloc.user, e->path);
    // The slot is given up last, after everything it points to has been freed; from here on the
    // handle is stale.
    handle_array_remove(&s->entries, h);
    asset_unlock(s);
}

// ---- blob references ----------------------------------------------------------------------

// A reference may sit at 4-byte alignment inside a blob, so its fields are copied out.
static u64 ref_handle(const BlobAssetRef *ref)
{
    u64 h;
    memcpy(&h, (const u8 *)ref + offsetof(BlobAssetRef, handle), sizeof h);
    return h;
}

static String ref_path(const BlobAssetRef *ref)
{
    StringBlob sb;
    memcpy(&sb, ref, sizeof sb);
    if (sb.len == 0) return String{"", 0};
    // The offset counts from the reference's own address, not from the local copy: a reference at
    // 1000 with offset 40 has its text at 1040. For the same reason a BlobAssetRef copied
    // elsewhere loses its path.
    return String{(const char *)ref + sb.offset, sb.len};
}

static AssetHandle ref_find_by_path(AssetSystem *s, const BlobAssetRef *ref)
{
    // Cooked strings end with a NUL inside the blob (checked when the blob loaded).
    return find_by_path(s, ref_path(ref).value);
}

// For callers that know the asset is loaded: any failure asserts, so the result is never null when
// asserts are active. A resolved handle is used directly; generation 0 means none was filled in,
// and the path is looked up instead.
void *asset_ref_data(AssetSystem *s, const BlobAssetRef *ref)
{
    String path = ref_path(ref);
    u64 h = ref_handle(ref);
    if (handle_generation(h) != 0) {
        AssetEntry *e = asset_entry(s, h);
        JX_ASSERTF(e, "assert triggered: blob asset handle pointed to a invalid entry: %", path);
        JX_ASSERTF(e->data, "assert triggered: blob asset handle has invalid data, make sure "
                            "asset_is_ready is true before calling this function: %", path);
        return e->data;
    }
    AssetHandle found = ref_find_by_path(s, ref);
    JX_ASSERTF(found, "assert triggered: could not find asset entry for blob path: %", path);
    void *data = asset_get_data(s, found);
    JX_ASSERTF(data, "assert triggered: blob asset handle has invalid data, make sure "
                     "asset_isready is true before calling this function: %", path);
    return data;
}

// The forgiving counterpart of asset_ref_data: an unknown path, a stale handle, an asset not ready
// or a wrong type gives null.
void *asset_ref_data_as(AssetSystem *s, const BlobAssetRef *ref, const char *type_name)
{
    u64 h = ref_handle(ref);
    AssetHandle found = handle_generation(h) != 0 ? h : ref_find_by_path(s, ref);
    return found ? asset_get_data_as(s, found, type_name) : nullptr;
}

// Gives the entry's bytes field and size without checking state or type. A handle that is set but
// stale asserts, while an unresolved reference whose path is not found gives null with size 0.
void *asset_ref_bytes(AssetSystem *s, const BlobAssetRef *ref, u32 *size)
{
    if (size) *size = 0;
    u64 h = ref_handle(ref);
    AssetHandle found = h;
    if (handle_generation(h) != 0) {
        JX_ASSERTF(asset_entry(s, h), "assert triggered: BlobAssetRef handle invalid");
    } else {
        found = ref_find_by_path(s, ref);
        if (!found) return nullptr;
    }
    AssetEntry *e = asset_entry(s, found);
    if (size) *size = e->size;
    return e->bytes;
}
