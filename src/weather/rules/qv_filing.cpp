// qv_filing.cpp: medals, score, advice and the filing of a closed shift.
#include "weather/rules/qv_filing.h"

#include "weather/rules/qv_campaign.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_progress.h"
#include "weather/rules/qv_scenario.h"

#include "lib/memory.h"
#include "lib/thread_context.h"

#include <string.h>

// Turns a closed shift into score, medal and advice, then enters it in the career. qv_file_shift
// drives this once per set of results: it judges the world first, prepares a lesson and the review
// of orders, updates the case file's record, then the campaign, and saves last. That order
// matters, because first approvals are read from the old record while the campaign needs the new
// one. Practice and scripted games go through the same steps but are not written to disk. The last
// two functions load the career and test that it can be saved.
struct CriteriaRow {
    QvMedalCriteria commended;
    QvMedalCriteria distinguished;
};

// One row per case file, each tier giving its criteria, how many of them count and the least IP
// left. For case file 1, DISTINGUISHED asks for a peak gauge of at most 100, a bridge at 100 and 1
// IP unspent.
static const CriteriaRow k_criteria[6] = {
    {{{{QV_GOAL_FARM, QV_AT_LEAST, 65.0f}, {QV_GOAL_BRIDGE, QV_AT_LEAST, 90.0f}, {}}, 2, 0},
     {{{QV_GOAL_FARM, QV_AT_LEAST, 70.0f}, {QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100.0f}, {}}, 2, 0}},
    {{{{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 110.0f}, {QV_GOAL_BRIDGE, QV_AT_LEAST, 90.0f}, {}}, 2, 0},
     {{{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100.0f}, {QV_GOAL_BRIDGE, QV_AT_LEAST, 100.0f}, {}}, 2, 1}},
    {{{{QV_GOAL_FOREST, QV_AT_LEAST, 62.0f}, {QV_GOAL_TOWN, QV_AT_LEAST, 82.0f}, {}}, 2, 0},
     {{{QV_GOAL_FOREST, QV_AT_LEAST, 74.0f}, {QV_GOAL_TOWN, QV_AT_LEAST, 86.0f}, {}}, 2, 0}},
    {{{{QV_GOAL_FARM, QV_AT_LEAST, 58.0f}, {}, {}}, 1, 0},
     {{{QV_GOAL_FARM, QV_AT_LEAST, 60.0f}, {QV_GOAL_DRIEST_DISTRICT, QV_AT_LEAST, 52.0f}, {}}, 2, 0}},
    {{{{QV_GOAL_FARM, QV_AT_LEAST, 56.0f}, {QV_GOAL_TOWN, QV_AT_LEAST, 95.0f}, {}}, 2, 0},
     {{{QV_GOAL_FARM, QV_AT_LEAST, 57.0f}, {QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 110.0f}, {}}, 2, 0}},
    {{{{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 118.0f}, {QV_GOAL_BRIDGE, QV_AT_LEAST, 85.0f}, {}}, 2, 0},
     {{{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 112.0f}, {QV_GOAL_BRIDGE, QV_AT_LEAST, 95.0f}, {}}, 2, 0}},
};

// Without this a kind of -1 would turn into 4294967295 in the unsigned conversion; negative kinds
// are passed on as 6 instead.
static u32 kind_of(const QvObjective *goal) { return goal->kind < 0 ? 6u : (u32)goal->kind; }

// An unknown case file or tier leaves the result zeroed: no criteria and no IP minimum, which
// qv_medal_criteria_met accepts for any world whose IP is not negative.
QvMedalCriteria *qv_medal_criteria(QvMedalCriteria *out, u32 case_file, u32 tier)
{
    memset(out, 0, sizeof(*out));
    if (case_file > 5) return out;
    if (tier == QV_MEDAL_COMMENDED) *out = k_criteria[case_file].commended;
    else if (tier == QV_MEDAL_DISTINGUISHED) *out = k_criteria[case_file].distinguished;
    return out;
}

u32 qv_medal_criteria_met(const QvWorld *w, u32 tier)
{
    QvMedalCriteria c;
    qv_medal_criteria(&c, w->scenario, tier);
    // The second limit keeps the index inside the three criteria whatever the count says.
    for (i32 i = 0; i < c.count && i < 3; i++) {
        const QvMedalCriterion *k = &c.criteria[i];
        // Shaped as an objective so that medals and shift goals share one comparison of reading,
        // direction and threshold.
        QvObjective as_goal{k->kind, k->direction, k->threshold};
        if (!qv_goal_met(&as_goal, qv_goal_metric(w, (u32)k->kind))) return 0;
    }
    return w->ip >= c.min_ip_left ? 1 : 0;
}

