// The game hooks' own work in a frame of a running Flash Flood shift: the input snapshot, the
// requests, the modal capture, the timings and the town sync. Every call into the scene, the
// HUD, the rules' tick, the UI and the director is a stand-in that does nothing.
#include "entrypoint/jx_engine.h"
#include "weather/qv_app.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void no_camera(QvPresent *, Camera *, const JxInputState *, u32, f32, u32, u32) {}
void no_hud(QvHudState *, QvHudFrame *) {}
void no_tick(QvGame *, f32) {}
void no_present(QvPresent *, const Camera *, const QvGame *, f32, f32) {}
void no_ui_begin(UISystem *, const JxInputState *, f32) {}
void no_ui_turn(UISystem *, const JxInputState *) {}
void no_ui_end(UISystem *) {}
void no_labels(const QvPresent *, const QvGame *) {}
void no_audio(QvAudioDirector *, AssetSystem *, const QvGame *, const QvHudState *, const QvAudioCamera *,
              const QvAudioControls *, const JxInputState *, f32)
{
}
u64 fixed_clock(void)
{
    static u64 t;
    return t += 1000;
}
const QvFrameCalls k_stand_ins = {no_camera, no_hud,    no_tick,   no_present, no_ui_begin,
                                  no_labels, no_hud,    no_ui_end, no_audio,   fixed_clock,
                                  no_ui_turn};

void BM_GameHooksFrame(benchmark::State &state)
{
    std::unique_ptr<QvAppState> app(new QvAppState{});
    qv_open_case_file(&app->game, 1);
    app->game.phase = QV_PHASE_RUNNING;
    app->game.speed = 4;
    app->input = jx_input_init();
    JxEngineContext ctx{};
    ctx.dt = 1.0f / 60;
    ctx.width = 1280;
    ctx.height = 720;
    ctx.input.cursor_x = 640;
    ctx.input.cursor_y = 360;
    u32 frame = 0;
    for (auto _ : state) {
        ctx.time += ctx.dt;
        jx_input_update(&app->input, &ctx.input, ctx.time);
        qv_app_game_frame(app.get(), &ctx, fixed_clock(), &k_stand_ins);
        app->hud.settings.open = (++frame & 63) == 0; // now and then a page holds the input
        benchmark::DoNotOptimize(app->town_sync);
    }
}
BENCHMARK(BM_GameHooksFrame);

} // namespace
