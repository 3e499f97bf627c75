// os_async_read.h: file reads that run in the background, so a lane never blocks on the disk.
//
// Three kinds of read: a whole file into memory from the system (os_mem_alloc), a whole file
// into memory from the caller's allocator, and a byte range into the caller's buffer. Each is
// an OsAsyncRead, an entity of the OS entity pool, that the caller polls (or waits for with a
// time-out), then takes the data from or releases. Every started read must be taken or
// released exactly once; a taken or released read is gone.
//
// One internal pool of 2 to 4 reader threads serves every kind, started with the first read;
// when no reader thread can be started, the read runs at once on the calling thread.
//
// Failures end in state OS_ASYNC_READ_FAILED, which the caller sees at its next poll; only a
// full entity pool makes a start return null. An empty file is a finished read of size 0,
// taken as data null, size 0, ok 1. Files of 4 GiB or more fail with an ERROR line.
#pragma once

#include "lib/base.h"
#include "os/os_file.h"

struct Allocator;
struct OsAsyncRead;

enum {
    OS_ASYNC_READ_PENDING = 1,
    OS_ASYNC_READ_DONE = 2,
    OS_ASYNC_READ_FAILED = 3,
};

// The whole file into system memory (free what os_async_read_take hands over with
// os_mem_release). Null only when the entity pool is full.
OsAsyncRead *os_start_read_file(const char *path);
// The whole file into memory from allocator (alignment 16, not zeroed). Null only when the
// entity pool is full; a null allocator fails the read.
OsAsyncRead *os_start_read_file_v2(const char *path, Allocator *allocator);
// length bytes at offset into buffer, which must stay valid until the read is released.
// A range that starts at or past the end of the file is done at once with 0 bytes; one that
// runs past the end is done with the bytes that exist. Null for a null path or buffer,
// length 0, or a full entity pool.
OsAsyncRead *os_start_read_file_range(const char *path, u64 offset, u32 length, void *buffer);

// The read's state; OS_ASYNC_READ_FAILED for null. Any thread may poll.
u32 os_async_read_poll(OsAsyncRead *read);
// Waits up to timeout_us while the read is pending (0 = do not wait), then polls.
u32 os_async_read_wait(OsAsyncRead *read, u64 timeout_us);
// Bytes read when done, else -1 (also for null).
i64 os_async_read_bytes(OsAsyncRead *read);
// A done whole-file read hands its buffer to out without a copy (ok 1) and is gone: 1.
// Otherwise 0 and nothing changes (range reads have no buffer of their own to take).
u32 os_async_read_take(OsAsyncRead *read, OsFileData *out);
// A done whole-file read copies its data into memory from allocator (zeroed, alignment 16),
// frees its own buffer and is gone: 1. 0 when it is not done, or the allocation fails (the
// read then keeps its buffer and can be taken or released later).
u32 os_async_read_take_copy(OsAsyncRead *read, OsFileData *out, Allocator *allocator);
// Frees whatever the read still holds and returns the entity. A pending read is waited for
// first. Nothing for null or for an entity that is not a read.
void os_async_read_release(OsAsyncRead *read);
