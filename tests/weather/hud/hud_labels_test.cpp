// Labels over the map through the fake camera that looks down on it: cloud names clear of the
// panels, forecast-end tags, district tags stepping out of each other's way or yielding, the
// parched tag.
#include "support/desk_session.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_overlay.h"

#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>

namespace {

LayoutElementId indexed(const char *name, u32 index)
{
    return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, index, 0x9E3779B9u);
}

class Labels : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        qv_hud_overlay_panels(&qv_hud_panels);
        qv_hud_panels.inspect = nullptr;
        qv_hud_panels.order_result = nullptr;
        s.scene().ready = 1;
        for (QvCloud &c : g().world.clouds) c = QvCloud{};
        // The map's labels lead the build: what a case sets up comes first.
        lead = this;
        qv_hud_panels.map_labels = [](QvHudBuildContext *ctx) {
            if (lead->before) lead->before(ctx);
            qv_hud_map_labels(ctx);
        };
        s.panels = [this](QvHudBuildContext *ctx) {
            qv_hud_panel_backdrops(&s.scene(), &g());
            if (after) after(ctx);
        };
    }
    void TearDown() override { lead = nullptr; }
    static inline class Labels *lead = nullptr;
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    QvCloud &cloud(u32 slot, i32 id, f32 x, f32 y)
    {
        QvCloud &c = g().world.clouds[slot];
        c = QvCloud{};
        c.active = 1;
        c.id = id;
        c.label = (i32)slot;
        c.x = x;
        c.y = y;
        c.radius = 1;
        c.water = c.water_start = 40;
        return c;
    }
    void project(vec3 p, f32 out[2]) { hud_fake_project(&s.camera(), p, s.width(), s.height(), out); }
    // Drawn in the last frame (a box may still answer for the frame before).
    bool shown(LayoutElementId id) { return command(id, LAYOUT_COMMAND_RECTANGLE) != nullptr; }
    const LayoutRenderCommand *command(LayoutElementId id, u32 type)
    {
        const LayoutRenderCommandArray &a = s.ui()->commands;
        for (i32 i = 0; i < a.length; i++)
            if (a.internal_array[i].id == id.id && a.internal_array[i].command_type == type) return &a.internal_array[i];
        return nullptr;
    }
    // Every tile plain, flat and moist; farms and towns put back by the test.
    void plain_map()
    {
        QvCells &cells = g().world.cells;
        for (u32 r = 0; r < QV_ROWS; r++)
            for (u32 c = 0; c < QV_COLS; c++) {
                cells.kind[r][c] = QV_TILE_PLAIN;
                cells.height[r][c] = 0;
                cells.moisture[r][c] = 60;
            }
    }
    std::function<void(QvHudBuildContext *)> before, after;
    HudSession s{0};
};

} // namespace

TEST_F(Labels, NothingUntilTheSceneIsReady)
{
    cloud(0, 7, 10, 6);
    s.scene().ready = 0;
    s.frame(2);
    EXPECT_FALSE(shown(indexed("QvWorldLabel", 1000)));
    EXPECT_FALSE(shown(indexed("QvPanelBackdrop", 0)));
    s.scene().ready = 1;
    s.frame(2);
    EXPECT_TRUE(shown(indexed("QvWorldLabel", 1000)));
    EXPECT_TRUE(desk_has(s, "Cloud A"));
}

TEST_F(Labels, CloudLabelKeepsItsEstimatedHalfWidthClearOfPanels)
{
    cloud(0, 7, 10, 6);
    f32 p[2];
    project(vec3{80, 32 + 5.78f, 48}, p);
    for (f32 gap : {40.0f, 39.0f}) {
        // A panel of the list, its left edge gap pixels right of the label's centre.
        before = [&, gap](QvHudBuildContext *) {
            UIElementDesc d{};
            d.id = qv_hud_id("QvNotices");
            d.width = qv_ui_fixed(200);
            d.height = qv_ui_fixed(40);
            d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
            d.floating_offset[0] = p[0] + gap;
            d.floating_offset[1] = p[1] - 20;
            qv_ui_open(&d);
            layout_close_element();
        };
        s.frame(3);
        EXPECT_EQ(shown(indexed("QvWorldLabel", 1000)), gap == 40.0f) << gap;
    }
}

