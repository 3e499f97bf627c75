// The per-frame tick: one load task per lane and a commit task on the lane task queue, run by
// every lane. A load task keeps up to max_in_flight_per_lane reads or downloads going for its
// lane record, checks what arrives, lists dependencies and requests them into the same queue;
// it returns when the queue is drained and every local read is done (downloads may run on
// across frames). The commit then moves results into the entries, finishes them and calls the
// ready callbacks.
//
// Everything from outside (files, downloads) is checked whole before a callback reads it, and
// handles found in a blob are cleared: they mean nothing in this process.
#include "engine/assets/asset_internal.h"

#include "lib/allocator_tlsf.h"
#include "lib/blob_asset.h"
#include "lib/fmt.h"
#include "lib/reflect.h"
#include "lib/string.h"
#include "lib/thread_context.h"
#include "os/os_async_read.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_log.h"
#include "os/os_thread.h"
#include "os/os_time.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <string.h>

static const u32 RESULTS_INITIAL = 64;
// Length in microseconds of one wait or sleep when a lane has found nothing to do.
static const u64 IDLE_WAIT_US = 100;
// A lane waiting for others re-checks at least this often, so a missed wake costs 1 ms.
static const u64 COND_WAIT_US = 1000;
static const u32 QUEUE_COMPACT_MIN = 1024;
// Bounds the recursion of zero_record_refs on deeply nested or cyclic records.
static const u32 ZERO_REFS_MAX_DEPTH = 32;

// ---- scratch ------------------------------------------------------------------------------

struct Scratch {
    // A lane's scratch arena and an allocator over it. Request arrays and results are placed here
    // and are still read by the commit after the load task has returned.
    Arena *arena;
    Allocator alloc;
};

static Scratch scratch_make(void)
{
    Scratch s;
    s.arena = scratch_arena(nullptr);
    arena_allocator(&s.alloc, s.arena);
    return s;
}

// A temp arena stops the program when it runs out, so sizes from outside are checked first.
static bool scratch_fits(const Scratch *s, u64 bytes)
{
    // The comparison keeps the subtraction from wrapping when the position has reached the
    // reserve.
    u64 room = s->arena->reserved > s->arena->position ? s->arena->reserved - s->arena->position : 0;
    // 64 bytes are held back beyond the request: with 1000 bytes of room, 936 fit and 937 do not.
    return bytes + 64 <= room;
}

// ---- decompression ------------------------------------------------------------------------

static u8 *asset_lane_heap_alloc(AssetSystem *s, u32 lane, const char *path, u64 size)
{
    // Each lane record has its own heap for file bytes. Blocks from it are marked with owner lane
    // + 1, so that they go back to the right heap when they are freed.
    Allocator *a = &s->lanes[lane].heap;
    u8 *p = (u8 *)a->alloc(a->user, size, 16, 0);
    if (!p)
        JX_LOG_ERROR("assets",
                     "asset %: % does not fit this lane's file heap "
                     "(AssetSystemCreateDesc.lane_reserve_size, %)",
                     path, fmt_bytes(size), fmt_bytes(a->reserved(a->user)));
    return p;
}

// Adapters that let zstd allocate through an Allocator, passed as the user pointer.
static void *zstd_alloc(void *user, size_t size)
{
    Allocator *a = (Allocator *)user;
    return a->alloc(a->user, size, 16, 0);
}

static void zstd_free(void *user, void *p)
{
    Allocator *a = (Allocator *)user;
    if (p) a->free(a->user, p);
}

// Decompresses one frame into the lane's file heap; null after the log line on failure.
static u8 *asset_decompress(AssetSystem *s, u32 lane, const char *path, const u8 *src, u64 n,
                            Scratch *scratch, u32 *out_size)
{
    unsigned long long content = ZSTD_getFrameContentSize(src, n);
    // The size in the frame header decides the allocation, so a frame without one is refused, as
    // is an empty one. The 4 GB limit is there because the size is handed on as a u32.
    if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR || content == 0 ||
        content >= JX_GB(4)) {
        JX_LOG_ERROR("assets", "asset %: zstd frame without a content size", path);
        return nullptr;
    }
    u8 *dst = asset_lane_heap_alloc(s, lane, path, content);
    if (!dst) return nullptr;
    // The decoder's working memory comes from scratch, while the output goes to the lane heap
    // because it becomes the blob and outlives the tick.
    ZSTD_customMem mem = {zstd_alloc, zstd_free, &scratch->alloc};
    // The size is estimated before the decoder is created, since running out of arena space would
    // stop the program instead of returning null.
    ZSTD_DCtx *dctx = scratch_fits(scratch, ZSTD_estimateDCtxSize()) ? ZSTD_createDCtx_advanced(mem) : nullptr;
    size_t got = dctx ? ZSTD_decompressDCtx(dctx, dst, content, src, n) : (size_t)-1;
    // zstd accepts null here, so the case without a decoder needs no branch of its own.
    ZSTD_freeDCtx(dctx);
    // A frame that decodes without error but to another length than it declared is refused too.
    // The output block goes back to the lane heap on every failure.
    if (!dctx || ZSTD_isError(got) || got != content) {
        s->lanes[lane].heap.free(s->lanes[lane].heap.user, dst);
        JX_LOG_ERROR("assets", "zstd decode failed for asset: %", path);
        return nullptr;
    }
    *out_size = (u32)content;
    return dst;
}

