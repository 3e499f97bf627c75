#include "os/audio_output.h"

#include "lib/memory.h"
#include "os/os_audio.h"
#include "support/death.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Stands in for the device: records how it was opened, and the test plays the device thread
// by calling pull itself.
struct FakeDevice {
    u32 opens = 0, closes = 0;
    b32 fail = 0;
    u32 buffer_frames = 2048; // what the device reports
    AudioDeviceFormat format{};
};

b32 fake_open(void *user, const AudioDeviceFormat *format, u32 *device_buffer_frames)
{
    FakeDevice *d = (FakeDevice *)user;
    ++d->opens;
    d->format = *format;
    if (d->fail) return 0;
    *device_buffer_frames = d->buffer_frames;
    return 1;
}

void fake_close(void *user) { ++((FakeDevice *)user)->closes; }

// Live registry entries named like the output's arena: its memory block is there or not.
u32 output_blocks_alive()
{
    u32 n = 0;
    for (u32 i = 0; i < mem_registry_slot_count(); ++i) {
        MemRegistryEntry e{};
        if (mem_registry_get(i, &e) && e.name && strcmp(e.name, "audio output") == 0) ++n;
    }
    return n;
}

// The output is off: every counter reads 0 and nothing is accepted.
void expect_output_off()
{
    EXPECT_EQ(os_audio_frames_writable(), 0u);
    EXPECT_EQ(os_audio_frames_queued(), 0u);
    EXPECT_EQ(os_audio_frames_played(), 0u);
    EXPECT_EQ(os_audio_frames_written(), 0u);
    f32 one[2] = {0.5f, 0.5f};
    EXPECT_EQ(os_audio_submit(one, 1), 0u);
}

struct audio_output : ::testing::Test {
    FakeDevice dev;
    u32 channels = 2;

    void start(const OsAudioDesc *desc)
    {
        AudioDevice device = {fake_open, fake_close, &dev};
        audio_output_init(desc, &device);
        channels = dev.format.channels ? dev.format.channels : 2;
    }
    void TearDown() override { os_audio_shutdown(); }

    // Frames numbered from `first`: every sample of frame k holds k + 1, so silence (0) and
    // misplaced frames both show.
    std::vector<f32> frames(u32 first, u32 n) const
    {
        std::vector<f32> v((size_t)n * channels);
        for (u32 f = 0; f < n; ++f)
            for (u32 c = 0; c < channels; ++c) v[(size_t)f * channels + c] = (f32)(first + f + 1);
        return v;
    }
    u32 submit(u32 first, u32 n)
    {
        std::vector<f32> v = frames(first, n);
        return os_audio_submit(v.data(), n);
    }
    std::vector<f32> pull(u32 n, u32 padding)
    {
        std::vector<f32> out((size_t)n * channels, -1.0f);
        audio_output_pull(out.data(), n, padding);
        return out;
    }
    static bool silent(const std::vector<f32> &v)
    {
        for (f32 x : v)
            if (x != 0.0f) return false;
        return true;
    }
};

} // namespace

TEST_F(audio_output, defaults_open_the_device_and_size_the_fifo)
{
    start(nullptr);
    EXPECT_EQ(dev.opens, 1u);
    EXPECT_EQ(dev.format.sample_rate, 44100u);
    EXPECT_EQ(dev.format.channels, 2u);
    EXPECT_EQ(dev.format.buffer_frames, 2048u);
    EXPECT_EQ(os_audio_sample_rate(), 44100u);
    EXPECT_EQ(os_audio_frames_writable(), 64u * 128u);
    EXPECT_EQ(output_blocks_alive(), 1u);
    os_audio_shutdown();
    EXPECT_EQ(dev.closes, 1u);
    EXPECT_EQ(output_blocks_alive(), 0u);
    EXPECT_EQ(os_audio_frames_writable(), 0u);
}

TEST_F(audio_output, mono_opens_a_one_channel_device)
{
    OsAudioDesc d{.channels = 1};
    start(&d);
    EXPECT_EQ(dev.format.channels, 1u);
    ASSERT_EQ(submit(0, 2048), 2048u);
    EXPECT_EQ(pull(2048, 0), frames(0, 2048));
}

// A packet plays only when full, and the device takes only whole blocks of 2,048 frames.
TEST_F(audio_output, frames_play_only_as_whole_packets_in_whole_blocks)
{
    start(nullptr);
    EXPECT_EQ(submit(0, 100), 100u);
    EXPECT_EQ(os_audio_frames_writable(), 63u * 128u + 28u);
    EXPECT_TRUE(silent(pull(2048, 0))) << "100 frames are not a packet";
    EXPECT_EQ(os_audio_frames_queued(), 100u);

    EXPECT_EQ(submit(100, 28), 28u);
    EXPECT_EQ(os_audio_frames_writable(), 63u * 128u);
    EXPECT_TRUE(silent(pull(2048, 2048))) << "one packet is not a block";

    EXPECT_EQ(submit(128, 2048 - 128 + 50), 2048u - 128u + 50u);
    EXPECT_EQ(pull(1000, 2048), frames(0, 1000)) << "the block comes out in order";
    EXPECT_EQ(pull(1048, 2048), frames(1000, 1048));
    EXPECT_TRUE(silent(pull(2048, 2048))) << "the 50 frames left wait for a whole block";
    EXPECT_EQ(os_audio_frames_written(), 4u * 2048u);
}

