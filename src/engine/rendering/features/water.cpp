// The feature "jx_water": the wave block of water materials and their baked detail texture.
#include "engine/rendering/features/water.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"

#include <math.h>
#include <string.h>

// Supplies water materials with their per-frame constants and a detail texture baked on the GPU.
// Adding the feature creates the texture and starts an asynchronous pipeline compile; water_record
// then runs each frame before the shadows, bakes the texture the first time the pipeline is ready,
// and rebuilds and uploads the whole block. WaterState carries the settings, the bake flag and the
// quality values between these calls. The defaults here are used when the add gets no settings.
WaterParams water_params_default(void)
{
    WaterParams p{};
    p.waves[0] = WaterWave{0.0f, 18.0f, 0.35f};
    p.waves[1] = WaterWave{30.0f, 11.0f, 0.2f};
    p.waves[2] = WaterWave{-20.0f, 7.0f, 0.12f};
    p.waves[3] = WaterWave{75.0f, 4.3f, 0.06f};
    p.wave_count = 4;
    p.steepness = 0.9f;
    p.detail_scroll = v2{0.2f, 0.12f};
    p.detail_tile = 8.0f;
    p.detail_strength = 0.35f;
    p.foam_threshold = 0.4f;
    p.foam_softness = 0.2f;
    p.reflection_distance = 60.0f;
    return p;
}

// A NaN also yields the floor, because its comparison is false.
static f32 at_least(f32 v, f32 floor_value) { return v > floor_value ? v : floor_value; }

void water_build_input(WaterInput *out, const WaterParams *p, f32 time, u32 quality, u32 quality_steps)
{
    // Clearing first leaves the waves past the count, the jitter flag and the detail index at
    // zero, so the caller must set the last two after this call.
    memset(out, 0, sizeof *out);
    // More waves than the block holds are dropped: a count of 12 becomes 8.
    const u32 count = p->wave_count < WATER_MAX_WAVES ? p->wave_count : WATER_MAX_WAVES;
    for (u32 i = 0; i < count; i++) {
        const WaterWave &w = p->waves[i];
        // Degrees to radians: a direction of 30 is stored as sine 0.5 and cosine about 0.866.
        const f32 radians = w.direction_deg * 0.017453292f;
        out->waves[i][0] = sinf(radians);
        out->waves[i][1] = cosf(radians);
        // Keeps a zero or negative wavelength out of the block; the tile and the reflection
        // distance below have the same floor.
        out->waves[i][2] = at_least(w.wavelength, 0.001f);
        out->waves[i][3] = at_least(w.amplitude, 0.0f);
        // The sum keeps a negative amplitude as it stands: shaders normalise crest height by it.
        out->amplitude_sum += w.amplitude;
    }
    out->wave_count = count;
    out->time = time;
    out->steepness = p->steepness;
    out->quality = quality;
    out->detail_scroll[0] = p->detail_scroll.x;
    out->detail_scroll[1] = p->detail_scroll.y;
    out->detail_tile = at_least(p->detail_tile, 0.001f);
    out->detail_strength = p->detail_strength;
    out->foam_threshold = p->foam_threshold;
    out->foam_softness = p->foam_softness;
    out->quality_steps = quality_steps;
    out->reflection_distance = at_least(p->reflection_distance, 0.001f);
}

WaterState *renderer_water_state(RendererState *r)
{
    return (WaterState *)renderer_feature_state(r, renderer_find_feature(r, "jx_water"));
}

static void bake_detail(WaterState *s)
{
    // Called every frame, but it works once: until the pipeline reports ready it returns without
    // waiting, and after the bake detail_done stops it.
    if (s->detail_done || gpu_compute_pipeline_status(s->detail_pipeline) != 1) return;
    const WaterDetailParams params{WATER_DETAIL_SIZE, 24, 7, 1.0f};
    // The texture must be writable for the dispatch and go back to shader reads afterwards, or
    // materials could sample it before the writes land.
    gpu_texture_barrier(s->detail, GPU_USAGE_STORAGE_WRITE);
    GpuComputeBindings b{};
    b.storage_image_count = 1;
    b.storage_images[0] = GpuStorageImageBinding{s->detail, 0};
    gpu_apply_compute_pipeline(s->detail_pipeline);
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &params, sizeof params);
    // 256 / 8 gives 32 by 32 groups, which cover the texture at 8 by 8 texels per group.
    gpu_dispatch(WATER_DETAIL_SIZE / 8, WATER_DETAIL_SIZE / 8, 1);
    gpu_texture_barrier(s->detail, GPU_USAGE_SHADER_READ);
    s->detail_done = 1;
}

