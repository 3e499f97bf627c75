// qv_present_crops.cpp: cell props, their transform and colour, the crop step and the wind lean.
#include "weather/present/qv_present_crops.h"

#include "engine/rendering/material.h"
#include "weather/rules/qv_query.h"

#include <math.h>

// Growth eases up faster than it falls: crops grow in a day and wither over several.
static const f32 GROW_RATE = 1.1f, WITHER_RATE = 0.45f;
// A bed turns poor below the first and healthy above the second, so a field near 0.3 keeps
// its bed instead of flickering between the two.
static const f32 POOR_BELOW = 0.26f, HEALTHY_ABOVE = 0.34f;
// The lean spring (stiffness, damping) and the longest step it takes stably.
static const f32 SPRING_K = 28.0f, SPRING_DAMP = 6.5f, LEAN_MAX_STEP = 0.05f;

static f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// Both bed variants share the growth-scaled height, the slight tilt and the press-down below;
// trees and charred trunks take the other path.
static bool is_crop(u32 variant) { return variant == QV_PROP_CROPS_HEALTHY || variant == QV_PROP_CROPS_POOR; }

// Hamilton product a * b, which turns by b first and then by a. The order matters to the
// transform, where the lean must act on a bed that already has its yaw.
static quat qmul(quat a, quat b)
{
    return quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Moves c toward the given colour by t in place: 0 leaves it, 1 replaces it. t isn't limited here,
// so callers clamp it.
static void mix(f32 c[4], f32 r, f32 g, f32 b, f32 a, f32 t)
{
    c[0] += (r - c[0]) * t;
    c[1] += (g - c[1]) * t;
    c[2] += (b - c[2]) * t;
    c[3] += (a - c[3]) * t;
}

// Moisture of 26 or less gives 0 and 58 or more gives the full amount, on a smoothstep; health
// then scales it from 0.3 at zero to 1 at 60. Moisture 42 with health 30 gives 0.5 * 0.65 = 0.325.
f32 qv_crop_target_growth(const QvTile *tile)
{
    const f32 u = clamp01((tile->moisture - 26.0f) / 32.0f), h = clamp01(tile->health / 60.0f);
    return (3.0f - 2.0f * u) * u * u * (0.3f + 0.7f * h);
}

// The single farm threshold of 0.3 sits between POOR_BELOW and HEALTHY_ABOVE; the hysteresis is
// applied only in qv_present_crop_update. Trees alternate by parity: column 2, row 3 sums to 5 and
// takes TREES_A, while column 2, row 4 takes TREES_B.
u32 qv_cell_prop_variant(const QvTile *tile, u32 column, u32 row)
{
    if (tile->kind == QV_TILE_FARM) return qv_crop_target_growth(tile) >= 0.3f ? QV_PROP_CROPS_HEALTHY : QV_PROP_CROPS_POOR;
    if (tile->kind != QV_TILE_FOREST) return QV_PROP_NONE;
    if (tile->fuel < 35.0f) return QV_PROP_CHARRED;
    return (column + row) % 2 ? QV_PROP_TREES_A : QV_PROP_TREES_B;
}

// Reads the variant, growth and lean stored in the cell, so these must be up to date before the
// call. It returns out so that the call can be passed straight to the renderer.
LocalTransform *qv_cell_prop_transform(LocalTransform *out, const QvPresent *p, u32 column, u32 row, f32 ground_level)
{
    const QvPresentCell *c = &p->cells[row][column];
    const bool crop = is_crop(c->variant);
    // A bed keeps 0.4 of its height at growth 0 and reaches full height at 1; growth 0.5 gives
    // 0.7.
    const f32 g = crop ? 0.4f + 0.6f * c->growth : 1.0f;
    const f32 lx = c->lean[0], lz = c->lean[1], L = sqrtf(lx * lx + lz * lz);
    const quat yaw{0.0f, sinf(c->yaw * 0.5f), 0.0f, cosf(c->yaw * 0.5f)};
    // Cells are 8 units wide and the prop stands at the centre: column 2, row 1 gives x 20 and z
    // 12.
    out->position = v3{8.0f * (f32)column + 4.0f, ground_level, 8.0f * (f32)row + 4.0f};
    out->rotation = yaw;
    out->scale = v3{1.0f, g, 1.0f};
    // This return also keeps the divisions by L below away from zero.
    if (c->variant == QV_PROP_CHARRED || L < 0.0001f) return out;
    // The top leans toward the lean: a turn about the horizontal axis across it, after the yaw.
    const f32 alpha = crop ? 0.12f * fminf(L, 0.3f) : fminf(L, 0.13f);
    // The axis is the lean turned a quarter circle in the ground plane. A lean along +x gives the
    // axis -z, and a positive turn about that carries the top toward +x.
    f32 ax = lz / L, az = -lx / L;
    const f32 al = sqrtf(ax * ax + az * az);
    ax = al > 0.0f ? ax / al : 0.0f, az = al > 0.0f ? az / al : 0.0f;
    const f32 s = sinf(alpha * 0.5f);
    out->rotation = qmul(quat{ax * s, 0.0f, az * s, cosf(alpha * 0.5f)}, yaw);
    if (crop) {
        // A bed tilts by at most 0.036 radians, so most of its lean shows as this slide and the
        // flattening: a lean of 0.3 shifts it 0.36 units.
        out->position.x += 1.2f * lx;
        out->position.z += 1.2f * lz;
        // The loss stops at half the height. With L 0.25 and growth 0.5 the scale is 0.6 * 0.7 =
        // 0.42.
        out->scale.y = (1.0f - fminf(1.6f * L, 0.5f)) * g; // a leaning bed is pressed flat
    } else {
        out->scale.y = 1.0f;
    }
    return out;
}

void qv_cell_prop_place(QvPresent *p, u32 column, u32 row, u32 variant, f32 ground_level)
{
    QvPresentCell *c = &p->cells[row][column];
    // Handle 0 means no instance. The count drops only for one that existed and rises only for one
    // that was made, so a replacement leaves it level.
    if (c->instance) {
        renderer_destroy_instance(p->renderer, c->instance);
        c->instance = 0;
        p->map_instance_count--;
    }
    // Must be stored before the transform is built, since qv_cell_prop_transform reads it from the
    // cell.
    c->variant = (u8)variant;
    SubMeshInstanceDesc d{};
    d.submesh = p->world_meshes[variant];
    d.material = c->material;
    qv_cell_prop_transform(&d.transform, p, column, row, ground_level);
    // Relies on the enum order: both tree clumps and the charred trunks are numbered from
    // QV_PROP_TREES_A up, the crop beds below it.
    d.static_shadow = variant >= QV_PROP_TREES_A;
    c->instance = d.material ? renderer_instantiate_submesh(p->renderer, &d, nullptr) : 0;
    p->map_instance_count += c->instance != 0;
    if (variant == QV_PROP_CHARRED) renderer_set_instance_casts_shadow(p->renderer, c->instance, 1);
}

// Two straight ramps that meet at growth 0.5 with equal values, so the colour doesn't jump there.
// The caller passes the eased growth, not the target, which keeps colour in step with the bed's
// height.
f32 *qv_crop_color(f32 out[4], const QvTile *tile, f32 growth, const QvSkyMood *mood)
{
    const f32 x = growth;
    if (x < 0.5f) {
        const f32 b = clamp01(2.0f * x);
        out[0] = 0.78823537f - 0.12941182f * b, out[1] = 0.6901961f - 0.031372547f * b, out[2] = 0.48627454f - 0.18039218f * b;
    } else {
        const f32 c = clamp01(2.0f * x - 1.0f);
        out[0] = 0.65882355f - 0.3372549f * c, out[1] = 0.65882355f + 0.02352941f * c, out[2] = 0.30588236f - 0.09411764f * c;
    }
    out[3] = 1.0f;
    // Young beds pale under haze.
    mix(out, 216.0f / 255.0f, 200.0f / 255.0f, 160.0f / 255.0f, 1.0f, clamp01((1.0f - x) * mood->haze * 0.35f));
    // A dead field keeps 35 percent of its colour over brown.
    const f32 k = clamp01(0.35f + 0.65f * clamp01(tile->health / 100.0f));
    const f32 brown[3] = {111.0f / 255.0f, 94.0f / 255.0f, 68.0f / 255.0f};
    for (u32 i = 0; i < 3; i++) out[i] = brown[i] + (out[i] - brown[i]) * k;
    out[3] = 1.0f;
    return out;
}

// For each farm cell, growth is eased first, because the variant, the transform and the colour all
// derive from the new value.
void qv_present_crop_update(QvPresent *p, const QvWorld *world, f32 dt)
{
    for (u32 row = 0; row < QV_ROWS; row++)
        for (u32 column = 0; column < QV_COLS; column++) {
            // qv_tile takes row before column, while the prop functions here take column before
            // row.
            const QvTile tile = qv_tile(world, row, column), *t = &tile;
            QvPresentCell *c = &p->cells[row][column];
            if (t->kind != QV_TILE_FARM || !c->material) continue;
            const f32 target = qv_crop_target_growth(t);
            const f32 rate = c->growth < target ? GROW_RATE : WITHER_RATE;
            // Exponential easing covers the same distance however the time is split into frames,
            // and can't overshoot on a long one. One second closes about 67 percent of the gap
            // when growing and 36 percent when withering.
            const f32 delta = (1.0f - expf(-rate * dt)) * (target - c->growth);
            c->growth += delta;
            // Starting from the current variant is what makes the hysteresis: at growth 0.30 a
            // healthy bed stays healthy and a poor one stays poor.
            u32 variant = c->variant;
            if (c->growth < POOR_BELOW) variant = QV_PROP_CROPS_POOR;
            else if (c->growth > HEALTHY_ABOVE) variant = QV_PROP_CROPS_HEALTHY;
            if (variant != c->variant) {
                qv_cell_prop_place(p, column, row, variant, p->cell_ground_level[row][column]);
            } else if (fabsf(delta) > 0.0001f && c->instance) {
                LocalTransform tr;
                renderer_set_instance_transform(p->renderer, c->instance,
                                                qv_cell_prop_transform(&tr, p, column, row, p->cell_ground_level[row][column]));
            }
            f32 color[4];
            qv_crop_color(color, t, c->growth, &p->mood);
            const f32 sun = qv_lens_intensity(world, (f32)column + 0.5f, (f32)row + 0.5f);
            if (sun > 0.0f) mix(color, 158.0f / 255.0f, 226.0f / 255.0f, 90.0f / 255.0f, 1.0f, clamp01(0.45f * clamp01(sun)));
            // Compared with the last colour sent, not last frame's, so slow drift adds up until it
            // is written. Alpha is left out because it stays 1.
            const f32 moved = fabsf(color[0] - c->shown_color[0]) + fabsf(color[1] - c->shown_color[1]) +
                              fabsf(color[2] - c->shown_color[2]);
            if (moved < 0.008f) continue;
            for (u32 i = 0; i < 4; i++) c->shown_color[i] = color[i];
            const ColorF32 out{color[0], color[1], color[2], color[3]};
            material_set_color4(p->renderer, c->material, "color", &out);
        }
}

void qv_present_cell_lean(QvPresent *p, const QvWorld *world, f32 dt, f32 time)
{
    if (!(dt > 0.0f)) return;
    // A frame longer than LEAN_MAX_STEP advances the spring by only that much, so it lags instead
    // of blowing up.
    const f32 h = fminf(dt, LEAN_MAX_STEP), bx = world->wind_x, bz = world->wind_y;
    for (u32 row = 0; row < QV_ROWS; row++)
        for (u32 column = 0; column < QV_COLS; column++) {
            QvPresentCell *c = &p->cells[row][column];
            if (!c->instance || c->variant == QV_PROP_CHARRED) continue;
            const bool crop = is_crop(c->variant);
            const f32 cx = (f32)column + 0.5f, cz = (f32)row + 0.5f;
            f32 wx = 0.0f, wz = 0.0f;
            qv_wind_at(world, cx, cz, &wx, &wz);
            const f32 v = sqrtf(wx * wx + wz * wz);
            // The gust is what the local wind adds to the world's base wind; in still or even wind
            // it is zero and no wave runs.
            const f32 ex = wx - bx, ez = wz - bz, m = sqrtf(ex * ex + ez * ez);
            f32 sx = 0.0f, sz = 0.0f;
            if (v > 0.00001f) { // steady lean
                // Keeps the wind's direction but caps the length: for a crop, wind 0.1 gives a
                // lean of 0.13 and wind 0.5 gives 0.3.
                const f32 k = fminf((crop ? 1.3f : 0.9f) * v, crop ? 0.3f : 0.22f) / v;
                sx = wx * k, sz = wz * k;
            }
            if (m > 0.0001f) { // a wave that runs through the field along the gust
                const f32 ux = ex / m, uz = ez / m;
                // The phase depends on the cell's position along the gust, so crests travel
                // downwind at 5 / 1.6, about 3.1 cells per unit of time.
                const f32 wave = sinf(1.6f * (ux * cx + uz * cz) - 5.0f * time) * fminf(m, 0.25f) * (crop ? 0.55f : 0.35f);
                sx += ux * wave, sz += uz * wave;
            }
            f32 fx = 0.0f, fz = 0.0f;
            if (v > 0.00001f) { // flutter
                // The offset from column and row keeps neighbouring cells from swaying in step.
                const f32 k = sinf(0.7f * (f32)(7 * column + 3 * row) + (crop ? 2.3f : 1.4f) * time) * fminf(v, 0.3f) * 0.18f / v;
                fx = wx * k, fz = wz * k;
            }
            const f32 target[2] = {sx + fx, sz + fz};
            f32 moved = 0.0f;
            for (u32 a = 0; a < 2; a++) {
                // Velocity is updated before position and the new velocity moves the lean; using
                // the old one would make the spring less stable. Damping 6.5 is under the critical
                // 2 * sqrt(28), about 10.6, so props swing past the target and settle.
                c->lean_velocity[a] += h * (SPRING_K * (target[a] - c->lean[a]) - SPRING_DAMP * c->lean_velocity[a]);
                const f32 step = h * c->lean_velocity[a];
                c->lean[a] += step;
                moved += fabsf(step);
            }
            // The spring state has already advanced, and the transform is built from the whole
            // lean, so skipped small moves appear with the next write.
            if (moved < 0.00002f) continue;
            LocalTransform tr;
            renderer_set_instance_transform(p->renderer, c->instance,
                                            qv_cell_prop_transform(&tr, p, column, row, p->cell_ground_level[row][column]));
        }
}
