// Sources shared by path over the fake asset system, the per-voice QOA decoders and the
// double-buffered QOA file stream.
#include "audio/audio_fixture.h"

#include "lib/thread_context.h"
#include "os/os_async_read.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <random>

namespace {

// Runs an engine with deliberately small pools. The limit of four sources lets a test fill the
// pool with four short clips, and it also means that a test loading more clips than that has to
// release them as it goes.
struct audio_source : AudioEngineTest {
    void SetUp() override
    {
        AudioEngineTest::SetUp();
        AudioInitDesc d{.max_voices = 16, .max_real_voices = 8, .max_sources = 4};
        start(&d);
    }
    // Gives null once the last reference to the source is gone, which is how the tests see that a
    // release really freed it.
    AudioSource *get(AudioSourceHandle h) { return handle_array_get(&engine.sources, h); }
};

// Follows two counts: the source counts its loads, while the asset is held once per source,
// however many loads share it.
TEST_F(audio_source, one_path_loaded_twice_is_one_source)
{
    std::vector<u8> wav = wav_pcm16({1, 2, 3, 4}, 2, 22050);
    AudioSourceHandle a = load("a.wav", AUDIO_FORMAT_WAV, wav);
    AudioSourceHandle b = audio_load_source(&engine, &assets, "a.wav");
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a, b);
    ASSERT_NE(get(a), nullptr);
    EXPECT_EQ(get(a)->refs, 2u);
    EXPECT_EQ(fake_asset_find(&assets, "a.wav")->refs, 1u); // the second load gave its back
    EXPECT_EQ(get(a)->ready, 1u);
    EXPECT_EQ(get(a)->kind, (u32)AUDIO_SOURCE_PCM);
    // Four samples over two channels make two frames.
    EXPECT_EQ(get(a)->frames, 2u);
    EXPECT_EQ(audio_source_sample_rate(&engine, a), 22050u);

    audio_release_source(&engine, a);
    ASSERT_NE(get(a), nullptr);
    EXPECT_EQ(get(a)->refs, 1u);
    audio_release_source(&engine, a);
    EXPECT_EQ(get(a), nullptr);
    EXPECT_EQ(fake_asset_find(&assets, "a.wav")->refs, 0u);
    EXPECT_EQ(audio_source_sample_rate(&engine, a), 0u);
    audio_release_source(&engine, a); // stale: ignored
    // One release came from the second load and one from the end of the source. The stale release
    // must not add a third.
    EXPECT_EQ(assets.releases, 2u);
}

TEST_F(audio_source, a_full_pool_gives_the_asset_back)
{
    std::vector<u8> wav = wav_pcm16({1, 2}, 1, 8000);
    for (u32 i = 0; i < 4; ++i) ASSERT_NE(load("c" + std::to_string(i), AUDIO_FORMAT_WAV, wav), 0u);
    LogWatch log;
    EXPECT_EQ(load("extra", AUDIO_FORMAT_WAV, wav), 0u);
    EXPECT_EQ(log.count("audio: source pool full"), 1u);
    // The load takes its asset reference before it finds the pool full, so the failing path has to
    // hand it back or the asset would stay held.
    EXPECT_EQ(fake_asset_find(&assets, "extra")->refs, 0u);
    // A path already in the pool is still shared.
    EXPECT_NE(audio_load_source(&engine, &assets, "c1"), 0u);
}

// A source can be created while its asset is still loading. Its handle is valid at once, but the
// clip's format is filled in by the first poll that finds the asset ready.
TEST_F(audio_source, becomes_ready_with_its_asset)
{
    QoaEncoded q = qoa_encode(qoa_test_signal(6000, 2, 3), 2, 32000);
    fake_asset_add(&assets, "q", AUDIO_FORMAT_QOA, q.bytes, ASSET_STATE_LOADING);
    AudioSourceHandle h = audio_load_source(&engine, &assets, "q");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(get(h)->ready, 0u);
    audio_poll_sources(&engine, &assets);
    EXPECT_EQ(get(h)->ready, 0u);
    fake_asset_find(&assets, "q")->state = ASSET_STATE_READY;
    audio_poll_sources(&engine, &assets);
    AudioSource *s = get(h);
    EXPECT_EQ(s->ready, 1u);
    EXPECT_EQ(s->kind, (u32)AUDIO_SOURCE_QOA);
    EXPECT_EQ(s->frames, 6000u);
    EXPECT_EQ(s->channels, 2u);
    EXPECT_EQ(s->sample_rate, 32000u);
    EXPECT_EQ(s->qoa_size, (u32)q.bytes.size());
}

