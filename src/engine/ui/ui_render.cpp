// ui_render.cpp: the render-command walk. Rectangles, borders, images and box shadows become
// 128-byte quads, staged and flushed in batches; every batch becomes a layer item, executed at
// once in direct mode or collected with per-quad content hashes for the layer cache.
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_text.h"

#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Walks the layout commands in paint order and turns them into draw items. The current scissor,
// rotation and staged quads live in a UIDrawFrame that the helpers reach through ui->draw. Quads
// gather in one staging buffer, and a change of texture, scissor or drawing method flushes it
// first, so the order survives; a flush cuts the quads into batches, and ui_upload_quad_batch
// later puts a batch into the GPU buffer. Clip paths and paint records must be uploaded before the
// walk, because quads refer to them by their index in those buffers.
void ui_execute_item(UISystem *ui, const UILayerItem *item, bool layer_pass, const UIRect *dirty);

// Makes index count writable, so the capacity ends up above count, not merely equal to it. With
// capacity 256 and count 600 it tries 512, then settles on 1024. Growing moves the list and makes
// older element pointers stale; on failure the list and capacity stay as they were.
template <typename T> static bool reserve(UISystem *ui, T *&list, u32 &capacity, u32 count, u32 start)
{
    if (count < capacity) return true;
    u32 want = capacity ? capacity * 2 : start;
    while (want <= count) want *= 2;
    T *grown = (T *)arena_alloc(ui->frame_arena, (u64)want * sizeof(T), 16, 0);
    if (!grown) return false;
    if (list && capacity) memcpy(grown, list, (u64)capacity * sizeof(T));
    list = grown;
    capacity = want;
    return true;
}

static UIQuadInstance *staging(UISystem *ui) { return (UIQuadInstance *)ui->quad_staging; }

// Direct mode draws the item now and returns 1. Deferred mode stores a copy and returns the new
// item count, or 0 when the list cannot grow.
u32 ui_push_item(UISystem *ui, const UILayerItem *item)
{
    UIDrawFrame *f = ui->draw;
    if (!f->deferred) {
        ui_execute_item(ui, item, false, nullptr);
        return 1;
    }
    if (!reserve(ui, f->items, f->item_capacity, f->item_count, 64)) return 0;
    f->items[f->item_count++] = *item;
    return f->item_count;
}

void ui_push_hash(UISystem *ui, u64 hash, UIRect area)
{
    UIDrawFrame *f = ui->draw;
    // Written as negated comparisons so that NaN edges are rejected along with empty areas, such
    // as a quad wholly outside the scissor.
    if (!(area.x1 > area.x0) || !(area.y1 > area.y0)) return;
    if (!reserve(ui, f->hashes, f->hash_capacity, f->hash_count, 256)) return;
    // The stored item_count is the index the next pushed item will get, so a batch's hashes have
    // to be pushed before its item.
    f->hashes[f->hash_count++] = UIContentHash{hash, area, 0, f->item_count};
}

// A reference is one more than the record's index in the uploaded buffer, leaving 0 for no clip.
// With clip_first 10, reference 13 is local record 2. References outside this frame's records give
// null.
static const UIClipPathRecord *clip_record(const UISystem *ui, f32 ref)
{
    i32 local = (i32)ref - 1 - (i32)ui->clip_first;
    if (local < 0 || (u32)local >= ui->clip_record_count) return nullptr;
    return &ui->clip_records[local];
}

// info[1] is how far back the parent record lies, 0 at the root. Hashing the whole chain makes a
// changed ancestor change the hash of each quad under it.
u64 ui_hash_clip_chain(const UISystem *ui, u64 h, f32 ref)
{
    for (u32 step = 0; step < UI_CLIP_CHAIN_STEPS && ref > 0.5f; step++) {
        const UIClipPathRecord *r = clip_record(ui, ref);
        if (!r) break;
        h = ui_hash_bytes(h, r, sizeof *r);
        if (r->info[1] <= 0.0f) break;
        ref -= r->info[1];
    }
    return h;
}

// mode[0] packs two numbers, the quad's kind in the remainder by 4 and the clip reference above
// it: 13 is kind 1 under reference 3.
static f32 clip_ref_of(const UIQuadInstance *q) { return floorf(q->mode[0] / 4.0f); }

