// Where the HUD's floating notes come to rest; see qv_hud_note_place.h.
#include "weather/hud/qv_hud_note_place.h"

#include "weather/hud/qv_hud_coach_place.h"
#include "weather/hud/qv_hud_kit.h"

#include <math.h>

// The notes' places are sought off the pointer and the next NEAR_CLICKS clicks still to act (a
// press and a release each count), which is all the clicks of a frame of ordinary play; the
// clicks after those are weighed at the BEST_PLACES best places only, so a frame flooded with
// clicks places its notes in work that grows linearly with them.
enum { NEAR_CLICKS = 3, BEST_PLACES = 8, MAX_AVOID = 1 + QV_COACH_NAMED_RECTS };

u32 qv_note_pointer_points(const QvHudBuildContext *ctx, f32 (*out)[2], u32 capacity, u32 *pointers)
{
    u32 n = 0;
    const JxInputState *in = ctx->frame->input;
    if (in && n < capacity) {
        out[n][0] = in->cursor_x;
        out[n][1] = in->cursor_y;
        n++;
    }
    // A frame with steps has the cursor at a click's place; the pointer rests elsewhere when the
    // frame ends, and a note placed there would hold still under it from the next frame on.
    if (in && in->press_order_count > 0 && (in->rest_x != in->cursor_x || in->rest_y != in->cursor_y) && n < capacity) {
        out[n][0] = in->rest_x;
        out[n][1] = in->rest_y;
        n++;
    }
    if (pointers) *pointers = n;
    return n + qv_turns_clicks_ahead(&ctx->state->turns, out + n, capacity - n);
}

static bool inside(const QvHudRect &b, const f32 p[2])
{
    return p[0] >= b.x && p[0] < b.x + b.width && p[1] >= b.y && p[1] < b.y + b.height;
}

static bool holds_rect(const QvHudRect &outer, const QvHudRect &r)
{
    return r.x >= outer.x && r.y >= outer.y && r.x + r.width <= outer.x + outer.width &&
           r.y + r.height <= outer.y + outer.height;
}

bool qv_note_under_pointer(const QvHudBuildContext *ctx, const QvHudRect &box)
{
    f32 points[QV_NOTE_POINTS][2];
    u32 n = qv_note_pointer_points(ctx, points, QV_NOTE_POINTS);
    for (u32 i = 0; i < n; i++)
        if (inside(box, points[i])) return true;
    return false;
}

u32 qv_note_named_rects(QvHudBuildContext *ctx, u32 beside, QvHudRect *out)
{
    QvCoachNamedAt at;
    u32 n = qv_coach_named_rects(ctx, beside, out, QV_COACH_NAMED_RECTS, &at);
    if (at.ground < n) {
        for (u32 i = at.ground; i + 1 < n; i++) out[i] = out[i + 1];
        n--;
    }
    return n;
}

// What a note at a place costs, worst first: a pointer on it, buttons in view it hides, clicks
// still to act on it, avoided rects it meets, and the pixels it moved. The least is the place
// taken.
struct PlaceCost {
    u32 pointer, buttons, clicks, avoided;
    f32 moved;
};

static bool cheaper(const PlaceCost &a, const PlaceCost &b)
{
    if (a.pointer != b.pointer) return a.pointer < b.pointer;
    if (a.buttons != b.buttons) return a.buttons < b.buttons;
    if (a.clicks != b.clicks) return a.clicks < b.clicks;
    if (a.avoided != b.avoided) return a.avoided < b.avoided;
    return a.moved < b.moved;
}

static bool clear(const PlaceCost &c) { return c.pointer + c.buttons + c.clicks + c.avoided == 0; }

// Where the obstacles stand: the pointers' boxes below pointers, the clicks' below points, the
// buttons' below buttons, the avoided rects from there to count; those from first to last are
// weighed here.
struct Obstacles {
    const QvHudRect *rects;
    u32 pointers, points, buttons, count;
};

static void cost_against(QvHudState *st, const QvHudRect &shown, const Obstacles &o, u32 first, u32 last,
                         PlaceCost *c)
{
    for (u32 i = first; i < last; i++) {
        st->counts.note_checks += 1;
        if (!qv_hud_rects_meet(shown, o.rects[i])) continue;
        if (i < o.pointers) c->pointer += 1;
        else if (i < o.points) c->clicks += 1;
        else if (i < o.buttons) c->buttons += 1;
        else c->avoided += 1;
    }
}

