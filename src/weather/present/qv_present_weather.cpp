// qv_present_weather.cpp: the weather's short-lived visuals, drawn from the fixed pools and
// batches: rain streaks, splash rings and shafts under raining clouds; flames, soot, creeping
// flames, sparks, smoke and fire lights on burning cells; wind streaks in gusts; the lit discs,
// beams and spot lights of Sunshine Lens orders; steam off wet ground under a lens. Every particle
// is a function of the world, the time and the jitter table; only a few eased values persist.
//
// Scratch rows: rain streaks 0-899, rings 1100-1479 and shafts 1500-1507 are handed over before
// the fire reuses rows 0-1347, so no two live ranges overlap.
#include "weather/present/qv_present_resources.h"

#include <math.h>

#include "engine/rendering/material.h"
#include "weather/rules/qv_query.h"

// Rebuilds the weather visuals each frame in four passes, rain, fire, gusts and suns, which share
// one scratch array and one set of counts. A pass writes transform rows, stops at its caps without
// a message, and gives the filled rows to a batch or pool. Motion comes from wrapping a phase of
// time and jitter, with size or fade hiding many of the jumps. What carries over between frames
// here is the smoulder timers, the fire light strengths and the lens presence, so these depend on
// dt.
enum {
    ROW_RAIN = 0,
    ROW_RING = 1100,
    ROW_SHAFT = 1500,
    ROW_FLAME = 0,
    ROW_SOOT = 330,
    ROW_SPARK = 400,
    ROW_PLUME = 700,
    ROW_GUST = 900,
    ROW_BEAM = 1200,
    ROW_STEAM = 1300,
    CAP_RAIN = 900,
    CAP_RING = 380,
    CAP_FLAME = 320,
    CAP_SOOT = 48,
    CAP_SPARK = 230,
    CAP_PLUME = 160,
    CAP_GUST = 200,
    CAP_BEAM = 4,
    CAP_STEAM = 48,
};

