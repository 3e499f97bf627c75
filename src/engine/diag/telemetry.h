// telemetry.h: a few events per run (session start, session end, one per delivered crash
// record) packed into binary "JXTL" batches, spooled in telemetry/spool of the store (or held
// in a ring of four in memory) and posted one at a time to "<base>/v1/events", with a growing
// wait after failures (30 s doubling to 16 minutes, then 30 minutes).
//
// The service is active only when enabled, given a 64-character key and an allowed base URL
// (https, or http to a loopback host); an inactive service ignores every call except that the
// session start still republishes the crash header. Ids are anonymous: a random session id and
// a hash of the machine id (or 0). A pump does one bounded step and never waits: spool files
// are at most 256 KiB and read synchronously. Main thread only.
#pragma once

#include "lib/base.h"

struct Allocator;
struct Arena;
struct DiagKeepScan;
struct DiagKeptFile;
struct JxSessionInfo;
struct OsHttpRequest;

enum {
    TELEMETRY_HEADER_SIZE = 52,
    TELEMETRY_EVENT_HEADER_SIZE = 8,
    TELEMETRY_MAX_PAYLOAD = 4096,
    TELEMETRY_MAX_EVENTS = 4096,
    TELEMETRY_BATCH_CAPACITY = 65536,
    TELEMETRY_READ_MAX = 262144,
    TELEMETRY_RING_SLOTS = 4,
    TELEMETRY_PATH_CAPACITY = 1280,
    TELEMETRY_SPOOL_LIMIT = 500,
    TELEMETRY_SPOOL_BYTES = 2097152,
    TELEMETRY_SENT_KEEP = 20,
    TELEMETRY_SENT_BYTES = 5242880,
    TELEMETRY_TAKE_LIST = 256,  // names kept from one walk of the spool
    TELEMETRY_TAKE_TRIES = 8,   // spooled files claimed and read by one take at most
    TELEMETRY_TAKE_WALK = 4096, // spool entries one take walks at most
};

// Event kinds.
enum { TELEMETRY_SESSION_START = 3, TELEMETRY_SESSION_END = 4, TELEMETRY_CRASH = 8 };

static const u32 TELEMETRY_FLUSH_AFTER_MS = 30000;
static const u32 TELEMETRY_FIRST_WAIT_MS = 30000;

struct TelemetryDesc {
    u8 build_kind;       // 0 dev, 1 test, 2 publish
    u8 variant;          // 0 from this engine
    u64 engine_hash;
    const char *api_key; // 64 characters for an active service
    u32 enabled;
    u32 memory_only;     // 1: never touch the disk
    u32 anonymous;       // 1: machine id 0
    const char *base_url;   // null: the build's
    const char *store_root; // null: diag_store_root
    u32 spool_limit;        // 0: 500
};

struct TelemetryAgent {
    char agent_name[32];
    char agent_version[32];
};

struct TelemetryBatchHeader {
    u8 build_kind;
    u8 variant;
    u64 reserved;
    u64 machine_id;
    u64 session_id;
    u64 engine_hash;
    u64 batch_start_ms;
    u32 event_count;
    const u8 *events; // the event bytes after the header
    u32 events_length;
};

struct Telemetry {
    Arena *arena;
    u32 active;
    u32 memory_mode;
    u8 build_kind;
    u8 variant;
    u64 machine_id;
    u64 session_id;
    u64 engine_hash;
    char *endpoint;
    char *bearer;
    char *spool_dir; // null in memory mode
    char *sent_dir;
    u32 spool_limit;

    // The open batch.
    u32 batch_open;
    u8 *batch_buffer; // 64 KiB
    u32 batch_used;
    u16 batch_events;
    u32 batch_overflow;
    u64 batch_start_ms; // wall clock
    u64 batch_opened;   // monotonic ns
    u32 spool_sequence;

    // Memory ring.
    u8 *ring[TELEMETRY_RING_SLOTS];
    u32 ring_length[TELEMETRY_RING_SLOTS];
    u32 ring_head;
    u32 ring_count;

    // Sending.
    u8 *send_buffer; // 256 KiB
    u32 send_length;
    char *claimed_path; // 1280 bytes each; empty when nothing is claimed
    char *pending_path;
    OsHttpRequest *request;
    u64 last_try; // monotonic ns
    u32 wait_ms;
    u32 interval_ms;
    u64 session_started; // monotonic ns; 0 outside a session

