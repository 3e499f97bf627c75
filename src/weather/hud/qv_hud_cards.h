// qv_hud_cards.h: the approval-lost card's state. The card opens once a shift, when a goal is
// lost or the county meets catastrophe, and pauses the clock; its panels are declared in
// qv_hud_desk.h.
#pragma once

#include "lib/base.h"

struct QvHudLost {
    u32 noted; // the loss of this shift was seen: the card does not open again
    u32 open;
};
