// Reflection probes' CPU work on a renderer made by renderer_init (lavapipe in CI): culling
// 10,000 listed instances for one capture face, and rebuilding the probe block for 64 probes.
#include "engine/rendering/features/reflection_probes.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_output.h"
#include "lib/thread_context.h"
#include "support/unit_cube.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

// Holds the scene that the three probe benchmarks share: a renderer, 10,000 cube instances at
// pseudo-random places and a full set of active probes. Each benchmark calls start() first; the
// first successful call builds everything and later ones return at once, so the setup is never
// timed. The benchmarks then cull the instances for one face, fill the probe block in memory, or
// run the upload. The scene is only read through its renderer and probe state, so the handles and
// the thread context must live as long as those do.
struct ProbeBench {
    ThreadContext ctx{};
    RendererState *r = nullptr;
    ReflectionProbesState *s = nullptr;
    std::vector<u64> handles;

    bool start()
    {
        // Once a renderer exists the result is fixed: a missing probe state keeps returning false
        // without building a second renderer.
        if (r) return s != nullptr;
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_MB(1));
        tctx_bind(&ctx);
        // The last argument 0 keeps a value already set in the environment, so validation can
        // still be turned on from outside. It has to come before gpu_init to affect it.
        setenv("JX_GPU_VALIDATION", "0", 0);
        GpuInitDesc gd{};
        if (!gpu_init(&gd)) return false;
        GpuRenderTargetDesc t{};
        t.name = "bench output";
        t.width = t.height = 64;
        t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
        RendererInitDesc d{};
        d.output_target = gpu_make_render_target(&t);
        d.output_width = d.output_height = 64;
        d.quality_fixed = 1;
        // Leaves room for the 10,000 instances created below.
        d.max_submesh_instances = 16384;
        d.reflection_probes_enabled = 1;
        r = renderer_init(&d);
        s = renderer_reflection_probes_state(r);
        if (!s) return false;
        const u64 mesh = upload_unit_cube(r);
        // A fixed seed gives the same scene in each run, which keeps timings and the kept counter
        // comparable.
        u32 seed = 7;
        auto rnd = [&]() {
            seed = seed * 1664525u + 1013904223u;
            // Dropping the low 8 bits leaves 24, which an f32 holds exactly, so dividing by 2^24
            // gives a value from 0 up to but not including 1.
            return (f32)(seed >> 8) / 16777216.0f;
        };
        for (u32 i = 0; i < 10000; i++) {
            SubMeshInstanceDesc in{};
            in.submesh = mesh;
            in.material = r->models->builtin_static;
            // The braces guarantee left-to-right evaluation, so the draws go to x, y and z in that
            // order; plain function arguments would not promise this. x and z cover about -100 to
            // 100, y 0 to 20.
            in.transform = LocalTransform{{rnd() * 200 - 100, rnd() * 20, rnd() * 200 - 100}, {0, 0, 0, 1}, {1, 1, 1}};
            handles.push_back(renderer_instantiate_submesh(r, &in, nullptr));
        }
        // The layer is given a pointer into the vector's storage, so it is set after the last
        // push_back. Growing the vector later could move the storage and leave the pointer
        // dangling.
        s->instance_layers[0] = ReflectionProbeLayer{handles.data(), (u32)handles.size()};
        for (u32 i = 0; i < s->max_probes; i++) {
            ReflectionProbeSlot &p = s->slots[i];
            p.active = 1;
            p.position[0] = (f32)(i % 8) * 10.0f;
            // The sizes cycle through eleven values from 4 to 14: probe 0 gets 4, and probe 1 gets
            // 4 + 37 % 11 = 8.
            p.size[0] = p.size[1] = p.size[2] = 4.0f + (f32)((i * 37) % 11);
            p.ambient_color[0] = 0.5f;
            p.ambient_color_energy = 1.0f;
            p.max_distance = 60.0f;
        }
        return true;
    }
};

// Global because the bound thread context and the instance list handed to the probe state both
// live inside it and are needed by every benchmark below.
ProbeBench g_bench;

void BM_CullTenThousandInstancesForOneFace(benchmark::State &state)
{
    if (!g_bench.start()) return state.SkipWithError("no device or no probe feature");
    ReflectionProbeSlot &slot = g_bench.s->slots[0];
    mat4 view, proj;
    reflection_probe_face_matrices(&slot, 4, &view, &proj);
    // The view applies first, then the projection. Both are computed once, so the loop times the
    // cull alone.
    const mat4 vp = m4_mul(proj, view);
    u32 kept = 0;
    for (auto _ : state) {
        // The list is allocated in this scope and is valid only until the scope ends. Closing it
        // in each iteration hands the memory back, so the arena does not grow with the iteration
        // count.
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        u64 *list = nullptr;
        kept = reflection_probe_cull(g_bench.r, g_bench.s, &slot, &vp, scope.arena, &list);
        benchmark::DoNotOptimize(list);
        temp_scope_end(scope);
    }
    // Reports how many instances the last cull kept, which shows how selective the face was.
    state.counters["kept"] = kept;
}
BENCHMARK(BM_CullTenThousandInstancesForOneFace)->Unit(benchmark::kMicrosecond);

void BM_RebuildProbeBlockFor64Probes(benchmark::State &state)
{
    if (!g_bench.start()) return state.SkipWithError("no device or no probe feature");
    // Allocated once at the full block size, so the loop only rewrites it.
    std::vector<u8> block(REFLECTION_PROBE_BLOCK_SIZE);
    for (auto _ : state) {
        reflection_probes_fill_block(g_bench.s, 1, block.data());
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_RebuildProbeBlockFor64Probes)->Unit(benchmark::kMicrosecond);

void BM_UploadProbeBlockFor64Probes(benchmark::State &state)
{
    if (!g_bench.start()) return state.SkipWithError("no device or no probe feature");
    for (auto _ : state) reflection_probes_upload(g_bench.r, g_bench.s);
}
BENCHMARK(BM_UploadProbeBlockFor64Probes)->Unit(benchmark::kMicrosecond);

}  // namespace

