// ui_layers.cpp: the UI's pipelines, item execution, the layer cache and its composite, and
// the renderer feature's callbacks. Lane 0 only, where the renderer records.
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_paint.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_text.h"
#include "jx_ui_shaders.h"

#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Draws a frame's UI either straight into the output or through half-float layer textures that
// outlive the frame, so that only changed areas are drawn again. ui_feature_prepare builds the
// layers in passes of their own; ui_feature_draw then composites them in group order, with the
// items marked immediate drawn in between. ui_execute_item serves both routes and differs only in
// pipelines, origin and scissor. When layers were not built, ui_render draws the commands
// directly. UILayerState carries targets, regions and content hashes to the next frame, and
// ui_render empties the command list, so building has to come before rendering.
void ui_execute_item(UISystem *ui, const UILayerItem *item, bool layer_pass, const UIRect *dirty);

static const char *const k_quad_shaders[UI_QUAD_PIPELINE_COUNT] = {
    "ui_quad.frag",         "ui_quad_surface.frag", "ui_quad_surface_clip.frag", "ui_quad_surface_paint.frag",
    "ui_quad_surface_clip_paint.frag", "ui_quad_shadow.frag", "ui_quad_shadow_clip.frag",
};
static const char *const k_quad_names[UI_QUAD_PIPELINE_COUNT] = {
    "ui_quad",          "ui_quad_surface", "ui_quad_surface_clip", "ui_quad_surface_paint", "ui_quad_surface_clip_paint",
    "ui_quad_shadow",   "ui_quad_shadow_clip",
};

// Both names must be among the built UI shaders, because the lookup results are dereferenced at
// once. The descriptor points at the shader words and does not copy them.
static void set_code(GpuPipelineDesc *d, const char *vs, const char *fs)
{
    const JxShaderCode *v = jx_shaders_jx_ui(vs), *f = jx_shaders_jx_ui(fs);
    d->vs_code = v->words;
    d->vs_code_len = v->size;
    d->fs_code = f->words;
    d->fs_code_len = f->size;
}

// Colour differs by mode, alpha does not. Straight-alpha red at 0.5 over an empty layer leaves
// colour 1 x 0.5 = 0.5 and alpha 0.5, which is premultiplied. The composite therefore has to use
// the premultiplied form: scaling by alpha again would give 0.25 and darken every translucent
// edge.
static GpuBlendState blend_of(bool premultiplied)
{
    return GpuBlendState{1, premultiplied ? GPU_BLEND_ONE : GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA,
                         GPU_BLEND_OP_ADD, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
}

static GpuPipeline quad_pipeline(const char *name, const char *fs, const UIOutputShape *shape)
{
    GpuPipelineDesc d{};
    d.name = name;
    set_code(&d, "ui_quad.vert", fs);
    // 32 bytes are the eight floats ui_execute_item uploads: target size, first quad index, a
    // spare, origin and two more spares. The two must change together.
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 32, 0, 0, 0};
    d.uniform_block_count = 1;
    // Slots 0, 1 and 2 are quads, clip paths and paints, the order in which ui_execute_item binds
    // them.
    for (u32 i = 0; i < 3; i++) d.srv_buffers[i] = {GPU_STAGE_VERTEX_FRAGMENT, i, 1, i == 0 ? 128u : i == 1 ? 112u : 144u, 0};
    d.srv_buffer_count = 3;
    d.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
    d.texture_bindings[1] = {GPU_STAGE_FRAGMENT, 1, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
    d.texture_binding_count = 2;
    d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_LINEAR_CLAMP, 0, 0};
    d.sampler_binding_count = 1;
    d.cull_mode = GPU_CULL_NONE;
    d.blend = blend_of(false);
    ui_apply_output_shape(shape, &d);
    return gpu_make_pipeline(&d);
}

