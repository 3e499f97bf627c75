// The left column's goal panels and the notices on a running shift: goal states and closing
// verdicts, the rain receipt, the gauge card, the compact cards, the status strip and the
// urgent notices.
#include "support/desk_session.h"
#include "support/objectives.h"

#include <gtest/gtest.h>

#include <math.h>

#include <string>

// The colour of the first text run that begins with t (a wrapped text's first line); alpha 0
// when there is none.
static LayoutColor color_of(HudSession &s, const std::string &t)
{
    const UISystem *ui = s.ui();
    for (i32 i = 0; i < ui->commands.length; i++) {
        const LayoutRenderCommand &c = ui->commands.internal_array[i];
        if (c.command_type != LAYOUT_COMMAND_TEXT) continue;
        const LayoutStringSlice &sl = c.render_data.text.string_contents;
        if (std::string(sl.chars, (size_t)sl.length).rfind(t, 0) == 0) return c.render_data.text.text_color;
    }
    return LayoutColor{};
}

class DeskGoals : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        g().world.gauge = 50;
        g().world.peak_gauge = 50;
        desk_set_farms(g(), 40);
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    bool has(const std::string &t) { return desk_has(s, t); }
    // A previewed order whose forecasts are all current at this tick.
    void preview_current()
    {
        QvOrder o{QV_ORDER_GUST, -1, 5, 5, 1, 0};
        g().pending_order = o;
        g().forecast_requested = 1;
        u32 t = g().world.tick;
        for (QvForecast *f : {&g().near, &g().near_order, &g().closing_free, &g().closing_order}) {
            f->complete = 1;
            f->start_tick = t;
        }
        g().near_order.has_order = g().closing_order.has_order = 1;
        g().near_order.order = g().closing_order.order = o;
        g().near_order_stamp = g().pair_published_stamp = g().order_stamp;
    }
    HudSession s{0};
};

TEST_F(DeskGoals, EmptyPanelsKeepTheirFrame)
{
    desk_goals(g(), {});
    s.frame();
    for (const char *t : {"GOALS", "NOW", "AT CLOSING", "River gauge 50 / flood at 100", "MORE  C"}) EXPECT_TRUE(has(t)) << t;
    h().desk.more_view = 1;
    s.frame(2);
    for (const char *t : {"LIVE CONDITIONS", "Approval goals \xC2\xB7 judged at closing", "RIVER GAUGE", "50 / 140",
                          "Flood line at 100", "SAFE", "AT CLOSING, NO NEW ORDERS"})
        EXPECT_TRUE(has(t)) << t;
}

TEST_F(DeskGoals, GuideHoldsAllButTheFarms)
{
    h().coach.step = QV_COACH_STEP_GRAB_WIND;
    h().coach.stage = 1;
    struct Case {
        std::initializer_list<QvObjective> goals;
        const char *footnote;
    } cases[] = {
        {{k_farms60, k_town80, k_bridge60}, "+ 2 more goals after your first rain"},
        {{k_town80, k_farms60, k_bridge60, k_forest50}, "+ 3 more goals after your first rain"},
    };
    for (const Case &c : cases) {
        desk_goals(g(), c.goals);
        s.frame(2);
        EXPECT_TRUE(has("Farms")) << c.footnote;
        EXPECT_FALSE(has("Town")) << c.footnote;
        EXPECT_FALSE(has("MORE")) << c.footnote;
        EXPECT_FALSE(has("...")) << c.footnote;
        EXPECT_FALSE(has("flood at 100")) << c.footnote;
        EXPECT_TRUE(has(c.footnote));
    }
}

