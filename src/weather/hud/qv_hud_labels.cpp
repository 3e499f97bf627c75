// Labels anchored to map points: they follow the camera and never sit over a HUD panel. One
// placer seats them all: each label asks for a place against the labels of its rank and above
// that stand so far (in this build, never the last layout), and at the end of the build every
// label is seated again in rank order and declared, so the order a build asks in changes nothing.
#include "weather/hud/qv_hud_overlay.h"

#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_kit.h"
#include "weather/hud/qv_hud_labels.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <string.h>

static const char *const k_label_panels[] = {"QvTopBar", "QvObjectives", "QvForecast", "QvToolTray", "QvNotices"};

static LayoutElementId indexed_id(const char *name, u32 index)
{
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, 0x9E3779B9u);
}

void qv_hud_world_label(u32 index, const f32 p[2], const char *text, u32 length, f32 z, const UIColor *text_color,
                        const UIColor *fill)
{
    UIElementDesc d{};
    d.id = indexed_id("QvWorldLabel", index);
    f32 pad = truncf(0.35f * z);
    d.padding = LayoutPadding{pad, pad, 2, 2};
    d.background = *fill;
    d.corner_radius = qv_ui_radius(0.3f * z);
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.attach_element = 4; // its centre on the point
    d.floating.z_index = -10;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_offset[0] = p[0];
    d.floating_offset[1] = p[1];
    d.pointer_mode = 1;
    qv_ui_open(&d);
    UITextDesc t{};
    t.size = truncf(z);
    t.line_height = 1.3f * t.size;
    t.color = *text_color;
    ui_text_element(String{text, length}, &t);
    layout_close_element();
}

static u32 panel_rects(QvHudRect *out)
{
    u32 n = 0;
    for (const char *name : k_label_panels) {
        QvHudRect b;
        if (qv_hud_box(qv_hud_id(name), &b) && b.width > 0) out[n++] = b;
    }
    return n;
}


// The label's box about its centre, as qv_hud_world_label lays out a text this wide.
static QvHudRect label_box(const f32 p[2], f32 text_width, f32 z)
{
    f32 w = text_width + 2 * truncf(0.35f * z), h = 1.3f * z + 4;
    return QvHudRect{p[0] - 0.5f * w, p[1] - 0.5f * h, w, h};
}

bool qv_hud_place_is_goal(const QvWorld *w, u32 district)
{
    // The farms and the forest a goal names are the first district of their kind: the others keep
    // the plain names' place.
    QvDistrictLabel dl;
    qv_district_label(district, &dl);
    for (u32 d = 0; d < district; d++) {
        QvDistrictLabel before;
        qv_district_label(d, &before);
        if (before.kind == dl.kind) return false;
    }
    u32 tile_kind = dl.kind;
    i32 goal = tile_kind == QV_TILE_FARM     ? QV_GOAL_FARM
               : tile_kind == QV_TILE_TOWN   ? QV_GOAL_TOWN
               : tile_kind == QV_TILE_BRIDGE ? QV_GOAL_BRIDGE
               : tile_kind == QV_TILE_FOREST ? QV_GOAL_FOREST
                                             : -1;
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++)
        if ((i32)w->goals[i].kind == goal || (goal == QV_GOAL_FARM && w->goals[i].kind == QV_GOAL_DRIEST_DISTRICT))
            return true;
    return false;
}

// The labels a label gives way to: those of its rank and above seated before it.
struct Ahead {
    const QvHudLabel *const *list;
    u32 count;
};

// What a label keeps clear of: the labels ahead and the disc of what it asks the player to click,
// which it must not hide. Boxes that only touch, to a rounding of the spots' sums, do not meet.
static bool meets_kept_clear(const QvHudRect &box, const QvHudLabel &l, Ahead a, f32 margin)
{
    margin -= 0.01f;
    QvHudRect grown{box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin};
    for (u32 i = 0; i < a.count; i++)
        if (qv_hud_rects_meet(grown, a.list[i]->box)) return true;
    const f32 *d = l.clear_of;
    if (!(d[2] > 0)) return false;
    f32 dx = fmaxf(fmaxf(grown.x - d[0], d[0] - (grown.x + grown.width)), 0);
    f32 dy = fmaxf(fmaxf(grown.y - d[1], d[1] - (grown.y + grown.height)), 0);
    return dx * dx + dy * dy < d[2] * d[2];
}

