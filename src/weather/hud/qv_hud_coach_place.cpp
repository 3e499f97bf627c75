// Where the guide's card stands: the place that covers least of the desk, of what its step is
// about and of what its words send the player to, never on the resting pointer nor a click of the
// frame still to act (the notes' rule, qv_hud_note_place), and held still while the pointer rests
// on it. What a step is about and names is its row (qv_hud_coach_steps.h). The card's words and
// buttons are qv_hud_coach_card.cpp's.
#include "weather/hud/qv_hud_coach_place.h"

#include "weather/hud/qv_hud.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_note_place.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/rules/qv_query.h"

#include <math.h>
#include <string.h>

enum { CLOUD_A = 0, MAX_POINTS = 34, MAX_RIM = 16, MAX_NAMED = QV_COACH_NAMED_RECTS };

// A cloud's marker position at a height, projected; false when gone or off screen.
bool qv_coach_cloud_point(QvHudBuildContext *ctx, i32 id, f32 height, f32 out[2])
{
    i32 slot = qv_coach_cloud_slot(&ctx->game->world, id);
    QvCloud c;
    if (slot < 0 || !qv_cloud_display_state(ctx->game, (u32)slot, &c)) return false;
    return qv_hud_world_to_screen(ctx, vec3{8 * c.x, height, 8 * c.y}, out);
}

bool qv_coach_farm_point(QvHudBuildContext *ctx, f32 out[2])
{
    f32 farms[2];
    if (!qv_tile_kind_centroid(ctx->game, QV_TILE_FARM, 0, 9, 4, farms)) return false;
    return qv_hud_world_to_screen(ctx, qv_grid_to_world(ctx->game, farms, 0.5f), out);
}

u32 qv_coach_card_obstacles(QvHudBuildContext *ctx, f32 (*points)[2], u32 capacity)
{
    const QvHudState *st = ctx->state;
    const QvCoachStepRow &row = qv_coach_step_row(st);
    i32 subject = qv_coach_step_cloud(st);
    bool farms = (row.traits & QV_COACH_FARMS_ABOUT) != 0;
    u32 n = 0;
    f32 p[2];
    if (subject >= 0 && n < capacity && qv_coach_cloud_point(ctx, subject, 30, p)) {
        points[n][0] = p[0];
        points[n][1] = p[1];
        n++;
    }
    f32 tags[3][2];
    u32 tag_count = 0;
    if (row.tag && subject >= 0 && qv_coach_cloud_point(ctx, subject, 39, p)) {
        f32 s = ctx->ui_scale;
        for (i32 k = -1; k <= 1; k++) {
            tags[tag_count][0] = p[0] + (f32)k * 150 * s;
            tags[tag_count][1] = p[1] - 14 * s;
            tag_count++;
        }
    }
    if (farms && n < capacity && qv_coach_farm_point(ctx, p)) {
        points[n][0] = p[0];
        points[n][1] = p[1];
        n++;
        if (n == 2 && capacity > 4) {
            f32 a[2] = {points[0][0], points[0][1]}, b[2] = {points[1][0], points[1][1]};
            for (u32 k = 1; k <= 3; k++) {
                points[n][0] = a[0] + (b[0] - a[0]) * (f32)k / 4;
                points[n][1] = a[1] + (b[1] - a[1]) * (f32)k / 4;
                n++;
            }
        }
    }
    for (u32 k = 0; k < tag_count && n < capacity; k++) {
        points[n][0] = tags[k][0];
        points[n][1] = tags[k][1];
        n++;
    }
    return n;
}

static f32 distance_to_rect(const f32 p[2], f32 x, f32 y, f32 w, f32 h)
{
    f32 dx = p[0] < x ? x - p[0] : p[0] > x + w ? p[0] - (x + w) : 0;
    f32 dy = p[1] < y ? y - p[1] : p[1] > y + h ? p[1] - (y + h) : 0;
    return sqrtf(dx * dx + dy * dy);
}

// What a card must keep off: the desk panels shown last frame (the guide's own card and the
// toast, which the points already stand for, aside) and the fast-forward chip; read once per
// placement.
struct DeskRects {
    QvHudRect rects[QV_HUD_PANEL_COUNT + 1];
    u32 count;
};

