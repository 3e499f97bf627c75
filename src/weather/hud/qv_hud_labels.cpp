// Labels anchored to map points: they follow the camera and never sit over a HUD panel.
#include "weather/hud/qv_hud_overlay.h"

#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_kit.h"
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

// The label's box about its centre, as qv_hud_world_label lays it out.
static QvHudRect label_box(const f32 p[2], u32 chars, f32 z)
{
    f32 w = 0.62f * z * (f32)chars + 2 * truncf(0.35f * z), h = 1.3f * z + 4;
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

static bool boxes_meet(const QvHudRect &a, const QvHudRect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The names of the places that are goals, as last laid out: a cloud's labels give way to them.
static u32 goal_name_rects(const QvWorld *w, QvHudRect *out)
{
    u32 n = 0;
    for (u32 d = 0; d < 6; d++) {
        QvHudRect b;
        // Grown by what the label's measure may fall short of its laid-out text.
        if (qv_hud_place_is_goal(w, d) && qv_hud_box(indexed_id("QvWorldTag", d), &b) && b.width > 0)
            out[n++] = QvHudRect{b.x - 4, b.y - 2, b.width + 8, b.height + 4};
    }
    return n;
}

// A label of a cloud at p clear of the goals' names: at p, else a row above or below; false when
// none of them is clear.
static bool clear_of_goal_names(const QvHudRect *names, u32 count, f32 p[2], u32 chars, f32 z)
{
    QvHudRect box = label_box(p, chars, z);
    const f32 shifts[3] = {0, -(box.height + 2), box.height + 2};
    for (f32 dy : shifts) {
        QvHudRect moved{box.x, box.y + dy, box.width, box.height};
        bool free = true;
        for (u32 i = 0; i < count && free; i++) free = !boxes_meet(moved, names[i]);
        if (free) {
            p[1] += dy;
            return true;
        }
    }
    return false;
}

// Label texts live in the lane's scratch arena until the frame's layout has read them.
static void cloud_labels(Arena *arena, const QvPresentCamera *camera, const QvGame *g, u32 width, u32 height,
                         const QvHudRect *rects, u32 count)
{
    static const UIColor k_text{240, 244, 250, 255}, k_aimed{30, 110, 170, 235}, k_plain{24, 34, 48, 200};
    QvHudRect names[6];
    u32 name_count = goal_name_rects(&g->world, names);
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        QvCloud c;
        if (!qv_cloud_display_state(g, s, &c) || !c.active) continue;
        f32 world[3] = {8 * c.x, 32 + 5.78f * fmaxf(c.radius, 1), 8 * c.y};
        f32 p[2];
        if (!qv_project_to_screen(camera, world, width, height, p)) continue;
        if (!clear_of_goal_names(names, name_count, p, 7, 16)) continue;
        QvHudRect box = label_box(p, 7, 16);
        if (qv_rect_list_overlap(rects, count, p, 7, 16) || qv_hud_rect_over_panels(&box)) continue;
        char *text = (char *)arena_alloc(arena, 8, 1, 0);
        memcpy(text, qv_cloud_is_storm(&g->world, c.label) ? "Storm " : "Cloud ", 6);
        text[6] = qv_cloud_letter(c.label);
        bool aimed = g->preview_active == QV_TOOL_RAIN && g->aimed_cloud == c.id;
        qv_hud_world_label(1000 + s, p, text, 7, 16, &k_text, aimed ? &k_aimed : &k_plain);
    }
}

static void forecast_end_tags(Arena *arena, const QvPresentCamera *camera, const QvGame *g, u32 width, u32 height,
                              const QvHudRect *rects, u32 count)
{
    const QvForecast &with = g->near_order, &none = g->near;
    if (!g->hud_flag || !g->forecast_requested || !with.complete || !with.has_order) return;
    static const UIColor k_text{40, 26, 6, 255}, k_fill{255, 177, 59, 235};
    bool rain = with.order.kind == QV_ORDER_RAIN;
    // The goals' names and the guide's tags as last laid out: the guide's arrival tag stands
    // where a gust's path ends, and says more than this one.
    QvHudRect names[16];
    u32 name_count = goal_name_rects(&g->world, names);
    for (u32 i = 40; i < 50 && name_count < JX_COUNTOF(names); i++) {
        QvHudRect b;
        if (qv_hud_box(indexed_id("QvWorldTag", i), &b) && b.width > 0) names[name_count++] = b;
    }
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
        if (!qv_project_to_screen(camera, world, width, height, p)) continue;
        p[1] -= 20;
        if (qv_rect_list_overlap(rects, count, p, 4, 13)) continue;
        char *text = (char *)arena_alloc(arena, 24, 1, 0);
        u64 len = fmt_buf(text, 24, "+%s", with.ticks / 10);
        if (!clear_of_goal_names(names, name_count, p, (u32)len, 13)) continue;
        QvHudRect box = label_box(p, (u32)len, 13);
        if (qv_hud_rect_over_panels(&box)) continue;
        qv_hud_world_label(2000 + s, p, text, (u32)len, 13, &k_text, &k_fill);
    }
}

