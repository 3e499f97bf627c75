// The main lane's draw step for 2,000 opaque buckets (2,000 submeshes, one instance each), GPU
// timing off: CPU time of the recording only; the prepare and the GPU frame run untimed.
#include "engine/gpu/gpu.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_prepare.h"
#include "engine/rendering/renderer_submesh.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"

#include <benchmark/benchmark.h>

#include <string.h>

namespace {

// Also the number of uploads and instances, so it must stay within max_submeshes in scene().
constexpr u32 k_buckets = 2000;

// Built once and kept for later runs of the benchmark; ready is set last, so a failed device start
// is not mistaken for a finished scene.
struct Scene {
    RendererState *r = nullptr;
    Camera camera{};
    bool ready = false;
};

// A tetrahedron per bucket: each upload is a submesh of its own, so a bucket of its own.
void upload_scene(Scene *s)
{
    const v3 pos[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const v3 nrm[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const u16 idx[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    for (u32 i = 0; i < k_buckets; i++) {
        SubMeshDesc d{};
        d.vertex_count = 4;
        d.index_count = 12;
        d.index_format = GPU_INDEX_FORMAT_U16;
        d.indices = idx;
        d.positions = pos;
        d.normals = nrm;
        const u64 mesh = renderer_upload_submesh(s->r, &d);
        SubMeshInstanceDesc in{};
        in.submesh = mesh;
        in.material = s->r->output->builtin_materials[0];
        // A wall of 50 columns by 40 rows at z -30. Bucket 1234 is column 34, row 24, so it sits
        // at x 9, y 12. The 0.4 scale keeps neighbours, 1 apart across and 0.5 up, from touching.
        in.transform = LocalTransform{{(f32)(i % 50) - 25.0f, (f32)(i / 50) * 0.5f, -30.0f}, {0, 0, 0, 1}, {0.4f, 0.4f, 0.4f}};
        renderer_instantiate_submesh(s->r, &in, nullptr);
    }
}

Scene *scene()
{
    static Scene s;
    if (s.ready) return &s;
    GpuInitDesc gd{};
    gd.max_pipelines = 2048;
    // Null tells the benchmark to skip instead of fail on a machine without a device.
    if (!gpu_init(&gd)) return nullptr;
    GpuRenderTargetDesc t{};
    t.name = "bench output";
    t.width = 640;
    t.height = 360;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    RendererInitDesc rd{};
    rd.output_target = gpu_make_render_target(&t);
    rd.output_width = 640;
    rd.output_height = 360;
    rd.quality_fixed = 1;
    rd.max_submeshes = 4096;
    s.r = renderer_init(&rd);
    upload_scene(&s);
    while (gpu_pipelines_pending()) gpu_wait_idle();
    CameraDesc cd{};
    cd.position = v3{0, 10, 10};
    cd.target = v3{0, 5, -30};
    camera_init(&s.camera, &cd);
    camera_update(&s.camera, 640, 360);
    s.ready = true;
    return &s;
}

void BM_DrawStep2000Buckets(benchmark::State &state)
{
    static ThreadContext ctx;
    static Barrier barrier{};
    tctx_create(&ctx, 0, 1, &barrier, nullptr, JX_MB(64), JX_MB(1));
    tctx_bind(&ctx);
    Scene *s = scene();
    if (!s) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    RendererBeginFrameDesc desc{};
    desc.camera = &s->camera;
    desc.clear_color[3] = 1.0f;
    // One whole frame first: uploads drained, pipelines bound once.
    gpu_begin_frame();
    renderer_draw_frame(s->r, &desc);
    gpu_end_frame();
    for (auto _ : state) {
        // Prepare fills the buckets that the draw step reads, so it has to run first in every
        // frame, but its cost stays off the clock.
        state.PauseTiming();
        gpu_begin_frame();
        renderer_prepare_frame(s->r, &s->camera);
        state.ResumeTiming();
        renderer_draw_passes(s->r, &desc);
        state.PauseTiming();
        gpu_end_frame();
        // The loop calls prepare and draw separately instead of renderer_draw_frame, so it
        // advances the frame counter itself.
        s->r->frame_counter++;
        state.ResumeTiming();
    }
    // Should read 2000; a smaller figure means instances were merged or culled, and the time no
    // longer describes the intended load.
    state.counters["buckets"] = (double)s->r->prepare->merged.count;
    tctx_bind(nullptr);
}
// CPU time covers all threads of the process, so work handed to another thread still shows; wall
// time decides the iteration count.
BENCHMARK(BM_DrawStep2000Buckets)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
