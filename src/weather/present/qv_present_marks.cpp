// qv_present_marks.cpp: the marks that make the simulation readable on the map, queued anew
// every frame as gizmo primitives: the border and cloud footprints of the planning view, the
// wind, gusts and sunbreaks, the forecast's cloud paths and cells at risk (with the previewed
// order compared), the tool's target, the flash of a filed order and the aimed cell. The legend
// mask tells the HUD's map key which kinds of marks are on screen.
#include "weather/present/qv_present_resources.h"

#include <math.h>

#include "engine/rendering/gizmos.h"
#include "lib/random.h"
#include "weather/rules/qv_forecast.h"

namespace {

// Turns the game state into lines, circles, points and triangles for one frame. qv_present_overlay
// packs its inputs into a Marks record and runs the step functions in a fixed order; they convert
// cell coordinates to world units at 8 units per cell and queue shapes through a few shared
// helpers. The Preview worked out first decides which clouds are dimmed and whether two forecasts
// are compared. Steps that draw something the map key explains also set bits in
// overlay_legend_mask. Only the order flash carries state from one frame to the next, in fields of
// QvPresent.
const f32 k_pi = 3.14159265f;
const quat k_flat{0.7071068f, 0, 0, 0.7071068f};  // a quarter turn about x: circles lie flat
const u32 k_casing = 0x101820;

enum { SCENE = 1, OVERLAY = 0 };

enum RiskState { RISK_NONE = 0, RISK_AT = 1, RISK_ADDS = 2, RISK_CLEARS = 3 };

f32 clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
// floorf rounds down rather than toward zero, so negative phases also land in 0..1: fract(-0.336)
// is 0.664.
f32 fract(f32 x) { return x - floorf(x); }

// Divides the bytes of 0xRRGGBB by 255 without any sRGB conversion. Alpha comes separately, so
// rgba(0, 0) is fully transparent and disc() skips it.
v4 rgba(u32 c, f32 a)
{
    return v4{(f32)((c >> 16) & 255) / 255.0f, (f32)((c >> 8) & 255) / 255.0f, (f32)(c & 255) / 255.0f, a};
}

// Inputs for one overlay call, all borrowed. Positions given to ground() and level() are in cells,
// while the heights they return and the points given to line() and circle() are in world units.
struct Marks {
    QvPresent *p;
    const QvGame *game;
    GizmoSystem *g;
    f32 time;

    const QvWorld &world() const { return game->world; }
    f32 ground(f32 column, f32 row) const { return qv_tile_ground_height_at(game, column, row); }
    // Height of the whole cell rather than of the ground at the point. The index is clamped, so a
    // position off the map reads the nearest border cell. River and bridge cells give -2.4, which
    // the border and risk outlines raise to at least the water level.
    f32 level(f32 column, f32 row) const
    {
        i32 c = (i32)column, r = (i32)row;
        c = c < 0 ? 0 : c > QV_COLS - 1 ? QV_COLS - 1 : c;
        r = r < 0 ? 0 : r > QV_ROWS - 1 ? QV_ROWS - 1 : r;
        const QvTile t = qv_tile(&world(), r, c);
        return t.kind == QV_TILE_RIVER || t.kind == QV_TILE_BRIDGE ? -2.4f : t.height;
    }
    void line(v3 a, v3 b, v4 c, f32 width, u32 list) { gizmos_line(g, &a, &b, &c, width, list); }
    void cased_line(v3 a, v3 b, v4 c, f32 width, f32 casing_alpha, u32 list)
    {
        line(a, b, rgba(k_casing, casing_alpha), width + 2.5f, list);
        line(a, b, c, width, list);
    }
    void circle(v3 centre, f32 radius, u32 segments, v4 c, f32 width, u32 list)
    {
        gizmos_circle(g, &centre, &k_flat, radius, segments, &c, width, list);
    }
};

v3 add(v3 a, v3 b) { return v3{a.x + b.x, a.y + b.y, a.z + b.z}; }
v3 scaled(v3 a, f32 s) { return v3{a.x * s, a.y * s, a.z * s}; }
v3 lerp3(v3 a, v3 b, f32 t) { return v3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t}; }

