// qv_hud_coach.h: the guide of the first shift. A step machine in QvHudState that pauses and
// paces the clock, reveals the desk in stages, steers the camera onto the first rain, judges a
// Rain Release to closing against the standing closing forecast (on what the frame's forecast
// budget leaves) and can skip the shift ahead to Storm B; its card texts; its card, rings, trail
// and tags. Lane 0, inside the HUD input and the HUD build.
#pragma once

#include "weather/hud/qv_hud.h"

// ---- the step machine ----

// Per frame of the running phase, after aiming, confirming and filing.
void qv_coach_update(QvHudState *state, QvHudFrame *frame);
// Enter, or the card's step button.
void qv_coach_advance(QvHudState *state, QvGame *game);
// What Enter does on the guide's card now, as a key (equal keys, the same step button); 0 where
// Enter is not the card's.
u64 qv_coach_enter_key(const QvHudState *state);
void qv_coach_enter_step(QvHudState *state, QvGame *game, u32 step);
void qv_coach_begin_experiment(QvHudState *state, QvGame *game, bool rain_in_hand);
// Jumps the world to 20 ticks before the next cloud-forming event; false (and 4x) when it
// could not.
bool qv_coach_skip_ahead(QvHudState *state, QvGame *game);
// The slot of an active cloud over the farms worth raining on while the farms are short and the
// county is not flooding; -1.
i32 qv_rain_candidate_cloud(const QvGame *game, QvWorldReadings readings);
// How far a goal other than the farms may fall by the guide's rain, in its own points.
inline constexpr f32 QV_COACH_GOAL_MARGIN = 5.0f;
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
// Whether the guide sets the clock's pace: from its first card until it lets go of the desk after
// Storm B, and again while it offers a rain (step 15); never once closed.
bool qv_coach_sets_pace(const QvHudState *state);
// SKIP GUIDE: the guide ends, the player's speed comes back.
void qv_coach_skip_guide(QvHudState *state, QvGame *game);
// The slot of the active cloud with this id, -1 when none.
i32 qv_coach_cloud_slot(const QvWorld *world, i32 id);
// Cut on a code-point boundary within 159 bytes.
void qv_coach_set_note(QvHudState *state, const char *text, u32 length);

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
// Whether the aimed order's forecast, as its aim line reads, moves something and every change it
// shows is for the worse (the peak higher, each goal it moves worse); false while it is not read.
bool qv_aim_reads_worse(const QvGame *game);

// ---- card and markers ----

void qv_hud_coach(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_coach_ring(QvHudBuildContext *ctx, u32 index, LayoutElementId target);
void qv_hud_coach_cloud_tag(QvHudBuildContext *ctx, i32 cloud_id, const char *text);
void qv_hud_coach_trail(QvHudBuildContext *ctx);
void qv_hud_coach_gust_tags(QvHudBuildContext *ctx);
u32 qv_coach_card_obstacles(QvHudBuildContext *ctx, f32 (*points)[2], u32 capacity);
// The cloud step 11's last form offers to rain on again (RAIN AGAIN): the one the guide's verdict
// judged a second rain on, else Cloud A, the first rain's; -1 outside that form.
i32 qv_coach_rain_again_cloud(const QvHudState *state);
// What covering one piece the card must leave in view costs a place.
inline constexpr f32 QV_COACH_KEEP_COST = 1000.0f;
// A place for a card of width x height: the named place covering least, else the free place
// nearest it, else the least covering place clear of keep. score: what it covers (0.5 for a free
// place off the named ones), QV_COACH_KEEP_COST or more when it covers a piece of keep.
void qv_coach_place_card(QvHudBuildContext *ctx, f32 width, f32 height, const f32 (*points)[2], u32 count,
                         const QvHudRect *keep, u32 keep_count, f32 *score, f32 out[2]);
// The element names the card of the state's step must leave in view: the banners, and the desk
// pieces its words or rings send the player to. Returns how many were written.
u32 qv_coach_kept_clear(const QvHudState *state, const char **names, u32 capacity);
// Puts the guide's card into the frame build's table.
void qv_hud_coach_panels(QvHudPanels *panels);
