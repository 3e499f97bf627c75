// ui_backdrop_gpu.cpp: the backdrop passes at a split: copy the target, downsample each job of
// the split into the atlas and blur it there in two directions, with the overlay pass ended
// around them.
#include "engine/ui/ui_paint.h"
#include "engine/ui/ui_system.h"
#include "jx_ui_shaders.h"

#include <math.h>

// Carries out the jobs of one split on the GPU, with ui_render_backdrop_filters as the entry
// point. It suspends the overlay pass if asked to, copies each job's region of the target into
// backdrop_copy, shrinks the copies into backdrop_atlas, blurs along x into backdrop_blur and
// along y back into the atlas, then resumes the pass. The result ends up in backdrop_atlas whether
// or not a job needed blurring. Each job's copied flag, set in the copy step, decides whether the
// later steps touch it.
static UIOverlayPass g_overlay;

// The hooks are copied, but what their user pointer refers to must stay valid while they are set.
// Null clears them, and suspend_overlay then fails unless the renderer's hooks apply.
void ui_set_overlay_pass(const UIOverlayPass *pass) { g_overlay = pass ? *pass : UIOverlayPass{}; }

static GpuPipeline backdrop_pipeline(const char *name, const char *fs)
{
    GpuPipelineDesc d{};
    d.name = name;
    const JxShaderCode *v = jx_shaders_jx_ui("ui_layer.vert"), *f = jx_shaders_jx_ui(fs);
    d.vs_code = v->words;
    d.vs_code_len = v->size;
    d.fs_code = f->words;
    d.fs_code_len = f->size;
    // 32 bytes are the eight floats of b0 and b1 below; the sizes must change together.
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 32, 0, 0, 0};
    d.uniform_blocks[1] = {GPU_STAGE_FRAGMENT, 32, 1, 0, 0};
    d.uniform_block_count = 2;
    d.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
    d.texture_binding_count = 1;
    d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_NEAREST, 0, 0};
    d.sampler_binding_count = 1;
    d.cull_mode = GPU_CULL_NONE;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    d.no_depth = 1;
    return gpu_make_pipeline(&d);
}

void ui_backdrop_make_pipelines(UISystem *ui)
{
    if (gpu_handle_generation(ui->backdrop_down_pipeline.id)) return;
    ui->backdrop_down_pipeline = backdrop_pipeline("ui_backdrop_down", "ui_backdrop_down.frag");
    ui->backdrop_blur_pipeline = backdrop_pipeline("ui_backdrop_blur", "ui_backdrop_blur.frag");
}

bool ui_backdrop_copy_texture(UISystem *ui, GpuRenderTarget target, u32 width, u32 height)
{
    // The copy is reused while target and size stay the same; each split then overwrites the
    // regions it needs.
    if (gpu_handle_generation(ui->backdrop_copy.id) && ui->backdrop_copy_source.id == target.id &&
        ui->backdrop_copy_width == width && ui->backdrop_copy_height == height)
        return true;
    // The old copy may still be read by frames in flight; the GPU layer frees it after them.
    if (gpu_handle_generation(ui->backdrop_copy.id)) gpu_destroy_texture(ui->backdrop_copy);
    ui->backdrop_copy = gpu_make_target_copy_texture(target, width, height);
    ui->backdrop_copy_source = target;
    ui->backdrop_copy_width = width;
    ui->backdrop_copy_height = height;
    // After a failed creation the handle test at the top misses, so the next call tries again.
    return gpu_handle_generation(ui->backdrop_copy.id) != 0;
}

static GpuRenderTarget atlas_target(const char *name, u32 height)
{
    GpuRenderTargetDesc d{};
    d.name = name;
    d.width = UI_BACKDROP_ATLAS_WIDTH;
    d.height = height;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    return gpu_make_render_target(&d);
}

static bool atlas_ready(UISystem *ui)
{
    u32 h = ui->backdrop_atlas_height;
    if (!gpu_handle_generation(ui->backdrop_atlas.id)) {
        ui->backdrop_atlas = atlas_target("ui: backdrop atlas", h);
        ui->backdrop_blur = atlas_target("ui: backdrop blur", h);
        ui->backdrop_target_height = h;
    } else if (ui->backdrop_target_height < h) {
        // Jobs packed for h would draw past a target left smaller.
        if (!ui_resize_atlas_pair(ui->backdrop_atlas, ui->backdrop_blur, UI_BACKDROP_ATLAS_WIDTH, h)) return false;
        // Set only after the resize succeeded, so a failed one is tried again at the next split.
        ui->backdrop_target_height = h;
    }
    return gpu_handle_generation(ui->backdrop_atlas.id) && gpu_handle_generation(ui->backdrop_blur.id);
}

