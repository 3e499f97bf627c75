// qv_hud_desk.h: the desk of a running shift. The top bar (case, advice, clock, time and
// skip-ahead controls, bulletins, the budget), the goals panel and its expanded live-conditions
// form, the live status strip, the urgent notices, the key hints, the fast-forward chip, and the
// approval-lost and emergency cards. Every panel is declared again each frame from the game and
// HUD state; the few actions go through the game's own operations. Lane 0, inside the HUD build.
#pragma once

#include "lib/string.h"
#include "engine/input.h"
#include "engine/ui/ui_declare.h"
#include "weather/rules/qv_game.h"

struct QvHudBuildContext;
struct QvHudFrame;
struct QvHudPanels;
struct QvHudState;
struct QvWorldReadings;

// The desk's state across frames: the views the keys choose, the restart window and what the
// rain receipt counts from.
struct QvHudDesk {
    u32 more_view;      // C: the goals and forecast columns in their expanded form
    u32 clear_view;     // Tab: the columns put away over the view
    f32 restart_window; // seconds in which R again restarts the shift
    // The filing the receipt counts from: the filings seen, the newest's kind, the shift seconds
    // since and the farms' moisture when it was filed.
    u32 orders_seen;
    i32 last_order_kind;
    f32 since_last_order;
    f32 moisture_at_order;
    // The top bar keeps the tallest height it has had for this window, text size and form of the
    // desk: its status lines change with the clock, the bar under them does not.
    f32 top_bar_height;
    u64 top_bar_key;
    // Where its clock column first stood below its top: the column keeps that place when the bar
    // grows or the column's lines wrap, so its controls stay where they were.
    f32 clock_first;
};

// ---- goal states shared by the goal panels, the strip and the notices ----

struct QvHudGoalState {
    f32 reading;        // NOW: peak gauge so far for kind 4
    u32 met;            // at-least: reading >= threshold; at-most: reading <= threshold
    u32 cannot_recover; // failing, and a limit or a health goal (kinds 1..3)
    u32 lost;           // the world's lost-goal bit
};
f32 qv_hud_goal_reading(const QvGame *game, const QvWorldReadings *readings, u32 kind);
QvHudGoalState qv_hud_goal_state(const QvGame *game, const QvWorldReadings *readings, u32 index);
// The closing record the panels judge by: the one with the previewed order while it is current.
const QvForecast *qv_hud_closing_record(const QvGame *game, u32 *current);
bool qv_hud_misses_at_closing(const QvForecast *closing, u32 index);

// Seconds of the shift left: 0 once the tick reaches the length; a length of 0 is 3600 ticks.
f32 qv_hud_seconds_left(const QvWorld *w);

// ---- top bar ----

void qv_hud_top_bar(QvHudBuildContext *ctx);
void qv_hud_time_controls(QvHudBuildContext *ctx);
String qv_top_bar_advice(const QvGame *game, Allocator *a);
String qv_goal_rule_label(const QvObjective *goal, Allocator *a);
// Empty for kinds above 13.
String qv_bulletin_text(const QvGame *game, u32 kind, Allocator *a);
// "NEXT: New cloud front inbound in 0:40" or "No more scheduled weather events.".
String qv_next_event_line(const QvGame *game, Allocator *a);
// "BULLETIN: ..." while one shows, else " ".
String qv_bulletin_line(const QvGame *game, Allocator *a);
// The line under the skip-ahead control; where a press would stop at once (the advance's own
// first check, qv_advance_first_look), it says so and names what stops it. From a.
String qv_advance_status(const QvGame *game, bool live, Allocator *a);
// The status under an unlit advance control: what holds it (something in hand, the guide, the
// final 30 seconds, a hazard).
const char *qv_advance_idle_status(const QvHudState *state, const QvGame *game);

// ---- key hints, fast-forward chip ----

void qv_hud_help(QvHudBuildContext *ctx);
void qv_hud_fast_forward(QvHudBuildContext *ctx);

// ---- goals, live conditions, strip, notices ----

void qv_hud_goals(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_receipt(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_live_conditions(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_goal_card(QvHudBuildContext *ctx, u32 index, const QvWorldReadings *readings);
void qv_hud_gauge_card(QvHudBuildContext *ctx, const QvWorldReadings *readings);
String qv_gauge_card_title(u32 scenario, bool has_limit, Allocator *a);
void qv_hud_projection(QvHudBuildContext *ctx);
void qv_hud_live_strip(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_notices(QvHudBuildContext *ctx, QvWorldReadings readings);

// ---- approval-lost and emergency cards ----

void qv_hud_lost(QvHudBuildContext *ctx);
void qv_hud_emergency(QvHudBuildContext *ctx);
String qv_emergency_advice_text(const QvGame *game, Allocator *a);
// The override button's work: granted once, the forecasts redone and the toast posted.
bool qv_hud_take_override(QvHudState *state, QvGame *game);
// FILE FOR REVIEW: closes the card and files the attempt as not approved.
void qv_hud_file_for_review(QvHudState *state, QvGame *game);

// Puts every desk panel into the root's panel table.
void qv_hud_desk_panels(QvHudPanels *panels);

// The HUD record and the build context the calls above take; last, as that record holds the
// state above.
#include "weather/hud/qv_hud.h"

// ---- the desk's state ----

// C's expanded columns and Tab's clear view.
bool qv_desk_more_view(const QvHudState *state);
bool qv_desk_clear_view(const QvHudState *state);
// C and Tab: C flips the expanded columns and ends the clear view, Tab flips the clear view.
void qv_desk_view_keys(QvHudState *state, const JxInputState *input);
// R, or RESTART: the first press asks, a second within 3 s restarts the shift.
void qv_hud_restart_press(QvHudState *state, QvGame *game);
// The seconds left in which R again restarts the shift; 0 when no restart is asked for.
f32 qv_desk_restart_left(const QvHudState *state);
// The restart window runs out with the frame's seconds.
void qv_desk_tick(QvHudState *state, f32 dt);
// The game's phase changed: no restart is asked for.
void qv_desk_phase_changed(QvHudState *state);
// The rain receipt follows the filings: the newest's kind, the farms' moisture when it was filed
// and the shift seconds since.
void qv_desk_track_orders(QvHudState *state, const QvGame *game, f32 dt);
i32 qv_desk_last_order_kind(const QvHudState *state);
f32 qv_desk_moisture_at_order(const QvHudState *state);