TEST_F(audio_output, full_fifo_accepts_nothing_until_a_block_is_pulled)
{
    start(nullptr);
    EXPECT_EQ(submit(0, 9000), 8192u) << "only what fits is taken";
    EXPECT_EQ(os_audio_frames_writable(), 0u);
    EXPECT_EQ(submit(8192, 10), 0u);
    pull(2048, 0);
    EXPECT_EQ(os_audio_frames_writable(), 2048u);
    EXPECT_EQ(submit(8192, 4096), 2048u);
    EXPECT_EQ(pull(2048, 2048), frames(2048, 2048));
}

// During an underrun the device position moves on while the queued count stays put.
TEST_F(audio_output, underrun_plays_silence_and_keeps_the_queue)
{
    start(nullptr);
    ASSERT_EQ(submit(0, 2048 + 1024), 3072u);
    pull(2048, 0);    // the block of data
    pull(2048, 2048); // underrun: 1,024 frames are not a block
    pull(2048, 2048); // the data block has left the device
    u64 queued = os_audio_frames_queued(), played = os_audio_frames_played();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(silent(pull(2048, 2048)));
        EXPECT_GT(os_audio_frames_played(), played);
        EXPECT_EQ(os_audio_frames_queued(), queued);
        played = os_audio_frames_played();
    }
    EXPECT_EQ(queued, 1024u);
}

// Scripted device padding: the played counts follow the frames that left the device.
TEST_F(audio_output, played_counts_follow_the_device_padding)
{
    dev.buffer_frames = 4096;
    start(nullptr);
    ASSERT_EQ(submit(0, 4096), 4096u);
    struct Step {
        u32 padding;      // frames still in the device before the pull of 2,048
        u64 played;       // os_audio_frames_played after it
        u64 queued;       // os_audio_frames_queued after it
    } steps[] = {
        {0, 0, 4096},       // nothing handed yet
        {2048, 0, 4096},    // the first block is still queued
        {2048, 2048, 2048}, // one data block played; the third pull is silence
        {2048, 4096, 0},    // only silence is queued
        {1024, 7168, 0},    // half of the next silence played
        {4096, 7168, 0},    // a padding that would move back is ignored
        {0, 12288, 0},      // everything handed has played
    };
    for (const Step &s : steps) {
        pull(2048, s.padding);
        EXPECT_EQ(os_audio_frames_played(), s.played) << "padding " << s.padding;
        EXPECT_EQ(os_audio_frames_queued(), s.queued) << "padding " << s.padding;
    }
}

// More segments than the history holds: the oldest are merged (and counted as data), which
// may hold the played count back but never push it past the truth or backwards.
TEST_F(audio_output, history_merges_never_overstate_played_frames)
{
    dev.buffer_frames = 1u << 20;
    OsAudioDesc d{.buffer_frames = 128, .packet_frames = 128};
    start(&d);
    // Blocks of 128 frames in the pattern data, silence, data, data, silence, ...: 34 runs in
    // 50 blocks, more than the history holds.
    std::vector<u8> has_data;
    u32 next = 0;
    for (u32 i = 0; i < 50; ++i) {
        b32 data = i % 3 != 1;
        if (data) {
            ASSERT_EQ(submit(next, 128), 128u);
            next += 128;
        }
        pull(128, i * 128); // everything handed so far is still in the device
        has_data.push_back((u8)data);
    }
    EXPECT_EQ(os_audio_frames_queued(), (u64)next) << "nothing has left the device yet";

    u64 last = 0;
    for (u32 in_device : {49u, 40u, 30u, 20u, 10u, 5u, 0u}) {
        // Data frames that truly left the device: those older than the newest in_device blocks.
        u64 truth = 0;
        for (size_t i = 0; i + in_device < has_data.size(); ++i) truth += has_data[i] ? 128 : 0;
        pull(128, in_device * 128);
        has_data.push_back(0); // the FIFO is dry from here on
        u64 played = next - os_audio_frames_queued();
        EXPECT_LE(played, truth) << in_device << " blocks in the device";
        EXPECT_GE(played, last);
        if (in_device <= 20) {
            EXPECT_EQ(played, truth) << "inside the unmerged history";
        }
        last = played;
    }
    EXPECT_EQ(os_audio_frames_queued(), 0u);
}

