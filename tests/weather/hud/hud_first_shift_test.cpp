// The first shift played with the guide from the title card: case file 0, a fresh profile,
// seed 0, 1920x1080, 0.1 s frames; keys, drags and clicks as a player makes them.
#include "support/desk_session.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_prefs.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

namespace {

class FirstShift : public testing::Test {
  protected:
    void SetUp() override
    {
        qv_hud_play_panels(&qv_hud_panels);
        qv_hud_desk_panels(&qv_hud_panels);
        qv_hud_forecast_panels(&qv_hud_panels);
        qv_hud_overlay_panels(&qv_hud_panels);
        qv_hud_coach_panels(&qv_hud_panels);
        s.dt = 0.1f;
        g().phase = QV_PHASE_BOARD;
        h().title.shown = 1;
        s.move(-1000, -1000);
        s.frame();
        s.key_press(JX_KEY_ENTER);
        ASSERT_TRUE(s.run_until([&] { return g().phase == QV_PHASE_RUNNING && h().coach.step == QV_COACH_STEP_WELCOME; }, 30));
        // The first card read before its key is pressed: a key sooner was meant for the title.
        s.read_card();
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    bool has(const std::string &t) { return desk_has(s, t); }
    bool cloud_pixel(i32 id, f32 out[2])
    {
        const QvCloud *c = qv_cloud_by_id(&g().world, id);
        if (!c) return false;
        hud_fake_project(&s.camera(), vec3{c->x * 8, 30, c->y * 8}, s.width(), s.height(), out);
        return true;
    }
    bool farm_pixel(f32 out[2])
    {
        f32 farms[2];
        if (!qv_tile_kind_centroid(&g(), QV_TILE_FARM, 0, 9, 4, farms)) return false;
        hud_fake_project(&s.camera(), qv_grid_to_world(&g(), farms, 0), s.width(), s.height(), out);
        return true;
    }
    // A point of the cloud a player sees: its centre, else a point of its disc off the guide's card.
    bool visible_cloud_pixel(i32 id, f32 out[2])
    {
        const QvCloud *c = qv_cloud_by_id(&g().world, id);
        QvHudRect card{};
        bool has_card = s.box(qv_hud_id("QvCoach"), &card);
        static const f32 offsets[][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1.5f, 1}, {-1.5f, 1}, {1.5f, -1}};
        for (const f32 *d : offsets) {
            if (!c) return false;
            hud_fake_project(&s.camera(), vec3{(c->x + d[0]) * 8, 30, (c->y + d[1]) * 8}, s.width(), s.height(), out);
            bool covered = has_card && out[0] >= card.x && out[0] <= card.x + card.width && out[1] >= card.y &&
                           out[1] <= card.y + card.height;
            if (!covered) return true;
        }
        return false;
    }
    // A drag from the cloud with this id to the western farms, in small steps.
    bool drag_to_farms(i32 id)
    {
        f32 a[2], farms[2];
        if (!cloud_pixel(id, a) || !farm_pixel(farms)) return false;
        s.move(a[0], a[1]);
        s.frame();
        s.press(a[0], a[1]);
        for (int k = 1; k <= 4; k++) {
            s.move(a[0] + (farms[0] - a[0]) * (f32)k / 4, a[1] + (farms[1] - a[1]) * (f32)k / 4);
            s.frame();
        }
        s.release(farms[0], farms[1]);
        return true;
    }
    // n Enters in one frame, the pointer off the window.
    void enters(u32 n)
    {
        JxPlatformInput in{};
        in.cursor_x = in.cursor_y = -1000;
        for (u32 i = 0; i < n; i++) {
            jx_platform_key(&in, JX_KEY_ENTER, 1);
            jx_platform_key(&in, JX_KEY_ENTER, 0);
        }
        s.platform_frame(in);
    }
    // The full desk as the cards lead there, its desk still filling in; false when it is not reached.
    bool to_full_desk()
    {
        bool rained = false;
        for (u32 i = 0; i < 3000 && h().coach.step != QV_COACH_STEP_FULL_DESK; i++) {
            QvCoachStep step = h().coach.step;
            f32 a[2];
            if (step == QV_COACH_STEP_WELCOME) s.key_press(JX_KEY_ENTER);
            else if (step == QV_COACH_STEP_GRAB_WIND) s.key_press(JX_KEY_2);
            else if (step == QV_COACH_STEP_AIM_GUST && !h().orders.pinned) {
                if (!drag_to_farms(0)) return false;
            } else if ((step == QV_COACH_STEP_AIM_GUST && has("SEND THE GUST")) ||
                       (step == QV_COACH_STEP_CHECK_RAIN && has("Rain adds ")))
                s.key_press(JX_KEY_ENTER);
            else if (step == QV_COACH_STEP_TAKE_RAIN) s.key_press(JX_KEY_1);
            else if (step == QV_COACH_STEP_CLICK_CLOUD_A && !rained) {
                if (!cloud_pixel(0, a)) return false;
                s.click(a[0], a[1]);
                rained = true;
            } else s.frame();
        }
        return h().coach.step == QV_COACH_STEP_FULL_DESK;
    }
    HudSession s{0};
};

} // namespace

TEST_F(FirstShift, SkipGuideAtTheFirstNudge)
{
    s.key_press(JX_KEY_ENTER);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_GRAB_WIND);
    s.frame(2);
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_COACH_SKIP)));
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_ENDED);
    EXPECT_EQ(toast_text(s), "Guide closed. Retry with guidance from the shift review any time.");
    EXPECT_STREQ(h().toast.caption, "NOTED");
    s.frame(2);
    EXPECT_FALSE(h().panel_mask & (1u << QV_PANEL_COACH));
    EXPECT_TRUE(has("Space pause")); // the key hints are back
}

