// qv_present_water.cpp: the county's water from the river gauge (the eased level, the water
// body, flood strength, the shift's high-water mark and the ground's residue) and what a flood
// leaves behind: drifting wood, rubble and litter at damaged houses, debris jammed at a damaged
// bridge and the barriers across it. The debris keeps no state: the same world, eased values,
// time and jitter table always give the same pieces.
#include "weather/present/qv_present_resources.h"

#include <math.h>

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_prepare.h"

// Eases the water level and flood strength toward the gauge, then turns them, with tile, town and
// bridge health, into instance rows. qv_present_flood_debris writes drifting wood, house damage
// and bridge wreckage into separate ranges of fx_scratch and passes each range to its batch
// through qv_present_hand_over, which the weather effects call too. qv_prop_house_damage decides
// how much a house sheds. The row bases must stay further apart than the caps in the loops: 260
// planks, 260 debris pieces and 24 barrier parts.
enum { QV_ROW_PLANKS = 0, QV_ROW_DEBRIS = 300, QV_ROW_BARRIER = 600 };

static f32 clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
static f32 fract(f32 x) { return x - floorf(x); }

static void set_vec4(QvPresent *p, u64 m, const char *name, f32 x, f32 y, f32 z, f32 w)
{
    vec4 v{x, y, z, w};
    material_set_vec4(p->renderer, m, name, &v);
}

void qv_present_water_update(QvPresent *p, const QvGame *game, f32 dt)
{
    const QvWorld *world = &game->world;
    const f32 g = world->gauge;
    // The exponential step closes the same share of the gap per second at any frame rate. Gauge
    // 100 aims at level 0.3.
    p->water_level += (1 - expf(-3 * dt)) * (0.02f * g - 1.7f - p->water_level);
    // Centre and height move together so that the bottom stays at -2.6: level 0.3 gives centre
    // -1.15 and height 2.9.
    LocalTransform box{v3{80, (p->water_level - 2.6f) / 2, 48}, quat{0, 0, 0, 1}, v3{256, p->water_level + 2.6f, 192}};
    renderer_set_instance_transform(p->renderer, p->water_box, &box);
    // The target is 0 up to gauge 100 and 1 from gauge 140. The slower rate, 2 against 3, makes
    // flood strength trail the level.
    p->flood_amount += (1 - expf(-2 * dt)) * (clamp01((g - 100) * 0.025f) - p->flood_amount);
    // The third value rises from 1 at gauge 40 to 3.2 at gauge 120.
    set_vec4(p, p->water_material, "qv_flow", p->river_east_west, p->river_north_south,
             1 + 2.2f * clamp01((g - 40) * 0.0125f), p->flood_amount);
    // In a world's first two ticks the high-water mark restarts at the present level, so an
    // earlier flood leaves no line.
    const bool fresh = world->tick < 2;
    p->high_water_mark = fresh ? p->water_level : fmaxf(p->high_water_mark, p->water_level);
    f32 v = game->phase == QV_PHASE_RUNNING && !game->paused ? (f32)game->speed * dt : 0;
    f32 w = fresh ? 0 : fmaxf(p->flood_residue - 0.006f * v, clamp01((g - 85) * 0.04f));
    if (w != p->flood_residue && (fabsf(w - p->flood_residue) > 0.002f || w == 0)) {
        p->flood_residue = w;
        set_vec4(p, p->ground_material, "qv_mood", p->mood.overcast, p->mood.haze, p->mood.warmth, w);
    }
    // The line shows at 0.3 while the water stands at its mark and in full once it is 0.175 lower.
    // The second factor hides it for marks at or below 0 and reaches 1 at 0.6.
    f32 mark = clamp01(4 * (p->high_water_mark - p->water_level) + 0.3f) * clamp01(p->high_water_mark / 0.6f);
    set_vec4(p, p->ground_material, "qv_water", p->water_level, p->flood_amount, p->high_water_mark, mark);
}

// One transform row of the scratch array.
static void put_row(QvPresent *p, u32 row, f32 x, f32 y, f32 z, const f32 q[4], f32 sx, f32 sy, f32 sz)
{
    // A row is ten floats in LocalTransform order: position, quaternion, scale. Nothing checks the
    // row number here, so callers must test their cap first.
    f32 *o = p->fx_scratch + 10 * row;
    o[0] = x, o[1] = y, o[2] = z;
    o[3] = q[0], o[4] = q[1], o[5] = q[2], o[6] = q[3];
    o[7] = sx, o[8] = sy, o[9] = sz;
}

// Heading 2b about y with a roll 2a about the piece's own z.
static void heading_roll(f32 a, f32 b, f32 q[4])
{
    q[0] = sinf(b) * sinf(a), q[1] = sinf(b) * cosf(a), q[2] = cosf(b) * sinf(a), q[3] = cosf(b) * cosf(a);
}

// A tilt 2a about x, then a heading 2b.
static void tilt_heading(f32 a, f32 b, f32 q[4])
{
    q[0] = sinf(a) * cosf(b), q[1] = cosf(a) * sinf(b), q[2] = -sinf(a) * sinf(b), q[3] = cosf(a) * cosf(b);
}

