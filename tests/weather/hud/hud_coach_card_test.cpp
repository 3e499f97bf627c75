// The guide's card and markers on the desk of case file 0, through the fake camera.
#include "support/desk_session.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_sim.h"

#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>

namespace {

LayoutElementId indexed(const char *name, u32 index)
{
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, 0x9E3779B9u);
}

class CoachCard : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        qv_hud_overlay_panels(&qv_hud_panels);
        qv_hud_coach_panels(&qv_hud_panels);
        qv_hud_panels.inspect = nullptr;
        g().world.ip = 6;
        s.move(-1000, -1000);
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    void at_step(QvCoachStep step, f32 time = 2)
    {
        h().coach.step = step;
        h().coach.stage = 4;
        h().coach.step_time = time;
        h().coach.step_orders = g().filings;
    }
    bool drawn(LayoutElementId id, u32 type = LAYOUT_COMMAND_RECTANGLE)
    {
        const LayoutRenderCommandArray &a = s.ui()->commands;
        for (i32 i = 0; i < a.length; i++)
            if (a.internal_array[i].id == id.id && a.internal_array[i].command_type == type) return true;
        return false;
    }
    bool ring(u32 index) { return drawn(LayoutElementId{layout_hash_number(0, indexed("QvCoachRing", index).id).id, 0, 0, {}}, LAYOUT_COMMAND_BORDER); }
    bool tag(u32 index) { return drawn(indexed("QvWorldTag", index)); }
    bool card() { return drawn(qv_hud_id("QvCoach")); }
    QvHudRect box(LayoutElementId id)
    {
        QvHudRect b{};
        EXPECT_TRUE(s.box(id, &b));
        return b;
    }
    void project(vec3 p, f32 out[2]) { hud_fake_project(&s.camera(), p, s.width(), s.height(), out); }
    // The 30-second pair current for the pending order.
    void pair(const QvOrder &o) { desk_pair_current(g(), o); }
    QvCloud *cloud(i32 id) { return qv_cloud_by_id(&g().world, id); }
    // The world run on until Storm B forms; its slot, -1 when it never does.
    i32 storm_b_formed()
    {
        QvWorld &w = g().world;
        for (u32 t = 0; t < 3600 && qv_coach_cloud_slot(&w, 1) < 0; t++) qv_sim_tick(&w);
        return qv_coach_cloud_slot(&w, 1);
    }
    // Each screen of the HUD's size table in turn, named for the messages.
    void on_each_screen(const std::function<void(const std::string &)> &run)
    {
        const u32 sizes[2][2] = {{1280, 720}, {1920, 1080}};
        for (const u32 *size : sizes)
            for (u32 text : {1u, 3u}) {
                s.resize(size[0], size[1]);
                h().text_size = text;
                run(std::to_string(size[0]) + " text " + std::to_string(text));
            }
    }
    // The experiment with the wind in hand and Storm B brought under where the card stood (where a
    // desk column leaves it in view), then clicked, the pointer left there: the wind awaits its
    // direction. Storm B and its middle on screen; null when the click did not take it.
    QvCloud *storm_b_in_hand(f32 storm[2])
    {
        s.move(-1000, -1000);
        qv_hud_select_tool(&h(), &g(), QV_TOOL_NONE);
        h().orders.pinned = 0;
        at_step(QV_COACH_STEP_EXPERIMENT, 3);
        g().paused = 1;
        qv_hud_select_tool(&h(), &g(), QV_TOOL_WIND);
        s.frame(4);
        QvHudRect card = box(qv_hud_id("QvCoach"));
        f32 middle[2] = {card.x + card.width / 2, card.y + card.height / 2};
        QvCloud *b = cloud_to(1, middle, true);
        s.frame(3);
        project(vec3{8 * b->x, 30, 8 * b->y}, storm);
        // A desk column that grew over it meanwhile (the goals read the aim as it changes): by it.
        if (qv_hud_pointer_over_panels(&h(), storm)) {
            cloud_to(1, storm, true);
            s.frame(3);
            project(vec3{8 * b->x, 30, 8 * b->y}, storm);
        }
        s.click(storm[0], storm[1]);
        s.frame(6);
        return h().coach.step == QV_COACH_STEP_EXPERIMENT && h().orders.wind_await_direction ? b : nullptr;
    }
    // The cloud moved (and stilled) to the point of the map that projects nearest to at, of those a
    // desk panel (the card aside) leaves in view when in_view.
    QvCloud *cloud_to(i32 id, const f32 at[2], bool in_view)
    {
        QvCloud *c = cloud(id);
        f32 best = 1e9f;
        for (f32 y = 0.5f; c && y < (f32)QV_ROWS; y += 0.25f)
            for (f32 x = 0.5f; x < (f32)QV_COLS; x += 0.25f) {
                f32 p[2];
                project(vec3{8 * x, 30, 8 * y}, p);
                QvHudRect dot{p[0], p[1], 1, 1};
                if (in_view && qv_hud_rect_panel_met_but(&dot, nullptr, QV_PANEL_COACH)) continue;
                f32 d = hypotf(p[0] - at[0], p[1] - at[1]);
                if (d < best) best = d, c->x = x, c->y = y;
            }
        if (c) c->vx = c->vy = 0;
        desk_world_edited(g());
        return c;
    }
    // Cloud A over the western farms with its water and the farms dry: the chance step's cloud,
    // still the rain candidate while the step shows.
    void chance_cloud()
    {
        ASSERT_TRUE(desk_cloud_over_farms(g(), 0));
        desk_set_farms(g(), 30);
        h().coach.gap_cloud = 0;
    }
    HudSession s{0};
};

} // namespace