// ---- blob processing ----------------------------------------------------------------------

static void zero_record_refs(u8 *rec, const TypeDesc *type, u32 depth);

static void zero_field_refs(u8 *at, const FieldDesc *fd, u32 depth)
{
    // Run-time state (handles the loaders write) means nothing in a file either.
    if (fd->not_in_text) {
        memset(at, 0, fd->size);
        return;
    }
    switch (fd->kind) {
    case FIELD_ASSET_REF:
        memset(at + offsetof(BlobAssetRef, handle), 0, sizeof(u64));
        break;
    case FIELD_STRUCT:
        // Without a type description there is nothing to descend into.
        if (!fd->type) break;
        if (fd->is_pointer) {
            // A pointer in a blob is a signed offset from the field itself, with 0 for null. It is
            // copied out with memcpy, so the field needs no alignment.
            i32 off;
            memcpy(&off, at, sizeof off);
            if (off) zero_record_refs(at + off, fd->type, depth + 1);
        } else {
            zero_record_refs(at, fd->type, depth + 1);
        }
        break;
    case FIELD_BLOB_ARRAY: {
        BlobPtr p;
        memcpy(&p, at, sizeof p);
        // An empty array has nothing to clear, and a type_size of 0 would divide by zero below.
        if (p.size == 0 || p.type_size == 0) break;
        u32 kind = field_elem_kind(fd);
        // The offset counts from the field's place in the blob, so it is added to at and not to
        // the address of the local copy p.
        u8 *data = at + p.offset;
        // The element count follows from the byte size: 48 bytes of 16-byte elements make 3.
        for (u32 i = 0; i < p.size / p.type_size; i++) {
            u8 *e = data + (u64)i * p.type_size;
            if (kind == FIELD_ASSET_REF) memset(e + offsetof(BlobAssetRef, handle), 0, sizeof(u64));
            else if (fd->type && fd->type->field_count) zero_record_refs(e, fd->type, depth + 1);
        }
        break;
    }
    case FIELD_FIXED_ARRAY:
        // All array_len elements are cleared, starting elem_offset bytes into the field.
        if (fd->type && fd->type->size)
            for (u64 i = 0; i < fd->array_len; i++)
                zero_record_refs(at + fd->elem_offset + i * fd->type->size, fd->type, depth + 1);
        break;
    default:
        break;
    }
}

// Clears every reference's handle in a validated blob: handles in a file name nothing here.
static void zero_record_refs(u8 *rec, const TypeDesc *type, u32 depth)
{
    // A record at depth 32 is still cleared and one at depth 33 is not. The call from
    // asset_process_blob starts at 0.
    if (depth > ZERO_REFS_MAX_DEPTH) return;
    for (u32 i = 0; i < type->field_count; i++) {
        const FieldDesc *fd = &type->fields[i];
        if (fd->kind != FIELD_UNION) {
            zero_field_refs(rec + fd->offset, fd, depth);
            continue;
        }
        // The alternative the check read (a texture reference in a property value).
        if (const UnionAlt *alt = union_alt_of(type, fd, rec)) {
            // The chosen alternative is turned into an ordinary field description, so
            // zero_field_refs handles it like any other field. The depth stays the same because
            // this is still the same record.
            FieldDesc af = union_alt_field(fd, alt);
            zero_field_refs(rec + fd->offset, &af, depth);
        }
    }
}

// Each test makes the next one meaningful: the size before the header is copied, magic and version
// before its fields are trusted to mean anything, and the exact size before the hash runs over the
// bytes. A content_hash of 0 means the file carries none, and that test is skipped.
static bool header_ok(const char *path, const u8 *bytes, u32 size)
{
    if (size < sizeof(BlobAssetHeader)) {
        JX_LOG_ERROR("assets", "invalid asset: %. buffer len (%)< sizeof(BlobAssetHeader) (%)", path,
                     size, (u32)sizeof(BlobAssetHeader));
        return false;
    }
    BlobAssetHeader h;
    memcpy(&h, bytes, sizeof h);
    if (h.magic != BLOB_MAGIC) {
        JX_LOG_ERROR("assets", "invalid asset: %. magic mismatch. got % expected %", path, h.magic, BLOB_MAGIC);
        return false;
    }
    if (h.version != BLOB_VERSION) {
        JX_LOG_ERROR("assets", "invalid asset: %. version mismatch. got % expected %", path, h.version,
                     BLOB_VERSION);
        return false;
    }
    // The sizes must be equal, so a file that was cut short and one with extra bytes at the end
    // both fail.
    if (h.asset_size != size) {
        JX_LOG_ERROR("assets", "invalid asset: %. size mismatch. got % expected %", path, h.asset_size, size);
        return false;
    }
    // Damage that keeps the structure sound (shader code, values) shows only in the hash.
    if (h.content_hash && h.content_hash != blob_content_hash(bytes, size)) {
        JX_LOG_ERROR("assets", "invalid asset: %. content hash mismatch: the file is damaged", path);
        return false;
    }
    return true;
}