void qv_world_labels(const QvPresent *scene, UISystem *ui, const QvPresentCamera *camera, const QvGame *game,
                     u32 width, u32 height)
{
    (void)ui;
    if (!scene || !scene->ready || !game) return;
    Arena *arena = scratch_arena(nullptr);
    QvHudRect *rects = (QvHudRect *)arena_alloc(arena, sizeof(QvHudRect) * 5, alignof(QvHudRect), 1);
    u32 count = panel_rects(rects);
    qv_hud_panel_backdrop(scene, rects, count);
    if (camera) {
        cloud_labels(arena, camera, game, width, height, rects, count);
        forecast_end_tags(arena, camera, game, width, height, rects, count);
    }
}

enum NameClearance { CLOUD_NAMES, GOAL_NAMES, EVERY_NAME };

// A tag never hides a cloud's name (as last laid out) nor, past CLOUD_NAMES, the name of a place
// placed in this build (a goal's, or every one), nor a keep_off box: one that meets one rises
// above it.
static void clear_names(const QvHudState *st, QvHudRect *box, f32 gap, NameClearance which, const QvHudRect *keep_off,
                        u32 keep_off_count)
{
    bool every_name = which == EVERY_NAME;
    if (which == CLOUD_NAMES) st = nullptr;
    for (u32 pass = 0; pass < 3; pass++) {
        for (u32 i = 0; i < keep_off_count; i++)
            if (boxes_meet(*box, keep_off[i])) box->y = keep_off[i].y - gap - box->height;
        for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
            QvHudRect b;
            if (!qv_hud_box(indexed_id("QvWorldLabel", 1000 + s), &b) || !(b.width > 0)) continue;
            if (boxes_meet(*box, b)) box->y = b.y - gap - box->height;
        }
        for (u32 i = 0; st && i < st->name_count && i < JX_COUNTOF(st->name_boxes); i++)
            if ((every_name || ((st->name_goal_bits >> i) & 1u)) && boxes_meet(*box, st->name_boxes[i]))
                box->y = st->name_boxes[i].y - gap - box->height;
    }
}

// The border adds to the padding, as the element lays it out.
static f32 tag_border(const QvHudBuildContext *ctx, const UIColor *border)
{
    return border->a == 0 ? ctx->ui_scale : 1.5f * ctx->ui_scale;
}

static bool meets_goal_name(const QvHudState *st, const QvHudRect &box)
{
    for (u32 i = 0; i < st->name_count && i < JX_COUNTOF(st->name_boxes); i++)
        if (((st->name_goal_bits >> i) & 1u) && boxes_meet(box, st->name_boxes[i])) return true;
    return false;
}