TEST_F(FirstShift, GuidedFromNudgeToStormB)
{
    // The welcome: paused, only the wind, the card.
    EXPECT_EQ(g().paused, 1u);
    EXPECT_EQ(h().coach.stage, 0u);
    s.frame();
    EXPECT_TRUE(has("FIRST SHIFT \xC2\xB7 CLOCK PAUSED"));
    EXPECT_TRUE(has("Get Cloud A over the farms."));
    EXPECT_FALSE(has("Space pause")); // no key hints at stage 0
    // Space runs the clock under the card, which then no longer says it is paused.
    s.key_press(JX_KEY_SPACE);
    ASSERT_EQ(g().paused, 0u);
    s.frame();
    EXPECT_FALSE(has("CLOCK PAUSED"));
    EXPECT_TRUE(has("Get Cloud A over the farms."));
    s.key_press(JX_KEY_SPACE);
    ASSERT_EQ(g().paused, 1u);
    s.frame();
    EXPECT_TRUE(has("FIRST SHIFT \xC2\xB7 CLOCK PAUSED"));
    s.key_press(JX_KEY_ENTER);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_GRAB_WIND);
    s.key_press(JX_KEY_2);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_AIM_GUST);

    // A drag from Cloud A to the western farms.
    ASSERT_TRUE(drag_to_farms(0));
    ASSERT_EQ(h().orders.pinned, 1u);
    ASSERT_TRUE(s.run_until([&] { return has("SEND THE GUST \xC2\xB7 1 IP   Enter"); }, 100)) << desk_joined(s);
    EXPECT_TRUE(has("Cloud A now reaches the farms in "));

    // Sent: the watch at 4x.
    s.key_press(JX_KEY_ENTER);
    ASSERT_TRUE(s.run_until([&] { return h().coach.step == QV_COACH_STEP_WATCH_CLOUD_A; }, 50)) << h().coach.step;
    EXPECT_EQ(g().speed, 4u);
    s.frame();
    EXPECT_TRUE(has("FAST-FORWARD 4x"));
    EXPECT_TRUE(has("while Cloud A travels to the farms \xC2\xB7 Space pauses"));
    ASSERT_TRUE(s.run_until([&] { return h().coach.step != QV_COACH_STEP_WATCH_CLOUD_A; }, 600)) << "Cloud A never arrived";
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_TAKE_RAIN) << std::string(h().coach.note, h().coach.note_len);
    EXPECT_EQ(toast_text(s).rfind("Your gust bent Cloud A onto ", 0), 0u) << toast_text(s);
    EXPECT_STREQ(h().toast.caption, "ON TARGET");
    EXPECT_EQ(g().speed, 1u);

    // Rain: pick it up, click Cloud A, release it.
    s.key_press(JX_KEY_1);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_CLICK_CLOUD_A);
    f32 a[2];
    ASSERT_TRUE(cloud_pixel(0, a));
    s.click(a[0], a[1]);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_CHECK_RAIN);
    ASSERT_TRUE(s.run_until([&] { return has("Rain adds "); }, 100)) << desk_joined(s);
    // One word for Enter on the card: its button, no chip beside it.
    ASSERT_TRUE(s.run_until([&] { return has("RELEASE THE RAIN \xC2\xB7 2 IP   Enter"); }, 10)) << desk_joined(s);
    EXPECT_FALSE(has("Enter to confirm")) << desk_joined(s);
    s.key_press(JX_KEY_ENTER);
    ASSERT_TRUE(s.run_until([&] { return h().coach.step == QV_COACH_STEP_RAIN_FALLS; }, 50)) << h().coach.step;
    EXPECT_EQ(g().speed, 2u);
    EXPECT_EQ(g().paused, 0u);
    s.frame();
    EXPECT_FALSE(h().panel_mask & (1u << QV_PANEL_COACH));
    s.frame(20);
    EXPECT_EQ(s.scene().coach_hold, 1u);
    EXPECT_EQ(s.scene().auto_frame, 0u);
    f32 farms_grid[2];
    ASSERT_TRUE(qv_tile_kind_centroid(&g(), QV_TILE_FARM, 0, 9, 4, farms_grid));
    EXPECT_LT(fabsf(s.scene().goal_target[0] - 8 * farms_grid[0]), fabsf(s.scene().planning_target[0] - 8 * farms_grid[0]) + 0.01f);

    // The desk fills in; the clock stops at 4.6 s.
    ASSERT_TRUE(s.run_until([&] { return h().coach.step == QV_COACH_STEP_FULL_DESK; }, 200));
    s.frame();
    EXPECT_EQ(s.scene().auto_frame, 1u) << "the planning view follows again";
    EXPECT_EQ(s.scene().coach_hold, 0u);
    ASSERT_TRUE(s.run_until([&] { return g().paused == 1; }, 60));
    EXPECT_EQ(h().coach.stage, 4u);
    EXPECT_GE(h().coach.step_time, 4.6f);
    s.read_card();
    EXPECT_TRUE(has("TO STORM B  Enter"));
    s.key_press(JX_KEY_ENTER);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
    EXPECT_EQ(toast_text(s), "Points kept. Skipped ahead: Storm B forms in a moment.");
    EXPECT_STREQ(h().toast.caption, "YOUR CALL");
    f32 left = qv_seconds_to_cloud_event(&g(), nullptr);
    EXPECT_LE(left, 2.0f + 0.15f);
    ASSERT_TRUE(s.run_until([&] { return h().coach.step == QV_COACH_STEP_EXPERIMENT; }, 100));
    s.read_card();
    EXPECT_TRUE(has("I'LL HANDLE IT  Enter"));
    s.key_press(JX_KEY_ENTER);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_WATCHING);
    EXPECT_EQ(toast_text(s), "The desk is yours. Pause any time to plan; previews are always free.");
    EXPECT_STREQ(h().toast.caption, "GOOD LUCK");
    EXPECT_EQ(g().speed, 1u);
    EXPECT_EQ(h().coach.stage, 4u);
}

