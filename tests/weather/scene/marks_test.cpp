// The overlay's marks as recorded gizmo primitives: planning marks, forecast paths and risk
// cells with the previewed order compared, tool targets, the filed-order flash and the legend.
#include <gtest/gtest.h>

#include <math.h>

#include "engine/rendering/gizmos.h"
#include "fakes/fx_scene.h"
#include "weather/lane_zero.h"

namespace {

// Each test sets up game state by hand, has qv_present_overlay draw into the recording
// g_fx.gizmos, then counts primitives by kind, colour and sometimes alpha, so a mark is known by
// its colour. State has to be written before overlay(), which empties the recording and draws one
// frame; checks then read that frame and the legend mask. Colours are packed by rounding to the
// nearest byte, so a float channel of 0.5 becomes 128 and compares exactly with a hex literal.
u32 rgb_of(v4 c) { return ((u32)(c.x * 255 + 0.5f) << 16) | ((u32)(c.y * 255 + 0.5f) << 8) | (u32)(c.z * 255 + 0.5f); }

struct MarksScene : FxScene {
    MarksScene()
    {
        start();
        // The overlay gets a non-null pointer with only eight bytes behind it; what the tests read
        // back comes from g_fx.gizmos, not from here.
        p->gizmos = (GizmoSystem *)&dummy;
        p->water_level = -1;
        game->hud_flag = 1;
        game->aimed_cloud = -1;
        // Cleared last, so nothing that start() recorded is counted in a test.
        fx_clear_counts();
    }
    u64 dummy = 0;
    void cloud(u32 slot, i32 id, f32 x, f32 y, f32 radius)
    {
        QvCloud &c = game->world.clouds[slot];
        c = QvCloud{};
        c.active = 1, c.id = id, c.x = x, c.y = y, c.radius = radius;
        // The previous state equals the current one, so blending between the two leaves the cloud
        // where the test put it.
        game->prev_clouds[slot] = c;
    }
    void overlay(f32 dt = 0.1f, f32 time = 1)
    {
        g_fx.gizmos.clear();
        qv_present_overlay(p, game, dt, time);
    }
    // A previewed order whose forecast pair is current.
    void match(const QvOrder &o)
    {
        // The same order goes into the pending slot and into the forecast made with it, and both
        // forecasts are marked complete. Paths and risks are left for the test to fill.
        game->pending_order = o;
        game->forecast_requested = 1;
        game->near.complete = game->near_order.complete = 1;
        game->near_order.has_order = 1;
        game->near_order.order = o;
    }
    // A negative alpha accepts any opacity. Otherwise a tolerance of 1e-4 absorbs the rounding of
    // products such as 0.22 * 0.4.
    u32 count(u32 kind, u32 rgb, f32 alpha = -1) const
    {
        u32 n = 0;
        for (const FxGizmo &g : g_fx.gizmos)
            if (g.kind == kind && rgb_of(g.color) == rgb && (alpha < 0 || fabsf(g.color.w - alpha) < 1e-4f)) n++;
        return n;
    }
    // Calling this again for a slot replaces its path, since the count restarts at 0. The list
    // must fit in QV_PATH_SAMPLES; an empty one leaves the slot flagged as having a path with no
    // points.
    void path(QvForecast &f, u32 slot, std::initializer_list<std::pair<f32, f32>> pts)
    {
        f.has_path[slot] = 1;
        f.path_count[slot] = 0;
        for (auto pt : pts) {
            f.paths[slot][f.path_count[slot]][0] = pt.first;
            f.paths[slot][f.path_count[slot]++][1] = pt.second;
        }
    }
};

} // namespace

TEST(Marks, PlanningMarksFadeOutTowardTheScenicView)
{
    const struct {
        f32 blend;
        u32 border;
        f32 alpha;
    } cases[] = {{0, 64, 0.9f}, {0.5f, 64, 0.45f}, {0.95f, 0, 0}, {1, 0, 0}};
    for (auto c : cases) {
        MarksScene s;
        s.cloud(0, 3, 10, 6, 2);
        s.p->scenic_blend = c.blend;
        s.overlay();
        EXPECT_EQ(s.count(FX_LINE, 0xFFF4D6), c.border) << c.blend;
        if (c.border) {
            EXPECT_EQ(s.count(FX_LINE, 0xFFF4D6, c.alpha), 64u);
        }
        EXPECT_EQ(s.count(FX_LINE, 0xBFE6FF), c.border ? 40u : 0u);  // the footprint ring
    }
}

