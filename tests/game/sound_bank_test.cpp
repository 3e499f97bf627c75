// The game's clip bank as the build cooked it: every clip loads through the real asset system
// into the audio engine, is measured with sox, and plays in a tour through the mixer.
#include "asset/asset_fixture.h"
#include "audio/fake_device.h"
#include "engine/audio/audio.h"
#include "engine/audio/qoa.h"
#include "lib/memory.h"
#include "os/audio_output.h"
#include "support/png_file.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);

// The kind decides most expectations: channel count, storage format, loudness window, mixer bus
// and the pause after a cue in the tour.
enum Kind { DESK, WORLD, STORY, AMBIENCE, MUSIC };

struct BankClip {
    const char *name;
    Kind kind;
    f32 gain; // the director's table gain
    f64 min_s, max_s;
};

// A bar is 105840 frames, 2.4 s at 44100 Hz, so the 4-bar pieces last 9.6 s and the 16-bar ones
// 38.4 s.
const f64 BAR_S = 105840.0 / 44100.0;

// The director's cue table, then its layer table, with the lengths each clip must fit.
const BankClip BANK[65] = {
    {"ui_click", DESK, 0.3f, 0.03, 0.08},        {"ui_hover_0", DESK, 0.1f, 0.03, 0.08},
    {"ui_hover_1", DESK, 0.1f, 0.03, 0.08},      {"ui_hover_2", DESK, 0.1f, 0.03, 0.08},
    {"ui_paper", DESK, 0.45f, 0.3, 0.5},         {"tool_rain", DESK, 0.85f, 0.7, 0.9},
    {"tool_wind", DESK, 0.95f, 0.7, 0.9},        {"tool_sun", DESK, 1.35f, 0.7, 0.9},
    {"denied_budget", DESK, 0.45f, 0.2, 0.35},   {"denied_target", DESK, 0.5f, 0.2, 0.35},
    {"denied_state", DESK, 0.5f, 0.2, 0.35},     {"bulletin_0", DESK, 0.6f, 0.4, 0.9},
    {"bulletin_1", DESK, 0.45f, 0.4, 0.9},       {"bulletin_2", DESK, 0.52f, 0.4, 0.9},
    {"risk_warning", DESK, 0.6f, 0.5, 0.7},      {"danger_alert", DESK, 0.55f, 0.9, 1.1},
    {"resource_notice", DESK, 0.55f, 0.1, 0.4},  {"objective_met", DESK, 0.45f, 1.1, 1.3},
    {"stamp_approved", DESK, 0.8f, 0.6, 0.8},    {"stamp_review", DESK, 0.8f, 0.6, 0.8},
    {"desk_tick", DESK, 0.16f, 0.03, 0.06},      {"flood_onset_0", WORLD, 0.4f, 2.0, 3.0},
    {"flood_onset_1", WORLD, 0.4f, 2.0, 3.0},    {"flood_onset_2", WORLD, 0.4f, 2.0, 3.0},
    {"fire_ignite", WORLD, 0.45f, 1.1, 1.3},     {"fire_douse", WORLD, 0.65f, 1.4, 1.6},
    {"bridge_creak", WORLD, 0.8f, 1.4, 1.6},     {"recovery", STORY, 0.5f, 2.4, 4.0},
    {"result_pass", STORY, 0.55f, 2.4, 4.0},     {"result_review", STORY, 0.55f, 2.4, 4.0},
    {"town_grew", STORY, 0.55f, 2.4, 4.0},       {"new_county", STORY, 0.55f, 2.4, 4.0},
    {"foghorn", WORLD, 0.45f, 2.9, 3.1},         {"approval_lost", STORY, 0.7f, 2.4, 4.0},
    {"approval_filed", DESK, 0.75f, 0.3, 0.9},   {"prevented", DESK, 0.8f, 1.3, 1.5},
    {"restart_arm", DESK, 0.55f, 0.05, 0.3},     {"restart_confirm", DESK, 0.6f, 0.05, 0.3},
    {"first_rain", DESK, 0.7f, 1.1, 1.3},
    {"amb_rain", AMBIENCE, 1.0f, 12.0, 30.0},    {"amb_rain_heavy", AMBIENCE, 1.0f, 16.0, 30.0},
    {"amb_wind", AMBIENCE, 0.8f, 16.0, 30.0},    {"wind_direction", AMBIENCE, 0.6f, 16.0, 30.0},
    {"amb_leaves", AMBIENCE, 0.7f, 16.0, 30.0},  {"amb_water", AMBIENCE, 0.8f, 16.0, 30.0},
    {"amb_river_high", AMBIENCE, 1.0f, 16.0, 30.0}, {"amb_fire", AMBIENCE, 0.9f, 16.0, 30.0},
    {"amb_birds", AMBIENCE, 0.6f, 16.0, 30.0},   {"amb_insects", AMBIENCE, 0.3f, 16.0, 30.0},
    {"amb_village", AMBIENCE, 0.4f, 16.0, 30.0}, {"amb_animals", AMBIENCE, 0.3f, 16.0, 30.0},
    {"amb_market", AMBIENCE, 0.4f, 16.0, 30.0},  {"amb_surf", AMBIENCE, 0.8f, 16.0, 30.0},
    {"amb_gulls", AMBIENCE, 0.45f, 16.0, 30.0},  {"amb_rigging", AMBIENCE, 1.0f, 16.0, 30.0},
    {"amb_office", AMBIENCE, 0.8f, 16.0, 30.0},
    {"music_willow", MUSIC, 0.6f, 16 * BAR_S, 16 * BAR_S},   {"music_parade", MUSIC, 0.75f, 4 * BAR_S, 4 * BAR_S},
    {"music_flood", MUSIC, 0.75f, 4 * BAR_S, 4 * BAR_S},     {"music_ember", MUSIC, 0.75f, 4 * BAR_S, 4 * BAR_S},
    {"music_dry", MUSIC, 0.75f, 4 * BAR_S, 4 * BAR_S},       {"music_coast", MUSIC, 0.6f, 16 * BAR_S, 16 * BAR_S},
    {"music_reflect", MUSIC, 0.7f, 4 * BAR_S, 4 * BAR_S},    {"music_tension", MUSIC, 0.55f, 4 * BAR_S, 4 * BAR_S},
    {"music_emergency", MUSIC, 0.6f, 4 * BAR_S, 4 * BAR_S},
};