// ---- Words. ----

void disc(Marks &m, v3 centre, f32 radius, v4 fill, v4 outline, f32 width)
{
    // A fan of 40 triangles with the rim chords as outline, all at the centre's height, so it does
    // not follow the terrain. A layer with alpha 0 is skipped; gusts use that to get an outline
    // only.
    for (u32 k = 0; k < 40; k++) {
        f32 a0 = 2 * k_pi * (f32)k / 40, a1 = 2 * k_pi * (f32)(k + 1) / 40;
        v3 e0{centre.x + radius * cosf(a0), centre.y, centre.z + radius * sinf(a0)};
        v3 e1{centre.x + radius * cosf(a1), centre.y, centre.z + radius * sinf(a1)};
        if (fill.w > 0) gizmos_triangle(m.g, &centre, &e0, &e1, &fill, SCENE);
        if (outline.w > 0) m.line(e0, e1, outline, width, SCENE);
    }
}

// Draws six dashes drifting from start to tip, then a fixed head. dir must be a unit vector
// because length scales it directly; a zero dir collapses the arrow to its start without a
// division by zero.
void wind_arrow(Marks &m, v3 start, v3 dir, f32 length, f32 phase, v4 c, f32 width)
{
    f32 ql = sqrtf(dir.x * dir.x + dir.z * dir.z);
    v3 q = ql > 0 ? v3{-dir.z / ql, 0, dir.x / ql} : v3{0, 0, 0};
    f32 f = fract(0.8f * phase);
    for (u32 i = 0; i < 6; i++) {
        // o runs from 0 to 6 along the arrow and t is the same position as a fraction. With f =
        // 0.5 the third dash has o = 2.5 and covers t = 0.417 to 0.507. The cap on u stops the
        // last dash at the tip.
        f32 o = f + (f32)i, t = o / 6, u = fminf(t + 0.09f, 1);
        v3 a = add(add(start, scaled(dir, t * length)), scaled(q, 0.6f * sinf(o + 2 * phase)));
        v3 b = add(add(start, scaled(dir, u * length)), scaled(q, 0.6f * sinf(6 * u + 2 * phase)));
        v4 dc = c;
        // Alpha is 0 at both ends of the arrow and full in the middle, which hides the jump when f
        // wraps from 1 to 0.
        dc.w = c.w * sinf(o * k_pi / 6);
        m.line(a, b, dc, width, SCENE);
    }
    v3 tip = add(start, scaled(dir, length));
    for (i32 s = -1; s <= 1; s += 2) m.line(tip, add(add(tip, scaled(dir, -1.8f)), scaled(q, 1.2f * (f32)s)), c, width, SCENE);
}

