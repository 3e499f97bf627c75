// Ground-truth ambient occlusion: sizes, textures, pipelines and the passes of one view.
#include "engine/rendering/post_gtao.h"

#include "engine/rendering/renderer_shader_blobs.h"
#include "os/os_log.h"

#include <initializer_list>
#include <string.h>

// Entry i is the shader name for index i of GtaoPipelineIndex: gtao_make_pipelines looks up
// k_pipeline_names[i] and stores the pipeline in slot i. Reorder the table and the enum together,
// or passes run the wrong shader.
static const char *const k_pipeline_names[GTAO_PIPELINE_COUNT] = {
    "gtao_prefilter_depth", "gtao_main",       "gtao_denoise",    "gtao_prepare_deint",
    "gtao_main_deint",      "gtao_blur_deint", "gtao_interleave", "gtao_upscale5",
};

void gtao_quality_preset(u32 quality, u32 *slices, u32 *steps)
{
    switch (quality) {
    case GTAO_QUALITY_LOW: *slices = 1, *steps = 2; break;
    case GTAO_QUALITY_HIGH: *slices = 3, *steps = 3; break;
    case GTAO_QUALITY_ULTRA: *slices = 9, *steps = 3; break;
    default: *slices = 2, *steps = 2; break;
    }
}

u32 gtao_rate_value(u32 resolution)
{
    return resolution == 1 || resolution == 2 || resolution == 4 ? resolution : 2;
}

// The passes of the full rate bind five storage images in one stage.
static constexpr u32 k_full_rate_bindings = 5;

u32 gtao_check_rate(u32 resolution, u32 storage_bindings)
{
    const u32 rate = resolution ? resolution : 2;
    if (rate == 1 && storage_bindings < k_full_rate_bindings) {
        JX_LOG_INFO("rendering", "gtao: % storage textures per stage, full rate needs %: running half rate",
                    storage_bindings, k_full_rate_bindings);
        return 2;
    }
    return rate;
}

GtaoDesc gtao_desc_defaults(const GtaoDesc *desc)
{
    // A null desc starts from an all-zero record, so the defaults below fill it in.
    GtaoDesc d = desc ? *desc : GtaoDesc{};
    // The negated comparison also catches NaN, so zero, negative and NaN values take the default.
    if (!(d.radius > 0.0f)) d.radius = 0.5f;
    if (!(d.thickness > 0.0f)) d.thickness = 0.25f;
    if (!(d.final_power > 0.0f)) d.final_power = 1.0f;
    if (!d.quality) d.quality = GTAO_QUALITY_MEDIUM;
    u32 slices, steps;
    // The preset needs the quality settled above. Its counts fill just the fields left at zero:
    // HIGH with slice_count 5 and no step count gives 5 slices and 3 steps.
    gtao_quality_preset(d.quality, &slices, &steps);
    if (!d.slice_count) d.slice_count = slices;
    if (!d.steps_per_slice) d.steps_per_slice = steps;
    if (!d.denoise_passes) d.denoise_passes = 1;
    if (d.denoise_passes > 3) d.denoise_passes = 3;
    if (!d.blur_passes) d.blur_passes = 2;
    if (d.blur_passes > 8) d.blur_passes = 8;
    if (!d.resolution) d.resolution = GTAO_RESOLUTION_HALF;
    if (d.upsample != GTAO_UPSAMPLE_INLINE && d.upsample != GTAO_UPSAMPLE_BILINEAR) d.upsample = GTAO_UPSAMPLE_PASS;
    return d;
}

// Division rounding up: 1081 / 2 gives 541. The 64-bit sum cannot wrap for a large n, and n = 0
// gives 1 so that an image never gets a zero side.
static u32 ceil_div(u32 n, u32 d) { return n ? (u32)(((u64)n + d - 1) / d) : 1; }

