// qv_hud_coach_steps.h: the steps of the first shift's guide, in the order of play, and the one
// table that says what each asks of the guide's rules: the cloud it is about and what its card
// leaves in view, its tag, the tool the player acts with, the card's form, words and buttons, the
// desk it reveals, the clock it runs, the rings it shows and what ends it. The step machine, the
// card's placement, its buttons and its words read the row of the step (qv_hud_coach_steps.cpp
// holds the table, a sentence a row); no part of the guide compares the step with a number. A
// rule that also depends on something beyond the step (the time in it, the desk's stage, an
// order in hand) is the row's function. Lookups never fail: a value past the table reads as none.
#pragma once

#include "lib/base.h"

struct QvCoachCard;
struct QvGame;
struct QvHudBuildContext;
struct QvHudState;

// The guide's steps in the order of play: order comparisons between them are comparisons of
// play (a rain filed before the rain falls). None before the guide begins, ended once it closes.
enum QvCoachStep : u32 {
    QV_COACH_STEP_NONE,
    QV_COACH_STEP_WELCOME,
    QV_COACH_STEP_GRAB_WIND,
    QV_COACH_STEP_AIM_GUST,
    QV_COACH_STEP_WATCH_CLOUD_A,
    QV_COACH_STEP_TAKE_RAIN,
    QV_COACH_STEP_CLICK_CLOUD_A,
    QV_COACH_STEP_CHECK_RAIN,
    QV_COACH_STEP_RAIN_FALLS,
    QV_COACH_STEP_FULL_DESK,
    QV_COACH_STEP_STORM_DUE,
    QV_COACH_STEP_EXPERIMENT,
    QV_COACH_STEP_WATCHING,
    QV_COACH_STEP_CHANCE,
    QV_COACH_STEP_ENDED,
    QV_COACH_STEP_COUNT
};

// The cloud a step is about: its card keeps off it, tags it and (QV_COACH_KEEPS_CLOUD) leaves its
// middle and name in view. The gap cloud is the one the chance step offers to rain on; the
// rain-again cloud the one the full desk's last form offers (none before that form).
enum QvCoachCloud : u8 {
    QV_COACH_CLOUD_NONE,
    QV_COACH_CLOUD_A,
    QV_COACH_CLOUD_STORM_B,
    QV_COACH_CLOUD_GAP,
    QV_COACH_CLOUD_RAIN_AGAIN
};

// The card a step shows: none, the compact card of the watching steps, or the full card.
enum QvCoachCardForm : u8 { QV_COACH_CARD_NONE, QV_COACH_CARD_COMPACT, QV_COACH_CARD_FULL };

// How the clock runs as the step begins: paused; unpaused at a speed the guide forces (the
// player's own comes back after); unpaused at 1x with the player's speed back first; or as the
// player left it (with their speed back).
enum QvCoachClock : u8 {
    QV_COACH_CLOCK_PAUSED,
    QV_COACH_CLOCK_FORCED_4X,
    QV_COACH_CLOCK_FORCED_2X,
    QV_COACH_CLOCK_1X,
    QV_COACH_CLOCK_PLAYERS
};

// What a step is, as the HUD's other parts and the card's placement ask it (QvCoachStepRow.traits).
enum QvCoachTrait : u32 {
    QV_COACH_KEEPS_CLOUD = 1u << 0,     // the card leaves the step's cloud (its middle, its name) in view
    QV_COACH_FARMS_ABOUT = 1u << 1,     // the farms are part of what the step is about: the card keeps off them
    QV_COACH_KEEPS_FARMS = 1u << 2,     // its words send the player to the farms: the card leaves them in view
    QV_COACH_TAG_INSTRUCTS = 1u << 3,   // the cloud's tag is the step's instruction: the card leaves it in view
    QV_COACH_SETS_PACE = 1u << 4,       // the guide sets the clock's pace (qv_coach_sets_pace)
    QV_COACH_MUTES_NOTES = 1u << 5,     // the card speaks for the first rain: plain notes keep still
    QV_COACH_HOLDS_RESULT = 1u << 6,    // the guide tells what the first rain did: the result card waits
    QV_COACH_TEACHES_GUST = 1u << 7,    // the card teaches the aimed gust in place of the order flow's notes
    QV_COACH_GUST_LESSON = 1u << 8,     // the gust lesson: the forecast shows the cloud's route
    QV_COACH_WATCHES_GUST = 1u << 9,    // the guide watches the gust carry Cloud A to the farms
    QV_COACH_FOLLOWS_CLOUD_A = 1u << 10, // Cloud A on its way to the farms and its rain: the inspector stands by the goals
    QV_COACH_LIGHTS_FARMS = 1u << 11,   // the card sends the player to the farms: their names glow
    QV_COACH_LEAVES_DESK = 1u << 12,    // nothing the guide shows speaks of the desk
    QV_COACH_TAKES_ENTER = 1u << 13,    // Enter is the card's step button (a pinned order takes it first)
    QV_COACH_HINTS_RAIN = 1u << 14,     // outside the guided steps: RAIN HERE? over a cloud the verdict offers
    QV_COACH_STEERS_CAMERA = 1u << 15,  // the camera holds on the farms as the first rain falls
    QV_COACH_AIMS_FROM_CLOUD = 1u << 16, // it asks for an aim from its cloud: the ground around it is named too
    QV_COACH_FRAMES_CLOUD = 1u << 17,   // in a window taller than wide the map comes down to its cloud's row
};

