// crash_upload.h: the crash uploader and the symbol-map upload.
//
// The crash uploader sends the records crash capture left in crashes/pending, oldest first and
// at most 8 a run: each is checked, stripped of user names, PUT to "<base>/v1/crashes/<id>",
// followed by the end of the session log it names ("/log") and the engine symbol maps of its
// modules, and reported to telemetry as a crash event. A record it cannot claim or read stays
// for a later run, and the ones after it are listed and tried in its place. Records the store refuses go to
// crashes/sent as "<id>.rejected"; when the store fails, the record is put back and the
// uploader backs off for 15 minutes (the marker crashes/send_backoff_).
//
// The symbol upload asks the store (HEAD) whether it has each map in crashes/symbols and sends
// (PUT) only those it lacks, hashing a map 4 MiB a frame. A failed map is only a warning.
//
// Each pump does one bounded step and never waits: reads run on the platform's I/O workers,
// requests on its network thread. At most one read or one request is in flight. Main thread.
#pragma once

#include "engine/diag/crash_header.h"
#include "engine/diag/diag_store.h"
#include "lib/base.h"
#include "lib/memory.h"

struct Arena;
struct CrashScan;
struct OsAsyncRead;
struct OsHttpRequest;
struct Telemetry;

enum {
    CRASH_UPLOAD_PATH_CAPACITY = 1152,
    CRASH_UPLOAD_MAX_PER_RUN = 8,
};

static const u64 CRASH_RECORD_MAX_BYTES = 4194304ull;
static const u64 CRASH_LOG_MAX_BYTES = 8388608ull;
static const u64 CRASH_LOG_PUBLISH_BYTES = 262144ull;
static const u64 CRASH_BACKOFF_MS = 900000ull;
static const u64 CRASH_TMP_PROMOTE_MS = 60000ull;
static const u64 SYMBOL_MAP_MAX_BYTES = 99614720ull;
static const u32 SYMBOL_HASH_CHUNK = 4194304u;

// ---- symbol maps ------------------------------------------------------------------------

struct SymbolUploadItem {
    const char *path;      // the map file
    const char *module_id; // the module identity
    const char *name;      // file name in the URL ("engine.map")
    const char *kind;      // "X-Symbol-Kind" ("map")
};

struct SymbolUploadDesc {
    const char *base_url; // null: the build's
    const char *api_key;  // 64 characters
    const SymbolUploadItem *items;
    u32 item_count;
    u32 hash_chunk; // bytes hashed per step; 0: 4 MiB
};

struct SymbolUploader {
    Arena *arena;
    Arena *file_arena; // the map being sent
    Allocator file_alloc; // over file_arena; a read in flight holds on to it
    char *base_url;
    char *bearer;
    SymbolUploadItem *items;
    u32 item_count;
    u32 index;
    u32 state; // 0 probe next, 1 probe in flight, 2 reading, 3 hashing, 4 upload in flight, 5 done
    OsHttpRequest *request;
    OsAsyncRead *read;
    u8 *file_data;
    u32 file_size;
    u32 hashed;
    u32 hash_chunk;
    DiagSha512 sha;
    char *sha_hex;
    u32 uploaded;
    u32 already_stored;
    u32 failed;
    u64 bytes_uploaded;
};

// Null for a null desc, no items, a key that is not 64 characters or a base URL not allowed.
SymbolUploader *symbol_upload_start(const SymbolUploadDesc *desc);
// 0 working; 1 every map stored or present; 2 at least one failed. Null gives 1.
int symbol_upload_pump(SymbolUploader *s);
// Cancels and releases what is in flight and frees both arenas; null-safe.
void symbol_upload_shutdown(SymbolUploader *s);
// "<base>/v1/symbols/<module id>/<name>", the id and name percent-encoded.
char *symbol_upload_url(SymbolUploader *s, Allocator *allocator);

// ---- crash records ----------------------------------------------------------------------

struct CrashUploaderDesc {
    const char *base_url;   // null: the build's
    const char *api_key;    // exactly 64 characters
    Telemetry *telemetry;   // receives crash events; may be null
    const char *store_root; // null: diag_store_root
};

struct CrashUploader {
    Arena *arena;
    char *base_url;
    char *bearer;
    char *api_key;
    char *pending_dir;
    char *sent_dir;
    char *symbols_dir;
    char *backoff_path;
    Telemetry *telemetry;
    CrashScan *scan; // the last scan: its list and where it ended
    char **pending; // the oldest records, at most CRASH_UPLOAD_MAX_PER_RUN, oldest first
    u32 pending_count;
    u32 scan_rest; // the scan saw more records after its list
    u32 next;
    u32 state; // 0 claim, 1 reading, 2 record PUT, 3 log read, 4 log PUT, 5 symbols, 6 done
    u32 result; // 0 working, 1 finished for this run, 2 the store failed
    u32 sent_count;
    u32 refused_count;
    char *claimed_path; // CRASH_UPLOAD_PATH_CAPACITY; empty when nothing is claimed
    char *pending_path;
    Arena *record_arena; // reset for each record
    Allocator record_alloc; // over record_arena; a read in flight holds on to it
    OsAsyncRead *read;
    OsHttpRequest *request;
    char *record_text; // the redacted record
    u32 record_length;
    CrashRecord record;
    char *log_path; // null when the record names no log
    u8 *log_data;
    u32 log_length;
    u32 log_truncated;
    char *sha_hex;
    SymbolUploader *symbols;
};

// Null without a desc, a 64-character key, an allowed base URL or a store root.
CrashUploader *crash_report_start(const CrashUploaderDesc *desc);
// 0 keep pumping; 1 finished for this run (also when backing off); 2 the store failed. Null: 1.
int crash_report_pump(CrashUploader *u);
// Cancels and releases what is in flight, puts a claimed record back, frees everything.
void crash_report_shutdown(CrashUploader *u);
// The symbol uploader for the current record's modules whose maps are present, or null.
SymbolUploader *crash_report_start_symbols(CrashUploader *u);

// Redacts a record line by line into out (capacity at least 3 x length + 64): user names
// leave every line; a "log_tail" block is redacted as a whole (its partial first line dropped
// when it is 64 KiB or more) and rewritten with its new length. in is changed inside its tail
// blocks. Returns the length written.
u32 crash_record_redact(char *in, u32 length, char *out);
// FNV-1a 64 over the first five frames that fall in non-system modules ("name+0xoffset"
// joined by line feeds) and the top-frame text, into top (capacity bytes).
u64 crash_signature(const CrashRecord *record, char *top, u32 capacity);
bool is_system_module_path(const char *path, u32 length);
// Percent-encodes text[0..length) (all but A-Z a-z 0-9 - . _ ~) onto sb.
void diag_url_encode(struct StringBuilder *sb, const char *text, u32 length);