TEST_F(audio_source, unplayable_clips_stay_silent_and_are_reported)
{
    struct Case {
        const char *what;
        u32 format;
        std::vector<u8> bytes;
        u32 state;
        bool has_data;
        const char *message; // on every poll; null: silent
    } cases[] = {
        {"9-channel QOA", AUDIO_FORMAT_QOA, qoa_encode(qoa_test_signal(10, 9, 1), 9, 8000).bytes,
         ASSET_STATE_READY, true, "audio: source asset produced no playable data"},
        {"OGG goes to the WAV parser", AUDIO_FORMAT_OGG, {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0},
         ASSET_STATE_READY, true, "audio: source asset produced no playable data"},
        {"8-bit WAV", AUDIO_FORMAT_WAV,
         wav_file({{"fmt ", wav_fmt_payload(1, 1, 8000, 8, 1)}, {"data", {1, 2}}}),
         ASSET_STATE_READY, true, "audio: source asset produced no playable data"},
        {"no file bytes", AUDIO_FORMAT_WAV, {}, ASSET_STATE_READY, true,
         "audio: source asset produced no playable data"},
        {"ready without data", AUDIO_FORMAT_WAV, wav_pcm16({1}, 1, 8000), ASSET_STATE_READY, false,
         "audio: source asset failed to load"},
        {"failed asset", AUDIO_FORMAT_WAV, wav_pcm16({1}, 1, 8000), ASSET_STATE_FAILED, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.what;
        fake_asset_add(&assets, path, c.format, c.bytes, c.state);
        // Set after the add so that a case can be in the ready state and still have no data, which
        // takes a different message from data that cannot be parsed.
        fake_asset_find(&assets, path)->has_data = c.has_data;
        // A new watch per case, opened before the load, so the count of two covers the load as
        // well as both polls.
        LogWatch log;
        AudioSourceHandle h = audio_load_source(&engine, &assets, path.c_str());
        ASSERT_NE(h, 0u);
        audio_poll_sources(&engine, &assets);
        audio_poll_sources(&engine, &assets);
        EXPECT_EQ(get(h)->ready, 0u);
        if (c.message) EXPECT_EQ(log.count(c.message), 2u) << log.text();
        else EXPECT_EQ(log.count("audio:"), 0u) << log.text();
        // A voice of a source that is not ready starts, plays nothing and holds still.
        AudioVoiceHandle v = audio_play(&engine, h, nullptr);
        // Playing a source that is not ready still gives a valid voice handle; the voice just
        // waits at position 0 instead of moving through a clip it does not have.
        ASSERT_NE(v, 0u);
        audio_mix(&engine, 0.01f, 64);
        EXPECT_EQ(handle_array_get(&engine.voices, v)->play_pos, 0u);
        audio_voice_stop(&engine, v);
        // There are six cases and only four source slots, so without this release the fifth load
        // would fail.
        audio_release_source(&engine, h);
    }
}

// Per-voice QOA decoding ------------------------------------------------------------------------

struct audio_qoa_voice : audio_source {
    QoaEncoded q;
    // The clip decoded in one go, as the reference for the per-voice reads. It is made inside
    // encode, so damage done to q.bytes afterwards does not reach it.
    i16 *all = nullptr;
    u32 frames = 0, channels = 0;
    // Results go into members because gtest's ASSERT macros need a function that returns void.
    void encode(u32 n, u32 ch)
    {
        q = qoa_encode(qoa_test_signal(n, ch, 9), ch, 44100);
        u32 rate;
        all = audio_qoa_decode_all(q.bytes.data(), (u32)q.bytes.size(), &alloc, &frames, &channels, &rate);
        ASSERT_NE(all, nullptr);
    }
    AudioQoaVoiceDecoder *decoder()
    {
        return audio_get_qoa_decoder(&engine, q.bytes.data(), (u32)q.bytes.size(), channels, nullptr);
    }
};

// The window, its four frames of history and the seeks must be invisible: every read equals the
// cubic read of the whole decoded clip.
TEST_F(audio_qoa_voice, cubic_reads_equal_the_whole_decoded_clip)
{
    // 15860 frames: three full QOA frames and a short one of 500, so the last valid index is
    // 15859.
    encode(3 * 5120 + 500, 2);
    struct Pass {
        const char *what;
        std::vector<i64> indices;
        u32 loop;
    };
    std::vector<i64> forward, jumps, around_loop;
    for (i64 i = 5100; i < 5140; ++i) forward.push_back(i);      // across a frame boundary
    for (i64 i = 10230; i < 10250; ++i) forward.push_back(i);    // and the next
    // 12000 lies in QOA frame 2 and 3 in frame 0, a long seek back; 5120 followed by 5119 steps
    // back over a single boundary.
    jumps = {12000, 3, 15000, 5120, 5119, 10240, 0, 15859, 7000}; // seeks both ways
    // Indices 15854 to 15865, six on each side of the end. The same list runs with and without
    // looping, to compare both the wrap and the clamp.
    for (i64 i = frames - 6; i < (i64)frames + 6; ++i) around_loop.push_back(i);
    Pass passes[] = {{"forward", forward, 0}, {"jumps", jumps, 0}, {"loop point", around_loop, 1},
                     {"clamped end", around_loop, 0}, {"negative", {-3, -1}, 1}};
    for (const Pass &p : passes) {
        SCOPED_TRACE(p.what);
        // The pool hands out returned decoders again, so later passes also show that nothing is
        // left over from the clip position of the pass before.
        AudioQoaVoiceDecoder *d = decoder();
        ASSERT_NE(d, nullptr);
        for (i64 i : p.indices)
            for (f32 t : {0.0f, 0.3f, 0.99f})
                for (u32 c = 0; c < 2; ++c)
                    ASSERT_EQ(audio_qoa_voice_sample_cubic(d, 2, frames, i, t, c, p.loop),
                              audio_sample_cubic(all, 2, frames, i, t, c, p.loop))
                        << "index " << i << " t " << t << " channel " << c;
        audio_put_qoa_decoder(&engine, d);
    }
}

TEST_F(audio_qoa_voice, decoders_are_recycled_per_channel_count)
{
    encode(100, 1);
    AudioQoaVoiceDecoder *mono = decoder();
    ASSERT_NE(mono, nullptr);
    audio_put_qoa_decoder(&engine, mono);
    // The decoder just put back is reused instead of a new one being made.
    EXPECT_EQ(decoder(), mono);
    QoaEncoded stereo = qoa_encode(qoa_test_signal(100, 2, 1), 2, 44100);
    AudioQoaVoiceDecoder *st =
        audio_get_qoa_decoder(&engine, stereo.bytes.data(), (u32)stereo.bytes.size(), 2, nullptr);
    ASSERT_NE(st, nullptr);
    EXPECT_NE(st, mono);
    audio_put_qoa_decoder(&engine, st);
    // A file that does not open, or whose channels differ from the asked ones, gives none and
    // keeps the pooled decoder for the next voice.
    EXPECT_EQ(audio_get_qoa_decoder(&engine, q.bytes.data(), 7, 1, nullptr), nullptr);
    // The file is mono but two channels are asked for. The stereo decoder waiting in the pool must
    // survive this refusal, which the next call proves by getting the same pointer.
    EXPECT_EQ(audio_get_qoa_decoder(&engine, q.bytes.data(), (u32)q.bytes.size(), 2, nullptr), nullptr);
    EXPECT_EQ(audio_get_qoa_decoder(&engine, stereo.bytes.data(), (u32)stereo.bytes.size(), 2, nullptr), st);
    // The values just outside the range of 1 to 8.
    for (u32 bad : {0u, 9u}) {
        LogWatch log;
        EXPECT_EQ(audio_get_qoa_decoder(&engine, q.bytes.data(), (u32)q.bytes.size(), bad, nullptr), nullptr);
        EXPECT_EQ(log.count("audio: QOA voice with " + std::to_string(bad) +
                            " channels, the decoder takes 1 to 8"), 1u);
    }
}

// A damaged frame plays as silence, whichever way the voice reaches it, and the frames around
// it still play.
TEST_F(audio_qoa_voice, a_damaged_frame_is_silent)
{
    encode(3 * 5120, 1);
    // A QOA frame header starts with its channel count, so this one byte makes the frame disagree
    // with the file.
    q.bytes[qoa_frame_offset(1, 1)] = 2; // frame 1 claims two channels
    // 5000 is in frame 0 and 12000 in frame 2, so frame 1 is approached from both sides.
    for (i64 start : {5000, 12000}) { // slides into it, or seeks back to it
        AudioQoaVoiceDecoder *d = decoder();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(audio_qoa_voice_sample(d, 1, 3 * 5120, start, 0, 0), all[start] / 32768.0f);
        for (i64 i = 5120; i < 2 * 5120; i += 311) EXPECT_EQ(audio_qoa_voice_sample(d, 1, 3 * 5120, i, 0, 0), 0.0f) << i;
        // Index 10290 is in frame 2. Each QOA frame stores its own predictor state, so this one
        // decodes without the frame before it.
        EXPECT_NE(audio_qoa_voice_sample(d, 1, 3 * 5120, 2 * 5120 + 50, 0, 0), 0.0f);
        audio_put_qoa_decoder(&engine, d);
    }
}

// Damaged frames in the middle of a clip: reading every position, forwards and at random, must
// stay inside the bytes and must not spin on a frame that decodes nothing.
TEST_F(audio_qoa_voice, damaged_clips_read_safely)
{
    encode(4 * 5120, 1);
    // A fixed seed, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (u32 round = 0; round < 40; ++round) {
        // Starts from the intact file each round, so damage does not pile up.
        std::vector<u8> b = q.bytes;
        for (u32 i = 0; i < 1 + round % 5; ++i) {
            u32 frame = rng() % 4;
            // The offset stays below 8, so the damage hits the frame header fields and not the
            // audio slices.
            b[qoa_frame_offset(frame, 1) + rng() % 8] = (u8)rng();
        }
        // Every third round also cuts the file, to between 8 bytes and one less than its full
        // size, so the file header itself stays whole.
        if (round % 3 == 0) b.resize(8 + rng() % (b.size() - 8));
        // A shrunk vector keeps its old capacity, where a read past the end could go unnoticed. A
        // block of the exact size lets a memory checker catch it.
        u8 *exact = new u8[b.size()];
        memcpy(exact, b.data(), b.size());
        AudioQoaVoiceDecoder *d = audio_get_qoa_decoder(&engine, exact, (u32)b.size(), 1, nullptr);
        // Some damaged files may be refused at opening, which is a fine outcome here.
        if (d) {
            for (i64 i = 0; i < 4 * 5120; i += 97) audio_qoa_voice_sample_cubic(d, 1, 4 * 5120, i, 0.5f, 0, round & 1);
            // Positions from -5000 to 24999 against a clip of 20480 frames, so reads also land
            // before the start and past the end.
            for (u32 k = 0; k < 50; ++k)
                audio_qoa_voice_sample_cubic(d, 1, 4 * 5120, (i64)(rng() % 30000) - 5000, 0.25f, 0, round & 1);
            audio_put_qoa_decoder(&engine, d);
        }
        // Freed only after the decoder that was opened on these bytes is back in the pool.
        delete[] exact;
    }
}

