// Procedural meshes: one shape through the builder, a scene-sized build, and the uploader's
// own work (tangents, scaled UVs, u16 indices, the split) against a renderer that keeps nothing.
#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "engine/rendering/renderer_submesh.h"

#include "bench_lane_zero.h"

#include <benchmark/benchmark.h>

// The renderer's side costs nothing here: only the uploader is measured. The program links with
// --wrap for the renderer's upload (procgen_bench.cmake), so the uploader's calls land here.
u64 bench_upload_submesh(RendererState *, const SubMeshDesc *desc)
    __asm__("__wrap__Z23renderer_upload_submeshP13RendererStatePK11SubMeshDesc");

u64 bench_upload_submesh(RendererState *, const SubMeshDesc *desc)
{
    benchmark::DoNotOptimize(desc->tangents);
    static u64 next = 1;
    return next++;
}

static mat4 translation(f32 x, f32 y, f32 z)
{
    mat4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

static f32 stripes(const v3 *p, const v3 *, void *) { return p->y > 0.5f ? 1.0f : 0.0f; }

static void BM_SphereColouredAppend(benchmark::State &state)
{
    bench_bind_lane_zero();
    Arena *arena = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
    MeshBuilderDesc d{};
    d.slot_count = 1;
    MeshBuilder b;
    mesh_builder_begin(&b, arena, &d);
    MeshBuilderPart p{};
    p.color = v4{0.4f, 0.6f, 0.3f, 1};
    p.alt_color = v4{1, 1, 1, 1};
    p.color_fn = stripes;
    p.gradient_bottom = 0.58f;
    p.gradient_top = 1.05f;
    mat4 m = translation(1, 2, 3);
    u32 n = 0;
    for (auto _ : state) {
        mesh_builder_sphere(&b, &p, &m, 8, 6);
        if (++n == 256) { // a slot of some 16,000 vertices, as a scene slot grows
            state.PauseTiming();
            arena_reset(arena);
            mesh_builder_begin(&b, arena, &d);
            n = 0;
            state.ResumeTiming();
        }
    }
    arena_destroy(arena);
}
BENCHMARK(BM_SphereColouredAppend);

static void BM_Build2000Shapes20Slots(benchmark::State &state)
{
    bench_bind_lane_zero();
    Arena *arena = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
    Arena *results = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
    Allocator results_alloc;
    arena_allocator(&results_alloc, results);
    u64 renderer_storage = 0;
    RendererState *renderer = (RendererState *)&renderer_storage;
    for (auto _ : state) {
        arena_reset(arena);
        arena_reset(results);
        MeshBuilderDesc d{};
        d.slot_count = 20;
        MeshBuilder b;
        mesh_builder_begin(&b, arena, &d);
        for (u32 i = 0; i < 2000; i++) {
            MeshBuilderPart p{};
            p.slot = i % 20;
            p.color = mesh_builder_color_from_hex(0x24467E + i);
            mat4 m = translation((f32)(i % 50), 0, (f32)(i / 50));
            v3 size{1, 2, 1};
            v3 from{(f32)i, 0, 0}, to{(f32)i, 2, 0};
            switch (i % 5) {
            case 0: mesh_builder_box(&b, &p, &m, &size); break;
            case 1: mesh_builder_sphere(&b, &p, &m, 8, 6); break;
            case 2: mesh_builder_cylinder(&b, &p, &from, &to, 0.3f, 0.3f, 8); break;
            case 3: mesh_builder_cone(&b, &p, &from, &to, 0.5f, 6); break;
            default: mesh_builder_polyhedron(&b, &p, &m, 2, 0); break;
            }
        }
        MeshBuilderFinishDesc f{};
        f.renderer = state.range(0) ? renderer : nullptr;
        f.allocator = &results_alloc;
        MeshBuilderResult r;
        mesh_builder_finish(&r, &b, &f);
        benchmark::DoNotOptimize(r.vertex_total);
    }
    arena_destroy(results);
    arena_destroy(arena);
}
// Argument 0: the build alone (finish fills bounds and counts); 1: finish also uploads.
BENCHMARK(BM_Build2000Shapes20Slots)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// count vertices in unshared triangles with varied UVs.
static void loose_mesh(PgMesh *mesh, Arena *arena, u32 count)
{
    pg_mesh_init(mesh, arena, count, count);
    v3 n{0, 1, 0};
    for (u32 i = 0; i < count; i++) {
        v3 p{(f32)(i % 1000), (f32)(i % 7), (f32)(i / 1000)};
        pg_mesh_add_vertex(mesh, &p, &n, v2{(f32)(i % 3), (f32)(i % 5)});
    }
    for (u32 i = 0; i + 3 <= count; i += 3) pg_mesh_add_triangle(mesh, i, i + 1, i + 2);
}

static void BM_UploadPart65535(benchmark::State &state)
{
    bench_bind_lane_zero();
    Arena *arena = arena_create(JX_GB(1), 0, __FILE__, __LINE__);
    PgMesh mesh;
    loose_mesh(&mesh, arena, 65535);
    u64 renderer_storage = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(pg_mesh_upload_part((RendererState *)&renderer_storage, &mesh, 2.0f));
    arena_destroy(arena);
}
BENCHMARK(BM_UploadPart65535)->Unit(benchmark::kMillisecond);

static void BM_Split99999(benchmark::State &state)
{
    bench_bind_lane_zero();
    Arena *arena = arena_create(JX_GB(4), 0, __FILE__, __LINE__);
    PgMesh mesh;
    loose_mesh(&mesh, arena, 99999);
    u64 mark = arena->position;
    u64 renderer_storage = 0;
    for (auto _ : state) {
        // The chunks are extracted into the mesh's arena: give that space back each time.
        arena->position = mark;
        PgMeshUpload up = pg_mesh_upload((RendererState *)&renderer_storage, &mesh, 1.0f);
        benchmark::DoNotOptimize(up.count);
    }
    arena_destroy(arena);
}
BENCHMARK(BM_Split99999)->Unit(benchmark::kMillisecond);