void gtao_sizes(GtaoState *s, u32 width, u32 height, u32 rate)
{
    s->rate = rate ? rate : 2;
    s->width = width ? width : 1;
    s->height = height ? height : 1;
    s->ao_width = ceil_div(width, s->rate);
    s->ao_height = ceil_div(height, s->rate);
    if (s->rate == 1) {
        // Full rate has no quadrants. The zeros also overwrite sizes left from an earlier rate,
        // and rcp turns them into zero reciprocals in the constants.
        s->deint_width = s->deint_height = s->aligned_width = s->aligned_height = 0;
        return;
    }
    // One quadrant is half the occlusion image rounded up, then padded to a multiple of 8. For
    // 1920 x 1080 at rate 2: occlusion 960 x 540, quadrant 480 x 270, aligned 480 x 272.
    s->deint_width = (s->ao_width + 1) / 2;
    s->deint_height = (s->ao_height + 1) / 2;
    s->aligned_width = (s->deint_width + 7) & ~7u;
    s->aligned_height = (s->deint_height + 7) & ~7u;
}

void gtao_init_settings(GtaoState *s, const GtaoDesc *desc, u32 width, u32 height, u32 layers, u32 storage_bindings)
{
    s->requested = gtao_desc_defaults(desc);
    // The requested record keeps the count as given, while s->layers collapses 0 and 1 to 0,
    // meaning plain 2D textures and ordinary pipelines.
    s->requested.layers = layers;
    s->layers = layers >= 2 ? layers : 0;
    const GtaoDesc &d = s->requested;
    // The live copy feeds gtao_make_constants. The denoise and blur pass counts are not in it; the
    // render functions take those from s->requested.
    s->live = GtaoLive{1, 1.0f, 0.0f, d.radius, d.thickness, d.final_power, 0, d.slice_count, d.steps_per_slice,
                       d.quality};
    s->upsample = d.upsample;
    gtao_sizes(s, width, height, gtao_check_rate(d.resolution, storage_bindings));
}

// ---- Textures. ----

static GpuTexture storage(const GtaoState *s, const char *label, GpuTextureFormat format, u32 w, u32 h, u32 levels,
                          bool layered)
{
    GpuStorageTextureDesc d{};
    // An array texture needs both the caller's request and at least two views; otherwise the image
    // is plain 2D with one layer.
    d.kind = layered && s->layers >= 2 ? GPU_TEXTURE_2D_ARRAY : GPU_TEXTURE_2D;
    d.format = format;
    d.width = w;
    d.height = h;
    d.depth = 1;
    d.layers = layered && s->layers >= 2 ? s->layers : 1;
    d.mip_count = levels;
    d.label = label;
    const GpuTexture t = gpu_make_storage_texture(&d);
    // A new image starts in the shader-read state, the same state done() leaves it in after a
    // pass. A texture that could not be made has id 0 and gets no barrier.
    if (t.id) gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
    return t;
}

void gtao_make_textures(GtaoState *s)
{
    // Releasing first lets this serve as the rebuild after a rate, size or upsample change. It
    // also zeroes the handles, so images belonging to the other rate stay at id 0.
    gtao_release_textures(s);
    const GpuTextureFormat R32F = GPU_TEXTURE_FORMAT_R32F, RGBA8 = GPU_TEXTURE_FORMAT_RGBA8;
    const u32 w = s->ao_width, h = s->ao_height;
    if (s->rate == 1) {
        // The five levels match the five mips render_full binds for writing; change both together.
        s->depth_mip = storage(s, "post_gtao: depth_mip", R32F, w, h, 5, false);
        s->edges = storage(s, "post_gtao: edges", R32F, w, h, 1, false);
        s->ao_ping = storage(s, "post_gtao: ao_ping", RGBA8, w, h, 1, true);
        s->ao_pong = storage(s, "post_gtao: ao_pong", RGBA8, w, h, 1, true);
        return;
    }
    // The four quadrants share one texture, two across and two down, hence twice the aligned size:
    // 960 x 544 for a 480 x 272 quadrant.
    const u32 dw = 2 * s->aligned_width, dh = 2 * s->aligned_height;
    s->depth_deint = storage(s, "post_gtao: depth_deint", R32F, dw, dh, 4, false);
    s->ao_deint_ping = storage(s, "post_gtao: ao_deint_ping", RGBA8, dw, dh, 1, false);
    s->ao_deint_pong = storage(s, "post_gtao: ao_deint_pong", RGBA8, dw, dh, 1, false);
    s->edges_deint = storage(s, "post_gtao: edges_deint", R32F, dw, dh, 1, false);
    // One of the two result images exists at a time. gtao_result and render_deinterleaved choose
    // by the same condition, so the three must agree.
    if (s->upsample == GTAO_UPSAMPLE_INLINE || s->upsample == GTAO_UPSAMPLE_BILINEAR)
        s->ao_half = storage(s, "post_gtao: ao_half", GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1, true);
    else
        s->ao_full = storage(s, "post_gtao: ao_full", RGBA8, s->width, s->height, 1, true);
}

