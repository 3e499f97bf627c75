// The engine object, the play call, the voice and bus setters and the per-frame update.
#include "engine/audio/audio.h"

#include "os/audio_output.h"
#include "os/os_audio.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <math.h>
#include <string.h>

// Above this a pitch only makes the step overflow; nothing audible is lost.
#define AUDIO_MAX_PITCH 64.0f
#define AUDIO_PI_4 0.78539816339744830962f

// The values index the engine's per-bus arrays. Master is 0, so the mixer's loops over the other
// buses start at 1, and AUDIO_BUS_COUNT is the bound the bus calls test against, not a bus to play
// on.
JX_ENUM_DEFINE(AudioBus, "AudioBus", {"AUDIO_BUS_MASTER", 0}, {"AUDIO_BUS_SFX", 1},
               {"AUDIO_BUS_MUSIC", 2}, {"AUDIO_BUS_UI", 3}, {"AUDIO_BUS_VOICE", 4},
               {"AUDIO_BUS_COUNT", 5});
// The mixer's distance_gain picks its curve by these values; anything other than linear, exp or
// none takes the inverse branch.
JX_ENUM_DEFINE(AudioAttenModel, "AudioAttenModel", {"AUDIO_ATTEN_INVERSE", 0},
               {"AUDIO_ATTEN_LINEAR", 1}, {"AUDIO_ATTEN_EXP", 2}, {"AUDIO_ATTEN_NONE", 3});

// Clears the whole object first, so calling it on a running engine would drop that engine's
// buffers and pools without freeing them. The allocator copy has to be stored before the two
// handle arrays are set up, because they are given a pointer to it.
AudioEngine *audio_init_on_device(AudioEngine *engine, Allocator allocator,
                                  const AudioInitDesc *desc, const AudioDevice *device)
{
    memset((void *)engine, 0, sizeof *engine);
    AudioInitDesc d = desc ? *desc : AudioInitDesc{};
    if (d.max_voices == 0) d.max_voices = 128;
    if (d.max_real_voices == 0) d.max_real_voices = 32;
    if (d.max_sources == 0) d.max_sources = 64;

    if (device)
        audio_output_init(nullptr, device);
    else
        os_audio_init(nullptr);
    engine->allocator = allocator;
    // Read after the device is opened above; audio_play derives every voice's step from this rate.
    engine->sample_rate = os_audio_sample_rate();
    engine->channels = 2;
    engine->max_real_voices = d.max_real_voices;
    handle_array_init(&engine->voices, &engine->allocator, d.max_voices, d.max_voices);
    handle_array_init(&engine->sources, &engine->allocator, d.max_sources, d.max_sources);
    // Gain and target both start at unity, since the cleared memory would otherwise mute each bus.
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) {
        engine->bus_gain[b] = 1.0f;
        engine->bus_target[b] = 1.0f;
    }
    engine->play_serial = 1;
    // The listener starts looking down -Z with +Y up, which makes spatial_factors compute +X as
    // its right. Zero vectors would give no right direction and so no panning.
    engine->listener_forward[2] = -1.0f;
    engine->listener_up[1] = 1.0f;
    // The mixer stamps each submit through this pointer and audio_voice_position subtracts that
    // stamp from a second reading, so both must come from the same clock.
    engine->now_ns = os_now_ns;
    engine->initialised = 1;
    return engine;
}

AudioEngine *audio_init(AudioEngine *engine, Allocator allocator, const AudioInitDesc *desc)
{
    return audio_init_on_device(engine, allocator, desc, nullptr);
}

// An allocator without a free callback is accepted; its blocks then simply stay with it.
static void free_block(AudioEngine *engine, void *p)
{
    if (p && engine->allocator.free) engine->allocator.free(engine->allocator.user, p);
}

// Clearing initialised at the end makes a second call return at once and turns the other calls
// into no-ops. The platform output is shut down before the mix buffers are freed.
void audio_shutdown(AudioEngine *engine)
{
    if (!engine || !engine->initialised) return;
    if (engine->qoa_arena) arena_destroy(engine->qoa_arena);
    engine->qoa_arena = nullptr;
    memset(engine->qoa_free, 0, sizeof engine->qoa_free);
    os_audio_shutdown();
    free_block(engine, engine->voices.block);
    free_block(engine, engine->sources.block);
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) {
        free_block(engine, engine->bus_buffer[b]);
        free_block(engine, engine->capture_buffer[b]);
    }
    free_block(engine, engine->output);
    free_block(engine, engine->send_buffer);
    free_block(engine, engine->real_voices);
    engine->initialised = 0;
}

