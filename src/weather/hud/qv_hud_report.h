// qv_hud_report.h: the prose of the shift review. Outcome sentences, the municipality's filing
// summary and complaints, the review and lesson paragraphs with the next-attempt advice, the
// career summary, the conditions label, the evidence lines of the orders review and one sentence
// per event-log entry. Each composer reads the game (or a world) and writes into the allocator it
// is given (the frame's scratch); nothing is kept between frames. Lane 0, inside the HUD build.
#pragma once

#include "lib/memory.h"
#include "lib/string.h"
#include "weather/hud/qv_hud.h"

// What each missed goal reached, which passed, and whether the shift ended early.
String qv_outcome_text(QvHudBuildContext *ctx, QvWorldReadings readings);
// "Shift closed: farms 62% (needs 60%), town 100% (needs 80%)." from the world's closing values.
String qv_shift_closed_line(const QvWorld *world, Allocator *a);
// The municipality's complaint about a failed goal of kind in case file scenario.
const char *qv_complaint_text(u32 scenario, i32 kind);
String qv_filing_summary_text(const QvGame *game, Allocator *a);
String qv_review_text(const QvGame *game, Allocator *a);
String qv_review_lesson_text(const QvGame *game, Allocator *a);
// One sentence by advice code (empty for 0 and 12 and above).
String qv_next_attempt_advice_text(const QvGame *game, u32 code, Allocator *a);
String qv_career_summary_text(const QvGame *game, Allocator *a);
// "Standard conditions", "Variable conditions (seed 9)" or "Variable conditions #5 of 24".
String qv_conditions_label(const QvGame *game, Allocator *a);
// The evidence line of reviewed order i (empty past the reviewed orders).
String qv_order_evidence_text(const QvGame *game, u32 i, Allocator *a);
// The whole plan against the replay without any order.
String qv_orders_evidence_text(const QvGame *game, Allocator *a);
// The sentence of event-log entry index of a world (empty past the log or for an unknown kind).
String qv_event_log_line(const QvWorld *world, u32 index, Allocator *a);
// The closing reading of a goal as the page shows it: the metric it is judged on, the larger of
// the peak and the current gauge for the peak.
f32 qv_goal_closing_value(const QvWorld *world, const QvWorldReadings *readings, u32 kind);
// Met on the live metric: at least the threshold, or at most it for a limit.
bool qv_goal_met(const QvWorld *world, const QvObjective *goal);
