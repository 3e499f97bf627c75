// Compressed submeshes: decode and pack of one closed 65k-vertex mesh with every section on one
// lane, the geometry pool's drain of 32 such meshes on 1, 2 and 4 lanes (lavapipe device), and
// a hostile record of 40,000 copies of one triangle (target: under 50 ms).
#include "engine/rendering/geometry.h"
#include "engine/rendering/mesh_codec.h"
#include "lib/multicore_runtime.h"
#include "mesh_encode.h"
#include "mesh_generate.h"

#include "bench_lane_zero.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <thread>
#include <vector>

namespace {

// Holds one compressed submesh as a single block: the header, then the index bytes, then the
// vertex bytes. The arena keeps the generator's and encoder's output and is not released, as the
// fixtures are static and last for the whole run.
struct Fixture {
    Arena *arena = arena_create(JX_GB(4), JX_MB(1), __FILE__, __LINE__);
    Allocator alloc;
    std::vector<u8> bytes;
    u32 vertices = 0, indices = 0;
    // The pointer is good only while bytes is not resized.
    const SubMeshBlobAsset *blob() const { return (const SubMeshBlobAsset *)bytes.data(); }

    Fixture()
    {
        arena_allocator(&alloc, arena);
        // 254 x 258 + 2 = 65,534 vertices on a closed sphere; every optional section.
        CookShape s = {COOK_SHAPE_SPHERE, {}, {}, 254, 257, 1, 1, 16, {}};
        const char *problem = nullptr;
        GeneratedShape g = cook_generate_shape(&s, 8, &alloc, &problem);
        MeshEncodeInput in = {g.vertex_count, g.index_count, g.indices, g.positions, g.normals, g.tangents,
                              g.uvs,          g.uvs1,        g.colors,  g.joint_indices, g.joint_weights, g.joint_bits};
        encode(in);
    }
    // 40,000 copies of one triangle: every half-edge of a vertex waits in one place.
    explicit Fixture(u32 copies)
    {
        arena_allocator(&alloc, arena);
        // The size is multiplied in 64 bits. For 40,000 copies that is 120,000 indices, all of
        // them 0, 1 or 2.
        std::vector<u16> idx(3ull * copies);
        for (u32 t = 0; t < copies; t++) idx[3 * t] = 0, idx[3 * t + 1] = 1, idx[3 * t + 2] = 2;
        static const v3 pos[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, nrm[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
        // Only positions and normals are given; the null streams leave the optional sections out.
        MeshEncodeInput in = {3, 3 * copies, idx.data(), pos, nrm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
        encode(in);
    }
    void encode(const MeshEncodeInput &in)
    {
        // The encoder's output lies in the arena in separate pieces, which are copied below into
        // one contiguous record.
        MeshEncoded e = mesh_encode_submesh(&in, &alloc);
        vertices = in.vertex_count;
        indices = in.index_count;
        bytes.resize(sizeof(SubMeshBlobAsset) + e.index_size + e.vertex_size);
        // Taken after the resize, since a resize may move the storage and leave h dangling.
        SubMeshBlobAsset *h = (SubMeshBlobAsset *)bytes.data();
        *h = SubMeshBlobAsset{};
        h->index_count = in.index_count;
        h->vertex_count = in.vertex_count;
        h->aabb_min = e.aabb_min;
        h->aabb_max = e.aabb_max;
        h->uv_min = e.uv_min;
        h->uv_extent = e.uv_extent;
        h->flags = e.flags;
        u32 at = sizeof(SubMeshBlobAsset);
        memcpy(bytes.data() + at, e.index_bytes, e.index_size);
        memcpy(bytes.data() + at + e.index_size, e.vertex_bytes, e.vertex_size);
        // Offsets count from the BlobPtr field itself, not from the start of the record: a field
        // at byte 48 whose data starts at byte 200 stores 152. The element type is u8, so size is
        // a count of bytes.
        auto point = [&](BlobPtr *f, u32 where, u32 size) {
            f->offset = (i32)(where - (u32)((u8 *)f - bytes.data()));
            f->size = size;
            f->type_size = 1;
            f->typehash = fnv1a32("u8");
        };
        point(&h->compressed_indices, at, e.index_size);
        point(&h->compressed_vertices, at + e.index_size, e.vertex_size);
    }
};

Fixture &fixture()
{
    // Binding is done on every call, while the mesh is generated and encoded only on the first.
    // The bind must come before decode_loop, which takes the thread's context.
    bench_bind_lane_zero();
    static Fixture f;
    return f;
}

// Decodes and packs f's record on lane 0 once per iteration.
void decode_loop(benchmark::State &state, const Fixture &f)
{
    ThreadContext *ctx = tctx_get();
    for (auto _ : state) {
        // The scope gives the decoder's memory back after each iteration, so the temp arena does
        // not grow with the iteration count. The packed pointers are dead once it ends.
        TempScope scope = temp_scope_begin(ctx->temp[0]);
        Allocator a;
        arena_allocator(&a, scope.arena);
        PackedSubmesh p = renderer_pack_mesh_blob(f.blob(), nullptr, &a);
        benchmark::DoNotOptimize(p.vertices);
        benchmark::DoNotOptimize(p.indices);
        temp_scope_end(scope);
    }
}

void BM_DecodeAndPack(benchmark::State &state)
{
    Fixture &f = fixture();
    decode_loop(state, f);
    // kIsRate divides by the measured time, so the value has to be the total over all iterations:
    // 100 iterations count 6,553,400 vertices.
    state.counters["vertices/s"] = benchmark::Counter((f64)f.vertices * (f64)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["indices/s"] = benchmark::Counter((f64)f.indices * (f64)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndPack)->Unit(benchmark::kMillisecond);

void BM_DecodeTriangleCopies(benchmark::State &state)
{
    bench_bind_lane_zero();
    static Fixture f(40000);
    decode_loop(state, f);
    state.counters["record bytes"] = (f64)f.bytes.size();
}
BENCHMARK(BM_DecodeTriangleCopies)->Unit(benchmark::kMillisecond);

// The drain of 32 queued meshes; lanes are threads with their own contexts and temp arenas.
void BM_Drain32(benchmark::State &state)
{
    Fixture &f = fixture();
    // The device is set up once, and a failure is remembered, so later runs skip without trying
    // again.
    static bool device = [] {
        GpuInitDesc d{};
        return gpu_init(&d) != nullptr;
    }();
    if (!device) {
        state.SkipWithError("no GPU device");
        return;
    }
    const u32 lanes = (u32)state.range(0);
    Arena *arena = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
    Allocator alloc;
    arena_allocator(&alloc, arena);
    GeometryPoolDesc pd = {};
    // 32 meshes hold 2,097,088 vertices, so the initial 256 MB leaves 128 bytes for each.
    pd.vertex_initial_bytes = JX_MB(256);
    pd.vertex_reserve_bytes = JX_MB(512);
    pd.index_initial_bytes = JX_MB(32);
    pd.index_reserve_bytes = JX_MB(64);
    GeometryPool *pool = geometry_pool_create(&pd, &alloc);
    static ThreadContext contexts[4];
    static bool made[4] = {};
    Barrier barrier{};
    // Lane 0 is the calling thread with its own context, so slot 0 stays unused. The others are
    // created once for the largest team; their lane count and barrier are set anew before each
    // drain.
    for (u32 i = 1; i < 4; i++)
        if (!made[i]) tctx_create(&contexts[i], i, 4, nullptr, nullptr, JX_GB(1), JX_MB(1)), made[i] = true;
    ThreadContext *main = tctx_get();
    for (auto _ : state) {
        state.PauseTiming();
        GeometryRange ranges[32];
        // All 32 entries refer to the same record. Queueing them is not timed.
        for (GeometryRange &r : ranges) r = geometry_pool_add_blob(pool, f.blob(), 1);
        state.ResumeTiming();
        // The barrier is local to this function, so main's context must get its old values back
        // before the function returns.
        ThreadContext saved = *main;
        main->lane_count = (u8)lanes;
        main->barrier = &barrier;
        std::vector<std::thread> team;
        // i is copied because the loop changes it while threads are starting. The rest is captured
        // by reference, which holds because the threads are joined within the same iteration. With
        // one lane the team is empty. Starting and joining threads is part of the timed span.
        for (u32 i = 1; i < lanes; i++)
            team.emplace_back([&, i] {
                ThreadContext *c = &contexts[i];
                c->lane = (u8)i;
                c->lane_count = (u8)lanes;
                c->barrier = &barrier;
                tctx_bind(c);
                geometry_pool_drain(pool, c);
                // The context outlives its thread and serves the next iteration, so its temp
                // arenas are emptied here.
                tctx_reset_temp_arenas();
            });
        geometry_pool_drain(pool, main);
        // No lane may still be draining when main's context is restored and the ranges are freed.
        for (std::thread &t : team) t.join();
        *main = saved;
        state.PauseTiming();
        for (GeometryRange &r : ranges) geometry_pool_free(pool, &r);
        // These frames let the pool retire the freed ranges outside the timed span, before the
        // next iteration queues 32 more.
        for (u32 k = 0; k < 4; k++) {
            gpu_begin_frame();
            geometry_pool_retire_and_flush(pool);
            gpu_end_frame();
        }
        state.ResumeTiming();
    }
    state.counters["vertices/s"] =
        benchmark::Counter(32.0 * f.vertices * (f64)state.iterations(), benchmark::Counter::kIsRate);
    // The pool was created from this arena's allocator, so it goes first.
    geometry_pool_destroy(pool);
    arena_destroy(arena);
}
// Real time is needed because the default CPU time covers the main thread alone and would miss the
// work of the other lanes.
BENCHMARK(BM_Drain32)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