// Streams are polled before the mix. When the output has no room the mix is skipped, and with it
// the step of the engine clock.
void audio_update(AudioEngine *engine, f32 frame_time_s)
{
    if (!engine || !engine->initialised) return;
    for (u32 i = 0; i < engine->sources.count; ++i)
        if (engine->sources.items[i].qoa_stream)
            audio_qoa_stream_poll(engine->sources.items[i].qoa_stream);
    u64 writable = os_audio_frames_writable();
    if (writable > 0) audio_mix(engine, frame_time_s, writable > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)writable);
}

// Voices ---------------------------------------------------------------------------------------

static AudioVoice *voice_get(AudioEngine *engine, AudioVoiceHandle voice)
{
    if (!engine || !engine->initialised) return nullptr;
    return handle_array_get(&engine->voices, voice);
}

// The source handle is copied out first because v must not be used once the voice is removed.
// Releasing the source comes last and gives back the reference audio_play took.
void audio_voice_stop(AudioEngine *engine, AudioVoiceHandle handle)
{
    AudioVoice *v = voice_get(engine, handle);
    if (!v) return;
    audio_put_qoa_decoder(engine, v->qoa);
    AudioSourceHandle source = v->source;
    handle_array_remove(&engine->voices, handle);
    audio_release_source(engine, source);
}

// Steals the oldest unprotected voice; false when every voice is protected.
static bool steal_voice(AudioEngine *engine)
{
    HandleArray<AudioVoice> *pool = &engine->voices;
    u32 oldest = HANDLE_SLOT_NONE;
    for (u32 i = 0; i < pool->count; ++i)
        if (!pool->items[i].protected_ &&
            (oldest == HANDLE_SLOT_NONE || pool->items[i].serial < pool->items[oldest].serial))
            oldest = i;
    if (oldest == HANDLE_SLOT_NONE) return false;
    audio_voice_stop(engine, handle_array_handle_at(pool, oldest));
    return true;
}

// Puts a new voice at `seconds` into its source and clears what the previous position left.
static void voice_seek_start(AudioVoice *v, const AudioSource *s, f32 seconds)
{
    f64 rate = s->sample_rate ? (f64)s->sample_rate : 44100.0;
    f64 t = seconds > 0.0f ? (f64)seconds : 0.0;
    if (t > s->frames / rate) t = s->frames / rate;
    f64 f = rate * t;
    // An offset past the end is clamped to the last frame, so the voice still has one frame to
    // read; an empty source stays at 0.
    f64 last = s->frames ? (f64)(s->frames - 1) : 0.0;
    if (f > last) f = last;
    u64 whole = (u64)f;
    // Positions are 32.32 fixed point: frame 2.25 becomes 2 in the high word and 0x40000000 in the
    // low word.
    v->play_pos = (whole << 32) | (u64)((f - (f64)whole) * 4294967296.0);
    v->frames_played = whole;
    v->tail_active = 0;
    v->tail_gain = 0.0f;
    v->last_left = v->last_right = 0.0f;
    // The decoder has to follow the new position in units of QOA frames: sample frame 12,000 lies
    // in QOA frame 2, as 12,000 / 5,120 is 2.34.
    if (v->qoa) audio_qoa_voice_seek(v->qoa, v->qoa->channels, (u32)(whole / QOA_FRAME_LEN));
}