// A box that meets a label ahead rises above it, three times over.
static void rise_over(QvHudRect *box, Ahead a, f32 gap)
{
    for (u32 pass = 0; pass < 3; pass++)
        for (u32 i = 0; i < a.count; i++)
            if (qv_hud_rects_meet(*box, a.list[i]->box)) box->y = a.list[i]->box.y - gap - box->height;
}

// A box that meets a label ahead drops below it, three times over.
static void drop_under(QvHudRect *box, Ahead a, f32 gap)
{
    for (u32 pass = 0; pass < 3; pass++)
        for (u32 i = 0; i < a.count; i++)
            if (qv_hud_rects_meet(*box, a.list[i]->box)) box->y = a.list[i]->box.y + a.list[i]->box.height + gap;
}

// The border adds to the padding, as the element lays it out.
static f32 tag_border(const QvHudBuildContext *ctx, const UIColor *border)
{
    return border->a == 0 ? ctx->ui_scale : 1.5f * ctx->ui_scale;
}

// A tag's box with its bottom centre on the point.
static QvHudRect tag_box_at(QvHudBuildContext *ctx, const f32 p[2], const char *text, u32 length, f32 z,
                            const UIColor *border)
{
    f32 k = ctx->ui_scale, bw = tag_border(ctx, border);
    f32 w = qv_hud_text_width(ctx, text, length, z, 700) + 18 * k + 2 * bw;
    f32 h = 1.3f * qv_hud_text_px(ctx, z) + 8 * k + 2 * bw;
    return QvHudRect{p[0] - 0.5f * w, p[1] - h, w, h};
}

bool qv_hud_tag_at_point(const QvHudRect &box, const f32 p[2])
{
    f32 dx = p[0] < box.x ? box.x - p[0] : p[0] > box.x + box.width ? p[0] - (box.x + box.width) : 0;
    f32 dy = p[1] < box.y ? box.y - p[1] : p[1] > box.y + box.height ? p[1] - (box.y + box.height) : 0;
    return sqrtf(dx * dx + dy * dy) <= 2 * box.height + 0.5f;
}

// A cloud's name or a forecast end: on its point, else a row above or below; never over a panel
// (by the panels' estimate too) nor a label ahead.
static bool seat_row_label(const QvHudLabel &l, Ahead a, QvHudRect *out)
{
    QvHudRect rects[5];
    u32 n = panel_rects(rects);
    u32 estimate = l.rank == QV_LABEL_FORECAST_END ? 4 : l.length;
    // The panels judge it by its estimated size, as they always have; the other labels by the
    // size it is drawn at.
    QvHudRect guess = label_box(l.point, 0.62f * l.size * (f32)l.length, l.size);
    f32 measured = qv_hud_text_width_px(l.text, l.length, truncf(l.size), 0);
    QvHudRect drawn = measured > 0 ? label_box(l.point, measured, l.size) : guess;
    const f32 shifts[3] = {0, -(guess.height + 2), guess.height + 2};
    for (f32 dy : shifts) {
        f32 q[2] = {l.point[0], l.point[1] + dy};
        QvHudRect moved{guess.x, guess.y + dy, guess.width, guess.height}, at{drawn.x, drawn.y + dy, drawn.width, drawn.height};
        if (qv_rect_list_overlap(rects, n, q, estimate, l.size) || qv_hud_rect_panel_met_but(&moved, nullptr, l.skip_panel) ||
            meets_kept_clear(at, l, a, 0))
            continue;
        *out = at;
        return true;
    }
    return false;
}