bool is_loop(const BankClip &c) { return c.kind == AMBIENCE || c.kind == MUSIC; }
// Desk and world cues are mono; story cues and the loops are stereo.
u32 channels_of(const BankClip &c) { return c.kind == DESK || c.kind == WORLD ? 1 : 2; }

u32 bank_index(const char *name)
{
    for (u32 i = 0; i < 65; ++i)
        if (strcmp(BANK[i].name, name) == 0) return i;
    ADD_FAILURE() << name << " is not in the bank";
    // The failure above does not stop the test, so an unknown name goes on as clip 0.
    return 0;
}

void put16(std::string &s, u32 v) { s += (char)(v & 0xFF), s += (char)(v >> 8); }
void put32(std::string &s, u32 v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// Samples are interleaved by channel. The path must contain a slash, since the part before the
// last one is created as the folder.
bool write_wav(const std::string &path, const std::vector<i16> &samples, u32 channels)
{
    std::string f = "RIFF";
    u32 data = (u32)samples.size() * 2;
    put32(f, 36 + data);
    f += "WAVEfmt ";
    put32(f, 16), put16(f, 1), put16(f, channels), put32(f, 44100), put32(f, 44100 * channels * 2);
    put16(f, channels * 2), put16(f, 16);
    f += "data";
    put32(f, data);
    for (i16 s : samples) put16(f, (u16)s);
    size_t slash = path.rfind('/');
    os_make_directory(path.substr(0, slash).c_str());
    return os_write_file(path.c_str(), f.data(), f.size()) != 0;
}

// A clip's samples as the engine holds them, decoded when they are QOA.
std::vector<i16> decoded(const AudioSource *s)
{
    // For PCM the count is frames times channels, widened before the multiplication so that long
    // clips cannot overflow 32 bits.
    if (s->kind == AUDIO_SOURCE_PCM) return std::vector<i16>(s->pcm, s->pcm + (size_t)s->frames * s->channels);
    std::vector<i16> out;
    QoaDesc desc;
    u32 at = qoa_decode_header(s->qoa_bytes, s->qoa_size, &desc);
    std::vector<i16> frame((size_t)QOA_FRAME_LEN * desc.channels);
    // A header that does not decode gives offset 0 and so an empty result.
    while (at && at < s->qoa_size) {
        u32 len = 0, used = qoa_decode_frame(s->qoa_bytes + at, s->qoa_size - at, &desc, frame.data(), &len);
        // Without this a frame that cannot be decoded would leave the offset where it is and the
        // loop would never end.
        if (!used) break;
        out.insert(out.end(), frame.begin(), frame.begin() + (size_t)len * desc.channels);
        at += used;
    }
    return out;
}

// The largest sample step of channel ch over frames [from, to).
i32 largest_step(const std::vector<i16> &x, u32 channels, u32 ch, u32 from, u32 to)
{
    i32 most = 0;
    // Starts one frame in because each step looks back at the frame before, so a range of n frames
    // yields n - 1 steps and never reads ahead of from.
    for (u32 i = from + 1; i < to; ++i) {
        i32 d = abs(x[(size_t)i * channels + ch] - x[(size_t)(i - 1) * channels + ch]);
        most = d > most ? d : most;
    }
    return most;
}

// Finds the key, then reads the number after the next colon. The key must match sox's column
// spacing exactly, as in "RMS     amplitude". A missing value becomes NaN, which fails the
// comparisons it reaches, since NaN compares false with everything.
f64 stat_value(const std::string &stat, const char *key)
{
    size_t at = stat.find(key);
    if (at == std::string::npos) return NAN;
    at = stat.find(':', at);
    return at == std::string::npos ? NAN : strtod(stat.c_str() + at + 1, nullptr);
}

// Full scale, 1.0, is 0 dB and half of it about -6 dB. Silence gives minus infinity and so fails
// any lower limit.
f64 db(f64 v) { return 20.0 * log10(v); }

// The engine on the fake device with the bank loaded and ready, as the director starts it.
class SoundBank : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *bin = getenv("JX_TEST_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        // Remembered because the working directory belongs to the whole process; TearDown goes
        // back to it for the tests that follow.
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(bin), 0); // where cooked/ is
        arena_ = arena_create(JX_MB(256), 0, __FILE__, __LINE__);
        arena_allocator(&alloc_, arena_);
    }
    void TearDown() override
    {
        // The engine allocates from this arena, so it may go only after with_bank has shut the
        // engine down.
        arena_destroy(arena_);
        ASSERT_EQ(chdir(old_cwd_), 0);
    }

    // Runs body with every clip's source (in bank order) ready on a running engine.
    void with_bank(const std::function<void(AudioEngine *, const AudioSourceHandle *)> &body)
    {
        AudioDevice dev = fake_audio_device(&device_);
        AudioInitDesc init{64, 32, 96};
        AudioEngine engine{};
        audio_init_on_device(&engine, alloc_, &init, &dev);
        AssetSystemCreateDesc d{};
        d.reserve_size = JX_MB(256);
        d.lane_reserve_size = JX_MB(64);
        run_asset_lanes(2, &d, [&](AssetLanes &l) {
            // One clip at a time: a test lane's scratch (4 MB) holds one tick's compressed
            // reads, and a read that does not fit is dropped, not retried.
            AudioSourceHandle sources[65] = {};
            auto ready = [&](u32 i) {
                // A handle that finds no source counts as not ready, so a failed load runs out of
                // ticks and is reported below.
                const AudioSource *s = handle_array_get(&engine.sources, sources[i]);
                return s && s->ready;
            };
            for (u32 i = 0; i < 65; ++i) {
                // The .wav name is used for the QOA loops as well; the stored format shows only in
                // the loaded source's kind.
                std::string path = std::string("weather/audio/") + BANK[i].name + ".wav";
                sources[i] = audio_load_source(&engine, l.system, path.c_str());
                EXPECT_NE(sources[i], 0u) << BANK[i].name;
                // The limit turns a clip that never arrives into a named failure instead of a
                // hang.
                for (u32 tick = 0; tick < 500 && !ready(i); tick++) {
                    // The asset system moves first and the engine polls it afterwards, so data
                    // that arrived in this tick can be picked up in the same round.
                    l.tick();
                    audio_poll_sources(&engine, l.system);
                }
            }
            auto all_ready = [&] {
                for (u32 i = 0; i < 65; ++i)
                    if (!ready(i)) return false;
                return true;
            };
            for (u32 i = 0; i < 65; ++i) {
                const AudioSource *s = handle_array_get(&engine.sources, sources[i]);
                EXPECT_TRUE(s && s->ready) << BANK[i].name << " never became ready";
            }
            // Because the body runs only when the whole bank is ready, the tests may use the
            // looked-up sources without a null check.
            if (all_ready()) body(&engine, sources);
            // Voices are stopped and an update of zero length is run before the sources they play
            // are released; only then do the lanes end and the engine shut down.
            for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) audio_stop_bus(&engine, b);
            audio_update(&engine, 0.0f);
            for (u32 i = 0; i < 65; ++i) audio_release_source(&engine, sources[i]);
        });
        audio_shutdown(&engine);
    }

    FakeAudioDevice device_;
    Arena *arena_ = nullptr;
    Allocator alloc_{};
    char old_cwd_[4096];
};