// The QOA file stream -------------------------------------------------------------------------

struct audio_qoa_stream : audio_qoa_voice {
    TempFolder folder;
    // The stream keeps a pointer into this string, so it must not change while the stream is in
    // use.
    std::string path;
    // Backs both halves of the stream's buffer, one after the other; the stream itself only points
    // at it.
    std::vector<u8> half_buffers;
    AudioQoaStream s{};

    // A mono file of `n` samples (frames of 5,120, the last one short), 4 frames per half.
    void open(u32 n)
    {
        encode(n, 1);
        path = folder / "clip.qoa";
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(q.bytes.data(), 1, q.bytes.size(), f);
        // Closing flushes the data, so the stream's reads find the complete file.
        fclose(f);
        s = AudioQoaStream{};
        s.path = path.c_str();
        s.file_size = q.bytes.size();
        s.data_offset = 8;
        s.frame_size = qoa_frame_size(1);
        // Rounds up to count the short last frame: 46081 samples give 10 frames.
        s.frame_count = (n + 5119) / 5120;
        s.channels = 1;
        s.sample_rate = 44100;
        s.samples = n;
        s.frames_per_chunk = 4;
        s.half_size = 4 * s.frame_size;
        half_buffers.assign(2 * s.half_size, 0);
        s.buffer = half_buffers.data();
    }
    // Completes the read in flight. Waiting alone is not enough: the poll takes over the result
    // and clears s.read, after which the half can be used or the failure is known.
    void finish_read()
    {
        ASSERT_NE(s.read, nullptr);
        os_async_read_wait(s.read, 10'000'000);
        audio_qoa_stream_poll(&s);
        EXPECT_EQ(s.read, nullptr);
    }
    const u8 *frame_bytes(u32 k) { return q.bytes.data() + qoa_frame_offset(k, 1); }
};

