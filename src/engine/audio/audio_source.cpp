// Sources, the per-voice QOA decoders and the QOA file stream. Main thread only.
#include "engine/audio/audio.h"

#include "os/os_async_read.h"
#include "os/os_log.h"

#include <string.h>

// Source pool ------------------------------------------------------------------------------

bool audio_source_from_clip(AudioSource *source, const AudioClipBlobAsset *clip,
                            AssetSystem *assets)
{
    // The source keeps pointers into the clip's bytes and copies no samples, so the clip asset has
    // to stay loaded for as long as the source is used. The reference held in source->clip does
    // that until audio_release_source drops it.
    if (!source || !clip) return false;
    u32 size = 0;
    // The reference sits at 4-byte alignment in the record; the asset system reads it bytewise.
    const u8 *bytes = (const u8 *)asset_ref_bytes(assets, (const BlobAssetRef *)&clip->audio, &size);
    if (!bytes || size == 0) return false;
    if (clip->file_format == AUDIO_FORMAT_QOA) {
        AudioQoaCursor cursor;
        // This cursor serves only to check the header and read the totals. It is dropped on
        // return, and each playing voice gets a cursor of its own from audio_get_qoa_decoder.
        if (!audio_qoa_cursor_init(&cursor, bytes, size)) return false;
        source->kind = AUDIO_SOURCE_QOA;
        source->qoa_bytes = bytes;
        source->qoa_size = size;
        source->frames = cursor.samples;
        source->sample_rate = cursor.sample_rate;
        source->channels = cursor.channels;
    } else {
        AudioWavInfo wav;
        if (!audio_parse_wav(bytes, size, &wav)) return false;
        source->kind = AUDIO_SOURCE_PCM;
        source->pcm = (const i16 *)wav.data;
        source->frames = wav.frames;
        source->sample_rate = wav.sample_rate;
        source->channels = wav.channels;
    }
    // Set last: both failure paths return before any field is written, so a source that could not
    // be filled stays waiting.
    source->ready = 1;
    return true;
}

// Fills a waiting source whose clip is ready; logs why it could not.
static void source_fill(AudioSource *source, AssetSystem *assets, bool report)
{
    const AudioClipBlobAsset *clip = (const AudioClipBlobAsset *)asset_get_data(assets, source->clip);
    if (!clip) {
        if (report) JX_LOG_WARN("engine", "audio: source asset failed to load");
        return;
    }
    // The asset system does not compare a request's type with the file's: a path that names
    // another kind of blob must not be read as a clip (it may be shorter than one).
    if (clip->header.asset_type_hash != fnv1a32("AudioClipBlobAsset")) {
        if (report) JX_LOG_WARN("engine", "audio: source asset is not an audio clip");
        return;
    }
    if (!audio_source_from_clip(source, clip, assets) && report)
        JX_LOG_WARN("engine", "audio: source asset produced no playable data");
}

// Gives one pool entry per clip, counted by refs. The entry is made even when the asset is still
// loading: the caller gets its handle at once and audio_poll_sources fills it later. Returns 0 on
// bad arguments or a full pool.
AudioSourceHandle audio_load_source(AudioEngine *engine, AssetSystem *assets, const char *path)
{
    if (!engine || !engine->initialised || !assets || !path) return 0;
    engine->assets = assets;
    AssetLoadDesc desc{};
    desc.path = path;
    desc.type_name = "AudioClipBlobAsset";
    AssetHandle clip = asset_load(assets, &desc);
    HandleArray<AudioSource> *pool = &engine->sources;
    for (u32 i = 0; i < pool->count; ++i) {
        if (pool->items[i].clip != clip) continue;
        // The entry already holds a reference to this clip from its first load, so the one
        // asset_load just gave is handed back. Two loads that yield the same clip handle leave one
        // entry with refs 2 and one asset reference.
        asset_release(assets, clip);
        pool->items[i].refs++;
        return handle_array_handle_at(pool, i);
    }
    if (pool->count >= pool->capacity) {
        JX_LOG_WARN("engine", "audio: source pool full");
        asset_release(assets, clip);
        return 0;
    }
    AudioSource source{};
    source.refs = 1;
    source.clip = clip;
    // A failure here is left for the next poll, which reports it.
    if (asset_get_state(assets, clip) == ASSET_STATE_READY) source_fill(&source, assets, false);
    return handle_array_insert(pool, source);
}

