// qv_hud_front.h: the pages around the shifts. The title card over the live county, the
// case-file board with its cards, the town ledger over the board, the briefing memo of a case
// file with its conditions toggle, and the settings page over everything. Each page is declared
// anew every frame from the game and the HUD state and acts only through the game's requests
// and the HUD state's flags. Values of the progress record are clamped where they are read
// (ledger count 16, stages, medals). Lane 0, inside the HUD build.
#pragma once

#include "lib/memory.h"
#include "lib/string.h"
#include "weather/hud/qv_hud.h"

// ---- briefing ----

void qv_hud_briefing(QvHudBuildContext *ctx);
// An empty square and the goal's sentence.
void qv_hud_goal_check_line(QvHudBuildContext *ctx, String text);
// The "Forecast change: ..." sentence of a case file's odd-seed pattern; "" when changed is 0
// or the case file is above 5.
const char *qv_forecast_change_text(u32 case_file, u32 changed);
// The town's story as the briefing tells it.
String qv_briefing_history_text(const QvGame *game, Allocator *a);
// "Forecast pattern: ..." under variable conditions; empty for seed 0.
String qv_forecast_pattern_line(const QvGame *game, Allocator *a);
// The FORECAST CONDITIONS row: parchment non-zero on the briefing card. A click flips the
// game's variable flag; on the briefing it also asks for the case file to be dealt again.
void qv_hud_conditions_toggle(QvHudBuildContext *ctx, u32 parchment);
// The one-line width in pixels of the toggle row, for rows that choose what fits beside it.
f32 qv_hud_conditions_toggle_width(QvHudBuildContext *ctx);

// ---- title card ----

void qv_hud_title_card(QvHudBuildContext *ctx);
// The first shift's dispatch, its four lines and their byte lengths.
enum { QV_TITLE_LINES = 4, QV_TITLE_TYPED_ALL = 166, QV_TITLE_BUTTONS_AT = 201 };
extern const char *const qv_title_lines[QV_TITLE_LINES];
// The dispatch the title card types for the case file its start button opens: the first
// shift's lines for the first shift, else that file's code, title and summary over the same
// last line. NUL-terminated, from a.
void qv_title_dispatch(const QvGame *g, Allocator *a, const char *lines[QV_TITLE_LINES]);
// Bytes typed at title time t: max(0, (t - 0.5) x 75), whole.
u32 qv_title_typed(f32 t);
// Bytes of line `line` of the dispatch shown with n bytes typed in all, cut back to a whole
// UTF-8 character.
u32 qv_title_line_shown(const char *const lines[QV_TITLE_LINES], u32 line, u32 typed);

// ---- case-file board and cards ----

void qv_hud_select_board(QvHudBuildContext *ctx);
// Fills the board's case-file table once per HUD state from each file's standard set-up, on
// scratch memory other than the caller's (null: the thread's first scratch arena).
void qv_hud_case_file_table(QvHudState *state, const Allocator *caller);
// 1 when case file i may be opened: 0 always, else a pass of i - 1 under either conditions.
u32 qv_case_file_unlocked(const QvGame *game, u32 case_file);
// The width factor of the cards: the factor at which the cards row fills its room, clamped to
// floor..1 (never below 0.55). Below the floor the row scrolls sideways.
f32 qv_board_card_scale(const QvGame *game, f32 viewport_width, f32 ui_scale, f32 floor);
// The least card factor at which every card's one-line captions still hold at this text size.
f32 qv_board_card_floor(QvHudBuildContext *ctx);
void qv_hud_difficulty_pips(QvHudBuildContext *ctx, u32 count, u32 locked, u32 worded);
void qv_hud_shift_card(QvHudBuildContext *ctx, u32 case_file, f32 width_factor);
LayoutElementId qv_hud_shift_card_id(u32 case_file);
String qv_next_honour_text(const QvGame *game, u32 case_file, Allocator *a);
String qv_conditions_record_line(const QvGame *game, u32 case_file, u32 variable, Allocator *a);
// which: -1 both records, 0 standard, 1 variable.
void qv_hud_older_scoring_note(QvHudBuildContext *ctx, u32 case_file, i32 which);

// ---- town ledger ----

void qv_hud_ledger(QvHudBuildContext *ctx);

// ---- settings ----

void qv_hud_settings(QvHudBuildContext *ctx);

// Puts the title card, the board, the ledger, the briefing and the settings page into the
// HUD's panel table.
void qv_hud_front_panels(QvHudPanels *panels);