// Pixels the quad may touch, cut to the current scissor, so it must run before the scissor
// changes. A quad outside the scissor comes back with its edges crossed.
static UIRect quad_bounds(const UIDrawFrame *f, const UIQuadInstance *q)
{
    UIRect r{q->rect[0], q->rect[1], q->rect[0] + q->rect[2], q->rect[1] + q->rect[3]};
    f32 grow = 1.0f;
    if (fmodf(q->mode[0], 4.0f) == 1.0f) {
        f32 off = fmaxf(fabsf(q->shadow[0]), fabsf(q->shadow[1]));
        // Room for the blur's reach: offset 4, spread 2 and a shadow[2] of 5 give 4 + 2 + 15, plus
        // 2 spare, so 23 pixels. A negative spread counts as 0.
        grow = ceilf(off + fmaxf(q->shadow[3], 0.0f) + 3.0f * q->shadow[2]) + 2.0f;
    }
    r = ui_rotated_bounds(r, grow, q->rotation);
    return UIRect{fmaxf(r.x0, f->scissor[0]), fmaxf(r.y0, f->scissor[1]), fminf(r.x1, f->scissor[0] + f->scissor[2]),
                  fminf(r.y1, f->scissor[1] + f->scissor[3])};
}

// A quad that samples the backdrop atlas draws after its split, never from a cached layer.
static bool has_backdrop(const UIQuadInstance *q) { return q->style[3] > 0.5f; }

// Without its backdrop job a quad keeps its other paints, or its plain colour.
static void drop_backdrop(UIQuadInstance *q)
{
    u32 flags = (u32)q->mode[3] & ~4u;
    q->style[3] = 0.0f;
    if (!flags) {
        // rectangle() keeps opacity apart from the colour of a painted quad, so it has to be
        // multiplied in here once the quad turns plain: alpha 0.5 at opacity 0.5 becomes 0.25.
        q->color[3] *= q->style[1];
        q->mode[1] = q->mode[2] = q->mode[3] = 0.0f;
        q->style[1] = 0.0f;
        return;
    }
    // The backdrop record comes first among the element's records, so stepping over it reaches the
    // gradient or the first layer.
    q->mode[1] += 1.0f;
    q->mode[3] = (f32)flags;
}

// A corner shape or border style picks 0 whatever else the quad has. Otherwise shadows, paints and
// plain quads each have a pair, and the even number of the pair is the one with a clip path.
static u32 variant_of(const UIQuadInstance *q)
{
    bool clip = clip_ref_of(q) > 0.0f;
    if (q->style[0] > 0.0f || q->style[2] > 0.5f) return 0;
    if (fmodf(q->mode[0], 4.0f) >= 1.0f) return clip ? 6 : 5;
    if (q->mode[3] > 0.5f) return clip ? 4 : 3;
    return clip ? 2 : 1;
}

// Covers what the quad's own bytes only point to, so an edited gradient stop or clip path changes
// the hash even where the quad itself is identical.
static u64 quad_hash(const UISystem *ui, const UIQuadInstance *q, GpuTexture texture, u32 vertices)
{
    const UIDrawFrame *f = ui->draw;
    u64 h = ui_hash_clip_chain(ui, ui_hash_bytes(UI_HASH_SEED, q, sizeof *q), clip_ref_of(q));
    u32 first = (u32)q->mode[1], records = q->mode[2] > 1.0f ? (u32)q->mode[2] : 1;
    if (q->mode[3] > 0.5f && ui->draw->paints_usable) {
        // Turns the GPU index back into one for the CPU array: with paint_base 100, a first record
        // of 103 and three layers, records 3, 4 and 5 are hashed.
        u32 local = first - ui->draw->paint_base;
        for (u32 i = 0; i < records && local + i < ui->paint_record_count; i++)
            h = ui_hash_bytes(h, &ui->paint_records[local + i], sizeof(UIPaintRecord));
    }
    h = ui_hash_bytes(h, &texture, sizeof texture);
    h = ui_hash_bytes(h, &vertices, sizeof vertices);
    return ui_hash_bytes(h, f->scissor, sizeof f->scissor);
}