// A guide's tag: above its point, risen over the labels ahead; where a panel (but skip_panel)
// covers it, or the rise took it off its point, a free place still at its point: beside the
// panel it met (nearer side first), under the point, or below the panel (a banner over the
// view), or slid beside a panel it lies on. None free: not drawn, so it never covers what a
// panel says nor labels empty ground.
static bool seat_guide_tag(QvHudBuildContext *ctx, const QvHudLabel &l, Ahead a, QvHudRect *out)
{
    f32 k = ctx->ui_scale;
    const f32 *p = l.point;
    QvHudRect box = tag_box_at(ctx, p, l.text, l.length, l.size, &l.border), panel;
    rise_over(&box, a, 2 * k);
    bool covered = qv_hud_rect_panel_met_but(&box, &panel, l.skip_panel);
    if (!covered && (!qv_hud_tag_at_point(box, p) || meets_kept_clear(box, l, a, 0))) {
        covered = true;
        panel = QvHudRect{p[0], p[1], 0, 0};
    }
    if (covered) {
        f32 W = (f32)ctx->frame->width, H = (f32)ctx->frame->height, w = box.width;
        bool right = p[0] >= panel.x + 0.5f * panel.width;
        f32 beside[2] = {right ? panel.x + panel.width + 4 * k : panel.x - w - 4 * k,
                         right ? panel.x - w - 4 * k : panel.x + panel.width + 4 * k};
        QvHudRect under = box;
        under.y = p[1] + 4 * k;
        drop_under(&under, a, 2 * k);
        f32 xs[5] = {box.x, beside[0], beside[1], p[0] - 8 * k, p[0] - w + 8 * k};
        // The rows: above the point, under it (and under the labels there), below the panel, and on
        // the point's own row.
        f32 ys[5] = {box.y, under.y, panel.y + panel.height + 4 * k, p[1] - box.height, p[1] - 0.5f * box.height};
        bool found = false;
        // None free: the same spots again, each one on a panel slid along its row beside that
        // panel on the point's side (a wide tag between two panels, or between one and a card).
        for (u32 slide = 0; slide < 2 && !found; slide++)
            for (u32 j = 0; j < 5 && !found; j++) {
                // In each row the spots above, then either side of each label ahead that stands in it.
                QvHudRect band{p[0] - 2 * w, ys[j], 4 * w, box.height};
                for (u32 i = 0; i < 5 + 2 * a.count && !found; i++) {
                    f32 x = i < 5 ? xs[i] : 0;
                    if (i >= 5) {
                        const QvHudRect &b = a.list[(i - 5) / 2]->box;
                        if (!qv_hud_rects_meet(band, b)) continue;
                        x = (i - 5) % 2 == 0 ? b.x + b.width + 4 * k : b.x - w - 4 * k;
                    }
                    QvHudRect c{x, ys[j], w, box.height}, met;
                    if (slide && qv_hud_rect_panel_met_but(&c, &met, l.skip_panel))
                        c.x = p[0] >= met.x + 0.5f * met.width ? met.x + met.width + 4 * k : met.x - w - 4 * k;
                    if (c.x < 0 || c.x + w > W || c.y < 0 || c.y + c.height > H || !qv_hud_tag_at_point(c, p) ||
                        qv_hud_rect_panel_met_but(&c, nullptr, l.skip_panel) || meets_kept_clear(c, l, a, 0))
                        continue;
                    box = c;
                    found = true;
                }
            }
        if (!found) return false;
    }
    *out = box;
    return true;
}

// A plain tag rises over the labels ahead; where that puts it on a panel (a point just under the
// top bar) it stands under its point instead, below the labels there. It yields where its place
// lies on a label, on a panel or off its point.
static bool seat_plain_tag(QvHudBuildContext *ctx, const QvHudLabel &l, Ahead a, QvHudRect *out)
{
    f32 k = ctx->ui_scale;
    QvHudRect box = tag_box_at(ctx, l.point, l.text, l.length, l.size, &l.border);
    rise_over(&box, a, 2 * k);
    if (qv_hud_rect_over_panels(&box)) {
        box.y = l.point[1] + 4 * k;
        drop_under(&box, a, 2 * k);
    }
    if (qv_hud_rect_over_panels(&box) || !qv_hud_tag_at_point(box, l.point) || meets_kept_clear(box, l, a, 0))
        return false;
    *out = box;
    return true;
}