namespace {

struct Screen {
    u32 width, height, text_percent;
};

class FirstShiftOn : public FirstShift, public testing::WithParamInterface<Screen> {
  protected:
    void SetUp() override
    {
        s.resize(GetParam().width, GetParam().height);
        qv_hud_set_text_size(&h(), qv_hud_text_size_of_percent(GetParam().text_percent));
        FirstShift::SetUp();
    }
    // One thing a new player does who does what each card asks, when it asks, and nothing else;
    // false when a card asks for what cannot be done.
    bool follow_card(bool *offered_rain)
    {
        QvCoachStep step = h().coach.step;
        bool aimed = h().orders.pinned != 0;
        f32 at[2];
        switch (step) {
        case QV_COACH_STEP_WELCOME: s.key_press(JX_KEY_ENTER); break;
        case QV_COACH_STEP_GRAB_WIND: s.key_press(JX_KEY_2); break;
        case QV_COACH_STEP_AIM_GUST:
            // Aim; send once the card quotes the arrival, aim again when it says the gust misses.
            if (!aimed) {
                if (!drag_to_farms(0)) return false;
            } else if (has("SEND THE GUST") || has("Send it: Enter.")) s.key_press(JX_KEY_ENTER);
            else if (has("This gust misses the farms.")) s.key_press(JX_KEY_ESCAPE);
            else s.frame();
            break;
        case QV_COACH_STEP_TAKE_RAIN: s.key_press(JX_KEY_1); break;
        case QV_COACH_STEP_CLICK_CLOUD_A:
            // The middle of Cloud A, which the card leaves free.
            if (cloud_pixel(0, at)) s.click(at[0], at[1]);
            else s.frame();
            break;
        case QV_COACH_STEP_CHECK_RAIN:
            if (has("Rain adds ")) s.key_press(JX_KEY_ENTER);
            else if (has("This rain would barely reach the farms.")) s.key_press(JX_KEY_ESCAPE);
            else s.frame();
            break;
        case QV_COACH_STEP_FULL_DESK:
            // The experiment card: a second rain when it offers one, else on to Storm B.
            if (!qv_coach_desk_filled(&h()) || !g().paused) s.frame();
            else if (has(" A second rain on Cloud ")) {
                *offered_rain = true;
                s.key_press(JX_KEY_1);
            } else {
                s.key_press(JX_KEY_ENTER);
            }
            break;
        case QV_COACH_STEP_STORM_DUE:
            // Rain in hand from the offer: click the cloud it named, confirm what the preview shows.
            if (g().preview_active == QV_TOOL_RAIN && !aimed && visible_cloud_pixel((i32)h().coach.preview_cloud, at))
                s.click(at[0], at[1]);
            else if (aimed && qv_order_forecast_ready(&g()) && !h().orders.confirming.pending) s.key_press(JX_KEY_ENTER);
            else s.frame();
            break;
        case QV_COACH_STEP_EXPERIMENT: s.key_press(JX_KEY_ENTER); break;
        case QV_COACH_STEP_CHANCE:
            *offered_rain = true;
            if (g().preview_active != QV_TOOL_RAIN) s.key_press(JX_KEY_1);
            else if (!aimed && visible_cloud_pixel((i32)h().coach.gap_cloud, at)) s.click(at[0], at[1]);
            else if (aimed && qv_order_forecast_ready(&g()) && !h().orders.confirming.pending) s.key_press(JX_KEY_ENTER);
            else s.frame();
            break;
        default:
            // Free play: the clock runs.
            if (step >= QV_COACH_STEP_WATCHING && g().paused) s.key_press(JX_KEY_SPACE);
            else s.frame();
            break;
        }
        return true;
    }
    // Follows the cards to the experiment and takes up the wind.
    void to_storm_b()
    {
        bool offered_rain = false;
        for (u32 i = 0; i < 20000 && g().phase == QV_PHASE_RUNNING && h().coach.step != QV_COACH_STEP_EXPERIMENT; i++)
            ASSERT_TRUE(follow_card(&offered_rain)) << "step " << h().coach.step;
        ASSERT_EQ(h().coach.step, QV_COACH_STEP_EXPERIMENT);
        s.frame(20);
        s.key_press(JX_KEY_2);
        s.frame(5);
    }
    // A point of Storm B's disc clear of every panel.
    bool storm_point(f32 out[2])
    {
        const QvCloud *b = qv_cloud_by_id(&g().world, 1);
        for (f32 r = 0; b && r <= 0.6f * b->radius; r += 0.25f)
            for (u32 k = 0; k < 8; k++) {
                f32 a = (f32)k * 0.785398f;
                hud_fake_project(&s.camera(), vec3{(b->x + r * cosf(a)) * 8, 30, (b->y + r * sinf(a)) * 8},
                                 s.width(), s.height(), out);
                if (out[0] >= 0 && out[1] >= 0 && out[0] < (f32)s.width() && out[1] < (f32)s.height() &&
                    !qv_hud_pointer_over_panels(&h(), out))
                    return true;
            }
        return false;
    }
    // Off every panel but the toast, which the map's clicks pass through.
    bool off_desk(const f32 p[2])
    {
        QvHudRect at{p[0], p[1], 1, 1};
        return !qv_hud_rect_panel_met_but(&at, nullptr, QV_PANEL_TOAST);
    }
    // Points of the county off the desk in the box, from its lower right, apart by step.
    std::vector<std::array<f32, 2>> ground_in(const QvHudRect &box, f32 step = 8)
    {
        std::vector<std::array<f32, 2>> out;
        for (f32 y = box.y + box.height - 4; y > box.y; y -= step)
            for (f32 x = box.x + box.width - 4; x > box.x; x -= step) {
                f32 cell[2], at[2] = {x, y};
                if (off_desk(at) && qv_pick_ground_cell(&s.scene(), &s.camera(), x, y, s.width(), s.height(), cell))
                    out.push_back({x, y});
            }
        return out;
    }
    // Storm B clicked, then q, the pointer left there: true once the gust is aimed and its
    // forecast read; false, with the wind still in hand, when q lies under the desk once Storm B is
    // clicked or the aim fails.
    bool aim_storm_at(const f32 q[2])
    {
        f32 storm[2];
        if (!storm_point(storm)) return false;
        s.click(storm[0], storm[1]);
        if (!h().orders.wind_await_direction) return false;
        s.frame(3);
        if (off_desk(q)) {
            s.click(q[0], q[1]);
            if (h().orders.pinned && s.run_until([&] { return qv_order_forecast_ready(&g()); }, 100)) return true;
        }
        s.key_press(JX_KEY_ESCAPE);
        if (h().orders.pinned || g().preview_active != QV_TOOL_WIND) s.key_press(JX_KEY_2);
        s.frame(3);
        return false;
    }
    // A gust aimed from Storm B at the first point of the county off the desk, its forecast read.
    bool first_aim(f32 q[2])
    {
        std::vector<std::array<f32, 2>> anywhere = ground_in(QvHudRect{0, 0, (f32)s.width(), (f32)s.height()});
        if (anywhere.empty()) return false;
        q[0] = anywhere[0][0];
        q[1] = anywhere[0][1];
        return aim_storm_at(q);
    }
    // Aims at points of the county in box (at most tries of them) until the toast asks for the
    // click again, cancelling each aim it does not ask that for; false when none does.
    bool aim_asked_to_send(const QvHudRect &box, f32 q[2], u32 tries = 16)
    {
        for (const auto &p : ground_in(box, 24 * qv_hud_scale(s.width(), s.height(), h().text_size).ui_scale)) {
            if (tries-- == 0) break;
            q[0] = p[0];
            q[1] = p[1];
            if (!aim_storm_at(q)) continue;
            s.frame(3);
            if (toast_text(s).find("click again") != std::string::npos) return true;
            s.key_press(JX_KEY_ESCAPE);
            s.frame(3);
        }
        return false;
    }
    bool inside(const QvHudRect &b, const f32 p[2]) { return p[0] >= b.x && p[0] < b.x + b.width && p[1] >= b.y && p[1] < b.y + b.height; }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Screens, FirstShiftOn,
                         testing::Values(Screen{1280, 720, 100}, Screen{1280, 720, 130}, Screen{1920, 1080, 100},
                                         Screen{1920, 1080, 130}));

namespace {

// The windows below 1280x720, wide and tall.
class FirstShiftSmall : public FirstShiftOn {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Screens, FirstShiftSmall,
                         testing::Values(Screen{960, 540, 100}, Screen{960, 540, 130}, Screen{1080, 1920, 100},
                                         Screen{960, 1280, 130}));

// The gust lesson's result banner comes up while Cloud A rides the gust toward the farms. Where
// the free view is narrow a banner as wide as it could not give way to Cloud A: it leaves Cloud
// A's disc clear, and it keeps one width as the cloud moves beside it.
TEST_P(FirstShiftSmall, TheGustsResultBannerKeepsOffCloudAAndItsWidth)
{
    bool offered_rain = false;
    f32 width = 0;
    u32 shown = 0;
    for (u32 i = 0; i < 4000 && h().coach.step <= QV_COACH_STEP_TAKE_RAIN; i++) {
        ASSERT_TRUE(follow_card(&offered_rain)) << "step " << h().coach.step;
        QvHudRect b;
        const QvCloud *a = qv_cloud_by_id(&g().world, 0);
        if (!a || !s.drawn(qv_hud_id("QvOrderResult")) || !s.box(qv_hud_id("QvOrderResult"), &b)) continue;
        f32 c[2], rim[2];
        hud_fake_project(&s.camera(), vec3{a->x * 8, 30, a->y * 8}, s.width(), s.height(), c);
        hud_fake_project(&s.camera(), vec3{a->x * 8 + qv_cloud_body_radius(*a), 30, a->y * 8}, s.width(), s.height(), rim);
        f32 r = hypotf(rim[0] - c[0], rim[1] - c[1]);
        f32 dx = fmaxf(fmaxf(b.x - c[0], c[0] - (b.x + b.width)), 0), dy = fmaxf(fmaxf(b.y - c[1], c[1] - (b.y + b.height)), 0);
        EXPECT_GE(hypotf(dx, dy), r) << "step " << h().coach.step << ": the banner (" << b.x << " " << b.y << " "
                                     << b.width << " x " << b.height << ") lies on Cloud A";
        if (shown++ == 0) width = b.width;
        EXPECT_EQ(b.width, width) << "step " << h().coach.step;
    }
    EXPECT_GT(shown, 0u) << "the gust's result never showed";
}

// In a window taller than wide the map spans the window under the side panels, Storm B near its
// top edge beside the forecast: the experiment lowers the map toward Storm B's row, keeps it
// there while the gust is aimed (a view that slid back under the aim would move the aim), and
// lets go once the desk is the player's. A wide one keeps its planning view.
TEST_P(FirstShiftSmall, TheExperimentLowersTheMapToStormBInATallWindow)
{
    QvPresent &v = s.scene();
    v.planning_target[0] = 80, v.planning_target[1] = 0, v.planning_target[2] = 48;
    v.planning_distance = 120;
    to_storm_b();
    const QvCloud *b = qv_cloud_by_id(&g().world, 1);
    ASSERT_TRUE(b);
    bool tall = s.height() > s.width();
    f32 held = 0;
    auto held_on_storm = [&](const char *when) {
        EXPECT_EQ(v.coach_hold, 1u) << when;
        EXPECT_EQ(v.auto_frame, 0u) << when;
        EXPECT_EQ(v.goal_target[0], 80.0f) << when << ": the map keeps its width in view";
        EXPECT_LT(v.goal_target[2], 48.0f) << when << ": the view moves toward Storm B's row";
        EXPECT_GE(v.goal_target[2], 8 * b->y) << when << ": and no further";
        EXPECT_EQ(v.goal_distance, 120.0f) << when;
        if (held == 0) held = v.goal_target[2];
        EXPECT_EQ(v.goal_target[2], held) << when;
    };
    if (!tall) {
        EXPECT_EQ(v.coach_hold, 0u);
        EXPECT_EQ(v.auto_frame, 1u);
        return;
    }
    EXPECT_LT(8 * b->y, 48.0f) << "Storm B forms in the north";
    held_on_storm("wind in hand");
    // Aimed where the session's fixed camera shows Storm B clear of the desk (Enter sends it),
    // else I'LL HANDLE IT.
    f32 q[2];
    if (first_aim(q)) {
        s.frame(5);
        held_on_storm("aimed");
    }
    s.key_press(JX_KEY_ENTER);
    ASSERT_TRUE(s.run_until([&] { return h().coach.step == QV_COACH_STEP_WATCHING; }, 5)) << h().coach.step;
    s.frame();
    EXPECT_EQ(v.coach_hold, 0u);
    EXPECT_EQ(v.auto_frame, 1u) << "the planning view follows again";
    EXPECT_EQ(v.goal_target[2], 48.0f);
}

// A new player who does what each card asks, when it asks, and nothing else: the cards alone must
// lead SHIFT 001 to a pass with the river never over its banks.
TEST_P(FirstShiftOn, FollowingTheCardsPassesWithoutAFlood)
{
    u32 frames = 0, filings = g().filings;
    bool offered_rain = false;
    while (g().phase == QV_PHASE_RUNNING && frames++ < 20000) {
        ASSERT_TRUE(follow_card(&offered_rain)) << "step " << h().coach.step;
        filings = g().filings;
    }
    const QvWorld &w = g().world;
    std::string goals;
    for (u32 i = 0; i < w.goal_count; i++)
        goals += " " + std::to_string(w.goals[i].kind) + ":" + std::to_string(qv_goal_metric(&w, w.goals[i].kind));
    ASSERT_NE(g().phase, QV_PHASE_RUNNING) << "frames " << frames << " step " << h().coach.step;
    EXPECT_EQ(w.outcome, QV_OUTCOME_APPROVED) << goals << " orders " << filings << " rain offered " << offered_rain;
    EXPECT_EQ(w.stats.flood_ticks, 0u) << "peak gauge " << w.peak_gauge << goals;
    EXPECT_LE(w.peak_gauge, 100.0f);
}

// Storm B's experiment as the card asks: 2, a click on Storm B, a click where it should blow,
// the pointer left where each click put it, and then the click again the toast asks for. Aimed
// where the card stood with the last aim in hand, the card never comes to rest under the pointer,
// so that click sends the gust; the card's line asks for the next click once Storm B is clicked.
TEST_P(FirstShiftOn, StormBsGustIsSentByTheClickTheToastAsksFor)
{
    to_storm_b();
    f32 storm[2], q[2];
    if (!storm_point(storm)) GTEST_SKIP() << "Storm B lies under the desk on this screen";
    s.click(storm[0], storm[1]);
    ASSERT_TRUE(h().orders.wind_await_direction) << toast_text(s);
    s.frame();
    EXPECT_FALSE(has("Click Storm B, then where it should blow.")) << desk_joined(s);
    EXPECT_TRUE(has("Click where it should blow.")) << desk_joined(s);
    s.key_press(JX_KEY_ESCAPE);
    s.key_press(JX_KEY_2);
    s.frame(5);
    // A first aim, to see where the card stands with an aim in hand.
    ASSERT_TRUE(first_aim(q)) << toast_text(s);
    s.frame(20);
    QvHudRect card;
    ASSERT_TRUE(s.box(qv_hud_id("QvCoach"), &card));
    // Again, aimed at a point of the county where that card stood.
    s.key_press(JX_KEY_ESCAPE);
    s.frame(5);
    ASSERT_FALSE(h().orders.pinned);
    ASSERT_EQ(g().preview_active, (u32)QV_TOOL_WIND);
    if (ground_in(card).empty()) GTEST_SKIP() << "no county under the card on this screen";
    if (!aim_asked_to_send(card, q)) GTEST_SKIP() << "every aim under the card reads worse on this screen";
    s.frame(17);
    ASSERT_TRUE(s.box(qv_hud_id("QvCoach"), &card));
    EXPECT_FALSE(inside(card, q)) << "the card came to rest under the pointer";
    u32 filings = g().filings;
    s.click(q[0], q[1]);
    s.frame(2);
    EXPECT_EQ(g().filings, filings + 1) << "the click again did not send the gust";
    EXPECT_NE(h().coach.step, QV_COACH_STEP_ENDED) << "the click again closed the guide";
}

// The same where the toast stands once a gust is aimed: the toast that asks for the click again
// never comes to rest under the pointer that made the aim, and takes no click meant for the map,
// so the click it asks for sends the gust.
TEST_P(FirstShiftOn, TheToastNeverTakesTheClickItAsksFor)
{
    f32 q[2];
    to_storm_b();
    if (!first_aim(q)) GTEST_SKIP() << "Storm B or the county lies under the desk on this screen";
    s.frame(3);
    QvHudRect toast;
    ASSERT_TRUE(s.box(qv_hud_id("QvToast"), &toast)) << "no toast after the aim";
    s.key_press(JX_KEY_ESCAPE);
    s.frame(5);
    // Aimed again, at a point of the county where that toast stood.
    if (ground_in(toast).empty()) GTEST_SKIP() << "no county under the toast on this screen";
    ASSERT_TRUE(aim_asked_to_send(toast, q)) << toast_text(s);
    ASSERT_TRUE(h().panel_mask & (1u << QV_PANEL_TOAST));
    ASSERT_TRUE(s.box(qv_hud_id("QvToast"), &toast));
    EXPECT_FALSE(inside(toast, q)) << "the toast came to rest under the pointer at " << q[0] << "," << q[1];
    u32 filings = g().filings;
    s.click(q[0], q[1]);
    s.frame(2);
    EXPECT_EQ(g().filings, filings + 1) << "the click again did not send the gust";
    EXPECT_TRUE(s.run_until([&] { return h().coach.step == QV_COACH_STEP_WATCHING; }, 5)) << "the guide did not see the gust filed";
}

// Two clicks in one slow frame, each where the player saw it: WIND on the tool tray, then a point
// of the county to centre the gust on. The first click's build places the guide's card anew (the
// wind in hand) clear of the first click's spot; it never comes to rest over the second's, so that
// click acts on the county where it was made instead of being dropped under the card.
TEST_P(FirstShiftOn, ASecondClickOfTheFrameActsOnWhatWasDrawnWhereItWasMade)
{
    auto clicks = [&](const std::vector<std::array<f32, 2>> &at) {
        JxPlatformInput in{};
        in.cursor_x = at.back()[0];
        in.cursor_y = at.back()[1];
        for (const auto &p : at) {
            jx_platform_click(&in, JX_KEY_MOUSE_LEFT, p[0], p[1]);
            jx_platform_unclick(&in, JX_KEY_MOUSE_LEFT, p[0], p[1]);
        }
        s.platform_frame(in);
    };
    s.key_press(JX_KEY_ENTER);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_GRAB_WIND);
    QvHudRect tool;
    ASSERT_TRUE(s.box(qv_hud_id("QvToolWind"), &tool));
    f32 wind[2] = {tool.x + tool.width / 2, tool.y + tool.height / 2};
    // The pointer on WIND and no toast up: the card, placed anew with the wind in hand, stands
    // where the first click alone puts it.
    s.move(wind[0], wind[1]);
    s.frame(40);
    clicks({{wind[0], wind[1]}});
    ASSERT_EQ(g().preview_active, (u32)QV_TOOL_WIND);
    QvHudRect moved, toast{};
    ASSERT_TRUE(s.box(qv_hud_id("QvCoach"), &moved));
    s.box(qv_hud_id("QvToast"), &toast);
    // Back to the step before, the wind put down.
    g().preview_active = QV_TOOL_NONE;
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_GRAB_WIND);
    s.frame(40);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_GRAB_WIND);
    // The card as the player saw it stands aside of there, as one the frames before moved.
    QvHudRect picture;
    for (f32 dx : {1.0f, -1.0f, 2.0f, -2.0f}) {
        h().coach.card.at[0] = moved.x + dx * (moved.width + 20);
        h().coach.card.at[1] = moved.y;
        s.frame(2);
        ASSERT_TRUE(s.box(qv_hud_id("QvCoach"), &picture));
        if (picture.x + picture.width <= moved.x || moved.x + moved.width <= picture.x) break;
    }
    // A point of the county under the moved card, clear of the card and the toast as drawn.
    f32 q[2];
    bool found = false;
    for (const auto &p : ground_in(moved)) {
        q[0] = p[0];
        q[1] = p[1];
        if (!inside(picture, q) && !inside(toast, q)) {
            found = true;
            break;
        }
    }
    if (!found) GTEST_SKIP() << "no county under the moved card on this screen";
    clicks({{wind[0], wind[1]}, {q[0], q[1]}});
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_AIM_GUST);
    EXPECT_TRUE(h().orders.wind_await_direction) << "the second click was dropped at " << q[0] << "," << q[1] << "; toast "
                                          << toast_text(s);
}

