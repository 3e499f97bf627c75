// qv_hud_coach.h: the guide of the first shift. A step machine (QvHudCoach) that pauses and
// paces the clock, reveals the desk in stages, steers the camera onto the first rain, judges a
// Rain Release to closing against the standing closing forecast (on what the frame's forecast
// budget leaves) and can skip the shift ahead to Storm B; its card texts; its card, rings, trail
// and tags (where the card stands: qv_hud_coach_place.h). What each step asks of all of these is
// its row in qv_hud_coach_steps.h. Lane 0, inside the HUD input and the HUD build.
#pragma once

#include "engine/ui/ui_declare.h"
#include "lib/string.h"
#include "lib/string_builder.h"
#include "weather/hud/qv_hud_coach_place.h"
#include "weather/hud/qv_hud_coach_steps.h"
#include "weather/present/qv_present.h"
#include "weather/rules/qv_game.h"

struct QvHudBuildContext;
struct QvHudFrame;
struct QvHudPanels;
struct QvHudState;
struct QvWorldReadings;

// The guide's state, written by its step machine (qv_hud_coach.cpp) and its card.
struct QvHudCoach {
    QvCoachStep step;
    u32 requested;   // the next first shift starts with the guide
    f32 step_time;   // seconds in the step
    u32 step_orders; // the filings when the step began
    u32 stage;       // how much of the desk shows, 0..4
    f32 rain_base;   // the farms' moisture the falling rain is measured from; -1 before
    i32 gap_cloud;   // the cloud the chance step offers to rain on
    u32 camera_held; // the guide holds the camera (on the farms, or on the step's cloud)
    u32 saved_speed; // the player's speed while the guide forces one, else 0
    u32 skip_held;   // the skip ahead to Storm B waits for the player's tool to be put down
    char note[160];  // a note under the card's words, cut on a code-point boundary
    u32 note_len;
    f32 eta_with, eta_without; // Cloud A's seconds to the farms with and without the aimed gust
    // The guide's projection of a Rain Release to closing while it runs (its result, with the
    // standing closing forecast it is judged against, copied to forecast_*): its state (0 none,
    // 1 running, 2 judged, 3 no verdict), the tick, cloud and order it was begun for, and the
    // filings stamp it was begun under.
    u32 preview_state, preview_tick, preview_cloud;
    QvOrder preview_order;
    QvForecast forecast_without, forecast_with;
    QvProjection proj_with;
    u32 preview_stamp;
    QvCoachCardPlace card;
};

// ---- the step machine ----

