// The shared QOA encoder's loop mode: a looping clip decodes across its wrap as smoothly as
// anywhere else, and the file stays one any decoder reads sample-exact.
#include "audio/qoa_encode.h"
#include "engine/audio/qoa.h"
#include "engine/audio/qoa_encode.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

namespace {

// A stereo loop: whole periods of two tones, so its last frame leads straight into its first.
std::vector<i16> periodic(u32 frames)
{
    std::vector<i16> s((size_t)frames * 2);
    for (u32 f = 0; f < frames; ++f) {
        f64 a = 2.0 * 3.14159265358979 * f / 100.0; // 441 Hz at 44,100 Hz
        s[f * 2] = (i16)(9000.0 * sin(a) + 3000.0 * sin(3.0 * a) + 8000.0);
        s[f * 2 + 1] = (i16)(-11000.0 * cos(2.0 * a) - 6000.0);
    }
    return s;
}

std::vector<i16> decode(const std::vector<u8> &bytes)
{
    std::vector<i16> out, frame((size_t)QOA_FRAME_LEN * 2);
    QoaDesc desc;
    u32 at = qoa_decode_header(bytes.data(), (u32)bytes.size(), &desc);
    while (at && at < bytes.size()) {
        u32 len = 0, used = qoa_decode_frame(bytes.data() + at, (u32)bytes.size() - at, &desc, frame.data(), &len);
        if (!used) break;
        out.insert(out.end(), frame.begin(), frame.begin() + (size_t)len * 2);
        at += used;
    }
    return out;
}

TEST(audio_qoa_encode, a_loop_starts_from_the_predictor_its_end_leaves)
{
    const u32 frames = 12000; // three frames, the last one short
    std::vector<i16> src = periodic(frames);
    for (u32 loop = 0; loop < 2; ++loop) {
        SCOPED_TRACE(loop ? "loop" : "one-shot");
        std::vector<u8> bytes(qoa_encoded_size(frames, 2));
        std::vector<i16> recon(src.size());
        qoa_encode_file(src.data(), frames, 2, 44100, loop, bytes.data(), recon.data());
        std::vector<i16> x = decode(bytes);
        ASSERT_EQ(x, recon); // the stored start state is the one the decoder uses

        // The error over the first slice against the error over the rest of the clip.
        i32 head = 0, rest = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            i32 e = abs(x[i] - src[i]);
            i32 &worst = i < QOA_SLICE_LEN * 2 ? head : rest;
            worst = e > worst ? e : worst;
        }
        if (loop)
            EXPECT_LE(head, rest);
        else
            EXPECT_GT(head, 4 * rest); // the fresh predictor guesses 0: the fault loop mode mends
    }
}

TEST(audio_qoa_encode, sizes_of_whole_and_partial_frames_and_refusals)
{
    EXPECT_EQ(qoa_encoded_size(5120, 1), 8u + qoa_frame_size(1));
    EXPECT_EQ(qoa_encoded_size(5121, 2), 8u + qoa_frame_size(2) + 8u + (16u + 8u) * 2u);
    EXPECT_EQ(qoa_encoded_size(0, 1), 0u);
    EXPECT_EQ(qoa_encoded_size(10, 0), 0u);
    EXPECT_EQ(qoa_encoded_size(10, 256), 0u);
    EXPECT_EQ(qoa_encoded_size(0xFFFFFFFFu, 8), 0u); // past 4 GB
}

} // namespace
