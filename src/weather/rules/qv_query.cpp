// qv_query.cpp: world queries.
#include "weather/rules/qv_query.h"

#include "weather/rules/qv_scenario.h"

#include <math.h>

// The cast to i32 needs a value in range, so both limits are tested before it. Box corners and the
// grid clamp in qv_cloud_box rest on this.
i32 qv_floor_cell(f32 v)
{
    // Written as a negated comparison because NaN fails every comparison: it lands here and gives
    // -1000000 instead of reaching the cast.
    if (!(v > -1e6f)) return -1000000;
    if (v > 1e6f) return 1000000;
    // floorf without the library call: truncation, one lower for a negative fraction.
    i32 t = (i32)v;
    // The cast cuts toward zero, so -2.5 becomes -2, which is above v, and the result is -3. Whole
    // numbers such as -2.0 and positive fractions keep the truncated value.
    return (f32)t > v ? t - 1 : t;
}

const QvCloud *qv_cloud_by_id(const QvWorld *w, i32 id)
{
    for (int i = 0; i < QV_MAX_CLOUDS; i++)
        if (w->clouds[i].active && w->clouds[i].id == id) return &w->clouds[i];
    return nullptr;
}

QvCloud *qv_cloud_by_id(QvWorld *w, i32 id)
{
    // The const on w picks the other overload; without it this function would call itself for
    // ever. Casting the result back is fine because the caller's world was writable.
    return (QvCloud *)qv_cloud_by_id((const QvWorld *)w, id);
}

i32 qv_cloud_slot_of(const QvWorld *w, i32 label)
{
    for (i32 i = 0; i < QV_MAX_CLOUDS; i++)
        if (w->clouds[i].active && w->clouds[i].label == label) return i;
    return -1;
}

u32 qv_cloud_farm_tiles(const QvWorld *w, const QvCloud *c)
{
    // 0.64 is 0.8 squared, which lets the loop compare squared distances without a root. With
    // radius 5 the limit is 16, so a centre exactly 4 cells away is not counted.
    f32 lim = 0.64f * (c->radius * c->radius);
    u32 n = 0;
    for (int r = 0; r < QV_ROWS; r++) {
        for (int col = 0; col < QV_COLS; col++) {
            if (w->cells.kind[r][col] != QV_TILE_FARM) continue;
            f32 dx = ((f32)col + 0.5f) - c->x, dy = ((f32)r + 0.5f) - c->y;
            if (lim > dx * dx + dy * dy) n++;
        }
    }
    return n;
}

bool qv_cloud_box(const QvCloud *c, QvCellBox *out)
{
    i32 c0 = qv_floor_cell(c->x - c->radius), c1 = qv_floor_cell(c->x + c->radius);
    i32 r0 = qv_floor_cell(c->y - c->radius), r1 = qv_floor_cell(c->y + c->radius);
    if (c0 < 0) c0 = 0;
    if (r0 < 0) r0 = 0;
    if (c1 > QV_COLS - 1) c1 = QV_COLS - 1;
    if (r1 > QV_ROWS - 1) r1 = QV_ROWS - 1;
    *out = {c0, c1, r0, r1};
    // Each bound is clamped on one side only, so a box off the grid ends up reversed: x -5 with
    // radius 2 gives c0 = 0 and c1 = -3. The bounds are written to out even when the result is
    // false.
    return c0 <= c1 && r0 <= r1;
}

f32 qv_cloud_farm_weight(const QvWorld *w, const QvCloud *c)
{
    QvCellBox b;
    if (!qv_cloud_box(c, &b)) return 0.0f;
    const i32 c0 = b.c0, c1 = b.c1, r0 = b.r0, r1 = b.r1;
    f32 sum = 0.0f;
    for (i32 r = r0; r <= r1; r++) {
        for (i32 col = c0; col <= c1; col++) {
            if (w->cells.kind[r][col] != QV_TILE_FARM) continue;
            f32 dx = ((f32)col + 0.5f) - c->x, dy = ((f32)r + 0.5f) - c->y;
            f32 d = sqrtf(dx * dx + dy * dy);
            f32 v = 1.0f - d / c->radius;
            // The box is square, so its corners can lie beyond the radius and give a negative
            // share, which must not reduce the sum. With radius 4, a centre 1 cell away adds 0.75.
            sum += v > 0.0f ? v : 0.0f;
        }
    }
    return sum;
}

bool qv_order_equal(const QvOrder *a, const QvOrder *b)
{
    return a->kind == b->kind && a->cloud == b->cloud && a->aim_x == b->aim_x &&
           a->aim_y == b->aim_y && a->dir_x == b->dir_x && a->dir_y == b->dir_y;
}

void qv_wind_at(const QvWorld *w, f32 x, f32 y, f32 *out_x, f32 *out_y)
{
    f32 wx = w->wind_x, wy = w->wind_y;
    for (int i = 0; i < QV_MAX_GUSTS; i++) {
        const QvGust *g = &w->gusts[i];
        if (!g->active) continue;
        f32 dx = x - g->x, dy = y - g->y;
        f32 d = sqrtf(dx * dx + dy * dy);
        // Negated so that a NaN ratio, from zero distance over zero radius, also skips the gust.
        if (!(d / g->radius < 1.0f)) continue;
        // The push falls in a straight line from full strength at the centre to nothing at the
        // radius: strength 6, radius 10 and distance 5 give 6 - 5 * 0.6 = 3 along the gust's
        // direction.
        wx += g->dir_x * g->strength - (d * (g->strength / g->radius)) * g->dir_x;
        wy += g->dir_y * g->strength - (d * (g->strength / g->radius)) * g->dir_y;
    }
    *out_x = wx;
    *out_y = wy;
}

// The timeline's cloud events took the ids after the set-up's clouds, one each, in timeline
// order: the event behind an id is found by counting, and its bulletin (announced for the
// event's tick) says what came in.
bool qv_cloud_is_storm(const QvWorld *w, i32 label)
{
    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS), ran = 0;
    for (u32 i = 0; i < n && i < w->timeline_next; i++) ran += w->timeline[i].kind == QV_EV_CLOUD;
    // With next_cloud_id 6 and two cloud events already run, first is 4: labels 4 and 5 came from
    // the timeline, and label 5 belongs to the second cloud event.
    i32 first = w->next_cloud_id - (i32)ran;
    if (label < first || label >= w->next_cloud_id) return false;
    u32 want = (u32)(label - first), seen = 0;
    for (u32 i = 0; i < n; i++) {
        const QvTimelineEvent &e = w->timeline[i];
        // The count in seen moves only on cloud events, since the kind test comes first and cuts
        // the expression short.
        if (e.kind != QV_EV_CLOUD || seen++ != want) continue;
        for (u32 k = 0; k < i; k++) {
            const QvTimelineEvent &b = w->timeline[k];
            if (b.kind != QV_EV_BULLETIN || !(b.p2 == (f32)e.tick)) continue;
            i32 bulletin = (i32)b.p0;
            // The first earlier bulletin announced for this tick decides; later ones for the same
            // tick are not looked at.
            return bulletin == QV_BULLETIN_STORM_FRONT || bulletin == QV_BULLETIN_NEXT_STORM;
        }
        return false;
    }
    return false;
}
