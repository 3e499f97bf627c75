// audio.h: the audio engine. Sources (cooked WAV or QOA clips shared by path), voices that
// play them on five buses, and the mixer that renders interleaved 32-bit float stereo into
// the platform sound output once a frame.
//
// The engine lives in memory its caller owns and is used from the main thread (lane 0) only;
// the platform output's thread is the only other party, behind its FIFO. Pools never grow:
// a full source pool refuses, a full voice pool steals the oldest unprotected voice. Stale
// handles are ignored (queries give 0). Bad clip data leaves a source silent and not ready;
// a bad call argument (a bus of 5 or more) is refused with a WARN. With the output off
// nothing is mixed and the audio clock stands still.
//
// Not here: setters for the listener, the process hooks, bus ramps or pausing; the mixer
// honours those fields as they are. No call creates stream sources; the ring and QOA stream
// readers serve such sources when a caller fills them in.
#pragma once

#include "engine/assets/asset_types.h"
#include "engine/assets/assets.h"
#include "engine/audio/audio_clip.h"
#include "lib/handle.h"
#include "lib/memory.h"
#include "lib/reflect.h"

struct AudioDevice;
struct OsAsyncRead;

typedef u64 AudioSourceHandle;
typedef u64 AudioVoiceHandle;

enum AudioBus : u32 {
    AUDIO_BUS_MASTER = 0,
    AUDIO_BUS_SFX = 1,
    AUDIO_BUS_MUSIC = 2,
    AUDIO_BUS_UI = 3,
    AUDIO_BUS_VOICE = 4,
    AUDIO_BUS_COUNT = 5,
};
JX_ENUM_DECLARE(AudioBus);

enum AudioAttenModel : u32 {
    AUDIO_ATTEN_INVERSE = 0,
    AUDIO_ATTEN_LINEAR = 1,
    AUDIO_ATTEN_EXP = 2,
    AUDIO_ATTEN_NONE = 3,
};
JX_ENUM_DECLARE(AudioAttenModel);

enum { AUDIO_SOURCE_PCM = 0, AUDIO_SOURCE_STREAM = 1, AUDIO_SOURCE_QOA = 2 };
enum { AUDIO_VOICE_PLAYING = 0, AUDIO_VOICE_PAUSING = 1, AUDIO_VOICE_PAUSED = 2,
       AUDIO_VOICE_STOPPING = 3 };

// Frames in a per-voice QOA window: four of history before one QOA frame.
#define AUDIO_QOA_HISTORY 4u
#define AUDIO_QOA_WINDOW_FRAMES (AUDIO_QOA_HISTORY + QOA_FRAME_LEN + 4u)
// Bytes reserved per voice for QOA decoders: one of every channel count could be live.
#define AUDIO_QOA_RESERVE_PER_VOICE 372032u

// Double-buffered reader of QOA frames from a file (frames must all be full-size but the last).
struct AudioQoaStream {
    const char *path;    // the open file, read in ranges
    u64 file_size;
    u32 data_offset;     // first frame's byte offset
    u32 frame_size;
    u32 frame_count;
    u32 channels, sample_rate, samples;
    u8 *buffer;          // two halves of half_size bytes
    u32 half_size;
    u32 frames_per_chunk;
    u32 half_first[2];
    u32 half_count[2];   // 0: empty
    u32 current;
    OsAsyncRead *read;   // in flight, or null
    u32 read_first;
    u32 read_half;
    u64 bytes_read;
    u32 misses;
    u32 failed;
};

// One playing QOA voice's decoder; its window (AUDIO_QOA_WINDOW_FRAMES x channels of i16)
// follows the record in the same allocation.
struct AudioQoaVoiceDecoder {
    AudioQoaCursor cursor;
    AudioQoaStream *stream;
    i16 *window;
    u32 window_start; // clip frame at slot 4
    u32 window_frames;
    u32 valid;
    u32 pending;
    u32 channels;
    u32 history_valid; // slots 0-3 hold the frames before window_start (a slide, not a seek)
    AudioQoaVoiceDecoder *next_free;
};

struct AudioSource {
    u32 kind; // AUDIO_SOURCE_*
    u32 sample_rate; // 0: the device's
    u32 channels;
    u32 refs;
    u32 ready;
    AssetHandle clip;
    const i16 *pcm;
    u32 frames;
    const u8 *qoa_bytes;
    u32 qoa_size;
    AudioQoaStream *qoa_stream;
    AudioPcmRing ring;
    u32 ring_stride;     // 0: channels x 2
    u32 ring_ended;
    u32 ring_max_frames; // 0: unbounded
    u32 ring_dropped;
};

// Zero fields (or a null record) take the defaults named beside them.
struct AudioInitDesc {
    u32 max_voices;      // 128
    u32 max_real_voices; // 32
    u32 max_sources;     // 64
};