// A name stands on its point, else steps aside to a free spot that still touches it (below it,
// to either side, one row up), never over a panel or a label ahead; false when no spot is free.
// A goal's name and a wide one try further spots, and past them a goal's name slides along each
// row into the gap beside the panel it met, as long as it still touches its point.
static bool seat_name(QvHudBuildContext *ctx, const QvHudLabel &l, Ahead a, QvHudRect *out)
{
    static const f32 k_spots[][2] = {
        {0, 0},      {0, 1},      {-0.5f, 0},  {0.5f, 0},     {-0.5f, 1},    {0.5f, 1},   {0, -1},
        {-0.5f, -1}, {0.5f, -1},  {0, 2},      {-0.5f, 2},    {0.5f, 2},     {-0.25f, 0}, {0.25f, 0},
        {-0.25f, 1}, {0.25f, 1},  {-0.25f, -1}, {0.25f, -1},  {-0.25f, 2},   {0.25f, 2}};
    const f32 *p = l.point;
    f32 bw = tag_border(ctx, &l.border), k = ctx->ui_scale;
    f32 w = qv_hud_text_width(ctx, l.text, l.length, l.size, 700) + 18 * k + 2 * bw;
    f32 h = 1.3f * qv_hud_text_px(ctx, l.size) + 8 * k + 2 * bw;
    f32 gap = 2 * k;
    u32 tries = l.spots < JX_COUNTOF(k_spots) ? l.spots : (u32)JX_COUNTOF(k_spots);
    for (u32 t = 0; t < tries + (l.slide ? 4u : 0u); t++) {
        const f32 *spot = t < tries ? k_spots[t] : k_spots[0];
        f32 row = t < tries ? spot[1] : (f32)(t - tries == 3 ? -1 : (i32)(t - tries));
        QvHudRect box{p[0] - 0.5f * w + spot[0] * (w + gap), p[1] - h + row * (h + gap), w, h};
        QvHudRect panel;
        if (t >= tries && qv_hud_rect_panel_met(&box, &panel)) {
            box.x = p[0] >= panel.x + 0.5f * panel.width ? panel.x + panel.width + gap : panel.x - w - gap;
            if (box.x > p[0] || box.x + w < p[0]) continue;
        }
        if (qv_hud_rect_over_panels(&box) || meets_kept_clear(box, l, a, gap)) continue;
        *out = box;
        return true;
    }
    return false;
}

static bool seat_by_point(QvHudBuildContext *ctx, const QvHudLabel &l, Ahead a, QvHudRect *out)
{
    if (l.rank == QV_LABEL_CLOUD_NAME || l.rank == QV_LABEL_FORECAST_END) return seat_row_label(l, a, out);
    if (l.rank == QV_LABEL_GUIDE_TAG) return seat_guide_tag(ctx, l, a, out);
    if (l.spots > 0) return seat_name(ctx, l, a, out);
    return seat_plain_tag(ctx, l, a, out);
}

// A tag that leaves a disc clear and finds no place by its point stands at the disc's rim instead:
// under it, to its left or right, or above it. stood_at, when given, gets the point it stands at.
static bool seat(QvHudBuildContext *ctx, const QvHudLabel &l, Ahead a, QvHudRect *out, f32 *stood_at = nullptr)
{
    if (stood_at) memcpy(stood_at, l.point, sizeof l.point);
    if (seat_by_point(ctx, l, a, out)) return true;
    const f32 *d = l.clear_of;
    if (!(d[2] > 0)) return false;
    QvHudRect b = tag_box_at(ctx, l.point, l.text, l.length, l.size, &l.border);
    f32 gap = 4 * ctx->ui_scale, side = d[2] + gap + 0.5f * b.width;
    const f32 rim[4][2] = {{d[0], d[1] + d[2] + gap + b.height},
                           {d[0] - side, d[1] + 0.5f * b.height},
                           {d[0] + side, d[1] + 0.5f * b.height},
                           {d[0], d[1] - d[2] - gap}};
    for (const f32 *p : rim) {
        QvHudLabel at = l;
        at.point[0] = p[0];
        at.point[1] = p[1];
        if (!seat_by_point(ctx, at, a, out)) continue;
        if (stood_at) memcpy(stood_at, at.point, sizeof at.point);
        return true;
    }
    return false;
}

