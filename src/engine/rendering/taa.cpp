// The TAA: jitter, the software resolve with its histories and optional CAS, and the hardware
// upscaler's same-size mode.
#include "engine/rendering/taa.h"

#include "engine/rendering/renderer_shader_blobs.h"
#include "os/os_log.h"

#include <string.h>

// Mirrors the digits of i around the radix point, lowest digit first: i = 6 in base 2 is 110,
// giving 0 * 0.5 + 1 * 0.25 + 1 * 0.125 = 0.375. Zero returns 0. The base must be at least 2,
// since base 1 would never shrink i and base 0 divides by zero.
f32 taa_radical_inverse(u32 i, u32 base)
{
    f32 result = 0.0f, digit = 1.0f / (f32)base;
    for (; i; i /= base, digit /= (f32)base) result += (f32)(i % base) * digit;
    return result;
}

v2 taa_halton(u32 frame_count, u32 sequence_length)
{
    // Indices run from 1 to sequence_length, because index 0 would give (0, 0) in both bases.
    // Frame 0 yields (1/2, 1/3), and a length of 0 counts as 1.
    const u32 i = frame_count % (sequence_length ? sequence_length : 1) + 1;
    return v2{taa_radical_inverse(i, 2), taa_radical_inverse(i, 3)};
}

void taa_shift_projection(f32 projection[16], v2 h, u32 width, u32 height)
{
    // A pixel is 2 / width wide in normalized device coordinates, so this moves the image by h -
    // 0.5 pixels. With h.x = 0.75 and width 1000 the term is 0.0005, a quarter of a pixel.
    projection[8] -= (2.0f * h.x - 1.0f) / (f32)(width ? width : 1);
    projection[9] -= (2.0f * h.y - 1.0f) / (f32)(height ? height : 1);
}

static bool make_hardware(TaaState *s)
{
    GpuTemporalUpscalerDesc d{};
    d.render_width = d.output_width = s->width;
    d.render_height = d.output_height = s->height;
    d.color_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.motion_vector_format = GPU_TEXTURE_FORMAT_RG16F;
    d.output_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.depth_inverted = 1;
    // Half the size turns motion in a -1 to 1 range into pixels, with x negated and y not: width
    // 1920 gives -960. taa_resolve passes the same scales again every frame.
    d.mv_scale_x = -(f32)s->width / 2.0f;
    d.mv_scale_y = (f32)s->height / 2.0f;
    s->hardware = gpu_make_temporal_upscaler(&d);
    s->hardware_active = s->hardware.id != 0;
    return s->hardware_active;
}

// Overwrites the handles without releasing them, so existing targets must go through
// destroy_targets first, as taa_resize does.
static void make_targets(TaaState *s)
{
    GpuRenderTargetDesc t{};
    t.name = "taa history";
    t.width = s->width;
    t.height = s->height;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    t.sample_count = 1;
    t.view_count = s->view_count >= 2 ? s->view_count : 1;
    for (GpuRenderTarget &h : s->history) h = gpu_make_render_target(&t);
    if (s->cas_enabled) {
        GpuStorageTextureDesc c{};
        c.kind = GPU_TEXTURE_2D;
        c.format = GPU_TEXTURE_FORMAT_RGBA16F;
        c.width = s->width;
        c.height = s->height;
        c.depth = c.layers = c.mip_count = 1;
        c.label = "taa: cas_out";
        s->cas_output = gpu_make_storage_texture(&c);
    }
}

// Clears each handle after release, so calling it again, or in hardware mode where no targets were
// made, destroys nothing.
static void destroy_targets(TaaState *s)
{
    for (GpuRenderTarget &h : s->history) {
        if (h.id) gpu_destroy_render_target(h);
        h = GpuRenderTarget{};
    }
    if (s->cas_output.id) gpu_destroy_texture(s->cas_output);
    s->cas_output = GpuTexture{};
}

