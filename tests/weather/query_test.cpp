// World queries: clouds by id and label, farmland under a cloud, order equality, wind.
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"

#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <string>

namespace {

std::unique_ptr<QvWorld> parade()
{
    std::unique_ptr<QvWorld> w(new QvWorld{});
    qv_scenario_setup(w.get(), 0, 0, 1);
    return w;
}

} // namespace

TEST(query, clouds_by_id_and_label)
{
    auto w = parade();
    qv_spawn_cloud(w.get(), 5.0f, 5.0f, 2.0f, 100.0f, 0.8f, 0.0f, 0.0f);  // id 1, slot 1
    w->clouds[1].label = 7;
    EXPECT_EQ(qv_cloud_by_id(w.get(), 1), &w->clouds[1]);
    EXPECT_EQ(qv_cloud_slot_of(w.get(), 7), 1);
    EXPECT_EQ(qv_cloud_slot_of(w.get(), 1), -1);
    EXPECT_EQ(qv_cloud_by_id(w.get(), 2), nullptr);
    // A cloud that left keeps its values but is no longer found.
    w->clouds[0].active = 0;
    EXPECT_EQ(qv_cloud_by_id(w.get(), 0), nullptr);
    EXPECT_EQ(qv_cloud_slot_of(w.get(), 0), -1);
}

TEST(query, farm_tiles_under_a_cloud)
{
    auto w = parade();
    QvCloud c{};
    c.radius = 1.0f;
    c.x = 5.5f;  // centre of farm cell (5, 7); its four neighbours are farms too
    c.y = 7.5f;
    EXPECT_EQ(qv_cloud_farm_tiles(w.get(), &c), 1u);
    c.radius = 1.3f;  // 0.64 * 1.69 = 1.08 > 1: the neighbours join
    EXPECT_EQ(qv_cloud_farm_tiles(w.get(), &c), 5u);
    c.x = 40.0f;
    EXPECT_EQ(qv_cloud_farm_tiles(w.get(), &c), 0u);

    // The limit is 0.64 x (radius squared): 4 exactly for radius 2.5. A farm cell whose squared
    // distance rounds to the float just below 4 lies within it.
    std::unique_ptr<QvWorld> one(new QvWorld{});
    one->cells.kind[5][10] = QV_TILE_FARM;
    c.radius = 2.5f;
    c.x = 0x1.100002p+3f;  // (10.5 - x)^2 + (5.5 - y)^2 == nextafterf(4, 0)
    c.y = 0x1.601e78p+2f;
    f32 dx = 10.5f - c.x, dy = 5.5f - c.y;
    ASSERT_EQ(dx * dx + dy * dy, nextafterf(4.0f, 0.0f));
    EXPECT_EQ(qv_cloud_farm_tiles(one.get(), &c), 1u);
}

TEST(query, farm_weight_over_the_rain_box)
{
    auto w = parade();
    QvCloud c{};
    c.radius = 1.0f;
    c.x = 5.5f;
    c.y = 7.5f;
    EXPECT_EQ(qv_cloud_farm_weight(w.get(), &c), 1.0f);  // neighbours sit at the radius: weight 0
    c.radius = 2.0f;
    // Centre 1, four neighbours at d 1 (0.5 each), four diagonals at d 1.414 (0.29 each), where
    // the box cells are farms.
    f32 expected = 0.0f;
    for (int r = 5; r <= 9; r++) {
        for (int col = 3; col <= 7; col++) {
            if (w->cells.kind[r][col] != QV_TILE_FARM) continue;
            f32 dx = (f32)col + 0.5f - c.x, dy = (f32)r + 0.5f - c.y;
            f32 v = 1.0f - sqrtf(dx * dx + dy * dy) / 2.0f;
            expected += v > 0.0f ? v : 0.0f;
        }
    }
    EXPECT_EQ(qv_cloud_farm_weight(w.get(), &c), expected);
    EXPECT_GT(expected, 3.0f);
    struct Off {
        f32 x, y;
    } offs[] = {{-10.0f, 5.0f}, {30.0f, 5.0f}, {5.0f, -10.0f}, {5.0f, 30.0f}, {NAN, 5.0f}, {1e30f, 5.0f}};
    for (const Off &o : offs) {
        c.x = o.x;
        c.y = o.y;
        EXPECT_EQ(qv_cloud_farm_weight(w.get(), &c), 0.0f) << o.x << "," << o.y;
    }
}