TEST_F(DeskGoals, StatesVerdictsAndTheGaugeLine)
{
    desk_goals(g(), {k_farms60, k_town80, k_bridge60});
    g().world.town_health = 70;
    g().world.bridge_health = 90;
    s.frame();
    EXPECT_TRUE(color_is(color_of(s, "70%"), 228, 92, 80));  // health below its floor cannot recover
    EXPECT_TRUE(color_is(color_of(s, "40%"), 240, 200, 112)); // farms below can still recover
    EXPECT_TRUE(color_is(color_of(s, "90%"), 128, 212, 156));
    EXPECT_TRUE(has("..."));
    EXPECT_TRUE(has("River gauge 50 / flood at 100"));
    EXPECT_TRUE(color_is(color_of(s, "AT CLOSING"), 176, 194, 202));

    // The standing closing forecast: the farms miss; town lost; the bridge passes.
    g().closing = QvForecast{};
    g().closing.complete = 1;
    g().closing.fail_bits = 0x1;
    g().closing.goal_values[0] = 58;
    g().closing.goal_values[1] = 70;
    g().closing.goal_values[2] = 88;
    g().world.stats.goal_fail_bits = 0x2;
    s.frame();
    EXPECT_TRUE(has("58% MISS"));
    EXPECT_TRUE(has("70% LOST"));
    EXPECT_TRUE(has("88% PASS"));
    EXPECT_FALSE(has("At closing: with the order you preview"));

    // A previewed order's closing pair is current: its verdicts and the amber header.
    preview_current();
    g().closing_order.goal_values[0] = 63;
    g().closing_order.goal_values[2] = 88;
    s.frame();
    EXPECT_TRUE(has("63% PASS"));
    EXPECT_TRUE(has("At closing: with the order you preview"));
    EXPECT_TRUE(color_is(color_of(s, "AT CLOSING"), 240, 200, 112));

    // Gauge line colours, then a limit goal removes the line.
    g().world.gauge = 95;
    s.frame();
    EXPECT_TRUE(color_is(color_of(s, "River gauge"), 236, 152, 92));
    g().world.gauge = 100;
    s.frame();
    EXPECT_TRUE(color_is(color_of(s, "River gauge"), 228, 92, 80));
    desk_goals(g(), {k_farms60, k_peak125, k_peak125});
    s.frame();
    EXPECT_FALSE(has("flood at 100"));
}

TEST_F(DeskGoals, RainReceiptCountsWholePoints)
{
    desk_goals(g(), {k_farms60});
    struct Case {
        f32 rise;
        const char *want;
    } cases[] = {{1.4f, "+1 pt since your rain"},
                 {1.6f, "+2 pts since your rain"},
                 // 38.5 read 39% when the rain was filed: one point to 40%, not the 1.5 between them.
                 {1.5f, "+1 pt since your rain"},
                 {0.9f, nullptr}};
    for (const Case &c : cases) {
        h().desk.last_order_kind = QV_ORDER_RAIN;
        h().desk.since_last_order = 10;
        h().desk.moisture_at_order = 40 - c.rise;
        s.frame(20); // the strip springs in
        if (c.want) EXPECT_TRUE(has(c.want)) << c.rise;
        else EXPECT_FALSE(has("since your rain")) << c.rise;
    }
    h().desk.moisture_at_order = 38;
    s.frame(20);
    ASSERT_TRUE(has("+2 pts since your rain"));
    h().desk.since_last_order = 45.5f;
    s.frame();
    EXPECT_FALSE(has("since your rain"));
    h().desk.since_last_order = 10;
    h().coach.step = QV_COACH_STEP_RAIN_FALLS;
    s.frame();
    EXPECT_FALSE(has("since your rain"));
}

TEST_F(DeskGoals, GaugeCardStandsWhereTheLimitGoalIs)
{
    h().desk.more_view = 1;
    desk_goals(g(), {k_town80, k_bridge60, k_peak125, k_peak125});
    s.frame(2);
    std::string t = desk_joined(s);
    size_t town = t.find("TOWN HEALTH"), bridge = t.find("BRIDGE HEALTH"), gauge = t.find("RIVER GAUGE (PEAK LIMIT)");
    ASSERT_NE(gauge, std::string::npos);
    EXPECT_LT(town, bridge);
    EXPECT_LT(bridge, gauge);
    EXPECT_EQ(t.find("RIVER GAUGE", gauge + 1), std::string::npos); // one card for two limits
    EXPECT_TRUE(has("Peak 50 \xC2\xB7 required limit 125"));

    desk_goals(g(), {k_farms60, k_town80, k_bridge60});
    s.frame();
    t = desk_joined(s);
    EXPECT_LT(t.find("FARM MOISTURE"), t.find("RIVER GAUGE"));
    EXPECT_LT(t.find("RIVER GAUGE"), t.find("TOWN HEALTH"));
}

TEST_F(DeskGoals, GaugeChips)
{
    h().desk.more_view = 1;
    struct Case {
        bool limit;
        f32 gauge, peak;
        const char *chip;
    } cases[] = {
        {false, 90, 90, "SAFE"},         {false, 90.5f, 90.5f, "! NEAR FLOOD"}, {false, 100, 100, "! FLOODING"},
        {true, 80, 120, "MEETS NOW"},    {true, 80, 126, "! LIMIT BROKEN"},     {true, 101, 126, "! LIMIT BROKEN"},
    };
    for (const Case &c : cases) {
        if (c.limit) desk_goals(g(), {k_peak125});
        else desk_goals(g(), {k_town80});
        g().world.gauge = c.gauge;
        g().world.peak_gauge = c.peak;
        s.frame(2);
        EXPECT_TRUE(has(c.chip)) << c.gauge << " " << c.peak;
    }
}