static void make_software(TaaState *s)
{
    make_targets(s);
    if (const GpuPipelineDesc *b = renderer_builtin_pipeline("taa")) {
        // Work on a copy so that the shared built-in description keeps its own state.
        GpuPipelineDesc d = *b;
        d.cull_mode = GPU_CULL_NONE;
        d.depth_test = d.depth_write = 0;
        d.no_depth = 1;
        d.color_attachment_count = 1;
        d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
        d.sample_count = 1;
        gpu_pipeline_desc_set_view_count(&d, s->view_count);
        s->resolve = gpu_make_pipeline(&d);
    }
    if (s->cas_enabled) {
        if (const GpuComputePipelineDesc *c = renderer_builtin_compute_pipeline("cas")) {
            GpuComputePipelineDesc d = *c;
            s->cas = gpu_make_compute_pipeline(&d);
        }
    }
}

void taa_init(TaaState *s, const TaaDesc *d)
{
    memset(s, 0, sizeof *s);
    s->width = d->width;
    s->height = d->height;
    s->view_count = d->view_count >= 2 ? d->view_count : 1;
    // The length ends up between 1 and 256; taa_uniforms relies on it being nonzero for its
    // modulo.
    s->sequence_length = d->sequence_length ? (d->sequence_length > 256 ? 256 : d->sequence_length) : 16;
    s->sharpness = d->sharpness > 0.0f ? d->sharpness : 0.4f;
    const f32 tuning[6] = {1.5f, 1.0f, 64.0f, 0.005f, 0.03125f, 0.125f};
    memcpy(s->tuning, tuning, sizeof tuning);
    const bool stereo = s->view_count >= 2;
    s->cas_enabled = !stereo && !d->no_cas;
    // Stereo always resolves in software. When the upscaler is created, the function returns
    // before any history target or pipeline is made.
    if (!stereo && !d->software_only && gpu_supports_temporal_upscale() && make_hardware(s)) return;
    make_software(s);
}

void taa_resize(TaaState *s, u32 width, u32 height)
{
    if (width == s->width && height == s->height) return;
    s->width = width;
    s->height = height;
    s->history_valid = 0;
    if (s->hardware_active) {
        gpu_destroy_temporal_upscaler(s->hardware);
        s->hardware = GpuUpscaler{};
        // On failure make_hardware has also cleared hardware_active, so later resolves and resizes
        // take the software path.
        if (make_hardware(s)) return;
        // No way back to the upscaler: resolve in software from here on.
        JX_LOG_WARN("rendering", "taa: hardware upscaler creation failed %x%; software resolve instead", width, height);
        make_software(s);
        return;
    }
    // Only the targets depend on the size; the pipelines are kept.
    destroy_targets(s);
    make_targets(s);
}

// Call once per frame before taa_resolve, which uses the jitter and history index stored here and
// then advances frame_count. The returned offset is in pixels, from -0.5 up to 0.5.
v2 taa_jitter(TaaState *s, f32 projection[16])
{
    const v2 h = taa_halton(s->frame_count, s->sequence_length);
    s->jitter_x = h.x - 0.5f;
    s->jitter_y = h.y - 0.5f;
    s->history_index = s->frame_count & 1;
    taa_shift_projection(projection, h, s->width, s->height);
    return v2{s->jitter_x, s->jitter_y};
}

void taa_uniforms(const TaaState *s, f32 ratio, TaaUniforms *out)
{
    *out = TaaUniforms{};
    out->reset = s->history_valid ? 0.0f : 1.0f;
    out->min_blend = s->tuning[4];
    out->max_blend = s->tuning[5];
    out->clamp_gamma = s->tuning[0];
    out->luma_weight = s->tuning[1];
    out->motion_scale = s->tuning[2];
    out->motion_floor = s->tuning[3];
    out->exposure_ratio = ratio;
    out->index = s->frame_count % s->sequence_length;
    const u32 age = s->history_valid ? s->history_age : 0;
    // Counts the frames in the running average, this one included, then drops to 0 once the
    // history is full. With a length of 16, ages 0 to 15 give 1 to 16, and age 16 gives 0.
    out->average_count = age < s->sequence_length ? age + 1 : 0;
}

