// The builders through the real mesh builder: vertex counts and byte-identical rebuilds.
#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

#include "support/png_file.h"

#include "lib/memory.h"
#include "weather/present/qv_present_builders.h"
#include "weather/present/qv_present_cells.h"
#include "weather/rules/qv_scenario.h"

namespace {

// Runs the real mesh builder on an arena of its own. The arena is declared first because the
// constructor hands it to mesh_builder_begin, and what the builder took from it goes when the
// destructor destroys it, so read counts and bytes before then.
struct RealBuilder {
    Arena *arena = arena_create(256ull << 20, 1ull << 20, __FILE__, __LINE__);
    MeshBuilder b{};
    explicit RealBuilder(u32 slots)
    {
        MeshBuilderDesc d{};
        d.slot_count = slots;
        mesh_builder_begin(&b, arena, &d);
    }
    ~RealBuilder() { arena_destroy(arena); }
    // slot_used is asked first, so an unused slot reads as 0 vertices and its mesh is not touched.
    u32 vertices(u32 slot) const { return b.slot_used[slot] ? b.slots[slot].positions.count : 0; }
    // Positions, normals, colours and indices of a slot as bytes.
    std::string bytes(u32 slot) const
    {
        if (!b.slot_used[slot]) return {};
        const PgMesh &m = b.slots[slot];
        // Comparing raw bytes is stricter than comparing floats: 0.0 and -0.0 are equal as numbers
        // but differ here.
        std::string s((const char *)m.positions.data, m.positions.count * sizeof(v3));
        s.append((const char *)m.normals.data, m.normals.count * sizeof(v3));
        s.append((const char *)m.colors.data, m.colors.count * sizeof(v4));
        s.append((const char *)m.indices.data, m.indices.count * sizeof(u32));
        return s;
    }
};

// Only vertex counts are compared, so the sphere can stay at the origin with an identity matrix
// while the crown sits at height 5. The 8 by 6 sphere has to match the segments the crown uses for
// its main sphere.
TEST(Geometry, CrownOfNoSatellitesIsItsMainSphere)
{
    RealBuilder crown(1), sphere(1);
    MeshBuilderPart leaf = qv_standard_part(0, 0x58B031);
    qv_prop_crown(&crown.b, &leaf, v3{0, 5, 0}, 2, 17, 0, 6);
    m4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
    mesh_builder_sphere(&sphere.b, &leaf, &m, 8, 6);
    EXPECT_GT(crown.vertices(0), 0u);
    EXPECT_EQ(crown.vertices(0), sphere.vertices(0));
    RealBuilder conifer(1);
    qv_prop_conifer(&conifer.b, &leaf, v3{0, 0, 0}, 1, 3, 0, 7);
    EXPECT_EQ(conifer.vertices(0), 0u);
}

TEST(Geometry, TwoMapBuildsAreByteIdentical)
{
    QvWorld w;
    qv_scenario_setup(&w, 1, 0, 0);
    RealBuilder one(20), two(20);
    qv_present_map_rows(&one.b, &w, 0, 12);
    // The same twelve rows in three bands of four must append to each slot in the same order as
    // the single pass; output that depended on where a band starts would change the bytes.
    for (u32 band : {0u, 4u, 8u}) qv_present_map_rows(&two.b, &w, band, band + 4);
    for (u32 slot : {(u32)QV_CELL_SLOT_PROPS, (u32)QV_CELL_SLOT_GREEN, (u32)QV_CELL_SLOT_GROUND}) {
        EXPECT_GT(one.vertices(slot), 0u) << slot;
        EXPECT_EQ(one.bytes(slot), two.bytes(slot)) << slot;
    }
}

TEST(Geometry, TwoTownBuildsAreByteIdentical)
{
    QvWorld w;
    qv_scenario_setup(&w, 1, 0, 0);
    QvLand land{};
    land.town_centre[0] = 120, land.town_centre[1] = 48;
    f32 bounds[QV_SCENE_MODELS][6];
    // The array starts uninitialised and ctx points at it, so each model needs a box here: x and z
    // from -1 to 1, y from 0 to 2.
    for (auto &b : bounds) b[0] = -1, b[1] = 0, b[2] = -1, b[3] = 1, b[4] = 2, b[5] = 1;
    u8 water[QV_ROWS][QV_COLS] = {};
    QvHeroProp prop{};
    prop.rotation[3] = 1, prop.scale[0] = 3, prop.column = 12, prop.row = 5, prop.position[0] = 100;
    QvTownContext ctx{};
    ctx.land = &land;
    ctx.props = &prop;
    ctx.prop_count = 1;
    ctx.model_bounds = bounds;
    ctx.cell_water_distance = water;
    ctx.office[3] = 8;
    std::string first[QV_TOWN_GROUPS];
    // The first run stores each group's bytes and the second, with a fresh builder and the same
    // calls in the same order, compares against them; state carried over between builds that
    // reached the output would show as a difference.
    for (u32 run = 0; run < 2; run++) {
        RealBuilder b(QV_TOWN_GROUPS);
        qv_town_garden(&b.b, &prop);
        qv_town_market_square(&b.b, v3{120, 0.6f, 48}, 0.5f);
        qv_town_school(&ctx, &w, &b.b);
        qv_town_bunting(&ctx, &w, &b.b, 146);
        qv_town_office_annex(&ctx, &b.b);
        qv_town_flood_marks(&ctx, &b.b);
        qv_town_burnt_slope(&ctx, &w, &b.b);
        qv_town_sandbags(&w, &b.b);
        for (u32 g = 0; g < QV_TOWN_GROUPS; g++) {
            if (run == 0) first[g] = b.bytes(g);
            else EXPECT_EQ(first[g], b.bytes(g)) << g;
        }
    }
    // Empty groups compare equal, so groups 6 and 7 are checked for content separately.
    EXPECT_FALSE(first[6].empty());
    EXPECT_FALSE(first[7].empty());
}

// What the review picture shows: pixels won by each slot, and pixels won by a triangle whose
// normal faces away from the eye (a surface seen from behind: flipped winding or normals).
struct Review {
    u32 pixels = 0;
    // Indexed by position in the caller's slot list, not by slot number, so a list may hold at
    // most 8 slots.
    u32 slot_pixels[8] = {};
    u32 seen_from_behind = 0;
};

// Draws the builder's slots from the south-east, above, lit from the sun, into a PNG for review.
Review draw_for_review(const RealBuilder &b, const u32 *slots, u32 count, const std::string &name, f32 cx, f32 cz,
                       f32 span)
{
    const int W = 960, H = 640;
    std::vector<u8> rgb(W * H * 3, 235);
    std::vector<f32> depth(W * H, 1e30f);
    // An owner of 0xFF marks background, which the count at the end skips.
    std::vector<u8> owner(W * H, 0xFF), behind(W * H, 0);
    const f32 yaw = 0.7f, pitch = 0.6f, scale = (f32)W / span;
    // Orthographic view: turn about (cx, cz) by yaw, tilt by pitch, and flip v because picture
    // rows run downwards. sz is the negated distance along eye, so a smaller value is nearer the
    // viewer.
    auto project = [&](v3 p, f32 *sx, f32 *sy, f32 *sz) {
        f32 x = p.x - cx, z = p.z - cz;
        f32 u = x * cosf(yaw) - z * sinf(yaw), w = x * sinf(yaw) + z * cosf(yaw);
        f32 v = p.y * cosf(pitch) - w * sinf(pitch);
        *sx = W * 0.5f + u * scale, *sy = H * 0.5f - v * scale, *sz = -(w * cosf(pitch) + p.y * sinf(pitch));
    };
    const v3 sun = {0.4f, 0.8f, 0.45f};
    const v3 eye = {sinf(yaw) * cosf(pitch), sinf(pitch), cosf(yaw) * cosf(pitch)};  // toward the viewer
    for (u32 k = 0; k < count; k++) {
        if (!b.b.slot_used[slots[k]]) continue;
        const PgMesh &m = b.b.slots[slots[k]];
        for (u32 t = 0; t + 2 < m.indices.count; t += 3) {
            f32 x[3], y[3], z[3];
            v3 col = {0, 0, 0}, n = {0, 0, 0};
            for (u32 i = 0; i < 3; i++) {
                u32 vi = m.indices.data[t + i];
                project(m.positions.data[vi], &x[i], &y[i], &z[i]);
                v4 c = m.colors.count > vi ? m.colors.data[vi] : v4{1, 1, 1, 1};
                col.x += c.x / 3, col.y += c.y / 3, col.z += c.z / 3;
                n.x += m.normals.data[vi].x, n.y += m.normals.data[vi].y, n.z += m.normals.data[vi].z;
            }
            f32 nl = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z) + 1e-6f;
            // The margin of -0.05 leaves surfaces seen nearly edge-on, up to about 93 degrees from
            // the eye, out of the count.
            const u8 away = (n.x * eye.x + n.y * eye.y + n.z * eye.z) / nl < -0.05f;
            f32 light = 0.45f + 0.55f * fmaxf(0.0f, (n.x * sun.x + n.y * sun.y + n.z * sun.z) / nl);
            u8 out[3];
            const f32 lin[3] = {col.x, col.y, col.z};
            for (u32 c = 0; c < 3; c++) out[c] = (u8)fminf(255.0f, 255.0f * powf(fmaxf(lin[c] * light, 0.0f), 1 / 2.2f));
            // The box is clamped to the picture so the writes below stay inside the buffers; for a
            // triangle wholly outside, the ends cross and the loops do not run.
            int x0 = (int)fmaxf(0, floorf(fminf(x[0], fminf(x[1], x[2])))), x1 = (int)fminf(W - 1, ceilf(fmaxf(x[0], fmaxf(x[1], x[2]))));
            int y0 = (int)fmaxf(0, floorf(fminf(y[0], fminf(y[1], y[2])))), y1 = (int)fminf(H - 1, ceilf(fmaxf(y[0], fmaxf(y[1], y[2]))));
            f32 area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
            if (fabsf(area) < 1e-6f) continue;
            for (int py = y0; py <= y1; py++)
                for (int px = x0; px <= x1; px++) {
                    f32 fx = px + 0.5f, fy = py + 0.5f;
                    // Barycentric weights; dividing by the signed area makes them positive inside
                    // the triangle for either winding.
                    f32 a = ((x[1] - fx) * (y[2] - fy) - (x[2] - fx) * (y[1] - fy)) / area;
                    f32 bb = ((x[2] - fx) * (y[0] - fy) - (x[0] - fx) * (y[2] - fy)) / area;
                    f32 c = 1 - a - bb;
                    if (a < 0 || bb < 0 || c < 0) continue;
                    f32 d = a * z[0] + bb * z[1] + c * z[2];
                    // At equal depth the triangle drawn first keeps the pixel, so the order of the
                    // slot list matters there.
                    if (d >= depth[py * W + px]) continue;
                    depth[py * W + px] = d;
                    owner[py * W + px] = (u8)k;
                    behind[py * W + px] = away;
                    memcpy(&rgb[(py * W + px) * 3], out, 3);
                }
        }
    }
    EXPECT_TRUE(png_write(test_output_dir() + "/scene/" + name, W, H, 3, rgb.data()));
    Review r;
    for (int i = 0; i < W * H; i++) {
        if (owner[i] == 0xFF) continue;
        r.pixels++;
        r.slot_pixels[owner[i]]++;
        r.seen_from_behind += behind[i];
    }
    return r;
}

