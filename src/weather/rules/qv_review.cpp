// qv_review.cpp: review records, the orders review and the lesson replay.
#include "weather/rules/qv_review.h"

#include "weather/rules/qv_filing.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_orders.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"

#include <math.h>
#include <string.h>

// Gain toward a goal: positive when b is better than a.
static f32 gain(const QvObjective *goal, f32 a, f32 b) { return goal->direction == QV_AT_MOST ? a - b : b - a; }

// A negative kind is read as metric 6; cast directly it would become a huge unsigned number.
static u32 goal_kind(const QvObjective *goal) { return goal->kind < 0 ? 6u : (u32)goal->kind; }

// Opens a review record when an order is filed and copies the forecasts as they stand at that
// moment, so that qv_track_order_effects can later set the outcome against them. Once the list is
// full, further orders go unrecorded.
void qv_review_record_start(QvGame *g, const QvOrder *o)
{
    QvReviewState *rs = &g->review;
    if (rs->count >= QV_MAX_REVIEWS) return;
    const QvWorld *w = &g->world;
    QvOrderReview *r = &rs->records[rs->count++];
    memset(r, 0, sizeof(*r));
    r->filed_tick = w->tick;
    // The last tick at which a log entry still counts as this order: qv_track_order_effects
    // accepts entries from filed_tick to apply_by.
    r->apply_by = w->tick + 1;
    r->order = *o;
    r->cost = qv_order_cost(o->kind);
    r->aim_x = o->aim_x;
    r->aim_y = o->aim_y;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    if (qv_forecast_matches(g, o, 1)) {
        r->near_known = 1;
        r->near_end_tick = g->near_order.end_tick;
        for (u32 i = 0; i < n; i++) {
            r->near_with[i] = g->near_order.goal_values[i];
            r->near_without[i] = g->near.goal_values[i];
            r->forecast_gain[i] = gain(&w->goals[i], r->near_without[i], r->near_with[i]);
        }
    }
    // The two closing forecasts are usable only as a pair: both complete, started at the same
    // tick, made for this very order and published under the current order stamp. They must also
    // be fresh: a pair started at tick 1000 is taken up to tick 1049.
    const QvForecast *cw = &g->closing_order, *cf = &g->closing_free;
    if (cw->complete && cw->has_order && qv_order_equal(&cw->order, o) && cf->complete &&
        cw->start_tick == cf->start_tick && g->pair_published_stamp == g->order_stamp &&
        w->tick < cw->start_tick + 50) {
        r->closing_known = 1;
        for (u32 i = 0; i < n; i++) {
            r->closing_with[i] = cw->goal_values[i];
            r->closing_without[i] = cf->goal_values[i];
        }
    }
}

// Works in two passes that can be repeated safely: the first ties filed orders to their log
// entries, the second measures the result once the near forecast's span is over. The applied and
// measured marks keep a finished record from being done again.
void qv_track_order_effects(QvGame *g)
{
    QvReviewState *rs = &g->review;
    const QvWorld *w = &g->world;
    u32 count = qv_count(rs->count, QV_MAX_REVIEWS);
    u32 log_n = qv_count(w->order_log_count, QV_MAX_ORDER_LOG);
    // Rebuilt on each call from the records, so a log entry claimed earlier cannot be claimed
    // twice. Two identical orders filed together thus take two separate entries, the earlier
    // record getting the earlier entry.
    u32 taken = 0;  // order-log entries already matched (bit per entry)
    for (u32 i = 0; i < count; i++)
        if (rs->records[i].applied && rs->records[i].log_index < 32) taken |= 1u << rs->records[i].log_index;

    for (u32 i = 0; i < count; i++) {
        QvOrderReview *r = &rs->records[i];
        if (r->applied) continue;
        for (u32 k = 0; k < log_n; k++) {
            const QvOrderLogEntry *e = &w->order_log[k];
            if ((taken & (1u << k)) || e->tick < r->filed_tick || e->tick > r->apply_by) continue;
            if (!qv_order_equal(&e->order, &r->order)) continue;
            r->applied = 1;
            r->log_index = k;
            // The log holds what was really charged and where the order landed, so it replaces the
            // values noted at filing.
            r->cost = e->cost;
            r->aim_x = e->x;
            r->aim_y = e->y;
            taken |= 1u << k;
            break;
        }
    }

    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    for (u32 i = 0; i < count; i++) {
        QvOrderReview *r = &rs->records[i];
        if (!r->near_known || r->measured) continue;
        // Due at the forecast's end tick, or sooner if the shift ends first.
        if (!(w->tick >= r->near_end_tick || w->outcome != 0)) continue;
        r->measured = 1;
        r->measured_tick = w->tick;
        for (u32 k = 0; k < n; k++) {
            r->measured_values[k] = qv_goal_metric(w, goal_kind(&w->goals[k]));
            // Measured against the forecast without the order, the same base as forecast_gain. For
            // an at-most goal with 5 forecast without the order and 3 measured, the gain is 2.
            r->measured_gain[k] = gain(&w->goals[k], r->near_without[k], r->measured_values[k]);
        }
    }
}

