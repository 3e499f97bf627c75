// The forecast panel on a running shift: its states (no preview, pending, matched, the aim
// moved), the coach's hold, the narrow form, gauge rows, warnings, the route block, the map key
// and its toggle, and the compare table. Records are written by hand; the forecasts get one
// tick of work a frame, so they stay as written.
#include "support/desk_session.h"
#include "weather/hud/qv_hud_forecast.h"
#include "support/objectives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct PanelText {
    std::string text;
    LayoutColor color;
};

// The text runs drawn inside the forecast panel's box, in drawing order.
static std::vector<PanelText> panel_texts(HudSession &s)
{
    std::vector<PanelText> out;
    QvHudRect p;
    if (!s.box(qv_hud_id("QvForecast"), &p)) return out;
    const UISystem *ui = s.ui();
    for (i32 i = 0; i < ui->commands.length; i++) {
        const LayoutRenderCommand &c = ui->commands.internal_array[i];
        if (c.command_type != LAYOUT_COMMAND_TEXT) continue;
        const LayoutBoundingBox &b = c.bounding_box;
        if (b.x < p.x || b.y < p.y || b.x >= p.x + p.width || b.y >= p.y + p.height) continue;
        const LayoutStringSlice &sl = c.render_data.text.string_contents;
        out.push_back({std::string(sl.chars, (size_t)sl.length), c.render_data.text.text_color});
    }
    return out;
}

static std::string joined(const std::vector<PanelText> &t)
{
    std::string out;
    for (const PanelText &p : t) out += p.text + " ";
    return out;
}

class ForecastPanel : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        qv_hud_panels.forecast = qv_hud_forecast;
        g().world.gauge = 50;
        g().world.peak_gauge = 50;
        h().desk.more_view = 1;
        desk_set_farms(g(), 40);
        desk_goals(g(), {k_farms60, k_town80});
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    std::string text()
    {
        texts = panel_texts(s);
        return joined(texts);
    }
    bool has(const std::string &t) { return text().find(t) != std::string::npos; }
    LayoutColor color(const std::string &prefix)
    {
        for (const PanelText &p : panel_texts(s))
            if (p.text.rfind(prefix, 0) == 0) return p.color;
        return LayoutColor{};
    }
    QvHudRect panel()
    {
        QvHudRect b{};
        s.box(qv_hud_id("QvForecast"), &b);
        return b;
    }
    // A rain order on the first cloud, aimed with the tool in hand and previewed.
    // A rain order on the nth active cloud, pinned as the preview.
    QvOrder aim(u32 nth = 0)
    {
        i32 id = -1;
        for (const QvCloud &c : g().world.clouds)
            if (c.active && nth-- == 0) {
                id = c.id;
                break;
            }
        EXPECT_NE(id, -1);
        QvOrder o{QV_ORDER_RAIN, id, 0, 0, 0, 0};
        g().preview_active = QV_TOOL_RAIN;
        qv_hud_pin_order(&h(), &g(), &o);
        return o;
    }
    // The 30-second pair current for the pending order.
    void pair_ready()
    {
        u32 t = g().world.tick;
        for (QvForecast *f : {&g().near, &g().near_order}) {
            f->complete = 1;
            f->start_tick = t;
        }
        g().near_order.has_order = 1;
        g().near_order.order = g().pending_order;
        g().near_order_stamp = g().order_stamp;
    }
    void closing_pair_ready()
    {
        u32 t = g().world.tick;
        for (QvForecast *f : {&g().closing_free, &g().closing_order}) {
            f->complete = 1;
            f->start_tick = t;
        }
        g().closing_order.has_order = 1;
        g().closing_order.order = g().pending_order;
        g().pair_published_stamp = g().order_stamp;
    }
    HudSession s{1};
    std::vector<PanelText> texts;
};

// The wide panel is 344 unless its change columns' head "WITH ORDER" (13 px) needs more: then it
// widens by what the two columns add. The session's text is 1 px wide per pixel of size.
static const f32 k_wide_panel = 344 + 2 * (13 * 10 - 94);

