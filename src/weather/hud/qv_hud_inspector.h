// qv_hud_inspector.h: the cloud inspector's state: the corner of the pointer its card stands at
// and its hold after a filing. The inspector itself is declared in qv_hud_overlay.h.
#pragma once

#include "lib/base.h"

struct QvHudInspect {
    u32 orders_seen;    // the filings the hold last started from
    u32 hold;           // after a filing the card hides until the pointer moves 80 pixels
    f32 hold_pointer[2];
    u32 corner;         // which of the pointer's four corners the card stands at
    u32 shown;          // the card was built this build
};