// A count of zero skips the transforms but still sets the batch count, so the previous frame's
// pieces disappear.
void qv_present_hand_over(QvPresent *p, u32 batch, u32 first_row, u32 count)
{
    if (count > 0) {
        LocalTransform *t = (LocalTransform *)(p->fx_scratch + 10 * first_row);
        static_assert(sizeof(LocalTransform) == 10 * sizeof(f32), "a scratch row is one transform");
        renderer_instance_batch_set_transforms(p->renderer, p->batches[batch], 0, t, count);
    }
    renderer_instance_batch_set_count(p->renderer, p->batches[batch], count);
}

// The damage a house prop shows from the flood near it and its tile's health.
f32 qv_prop_house_damage(const QvPresent *p, const QvWorld *world, const QvHeroProp &prop)
{
    // A negative column or row becomes a huge unsigned number, so one comparison rejects both
    // ends.
    u32 c = (u32)prop.column, r = (u32)prop.row;
    if (c >= QV_COLS || r >= QV_ROWS) return 0;
    // Nearness is multiplied by the town's loss before clamping: water distance 1 and town health
    // 75 give 2 * 0.25 = 0.5. From distance 6 on, only the tile's own health counts.
    f32 flood = clamp01((2.4f - 0.4f * (f32)p->cell_water_distance[r][c]) * (1 - clamp01(world->town_health / 100)));
    return fmaxf(flood, 1 - clamp01(world->cells.health[r][c] / 100));
}

static const f32 *jitter(const QvPresent *p, u32 n) { return p->jitter_table + 6 * (n & 1023u); }