// The guide never asks the player to send what its own forecast calls worse: a gust aimed from
// Storm B whose forecast then reads worse on every goal it moves has a toast and a card that say
// so and ask for another direction, not for the click again or Enter; one that reads better on a
// goal may still be confirmed. The card, the toast and the order bar say one verdict, naming
// what gets worse, and the order bar, which may still send it, says it is worse.
TEST_P(FirstShiftOn, TheGuideNeverAsksToSendAnAimItCallsWorse)
{
    f32 q[2];
    to_storm_b();
    if (!first_aim(q)) GTEST_SKIP() << "Storm B or the county lies under the desk on this screen";
    const QvWorld &w = g().world;
    enum Moved { EVERY_GOAL_WORSE, FARMS_WORSE_ALONE, FARMS_BETTER };
    struct Case {
        Moved moved;
        const char *worse; // the verdict's sentence; null where none is worse all round
    };
    const Case cases[] = {
        {FARMS_WORSE_ALONE, "This course makes the farms worse"},
        {EVERY_GOAL_WORSE, nullptr}, // named below from the goals
        {FARMS_BETTER, nullptr},
    };
    for (const Case &c : cases) {
        // The aim's forecast as the guide then reads it: the goals it moves by 5 points.
        u32 moved_goals = 0;
        for (u32 i = 0; i < w.goal_count; i++) {
            const QvObjective &goal = w.goals[i];
            bool farms = goal.kind == QV_GOAL_FARM;
            f32 d = goal.direction == QV_AT_MOST ? 5.0f : -5.0f;
            if (c.moved == FARMS_BETTER && farms) d = -d;
            if (c.moved == FARMS_WORSE_ALONE && !farms) d = 0;
            if (d != 0 && goal.kind != QV_GOAL_PEAK_GAUGE) moved_goals++;
            g().near_order.goal_values[i] = g().near.goal_values[i] + d;
            g().closing_order.goal_values[i] = g().closing_free.goal_values[i] + d;
        }
        g().near_order.end_peak_gauge = g().near.end_peak_gauge;
        s.frame(2);
        std::string desk = desk_joined(s), toast = toast_text(s);
        SCOPED_TRACE(c.moved);
        if (c.moved == FARMS_BETTER) {
            EXPECT_TRUE(has("(better)")) << desk;
            EXPECT_TRUE(has("Try another direction, or confirm.")) << desk;
            EXPECT_TRUE(has("Gust held as a preview. Check the new course, then confirm (or click it again).")) << desk;
            EXPECT_FALSE(qv_toast_shows(&h(), "WORSE")) << toast;
            continue;
        }
        EXPECT_TRUE(has("(worse)")) << desk;
        EXPECT_FALSE(has("(better)")) << desk;
        EXPECT_EQ(toast.find("send it"), std::string::npos) << toast;
        EXPECT_EQ(toast.find("click again"), std::string::npos) << toast;
        EXPECT_NE(toast.find("another way"), std::string::npos) << toast;
        EXPECT_FALSE(has("Enter files it")) << desk;
        EXPECT_FALSE(has("or confirm.")) << desk;
        EXPECT_FALSE(has("Check the new course")) << desk;
        EXPECT_EQ(toast.find("all round"), std::string::npos) << toast;
        // The one verdict, in the card's headline, the toast and the order bar's hint.
        std::string worse = c.worse ? c.worse : toast.substr(0, toast.find(". "));
        if (!c.worse) {
            EXPECT_GT(moved_goals, 1u) << "the case moves one goal only";
        }
        EXPECT_EQ(toast.rfind(worse + ". Click Storm B again", 0), 0u) << toast;
        EXPECT_TRUE(has(worse + ": aim another way.")) << desk;
        EXPECT_TRUE(has("Gust held as a preview. " + worse + ": click the cloud again to aim another way, or confirm to "
                        "send it anyway."))
            << desk;
    }
}

