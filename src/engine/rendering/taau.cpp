// The TAAU: the hardware upscaler when allowed and present, else the desktop or mobile
// software chain; resize and promotion move between them.
#include "engine/rendering/taau.h"

#include "engine/rendering/renderer_shader_blobs.h"
#include "engine/rendering/taa.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

// Builds, resizes and tears down the state that taau_upscale works on each frame. One backend is
// live at a time: either hardware_active is set and the software handles are empty, or the
// software textures, buffers and pipelines exist and s->mobile names their variant. A switch away
// from software builds the hardware upscaler first and frees the software chain afterwards, so a
// failed attempt leaves a working chain behind. Clearing history_valid is how this code tells the
// next upscale to start over without old frames. taau_jitter belongs before the upscale in a
// frame, because both use frame_count and the upscale advances it.
u32 taau_sequence_length(f32 scale)
{
    // The negated test also catches NaN, which fails both comparisons and becomes 1. A scale of
    // 0.5 gives 8 / 0.25 = 32 offsets, and a scale of 1 gives 8.
    if (!(scale > 0.0f && scale <= 1.0f)) scale = 1.0f;
    const u32 n = (u32)floorf(8.0f / (scale * scale) + 0.5f);
    return n > 8 ? n : 8;
}

static const char *variant_name(const TaauState *s) { return s->mobile ? "mobile" : "desktop"; }

// layers is 0 for a single view, so sizes and counts go through here to get 1 instead of 0.
static u32 views_of(const TaauState *s) { return s->layers ? s->layers : 1; }

// ---- Hardware. ----

static bool try_hardware(TaauState *s)
{
    // Asks which input sizes the upscaler accepts for this output. The range counts as valid only
    // when the current render size lies inside it on both axes, bounds included. The caller must
    // have released an earlier hardware upscaler, since s->hardware is overwritten below.
    u32 mn_w = 0, mn_h = 0, mx_w = 0, mx_h = 0;
    const bool ok = gpu_temporal_upscaler_input_range(s->output_width, s->output_height, &mn_w, &mn_h, &mx_w, &mx_h);
    s->range_valid = ok && mn_w <= s->render_width && s->render_width <= mx_w && mn_h <= s->render_height &&
                     s->render_height <= mx_h;
    s->range_min_width = mn_w, s->range_min_height = mn_h, s->range_max_width = mx_w, s->range_max_height = mx_h;
    GpuTemporalUpscalerDesc d{};
    // With a valid range the upscaler is created for the largest input, so taau_resize can later
    // move the render size within the range without rebuilding it. Without one it is fixed to the
    // current render size and the minimum stays 0.
    d.render_width = s->range_valid ? mx_w : s->render_width;
    d.render_height = s->range_valid ? mx_h : s->render_height;
    d.output_width = s->output_width;
    d.output_height = s->output_height;
    d.min_render_width = s->range_valid ? mn_w : 0;
    d.min_render_height = s->range_valid ? mn_h : 0;
    d.color_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.motion_vector_format = GPU_TEXTURE_FORMAT_RG16F;
    d.output_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.depth_source = s->depth_source;
    d.depth_inverted = 1;
    // Half the render size on each axis, with x negated: 1280x720 gives -640 and 360. With a valid
    // range taau_upscale sends fresh values per frame, because the render size may have changed
    // since creation.
    d.mv_scale_x = -(f32)s->render_width / 2.0f;
    d.mv_scale_y = (f32)s->render_height / 2.0f;
    s->hardware = gpu_make_temporal_upscaler(&d);
    // A zero id means creation failed. Nothing of the software chain has been touched at this
    // point, so the caller can carry on with it.
    s->hardware_active = s->hardware.id != 0;
    return s->hardware_active;
}

static void destroy_hardware(TaauState *s)
{
    if (s->hardware.id) gpu_destroy_temporal_upscaler(s->hardware);
    s->hardware = GpuUpscaler{};
    s->hardware_active = 0;
}

// ---- Software resources. ----

