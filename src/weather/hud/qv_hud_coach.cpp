// The guide's step machine: entry rules, the per-frame update, Enter, the experiment and the
// skip ahead to Storm B. Each step's rules are its row (qv_hud_coach_steps.cpp); the functions
// the rows name for their update and their advance are here.
#include "weather/hud/qv_hud_coach.h"

#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <string.h>

enum { CLOUD_A = 0, STORM_B = 1 };

// ---- what the other parts ask of the guide ----

bool qv_coach_running(const QvHudState *s)
{
    return s->coach.step != QV_COACH_STEP_NONE && s->coach.step != QV_COACH_STEP_ENDED;
}

bool qv_coach_sets_pace(const QvHudState *s) { return qv_coach_has(s, QV_COACH_SETS_PACE); }

u32 qv_coach_desk_stage(const QvHudState *s) { return qv_coach_running(s) ? s->coach.stage : 4; }

bool qv_coach_mutes_notes(const QvHudState *s) { return qv_coach_has(s, QV_COACH_MUTES_NOTES); }

bool qv_coach_holds_result(const QvHudState *s) { return qv_coach_has(s, QV_COACH_HOLDS_RESULT); }

bool qv_coach_teaches_gust(const QvHudState *s) { return qv_coach_has(s, QV_COACH_TEACHES_GUST); }

bool qv_coach_gust_lesson(const QvHudState *s) { return qv_coach_has(s, QV_COACH_GUST_LESSON); }

bool qv_coach_watching_gust(const QvHudState *s) { return qv_coach_has(s, QV_COACH_WATCHES_GUST); }

bool qv_coach_follows_cloud_a(const QvHudState *s) { return qv_coach_has(s, QV_COACH_FOLLOWS_CLOUD_A); }

bool qv_coach_lights_farms(const QvHudState *s, f32 *since)
{
    *since = s->coach.step_time;
    return qv_coach_has(s, QV_COACH_LIGHTS_FARMS);
}

bool qv_coach_leaves_desk(const QvHudState *s) { return qv_coach_has(s, QV_COACH_LEAVES_DESK); }

bool qv_coach_forces_speed(const QvHudState *s) { return s->coach.saved_speed != 0; }

const char *qv_coach_speed_reason(const QvHudState *s)
{
    const char *reason = qv_coach_step_row(s).speed_reason;
    return reason ? reason : "while you wait";
}

bool qv_coach_takes_enter(const QvHudState *s) { return qv_coach_has(s, QV_COACH_TAKES_ENTER); }

void qv_coach_request(QvHudState *s, bool on) { s->coach.requested = on ? 1 : 0; }

bool qv_coach_requested(const QvHudState *s) { return s->coach.requested != 0; }

void qv_coach_stop(QvHudState *s)
{
    if (s->coach.step != QV_COACH_STEP_NONE) s->coach.step = QV_COACH_STEP_ENDED;
}

// ---- the step machine ----

// The skip ahead's notes, which speak of Storm B still to form.
static const char k_skipped[] = "Points kept. Skipped ahead: Storm B forms in a moment.";
static const char k_skipping[] = "Skipping ahead to Storm B at 4x. The experiment starts when it forms.";

void qv_coach_set_note(QvHudState *s, const char *text, u32 length)
{
    u32 n = qv_hud_cut_utf8(text, length, sizeof s->coach.note - 1);
    memcpy(s->coach.note, text, n);
    s->coach.note[n] = 0;
    s->coach.note_len = n;
}

static void set_note_z(QvHudState *s, const char *text) { qv_coach_set_note(s, text, (u32)strlen(text)); }

static Allocator scratch()
{
    Allocator a;
    arena_allocator(&a, scratch_arena(nullptr));
    return a;
}

static void force_speed(QvHudState *s, QvGame *g, u32 v)
{
    if (s->coach.saved_speed == 0) s->coach.saved_speed = g->speed ? g->speed : 1;
    g->speed = v;
}

static void restore_speed(QvHudState *s, QvGame *g)
{
    if (s->coach.saved_speed == 0) return;
    g->speed = s->coach.saved_speed;
    s->coach.saved_speed = 0;
}

