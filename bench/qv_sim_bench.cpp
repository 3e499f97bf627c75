// A whole shift of the weather simulation, headless, per case file. Forecasts and review
// replays step copies of the world thousands of ticks a frame, so a shift must stay far
// below 10 ms on one core. Reported as time per shift and simulated ticks per second.
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"

#include <benchmark/benchmark.h>
#include <string.h>

static void shift(benchmark::State &state)
{
    u32 scenario = (u32)state.range(0);
    static QvWorld start, w;
    qv_scenario_setup(&start, scenario, 0, 1);
    u64 ticks = 0;
    for (auto _ : state) {
        memcpy(&w, &start, sizeof(w));
        while (w.outcome == 0) qv_sim_tick(&w);
        ticks += w.tick;
        benchmark::DoNotOptimize(w.start_digest = qv_world_digest(&w));
    }
    state.SetItemsProcessed((int64_t)ticks);
    state.counters["ticks_per_shift"] = (double)w.tick;
}
BENCHMARK(shift)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
