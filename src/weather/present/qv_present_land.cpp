// qv_present_land.cpp: the land function. Every expression follows its written form; changing
// the order of float operations or the trigonometry changes the county everyone has seen.
#include "weather/present/qv_present_land.h"

#include <math.h>

#include "lib/random.h"

static const f32 QV_PI = 3.14159265f;
static const f32 QV_MAP_W = 160.0f;
static const f32 QV_MAP_D = 96.0f;

static f32 clamp01(f32 t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }
static f32 smooth(f32 t) { return t * t * (3.0f - 2.0f * t); } // t already in 0..1
// Smoothstep on any input. Many callers divide by a negative width to get a falling ramp: sc((d -
// 95) / -40) is 1 up to 55 and 0 from 95 on.
static f32 sc(f32 t) { return smooth(clamp01(t)); }

u32 qv_prop_hash24(u32 x, u32 salt)
{
    u32 y = (x ^ ((x ^ salt) >> 13) ^ salt) * 0x5BD1E995u;
    return (y ^ (y >> 15)) & 0xFFFFFFu;
}

// Relies on u32 wraparound. The top four bits choose a shift between 4 and 19, which stays valid
// for a 32-bit value.
u32 qv_pcg_hash(u32 v)
{
    u32 s = v * 747796405u + 2891336453u;
    u32 w = ((s >> ((s >> 28) + 4u)) ^ s) * 277803737u;
    return (w >> 22) ^ w;
}

f32 qv_unit(u32 seed)
{
    u32 state;
    rng_mulberry32_seed(&state, seed);
    return rng_mulberry32_f32(&state);
}

// Hashes the lattice corner to a unit gradient and returns its dot product with the offset from
// corner to point. An even height gy and an even angle theta spread the directions evenly over the
// sphere.
static f32 corner_value(i32 cx, i32 cy, i32 cz, u32 seed, f32 px, f32 py, f32 pz)
{
    // Negative coordinates wrap when cast to u32, so the noise carries on across zero.
    u32 k = ((u32)cx * 0x5F356495u) ^ ((u32)cy * 0xE336BEB9u) ^ ((u32)cz * 0x9E3779B1u) ^ seed;
    u32 h1 = qv_pcg_hash(k);
    u32 h2 = qv_pcg_hash(k ^ 0x9E3779B9u);
    // Dropping the low 8 bits leaves 24, which an f32 holds exactly.
    f32 theta = (f32)(h1 >> 8) * (2.0f * QV_PI) / 16777216.0f;
    f32 gy = (f32)(h2 >> 8) / 8388608.0f - 1.0f;
    f32 r = sqrtf(fmaxf(1.0f - gy * gy, 0.0f));
    return r * cosf(theta) * (px - (f32)cx) + gy * (py - (f32)cy) + r * sinf(theta) * (pz - (f32)cz);
}

// Its first and second derivatives are zero at 0 and 1, so neighbouring lattice cells join without
// a crease.
static f32 fade(f32 t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }
static f32 mix_f(f32 a, f32 b, f32 t) { return a + (b - a) * t; }

f32 qv_gradient_noise3(f32 x, f32 y, f32 z, u32 seed)
{
    // floorf, not a plain cast, keeps the fraction in range below zero: -0.3 belongs to cell -1
    // with fraction 0.7.
    f32 fx0 = floorf(x), fy0 = floorf(y), fz0 = floorf(z);
    i32 ix = (i32)fx0, iy = (i32)fy0, iz = (i32)fz0;
    f32 u = fade(x - fx0), v = fade(y - fy0), w = fade(z - fz0);
    f32 c[2][2][2];
    for (i32 d = 0; d < 2; d++)
        for (i32 b = 0; b < 2; b++)
            for (i32 a = 0; a < 2; a++)
                c[d][b][a] = corner_value(ix + a, iy + b, iz + d, seed, x, y, z);
    // The corners are indexed z, y, x, and are blended along x, then y, then z.
    f32 x00 = mix_f(c[0][0][0], c[0][0][1], u), x10 = mix_f(c[0][1][0], c[0][1][1], u);
    f32 x01 = mix_f(c[1][0][0], c[1][0][1], u), x11 = mix_f(c[1][1][0], c[1][1][1], u);
    f32 y0 = mix_f(x00, x10, v), y1 = mix_f(x01, x11, v);
    return mix_f(y0, y1, w) * 1.4142f;
}

