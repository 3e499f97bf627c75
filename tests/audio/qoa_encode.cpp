/*
 * Builds QOA test clips in memory: a repeatable signal goes through the engine's encoder, which
 * fills both the file bytes and the samples a decoder must return.
 */
#include "audio/qoa_encode.h"

#include "engine/audio/qoa.h"
#include "engine/audio/qoa_encode.h"

#include <math.h>

void qoa_put_be(std::vector<u8> &bytes, u32 at, u64 value, u32 size)
{
    for (u32 i = 0; i < size; ++i) bytes[at + i] = (u8)(value >> (8 * (size - 1 - i)));
}

u32 qoa_frame_offset(u32 k, u32 channels) { return QOA_FILE_HEADER_SIZE + k * qoa_frame_size(channels); }

std::vector<i16> qoa_test_signal(u32 frames, u32 channels, u32 seed)
{
    std::vector<i16> s((size_t)frames * channels);
    // The + 1 keeps seed 0 from giving xorshift a zero state, which it could never leave.
    u32 x = seed * 2654435761u + 1;
    for (u32 f = 0; f < frames; ++f)
        for (u32 c = 0; c < channels; ++c) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            f64 v = 12000.0 * sin(f * (0.01 + 0.013 * c)) + 3000.0 * sin(f * 0.31) +
                    (f64)(i32)(x % 2001) - 1000.0;
            // The sines and the noise add up to at most 16000 either way, so the cast cannot
            // overflow.
            s[(size_t)f * channels + c] = (i16)v;
        }
    return s;
}

QoaEncoded qoa_encode(const std::vector<i16> &samples, u32 channels, u32 rate)
{
    QoaEncoded e;
    u32 frames = (u32)(samples.size() / channels);
    e.reconstruction.resize(samples.size());
    e.bytes.resize(qoa_encoded_size(frames, channels));
    qoa_encode_file(samples.data(), frames, channels, rate, 0, e.bytes.data(), e.reconstruction.data());
    return e;
}