// Every slot shows (at least 1% of the picture), the pieces fill a good part of it, and almost
// no surface in sight is seen from behind.
void expect_a_sound_picture(const Review &r, u32 slots, const char *what)
{
    // Must equal W times H in draw_for_review. That gives 614400 pixels, so the limits are more
    // than 76800 covered in total, more than 6144 per slot, and at most one in a thousand covered
    // pixels seen from behind.
    const u32 picture = 960 * 640;
    EXPECT_GT(r.pixels, picture / 8) << what;
    for (u32 k = 0; k < slots; k++) EXPECT_GT(r.slot_pixels[k], picture / 100) << what << ", slot " << k;
    EXPECT_LE(r.seen_from_behind, r.pixels / 1000) << what;
}

// The map cells and a few town pieces drawn for review; the pictures are checked too.
TEST(Geometry, PicturesForReview)
{
    QvWorld w;
    qv_scenario_setup(&w, 1, 0, 0);
    RealBuilder map(20);
    qv_present_map_rows(&map.b, &w, 0, 12);
    const u32 map_slots[3] = {QV_CELL_SLOT_PROPS, QV_CELL_SLOT_GREEN, QV_CELL_SLOT_GROUND};
    // (80, 48) is the middle of the 160 by 96 map. Turned by 0.7 it is about 184 units wide, which
    // fits the span of 200 at 4.8 pixels a unit.
    Review seen = draw_for_review(map, map_slots, 3, "map_cells.png", 80, 48, 200);
    expect_a_sound_picture(seen, 3, "map cells");

    QvLand land{};
    land.town_centre[0] = 120, land.town_centre[1] = 48;
    f32 bounds[QV_SCENE_MODELS][6];
    for (auto &bx : bounds) bx[0] = -1, bx[1] = 0, bx[2] = -1, bx[3] = 1, bx[4] = 2, bx[5] = 1;
    u8 water[QV_ROWS][QV_COLS] = {};
    QvTownContext ctx{};
    ctx.land = &land;
    ctx.model_bounds = bounds;
    ctx.cell_water_distance = water;
    ctx.office[0] = 20, ctx.office[1] = 0, ctx.office[2] = 0, ctx.office[3] = 8;
    RealBuilder town(QV_TOWN_GROUPS);
    // The pieces sit around the origin because the picture is centred there and spans 70 units, 35
    // to each side.
    qv_town_market_square(&town.b, v3{0, 0.5f, 0}, 0.2f);
    qv_town_office_annex(&ctx, &town.b);
    qv_town_house(&town.b, 5, v3{-14, 0, -14}, 0.0f, v3{6, 4, 5}, 0xC8684A, 0x3D6FB8);
    qv_prop_tree(&town.b, 5, v3{-20, 0, 6}, 1.2f, 0, 0.5f, 3);
    qv_prop_tree(&town.b, 5, v3{-24, 0, 10}, 1.2f, 1, 0.5f, 4);
    qv_prop_dead_tree(&town.b, 5, v3{-20, 0, 14}, 1.2f, 5);
    const u32 town_slots[3] = {1, 4, 5};
    seen = draw_for_review(town, town_slots, 3, "town_pieces.png", 0, 0, 70);
    expect_a_sound_picture(seen, 3, "town pieces");
}

} // namespace