// Drops the clip reference of a quad wholly inside its clip chain.
static void prune_clip(const UISystem *ui, UIQuadInstance *q, UIRect b)
{
    f32 ref = clip_ref_of(q);
    if (ref <= 0.0f) return;
    for (u32 step = 0; step < UI_CLIP_CHAIN_STEPS && ref > 0.5f; step++) {
        const UIClipPathRecord *r = clip_record(ui, ref);
        if (!r || !ui_clip_path_contains_rect(r, b.x0, b.y0, b.x1, b.y1)) return;
        if (r->info[1] <= 0.0f) break;
        ref -= r->info[1];
    }
    // Only the kind remains, so 13 becomes 1. This has to happen before variant_of and quad_hash
    // look at the quad, or it would still count as clipped.
    q->mode[0] = fmodf(q->mode[0], 4.0f);
}

static void flush_quads(UISystem *ui, u32 vertices)
{
    UIDrawFrame *f = ui->draw;
    u32 count = f->staged;
    // Reset before the early returns, so a flush that runs out of memory loses these quads but
    // leaves the staging buffer ready for new ones.
    f->staged = 0;
    if (!count) return;
    bool textured = f->staged_texture.id != ui->white_texture.id;
    UIQuadInstance *run = staging(ui);
    UIRect *bounds = (UIRect *)arena_alloc(ui->frame_arena, (u64)count * sizeof(UIRect), 16, 0);
    if (!bounds) return;
    for (u32 i = 0; i < count; i++) {
        bounds[i] = quad_bounds(f, &run[i]);
        prune_clip(ui, &run[i], bounds[i]);
    }
    u32 start = 0;
    // Only neighbours are joined, because regrouping would change what covers what: variants 1, 1,
    // 3, 1 make three batches.
    while (start < count) {
        u32 variant = variant_of(&run[start]);
        bool backdrop = has_backdrop(&run[start]);
        u32 end = start + 1;
        while (end < count && variant_of(&run[end]) == variant && has_backdrop(&run[end]) == backdrop) end++;
        // Both lists are grown before either count moves, so a failure leaves no half-registered
        // batch. Batches already pushed by this flush stay.
        if (!reserve(ui, f->batches, f->batch_capacity, f->batch_count, 32) ||
            !reserve(ui, f->quads, f->quad_capacity, f->quad_count + (end - start), 256)) {
            return;
        }
        u32 batch = f->batch_count++;
        f->batches[batch] = UIQuadBatch{f->quad_count, end - start, 0, 0, 0};
        memcpy(f->quads + f->quad_count, run + start, (u64)(end - start) * sizeof(UIQuadInstance));
        UIRect group = ui_rect_empty();
        for (u32 i = start; i < end; i++) {
            group = UIRect{fminf(group.x0, bounds[i].x0), fminf(group.y0, bounds[i].y0), fmaxf(group.x1, bounds[i].x1),
                           fmaxf(group.y1, bounds[i].y1)};
            if (f->deferred && !textured && !backdrop) ui_push_hash(ui, quad_hash(ui, &run[i], f->staged_texture, vertices), bounds[i]);
        }
        UILayerItem item{};
        item.kind = 0;
        // Quads with a texture of their own or a backdrop are marked immediate and get no content
        // hash.
        item.immediate = textured || backdrop ? 1 : 0;
        memcpy(item.scissor, f->scissor, sizeof item.scissor);
        item.bounds = group;
        item.batch = batch;
        item.first = f->quad_count;
        item.count = end - start;
        item.vertices = vertices;
        item.variant = variant;
        item.texture = f->staged_texture;
        f->quad_count += end - start;
        ui_push_item(ui, &item);
        start = end;
    }
}

// Returns a zeroed slot carrying the current rotation. Fill it before staging another quad, since
// that may flush and reuse the buffer.
static UIQuadInstance *stage_quad(UISystem *ui, GpuTexture texture)
{
    UIDrawFrame *f = ui->draw;
    // The flush reads staged_texture, so it has to come before the new texture is stored.
    if (f->staged && texture.id != f->staged_texture.id) flush_quads(ui, 6);
    if (f->staged >= UI_QUAD_STAGING_ENTRIES) {
        JX_LOG_WARN("ui", "ui quad staging overflow, flushing batch");
        flush_quads(ui, 6);
    }
    f->staged_texture = texture;
    UIQuadInstance *q = &staging(ui)[f->staged++];
    memset(q, 0, sizeof *q);
    memcpy(q->rotation, f->rotation, sizeof q->rotation);
    return q;
}

