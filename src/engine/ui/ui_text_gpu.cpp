// ui_text_gpu.cpp: the text pipelines, glyph and wide-shadow item execution, and the
// text-shadow prepass (coverage into the R8 atlas, then a Gaussian each way).
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_text.h"
#include "jx_ui_shaders.h"

#include <math.h>
#include <string.h>

// Builds the GPU pipelines for text and turns recorded text items into draws. A glyph item gets
// its batch appended to the shared glyph buffer before it draws, while a wide shadow is a single
// quad that samples the shadow atlas. The prepass fills that atlas beforehand: planned jobs are
// drawn as coverage, blurred along x into a second target, then along y back into the first. It
// must run after the jobs are planned and before the shadow items execute, and it leaves its
// outcome in text_shadow_rendered.
static void set_code(GpuPipelineDesc *d, const char *vs, const char *fs)
{
    const JxShaderCode *v = jx_shaders_jx_ui(vs), *f = jx_shaders_jx_ui(fs);
    d->vs_code = v->words;
    d->vs_code_len = v->size;
    d->fs_code = f->words;
    d->fs_code_len = f->size;
}

// Fills in what the text pipelines share: one fragment texture with one sampler, no culling, and
// the target settings taken from the shape. The caller sets shaders, uniform blocks and buffers
// itself.
static void finish(GpuPipelineDesc *d, const UIOutputShape *shape, GpuSamplerType sampler, bool blend)
{
    d->texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
    d->texture_binding_count = 1;
    d->sampler_bindings[0] = {GPU_STAGE_FRAGMENT, sampler, 0, 0};
    d->sampler_binding_count = 1;
    d->cull_mode = GPU_CULL_NONE;
    // Colour blends with straight alpha, but alpha accumulates as coverage: a source alpha of 0.5
    // over a stored 0.5 gives 0.5 + 0.5 * 0.5 = 0.75. Without blending, a pass overwrites the
    // texels it draws, which the blur relies on.
    if (blend)
        d->blend = GpuBlendState{1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                                 GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
    ui_apply_output_shape(shape, d);
}

// Glyphs: the 48-byte draw block, the 192-byte text block, _Glyphs and _ClipPaths, the page.
static GpuPipeline glyph_pipeline(const char *name, const char *vs, const UIOutputShape *shape)
{
    GpuPipelineDesc d{};
    d.name = name;
    set_code(&d, vs, "ui_text.frag");
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 48, 0, 0, 0};
    d.uniform_blocks[1] = {GPU_STAGE_FRAGMENT, (u32)sizeof(UITextUniforms), 1, 0, 0};
    d.uniform_block_count = 2;
    d.srv_buffers[0] = {GPU_STAGE_VERTEX, 0, 1, (u32)sizeof(UIGlyphInstance), 0};
    d.srv_buffers[1] = {GPU_STAGE_FRAGMENT, 1, 1, UI_CLIP_PATH_RECORD_BYTES, 0};
    d.srv_buffer_count = 2;
    finish(&d, shape, GPU_SAMPLER_LINEAR_CLAMP, true);
    return gpu_make_pipeline(&d);
}

// Wide shadows: the 64-byte quad block, the 32-byte colour block, _ClipPaths, the atlas.
static GpuPipeline shadow_quad_pipeline(const char *name, const UIOutputShape *shape)
{
    GpuPipelineDesc d{};
    d.name = name;
    set_code(&d, "ui_text_shadow.vert", "ui_text_shadow.frag");
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 64, 0, 0, 0};
    d.uniform_blocks[1] = {GPU_STAGE_FRAGMENT, 32, 1, 0, 0};
    d.uniform_block_count = 2;
    d.srv_buffers[0] = {GPU_STAGE_FRAGMENT, 1, 1, UI_CLIP_PATH_RECORD_BYTES, 0};
    d.srv_buffer_count = 1;
    finish(&d, shape, GPU_SAMPLER_LINEAR_CLAMP, true);
    return gpu_make_pipeline(&d);
}

