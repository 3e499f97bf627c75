// Frame prepare on a headless device: prepare and merge of N visible static submesh instances
// over 200 draw templates (20 submeshes x 10 materials), shadows off, on 1, 2 and 8 lanes; and
// a still camera over 10,000 hidden model instances, where the model phase is one key
// comparison each. Each benchmark thread is a lane; lane 0 builds the scene once.
#include "support/renderer_fixture.h"

#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_prepare.h"
#include "lib/multicore_runtime.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

// Every benchmark goes through run_prepare, which each benchmark thread enters as one lane. Lane 0
// builds or reuses the shared scene and settles it alone while the others wait at the barrier;
// then all lanes run the same prepare together, and a second barrier holds them until the last is
// done. The scene outlives a benchmark and is rebuilt only when the requested counts change. The
// clock starts in this static initializer, before main.
static const bool g_clock_started = (os_time_init(), true);
static Barrier g_barrier;
// Indexed by thread index and kept between runs, so a lane's arenas are created once.
static ThreadContext g_contexts[JX_MAX_LANES];

// The two counts record what the scene was built with and act as its cache key; a null r means
// there is no scene.
struct Scene {
    RendererState *r = nullptr;
    Camera camera{};
    u32 instances = 0;
    u32 models = 0;
};
static Scene g_scene;

// Only the material data size differs between calls, which is what sets the ten materials apart.
static MaterialHandle plain_material(RendererState *r, u32 words)
{
    MaterialDesc m{};
    ShaderPipelineStateBlob state{GPU_CULL_BACK, 1, 1, 0};
    renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), "standard", &state, &m.pipeline);
    m.material_data_size = words;
    return renderer_create_material(r, &m);
}

// Tears down in the reverse of the build order, as prepare and models both hang off the fixture's
// renderer. Does nothing before the first build.
static void release_scene()
{
    if (!g_scene.r) return;
    renderer_prepare_shutdown(g_scene.r);
    renderer_models_shutdown(g_scene.r);
    renderer_fixture_destroy(g_scene.r);
    g_scene.r = nullptr;
}

// instances visible static submesh instances, or models hidden one-row model instances.
static bool build_scene(u32 instances, u32 models)
{
    if (g_scene.r && g_scene.instances == instances && g_scene.models == models) return true;
    release_scene();
    // The device is started once per process and survives scene rebuilds. A failed start leaves
    // the flag false, so the next benchmark tries again.
    static bool device = false;
    if (!device) {
        GpuInitDesc desc{};
        if (!gpu_init(&desc)) return false;
        device = true;
    }
    RendererFixtureDesc f{};
    f.materials = 1;
    f.max_submesh_instances = 65536;
    RendererState *r = renderer_fixture_create(f);
    RendererModelsDesc md{};
    // The limits must cover the largest benchmark: 50,000 submesh instances, 10,000 model
    // instances and 20 submeshes.
    md.max_submesh_instances = 65536;
    md.max_transform_records = 65536;
    md.max_model_instances = 16384;
    md.max_submeshes = 64;
    renderer_models_init(r, nullptr, &md);
    RendererPrepareDesc pd{};
    renderer_prepare_init(r, &pd);
    r->output_width = 1280;
    r->output_height = 720;
    MaterialHandle mats[10];
    for (u32 i = 0; i < 10; i++) mats[i] = plain_material(r, 4 + i);
    r->models->builtin_static = mats[0];
    u64 subs[20];
    std::vector<v3> pos, nrm;
    std::vector<u16> idx;
    for (u32 s = 0; s < 20; s++) {
        pos.clear();
        nrm.clear();
        idx.clear();
        // Grids of 2, 3 or 4 quads a side, so index counts vary. Submesh 4 has n = 3: 16 vertices,
        // 54 indices, at height 0.4.
        const u32 n = 2 + s % 3;
        for (u32 z = 0; z <= n; z++)
            for (u32 x = 0; x <= n; x++) {
                pos.push_back(v3{(f32)x / (f32)n - 0.5f, 0.1f * (f32)s, (f32)z / (f32)n - 0.5f});
                nrm.push_back(v3{0, 1, 0});
            }
        for (u32 z = 0; z < n; z++)
            for (u32 x = 0; x < n; x++) {
                // a and b are neighbours in one row, c and d the same pair a row on. With n = 2, x
                // = 1, z = 1 they are 4, 5, 7, 8. Both triangles wind to face up, as the normals
                // do; reversed, back-face culling would drop them from above.
                u16 a = (u16)(z * (n + 1) + x), b = (u16)(a + 1), c = (u16)(a + n + 1), d = (u16)(c + 1);
                for (u16 i : {a, c, b, b, c, d}) idx.push_back(i);
            }
        SubMeshDesc d{};
        d.vertex_count = (u32)pos.size();
        d.index_count = (u32)idx.size();
        d.index_format = GPU_INDEX_FORMAT_U16;
        d.indices = idx.data();
        d.positions = pos.data();
        d.normals = nrm.data();
        subs[s] = renderer_upload_submesh(r, &d);
        renderer_get_submesh(r, subs[s])->material = mats[0];
    }
    for (u32 i = 0; i < instances; i++) {
        SubMeshInstanceDesc d{};
        d.submesh = subs[i % 20];
        // The material moves on only after all 20 submeshes have had a turn, so 200 consecutive
        // instances cover every pair once. Instance 237 takes submesh 17 and material 1. Using i %
        // 10 here would give only 20 pairs.
        d.material = mats[(i / 20) % 10];
        // A field of 250 x 200 spots, 0.4 apart, all in view.
        d.transform = LocalTransform{{(f32)(i % 250) * 0.4f - 50.0f, 0, -10.0f - (f32)(i / 250) * 0.4f}, {0, 0, 0, 1},
                                     {1, 1, 1}};
        renderer_instantiate_submesh(r, &d, nullptr);
    }
    if (models) {
        RendererModel m{};
        // Each list gets its owning allocator before the first push, which needs it to grow.
        m.meshes.owner = &r->allocator;
        RendererModelMesh *row = renderer_list_push(&m.meshes);
        row->submeshes.owner = &r->allocator;
        *renderer_list_push(&row->submeshes) = subs[0];
        row->attach_joint = -1;
        m.bounds = aabb{{-0.5f, 0, -0.5f}, {0.5f, 0, 0.5f}};
        const u64 model = handle_array_insert(&r->models->models, m);
        for (u32 i = 0; i < models; i++) {
            ModelInstanceDesc d{};
            d.model = model;
            d.transform = LocalTransform{{(f32)(i % 100) - 50.0f, 0, -10.0f - (f32)(i / 100)}, {0, 0, 0, 1}, {1, 1, 1}};
            model_set_visible(r, model_instantiate(r, &d), 0);
        }
    }
    CameraDesc cd{};
    cd.position = v3{0, 120, 40};
    cd.target = v3{0, 0, -50};
    camera_init(&g_scene.camera, &cd);
    camera_update(&g_scene.camera, 1280, 720);
    // Recorded last, so an early return never leaves a half-built scene that looks reusable.
    g_scene.r = r;
    g_scene.instances = instances;
    g_scene.models = models;
    return true;
}

