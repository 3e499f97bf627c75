// The TAAU's per-frame work: the hardware call, or the desktop or mobile chain of passes.
#include "engine/rendering/taau.h"

#include <math.h>
#include <string.h>

// Runs one frame of upscaling from the render size to the output size and returns the texture that
// holds the result. In software, compute passes per view build dilated inputs, a luminance
// pyramid, exposure, a depth clip and locks, and one full-screen draw then folds them into the
// output-size history. History is kept in pairs: index h is written this frame, h ^ 1 holds the
// previous one, and taau_upscale flips the indices once the chain is done. Passes share the
// reconstructed-depth and exposure buffers, so their order and the barriers between them matter.
// taau_jitter must have run earlier in the frame, because the resolve uses its stored offset.
f32 taau_view_diagonal(const TaauView *v)
{
    return sqrtf(1.0f + v->tan_half_width * v->tan_half_width + v->tan_half_height * v->tan_half_height);
}

// Reads the jitter, exposure ratio and history flag as they stand, so it must run before
// taau_upscale advances frame_count and sets history_valid.
void taau_resolve_block(const TaauState *s, TaauResolveBlock *out)
{
    *out = TaauResolveBlock{};
    out->reset = s->history_valid ? 0.0f : 1.0f;
    out->jitter_x = s->jitter_x;
    out->neg_jitter_y = -s->jitter_y;
    out->sequence_length = (f32)s->sequence_length;
    out->exposure_ratio = s->exposure_ratio;
    // Position within the jitter sequence, from the same frame_count that taau_jitter used: frame
    // 35 with 32 offsets gives 3. A length of 0 is replaced by 1 to avoid a modulo by zero.
    out->index = s->frame_count % (s->sequence_length ? s->sequence_length : 1);
}

// Rounds up so that a partial block of 8 pixels at the edge is still covered: 1280 gives 160 and
// 1281 gives 161.
static u32 groups(u32 n) { return (n + 7) / 8; }

static void read(GpuTexture t)
{
    // Optional inputs may have id 0, so callers can pass them without a check.
    if (t.id) gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
}

static void write(GpuTexture t) { gpu_texture_barrier(t, GPU_USAGE_STORAGE_WRITE); }

static void compute(GpuComputePipeline p, const GpuComputeBindings *b, const void *block, u32 size, u32 x, u32 y)
{
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(b);
    gpu_apply_compute_uniforms(0, block, size);
    gpu_dispatch(x, y, 1);
}

// An empty pass, which leaves load_color at 0 where fullscreen sets it to 1. It is used on the
// previous-frame targets when there is no valid history to read.
static void clear_target(GpuRenderTarget t)
{
    GpuPassDesc clear{};
    clear.render_target = t;
    gpu_begin_pass(&clear);
    gpu_end_pass();
}

static void read_target(GpuRenderTarget t, u32 colours)
{
    for (u32 i = 0; i < colours; i++) read(gpu_get_render_target_color(t, i));
}

static void fullscreen(GpuRenderTarget t, GpuPipeline p, const GpuBindings *b, const void *block, u32 size)
{
    GpuPassDesc pass{};
    pass.render_target = t;
    pass.load_color = 1;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    gpu_apply_bindings(b);
    gpu_apply_uniform_data(0, block, size);
    // Three vertices make a single triangle; no vertex buffer is bound by the callers.
    gpu_draw(3, 1);
    gpu_end_pass();
}

