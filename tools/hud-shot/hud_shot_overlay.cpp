// Pages of what floats over the 3D view. No scene is drawn here, so the view page paints the
// county under the HUD: every tile a flat cell coloured by kind, every cloud a disc, both
// through the fake camera that looks down on the map.
#include "hud_shot.h"

#include "fakes/hud_fakes.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_sim.h"

#include <math.h>

static UIColor tile_colour(u32 kind)
{
    switch (kind) {
    case QV_TILE_FARM: return UIColor{150, 128, 70, 255};
    case QV_TILE_FOREST: return UIColor{46, 92, 54, 255};
    case QV_TILE_TOWN: return UIColor{150, 140, 132, 255};
    case QV_TILE_RIVER: return UIColor{52, 96, 150, 255};
    case QV_TILE_ROAD: return UIColor{110, 104, 96, 255};
    case QV_TILE_BRIDGE: return UIColor{120, 92, 70, 255};
    case QV_TILE_HILLS: return UIColor{96, 110, 80, 255};
    case QV_TILE_SEA: return UIColor{36, 70, 120, 255};
    default: return UIColor{104, 128, 84, 255};
    }
}

static void flat_box(u32 index, f32 x0, f32 y0, f32 x1, f32 y1, UIColor fill, f32 radius, i16 z)
{
    UIElementDesc d{};
    d.id = layout_hash_string(LayoutString{0, 10, "QvShotCell"}, index, 0);
    d.width = qv_ui_fixed(fabsf(x1 - x0));
    d.height = qv_ui_fixed(fabsf(y1 - y0));
    d.background = fill;
    d.corner_radius = qv_ui_radius(radius);
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = z;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_offset[0] = fminf(x0, x1);
    d.floating_offset[1] = fminf(y0, y1);
    d.pointer_mode = 1;
    qv_ui_open(&d);
    layout_close_element();
}

void shot_paint_county(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    const QvPresentCamera *cam = ctx->frame->camera;
    u32 w = ctx->frame->width, h = ctx->frame->height;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) {
            f32 a[2], b[2];
            hud_fake_project(cam, vec3{8.0f * c, 0, 8.0f * r}, w, h, a);
            hud_fake_project(cam, vec3{8.0f * (c + 1), 0, 8.0f * (r + 1)}, w, h, b);
            flat_box(r * QV_COLS + c, a[0], a[1], b[0] - 1, b[1] - 1, tile_colour(g->world.cells.kind[r][c]), 0, -40);
        }
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        const QvCloud &c = g->world.clouds[s];
        if (!c.active) continue;
        f32 centre[2], edge[2];
        hud_fake_project(cam, vec3{8 * c.x, 30, 8 * c.y}, w, h, centre);
        hud_fake_project(cam, vec3{8 * (c.x + c.radius), 30, 8 * c.y}, w, h, edge);
        f32 rad = fabsf(edge[0] - centre[0]);
        flat_box(1000 + s, centre[0] - rad, centre[1] - rad, centre[0] + rad, centre[1] + rad,
                 UIColor{226, 232, 240, 170}, rad, -30);
    }
}

void shot_view_setup(QvGame *game, QvHudState *state)
{
    qv_hud_desk_panels(&qv_hud_panels);
    qv_hud_forecast_panels(&qv_hud_panels);
    qv_hud_overlay_panels(&qv_hud_panels);
    game->budget_override = 100000;
    game->phase = QV_PHASE_RUNNING;
    game->paused = 1;
    state->last_phase = QV_PHASE_RUNNING;
    state->coach.step = QV_COACH_STEP_NONE;
    QvWorld &w = game->world;
    w.tick = 900;
    w.stats.rain_releases = 0;
    const u8 *kind = &w.cells.kind[0][0];
    f32 *moisture = &w.cells.moisture[0][0];
    for (u32 i = 0; i < QV_CELLS; i++)
        if (kind[i] == QV_TILE_FARM) moisture[i] = 23;
    if (!qv_find_objective(&w, QV_GOAL_FARM) && w.goal_count < QV_MAX_GOALS)
        w.goals[w.goal_count++] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
    shot_measured_gust(game);
}

void shot_measured_gust(QvGame *game)
{
    QvOrderReceipt &r = game->receipts[0];
    r = QvOrderReceipt{};
    r.active = 1;
    r.order.kind = QV_ORDER_GUST;
    r.filed_tick = 600;
    r.apply_tick = 601;
    r.measure_tick = 895;
    r.measured = 1;
    r.measured_tick = 895;
    r.peak_without = 104;
    r.peak_with = 96;
    r.measured_peak = 97;
    r.without_order = r.with_order = r.measured_readings = QvGoalReadings{23, 90, 100, 100, 0, 100, {23, 23}, {1, 1}, 2};
    game->receipt_count = 1;
}

// The pointer rests on the first cloud that is clear of the panels.
void shot_view_build(QvHudBuildContext *ctx)
{
    QvPresent *scene = ctx->frame->scene;
    if (scene) scene->ready = 1;
    shot_paint_county(ctx);
    qv_hud_panel_backdrops(scene, ctx->game);
    JxInputState *in = ctx->frame->input;
    for (const QvCloud &c : ctx->game->world.clouds) {
        if (!c.active) continue;
        f32 p[2];
        hud_fake_project(ctx->frame->camera, vec3{8 * c.x, 30, 8 * c.y}, ctx->frame->width, ctx->frame->height, p);
        if (qv_hud_pointer_over_panels(ctx->state, p) || p[0] < 0 || p[1] < 0) continue;
        in->cursor_x = p[0];
        in->cursor_y = p[1];
        break;
    }
}