TEST_F(DeskGoals, CompactCardsCarryTheirVerdicts)
{
    s.resize(1280, 720);
    h().text_size = 3;
    h().desk.more_view = 1;
    g().world.town_health = 90;
    struct Case {
        QvObjective goal;
        u32 fail_bits;
        f32 closing;
        const char *want;
    } cases[] = {{k_farms60, 0x1, 58, "at closing 58% MISSES"}, {k_town80, 0, 90, "at closing 90% PASSES"}};
    for (const Case &c : cases) {
        desk_goals(g(), {c.goal});
        g().closing = QvForecast{};
        s.frame(2);
        EXPECT_TRUE(has("at closing: updating"));
        EXPECT_FALSE(has("AT CLOSING, NO NEW ORDERS"));
        EXPECT_TRUE(has("Now \xC2\xB7 at closing with no new orders"));
        g().closing.complete = 1;
        g().closing.fail_bits = c.fail_bits;
        g().closing.goal_values[0] = c.closing;
        s.frame();
        EXPECT_TRUE(has(c.want)) << c.want;
    }
}

TEST_F(DeskGoals, PreviewMovesTheProjectionToTheForecastPanel)
{
    h().desk.more_view = 1;
    desk_goals(g(), {k_farms60});
    g().closing = QvForecast{};
    g().closing.complete = 1;
    g().closing.goal_values[0] = 61;
    s.frame();
    EXPECT_TRUE(has("Farms min 60% 61% PASSES"));

    preview_current();
    g().closing_order.goal_values[0] = 64;
    s.frame();
    EXPECT_TRUE(has("At closing: compared in the forecast panel"));
    EXPECT_FALSE(has("AT CLOSING, NO NEW ORDERS"));
    // At the guide's stage 2 the projection stays, with the order's numbers.
    h().coach.step = QV_COACH_STEP_TAKE_RAIN;
    h().coach.stage = 2;
    s.frame();
    EXPECT_TRUE(has("WITH THIS ORDER"));
    EXPECT_TRUE(has("Farms min 60% 64% PASSES"));
    h().coach.step = QV_COACH_STEP_NONE;

    // LESS brings the goals list back on the next frame.
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_EXPAND)));
    EXPECT_EQ(h().desk.more_view, 0u);
    s.frame();
    EXPECT_TRUE(has("GOALS"));
    EXPECT_FALSE(has("LIVE CONDITIONS"));
}

TEST_F(DeskGoals, StatusStripChips)
{
    s.resize(1280, 720);
    h().text_size = 3;
    h().desk.more_view = 1;
    desk_goals(g(), {k_farms60, k_town80, k_bridge60, {QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100}});
    g().world.town_health = 70;
    g().world.bridge_health = 50;
    g().world.peak_gauge = 104;
    g().world.stats.goal_fail_bits = 0x2;
    s.frame(4); // the column overflows, the strip comes on
    ASSERT_EQ(h().layout.live_strip_on, 1u);
    std::string t = desk_joined(s);
    size_t strip = t.find("LIVE STATUS \xC2\xB7 EVERY GOAL");
    ASSERT_NE(strip, std::string::npos);
    for (const char *row : {"Farms 40% BELOW", "Town 70% LOST", "Bridge 50% ! DANGER", "River peak 104 ! OVER"})
        EXPECT_NE(t.find(row, strip), std::string::npos) << row;
    EXPECT_TRUE(color_is(color_of(s, "BELOW"), 240, 200, 112));

    g().world.stats.goal_fail_bits = 0xA;
    desk_set_farms(g(), 61);
    s.frame();
    t = desk_joined(s);
    EXPECT_NE(t.find("River peak 104 LOST"), std::string::npos);
    EXPECT_NE(t.find("Farms 61% OK"), std::string::npos);
}

