// The clip readers. Sizes from files are added in 64 bits so a chunk size near 2^32 cannot wrap.
#include "engine/audio/audio_clip.h"

#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

// Turns WAV and QOA bytes, and a ring of raw PCM, into samples the audio engine can mix. The WAV
// parser and the QOA cursor keep pointers into the caller's bytes, which must therefore outlive
// them. A cursor is set up by init, then decode advances it one frame per call and seek moves it;
// audio_qoa_decode_all runs init and decode over a whole file into one allocated buffer. The
// readers at the end return float samples at fractional positions, from a PCM array or from the
// ring. State lives only in the records passed in.
static u32 read_u32_le(const u8 *p)
{
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static u16 read_u16_le(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

// RIFF/WAVE --------------------------------------------------------------------------------

// The mixer reads 16-bit samples and divides by the frame width, so anything else is refused.
static bool wav_format_supported(const AudioWavInfo *w)
{
    if (w->format_tag != 1) {
        JX_LOG_WARN("lib", "unsupported audio format: %", w->format_tag);
        return false;
    }
    if (w->bits_per_sample != 16) {
        JX_LOG_WARN("lib", "unsupported audio format: % bits per sample", w->bits_per_sample);
        return false;
    }
    if (w->channels == 0 || w->channels > AUDIO_WAV_MAX_CHANNELS) {
        JX_LOG_WARN("lib", "unsupported audio format: % channels", w->channels);
        return false;
    }
    // A 16-bit frame takes 2 bytes per channel, so stereo must say 4. With zero channels refused
    // above, this also keeps block_align from being 0 when audio_parse_wav divides by it.
    if (w->block_align != 2u * w->channels) {
        JX_LOG_WARN("lib", "unsupported audio format: block align % for % channels",
                    w->block_align, w->channels);
        return false;
    }
    return true;
}

// Walks the chunks from byte 12 and stops at the first data chunk, so a format chunk has to come
// before it. out->valid becomes 1 only on full success; a refused file can still leave format
// fields filled in.
bool audio_parse_wav(const u8 *bytes, u64 size, AudioWavInfo *out)
{
    *out = AudioWavInfo{};
    if (!bytes || size < 12) {
        JX_LOG_WARN("lib", "file too small for wav header: %", bytes ? size : 0);
        return false;
    }
    if (memcmp(bytes, "RIFF", 4) != 0) {
        JX_LOG_WARN("lib", "invalid riff header");
        return false;
    }
    if (memcmp(bytes + 8, "WAVE", 4) != 0) {
        JX_LOG_WARN("lib", "invalid wave header");
        return false;
    }
    bool have_fmt = false, have_data = false;
    // Strictly less: a chunk header needs at least one byte behind it, which also keeps the
    // subtraction for present from wrapping.
    for (u64 at = 12; at + 8 < size;) {
        const u8 *chunk = bytes + at;
        u64 chunk_size = read_u32_le(chunk + 4);
        u64 present = size - at - 8;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (chunk_size < 16 || present < 16) {
                JX_LOG_WARN("lib", "format chunk too small");
                return false;
            }
            const u8 *f = chunk + 8;
            out->format_tag = read_u16_le(f);
            out->channels = read_u16_le(f + 2);
            out->sample_rate = read_u32_le(f + 4);
            out->byte_rate = read_u32_le(f + 8);
            out->block_align = read_u16_le(f + 12);
            out->bits_per_sample = read_u16_le(f + 14);
            JX_LOG_INFO("lib", "wav format: channels=%, rate=%, bits=%", out->channels,
                        out->sample_rate, out->bits_per_sample);
            if (!wav_format_supported(out)) return false;
            have_fmt = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            out->data = chunk + 8;
            // A cut-off file plays what it has: a chunk claiming 1000 bytes with 600 left gives
            // 600.
            out->data_bytes = (u32)(chunk_size < present ? chunk_size : present);
            have_data = true;
            break;
        }
        // Chunks are padded to an even length that their size field leaves out: a size of 5 moves
        // on by 8 + 5 + 1 = 14 bytes.
        at += 8 + chunk_size + (chunk_size & 1);
    }
    if (!have_fmt || !have_data) {
        JX_LOG_WARN("lib", "missing required chunks: fmt=%, data=%", out->format_tag,
                    have_data ? 1 : 0);
        out->data = nullptr;
        out->data_bytes = 0;
        return false;
    }
    // Drops a trailing partial frame: 10 bytes of stereo give 2 frames, and data_bytes becomes 8.
    out->frames = out->data_bytes / out->block_align;
    out->data_bytes = out->frames * out->block_align;
    out->valid = 1;
    return true;
}

// QOA cursor -------------------------------------------------------------------------------

bool audio_qoa_cursor_init(AudioQoaCursor *cursor, const u8 *bytes, u32 size)
{
    *cursor = AudioQoaCursor{};
    QoaDesc desc;
    u32 header = qoa_decode_header(bytes, size, &desc);
    // The cursor is still all zero here, and its null data makes decode and seek refuse it.
    if (header == 0) return false;
    cursor->data = bytes;
    cursor->size = size;
    cursor->offset = header;
    cursor->channels = desc.channels;
    cursor->sample_rate = desc.samplerate;
    cursor->samples = desc.samples;
    // Rounds up, since the last frame may be short: with 5120 samples to a frame, 5121 samples
    // make 2 frames. The sum is 64-bit so that a huge sample count cannot wrap.
    cursor->frame_count = (u32)(((u64)desc.samples + QOA_FRAME_LEN - 1) / QOA_FRAME_LEN);
    cursor->frame_index = 0;
    cursor->frame_size = qoa_frame_size(desc.channels);
    return true;
}

u32 audio_qoa_cursor_decode(AudioQoaCursor *cursor, i16 *out, u32 room)
{
    // room counts samples per channel, and a full frame of it is required even when the last frame
    // is shorter. The offset test keeps the size subtraction below from wrapping.
    if (!cursor->data || cursor->frame_index >= cursor->frame_count || room < QOA_FRAME_LEN ||
        cursor->offset >= cursor->size)
        return 0;
    QoaDesc desc;
    desc.channels = cursor->channels;
    desc.samplerate = cursor->sample_rate;
    desc.samples = cursor->samples;
    memcpy(desc.lms, cursor->lms, sizeof desc.lms);
    u32 frame_len = 0;
    u32 used = qoa_decode_frame(cursor->data + cursor->offset, cursor->size - cursor->offset,
                                &desc, out, &frame_len);
    // Decoding worked on a copy of the LMS state, so a failure leaves the cursor where it was.
    if (used == 0) return 0;
    memcpy(cursor->lms, desc.lms, sizeof desc.lms);
    cursor->offset += used;
    cursor->frame_index++;
    return frame_len;
}

bool audio_qoa_cursor_seek(AudioQoaCursor *cursor, u32 frame)
{
    // Relies on every frame before the target being full-size; only the last may be shorter.
    u64 offset = QOA_FILE_HEADER_SIZE + (u64)frame * cursor->frame_size;
    if (!cursor->data || frame >= cursor->frame_count || offset >= cursor->size) return false;
    cursor->offset = (u32)offset;
    cursor->frame_index = frame;
    // Nothing is lost by clearing this: each QOA frame begins with its own LMS state.
    memset(cursor->lms, 0, sizeof cursor->lms);
    return true;
}

i16 *audio_qoa_decode_all(const u8 *bytes, u32 size, Allocator *allocator, u32 *out_frames,
                          u32 *out_channels, u32 *out_rate)
{
    *out_frames = 0;
    *out_channels = 0;
    *out_rate = 0;
    AudioQoaCursor cursor;
    if (!audio_qoa_cursor_init(&cursor, bytes, size)) return nullptr;
    // A header can claim far more frames than the file holds: size the buffer by the frames
    // that fit into the bytes present (each takes at least one slice per channel).
    u64 smallest_frame = QOA_FRAME_HEADER_SIZE + (QOA_LMS_LEN * 4 + 8) * (u64)cursor.channels;
    // For stereo the smallest frame is 8 + 24 x 2 = 56 bytes, so 560 bytes after the file header
    // allow at most 10 frames, whatever the header claims.
    u64 frames_present = (size - QOA_FILE_HEADER_SIZE) / smallest_frame;
    u64 frames = cursor.frame_count < frames_present ? cursor.frame_count : frames_present;
    // With no frame present one frame is still allocated; room is then 0, the loop ends at once,
    // and the caller gets a buffer with 0 frames.
    u64 samples = (frames ? frames : 1) * QOA_FRAME_LEN * cursor.channels;
    i16 *buffer = (i16 *)allocator->alloc(allocator->user, samples * sizeof(i16), 16, 1);
    if (!buffer) return nullptr;
    u64 decoded = 0;
    while (decoded < cursor.samples) {
        u64 room = frames * QOA_FRAME_LEN - decoded;
        u32 n = audio_qoa_cursor_decode(&cursor, buffer + decoded * cursor.channels,
                                        room > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)room);
        // A damaged or truncated file ends here and keeps the frames decoded so far.
        if (n == 0) break;
        decoded += n;
    }
    *out_frames = (u32)(decoded < cursor.samples ? decoded : cursor.samples);
    *out_channels = cursor.channels;
    *out_rate = cursor.sample_rate;
    return buffer;
}

