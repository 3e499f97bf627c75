// progress.h: fixed-size binary progress records to a parent process (a launcher or an
// editor) over a descriptor it handed down and named in "JX_PROGRESS".
//
// The descriptor is checked once, when the channel opens: it must be open for writing (a pipe,
// a socket or a file the parent opened). Writes are single synchronous writes; a failed or
// short one is ignored (a closed reader only fails the write: SIGPIPE is ignored process-wide).
// A full pipe blocks the caller until the parent reads. Main thread only.
#pragma once

#include "lib/base.h"

enum {
    JX_PROGRESS_RECORD_WIDE = 296,
    JX_PROGRESS_RECORD_NARROW = 104,
    JX_PROGRESS_TEXT_WIDE = 256,
    JX_PROGRESS_TEXT_NARROW = 64,
};

static const u32 JX_PROGRESS_MAGIC_WIDE = 0x4a785003u;
static const u32 JX_PROGRESS_MAGIC_NARROW = 0x4a785002u;

// Stages the engine host sends.
enum { JX_PROGRESS_STAGE_FIRST_FRAME = 6, JX_PROGRESS_STAGE_MESSAGE = 8 };

struct JxProgressChannel {
    u64 handle; // the inherited descriptor
    u32 open;   // 1 when usable; sends on a closed channel do nothing
    u32 wide;   // 1: 296-byte records ("JX_PROGRESS_LAYOUT" is exactly "3")
};

// The record in its wide form; the narrow one keeps the first 40 bytes and 64 of text.
struct JxProgressRecord {
    u32 magic;
    u32 stage;
    i32 a;
    i32 b;
    u64 x;
    u64 y;
    i32 a2;
    i32 b2;
    char text[JX_PROGRESS_TEXT_WIDE];
};
static_assert(sizeof(JxProgressRecord) == JX_PROGRESS_RECORD_WIDE, "the wide record is 296 bytes");

// The channel named by "JX_PROGRESS": closed (silently) when unset, empty or too long; closed
// with an ERROR line when the value is not a plain decimal number or names no descriptor open
// for writing.
JxProgressChannel jx_progress_open(void);
// Builds and writes one record (text null is empty; cut to 255 or 63 bytes, NUL-terminated).
void jx_progress_send(JxProgressChannel *channel, u32 stage, u64 x, u64 y, i32 a, i32 b, const char *text);
// Writes the record in the channel's layout (sets its magic).
void jx_progress_write(JxProgressChannel *channel, JxProgressRecord *record);
// Closes the descriptor of an open channel and marks it closed.
void jx_progress_close(JxProgressChannel *channel);