TEST_F(ForecastPanel, StatesFromNoPreviewToTheAimMoving)
{
    s.frame();
    std::string t = text();
    EXPECT_EQ(t.find("PREVIEW"), std::string::npos);
    EXPECT_EQ(t.find("UPDATING"), std::string::npos);
    EXPECT_NE(t.find("Pick a tool (1 Rain, 2 Wind, 3 Sun) and a target to compare outcomes."), std::string::npos);
    EXPECT_NE(t.find("FORECAST \xC2\xB7 IN 30 S"), std::string::npos);
    EXPECT_NE(t.find("WITH ORDER"), std::string::npos);
    EXPECT_FLOAT_EQ(panel().width, k_wide_panel);
    EXPECT_TRUE(h().panel_mask & (1u << QV_PANEL_FORECAST));

    // Pending: the game has begun the pair; its progress shows.
    aim();
    s.frame();
    g().proj_near_order.done = 111;
    g().proj_near.done = 111;
    g().proj_near_order.total = g().proj_near.total = 300;
    s.frame(); // one more tick of work: 223 of 600
    t = text();
    EXPECT_NE(t.find("UPDATING"), std::string::npos);
    EXPECT_NE(t.find("WITH RAIN"), std::string::npos);
    EXPECT_NE(t.find("Updating the forecast for this order (37%)... it can be confirmed once shown."),
              std::string::npos);
    EXPECT_NE(t.find("--"), std::string::npos); // the order column is not a number yet

    // Matched: compare mode.
    pair_ready();
    g().near.goal_values[0] = 50;
    g().near_order.goal_values[0] = 54;
    s.frame();
    t = text();
    EXPECT_NE(t.find("PREVIEW"), std::string::npos);
    EXPECT_NE(t.find("FORECAST \xC2\xB7 THIS ORDER"), std::string::npos);
    EXPECT_NE(t.find("Farms +4 better in 30 s \xC2\xB7 at closing: updating."), std::string::npos);
    EXPECT_NE(t.find("AT CLOSING"), std::string::npos);
    EXPECT_EQ(t.find("MAP "), std::string::npos); // no footer in compare mode

    // The aim moves onto another cloud: 0.3 s of the last sentence, then the updating line over
    // the last table.
    for (QvCloud &c : g().world.clouds)
        if (!c.active) {
            c = g().world.clouds[0];
            c.id = g().world.next_cloud_id++;
            c.x += 3;
            break;
        }
    aim(1);
    s.frame(10);
    t = text();
    EXPECT_NE(t.find("PREVIEW"), std::string::npos);
    EXPECT_NE(t.find("Farms +4 better in 30 s"), std::string::npos);
    s.frame(10);
    t = text();
    EXPECT_NE(t.find("UPDATING"), std::string::npos);
    EXPECT_NE(t.find("Updating for this aim ("), std::string::npos);
    EXPECT_NE(t.find("the numbers below are the last aim's."), std::string::npos);
    EXPECT_NE(t.find("IN 30 S"), std::string::npos);

    // The preview ends: the default body again.
    s.key_press(JX_KEY_ESCAPE);
    s.frame(2);
    t = text();
    EXPECT_EQ(t.find("PREVIEW"), std::string::npos);
    EXPECT_NE(t.find("FORECAST \xC2\xB7 IN 30 S"), std::string::npos);
}

TEST_F(ForecastPanel, NarrowFormKeepsTheWarnings)
{
    h().desk.more_view = 0;
    g().near.complete = 1;
    g().near.hazards = QV_HAZ_GAUGE_OVER_100;
    s.frame(2);
    std::string t = text();
    QvHudRect b = panel();
    EXPECT_FLOAT_EQ(b.width, 252);
    EXPECT_NE(t.find("Pick a tool (1 2 3) to compare an order. C: full forecast."), std::string::npos);
    EXPECT_NE(t.find("River will flood in 30 s"), std::string::npos);
    for (const PanelText &p : texts) EXPECT_NE(p.text, "NO NEW ORDER");
    for (const char *absent : {"Farms", "MAP O", "No map marks"}) EXPECT_EQ(t.find(absent), std::string::npos) << absent;
    // A tool in hand widens it again.
    g().preview_active = QV_TOOL_SUN;
    s.frame(2);
    EXPECT_FLOAT_EQ(panel().width, k_wide_panel);
    EXPECT_TRUE(has("Point at a target to compare. Nothing is spent until you confirm."));
    EXPECT_TRUE(has("WITH SUN"));
}