struct AudioVoiceParams {
    f32 volume;      // <= 0: 1
    f32 pitch;       // <= 0 or not finite: 1
    f32 pan;         // -1 left .. 1 right
    u32 loop;
    u32 bus;         // AudioBus, below AUDIO_BUS_COUNT
    f32 start_offset_s;
    f32 fade_in_s;
    u32 protected_;  // never stolen
    u32 virtual_mode; // when not real: 0 hold, 1 stop, 2 keep time
    f32 send;        // clamped to 0..1
    u32 spatial;
    f32 position[3];
    u32 atten;       // AudioAttenModel
    f32 min_distance; // <= 0: 5
    f32 max_distance; // <= 0: 100
};

struct AudioRamp {
    f32 from, to, delta;
    f64 start, end; // audio clock seconds
    u32 active;
};

struct AudioVoice {
    AudioSourceHandle source;
    u32 state; // AUDIO_VOICE_*
    u32 bus, loop, protected_, virtual_mode;
    u64 play_pos; // 32.32 source frames
    u64 step;     // 32.32 source frames per output frame
    u64 frames_played;
    u32 serial;   // higher is younger
    f32 volume, send, pitch, pan;
    f32 effective_gain;
    f32 gain_left, gain_right;
    f32 target_left, target_right;
    u32 spatial;
    f32 position[3];
    u32 atten;
    f32 min_distance, max_distance;
    f32 distance_gain;
    u32 tail_active;
    f32 tail_gain;
    f32 last_left, last_right;
    AudioRamp volume_ramp;
    AudioRamp fade;
    AudioQoaVoiceDecoder *qoa;
};

typedef void (*AudioProcessFn)(void *user, f32 *buffer, u32 frames, u32 sample_rate);

struct AudioEngine {
    Allocator allocator;
    AssetSystem *assets;
    u32 sample_rate;
    u32 channels;
    u32 max_real_voices;
    u64 frames_mixed, frames_submitted;
    u64 last_submit_ns, last_submit_frames, queued_after_submit;
    f64 clock;
    HandleArray<AudioVoice> voices;
    HandleArray<AudioSource> sources;
    f32 *bus_buffer[AUDIO_BUS_COUNT];
    u32 bus_capacity;
    f32 bus_gain[AUDIO_BUS_COUNT];
    f32 bus_target[AUDIO_BUS_COUNT];
    AudioRamp bus_ramp[AUDIO_BUS_COUNT];
    f32 *output;
    u32 output_capacity;
    f32 listener_position[3], listener_forward[3], listener_up[3];
    AudioProcessFn final_hook;
    AudioProcessFn bus_hook[AUDIO_BUS_COUNT]; // buses 1 to 4
    void *final_user;
    void *bus_user[AUDIO_BUS_COUNT];
    f32 *send_buffer;
    u32 send_capacity;
    AudioProcessFn send_hook;
    void *send_user;
    u32 capture[AUDIO_BUS_COUNT];
    f32 *capture_buffer[AUDIO_BUS_COUNT];
    u32 capture_capacity[AUDIO_BUS_COUNT];
    u32 captured_frames[AUDIO_BUS_COUNT];
    u32 *real_voices;
    u32 real_capacity;
    u32 play_serial;
    Arena *qoa_arena;
    AudioQoaVoiceDecoder *qoa_free[QOA_MAX_CHANNELS];
    u32 denormals_set;
    u32 initialised;
    u64 (*now_ns)(void); // monotonic clock for position queries
};

// Engine ------------------------------------------------------------------------------------

// Zeroes the engine, starts the platform output with its defaults and makes the pools.
// Returns engine. With the output off the engine works but never mixes.
AudioEngine *audio_init(AudioEngine *engine, Allocator allocator, const AudioInitDesc *desc);
// The same on a given output device (tests); a null device is the platform's own.
AudioEngine *audio_init_on_device(AudioEngine *engine, Allocator allocator,
                                  const AudioInitDesc *desc, const AudioDevice *device);
// Frees the QOA decoder arena and stops the platform output. Stop buses and release sources
// first; the pools' memory belongs to the allocator.
void audio_shutdown(AudioEngine *engine);
// Completes stream reads, then mixes as many frames as the output can take now.
void audio_update(AudioEngine *engine, f32 frame_time_s);

// Voices ------------------------------------------------------------------------------------

// Starts a voice; 0 when the source is stale, the bus is 5 or more (WARN) or every voice of a
// full pool is protected (WARN).
AudioVoiceHandle audio_play(AudioEngine *engine, AudioSourceHandle source,
                            const AudioVoiceParams *params);
// True for a live voice that is not paused (a fading voice still plays until removed).
bool audio_voice_is_playing(AudioEngine *engine, AudioVoiceHandle voice);
// Sets the volume at once and ends a running fade-in.
void audio_voice_set_volume(AudioEngine *engine, AudioVoiceHandle voice, f32 volume);
void audio_voice_set_pan(AudioEngine *engine, AudioVoiceHandle voice, f32 pan);
// Fades the voice to silence over seconds (negative: the next block) and then removes it.
void audio_voice_fade_out(AudioEngine *engine, AudioVoiceHandle voice, f32 seconds);
// The source frame heard now (the mixer runs ahead by the frames queued in the output).
u64 audio_voice_position(AudioEngine *engine, AudioVoiceHandle voice);
// Removes a voice at once and drops its source reference.
void audio_voice_stop(AudioEngine *engine, AudioVoiceHandle voice);