TEST_F(Labels, AimedCloudTurnsBlueOnlyWithRainInHand)
{
    cloud(0, 7, 10, 6);
    cloud(1, 8, 4, 6);
    struct Case {
        u32 tool;
        i32 aimed;
        f32 blue0, blue1;
    } cases[] = {{QV_TOOL_RAIN, 7, 110, 34}, {QV_TOOL_WIND, 7, 34, 34}, {QV_TOOL_RAIN, 8, 34, 110}, {0, 7, 34, 34}};
    for (const Case &c : cases) {
        before = [&](QvHudBuildContext *) {
            g().preview_active = c.tool;
            g().aimed_cloud = c.aimed;
        };
        s.frame();
        const LayoutRenderCommand *a = command(indexed("QvWorldLabel", 1000), LAYOUT_COMMAND_RECTANGLE);
        const LayoutRenderCommand *b = command(indexed("QvWorldLabel", 1001), LAYOUT_COMMAND_RECTANGLE);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->render_data.rectangle.background_color.g, c.blue0) << c.tool << " " << c.aimed;
        EXPECT_EQ(b->render_data.rectangle.background_color.g, c.blue1) << c.tool << " " << c.aimed;
    }
}

TEST_F(Labels, ForecastEndTags)
{
    cloud(0, 7, 10, 6);
    cloud(1, 8, 4, 6);
    struct Case {
        const char *name;
        i32 kind;
        f32 moved; // cells between the two path ends
        bool tag0, tag1;
    } cases[] = {
        {"rain: only the rained-on cloud", QV_ORDER_RAIN, 0.0f, false, true},
        {"gust moves it 0.4", QV_ORDER_GUST, 0.4f, false, false},
        {"gust moves it 0.6", QV_ORDER_GUST, 0.6f, true, true},
    };
    for (const Case &c : cases) {
        before = [&](QvHudBuildContext *) {
            QvGame &game = g();
            game.hud_flag = 1;
            game.preview_active = c.kind == QV_ORDER_RAIN ? QV_TOOL_RAIN : QV_TOOL_WIND;
            game.forecast_requested = 1;
            QvForecast &with = game.near_order, &none = game.near;
            with.complete = none.complete = 1;
            with.has_order = 1;
            with.order = QvOrder{};
            with.order.kind = c.kind;
            with.order.cloud = 8;
            with.ticks = 300;
            for (u32 slot = 0; slot < 2; slot++) {
                f32 x = slot == 0 ? 10 : 4;
                with.has_path[slot] = none.has_path[slot] = 1;
                with.path_count[slot] = none.path_count[slot] = 2;
                none.paths[slot][0][0] = with.paths[slot][0][0] = x;
                none.paths[slot][0][1] = with.paths[slot][0][1] = 6;
                none.paths[slot][1][0] = x + 1;
                none.paths[slot][1][1] = with.paths[slot][1][1] = 6;
                with.paths[slot][1][0] = x + 1 + c.moved;
            }
        };
        s.frame();
        EXPECT_EQ(shown(indexed("QvWorldLabel", 2000)), c.tag0) << c.name;
        EXPECT_EQ(shown(indexed("QvWorldLabel", 2001)), c.tag1) << c.name;
        if (c.tag1) {
            EXPECT_TRUE(desk_has(s, "+30s")) << c.name;
        }
    }
    // With the map marks off, nothing.
    before = [&, inner = before](QvHudBuildContext *ctx) {
        inner(ctx);
        g().hud_flag = 0;
    };
    s.frame();
    EXPECT_FALSE(shown(indexed("QvWorldLabel", 2001)));
}