AudioVoiceHandle audio_play(AudioEngine *engine, AudioSourceHandle source,
                            const AudioVoiceParams *params)
{
    if (!engine || !engine->initialised) return 0;
    AudioSource *s = handle_array_get(&engine->sources, source);
    if (!s) return 0;
    AudioVoiceParams p = params ? *params : AudioVoiceParams{};
    if (p.bus >= AUDIO_BUS_COUNT) {
        JX_LOG_WARN("engine", "audio: bus % does not exist, the voice is not played", p.bus);
        return 0;
    }
    // Zero means "use the default" here, so a volume of 0 starts at full volume;
    // audio_voice_set_volume takes 0 literally.
    if (p.max_distance <= 0.0f) p.max_distance = 100.0f;
    if (p.volume <= 0.0f) p.volume = 1.0f;
    // Written as a negated comparison so that NaN is replaced too.
    if (!(p.pitch > 0.0f) || !isfinite(p.pitch)) p.pitch = 1.0f;
    if (p.min_distance <= 0.0f) p.min_distance = 5.0f;

    if (engine->voices.count >= engine->voices.capacity && !steal_voice(engine)) {
        JX_LOG_WARN("engine", "audio: voice pool full, all protected");
        return 0;
    }
    // Stealing may have freed the last reference of another source, never of this one: the
    // caller's load holds it. The record may have moved, so look it up again.
    s = handle_array_get(&engine->sources, source);
    if (!s) return 0;
    u32 loop = p.loop;
    if (loop && s->kind == AUDIO_SOURCE_STREAM) {
        JX_LOG_WARN("engine", "audio: loop ignored on a stream voice (no stable content start "
                              "to loop back to)");
        loop = 0;
    }

    AudioVoice v{};
    v.source = source;
    v.state = AUDIO_VOICE_PLAYING;
    v.bus = p.bus;
    v.loop = loop;
    v.protected_ = p.protected_;
    v.virtual_mode = p.virtual_mode;
    v.volume = p.volume;
    v.pitch = p.pitch;
    v.pan = p.pan;
    v.spatial = p.spatial;
    memcpy(v.position, p.position, sizeof v.position);
    v.atten = p.atten;
    v.min_distance = p.min_distance;
    v.max_distance = p.max_distance;
    v.send = p.send < 0.0f ? 0.0f : p.send > 1.0f ? 1.0f : p.send;
    // NaN fails both comparisons of the clamp above and arrives here unchanged; this turns it into
    // 0.
    if (!(v.send >= 0.0f)) v.send = 0.0f;
    // Serials grow with each play: the lowest marks the oldest voice for stealing and wins ties in
    // the mixer's ranking.
    v.serial = engine->play_serial++;
    f64 rate = s->sample_rate ? (f64)s->sample_rate : (f64)engine->sample_rate;
    f64 device = engine->sample_rate ? (f64)engine->sample_rate : 1.0;
    f32 pitch = v.pitch < AUDIO_MAX_PITCH ? v.pitch : AUDIO_MAX_PITCH;
    // Source frames per output frame in 32.32 fixed point: 44,100 Hz on a 48,000 Hz device at
    // pitch 1 gives 0.91875 x 2^32. Converting a double of 2^64 or more to u64 is undefined, so
    // the next line caps it at the largest double below that.
    f64 step = (f64)pitch * rate / device * 4294967296.0;
    v.step = step >= 18446744073709549568.0 ? 0xFFFFFFFFFFFFF800ull : (u64)step;

    // Maps pan -1..1 to an angle of 0..pi/2, which keeps the summed power constant: -1 is left
    // only, 0 gives about 0.707 on both sides, 1 is right only.
    f32 angle = AUDIO_PI_4 + v.pan * AUDIO_PI_4;
    v.target_left = cosf(angle) * v.volume;
    v.target_right = sinf(angle) * v.volume;
    if (p.fade_in_s > 0.0f) {
        v.volume_ramp = AudioRamp{0.0f, v.volume, v.volume, engine->clock,
                                  engine->clock + p.fade_in_s, 1};
        v.volume = 0.0f;
    }
    // With a fade or an offset the channel gains start at 0 and mix_voice raises them over the
    // first block, avoiding a click in mid-waveform. A plain start keeps full gain so that its
    // attack is not softened.
    bool ramp_in = p.fade_in_s > 0.0f || p.start_offset_s > 0.0f;
    v.gain_left = ramp_in ? 0.0f : v.target_left;
    v.gain_right = ramp_in ? 0.0f : v.target_right;
    if (s->kind == AUDIO_SOURCE_QOA) {
        v.qoa = audio_get_qoa_decoder(engine, s->qoa_bytes, s->qoa_size, s->channels,
                                      s->qoa_stream);
        if (!v.qoa) JX_LOG_WARN("engine", "audio: QOA voice decode init failed, will play silent");
    }
    // Must follow the decoder setup, because the seek also moves v.qoa. Streams have no fixed
    // start to measure an offset from.
    if (p.start_offset_s > 0.0f && s->kind != AUDIO_SOURCE_STREAM)
        voice_seek_start(&v, s, p.start_offset_s);
    s->refs++;
    return handle_array_insert(&engine->voices, v);
}

// A voice that is still fading towards a pause or a stop counts as playing.
bool audio_voice_is_playing(AudioEngine *engine, AudioVoiceHandle voice)
{
    AudioVoice *v = voice_get(engine, voice);
    return v && v->state != AUDIO_VOICE_PAUSED;
}

void audio_voice_set_volume(AudioEngine *engine, AudioVoiceHandle voice, f32 volume)
{
    AudioVoice *v = voice_get(engine, voice);
    if (!v) return;
    v->volume = volume;
    // An active ramp would overwrite the new volume in the next block.
    v->volume_ramp.active = 0;
}

void audio_voice_set_pan(AudioEngine *engine, AudioVoiceHandle voice, f32 pan)
{
    AudioVoice *v = voice_get(engine, voice);
    // Used from the next block on, and only while the voice is not spatial; a spatial voice gets
    // its sides from the listener.
    if (v) v->pan = pan;
}