// A gust from Storm B whose forecast moves a reading one way in 30 s and the other at closing:
// the forecast panel's sentence ends on the closing reading, and the card (its numbers and its
// word), the toast and the order bar's hint give that verdict, at every size the guide is played.
TEST_P(FirstShiftOn, AReadingMovedBothWaysIsJudgedAtClosingAsThePanelEndsOnIt)
{
    f32 q[2];
    to_storm_b();
    if (!first_aim(q)) {
        // Storm B under the desk: a gust centred on open ground, pointed 80 px or more away.
        std::vector<std::array<f32, 2>> ground = ground_in(QvHudRect{0, 0, (f32)s.width(), (f32)s.height()}, 16);
        if (ground.empty()) GTEST_SKIP() << "no county off the desk on this screen";
        const std::array<f32, 2> from = ground[0];
        s.click(from[0], from[1]);
        ASSERT_EQ(h().orders.wind_await_direction, 1u) << toast_text(s);
        s.frame(3);
        // Off the desk as it stands once the centre is set, and far enough for a direction.
        u32 tries = 24;
        for (const auto &p : ground_in(QvHudRect{0, 0, (f32)s.width(), (f32)s.height()}, 16)) {
            if (fabsf(p[0] - from[0]) + fabsf(p[1] - from[1]) < 80) continue;
            if (h().orders.pinned || tries-- == 0) break;
            s.click(p[0], p[1]);
        }
        if (!h().orders.pinned) GTEST_SKIP() << "no room for a gust off the desk on this screen";
    }
    ASSERT_TRUE(s.run_until([&] { return qv_closing_forecast_is_current(&g()) != 0; }, 100)) << "no closing forecast";
    const QvWorld &w = g().world;
    const QvObjective *farms = qv_find_objective(&w, QV_GOAL_FARM);
    ASSERT_TRUE(farms);
    struct Case {
        f32 soon_none, soon_with, closing_none, closing_with; // the farms'
        const char *card;  // the card's line
        const char *panel; // the panel's sentence
        const char *worse; // the verdict's sentence; null where it reads better
    };
    const Case cases[] = {
        {50, 55, 68, 63, "Farms 50% \xE2\x86\x92 55%, at closing 68% \xE2\x86\x92 63% (worse)",
         "Farms +5 better in 30 s \xC2\xB7 68% \xE2\x86\x92 63% worse at closing", "This course makes the farms worse"},
        {55, 50, 63, 68, "Farms 55% \xE2\x86\x92 50%, at closing 63% \xE2\x86\x92 68% (better)",
         "Farms -5 worse in 30 s \xC2\xB7 63% \xE2\x86\x92 68% better at closing", nullptr},
        // Both the same way: the 30-second pair says it.
        {50, 55, 63, 68, "Farms 50% \xE2\x86\x92 55% (better)",
         "Farms +5 better in 30 s \xC2\xB7 63% \xE2\x86\x92 68% better at closing", nullptr},
    };
    // What the forecasts said of the aim, kept for the goals each case leaves as they were.
    const QvForecast near = g().near, near_order = g().near_order, closing_free = g().closing_free,
                     closing_order = g().closing_order;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.card);
        u32 i = (u32)(farms - w.goals);
        // Only the farms move: every other goal and the peak alike with and without the gust.
        g().near_order = near_order;
        g().closing_order = closing_order;
        for (u32 k = 0; k < w.goal_count; k++) {
            g().near_order.goal_values[k] = near.goal_values[k];
            g().closing_order.goal_values[k] = closing_free.goal_values[k];
        }
        g().near_order.end_readings = near.end_readings;
        g().near_order.end_peak_gauge = near.end_peak_gauge;
        g().near_order.hazards = near.hazards;
        g().near.goal_values[i] = c.soon_none;
        g().near_order.goal_values[i] = c.soon_with;
        g().closing_free.goal_values[i] = c.closing_none;
        g().closing_order.goal_values[i] = c.closing_with;
        g().near.end_readings.farm_moisture = c.soon_none;
        g().near_order.end_readings.farm_moisture = c.soon_with;
        s.frame(2);
        ASSERT_TRUE(qv_closing_forecast_is_current(&g()));
        std::string desk = desk_joined(s), toast = toast_text(s);
        EXPECT_TRUE(has(c.panel)) << desk;
        EXPECT_TRUE(has(c.card)) << desk;
        if (!c.worse) {
            EXPECT_TRUE(has("Try another direction, or confirm.")) << desk;
            EXPECT_TRUE(has("Gust held as a preview. Check the new course, then confirm (or click it again).")) << desk;
            EXPECT_FALSE(qv_toast_shows(&h(), "WORSE")) << toast;
        } else {
            EXPECT_TRUE(has(std::string(c.worse) + ": aim another way.")) << desk;
            EXPECT_EQ(toast.rfind(std::string(c.worse) + (h().orders.wind_cloud ? ". Click Storm B again" : ". Aim it"), 0), 0u)
                << toast;
            EXPECT_TRUE(has("Gust held as a preview. " + std::string(c.worse) + ": click the cloud again")) << desk;
            EXPECT_EQ(toast.find("send it"), std::string::npos) << toast;
        }
        g().near = near;
        g().closing_free = closing_free;
    }
}