static bool meet(const QvHudRect &a, const QvHudRect &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Place names crowded round one spot (at both text sizes) step aside or yield: none overlaps
// another or a cloud's name, each stays at its point, and the goals' names (the farms, the town,
// the bridge) keep theirs: the cloud's name gives way to them.
TEST_F(Labels, CrowdedPlaceNamesStepAsideOrYield)
{
    plain_map();
    QvCells &cells = g().world.cells;
    for (u32 r = 4; r < 8; r++) {
        cells.kind[r][8] = QV_TILE_FARM;
        cells.kind[r][9] = QV_TILE_FARM;
        cells.kind[r][7] = QV_TILE_FOREST;
    }
    for (u32 r = 4; r < 7; r++) cells.kind[r][10] = QV_TILE_TOWN;
    cells.kind[5][11] = QV_TILE_BRIDGE;
    cloud(0, 0, 9, 5.5f);
    for (u32 text : {1u, 3u}) {
        h().text_size = text;
        s.frame(3);
        std::string where = "text size " + std::to_string(text);
        QvHudRect boxes[8];
        u32 n = 0;
        for (u32 d = 0; d < 6; d++) {
            if (!shown(indexed("QvWorldTag", d))) continue;
            ASSERT_TRUE(s.box(indexed("QvWorldTag", d), &boxes[n++]));
        }
        for (u32 d : {0u, 2u, 3u}) EXPECT_TRUE(shown(indexed("QvWorldTag", d))) << where << ": goal place " << d;
        EXPECT_GE(n, 3u) << where;
        QvHudRect name{};
        bool named = shown(indexed("QvWorldLabel", 1000)) && s.box(indexed("QvWorldLabel", 1000), &name);
        for (u32 i = 0; i < n; i++) {
            EXPECT_FALSE(named && meet(boxes[i], name)) << where << ": a place name and the cloud's name overlap";
            for (u32 j = i + 1; j < n; j++) EXPECT_FALSE(meet(boxes[i], boxes[j])) << where << ": tags " << i << ", " << j;
        }
        ASSERT_GE(h().labels.mark_count, n);
        for (u32 i = 0; i < h().labels.mark_count; i++)
            EXPECT_TRUE(qv_hud_tag_at_point(h().labels.marks[i].box, h().labels.marks[i].point)) << where << ": tag " << i;
    }
}

TEST_F(Labels, CoastTownAndBridgeTagsMoveApart)
{
    plain_map();
    g().world.cells.kind[3][4] = g().world.cells.kind[3][5] = g().world.cells.kind[3][6] = QV_TILE_TOWN;
    g().world.cells.kind[8][12] = QV_TILE_BRIDGE;
    for (u32 scenario : {0u, 4u}) {
        g().world.scenario = scenario;
        s.frame(2);
        f32 town[2], bridge[2];
        project(vec3{8 * 5.5f, 3, 8 * 3.5f}, town);
        project(vec3{8 * 12.5f, 3 - 2.4f, 8 * 8.5f}, bridge);
        f32 shift = scenario == 4 ? 64 : 0;
        QvHudRect t, br;
        ASSERT_TRUE(s.box(indexed("QvWorldTag", 2), &t));
        ASSERT_TRUE(s.box(indexed("QvWorldTag", 3), &br));
        EXPECT_NEAR(t.x + t.width / 2, town[0] + shift, 0.5f) << scenario;
        EXPECT_NEAR(br.x + br.width / 2, bridge[0] - shift, 0.5f) << scenario;
    }
}

TEST_F(Labels, FarmTagsPulseInTheGuidesMapSteps)
{
    cloud(0, 0, 18, 1); // Cloud A, far from the farms: watching it goes on
    for (QvCoachStep step : {QV_COACH_STEP_NONE, QV_COACH_STEP_WELCOME, QV_COACH_STEP_GRAB_WIND, QV_COACH_STEP_AIM_GUST,
                             QV_COACH_STEP_WATCH_CLOUD_A, QV_COACH_STEP_TAKE_RAIN}) {
        h().coach.step = step;
        h().coach.step_time = 0.1f;
        g().preview_active = step == QV_COACH_STEP_AIM_GUST ? QV_TOOL_WIND : QV_TOOL_NONE; // the aim holds with the wind in hand
        s.frame();
        ASSERT_EQ(h().coach.step, step);
        LayoutElementId border_id{layout_hash_number(1, indexed("QvWorldTag", 0).id).id, 0, 0, {}};
        const LayoutRenderCommand *border = command(border_id, LAYOUT_COMMAND_BORDER);
        bool lit = step == QV_COACH_STEP_WELCOME || step == QV_COACH_STEP_AIM_GUST || step == QV_COACH_STEP_WATCH_CLOUD_A;
        f32 pulse = (f32)((i32)truncf(187.5f + 67.5f * sinf(5 * h().coach.step_time)) & 0xff);
        EXPECT_EQ(border ? border->render_data.border.color.a : 0, lit ? pulse : 0) << step;
    }
}

TEST_F(Labels, ParchedTagUntilTheFirstRainRelease)
{
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    desk_set_farms(g(), 23);
    s.frame();
    EXPECT_TRUE(desk_has(s, "PARCHED \xC2\xB7 23% MOISTURE"));
    h().coach.step = QV_COACH_STEP_RAIN_FALLS;
    s.frame();
    EXPECT_FALSE(desk_has(s, "PARCHED"));
    h().coach.step = QV_COACH_STEP_NONE;
    desk_set_farms(g(), 45); // not below 60 - 15
    s.frame();
    EXPECT_FALSE(desk_has(s, "PARCHED"));
    desk_set_farms(g(), 23);
    g().world.stats.rain_releases = 1;
    s.frame();
    EXPECT_FALSE(desk_has(s, "PARCHED"));
}

// The guide's tags stand where the farms' warning would (the trail's at the farms): it steps
// further aside, below them, and stays in view, never under one of them.
TEST_F(Labels, ParchedTagStepsAsideOfTheGuidesTags)
{
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    desk_set_farms(g(), 23);
    s.frame();
    QvHudRect alone;
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 53), &alone));
    // A wide guide tag where it stands (the trail's at the farms); the farms' name holds the rows
    // above.
    static const char wide[] = "2  THEN CLICK THE FARMS \xC2\xB7 AND WATCH IT TURN";
    static const UIColor c{240, 200, 112, 255};
    s.panels = [&, inner = s.panels](QvHudBuildContext *ctx) {
        inner(ctx);
        f32 p[2] = {alone.x + alone.width / 2, alone.y + alone.height};
        qv_hud_world_tag(ctx, 44, p, wide, sizeof wide - 1, &c, &c, &c, 13, 1);
    };
    s.frame(3);
    QvHudRect parched, t;
    ASSERT_TRUE(shown(indexed("QvWorldTag", 53)));
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 53), &parched));
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 44), &t));
    EXPECT_FALSE(meet(t, parched));
}