// Draws a path given in cells, as dots when still or running dashes when animated, with a head and
// an optional ring at the last point. Fewer than two points draw nothing, since the head needs a
// direction.
void path(Marks &m, const f32 (*points)[2], u32 count, v4 c, f32 width, u32 animated, u32 end_ring)
{
    if (count < 2) return;
    if (count > QV_PATH_SAMPLES) count = QV_PATH_SAMPLES;
    auto at = [&](u32 i) { return v3{8 * points[i][0], m.ground(points[i][0], points[i][1]) + 1.4f, 8 * points[i][1]}; };
    const v4 casing = rgba(k_casing, animated ? 0.55f * c.w : 0.5f);
    for (u32 i = 0; i + 1 < count; i++) {
        v3 a = at(i), b = at(i + 1);
        if (!animated) {
            gizmos_point(m.g, &a, 2.4f * width + 3, &casing, OVERLAY);
            gizmos_point(m.g, &a, 2.4f * width, &c, OVERLAY);
            continue;
        }
        f32 u = fract(0.7f * m.time);
        for (u32 j = 0; j < 2; j++) {
            // Two dashes per segment, half a segment apart. At u = 0.5 they cover 0.25 to 0.55 and
            // 0.75 to 1. When u wraps, the first dash has reached the place where the second
            // begins, so the motion carries on.
            f32 s = (u + (f32)j) / 2, e = fminf(s + 0.3f, 1);
            m.line(lerp3(a, b, s), lerp3(a, b, e), casing, width + 3, OVERLAY);
            m.line(lerp3(a, b, s), lerp3(a, b, e), c, width, OVERLAY);
        }
    }
    v3 last = at(count - 1), prev = at(count - 2);
    v3 d{last.x - prev.x, last.y - prev.y, last.z - prev.z};
    f32 hl = sqrtf(d.x * d.x + d.z * d.z);
    // If the last two points coincide or differ only in height there is no direction to show, so
    // the head is left out and hl is never a zero divisor.
    if (sqrtf(d.x * d.x + d.y * d.y + d.z * d.z) > 0.05f && hl > 0) {
        v3 e{d.x / hl, 0, d.z / hl}, q{-e.z, 0, e.x};
        for (i32 s = -1; s <= 1; s += 2) {
            v3 barb = add(add(last, scaled(e, -2.4f)), scaled(q, 1.44f * (f32)s));
            m.line(last, barb, casing, width + 3, OVERLAY);
            m.line(last, barb, c, width, OVERLAY);
        }
    }
    if (end_ring) {
        m.circle(last, 1.8f, 24, rgba(k_casing, 0.5f), width + 3, OVERLAY);
        m.circle(last, 1.8f, 24, c, width, OVERLAY);
    }
}

// Classifies a cell by testing peak risk against 0.12 in one or two forecasts. A risk of 0.30 in
// base and 0.05 in compare gives RISK_CLEARS with value 0.30; 0.05 and 0.20 give RISK_ADDS with
// value 0.20. compare may be null, base may not.
u32 risk_state(const QvForecast *base, const QvForecast *compare, u32 cell, f32 *value)
{
    bool b = base->peak_risk[cell] >= 0.12f;
    if (!compare) {
        *value = base->peak_risk[cell];
        return b ? RISK_AT : RISK_NONE;
    }
    bool c = compare->peak_risk[cell] >= 0.12f;
    *value = c ? compare->peak_risk[cell] : base->peak_risk[cell];
    if (b && c) return RISK_AT;
    if (c) return RISK_ADDS;
    return b ? RISK_CLEARS : RISK_NONE;
}