// Files the live shift's logged orders into a replay world at the ticks they carry. Call it before
// simulating each tick; log_index is the caller's cursor and must stay with that world. Calling
// again at the same tick files nothing twice, as the cursor has moved on.
void qv_replay_feed_scheduled_orders(QvWorld *w, const QvGame *g, u32 *log_index, u32 skip_rain,
                                     i32 skip_index)
{
    const QvWorld *live = &g->world;
    u32 n = qv_count(live->order_log_count, QV_MAX_ORDER_LOG);
    while (*log_index < n) {
        u32 k = *log_index;
        const QvOrderLogEntry *e = &live->order_log[k];
        if (e->tick > w->tick) break;
        *log_index += 1;
        // The cursor has already moved, so entries from a tick now past and the order left out on
        // purpose are dropped, not retried.
        if (e->tick != w->tick || (i32)k == skip_index) continue;
        // A log entry of kind 0 is not an order but an override grant, so it is given to the world
        // directly.
        if (e->order.kind == 0) {
            qv_grant_override_world(w, 1);
            continue;
        }
        if (skip_rain && e->order.kind == QV_ORDER_RAIN) continue;
        // The replay may have drifted from the live shift, so an order accepted there can be
        // refused here; it is then left out.
        if (qv_order_check_world(w, &e->order) == QV_REFUSE_NONE) w->orders[w->order_count++] = e->order;
    }
}

static void goal_values_of(const QvWorld *w, f32 out[QV_MAX_GOALS])
{
    for (u32 i = 0; i < QV_MAX_GOALS; i++)
        out[i] = i < qv_count(w->goal_count, QV_MAX_GOALS) ? qv_goal_metric(w, goal_kind(&w->goals[i])) : 0.0f;
}

// Spends up to n ticks and can be called again to carry on, since its whole position lives in the
// review state. The first replay runs without any orders as the baseline; then each applied order
// gets a replay with all logged orders except itself, and the difference from the live result is
// that order's effect.
void qv_review_step(QvGame *g, u32 n)
{
    QvReviewState *rs = &g->review;
    const QvWorld *live = &g->world;
    // After the tick driver the world's tick already names the next tick, so a shift filed at
    // its last tick (3,599) is still cut short.
    bool early = live->outcome == QV_OUTCOME_MISSED && live->tick < live->shift_ticks;
    u32 count = qv_count(rs->count, QV_MAX_REVIEWS);
    while (n > 0 && rs->review_running) {
        if (!rs->replay_active) {
            if (rs->baseline_done) {
                while (rs->index < count && !rs->records[rs->index].applied) rs->index++;
                if (rs->index >= count) {
                    rs->review_running = 0;
                    rs->review_done = 1;
                    return;
                }
            }
            // Each replay starts from a world rebuilt from the live one, and the log cursor must
            // go back to 0 with it or the early orders would be missed.
            qv_world_rebuild(&rs->replay, live);
            rs->replay_log_index = 0;
            rs->replay_active = 1;
        }
        QvWorld *w = &rs->replay;
        if (w->outcome != 0 || (early && w->tick >= live->tick)) {
            if (!rs->baseline_done) {
                rs->baseline_readings = w->readings;
                rs->baseline_peak = w->peak_gauge;
                rs->baseline_outcome = (u32)w->outcome;
                rs->baseline_done = 1;
            } else {
                QvOrderReview *r = &rs->records[rs->index];
                // The live shift is the "with" side and the replay the "without" side, so a
                // positive effect means the order helped.
                goal_values_of(live, r->final_with);
                goal_values_of(w, r->final_without);
                for (u32 i = 0; i < qv_count(live->goal_count, QV_MAX_GOALS); i++)
                    r->effect[i] = gain(&live->goals[i], r->final_without[i], r->final_with[i]);
                r->replay_outcome = (u32)w->outcome;
                r->replay_medal = qv_shift_medal(w);
                r->replayed = 1;
                rs->index++;
            }
            // Finishing a replay costs no tick; the next pass picks the next applied record or
            // ends the review.
            rs->replay_active = 0;
            continue;
        }
        if (rs->baseline_done)
            qv_replay_feed_scheduled_orders(w, g, &rs->replay_log_index, 0, (i32)rs->records[rs->index].log_index);
        if (w->outcome == 0) qv_sim_tick(w);
        rs->review_ticks += 1;
        n -= 1;
    }
}

