// The QOA decoder. Only frame-level checks live here; the callers keep their own offsets.
#include "engine/audio/qoa.h"

// Scale factors round((s + 1)^2.75); each row is the factor times 0.75, 2.5, 4.5 and 7 with
// alternating signs, rounded half away from zero.
static constexpr i32 dequant_entry(i32 sf, i32 q)
{
    constexpr i32 scale[16] = {1, 7, 21, 45, 84, 138, 211, 304,
                               421, 562, 731, 928, 1157, 1419, 1715, 2048};
    // Kept in quarters so that the table needs only integers. Even q is positive and odd q the
    // same size negative.
    constexpr i32 quarters[8] = {3, -3, 10, -10, 18, -18, 28, -28}; // 0.75 .. 7 in quarters
    i32 v = scale[sf] * quarters[q];
    // Adding 2 before dividing by 4 rounds halves up, and negating first makes negatives mirror
    // that. For sf 0, q 2 gives 10 quarters, (10 + 2) / 4 = 3, and q 3 gives -3.
    return v < 0 ? -((-v + 2) / 4) : (v + 2) / 4;
}

#define QOA_ROW(s)                                                                         \
    {dequant_entry(s, 0), dequant_entry(s, 1), dequant_entry(s, 2), dequant_entry(s, 3),   \
     dequant_entry(s, 4), dequant_entry(s, 5), dequant_entry(s, 6), dequant_entry(s, 7)}
constinit const i32 qoa_dequant_tab[16][8] = {
    QOA_ROW(0), QOA_ROW(1), QOA_ROW(2),  QOA_ROW(3),  QOA_ROW(4),  QOA_ROW(5),
    QOA_ROW(6), QOA_ROW(7), QOA_ROW(8),  QOA_ROW(9),  QOA_ROW(10), QOA_ROW(11),
    QOA_ROW(12), QOA_ROW(13), QOA_ROW(14), QOA_ROW(15)};
#undef QOA_ROW

// Reads 8 bytes without checking, so callers must know they are there. Building the value by
// shifts works at any alignment and byte order.
static u64 read_u64_be(const u8 *p)
{
    u64 v = 0;
    for (u32 i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

u32 qoa_decode_header(const u8 *bytes, u32 size, QoaDesc *desc)
{
    *desc = QoaDesc{};
    if (!bytes || size < QOA_FILE_HEADER_SIZE + QOA_FRAME_HEADER_SIZE) return 0;
    u64 file_header = read_u64_be(bytes);
    if ((u32)(file_header >> 32) != QOA_MAGIC) return 0;
    u32 samples = (u32)file_header;
    if (samples == 0) return 0;
    // The first frame's header is only looked at here. The returned offset still points at it, and
    // qoa_decode_frame reads it again.
    u64 frame_header = read_u64_be(bytes + QOA_FILE_HEADER_SIZE);
    u32 channels = (u32)(frame_header >> 56);
    u32 rate = (u32)(frame_header >> 32) & 0xFFFFFF;
    if (channels == 0 || channels > QOA_MAX_CHANNELS || rate == 0) return 0;
    desc->channels = channels;
    desc->samplerate = rate;
    desc->samples = samples;
    return QOA_FILE_HEADER_SIZE;
}

u32 qoa_decode_frame(const u8 *bytes, u32 size, QoaDesc *desc, i16 *out, u32 *frame_len)
{
    *frame_len = 0;
    u32 channels = desc->channels;
    if (!bytes || size < QOA_FRAME_HEADER_SIZE || channels == 0 || channels > QOA_MAX_CHANNELS)
        return 0;
    u64 frame_header = read_u64_be(bytes);
    u32 fchannels = (u32)(frame_header >> 56);
    u32 rate = (u32)(frame_header >> 32) & 0xFFFFFF;
    u32 samples = (u32)(frame_header >> 16) & 0xFFFF;
    u32 fsize = (u32)frame_header & 0xFFFF;
    // Rounds up: 45 samples take 3 slices, and a mono frame of them needs 8 + 16 + 3 * 8 = 48
    // bytes.
    u32 slices = (samples + QOA_SLICE_LEN - 1) / QOA_SLICE_LEN;
    u32 needed = QOA_FRAME_HEADER_SIZE + (QOA_LMS_LEN * 4 + slices * 8) * channels;
    // The reads below have no bounds checks of their own. They rely on needed <= fsize <= size
    // here, and the writes to out rely on the limit on samples.
    if (fchannels != channels || rate != desc->samplerate || samples == 0 ||
        samples > QOA_FRAME_LEN || fsize > size || fsize < needed)
        return 0;

    const u8 *p = bytes + QOA_FRAME_HEADER_SIZE;
    for (u32 c = 0; c < channels; ++c) {
        u64 history = read_u64_be(p);
        u64 weights = read_u64_be(p + 8);
        p += 16;
        for (u32 i = 0; i < QOA_LMS_LEN; ++i) {
            // The top 16 bits come first, and the cast through i16 restores the sign.
            desc->lms[c].history[i] = (i16)(u16)(history >> 48);
            desc->lms[c].weights[i] = (i16)(u16)(weights >> 48);
            history <<= 16;
            weights <<= 16;
        }
    }

    for (u32 s = 0; s < slices; ++s) {
        u32 start = s * QOA_SLICE_LEN;
        // The last slice may be short: 45 samples give lengths of 20, 20 and 5. Its 8 bytes are
        // consumed in full all the same.
        u32 len = samples - start < QOA_SLICE_LEN ? samples - start : QOA_SLICE_LEN;
        for (u32 c = 0; c < channels; ++c) {
            u64 slice = read_u64_be(p);
            p += 8;
            // The top 4 bits pick the scale factor's row; after the shift, each residual index is
            // read from the top 3 bits.
            const i32 *dq = qoa_dequant_tab[slice >> 60];
            slice <<= 4;
            QoaLms lms = desc->lms[c]; // a local copy stays in registers
            i16 *o = out + (u64)start * channels + c;
            for (u32 i = 0; i < len; ++i) {
                i32 r = dq[slice >> 61];
                slice <<= 3;
                i32 v = qoa_clamp16((i64)qoa_lms_predict(&lms) + r);
                o[(u64)i * channels] = (i16)v;
                // The clamped sample goes into the history, not the raw sum, because the encoder
                // updates its predictor with the clamped value too.
                qoa_lms_update(&lms, v, r);
            }
            desc->lms[c] = lms;
        }
    }
    *frame_len = samples;
    // Returns the size the frame states, which may exceed what its slices needed, so a caller
    // stepping by it also skips any padding.
    return fsize;
}