static GpuTexture storage(const TaauState *s, const char *label, GpuTextureFormat format, u32 mips = 1)
{
    GpuStorageTextureDesc d{};
    d.kind = s->layers ? GPU_TEXTURE_2D_ARRAY : GPU_TEXTURE_2D;
    d.format = format;
    d.width = s->render_width;
    d.height = s->render_height;
    d.depth = 1;
    d.layers = views_of(s);
    d.mip_count = mips;
    d.label = label;
    return gpu_make_storage_texture(&d);
}

static GpuRenderTarget target(const TaauState *s, const char *name, u32 w, u32 h, const GpuTextureFormat *formats,
                              u32 count)
{
    GpuRenderTargetDesc d{};
    d.name = name;
    d.width = w;
    d.height = h;
    d.color_count = count;
    for (u32 i = 0; i < count; i++) d.color_formats[i] = formats[i];
    d.sample_count = 1;
    d.view_count = views_of(s);
    return gpu_make_render_target(&d);
}

static GpuBuffer storage_buffer(const char *label, u64 size, u32 stride)
{
    GpuBufferDesc d{};
    d.type = GPU_BUFFER_STORAGE;
    d.usage = GPU_BUFFER_GPU_WRITE;
    d.size = (u32)size;
    d.stride = stride;
    d.label = label;
    return gpu_make_buffer(&d);
}

// Counts the halvings of the longer side down to 1, plus the full-size level. 1280x720 takes ten
// halvings and so has 11 mips; a size of 0 still gives 1.
static u32 mip_count_for(u32 w, u32 h)
{
    u32 m = w > h ? w : h, n = 1;
    while (m > 1) m >>= 1, n++;
    return n;
}

// Needs s->mobile, the sizes and layers to be set already. It overwrites handles without freeing
// them, so destroy_resources must run first when a chain already exists.
static void make_resources(TaauState *s)
{
    const u32 rw = s->render_width, rh = s->render_height, v = views_of(s);
    // One 4-byte value per render pixel and view: 1280x720 with one view takes 3,686,400 bytes.
    // The product is formed in 64 bits.
    s->recon_prev_depth = storage_buffer("taau recon-prev-depth", (u64)rw * rh * v * 4, 4);
    s->dilated[0] = storage(s, "taau: dilated[0]", GPU_TEXTURE_FORMAT_RGBA16F);
    s->dilated[1] = storage(s, "taau: dilated[1]", GPU_TEXTURE_FORMAT_RGBA16F);
    s->luma_mip_count = mip_count_for(rw, rh);
    s->luma_mip = storage(s, "taau: luma_mip", GPU_TEXTURE_FORMAT_R32F, s->luma_mip_count);
    s->exposure = storage_buffer("taau exposure", (u64)v * 8, 8);
    s->new_locks = storage(s, "taau: new_locks", GPU_TEXTURE_FORMAT_R32F);
    // The mobile chain stops after its own targets. The desktop handles stay zero, which
    // destroy_resources relies on to skip them.
    if (s->mobile) {
        // These format lists must agree, in order and count, with those in make_pipelines, since
        // the pipelines draw into these targets. The same holds for the desktop list below.
        const GpuTextureFormat clip[2] = {GPU_TEXTURE_FORMAT_RGBA16F, GPU_TEXTURE_FORMAT_RGBA8};
        const GpuTextureFormat hist[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F,
                                          GPU_TEXTURE_FORMAT_R8};
        for (u32 i = 0; i < 2; i++) {
            s->depthclip_target[i] = target(s, "taau mobile depthclip", rw, rh, clip, 2);
            // History targets have the output size, while the depth-clip targets and the storage
            // textures have the render size.
            s->mobile_history[i] =
                target(s, "taau mobile resolve mrt", s->output_width, s->output_height, hist, 3);
        }
        return;
    }
    s->dilated_reactive = storage(s, "taau: dilated_reactive", GPU_TEXTURE_FORMAT_RGBA8);
    s->gen_reactive = storage(s, "taau: gen_reactive", GPU_TEXTURE_FORMAT_RGBA8);
    s->prev_pre_alpha[0] = storage(s, "taau: prev_pre_alpha[0]", GPU_TEXTURE_FORMAT_RGBA16F);
    s->prev_pre_alpha[1] = storage(s, "taau: prev_pre_alpha[1]", GPU_TEXTURE_FORMAT_RGBA16F);
    s->prev_post_alpha[0] = storage(s, "taau: prev_post_alpha[0]", GPU_TEXTURE_FORMAT_RGBA16F);
    s->prev_post_alpha[1] = storage(s, "taau: prev_post_alpha[1]", GPU_TEXTURE_FORMAT_RGBA16F);
    s->prepared = storage(s, "taau: prepared", GPU_TEXTURE_FORMAT_RGBA16F);
    s->accumulation[0] = storage(s, "taau: accumulation[0]", GPU_TEXTURE_FORMAT_R32F);
    s->accumulation[1] = storage(s, "taau: accumulation[1]", GPU_TEXTURE_FORMAT_R32F);
    const GpuTextureFormat hist[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RGBA16F,
                                      GPU_TEXTURE_FORMAT_RGBA8};
    for (GpuRenderTarget &h : s->history) h = target(s, "taau resolve mrt", s->output_width, s->output_height, hist, 3);
}