static void desk_rects(const QvHudBuildContext *ctx, DeskRects *out)
{
    out->count = 0;
    QvHudRect b;
    for (u32 v = 0; v < QV_HUD_PANEL_COUNT; v++)
        if (v != QV_PANEL_COACH && v != QV_PANEL_TOAST && (ctx->state->panel_mask_prev & (1u << v)) &&
            qv_hud_box(qv_hud_panel_id(v), &b) && b.width > 0)
            out->rects[out->count++] = b;
    if (qv_hud_box(qv_hud_id("QvFastForward"), &b) && b.width > 0) out->rects[out->count++] = b;
}

// What a card at this place covers: 2 for a panel, for each point within r of it 1 to 2, and
// QV_COACH_KEEP_COST for each piece it must leave in view.
static f32 cover_cost(const DeskRects &desk, f32 r, f32 x, f32 y, f32 W, f32 H, const f32 (*points)[2], u32 count,
                      const QvHudRect *keep, u32 keep_count)
{
    f32 cost = 0;
    for (u32 i = 0; i < desk.count && cost == 0; i++)
        if (qv_hud_rects_meet(desk.rects[i], QvHudRect{x, y, W, H})) cost = 2;
    for (u32 k = 0; k < count; k++) {
        f32 d = distance_to_rect(points[k], x, y, W, H);
        if (d < r) cost += 1 + (r - d) / r;
    }
    // A point (the pointer, a click still to act) weighs more than any piece: the card never comes
    // to rest on one while it can cover a piece instead.
    for (u32 k = 0; k < keep_count; k++)
        if (qv_hud_rects_meet(keep[k], QvHudRect{x, y, W, H}))
            cost += keep[k].width > 0 || keep[k].height > 0 ? QV_COACH_KEEP_COST : 4 * QV_COACH_KEEP_COST;
    return cost;
}

void qv_coach_place_card(QvHudBuildContext *ctx, f32 W, f32 H, const f32 (*points)[2], u32 count,
                         const QvHudRect *keep, u32 keep_count, f32 *score, f32 out[2])
{
    f32 s = ctx->ui_scale, vw = (f32)ctx->frame->width, vh = (f32)ctx->frame->height;
    QvHudRect area;
    qv_hud_card_area(&area, ctx);
    if (!(area.width > 0)) area = QvHudRect{0, 0, vw, vh};
    f32 m = 8 * s;
    f32 bottom = area.y + area.height - 84 * s - H - m;
    QvHudRect tray, goals;
    f32 limit = (qv_hud_box(qv_hud_id("QvToolTray"), &tray) ? tray.y : area.y + area.height - 84 * s) - H - m;
    if (ctx->game->preview_active != 0) limit -= 84 * s;
    f32 cx = area.x + (area.width - W) / 2, left = area.x + m, right = area.x + area.width - W - m;
    f32 cand[8][2] = {{cx, area.y + m}, {cx, bottom}, {left, area.y + m}, {right, area.y + m}, {left, bottom},
                      {right, bottom}};
    f32 extra[8] = {};
    u32 n = 6;
    if (qv_hud_box(qv_hud_id("QvObjectives"), &goals)) {
        cand[n][0] = goals.x;
        cand[n][1] = fmaxf(area.y, fminf(goals.y + goals.height + m, limit));
        extra[n++] = 0.6f;
    }
    cand[n][0] = vw - W - 12 * s;
    cand[n][1] = limit;
    extra[n++] = 1.4f;
    DeskRects desk;
    desk_rects(ctx, &desk);
    f32 best = 0, r = 70 * s;
    u32 pick = 0;
    for (u32 i = 0; i < n; i++) {
        // The right-edge spot lies over the right column, and on a short window at a large text
        // size the forecast and the key hints reach down to it: covering them costs as much as a
        // point the card sits on.
        f32 cost = 0.01f * (f32)i + extra[i] +
                   cover_cost(desk, r, cand[i][0], cand[i][1], W, H, points, count, keep, keep_count);
        if (i == 0 || cost < best) {
            best = cost;
            pick = i;
        }
    }
    *score = best;
    out[0] = cand[pick][0];
    out[1] = cand[pick][1];
    if (best < 1) return;
    // Every named place covers something. A larger card (larger text, a smaller window) often
    // still fits somewhere free in the view: the free place nearest the chosen one wins. When the
    // named places all cover a kept piece and nothing is free, the least covering place that
    // leaves the kept pieces in view.
    // The rows end with the lowest place the card may take, which a step of the scan may pass
    // over: under a banner on a short view it is often the only free row.
    f32 step = 16 * s, top = area.y + m, found = -1;
    for (u32 row = 0; top <= limit; row++) {
        f32 y = fminf(top + (f32)row * step, limit);
        for (f32 x = m; x + W + m <= vw; x += step) {
            if (y + H > vh) continue;
            f32 cost = cover_cost(desk, r, x, y, W, H, points, count, keep, keep_count);
            if (found < 0 && cost < *score && best >= QV_COACH_KEEP_COST) {
                *score = cost;
                out[0] = x;
                out[1] = y;
            }
            if (cost > 0) continue;
            f32 dx = x - cand[pick][0], dy = y - cand[pick][1], d = dx * dx + dy * dy;
            if (found >= 0 && d >= found) continue;
            found = d;
            out[0] = x;
            out[1] = y;
        }
        if (y >= limit) break;
    }
    if (found >= 0) *score = 0.5f;
}

