// qv_hud_play.h: playing a shift with keys and mouse. The per-frame input (clock keys, modals,
// phase keys, the title's live weather, the board cursor, the settings keys), the order flow
// (tool selection, aiming over the county, the free preview, the pin, confirming only against a
// forecast made at the current tick, filing and its toasts), and the in-shift pieces that show
// it: the tool hint, the tool tray and the IP budget. Nothing is spent unless the game files an
// order; every refusal is a toast. Lane 0, before the game tick (input) or inside the HUD build
// (panels). The only outside input is the host's input snapshot.
#pragma once

#include "weather/hud/qv_hud.h"

enum { QV_TOOL_NONE = 0, QV_TOOL_RAIN = 1, QV_TOOL_WIND = 2, QV_TOOL_SUN = 3 };

// ---- toasts and small shared steps ----

// "Rain Release", "Wind Director", "Sunshine Lens"; "No tool" otherwise.
const char *qv_tool_name(i32 tool);
// 2 for Rain Release, 1 for the gust and the lens, 0 otherwise.
i32 qv_tool_cost(i32 tool);
// What the HUD holds that forbids skipping ahead (modals, coach, pin, confirm, gust direction).
u32 qv_hud_blocking(const QvHudState *state);
// Drops the aim: the aim-target and wind-centre flags, the previewed order, the hovered cloud and
// the with-order forecast. The tool stays in hand.
void qv_hud_drop_aim(QvGame *game);
// Stops skip-ahead for the player (reason 6) when it runs.
void qv_hud_stop_advance(QvGame *game);

// ---- input (once per frame, before the game tick) ----

void qv_hud_input(QvHudState *state, QvHudFrame *frame);
// A frame's turns of input begin: what the player saw is noted from the last layout
// (frame->input is the whole frame's).
void qv_hud_turns_begin(QvHudState *state, const QvHudFrame *frame);
// Settles turn index of frame->input (as jx_input_turn gave it) by the click and key rules of
// qv_hud_turns.h, against the pages and the last layout as they stand; the HUD's input and the
// turn's build then read it.
void qv_hud_turn(QvHudState *state, const QvHudFrame *frame, u32 index, JxInputState *turn);
void qv_hud_log_modal_input(QvHudState *state, const QvGame *game, const JxInputState *input);
// True when the element was laid out last frame and x <= px < x + w, y <= py < y + h.
bool qv_hud_point_in_element(LayoutElementId id, const f32 point[2]);

// ---- the order flow ----

void qv_hud_select_tool(QvHudState *state, QvGame *game, i32 tool);
void qv_hud_aim(QvHudState *state, QvHudFrame *frame);
// The hovered cloud id with its sticky hold (-1 none), computed at most once per frame.
i32 qv_hud_hovered_cloud(QvHudState *state, const QvHudFrame *frame);
void qv_hud_pin_order(QvHudState *state, QvGame *game, const QvOrder *order);
void qv_hud_cancel_aim(QvHudState *state, QvGame *game);
void qv_hud_confirm_order(QvHudState *state, QvGame *game);
// After aiming, every running frame: files or revises once the exact forecast arrives.
void qv_hud_confirm_wait_check(QvHudState *state, QvGame *game);
void qv_hud_file_order(QvHudState *state, QvGame *game);
void qv_hud_order_feedback(QvHudState *state, QvGame *game);
// The sentence of a refusal code 1..6; "" otherwise.
const char *qv_order_refusal_text(u32 code, i32 kind);
// True when the current forecast differs from the shown one in a way that matters: hazards, a
// metric by 1 or more, a goal's or a medal criterion's verdict.
bool qv_forecast_moved(const QvGame *game, const QvGoalReadings *shown, f32 shown_peak, u32 shown_hazards,
                       const QvGoalReadings *current, f32 current_peak, u32 current_hazards);
// "Farms 62% → 58%; River peak 96 → 104", or the generic note when nothing moved by a unit.
String qv_forecast_revision_text(QvHudBuildContext *ctx);
// Releases a confirm wait: resumes a clock it paused, clears the pair and the record.
void qv_hud_release_confirm(QvHudState *state, QvGame *game);

// ---- panels ----

void qv_hud_tool_hint(QvHudBuildContext *ctx);
void qv_hud_tool_tray(QvHudBuildContext *ctx);
void qv_hud_tool_card(QvHudBuildContext *ctx, u32 button, i32 tool, const char *name, const char *key,
                      const UIColor *tool_color);
void qv_hud_tool_icon(QvHudBuildContext *ctx, i32 tool, f32 size, const UIColor *glyph);
void qv_hud_budget(QvHudBuildContext *ctx);
// Puts the tool hint and the tool tray into the root's panel table.
void qv_hud_play_panels(QvHudPanels *panels);
// Every panel of the game's HUD, into a cleared table.
void qv_hud_game_panels(QvHudPanels *panels);