// Covers both variants: handles the current one never made have id 0 and are skipped. Each handle
// is emptied after release, so a second call does nothing.
static void destroy_resources(TaauState *s)
{
    GpuTexture *textures[] = {&s->dilated[0],         &s->dilated[1],         &s->luma_mip,          &s->new_locks,
                              &s->dilated_reactive,   &s->gen_reactive,       &s->prev_pre_alpha[0], &s->prev_pre_alpha[1],
                              &s->prev_post_alpha[0], &s->prev_post_alpha[1], &s->prepared,          &s->accumulation[0],
                              &s->accumulation[1]};
    for (GpuTexture *t : textures) {
        if (t->id) gpu_destroy_texture(*t);
        *t = GpuTexture{};
    }
    GpuRenderTarget *targets[] = {&s->depthclip_target[0], &s->depthclip_target[1], &s->mobile_history[0], &s->mobile_history[1],
                                  &s->history[0],   &s->history[1]};
    for (GpuRenderTarget *t : targets) {
        if (t->id) gpu_destroy_render_target(*t);
        *t = GpuRenderTarget{};
    }
    for (GpuBuffer *b : {&s->recon_prev_depth, &s->exposure}) {
        if (b->id) gpu_destroy_buffer(*b);
        *b = GpuBuffer{};
    }
    s->luma_mip_count = 0;
}

static GpuComputePipeline make_compute(const TaauState *s, const char *name)
{
    const GpuComputePipelineDesc *b = renderer_builtin_compute_pipeline(name);
    if (!b) return GpuComputePipeline{};
    // The built-in description is shared and const, so the view selection is applied to a copy.
    GpuComputePipelineDesc d = *b;
    if (s->layers > 1 && !gpu_compute_desc_select_multiview(&d, 1))
        JX_LOG_ERROR("rendering", "taau: % has no layered twin", name);
    return gpu_make_compute_pipeline(&d);
}

// Builds a pipeline for a full-screen pass: no culling, no depth and one sample, whatever the
// built-in description says. The caller's formats replace the attachments. report decides whether
// a failed view-count selection is logged.
static GpuPipeline make_graphics(const TaauState *s, const char *name, const GpuTextureFormat *formats, u32 count,
                                 bool report)
{
    const GpuPipelineDesc *b = renderer_builtin_pipeline(name);
    if (!b) return GpuPipeline{};
    GpuPipelineDesc d = *b;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = d.depth_write = 0;
    d.no_depth = 1;
    d.sample_count = 1;
    d.color_attachment_count = count;
    for (u32 i = 0; i < count; i++) d.color_formats[i] = formats[i];
    if (!gpu_pipeline_desc_set_view_count(&d, views_of(s)) && report)
        JX_LOG_ERROR("rendering", "taau: % has no multiview twin", name);
    return gpu_make_pipeline(&d);
}