TEST(query, order_equality_is_field_by_field)
{
    QvOrder a{3, 0, 1.5f, 2.5f, 0.0f, 0.0f};
    QvOrder b = a;
    EXPECT_TRUE(qv_order_equal(&a, &b));
    b.dir_y = -0.0f;  // equal as numbers
    EXPECT_TRUE(qv_order_equal(&a, &b));
    b = a;
    b.cloud = 1;
    EXPECT_FALSE(qv_order_equal(&a, &b));
    b = a;
    b.aim_x = 1.5000001f;
    EXPECT_FALSE(qv_order_equal(&a, &b));
    b = a;
    b.aim_y = NAN;
    a.aim_y = NAN;
    EXPECT_FALSE(qv_order_equal(&a, &b));  // NaN never equals: such orders are refused at filing
}

TEST(query, wind_adds_reaching_gusts_to_the_base)
{
    auto w = parade();
    f32 wx, wy;
    qv_wind_at(w.get(), 3.0f, 3.0f, &wx, &wy);
    EXPECT_EQ(wx, 0.05f);
    EXPECT_EQ(wy, 0.0f);
    w->gusts[4] = QvGust{1, 3.0f, 3.0f, 2.5f, 0.0f, 1.0f, 0.25f, 500};
    qv_wind_at(w.get(), 3.0f, 3.0f, &wx, &wy);
    EXPECT_EQ(wx, 0.05f);
    EXPECT_EQ(wy, 0.25f);
    qv_wind_at(w.get(), 4.0f, 3.0f, &wx, &wy);  // d 1: 0.25 - 1 * 0.1
    EXPECT_FLOAT_EQ(wy, 0.15f);
    qv_wind_at(w.get(), 5.5f, 3.0f, &wx, &wy);  // at the radius: no effect
    EXPECT_EQ(wy, 0.0f);
    w->gusts[4].active = 0;
    qv_wind_at(w.get(), 3.0f, 3.0f, &wx, &wy);
    EXPECT_EQ(wy, 0.0f);
}

// Clouds that come in on a storm bulletin are storms; the set-up's clouds, late cells, small
// clouds and clouds placed by hand are clouds. Each case file's shift is run to its end.
TEST(query, storms_are_the_clouds_of_storm_bulletins)
{
    struct Case {
        u32 case_file;
        const char *kinds; // by label from A: 's' storm, 'c' cloud
    } cases[] = {
        {0, "csc"},  // The Parade: Cloud A, the storm front, a late cell
        {1, "cssc"}, // Flash Flood Friday: a train of two storms and a late cell before the flood ends it
        {3, "ccc"},  // Dry Spell: small clouds only
    };
    for (const Case &k : cases) {
        std::unique_ptr<QvWorld> w(new QvWorld{});
        qv_scenario_setup(w.get(), k.case_file, 0, 1);
        EXPECT_FALSE(qv_cloud_is_storm(w.get(), 1)) << "a cloud not yet formed";
        for (u32 t = 0; t < QV_SHIFT_TICKS && w->outcome == 0; t++) qv_sim_tick(w.get());
        std::string got;
        for (i32 label = 0; label < w->next_cloud_id; label++) got += qv_cloud_is_storm(w.get(), label) ? 's' : 'c';
        EXPECT_EQ(got, k.kinds) << "case file " << k.case_file;
        i32 hand = qv_spawn_cloud(w.get(), 5, 5, 1, 100, 0.8f, 0, 0) >= 0 ? w->next_cloud_id - 1 : -1;
        if (hand >= 0) {
            EXPECT_FALSE(qv_cloud_is_storm(w.get(), hand)) << "a cloud placed by hand";
        }
    }
}
