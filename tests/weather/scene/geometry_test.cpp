// The builders through the real mesh builder: vertex counts and byte-identical rebuilds.
#include <gtest/gtest.h>

#include <string>

#include "lib/memory.h"
#include "weather/present/qv_present_builders.h"
#include "weather/present/qv_present_cells.h"
#include "weather/rules/qv_scenario.h"

namespace {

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
    u32 vertices(u32 slot) const { return b.slot_used[slot] ? b.slots[slot].positions.count : 0; }
    // Positions, normals, colours and indices of a slot as bytes.
    std::string bytes(u32 slot) const
    {
        if (!b.slot_used[slot]) return {};
        const PgMesh &m = b.slots[slot];
        std::string s((const char *)m.positions.data, m.positions.count * sizeof(v3));
        s.append((const char *)m.normals.data, m.normals.count * sizeof(v3));
        s.append((const char *)m.colors.data, m.colors.count * sizeof(v4));
        s.append((const char *)m.indices.data, m.indices.count * sizeof(u32));
        return s;
    }
};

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
    EXPECT_FALSE(first[6].empty());
    EXPECT_FALSE(first[7].empty());
}

} // namespace
