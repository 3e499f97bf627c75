// Plays a looping 440 Hz clip through the whole engine on the default output: volume 0.5 on
// bus 1 for two seconds, then stops the bus and keeps the output running half a second of
// silence. Prints the RMS level the soft clip and centre pan should give.
// With --no-driver no driver works: the output runs silent (SDL's dummy driver) and the engine
// plays on and exits cleanly.
#include "audio/fake_assets.h"
#include "audio/audio_fixture.h"
#include "engine/audio/audio.h"
#include "os/os_audio.h"
#include "os/os_time.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static const u32 RATE = 44100;
static const f32 AMPLITUDE = 0.8f;
static const f32 VOLUME = 0.5f;

// The level of the tone after the centre pan and the soft clip.
static f64 expected_rms(void)
{
    f64 a = AMPLITUDE * VOLUME * cos(M_PI / 4), sum = 0;
    const u32 n = 100000;
    for (u32 i = 0; i < n; ++i) {
        f64 x = a * sin(2 * M_PI * i / n);
        f64 y = 0.95 * (0.87 * x - 0.1 * x * x * x);
        sum += y * y;
    }
    return sqrt(sum / n);
}

int main(int argc, char **argv)
{
    bool no_driver = argc > 1 && strcmp(argv[1], "--no-driver") == 0;
    os_time_init();
    Arena *arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    static AudioEngine engine;
    audio_init(&engine, alloc, nullptr);

    // One second of 440 Hz holds whole periods, so the loop is seamless.
    std::vector<i16> tone(RATE);
    for (u32 i = 0; i < RATE; ++i) tone[i] = (i16)lrint(AMPLITUDE * 32767.0 * sin(2 * M_PI * 440.0 * i / RATE));
    AssetSystem assets;
    fake_asset_add(&assets, "tone.wav", AUDIO_FORMAT_WAV, wav_pcm16(tone, 1, RATE));
    AudioSourceHandle source = audio_load_source(&engine, &assets, "tone.wav");
    AudioVoiceParams params{};
    params.volume = VOLUME;
    params.loop = 1;
    params.bus = AUDIO_BUS_SFX;
    AudioVoiceHandle voice = audio_play(&engine, source, &params);

    if (no_driver) {
        for (u32 i = 0; i < 20; ++i) {
            audio_update(&engine, 0.016f);
            os_sleep_us(1000);
        }
        bool ok = audio_voice_is_playing(&engine, voice);
        printf("frames mixed %llu\n", (unsigned long long)engine.frames_mixed);
        audio_stop_bus(&engine, 0);
        audio_release_source(&engine, source);
        audio_shutdown(&engine);
        return ok ? 0 : 1;
    }
    if (os_audio_frames_writable() == 0 || !voice) {
        fprintf(stderr, "play_tone: the output did not start\n");
        return 1;
    }

    const u64 deadline = os_now_ns() + 60'000'000'000ull; // a hang guard only
    u64 last = os_now_ns();
    auto step = [&] {
        u64 now = os_now_ns();
        audio_update(&engine, (f32)((f64)(now - last) / 1e9));
        last = now;
        os_sleep_us(4000);
    };
    // Two seconds heard (the clip loops, so count the device's frames, not the clip's).
    while (os_audio_frames_played() < 2 * RATE && os_now_ns() < deadline) step();
    audio_stop_bus(&engine, AUDIO_BUS_SFX);
    step();
    const u64 stop_at = engine.frames_submitted;
    while (os_audio_frames_played() < stop_at + RATE / 2 && os_now_ns() < deadline) step();
    bool ok = !audio_voice_is_playing(&engine, voice) && os_audio_frames_played() >= stop_at + RATE / 2;
    printf("expected_rms %.6f\n", expected_rms());
    printf("submitted %llu played %llu\n", (unsigned long long)engine.frames_submitted,
           (unsigned long long)os_audio_frames_played());
    audio_release_source(&engine, source);
    audio_shutdown(&engine);
    arena_destroy(arena);
    return ok ? 0 : 1;
}
