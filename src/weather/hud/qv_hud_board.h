// qv_hud_board.h: the case-file board's state: the cursor its keys move, its cards' button
// records, the locked card last clicked and its copy of every case file's goals. The board's
// pages are declared in qv_hud_front.h; its keys and its build (qv_hud_board.cpp) write this.
#pragma once

#include "engine/input.h"
#include "engine/ui/ui_widgets.h"
#include "lib/base.h"
#include "weather/rules/qv_world.h"

enum { QV_HUD_CASE_FILES = 6 };

// A card of the case-file board: its button record.
struct QvCaseCardButton {
    UIButtonState state;
    u32 word;
};

// The board's copy of every case file's goals from its standard set-up (shift length 3600 when
// the set-up gives 0), written once.
struct QvCaseFileTable {
    u32 valid;
    QvObjective goals[QV_HUD_CASE_FILES][QV_MAX_GOALS];
    u32 goal_count[QV_HUD_CASE_FILES];
    u32 shift_ticks[QV_HUD_CASE_FILES];
    i32 ip_budget[QV_HUD_CASE_FILES];
};

struct QvHudBoard {
    u32 cursor;         // the case file the keys stand on
    u32 ready;          // the board was drawn: its keys act
    u32 focus_shown;    // a key moved the cursor: its ring shows
    u32 cursor_in_view; // the cursor + 1 once its card was scrolled into view, else 0
    QvCaseFileTable case_files; // also the case-file cache of the board's pages
    QvCaseCardButton cards[QV_HUD_CASE_FILES];
    // The locked case file last clicked (its index + 1, else 0) and the seconds since: its card
    // says what opens it.
    u32 locked_click;
    f32 locked_age;
};


struct QvGame;
struct QvHudState;

// The board's keys once it was drawn, the ledger's over it: the arrows move the cursor over the
// open case files, Enter opens the one it stands on, L opens or closes the ledger, Escape brings
// the title back.
void qv_board_keys(QvHudState *state, QvGame *game, const JxInputState *input, f32 dt);
// The case file the board's keys stand on, and how far the pointer's hover over card i has eased
// in (0..1).
u32 qv_board_cursor(const QvHudState *state);
f32 qv_board_card_hover(const QvHudState *state, u32 card);
// Off the board: its keys wait until it is drawn again, and the ledger over it closes.
void qv_board_away(QvHudState *state);