static void asset_process_blob(AssetSystem *s, const AssetLoadSlot *slot, u8 *bytes, u32 size,
                               u8 owner, u32 in_scratch, Scratch *scratch, AssetLoadResult *r)
{
    // The bytes and their owner are recorded before any check, so that commit_result can free them
    // when the asset is refused. The early returns leave ok at 0, as asset_finish_read set it.
    r->bytes = bytes;
    r->size = size;
    r->owner = owner;
    r->bytes_in_scratch = in_scratch;
    // A raw file has no header or type; its bytes are the finished data.
    if (slot->raw) {
        r->ok = 1;
        r->data = bytes;
        return;
    }
    if (!header_ok(slot->path, bytes, size)) return;
    BlobAssetHeader h;
    memcpy(&h, bytes, sizeof h);
    r->type_id = h.asset_type_hash;
    const AssetTypeEntry *type = asset_type_find(s, r->type_id);
    if (const TypeDesc *td = type_table_find_by_hash((u32)h.asset_type_hash)) {
        BlobProblem problem;
        // Offsets and counts are followed only after this check. zero_record_refs and the
        // callbacks repeat none of it.
        if (!blob_check(bytes, size, td, &problem)) {
            char reason[160];
            fmt_buf(reason, sizeof reason, "% at byte %", problem.what, problem.at);
            JX_LOG_ERROR("assets", "invalid asset: %. %", slot->path, reason);
            return;
        }
        // This writes into the blob, so it has to come after the content hash was compared, and
        // before the callbacks so that they find no stale handles.
        zero_record_refs(bytes, td, 0);
    } else if (type && (type->deps || (type->finish && type->finish != asset_finish_in_place))) {
        // Callbacks read counts and offsets from the blob: unchecked bytes never reach them.
        JX_LOG_ERROR("assets", "invalid asset: %. its type % has no reflected record to check it against",
                     slot->path, (u32)h.asset_type_hash);
        return;
    }
    AssetDependencyList *list = &r->deps;
    if (type && type->deps) list = type->deps(&r->deps, bytes, size, s->http_base_url != nullptr, &scratch->alloc);
    // A callback may return a list of its own instead of filling the one it was given; either way,
    // r->deps holds it from here on.
    if (list != &r->deps) r->deps = *list;
    if (r->deps.count) {
        u32 n = r->deps.count;
        // A path the callback could not form (a cooked name too long for it) fails the asset.
        for (u32 i = 0; i < n; i++) {
            if (r->deps.items[i].path) continue;
            JX_LOG_ERROR("assets", "invalid asset: %. dependency % has no usable path", slot->path, i);
            // Emptying the list keeps the result from looking like one with dependencies; with ok
            // still 0, the commit marks the entry failed.
            r->deps = AssetDependencyList{};
            return;
        }
        r->requests = (AssetRequest *)scratch->alloc.alloc(scratch->alloc.user, n * sizeof(AssetRequest), 16, 1);
        r->dep_handles = (AssetHandle *)scratch->alloc.alloc(scratch->alloc.user, n * sizeof(AssetHandle), 16, 1);
        u32 http = s->http_base_url != nullptr;
        for (u32 i = 0; i < n; i++) {
            const AssetDependency *d = &r->deps.items[i];
            AssetRequest *q = &r->requests[i];
            // Locally this is a guess without a disk check, and find_only becomes 1 to say so. The
            // load loop first looks for an asset already known under that path and maps it again
            // with checks only if there is none.
            char *mapped = asset_map_path(d->path, http, &q->find_only, &scratch->alloc);
            // Source mappings lead to cooked blobs, so a raw file, which is wanted as it is, skips
            // them.
            if (!d->raw) mapped = asset_apply_source_mapping(s, mapped, &scratch->alloc);
            q->path = mapped;
            q->path_hash = asset_path_hash(mapped);
            q->raw = d->raw;
            // Either the dependency itself asks for the compressed file or its type does.
            q->compressed = d->compressed ? 1 : asset_type_compressed(s, d->type_id);
        }
        // The finish is put off until the dependencies are ready; the commit calls it through
        // asset_finish_entry.
        r->has_deps = 1;
        r->ok = 1;
        return;
    }
    AssetFinishContext ctx = {};
    ctx.bytes = bytes;
    ctx.size = size;
    ctx.data = bytes;
    ctx.path = slot->path;
    ctx.path_hash = slot->path_hash;
    ctx.type_id = r->type_id;
    ctx.system = s;
    ctx.alloc = &scratch->alloc;
    // Without dependencies the finish runs here, on the loading lane, with scratch as its
    // allocator. The result must point into the blob, because commit_result turns it into an
    // offset from the start of the bytes. Null fails the asset.
    r->data = type && type->finish ? type->finish(&ctx) : bytes;
    r->ok = r->data != nullptr;
}

// ---- starting and finishing slots ---------------------------------------------------------