// Tries one extra Rain Release in a copy of A: on the cloud with the most rain still to give
// the farms. Returns 1 when the branch was made.
static u32 try_branch(QvGame *g)
{
    QvLessonState *ls = &g->lesson;
    // The copy takes the orders already queued in A, and the log cursor goes along so B goes on
    // from the same entry.
    memcpy(&ls->b, &ls->a, sizeof(ls->b));
    ls->b_log_index = ls->a_log_index;
    i32 best = -1;
    // A starting bar, not just an initial value: a cloud with a farm weight of 0.5 or less is
    // never chosen.
    f32 best_weight = 0.5f;
    for (i32 s = 0; s < QV_MAX_CLOUDS; s++) {
        const QvCloud *c = &ls->b.clouds[s];
        if (!c->active || !(c->water > 1.0f)) continue;
        f32 weight = qv_cloud_farm_weight(&ls->b, c);
        if (weight > best_weight) {
            best = s;
            best_weight = weight;
        }
    }
    if (best < 0) return 0;
    const QvCloud *c = &ls->b.clouds[best];
    QvOrder o{QV_ORDER_RAIN, c->id, 0.0f, 0.0f, 0.0f, 0.0f};
    if (qv_order_check_world(&ls->b, &o) != QV_REFUSE_NONE) return 0;
    ls->b.orders[ls->b.order_count++] = o;
    ls->branch_cloud = (u32)c->id;
    // Written for each branch, not only a winning one. The search stops at the first success, so
    // the last value is then the right one.
    ls->success_label = (u32)c->label;
    ls->branches_tried += 1;
    return 1;
}

// Spends up to n ticks and resumes where it stopped. World A repeats the live shift; every 200
// ticks try_branch copies it to B with one more release, and B runs to its end before A moves on.
// In mode 1 a branch is replayed without its rain orders and ends the lesson whatever the result.
void qv_lesson_step(QvGame *g, u32 n)
{
    QvLessonState *ls = &g->lesson;
    const QvWorld *live = &g->world;
    while (n > 0 && ls->state == QV_LESSON_RUNNING) {
        if (ls->branch_active) {
            QvWorld *b = &ls->b;
            while (n > 0 && b->outcome == 0) {
                qv_replay_feed_scheduled_orders(b, g, &ls->b_log_index, ls->mode == 1, -1);
                qv_sim_tick(b);
                ls->ticks += 1;
                n -= 1;
            }
            // The budget ran out in mid-branch; branch_active stays set, so the next call
            // continues B.
            if (b->outcome == 0) return;
            ls->branch_active = 0;
            if (ls->mode == 1) {
                // Leaving out the rain is judged only on the live shift's earliest missed
                // objective, not on approval of the whole shift.
                i32 missed = qv_earliest_missed_objective(live);
                ls->peak_gauge = b->peak_gauge;
                ls->flood_ticks = b->stats.flood_ticks;
                if (missed >= 0) {
                    const QvObjective *goal = &live->goals[missed];
                    ls->reading = qv_goal_metric(b, goal_kind(goal));
                    if (qv_goal_met(goal, ls->reading)) {
                        ls->result = 1;
                        g->results.advice = QV_ADVICE_FEWER_RELEASES;
                    }
                }
                ls->state = QV_LESSON_DONE;
            } else if (b->outcome == QV_OUTCOME_APPROVED) {
                ls->result = 1;
                // The next branch tick was moved on before the branch was made, so this steps back
                // to it: branched at 400, next 600, 600 - 200 = 400.
                ls->success_tick = ls->next_branch_tick - 200;
                ls->peak_gauge = b->peak_gauge;
                ls->flood_ticks = b->stats.flood_ticks;
                ls->state = QV_LESSON_DONE;
            }
            continue;
        }
        QvWorld *a = &ls->a;
        // A release needs time to work, so no branch starts in the last 200 ticks: with 3600
        // ticks, 3400 is the last start. The test for shifts of 200 ticks or fewer keeps the
        // subtraction from going below zero.
        if (a->outcome != 0 || a->tick > (a->shift_ticks > 200 ? a->shift_ticks - 200 : 0)) {
            ls->state = QV_LESSON_DONE;
            if (ls->mode == 0 && !ls->result) g->results.advice = QV_ADVICE_NO_SINGLE_RELEASE;
            return;
        }
        // Orders are fed before branching so that B inherits those of this tick.
        qv_replay_feed_scheduled_orders(a, g, &ls->a_log_index, 0, -1);
        if (a->tick == ls->next_branch_tick) {
            // Moved on before the try, whether or not a branch comes of it; otherwise A, still at
            // this tick after the branch, would branch here again without end.
            ls->next_branch_tick += 200;
            if (try_branch(g)) {
                ls->branch_active = 1;
                continue;
            }
        }
        qv_sim_tick(a);
        ls->ticks += 1;
        n -= 1;
    }
}

// Picks the goal an order moved most, for better or worse: changes of 0.5, -2 and 2 give index 1,
// as a tie keeps the lower index. The replayed effect is preferred to the forecast. The result 0
// also stands for a bad index or no values, so it does not prove that goal 0 was affected.
u32 qv_order_main_objective(const QvGame *g, u32 i)
{
    const QvReviewState *rs = &g->review;
    if (i >= qv_count(rs->count, QV_MAX_REVIEWS)) return 0;
    const QvOrderReview *r = &rs->records[i];
    const f32 *values = r->replayed ? r->effect : (r->near_known ? r->forecast_gain : nullptr);
    if (!values) return 0;
    u32 best = 0;
    for (u32 k = 1; k < qv_count(g->world.goal_count, QV_MAX_GOALS); k++)
        if (fabsf(values[k]) > fabsf(values[best])) best = k;
    return best;
}
