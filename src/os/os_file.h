// os_file.h: synchronous files and folders on UTF-8 paths. Both '/' and '\' separate path
// components (a backslash is turned into a slash before the system sees the path).
//
// Failures are reported by the result (0, null, ok 0). Only reading, writing, the known
// folders and listing log, at ERROR (WARN for an undecodable directory entry). A missing
// file is never logged by os_read_file, so callers can probe for optional files; a folder
// or a device is not a file and reads like a missing one.
#pragma once

#include "lib/base.h"

struct Allocator;

// Attribute bits of OsFileAttributes.attributes.
enum {
    OS_FILE_ATTR_READONLY = 0x1,
    OS_FILE_ATTR_DIRECTORY = 0x10,
    OS_FILE_ATTR_NORMAL = 0x80, // a regular file (not a folder, FIFO, socket or device)
};

// Whole-file contents. data comes from the caller's allocator (zeroed, aligned to 16) and is
// freed by the caller with that allocator. ok is 1 only when data holds the whole file.
struct OsFileData {
    u32 size;
    u8 *data;
    u32 ok;
};

struct OsFileInfo {
    u64 mtime_us; // modification time, microseconds since 1970-01-01 UTC
    u32 exists;
    u64 size;
};

// What os_file_attributes reports (symbolic links are followed).
struct OsFileAttributes {
    u32 attributes; // OS_FILE_ATTR_* bits
    u64 mtime_us;
    u64 size;
};

// A listing: paths "<folder>/<name>" in the caller's allocator, in the order the system
// enumerates them.
struct OsPathList {
    char **paths;
    u32 count;
};

// One raw directory entry of os_list_dir_native.
struct OsDirEntry {
    char *name;
    u32 attributes;
};

// The growing entry list of os_list_dir_native. Starts with room for 256, doubles; its
// memory comes from the allocator named in it.
struct OsDirEntryList {
    OsDirEntry *items;
    u32 count;
    u32 capacity;
    Allocator *allocator;
};

// An open file descriptor; OS_FILE_INVALID when there is none.
typedef i32 OsFileHandle;
enum { OS_FILE_INVALID = -1 };

// Known folders of os_known_dir.
enum {
    OS_KNOWN_DIR_PROGRAMS = 0,   // $XDG_DATA_HOME/applications
    OS_KNOWN_DIR_DESKTOP = 1,    // XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
    OS_KNOWN_DIR_LOCAL_DATA = 2, // $XDG_DATA_HOME, else ~/.local/share
};

// A copy of path in the allocator with every backslash turned into a slash (NUL-terminated).
// Null for a null path or a failed allocation.
char *os_path_to_native(const char *path, Allocator *allocator);

// Reads a whole file into memory from the allocator. All zero (silently) when the path is
// missing or not a regular file; ok 0 with a log line when the file is too large for a u32
// size, the allocation fails or the read comes up short.
OsFileData os_read_file(const char *path, Allocator *allocator);
// Reads up to length bytes at offset into buffer. Returns the bytes read; 0 on any failure,
// for a null path or buffer, or length 0.
u32 os_read_file_range(const char *path, u64 offset, u32 length, void *buffer);
// Creates or replaces path with size bytes of buffer. 1 on success; 0 after a log line. Like
// the reads, it never blocks on a FIFO and writes only a regular file or a new one; anything
// else, a symbolic link included, is refused untouched (a link is not followed: whatever it
// leads to is never truncated).
u32 os_write_file(const char *path, const void *buffer, u64 size);
// os_write_file for a temporary name that is about to be renamed over a file: as a link at path
// is refused, neither the link's target nor the renamed result is other than the file written.
u32 os_write_temp_file(const char *path, const void *buffer, u64 size);
// The file a save by rename onto path replaces: path itself (existing or not), or, when path is
// a symbolic link, the file it leads to, so the save writes through the link instead of
// replacing it with a plain file. Anything else at path is the caller's rename's to judge.
// 0 (out empty) when the link leads nowhere or to something other than a regular file, or out
// is too small.
u32 os_save_target(const char *path, char *out, u32 capacity);
// Writes every byte of buffer to an open handle (looping over short writes). 1 only when the
// handle is valid and all size bytes were written.
u32 os_file_write_all(OsFileHandle handle, const void *buffer, u64 size);
// Closes *handle when it is valid and sets it to OS_FILE_INVALID.
void os_handle_close(OsFileHandle *handle);

// What os_file_lock found.
enum { OS_FILE_LOCK_TAKEN = 0, OS_FILE_LOCK_BUSY = 1, OS_FILE_LOCK_FAILED = 2 };
// Takes an exclusive advisory lock on path (created empty when missing) without waiting.
// TAKEN: *out holds the open file and the lock lasts until os_handle_close or the end of the
// process, however it ends. BUSY: another open file holds it, in another process or in this
// one. FAILED: the file cannot be opened (a symbolic link there is not followed) or the
// folder's file system takes no locks; nothing is logged. *out is OS_FILE_INVALID unless TAKEN.
u32 os_file_lock(const char *path, OsFileHandle *out);

