// The GPU layer on a headless device (lavapipe in CI), validation off. Each benchmark runs
// inside one device made for the whole program, as the game runs inside one.
#include "engine/gpu/gpu_vulkan.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "gpu_bench_shaders.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

// One device for the program; made on first use, on the thread the benchmarks run on.
static bool bench_device(void)
{
    static ThreadContext ctx{};
    static bool made = false;
    if (!made) {
        setenv("JX_GPU_VALIDATION", "0", 0);  // validation off unless asked for
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
        tctx_bind(&ctx);
        GpuInitDesc desc{};
        made = gpu_init(&desc) != nullptr;
    }
    return made;
}

static bool need_device(benchmark::State &state)
{
    if (bench_device()) return true;
    state.SkipWithError("no device");
    return false;
}

static GpuStagedBufferDesc staged_desc(u32 stride, u32 count, b32 storage)
{
    GpuStagedBufferDesc desc{};
    desc.type = GPU_BUFFER_STORAGE;
    desc.stride = stride;
    desc.initial_count = count;
    desc.max_count = count;
    desc.storage = storage;
    return desc;
}

// Every n-th iteration, untimed: a new frame, so the frame list and the slot's upload memory
// do not fill up.
static void next_frame_every(benchmark::State &state, u32 *n, u32 every)
{
    if (++*n % every != 0) return;
    state.PauseTiming();
    gpu_end_frame();
    gpu_begin_frame();
    state.ResumeTiming();
}

// Creating and destroying a headless device: the host's start-up cost on this driver.
static void BM_device_create_destroy(benchmark::State &state)
{
    if (!need_device(state)) return;
    gpu_shutdown();
    for (auto _ : state) {
        GpuInitDesc desc{};
        benchmark::DoNotOptimize(gpu_init(&desc));
        gpu_shutdown();
    }
    GpuInitDesc desc{};
    gpu_init(&desc);
}
BENCHMARK(BM_device_create_destroy)->Unit(benchmark::kMillisecond);

// The per-frame capability reads the renderer makes.
static void BM_capability_queries(benchmark::State &state)
{
    if (!need_device(state)) return;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gpu_pick_sample_count(4));
        benchmark::DoNotOptimize(gpu_max_view_count());
        benchmark::DoNotOptimize(gpu_supports_float32_filtering());
    }
}
BENCHMARK(BM_capability_queries);

// An empty headless frame: begin (fence wait, drains, list reset) and end (submit).
static void BM_empty_frame(benchmark::State &state)
{
    if (!need_device(state)) return;
    for (auto _ : state) {
        gpu_begin_frame();
        gpu_end_frame();
    }
    gpu_wait_idle();
}
BENCHMARK(BM_empty_frame)->Unit(benchmark::kMicrosecond);

// 1,000 uploads of 256 bytes of uniforms inside one frame.
static void BM_upload_uniforms_1000(benchmark::State &state)
{
    if (!need_device(state)) return;
    u8 data[256] = {};
    for (auto _ : state) {
        state.PauseTiming();
        gpu_begin_frame();
        state.ResumeTiming();
        for (u32 i = 0; i < 1000; i++) {
            void *p;
            gpu_upload_uniforms(256, &p);
            memcpy(p, data, sizeof data);
        }
        state.PauseTiming();
        gpu_end_frame();
        state.ResumeTiming();
    }
    gpu_wait_idle();
}
BENCHMARK(BM_upload_uniforms_1000)->Unit(benchmark::kMicrosecond);

static void make_buffers(GpuBuffer *out, u32 count, u32 usage, u32 size)
{
    for (u32 i = 0; i < count; i++) {
        GpuBufferDesc desc{};
        desc.type = GPU_BUFFER_STORAGE;
        desc.usage = usage;
        desc.size = size;
        out[i] = gpu_make_buffer(&desc);
    }
}

// 64 buffer barriers collected during a pass and recorded as one call.
static void BM_collected_barriers_64(benchmark::State &state)
{
    if (!need_device(state)) return;
    GpuBuffer buffers[64];
    make_buffers(buffers, 64, GPU_BUFFER_GPU_WRITE, 256);
    gpu_begin_frame();
    u32 flip = 0, n = 0;
    for (auto _ : state) {
        vulkan_collect_begin();
        for (GpuBuffer &b : buffers) {
            gpu_buffer_barrier(b, flip ? GPU_USAGE_COPY_SOURCE : GPU_USAGE_COPY_DEST);
        }
        vulkan_collect_end();
        flip ^= 1;
        next_frame_every(state, &n, 256);
    }
    gpu_end_frame();
    gpu_wait_idle();
    for (GpuBuffer &b : buffers) gpu_destroy_buffer(b);
}
BENCHMARK(BM_collected_barriers_64)->Unit(benchmark::kMicrosecond);

// 2,048 buffers moved A->B and back outside a frame: the pending list merges to nothing.
static void BM_pending_merge_2048(benchmark::State &state)
{
    if (!need_device(state)) return;
    static GpuBuffer buffers[2048];
    make_buffers(buffers, 2048, GPU_BUFFER_STATIC, 16);
    for (GpuBuffer &b : buffers) gpu_buffer_barrier(b, GPU_USAGE_COPY_SOURCE);
    gpu_begin_frame();  // records those; every buffer now sits in copy source
    gpu_end_frame();
    for (auto _ : state) {
        for (GpuBuffer &b : buffers) gpu_buffer_barrier(b, GPU_USAGE_COPY_DEST);
        for (GpuBuffer &b : buffers) gpu_buffer_barrier(b, GPU_USAGE_COPY_SOURCE);
        if (vulkan_pending_barrier_count() != 0) state.SkipWithError("pending list did not merge");
    }
    gpu_wait_idle();
    for (GpuBuffer &b : buffers) gpu_destroy_buffer(b);
}
BENCHMARK(BM_pending_merge_2048)->Unit(benchmark::kMicrosecond);