TEST_F(CoachCard, MarkersOfEachStep)
{
    ASSERT_TRUE(cloud(0));
    ASSERT_GE(qv_spawn_cloud(&g().world, 14, 4, 1.5f, 900, 1, 0, 0), 0);
    QvCloud *b = nullptr;
    for (QvCloud &c : g().world.clouds)
        if (c.active && c.id != 0) b = &c;
    ASSERT_TRUE(b);
    b->id = 1;
    struct Case {
        QvCoachStep step;
        u32 tool, pinned;
        bool ring0, ring1;
        u32 tags[2];
    } cases[] = {
        {QV_COACH_STEP_WELCOME, 0, 0, true, true, {42, 0}},
        {QV_COACH_STEP_GRAB_WIND, 0, 0, true, false, {0, 0}},
        {QV_COACH_STEP_TAKE_RAIN, 0, 0, true, false, {42, 0}},
        {QV_COACH_STEP_CLICK_CLOUD_A, QV_TOOL_RAIN, 0, false, false, {42, 0}},
        {QV_COACH_STEP_CHECK_RAIN, QV_TOOL_RAIN, 1, false, true, {0, 0}},
        {QV_COACH_STEP_EXPERIMENT, 0, 0, true, false, {43, 0}},
    };
    for (const Case &c : cases) {
        at_step(c.step);
        g().preview_active = c.tool;
        h().orders.pinned = c.pinned;
        s.frame(2);
        ASSERT_EQ(h().coach.step, c.step);
        EXPECT_TRUE(card()) << c.step;
        EXPECT_EQ(ring(0), c.ring0) << c.step;
        EXPECT_EQ(ring(1), c.ring1) << c.step;
        for (u32 t : {40u, 41u, 42u, 43u, 50u, 54u}) EXPECT_EQ(tag(t), t == c.tags[0] || t == c.tags[1]) << c.step << " " << t;
    }
    h().orders.pinned = 0;
    g().preview_active = 0;

    // Storm B due once its first second is over: the card and where Storm B enters.
    b->active = 0;
    at_step(QV_COACH_STEP_STORM_DUE, 0);
    s.frame(2);
    EXPECT_FALSE(card());
    h().coach.step_time = 1.5f;
    s.frame();
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
    EXPECT_TRUE(card());
    EXPECT_TRUE(tag(54));
    EXPECT_TRUE(desk_has(s, "STORM B ENTERS HERE"));

    // The rain falling: nothing at all.
    at_step(QV_COACH_STEP_RAIN_FALLS);
    s.frame();
    EXPECT_FALSE(card());
    EXPECT_FALSE(ring(0));
}

TEST_F(CoachCard, TrailFromCloudAToTheFarms)
{
    QvCloud *a = cloud(0);
    ASSERT_TRUE(a);
    at_step(QV_COACH_STEP_AIM_GUST, 0.25f);
    g().preview_active = QV_TOOL_WIND;
    s.frame();
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_AIM_GUST);
    f32 c[2], f[2], farms[2];
    project(vec3{8 * a->x, 30, 8 * a->y}, c);
    ASSERT_TRUE(qv_tile_kind_centroid(&g(), QV_TILE_FARM, 0, 9, 4, farms));
    vec3 fw = qv_grid_to_world(&g(), farms, 0.5f);
    project(fw, f);
    f32 along_last = 0;
    for (u32 i = 0; i < 14; i++) {
        QvHudRect d = box(indexed("QvCoachDot", i));
        f32 x = d.x + d.width / 2, y = d.y + d.height / 2;
        f32 along = ((x - c[0]) * (f[0] - c[0]) + (y - c[1]) * (f[1] - c[1])) /
                    ((f[0] - c[0]) * (f[0] - c[0]) + (f[1] - c[1]) * (f[1] - c[1]));
        EXPECT_GT(along, along_last) << i;
        along_last = along;
    }
    EXPECT_LT(along_last, 1.0f); // the last dot stays short of the farms
    EXPECT_TRUE(desk_has(s, "1  CLICK CLOUD A"));
    EXPECT_TRUE(desk_has(s, "2  THEN CLICK THE FARMS"));
    h().orders.wind_await_direction = 1;
    s.frame();
    EXPECT_TRUE(desk_has(s, "CLICK THE FARMS TO AIM"));
    EXPECT_FALSE(desk_has(s, "1  CLICK CLOUD A"));
}

TEST_F(CoachCard, GustTagsStepApartWhenTheyWouldOverlap)
{
    QvCells &cells = g().world.cells;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) {
            cells.kind[r][c] = QV_TILE_PLAIN;
            cells.height[r][c] = 0;
        }
    for (u32 r = 5; r < 8; r++)
        for (u32 col = 2; col < 6; col++) g().world.cells.kind[r][col] = QV_TILE_FARM;
    QvCloud *a = cloud(0);
    ASSERT_TRUE(a);
    a->radius = 2;
    a->x = 12;
    a->y = 2;
    i32 slot = qv_coach_cloud_slot(&g().world, 0);
    QvOrder gust{QV_ORDER_GUST, 0, 12, 2, -1, 1};
    // The pair written and the tags declared in one build: the forecast machinery may replace
    // a hand-written pair between frames.
    s.panels = [&](QvHudBuildContext *ctx) {
        pair(gust);
        QvForecast &with = g().near_order, &none = g().near;
        with.has_path[slot] = none.has_path[slot] = 1;
        with.path_count[slot] = none.path_count[slot] = 10;
        for (u32 k = 0; k < 10; k++) {
            // Far off until the ninth second, then over the farm block.
            with.paths[slot][k][0] = k < 9 ? 12 : 4;
            with.paths[slot][k][1] = k < 9 ? 2 : 6.5f;
            none.paths[slot][k][0] = 8;
            none.paths[slot][k][1] = 6.8f;
        }
        qv_hud_coach_gust_tags(ctx);
    };
    s.frame(2);
    EXPECT_TRUE(desk_has(s, "REACHES THE FARMS \xC2\xB7 9 s")) << desk_joined(s);
    EXPECT_TRUE(desk_has(s, "WITHOUT THE GUST \xC2\xB7 MISSES"));
    // Both keep off the farms' name, the miss above the arrival.
    QvHudRect reach = box(indexed("QvWorldTag", 40)), miss = box(indexed("QvWorldTag", 41));
    EXPECT_NEAR(miss.x + miss.width / 2, reach.x + reach.width / 2, 0.5f);
    EXPECT_LE(miss.y + miss.height, reach.y);
}

// What the step names says which of its rects are the cloud's disc and the ground around it on
// every path: with the guide off there is neither, whatever the caller's at held.
TEST_F(CoachCard, WhatTheStepNamesSaysWhereItsDiscAndGroundAreOnEveryPath)
{
    struct Case {
        QvCoachStep step;
        bool any; // the step names something in view
    } cases[] = {{QV_COACH_STEP_NONE, false}, {QV_COACH_STEP_ENDED, false}, {QV_COACH_STEP_WATCHING, false},
                 {QV_COACH_STEP_CLICK_CLOUD_A, true}};
    for (const Case &c : cases) {
        at_step(c.step);
        u32 n = ~0u;
        QvCoachNamedAt at{7, 9};
        s.panels = [&](QvHudBuildContext *ctx) {
            QvHudRect out[QV_COACH_NAMED_RECTS];
            at = QvCoachNamedAt{7, 9};
            n = qv_coach_named_rects(ctx, QV_HUD_PANEL_COUNT, out, QV_COACH_NAMED_RECTS, &at);
        };
        s.frame();
        s.panels = nullptr;
        EXPECT_EQ(n > 0, c.any) << c.step;
        EXPECT_TRUE(at.disc == ~0u || at.disc < n) << c.step << " disc " << at.disc;
        EXPECT_EQ(at.ground, ~0u) << c.step; // no step of these asks for an aim from its cloud
        if (!c.any) {
            EXPECT_EQ(at.disc, ~0u) << c.step;
        }
    }
}

