// After the close the player waits on the results page for the review: every order replayed
// without it, plus the lesson's extra-release search. It must finish well under a second on
// one core. A shift with 8 reviewed orders per case file, with the lesson search forced on.
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_scenario.h"

#include "lib/thread_context.h"

#include <benchmark/benchmark.h>
#include <string.h>

// A closed shift with 8 filed orders (Gusts and Sunshine spread over the first 80 s).
static const QvGame *closed_shift(u32 scenario)
{
    static QvGame g;
    g = QvGame{};
    g.scenario = scenario;
    g.scripted = 1;
    qv_reset(&g, 0);
    g.world.ip = 20;  // room for 8 orders on every case file
    g.start_request = 1;
    u32 filed = 0;
    for (int frame = 0; frame < 20000 && g.phase != QV_PHASE_CLOSED; frame++) {
        if (g.phase == QV_PHASE_RUNNING && !g.auto_file && filed < 8 && g.world.tick == 100 * (filed + 1)) {
            g.auto_file = 1;
            g.auto_file_order = filed % 2 ? QvOrder{QV_ORDER_GUST, 0, 6.0f + (f32)filed, 5.0f, 0.0f, 1.0f}
                                          : QvOrder{QV_ORDER_SUN, 0, 6.0f + (f32)filed, 8.0f, 0.0f, 0.0f};
            filed++;
        }
        g.budget_override = 1;
        qv_tick(&g, 0.1f);
    }
    return &g;
}

static void review_and_lesson(benchmark::State &state)
{
    static ThreadContext ctx;
    static bool bound = false;
    if (!bound) {
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(256));
        tctx_bind(&ctx);
        bound = true;
    }
    static QvGame start, g;
    memcpy(&start, closed_shift((u32)state.range(0)), sizeof(QvGame));
    // The most expensive lesson, the extra-release search, on every case file.
    start.lesson = QvLessonState{};
    start.lesson.state = QV_LESSON_RUNNING;
    start.lesson.mode = 0;
    qv_world_rebuild(&start.lesson.a, &start.world);
    start.lesson.next_branch_tick = 100;
    start.review.review_running = 1;
    start.review.review_done = 0;
    u64 ticks = 0;
    for (auto _ : state) {
        memcpy(&g, &start, sizeof(QvGame));
        while (g.lesson.state == QV_LESSON_RUNNING) qv_lesson_step(&g, 600);
        while (g.review.review_running) qv_review_step(&g, 600);
        ticks += g.lesson.ticks + g.review.review_ticks;
    }
    state.SetItemsProcessed((int64_t)ticks);
    state.counters["reviewed"] = (double)g.review.count;
    state.counters["branches"] = (double)g.lesson.branches_tried;
}
BENCHMARK(review_and_lesson)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
