// The sound output's device: the default SDL2 audio device, 32-bit float, opened without
// allowed changes so SDL converts to whatever the hardware takes. SDL's audio thread runs the
// callback, which is where the device pulls from the FIFO.
//
// No device at all is normal on a server or under a virtual display: the output then opens on
// SDL's dummy driver, which takes the frames at the device's pace and plays nothing, so the
// mixer and everything timed by it run as they would with sound.
#include "os/audio_output.h"
#include "os/os_audio.h"
#include "os/os_log.h"

#include <SDL.h>

#include <dlfcn.h>
#include <string.h>

struct SdlAudioDevice {
    SDL_AudioDeviceID id;
    u32 period_frames; // frames SDL asks for per callback
    u32 bytes_per_frame;
};

static SdlAudioDevice g_sdl_audio;

static void alsa_silent(const char *, int, const char *, int, const char *, ...) {}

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

// ALSA reports a missing card on standard error, several lines per attempt, from inside SDL's
// probe. The library is loaded here first (SDL later gets the same copy) and told to stay quiet;
// SDL's own result still says what went wrong. A machine without ALSA skips this.
static void quiet_alsa(void)
{
    static u32 done = 0;
    if (done) return;
    done = 1;
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    typedef void (*ErrorHandler)(const char *, int, const char *, int, const char *, ...);
    typedef int (*SetHandler)(ErrorHandler);
    SetHandler set = (SetHandler)dlsym(alsa, "snd_lib_error_set_handler");
    if (set) set(alsa_silent);
    // Kept loaded: unloading would drop the handler before SDL loads the library.
}

// Opens the device on the driver SDL picks (driver null) or on the one named. 0 with SDL's
// reason in why (capacity 256) when the driver or the device fails.
static b32 open_on(SdlAudioDevice *dev, const SDL_AudioSpec *want, const char *driver, char *why)
{
    if (driver) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    b32 opened = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        fmt_buf(why, 256, "SDL_InitSubSystem failed (%)", SDL_GetError());
    } else {
        SDL_AudioSpec have;
        memset(&have, 0, sizeof have);
        SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, want, &have, 0);
        if (id == 0) {
            fmt_buf(why, 256, "SDL_OpenAudioDevice failed (%)", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        } else {
            dev->id = id;
            dev->period_frames = have.samples ? have.samples : want->samples;
            opened = 1;
        }
    }
    if (driver) SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    return opened;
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
    quiet_alsa();
    SDL_AudioSpec want;
    memset(&want, 0, sizeof want);
    want.freq = (int)format->sample_rate;
    want.format = AUDIO_F32SYS;
    want.channels = (Uint8)format->channels;
    want.samples = (Uint16)(format->buffer_frames > 32768u ? 32768u : format->buffer_frames);
    want.callback = sdl_audio_callback;
    want.userdata = dev;
    dev->bytes_per_frame = format->channels * 4u;
    char why[256];
    if (!open_on(dev, &want, nullptr, why)) {
        JX_LOG_WARN("os", "audio: no output device; the game runs silent");
        JX_LOG_INFO("os", "audio: %", (const char *)why);
        if (!open_on(dev, &want, "dummy", why)) {
            JX_LOG_ERROR("os", "audio: the silent output failed too: %", (const char *)why);
            *dev = SdlAudioDevice{};
            return 0;
        }
    }
    *device_buffer_frames = dev->period_frames;
    SDL_PauseAudioDevice(dev->id, 0);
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