TEST_F(audio_qoa_stream, frames_come_from_both_halves_with_prefetch)
{
    open(9 * 5120 + 1);
    u32 bytes = 0;
    // The first request finds both halves empty, so it counts a miss and starts a read into half
    // 1, the one that is not current.
    EXPECT_EQ(audio_qoa_stream_frame(&s, 0, &bytes), nullptr);
    EXPECT_EQ(s.misses, 1u);
    EXPECT_EQ(s.read_half, 1u);
    finish_read();
    EXPECT_EQ(s.half_count[1], 4u);

    const u8 *f0 = audio_qoa_stream_frame(&s, 0, &bytes);
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(bytes, s.frame_size);
    EXPECT_EQ(memcmp(f0, frame_bytes(0), bytes), 0);
    EXPECT_EQ(s.read, nullptr); // frame 0 is not in the half's last quarter
    ASSERT_NE(audio_qoa_stream_frame(&s, 3, &bytes), nullptr);
    ASSERT_NE(s.read, nullptr); // frame 3 is: the other half is read from frame 4
    EXPECT_EQ(s.read_first, 4u);
    finish_read();
    const u8 *f5 = audio_qoa_stream_frame(&s, 5, &bytes);
    ASSERT_NE(f5, nullptr);
    EXPECT_EQ(memcmp(f5, frame_bytes(5), bytes), 0);
    // Using frame 5 made half 0 current, and as the prefetch had already brought it in, the miss
    // count stays at 1.
    EXPECT_EQ(s.current, 0u);
    EXPECT_EQ(s.misses, 1u);

    // The last frame is short: it arrives cut to the end of the file.
    EXPECT_EQ(audio_qoa_stream_frame(&s, 9, &bytes), nullptr);
    // The halves hold frames 0 to 3 and 4 to 7, and frame 7, which would have triggered the next
    // prefetch, was never asked for.
    EXPECT_EQ(s.misses, 2u);
    finish_read();
    const u8 *last = audio_qoa_stream_frame(&s, 9, &bytes);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(bytes, (u32)q.bytes.size() - qoa_frame_offset(9, 1));
    EXPECT_EQ(memcmp(last, frame_bytes(9), bytes), 0);
    // Two full halves plus the short frame alone: the third read started at frame 9 itself, not at
    // a multiple of four.
    EXPECT_EQ(s.bytes_read, 4ull * s.frame_size * 2 + bytes);
    EXPECT_EQ(audio_qoa_stream_frame(&s, 10, &bytes), nullptr); // past the frame count
}