static QvHudRect tag_box(QvHudBuildContext *ctx, const f32 p[2], const char *text, u32 length, f32 z,
                         const UIColor *border, NameClearance which, const QvHudRect *keep_off,
                         u32 keep_off_count)
{
    f32 k = ctx->ui_scale, bw = tag_border(ctx, border);
    f32 w = qv_hud_text_width(ctx, text, length, z, 700) + 18 * k + 2 * bw;
    f32 h = 1.3f * qv_hud_text_px(ctx, z) + 8 * k + 2 * bw;
    QvHudRect box{p[0] - 0.5f * w, p[1] - h, w, h};
    clear_names(ctx->state, &box, 2 * k, which, keep_off, keep_off_count);
    return box;
}

QvHudRect qv_hud_world_tag_box(QvHudBuildContext *ctx, const f32 p[2], const char *text, u32 length, f32 z,
                               const UIColor *border)
{
    return tag_box(ctx, p, text, length, z, border, GOAL_NAMES, nullptr, 0);
}

bool qv_hud_tag_at_point(const QvHudRect &box, const f32 p[2])
{
    f32 dx = p[0] < box.x ? box.x - p[0] : p[0] > box.x + box.width ? p[0] - (box.x + box.width) : 0;
    f32 dy = p[1] < box.y ? box.y - p[1] : p[1] > box.y + box.height ? p[1] - (box.y + box.height) : 0;
    return sqrtf(dx * dx + dy * dy) <= 2 * box.height + 0.5f;
}

// Declares the tag in its box and notes where it stands and what it labels.
static void tag_in_box(QvHudBuildContext *ctx, u32 index, const f32 p[2], const QvHudRect &box, const char *text,
                       u32 length, const UIColor *text_color, const UIColor *fill, const UIColor *border, f32 z,
                       u32 on_top)
{
    QvHudState *st = ctx->state;
    f32 k = ctx->ui_scale;
    if (on_top && st->top_tag_count < JX_COUNTOF(st->top_tags)) st->top_tags[st->top_tag_count++] = box;
    if (st->tag_mark_count < JX_COUNTOF(st->tag_marks))
        st->tag_marks[st->tag_mark_count++] = QvHudTagMark{box, {p[0], p[1]}};
    UIElementDesc d{};
    d.id = indexed_id("QvWorldTag", index);
    d.padding = LayoutPadding{9 * k, 9 * k, 4 * k, 4 * k};
    d.background = *fill;
    d.corner_radius = qv_ui_radius(5 * k);
    d.border_color = *border;
    d.border_width = qv_ui_border(tag_border(ctx, border));
    d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
    d.floating.attach_element = 5; // bottom centre on the point
    d.floating.z_index = on_top ? 30 : -8;
    d.floating.pointer_capture = LAYOUT_POINTER_PASSTHROUGH;
    d.floating_offset[0] = box.x + 0.5f * box.width;
    d.floating_offset[1] = box.y + box.height;
    d.pointer_mode = 1;
    qv_ui_open(&d);
    qv_hud_text(ctx, text, length, z, text_color, 700);
    layout_close_element();
}

// A plain tag keeps off the panels and the guide's own tags (theirs from the last build, as the
// guide declares after the map).
static bool plain_tag_free(const QvHudState *st, const QvHudRect &box)
{
    if (qv_hud_rect_over_panels(&box)) return false;
    for (u32 i = 0; i < st->top_tag_count_prev && i < JX_COUNTOF(st->top_tags_prev); i++)
        if (boxes_meet(box, st->top_tags_prev[i])) return false;
    return true;
}

static bool meets_any(const QvHudRect &box, const QvHudRect *boxes, u32 count)
{
    for (u32 i = 0; i < count; i++)
        if (boxes_meet(box, boxes[i])) return true;
    return false;
}

