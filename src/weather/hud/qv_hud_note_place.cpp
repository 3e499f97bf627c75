// Where the HUD's floating notes come to rest; see qv_hud_note_place.h.
#include "weather/hud/qv_hud_note_place.h"

#include "weather/hud/qv_hud_coach_place.h"

#include <math.h>

// The pointer and every click of a frame; the notes' places are sought off the pointer and the
// next few clicks only (SOURCE_POINTS), which is all the clicks of a frame of ordinary play.
enum { MAX_POINTS = 1 + JX_INPUT_MAX_PRESSES, SOURCE_POINTS = 4, MAX_AVOID = 1 + QV_COACH_NAMED_RECTS };

u32 qv_note_pointer_points(const QvHudBuildContext *ctx, f32 (*out)[2], u32 capacity)
{
    u32 n = 0;
    const JxInputState *in = ctx->frame->input;
    if (in && n < capacity) {
        out[n][0] = in->cursor_x;
        out[n][1] = in->cursor_y;
        n++;
    }
    return n + qv_turns_clicks_ahead(&ctx->state->turns, out + n, capacity - n);
}

static bool inside(const QvHudRect &b, const f32 p[2])
{
    return p[0] >= b.x && p[0] < b.x + b.width && p[1] >= b.y && p[1] < b.y + b.height;
}

bool qv_note_under_pointer(const QvHudBuildContext *ctx, const QvHudRect &box)
{
    f32 points[MAX_POINTS][2];
    u32 n = qv_note_pointer_points(ctx, points, MAX_POINTS);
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

// What a note at r costs: a point far more than an avoided rect, and each pixel it moved.
static f32 cost_at(QvHudState *st, const QvHudRect &r, const QvHudRect &home, f32 rise, const QvHudRect *obstacles,
                   u32 points, u32 count)
{
    st->counts.note_places += 1;
    QvHudRect shown{r.x, r.y, r.width, r.height + rise};
    f32 c = fabsf(r.x - home.x) + fabsf(r.y - home.y);
    for (u32 i = 0; i < count; i++)
        if (qv_hud_rects_meet(shown, obstacles[i])) c += i < points ? 1e7f : 1e5f;
    return c;
}

QvHudRect qv_note_give_way(const QvHudBuildContext *ctx, const QvHudRect &home, const QvHudRect &area,
                           const QvHudRect *avoid, u32 avoid_count, f32 rise, bool off_points)
{
    // Each point a small box the note keeps a margin from; the avoided rects after them.
    f32 m = 8 * ctx->ui_scale;
    f32 points[MAX_POINTS][2];
    u32 n = off_points ? qv_note_pointer_points(ctx, points, MAX_POINTS) : 0;
    QvHudRect obstacles[MAX_POINTS + MAX_AVOID];
    for (u32 i = 0; i < n; i++) obstacles[i] = QvHudRect{points[i][0] - m, points[i][1] - m, 2 * m, 2 * m};
    u32 count = n;
    for (u32 i = 0; i < avoid_count && i < MAX_AVOID; i++)
        obstacles[count++] = QvHudRect{avoid[i].x - m, avoid[i].y - m, avoid[i].width + 2 * m, avoid[i].height + 2 * m};
    QvHudState *st = ctx->state;
    f32 best = cost_at(st, home, home, rise, obstacles, n, count);
    QvHudRect pick = home;
    if (best < 1e5f) return home;
    // Within the area (where the note fits there), and home wherever the area leaves it out.
    f32 left = fminf(area.x, home.x), right = fmaxf(area.x + area.width - home.width, home.x);
    f32 top = fminf(area.y, home.y), bottom = fmaxf(area.y + area.height - home.height, home.y);
    auto clamp = [&](QvHudRect r) {
        r.x = fminf(fmaxf(r.x, left), right);
        r.y = fminf(fmaxf(r.y, top), bottom);
        return r;
    };
    // The places tried stand off the pointer, the next few clicks and the avoided rects: a flood
    // of clicks is costed at each place, but adds no places, so the work grows with the points
    // only linearly. Past those few, a click still to act is kept clear of only where a place
    // found off the others happens to leave it so.
    QvHudRect sources[SOURCE_POINTS + MAX_AVOID];
    u32 source_count = 0;
    for (u32 i = 0; i < count; i++)
        if (i < SOURCE_POINTS || i >= n) sources[source_count++] = obstacles[i];
    // Off each of them on its four sides, and off a second one from there: a note that rises
    // above the pointer may then have to rise above the card as well.
    QvHudRect first[4 * (SOURCE_POINTS + MAX_AVOID)];
    u32 firsts = 0;
    auto sides = [&](const QvHudRect &from, const QvHudRect &o, QvHudRect *out) {
        out[0] = clamp(QvHudRect{from.x, o.y - from.height - rise, from.width, from.height});
        out[1] = clamp(QvHudRect{from.x, o.y + o.height, from.width, from.height});
        out[2] = clamp(QvHudRect{o.x - from.width, from.y, from.width, from.height});
        out[3] = clamp(QvHudRect{o.x + o.width, from.y, from.width, from.height});
    };
    for (u32 i = 0; i < source_count; i++) {
        sides(home, sources[i], first + firsts);
        firsts += 4;
    }
    for (u32 i = 0; i < firsts; i++) {
        f32 c = cost_at(st, first[i], home, rise, obstacles, n, count);
        if (c < best) best = c, pick = first[i];
        for (u32 k = 0; k < source_count; k++) {
            QvHudRect second[4];
            sides(first[i], sources[k], second);
            for (const QvHudRect &r : second) {
                f32 d = cost_at(st, r, home, rise, obstacles, n, count);
                if (d < best) best = d, pick = r;
            }
        }
    }
    return best < 1e7f ? pick : home;
}