// Outlines regions of equal state rather than single cells: an edge is drawn only where the
// neighbour's state differs or the map ends. Where two marked regions touch, both draw the shared
// edge.
void risk_cells(Marks &m, const QvForecast *base, const QvForecast *compare)
{
    // The order must match edges[] below, because e indexes both: the first entry steps east and
    // belongs to the edge at x1.
    static const i32 step[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};  // east, west, south, north
    for (u32 row = 0; row < QV_ROWS; row++) {
        for (u32 col = 0; col < QV_COLS; col++) {
            f32 value;
            u32 state = risk_state(base, compare, row * QV_COLS + col, &value);
            if (state == RISK_NONE) continue;
            const bool leaves = state == RISK_AT && compare;
            // Legend bits: 2 for risk without a comparison, 3 for risk in both forecasts, 4 for
            // added risk and 5 for cleared risk.
            m.p->overlay_legend_mask |= 1u << (state == RISK_AT ? (compare ? 3 : 2) : state == RISK_ADDS ? 4 : 5);
            const f32 c = clamp01(value);
            v4 colour;
            f32 width = 2.5f;
            bool casing = true;
            if (leaves) colour = rgba(0xFFB02E, 0.45f), width = 1.5f, casing = false;
            else if (state == RISK_AT) colour = v4{1 - 0.0902f * c, 0.6902f - 0.4196f * c, 0.1804f, 0.85f + 0.1f * c};
            else if (state == RISK_ADDS) colour = rgba(0xFF3B2F, 1), width = 3.5f;
            else colour = rgba(0x63D69C, 0.95f);
            const u8 kind = m.world().cells.kind[row][col];
            const f32 h = fmaxf(m.p->water_level, m.level((f32)col, (f32)row)) + (kind == QV_TILE_TOWN ? 0.5f : 0.3f);
            const f32 x0 = 8 * (f32)col, z0 = 8 * (f32)row, x1 = x0 + 8, z1 = z0 + 8;
            const v3 edges[4][2] = {{{x1, h, z0}, {x1, h, z1}}, {{x0, h, z0}, {x0, h, z1}}, {{x0, h, z1}, {x1, h, z1}},
                                    {{x0, h, z0}, {x1, h, z0}}};
            for (u32 e = 0; e < 4; e++) {
                i32 nc = (i32)col + step[e][0], nr = (i32)row + step[e][1];
                if (nc >= 0 && nr >= 0 && nc < QV_COLS && nr < QV_ROWS) {
                    f32 unused;
                    if (risk_state(base, compare, (u32)nr * QV_COLS + (u32)nc, &unused) == state) continue;
                }
                for (u32 k = 0; k < (state == RISK_CLEARS ? 3u : 1u); k++) {
                    f32 t0 = 0, t1 = 1;
                    // Cleared cells get three dashes per edge, each a sixth of its length: 0.08 to
                    // 0.247, 0.413 to 0.58 and 0.747 to 0.913.
                    if (state == RISK_CLEARS) t0 = (f32)k / 3 + 0.08f, t1 = ((f32)k + 0.5f) / 3 + 0.08f;
                    v3 a = lerp3(edges[e][0], edges[e][1], t0), b = lerp3(edges[e][0], edges[e][1], t1);
                    if (casing) m.cased_line(a, b, colour, width, 0.5f, SCENE);
                    else m.line(a, b, colour, width, SCENE);
                }
            }
            const v3 slash_a{x0 + 1.2f, h, z0 + 6.8f}, slash_b{x0 + 6.8f, h, z0 + 1.2f};
            // The inner marks separate the states by shape as well as colour: a slash, a cross or
            // a small circle. Risk present in both forecasts gets its outline only.
            if (state == RISK_AT && !compare) {
                m.line(slash_a, slash_b, rgba(c > 0.5f ? 0xE8452E : 0xFFB02E, 0.3f + 0.35f * c), 1.5f, SCENE);
            } else if (state == RISK_ADDS) {
                v4 cross = rgba(0xFF3B2F, 0.45f + 0.35f * c);
                m.line(slash_a, slash_b, cross, 1.5f, SCENE);
                m.line(v3{x0 + 6.8f, h, z0 + 6.8f}, v3{x0 + 1.2f, h, z0 + 1.2f}, cross, 1.5f, SCENE);
            } else if (state == RISK_CLEARS) {
                m.circle(v3{x0 + 4, h, z0 + 4}, 0.9f, 16, rgba(0x63D69C, 0.8f), 2, SCENE);
            }
        }
    }
}

// ---- Steps. ----

struct Preview {
    // hides_wind needs a request and a complete order forecast, but not a match, so it can be set
    // while matched is false.
    bool matched, hides_wind;
    u32 affected;
    bool dimmed(u32 slot) const { return matched && !(affected & (1u << slot)); }
};

