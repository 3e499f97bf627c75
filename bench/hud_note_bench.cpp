// The floating notes' placing in a frame of 128 clicks (64 presses and their releases, as an
// auto-clicker or a bouncing button makes them) on and around the toast's place, the pointer
// resting there: the game's whole frame, played in its turns, each turn placing the toast anew.
// The toast is posted again (untimed) before each frame so every frame places it from its home.
#include "support/desk_session.h"

#include <benchmark/benchmark.h>

static const char k_note[] = "Rain Release filed on Cloud A. Its effect is measured in 30 s.";

static void BM_ToastInAFrameOf128Clicks(benchmark::State &state)
{
    HudSession s(0);
    desk_start(s);
    JxPlatformInput in;
    QvHudRect home, moved;
    u32 clicks = desk_toast_flood(s, k_note, &in, &home, &moved);
    u64 places = 0, checks = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qv_hud_post_toast_cstr(&s.hud(), k_note, 0, "FILED");
        u64 before = s.hud().counts.note_places, checks_before = s.hud().counts.note_checks;
        state.ResumeTiming();
        s.platform_frame(in);
        state.PauseTiming();
        places += s.hud().counts.note_places - before;
        checks += s.hud().counts.note_checks - checks_before;
        frames++;
        state.ResumeTiming();
    }
    state.counters["clicks"] = (f64)clicks;
    state.counters["places_per_frame"] = frames ? (f64)places / (f64)frames : 0;
    state.counters["checks_per_frame"] = frames ? (f64)checks / (f64)frames : 0;
}
BENCHMARK(BM_ToastInAFrameOf128Clicks)->Unit(benchmark::kMillisecond);
