// qv_game.h: the game state of a shift, QvGame, and the fixed-step tick driver. A shift is one
// play of a case file: the world is built for a scenario and a seed, the player reads the
// briefing (phase 0), the shift runs in 0.1 s ticks (phase 1) and closes with an outcome that is
// filed (phase 2); phase 3 is the title and case-file board. The HUD changes the shift only
// through the requests and operations here and in qv_orders.h. Main thread only.
#pragma once

#include "weather/rules/qv_filing.h"
#include "weather/rules/qv_forecast.h"
#include "weather/rules/qv_orders.h"
#include "weather/rules/qv_progress.h"
#include "weather/rules/qv_records.h"
#include "weather/rules/qv_review.h"
#include "weather/rules/qv_world.h"

enum { QV_PHASE_BRIEFING = 0, QV_PHASE_RUNNING = 1, QV_PHASE_CLOSED = 2, QV_PHASE_BOARD = 3 };

// Why skip-ahead stopped or waits.
enum {
    QV_STOP_NONE = 0,
    QV_STOP_WAIT_FORECAST = 1,
    QV_STOP_EVENT_NEAR = 2,
    QV_STOP_HAZARD = 3,
    QV_STOP_FARMS = 4,
    QV_STOP_END_NEAR = 5,
    QV_STOP_PLAYER = 6,
};

enum { QV_SEEDS_PER_CASE = 24 };

struct QvBuildKey {
    u32 valid;
    u32 sandbags;
    u32 scenario;
    u32 seed;
    u64 digest;
};

// What the HUD's aiming keeps on the game while an order is previewed. The tick clears the two
// flags when the preview ends.
struct QvPreviewDetails {
    u32 aim_target;   // the pointer is over a valid target
    u32 wind_centre;  // a gust's centre is placed, its direction awaited
    f32 point_x, point_y;  // pointed map point
    f32 gust_x, gust_y;    // gust centre
};
static_assert(sizeof(QvPreviewDetails) == 24, "preview record");

struct QvGame {
    // 1. The simulated world, copied whole by forecasts and replays.
    QvWorld world;

    // 2. Shift state.
    u32 seed;              // 0: standard conditions
    u32 phase;
    u32 paused;
    u32 advancing;         // skipping ahead at 16 x real time
    u32 advance_stop;      // QV_STOP_*
    u32 advance_through;   // an advance started with an event due runs on through the events due by this tick
    u32 advance_known;     // forecast findings a stop has shown and the forecast still shows: N goes on through them
    u32 advance_known_clouds; // cloud slots a farms stop has shown nearing the fields
    u32 ticks_this_frame;  // ticks taken by skipping ahead this frame
    u32 speed;             // 1..4
    f64 accumulator;       // simulated seconds not yet ticked
    f32 blend;             // accumulator / 0.1: the scene's fraction of the next tick
    QvCloud prev_clouds[QV_MAX_CLOUDS];

    // 3. Preview and filing (set mostly by the HUD).
    u32 preview_active;
    QvPreviewDetails preview_details;  // the HUD's
    i32 aimed_cloud;         // cloud id, -1 none
    QvOrder pending_order;
    u32 forecast_requested;
    u32 order_result;        // 0 or the refusal reason of the last filing attempt
    f32 order_result_age;    // seconds since the last filing attempt
    u32 hud_flag;            // set by every reset
    u32 hud_kept;            // kept over resets

    // 4. The near forecast results and their bookkeeping.
    QvForecast near;         // no order
    QvForecast near_order;   // with the previewed order
    u32 near_refresh;
    u32 near_tick;           // start tick of near
    u32 near_stamp;          // order stamp near was made for
    u32 near_start_stamp;    // stamp of the no-order run under way
    u32 near_pending;
    u32 near_latch[2];       // with-order, no-order finished
    u32 near_pair_stamp;     // stamp the pending pair began for
    u32 near_order_stamp;    // stamp near_order was made for
    u32 retry_request;
    u32 start_request;
    u32 filings;
    QvOrder last_filed_order;

    // 5. Case file.
    u32 scenario;
    u32 variable_conditions;

    // 6. The career in memory.
    QvProgressRecord progress;

    // 7.
    u32 board_kept;
    u32 practice;
    u32 solution_replay;
    QvFilingResults results;
    u32 title_request;
    u32 open_request;  // case file + 1, 0 none
    u32 new_conditions_request;

    // 8. Forecast projections and results.
    QvProjection proj_near_order;
    QvProjection proj_near;
    QvProjection proj_pair_order;
    QvProjection proj_pair_free;
    QvProjection proj_closing;
    QvForecast closing_free;
    QvForecast closing_order;
    QvForecast closing;        // the closing forecast with no new order
    u32 pair_running;
    u32 pair_latch[2];
    u32 pair_stamp;
    u32 pair_publishes;
    u32 pair_published_stamp;
    u32 closing_rebuild;
    u32 starts;
    u32 publishes;
    u32 budget_override;  // forecast ticks per frame; 0 = the rule
    u32 scripted;         // no progress is saved
    u32 order_stamp;      // counts filings and overrides

