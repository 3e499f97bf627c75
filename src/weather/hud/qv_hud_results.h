// qv_hud_results.h: the shift review that covers the screen while a shift is closed (phase 2):
// the grade stamp, the outcome and lesson, one row per goal, the medal ladder, the orders review
// with the replay evidence, the event timeline, the score and record lines and the footer with
// the buttons that go on. Rebuilt from the game every frame; all it keeps is below. Lane 0.
#pragma once

#include "engine/ui/ui_declare.h"
#include "lib/string.h"
#include "weather/rules/qv_world.h"

struct QvHudBuildContext;
struct QvHudFrame;
struct QvHudPanels;
struct QvHudState;
struct QvWorldReadings;

// The review's state across frames: whether it logged its orders review this closing.
struct QvHudResults {
    u32 review_logged;
};

void qv_hud_results(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_timeline(QvHudBuildContext *ctx);
void qv_hud_results_goal_row(QvHudBuildContext *ctx, const QvObjective *goal, f32 value, bool passed);
void qv_hud_results_footer(QvHudBuildContext *ctx, bool approved, bool has_next);
// Whether the review's body, as last laid out, has more below what it shows.
bool qv_hud_results_more_below(void);
void qv_hud_orders_review(QvHudBuildContext *ctx);
void qv_hud_evidence(QvHudBuildContext *ctx);
// A cell of the review table: fixed at width x scale, or growing when width is 0.
void qv_hud_review_cell(QvHudBuildContext *ctx, f32 width, String text, f32 size, UIColor color, u16 weight);
// The verdict of a measured order row: I and J as the review reads them (see the table).
struct QvReviewVerdict {
    const char *text;
    UIColor color;
};
QvReviewVerdict qv_review_verdict(bool measured, bool later_orders, f32 I, f32 J, f32 gain);

// The HUD record and the build context the calls above take; last, as that record holds the
// state above.
#include "weather/hud/qv_hud.h"

// The game's phase changed: the next review logs its orders review again.
void qv_results_phase_changed(QvHudState *state);