bool qv_hud_world_tag_place(QvHudBuildContext *ctx, const f32 p[2], const char *text, u32 length, f32 z,
                            const UIColor *border, u32 skip_panel, bool goal_names, const QvHudRect *keep_off,
                            u32 keep_off_count, QvHudRect *out)
{
    f32 k = ctx->ui_scale;
    // The tag's box, bottom centre on the point.
    QvHudRect box = tag_box(ctx, p, text, length, z, border, goal_names ? GOAL_NAMES : CLOUD_NAMES, keep_off,
                            keep_off_count),
              panel;
    bool covered = qv_hud_rect_panel_met_but(&box, &panel, skip_panel);
    if (!covered && (!qv_hud_tag_at_point(box, p) || meets_any(box, keep_off, keep_off_count))) {
        covered = true; // risen off the names too far from its point, or on a tag placed before it
        panel = QvHudRect{p[0], p[1], 0, 0};
    }
    if (covered) {
        // A tag a panel covers (or one the names pushed off its point) moves to a free place still
        // at its point: beside the panel it met (nearer side first), under the point, or below the
        // panel (a banner over the view). A tag with no free place by its point is not drawn: it
        // never covers what a panel says, nor labels empty ground.
        f32 W = (f32)ctx->frame->width, H = (f32)ctx->frame->height, w = box.width;
        bool right = p[0] >= panel.x + 0.5f * panel.width;
        f32 beside[2] = {right ? panel.x + panel.width + 4 * k : panel.x - w - 4 * k,
                         right ? panel.x - w - 4 * k : panel.x + panel.width + 4 * k};
        f32 xs[5] = {box.x, beside[0], beside[1], p[0] - 8 * k, p[0] - w + 8 * k};
        // Under the point, and under a goal's name, a cloud's name or a tag placed before that
        // stands there.
        QvHudRect under = box;
        under.y = p[1] + 4 * k;
        const QvHudState *st = ctx->state;
        for (u32 pass = 0; pass < 3; pass++) {
            for (u32 i = 0; i < keep_off_count; i++)
                if (boxes_meet(under, keep_off[i])) under.y = keep_off[i].y + keep_off[i].height + 2 * k;
            for (u32 i = 0; goal_names && i < st->name_count && i < JX_COUNTOF(st->name_boxes); i++)
                if (((st->name_goal_bits >> i) & 1u) && boxes_meet(under, st->name_boxes[i]))
                    under.y = st->name_boxes[i].y + st->name_boxes[i].height + 2 * k;
            for (u32 c = 0; c < QV_MAX_CLOUDS; c++) {
                QvHudRect b;
                if (qv_hud_box(indexed_id("QvWorldLabel", 1000 + c), &b) && b.width > 0 && boxes_meet(under, b))
                    under.y = b.y + b.height + 2 * k;
            }
        }
        f32 ys[4] = {box.y, under.y, panel.y + panel.height + 4 * k, p[1] - box.height};
        bool found = false;
        for (u32 j = 0; j < 4 && !found; j++)
            for (u32 i = 0; i < 5 && !found; i++) {
                QvHudRect c{xs[i], ys[j], w, box.height};
                if (c.x < 0 || c.x + w > W || c.y < 0 || c.y + c.height > H || !qv_hud_tag_at_point(c, p) ||
                    qv_hud_rect_panel_met_but(&c, nullptr, skip_panel) || (goal_names && meets_goal_name(ctx->state, c)) ||
                    meets_any(c, keep_off, keep_off_count))
                    continue;
                box = c;
                found = true;
            }
        if (!found) return false;
    }
    *out = box;
    return true;
}