// Serves two uses: the clear, with neither blending nor texture, and the composite, with both. The
// clear must not blend, since blending a transparent colour would leave the old pixels in place.
static GpuPipeline layer_pipeline(const char *name, const char *fs, const UIOutputShape *shape, bool blend, bool texture)
{
    GpuPipelineDesc d{};
    d.name = name;
    set_code(&d, "ui_layer.vert", fs);
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 32, 0, 0, 0};
    d.uniform_block_count = 1;
    if (texture) {
        d.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
        d.texture_binding_count = 1;
        // Nearest is enough because a layer texel lands on exactly one output pixel; the composite
        // never scales.
        d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_NEAREST, 0, 0};
        d.sampler_binding_count = 1;
    }
    d.cull_mode = GPU_CULL_NONE;
    if (blend) d.blend = blend_of(true);
    ui_apply_output_shape(shape, &d);
    return gpu_make_pipeline(&d);
}

UIOutputShape ui_output_shape_plain(GpuTextureFormat format)
{
    UIOutputShape s{};
    s.color_format = format;
    s.sample_count = 1;
    s.no_depth = 1;
    return s;
}

// A target without a live handle means the swapchain. RGBA8 is then only the recorded format, as
// ui_apply_output_shape declares no colour attachment for it.
UIOutputShape ui_output_shape_of_target(GpuRenderTarget target)
{
    if (gpu_handle_generation(target.id)) return ui_output_shape_plain(gpu_get_render_target_format(target, 0));
    UIOutputShape s = ui_output_shape_plain(GPU_TEXTURE_FORMAT_RGBA8);
    s.swapchain = 1;
    return s;
}

// Each field of the shape that affects a pipeline has to be copied here; one left out would make
// ui_follow_output_shape rebuild pipelines that come out the same. Depth test and write stay off
// whatever the depth format, so UI order is draw order.
void ui_apply_output_shape(const UIOutputShape *s, GpuPipelineDesc *d)
{
    d->color_attachment_count = s->swapchain ? 0 : 1;
    d->color_formats[0] = s->color_format;
    d->sample_count = s->sample_count;
    d->no_depth = s->no_depth;
    d->depth_format = s->depth_format;
    d->depth_test = 0;
    d->depth_write = 0;
    d->view_count = s->view_count;
    d->tile_pass = s->tile_pass;
    d->tile_stage = s->tile_stage;
    d->tile_format = s->tile_format;
    d->tile_coverage = s->tile_coverage;
    d->tile_resolve = s->tile_resolve;
}

// Reads ui->output_shape, so the shape must be stored first. It overwrites the handles without
// destroying them; ui_follow_output_shape frees the old ones before calling.
static void make_output_pipelines(UISystem *ui)
{
    for (u32 i = 0; i < UI_QUAD_PIPELINE_COUNT; i++)
        ui->quad_pipelines[i] = quad_pipeline(k_quad_names[i], k_quad_shaders[i], &ui->output_shape);
    ui->color_format = ui->output_shape.color_format;
}

// Called each frame from both feature callbacks, and returns at once while the shape is unchanged.
// The whole struct is compared as bytes, so a new field takes part without an edit here.
void ui_follow_output_shape(UISystem *ui, const UIOutputShape *shape)
{
    if (memcmp(&ui->output_shape, shape, sizeof *shape) == 0) return;
    ui->output_shape = *shape;
    ui->output_rebuilds++;
    for (GpuPipeline &p : ui->quad_pipelines) {
        if (gpu_handle_generation(p.id)) gpu_destroy_pipeline(p);
    }
    if (gpu_handle_generation(ui->text_pipeline.id)) gpu_destroy_pipeline(ui->text_pipeline);
    if (gpu_handle_generation(ui->text_shadow_pipeline.id)) gpu_destroy_pipeline(ui->text_shadow_pipeline);
    make_output_pipelines(ui);
    ui->text_pipeline = ui_text_pipeline(shape, false, "ui_text");
    ui->text_shadow_pipeline = ui_text_pipeline(shape, true, "ui_text_shadow");
    UILayerState *s = ui->layer_state;
    // Of the layer pipelines only the composite writes to the output; the others draw into RGBA16F
    // layers and survive a change of shape. Before the first layer build there is nothing to
    // replace, since ui_create_layer_pipelines will use the current shape.
    if (s && s->pipelines_made) {
        if (gpu_handle_generation(s->composite.id)) gpu_destroy_pipeline(s->composite);
        s->composite = layer_pipeline("ui_layer_composite", "ui_layer_composite.frag", shape, true, true);
    }
}

