// Screen-space reflections and ambient occlusion, per-frame CPU work: each effect's passes
// recorded on a headless device (lavapipe in CI, validation off) at a small render size, since
// recording costs the same at any size and lavapipe's execution is not this cost.
#include "engine/rendering/features/gtao.h"
#include "engine/rendering/features/ssr.h"
#include "support/renderer_fixture.h"

#include "bench_gpu_device.h"

#include <benchmark/benchmark.h>

namespace {

// Records the reflection and ambient occlusion passes at one small size shared by the textures,
// the camera and the effect targets. Both benchmarks check the device, build the effect's state,
// create depth and normal inputs, hand a recording lambda to bench_record_frames and then release
// what they made. The inputs are never filled, since the cost of recording is measured and not the
// picture.
constexpr u32 k_width = 320, k_height = 180;

// The texture is moved to shader-read usage once here, ready to be an input of the recorded
// passes. The caller owns it and must destroy it.
GpuTexture bench_texture(GpuTextureFormat format, const char *label)
{
    GpuStorageTextureDesc d{GPU_TEXTURE_2D, format, k_width, k_height, 1, 1, 1, label};
    const GpuTexture t = gpu_make_storage_texture(&d);
    gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
    return t;
}

// camera_update must follow camera_init: the matrices that the benchmarks use are those for this
// width and height.
Camera bench_camera()
{
    CameraDesc cd{};
    cd.position = v3{0, 2, 7};
    cd.target = v3{0, 0.3f, 0};
    Camera c;
    camera_init(&c, &cd);
    camera_update(&c, k_width, k_height);
    return c;
}

void BM_SsrRecordFrame(benchmark::State &state)
{
    if (!bench_device()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    RendererState *r = renderer_fixture_create();
    SsrState s{};
    s.params = ssr_params_default();
    s.enabled = 1;
    // 1: the high-quality path (Hi-Z levels and colour pyramid, 22 dispatches here), 0: three.
    ssr_build_targets(&s.targets, k_width, k_height, (u32)state.range(0));
    // Set by hand after the targets are built, as no earlier frame has marked the history valid.
    s.targets.history_valid = 1;
    const SsrTargets &t = s.targets;
    // A pipeline with id 0 is skipped, so the wait below does not hang on one that this quality
    // path did not create.
    for (GpuComputePipeline p : {t.downsample, t.hiz, t.trace, t.resolve, t.filter, t.composite})
        while (p.id && gpu_compute_pipeline_status(p) == 0) gpu_wait_idle();
    const GpuTexture depth = bench_texture(GPU_TEXTURE_FORMAT_R32F, "bench depth");
    const GpuTexture normals = bench_texture(GPU_TEXTURE_FORMAT_RGBA8, "bench normals");
    const Camera cam = bench_camera();
    RendererView view{};
    view.proj = cam.proj;
    view.view = cam.view;
    view.view_proj = cam.view_proj;
    bool recorded = true;
    // ssr_render stands to the left of &&, so it still runs after a failure; the other way round,
    // one failure would stop all later recording. Once false, the flag stays false.
    bench_record_frames(state, [&] { recorded = ssr_render(r, &s, &view, depth, normals) && recorded; });
    if (!recorded) state.SkipWithError("a pipeline did not compile");
    gpu_destroy_texture(depth);
    gpu_destroy_texture(normals);
    ssr_destroy_gpu(&s);
    renderer_fixture_destroy(r);
}
// Runs the short path (0) and the high-quality path (1), each with a fixed count that bounds the
// GPU work.
BENCHMARK(BM_SsrRecordFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(800);

void BM_GtaoRecordFrame(benchmark::State &state)
{
    if (!bench_device()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const u32 rate = (u32)state.range(0);
    GtaoState s{};
    GtaoDesc d{};
    d.resolution = rate;
    // The device's storage binding limit goes to the settings here and to the pipelines below, so
    // both are set up for the same limit.
    gtao_init_settings(&s, &d, k_width, k_height, 1, gpu_max_storage_bindings());
    gtao_make_textures(&s);
    gtao_make_pipelines(&s, gpu_max_storage_bindings());
    const GpuTexture depth = bench_texture(GPU_TEXTURE_FORMAT_R32F, "bench depth");
    const GpuTexture normals = bench_texture(GPU_TEXTURE_FORMAT_RGBA8, "bench normals");
    const Camera cam = bench_camera();
    const f32 values[3] = {2.0f, 1.0f, 1.0f};
    u32 frame = 0;
    bench_record_frames(state, [&] {
        GtaoConstants c;
        // The constants are rebuilt for each recording with a new frame number, so their cost is
        // part of the measured body.
        gtao_make_constants(&c, &s, &cam, frame++, 0, values);
        gtao_render(&s, &c, depth, normals);
    });
    gpu_destroy_texture(depth);
    gpu_destroy_texture(normals);
    gtao_release_textures(&s);
    gtao_destroy_pipelines(&s);
}
// The argument becomes the resolution setting, so 1, 2 and 4 each get their own textures and
// pipelines.
BENCHMARK(BM_GtaoRecordFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->Iterations(800);

}  // namespace

BENCHMARK_MAIN();