TEST_F(SoundBank, every_clip_is_ready_seamless_and_measures_in_its_window)
{
    std::string dir = test_output_dir() + "/bank";
    std::string stats;
    with_bank([&](AudioEngine *engine, const AudioSourceHandle *sources) {
        for (u32 i = 0; i < 65; ++i) {
            const BankClip &c = BANK[i];
            SCOPED_TRACE(c.name);
            const AudioSource *s = handle_array_get(&engine->sources, sources[i]);
            EXPECT_EQ(s->sample_rate, 44100u);
            EXPECT_EQ(s->channels, channels_of(c));
            // Cues are 16-bit WAV; the long loops are QOA, a fifth of the size.
            EXPECT_EQ(s->kind, is_loop(c) ? (u32)AUDIO_SOURCE_QOA : (u32)AUDIO_SOURCE_PCM);
            std::vector<i16> x = decoded(s);
            u32 frames = (u32)(x.size() / s->channels);
            if (c.kind == MUSIC) {
                // Music must be cut to whole bars to the frame; a single frame too many would pass
                // the length check in seconds but drift against the beat on each repeat.
                EXPECT_EQ(frames % 105840u, 0u) << frames;
            }
            if (is_loop(c)) {
                // The wrap (last frame to first) steps no further than the last 10 ms do.
                for (u32 ch = 0; ch < s->channels; ++ch) {
                    // Compares the samples that sit side by side when the clip repeats. A jump
                    // larger than the waveform's own recent steps would be heard as a click.
                    i32 wrap = abs(x[ch] - x[(size_t)(frames - 1) * s->channels + ch]);
                    EXPECT_LE(wrap, largest_step(x, s->channels, ch, frames - 441, frames)) << "channel " << ch;
                }
            }

            std::string wav = dir + "/" + c.name + ".wav";
            ASSERT_TRUE(write_wav(wav, x, s->channels));
            // sox prints its statistics to the error stream, hence the redirection.
            std::string stat = run_command("sox '" + wav + "' -n stat 2>&1");
            stats += std::string(c.name) + "\n" + stat + "\n";
            f64 len = stat_value(stat, "Length (seconds)");
            // The minimum is negative, so it is negated and the larger side of the waveform
            // counts: -0.8 and 0.6 give 0.8.
            f64 peak = fmax(stat_value(stat, "Maximum amplitude"), -stat_value(stat, "Minimum amplitude"));
            f64 rms = db(stat_value(stat, "RMS     amplitude"));
            f64 mean = stat_value(stat, "Mean    amplitude");
            // The millisecond on both sides absorbs rounding, which the music needs because its
            // two limits are the same number.
            EXPECT_GE(len, c.min_s - 0.001);
            EXPECT_LE(len, c.max_s + 0.001);
            // tool_sun is the one clip with a table gain above 1. Its 1.35 adds about 2.6 dB, so a
            // peak of -4 dB ends near -1.4 dB and still does not clip.
            EXPECT_LE(db(peak), strcmp(c.name, "tool_sun") == 0 ? -4.0 : -1.0);
            // Ambience may be much quieter than the rest, down to -40 dB against -30, while short
            // cues may be the loudest, up to -10.
            f64 lo = c.kind == AMBIENCE ? -40 : c.kind == MUSIC ? -30 : -30;
            f64 hi = c.kind == AMBIENCE ? -16 : c.kind == MUSIC ? -14 : -10;
            EXPECT_GE(rms, lo);
            EXPECT_LE(rms, hi);
            // A mean away from zero is a constant offset, which wastes headroom and can click when
            // a clip starts or stops.
            EXPECT_LT(fabs(mean), 0.01);
        }
    });
    os_write_file((dir + "/stats.txt").c_str(), stats.data(), stats.size());
}

