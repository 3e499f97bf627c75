// The mixer: one block of interleaved stereo floats per call, from the real voices through the
// five buses, the hooks, the master gain and the soft clip into the platform output.
//
// It runs on lane 0 beside the deterministic simulation, so the flush-to-zero mode it needs
// for decaying tails is set on entry and the caller's float mode put back on return.
#include "engine/audio/audio.h"

#include "lib/thread_context.h"
#include "os/os_audio.h"

#include <math.h>
#include <string.h>
#include <xmmintrin.h>

// Bit 15 flushes denormal results to zero and bit 6 treats denormal inputs as zero.
#define AUDIO_MXCSR_FTZ_DAZ 0x8040u
#define AUDIO_PI_4 0.78539816339744830962f
// Per-frame factor of the tail: 0.94 to the power of 112 is the first below AUDIO_TAIL_END, so a
// tail lasts 112 output frames.
#define AUDIO_TAIL_DECAY 0.94f
#define AUDIO_TAIL_END 0.001f
#define AUDIO_CLIP_KNEE 1.65f
// The cubic's own value at the knee, 0.87 x 1.65 - 0.1 x 1.65^3, so the curve meets its flat part
// without a jump.
#define AUDIO_CLIP_CEILING 0.9862875f

f32 audio_ramp_eval(AudioRamp *r, f64 clock)
{
    if (clock >= r->end) {
        r->active = 0;
        return r->to;
    }
    f64 span = r->end - r->start;
    f64 t = span > 0.0 ? (clock - r->start) / span : 1.0;
    return r->from + (f32)t * r->delta;
}

// Grows a buffer to samples floats; buffers never shrink.
static f32 *grow_buffer(AudioEngine *engine, f32 *buffer, u32 *capacity, u32 samples)
{
    // The caller's capacity counts floats, not frames or bytes.
    if (*capacity >= samples && buffer) return buffer;
    Allocator *a = &engine->allocator;
    f32 *grown = (f32 *)a->realloc(a->user, buffer, (u64)samples * sizeof(f32), 0);
    JX_ASSERTF(grown, "assert triggered: audio mix buffer of % samples", samples);
    *capacity = samples;
    return grown;
}

static f32 distance_between(const f32 *a, const f32 *b)
{
    f32 x = b[0] - a[0], y = b[1] - a[1], z = b[2] - a[2];
    return sqrtf(x * x + y * y + z * z);
}

// The curve is evaluated on the clamped distance and then multiplied by a linear falloff to
// silence at max_distance. For the linear model with 5 and 100, a distance of 52.5 gives 0.5 x
// 0.475 = 0.2375. An empty or reversed range gives no attenuation.
static f32 distance_gain(const AudioVoice *v, f32 d)
{
    if (v->atten == AUDIO_ATTEN_NONE || v->min_distance >= v->max_distance) return 1.0f;
    f32 dc = d < v->min_distance ? v->min_distance : d > v->max_distance ? v->max_distance : d;
    f32 g;
    if (v->atten == AUDIO_ATTEN_LINEAR)
        g = 1.0f - (dc - v->min_distance) / (v->max_distance - v->min_distance);
    else if (v->atten == AUDIO_ATTEN_EXP)
        g = 1.0f / (dc / v->min_distance);
    else
        g = v->min_distance / (v->min_distance + (dc - v->min_distance));
    // Uses the unclamped distance, so the gain is 0 from max_distance outwards, and already
    // slightly below 1 inside min_distance.
    f32 reach = 1.0f - d / v->max_distance;
    return g * (reach > 0.0f ? reach : 0.0f);
}

// Channel factors of a spatial voice: louder on the side the listener's right points to.
static void spatial_factors(const AudioEngine *e, const AudioVoice *v, f32 d, f32 *left,
                            f32 *right)
{
    // At the listener's own position there is no direction, and the division by d below would
    // fail.
    if (d <= 0.00001f) {
        *left = *right = 1.0f;
        return;
    }
    // Right is forward x up, and k is the cosine between it and the direction to the voice.
    // Straight ahead gives 0.6 on both sides; fully right gives 0.2 left and 1.0 right.
    const f32 *f = e->listener_forward, *u = e->listener_up;
    f32 r[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2], f[0] * u[1] - f[1] * u[0]};
    f32 len = sqrtf(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    f32 k = 0.0f;
    if (len > 0.0f)
        for (u32 i = 0; i < 3; ++i) k += r[i] / len * (v->position[i] - e->listener_position[i]) / d;
    *left = 0.6f - 0.4f * k;
    *right = 0.6f + 0.4f * k;
}