// Finds the clouds the pending order touches. Kind 1 hits the cloud with the order's id; kind 2
// hits clouds whose edge is within 2.5 cells of the aim, so one of radius 1.5 counts up to 4 cells
// away; other kinds hit each active cloud. The result is one bit per slot.
Preview preview_of(const QvGame *game)
{
    Preview v{};
    const bool pending = game->forecast_requested != 0;
    v.matched = pending && qv_forecast_matches(game, &game->pending_order, 0);
    v.hides_wind = pending && game->near_order.complete;
    if (!v.matched || !game->near_order.has_order) return v;
    const QvOrder &o = game->near_order.order;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        const QvCloud &c = game->world.clouds[i];
        if (!c.active) continue;
        bool hit = true;
        if (o.kind == 1) hit = c.id == o.cloud;
        else if (o.kind == 2) hit = hypotf(c.x - o.aim_x, c.y - o.aim_y) < 2.5f + c.radius;
        if (hit) v.affected |= 1u << i;
    }
    return v;
}

void planning_marks(Marks &m, const Preview &pv)
{
    // Each alpha below is scaled by fade, so the border and footprints vanish smoothly as
    // scenic_blend nears 1.
    const f32 fade = 1 - m.p->scenic_blend, wl = m.p->water_level;
    const v4 casing = rgba(k_casing, 0.45f * fade), edge = rgba(0xFFF4D6, 0.9f * fade);
    for (u32 c = 0; c < QV_COLS; c++) {
        for (u32 side = 0; side < 2; side++) {
            f32 z = side ? 96.0f : 0.0f, h = fmaxf(m.level((f32)c, side ? 11.0f : 0.0f), wl) + 0.15f;
            v3 a{8.0f * (f32)c, h, z}, b{8.0f * (f32)c + 8, h, z};
            m.line(a, b, casing, 5, SCENE);
            m.line(a, b, edge, 2, SCENE);
        }
    }
    for (u32 r = 0; r < QV_ROWS; r++) {
        for (u32 side = 0; side < 2; side++) {
            f32 x = side ? 160.0f : 0.0f, h = fmaxf(m.level(side ? 19.0f : 0.0f, (f32)r), wl) + 0.15f;
            v3 a{x, h, 8.0f * (f32)r}, b{x, h, 8.0f * (f32)r + 8};
            m.line(a, b, casing, 5, SCENE);
            m.line(a, b, edge, 2, SCENE);
        }
    }
    for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) {
        QvCloud c;
        if (!qv_cloud_display_state(m.game, i, &c)) continue;
        // With tool 1 the aimed cloud is left out here because tool_marks draws its own ring and
        // disc for it.
        if (m.game->preview_active == 1 && m.game->aimed_cloud == c.id) continue;
        const bool rain = m.p->cloud_rain[i] > 0.05f, dim = pv.dimmed(i);
        const f32 t = dim ? 0.4f : 1, k = dim ? 0.064f : 0.4f;
        v3 centre{8 * c.x, fmaxf(m.ground(c.x, c.y), wl) + 0.35f, 8 * c.y};
        v3 ring[41];
        // Each rim point samples the ground separately, so the footprint drapes over slopes. The
        // 41st point lies a full turn after the first and closes the loop for ring[j + 1].
        for (u32 j = 0; j <= 40; j++) {
            f32 a = 2 * k_pi * (f32)j / 40, px = c.x + c.radius * cosf(a), pz = c.y + c.radius * sinf(a);
            ring[j] = v3{8 * px, fmaxf(m.ground(px, pz), wl) + 0.35f, 8 * pz};
        }
        const v4 cas = rgba(k_casing, k * fade), ln = rgba(0xBFE6FF, (rain ? 0.4f : 0.22f) * fade * t),
                 fill = rgba(0x5DB8F5, (rain ? 0.05f : 0.015f) * fade * t);
        for (u32 j = 0; j < 40; j++) {
            m.line(ring[j], ring[j + 1], cas, rain ? 4.25f : 4.0f, SCENE);
            m.line(ring[j], ring[j + 1], ln, rain ? 1.25f : 1.0f, SCENE);
            gizmos_triangle(m.g, &centre, &ring[j], &ring[j + 1], &fill, SCENE);
        }
    }
}