// One step of the guide. Zero fields are "none": no tag, no tool, no card, no function.
struct QvCoachStepRow {
    QvCoachStep step; // the row's own step: the table's order is the enum's
    const char *name; // the step's name for tools and messages, e.g. "aim-gust"
    QvCoachCloud cloud;
    const char *tag; // the guide's tag over the step's cloud
    u8 tool;         // the tool the player works with on the map here (QV_TOOL_*): the card gives way
    u32 traits;      // QvCoachTrait bits
    QvCoachCardForm card;
    f32 card_after; // seconds into the step before its card shows
    // The card's words (qv_hud_coach_text.cpp), rebuilt every frame.
    void (*words)(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
    // The step button's label (null: none; keyed: Enter is the card's and the label names it) and
    // whether it is green.
    const char *(*step_button)(const QvHudState *state, const QvGame *game, bool keyed, bool *green);
    // The send row over the bottom row: its label, shown once the aimed order is worth sending.
    const char *send;
    bool (*send_ready)(const QvHudState *state, const QvGame *game);
    // The step has turned to its second part (the full desk, filled in: the experiment's offer,
    // TO STORM B in green, RAIN AGAIN in place of SKIP GUIDE). Null: a step of one part.
    bool (*turned)(const QvHudState *state);
    // Rings round desk pieces, ring i at index i (null: none there); then the step's other markers.
    const char *rings[2];
    void (*markers)(QvHudBuildContext *ctx);
    // The desk pieces the card leaves in view besides the banners; kept_now, where set, decides
    // them instead (it writes at most 3 and returns how many).
    const char *kept[3];
    u32 (*kept_now)(const QvHudState *state, const char **names);
    // The desk it reveals: the stage is brought within stage_min..stage_max as the step begins
    // (0 the bare map with the goals, 4 all of the desk).
    u8 stage_min, stage_max;
    QvCoachClock clock;
    void (*begin)(QvHudState *state); // what else the step resets as it begins
    const char *speed_reason;        // why the guide forces a speed here; null: "while you wait"
    // What ends it: the per-frame update (after a filing the early rules did not take: filed) and
    // Enter or the step button.
    void (*update)(QvHudState *state, QvGame *game, bool filed);
    void (*advance)(QvHudState *state, QvGame *game);
};

// What every row promises: a send row comes with the test of its readiness and a readiness with
// its send row. Not a static_assert over the table: where null pointers are sanitised, whether a
// function's address is null is no constant, so the steps' tests hold every row to it and the
// card still asks before it calls.
constexpr bool qv_coach_row_sound(const QvCoachStepRow &row) { return !row.send == !row.send_ready; }

// The row of a step; a value past the table reads as none's.
const QvCoachStepRow &qv_coach_row(QvCoachStep step);
// The row of the state's step.
const QvCoachStepRow &qv_coach_step_row(const QvHudState *state);
// Whether the state's step has all these traits.
bool qv_coach_has(const QvHudState *state, u32 traits);
// The step of a name (qv_coach_row(step).name); QV_COACH_STEP_COUNT when no step has it.
QvCoachStep qv_coach_step_named(const char *name);
// The id of the cloud the state's step is about; -1 for none (or a rain-again cloud not offered).
i32 qv_coach_step_cloud(const QvHudState *state);
// The full desk has filled in (4.6 s into it): its second part, the experiment's offer.
bool qv_coach_desk_filled(const QvHudState *state);

// ---- the rows' functions, each beside the rules it serves ----

// The step machine (qv_hud_coach.cpp).
void qv_coach_until_wind(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_gust_sent(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_cloud_a_arrives(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_rain_in_hand(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_rain_aimed(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_rain_sent(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_rain_fell(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_desk_full(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_storm_b(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_experiment_filed(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_chance(QvHudState *state, QvGame *game, bool filed);
void qv_coach_until_chance_taken(QvHudState *state, QvGame *game, bool filed);
void qv_coach_next_welcome(QvHudState *state, QvGame *game);
void qv_coach_next_rain_falls(QvHudState *state, QvGame *game);
void qv_coach_next_full_desk(QvHudState *state, QvGame *game);
void qv_coach_next_storm_due(QvHudState *state, QvGame *game);
void qv_coach_next_experiment(QvHudState *state, QvGame *game);
void qv_coach_next_chance(QvHudState *state, QvGame *game);
void qv_coach_begin_rain_falls(QvHudState *state);
void qv_coach_begin_watching(QvHudState *state);

// The card's words (qv_hud_coach_text.cpp).
void qv_coach_words_welcome(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_grab_wind(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_aim_gust(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_watch_cloud_a(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_take_rain(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_click_cloud_a(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_check_rain(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_full_desk(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_storm_due(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_experiment(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);
void qv_coach_words_chance(QvCoachCard *out, QvHudBuildContext *ctx, f32 farm_reading);

// The card's buttons and markers (qv_hud_coach_card.cpp).
const char *qv_coach_button_full_desk(const QvHudState *state, const QvGame *game, bool keyed, bool *green);
const char *qv_coach_button_storm_due(const QvHudState *state, const QvGame *game, bool keyed, bool *green);
const char *qv_coach_button_handle_it(const QvHudState *state, const QvGame *game, bool keyed, bool *green);
bool qv_coach_gust_worth_sending(const QvHudState *state, const QvGame *game);
bool qv_coach_rain_worth_sending(const QvHudState *state, const QvGame *game);
void qv_coach_markers_aim_gust(QvHudBuildContext *ctx);
void qv_coach_markers_full_desk(QvHudBuildContext *ctx);
void qv_coach_markers_storm_due(QvHudBuildContext *ctx);

// What the card leaves in view (qv_hud_coach_place.cpp).
u32 qv_coach_kept_aim_gust(const QvHudState *state, const char **names);
u32 qv_coach_kept_full_desk(const QvHudState *state, const char **names);