// 1 when an HTTP request was started.
static u32 asset_start_read(AssetSystem *s, u32 lane, AssetLoadSlot *slot, Scratch *scratch)
{
    const char *path = slot->compressed ? asset_compressed_path(slot->path, ".zst", &scratch->alloc) : slot->path;
    // A local file wins over a download unless http_only is set. Without a base URL the local read
    // is the only way, whether or not the file exists.
    if (!s->http_base_url || (!s->http_only && os_file_exists(path))) {
        // An uncompressed file is read straight into the lane heap, where it stays as the blob. A
        // compressed one is only input for the decoder, so it does not go there.
        slot->read = slot->compressed ? os_start_read_file(path) : os_start_read_file_v2(path, &s->lanes[lane].heap);
        // The file is opened at the start: a read that failed at once on a missing file never
        // started; one that failed on a file that is there is a read error, reported at its poll.
        if (slot->read && os_async_read_poll(slot->read) == OS_ASYNC_READ_FAILED && !os_file_exists(path)) {
            os_async_read_release(slot->read);
            slot->read = nullptr;
        }
        if (slot->read) return 0;
    } else {
        slot->http = os_http_get(fmt_alloc(&scratch->alloc, "%%", s->http_base_url, path).value);
        if (slot->http) return 1;
    }
    JX_LOG_ERROR("assets", "failed to start loading asset: %", slot->path);
    // The slot stays in the table, and the next poll pass turns it into a failed result. That
    // keeps the pending count right, since the slot was counted when it was filled.
    slot->failed = 1;
    return 0;
}

// Where a download may be written: a relative path under cooked/ that cannot climb out of it.
static bool download_path_safe(const char *path)
{
    if (strncmp(path, "cooked/", 7) != 0) return false;
    // Backslashes would act as separators and colons as drive names on Windows, and the segment
    // test below looks at '/' only.
    if (strchr(path, '\\') || strchr(path, ':')) return false;
    // Visits the start of each segment. "cooked/../x" is refused because a segment is exactly
    // "..", while "cooked/..a/x" passes.
    for (const char *seg = path; seg; seg = strchr(seg, '/')) {
        if (*seg == '/') seg++;
        if (seg[0] == '.' && seg[1] == '.' && (seg[2] == '/' || seg[2] == 0)) return false;
    }
    return true;
}

// Turns a finished or failed slot into a result. The slot gives up its request on every path, and
// a return before asset_process_blob leaves a result with ok 0, which the commit records as a
// failure.
static void asset_finish_read(AssetSystem *s, u32 lane, AssetLoadSlot *slot, Scratch *scratch,
                              AssetLoadResult *r)
{
    *r = AssetLoadResult{};
    // Set before anything can fail, so the commit can find the entry even for a failed read.
    r->handle = slot->handle;
    if (slot->failed) return;
    if (slot->http) {
        OsHttpRequest *req = slot->http;
        slot->http = nullptr;
        OsFileData body = {};
        // Any status other than 200 is a failure, even when the transfer itself completed.
        bool done = os_http_poll(req) == OS_HTTP_DONE && os_http_status(req) == 200;
        // The body is about to be copied into scratch, so its length is checked first; a body that
        // is too large fails this asset rather than stopping the program.
        if (!done || !scratch_fits(scratch, __atomic_load_n(&req->body_length, __ATOMIC_ACQUIRE))) {
            os_http_release(req);
            JX_LOG_WARN("assets", "http load failed for asset: %", slot->path);
            return;
        }
        if (!os_http_take_body(req, &body, &scratch->alloc)) { // released either way once done
            JX_LOG_WARN("assets", "http load failed for asset: %", slot->path);
            return;
        }
        const char *path = slot->compressed ? asset_compressed_path(slot->path, ".zst", &scratch->alloc) : slot->path;
        // The download is kept as a local file, so a later asset_start_read finds it and needs no
        // request. What is written is the body as received, still compressed if it came so. The
        // result of the write is not looked at: the load goes on from memory.
        if (!s->http_only) {
            if (!download_path_safe(path)) {
                JX_LOG_ERROR("assets", "http load: refusing to write % outside cooked/", path);
                return;
            }
            String dir = path_parent_dir(string_cstr(path), &scratch->alloc);
            if (dir.len) os_make_directory(dir.value);
            os_write_file(path, body.data, body.size);
        }
        if (slot->compressed) {
            u32 size = 0;
            u8 *bytes = asset_decompress(s, lane, slot->path, body.data, body.size, scratch, &size);
            if (!bytes) {
                JX_LOG_WARN("assets", "http load failed for asset: %", slot->path);
                return;
            }
            // Owner lane + 1 names the lane heap the decoder wrote to; 0 stands for the system
            // heap.
            asset_process_blob(s, slot, bytes, size, (u8)(lane + 1), 0, scratch, r);
        } else {
            // An uncompressed body lives in scratch, so it is flagged as such and commit_result
            // copies it to the system heap.
            asset_process_blob(s, slot, body.data, body.size, 0, 1, scratch, r);
        }
        return;
    }
    OsAsyncRead *read = slot->read;
    slot->read = nullptr;
    if (os_async_read_poll(read) != OS_ASYNC_READ_DONE) {
        JX_LOG_WARN("assets", "file read error for asset: %", slot->path);
        os_async_read_release(read);
        return;
    }
    OsFileData file = {};
    if (slot->compressed) {
        i64 n = os_async_read_bytes(read);
        // The tests run in this order so that the copy into scratch is not tried for a negative
        // length or one that does not fit.
        if (n < 0 || !scratch_fits(scratch, (u64)n) || !os_async_read_take_copy(read, &file, &scratch->alloc)) {
            JX_LOG_WARN("assets", "failed to get file data for asset: %", slot->path);
            os_async_read_release(read);
            return;
        }
        u32 size = 0;
        u8 *bytes = asset_decompress(s, lane, slot->path, file.data, file.size, scratch, &size);
        // When decoding fails, r keeps its empty state and the asset fails at the commit.
        if (bytes) asset_process_blob(s, slot, bytes, size, (u8)(lane + 1), 0, scratch, r);
        return;
    }
    if (!os_async_read_take(read, &file)) {
        JX_LOG_WARN("assets", "failed to get file data for asset: %", slot->path);
        os_async_read_release(read);
        return;
    }
    // asset_start_read gave this read the lane heap as its target, hence the same owner value as
    // for a decompressed blob.
    asset_process_blob(s, slot, file.data, file.size, (u8)(lane + 1), 0, scratch, r);
}