TEST_F(audio_qoa_stream, a_voice_decodes_from_the_stream_once_its_frame_arrives)
{
    open(2 * 5120 + 10);
    // With a stream given, the decoder needs no bytes in memory.
    AudioQoaVoiceDecoder *d = audio_get_qoa_decoder(&engine, nullptr, 0, 1, &s);
    ASSERT_NE(d, nullptr);
    // The sample is silent while its frame is still being read, and pending marks that the decoder
    // has to try again.
    EXPECT_EQ(audio_qoa_voice_sample(d, 1, frames, 5, 0, 0), 0.0f);
    EXPECT_EQ(d->pending, 1u);
    finish_read();
    // The clip's three frames fit in one half, so the single read serves every index, over both
    // frame boundaries and up to the last sample.
    for (i64 i : {5, 6, 5119, 5120, 5121, 10249})
        EXPECT_EQ(audio_qoa_voice_sample(d, 1, frames, i, 0, 0), all[i] / 32768.0f) << i;
    audio_put_qoa_decoder(&engine, d);
}

TEST_F(audio_qoa_stream, a_failed_read_ends_the_stream)
{
    open(5120);
    std::string missing = folder / "missing.qoa";
    // Replaced after open, so the frame layout is valid and only the file is absent.
    s.path = missing.c_str();
    u32 bytes;
    EXPECT_EQ(audio_qoa_stream_frame(&s, 0, &bytes), nullptr);
    LogWatch log;
    finish_read();
    EXPECT_EQ(log.count("audio qoa stream: read failed at frame 0"), 1u);
    EXPECT_EQ(s.failed, 1u);
    // A failed stream stays failed: further requests give null and start no new read, so a voice
    // cannot retry a broken file again and again.
    EXPECT_EQ(audio_qoa_stream_frame(&s, 0, &bytes), nullptr);
    EXPECT_EQ(s.read, nullptr);
}

} // namespace