void qv_coach_enter_step(QvHudState *s, QvGame *g, QvCoachStep step)
{
    const QvCoachStepRow &row = qv_coach_row(step);
    u32 stage = s->coach.stage;
    s->coach.stage = stage < row.stage_min ? row.stage_min : stage > row.stage_max ? row.stage_max : stage;
    s->coach.step = row.step;
    s->coach.step_time = 0;
    s->coach.step_orders = g->filings;
    s->coach.note_len = 0;
    s->coach.note[0] = 0;
    s->coach.card.full_height = 0; // measured afresh for the new card
    if (row.begin) row.begin(s);
    switch (row.clock) {
    case QV_COACH_CLOCK_PAUSED:
        g->paused = 1;
        restore_speed(s, g);
        break;
    case QV_COACH_CLOCK_FORCED_4X:
    case QV_COACH_CLOCK_FORCED_2X:
        g->paused = 0;
        force_speed(s, g, row.clock == QV_COACH_CLOCK_FORCED_4X ? 4 : 2);
        break;
    case QV_COACH_CLOCK_1X:
        restore_speed(s, g);
        g->paused = 0;
        g->speed = 1;
        break;
    case QV_COACH_CLOCK_PLAYERS: restore_speed(s, g); break;
    }
}

void qv_coach_begin_rain_falls(QvHudState *s) { s->coach.rain_base = -1; }

// The chance step judges afresh.
void qv_coach_begin_watching(QvHudState *s) { s->coach.preview_state = 0; }

void qv_coach_phase_changed(QvHudState *s, QvGame *g)
{
    s->coach.preview_state = 0;
    bool first_file = g->world.scenario == 0;
    if (g->phase == QV_PHASE_BRIEFING && first_file && g->progress.shifts[0].attempts == 0) s->coach.requested = 1;
    if (g->phase == QV_PHASE_RUNNING && first_file && s->coach.requested) {
        s->coach.requested = 0;
        qv_coach_enter_step(s, g, QV_COACH_STEP_WELCOME);
    } else if (g->phase != QV_PHASE_RUNNING) {
        s->coach.step = QV_COACH_STEP_NONE;
    }
    if (g->phase == QV_PHASE_BOARD) s->coach.requested = 0;
    if (g->phase != QV_PHASE_RUNNING) s->coach.saved_speed = 0;
}

f32 qv_seconds_to_cloud_event(const QvGame *g, f32 cell[2])
{
    const QvWorld *w = &g->world;
    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS);
    for (u32 i = w->timeline_next; i < n; i++) {
        const QvTimelineEvent &e = w->timeline[i];
        if (e.kind != QV_EV_CLOUD || e.tick < w->tick) continue;
        if (cell) {
            cell[0] = e.p0;
            cell[1] = e.p1;
        }
        return (f32)(e.tick - w->tick) * 0.1f;
    }
    return -1;
}

i32 qv_rain_candidate_cloud(const QvGame *g, QvWorldReadings r)
{
    const QvWorld *w = &g->world;
    const QvObjective *goal = qv_find_objective(w, QV_GOAL_FARM);
    // A flooding county is no place to add rain, whatever the farms lack.
    if (!goal || !(r.farm_moisture < goal->threshold) || !(r.gauge < 100) || qv_ip_left(g) < 2) return -1;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        const QvCloud &c = w->clouds[i];
        if (c.active && c.water > 0.2f * c.water_start && c.boost_until <= w->tick && qv_cloud_farm_tiles(w, &c) >= 3)
            return (i32)i;
    }
    return -1;
}

bool qv_coach_skip_ahead(QvHudState *s, QvGame *g)
{
    QvWorld *w = &g->world;
    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS);
    const QvTimelineEvent *next = nullptr;
    for (u32 i = w->timeline_next; i < n && !next; i++)
        if (w->timeline[i].kind == QV_EV_CLOUD && w->timeline[i].tick >= w->tick) next = &w->timeline[i];
    if (!next || next->tick <= w->tick + 20 || g->phase != QV_PHASE_RUNNING || g->auto_file || w->outcome != 0) {
        force_speed(s, g, 4);
        return false;
    }
    u32 length = w->shift_ticks ? w->shift_ticks : (u32)QV_SHIFT_TICKS;
    u32 target = next->tick - 20 < length ? next->tick - 20 : length;
    while (w->tick < target && w->outcome == 0) qv_live_tick(g);
    g->accumulator = 0;
    // The jump moves the world without a filing: the preview pair and the standing closing
    // forecast are redone, the closing pair withdrawn.
    g->near_order.complete = 0;
    g->near_refresh = 1;
    g->pair_running = 0;
    g->closing.complete = 0;
    g->proj_closing.running = 0;
    g->closing_rebuild = 1;
    if (w->outcome != 0) qv_close_shift(g, (i32)w->outcome);
    restore_speed(s, g);
    return true;
}