TEST_F(CoachCard, PlacementCosts)
{
    // Small cards so the candidates lie far apart; every candidate but the target blocked.
    const f32 W = 100, H = 60;
    enum { NAMED, FREE, ANY_NAMED };
    struct Case {
        const char *name;
        i32 free_candidate; // -1: none left free
        bool everywhere;    // points all over the view, 60 px apart
        u32 expect;         // NAMED: candidate index that wins; FREE: a free place off the named ones
        u32 spot;
        f32 score;
    } cases[] = {
        {"nothing in the way", 99, false, NAMED, 0, 0},
        {"only the goals' spot free", 6, false, NAMED, 6, 0.66f},
        {"every named spot blocked: a free place between them", -1, false, FREE, 0, 0.5f},
        {"nothing free anywhere: the least covered named spot", -1, true, ANY_NAMED, 0, 0},
    };
    for (const Case &c : cases) {
        s.panels = [&](QvHudBuildContext *ctx) {
            QvHudRect area;
            qv_hud_card_area(&area, ctx);
            QvHudRect tray, goals;
            ASSERT_TRUE(qv_hud_box(qv_hud_id("QvToolTray"), &tray));
            ASSERT_TRUE(qv_hud_box(qv_hud_id("QvObjectives"), &goals));
            f32 m = 8, bottom = area.y + area.height - 84 - H - m, limit = tray.y - H - m;
            f32 cx = area.x + (area.width - W) / 2, l = area.x + m, r = area.x + area.width - W - m;
            f32 spots[8][2] = {{cx, area.y + m}, {cx, bottom}, {l, area.y + m}, {r, area.y + m}, {l, bottom}, {r, bottom},
                               {goals.x, fmaxf(area.y, fminf(goals.y + goals.height + m, limit))},
                               {1920 - W - 12, limit}};
            static f32 points[1024][2];
            u32 n = 0;
            for (i32 i = 0; i < 8 && c.free_candidate != 99; i++) {
                if (i == c.free_candidate) continue;
                points[n][0] = spots[i][0] + W / 2;
                points[n][1] = spots[i][1] + H / 2;
                n++;
            }
            for (f32 y = 0; c.everywhere && y < 1080; y += 60)
                for (f32 x = 0; x < 1920; x += 60) {
                    points[n][0] = x;
                    points[n][1] = y;
                    n++;
                }
            f32 at[2], score = -1;
            qv_coach_place_card(ctx, W, H, points, n, nullptr, 0, &score, at);
            i32 named = -1;
            for (i32 i = 0; i < 8; i++)
                if (fabsf(at[0] - spots[i][0]) < 0.01f && fabsf(at[1] - spots[i][1]) < 0.01f) named = i;
            if (c.expect == NAMED) {
                EXPECT_EQ(named, (i32)c.spot) << c.name;
                EXPECT_NEAR(score, c.score, 1e-4f) << c.name;
            } else if (c.expect == ANY_NAMED) {
                EXPECT_GE(named, 0) << c.name;
                EXPECT_GE(score, 1) << c.name;
            } else {
                EXPECT_EQ(named, -1) << c.name;
                EXPECT_NEAR(score, c.score, 1e-4f) << c.name;
                for (u32 k = 0; k < n; k++) {
                    f32 dx = fmaxf(fmaxf(at[0] - points[k][0], points[k][0] - (at[0] + W)), 0);
                    f32 dy = fmaxf(fmaxf(at[1] - points[k][1], points[k][1] - (at[1] + H)), 0);
                    EXPECT_GE(dx * dx + dy * dy, 70.0f * 70) << c.name << ": near point " << k;
                }
                for (const char *panel : {"QvObjectives", "QvForecast", "QvToolTray", "QvTopBar", "QvHelp"}) {
                    QvHudRect b;
                    if (!qv_hud_box(qv_hud_id(panel), &b)) continue;
                    bool over = at[0] < b.x + b.width && b.x < at[0] + W && at[1] < b.y + b.height && b.y < at[1] + H;
                    EXPECT_FALSE(over) << c.name << ": over " << panel;
                }
            }
        };
        s.frame(2);
    }

    // The fall-off: a point d px from the top-centre card costs 1 + (70 - d) / 70, nothing from
    // 70 px on. Points every 60 px leave no free place but around the top centre (and the right
    // edge, where it is open), and a ring 70.5 px out around those keeps the card from sliding
    // off them. The right edge's handicap, 1.47, lies between the costs at 35 and at 40 px.
    struct FallOff {
        f32 d;
        bool right_open;
        i32 spot;
        f32 score;
    } falloff[] = {
        {0, false, 0, 2},                // on the card's edge: the most a point costs
        {35, false, 0, 1.5f},            // halfway
        {35, true, 7, 1.47f},            // more than the right edge costs
        {40, true, 0, 1 + 30.0f / 70},   // less
        {56, false, 0, 1.2f},            // linear
        {70, false, 0, 0},               // out of reach
    };
    for (const FallOff &c : falloff) {
        s.panels = [&](QvHudBuildContext *ctx) {
            QvHudRect area, tray;
            qv_hud_card_area(&area, ctx);
            ASSERT_TRUE(qv_hud_box(qv_hud_id("QvToolTray"), &tray));
            f32 m = 8, limit = tray.y - H - m;
            f32 free_spots[2][2] = {{area.x + (area.width - W) / 2, area.y + m}, {1920 - W - 12, limit}};
            u32 free_count = c.right_open ? 2 : 1;
            static f32 points[1024][2];
            u32 n = 0;
            auto add = [&](f32 x, f32 y) {
                ASSERT_LT(n, 1024u);
                points[n][0] = x;
                points[n][1] = y;
                n++;
            };
            auto gap = [&](f32 x, f32 y, const f32 *at) {
                f32 dx = fmaxf(fmaxf(at[0] - x, x - (at[0] + W)), 0), dy = fmaxf(fmaxf(at[1] - y, y - (at[1] + H)), 0);
                return sqrtf(dx * dx + dy * dy);
            };
            for (f32 y = 0; y < 1080; y += 60)
                for (f32 x = 0; x < 1920; x += 60) {
                    bool near = false;
                    for (u32 i = 0; i < free_count; i++) near = near || gap(x, y, free_spots[i]) < 71;
                    if (!near) add(x, y);
                }
            for (u32 i = 0; i < free_count; i++) {
                const f32 *at = free_spots[i], r = 70.5f;
                for (f32 y = at[1] - 70; y <= at[1] + H + 70; y += 20) {
                    add(at[0] - r, y);
                    add(at[0] + W + r, y);
                }
                for (f32 x = at[0] - 70; x <= at[0] + W + 70; x += 20) add(x, i == 0 ? at[1] + H + r : at[1] - r);
            }
            add(free_spots[0][0] + W / 2, free_spots[0][1] - c.d);
            f32 at[2], score = -1;
            qv_coach_place_card(ctx, W, H, points, n, nullptr, 0, &score, at);
            const f32 *want = c.spot == 0 ? free_spots[0] : free_spots[1];
            EXPECT_NEAR(at[0], want[0], 0.01f) << c.d << " px";
            EXPECT_NEAR(at[1], want[1], 0.01f) << c.d << " px";
            EXPECT_NEAR(score, c.score, 1e-4f) << c.d << " px";
        };
        s.frame(2);
    }
}