// Ramps, distance and channel gains of every voice for this block. Voices whose fade ends now
// go on the removal list.
static void update_voices(AudioEngine *e, AudioVoiceHandle *removal, u32 *removal_count)
{
    for (u32 i = 0; i < e->voices.count; ++i) {
        AudioVoice *v = &e->voices.items[i];
        f32 fade = 1.0f;
        if (v->state == AUDIO_VOICE_STOPPING || v->state == AUDIO_VOICE_PAUSING) {
            if (v->fade.active) {
                fade = audio_ramp_eval(&v->fade, e->clock);
                if (!v->fade.active) {
                    // The ramp has just ended: a pause keeps the voice in the pool, while a stop
                    // only notes its handle, because removing it here would disturb the loop over
                    // the pool.
                    if (v->state == AUDIO_VOICE_PAUSING)
                        v->state = AUDIO_VOICE_PAUSED;
                    else
                        removal[(*removal_count)++] = handle_array_handle_at(&e->voices, i);
                }
            } else {
                fade = v->fade.to;
            }
        }
        if (v->volume_ramp.active) v->volume = audio_ramp_eval(&v->volume_ramp, e->clock);
        f32 g = 1.0f, d = 0.0f;
        if (v->spatial) {
            d = distance_between(e->listener_position, v->position);
            g = distance_gain(v, d);
        }
        v->distance_gain = g;
        // This value only ranks voices. It includes the bus gain, still the one from the previous
        // block, whereas the channel targets below leave it out because the bus gain is applied
        // when buses are summed into master.
        v->effective_gain = e->bus_gain[v->bus] * v->volume * fade * g;
        f32 left, right;
        if (v->spatial) {
            spatial_factors(e, v, d, &left, &right);
        } else {
            f32 angle = AUDIO_PI_4 + v->pan * AUDIO_PI_4;
            left = cosf(angle);
            right = sinf(angle);
        }
        f32 gain = v->volume * fade * g;
        v->target_left = gain * left;
        v->target_right = gain * right;
    }
}

// Louder wins; on equal gain the older voice wins, so the choice does not flip between blocks.
static bool voice_better(const AudioVoice *a, const AudioVoice *b)
{
    return a->effective_gain > b->effective_gain ||
           (a->effective_gain == b->effective_gain && a->serial < b->serial);
}

// Moves a looping position back into the clip.
static void wrap_position(AudioVoice *v, u32 frames)
{
    // In 32.32 fixed point: position 1,000.25 in a clip of 1,000 frames becomes 0.25. The modulo
    // handles steps longer than the clip, and frames must not be 0.
    u64 end = (u64)frames << 32;
    if (v->play_pos >= end) v->play_pos %= end;
}

// Puts the pool indexes of the loudest voices at the front of real_voices and returns how many
// there are. The indexes hold only as long as no voice is added or removed. Paused voices do not
// compete.
u32 audio_select_real_voices(AudioEngine *e, u32 frames)
{
    HandleArray<AudioVoice> *pool = &e->voices;
    if (e->real_capacity < pool->capacity) {
        Allocator *a = &e->allocator;
        e->real_voices = (u32 *)a->realloc(a->user, e->real_voices, (u64)pool->capacity * 4, 0);
        JX_ASSERTF(e->real_voices, "assert triggered: audio real voice list of %", pool->capacity);
        e->real_capacity = pool->capacity;
    }
    u32 *list = e->real_voices;
    u32 candidates = 0;
    for (u32 i = 0; i < pool->count; ++i)
        if (pool->items[i].state != AUDIO_VOICE_PAUSED) list[candidates++] = i;
    u32 real = candidates < e->max_real_voices ? candidates : e->max_real_voices;
    // A partial selection sort: it orders only the first `real` places, and whatever is left
    // behind them is the set of voices that will not be heard.
    for (u32 k = 0; k < real; ++k) {
        u32 best = k;
        for (u32 j = k + 1; j < candidates; ++j)
            if (voice_better(&pool->items[list[j]], &pool->items[list[best]])) best = j;
        u32 t = list[k];
        list[k] = list[best];
        list[best] = t;
    }
    for (u32 k = real; k < candidates; ++k) {
        AudioVoice *v = &pool->items[list[k]];
        // Mode 1 ends an unheard voice: its fade is already over, so the next block's
        // update_voices lists it for removal. Mode 2 advances it silently, so that it comes back
        // where it would have been. Any other mode leaves the position alone, and the voice
        // resumes where it stopped being heard.
        if (v->virtual_mode == 1) {
            v->state = AUDIO_VOICE_STOPPING;
            v->fade = AudioRamp{1.0f, 0.0f, -1.0f, e->clock, e->clock, 1};
        } else if (v->virtual_mode == 2) {
            AudioSource *s = handle_array_get(&e->sources, v->source);
            if (!s || !s->ready || s->frames == 0) continue;
            v->play_pos += (u64)frames * v->step;
            v->frames_played += frames;
            if (v->loop) wrap_position(v, s->frames);
        }
    }
    return real;
}

