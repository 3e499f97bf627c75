// The IP budget and the tool tray as they draw in a running shift of case file 1 at 1920x1080.
#include "support/desk_session.h"
#include "support/hud_session.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/rules/qv_casefile.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

namespace {

// A running shift; the budget in a 700 px box at the top right, the tray in the root.
class HudTools : public testing::Test {
  protected:
    void SetUp() override
    {
        qv_hud_play_panels(&qv_hud_panels);
        s.key_press(JX_KEY_ENTER);
        ASSERT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING);
        s.game().paused = 1;
        s.hud().desk.more_view = 1; // the full layout unless a test says brief
        s.panels = [this](QvHudBuildContext *ctx) {
            if (!show_budget) return;
            UIElementDesc d{};
            d.id = qv_hud_id("BudgetHost");
            d.width = UISizingAxis{700, 700, LAYOUT_SIZING_FIXED};
            d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
            d.floating_offset[0] = 1200;
            d.floating_offset[1] = 10;
            layout_open_element();
            ui_configure_element(&d);
            qv_hud_budget(ctx);
            layout_close_element();
        };
    }
    const LayoutRenderCommand *command_at(u32 type, const QvHudRect &b)
    {
        for (i32 i = 0; i < s.ui()->commands.length; i++) {
            const LayoutRenderCommand &c = s.ui()->commands.internal_array[i];
            if (c.command_type == type && fabsf(c.bounding_box.x - b.x) < 0.01f && fabsf(c.bounding_box.y - b.y) < 0.01f &&
                fabsf(c.bounding_box.width - b.width) < 0.01f)
                return &c;
        }
        return nullptr;
    }
    // A pip's state: 'F' full, 'f' faint, 'O' orange, 'h' hollow; '?' anything else.
    std::string pips()
    {
        std::string out;
        for (u32 i = 0; i < 32; i++) {
            QvHudRect b;
            if (!s.box(layout_hash_string(LayoutString{0, 5, "QvPip"}, i, 0x9E3779B9u), &b)) break;
            const LayoutRenderCommand *fill = command_at(LAYOUT_COMMAND_RECTANGLE, b);
            const LayoutRenderCommand *edge = command_at(LAYOUT_COMMAND_BORDER, b);
            char c = '?';
            if (!fill && edge && edge->render_data.border.color.r == 152) c = 'h';
            else if (fill && fill->render_data.rectangle.background_color.r == 236) c = 'O';
            else if (fill && fill->render_data.rectangle.background_color.a == 70) c = 'f';
            else if (fill && fill->render_data.rectangle.background_color.a == 255) c = 'F';
            out += c;
        }
        return out;
    }
    f32 pip_width(u32 i)
    {
        QvHudRect b{};
        s.box(layout_hash_string(LayoutString{0, 5, "QvPip"}, i, 0x9E3779B9u), &b);
        return b.width;
    }
    // The frame's texts joined by blanks (the fixed-advance measure wraps lines by words).
    std::string all_text()
    {
        std::string all = " ";
        for (const std::string &t : s.texts()) all += t + " ";
        return all;
    }
    bool has(const std::string &t) { return all_text().find(t) != std::string::npos; }
    bool has_run(const std::string &t)
    {
        for (const std::string &x : s.texts())
            if (x == t) return true;
        return false;
    }
    HudSession s{1};
    bool show_budget = true;
};

} // namespace