// Layer pipelines are not made here but by the first ui_build_layers that has commands to draw.
void ui_create_pipelines(UISystem *ui)
{
    ui->output_shape = ui_output_shape_of_target(ui->render_target);
    make_output_pipelines(ui);
    ui_create_text_pipelines(ui);
}

// Made on first use and null when the arena has no room. A drawing_layer of -1 means no layer pass
// is open.
static UILayerState *layer_state(UISystem *ui)
{
    if (!ui->layer_state) {
        ui->layer_state = (UILayerState *)arena_alloc(ui->arena, sizeof(UILayerState), 16, 1);
        if (ui->layer_state) ui->layer_state->drawing_layer = -1;
    }
    return ui->layer_state;
}

// Creates the pipelines once and then only polls them; until this returns true, ui_render draws
// the commands directly. Of the quad variants only the first is waited for, since ui_execute_item
// falls back to it for the rest.
bool ui_create_layer_pipelines(UISystem *ui)
{
    UILayerState *s = layer_state(ui);
    if (!s) return false;
    if (!s->pipelines_made) {
        s->pipelines_made = 1;
        const UIOutputShape layer = ui_output_shape_plain(GPU_TEXTURE_FORMAT_RGBA16F);
        for (u32 i = 0; i < UI_QUAD_PIPELINE_COUNT; i++)
            s->quad_layer[i] = quad_pipeline("ui_quad_layer", k_quad_shaders[i], &layer);
        s->text_layer = ui_text_pipeline(&layer, false, "ui_text_layer");
        s->text_shadow_layer = ui_text_pipeline(&layer, true, "ui_text_shadow_layer");
        s->clear = layer_pipeline("ui_layer_clear", "ui_layer_clear.frag", &layer, false, false);
        s->composite = layer_pipeline("ui_layer_composite", "ui_layer_composite.frag", &ui->output_shape, true, true);
    }
    return gpu_pipeline_status(s->quad_layer[0]) == 1 && gpu_pipeline_status(s->text_layer) == 1 &&
           gpu_pipeline_status(s->text_shadow_layer) == 1 && gpu_pipeline_status(s->clear) == 1 &&
           gpu_pipeline_status(s->composite) == 1;
}

// A real scissor has no negative width, so -1 matches none and the next set_scissor_cached reaches
// the GPU. Needed whenever the pass changes or other code may have set a scissor.
static void reset_scissor_cache(UILayerState *s)
{
    for (f32 &v : s->last_scissor) v = -1.0f;
}

static void set_scissor_cached(UISystem *ui, f32 x, f32 y, f32 w, f32 h)
{
    UILayerState *s = layer_state(ui);
    const f32 next[4] = {x, y, w, h};
    if (s && memcmp(s->last_scissor, next, sizeof next) == 0) return;
    if (s) memcpy(s->last_scissor, next, sizeof next);
    gpu_set_scissor((i32)x, (i32)y, (i32)w, (i32)h);
}

// A buffer with nothing written this frame has no bytes to bind; no quad of the frame refers
// to it then, so the quad buffer stands in.
static GpuBuffer written_or_quads(const UISystem *ui, const UIBuffer *b)
{
    return b->last_write == gpu_get_frame_index() ? b->buffer : ui->quads.buffer;
}

