// report_upload.h: the bug-report uploader. Files ending in ".jxreport" that other programs
// leave in reports/pending are sent once, as opaque bytes, to "<base>/v1/reports"; delivered
// and refused ones move to reports/sent (refused as "<name>.rejected"), and the first failure
// of the store ends the run with the report put back. One bounded step a pump; main thread.
#pragma once

#include "lib/base.h"
#include "lib/memory.h"

struct Arena;
struct OsAsyncRead;
struct OsHttpRequest;

// At most this many reports are taken at start-up (the first in listing order that are small
// enough to send); the rest wait for later runs, however many the folder holds.
static const u32 REPORT_MAX_PER_RUN = 64;

struct ReportUploader {
    Arena *arena;
    Arena *file_arena; // the report being sent
    Allocator file_alloc; // over file_arena; a read in flight holds on to it
    char *endpoint;
    char *bearer;
    char *pending_dir;
    char *sent_dir;
    char **reports; // in listing order, at most REPORT_MAX_PER_RUN
    u32 report_count;
    u32 index;
    const char *pending_path;
    char *claimed_path; // null when nothing is claimed
    OsAsyncRead *read;
    OsHttpRequest *request;
    char *sha_hex;
    u32 state; // 0 claim, 1 reading, 2 upload in flight, 3 finished for this run
};

// Null when the key is not 64 characters, the base URL is not allowed, there is no store root
// or a folder cannot be created.
ReportUploader *report_start(const char *base_url, const char *api_key, const char *store_root);
// True while there is work; false once finished for this run (also for null).
bool report_pump(ReportUploader *u);
// Cancels and releases what is in flight, puts a claimed report back, frees both arenas.
void report_shutdown(ReportUploader *u);
// Hashes the body into hex (129 bytes) and starts its POST; null when it cannot start.
OsHttpRequest *report_post(const char *endpoint, const char *bearer, const void *body, u32 size, char *hex);
// Moves the claimed file into the sent folder under name and keeps that folder at 20 files.
void report_finish(const char *claimed_path, const char *sent_dir, const char *name);
