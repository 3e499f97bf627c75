// os_user_files.h: files dropped on the window, handed over as batches, and the drag hover
// state. Both live under one lock, so the drop thread may post while any thread reads.
//
// There are 16 batch slots. Nothing reads posted batches back yet, so a slot once posted
// stays posted: after 16 drops every further drop is refused with a warning.
#pragma once

#include "lib/base.h"

struct Arena;

enum { OS_USER_FILES_BATCH_SLOTS = 16 };

struct OsUserFile {
    const char *name; // the part of path after its last slash (points into path)
    const char *path; // full path, '/' separators
    u64 size;
    u32 reserved;
    u32 is_folder;
};

struct OsUserFilesBatch {
    u32 state; // 0 free, 1 posted
    u64 sequence;
    Arena *arena; // the slot's own arena, made on its first use
    u32 id;
    u32 kind;
    f32 x, y; // drop position in device-independent pixels of the client area
    OsUserFile *files;
    u32 file_count;
};

struct OsDropHover {
    i32 dragging;
    f32 x, y;
    i32 file_count;
};

// Posts a batch of count paths dropped at (x, y). Sizes (and then existence) come from sizes
// when given, else from the file system; a missing path is skipped with a warning. folder
// flags may be null (all files). Returns the batch id (never 0), or 0 when nothing was posted.
u32 os_user_files_post_drop(u32 kind, f32 x, f32 y, const char *const *paths,
                            const u32 *folder_flags, const u64 *sizes, u32 count);

// Stores / reads the drag hover state.
void os_set_drop_hover(i32 dragging, f32 x, f32 y, i32 file_count);
OsDropHover os_get_drop_hover(void);

// The id that follows last_id: last_id + 1, and 1 after 0xFFFFFFFF (0 is never an id).
u32 os_user_files_next_id(u32 last_id);

// A copy of batch slot i (0..15) taken under the lock; false for a slot out of range.
bool os_user_files_batch_get(u32 slot, OsUserFilesBatch *out);