TEST_F(HudTools, BudgetPipsFollowPreviewQueueAndGrant)
{
    s.frame(2);
    EXPECT_EQ(pips(), "FFFFFF");
    EXPECT_FLOAT_EQ(pip_width(0), 22);
    EXPECT_TRUE(has_run("6")) << all_text();
    EXPECT_TRUE(has("/ 6"));
    EXPECT_TRUE(has("0 spent this shift"));

    // Previewing a Rain Release.
    s.game().pending_order = QvOrder{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
    s.game().forecast_requested = 1;
    s.frame();
    EXPECT_EQ(pips(), "FFFFff");
    EXPECT_TRUE(has("Preview \xC2\xB7 costs 2 IP \xC2\xB7 6 \xE2\x86\x92 4 available")) << all_text();
    s.game().forecast_requested = 0;

    // A gust filed and queued, then applied by the next tick.
    QvOrder gust{QV_ORDER_GUST, 0, 10.5f, 6.5f, 1, 0};
    ASSERT_EQ(qv_file_order(&s.game(), &gust), 0u);
    s.frame();
    EXPECT_EQ(pips(), "FFFFFO");
    // With its target where the whole line fits the budget's width, else without it.
    String place = qv_place_phrase(&s.game().world, 10.5f, 6.5f);
    EXPECT_TRUE(has("QUEUED \xC2\xB7 Wind Director " + std::string(place.value, place.len) + " (1 IP)") ||
                has("QUEUED \xC2\xB7 Wind Director (1 IP)"))
        << all_text();
    EXPECT_TRUE(has("Applies when the clock runs"));
    s.game().paused = 0;
    ASSERT_TRUE(s.run_until([&] { return s.game().world.order_count == 0; }, 30));
    s.game().paused = 1;
    s.frame();
    EXPECT_EQ(pips(), "FFFFFh");

    // The emergency grant: eight pips; from nine they shrink.
    s.game().world.ip = 8;
    s.frame();
    EXPECT_EQ(pips().size(), 8u);
    EXPECT_FLOAT_EQ(pip_width(0), 22);
    s.game().world.ip = 9;
    s.frame(2);
    EXPECT_EQ(pips().size(), 9u);
    EXPECT_FLOAT_EQ(pip_width(0), 14);
    QvHudRect p0, p1;
    s.box(layout_hash_string(LayoutString{0, 5, "QvPip"}, 0, 0x9E3779B9u), &p0);
    s.box(layout_hash_string(LayoutString{0, 5, "QvPip"}, 1, 0x9E3779B9u), &p1);
    EXPECT_FLOAT_EQ(p1.x - (p0.x + p0.width), 4);
}

TEST_F(HudTools, BudgetActiveLineAndBriefMode)
{
    QvWorld &w = s.game().world;
    u32 t = w.tick;
    w.clouds[0].boost_until = t + 115; // 11.5 s: 12 s rounded up
    w.gusts[0] = QvGust{1, 5, 5, 2, 1, 0, 1, t + 150};
    w.gusts[1] = QvGust{1, 9, 5, 2, 1, 0, 1, t + 80};
    s.frame(2);
    EXPECT_TRUE(has("ACTIVE \xC2\xB7 Rain A 12s  \xC2\xB7  2 gusts 8s")) << all_text();

    s.hud().desk.more_view = 0; // brief
    s.frame(2);
    EXPECT_TRUE(has_run("IP"));
    EXPECT_FALSE(has("INTERVENTION POINTS"));
    EXPECT_FALSE(has("spent this shift"));
    EXPECT_FLOAT_EQ(pip_width(0), 14);
    for (const std::string &text : s.texts())
        if (text == "6") {
            bool found = false;
            for (i32 i = 0; i < s.ui()->commands.length; i++) {
                const LayoutRenderCommand &c = s.ui()->commands.internal_array[i];
                if (c.command_type == LAYOUT_COMMAND_TEXT && c.render_data.text.string_contents.length == 1 &&
                    c.render_data.text.string_contents.chars[0] == '6') {
                    EXPECT_FLOAT_EQ(c.render_data.text.font_size, 22);
                    found = true;
                }
            }
            EXPECT_TRUE(found);
        }
}

TEST_F(HudTools, TrayAffordabilityAndTheToolInHand)
{
    show_budget = false;
    s.game().world.ip = 1;
    s.frame(2);
    std::string all = all_text();
    EXPECT_NE(all.find(" RAIN NO IP "), std::string::npos) << all;
    EXPECT_NE(all.find(" WIND 1 IP "), std::string::npos);
    EXPECT_NE(all.find(" SUNSHINE 1 IP "), std::string::npos);
    // The RAIN card's key badge has the grey border; WIND's has its tool colour.
    u32 grey_badges = 0, wind_badges = 0;
    for (i32 i = 0; i < s.ui()->commands.length; i++) {
        const LayoutRenderCommand &c = s.ui()->commands.internal_array[i];
        if (c.command_type != LAYOUT_COMMAND_BORDER || fabsf(c.bounding_box.width - 18) > 0.01f) continue;
        grey_badges += c.render_data.border.color.r == 152;
        wind_badges += c.render_data.border.color.r == 128 && c.render_data.border.color.g == 212;
    }
    EXPECT_EQ(grey_badges, 1u);
    EXPECT_EQ(wind_badges, 1u);

    // Over the unaffordable card: the not-allowed cursor.
    QvHudRect rain;
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_TOOL_RAIN), &rain));
    s.move(rain.x + rain.width / 2, rain.y + rain.height / 2);
    s.frame(2);
    EXPECT_EQ(s.hud().pointer.cursor, (u32)QV_CURSOR_NOT_ALLOWED);

    // Rain in hand at 0 IP: its cost, IN HAND, a 2.5 px border and a 4 px lift.
    s.game().world.ip = 0;
    s.game().preview_active = QV_TOOL_RAIN;
    s.move(5, 5);
    s.frame(2);
    all = all_text();
    EXPECT_NE(all.find(" RAIN 2 IP IN HAND "), std::string::npos) << all;
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_TOOL_RAIN), &rain));
    const LayoutRenderCommand *edge = command_at(LAYOUT_COMMAND_BORDER, rain);
    ASSERT_NE(edge, nullptr);
    EXPECT_FLOAT_EQ(edge->render_data.border.width.left, 2.5f);
    EXPECT_EQ(edge->render_data.border.color.r, 112);
    EXPECT_FLOAT_EQ(edge->transform.ty, -4);
}