// First pass of a view: it writes the dilated texture of this frame and the reconstructed-depth
// buffer, which the depth clip and lock passes bind later. The dilated texture is read again next
// frame as the previous one.
static void scatter(TaauState *s, const TaauInput *in, u32 v, u32 d)
{
    TaauScatterBlock k{s->render_width, s->render_height, (f32)s->output_width, (f32)s->output_height, v, {}};
    GpuComputeBindings b{};
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->recon_prev_depth;
    b.storage_image_count = 1;
    b.storage_images[0] = GpuStorageImageBinding{s->dilated[d], 0};
    b.texture_count = 2;
    // The R32F attachment holds depth only when the G-buffer was asked to write it.
    b.textures[0] = s->depth_source && in->depth_r32f.id ? in->depth_r32f : in->depth;
    b.textures[1] = in->motion_vectors;
    read(b.textures[0]);
    read(in->motion_vectors);
    write(s->dilated[d]);
    gpu_buffer_barrier(s->recon_prev_depth, GPU_USAGE_STORAGE_WRITE);
    compute(s->scatter, &b, &k, sizeof k, groups(s->render_width), groups(s->render_height));
    // Both outputs go back to the readable state here, so later passes can bind them without
    // knowing who wrote them.
    read(s->dilated[d]);
    gpu_buffer_barrier(s->recon_prev_depth, GPU_USAGE_SHADER_READ);
}

// Fills mip 0 of the luminance texture from the colour, reduces it step by step to the last mip,
// then runs the exposure pass on that one. It must come before the depth clip and the resolve,
// which bind the exposure buffer.
static void luminance(TaauState *s, const TaauInput *in, u32 v, f32 reset)
{
    TaauViewBlock k{v, {}};
    GpuComputeBindings b{};
    b.storage_image_count = 1;
    b.storage_images[0] = GpuStorageImageBinding{s->luma_mip, 0};
    b.texture_count = 1;
    b.textures[0] = in->color;
    read(in->color);
    write(s->luma_mip);
    compute(s->lumapyramid, &b, &k, sizeof k, groups(s->render_width), groups(s->render_height));
    // Each step makes mip m from m - 1, so 1280x720 with 11 mips takes ten dispatches. A
    // single-mip texture skips the loop.
    for (u32 m = 1; m < s->luma_mip_count; m++) {
        // The mip written by the dispatch before is this one's source, so a barrier has to
        // separate them.
        write(s->luma_mip);
        TaauDownsampleBlock dk{m - 1, v, {}};
        GpuComputeBindings db{};
        db.storage_image_count = 2;
        db.storage_images[0] = GpuStorageImageBinding{s->luma_mip, m - 1};
        db.storage_images[1] = GpuStorageImageBinding{s->luma_mip, m};
        // The shorter side reaches 0 first: 1280x720 at mip 10 shifts to 1x0. Clamping to 1 keeps
        // the dispatch from having no groups.
        const u32 w = s->render_width >> m, h = s->render_height >> m;
        compute(s->lumadownsample, &db, &dk, sizeof dk, groups(w ? w : 1), groups(h ? h : 1));
    }
    // The last downsample must finish before the exposure pass uses its mip as a storage image.
    write(s->luma_mip);
    TaauExposureBlock ek{in->frame_ms, reset, (f32)(s->luma_mip_count - 1), v};
    GpuComputeBindings eb{};
    eb.storage_image_count = 1;
    eb.storage_images[0] = GpuStorageImageBinding{s->luma_mip, s->luma_mip_count - 1};
    eb.uav_buffer_count = 1;
    eb.uav_buffers[0] = s->exposure;
    gpu_buffer_barrier(s->exposure, GPU_USAGE_STORAGE_WRITE);
    compute(s->exposure_pass, &eb, &ek, sizeof ek, 1, 1);
    gpu_buffer_barrier(s->exposure, GPU_USAGE_SHADER_READ);
    read(s->luma_mip);
}

// Runs after the depth clip, which makes the prepared texture: a storage texture on desktop, the
// first colour of the depth-clip target on mobile.
static void lock(TaauState *s, GpuTexture prepared, u32 v, f32 reset)
{
    TaauLockBlock k{s->render_width, s->render_height, v, reset};
    GpuComputeBindings b{};
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->recon_prev_depth;
    b.storage_image_count = 1;
    b.storage_images[0] = GpuStorageImageBinding{s->new_locks, 0};
    b.texture_count = 1;
    b.textures[0] = prepared;
    read(prepared);
    write(s->new_locks);
    gpu_buffer_barrier(s->recon_prev_depth, GPU_USAGE_STORAGE_WRITE);
    compute(s->lock, &b, &k, sizeof k, groups(s->render_width), groups(s->render_height));
    read(s->new_locks);
    gpu_buffer_barrier(s->recon_prev_depth, GPU_USAGE_SHADER_READ);
}

