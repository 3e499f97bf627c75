// qv_hud_title.h: the title card's state: whether it stands over the board and how long it has
// shown (the dispatch types itself by that time). The card is declared in qv_hud_front.h.
#pragma once

#include "engine/input.h"
#include "lib/base.h"

struct QvHudTitle {
    u32 shown;
    f32 time; // seconds shown; 10 when the card comes back from the board, typed at once
};


struct QvGame;
struct QvHudState;

bool qv_title_is_shown(const QvHudState *state);
// The title's keys, the county's weather running behind it at double speed: Enter or Space takes
// the desk, C shows the case files.
void qv_title_keys(QvHudState *state, QvGame *game, const JxInputState *input, f32 dt);
// The title again over the board, its dispatch typed at once.
void qv_title_show_again(QvHudState *state);
// The title put away for a run that opens a case file itself.
void qv_title_hide(QvHudState *state);
// Takes the desk: the next open case file is asked for, its briefing starts itself, and a first
// case file never passed starts with the guide. Returns the 1-based case file it asked to open.
u32 qv_hud_take_desk(QvHudState *state, QvGame *game);