// A staged flush of 16 ranges, 1 MiB in all.
static void BM_staged_flush_16_ranges(benchmark::State &state)
{
    if (!need_device(state)) return;
    GpuStagedBufferDesc desc = staged_desc(64, 65536, 1);  // 4 MiB
    GpuStagedBuffer b;
    gpu_staged_buffer_create(&b, &desc);
    gpu_begin_frame();
    u32 n = 0;
    for (auto _ : state) {
        for (u32 r = 0; r < 16; r++) gpu_staged_buffer_mark_dirty(&b, r * 4096, 1024);  // 64 KiB each
        gpu_staged_buffer_flush(&b);
        next_frame_every(state, &n, 3);
    }
    gpu_end_frame();
    gpu_wait_idle();
    gpu_staged_buffer_destroy(&b);
}
BENCHMARK(BM_staged_flush_16_ranges)->Unit(benchmark::kMicrosecond);

// 10,000 appending marks.
static void BM_staged_mark_append_10000(benchmark::State &state)
{
    if (!need_device(state)) return;
    GpuStagedBufferDesc desc = staged_desc(16, 200000, 0);
    GpuStagedBuffer b;
    gpu_staged_buffer_create(&b, &desc);
    for (auto _ : state) {
        for (u32 i = 0; i < 10000; i++) gpu_staged_buffer_mark_dirty(&b, i * 4, 4);
        b.dirty_count = 0;
    }
    gpu_staged_buffer_destroy(&b);
}
BENCHMARK(BM_staged_mark_append_10000)->Unit(benchmark::kMicrosecond);

// One stream mark inside a page, uncontended.
static void BM_stream_mark(benchmark::State &state)
{
    if (!need_device(state)) return;
    static Arena *arena = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    GpuStreamBufferDesc desc{};
    desc.type = GPU_BUFFER_STORAGE;
    desc.stride = 16;
    desc.count = 65536;
    desc.allocator = &alloc;
    GpuStreamBuffer s;
    gpu_stream_buffer_create(&s, &desc);
    u32 i = 0;
    for (auto _ : state) {
        gpu_stream_buffer_mark_dirty(&s, 100 + (i++ & 1023), 8);
    }
    gpu_stream_buffer_destroy(&s);
}
BENCHMARK(BM_stream_mark);

// 10,000 draws, each with two storage buffers and one texture bound, 64 bytes of uniform data
// and the draw itself, into a 64 x 64 target.
static void BM_bound_draw(benchmark::State &state)
{
    if (!need_device(state)) return;
    GpuRenderTargetDesc rd{};
    rd.name = "bench";
    rd.width = rd.height = 64;
    GpuRenderTarget target = gpu_make_render_target(&rd);
    GpuPipelineDesc d{};
    d.name = "bound";
    d.vs_code = jx_shaders_gpu_bench("tri.vert")->words;
    d.vs_code_len = jx_shaders_gpu_bench("tri.vert")->size;
    d.fs_code = jx_shaders_gpu_bench("storage.frag")->words;
    d.fs_code_len = jx_shaders_gpu_bench("storage.frag")->size;
    d.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 64, 0, 0, 0};
    d.uniform_block_count = 1;
    d.srv_buffers[0] = {GPU_STAGE_FRAGMENT, 0, 1, 16, 0};
    d.srv_buffers[1] = {GPU_STAGE_FRAGMENT, 1, 1, 16, 0};
    d.srv_buffer_count = 2;
    d.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
    d.texture_binding_count = 1;
    d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_LINEAR, 0, 0};
    d.sampler_binding_count = 1;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuPipeline p = gpu_make_pipeline(&d);
    GpuBuffer bufs[2];
    make_buffers(bufs, 2, GPU_BUFFER_STATIC, 256);
    u8 px[4] = {255, 255, 255, 255};
    GpuTextureDesc td{};
    td.data = px;
    td.data_type = GPU_TEXTURE_DATA_RGBA8;
    td.width = td.height = 1;
    GpuTexture tex = gpu_make_texture(&td);
    GpuBindings b{};
    b.srv_buffers[0] = bufs[0];
    b.srv_buffers[1] = bufs[1];
    b.srv_buffer_count = 2;
    b.textures[0] = tex;
    b.texture_count = 1;
    u8 uniforms[64] = {};
    for (auto _ : state) {
        state.PauseTiming();
        gpu_begin_frame();
        GpuPassDesc pass{};
        pass.render_target = target;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        state.ResumeTiming();
        for (u32 i = 0; i < 10000; i++) {
            gpu_apply_bindings(&b);
            gpu_apply_uniform_data(0, uniforms, sizeof uniforms);
            gpu_draw(3, 1);
        }
        state.PauseTiming();
        gpu_end_pass();
        gpu_end_frame();
        gpu_wait_idle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    gpu_destroy_texture(tex);
    for (GpuBuffer &x : bufs) gpu_destroy_buffer(x);
    gpu_destroy_pipeline(p);
    gpu_destroy_render_target(target);
}
BENCHMARK(BM_bound_draw)->Unit(benchmark::kMillisecond)->Iterations(5);