void qv_coach_begin_experiment(QvHudState *s, QvGame *g, bool rain_in_hand)
{
    s->coach.stage = 4;
    qv_coach_enter_step(s, g, QV_COACH_STEP_STORM_DUE);
    if (rain_in_hand) {
        g->paused = 1;
        s->coach.skip_held = 1;
        if (g->preview_active != QV_TOOL_RAIN) qv_hud_select_tool(s, g, QV_TOOL_RAIN);
        qv_hud_post_toast_cstr(s, "Rain in hand, clock paused. Click a cloud over the farms to compare; Space resumes.", 0,
                               "YOUR CALL");
        return;
    }
    g->paused = 0;
    qv_hud_post_toast_cstr(s, qv_coach_skip_ahead(s, g) ? k_skipped : k_skipping, 0, "YOUR CALL");
}

void qv_coach_skip_guide(QvHudState *s, QvGame *g)
{
    s->coach.step = QV_COACH_STEP_ENDED;
    restore_speed(s, g);
    qv_hud_post_toast_cstr(s, "Guide closed. Retry with guidance from the shift review any time.", 0, "NOTED");
}

i32 qv_coach_cloud_slot(const QvWorld *w, i32 id)
{
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++)
        if (w->clouds[i].active && w->clouds[i].id == id) return (i32)i;
    return -1;
}

u64 qv_coach_enter_key(const QvHudState *s, const QvGame *g)
{
    if (!qv_coach_takes_enter(s)) return 0;
    // A step that turns to its second part turns its button too (SHOW ALL into TO STORM B).
    const QvCoachStepRow &row = qv_coach_step_row(s);
    // Only a step button whose label names Enter takes it.
    bool green = false;
    if (row.step_button && !qv_hud_label_names_enter(row.step_button(s, g, true, &green))) return 0;
    return 2u * (u64)row.step + (row.turned && row.turned(s) ? 1u : 0u);
}

void qv_coach_advance(QvHudState *s, QvGame *g)
{
    const QvCoachStepRow &row = qv_coach_step_row(s);
    if (row.advance) row.advance(s, g);
}

void qv_coach_next_welcome(QvHudState *s, QvGame *g) { qv_coach_enter_step(s, g, QV_COACH_STEP_GRAB_WIND); }

void qv_coach_next_rain_falls(QvHudState *s, QvGame *g) { qv_coach_enter_step(s, g, QV_COACH_STEP_FULL_DESK); }

// SHOW ALL fills the desk in at once; TO STORM B, once it has, begins the experiment.
void qv_coach_next_full_desk(QvHudState *s, QvGame *g)
{
    if (!qv_coach_desk_filled(s)) s->coach.step_time = 4.6f;
    else qv_coach_begin_experiment(s, g, false);
}

// FAST-FORWARD, unless the skip ahead already runs or Storm B formed since the card was drawn:
// the next front is no one's to skip to, and the experiment's card is due on Storm B.
void qv_coach_next_storm_due(QvHudState *s, QvGame *g)
{
    if (s->coach.saved_speed != 0 || qv_cloud_by_id(&g->world, STORM_B)) return;
    g->paused = 0;
    qv_coach_skip_ahead(s, g);
}

void qv_coach_next_experiment(QvHudState *s, QvGame *g)
{
    qv_coach_enter_step(s, g, QV_COACH_STEP_WATCHING);
    qv_hud_post_toast_cstr(s, "The desk is yours. Pause any time to plan; previews are always free.", 0, "GOOD LUCK");
}

void qv_coach_next_chance(QvHudState *s, QvGame *g) { qv_coach_enter_step(s, g, QV_COACH_STEP_ENDED); }

// ---- the per-frame update ----