void base_wind(Marks &m)
{
    const f32 wx = m.world().wind_x, wz = m.world().wind_y, s = sqrtf(wx * wx + wz * wz);
    if (!(s > 0.001f)) return;
    const v3 d{wx / s, 0, wz / s};
    // Length grows with wind strength from 10 to at most 24: a strength of 0.1 gives 16, and the
    // cap is reached near 0.233.
    const f32 length = fminf(60 * s, 14) + 10;
    for (u32 i = 0; i < 3; i++) {
        // The seeds depend only on i, so each arrow keeps its random place from frame to frame.
        // That place is the arrow's middle, which is why half the length is subtracted from start.
        u32 seed = i * 0x9E3779B1u, state;
        rng_mulberry32_seed(&state, seed ^ 0x3B0BF2F6u);
        f32 rx = rng_mulberry32_f32(&state);
        rng_mulberry32_seed(&state, seed ^ 0x3B0C912Du);
        f32 rz = rng_mulberry32_f32(&state);
        v3 start{128 * rx + 16 - 0.5f * d.x * length, 14 + 1.3f * (f32)i, 76.8f * rz + 9.6f - 0.5f * d.z * length};
        wind_arrow(m, start, d, length, m.time + 0.37f * (f32)i, rgba(0xE6F2FF, 0.26f), 1.5f);
    }
}

void gusts_and_suns(Marks &m)
{
    for (const QvGust &gust : m.world().gusts) {
        if (!gust.active) continue;
        m.p->overlay_legend_mask |= 1u << 6;
        f32 dl = sqrtf(gust.dir_x * gust.dir_x + gust.dir_y * gust.dir_y);
        v3 d = dl > 0 ? v3{gust.dir_x / dl, 0, gust.dir_y / dl} : v3{0, 0, 0}, q{-d.z, 0, d.x};
        const f32 r = gust.radius, g = m.ground(gust.x, gust.y);
        for (i32 j = -2; j <= 2; j++) {
            f32 fj = (f32)j;
            // Five parallel arrows, each as long as the gust's diameter. They are 0.32 of the
            // world radius 8 r apart, so the outer two lie at 0.64 of it; lanes -1 and 1 ride 2
            // units higher.
            v3 start{8 * gust.x - 8 * r * d.x + 2.56f * fj * r * q.x, g + 6 + (j == -1 || j == 1 ? 2.0f : 0.0f),
                     8 * gust.y - 8 * r * d.z + 2.56f * fj * r * q.z};
            wind_arrow(m, start, d, 16 * r, 1.6f * m.time + 0.21f * fj, rgba(0xCFEFFF, 0.85f), 3);
        }
        disc(m, v3{8 * gust.x, g + 0.3f, 8 * gust.y}, 8 * r, rgba(0, 0), rgba(0x9FD8FF, 0.5f), 1.5f);
    }
    for (const QvLens &lens : m.world().lenses) {
        if (!lens.active) continue;
        m.p->overlay_legend_mask |= 1u << 7;
        const f32 R = 8.4f * lens.radius, h = m.ground(lens.x, lens.y) + 0.35f, cx = 8 * lens.x, cz = 8 * lens.y;
        for (u32 k = 0; k < 12; k++) {
            // Twelve 15-degree dashes with equal gaps turn slowly on a circle 5 percent larger
            // than the lens, 8.4 against 8 units per cell.
            f32 a = 0.15f * m.time + (f32)k * k_pi / 6, b = a + k_pi / 12;
            m.line(v3{cx + R * cosf(a), h, cz + R * sinf(a)}, v3{cx + R * cosf(b), h, cz + R * sinf(b)},
                   rgba(0xFFD45A, 0.35f), 1.5f, SCENE);
        }
    }
}

