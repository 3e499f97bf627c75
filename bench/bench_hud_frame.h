// One frame of the game's order over a HUD session with only the HUD's own share timed:
// qv_hud_input and qv_hud_frame, without the tick and the UI's layout. Called inside a
// benchmark's loop with the timing running; between_input_and_tick (may be empty) runs untimed
// after the HUD input, where the guide's work of the frame can be read.
#pragma once

#include "lib/thread_context.h"
#include "support/hud_session.h"

#include <benchmark/benchmark.h>

#include <functional>

inline void bench_hud_frame(benchmark::State &state, HudSession &s, const std::function<void()> &between_input_and_tick)
{
    QvGame *g = &s.game();
    QvHudState *h = &s.hud();
    state.PauseTiming();
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    qv_apply_requests(g);
    QvHudFrame f{s.ui(), &s.input(), g, &s.scene(), &s.audio(), &s.camera(), s.width(), s.height(), s.dt};
    state.ResumeTiming();
    qv_hud_input(h, &f);
    state.PauseTiming();
    if (between_input_and_tick) between_input_and_tick();
    qv_tick(g, s.dt);
    ui_begin_frame(s.ui(), &s.input(), s.dt);
    state.ResumeTiming();
    qv_hud_frame(h, &f);
    state.PauseTiming();
    ui_end_frame(s.ui());
    temp_scope_end(scope);
    state.ResumeTiming();
}
