// The guide's share of a running frame: the HUD's input and build (the tick and the UI's layout
// outside the timing) while it watches for a chance, with a cloud over the farms whose rain it
// keeps judging, and with a card that finds no free place. The clock runs at 1x at 60 frames a
// second with the game's own forecast budget; the shift starts again every 600 frames so the
// frames stay alike.
#include "bench_hud_frame.h"
#include "support/desk_session.h"
#include "weather/hud/qv_hud_coach.h"

#include <benchmark/benchmark.h>

#include <memory>

// Ticks the guide's projection ran this frame, from its progress counter.
static u32 guide_ticks(const QvHudState &h, u32 *before)
{
    u32 done = h.coach.proj_with.done;
    u32 n = done >= *before ? done - *before : done; // begun again this frame
    *before = done;
    return n;
}

static void hud_frames(benchmark::State &state, HudSession &s)
{
    QvGame *g = &s.game();
    QvHudState *h = &s.hud();
    std::unique_ptr<QvGame> start(new QvGame(*g));
    std::unique_ptr<QvHudState> start_hud(new QvHudState(*h));
    u32 before = h->coach.proj_with.done;
    u64 ticks = 0, frames = 0, most = 0;
    u32 since_reset = 0;
    auto count = [&] {
        u32 n = guide_ticks(*h, &before);
        ticks += n;
        most = n > most ? n : most;
        frames++;
    };
    for (auto _ : state) {
        if (++since_reset == 600) {
            state.PauseTiming();
            *g = *start;
            *h = *start_hud;
            since_reset = 0;
            before = h->coach.proj_with.done;
            state.ResumeTiming();
        }
        bench_hud_frame(state, s, count);
    }
    state.counters["guide_ticks_per_frame"] = frames ? (f64)ticks / (f64)frames : 0;
    state.counters["guide_ticks_max"] = (f64)most;
    state.counters["step_kept"] = h->coach.step == start_hud->coach.step ? 1 : 0;
}

// Watching for a chance on case file 0: Cloud A over the river fields with its water, the farms
// dry. Its rain would close the farms higher and flood the river past the shift's limit, so the
// guide keeps judging it and never opens the chance step.
static void BM_CoachWatchingFrame(benchmark::State &state)
{
    HudSession s(0);
    desk_start(s);
    qv_hud_coach_panels(&qv_hud_panels);
    QvGame &g = s.game();
    g.budget_override = 0;
    g.world.ip = 6;
    desk_goals(g, {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}, QvObjective{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100}});
    desk_set_farms(g, 30);
    for (QvCloud &c : g.world.clouds)
        if (c.active && c.id == 0) {
            c.x = 11;
            c.y = 6;
            c.radius = 2.5f;
            c.water = c.water_start;
        }
    s.move(-1000, -1000);
    s.hud().coach.step = QV_COACH_STEP_WATCHING;
    s.hud().coach.stage = 4;
    g.paused = 0;
    g.speed = 1;
    s.frame(2);
    hud_frames(state, s);
}
BENCHMARK(BM_CoachWatchingFrame)->Unit(benchmark::kMicrosecond);

// The experiment card at 1280x720 and the largest text, with a stand-in panel over the
// whole view: no place is free, so the card takes the least covered one.
static void BM_CoachCardNoFreePlace(benchmark::State &state)
{
    HudSession s(0, 1280, 720);
    desk_start(s);
    qv_hud_coach_panels(&qv_hud_panels);
    s.panels = [](QvHudBuildContext *ctx) {
        UIElementDesc d{};
        qv_hud_panel_decl(ctx, &d, qv_hud_id("QvNotices"), 1280);
        d.height = qv_ui_fixed(720);
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating.z_index = -5;
        layout_open_element();
        ui_configure_element(&d);
        qv_hud_mark_panel(ctx, QV_PANEL_NOTICES);
        layout_close_element();
    };
    s.hud().text_size = 3;
    s.hud().coach.step = QV_COACH_STEP_EXPERIMENT;
    s.hud().coach.stage = 4;
    s.hud().coach.step_time = 2;
    s.move(-1000, -1000);
    s.game().paused = 1;
    s.frame(3);
    hud_frames(state, s);
    state.counters["covers"] = (f64)s.hud().coach.card.covers;
}
BENCHMARK(BM_CoachCardNoFreePlace)->Unit(benchmark::kMicrosecond);