// Layer gain over the tour: up from t0 to t1, held, down from t2 to t3 (seconds).
struct TourLayer {
    const char *name;
    f64 t0, t1, t2, t3;
    f32 level;
    f32 pan_swing; // seconds per pan sweep; 0 keeps it centred
};

// Neighbouring layers overlap so that one fades while the next is up: amb_rain falls from 28 to 32
// s while amb_rain_heavy holds from 24 to 34 s. Times are seconds on the engine's clock.
const TourLayer TOUR[] = {
    {"music_willow", 0, 2, 64, 70, 1.0f, 0},     {"amb_office", 0, 2, 170, 176, 0.6f, 0},
    {"amb_rain", 8, 12, 28, 32, 1.0f, 0},        {"amb_rain_heavy", 18, 24, 34, 40, 1.0f, 0},
    {"amb_leaves", 36, 40, 54, 58, 0.8f, 0},     {"amb_wind", 36, 40, 54, 58, 1.0f, 0},
    {"wind_direction", 38, 40, 54, 58, 1.0f, 8}, {"amb_water", 54, 58, 64, 68, 1.0f, 0},
    {"amb_river_high", 62, 66, 72, 76, 1.0f, 0}, {"amb_fire", 72, 76, 82, 86, 1.0f, 0},
    {"music_coast", 68, 72, 124, 130, 1.0f, 0},  {"amb_birds", 82, 86, 94, 98, 1.0f, 0},
    {"amb_insects", 84, 88, 94, 98, 1.0f, 0},    {"amb_village", 94, 98, 104, 108, 1.0f, 0},
    {"amb_animals", 94, 98, 104, 108, 1.0f, 0},  {"amb_market", 100, 104, 110, 114, 1.0f, 0},
    {"amb_surf", 108, 112, 124, 130, 1.0f, 0},   {"amb_gulls", 110, 114, 124, 130, 1.0f, 0},
    {"amb_rigging", 112, 116, 124, 130, 1.0f, 0},
};