// Buses -------------------------------------------------------------------------------------

// Every voice on the bus (bus 0: every voice) is removed by the next block.
void audio_stop_bus(AudioEngine *engine, u32 bus);
// The bus gain from the next block on, as a step.
void audio_bus_set_volume(AudioEngine *engine, u32 bus, f32 gain);
// Copies the bus's own mix of each block, before its gain, into its capture buffer.
void audio_bus_set_capture(AudioEngine *engine, u32 bus, u32 on);
// The captured interleaved samples of the last block; null and 0 when capture is off.
const f32 *audio_bus_captured(AudioEngine *engine, u32 bus, u32 *out_frames);

// Mixer -------------------------------------------------------------------------------------

// Renders and submits one block of frames frames.
void audio_mix(AudioEngine *engine, f32 frame_time_s, u32 frames);
// Chooses the loudest voices of this block into real_voices; returns how many.
u32 audio_select_real_voices(AudioEngine *engine, u32 frames);
// A ramp's value at clock; switches it off once clock reaches its end.
f32 audio_ramp_eval(AudioRamp *ramp, f64 clock);

// Sources -----------------------------------------------------------------------------------

// Requests the clip (an "AudioClipBlobAsset") and shares one source per clip; 0 when the
// pool is full (WARN, the asset reference is given back).
AudioSourceHandle audio_load_source(AudioEngine *engine, AssetSystem *assets, const char *path);
// Fills every waiting source whose clip has become ready. Once a frame, before plays.
void audio_poll_sources(AudioEngine *engine, AssetSystem *assets);
// Points the source at the clip's audio bytes; false for missing, empty or unreadable data.
bool audio_source_from_clip(AudioSource *source, const AudioClipBlobAsset *clip,
                            AssetSystem *assets);
// Drops one reference; the last frees the source and releases its clip.
void audio_release_source(AudioEngine *engine, AudioSourceHandle source);
u32 audio_source_sample_rate(AudioEngine *engine, AudioSourceHandle source);

// Per-voice QOA decoding --------------------------------------------------------------------

// A cleared decoder for channels (1..8) over a QOA file in memory (or a stream); null with an
// ERROR for a bad channel count, null when the file will not open.
AudioQoaVoiceDecoder *audio_get_qoa_decoder(AudioEngine *engine, const u8 *bytes, u32 size,
                                            u32 channels, AudioQoaStream *stream);
// Puts a decoder back on the free list of its channel count.
void audio_put_qoa_decoder(AudioEngine *engine, AudioQoaVoiceDecoder *decoder);
// The first clip frame the window holds: its history counts once a slide has filled it.
static inline u64 audio_qoa_voice_first_frame(const AudioQoaVoiceDecoder *d)
{
    return d->history_valid ? (u64)d->window_start - AUDIO_QOA_HISTORY : d->window_start;
}

// The window's samples of clip frames index - 1 .. index + 2 when it holds all four and none
// needs wrapping or clamping (the common case of a cubic read), else null.
static inline const i16 *audio_qoa_voice_span(const AudioQoaVoiceDecoder *d, i64 index,
                                              u32 clip_frames)
{
    if (!d->valid || d->pending || index < 1 || index + 2 >= (i64)clip_frames) return nullptr;
    if ((u64)(index - 1) < audio_qoa_voice_first_frame(d) || (u64)index + 2 >= (u64)d->window_start + d->window_frames)
        return nullptr;
    return d->window + (u64)(index - 1 - (i64)d->window_start + AUDIO_QOA_HISTORY) * d->channels;
}
void audio_qoa_voice_seek(AudioQoaVoiceDecoder *decoder, u32 channels, u32 qoa_frame);
void audio_qoa_voice_ensure(AudioQoaVoiceDecoder *decoder, u32 channels, u32 clip_frames,
                            u32 loop, u32 frame);
f32 audio_qoa_voice_sample(AudioQoaVoiceDecoder *decoder, u32 channels, u32 clip_frames,
                           i64 frame, u32 channel, u32 loop);
f32 audio_qoa_voice_sample_cubic(AudioQoaVoiceDecoder *decoder, u32 channels, u32 clip_frames,
                                 i64 index, f32 fraction, u32 channel, u32 loop);

// QOA file stream ---------------------------------------------------------------------------

// The bytes of frame `frame` when a half holds it (and prefetches the next chunk in its last
// quarter); null (a miss, which starts a read) otherwise, or for a failed stream.
const u8 *audio_qoa_stream_frame(AudioQoaStream *stream, u32 frame, u32 *out_bytes);
// Starts reading a chunk of frames from first into a half.
void audio_qoa_stream_read_chunk(AudioQoaStream *stream, u32 half, u32 first);
// Completes the read in flight when it has finished.
void audio_qoa_stream_poll(AudioQoaStream *stream);
