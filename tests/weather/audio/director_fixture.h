// The audio director on the engine's fake device and the in-memory asset system, with a game
// and a HUD record the test sets by hand. Each frame drains what the mixer made, as the device
// thread would, so voices advance with the director's clock.
#pragma once

#include "audio/audio_fixture.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "weather/audio/qv_audio.h"
#include "weather/hud/qv_hud.h"
#include "weather/rules/qv_game.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A clip of the given length: a quiet tone, mono, 22,050 Hz.
std::vector<u8> director_tone(f32 seconds);

class DirectorTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Registers the 65 clips (skipping those named in missing, failing those in failed) and
    // starts the director.
    void start(const std::vector<std::string> &missing = {}, const std::vector<std::string> &failed = {});
    void frame(f32 dt = 0.1f);
    void frames(u32 n, f32 dt = 0.1f);
    // A running shift of case file 1 on the director's side: phase 1, tick 100.
    void running();
    AudioVoice *voice(AudioVoiceHandle h) { return handle_array_get(&audio->engine.voices, h); }

    TempFolder data;
    ScopedEnv data_home{"XDG_DATA_HOME", data.path().c_str()};
    AssetSystem assets;
    FakeAudioDevice device;
    std::unique_ptr<QvAudioDirector> audio;
    std::unique_ptr<QvGame> game;
    std::unique_ptr<QvHudState> hud;
    QvAudioCamera camera{{0, 0, 0, 1}, {80, 20, 48}};
    QvAudioControls controls{};
    JxInputState input{};
    bool started = false;
};
