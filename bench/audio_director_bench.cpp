// The audio director's own frame work in a busy shift: every weather layer live, the beat queue
// full, rain, gusts and fire on the map. The output is off, so the mixer renders nothing and what
// is measured is the director.
#include "audio/audio_fixture.h"
#include "weather/audio/qv_audio.h"
#include "weather/hud/qv_hud.h"
#include "weather/rules/qv_game.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <math.h>

namespace {

// Holds everything one director frame reads. The constructor builds the scene in order: sounds,
// director, game state, then warm-up frames, so a benchmark starts from a settled state.
struct Busy {
    AssetSystem assets;
    FakeAudioDevice device;
    std::unique_ptr<QvAudioDirector> audio{new QvAudioDirector{}};
    std::unique_ptr<QvGame> game{new QvGame{}};
    std::unique_ptr<QvHudState> hud{new QvHudState{}};
    QvAudioCamera camera{{0, 0, 0, 1}, {80, 40, 48}};
    QvAudioControls controls{};
    JxInputState input{};

    Busy()
    {
        // Two seconds of mono tone at 22,050 Hz. A step of 0.05 radians per sample gives about 175
        // Hz, since 22,050 * 0.05 / 6.283 is roughly 175.
        std::vector<i16> tone(22050 * 2);
        for (size_t i = 0; i < tone.size(); i++) tone[i] = (i16)(2000.0f * sinf((f32)i * 0.05f));
        std::vector<u8> wav = wav_pcm16(tone, 1, 22050);
        // One index covers both tables: values below QV_AUDIO_CUES name a cue, and the rest, less
        // QV_AUDIO_CUES, name a layer, so i == QV_AUDIO_CUES is layer 0. All names share the same
        // WAV bytes.
        for (u32 i = 0; i < QV_AUDIO_CUES + QV_AUDIO_LAYERS; i++) {
            const char *n = i < QV_AUDIO_CUES ? qv_audio_cue_row(i).name : qv_audio_layer_row(i - QV_AUDIO_CUES).name;
            fake_asset_add(&assets, std::string("weather/audio/") + n + ".wav", AUDIO_FORMAT_WAV, wav);
        }
        // Must be set before the device is handed to the director, because it is at initialisation
        // that the output has to fail.
        device.fail = 1;
        AudioDevice dev = fake_audio_device(&device);
        qv_audio_init_on_device(audio.get(), &assets, &dev);
        qv_open_case_file(game.get(), 1);
        game->phase = QV_PHASE_RUNNING;
        game->speed = 1;
        hud->toast.age = 100.0f;
        QvWorld &w = game->world;
        for (u32 r = 0; r < QV_ROWS; r++)
            for (u32 c = 0; c < QV_COLS; c++) w.cells.rain[r][c] = 0.01f;
        for (u32 g = 0; g < 4; g++) w.gusts[g] = QvGust{1, 5.0f * g, 4.0f, 3.0f, 1.0f, 0.0f, 0.3f, 99999};
        w.cells.fire[4][4] = 30.0f;
        w.gauge = 97.0f;
        qv_audio_set_town_stage(audio.get(), 3);
        // Sixty frames of 1/60 s let one simulated second pass before anything is measured, so the
        // starting of layers is not part of the figure.
        for (u32 i = 0; i < 60; i++) frame();
    }
    // The destructor body runs before the members are destroyed, so the director shuts down while
    // the assets and the device it was given still exist.
    ~Busy() { qv_audio_shutdown(audio.get()); }
    void frame()
    {
        qv_audio_frame(audio.get(), &assets, game.get(), hud.get(), &camera, &controls, &input, 1.0f / 60.0f);
    }
};

// Cues are queued again before each frame, so the figure includes QV_AUDIO_QUEUE queue calls as
// well as the frame itself.
void BM_DirectorBusyFrame(benchmark::State &state)
{
    Busy b;
    for (auto _ : state) {
        for (u32 i = 0; i < QV_AUDIO_QUEUE; i++) qv_audio_queue_cue(b.audio.get(), QV_CUE_UI_CLICK, 1000.0f, 1.0f);
        b.frame();
    }
    u32 live = 0;
    // Adds up the live flags after the run and reports them, so a reader can see whether the
    // layers really were playing.
    for (const QvAudioLayerState &l : b.audio->layers) live += l.live;
    state.counters["live_layers"] = live;
}
BENCHMARK(BM_DirectorBusyFrame);

// The queue is refilled before each verdict, so its cost is part of the figure. The attempt number
// moves on after each one, so no two iterations present the same attempt.
void BM_DirectorVerdict(benchmark::State &state)
{
    Busy b;
    b.game->world.outcome = QV_OUTCOME_APPROVED;
    for (auto _ : state) {
        for (u32 i = 0; i < QV_AUDIO_QUEUE; i++) qv_audio_queue_cue(b.audio.get(), QV_CUE_PREVENTED, 1000.0f, 1.0f);
        qv_audio_verdict(b.audio.get(), b.game.get());
        b.audio->attempt++;
    }
}
BENCHMARK(BM_DirectorVerdict);

} // namespace
