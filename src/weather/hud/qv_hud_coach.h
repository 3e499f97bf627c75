// qv_hud_coach.h: the guide of the first shift. A step machine in QvHudState that pauses and
// paces the clock, reveals the desk in stages, steers the camera onto the first rain, runs an
// experiment forecast pair of its own and can skip the shift ahead to Storm B; its card texts;
// its card, rings, trail and tags. Lane 0, inside the HUD input and the HUD build.
#pragma once

#include "weather/hud/qv_hud.h"

// ---- the step machine ----

// Per frame of the running phase, after aiming, confirming and filing.
void qv_coach_update(QvHudState *state, QvHudFrame *frame);
// Enter, or the card's step button.
void qv_coach_advance(QvHudState *state, QvGame *game);
void qv_coach_enter_step(QvHudState *state, QvGame *game, u32 step);
void qv_coach_begin_experiment(QvHudState *state, QvGame *game, bool rain_in_hand);
// Jumps the world to 20 ticks before the next cloud-forming event; false (and 4x) when it
// could not.
bool qv_coach_skip_ahead(QvHudState *state, QvGame *game);
// The slot of an active cloud over the farms worth raining on while the farms are short; -1.
i32 qv_rain_candidate_cloud(const QvGame *game, QvWorldReadings readings);
// The coach's pair to closing says a Rain Release closes the farms at least gain points better
// and fails no goal (nor the shift) that the pair's no-order side passes.
bool qv_coach_rain_helps(const QvWorld *world, const QvForecast *none, const QvForecast *with, f32 gain);
// Seconds until the next cloud-forming event and its cell; -1 when none is scheduled.
f32 qv_seconds_to_cloud_event(const QvGame *game, f32 cell[2]);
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
};

void qv_coach_card_text(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
String qv_aim_preview_text(QvHudBuildContext *ctx, const char *prefix);

// ---- card and markers ----

void qv_hud_coach(QvHudBuildContext *ctx, QvWorldReadings readings);
void qv_hud_coach_ring(QvHudBuildContext *ctx, u32 index, LayoutElementId target);
void qv_hud_coach_cloud_tag(QvHudBuildContext *ctx, i32 cloud_id, const char *text);
void qv_hud_coach_trail(QvHudBuildContext *ctx);
void qv_hud_coach_gust_tags(QvHudBuildContext *ctx);
u32 qv_coach_card_obstacles(QvHudBuildContext *ctx, f32 (*points)[2], u32 capacity);
void qv_coach_place_card(QvHudBuildContext *ctx, f32 width, f32 height, const f32 (*points)[2], u32 count,
                         f32 *score, f32 out[2]);
// Puts the guide's card into the frame build's table.
void qv_hud_coach_panels(QvHudPanels *panels);