void gtao_release_textures(GtaoState *s)
{
    for (GpuTexture *t : {&s->depth_mip, &s->edges, &s->ao_ping, &s->ao_pong, &s->depth_deint, &s->ao_deint_ping,
                          &s->ao_deint_pong, &s->edges_deint, &s->ao_full, &s->ao_half}) {
        // Clearing the handle after the destroy makes a second release do nothing.
        if (t->id) gpu_destroy_texture(*t);
        *t = GpuTexture{0};
    }
}

GpuTexture gtao_result(const GtaoState *s)
{
    // ping_pong flips after each denoise pass, so an odd number of passes leaves the result in
    // ao_pong and an even number in ao_ping.
    if (s->rate == 1) return s->ping_pong ? s->ao_pong : s->ao_ping;
    return s->upsample == GTAO_UPSAMPLE_INLINE || s->upsample == GTAO_UPSAMPLE_BILINEAR ? s->ao_half : s->ao_full;
}

// ---- Pipelines. ----

void gtao_make_pipelines(GtaoState *s, u32 storage_bindings)
{
    for (u32 i = 0; i < GTAO_PIPELINE_COUNT; i++) {
        // Slots already filled are kept, so a repeated call makes just the pipelines that are
        // still absent.
        if (s->pipelines[i].id) continue;
        // The prefilter writes five storage images at once. Its empty slot is what gtao_set_rate
        // later tests before allowing full rate.
        if (i == GTAO_PIPE_PREFILTER_DEPTH && storage_bindings < k_full_rate_bindings) continue;
        const GpuComputePipelineDesc *b = renderer_builtin_compute_pipeline(k_pipeline_names[i]);
        if (!b) continue;
        // The changes below go to a copy, leaving the built-in description as it was.
        GpuComputePipelineDesc d = *b;
        // The blur is exempt from the layered variant because the images it reads and writes are
        // made without layers.
        if (s->layers >= 2 && i != GTAO_PIPE_BLUR_DEINT && !gpu_compute_desc_select_multiview(&d, 1))
            JX_LOG_ERROR("rendering", "gtao: % has no layered twin", k_pipeline_names[i]);
        d.compile_async = 0;
        s->pipelines[i] = gpu_make_compute_pipeline(&d);
    }
}

void gtao_destroy_pipelines(GtaoState *s)
{
    for (GpuComputePipeline &p : s->pipelines) {
        if (p.id) gpu_destroy_compute_pipeline(p);
        p = GpuComputePipeline{0};
    }
}

void gtao_set_rate(GtaoState *s, u32 resolution)
{
    u32 rate = gtao_rate_value(resolution);
    // Without the depth prefilter (too few storage bindings) full rate would draw nothing.
    if (rate == 1 && s->pipelines[GTAO_PIPE_MAIN].id && !s->pipelines[GTAO_PIPE_PREFILTER_DEPTH].id) rate = 2;
    if (rate == s->rate) return;
    gtao_sizes(s, s->width, s->height, rate);
    gtao_make_textures(s);
}

