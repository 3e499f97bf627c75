// ui_backdrop.cpp: the post-layout pass. Walks the frame's commands in drawing order, keeps
// what was drawn so far, queues backdrop jobs with their pass splits and atlas places, and
// makes the elements' paint records.
#include "engine/ui/ui_paint.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_system.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Plans the frame's backdrop blurs on the CPU and leaves jobs, splits and paint records in
// UISystem for the drawing code. ui_post_layout_pass clears the last frame's results, then offers
// each element with a backdrop to ui_queue_backdrop_job, which picks a downsample factor, an atlas
// place and a split. A split is the command index at which the pixels drawn so far must be copied;
// jobs share one while nothing drawn since overlaps them. Atlas coordinates are written last,
// because they depend on the atlas height, which is final only once the jobs are packed.
void ui_backdrop_make_pipelines(UISystem *ui);

void ui_backdrop_warn(UISystem *ui, u32 bit, const char *text)
{
    if (ui->backdrop_warned & bit) return;
    ui->backdrop_warned |= bit;
    JX_LOG_WARN("ui", "ui: backdrop-filter: %", text);
}

static bool draws_box(u32 type)
{
    return type == LAYOUT_COMMAND_RECTANGLE || type == LAYOUT_COMMAND_BORDER || type == LAYOUT_COMMAND_IMAGE ||
           type == LAYOUT_COMMAND_SCISSOR_START;
}

// The command's box on the target in pixels, before rotation, and its rotation.
static UIRect pixel_box(const UISystem *ui, const LayoutRenderCommand *c, UICommandTransform *t)
{
    *t = ui_command_transform(&c->transform);
    if (!t->valid) {
        *t = UICommandTransform{};
        t->sx = t->sy = 1.0f;
        t->rotation[0] = t->rotation[3] = 1.0f;
    }
    UIRect r = ui_command_rect(&c->bounding_box, t);
    f32 k = ui->pixel_ratio;
    return UIRect{r.x0 * k, r.y0 * k, r.x1 * k, r.y1 * k};
}

f32 ui_shadow_overflow(const UIElementExt *x, f32 scale)
{
    f32 most = 0.0f;
    for (u32 i = 0; i < x->shadow_count && i < 4; i++) {
        const UIShadow &s = x->shadows[i];
        if (s.inset) continue;
        // The larger offset serves all four sides, so the margin may be too wide but never too
        // narrow on the offset side. Offsets 4 and 1, spread 2 and blur 10 at scale 2 reach (4 + 2
        // + 15) * 2 + 2 = 44 pixels.
        f32 reach = (fmaxf(fabsf(s.offset_x), fabsf(s.offset_y)) + fmaxf(s.spread, 0.0f) + 1.5f * s.blur) * scale + 2.0f;
        most = fmaxf(most, reach);
    }
    return most;
}

UIRect ui_command_draw_bounds(const UISystem *ui, const LayoutRenderCommand *c)
{
    UICommandTransform t;
    UIRect box = pixel_box(ui, c, &t);
    f32 s = (t.sx + t.sy) * 0.5f * ui->pixel_ratio;
    f32 m = 1.0f;
    if (c->command_type == LAYOUT_COMMAND_TEXT) {
        const LayoutTextRenderData &d = c->render_data.text;
        f32 o = (f32)d.text_padding + d.font_size * 0.5f;
        m = o * s + 2.0f;
        if (const UITextExt *x = ui_text_ext(c)) {
            for (u32 i = 0; i < x->shadow_count && i < 4; i++) {
                const UITextShadow &sh = x->shadows[i];
                f32 reach = (fmaxf(fabsf(sh.offset_x), fabsf(sh.offset_y)) + 1.5f * sh.blur + o) * s + 2.0f;
                m = fmaxf(m, reach);
            }
        }
    } else if (draws_box(c->command_type)) {
        if (const UIElementExt *x = ui_element_ext(c)) m = ui_shadow_overflow(x, s) + 1.0f;
    }
    return ui_rotated_bounds(box, m, t.rotation);
}

