// The ECS world and colliders: a direct spawn, a registry hit, a triangle-mesh collider build
// and a builder finish that spawns colliders.
#include "engine/ecs/ecs.h"
#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "engine/rendering/renderer_submesh.h"
#include "lib/collider.h"

#include "bench_lane_zero.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <vector>


// Only ecs_spawn is timed. Each iteration spawns into a new world with newly registered
// components, so no run finds entities or storage left by the one before.
static void BM_Spawn10000Colliders(benchmark::State &state)
{
    bench_bind_lane_zero();
    Arena *arena = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    std::vector<ColliderBody> bodies(10000);
    for (u32 i = 0; i < 10000; i++) {
        bodies[i].collider.type = ColliderType_Box;
        bodies[i].collider.box.half_size = v3{1, 1, 1};
        bodies[i].pos = v3{(f32)i, 0, 0};
        bodies[i].rot = quat{0, 0, 0, 1};
        bodies[i].scale = 1;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Takes back the memory of the previous iteration's world, which was destroyed at the end
        // of that iteration. The world and component ids must therefore be obtained again below.
        arena_reset(arena);
        EcsWorld *w = ecs_world_create(&al, 1);
        u64 body = ecs_register_component(w, sizeof(ColliderBody), 8, "ColliderBody");
        u64 marker = ecs_register_component(w, 1, 1, "StaticBody");
        static const u8 zero = 0;
        // The bodies have one element per entity, 10,000 in all, while the marker has a single
        // byte behind it for the whole spawn. The third field tells the two apart, 0 against 1.
        EcsSpawnComponent c[2] = {{body, bodies.data(), 0, nullptr, nullptr},
                                  {marker, &zero, 1, nullptr, nullptr}};
        EcsSpawnDesc d{0, 10000, c, 2};
        state.ResumeTiming();
        benchmark::DoNotOptimize(ecs_spawn(w, &d));
        state.PauseTiming();
        ecs_world_destroy(w);
        // Timing has to be running again when the iteration ends, because the library itself stops
        // the timer after the last one.
        state.ResumeTiming();
    }
    arena_destroy(arena);
}
BENCHMARK(BM_Spawn10000Colliders)->Unit(benchmark::kMicrosecond);

static void BM_RegisterKnownName(benchmark::State &state)
{
    bench_bind_lane_zero();
    Arena *arena = arena_create(JX_MB(256), 0, __FILE__, __LINE__);
    Allocator al;
    EcsWorld *w = ecs_world_create(arena_allocator(&al, arena), 1);
    // Static storage keeps the names valid for the whole life of the world. The longest,
    // Component39, takes 12 bytes with its terminator and fits the 16.
    static char names[40][16];
    for (u32 i = 0; i < 40; i++) {
        snprintf(names[i], sizeof names[i], "Component%u", i);
        ecs_register_component(w, 4, 4, names[i]);
    }
    ecs_register_component(w, 152, 8, "ColliderBody"); // the last one registered: a full scan
    // Size, alignment and name repeat the registration above exactly, so the call finds the
    // existing component and adds nothing, and the registry stays the same length in every
    // iteration.
    for (auto _ : state) benchmark::DoNotOptimize(ecs_register_component(w, 152, 8, "ColliderBody"));
    ecs_world_destroy(w);
    arena_destroy(arena);
}
BENCHMARK(BM_RegisterKnownName);

static void BM_TriangleMesh10000(benchmark::State &state)
{
    bench_bind_lane_zero();
    Arena *arena = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    // Three points for each of 10,000 triangles. No vertex is shared, so the index list simply
    // counts from 0 to 29,999.
    std::vector<v3> points(30000);
    std::vector<i32> indices(30000);
    u32 seed = 12345;
    for (u32 i = 0; i < 30000; i++) {
        // A fixed seed and unsigned wrap-around give the same mesh on every run. Dropping the low
        // 8 bits leaves 24, and dividing by 65,536 puts x in the range from 0 up to, but not
        // including, 256.
        seed = seed * 1664525u + 1013904223u;
        f32 x = (f32)(seed >> 8) / 65536.0f;
        points[i] = v3{x, (f32)(i % 17), (f32)(i % 31)};
        indices[i] = (i32)i;
    }
    for (auto _ : state) {
        // Without the reset each build would add to the arena until its reservation ran out. It is
        // inside the timed part, so its cost counts.
        arena_reset(arena);
        benchmark::DoNotOptimize(collider_build_triangle_mesh(points.data(), indices.data(), 10000, &al));
    }
    arena_destroy(arena);
}
BENCHMARK(BM_TriangleMesh10000)->Unit(benchmark::kMillisecond);

static void BM_FinishWith1100Colliders(benchmark::State &state)
{
    bench_bind_lane_zero();
    Arena *arena = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
    // The builder's parts live in one arena, and the world and the finished result in the other.
    // Both are reset together, after the previous world has been destroyed.
    Arena *results = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
    Allocator results_alloc;
    arena_allocator(&results_alloc, results);
    for (auto _ : state) {
        state.PauseTiming();
        arena_reset(arena);
        arena_reset(results);
        MeshBuilderDesc d{};
        d.slot_count = 1;
        MeshBuilder b;
        mesh_builder_begin(&b, arena, &d);
        EcsWorld *w = ecs_world_create(&results_alloc, 1);
        mat4 m{};
        // An identity matrix; element 12 is the x translation, so the loop below places box i at x
        // = i by changing that one value.
        m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
        for (u32 i = 0; i < 1000; i++) {
            MeshBuilderPart p{};
            p.collider = MESH_BUILDER_COLLIDER_BOX;
            m.m[12] = (f32)i;
            v3 size{1, 1, 1};
            mesh_builder_box(&b, &p, &m, &size);
        }
        for (u32 i = 0; i < 100; i++) {
            MeshBuilderPart p{};
            p.collider = MESH_BUILDER_COLLIDER_CYLINDER;
            // The height is 1 + i % 10, so cylinder 0 is 1 high, cylinder 9 is 10 high and
            // cylinder 10 is 1 high again: each height occurs ten times among the hundred.
            v3 from{(f32)i, 0, 0}, to{(f32)i, 1.0f + (f32)(i % 10), 0}; // 10 distinct heights
            mesh_builder_cylinder(&b, &p, &from, &to, 0.5f, 0.5f, 8);
        }
        MeshBuilderFinishDesc f{};
        f.world = w;
        f.allocator = &results_alloc;
        MeshBuilderResult r;
        state.ResumeTiming();
        // The only timed call: adding the 1,100 parts and creating the world happen before it, and
        // destroying the world after it, with the timer paused.
        mesh_builder_finish(&r, &b, &f);
        state.PauseTiming();
        ecs_world_destroy(w);
        state.ResumeTiming();
    }
    arena_destroy(results);
    arena_destroy(arena);
}
BENCHMARK(BM_FinishWith1100Colliders)->Unit(benchmark::kMicrosecond);
