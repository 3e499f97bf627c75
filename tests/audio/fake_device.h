// A sound device for the audio tests: opens and closes, and the test plays its thread.
#pragma once

#include "os/audio_output.h"

struct FakeAudioDevice {
    u32 opens = 0, closes = 0;
    u32 buffer_frames = 2048;
    b32 fail = 0; // the device does not open: the output stays off
};
AudioDevice fake_audio_device(FakeAudioDevice *d);
