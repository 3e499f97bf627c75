// The bug-report uploader.
#include "engine/diag/report_upload.h"

#include "engine/diag/diag_store.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_async_read.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_log.h"

#include <string.h>

// Address space only: pages are committed as the list needs them.
static const u64 LIST_ARENA_RESERVE = JX_MB(64);

// A report goes from claim to read to post, then back to claim for the next index. Trouble with
// one file skips that file; a request that cannot start, or an answer that settles nothing, goes
// straight to done.
enum ReportState : u32 { REPORT_CLAIM = 0, REPORT_READ = 1, REPORT_POST = 2, REPORT_DONE = 3 };

static const u32 TIMEOUT_S = 10;
static const u64 FILE_ARENA_RESERVE = JX_MB(64);
// Larger reports could not be read into the file arena; they wait in pending.
static const u64 REPORT_MAX_BYTES = FILE_ARENA_RESERVE - JX_KB(64);
static const char SUFFIX[] = ".jxreport";

// Tests the end of the name only, so "a.jxreport.claim-5" does not match and a claim held by
// another process is not listed.
static bool is_report(const char *path)
{
    u64 n = strlen(path), m = sizeof SUFFIX - 1;
    return n >= m && memcmp(path + n - m, SUFFIX, m) == 0;
}

// The pending folder may hold any number of files: start-up walks it in fixed memory.
struct PendingWalk {
    const char *folder;
    u64 now;
    Allocator *al;
    char **reports;
    u32 count;
    // Each visit overwrites this buffer, so a path that must outlast the visit has to be copied.
    char path[DIAG_PATH_CAPACITY + 256];
};

// Null when the joined path was cut, so no caller acts on a shortened name that could belong to
// another file.
static const char *walk_path(PendingWalk *w, const char *name)
{
    u32 cut = 0;
    fmt_format(w->path, sizeof w->path, "%/%", fmt_args(w->folder, name).args(), &cut);
    return cut ? nullptr : w->path;
}

static u32 recover_visit(void *user, const char *name, u32, u32 attributes)
{
    PendingWalk *w = (PendingWalk *)user;
    if (attributes & OS_FILE_ATTR_DIRECTORY || !diag_claim_split(name, nullptr, nullptr)) return 1;
    // The last argument 0 takes the claim's age from the file's modification time, not from the
    // digits in its name.
    if (const char *p = walk_path(w, name)) diag_recover_claim(p, w->now, 0);
    return 1;
}

// Reports too large to send are passed over here (and stay in pending), so they never take the
// places of those that can go.
static u32 report_visit(void *user, const char *name, u32, u32 attributes)
{
    PendingWalk *w = (PendingWalk *)user;
    if (attributes & OS_FILE_ATTR_DIRECTORY || !is_report(name)) return 1;
    const char *p = walk_path(w, name);
    if (!p) return 1;
    u64 size = os_file_size(p);
    if (size > REPORT_MAX_BYTES) {
        JX_LOG_WARN("lib", "report: % is % bytes; not sent", p, size);
        return 1;
    }
    w->reports[w->count++] = diag_strdup(w->al, p);
    // Returning 0 ends the walk at the 64th report, which also keeps count inside the array that
    // report_start allocates.
    return w->count < REPORT_MAX_PER_RUN;
}

ReportUploader *report_start(const char *base_url, const char *api_key, const char *store_root)
{
    if (!diag_key_ok(api_key)) return nullptr;
    const char *base = diag_base_url(base_url);
    if (!base) return nullptr;
    char root[DIAG_PATH_CAPACITY];
    if (!diag_resolve_root(store_root, root, sizeof root)) return nullptr;
    // The pending list grows with what other runs left; a full arena would end the process.
    Allocator al;
    Arena *arena = nullptr;
    // The record lives inside the arena it points to, so destroying that arena on a failure path
    // also frees u and its strings.
    ReportUploader *u = (ReportUploader *)diag_service_create(LIST_ARENA_RESERVE, "report uploader",
                                                              sizeof(ReportUploader), &arena, &al);
    if (!u) return nullptr;
    u->arena = arena;
    u->pending_dir = (char *)fmt_alloc(&al, "%/reports/pending", root).value;
    u->sent_dir = (char *)fmt_alloc(&al, "%/reports/sent", root).value;
    if (!os_make_directory(u->pending_dir) || !os_make_directory(u->sent_dir)) {
        arena_destroy(arena);
        return nullptr;
    }
    u->file_arena = diag_work_arena(FILE_ARENA_RESERVE, "report file", &u->file_alloc);
    if (!u->file_arena) {
        arena_destroy(arena);
        return nullptr;
    }
    u->endpoint = (char *)fmt_alloc(&al, "%/v1/reports", base).value;
    u->bearer = (char *)fmt_alloc(&al, "Bearer %", api_key).value;
    u->sha_hex = (char *)al.alloc(al.user, DIAG_SHA512_HEX_CAPACITY, 16, 1);

    // Claims are put back before the reports are chosen, so a report a dead run held is sent.
    PendingWalk w = {u->pending_dir, diag_now_ms(), &al, nullptr, 0, {}};
    diag_walk(u->pending_dir, recover_visit, &w);
    w.reports = (char **)al.alloc(al.user, REPORT_MAX_PER_RUN * sizeof(char *), 16, 1);
    diag_walk(u->pending_dir, report_visit, &w);
    u->reports = w.reports;
    u->report_count = w.count;
    u->state = REPORT_CLAIM;
    return u;
}