// In a window taller than wide the map spans the window's width under the side panels, so a
// cloud near the map's top edge stands beside or under them with its name dropped: a step that
// frames its cloud lowers the map into the room a tall window leaves under it, the cloud's row
// toward the middle of the view, by at most 28 units, about what that room holds at 3:4. The map
// keeps its width (a sideways move would cut its edge), and keeps still once a tool is in hand,
// so an aim stays where the player put it.
static bool frame_cloud(QvHudState *s, const QvHudFrame *f)
{
    QvPresent *scene = f->scene;
    const QvGame *g = f->game;
    if (!qv_coach_has(s, QV_COACH_FRAMES_CLOUD) || f->height <= f->width || g->phase != QV_PHASE_RUNNING) return false;
    const QvCloud *c = qv_cloud_by_id(&g->world, qv_coach_step_cloud(s));
    if (!c) return false;
    scene->coach_hold = 1;
    s->coach.camera_held = 1;
    if (g->preview_active != 0 && scene->auto_frame == 0) return true;
    const f32 *p = scene->planning_target;
    scene->goal_target[0] = p[0];
    scene->goal_target[1] = p[1];
    scene->goal_target[2] = fminf(fmaxf(8 * c->y, p[2] - 28), p[2]);
    scene->goal_distance = scene->planning_distance;
    scene->auto_frame = 0;
    return true;
}

static void steer_camera(QvHudState *s, const QvHudFrame *f)
{
    QvPresent *scene = f->scene;
    const QvGame *g = f->game;
    if (!scene) return;
    if (frame_cloud(s, f)) return;
    if (qv_coach_has(s, QV_COACH_STEERS_CAMERA) && s->coach.step_time < 12 && g->phase == QV_PHASE_RUNNING &&
        g->preview_active == 0) {
        scene->coach_hold = 1;
        f32 farms[2];
        if (!qv_tile_kind_centroid(g, QV_TILE_FARM, 0, 9, 4, farms)) return;
        QvWorldReadings r;
        qv_world_readings(&r, &g->world);
        f32 gain = s->coach.rain_base >= 0 ? r.farm_moisture - s->coach.rain_base : 0;
        s->coach.camera_held = 1;
        f32 u = fminf(fmaxf(gain * 0.125f, 0), 1);
        f32 w = 0.1925f + 0.3575f * u;
        const f32 *p = scene->planning_target;
        scene->goal_target[0] = p[0] + w * (8 * farms[0] - p[0]);
        scene->goal_target[1] = p[1];
        scene->goal_target[2] = p[2] + w * (8 * farms[1] - p[2]);
        scene->goal_distance = (0.93f - 0.13f * u) * scene->planning_distance;
        scene->auto_frame = 0;
        return;
    }
    scene->coach_hold = 0;
    if (!s->coach.camera_held) return;
    s->coach.camera_held = 0;
    memcpy(scene->goal_target, scene->planning_target, sizeof scene->goal_target);
    scene->goal_distance = scene->planning_distance;
    scene->auto_frame = 1;
}

// Back to the gust lesson (aiming it with the wind in hand) with a note.
static void back_to_nudge(QvHudState *s, QvGame *g, String note)
{
    qv_coach_enter_step(s, g, g->preview_active == QV_TOOL_WIND ? QV_COACH_STEP_AIM_GUST : QV_COACH_STEP_GRAB_WIND);
    qv_coach_set_note(s, note.value, note.len);
}

// A Rain Release or a Sunshine Lens filed early; true when it decided the step.
static bool filed_order(QvHudState *s, QvGame *g)
{
    i32 kind = g->last_filed_order.kind;
    const QvOrderRoute &route = *qv_order_route(s);
    Allocator a = scratch();
    if (kind == QV_ORDER_RAIN && s->coach.step < QV_COACH_STEP_RAIN_FALLS) {
        if (route.valid && route.farm_gain >= 1) {
            qv_coach_enter_step(s, g, QV_COACH_STEP_RAIN_FALLS);
            return true;
        }
        const QvCloud *c = qv_cloud_by_id(&g->world, g->last_filed_order.cloud);
        String place = c ? qv_place_phrase(&g->world, c->x, c->y) : string_cstr("off the fields");
        String note = fmt_alloc(&a,
                                "That rain falls % (forecast: %). Rain only helps where the cloud is: "
                                "steer Cloud A onto the farms first.",
                                place,
                                qv_format_points_change(&a, QvShownChange{route.valid && route.farm_gain >= 0.5f ? 1.0 : 0.0, 0}, "farm"));
        if (s->coach.step < QV_COACH_STEP_WATCH_CLOUD_A) {
            back_to_nudge(s, g, note);
        } else {
            qv_coach_enter_step(s, g, QV_COACH_STEP_STORM_DUE);
            qv_hud_post_toast(s, note.value, note.len, 1, "NOTE");
        }
        return true;
    }
    if (kind == QV_ORDER_SUN && s->coach.step < QV_COACH_STEP_WATCH_CLOUD_A) {
        back_to_nudge(s, g, string_cstr("Sunshine dries and warms the ground; it cannot move clouds. Wind can."));
        return true;
    }
    return false;
}

