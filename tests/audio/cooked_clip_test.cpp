// A WAV clip cooked by jx-cook, loaded from disk by the real asset system into the audio
// engine's source pool.
#include "asset/asset_fixture.h"
#include "audio/fake_device.h"
#include "engine/audio/audio.h"
#include "lib/memory.h"
#include "support/log_watch.h"

#include <stdlib.h>

namespace {

const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);

std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

class AudioCookedClip : public AssetFolderTest {};

TEST_F(AudioCookedClip, a_cooked_wav_becomes_a_playable_source)
{
    std::string cmd = "'" + env("JX_COOK_TOOL") + "' --source '" + env("JX_TEST_SOURCE_DIR") +
                      "/tests/fixtures/cook' --out cooked 2>&1 && echo cooked";
    ASSERT_NE(run_command(cmd).find("cooked"), std::string::npos);
    std::string wav = read_text_file("cooked/sounds/chime.wav");
    ASSERT_GT(wav.size(), 44u);

    Arena *arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    FakeAudioDevice device;
    AudioDevice dev = fake_audio_device(&device);
    AudioEngine engine{};
    audio_init_on_device(&engine, alloc, nullptr, &dev);

    AssetSystemCreateDesc d{};
    d.reserve_size = JX_MB(32);
    d.lane_reserve_size = JX_MB(32);
    LogWatch log;
    run_asset_lanes(2, &d, [&](AssetLanes &l) {
        // A source path and the cooked path name one clip, so the pool shares one source.
        AudioSourceHandle clip = audio_load_source(&engine, l.system, "sounds/chime.wav");
        AudioSourceHandle same = audio_load_source(&engine, l.system, "cooked/sounds/chime.jxa");
        // A path that names another kind of blob, shorter than a clip.
        AudioSourceHandle catalog = audio_load_source(&engine, l.system, "catalog.jxa");
        ASSERT_NE(clip, 0u);
        EXPECT_EQ(same, clip);
        for (u32 tick = 0; tick < 200 && !handle_array_get(&engine.sources, clip)->ready; tick++) {
            l.tick();
            audio_poll_sources(&engine, l.system);
        }
        for (u32 tick = 0; tick < 4; tick++) { // let the catalog settle too
            l.tick();
            audio_poll_sources(&engine, l.system);
        }

        const AudioSource *s = handle_array_get(&engine.sources, clip);
        ASSERT_TRUE(s->ready);
        EXPECT_EQ(s->kind, (u32)AUDIO_SOURCE_PCM);
        EXPECT_EQ(s->sample_rate, 22050u);
        EXPECT_EQ(s->channels, 1u);
        // The samples are the file's own, read back through its .zst twin (44-byte header).
        ASSERT_EQ(44u + s->frames * 2u, wav.size());
        EXPECT_EQ(memcmp(s->pcm, wav.data() + 44, wav.size() - 44), 0);

        EXPECT_FALSE(handle_array_get(&engine.sources, catalog)->ready);
        EXPECT_GE(log.count("audio: source asset is not an audio clip"), 1u);

        audio_release_source(&engine, catalog);
        audio_release_source(&engine, same);
        audio_release_source(&engine, clip);
        audio_shutdown(&engine);
    });
    arena_destroy(arena);
}

} // namespace