// A fade to silence from now over seconds; the mixer removes the voice at its end.
static void voice_fade_to_stop(AudioVoice *v, f64 clock, f32 seconds)
{
    v->state = AUDIO_VOICE_STOPPING;
    // With zero or negative seconds the ramp ends at the current clock, so the next block
    // evaluates it to 0. A voice being mixed then still glides to silence across that block
    // instead of being cut.
    v->fade = AudioRamp{1.0f, 0.0f, -1.0f, clock, clock + (seconds > 0.0f ? seconds : 0.0f), 1};
}

void audio_voice_fade_out(AudioEngine *engine, AudioVoiceHandle voice, f32 seconds)
{
    AudioVoice *v = voice_get(engine, voice);
    if (v) voice_fade_to_stop(v, engine->clock, seconds);
}

// Estimates the source frame being heard: play_pos is where mixing has got to, so the frames
// queued at the last submit are taken off and those played since are added back. With play_pos
// 4,800, 1,000 queued, step 1 and 240 played, the answer is 4,040. Streams report 0, as the mixer
// keeps cutting their play_pos back.
u64 audio_voice_position(AudioEngine *engine, AudioVoiceHandle voice)
{
    AudioVoice *v = voice_get(engine, voice);
    if (!v) return 0;
    AudioSource *s = handle_array_get(&engine->sources, v->source);
    if (s && s->kind == AUDIO_SOURCE_STREAM) return 0;
    u64 e = 0;
    if (engine->frames_submitted > 0) {
        // The frames played since the submit are the smallest of three bounds: the block's length,
        // the time passed times the rate, and how far the queue has shrunk.
        e = engine->last_submit_frames;
        u64 ns = engine->now_ns() - engine->last_submit_ns;
        f64 by_time = (f64)engine->sample_rate * ((f64)ns / 1e9);
        if ((f64)e > by_time) e = (u64)by_time;
        u64 queued = os_audio_frames_queued();
        u64 drained = engine->queued_after_submit > queued ? engine->queued_after_submit - queued : 0;
        if (e > drained) e = drained;
    }
    u64 p = v->play_pos + e * v->step;
    u64 q = engine->queued_after_submit * v->step;
    if (p >= q) return (p - q) >> 32;
    // The heard position lies before frame 0, so a loop counts back from its end: 10 minus 30
    // queued frames in a clip of 100 gives back = 20 and returns 80.
    u64 h = p >> 32, qf = q >> 32;
    if (!v->loop || !s || s->frames == 0) return 0;
    u64 back = (qf - h) % s->frames;
    return back == 0 ? 0 : s->frames - back;
}

// Buses ------------------------------------------------------------------------------------------

void audio_stop_bus(AudioEngine *engine, u32 bus)
{
    if (!engine || !engine->initialised || bus >= AUDIO_BUS_COUNT) return;
    for (u32 i = 0; i < engine->voices.count; ++i) {
        AudioVoice *v = &engine->voices.items[i];
        // Stopping the master bus stops the voices of all buses. Voices are only marked here and
        // leave the pool during a mix, so the loop's index stays valid.
        if (bus == AUDIO_BUS_MASTER || v->bus == bus) voice_fade_to_stop(v, engine->clock, 0.0f);
    }
}

void audio_bus_set_volume(AudioEngine *engine, u32 bus, f32 gain)
{
    if (!engine || !engine->initialised || bus >= AUDIO_BUS_COUNT) return;
    engine->bus_target[bus] = gain;
    // Without an active ramp the next block copies the target straight into the bus gain.
    engine->bus_ramp[bus].active = 0;
}

void audio_bus_set_capture(AudioEngine *engine, u32 bus, u32 on)
{
    if (!engine || !engine->initialised || bus >= AUDIO_BUS_COUNT) return;
    engine->capture[bus] = on ? 1 : 0;
    // The buffer itself is kept for the next time capture is switched on.
    if (!on) engine->captured_frames[bus] = 0;
}

// The result holds two floats per frame, is overwritten by the next mix and may move when the
// buffer grows. It is still null if capture is on but no block has been mixed yet.
const f32 *audio_bus_captured(AudioEngine *engine, u32 bus, u32 *out_frames)
{
    if (out_frames) *out_frames = 0;
    if (!engine || !engine->initialised || bus >= AUDIO_BUS_COUNT || !engine->capture[bus])
        return nullptr;
    if (out_frames) *out_frames = engine->captured_frames[bus];
    return engine->capture_buffer[bus];
}
