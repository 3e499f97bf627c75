// The audio engine's hot paths: one stereo QOA frame decoded (a voice does this every 5,120
// frames), one cubic PCM read (twice a frame per real voice), and a whole 60 fps block of 735
// frames with 64 live voices of which 32 are mixed, from PCM or from QOA clips.
// Targets: QOA frame <= 150 us, cubic read <= 5 ns, PCM block <= 0.3 ms, QOA block <= 1 ms.
#include "audio/audio_fixture.h"
#include "engine/audio/audio.h"

#include <benchmark/benchmark.h>

static void qoa_decode_stereo_frame(benchmark::State &state)
{
    static QoaEncoded q = qoa_encode(qoa_test_signal(5120 * 2, 2, 1), 2, 44100);
    std::vector<i16> out(5120 * 2);
    AudioQoaCursor c;
    audio_qoa_cursor_init(&c, q.bytes.data(), (u32)q.bytes.size());
    for (auto _ : state) {
        audio_qoa_cursor_seek(&c, 0);
        benchmark::DoNotOptimize(audio_qoa_cursor_decode(&c, out.data(), 5120));
    }
    state.SetItemsProcessed((int64_t)state.iterations() * 5120);
}
BENCHMARK(qoa_decode_stereo_frame)->Unit(benchmark::kMicrosecond);

static void pcm_cubic_read(benchmark::State &state)
{
    std::vector<i16> pcm = qoa_test_signal(44100, 2, 3);
    u32 i = 0;
    f32 sum = 0;
    for (auto _ : state) {
        sum += audio_sample_cubic(pcm.data(), 2, 44100, i, 0.37f, i & 1, 1);
        i = i + 7 < 44100 ? i + 7 : 0;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(pcm_cubic_read);

// 64 voices: 32 loud ones mixed, 32 quiet ones virtual; the fake device's FIFO is drained by
// resetting it between blocks, so every block is mixed and submitted in full.
static void mix_block(benchmark::State &state)
{
    bool qoa = state.range(0) != 0;
    Arena *arena = arena_create(JX_MB(256), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    FakeAudioDevice device;
    AudioDevice dev = fake_audio_device(&device);
    static AudioEngine engine;
    audio_init_on_device(&engine, alloc, nullptr, &dev);
    AssetSystem assets;
    // A ten-second loop, as the game's ambience layers are: loop points are rare, as in play.
    std::vector<i16> pcm = qoa_test_signal(441000, 2, 4);
    QoaEncoded q = qoa_encode(pcm, 2, 44100);
    fake_asset_add(&assets, "clip", qoa ? AUDIO_FORMAT_QOA : AUDIO_FORMAT_WAV,
                   qoa ? q.bytes : wav_pcm16(pcm, 2, 44100));
    AudioSourceHandle s = audio_load_source(&engine, &assets, "clip");
    for (u32 i = 0; i < 64; ++i) {
        AudioVoiceParams p{};
        p.volume = i < 32 ? 1.0f : 0.01f;
        p.pitch = 0.9f + 0.01f * (f32)(i % 16);
        p.pan = -1.0f + (f32)i / 32.0f;
        p.loop = 1;
        p.bus = 1 + i % 3;
        p.start_offset_s = 0.29f * (f32)i;
        audio_play(&engine, s, &p);
    }
    for (auto _ : state) {
        audio_mix(&engine, 735.0f / 44100.0f, 735);
        state.PauseTiming();
        audio_output_pull(engine.output, 0, 0); // keep the FIFO from filling
        while (os_audio_frames_writable() < 735) {
            static std::vector<f32> sink(2048 * 2);
            audio_output_pull(sink.data(), 2048, 0);
        }
        state.ResumeTiming();
    }
    audio_stop_bus(&engine, 0);
    audio_mix(&engine, 0.01f, 1);
    audio_release_source(&engine, s);
    audio_shutdown(&engine);
    arena_destroy(arena);
}
BENCHMARK(mix_block)->Arg(0)->Arg(1)->ArgName("qoa")->Unit(benchmark::kMicrosecond);
