// ui_paint.cpp: gradients and paint layers as paint records.
#include "engine/ui/ui_paint.h"
#include "engine/ui/ui_system.h"

#include <math.h>
#include <string.h>

// Turns an element's gradients, layers and backdrop request into records measured in pixels.
// ui_make_element_paints sizes the boxes and appends in a fixed order, the backdrop first, then
// one gradient or up to four layers, while ui_paint_from_gradient fills in geometry, colours and
// stops, with radial_radii supplying the radial extents. The records share one growing array in
// UISystem, and an element keeps just its first index, layer count and flags, so its records must
// stay consecutive.
static const f32 k_min_extent = 0.0001f;

// The centre is relative to the middle of the box. A centred gradient in a 200 x 100 box has side
// distances 100 and 50: size 1 gives an ellipse of 141.4 x 70.7 or a circle of 111.8, and the
// default a circle of 50.
static void radial_radii(const UIGradient *g, f32 cx, f32 cy, f32 hw, f32 hh, f32 *rx, f32 *ry)
{
    f32 x_near = fminf(fabsf(cx + hw), fabsf(hw - cx)), x_far = fmaxf(fabsf(cx + hw), fabsf(hw - cx));
    f32 y_near = fminf(fabsf(cy + hh), fabsf(hh - cy)), y_far = fmaxf(fabsf(cy + hh), fabsf(hh - cy));
    const f32 root2 = 1.41421356f;
    f32 ex, ey;
    switch (g->radial_size) {
    // Scaling both side distances by the square root of two keeps the ellipse's proportions and
    // puts it through the corner, as its equation there reads 1/2 + 1/2 = 1.
    case 1: ex = x_far * root2, ey = y_far * root2; break;
    case 2: ex = x_far, ey = y_far; break;
    case 3: ex = x_near * root2, ey = y_near * root2; break;
    default: ex = x_near, ey = y_near; break;
    }
    if (g->radial_circle) {
        f32 r;
        switch (g->radial_size) {
        case 1: r = sqrtf(x_far * x_far + y_far * y_far); break;
        case 2: r = fmaxf(x_far, y_far); break;
        case 3: r = sqrtf(x_near * x_near + y_near * y_near); break;
        default: r = fminf(x_near, y_near); break;
        }
        ex = ey = r;
    }
    *rx = fmaxf(ex, k_min_extent);
    *ry = fmaxf(ey, k_min_extent);
}

UIPaintRecord ui_paint_from_gradient(const UIGradient *g, f32 scale, f32 hw, f32 hh)
{
    UIPaintRecord r{};
    u32 n = g->stop_count < 1 ? 1 : g->stop_count > 4 ? 4 : g->stop_count;
    f32 length;
    if (g->kind == 2) {
        f32 fx = g->radial_center_given ? g->radial_center_x : 0.5f;
        f32 fy = g->radial_center_given ? g->radial_center_y : 0.5f;
        f32 cx = (2.0f * fx - 1.0f) * hw, cy = (2.0f * fy - 1.0f) * hh;
        r.shape[0] = cx;
        r.shape[1] = cy;
        radial_radii(g, cx, cy, hw, hh, &r.shape[2], &r.shape[3]);
        length = r.shape[2];
    } else {
        f32 a = g->angle * 0.01745329252f;
        f32 s = sinf(a), c = cosf(a);
        r.shape[0] = s;
        r.shape[1] = -c;
        // Just long enough for the ends to match the corners at any angle: a 200 x 100 box gives
        // 200 at 90 degrees and 100 at 0.
        f32 l = fabsf(2.0f * hh * c) + fabsf(2.0f * hw * s);
        r.shape[2] = l * 0.5f;
        length = fmaxf(l, k_min_extent);
    }
    f32 *colors[4] = {r.stop0, r.stop1, r.stop2, r.stop3};
    for (u32 k = 0; k < 4; k++) {
        const UIGradientStop &stop = g->stops[k < n ? k : n - 1];
        f32 alpha = fminf(fmaxf(stop.color.a, 0.0f), 255.0f);
        // Divides by 255 once for alpha and once for the channel: red 200 at alpha 51 is stored as
        // 0.157, with alpha 0.2.
        const f32 premultiply = alpha / (255.0f * 255.0f);
        colors[k][0] = stop.color.r * premultiply;
        colors[k][1] = stop.color.g * premultiply;
        colors[k][2] = stop.color.b * premultiply;
        colors[k][3] = alpha / 255.0f;
        // Position 0.25 on a 200 pixel length with offset 8 at scale 2 lands at 50 + 16 = 66.
        // Slots past the last stop repeat it.
        r.stops[k] = length * stop.position + scale * g->stop_offsets[k < n ? k : n - 1];
        // A stop placed before its predecessor is moved up to it, so the distances never decrease.
        if (k > 0) r.stops[k] = fmaxf(r.stops[k], r.stops[k - 1]);
    }
    r.info[0] = g->kind == 2 ? 2.0f : (f32)g->kind;
    r.info[2] = (f32)n;
    r.info[3] = r.stops[n - 1];
    r.repeat[2] = g->flag ? 1.0f : 0.0f;
    return r;
}