// On a short window at the largest text the key hints stand above the tool tray, under the right
// edge's spot: with every other place blocked the card still keeps off them.
TEST_F(CoachCard, TheRightEdgeGivesWayToAPanelBelowIt)
{
    s.resize(1280, 720);
    h().text_size = 3;
    h().desk.more_view = 1;
    s.frame(3);
    const f32 W = 100, H = 60;
    bool placed = false;
    s.panels = [&](QvHudBuildContext *ctx) {
        QvHudRect help, tray;
        if (!qv_hud_box(qv_hud_id("QvHelp"), &help) || !qv_hud_box(qv_hud_id("QvToolTray"), &tray)) return;
        f32 k = ctx->ui_scale, right[2] = {1280 - W - 12 * k, tray.y - H - 8 * k};
        ASSERT_LT(help.y, right[1] + H) << "the fixture no longer puts the key hints under the right edge's spot";
        // A point on every spot of the card area and under the goals panel.
        QvHudRect area;
        qv_hud_card_area(&area, ctx);
        f32 points[16][2];
        u32 n = 0;
        for (f32 fx : {0.05f, 0.5f, 0.95f})
            for (f32 fy : {0.05f, 0.5f, 0.95f}) {
                points[n][0] = area.x + fx * area.width;
                points[n][1] = area.y + fy * area.height;
                n++;
            }
        QvHudRect goals;
        if (qv_hud_box(qv_hud_id("QvObjectives"), &goals)) {
            points[n][0] = goals.x + W / 2;
            points[n][1] = fmaxf(area.y, fminf(goals.y + goals.height + 8 * k, right[1])) + H / 2;
            n++;
        }
        f32 at[2], score = -1;
        qv_coach_place_card(ctx, W, H, points, n, nullptr, 0, &score, at);
        bool meets = at[0] < help.x + help.width && help.x < at[0] + W && at[1] < help.y + help.height && help.y < at[1] + H;
        EXPECT_FALSE(meets) << "the card at " << at[0] << "," << at[1] << " covers the key hints";
        placed = true;
    };
    s.frame(2);
    EXPECT_TRUE(placed);
}

TEST_F(CoachCard, SmallCardWhileActingOnTheMap)
{
    at_step(QV_COACH_STEP_CLICK_CLOUD_A, 3);
    g().preview_active = QV_TOOL_RAIN;
    s.frame(2);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_CLICK_CLOUD_A);
    EXPECT_EQ(h().coach.card.small, 1u);
    EXPECT_NEAR(box(qv_hud_id("QvCoach")).width, 300, 0.5f);
    EXPECT_TRUE(desk_has(s, "Click Cloud A to preview."));
    EXPECT_FALSE(desk_has(s, "Nothing is spent yet."));
    EXPECT_FALSE(drawn(qv_hud_button_id(QV_BTN_COACH_SKIP)));
    // Not acting: the full card with its body and SKIP GUIDE (the card may still shrink when it
    // would cover the cloud; away from everything it does not).
    for (QvCloud &c : g().world.clouds) c.active = 0;
    at_step(QV_COACH_STEP_GRAB_WIND, 0);
    g().preview_active = 0;
    s.frame(3);
    EXPECT_EQ(h().coach.card.small, 0u);
    EXPECT_NEAR(box(qv_hud_id("QvCoach")).width, 420, 0.5f);
    EXPECT_TRUE(desk_has(s, "Press 2, or click WIND. A gust pushes clouds."));
    EXPECT_TRUE(drawn(qv_hud_button_id(QV_BTN_COACH_SKIP)));
    EXPECT_TRUE(desk_has(s, "Press 2")); // the action chip
}

// A card that waits for the player keeps its body and buttons however large the text, on a short
// window too: it covers the least it can instead of shrinking to its headline.
TEST_F(CoachCard, AWaitingCardKeepsItsInstructionsAtEveryTextSize)
{
    QvCloud *a = cloud(0);
    ASSERT_TRUE(a);
    struct Case {
        QvCoachStep step;
        f32 time;
        const char *body;
        u32 button;
    } cases[] = {
        {QV_COACH_STEP_WELCOME, 2, "Press 2 to grab the wind.", QV_BTN_COACH_SKIP},
        {QV_COACH_STEP_GRAB_WIND, 2, "A gust pushes clouds.", QV_BTN_COACH_SKIP},
        {QV_COACH_STEP_TAKE_RAIN, 2, "It pours the cloud's stored water", QV_BTN_COACH_SKIP},
        {QV_COACH_STEP_FULL_DESK, 4.7f, "Storm B forms in about", QV_BTN_COACH_NEXT},
        {QV_COACH_STEP_EXPERIMENT, 2, "Press 2, click Storm B", QV_BTN_COACH_NEXT},
        {QV_COACH_STEP_CHANCE, 2, "compare the forecast columns", QV_BTN_COACH_NEXT},
    };
    const u32 sizes[2][2] = {{1280, 720}, {1920, 1080}};
    for (const u32 *size : sizes)
        for (u32 text : {1u, 3u}) {
            s.resize(size[0], size[1]);
            h().text_size = text;
            for (const Case &c : cases) {
                at_step(c.step, c.time);
                if (c.step == QV_COACH_STEP_CHANCE) chance_cloud();
                g().paused = 1;
                s.frame(3);
                ASSERT_EQ(h().coach.step, c.step);
                std::string where =
                    std::to_string(size[0]) + " text " + std::to_string(text) + " step " + qv_coach_row(c.step).name;
                EXPECT_EQ(h().coach.card.small, 0u) << where;
                EXPECT_TRUE(desk_has(s, c.body)) << where;
                EXPECT_TRUE(drawn(qv_hud_button_id(c.button))) << where;
            }
        }
}

