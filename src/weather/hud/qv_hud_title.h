// qv_hud_title.h: the title card's state: whether it stands over the board and how long it has
// shown (the dispatch types itself by that time). The card is declared in qv_hud_front.h.
#pragma once

#include "lib/base.h"

struct QvHudTitle {
    u32 shown;
    f32 time; // seconds shown; 10 when the card comes back from the board, typed at once
};