static void set_color(UIQuadInstance *q, LayoutColor c, f32 opacity)
{
    // The clamp comes before the cast because converting an out-of-range float to u8 is undefined.
    // Alpha stays linear and takes the opacity.
    q->color[0] = ui_srgb_to_linear((u8)fminf(fmaxf(c.r, 0.0f), 255.0f));
    q->color[1] = ui_srgb_to_linear((u8)fminf(fmaxf(c.g, 0.0f), 255.0f));
    q->color[2] = ui_srgb_to_linear((u8)fminf(fmaxf(c.b, 0.0f), 255.0f));
    q->color[3] = c.a / 255.0f * opacity;
}

// Geometry of one command, built in ui_render_commands. rect already includes transform and pixel
// ratio while w and h do not, so fill_geometry applies both when it limits the radii.
struct Pixels {
    UIRect rect; // pixels, before rotation
    UICommandTransform t;
    f32 ratio;
    f32 w, h; // layout units, unscaled
};

static void fill_geometry(UIQuadInstance *q, const Pixels *px, const LayoutCornerRadius &r)
{
    q->rect[0] = px->rect.x0;
    q->rect[1] = px->rect.y0;
    q->rect[2] = px->rect.x1 - px->rect.x0;
    q->rect[3] = px->rect.y1 - px->rect.y0;
    // Bottom left comes before bottom right in this order.
    const f32 radii[4] = {r.top_left, r.top_right, r.bottom_left, r.bottom_right};
    ui_clamp_radii(radii, px->w * px->t.sx, px->h * px->t.sy, px->t.sx, px->t.sy, px->ratio, q->radii);
}

static void emit_shadow(UISystem *ui, const LayoutRenderCommand *c, const Pixels *px, const UIElementExt *x,
                        const UIShadow *s, f32 clip)
{
    UIQuadInstance *q = stage_quad(ui, ui->white_texture);
    fill_geometry(q, px, x->corner_radius);
    LayoutColor color{s->color.r, s->color.g, s->color.b, s->color.a};
    set_color(q, color, c->opacity);
    // A shadow has one scale for both axes, the mean of the two, so a stretched element still gets
    // an even blur; border() scales each axis by itself.
    f32 scale = (px->t.sx + px->t.sy) * 0.5f;
    q->borders[0] = x->border_width.left * px->ratio * scale;
    q->borders[1] = x->border_width.right * px->ratio * scale;
    q->borders[2] = x->border_width.top * px->ratio * scale;
    q->borders[3] = x->border_width.bottom * px->ratio * scale;
    q->mode[0] = (f32)(s->inset ? UI_QUAD_MODE_INNER_SHADOW : UI_QUAD_MODE_DROP_SHADOW) + 4.0f * clip;
    q->shadow[0] = s->offset_x * scale * px->ratio;
    q->shadow[1] = s->offset_y * scale * px->ratio;
    // Half the blur is stored, and quad_bounds reserves three times this value around the
    // rectangle.
    q->shadow[2] = s->blur * 0.5f * scale * px->ratio;
    q->shadow[3] = s->spread * scale * px->ratio;
    q->style[0] = x->corner_shape;
}

static void drop_shadows(UISystem *ui, const LayoutRenderCommand *c, const Pixels *px, const UIElementExt *x, f32 clip)
{
    UIDrawFrame *f = ui->draw;
    // Several commands can belong to one element, such as a scissor start and a rectangle. The
    // marker lets the first of them draw the shadows and stops the next from repeating them.
    if (!x || f->drop_drawn == x) return;
    f->drop_drawn = x;
    bool any = false;
    for (u32 i = x->shadow_count; i-- > 0;) any = any || !x->shadows[i].inset;
    if (!any) return;
    flush_quads(ui, 6);
    // Goes backwards so that the first shadow in the list is drawn last and lies on top.
    for (u32 i = x->shadow_count; i-- > 0;) {
        if (!x->shadows[i].inset) emit_shadow(ui, c, px, x, &x->shadows[i], clip);
    }
    // Drop shadows are drawn with 24 vertices and other quads with 6. The count belongs to a whole
    // batch, hence one flush before the shadows and one after.
    flush_quads(ui, 24);
}