// Where a guide's tag would stand, asked once the tag itself is asked for, is where it stands: it
// gives way to the labels asked before it, never to itself.
TEST_F(Labels, AGuideTagsWhereIsWhereItStands)
{
    static const char text[] = "2  THEN CLICK THE FARMS";
    static const UIColor c{240, 200, 112, 255};
    f32 p[2] = {0.5f * (f32)s.width(), 0.55f * (f32)s.height()};
    bool found = false, asked = false;
    QvHudRect where{}, stands{};
    after = [&](QvHudBuildContext *ctx) {
        qv_hud_world_tag(ctx, 43, p, text, sizeof text - 1, &c, &c, &c, 13, 1);
        found = qv_hud_world_tag_where(ctx, p, text, sizeof text - 1, 13, &c, ~0u, &where);
        asked = qv_hud_label_box(&ctx->state->labels, QV_LABEL_GUIDE_TAG, 43, &stands);
    };
    s.frame(2);
    ASSERT_TRUE(asked);
    ASSERT_TRUE(found) << "the tag itself kept it from its place";
    EXPECT_FLOAT_EQ(where.x, stands.x);
    EXPECT_FLOAT_EQ(where.y, stands.y);
}

// No tag lies over a panel, a banner over the view or the cloud name it labels: a guide's tag
// (on top) steps below a banner or above the name, and one with no free place is not drawn.
TEST_F(Labels, TagsKeepOffPanelsBannersAndCloudNames)
{
    QvHudRect goals, name, banner, tag;
    cloud(1, 1, 10, 6);
    s.frame(2);
    ASSERT_TRUE(s.box(qv_hud_id("QvObjectives"), &goals));
    ASSERT_TRUE(s.box(indexed("QvWorldLabel", 1001), &name));
    f32 in_goals[2] = {goals.x + goals.width / 2, goals.y + goals.height / 2};
    f32 on_name[2] = {name.x + name.width / 2, name.y + name.height};
    f32 in_banner[2] = {700, 180}, high_in_banner[2] = {700, 152};
    before = [&](QvHudBuildContext *ctx) { // an order's result banner over the view
        UIElementDesc d{};
        d.id = qv_hud_id("QvOrderResult");
        d.width = qv_ui_fixed(500);
        d.height = qv_ui_fixed(70);
        d.background = UIColor{40, 40, 40, 255};
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating_offset[0] = 500;
        d.floating_offset[1] = 150;
        qv_ui_open(&d);
        layout_close_element();
        (void)ctx;
    };
    after = [&](QvHudBuildContext *ctx) {
        static const UIColor c{255, 255, 255, 255};
        qv_hud_world_tag(ctx, 40, in_goals, "COACH", 5, &c, &c, &c, 13, 1);
        qv_hud_world_tag(ctx, 41, in_goals, "DISTRICT", 8, &c, &c, &c, 13, 0);
        static const char storm[] = "STORM B \xC2\xB7 BEND IT AWAY FROM THE RIVER?";
        qv_hud_world_tag(ctx, 43, on_name, storm, sizeof storm - 1, &c, &c, &c, 13, 1);
        static const char here[] = "CLOUD A \xC2\xB7 HERE";
        qv_hud_world_tag(ctx, 44, in_banner, here, sizeof here - 1, &c, &c, &c, 13, 1);
        qv_hud_world_tag(ctx, 45, high_in_banner, here, sizeof here - 1, &c, &c, &c, 13, 1);
    };
    s.frame(3);
    ASSERT_TRUE(s.box(qv_hud_id("QvOrderResult"), &banner));
    EXPECT_FALSE(shown(indexed("QvWorldTag", 41)));
    if (shown(indexed("QvWorldTag", 40))) {
        ASSERT_TRUE(s.box(indexed("QvWorldTag", 40), &tag));
        EXPECT_FALSE(meet(tag, goals)) << "a guide's tag over the goals panel";
    }
    ASSERT_TRUE(shown(indexed("QvWorldTag", 43)));
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 43), &tag));
    EXPECT_FALSE(meet(tag, name)) << "the tag hides the name it labels";
    EXPECT_LE(tag.y + tag.height, name.y + 0.5f);
    ASSERT_TRUE(shown(indexed("QvWorldTag", 44)));
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 44), &tag));
    EXPECT_FALSE(meet(tag, banner)) << "a guide's tag over the result banner";
    EXPECT_GE(tag.y, banner.y + banner.height);
    // Below the banner a tag whose point lies near its top would label empty ground: not drawn.
    EXPECT_FALSE(shown(indexed("QvWorldTag", 45)));
}

