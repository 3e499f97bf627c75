// diag_store.h: what the diagnostics services share: the store root and its spool discipline
// (claim by rename, deliver, refuse, put back, recover, prune), the upload conventions, the
// redaction of user names from paths, SHA-512 and small parsing helpers.
//
// The store lives under "<LOCALAPPDATA, else the per-user data folder>/jx" (the same root the
// platform's default crash capture writes into). Every spooled item moves by rename, so several
// processes may share one store: the rename of a claim decides who works on an item.
//
// Nothing here logs; failed renames and deletes are left for the next step or run. Main thread.
#pragma once

#include "lib/base.h"
#include "lib/string.h"

struct Allocator;
struct Arena;
struct OsAsyncRead;
struct OsHttpRequest;

enum {
    DIAG_PATH_CAPACITY = 1024,
    DIAG_SHA512_HEX_CAPACITY = 129, // 128 hexadecimal digits and a NUL
    DIAG_API_KEY_LENGTH = 64,
};

static const u64 DIAG_CLAIM_RECOVER_MS = 600000ull;        // 10 minutes
static const u64 DIAG_EXPIRE_MS = 2592000000ull;           // 30 days
static const u32 DIAG_SENT_KEEP = 20;
static const u64 DIAG_FNV_OFFSET = 0xcbf29ce484222325ull;
static const u64 DIAG_FNV_PRIME = 0x100000001b3ull;

// ---- clocks -----------------------------------------------------------------------------

// The clocks every service reads, so tests can run back-offs and ages without waiting. Zero
// functions read the platform's clocks.
struct DiagClock {
    u64 (*unix_ms)(void *user);      // wall clock, ms since 1970
    u64 (*monotonic_ns)(void *user); // monotonic, ns
    void *user;
};

// Sets the clocks (null restores the platform's).
void diag_clock_set(const DiagClock *clock);
u64 diag_now_ms(void);
u64 diag_now_ns(void);

// ---- store root and files ---------------------------------------------------------------

// 1 and "<root>/jx" in buffer (backslashes as slashes); 0 when no root is known or it does not
// fit with its NUL.
u32 diag_store_root(char *buffer, u32 capacity);
// A given root copied (at most 1,023 characters), else diag_store_root. 1 or 0.
u32 diag_resolve_root(const char *given, char *buffer, u32 capacity);
// Modification time in ms; 0 when missing or not positive.
u64 file_mtime_ms(const char *path);
// The part of a path after its last slash or backslash.
const char *diag_file_name(const char *path);
// A NUL-terminated copy (null reads as empty) from the allocator.
char *diag_strdup(Allocator *allocator, const char *text);

// ---- numbers and hashes -----------------------------------------------------------------

// The integer at the start of a counted text: "0x"/"0X" and hexadecimal digits (at least 3
// characters), else an optional "-" and decimal digits. Stops at the first other character;
// wraps past 64 bits. Empty or a lone "-" is 0.
i64 diag_parse_int(const char *text, u32 length);
// The run of decimal digits at the start of text (0 when none), wrapping past 64 bits.
u64 diag_leading_decimal(const char *text);
// FNV-1a 64 continued from hash over the bytes.
u64 diag_fnv1a64(u64 hash, const void *data, u64 length);

// SHA-512 of the bytes as 128 lowercase hexadecimal digits and a NUL (out: 129 bytes).
void sha512_hex(const void *data, u64 length, char *out);

// Streaming SHA-512, for hashing a large file over several frames.
struct DiagSha512 {
    void *ctx; // the digest context; null when none is running
};
// 1 when the digest started.
u32 diag_sha512_begin(DiagSha512 *s);
void diag_sha512_update(DiagSha512 *s, const void *data, u64 length);
// Writes the hexadecimal digest (129 bytes) and frees the context.
void diag_sha512_finish(DiagSha512 *s, char *out);
// Frees the context without a result; null-safe and safe on a finished digest.
void diag_sha512_abort(DiagSha512 *s);

// ---- redaction --------------------------------------------------------------------------

// Replaces "/users/<name>", "/home/<name>" and Windows drive user folders ("C:\Users\<name>")
// by "~", in place. Returns the new length (never longer).
u32 redact_user_paths(char *text, u32 length);
// Drops everything up to and including the first line feed, moves the rest to the front and
// redacts it. 0 when there is no line feed.
u32 redact_log_tail(char *text, u32 length);
// The end of a Windows user folder ("<letter>:" separator "users" separator name) starting
// at position, or 0 when none starts there.
u32 windows_user_dir_end(const char *text, u32 length, u32 position);

// ---- upload conventions -----------------------------------------------------------------

// The base URL a service uses: the given one, else the build's; null when it is empty or not
// allowed. Allowed are "https://" URLs and "http://" to a loopback host (127.x.y.z, localhost,
// [::1]), so the key never crosses a network in the clear.
const char *diag_base_url(const char *given);
// 1 when key is exactly 64 characters.
u32 diag_key_ok(const char *key);

// ---- services ---------------------------------------------------------------------------

enum { DIAG_HTTP_RUNNING = -2 };

