// Symbol maps: probe with HEAD, read, hash in slices, PUT the ones the store lacks.
#include "engine/diag/crash_upload.h"

#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_async_read.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_log.h"

#include <string.h>

// Offers each symbol map to the store and uploads those it does not have. A HEAD request probes
// for the map; 200 skips it, while 404 leads on to reading the file, hashing it a slice per pump
// and sending it with PUT. symbol_upload_pump drives these states, and both next_map and fail_map
// return to the probe with the next index. The file's bytes stay in file_arena from the read until
// one of those two resets it. A failed map is counted and does not stop the others.
enum SymbolState : u32 {
    SYMBOL_PROBE = 0,
    SYMBOL_PROBING = 1,
    SYMBOL_READING = 2,
    SYMBOL_HASHING = 3,
    SYMBOL_UPLOADING = 4,
    SYMBOL_DONE = 5,
};

// Copies the base URL, key and item strings into the service's arena, so the description need not
// outlive this call.
SymbolUploader *symbol_upload_start(const SymbolUploadDesc *desc)
{
    if (!desc || !desc->items || desc->item_count == 0 || !diag_key_ok(desc->api_key)) return nullptr;
    const char *base = diag_base_url(desc->base_url);
    if (!base) return nullptr;
    Allocator al;
    Arena *arena = nullptr;
    SymbolUploader *s =
        (SymbolUploader *)diag_service_create(JX_MB(1), "symbol upload", sizeof(SymbolUploader), &arena, &al);
    if (!s) return nullptr;
    s->arena = arena;
    s->base_url = diag_strdup(&al, base);
    s->bearer = (char *)fmt_alloc(&al, "Bearer %", desc->api_key).value;
    s->items = (SymbolUploadItem *)al.alloc(al.user, (u64)desc->item_count * sizeof(SymbolUploadItem), 16, 1);
    for (u32 i = 0; i < desc->item_count; ++i) {
        const SymbolUploadItem &in = desc->items[i];
        s->items[i] = {diag_strdup(&al, in.path), diag_strdup(&al, in.module_id), diag_strdup(&al, in.name),
                       diag_strdup(&al, in.kind)};
    }
    s->item_count = desc->item_count;
    // Zero selects the default; a slice of zero bytes would leave the hashing state without
    // progress.
    s->hash_chunk = desc->hash_chunk ? desc->hash_chunk : SYMBOL_HASH_CHUNK;
    s->sha_hex = (char *)al.alloc(al.user, DIAG_SHA512_HEX_CAPACITY, 16, 1);
    s->file_arena = diag_work_arena(JX_GB(1), "symbol map", &s->file_alloc);
    if (!s->file_arena) {
        arena_destroy(arena);
        return nullptr;
    }
    s->state = SYMBOL_PROBE;
    return s;
}

// Builds the URL for the item at index, which must be below item_count. The text belongs to the
// given allocator.
char *symbol_upload_url(SymbolUploader *s, Allocator *allocator)
{
    const SymbolUploadItem &it = s->items[s->index];
    StringBuilder sb;
    sb_create(&sb, 256, allocator);
    sb_appendf(&sb, "%/v1/symbols/", s->base_url);
    diag_url_encode(&sb, it.module_id, (u32)strlen(it.module_id));
    sb_append_char(&sb, '/');
    diag_url_encode(&sb, it.name, (u32)strlen(it.name));
    return sb_data(&sb);
}

// Run this only when no read or request is in flight, since it resets the memory they use. The
// index may now equal item_count; the next probe step notices that.
static void next_map(SymbolUploader *s)
{
    arena_reset(s->file_arena);
    s->file_data = nullptr;
    s->file_size = 0;
    ++s->index;
    s->state = SYMBOL_PROBE;
}

// The item is logged before next_map moves the index. Aborting the digest is harmless when none is
// running, so any state can fail through here.
static void fail_map(SymbolUploader *s, const char *reason)
{
    const SymbolUploadItem &it = s->items[s->index];
    JX_LOG_WARN("lib", "symbols: % (%) not stored: %", it.name, it.module_id, reason);
    diag_sha512_abort(&s->sha);
    ++s->failed;
    next_map(s);
}

// The URL sits in scratch memory that is given back as soon as the request has started. The body
// does not: it lies in file_arena and stays there while the upload runs.
static OsHttpRequest *start_request(SymbolUploader *s, u32 method, const OsHttpHeader *headers, u32 count,
                                    const void *body, u32 size)
{
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    Allocator al;
    arena_allocator(&al, scratch);
    OsHttpRequestDesc d = {};
    d.method = method;
    d.url = symbol_upload_url(s, &al);
    d.headers = headers;
    d.header_count = count;
    d.body = body;
    d.body_size = size;
    OsHttpRequest *r = os_http_start(&d);
    temp_scope_end(scope);
    return r;
}