static void begin_atlas_pass(GpuRenderTarget target)
{
    GpuPassDesc p{};
    p.render_target = target;
    // Keeps the rest of the atlas. Jobs with sigma 0 skip the blur, so their downsampled pixels
    // must survive the second blur pass, as must the places of other splits.
    p.load_color = 1;
    gpu_begin_pass(&p);
}

static void job_rect(const UIBackdropJob &j, f32 out[4])
{
    out[0] = (f32)j.atlas_x;
    out[1] = (f32)j.atlas_y;
    out[2] = (f32)j.atlas_width;
    out[3] = (f32)j.atlas_height;
}

void ui_backdrop_blur_pass(UISystem *ui, u32 split, u32 direction)
{
    // Direction 0 goes from the atlas to backdrop_blur and direction 1 back, so the two must run
    // in that order and as a pair.
    GpuRenderTarget dst = direction == 0 ? ui->backdrop_blur : ui->backdrop_atlas;
    GpuRenderTarget src = direction == 0 ? ui->backdrop_atlas : ui->backdrop_blur;
    begin_atlas_pass(dst);
    gpu_apply_pipeline(ui->backdrop_blur_pipeline);
    GpuBindings bind{};
    bind.textures[0] = gpu_get_render_target_color(src, 0);
    bind.texture_count = 1;
    for (u32 i = 0; i < ui->backdrop_job_count; i++) {
        const UIBackdropJob &j = ui->backdrop_jobs[i];
        if (j.split != split || !j.copied || !(j.sigma > 0.0f)) continue;
        gpu_set_scissor((i32)j.atlas_x, (i32)j.atlas_y, (i32)j.atlas_width, (i32)j.atlas_height);
        f32 b0[8] = {(f32)UI_BACKDROP_ATLAS_WIDTH, (f32)ui->backdrop_atlas_height, 0.0f, 0.0f};
        job_rect(j, b0 + 4);
        f32 b1[8];
        job_rect(j, b1);
        b1[4] = direction == 0 ? 1.0f : 0.0f;
        b1[5] = direction == 0 ? 0.0f : 1.0f;
        b1[6] = j.sigma;
        // The blur reaches 3 sigma to each side, capped at 32 texels: sigma 2.45 gives ceil(7.35)
        // = 8, and the cap takes hold above about 10.7.
        b1[7] = fminf(ceilf(3.0f * j.sigma), 32.0f);
        gpu_apply_uniform_data(0, b0, sizeof b0);
        gpu_apply_uniform_data(1, b1, sizeof b1);
        gpu_apply_bindings(&bind);
        gpu_draw(6, 1);
    }
    gpu_end_pass();
}

static void downsample(UISystem *ui, u32 split)
{
    begin_atlas_pass(ui->backdrop_atlas);
    gpu_apply_pipeline(ui->backdrop_down_pipeline);
    GpuBindings bind{};
    bind.textures[0] = ui->backdrop_copy;
    bind.texture_count = 1;
    for (u32 i = 0; i < ui->backdrop_job_count; i++) {
        const UIBackdropJob &j = ui->backdrop_jobs[i];
        if (j.split != split || !j.copied) continue;
        gpu_set_scissor((i32)j.atlas_x, (i32)j.atlas_y, (i32)j.atlas_width, (i32)j.atlas_height);
        f32 b0[8] = {(f32)UI_BACKDROP_ATLAS_WIDTH, (f32)ui->backdrop_atlas_height, 0.0f, 0.0f};
        job_rect(j, b0 + 4);
        // The source region in target pixels, then its atlas place and the factor. A region 100
        // wide at factor 8 has (100 + 7) / 8 = 13 texels, the last only partly covered.
        const f32 b1[8] = {(f32)j.x,       (f32)j.y,       (f32)j.width,  (f32)j.height,
                           (f32)j.atlas_x, (f32)j.atlas_y, (f32)j.factor, 0.0f};
        gpu_apply_uniform_data(0, b0, sizeof b0);
        gpu_apply_uniform_data(1, b1, sizeof b1);
        gpu_apply_bindings(&bind);
        gpu_draw(6, 1);
    }
    gpu_end_pass();
}

