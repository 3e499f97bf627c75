// The guide's steps, one row a step in the order of play. A new step, or two swapped, is a change
// of this table (and of the functions its row names); no other part of the guide lists steps.
#include "weather/hud/qv_hud_coach.h"

#include "weather/hud/qv_hud_play.h"

#include <string.h>

enum { CLOUD_A = 0, STORM_B = 1 };

// The traits the guided steps share: the card keeps off the step's cloud and leaves it in view.
static constexpr u32 k_paced = QV_COACH_SETS_PACE | QV_COACH_KEEPS_CLOUD;
static constexpr u32 k_farms = QV_COACH_FARMS_ABOUT | QV_COACH_KEEPS_FARMS;

static constexpr QvCoachStepRow k_steps[] = {
    // No guide: the desk is the player's; RAIN HERE? marks a cloud the guide's verdict offers.
    {.step = QV_COACH_STEP_NONE,
     .name = "none",
     .traits = QV_COACH_LEAVES_DESK | QV_COACH_HINTS_RAIN,
     .stage_min = 4,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PLAYERS},
    // The welcome, on a bare desk with the clock paused: the farms are parched and Cloud A drifts
    // by too slowly; press 2 (or Enter) to grab the wind.
    {.step = QV_COACH_STEP_WELCOME,
     .name = "welcome",
     .cloud = QV_COACH_CLOUD_A,
     .tag = "CLOUD A \xC2\xB7 DRIFTING SLOWLY",
     .traits = k_paced | k_farms | QV_COACH_LIGHTS_FARMS | QV_COACH_TAKES_ENTER,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_welcome,
     .rings = {"QvObjectives", "QvToolWind"},
     .kept = {"QvObjectives", "QvToolWind"},
     .stage_min = 0,
     .stage_max = 0,
     .clock = QV_COACH_CLOCK_PAUSED,
     .update = qv_coach_until_wind,
     .advance = qv_coach_next_welcome},
    // Grab the wind: the wind tool ringed until it is in hand (back here when the gust lesson
    // goes wrong, the desk as it stood).
    {.step = QV_COACH_STEP_GRAB_WIND,
     .name = "grab-wind",
     .cloud = QV_COACH_CLOUD_A,
     .traits = k_paced | k_farms | QV_COACH_GUST_LESSON,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_grab_wind,
     .rings = {"QvToolWind"},
     .kept = {"QvToolWind"},
     .stage_min = 0,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PAUSED,
     .update = qv_coach_until_wind},
    // Aim the gust: click Cloud A, then the farms; the card reads the new course and sends it.
    {.step = QV_COACH_STEP_AIM_GUST,
     .name = "aim-gust",
     .cloud = QV_COACH_CLOUD_A,
     .tool = QV_TOOL_WIND,
     .traits = k_paced | k_farms | QV_COACH_TEACHES_GUST | QV_COACH_GUST_LESSON | QV_COACH_LIGHTS_FARMS,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_aim_gust,
     .send = "SEND THE GUST",
     .send_ready = qv_coach_gust_worth_sending,
     .markers = qv_coach_markers_aim_gust,
     .kept_now = qv_coach_kept_aim_gust,
     .stage_min = 1,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PAUSED,
     .update = qv_coach_until_gust_sent},
    // Watch Cloud A: the gust carries it to the farms at 4x, under a compact card.
    {.step = QV_COACH_STEP_WATCH_CLOUD_A,
     .name = "watch-cloud-a",
     .cloud = QV_COACH_CLOUD_A,
     .traits = k_paced | k_farms | QV_COACH_GUST_LESSON | QV_COACH_WATCHES_GUST | QV_COACH_FOLLOWS_CLOUD_A |
               QV_COACH_LIGHTS_FARMS,
     .card = QV_COACH_CARD_COMPACT,
     .words = qv_coach_words_watch_cloud_a,
     .stage_min = 1,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_FORCED_4X,
     .speed_reason = "while Cloud A travels to the farms",
     .update = qv_coach_until_cloud_a_arrives},
    // Take the rain: Cloud A is over the farms; the rain tool ringed until it is in hand.
    {.step = QV_COACH_STEP_TAKE_RAIN,
     .name = "take-rain",
     .cloud = QV_COACH_CLOUD_A,
     .tag = "CLOUD A \xC2\xB7 ON TARGET",
     .traits = k_paced | QV_COACH_FOLLOWS_CLOUD_A,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_take_rain,
     .rings = {"QvToolRain"},
     .kept = {"QvToolRain"},
     .stage_min = 1,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PAUSED,
     .update = qv_coach_until_rain_in_hand},
    // Click Cloud A with the rain in hand: its tag is the instruction, the forecast shows the rain.
    {.step = QV_COACH_STEP_CLICK_CLOUD_A,
     .name = "click-cloud-a",
     .cloud = QV_COACH_CLOUD_A,
     .tag = "CLICK CLOUD A",
     .tool = QV_TOOL_RAIN,
     .traits = k_paced | QV_COACH_FOLLOWS_CLOUD_A | QV_COACH_TAG_INSTRUCTS,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_click_cloud_a,
     .kept = {"QvForecast"},
     .stage_min = 1,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PAUSED,
     .update = qv_coach_until_rain_aimed},
    // Check the rain: the pinned Rain Release's farm gain against none, and its send row (ring 0 is
    // the send button's).
    {.step = QV_COACH_STEP_CHECK_RAIN,
     .name = "check-rain",
     .cloud = QV_COACH_CLOUD_A,
     .traits = k_paced | QV_COACH_KEEPS_FARMS | QV_COACH_FOLLOWS_CLOUD_A,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_check_rain,
     .send = "RELEASE THE RAIN",
     .send_ready = qv_coach_rain_worth_sending,
     .rings = {nullptr, "QvForecast"},
     .kept = {"QvForecast"},
     .stage_min = 1,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PAUSED,
     .update = qv_coach_until_rain_sent},
    // The rain falls: no card, the clock at 2x and the camera on the farms for 12 s of running
    // clock; the guide speaks for the rain, so notes and the result card wait.
    {.step = QV_COACH_STEP_RAIN_FALLS,
     .name = "rain-falls",
     .traits = QV_COACH_SETS_PACE | QV_COACH_MUTES_NOTES | QV_COACH_HOLDS_RESULT | QV_COACH_FOLLOWS_CLOUD_A |
               QV_COACH_TAKES_ENTER | QV_COACH_STEERS_CAMERA,
     .stage_min = 1,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_FORCED_2X,
     .begin = qv_coach_begin_rain_falls,
     .update = qv_coach_until_rain_fell,
     .advance = qv_coach_next_rain_falls},
    // The full desk fills in at 1x, a ring on each new part; filled in (4.6 s), the clock pauses
    // and the card offers the experiment on Storm B or a rain again.
    {.step = QV_COACH_STEP_FULL_DESK,
     .name = "full-desk",
     .cloud = QV_COACH_CLOUD_RAIN_AGAIN,
     .traits = k_paced | QV_COACH_HOLDS_RESULT | QV_COACH_TAKES_ENTER,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_full_desk,
     .step_button = qv_coach_button_full_desk,
     .turned = qv_coach_desk_filled,
     .markers = qv_coach_markers_full_desk,
     .kept_now = qv_coach_kept_full_desk,
     .stage_min = 1,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_1X,
     .update = qv_coach_until_desk_full,
     .advance = qv_coach_next_full_desk},
    // Storm B due: a compact card after its first second, where it enters, and a skip ahead at
    // 4x (held while a tool is in hand).
    {.step = QV_COACH_STEP_STORM_DUE,
     .name = "storm-due",
     .cloud = QV_COACH_CLOUD_A,
     .traits = QV_COACH_SETS_PACE | QV_COACH_FARMS_ABOUT | QV_COACH_TAKES_ENTER,
     .card = QV_COACH_CARD_COMPACT,
     .card_after = 1,
     .words = qv_coach_words_storm_due,
     .step_button = qv_coach_button_storm_due,
     .markers = qv_coach_markers_storm_due,
     .stage_min = 4,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_1X,
     .speed_reason = "until Storm B arrives",
     .update = qv_coach_until_storm_b,
     .advance = qv_coach_next_storm_due},
    // The experiment: aim a gust at Storm B and read the forecast live; a filing (or I'LL HANDLE
    // IT) hands over the desk.
    {.step = QV_COACH_STEP_EXPERIMENT,
     .name = "experiment",
     .cloud = QV_COACH_CLOUD_STORM_B,
     .tag = "STORM B \xC2\xB7 BEND IT AWAY FROM THE RIVER?",
     .tool = QV_TOOL_WIND,
     .traits = k_paced | QV_COACH_TAG_INSTRUCTS | QV_COACH_AIMS_FROM_CLOUD | QV_COACH_TAKES_ENTER |
               QV_COACH_FRAMES_CLOUD,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_experiment,
     .step_button = qv_coach_button_handle_it,
     .rings = {"QvForecast"},
     .kept = {"QvForecast"},
     .stage_min = 4,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PAUSED,
     .update = qv_coach_until_experiment_filed,
     .advance = qv_coach_next_experiment},
    // Watching for a chance: the desk and its clock are the player's while the guide judges
    // whether a rain would close the farms' gap.
    {.step = QV_COACH_STEP_WATCHING,
     .name = "watching",
     .traits = QV_COACH_LEAVES_DESK,
     .stage_min = 4,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PLAYERS,
     .begin = qv_coach_begin_watching,
     .update = qv_coach_until_chance},
    // The chance: the gap cloud over the farms still carries water and its rain would close the
    // gap; the card quotes the verdict until it is taken, declined or gone.
    {.step = QV_COACH_STEP_CHANCE,
     .name = "chance",
     .cloud = QV_COACH_CLOUD_GAP,
     .tag = "OVER THE FARMS \xC2\xB7 STILL HAS WATER",
     .tool = QV_TOOL_RAIN,
     .traits = k_paced | QV_COACH_FARMS_ABOUT | QV_COACH_TAKES_ENTER,
     .card = QV_COACH_CARD_FULL,
     .words = qv_coach_words_chance,
     .step_button = qv_coach_button_handle_it,
     .rings = {"QvToolRain"},
     .kept = {"QvForecast", "QvObjectives", "QvToolRain"},
     .stage_min = 4,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PAUSED,
     .update = qv_coach_until_chance_taken,
     .advance = qv_coach_next_chance},
    // Ended: skipped, declined or done; the player's speed is back and RAIN HERE? marks chances.
    {.step = QV_COACH_STEP_ENDED,
     .name = "ended",
     .traits = QV_COACH_LEAVES_DESK | QV_COACH_HINTS_RAIN,
     .stage_min = 4,
     .stage_max = 4,
     .clock = QV_COACH_CLOCK_PLAYERS},
};