TEST(Marks, RainReleaseHoverSwapsTheFootprintForTheTarget)
{
    MarksScene s;
    s.cloud(0, 3, 10, 6, 2);
    s.cloud(1, 4, 4, 4, 1);
    s.game->preview_active = 1;
    // The aim names a cloud by id, not by slot: 3 is the cloud in slot 0.
    s.game->aimed_cloud = 3;
    s.overlay();
    EXPECT_EQ(s.count(FX_LINE, 0xBFE6FF), 40u);  // only the other cloud's ring
    EXPECT_EQ(s.count(FX_CIRCLE, 0x7FD3FF, 0.95f), 1u);
    EXPECT_EQ(s.count(FX_TRIANGLE, 0x5DB8F5, 0.14f), 40u);
    EXPECT_TRUE(s.p->overlay_legend_mask & (1u << 8));
}

TEST(Marks, StandingForecastShowsDottedPathsAndRiskCells)
{
    MarksScene s;
    s.game->near.complete = 1;
    s.path(s.game->near, 2, {{1, 1}, {2, 1}, {3, 2}});
    s.game->near.peak_risk[3 * QV_COLS + 4] = 0.5f;
    s.overlay();
    // A path of n samples gives n - 1 points and a ring at the last one, so three samples make two
    // points.
    EXPECT_EQ(s.count(FX_POINT, 0xBFE3FF, 0.95f), 2u);
    EXPECT_EQ(s.count(FX_CIRCLE, 0xBFE3FF, 0.95f), 1u);  // the end ring
    // The whole mask is compared, so an extra legend entry fails as surely as a missing one.
    EXPECT_EQ(s.p->overlay_legend_mask, (1u << 0) | (1u << 2));
    // The tutorial coach holding the camera hides none of them.
    s.p->coach_hold = 1;
    s.overlay();
    EXPECT_EQ(s.p->overlay_legend_mask, (1u << 0) | (1u << 2));
    EXPECT_EQ(s.count(FX_POINT, 0xBFE3FF, 0.95f), 2u);
}

TEST(Marks, AMatchedPreviewDrawsItsPathsEvenWithTheMapOff)
{
    for (u32 map_on : {0u, 1u}) {
        MarksScene s;
        s.cloud(0, 5, 6, 6, 2);
        s.match(QvOrder{1, 5, 0, 0, 0, 0});
        s.path(s.game->near, 0, {{6, 6}, {7, 6}});
        s.path(s.game->near_order, 0, {{6, 6}, {8, 6}});
        // Cell 0 is at risk only without the order and cell 1 only with it, which gives the
        // comparison one cell of each sort.
        s.game->near.peak_risk[0] = 0.5f;        // cleared by the order
        s.game->near_order.peak_risk[1] = 0.5f;  // added by it
        s.game->hud_flag = map_on;
        s.overlay();
        u32 mask = s.p->overlay_legend_mask;
        EXPECT_TRUE(mask & (1u << 1)) << map_on;
        // 0x3D is bits 0, 2, 3, 4 and 5. Bit 1, the order's own paths, is left out because it must
        // be set with the map on or off.
        EXPECT_EQ((mask & 0x3Du) != 0, map_on == 1) << mask;  // standing paths and the comparison
        EXPECT_EQ(mask & (1u << 2), 0u);
        if (map_on) {
            // Bits 4 and 5 stand for the cleared and the added cell.
            EXPECT_EQ(mask & 0x30u, 0x30u);
        }
    }
}

