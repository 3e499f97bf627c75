// The cloud inspector: a card by the pointer with the hovered cloud's water, rain and outlook.
#include "weather/hud/qv_hud_overlay.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_query.h"

#include <math.h>

// Builds a small card near the pointer that describes the cloud under it, working from the inspect
// record in the HUD state. qv_hud_inspect passes a chain of early returns, gathers its strings in
// the scratch allocator, asks place for a position and opens a floating element. The shown flag is
// cleared by qv_inspect_begin and set when the card opens, so begin has to run first in a build. A
// filing counts as unseen until qv_hud_inspect gets as far as the hold test, which records the new
// count.
bool qv_inspect_filing_unseen(const QvHudState *s, const QvGame *g) { return g->filings != s->inspect.orders_seen; }

void qv_inspect_begin(QvHudState *s) { s->inspect.shown = 0; }

bool qv_inspect_shown(const QvHudState *s) { return s->inspect.shown != 0; }

static bool corner_bad(const QvHudState *st, const QvHudRect &card, f32 width, f32 height)
{
    if (card.x < 0 || card.y < 0 || card.x + card.width > width || card.y + card.height > height) return true;
    for (u32 v = 0; v < QV_HUD_PANEL_COUNT; v++) {
        if (!(st->panel_mask_prev & (1u << v))) continue;
        QvHudRect b;
        if (qv_hud_box(qv_hud_panel_id(v), &b) && qv_hud_rects_meet(card, b)) return true;
    }
    return false;
}

// Where the card's top-left corner goes; keeps the last corner while it stays free.
static void place(QvHudBuildContext *ctx, const QvCloud *c, const f32 pointer[2], f32 out[2])
{
    QvHudState *st = ctx->state;
    f32 s = ctx->ui_scale, W = (f32)ctx->frame->width, H = (f32)ctx->frame->height;
    QvHudRect last;
    f32 cw = 280 * s, ch = 110 * s;
    // The card's size comes from an earlier layout of it; until qv_hud_box finds one, 280 by 110
    // scaled units stand in.
    if (qv_hud_box(qv_hud_id("QvInspect"), &last)) {
        cw = last.width;
        ch = last.height;
    }
    f32 g = 18 * s, px = pointer[0], py = pointer[1];
    const f32 xs[4] = {px + g, px - cw - g, px + g, px - cw - g};
    const f32 ys[4] = {py + g, py + g, py - ch - g, py - ch - g};
    // Bit 0 of the corner puts the card left of the pointer and bit 1 puts it above; the mask
    // keeps the index inside the arrays. With a screen 1280 wide, scale 1 and the pointer at x
    // 1200, corner 0 would end at 1218 + 280 = 1498, so corner 1 at 902 is tried. If all four
    // fail, the old corner stays.
    u32 keep = st->inspect.corner & 3u, chosen = keep;
    if (corner_bad(st, QvHudRect{xs[keep], ys[keep], cw, ch}, W, H)) {
        for (u32 i = 0; i < 4; i++)
            if (!corner_bad(st, QvHudRect{xs[i], ys[i], cw, ch}, W, H)) {
                chosen = i;
                break;
            }
    }
    st->inspect.corner = chosen;
    out[0] = xs[chosen];
    out[1] = ys[chosen];

    bool raining = ctx->game->world.tick < c->boost_until;
    bool coach = qv_coach_follows_cloud_a(st);
    QvHudRect goals;
    // Docking at the goals box overrides the position but not the stored corner, which serves
    // again afterwards. On a screen 1080 high the limit is 864: a card 110 high that would pass it
    // moves right of the box with its top at 754.
    if ((raining || coach) && qv_hud_box(qv_hud_id("QvObjectives"), &goals)) {
        out[0] = goals.x;
        out[1] = goals.y + goals.height + 10 * s;
        if (out[1] + ch > 0.8f * H) {
            out[0] = goals.x + goals.width + 10 * s;
            out[1] = 0.8f * H - ch;
        }
    }
}

static bool hold_after_filing(QvHudState *st, const QvGame *g, const f32 pointer[2], f32 scale)
{
    if (g->filings != st->inspect.orders_seen) {
        st->inspect.orders_seen = g->filings;
        st->inspect.hold_pointer[0] = pointer[0];
        st->inspect.hold_pointer[1] = pointer[1];
        st->inspect.hold = 1;
    }
    if (st->inspect.hold) {
        f32 dx = pointer[0] - st->inspect.hold_pointer[0], dy = pointer[1] - st->inspect.hold_pointer[1];
        if (sqrtf(dx * dx + dy * dy) > 80 * scale) st->inspect.hold = 0;
    }
    return st->inspect.hold != 0;
}

