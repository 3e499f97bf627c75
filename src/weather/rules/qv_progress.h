// qv_progress.h: the player's career on disk: "progress.jxt" (jxtext) in the per-user data
// folder, read once at start and written after every kept filing. Three layouts have existed;
// the loader reads and converts all of them, never overwrites a file from a newer version,
// keeps a backup (".bak"), sets aside files it cannot read (".unreadable") or that held
// impossible records (".repaired") without ever overwriting an earlier set-aside copy (".2"
// and on for later ones; the same file is kept once, a file too large to be a career is moved
// aside), resets impossible records and restores them from the backup where it can; a
// campaign no record set fits is not rebuilt (that empties the ledger) while a backup that
// reads cleanly can be taken whole. A file that does not read cleanly (this one, or the backup:
// unreadable, from a newer version, or with impossible records) is never replaced unless its
// bytes are kept under a set-aside name: one the load copied it to, else the save moves it
// aside (a rename needs no room on the disk, nor the right to read the file) to a further name;
// when neither can be had the file stays (the save is refused, or makes no backup). A file read only in part (reading
// stopped at an unknown key, fewer records than its counts say, a line that is not its name
// and one whole value, or a version 3 record without a field the game writes) is unreadable:
// the backup is taken whole; only without a usable backup is the part that could be read
// loaded. A save writes ".tmp", syncs it and renames it over the file, and makes
// the backup the same way, so a crash at any point leaves whole files.
// Every failure is logged (WARN, "weather"; a damaged line once, though a save reads the file
// again) and leaves the game running: a failed load gives an empty career, a failed save leaves
// the previous file and its backup as they were. What a load made of a damaged career, and
// where it kept the damaged bytes, is handed back for the player (qv_progress_load_told).
// Temporary memory comes from the calling thread's scratch arena (lane threads have one).
#pragma once

#include "weather/rules/qv_records.h"

#include "lib/reflect.h"
#include "lib/string.h"

struct Allocator;

enum {
    QV_PROGRESS_VERSION = 3,
    QV_PROGRESS_MAX_BYTES = 1u << 20,  // a real career is a few KB; anything above is not ours
    QV_PROGRESS_SET_ASIDE_NAMES = 20,  // names of each kind a file may be copied or moved aside to
};

// Results of qv_progress_from_text.
enum {
    QV_PROGRESS_READ = 0,
    QV_PROGRESS_UNREADABLE = 1,
    QV_PROGRESS_NEWER = 2,
    QV_PROGRESS_REPAIRED = 3,
};

// Bits of the reset mask: 0..7 standard records, 8..15 variable records, 16 the campaign.
enum { QV_PROGRESS_MASK_CAMPAIGN = 1u << 16 };

// The file layouts.
struct QvShiftRecordV1 {
    u32 attempts;
    u32 passes;
    i32 best_score;
    u32 best_medal;
};

struct QvShiftRecordV2 {
    u32 attempts;
    u32 passes;
    i32 best_score;
    u32 best_medal;
    i32 best_approved_score;
    i32 best_attempt_score;
    u32 best_seed;
    i32 best_ip_left;
};

struct QvProgressV1 {
    QvShiftRecordV1 shifts[QV_RECORD_SLOTS];  // a fixed array without a count of its own
};

struct QvProgressSaveV2 {
    u32 shift_count;
    QvShiftRecordV2 shifts[QV_RECORD_SLOTS];
    u32 variable_count;
    QvShiftRecordV2 variable_shifts[QV_RECORD_SLOTS];
};

struct QvProgressSave {
    u32 shift_count;
    QvShiftRecord shifts[QV_RECORD_SLOTS];
    u32 variable_count;
    QvShiftRecord variable_shifts[QV_RECORD_SLOTS];
    QvCampaignSave campaign;
};

JX_TYPE_DECLARE(QvShiftRecord);
JX_TYPE_DECLARE(QvShiftRecordV1);
JX_TYPE_DECLARE(QvShiftRecordV2);
JX_TYPE_DECLARE(QvLedgerEntry);
JX_TYPE_DECLARE(QvCampaignSave);
JX_TYPE_DECLARE(QvProgressSave);
JX_TYPE_DECLARE(QvProgressSaveV2);
JX_TYPE_DECLARE(QvProgressV1);

