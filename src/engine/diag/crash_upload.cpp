// The crash uploader: scan, claim, read, redact, send, session log, symbol maps, crash event.
#include "engine/diag/crash_upload.h"

#include "engine/diag/telemetry.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os_async_read.h"
#include "os/os_file.h"
#include "os/os_http.h"
#include "os/os_log.h"

#include <string.h>

static const u32 LOG_TAIL_WHOLE_BELOW = 65536;
static const u32 SIGNATURE_FRAMES = 5;
static const u32 EVENT_ROOM = 4096;
static const u32 TOP_FRAME_ROOM = 512;

// Address space only: pages are committed as the list needs them.
static const u64 LIST_ARENA_RESERVE = JX_MB(64);
// A damaged 4 MiB record of nothing but "module" lines parses (twice) into about 58 MiB of
// entries; beside the record, its redacted copy and an 8 MiB log that must all fit.
static const u64 RECORD_ARENA_RESERVE = JX_MB(256);

enum CrashState : u32 {
    CRASH_CLAIM = 0,
    CRASH_READ = 1,
    CRASH_PUT = 2,
    CRASH_LOG_READ = 3,
    CRASH_LOG_PUT = 4,
    CRASH_SYMBOLS = 5,
    CRASH_DONE = 6,
};

// ---- text helpers -----------------------------------------------------------------------

static bool ends_with(const char *s, u64 n, const char *suffix)
{
    u64 m = strlen(suffix);
    return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

static bool string_is(String s, const char *text)
{
    u32 n = (u32)strlen(text);
    return s.len == n && memcmp(s.value, text, n) == 0;
}

void diag_url_encode(StringBuilder *sb, const char *text, u32 length)
{
    static const char digits[] = "0123456789ABCDEF";
    for (u32 i = 0; i < length; ++i) {
        u8 c = (u8)text[i];
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            sb_append_char(sb, (char)c);
        } else {
            char e[3] = {'%', digits[c >> 4], digits[c & 15]};
            sb_append(sb, e, 3);
        }
    }
}

// ---- redaction of a record --------------------------------------------------------------

u32 crash_record_redact(char *in, u32 length, char *out)
{
    u32 at = 0, w = 0;
    while (at < length) {
        u32 end = at;
        while (end < length && in[end] != '\n') ++end;
        u32 line_end = end < length ? end + 1 : end;
        u32 space = at;
        while (space < end && in[space] != ' ') ++space;
        bool tail = space - at == 8 && memcmp(in + at, "log_tail", 8) == 0;
        if (!tail) {
            u32 n = line_end - at;
            memcpy(out + w, in + at, n);
            w += redact_user_paths(out + w, n);
            at = line_end;
            continue;
        }
        // The tail is redacted where it lies (it is never read again) and copied after its
        // rewritten line, whose length may differ from the old one.
        String value = space < end ? String{in + space + 1, end - space - 1} : String{in + end, 0};
        u64 want = (u64)diag_parse_int(value.value, value.len);
        u32 left = length - line_end;
        u32 take = want < left ? (u32)want : left;
        char *bytes = in + line_end;
        u32 kept = take < LOG_TAIL_WHOLE_BELOW ? redact_user_paths(bytes, take) : redact_log_tail(bytes, take);
        char head[32];
        u32 hn = (u32)fmt_buf(head, sizeof head, "log_tail %\n", kept);
        memcpy(out + w, head, hn);
        w += hn;
        memmove(out + w, bytes, kept);
        w += kept;
        at = line_end + take;
    }
    return w;
}

// ---- signature --------------------------------------------------------------------------

static inline u8 path_char(u8 c)
{
    if (c == '\\') return '/';
    return c >= 'A' && c <= 'Z' ? (u8)(c + 32) : c;
}

// The folded path starts with pattern at offset ('#' matches a letter).
static bool path_matches(const char *path, u32 length, u32 at, const char *pattern)
{
    u32 n = (u32)strlen(pattern);
    if ((u64)at + n > length) return false;
    for (u32 i = 0; i < n; ++i) {
        u8 c = path_char((u8)path[at + i]);
        if (pattern[i] == '#' ? !(c >= 'a' && c <= 'z') : c != (u8)pattern[i]) return false;
    }
    return true;
}