// hud_flag gates the risk cells and the base paths, but not the order's paths, which appear
// whenever the preview matches. While the base forecast is incomplete, a matching order's risks
// are shown alone, without a comparison.
void forecast_marks(Marks &m, const Preview &pv)
{
    const QvGame *game = m.game;
    if (game->hud_flag) {
        if (game->near.complete) {
            risk_cells(m, &game->near, pv.matched ? &game->near_order : nullptr);
            for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
                if (!game->near.has_path[i]) continue;
                m.p->overlay_legend_mask |= 1u << 0;
                const bool faint = pv.dimmed(i);
                path(m, game->near.paths[i], game->near.path_count[i], rgba(0xBFE3FF, faint ? 0.3f : 0.95f),
                     pv.matched ? 1.6f : 2.5f, 0, !faint);
            }
        } else if (pv.matched) {
            risk_cells(m, &game->near_order, nullptr);
        }
    }
    if (!pv.matched) return;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        if (!game->near_order.has_path[i]) continue;
        m.p->overlay_legend_mask |= 1u << 1;
        const bool hit = (pv.affected & (1u << i)) != 0;
        path(m, game->near_order.paths[i], game->near_order.path_count[i], rgba(0xFFB13B, hit ? 1.0f : 0.4f),
             hit ? 3.2f : 1.8f, 1, hit);
    }
}

void tool_marks(Marks &m)
{
    const QvGame *game = m.game;
    const QvPreviewDetails &aim = game->preview_details;
    const u32 tool = game->preview_active;
    if (tool == 1 && game->aimed_cloud != -1) {
        for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) {
            QvCloud c;
            if (!m.world().clouds[i].active || m.world().clouds[i].id != game->aimed_cloud) continue;
            if (!qv_cloud_display_state(game, i, &c)) continue;
            m.p->overlay_legend_mask |= 1u << 8;
            // The minimum of 1 applies to the floating ring only; the ground disc keeps the true
            // radius. The ring pulses by 5 percent, so R = 1 gives 7.48 plus or minus 0.374.
            const f32 R = fmaxf(c.radius, 1);
            m.circle(v3{8 * c.x, 30 - 2.72f * R, 8 * c.y}, 7.48f * R + 0.374f * R * sinf(5 * m.time), 48,
                     rgba(0x7FD3FF, 0.95f), 3, OVERLAY);
            disc(m, v3{8 * c.x, m.ground(c.x, c.y) + 0.3f, 8 * c.y}, 8 * c.radius, rgba(0x5DB8F5, 0.14f),
                 rgba(0x7FD3FF, 0.9f), 2.5f);
        }
    } else if (tool == 2 && aim.aim_target) {
        m.p->overlay_legend_mask |= 1u << 8;
        // Without wind_centre the disc sits on the aimed point, so dl is 0 and no arrow is drawn.
        // With it, the disc stays at the gust position and the arrow points toward the aimed
        // point.
        const f32 cx = aim.wind_centre ? aim.gust_x : aim.point_x, cz = aim.wind_centre ? aim.gust_y : aim.point_y;
        const f32 g = m.ground(cx, cz);
        disc(m, v3{8 * cx, g + 0.3f, 8 * cz}, 20, rgba(0x9FD8FF, 0.12f), rgba(0xBFE6FF, 0.85f), 2);
        f32 dx = aim.point_x - cx, dz = aim.point_y - cz, dl = sqrtf(dx * dx + dz * dz);
        if (dl > 0.2f)
            wind_arrow(m, v3{8 * cx, g + 1, 8 * cz}, v3{dx / dl, 0, dz / dl}, 32, 1.5f * m.time, rgba(0xFFFFFF, 0.95f), 3.5f);
    } else if (tool == 3 && aim.aim_target) {
        m.p->overlay_legend_mask |= 1u << 8;
        disc(m, v3{8 * aim.point_x, m.ground(aim.point_x, aim.point_y) + 0.3f, 8 * aim.point_y}, 16,
             rgba(0xFFD45A, 0.14f), rgba(0xFFE08A, 0.9f), 2);
    }
}

