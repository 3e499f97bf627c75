// Lens effects, per-frame CPU work: the depth-of-field block and its fifteen passes recorded on
// a headless device (lavapipe in CI, validation off), the lens flare's projection and blocks,
// and the light shafts' record, the last two without a device.
#include "engine/gpu/gpu_vulkan.h"
#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/features/god_rays.h"
#include "engine/rendering/features/lens_flare.h"
#include "engine/rendering/post_dof.h"
#include "support/renderer_fixture.h"

#include "bench_gpu_device.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

namespace {

// Times the CPU side of three lens effects, all fed by the one fixed projection built here. Depth
// of field needs a device and records real passes, so it creates its pipelines and textures before
// the timed part and destroys them after it. The lens flare and the light shafts only compute
// values on the stack, so they run without a device and rebuild their blocks in every iteration.
void projection(f32 out[16])
{
    memset(out, 0, 16 * sizeof(f32));
    out[0] = 0.974f;
    out[5] = 1.732f;
    out[11] = -1.0f;
    // Read as column-major, with out[10] left at zero, this gives w = -z and a constant clip z of
    // 0.1. Depth is then 0.1 / -z: 1 at distance 0.1, falling towards 0 far away. The scales fit a
    // 16:9 view, as 1.732 / 0.974 is about 1.778.
    out[14] = 0.1f;
}

void BM_DofParamsAndPasses(benchmark::State &state)
{
    if (!bench_device()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    RendererState *r = renderer_fixture_create();
    DofState s{};
    // The pipelines are created here and waited for below, before dof_init, so no recording meets
    // one that is still compiling.
    for (u32 i = 0; i < DOF_PIPELINE_COUNT; i++) s.pipelines[i] = fx_make_compute(k_dof_pipeline_names[i]);
    while (!dof_pipelines_ready(&s)) gpu_wait_idle();
    // Recording costs the same at any size; a small one keeps lavapipe's execution short.
    dof_init(&s, 320, 180, 0);
    GpuStorageTextureDesc td{GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_R32F, 320, 180, 1, 1, 1, "bench depth"};
    GpuTexture depth = gpu_make_storage_texture(&td);
    // The descriptor is reused: only the format and the label change, so the colour texture keeps
    // the depth texture's size.
    td.format = GPU_TEXTURE_FORMAT_RGBA16F;
    td.label = "bench colour";
    GpuTexture color = gpu_make_storage_texture(&td);
    f32 proj[16];
    projection(proj);
    DofSettings set{};
    set.dof_mode = DOF_MODE_PHYSICAL;
    set.dof_focus_distance = 5.0f;
    set.dof_blade_count = 6;
    bench_record_frames(state, [&] {
        DofParams p;
        // The parameter block is rebuilt inside the recorded body, so its cost counts together
        // with that of the passes.
        dof_make_params(&p, &set, proj, 320, 180, 320, 180);
        benchmark::DoNotOptimize(dof_render(&s, color, depth, true, &p));
    });
    gpu_destroy_texture(depth);
    gpu_destroy_texture(color);
    dof_destroy(&s);
    renderer_fixture_destroy(r);
}
// The fixed iteration count bounds how much recorded work the device has to execute.
BENCHMARK(BM_DofParamsAndPasses)->Unit(benchmark::kMicrosecond)->Iterations(800);

void BM_LensFlareProjectionAndBlocks(benchmark::State &state)
{
    LensFlareParams p = lens_flare_params_default();
    p.element_count = 6;
    for (u32 i = 0; i < 6; i++) {
        // Six elements over four shapes give 0, 1, 2, 3, 0, 1, so each shape is used at least
        // once.
        p.elements[i].shape = i % 4;
        p.elements[i].color = ColorF32{0.8f, 0.7f, 0.5f, 1};
        p.elements[i].intensity = 0.5f;
        p.elements[i].size = 0.1f;
        p.elements[i].position = 0.2f * (f32)i;
    }
    LensFlareView view{};
    f32 proj[16];
    projection(proj);
    // The projection alone serves as view_proj, which amounts to an identity view.
    memcpy(view.view_proj.m, proj, sizeof proj);
    view.width = 1920, view.height = 1080;
    // Taken as a direction, (0.2, 0.1, -1) projects to about (0.19, 0.17), well inside the screen.
    const LensFlareSource sun{0.2f, 0.1f, -1.0f, 0.0f, 3.0f, 2.8f, 2.5f};
    u32 frame = 0;
    for (auto _ : state) {
        LensFlareScreen screen[8];
        v3 colors[8];
        u32 n = 0;
        // The steps depend on each other: projecting yields the screen entries, colours and n, the
        // visible mask comes from the colours, the reset mask from the visible mask, and both
        // blocks are filled from these results.
        lens_flare_project(&p, &view, &sun, 1, screen, colors, &n);
        const u32 visible = lens_flare_visible_mask(colors, n);
        const u32 reset = lens_flare_reset_mask(visible, 1, 1, frame, frame + 1);
        LensFlareOcclusionBlock ob;
        LensFlareDrawBlock db;
        lens_flare_fill_occlusion(&ob, &p, screen, n, 32, frame, 0, reset, visible, 1920, 1080);
        lens_flare_fill_draw(&db, &p, colors, n, 1920, 1080);
        benchmark::DoNotOptimize(&ob);
        benchmark::DoNotOptimize(&db);
        frame++;
    }
}
BENCHMARK(BM_LensFlareProjectionAndBlocks)->Unit(benchmark::kMicrosecond);

void BM_GodRaysRecord(benchmark::State &state)
{
    const GodRaysParams p = god_rays_params_default();
    mat4 vp{};
    // The same matrix is passed for both matrix arguments below.
    projection(vp.m);
    for (auto _ : state) {
        GodRaysUniforms u;
        // Both the return value and the filled block are kept alive, so that the compiler cannot
        // drop the work.
        benchmark::DoNotOptimize(god_rays_make_uniforms(&u, &p, 2, v3{0.1f, 0.2f, -1.0f}, &vp, &vp, 1920, 1080));
        benchmark::DoNotOptimize(&u);
    }
}
BENCHMARK(BM_GodRaysRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