// Finishes what audio_load_source left waiting, so it has to be called repeatedly while clips
// load. It also records the asset system, which audio_release_source needs and does not take as a
// parameter.
void audio_poll_sources(AudioEngine *engine, AssetSystem *assets)
{
    if (!engine || !engine->initialised || !assets) return;
    engine->assets = assets;
    for (u32 i = 0; i < engine->sources.count; ++i) {
        AudioSource *s = &engine->sources.items[i];
        // Stream sources are not filled from a clip's bytes, so they are passed over whether ready
        // or not.
        if (s->ready || s->kind == AUDIO_SOURCE_STREAM) continue;
        if (asset_get_state(assets, s->clip) == ASSET_STATE_READY) source_fill(s, assets, true);
    }
}

void audio_release_source(AudioEngine *engine, AudioSourceHandle handle)
{
    if (!engine || !engine->initialised) return;
    AudioSource *s = handle_array_get(&engine->sources, handle);
    if (!s) return;
    // Only the last holder gets past this point; earlier releases just lower the count.
    if (s->refs >= 2) {
        s->refs--;
        return;
    }
    if (s->kind == AUDIO_SOURCE_STREAM && s->ring.data)
        engine->allocator.free(engine->allocator.user, s->ring.data);
    if (engine->assets && s->clip) asset_release(engine->assets, s->clip);
    // Removal comes last because s points into the pool, and its ring and clip are still needed
    // above.
    handle_array_remove(&engine->sources, handle);
}

u32 audio_source_sample_rate(AudioEngine *engine, AudioSourceHandle handle)
{
    if (!engine || !engine->initialised) return 0;
    AudioSource *s = handle_array_get(&engine->sources, handle);
    return s ? s->sample_rate : 0;
}

// Per-voice QOA decoders ---------------------------------------------------------------------

static u64 qoa_decoder_bytes(u32 channels)
{
    // Decoder and window share one block: the struct rounded up to 16 bytes, then the interleaved
    // samples. The size depends on the channel count, which is why the free lists are kept per
    // count.
    return align_up_pow2(sizeof(AudioQoaVoiceDecoder), 16) +
           (u64)AUDIO_QOA_WINDOW_FRAMES * channels * sizeof(i16);
}

// Takes a block from the free list for this channel count, or carves a new one from the arena,
// which is created on first need. Returns null for a bad channel count, unreadable bytes or a file
// whose channel count differs from the one asked for.
AudioQoaVoiceDecoder *audio_get_qoa_decoder(AudioEngine *engine, const u8 *bytes, u32 size,
                                            u32 channels, AudioQoaStream *stream)
{
    if (channels < 1 || channels > QOA_MAX_CHANNELS) {
        JX_LOG_ERROR("engine", "audio: QOA voice with % channels, the decoder takes 1 to %",
                     channels, QOA_MAX_CHANNELS);
        return nullptr;
    }
    AudioQoaVoiceDecoder *d = engine->qoa_free[channels - 1];
    if (d) {
        // Unlink before the block is reset below, since the reset wipes next_free.
        engine->qoa_free[channels - 1] = d->next_free;
    } else {
        if (!engine->qoa_arena) {
            // An engine with no voice capacity still reserves room for one voice, so the arena
            // size is not zero.
            u64 voices = engine->voices.capacity ? engine->voices.capacity : 1;
            engine->qoa_arena = arena_create(voices * AUDIO_QOA_RESERVE_PER_VOICE, JX_KB(64),
                                             __FILE__, __LINE__);
            arena_set_name(engine->qoa_arena, "audio: qoa voice decoders");
        }
        d = (AudioQoaVoiceDecoder *)arena_alloc(engine->qoa_arena, qoa_decoder_bytes(channels),
                                                16, 0);
    }
    *d = AudioQoaVoiceDecoder{};
    d->window = (i16 *)((u8 *)d + align_up_pow2(sizeof(AudioQoaVoiceDecoder), 16));
    // Must be set before the failure paths: audio_put_qoa_decoder picks the free list by
    // d->channels and ignores a block whose count is out of range, which would then never be
    // reused.
    d->channels = channels;
    d->stream = stream;
    if (stream) {
        // A streamed voice has no file bytes to parse, so the totals come from the stream. The
        // cursor's data pointer is set frame by frame in qoa_voice_next_frame.
        d->cursor.channels = stream->channels;
        d->cursor.sample_rate = stream->sample_rate;
        d->cursor.samples = stream->samples;
        d->cursor.frame_count = stream->frame_count;
        d->cursor.frame_size = stream->frame_size;
    } else if (!audio_qoa_cursor_init(&d->cursor, bytes, size)) {
        audio_put_qoa_decoder(engine, d);
        return nullptr;
    }
    // The window is sized for `channels`: a file of any other count would overrun it.
    if (d->cursor.channels != channels) {
        audio_put_qoa_decoder(engine, d);
        return nullptr;
    }
    // A reused block still holds the samples of the voice that had it before.
    memset(d->window, 0, (u64)AUDIO_QOA_WINDOW_FRAMES * channels * sizeof(i16));
    return d;
}