void qv_present_flood_debris(QvPresent *p, const QvWorld *world, f32 time)
{
    const f32 ew = p->river_east_west, ns = p->river_north_south;
    u32 planks = 0, debris = 0, barrier = 0;
    f32 q[4];
    if (p->flood_amount > 0.03f) {
        u32 n = (u32)(p->flood_amount * p->effects_density * 150);
        // Stopping at 160 leaves at least 100 of the 260 plank rows for the houses below.
        for (u32 k = 0; k < n && planks < 160; k++) {
            const f32 *J = jitter(p, 37 * k + 11);
            const f32 Jc = J[0], Jr = J[2], Ja = J[3], Jk = J[4], Jb = J[5];
            // The modulo keeps a jitter value of 1 inside the grid. Mixing two values into the row
            // stops the column from fixing it.
            u32 col = (u32)(20 * Jb) % 20, row = (u32)(fract(13.7f * Jb + Jr) * 12) % 12;
            u8 kind = world->cells.kind[row][col];
            bool river = kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE;
            // A rejected piece takes no row, so the range stays packed and fewer than n pieces may
            // appear.
            if (!river && p->cell_flood[row][col] < 0.35f) continue;
            f32 u = fract(time * (river ? 0.08f : 0.02f) * Jk + Ja);
            f32 base = river ? p->water_level : p->cell_ground_level[row][col] + 0.05f;
            // The drift crosses one tile along the flow as u goes from 0 to 1, while the jitter
            // offset lies across the flow.
            f32 x = 8 * (f32)col + 4 + 8 * (u - 0.5f) * ew + 3.2f * Jc * ns;
            f32 z = 8 * (f32)row + 4 + 8 * (u - 0.5f) * ns + 3.2f * Jc * ew;
            f32 y = base + 0.05f * sinf(9 * Ja + 2 * time) + 0.04f;
            heading_roll(0.04f * sinf(7 * Jr + time), 0.1f * (Jb - 0.5f) * time + 3.14f * Ja, q);
            // Pieces shrink to 0.3 of their size at both ends of the drift, which softens the jump
            // back when u wraps.
            f32 K = 0.3f + 0.7f * sinf(3.14159265f * u);
            if (Jr >= 0.35f) put_row(p, QV_ROW_PLANKS + planks, x, y, z, q, K * (1.1f * Jr + 1.5f), K * 0.14f, K * 0.45f);
            else put_row(p, QV_ROW_PLANKS + planks, x, y, z, q, K * 2.2f, K * 0.22f, K * 0.22f);
            planks++;
        }
    }
    for (u32 i = 0; i < p->prop_count && i < QV_MAX_HERO_PROPS; i++) {
        const QvHeroProp &prop = p->props[i];
        if (prop.column < 0 || prop.model >= QV_PRESENT_MODELS) continue;
        f32 d = qv_prop_house_damage(p, world, prop);
        if (d < 0.15f) continue;
        const f32 *b = p->model_bounds[prop.model], s = prop.scale[0];
        f32 W = s * (b[3] - b[0]), H = s * (b[4] - b[1]), D = s * (b[5] - b[2]);
        f32 px = prop.position[0], py = prop.position[1], pz = prop.position[2];
        f32 top = py + s * b[4] - 0.6f * d;
        // Truncation matters at low damage: 0.15 gives no roof pieces but one piece on the ground.
        // The cap of 200 keeps 60 debris rows for ground rubble and the bridge.
        for (u32 k = 0; k < (u32)(6 * d) && debris < 200; k++) {
            const f32 *J = jitter(p, k + 11 * i);
            tilt_heading(0.25f * (J[5] - 0.5f), 3 * J[3], q);
            put_row(p, QV_ROW_DEBRIS + debris++, px + 0.25f * W * J[0], top - (0.12f * J[2] + 0.12f) * H,
                    pz + 0.25f * D * J[1], q, 0.9f, 0.14f, 0.7f);
        }
        // Props off the grid had damage 0 and were skipped above, so the modulo changes nothing
        // for those that get here.
        f32 ground = p->cell_ground_level[(u32)prop.row % QV_ROWS][(u32)prop.column % QV_COLS] + 0.1f;
        for (u32 k = 0; k < (u32)(8 * d); k++) {
            const f32 *J = jitter(p, 13 * i + 400 + k);
            const f32 Jr = J[2];
            heading_roll(0.15f * J[5], 3 * J[3], q);
            f32 x = px + (0.55f * W + 0.4f) * J[0], z = pz + (0.55f * D + 0.4f) * J[1];
            // Odd pieces are planks and even ones rubble, each with its own cap, so a full range
            // does not stop the other.
            if (k % 2 == 1) {
                if (planks < 260) put_row(p, QV_ROW_PLANKS + planks++, x, ground, z, q, 1.2f, 0.12f, 0.24f);
            } else if (debris < 260) {
                put_row(p, QV_ROW_DEBRIS + debris++, x, ground, z, q, 0.27f * Jr + 0.315f, 0.18f * Jr + 0.21f,
                        0.24f * Jr + 0.28f);
            }
        }
    }
    if (p->bridge_present) {
        f32 B = clamp01(world->bridge_health / 100), bx = p->bridge_x, bz = p->bridge_z;
        for (u32 k = 0; k < (u32)(18 * (1 - B)) && debris < 260; k++) {
            const f32 *J = jitter(p, 29 * k + 700);
            // Debris spreads up to 4.4 either way across the flow and alternates between the
            // upstream and downstream sides.
            f32 along = 8.8f * (J[5] - 0.5f), side = (2.04f * J[2] + 1.7f) * (k % 2 == 1 ? 1.0f : -1.0f);
            tilt_heading(0.5f * J[5], 3 * J[3], q);
            put_row(p, QV_ROW_DEBRIS + debris++, bx + along * ns + side * ew,
                    fmaxf(p->water_level - 0.15f, -2.1f) + 0.25f * J[3], bz + along * ew + side * ns, q,
                    0.35f * J[2] + 0.56f, 0.225f * J[2] + 0.36f, 0.25f * J[2] + 0.4f);
        }
        if (B < 0.55f) {
            // This yaw turns the x axis onto the flow, so the 3.2 long rails stand across the way
            // over the bridge.
            f32 th = atan2f(-ns, ew);
            const f32 turn[4] = {0, sinf(0.5f * th), 0, cosf(0.5f * th)};
            for (i32 e = -1; e <= 1; e += 2) {
                f32 X = bx + 7.6f * (f32)e * ns, Z = bz + 7.6f * (f32)e * ew;
                f32 y0 = 0;
                // The range test comes before the unsigned casts; a barrier end off the map keeps
                // height 0.
                if (X / 8 >= 0 && X / 8 < (f32)QV_COLS && Z / 8 >= 0 && Z / 8 < (f32)QV_ROWS)
                    y0 = p->cell_ground_level[(u32)(Z / 8)][(u32)(X / 8)];
                // The fourth value picks the shape: 0 is a rail, 1 a post. Posts stand 1.5 from
                // the middle, just inside the rail ends at 1.6.
                const f32 parts[4][4] = {{X, y0 + 0.55f, Z, 0}, {X, y0 + 1.05f, Z, 0},
                                         {X - 1.5f * ew, y0 + 0.5f, Z - 1.5f * ns, 1},
                                         {X + 1.5f * ew, y0 + 0.5f, Z + 1.5f * ns, 1}};
                for (const f32 *part : parts) {
                    if (barrier >= 24) break;
                    if (part[3] == 0) put_row(p, QV_ROW_BARRIER + barrier++, part[0], part[1], part[2], turn, 3.2f, 0.22f, 0.12f);
                    else put_row(p, QV_ROW_BARRIER + barrier++, part[0], part[1], part[2], turn, 0.14f, 1, 0.14f);
                }
            }
        }
    }
    // The three calls run even when nothing was written, which clears batches left over from an
    // earlier flood.
    qv_present_hand_over(p, QV_BATCH_PLANKS, QV_ROW_PLANKS, planks);
    qv_present_hand_over(p, QV_BATCH_RUBBLE, QV_ROW_DEBRIS, debris);
    qv_present_hand_over(p, QV_BATCH_BARRIER, QV_ROW_BARRIER, barrier);
}
