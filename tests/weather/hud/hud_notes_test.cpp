// The floating notes over the map (the toast, the result and first-rain banners, the guide's card,
// the map's labels) through the game's frame: only their controls take the pointer, so the map
// under the rest of them is hovered and clicked as bare ground.
#include "support/desk_session.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_front_kit.h"
#include "weather/hud/qv_hud_inspector.h"
#include "weather/hud/qv_hud_overlay.h"

#include <gtest/gtest.h>

#include <math.h>

#include <functional>

namespace {

class NotesOverTheMap : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        qv_hud_overlay_panels(&qv_hud_panels);
        qv_hud_coach_panels(&qv_hud_panels);
        qv_hud_panels.inspect = nullptr;
        s.scene().ready = 1;
        // Low over the middle of the county: every pixel of the window lies over its ground.
        CameraDesc d{};
        d.position = vec3{80, 60, 48};
        d.euler = vec3{-1.5707963f, 0, 0};
        d.use_euler = 1;
        d.fov = 60;
        camera_init(&camera, &d);
        camera_update_matrices(&camera, s.width(), s.height());
        s.camera().view_proj = camera.view_proj;
        hud_fake_use_camera(&camera, s.width(), s.height());
        // The clouds far off the window: a click there is one on the ground.
        for (QvCloud &c : g().world.clouds) c.x = c.y = -500;
        g().world.ip = 6;
        s.move(-1000, -1000);
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    Camera camera{};
    HudSession s{1};
};

} // namespace

TEST_F(NotesOverTheMap, TheGroundUnderANoteIsHoveredAndClickedAsBareGround)
{
    struct Case {
        const char *note;
        std::function<void()> show;
        std::function<bool(QvHudRect *)> box; // where the note stands, once drawn
    } cases[] = {
        {"toast", [&] { qv_hud_post_toast_cstr(&h(), "Gust centre set. A note over the map.", 0, "AIM"); },
         [&](QvHudRect *b) { return s.box(qv_hud_id("QvToast"), b); }},
        {"result banner", [&] { desk_measured_receipt(g(), QV_ORDER_GUST, g().world.tick + 1); },
         [&](QvHudRect *b) { return s.drawn(qv_hud_id("QvOrderResult")) && s.box(qv_hud_id("QvOrderResult"), b); }},
        {"first-rain banner",
         [&] {
             g().world.stats.rain_releases = 1;
             h().result.first_rain = QvFirstRainCard{1, 0.5f, 1, 20};
         },
         [&](QvHudRect *b) { return s.box(qv_hud_id("QvFirstRain"), b); }},
        {"guide's card",
         [&] {
             h().coach.step = QV_COACH_STEP_GRAB_WIND;
             h().coach.stage = 4;
             h().coach.step_time = 2;
         },
         [&](QvHudRect *b) { return s.drawn(qv_hud_id("QvCoach")) && s.box(qv_hud_id("QvCoach"), b); }},
        {"map label", [] {},
         [&](QvHudRect *b) {
             for (u32 i = 0; i < 1100; i++)
                 for (const char *name : {"QvWorldLabel", "QvWorldTag"})
                     if (s.drawn(qv_front::indexed_id(name, i)) && s.box(qv_front::indexed_id(name, i), b) && b->x > 0 && b->y > 0) return true;
             return false;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        qv_hud_put_down(&h(), &g());
        qv_hud_select_tool(&h(), &g(), QV_TOOL_WIND);
        c.show();
        s.frame(3);
        QvHudRect b{};
        ASSERT_TRUE(c.box(&b));
        // Its upper left, clear of the card's buttons along its foot.
        f32 x = b.x + 0.3f * b.width, y = b.y + 0.3f * b.height, ground[2];
        ASSERT_TRUE(qv_pick_ground_cell(&s.scene(), &s.camera(), x, y, s.width(), s.height(), ground));
        s.move(x, y);
        s.frame(2);
        ASSERT_TRUE(c.box(&b)) << "the note went from under the pointer";
        EXPECT_FALSE(h().pointer.over);
        EXPECT_EQ(qv_order_aim_outside_county(&h()), nullptr);
        EXPECT_EQ(g().preview_details.aim_target, 1u) << "the ground under the note is not pointed at";
        // The click sets the gust's centre on that ground.
        s.click(x, y);
        EXPECT_TRUE(h().orders.wind_await_direction) << toast_text(s);
        EXPECT_NEAR(g().preview_details.gust_x, ground[0], 0.05f);
        EXPECT_NEAR(g().preview_details.gust_y, ground[1], 0.05f);
        qv_hud_put_down(&h(), &g());
        h().coach.step = QV_COACH_STEP_NONE;
        s.move(-1000, -1000);
        s.frame(2);
    }
}

// The guide's card is a note but for its buttons: SKIP GUIDE still takes its click, and the map
// under it none.
TEST_F(NotesOverTheMap, TheGuidesCardStillTakesAClickOnItsButton)
{
    h().coach.step = QV_COACH_STEP_GRAB_WIND;
    h().coach.stage = 4;
    h().coach.step_time = 2;
    qv_hud_select_tool(&h(), &g(), QV_TOOL_WIND);
    s.frame(3);
    QvHudRect b{};
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_COACH_SKIP), &b));
    s.move(b.x + b.width / 2, b.y + b.height / 2);
    s.frame(2);
    EXPECT_TRUE(h().pointer.over);
    EXPECT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_COACH_SKIP)));
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_ENDED);
    EXPECT_FALSE(g().preview_details.wind_centre || h().orders.wind_await_direction) << "the click reached the map";
}