TEST_F(HudTools, CoachStagesDimCardsAndDimmedCardsIgnoreClicks)
{
    show_budget = false;
    s.hud().coach.step = QV_COACH_STEP_GRAB_WIND;
    struct Case {
        u32 stage;
        bool rain, wind, sun; // dimmed
    } cases[] = {{0, true, false, true}, {1, false, false, true}, {3, false, false, true}, {4, false, false, false}};
    for (const Case &c : cases) {
        s.hud().coach.stage = c.stage;
        s.frame(90); // the dim eases in
        const u32 buttons[3] = {QV_BTN_TOOL_RAIN, QV_BTN_TOOL_WIND, QV_BTN_TOOL_SUN};
        const bool dimmed[3] = {c.rain, c.wind, c.sun};
        for (u32 i = 0; i < 3; i++) {
            QvHudRect b;
            ASSERT_TRUE(s.box(qv_hud_button_id(buttons[i]), &b));
            const LayoutRenderCommand *fill = command_at(LAYOUT_COMMAND_RECTANGLE, b);
            ASSERT_NE(fill, nullptr);
            EXPECT_NEAR(fill->opacity, dimmed[i] ? 0.3f : 1.0f, 0.02f) << "stage " << c.stage << " card " << i;
        }
    }
    s.hud().coach.stage = 0;
    s.frame(60);
    QvHudRect rain, wind;
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_TOOL_RAIN), &rain));
    s.click(rain.x + rain.width / 2, rain.y + rain.height / 2);
    EXPECT_EQ(s.game().preview_active, 0u) << "a dimmed card ignores its click";
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_TOOL_WIND), &wind));
    s.click(wind.x + wind.width / 2, wind.y + wind.height / 2);
    EXPECT_EQ(s.game().preview_active, (u32)QV_TOOL_WIND);
}

