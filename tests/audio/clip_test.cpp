// The clip readers: WAV parsing, QOA decoding against the test encoder, the cubic sampler, the
// PCM ring, and random damage to both file formats.
#include "engine/audio/audio_clip.h"

#include "audio/audio_fixture.h"
#include "support/arena_fixture.h"
#include "lib/thread_context.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>

namespace {

// Writes each sample low byte first, the order WAV data uses: -8 is 0xFFF8 and becomes F8 FF.
// Going through u16 lets the shift work on the bit pattern rather than on a negative number.
std::vector<u8> le16(std::initializer_list<i16> s)
{
    std::vector<u8> v;
    for (i16 x : s) v.push_back((u8)x), v.push_back((u8)((u16)x >> 8));
    return v;
}

// One table of well-formed or tolerable files, checked by the same loop. The last block then reads
// a sample value, which the table's counts alone would not prove.
TEST(audio_wav, accepted_files)
{
    struct Case {
        const char *what;
        std::vector<u8> file;
        u16 channels;
        u32 frames;
    };
    // Three bytes, so wav_file has to add a pad byte. A parser that did not skip it would read the
    // next chunk id one byte early.
    std::vector<u8> odd_list = {'a', 'b', 'c'};
    Case cases[] = {
        {"mono", wav_pcm16({1, 2, 3}, 1, 22050), 1, 3},
        {"stereo", wav_pcm16({1, 2, 3, 4}, 2, 44100), 2, 2},
        // An odd-sized chunk is followed by a pad byte before the next one.
        {"odd chunk padded",
         wav_file({{"LIST", odd_list}, {"fmt ", wav_fmt_payload(1, 1, 8000, 16, 2)},
                   {"data", le16({7, 8})}}),
         1, 2},
        // A data chunk that says more than the file holds is cut to the whole frames present.
        {"truncated data",
         wav_file({{"fmt ", wav_fmt_payload(1, 2, 8000, 16, 4)},
                   {"data", {1, 0, 2, 0, 3, 0, 4, 0, 5, 0}, 400}}),
         2, 2},
        // A size near 2^32 must not wrap the offsets back into the file.
        {"huge data size",
         wav_file({{"fmt ", wav_fmt_payload(1, 1, 8000, 16, 2)},
                   {"data", le16({5, 6, 7}), 0xFFFFFFF0}}),
         1, 3},
        {"fmt longer than 16",
         wav_file({{"fmt ", [] { auto p = wav_fmt_payload(1, 1, 8000, 16, 2); p.push_back(0);
                                 p.push_back(0); return p; }()},
                   {"data", le16({1})}}),
         1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AudioWavInfo w;
        ASSERT_TRUE(audio_parse_wav(c.file.data(), c.file.size(), &w));
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.frames, c.frames);
        // Counts whole frames only. In the truncated case 10 bytes are present and a stereo frame
        // takes 4, so 2 frames and 8 bytes remain and the last sample is left out.
        EXPECT_EQ(w.data_bytes, c.frames * 2u * c.channels);
        EXPECT_EQ(w.valid, 1u);
        // The parsed data points into the caller's buffer and is not a copy, so the file bytes
        // must outlive the info. Both ends are checked, since the huge size could otherwise push
        // the end past the file.
        ASSERT_GE(w.data, c.file.data());
        EXPECT_LE(w.data + w.data_bytes, c.file.data() + c.file.size());
    }
    AudioWavInfo w;
    auto file = wav_file({{"LIST", odd_list}, {"fmt ", wav_fmt_payload(1, 1, 8000, 16, 2)},
                          {"data", le16({7, -8})}});
    ASSERT_TRUE(audio_parse_wav(file.data(), file.size(), &w));
    // The second sample is negative to check both the position and the sign: a start one byte off
    // or a swapped byte order would give another number.
    EXPECT_EQ(((const i16 *)w.data)[1], -8);
    EXPECT_EQ(w.sample_rate, 8000u);
}

// The files are refused for different reasons, and the logged message tells which check fired.
// Without it, a file turned down by the wrong check would still pass the test.
TEST(audio_wav, refused_files)
{
    // Varies the format fields under test and holds the rate at 44100, so that a refusal comes
    // from the field the case names.
    auto fmt = [](u16 tag, u16 ch, u16 bits, u16 align) {
        return WavChunk{"fmt ", wav_fmt_payload(tag, ch, 44100, bits, align)};
    };
    WavChunk data{"data", le16({1, 2, 3, 4})};
    std::vector<u8> bad_riff = wav_pcm16({1}, 1, 8000);
    bad_riff[0] = 'X';
    std::vector<u8> bad_wave = wav_pcm16({1}, 1, 8000);
    // Offset 8 is the first letter of "WAVE", after the 4-byte "RIFF" tag and the 4-byte size.
    bad_wave[8] = 'X';
    struct Case {
        const char *what;
        std::vector<u8> file;
        const char *message;
    };
    Case cases[] = {
        {"11 bytes", std::vector<u8>(11, 0), "file too small for wav header: 11"},
        {"riff tag", bad_riff, "invalid riff header"},
        {"wave tag", bad_wave, "invalid wave header"},
        {"fmt of 14 bytes", wav_file({{"fmt ", std::vector<u8>(14, 0)}, data}),
         "format chunk too small"},
        {"float samples", wav_file({fmt(3, 1, 32, 4), data}), "unsupported audio format: 3"},
        {"8 bits", wav_file({fmt(1, 1, 8, 1), data}), "unsupported audio format: 8 bits"},
        {"24 bits", wav_file({fmt(1, 1, 24, 3), data}), "unsupported audio format: 24 bits"},
        {"0 channels", wav_file({fmt(1, 0, 16, 0), data}), "unsupported audio format: 0 channels"},
        {"9 channels", wav_file({fmt(1, 9, 16, 18), data}), "unsupported audio format: 9 channels"},
        {"block align", wav_file({fmt(1, 2, 16, 2), data}), "unsupported audio format: block align 2"},
        {"data before fmt", wav_file({data, fmt(1, 1, 16, 2)}), "missing required chunks: fmt=0, data=1"},
        {"no data", wav_file({fmt(1, 1, 16, 2)}), "missing required chunks: fmt=1, data=0"},
        // The skip past this chunk lands beyond the file: the walk ends without data.
        {"huge unknown chunk", wav_file({fmt(1, 1, 16, 2), {"junk", {1, 2}, 0xFFFFFFF0}, data}),
         "missing required chunks: fmt=1, data=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the count below covers this parse alone.
        LogWatch log;
        AudioWavInfo w;
        EXPECT_FALSE(audio_parse_wav(c.file.data(), c.file.size(), &w));
        // The flag has to be cleared even when the parse stops early, as with the 11-byte file,
        // because callers may look at it instead of the return value.
        EXPECT_EQ(w.valid, 0u);
        EXPECT_EQ(log.count(c.message), 1u) << log.text();
    }
}

// QOA ------------------------------------------------------------------------------------------

QoaEncoded encode(u32 frames, u32 channels, u32 rate = 44100, u32 seed = 1)
{
    // The result carries the encoder's own reconstruction next to the bytes. QOA is lossy, so the
    // decoder is compared with that and not with this input signal.
    return qoa_encode(qoa_test_signal(frames, channels, seed), channels, rate);
}

// Supplies the arena and the allocator over it that audio_qoa_decode_all takes its sample buffers
// from.
struct audio_qoa : ArenaFixture {};

TEST_F(audio_qoa, decodes_the_encoders_reconstruction_exactly)
{
    // The lengths cover the ways a clip can fill QOA frames of 5120 samples per channel: 12000
    // takes two full frames and 1760 more, 5120 is exactly one, 7000 ends in a partial frame at
    // the 8-channel limit, and 1 is the shortest clip.
    struct Case {
        u32 channels, frames;
    } cases[] = {{1, 12000}, {2, 5120}, {8, 7000}, {3, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        QoaEncoded e = encode(c.frames, c.channels, 22050);
        u32 frames, channels, rate;
        i16 *pcm = audio_qoa_decode_all(e.bytes.data(), (u32)e.bytes.size(), &alloc, &frames,
                                        &channels, &rate);
        ASSERT_NE(pcm, nullptr);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rate, 22050u);
        // Bit-exact comparison: the predictor feeds on its own output, so one wrong sample would
        // spoil those after it. The factor 2 turns a count of i16 samples into bytes.
        EXPECT_EQ(memcmp(pcm, e.reconstruction.data(), e.reconstruction.size() * 2), 0);
        // The encoder is a real codec, not an identity: the reconstruction stays close.
        i64 worst = 0;
        // encode() ran with its default seed of 1, so asking for seed 1 again gives the same input
        // signal.
        std::vector<i16> in = qoa_test_signal(c.frames, c.channels, 1);
        // The subtraction is done in int, so two i16 values at opposite extremes cannot overflow
        // it.
        for (size_t i = 0; i < in.size(); ++i) worst = std::max<i64>(worst, std::abs(in[i] - pcm[i]));
        EXPECT_LT(worst, 2500);
    }
}

// 5121 stereo samples make two QOA frames, one of 5120 and one of a single sample. That is enough
// to test the room check, the short last frame, the end of the clip and seeking both ways.
TEST_F(audio_qoa, cursor_frames_room_and_seek)
{
    QoaEncoded e = encode(5121, 2);
    AudioQoaCursor c;
    ASSERT_TRUE(audio_qoa_cursor_init(&c, e.bytes.data(), (u32)e.bytes.size()));
    EXPECT_EQ(c.frame_count, 2u);
    // The size of a full frame: an 8-byte header, then for each channel 16 bytes of predictor
    // state and 256 slices of 8 bytes, which is 2064. For stereo that is 4136 bytes.
    EXPECT_EQ(c.frame_size, 8u + 2064u * 2);
    EXPECT_EQ(c.offset, 8u);
    std::vector<i16> out(5120 * 2);
    // Room for 5119 is one sample short of the frame. The cursor decodes a whole frame or nothing,
    // and a refusal leaves offset and index alone, so the caller can retry with a larger buffer.
    EXPECT_EQ(audio_qoa_cursor_decode(&c, out.data(), 5119), 0u);
    EXPECT_EQ(c.offset, 8u);
    EXPECT_EQ(c.frame_index, 0u);
    EXPECT_EQ(audio_qoa_cursor_decode(&c, out.data(), 5120), 5120u);
    EXPECT_EQ(memcmp(out.data(), e.reconstruction.data(), 5120 * 4), 0);
    EXPECT_EQ(audio_qoa_cursor_decode(&c, out.data(), 5120), 1u);
    // The short frame is written at the start of the buffer. Its two samples follow the 5120 * 2 =
    // 10240 interleaved values of the first frame.
    EXPECT_EQ(out[0], e.reconstruction[10240]);
    EXPECT_EQ(out[1], e.reconstruction[10241]);
    EXPECT_EQ(audio_qoa_cursor_decode(&c, out.data(), 5120), 0u); // every frame read

    ASSERT_TRUE(audio_qoa_cursor_seek(&c, 1));
    // Seeking needs no decoding of earlier frames: the offset follows from the frame number, as
    // frames before the last have the full size and each carries its own predictor state.
    EXPECT_EQ(c.offset, qoa_frame_offset(1, 2));
    EXPECT_EQ(audio_qoa_cursor_decode(&c, out.data(), 5120), 1u);
    ASSERT_TRUE(audio_qoa_cursor_seek(&c, 0));
    EXPECT_EQ(audio_qoa_cursor_decode(&c, out.data(), 5120), 5120u);
    EXPECT_FALSE(audio_qoa_cursor_seek(&c, 2)); // past the frame count
    // A refused seek does not move the cursor. It still stands at frame 1, where the decode of
    // frame 0 left it.
    EXPECT_EQ(c.frame_index, 1u);
    // A frame the header promises but the bytes do not hold cannot be sought.
    ASSERT_TRUE(audio_qoa_cursor_init(&c, e.bytes.data(), qoa_frame_offset(1, 2)));
    // The file header still counts two frames and init accepts it, but the bytes stop exactly
    // where frame 1 would begin. The seek therefore has to check the size as well as the count.
    EXPECT_FALSE(audio_qoa_cursor_seek(&c, 1));
}

// Both entry points must turn down the same headers: the cursor init and the decoder of whole
// clips.
TEST_F(audio_qoa, refused_headers)
{
    QoaEncoded good = encode(100, 1);
    // Copies the good file and overwrites n bytes big-endian at the given place. Offset 4 is the
    // sample count in the file header, 8 the channel byte of the first frame header and 9 its
    // 3-byte sample rate.
    auto with = [&](u32 at, u64 v, u32 n) {
        std::vector<u8> b = good.bytes;
        qoa_put_be(b, at, v, n);
        return b;
    };
    struct Case {
        const char *what;
        std::vector<u8> bytes;
    } cases[] = {
        {"streaming file", with(4, 0, 4)},
        {"magic", with(0, 0x716f6167, 4)},
        {"9 channels", encode(10, 9).bytes},
        {"0 channels", with(8, 0, 1)},
        {"rate 0", with(9, 0, 3)},
        {"15 bytes", std::vector<u8>(good.bytes.begin(), good.bytes.begin() + 15)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AudioQoaCursor cur;
        EXPECT_FALSE(audio_qoa_cursor_init(&cur, c.bytes.data(), (u32)c.bytes.size()));
        u32 f, ch, r;
        EXPECT_EQ(audio_qoa_decode_all(c.bytes.data(), (u32)c.bytes.size(), &alloc, &f, &ch, &r),
                  nullptr);
        // The frame count starts uninitialised here, so this shows that a refusal writes zero to
        // it instead of leaving it untouched.
        EXPECT_EQ(f, 0u);
    }
}

// A damaged second frame: the first decodes, the second and everything after it do not.
TEST_F(audio_qoa, damaged_frames_decode_nothing)
{
    const u32 ch = 2;
    QoaEncoded good = encode(3 * 5120, ch);
    // Start of the second frame, whose header the cases below change.
    u32 f1 = qoa_frame_offset(1, ch);
    u64 header = 0;
    // Collects the big-endian header into one u64: channels in the top 8 bits, then 24 bits of
    // rate, 16 of samples per channel and 16 of frame size. The masks below cut out these fields.
    for (u32 i = 0; i < 8; ++i) header = (header << 8) | good.bytes[f1 + i];
    auto with_header = [&](u64 h) {
        std::vector<u8> b = good.bytes;
        qoa_put_be(b, f1, h, 8);
        return b;
    };
    u64 fsize_mask = 0xFFFF;
    // Apart from the first, which cuts the file 100 bytes into frame 1, each case changes one
    // header field. The cut-slices size is 4136 - 8 = 4128, one slice too few for 5120 stereo
    // samples, and the last sets the size to 65535 while the whole file has 12416 bytes.
    struct Case {
        const char *what;
        std::vector<u8> bytes;
    } cases[] = {
        {"size past the end", std::vector<u8>(good.bytes.begin(), good.bytes.begin() + f1 + 100)},
        {"channel change", with_header((header & ~(0xFFull << 56)) | (1ull << 56))},
        {"rate change", with_header((header & ~(0xFFFFFFull << 32)) | (48000ull << 32))},
        {"5,121 samples", with_header((header & ~(0xFFFFull << 16)) | (5121ull << 16))},
        {"cut slices", with_header((header & ~fsize_mask) | (qoa_frame_size(ch) - 8))},
        {"frame size beyond the file", with_header(header | fsize_mask)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AudioQoaCursor cur;
        // Init accepts these files, as the file header and the first frame are intact. The damage
        // shows when the second frame is reached.
        ASSERT_TRUE(audio_qoa_cursor_init(&cur, c.bytes.data(), (u32)c.bytes.size()));
        std::vector<i16> out(5120 * ch);
        EXPECT_EQ(audio_qoa_cursor_decode(&cur, out.data(), 5120), 5120u);
        EXPECT_EQ(audio_qoa_cursor_decode(&cur, out.data(), 5120), 0u);
        // The failed decode leaves the cursor at the damaged frame, so it does not skip ahead to
        // the intact third one.
        EXPECT_EQ(cur.frame_index, 1u);
        EXPECT_EQ(cur.offset, f1);
        u32 frames, channels, rate;
        i16 *all = audio_qoa_decode_all(c.bytes.data(), (u32)c.bytes.size(), &alloc, &frames,
                                        &channels, &rate);
        ASSERT_NE(all, nullptr);
        // The count is what was really decoded, 5120, and not the 15360 the file header states.
        // Damage later in a clip shortens it rather than failing the load.
        EXPECT_EQ(frames, 5120u);
    }
}

TEST_F(audio_qoa, decode_all_equals_frame_by_frame)
{
    // Two full frames and one of 77 samples, with an odd channel count, so a mix-up of samples and
    // interleaved values would show.
    QoaEncoded e = encode(5120 * 2 + 77, 3);
    u32 frames, channels, rate;
    i16 *all = audio_qoa_decode_all(e.bytes.data(), (u32)e.bytes.size(), &alloc, &frames,
                                    &channels, &rate);
    ASSERT_NE(all, nullptr);
    AudioQoaCursor c;
    ASSERT_TRUE(audio_qoa_cursor_init(&c, e.bytes.data(), (u32)e.bytes.size()));
    std::vector<i16> out(5120 * 3);
    u32 at = 0;
    // n and at count samples per channel, so the place in the interleaved buffer is at * 3 and the
    // length in bytes n * 3 * 2. The loop ends when the cursor returns 0.
    for (u32 n; (n = audio_qoa_cursor_decode(&c, out.data(), 5120)) > 0; at += n)
        EXPECT_EQ(memcmp(out.data(), all + at * 3, (size_t)n * 3 * 2), 0);
    // Without this, a cursor that stopped early would pass, since the loop compares only what it
    // was given.
    EXPECT_EQ(at, frames);
}

// A header that claims billions of samples over a few bytes gets a buffer the bytes can fill.
TEST_F(audio_qoa, a_lying_header_does_not_size_the_buffer)
{
    QoaEncoded e = encode(100, 1);
    // Replaces the sample count. Trusting 0xFFFFFFF0 mono samples of 2 bytes would mean asking for
    // about 8 GB.
    qoa_put_be(e.bytes, 4, 0xFFFFFFF0u, 4);
    u64 before = arena->position;
    u32 frames, channels, rate;
    ASSERT_NE(audio_qoa_decode_all(e.bytes.data(), (u32)e.bytes.size(), &alloc, &frames, &channels,
                                   &rate),
              nullptr);
    EXPECT_EQ(frames, 100u);
    // The arena's growth shows the size asked for. One full mono frame needs 5120 * 2 = 10240
    // bytes, well within the bound.
    EXPECT_LE(arena->position - before, JX_KB(64));
}

// Cubic sampling and the ring ------------------------------------------------------------------

TEST(audio_cubic, reads_neighbours_by_loop_mode)
{
    const i16 pcm[] = {0, 1000, 2000, 4000, 8000}; // mono, 5 frames
    // A power of two, so scaling an i16 loses nothing and exact comparison is possible below.
    const f32 k = 1.0f / 32768.0f;
    // Fraction 0: the sample itself.
    EXPECT_EQ(audio_sample_cubic(pcm, 1, 5, 3, 0.0f, 0, 0), 4000 * k);
    // With looping the frame index wraps both ways: 7 in a clip of 5 is frame 2, and -1 is frame
    // 4.
    EXPECT_EQ(audio_sample_cubic(pcm, 1, 5, 7, 0.0f, 0, 1), 2000 * k);
    EXPECT_EQ(audio_sample_cubic(pcm, 1, 5, -1, 0.0f, 0, 1), 8000 * k);
    // Between the last frame and the first: clamped vs wrapped neighbours.
    f32 clamped = audio_cubic(4000 * k, 8000 * k, 8000 * k, 8000 * k, 0.5f);
    // The four points around position 4.5 are frames 3, 4, 5 and 6. Looped, the last two wrap to
    // frames 0 and 1, which are 0 and 1000; unlooped, both repeat frame 4.
    f32 wrapped = audio_cubic(4000 * k, 8000 * k, 0, 1000 * k, 0.5f);
    EXPECT_EQ(audio_sample_cubic(pcm, 1, 5, 4, 0.5f, 0, 0), clamped);
    EXPECT_EQ(audio_sample_cubic(pcm, 1, 5, 4, 0.5f, 0, 1), wrapped);
    // On a straight line the curve is the line.
    const i16 line[] = {0, 100, 200, 300};
    // Frame 1 has neighbours 0 to 3 inside the clip, so no clamping bends the line: 100 + 0.25 *
    // 100 = 125.
    EXPECT_NEAR(audio_sample_cubic(line, 1, 4, 1, 0.25f, 0, 0), 125 * k, 1e-7);
    // An empty clip gives silence. There is no frame to clamp or wrap to.
    EXPECT_EQ(audio_sample_cubic(pcm, 1, 0, 0, 0.5f, 0, 0), 0.0f);
}

TEST(audio_ring, reads_frames_and_fails_at_the_end)
{
    // Stereo frames (1000, -1000), (2000, -2000), (3000, -3000); the ring starts 2 bytes before
    // its end so the first sample straddles it.
    u8 data[16] = {};
    AudioPcmRing ring{data, sizeof data, 0, 14};
    i16 samples[] = {1000, -1000, 2000, -2000, 3000, -3000};
    // Bytes 14 and 15 take the left 1000, and the right -1000 lands in bytes 0 and 1, so a reader
    // that did not wrap would leave the array.
    for (u32 i = 0; i < 12; ++i) data[(14 + i) % 16] = ((u8 *)samples)[i];
    ring.write = (14 + 12) % 16;
    // The write offset, 10, is now below the read offset, 14; the count has to wrap as well: 10 -
    // 14 + 16 = 12.
    EXPECT_EQ(audio_pcm_ring_count(&ring), 12u);
    const f32 k = 1.0f / 32768.0f;
    f32 l, r;
    ASSERT_TRUE(audio_pcm_ring_read(&ring, 2, 0.5f, &l, &r));
    // Halfway between frames 0 and 1: (1000 + 2000) / 2. The ring is interpolated linearly, not
    // with the cubic.
    EXPECT_FLOAT_EQ(l, 1500 * k);
    EXPECT_FLOAT_EQ(r, -1500 * k);
    // The last buffered frame is interpolated with itself.
    ASSERT_TRUE(audio_pcm_ring_read(&ring, 2, 2.75f, &l, &r));
    EXPECT_FLOAT_EQ(l, 3000 * k);
    EXPECT_FLOAT_EQ(r, -3000 * k);
    // 3.0 is the first position past the three buffered frames, and 1e30 does not fit an integer,
    // so the range has to be checked before converting. On failure both outputs are zeroed.
    for (f32 pos : {3.0f, 3.5f, 1e30f, -1.0f}) {
        EXPECT_FALSE(audio_pcm_ring_read(&ring, 2, pos, &l, &r));
        EXPECT_EQ(l, 0.0f);
        EXPECT_EQ(r, 0.0f);
    }
    // Mono: six frames, both outputs the same.
    ASSERT_TRUE(audio_pcm_ring_read(&ring, 1, 1.0f, &l, &r));
    // The same 12 bytes read as one channel: frame 1 is now what was the right sample of the first
    // stereo frame.
    EXPECT_FLOAT_EQ(l, -1000 * k);
    EXPECT_EQ(l, r);
    // More channels: nothing written, still a success.
    l = r = 7.0f;
    EXPECT_TRUE(audio_pcm_ring_read(&ring, 3, 0.0f, &l, &r));
    // Zero channels is refused: a frame would be 0 bytes long and the ring could not be counted in
    // frames.
    EXPECT_FALSE(audio_pcm_ring_read(&ring, 0, 0.0f, &l, &r));
}

// Random damage -----------------------------------------------------------------------------

// Random byte flips, field overwrites and cuts over both formats; run under the sanitizers,
// any read outside the bytes fails the test.
TEST_F(audio_qoa, random_damage_stays_inside_the_bytes)
{
    // A fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::vector<u8> wav = wav_file({{"LIST", {1, 2, 3}},
                                    {"fmt ", wav_fmt_payload(1, 2, 8000, 16, 4)},
                                    {"data", le16({1, 2, 3, 4, 5, 6, 7, 8})}});
    QoaEncoded qoa = encode(5120 + 300, 2);
    for (u32 round = 0; round < 600; ++round) {
        for (const std::vector<u8> *base : {&wav, &qoa.bytes}) {
            // Starts from the intact file each round, so damage does not pile up until nothing
            // gets past the first check.
            std::vector<u8> b = *base;
            u32 edits = 1 + rng() % 4;
            for (u32 i = 0; i < edits; ++i) {
                u32 at = rng() % b.size();
                // Weighted toward the first bytes, where the sizes and counts are. Uniform damage
                // would mostly land in QOA sample data, which steers no reads.
                if (rng() % 3 == 0 && at < 24) b[at] = (u8)rng();                // headers
                else if (rng() % 2) b[rng() % std::min<size_t>(b.size(), 40)] ^= (u8)(1 << (rng() % 8));
                else b[at] = (u8)rng();
            }
            // One round in four is also cut, possibly to nothing. b is never empty before this, so
            // the modulo is valid.
            if (rng() % 4 == 0) b.resize(rng() % b.size());
            // Copy into an exact-size heap block so a read past the end is caught.
            u8 *exact = new u8[b.size() ? b.size() : 1];
            memcpy(exact, b.data(), b.size());
            AudioWavInfo w;
            if (audio_parse_wav(exact, b.size(), &w)) {
                ASSERT_LE(w.data + w.data_bytes, exact + b.size());
                i64 sum = 0;
                // Reads every sample the parser promised, so that an accepted file with too large
                // a frame count is caught too.
                for (u32 k = 0; k < w.frames * w.channels; ++k) sum += ((const i16 *)w.data)[k];
                (void)sum;
            }
            u32 frames, channels, rate;
            TempScope scope = temp_scope_begin(arena);
            // The result is ignored, as a damaged file may decode or not. The scope hands the
            // buffer back, so 1200 decodes do not use up the arena.
            audio_qoa_decode_all(exact, (u32)b.size(), &alloc, &frames, &channels, &rate);
            temp_scope_end(scope);
            delete[] exact;
        }
    }
}

} // namespace