OsHttpRequest *report_post(const char *endpoint, const char *bearer, const void *body, u32 size, char *hex)
{
    sha512_hex(body, size, hex);
    OsHttpHeader headers[3] = {{"Authorization", bearer},
                               {"X-Content-SHA512", hex},
                               {"Content-Type", "application/octet-stream"}};
    OsHttpRequestDesc d = {};
    d.method = OS_HTTP_POST;
    d.url = endpoint;
    d.headers = headers;
    d.header_count = 3;
    d.body = body;
    d.body_size = size;
    d.connect_timeout_s = TIMEOUT_S;
    d.idle_timeout_s = TIMEOUT_S;
    return os_http_start(&d);
}

// The claimed file is gone from pending whether or not the move succeeds, so the caller just drops
// its claim. Pruning comes after the move so that the new file counts towards the limit. The 0
// leaves its modification time alone, and pruning orders by that time.
void report_finish(const char *claimed_path, const char *sent_dir, const char *name)
{
    diag_move_to_sent(claimed_path, sent_dir, name, 0);
    diag_prune_oldest(sent_dir, DIAG_SENT_KEEP);
}

// Undoes a claim, and does nothing when none is held. claimed_path is cleared even if the rename
// fails; the file then keeps its claim name until a later start recovers it.
static void put_back(ReportUploader *u)
{
    if (!u->claimed_path) return;
    os_move_file(u->claimed_path, u->pending_path);
    u->claimed_path = nullptr;
}

static void step_claim(ReportUploader *u)
{
    if (u->index >= u->report_count) {
        u->state = REPORT_DONE;
        return;
    }
    u->pending_path = u->reports[u->index];
    if (!is_report(u->pending_path)) {
        ++u->index;
        return;
    }
    // Measured again because the file may have grown since the list was made at start-up.
    u64 size = os_file_size(u->pending_path);
    if (size > REPORT_MAX_BYTES) {
        JX_LOG_WARN("lib", "report: % is % bytes; not sent", u->pending_path, size);
        ++u->index;
        return;
    }
    Allocator al;
    arena_allocator(&al, u->arena);
    // For example "a.jxreport" becomes "a.jxreport.claim-1700000000000". The string stays in the
    // list arena until shutdown; each report is claimed at most once a run, so at most 64 of them
    // pile up.
    String claimed = fmt_alloc(&al, "%.claim-%", u->pending_path, diag_now_ms());
    // A failed rename means the report is not ours, for instance because another process claimed
    // it first, so it is passed over without a put-back.
    if (!os_move_file(u->pending_path, claimed.value)) {
        ++u->index;
        return;
    }
    u->claimed_path = (char *)claimed.value;
    // The previous report's bytes are released only here, when its request has already ended.
    // Resetting earlier would pull the body from under a running upload.
    arena_reset(u->file_arena);
    u->read = os_start_read_file_v2(u->claimed_path, &u->file_alloc);
    if (u->read) {
        u->state = REPORT_READ;
        return;
    }
    put_back(u);
    ++u->index;
}

static void step_read(ReportUploader *u)
{
    if (os_async_read_poll(u->read) == OS_ASYNC_READ_PENDING) return;
    OsFileData data = {};
    if (!os_async_read_take(u->read, &data)) os_async_read_release(u->read);
    u->read = nullptr;
    // An unreadable or empty file returns to pending and the run goes on with the next one.
    if (!data.ok || data.size == 0) {
        put_back(u);
        ++u->index;
        u->state = REPORT_CLAIM;
        return;
    }
    u->request = report_post(u->endpoint, u->bearer, data.data, data.size, u->sha_hex);
    if (u->request) {
        u->state = REPORT_POST;
        return;
    }
    // The index is not advanced, as the run is over; the report waits in pending for a later
    // start.
    put_back(u);
    u->state = REPORT_DONE;
}

static void step_post(ReportUploader *u)
{
    i32 status = diag_http_outcome(&u->request);
    if (status == DIAG_HTTP_RUNNING) return;
    const char *name = diag_file_name(u->pending_path);
    // These answers settle a report for good. 200 and 201 are deliveries; 400, 409 and 413 are
    // refusals, filed in sent so they are not tried again. Anything else, such as 500 or the -1
    // for no answer, puts the report back and ends the run.
    if (status == 200 || status == 201 || status == 400 || status == 409 || status == 413) {
        char target[DIAG_PATH_CAPACITY];
        // A 413 for "a.jxreport" files it as "a.jxreport.rejected"; a 201 keeps the name.
        fmt_buf(target, sizeof target, status <= 201 ? "%" : "%.rejected", name);
        report_finish(u->claimed_path, u->sent_dir, target);
        u->claimed_path = nullptr;
        ++u->index;
        u->state = REPORT_CLAIM;
        return;
    }
    put_back(u);
    u->state = REPORT_DONE;
}

// Runs one state's step a call, so a skipped report also costs a pump. After the last report one
// more call is needed to find the list used up and return false.
bool report_pump(ReportUploader *u)
{
    if (!u) return false;
    switch (u->state) {
    case REPORT_CLAIM: step_claim(u); break;
    case REPORT_READ: step_read(u); break;
    case REPORT_POST: step_post(u); break;
    default: break;
    }
    return u->state != REPORT_DONE;
}

// The order matters: input and output stop first because they use file_arena, the put-back needs
// path strings held in u->arena, and that arena goes last because u itself lives in it.
void report_shutdown(ReportUploader *u)
{
    if (!u) return;
    diag_io_cancel(&u->request, &u->read);
    put_back(u);
    arena_destroy(u->file_arena);
    arena_destroy(u->arena);
}
