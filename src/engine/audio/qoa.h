// qoa.h: the QOA compressed-audio format: the file header and one frame at a time.
//
// A file is "qoaf" and a big-endian u32 of samples per channel, then frames. A frame is a u64
// header (channels u8, rate u24, samples u16, frame bytes u16), per channel 16 bytes of LMS
// state (4 history, 4 weights, i16 each), then per slice index one u64 slice per channel:
// a 4-bit scale factor and 20 3-bit residuals, most significant first.
//
// Everything here reads untrusted bytes: every frame is checked against the bytes present
// and against the file's first frame before one sample is decoded, and a frame that fails a
// check decodes nothing. Streaming files (0 samples) are refused. No allocation.
#pragma once

#include "lib/base.h"

#define QOA_MAX_CHANNELS 8u
#define QOA_SLICE_LEN 20u
#define QOA_SLICES_PER_FRAME 256u
#define QOA_FRAME_LEN (QOA_SLICES_PER_FRAME * QOA_SLICE_LEN) // 5,120 samples per channel
#define QOA_LMS_LEN 4u
#define QOA_FILE_HEADER_SIZE 8u
#define QOA_FRAME_HEADER_SIZE 8u
#define QOA_MAGIC 0x716f6166u // "qoaf"

// Bytes of a full frame of the given channels.
static inline u32 qoa_frame_size(u32 channels)
{
    return QOA_FRAME_HEADER_SIZE + (QOA_LMS_LEN * 4 + QOA_SLICES_PER_FRAME * 8) * channels;
}

struct QoaLms {
    i32 history[QOA_LMS_LEN];
    i32 weights[QOA_LMS_LEN];
};

// What the file header and its first frame say, and the decoder's running LMS state.
struct QoaDesc {
    u32 channels;
    u32 samplerate;
    u32 samples; // per channel
    QoaLms lms[QOA_MAX_CHANNELS];
};

// The dequantised residual for scale factor sf (0..15) and quantised value q (0..7).
extern const i32 qoa_dequant_tab[16][8];

// The prediction of the next sample. The sum is 64-bit: a damaged frame's weights can grow to
// about 2^23 within its 5,120 samples (896 a step at most, reset every frame), which overflows
// 32 bits against 16-bit history but, shifted, still fits an i32.
static inline i32 qoa_lms_predict(const QoaLms *lms)
{
    i64 p = 0;
    for (u32 i = 0; i < QOA_LMS_LEN; ++i) p += (i64)lms->weights[i] * lms->history[i];
    return (i32)(p >> 13);
}

static inline i32 qoa_clamp16(i64 v)
{
    return v < -32768 ? -32768 : v > 32767 ? 32767 : (i32)v;
}

// Takes in the reconstructed sample and adapts the weights by the residual's sign-weighted step.
static inline void qoa_lms_update(QoaLms *lms, i32 sample, i32 residual)
{
    i32 delta = residual >> 4;
    for (u32 i = 0; i < QOA_LMS_LEN; ++i) lms->weights[i] += lms->history[i] < 0 ? -delta : delta;
    for (u32 i = 0; i < QOA_LMS_LEN - 1; ++i) lms->history[i] = lms->history[i + 1];
    lms->history[QOA_LMS_LEN - 1] = sample;
}

// Reads the file header and the first frame's header into desc (LMS cleared). Returns the
// header's size (8), or 0 for fewer than 16 bytes, a wrong magic, 0 samples (a streaming
// file), or a first frame of 0 or more than 8 channels or of rate 0.
u32 qoa_decode_header(const u8 *bytes, u32 size, QoaDesc *desc);

// Decodes the frame at the start of bytes (size bytes left in the file) into out, interleaved,
// room for 5,120 frames of desc->channels. Returns the bytes the frame takes and writes its
// samples per channel to *frame_len; 0 (and *frame_len 0) when the frame is damaged: channels
// or rate differing from desc, more than 5,120 samples, a frame size past the bytes left or
// too small for its slices. desc->lms holds the frame's state at its end.
u32 qoa_decode_frame(const u8 *bytes, u32 size, QoaDesc *desc, i16 *out, u32 *frame_len);