// Advances one state a call. Returns 0 while work remains, 1 when finished with no failures (also
// for null) and 2 when at least one map failed.
int symbol_upload_pump(SymbolUploader *s)
{
    if (!s) return 1;
    char reason[128];
    switch (s->state) {
    case SYMBOL_PROBE: {
        if (s->index >= s->item_count) {
            s->state = SYMBOL_DONE;
            break;
        }
        // Checking the file first spares a request for a map that could not be uploaded anyway.
        OsFileInfo info = os_file_info(s->items[s->index].path);
        if (!info.exists || info.size == 0) {
            fail_map(s, "the file is missing");
        } else if (info.size > SYMBOL_MAP_MAX_BYTES) {
            fmt_buf(reason, sizeof reason, "% bytes is over the % byte limit", info.size, SYMBOL_MAP_MAX_BYTES);
            fail_map(s, reason);
        } else {
            OsHttpHeader auth = {"Authorization", s->bearer};
            s->request = start_request(s, OS_HTTP_HEAD, &auth, 1, nullptr, 0);
            if (s->request) s->state = SYMBOL_PROBING;
            else fail_map(s, "could not start the request");
        }
        break;
    }
    case SYMBOL_PROBING: {
        i32 status = diag_http_outcome(&s->request);
        if (status == DIAG_HTTP_RUNNING) break;
        if (status == 200) {
            ++s->already_stored;
            // Only a 404 leads to reading the file. Other answers, including -1 for none, fail
            // this map alone.
            next_map(s);
        } else if (status == 404) {
            arena_reset(s->file_arena);
            s->read = os_start_read_file_v2(s->items[s->index].path, &s->file_alloc);
            if (s->read) s->state = SYMBOL_READING;
            else fail_map(s, "could not read the file");
        } else {
            fmt_buf(reason, sizeof reason, "the store answered %", status);
            fail_map(s, reason);
        }
        break;
    }
    case SYMBOL_READING: {
        if (os_async_read_poll(s->read) == OS_ASYNC_READ_PENDING) break;
        OsFileData data = {};
        if (!os_async_read_take(s->read, &data)) os_async_read_release(s->read);
        s->read = nullptr;
        // The size is tested again because the file may have changed since the probe. The digest
        // starts last in the chain, so none is begun for data that was turned down.
        if (!data.ok || data.size == 0 || data.size > SYMBOL_MAP_MAX_BYTES || !diag_sha512_begin(&s->sha)) {
            fail_map(s, "could not read the file");
            break;
        }
        s->file_data = data.data;
        s->file_size = data.size;
        s->hashed = 0;
        s->state = SYMBOL_HASHING;
        break;
    }
    case SYMBOL_HASHING: {
        // The last slice is whatever is left: 10 bytes with a chunk of 4 are hashed as 4, 4 and 2.
        // The pump that takes the last slice also finishes the digest and starts the upload.
        u32 left = s->file_size - s->hashed;
        u32 n = left < s->hash_chunk ? left : s->hash_chunk;
        diag_sha512_update(&s->sha, s->file_data + s->hashed, n);
        s->hashed += n;
        if (s->hashed < s->file_size) break;
        diag_sha512_finish(&s->sha, s->sha_hex);
        const SymbolUploadItem &it = s->items[s->index];
        OsHttpHeader headers[4] = {{"Authorization", s->bearer},
                                   {"X-Symbol-Kind", it.kind},
                                   {"X-Content-SHA512", s->sha_hex},
                                   {"Content-Type", "application/octet-stream"}};
        s->request = start_request(s, OS_HTTP_PUT, headers, 4, s->file_data, s->file_size);
        if (s->request) s->state = SYMBOL_UPLOADING;
        else fail_map(s, "could not start the upload");
        break;
    }
    case SYMBOL_UPLOADING: {
        i32 status = diag_http_outcome(&s->request);
        if (status == DIAG_HTTP_RUNNING) break;
        // 201 counts as a new upload and adds to the byte total; 200 counts as already stored,
        // though the body was sent.
        if (status == 201 || status == 200) {
            if (status == 201) {
                ++s->uploaded;
                s->bytes_uploaded += s->file_size;
            } else {
                ++s->already_stored;
            }
            next_map(s);
        } else {
            fmt_buf(reason, sizeof reason, "the upload answered %", status);
            fail_map(s, reason);
        }
        break;
    }
    default: break;
    }
    if (s->state != SYMBOL_DONE) return 0;
    return s->failed ? 2 : 1;
}

// Works in any state: whatever is in flight is cancelled before file_arena goes, and the arena
// holding s itself is destroyed last.
void symbol_upload_shutdown(SymbolUploader *s)
{
    if (!s) return;
    diag_io_cancel(&s->request, &s->read);
    diag_sha512_abort(&s->sha);
    arena_destroy(s->file_arena);
    arena_destroy(s->arena);
}