void qv_hud_inspect(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    if (g->phase != QV_PHASE_RUNNING) return;
    if (st->pointer.over || qv_settings_is_open(st)) return;
    if (g->preview_active != QV_TOOL_NONE && g->preview_active != QV_TOOL_RAIN) return;
    const JxInputState *in = ctx->frame->input;
    f32 pointer[2] = {in ? in->cursor_x : 0.0f, in ? in->cursor_y : 0.0f};
    // This runs before the pinned-order test, so a filing is noted and its hold measured even
    // while an order is pinned.
    if (hold_after_filing(st, g, pointer, ctx->ui_scale)) return;
    if (qv_order_pinned(st)) return;
    i32 id = qv_hud_hovered_cloud(st, ctx->frame);
    if (id < 0) return;
    const QvCloud *c = qv_cloud_by_id(&g->world, id);
    if (!c) return;

    Allocator *a = &ctx->scratch;
    f32 s = ctx->ui_scale;
    f32 capacity = c->water_start;
    f32 w = capacity > 0 ? c->water * 100 / capacity : 0;
    static const UIColor k_amber{240, 200, 112, 255}, k_muted{176, 194, 202, 255}, k_light{236, 238, 230, 255},
        k_blue{112, 176, 232, 255};
    String rain;
    const UIColor *rain_color = &k_muted;
    u32 tick = g->world.tick;
    if (tick < c->boost_until) {
        // Ten ticks make one displayed second and the division drops the rest: 57 ticks left read
        // as 5 s, fewer than 10 as 0 s.
        rain = fmt_alloc(a, "Rain Release active: % s left", (c->boost_until - tick) / 10);
        rain_color = &k_amber;
    } else {
        rain = string_cstr(c->rain_rate > 0.001f ? "Drizzling on its own" : "Not raining");
    }
    String reach = qv_cloud_farm_tiles(&g->world, c) >= 6
                       ? fmt_alloc(a, "rain reaches %", qv_nearest_farm_phrase(&g->world, c->x, c->y, 0))
                       : qv_place_phrase(&g->world, c->x, c->y);
    String heading = fmt_alloc(a, "% \xC2\xB7 %", qv_cloud_name(&g->world, c->label, a, 1), reach);

    f32 at[2];
    place(ctx, c, pointer, at);
    UIElementDesc d{};
    d.id = qv_hud_id("QvInspect");
    d.padding = LayoutPadding{12 * s, 12 * s, 8 * s, 8 * s};
    d.child_gap = (u16)truncf(3 * s);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.background = UIColor{15, 32, 47, 240};
    d.corner_radius = qv_ui_radius(8 * s);
    d.border_color = k_blue;
    d.border_width = qv_ui_border(1);
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = 35;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_offset[0] = at[0];
    d.floating_offset[1] = at[1];
    d.pointer_mode = 1;
    qv_ui_open(&d);
    st->inspect.shown = 1;
    qv_hud_text_s(ctx, heading, 14, &k_light, 700);

    UIElementDesc row{};
    row.child_gap = (u16)truncf(8 * s);
    row.align_y = LAYOUT_ALIGN_Y_CENTER;
    qv_ui_open(&row);
    qv_hud_text_z(ctx, "Water", 13, &k_muted, 0);
    qv_hud_meter(ctx, w / 100, &k_blue, 120, 0, nullptr, 0, nullptr);
    qv_hud_text_s(ctx, fmt_alloc(a, "%%", fmt_prec(w, 0), '%'), 13, &k_blue, 700);
    layout_close_element();

    qv_hud_text_s(ctx, rain, 13, rain_color, 0);
    // The forecast is indexed like world.clouds, so c has to point into that array. A negative
    // difference would wrap to a huge slot and fail the range test.
    u32 slot = (u32)(c - g->world.clouds);
    if (g->near.complete && capacity > 0 && slot < QV_MAX_CLOUDS) {
        f32 left = g->near.cloud_water[slot] * 100 / capacity;
        qv_hud_text_s(ctx, fmt_alloc(a, "In 30 s with no order: %% water left", fmt_prec(left, 0), '%'), 13, &k_muted,
                      0);
    }
    layout_close_element();
}