// The labels asked for before the upto-th that a label of this rank gives way to.
static Ahead ahead_of(const QvHudLabels *labels, u32 rank, const QvHudLabel **list, u32 upto = QV_HUD_LABELS)
{
    u32 n = 0;
    for (u32 i = 0; i < labels->asked_count && i < upto; i++)
        if (labels->asked[i].placed && labels->asked[i].rank <= rank) list[n++] = &labels->asked[i];
    return Ahead{list, n};
}

// Asks for a place; the answer is kept as the label's box until the build seats them all.
static bool ask(QvHudBuildContext *ctx, const QvHudLabel &l, QvHudRect *out)
{
    QvHudLabels *labels = &ctx->state->labels;
    if (labels->asked_count >= QV_HUD_LABELS) return false;
    const QvHudLabel *list[QV_HUD_LABELS];
    QvHudLabel &slot = labels->asked[labels->asked_count++];
    slot = l;
    slot.placed = seat(ctx, slot, ahead_of(labels, slot.rank, list), &slot.box) ? 1 : 0;
    if (slot.placed && out) *out = slot.box;
    return slot.placed != 0;
}

void qv_hud_labels_begin(QvHudLabels *labels)
{
    labels->asked_count = 0;
    labels->goal_place_count = 0;
}

bool qv_hud_label_box(const QvHudLabels *labels, u32 rank, u32 index, QvHudRect *out)
{
    for (u32 i = 0; i < labels->asked_count; i++) {
        const QvHudLabel &l = labels->asked[i];
        if (l.rank == rank && l.index == index && l.placed) {
            *out = l.box;
            return true;
        }
    }
    return false;
}

bool qv_hud_label_where(QvHudBuildContext *ctx, u32 rank, u32 index, u32 skip_panel, QvHudRect *out)
{
    const QvHudLabels *labels = &ctx->state->labels;
    for (u32 i = 0; i < labels->asked_count; i++) {
        QvHudLabel l = labels->asked[i];
        if (l.rank != rank || l.index != index) continue;
        l.skip_panel = skip_panel;
        const QvHudLabel *list[QV_HUD_LABELS];
        return seat(ctx, l, ahead_of(labels, rank, list, i), out);
    }
    return false;
}

// Declares the tag in its box.
static void tag_in_box(QvHudBuildContext *ctx, const QvHudLabel &l)
{
    f32 k = ctx->ui_scale;
    bool on_top = l.rank == QV_LABEL_GUIDE_TAG;
    UIElementDesc d{};
    d.id = indexed_id("QvWorldTag", l.index);
    d.padding = LayoutPadding{9 * k, 9 * k, 4 * k, 4 * k};
    d.background = l.fill;
    d.corner_radius = qv_ui_radius(5 * k);
    d.border_color = l.border;
    d.border_width = qv_ui_border(tag_border(ctx, &l.border));
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.attach_element = 5; // bottom centre on the point
    d.floating.z_index = on_top ? 30 : -8;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_offset[0] = l.box.x + 0.5f * l.box.width;
    d.floating_offset[1] = l.box.y + l.box.height;
    d.pointer_mode = 1;
    qv_ui_open(&d);
    qv_hud_text(ctx, l.text, l.length, l.size, &l.text_color, 700);
    layout_close_element();
}

void qv_hud_labels_end(QvHudBuildContext *ctx)
{
    QvHudLabels *labels = &ctx->state->labels;
    u32 n = labels->asked_count, order[QV_HUD_LABELS];
    for (u32 i = 0; i < n; i++) {
        // By rank, and within a rank in the order asked.
        u32 j = i;
        for (; j > 0 && labels->asked[order[j - 1]].rank > labels->asked[i].rank; j--) order[j] = order[j - 1];
        order[j] = i;
    }
    const QvHudLabel *seated[QV_HUD_LABELS];
    u32 count = 0;
    labels->mark_count = 0;
    for (u32 i = 0; i < n; i++) {
        QvHudLabel &l = labels->asked[order[i]];
        f32 at[2];
        l.placed = seat(ctx, l, Ahead{seated, count}, &l.box, at) ? 1 : 0;
        if (!l.placed) continue;
        seated[count++] = &l;
        labels->marks[labels->mark_count++] = QvHudLabels::Mark{l.box, {at[0], at[1]}, l.rank, l.index};
        if (l.rank == QV_LABEL_CLOUD_NAME || l.rank == QV_LABEL_FORECAST_END) {
            f32 c[2] = {l.box.x + 0.5f * l.box.width, l.box.y + 0.5f * l.box.height};
            qv_hud_world_label(l.index, c, l.text, l.length, l.size, &l.text_color, &l.fill);
        } else {
            tag_in_box(ctx, l);
        }
    }
}