// The banners over the view, which every card leaves in view.
static const char *const k_banners[2] = {"QvOrderResult", "QvFirstRain"};

u32 qv_coach_kept_clear(const QvHudState *st, const char **names, u32 capacity)
{
    const char *list[6];
    u32 n = 0;
    for (const char *b : k_banners) list[n++] = b;
    const QvCoachStepRow &row = qv_coach_step_row(st);
    if (row.kept_now) n += row.kept_now(st, list + n);
    else
        for (const char *piece : row.kept)
            if (piece) list[n++] = piece;
    u32 k = 0;
    for (; k < n && k < capacity; k++) names[k] = list[k];
    return k;
}

// Its words read the forecast's Cloud A row once the gust is aimed; before, the player looks to
// that row under its head as they aim.
u32 qv_coach_kept_aim_gust(const QvHudState *st, const char **names)
{
    if (qv_order_pinned(st)) {
        names[0] = "QvForecast";
        return 1;
    }
    names[0] = "QvForecastHead";
    names[1] = "QvRouteBlock";
    return 2;
}

// The part of the desk that came in last, and the forecast once the desk has filled in.
u32 qv_coach_kept_full_desk(const QvHudState *st, const char **names)
{
    names[0] = qv_coach_desk_filled(st) || st->coach.stage == 3 ? "QvForecast"
               : st->coach.stage >= 4                           ? "QvToolTray"
                                                                : "QvObjectives";
    return 1;
}

// The boxes of what the card must leave in view, as last laid out. A piece inside a panel reaches
// out to the panel's edge across the padding between: a card on that edge would lie on its first
// letters.
static u32 kept_rects(QvHudBuildContext *ctx, QvHudRect *out, u32 capacity)
{
    const char *names[8];
    const QvHudState *st = ctx->state;
    u32 n = qv_coach_kept_clear(st, names, 8), k = 0;
    f32 pad = 24 * ctx->ui_scale;
    QvHudRect b, panel;
    for (u32 i = 0; i < n && k < capacity; i++) {
        if (!qv_hud_box(qv_hud_id(names[i]), &b) || !(b.width > 0) || !(b.height > 0)) continue;
        for (u32 v = 0; v < QV_HUD_PANEL_COUNT; v++) {
            f32 right = b.x + b.width;
            if (!qv_hud_box(qv_hud_panel_id(v), &panel) || !(b.x > panel.x && right < panel.x + panel.width &&
                                                             b.y > panel.y && b.y + b.height < panel.y + panel.height))
                continue;
            if (b.x - panel.x <= pad) b.x = panel.x;
            if (panel.x + panel.width - right <= pad) right = panel.x + panel.width;
            b.width = right - b.x;
        }
        out[k++] = b;
    }
    return k;
}

