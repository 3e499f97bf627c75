// The HUD's share of a frame: the in-shift root with a desk of stand-in panels, the pointer
// test, the publication to the scene and the UI frame around it (device-less, fixed-advance
// text). The frame build allocates from the lane's scratch arena only.
#include "bench_hud_frame.h"
#include "lib/thread_context.h"
#include "support/desk_session.h"
#include "support/hud_session.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_results.h"
#include "weather/rules/qv_review.h"

#include <benchmark/benchmark.h>

#include <string.h>

static void declare_desk(QvHudBuildContext *ctx)
{
    struct Box {
        const char *name;
        u32 bit;
        QvHudRect r;
    } boxes[] = {
        {"QvTopBar", QV_PANEL_TOP_BAR, {12, 10, 1896, 60}},   {"QvObjectives", QV_PANEL_OBJECTIVES, {12, 80, 290, 400}},
        {"QvForecast", QV_PANEL_FORECAST, {1600, 80, 308, 500}}, {"QvNotices", QV_PANEL_NOTICES, {1600, 600, 308, 200}},
        {"QvToolTray", QV_PANEL_TOOL_TRAY, {700, 960, 520, 110}}, {"QvHelp", QV_PANEL_HELP, {1300, 1030, 600, 40}},
    };
    UIColor base{30, 58, 76, 245}, hover{60, 150, 94, 255}, white{255, 255, 255, 255};
    for (const Box &b : boxes) {
        UIElementDesc d{};
        qv_hud_panel_decl(ctx, &d, qv_hud_id(b.name), b.r.width);
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating_offset[0] = b.r.x;
        d.floating_offset[1] = b.r.y;
        layout_open_element();
        ui_configure_element(&d);
        qv_hud_mark_panel(ctx, b.bit);
        qv_hud_text(ctx, b.name, (u32)strlen(b.name), 14, &white, 600);
        qv_hud_button(ctx, QV_BTN_FORECAST + b.bit, "OPEN", 0, 30, &base, &hover, &white, 12);
        layout_close_element();
    }
    qv_hud_panel_backdrop(ctx->frame->scene, nullptr, 0);
}

static void BM_HudFrame(benchmark::State &state)
{
    HudSession s(1);
    s.game().phase = QV_PHASE_RUNNING;
    s.game().paused = 1;
    s.panels = declare_desk;
    s.move(960, 500);
    s.frame(3);
    for (auto _ : state) s.frame();
    state.counters["elements"] = (f64)s.ui()->commands.length;
}
BENCHMARK(BM_HudFrame)->Unit(benchmark::kMicrosecond);

// The shift review of a closed shift with a full event log, six order rows and 32 evidence
// lines: the HUD frame with the UI's layout (the session frame), and the page build alone.
static void fill_review(QvGame *g)
{
    g->phase = QV_PHASE_CLOSED;
    g->results.filed = 1;
    g->results.medal = 2;
    QvWorld &w = g->world;
    w.outcome = QV_OUTCOME_APPROVED;
    w.tick = 3599;
    for (u32 i = 0; i < QV_MAX_LOG; i++) w.log[i] = QvLogEntry{i * 70, (i32)(i % 15), 60.0f + (f32)(i % 7), 3, 4};
    w.log_count = QV_MAX_LOG;
    for (u32 i = 0; i < QV_RECEIPT_RING; i++) {
        QvOrderReceipt &r = g->receipts[i];
        r = QvOrderReceipt{};
        r.active = 1;
        r.order.kind = 1 + (i32)(i % 3);
        r.filed_tick = 300 * (i + 1);
        r.without_order.farm_moisture = 50;
        r.with_order.farm_moisture = 55;
        r.measured = 1;
        r.measured_readings.farm_moisture = 56;
    }
    g->receipt_count = QV_RECEIPT_RING;
    QvReviewState &rv = g->review;
    rv.count = QV_MAX_REVIEWS;
    rv.baseline_done = 1;
    for (u32 i = 0; i < QV_MAX_REVIEWS; i++) {
        QvOrderReview &r = rv.records[i];
        r.apply_by = 100 * i + 1;
        r.order.kind = 1 + (i32)(i % 3);
        r.cost = 1;
        r.applied = r.near_known = r.measured = r.replayed = 1;
        r.near_end_tick = 100 * i + 300;
        r.measured_tick = r.near_end_tick;
        r.effect[0] = (f32)(i % 3) - 1.0f;
    }
}