TEST(Marks, AMatchedGustDimsTheCloudsOutOfItsReach)
{
    MarksScene s;
    s.cloud(0, 1, 5, 5, 1);    // 1 cell from the aim: affected
    s.cloud(1, 2, 12, 5, 1);   // 8 cells away: dimmed (2.5 + 1 or more)
    s.match(QvOrder{2, 0, 4, 5, 1, 0});
    s.path(s.game->near, 0, {{5, 5}, {6, 5}});
    s.path(s.game->near, 1, {{12, 5}, {13, 5}});
    s.overlay();
    EXPECT_EQ(s.count(FX_LINE, 0xBFE6FF, 0.22f), 40u);
    // Out of reach, the ring's alpha is multiplied by 0.4, giving 0.088, while its 40 segments
    // stay.
    EXPECT_EQ(s.count(FX_LINE, 0xBFE6FF, 0.22f * 0.4f), 40u);
    EXPECT_EQ(s.count(FX_LINE, 0x101820, 0.064f), 40u);
    EXPECT_EQ(s.count(FX_POINT, 0xBFE3FF, 0.3f), 1u);
    EXPECT_EQ(s.count(FX_CIRCLE, 0xBFE3FF, 0.3f), 0u);  // a faint path has no end ring
    EXPECT_EQ(s.count(FX_CIRCLE, 0xBFE3FF, 0.95f), 1u);
}

TEST(Marks, ClearedRiskIsDashedAroundTheGroupWithARingPerCell)
{
    MarksScene s;
    s.match(QvOrder{3, 0, 9, 9, 0, 0});
    // Cells (2, 2) and (3, 2) cleared by the order; (4, 2) at risk either way.
    for (u32 c : {2u, 3u, 4u}) s.game->near.peak_risk[2 * QV_COLS + c] = 0.5f;
    s.game->near_order.peak_risk[2 * QV_COLS + 4] = 0.5f;
    s.overlay();
    // The two cleared cells: six outer edges of three dashes, the shared edge left out.
    EXPECT_EQ(s.count(FX_LINE, 0x63D69C, 0.95f), 18u);
    EXPECT_EQ(s.count(FX_CIRCLE, 0x63D69C, 0.8f), 2u);
    // The "leaves" cell draws all four edges, its west one shared with a cleared cell.
    EXPECT_EQ(s.count(FX_LINE, 0xFFB02E, 0.45f), 4u);
}

TEST(Marks, ShortPathsDrawNothingAndStillHeadsNoHead)
{
    MarksScene s;
    s.game->near.complete = 1;
    s.path(s.game->near, 0, {{3, 3}});
    s.overlay();
    EXPECT_EQ(s.count(FX_POINT, 0xBFE3FF) + s.count(FX_CIRCLE, 0xBFE3FF), 0u);
    // The last two samples coincide, so the path's end has no direction from which to build an
    // arrow head.
    s.path(s.game->near, 0, {{3, 3}, {5, 3}, {5, 3}});
    s.overlay();
    EXPECT_EQ(s.count(FX_POINT, 0xBFE3FF), 2u);
    EXPECT_EQ(s.count(FX_LINE, 0xBFE3FF), 0u);  // no barbs
}

TEST(Marks, FiledOrdersFlashOnceEach)
{
    MarksScene s;
    s.game->filings = 1;
    // With no cloud 77 to follow, the flash is expected at the origin, whose coordinates sum to
    // zero.
    s.game->last_filed_order = QvOrder{1, 77, 0, 0, 0, 0};  // its cloud has left every slot
    s.overlay();
    ASSERT_EQ(s.count(FX_CIRCLE, 0x7FD3FF), 2u);
    for (const FxGizmo &g : g_fx.gizmos)
        if (g.kind == FX_CIRCLE) {
            EXPECT_EQ(g.a.x + g.a.y + g.a.z, 0.0f);
        }
    // The time argument stays at 1 here, so the flash has to age by dt alone.
    for (u32 i = 0; i < 14; i++) s.overlay(0.1f);
    EXPECT_EQ(s.count(FX_CIRCLE, 0x7FD3FF), 0u);  // done after 1.4 s
    // When the filing count drops, the seen count must follow it down without a flash. Left at 1,
    // it would equal the next shift's first filing and hide it.
    s.game->filings = 0;  // a new shift
    s.overlay();
    EXPECT_EQ(s.p->order_flash_seen, 0u);
    EXPECT_EQ(s.count(FX_CIRCLE, 0x7FD3FF) + s.count(FX_CIRCLE, 0xFFD45A), 0u);
    s.game->filings = 1;
    s.game->last_filed_order = QvOrder{3, 0, 4, 4, 0, 0};
    s.overlay();
    EXPECT_EQ(s.count(FX_CIRCLE, 0xFFD45A), 2u);
}