u32 qv_coach_named_rects(QvHudBuildContext *ctx, u32 beside, QvHudRect *out, u32 capacity, QvCoachNamedAt *at)
{
    const QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    const QvCoachStepRow &row = qv_coach_step_row(st);
    u32 k = 0;
    if (at) *at = QvCoachNamedAt{~0u, ~0u};
    if (!qv_coach_running(st)) return 0;
    auto put = [&](const QvHudRect &r) {
        if (k < capacity && r.width > 0 && r.height > 0) out[k++] = r;
    };
    i32 cloud = row.traits & QV_COACH_KEEPS_CLOUD ? qv_coach_step_cloud(st) : -1;
    // The chance's cloud is the one over the farms: its middle stands for them.
    bool farms = (row.traits & QV_COACH_KEEPS_FARMS) != 0;
    f32 h = 28 * ctx->ui_scale, p[2], disc[3];
    // The cloud's disc on screen, as a click on it picks it.
    bool seen = cloud >= 0 && qv_hud_cloud_disc(ctx, cloud, disc);
    if (seen) put(QvHudRect{disc[0] - disc[2], disc[1] - disc[2], 2 * disc[2], 2 * disc[2]});
    QvCoachNamedAt where{seen && k ? k - 1 : ~0u, ~0u};
    // A step that asks for an aim from the cloud: the ground around it, every way it may be aimed,
    // where the player aims and reads what each way does.
    if (seen && (row.traits & QV_COACH_AIMS_FROM_CLOUD)) {
        f32 reach = 2.5f * disc[2];
        put(QvHudRect{disc[0] - reach, disc[1] - reach, 2 * reach, 2 * reach});
        where.ground = k - 1;
    }
    if (at) *at = where;
    // Its name where it stands with the note out of its way: the words name it.
    i32 slot = cloud >= 0 ? qv_coach_cloud_slot(&g->world, cloud) : -1;
    QvHudRect r;
    if (slot >= 0 && qv_hud_label_where(ctx, QV_LABEL_CLOUD_NAME, 1000 + (u32)slot, beside, &r)) put(r);
    i32 tagged;
    const char *text = qv_coach_cloud_tag_text(st, &tagged);
    // The tags that are the step's instruction; the others slide aside of a card on their own.
    // Where the tag will stand with the card out of its way (beside a panel that covers its
    // point, off the goals' names), and where it stands now.
    bool instruction = (row.traits & QV_COACH_TAG_INSTRUCTS) != 0;
    if (text && instruction && qv_coach_cloud_point(ctx, tagged, 39, p)) {
        put(qv_coach_cloud_tag_box(ctx, p, text));
        bool drawn = qv_hud_label_box(&st->labels, QV_LABEL_GUIDE_TAG, (u32)(42 + tagged), &r);
        if (beside != QV_PANEL_COACH && drawn) put(r);
    }
    // The aimed order's course for the cloud and its end tag: what the player checks before
    // sending it.
    const QvForecast &with = g->near_order;
    bool aimed = slot >= 0 && g->forecast_requested && with.complete && with.has_order &&
                 qv_forecast_matches(g, &g->pending_order, 0) && with.has_path[slot];
    u32 samples = aimed ? (with.path_count[slot] < QV_PATH_SAMPLES ? with.path_count[slot] : (u32)QV_PATH_SAMPLES) : 0;
    for (u32 i = 1; samples >= 2 && i <= 4; i++) {
        const f32 *c = with.paths[slot][(samples - 1) * i / 4];
        if (qv_hud_world_to_screen(ctx, vec3{8 * c[0], 30, 8 * c[1]}, p))
            put(QvHudRect{p[0] - h / 2, p[1] - h / 2, h, h});
    }
    if (aimed && qv_hud_label_where(ctx, QV_LABEL_FORECAST_END, 2000 + (u32)slot, beside, &r)) put(r);
    if (farms && qv_coach_farm_point(ctx, p)) put(QvHudRect{p[0] - h, p[1] - h, 2 * h, 2 * h});
    return k;
}