// Unlike drop shadows these use 6 vertices, so they can share a batch with the quads around them.
// Callers run it after the fill so that the shadow lies over it.
static void inner_shadows(UISystem *ui, const LayoutRenderCommand *c, const Pixels *px, const UIElementExt *x, f32 clip)
{
    UIDrawFrame *f = ui->draw;
    if (!x || f->inner_drawn == x) return;
    f->inner_drawn = x;
    for (u32 i = x->shadow_count; i-- > 0;) {
        if (x->shadows[i].inset) emit_shadow(ui, c, px, x, &x->shadows[i], clip);
    }
}

static void custom_paint(UISystem *ui, const UIElementExt *x, const Pixels *px)
{
    UIDrawFrame *f = ui->draw;
    // Staged quads come earlier in paint order and must become items before this one.
    flush_quads(ui, 6);
    UICustomPaintItem *r = (UICustomPaintItem *)arena_alloc(ui->frame_arena, sizeof(UICustomPaintItem), 16, 1);
    if (!r) return;
    r->pipeline = x->custom_paint.pipeline;
    f32 w = (f32)ui->width * ui->pixel_ratio, h = (f32)ui->height * ui->pixel_ratio;
    // Drawn unrotated: the rectangle keeps its size about its rotated centre.
    f32 cx = (px->rect.x0 + px->rect.x1) * 0.5f, cy = (px->rect.y0 + px->rect.y1) * 0.5f;
    // Rotates the centre about the origin, with the matrix stored column by column: a quarter turn
    // {0, 1, -1, 0} takes (100, 50) to (-50, 100).
    f32 rx = f->rotation[0] * cx + f->rotation[2] * cy, ry = f->rotation[1] * cx + f->rotation[3] * cy;
    f32 hw = (px->rect.x1 - px->rect.x0) * 0.5f, hh = (px->rect.y1 - px->rect.y0) * 0.5f;
    const f32 block[8] = {w, h, rx - hw, ry - hh, hw * 2.0f, hh * 2.0f, 0.0f, 0.0f};
    memcpy(r->target_and_rect, block, sizeof block);
    if (x->custom_paint.uniforms && x->custom_paint.uniform_size) {
        // The item may be drawn after the walk, so it gets its own copy of the uniforms in the
        // frame arena.
        void *copy = arena_alloc(ui->frame_arena, x->custom_paint.uniform_size, 16, 0);
        if (copy) {
            memcpy(copy, x->custom_paint.uniforms, x->custom_paint.uniform_size);
            r->uniforms = copy;
            r->uniform_size = x->custom_paint.uniform_size;
        }
    }
    r->bindings = x->custom_paint.bindings;
    UILayerItem item{};
    item.kind = 3;
    item.immediate = 1;
    memcpy(item.scissor, f->scissor, sizeof item.scissor);
    item.bounds = UIRect{f->scissor[0], f->scissor[1], f->scissor[0] + f->scissor[2], f->scissor[1] + f->scissor[3]};
    item.data = r;
    ui_push_item(ui, &item);
}

// A custom pipeline replaces everything here, shadows included. Otherwise the order is drop
// shadows, fill, inner shadows, and an element without fill still gets its shadows.
static void rectangle(UISystem *ui, const LayoutRenderCommand *c, const Pixels *px, i32 index, f32 clip)
{
    const UIElementExt *x = ui_element_ext(c);
    if (x && x->custom_paint.pipeline.id) {
        custom_paint(ui, x, px);
        return;
    }
    drop_shadows(ui, c, px, x, clip);
    bool no_fill = x && x->no_fill;
    if (no_fill) inner_shadows(ui, c, px, x, clip);
    if (!no_fill) {
        const LayoutRectangleRenderData &d = c->render_data.rectangle;
        UIQuadInstance *q = stage_quad(ui, ui->white_texture);
        fill_geometry(q, px, d.corner_radius);
        // Only the command that ui_make_element_paints recorded takes the element's background and
        // paints. Another rectangle of the same element keeps its layout colour.
        bool painted = x && x->command_index == index;
        LayoutColor color = painted ? LayoutColor{x->background.r, x->background.g, x->background.b, x->background.a}
                                     : d.background_color;
        set_color(q, color, c->opacity);
        q->mode[0] = 4.0f * clip;
        q->style[0] = x ? x->corner_shape : 0.0f;
        if (painted && x->paint_flags) {
            u32 flags = x->paint_flags, first = x->first_paint;
            // The backdrop's record exists even without a job, so it is stepped over: flags 5 at
            // record 10 become flags 1 at record 11.
            if ((flags & 4) && x->backdrop_job < 0) flags &= ~4u, first++;
            UIDrawFrame *f = ui->draw;
            // When the records could not be uploaded, the quad keeps the plain colour set above.
            if (flags && f->paints_usable) {
                q->mode[1] = (f32)(f->paint_base + first);
                q->mode[2] = (f32)x->paint_layer_count;
                q->mode[3] = (f32)flags;
                // Undoes the opacity that set_color multiplied in, because a painted quad carries
                // it in style[1] instead.
                q->color[3] = x->background.a / 255.0f;
                q->style[1] = c->opacity;
                // Stored as job plus one, so that 0 can mean no backdrop.
                if (flags & 4) q->style[3] = (f32)(x->backdrop_job + 1);
            }
        }
        inner_shadows(ui, c, px, x, clip);
    }
}