// A guide's tag over a cloud just beside the goals panel slides off the panel, still over its
// cloud; the text under the panel stays readable.
TEST_F(Labels, AnOnTopTagBesideAPanelSlidesOffIt)
{
    QvHudRect goals, tag;
    s.frame();
    ASSERT_TRUE(s.box(qv_hud_id("QvObjectives"), &goals));
    f32 p[2] = {goals.x + goals.width + 30, goals.y + goals.height / 2};
    after = [&](QvHudBuildContext *ctx) {
        static const UIColor c{255, 255, 255, 255};
        qv_hud_world_tag(ctx, 42, p, "CLOUD A \xC2\xB7 DRIFTING SLOWLY", 26, &c, &c, &c, 15, 1);
    };
    s.frame(2);
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 42), &tag));
    EXPECT_GE(tag.x, goals.x + goals.width) << "the tag covers the goals panel";
    EXPECT_LE(tag.x, p[0]) << "the tag left its cloud";
    EXPECT_GE(tag.x + tag.width, p[0]);
}

// The name of a place that is a goal keeps its place: a cloud's name over it steps aside or
// yields, and a tag put over it rises off it; the plain place names still yield to the cloud.
TEST_F(Labels, AGoalsNameKeepsItsPlaceAndOtherLabelsStepAside)
{
    plain_map();
    QvCells &cells = g().world.cells;
    cells.kind[5][11] = QV_TILE_BRIDGE;
    for (u32 r = 2; r < 5; r++) cells.kind[r][4] = QV_TILE_TOWN;
    for (u32 r = 8; r < 11; r++)
        for (u32 c = 14; c < 18; c++) cells.kind[r][c] = QV_TILE_FOREST; // EASTWOOD, no goal of its own
    cloud(0, 0, 11.5f, 5.5f);
    cloud(1, 1, 16, 9.5f);
    f32 bridge[2];
    project(vec3{8 * 11.5f, 3 - 2.4f, 8 * 5.5f}, bridge);
    static const UIColor k_fill{20, 30, 40, 220}, k_amber{240, 200, 112, 255};
    after = [&](QvHudBuildContext *ctx) {
        static const char plain[] = "OVER THE FARMS \xC2\xB7 RAIN HERE?";
        qv_hud_world_tag(ctx, 50, bridge, plain, sizeof plain - 1, &k_amber, &k_fill, &k_amber, 13, 0);
        static const char guide[] = "STORM B \xC2\xB7 BEND IT AWAY FROM THE RIVER?";
        qv_hud_world_tag(ctx, 43, bridge, guide, sizeof guide - 1, &k_amber, &k_fill, &k_amber, 15, 1);
    };
    for (u32 text : {1u, 3u}) {
        h().text_size = text;
        s.frame(4);
        std::string where = "text size " + std::to_string(text);
        QvHudRect name{};
        ASSERT_TRUE(shown(indexed("QvWorldTag", 3))) << where << ": the bridge's name gave way";
        ASSERT_TRUE(s.box(indexed("QvWorldTag", 3), &name));
        EXPECT_TRUE(qv_hud_tag_at_point(name, bridge)) << where;
        QvHudRect b{};
        for (u32 id : {1000u, 50u, 43u}) {
            LayoutElementId e = id >= 1000 ? indexed("QvWorldLabel", id) : indexed("QvWorldTag", id);
            if (!shown(e) || !s.box(e, &b)) continue;
            EXPECT_FALSE(b.x < name.x + name.width && name.x < b.x + b.width && b.y < name.y + name.height &&
                         name.y < b.y + b.height)
                << where << ": label " << id << " lies on the bridge's name";
        }
        EXPECT_TRUE(shown(indexed("QvWorldTag", 43))) << where << ": the guide's tag found no place by its point";
        // EASTWOOD is no goal's place: under Storm B's name it yields.
        QvHudRect storm{}, wood{};
        if (shown(indexed("QvWorldTag", 5)) && s.box(indexed("QvWorldTag", 5), &wood) &&
            s.box(indexed("QvWorldLabel", 1001), &storm)) {
            EXPECT_FALSE(wood.x < storm.x + storm.width && storm.x < wood.x + wood.width &&
                         wood.y < storm.y + storm.height && storm.y < wood.y + wood.height)
                << where;
        }
    }
}

