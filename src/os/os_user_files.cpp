// Dropped-file batches and the drag hover state. The lock is a static mutex, so posting works
// from the first call on without an init step.
#include "os/os_user_files.h"

#include "lib/memory.h"
#include "lib/string_builder.h"
#include "os/os_file.h"
#include "os/os_log.h"

#include <pthread.h>
#include <string.h>

// Keeps dropped files in a fixed set of batch slots, next to the latest drag hover state, all
// under one lock. A drop claims the first free slot, copies its paths into that slot's arena, and
// marks the slot posted only if at least one file was kept. Ids and sequence numbers advance only
// for posted batches. Readers get copies of a slot or of the hover state, taken under the same
// lock.
struct UserFilesState {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    OsUserFilesBatch slots[OS_USER_FILES_BATCH_SLOTS] = {};
    u64 next_sequence = 0;
    u32 last_id = 0;
    OsDropHover hover = {};
};

static UserFilesState g_user_files;

u32 os_user_files_next_id(u32 last_id) { return last_id == 0xFFFFFFFFu ? 1 : last_id + 1; }

u32 os_user_files_post_drop(u32 kind, f32 x, f32 y, const char *const *paths,
                            const u32 *folder_flags, const u64 *sizes, u32 count)
{
    if (count == 0 || !paths) return 0;
    UserFilesState &s = g_user_files;
    pthread_mutex_lock(&s.lock);
    OsUserFilesBatch *slot = nullptr;
    for (OsUserFilesBatch &b : s.slots) {
        if (b.state == 0) {
            slot = &b;
            break;
        }
    }
    if (!slot) {
        pthread_mutex_unlock(&s.lock);
        JX_LOG_WARN("os", "user files: % batches unread, drop of % file(s) refused",
                    (u32)OS_USER_FILES_BATCH_SLOTS, count);
        return 0;
    }
    if (!slot->arena) {
        slot->arena = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
        if (!slot->arena) {
            pthread_mutex_unlock(&s.lock);
            return 0;
        }
        arena_set_name(slot->arena, "user files batch");
    }
    // A slot whose drop kept no file stays free but keeps its arena, so whatever that attempt
    // allocated is dropped here.
    arena_reset(slot->arena);
    Allocator alloc;
    arena_allocator(&alloc, slot->arena);
    OsUserFile *files =
        (OsUserFile *)arena_alloc(slot->arena, (u64)count * sizeof(OsUserFile), 16, 1);

    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) {
        const char *path = paths[i];
        u64 size = 0;
        bool exists;
        if (sizes) {
            exists = path != nullptr;
            size = sizes[i];
        } else {
            OsFileAttributes attrs;
            exists = os_file_attributes(path, &attrs) != 0;
            size = exists ? attrs.size : 0;
        }
        if (!exists) {
            JX_LOG_WARN("os", "user files: % does not exist, skipped", path);
            continue;
        }
        String copy = string_from_cstr(&alloc, path);
        char *p = (char *)copy.value;
        // Changes the copy, not the caller's string, and runs before the name is split off:
        // a\b.txt becomes a/b.txt, whose name is b.txt.
        for (u32 k = 0; k < copy.len; ++k)
            if (p[k] == '\\') p[k] = '/';
        // Kept files are packed: if the second of three paths is missing, the third lands in
        // files[1].
        OsUserFile &f = files[kept++];
        f.path = p;
        f.name = path_file_name(copy).value;
        f.size = size;
        f.reserved = 0;
        f.is_folder = folder_flags ? (folder_flags[i] ? 1 : 0) : 0;
    }

    u32 id = 0;
    // With nothing kept, the slot stays free, no id or sequence number is used up, and 0 is
    // returned.
    if (kept) {
        id = os_user_files_next_id(s.last_id);
        s.last_id = id;
        slot->id = id;
        slot->kind = kind;
        slot->x = x;
        slot->y = y;
        slot->files = files;
        slot->file_count = kept;
        slot->sequence = s.next_sequence++;
        slot->state = 1;
    }
    pthread_mutex_unlock(&s.lock);
    return id;
}

void os_set_drop_hover(i32 dragging, f32 x, f32 y, i32 file_count)
{
    // All four values change together, so a reader never gets x from one event and y from another.
    pthread_mutex_lock(&g_user_files.lock);
    g_user_files.hover = {dragging, x, y, file_count};
    pthread_mutex_unlock(&g_user_files.lock);
}

OsDropHover os_get_drop_hover(void)
{
    pthread_mutex_lock(&g_user_files.lock);
    OsDropHover h = g_user_files.hover;
    pthread_mutex_unlock(&g_user_files.lock);
    return h;
}

bool os_user_files_batch_get(u32 slot, OsUserFilesBatch *out)
{
    if (slot >= OS_USER_FILES_BATCH_SLOTS || !out) return false;
    // The struct copy is shallow: files and arena in it still point at the slot's own memory. A
    // free slot is copied too, so callers check state.
    pthread_mutex_lock(&g_user_files.lock);
    *out = g_user_files.slots[slot];
    pthread_mutex_unlock(&g_user_files.lock);
    return true;
}