// ---- the load loop of one lane record -----------------------------------------------------

struct ResultList {
    AssetLoadResult *items;
    u32 count;
    u32 capacity;
};

static AssetLoadResult *result_push(ResultList *list, Scratch *scratch)
{
    // Growing may move the list, so a pointer returned earlier must not be kept across another
    // push. The capacity runs 64, 128, 256 and so on.
    if (list->count == list->capacity) {
        u32 cap = list->capacity ? list->capacity * 2 : RESULTS_INITIAL;
        // Grows in place while the list is the arena's last block, else moves with its contents.
        list->items = (AssetLoadResult *)arena_realloc(scratch->arena, list->items, (u64)cap * sizeof(AssetLoadResult), 0);
        list->capacity = cap;
    }
    // The new record is not initialised here; asset_finish_read begins by resetting it.
    return &list->items[list->count++];
}

// Downloads can outlive a frame, and their assets may have been released meanwhile. Such requests
// are dropped before the loop starts, so they take no slot. Local reads need no such pass, since a
// load task does not return while it has any.
static void drop_released_downloads(AssetSystem *s, AssetLaneState *l)
{
    asset_lock(s);
    for (u32 i = 0; i < l->slot_count;) {
        AssetLoadSlot *slot = &l->slots[i];
        // A handle whose entry is gone finds nothing. The index moves on only for slots that stay,
        // because a removed slot is replaced by the last one, which still has to be looked at.
        if (!slot->http || asset_entry(s, slot->handle)) {
            i++;
            continue;
        }
        os_http_release(slot->http);
        l->http_count--;
        s->http_in_flight--;
        *slot = l->slots[--l->slot_count];
    }
    asset_unlock(s);
}

