#include "os/audio_output.h"

#include "lib/memory.h"
#include "os/audio_fifo.h"
#include "os/os_log.h"
#include "os/os_memory.h"

#include <string.h>

// Bytes of the memory block beyond the FIFO and the staging block: the arena header and
// alignment.
#define AUDIO_BLOCK_SLACK 4096u
// The FIFO counts bytes in i32.
#define AUDIO_MAX_FIFO_BYTES 0x7FFFFFFFull

struct AudioSegment {
    u32 frames;
    u8 has_data;
};

// The output, one per process. The producer thread owns the description, the counters it
// writes and the FIFO's write side; the device thread owns the staging block, the history and
// the data frames handed. The three counters the producer reads are atomics.
struct AudioOutputState {
    u32 valid;
    u32 sample_rate;
    u32 buffer_frames;
    u32 bytes_per_frame;
    u32 packet_frames;
    u32 num_packets;
    u32 channels;

    AudioDevice device;
    u32 device_buffer_frames;

    f32 *staging;
    u32 staging_samples;
    u32 staging_pos; // in samples
    u32 staging_has_data;

    AudioSegment history[AUDIO_HISTORY_MAX]; // oldest at history_head
    u32 history_head;
    u32 history_count;

    u64 frames_submitted;   // producer only
    u64 frames_handed;      // atomic: every frame given to the device, silence included
    u64 data_frames_handed; // device thread only
    u64 device_position;    // atomic, never decreases
    u64 data_frames_played; // atomic, never decreases

    void *block;
    u64 block_size;
    Arena *arena;
    AudioFifo fifo;
};

static AudioOutputState g_audio;

