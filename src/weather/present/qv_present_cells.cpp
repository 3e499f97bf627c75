// qv_present_cells.cpp: the map cell dioramas. The seeds in here are the look of every map; a
// changed constant moves every bush and rock the player knows.
#include "weather/present/qv_present_cells.h"

#include <math.h>

#include "weather/present/qv_present_builders.h"
#include "weather/present/qv_present_land.h"

// Adds the boxes, spheres and polyhedra of a band of map cells to a mesh builder, which is its
// only output. The entry point makes one set of part styles and hands it to cell for each column
// of each row; cell looks up the four neighbours in the world and then takes one of two paths.
// Water cells get a low bed, banks and stones and return early, while dry cells get ramps and then
// the props of their kind. Random values come from seeds mixed out of column, row, direction and
// item number in wrapping u32 arithmetic, so no cell depends on one built before it.
static const u32 G1 = 0x9E3779B1u;
static const u32 G2 = 0x9E37u;
// The index into this table is the direction number d used throughout. pitch, along_dir and the d
// < 2 tests rely on 0 and 1 being the x axis and 2 and 3 the z axis, so a new order here would
// tilt slabs the wrong way.
static const i32 DIRS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}; // east, west, south, north
// Marks a neighbour beyond the map, so it must differ from each real tile kind. Banks and ramps
// skip it, while a farm treats it like open land and plants a hedge there.
static const u8 OUTSIDE = 9;

// Styles shared by the cells of one call. A new member must also be filled in make_parts before a
// cell uses it.
struct CellParts {
    MeshBuilderPart ground, road, road_edge, rock, bank, stone, bush, hedge, fence, street;
};

static MeshBuilderPart part(u32 slot, u32 rgb, f32 bottom, f32 top, u32 flat)
{
    MeshBuilderPart p{};
    p.slot = slot;
    p.color = mesh_builder_color_from_hex(rgb);
    p.gradient_bottom = bottom;
    p.gradient_top = top;
    p.flat = flat;
    return p;
}

static CellParts make_parts()
{
    CellParts p;
    p.ground = MeshBuilderPart{};
    p.ground.slot = QV_CELL_SLOT_GROUND;
    p.ground.color = v4{1, 1, 1, 1};
    p.road = part(QV_CELL_SLOT_PROPS, 0xB49C78, 0, 0, 1);
    p.road_edge = part(QV_CELL_SLOT_PROPS, 0x8E7A5E, 0, 0, 1);
    p.rock = part(QV_CELL_SLOT_PROPS, 0x9A958B, 0.7f, 1.08f, 1);
    p.bank = part(QV_CELL_SLOT_PROPS, 0x8A7052, 0.7f, 1.0f, 1);
    p.stone = part(QV_CELL_SLOT_PROPS, 0xA9A08E, 0, 0, 1);
    p.bush = part(QV_CELL_SLOT_GREEN, 0x5A9440, 0.7f, 1.12f, 1);
    p.hedge = part(QV_CELL_SLOT_GREEN, 0x4E8A3C, 0.72f, 1.1f, 1);
    p.fence = part(QV_CELL_SLOT_PROPS, 0xC4A57E, 0, 0, 1);
    p.street = part(QV_CELL_SLOT_PROPS, 0xC9B89A, 0, 0, 1);
    return p;
}

static f32 clamp01(f32 t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }
// Smoothstep: flat at 0 and 1, with S(0.5) = 0.5 and S(1/6) about 0.074. Callers clamp t first,
// because the cubic leaves 0..1 outside that range.
static f32 S(f32 t) { return t * t * (3.0f - 2.0f * t); }
// Bridges count as water, so a bridge cell gets the river bed and no road from here.
static bool is_water(u8 kind) { return kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE; }

