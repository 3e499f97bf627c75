#include "audio/qoa_encode.h"

#include "engine/audio/qoa.h"

#include <math.h>

void qoa_put_be(std::vector<u8> &bytes, u32 at, u64 value, u32 size)
{
    for (u32 i = 0; i < size; ++i) bytes[at + i] = (u8)(value >> (8 * (size - 1 - i)));
}

u32 qoa_frame_offset(u32 k, u32 channels) { return QOA_FILE_HEADER_SIZE + k * qoa_frame_size(channels); }

std::vector<i16> qoa_test_signal(u32 frames, u32 channels, u32 seed)
{
    std::vector<i16> s((size_t)frames * channels);
    u32 x = seed * 2654435761u + 1;
    for (u32 f = 0; f < frames; ++f)
        for (u32 c = 0; c < channels; ++c) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            f64 v = 12000.0 * sin(f * (0.01 + 0.013 * c)) + 3000.0 * sin(f * 0.31) +
                    (f64)(i32)(x % 2001) - 1000.0;
            s[(size_t)f * channels + c] = (i16)v;
        }
    return s;
}

// Residuals of one slice at scale factor sf from the state lms; returns the squared error.
static u64 encode_slice(QoaLms lms, const i16 *in, u32 channels, u32 len, u32 sf, u64 *slice,
                        i16 *recon, QoaLms *out_lms)
{
    u64 err = 0;
    u64 bits = sf;
    for (u32 i = 0; i < len; ++i) {
        i32 sample = in[(size_t)i * channels];
        i32 p = qoa_lms_predict(&lms);
        u32 best = 0;
        i64 best_err = -1;
        for (u32 q = 0; q < 8; ++q) {
            i32 v = qoa_clamp16((i64)p + qoa_dequant_tab[sf][q]);
            i64 e = (i64)(sample - v) * (sample - v);
            if (best_err < 0 || e < best_err) best_err = e, best = q;
        }
        i32 r = qoa_dequant_tab[sf][best];
        i32 v = qoa_clamp16((i64)p + r);
        recon[(size_t)i * channels] = (i16)v;
        qoa_lms_update(&lms, v, r);
        err += (u64)best_err;
        bits = (bits << 3) | best;
    }
    bits <<= 3 * (QOA_SLICE_LEN - len);
    *slice = bits;
    *out_lms = lms;
    return err;
}

QoaEncoded qoa_encode(const std::vector<i16> &samples, u32 channels, u32 rate)
{
    QoaEncoded e;
    u32 frames = (u32)(samples.size() / channels);
    e.reconstruction.resize(samples.size());
    e.bytes.resize(8);
    qoa_put_be(e.bytes, 0, ((u64)QOA_MAGIC << 32) | frames, 8);
    std::vector<QoaLms> lms(channels);
    for (QoaLms &l : lms) {
        l = QoaLms{};
        l.weights[2] = -(1 << 13);
        l.weights[3] = 1 << 14;
    }
    for (u32 start = 0; start < frames; start += QOA_FRAME_LEN) {
        u32 len = frames - start < QOA_FRAME_LEN ? frames - start : QOA_FRAME_LEN;
        u32 slices = (len + QOA_SLICE_LEN - 1) / QOA_SLICE_LEN;
        u32 fsize = QOA_FRAME_HEADER_SIZE + (QOA_LMS_LEN * 4 + slices * 8) * channels;
        u32 at = (u32)e.bytes.size();
        e.bytes.resize(at + fsize);
        qoa_put_be(e.bytes, at, ((u64)channels << 56) | ((u64)rate << 32) | ((u64)len << 16) | fsize, 8);
        at += 8;
        for (u32 c = 0; c < channels; ++c) {
            u64 h = 0, w = 0;
            for (u32 i = 0; i < QOA_LMS_LEN; ++i) {
                // The decoder starts from the stored 16-bit values: continue from them too.
                lms[c].weights[i] = (i16)lms[c].weights[i];
                h = (h << 16) | (u16)lms[c].history[i];
                w = (w << 16) | (u16)lms[c].weights[i];
            }
            qoa_put_be(e.bytes, at, h, 8);
            qoa_put_be(e.bytes, at + 8, w, 8);
            at += 16;
        }
        for (u32 s = 0; s < slices; ++s) {
            u32 first = start + s * QOA_SLICE_LEN;
            u32 slen = len - s * QOA_SLICE_LEN < QOA_SLICE_LEN ? len - s * QOA_SLICE_LEN : QOA_SLICE_LEN;
            for (u32 c = 0; c < channels; ++c) {
                const i16 *in = &samples[(size_t)first * channels + c];
                i16 *recon = &e.reconstruction[(size_t)first * channels + c];
                u64 best_err = ~0ull, best_slice = 0;
                for (u32 sf = 0; sf < 16; ++sf) {
                    u64 slice;
                    QoaLms next;
                    u64 err = encode_slice(lms[c], in, channels, slen, sf, &slice, recon, &next);
                    if (err < best_err) best_err = err, best_slice = slice;
                }
                // Write the chosen slice's reconstruction again (the loop left the last one's).
                u64 slice;
                encode_slice(lms[c], in, channels, slen, (u32)(best_slice >> 60), &slice, recon,
                             &lms[c]);
                qoa_put_be(e.bytes, at, slice, 8);
                at += 8;
            }
        }
    }
    return e;
}
