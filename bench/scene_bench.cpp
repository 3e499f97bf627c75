// The scene's framing of both views, the ground and cloud picks through a steep camera, and the
// perf window's per-frame close, plain and on the frame that ends a window (sort and report).
#include "weather/present/qv_present.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

// Times presentation code on the CPU alone, with zeroed QvPresent and QvGame objects filled in by
// hand instead of a running game. Both picks look through the same fixed camera. The perf
// benchmarks drive qv_perf_frame with an invented clock, so how fast a window fills depends on the
// steps passed in and not on the machine.
static void *heap_alloc(void *, u64 size, u64, u32) { return calloc(1, size); }

// Looks down at about 53 degrees: 150 of drop over roughly 114 of ground distance.
static void look_down(Camera *camera)
{
    CameraDesc d{};
    d.position = vec3{60, 150, 160};
    d.target = vec3{80, 0, 48};
    d.fov = 45;
    camera_init(camera, &d);
    camera_update(camera, 1280, 720);
}

static void BM_view_frame(benchmark::State &state)
{
    os_log_set_min_level(OS_LOG_WARN);
    std::unique_ptr<QvPresent> p(new QvPresent{});
    QvHudRect r{240, 60, 800, 560};
    for (auto _ : state) {
        qv_view_frame(p.get(), &r, 1280, 720);
        benchmark::DoNotOptimize(p->planning_distance);
    }
}
BENCHMARK(BM_view_frame)->Unit(benchmark::kMicrosecond);

static void BM_pick_ground_cell(benchmark::State &state)
{
    std::unique_ptr<QvPresent> p(new QvPresent{});
    // Levels run from -1 to 3 and differ between any two adjacent cells, so the pick meets uneven
    // ground. Row 2, column 3 gives 23 % 5 - 1 = 2.
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) p->cell_ground_level[r][c] = (f32)((r * 7 + c * 3) % 5) - 1.0f;
    Camera camera{};
    look_down(&camera);
    f32 out[2];
    u32 i = 0;
    for (auto _ : state) {
        // Sweeps 800 pixels along one screen row, so the picks do not all hit the same cell.
        f32 x = 200 + (f32)(i++ % 800);
        benchmark::DoNotOptimize(qv_pick_ground_cell(p.get(), &camera, x, 400, 1280, 720, out));
    }
}
BENCHMARK(BM_pick_ground_cell);

static void BM_pick_cloud(benchmark::State &state)
{
    std::unique_ptr<QvPresent> p(new QvPresent{});
    std::unique_ptr<QvGame> game(new QvGame{});
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        // Previous and current clouds are equal, so the half blend has no movement to show. Cloud
        // 5 sits at x 13, y 5.
        QvCloud &c = game->world.clouds[s];
        c.active = 1, c.id = (i32)s + 1, c.x = 2.0f + 2.2f * (f32)s, c.y = 3.0f + (f32)(s % 4) * 2, c.radius = 1.5f;
        game->prev_clouds[s] = c;
    }
    game->blend = 0.5f;
    Camera camera{};
    look_down(&camera);
    for (auto _ : state) benchmark::DoNotOptimize(qv_pick_cloud(p.get(), &camera, game.get(), 640, 300, 1280, 720));
}
BENCHMARK(BM_pick_cloud);

// Holds a bound context and a simulated time in nanoseconds.
struct PerfBench {
    ThreadContext tctx{};
    std::unique_ptr<QvPresent> p{new QvPresent{}};
    u64 now = 1000000;
    PerfBench()
    {
        tctx_create(&tctx, 0, 1, nullptr, nullptr, JX_MB(1), JX_KB(64));
        tctx_bind(&tctx);
        p->allocator.alloc = heap_alloc;
        p->ready = 1;
        p->perf_prev_start_ns = now;
    }
    ~PerfBench() { tctx_bind(nullptr); }
    // Ends a frame of step nanoseconds. The previous start moves up only after the call, which
    // needs the old one to measure the frame.
    void close(u64 step)
    {
        now += step;
        qv_perf_frame(p.get(), now);
        p->perf_prev_start_ns = now;
        p->perf_current.frame++;
    }
};

static void BM_perf_frame(benchmark::State &state)
{
    os_log_set_min_level(OS_LOG_WARN);
    static PerfBench b;
    for (auto _ : state) {
        // The next close would end the window, so it is done off the clock and the timed calls
        // stay plain.
        if (b.p->perf_window_count == QV_PERF_WINDOW - 1) {
            state.PauseTiming();
            b.close(7000000);
            state.ResumeTiming();
        }
        // Varies the frame from 7 to just under 8 ms, so the samples are not all equal. At now =
        // 1000000 the remainder is 9, giving 7.009 ms.
        b.close(7000000 + (b.now % 997) * 1000);
    }
}
BENCHMARK(BM_perf_frame);

static void BM_perf_frame_window_end(benchmark::State &state)
{
    os_log_set_min_level(OS_LOG_INFO);  // the window line is formatted and written
    static PerfBench b;
    for (auto _ : state) {
        state.PauseTiming();
        // Frames of 7-8 ms: 1,200 of them fill the window before its 10 s do.
        while (b.p->perf_window_count < QV_PERF_WINDOW - 1) b.close(7000000 + (b.now % 997) * 1000);
        state.ResumeTiming();
        b.close(8000000);
    }
    // Restores the quieter level for whatever runs next.
    os_log_set_min_level(OS_LOG_WARN);
}
BENCHMARK(BM_perf_frame_window_end)->Unit(benchmark::kMicrosecond);