// The reflected progress types, for the game's type table.
extern const TypeDesc *const qv_progress_types[];
extern const u32 qv_progress_type_count;

// The path of the progress file (suffix "") or one of its companions (".tmp", ".bak",
// ".unreadable", ".repaired"): "<app data>/progress.jxt<suffix>", or "progress.jxt<suffix>" in
// the working folder without an app-data folder. A NUL-terminated text from the allocator;
// companions are always built here, never by appending to another path.
const char *qv_progress_path(Allocator *allocator, const char *suffix);

// What a load did with a career that did not read cleanly, for the player to be told.
enum {
    QV_DAMAGE_NONE = 0,     // read cleanly, from a newer version, or nothing there to read
    QV_DAMAGE_BACKUP = 1,   // the file did not read: its backup was loaded in its place
    QV_DAMAGE_PART = 2,     // neither read whole: what one of them held before the damage was loaded
    QV_DAMAGE_AFRESH = 3,   // nothing could be read: the career starts empty
    QV_DAMAGE_REPAIRED = 4, // impossible records were reset, each one sound in the backup restored
};
struct QvProgressDamage {
    u32 kind;
    u32 approved;         // case files approved in what was loaded
    u32 part_of_backup;   // QV_DAMAGE_PART: what was loaded came from the backup
    u32 restored;         // QV_DAMAGE_REPAIRED: how many records the backup gave back
    u32 backup_whole;     // QV_DAMAGE_REPAIRED: the backup was loaded whole instead
    char path[1088];        // the career file
    char kept[1088];        // where the damaged file's bytes were kept; "" when they could not be
    char kept_backup[1088]; // where a damaged backup's bytes were kept; "" for none
};

// Loads the career; 1 when a record was loaded (from the file or its backup), 0 when r is
// left empty.
u32 qv_progress_load(const char *path, QvProgressRecord *r);
// The same, also saying in damage (zeroed first) what became of a career that did not read
// cleanly.
u32 qv_progress_load_told(const char *path, QvProgressRecord *r, QvProgressDamage *damage);
// Saves the career; 1 when the file now holds it.
u32 qv_progress_save(const char *path, const QvProgressRecord *r);
// Whether a save of r could be made now, found as a save finds it (a newer career there, a file
// that is not plain, no room to write) without touching the career's files; 1 for a null path
// (nothing is saved there). Sets the problem below as a save that failed would.
u32 qv_progress_save_check(const char *path, const QvProgressRecord *r);
// Why the last save failed and what the player can do, as a clause for a sentence ("the career
// in <folder> cannot be written; free some disk space ..."); "" when the last save worked.
const char *qv_progress_save_problem(void);
// One game at a time writes a career. The lock is a file beside the progress file (its ".lock"
// companion) that the saving game holds to its end; the system lets it go however the game
// ends, so a crash leaves no stale lock.
enum {
    QV_CAREER_OURS = 0,      // taken: this game saves as usual
    QV_CAREER_BUSY = 1,      // another game holds it: this one must save nothing (one WARN)
    QV_CAREER_UNGUARDED = 2, // no lock can be had there: saving goes on without one (one WARN)
};
u32 qv_career_lock(const char *lock_path);
// 0 once qv_career_lock found the career busy; then nothing in the career's folder is written.
u32 qv_career_writable(void);
// Lets the lock go and forgets a busy career.
void qv_career_release(void);
// Reads a document of any layout into r (zeroed first); mask (may be null) receives the reset
// records. Returns QV_PROGRESS_*.
u32 qv_progress_from_text(String text, QvProgressRecord *r, u32 *mask);
// The version 3 document of r, from the allocator.
String qv_progress_to_text(const QvProgressRecord *r, Allocator *allocator);
// Resets impossible records of r, then rebuilds a campaign that is impossible or disagrees
// with the records; returns the mask of what was reset.
u32 qv_progress_validate(QvProgressRecord *r);