void qv_coach_until_wind(QvHudState *s, QvGame *g, bool)
{
    if (g->preview_active == QV_TOOL_WIND) qv_coach_enter_step(s, g, QV_COACH_STEP_AIM_GUST);
}

void qv_coach_read_aim(QvHudState *s, const QvGame *g)
{
    if (!qv_coach_teaches_gust(s) || !qv_order_pinned(s) || g->preview_active != QV_TOOL_WIND ||
        !qv_order_forecast_ready(g))
        return;
    s->coach.eta_with = qv_cloud_farm_eta(g, &g->near_order, CLOUD_A, nullptr);
    s->coach.eta_without = qv_cloud_farm_eta(g, &g->near, CLOUD_A, nullptr);
}

void qv_coach_until_gust_sent(QvHudState *s, QvGame *g, bool filed)
{
    if (filed) {
        const QvOrderRoute &route = *qv_order_route(s);
        if (route.valid && route.path_change < 1) {
            if (qv_ip_left(g) >= 3) {
                Allocator a = scratch();
                String note = fmt_alloc(&a,
                                        "That gust missed Cloud A: its path moved % cells toward the farms. Click "
                                        "right on the cloud, then click the fields.",
                                        fmt_prec(fmaxf(route.path_change, 0), 1));
                qv_coach_enter_step(s, g, QV_COACH_STEP_GRAB_WIND);
                qv_coach_set_note(s, note.value, note.len);
            } else {
                qv_coach_enter_step(s, g, QV_COACH_STEP_WATCH_CLOUD_A);
                qv_hud_post_toast_cstr(s, "That gust barely moved Cloud A. Keep 2 IP for rain; watch where it drifts.", 1,
                                       "NOTE");
            }
        } else {
            qv_coach_enter_step(s, g, QV_COACH_STEP_WATCH_CLOUD_A);
        }
    } else if (g->preview_active != QV_TOOL_WIND) {
        qv_coach_enter_step(s, g, QV_COACH_STEP_GRAB_WIND);
    }
}

void qv_coach_until_cloud_a_arrives(QvHudState *s, QvGame *g, bool)
{
    const QvWorld *w = &g->world;
    i32 slot = qv_coach_cloud_slot(w, CLOUD_A);
    const QvCloud *a = qv_cloud_by_id(w, CLOUD_A);
    if (!a || slot < 0) {
        qv_coach_enter_step(s, g, QV_COACH_STEP_STORM_DUE);
        return;
    }
    u32 tiles = qv_cloud_farm_tiles(w, a);
    const QvForecast &f = g->near;
    u32 n = f.complete && f.has_path[slot] ? qv_count(f.path_count[slot], QV_PATH_SAMPLES) : 0;
    // The most farm tiles Cloud A's forecast path puts it over: its rain waits for the spot that
    // waters the most, since a rain released at the fields' edge falls half beside them.
    u32 ahead = 0;
    QvCloud moved = *a;
    for (u32 k = 0; k < n; k++) {
        moved.x = f.paths[slot][k][0];
        moved.y = f.paths[slot][k][1];
        u32 over = qv_cloud_farm_tiles(w, &moved);
        ahead = over > ahead ? over : ahead;
    }
    if (tiles >= 6 && ahead <= tiles) {
        String where = qv_nearest_farm_phrase(w, a->x, a->y, 0);
        qv_coach_enter_step(s, g, QV_COACH_STEP_TAKE_RAIN);
        Allocator al = scratch();
        String t = fmt_alloc(&al, "Your gust bent Cloud A onto %.", where);
        qv_hud_post_toast(s, t.value, t.len, 0, "ON TARGET");
        return;
    }
    if (!(s->coach.step_time > 2) || n < 1 || ahead >= 6) return; // on its way
    if (qv_ip_left(g) >= 3) {
        qv_coach_enter_step(s, g, QV_COACH_STEP_GRAB_WIND);
        set_note_z(s, "Cloud A's path now misses the farms. One more nudge toward the fields.");
    } else if (tiles >= 3) {
        qv_coach_enter_step(s, g, QV_COACH_STEP_TAKE_RAIN);
    }
}

