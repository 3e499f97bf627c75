// qv_hud_details.h: the F1 details page's state. Opened during a running shift the page pauses
// the clock; closing it lets the clock run again when the page paused it. The page itself is
// declared in qv_hud_overlay.h.
#pragma once

#include "lib/base.h"

struct QvHudDetails {
    u32 open;
    u32 paused; // the page paused the clock
};

struct QvGame;
struct QvHudState;

bool qv_details_is_open(const QvHudState *state);
// Opens the page and pauses the clock, noting whether it ran.
void qv_details_open(QvHudState *state, QvGame *game);
// Closes the page; the clock runs again when the page paused it and the shift still runs.
void qv_details_close(QvHudState *state, QvGame *game);