void qv_hud_world_tag(QvHudBuildContext *ctx, u32 index, const f32 p[2], const char *text, u32 length,
                      const UIColor *text_color, const UIColor *fill, const UIColor *border, f32 z, u32 on_top)
{
    QvHudRect box;
    if (on_top) {
        // Never on one of the guide's tags placed before it in this build.
        const QvHudState *st = ctx->state;
        u32 placed = st->top_tag_count < JX_COUNTOF(st->top_tags) ? st->top_tag_count : (u32)JX_COUNTOF(st->top_tags);
        if (!qv_hud_world_tag_place(ctx, p, text, length, z, border, ~0u, true, st->top_tags, placed, &box)) return;
    } else {
        // A plain tag keeps off every place name, and yields where that takes it off its point.
        box = tag_box(ctx, p, text, length, z, border, EVERY_NAME, nullptr, 0);
        if (!plain_tag_free(ctx->state, box) || !qv_hud_tag_at_point(box, p)) return;
    }
    tag_in_box(ctx, index, p, box, text, length, text_color, fill, border, z, on_top);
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

// A place name stands on its point, else steps aside to a free spot that still touches it (below
// it, to either side, one row up): never over another place name, a cloud's labels, a panel or
// the guide's tags. False when no spot is free: the names placed first (by priority) keep theirs.
// A goal's name, and the farms' warning (wide), try further spots.
static bool place_name_box(QvHudBuildContext *ctx, const f32 p[2], String text, f32 z, const UIColor *border,
                           const QvHudRect *placed, u32 placed_count, bool goal, bool wide, QvHudRect *out)
{
    // A goal's name tries further spots still touching its point: it gives way only to a panel
    // and to the goals' names placed before it.
    static const f32 k_spots[][2] = {
        {0, 0},      {0, 1},      {-0.5f, 0},  {0.5f, 0},     {-0.5f, 1},    {0.5f, 1},   {0, -1},
        {-0.5f, -1}, {0.5f, -1},  {0, 2},      {-0.5f, 2},    {0.5f, 2},     {-0.25f, 0}, {0.25f, 0},
        {-0.25f, 1}, {0.25f, 1},  {-0.25f, -1}, {0.25f, -1},  {-0.25f, 2},   {0.25f, 2}};
    f32 bw = tag_border(ctx, border), k = ctx->ui_scale;
    f32 w = qv_hud_text_width(ctx, text.value, text.len, z, 700) + 18 * k + 2 * bw;
    f32 h = 1.3f * qv_hud_text_px(ctx, z) + 8 * k + 2 * bw;
    f32 gap = 2 * k;
    u32 tries = goal || wide ? (u32)JX_COUNTOF(k_spots) : 7;
    // Past the spots, a goal's name slides along each of the rows into the gap beside the panel it
    // met, as long as it still touches its point.
    for (u32 t = 0; t < tries + (goal ? 4u : 0u); t++) {
        const f32 *spot = t < tries ? k_spots[t] : k_spots[0];
        f32 row = t < tries ? spot[1] : (f32)(t - tries == 3 ? -1 : (i32)(t - tries));
        QvHudRect box{p[0] - 0.5f * w + spot[0] * (w + gap), p[1] - h + row * (h + gap), w, h};
        QvHudRect panel;
        if (t >= tries && qv_hud_rect_panel_met(&box, &panel)) {
            box.x = p[0] >= panel.x + 0.5f * panel.width ? panel.x + panel.width + gap : panel.x - w - gap;
            if (box.x > p[0] || box.x + w < p[0]) continue;
        }
        QvHudRect grown{box.x - gap, box.y - gap, box.width + 2 * gap, box.height + 2 * gap};
        bool free = goal ? !qv_hud_rect_over_panels(&box) : plain_tag_free(ctx->state, box);
        for (u32 i = 0; i < placed_count && free; i++) free = !boxes_meet(grown, placed[i]);
        // The clouds' names and their forecast-end labels, which give way to a goal's name.
        for (u32 s = 0; s < 2 * QV_MAX_CLOUDS && free && !goal; s++) {
            QvHudRect b;
            u32 index = s < QV_MAX_CLOUDS ? 1000 + s : 2000 + s - QV_MAX_CLOUDS;
            free = !(qv_hud_box(indexed_id("QvWorldLabel", index), &b) && b.width > 0 && boxes_meet(grown, b));
        }
        if (free) {
            *out = box;
            return true;
        }
    }
    return false;
}

// The place names, by priority, into placed (room for 6); returns how many stand.
static u32 district_tags(QvHudBuildContext *ctx, QvHudRect *placed)
{
    const QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    QvHudState *st = ctx->state;
    f32 k = ctx->ui_scale;
    bool highlight_mode = st->coach_step == 1 || st->coach_step == 4 || st->coach_step == 6;
    u32 pulse = (u32)(i32)truncf(187.5f + 67.5f * sinf(5 * st->coach_step_time)) & 0xffu;
    QvRegionTerms terms;
    qv_region_terms(&terms, w->scenario);
    bool second_region = w->scenario == 4 || w->scenario == 5;
    u32 placed_count = 0;
    // The goals' names first: the rest yield to them.
    for (u32 i = 0; i < 12; i++) {
        u32 d = i % 6;
        QvDistrictLabel dl;
        qv_district_label(d, &dl);
        bool goal = qv_hud_place_is_goal(w, d);
        if (goal != (i < 6)) continue;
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
        if (goal && st->goal_place_count < JX_COUNTOF(st->goal_places)) {
            st->goal_place_districts[st->goal_place_count] = d;
            st->goal_places[st->goal_place_count++] = QvHudTagMark{QvHudRect{}, {p[0], p[1]}};
        }
        bool farm = dl.kind == QV_TILE_FARM;
        bool lit = highlight_mode && farm;
        const char *name = dl.kind == QV_TILE_TOWN     ? terms.town
                           : dl.kind == QV_TILE_BRIDGE ? terms.bridge
                                                       : qv_place_name(w, c, r);
        String text = tag_text(&ctx->scratch, name);
        f32 z = lit ? 14 : 11;
        static const UIColor k_fill{20, 30, 40, 150}, k_lit{240, 200, 112, 255}, k_plain{240, 236, 222, 235},
            k_none{0, 0, 0, 0};
        UIColor border{240, 200, 112, (f32)pulse};
        const UIColor *edge = lit ? &border : &k_none;
        QvHudRect box;
        if (!place_name_box(ctx, p, text, z, edge, placed, placed_count, goal, goal, &box)) continue; // yields to those placed
        if (goal && st->goal_place_count > 0) st->goal_places[st->goal_place_count - 1].box = box;
        if (st->name_count < JX_COUNTOF(st->name_boxes)) {
            st->name_goal_bits = (st->name_goal_bits & ~(1u << st->name_count)) | ((goal ? 1u : 0u) << st->name_count);
            st->name_boxes[st->name_count++] = box;
        }
        placed[placed_count++] = box;
        tag_in_box(ctx, d, p, box, text.value, text.len, lit ? &k_lit : &k_plain, &k_fill, edge, z, 0);
    }
    return placed_count;
}

static void parched_tag(QvHudBuildContext *ctx, const QvHudRect *placed, u32 placed_count)
{
    const QvGame *g = ctx->game;
    const QvWorld *w = &g->world;
    const QvObjective *goal = qv_find_objective(w, QV_GOAL_FARM);
    if (!goal || w->stats.rain_releases > 0 || ctx->state->coach_step == 10) return;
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
    QvHudRect box;
    // It gives way to the guide's tags (the trail's at the farms stands where it would), and
    // steps further aside to stay in view.
    if (!place_name_box(ctx, p, text, 13, &k_border, placed, placed_count, false, true, &box)) return;
    tag_in_box(ctx, 53, p, box, text.value, text.len, &k_text, &k_fill, &k_border, 13, 0);
}

void qv_hud_map_labels(QvHudBuildContext *ctx)
{
    QvHudRect placed[6];
    u32 n = district_tags(ctx, placed);
    parched_tag(ctx, placed, n);
}