// Draws one recorded item. In a layer pass, drawing_layer must name the open layer and dirty must
// be a rectangle in output pixels; otherwise dirty is unused and may be null.
void ui_execute_item(UISystem *ui, const UILayerItem *item, bool layer_pass, const UIRect *dirty)
{
    UILayerState *s = layer_state(ui);
    f32 ox = 0.0f, oy = 0.0f, tw = (f32)ui->width * ui->pixel_ratio, th = (f32)ui->height * ui->pixel_ratio;
    if (layer_pass) {
        UIRect region = s->regions[s->drawing_layer];
        ox = region.x0, oy = region.y0, tw = region.x1 - region.x0, th = region.y1 - region.y0;
        // Truncating before the intersection keeps the edges on whole pixels. A scissor from 10.6
        // with width 20 becomes 10 to 30; cut by a dirty rectangle from 16 to 64 it is 16 to 30,
        // and in a region starting at 8 it is set at x 8 with width 14.
        f32 x0 = fmaxf(truncf(item->scissor[0]), dirty->x0), y0 = fmaxf(truncf(item->scissor[1]), dirty->y0);
        f32 x1 = fminf(truncf(item->scissor[0] + item->scissor[2]), dirty->x1);
        f32 y1 = fminf(truncf(item->scissor[1] + item->scissor[3]), dirty->y1);
        if (x1 <= x0 || y1 <= y0) return;
        set_scissor_cached(ui, x0 - ox, y0 - oy, x1 - x0, y1 - y0);
    } else {
        set_scissor_cached(ui, item->scissor[0], item->scissor[1], item->scissor[2], item->scissor[3]);
    }
    if (item->kind == 0) {
        // An item whose batch could not be uploaded is skipped, as its quads are not in the
        // buffer.
        if (!ui_upload_quad_batch(ui, item->batch)) return;
        const UIQuadBatch *b = &ui->draw->batches[item->batch];
        GpuPipeline p = layer_pass ? s->quad_layer[item->variant] : ui->quad_pipelines[item->variant];
        // Variants beyond the first may still be compiling, so the item is drawn with variant 0
        // for now.
        if (gpu_pipeline_status(p) != 1) p = layer_pass ? s->quad_layer[0] : ui->quad_pipelines[0];
        gpu_apply_pipeline(p);
        // The third value turns the item's quad number into a position in the uploaded buffer:
        // with a batch starting at quad 40 and uploaded at offset 100, an item starting at quad 46
        // reads from 106.
        const f32 params[8] = {tw, th, (f32)(b->offset + item->first - b->first), 0.0f, ox, oy, 0.0f, 0.0f};
        gpu_apply_uniform_data(0, params, sizeof params);
        GpuBindings bind{};
        bind.srv_buffers[0] = ui->quads.buffer;
        bind.srv_buffers[1] = written_or_quads(ui, &ui->clip_paths);
        bind.srv_buffers[2] = written_or_quads(ui, &ui->paints);
        bind.srv_buffer_count = 3;
        bind.textures[0] = item->texture;
        // The pipeline declares two textures, so the white texture fills the second slot when no
        // backdrop was filtered this frame.
        bool atlas = ui->backdrop_job_count && gpu_handle_generation(ui->backdrop_atlas.id);
        bind.textures[1] = atlas ? gpu_get_render_target_color(ui->backdrop_atlas, 0) : ui->white_texture;
        bind.texture_count = 2;
        gpu_apply_bindings(&bind);
        gpu_draw(item->vertices, item->count);
    } else if (item->kind == 1 || item->kind == 2) {
        const f32 origin[2] = {ox, oy}, size[2] = {tw, th};
        ui_execute_text_item(ui, item, layer_pass, origin, size);
    } else if (item->kind == 3) {
        const UICustomPaintItem *r = (const UICustomPaintItem *)item->data;
        gpu_apply_pipeline(r->pipeline);
        gpu_apply_uniform_data(0, r->target_and_rect, sizeof r->target_and_rect);
        if (r->uniforms) gpu_apply_uniform_data(1, r->uniforms, r->uniform_size);
        gpu_apply_bindings(&r->bindings);
        gpu_draw(6, 1);
    } else if (item->kind == 4 && !layer_pass) {
        ui_render_backdrop_filters(ui, (u32)item->backdrop, true, item->scissor);
        // Filtering a backdrop may leave another scissor on the GPU, so the cached one can no
        // longer be relied on.
        if (s) reset_scissor_cache(s);
    }
}

// The test for empty matters: an inverted rectangle has two negative sides, whose product would
// count as a positive area.
static f32 rect_area(UIRect r) { return ui_rect_is_empty(r) ? 0.0f : (r.x1 - r.x0) * (r.y1 - r.y0); }