bool is_system_module_path(const char *path, u32 length)
{
    if (!path || length == 0) return true;
    static const char *const prefixes[] = {"/usr/lib/", "/system/", "/lib/", "/lib64/", "/usr/lib64/"};
    for (const char *p : prefixes)
        if (path_matches(path, length, 0, p)) return true;
    u32 start = 0, need = 11;
    if (path_matches(path, length, 0, "//?/")) {
        start = 4;
        need = 15;
    }
    if (length >= need && path_matches(path, length, start, "#:/windows/")) return true;
    if (length == 6 && memcmp(path, "[vdso]", 6) == 0) return true;
    // The platform's records name the vDSO by its soname.
    return length == 15 && memcmp(path, "linux-vdso.so.1", 15) == 0;
}

u64 crash_signature(const CrashRecord *r, char *top, u32 capacity)
{
    char joined[SIGNATURE_FRAMES * 320];
    StringBuilder sb;
    sb_init(&sb, joined, sizeof joined);
    u32 resolved = 0;
    u64 first_end = 0;
    for (u32 f = 0; f < r->frame_count && resolved < SIGNATURE_FRAMES; ++f) {
        u64 a = r->frames[f];
        for (u32 m = 0; m < r->module_count; ++m) {
            const CrashModule &mod = r->modules[m];
            if (a < mod.base || a - mod.base >= mod.size) continue;
            if (is_system_module_path(mod.path.value, mod.path.len)) continue;
            String path = mod.path;
            u32 name = 0;
            for (u32 i = 0; i < path.len; ++i)
                if (path.value[i] == '/' || path.value[i] == '\\') name = i + 1;
            if (resolved) sb_append_char(&sb, '\n');
            sb_appendf(&sb, "%+0x%", fmt_str(path.value + name, path.len - name), fmt_hex(a - mod.base));
            if (!resolved) first_end = sb.len;
            ++resolved;
            break;
        }
    }
    if (top && capacity) {
        if (resolved) cstr_copy_n(top, capacity, joined, (u32)first_end);
        else if (r->frame_count) fmt_buf(top, capacity, "0x%", fmt_hex(r->frames[0]));
        else top[0] = 0;
    }
    return diag_fnv1a64(DIAG_FNV_OFFSET, joined, sb.len);
}

// ---- the uploader -----------------------------------------------------------------------

static Allocator uploader_alloc(Arena *arena)
{
    Allocator al;
    arena_allocator(&al, arena);
    return al;
}

// The store's folder can hold any number of files: the scan walks it in fixed memory and
// keeps only the records one run can send.
static const u32 SCAN_QUERY_BUFFER = 64 * 1024;
// Entries a later scan walks in one pump: it runs while the game plays.
static const u32 SCAN_STEP = 4096;

struct CrashScan {
    CrashUploader *u;
    u64 now;
    u32 pass; // 0: claims and stopped writers' records; 1: records
    char path[CRASH_UPLOAD_PATH_CAPACITY];
    char kept[CRASH_UPLOAD_MAX_PER_RUN][CRASH_UPLOAD_PATH_CAPACITY]; // the oldest records, oldest first
    u64 kept_time[CRASH_UPLOAD_MAX_PER_RUN];
    u32 kept_count;
    u32 matched; // records after the cursor seen by the walk
    // The last record listed: a later scan keeps only records after it.
    u32 has_after;
    u64 after_time;
    char after[CRASH_UPLOAD_PATH_CAPACITY];
    OsDirStream stream; // a later scan in progress
    u8 query[SCAN_QUERY_BUFFER];
};

// Records go oldest first, by time, then by path among equal times.
static bool goes_before(u64 t, const char *path, u64 other_t, const char *other)
{
    return t != other_t ? t < other_t : strcmp(path, other) < 0;
}