static UIRect clip_to(UIRect r, UIRect by)
{
    UIRect out{fmaxf(r.x0, by.x0), fmaxf(r.y0, by.y0), fminf(r.x1, by.x1), fminf(r.y1, by.y1)};
    // Boxes that do not meet give a zero-sized result, not an inverted one: 0..10 clipped by
    // 20..30 becomes 20..20.
    out.x1 = fmaxf(out.x1, out.x0);
    out.y1 = fmaxf(out.y1, out.y0);
    return out;
}

static bool overlaps(UIRect a, UIRect b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

bool ui_atlas_place(UIAtlasPacker *packer, u32 w, u32 h, u32 width, u32 max_height, u32 *x, u32 *y)
{
    // Placed on a copy so that a refused rectangle leaves the shelves as they were.
    UIAtlasPacker p = *packer;
    // Each rectangle keeps a one-pixel gap to its right and below: at width 100, one 40 wide no
    // longer fits at cursor 60 and opens a new shelf. The width is not tested again after that, so
    // callers must pass w + 1 <= width.
    if (p.cursor_x + w + 1 > width) {
        p.cursor_x = 0;
        p.shelf_y += p.shelf_height + 1;
        p.shelf_height = 0;
    }
    if (p.shelf_y + h + 1 > max_height) return false;
    *x = p.cursor_x;
    *y = p.shelf_y;
    p.cursor_x += w + 1;
    if (h > p.shelf_height) p.shelf_height = h;
    *packer = p;
    return true;
}

// Returns 1 once a job is stored. Each refusal returns 0 before the shelves, the split list or the
// job array change, so a refused element takes no room from later ones.
u32 ui_queue_backdrop_job(UISystem *ui, const LayoutRenderCommand *c, u32 index, UIElementExt *x, const UIRect *drawn,
                          u32 drawn_count, u32 *first_since_split, UIAtlasPacker *packer, u32 *needed_height)
{
    if (!(c->opacity > 0.0f)) return 0;
    if (ui->backdrop_job_count >= UI_BACKDROP_JOBS_MAX) {
        ui_backdrop_warn(ui, UI_BACKDROP_WARN_JOBS, "more than UI_BACKDROP_JOBS_MAX elements a frame; the rest draw without it");
        return 0;
    }
    UICommandTransform t;
    UIRect box = ui_rotated_bounds(pixel_box(ui, c, &t), 0.0f, t.rotation);
    UIRect target{0.0f, 0.0f, (f32)ui->width * ui->pixel_ratio, (f32)ui->height * ui->pixel_ratio};
    box = clip_to(box, target);
    if (ui_rect_is_empty(box)) return 0;
    u32 rx = (u32)floorf(box.x0), ry = (u32)floorf(box.y0);
    u32 rw = (u32)ceilf(box.x1) - rx, rh = (u32)ceilf(box.y1) - ry;

    const LayoutAffine &a = c->transform;
    // A rotated matrix has no plain axis scales to average, so the square root of its determinant
    // serves: 0, 2, -2, 0 gives 2.
    f32 scale = t.rotated ? sqrtf(fabsf(a.a * a.d - a.b * a.c)) : (t.sx + t.sy) * 0.5f;
    f32 radius = x->backdrop_blur * ui->pixel_ratio * scale;
    u32 factor = 1;
    // Doubles until the blur is at most 3 atlas pixels or the factor is 32: radius 20 gives factor
    // 8, where 20 / 8 = 2.5.
    if (radius > 3.0f)
        while (factor < 32 && radius / (f32)factor > 3.0f) factor *= 2;
    // Keeps the atlas width of the job plus its gap within the limit, which ui_atlas_place relies
    // on; this may take the factor past 32.
    while ((rw + factor - 1) / factor + 1 > UI_BACKDROP_ATLAS_WIDTH) {
        ui_backdrop_warn(ui, UI_BACKDROP_WARN_WIDE, "a region too wide for its blur is downsampled further than it needs");
        factor *= 2;
    }

    UIRect region{(f32)rx, (f32)ry, (f32)(rx + rw), (f32)(ry + rh)};
    bool new_split = ui->split_count == 0;
    // Only boxes drawn since the last split matter, because the copy taken there already holds the
    // earlier ones. Two panels side by side can thus share a split.
    for (u32 i = *first_since_split; !new_split && i < drawn_count; i++) new_split = overlaps(drawn[i], region);
    if (new_split && ui->split_count >= UI_BACKDROP_LAYERS_MAX) {
        ui_backdrop_warn(ui, UI_BACKDROP_WARN_SPLITS, "more than UI_BACKDROP_LAYERS_MAX pass splits a frame; the rest draw without it");
        return 0;
    }

    // Packed on a copy so that a refused job leaves the shelves as they were.
    u32 aw = (rw + factor - 1) / factor, ah = (rh + factor - 1) / factor;
    UIBackdropJob job{};
    if (!ui_atlas_place(packer, aw, ah, UI_BACKDROP_ATLAS_WIDTH, UI_BACKDROP_ATLAS_MAX_HEIGHT, &job.atlas_x,
                        &job.atlas_y)) {
        ui_backdrop_warn(ui, UI_BACKDROP_WARN_ATLAS, "the atlas is full; an element draws without it");
        return 0;
    }
    if (job.atlas_y + ah + 1 > *needed_height) *needed_height = job.atlas_y + ah + 1;

    if (new_split) {
        ui->split_commands[ui->split_count++] = index;
        *first_since_split = drawn_count;
    }
    f32 sigma = radius / (f32)factor;
    if (factor > 1) {
        f32 c2 = (f32)factor * (f32)factor;
        // Takes off the blur that averaging and linear filtering add by themselves, as variances
        // subtract; 1/6 is that of linear interpolation. Radius 20 at factor 8 gives sqrt(6.25 -
        // 0.082 - 0.167), about 2.45. The floor of 0.04 keeps sigma at 0.2 or more.
        sigma = sqrtf(fmaxf(sigma * sigma - (c2 - 1.0f) / (12.0f * c2) - 1.0f / 6.0f, 0.04f));
    }
    job.command = index;
    job.split = ui->split_count - 1;
    job.x = rx;
    job.y = ry;
    job.width = rw;
    job.height = rh;
    job.atlas_width = aw;
    job.atlas_height = ah;
    job.factor = factor;
    job.sigma = sigma;
    x->backdrop_job = (i32)ui->backdrop_job_count;
    ui->backdrop_jobs[ui->backdrop_job_count++] = job;
    return 1;
}

static void write_backdrop_record(UISystem *ui, const UIElementExt *x)
{
    const UIBackdropJob &j = ui->backdrop_jobs[x->backdrop_job];
    UIPaintRecord *r = &ui->paint_records[x->first_paint];
    f32 c = (f32)j.factor, h = (f32)ui->backdrop_atlas_height, w = (f32)UI_BACKDROP_ATLAS_WIDTH;
    // stop0 maps a target pixel to atlas texture coordinates as pixel * scale + offset. With j.x
    // 80, factor 8 and atlas_x 5, pixel 96 lands on 96 / 8 + 5 - 10 = 7, two texels into the job's
    // place.
    r->stop0[0] = (1.0f / w) / c;
    r->stop0[1] = 1.0f / (c * h);
    r->stop0[2] = ((f32)j.atlas_x - (f32)j.x / c) / w;
    r->stop0[3] = ((f32)j.atlas_y - (f32)j.y / c) / h;
    // stop1 is the job's place drawn in by half a texel on each side; linear filtering within it
    // does not reach neighbouring jobs.
    r->stop1[0] = (f32)j.atlas_x / w + 1.0f / (2.0f * w);
    r->stop1[1] = ((f32)j.atlas_y + 0.5f) / h;
    r->stop1[2] = ((f32)(j.atlas_x + j.atlas_width) - 0.5f) / w;
    r->stop1[3] = ((f32)(j.atlas_y + j.atlas_height) - 0.5f) / h;
}

void ui_post_layout_pass(UISystem *ui)
{
    arena_reset(ui->paint_arena);
    ui->paint_records =
        (UIPaintRecord *)arena_alloc(ui->paint_arena, 64 * sizeof(UIPaintRecord), 16, 0);
    ui->paint_record_capacity = ui->paint_records ? 64 : 0;
    ui->paint_record_count = 0;
    ui->backdrop_job_count = 0;
    ui->split_count = 0;
    ui->split_counter = 0;
    const LayoutRenderCommandArray *commands = &ui->commands;
    if (commands->length <= 0 || !commands->internal_array) return;

    u32 needed_height = 0;
    {
        TempScope scope = temp_scope_begin(ui->frame_arena);
        u32 n = (u32)commands->length;
        UIRect *drawn = (UIRect *)arena_alloc(scope.arena, (u64)(n + 1) * sizeof(UIRect), 16, 0);
        UIRect stack[32];
        stack[0] = UIRect{0.0f, 0.0f, (f32)ui->width * ui->pixel_ratio, (f32)ui->height * ui->pixel_ratio};
        u32 depth = 1, unpushed = 0, drawn_count = 0, first_since_split = 0;
        UIAtlasPacker packer{};
        for (u32 i = 0; drawn && i < n; i++) {
            const LayoutRenderCommand *c = &commands->internal_array[i];
            UIElementExt *x = ui_element_ext(c);
            u32 type = c->command_type;
            if (x && draws_box(type)) {
                if (x->backdrop && !x->backdrop_queued) {
                    // An element's commands share this flag, so only its first box queues the job,
                    // and the split falls before the element's own drawing. The flag stays set
                    // when the job is refused.
                    x->backdrop_queued = 1;
                    ui_queue_backdrop_job(ui, c, i, x, drawn, drawn_count, &first_since_split, &packer,
                                          &needed_height);
                }
                if (type == LAYOUT_COMMAND_RECTANGLE && x->command_index < 0 && !x->custom_paint.pipeline.id &&
                    (x->backdrop || x->paint_layers || x->gradient.kind != 0))
                    ui_make_element_paints(ui, c, i, x);
            }
            if (type == LAYOUT_COMMAND_SCISSOR_START) {
                // The shadow lies outside the element's own clip, so it is clipped by the
                // enclosing one, before the push below.
                if (x && x->shadow_count) drawn[drawn_count++] = clip_to(ui_command_draw_bounds(ui, c), stack[depth - 1]);
                if (depth < 32) {
                    UICommandTransform t;
                    UIRect box = ui_rotated_bounds(pixel_box(ui, c, &t), 0.0f, t.rotation);
                    stack[depth] = clip_to(box, stack[depth - 1]);
                    depth++;
                } else {
                    // Clips nested too deep are only counted, so that their ends do not pop an
                    // outer one. Boxes inside them keep the wider outer clip, which at worst adds
                    // a split.
                    unpushed++;
                }
            } else if (type == LAYOUT_COMMAND_SCISSOR_END) {
                if (unpushed) unpushed--;
                else if (depth > 1) depth--;
            } else if (type == LAYOUT_COMMAND_RECTANGLE || type == LAYOUT_COMMAND_BORDER ||
                       type == LAYOUT_COMMAND_TEXT || type == LAYOUT_COMMAND_IMAGE) {
                // Added after the backdrop test above, so an element does not count as drawn
                // behind itself.
                drawn[drawn_count++] = clip_to(ui_command_draw_bounds(ui, c), stack[depth - 1]);
            }
        }
        temp_scope_end(scope);
    }
    if (!ui->backdrop_job_count) return;

    ui_backdrop_make_pipelines(ui);
    // Powers of two from 256: a need of 300 gives 512. The stored height only grows, so a smaller
    // frame does not change it.
    u32 height = 256;
    while (height < needed_height) height *= 2;
    if (height > ui->backdrop_atlas_height) ui->backdrop_atlas_height = height;
    for (i32 i = 0; i < commands->length; i++) {
        const UIElementExt *x = ui_element_ext(&commands->internal_array[i]);
        if (x && (x->paint_flags & 4) && x->command_index == i && x->backdrop_job >= 0) write_backdrop_record(ui, x);
    }
}