// Per frame of the running phase, after aiming, confirming and filing.
void qv_coach_update(QvHudState *state, QvHudFrame *frame);
// Enter, or the card's step button.
void qv_coach_advance(QvHudState *state, QvGame *game);
// What Enter does on the guide's card now, as a key (equal keys, the same step button); 0 where
// Enter is not the card's or its step button does not name it now.
u64 qv_coach_enter_key(const QvHudState *state, const QvGame *game);
void qv_coach_enter_step(QvHudState *state, QvGame *game, QvCoachStep step);
void qv_coach_begin_experiment(QvHudState *state, QvGame *game, bool rain_in_hand);
// Jumps the world to 20 ticks before the next cloud-forming event; false (and 4x) when it
// could not.
bool qv_coach_skip_ahead(QvHudState *state, QvGame *game);
// The slot of an active cloud over the farms worth raining on while the farms are short and the
// county is not flooding; -1.
i32 qv_rain_candidate_cloud(const QvGame *game, QvWorldReadings readings);
// FAST-FORWARD is offered only while Storm B forms more than this many seconds away, as the card
// counts them: nearer, it forms about as soon as the card is read, and the skip ahead would land
// 2 s before it anyway, so there is nothing left to skip.
inline constexpr f32 QV_COACH_SKIP_WORTH = 5.0f;
// How far a goal other than the farms may fall by the guide's rain, in its own points.
inline constexpr f32 QV_COACH_GOAL_MARGIN = 5.0f;
// How far from a named cloud's middle, as a part of its disc's radius, the guide's card keeps off:
// nearer than that it hides most of the cloud, while the rim past it may take the card.
inline constexpr f32 QV_COACH_DISC_CLEAR = 0.75f;
// The guide offers a Rain Release only for a real gap: the forecast to closing without it (none)
// misses the farm goal; with it the farms close at least gain points higher, nothing floods (the
// gauge stays at or under 100, the town takes no more flood damage), no goal (nor the shift) is
// lost that none passes, and no other goal falls by more than QV_COACH_GOAL_MARGIN.
bool qv_coach_rain_chance(const QvWorld *world, const QvForecast *none, const QvForecast *with, f32 gain);
// The cloud the RAIN HERE? tag points at: the rain candidate, once the guide's current verdict on
// it offers the rain; -1.
i32 qv_coach_rain_hint_cloud(const QvHudState *state, const QvGame *game);
// Seconds until the next cloud-forming event and its cell; -1 when none is scheduled.
f32 qv_seconds_to_cloud_event(const QvGame *game, f32 cell[2]);
// SKIP GUIDE: the guide ends, the player's speed comes back.
void qv_coach_skip_guide(QvHudState *state, QvGame *game);
// The slot of the active cloud with this id, -1 when none.
i32 qv_coach_cloud_slot(const QvWorld *world, i32 id);
// Cut on a code-point boundary within 159 bytes.
void qv_coach_set_note(QvHudState *state, const char *text, u32 length);

// ---- what the other parts ask of the guide ----

// The guide runs: a step between its first and its end.
bool qv_coach_running(const QvHudState *state);
// Whether the guide sets the clock's pace: from its first card until it lets go of the desk after
// Storm B, and again while it offers a rain (the chance); never once closed.
bool qv_coach_sets_pace(const QvHudState *state);
// How much of the desk shows: the guide's stage (0..4) while it runs, else 4, all of it.
u32 qv_coach_desk_stage(const QvHudState *state);
// The guide's card speaks for the first rain as it falls: the toast's plain notes, the rain
// receipt, the farms' warning and the fast-forward chip keep still.
bool qv_coach_mutes_notes(const QvHudState *state);
// The guide tells what the first rain did, as it falls and as the desk fills in after it: the
// order result card waits.
bool qv_coach_holds_result(const QvHudState *state);
// The guide's card teaches the aimed gust (aim the gust), in place of the order flow's notes on it.
bool qv_coach_teaches_gust(const QvHudState *state);
// The gust lesson, from grabbing the wind to watching Cloud A: the forecast shows the cloud's
// route.
bool qv_coach_gust_lesson(const QvHudState *state);
// The guide watches the gust carry Cloud A to the farms.
bool qv_coach_watching_gust(const QvHudState *state);
// From Cloud A's way to the farms to its rain: the inspector stands by the goals.
bool qv_coach_follows_cloud_a(const QvHudState *state);
// The guide's card sends the player to the farms (the welcome, aiming the gust, watching Cloud
// A): their names glow. since: the seconds in the step, for the glow's pulse.
bool qv_coach_lights_farms(const QvHudState *state, f32 *since);
// Nothing the guide shows speaks of the desk: no guide, or its watch for a chance.
bool qv_coach_leaves_desk(const QvHudState *state);
// The guide runs the clock at a speed of its own, and why, for the fast-forward chip.
bool qv_coach_forces_speed(const QvHudState *state);
const char *qv_coach_speed_reason(const QvHudState *state);
// Enter is the guide's step button (the steps that take it: their rows); a pinned order takes
// it first.
bool qv_coach_takes_enter(const QvHudState *state);
// Whether the next first shift starts with the guide.
void qv_coach_request(QvHudState *state, bool on);
bool qv_coach_requested(const QvHudState *state);
// A lost goal ends the guide where it stands; the paused clock keeps the speed it has.
void qv_coach_stop(QvHudState *state);
// The game's phase changed: the guide begins with a requested first shift of the first case
// file (asked for at its briefing when it was never tried), and ends outside a running shift.
void qv_coach_phase_changed(QvHudState *state, QvGame *game);