void shot_details_setup(QvGame *game, QvHudState *state)
{
    shot_view_setup(game, state);
    state->details.open = 1;
}

void shot_details_build(QvHudBuildContext *ctx) { shot_paint_county(ctx); }

// The first shift's guide over the painted county: the gust lesson with its trail and tags, and
// the experiment card once the desk has filled in.
static void coach_desk(QvGame *game, QvHudState *state, QvCoachStep step, f32 time)
{
    shot_view_setup(game, state);
    qv_hud_coach_panels(&qv_hud_panels);
    game->receipt_count = 0;
    state->coach.step = step;
    state->coach.stage = step >= QV_COACH_STEP_FULL_DESK ? 4 : 1;
    state->coach.step_time = time;
    state->coach.step_orders = game->filings;
}

void shot_coach_setup(QvGame *game, QvHudState *state)
{
    coach_desk(game, state, QV_COACH_STEP_AIM_GUST, 0.3f);
    qv_hud_select_tool(state, game, QV_TOOL_WIND);
}

void shot_coach_experiment_setup(QvGame *game, QvHudState *state)
{
    coach_desk(game, state, QV_COACH_STEP_FULL_DESK, 4.7f);
}

// The guide's desk as after a click on the card's send button: the card settles, the pointer rests
// on it, then the gust's GUST RESULT banner (a gust that prevented nothing) comes up. The card
// keeps off the banner all the same.
static u32 g_banner_frames;

void shot_coach_banner_setup(QvGame *game, QvHudState *state)
{
    shot_view_setup(game, state);
    qv_hud_coach_panels(&qv_hud_panels);
    game->receipts[0].peak_without = 96;
    game->receipt_count = 0;
    g_banner_frames = 0;
}

void shot_coach_banner_build(QvHudBuildContext *ctx)
{
    shot_coach_build(ctx);
    g_banner_frames += 1;
    QvHudRect card;
    JxInputState *in = ctx->frame->input;
    if (g_banner_frames == 3 && in && qv_hud_box(qv_hud_id("QvCoach"), &card) && card.width > 0) {
        in->cursor_x = card.x + card.width / 2;
        in->cursor_y = card.y + card.height / 2;
    }
    if (g_banner_frames == 4) ctx->game->receipt_count = 1;
}

// The guide's desk with the clouds its steps name right where its card would first stand (the
// top of the view): Storm B formed by the shift itself, then both clouds moved there.
void shot_coach_under_setup(QvGame *game, QvHudState *state)
{
    shot_view_setup(game, state);
    qv_hud_coach_panels(&qv_hud_panels);
    game->receipt_count = 0;
    QvWorld &w = game->world;
    for (u32 t = 0; t < 3600 && qv_coach_cloud_slot(&w, 1) < 0; t++) qv_sim_tick(&w);
    for (QvCloud &c : w.clouds) {
        if (!c.active || (c.id != 0 && c.id != 1)) continue;
        c.x = c.id == 0 ? 8.5f : 11.5f;
        c.y = 2.5f;
    }
}

f32 shot_coach_step(QvGame *game, QvHudState *state, QvCoachStep step)
{
    qv_hud_select_tool(state, game, QV_TOOL_NONE);
    qv_coach_enter_step(state, game, step);
    state->coach.stage = step >= QV_COACH_STEP_FULL_DESK   ? 4
                         : step >= QV_COACH_STEP_TAKE_RAIN ? 3
                         : step == QV_COACH_STEP_WELCOME   ? 0
                                                           : 1;
    // The tool each step is about in hand, as the game reaches the step.
    if (step == QV_COACH_STEP_AIM_GUST) qv_hud_select_tool(state, game, QV_TOOL_WIND);
    if (step == QV_COACH_STEP_CLICK_CLOUD_A || step == QV_COACH_STEP_CHECK_RAIN)
        qv_hud_select_tool(state, game, QV_TOOL_RAIN);
    if (step == QV_COACH_STEP_CHECK_RAIN) {
        QvOrder rain{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
        qv_hud_pin_order(state, game, &rain);
    }
    state->coach.gap_cloud = 0;
    // Aiming the gust before the card shrinks under the aiming player, clicking Cloud A after;
    // watching Cloud A before its course check; the full desk's first form (its second is the
    // coach_experiment page); past Storm B due's first second.
    return step == QV_COACH_STEP_AIM_GUST || step == QV_COACH_STEP_FULL_DESK ? 1.0f
           : step == QV_COACH_STEP_WATCH_CLOUD_A                            ? 1.5f
                                                                            : 3.0f;
}

void shot_coach_hold(QvHudState *state, QvCoachStep step, f32 time)
{
    state->coach.step = step;
    state->coach.step_time = time;
}

void shot_coach_build(QvHudBuildContext *ctx)
{
    QvPresent *scene = ctx->frame->scene;
    if (scene) scene->ready = 1;
    shot_paint_county(ctx);
    qv_hud_panel_backdrops(scene, ctx->game);
}