// Wherever the guide lets a gust be previewed, the toast, the card and the order bar say one
// verdict in the frame it turns: a gust aimed while Storm B is due (its toast asking to send it)
// whose forecast then reads worse, and the first nudge aimed away from the farms, which the card
// says misses them, while the farms' numbers read better.
TEST_P(FirstShiftOn, TheToastTheCardAndTheOrderBarSayOneVerdictInTheFrameItTurns)
{
    bool offered_rain = false;
    for (u32 i = 0; i < 20000 && g().phase == QV_PHASE_RUNNING && h().coach.step != QV_COACH_STEP_STORM_DUE; i++)
        ASSERT_TRUE(follow_card(&offered_rain)) << "step " << h().coach.step;
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
    while (g().preview_active != QV_TOOL_NONE || h().orders.pinned) s.key_press(JX_KEY_ESCAPE);
    s.key_press(JX_KEY_2);
    s.frame(3);
    std::vector<std::array<f32, 2>> ground = ground_in(QvHudRect{0, 0, (f32)s.width(), (f32)s.height()}, 16);
    if (ground.size() < 2) GTEST_SKIP() << "no county off the desk on this screen";
    // A gust centred on open ground and pointed 80 px or more away.
    const std::array<f32, 2> from = ground[0];
    const std::array<f32, 2> *to = nullptr;
    for (const auto &p : ground)
        if (fabsf(p[0] - from[0]) + fabsf(p[1] - from[1]) >= 80) {
            to = &p;
            break;
        }
    if (!to) GTEST_SKIP() << "no room for a gust off the desk on this screen";
    s.click(from[0], from[1]);
    ASSERT_EQ(h().orders.wind_await_direction, 1u) << toast_text(s);
    s.frame(3);
    s.click((*to)[0], (*to)[1]);
    ASSERT_EQ(h().orders.pinned, 1u) << toast_text(s);
    ASSERT_TRUE(s.run_until([&] { return qv_order_forecast_ready(&g()); }, 100));
    ASSERT_STREQ(h().toast.caption, "PREVIEW");
    ASSERT_NE(toast_text(s).find("send it"), std::string::npos) << toast_text(s);
    desk_order_raises_peak(g());
    s.frame();
    std::string toast = toast_text(s), worse = toast.substr(0, toast.find(". "));
    EXPECT_STREQ(h().toast.caption, "WORSE") << toast;
    EXPECT_EQ(toast.find("send it"), std::string::npos) << toast;
    EXPECT_EQ(worse.rfind("This course makes the ", 0), 0u) << toast;
    EXPECT_TRUE(has(worse + ": aim another way.")) << desk_joined(s);
    EXPECT_TRUE(has("Gust held as a preview. " + worse + ": click the cloud again")) << desk_joined(s);
}

TEST_F(FirstShift, TheNudgeTheCardSaysMissesIsNotOfferedAsAClickAgain)
{
    s.key_press(JX_KEY_ENTER);
    s.key_press(JX_KEY_2);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_AIM_GUST);
    ASSERT_TRUE(drag_to_farms(0));
    ASSERT_EQ(h().orders.pinned, 1u);
    ASSERT_TRUE(s.run_until([&] { return has("SEND THE GUST"); }, 100)) << desk_joined(s);
    // Then its forecast has Cloud A keep the course it has without the gust: it misses the farms.
    QvForecast &with = g().near_order;
    const QvForecast &none = g().near;
    memcpy(with.paths, none.paths, sizeof with.paths);
    memcpy(with.path_count, none.path_count, sizeof with.path_count);
    memcpy(with.has_path, none.has_path, sizeof with.has_path);
    // The farms' numbers read better with it all the same.
    const QvWorld &w = g().world;
    for (u32 i = 0; i < w.goal_count; i++) {
        f32 d = w.goals[i].kind != QV_GOAL_FARM ? 0.0f : w.goals[i].direction == QV_AT_MOST ? -5.0f : 5.0f;
        g().near_order.goal_values[i] = g().near.goal_values[i] + d;
        g().closing_order.goal_values[i] = g().closing_free.goal_values[i] + d;
    }
    g().near_order.end_peak_gauge = g().near.end_peak_gauge;
    s.frame();
    ASSERT_TRUE(qv_order_forecast_ready(&g()));
    EXPECT_TRUE(has("This gust misses the farms.")) << desk_joined(s);
    EXPECT_FALSE(has("(or click it again)")) << desk_joined(s);
    EXPECT_FALSE(has("SEND THE GUST")) << desk_joined(s);
    EXPECT_TRUE(has("Gust held as a preview. This gust misses the farms: click the cloud again")) << desk_joined(s);
}

// The full desk's last form offers to rain again (RAIN AGAIN): on the cloud the guide's verdict names,
// else on Cloud A again. The card leaves that cloud and its name in view, and the name is drawn.
TEST_P(FirstShiftOn, TheRainAgainCardLeavesItsCloudAndNameInView)
{
    s.scene().ready = 1; // the clouds' names are drawn
    bool offered_rain = false;
    for (u32 i = 0; i < 20000 && g().phase == QV_PHASE_RUNNING && h().coach.step <= QV_COACH_STEP_FULL_DESK; i++) {
        if (h().coach.step == QV_COACH_STEP_FULL_DESK && h().coach.step_time >= 4.6f && g().paused) break;
        ASSERT_TRUE(follow_card(&offered_rain)) << "step " << h().coach.step;
    }
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_FULL_DESK);
    s.frame(10);
    EXPECT_TRUE(has("RAIN AGAIN") || has("Press 1 to rain again")) << desk_joined(s);
    i32 id = h().coach.preview_state == 2 ? h().coach.preview_order.cloud : 0;
    i32 slot = qv_coach_cloud_slot(&g().world, id);
    ASSERT_GE(slot, 0);
    QvHudRect card, name;
    ASSERT_TRUE(s.box(qv_hud_id("QvCoach"), &card));
    f32 middle[2];
    const QvCloud *c = qv_cloud_by_id(&g().world, id);
    hud_fake_project(&s.camera(), vec3{c->x * 8, 30, c->y * 8}, s.width(), s.height(), middle);
    auto inside = [](const QvHudRect &b, f32 x, f32 y) { return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height; };
    EXPECT_FALSE(inside(card, middle[0], middle[1])) << "the card lies on the cloud it offers the rain on";
    LayoutElementId label = layout_hash_string(LayoutString{0, 12, "QvWorldLabel"}, 1000 + (u32)slot, 0x9E3779B9u);
    bool drawn = false;
    const LayoutRenderCommandArray &a = s.ui()->commands;
    for (i32 i = 0; i < a.length; i++) drawn = drawn || a.internal_array[i].id == label.id;
    ASSERT_TRUE(drawn) << "the cloud's name is not drawn";
    ASSERT_TRUE(s.box(label, &name));
    EXPECT_FALSE(name.x < card.x + card.width && card.x < name.x + name.width && name.y < card.y + card.height &&
                 card.y < name.y + name.height)
        << "the card lies on the cloud's name";
}

// Storm B forms under the skip ahead's toast: its "forms in a moment" is no longer true and goes.
TEST_P(FirstShiftOn, TheSkipAheadsToastGoesOnceStormBForms)
{
    bool offered_rain = false;
    std::string at_skip;
    for (u32 i = 0; i < 20000 && g().phase == QV_PHASE_RUNNING && h().coach.step != QV_COACH_STEP_EXPERIMENT; i++) {
        ASSERT_TRUE(follow_card(&offered_rain)) << "step " << h().coach.step;
        if (h().coach.step == QV_COACH_STEP_STORM_DUE && at_skip.empty()) at_skip = toast_text(s);
    }
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_EXPERIMENT);
    ASSERT_NE(at_skip.find("Storm B"), std::string::npos) << at_skip;
    for (u32 k = 0; k < 5; k++, s.frame()) {
        bool up = h().toast.age < 3.5f && h().toast.length > 0;
        EXPECT_FALSE(up && toast_text(s).find("Storm B forms") != std::string::npos) << toast_text(s);
        EXPECT_FALSE(up && toast_text(s).find("when it forms") != std::string::npos) << toast_text(s);
    }
}

