// qv_hud_text.h: the short texts every HUD panel and page words game values with: readings
// and requirements of goals, clocks, compass words, order names and places, rule sentences,
// medal names and criteria. Each text comes from the allocator it is given (as a rule the
// frame's scratch) and lives until that memory is reset; nothing is freed by the caller.
// Numbers go through the "%" formatter: whole numbers round half away from zero. Pure apart
// from the allocation; out-of-range kinds give the documented fallback word, never a fault.
#pragma once

#include "engine/ui/ui_declare.h"
#include "lib/memory.h"
#include "lib/string.h"
#include "weather/rules/qv_filing.h"
#include "weather/rules/qv_orders.h"
#include "weather/rules/qv_world.h"

struct QvHudBuildContext;
struct QvProgressDamage;
struct StringBuilder;

// "96" for the peak gauge (kind 4), "62%" for every other kind; whole numbers.
String qv_format_metric(Allocator *a, u32 kind, f32 value);
// A number as the formatter prints it at `decimals` (0..6): every figure worked out from printed
// numbers (the change between two, whether one reads as a mark) starts from this, so the figures
// on screen agree with each other. Not finite: the value as it is.
f64 qv_shown_number(f32 value, u32 decimals);
// Static words: "farms", "town", the region's bridge word, "forest", "peak gauge",
// "driest district"; "?" for other kinds.
const char *qv_goal_metric_noun(u32 scenario, u32 kind);
// Static labels: "Farms", "Town", "Bridge"/"Quay bridge", "Forest", "River peak"/"Harbour
// peak"; "Goal" for kind 5 and anything else.
const char *qv_goal_short_label(u32 scenario, u32 kind);
// The reading of a goal with a marker for a near miss: "<100" when an at-least goal of 100 is
// missed by less than one unit, ">100" for a limit; otherwise the reading at `decimals`.
String qv_format_goal_threshold(const QvObjective *goal, f32 reading, u32 decimals, Allocator *a);
// A goal's reading as it prints (qv_format_goal_reading) and the number that print stands for.
// A marker stands for one number, half a unit past its mark ("<60" for 59.5, whichever near miss
// it prints; "<65" for 64.95 beside a reading to a decimal), never a number that "59", "60" or
// "64.9" prints: two shown readings print alike exactly when they stand for the same number.
struct QvShownReading {
    String text;  // no unit: "62", "69.8", "<60", ">100"; empty when no allocator was given
    f64 value;    // 62, 69.8, 59.5 (for "<60" of 59.64)
    u32 decimals; // of value
};
// The one reading of a goal wherever it prints beside its goal, the case file's medal marks or a
// change (the goals panel, the forecast table and rows, the guide's card, the banners, the review):
// qv_format_goal_threshold, except that a reading which misses a medal mark of its kind and would
// print onto it reads to one more decimal (64.8 against a 65 % mark), or "<65" (">100" for a limit)
// where that still would. Without a goal, the plain reading. With a null allocator only the value.
QvShownReading qv_shown_goal_reading(u32 scenario, const QvObjective *goal, f32 reading, u32 decimals, Allocator *a);
String qv_format_goal_reading(u32 scenario, const QvObjective *goal, f32 reading, u32 decimals, Allocator *a);
// The change from one printed reading to another: the difference of the numbers they stand for, to
// the finer of their decimals, so "+30.5 pts" stands between "29%" and "<60%" and "62% -> 63%" is
// never no change. Zero exactly when the two print alike.
struct QvShownChange {
    f64 points;
    u32 decimals;
};
QvShownChange qv_reading_change(const QvShownReading &from, const QvShownReading &to);
// Both readings at 0 decimals through qv_shown_goal_reading, then qv_reading_change.
QvShownChange qv_shown_change(u32 scenario, const QvObjective *goal, f32 from, f32 to);
// Whether a change reads as an improvement of the goal: up for an at-least goal (and with no
// goal), down for a limit.
bool qv_change_is_better(const QvObjective *goal, QvShownChange change);
// "farms 62%", "farms <60%", "peak gauge >100" (qv_format_goal_reading); goal may be null (a plain
// reading).
String qv_format_goal_value(u32 scenario, u32 kind, f32 value, const QvObjective *goal, u32 decimals,
                            Allocator *a);
// The whole-number goal value and, with a goal, "(limit 100)" or "(needs 60%)". The value reads
// against reading_goal where given (a medal mark's need beside the reading the shift's own goal
// prints), else against goal.
String qv_format_goal_value_target(u32 scenario, u32 kind, f32 value, const QvObjective *goal, Allocator *a,
                                   const QvObjective *reading_goal = nullptr);
