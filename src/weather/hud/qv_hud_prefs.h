// qv_hud_prefs.h: the player's text and UI size, kept between runs in "hud_prefs.jxt" in the
// per-user data folder (the working directory when there is none). A missing file means 100 %;
// an unreadable, unparsable or oversized file (above 64 KiB) logs a WARN and means 100 %. The
// file is replaced whole through a temporary file, so a crash leaves the old or the new one; a
// scripted run never writes it.
#pragma once

#include "lib/memory.h"
#include "lib/reflect.h"
#include "lib/string.h"

struct QvHudState;

struct QvHudPrefs {
    u32 ui_scale_pct;
};
JX_TYPE_DECLARE(QvHudPrefs);

enum { QV_HUD_PREFS_MAX_BYTES = 64 * 1024 };

// The file's path in the allocator, NUL-terminated.
String qv_hud_prefs_path(Allocator *a);
// The text-size index 0..3 the file holds (1 when there is no readable file).
u32 qv_hud_load_prefs(void);
// Index 0..3 from a percent, and the percent written for an index.
u32 qv_hud_text_size_of_percent(u32 percent);
u32 qv_hud_percent_of_text_size(u32 index);
// Changes the HUD's text size and writes the file (not in a scripted run). An index above 3 or
// the current one changes nothing. A failed write logs a WARN; the index stays changed.
void qv_hud_set_text_size(QvHudState *state, u32 index);