void qv_coach_until_rain_in_hand(QvHudState *s, QvGame *g, bool)
{
    if (g->preview_active == QV_TOOL_RAIN) qv_coach_enter_step(s, g, QV_COACH_STEP_CLICK_CLOUD_A);
}

void qv_coach_until_rain_aimed(QvHudState *s, QvGame *g, bool)
{
    if (g->preview_active != QV_TOOL_RAIN) qv_coach_enter_step(s, g, QV_COACH_STEP_TAKE_RAIN);
    else if (qv_order_pinned(s)) qv_coach_enter_step(s, g, QV_COACH_STEP_CHECK_RAIN);
}

// The rain filed moves on to its fall with the early rules (filed_order); unpinned, back a step.
void qv_coach_until_rain_sent(QvHudState *s, QvGame *g, bool)
{
    if (qv_order_pinned(s)) return;
    bool in_hand = g->preview_active == QV_TOOL_RAIN;
    qv_coach_enter_step(s, g, in_hand ? QV_COACH_STEP_CLICK_CLOUD_A : QV_COACH_STEP_TAKE_RAIN);
}

// 12 s of running clock from the first frame it runs; a pause holds it.
void qv_coach_until_rain_fell(QvHudState *s, QvGame *g, bool)
{
    if (s->coach.rain_base < 0) {
        if (g->paused) return;
        QvWorldReadings r;
        qv_world_readings(&r, &g->world);
        s->coach.rain_base = r.farm_moisture;
    }
    if (g->paused || s->coach.step_time <= 12) return;
    qv_coach_enter_step(s, g, QV_COACH_STEP_FULL_DESK);
}

// Begins the guide's projection of a Rain Release on c to closing; a Rain Release the rules refuse
// there gives no verdict (state 3).
static void begin_judging(QvHudState *s, QvGame *g, const QvCloud *c)
{
    const QvWorld *w = &g->world;
    QvOrder o{QV_ORDER_RAIN, c->id, 0, 0, 0, 0};
    s->coach.preview_tick = w->tick;
    s->coach.preview_order = o;
    s->coach.preview_stamp = g->order_stamp;
    s->coach.preview_cloud = (u32)c->label;
    if (qv_order_check(g, &o) != 0) {
        s->coach.preview_state = 3;
        return;
    }
    u32 length = w->shift_ticks ? w->shift_ticks : (u32)QV_SHIFT_TICKS;
    qv_forecast_begin(&s->coach.proj_with, g, &o, w->tick < length ? length - w->tick : 1);
    s->coach.preview_state = 1;
}

// The guide's verdict on a Rain Release on c, kept current: begun again for another cloud, after a
// filing, or once the world has moved AGAIN_TICKS past it. The projection runs on what the frame's
// forecast budget left (the game's own forecasts come first) and is judged against the game's
// standing closing forecast: no filing lies between them, so both see the same world.
static void judge_rain(QvHudState *s, QvGame *g, const QvCloud *c)
{
    enum { STALE_TICKS = 200, AGAIN_TICKS = 50 };
    const QvWorld *w = &g->world;
    u32 since = w->tick >= s->coach.preview_tick ? w->tick - s->coach.preview_tick : ~0u;
    u32 state = s->coach.preview_state;
    bool same = s->coach.preview_order.cloud == c->id && s->coach.preview_stamp == g->order_stamp;
    if (state != 0 && (!same || (state == 1 && since > STALE_TICKS) || (state >= 2 && since > AGAIN_TICKS)))
        s->coach.preview_state = 0;
    if (s->coach.preview_state == 0) begin_judging(s, g, c);
    if (s->coach.preview_state != 1) return;
    u32 before = s->coach.proj_with.done, spare = g->forecast_spare;
    bool ready = s->coach.proj_with.ready || qv_forecast_run(&s->coach.proj_with, spare);
    u32 spent = s->coach.proj_with.done - before;
    g->forecast_spare = spare > spent ? spare - spent : 0;
    if (!ready || !g->closing.complete) return;
    s->coach.forecast_with = s->coach.proj_with.result;
    s->coach.forecast_without = g->closing;
    s->coach.preview_state = 2;
}

