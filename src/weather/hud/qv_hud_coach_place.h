// qv_hud_coach_place.h: where the guide's card stands. Each build the card takes the place that
// covers least of the desk, of the points its step is about and of what its words send the player
// to; it never comes to rest on the resting pointer nor on a click of the frame still to act, and
// holds still while the pointer rests on it. A placement is made again only when the card, its size
// or the layout around it changed, or what it covers grew. Reads the last layout; no allocation;
// nothing fails.
#pragma once

#include "lib/base.h"
#include "weather/present/qv_present.h"

struct QvHudBuildContext;
struct QvHudState;

// Where the guide's card stands and what its last placement was made for, written by the card's
// placement.
struct QvCoachCardPlace {
    u32 small;       // the card shows its small form: headline and what to do next
    f32 at[2];       // where the card was placed last
    u32 covers;      // no free place of its size: the card covers the least it can
    u32 forced;      // small because its full form found no place clear of what it names
    f32 full_height; // the full card's height as last laid out, 0 before
    u64 place_key;   // what the last placement was made for: card, size and layout
    f32 place_cost;  // what the card covered at its place then
    f32 placed[2];   // the card's size the last placement was made for
};

// A cloud's marker point at a height, projected; false when it is gone or off screen.
bool qv_coach_cloud_point(QvHudBuildContext *ctx, i32 id, f32 height, f32 out[2]);
// The farms' middle on screen; false when the map has none in view.
bool qv_coach_farm_point(QvHudBuildContext *ctx, f32 out[2]);
// The points on the map the step is about (its cloud, the farms, the cloud's tags): a card near
// them covers them. Returns how many were written.
u32 qv_coach_card_obstacles(QvHudBuildContext *ctx, f32 (*points)[2], u32 capacity);
// The screen rects of the map things the guide's step names, which every floating note (the
// card, the toasts, the banners) keeps clear of: the cloud it asks the player to click or watch
// (its disc, as a click on it picks it), the ground around it where a step that asks for an aim
// has it aimed, the cloud's name, the instruction tag over it, the aimed order's course and its
// end tag, and the farms it names. Labels stand where they would with the panel beside (a
// QV_PANEL_*, or QV_HUD_PANEL_COUNT for none) out of their way. None while the guide is off.
// Returns how many were written, at most QV_COACH_NAMED_RECTS; at, when not null, is written on
// every path and says which of them are the disc and the ground (~0u: none).
struct QvCoachNamedAt {
    u32 disc, ground;
};
inline constexpr u32 QV_COACH_NAMED_RECTS = 10;
u32 qv_coach_named_rects(QvHudBuildContext *ctx, u32 beside, QvHudRect *out, u32 capacity,
                         QvCoachNamedAt *at = nullptr);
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
// The card of this build: where it stands (at, its top-left), its width, and whether it shows
// its small form (returned). compact: the short card of the watching steps.
bool qv_coach_card_place(QvHudBuildContext *ctx, bool compact, f32 at[2], f32 *width);
