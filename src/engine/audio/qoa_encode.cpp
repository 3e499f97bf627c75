// The QOA encoder: one slice at a time, every scale factor tried.
#include "engine/audio/qoa_encode.h"

#include "engine/audio/qoa.h"

static void put_be(u8 *p, u64 value, u32 size)
{
    for (u32 i = 0; i < size; ++i) p[i] = (u8)(value >> (8 * (size - 1 - i)));
}

u64 qoa_encoded_size(u32 frames, u32 channels)
{
    if (frames == 0 || channels == 0 || channels > 255) return 0;
    u64 full = frames / QOA_FRAME_LEN, rest = frames % QOA_FRAME_LEN;
    u64 size = QOA_FILE_HEADER_SIZE + full * qoa_frame_size(channels);
    if (rest)
        size += QOA_FRAME_HEADER_SIZE +
                (QOA_LMS_LEN * 4 + (rest + QOA_SLICE_LEN - 1) / QOA_SLICE_LEN * 8) * (u64)channels;
    return size > 0xFFFFFFFFull ? 0 : size;
}

// The residual of the table row nearest r (the row's entries are ±a < ±b < ±c < ±d).
static u32 nearest_q(const i32 *row, i32 r)
{
    i32 m = r < 0 ? -r : r;
    u32 k = m * 2 < row[0] + row[2] ? 0 : m * 2 < row[2] + row[4] ? 2 : m * 2 < row[4] + row[6] ? 4 : 6;
    return k + (r < 0);
}

// One slice of channel samples (stride channels) at scale factor sf from lms. Returns the
// squared error, or ~0 as soon as it passes limit; *slice holds the packed bits.
static u64 encode_slice(QoaLms *lms, const i16 *in, u32 channels, u32 len, u32 sf, u64 limit,
                        u64 *slice, i16 *recon)
{
    u64 err = 0, bits = sf;
    const i32 *row = qoa_dequant_tab[sf];
    for (u32 i = 0; i < len; ++i) {
        i32 sample = in[(u64)i * channels];
        i32 p = qoa_lms_predict(lms);
        u32 q = nearest_q(row, sample - p);
        i32 r = row[q];
        i32 v = qoa_clamp16((i64)p + r);
        i64 d = sample - v;
        err += (u64)(d * d);
        if (err > limit) return ~0ull;
        if (recon) recon[(u64)i * channels] = (i16)v;
        qoa_lms_update(lms, v, r);
        bits = (bits << 3) | q;
    }
    *slice = bits << (3 * (QOA_SLICE_LEN - len));
    return err;
}

// The best slice of each channel at first (stride channels), written to out unless it is null.
static u8 *encode_slices(QoaLms *lms, const i16 *first, u32 channels, u32 slen, u8 *out, i16 *recon)
{
    for (u32 c = 0; c < channels; ++c) {
        u64 best_err = ~0ull - 1, best_slice = 0;
        u32 best_sf = 0;
        for (u32 sf = 0; sf < 16; ++sf) {
            QoaLms trial = lms[c];
            u64 slice = 0;
            u64 err = encode_slice(&trial, first + c, channels, slen, sf, best_err, &slice, nullptr);
            if (err < best_err) best_err = err, best_slice = slice, best_sf = sf;
        }
        u64 slice = 0;
        encode_slice(&lms[c], first + c, channels, slen, best_sf, ~0ull, &slice, recon ? recon + c : nullptr);
        if (out) {
            put_be(out, best_slice, 8);
            out += 8;
        }
    }
    return out;
}

void qoa_encode_file(const i16 *samples, u32 frames, u32 channels, u32 rate, u32 loop, u8 *out, i16 *recon)
{
    put_be(out, ((u64)QOA_MAGIC << 32) | frames, 8);
    u8 *at = out + QOA_FILE_HEADER_SIZE;
    QoaLms lms[255];
    for (u32 c = 0; c < channels; ++c) {
        lms[c] = QoaLms{};
        lms[c].weights[2] = -(1 << 13);
        lms[c].weights[3] = 1 << 14;
    }
    if (loop) {
        u32 from = frames > QOA_FRAME_LEN ? frames - QOA_FRAME_LEN : 0;
        for (u32 s = from; s < frames; s += QOA_SLICE_LEN) {
            u32 slen = frames - s < QOA_SLICE_LEN ? frames - s : QOA_SLICE_LEN;
            encode_slices(lms, &samples[(u64)s * channels], channels, slen, nullptr, nullptr);
        }
    }
    for (u32 start = 0; start < frames; start += QOA_FRAME_LEN) {
        u32 len = frames - start < QOA_FRAME_LEN ? frames - start : QOA_FRAME_LEN;
        u32 slices = (len + QOA_SLICE_LEN - 1) / QOA_SLICE_LEN;
        u32 fsize = QOA_FRAME_HEADER_SIZE + (QOA_LMS_LEN * 4 + slices * 8) * channels;
        put_be(at, ((u64)channels << 56) | ((u64)rate << 32) | ((u64)len << 16) | fsize, 8);
        at += 8;
        for (u32 c = 0; c < channels; ++c) {
            u64 h = 0, w = 0;
            for (u32 i = 0; i < QOA_LMS_LEN; ++i) {
                // The decoder starts from the stored 16-bit values: continue from them too.
                lms[c].weights[i] = (i16)lms[c].weights[i];
                h = (h << 16) | (u16)lms[c].history[i];
                w = (w << 16) | (u16)lms[c].weights[i];
            }
            put_be(at, h, 8);
            put_be(at + 8, w, 8);
            at += 16;
        }
        for (u32 s = 0; s < slices; ++s) {
            u32 first = start + s * QOA_SLICE_LEN;
            u32 slen = len - s * QOA_SLICE_LEN < QOA_SLICE_LEN ? len - s * QOA_SLICE_LEN : QOA_SLICE_LEN;
            at = encode_slices(lms, &samples[(u64)first * channels], channels, slen, at,
                               recon ? &recon[(u64)first * channels] : nullptr);
        }
    }
}