// A verdict of the judge on the cloud with this id that the world has not left behind.
static bool verdict_on(const QvHudState *s, const QvGame *g, i32 id)
{
    return s->coach.preview_state == 2 && s->coach.preview_order.cloud == id && s->coach.preview_stamp == g->order_stamp;
}

static u32 goal_index(const QvWorld *w, const QvObjective *goal) { return (u32)(goal - w->goals); }

// How much worse the goal ends with the order than without, in its own direction.
static f32 goal_loss(const QvObjective &goal, f32 none, f32 with)
{
    return goal.direction == QV_AT_MOST ? with - none : none - with;
}

bool qv_coach_rain_chance(const QvWorld *w, const QvForecast *none, const QvForecast *with, f32 gain)
{
    const QvObjective *farm = qv_find_objective(w, QV_GOAL_FARM);
    if (!farm || !none->complete || !with->complete) return false;
    u32 f = goal_index(w, farm);
    u32 missed_none = none->fail_bits | none->goal_fail_bits, missed_with = with->fail_bits | with->goal_fail_bits;
    if (!((missed_none >> f) & 1u)) return false; // no gap to close
    if (!(-goal_loss(*farm, none->goal_values[f], with->goal_values[f]) >= gain)) return false;
    if ((with->hazards & QV_HAZ_GAUGE_OVER_100) || with->town_flood_damage > none->town_flood_damage + 0.5f) return false;
    if (missed_with & ~missed_none) return false;
    bool ends_badly = with->outcome == QV_OUTCOME_MISSED || with->outcome == QV_OUTCOME_CATASTROPHE;
    if (ends_badly && with->outcome > none->outcome) return false;
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++)
        if (i != f && !(goal_loss(w->goals[i], none->goal_values[i], with->goal_values[i]) <= QV_COACH_GOAL_MARGIN))
            return false;
    return true;
}

static void run_experiment(QvHudState *s, QvGame *g)
{
    const QvWorld *w = &g->world;
    const QvCloud *a = qv_cloud_by_id(w, CLOUD_A);
    const QvCloud *c = nullptr;
    if (a && a->water > 0.2f * a->water_start && qv_cloud_farm_tiles(w, a) >= 3) {
        c = a;
    } else {
        QvWorldReadings r;
        qv_world_readings(&r, w);
        i32 slot = qv_rain_candidate_cloud(g, r);
        if (slot >= 0) c = &w->clouds[slot];
    }
    if (!c) {
        s->coach.preview_state = 3;
        s->coach.preview_tick = w->tick;
        return;
    }
    judge_rain(s, g, c);
}

// The cloud worth raining on now, judged: its id once the verdict offers it, else -1. Watching
// opens the chance step on it, no guide and its end tag it RAIN HERE?, the chance closes when it
// is gone.
static i32 rain_chance(QvHudState *s, QvGame *g)
{
    const QvWorld *w = &g->world;
    QvWorldReadings r;
    qv_world_readings(&r, w);
    i32 slot = qv_rain_candidate_cloud(g, r);
    if (slot < 0) {
        if (s->coach.preview_state == 1) s->coach.preview_state = 0;
        return -1;
    }
    const QvCloud *c = &w->clouds[slot];
    judge_rain(s, g, c);
    if (!verdict_on(s, g, c->id)) return -1;
    return qv_coach_rain_chance(w, &s->coach.forecast_without, &s->coach.forecast_with, 1) ? c->id : -1;
}

i32 qv_coach_rain_hint_cloud(const QvHudState *s, const QvGame *g)
{
    const QvWorld *w = &g->world;
    QvWorldReadings r;
    qv_world_readings(&r, w);
    i32 slot = qv_rain_candidate_cloud(g, r);
    if (slot < 0) return -1;
    i32 id = w->clouds[slot].id;
    if (!verdict_on(s, g, id) || !qv_coach_rain_chance(w, &s->coach.forecast_without, &s->coach.forecast_with, 1))
        return -1;
    return id;
}

