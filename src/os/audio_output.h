// audio_output.h: the device-independent half of the sound output (os_audio.h): the start-up
// checks, the FIFO, the staging block the device pulls from, the played-segment history and
// the counters. The device itself sits behind AudioDevice, so the whole output can run
// against a fake device; os_audio_init plugs in the real one.
#pragma once

#include "lib/base.h"
#include "os/os_audio.h"

// Entries of the played-segment history.
#define AUDIO_HISTORY_MAX 32u

// What the device is opened with: 32-bit float samples, interleaved.
struct AudioDeviceFormat {
    u32 sample_rate;
    u32 channels;
    u32 buffer_frames; // device buffer asked for
};

// The edge to an output device.
struct AudioDevice {
    // Opens and starts the device; from then on its thread calls audio_output_pull until close
    // returns. Sets the device's buffer in frames and returns 1, or logs one ERROR and returns 0.
    b32 (*open)(void *user, const AudioDeviceFormat *format, u32 *device_buffer_frames);
    // Stops the device and its thread.
    void (*close)(void *user);
    void *user;
};

// os_audio_init with the given device.
void audio_output_init(const OsAudioDesc *desc, const AudioDevice *device);

// The device thread: writes frames interleaved frames to out (silence where the FIFO could not
// supply a whole block). padding is what the device still had queued, in frames, before this
// call; it cannot exceed the device buffer (fatal assertion).
void audio_output_pull(f32 *out, u32 frames, u32 padding);