// The tiers are climbed in order. In case file 0, farms at 72, a peak gauge of 95 and a bridge at
// 85 satisfy DISTINGUISHED, yet the medal stays APPROVED because COMMENDED wants the bridge at 90.
// Using the override also stops at APPROVED.
u32 qv_shift_medal(const QvWorld *w)
{
    if (w->outcome != QV_OUTCOME_APPROVED) return QV_MEDAL_NOT_APPROVED;
    if (w->stats.override_used || !qv_medal_criteria_met(w, QV_MEDAL_COMMENDED)) return QV_MEDAL_APPROVED;
    return qv_medal_criteria_met(w, QV_MEDAL_DISTINGUISHED) ? QV_MEDAL_DISTINGUISHED : QV_MEDAL_COMMENDED;
}

static f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

QvScoreBreakdown *qv_shift_score(QvScoreBreakdown *out, const QvWorld *w)
{
    memset(out, 0, sizeof(*out));
    out->approved = w->outcome == QV_OUTCOME_APPROVED ? 1 : 0;
    out->approval_points = out->approved ? 1000 : 0;

    f32 margin_sum = 0.0f;
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        const QvObjective *goal = &w->goals[i];
        f32 reading = qv_goal_metric(w, kind_of(goal));
        // A missed goal earns neither its 100 points nor a margin, so margins below are not
        // negative.
        if (!qv_goal_met(goal, reading)) continue;
        out->goal_points += 100;
        f32 margin = goal->direction == QV_AT_MOST ? goal->threshold - reading : reading - goal->threshold;
        f32 d;
        // For these kinds the full margin is the distance from threshold to 100. A town goal of 72
        // read at 86 has 14 of 28 and earns 25 points. The minimum of 1 avoids dividing by zero
        // when the threshold is 100.
        if (goal->kind >= QV_GOAL_TOWN && goal->kind <= QV_GOAL_FOREST) d = 100.0f - goal->threshold > 1.0f ? 100.0f - goal->threshold : 1.0f;
        else if (goal->kind == QV_GOAL_PEAK_GAUGE) d = 40.0f;
        else d = 20.0f;
        margin_sum += clamp01(margin / d) * 50.0f;
    }
    // Fractions are dropped after adding up, so two margins of 12.5 give 25 points, not 24.
    out->margin_points = (i32)margin_sum;

    const QvGoalReadings *r = &w->readings;
    out->standing_points = (i32)((r->town_health + r->bridge_health + r->forest_preserved) * 0.33333334f);

    const QvShiftStats *s = &w->stats;
    f32 c = 0.0f;
    // A shift with practically no rain keeps a share of 0, which also avoids the division by zero.
    if (s->rain_total > 0.001f) {
        // The first goal found decides what counts as on target: farms, then forest, otherwise any
        // rain that missed the water. With 60 of 80 on farms the share is 0.75, giving 37 points
        // after truncation and 75%.
        if (qv_find_objective(w, QV_GOAL_FARM)) c = clamp01(s->rain_farm / s->rain_total);
        else if (qv_find_objective(w, QV_GOAL_FOREST)) c = clamp01(s->rain_forest / s->rain_total);
        else c = clamp01(1.0f - s->rain_water / s->rain_total);
    }
    out->rain_points = (i32)(c * 50.0f);
    out->rain_on_target_pct = c * 100.0f;
    out->ip_points = (w->ip > 0 ? w->ip : 0) * 10;
    out->total = out->margin_points + out->standing_points + out->goal_points + out->approval_points +
                 out->ip_points + out->rain_points;
    return out;
}

// Returns the index of the unmet goal that failed first, or -1 when all are met. On equal ticks
// the lower index stays, because a later goal must be strictly earlier to replace it.
i32 qv_earliest_missed_objective(const QvWorld *w)
{
    i32 best = -1;
    u32 best_tick = 0;
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        const QvObjective *goal = &w->goals[i];
        if (qv_goal_met(goal, qv_goal_metric(w, kind_of(goal)))) continue;
        u32 t = (u32)w->stats.goal_fail_tick[i];  // -1 ranks after every recorded tick
        if (best < 0 || t < best_tick) {
            best = (i32)i;
            best_tick = t;
        }
    }
    return best;
}