// Rectangles that do not meet give an inverted result, for example x from 20 to 10, so callers
// test it with ui_rect_is_empty.
static UIRect clip_to(UIRect r, UIRect to)
{
    return UIRect{fmaxf(r.x0, to.x0), fmaxf(r.y0, to.y0), fminf(r.x1, to.x1), fminf(r.y1, to.y1)};
}

// Brings the layer textures up to date in six steps. Lists and arenas come in pairs: the previous
// frame's hashes must stay readable for the diff while this frame's are written, so only the older
// arena is reset.
static void render_layers(UISystem *ui, u32 w, u32 h)
{
    UILayerState *s = ui->layer_state;
    UIDrawFrame *f = ui->draw;
    // 1: this frame's hash list, each record tagged with its layer.
    u32 cur = s->current ^ 1;
    if (!s->arenas[cur]) s->arenas[cur] = arena_create(JX_MB(16), JX_KB(16), __FILE__, __LINE__);
    if (!s->arenas[cur]) return;
    arena_reset(s->arenas[cur]);
    UIContentHash *list = (UIContentHash *)arena_alloc(s->arenas[cur], (u64)(f->hash_count + 1) * sizeof(UIContentHash), 16, 0);
    u32 count = 0;
    u32 layers = s->groups.layer_count;
    // Starting from the empty rectangle lets the min and max below grow to the content; a layer
    // that gets no hashes stays empty and is not composited.
    for (u32 i = 0; i < layers; i++) s->content[i] = ui_rect_empty();
    for (u32 i = 0; i < f->hash_count; i++) {
        const UIContentHash &h = f->hashes[i];
        const UILayerItem &item = f->items[h.item];
        i32 layer = s->groups.layer_of_group[item.group];
        if (item.immediate || layer < 0) continue;
        UIContentHash c = h;
        c.layer = (u32)layer;
        // Mixing the layer into the hash makes content that moved from one layer to another count
        // as removed from the first and new in the second, so both are redrawn.
        c.hash = ui_hash_bytes(h.hash, &c.layer, 4);
        list[count++] = c;
        UIRect &b = s->content[layer];
        b = UIRect{fminf(b.x0, h.area.x0), fminf(b.y0, h.area.y0), fmaxf(b.x1, h.area.x1), fmaxf(b.y1, h.area.y1)};
    }
    // 2: regions, kept while the content stays inside and fills a quarter of them.
    UIDirtySet *dirty = (UIDirtySet *)arena_alloc(ui->frame_arena, UI_LAYERS_MAX * sizeof(UIDirtySet), 16, 1);
    if (!dirty) return;
    bool resized = s->width != w || s->height != h;
    for (u32 i = 0; i < layers; i++) {
        // Nothing in the texture can be reused when the last frame was incomplete, the output
        // changed size, the layer was not there last frame or it has no target.
        bool whole = !s->valid || resized || i >= s->previous_count || !gpu_handle_generation(s->targets[i].id);
        UIRect fresh = ui_tile_region(s->content[i], (f32)w, (f32)h);
        UIRect old = s->regions[i];
        bool inside = fresh.x0 >= old.x0 && fresh.y0 >= old.y0 && fresh.x1 <= old.x1 && fresh.y1 <= old.y1;
        // A region of 400 x 200 is 80000 pixels. Content needing 100 x 200 keeps it, as 4 x 20000
        // is not less; content needing 90 x 200 replaces it. A new region moves the texture's
        // origin, so old pixels no longer line up and the layer is redrawn whole.
        if (whole || !inside || rect_area(old) > 4.0f * rect_area(fresh)) {
            s->regions[i] = fresh;
            whole = true;
        }
        dirty[i].redraw_all = whole ? 1 : 0;
    }
    // 3: the hash diff marks what changed.
    u32 prev = s->current;
    const UIContentHash *old_list = s->lists[prev];
    u32 old_count = s->lists[prev] ? s->list_counts[prev] : 0;
    // The extra byte keeps the request above zero when a list is empty.
    u8 *old_kept = (u8 *)arena_alloc(ui->frame_arena, old_count + 1, 1, 1);
    u8 *new_kept = (u8 *)arena_alloc(ui->frame_arena, count + 1, 1, 1);
    Allocator scratch;
    arena_allocator(&scratch, ui->frame_arena);
    if (old_kept && new_kept && ui_diff_hashes(old_list, old_count, list, count, old_kept, new_kept, &scratch)) {
        // Removed content dirties the area it used to cover and new content the area it covers
        // now, so something that moved is erased at its old place and drawn at the new one. Old
        // layers beyond this frame's count have nothing to mark.
        for (u32 i = 0; i < old_count; i++) {
            u32 l = old_list[i].layer;
            if (!old_kept[i] && l < layers) ui_dirty_add(&dirty[l], old_list[i].area, s->regions[l]);
        }
        for (u32 i = 0; i < count; i++) {
            u32 l = list[i].layer;
            if (!new_kept[i]) ui_dirty_add(&dirty[l], list[i].area, s->regions[l]);
        }
    } else {
        // Without a diff there is no telling what changed, so every layer is redrawn.
        for (u32 i = 0; i < layers; i++) dirty[i].redraw_all = 1;
    }
    // 4: redraw what is dirty.
    ui->dropped_batch = 0;
    for (u32 i = 0; i < layers; i++) {
        UIDirtySet *d = &dirty[i];
        UIRect region = s->regions[i];
        f32 dirty_area = 0.0f;
        for (u32 k = 0; k < d->count; k++) dirty_area += rect_area(d->rects[k]);
        // Past half the region, one full redraw replaces the separate rectangles: in a region of
        // 80000 pixels, anything above 40000. Overlapping parts are counted twice.
        if (dirty_area > rect_area(region) * 0.5f) d->redraw_all = 1;
        // An unchanged layer begins no pass and keeps its pixels from earlier frames.
        if (!d->redraw_all && !d->count) continue;
        u32 rw = (u32)(region.x1 - region.x0), rh = (u32)(region.y1 - region.y0);
        if (!gpu_handle_generation(s->targets[i].id)) {
            GpuRenderTargetDesc td{};
            td.name = "ui: layer";
            td.width = rw;
            td.height = rh;
            td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
            s->targets[i] = gpu_make_render_target(&td);
            // The handle stays dead, so composite_group skips the layer this frame, and the next
            // frame treats it as whole and tries again.
            if (!gpu_handle_generation(s->targets[i].id)) continue;
        } else if ((s->target_width[i] != rw || s->target_height[i] != rh) &&
                   !gpu_resize_render_target(s->targets[i], rw, rh)) {
            // Left at its old size or without surfaces: made afresh, and drawn whole, next frame.
            gpu_destroy_render_target(s->targets[i]);
            s->targets[i] = GpuRenderTarget{};
            continue;
        }
        s->target_width[i] = rw;
        s->target_height[i] = rh;
        GpuPassDesc pass{};
        pass.render_target = s->targets[i];
        // A partial redraw must load the old pixels, as everything outside the dirty rectangles is
        // kept.
        pass.load_color = d->redraw_all ? 0 : 1;
        gpu_begin_pass(&pass);
        s->passes_begun++;
        s->drawing_layer = (i32)i;
        // Scissors are relative to the layer's own region, so equal numbers from the previous pass
        // say nothing about this one.
        reset_scissor_cache(s);
        if (d->redraw_all) {
            d->count = 1;
            d->rects[0] = region;
        } else {
            // The loaded pixels under each dirty rectangle are wiped first; otherwise translucent
            // items would blend over their own earlier image.
            gpu_apply_pipeline(s->clear);
            for (u32 k = 0; k < d->count; k++) {
                UIRect r = d->rects[k];
                set_scissor_cached(ui, r.x0 - region.x0, r.y0 - region.y0, r.x1 - r.x0, r.y1 - r.y0);
                const f32 params[8] = {(f32)rw, (f32)rh, 0.0f, 0.0f, r.x0 - region.x0, r.y0 - region.y0, r.x1 - r.x0, r.y1 - r.y0};
                gpu_apply_uniform_data(0, params, sizeof params);
                gpu_draw(6, 1);
                s->rects_cleared++;
            }
        }
        for (u32 n = 0; n < f->item_count; n++) {
            const UILayerItem &item = f->items[n];
            if (item.immediate || item.kind == 4 || s->groups.layer_of_group[item.group] != (i32)i) continue;
            // An item is drawn once for each dirty rectangle it touches, cut to that rectangle.
            // This needs rectangles that do not overlap, or a translucent item would blend twice
            // in the shared part.
            for (u32 k = 0; k < d->count; k++) {
                UIRect r = d->rects[k];
                if (item.bounds.x0 < r.x1 && r.x0 < item.bounds.x1 && item.bounds.y0 < r.y1 && r.y0 < item.bounds.y1)
                    ui_execute_item(ui, &item, true, &r);
            }
        }
        gpu_end_pass();
        s->drawing_layer = -1;
        // The composite samples this texture later in the frame, so it has to leave its render
        // target state first.
        gpu_texture_barrier(gpu_get_render_target_color(s->targets[i], 0), GPU_USAGE_SHADER_READ);
    }
    // 5: idle targets age and go.
    for (u32 i = 0; i < UI_LAYERS_MAX; i++) {
        if (i < layers) {
            // Targets are kept for a while because the layer count can go up and down between
            // frames. The 121st layer build in a row without the layer frees its target.
            s->idle[i] = 0;
        } else if (gpu_handle_generation(s->targets[i].id) && ++s->idle[i] > 120) {
            gpu_destroy_render_target(s->targets[i]);
            s->targets[i] = GpuRenderTarget{};
            s->idle[i] = 0;
        }
    }
    // 6: keep this frame for the next.
    s->lists[cur] = list;
    s->list_counts[cur] = count;
    // Switched only at the end, so an early return above leaves the last complete list as the base
    // of the next diff.
    s->current = cur;
    s->previous_count = layers;
    s->layer_count = layers;
    s->width = w;
    s->height = h;
    s->valid = ui->dropped_batch ? 0 : 1;
}

