// qv_review.h: order review and lesson replays. After a shift closes, every order the player
// filed is judged against a replay of the shift without it, and a failed shift gets a lesson
// from replaying it differently. Replays rebuild the shift from its case file and seed and feed
// the live order log again; they run in phase 2, a bounded number of ticks per frame.
#pragma once

#include "weather/rules/qv_world.h"

struct QvGame;

enum { QV_MAX_REVIEWS = 32, QV_REPLAY_TICKS_PER_FRAME = 600 };

struct QvOrderReview {
    u32 filed_tick;
    u32 apply_by;  // the filing tick + 1
    QvOrder order;
    i32 cost;
    u32 applied;   // matched to an order-log entry
    u32 log_index;
    f32 aim_x, aim_y;
    u32 near_known;
    u32 near_end_tick;
    f32 near_with[QV_MAX_GOALS];
    f32 near_without[QV_MAX_GOALS];
    u32 closing_known;
    f32 closing_with[QV_MAX_GOALS];
    f32 closing_without[QV_MAX_GOALS];
    u32 measured;
    u32 measured_tick;
    f32 measured_values[QV_MAX_GOALS];
    f32 forecast_gain[QV_MAX_GOALS];
    f32 measured_gain[QV_MAX_GOALS];
    u32 replayed;
    f32 final_with[QV_MAX_GOALS];
    f32 final_without[QV_MAX_GOALS];
    f32 effect[QV_MAX_GOALS];  // positive when the order helped
    u32 replay_outcome;
    u32 replay_medal;
};

struct QvReviewState {
    u32 count;
    QvOrderReview records[QV_MAX_REVIEWS];
    u32 review_running;
    u32 review_done;
    u32 baseline_done;
    QvGoalReadings baseline_readings;
    f32 baseline_peak;
    u32 baseline_outcome;
    u32 index;          // record under review
    u32 replay_active;
    QvWorld replay;
    u32 replay_log_index;
    u32 review_ticks;
};

enum { QV_LESSON_NONE = 0, QV_LESSON_RUNNING = 1, QV_LESSON_DONE = 2 };

struct QvLessonState {
    u32 state;
    u32 mode;           // 0 extra-release search, 1 replay without the player's Rain Releases
    QvWorld a;          // main replay
    QvWorld b;          // branch
    u32 a_log_index;
    u32 b_log_index;
    u32 branch_active;
    u32 next_branch_tick;
    u32 branch_cloud;
    u32 branches_tried;
    u32 result;         // 1 when the changed replay would have met the goal
    u32 success_tick;
    u32 success_label;
    f32 peak_gauge;
    f32 reading;
    u32 flood_ticks;
    u32 ticks;
};

void qv_review_record_start(QvGame *g, const QvOrder *o);
void qv_track_order_effects(QvGame *g);
void qv_review_step(QvGame *g, u32 n);
void qv_lesson_step(QvGame *g, u32 n);
// Feeds w the live order-log entries due at w's tick, from *log_index on. skip_rain leaves
// out Rain Releases; skip_index (or -1) leaves out one log entry.
void qv_replay_feed_scheduled_orders(QvWorld *w, const QvGame *g, u32 *log_index, u32 skip_rain,
                                     i32 skip_index);
u32 qv_order_main_objective(const QvGame *g, u32 i);
