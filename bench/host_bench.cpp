// Engine host costs: a CPU scope pair, the 96-frame summary, an empty frame of a windowless
// run on two lanes, applying one frame of 20 input events, one pacer step with full rings, and
// taking a host batch of 1,000 messages.
#include "engine/host/host.h"
#include "engine/input.h"
#include "engine/perf_stats.h"
#include "entrypoint/frame_pacer.h"
#include "entrypoint/jx_engine.h"
#include "os/os_log.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

static void start_engine_once(void)
{
    static bool started = false;
    if (started) return;
    started = true;
    static char arg0[] = "host_bench", lanes[] = "--lanes", two[] = "2";
    static char *argv[] = {arg0, lanes, two, nullptr};
    jx_set_args(3, argv);
    JxInitDesc desc = {.width = 1280, .height = 720, .device_pixel_ratio = 1.0f, .vsync = 1,
                       .thread_arena_reserve = 64u << 20, .headless = JX_HEADLESS_NO_GPU};
    os_log_set_min_level(OS_LOG_ERROR);
    jx_init(&desc);
}

static void BM_cpu_scope_pair(benchmark::State &state)
{
    start_engine_once();
    for (auto _ : state) {
        perf_cpu_scope_begin("bench scope");
        perf_cpu_scope_end();
    }
}
BENCHMARK(BM_cpu_scope_pair);

static void BM_summary_96_frames(benchmark::State &state)
{
    start_engine_once();
    for (u32 i = 0; i < 96; ++i) perf_stats_frame(16.0f + (f32)(i * 7 % 13), 3.0f, 0.0f);
    PerfStatsSummary s;
    for (auto _ : state) benchmark::DoNotOptimize(perf_stats_summary(&s, 0));
}
BENCHMARK(BM_summary_96_frames);

static void BM_empty_frame_two_lanes(benchmark::State &state)
{
    start_engine_once();
    for (auto _ : state) jx_frame(0.016f);
}
BENCHMARK(BM_empty_frame_two_lanes);

// Ten keys tapped and four clicks in one frame.
static void BM_input_update_20_events(benchmark::State &state)
{
    JxPlatformInput in = {};
    for (u32 i = 0; i < 10; ++i) {
        jx_platform_key(&in, i, 1);
        jx_platform_key(&in, i, 0);
    }
    for (u32 i = 0; i < 4; ++i) jx_platform_click(&in, JX_KEY_MOUSE_LEFT, (f32)i, 0);
    in.raw_dx = 1.0f;
    JxInputState s = jx_input_init();
    for (auto _ : state) {
        jx_input_update(&s, &in, 0.0f);
        benchmark::DoNotOptimize(s.keys[0].down);
    }
}
BENCHMARK(BM_input_update_20_events);

// Full rings at level 4 with a GPU that neither misses nor fits: every report runs the whole
// decision over 1,024 entries and 60 samples without changing the level.
static void BM_pacer_record_full_rings(benchmark::State &state)
{
    FramePacer p;
    pacer_init(&p);
    pacer_set_refresh_period(&p, 1.0);
    p.level = 4;
    f64 now = 1000.0;
    for (int i = 0; i < 60; ++i) pacer_add_gpu_sample(&p, 3.5f);
    p.backoff_ms[3] = 1e12;
    for (; p.frame_count < PACER_FRAME_RING; now += 4.0) pacer_record_refreshes(&p, now, 4);
    for (auto _ : state) {
        now += 4.0;
        pacer_add_gpu_sample(&p, 3.5f);
        benchmark::DoNotOptimize(pacer_record_refreshes(&p, now, 4));
    }
    state.counters["entries"] = p.frame_count;
    state.counters["level"] = p.level;
}
BENCHMARK(BM_pacer_record_full_rings);

static void count_message(JxEngineContext *context, const JxHostMessage *m)
{
    *(u64 *)(void *)context += m->payload_size;
}

// One frame's batch of 1,000 messages of 32 bytes: submit, swap, validate, hand to the game.
static void BM_host_channel_1000_messages(benchmark::State &state)
{
    static const JxHostSchemaEntry schema[] = {{5, 32, 1}, {6, 8, 0}};
    JxHostChannelDesc desc = {.schema_hash = 42, .schema = schema, .schema_count = 2};
    JxHostChannel *ch = jx_host_channel_create(&desc);
    u32 hello[8] = {0, 0, 0, 8, 0, 0, 42, 0};
    jx_host_channel_submit(ch, hello, sizeof hello);
    u64 seen = 0;
    jx_host_channel_receive(ch, count_message, (JxEngineContext *)(void *)&seen);
    std::vector<u8> batch;
    for (u32 i = 0; i < 1000; ++i) {
        u32 record[14] = {5, i, 0, 32, 0, 0};
        const u8 *p = (const u8 *)record;
        batch.insert(batch.end(), p, p + sizeof record);
    }
    for (auto _ : state) {
        jx_host_channel_submit(ch, batch.data(), batch.size());
        jx_host_channel_receive(ch, count_message, (JxEngineContext *)(void *)&seen);
    }
    benchmark::DoNotOptimize(seen);
    state.SetBytesProcessed((i64)state.iterations() * (i64)batch.size());
    jx_host_channel_destroy(ch);
}
BENCHMARK(BM_host_channel_1000_messages);