// For amb_rain (8, 12, 28, 32, level 1) t = 10 gives 2 / 4 = 0.5 and t = 31 gives 1 / 4 = 0.25. A
// ramp of zero length never divides by zero, because no t then lies inside it.
f32 tour_gain(const TourLayer &l, f64 t)
{
    if (t <= l.t0 || t >= l.t3) return 0.0f;
    if (t < l.t1) return (f32)((t - l.t0) / (l.t1 - l.t0)) * l.level;
    if (t > l.t2) return (f32)((l.t3 - t) / (l.t3 - l.t2)) * l.level;
    return l.level;
}

TEST_F(SoundBank, tour_through_the_mixer)
{
    // The cues begin while the coast layers fade out (124 to 130 s); from then on only amb_office
    // lies under them.
    const f64 cues_from = 126.0;
    std::vector<f32> mix;
    std::string cue_log;
    f32 loudest = 0.0f;
    with_bank([&](AudioEngine *engine, const AudioSourceHandle *sources) {
        const u32 layers = sizeof TOUR / sizeof TOUR[0];
        AudioVoiceHandle voices[layers] = {};
        for (u32 k = 0; k < layers; ++k) {
            AudioVoiceParams p{};
            p.volume = 0.0001f; // 0 would mean the default, 1
            p.loop = 1;
            // The name's prefix picks the bus, so a music layer must keep "music_" at its start.
            p.bus = strncmp(TOUR[k].name, "music_", 6) == 0 ? AUDIO_BUS_MUSIC : AUDIO_BUS_SFX;
            // All layers start together, looping and nearly silent, and from here on only their
            // volume and pan change.
            voices[k] = audio_play(engine, sources[bank_index(TOUR[k].name)], &p);
            // ASSERT returns from this lambda only, so with_bank still stops the voices and
            // releases the sources.
            ASSERT_NE(voices[k], 0u) << TOUR[k].name;
        }
        // The foghorn on the coast, then every cue at its table gain, one after another.
        f64 next_cue = cues_from;
        u32 cue = 0;
        bool foghorn = false;
        std::vector<f32> block((size_t)device_.buffer_frames * 2);
        // The first 39 bank entries are the cues and the loops follow them. After the last cue the
        // tour goes on for its pause and one more second, so that its tail is recorded.
        while (cue < 39 || engine->clock < next_cue + 1.0) {
            f64 t = engine->clock;
            for (u32 k = 0; k < layers; ++k) {
                // The tour's envelope is multiplied by the table gain: amb_rigging (gain 1.0)
                // plays at 0.5 halfway through its fade, amb_insects (gain 0.3) at 0.15.
                f32 g = tour_gain(TOUR[k], t) * BANK[bank_index(TOUR[k].name)].gain;
                // Held at 0.0001, or -80 dB, so that a layer outside its time is inaudible without
                // ever being given a volume of 0.
                audio_voice_set_volume(engine, voices[k], g > 0.0001f ? g : 0.0001f);
                // With a swing of 8 s the pan is at one side at t = 2, back in the centre at t = 4
                // and at the other side at t = 6.
                if (TOUR[k].pan_swing > 0.0f) audio_voice_set_pan(engine, voices[k], (f32)sin(t * 6.2831853 / TOUR[k].pan_swing));
            }
            auto play_cue = [&](u32 i) {
                const BankClip &c = BANK[i];
                AudioVoiceParams p{};
                p.volume = c.gain;
                p.bus = c.kind == DESK ? AUDIO_BUS_UI : c.kind == WORLD ? AUDIO_BUS_SFX : AUDIO_BUS_MUSIC;
                // World cues are the only ones played without the protected flag.
                p.protected_ = c.kind != WORLD;
                EXPECT_NE(audio_play(engine, sources[i], &p), 0u) << c.name;
                char line[96];
                snprintf(line, sizeof line, "%7.2f s  %s (gain %.2f)\n", t, c.name, c.gain);
                cue_log += line;
            };
            // Played once here over the surf, and again in its turn among the 39 cues.
            if (!foghorn && t >= 118.0) {
                play_cue(bank_index("foghorn"));
                foghorn = true;
            }
            if (cue < 39 && t >= next_cue) {
                play_cue(cue);
                // Desk cues wait a fixed 0.35 s plus half their longest length, so ui_click takes
                // 0.39 s. Others wait 85% of it, 3.4 s for a 4 s story cue, so a tail may overlap
                // the next start. Counting from t rather than from the planned time keeps the
                // pause whole when a cue starts late.
                next_cue = t + (BANK[cue].kind == DESK ? 0.35 + BANK[cue].max_s * 0.5 : BANK[cue].max_s * 0.85);
                cue++;
            }
            // The update covers the duration of exactly one device buffer and the pull below takes
            // that many frames, so the clock that drives the fades keeps pace with the recorded
            // sound.
            audio_update(engine, (f32)device_.buffer_frames / 44100.0f);
            audio_output_pull(block.data(), device_.buffer_frames, 0);
            // Measured on the raw mix, before the clamp below would hide an overshoot.
            for (f32 v : block) loudest = fabsf(v) > loudest ? fabsf(v) : loudest;
            mix.insert(mix.end(), block.begin(), block.end());
        }
    });
    EXPECT_LE(loudest, 1.0f);
    std::vector<i16> out(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) {
        // Clamped before the conversion, as a value beyond full scale would not fit 16 bits. Full
        // scale maps to 32767 on both sides.
        f32 v = mix[i] > 1.0f ? 1.0f : mix[i] < -1.0f ? -1.0f : mix[i];
        out[i] = (i16)lrintf(v * 32767.0f);
    }
    std::string wav = test_output_dir() + "/bank_tour.wav";
    ASSERT_TRUE(write_wav(wav, out, 2));
    os_write_file((test_output_dir() + "/bank_tour.txt").c_str(), cue_log.data(), cue_log.size());
    printf("%s", cue_log.c_str());
    std::string stat = run_command("sox '" + wav + "' -n stat 2>&1");
    printf("%s", stat.c_str());
    // With cues starting at 126 s, this asks for at least 44 s of them in the recording.
    EXPECT_GE(stat_value(stat, "Length (seconds)"), 170.0);
    // A tour that came out silent or nearly so fails here, although it would pass the peak checks.
    EXPECT_GT(db(stat_value(stat, "RMS     amplitude")), -40.0);
    EXPECT_LT(fmax(stat_value(stat, "Maximum amplitude"), -stat_value(stat, "Minimum amplitude")), 1.0);
}

} // namespace