    // 9. The lesson replay and the latest receipt.
    QvLessonState lesson;
    QvOrderReceipt latest_receipt;

    // 10.
    u32 seed_pick;        // index + 1 in the seed table, 0 none
    u32 forecast_ticks;   // forecast ticks spent last frame
    u32 forecast_spare;   // what last frame's forecast budget left: the guide's projections spend it
    u32 auto_file;        // file auto_file_order once its forecast is current
    QvOrder auto_file_order;
    QvProgressRecord snapshot;
    u32 snapshot_taken;
    QvOrderReceipt receipts[QV_RECEIPT_RING];
    u32 receipt_count;
    u32 receipt_group;
    u32 revision_hold;
    u32 resume_after_hold;
    QvBuildKey build_key;
    f32 last_dt;
    u32 closing_pair_ticks;
    QvReviewState review;
    u32 not_saved_told; // the player was told this session that the career is not being saved
    QvProgressDamage career_damage; // what the start made of a damaged career, until a save replaces it
};

// The seed of variable conditions number index (0..23) of a case file; 0 out of range.
u32 qv_seed_of(u32 scenario, u32 index);
// A seed index for new conditions that never gives the current seed; -1 for a scenario above 5.
i32 qv_pick_seed_index(u32 scenario, u32 current_seed);
// The same from given clock readings (wall-clock ms and monotonic ns).
i32 qv_pick_seed_index_at(u32 scenario, u32 current_seed, u64 unix_ms, u64 now_ns);

// A fresh shift of the current case file for seed, in phase 0.
void qv_reset(QvGame *g, u32 seed);
// Opens case file n (0..5, else 0) with a seed for it; logs "case file opened".
void qv_open_case_file(QvGame *g, u32 n);
void qv_build_world(QvGame *g, u32 sandbags);
// Applies the first pending request (title, open, new conditions, retry), clears all four;
// returns which one applied (1..4) or 0.
u32 qv_apply_requests(QvGame *g);
// One tick of the live shift: the previous clouds kept for the scene, the simulation tick and
// its digest while the shift runs, due receipts measured, order effects tracked. The tick
// driver, the title's live weather and the coach's skip-ahead share it.
void qv_live_tick(QvGame *g);
// Ends the running shift: a world without an outcome gets its readings, the outcome and the
// closing log entries; then the shift closes and is filed, and the preview is dropped. The
// tick does this when the world closes by itself; the HUD when the player files early.
void qv_close_shift(QvGame *g, i32 outcome);
// The per-frame driver: dt is the frame time (at most 0.1 s).
void qv_tick(QvGame *g, f32 dt);
// Skip-ahead controls. hud_blocking is 1 while a HUD page, confirmation or tool state that
// blocks skipping is open (the tool hint alone does not).
u32 qv_may_advance(u32 hud_blocking, const QvGame *g);
// The stop an advance would make at once whatever the forecast says: QV_STOP_END_NEAR in the final
// 30 seconds, QV_STOP_HAZARD while a goal is failing, something burns or the water is over 100 (the
// bridge or the town taking damage); else QV_STOP_NONE. An event due soon holds none: an advance
// started then runs on through it, as one started at a forecast's stop (a hazard ahead, a cloud
// nearing the fields) runs on through what that stop showed and stops only for something new.
u32 qv_advance_held(const QvGame *g);
void qv_toggle_advance(u32 hud_blocking, QvGame *g);
// The clock's pace an advance runs at, at most (it waits for each forecast check).
enum { QV_ADVANCE_SPEED = 16 };
// The clock's pace now, in shift seconds a second: QV_ADVANCE_SPEED while advancing, else the
// player's speed. The tick runs at it and the speed readouts show it.
inline u32 qv_clock_speed(const QvGame *g) { return g->advancing ? (u32)QV_ADVANCE_SPEED : g->speed; }
// The findings of a forecast's stop: its hazard bits (QV_HAZ_*, the farm goal's left out), goal i
// failing at bit QV_FINDING_GOAL_SHIFT + i (goals 0..3), an outcome.
enum { QV_FINDING_GOAL_SHIFT = 8, QV_FINDING_OUTCOME = 1u << 12 };
// What the checks an advance makes before a tick find: the stop (QV_STOP_NONE to go on,
// QV_STOP_WAIT_FORECAST while the near forecast is not current), the new findings of a hazard
// stop, the new nearing cloud slots of a farms stop, and what the advance knows after them.
struct QvAdvanceLook {
    u32 stop;
    u32 findings;
    u32 clouds;
    u32 known, known_clouds;
    u32 farms_scanned;
};
// Where NEXT EVENT pressed now stops first, by the checks the advance itself makes, as far as they
// read now (an advance under way: its next tick). The words beside the button say this.
QvAdvanceLook qv_advance_first_look(const QvGame *g);
// Stops skip-ahead: pauses with the reason.
void qv_stop_advance(QvGame *g, u32 reason);