// Each octave doubles the frequency, halves the weight and takes its own seed. Dividing by the
// summed weights (0.875 for three octaves) keeps the range alike for any octave count; zero
// octaves give 0.
f32 qv_fbm_noise(f32 x, f32 z, f32 frequency, u32 octaves, u32 seed)
{
    // The seed also picks the height of the slice through the 3D noise. Without the 0.37, seed 0
    // would lie on a lattice plane in every octave.
    f32 px = x * frequency, py = (f32)seed * 0.13f + 0.37f, pz = z * frequency;
    f32 weight = 0.5f, sum = 0.0f, total = 0.0f;
    for (u32 k = 0; k < octaves; k++) {
        sum += weight * qv_gradient_noise3(px, py, pz, seed + 131u * k);
        total += weight;
        weight *= 0.5f;
        px *= 2.0f;
        py *= 2.0f;
        pz *= 2.0f;
    }
    return total > 0.0f ? sum / total : 0.0f;
}

QvCountyPalette qv_county_palette(u32 county)
{
    static const QvCountyPalette palettes[3] = {
        {{0x6CB83E, 0xC6C06A, 0x3F7A34, 0x9C9488, 0xF4F7FA, 0xDCCB9C, 0xE9C24A, 0x9CCB44, 0xA87A4E,
          0xF2D24A, 0x58B031, 0x7CC23C, 0x469E36, 0x2F7D45, 0xE88A2A, 0xF4A9C6, 0x3F86D8, 0xCFE4F2},
         1.0f, 165.0f, 0},
        {{0x6FAE4A, 0xB9B06A, 0x3E6B3A, 0x7D8288, 0xEEF3F7, 0xD9C9A0, 0xC9B24E, 0x8DBB4A, 0xA77B54,
          0xA889C2, 0x4F9A3C, 0x63A845, 0x3F8A44, 0x2D6B4A, 0xD98A34, 0xB993D9, 0x4C86C8, 0xC9DCE8},
         0.35f, 260.0f, 1},
        {{0x9DB25A, 0xCDBB78, 0x4A6A38, 0x9A928A, 0xF2F5F8, 0xD8C8A0, 0xE3B84A, 0xB4C455, 0x9E7650,
          0xD9C27A, 0x7DA83E, 0x93B248, 0x5E8F3A, 0x3A6A40, 0xE09A3A, 0xF0B0C8, 0x5A92D0, 0xD8E2E6},
         1.0f, 150.0f, 0},
    };
    // Any county other than 1 or 2 gets the first palette, so the index stays in bounds.
    return palettes[county == 1 || county == 2 ? county : 0];
}

