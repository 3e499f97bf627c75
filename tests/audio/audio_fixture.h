// Shared pieces of the audio tests: WAV files built byte by byte, and an engine whose platform
// output runs on a fake device that the test drains by hand.
#pragma once

#include "audio/fake_assets.h"
#include "audio/fake_device.h"
#include "audio/qoa_encode.h"
#include "engine/audio/audio.h"
#include "os/audio_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One RIFF chunk; stated_size overrides the size field (the payload stays as given).
struct WavChunk {
    std::string id;
    std::vector<u8> payload;
    i64 stated_size = -1;
};

std::vector<u8> wav_fmt_payload(u16 tag, u16 channels, u32 rate, u16 bits, u16 block_align);
// "RIFF" size "WAVE" and the chunks, each padded to an even size.
std::vector<u8> wav_file(const std::vector<WavChunk> &chunks);
// A 16-bit PCM file of the interleaved samples.
std::vector<u8> wav_pcm16(const std::vector<i16> &samples, u16 channels, u32 rate);

class AudioEngineTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Initialises the engine on the fake device (once per test; SetUp does it with defaults).
    void start(const AudioInitDesc *desc);
    void stop();
    // A ready source over the given clip bytes.
    AudioSourceHandle load(const std::string &path, u32 format, const std::vector<u8> &bytes);
    // Drains frames from the output FIFO as the device thread would, and lets them all play.
    void drain(u32 frames);

    Arena *arena = nullptr;
    Allocator alloc{};
    FakeAudioDevice device;
    AudioEngine engine{};
    AssetSystem assets;
    bool started = false;
};