u32 qv_shift_advice(const QvWorld *w)
{
    // Relies on the order of the outcome values: those below QV_OUTCOME_MISSED get no advice.
    if (w->outcome < QV_OUTCOME_MISSED) return QV_ADVICE_NONE;
    const QvShiftStats *s = &w->stats;
    if (s->orders_applied == 0) return QV_ADVICE_NO_ORDERS;
    i32 missed = qv_earliest_missed_objective(w);
    if (missed < 0) return QV_ADVICE_BRIDGE;
    switch (w->goals[missed].kind) {
    case QV_GOAL_FARM:
        // A recorded tick means the farms did reach their target during the shift and fell below
        // it again.
        if (s->farm_goal_met_tick != -1) return QV_ADVICE_FARMS_DRIED;
        // Looks for a cause when under 40% of the released water went to farms. Of 100 released
        // with 30 on farms, 35 in the water gives RAIN_IN_RIVER and 25 gives RAIN_OFF_FARMS.
        if (s->release_total > 1.0f && s->release_total * 0.4f > s->release_farm)
            return s->release_total * 0.3f < s->release_water ? QV_ADVICE_RAIN_IN_RIVER : QV_ADVICE_RAIN_OFF_FARMS;
        return s->carried_away > 200.0f ? QV_ADVICE_CARRIED_AWAY : QV_ADVICE_FARMS_LOW;
    case QV_GOAL_TOWN:
        // Equal flood and fire damage is reported as flood.
        return s->town_flood_damage < s->town_fire_damage ? QV_ADVICE_TOWN_FIRE : QV_ADVICE_TOWN_FLOOD;
    case QV_GOAL_BRIDGE: return QV_ADVICE_BRIDGE;
    case QV_GOAL_FOREST: return QV_ADVICE_FOREST;
    case QV_GOAL_PEAK_GAUGE: return QV_ADVICE_PEAK_GAUGE;
    case QV_GOAL_DRIEST_DISTRICT: return QV_ADVICE_FARMS_LOW;
    default: return QV_ADVICE_BRIDGE;
    }
}

// Expects the lesson state to have been cleared, since it sets just the fields its mode needs.
// Mode 0 prepares world a, the other mode world b, both from the filed world with the order log at
// its start.
static void start_lesson(QvGame *g, u32 mode)
{
    QvLessonState *ls = &g->lesson;
    ls->state = QV_LESSON_RUNNING;
    ls->mode = mode;
    if (mode == 0) {
        qv_world_rebuild(&ls->a, &g->world);
        ls->a_log_index = 0;
        ls->next_branch_tick = 100;
    } else {
        qv_world_rebuild(&ls->b, &g->world);
        ls->b_log_index = 0;
        ls->branch_active = 1;
    }
}

// The case file's record update of a filing (standard or variable half).
static void update_record(QvGame *g, QvShiftRecord *r, u32 approved, u32 score, u32 medal)
{
    QvFilingResults *res = &g->results;
    // Has to be read before passes is raised below, or a first approval would look like a repeated
    // one.
    bool had_pass = r->passes > 0;
    bool bring_up_to_date = false;
    r->attempts += 1;
    if (approved) {
        // Scores kept under score_rules 1 are not compared with new ones. If such a record has a
        // pass at 1800, an approval at 1500 replaces it without being announced as a new best, and
        // the record moves to rules 2.
        if (!had_pass || (r->score_rules != 1 && (i32)score > r->best_approved_score)) res->new_best_approved = 1;
        if (res->new_best_approved || r->score_rules == 1) {
            i32 ip_left = qv_ip_left(g);
            r->best_approved_score = (i32)score;
            r->best_seed = g->seed;
            r->best_ip_left = ip_left > 0 ? ip_left : 0;
            bring_up_to_date = true;
        }
        r->passes += 1;
        res->new_best_shown = res->new_best_approved;
    } else {
        bool first = r->attempts == 1;
        if (!had_pass && (first || (r->score_rules != 1 && (i32)score > r->best_attempt_score)))
            res->new_best_shown = 1;
        // A first attempt is stored whatever its score, so even a 0 counts as the best attempt.
        if (first || (r->score_rules == 1 && !had_pass) || (i32)score > r->best_attempt_score) {
            r->best_attempt_score = (i32)score;
            if (!had_pass) bring_up_to_date = true;
        }
    }
    r->best_score = r->passes > 0 ? r->best_approved_score : r->best_attempt_score;
    if (medal > r->best_medal) r->best_medal = medal;
    if (r->score_rules == 0 || bring_up_to_date) r->score_rules = 2;
}

