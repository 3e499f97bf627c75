// cook_progress.h: how far a long cook step is, for a build that shows it while the step runs
// (the build tool prints a step's line only once it has finished). The file holds one line,
// "<done> <total> <what>", done and total in thousandths of the step, replaced whole through
// a rename so a reader never sees half a line. A step's parts take fixed shares of it, as
// measured: the share a part is given moves with the part's own count.
#pragma once

#include "lib/base.h"

struct CookProgress {
    const char *path; // null: nothing is written
    u32 part_from, part_to; // the current part's share, in thousandths
    u32 shown;              // the last thousandths written
};

// Starts a step at 0; path may be null.
void cook_progress_begin(CookProgress *p, const char *path);
// The next part runs from the current point up to `to` thousandths.
void cook_progress_part(CookProgress *p, u32 to);
// `done` of the current part's `count` (weighted as the caller likes) are finished; what says
// what the part does, for a person reading.
void cook_progress_at(CookProgress *p, u32 done, u32 count, const char *what);
