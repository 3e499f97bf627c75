// Voices, buses and the mixer, on the engine over a fake sound device: the tests call
// audio_mix with the block sizes they want and drain the output FIFO themselves.
#include "audio/audio_fixture.h"

#include "os/os_audio.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <math.h>
#include <xmmintrin.h>

#include <algorithm>

namespace {

// The gain of either side at centre pan: the square root of one half, so that the two squares add
// up to 1.
const f32 SQRT_HALF = 0.70710678f;

// The time the engine sees through now_ns. It stands still until a test moves it, which makes the
// heard position below exact.
u64 g_now_ns = 0;
u64 fake_now() { return g_now_ns; }

// The expected output curve, kept apart from the mixer's own. The cubic meets the flat part at the
// knee: 0.87 * 1.65 - 0.1 * 1.65^3 = 1.4355 - 0.4492125 = 0.9862875.
f32 soft_clip_ref(f32 x)
{
    if (x <= -1.65f) return -0.95f * 0.9862875f;
    if (x >= 1.65f) return 0.95f * 0.9862875f;
    return 0.95f * (0.87f * x - 0.1f * x * x * x);
}

struct audio_mixer : AudioEngineTest {
    // The clock is replaced after start, since start initialises the engine. The time begins above
    // zero so that a timestamp of 0 stays distinct from a real one.
    void SetUp() override
    {
        AudioEngineTest::SetUp();
        g_now_ns = 1'000'000'000;
        start(nullptr);
        engine.now_ns = fake_now;
    }
    // A mono clip holding one value (i16) for n frames at rate.
    AudioSourceHandle dc_clip(i16 value, u32 n, u32 rate = 44100)
    {
        // Value, length and rate all go into the path, so clips that differ never meet under one
        // name.
        std::string path = "dc" + std::to_string(value) + "_" + std::to_string(n) + "_" + std::to_string(rate);
        return load(path, AUDIO_FORMAT_WAV, wav_pcm16(std::vector<i16>(n, value), 1, rate));
    }
    // Null once the voice has been removed or stolen, which is how the tests see that it ended.
    // The pointer goes into the pool, so it is fetched again after each mix.
    AudioVoice *voice(AudioVoiceHandle h) { return handle_array_get(&engine.voices, h); }
    AudioVoiceHandle play(AudioSourceHandle s, AudioVoiceParams p) { return audio_play(&engine, s, &p); }
};

// Output --------------------------------------------------------------------------------------

f32 g_hook_value;
// The SSE control register as the hook saw it in the middle of a mix.
u32 g_hook_csr;
void set_master_to(void *, f32 *buffer, u32 frames, u32)
{
    // Overwrites the interleaved stereo mix, so a test can feed an exact value into the stages
    // after the final hook.
    for (u32 k = 0; k < frames * 2; ++k) buffer[k] = g_hook_value;
    g_hook_csr = _mm_getcsr();
}

// No voice plays: the hook supplies the input and the output shows the master gain and the clip
// alone. For an input of 1 the curve gives 0.95 * (0.87 - 0.1) = 0.7315.
TEST_F(audio_mixer, soft_clip_curve)
{
    engine.final_hook = set_master_to;
    struct Case {
        f32 in, out;
    } cases[] = {
        {1.0f, 0.7315f},
        {0.001f, 0.001f * 0.8265f},
        {2.0f, 0.95f * 0.9862875f},
        {-2.0f, -0.95f * 0.9862875f},
        {1.65f, 0.95f * 0.9862875f},
        {0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        g_hook_value = c.in;
        audio_mix(&engine, 0.01f, 16);
        EXPECT_NEAR(engine.output[0], c.out, 1e-6f) << c.in;
        // Index 31 is the right sample of the last of 16 frames, so both ends of the block and
        // both sides are covered.
        EXPECT_NEAR(engine.output[31], c.out, 1e-6f) << c.in;
    }
    // Continuous at the knee from both sides.
    for (f32 knee : {1.65f, -1.65f}) {
        // Just inside the knee the cubic applies, just outside the flat limit. A mismatch between
        // the two formulas would be heard as a step.
        g_hook_value = knee * 0.99999f;
        audio_mix(&engine, 0.01f, 1);
        f32 inside = engine.output[0];
        g_hook_value = knee * 1.00001f;
        audio_mix(&engine, 0.01f, 1);
        EXPECT_NEAR(inside, engine.output[0], 1e-4f);
    }
    // The master gain scales before the clip; a hook alone makes the block go out.
    audio_bus_set_volume(&engine, AUDIO_BUS_MASTER, 0.5f);
    g_hook_value = 2.0f;
    audio_mix(&engine, 0.01f, 8);
    // 2.0 * 0.5 = 1.0 goes into the curve and gives 0.7315. Clipping first and scaling after would
    // give about 0.468.
    EXPECT_NEAR(engine.output[0], 0.7315f, 1e-6f);
    EXPECT_GT(engine.frames_submitted, 0u);
}

TEST_F(audio_mixer, float_mode_is_restored)
{
    engine.final_hook = set_master_to;
    g_hook_value = 0.0f;
    u32 before = _mm_getcsr();
    // Bits 0x8040 are flush-to-zero and denormals-are-zero, and 0x6000 selects rounding toward
    // zero. This differs from what the mixer sets for itself, so a mixer that put back a default
    // instead of the caller's value would be caught.
    _mm_setcsr((before & ~0x8040u) | 0x6000u); // round toward zero, no flushing
    u32 caller = _mm_getcsr();
    audio_mix(&engine, 0.01f, 32);
    u32 after = _mm_getcsr();
    // Put back before the checks, so that a failing one does not leave the odd rounding mode to
    // later tests.
    _mm_setcsr(before);
    // Compares the whole register, so the status flags raised by the mixer's arithmetic must not
    // leak out either.
    EXPECT_EQ(after, caller);
    EXPECT_EQ(g_hook_csr & 0x8040u, 0x8040u); // flush-to-zero and denormals-are-zero inside
    EXPECT_EQ(engine.denormals_set, 1u);
}

// Play parameters -------------------------------------------------------------------------------

TEST_F(audio_mixer, play_parameters)
{
    AudioSourceHandle s = dc_clip(100, 1000);
    // Twice the rate of the other clip, so a pitch of 0.5 comes out at a step of exactly one
    // source frame per output frame.
    AudioSourceHandle fast = dc_clip(100, 1000, 88200);
    // The step is a 32.32 fixed-point number of source frames per output frame, so 2ull << 32 is
    // double speed. A pitch left at 0 plays at 1, as do NaN and infinity, while a finite but huge
    // pitch is cut to 64.
    struct Case {
        const char *what;
        AudioSourceHandle source;
        AudioVoiceParams p;
        f32 volume, left, right;
        u64 step;
    } cases[] = {
        {"pan -1", s, {.volume = 0.8f, .pan = -1.0f}, 0.8f, 0.8f, 0.0f, 1ull << 32},
        {"pan 0", s, {.volume = 1.0f}, 1.0f, SQRT_HALF, SQRT_HALF, 1ull << 32},
        {"pan 1", s, {.volume = 0.5f, .pan = 1.0f}, 0.5f, 0.0f, 0.5f, 1ull << 32},
        {"volume 0 plays at 1", s, {.volume = 0.0f, .pan = -1.0f}, 1.0f, 1.0f, 0.0f, 1ull << 32},
        {"pitch 0.5 at twice the rate", fast, {.pitch = 0.5f}, 1.0f, SQRT_HALF, SQRT_HALF, 1ull << 32},
        {"pitch 2", s, {.pitch = 2.0f}, 1.0f, SQRT_HALF, SQRT_HALF, 2ull << 32},
        {"pitch NaN", s, {.pitch = NAN}, 1.0f, SQRT_HALF, SQRT_HALF, 1ull << 32},
        {"pitch infinite", s, {.pitch = INFINITY}, 1.0f, SQRT_HALF, SQRT_HALF, 1ull << 32},
        {"pitch clamped to 64", s, {.pitch = 1e30f}, 1.0f, SQRT_HALF, SQRT_HALF, 64ull << 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AudioVoiceHandle h = play(c.source, c.p);
        ASSERT_NE(h, 0u);
        AudioVoice *v = voice(h);
        EXPECT_FLOAT_EQ(v->volume, c.volume);
        EXPECT_NEAR(v->target_left, c.left, 1e-6f);
        EXPECT_NEAR(v->target_right, c.right, 1e-6f);
        EXPECT_EQ(v->gain_left, v->target_left); // no ramp in without a fade or offset
        EXPECT_EQ(v->step, c.step);
        // Distances left at zero take these defaults, which the spatial test below relies on.
        EXPECT_EQ(v->min_distance, 5.0f);
        EXPECT_EQ(v->max_distance, 100.0f);
        audio_voice_stop(&engine, h);
    }
    // The offset is 1/128 second, exact in binary: 44100 / 128 = 344.53125, which is frame 344 and
    // 17/32, and 17 << 27 is that fraction of 2^32. Starting inside the clip ramps the gain up
    // from zero, as a jump into the waveform would click.
    AudioVoiceHandle h = play(s, {.start_offset_s = 0.0078125f, .send = 7.0f});
    EXPECT_EQ(voice(h)->send, 1.0f);
    EXPECT_EQ(voice(h)->gain_left, 0.0f);
    EXPECT_EQ(voice(h)->play_pos, (344ull << 32) | (17ull << 27)); // frame 344 + 17/32
    EXPECT_EQ(voice(h)->frames_played, 344u);
    // A start offset past the end stops at the last frame.
    h = play(s, {.start_offset_s = 5.0f});
    // 5 seconds would be frame 220500 of a 1000-frame clip. The position is held to the last valid
    // index.
    EXPECT_EQ(voice(h)->play_pos >> 32, 999u);
}

TEST_F(audio_mixer, bad_buses_are_refused)
{
    AudioSourceHandle s = dc_clip(100, 100);
    LogWatch log;
    EXPECT_EQ(play(s, {.bus = 5}), 0u);
    EXPECT_EQ(play(s, {.bus = 0xFFFFFFFFu}), 0u);
    EXPECT_EQ(log.count("audio: bus"), 2u);
    // The one reference is the load's own. A refused play must not keep one, or the source could
    // never be freed.
    EXPECT_EQ(handle_array_get(&engine.sources, s)->refs, 1u);
    audio_bus_set_volume(&engine, 5, 0.0f);
    audio_bus_set_capture(&engine, 7, 1);
    audio_stop_bus(&engine, 5);
    // Starts at a value other than 0, so that the check below proves the call wrote it.
    u32 frames = 9;
    EXPECT_EQ(audio_bus_captured(&engine, 5, &frames), nullptr);
    EXPECT_EQ(frames, 0u);
    // The volume call on bus 5 was ignored and did not write past the array or into a neighbouring
    // bus.
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) EXPECT_EQ(engine.bus_target[b], 1.0f);
}

// Voice stealing and real voices --------------------------------------------------------------

TEST_F(audio_mixer, stealing_takes_only_unprotected_voices)
{
    stop();
    AudioInitDesc d{.max_voices = 64};
    start(&d);
    AudioSourceHandle s = dc_clip(100, 100);
    std::vector<AudioVoiceHandle> v;
    // Fills the pool with protected voices, apart from number 40. It is neither the oldest nor the
    // newest, so a choice by age alone would pick wrongly.
    for (u32 i = 0; i < 64; ++i) v.push_back(play(s, {.protected_ = i != 40}));
    AudioVoiceHandle extra = play(s, {});
    ASSERT_NE(extra, 0u);
    EXPECT_EQ(voice(v[40]), nullptr); // the only unprotected one, whatever its age
    for (u32 i = 0; i < 64; ++i)
        if (i != 40) {
            EXPECT_NE(voice(v[i]), nullptr);
        }
    // Make the newcomer protected too: now nothing can be stolen.
    voice(extra)->protected_ = 1;
    LogWatch log;
    EXPECT_EQ(play(s, {}), 0u);
    EXPECT_EQ(log.count("audio: voice pool full, all protected"), 1u);
    // Still 65 after 65 successful plays: the stolen voice gave its reference back.
    EXPECT_EQ(handle_array_get(&engine.sources, s)->refs, 65u); // the load and 64 voices
}

TEST_F(audio_mixer, equal_voices_choose_the_oldest)
{
    AudioSourceHandle s = dc_clip(100, 100);
    // 40 identical voices compete for 32 places, so loudness cannot decide between them and the
    // starting order has to.
    for (u32 i = 0; i < 40; ++i) play(s, {});
    audio_mix(&engine, 0.01f, 1); // works out the effective gains
    ASSERT_EQ(audio_select_real_voices(&engine, 1), 32u);
    std::vector<u32> serials;
    // real_voices holds indices into the pool, not handles. The serials are sorted because the
    // order of the selection itself is not what is tested.
    for (u32 k = 0; k < 32; ++k) serials.push_back(engine.voices.items[engine.real_voices[k]].serial);
    std::sort(serials.begin(), serials.end());
    // Serials count up from 1 in the order of play, so the 32 oldest have 1 to 32.
    for (u32 k = 0; k < 32; ++k) EXPECT_EQ(serials[k], k + 1);
}

TEST_F(audio_mixer, virtual_voices_follow_their_mode)
{
    stop();
    AudioInitDesc d{.max_real_voices = 1};
    start(&d);
    // The restart initialised the engine again, so the test clock has to be put back.
    engine.now_ns = fake_now;
    AudioSourceHandle s = dc_clip(100, 1000);
    // The loudest voice takes the single real place and loops so that it keeps it. The three quiet
    // ones are virtual from the first block on.
    play(s, {.volume = 1.0f, .loop = 1});
    AudioVoiceHandle hold = play(s, {.volume = 0.1f, .virtual_mode = 0});
    AudioVoiceHandle stopv = play(s, {.volume = 0.1f, .virtual_mode = 1});
    AudioVoiceHandle keep = play(s, {.volume = 0.1f, .loop = 1, .virtual_mode = 2});
    audio_mix(&engine, 0.01f, 600);
    // Mode 0 holds its position while virtual and so could go on where it was.
    EXPECT_EQ(voice(hold)->play_pos, 0u);
    // Mode 1 is first marked as stopping and is removed in the next block, as the check after the
    // second mix shows.
    EXPECT_EQ(voice(stopv)->state, (u32)AUDIO_VOICE_STOPPING);
    EXPECT_EQ(voice(keep)->play_pos, 600ull << 32);
    EXPECT_EQ(voice(keep)->frames_played, 600u);
    audio_mix(&engine, 0.01f, 600);
    EXPECT_EQ(voice(stopv), nullptr);
    // 600 + 600 = 1200, less the 1000 frames of the clip.
    EXPECT_EQ(voice(keep)->play_pos, 200ull << 32); // wrapped into the looping clip
    EXPECT_EQ(voice(hold)->play_pos, 0u);
}

// Ends of voices --------------------------------------------------------------------------------

TEST_F(audio_mixer, a_finished_voice_tails_off_and_is_removed)
{
    AudioSourceHandle s = dc_clip(16384, 10);
    // Panned hard left, so the left channel carries the full gain and the samples can be compared
    // without a pan factor: 16384 / 32768 = 0.5.
    AudioVoiceHandle h = play(s, {.pan = -1.0f, .bus = 1});
    audio_bus_set_capture(&engine, 1, 1);
    audio_mix(&engine, 0.001f, 10); // the whole clip
    // The clip is used up, but the voice lives on to fade its last sample, since a cut from 0.5 to
    // 0 would click.
    ASSERT_NE(voice(h), nullptr);
    EXPECT_EQ(voice(h)->frames_played, 10u);
    f32 gain = 1.0f;
    u32 blocks = 0;
    // Blocks of one frame show each step of the decay. The limit of 500 ends the loop if the voice
    // is never removed.
    while (voice(h) && blocks < 500) {
        audio_mix(&engine, 0.001f, 1);
        ++blocks;
        u32 n;
        const f32 *cap = audio_bus_captured(&engine, 1, &n);
        ASSERT_EQ(n, 1u);
        EXPECT_NEAR(cap[0], 0.5f * gain, 1e-6f) << blocks; // the last frame, decaying
        gain *= 0.94f;
    }
    // 0.94 to the power of 112 is about 0.001, so the tail has become inaudible when the voice
    // goes.
    EXPECT_EQ(blocks, 112u);
    EXPECT_EQ(handle_array_get(&engine.sources, s)->refs, 1u);
}

TEST_F(audio_mixer, fades_end_voices_in_the_block_that_reaches_them)
{
    AudioSourceHandle s = dc_clip(100, 100000);
    AudioVoiceHandle a = play(s, {});
    AudioVoiceHandle b = play(s, {});
    audio_voice_fade_out(&engine, a, 0.5f);
    // A negative time counts as no fade at all: the voice is gone after the first mix.
    audio_voice_fade_out(&engine, b, -1.0f);
    EXPECT_TRUE(audio_voice_is_playing(&engine, a)); // still sounding while it fades
    for (u32 block = 1; block <= 4; ++block) {
        // Fades advance by the seconds passed in and not by the 64 frames mixed. Four steps of
        // 0.125 s make up the 0.5 s.
        audio_mix(&engine, 0.125f, 64);
        if (block == 1) {
            EXPECT_EQ(voice(b), nullptr);
        }
        if (block < 4) {
            ASSERT_NE(voice(a), nullptr) << block;
            // The remaining gain after blocks 1 to 3 is 0.75, 0.5 and 0.25 of the centre pan gain.
            EXPECT_NEAR(voice(a)->target_left, SQRT_HALF * (1.0f - block * 0.25f), 1e-6f);
        }
    }
    // The fourth block both reaches zero and removes the voice; it does not linger for another
    // mix.
    EXPECT_EQ(voice(a), nullptr);
    EXPECT_FALSE(audio_voice_is_playing(&engine, a));
}

TEST_F(audio_mixer, fade_in_and_volume)
{
    AudioSourceHandle s = dc_clip(100, 100000);
    AudioVoiceHandle h = play(s, {.volume = 0.8f, .fade_in_s = 1.0f});
    EXPECT_EQ(voice(h)->volume, 0.0f);
    EXPECT_EQ(voice(h)->gain_left, 0.0f);
    audio_mix(&engine, 0.25f, 8);
    // A quarter of the one-second fade has passed: 0.8 * 0.25 = 0.2.
    EXPECT_NEAR(voice(h)->volume, 0.2f, 1e-6f);
    audio_voice_set_volume(&engine, h, 0.3f); // ends the fade-in
    audio_mix(&engine, 0.25f, 8);
    // Had the fade-in gone on, it would have overwritten the new volume with 0.8 * 0.5 = 0.4 here.
    EXPECT_EQ(voice(h)->volume, 0.3f);
    audio_voice_set_pan(&engine, h, -1.0f);
    audio_mix(&engine, 0.25f, 8);
    // A new pan shows up in the targets at the next mix, which works them out from the current
    // volume.
    EXPECT_NEAR(voice(h)->target_left, 0.3f, 1e-6f);
    EXPECT_NEAR(voice(h)->target_right, 0.0f, 1e-6f);
}

TEST_F(audio_mixer, stop_bus_ends_its_voices)
{
    AudioSourceHandle s = dc_clip(100, 100000);
    AudioVoiceHandle v1 = play(s, {.bus = 1}), v2 = play(s, {.bus = 2}), v3 = play(s, {.bus = 3});
    audio_stop_bus(&engine, 2);
    audio_mix(&engine, 0.01f, 16);
    EXPECT_NE(voice(v1), nullptr);
    EXPECT_EQ(voice(v2), nullptr);
    EXPECT_NE(voice(v3), nullptr);
    // Stopping the master bus ends voices on the other buses too, unlike the call for bus 2 above.
    audio_stop_bus(&engine, AUDIO_BUS_MASTER);
    audio_mix(&engine, 0.01f, 16);
    EXPECT_EQ(engine.voices.count, 0u);
    // Each of the three voices has returned its reference; the load's own is left.
    EXPECT_EQ(handle_array_get(&engine.sources, s)->refs, 1u);
}

// Buses -------------------------------------------------------------------------------------------

TEST_F(audio_mixer, bus_and_master_gains)
{
    AudioSourceHandle s = dc_clip(8192, 100000); // 0.25
    audio_bus_set_volume(&engine, AUDIO_BUS_MASTER, 0.5f);
    audio_bus_set_volume(&engine, AUDIO_BUS_MUSIC, 0.25f);
    struct Case {
        u32 bus;
        // A voice on bus 0 gets the master gain once, as 0.25 * 0.5, and not a second time as if
        // the master were also its own bus. Bus 2 is the music bus and multiplies in its 0.25.
        f32 heard;
    } cases[] = {{0, 0.25f * 0.5f}, {2, 0.25f * 0.25f * 0.5f}, {1, 0.25f * 0.5f}};
    for (const Case &c : cases) {
        AudioVoiceHandle h = play(s, {.pan = -1.0f, .bus = c.bus});
        audio_mix(&engine, 0.01f, 32);
        // Index 62 is the left sample of the last frame in the block. The expected value goes
        // through the reference curve, since the output has been soft-clipped.
        EXPECT_NEAR(engine.output[62], soft_clip_ref(c.heard), 1e-6f) << c.bus;
        EXPECT_EQ(engine.output[63], 0.0f);
        audio_voice_stop(&engine, h);
    }
}

TEST_F(audio_mixer, capture_holds_the_raw_bus_mix)
{
    AudioSourceHandle s = dc_clip(8192, 100000);
    audio_bus_set_volume(&engine, AUDIO_BUS_SFX, 0.5f);
    audio_bus_set_capture(&engine, AUDIO_BUS_SFX, 1);
    audio_bus_set_capture(&engine, AUDIO_BUS_MASTER, 1);
    play(s, {.pan = -1.0f, .bus = 1});
    audio_mix(&engine, 0.01f, 20);
    u32 n = 0;
    const f32 *cap = audio_bus_captured(&engine, AUDIO_BUS_SFX, &n);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(n, 20u);
    // 8192 / 32768 = 0.25, although the bus volume is 0.5: the capture is taken first. Index 38 is
    // the left sample of frame 19, the last one.
    EXPECT_FLOAT_EQ(cap[38], 0.25f); // before the bus gain
    cap = audio_bus_captured(&engine, AUDIO_BUS_MASTER, &n);
    EXPECT_EQ(cap[38], 0.0f); // bus 0 holds only its own voices
    audio_bus_set_capture(&engine, AUDIO_BUS_SFX, 0);
    EXPECT_EQ(audio_bus_captured(&engine, AUDIO_BUS_SFX, &n), nullptr);
    EXPECT_EQ(n, 0u);
    // Switching capture off also clears the stored count, so no stale block can be mistaken for a
    // fresh one.
    EXPECT_EQ(engine.captured_frames[AUDIO_BUS_SFX], 0u);
}

u32 g_send_calls;
void count_send(void *, f32 *, u32, u32) { ++g_send_calls; }

TEST_F(audio_mixer, send_reaches_the_master_at_unit_gain)
{
    AudioSourceHandle s = dc_clip(8192, 100000);
    engine.send_hook = count_send;
    // The counter is a global, so it has to be reset before counting.
    g_send_calls = 0;
    // Silences the direct path, so whatever reaches the output came through the send.
    audio_bus_set_volume(&engine, AUDIO_BUS_SFX, 0.0f);
    play(s, {.pan = -1.0f, .bus = 1, .send = 0.5f});
    audio_mix(&engine, 0.01f, 8);
    EXPECT_EQ(g_send_calls, 1u);
    // The sample of 0.25 times the send amount of 0.5. The bus volume of 0 did not affect it, so
    // the send is taken before the bus gain.
    EXPECT_NEAR(engine.output[0], soft_clip_ref(0.25f * 0.5f), 1e-6f);
}

// Distance and direction --------------------------------------------------------------------

TEST_F(audio_mixer, spatial_voices)
{
    AudioSourceHandle s = dc_clip(100, 100000);
    // At distance 10 with the default range of 5 to 100, inverse gives 5 / 10 and linear 1 - 5 /
    // 95, both times 0.9, and beyond 100 the gain is 0. The far side keeps 0.2 of the near one. At
    // the listener both sides get 1, not the centre pan's 0.707.
    struct Case {
        const char *what;
        f32 x;
        u32 atten;
        f32 gain, left, right;
    } cases[] = {
        {"at the listener", 0.0f, AUDIO_ATTEN_INVERSE, 1.0f, 1.0f, 1.0f},
        {"inverse", 10.0f, AUDIO_ATTEN_INVERSE, 0.5f * 0.9f, 0.2f, 1.0f},
        {"linear", 10.0f, AUDIO_ATTEN_LINEAR, (1.0f - 5.0f / 95.0f) * 0.9f, 0.2f, 1.0f},
        {"exp", 10.0f, AUDIO_ATTEN_EXP, 0.5f * 0.9f, 0.2f, 1.0f},
        {"none", 10.0f, AUDIO_ATTEN_NONE, 1.0f, 0.2f, 1.0f},
        {"left and beyond reach", -150.0f, AUDIO_ATTEN_INVERSE, 0.0f, 1.0f, 0.2f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AudioVoiceHandle h = play(s, {.volume = 0.5f, .spatial = 1, .position = {c.x, 0, 0}, .atten = c.atten});
        audio_mix(&engine, 0.01f, 4);
        AudioVoice *v = voice(h);
        EXPECT_NEAR(v->distance_gain, c.gain, 1e-6f);
        // Volume, distance gain and side gain simply multiply, so a voice without attenuation
        // still has a direction.
        EXPECT_NEAR(v->target_left, 0.5f * c.gain * c.left, 1e-6f);
        EXPECT_NEAR(v->target_right, 0.5f * c.gain * c.right, 1e-6f);
        audio_voice_stop(&engine, h);
    }
}

// Blocks, the clock and the output ------------------------------------------------------------

TEST_F(audio_mixer, silent_blocks_are_not_submitted_but_time_moves)
{
    // A ramp from 1 to 0 over one second, set by hand. It lets the test see that bus gains move on
    // even while nothing is audible.
    engine.bus_ramp[AUDIO_BUS_SFX] = AudioRamp{1.0f, 0.0f, -1.0f, 0.0, 1.0, 1};
    audio_mix(&engine, 0.5f, 256);
    // With no voice and no hook there is nothing to send out, yet the mixed count, the clock and
    // the ramp still advance.
    EXPECT_EQ(engine.frames_submitted, 0u);
    EXPECT_EQ(engine.frames_mixed, 256u);
    EXPECT_EQ(os_audio_frames_queued(), 0u);
    EXPECT_DOUBLE_EQ(engine.clock, 0.5);
    EXPECT_FLOAT_EQ(engine.bus_gain[AUDIO_BUS_SFX], 0.5f);
    audio_mix(&engine, 0.5f, 0); // an empty block: nothing moves
    EXPECT_DOUBLE_EQ(engine.clock, 0.5);
    // audio_update mixes exactly what the FIFO takes.
    play(dc_clip(100, 100000), {});
    // Asked for before the update, as the update fills the FIFO to the brim.
    u64 writable = os_audio_frames_writable();
    audio_update(&engine, 0.016f);
    EXPECT_EQ(engine.frames_submitted, writable);
    EXPECT_EQ(os_audio_frames_writable(), 0u);
    audio_update(&engine, 0.016f);
    // The second update found no room and mixed nothing, so the count still holds the 256 silent
    // frames and one full FIFO.
    EXPECT_EQ(engine.frames_mixed, 256u + writable);
    drain(2048);
    audio_update(&engine, 0.016f);
    // The drain freed 2048 frames and the update made exactly as many, so the amount mixed follows
    // the device and not the 0.016 s passed in.
    EXPECT_EQ(engine.frames_submitted, writable + 2048);
}

TEST_F(audio_mixer, with_the_output_off_nothing_is_mixed)
{
    stop();
    // Set before the restart, because the device is opened during start.
    device.fail = 1;
    start(nullptr);
    AudioSourceHandle s = dc_clip(100, 1000);
    AudioVoiceHandle h = play(s, {});
    audio_voice_fade_out(&engine, h, 0.1f);
    // One second of updates against a fade of 0.1 s: the fade would be long over if time passed.
    for (u32 i = 0; i < 10; ++i) audio_update(&engine, 0.1f);
    EXPECT_EQ(engine.frames_mixed, 0u);
    EXPECT_EQ(engine.clock, 0.0);
    EXPECT_NE(voice(h), nullptr); // no fade completes while time stands still
    EXPECT_EQ(engine.sample_rate, 44100u);
}

TEST_F(audio_mixer, heard_position_lags_the_queued_frames)
{
    AudioSourceHandle s = dc_clip(100, 10000);
    AudioVoiceHandle plain = play(s, {});
    // The clip is 4000 frames long, so the 8000 mixed below are exactly two loops and bring its
    // mixing position back to 0.
    AudioVoiceHandle looped = play(dc_clip(100, 4000), {.loop = 1});
    AudioVoiceHandle offset = play(s, {.loop = 1, .start_offset_s = 0.125f}); // frame 5,512.5
    EXPECT_EQ(audio_voice_position(&engine, plain), 0u);
    audio_mix(&engine, 0.2f, 8000);
    ASSERT_EQ(os_audio_frames_queued(), 8000u);
    // Nothing played yet: every voice is heard where it started, a wrapped one included.
    EXPECT_EQ(audio_voice_position(&engine, plain), 0u);
    EXPECT_EQ(audio_voice_position(&engine, looped), 0u); // two whole loops back: 0, not 4,000
    // The mixer stands at 5512.5 + 8000 - 10000 = 3512.5. Going back by the 8000 queued frames has
    // to wrap below zero to find 5512 again.
    EXPECT_EQ(audio_voice_position(&engine, offset), 5512u);
    drain(4096);
    // A whole second, so that the limit from elapsed time, 44100 frames, lies above the 4096
    // drained and the queue alone decides.
    g_now_ns += 1'000'000'000;
    EXPECT_EQ(audio_voice_position(&engine, plain), 4096u);
    // 4096 frames heard less one loop of 4000.
    EXPECT_EQ(audio_voice_position(&engine, looped), 96u);
    EXPECT_EQ(audio_voice_position(&engine, offset), 9608u);
    // The time since the submit bounds it too.
    g_now_ns = engine.last_submit_ns + 10'000'000; // 441 frames
    // 44100 * 0.01 = 441 is lower than the 4096 frames the queue count allows, and the lower limit
    // wins. The position so moves smoothly between the device's large reads.
    EXPECT_EQ(audio_voice_position(&engine, plain), 441u);
}

// A stream source (filled here by hand: the engine has no call that makes one) is read from
// its ring, consumes what it read and keeps the ring within its latency bound.
TEST_F(audio_mixer, stream_voices_read_and_consume_their_ring)
{
    AudioSource src{};
    src.kind = AUDIO_SOURCE_STREAM;
    src.channels = 2;
    src.ready = 1;
    src.refs = 1;
    src.ring.size = 64 * 4;
    // Must come from the engine's allocator, since releasing the source at the end frees it there.
    src.ring.data = (u8 *)alloc.alloc(alloc.user, src.ring.size, 16, 1);
    i16 *frames = (i16 *)src.ring.data;
    // Frame f holds 100 * f on the left and its negative on the right, so a captured sample tells
    // which frame it was read from.
    for (u32 f = 0; f < 40; ++f) frames[2 * f] = (i16)(100 * f), frames[2 * f + 1] = (i16)(-100 * (i16)f);
    // Ring offsets are in bytes: 40 frames of two i16 samples.
    src.ring.write = 40 * 4;
    AudioSourceHandle s = handle_array_insert(&engine.sources, src);
    LogWatch log;
    AudioVoiceHandle h = play(s, {.pan = -1.0f, .loop = 1, .bus = 1});
    EXPECT_EQ(log.count("audio: loop ignored on a stream voice"), 1u);
    EXPECT_EQ(voice(h)->loop, 0u);
    audio_bus_set_capture(&engine, 1, 1);
    audio_mix(&engine, 0.001f, 10);
    u32 n;
    const f32 *cap = audio_bus_captured(&engine, 1, &n);
    for (u32 f = 0; f < 10; ++f) EXPECT_FLOAT_EQ(cap[2 * f], 100.0f * f / 32768.0f) << f;
    AudioSource *live = handle_array_get(&engine.sources, s);
    // The mix moved the read offset past the 10 frames it used, 4 bytes each.
    EXPECT_EQ(live->ring.read, 10u * 4);
    // Consumed frames leave the ring, so the position is counted from the new read offset and
    // stays at 0 at this step.
    EXPECT_EQ(voice(h)->play_pos, 0u);
    EXPECT_EQ(audio_voice_position(&engine, h), 0u);
    // More buffered than the bound allows: the oldest frames are skipped.
    live->ring_max_frames = 20;
    audio_mix(&engine, 0.001f, 5);
    // 30 frames were buffered, the mix used 5, and 25 is 5 over the bound of 20. The bound is
    // applied after reading, not before.
    EXPECT_EQ(live->ring_dropped, 5u);
    EXPECT_EQ(audio_pcm_ring_count(&live->ring), 20u * 4);
    // Run dry: silence while the producer goes on, the tail once it has ended.
    audio_mix(&engine, 0.001f, 30);
    cap = audio_bus_captured(&engine, 1, &n);
    // 20 frames were left for a block of 30, so frame 25 is past the data. The voice survives,
    // because more may still arrive.
    EXPECT_EQ(cap[2 * 25], 0.0f);
    EXPECT_NE(voice(h), nullptr);
    live->ring_ended = 1;
    // With the producer done, an empty ring is the end of the voice. Up to three blocks of 100
    // frames leave time for its tail to die away.
    for (u32 i = 0; i < 3 && voice(h); ++i) audio_mix(&engine, 0.001f, 100);
    EXPECT_EQ(voice(h), nullptr);
    audio_release_source(&engine, s); // frees the ring through the engine's allocator
    EXPECT_EQ(handle_array_get(&engine.sources, s), nullptr);
}

// Eight places and no bounds check in note_bus: a test has to reset the count and stay within
// eight hook calls.
u32 g_hook_order[8], g_hook_count;
// The user pointer carries a plain number rather than an address, and casting it back tells which
// hook ran.
void note_bus(void *user, f32 *, u32, u32) { g_hook_order[g_hook_count++] = (u32)(uintptr_t)user; }

TEST_F(audio_mixer, bus_hooks_run_in_bus_order_before_the_final_hook)
{
    g_hook_count = 0;
    // Registered from 4 down to 1, so that running the hooks in order of registration would fail
    // the test.
    for (u32 b = 4; b >= 1; --b) {
        engine.bus_hook[b] = note_bus;
        engine.bus_user[b] = (void *)(uintptr_t)b;
    }
    engine.final_hook = note_bus;
    // A number no bus has, which marks the final hook in the recorded order.
    engine.final_user = (void *)(uintptr_t)9;
    audio_mix(&engine, 0.01f, 4);
    ASSERT_EQ(g_hook_count, 5u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(g_hook_order[i], i + 1);
    EXPECT_EQ(g_hook_order[4], 9u);
    EXPECT_EQ(engine.frames_submitted, 4u); // hooks alone make the block go out
}

// A QOA voice and a PCM voice over the same decoded samples sound the same, through seeks,
// frame boundaries, pitch and the loop point.
TEST_F(audio_mixer, qoa_voices_match_pcm_voices)
{
    // 10573 frames: two full QOA frames and a short one, so the loop point lies inside a partial
    // frame.
    QoaEncoded q = qoa_encode(qoa_test_signal(2 * 5120 + 333, 2, 5), 2, 44100);
    AudioSourceHandle qs = load("q.qoa", AUDIO_FORMAT_QOA, q.bytes);
    // Built from the encoder's reconstruction and not from the input signal, so both clips hold
    // the same samples and a difference can only come from how they are read.
    AudioSourceHandle ps = load("q.wav", AUDIO_FORMAT_WAV, wav_pcm16(q.reconstruction, 2, 44100));
    audio_bus_set_capture(&engine, 1, 1);
    audio_bus_set_capture(&engine, 2, 1);
    // Starts at frame 4410 and uses 1500 * 1.37 = 2055 source frames per block, so the first block
    // already crosses the QOA frame boundary at 5120. The twelve blocks use 24660 frames and pass
    // the loop point twice.
    AudioVoiceParams p{.pitch = 1.37f, .loop = 1, .start_offset_s = 0.1f};
    p.bus = 1;
    play(qs, p);
    p.bus = 2;
    play(ps, p);
    for (u32 block = 0; block < 12; ++block) {
        audio_mix(&engine, 0.01f, 1500);
        u32 n1, n2;
        const f32 *a = audio_bus_captured(&engine, 1, &n1);
        const f32 *b = audio_bus_captured(&engine, 2, &n2);
        ASSERT_EQ(n1, n2);
        // Exact equality, as both voices should run the same arithmetic on the same samples. The
        // assert stops at the first difference and names its block and sample.
        for (u32 k = 0; k < n1 * 2; ++k) ASSERT_EQ(a[k], b[k]) << block << " " << k;
    }
    EXPECT_NE(engine.qoa_arena, nullptr);
    audio_stop_bus(&engine, 0);
    // Stopped voices are removed by the next mix and not by the stop itself, so one more block is
    // needed before looking at the free list.
    audio_mix(&engine, 0.01f, 1);
    EXPECT_NE(engine.qoa_free[1], nullptr); // the decoder went back to its list
}

} // namespace