TEST_F(audio_output, bad_descriptions_are_refused_before_the_device_opens)
{
    struct Case {
        OsAudioDesc desc;
        const char *message;
    } cases[] = {
        {{.buffer_frames = 1000}, "audio: buffer_frames must be multiple of packet_frames"},
        {{.buffer_frames = 256, .packet_frames = 96}, "audio: buffer_frames must be multiple of packet_frames"},
        {{.buffer_frames = 4096, .packet_frames = 128, .num_packets = 16}, "audio: buffer_frames (4096) exceed the FIFO"},
        {{.num_packets = 1024}, "audio: num_packets is 1024"},
        {{.channels = 8, .buffer_frames = 1u << 20, .packet_frames = 1u << 20, .num_packets = 1000},
         "audio: a FIFO of"},
    };
    for (const Case &c : cases) {
        LogWatch log;
        start(&c.desc);
        EXPECT_EQ(log.count("ERROR"), 1u) << c.message;
        EXPECT_EQ(log.count(c.message), 1u) << log.text();
        EXPECT_EQ(dev.opens, 0u);
        EXPECT_EQ(os_audio_sample_rate(), 44100u);
        expect_output_off();
        EXPECT_EQ(output_blocks_alive(), 0u);
        os_audio_shutdown();
    }
    OsAudioDesc at_limit{.buffer_frames = 1023 * 128, .num_packets = 1023};
    start(&at_limit);
    EXPECT_EQ(dev.opens, 1u) << "1,023 packets and a block of the whole FIFO are allowed";
}

TEST_F(audio_output, failed_device_leaves_everything_at_zero)
{
    dev.fail = 1;
    OsAudioDesc d{.sample_rate = 48000};
    start(&d);
    EXPECT_EQ(dev.opens, 1u);
    EXPECT_EQ(os_audio_sample_rate(), 48000u);
    expect_output_off();
    EXPECT_EQ(output_blocks_alive(), 0u) << "the memory block is not kept";
    os_audio_shutdown();
    EXPECT_EQ(dev.closes, 0u);

    dev.fail = 0;
    start(nullptr);
    EXPECT_EQ(os_audio_frames_writable(), 8192u) << "a later start works";
}

TEST_F(audio_output, misuse_is_fatal)
{
    start(nullptr);
    EXPECT_DEATH(start(nullptr), literal_regex("assert triggered: !_audio.valid"));
    f32 one[2] = {};
    EXPECT_DEATH(os_audio_submit(nullptr, 1),
                 literal_regex("assert triggered: samples && (num_frames > 0)"));
    EXPECT_DEATH(os_audio_submit(one, 0),
                 literal_regex("assert triggered: samples && (num_frames > 0)"));
}

// Checked in a fresh process: the sample rate is 0 only until the first start.
TEST(audio_output_state, counters_read_zero_before_any_start)
{
    EXPECT_EXIT(
        {
            u64 sum = os_audio_sample_rate() + os_audio_frames_writable() +
                      os_audio_frames_queued() + os_audio_frames_played() +
                      os_audio_frames_written();
            os_audio_shutdown();
            exit(sum == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What a call wrote straight to standard error, past the logger (libraries write there too).
static std::string stderr_during(const std::function<void()> &call)
{
    fflush(stderr);
    FILE *capture = tmpfile();
    int saved = dup(2);
    dup2(fileno(capture), 2);
    call();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    rewind(capture);
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, capture)) > 0;) text.append(chunk, n);
    fclose(capture);
    return text;
}

// The real device where none can be had: one line says the game runs silent, the output runs
// on SDL's dummy driver, and no library chatter reaches the terminal.
TEST(audio_sdl, no_device_runs_silent_without_library_noise)
{
    // An unknown driver fails in SDL; ALSA on a machine without a card fails in the library,
    // which then reports on standard error.
    ScopedEnv sdl_driver("SDL_AUDIODRIVER", nullptr);
    for (const char *driver : {"jx-no-such-driver", "alsa"}) {
        sdl_driver.set(driver);
        for (int attempt = 0; attempt < 2; ++attempt) {
            LogWatch log;
            std::string err = stderr_during([] { os_audio_init(nullptr); });
            bool device = log.count("no output device") == 0 && log.count("ERROR") == 0 &&
                          os_audio_frames_writable() > 0;
            if (device && strcmp(driver, "alsa") == 0) { // this machine has a sound card
                os_audio_shutdown();
                continue;
            }
            EXPECT_EQ(log.count("audio: no output device; the game runs silent"), 1u) << driver << log.text();
            EXPECT_EQ(log.count("ERROR"), 0u) << driver << log.text();
            EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << driver << err;
            EXPECT_EQ(os_audio_sample_rate(), 44100u);
            EXPECT_GT(os_audio_frames_writable(), 0u) << driver;
            f32 block[2 * 128] = {};
            EXPECT_EQ(os_audio_submit(block, 128), 128u) << driver;
            os_audio_shutdown();
            expect_output_off();
        }
    }
}