void gtao_set_size(GtaoState *s, u32 width, u32 height)
{
    // The same clamp as in gtao_sizes: a width of 0 is stored as 1, and comparing it raw would
    // rebuild the textures on each call.
    if ((width ? width : 1) == s->width && (height ? height : 1) == s->height) return;
    gtao_sizes(s, width, height, s->rate);
    gtao_make_textures(s);
}

static bool half_result(u32 upsample) { return upsample == GTAO_UPSAMPLE_INLINE || upsample == GTAO_UPSAMPLE_BILINEAR; }

void gtao_set_upsample(GtaoState *s, u32 upsample)
{
    if (upsample != GTAO_UPSAMPLE_INLINE && upsample != GTAO_UPSAMPLE_BILINEAR) upsample = GTAO_UPSAMPLE_PASS;
    if (upsample == s->upsample) return;
    // INLINE and BILINEAR share ao_half, so switching between them keeps the textures. Going from
    // either to PASS swaps ao_half for ao_full and needs a rebuild.
    const bool rebuild = half_result(upsample) != half_result(s->upsample);
    s->upsample = upsample;
    if (rebuild) gtao_make_textures(s);
}

// ---- Passes. ----

static f32 rcp(f32 v) { return v != 0.0f ? 1.0f / v : 0.0f; }

void gtao_make_constants(GtaoConstants *out, const GtaoState *s, const Camera *camera, u32 frame, u32 view_index,
                         const f32 camera_values[3])
{
    // Clears the padding words too, so the block handed to the shaders has no stray bytes.
    memset(out, 0, sizeof *out);
    const f32 *P = camera->proj.m;
    memcpy(out->view, camera->view.m, sizeof out->view);
    const f32 w = (f32)s->ao_width, h = (f32)s->ao_height;
    const f32 ao[4] = {w, h, rcp(w), rcp(h)};
    memcpy(out->ao_size, ao, sizeof ao);
    memcpy(out->ao_size2, ao, sizeof ao);
    out->render_size[0] = (f32)s->width;
    out->render_size[1] = (f32)s->height;
    out->render_size[2] = (f32)s->rate;
    out->render_size[3] = 4.0f;
    out->depth_unpack[0] = P[14];
    out->depth_unpack[1] = P[10];
    out->tan_half[0] = rcp(P[0]);
    out->tan_half[1] = rcp(P[5]);
    // Multiply then add takes a 0..1 image coordinate to the view plane at unit depth. With P[0] =
    // 1, x = 0, 0.5 and 1 give -1, 0 and 1. The y signs are reversed because image rows run
    // downwards.
    out->ndc_mul[0] = 2.0f * rcp(P[0]);
    out->ndc_mul[1] = -2.0f * rcp(P[5]);
    out->ndc_add[0] = -rcp(P[0]);
    out->ndc_add[1] = rcp(P[5]);
    // The same scale per pixel of the occlusion image: with P[0] = 1 and a width of 960, one pixel
    // is 2 / 960.
    out->ndc_mul_px[0] = 2.0f * rcp(P[0] * w);
    out->ndc_mul_px[1] = -2.0f * rcp(P[5]) * rcp(h);
    out->radius = s->live.radius * 1.457f;
    out->falloff_range = 0.615f;
    out->final_power = s->live.final_power;
    out->sample_power = 2.0f;
    out->mip_offset = 3.3f;
    out->thickness = s->live.thickness;
    out->denoise_blur = 1.2f;
    // The noise index repeats after 64 frames: frame 130 gives 2.
    out->noise_index = frame % 64;
    out->slice_count = s->live.slice_count;
    out->steps_per_slice = s->live.steps_per_slice;
    out->debug_view = s->live.debug_view;
    const f32 dw = (f32)s->deint_width, dh = (f32)s->deint_height;
    const f32 deint[4] = {dw, dh, rcp(dw), rcp(dh)};
    memcpy(out->deint_size, deint, sizeof deint);
    const f32 aw = (f32)s->aligned_width, ah = (f32)s->aligned_height;
    // The size is that of one quadrant, but the reciprocals are for the whole two-by-two texture:
    // width 480 comes with 1 / 960.
    const f32 aligned[4] = {aw, ah, rcp(2.0f * aw), rcp(2.0f * ah)};
    memcpy(out->aligned_size, aligned, sizeof aligned);
    const f32 tuning[4] = {0.98f, 5.0f, 0.01f, 0.06f};
    memcpy(out->tuning, tuning, sizeof tuning);
    // camera_values is a pointer here despite its array form, so the byte count must come from the
    // destination field.
    memcpy(out->camera_values, camera_values, sizeof out->camera_values);
    out->view_index = view_index;
}