// Each early return leaves layers_built at 0, which sends ui_render down the direct path. Begins
// render passes of its own, so it must run before the output's pass opens.
void ui_build_layers(UISystem *ui)
{
    ui->layers_built = 0;
    if (!ui->initialised || ui->commands.length <= 0) return;
    // Layout units become output pixels, with fractions dropped: 1280 units at a ratio of 1.5 are
    // 1920 pixels. A size of zero builds nothing.
    u32 w = (u32)((f32)ui->width * ui->pixel_ratio), h = (u32)((f32)ui->height * ui->pixel_ratio);
    if (!w || !h) return;
    if (!ui_create_layer_pipelines(ui)) return;
    // Records the commands into ui->draw, where ui_render's direct path passes false. If nothing
    // was deferred, no layer is worth building.
    ui_render_commands(ui, &ui->commands, true);
    UIDrawFrame *f = ui->draw;
    if (!f || ui->draw->deferred == 0) return;
    Allocator al;
    arena_allocator(&al, ui->frame_arena);
    UILayerState *s = ui->layer_state;
    ui_assign_layer_groups(f->items, f->item_count, (f32)w, (f32)h, &al, &s->groups);
    s->composited = (u32 *)arena_alloc(ui->frame_arena, (u64)s->groups.group_count * 4 + 4, 4, 1);
    render_layers(ui, w, h);
    ui->layers_built = 1;
}