// A label's record; the clouds' labels draw no border.
static QvHudLabel new_label(u32 rank, u32 index, const f32 p[2], const char *text, u32 length, f32 z,
                            const UIColor *text_color, const UIColor *fill, const UIColor *border)
{
    QvHudLabel l{};
    l.rank = rank;
    l.index = index;
    l.point[0] = p[0];
    l.point[1] = p[1];
    l.size = z;
    l.text = text;
    l.length = length;
    l.text_color = *text_color;
    l.fill = *fill;
    l.border = *border;
    l.skip_panel = ~0u;
    return l;
}

QvHudRect qv_hud_world_tag_box(QvHudBuildContext *ctx, const f32 p[2], const char *text, u32 length, f32 z,
                               const UIColor *border)
{
    const QvHudLabel *list[QV_HUD_LABELS];
    QvHudRect box = tag_box_at(ctx, p, text, length, z, border);
    rise_over(&box, ahead_of(&ctx->state->labels, QV_LABEL_GUIDE_TAG, list), 2 * ctx->ui_scale);
    return box;
}

bool qv_hud_world_tag_where(QvHudBuildContext *ctx, const f32 p[2], const char *text, u32 length, f32 z,
                            const UIColor *border, u32 skip_panel, QvHudRect *out)
{
    QvHudLabel l = new_label(QV_LABEL_GUIDE_TAG, 0, p, text, length, z, border, border, border);
    l.skip_panel = skip_panel;
    // A tag this build already asked for gives way only to the labels asked before it, never to
    // itself.
    const QvHudLabels *labels = &ctx->state->labels;
    u32 upto = 0;
    while (upto < labels->asked_count) {
        const QvHudLabel &a = labels->asked[upto];
        if (a.rank == l.rank && a.length == length && memcmp(a.text, text, length) == 0 && a.point[0] == p[0] &&
            a.point[1] == p[1])
            break;
        upto++;
    }
    const QvHudLabel *list[QV_HUD_LABELS];
    return seat(ctx, l, ahead_of(labels, l.rank, list, upto), out);
}

void qv_hud_world_tag(QvHudBuildContext *ctx, u32 index, const f32 p[2], const char *text, u32 length,
                      const UIColor *text_color, const UIColor *fill, const UIColor *border, f32 z, u32 on_top,
                      const f32 *clear_of)
{
    QvHudLabel l = new_label(on_top ? QV_LABEL_GUIDE_TAG : QV_LABEL_PLAIN_TAG, index, p, text, length, z, text_color,
                             fill, border);
    if (clear_of) memcpy(l.clear_of, clear_of, sizeof l.clear_of);
    ask(ctx, l, nullptr);
}

// "the Orchard farms" -> "ORCHARD FARMS".
static String tag_text(Allocator *a, const char *name)
{
    if (!name) name = "";
    if (strncmp(name, "the ", 4) == 0) name += 4;
    u32 n = (u32)strlen(name);
    char *out = (char *)a->alloc(a->user, n + 1, 1, 0);
    for (u32 i = 0; i < n; i++) out[i] = name[i] >= 'a' && name[i] <= 'z' ? (char)(name[i] - 32) : name[i];
    out[n] = 0;
    return String{out, n};
}

