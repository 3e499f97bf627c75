// audio_clip.h: the clip readers: the RIFF/WAVE parser, the QOA cursor that walks a QOA file
// frame by frame, whole-file QOA decoding, the cubic sampler over 16-bit PCM and the 16-bit
// PCM ring.
//
// All of them read bytes from disk and check them first: the WAV parser accepts only integer
// PCM of 16 bits with 1..8 channels and cuts a data chunk to the whole frames present; the
// QOA cursor checks every frame before decoding it (qoa.h). Failures log one WARN (category
// "lib") or simply return 0/false as each call says; nothing reads outside the bytes given.
#pragma once

#include "engine/audio/qoa.h"
#include "lib/base.h"

struct Allocator;

#define AUDIO_WAV_MAX_CHANNELS 8u

// What audio_parse_wav found. The first six fields are the "fmt " chunk's 16 bytes as stored.
struct AudioWavInfo {
    u16 format_tag;
    u16 channels;
    u32 sample_rate;
    u32 byte_rate;
    u16 block_align;
    u16 bits_per_sample;
    const u8 *data; // the data chunk's first byte, inside the parsed bytes
    u32 data_bytes; // whole frames only
    u32 frames;
    u32 valid;
};

// Parses a RIFF/WAVE file. Returns false with a WARN for fewer than 12 bytes, wrong RIFF or
// WAVE tags, a "fmt " chunk under 16 bytes, anything but 16-bit integer PCM of 1..8 channels
// with a block align of 2 x channels ("unsupported audio format: %"), or no "fmt " chunk
// before the "data" chunk. A data chunk longer than the bytes present is cut to them.
bool audio_parse_wav(const u8 *bytes, u64 size, AudioWavInfo *out);

// Reading state over one QOA file in memory.
struct AudioQoaCursor {
    const u8 *data;
    u32 size;
    u32 offset;      // byte offset of the next frame
    u32 channels;    // 1..8
    u32 sample_rate;
    u32 samples;     // per channel
    u32 frame_count; // (samples + 5119) / 5120
    u32 frame_index; // next frame
    u32 frame_size;  // bytes of a full frame
    QoaLms lms[QOA_MAX_CHANNELS];
};

// Opens a cursor on a QOA file; false (cursor zeroed) when its header is refused.
bool audio_qoa_cursor_init(AudioQoaCursor *cursor, const u8 *bytes, u32 size);
// Decodes the next frame into out (interleaved, room frames). Returns its frames per channel;
// 0 without advancing when there is nothing left, room is below 5,120, or the frame is damaged.
u32 audio_qoa_cursor_decode(AudioQoaCursor *cursor, i16 *out, u32 room);
// Moves to frame `frame` when it lies inside the file and clears the LMS state; else false.
bool audio_qoa_cursor_seek(AudioQoaCursor *cursor, u32 frame);

// Decodes a whole QOA file into one new buffer from allocator (ceil(samples / 5,120) x 5,120 x
// channels samples), frame after frame until all are decoded or one fails. Writes the frames
// actually decoded, the channels and the rate. Null when the header is refused.
i16 *audio_qoa_decode_all(const u8 *bytes, u32 size, Allocator *allocator, u32 *out_frames,
                          u32 *out_channels, u32 *out_rate);

// The Catmull-Rom curve through a, b, c, d at t between b and c (b itself at t = 0).
static inline f32 audio_cubic(f32 a, f32 b, f32 c, f32 d, f32 t)
{
    return ((((b - c) * 1.5f + (d - a) * 0.5f) * t + (a - 2.5f * b + 2.0f * c - 0.5f * d)) * t +
            (c - a) * 0.5f) *
               t +
           b;
}

// The curve over four frames of one channel starting at p (frames `stride` samples apart).
static inline f32 audio_cubic_at(const i16 *p, u32 stride, f32 t)
{
    const f32 k = 1.0f / 32768.0f;
    return audio_cubic(p[0] * k, p[stride] * k, p[2 * stride] * k, p[3 * stride] * k, t);
}

// audio_sample_cubic where a neighbour wraps or is clamped, or the arguments are out of range.
f32 audio_sample_cubic_edge(const i16 *pcm, u32 channels, u32 frames, i64 index, f32 fraction,
                            u32 channel, u32 loop);

// Catmull-Rom read of one channel between frames index and index + 1 of interleaved 16-bit
// PCM. Neighbours wrap for a looping clip and are clamped otherwise; a fraction of exactly 0
// returns the sample at index. 0 for an empty clip or a channel out of range.
static inline f32 audio_sample_cubic(const i16 *pcm, u32 channels, u32 frames, i64 index,
                                     f32 fraction, u32 channel, u32 loop)
{
    if (pcm && channel < channels && index >= 1 && index + 2 < (i64)frames)
        return audio_cubic_at(pcm + (u64)(index - 1) * channels + channel, channels, fraction);
    return audio_sample_cubic_edge(pcm, channels, frames, index, fraction, channel, loop);
}

// Maps a frame index into 0 .. frames - 1: modulo for a loop, clamped otherwise (frames > 0).
static inline u32 audio_wrap_frame(i64 frame, u32 frames, u32 loop)
{
    if (loop) {
        i64 m = frame % (i64)frames;
        return (u32)(m < 0 ? m + frames : m);
    }
    return frame < 0 ? 0 : frame >= (i64)frames ? frames - 1 : (u32)frame;
}

// A ring of interleaved little-endian 16-bit frames; a sample may straddle the buffer's end.
struct AudioPcmRing {
    u8 *data;
    u32 size;  // bytes
    u32 write; // byte offsets
    u32 read;
};

// Bytes buffered: (write + size - read) mod size; 0 for an empty ring.
u32 audio_pcm_ring_count(const AudioPcmRing *ring);
// Reads the frame at `position` (frames from the read offset), interpolated linearly towards
// the next buffered frame (itself at the last one). Mono feeds both outputs; stereo channel 0
// left and 1 right; other counts write nothing and succeed. False and 0, 0 at or past the end.
bool audio_pcm_ring_read(const AudioPcmRing *ring, u32 channels, f32 position, f32 *left,
                         f32 *right);