// Pushes the block on the list for its channel count; its memory stays in the arena. A block must
// be put back once only: a second put would link it to itself, and two voices would then be given
// the same window.
void audio_put_qoa_decoder(AudioEngine *engine, AudioQoaVoiceDecoder *d)
{
    if (!d || d->channels < 1 || d->channels > QOA_MAX_CHANNELS) return;
    d->next_free = engine->qoa_free[d->channels - 1];
    engine->qoa_free[d->channels - 1] = d;
}

// A frame that is missing or damaged plays as silence, not as what the window held before.
static void clear_window_frame(AudioQoaVoiceDecoder *d, u32 channels)
{
    memset(d->window + AUDIO_QOA_HISTORY * channels, 0, (u64)QOA_FRAME_LEN * channels * sizeof(i16));
}

// Decodes the cursor's next QOA frame into slot 4 of the window.
static void qoa_voice_next_frame(AudioQoaVoiceDecoder *d, u32 channels)
{
    if (d->stream) {
        u32 bytes = 0;
        const u8 *frame = audio_qoa_stream_frame(d->stream, d->cursor.frame_index, &bytes);
        if (!frame) {
            // The frame is not in memory yet. With pending set, the next audio_qoa_voice_ensure
            // fails both of its window tests and seeks again, which retries the read.
            d->pending = 1;
            d->window_frames = 0;
            clear_window_frame(d, channels);
            return;
        }
        // The stream hands out a single frame, so the cursor sees a buffer that starts at that
        // frame and ends with it.
        d->cursor.data = frame;
        d->cursor.size = bytes;
        d->cursor.offset = 0;
    }
    d->pending = 0;
    d->window_frames =
        audio_qoa_cursor_decode(&d->cursor, d->window + AUDIO_QOA_HISTORY * channels, QOA_FRAME_LEN);
    if (d->window_frames == 0) clear_window_frame(d, channels);
}

void audio_qoa_voice_seek(AudioQoaVoiceDecoder *d, u32 channels, u32 qoa_frame)
{
    if (d->stream)
        d->cursor.frame_index = qoa_frame;
    else
        audio_qoa_cursor_seek(&d->cursor, qoa_frame);
    // The frame before this one is not decoded on a seek, so there are no real samples for the
    // history; it is zeroed, and history_valid is cleared below.
    memset(d->window, 0, (u64)AUDIO_QOA_HISTORY * channels * sizeof(i16));
    qoa_voice_next_frame(d, channels);
    // window_start is the clip frame held in the slot just after the history. QOA frame 3 starts
    // at clip frame 15360.
    d->window_start = qoa_frame * QOA_FRAME_LEN;
    d->valid = 1;
    d->history_valid = 0;
}