// One frame of a voice whose data has run out: its last frame, decaying.
static void tail_frame(AudioVoice *v, f32 *l, f32 *r, bool *remove)
{
    if (!v->tail_active) {
        v->tail_active = 1;
        v->tail_gain = 1.0f;
    }
    *l = v->last_left * v->tail_gain;
    *r = v->last_right * v->tail_gain;
    // The decay lets a clip that ends away from zero settle without a click. A voice already
    // stopping is not listed here, because its fade takes care of the removal.
    v->tail_gain *= AUDIO_TAIL_DECAY;
    if (v->tail_gain < AUDIO_TAIL_END && v->state != AUDIO_VOICE_STOPPING) {
        v->state = AUDIO_VOICE_STOPPING;
        *remove = true;
    }
}

// Reads the voice's next frame from its source and advances it.
static void read_frame(AudioVoice *v, AudioSource *s, f32 *l, f32 *r, bool *remove)
{
    const f32 frac_scale = 1.0f / 4294967296.0f;
    if (s->kind == AUDIO_SOURCE_STREAM) {
        // For a stream the position counts from the ring's read offset, which mix_voice moves up
        // after each block.
        f32 pos = (f32)(v->play_pos >> 32) + (f32)(u32)v->play_pos * frac_scale;
        if (audio_pcm_ring_read(&s->ring, s->channels, pos, l, r)) {
            v->last_left = *l;
            v->last_right = *r;
            v->play_pos += v->step;
            v->frames_played++;
            v->tail_active = 0;
        } else if (s->ring_ended) {
            // An ended stream fades out through the tail. One that is merely short of data gives
            // silence without advancing, so it continues with the next frames that arrive.
            tail_frame(v, l, r, remove);
        } else {
            *l = *r = 0.0f;
        }
        return;
    }
    u64 i = v->play_pos >> 32;
    f32 f = (f32)(u32)v->play_pos * frac_scale;
    // A looping voice never gets here past the end, because its position is wrapped after each
    // frame read.
    if (!v->loop && i >= s->frames) {
        tail_frame(v, l, r, remove);
        return;
    }
    bool readable = true;
    // Both channels straight from the samples when all four neighbours are at hand.
    const i16 *span = nullptr;
    // The curve needs frames i - 1 to i + 2, so the span starts one frame early. Near the ends of
    // the clip the slower path below wraps or clamps the neighbours.
    if (s->kind == AUDIO_SOURCE_PCM && i >= 1 && i + 2 < s->frames)
        span = s->pcm + (i - 1) * s->channels;
    else if (s->kind == AUDIO_SOURCE_QOA && v->qoa && v->qoa->channels == s->channels)
        span = audio_qoa_voice_span(v->qoa, (i64)i, s->frames);
    if (span) {
        *l = audio_cubic_at(span, s->channels, f);
        *r = s->channels > 1 ? audio_cubic_at(span + 1, s->channels, f) : *l;
    } else if (s->kind == AUDIO_SOURCE_QOA) {
        if (v->qoa) {
            *l = audio_qoa_voice_sample_cubic(v->qoa, s->channels, s->frames, (i64)i, f, 0, v->loop);
            *r = s->channels > 1 ? audio_qoa_voice_sample_cubic(v->qoa, s->channels, s->frames,
                                                                (i64)i, f, 1, v->loop)
                                 : *l;
        } else {
            *l = *r = 0.0f;
            // Without a decoder the voice is silent but still advances, so a one-shot reaches its
            // end and is removed.
            readable = false;
        }
    } else {
        *l = audio_sample_cubic(s->pcm, s->channels, s->frames, (i64)i, f, 0, v->loop);
        *r = s->channels > 1 ? audio_sample_cubic(s->pcm, s->channels, s->frames, (i64)i, f, 1, v->loop)
                             : *l;
    }
    // Kept for tail_frame, which holds and decays this frame once the data runs out.
    v->last_left = *l;
    v->last_right = *r;
    v->play_pos += v->step;
    v->frames_played++;
    if (v->loop && readable) wrap_position(v, s->frames);
}