// Needs the scissor, pipeline and bindings set anew each time, because immediate items drawn
// between two groups change them.
static void composite_group(UISystem *ui, u32 group)
{
    UILayerState *s = ui->layer_state;
    i32 layer = s->groups.layer_of_group[group];
    if (layer < 0 || !gpu_handle_generation(s->targets[layer].id)) return;
    UIRect region = s->regions[layer], c = s->content[layer];
    // Rounded outwards so that partly covered edge pixels are included: content from 10.3 to 20.2
    // is drawn from 10 to 21. Clipping to the region then keeps the quad within the texture.
    c = UIRect{floorf(c.x0), floorf(c.y0), ceilf(c.x1), ceilf(c.y1)};
    UIRect a = clip_to(region, c);
    if (ui_rect_is_empty(a)) return;
    set_scissor_cached(ui, 0.0f, 0.0f, (f32)s->width, (f32)s->height);
    gpu_apply_pipeline(s->composite);
    // The region's origin turns output pixels into texels: a quad starting at x 130 from a region
    // starting at 100 begins at texel 30.
    const f32 params[8] = {(f32)s->width, (f32)s->height, region.x0, region.y0, a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0};
    gpu_apply_uniform_data(0, params, sizeof params);
    GpuBindings bind{};
    bind.textures[0] = gpu_get_render_target_color(s->targets[layer], 0);
    bind.texture_count = 1;
    gpu_apply_bindings(&bind);
    gpu_draw(6, 1);
}