static void BM_HudResultsFrame(benchmark::State &state)
{
    HudSession s(1);
    fill_review(&s.game());
    qv_hud_panels.results = qv_hud_results;
    s.frame(3);
    for (auto _ : state) s.frame();
    state.counters["elements"] = (f64)s.ui()->commands.length;
}
BENCHMARK(BM_HudResultsFrame)->Unit(benchmark::kMicrosecond);
// ---- the running desk ----

// Case file 1 in the MORE view with four goals, the notices (gauge near flood, a fire) and a
// toast; the forecast's place held by an empty panel. Paused, so the frames stay alike.
static void desk_setup(HudSession &s)
{
    desk_start(s);
    QvGame &g = s.game();
    desk_goals(g, {{QV_GOAL_FARM, QV_AT_LEAST, 60}, {QV_GOAL_TOWN, QV_AT_LEAST, 85}, {QV_GOAL_BRIDGE, QV_AT_LEAST, 70},
                   {QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 125}});
    g.world.gauge = 95;
    g.world.readings.burning = 2;
    s.hud().desk.more_view = 1;
    s.move(960, 500);
    s.frame(3);
}

static void keep_toast(HudSession &s)
{
    if (s.hud().toast.age > 1.0f) qv_hud_post_toast_cstr(&s.hud(), "Rain Release filed on Cloud A.", 0, "FILED");
}

// The whole frame: input, the paused tick, the UI frame with its layout and the HUD build.
static void BM_DeskFrame(benchmark::State &state)
{
    HudSession s(1);
    desk_setup(s);
    for (auto _ : state) {
        keep_toast(s);
        s.frame();
    }
    state.counters["elements"] = (f64)s.ui()->commands.length;
}
BENCHMARK(BM_DeskFrame)->Unit(benchmark::kMicrosecond);

// The HUD's own share: qv_hud_input and qv_hud_frame, without the tick and the UI's layout.
static void hud_only(benchmark::State &state, HudSession &s)
{
    for (auto _ : state) {
        state.PauseTiming();
        keep_toast(s);
        state.ResumeTiming();
        bench_hud_frame(state, s, nullptr);
    }
}

static void BM_DeskHudOnly(benchmark::State &state)
{
    HudSession s(1);
    desk_setup(s);
    hud_only(state, s);
}
BENCHMARK(BM_DeskHudOnly)->Unit(benchmark::kMicrosecond);

// The forecast panel in compare mode: rain pinned on a cloud, both pairs shown.
static void BM_ForecastCompareHudOnly(benchmark::State &state)
{
    HudSession s(1);
    desk_setup(s);
    qv_hud_panels.forecast = qv_hud_forecast;
    QvGame &g = s.game();
    QvHudState &h = s.hud();
    h.last_phase = QV_PHASE_RUNNING;
    for (const QvCloud &c : g.world.clouds)
        if (c.active) {
            QvOrder o{QV_ORDER_RAIN, c.id, 0, 0, 0, 0};
            g.preview_active = QV_TOOL_RAIN;
            qv_hud_pin_order(&h, &g, &o);
            break;
        }
    g.budget_override = 100000;
    s.frame(3);
    if (!qv_closing_forecast_is_current(&g) || !h.forecast.preview_live) {
        state.SkipWithError("the forecasts were not shown");
        return;
    }
    hud_only(state, s);
    state.counters["elements"] = (f64)s.ui()->commands.length;
}
BENCHMARK(BM_ForecastCompareHudOnly)->Unit(benchmark::kMicrosecond);
