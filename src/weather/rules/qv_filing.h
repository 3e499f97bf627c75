// qv_filing.h: filing a closed shift: medal, score breakdown, advice, the replays that review
// it, and the career record and campaign update with the save. Also the goal queries filing,
// the forecast and the HUD share: medal criteria and the goal that failed first.
#pragma once

#include "weather/rules/qv_world.h"

struct QvGame;

// Advice codes (the results page words them).
enum {
    QV_ADVICE_NONE = 0,
    QV_ADVICE_NO_ORDERS = 1,
    QV_ADVICE_RAIN_OFF_FARMS = 2,
    QV_ADVICE_FARMS_DRIED = 3,
    QV_ADVICE_FARMS_LOW = 4,
    QV_ADVICE_CARRIED_AWAY = 5,
    QV_ADVICE_PEAK_GAUGE = 6,
    QV_ADVICE_BRIDGE = 7,
    QV_ADVICE_TOWN_FLOOD = 8,
    QV_ADVICE_TOWN_FIRE = 9,
    QV_ADVICE_FOREST = 10,
    QV_ADVICE_RAIN_IN_RIVER = 11,
    QV_ADVICE_NO_SINGLE_RELEASE = 12,
    QV_ADVICE_FEWER_RELEASES = 13,
};

struct QvScoreBreakdown {
    u32 approved;
    i32 approval_points;
    i32 goal_points;
    i32 margin_points;
    i32 standing_points;
    i32 rain_points;
    i32 ip_points;
    i32 total;
    f32 rain_on_target_pct;
};

struct QvMedalCriterion {
    i32 kind;
    i32 direction;
    f32 threshold;
};

struct QvMedalCriteria {
    QvMedalCriterion criteria[3];
    i32 count;
    i32 min_ip_left;
};

// The filing results the game keeps until the next reset.
struct QvFilingResults {
    u32 filed;
    u32 score;
    u32 medal;
    u32 new_best_shown;
    QvScoreBreakdown breakdown;
    u32 advice;
    u32 variable_used;
    u32 new_best_approved;
    u32 first_approval;
    u32 first_variable_approval;
    u32 all_approved;
    u32 not_saved; // this filing's save failed: its results page tells the player so
};

// Criteria of tier 3 (COMMENDED) or 4 (DISTINGUISHED) for a case file; count 0 otherwise.
QvMedalCriteria *qv_medal_criteria(QvMedalCriteria *out, u32 case_file, u32 tier);
u32 qv_medal_criteria_met(const QvWorld *w, u32 tier);
u32 qv_shift_medal(const QvWorld *w);
QvScoreBreakdown *qv_shift_score(QvScoreBreakdown *out, const QvWorld *w);
// The unmet goal that failed earliest (goals without a recorded failure rank last), or -1.
i32 qv_earliest_missed_objective(const QvWorld *w);
// The advice for a closed world (0 for approval; 12 and 13 come later from the lesson).
u32 qv_shift_advice(const QvWorld *w);
// Files the closed shift once.
void qv_file_shift(QvGame *g);
// At start: loads the career into the game's progress, noting a damaged one for the title card.
void qv_load_career(QvGame *g);
// At start, for a game that saves: whether its career could be saved. When not, the player is
// told at once (the title card reads qv_progress_save_problem) and counts as told this session.
void qv_check_career_saves(QvGame *g);