void ui_render(UISystem *ui)
{
    if (!ui->initialised) return;
    if (ui->layers_built && ui->draw && ui->layer_state) {
        UILayerState *s = ui->layer_state;
        UIDrawFrame *f = ui->draw;
        reset_scissor_cache(s);
        f->last_batch = -1;
        f->last_glyph_batch = -1;
        u32 next = 0;
        for (u32 i = 0; i < f->item_count; i++) {
            const UILayerItem &item = f->items[i];
            // Groups up to and including the item's own go down first, so an immediate item of
            // group 2 lands on top of groups 0 to 2 and below group 3. Cached items are not drawn
            // here, but still move this along.
            for (; next <= item.group && next < s->groups.group_count; next++) composite_group(ui, next);
            if (item.immediate) ui_execute_item(ui, &item, false, nullptr);
        }
        // Groups after the last item's still have to be drawn.
        for (; next < s->groups.group_count; next++) composite_group(ui, next);
    } else if (ui->commands.length > 0) {
        if (ui->layer_state) reset_scissor_cache(ui->layer_state);
        ui_render_commands(ui, &ui->commands, false);
    }
    // The frame's input is used up here and not earlier, since drawing still reads it;
    // backdrop_job_count, for one, chooses the texture ui_execute_item binds. Emptying the
    // commands also keeps a second call from drawing them again.
    ui->commands.length = 0;
    ui->layers_built = 0;
    ui->clip_node_count = 0;
    ui->text_shadow_job_count = 0;
    ui->backdrop_job_count = 0;
    ui->frame_ended = 0;
}

int ui_feature_has_prepare_work(void *user)
{
    UISystem *ui = (UISystem *)user;
    return ui && (ui->text_shadow_job_count > 0 || ui->commands.length > 0);
}

// Without a renderer or a renderer_shape callback, the UI keeps the shape it already has.
static void follow_renderer(UISystem *ui, RendererState *renderer)
{
    if (!renderer) return;
    if (!ui->renderer_shape) return;
    const UIOutputShape shape = ui->renderer_shape(renderer);
    ui_follow_output_shape(ui, &shape);
}

// The shape is followed first because a change replaces the composite pipeline, whose readiness
// ui_build_layers checks.
void ui_feature_prepare(RendererState *renderer, const RendererRecordContext *, void *user)
{
    if (!user) return;
    follow_renderer((UISystem *)user, renderer);
    ui_text_shadow_prepass((UISystem *)user);
    ui_build_layers((UISystem *)user);
}

// The renderer and its context are lent to the UI only while ui_render runs, and are cleared
// afterwards so that no later code uses a stale pointer. The shape is checked again because
// pipelines must match the pass they are about to draw in.
void ui_feature_draw(RendererState *renderer, const RendererRecordContext *context, void *user)
{
    if (!user) return;
    UISystem *ui = (UISystem *)user;
    follow_renderer(ui, renderer);
    ui->renderer_context = context;
    ui->renderer = renderer;
    ui->pass_kind = UI_PASS_RENDERER_FEATURE;
    ui_render(ui);
    ui->renderer_context = nullptr;
    ui->renderer = nullptr;
    ui->pass_kind = 0;
}