QvHudRect qv_note_give_way(const QvHudBuildContext *ctx, const QvHudRect &home, const QvHudRect &area,
                           const QvHudRect *avoid, u32 avoid_count, f32 rise, bool off_points)
{
    // Within the area (where the note fits there), and home wherever the area leaves it out.
    f32 left = fminf(area.x, home.x), right = fmaxf(area.x + area.width - home.width, home.x);
    f32 top = fminf(area.y, home.y), bottom = fmaxf(area.y + area.height - home.height, home.y);
    // Each point a small box the note keeps a margin from, the pointers first and the clicks in
    // the order they act; then the buttons in view where the note may stand, which it keeps off
    // as it keeps off the pointer (a hidden button is one the player cannot find); the avoided
    // rects last.
    f32 m = 8 * ctx->ui_scale;
    auto margin = [&](const QvHudRect &r) { return QvHudRect{r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m}; };
    f32 points[QV_NOTE_POINTS][2];
    u32 pointers = 0;
    u32 n = off_points ? qv_note_pointer_points(ctx, points, QV_NOTE_POINTS, &pointers) : 0;
    QvHudRect rects[QV_NOTE_POINTS + QV_HUD_BUTTON_COUNT + MAX_AVOID];
    for (u32 i = 0; i < n; i++) rects[i] = QvHudRect{points[i][0] - m, points[i][1] - m, 2 * m, 2 * m};
    u32 count = n;
    QvHudRect reach{left, top, right + home.width - left, bottom + home.height + rise - top};
    for (u32 i = 0; off_points && i < QV_HUD_BUTTON_COUNT; i++) {
        QvHudRect b;
        if (qv_hud_box(qv_hud_button_id(i), &b) && b.width > 0 && b.height > 0 && qv_hud_rects_meet(b, reach))
            rects[count++] = margin(b);
    }
    u32 buttons = count;
    for (u32 i = 0; i < avoid_count && i < MAX_AVOID; i++) rects[count++] = margin(avoid[i]);
    Obstacles o{rects, pointers, n, buttons, count};
    QvHudState *st = ctx->state;
    // The near points (the pointers and the next clicks) and the avoided rects weigh every place
    // tried and stand the places off them.
    u32 near = n < pointers + NEAR_CLICKS ? n : pointers + (u32)NEAR_CLICKS;
    auto shown = [&](const QvHudRect &r) { return QvHudRect{r.x, r.y, r.width, r.height + rise}; };
    QvHudRect ranked[BEST_PLACES];
    PlaceCost ranked_cost[BEST_PLACES];
    u32 ranks = 0;
    auto weigh = [&](const QvHudRect &r) {
        // Many ways of standing off the obstacles lead to one place (a clamp to the area's edge,
        // two points at one spot): it takes one rank, so the best places are distinct ones.
        for (u32 i = 0; i < ranks; i++)
            if (ranked[i].x == r.x && ranked[i].y == r.y) return;
        st->counts.note_places += 1;
        PlaceCost c{0, 0, 0, 0, fabsf(r.x - home.x) + fabsf(r.y - home.y)};
        cost_against(st, shown(r), o, 0, near, &c);
        cost_against(st, shown(r), o, n, count, &c);
        u32 at = ranks < BEST_PLACES ? ranks++ : (u32)BEST_PLACES;
        if (at == BEST_PLACES) {
            if (!cheaper(c, ranked_cost[BEST_PLACES - 1])) return;
            at = BEST_PLACES - 1;
        }
        for (; at > 0 && cheaper(c, ranked_cost[at - 1]); at--) {
            ranked[at] = ranked[at - 1];
            ranked_cost[at] = ranked_cost[at - 1];
        }
        ranked[at] = r;
        ranked_cost[at] = c;
    };
    weigh(home);
    PlaceCost at_home = ranked_cost[0];
    if (clear(at_home)) cost_against(st, shown(home), o, near, n, &at_home);
    if (clear(at_home)) return home;
    auto clamp = [&](QvHudRect r) {
        r.x = fminf(fmaxf(r.x, left), right);
        r.y = fminf(fmaxf(r.y, top), bottom);
        return r;
    };
    // A button within an avoided rect (the card's) is stood off with it.
    auto within_avoided = [&](const QvHudRect &r) {
        for (u32 k = buttons; k < count; k++)
            if (holds_rect(rects[k], r)) return true;
        return false;
    };
    QvHudRect sources[QV_NOTE_POINTS + QV_HUD_BUTTON_COUNT + MAX_AVOID];
    u32 source_count = 0;
    for (u32 i = 0; i < count; i++)
        if (i < near || i >= buttons || (i >= n && !within_avoided(rects[i]))) sources[source_count++] = rects[i];
    // Off each source on its four sides, and off a second one from there: a note that rises
    // above the pointer may then have to rise above the card as well.
    auto sides = [&](const QvHudRect &from, const QvHudRect &s, QvHudRect *out) {
        out[0] = clamp(QvHudRect{from.x, s.y - from.height - rise, from.width, from.height});
        out[1] = clamp(QvHudRect{from.x, s.y + s.height, from.width, from.height});
        out[2] = clamp(QvHudRect{s.x - from.width, from.y, from.width, from.height});
        out[3] = clamp(QvHudRect{s.x + s.width, from.y, from.width, from.height});
    };
    for (u32 i = 0; i < source_count; i++) {
        QvHudRect first[4];
        sides(home, sources[i], first);
        for (const QvHudRect &f : first) {
            weigh(f);
            for (u32 k = 0; k < source_count; k++) {
                QvHudRect second[4];
                sides(f, sources[k], second);
                for (const QvHudRect &r : second) weigh(r);
            }
        }
    }
    // The far clicks at the best places, best first: the first they leave as it was is the least
    // bad of them all (those after cost no less); else the least bad found. Never home under a
    // pointer for want of a clear place.
    u32 pick = 0;
    PlaceCost best{};
    for (u32 i = 0; i < ranks; i++) {
        PlaceCost c = ranked_cost[i];
        cost_against(st, shown(ranked[i]), o, near, n, &c);
        if (i == 0 || cheaper(c, best)) best = c, pick = i;
        if (c.clicks == ranked_cost[i].clicks) break;
    }
    return ranked[pick];
}