// Runs one lane record until there is nothing left that it should wait for. Each round polls the
// slots, then under one lock requests dependencies, updates the shared counters, refills from the
// queue and decides whether to stop or wait, and then starts the new reads outside the lock. The
// slots belong to this task; the queue, the entries, pending and http_in_flight are shared and
// change only under the lock.
static AssetLaneResults asset_lane_load(AssetSystem *s, u32 lane)
{
    AssetLaneState *l = &s->lanes[lane];
    Scratch scratch = scratch_make();
    ResultList results = {};
    const u32 limit = s->max_in_flight_per_lane;
    // Downloads started in the last round whose move from pending to http_in_flight still has to
    // be made under the lock.
    u32 http_started = 0;
    if (l->http_count) drop_released_downloads(s, l);

    for (;;) {
        // Poll: every slot that is no longer in flight becomes a result.
        u32 pass_first = results.count;
        u32 file_done = 0, http_done = 0;
        u32 any_file = 0;
        for (u32 i = 0; i < l->slot_count;) {
            AssetLoadSlot *slot = &l->slots[i];
            // A slot that failed to start has no request to poll and goes straight to being a
            // result.
            if (!slot->failed) {
                u32 st = slot->http ? os_http_poll(slot->http) : os_async_read_poll(slot->read);
                if (st == (slot->http ? (u32)OS_HTTP_RUNNING : (u32)OS_ASYNC_READ_PENDING)) {
                    any_file |= slot->read != nullptr;
                    i++;
                    continue;
                }
            }
            // Remembered now because asset_finish_read clears slot->http. A slot that failed to
            // start has neither request and counts as a file, which matches the pending count it
            // still holds.
            bool was_http = slot->http != nullptr;
            asset_finish_read(s, lane, slot, &scratch, result_push(&results, &scratch));
            was_http ? http_done++ : file_done++;
            *slot = l->slots[--l->slot_count];
        }
        l->http_count -= http_done;
        u32 completed = file_done + http_done;

        // With all slots busy and nothing finished, there is nothing to publish or refill, so the
        // lane waits briefly without taking the lock. A download started last round rules this
        // out, since its counter change is still owed. With downloads only, the code goes on to
        // the stop test instead.
        if (completed == 0 && http_started == 0 && l->slot_count == limit && any_file) {
            for (u32 i = 0; i < l->slot_count; i++)
                if (l->slots[i].read) {
                    os_async_read_wait(l->slots[i].read, IDLE_WAIT_US);
                    break;
                }
            continue;
        }

        asset_lock(s);
        u32 missing = 0, created = 0;
        for (u32 k = pass_first; k < results.count; k++) {
            AssetLoadResult *r = &results.items[k];
            if (!r->has_deps) continue;
            for (u32 d = 0; d < r->deps.count; d++) {
                AssetRequest *q = &r->requests[d];
                // The path is final, so the request may create an entry, and created tells whether
                // sleeping lanes should be woken.
                if (!q->find_only) {
                    r->dep_handles[d] = asset_find_or_create(s, q, &created);
                    continue;
                }
                AssetHandle h = asset_path_find(s, q->path, q->path_hash, q->raw);
                // An asset already known under the guessed path is used as it is and gains a
                // reference. Otherwise the handle stays 0 and the path is worked out again after
                // the lock is released.
                if (h) asset_entry(s, h)->ref_count++;
                else missing++;
                r->dep_handles[d] = h;
            }
        }
        // pending keeps the other lanes from stopping. While dependencies are still missing, the
        // finished files stay counted, because otherwise a lane could see an empty queue and no
        // pending work just before new requests arrive.
        if (!missing) s->pending -= file_done;
        // A slot counts as pending from the refill on. Once it proves to be a download it moves to
        // http_in_flight, so that lanes do not hold the frame for it.
        s->pending -= http_started;
        s->http_in_flight += http_started;
        s->http_in_flight -= http_done;

        // Refill from the request queue.
        u32 added_first = l->slot_count;
        while (l->slot_count < limit && s->queue_read < s->queue.count) {
            AssetHandle h = s->queue.items[s->queue_read++];
            AssetEntry *e = asset_entry(s, h);
            // A queued handle may have been released or already handled in the meantime; it is
            // dropped without using a slot.
            if (!e || e->state != ASSET_STATE_QUEUED) continue;
            e->state = ASSET_STATE_LOADING;
            AssetLoadSlot *slot = &l->slots[l->slot_count++];
            *slot = AssetLoadSlot{h, e->path, e->path_hash, e->raw, e->compressed, 0, nullptr, nullptr};
            // Counted under the same lock that took the handle off the queue, so no lane can see
            // it in neither place.
            s->pending++;
        }
        if (s->queue_read == s->queue.count) {
            // The list is read from the front without removing anything. Once at least 1024
            // handles and half of the list have been read, the rest moves down: with 1500 of 2500
            // read, the remaining 1000 go to the start.
            s->queue.count = s->queue_read = 0;
        } else if (s->queue_read >= QUEUE_COMPACT_MIN && s->queue_read * 2 >= s->queue.count) {
            u32 left = s->queue.count - s->queue_read;
            memmove(s->queue.items, s->queue.items + s->queue_read, left * sizeof(AssetHandle));
            s->queue.count = left;
            s->queue_read = 0;
        }

        // Slots that are not downloads under way, including those just filled and not yet started.
        u32 outstanding = l->slot_count - l->http_count;
        bool queue_empty = s->queue_read == s->queue.count;
        bool done = false;
        // Two ways to stop. Either the queue is empty and no lane has local work pending, or
        // handles remain but each of this lane's slots holds a running download. In the second
        // case the handles stay queued rather than holding up the frame.
        if (!missing && !outstanding)
            done = (queue_empty && s->pending == 0) || (!queue_empty && l->slot_count == limit);
        // Lanes sleep until there is new work to take or nothing left to wait for, so those are
        // the two events that wake them.
        if (s->lanes_waiting && (created || s->pending == 0)) asset_wake_lanes(s);
        bool waited = false;
        // This lane has nothing to do, but another lane's pending read may still queue
        // dependencies, so it sleeps instead of leaving.
        if (!missing && !outstanding && !done) {
            s->lanes_waiting++;
            os_cond_wait(s->cond, s->lock, COND_WAIT_US);
            s->lanes_waiting--;
            waited = true;
        }
        asset_unlock(s);
        if (done) break;
        // The counts were published above, so the reads started below begin again from 0.
        http_started = 0;
        // A lane waits only when it has no outstanding slot, so no newly filled slot is skipped by
        // starting over here.
        if (waited) continue;

        // The existence checks go to the disk, so they run between two locked sections and do not
        // block the other lanes.
        if (missing) {
            // Dependencies not found under their unchecked cooked form: map them again with
            // the existence checks, then request them.
            for (u32 k = pass_first; k < results.count; k++) {
                AssetLoadResult *r = &results.items[k];
                if (!r->has_deps) continue;
                for (u32 d = 0; d < r->deps.count; d++) {
                    if (!r->requests[d].find_only || r->dep_handles[d]) continue;
                    const AssetDependency *dep = &r->deps.items[d];
                    AssetRequest *q = &r->requests[d];
                    char *mapped = asset_map_path(dep->path, s->http_base_url != nullptr, nullptr, &scratch.alloc);
                    if (!dep->raw) mapped = asset_apply_source_mapping(s, mapped, &scratch.alloc);
                    q->path = mapped;
                    q->path_hash = asset_path_hash(mapped);
                    q->compressed = dep->compressed ? 1 : asset_type_compressed(s, dep->type_id);
                    q->type_id = 0;
                    // The path is now settled, so asset_find_or_create may make the entry.
                    q->find_only = 0;
                }
            }
            // Another lane may have created the same asset while the lock was free; finding or
            // creating covers both cases. Handles found in the first pass are skipped, so they do
            // not gain a second reference.
            asset_lock(s);
            created = 0;
            for (u32 k = pass_first; k < results.count; k++) {
                AssetLoadResult *r = &results.items[k];
                if (!r->has_deps) continue;
                for (u32 d = 0; d < r->deps.count; d++)
                    if (!r->dep_handles[d]) r->dep_handles[d] = asset_find_or_create(s, &r->requests[d], &created);
            }
            // The reduction put off above: the new requests are in place, so the finished files
            // can stop counting as pending.
            s->pending -= file_done;
            if (s->lanes_waiting && (created || s->pending == 0)) asset_wake_lanes(s);
            asset_unlock(s);
        }

        // Opening files and starting requests happens outside the lock. Only the slots added in
        // this round are started.
        for (u32 i = added_first; i < l->slot_count; i++) {
            if (asset_start_read(s, lane, &l->slots[i], &scratch)) {
                l->http_count++;
                http_started++;
            }
        }

        // A round that finished nothing and started nothing would otherwise spin. The lane waits
        // briefly on its first local read, or sleeps if it has none.
        if (completed == 0 && added_first == l->slot_count) {
            OsAsyncRead *first = nullptr;
            for (u32 i = 0; i < l->slot_count && !first; i++) first = l->slots[i].read;
            if (first) os_async_read_wait(first, IDLE_WAIT_US);
            else os_sleep_us(IDLE_WAIT_US);
        }
    }
    // The items stay in the scratch arena, so the commit has to use them before that memory is
    // reused.
    return AssetLaneResults{results.items, results.count};
}