// The gauge bar's two limit markers float on the bar: scrolled out of the column with it, they
// must not be drawn over what lies outside the column (the map, the top bar). What a marker
// paints is its box cut by the scissors around it in the command list.
TEST_F(DeskGoals, GaugeMarkersStayInsideTheScrolledColumn)
{
    s.resize(1280, 720);
    h().text_size = 3;
    h().desk.more_view = 1;
    desk_goals(g(), {k_peak125, k_town80, k_bridge60, k_farms60});
    g().world.gauge = 80;
    g().world.peak_gauge = 80;
    s.frame(4);
    const f32 scale = qv_hud_scale(1280, 720, 3).ui_scale;
    auto marker = [&](const LayoutBoundingBox &b) {
        return fabsf(b.width - 3 * scale) < 0.01f && fabsf(b.height - 17 * scale) < 0.01f;
    };
    QvHudRect column{};
    ASSERT_TRUE(s.box(qv_hud_id("QvLeftColumn"), &column));
    // Scroll until the gauge card's bar (its two markers) has left the column.
    s.move(column.x + column.width / 2, column.y + column.height / 2);
    u32 markers = 0, left = 0, outside = 0;
    for (u32 step = 0; step < 60 && left == 0; step++) {
        s.wheel(-2);
        s.frame();
        ASSERT_TRUE(s.box(qv_hud_id("QvLeftColumn"), &column));
        markers = left = outside = 0;
        LayoutBoundingBox scissors[32];
        u32 depth = 0;
        const UISystem *ui = s.ui();
        for (i32 i = 0; i < ui->commands.length; i++) {
            const LayoutRenderCommand &c = ui->commands.internal_array[i];
            if (c.command_type == LAYOUT_COMMAND_SCISSOR_START && depth < 32) {
                LayoutBoundingBox b = c.bounding_box;
                if (depth) {
                    const LayoutBoundingBox &o = scissors[depth - 1];
                    f32 x0 = fmaxf(b.x, o.x), y0 = fmaxf(b.y, o.y);
                    f32 x1 = fminf(b.x + b.width, o.x + o.width), y1 = fminf(b.y + b.height, o.y + o.height);
                    b = LayoutBoundingBox{x0, y0, fmaxf(x1 - x0, 0), fmaxf(y1 - y0, 0)};
                }
                scissors[depth++] = b;
            } else if (c.command_type == LAYOUT_COMMAND_SCISSOR_END && depth) {
                depth--;
            } else if (c.command_type == LAYOUT_COMMAND_RECTANGLE && marker(c.bounding_box)) {
                markers++;
                f32 y0 = c.bounding_box.y, y1 = c.bounding_box.y + c.bounding_box.height;
                left += y1 <= column.y || y0 >= column.y + column.height; // its bar scrolled away
                if (depth) {
                    y0 = fmaxf(y0, scissors[depth - 1].y);
                    y1 = fminf(y1, scissors[depth - 1].y + scissors[depth - 1].height);
                }
                if (y1 > y0 && (y0 < column.y - 0.5f || y1 > column.y + column.height + 0.5f)) outside++;
            }
        }
    }
    EXPECT_GE(markers, 2u); // the flood line and the limit
    EXPECT_GT(left, 0u);    // a bar has left the column
    EXPECT_EQ(outside, 0u);
}

// ---- notices ----

TEST_F(DeskGoals, NoticesOnlyWhenSomethingIsWrong)
{
    desk_goals(g(), {k_farms60, k_town80, k_forest50});
    g().world.town_health = 100;
    g().world.readings.forest_preserved = 90;
    s.frame(2);
    EXPECT_FALSE(has("URGENT"));
    EXPECT_EQ(h().panel_mask & (1u << QV_PANEL_NOTICES), 0u);

    // Four problems: the town failing, farms late, the gauge near flood and a fire; the fire goes.
    g().world.town_health = 70;
    g().world.tick = 3000;
    g().world.gauge = 95;
    g().world.readings.burning = 3;
    s.frame();
    EXPECT_NE(h().panel_mask & (1u << QV_PANEL_NOTICES), 0u);
    EXPECT_TRUE(has("URGENT \xC2\xB7 MOST IMPORTANT FIRST"));
    EXPECT_TRUE(has("Town below 80% \xC2\xB7 goal failing now"));
    EXPECT_TRUE(has("Farms need 20 more points \xC2\xB7 1:00 left"));
    EXPECT_TRUE(has("River at 95 \xC2\xB7 floods at 100"));
    EXPECT_FALSE(has("Active fire"));
    g().world.stats.goal_fail_bits = 0x2;
    g().world.gauge = 50;
    s.frame();
    EXPECT_TRUE(has("Town below 80% \xC2\xB7 cannot recover"));
    EXPECT_TRUE(has("Active fire: 3 tiles burning \xC2\xB7 forest goal at stake"));
    g().world.readings.burning = 1; // one tile is one tile
    s.frame();
    EXPECT_TRUE(has("Active fire: 1 tile burning \xC2\xB7 forest goal at stake")) << desk_joined(s);
}