// What the step names, as the card keeps clear of it: each piece whole, but a cloud's disc larger
// than its middle (a close view) only out to QV_COACH_DISC_CLEAR of its radius, its rim a cost
// like the step's points (written into rim, rim_points of them, at most MAX_RIM), so a card with
// no room beside the whole disc still shows its words and buttons and leaves most of the cloud,
// where a click picks it, in view.
static u32 card_named(QvHudBuildContext *ctx, QvHudRect *out, f32 (*rim)[2], u32 *rim_points)
{
    QvCoachNamedAt at;
    u32 n = qv_coach_named_rects(ctx, QV_PANEL_COACH, out, MAX_NAMED, &at);
    f32 h = 28 * ctx->ui_scale;
    // Eight points round the middle of r, at rx and ry from it.
    auto ring = [&](const QvHudRect &r, f32 rx, f32 ry) {
        f32 cx = r.x + r.width / 2, cy = r.y + r.height / 2;
        for (u32 k = 0; k < 8 && rim && *rim_points < MAX_RIM; k++) {
            f32 a = (f32)k * 0.78539816f;
            rim[*rim_points][0] = cx + cosf(a) * rx;
            rim[*rim_points][1] = cy + sinf(a) * ry;
            *rim_points += 1;
        }
    };
    // The ground an aim is made on: a part of it in view is enough, so each point of it the card
    // covers costs as the step's points do, and none holds the card off a place.
    if (at.ground < n) {
        const QvHudRect &g = out[at.ground];
        ring(g, 0.3f * g.width, 0.3f * g.height);
        out[at.ground] = out[--n];
        if (at.disc == n) at.disc = at.ground;
    }
    if (at.disc >= n || !(out[at.disc].width > 2 * h)) return n;
    QvHudRect &r = out[at.disc];
    ring(r, r.width / 2 - h / 2, r.height / 2 - h / 2);
    f32 cx = r.x + r.width / 2, cy = r.y + r.height / 2, m = fmaxf(h, QV_COACH_DISC_CLEAR * 0.5f * r.width);
    r = QvHudRect{cx - m, cy - m, 2 * m, 2 * m};
    return n;
}

static void add_point(f32 (*points)[2], u32 *n, f32 x, f32 y)
{
    if (*n >= MAX_POINTS) return;
    points[*n][0] = x;
    points[*n][1] = y;
    *n += 1;
}

static bool player_acting(const QvHudBuildContext *ctx)
{
    const QvHudState *st = ctx->state;
    const QvGame *g = ctx->game;
    return g->preview_details.wind_centre || qv_order_awaits_direction(st) ||
           (g->preview_active != 0 && !qv_order_pinned(st) && st->coach.step_time > 2 &&
            qv_coach_step_row(st).tool != QV_TOOL_NONE);
}

static u32 gather_obstacles(QvHudBuildContext *ctx, f32 (*points)[2], bool acting)
{
    u32 n = qv_coach_card_obstacles(ctx, points, 8);
    QvHudRect b;
    if (qv_hud_box(qv_hud_id("QvOrderResult"), &b)) {
        add_point(points, &n, b.x, b.y + b.height / 2);
        add_point(points, &n, b.x + b.width / 2, b.y + b.height / 2);
        add_point(points, &n, b.x + b.width, b.y + b.height / 2);
    }
    // The toast where it stands without the card: it gives way to the card, which must not then
    // chase it.
    QvHudRect home;
    if (qv_toast_home(ctx->state, &home)) {
        add_point(points, &n, home.x, home.y + home.height / 2);
        add_point(points, &n, home.x + home.width, home.y + home.height / 2);
    }
    const JxInputState *in = ctx->frame->input;
    if (acting && in) add_point(points, &n, in->cursor_x, in->cursor_y);
    const QvGame *g = ctx->game;
    f32 grid[2], p[2];
    // Where the aimed gust brings Cloud A to the farms: the gust lesson's card reads it there.
    if (qv_coach_teaches_gust(ctx->state) && qv_order_pinned(ctx->state) &&
        qv_cloud_farm_eta(g, &g->near_order, CLOUD_A, grid) >= 0 &&
        qv_hud_world_to_screen(ctx, qv_grid_to_world(g, grid, 0.5f), p))
        add_point(points, &n, p[0], p[1]);
    return n;
}

