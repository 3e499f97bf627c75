// The first shift's guide: one frame of its experiment projection on the whole forecast budget of a
// 60 fps frame (200 ticks, as if the game's own forecasts had left it all) and
// the skip ahead to Storm B (the whole distance in one frame); and a HUD frame with the labels,
// the inspector, the result card and the guide's card and trail declared.
#include "lib/thread_context.h"
#include "support/desk_session.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_overlay.h"

#include <benchmark/benchmark.h>

#include <memory>

static void BM_GuideExperimentFrame(benchmark::State &state)
{
    HudSession s(0);
    desk_start(s);
    QvHudState &h = s.hud();
    // Cloud A over the western farms with its water: the experiment has a cloud to rain on.
    f32 farms[2];
    qv_tile_kind_centroid(&s.game(), QV_TILE_FARM, 0, 9, 4, farms);
    for (QvCloud &c : s.game().world.clouds)
        if (c.active && c.id == 0) {
            c.x = farms[0];
            c.y = farms[1];
            c.radius = c.radius > 2.5f ? c.radius : 2.5f;
            c.water = c.water_start;
        }
    QvHudFrame f{s.ui(), &s.input(), &s.game(), &s.scene(), &s.audio(), &s.camera(), s.width(), s.height(), 0};
    h.coach.step = QV_COACH_STEP_FULL_DESK;
    h.coach.stage = 4;
    for (auto _ : state) {
        h.coach.step_time = 4.6f;
        h.coach.preview_state = 0; // the world moved: the projection starts again
        s.game().forecast_spare = 200;
        qv_coach_update(&h, &f);
        benchmark::DoNotOptimize(h.coach.proj_with.done);
    }
    state.counters["ticks_each"] = (f64)h.coach.proj_with.done;
    state.counters["state"] = (f64)h.coach.preview_state;
}
BENCHMARK(BM_GuideExperimentFrame)->Unit(benchmark::kMillisecond);

static void BM_GuideSkipAhead(benchmark::State &state)
{
    HudSession s(0);
    desk_start(s);
    std::unique_ptr<QvGame> start(new QvGame(s.game()));
    u32 ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.game() = *start;
        state.ResumeTiming();
        u32 from = s.game().world.tick;
        qv_coach_skip_ahead(&s.hud(), &s.game());
        ticks = s.game().world.tick - from;
    }
    state.counters["ticks"] = (f64)ticks;
}
BENCHMARK(BM_GuideSkipAhead)->Unit(benchmark::kMillisecond);

static void BM_OverlayFrame(benchmark::State &state)
{
    HudSession s(0);
    desk_start(s);
    qv_hud_overlay_panels(&qv_hud_panels);
    qv_hud_coach_panels(&qv_hud_panels);
    s.scene().ready = 1;
    s.panels = [&](QvHudBuildContext *) {
        qv_hud_panel_backdrops(&s.scene(), &s.game());
    };
    s.hud().coach.step = QV_COACH_STEP_AIM_GUST;
    s.game().preview_active = 2; // the wind in hand: the trail and its tags
    s.move(960, 500);
    s.frame(3);
    for (auto _ : state) s.frame();
    state.counters["elements"] = (f64)s.ui()->commands.length;
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);