TEST_F(ForecastPanel, CoachHoldsThePanelBack)
{
    // Stage 0: faded, still in the column, never counted as HUD under the pointer.
    h().coach.step = QV_COACH_STEP_WELCOME;
    h().coach.stage = 0;
    s.frame(30);
    QvHudRect b = panel();
    EXPECT_GT(b.height, 0);
    EXPECT_FALSE(h().panel_mask & (1u << QV_PANEL_FORECAST));
    s.move(b.x + b.width / 2, b.y + b.height / 2);
    s.frame(2);
    EXPECT_FALSE(h().pointer.over_build);

    // Limited: farms and peak only, and only the flood, bridge, town and fire warnings.
    desk_goals(g(), {k_town80, k_bridge60});
    h().coach.step = QV_COACH_STEP_CLICK_CLOUD_A;
    h().coach.stage = 2;
    g().near.complete = 1;
    g().near.hazards = 0x7F;
    s.frame(2);
    std::string t = text();
    EXPECT_TRUE(h().panel_mask & (1u << QV_PANEL_FORECAST));
    EXPECT_NE(t.find("Farms"), std::string::npos);
    EXPECT_NE(t.find("River peak"), std::string::npos);
    for (const PanelText &p : texts) EXPECT_TRUE(p.text != "Town" && p.text != "Bridge") << p.text;
    for (const char *absent : {"Farms still under goal", "Forest will drop", "peak limit"})
        EXPECT_EQ(t.find(absent), std::string::npos) << absent;
    for (const char *w : {"River will flood in 30 s", "Bridge will take flood damage in 30 s",
                          "Flood water reaches Willow Town within 30 s.", "Wildfire risk: fire will burn in 30 s"})
        EXPECT_NE(t.find(w), std::string::npos) << w;

    // Route stage: the route block with no forecast of the order yet. Its sentence says a gust was
    // filed only in the watch step after one was.
    const char *filed = "Gust filed. Watch Cloud A ride it to the farms; rain comes next.";
    const char *aim = "Wind (2): click Cloud A, then the farms. Its new course shows here before anything is spent.";
    struct Case {
        QvCoachStep step;
        u32 order; // the newest filing's kind, 0: none
        const char *said;
    } cases[] = {
        {QV_COACH_STEP_GRAB_WIND, 0, aim},
        {QV_COACH_STEP_AIM_GUST, 0, aim},
        {QV_COACH_STEP_GRAB_WIND, QV_ORDER_GUST, aim},
        {QV_COACH_STEP_WATCH_CLOUD_A, QV_ORDER_GUST, filed},
        {QV_COACH_STEP_WATCH_CLOUD_A, QV_ORDER_RAIN, aim},
        {QV_COACH_STEP_WATCH_CLOUD_A, 0, aim},
    };
    for (const Case &c : cases) {
        h().coach.step = c.step;
        h().coach.stage = 1;
        g().receipts[0] = QvOrderReceipt{};
        g().receipts[0].active = c.order != 0;
        g().receipts[0].order.kind = (i32)c.order;
        g().receipt_count = c.order != 0;
        s.frame(2);
        t = text();
        std::string where = std::string("step ") + qv_coach_row(c.step).name + " order " + std::to_string(c.order);
        EXPECT_NE(t.find("Cloud A needs to reach the farms"), std::string::npos) << where;
        EXPECT_NE(t.find("misses the farms --"), std::string::npos) << where;
        EXPECT_NE(t.find(c.said), std::string::npos) << where << ": " << t;
        EXPECT_EQ(t.find(c.said == aim ? filed : aim), std::string::npos) << where;
        EXPECT_EQ(t.find("WITH NO NEW ORDER"), std::string::npos) << where;
    }
}