static bool paints(const UIGradient *g) { return g->kind != 0; }

// Growing moves the array, so a returned pointer holds only until the next append. Null means the
// arena had no room, and the count is then unchanged.
static UIPaintRecord *append_record(UISystem *ui)
{
    if (ui->paint_record_count == ui->paint_record_capacity) {
        u32 want = ui->paint_record_capacity ? ui->paint_record_capacity * 2 : 64;
        UIPaintRecord *grown = (UIPaintRecord *)arena_alloc(ui->paint_arena, (u64)want * sizeof(UIPaintRecord), 16, 0);
        if (!grown) return nullptr;
        if (ui->paint_record_count) memcpy(grown, ui->paint_records, ui->paint_record_count * sizeof(UIPaintRecord));
        ui->paint_records = grown;
        ui->paint_record_capacity = want;
    }
    UIPaintRecord *r = &ui->paint_records[ui->paint_record_count++];
    *r = UIPaintRecord{};
    return r;
}

// A paint layer's repeat mode in the shaders' numbering: a zero layer mode repeats nothing.
static f32 layer_repeat(u32 mode)
{
    static const f32 modes[4] = {3.0f, 0.0f, 1.0f, 2.0f};
    return mode < 4 ? modes[mode] : 3.0f;
}

void ui_make_element_paints(UISystem *ui, const LayoutRenderCommand *c, u32 index, UIElementExt *x)
{
    UICommandTransform t = ui_command_transform(&c->transform);
    f32 sx = t.valid ? t.sx : 1.0f, sy = t.valid ? t.sy : 1.0f;
    f32 ratio = ui->pixel_ratio, scale = ratio * (sx + sy) * 0.5f;
    u32 first = ui->paint_record_count, flags = 0, layers = 0;
    if (x->backdrop_job >= 0) {
        UIPaintRecord *r = append_record(ui);
        if (r) {
            r->info[0] = 3.0f;
            r->info[1] = x->backdrop_opacity;
            flags |= 4;
        }
    }
    if (paints(&x->gradient)) {
        f32 hw = c->bounding_box.width * sx * ratio * 0.5f, hh = c->bounding_box.height * sy * ratio * 0.5f;
        UIPaintRecord *r = append_record(ui);
        if (r) {
            *r = ui_paint_from_gradient(&x->gradient, scale, hw, hh);
            flags |= 1;
        }
    } else if (x->paint_layers) {
        const LayoutBorderWidth &b = x->border_width;
        f32 w = fmaxf((c->bounding_box.width - b.left - b.right) * ratio * sx, 0.0f);
        f32 h = fmaxf((c->bounding_box.height - b.top - b.bottom) * ratio * sy, 0.0f);
        u32 count = x->paint_layers->count < 4 ? x->paint_layers->count : 4;
        for (u32 i = 0; i < count; i++) {
            const UIPaintLayer &l = x->paint_layers->layers[i];
            // A layer without a gradient gets no record and is not counted, which keeps the
            // counted ones consecutive.
            if (!paints(&l.gradient)) continue;
            UIPaintRecord *r = append_record(ui);
            if (!r) break;
            f32 d = l.tile_width > 0.0f ? l.tile_width * ratio * sx : w;
            f32 g = l.tile_height > 0.0f ? l.tile_height * ratio * sy : h;
            *r = ui_paint_from_gradient(&l.gradient, scale, fmaxf(d, k_min_extent) * 0.5f, fmaxf(g, k_min_extent) * 0.5f);
            r->repeat[3] = layer_repeat(l.repeat);
            // Position shares out the space the tile leaves free: with w 200, d 50, position 0.5,
            // a left border of 2 and ratio 2, the tile starts at 75 + 4 = 79.
            r->tile[0] = (w - d) * l.position_x + (b.left + l.offset_x) * ratio * sx;
            r->tile[1] = (h - g) * l.position_y + (b.top + l.offset_y) * ratio * sy;
            r->tile[2] = d;
            r->tile[3] = g;
            layers++;
        }
        if (layers) flags |= 2;
    }
    x->command_index = (i32)index;
    x->first_paint = first;
    x->paint_layer_count = layers;
    x->paint_flags = flags;
}