static void run_prepare(benchmark::State &state, u32 instances, u32 models)
{
    const u32 lane = (u32)state.thread_index(), lanes = (u32)state.threads();
    ThreadContext *ctx = &g_contexts[lane];
    // The library calls this function several times, so an existing context is kept and only its
    // lane numbers are refreshed below for the current thread count.
    if (!ctx->temp[0]) tctx_create(ctx, lane, lanes, &g_barrier, nullptr, JX_MB(64), 0);
    ctx->lane = (u8)lane;
    ctx->lane_count = ctx->home_lane_count = (u8)lanes;
    tctx_bind(ctx);
    if (lane == 0) {
        os_log_set_min_level(OS_LOG_WARN);
        if (!build_scene(instances, models)) state.SkipWithError("no device");
        // Settle: transform uploads and LOD keys reach their still state.
        for (u32 f = 0; f < 5 && g_scene.r; f++) {
            // The other lanes are already waiting in lane_sync, so these frames must run as a
            // single lane; with the full count, prepare would wait for lanes that never join it.
            // The count is restored before the sync.
            ctx->lane_count = 1;
            renderer_prepare_frame(g_scene.r, &g_scene.camera);
            ctx->lane_count = (u8)lanes;
        }
    }
    // Every lane must arrive here, even after a failed build. Past this point they can all read
    // g_scene.
    lane_sync(ctx);
    // Lane 0's phase times: the serial merge against the share each lane runs.
    f64 instances_ns = 0, merge_ns = 0;
    for (auto _ : state) {
        if (!g_scene.r) continue;
        renderer_prepare_frame(g_scene.r, &g_scene.camera);
        if (lane != 0) continue;
        instances_ns += (f64)g_scene.r->frame_stats.instances_ns;
        merge_ns += (f64)g_scene.r->frame_stats.merge_ns;
    }
    // The library sums counters over threads, so only lane 0 sets them.
    if (lane == 0 && g_scene.r) {
        state.counters["opaque_words"] = g_scene.r->prepare->opaque_words;
        state.counters["buckets"] = g_scene.r->prepare->merged.count;
        const f64 n = state.iterations() ? (f64)state.iterations() : 1.0;
        state.counters["instances_us"] = instances_ns / n / 1000.0;
        state.counters["merge_us"] = merge_ns / n / 1000.0;
    }
    // Keeps every lane bound until lane 0 has read its figures.
    lane_sync(ctx);
    tctx_bind(nullptr);
}

static void BM_prepare_10k(benchmark::State &state) { run_prepare(state, 10000, 0); }
BENCHMARK(BM_prepare_10k)->Threads(1)->Threads(2)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

static void BM_prepare_50k(benchmark::State &state) { run_prepare(state, 50000, 0); }
BENCHMARK(BM_prepare_50k)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 10,000 hidden model instances (and their hidden submesh instances) under a still camera.
static void BM_still_models_10k(benchmark::State &state) { run_prepare(state, 0, 10000); }
BENCHMARK(BM_still_models_10k)->Threads(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