static void border(UISystem *ui, const LayoutRenderCommand *c, const Pixels *px, f32 clip)
{
    const LayoutBorderRenderData &d = c->render_data.border;
    const UIElementExt *x = ui_element_ext(c);
    UIQuadInstance *q = stage_quad(ui, ui->white_texture);
    fill_geometry(q, px, d.corner_radius);
    set_color(q, d.color, c->opacity);
    q->borders[0] = d.width.left * px->ratio * px->t.sx;
    q->borders[1] = d.width.right * px->ratio * px->t.sx;
    q->borders[2] = d.width.top * px->ratio * px->t.sy;
    q->borders[3] = d.width.bottom * px->ratio * px->t.sy;
    q->mode[0] = 4.0f * clip;
    if (x) {
        q->style[0] = x->corner_shape;
        q->style[2] = (f32)x->border_style;
    }
}

static void image(UISystem *ui, const LayoutRenderCommand *c, const Pixels *px, f32 clip)
{
    const UIElementExt *x = ui_element_ext(c);
    if (x && x->custom_paint.pipeline.id) {
        custom_paint(ui, x, px);
        return;
    }
    const LayoutImageRenderData &d = c->render_data.image;
    GpuTexture texture{(u64)(uintptr_t)d.image_data};
    // An image that is not ready draws nothing at all, not even its shadows.
    if (!texture.id || !gpu_texture_ready(texture)) return;
    drop_shadows(ui, c, px, x, clip);
    UIQuadInstance *q = stage_quad(ui, texture);
    fill_geometry(q, px, d.corner_radius);
    LayoutColor tint = d.background_color;
    // An all-zero tint means none was given and becomes white, which leaves the image's colours
    // unchanged.
    if (tint.r == 0 && tint.g == 0 && tint.b == 0 && tint.a == 0) tint = LayoutColor{255, 255, 255, 255};
    set_color(q, tint, c->opacity);
    q->mode[0] = 4.0f * clip;
    q->style[0] = x ? x->corner_shape : 0.0f;
    inner_shadows(ui, c, px, x, clip);
}

static void scissor_start(UISystem *ui, const LayoutRenderCommand *c, const Pixels *px, f32 clip)
{
    UIDrawFrame *f = ui->draw;
    const UIElementExt *x = ui_element_ext(c);
    // Drop shadows reach outside the box, so they are drawn while the parent's scissor still
    // applies.
    if (x) drop_shadows(ui, c, px, x, clip);
    // Staged quads take the scissor in force when they are flushed, so they must go before it
    // changes.
    flush_quads(ui, 6);
    UIRect r = ui_rotated_bounds(px->rect, 0.0f, f->rotation);
    // Both edges stay inside the parent scissor, so a box wholly outside it (out at the largest
    // float, say) gives an empty scissor on its border: the GPU calls take these as integers.
    f32 right = f->scissor[0] + f->scissor[2], bottom = f->scissor[1] + f->scissor[3];
    // With a parent from 0 to 100 and a box from 150 to 200, x0 and x1 both become 100 and the
    // width is 0.
    f32 x0 = fminf(fmaxf(r.x0, f->scissor[0]), right), y0 = fminf(fmaxf(r.y0, f->scissor[1]), bottom);
    f32 x1 = fmaxf(fminf(r.x1, right), x0), y1 = fmaxf(fminf(r.y1, bottom), y0);
    const f32 next[4] = {x0, y0, x1 - x0, y1 - y0};
    memcpy(f->scissor, next, sizeof next);
    if (f->depth < 32) memcpy(f->stack[f->depth++], next, sizeof next);
}