// ---- commit -------------------------------------------------------------------------------

static void call_ready(AssetEntry *e, AssetHandle h)
{
    if (!e->on_ready) return;
    // The info is filled before the call, because the callback may move the entry table and leave
    // e pointing at old memory.
    AssetReadyInfo info = {h, e->data, e->size, e->user};
    e->on_ready(&info);
}

// Finishes an asset whose dependencies are all ready. It runs in the commit, with the system's own
// allocator, unlike the finish in asset_process_blob that uses scratch. A type without a finish
// gets its bytes as data.
static void asset_finish_entry(AssetSystem *s, AssetEntry *e, AssetHandle h)
{
    const AssetTypeEntry *type = asset_type_find(s, e->type_id);
    void *data = e->bytes;
    if (type && type->finish) {
        AssetFinishContext ctx = {e->bytes, e->size, e->bytes, e->path, e->path_hash, e->type_id,
                                  e->deps, e->dep_count, s, &s->alloc};
        data = type->finish(&ctx);
    }
    e->data = data;
    // The state is set before the callback runs, so a callback that asks for it sees the asset as
    // ready.
    e->state = data ? ASSET_STATE_READY : ASSET_STATE_FAILED;
    if (data) call_ready(e, h); // may grow the entry table: e is not used after this
}

// Moves one result into its entry and decides who owns the bytes afterwards. The entry may be gone
// if the asset was released while loading; its bytes are then freed like those of a refused blob.
static void commit_result(AssetSystem *s, const AssetLoadResult *r)
{
    AssetEntry *e = asset_entry(s, r->handle);
    bool keep = false;
    if (e && r->ok) {
        u8 *bytes = r->bytes;
        u8 owner = r->owner;
        if (r->bytes_in_scratch) {
            // A size of 0 still asks for one byte, so that null can only mean that the heap is
            // full.
            bytes = (u8 *)s->alloc.alloc(s->alloc.user, r->size ? r->size : 1, 16, 0);
            if (!bytes) {
                JX_LOG_ERROR("assets",
                             "asset %: % does not fit the asset system heap (AssetSystemCreateDesc.reserve_size)",
                             e->path, fmt_bytes(r->size));
                e->state = ASSET_STATE_FAILED;
                // Nothing to free on this path: the bytes are in scratch.
                return;
            }
            if (r->size) memcpy(bytes, r->bytes, r->size); // an empty raw download has no body
            owner = 0;
        }
        keep = true;
        e->bytes = bytes;
        e->owner = owner;
        e->size = r->size;
        e->type_id = r->type_id;
        if (r->has_deps) {
            u32 n = r->deps.count;
            // The handles were collected in scratch, so the entry gets its own copy that lasts
            // beyond the tick.
            e->deps = (AssetHandle *)s->alloc.alloc(s->alloc.user, n * sizeof(AssetHandle), 16, 0);
            JX_ASSERTF(e->deps, "assert triggered: asset system heap full keeping % dependencies", n);
            memcpy(e->deps, r->dep_handles, n * sizeof(AssetHandle));
            e->dep_count = n;
            e->deps_ready = 0;
            for (u32 i = 0; i < n; i++) e->deps_ready += asset_get_state(s, e->deps[i]) == ASSET_STATE_READY;
            // The dependencies may all have been ready already, for instance when other assets
            // brought them in earlier; then there is no need to wait.
            if (e->deps_ready == n) {
                asset_finish_entry(s, e, r->handle);
            } else {
                e->state = ASSET_STATE_WAITING;
                *asset_list_push(&s->waiting, &s->alloc) = r->handle;
            }
        } else {
            // The data pointer was made against the old location. Keeping its distance from the
            // start makes it right for a copy too: data 64 bytes into r->bytes ends up 64 bytes
            // into bytes. When nothing was copied, the pointer does not change.
            e->data = bytes + ((u8 *)r->data - r->bytes);
            e->state = ASSET_STATE_READY;
            call_ready(e, r->handle);
        }
    } else if (e) {
        e->state = ASSET_STATE_FAILED;
    }
    // Bytes no entry took over go back to their owner's heap; those in scratch are left to the
    // arena.
    if (!keep && !r->bytes_in_scratch) asset_free_bytes(s, r->bytes, r->owner);
}