// The renderer's output pass while the UI draws as its feature (its output is then what is
// copied), else the hooks of a caller that owns the pass.
static bool suspend_overlay(UISystem *ui, GpuRenderTarget *source)
{
    // The renderer reports the target behind its pass through source. The other hooks leave it
    // alone, so it stays ui->render_target.
    if (ui->renderer && ui->renderer_suspend) return ui->renderer_suspend(ui->renderer, source) != 0;
    return g_overlay.suspend && g_overlay.suspend(g_overlay.user);
}

static void resume_overlay(UISystem *ui)
{
    // Tests the same condition as suspend_overlay, so whoever ended the pass reopens it.
    // renderer_resume is called untested and must be set whenever renderer_suspend is.
    if (ui->renderer && ui->renderer_suspend) ui->renderer_resume(ui->renderer);
    else if (g_overlay.resume) g_overlay.resume(g_overlay.user);
}

void ui_render_backdrop_filters(UISystem *ui, u32 split, bool split_pass, const f32 scissor[4])
{
    if (ui->pass_kind != UI_PASS_RENDERER_FEATURE) {
        ui_backdrop_warn(ui, UI_BACKDROP_WARN_PASS,
                         "ui_render inside a pass the UI does not own cannot split it (use ui_end_frame or "
                         "ui_system_attach_to_renderer); drawn without it");
        return;
    }
    // Both pipelines must report status 1. Only status 2 warns; with other values the split is
    // skipped silently. This is settled before the suspend, so the pass stays untouched.
    u32 down = gpu_pipeline_status(ui->backdrop_down_pipeline), blur = gpu_pipeline_status(ui->backdrop_blur_pipeline);
    if (down != 1 || blur != 1) {
        if (down == 2 || blur == 2)
            ui_backdrop_warn(ui, UI_BACKDROP_WARN_COPY, "its pipelines failed to compile; drawn without it");
        return;
    }
    GpuRenderTarget source = ui->render_target;
    // Without split_pass the pass is neither ended nor reopened here, and the scissor is not put
    // back.
    if (split_pass && !suspend_overlay(ui, &source)) return;

    u32 width, height;
    // A target without a generation stands for the swapchain, whose size is worked out from the UI
    // size: 1280 at ratio 1.5 gives 1920.
    bool offscreen = gpu_handle_generation(source.id) != 0;
    if (offscreen) {
        GpuRenderTargetExtent e = gpu_get_render_target_extent(source, 0);
        width = (u32)e.width, height = (u32)e.height;
    } else {
        width = (u32)((f32)ui->width * ui->pixel_ratio), height = (u32)((f32)ui->height * ui->pixel_ratio);
        if (!ui->backdrop_filters)
            ui_backdrop_warn(ui, UI_BACKDROP_WARN_SWAPCHAIN,
                             "on the swapchain it needs UIInitDesc.backdrop_filters (metal draws without it)");
    }
    u32 copied = 0, blurred = 0;
    if (ui_backdrop_copy_texture(ui, source, width, height)) {
        for (u32 i = 0; i < ui->backdrop_job_count; i++) {
            UIBackdropJob &j = ui->backdrop_jobs[i];
            if (j.split != split) continue;
            // The sums are taken in 64 bits so they cannot wrap. A region that reaches past the
            // target is refused whole, not clipped.
            bool inside = (u64)j.x + j.width <= width && (u64)j.y + j.height <= height;
            j.copied = inside && gpu_copy_target_to_texture(ui->backdrop_copy, source, j.x, j.y, j.width, j.height);
            if (!j.copied) {
                ui_backdrop_warn(ui, UI_BACKDROP_WARN_COPY,
                                 "the target cannot be copied (multisampled, headless, or a metal swapchain without "
                                 "UIInitDesc.backdrop_filters); drawn without it");
                continue;
            }
            copied++;
            if (j.sigma > 0.0f) blurred++;
        }
    }
    if (copied && atlas_ready(ui)) {
        downsample(ui, split);
        if (blurred) {
            ui_backdrop_blur_pass(ui, split, 0);
            ui_backdrop_blur_pass(ui, split, 1);
        }
    }
    // Nothing returns between the suspend and here, so the pass is resumed even if every copy
    // failed. The atlas passes set their own scissors, so the caller's is put back.
    if (split_pass) {
        resume_overlay(ui);
        gpu_set_scissor((i32)scissor[0], (i32)scissor[1], (i32)scissor[2], (i32)scissor[3]);
    }
}
