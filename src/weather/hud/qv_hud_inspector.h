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

struct QvGame;
struct QvHudState;

// A filing came since the inspector's hold last started from one.
bool qv_inspect_filing_unseen(const QvHudState *state, const QvGame *game);
// A build begins: the card is not yet built in it.
void qv_inspect_begin(QvHudState *state);
// The card was built in this build.
bool qv_inspect_shown(const QvHudState *state);