// PCM reading ------------------------------------------------------------------------------

f32 audio_sample_cubic_edge(const i16 *pcm, u32 channels, u32 frames, i64 index, f32 fraction,
                            u32 channel, u32 loop)
{
    if (!pcm || frames == 0 || channel >= channels) return 0.0f;
    const f32 k = 1.0f / 32768.0f;
    // On a whole frame no interpolation is needed, so one read replaces four.
    if (fraction == 0.0f)
        return pcm[(u64)audio_wrap_frame(index, frames, loop) * channels + channel] * k;
    f32 s[4];
    // Takes frames index - 1 to index + 2. Near the clip's ends some fall outside it (-1 when
    // index is 0), so each goes through audio_wrap_frame first.
    for (i64 i = 0; i < 4; ++i)
        s[i] = pcm[(u64)audio_wrap_frame(index - 1 + i, frames, loop) * channels + channel] * k;
    return audio_cubic(s[0], s[1], s[2], s[3], fraction);
}

u32 audio_pcm_ring_count(const AudioPcmRing *ring)
{
    if (!ring->data || ring->size == 0) return 0;
    // Adding size first keeps the difference positive once write has wrapped: size 100, read 90,
    // write 10 gives 20 bytes. Equal offsets mean empty, so the ring can hold at most size - 1
    // bytes.
    return (u32)(((u64)ring->write + ring->size - ring->read) % ring->size);
}