// Keeps path among the CRASH_UPLOAD_MAX_PER_RUN oldest after the cursor: at most that many
// compares and moves per record, whatever the folder holds.
static void keep_if_older(CrashScan *w, const char *path, u64 t)
{
    if (w->has_after && !goes_before(w->after_time, w->after, t, path)) return;
    ++w->matched;
    u32 at = w->kept_count;
    while (at > 0 && goes_before(t, path, w->kept_time[at - 1], w->kept[at - 1])) --at;
    if (at >= CRASH_UPLOAD_MAX_PER_RUN) return;
    u32 last = w->kept_count < CRASH_UPLOAD_MAX_PER_RUN ? w->kept_count : CRASH_UPLOAD_MAX_PER_RUN - 1;
    for (u32 i = last; i > at; --i) {
        w->kept_time[i] = w->kept_time[i - 1];
        memcpy(w->kept[i], w->kept[i - 1], CRASH_UPLOAD_PATH_CAPACITY);
    }
    w->kept_time[at] = t;
    cstr_copy(w->kept[at], path, CRASH_UPLOAD_PATH_CAPACITY);
    if (w->kept_count < CRASH_UPLOAD_MAX_PER_RUN) ++w->kept_count;
}

// The entry's path in w->path; false when it does not fit (no name of ours is that long).
static bool scan_path(CrashScan *w, const char *name)
{
    u32 truncated = 0;
    fmt_format(w->path, sizeof w->path, "%/%", fmt_args(w->u->pending_dir, name).args(), &truncated);
    return !truncated;
}

// Names are judged before a path is made or the file looked at: most entries are skipped.
static u32 scan_visit(void *user, const char *name, u32 length, u32 attributes)
{
    CrashScan *w = (CrashScan *)user;
    if (attributes & OS_FILE_ATTR_DIRECTORY) return 1;
    const char *p = w->path;
    if (w->pass == 0) {
        bool claim = diag_claim_split(name, nullptr, nullptr) != 0;
        if (!claim && !ends_with(name, length, ".jxcrash.tmp")) return 1;
        if (!scan_path(w, name)) return 1;
        if (claim) {
            diag_recover_claim(p, w->now, 1);
            return 1;
        }
        u64 t = file_mtime_ms(p);
        if (w->now < t || w->now - t < CRASH_TMP_PROMOTE_MS) return 1;
        char promoted[CRASH_UPLOAD_PATH_CAPACITY];
        u64 n = strlen(p);
        cstr_copy_n(promoted, sizeof promoted, p, (u32)(n - 4));
        os_move_file(p, promoted);
        return 1;
    }
    if (!ends_with(name, length, ".jxcrash") || !scan_path(w, name)) return 1;
    u64 t = file_mtime_ms(p);
    if (t && t < w->now && w->now - t > DIAG_EXPIRE_MS) {
        os_delete_file(p);
        return 1;
    }
    keep_if_older(w, p, t);
    return 1;
}

static void scan_begin(CrashUploader *u)
{
    CrashScan *w = u->scan;
    w->u = u;
    w->now = diag_now_ms();
    w->kept_count = w->matched = 0;
}

// The kept records become the list to send; the last of them is where the next scan starts.
static void scan_listed(CrashUploader *u)
{
    CrashScan *w = u->scan;
    u->pending_count = w->kept_count;
    u->next = 0;
    u->scan_rest = w->matched > w->kept_count;
    if (w->kept_count) {
        w->has_after = 1;
        w->after_time = w->kept_time[w->kept_count - 1];
        memcpy(w->after, w->kept[w->kept_count - 1], CRASH_UPLOAD_PATH_CAPACITY);
    }
}

// Scan at start: stale claims back, stopped writers' records promoted, 30-day-old records
// deleted, and the oldest CRASH_UPLOAD_MAX_PER_RUN of the rest listed oldest first.
static void crash_store_scan(CrashUploader *u)
{
    // Everything comes from the uploader's own arena, once: a caller's scratch arena may be
    // far smaller than the walk's buffer, and scans repeat while records are put back.
    Allocator al = uploader_alloc(u->arena);
    CrashScan *w = u->scan = (CrashScan *)al.alloc(al.user, sizeof(CrashScan), 16, 1);
    w->stream.fd = -1;
    u->pending = (char **)al.alloc(al.user, (CRASH_UPLOAD_MAX_PER_RUN + 1) * sizeof(char *), 16, 1);
    for (u32 i = 0; i < CRASH_UPLOAD_MAX_PER_RUN; ++i) u->pending[i] = w->kept[i];
    scan_begin(u);
    for (w->pass = 0; w->pass < 2; ++w->pass) os_dir_walk(u->pending_dir, w->query, SCAN_QUERY_BUFFER, scan_visit, w);
    scan_listed(u);
}