// ---- card texts ----

struct QvCoachCard {
    const char *title;
    String headline;
    String body;
    const char *action;
    // What to do next in one line, for the card's small form (headline and note only).
    const char *next;
};

void qv_coach_card_text(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
String qv_aim_preview_text(QvHudBuildContext *ctx, const char *prefix);
// What the forecast says of the previewed order, as its aim line reads: the one verdict the card,
// the toast and the order bar's hint each put in their own words, read of the state as it stands
// (never kept from an earlier frame). A reading moved one way in 30 s and the other at closing is
// judged at closing, as the forecast panel's sentence ends on it. worse holds the short labels of
// what reads worse (the peak first, then the goals in order).
struct QvAimVerdict {
    bool read;   // the forecast for this order is in
    bool gust;   // the order is a gust (its forecast is a course)
    bool better; // something reads better
    // The guide teaching the gust judges it by Cloud A alone: it does not bring Cloud A to the
    // farms more than a second sooner (its arrival times as qv_coach_read_aim last took them).
    bool misses_farms;
    u32 worse_count;
    const char *worse[QV_MAX_GOALS + 1];
};
// False (and a verdict not read) while the order's forecast is not read.
bool qv_aim_verdict(const QvHudState *state, const QvGame *game, QvAimVerdict *out);
// Misses the farms where the guide asks for them, or moves something and every change it shows
// is for the worse.
inline bool qv_aim_verdict_worse(const QvAimVerdict *v)
{
    return v->read && (v->misses_farms || (v->worse_count > 0 && !v->better));
}
// Whether the aimed order's verdict is worse (above); false while it is not read.
bool qv_aim_reads_worse(const QvHudState *state, const QvGame *game);
// Whether it reads better on something (the peak lower, a goal better) and worse on nothing.
bool qv_aim_reads_better(const QvHudState *state, const QvGame *game);
// What a worse verdict says: "This gust misses the farms", or naming what gets worse, "This
// course makes the farms worse"; nothing for any other verdict.
void qv_aim_append_worse(StringBuilder *sb, const QvAimVerdict *verdict);
// Before each build: the gust lesson takes Cloud A's arrival times with and without the aimed
// gust from the forecast as the tick left it, so every part of the build judges the same course.
void qv_coach_read_aim(QvHudState *state, const QvGame *game);

// ---- card and markers ----

void qv_hud_coach(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_coach_ring(QvHudBuildContext *ctx, u32 index, LayoutElementId target);
void qv_hud_coach_cloud_tag(QvHudBuildContext *ctx, i32 cloud_id, const char *text);
void qv_hud_coach_trail(QvHudBuildContext *ctx);
void qv_hud_coach_gust_tags(QvHudBuildContext *ctx);
// The cloud the full desk's last form offers to rain on again (RAIN AGAIN): the one the guide's
// verdict judged a second rain on, else Cloud A, the first rain's; -1 outside that form.
i32 qv_coach_rain_again_cloud(const QvHudState *state);
// The guide's tag over the cloud the step names, and that cloud; null when the step tags none.
const char *qv_coach_cloud_tag_text(const QvHudState *state, i32 *cloud);
// Where that tag, at its point, stands with the card out of its way: beside a panel that covers
// its point, off the goals' names.
QvHudRect qv_coach_cloud_tag_box(QvHudBuildContext *ctx, const f32 point[2], const char *text);
// Puts the guide's card into the frame build's table.
void qv_hud_coach_panels(QvHudPanels *panels);

// The HUD record and the build context the calls above take; last, as that record holds the
// state above.
#include "weather/hud/qv_hud.h"