// A key of what a placement depends on besides the points: the step, the card's sizes, the
// window and the panels, banners and pieces around it, to half a pixel.
static void mix(u64 *h, f32 v) { *h = (*h ^ (u64)(i64)lroundf(v * 2)) * 1099511628211ull; }

static void mix_rect(u64 *h, const QvHudRect &b)
{
    mix(h, b.x);
    mix(h, b.y);
    mix(h, b.width);
    mix(h, b.height);
}

static u64 place_key(const QvHudBuildContext *ctx, const DeskRects &desk, bool small, const f32 full[2],
                     const f32 brief[2], const QvHudRect *keep, u32 keep_count)
{
    u64 h = 14695981039346656037ull;
    mix(&h, (f32)ctx->state->coach.step);
    mix(&h, small ? 1.0f : 0.0f);
    mix(&h, ctx->game->preview_active != 0 ? 1.0f : 0.0f);
    mix_rect(&h, QvHudRect{(f32)ctx->frame->width, (f32)ctx->frame->height, ctx->ui_scale * 100, 0});
    mix_rect(&h, QvHudRect{full[0], full[1], brief[0], brief[1]});
    QvHudRect b{};
    qv_hud_card_area(&b, ctx);
    mix_rect(&h, b);
    mix_rect(&h, qv_hud_box(qv_hud_id("QvToolTray"), &b) ? b : QvHudRect{});
    mix_rect(&h, qv_hud_box(qv_hud_id("QvObjectives"), &b) ? b : QvHudRect{});
    for (u32 i = 0; i < desk.count; i++) mix_rect(&h, desk.rects[i]);
    mix(&h, -1);
    for (u32 i = 0; i < keep_count; i++) mix_rect(&h, keep[i]);
    return h;
}

// Where the card goes, and whether it is small. The placement (a scan of the whole view when no
// named place is free) runs again only when the card, its size or the layout around it changed,
// or when what the card covers where it stands grew (a cloud drifting under it): otherwise it
// keeps its place. Returns small.
static bool place(QvHudBuildContext *ctx, bool small, const f32 full[2], const f32 brief[2], bool acting, f32 at[2])
{
    QvHudState *st = ctx->state;
    f32 points[MAX_POINTS][2];
    u32 count = gather_obstacles(ctx, points, acting);
    QvHudRect keep[8 + MAX_NAMED + 1 + QV_NOTE_POINTS];
    u32 named = kept_rects(ctx, keep, 8);
    // The map's pieces move with the clouds: a card they drift under moves by its cost below, so
    // they stay out of the key and a drifting cloud does not move the card every frame.
    f32 rim[MAX_RIM][2];
    u32 rims = 0;
    u32 keep_count = named + card_named(ctx, keep + named, rim, &rims);
    for (u32 i = 0; i < rims; i++) add_point(points, &count, rim[i][0], rim[i][1]);
    // The toast where it stands without the card, while it shows, as a piece the card leaves in
    // view: the toast gives way to the card, but on a narrow view it finds no other place off what
    // the step names, and a toast over the card hides the card's buttons.
    QvHudRect toast;
    if (qv_toast_home(st, &toast)) keep[keep_count++] = toast;
    // Wherever it goes, never under the pointer nor a click of the frame still to act: those are
    // meant for what the player saw there. One they put on the card holds it still (above).
    f32 pointers[QV_NOTE_POINTS][2];
    u32 n = qv_note_pointer_points(ctx, pointers, QV_NOTE_POINTS);
    for (u32 i = 0; i < n; i++) keep[keep_count++] = QvHudRect{pointers[i][0], pointers[i][1], 0, 0};
    DeskRects desk;
    desk_rects(ctx, &desk);
    u64 key = place_key(ctx, desk, small, full, brief, keep, named);
    f32 r = 70 * ctx->ui_scale;
    bool forced = st->coach.card.forced && !small;
    const f32 *size = small || forced ? brief : full;
    if (key == st->coach.card.place_key &&
        cover_cost(desk, r, at[0], at[1], size[0], size[1], points, count, keep, keep_count) <=
            st->coach.card.place_cost + 0.25f)
        return small || forced;
    f32 score;
    forced = false;
    qv_coach_place_card(ctx, small ? brief[0] : full[0], small ? brief[1] : full[1], points, count, keep, keep_count,
                        &score, at);
    if (!small && score >= QV_COACH_KEEP_COST) {
        forced = true;
        qv_coach_place_card(ctx, brief[0], brief[1], points, count, keep, keep_count, &score, at);
    }
    size = small || forced ? brief : full;
    st->coach.card.placed[0] = size[0];
    st->coach.card.placed[1] = size[1];
    st->coach.card.place_key = key;
    st->coach.card.place_cost = cover_cost(desk, r, at[0], at[1], size[0], size[1], points, count, keep, keep_count);
    st->coach.card.covers = score >= 1 ? 1 : 0;
    st->coach.card.forced = forced ? 1 : 0;
    return small || forced;
}