// A later scan, of the records after the last one listed, SCAN_STEP entries a pump; true once
// it has listed them.
static bool crash_scan_step(CrashUploader *u)
{
    CrashScan *w = u->scan;
    if (w->stream.fd < 0) {
        scan_begin(u);
        w->pass = 1;
        if (!os_dir_stream_open(&w->stream, u->pending_dir, w->query, SCAN_QUERY_BUFFER)) {
            os_dir_stream_close(&w->stream);
            scan_listed(u);
            return true;
        }
    }
    if (os_dir_stream_next(&w->stream, SCAN_STEP, scan_visit, w) == OS_DIR_MORE) return false;
    os_dir_stream_close(&w->stream);
    scan_listed(u);
    return true;
}

CrashUploader *crash_report_start(const CrashUploaderDesc *desc)
{
    if (!desc || !diag_key_ok(desc->api_key)) return nullptr;
    const char *base = diag_base_url(desc->base_url);
    if (!base) return nullptr;
    char root[DIAG_PATH_CAPACITY];
    if (!diag_resolve_root(desc->store_root, root, sizeof root)) return nullptr;
    // The pending list grows with what other runs left; a full arena would end the process.
    Allocator al;
    Arena *arena = nullptr;
    CrashUploader *u = (CrashUploader *)diag_service_create(LIST_ARENA_RESERVE, "crash uploader",
                                                            sizeof(CrashUploader), &arena, &al);
    if (!u) return nullptr;
    u->arena = arena;
    u->pending_dir = (char *)fmt_alloc(&al, "%/crashes/pending", root).value;
    u->sent_dir = (char *)fmt_alloc(&al, "%/crashes/sent", root).value;
    u->symbols_dir = (char *)fmt_alloc(&al, "%/crashes/symbols", root).value;
    u->backoff_path = (char *)fmt_alloc(&al, "%/crashes/send_backoff_", root).value;
    u->base_url = diag_strdup(&al, base);
    u->api_key = diag_strdup(&al, desc->api_key);
    u->bearer = (char *)fmt_alloc(&al, "Bearer %", desc->api_key).value;
    u->telemetry = desc->telemetry;
    u->claimed_path = (char *)al.alloc(al.user, CRASH_UPLOAD_PATH_CAPACITY, 16, 1);
    u->pending_path = (char *)al.alloc(al.user, CRASH_UPLOAD_PATH_CAPACITY, 16, 1);
    u->sha_hex = (char *)al.alloc(al.user, DIAG_SHA512_HEX_CAPACITY, 16, 1);
    u->record_arena = diag_work_arena(RECORD_ARENA_RESERVE, "crash record", &u->record_alloc);
    if (!u->record_arena) {
        arena_destroy(arena);
        return nullptr;
    }

    u64 t = file_mtime_ms(u->backoff_path);
    u64 now = diag_now_ms();
    if (t && now >= t && now - t < CRASH_BACKOFF_MS) {
        u->result = 1;
        return u;
    }
    crash_store_scan(u);
    os_make_directory(u->sent_dir);
    return u;
}

static void unclaim(CrashUploader *u)
{
    if (!u->claimed_path[0]) return;
    os_move_file(u->claimed_path, u->pending_path);
    u->claimed_path[0] = 0;
}

static void finish(CrashUploader *u, bool delivered)
{
    const char *name = diag_file_name(u->pending_path);
    char target[CRASH_UPLOAD_PATH_CAPACITY];
    u32 n = (u32)strlen(name);
    if (delivered) cstr_copy(target, name, sizeof target);
    else fmt_buf(target, sizeof target, "%.rejected", fmt_str(name, n > 8 ? n - 8 : n));
    diag_move_to_sent(u->claimed_path, u->sent_dir, target, diag_now_ms());
    u->claimed_path[0] = 0;
    diag_prune_oldest(u->sent_dir, DIAG_SENT_KEEP);
}