// The cloud whose name's centre comes nearest the screen point, placed there.
static void cloud_name_at(QvCloud &c, const f32 target[2], const std::function<void(vec3, f32 *)> &project)
{
    f32 best = 1e30f, at[2] = {0, 0};
    for (f32 step : {0.1f, 0.005f})
        for (i32 i = -40; i <= 40; i++)
            for (i32 j = -40; j <= 40; j++) {
                f32 x = (step > 0.05f ? 10 : at[0]) + (f32)i * step * (step > 0.05f ? 4 : 1);
                f32 y = (step > 0.05f ? 6 : at[1]) + (f32)j * step * (step > 0.05f ? 4 : 1);
                f32 p[2];
                project(vec3{8 * x, 32 + 5.78f, 8 * y}, p);
                f32 d = hypotf(p[0] - target[0], p[1] - target[1]);
                if (d < best) {
                    best = d;
                    at[0] = x;
                    at[1] = y;
                }
            }
    c.x = at[0];
    c.y = at[1];
}

// A guide's tag the goals panel covers, with no room above its point beside the panel but where
// another cloud's name stands: it finds a place at its point off both clouds' names.
TEST_F(Labels, AGuidesTagBesideAPanelKeepsOffTheCloudsNames)
{
    static const char text[] = "STORM B \xC2\xB7 BEND IT AWAY FROM THE RIVER?";
    static const UIColor c{255, 255, 255, 255};
    QvHudRect goals, name, risen{}, tag, other;
    s.frame();
    ASSERT_TRUE(s.box(qv_hud_id("QvObjectives"), &goals));
    auto proj = [this](vec3 v, f32 *out) { project(v, out); };
    f32 under_name[2] = {goals.x + goals.width + 45, goals.y + 60};
    cloud_name_at(cloud(0, 0, 0, 0), under_name, proj);
    s.frame(2);
    ASSERT_TRUE(shown(indexed("QvWorldLabel", 1000)));
    ASSERT_TRUE(s.box(indexed("QvWorldLabel", 1000), &name));
    // The tag's point at the foot of Cloud A's name, just inside the panel's right edge: above
    // it, risen over the name, it lies on the panel.
    f32 p[2] = {goals.x + goals.width - 10, name.y + name.height};
    after = [&](QvHudBuildContext *ctx) {
        risen = qv_hud_world_tag_box(ctx, p, text, sizeof text - 1, 13, &c);
        qv_hud_world_tag(ctx, 43, p, text, sizeof text - 1, &c, &c, &c, 13, 1);
    };
    s.frame(2);
    ASSERT_GT(risen.width, 0);
    ASSERT_LE(risen.y + risen.height, name.y + 0.5f);
    // Storm B's name beside the panel on that risen row, right of where the tag rose.
    f32 beside[2] = {goals.x + goals.width + 4 + 0.6f * risen.width, risen.y + risen.height / 2};
    cloud_name_at(cloud(1, 1, 0, 0), beside, proj);
    s.frame(3);
    ASSERT_TRUE(shown(indexed("QvWorldLabel", 1001)));
    ASSERT_TRUE(s.box(indexed("QvWorldLabel", 1001), &other));
    ASSERT_TRUE(s.box(indexed("QvWorldLabel", 1000), &name));
    ASSERT_TRUE(shown(indexed("QvWorldTag", 43))) << "the tag found no place at its point";
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 43), &tag));
    EXPECT_FALSE(meet(tag, goals));
    EXPECT_FALSE(meet(tag, name)) << "the tag lies on Cloud A's name";
    EXPECT_FALSE(meet(tag, other)) << "the tag lies on Storm B's name";
    EXPECT_TRUE(qv_hud_tag_at_point(tag, p));
}