// The matrix carries only place and turn; the size goes to the box builder on its own. put_scaled
// differs in putting the size into the matrix.
static void put_box(MeshBuilder *b, const MeshBuilderPart *p, f32 x, f32 y, f32 z, quat q, v3 size)
{
    const f32 t[3] = {x, y, z}, r[4] = {q.x, q.y, q.z, q.w}, s[3] = {1, 1, 1};
    m4 m;
    qv_trs_matrix(&m, t, r, s);
    mesh_builder_box(b, p, &m, &size);
}

// Zero sphere_segments selects the polyhedron used for rocks, and sphere_rings is then ignored.
// Stones pass 5 and 3, bushes 6 and 4.
static void put_scaled(MeshBuilder *b, const MeshBuilderPart *p, f32 x, f32 y, f32 z, quat q, v3 scale,
                       u32 sphere_segments, u32 sphere_rings)
{
    const f32 t[3] = {x, y, z}, r[4] = {q.x, q.y, q.z, q.w}, s[3] = {scale.x, scale.y, scale.z};
    m4 m;
    qv_trs_matrix(&m, t, r, s);
    if (sphere_segments)
        mesh_builder_sphere(b, p, &m, sphere_segments, sphere_rings);
    else
        mesh_builder_polyhedron(b, p, &m, 2, 0);
}

// A slab pitched by a around the axis across direction d so that it rises toward the neighbour.
static quat pitch(u32 d, f32 a)
{
    // Quaternions take half the angle. South needs -a about x, because a positive turn about x
    // lowers the +z end.
    switch (d) {
    case 0: return quat{0, 0, sinf(a * 0.5f), cosf(a * 0.5f)};
    case 1: return quat{0, 0, sinf(-a * 0.5f), cosf(-a * 0.5f)};
    case 2: return quat{sinf(-a * 0.5f), 0, 0, cosf(-a * 0.5f)};
    default: return quat{sinf(a * 0.5f), 0, 0, cosf(a * 0.5f)};
    }
}

// Puts the length on the axis of direction d, so the size fits the turn that pitch makes for the
// same d.
static v3 along_dir(u32 d, f32 length, f32 thick, f32 wide)
{
    return d < 2 ? v3{length, thick, wide} : v3{wide, thick, length};
}