TEST_F(HudTools, ClicksOutsideTheShiftOrFromOffTheHudSelectNothing)
{
    show_budget = false;
    s.frame(2);
    QvHudRect rain;
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_TOOL_RAIN), &rain));
    f32 x = rain.x + rain.width / 2, y = rain.y + rain.height / 2;
    // A press begun off the HUD, released over the card.
    s.press(700, 400);
    s.move(x, y);
    s.frame();
    s.release(x, y);
    EXPECT_EQ(s.game().preview_active, 0u);
    s.click(x, y);
    EXPECT_EQ(s.game().preview_active, (u32)QV_TOOL_RAIN);

    // On the results page the same click selects nothing.
    HudSession r{1};
    qv_hud_play_panels(&qv_hud_panels);
    r.game().phase = QV_PHASE_CLOSED;
    r.frame(2);
    ASSERT_TRUE(r.box(qv_hud_button_id(QV_BTN_TOOL_RAIN), &rain));
    r.click(rain.x + rain.width / 2, rain.y + rain.height / 2);
    EXPECT_EQ(r.game().preview_active, 0u);
}

// One label names Enter at a time, and Enter does what it says. At the experiment with a gust pinned
// that is the tool bar's CONFIRM (the toast says the same): Enter files the gust, and the guide's
// step button names no key. With nothing pinned the guide's button has the key and Enter steps.
TEST(HudToolsEnter, OneLabelNamesEnterAtATime)
{
    struct Case {
        const char *note;
        bool pinned;
        std::vector<std::string> labels; // those ending in Enter
        bool files;
        QvCoachStep step_after;
    };
    const Case cases[] = {
        {"a pinned gust", true, {"CONFIRM \xC2\xB7 1 IP  Enter"}, true, QV_COACH_STEP_WATCHING},
        {"nothing pinned", false, {"I'LL HANDLE IT  Enter"}, false, QV_COACH_STEP_WATCHING},
    };
    for (const Case &c : cases) {
        HudSession s{0};
        ASSERT_TRUE(desk_start(s));
        qv_hud_coach_panels(&qv_hud_panels);
        QvGame &g = s.game();
        QvHudState &h = s.hud();
        g.world.ip = 6;
        h.coach.step = QV_COACH_STEP_EXPERIMENT;
        h.coach.stage = 4;
        h.coach.step_time = 2;
        h.coach.step_orders = g.filings;
        QvOrder o{QV_ORDER_GUST, -1, 6.5f, 5.5f, 0.0f, 1.0f};
        if (c.pinned) {
            qv_hud_select_tool(&h, &g, QV_TOOL_WIND);
            qv_hud_pin_order(&h, &g, &o);
            desk_pair_current(g, o);
        }
        auto enter_labels = [&] {
            std::vector<std::string> out;
            for (const std::string &t : s.texts())
                if (t.size() >= 5 && t.compare(t.size() - 5, 5, "Enter") == 0) out.push_back(t);
            return out;
        };
        ASSERT_TRUE(s.run_until([&] { return desk_has(s, "I'LL HANDLE IT"); }, 200)) << c.note;
        if (c.pinned) {
            ASSERT_TRUE(s.run_until([&] { return desk_has(s, "CONFIRM \xC2\xB7 1 IP"); }, 200)) << c.note;
        }
        s.read_card(); // the card read before its key is pressed
        EXPECT_EQ(enter_labels(), c.labels) << c.note;
        u32 filings = g.filings;
        JxPlatformInput in{};
        jx_platform_key(&in, JX_KEY_ENTER, 1);
        jx_platform_key(&in, JX_KEY_ENTER, 0);
        s.platform_frame(in);
        s.frame(2);
        EXPECT_EQ(g.filings, filings + (c.files ? 1 : 0)) << c.note;
        EXPECT_EQ(h.orders.pinned, 0u) << c.note;
        EXPECT_EQ(h.coach.step, c.step_after) << c.note;
    }
}