static void refuse(CrashUploader *u)
{
    ++u->refused_count;
    finish(u, false);
    ++u->next;
    u->state = CRASH_CLAIM;
}

static void put_back_and_next(CrashUploader *u)
{
    unclaim(u);
    ++u->next;
    u->state = CRASH_CLAIM;
}

// The store failed: the record goes back and nothing more is sent until the marker ages.
static void store_failed(CrashUploader *u)
{
    unclaim(u);
    os_write_file(u->backoff_path, "", 0);
    u->result = 2;
}

static void emit_event(CrashUploader *u)
{
    if (!u->telemetry) return;
    const CrashRecord &r = u->record;
    char top[TOP_FRAME_ROOM];
    u64 signature = crash_signature(&r, top, sizeof top);
    static const char *const kinds[] = {"cli", "studio", "game_dev", "game_publish", "hook"};
    u8 index = 255;
    for (u8 i = 0; i < 5; ++i)
        if (string_is(r.app_kind, kinds[i])) index = i;
    u8 payload[EVENT_ROOM];
    u32 uptime = r.uptime_ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)r.uptime_ms;
    u32 n = telemetry_crash_payload(index, r.signal, r.fault_addr, signature, uptime, r.project_hash, r.id.value,
                                    r.id.len, top, (u32)strlen(top), r.app_version.value, r.app_version.len,
                                    payload, sizeof payload);
    if (n) telemetry_record(u->telemetry, TELEMETRY_CRASH, payload, n);
}

static void settle_sent(CrashUploader *u)
{
    emit_event(u);
    ++u->sent_count;
    finish(u, true);
    ++u->next;
    u->state = CRASH_CLAIM;
}

static OsHttpRequest *crash_report_put(CrashUploader *u, const char *suffix, const void *body, u32 size)
{
    sha512_hex(body, size, u->sha_hex);
    Allocator &al = u->record_alloc;
    StringBuilder url;
    sb_create(&url, 256, &al);
    sb_appendf(&url, "%/v1/crashes/", u->base_url);
    diag_url_encode(&url, u->record.id.value, u->record.id.len);
    sb_append_cstr(&url, suffix);
    OsHttpHeader headers[3] = {{"Authorization", u->bearer},
                               {"X-Content-SHA512", u->sha_hex},
                               {"Content-Type", "text/plain; charset=utf-8"}};
    OsHttpRequestDesc d = {};
    d.method = OS_HTTP_PUT;
    d.url = sb_data(&url);
    d.headers = headers;
    d.header_count = 3;
    d.body = body;
    d.body_size = size;
    return os_http_start(&d);
}

static bool record_usable(const CrashRecord &r) { return r.id.len == 32; }

static void step_claim(CrashUploader *u)
{
    if (u->sent_count + u->refused_count >= CRASH_UPLOAD_MAX_PER_RUN) {
        u->state = CRASH_DONE;
        return;
    }
    if (u->next >= u->pending_count) {
        // Records put back (unreadable, a failed read) stay behind: the next ones after them
        // are listed by a scan spread over pumps.
        if (!u->scan_rest || (crash_scan_step(u) && u->next >= u->pending_count)) u->state = CRASH_DONE;
        return;
    }
    const char *path = u->pending[u->next];
    OsFileInfo info = os_file_info(path);
    if (!info.exists) {
        ++u->next;
        return;
    }
    cstr_copy(u->pending_path, path, CRASH_UPLOAD_PATH_CAPACITY);
    if (!diag_claim(path, diag_now_ms(), 0, u->claimed_path, CRASH_UPLOAD_PATH_CAPACITY)) {
        ++u->next;
        return;
    }
    if (info.size >= 1 && info.size <= CRASH_RECORD_MAX_BYTES) {
        arena_reset(u->record_arena);
        u->read = os_start_read_file_v2(u->claimed_path, &u->record_alloc);
        if (u->read) u->state = CRASH_READ;
        else put_back_and_next(u);
        return;
    }
    JX_LOG_WARN("lib", "crash: % is % bytes; not sent", u->pending_path, info.size);
    refuse(u);
}