// Both blur directions use this one pipeline, since the direction arrives in the second uniform
// block. Nearest sampling reads whole texels, and the target is R8 like the atlas.
static GpuPipeline blur_pipeline()
{
    GpuPipelineDesc d{};
    d.name = "ui_shadow_blur";
    set_code(&d, "ui_layer.vert", "ui_shadow_blur.frag");
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 32, 0, 0, 0};
    d.uniform_blocks[1] = {GPU_STAGE_FRAGMENT, 32, 1, 0, 0};
    d.uniform_block_count = 2;
    const UIOutputShape r8 = ui_output_shape_plain(GPU_TEXTURE_FORMAT_R8);
    finish(&d, &r8, GPU_SAMPLER_NEAREST, false);
    return gpu_make_pipeline(&d);
}

GpuPipeline ui_text_pipeline(const UIOutputShape *shape, bool shadow, const char *name)
{
    return shadow ? shadow_quad_pipeline(name, shape) : glyph_pipeline(name, "ui_text.vert", shape);
}

// ui->output_shape must be settled before this runs, because the two on-screen pipelines are built
// from it. The coverage and blur pipelines draw into the R8 atlas pair and do not depend on it.
void ui_create_text_pipelines(UISystem *ui)
{
    ui->text_pipeline = ui_text_pipeline(&ui->output_shape, false, "ui_text");
    ui->text_shadow_pipeline = ui_text_pipeline(&ui->output_shape, true, "ui_text_shadow");
    const UIOutputShape r8 = ui_output_shape_plain(GPU_TEXTURE_FORMAT_R8);
    ui->text_coverage_pipeline = glyph_pipeline("ui_text_coverage", "ui_text_coverage.vert", &r8);
    ui->shadow_blur_pipeline = blur_pipeline();
}

// The buffer bound for _ClipPaths: the clip paths when written this GPU frame, else any buffer
// that was (no draw of the frame refers to a clip path then).
static GpuBuffer clip_paths_or(const UISystem *ui, GpuBuffer other)
{
    return ui->clip_paths.last_write == gpu_get_frame_index() ? ui->clip_paths.buffer : other;
}

// Makes sure the batch is in the GPU glyph buffer and b->offset says where. Returns false for an
// index out of range or a batch that did not fit, and the caller then skips the draw.
static bool upload_glyph_batch(UISystem *ui, u32 index)
{
    UIDrawFrame *f = ui->draw;
    UITextState *t = ui->text_state;
    if (index >= t->batch_count) return false;
    UIGlyphBatch *b = &t->batches[index];
    if (b->dropped) return false;
    // Consecutive items of one batch share a single upload. Coming back to a batch after another
    // one was uploaded appends it again and moves b->offset, so the offset has to be read after
    // this call.
    if (f->last_glyph_batch == (i32)index && b->uploaded) return true;
    u32 bytes = b->count * (u32)sizeof(UIGlyphInstance);
    if (ui_glyph_buffer_overflows(ui, bytes)) {
        // Marking the batch dropped makes its remaining items fail at once instead of trying the
        // overflow test again; ui->dropped_batch records the loss for the whole UI.
        b->dropped = 1;
        ui->dropped_batch = 1;
        return false;
    }
    // The append returns a byte offset, while the shader indexes whole instances, hence the
    // division.
    b->offset = gpu_append_buffer(ui->glyphs.buffer, t->glyphs + b->first, bytes) / (u32)sizeof(UIGlyphInstance);
    b->uploaded = 1;
    f->last_glyph_batch = (i32)index;
    return true;
}