TEST(Marks, BaseWindArrowsNeedWindAndKeepTheirPlaces)
{
    MarksScene s;
    s.game->world.wind_x = 0.001f;
    s.overlay();
    EXPECT_EQ(s.count(FX_LINE, 0xE6F2FF), 0u);
    // The wind has to pass a threshold that lies above 0.001.
    s.game->world.wind_x = 0.2f;
    s.overlay(0.1f, 1);
    std::vector<v3> heads;
    for (const FxGizmo &g : g_fx.gizmos)
        if (g.kind == FX_LINE && rgb_of(g.color) == 0xE6F2FF && g.color.w == 0.26f) heads.push_back(g.a);
    ASSERT_EQ(heads.size(), 6u);  // two barbs on each of three arrows
    // Only the time changes, from 1 to 9. The barbs must come back in the same order and at
    // exactly the same x and z.
    s.overlay(0.1f, 9);
    u32 k = 0;
    for (const FxGizmo &g : g_fx.gizmos)
        if (g.kind == FX_LINE && rgb_of(g.color) == 0xE6F2FF && g.color.w == 0.26f) {
            EXPECT_EQ(g.a.x, heads[k].x);
            EXPECT_EQ(g.a.z, heads[k++].z);
        }
}

TEST(Marks, TheWorstCaseStaysInsideTheGizmoCapacity)
{
    MarksScene s;
    s.match(QvOrder{3, 0, 9, 9, 0, 0});
    // Odd cells are at risk without the order and even ones with it, so every cell belongs to the
    // comparison and neighbours along a row never share a group that would drop their common edge.
    for (u32 i = 0; i < QV_CELLS; i++) s.game->near.peak_risk[i] = (i % 2) ? 0.5f : 0.0f;
    for (u32 i = 0; i < QV_CELLS; i++) s.game->near_order.peak_risk[i] = (i % 2) ? 0.0f : 0.5f;
    for (u32 g = 0; g < QV_MAX_GUSTS; g++) s.game->world.gusts[g] = QvGust{1, 1.0f + g, 5, 2, 1, 0, 1, 500};
    for (u32 l = 0; l < QV_MAX_LENSES; l++) s.game->world.lenses[l] = QvLens{1, 1.0f + l, 4, 2, 1, 500};
    for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) {
        s.cloud(i, (i32)i + 1, 2.0f * i + 1, 6, 3);
        // The empty list only sets the path flags; the loop below then fills each path to its full
        // length.
        std::initializer_list<std::pair<f32, f32>> pts = {};
        s.path(s.game->near, i, pts);
        s.path(s.game->near_order, i, pts);
        for (u32 k = 0; k < QV_PATH_SAMPLES; k++) {
            for (QvForecast *f : {&s.game->near, &s.game->near_order}) {
                f->paths[i][k][0] = (f32)k * 0.5f, f->paths[i][k][1] = (f32)i;
                f->path_count[i] = QV_PATH_SAMPLES;
            }
        }
    }
    s.game->world.wind_x = 0.3f;
    s.overlay();
    u32 scene = 0, overlay = 0, triangles = 0;
    for (const FxGizmo &g : g_fx.gizmos) {
        // A circle costs as many wire segments as it is drawn with, a line one, and other kinds
        // none. The conditional picks which total to add to.
        u32 segs = g.kind == FX_CIRCLE ? g.segments : g.kind == FX_LINE ? 1 : 0;
        (g.scene ? scene : overlay) += segs;
        triangles += g.kind == FX_TRIANGLE;
    }
    EXPECT_LT(scene, 14000u);
    EXPECT_LT(overlay, 4000u);
    EXPECT_LT(scene + overlay, (u32)GIZMO_MAX_WIRE_SEGMENTS);
    EXPECT_LE(triangles, 400u + 8 * 40u);
}