// A zeroed service record of size bytes in a new arena (reserve bytes, committed 64 KiB at a
// time, named), and an allocator over that arena in *allocator. Null when the arena cannot be
// made.
void *diag_service_create(u64 reserve, const char *name, u64 size, Arena **arena, Allocator *allocator);
// The item arena of a service (reserve bytes, committed 1 MiB at a time), named, with an
// allocator over it; the allocator must live as long as any read into it. Null on failure.
Arena *diag_work_arena(u64 reserve, const char *name, Allocator *allocator);
// Polls *request: DIAG_HTTP_RUNNING while it runs; else its status (-1 without an answer),
// and the request is released and cleared.
i32 diag_http_outcome(OsHttpRequest **request);
// Cancels and releases a request and releases a read, whichever is in flight; clears both.
void diag_io_cancel(OsHttpRequest **request, OsAsyncRead **read);

// ---- spool discipline -------------------------------------------------------------------

// Renames path to "<path>.claim-<now_ms>" (13 digits with leading zeros when digits13) and
// writes that name into claimed (capacity bytes). 0 when it does not fit or the rename fails.
u32 diag_claim(const char *path, u64 now_ms, u32 digits13, char *claimed, u32 capacity);
// For a path holding ".claim-": 1, the length of the part before it and the claim time from
// the digits after it (0 when none).
u32 diag_claim_split(const char *path, u32 *pending_length, u64 *claim_ms);
// Renames a claim back to the path before ".claim-". 1 when renamed.
u32 diag_unclaim_path(const char *claimed_path);
// Puts back a claim a dead process left: with from_name the claim time comes from its name (a
// time after now is left alone), else from the file's modification time (an unsigned
// difference, so a time in the future is put back at once). 1 when put back (at least 10
// minutes old).
u32 diag_recover_claim(const char *claimed_path, u64 now_ms, u32 from_name);
// Moves claimed into "<sent_dir>/<name>" (a namesake there is deleted first; when the move
// fails the claimed file is deleted). 1 when moved. set_mtime_ms (not 0) stamps the result.
u32 diag_move_to_sent(const char *claimed, const char *sent_dir, const char *name, u64 set_mtime_ms);
// Keeps at most keep files in folder: the smallest modification time goes first (the first
// listed among equals). Returns the files left. One walk of the folder whatever it holds, in
// memory for keep files only.
u32 diag_prune_oldest(const char *folder, u32 keep);

// ---- bounded folder walks ---------------------------------------------------------------

// A folder under the player's data may hold any number of files, so these walks never list it
// whole: they keep the few files a caller needs, in memory for those only.
enum DiagWalkOrder : u32 {
    DIAG_BY_MTIME = 0, // modification time; among equals the first listed is the older
    DIAG_BY_NAME = 1,  // byte order of the names
};
struct DiagKeptFile {
    u64 mtime_ms; // 0 unless ordered by time
    u64 size;     // filled when asked for
    u32 listed;   // place in the walk
    char name[256];
};
struct DiagWalkDesc {
    const char *suffix; // null: every file (folders are never kept)
    u32 order;          // DIAG_BY_*
    u32 newest;         // 1 keeps the newest files, 0 the oldest
    u32 delete_others;  // 1 deletes every matching file that is not kept
    u32 with_size;      // 1 fills each kept file's size
    const char *after;  // by name: only names after this one count (null or "": all)
};
// Walks folder with visit as os_dir_walk does, its query buffer in an arena of its own, so any
// thread may call it. 1 when walked, 0 when the folder cannot be listed.
u32 diag_walk(const char *folder, u32 (*visit)(void *user, const char *name, u32 length, u32 attributes),
              void *user);
// Walks folder once and keeps at most capacity of its matching files in the caller's files,
// oldest first; returns how many. matched (may be null) receives the count of matching files
// seen. Each file costs a few compares (and a stat when ordered by time); beside files the walk
// takes one 64 KB buffer. 0 when the folder cannot be listed.
u32 diag_walk_keep(const char *folder, const DiagWalkDesc *desc, DiagKeptFile *files, u32 capacity,
                   u32 *matched);
// The same walk spread over several calls, each visiting at most a budget of folder entries:
// for a caller that must not pay for the whole folder in one frame. The scan holds the folder
// open and a 64 KB buffer; folder, desc's texts and files stay in use until it is over.
struct DiagKeepScan;
// Null when the allocator has no room.
DiagKeepScan *diag_keep_scan_create(Allocator *allocator);
// Starts a walk (ending one that runs); 0 when the folder cannot be listed.
u32 diag_keep_scan_begin(DiagKeepScan *scan, const char *folder, const DiagWalkDesc *desc, DiagKeptFile *files,
                         u32 capacity);
// Walks on; 0 while entries remain, else 1 with the kept files in order in files, their count
// in *count and the matching files seen in *matched (may be null), as diag_walk_keep gives them.
u32 diag_keep_scan_step(DiagKeepScan *scan, u32 budget, u32 *count, u32 *matched);
// 1 between a begin and the step that ends it.
u32 diag_keep_scan_running(const DiagKeepScan *scan);
// Ends a walk early and closes the folder; null-safe.
void diag_keep_scan_cancel(DiagKeepScan *scan);