// Draws one recorded item into the open pass. size and origin describe the target being drawn
// into, so they are filled in here and not when the item is recorded. An item whose pipeline is
// not ready is skipped without an error.
void ui_execute_text_item(UISystem *ui, const UILayerItem *item, bool layer_pass, const f32 origin[2],
                          const f32 size[2])
{
    UILayerState *s = ui->layer_state;
    if (item->kind == 1) {
        if (!upload_glyph_batch(ui, item->batch)) return;
        const UIGlyphBatch &b = ui->text_state->batches[item->batch];
        GpuPipeline p = layer_pass && s ? s->text_layer : ui->text_pipeline;
        if (gpu_pipeline_status(p) != 1) return;
        gpu_apply_pipeline(p);
        const u8 *data = (const u8 *)item->data;
        // The last four values are a scale of 1 and a shift of 0, the slots where ui_draw_coverage
        // puts its atlas map.
        f32 block[12] = {size[0], size[1], 0.0f, 0.0f, 0.0f, 0.0f, origin[0], origin[1], 1.0f, 1.0f, 0.0f, 0.0f};
        // item->first counts in the CPU glyph list, so it is rebased onto the uploaded copy. With
        // a batch starting at 100, uploaded at 40, an item starting at 112 draws from 40 + 112 -
        // 100 = 52.
        u32 first = b.offset + item->first - b.first;
        // The index is copied as raw bits, so the slot holds an integer inside a float array and
        // no numeric conversion takes place.
        memcpy(&block[2], &first, 4);
        // The glyph offset sits right behind the uniforms in the item data, where
        // ui_record_text_item put it.
        memcpy(&block[4], data + sizeof(UITextUniforms), 8);
        gpu_apply_uniform_data(0, block, sizeof block);
        gpu_apply_uniform_data(1, data, sizeof(UITextUniforms));
        GpuBindings bind{};
        bind.srv_buffers[0] = ui->glyphs.buffer;
        bind.srv_buffers[1] = clip_paths_or(ui, ui->glyphs.buffer);
        bind.srv_buffer_count = 2;
        bind.textures[0] = item->texture;
        bind.texture_count = 1;
        gpu_apply_bindings(&bind);
        gpu_draw(6, item->count);
    } else if (item->kind == 2) {
        GpuPipeline p = layer_pass && s ? s->text_shadow_layer : ui->text_shadow_pipeline;
        // Besides the pipeline, the atlas must exist, because its colour texture is bound below.
        if (gpu_pipeline_status(p) != 1 || !gpu_handle_generation(ui->text_shadow_atlas.id)) return;
        gpu_apply_pipeline(p);
        f32 quad[16];
        memcpy(quad, item->data, sizeof quad);
        // The first four floats were recorded as zeros and are replaced in a local copy, leaving
        // the item data untouched.
        quad[0] = size[0];
        quad[1] = size[1];
        quad[2] = origin[0];
        quad[3] = origin[1];
        gpu_apply_uniform_data(0, quad, sizeof quad);
        gpu_apply_uniform_data(1, (const f32 *)item->data + 16, 32);
        GpuBindings bind{};
        // The prepass wrote glyphs this frame, so the glyph buffer is bindable.
        bind.srv_buffers[0] = clip_paths_or(ui, ui->glyphs.buffer);
        bind.srv_buffer_count = 1;
        bind.textures[0] = gpu_get_render_target_color(ui->text_shadow_atlas, 0);
        bind.texture_count = 1;
        gpu_apply_bindings(&bind);
        gpu_draw(6, 1);
    }
}

// Draws glyphs straight into the atlas pass that is open, without recording an item. first goes to
// the shader as given, so it must already be an index into the GPU glyph buffer. The pipeline
// status is not tested here; the prepass does that before it begins.
void ui_draw_coverage(UISystem *ui, const UITextDraw *draw, GpuTexture page, u32 first, u32 count,
                      const UITextUniforms *uniforms, const f32 offset[2])
{
    gpu_apply_pipeline(ui->text_coverage_pipeline);
    f32 block[12] = {draw->atlas_size[0], draw->atlas_size[1], 0.0f, 0.0f, offset[0], offset[1], 0.0f, 0.0f,
                     draw->map[0],        draw->map[1],        draw->map[2], draw->map[3]};
    memcpy(&block[2], &first, 4);
    gpu_apply_uniform_data(0, block, sizeof block);
    gpu_apply_uniform_data(1, uniforms, sizeof *uniforms);
    GpuBindings bind{};
    bind.srv_buffers[0] = ui->glyphs.buffer;
    bind.srv_buffers[1] = clip_paths_or(ui, ui->glyphs.buffer);
    bind.srv_buffer_count = 2;
    bind.textures[0] = page;
    bind.texture_count = 1;
    gpu_apply_bindings(&bind);
    gpu_draw(6, count);
}