static constexpr bool rows_in_order()
{
    for (u32 i = 0; i < sizeof k_steps / sizeof *k_steps; i++)
        if (k_steps[i].step != (QvCoachStep)i) return false;
    return sizeof k_steps / sizeof *k_steps == QV_COACH_STEP_COUNT;
}
static_assert(rows_in_order(), "one row a step, in the enum's order");

const QvCoachStepRow &qv_coach_row(QvCoachStep step)
{
    return k_steps[step < QV_COACH_STEP_COUNT ? step : QV_COACH_STEP_NONE];
}

const QvCoachStepRow &qv_coach_step_row(const QvHudState *s) { return qv_coach_row(s->coach.step); }

bool qv_coach_has(const QvHudState *s, u32 traits) { return (qv_coach_step_row(s).traits & traits) == traits; }

QvCoachStep qv_coach_step_named(const char *name)
{
    for (const QvCoachStepRow &row : k_steps)
        if (name && strcmp(row.name, name) == 0) return row.step;
    return QV_COACH_STEP_COUNT;
}

bool qv_coach_desk_filled(const QvHudState *s) { return s->coach.step_time >= 4.6f; }

i32 qv_coach_step_cloud(const QvHudState *s)
{
    switch (qv_coach_step_row(s).cloud) {
    case QV_COACH_CLOUD_A: return CLOUD_A;
    case QV_COACH_CLOUD_STORM_B: return STORM_B;
    case QV_COACH_CLOUD_GAP: return s->coach.gap_cloud;
    case QV_COACH_CLOUD_RAIN_AGAIN: return qv_coach_rain_again_cloud(s);
    case QV_COACH_CLOUD_NONE: break;
    }
    return -1;
}