bool qv_coach_card_place(QvHudBuildContext *ctx, bool compact, f32 at[2], f32 *width)
{
    QvHudState *st = ctx->state;
    f32 s = ctx->ui_scale;
    QvHudRect last;
    bool had = qv_hud_box(qv_hud_id("QvCoach"), &last) && last.height > 0;
    if (had && !st->coach.card.small) st->coach.card.full_height = last.height;
    // The full card at its last measured height; the small one (headline and note only) likewise.
    f32 full[2] = {(compact ? 360 : 420) * s,
                   st->coach.card.full_height > 0 ? st->coach.card.full_height : (compact ? 90 : 190) * s};
    f32 brief[2] = {300 * s, had && st->coach.card.small ? last.height : 96 * s};
    bool acting = player_acting(ctx);
    // Only a card the player works past on the map, or one whose full form finds no place that
    // leaves in view what it names, is small: one that waits for them keeps its body and buttons
    // and covers the least it can.
    bool small = acting;
    // Under a resting pointer (or a click of the frame still to act) the card neither shrinks,
    // grows nor moves: its button stays under it.
    // A banner that came up where it stands (the pointer still on the send button of the order
    // the banner reports) moves it all the same.
    // Only where the pointer lies on the card as it was placed: a card that grew onto the pointer
    // (its words grew longer, its small form came out taller) moves off it.
    QvHudRect placed{st->coach.card.at[0], st->coach.card.at[1], st->coach.card.placed[0], st->coach.card.placed[1]};
    bool under = had && qv_note_under_pointer(ctx, last) && (!(placed.width > 0) || qv_note_under_pointer(ctx, placed));
    QvHudRect banner;
    for (const char *name : k_banners)
        if (under && qv_hud_box(qv_hud_id(name), &banner) && banner.width > 0 && banner.height > 0)
            under = !qv_hud_rects_meet(banner, last);
    // A card that came to lie on what its words name (a storm formed under it, a cloud drifted in)
    // moves all the same.
    // Only a map piece that came there since it was placed: a card that found no place clear of
    // them all keeps still over what it had to cover, and over a desk panel that grew under it.
    if (under) {
        QvHudRect keep[MAX_NAMED];
        u32 kept = card_named(ctx, keep, nullptr, nullptr);
        f32 covered = 0;
        for (u32 i = 0; i < kept; i++)
            if (qv_hud_rects_meet(keep[i], last)) covered += QV_COACH_KEEP_COST;
        under = !(covered > st->coach.card.place_cost + 0.25f);
    }
    if (under) small = st->coach.card.forced || (small && st->coach.card.small);
    at[0] = st->coach.card.at[0];
    at[1] = st->coach.card.at[1];
    if (!under) small = place(ctx, small, full, brief, acting, at);
    st->coach.card.small = small ? 1 : 0;
    st->coach.card.at[0] = at[0];
    st->coach.card.at[1] = at[1];
    *width = small ? brief[0] : full[0];
    return small;
}