// Moves one mip to the writable state and appends it to the bindings. The slot is the call order,
// so reordering calls changes which image the shader sees. The caller must return the texture with
// done() before a later pass reads it.
static void write_image(GpuComputeBindings *b, GpuTexture t, u32 mip = 0)
{
    gpu_texture_barrier_subresource(t, mip, 1, GPU_USAGE_STORAGE_WRITE);
    b->storage_images[b->storage_image_count++] = GpuStorageImageBinding{t, mip};
}

// Appends a texture in call order and issues no barrier: the texture must already be in the
// shader-read state.
static void read(GpuComputeBindings *b, GpuTexture t) { b->textures[b->texture_count++] = t; }

static void done(GpuTexture t) { gpu_texture_barrier(t, GPU_USAGE_SHADER_READ); }

static void run(GpuComputePipeline p, const GpuComputeBindings *b, const void *u, u32 size, u32 x, u32 y)
{
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(b);
    gpu_apply_compute_uniforms(0, u, size);
    // A zero group count is raised to 1.
    gpu_dispatch(x ? x : 1, y ? y : 1, 1);
}

static bool ready(GpuComputePipeline p) { return p.id && gpu_compute_pipeline_status(p) == 1; }

static void render_full(GtaoState *s, const GtaoConstants *c, GpuTexture depth, GpuTexture normals)
{
    const GpuComputePipeline *pp = s->pipelines;
    // All three pipelines are checked before anything is recorded, so the chain never runs in
    // part. On an early return the images and ping_pong keep their earlier state.
    if (!ready(pp[GTAO_PIPE_PREFILTER_DEPTH]) || !ready(pp[GTAO_PIPE_MAIN]) || !ready(pp[GTAO_PIPE_DENOISE])) return;
    const u32 w = s->ao_width, h = s->ao_height;
    GpuComputeBindings b{};
    for (u32 m = 0; m < 5; m++) write_image(&b, s->depth_mip, m);
    read(&b, depth);
    // One group per 16 x 16 pixels, rounded up so the edges are covered: 1080 rows need 68 groups.
    run(pp[GTAO_PIPE_PREFILTER_DEPTH], &b, c, sizeof *c, (w + 15) / 16, (h + 15) / 16);
    done(s->depth_mip);

    // Resetting also zeroes the counts; without it the next images would be appended after the
    // previous pass's.
    b = {};
    write_image(&b, s->ao_ping);
    write_image(&b, s->edges);
    read(&b, s->depth_mip);
    read(&b, normals);
    run(pp[GTAO_PIPE_MAIN], &b, c, sizeof *c, (w + 7) / 8, (h + 7) / 8);
    done(s->ao_ping);
    done(s->edges);

    // The main pass has just written ao_ping, so the chain must start by reading it.
    s->ping_pong = 0;
    const u32 n = s->requested.denoise_passes;
    for (u32 i = 0; i < n; i++) {
        const bool last = i + 1 == n;
        // The final pass uses a stronger blur value and sets the last flag; with a single pass,
        // that pass is already the final one.
        const GtaoDenoiseParams dp{(f32)w, (f32)h, last ? 1.2f : 0.24f, last ? 1u : 0u, c->view_index, {0, 0, 0}};
        // Both are picked before the flag flips. Three passes go ping to pong, pong to ping, ping
        // to pong, ending with ping_pong = 1.
        const GpuTexture src = s->ping_pong ? s->ao_pong : s->ao_ping, dst = s->ping_pong ? s->ao_ping : s->ao_pong;
        b = {};
        write_image(&b, dst);
        read(&b, src);
        read(&b, s->edges);
        run(pp[GTAO_PIPE_DENOISE], &b, &dp, sizeof dp, (w + 7) / 8, (h + 7) / 8);
        done(dst);
        s->ping_pong ^= 1;
    }
}