// Creates the passes of the variant in s->mobile; the first five are common to both. Pipelines may
// not be usable at once, so taau_upscale checks their status before it runs the chain.
static void make_pipelines(TaauState *s)
{
    s->scatter = make_compute(s, "taau_scatter");
    s->lumapyramid = make_compute(s, "taau_lumapyramid");
    s->lumadownsample = make_compute(s, "taau_lumadownsample");
    s->exposure_pass = make_compute(s, "taau_exposure");
    s->lock = make_compute(s, "taau_lock");
    if (s->mobile) {
        const GpuTextureFormat clip[2] = {GPU_TEXTURE_FORMAT_RGBA16F, GPU_TEXTURE_FORMAT_RGBA8};
        const GpuTextureFormat hist[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F,
                                          GPU_TEXTURE_FORMAT_R8};
        s->depthclip_mobile = make_graphics(s, "taau_depthclip_mobile", clip, 2, true);
        s->mobile_resolve = make_graphics(s, "taau_mobile", hist, 3, true);
        return;
    }
    s->tcr_autogen = make_compute(s, "taau_tcr_autogen");
    s->depthclip = make_compute(s, "taau_depthclip");
    const GpuTextureFormat hist[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RGBA16F,
                                      GPU_TEXTURE_FORMAT_RGBA8};
    s->resolve = make_graphics(s, "taau", hist, 3, false);
}

static void destroy_pipelines(TaauState *s)
{
    // Like the resources, pipelines of the variant that was not built have id 0 and are passed
    // over.
    for (GpuComputePipeline *p :
         {&s->scatter, &s->tcr_autogen, &s->lumapyramid, &s->lumadownsample, &s->exposure_pass, &s->depthclip, &s->lock}) {
        if (p->id) gpu_destroy_compute_pipeline(*p);
        *p = GpuComputePipeline{};
    }
    for (GpuPipeline *p : {&s->resolve, &s->depthclip_mobile, &s->mobile_resolve}) {
        if (p->id) gpu_destroy_pipeline(*p);
        *p = GpuPipeline{};
    }
}

static void make_software(TaauState *s)
{
    const bool float32_filter = gpu_supports_float32_filtering();
    if (s->desktop_requested && !float32_filter)
        JX_LOG_ERROR("rendering", "taau: the desktop variant samples R32F filtered, which this device cannot "
                                  "(gpu_supports_float32_filtering); the mobile variant runs");
    // Filtering of R32F is a hard condition for desktop. Given that, an explicit desktop request
    // wins even over a mobile request; with neither request, the device class decides.
    const bool desktop =
        float32_filter && (s->desktop_requested || (!s->mobile_requested && !gpu_is_mobile_class_device()));
    // Must be set before the two calls below, which both branch on it.
    s->mobile = desktop ? 0 : 1;
    make_resources(s);
    make_pipelines(s);
}

static void destroy_software(TaauState *s)
{
    destroy_resources(s);
    destroy_pipelines(s);
    s->mobile = 0;
}

// ---- Interface. ----

void taau_init(TaauState *s, const TaauDesc *d)
{
    // Zeroed handles mark everything as not created, and history_valid at 0 makes the first
    // upscale a reset.
    memset(s, 0, sizeof *s);
    s->render_width = d->render_width;
    s->render_height = d->render_height;
    s->output_width = d->output_width;
    s->output_height = d->output_height;
    // Zero, negative, NaN and above 1 all end up as 1.
    s->render_scale = d->render_scale > 0.0f && d->render_scale <= 1.0f ? d->render_scale : 1.0f;
    s->sequence_length = taau_sequence_length(s->render_scale);
    s->sharpness = d->sharpness > 0.0f ? d->sharpness : 0.5f;
    s->software_only = d->software_only;
    s->mobile_requested = d->mobile;
    s->desktop_requested = d->desktop;
    s->depth_source = d->depth_source;
    // A request for 1 layer is stored as 0, so a nonzero value always means stereo here.
    s->layers = d->layers >= 2 ? d->layers : 0;
    JX_ASSERTF(s->layers <= 2, "assert triggered: taau_init: more views than the mobile depth-clip's per-view params hold");
    // Kept for the log line at the end, which tells why the software chain runs. A failed creation
    // replaces it below.
    const char *reason = s->software_only ? "not requested" : "unsupported";
    if (!s->software_only && s->layers <= 1 && gpu_supports_temporal_upscale()) {
        if (try_hardware(s)) {
            JX_LOG_INFO("rendering", "taau: hardware upscaler %x% -> %x%, input range %x%..%x%", s->render_width,
                        s->render_height, s->output_width, s->output_height, s->range_min_width, s->range_min_height,
                        s->range_max_width, s->range_max_height);
            return;
        }
        reason = "creation failed";
    }
    make_software(s);
    JX_LOG_INFO("rendering", "taau: software % upscaler %x% -> %x% (hardware %)", variant_name(s), s->render_width,
                s->render_height, s->output_width, s->output_height, reason);
}

