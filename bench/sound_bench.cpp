// The clip bank's build cost: each clip synthesised (qv-soundgen runs all 65 on five threads,
// under 20 s in the optimised tree) and one second of a stereo loop QOA-encoded (jx-cook does
// 26 loops, about 500 s of audio).
#include "engine/audio/qoa_encode.h"
#include "lib/memory.h"

#include "clips.h"

#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>

static void render_clip(benchmark::State &state)
{
    const SgClip *clip = &sg_clips[state.range(0)];
    state.SetLabel(clip->name);
    Arena *arena = arena_create(JX_GB(1), JX_MB(1), __FILE__, __LINE__);
    std::vector<i16> out((size_t)sg_clip_frames(clip) * sg_clip_channels(clip));
    for (auto _ : state) {
        sg_clip_render(clip, out.data(), arena);
        arena_reset(arena);
    }
    arena_destroy(arena);
    state.SetItemsProcessed((int64_t)state.iterations() * sg_clip_frames(clip));
}

static u32 clip_index(const char *name)
{
    for (u32 i = 0; i < SG_CLIP_COUNT; ++i)
        if (strcmp(sg_clips[i].name, name) == 0) return i;
    return 0;
}

// The heaviest of each kind: a long music loop, a dense ambience loop, a story cue.
BENCHMARK(render_clip)
    ->Arg(clip_index("music_willow"))
    ->Arg(clip_index("amb_rain_heavy"))
    ->Arg(clip_index("amb_market"))
    ->Arg(clip_index("new_county"))
    ->Unit(benchmark::kMillisecond);

static void qoa_encode_stereo_second(benchmark::State &state)
{
    const SgClip *clip = &sg_clips[clip_index("amb_river_high")];
    Arena *arena = arena_create(JX_GB(1), JX_MB(1), __FILE__, __LINE__);
    std::vector<i16> pcm((size_t)sg_clip_frames(clip) * 2);
    sg_clip_render(clip, pcm.data(), arena);
    arena_destroy(arena);
    std::vector<u8> out(qoa_encoded_size(44100, 2));
    for (auto _ : state) qoa_encode_file(pcm.data(), 44100, 2, 44100, 1, out.data(), nullptr);
    state.SetItemsProcessed((int64_t)state.iterations() * 44100);
}
BENCHMARK(qoa_encode_stereo_second)->Unit(benchmark::kMillisecond);