void audio_qoa_voice_ensure(AudioQoaVoiceDecoder *d, u32 channels, u32 clip_frames, u32 loop,
                            u32 frame)
{
    u64 start = d->window_start;
    // Frames in the history need nothing: cubic reads just behind a frame boundary come from
    // there instead of decoding the previous frame again.
    if (d->valid && !d->pending && frame >= audio_qoa_voice_first_frame(d) && frame < start) return;
    // A frame in the window or up to one QOA frame past it is reached by stepping forward, which
    // keeps the history. Anything else seeks. With a full window starting at 5120, frames up to
    // 15359 step, while 15360 seeks to QOA frame 3.
    if (!(d->valid && !d->pending && frame >= start &&
          frame < start + d->window_frames + QOA_FRAME_LEN)) {
        audio_qoa_voice_seek(d, channels, frame / QOA_FRAME_LEN);
        return;
    }
    while (frame >= (u64)d->window_start + d->window_frames) {
        // Kept aside because qoa_voice_next_frame overwrites window_frames, and window_start has
        // to advance by the old count.
        u32 frames = d->window_frames;
        // A frame that decoded nothing cannot move the window: stop instead of spinning.
        if (frames == 0) return;
        if ((u64)d->window_start + frames >= clip_frames) {
            if (loop) audio_qoa_voice_seek(d, channels, 0);
            return;
        }
        // Moves the last samples of the window into the history before the decode overwrites them.
        // For a full frame, slots 5120 to 5123 go to slots 0 to 3.
        memmove(d->window, d->window + (u64)frames * channels,
                (u64)AUDIO_QOA_HISTORY * channels * sizeof(i16));
        qoa_voice_next_frame(d, channels);
        d->window_start += frames;
        // A frame shorter than the history leaves some older history in those slots, so the result
        // is only valid if the old history was.
        d->history_valid = frames >= AUDIO_QOA_HISTORY || d->history_valid;
        if (d->pending) return;
    }
}

f32 audio_qoa_voice_sample(AudioQoaVoiceDecoder *d, u32 channels, u32 clip_frames, i64 frame,
                           u32 channel, u32 loop)
{
    if (!d || clip_frames == 0 || channels != d->channels || channel >= channels) return 0.0f;
    u32 f = audio_wrap_frame(frame, clip_frames, loop);
    audio_qoa_voice_ensure(d, channels, clip_frames, loop, f);
    // Clip frame window_start lies just after the history. With a start of 5120 and a history of
    // 4, frame 5120 is slot 4 and frame 5118 is slot 2.
    i64 slot = (i64)f - d->window_start + AUDIO_QOA_HISTORY;
    // The ensure call can return without the frame, for instance while a stream read is pending,
    // so the slot is clamped to keep the read inside the window.
    if (slot < 0) slot = 0;
    if (slot > AUDIO_QOA_WINDOW_FRAMES - 1) slot = AUDIO_QOA_WINDOW_FRAMES - 1;
    return d->window[slot * channels + channel] / 32768.0f;
}

f32 audio_qoa_voice_sample_cubic(AudioQoaVoiceDecoder *d, u32 channels, u32 clip_frames,
                                 i64 index, f32 fraction, u32 channel, u32 loop)
{
    // Most reads lie inside the window with nothing to wrap: read it directly.
    const i16 *span = d && channels == d->channels && channel < channels
                          ? audio_qoa_voice_span(d, index, clip_frames)
                          : nullptr;
    if (span) return audio_cubic_at(span + channel, channels, fraction);
    f32 s[4];
    // Slow path for the four frames from index - 1 to index + 2: each is wrapped or clamped by
    // itself, so a read across the loop point takes samples from both ends of the clip.
    for (i64 i = 0; i < 4; ++i)
        s[i] = audio_qoa_voice_sample(d, channels, clip_frames, index - 1 + i, channel, loop);
    return audio_cubic(s[0], s[1], s[2], s[3], fraction);
}

// QOA file stream ------------------------------------------------------------------------------