void taau_resize(TaauState *s, u32 rw, u32 rh, u32 ow, u32 oh)
{
    // An unchanged size keeps the history and the resources, so calling this each frame costs
    // nothing.
    if (rw == s->render_width && rh == s->render_height && ow == s->output_width && oh == s->output_height) return;
    // The scale comes from the widths alone: 1280 to 1920 gives about 0.667 and a sequence of 18
    // offsets. An output width of 0 gives 1 instead of a division by zero.
    s->render_scale = ow ? (f32)rw / (f32)ow : 1.0f;
    s->sequence_length = taau_sequence_length(s->render_scale);
    if (s->hardware_active) {
        // Within the accepted range and at the same output size, the upscaler and its history
        // survive; taau_upscale passes the new input size with the next frame.
        if (s->range_valid && ow == s->output_width && oh == s->output_height && s->range_min_width <= rw &&
            rw <= s->range_max_width && s->range_min_height <= rh && rh <= s->range_max_height) {
            s->render_width = rw;
            s->render_height = rh;
            return;
        }
        // The old upscaler goes before the sizes change and try_hardware writes a new handle over
        // it.
        destroy_hardware(s);
        s->render_width = rw, s->render_height = rh, s->output_width = ow, s->output_height = oh;
        if (!try_hardware(s)) {
            make_software(s);
            JX_LOG_WARN("rendering", "taau: hardware upscaler creation failed %x% -> %x%, software % upscaler instead", rw,
                        rh, ow, oh, variant_name(s));
        }
        // Whichever backend now runs has seen no frames at this size.
        s->history_valid = 0;
        return;
    }
    s->render_width = rw, s->render_height = rh, s->output_width = ow, s->output_height = oh;
    // A resize is also a chance to leave the software chain. The chain is freed only once the
    // hardware upscaler exists.
    if (!s->software_only && gpu_supports_temporal_upscale() && try_hardware(s)) {
        destroy_software(s);
        JX_LOG_INFO("rendering", "taau: hardware upscaler %x% -> %x%", rw, rh, ow, oh);
    } else {
        // Pipelines do not depend on the size, so they and the chosen variant stay; only the
        // textures, targets and buffers are rebuilt.
        destroy_resources(s);
        make_resources(s);
    }
    s->history_valid = 0;
}

// Picks this frame's offset and shifts the projection in place. The stored offset is centred on
// the pixel, from -0.5 up to but not including 0.5, and the upscale hands the same values to its
// resolve. While taau_upscale passes frames through, frame_count stands still and the offset
// repeats.
v2 taau_jitter(TaauState *s, f32 projection[16])
{
    const v2 h = taa_halton(s->frame_count, s->sequence_length);
    s->jitter_x = h.x - 0.5f;
    s->jitter_y = h.y - 0.5f;
    taa_shift_projection(projection, h, s->render_width, s->render_height);
    return v2{s->jitter_x, s->jitter_y};
}

// Moves a software state to hardware between resizes. On failure it returns false and the software
// chain keeps running with its history.
bool taau_promote_hardware(TaauState *s)
{
    if (s->hardware_active) return true;
    if (!gpu_supports_temporal_upscale() || !try_hardware(s)) return false;
    destroy_software(s);
    // The new upscaler starts empty, so the next frame must reset it and take a fresh reference
    // exposure.
    s->history_valid = 0;
    return true;
}

void taau_destroy(TaauState *s)
{
    // After taau_init exactly one side is live. The software path also copes with handles that
    // were never created.
    if (s->hardware_active) destroy_hardware(s);
    else destroy_software(s);
}