// The record names its log, and a record is a file anything able to write to the store could
// have put there: only a session log directly in this engine's log folder is read and sent.
static char *accepted_log_path(CrashUploader *u, Allocator *al)
{
    const String named = u->record.log_file;
    if (!named.len) return nullptr;
    char *path = cstr_dup_n(al, named.value, named.len);
    const char *slash = strrchr(path, '/');
    char folder[CRASH_UPLOAD_PATH_CAPACITY];
    char *resolved = (char *)al->alloc(al->user, CRASH_UPLOAD_PATH_CAPACITY, 16, 0);
    const char *why = "not a session log's name";
    if (os_log_is_session_name(slash ? slash + 1 : path)) {
        os_log_folder(folder, sizeof folder);
        switch (os_file_in_folder(folder, path, resolved, CRASH_UPLOAD_PATH_CAPACITY)) {
        case OS_FILE_IN_FOLDER: return resolved;
        case OS_FILE_MISSING: return nullptr; // a log deleted since: nothing to send
        case OS_FILE_OUTSIDE: why = "outside the log folder"; break;
        default: why = "not a plain file"; break;
        }
    }
    JX_LOG_WARN("lib", "crash: the log % named by % is %; the record is sent without it", path, u->pending_path, why);
    return nullptr;
}

static void step_read(CrashUploader *u)
{
    if (os_async_read_poll(u->read) == OS_ASYNC_READ_PENDING) return;
    OsFileData data = {};
    if (!os_async_read_take(u->read, &data)) {
        os_async_read_release(u->read);
        u->read = nullptr;
        put_back_and_next(u);
        return;
    }
    u->read = nullptr;
    Allocator &al = u->record_alloc;
    bool ok = crash_record_parse((const char *)data.data, data.size, &al, &u->record) && record_usable(u->record);
    if (ok) {
        u->log_path = accepted_log_path(u, &al);
        u->record_text = (char *)al.alloc(al.user, (u64)data.size * 3 + 64, 16, 0);
        u->record_length = crash_record_redact((char *)data.data, data.size, u->record_text);
        ok = crash_record_parse(u->record_text, u->record_length, &al, &u->record) && record_usable(u->record);
    }
    if (!ok) {
        JX_LOG_WARN("lib", "crash: % is not a crash record; not sent", u->pending_path);
        refuse(u);
        return;
    }
    u->log_data = nullptr;
    u->log_length = 0;
    u->log_truncated = 0;
    u->request = crash_report_put(u, "", u->record_text, u->record_length);
    if (u->request) u->state = CRASH_PUT;
    else put_back_and_next(u);
}

// Starts reading the end of the session log, or goes straight to the log answer step.
static void start_log_read(CrashUploader *u)
{
    u->state = CRASH_LOG_PUT;
    u->log_length = 0;
    if (!u->log_path) return;
    u64 size = os_file_size(u->log_path);
    if (!size) return;
    u64 limit = string_is(u->record.app_kind, "game_publish") ? CRASH_LOG_PUBLISH_BYTES : CRASH_LOG_MAX_BYTES;
    u64 d = size < limit ? size : limit;
    u->log_truncated = size > limit ? 1 : 0;
    u->log_data = (u8 *)arena_alloc(u->record_arena, d, 16, 0);
    u->read = os_start_read_file_range(u->log_path, size - d, (u32)d, u->log_data);
    if (u->read) u->state = CRASH_LOG_READ;
}

static void step_put(CrashUploader *u)
{
    i32 status = diag_http_outcome(&u->request);
    if (status == DIAG_HTTP_RUNNING) return;
    if (status == 200 || status == 201 || status == 409) {
        if (os_file_exists(u->backoff_path)) os_delete_file(u->backoff_path);
        if (status == 409) {
            u->state = CRASH_LOG_PUT;
            u->log_length = 0;
        } else {
            start_log_read(u);
        }
        return;
    }
    if (status == 400 || status == 413) {
        JX_LOG_WARN("lib", "crash: the store refused % (HTTP %); kept in crashes/sent", u->record.id, status);
        refuse(u);
        return;
    }
    store_failed(u);
}