// Holds the chain back until every pass of the current variant reports status 1. One missing or
// unfinished pipeline is enough to make taau_upscale return the input colour.
static bool ready(const TaauState *s)
{
    GpuComputePipeline common[] = {s->scatter, s->lumapyramid, s->lumadownsample, s->exposure_pass, s->lock};
    for (GpuComputePipeline p : common)
        if (!p.id || gpu_compute_pipeline_status(p) != 1) return false;
    if (s->mobile)
        return gpu_pipeline_status(s->depthclip_mobile) == 1 && gpu_pipeline_status(s->mobile_resolve) == 1;
    return gpu_compute_pipeline_status(s->tcr_autogen) == 1 && gpu_compute_pipeline_status(s->depthclip) == 1 &&
           gpu_pipeline_status(s->resolve) == 1;
}

static GpuTexture desktop(TaauState *s, const TaauInput *in, f32 reset)
{
    const u32 h = s->history_index, d = s->dilated_index;
    // Without valid history the resolve would still bind the previous target, so it is cleared
    // first to have defined contents.
    if (!s->history_valid) clear_target(s->history[h ^ 1]);
    for (u32 v = 0; v < (s->layers ? s->layers : 1); v++) {
        scatter(s, in, v, d);

        // The four numbers fill cutoff, binary_value, scale and max_reactive, in that order.
        TaauAutogenBlock ak{0.05f, 1.0f, 1.0f, 0.9f, v, {}};
        GpuComputeBindings ab{};
        ab.storage_image_count = 3;
        ab.storage_images[0] = GpuStorageImageBinding{s->gen_reactive, 0};
        ab.storage_images[1] = GpuStorageImageBinding{s->prev_pre_alpha[h], 0};
        ab.storage_images[2] = GpuStorageImageBinding{s->prev_post_alpha[h], 0};
        ab.texture_count = 5;
        // Without a separate pre-alpha image, the colour stands in for it and the pass gets the
        // same image twice. The last two entries are the copies it stored in the previous frame.
        const GpuTexture at[5] = {in->pre_alpha.id ? in->pre_alpha : in->color, in->color, in->motion_vectors,
                                  s->prev_pre_alpha[h ^ 1], s->prev_post_alpha[h ^ 1]};
        memcpy(ab.textures, at, sizeof at);
        for (GpuTexture t : at) read(t);
        for (u32 i = 0; i < 3; i++) write(ab.storage_images[i].texture);
        compute(s->tcr_autogen, &ab, &ak, sizeof ak, groups(s->render_width), groups(s->render_height));
        for (u32 i = 0; i < 3; i++) read(ab.storage_images[i].texture);

        // Has to precede the depth clip below, which binds the exposure buffer this call fills.
        luminance(s, in, v, reset);

        // The input holds four views; an index beyond that would fall back to view 0 instead of
        // reading past the array.
        const TaauView &view = in->views[v < 4 ? v : 0];
        TaauDepthclipBlock ck{s->render_width, s->render_height, view.near_plane, view.far_plane,
                              taau_view_diagonal(&view), (f32)s->output_width, (f32)s->output_height, reset, v, {}};
        GpuComputeBindings cb{};
        cb.uav_buffer_count = 2;
        cb.uav_buffers[0] = s->recon_prev_depth;
        cb.uav_buffers[1] = s->exposure;
        cb.storage_image_count = 3;
        cb.storage_images[0] = GpuStorageImageBinding{s->prepared, 0};
        cb.storage_images[1] = GpuStorageImageBinding{s->dilated_reactive, 0};
        cb.storage_images[2] = GpuStorageImageBinding{s->accumulation[h], 0};
        // Pairs this frame's dilated texture with last frame's, and reads the previous
        // accumulation while the other one is written. The order is the binding order of the
        // shader.
        const GpuTexture ct[6] = {in->color,        s->dilated[d],        in->motion_vectors,
                                  s->gen_reactive,  s->dilated[d ^ 1],    s->accumulation[h ^ 1]};
        cb.texture_count = 6;
        memcpy(cb.textures, ct, sizeof ct);
        for (GpuTexture t : ct) read(t);
        for (u32 i = 0; i < 3; i++) write(cb.storage_images[i].texture);
        gpu_buffer_barrier(s->recon_prev_depth, GPU_USAGE_STORAGE_WRITE);
        gpu_buffer_barrier(s->exposure, GPU_USAGE_STORAGE_WRITE);
        compute(s->depthclip, &cb, &ck, sizeof ck, groups(s->render_width), groups(s->render_height));
        for (u32 i = 0; i < 3; i++) read(cb.storage_images[i].texture);
        // Only the exposure buffer turns readable here. The reconstructed depth stays in the write
        // state because lock binds it for writing next and makes it readable itself.
        gpu_buffer_barrier(s->exposure, GPU_USAGE_SHADER_READ);

        lock(s, s->prepared, v, reset);
    }
    // The resolve stands outside the loop: its target has a layer per view and one draw serves
    // them all, so the compute passes of each view must be finished.
    read_target(s->history[h ^ 1], 3);
    TaauResolveBlock rk;
    taau_resolve_block(s, &rk);
    GpuBindings b{};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->exposure;
    const GpuTexture rt[9] = {s->prepared,
                              gpu_get_render_target_color(s->history[h ^ 1], 0),
                              s->dilated[d],
                              s->dilated_reactive,
                              gpu_get_render_target_color(s->history[h ^ 1], 1),
                              s->new_locks,
                              s->luma_mip,
                              gpu_get_render_target_color(s->history[h ^ 1], 2),
                              s->accumulation[h]};
    b.texture_count = 9;
    memcpy(b.textures, rt, sizeof rt);
    fullscreen(s->history[h], s->resolve, &b, &rk, sizeof rk);
    read_target(s->history[h], 3);
    return gpu_get_render_target_color(s->history[h], 0);
}