// ---- The prepass ---------------------------------------------------------------------------

static GpuRenderTarget atlas_target(const char *name, u32 height)
{
    GpuRenderTargetDesc d{};
    d.name = name;
    d.width = UI_TEXT_SHADOW_ATLAS_WIDTH;
    d.height = height;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R8;
    return gpu_make_render_target(&d);
}

// Creates the atlas and its blur partner together, or grows both to the height asked for. A
// smaller request keeps the larger pair. The stored height changes only once the targets have it,
// since texture coordinates are divided by it.
static bool atlas_ready(UISystem *ui, u32 height)
{
    if (!gpu_handle_generation(ui->text_shadow_atlas.id) || !gpu_handle_generation(ui->text_shadow_blur.id)) {
        ui->text_shadow_atlas = atlas_target("ui: text-shadow atlas", height);
        ui->text_shadow_blur = atlas_target("ui: text-shadow blur", height);
        ui->text_shadow_atlas_height = height;
    } else if (ui->text_shadow_atlas_height < height) {
        // Jobs packed for the height would draw past a target left smaller.
        if (!ui_resize_atlas_pair(ui->text_shadow_atlas, ui->text_shadow_blur, UI_TEXT_SHADOW_ATLAS_WIDTH, height))
            return false;
        ui->text_shadow_atlas_height = height;
    }
    return gpu_handle_generation(ui->text_shadow_atlas.id) && gpu_handle_generation(ui->text_shadow_blur.id);
}

// Runs one direction of the blur over the job rectangles, reading source and writing dest, which
// must be different targets. The barrier comes before the pass so that the coverage or the first
// blur is readable by the shader.
static void blur_pass(UISystem *ui, GpuRenderTarget source, GpuRenderTarget dest, u32 dx, u32 dy)
{
    gpu_texture_barrier(gpu_get_render_target_color(source, 0), GPU_USAGE_SHADER_READ);
    GpuPassDesc pass{};
    pass.render_target = dest;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(ui->shadow_blur_pipeline);
    GpuBindings bind{};
    bind.textures[0] = gpu_get_render_target_color(source, 0);
    bind.texture_count = 1;
    f32 a = (f32)ui->text_shadow_atlas_height;
    for (u32 i = 0; i < ui->text_shadow_job_count; i++) {
        const UITextShadowJob &j = ui->text_shadow_jobs[i];
        // The scissor keeps a job's output out of its neighbours in the atlas.
        gpu_set_scissor((i32)j.atlas_x, (i32)j.atlas_y, (i32)j.atlas_width, (i32)j.atlas_height);
        const f32 area[8] = {(f32)UI_TEXT_SHADOW_ATLAS_WIDTH, a, 0.0f, 0.0f, (f32)j.atlas_x, (f32)j.atlas_y,
                             (f32)j.atlas_width, (f32)j.atlas_height};
        // The first four values are the first and last texel of the job, both inclusive: x 10 with
        // width 100 gives 10 and 109. Sigma has a floor of 0.01 so it cannot be zero, and the
        // reach is three sigmas capped at 32, so sigma 2.5 gives 8 and sigma 12 gives 32 instead
        // of 36.
        const f32 blur[8] = {(f32)j.atlas_x, (f32)j.atlas_y, (f32)(j.atlas_x + j.atlas_width - 1),
                             (f32)(j.atlas_y + j.atlas_height - 1), (f32)dx, (f32)dy, fmaxf(j.sigma, 0.01f),
                             fminf(ceilf(3.0f * j.sigma), 32.0f)};
        gpu_apply_uniform_data(0, area, sizeof area);
        gpu_apply_uniform_data(1, blur, sizeof blur);
        gpu_apply_bindings(&bind);
        gpu_draw(6, 1);
    }
    gpu_end_pass();
}