// Once Storm B's gust is sent the guide lets go of the desk: the top bar says the clock is paused
// and Space resumes it, not that the guide sets the pace, and NEXT EVENT is the player's; the
// first rain's result, whose moment passed before the gust, does not come back over Storm B,
// paused or running.
TEST_P(FirstShiftOn, OnceStormBsGustIsSentTheDeskIsThePlayers)
{
    f32 q[2];
    to_storm_b();
    ASSERT_GT(g().receipt_count, 0u);
    if (!first_aim(q)) GTEST_SKIP() << "Storm B or the county lies under the desk on this screen";
    u32 filings = g().filings;
    s.key_press(JX_KEY_ENTER);
    ASSERT_TRUE(s.run_until([&] { return h().coach.step == QV_COACH_STEP_WATCHING; }, 5)) << h().coach.step;
    ASSERT_EQ(g().filings, filings + 1);
    ASSERT_EQ(g().paused, 1u);
    for (u32 k = 0; k < 120; k++) {
        s.frame();
        ASSERT_FALSE(has("RAIN RESULT")) << "frame " << k << ": " << desk_joined(s);
        ASSERT_FALSE(has("The guide sets the pace.")) << desk_joined(s);
        ASSERT_TRUE(has("Space resumes")) << desk_joined(s);
    }
    // NEXT EVENT starts (it may stop at once before the ember risk, and then says so beforehand,
    // naming it).
    std::string before = desk_joined(s);
    u32 tick = g().world.tick;
    s.key_press(JX_KEY_N);
    EXPECT_TRUE(g().advancing || g().advance_stop != QV_STOP_NONE) << "NEXT EVENT did not start";
    s.frame();
    bool at_once = !g().advancing && g().world.tick == tick;
    EXPECT_EQ(before.find("NEXT EVENT stops at once: a fire within 30 s.") != std::string::npos, at_once) << before;
    EXPECT_EQ(before.find("advance through quiet weather") == std::string::npos, at_once) << before;
    if (g().advancing) s.key_press(JX_KEY_N);
    if (g().paused) s.key_press(JX_KEY_SPACE);
    ASSERT_EQ(g().paused, 0u);
    for (u32 k = 0; k < 120 && h().coach.step == QV_COACH_STEP_WATCHING; k++) {
        s.frame();
        ASSERT_FALSE(has("RAIN RESULT")) << "running, frame " << k << ": " << desk_joined(s);
    }
}

// A key acts on the guide's card the player saw when pressing it, once it had stood long enough to
// be read. The full desk's SHOW ALL turns the card into the one that sends the player on to Storm
// B: a second Enter of the same slow frame, or an Enter in the moment after the card turned by
// itself (pressed while it came up), was meant for SHOW ALL and leaves the new card standing; its
// button names Enter once the key acts, and an Enter then goes on. With the desk all in and the
// card about to turn by itself, SHOW ALL names no key and Enter does nothing.
TEST_F(FirstShift, EnterActsOnTheCardItWasPressedOn)
{
    ASSERT_TRUE(to_full_desk()) << h().coach.step;
    s.read_card();
    ASSERT_LT(h().coach.step_time, 4.6f);
    ASSERT_TRUE(has("SHOW ALL  Enter")) << desk_joined(s);
    enters(2);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_FULL_DESK) << "the second Enter of the frame acted on a card never drawn";
    EXPECT_GE(h().coach.step_time, 4.6f);
    EXPECT_TRUE(has("TO STORM B")) << desk_joined(s);
    // The desk all in, the card turns by itself a moment later: SHOW ALL names no key, and an
    // Enter then leaves the desk to turn in its own time.
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_FULL_DESK);
    h().coach.stage = 1;
    g().paused = 0;
    s.read_card();
    ASSERT_TRUE(has("SHOW ALL  Enter")) << desk_joined(s);
    h().coach.step_time = 2.9f;
    s.read_card();
    ASSERT_EQ(h().coach.stage, 4u);
    ASSERT_LT(h().coach.step_time, 4.6f);
    EXPECT_TRUE(has("SHOW ALL")) << desk_joined(s);
    EXPECT_FALSE(has("SHOW ALL  Enter")) << "SHOW ALL names Enter with nothing left to show";
    enters(1);
    EXPECT_LT(h().coach.step_time, 4.6f) << "an Enter on SHOW ALL with nothing left to show turned the card";
    // The card turned by itself: the Enters of the next moment were pressed as it came up.
    h().coach.step_time = 4.55f;
    s.frame();
    ASSERT_TRUE(has("TO STORM B")) << desk_joined(s);
    EXPECT_FALSE(has("TO STORM B  Enter")) << "the new card names a key that does nothing yet";
    enters(1);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_FULL_DESK) << "an Enter pressed on SHOW ALL went on to Storm B";
    s.frame(2);
    enters(1);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_FULL_DESK) << "an Enter 0.3 s after the card turned went on to Storm B";
    s.read_card();
    ASSERT_TRUE(has("TO STORM B  Enter")) << desk_joined(s);
    enters(1);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE) << "an Enter on the card once read did not go on";
}

// TO STORM B skips ahead to Storm B forming in a moment: its card has nothing left to skip, so it
// names no key and an Enter on it does nothing; the experiment's card then replaces it, and an
// Enter of the moment after was meant for the card gone: the guide goes on only for an Enter on
// the experiment's card once read.
TEST_F(FirstShift, AnEnterAsTheExperimentsCardComesUpWaitsForIt)
{
    ASSERT_TRUE(to_full_desk()) << h().coach.step;
    ASSERT_TRUE(s.run_until([&] { return g().paused == 1; }, 100));
    s.read_card();
    ASSERT_TRUE(has("TO STORM B  Enter")) << desk_joined(s);
    enters(1);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
    // Its card waits its first second: an Enter before it shows was meant for the card gone.
    for (u32 i = 0; i < 60 && h().coach.step_time < 0.5f; i++) s.frame();
    ASSERT_LT(h().coach.step_time, 1.0f);
    ASSERT_LE(qv_seconds_to_cloud_event(&g(), nullptr), 2.15f);
    u32 tick = g().world.tick;
    enters(1);
    EXPECT_EQ(h().coach.saved_speed, 0u) << "an Enter fast-forwarded from a card not yet shown";
    EXPECT_LT(g().world.tick, tick + 10) << "an Enter fast-forwarded from a card not yet shown";
    for (u32 i = 0; i < 100 && h().coach.step == QV_COACH_STEP_STORM_DUE; i++) {
        EXPECT_FALSE(has("FAST-FORWARD")) << desk_joined(s);
        if (h().coach.step_time > 1.5f && !qv_cloud_by_id(&g().world, 1)) {
            enters(1);
            EXPECT_EQ(h().coach.saved_speed, 0u) << "an Enter on a card naming no key fast-forwarded";
        } else {
            s.frame();
        }
    }
    // The experiment's card replaced it: an Enter of the moment after was meant for Storm B's card
    // and leaves the guide running; one on the card once read hands over the desk.
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_EXPERIMENT);
    s.frame(2);
    EXPECT_FALSE(has("I'LL HANDLE IT  Enter")) << "the new card names a key that does nothing yet";
    enters(1);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_EXPERIMENT)
        << "an Enter 0.3 s after the experiment's card came up ended the guide";
    s.read_card();
    ASSERT_TRUE(has("I'LL HANDLE IT  Enter")) << desk_joined(s);
    enters(1);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_WATCHING) << "an Enter on the experiment's card once read did not go on";
}

// Storm B due's card offers FAST-FORWARD only while there is something to skip: with Storm B
// forming within a few seconds it names no key and Enter does nothing there; farther off, Enter
// on the card once read jumps the clock on to just before the storm forms.
namespace {

struct StormDue {
    f32 seconds; // to Storm B as the step begins
    bool offered;
};

class FastForward : public FirstShift, public testing::WithParamInterface<StormDue> {};

} // namespace

TEST_P(FastForward, IsOfferedOnlyWithSomethingToSkip)
{
    const StormDue c = GetParam();
    h().coach.stage = 4;
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_STORM_DUE);
    g().speed = 4; // on to the moment the case begins at
    ASSERT_TRUE(s.run_until([&] { return qv_seconds_to_cloud_event(&g(), nullptr) <= c.seconds; }, 3000));
    ASSERT_GT(qv_seconds_to_cloud_event(&g(), nullptr), c.seconds - 0.5f);
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_STORM_DUE);
    ASSERT_EQ(g().speed, 1u);
    // Its card, a second in, read.
    ASSERT_TRUE(s.run_until([&] { return has("YOUR DESK \xC2\xB7 STORM B INBOUND"); }, 20)) << desk_joined(s);
    for (u32 i = 0; i < 10; i++) {
        EXPECT_EQ(has("FAST-FORWARD"), c.offered) << desk_joined(s);
        s.frame();
    }
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
    EXPECT_EQ(has("FAST-FORWARD  Enter"), c.offered) << desk_joined(s);
    u32 tick = g().world.tick;
    JxPlatformInput in{};
    in.cursor_x = in.cursor_y = -1000;
    jx_platform_key(&in, JX_KEY_ENTER, 1);
    jx_platform_key(&in, JX_KEY_ENTER, 0);
    s.platform_frame(in);
    if (c.offered) {
        EXPECT_GT(g().world.tick, tick + 20) << "FAST-FORWARD on its card did not jump ahead";
        EXPECT_LE(qv_seconds_to_cloud_event(&g(), nullptr), 2.15f);
    } else {
        EXPECT_LE(g().world.tick, tick + 1) << "an Enter on a card naming no key ran the clock on";
        EXPECT_EQ(h().coach.saved_speed, 0u) << "an Enter on a card naming no key fast-forwarded";
    }
}