// Back to watching with the verdict that closed the chance kept: it is as current as it was.
static void back_to_watching(QvHudState *s, QvGame *g)
{
    u32 state = s->coach.preview_state;
    qv_coach_enter_step(s, g, QV_COACH_STEP_WATCHING);
    s->coach.preview_state = state;
}

// The chance stays while its cloud is still the chance: a new verdict against it, or the cloud no
// longer worth raining on, takes the guide back to watching; a filing ends the guide.
void qv_coach_until_chance_taken(QvHudState *s, QvGame *g, bool filed)
{
    if (filed) {
        qv_coach_enter_step(s, g, QV_COACH_STEP_ENDED);
        return;
    }
    QvWorldReadings r;
    qv_world_readings(&r, &g->world);
    i32 slot = qv_rain_candidate_cloud(g, r);
    if (slot < 0 || g->world.clouds[slot].id != s->coach.gap_cloud) {
        back_to_watching(s, g);
        return;
    }
    if (g->preview_active != 0 || qv_order_pinned(s)) return; // the player is at it: the desk's forecast speaks
    judge_rain(s, g, &g->world.clouds[slot]);
    if (verdict_on(s, g, s->coach.gap_cloud) &&
        !qv_coach_rain_chance(&g->world, &s->coach.forecast_without, &s->coach.forecast_with, 1))
        back_to_watching(s, g);
}

void qv_coach_until_desk_full(QvHudState *s, QvGame *g, bool)
{
    f32 t = s->coach.step_time;
    u32 stage = t >= 3.6f ? 4 : t >= 2.2f ? 3 : t >= 0.8f ? 2 : 1;
    if (stage > s->coach.stage) s->coach.stage = stage;
    if (qv_coach_desk_filled(s) && t < 4.85f && !g->paused) g->paused = 1;
    if (qv_coach_desk_filled(s)) run_experiment(s, g);
    if (g->preview_active == QV_TOOL_RAIN) qv_coach_begin_experiment(s, g, true);
}

void qv_coach_until_storm_b(QvHudState *s, QvGame *g, bool filed)
{
    if (qv_cloud_by_id(&g->world, STORM_B)) {
        s->coach.skip_held = 0;
        qv_coach_enter_step(s, g, QV_COACH_STEP_EXPERIMENT);
        qv_toast_retire(s, k_skipped);
        qv_toast_retire(s, k_skipping);
    } else if (g->preview_active != QV_TOOL_NONE) {
        if (s->coach.saved_speed != 0) {
            restore_speed(s, g);
            g->paused = 1;
            s->coach.skip_held = 1;
        }
    } else if (!qv_order_pinned(s) && !qv_order_filing(s) && s->coach.saved_speed == 0 &&
               (s->coach.skip_held || filed)) {
        s->coach.skip_held = 0;
        s->coach.step_orders = g->filings;
        g->paused = 0;
        qv_coach_skip_ahead(s, g);
    }
}

void qv_coach_until_experiment_filed(QvHudState *s, QvGame *g, bool filed)
{
    if (!filed) return;
    qv_coach_enter_step(s, g, QV_COACH_STEP_WATCHING);
    qv_hud_post_toast_cstr(s, "Order filed. The desk is yours: pause any time, previews are free.", 0, "WELL DONE");
}

void qv_coach_until_chance(QvHudState *s, QvGame *g, bool)
{
    i32 id = rain_chance(s, g);
    if (id < 0) return;
    s->coach.gap_cloud = id;
    qv_coach_enter_step(s, g, QV_COACH_STEP_CHANCE);
}

void qv_coach_update(QvHudState *s, QvHudFrame *f)
{
    QvGame *g = f->game;
    steer_camera(s, f);
    if (!qv_coach_running(s)) {
        if (g->phase == QV_PHASE_RUNNING && qv_coach_has(s, QV_COACH_HINTS_RAIN)) rain_chance(s, g); // RAIN HERE?
        return;
    }
    s->coach.step_time += f->dt;
    bool filed = g->filings > s->coach.step_orders;
    if (filed && filed_order(s, g)) return;
    const QvCoachStepRow &row = qv_coach_step_row(s);
    if (row.update) row.update(s, g, filed);
}
