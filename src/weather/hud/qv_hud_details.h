// qv_hud_details.h: the F1 details page's state. Opened during a running shift the page pauses
// the clock; closing it lets the clock run again when the page paused it. The page itself is
// declared in qv_hud_overlay.h.
#pragma once

#include "lib/base.h"

struct QvHudDetails {
    u32 open;
    u32 paused; // the page paused the clock
};