INSTANTIATE_TEST_SUITE_P(StormB, FastForward,
                         testing::Values(StormDue{2, false}, // where the skip ahead from the full desk leaves it
                                         StormDue{5.5f, false}, StormDue{15, true}));

// FAST-FORWARD runs the clock on to Storm B. Pressed on its card and read in the frame after the
// tick that formed the storm, before the guide has seen it, it has nothing left to run to: the
// world stays where it is and the experiment's card comes up on Storm B, not the front after it.
TEST_P(FirstShiftOn, FastForwardPressedAsStormBFormsGoesNoFurther)
{
    bool offered_rain = false;
    for (u32 i = 0; i < 20000 && g().phase == QV_PHASE_RUNNING && h().coach.step != QV_COACH_STEP_STORM_DUE; i++)
        ASSERT_TRUE(follow_card(&offered_rain)) << "step " << h().coach.step;
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
    JxPlatformInput none{};
    none.cursor_x = none.cursor_y = -1000;
    for (u32 i = 0; i < 100 && !qv_cloud_by_id(&g().world, 1); i++) s.platform_frame(none);
    ASSERT_TRUE(qv_cloud_by_id(&g().world, 1)) << "Storm B never formed";
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE) << "the guide saw Storm B before the press";
    u32 tick = g().world.tick;
    JxPlatformInput enter = none;
    jx_platform_key(&enter, JX_KEY_ENTER, 1);
    jx_platform_key(&enter, JX_KEY_ENTER, 0);
    s.platform_frame(enter);
    EXPECT_LE(g().world.tick, tick + 1) << "FAST-FORWARD jumped past Storm B";
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_EXPERIMENT);
    s.frame(2);
    EXPECT_TRUE(has("YOUR EXPERIMENT \xC2\xB7 STORM B")) << desk_joined(s);
}

// The nudge's tag asks for a click on Cloud A: it stands clear of the cloud a click there picks,
// so the player sees what they are asked to click.
TEST_P(FirstShiftOn, TheClickCloudATagLeavesTheCloudInView)
{
    s.key_press(JX_KEY_ENTER);
    s.key_press(JX_KEY_2);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_AIM_GUST);
    s.frame(3);
    QvHudRect tag;
    ASSERT_TRUE(qv_hud_label_box(&h().labels, QV_LABEL_GUIDE_TAG, 40, &tag)) << "no CLICK CLOUD A tag";
    const QvCloud *c = qv_cloud_by_id(&g().world, 0);
    ASSERT_TRUE(c);
    f32 at[2];
    // The body a click picks, at eight bearings out to most of its radius.
    for (f32 r = 0; r <= 0.8f * c->radius; r += 0.2f * c->radius)
        for (u32 k = 0; k < 8; k++) {
            f32 a = (f32)k * 0.785398f;
            hud_fake_project(&s.camera(), vec3{(c->x + r * cosf(a)) * 8, 30, (c->y + r * sinf(a)) * 8}, s.width(),
                             s.height(), at);
            ASSERT_EQ(qv_pick_cloud(&s.scene(), &s.camera(), &g(), at[0], at[1], s.width(), s.height()), 0);
            EXPECT_FALSE(inside(tag, at)) << "the tag covers Cloud A at " << at[0] << "," << at[1];
        }
}

// Storm B's gust waits for its direction and the pointer rests off the county: before the click
// the player is told the spot is outside the county and that nothing would be spent, and the
// click there is declined as that; back over the county, the aim reads as before.
TEST_P(FirstShiftOn, AnAimOutsideTheCountySaysSoBeforeTheClick)
{
    to_storm_b();
    f32 storm[2];
    if (!storm_point(storm)) GTEST_SKIP() << "Storm B lies under the desk on this screen";
    std::vector<std::array<f32, 2>> county = ground_in(QvHudRect{0, 0, (f32)s.width(), (f32)s.height()});
    ASSERT_FALSE(county.empty());
    f32 off[2];
    bool found = false;
    for (f32 y = 4; y < (f32)s.height() && !found; y += 16)
        for (f32 x = 4; x < (f32)s.width() && !found; x += 16) {
            f32 cell[2];
            off[0] = x;
            off[1] = y;
            found = off_desk(off) && !qv_pick_ground_cell(&s.scene(), &s.camera(), x, y, s.width(), s.height(), cell);
        }
    if (!found) GTEST_SKIP() << "no ground outside the county off the desk on this screen";
    s.click(storm[0], storm[1]);
    ASSERT_TRUE(h().orders.wind_await_direction) << toast_text(s);
    s.move(off[0], off[1]);
    s.frame(3);
    EXPECT_TRUE(has("outside the county")) << desk_joined(s);
    EXPECT_TRUE(has("Nothing would be spent")) << desk_joined(s);
    EXPECT_FALSE(has("the forecast follows the mouse")) << desk_joined(s);
    u32 filings = g().filings;
    s.click(off[0], off[1]);
    s.frame();
    EXPECT_STREQ(h().toast.caption, "! DECLINED");
    EXPECT_NE(toast_text(s).find("outside the county"), std::string::npos) << toast_text(s);
    EXPECT_EQ(g().filings, filings);
    // Over the county again, with the direction awaited anew: no word of outside.
    s.key_press(JX_KEY_ESCAPE);
    if (g().preview_active != QV_TOOL_WIND) s.key_press(JX_KEY_2);
    s.frame(3);
    s.click(storm[0], storm[1]);
    ASSERT_TRUE(h().orders.wind_await_direction) << toast_text(s);
    s.move(county[0][0], county[0][1]);
    s.frame(3);
    EXPECT_FALSE(has("outside the county")) << desk_joined(s);
}

// A result is told once. The rain filed at the rain check is measured by the time Storm B is
// due and has had its telling there (shown out, or passed over by the skip to Storm B). Picking
// Storm B again after each aim ends a hold of the banner, and so does handing the desk over: none
// brings that rain's banner back.
TEST_P(FirstShiftOn, AnOrdersResultIsToldOnceWhateverPicksAndStepsFollow)
{
    to_storm_b();
    const QvOrderReceipt *rain = nullptr;
    for (u32 k = 0; k < g().receipt_count && k < QV_RECEIPT_RING; k++)
        if (g().receipts[k].order.kind == QV_ORDER_RAIN) rain = &g().receipts[k];
    ASSERT_TRUE(rain && rain->measured) << "the rain of the rain check is measured before Storm B";
    ASSERT_FALSE(has("RAIN RESULT")) << desk_joined(s);
    u32 shown = 0;
    auto banner = [&] { shown += has("RAIN RESULT") ? 1 : 0; };
    f32 storm[2], q[2];
    std::vector<std::array<f32, 2>> ground = ground_in(QvHudRect{0, 0, (f32)s.width(), (f32)s.height()}, 24);
    if (!storm_point(storm)) GTEST_SKIP() << "Storm B lies under the desk on this screen";
    for (u32 round = 0; round < 3; round++) {
        bool aimed = false;
        for (u32 i = 0; i < ground.size() && i < 40 && !aimed; i++) {
            q[0] = ground[i][0];
            q[1] = ground[i][1];
            aimed = aim_storm_at(q);
        }
        ASSERT_TRUE(aimed) << "round " << round;
        banner();
        s.key_press(JX_KEY_ESCAPE);
        if (h().orders.pinned || g().preview_active != QV_TOOL_WIND) s.key_press(JX_KEY_2);
        s.frame(3);
        banner();
        ASSERT_TRUE(storm_point(storm));
        s.click(storm[0], storm[1]);
        ASSERT_TRUE(h().orders.wind_await_direction) << "round " << round;
        for (u32 i = 0; i < 10; i++) {
            s.frame();
            banner();
        }
        s.key_press(JX_KEY_ESCAPE);
        if (g().preview_active != QV_TOOL_WIND) s.key_press(JX_KEY_2);
        s.frame(3);
    }
    // I'LL HANDLE IT: the desk and its running clock are the player's.
    s.key_press(JX_KEY_ESCAPE);
    s.key_press(JX_KEY_ESCAPE);
    s.key_press(JX_KEY_ENTER);
    ASSERT_NE(h().coach.step, QV_COACH_STEP_EXPERIMENT);
    if (g().paused) s.key_press(JX_KEY_SPACE);
    for (u32 i = 0; i < 150; i++) {
        s.frame();
        banner();
    }
    EXPECT_EQ(shown, 0u) << "frames the rain's banner came back in";
}