// Same idea as desktop, but the depth clip is a draw that handles all views together. The work
// therefore splits into a loop for its inputs, the draw, and a second loop for the locks made from
// its result.
static GpuTexture mobile(TaauState *s, const TaauInput *in, f32 reset)
{
    const u32 h = s->history_index, d = s->dilated_index;
    if (!s->history_valid) {
        clear_target(s->mobile_history[h ^ 1]);
        // The second colour of the previous depth-clip target is an input below, so it needs
        // defined contents too, as well as the colour history.
        clear_target(s->depthclip_target[h ^ 1]);
    }
    const u32 views = s->layers ? s->layers : 1;
    for (u32 v = 0; v < views; v++) {
        scatter(s, in, v, d);
        luminance(s, in, v, reset);
    }
    const GpuTexture prev_clip = gpu_get_render_target_color(s->depthclip_target[h ^ 1], 1);
    read(in->color);
    read(in->motion_vectors);
    read(in->mask);
    read(prev_clip);
    TaauMobileClipBlock ck{};
    // The block has room for two views, which is also the limit taau_init asserts.
    for (u32 v = 0; v < views && v < 2; v++) {
        ck.views[v][0] = in->views[v].near_plane;
        ck.views[v][1] = in->views[v].far_plane;
        ck.views[v][2] = taau_view_diagonal(&in->views[v]);
    }
    ck.render_width = s->render_width;
    ck.render_height = s->render_height;
    ck.output_width = (f32)s->output_width;
    ck.output_height = (f32)s->output_height;
    ck.reset = reset;
    GpuBindings cb{};
    cb.srv_buffer_count = 2;
    cb.srv_buffers[0] = s->recon_prev_depth;
    cb.srv_buffers[1] = s->exposure;
    // If no mask was supplied, the colour texture takes its slot so that six textures are still
    // bound.
    const GpuTexture ct[6] = {in->color, s->dilated[d], in->motion_vectors,
                              in->mask.id ? in->mask : in->color, s->dilated[d ^ 1], prev_clip};
    cb.texture_count = 6;
    memcpy(cb.textures, ct, sizeof ct);
    fullscreen(s->depthclip_target[h], s->depthclip_mobile, &cb, &ck, sizeof ck);
    read_target(s->depthclip_target[h], 2);
    const GpuTexture prepared = gpu_get_render_target_color(s->depthclip_target[h], 0);
    for (u32 v = 0; v < views; v++) lock(s, prepared, v, reset);

    read_target(s->mobile_history[h ^ 1], 3);
    TaauResolveBlock rk;
    taau_resolve_block(s, &rk);
    GpuBindings b{};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->exposure;
    // The slot order differs from the desktop resolve: the third history colour comes before the
    // locks, and there is no accumulation texture. The two lists cannot be swapped.
    const GpuTexture rt[8] = {prepared,
                              gpu_get_render_target_color(s->mobile_history[h ^ 1], 0),
                              s->dilated[d],
                              gpu_get_render_target_color(s->depthclip_target[h], 1),
                              gpu_get_render_target_color(s->mobile_history[h ^ 1], 1),
                              gpu_get_render_target_color(s->mobile_history[h ^ 1], 2),
                              s->new_locks,
                              s->luma_mip};
    b.texture_count = 8;
    memcpy(b.textures, rt, sizeof rt);
    fullscreen(s->mobile_history[h], s->mobile_resolve, &b, &rk, sizeof rk);
    read_target(s->mobile_history[h], 3);
    return gpu_get_render_target_color(s->mobile_history[h], 0);
}