// "Max 100", "Keep 80%+" (kinds 1..3) or "Goal 60%+" (kinds 0, 4, 5).
String qv_format_goal_requirement(Allocator *a, const QvObjective *goal);
// The whole reading with its unit (qv_format_goal_reading): "62%", "<60%" / ">100" when it misses
// the threshold by under one unit, "64.8%" beside a 65 % medal mark.
String qv_format_goal_value_near(u32 scenario, const QvObjective *goal, f32 value, Allocator *a);
// The plural ending of a counted noun: "" for a count of one, else "s" ("1 tile", "3 tiles").
inline const char *qv_plural_s(i64 count) { return count == 1 ? "" : "s"; }
// A count of whole points in words: "1 point", "12 points"; with a noun, "1 farm point".
String qv_format_points(Allocator *a, f32 count, const char *noun = nullptr);
// The size of a change in words, as qv_points_change_text prints its number: "30.6 farm points".
String qv_format_points(Allocator *a, QvShownChange change, const char *noun);
void qv_append_points(StringBuilder *sb, f32 count, const char *noun = nullptr);
// A change of points as every panel, card and sentence prints it, the sign against the number:
// "+1 pt", "-13 pts", "+30.6 pts" (to the change's decimals, whole where it is whole); with a noun,
// "+1 farm point", "-2 farm points"; with the noun "" the bare number, "+8" (the peak gauge has no
// points). Into out (NUL-terminated), its length returned.
u64 qv_points_change_text(char *out, u64 capacity, QvShownChange change, const char *noun);
String qv_format_points_change(Allocator *a, QvShownChange change, const char *noun);
// The size of a change without sign or unit, as those print it: "12", "30.6".
String qv_format_change_size(Allocator *a, QvShownChange change);
// What an order does to a goal; change > 0 is an improvement, printed as qv_points_change_text
// prints its number.
String qv_format_effect_delta(u32 scenario, u32 kind, QvShownChange change, Allocator *a);
// "2:06": a started second counts whole; negative times read "0:00". From the frame scratch.
String qv_format_seconds_clock(QvHudBuildContext *ctx, f32 seconds);
String qv_format_seconds_clock_in(Allocator *a, f32 seconds);
// "6:00" from ticks of 0.1 s, truncating.
String qv_format_tick_clock(u32 ticks, Allocator *a);
// A copy in the lane's scratch arena with the first byte upper-cased.
String qv_format_capitalized(const char *text);
// "the Orchard farms" for the farm cell nearest the point (column, row), "the farms" on a map
// without farms; upper-cased whole with upper. NUL-terminated, in the lane's scratch arena.
String qv_nearest_farm_phrase(const QvWorld *w, f32 column, f32 row, u32 upper);
// Eight compass words for a direction (x east, y south), or "nowhere".
const char *qv_compass_name(f32 x, f32 y);
// The letter of a cloud's letter number: 'A' + n mod 26.
char qv_cloud_letter(i32 label);
// A cloud's one name wherever the desk and the review speak of it: "Storm B" for a cloud that
// came in on a storm bulletin, else "Cloud B"; "STORM B" with upper set.
String qv_cloud_name(const QvWorld *w, i32 label, Allocator *a, u32 upper = 0);
// Where an order acts, as every list of orders says it: "over the north forest" for a Rain
// Release or a Sunshine, "at the western plain" for a Gust, "beyond the county line" off the map.
String qv_order_place_words(const QvWorld *w, i32 kind, f32 x, f32 y, Allocator *a);
// The shift clock at a tick, as the top bar shows it: the time left, "1:48". Every time left
// the HUD prints (the bar, the banners, the review) is this one reading of its tick.
String qv_format_clock_left(const QvWorld *w, u32 tick, Allocator *a);
// "Rain Release on Cloud C", "Gust at Eastwood", "Sunshine over the river", "Order".
String qv_order_label(const QvWorld *w, const QvOrder *o, Allocator *a);
// Where a filed order acted, for the review: "Cloud B over the north forest", "a cloud ...",
// a place phrase, or "(place not recorded)" when a rain order left no trace in the log.
String qv_order_place_label(QvHudBuildContext *ctx, const QvOrderReceipt *r);
// The rule sentence of a goal with the region's words; "Unknown objective." for other kinds.
String qv_goal_rule_text(u32 scenario, const QvObjective *goal, Allocator *a);
// The region-free sentences (kinds 0, 1, 3, 5).
String qv_goal_rule_sentence(const QvObjective *goal, Allocator *a);

// "Your progress is not being saved: <why>. The next filing tries again.", the words every page
// tells it in; empty when the last save (or the start's check) worked.
String qv_not_saved_text(Allocator *a);

// What the start made of a damaged career and where its damaged bytes were kept, in the
// player's words ("Your career file was damaged ... kept as progress.jxt.unreadable in <folder>.");
// empty when there is nothing to tell.
String qv_career_damage_text(const QvProgressDamage *d, Allocator *a);

// Medal tiers: "UNFILED", "NOT APPROVED", "APPROVED", "COMMENDED", "DISTINGUISHED"; "UNFILED"
// for any other value. Colours are shared with the case-file cards.
const char *qv_medal_name(u32 tier);
UIColor qv_medal_color(u32 tier);
// What a tier (2..4) asks for on a case file, from the rules' criteria.
String qv_medal_criteria_text(u32 case_file, u32 tier, Allocator *a);
// One criterion's phrase ("farms 65%+ at closing", "bridge undamaged", ...); nothing for an
// unknown kind.
void qv_append_goal_phrase(StringBuilder *sb, u32 case_file, const QvMedalCriterion *c);
