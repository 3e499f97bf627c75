/*
 * Builds the state a director test starts from and steps it. start() fills the fake asset system
 * with tones and starts the director on the fake device; frame() then runs one director frame and
 * pulls the matching length of sound from the mixer. A test calls start() before frame(), and
 * TearDown shuts down a director that is still marked as started.
 */
#include "director_fixture.h"

#include "os/audio_output.h"

#include <math.h>
#include <stdlib.h>

std::vector<u8> director_tone(f32 seconds)
{
    u32 n = (u32)(seconds * 22050.0f);
    std::vector<i16> s(n);
    // 0.0628 radians a sample is about 220 Hz at 22,050 Hz; the peak of 3,000 is under a tenth of
    // full scale.
    for (u32 i = 0; i < n; i++) s[i] = (i16)(3000.0f * sinf((f32)i * 0.0628f));
    return wav_pcm16(s, 1, 22050);
}

void DirectorTest::SetUp()
{
    audio = std::make_unique<QvAudioDirector>();
    game = std::make_unique<QvGame>();
    hud = std::make_unique<QvHudState>();
    qv_open_case_file(game.get(), 1);
    game->phase = QV_PHASE_BOARD;
    game->speed = 1;
    hud->toast.age = 100.0f;
}

void DirectorTest::TearDown()
{
    if (started) qv_audio_shutdown(audio.get());
}

static bool listed(const std::vector<std::string> &names, const char *name)
{
    for (const std::string &n : names)
        if (n == name) return true;
    return false;
}

void DirectorTest::start(const std::vector<std::string> &missing, const std::vector<std::string> &failed)
{
    static const std::vector<u8> cue = director_tone(1.0f), loop = director_tone(4.8f);
    for (u32 i = 0; i < QV_AUDIO_CUES + QV_AUDIO_LAYERS; i++) {
        const char *name = i < QV_AUDIO_CUES ? qv_audio_cue_row(i).name : qv_audio_layer_row(i - QV_AUDIO_CUES).name;
        if (listed(missing, name)) continue;
        std::string path = std::string("weather/audio/") + name + ".wav";
        fake_asset_add(&assets, path, AUDIO_FORMAT_WAV, i < QV_AUDIO_CUES ? cue : loop,
                       listed(failed, name) ? ASSET_STATE_FAILED : ASSET_STATE_READY);
    }
    AudioDevice dev = fake_audio_device(&device);
    qv_audio_init_on_device(audio.get(), &assets, &dev);
    started = true;
}

void DirectorTest::frame(f32 dt)
{
    qv_audio_frame(audio.get(), &assets, game.get(), hud.get(), &camera, &controls, &input, dt);
    // A press counts for one frame, while down stays set, so a held key does not act again.
    for (JxKeyState &k : input.keys) k.pressed = k.presses = 0;
    if (device.fail) return; // no output to drain
    u32 rate = audio->engine.sample_rate ? audio->engine.sample_rate : 48000;
    std::vector<f32> out(8192 * 2);
    u32 want = (u32)(dt * (f32)rate);
    // The buffer holds 8,192 stereo frames: 0.5 s at 48,000 Hz is 24,000, pulled as 8,192, 8,192
    // and 7,616.
    for (u32 done = 0; done < want; done += 8192) audio_output_pull(out.data(), want - done < 8192 ? want - done : 8192, 0);
    audio_output_pull(out.data(), 0, 0);
}

void DirectorTest::frames(u32 n, f32 dt)
{
    for (u32 i = 0; i < n; i++) frame(dt);
}

void DirectorTest::running()
{
    game->phase = QV_PHASE_RUNNING;
    game->world.tick = 100;
}