static u64 load_u64(const u64 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void store_u64(u64 *p, u64 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// ---- Resolve and check the description ----------------------------------------------------

static OsAudioDesc resolve_desc(const OsAudioDesc *desc)
{
    OsAudioDesc d = desc ? *desc : OsAudioDesc{};
    if (!d.sample_rate) d.sample_rate = OS_AUDIO_DEFAULT_SAMPLE_RATE;
    if (!d.channels) d.channels = OS_AUDIO_DEFAULT_CHANNELS;
    if (!d.buffer_frames) d.buffer_frames = OS_AUDIO_DEFAULT_BUFFER_FRAMES;
    if (!d.packet_frames) d.packet_frames = OS_AUDIO_DEFAULT_PACKET_FRAMES;
    if (!d.num_packets) d.num_packets = OS_AUDIO_DEFAULT_NUM_PACKETS;
    return d;
}

// Checked before anything is allocated or opened, so a bad description is refused the same
// way whether or not there is a device.
static b32 desc_ok(const OsAudioDesc *d)
{
    if (d->buffer_frames % d->packet_frames != 0) {
        JX_LOG_ERROR("os", "audio: buffer_frames must be multiple of packet_frames");
        return 0;
    }
    if (d->num_packets > AUDIO_RING_MAX_SLOTS - 1) {
        JX_LOG_ERROR("os", "audio: num_packets is % (at most % fit the FIFO)", d->num_packets,
                     AUDIO_RING_MAX_SLOTS - 1);
        return 0;
    }
    // The device thread pulls a whole block out of the FIFO at once.
    if ((u64)d->buffer_frames > (u64)d->packet_frames * d->num_packets) {
        JX_LOG_ERROR("os", "audio: buffer_frames (%) exceed the FIFO (% packets of % frames)",
                     d->buffer_frames, d->num_packets, d->packet_frames);
        return 0;
    }
    u64 fifo_bytes = (u64)d->packet_frames * d->num_packets * d->channels * 4u;
    if (fifo_bytes > AUDIO_MAX_FIFO_BYTES) {
        JX_LOG_ERROR("os", "audio: a FIFO of % is too large", fmt_bytes(fifo_bytes));
        return 0;
    }
    return 1;
}

// ---- Device thread ----------------------------------------------------------------------

static void history_append(u32 frames, u8 has_data)
{
    AudioOutputState &s = g_audio;
    if (frames == 0) return;
    if (s.history_count > 0) {
        AudioSegment &newest = s.history[(s.history_head + s.history_count - 1) % AUDIO_HISTORY_MAX];
        if (newest.has_data == has_data) {
            newest.frames += frames;
            return;
        }
    }
    if (s.history_count == AUDIO_HISTORY_MAX) {
        // Full: fold the oldest into the next one. Counting the merged frames as data can only
        // make the played count lag, never run ahead.
        AudioSegment oldest = s.history[s.history_head];
        s.history_head = (s.history_head + 1) % AUDIO_HISTORY_MAX;
        --s.history_count;
        AudioSegment &next = s.history[s.history_head];
        next.frames += oldest.frames;
        next.has_data = 1;
    }
    s.history[(s.history_head + s.history_count) % AUDIO_HISTORY_MAX] = {frames, has_data};
    ++s.history_count;
}

// The newest `padding` frames of the history are still queued in the device: everything
// older has played.
static void played_update(u32 padding)
{
    AudioOutputState &s = g_audio;
    u64 queued_data = 0;
    u32 left = padding;
    u32 kept = 0;
    while (left > 0 && kept < s.history_count) {
        AudioSegment &e = s.history[(s.history_head + s.history_count - 1 - kept) % AUDIO_HISTORY_MAX];
        u32 take = e.frames < left ? e.frames : left;
        if (e.has_data) queued_data += take;
        left -= take;
        ++kept;
        if (left == 0) e.frames = take;
    }
    if (left == 0) {
        // The walk ended inside the history: drop what lies before it.
        s.history_head = (s.history_head + s.history_count - kept) % AUDIO_HISTORY_MAX;
        s.history_count = kept;
    }
    u64 played = s.data_frames_handed > queued_data ? s.data_frames_handed - queued_data : 0;
    if (played > load_u64(&s.data_frames_played)) store_u64(&s.data_frames_played, played);
}

static void fill(f32 *out, u32 frames)
{
    AudioOutputState &s = g_audio;
    u64 owed = (u64)frames * s.channels;
    u64 data_frames = 0;
    u32 staging_bytes = s.staging_samples * 4u;
    while (owed > 0) {
        if (s.staging_pos == 0) {
            if ((u32)audio_fifo_read(&s.fifo, s.staging, (i32)staging_bytes) == staging_bytes) {
                s.staging_has_data = 1;
            } else {
                // Underrun: a whole block of silence; what is queued waits for the next block.
                memset(s.staging, 0, staging_bytes);
                s.staging_has_data = 0;
            }
        }
        u32 left = s.staging_samples - s.staging_pos;
        u32 n = owed < left ? (u32)owed : left;
        JX_ASSERT(s.staging_pos + n <= s.staging_samples);
        memcpy(out, s.staging + s.staging_pos, (size_t)n * 4u);
        out += n;
        owed -= n;
        u32 n_frames = n / s.channels;
        history_append(n_frames, (u8)s.staging_has_data);
        if (s.staging_has_data) data_frames += n_frames;
        s.staging_pos += n;
        if (s.staging_pos == s.staging_samples) s.staging_pos = 0;
    }
    s.data_frames_handed += data_frames;
}

void audio_output_pull(f32 *out, u32 frames, u32 padding)
{
    AudioOutputState &s = g_audio;
    JX_ASSERTF(s.device_buffer_frames >= padding,
               "assert triggered: _audio.backend.thread.dst_buffer_frames >= padding");
    played_update(padding);
    u64 handed = load_u64(&s.frames_handed);
    if (handed > padding && handed - padding > load_u64(&s.device_position)) {
        store_u64(&s.device_position, handed - padding);
    }
    fill(out, frames);
    store_u64(&s.frames_handed, handed + frames);
}

// ---- Start and stop ---------------------------------------------------------------------

static void release_block(void)
{
    AudioOutputState &s = g_audio;
    if (!s.block) return;
    arena_destroy(s.arena);
    os_mem_release(s.block, s.block_size);
    s.block = nullptr;
    s.arena = nullptr;
}

void audio_output_init(const OsAudioDesc *desc, const AudioDevice *device)
{
    AudioOutputState &s = g_audio;
    JX_ASSERTF(!s.valid, "assert triggered: !_audio.valid");
    release_block();
    s = AudioOutputState{};

    OsAudioDesc d = resolve_desc(desc);
    s.sample_rate = d.sample_rate;
    s.buffer_frames = d.buffer_frames;
    s.packet_frames = d.packet_frames;
    s.num_packets = d.num_packets;
    s.channels = d.channels;
    if (!desc_ok(&d)) return;
    s.bytes_per_frame = d.channels * 4u;
    JX_ASSERTF(s.bytes_per_frame > 0, "assert triggered: _audio.bytes_per_frame > 0");

    u64 fifo_bytes = (u64)d.packet_frames * d.num_packets * s.bytes_per_frame;
    u64 staging_bytes = (u64)d.buffer_frames * s.bytes_per_frame;
    s.block_size = fifo_bytes + staging_bytes + AUDIO_BLOCK_SLACK;
    s.block = os_mem_alloc(s.block_size);
    if (!s.block) return;
    s.arena = arena_create_in_buffer(s.block, s.block_size, __FILE__, __LINE__);
    arena_set_name(s.arena, "audio output");
    u8 *packets = (u8 *)arena_alloc(s.arena, fifo_bytes, 64, 1);
    s.staging = (f32 *)arena_alloc(s.arena, staging_bytes, 64, 1);
    s.staging_samples = d.buffer_frames * d.channels;
    os_audio_fifo_init(&s.fifo, (i32)(d.packet_frames * s.bytes_per_frame), (i32)d.num_packets,
                       packets);

    // The device starts pulling as soon as it is open, so everything it reads is ready first.
    AudioDeviceFormat format = {d.sample_rate, d.channels, d.buffer_frames};
    s.device = *device;
    if (!device->open(device->user, &format, &s.device_buffer_frames)) {
        audio_fifo_destroy(&s.fifo);
        release_block();
        return;
    }
    s.valid = 1;
    JX_LOG_INFO("os", "sdl audio initialized: % Hz, % channels, % buffer frames", s.sample_rate,
                s.channels, s.buffer_frames);
}

void os_audio_shutdown(void)
{
    AudioOutputState &s = g_audio;
    if (s.valid) {
        s.device.close(s.device.user);
        audio_fifo_destroy(&s.fifo);
        s.valid = 0;
    }
    release_block();
}

// ---- Producer -------------------------------------------------------------------------------

u32 os_audio_submit(const f32 *samples, u32 num_frames)
{
    AudioOutputState &s = g_audio;
    JX_ASSERT(samples && (num_frames > 0));
    if (!s.valid) return 0;
    // More than the whole FIFO can never be taken at once.
    u64 bytes = (u64)num_frames * s.bytes_per_frame;
    u64 capacity = (u64)s.fifo.packet_size * (u64)s.fifo.num_packets;
    if (bytes > capacity) bytes = capacity;
    i32 written = audio_fifo_write(&s.fifo, samples, (i32)bytes);
    u32 frames = (u32)written / s.bytes_per_frame;
    s.frames_submitted += frames;
    return frames;
}

u64 os_audio_frames_writable(void)
{
    AudioOutputState &s = g_audio;
    if (!s.valid) return 0;
    return (u64)audio_fifo_writable_bytes(&s.fifo) / s.bytes_per_frame;
}

u64 os_audio_frames_queued(void)
{
    AudioOutputState &s = g_audio;
    if (!s.valid) return 0;
    u64 played = load_u64(&s.data_frames_played);
    return s.frames_submitted > played ? s.frames_submitted - played : 0;
}

u64 os_audio_frames_played(void)
{
    AudioOutputState &s = g_audio;
    return s.valid ? load_u64(&s.device_position) : 0;
}

u64 os_audio_frames_written(void)
{
    AudioOutputState &s = g_audio;
    return s.valid ? load_u64(&s.frames_handed) : 0;
}

u32 os_audio_sample_rate(void) { return g_audio.sample_rate; }