static void scissor_end(UISystem *ui)
{
    UIDrawFrame *f = ui->draw;
    flush_quads(ui, 6);
    // The bottom entry is the whole target and is never popped, so an end without a start falls
    // back to it.
    if (f->depth > 1) f->depth--;
    memcpy(f->scissor, f->stack[f->depth - 1], sizeof f->scissor);
}

// All records go up together or not at all. On overflow more room is requested and paints_usable
// turns rectangles to their plain colour for this frame.
static void upload_paints(UISystem *ui)
{
    UIDrawFrame *f = ui->draw;
    f->paints_usable = 1;
    f->paint_base = 0;
    u32 count = ui->paint_record_count;
    if (!count) return;
    UIBuffer *b = &ui->paints;
    u32 bytes = count * UI_PAINT_RECORD_BYTES;
    if (gpu_buffer_would_overflow(b->buffer, bytes)) {
        ui_buffer_ask_room(b, count);
        if (!ui->paint_full_warned) {
            ui->paint_full_warned = 1;
            JX_LOG_WARN("ui",
                        "ui: paint buffer full (capacity %), gradients, backgrounds and backdrops draw their colour "
                        "this frame",
                        b->capacity);
        }
        f->paints_usable = 0;
        return;
    }
    // Dividing by the record size turns the offset into a record index, to which rectangle() adds
    // first_paint.
    f->paint_base = gpu_append_buffer(b->buffer, ui->paint_records, bytes) / UI_PAINT_RECORD_BYTES;
    b->last_write = gpu_get_frame_index();
}

// Returns without touching ui->draw when there are no commands, no staging buffer or no memory for
// the frame state.
void ui_render_commands(UISystem *ui, const LayoutRenderCommandArray *commands, bool deferred)
{
    if (!commands || commands->length <= 0 || !ui->quad_staging) return;
    UIDrawFrame *f = (UIDrawFrame *)arena_alloc(ui->frame_arena, sizeof(UIDrawFrame), 16, 1);
    if (!f) return;
    ui->draw = f;
    f->deferred = deferred ? 1 : 0;
    // Batch indices start at 0, so -1 stands for nothing uploaded yet.
    f->last_batch = -1;
    f->last_glyph_batch = -1;
    ui->split_counter = 0;
    f->clip_usable = ui_upload_clip_paths(ui);
    upload_paints(ui);
    f32 w = (f32)ui->width * ui->pixel_ratio, h = (f32)ui->height * ui->pixel_ratio;
    const f32 whole[4] = {0.0f, 0.0f, w, h};
    memcpy(f->scissor, whole, sizeof whole);
    memcpy(f->stack[0], whole, sizeof whole);
    f->depth = 1;
    f->staged_texture = ui->white_texture;
    for (i32 i = 0; i < commands->length; i++) {
        const LayoutRenderCommand *c = &commands->internal_array[i];
        LayoutAffine identity{1, 0, 0, 1, 0, 0};
        Pixels px{};
        px.t = ui_command_transform(c->command_type == LAYOUT_COMMAND_SCISSOR_END ? &identity : &c->transform);
        memcpy(f->rotation, px.t.rotation, sizeof f->rotation);
        px.ratio = ui->pixel_ratio;
        UIRect r = ui_command_rect(&c->bounding_box, &px.t);
        px.rect = UIRect{r.x0 * px.ratio, r.y0 * px.ratio, r.x1 * px.ratio, r.y1 * px.ratio};
        px.w = c->bounding_box.width;
        px.h = c->bounding_box.height;
        // The split goes in ahead of its command, so everything before it is flushed first. Only
        // the next entry is compared, so split_commands has to be in ascending order.
        if (ui->split_counter < ui->split_count && ui->split_commands[ui->split_counter] == (u32)i) {
            flush_quads(ui, 6);
            UILayerItem split{};
            split.kind = 4;
            split.immediate = 1;
            memcpy(split.scissor, f->scissor, sizeof split.scissor);
            split.bounds = UIRect{f->scissor[0], f->scissor[1], f->scissor[0] + f->scissor[2], f->scissor[1] + f->scissor[3]};
            split.backdrop = (i32)ui->split_counter++;
            ui_push_item(ui, &split);
        }
        // clip_path_node counts from 1, so node 3 with clip_first 10 gives reference 13. 0 means
        // unclipped, which is also the result when the clip paths are not usable.
        f32 clip = c->clip_path_node > 0 && f->clip_usable ? (f32)(c->clip_path_node + (i32)ui->clip_first) : 0.0f;
        // An invalid transform hides the command, but a scissor start still runs so that its
        // matching end pops the right entry.
        if (!px.t.valid && c->command_type != LAYOUT_COMMAND_SCISSOR_START) continue;
        switch (c->command_type) {
        case LAYOUT_COMMAND_RECTANGLE:
            rectangle(ui, c, &px, i, clip);
            break;
        case LAYOUT_COMMAND_BORDER:
            border(ui, c, &px, clip);
            break;
        case LAYOUT_COMMAND_TEXT:
            // Glyph runs never share a batch with quads.
            flush_quads(ui, 6);
            ui->text_clip = clip;
            ui_draw_text_item(ui, c, (u32)i);
            break;
        case LAYOUT_COMMAND_IMAGE:
            image(ui, c, &px, clip);
            break;
        case LAYOUT_COMMAND_SCISSOR_START:
            scissor_start(ui, c, &px, clip);
            break;
        case LAYOUT_COMMAND_SCISSOR_END:
            scissor_end(ui);
            break;
        default:
            break;
        }
    }
    // Quads left after the last command would otherwise never become an item.
    flush_quads(ui, 6);
}

