// ui_text_passes.cpp: the passes of one text (shadows, outline, fill), the text uniforms, the
// layer items glyphs and wide shadows record, and the planning of the wide-shadow prepass.
// Lane 0 only.
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "engine/ui/ui_paint.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_text.h"

#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Splits a text into its passes and records them as layer items, and plans which shadows need the
// blurred atlas. Glyph groups become shadow items from the last shadow to the first, then outline,
// then fill; a shadow whose blur reaches beyond the font's distance range becomes a quad over the
// atlas instead. Planning walks the frame's commands and must precede the prepass, which must
// precede the drawing of those quads. Planner and drawing find each other through the command
// index and shadow index stored in the job, so both have to judge width by the same test.
static const u32 k_text_item_bytes = 200;  // the uniforms and the shadow offset
static const u32 k_shadow_item_bytes = 96; // the quad block and the colour block

// Clamps to 0..1 first, then applies the sRGB curve: 0.5 becomes about 0.214. Alpha must not go
// through this.
static f32 srgb_to_linear(f32 c)
{
    c = fminf(fmaxf(c, 0.0f), 1.0f);
    return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

// Maps a 0..255 colour channel to 0..1, clamping first, so 300 gives 1.
static f32 channel(f32 v) { return fminf(fmaxf(v, 0.0f), 255.0f) / 255.0f; }

// The scissor is stored as x, y, width, height. A rectangle wholly outside comes back inverted:
// 0..10 against a scissor starting at 20 gives x0 20 and x1 10.
static UIRect clip_to_scissor(const UISystem *ui, UIRect r)
{
    const f32 *s = ui->draw->scissor;
    return UIRect{fmaxf(r.x0, s[0]), fmaxf(r.y0, s[1]), fminf(r.x1, s[0] + s[2]), fminf(r.y1, s[1] + s[3])};
}

// ---- The draw context and the passes -------------------------------------------------------

UITextDraw ui_text_draw_context(UISystem *ui, const LayoutRenderCommand *c, u32 index, const UIFontSlot *slot,
                                const f32 atlas_size[2])
{
    UITextDraw d{};
    const LayoutTextRenderData &t = c->render_data.text;
    // A ratio that is zero or negative counts as 1, so sizes do not collapse.
    f32 ratio = ui->pixel_ratio > 0.0f ? ui->pixel_ratio : 1.0f;
    d.command = index;
    d.opacity = c->opacity;
    const f32 fill[4] = {channel(t.text_color.r), channel(t.text_color.g), channel(t.text_color.b),
                         channel(t.text_color.a) * c->opacity};
    memcpy(d.color, fill, sizeof fill);
    UIColor outline;
    static_assert(sizeof outline == sizeof t.text_style, "the outline colour fills the style bytes");
    // The outline has no fields of its own: its colour travels in the text_style bytes and its
    // width in text_padding. The assert breaks the build if the sizes ever drift apart.
    memcpy(&outline, t.text_style, sizeof outline);
    const f32 line[4] = {channel(outline.r), channel(outline.g), channel(outline.b), channel(outline.a) * c->opacity};
    memcpy(d.outline_color, line, sizeof line);
    d.outline_width = (f32)t.text_padding * ratio;
    d.clip = ui->text_clip;
    UICommandTransform tr = ui_command_transform(&c->transform);
    f32 sx = tr.valid ? tr.sx : 1.0f, sy = tr.valid ? tr.sy : 1.0f;
    // The single scale follows the x axis. Blur and the distance range use it, while shadow
    // offsets use scale_x and scale_y separately.
    d.scale = sx * ratio;
    d.scale_x = sx * ratio;
    d.scale_y = sy * ratio;
    // Half the distance range in output pixels, the limit for what glyph shadows can soften. With
    // atlas[0] 4, atlas[2] 32, font size 16 and scale 2 it is 4 * 0.5 * 16 * 2 / 32 = 2. Without a
    // slot or index it stays 0.
    if (slot && slot->index)
        d.half_range = slot->index->atlas[0] * 0.5f * t.font_size * d.scale / fmaxf(slot->index->atlas[2], 1.0f);
    d.ext = ui_text_ext(c);
    // The box is still needed when the transform is unusable, so identity takes its place,
    // matching the scale of 1 chosen above.
    if (!tr.valid) {
        const LayoutAffine identity{1, 0, 0, 1, 0, 0};
        tr = ui_command_transform(&identity);
    }
    // This is the box of the whole element, which the gradient is laid over; the shadow planner
    // uses the command's bounding_box instead.
    UIRect box = ui_command_rect(&t.element_box, &tr);
    const f32 b[4] = {box.x0 * ratio, box.y0 * ratio, (box.x1 - box.x0) * ratio, (box.y1 - box.y0) * ratio};
    memcpy(d.box, b, sizeof b);
    // Callers that only record items pass null and leave the size at zero, as just the coverage
    // draw reads it.
    if (atlas_size) memcpy(d.atlas_size, atlas_size, sizeof d.atlas_size);
    return d;
}

// Sigma is half the blur, and three sigmas plus the outline must fit in the distance range. Blur 8
// at scale 1 without outline reaches 12, so a half range of 2 makes it wide. A blur of 0 is not
// wide, whatever the outline. The planner repeats this test in its own terms; change both
// together, or a wide shadow finds no job.
bool ui_text_shadow_is_wide(f32 blur, f32 scale, f32 outline_width, f32 half_range)
{
    return blur * 0.5f * scale > 0.0f && blur * 1.5f * scale + outline_width > half_range;
}

void ui_draw_text_item(UISystem *ui, const LayoutRenderCommand *c, u32 index)
{
    UIResolvedFont font = ui_resolve_text_font(ui, c->render_data.text.font_id, nullptr);
    if (!font.slot) return;
    UITextDraw draw = ui_text_draw_context(ui, c, index, font.slot, nullptr);
    ui_draw_text_command(ui, c, &font, &draw);
}

// The key packs the font slot in the high 16 bits and the page in the low 16, so 0x00020003 is
// page 3 of slot 2. A missing slot gives an empty handle, and callers skip such a group by testing
// its generation.
static GpuTexture group_texture(UISystem *ui, u32 key)
{
    UIFontSlot *slot = ui_font_slot_at(ui, key >> 16);
    return slot ? ui_font_slot_page_texture(slot, key & 0xFFFF) : GpuTexture{};
}

// Draws one run of glyphs grouped by atlas page. starts are relative to first, and keys, starts
// and counts are parallel arrays of group_count entries.
void ui_draw_glyph_groups(UISystem *ui, UITextDraw *draw, u32 first, const u32 *keys, const u32 *starts,
                          const u32 *counts, u32 group_count)
{
    const f32 no_offset[2] = {0.0f, 0.0f};
    if (!draw) return; // staged without a draw: the glyphs only join the frame's list
    // The prepass needs bare coverage: colour, offset and blur are applied later, so the glyphs
    // are drawn once with none of them.
    if (draw->direct) {
        for (u32 g = 0; g < group_count; g++) {
            GpuTexture page = group_texture(ui, keys[g]);
            if (gpu_handle_generation(page.id))
                ui_draw_glyph_batch(ui, draw, page, first + starts[g], counts[g], UI_TEXT_PASS_COVERAGE, draw->color,
                                    no_offset, 0.0f);
        }
        return;
    }
    const UITextExt *x = (const UITextExt *)draw->ext;
    u32 shadows = x ? (x->shadow_count < 4 ? x->shadow_count : 4) : 0;
    // Counts down so that the first shadow is drawn last and ends up on top of the others. At most
    // four are drawn, the same limit as in the planner.
    for (u32 i = shadows; i-- > 0;) {
        const UITextShadow &s = x->shadows[i];
        if (ui_text_shadow_is_wide(s.blur, draw->scale, draw->outline_width, draw->half_range)) {
            // One quad covers the whole text, so the loop over groups is skipped.
            ui_draw_wide_text_shadow(ui, draw, &s, i);
            continue;
        }
        const f32 color[4] = {channel(s.color.r), channel(s.color.g), channel(s.color.b), channel(s.color.a) * draw->opacity};
        const f32 offset[2] = {s.offset_x * draw->scale_x, s.offset_y * draw->scale_y};
        f32 softness = s.blur * 0.5f * draw->scale;
        for (u32 g = 0; g < group_count; g++) {
            GpuTexture page = group_texture(ui, keys[g]);
            if (gpu_handle_generation(page.id))
                ui_draw_glyph_batch(ui, draw, page, first + starts[g], counts[g], UI_TEXT_PASS_SHADOW, color, offset,
                                    softness);
        }
    }
    // The outline goes below the fill. Both get the fill colour here, since the outline colour is
    // already part of the uniforms.
    const u32 passes[2] = {UI_TEXT_PASS_OUTLINE, UI_TEXT_PASS_FILL};
    for (u32 pass : passes) {
        if (pass == UI_TEXT_PASS_OUTLINE && !(draw->outline_width > 0.0f)) continue;
        for (u32 g = 0; g < group_count; g++) {
            GpuTexture page = group_texture(ui, keys[g]);
            if (gpu_handle_generation(page.id))
                ui_draw_glyph_batch(ui, draw, page, first + starts[g], counts[g], pass, draw->color, no_offset, 0.0f);
        }
    }
}

// Builds the uniform block for one pass. Colours are converted to linear while alpha is copied
// unchanged, and the box and paint stay zero unless a gradient fill needs them.
UITextUniforms ui_text_uniforms(const UITextDraw *draw, u32 pass, const f32 color[4], f32 softness)
{
    UITextUniforms u{};
    for (u32 i = 0; i < 3; i++) {
        u.color[i] = srgb_to_linear(color[i]);
        u.outline_color[i] = srgb_to_linear(draw->outline_color[i]);
    }
    u.color[3] = color[3];
    u.outline_color[3] = draw->outline_color[3];
    u.params[0] = draw->outline_width;
    u.params[1] = (f32)pass;
    u.params[2] = softness;
    // Coverage ignores the clip, which the shadow quad applies when it is drawn.
    u.params[3] = pass == UI_TEXT_PASS_COVERAGE ? 0.0f : draw->clip;
    const UITextExt *x = (const UITextExt *)draw->ext;
    if (pass == UI_TEXT_PASS_FILL && x && x->gradient.kind != 0) {
        UIPaintRecord paint = ui_paint_from_gradient(&x->gradient, draw->scale, draw->box[2] * 0.5f, draw->box[3] * 0.5f);
        // The gradient brings its own colours, so the alpha of the text colour drops out and only
        // the command's opacity remains.
        u.color[3] = draw->opacity;
        memcpy(u.box, draw->box, sizeof u.box);
        static_assert(sizeof u.paint == 128 && sizeof paint >= 128, "the text block carries 128 bytes of the paint");
        memcpy(u.paint, &paint, sizeof u.paint);
    }
    return u;
}

// Coverage is drawn immediately into the open prepass; the other passes are recorded and drawn
// later by ui_execute_text_item.
void ui_draw_glyph_batch(UISystem *ui, const UITextDraw *draw, GpuTexture page, u32 first, u32 count, u32 pass,
                         const f32 color[4], const f32 offset[2], f32 softness)
{
    if (!count) return;
    UITextUniforms u = ui_text_uniforms(draw, pass, color, softness);
    if (pass != UI_TEXT_PASS_COVERAGE) {
        ui_record_text_item(ui, page, first, count, &u, offset);
        return;
    }
    ui_draw_coverage(ui, draw, page, first, count, &u, offset);
}

// ---- Layer items ---------------------------------------------------------------------------

// The box of a rectangle (pixels before the matrix) once the matrix turns it.
static UIRect turned(f32 x, f32 y, f32 w, f32 h, const f32 matrix[4])
{
    return ui_rotated_bounds(UIRect{x, y, x + w, y + h}, 0.0f, matrix);
}

static UIRect unite(UIRect a, UIRect b)
{
    return UIRect{fminf(a.x0, b.x0), fminf(a.y0, b.y0), fmaxf(a.x1, b.x1), fmaxf(a.y1, b.y1)};
}

// Records glyphs as an item of the newest batch and returns the result of ui_push_item, or 0 when
// nothing was recorded. The range must lie inside the glyph list.
u32 ui_record_text_item(UISystem *ui, GpuTexture page, u32 first, u32 count, const UITextUniforms *uniforms,
                        const f32 offset[2])
{
    UIDrawFrame *f = ui->draw;
    UITextState *t = ui->text_state;
    if (!f || !t->batch_count || first + count > t->glyph_count) return 0;
    // The item keeps only a pointer to this block, so it comes from the frame arena and not from
    // the stack.
    u8 *data = (u8 *)arena_alloc(ui->frame_arena, k_text_item_bytes, 16, 0);
    if (!data) return 0;
    memcpy(data, uniforms, sizeof *uniforms);
    memcpy(data + sizeof *uniforms, offset, 8);
    const UIGlyphInstance *glyphs = t->glyphs + first;
    UIRect bounds = ui_rect_empty();
    for (u32 i = 0; i < count; i++) {
        const UIGlyphInstance &g = glyphs[i];
        // Each glyph carries its own matrix, so bounds are gathered from the turned boxes, with
        // the offset added before the turn.
        bounds = unite(bounds, turned(g.left + offset[0], g.top + offset[1], g.width, g.height, g.matrix));
    }
    bounds = clip_to_scissor(ui, bounds);
    if (f->deferred) {
        // The raw clip value is zeroed for hashing and ui_hash_clip_chain adds the clip in its
        // place; the recorded uniforms keep the real value. Anything new that affects the pixels
        // must join this hash, or a changed draw would hash the same.
        UITextUniforms unclipped = *uniforms;
        unclipped.params[3] = 0.0f;
        u64 h = ui_hash_bytes(UI_HASH_SEED, &unclipped, sizeof unclipped);
        h = ui_hash_bytes(h, offset, 8);
        h = ui_hash_clip_chain(ui, h, uniforms->params[3]);
        h = ui_hash_bytes(h, &page, sizeof page);
        h = ui_hash_bytes(h, f->scissor, sizeof f->scissor);
        h = ui_hash_bytes(h, glyphs, (u64)count * sizeof(UIGlyphInstance));
        ui_push_hash(ui, h, bounds);
    }
    UILayerItem item{};
    item.kind = 1;
    memcpy(item.scissor, f->scissor, sizeof item.scissor);
    item.bounds = bounds;
    // The executor subtracts this batch's first from item.first, so the glyphs must belong to the
    // newest batch.
    item.batch = t->batch_count - 1;
    item.first = first;
    item.count = count;
    item.vertices = 6;
    item.texture = page;
    item.data = data;
    return ui_push_item(ui, &item);
}

// Places the blurred coverage of one shadow as a coloured quad. A shadow without a job, because
// the planner ran out of jobs or atlas space, draws nothing.
void ui_draw_wide_text_shadow(UISystem *ui, const UITextDraw *draw, const UITextShadow *s, u32 index)
{
    const UITextShadowJob *job = nullptr;
    for (u32 i = 0; i < ui->text_shadow_job_count && !job; i++) {
        const UITextShadowJob &j = ui->text_shadow_jobs[i];
        if (j.command == draw->command && j.shadow == index) job = &j;
    }
    if (!job) return;
    // The atlas holds usable texels only after a finished prepass. The warning appears once, and
    // only if the prepass never ran; if it ran and failed, the shadow is skipped silently.
    if (ui->text_shadow_rendered != UI_TEXT_SHADOW_RENDERED) {
        if (ui->text_shadow_rendered == UI_TEXT_SHADOW_NOT_RUN && !ui->text_shadow_unplanned_warned) {
            ui->text_shadow_unplanned_warned = 1;
            JX_LOG_WARN("ui", "ui: a wide text-shadow was drawn without its prepass (ui_render outside ui_end_frame or "
                              "the renderer feature); it is skipped");
        }
        return;
    }
    f32 aw = (f32)UI_TEXT_SHADOW_ATLAS_WIDTH, ah = (f32)ui->text_shadow_atlas_height;
    const f32 *m = ui->text_state->matrix;
    // The four zeros are filled with target size and origin at execution. Next come the region
    // shifted by the scaled shadow offset, its atlas corners as fractions of the atlas size, and
    // the text matrix. An atlas_x of 512 in a width of 2048 becomes 0.25.
    const f32 quad[16] = {0.0f,
                          0.0f,
                          0.0f,
                          0.0f,
                          job->region_x + s->offset_x * draw->scale_x,
                          job->region_y + s->offset_y * draw->scale_y,
                          job->region_width,
                          job->region_height,
                          (f32)job->atlas_x / aw,
                          (f32)job->atlas_y / ah,
                          (f32)(job->atlas_x + job->atlas_width) / aw,
                          (f32)(job->atlas_y + job->atlas_height) / ah,
                          m[0],
                          m[1],
                          m[2],
                          m[3]};
    const f32 color_clip[8] = {srgb_to_linear(channel(s->color.r)),
                               srgb_to_linear(channel(s->color.g)),
                               srgb_to_linear(channel(s->color.b)),
                               channel(s->color.a) * draw->opacity,
                               draw->clip,
                               0.0f,
                               0.0f,
                               0.0f};
    ui_record_wide_shadow_item(ui, quad, color_clip, job);
}

// Copies both uniform blocks into the frame arena and records a one-quad item. The atlas texture
// is not stored, as the executor takes it from the UI system.
u32 ui_record_wide_shadow_item(UISystem *ui, const f32 quad[16], const f32 color_clip[8], const UITextShadowJob *job)
{
    UIDrawFrame *f = ui->draw;
    if (!f) return 0;
    f32 *data = (f32 *)arena_alloc(ui->frame_arena, k_shadow_item_bytes, 16, 0);
    if (!data) return 0;
    memcpy(data, quad, 64);
    memcpy(data + 16, color_clip, 32);
    UIRect bounds = clip_to_scissor(ui, turned(quad[4], quad[5], quad[6], quad[7], quad + 12));
    UITextState *t = ui->text_state;
    if (f->deferred && t->batch_count) {
        f32 colour[8];
        memcpy(colour, color_clip, sizeof colour);
        colour[4] = 0.0f;
        u64 h = ui_hash_bytes(UI_HASH_SEED, quad, 64);
        h = ui_hash_bytes(h, colour, sizeof colour);
        h = ui_hash_clip_chain(ui, h, color_clip[4]);
        // The quad does not show how strongly the coverage was blurred, so sigma and scale are
        // hashed separately.
        const f32 blur[2] = {job->sigma, job->inv_scale};
        h = ui_hash_bytes(h, blur, sizeof blur);
        h = ui_hash_bytes(h, f->scissor, sizeof f->scissor);
        // The shadow's shape comes from the glyphs, which the quad does not contain, so the newest
        // batch is hashed as well.
        const UIGlyphBatch &b = t->batches[t->batch_count - 1];
        h = ui_hash_bytes(h, t->glyphs + b.first, (u64)b.count * sizeof(UIGlyphInstance));
        ui_push_hash(ui, h, bounds);
    }
    UILayerItem item{};
    item.kind = 2;
    memcpy(item.scissor, f->scissor, sizeof item.scissor);
    item.bounds = bounds;
    item.count = 1;
    item.vertices = 6;
    item.data = data;
    return ui_push_item(ui, &item);
}

// ---- Prepass planning ----------------------------------------------------------------------

void ui_text_shadow_prepass_plan(UISystem *ui)
{
    ui->text_shadow_job_count = 0;
    ui->text_shadow_needed_height = 0;
    ui->text_shadow_rendered = UI_TEXT_SHADOW_NOT_RUN;
    if (!ui->initialised || !ui->text_shadow_jobs || !ui->font_slots) return;
    f32 ratio = ui->pixel_ratio > 0.0f ? ui->pixel_ratio : 1.0f;
    UIAtlasPacker packer{};
    for (i32 i = 0; i < ui->commands.length; i++) {
        const LayoutRenderCommand *c = &ui->commands.internal_array[i];
        const UITextExt *x = c->command_type == LAYOUT_COMMAND_TEXT ? ui_text_ext(c) : nullptr;
        if (!x || !x->shadow_count) continue;
        UIResolvedFont font = ui_resolve_text_font(ui, c->render_data.text.font_id, nullptr);
        if (!font.slot) continue;
        UITextDraw d = ui_text_draw_context(ui, c, (u32)i, font.slot, nullptr);
        UICommandTransform tr = ui_command_transform(&c->transform);
        // The draw context would fall back to identity here, but a command with an unusable
        // transform gets no shadow job.
        if (!tr.valid) continue;
        UIRect line = ui_command_rect(&c->bounding_box, &tr);
        f32 bx = line.x0 * ratio, by = line.y0 * ratio, bw = (line.x1 - line.x0) * ratio, bh = (line.y1 - line.y0) * ratio;
        u32 shadows = x->shadow_count < 4 ? x->shadow_count : 4;
        for (u32 k = 0; k < shadows; k++) {
            f32 m = x->shadows[k].blur * 0.5f * d.scale;
            // The same test as ui_text_shadow_is_wide, with m as sigma in output pixels.
            if (!(m > 0.0f && 3.0f * m + d.outline_width > d.half_range)) continue;
            if (ui->text_shadow_job_count >= UI_TEXT_SHADOW_JOBS_MAX) {
                JX_LOG_WARN("ui", "ui: more than % wide text-shadows this frame, the rest are skipped",
                            (u32)UI_TEXT_SHADOW_JOBS_MAX);
                // Ends the planning altogether; jobs already made stay valid and are still
                // rendered.
                return;
            }
            // Large blurs are rendered smaller to keep the kernel short: u doubles until sigma in
            // the atlas is at most 3, or u reaches 16. Sigma 10 gives 5 at u 2, then 2.5 at u 4,
            // and stops there.
            u32 u = 1;
            if (m > 3.0f)
                for (u = 2; m / (f32)u > 3.0f && u < 16; u *= 2) {
                }
            // Margin on each side for the blur's three sigmas, the outline and glyphs that
            // overhang their line. Sigma 10, no outline, font size 20 and scale 1 give 30 + 2 + 6
            // = 38.
            f32 v = ceilf(3.0f * m) + 2.0f + d.outline_width + c->render_data.text.font_size * 0.3f * d.scale;
            // Rounded up to whole atlas texels: a margin of 38 around a width of 101 at u 4 is 177
            // / 4 = 44.25, so 45.
            f32 wf = ceilf((2.0f * v + bw) / (f32)u), hf = ceilf((2.0f * v + bh) / (f32)u);
            // The cap comes before the cast because converting a float too large for u32 is
            // undefined.
            u32 w = wf < 65536.0f ? (u32)wf : 65536u, h = hf < 65536.0f ? (u32)hf : 65536u;
            u32 ax = 0, ay = 0;
            if (w + 1 > UI_TEXT_SHADOW_ATLAS_WIDTH ||
                !ui_atlas_place(&packer, w, h, UI_TEXT_SHADOW_ATLAS_WIDTH, UI_TEXT_SHADOW_ATLAS_MAX_HEIGHT, &ax, &ay)) {
                JX_LOG_WARN("ui", "ui: text-shadow atlas full, a shadow is skipped");
                // Only this shadow is lost; a smaller one later may still find room.
                continue;
            }
            UITextShadowJob &j = ui->text_shadow_jobs[ui->text_shadow_job_count++];
            j.command = (u32)i;
            j.shadow = k;
            j.atlas_x = ax;
            j.atlas_y = ay;
            j.atlas_width = w;
            j.atlas_height = h;
            j.inv_scale = 1.0f / (f32)u;
            // Sigma is stored in atlas texels, as the blur runs at the reduced scale.
            j.sigma = m / (f32)u;
            j.region_x = bx - v;
            j.region_y = by - v;
            // Derived from the rounded size, so region and rectangle keep an exact ratio of u: 45
            // texels at u 4 cover 180 pixels, slightly more than the 177 needed.
            j.region_width = (f32)w * (f32)u;
            j.region_height = (f32)h * (f32)u;
            // Tracks the lowest edge plus one spare row, from which the prepass picks the atlas
            // height.
            if (ay + h + 1 > ui->text_shadow_needed_height) ui->text_shadow_needed_height = ay + h + 1;
        }
    }
}