TEST(ForecastPanelRows, GaugeRowsInGoalOrderThenTheRest)
{
    struct Case {
        u32 case_file;
        std::initializer_list<QvObjective> goals;
        std::vector<std::string> rows; // in order
        std::vector<std::string> absent;
    } cases[] = {
        {1, {k_peak125, k_farms60}, {"Farms", "River peak", "Town", "Bridge"}, {"Forest"}},
        {1, {k_town80}, {"Town", "Bridge", "River peak"}, {"Farms"}},
        {0, {k_town80}, {"Town", "Farms", "Bridge", "River peak"}, {}},
        {4, {k_bridge60}, {"Quay bridge", "Town", "Harbour peak"}, {"Farms"}},
    };
    for (const Case &c : cases) {
        HudSession other{c.case_file};
        ASSERT_TRUE(desk_start(other));
        qv_hud_panels.forecast = qv_hud_forecast;
        other.hud().desk.more_view = 1;
        desk_goals(other.game(), c.goals);
        other.frame(2);
        std::string t = joined(panel_texts(other));
        size_t at = 0;
        for (const std::string &r : c.rows) {
            size_t next = t.find(r + " ", at);
            EXPECT_NE(next, std::string::npos) << c.case_file << ": " << r << " in " << t;
            if (next != std::string::npos) at = next;
        }
        for (const std::string &r : c.absent) EXPECT_EQ(t.find(r + " "), std::string::npos) << r;
        if (c.case_file == 1 && c.goals.size() == 2) {
            EXPECT_NE(t.find("goal min 60%"), std::string::npos);
            EXPECT_NE(t.find("goal max 125"), std::string::npos);
            EXPECT_NE(t.find("not a goal"), std::string::npos);
        }
        if (c.case_file == 1 && c.goals.size() == 1) {
            EXPECT_NE(t.find("highest this shift"), std::string::npos);
        }
    }
}

// A row's change is the difference of the two readings as the panel prints them, whatever the
// exact values between them: 29.4 and 34.6 read 29% and 35%, so +6, never the +5 of 5.2.
TEST_F(ForecastPanel, ARowsChangeIsTheDifferenceOfItsReadings)
{
    struct Case {
        f32 now, in_30s;
        const char *row;
    } cases[] = {
        {29.4f, 34.6f, "Farms goal min 60% 35% +6 pts"},
        {63.6f, 63.4f, "Farms goal min 60% 63% -1 pt"},
        {36.5f, 63.4f, "Farms goal min 60% 63% +26 pts"},
        {40.0f, 40.4f, "Farms goal min 60% 40% no change"},
    };
    for (const Case &c : cases) {
        desk_set_farms(g(), c.now);
        g().near.end_readings.farm_moisture = c.in_30s;
        s.frame();
        EXPECT_TRUE(has(c.row)) << c.now << " to " << c.in_30s << ": " << text();
    }
}

TEST_F(ForecastPanel, WarningsUnderTheirTitle)
{
    g().near.complete = 1;
    g().near.hazards = QV_HAZ_FARM_GOAL_FAILS | QV_HAZ_GAUGE_OVER_100 | QV_HAZ_TOWN_FELL;
    s.frame();
    std::string t = text();
    size_t title = t.find("WITH NO NEW ORDER"), flood = t.find("River will flood in 30 s"),
           town = t.find("Flood water reaches Willow Town"), farms = t.find("Farms still under goal in 30 s");
    ASSERT_NE(title, std::string::npos);
    EXPECT_LT(title, flood);
    EXPECT_LT(flood, town);
    EXPECT_LT(town, farms);
    EXPECT_TRUE(color_is(color("River will flood"), 228, 92, 80));
    EXPECT_TRUE(color_is(color("Farms still under"), 240, 200, 112));
    // A town goal failing now drops its line; the flood goes once the gauge is over.
    g().world.town_health = 70;
    g().world.gauge = 101;
    s.frame();
    t = text();
    EXPECT_EQ(t.find("Willow Town"), std::string::npos);
    EXPECT_EQ(t.find("River will flood"), std::string::npos);
    EXPECT_NE(t.find("Farms still under goal"), std::string::npos);
}