static f32 srgb_channel(u32 byte)
{
    f32 c = (f32)byte / 255.0f;
    return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

// Takes 0xRRGGBB and decodes each channel with the sRGB curve, so byte 128 becomes about 0.216.
// Alpha is passed through as it is.
void qv_srgb_to_linear(u32 rgb, f32 alpha, f32 out[4])
{
    out[0] = srgb_channel((rgb >> 16) & 0xFF);
    out[1] = srgb_channel((rgb >> 8) & 0xFF);
    out[2] = srgb_channel(rgb & 0xFF);
    out[3] = alpha;
}

// Writes ascending grid coordinates: wide steps far out, an even 4 units across the near range,
// then widening steps again. With near_lo 0 the low side runs -4, -8.28 and so on, up to 180 a
// step. The outermost values may pass far_lo and far_hi, and a small capacity cuts the high side
// short.
u32 qv_land_graded_steps(f32 near_lo, f32 near_hi, f32 far_lo, f32 far_hi, f32 *out, u32 capacity)
{
    u32 n = 0;
    f32 e = near_lo;
    while (e > far_lo && n < capacity / 2) {
        e -= fminf((near_lo - e) * 0.07f + 4.0f, 180.0f);
        out[n++] = e;
    }
    for (u32 i = 0; i < n / 2; i++) { // the farthest first
        f32 t = out[i];
        out[i] = out[n - 1 - i];
        out[n - 1 - i] = t;
    }
    // Stopping just short of near_hi prevents a sliver next to the exact near_hi written after the
    // loop.
    for (f32 v = near_lo; v < near_hi - 0.01f && n < capacity; v += 4.0f) out[n++] = v;
    if (n < capacity) out[n++] = near_hi;
    f32 h = near_hi;
    while (h < far_hi && n < capacity) {
        h += fminf((h - near_hi) * 0.07f + 4.0f, 180.0f);
        out[n++] = h;
    }
    return n;
}

// Each box covers eight segments and so nine points: point 8 belongs to boxes 0 and 1. A box
// without points stays inside out, which makes qv_polyline_distance skip it. Run this again
// whenever points change, or queries will miss segments.
void qv_land_path_boxes(QvLandPath *path)
{
    for (u32 b = 0; b < QV_LAND_PATH_BOXES; b++) {
        f32 *box = path->boxes[b];
        box[0] = 1e9f, box[1] = 1e9f, box[2] = -1e9f, box[3] = -1e9f;
        for (u32 i = 8 * b; i <= 8 * b + 8 && i < path->count; i++) {
            box[0] = fminf(box[0], path->points[i][0]);
            box[1] = fminf(box[1], path->points[i][1]);
            box[2] = fmaxf(box[2], path->points[i][0]);
            box[3] = fmaxf(box[3], path->points[i][1]);
        }
    }
}

// Walks from start in growing steps, wandering around a heading that bends toward the optional
// target. Returns null when the land's path array is full; otherwise the pointer refers into that
// array. Levels and fall flags are not set here.
QvLandPath *qv_land_add_path(QvLand *land, u32 kind, f32 width, const f32 start[2],
                             const f32 direction[2], const f32 *target, f32 length, f32 wander,
                             u32 seed)
{
    if (land->land_path_count > QV_LAND_PATHS - 1) return nullptr;
    QvLandPath *p = &land->land_paths[land->land_path_count++];
    *p = QvLandPath{};
    p->kind = kind;
    p->width = width;
    f32 g = atan2f(direction[1], direction[0]);
    p->points[0][0] = start[0];
    p->points[0][1] = start[1];
    p->count = 1;
    f32 travelled = 0.0f;
    for (u32 i = 1; travelled < length && i < QV_LAND_PATH_POINTS; i++) {
        f32 fi = (f32)i;
        f32 a = clamp01(0.125f * fi);
        // Steps run from 5.45 at the first to 42 from the 83rd on, so bends are finest near the
        // start.
        f32 step = fminf(0.45f * fi + 5.0f, 42.0f);
        // The wobble fades in over the first eight steps, so the path leaves in the given
        // direction. It is added to this step's heading only and never builds up in g; its size is
        // at most wander, in radians.
        f32 wobble = (0.4f * sinf(2.3f * (f32)seed + 0.077f * fi) + 0.6f * sinf(0.21f * fi + (f32)seed)) *
                     a * a * (3.0f - 2.0f * a) * wander;
        f32 cx = p->points[p->count - 1][0], cz = p->points[p->count - 1][1];
        // The first four steps ignore the target. After that, coming within 1.2 steps ends the
        // path exactly on it.
        if (target && i > 4) {
            f32 dx = target[0] - cx, dz = target[1] - cz;
            if (sqrtf(dx * dx + dz * dz) < 1.2f * step) {
                p->points[p->count][0] = target[0];
                p->points[p->count][1] = target[1];
                p->count++;
                break;
            }
            f32 diff = atan2f(dz, dx) - g;
            if (fabsf(diff) > 1e6f) diff = 0.0f;
            // Wraps the difference to half a turn either way so the path takes the short side.
            // Heading 3.0 and bearing -3.0 differ by -6, which becomes 0.28, and the path turns by
            // 0.1.
            diff = remainderf(diff, 2.0f * QV_PI);
            g += 0.35f * diff;
        }
        f32 e = g + wobble;
        p->points[p->count][0] = cx + cosf(e) * step;
        p->points[p->count][1] = cz + sinf(e) * step;
        p->count++;
        travelled += step;
    }
    qv_land_path_boxes(p);
    return p;
}

// Boxes farther than margin are skipped, so a result is exact only up to margin; beyond it the
// value may be too large, or 1e30 if nothing was tested. In that last case level and parameter are
// left untouched, so callers set them beforehand.
f32 qv_polyline_distance(const QvLandPath *path, f32 x, f32 z, f32 margin, f32 *level,
                         f32 *parameter)
{
    f32 best = 1e30f;
    u32 count = qv_count(path->count, QV_LAND_PATH_POINTS);
    for (u32 b = 0; b < QV_LAND_PATH_BOXES; b++) {
        const f32 *box = path->boxes[b];
        if (x < box[0] - margin || x > box[2] + margin || z < box[1] - margin || z > box[3] + margin)
            continue;
        for (u32 j = 8 * b; j < 8 * b + 8 && j + 1 < count; j++) {
            f32 ax = path->points[j][0], az = path->points[j][1];
            f32 sx = path->points[j + 1][0] - ax, sz = path->points[j + 1][1] - az;
            // Two equal points give a segment of zero length; the floor avoids dividing by zero.
            f32 len2 = fmaxf(sx * sx + sz * sz, 1e-6f);
            f32 t = clamp01(((x - ax) * sx + (z - az) * sz) / len2);
            f32 qx = ax + sx * t - x, qz = az + sz * t - z;
            f32 d = sqrtf(qx * qx + qz * qz);
            if (d < best) {
                best = d;
                // Segment index plus the fraction along it: 3.25 is a quarter of the way from
                // point 3 to point 4.
                if (parameter) *parameter = (f32)j + t;
                // A segment marked as a fall changes level at its midpoint instead of sloping.
                // From level 5 to 2, it stays 5 up to the middle and is 2 after it.
                f32 k = path->fall[j] ? (t > 0.5f ? 1.0f : 0.0f) : t;
                if (level) *level = path->level[j] + (path->level[j + 1] - path->level[j]) * k;
            }
        }
    }
    return best;
}

static i32 clamp_cell(i32 v, i32 n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// On a border between cells the highest neighbour wins, along with its kind. Points off the map
// are first moved to the nearest edge.
f32 qv_map_ground_at(const QvWorld *world, f32 x, f32 z, u8 *kind)
{
    x = fminf(fmaxf(x, 0.0f), QV_MAP_W);
    z = fminf(fmaxf(z, 0.0f), QV_MAP_D);
    // The small offsets make a border point pick both sides: x 16 gives columns 1 and 2, while x
    // 20 gives column 2 twice.
    i32 lx = clamp_cell((i32)((x - 0.01f) / 8.0f), QV_COLS), ux = clamp_cell((i32)(x / 8.0f + 0.00125f), QV_COLS);
    i32 lz = clamp_cell((i32)((z - 0.01f) / 8.0f), QV_ROWS), uz = clamp_cell((i32)(z / 8.0f + 0.00125f), QV_ROWS);
    const i32 cells[4][2] = {{lx, lz}, {ux, lz}, {lx, uz}, {ux, uz}};
    f32 best = 0.0f;
    u8 best_kind = 0;
    for (u32 i = 0; i < 4; i++) {
        const QvTile tile = qv_tile(world, cells[i][1], cells[i][0]), *t = &tile;
        bool water = t->kind == QV_TILE_RIVER || t->kind == QV_TILE_BRIDGE || t->kind == QV_TILE_SEA;
        f32 h = water ? 0.3f : t->height;
        if (i == 0 || h > best) best = h, best_kind = t->kind;
    }
    if (kind) *kind = best_kind;
    return best;
}

// Sums rolling ground, terraced hills and far mountains, each fading in with the distance d from
// the map: rolling swells from 40 to 520, hills from 160 to 330, mountains from 1150 to 2200.
f32 qv_land_wild_height(const QvLand *land, f32 x, f32 z, f32 d, f32 *hills_out)
{
    QvCountyPalette pal = qv_county_palette(land->land_built_county);
    f32 rolling = (qv_fbm_noise(x, z, 0.0042f, 4, 11) + 0.5f) * (1.5f + 13.0f * sc((d - 40.0f) / 480.0f));
    f32 e = clamp01((qv_fbm_noise(x, z, 0.0016f, 3, 23) + 0.3f * sc((d - 240.0f) / 660.0f) - 0.17f) / 0.17f);
    f32 hills = sc((d - 160.0f) / 170.0f) * smooth(e);
    if (hills_out) *hills_out = hills;
    f32 t = hills * 17.0f / 6.0f;
    f32 steps = floorf(t);
    // Each terrace is flat for 72 percent of its step and climbs 12 units in the rest. Hills 0.6
    // gives t 1.7 and height 12; hills 0.65 gives t 1.84 and about 16.8.
    f32 s = clamp01((t - steps - 0.72f) / 0.28f);
    f32 terrace = 12.0f * (steps + smooth(s));
    // The ridge peaks where the noise crosses zero, and cubing it narrows the crests.
    f32 ridge = 1.0f - fabsf(1.8f * qv_fbm_noise(x, z, 0.0011f, 4, 41));
    f32 mountains = sc((d - 1150.0f) / 1050.0f) * pal.mountain_scale * (240.0f * ridge * ridge * ridge + 45.0f);
    return mountains + rolling + terrace + 0.3f;
}

// Returns 0 on land and 1 at sea, and 0 everywhere outside county 1. The shoreline s is an x that
// varies with z: closest near the town, pushed seaward around z -26 and z 150 and far from the
// map's rows. The blend spans 14 units either side of it.
f32 qv_coast_shore_blend(const QvLand *land, f32 x, f32 z)
{
    if (land->land_built_county != 1) return 0.0f;
    f32 a = sc((fabsf(z - (land->town_centre[1] + 8.0f)) - 70.0f) / -70.0f);
    f32 b = sc((fabsf(z - 48.0f) - 160.0f) / 260.0f);
    f32 c = sc((fabsf(z + 26.0f) - 50.0f) / -36.0f);
    f32 d = sc((fabsf(z - 150.0f) - 58.0f) / -40.0f);
    f32 s = 4.0f * sinf(0.019f * z + 1.3f) + 30.0f * (1.0f - a) + 174.0f;
    s = fmaxf(s, 174.0f) + 30.0f * b;
    s += (6.2f * sinf(0.23f * z) + 55.8f) * c + 24.0f * d;
    return sc((x - (s - 14.0f)) / 28.0f);
}

// The steps are ordered, each reshaping the height left by the one before: wild land, stream
// valley, join to the map, stream bed, roads, then coast. With with_roads 0, road_distance stays
// 1e9, which later tests read as no road nearby.
void qv_land_height(const QvLand *land, const QvWorld *world, f32 x, f32 z, u32 with_roads,
                    QvLandSample *out)
{
    *out = QvLandSample{};
    f32 ox = fmaxf(fmaxf(x - QV_MAP_W, -x), 0.0f), oz = fmaxf(fmaxf(z - QV_MAP_D, -z), 0.0f);
    out->map_distance = sqrtf(ox * ox + oz * oz);
    out->stream_distance = 1e9f;
    out->road_distance = 1e9f;
    f32 wild = qv_land_wild_height(land, x, z, out->map_distance, &out->hills);

    u32 paths = qv_count(land->land_path_count, QV_LAND_PATHS);
    f32 ds = 1e9f, level = 0.3f;
    for (u32 i = 0; i < paths; i++) {
        const QvLandPath *p = &land->land_paths[i];
        if (p->kind != QV_PATH_STREAM) continue;
        f32 l = 0.0f;
        f32 d = qv_polyline_distance(p, x, z, 220.0f, &l, nullptr);
        if (d < 1e9f && d < ds) ds = d, level = l;
    }
    out->stream_distance = ds;
    // Within 16 units of a stream the land lies at the water level, and it regains its wild height
    // by 200; at 108 it is halfway. The fmaxf stops land near a stream from dipping below it.
    if (ds < 220.0f) wild = level + sc((ds - 16.0f) / 184.0f) * (fmaxf(wild, level) - level);

    f32 map = qv_map_ground_at(world, x, z, &out->map_kind);
    // At the map's edge the height equals that of the cells, then eases into wild land over 46
    // units, so no step shows at the border.
    f32 h = map + sc(out->map_distance / 46.0f) * (wild - map);
    // Cut after the map blend so that the blend can't fill it in: the bed lies 2.7 below the water
    // out to 2.6 units and meets the bank at 7.
    if (ds < 12.0f) {
        f32 bed = level - 2.7f;
        h = bed + sc((ds - 2.6f) / 4.4f) * (h - bed);
    }
    if (with_roads) {
        for (u32 i = 0; i < paths; i++) {
            const QvLandPath *p = &land->land_paths[i];
            if (p->kind != QV_PATH_ROAD && p->kind != QV_PATH_TRACK) continue;
            f32 lr = 0.0f;
            f32 d = qv_polyline_distance(p, x, z, 16.0f, &lr, nullptr);
            if (d < out->road_distance) out->road_distance = d;
            // Level out to 1 + width, then eased into the terrain over 11 units. Where paths meet,
            // the later one in the array has the last word.
            if (d < 16.0f) h = lr + sc((d - (1.0f + p->width)) / 11.0f) * (h - lr);
        }
    }
    out->shore = qv_coast_shore_blend(land, x, z);
    if (land->land_built_county == 1)
        h += 9.0f * sc((fabsf(z + 26.0f) - 50.0f) / -36.0f) * sc((x - 168.0f) / 32.0f);
    if (out->shore > 0.0f) {
        // A beach ridge rises by up to 7, is gone by shore 0.75, and the ground falls from shore
        // 0.62 to a sea floor of -9 at 0.9.
        f32 berm = 7.0f * sc(2.0f * out->shore);
        f32 l2 = fmaxf(h, 0.3f) + berm * (1.0f - sc((out->shore - 0.4f) / 0.35f));
        h = l2 - sc((out->shore - 0.62f) / 0.28f) * (l2 + 9.0f);
    }
    // Points on the map are sunk to -8 although the other fields hold their usual values; use
    // qv_map_ground_at for the ground there.
    out->height = out->map_distance <= 0.0f ? -8.0f : h;
}

// Expects the sample that qv_land_height filled for the same x and z. Forest, field and settlement
// are products of ramps, so a single zero factor rules a cover out.
QvLandCover qv_land_cover(const QvLand *land, f32 x, f32 z, const QvLandSample *s)
{
    QvCountyPalette pal = qv_county_palette(land->land_built_county);
    f32 n = qv_fbm_noise(x, z, 0.0068f, 3, 31);
    f32 kb = s->map_kind == QV_TILE_FOREST ? 0.45f : (s->map_kind == QV_TILE_HILLS ? 0.15f : 0.0f);
    f32 e = clamp01((s->map_distance - 70.0f) / -60.0f);
    f32 c = pal.has_sea ? -0.05f : 0.0f;
    // Forest goes from none to full as the sum rises from 0.1 to 0.2, which gives woods fairly
    // sharp edges. Forest cells at the map's edge add a bias that fades out by 70 units.
    f32 f = sc((smooth(e) * kb + 0.16f * s->hills + n + c - 0.1f) * 10.0f);
    f32 m = 0.0f;
    if (s->map_distance > 0.0f) {
        f32 dx = x - land->town_centre[0], dz = z - land->town_centre[1];
        m = sc((sqrtf(dx * dx + dz * dz) - 95.0f) / -40.0f);
        u32 sites = qv_count(land->land_site_count, QV_LAND_SITES);
        for (u32 i = 0; i < sites; i++) {
            f32 sx = x - land->land_sites[i][0], sz = z - land->land_sites[i][1];
            // The strongest settlement wins instead of adding up: the town is full within 55 units
            // and gone by 95, a site is full within 34 and gone by 70.
            m = fmaxf(m, sc((sqrtf(sx * sx + sz * sz) - 70.0f) / -36.0f));
        }
    }
    f32 ds = s->stream_distance, dr = s->road_distance, d = s->map_distance, h = s->height, sh = s->shore;
    QvLandCover out;
    out.forest = clamp01(sc((dr - 6.0f) / 8.0f) * sc((ds - 14.0f) / 16.0f) * sc((d - 4.0f) / 10.0f) * (1.0f - m) * f *
                         sc((h - (pal.snow_line - 10.0f)) / -60.0f) * (1.0f - sh));
    // Fields take only what forest and settlement leave, and vanish above height 55 or 1500 units
    // from the map.
    out.field = clamp01(sc((h - 55.0f) / -37.0f) * sc((d - 1500.0f) / -600.0f) * (1.0f - out.forest) * (1.0f - m) *
                        (1.0f - 0.8f * s->hills) * sc((ds - 10.0f) / 12.0f) * (1.0f - sh));
    out.settlement = clamp01(m);
    return out;
}

// Tests a widening wedge that starts at the map's centre: u runs along the view, v across it. The
// half-width is about 83 up to u 44, then grows 0.8 per unit, so u 144 allows about 163. The map
// itself never counts.
bool qv_land_in_sightline(f32 x, f32 z, f32 reach)
{
    f32 ox = fmaxf(fmaxf(x - QV_MAP_W, -x), 0.0f), oz = fmaxf(fmaxf(z - QV_MAP_D, -z), 0.0f);
    if (sqrtf(ox * ox + oz * oz) <= 0.5f) return false;
    f32 u = 0.64421767f * (x - 80.0f) + 0.7648422f * (z - 48.0f);
    f32 v = 0.7648422f * (x - 80.0f) - 0.64421767f * (z - 48.0f);
    return u > 0.0f && u < reach + 88.24984f && fabsf(v) < 0.8f * fmaxf(u - 44.12492f, 0.0f) + 82.89884f;
}

// Accepts a spot when its centre is clear of map, shore, stream and roads and four diagonal probes
// lie within 2.2 units of its height. out_height is written only on success.
bool qv_land_flat_spot(const QvLand *land, const QvWorld *world, f32 x, f32 z, f32 clearance,
                       f32 *out_height, u32 allow_sightline)
{
    QvLandSample c;
    qv_land_height(land, world, x, z, 1, &c);
    if (!allow_sightline && qv_land_in_sightline(x, z, 200.0f)) return false;
    if (c.map_distance < 4.0f || c.shore > 0.02f || c.stream_distance < 16.0f || c.road_distance < clearance)
        return false;
    f32 r = fmaxf(clearance, 5.0f);
    const f32 probes[4][2] = {{r, r}, {-r, r}, {r, -r}, {-r, -r}};
    for (u32 i = 0; i < 4; i++) {
        QvLandSample p;
        // A probe that lands on the map reads -8, so a spot whose corner reaches over the border
        // is usually refused.
        qv_land_height(land, world, x + probes[i][0], z + probes[i][1], 1, &p);
        if (p.shore > 0.02f || fabsf(p.height - c.height) > 2.2f) return false;
    }
    if (out_height) *out_height = c.height;
    return true;
}