// Asking again for the batch uploaded last reuses its place in the buffer, while returning to an
// older one appends it anew. A batch that did not fit stays dropped, and false tells the caller
// not to draw it.
bool ui_upload_quad_batch(UISystem *ui, u32 index)
{
    UIDrawFrame *f = ui->draw;
    UIQuadBatch *b = &f->batches[index];
    if (b->dropped) return false;
    if (f->last_batch == (i32)index) return true;
    UIBuffer *buf = &ui->quads;
    u32 bytes = b->count * UI_QUAD_INSTANCE_BYTES;
    ui->quads_written += b->count;
    if (gpu_buffer_would_overflow(buf->buffer, bytes)) {
        ui->quads_dropped += b->count;
        if (buf->capacity < buf->ceiling) {
            // Asks for room for everything dropped so far, at least double and at most the
            // ceiling: capacity 1000 with 300 dropped asks for 2000, or 1500 if that is the
            // ceiling. The sum is 64-bit so that it cannot wrap.
            u64 want = (u64)buf->capacity + ui->quads_dropped;
            if (want < 2ull * buf->capacity) want = 2ull * buf->capacity;
            if (want > buf->ceiling) want = buf->ceiling;
            if (buf->request < want) buf->request = (u32)want;
        }
        if (!ui->quad_full_warned) {
            ui->quad_full_warned = 1;
            JX_LOG_WARN("ui",
                        "ui: quad buffer full (capacity=% cap=%), dropping a batch — raise "
                        "UIInitDesc.max_quad_instances",
                        buf->capacity, buf->ceiling);
        }
        b->dropped = 1;
        ui->dropped_batch = 1;
        return false;
    }
    for (u32 i = 0; i < b->count; i++) {
        UIQuadInstance *q = &f->quads[b->first + i];
        u32 job = has_backdrop(q) ? (u32)q->style[3] - 1 : 0;
        // Whether a job's copy was made is looked up only now, just before upload, so a quad whose
        // job is missing or not copied falls back to its other paints or its colour.
        if (has_backdrop(q) && (job >= ui->backdrop_job_count || !ui->backdrop_jobs[job].copied)) drop_backdrop(q);
    }
    b->offset = gpu_append_buffer(buf->buffer, f->quads + b->first, bytes) / UI_QUAD_INSTANCE_BYTES;
    b->uploaded = 1;
    buf->last_write = gpu_get_frame_index();
    f->last_batch = (i32)index;
    return true;
}