// The chance card's button under a resting pointer: picking up the rain (and so working on the
// map) does not shrink the card away from under it, and the click still lands on the button.
TEST_F(CoachCard, TheCardUnderARestingPointerKeepsItsButtonThere)
{
    s.resize(1280, 720);
    h().text_size = 3;
    at_step(QV_COACH_STEP_CHANCE, 3);
    chance_cloud();
    g().paused = 1;
    s.frame(3);
    QvHudRect b = box(qv_hud_button_id(QV_BTN_COACH_NEXT));
    f32 x = b.x + b.width / 2, y = b.y + b.height / 2;
    s.move(x, y);
    s.frame(2);
    s.key_press(JX_KEY_1);
    s.frame(3);
    ASSERT_EQ(g().preview_active, (u32)QV_TOOL_RAIN);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_CHANCE);
    EXPECT_EQ(h().coach.card.small, 0u);
    QvHudRect now{};
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_COACH_NEXT), &now));
    EXPECT_TRUE(x >= now.x && x < now.x + now.width && y >= now.y && y < now.y + now.height);
    u32 filings = g().filings;
    s.click(x, y);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_ENDED);
    EXPECT_EQ(g().filings, filings);
    EXPECT_STRNE(h().toast.caption, "! DECLINED");
}

// The pointer still on the card's SEND THE GUST button when the gust's result banner comes up
// where the watch card stands: the card moves off the banner all the same.
TEST_F(CoachCard, ABannerUnderARestingPointerStillMovesTheCard)
{
    QvHudRect over{};
    bool with_banner = false;
    s.panels = [&](QvHudBuildContext *) {
        if (!with_banner) return;
        UIElementDesc d{};
        d.id = qv_hud_id("QvOrderResult");
        d.width = qv_ui_fixed(over.width);
        d.height = qv_ui_fixed(over.height);
        d.background = UIColor{15, 32, 47, 235};
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating.z_index = 21;
        d.floating_offset[0] = over.x;
        d.floating_offset[1] = over.y;
        qv_ui_open(&d);
        layout_close_element();
    };
    for (u32 text : {1u, 3u}) {
        s.resize(1280, 720);
        h().text_size = text;
        with_banner = false;
        at_step(QV_COACH_STEP_WATCH_CLOUD_A, 3);
        g().paused = 1;
        s.frame(3);
        QvHudRect card = box(qv_hud_id("QvCoach"));
        s.move(card.x + card.width / 2, card.y + card.height / 2);
        s.frame(2);
        over = QvHudRect{card.x - 10, card.y + 4, card.width + 20, card.height / 2};
        with_banner = true;
        s.frame(4);
        ASSERT_EQ(h().coach.step, QV_COACH_STEP_WATCH_CLOUD_A);
        QvHudRect banner = box(qv_hud_id("QvOrderResult")), now = box(qv_hud_id("QvCoach"));
        EXPECT_FALSE(now.x < banner.x + banner.width && banner.x < now.x + now.width && now.y < banner.y + banner.height &&
                     banner.y < now.y + now.height)
            << "text " << text << ": card " << now.x << "," << now.y << " " << now.width << "x" << now.height;
        s.move(-1000, -1000);
    }
}

// The toast gives way to the guide's card: here the pointer holds the card where the toast stands.
TEST_F(CoachCard, TheToastNeverCoversTheCard)
{
    for (QvCloud &c : g().world.clouds) c.active = 0;
    at_step(QV_COACH_STEP_GRAB_WIND, 0);
    g().paused = 1;
    qv_hud_post_toast_cstr(&h(), "Not enough Intervention Points: Rain Release needs 2 IP, you have 1.", 1, "! DECLINED");
    s.frame(3);
    const QvHudRect home = h().toast.home;
    ASSERT_GT(home.width, 0);
    // The card held where the toast stands by a pointer resting on it, before the toast comes up
    // again (a card gives way to a toast's place while the toast shows).
    qv_toast_dismiss(&h());
    s.frame(30);
    QvHudRect card = box(qv_hud_id("QvCoach"));
    s.move(card.x + 10, card.y + 10);
    s.frame();
    // Its foot on the toast's place, above the tool tray.
    h().coach.card.at[0] = home.x + home.width / 2 - card.width / 2;
    h().coach.card.at[1] = home.y + 10 - card.height;
    s.frame();
    card = box(qv_hud_id("QvCoach"));
    s.move(card.x + 10, card.y + 10);
    s.frame(3);
    qv_hud_post_toast_cstr(&h(), "Not enough Intervention Points: Rain Release needs 2 IP, you have 1.", 1, "! DECLINED");
    s.frame(3);
    card = box(qv_hud_id("QvCoach"));
    ASSERT_TRUE(card.y < home.y + home.height && home.y < card.y + card.height) << "the fixture no longer holds the card over the toast's place";
    QvHudRect t = box(qv_hud_id("QvToast"));
    bool over = t.x < card.x + card.width && card.x < t.x + t.width && t.y < card.y + card.height && card.y < t.y + t.height;
    EXPECT_FALSE(over) << "toast " << t.x << "," << t.y << " " << t.width << "x" << t.height << " card " << card.x << ","
                       << card.y << " " << card.width << "x" << card.height;
}

TEST_F(CoachCard, SkipGuideClosesItAndBringsTheSpeedBack)
{
    for (QvCloud &c : g().world.clouds) c.active = 0;
    at_step(QV_COACH_STEP_GRAB_WIND, 0);
    h().coach.saved_speed = 2;
    g().speed = 4;
    s.frame(3);
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_COACH_SKIP)));
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_ENDED);
    EXPECT_EQ(g().speed, 2u);
    EXPECT_EQ(toast_text(s), "Guide closed. Retry with guidance from the shift review any time.");
    EXPECT_STREQ(h().toast.caption, "NOTED");
}