    // Choosing the next spooled batch: the oldest names after the last one tried, found by a
    // walk spread over as many takes as the spool needs.
    DiagKeptFile *take_list; // TELEMETRY_TAKE_LIST, from the arena when first needed
    DiagKeepScan *take_scan;
    u32 take_count;
    u32 take_at;       // the next in the list to try
    u32 take_more;     // the last take found none but has more to try: ask again next frame
    char take_after[256]; // empty: from the oldest
};

// Looks up one variable into buf; returns its length (0 when unset or empty).
typedef u32 (*TelemetryLookup)(void *context, const char *name, char *buf, u32 capacity);

// ---- build facts ------------------------------------------------------------------------

const char *build_engine_version(void);
const char *build_game_title(void);
const char *build_bundle_id(void);
u32 build_telemetry_disabled(void);

// ---- the service ------------------------------------------------------------------------

// Always a service (null only when its arena cannot be made); inactive unless enabled, with a
// 64-character key and an allowed base URL.
Telemetry *telemetry_create(const TelemetryDesc *desc);
u32 telemetry_enabled(const Telemetry *t);
// force, or telemetry_opted_out() == 0.
bool telemetry_allowed(bool force);
// 2 when "DO_NOT_TRACK" opts out (set, not "0" and not "false"), 1 when the store's
// "telemetry_off" marker exists, else 0.
int telemetry_opted_out(void);
u64 telemetry_machine_id(void);
// Republishes the crash header (also when inactive), then records and flushes the start event.
void telemetry_session_start(Telemetry *t, const JxSessionInfo *info);
void telemetry_session_end(Telemetry *t, i32 exit_code);
// Appends one event (payloads over 4,096 bytes are ignored).
void telemetry_record(Telemetry *t, u16 kind, const void *payload, u32 length);
// Closes the open batch and spools it (an empty or overflowed batch is dropped).
void telemetry_flush(Telemetry *t);
void telemetry_pump(Telemetry *t);
// Cancels a send in flight, puts a claimed batch back and frees the service; null-safe.
void telemetry_destroy(Telemetry *t);

// The agent a coding tool announces in the environment. False with the record empty when none.
bool detect_coding_agent(TelemetryLookup lookup, void *context, char *scratch, u32 scratch_size,
                         TelemetryAgent *out);
// The lookup over the process environment.
u32 telemetry_getenv(void *context, const char *name, char *buf, u32 capacity);

// ---- batches and the spool --------------------------------------------------------------

// Writes the 52-byte header (event count 0) into buffer; false (and overflowed) below 52 bytes.
bool telemetry_batch_begin(Telemetry *t, u8 *buffer, u32 capacity);
// True when bytes are a well-formed batch; fills out.
bool telemetry_batch_validate(const u8 *bytes, u32 length, TelemetryBatchHeader *out);
// Memory ring or spool file.
void telemetry_spool_batch(Telemetry *t, const u8 *bytes, u32 length);
// Deletes ".tlm" files of folder in name order while more than max_files remain or their sizes
// exceed max_bytes. Returns the files left. One walk of the folder, in memory for max_files.
u32 spool_prune(const char *folder, u32 max_files, u64 max_bytes);
// Start-up pass: stale claims back, 30-day-old batches and 10-minute-old ".tmp" files deleted.
void telemetry_spool_recover(Telemetry *t);
// Prepares the next batch in the send buffer (claiming a spooled one). False when none, with
// take_more set when the spool has more to try next frame: one take walks at most
// TELEMETRY_TAKE_WALK spool entries and reads at most TELEMETRY_TAKE_TRIES files.
bool telemetry_take_next(Telemetry *t);
void telemetry_spool_paths(Telemetry *t, const char *root);
void telemetry_memory_mode(Telemetry *t);

// Session-start payload (kind 3) into out; 0 when it does not fit.
u32 telemetry_session_start_payload(const JxSessionInfo *info, const TelemetryAgent *agent, u8 *out,
                                    u32 capacity);
// Crash payload (kind 8) into out; 0 when it does not fit. Texts are counted (cut to 255).
u32 telemetry_crash_payload(u8 app_kind_index, u32 signal, u64 fault_addr, u64 signature, u32 uptime_ms,
                            u64 project_hash, const char *id, u32 id_len, const char *top_frame,
                            u32 top_len, const char *app_version, u32 version_len, u8 *out, u32 capacity);
