// qv_hud_forecast.h: the forecast panel of the right column. It sets the reading 30 seconds
// ahead with no new order beside the reading with the aimed order, says in one sentence what
// the order changes, warns of hazards due within 30 seconds and keys the map marks; once the
// aimed order's forecast has been shown it compares every goal now, in 30 s and at closing.
// The panel only reads the game's forecast results; texts live in the frame's scratch.
// Lane 0, inside the HUD build.
#pragma once

#include "engine/ui/ui_declare.h"
#include "lib/string.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_game.h"

struct QvHudBuildContext;
struct QvHudFrame;
struct QvHudPanels;
struct QvHudState;
struct QvWorldReadings;

// When the panel shows the aimed order's forecast: live while its 30-second pair is current, or
// while a stale pair held the same kind, "updating" after 0.3 s of that (qv_hud_reveal_timer).
struct QvHudForecast {
    u32 preview_armed; // the current pair was shown once
    f32 stale_time;    // seconds the pair has not matched the aimed order
    u32 preview_live;
    u32 updating;
};

// The forecast reveal timer the forecast panel reads: a preview whose 30-second pair is current
// shows live; a stale one stays live while the last pair held the same kind, updating after 0.3 s.
void qv_hud_reveal_timer(QvHudState *state, const QvGame *game, f32 dt);
// The panel shows the aimed order's forecast live.
bool qv_forecast_preview_live(const QvHudState *state);

// ---- sentences (pure over the game's goals and the records given) ----

// The goal-change clause, without a full stop: "Farms +4 better in 30 s · at closing: updating".
String qv_forecast_delta_text(QvHudBuildContext *ctx, const QvForecast *without, const QvForecast *with);
// The clause, its full stop, then the hazards the order adds or " Clears a forecast hazard.".
String qv_forecast_compare_text(QvHudBuildContext *ctx, const QvForecast *without, const QvForecast *with);
// Hazards cleared and caused with the region's words, then the clause and its side effects.
String qv_forecast_effect_text(QvHudBuildContext *ctx, const QvForecast *without, const QvForecast *with);
// The warning sentence of one hazard bit in the case file's region; empty for any other value.
String qv_forecast_warning_text(u32 scenario, u32 bit, u32 bits, Allocator *a);
// One alert row per set bit, the farm line always amber and last.
void qv_hud_forecast_warnings(QvHudBuildContext *ctx, u32 bits, const UIColor *color);
// The hazard bits the 30-second warnings show: what already happens now is not forecast news.
u32 qv_forecast_warning_bits(const QvGame *game, const QvWorldReadings *now, u32 hazards, bool limited);

// ---- the compare table ----

void qv_hud_forecast_table(QvHudBuildContext *ctx, const QvForecast *without, const QvForecast *with);
// The width in pixels the table takes with every goal's name and requirement on one line.
f32 qv_hud_forecast_table_width(QvHudBuildContext *ctx);
void qv_hud_forecast_cell(QvHudBuildContext *ctx, f32 width, String text, const UIColor *color, u16 weight,
                          bool tinted);
// The colour of a "with" cell: whether the change counts and helps, and the with reading's verdict.
UIColor qv_forecast_change_color(QvShownChange change, bool at_most, bool passes);

// ---- the panel and its pieces ----

void qv_hud_forecast(QvHudBuildContext *ctx);
void qv_hud_route_block(QvHudBuildContext *ctx, bool ready);
// True when the gust brings Cloud A to the farms, or more than one second sooner.
bool qv_route_gust_helps(bool ready, f32 eta_without, f32 eta_with);
void qv_hud_forecast_gauge_row(QvHudBuildContext *ctx, u32 kind, f32 now, f32 without, f32 with,
                               bool higher_is_better, bool ready);
void qv_hud_legend(QvHudBuildContext *ctx, u32 index);
// Puts the forecast panel into the root's panel table.
void qv_hud_forecast_panels(QvHudPanels *panels);

// The HUD record and the build context the calls above take; last, as that record holds the
// state above.
#include "weather/hud/qv_hud.h"