static void step_log_read(CrashUploader *u)
{
    if (os_async_read_poll(u->read) == OS_ASYNC_READ_PENDING) return;
    bool done = os_async_read_poll(u->read) == OS_ASYNC_READ_DONE;
    i64 n = done ? os_async_read_bytes(u->read) : 0;
    os_async_read_release(u->read);
    u->read = nullptr;
    u->log_length = 0;
    if (n > 0) {
        u->log_length = u->log_truncated ? redact_log_tail((char *)u->log_data, (u32)n)
                                         : redact_user_paths((char *)u->log_data, (u32)n);
    }
    u->state = CRASH_LOG_PUT;
    if (u->log_length) u->request = crash_report_put(u, "/log", u->log_data, u->log_length);
}

static void step_log_put(CrashUploader *u)
{
    i32 status = 0;
    if (u->request) {
        status = diag_http_outcome(&u->request);
        if (status == DIAG_HTTP_RUNNING) return;
    }
    if (u->log_length && status != 200 && status != 201)
        JX_LOG_WARN("lib", "crash: the session log of % was not stored (HTTP %)", u->record.id, status);
    u->symbols = crash_report_start_symbols(u);
    if (u->symbols) u->state = CRASH_SYMBOLS;
    else settle_sent(u);
}

static void step_symbols(CrashUploader *u)
{
    int r = symbol_upload_pump(u->symbols);
    if (r == 0) return;
    if (r == 2) JX_LOG_WARN("lib", "crash: the engine symbol map for % was not stored", u->record.id);
    symbol_upload_shutdown(u->symbols);
    u->symbols = nullptr;
    settle_sent(u);
}

int crash_report_pump(CrashUploader *u)
{
    if (!u) return 1;
    if (u->result) return (int)u->result;
    switch (u->state) {
    case CRASH_CLAIM: step_claim(u); break;
    case CRASH_READ: step_read(u); break;
    case CRASH_PUT: step_put(u); break;
    case CRASH_LOG_READ: step_log_read(u); break;
    case CRASH_LOG_PUT: step_log_put(u); break;
    case CRASH_SYMBOLS: step_symbols(u); break;
    default: break;
    }
    if (u->state == CRASH_DONE && u->result == 0) u->result = 1;
    return (int)u->result;
}

void crash_report_shutdown(CrashUploader *u)
{
    if (!u) return;
    diag_io_cancel(&u->request, &u->read);
    symbol_upload_shutdown(u->symbols);
    unclaim(u);
    if (u->scan) os_dir_stream_close(&u->scan->stream);
    arena_destroy(u->record_arena);
    arena_destroy(u->arena);
}

// An identity names a file in crashes/symbols and a URL path part: nothing but letters and
// digits may come from the record there.
static bool identity_safe(String id)
{
    for (u32 i = 0; i < id.len; ++i) {
        char c = id.value[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return id.len > 0;
}

SymbolUploader *crash_report_start_symbols(CrashUploader *u)
{
    const CrashRecord &r = u->record;
    Allocator &al = u->record_alloc;
    u32 room = r.module_count ? r.module_count : 1;
    SymbolUploadItem *items = (SymbolUploadItem *)al.alloc(al.user, (u64)room * sizeof(SymbolUploadItem), 16, 1);
    u32 count = 0;
    for (u32 m = 0; m < r.module_count; ++m) {
        String id = r.modules[m].identity;
        if (!identity_safe(id)) continue;
        bool seen = false;
        for (u32 k = 0; k < count && !seen; ++k)
            seen = strlen(items[k].module_id) == id.len && memcmp(items[k].module_id, id.value, id.len) == 0;
        if (seen) continue;
        String path = fmt_alloc(&al, "%/%.map", u->symbols_dir, id);
        if (!os_file_exists(path.value)) continue;
        items[count++] = {path.value, cstr_dup_n(&al, id.value, id.len), "engine.map", "map"};
    }
    if (!count) return nullptr;
    JX_LOG_INFO("lib", "crash: sending % engine symbol map(s) for %", count, r.id);
    SymbolUploadDesc d = {u->base_url, u->api_key, items, count, 0};
    return symbol_upload_start(&d);
}