static void cell(MeshBuilder *b, const CellParts *P, const QvWorld *w, u32 c, u32 r)
{
    const QvTile tile = qv_tile(w, r, c), *t = &tile;
    bool water = is_water(t->kind);
    // Water ignores the tile's own height. The bank code repeats the bed level of 2.4 below zero,
    // so the two must change together.
    f32 g = water ? -2.4f : t->height;
    f32 xc = 8.0f * (f32)c + 4.0f, zc = 8.0f * (f32)r + 4.0f;
    const quat I = {0, 0, 0, 1};
    // Every block reaches down to -4 whatever its top: g = 1 gives centre -1.5 and height 5, which
    // spans -4 to 1.
    put_box(b, &P->ground, xc, (g - 4.0f) * 0.5f, zc, I, v3{8, g + 4.0f, 8});

    u8 nkind[4];
    f32 nheight[4];
    for (u32 d = 0; d < 4; d++) {
        // Signed, so that the west neighbour of column 0 becomes -1 and fails the range test
        // instead of wrapping to a huge index.
        i32 nc = (i32)c + DIRS[d][0], nr = (i32)r + DIRS[d][1];
        bool inside = nc >= 0 && nc < QV_COLS && nr >= 0 && nr < QV_ROWS;
        nkind[d] = inside ? w->cells.kind[nr][nc] : OUTSIDE;
        nheight[d] = inside ? w->cells.height[nr][nc] : 0.0f;
    }

    if (water) {
        for (u32 d = 0; d < 4; d++) {
            if (nkind[d] == OUTSIDE || is_water(nkind[d])) continue;
            f32 dx = (f32)DIRS[d][0], dz = (f32)DIRS[d][1];
            f32 ex = d < 2 ? 0.0f : 1.0f, ez = d < 2 ? 1.0f : 0.0f; // along the edge
            // Four slabs, each 2.5 wide, sit at shifts -3, -1, 1 and 3 along the edge, so
            // neighbouring slabs overlap by 0.5.
            for (u32 s = 0; s < 4; s++) {
                f32 u1 = qv_unit((c * 0x8D12DFDu + s * G1 + d * 0x17156075u) ^ (r * 0x45381u + 0x3B0D2F64u));
                f32 u2 = qv_unit(((d + 3 * r) * G2 + 0x3B0B54BFu) ^ ((c + s) * G1));
                // L is the run and H the rise from the bed to T, just under the neighbour's
                // ground. off equals 4 - L / 2, which keeps the upper end at the cell edge: u1 = 0
                // gives L = 1.5 and off = 3.25, u1 = 1 gives 3.4 and 2.3. Change both ranges
                // together.
                f32 L = 1.5f + 1.9f * u1, T = nheight[d] - 0.05f - 0.35f * u2, H = T + 2.4f;
                f32 len = sqrtf(L * L + H * H), off = 3.25f - 0.95f * u1, shift = 2.0f * (f32)s - 3.0f;
                put_box(b, &P->bank, xc + dx * off + ex * shift, (T - 2.4f) * 0.5f - 0.15f, zc + dz * off + ez * shift,
                        pitch(d, atan2f(H, L)), along_dir(d, len, 0.6f, 2.5f));
            }
            if (qv_unit((c * 0xDAA66D13u + d * G1) ^ (r * 0x6CC5Du + 0x3B0B54BFu)) < 0.35f) {
                f32 m = 5.5f * (qv_unit(((7 * d + r) * G2 + 0x3B0B54BFu) ^ (c * G1)) - 0.5f);
                f32 bx = xc + 2.4f * dx + ex * m, bz = zc + 2.4f * dz + ez * m;
                for (u32 j = 0; j < 3; j++) {
                    f32 u1 = qv_unit(((c + r) * G2 + 0x3B0B54BFu) ^ (j * G1));
                    f32 u2 = qv_unit((c * G2 + 0x3B0B54BFu) ^ (j * G1 + 0xDAA66D13u));
                    f32 u3 = qv_unit((j * G2 + 0x3B0E6BD2u) ^ (r * G1));
                    f32 u4 = qv_unit((j * G2 + 0x3B0B54BFu) ^ (c * G1));
                    // The base size drops by 0.22 per rock before the random part is added, and
                    // each rock also sits 0.3 lower than the last.
                    f32 k = 0.9f - 0.22f * (f32)j + 0.3f * u1;
                    put_scaled(b, &P->rock, bx + 1.6f * (u2 - 0.5f), -1.4f - 0.3f * (f32)j, bz + 1.6f * (u3 - 0.5f),
                               quat{0, sinf(3.0f * u4), 0, cosf(3.0f * u4)}, v3{1.3f * k, 0.9f * k, 1.0f * k}, 0, 0);
                }
            }
            for (u32 k = 0; k < 3; k++) {
                f32 u1 = qv_unit((c * 0x538453D7u + d * G1) ^ ((k + r) * G2 + 0x3B0B54BFu));
                f32 u2 = qv_unit(((k + c) * G2 + 0x3B0B54BFu) ^ (d * G1));
                f32 u3 = qv_unit(((c + r) * G2 + 0x3B0B54BFu) ^ (k * G1));
                f32 u4 = qv_unit(((k + d) * G2 + 0x3B0B54BFu) ^ (r * G1));
                // m serves twice, as the place along the edge and as the yaw angle of the stone.
                f32 R = 2.79f - 0.77f * u2, m = 7.0f * (u1 - 0.5f), sz = 0.35f + 0.4f * u4;
                put_scaled(b, &P->stone, xc + dx * R + ex * m, 0.8f * u3 - 2.0f, zc + dz * R + ez * m, qv_yaw_quat(m),
                           v3{1.3f * sz, 0.7f * sz, 1.0f * sz}, 5, 3);
            }
        }
        return;
    }

    for (u32 d = 0; d < 4; d++) {
        if (nkind[d] == OUTSIDE || is_water(nkind[d])) continue;
        f32 delta = nheight[d] - g;
        // Only the lower cell of a step builds the ramp, since the higher one sees a negative
        // delta. The negated test also skips a NaN.
        if (!(delta >= 0.2f)) continue;
        f32 u = qv_unit((c * 0x17156075u + d * G1) ^ (r * 0x58FEFu + 0x3B0BF2F6u));
        // As with the banks, off is 4 - L / 2, so the ramp's run ends at the border. With delta =
        // 1 and u = 0 the run is 1.8 and the slab about 2.06 long, tilted by about 29 degrees.
        f32 L = 1.8f + 1.2f * u, off = 3.1f - 0.6f * u;
        put_box(b, &P->ground, xc + (f32)DIRS[d][0] * off, (g + nheight[d]) * 0.5f - 0.2f, zc + (f32)DIRS[d][1] * off,
                pitch(d, atan2f(delta, L)), along_dir(d, sqrtf(L * L + delta * delta), 0.5f, 8.0f));
    }

    switch (t->kind) {
    case QV_TILE_ROAD: {
        // East-west wins as soon as a road or water lies to either side, even at a crossing.
        // Otherwise the road runs north-south, also when it has no road neighbour at all.
        bool east_west = nkind[0] == QV_TILE_ROAD || nkind[1] == QV_TILE_ROAD || is_water(nkind[0]) || is_water(nkind[1]);
        bool start_water = is_water(east_west ? nkind[1] : nkind[3]);
        bool end_water = is_water(east_west ? nkind[0] : nkind[2]);
        // The winding carries on across cells: five pieces advance beta by 5 * 0.336 = 1.68, the
        // phase step of one cell, and five steps of 1.6 make its width of 8. These numbers must
        // change together or the road breaks at the borders.
        f32 phase = 1.68f * (f32)(east_west ? c : r) + 1.468f;
        for (u32 i = 0; i < 5; i++) {
            f32 fi = (f32)i, along = 1.6f * fi - 3.2f, A = 0.7f;
            // The sway dies away towards water so that the road meets it near the centre line: the
            // piece at the water keeps S(1/6) of it, about 0.05 instead of 0.7, and three pieces
            // further in it is whole again.
            if (start_water) A = 0.7f * S(clamp01(fi / 3.0f + 1.0f / 6.0f));
            if (end_water) A = A * S(clamp01(1.5f - fi / 3.0f));
            // tau turns each piece along the curve. The factor 0.21 is the slope of the sine,
            // 0.336 of phase per 1.6 of length.
            f32 beta = phase + 0.336f * fi, side = A * sinf(beta), tau = atan2f(0.21f * A * cosf(beta), 1.0f);
            if (east_west) {
                quat q = qv_yaw_quat(-tau);
                f32 x = xc + along, z = zc + side;
                put_box(b, &P->road, x, g + 0.06f, z, q, v3{1.85f, 0.12f, 3.0f});
                for (i32 k = -1; k <= 1; k += 2) {
                    // The edge strips are offset by 1.6 in the piece's own frame and turned with
                    // it, so they stay parallel to it.
                    f32 cs = cosf(-tau), sn = sinf(-tau), lz = 1.6f * (f32)k;
                    put_box(b, &P->road_edge, x + lz * sn, g + 0.08f, z + lz * cs, q, v3{1.85f, 0.1f, 0.25f});
                }
            } else {
                quat q = qv_yaw_quat(tau);
                f32 x = xc + side, z = zc + along;
                put_box(b, &P->road, x, g + 0.06f, z, q, v3{3.0f, 0.12f, 1.85f});
                for (i32 k = -1; k <= 1; k += 2) {
                    f32 cs = cosf(tau), sn = sinf(tau), lx = 1.6f * (f32)k;
                    put_box(b, &P->road_edge, x + lx * cs, g + 0.08f, z - lx * sn, q, v3{0.25f, 0.1f, 1.85f});
                }
            }
        }
        break;
    }
    case QV_TILE_HILLS: {
        f32 u1 = qv_unit((c * 0x28B7BC6Fu + r * G1) ^ 0x3B0BF2F6u);
        f32 u2 = qv_unit((r * 0x81AF14C1u + c * G1) ^ 0x3B0E6BD2u);
        f32 u3 = qv_unit((c * G1) ^ (r * G2 + 0x3B0D2F64u));
        f32 u4 = qv_unit((c * G1) ^ (r * G2 + 0x3B0B54BFu));
        f32 ox = 3.0f * (u1 - 0.5f), oz = 3.0f * (u2 - 0.5f), k = 1.0f + 0.6f * u3;
        put_scaled(b, &P->rock, xc + ox, g + 0.2f, zc + oz, quat{0, sinf(3.0f * u4), 0, cosf(3.0f * u4)},
                   v3{1.95f * k, 1.35f * k, 1.5f * k}, 0, 0);
        for (u32 i = 0; i < 4; i++) {
            f32 v = qv_unit(((c + i) * G1) ^ (r * G2 + 0x3B0B54BFu));
            f32 vs = qv_unit(((c + i) * G1) ^ (r * G2 + 0x3B10E4AEu));
            // Steps of 1.7 with at most 1.2 of jitter keep the four small rocks in order around
            // the big one. D grows with the same u3 that enlarges the big rock.
            f32 a = 1.2f * v + 1.7f * (f32)i, D = 2.5f + 0.54f * u3;
            put_scaled(b, &P->rock, xc + ox + D * cosf(a), g + 0.15f, zc + oz + D * sinf(a), qv_yaw_quat(a),
                       v3{0.42f + 0.66f * vs, 0.28f + 0.44f * vs, 0.35f + 0.55f * vs}, 0, 0);
        }
        if (qv_unit((c * G1) ^ (r * 0x45381u + 0x3B0B54BFu)) < 0.6f)
            qv_prop_tree(b, QV_CELL_SLOT_GREEN, v3{xc - ox, g, 8.0f * (f32)r + 6.4f}, 0.9f, 1,
                         qv_unit((c * G2 + 0x3B0B54BFu) ^ (r * G1)), r + 3 * c);
        break;
    }
    case QV_TILE_PLAIN: {
        // A draw of 0.45 or more leaves the plain bare. The tree test is reached only past this
        // one, so about 0.45 * 0.55, a quarter of the plains, carry a tree.
        if (!(qv_unit((c * 0x8D12DFDu + G1) ^ (r * 0x11EC3Bu + 0x3B0D2F64u)) < 0.45f)) break;
        f32 jx = 5.0f * (qv_unit((c * G1) ^ (r * G2 + 0x3B2A3B7Du)) - 0.5f);
        f32 jz = 5.0f * (qv_unit((c * G1 + 0xE6D5C492u) ^ (r * G2 + 0x3B0B54BFu)) - 0.5f);
        for (u32 i = 0; i < 3; i++) {
            f32 fi = (f32)i, u = qv_unit(((c + r) * G2 + 0x3B0B54BFu) ^ (i * G1));
            put_scaled(b, &P->bush, xc + jx + 0.7f * (fi - 1.0f), g + 0.3f - 0.05f * fi, zc + jz + 0.8f * (u - 0.5f),
                       quat{0, 0, 0, 1}, v3{0.75f - 0.12f * fi, 0.6f - 0.096f * fi, 0.75f - 0.12f * fi}, 6, 4);
        }
        if (qv_unit((c * G1) ^ (r * G2 + 0x3B3AEB4Au)) < 0.55f) {
            f32 scale = 0.85f + 0.3f * qv_unit((c * G2 + 0x3B0C912Du) ^ (r * G1));
            u32 conifer = qv_unit((c * G1 + 0x17156075u) ^ (r * G2 + 0x3B0B54BFu)) < 0.3f ? 1 : 0;
            // Mirrored through the cell centre from the bushes, so both stay within the cell.
            qv_prop_tree(b, QV_CELL_SLOT_GREEN, v3{xc - jx, g, zc - jz}, scale, conifer,
                         qv_unit((c * G1 + 0xDAA66D13u) ^ (r * G2 + 0x3B0B54BFu)), 11 * c + r);
        }
        break;
    }
    case QV_TILE_TOWN:
        // The street spans the full cell, so it joins that of a town to the east or west. The
        // second lane is laid only when the cell to the south is a town too.
        put_box(b, &P->street, xc, g + 0.04f, 8.0f * (f32)r + 6.6f, quat{0, 0, 0, 1}, v3{8, 0.08f, 1.4f});
        if (nkind[2] == QV_TILE_TOWN)
            put_box(b, &P->street, 8.0f * (f32)c + 1.4f, g + 0.04f, zc, quat{0, 0, 0, 1}, v3{1.2f, 0.08f, 8});
        break;
    case QV_TILE_FARM:
        for (u32 d = 0; d < 4; d++) {
            // Edges between two farms stay open, so adjoining farm cells read as one field with a
            // single outline.
            if (nkind[d] == QV_TILE_FARM) continue;
            f32 ex = xc + 3.75f * (f32)DIRS[d][0], ez = zc + 3.75f * (f32)DIRS[d][1];
            f32 ax = d < 2 ? 0.0f : 1.0f, az = d < 2 ? 1.0f : 0.0f; // along the edge
            if (nkind[d] == QV_TILE_PLAIN || nkind[d] == QV_TILE_FOREST || nkind[d] == OUTSIDE) {
                for (i32 k = -3; k <= 3; k++) {
                    // A negative k wraps when cast and the sum wraps back: r = 1 with k = -3 gives
                    // 0.
                    f32 a = 0.66f + 0.3f * qv_unit((c * 0x17156075u + d * G1) ^ ((3 * r + (u32)k) * G2 + 0x3B10E4AEu));
                    f32 fk = 1.15f * (f32)k;
                    put_scaled(b, &P->hedge, ex + ax * fk, g + 0.4f, ez + az * fk, quat{0, 0, 0, 1},
                               v3{a, 0.75f * a, a}, 6, 4);
                }
            } else {
                put_box(b, &P->fence, ex, g + 0.55f, ez, quat{0, 0, 0, 1},
                        d < 2 ? v3{0.12f, 0.12f, 8} : v3{8, 0.12f, 0.12f});
                // Five posts at 0, 1.95 and 3.9 to either side stand on the ground and rise to
                // 0.8, past the rail at 0.55.
                for (i32 k = -2; k <= 2; k++) {
                    f32 fk = 1.95f * (f32)k;
                    put_box(b, &P->fence, ex + ax * fk, g + 0.4f, ez + az * fk, quat{0, 0, 0, 1}, v3{0.16f, 0.8f, 0.16f});
                }
            }
        }
        break;
    default: break; // forest and sea cells carry no props of their own
    }
}

void qv_present_map_rows(MeshBuilder *map_builder, const QvWorld *world, u32 first, u32 end)
{
    // Clamping end first also covers a first beyond the map, which the next test then rejects.
    if (end > QV_ROWS) end = QV_ROWS;
    if (first >= end) return;
    CellParts parts = make_parts();
    for (u32 r = first; r < end; r++)
        for (u32 c = 0; c < QV_COLS; c++) cell(map_builder, &parts, world, c, r);
}