TEST_F(ForecastPanel, MapKeyRowsAndTheToggle)
{
    s.frame();
    EXPECT_TRUE(has("No map marks right now"));
    EXPECT_TRUE(has(g().hud_flag ? "MAP ON (F)" : "MAP OFF (F)"));
    s.scene().overlay_legend_mask = 0x4 | 0x1 | 0x100 | 0x600;
    s.frame();
    std::string t = text();
    size_t a = t.find("Cloud path, no new order"), b = t.find("At risk within 30 s"), c = t.find("Tool target");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(t.find("No map marks"), std::string::npos);
    EXPECT_EQ(t.find("Sunbreak"), std::string::npos);

    u32 flag = g().hud_flag;
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_FORECAST)));
    s.frame();
    EXPECT_NE(g().hud_flag, flag);
    EXPECT_TRUE(has(g().hud_flag ? "MAP ON (F)" : "MAP OFF (F)"));
    s.key_press(JX_KEY_F);
    s.frame();
    EXPECT_EQ(g().hud_flag, flag);

    // A compact screen names where the key is instead.
    desk_goals(g(), {});
    h().layout.live_strip_on = 0;
    s.resize(1280, 640);
    s.frame(2);
    EXPECT_TRUE(desk_has(s, "Map key: F1 Details")) << desk_joined(s);
}

TEST_F(ForecastPanel, CompareTableCellsAndClosingSources)
{
    desk_goals(g(), {k_farms60, k_peak125});
    g().world.peak_gauge = 130; // the peak goal is already broken
    aim();
    pair_ready();
    g().near.end_readings.farm_moisture = 50;
    g().near_order.end_readings.farm_moisture = 50.4f;
    g().near.end_peak_gauge = 140;
    g().near_order.end_peak_gauge = 135;
    g().closing = QvForecast{};
    g().closing.complete = 1;
    g().closing.goal_values[0] = 62;
    g().closing.goal_values[1] = 131;
    g().closing.goal_fail_bits = 0x2;
    s.frame();
    std::string t = text();
    EXPECT_TRUE(color_is(color("130"), 236, 152, 92)); // NOW fails
    EXPECT_NE(t.find("Farms 60%+ 40% 50% 50% 62% ..."), std::string::npos) << t;
    EXPECT_NE(t.find("River max 125 130 140 135\xE2\x86\x93 !131 ..."), std::string::npos) << t;
    EXPECT_NE(t.find("River = highest gauge this shift"), std::string::npos);

    // The closing pair current: its values in both columns, "!" for a goal breached earlier.
    closing_pair_ready();
    g().closing_free.goal_values[0] = 58;
    g().closing_order.goal_values[0] = 61;
    g().closing_free.fail_bits = 0x1;
    g().closing_free.goal_values[1] = 120;
    g().closing_order.goal_values[1] = 120;
    g().closing_free.goal_fail_bits = g().closing_order.goal_fail_bits = 0x2;
    s.frame();
    t = text();
    EXPECT_NE(t.find("!58% 61%\xE2\x86\x91"), std::string::npos) << t;
    EXPECT_NE(t.find("!120 !120"), std::string::npos) << t;
    EXPECT_TRUE(color_is(color("61%"), 128, 212, 156));
    EXPECT_TRUE(color_is(color("!58%"), 236, 152, 92));
}