static bool jittered(RendererState *r)
{
    const RendererView *v = renderer_main_view(r);
    // Jitter shows up as a difference in elements 8 and 9, the x and y offsets of the projection;
    // without a main view the answer is false.
    return v && (v->proj.m[8] != v->proj_unjittered.m[8] || v->proj.m[9] != v->proj_unjittered.m[9]);
}

static void water_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    WaterState *s = (WaterState *)user;
    bake_detail(s);
    water_build_input(&s->input, &s->params, ctx->time, s->quality, s->quality_steps);
    // Must follow water_build_input, which clears the whole block, this flag and the index
    // included.
    s->input.jittered = jittered(r) ? 1 : 0;
    s->input.detail_index = gpu_get_descriptor_index(s->detail);
    renderer_set_uniforms(r, s->handle, "_JxWaterInput", &s->input, sizeof s->input);
}

static void water_quality(RendererState *, RendererQuality level, void *user)
{
    WaterState *s = (WaterState *)user;
    // The tiers rely on the order of the quality levels: HIGH gives quality 1 with 32 steps, ULTRA
    // quality 1 with 64.
    s->quality = level >= RENDERER_QUALITY_HIGH ? 1 : 0;
    s->quality_steps = level >= RENDERER_QUALITY_ULTRA ? 64 : 32;
}

static int water_active(void *user) { return (int)((WaterState *)user)->enabled; }

static void release(RendererState *, void *user)
{
    WaterState *s = (WaterState *)user;
    if (s->detail.id) gpu_destroy_texture(s->detail);
    // The pipeline has no id when the built-in shader was not found at the add, hence the check.
    if (s->detail_pipeline.id) gpu_destroy_compute_pipeline(s->detail_pipeline);
    fx_state_free(s->allocator, s);
}

RendererFeatureHandle renderer_water_add(RendererState *r, Allocator *a, const WaterParams *p)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: renderer_water_add: main thread only");
    WaterState *s = (WaterState *)fx_state_alloc(a, sizeof(WaterState));
    if (!s) return 0;
    s->allocator = a;
    s->enabled = 1;
    s->params = p ? *p : water_params_default();
    s->quality_steps = 32;

    const GpuComputePipelineDesc *builtin = renderer_builtin_compute_pipeline("water_detail");
    if (builtin) {
        GpuComputePipelineDesc c = *builtin;
        // Compiling in the background keeps the add from stalling; bake_detail polls the status
        // instead.
        c.compile_async = 1;
        s->detail_pipeline = gpu_make_compute_pipeline(&c);
    }
    GpuStorageTextureDesc t{};
    t.kind = GPU_TEXTURE_2D;
    t.format = GPU_TEXTURE_FORMAT_RGBA8;
    t.width = t.height = WATER_DETAIL_SIZE;
    t.depth = t.layers = t.mip_count = 1;
    t.label = "water: detail";
    s->detail = gpu_make_storage_texture(&t);
    // The list passed to renderer_feature_require sits in the state, so it stays valid as long as
    // the feature does.
    s->required[0] = s->detail_pipeline;

    RendererFeatureDesc f{};
    f.name = "jx_water";
    f.user = s;
    f.order = -1000000;
    f.record[RENDERER_PHASE_BEFORE_SHADOWS] = water_record;
    f.destroy = release;
    f.set_quality = water_quality;
    f.ready = water_active;
    f.outputs[0] = RendererFeatureOutput{"jx_water_detail", 0, 3};
    s->handle = fx_register(r, &f, release);
    if (!s->handle) return 0;
    renderer_feature_require(r, s->handle, nullptr, 0, s->required, 1);
    renderer_feature_publish(r, s->handle, "jx_water_detail", s->detail);
    renderer_set_scene_color_copy(r, 1);
    return s->handle;
}
