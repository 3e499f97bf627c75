// qv_present_tint.cpp: the map's ground following the simulation, once per tick: the two 20 x 12
// data textures (colour and wetness; fire, river, water and scorch), the cell props' colours and
// burnt-out trees, the flood cover per cell, and the damage of the town's hero props. Textures
// are uploaded only when their bytes change, materials written only when a colour moves.
#include "weather/present/qv_present_resources.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "weather/present/qv_present_crops.h"
#include "weather/present/qv_present_props.h"

// Recolours the map from the tiles and the sky mood. qv_present_map_tint drives it: cells fills
// both pixel buffers and the flood cover and updates each tile's prop, the buffers are hashed and
// compared with the keys of the last upload, props moves the damaged town models, and the shared
// materials come last. What was last shown (keys, colours, damage) stays in QvPresent, so code
// that replaces a texture or material elsewhere must also invalidate these records, or the next
// write is skipped.
static f32 clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
// Eases 0..1 with flat ends: 0.25 gives about 0.16 and 0.5 stays 0.5. The input must already be
// clamped, since the curve turns back outside that range.
static f32 smooth(f32 x) { return (3 - 2 * x) * x * x; }
// Adding 0.5 before the cast rounds to the nearest byte: 0.25 becomes 63.75, then 64.
static u8 byte_of(f32 x) { return (u8)(clamp01(x) * 255 + 0.5f); }

// Blends c in place by the fraction t, 0 leaving it alone and 1 replacing it. t is not clamped
// here, so callers clamp it.
static void toward(f32 c[4], u32 rgb, f32 alpha, f32 t)
{
    const f32 target[4] = {(f32)((rgb >> 16) & 255) / 255.0f, (f32)((rgb >> 8) & 255) / 255.0f,
                           (f32)(rgb & 255) / 255.0f, alpha};
    for (u32 k = 0; k < 4; k++) c[k] += (target[k] - c[k]) * t;
}

static bool waterway(u8 kind) { return kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE; }

// Share of a forest's fuel that is gone: fuel 25 gives 0.75, and 100 or more gives 0. Other kinds
// give 0, so their fuel never darkens them.
static f32 burnt_out(const QvTile *t) { return t->kind == QV_TILE_FOREST ? clamp01(1 - t->fuel / 100) : 0; }

// Layers the blends in a fixed order: moisture, haze, overcast, then char, each working on the
// result of the one before, so char is not washed out by the sky. The caller supplies out and gets
// the same pointer back.
f32 *qv_tile_tint(f32 out[4], const QvTile *t, const QvSkyMood *mood)
{
    u32 dry, wet;
    switch (t->kind) {
    case QV_TILE_FARM: dry = 0xC9A06A, wet = 0x7A5636; break;
    case QV_TILE_FOREST: dry = 0x6F8C40, wet = 0x3F6E30; break;
    case QV_TILE_TOWN: dry = wet = 0xA9B07A; break;
    case QV_TILE_RIVER:
    case QV_TILE_BRIDGE: dry = wet = 0x8C7A5C; break;
    case QV_TILE_ROAD: dry = 0x9DB264, wet = 0x6E9C46; break;
    case QV_TILE_HILLS: dry = 0x9FAE62, wet = 0x76994C; break;
    default: dry = 0xA9BF62, wet = 0x5E9A40; break;
    }
    f32 m = clamp01(t->moisture / 100);
    out[0] = (f32)((dry >> 16) & 255) / 255.0f, out[1] = (f32)((dry >> 8) & 255) / 255.0f;
    out[2] = (f32)(dry & 255) / 255.0f, out[3] = 1;
    toward(out, wet, 1, m);
    // Wet ground resists the haze. With moisture 20 and haze 1, a is 0.85, so a farm moves 0.425
    // of the way to its dusty colour; at moisture 100 only 0.25 of the haze is left.
    f32 a = (1 - 0.75f * m) * mood->haze;
    if (t->kind == QV_TILE_FARM) {
        toward(out, 0xD8C094, 1, clamp01(0.5f * a));
    } else if (!waterway(t->kind)) {
        f32 k = clamp01(0.55f * a);
        for (u32 i = 0; i < 4; i++) out[i] += (mood->dry_color[i] - out[i]) * k;
    }
    if (mood->overcast > 0) toward(out, 0x55685E, 1, clamp01(0.15f * mood->overcast));
    // Fire 30 or an empty forest gives the full 60% of char; fire 15 gives 30%. The larger of the
    // two counts, so a burning, half-burnt forest is not darkened twice.
    toward(out, 0x4A403A, 1, clamp01(0.6f * fmaxf(clamp01(t->fire / 30), burnt_out(t))));
    return out;
}