static void mix_voice(AudioEngine *e, u32 index, u32 n, AudioVoiceHandle *removal,
                      u32 *removal_count)
{
    AudioVoice *v = &e->voices.items[index];
    AudioSource *s = handle_array_get(&e->sources, v->source);
    // Nothing to read yet: the gains jump to their targets, so no stale ramp is left for the block
    // in which the source becomes ready.
    if (!s || !s->ready || (s->kind != AUDIO_SOURCE_STREAM && s->frames == 0)) {
        v->gain_left = v->target_left;
        v->gain_right = v->target_right;
        return;
    }
    f32 *send = e->send_hook && v->send > 0.0f ? e->send_buffer : nullptr;
    f32 *bus = e->bus_buffer[v->bus];
    // Gains move in equal steps over the block, which hides changes of volume, pan and distance.
    // From 0.2 to 0.6 over 4 frames they are 0.3, 0.4, 0.5 and 0.6.
    f32 dl = (v->target_left - v->gain_left) / (f32)n;
    f32 dr = (v->target_right - v->gain_right) / (f32)n;
    bool remove = false;
    for (u32 j = 0; j < n; ++j) {
        f32 l, r;
        read_frame(v, s, &l, &r, &remove);
        v->gain_left += dl;
        v->gain_right += dr;
        bus[2 * j] += v->gain_left * l;
        bus[2 * j + 1] += v->gain_right * r;
        if (send) {
            send[2 * j] += l * v->gain_left * v->send;
            send[2 * j + 1] += r * v->gain_right * v->send;
        }
    }
    // Set exactly, so that rounding in the steps does not carry over into the next block.
    v->gain_left = v->target_left;
    v->gain_right = v->target_right;
    if (remove) removal[(*removal_count)++] = handle_array_handle_at(&e->voices, index);
    if (s->kind != AUDIO_SOURCE_STREAM || s->ring.size == 0) return;
    u64 stride = s->ring_stride ? s->ring_stride : (u64)s->channels * 2;
    if (stride == 0) return;
    // Whole frames consumed are handed back to the ring and only the fraction stays in play_pos.
    // With a stride of 4 and a ring of 2,048 bytes, 480 frames move the read offset from 1,000 to
    // 872.
    u64 w = v->play_pos >> 32;
    if (w > 0) {
        s->ring.read = (u32)((s->ring.read + w * stride) % s->ring.size);
        v->play_pos -= w << 32;
    }
    u64 buffered = audio_pcm_ring_count(&s->ring) / stride;
    // Skips the oldest frames of a stream that has fallen behind, which limits its delay: with
    // 5,000 buffered and a limit of 4,800, the 200 oldest are dropped and counted.
    if (s->ring_max_frames > 0 && buffered > s->ring_max_frames) {
        u64 excess = buffered - s->ring_max_frames;
        s->ring.read = (u32)((s->ring.read + excess * stride) % s->ring.size);
        s->ring_dropped += (u32)excess;
    }
}

// Odd-symmetric curve, so both polarities are bent alike. The final factor keeps the output within
// about +-0.937.
static f32 soft_clip(f32 x)
{
    f32 y = x <= -AUDIO_CLIP_KNEE  ? -AUDIO_CLIP_CEILING
            : x >= AUDIO_CLIP_KNEE ? AUDIO_CLIP_CEILING
                                   : 0.87f * x - 0.1f * x * x * x;
    return 0.95f * y;
}

// A hook can write sound of its own, so a block with a hook is submitted even when no voice is
// heard. Bus 0 is left out because the mixer does not call a hook for it.
static bool any_hook(const AudioEngine *e)
{
    if (e->final_hook || e->send_hook) return true;
    for (u32 b = 1; b < AUDIO_BUS_COUNT; ++b)
        if (e->bus_hook[b]) return true;
    return false;
}