static void render_deinterleaved(GtaoState *s, const GtaoConstants *c, GpuTexture depth, GpuTexture normals)
{
    const GpuComputePipeline *pp = s->pipelines;
    const bool half = half_result(s->upsample);
    // The closing pass depends on the upsample mode, so it is chosen first and checked for
    // readiness with the others.
    const GpuComputePipeline last = pp[half ? GTAO_PIPE_INTERLEAVE : GTAO_PIPE_UPSCALE5];
    if (!ready(pp[GTAO_PIPE_PREPARE_DEINT]) || !ready(pp[GTAO_PIPE_MAIN_DEINT]) || !ready(pp[GTAO_PIPE_BLUR_DEINT]) ||
        !ready(last))
        return;
    GpuComputeBindings b{};
    for (u32 m = 0; m < 4; m++) write_image(&b, s->depth_deint, m);
    read(&b, depth);
    // Groups are counted over one quadrant, 60 x 34 for 480 x 270, unlike the search and blur
    // below, which cover the whole two-by-two texture.
    run(pp[GTAO_PIPE_PREPARE_DEINT], &b, c, sizeof *c, (s->deint_width + 7) / 8, (s->deint_height + 7) / 8);
    done(s->depth_deint);

    const u32 gx = (2 * s->aligned_width + 7) / 8, gy = (2 * s->aligned_height + 7) / 8;
    b = {};
    write_image(&b, s->ao_deint_ping);
    write_image(&b, s->edges_deint);
    read(&b, s->depth_deint);
    read(&b, normals);
    run(pp[GTAO_PIPE_MAIN_DEINT], &b, c, sizeof *c, gx, gy);
    done(s->ao_deint_ping);
    done(s->edges_deint);

    s->ping_pong = 0;
    for (u32 i = 0; i < s->requested.blur_passes; i++) {
        const GpuTexture src = s->ping_pong ? s->ao_deint_pong : s->ao_deint_ping;
        const GpuTexture dst = s->ping_pong ? s->ao_deint_ping : s->ao_deint_pong;
        b = {};
        write_image(&b, dst);
        read(&b, src);
        read(&b, s->edges_deint);
        run(pp[GTAO_PIPE_BLUR_DEINT], &b, c, sizeof *c, gx, gy);
        done(dst);
        s->ping_pong ^= 1;
    }
    // Read after the loop, the flag names the image written last: the default two blur passes end
    // back in ao_deint_ping.
    const GpuTexture final_ao = s->ping_pong ? s->ao_deint_pong : s->ao_deint_ping;
    const GpuTexture out = half ? s->ao_half : s->ao_full;
    b = {};
    write_image(&b, out);
    read(&b, final_ao);
    read(&b, s->edges_deint);
    read(&b, s->depth_deint);
    if (half) {
        run(last, &b, c, sizeof *c, (s->ao_width + 7) / 8, (s->ao_height + 7) / 8);
    } else {
        // The full-size upscale takes the original depth as a fourth texture, and it must stay
        // last to keep its slot. Its groups are counted over the render size in 16-pixel steps.
        read(&b, depth);
        run(last, &b, c, sizeof *c, (s->width + 15) / 16, (s->height + 15) / 16);
    }
    done(out);
}

void gtao_render(GtaoState *s, const GtaoConstants *c, GpuTexture depth, GpuTexture normals)
{
    // The passes bind these two inputs through read(), which has no barrier of its own, so they
    // are made readable here first.
    gpu_texture_barrier(depth, GPU_USAGE_SHADER_READ);
    gpu_texture_barrier(normals, GPU_USAGE_SHADER_READ);
    if (s->rate == 1) render_full(s, c, depth, normals);
    else render_deinterleaved(s, c, depth, normals);
}