// One pass over the waiting list; true when it changed anything.
static bool resolve_waiting(AssetSystem *s)
{
    bool changed = false;
    // Runs backwards because a removed item is replaced by the last one, which this pass has
    // already looked at.
    for (u32 i = s->waiting.count; i-- > 0;) {
        AssetHandle h = s->waiting.items[i];
        AssetEntry *e = asset_entry(s, h);
        // The asset was released or settled in another way, so only its place in the list has to
        // go.
        if (!e || e->state != ASSET_STATE_WAITING) {
            s->waiting.items[i] = s->waiting.items[--s->waiting.count];
            changed = true;
            continue;
        }
        // dep_count stands for "no failure found", as it is one past the last valid index.
        u32 ready = 0, failed_index = e->dep_count;
        for (u32 d = 0; d < e->dep_count; d++) {
            u32 st = asset_get_state(s, e->deps[d]);
            ready += st == ASSET_STATE_READY;
            // A state of 0 counts as a failure too. Only the first failed dependency is
            // remembered, for the log line.
            if ((st == ASSET_STATE_FAILED || st == 0) && failed_index == e->dep_count) failed_index = d;
        }
        e->deps_ready = ready;
        if (failed_index < e->dep_count) {
            // While loading work remains the asset keeps waiting: a ready callback may queue more.
            if (s->queue_read != s->queue.count || s->pending || s->http_in_flight) continue;
            AssetEntry *dep = asset_entry(s, e->deps[failed_index]);
            JX_LOG_ERROR("assets", "dependency failed for asset '%' (type='%', %/% deps ready): dep[%]='%' (type='%')",
                         e->path, asset_type_name(e->type_id), ready, e->dep_count, failed_index,
                         dep ? dep->path : "<missing>", dep ? asset_type_name(dep->type_id) : "<unknown>");
            // The item is removed below and the pass reports a change, so the next pass lets
            // assets that wait for this one fail in turn.
            e->state = ASSET_STATE_FAILED;
        } else if (ready == e->dep_count) {
            // Removed before the finish runs, because its ready callback may change the waiting
            // list.
            s->waiting.items[i] = s->waiting.items[--s->waiting.count];
            asset_finish_entry(s, e, h);
            changed = true;
            continue;
        } else {
            continue;
        }
        s->waiting.items[i] = s->waiting.items[--s->waiting.count];
        changed = true;
    }
    return changed;
}

static void asset_commit(AssetSystem *s, u32 lanes)
{
    // The results of all lanes go into their entries first, so the waiting list is examined with
    // every new state in place.
    for (u32 lane = 0; lane < lanes; lane++)
        for (u32 i = 0; i < s->results[lane].count; i++) commit_result(s, &s->results[lane].items[i]);
    // One asset becoming ready can release another. If A waits for B and B for C, C's arrival
    // finishes B and then A, in the same pass or the next, depending on their order in the list.
    // The loop ends with the first pass that changes nothing.
    while (resolve_waiting(s)) {
    }
    // The items live in the lanes' scratch memory and must not be reached after the commit.
    for (u32 lane = 0; lane < lanes; lane++) s->results[lane] = AssetLaneResults{};
}

// ---- the tick -----------------------------------------------------------------------------

static void asset_load_task(void *user)
{
    AssetTaskRecord *rec = (AssetTaskRecord *)user;
    rec->system->results[rec->lane] = asset_lane_load(rec->system, rec->lane);
}

static void asset_commit_task(void *user)
{
    AssetTaskRecord *rec = (AssetTaskRecord *)user;
    // In the commit's record, the lane field holds the number of lanes, not an index.
    asset_commit(rec->system, rec->lane);
}

// Called by every lane each frame. The main lane adds one load task per lane record and the
// commit; then all lanes run the queue together, so a load task may run on another lane than the
// one its record is numbered for.
void asset_system_update(AssetSystem *s)
{
    bool main = is_main_thread();
    TempScope scope = {};
    if (main) {
        // Gives back what the main lane took from its scratch arena during the tick. It may close
        // only after the queue has run, since the commit reads results from there.
        scope = temp_scope_begin(scratch_arena(nullptr));
        // Sized for JX_MAX_LANES, so lane_count must not exceed it.
        MCRTaskHandle loads[JX_MAX_LANES];
        for (u32 i = 0; i < s->lane_count; i++) {
            // The records are kept in the system because the tasks use them through a pointer,
            // possibly on another lane.
            s->task_records[i] = AssetTaskRecord{s, i};
            loads[i] = mcr_task_add(&s->tasks, asset_load_task, &s->task_records[i], nullptr, 0);
        }
        s->task_records[s->lane_count] = AssetTaskRecord{s, s->lane_count};
        // The load tasks are passed as dependencies, so the commit starts when all of them have
        // returned and no lane is still filling its results.
        mcr_task_add(&s->tasks, asset_commit_task, &s->task_records[s->lane_count], loads, s->lane_count);
    }
    mcr_queue_run(&s->tasks);
    if (main) {
        // Runs after the commit, on the main lane alone, so it sees the entries as this tick left
        // them.
        asset_build_catalog_index(s);
        temp_scope_end(scope);
    }
}
