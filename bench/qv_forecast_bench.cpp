// Forecasts run while the player aims, so one must finish well inside a 60 Hz frame (16.7 ms)
// on one core: a forecast from mid-shift to the close, and the closing forecast's refresh from
// early in the shift (the longest it ever runs), per case file.
#include "weather/rules/qv_forecast.h"
#include "weather/rules/qv_game.h"

#include <benchmark/benchmark.h>

static QvGame *game_at(u32 scenario, u32 tick)
{
    static QvGame g;
    g = QvGame{};
    g.scenario = scenario;
    qv_reset(&g, 0);
    g.start_request = 1;
    g.speed = 4;
    g.budget_override = 1;
    while (g.world.tick < tick && g.world.outcome == 0) qv_tick(&g, 0.1f);
    return &g;
}

static void run_projection(benchmark::State &state, u32 from_tick)
{
    QvGame *g = game_at((u32)state.range(0), from_tick);
    static QvProjection p;
    QvOrder sun{3, 0, 10.0f, 6.0f, 0.0f, 0.0f};
    u64 ticks = 0;
    for (auto _ : state) {
        qv_forecast_begin(&p, g, &sun, g->world.shift_ticks - g->world.tick);
        while (!qv_forecast_run(&p, 600)) {
        }
        ticks += p.result.ticks;
        benchmark::DoNotOptimize(p.result.digest);
    }
    state.SetItemsProcessed((int64_t)ticks);
    state.counters["ticks"] = (double)p.result.ticks;
}

static void forecast_mid_shift_to_close(benchmark::State &state) { run_projection(state, 1800); }
static void closing_forecast_refresh(benchmark::State &state) { run_projection(state, 1); }

BENCHMARK(forecast_mid_shift_to_close)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(closing_forecast_refresh)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