// The inspector is a note too. A cloud raining now pins it under the goals, off the pointer: with
// the pointer on its body the cloud under it is still the one hovered, and a click pins its rain.
TEST_F(NotesOverTheMap, TheCloudUnderTheInspectorIsHoveredAndClicked)
{
    qv_hud_panels.inspect = qv_hud_inspect;
    QvCloud &c = g().world.clouds[0];
    c.active = 1;
    c.x = 10;
    c.y = 6;
    c.radius = 40; // its footprint covers the window
    c.water = c.water_start = 50;
    c.boost_until = g().world.tick + 600;
    qv_hud_select_tool(&h(), &g(), QV_TOOL_RAIN);
    s.move(0.5f * s.width(), 0.5f * s.height());
    s.frame(3);
    QvHudRect b{};
    ASSERT_TRUE(qv_inspect_shown(&h()) && s.box(qv_hud_id("QvInspect"), &b));
    f32 x = b.x + 0.3f * b.width, y = b.y + 0.3f * b.height;
    s.move(x, y);
    s.frame(2);
    ASSERT_TRUE(qv_inspect_shown(&h()) && s.box(qv_hud_id("QvInspect"), &b));
    ASSERT_TRUE(x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) << "the inspector went from under the pointer";
    EXPECT_FALSE(h().pointer.over);
    EXPECT_EQ(g().aimed_cloud, c.id) << "the cloud under the inspector is not hovered";
    s.click(x, y);
    EXPECT_TRUE(qv_order_pinned(&h())) << toast_text(s);
    EXPECT_EQ(h().orders.pinned_order.cloud, c.id);
}

// A note keeps off the buttons in view as it keeps off the pointer: a toast whose place is clear
// but for a panel's button there comes to rest beside the button, not over it.
TEST_F(NotesOverTheMap, TheToastKeepsOffAButtonWhereItWouldStand)
{
    qv_hud_post_toast_cstr(&h(), "Rain Release filed on Cloud A. Its effect is measured in 30 s.", 0, "FILED");
    s.frame(30);
    const QvHudRect home = h().toast.home;
    ASSERT_GT(home.width, 0);
    QvHudRect toast;
    ASSERT_TRUE(s.box(qv_hud_id("QvToast"), &toast));
    ASSERT_TRUE(qv_hud_rects_meet(toast, home)) << "the fixture no longer leaves the toast at home";
    // A stand-in panel with a button where the toast stands, as the guide's card's SKIP GUIDE
    // stood under the toast of an aim.
    s.panels = [&](QvHudBuildContext *ctx) {
        UIElementDesc d{};
        d.id = qv_hud_id("QvStandInPanel");
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating.z_index = 20;
        d.floating_offset[0] = home.x + home.width / 3;
        d.floating_offset[1] = home.y + home.height / 4;
        qv_ui_open(&d);
        const UIColor base{40, 60, 70, 255}, hover{60, 90, 100, 255}, label{236, 238, 230, 255};
        qv_hud_button(ctx, QV_BTN_COACH_SKIP, "SKIP GUIDE", 0, 28, &base, &hover, &label, 13);
        layout_close_element();
    };
    s.frame(4);
    QvHudRect button;
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_COACH_SKIP), &button) && button.width > 0);
    ASSERT_TRUE(s.box(qv_hud_id("QvToast"), &toast));
    EXPECT_FALSE(qv_hud_rects_meet(toast, button))
        << "the toast " << toast.x << "," << toast.y << " " << toast.width << "x" << toast.height << " covers the button "
        << button.x << "," << button.y << " " << button.width << "x" << button.height;
    s.panels = nullptr;
}