TEST_F(DeskGoals, NoticeWordingAtTheEdges)
{
    desk_goals(g(), {k_farms60, {QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100}});
    desk_set_farms(g(), 56);
    struct Case {
        u32 tick;
        f32 gauge, peak;
        const char *want, *absent;
    } cases[] = {
        {2700, 50, 50, nullptr, "Farms need"}, // exactly 90 s left is not late
        {2701, 50, 50, "Farms need 4 more points \xC2\xB7 1:30 left", nullptr},
        {3600, 50, 50, "Farms need 4 more points \xC2\xB7 0:00 left", nullptr},
        {1000, 90, 90, nullptr, "floods at 100"},
        {1000, 91, 91, "River at 91 \xC2\xB7 floods at 100", nullptr},
        {1000, 100, 100, "River is flooding: the bridge is taking damage", nullptr},
        {1000, 80, 104, "River peak passed 100 \xC2\xB7 goal already missed", nullptr},
    };
    for (const Case &c : cases) {
        g().world.tick = c.tick;
        g().world.gauge = c.gauge;
        g().world.peak_gauge = c.peak;
        s.frame();
        if (c.want) {
            EXPECT_TRUE(has(c.want)) << c.tick << " " << c.gauge;
        } else {
            EXPECT_FALSE(has(c.absent)) << c.tick << " " << c.gauge;
        }
    }
    // Under half a point short is still a point short; and farms short now that the closing
    // forecast passes (the goals panel's AT CLOSING says PASS) are not late.
    desk_set_farms(g(), 59.6f);
    g().world.tick = 3000;
    g().world.gauge = g().world.peak_gauge = 50;
    s.frame();
    EXPECT_TRUE(has("Farms need 1 more point \xC2\xB7 1:00 left"));
    g().closing = QvForecast{};
    g().closing.complete = 1;
    g().closing.start_tick = g().world.tick;
    g().closing.goal_values[0] = 61;
    s.frame();
    EXPECT_TRUE(has("61% PASS"));
    EXPECT_FALSE(has("Farms need"));
    g().closing.fail_bits = 0x1;
    s.frame();
    EXPECT_TRUE(has("Farms need 1 more point"));

    desk_goals(g(), {k_town80});
    g().world.town_health = 100;
    g().world.readings.burning = 2;
    s.frame();
    EXPECT_TRUE(has("Active fire: 2 tiles burning \xC2\xB7 forest only, not a goal"));
}

// A reading under one unit on the failing side of its goal reads with the verdict's sign in the
// shift as in the review ("<60%", ">125"), never rounded onto the goal.
TEST_F(DeskGoals, ANearMissNeverReadsAsTheGoal)
{
    h().desk.more_view = 1;
    desk_goals(g(), {k_farms60, k_peak125});
    desk_set_farms(g(), 59.7f);
    g().world.gauge = 120;
    g().world.peak_gauge = 125.4f;
    g().closing = QvForecast{};
    g().closing.complete = 1;
    g().closing.fail_bits = 0x3;
    g().closing.goal_values[0] = 59.6f;
    g().closing.goal_values[1] = 125.3f;
    s.frame(2);
    EXPECT_TRUE(has("Peak >125 \xC2\xB7 required limit 125")) << desk_joined(s);
    EXPECT_TRUE(has("FARM MOISTURE <60%")) << desk_joined(s);
    EXPECT_TRUE(has("min 60% <60% MISSES")) << desk_joined(s);
    EXPECT_TRUE(has("max 125 >125 MISSES")) << desk_joined(s);
}

// A reading beside a medal mark it misses (SHIFT 001's COMMENDED asks for the farms at 65%) never
// reads as the mark, now or at closing, as the review's rows read it; the verdict is the goal's.
TEST_F(DeskGoals, AReadingUnderAMedalMarkNeverReadsAsTheMark)
{
    h().desk.more_view = 1;
    desk_goals(g(), {k_farms60});
    struct Case {
        f32 reading;
        const char *shown;
    } cases[] = {{64.8f, "64.8%"}, {64.96f, "<65%"}, {64.4f, "64%"}, {65.2f, "65%"}};
    for (const Case &c : cases) {
        desk_set_farms(g(), c.reading);
        g().closing = QvForecast{};
        g().closing.complete = 1;
        g().closing.goal_values[0] = c.reading;
        s.frame(2);
        EXPECT_TRUE(has(std::string(c.shown) + " PASS")) << c.reading << ": " << desk_joined(s);
        bool now = false;
        for (const std::string &t : s.texts()) now = now || t == c.shown;
        EXPECT_TRUE(now) << c.reading << ": " << desk_joined(s);
    }
}