// The clouds' names, above each cloud, blue for the one the rain in hand is aimed at. Texts live
// in the build's scratch until the frame's layout has read them.
static void cloud_names(QvHudBuildContext *ctx)
{
    static const UIColor k_text{240, 244, 250, 255}, k_aimed{30, 110, 170, 235}, k_plain{24, 34, 48, 200};
    const QvGame *g = ctx->game;
    const QvHudFrame *f = ctx->frame;
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        QvCloud c;
        if (!qv_cloud_display_state(g, s, &c) || !c.active) continue;
        f32 world[3] = {8 * c.x, 32 + 5.78f * fmaxf(c.radius, 1), 8 * c.y};
        f32 p[2];
        if (!qv_project_to_screen(f->camera, world, f->width, f->height, p)) continue;
        char *text = (char *)ctx->scratch.alloc(ctx->scratch.user, 8, 1, 0);
        memcpy(text, qv_cloud_is_storm(&g->world, c.label) ? "Storm " : "Cloud ", 6);
        text[6] = qv_cloud_letter(c.label);
        text[7] = 0;
        bool aimed = g->preview_active == QV_TOOL_RAIN && g->aimed_cloud == c.id;
        ask(ctx, new_label(QV_LABEL_CLOUD_NAME, 1000 + s, p, text, 7, 16, &k_text, aimed ? &k_aimed : &k_plain, &k_text),
            nullptr);
    }
}

// "+30s" where the previewed order leaves each cloud it moves (only the rained-on one for a rain).
static void forecast_ends(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    const QvHudFrame *f = ctx->frame;
    const QvForecast &with = g->near_order, &none = g->near;
    if (!g->hud_flag || !g->forecast_requested || !with.complete || !with.has_order) return;
    static const UIColor k_text{40, 26, 6, 255}, k_fill{255, 177, 59, 235};
    bool rain = with.order.kind == QV_ORDER_RAIN;
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        u32 n = with.path_count[s] < QV_PATH_SAMPLES ? with.path_count[s] : (u32)QV_PATH_SAMPLES;
        if (!with.has_path[s] || n < 2) continue;
        const QvCloud &live = g->world.clouds[s];
        if (rain && !(live.active && live.id == with.order.cloud)) continue;
        const f32 *e = with.paths[s][n - 1];
        u32 m = none.path_count[s] < QV_PATH_SAMPLES ? none.path_count[s] : (u32)QV_PATH_SAMPLES;
        if (!rain && none.complete && none.has_path[s] && m >= 1) {
            const f32 *o = none.paths[s][m - 1];
            if (hypotf(e[0] - o[0], e[1] - o[1]) < 0.5f) continue;
        }
        f32 world[3] = {8 * e[0], qv_tile_moisture_at(&g->world, e[0], e[1]) + 1.4f, 8 * e[1]};
        f32 p[2];
        if (!qv_project_to_screen(f->camera, world, f->width, f->height, p)) continue;
        p[1] -= 20;
        String text = fmt_alloc(&ctx->scratch, "+%s", with.ticks / 10);
        ask(ctx, new_label(QV_LABEL_FORECAST_END, 2000 + s, p, text.value, text.len, 13, &k_text, &k_fill, &k_text),
            nullptr);
    }
}

void qv_hud_panel_backdrops(const QvPresent *scene, const QvGame *game)
{
    if (!scene || !scene->ready || !game) return;
    QvHudRect rects[5];
    u32 count = panel_rects(rects);
    qv_hud_panel_backdrop(scene, rects, count);
}