namespace {

f32 clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
// Negative input also lands in 0 to 1: -0.25 gives 0.75.
f32 fract(f32 x) { return x - floorf(x); }
// The curve is flat at 0 and 1 and only meant for that range, so callers clamp first.
f32 smooth(f32 t) { return (3 - 2 * t) * t * t; }

struct Jit {
    f32 c, s, r, a, k, b;
};

// The mask wraps the row number at 1024, so any unsigned index is valid, and far-apart indexes may
// share values.
Jit jit(const QvPresent *p, u32 n)
{
    const f32 *J = p->jitter_table + 6 * (n & 1023u);
    return Jit{J[0], J[1], J[2], J[3], J[4], J[5]};
}

struct Wind {
    f32 speed, dx, dz;
};

// Splits the wind into speed and unit direction, with map y becoming world z. Near-still air keeps
// the direction (1, 0), which avoids a division by zero.
Wind wind_at(const QvWorld *world, f32 column, f32 row)
{
    f32 x = 0, y = 0;
    qv_wind_at(world, column, row, &x, &y);
    Wind w{sqrtf(x * x + y * y), 1, 0};
    if (w.speed > 0.0001f) w.dx = x / w.speed, w.dz = y / w.speed;
    return w;
}

// Writes rows without a range check; callers compare their count with the cap before calling.
struct Rows {
    QvPresent *p;
    void put(u32 row, f32 x, f32 y, f32 z, const f32 q[4], f32 sx, f32 sy, f32 sz)
    {
        f32 *o = p->fx_scratch + 10 * row;
        o[0] = x, o[1] = y, o[2] = z, o[3] = q[0], o[4] = q[1], o[5] = q[2], o[6] = q[3], o[7] = sx, o[8] = sy, o[9] = sz;
    }
    // Scale with a fade packed into z's hundredths.
    void faded(u32 row, f32 x, f32 y, f32 z, const f32 q[4], f32 sx, f32 sy, f32 f)
    {
        // Scale 2 with fade 0.5 stores z as 2.01. The shape changes by at most one percent, and
        // the fade can be read back from the ratio of z to x.
        put(row, x, y, z, q, sx, sy, sx * (1 + 0.01f * clamp01(f)));
    }
};

// Takes half the yaw angle, as turn_quat does for both of its angles.
void yaw_quat(f32 half, f32 q[4]) { q[0] = 0, q[1] = sinf(half), q[2] = 0, q[3] = cosf(half); }

// (sin a cos b, cos a sin b, -sin a sin b, cos a cos b): the form the plumes and gusts share.
void turn_quat(f32 a, f32 b, f32 q[4])
{
    q[0] = sinf(a) * cosf(b), q[1] = cosf(a) * sinf(b), q[2] = -sinf(a) * sinf(b), q[3] = cosf(a) * cosf(b);
}

// The result applies b first and then a. The output must not be one of the inputs, because they
// are still read after o[0] is written.
void quat_mul(const f32 a[4], const f32 b[4], f32 o[4])
{
    o[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    o[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    o[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    o[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
}

bool on_map(i32 c, i32 r) { return c >= 0 && r >= 0 && c < QV_COLS && r < QV_ROWS; }

// The drawn ground under a world point, never below the water; fallback off the map.
f32 ground(const QvPresent *p, f32 x, f32 z, f32 fallback)
{
    f32 c = floorf(x / 8), r = floorf(z / 8);
    // Written as a negated test so that a NaN position also returns the fallback instead of
    // reaching the casts.
    if (!(c >= 0 && r >= 0 && c < (f32)QV_COLS && r < (f32)QV_ROWS)) return fallback;
    return fmaxf(p->cell_ground_level[(u32)r][(u32)c], p->water_level);
}

bool waterway(u8 kind) { return kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE; }

struct Counts {
    u32 rain, ring, shaft, flame, soot, spark, plume, gust, beam, steam;
};

void rain(QvPresent *p, const Camera *camera, const QvGame *game, f32 time, Counts &n)
{
    const QvWorld *world = &game->world;
    Rows rows{p};
    const f32 den = p->effects_density;
    for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) {
        const f32 e = p->cloud_rain[i];
        QvCloud c;
        if (!(e >= 0.02f) || !qv_cloud_display_state(game, i, &c)) continue;
        const f32 R = fmaxf(c.radius, 1), wx = 8 * c.x, wz = 8 * c.y;
        const f32 centre[3] = {wx, 15, wz};
        // A margin around height 15 covers the column from ground to cloud and widens with the
        // radius.
        if (!qv_point_in_view(camera, centre, 5.44f * R + 15)) continue;
        Wind w = wind_at(world, c.x, c.y);
        // The lean grows with the wind and stops at 0.45 radians, reached at speed 0.18.
        const f32 tau = fminf(2.5f * w.speed, 0.45f), sh = sinf(0.5f * tau);
        // The axis is level and at right angles to the wind. It tips the top upwind, so rain falls
        // downwind; the flames use the opposite sign.
        const f32 qt[4] = {-w.dz * sh, 0, w.dx * sh, cosf(0.5f * tau)};
        i32 col = (i32)floorf(c.x), row = (i32)floorf(c.y);
        f32 g0 = on_map(col, row) ? p->cell_ground_level[row][col] : 0;
        g0 = fmaxf(g0, p->water_level);
        const f32 L = 28 - g0;
        // The shaft's centre is moved half its length upwind, which keeps its foot under the
        // cloud. The limit of 8 matches the rows set aside for shafts.
        if (n.shaft < 8)
            rows.faded(ROW_SHAFT + n.shaft++, wx - 0.5f * L * sinf(tau) * w.dx, g0 + 0.5f * L,
                       wz - 0.5f * L * sinf(tau) * w.dz, qt, 4.352f * R, 0.5f * L, 0.8f * e);
        // Rain strength 1 at density 1 gives 80 streaks; strengths above 4 add no more.
        const u32 streaks = (u32)(fminf(e, 4) * 80 * den);
        for (u32 k = 0; k < streaks && n.rain < CAP_RAIN; k++) {
            // Jitter follows the cloud's id rather than its slot, so a cloud that changes slot
            // keeps its pattern.
            Jit J = jit(p, k + 131u * (u32)c.id);
            f32 px = wx + 5.44f * R * J.r * J.c, pz = wz + 5.44f * R * J.r * J.s;
            f32 g = ground(p, px, pz, -4);
            f32 phi = fract(J.a + 1.15f * J.k * time);
            f32 h = 27 + (g - 27) * phi;
            // The upwind offset shrinks to nothing as the drop lands, so it ends at px, pz. The
            // centre sits half a streak length above h, which puts the lower end at h.
            rows.put(ROW_RAIN + n.rain++, px - (h - g) * tau * w.dx, 27.7f + 0.7f * J.b + (g - 27) * phi,
                     pz - (h - g) * tau * w.dz, qt, 0.08f, 1.4f + 1.4f * J.b, 0.08f);
            if (k % 2 == 0 && phi > 0.84f && n.ring < CAP_RING) {
                // Over the last 0.16 of the fall the ring grows from 0.18 to 0.73 and sinks from
                // 0.05 above the ground to 0.04 below it.
                f32 f = phi - 0.84f, s = 0.18f + 3.4375f * f, q[4];
                yaw_quat(3 * J.b, q);
                rows.put(ROW_RING + n.ring++, px, g + 0.05f - 3.515625f * f * f, pz, q, s, 1, s);
            }
        }
    }
    qv_present_hand_over(p, QV_BATCH_RAIN, ROW_RAIN, n.rain);
    qv_present_hand_over(p, QV_BATCH_SPLASH, ROW_RING, n.ring);
    qv_pool_show(p, &p->shaft_pool, p->fx_scratch + 10 * ROW_SHAFT, n.shaft);
}

// Keeps the six strongest burning cells, earlier ones winning ties.
void light_candidate(QvPresent *p, u32 &count, f32 x, f32 y, f32 z, f32 v)
{
    // Slots are not sorted. A stronger fire takes over the weakest slot's number, and with it the
    // eased light strength that fire keeps under that number.
    u32 slot = count;
    if (count == QV_FIRE_LIGHTS) {
        slot = 0;
        for (u32 c = 1; c < QV_FIRE_LIGHTS; c++)
            if (p->fire_candidates[c][3] < p->fire_candidates[slot][3]) slot = c;
        if (!(p->fire_candidates[slot][3] < v)) return;
    } else {
        count++;
    }
    f32 *o = p->fire_candidates[slot];
    o[0] = x, o[1] = y, o[2] = z, o[3] = v;
}

// Values that fire works out once for a cell and shares with neighbour_flames: centre, base
// height, capped lean, strength from 0 to 1, density, wind and the lean rotation.
struct Flame {
    f32 cx, cz, b0, l, v, den;
    Wind w;
    f32 qf[4];
};

// The jittered yaw is applied before the lean, so flames differ in facing but still bend the same
// way downwind.
void flame_turn(const Flame &f, f32 a, f32 q[4])
{
    f32 yaw[4];
    yaw_quat(3.14155f * a, yaw);
    quat_mul(f.qf, yaw, q);
}

void neighbour_flames(QvPresent *p, const QvWorld *world, u32 col, u32 row, u32 cell, const Flame &f, f32 time,
                      Counts &n)
{
    static const i32 step[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};  // east, west, south, north
    Rows rows{p};
    for (u32 F = 0; F < 4; F++) {
        i32 nc = (i32)col + step[F][0], nr = (i32)row + step[F][1];
        if (!on_map(nc, nr)) continue;
        const QvTile t = qv_tile(world, nr, nc);
        // Creeping flames mark a neighbour that is not burning yet: open ground, farmland, or
        // forest with fuel above 35.
        bool creeping = t.fire <= 0 && (t.kind == QV_TILE_PLAIN || t.kind == QV_TILE_FARM ||
                                        (t.kind == QV_TILE_FOREST && t.fuel > 35));
        // Between two burning cells only the east and south sides are drawn, so a shared edge does
        // not get flames from both cells.
        bool bridging = t.fire > 0 && F != 1 && F != 3;
        if (!creeping && !bridging) continue;
        const f32 ex = (f32)step[F][0], ez = (f32)step[F][1];
        const f32 nb = t.height + (t.kind == QV_TILE_FOREST ? 1 : 0.05f);
        // The added 1 keeps the count above zero. At strength 0.5 and density 1, a creeping edge
        // gets 4 tries and a bridging edge 3.
        const u32 count = (u32)((creeping ? 2.5f * f.v + 2.5f : 1.5f * f.v + 1.5f) * f.den) + 1;
        for (u32 b = 0; b < count && n.flame < CAP_FLAME; b++) {
            Jit J = jit(p, 5 * (b + 40) + 7 * cell + 17 * F);
            if (!(J.b >= 0.26f)) continue;
            f32 G = fract((0.8f * J.k + 1.2f) * time + J.a);
            // Spreads the tries evenly along the edge: the second of 4 with jitter 0.5 lies at
            // -0.125, or 0.95 before the middle.
            f32 t_edge = ((f32)b + J.b) / (f32)count - 0.5f;
            // Bridging flames stand on the border, 4 from the centre; creeping ones start at 3.36
            // and may pass it.
            f32 Z = creeping ? 0.96f * J.r + 3.36f : 4;
            f32 u = f.v * J.r * (1 + G);
            f32 lean = f.l * (0.9f * u + 0.42f * G + 0.42f);
            f32 c = clamp01(8.333334f * G);
            // Rises to 0.85 by G 0.12, holds until 0.45 and reaches 0 at 1, so the restart is not
            // seen.
            f32 fade = (2.55f - 1.7f * c) * c * c * (1 - smooth(clamp01((G - 0.45f) * 1.8181818f)));
            f32 q[4];
            flame_turn(f, J.a, q);
            rows.faded(ROW_FLAME + n.flame++, f.cx + 7.6f * t_edge * ez + Z * ex + 1.4f * lean * f.w.dx,
                       f.b0 + (creeping ? 0.4f : 0.5f) * (nb - f.b0) + 0.18f * u + 0.084f * G + 0.084f,
                       f.cz + 7.6f * t_edge * ex + Z * ez + 1.4f * lean * f.w.dz, q, 0.5f * J.k + 0.6f,
                       0.45f * u + 0.21f * G + 0.21f, fade);
        }
    }
}

void fire(QvPresent *p, const Camera *camera, const QvWorld *world, f32 time, f32 dt, Counts &n)
{
    Rows rows{p};
    const f32 den = p->effects_density;
    u32 candidates = 0;
    for (u32 row = 0; row < QV_ROWS; row++) {
        for (u32 col = 0; col < QV_COLS; col++) {
            const QvTile t = qv_tile(world, row, col);
            f32 &timer = p->smoulder[row][col];
            const bool burning = t.fire > 0;
            // The timer is refilled to 7 while the cell burns and then runs down with dt. It is
            // updated before the skips below, so cells out of view smoulder out too.
            timer = burning ? 7 : fmaxf(timer - dt, 0);
            if (!burning && timer <= 0) continue;
            const u32 cell = QV_COLS * row + col;
            const f32 v = clamp01(0.01f * t.fire), cx = 8 * (f32)col + 4, cz = 8 * (f32)row + 4;
            // Lights are collected before the view test, so a fire off screen can still light what
            // is on it, and turning the camera does not change the choice.
            if (burning) light_candidate(p, candidates, cx, t.height + 3.5f, cz, v);
            const f32 top[3] = {cx, t.height + 6, cz};
            if (!qv_point_in_view(camera, top, 14)) continue;
            Flame f{};
            f.cx = cx, f.cz = cz, f.v = v, f.den = den;
            f.w = wind_at(world, (f32)col + 0.5f, (f32)row + 0.5f);
            f.l = fminf(f.w.speed, 0.32f);
            const f32 tau = fminf(3 * f.w.speed, 0.55f), sh = sinf(0.5f * tau);
            f.qf[0] = f.w.dz * sh, f.qf[1] = 0, f.qf[2] = -f.w.dx * sh, f.qf[3] = cosf(0.5f * tau);
            const bool forest = t.kind == QV_TILE_FOREST;
            f.b0 = t.height + (forest ? 1.4f : 0.05f);
            f32 q[4];
            if (burning) {
                if (n.soot < CAP_SOOT) {
                    Jit J = jit(p, 7 * cell + 20);
                    yaw_quat(3 * J.b, q);
                    rows.faded(ROW_SOOT + n.soot++, cx + 2.2f * J.c, t.height + (forest ? 1.55f : 0.2f), cz + 2.2f * J.s, q,
                               1.4f + 1.6f * v * J.r, 0.3f + 0.2f * v, 0.55f);
                }
                // At least two flames are tried however weak the fire; full strength at density 1
                // tries 8.
                const u32 count = (u32)(6 * v * den) + 2;
                for (u32 b = 0; b < count && n.flame < CAP_FLAME; b++) {
                    Jit J = jit(p, 7 * cell + 3 * b);
                    // Puts a flame out for about a quarter of a slow cycle of some 18 seconds. The
                    // jitter shifts the cycle, so flames do not all vanish together.
                    if (sinf(6.2831f * J.a + 0.35f * time) > 0.72f) continue;
                    f32 G = fract((0.7f * J.k + 0.9f) * time + J.a);
                    bool big = J.b > 0.78f;
                    f32 wh = (0.7f * J.r + 0.6f) * (big ? 4.8f * v + 3.4f : 1.9f * v + 0.9f);
                    f32 ww = J.k * (big ? 0.48f : 0.33f) + 0.3f * v * J.k + (big ? 0.16f : 0.11f) + 0.1f * v;
                    f32 drift = f.l * (wh * (0.96f * G + 0.88f) + 5 * G);
                    // The square root pushes flames outward for a more even cover. With jitter
                    // from 0 to 1 they stay between 1.2 and 3.8 from the centre, inside the cell.
                    f32 rho = 2.6f * sqrtf(0.7f * J.b + 0.3f * J.r) + 1.2f;
                    f32 fade = (0.45f * J.b + 0.55f) * (1 - smooth(clamp01(2 * G - 1))) * smooth(clamp01(6.6666665f * G));
                    flame_turn(f, J.a, q);
                    rows.faded(ROW_FLAME + n.flame++, cx + rho * J.c + drift * f.w.dx, f.b0 + wh * (0.132f * G + 0.121f) + 0.8f * G,
                               cz + rho * J.s + drift * f.w.dz, q, ww * (1 - 0.4f * G), wh * (0.3f * G + 0.275f), fade);
                }
                // Runs after the cell's own flames because both draw on the same flame cap.
                neighbour_flames(p, world, col, row, cell, f, time, n);
                const u32 sparks = (u32)(3 * v * den + 1);
                for (u32 i = 0; i < sparks && n.spark < CAP_SPARK; i++) {
                    Jit J = jit(p, 7 * cell + 40 + i);
                    // Over its life a spark shrinks from 0.16 to 0.048 and travels up to 28.4
                    // downwind at the largest lean.
                    f32 phi = fract(0.35f * J.k * time + J.a), run = phi * (70 * f.l + 6), s = 0.16f - 0.112f * phi;
                    yaw_quat(3 * J.b, q);
                    rows.put(ROW_SPARK + n.spark++, cx + 2 * J.c + run * f.w.dx + 0.6f * sinf(9 * J.b + 3 * time),
                             f.b0 + 12 * phi + 1, cz + 2 * J.s + run * f.w.dz, q, s, s, s);
                }
            }
            u32 puffs = 3;
            f32 m, ys;
            if (burning) {
                puffs = (u32)(4 * den + 4), m = 0.25f * v + 0.25f, ys = 0.2f * v + 0.2f;
            } else {
                // Smoke of a burnt-out cell thins with the time left: 3.5 seconds gives k 0.5,
                // halving both added terms.
                f32 k = clamp01(timer / 7);
                m = 0.175f * k, ys = 0.14f * k;
            }
            for (u32 j = 0; j < puffs && n.plume < CAP_PLUME; j++) {
                Jit J = jit(p, 7 * cell + 80 + j);
                // The j / puffs term spaces the puffs through the cycle, so the column rises
                // steadily instead of in bursts.
                f32 F = fract(0.13f * J.k * time + (f32)j / (f32)puffs + 0.2f * J.a);
                f32 size = (5.5f * F + 1.6f) * (ys + 0.6f) * (0.3f * J.b + 0.85f);
                f32 run = 30 * f.l * F * F + (60 * f.l + 3.75f) * F, spread = 1.6f * F + 0.8f;
                turn_quat(0.6f * J.b, 0.6f * clamp01(1.1f * F), q);
                // Fade is 0 at both ends of a puff's life, which hides its return to the base.
                f32 fade = powf(1 - F, 1.6f) * smooth(clamp01(10 * F)) * (m + 0.5f);
                rows.faded(ROW_PLUME + n.plume++, cx + run * f.w.dx + spread * J.c, t.height + 3 + 15 * F,
                           cz + run * f.w.dz + spread * J.s, q, size, size, fade);
            }
        }
    }
    qv_pool_show(p, &p->flame_pool, p->fx_scratch + 10 * ROW_FLAME, n.flame);
    qv_pool_show(p, &p->soot_pool, p->fx_scratch + 10 * ROW_SOOT, n.soot);
    qv_present_hand_over(p, QV_BATCH_SPARKS, ROW_SPARK, n.spark);
    qv_pool_show(p, &p->plume_pool, p->fx_scratch + 10 * ROW_PLUME, n.plume);

    p->fire_light_count = candidates;
    for (u32 c = 0; c < QV_FIRE_LIGHTS; c++) {
        f32 &s = p->fire_light_strength[c];
        // Strength follows the slot, not the cell. A slot without a candidate has its light
        // switched off at once, while its strength keeps easing toward 0 for the next fire.
        s += (1 - expf(-3 * dt)) * ((c < candidates ? 1.0f : 0.0f) - s);
        if (c < candidates && s > 0.02f) {
            const f32 *k = p->fire_candidates[c];
            f32 fc = (f32)c;
            QvLocalLightDesc d{};
            d.position[0] = k[0], d.position[1] = k[1], d.position[2] = k[2];
            d.radius = 20;
            d.color[0] = 1, d.color[1] = 0.55f, d.color[2] = 0.22f;
            // Two sines offset by the slot number keep the lights from flickering in step; their
            // factor stays between 0.6 and 1.
            d.intensity = (0.8f + 0.2f * sinf(2.1f * fc + 13 * time) * sinf(fc + 7.3f * time)) * (k[3] + 0.4f) * s * 1500000.0f;
            qv_present_light_update(p, p->fire_lights[c], &d);
            qv_present_light_enabled(p, p->fire_lights[c], 1);
        } else {
            qv_present_light_enabled(p, p->fire_lights[c], 0);
        }
    }
}

void gusts(QvPresent *p, const QvWorld *world, f32 time, Counts &n)
{
    Rows rows{p};
    const u32 per_slot = (u32)(40 * p->effects_density);
    for (u32 s = 0; s < QV_MAX_GUSTS; s++) {
        const QvGust &g = world->gusts[s];
        if (!g.active) continue;
        // Fades over the last 40 ticks, so 20 left gives 0.5. Both ticks become floats before the
        // subtraction, and an end already past gives 0.
        f32 fade = clamp01(fmaxf(((f32)g.until - (f32)world->tick) * 0.025f, 0));
        for (u32 i = 0; i < per_slot && n.gust < CAP_GUST; i++) {
            Jit J = jit(p, 97 * s + 300 + i);
            f32 phi = fract((0.25f * J.k + 0.3f) * time + J.a);
            f32 along = g.radius * (19.2f * phi - 9.6f), across = g.radius * (6.8f - 13.6f * J.b);
            // The across axis is the gust direction turned a quarter turn, so litter fills a band
            // along the path.
            f32 x = 8 * g.x + along * g.dir_x + across * g.dir_y, z = 8 * g.y + along * g.dir_y - across * g.dir_x;
            // Size rises and falls with phi and is smallest where the phase wraps. The small terms
            // added to the scales below keep them above zero.
            f32 d = (1 - fabsf(2 * phi - 1)) * fade, q[4];
            turn_quat(3 * J.a + 2.5f * time, 2 * time * J.k + 3 * J.b, q);
            rows.put(ROW_GUST + n.gust++, x, ground(p, x, z, 0) + 0.7f + 1.2f * phi + 2.2f * J.r + 0.5f * sinf(9 * J.a + 3 * time),
                     z, q, 0.608f * d + 0.00016f, 0.0684f * d + 0.000018f, 0.38f * d + 0.0001f);
        }
    }
    qv_present_hand_over(p, QV_BATCH_GUSTS, ROW_GUST, n.gust);
}

void suns(QvPresent *p, const QvWorld *world, f32 time, f32 dt, Counts &n)
{
    Rows rows{p};
    const f32 *d = p->mood.sun_direction;
    for (u32 s = 0; s < QV_MAX_LENSES; s++) {
        const QvLens &lens = world->lenses[s];
        f32 &pr = p->sun_presence[s];
        // Presence outlives the lens: an ended order fades out at the position still held in its
        // slot.
        pr += (1 - expf(-2.2f * dt)) * ((lens.active ? 1.0f : 0.0f) - pr);
        if (s < 8) {
            // A faded lens writes strength 0, which clears the disc its entry held before. This
            // comes ahead of the beam cap, so lenses without a beam keep their disc.
            vec4 e = pr > 0.01f ? vec4{8 * lens.x, 8 * lens.y, 8 * lens.radius, 0.85f * pr} : vec4{0, 0, 1, 0};
            material_set_vec4_array(p->renderer, p->ground_material, "qv_suns", s, &e);
        }
        if (pr < 0.01f || n.beam >= CAP_BEAM) continue;
        i32 col = (i32)floorf(lens.x), row = (i32)floorf(lens.y);
        f32 V = 0;
        if (on_map(col, row) && !waterway(world->cells.kind[row][col])) V = fmaxf(world->cells.height[row][col], 0);
        // Length needed to climb from the ground to height 28 along the sun's direction. The floor
        // of 0.2 limits it to 140 when the sun is low.
        const f32 L = (28 - V) / fmaxf(-d[1], 0.2f);
        const f32 base[3] = {8 * lens.x, V, 8 * lens.y};
        // Shortest arc from +y to the direction toward the sun.
        f32 q[4] = {-d[2], 0, d[0], 1 - d[1]};
        f32 len = sqrtf(q[0] * q[0] + q[2] * q[2] + q[3] * q[3]);
        // With the sun direction pointing straight up the arc has no unique axis and its length is
        // near 0, so a half turn about z is used instead of dividing.
        if (q[3] < 1e-6f) q[0] = 0, q[1] = 0, q[2] = 1, q[3] = 0;
        else q[0] /= len, q[2] /= len, q[3] /= len;
        const f32 r = lens.radius;
        rows.faded(ROW_BEAM + n.beam, base[0] - 0.5f * L * d[0], base[1] - 0.5f * L * d[1], base[2] - 0.5f * L * d[2], q,
                   6.4f * r, 0.5f * L, pr * (0.8075f + 0.1425f * sinf((f32)s + 1.3f * time)));
        QvLocalLightDesc light{};
        for (u32 a = 0; a < 3; a++) light.position[a] = base[a] - 40 * d[a], light.direction[a] = d[a];
        light.radius = 75;
        light.color[0] = 1, light.color[1] = 0.88f, light.color[2] = 0.66f;
        light.intensity = pr * 90000000.0f;
        // At the light's distance of 40 the outer cone reaches 10.4 per unit of lens radius, a
        // little past the disc's 8.
        light.cone_outer = atan2f(10.4f * r, 40), light.cone_inner = atan2f(3.6f * r, 40);
        qv_present_light_update(p, p->beam_lights[n.beam], &light);
        qv_present_light_enabled(p, p->beam_lights[n.beam], 1);
        n.beam++;
    }
    // Beam lights are given out in drawing order rather than by lens slot, so the unused ones are
    // those from n.beam on.
    for (u32 b = n.beam; b < QV_BEAM_LIGHTS; b++) qv_present_light_enabled(p, p->beam_lights[b], 0);
    qv_pool_show(p, &p->beam_pool, p->fx_scratch + 10 * ROW_BEAM, n.beam);

    for (u32 s = 0; s < QV_MAX_LENSES; s++) {
        const QvLens &lens = world->lenses[s];
        const f32 pr = p->sun_presence[s];
        if (pr < 0.05f) continue;
        // With 48 rows and up to 14 puffs a lens, the first lenses can use up the supply.
        for (u32 i = 0; i < 14 && n.steam < CAP_STEAM; i++) {
            // For low slots the sum wraps below zero, which is harmless: 1024 divides the unsigned
            // range, so the mask turns -424 into row 600.
            Jit J = jit(p, 7 * i + 53 * s - 424);
            f32 ox = J.r * lens.radius * J.c, oz = J.r * lens.radius * J.s;
            // The factor 0.9 in cells equals the 7.2 world units used below, so the sampled tile
            // is the one under the puff.
            f32 tc = floorf(lens.x + 0.9f * ox), tr = floorf(lens.y + 0.9f * oz);
            if (!(tc >= 0 && tr >= 0 && tc < (f32)QV_COLS && tr < (f32)QV_ROWS)) continue;
            const QvTile t = qv_tile(world, (u32)tr, (u32)tc);
            // Moisture above 30 and standing water both add steam: moisture 40 with water 1 gives
            // 0.2 + 0.25 = 0.45.
            f32 w = clamp01(0.02f * (t.moisture - 30) + 0.25f * t.water);
            if (w < 0.05f) continue;
            f32 phi = fract(0.18f * J.k * time + J.a), size = 3.2f * phi + 1.2f, a = 0.6f * J.b;
            // The same product as turn_quat with the second half angle fixed at about 0.475, so it
            // has unit length.
            const f32 q[4] = {0.8892927f * sinf(a), 0.45733845f * cosf(a), -0.45733845f * sinf(a), 0.8892927f * cosf(a)};
            rows.faded(ROW_STEAM + n.steam++, 8 * lens.x + 7.2f * ox + 0.6f * sinf(9 * J.b + 0.7f * time),
                       p->cell_ground_level[(u32)tr][(u32)tc] + 0.6f + 6.5f * phi, 8 * lens.y + 7.2f * oz, q, size, size,
                       smooth(clamp01(6.6666665f * phi)) * (1 - phi) * w * 0.9f * pr);
        }
    }
    qv_pool_show(p, &p->steam_pool, p->fx_scratch + 10 * ROW_STEAM, n.steam);
}

} // namespace

bool qv_point_in_view(const Camera *camera, const f32 point[3], f32 margin)
{
    const f32 *m = camera->view_proj.m;
    f32 x = m[0] * point[0] + m[4] * point[1] + m[8] * point[2] + m[12];
    f32 y = m[1] * point[0] + m[5] * point[1] + m[9] * point[2] + m[13];
    f32 w = m[3] * point[0] + m[7] * point[1] + m[11] * point[2] + m[15];
    // The margin widens the side limits by 3.4 times its size: w 50 and margin 14 allow 97.6.
    // Depth is not tested against a far limit, and points slightly behind the camera still pass.
    f32 reach = w + 3.4f * margin;
    return w >= -margin && fabsf(x) <= reach && fabsf(y) <= reach;
}

void qv_present_weather_effects(QvPresent *p, const Camera *camera, const QvGame *game, f32 time, f32 dt)
{
    // The counts start at zero each frame and pass through the calls by reference, so the totals
    // copied at the end cover this frame alone.
    Counts n{};
    rain(p, camera, game, time, n);
    fire(p, camera, &game->world, time, dt, n);
    gusts(p, &game->world, time, n);
    suns(p, &game->world, time, dt, n);
    p->rain_count = n.rain, p->splash_count = n.ring, p->spark_count = n.spark, p->gust_count = n.gust;
}