// Reduces a pixel buffer to one key for the change test. Each byte is mixed in before the
// multiply, so the same bytes in another order normally give another key; the u64 product simply
// wraps.
static u64 fnv1a64(const u8 *bytes, u32 n)
{
    u64 h = 0x14650FB0739D0383ull;
    for (u32 i = 0; i < n; i++) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

static void cell_prop(QvPresent *p, const QvTile *t, u32 col, u32 row)
{
    QvPresentCell &cell = p->cells[row][col];
    if (!cell.material || t->kind == QV_TILE_FARM) return;
    // Variant 20 means "leave the prop as it is". Any other value that differs from the cell's
    // variant places the prop again at the stored ground level.
    u32 v = qv_cell_prop_variant(t, col, row);
    if (v != 20 && v != cell.variant) qv_cell_prop_place(p, col, row, v, p->cell_ground_level[row][col]);
    f32 c[4] = {1, 1, 1, 1};
    // A forest with fuel 35 or more fades from ash towards the mood's ground tint: fuel 100 shows
    // the tint, fuel 50 the midpoint. Below 35, and for the other kinds that get here, the colour
    // is plain white.
    if (t->kind == QV_TILE_FOREST && t->fuel >= 35) {
        const f32 ash[4] = {0x3A / 255.0f, 0x2F / 255.0f, 0x28 / 255.0f, 1};
        f32 k = clamp01(t->fuel / 100);
        for (u32 i = 0; i < 4; i++) c[i] = ash[i] + (p->mood.ground_tint[i] - ash[i]) * k;
    }
    const f32 *s = cell.shown_color;
    // The comparison is with the colour last written, not last computed, so a slow drift adds up
    // until it passes the threshold, about two byte steps summed over red, green and blue. Alpha
    // alone does not trigger a write.
    if (fabsf(c[0] - s[0]) + fabsf(c[1] - s[1]) + fabsf(c[2] - s[2]) < 0.008f) return;
    memcpy(cell.shown_color, c, sizeof c);
    ColorF32 col4{c[0], c[1], c[2], c[3]};
    material_set_color4(p->renderer, cell.material, "color", &col4);
}

static void cells(QvPresent *p, const QvWorld *world)
{
    for (u32 row = 0; row < QV_ROWS; row++) {
        for (u32 col = 0; col < QV_COLS; col++) {
            const QvTile tile = qv_tile(world, row, col), *t = &tile;
            u8 *g = p->ground_pixels + 4 * (row * QV_COLS + col), *info = p->info_pixels + 4 * (row * QV_COLS + col);
            f32 c[4];
            qv_tile_tint(c, t, &p->mood);
            g[0] = byte_of(c[0]), g[1] = byte_of(c[1]), g[2] = byte_of(c[2]);
            const bool ww = waterway(t->kind);
            f32 dry = 0;
            // Farms are fully dry at moisture 18 and not dry from 45 up, passing 0.5 at 31.5.
            // Plains and hills use 10 to 30 and reach only 0.45.
            if (t->kind == QV_TILE_FARM) dry = 1 - smooth(clamp01((t->moisture - 18) / 27));
            else if (t->kind == QV_TILE_PLAIN || t->kind == QV_TILE_HILLS)
                dry = 0.45f * (1 - smooth(clamp01((t->moisture - 10) / 20)));
            // Alpha holds wetness around a neutral 0.25: dryness pulls it to 0, wetness pushes it
            // to 1. Moisture 72.5 without water gives wet 0.425 and alpha about 0.57. Any wetness
            // overrides dryness, and waterways stay neutral.
            f32 A = 0.25f;
            if (!ww) {
                f32 wet = 0.85f * clamp01((t->moisture - 50) / 45) + 0.3f * clamp01(t->water / 6);
                A = wet > 0 ? 0.25f + 0.75f * wet : 0.25f * (1 - dry);
            }
            g[3] = byte_of(A);
            info[0] = byte_of(t->fire / 60);
            info[1] = ww ? 255 : 0;
            f32 cover = 0, f = p->flood_amount;
            // Cover spreads outwards as the flood grows. At f 0.5 the reach is 1.8 cells of water
            // distance, so a cell at distance 1 gets 0.8 / 1.2, about 0.67. Ground 1.2 or more
            // above the water level stays dry, and the second factor fades in small floods below f
            // 0.4.
            if (f > 0.02f && !ww && t->height < p->water_level + 1.2f)
                cover = clamp01((2.4f * f + 0.6f - (f32)p->cell_water_distance[row][col]) / 1.2f) * clamp01(2.5f * f);
            p->cell_flood[row][col] = cover;
            info[2] = ww ? 0 : byte_of(fmaxf((t->water - 0.25f) / 9, 0.95f * cover));
            info[3] = byte_of(fmaxf(clamp01(t->fire / 40), burnt_out(t)));
            cell_prop(p, t, col, row);
        }
    }
}

// Hamilton product in x, y, z, w order: the result applies b first, then a. out must not be a or
// b, because both are still read after the first component is written.
static void quat_mul(const f32 a[4], const f32 b[4], f32 out[4])
{
    out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
}

// Rotates v without building a matrix. This form holds only for a unit quaternion, which is why
// qv_present_prop_damage normalises first.
static void rotate(const f32 q[4], const f32 v[3], f32 out[3])
{
    f32 t[3] = {2 * (q[1] * v[2] - q[2] * v[1]), 2 * (q[2] * v[0] - q[0] * v[2]), 2 * (q[0] * v[1] - q[1] * v[0])};
    out[0] = v[0] + q[3] * t[0] + (q[1] * t[2] - q[2] * t[1]);
    out[1] = v[1] + q[3] * t[1] + (q[2] * t[0] - q[0] * t[2]);
    out[2] = v[2] + q[3] * t[2] + (q[0] * t[1] - q[1] * t[0]);
}

static void place(QvPresent *p, u64 instance, const f32 pos[3], const f32 q[4], f32 sx, f32 sy, f32 sz, bool shown)
{
    LocalTransform t{v3{pos[0], pos[1], pos[2]}, quat{q[0], q[1], q[2], q[3]}, v3{sx, sy, sz}};
    renderer_set_instance_transform(p->renderer, instance, &t);
    renderer_set_instance_visible(p->renderer, instance, shown ? 1 : 0);
}

void qv_present_prop_damage(QvPresent *p, u32 i, f32 d)
{
    QvHeroProp &prop = p->props[i];
    const u32 k = prop.model < QV_PRESENT_MODELS ? prop.model : 0;
    const f32 *b = p->model_bounds[k], s = prop.scale[0], *q = prop.rotation;
    f32 W = s * (b[3] - b[0]), H = s * (b[4] - b[1]), D = s * (b[5] - b[2]);
    f32 len = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    f32 P[3] = {prop.position[0], prop.position[1], prop.position[2]};
    if (len > 0) {
        const f32 qn[4] = {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
        // The centre of the model's underside, scaled and then rotated into the world, becomes the
        // anchor for the damage blocks. A zero rotation has no direction to use, so P then stays
        // at the prop's position.
        const f32 local[3] = {s * 0.5f * (b[0] + b[3]), s * b[1], s * 0.5f * (b[2] + b[5])};
        f32 off[3];
        rotate(qn, local, off);
        for (u32 a = 0; a < 3; a++) P[a] += off[a];
    }
    const bool bridge = prop.column == QV_PROP_BRIDGE_CELL;
    u32 level = 0;
    if (bridge) {
        // props feeds a bridge 0.8 x the lost health, so these limits mean health below 70 for
        // level 1 and below 30 for level 2.
        level = d > 0.56f ? 2 : d > 0.24f ? 1 : 0;
        // A bridge deeper than wide gets a quarter turn about Y with its extents swapped, so the
        // block's local X always runs along the longer side.
        if (D > W) {
            const f32 quarter[4] = {0, 0.70710677f, 0, 0.70710677f};
            f32 turned[4];
            quat_mul(q, quarter, turned);
            place(p, p->prop_single, P, turned, D, H, W, level == 2);
        } else {
            place(p, p->prop_single, P, q, W, H, D, level == 2);
        }
    } else if (i < QV_PROP_PAIRS) {
        level = d > 0.7f ? 2 : d > 0.35f ? 1 : 0;
        const f32 light_at[3] = {P[0], P[1] + 0.5f * H - 0.6f * d, P[2]};
        place(p, p->prop_pairs[i][1], light_at, q, 0.96f * W, 0.52f * H, 0.96f * D, level == 1);
        place(p, p->prop_pairs[i][0], P, q, W, 0.62f * H, D, level == 2);
    }
    // The blocks above are placed on every call, since they follow d; materials and visibility
    // below change only with the level.
    if (level == prop.damage) return;
    // The base is fetched before any damage material is put on this model, and kept, so levels 0
    // and 2 can put it back. A 0 is tried again at the next level change.
    if (!p->model_base_material[k]) p->model_base_material[k] = qv_present_instance_material(p, prop.instance);
    u64 base = p->model_base_material[k];
    if (base) {
        if (level == 1) {
            if (!p->model_damage_material[k]) {
                u64 m = renderer_create_material_instance(p->renderer, base);
                vec4 dv{bridge ? 0.8f : 0.66f, b[1] + (bridge ? 0.7f : 0.56f) * (b[4] - b[1]), 1 / fmaxf(s, 0.001f), 0.25f};
                material_set_vec4(p->renderer, m, "qv_damage", &dv);
                p->model_damage_material[k] = m;
            }
            model_set_material(p->renderer, prop.instance, p->model_damage_material[k]);
        } else {
            model_set_material(p->renderer, prop.instance, base);
        }
    }
    prop.damage = (u8)level;
    // A wrecked model is hidden while its block shows. qv_present_town_state_apply uses this same
    // stage and damage rule, so change both together.
    u8 visible = p->town_stage >= prop.min_stage && level < 2 ? 1 : 0;
    if (visible != prop.visible) {
        prop.visible = visible;
        model_set_visible(p->renderer, prop.instance, visible);
    }
}

static void props(QvPresent *p, const QvWorld *world)
{
    for (u32 i = 0; i < p->prop_count && i < QV_MAX_HERO_PROPS; i++) {
        QvHeroProp &prop = p->props[i];
        f32 d;
        if (prop.column == QV_PROP_NO_CELL) continue;
        if (prop.column == QV_PROP_BRIDGE_CELL) d = 0.8f * (1 - clamp01(world->bridge_health / 100));
        else d = qv_prop_house_damage(p, world, prop);
        // Damage must move by 0.02 before the prop is touched, but a full repair always goes
        // through: from a shown 0.01 to 0 the step is too small, and the second test still clears
        // the lean.
        if (!(fabsf(d - prop.shown_damage) >= 0.02f || (d <= 0 && prop.shown_damage != 0))) continue;
        prop.shown_damage = d;
        // A half angle of 0.07 leans the prop 0.14 radians, about 8 degrees, at full damage. The
        // pose is rebuilt each time from the stored position, rotation and scale, so damage never
        // accumulates in them.
        const f32 tilt[4] = {0, 0, sinf(0.07f * d), cosf(0.07f * d)};
        f32 r[4];
        quat_mul(prop.rotation, tilt, r);
        LocalTransform t{v3{prop.position[0], prop.position[1] - 0.6f * d, prop.position[2]}, quat{r[0], r[1], r[2], r[3]},
                         v3{prop.scale[0], prop.scale[1] * (1 - 0.3f * d), prop.scale[2]}};
        model_set_transform(p->renderer, prop.instance, &t);
        qv_present_prop_damage(p, i, d);
    }
}

void qv_present_map_tint(QvPresent *p, const QvWorld *world)
{
    cells(p, world);
    const u32 bytes = QV_COLS * QV_ROWS * 4;
    u64 key = fnv1a64(p->ground_pixels, bytes);
    if (key != p->ground_tex_key) {
        p->ground_tex_key = key;
        qv_present_upload_texture(p->ground_tex, QV_COLS, QV_ROWS, p->ground_pixels);
    }
    key = fnv1a64(p->info_pixels, bytes);
    if (key != p->info_tex_key) {
        p->info_tex_key = key;
        qv_present_upload_texture(p->info_tex, QV_COLS, QV_ROWS, p->info_pixels);
    }
    props(p, world);
    const f32 *t = p->mood.ground_tint;
    f32 *c = p->ground_tint_cache;
    if (fabsf(t[0] - c[0]) + fabsf(t[1] - c[1]) + fabsf(t[2] - c[2]) >= 0.008f) {
        memcpy(c, t, 4 * sizeof(f32));
        ColorF32 col{t[0], t[1], t[2], t[3]};
        material_set_color4(p->renderer, p->tint_material, "color", &col);
    }
    // Unlike the tint, these two vectors have no cached copy and are written on every call.
    vec4 mood{p->mood.overcast, p->mood.haze, p->mood.warmth, p->flood_residue};
    material_set_vec4(p->renderer, p->ground_material, "qv_mood", &mood);
    vec4 tint{p->mood.overcast, p->mood.warmth, 0, 0};
    material_set_vec4(p->renderer, p->water_material, "qv_tint", &tint);
}