// Renders the planned jobs into the atlas. With no jobs it returns before touching any state.
void ui_text_shadow_prepass(UISystem *ui)
{
    if (!ui || !ui->initialised || !ui->text_shadow_job_count) return;
    // Set before the early returns, so that a failure below leaves the shadows skipped quietly;
    // the warning about a missing prepass is reserved for UI_TEXT_SHADOW_NOT_RUN.
    ui->text_shadow_rendered = UI_TEXT_SHADOW_UNUSABLE;
    if (gpu_pipeline_status(ui->text_coverage_pipeline) != 1 || gpu_pipeline_status(ui->shadow_blur_pipeline) != 1)
        return;
    // Doubling from 256 keeps resizes rare: a needed height of 600 asks for 1024, if the maximum
    // allows it, and small changes between frames stay within that.
    u32 height = 256;
    while (height < ui->text_shadow_needed_height && height < UI_TEXT_SHADOW_ATLAS_MAX_HEIGHT) height *= 2;
    if (!atlas_ready(ui, height)) return;

    UITextState *t = ui->text_state;
    // The matrix and the clip belong to the normal drawing state. They are saved here and put back
    // after the blur.
    f32 matrix[4];
    memcpy(matrix, t->matrix, sizeof matrix);
    f32 clip = ui->text_clip;
    // Must be cleared before ui_text_draw_context, which copies text_clip into the draw. The clip
    // applies when the shadow quad is drawn, not to its coverage.
    ui->text_clip = 0.0f;
    GpuPassDesc pass{};
    pass.render_target = ui->text_shadow_atlas;
    gpu_begin_pass(&pass);
    const f32 atlas_size[2] = {(f32)UI_TEXT_SHADOW_ATLAS_WIDTH, (f32)ui->text_shadow_atlas_height};
    for (u32 i = 0; i < ui->text_shadow_job_count; i++) {
        const UITextShadowJob &j = ui->text_shadow_jobs[i];
        if (j.command >= (u32)ui->commands.length) continue;
        const LayoutRenderCommand *c = &ui->commands.internal_array[j.command];
        UIResolvedFont font = ui_resolve_text_font(ui, c->render_data.text.font_id, nullptr);
        if (!font.slot) continue;
        UITextDraw draw = ui_text_draw_context(ui, c, j.command, font.slot, atlas_size);
        // Sends the glyph groups to the coverage draw instead of recording shadow, outline and
        // fill items.
        draw.direct = 1;
        // Scale and shift that take the job's region to its atlas rectangle. With inv_scale 0.5,
        // region_x 200 and atlas_x 10 the shift is 10 - 100 = -90, so pixel 200 lands on 100 - 90
        // = 10.
        const f32 map[4] = {j.inv_scale, j.inv_scale, (f32)j.atlas_x - j.region_x * j.inv_scale,
                            (f32)j.atlas_y - j.region_y * j.inv_scale};
        memcpy(draw.map, map, sizeof map);
        gpu_set_scissor((i32)j.atlas_x, (i32)j.atlas_y, (i32)j.atlas_width, (i32)j.atlas_height);
        ui_draw_text_command(ui, c, &font, &draw);
    }
    gpu_end_pass();
    // The order matters: the second pass ends in text_shadow_atlas, the texture that the shadow
    // items bind.
    blur_pass(ui, ui->text_shadow_atlas, ui->text_shadow_blur, 1, 0);
    blur_pass(ui, ui->text_shadow_blur, ui->text_shadow_atlas, 0, 1);
    gpu_texture_barrier(gpu_get_render_target_color(ui->text_shadow_atlas, 0), GPU_USAGE_SHADER_READ);
    memcpy(t->matrix, matrix, sizeof matrix);
    ui->text_clip = clip;
    ui->text_shadow_rendered = UI_TEXT_SHADOW_RENDERED;
}