// In the guide's map steps every farm district is lit, the later ones too: a lit farm's name
// keeps its place under the guide's wide tags, which step aside of it.
TEST_F(Labels, ALaterLitFarmKeepsItsNameUnderTheGuidesTags)
{
    plain_map();
    QvCells &cells = g().world.cells;
    for (u32 r = 4; r < 6; r++)
        for (u32 col = 11; col < 13; col++) cells.kind[r][col] = QV_TILE_FARM; // the river farms, no goal
    f32 farm[2];
    project(vec3{8 * 12.0f, 3, 8 * 5.0f}, farm);
    h().coach.step = QV_COACH_STEP_AIM_GUST;
    h().coach.step_time = 0.1f;
    g().preview_active = QV_TOOL_WIND;
    s.frame();
    QvHudRect alone;
    ASSERT_TRUE(shown(indexed("QvWorldTag", 1)));
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 1), &alone));
    // Three wide tags over the rows the name may take: its own, the one below and the one above.
    static const char wide[] = "2  THEN CLICK THE FARMS \xC2\xB7 AND WATCH IT TURN";
    static const UIColor c{240, 200, 112, 255};
    after = [&](QvHudBuildContext *ctx) {
        for (i32 row : {0, 1, -1}) {
            f32 p[2] = {farm[0], alone.y + alone.height + (f32)row * (alone.height + 2)};
            qv_hud_world_tag(ctx, 44 + (u32)(row + 1), p, wide, sizeof wide - 1, &c, &c, &c, 13, 1);
        }
    };
    s.frame(3);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_AIM_GUST);
    QvHudRect name, t;
    ASSERT_TRUE(shown(indexed("QvWorldTag", 1))) << "the lit farm's name gave way";
    ASSERT_TRUE(s.box(indexed("QvWorldTag", 1), &name));
    EXPECT_TRUE(qv_hud_tag_at_point(name, farm));
    for (u32 i = 44; i < 47; i++) {
        if (shown(indexed("QvWorldTag", i)) && s.box(indexed("QvWorldTag", i), &t)) {
            EXPECT_FALSE(meet(t, name)) << i;
        }
    }
}