// Attributes of path, following symbolic links. 1 on success, 0 when it does not exist or a
// link's target is missing.
u32 os_file_attributes(const char *path, OsFileAttributes *out);
// 1 when path exists (file or folder).
u32 os_file_exists(const char *path);
// 1 when path is a regular file in its own right: not a symbolic link (a link at path is not
// followed) and not the file that other leads to (the same device and inode; other's links
// are followed). 0 for anything else at path, and when nothing is there.
u32 os_file_separate_regular(const char *path, const char *other);
// Modification time, existence and size; all zero when the query fails.
OsFileInfo os_file_info(const char *path);
// Size in bytes; 0 when the query fails or the path is a folder.
u64 os_file_size(const char *path);
// Sets only the modification time (microseconds since 1970). 1 or 0.
u32 os_set_file_mtime(const char *path, u64 mtime_us);
// Deletes a file. 1 or 0.
u32 os_delete_file(const char *path);
// Copies from onto to, replacing an existing target. 0 for null paths, a source that is not a
// regular file, a target that is a symbolic link or not a regular file (as for
// os_write_temp_file: copies go to names that are renamed next), or when both name the same
// file.
u32 os_copy_file(const char *from, const char *to);
// Moves from to to, replacing an existing target: the file is synced (unless this process may
// not read it), renamed, then its new folder synced. 1 once the rename happened, even when the
// folder's sync failed (said in a WARN); 0 when nothing moved.
u32 os_move_file(const char *from, const char *to);
// Where a path taken from a file may only name a plain file directly inside folder: path's
// folder part must resolve (links followed) to the folder folder resolves to, and its last
// part must be a regular file with a single link, not a symbolic link. Writes the resolved
// path to out and returns OS_FILE_IN_FOLDER; otherwise out is empty and the result says why.
enum OsFileInFolder : u32 {
    OS_FILE_IN_FOLDER = 0,
    OS_FILE_MISSING = 1,       // nothing of that name (or folder) exists
    OS_FILE_OUTSIDE = 2,       // its folder is another folder
    OS_FILE_NOT_PLAIN = 3,     // a link, a folder or a device; or a second hard link
};
u32 os_file_in_folder(const char *folder, const char *path, char *out, u32 capacity);
// Creates the folder and every missing parent. An existing folder counts as success; a file
// in the way is a failure. 1 or 0.
u32 os_make_directory(const char *path);

// Lists folder into list: names from name_allocator, "." and ".." skipped, names that are not
// valid UTF-8 skipped (one WARN for the folder, see os_dir_stream_next). query_buffer (buffer_size bytes, at least 4 KB) receives the
// raw entries. 1 on success, 0 when the folder cannot be listed.
u32 os_list_dir_native(const char *folder, void *query_buffer, u32 buffer_size,
                       Allocator *name_allocator, OsDirEntryList *list);
// Called by os_dir_walk with each entry's name (length bytes, NUL-terminated) and its
// OS_FILE_ATTR_* bits; 0 stops the walk.
typedef u32 (*OsDirVisit)(void *user, const char *name, u32 length, u32 attributes);
// Walks folder one query_buffer of raw entries (buffer_size bytes, at least 4 KB) at a time,
// so a folder of any size takes fixed memory: visit sees every entry os_list_dir_native would
// list, in the same order. Entries added or removed during the walk may or may not be seen.
// 1 when the folder was walked (or visit stopped it), 0 when it cannot be listed.
u32 os_dir_walk(const char *folder, void *query_buffer, u32 buffer_size, OsDirVisit visit, void *user);
// The same walk spread over several calls, each visiting at most a budget of entries, so no
// call costs more than its budget whatever the folder holds. The folder stays open and the
// caller's query buffer in use from open to close.
struct OsDirStream {
    i32 fd; // -1 when closed
    u32 buffer_size;
    void *buffer;
    i64 filled; // raw bytes in the buffer
    i64 at;     // the next entry in it
    const char *folder;
    u32 undecodable; // names skipped as not UTF-8 in this walk, not yet said
};
enum OsDirStep : u32 {
    OS_DIR_END = 0,     // every entry was visited
    OS_DIR_MORE = 1,    // the budget ran out
    OS_DIR_STOPPED = 2, // visit returned 0
    OS_DIR_FAILED = 3,  // the folder could not be read on
};
// 1 when opened (buffer_size at least 4 KB); a stream that did not open is closed.
u32 os_dir_stream_open(OsDirStream *stream, const char *folder, void *query_buffer, u32 buffer_size);
// Visits at most budget entries (names skipped as os_dir_walk skips them count too). Names that
// are not UTF-8 are said as one count at the end of the walk, the first time a folder has them
// in the session; later walks of that folder say nothing.
OsDirStep os_dir_stream_next(OsDirStream *stream, u32 budget, OsDirVisit visit, void *user);
// Safe on a closed stream.
void os_dir_stream_close(OsDirStream *stream);
// The files (not folders) of folder whose names end with suffix (case-sensitive; null or ""
// lists every file). Empty when the folder cannot be listed.
OsPathList os_list_dir_suffix(const char *folder, const char *suffix, Allocator *allocator);
// The sub-folders of folder, one level only.
OsPathList os_list_dir_recursive(const char *folder, Allocator *allocator);

// A known folder (OS_KNOWN_DIR_*; any other kind is treated as 0) into buffer. Returns the
// length, or 0 with an empty buffer (and a log line when the home folder cannot be found or
// the path does not fit).
u32 os_known_dir(u32 kind, char *buffer, u32 capacity);
// The per-user data folder of this executable: os_known_dir(OS_KNOWN_DIR_LOCAL_DATA) + "/" +
// the executable's base name (+ "/" + sub_folder), every level created. Length or 0.
u32 os_app_data_dir(const char *sub_folder, char *buffer, u32 capacity);
// The executable's full path (as it was started, even when the file has since been replaced).
// Length, or 0 and an empty buffer when it does not fit.
u32 os_exe_path(char *buffer, u32 capacity);
// Opens an existing regular file for reading by the asynchronous reads. OS_FILE_INVALID when
// it cannot be opened or is not a regular file.
OsFileHandle os_open_for_async_read(const char *path);

// How many files this process may keep open at once for its own reads: up to 16,384, less
// when the system's limit is lower (os_init raises the soft limit as far as it can).
u32 os_max_open_files(void);