// Sample k (16-bit) of the frame at byte `at` after the read offset; bytes wrap at the end.
static f32 ring_sample(const AudioPcmRing *ring, u64 at)
{
    // There is no check for an empty ring here; audio_pcm_ring_read calls this only after finding
    // at least one whole frame. Each byte wraps separately, so a sample may straddle the end.
    u8 lo = ring->data[(ring->read + at) % ring->size];
    u8 hi = ring->data[(ring->read + at + 1) % ring->size];
    return (f32)(i16)(u16)(lo | (hi << 8)) / 32768.0f;
}

bool audio_pcm_ring_read(const AudioPcmRing *ring, u32 channels, f32 position, f32 *left,
                         f32 *right)
{
    *left = 0.0f;
    *right = 0.0f;
    if (channels == 0) return false;
    u64 stride = (u64)channels * 2;
    u64 available = audio_pcm_ring_count(ring) / stride;
    // Written as negated comparisons so that a NaN position is refused too. An empty ring also
    // fails here, as no position is below 0 frames.
    if (!(position >= 0.0f) || !((f64)position < (f64)available)) return false;
    u64 i = (u64)position;
    // The newest frame has no successor yet, so it is blended with itself and holds its value.
    // Otherwise position 2.25 gives frame 2 plus a quarter of the step to frame 3. The read offset
    // stays put; consuming frames is left to the caller.
    u64 next = i + 1 < available ? i + 1 : i;
    f32 f = position - (f32)i;
    if (channels == 1) {
        f32 x = ring_sample(ring, i * stride), y = ring_sample(ring, next * stride);
        *left = *right = x + (y - x) * f;
    } else if (channels == 2) {
        f32 xl = ring_sample(ring, i * stride), yl = ring_sample(ring, next * stride);
        f32 xr = ring_sample(ring, i * stride + 2), yr = ring_sample(ring, next * stride + 2);
        *left = xl + (yl - xl) * f;
        *right = xr + (yr - xr) * f;
    }
    return true;
}