static void mix_block(AudioEngine *e, f32 frame_time_s, u32 n)
{
    // An empty block leaves the clock alone but marks the captures as empty, so readers do not
    // take the last block for a new one.
    if (n < 1) {
        memset(e->captured_frames, 0, sizeof e->captured_frames);
        return;
    }
    // Ramps run on the caller's frame time, not on the number of frames mixed.
    e->clock += frame_time_s;
    TempScope scope = temp_scope_begin(scratch_arena(&e->allocator));
    // A voice goes on the list at most once from the ramps and once from its tail.
    AudioVoiceHandle *removal = (AudioVoiceHandle *)arena_alloc(
        scope.arena, (u64)e->voices.capacity * 2 * sizeof(AudioVoiceHandle) + 8, 8, 0);
    u32 removal_count = 0;
    update_voices(e, removal, &removal_count);
    // Evaluated once per block, so a bus gain is constant within it.
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b)
        e->bus_gain[b] = e->bus_ramp[b].active ? audio_ramp_eval(&e->bus_ramp[b], e->clock)
                                               : e->bus_target[b];
    u32 real = audio_select_real_voices(e, n);

    u32 samples = n * 2;
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) {
        // All buses share one capacity, so each grows against a copy of the old value. Updating it
        // directly would make the later buses look large enough after the first had grown.
        u32 cap = e->bus_capacity;
        e->bus_buffer[b] = grow_buffer(e, e->bus_buffer[b], &cap, samples);
        memset(e->bus_buffer[b], 0, (u64)samples * sizeof(f32));
    }
    if (e->bus_capacity < samples) e->bus_capacity = samples;
    e->output = grow_buffer(e, e->output, &e->output_capacity, samples);
    if (e->send_hook) {
        e->send_buffer = grow_buffer(e, e->send_buffer, &e->send_capacity, samples);
        memset(e->send_buffer, 0, (u64)samples * sizeof(f32));
    }
    bool submit = real > 0 || any_hook(e);

    for (u32 k = 0; k < real; ++k) mix_voice(e, e->real_voices[k], n, removal, &removal_count);

    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) {
        if (!e->capture[b]) continue;
        // Captured before hooks and bus gains. For the master bus this holds just the voices
        // played directly on it, as the other buses have not been added yet.
        e->capture_buffer[b] =
            grow_buffer(e, e->capture_buffer[b], &e->capture_capacity[b], samples);
        memcpy(e->capture_buffer[b], e->bus_buffer[b], (u64)samples * sizeof(f32));
        e->captured_frames[b] = n;
    }
    // Hooks run before the sums below, so whatever they write into their bus buffer is heard,
    // scaled by that bus's gain.
    for (u32 b = 1; b < AUDIO_BUS_COUNT; ++b)
        if (e->bus_hook[b]) e->bus_hook[b](e->bus_user[b], e->bus_buffer[b], n, e->sample_rate);
    f32 *master = e->bus_buffer[AUDIO_BUS_MASTER];
    for (u32 b = 1; b < AUDIO_BUS_COUNT; ++b) {
        const f32 *src = e->bus_buffer[b];
        f32 g = e->bus_gain[b];
        for (u32 k = 0; k < samples; ++k) master[k] += src[k] * g;
    }
    // The send result joins master directly, past the bus gains but still under the final hook,
    // the master gain and the soft clip.
    if (e->send_hook) {
        e->send_hook(e->send_user, e->send_buffer, n, e->sample_rate);
        for (u32 k = 0; k < samples; ++k) master[k] += e->send_buffer[k];
    }
    if (e->final_hook) e->final_hook(e->final_user, master, n, e->sample_rate);
    f32 master_gain = e->bus_gain[AUDIO_BUS_MASTER];
    for (u32 k = 0; k < samples; ++k) e->output[k] = soft_clip(master[k] * master_gain);

    // The timestamp, length and queue size belong together: audio_voice_position derives the heard
    // frame from them. The queue is read after the submit so that it includes this block.
    if (submit) {
        os_audio_submit(e->output, n);
        e->last_submit_ns = e->now_ns();
        e->last_submit_frames = n;
        e->queued_after_submit = os_audio_frames_queued();
        e->frames_submitted += n;
    }
    // Voices are removed only now, since the mixing above relies on pool indexes staying put. The
    // handles live in scratch memory, so this must come before the scope ends.
    e->frames_mixed += n;
    while (removal_count > 0) audio_voice_stop(e, removal[--removal_count]);
    temp_scope_end(scope);
}

void audio_mix(AudioEngine *engine, f32 frame_time_s, u32 frames)
{
    if (!engine || !engine->initialised) return;
    // The whole register is saved, so the caller's rounding mode and exception flags come back as
    // they were. Hooks called from mix_block run with the changed mode too.
    u32 saved = _mm_getcsr();
    _mm_setcsr(saved | AUDIO_MXCSR_FTZ_DAZ);
    engine->denormals_set = 1;
    mix_block(engine, frame_time_s, frames);
    _mm_setcsr(saved);
}
