// qv_hud_cards.h: the approval-lost card's state. The card opens once a shift, when a goal is
// lost or the county meets catastrophe, and pauses the clock; its panels are declared in
// qv_hud_desk.h.
#pragma once

#include "lib/base.h"

struct QvHudLost {
    u32 noted; // the loss of this shift was seen: the card does not open again
    u32 open;
};

struct QvGame;
struct QvHudState;

bool qv_lost_is_open(const QvHudState *state);
// Once a shift, when a goal is lost or the county meets catastrophe: the card opens over the
// paused clock, the tool and any pin are put down and the guide ends.
void qv_lost_check(QvHudState *state, QvGame *game);
void qv_lost_close(QvHudState *state);
// The game's phase changed: outside a running shift the card is closed and its loss forgotten.
void qv_lost_phase_changed(QvHudState *state, const QvGame *game);