void order_flash(Marks &m, f32 dt)
{
    QvPresent *p = m.p;
    const QvGame *game = m.game;
    // A counter below the one seen pulls the seen value down; otherwise new filings would go
    // unnoticed until the count caught up. Several filings between two calls give one flash, for
    // the last order.
    if (game->filings < p->order_flash_seen) p->order_flash_seen = game->filings;
    if (game->filings > p->order_flash_seen) {
        p->order_flash_seen = game->filings;
        p->order_flash_age = 0;
        p->order_flash_order = game->last_filed_order;
        const QvOrder &o = p->order_flash_order;
        f32 *pt = p->order_flash_point;
        pt[0] = pt[1] = pt[2] = 0;
        if (o.kind == 1) {
            // The point is stored once, so the rings stay where the cloud was when the filing was
            // noticed, even if it drifts on.
            for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) {
                if (!m.world().clouds[i].active || m.world().clouds[i].id != o.cloud) continue;
                QvCloud c;
                if (qv_cloud_display_state(game, i, &c)) pt[0] = 8 * c.x, pt[1] = 30, pt[2] = 8 * c.y;
                else pt[0] = pt[1] = pt[2] = 0;
            }
        } else {
            pt[0] = 8 * o.aim_x, pt[1] = m.ground(o.aim_x, o.aim_y) + 0.5f, pt[2] = 8 * o.aim_y;
        }
    }
    const f32 age = p->order_flash_age;
    // Past 1.4 the age also stops growing, so a finished flash stays finished until the next
    // filing resets it.
    if (!(age >= 0 && age < 1.4f)) return;
    const u32 kind = (u32)p->order_flash_order.kind;
    const u32 colour = kind == 1 ? 0x7FD3FF : kind == 3 ? 0xFFD45A : 0xFFFFFF;
    for (u32 i = 0; i < 2; i++) {
        // The second ring trails by 0.18 of the run. At age 0.7 the first has s = 0.5, radius 14
        // and alpha 0.475; the second has s = 0.32 and radius about 10.
        f32 s = clamp01(age / 1.4f - 0.18f * (f32)i);
        m.circle(v3{p->order_flash_point[0], p->order_flash_point[1], p->order_flash_point[2]}, 22 * s + 3, 48,
                 rgba(colour, 0.95f * (1 - s)), 4, OVERLAY);
    }
    p->order_flash_age += dt;
}

void aimed_cell(Marks &m)
{
    const QvPreviewDetails &aim = m.game->preview_details;
    const u32 tool = m.game->preview_active;
    if (tool == 0 || tool == 1 || !aim.aim_target) return;
    // Rejects points off the map, and NaN through the negated test, so the floorf results name a
    // real cell.
    if (!(aim.point_x >= 0 && aim.point_x < (f32)QV_COLS && aim.point_y >= 0 && aim.point_y < (f32)QV_ROWS)) return;
    const f32 c = floorf(aim.point_x), r = floorf(aim.point_y), h = m.level(c, r) + 0.12f;
    const v3 corners[4] = {{8 * c, h, 8 * r}, {8 * c + 8, h, 8 * r}, {8 * c + 8, h, 8 * r + 8}, {8 * c, h, 8 * r + 8}};
    v4 colour = rgba(0xFFE14D, 0.9f);
    gizmos_polyline(m.g, corners, 4, 1, &colour, 2.5f, OVERLAY);
}

} // namespace

// The mask is cleared before the gizmo check, so no bits of an earlier frame remain when nothing
// is drawn. dt only advances the order flash, while time drives the looping animations.
void qv_present_overlay(QvPresent *p, const QvGame *game, f32 dt, f32 time)
{
    p->overlay_legend_mask = 0;
    if (!p->gizmos) return;
    Marks m{p, game, p->gizmos, time};
    const Preview pv = preview_of(game);
    if (p->scenic_blend < 0.95f) planning_marks(m, pv);
    if (!pv.hides_wind) base_wind(m);
    gusts_and_suns(m);
    forecast_marks(m, pv);
    tool_marks(m);
    order_flash(m, dt);
    aimed_cell(m);
}