TEST(ForecastPanelCoast, HarbourRowsAndLegend)
{
    HudSession s{4};
    ASSERT_TRUE(desk_start(s));
    qv_hud_panels.forecast = qv_hud_forecast;
    desk_goals(s.game(), {k_peak125});
    QvGame &g = s.game();
    g.preview_active = QV_TOOL_WIND;
    QvOrder o{QV_ORDER_GUST, -1, 5, 5, 1, 0};
    qv_hud_pin_order(&s.hud(), &g, &o);
    for (QvForecast *f : {&g.near, &g.near_order}) {
        f->complete = 1;
        f->start_tick = g.world.tick;
    }
    g.near_order.has_order = 1;
    g.near_order.order = g.pending_order;
    g.near_order_stamp = g.order_stamp;
    s.frame();
    std::string t = joined(panel_texts(s));
    EXPECT_NE(t.find("Harbour max 125"), std::string::npos) << t;
    EXPECT_NE(t.find("Harbour = highest gauge this shift"), std::string::npos);
}

// Case file 1 with the real projections: hovering Cloud A previews rain, the pair arrives after
// some frames of work, the closing pair later; moving to another cloud holds the last table.
TEST(ForecastSession, HoverCompareMoveAndLeave)
{
    HudSession s{1};
    ASSERT_TRUE(desk_start(s));
    qv_hud_panels.forecast = qv_hud_forecast;
    QvGame &g = s.game();
    u32 b_slot = QV_MAX_CLOUDS;
    for (u32 i = 1; i < QV_MAX_CLOUDS; i++)
        if (!g.world.clouds[i].active) {
            g.world.clouds[i] = g.world.clouds[0];
            g.world.clouds[i].id = g.world.next_cloud_id++;
            g.world.clouds[i].y += 4;
            b_slot = i;
            break;
        }
    ASSERT_LT(b_slot, (u32)QV_MAX_CLOUDS);
    auto hover = [&](u32 slot) {
        QvCloud c;
        ASSERT_TRUE(qv_cloud_display_state(&g, slot, &c));
        f32 px[2];
        hud_fake_project(&s.camera(), vec3{c.x * 8.0f, 30.0f, c.y * 8.0f}, s.width(), s.height(), px);
        s.move(px[0], px[1]);
    };
    auto text = [&] { return joined(panel_texts(s)); };
    auto percent = [&] {
        std::string t = text();
        size_t at = t.find("this order (");
        return at == std::string::npos ? -1 : atoi(t.c_str() + at + 12);
    };

    g.budget_override = 20; // the 30-second pair takes 30 frames
    s.key_press(JX_KEY_1);
    hover(0);
    s.frame();
    EXPECT_NE(text().find("UPDATING"), std::string::npos) << text();
    int first = percent();
    s.frame(5);
    EXPECT_GT(percent(), first);
    ASSERT_TRUE(s.run_until([&] { return text().find("PREVIEW") != std::string::npos; }, 40));
    std::string t = text();
    EXPECT_NE(t.find("FORECAST \xC2\xB7 THIS ORDER"), std::string::npos);
    EXPECT_NE(t.find("IN 30 S"), std::string::npos);
    EXPECT_NE(t.find(" in 30 s"), std::string::npos); // the clause
    EXPECT_NE(t.find("..."), std::string::npos);      // the closing "with" column waits

    g.budget_override = 2000;
    ASSERT_TRUE(s.run_until([&] { return qv_closing_forecast_is_current(&g) != 0; }, 60));
    s.frame();
    t = text();
    EXPECT_EQ(t.find("..."), std::string::npos) << t;

    g.budget_override = 20;
    hover(b_slot);
    s.frame(10);
    t = text();
    EXPECT_NE(t.find("PREVIEW"), std::string::npos);
    EXPECT_EQ(t.find("UPDATING"), std::string::npos);
    s.frame(10);
    t = text();
    EXPECT_NE(t.find("UPDATING"), std::string::npos);
    EXPECT_NE(t.find("Updating for this aim ("), std::string::npos);
    EXPECT_NE(t.find("IN 30 S"), std::string::npos);
    ASSERT_TRUE(s.run_until([&] { return text().find("PREVIEW") != std::string::npos; }, 40));

    s.key_press(JX_KEY_ESCAPE);
    s.frame(2);
    t = text();
    EXPECT_NE(t.find("FORECAST \xC2\xB7 IN 30 S"), std::string::npos);
    EXPECT_EQ(t.find("PREVIEW"), std::string::npos);
}