void audio_qoa_stream_read_chunk(AudioQoaStream *s, u32 half, u32 first)
{
    // The stream has a single read slot, so a request made while a read is in flight is dropped.
    if (s->read || first >= s->frame_count || half > 1) return;
    u64 frames = s->frame_count - first;
    if (frames > s->frames_per_chunk) frames = s->frames_per_chunk;
    u64 offset = (u64)first * s->frame_size + s->data_offset;
    u64 length = frames * s->frame_size;
    if (length > s->half_size) length = s->half_size;
    // Tested before the subtraction below, which would wrap around for an offset past the end.
    if (offset >= s->file_size) length = 0;
    else if (length > s->file_size - offset) length = s->file_size - offset;
    if (length == 0) return;
    // The half is marked empty before the read starts to overwrite it, so audio_qoa_stream_frame
    // does not serve it until the poll fills in its range again.
    s->half_count[half] = 0;
    s->read = os_start_read_file_range(s->path, offset, (u32)length,
                                       s->buffer + (u64)half * s->half_size);
    if (!s->read) {
        s->failed = 1;
        return;
    }
    s->read_first = first;
    s->read_half = half;
}

const u8 *audio_qoa_stream_frame(AudioQoaStream *s, u32 frame, u32 *out_bytes)
{
    *out_bytes = 0;
    if (s->failed || frame >= s->frame_count) return nullptr;
    // The current half is tried first; a hit in the other makes that one current, so later reads
    // go to the half playback has left.
    u32 halves[2] = {s->current, 1 - s->current};
    for (u32 h : halves) {
        u32 first = s->half_first[h], count = s->half_count[h];
        if (count == 0 || frame < first || frame - first >= count) continue;
        s->current = h;
        u64 at = (u64)frame * s->frame_size + s->data_offset;
        u64 bytes = s->frame_size;
        if (at >= s->file_size) bytes = 0;
        else if (bytes > s->file_size - at) bytes = s->file_size - at;
        *out_bytes = (u32)bytes;
        u32 end = first + count;
        u32 other = 1 - h;
        bool other_holds_end = s->half_count[other] && s->half_first[other] <= end &&
                               end - s->half_first[other] < s->half_count[other];
        // Reads ahead once playback is in the last quarter of a half. With 16 frames from frame 0,
        // asking for frame 12 or later starts reading at frame 16 into the other half.
        if (!s->read && end < s->frame_count && frame >= end - count / 4 && !other_holds_end)
            audio_qoa_stream_read_chunk(s, other, end);
        return s->buffer + (u64)h * s->half_size + (u64)(frame - first) * s->frame_size;
    }
    s->misses++;
    // A miss starts reading at the wanted frame itself and returns null; the caller has to ask
    // again after a poll has completed the read.
    if (!s->read) audio_qoa_stream_read_chunk(s, 1 - s->current, frame);
    return nullptr;
}

// Completes the read in flight and publishes its half. Until this runs, finished data stays
// invisible to audio_qoa_stream_frame and no new read can start.
void audio_qoa_stream_poll(AudioQoaStream *s)
{
    if (!s || !s->read) return;
    u32 state = os_async_read_poll(s->read);
    if (state == OS_ASYNC_READ_PENDING) return;
    u32 half = s->read_half;
    s->half_count[half] = 0;
    if (state == OS_ASYNC_READ_DONE) {
        i64 n = os_async_read_bytes(s->read);
        if (n > 0) {
            u64 at = (u64)s->read_first * s->frame_size + s->data_offset;
            // Only whole frames count. With a frame size of 2072, a read of 5000 bytes gives 2
            // frames and 856 bytes over, which make a third only at the file's end.
            u64 count = (u64)n / s->frame_size;
            // The file's last frame may be short: it still counts once the read reached the end.
            if ((u64)n % s->frame_size && at + (u64)n >= s->file_size) count++;
            s->half_first[half] = s->read_first;
            s->half_count[half] = (u32)count;
            s->bytes_read += (u64)n;
        }
    } else {
        JX_LOG_ERROR("engine", "audio qoa stream: read failed at frame %", s->read_first);
        s->failed = 1;
    }
    os_async_read_release(s->read);
    s->read = nullptr;
}
