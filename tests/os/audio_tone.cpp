// Plays one second of a 440 Hz tone at amplitude 0.5 on the default output, then half a second
// of silence, and prints the counters. Exit code 1 when the output does not start or the
// frames do not play within a minute (a hang guard: the device thread plays in its own time).
#include "os/os_audio.h"
#include "os/os_time.h"

#include <math.h>
#include <stdio.h>

#include <vector>

int main()
{
    os_time_init();
    os_audio_init(nullptr);
    if (os_audio_frames_writable() == 0) {
        fprintf(stderr, "audio_tone: the output did not start\n");
        return 1;
    }
    const u32 rate = os_audio_sample_rate(), channels = OS_AUDIO_DEFAULT_CHANNELS;
    const u32 block = OS_AUDIO_DEFAULT_BUFFER_FRAMES;
    // The device takes whole blocks only, so the tone is padded with silence to the next one.
    const u32 frames = (rate + block - 1) / block * block;
    std::vector<f32> samples((size_t)frames * channels, 0.0f);
    for (u32 i = 0; i < rate; ++i) {
        f32 v = 0.5f * (f32)sin(2.0 * M_PI * 440.0 * i / rate);
        for (u32 c = 0; c < channels; ++c) samples[(size_t)i * channels + c] = v;
    }

    const u64 deadline = os_now_ns() + 60'000'000'000ull;
    u32 sent = 0;
    while (sent < frames && os_now_ns() < deadline) {
        u32 n = (u32)os_audio_frames_writable();
        if (n > frames - sent) n = frames - sent;
        if (n) sent += os_audio_submit(samples.data() + (size_t)sent * channels, n);
        else os_sleep_us(2000);
    }
    while (os_audio_frames_queued() > 0 && os_now_ns() < deadline) os_sleep_us(2000);
    const u64 tone_end = os_audio_frames_played();
    while (os_audio_frames_played() < tone_end + rate / 2 && os_now_ns() < deadline) {
        os_sleep_us(2000);
    }
    const b32 done = sent == frames && os_audio_frames_queued() == 0 &&
                     os_audio_frames_played() >= tone_end + rate / 2;
    printf("submitted %u written %llu played %llu queued %llu\n", sent,
           (unsigned long long)os_audio_frames_written(), (unsigned long long)os_audio_frames_played(),
           (unsigned long long)os_audio_frames_queued());
    os_audio_shutdown();
    return done ? 0 : 1;
}