void qv_file_shift(QvGame *g)
{
    QvFilingResults *res = &g->results;
    QvWorld *w = &g->world;
    // Filing twice would count the attempt and the campaign marks twice, so a second call returns
    // here.
    if (res->filed) return;
    res->filed = 1;

    qv_shift_score(&res->breakdown, w);
    res->score = (u32)(res->breakdown.total > 0 ? res->breakdown.total : 0);
    res->medal = w->outcome == QV_OUTCOME_APPROVED ? qv_shift_medal(w) : (u32)QV_MEDAL_NOT_APPROVED;
    res->advice = qv_shift_advice(w);

    res->new_best_shown = 0;
    res->new_best_approved = 0;
    res->first_approval = 0;
    res->first_variable_approval = 0;
    res->all_approved = 0;
    res->not_saved = 0;
    memset(&g->lesson, 0, sizeof(g->lesson));
    res->variable_used = g->seed != 0 ? 1 : 0;

    // A missed shift that ended before its last tick gets no lesson.
    bool ran_to_end = w->outcome != QV_OUTCOME_MISSED || w->tick >= w->shift_ticks;
    if (w->order_log_count < QV_MAX_ORDER_LOG && ran_to_end) {
        if (res->advice == QV_ADVICE_FARMS_LOW && w->ip >= 2) start_lesson(g, 0);
        else if ((res->advice == QV_ADVICE_PEAK_GAUGE || res->advice == QV_ADVICE_BRIDGE ||
                  res->advice == QV_ADVICE_TOWN_FLOOD) && w->stats.rain_releases > 0)
            start_lesson(g, 1);
    }

    // The review starts out as finished and is reopened below when there are orders to review and
    // the log is not full.
    g->review.review_done = 1;
    g->review.review_running = 0;
    qv_track_order_effects(g);
    if (g->review.count >= 1 && w->order_log_count < QV_MAX_ORDER_LOG) {
        g->review.review_running = 1;
        g->review.review_done = 0;
    }

    // Protects the record arrays from an index past their end. Score, medal, advice, lesson and
    // review are already set by then.
    if (g->scenario >= QV_RECORD_SLOTS) return;
    // Copies the career before the first practice filing changes it. Later practice filings leave
    // that copy alone, so it keeps the state from before practice.
    if (g->practice && !g->snapshot_taken) {
        g->snapshot = g->progress;
        g->snapshot_taken = 1;
    }
    QvProgressRecord *p = &g->progress;
    QvShiftRecord *r = res->variable_used ? &p->variable_shifts[g->scenario] : &p->shifts[g->scenario];
    // Taken before update_record, as are the two first-approval flags, because that call raises
    // the passes they depend on.
    u32 approved_before = qv_records_approved(p);
    u32 approved = w->outcome == QV_OUTCOME_APPROVED;
    res->first_approval = approved && p->shifts[g->scenario].passes == 0 && p->variable_shifts[g->scenario].passes == 0;
    res->first_variable_approval = approved && res->variable_used && r->passes == 0;
    update_record(g, r, approved, res->score, res->medal);
    qv_campaign_update(&p->campaign, p, g, g->seed, res->medal);
    // True on the one filing that lifts the count from 5 to 6, not on later approvals.
    res->all_approved = approved_before < 6 && qv_records_approved(p) == 6;
    // While snapshot_taken is set, filings stay unsaved even if practice has been switched off.
    if (g->practice || g->snapshot_taken || g->scripted) return;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    // A career that is not being saved is said where the player looks, on the results page of
    // every filing it failed to keep (the title card says it too): the log alone would leave them
    // playing on for nothing.
    if (!qv_progress_save(qv_progress_path(&scratch, ""), p)) {
        res->not_saved = 1;
        g->not_saved_told = 1;
    } else {
        // The file now holds this career whole: the damage found at start is behind it.
        memset(&g->career_damage, 0, sizeof(g->career_damage));
    }
    temp_scope_end(scope);
}

void qv_load_career(QvGame *g)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    const char *path = qv_progress_path(&scratch, "");
    // Without a path the progress and the damage report are left as they were.
    if (path) qv_progress_load_told(path, &g->progress, &g->career_damage);
    temp_scope_end(scope);
}

void qv_check_career_saves(QvGame *g)
{
    // Told where the game starts: a player must not learn after a whole shift that it was never
    // kept. The results page of a filing that then fails to save says it again.
    if (g->scripted) return;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    const char *path = qv_progress_path(&scratch, "");
    // Reports trouble by setting the flag but does not clear one already set; a missing path skips
    // the check.
    if (path && !qv_progress_save_check(path, &g->progress)) g->not_saved_told = 1;
    temp_scope_end(scope);
}