// RAIN HERE? outside the guided steps, in any shift, asks the guide's verdict: on case file 0 the
// rain over the western farms closes a real gap; on case file 1 the farms pass at closing anyway
// and the same rain floods the town further, so no tag.
TEST(CoachIdleHint, OnlyWhereTheVerdictOffersTheRain)
{
    for (u32 file : {0u, 1u}) {
        HudSession s{file};
        ASSERT_TRUE(desk_start(s));
        qv_hud_coach_panels(&qv_hud_panels);
        QvGame &g = s.game();
        desk_goals(g, {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
        desk_set_farms(g, file == 0 ? 30 : 20);
        g.world.ip = 6;
        ASSERT_TRUE(desk_cloud_over_farms(g, -1));
        g.budget_override = 100000; // the standing forecast and the guide's verdict within a frame
        // (Watching moves on to the chance at once here.)
        for (QvCoachStep step : {QV_COACH_STEP_NONE, QV_COACH_STEP_ENDED}) {
            s.hud().coach.step = step;
            s.frame(2);
            ASSERT_EQ(s.hud().coach.preview_state, 2u) << file;
            EXPECT_EQ(desk_has(s, "OVER THE FARMS \xC2\xB7 RAIN HERE?"), file == 0) << file << " step " << step;
        }
        if (file == 0) {
            desk_set_farms(g, 61);
            s.frame();
            EXPECT_FALSE(desk_has(s, "RAIN HERE?"));
        }
    }
}

// The card is placed again only when the card or the layout around it changes, or when what it
// covers where it stands grows: a card moved by hand to another free place stays there.
TEST_F(CoachCard, ThePlacementRunsOnlyWhenTheCardOrTheLayoutChanges)
{
    at_step(QV_COACH_STEP_GRAB_WIND, 0);
    g().paused = 1;
    s.frame(3);
    QvHudRect kept = box(qv_hud_id("QvCoach"));
    f32 first[2] = {h().coach.card.at[0], h().coach.card.at[1]};
    h().coach.card.at[0] = first[0] + 24;
    h().coach.card.at[1] = first[1] + 16;
    s.frame(3);
    EXPECT_NEAR(h().coach.card.at[0], first[0] + 24, 0.01f) << "placed again with nothing changed";
    EXPECT_NEAR(h().coach.card.at[1], first[1] + 16, 0.01f);
    // Cloud A under the card: placed again, off it.
    f32 p[2];
    QvCloud *a = cloud(0);
    ASSERT_TRUE(a);
    project(vec3{8 * a->x, 30, 8 * a->y}, p);
    h().coach.card.at[0] = p[0] - kept.width / 2;
    h().coach.card.at[1] = p[1] - kept.height / 2;
    s.frame(2);
    QvHudRect moved = box(qv_hud_id("QvCoach"));
    EXPECT_FALSE(p[0] >= moved.x && p[0] < moved.x + moved.width && p[1] >= moved.y && p[1] < moved.y + moved.height)
        << p[0] << "," << p[1] << " card " << moved.x << "," << moved.y << " " << moved.width << "x" << moved.height;
    // Another window: placed again.
    f32 before[2] = {h().coach.card.at[0] + 24, h().coach.card.at[1]};
    h().coach.card.at[0] = before[0];
    s.resize(1280, 720);
    s.frame(3);
    EXPECT_FALSE(fabsf(h().coach.card.at[0] - before[0]) < 0.01f && fabsf(h().coach.card.at[1] - before[1]) < 0.01f);
}

// A card never lies over what its own words or rings send the player to, nor over a banner: at
// every window and text size it takes another place or its small form.
TEST_F(CoachCard, NeverOverWhatItsStepNamesNorABanner)
{
    QvHudRect banner{};
    bool with_banner = false;
    s.panels = [&](QvHudBuildContext *ctx) {
        if (!with_banner) return;
        // An order's result banner where the card would like to stand: the top of the card area.
        QvHudRect area;
        qv_hud_card_area(&area, ctx);
        UIElementDesc d{};
        d.id = qv_hud_id("QvOrderResult");
        d.width = qv_ui_fixed(fminf(area.width - 16, 620 * ctx->ui_scale));
        d.height = qv_ui_fixed(90 * ctx->ui_scale);
        d.background = UIColor{15, 32, 47, 235};
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating.z_index = 21;
        d.floating_offset[0] = area.x + 8;
        d.floating_offset[1] = area.y + 4;
        qv_ui_open(&d);
        layout_close_element();
    };
    const u32 sizes[2][2] = {{1280, 720}, {1920, 1080}};
    for (const u32 *size : sizes)
        for (u32 text : {1u, 3u})
            for (bool b : {false, true})
                for (QvCoachStep step : {QV_COACH_STEP_WELCOME, QV_COACH_STEP_CLICK_CLOUD_A, QV_COACH_STEP_CHECK_RAIN,
                                         QV_COACH_STEP_FULL_DESK, QV_COACH_STEP_EXPERIMENT, QV_COACH_STEP_CHANCE}) {
                    s.resize(size[0], size[1]);
                    h().text_size = text;
                    h().desk.more_view = size[1] < 1000;
                    with_banner = b;
                    qv_hud_select_tool(&h(), &g(), QV_TOOL_NONE);
                    h().orders.pinned = 0;
                    at_step(step, step == QV_COACH_STEP_FULL_DESK ? 4.7f : 2);
                    chance_cloud();
                    bool rain = step == QV_COACH_STEP_CLICK_CLOUD_A || step == QV_COACH_STEP_CHECK_RAIN;
                    g().preview_active = rain ? QV_TOOL_RAIN : 0;
                    if (step == QV_COACH_STEP_CHECK_RAIN) {
                        QvOrder rain{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
                        qv_hud_pin_order(&h(), &g(), &rain);
                    }
                    g().paused = 1;
                    s.frame(4);
                    std::string where = std::to_string(size[0]) + " text " + std::to_string(text) + " step " +
                                        qv_coach_row(step).name + (b ? " banner" : "");
                    ASSERT_EQ(h().coach.step, step) << where;
                    QvHudRect card = box(qv_hud_id("QvCoach"));
                    const char *names[8];
                    u32 n = qv_coach_kept_clear(&h(), names, 8);
                    for (u32 i = 0; i < n; i++) {
                        QvHudRect k;
                        if (!s.box(qv_hud_id(names[i]), &k) || k.width <= 0) continue;
                        bool over = card.x < k.x + k.width && k.x < card.x + card.width && card.y < k.y + k.height &&
                                    k.y < card.y + card.height;
                        EXPECT_FALSE(over) << where << ": over " << names[i];
                    }
                    if (b) {
                        EXPECT_TRUE(s.box(qv_hud_id("QvOrderResult"), &banner)) << where;
                    }
                }
}

// Storm B forms (or drifts) where the experiment card stands while the pointer rests on the card,
// as the rain's click left it: the card moves all the same, and the storm and its tag show beside
// it before any key is pressed. The small rain card still says how to release the rain.
TEST_F(CoachCard, AStormUnderTheCardMovesItUnderARestingPointer)
{
    QvWorld &w = g().world;
    for (u32 t = 0; t < 3600 && qv_coach_cloud_slot(&w, 1) < 0; t++) qv_sim_tick(&w);
    ASSERT_GE(qv_coach_cloud_slot(&w, 1), 0);
    for (u32 text : {1u, 3u}) {
        s.resize(1280, 720);
        h().text_size = text;
        s.move(-1000, -1000);
        at_step(QV_COACH_STEP_EXPERIMENT, 0.5f);
        g().paused = 1;
        s.frame(3);
        QvHudRect card = box(qv_hud_id("QvCoach"));
        f32 rest[2] = {card.x + card.width / 2, card.y + card.height / 3};
        s.move(rest[0], rest[1]);
        s.frame(2);
        // Storm B under the pointer, in the middle of the card.
        QvCloud *b = cloud(1);
        ASSERT_TRUE(b);
        f32 best = 1e9f;
        for (f32 y = 0.5f; y < (f32)QV_ROWS; y += 0.25f)
            for (f32 x = 0.5f; x < (f32)QV_COLS; x += 0.25f) {
                f32 p[2];
                project(vec3{8 * x, 30, 8 * y}, p);
                f32 d = hypotf(p[0] - rest[0], p[1] - (card.y + card.height / 2));
                if (d < best) best = d, b->x = x, b->y = y;
            }
        desk_world_edited(g());
        s.frame(4);
        ASSERT_EQ(h().coach.step, QV_COACH_STEP_EXPERIMENT);
        f32 p[2];
        project(vec3{8 * b->x, 30, 8 * b->y}, p);
        QvHudRect now = box(qv_hud_id("QvCoach"));
        std::string where = "text " + std::to_string(text) + ": storm " + std::to_string(p[0]) + "," +
                            std::to_string(p[1]) + " card " + std::to_string(now.x) + "," + std::to_string(now.y);
        EXPECT_FALSE(p[0] >= now.x && p[0] < now.x + now.width && p[1] >= now.y && p[1] < now.y + now.height) << where;
        // STORM B · BEND IT AWAY FROM THE RIVER? (at 130 % here the storm stands right under the
        // goals panel, where the tag, as wide as the panel, finds no place by its point).
        if (text == 1) {
            EXPECT_TRUE(tag(43)) << where;
        }
        s.move(-1000, -1000);
    }
}

TEST_F(CoachCard, TheSmallRainCardSaysHowToReleaseTheRain)
{
    at_step(QV_COACH_STEP_CHECK_RAIN, 2);
    qv_hud_select_tool(&h(), &g(), QV_TOOL_RAIN);
    QvOrder rain{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
    qv_hud_pin_order(&h(), &g(), &rain);
    pair(rain);
    g().near.end_readings.farm_moisture = 36;
    g().near_order.end_readings.farm_moisture = 64;
    h().coach.card.forced = 1; // no place for its full form
    h().coach.card.small = 1;
    g().paused = 1;
    s.frame(3);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_CHECK_RAIN);
    if (h().coach.card.small) {
        EXPECT_TRUE(desk_has(s, "Rain adds 28 farm points."));
        EXPECT_TRUE(desk_has(s, "Release the rain: Enter.")) << desk_joined(s);
    }
    // Its form as the card text gives it, whichever form the placement picks.
    QvHudFrame f{s.ui(), &s.input(), &g(), &s.scene(), nullptr, &s.camera(), s.width(), s.height(), 0.1f};
    QvHudBuildContext ctx{};
    ctx.state = &h();
    ctx.frame = &f;
    ctx.game = &g();
    arena_allocator(&ctx.scratch, scratch_arena(nullptr));
    QvCoachCard c;
    qv_coach_card_text(&c, &ctx, 36);
    ASSERT_TRUE(c.next);
    EXPECT_STREQ(c.next, "Release the rain: Enter.");
}

// The full desk's last form offers to rain on Cloud A again (RAIN AGAIN) whether or not the guide's
// verdict on a second rain stands: where the card would stand, Cloud A: the card moves off it and
// its name, and the name is drawn, at both sizes and text sizes.
TEST_F(CoachCard, TheRainAgainCardLeavesCloudAAndItsNameInView)
{
    s.scene().ready = 1; // the clouds' names are drawn
    QvCloud *a = cloud(0);
    ASSERT_TRUE(a);
    i32 slot = qv_coach_cloud_slot(&g().world, 0);
    ASSERT_GE(slot, 0);
    LayoutElementId label = indexed("QvWorldLabel", 1000 + (u32)slot);
    const u32 sizes[2][2] = {{1280, 720}, {1920, 1080}};
    for (const u32 *size : sizes)
        for (u32 text : {1u, 3u})
            for (u32 verdict : {2u, 3u}) { // a second rain judged worth it, or refused there
                s.resize(size[0], size[1]);
                h().text_size = text;
                std::string where = std::to_string(size[0]) + " text " + std::to_string(text) + " verdict " +
                                    std::to_string(verdict);
                // Cloud A far off: where the card stands.
                a->x = 19;
                a->y = 11;
                at_step(QV_COACH_STEP_FULL_DESK, 4.7f);
                h().coach.preview_state = verdict;
                h().coach.preview_order = QvOrder{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
                h().coach.preview_stamp = g().order_stamp;
                g().paused = 1;
                s.frame(4);
                ASSERT_EQ(h().coach.step, QV_COACH_STEP_FULL_DESK) << where;
                QvHudRect card = box(qv_hud_id("QvCoach"));
                // Cloud A under the card's middle.
                f32 best = 1e9f, cx = 0, cy = 0;
                for (f32 y = -2; y < (f32)QV_ROWS + 2; y += 0.1f)
                    for (f32 x = -2; x < (f32)QV_COLS + 2; x += 0.1f) {
                        f32 m[2];
                        project(vec3{8 * x, 30, 8 * y}, m);
                        f32 d = hypotf(m[0] - (card.x + card.width / 2), m[1] - (card.y + card.height / 2));
                        if (d < best) best = d, cx = x, cy = y;
                    }
                a->x = cx;
                a->y = cy;
                s.frame(4);
                ASSERT_EQ(h().coach.step, QV_COACH_STEP_FULL_DESK) << where;
                QvHudRect now = box(qv_hud_id("QvCoach")), name{};
                f32 m[2];
                project(vec3{8 * a->x, 30, 8 * a->y}, m);
                EXPECT_FALSE(m[0] >= now.x && m[0] < now.x + now.width && m[1] >= now.y && m[1] < now.y + now.height)
                    << where << ": the card lies on Cloud A";
                ASSERT_TRUE(drawn(label)) << where << ": Cloud A's name is not drawn";
                ASSERT_TRUE(s.box(label, &name));
                EXPECT_FALSE(name.x < now.x + now.width && now.x < name.x + name.width && name.y < now.y + now.height &&
                             now.y < name.y + name.height)
                    << where << ": the card lies on Cloud A's name";
            }
}

// A result banner comes up at the experiment where Storm B stands (the top of the free view): it
// keeps off the storm the step asks the player to click, its name and its tag, as the toast and
// the card do, at both sizes and text sizes.
TEST_F(CoachCard, AResultBannerKeepsOffWhatTheStepNames)
{
    s.scene().ready = 1; // the clouds' names are drawn
    qv_hud_panels.order_result = qv_hud_order_result;
    QvWorld &w = g().world;
    i32 slot = storm_b_formed();
    ASSERT_GE(slot, 0);
    on_each_screen([&](const std::string &where) {
        const u32 size[2] = {s.width(), s.height()};
        at_step(QV_COACH_STEP_EXPERIMENT, 2);
        g().paused = 1;
        s.frame(3);
        // Storm B under the middle of the banner's place, the top of the free view.
        QvHudRect area;
        ASSERT_TRUE(s.box(qv_hud_id("QvTopBar"), &area)) << where;
        f32 want[2] = {(f32)size[0] / 2, area.y + area.height + 60 * qv_hud_scale(size[0], size[1], h().text_size).ui_scale};
        QvCloud *b = cloud_to(1, want, false);
        // A rain measured just now: its RAIN RESULT banner.
        QvOrderReceipt &r = desk_measured_receipt(g(), QV_ORDER_RAIN, w.tick);
        r.group = g().receipt_count;
        s.frame(4);
        ASSERT_EQ(h().coach.step, QV_COACH_STEP_EXPERIMENT) << where;
        QvHudRect banner = box(qv_hud_id("QvOrderResult"));
        ASSERT_GT(banner.width, 0) << where;
        f32 p[2];
        project(vec3{8 * b->x, 30, 8 * b->y}, p);
        f32 rim[2];
        project(vec3{8 * b->x + qv_cloud_body_radius(*b), 30, 8 * b->y}, rim);
        f32 radius = hypotf(rim[0] - p[0], rim[1] - p[1]);
        f32 dx = fmaxf(fmaxf(banner.x - p[0], p[0] - (banner.x + banner.width)), 0);
        f32 dy = fmaxf(fmaxf(banner.y - p[1], p[1] - (banner.y + banner.height)), 0);
        EXPECT_GE(dx * dx + dy * dy, radius * radius)
            << where << ": banner " << banner.x << "," << banner.y << " " << banner.width << "x" << banner.height
            << " storm " << p[0] << "," << p[1] << " r " << radius;
        QvHudRect name;
        if (s.box(indexed("QvWorldLabel", 1000 + (u32)slot), &name) && name.width > 0) {
            EXPECT_FALSE(qv_hud_rects_meet(banner, name)) << where << ": on Storm B's name";
        }
        g().receipt_count--;
    });
}

// The experiment asks for an aim: with the wind in hand and Storm B clicked, the card leaves in view
// the county around the storm, every way it may be aimed, where the player aims and reads what each
// way does. Storm B is brought under where the card stood; of the points of the county around it
// (16 ways, one to three halves of its radius past its rim) clear of the desk, the card covers
// at most a quarter, at both sizes and text sizes.
TEST_F(CoachCard, WhileThePlayerAimsTheCardLeavesTheGroundAroundStormBInView)
{
    ASSERT_GE(storm_b_formed(), 0);
    on_each_screen([&](const std::string &where) {
        const u32 size[2] = {s.width(), s.height()};
        f32 storm[2], rim[2];
        QvCloud *b = storm_b_in_hand(storm);
        ASSERT_TRUE(b) << where;
        QvHudRect card = box(qv_hud_id("QvCoach"));
        project(vec3{8 * b->x + qv_cloud_body_radius(*b), 30, 8 * b->y}, rim);
        f32 r = hypotf(rim[0] - storm[0], rim[1] - storm[1]);
        u32 ground = 0, covered = 0;
        for (f32 past : {0.5f, 1.0f, 1.5f})
            for (u32 way = 0; way < 16; way++) {
                f32 a = (f32)way * 0.39269908f, p[2] = {storm[0] + cosf(a) * (1 + past) * r, storm[1] + sinf(a) * (1 + past) * r};
                f32 cell[2];
                QvHudRect at{p[0], p[1], 1, 1};
                if (p[0] < 0 || p[1] < 0 || p[0] >= (f32)size[0] || p[1] >= (f32)size[1] ||
                    qv_hud_rect_panel_met_but(&at, nullptr, QV_PANEL_COACH) ||
                    !qv_pick_ground_cell(&s.scene(), &s.camera(), p[0], p[1], size[0], size[1], cell))
                    continue;
                ground++;
                covered += p[0] >= card.x && p[0] < card.x + card.width && p[1] >= card.y && p[1] < card.y + card.height;
            }
        EXPECT_GT(ground, 0u) << where;
        EXPECT_LE(4 * covered, ground) << where << ": the card " << card.x << "," << card.y << " " << card.width << "x"
                                       << card.height << " covers " << covered << " of " << ground
                                       << " points around Storm B at " << storm[0] << "," << storm[1] << " r " << r;
        s.key_press(JX_KEY_ESCAPE);
        s.key_press(JX_KEY_ESCAPE);
    });
}
