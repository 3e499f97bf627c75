// Cards at the top of the free view: the order result card and the first-rain celebration, which
// keep off what the guide's step names as the floating notes do.
#include "weather/hud/qv_hud_overlay.h"

#include "lib/fmt.h"
#include "weather/hud/qv_hud_coach_place.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_note_place.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_goals.h"

#include <math.h>

static const UIColor k_light{236, 238, 230, 255}, k_muted{176, 194, 202, 255}, k_amber{240, 200, 112, 255},
    k_green{128, 212, 156, 255}, k_blue{112, 176, 232, 255}, k_orange{236, 152, 92, 255};

static f32 clamp01(f32 v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

static void paragraph(QvHudBuildContext *ctx, String t, f32 size, const UIColor *c, u16 weight)
{
    qv_hud_paragraph(ctx, t.value, t.len, size, c, weight);
}

void qv_first_rain_track(QvHudState *s, const QvGame *g, f32 dt)
{
    QvFirstRainCard &c = s->result.first_rain;
    if (g->world.stats.rain_releases == 0) {
        c.shown = 0;
        c.time = 0;
    } else if (!c.shown) {
        QvWorldReadings r;
        qv_world_readings(&r, &g->world);
        f32 before = qv_desk_moisture_at_order(s);
        if (qv_desk_last_order_kind(s) == QV_ORDER_RAIN && g->phase == QV_PHASE_RUNNING &&
            qv_find_objective(&g->world, QV_GOAL_FARM) && r.farm_moisture >= before + 1.0f) {
            c.count += 1;
            c.moisture = before;
            c.shown = 1;
            c.time = 0;
        }
    } else if (c.time < 2.6f) {
        c.time += dt;
    }
}

u32 qv_first_rain_count(const QvHudState *s) { return s->result.first_rain.count; }

void qv_result_phase_changed(QvHudState *s)
{
    s->result.hold_tick = 0;
    s->result.key = 0;
    s->result.told = 0;
}

// The newest measured receipt and its offset from the newest; null when none.
static const QvOrderReceipt *newest_measured(const QvGame *g, u32 *offset)
{
    u32 n = g->receipt_count < QV_RECEIPT_RING ? g->receipt_count : (u32)QV_RECEIPT_RING;
    for (u32 i = 0; i < n; i++) {
        const QvOrderReceipt *r = &g->receipts[(g->receipt_count - 1 - i) % QV_RECEIPT_RING];
        if (r->active && r->measured) {
            *offset = i;
            return r;
        }
    }
    return nullptr;
}

// Whether an order the receipt's result does not report (one of another group) was filed after it:
// the result belongs to its moment, which that order ended.
static bool moment_passed(const QvGame *g, const QvOrderReceipt *r, u32 offset)
{
    for (u32 i = 0; i < offset; i++) {
        const QvOrderReceipt *later = &g->receipts[(g->receipt_count - 1 - i) % QV_RECEIPT_RING];
        if (later->active && later->group != r->group) return true;
    }
    return false;
}

// Where a banner of this width stands: at home, the top of the free view, unless it would lie on
// what the guide's step names: then the place nearest it in the free view that leaves that clear,
// as every floating note does. Its height is its last one (first_height before it was laid out).
// It stands whatever the pointer (the guide's card gives way to it), and holds still, at its last
// place, while the pointer rests on it.
static void banner_place(QvHudBuildContext *ctx, const char *name, const QvHudRect &area, f32 x, f32 y, f32 width,
                         f32 first_height, f32 out[2])
{
    QvHudRect last;
    bool laid_out = qv_hud_box(qv_hud_id(name), &last) && last.height > 0;
    if (laid_out && qv_note_under_pointer(ctx, last)) {
        out[0] = last.x;
        out[1] = last.y;
        return;
    }
    QvHudRect named[QV_COACH_NAMED_RECTS];
    u32 n = qv_note_named_rects(ctx, QV_HUD_PANEL_COUNT, named);
    QvHudRect home{x, y, width, laid_out ? last.height : first_height};
    QvHudRect at = qv_note_give_way(ctx, home, area, named, n, 0, false);
    out[0] = at.x;
    out[1] = at.y;
}

static void result_body(QvHudBuildContext *ctx, const QvOrderReceipt *r, u32 offset, bool prevented, String headline,
                        String sentence, i32 kind, f32 column_width)
{
    f32 s = ctx->ui_scale;
    UIElementDesc col{};
    col.width = UISizingAxis{0, column_width, LAYOUT_SIZING_FIT};
    col.child_gap = (u16)(2 * s);
    col.direction = LAYOUT_TOP_TO_BOTTOM;
    qv_ui_open(&col);
    if (prevented) {
        qv_hud_text_s(ctx, headline, 16, &k_green, 700);
        paragraph(ctx, sentence, 13, &k_light, 600);
        bool on_track = true;
        String mission = qv_order_goal_effect_text(ctx, kind, &on_track);
        UIElementDesc row{};
        row.id = qv_hud_id("QvResultMission");
        row.width = qv_ui_grow();
        row.padding = LayoutPadding{0, 0, 3 * s, 0};
        row.child_gap = (u16)(8 * s);
        row.align_y = LAYOUT_ALIGN_Y_CENTER;
        qv_ui_open(&row);
        if (on_track) qv_hud_chip(ctx, "MISSION: ON TRACK", &k_muted);
        else qv_hud_chip(ctx, "MISSION: AT RISK", &k_orange);
        UIElementDesc grow{};
        grow.width = qv_ui_grow();
        qv_ui_open(&grow);
        paragraph(ctx, mission, 12, &k_muted, 600);
        layout_close_element();
        layout_close_element();
    } else {
        String group = qv_orders_result_text(ctx->game, offset, &ctx->scratch);
        paragraph(ctx, group.len ? group : qv_order_result_text(ctx->game, r, &ctx->scratch), 13, &k_light, 600);
    }
    String status = qv_order_goal_status_text(ctx, r);
    if (status.len) paragraph(ctx, status, 12, &k_amber, 0);
    layout_close_element();
}

void qv_hud_order_result(QvHudBuildContext *ctx)
{
    QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    if (g->phase != QV_PHASE_RUNNING) return;
    u32 tick = g->world.tick;
    // The lost and emergency cards open at the top of the view where the banner stands: it waits
    // under them, as it does for a preview, and shows its full time once they close.
    bool card_open = qv_lost_is_open(st) || (st->panel_mask & (1u << QV_PANEL_EMERGENCY));
    if (qv_coach_holds_result(st) || g->forecast_requested || card_open) {
        st->result.hold_tick = tick;
        return;
    }
    u32 offset = 0;
    const QvOrderReceipt *r = newest_measured(g, &offset);
    if (!r || moment_passed(g, r, offset)) return;
    String headline{}, sentence{};
    i32 kind = 6;
    bool prevented = qv_order_measured_text(ctx, r, &headline, &sentence, &kind);
    u32 window_end = (r->measure_tick > st->result.hold_tick ? r->measure_tick : st->result.hold_tick) + 120;
    // Whether a receipt is told is decided from the frame it is first seen on; once its telling is
    // over no later hold brings it back.
    if (r->filed_tick + 1 != st->result.key) {
        st->result.key = r->filed_tick + 1;
        st->result.time = 0;
        st->result.told = tick > window_end;
    }
    if (st->result.told) return;
    if (!g->paused) st->result.time += ctx->frame->dt;
    if (!(tick <= window_end || st->result.time <= (prevented ? 10.0f : 6.0f))) {
        st->result.told = 1;
        return;
    }

    f32 s = ctx->ui_scale;
    QvHudRect area;
    qv_hud_card_area(&area, ctx);
    // In a window smaller than the desk is laid out for the banner would fill the free view and
    // have nowhere to give way to what the guide's step names: there it keeps a third of the
    // view beside it, its chip over its words. Decided by the window alone, so it holds still.
    bool narrow = ctx->frame->width < 1280 || ctx->frame->height < 720;
    f32 max_width = fmaxf(fminf(narrow ? 2 * area.width / 3 : area.width - 16 * s, 620 * s), 200 * s);
    QvHudRect last;
    f32 width = qv_hud_box(qv_hud_id("QvOrderResult"), &last) && last.width > 0 && last.width < max_width ? last.width
                                                                                                          : max_width;
    UIElementDesc d{};
    d.id = qv_hud_id("QvOrderResult");
    d.width = UISizingAxis{0, max_width, LAYOUT_SIZING_FIT};
    d.padding = LayoutPadding{14 * s, 14 * s, 8 * s, 8 * s};
    d.child_gap = (u16)((narrow ? 4 : 12) * s);
    d.direction = narrow ? LAYOUT_TOP_TO_BOTTOM : LAYOUT_LEFT_TO_RIGHT;
    d.align_y = LAYOUT_ALIGN_Y_CENTER;
    d.corner_radius = qv_ui_radius(8 * s);
    d.background = prevented ? UIColor{18, 52, 38, 245} : UIColor{15, 32, 47, 235};
    d.border_color = prevented ? k_green : k_blue;
    d.border_width = qv_ui_border(prevented ? 2 * s : 1);
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = 21;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    banner_place(ctx, "QvOrderResult", area, area.x + (area.width - width) / 2, area.y + 4 * s, width, 60 * s,
                 d.floating_offset);
    d.pointer_mode = 1;
    qv_ui_open(&d);
    if (prevented) {
        qv_hud_stamp(ctx, "PREVENTED", &k_green, 18, -4);
    } else {
        i32 order = r->order.kind;
        qv_hud_chip(ctx, order == QV_ORDER_RAIN ? "RAIN RESULT" : order == QV_ORDER_GUST ? "GUST RESULT" : "SUN RESULT",
                    &k_blue);
    }
    result_body(ctx, r, offset, prevented, headline, sentence, kind, max_width - (narrow ? 28 : 150) * s);
    layout_close_element();
}

void qv_hud_first_rain(QvHudBuildContext *ctx, QvWorldReadings readings)
{
    const QvHudState *st = ctx->state;
    if (!st->result.first_rain.shown || !(st->result.first_rain.time < 2.6f) || ctx->game->phase != QV_PHASE_RUNNING) return;
    f32 t = st->result.first_rain.time, now = readings.farm_moisture, base = st->result.first_rain.moisture;
    f32 pop = clamp01(t / 0.18f);
    f32 stamp_scale = 1 + 0.6f * (1 - pop) * (1 - pop);
    f32 count = clamp01((t - 0.2f) / 1.4f);
    f32 eased = 1 - (1 - count) * (1 - count) * (1 - count);
    f32 shown = base + eased * (now - base);
    f32 opacity = clamp01((2.6f - t) * 2.5f) * clamp01(t * 12.5f);

    f32 s = ctx->ui_scale;
    QvHudRect area;
    qv_hud_card_area(&area, ctx);
    f32 W = fminf(area.width - 16 * s, 360 * s);
    UIElementDesc d{};
    d.id = qv_hud_id("QvFirstRain");
    d.width = qv_ui_fixed(W);
    d.direction = LAYOUT_TOP_TO_BOTTOM;
    d.child_gap = (u16)(8 * s);
    d.align_x = LAYOUT_ALIGN_X_CENTER;
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.z_index = 22;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    banner_place(ctx, "QvFirstRain", area, area.x + (area.width - W) / 2, area.y + 0.16f * area.height, W, 110 * s,
                 d.floating_offset);
    d.pointer_mode = 1;
    d.opacity_enabled = 1;
    d.opacity = opacity;
    qv_ui_open(&d);

    UIElementDesc plate{};
    plate.align_x = LAYOUT_ALIGN_X_CENTER;
    plate.background = UIColor{14, 36, 26, 235};
    plate.corner_radius = qv_ui_radius(5 * s);
    plate.transform.enabled = 1;
    plate.transform.scale_x = stamp_scale;
    plate.transform.scale_y = stamp_scale;
    plate.transform.rotation = -3;
    qv_ui_open(&plate);
    qv_hud_stamp(ctx, "FIRST RAIN DELIVERED", &k_green, 24, 0);
    layout_close_element();

    UIElementDesc tally{};
    tally.id = qv_hud_id("QvFirstRainTally");
    tally.padding = LayoutPadding{14 * s, 14 * s, 6 * s, 6 * s};
    tally.child_gap = (u16)(10 * s);
    tally.align_y = LAYOUT_ALIGN_Y_CENTER;
    tally.background = UIColor{15, 32, 47, 225};
    tally.corner_radius = qv_ui_radius(6 * s);
    qv_ui_open(&tally);
    qv_hud_text_z(ctx, "FARM MOISTURE", 12, &k_muted, 700);
    // The count as the goals panel prints the farms, and its gain from the filing as they print.
    const QvGame *g = ctx->game;
    const QvObjective *farm = qv_find_objective(&g->world, QV_GOAL_FARM);
    QvShownReading from = qv_shown_goal_reading(g->scenario, farm, base, 0, nullptr);
    QvShownReading to = qv_shown_goal_reading(g->scenario, farm, shown, 0, &ctx->scratch);
    QvShownChange gain = qv_reading_change(from, to);
    if (gain.points < 0) gain.points = 0;
    qv_hud_text_s(ctx, fmt_alloc(&ctx->scratch, "%%", to.text, '%'), 26, &k_light, 700);
    qv_hud_text_s(ctx, qv_format_points_change(&ctx->scratch, gain, nullptr), 16, &k_green, 700);
    layout_close_element();
    layout_close_element();
}
