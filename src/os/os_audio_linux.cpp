// The sound output's device: the default SDL2 audio device, 32-bit float, opened without
// allowed changes so SDL converts to whatever the hardware takes. SDL's audio thread runs the
// callback, which is where the device pulls from the FIFO.
#include "os/audio_output.h"
#include "os/os_audio.h"
#include "os/os_log.h"

#include <SDL.h>

#include <string.h>

struct SdlAudioDevice {
    SDL_AudioDeviceID id;
    u32 period_frames; // frames SDL asks for per callback
    u32 bytes_per_frame;
};

static SdlAudioDevice g_sdl_audio;

static void SDLCALL sdl_audio_callback(void *user, Uint8 *stream, int len)
{
    SdlAudioDevice *dev = (SdlAudioDevice *)user;
    u32 frames = (u32)len / dev->bytes_per_frame;
    // SDL2 does not say how much of what it was given is still queued in the device. Estimate
    // it as one device period: the block handed over at the previous callback is playing now.
    audio_output_pull((f32 *)stream, frames, dev->period_frames);
    u32 done = frames * dev->bytes_per_frame;
    if ((u32)len > done) memset(stream + done, 0, (size_t)((u32)len - done));
}

static b32 sdl_audio_open(void *user, const AudioDeviceFormat *format, u32 *device_buffer_frames)
{
    SdlAudioDevice *dev = (SdlAudioDevice *)user;
    if (format->channels > 255 || format->sample_rate > 0x7FFFFFFFu) {
        JX_LOG_ERROR("os", "audio: SDL_OpenAudioDevice failed (% channels at % Hz)",
                     format->channels, format->sample_rate);
        return 0;
    }
    // The platform layer handles SIGINT and SIGTERM itself; a host that wants SDL's handlers
    // can still ask for them with a hint of its own.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        JX_LOG_ERROR("os", "audio: SDL_InitSubSystem failed (%)", SDL_GetError());
        return 0;
    }
    SDL_AudioSpec want;
    memset(&want, 0, sizeof want);
    want.freq = (int)format->sample_rate;
    want.format = AUDIO_F32SYS;
    want.channels = (Uint8)format->channels;
    want.samples = (Uint16)(format->buffer_frames > 32768u ? 32768u : format->buffer_frames);
    want.callback = sdl_audio_callback;
    want.userdata = dev;
    SDL_AudioSpec have;
    memset(&have, 0, sizeof have);
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        JX_LOG_ERROR("os", "audio: SDL_OpenAudioDevice failed (%)", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    dev->id = id;
    dev->bytes_per_frame = format->channels * 4u;
    dev->period_frames = have.samples ? have.samples : want.samples;
    *device_buffer_frames = dev->period_frames;
    SDL_PauseAudioDevice(id, 0);
    return 1;
}

static void sdl_audio_close(void *user)
{
    SdlAudioDevice *dev = (SdlAudioDevice *)user;
    // Returns once SDL's audio thread has ended, so no callback runs after it.
    SDL_CloseAudioDevice(dev->id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    *dev = SdlAudioDevice{};
}

void os_audio_init(const OsAudioDesc *desc)
{
    AudioDevice device = {sdl_audio_open, sdl_audio_close, &g_sdl_audio};
    audio_output_init(desc, &device);
}