GpuTexture taau_upscale(TaauState *s, const TaauInput *in)
{
    const f32 e = in->exposure > 0.0f ? in->exposure : 1.0f;
    // Must be taken before previous_exposure is overwritten. Going from an exposure of 2 to 3
    // gives 1.5; without history or a positive earlier value the ratio is 1.
    s->exposure_ratio = s->history_valid && s->previous_exposure > 0.0f ? e / s->previous_exposure : 1.0f;
    s->previous_exposure = e;
    if (s->hardware_active) {
        // Fixed at the first frame after a reset and kept until the next one. pre_exposure is
        // relative to it, so it starts at 1, and an exposure of 3 against a reference of 2 sends
        // 1.5.
        if (!s->history_valid) s->reference_exposure = e;
        GpuTemporalUpscaleParams p{};
        p.color = in->color;
        p.depth = s->depth_source ? in->depth_r32f : in->depth;
        p.motion_vectors = in->motion_vectors;
        p.jitter_x = s->jitter_x;
        p.jitter_y = s->jitter_y;
        p.reset = !s->history_valid;
        p.pre_exposure = e / s->reference_exposure;
        // An upscaler made for a range was created at its maximum, so it has to be told the real
        // input size, and the motion scale must follow that size.
        if (s->range_valid) {
            p.input_width = s->render_width;
            p.input_height = s->render_height;
            p.mv_scale_x = -(f32)s->render_width / 2.0f;
            p.mv_scale_y = (f32)s->render_height / 2.0f;
        }
        gpu_temporal_upscale(s->hardware, &p);
        s->frame_count++;
        s->history_valid = 1;
        return gpu_temporal_upscale_output(s->hardware);
    }
    // Pipelines still compiling: the frame passes through un-upscaled, the history untouched.
    if (!ready(s)) return in->color;
    // Taken before history_valid is set below, so the passes of one frame agree on whether it is a
    // reset.
    const f32 reset = s->history_valid ? 0.0f : 1.0f;
    const GpuTexture out = s->mobile ? mobile(s, in, reset) : desktop(s, in, reset);
    s->frame_count++;
    // What was just written becomes the previous frame for the next call. The result texture was
    // fetched before the flip and is still the right one.
    s->history_index ^= 1;
    s->dilated_index ^= 1;
    s->history_valid = 1;
    return out;
}
