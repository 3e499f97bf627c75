// A scripted shift heard through the director: Flash Flood Friday played with its solution at
// speed 4 in frames of 0.1 s, over the game's own clips on the engine's fake device. The mix is
// kept as test-output/director_flash_flood.wav for listening.
#include "director_fixture.h"

#include "os/audio_output.h"
#include "os/os_file.h"

#include <math.h>
#include <stdlib.h>

// Each pass steps the game, then the director, then pulls 0.1 s of sound, so game, score and mix
// stay in step; the log and the mix are judged after the loop.
TEST(DirectorShift, flash_flood_solution_is_scored_and_filed)
{
    const char *sounds = getenv("JX_SOUND_DIR");
    ASSERT_TRUE(sounds && *sounds) << "JX_SOUND_DIR names the synthesised clips";
    TempFolder data;
    ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());

    AssetSystem assets;
    for (u32 i = 0; i < QV_AUDIO_CUES + QV_AUDIO_LAYERS; i++) {
        const char *name = i < QV_AUDIO_CUES ? qv_audio_cue_row(i).name : qv_audio_layer_row(i - QV_AUDIO_CUES).name;
        std::string file = std::string(sounds) + "/" + name + ".wav";
        // One scratch arena for each clip: the bytes are copied into the vector before the arena
        // is destroyed, so the asset does not point into freed memory.
        Arena *scratch = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
        Allocator alloc;
        arena_allocator(&alloc, scratch);
        OsFileData d = os_read_file(file.c_str(), &alloc);
        ASSERT_TRUE(d.ok) << file;
        fake_asset_add(&assets, std::string("weather/audio/") + name + ".wav", AUDIO_FORMAT_WAV,
                       std::vector<u8>((const u8 *)d.data, (const u8 *)d.data + d.size));
        arena_destroy(scratch);
    }

    std::unique_ptr<QvGame> game(new QvGame{});
    std::unique_ptr<QvHudState> hud(new QvHudState{});
    hud->toast.age = 100.0f;
    std::unique_ptr<QvAudioDirector> audio(new QvAudioDirector{});
    FakeAudioDevice device;
    AudioDevice dev = fake_audio_device(&device);
    LogWatch log;
    qv_audio_init_on_device(audio.get(), &assets, &dev);

    game->scenario = 1;
    game->scripted = 1;
    game->solution_replay = 1;
    qv_reset(game.get(), 0);
    game->speed = 4;
    QvAudioCamera camera{{0, 0, 0, 1}, {80, 60, 120}};
    QvAudioControls controls{0, 1};
    JxInputState input{};
    std::vector<i16> mix;
    std::vector<f32> out(4410 * 2);
    u32 stats = 0;
    std::string text;
    // Ends once the closed shift has run on for 8 s, which leaves room for the closing cues; 1,400
    // frames of 0.1 s cap the run at 140 s if it does not close.
    for (u32 frame = 0; frame < 1400 && !(game->phase == QV_PHASE_CLOSED && audio->closed_time > 8.0f); frame++) {
        // Frame 20 is 2 s in, so the director has already run on the waiting game.
        if (frame == 20) game->start_request = 1;
        qv_tick(game.get(), 0.1f);
        qv_audio_frame(audio.get(), &assets, game.get(), hud.get(), &camera, &controls, &input, 0.1f);
        // 4,410 stereo frames are 0.1 s at 44,100 Hz, the same step the game and the director
        // took.
        audio_output_pull(out.data(), 4410, 0);
        // Clamped before the conversion, since an overshoot would not fit in 16 bits. A clamped
        // sample becomes 32,767 either side of zero, a peak of exactly 1.0, and fails the peak
        // check below.
        for (f32 s : out) mix.push_back((i16)lrintf(fmaxf(-1.0f, fminf(1.0f, s)) * 32767.0f));
    }
    text = log.text();
    // Stepping one past each match keeps find from returning the same one again.
    for (size_t at = 0; (at = text.find("| master rms", at)) != std::string::npos; at++) stats++;

    EXPECT_NE(text.find("audio: score layer music_willow joins"), std::string::npos);
    EXPECT_NE(text.find("audio: results approved (new best"), std::string::npos) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    EXPECT_GE(stats, 15u); // a line every 5 s over about 100 s
    EXPECT_NE(text.find("layers 0 voices"), 0u);

    f32 peak = 0.0f;
    f64 sum = 0.0;
    for (i16 s : mix) {
        peak = fmaxf(peak, fabsf((f32)s / 32767.0f));
        sum += (f64)s * s;
    }
    f64 rms = sqrt(sum / (f64)(mix.empty() ? 1 : mix.size())) / 32767.0;
    EXPECT_GT(rms, 0.001) << "the mix is silent";
    EXPECT_LT(peak, 1.0f) << "the mix reaches full scale";
    std::vector<u8> wav = wav_pcm16(mix, 2, 44100);
    os_make_directory("test-output");
    EXPECT_TRUE(os_write_file("test-output/director_flash_flood.wav", wav.data(), wav.size()));
    qv_audio_shutdown(audio.get());
}
