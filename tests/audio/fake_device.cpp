/*
 * Counts opens and closes in the caller's struct, reached through the user pointer, so that struct
 * must outlive the returned device.
 */
#include "audio/fake_device.h"

#include "os/os_log.h"

static b32 fake_open(void *user, const AudioDeviceFormat *, u32 *device_buffer_frames)
{
    FakeAudioDevice *d = (FakeAudioDevice *)user;
    ++d->opens;
    // A failed open leaves the buffer size unwritten.
    if (d->fail) {
        JX_LOG_ERROR("os", "audio: the fake device does not open");
        return 0;
    }
    *device_buffer_frames = d->buffer_frames;
    return 1;
}

static void fake_close(void *user) { ++((FakeAudioDevice *)user)->closes; }

AudioDevice fake_audio_device(FakeAudioDevice *d) { return AudioDevice{fake_open, fake_close, d}; }