GpuTexture taa_resolve(TaaState *s, const TaaInput *in)
{
    const f32 e = in->exposure > 0.0f ? in->exposure : 1.0f;
    // Brings history stored under the old exposure to the current one: going from 1 to 2 gives 2.
    // Without valid history it stays 1.
    const f32 ratio = s->history_valid && s->previous_exposure > 0.0f ? e / s->previous_exposure : 1.0f;
    s->previous_exposure = e;
    if (s->hardware_active) {
        // The reference stays fixed until the next reset, so pre_exposure is 1 on the reset frame
        // and relative to that frame afterwards.
        if (!s->history_valid) s->reference_exposure = e;
        GpuTemporalUpscaleParams p{};
        p.color = in->color;
        p.depth = in->depth;
        p.motion_vectors = in->motion_vectors;
        p.jitter_x = s->jitter_x;
        p.jitter_y = s->jitter_y;
        p.reset = !s->history_valid;
        p.pre_exposure = e / s->reference_exposure;
        p.input_width = s->width;
        p.input_height = s->height;
        p.mv_scale_x = -(f32)s->width / 2.0f;
        p.mv_scale_y = (f32)s->height / 2.0f;
        gpu_temporal_upscale(s->hardware, &p);
        s->frame_count++;
        s->history_valid = 1;
        return gpu_temporal_upscale_output(s->hardware);
    }
    const u32 prev = s->history_index ^ 1;
    // After init or a resize the previous target holds nothing usable, so clear it before the
    // shader samples it.
    if (!s->history_valid) {
        GpuPassDesc clear{};
        clear.render_target = s->history[prev];
        gpu_begin_pass(&clear);
        gpu_end_pass();
    }
    const GpuTexture history = gpu_get_render_target_color(s->history[prev], 0);
    const GpuTexture reads[5] = {in->color, history, in->motion_vectors, in->depth, in->gbuffer2};
    for (GpuTexture t : reads)
        if (t.id) gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
    TaaUniforms u;
    // Must come before history_valid and history_age are updated below, or the first frame would
    // not be flagged as a reset.
    taa_uniforms(s, ratio, &u);
    if (gpu_pipeline_status(s->resolve) == 1) {
        GpuPassDesc pass{};
        pass.render_target = s->history[s->history_index];
        pass.load_color = 1;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(s->resolve);
        GpuBindings b{};
        b.texture_count = 5;
        memcpy(b.textures, reads, sizeof reads);
        gpu_apply_bindings(&b);
        gpu_apply_uniform_data(0, &u, sizeof u);
        gpu_draw(3, 1);
        gpu_end_pass();
    }
    const u32 age = s->history_valid ? s->history_age + 1 : 1;
    s->history_age = age < s->sequence_length ? age : s->sequence_length;
    s->frame_count++;
    s->history_valid = 1;
    GpuTexture out = gpu_get_render_target_color(s->history[s->history_index], 0);
    // Sharpening writes to its own texture, so the history stays unsharpened and the effect does
    // not build up over frames. Until the compute pipeline is ready, the plain resolve is
    // returned.
    if (s->cas_enabled && s->cas.id && gpu_compute_pipeline_status(s->cas) == 1) {
        gpu_texture_barrier(out, GPU_USAGE_SHADER_READ);
        gpu_texture_barrier(s->cas_output, GPU_USAGE_STORAGE_WRITE);
        const f32 cu[4] = {s->sharpness, 0, 0, 0};
        gpu_apply_compute_pipeline(s->cas);
        GpuComputeBindings cb{};
        cb.storage_image_count = 1;
        cb.storage_images[0] = GpuStorageImageBinding{s->cas_output, 0};
        cb.texture_count = 1;
        cb.textures[0] = out;
        gpu_apply_compute_bindings(&cb);
        gpu_apply_compute_uniforms(0, cu, sizeof cu);
        // Rounds up so a partial block of eight pixels at the edge still gets a group: width 1921
        // gives 241.
        gpu_dispatch((s->width + 7) / 8, (s->height + 7) / 8, 1);
        gpu_texture_barrier(s->cas_output, GPU_USAGE_SHADER_READ);
        out = s->cas_output;
    }
    return out;
}

// Handles either mode, including a switch from hardware to software, since each resource is
// released only if it exists. Run taa_init before using the state again.
void taa_destroy(TaaState *s)
{
    if (s->hardware_active) {
        gpu_destroy_temporal_upscaler(s->hardware);
        s->hardware = GpuUpscaler{};
        s->hardware_active = 0;
    }
    destroy_targets(s);
    if (s->resolve.id) gpu_destroy_pipeline(s->resolve);
    if (s->cas.id) gpu_destroy_compute_pipeline(s->cas);
    s->resolve = GpuPipeline{};
    s->cas = GpuComputePipeline{};
}