// The place names, the goals' (and the farms the guide lights) first.
static void district_tags(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    QvHudState *st = ctx->state;
    QvHudLabels *labels = &st->labels;
    f32 k = ctx->ui_scale;
    f32 since;
    bool highlight_mode = qv_coach_lights_farms(st, &since);
    u32 pulse = (u32)(i32)truncf(187.5f + 67.5f * sinf(5 * since)) & 0xffu;
    QvRegionTerms terms;
    qv_region_terms(&terms, w->scenario);
    bool second_region = w->scenario == 4 || w->scenario == 5;
    for (u32 i = 0; i < 12; i++) {
        u32 d = i % 6;
        QvDistrictLabel dl;
        qv_district_label(d, &dl);
        bool goal = qv_hud_place_is_goal(w, d);
        bool farm = dl.kind == QV_TILE_FARM;
        bool lit = highlight_mode && farm;
        if ((goal || lit) != (i < 6)) continue;
        f32 centroid[2];
        if (!qv_tile_kind_centroid(g, dl.kind, dl.first_column, dl.end_column, dl.min_count, centroid)) continue;
        i32 c = (i32)centroid[0], r = (i32)centroid[1];
        c = c < 0 ? 0 : c > QV_COLS - 1 ? QV_COLS - 1 : c;
        r = r < 0 ? 0 : r > QV_ROWS - 1 ? QV_ROWS - 1 : r;
        const QvTile cell = qv_tile(w, r, c);
        bool low = cell.kind == QV_TILE_RIVER || cell.kind == QV_TILE_BRIDGE;
        vec3 world{8 * centroid[0], low ? 3 - 2.4f : 3 + cell.height, 8 * centroid[1]};
        f32 p[2];
        if (!qv_hud_world_to_screen(ctx, world, p)) continue;
        if (second_region && dl.kind == QV_TILE_TOWN) p[0] += 64 * k;
        if (second_region && dl.kind == QV_TILE_BRIDGE) p[0] -= 64 * k;
        const u32 goal_slot = labels->goal_place_count;
        if (goal && goal_slot < JX_COUNTOF(labels->goal_place_points)) {
            labels->goal_place_districts[goal_slot] = d;
            labels->goal_place_points[goal_slot][0] = p[0];
            labels->goal_place_points[goal_slot][1] = p[1];
            labels->goal_place_count++;
        }
        const char *name = dl.kind == QV_TILE_TOWN     ? terms.town
                           : dl.kind == QV_TILE_BRIDGE ? terms.bridge
                                                       : qv_place_name(w, c, r);
        String text = tag_text(&ctx->scratch, name);
        static const UIColor k_fill{20, 30, 40, 150}, k_lit{240, 200, 112, 255}, k_plain{240, 236, 222, 235},
            k_none{0, 0, 0, 0};
        UIColor border{240, 200, 112, (f32)pulse};
        // A goal's place and the farms the guide points at give way to no other name: they try
        // every spot by their point.
        QvHudLabel l = new_label(goal || lit ? QV_LABEL_GOAL_NAME : QV_LABEL_PLACE_NAME, d, p, text.value, text.len,
                                 lit ? 14 : 11, lit ? &k_lit : &k_plain, &k_fill, lit ? &border : &k_none);
        l.spots = goal || lit ? ~0u : 7;
        l.slide = goal || lit ? 1 : 0;
        ask(ctx, l, nullptr);
    }
}

static void parched_tag(QvHudBuildContext *ctx)
{
    const QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    const QvObjective *goal = qv_find_objective(w, QV_GOAL_FARM);
    if (!goal || w->stats.rain_releases > 0 || qv_coach_mutes_notes(ctx->state)) return;
    QvWorldReadings r;
    qv_world_readings(&r, w);
    if (!(r.farm_moisture < goal->threshold - 15)) return;
    f32 centroid[2];
    if (!qv_tile_kind_centroid(g, QV_TILE_FARM, 0, 9, 4, centroid)) return;
    f32 p[2];
    if (!qv_hud_world_to_screen(ctx, qv_grid_to_world(g, centroid, 0.3f), p)) return;
    p[1] += 30 * ctx->ui_scale;
    String text = fmt_alloc(&ctx->scratch, "PARCHED \xC2\xB7 %% MOISTURE", fmt_prec(r.farm_moisture, 0), '%');
    static const UIColor k_text{255, 226, 170, 255}, k_fill{120, 64, 24, 225}, k_border{236, 152, 92, 255};
    // Wide: it steps further aside to stay in view.
    QvHudLabel l = new_label(QV_LABEL_PLAIN_TAG, 53, p, text.value, text.len, 13, &k_text, &k_fill, &k_border);
    l.spots = ~0u;
    ask(ctx, l, nullptr);
}

void qv_hud_map_labels(QvHudBuildContext *ctx)
{
    district_tags(ctx);
    const QvHudFrame *f = ctx->frame;
    if (f->scene && f->scene->ready && f->camera) {
        cloud_names(ctx);
        forecast_ends(ctx);
    }
    parched_tag(ctx);
}
