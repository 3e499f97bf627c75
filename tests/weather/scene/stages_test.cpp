// The county's staged builds over the recording renderer with the real mesh builder and land:
// the map layers and their change keys, the countryside, the model uploads and the hero props.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "fakes/fx_fake.h"
#include "support/log_watch.h"
#include "weather/lane_zero.h"
#include "weather/present/qv_present_crops.h"
#include "weather/present/qv_present_props.h"
#include "weather/present/qv_present_stages.h"
#include "weather/rules/qv_scenario.h"

namespace {

// The scene after its start-up stages, over Flash Flood Friday's map (or another scenario's).
struct County {
    QvPresent *p = (QvPresent *)calloc(1, sizeof(QvPresent));
    QvGame *game = (QvGame *)calloc(1, sizeof(QvGame));
    QvWorld &world = game->world;
    Arena *arena = arena_create(JX_MB(64), JX_MB(1), __FILE__, __LINE__);
    explicit County(u32 scenario = 1)
    {
        fx_reset();
        p->renderer = fx_renderer();
        p->assets = fx_assets();
        arena_allocator(&p->allocator, arena);
        qv_present_world_meshes(p);
        qv_present_scene_resources(p, game);
        qv_present_land_sky_resources(p);
        qv_present_prop_pools(p);
        qv_scenario_setup(&world, scenario, 0, 0);
        for (u32 i = 0; i < QV_PRESENT_MODELS; i++) p->model_asset[i] = 9000 + i;
    }
    ~County()
    {
        arena_destroy(arena);
        free(game);
        free(p);
    }
    u32 map_frames()
    {
        u32 frames = 0;
        while (frames < 20 && qv_present_map_layers_step(p, &world)) frames++;
        return frames;
    }
    // The map's frame update after a step: the tint follows the tick.
    void tint() { p->tint_refresh_tick = world.tick; }
    u32 land_frames()
    {
        u32 frames = 1;
        while (!qv_land_build_step(p, &world) && frames < 400) frames++;
        return frames;
    }
    // Every model uploaded with a box of these proportions (x, y, z), the bridge long in x.
    void models()
    {
        for (u32 i = 0; i < QV_PRESENT_MODELS; i++) {
            const f32 box[6] = {-0.5f, 0, -0.4f, 0.5f, 1.1f, 0.4f};
            memcpy(p->model_bounds[i], box, sizeof box);
            g_fx.model_boxes[p->model_asset[i]] = aabb{{-0.5f, 0, -0.4f}, {0.5f, 1.1f, 0.4f}};
            p->model_handle[i] = renderer_upload_model(p->renderer, p->assets, p->model_asset[i]);
        }
        const f32 bridge[6] = {-6.8f, 0, -3, 6.8f, 3, 3};
        memcpy(p->model_bounds[QV_MODEL_BRIDGE], bridge, sizeof bridge);
    }
    u32 props_frames()
    {
        u32 frames = 1;
        while (!qv_present_hero_props_step(p, &world) && frames < 40) frames++;
        return frames;
    }
    u32 count_model(u32 model) const
    {
        u32 n = 0;
        for (u32 i = 0; i < p->prop_count; i++) n += p->props[i].model == model;
        return n;
    }
    // Windmills of the farmland step (the only ones not drawn into the static shadow cache).
    u32 farm_windmills() const
    {
        u32 n = 0;
        for (u32 i = 0; i < p->prop_count; i++)
            n += p->props[i].model == QV_MODEL_WINDMILL && !g_fx_model_instances.at(p->props[i].instance).is_static;
        return n;
    }
    void set_kind(u8 from, u8 to)
    {
        for (auto &row : world.cells.kind)
            for (u8 &kind : row)
                if (kind == from) kind = to;
    }
};

// ---- map layers -------------------------------------------------------------------------------

TEST(MapLayers, five_frames_build_the_map_and_log_it)
{
    County c;
    LogWatch log;
    EXPECT_EQ(c.map_frames(), 5u);
    EXPECT_EQ(c.p->map_build_count, 1u);
    EXPECT_EQ(c.p->map_step, 0u);
    EXPECT_EQ(c.p->map_arena, nullptr);
    EXPECT_EQ(log.count("qv_present: map build #1 (scenario 1, map_version "), 1u) << log.text();
    for (const QvMapLayer &l : c.p->layers) {
        EXPECT_GT(l.part_count, 0u);
        EXPECT_TRUE(g_fx.instances.at(l.instance[0]).is_static);
    }
    // Every farm and forest cell has its own material and prop; others have neither.
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 col = 0; col < QV_COLS; col++) {
            const u8 kind = c.world.cells.kind[r][col];
            const bool prop = kind == QV_TILE_FARM || kind == QV_TILE_FOREST;
            EXPECT_EQ(c.p->cells[r][col].instance != 0, prop);
            EXPECT_EQ(c.p->cells[r][col].material != 0, prop);
            const bool water = kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE;
            EXPECT_EQ(c.p->cell_ground_level[r][col], water ? -2.4f : c.world.cells.height[r][col]);
        }
}

// A changed layout, a restarted shift, a new scenario and a new map version, each as written.
TEST(MapLayers, change_keys_decide_what_is_rebuilt)
{
    County c;
    c.map_frames();
    c.tint();
    // A layout change during step 2 abandons the build and starts step 1 of a new one at once.
    c.world.map_kind += 1;
    EXPECT_EQ(qv_present_map_layers_step(c.p, &c.world), 1);
    EXPECT_EQ(c.p->map_step, 2u);
    c.world.cells.height[5][5] += 1;
    EXPECT_EQ(qv_present_map_layers_step(c.p, &c.world), 1);
    EXPECT_EQ(c.p->map_step, 2u) << "step 1 of the new build ran in the same frame";
    EXPECT_EQ(c.p->map_target_hash, qv_map_layout_hash(&c.world));
    while (qv_present_map_layers_step(c.p, &c.world)) {}
    EXPECT_EQ(c.p->map_build_count, 2u);
    c.tint();

    // Running on: current.
    c.world.tick = 40;
    c.tint();
    EXPECT_EQ(qv_present_map_layers_step(c.p, &c.world), 0);
    // The shift restarts on the same layout: no rebuild, one tint refresh.
    c.world.tick = 0;
    EXPECT_EQ(qv_present_map_layers_step(c.p, &c.world), 0);
    EXPECT_EQ(c.p->tint_refresh_tick, 0xFFFFFFFFu);
    c.tint();
    EXPECT_EQ(qv_present_map_layers_step(c.p, &c.world), 0);
    EXPECT_EQ(c.p->tint_refresh_tick, 0u);
    // A new scenario on the same layout is adopted.
    c.world.scenario = 3;
    EXPECT_EQ(qv_present_map_layers_step(c.p, &c.world), 0);
    EXPECT_EQ(c.p->map_built_scenario, 3u);
    EXPECT_EQ(c.p->map_build_count, 2u);
    // A new map version always rebuilds.
    c.world.map_kind += 1;
    EXPECT_EQ(qv_present_map_layers_step(c.p, &c.world), 1);
    EXPECT_EQ(c.p->map_step, 2u);
}

// The map counts the instances it holds: one the renderer refused is none of them.
TEST(MapLayers, refused_instances_are_not_counted)
{
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "every instance refused" : "every instance made");
        County c;
        g_fx.refuse_instances = refuse;
        c.map_frames();
        u32 held = 0;
        for (const QvMapLayer &layer : c.p->layers)
            for (u32 i = 0; i < layer.part_count; i++) held += layer.instance[i] != 0;
        for (u32 r = 0; r < QV_ROWS; r++)
            for (u32 col = 0; col < QV_COLS; col++) held += c.p->cells[r][col].instance != 0;
        EXPECT_EQ(c.p->map_instance_count, held);
        EXPECT_EQ(held == 0, refuse);
        // Placing a cell's prop again keeps the count with what is held.
        g_fx.refuse_instances = !refuse;
        for (u32 r = 0; r < QV_ROWS; r++)
            for (u32 col = 0; col < QV_COLS; col++)
                if (c.p->cells[r][col].material) {
                    held += (c.p->cells[r][col].instance == 0) - (u32)(c.p->cells[r][col].instance != 0);
                    qv_cell_prop_place(c.p, col, r, c.p->cells[r][col].variant, 0.5f);
                }
        EXPECT_EQ(c.p->map_instance_count, held);
        g_fx.refuse_instances = false;
    }
}

TEST(MapLayers, a_layer_keeps_64_parts_and_says_so_past_that)
{
    County c;
    for (u32 n : {64u, 65u}) {
        std::vector<u64> subs;
        for (u32 i = 0; i < n; i++) {
            subs.push_back(700000 + i);
            g_fx.submeshes[700000 + i] = FxSubmesh{};
        }
        MeshBuilderSlotResult slot{};
        slot.submeshes = subs.data();
        slot.submesh_count = n;
        LogWatch log;
        qv_present_layer_split(c.p, 0, &slot);
        EXPECT_EQ(c.p->layers[0].part_count, 64u);
        EXPECT_EQ(log.count("qv_present: layer 0 split into 65 parts, drawing 64"), n == 65 ? 1u : 0u) << log.text();
        EXPECT_EQ(g_fx.submeshes.count(700064), 0u) << "a dropped part is destroyed";
    }
}

TEST(MapLayers, river_marks)
{
    {
        County c; // no river or bridge at all
        c.set_kind(QV_TILE_RIVER, QV_TILE_PLAIN);
        c.set_kind(QV_TILE_BRIDGE, QV_TILE_PLAIN);
        c.map_frames();
        for (auto &row : c.p->cell_water_distance)
            for (u8 d : row) EXPECT_EQ(d, 9u);
        EXPECT_EQ(c.p->bridge_present, 0u);
        EXPECT_EQ(c.p->river_east_west, 0.0f);
        EXPECT_EQ(c.p->river_north_south, 1.0f);
        const v4 mark = fx_value(c.p->water_material, "qv_bridge");
        EXPECT_EQ(mark.z, 2.8f);
        EXPECT_EQ(mark.w, 0.0f);
    }
    {
        County c; // one river running north-south, one east-west: a tie is north-south
        c.set_kind(QV_TILE_RIVER, QV_TILE_PLAIN);
        c.set_kind(QV_TILE_BRIDGE, QV_TILE_PLAIN);
        c.world.cells.kind[2][3] = c.world.cells.kind[3][3] = QV_TILE_RIVER;
        c.world.cells.kind[8][10] = QV_TILE_RIVER;
        c.world.cells.kind[8][11] = QV_TILE_BRIDGE;
        c.map_frames();
        EXPECT_EQ(c.p->cells[2][3].crossing, 0u);
        EXPECT_EQ(c.p->cells[8][11].crossing, 1u);
        EXPECT_EQ(c.p->river_east_west, 0.0f);
        EXPECT_EQ(c.p->bridge_present, 1u);
        EXPECT_EQ(c.p->bridge_x, 8.0f * 11 + 4);
        EXPECT_NEAR(c.p->bridge_yaw, 1.5707964f, 1e-6f);
        EXPECT_EQ(c.p->cell_water_distance[8][11], 0u);
        EXPECT_EQ(c.p->cell_water_distance[0][3], 2u);
        EXPECT_EQ(c.p->cell_water_distance[8][19], 8u);
        EXPECT_EQ(fx_value(c.p->water_material, "qv_bridge").w, 1.0f);
    }
}

TEST(MapLayers, farm_growth_and_bed_at_the_build)
{
    County c;
    QvCells &cells = c.world.cells;
    cells.kind[1][1] = cells.kind[1][2] = QV_TILE_FARM;
    cells.moisture[1][1] = 26, cells.health[1][1] = 100;
    cells.moisture[1][2] = 58, cells.health[1][2] = 60;
    c.map_frames();
    EXPECT_EQ(c.p->cells[1][1].growth, 0.0f);
    EXPECT_EQ(c.p->cells[1][1].variant, (u8)QV_PROP_CROPS_POOR);
    EXPECT_EQ(c.p->cells[1][2].growth, 1.0f);
    EXPECT_EQ(c.p->cells[1][2].variant, (u8)QV_PROP_CROPS_HEALTHY);
    EXPECT_EQ(c.p->cells[1][2].yaw, 0.0f);
}

// ---- the driver and the model uploads ----------------------------------------------------------

TEST(StagedBuilds, models_come_up_one_a_frame_and_failed_ones_never_hold_the_props)
{
    County c;
    c.map_frames();
    c.tint();
    // Countryside current for this map.
    c.p->land_built_map = c.p->map_build_count;
    for (u32 i = 0; i < QV_PRESENT_MODELS; i++) g_fx.asset_states[9000 + i] = ASSET_STATE_LOADING;
    c.p->perf_current = QvPerfFrame{};
    qv_present_staged_builds(c.p, c.game);
    EXPECT_EQ(c.p->perf_current.build_kind, (u32)QV_BUILD_NONE);
    // Two ready: one upload a frame, and no placement in a frame that uploads.
    g_fx.asset_states[9000 + QV_MODEL_OFFICE] = ASSET_STATE_READY;
    g_fx.asset_states[9000 + QV_MODEL_BARN] = ASSET_STATE_READY;
    for (u32 i = 0; i < QV_PRESENT_MODELS; i++)
        if (i != QV_MODEL_OFFICE && i != QV_MODEL_BARN) g_fx.asset_states[9000 + i] = ASSET_STATE_FAILED;
    for (u32 expect : {(u32)QV_MODEL_BARN, (u32)QV_MODEL_OFFICE}) {
        c.p->perf_current = QvPerfFrame{};
        qv_present_staged_builds(c.p, c.game);
        EXPECT_EQ(c.p->perf_current.build_kind, (u32)QV_BUILD_MODEL_UPLOAD);
        EXPECT_EQ(c.p->perf_current.build_step, expect);
        EXPECT_EQ(c.p->props_step, 0u);
    }
    // With nothing left pending the placement starts; the failed ones have the empty box.
    c.p->perf_current = QvPerfFrame{};
    qv_present_staged_builds(c.p, c.game);
    EXPECT_GT(c.p->model_bounds[QV_MODEL_WINDMILL][1], c.p->model_bounds[QV_MODEL_WINDMILL][4]);
    EXPECT_EQ(c.p->perf_current.build_kind, (u32)QV_BUILD_PROPS);
    EXPECT_EQ(c.p->props_step, 1u);
    EXPECT_EQ(g_fx.uploads, 2u);
}

TEST(StagedBuilds, the_last_pending_models_failing_start_the_placement_in_that_frame)
{
    County c;
    c.map_frames();
    c.tint();
    c.p->land_built_map = c.p->map_build_count;
    c.models();
    c.p->model_handle[QV_MODEL_BOAT] = c.p->model_handle[QV_MODEL_PIER] = 0;
    memset(c.p->model_bounds[QV_MODEL_BOAT], 0, sizeof c.p->model_bounds[0]);
    memset(c.p->model_bounds[QV_MODEL_PIER], 0, sizeof c.p->model_bounds[0]);
    g_fx.asset_states[9000 + QV_MODEL_BOAT] = g_fx.asset_states[9000 + QV_MODEL_PIER] = ASSET_STATE_FAILED;
    c.p->perf_current = QvPerfFrame{};
    qv_present_staged_builds(c.p, c.game);
    EXPECT_EQ(c.p->perf_current.build_kind, (u32)QV_BUILD_PROPS);
    EXPECT_EQ(c.p->props_step, 1u);
    EXPECT_EQ(c.count_model(QV_MODEL_OFFICE), 1u);
}

// A model the renderer refuses (a file whose fields cannot stand) is tried once, marked failed
// like a model whose file failed, and the rest of the county is placed.
TEST(StagedBuilds, a_model_the_renderer_refuses_is_tried_once_and_the_county_placed)
{
    County c;
    c.map_frames();
    c.tint();
    c.p->land_built_map = c.p->map_build_count;
    g_fx.refused_models[9000 + QV_MODEL_HOUSE_A] = 0;
    u32 frames = 0;
    while (c.p->props_built_map != c.p->map_build_count && frames < 200) {
        qv_present_staged_builds(c.p, c.game);
        frames++;
    }
    EXPECT_EQ(g_fx.refused_models[9000 + QV_MODEL_HOUSE_A], 1u);
    EXPECT_EQ(g_fx.uploads, (u32)QV_PRESENT_MODELS);
    EXPECT_EQ(c.p->model_handle[QV_MODEL_HOUSE_A], 0u);
    EXPECT_GT(c.p->model_bounds[QV_MODEL_HOUSE_A][1], c.p->model_bounds[QV_MODEL_HOUSE_A][4]);
    EXPECT_EQ(c.p->props_built_map, c.p->map_build_count) << frames << " frames";
    EXPECT_EQ(c.count_model(QV_MODEL_HOUSE_A), 0u);
    EXPECT_EQ(c.count_model(QV_MODEL_OFFICE), 1u);
    EXPECT_EQ(c.count_model(QV_MODEL_BRIDGE), 1u);
    EXPECT_GT(c.count_model(QV_MODEL_HOUSE_BLUE), 0u);
}

// The whole county from an empty scene, a frame being one driver call and the frame update's
// tint refresh: one unit a frame without a budget; with one, units until it is spent, and no
// more than 64 when the clock stands still. The county comes out the same.
u64 g_stages_clock_ns, g_stages_clock_step_ns;
u64 stages_clock() { return g_stages_clock_ns += g_stages_clock_step_ns; }

TEST(StagedBuilds, a_frame_budget_builds_several_units_a_frame)
{
    struct Case {
        const char *what;
        u64 budget_ms, clock_step_ms;
        u32 min_frames, max_frames;
    } cases[] = {
        {"one unit a frame", 0, 2, 152, 152},
        {"a budget of several units", 20, 2, 10, 40},  // the steps read the clock too
        {"a stopped clock", 20, 0, 3, 3},
    };
    u32 props = 0;
    for (const Case &k : cases) {
        County c;
        for (u32 i = 0; i < QV_PRESENT_MODELS; i++) {
            g_fx.asset_states[9000 + i] = ASSET_STATE_READY;
            g_fx.model_boxes[9000 + i] = aabb{{-0.5f, 0, -0.4f}, {0.5f, 1.1f, 0.4f}};
        }
        g_stages_clock_ns = 1000000000ull;
        g_stages_clock_step_ns = k.clock_step_ms * 1000000ull;
        qv_present_set_clock(stages_clock);
        c.p->build_budget_ns = k.budget_ms * 1000000ull;
        u32 frames = 0;
        for (; frames < 400 && !(c.p->map_build_count && c.p->props_built_map == c.p->map_build_count); frames++) {
            qv_present_staged_builds(c.p, c.game);
            c.tint();
        }
        qv_present_set_clock(nullptr);
        EXPECT_GE(frames, k.min_frames) << k.what;
        EXPECT_LE(frames, k.max_frames) << k.what;
        EXPECT_EQ(c.p->land_built_map, c.p->map_build_count) << k.what;
        EXPECT_EQ(g_fx.uploads, (u32)QV_PRESENT_MODELS) << k.what;
        EXPECT_GT(c.p->prop_count, 0u) << k.what;
        if (props) {
            EXPECT_EQ(c.p->prop_count, props) << k.what;
        }
        props = c.p->prop_count;
    }
}

TEST(StagedBuilds, the_budget_is_half_the_last_frame_within_bounds)
{
    struct Case {
        u64 last_ms, budget_ms;
    } cases[] = {
        {0, 4},      // no frame yet
        {6, 4},      // a fast frame still builds a little
        {16, 8},
        {300, 100},  // a CPU-drawn frame
        {5000, 100}, // a stall: never a long freeze of build work
    };
    for (const Case &c : cases) EXPECT_EQ(qv_build_budget_ns(c.last_ms * 1000000ull), c.budget_ms * 1000000ull) << c.last_ms;
}

// ---- countryside ---------------------------------------------------------------------------------

// Whether a tree of the countryside has a vertex within radius of (x, z).
bool tree_near(const QvPresent *p, f32 x, f32 z, f32 radius)
{
    for (u32 l = 0; l < p->land_layers[1].part_count; l++)
        for (const v3 &v : g_fx.submeshes.at(p->land_layers[1].submesh[l]).positions)
            if ((v.x - x) * (v.x - x) + (v.z - z) * (v.z - z) < radius * radius) return true;
    return false;
}

TEST(Countryside, built_over_112_frames_and_framed_again)
{
    County c;
    c.map_frames();
    c.tint();
    c.p->framed_width = 1280;
    LogWatch log;
    u32 frames = 0;
    for (; frames < 200 && c.p->land_built_map != c.p->map_build_count; frames++) {
        c.p->perf_current = QvPerfFrame{};
        qv_present_staged_builds(c.p, c.game);
        EXPECT_EQ(c.p->perf_current.build_kind, (u32)QV_BUILD_COUNTRYSIDE);
    }
    EXPECT_EQ(frames, 112u);
    EXPECT_EQ(log.count("qv_land: countryside built in "), 1u);
    EXPECT_EQ(log.count(" ms): 21855 ground vertices, "), 1u) << log.text();
    EXPECT_EQ(log.count("qv_land: layer"), 0u);
    EXPECT_EQ(c.p->framed_width, 0u) << "the views are framed again";
    EXPECT_EQ(c.p->land_built_hash, qv_land_hash(&c.world, 0));
    EXPECT_GT(c.p->land_tree_count, 1000u);
    EXPECT_GT(c.p->land.fall_count, 0u);
    EXPECT_NE(c.p->land_stream_instance, 0u);
    EXPECT_EQ(c.p->map_margin_east, 0.0f);
    EXPECT_EQ(fx_value(c.p->land_material, "qv_sand").w, -100.0f);
    EXPECT_EQ(g_fx.instances.at(c.p->sea_plane).visible, 0u);
    // Nothing stands in the clearing; the land layers stay within their 64 parts.
    EXPECT_FALSE(tree_near(c.p, 34, -64, 30));
    EXPECT_LE(c.p->land_layers[0].part_count, 64u);
    EXPECT_LE(c.p->land_layers[1].part_count, 64u);
    // The same map again: the countryside is adopted, not rebuilt.
    c.world.map_kind += 1;
    c.map_frames();
    c.tint();
    c.p->perf_current = QvPerfFrame{};
    qv_present_staged_builds(c.p, c.game);
    EXPECT_EQ(c.p->land_built_map, c.p->map_build_count);
    EXPECT_EQ(c.p->land_step, 0u);
}

// The water material culls back faces: a stream surface wound the other way from the ground is
// never drawn from above, and the river seems to end at the map's edge.
TEST(Countryside, the_stream_surface_faces_up_as_the_ground_does)
{
    County c;
    c.map_frames();
    EXPECT_EQ(c.land_frames(), 112u);
    for (u64 submesh : {c.p->land_ground_submesh, c.p->land_stream_submesh}) {
        ASSERT_NE(submesh, 0u);
        const FxSubmesh &m = g_fx.submeshes.at(submesh);
        ASSERT_GT(m.indices.size(), 0u);
        u32 down = 0;
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            const v3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c3 = m.positions[m.indices[t + 2]];
            const f32 y = (b.z - a.z) * (c3.x - a.x) - (b.x - a.x) * (c3.z - a.z);  // (b - a) x (c - a), y part
            down += y < 0;
        }
        EXPECT_EQ(down, 0u) << (submesh == c.p->land_ground_submesh ? "ground" : "stream");
    }
}

TEST(Countryside, the_coast_has_sea_and_sand_and_no_falls)
{
    County c(4);
    c.p->town_county = 1;
    c.map_frames();
    c.tint();
    EXPECT_EQ(c.land_frames(), 112u);
    EXPECT_EQ(c.p->land.fall_count, 0u);
    EXPECT_EQ(g_fx.instances.at(c.p->sea_plane).visible, 1u);
    EXPECT_NEAR(fx_value(c.p->land_material, "qv_sand").w, -0.6f, 1e-6f);
    EXPECT_EQ(c.p->map_margin_east, 40.0f);
    // No tree stands on the beach.
    for (u32 l = 0; l < c.p->land_layers[1].part_count; l++)
        for (const v3 &v : g_fx.submeshes.at(c.p->land_layers[1].submesh[l]).positions)
            if (qv_coast_shore_blend(&c.p->land, v.x, v.z) > 0.5f) FAIL() << v.x << " " << v.z;
}

TEST(Countryside, a_map_without_edge_rivers_has_no_streams)
{
    County c;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 col : {0u, QV_COLS - 1u})
            if (c.world.cells.kind[r][col] == QV_TILE_RIVER) c.world.cells.kind[r][col] = QV_TILE_PLAIN;
    for (u32 col = 0; col < QV_COLS; col++)
        for (u32 r : {0u, QV_ROWS - 1u})
            if (c.world.cells.kind[r][col] == QV_TILE_RIVER) c.world.cells.kind[r][col] = QV_TILE_PLAIN;
    c.map_frames();
    EXPECT_EQ(c.land_frames(), 112u);
    for (u32 i = 0; i < c.p->land.land_path_count; i++) EXPECT_NE(c.p->land.land_paths[i].kind, (u32)QV_PATH_STREAM);
    EXPECT_EQ(c.p->land.fall_count, 0u);
    EXPECT_EQ(c.p->land_stream_instance, 0u);
    QvLandSample s;
    qv_land_height(&c.p->land, &c.world, -300, 40, 1, &s);
    EXPECT_EQ(s.stream_distance, 1e9f);
}

TEST(Countryside, a_full_layer_drops_the_part_with_a_line)
{
    County c;
    c.p->land_layers[1].part_count = 64;
    c.p->land_builder_arena = arena_create(JX_MB(16), JX_MB(1), __FILE__, __LINE__);
    MeshBuilderDesc d{};
    d.slot_count = 2;
    mesh_builder_begin(&c.p->land_builder, c.p->land_builder_arena, &d);
    MeshBuilderPart part{};
    part.slot = 1;
    const m4 at = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const v3 size{1, 1, 1};
    mesh_builder_box(&c.p->land_builder, &part, &at, &size);
    LogWatch log;
    const size_t before = g_fx.submeshes.size();
    qv_land_flush_builder(c.p, 0);
    EXPECT_EQ(log.count("qv_land: layer 1 is full, dropping a part"), 1u) << log.text();
    EXPECT_EQ(c.p->land_layers[1].part_count, 64u);
    EXPECT_EQ(g_fx.submeshes.size(), before);
    EXPECT_EQ(c.p->land_builder_arena, nullptr);
}

// ---- hero props ------------------------------------------------------------------------------------

struct Props : County {
    explicit Props(u32 scenario = 1, u32 county = 0) : County(scenario)
    {
        p->town_county = county;
        map_frames();
        tint();
        land_frames();
        models();
    }
};

TEST(HeroProps, eighteen_frames_place_the_county)
{
    Props c;
    LogWatch log;
    EXPECT_EQ(c.props_frames(), 18u);
    EXPECT_EQ(log.count("qv_present: placed "), 1u);
    EXPECT_EQ(log.count(" hero props over 18 frames, "), 1u) << log.text();
    EXPECT_EQ(c.p->props_built_map, c.p->map_build_count);
    EXPECT_EQ(c.count_model(QV_MODEL_OFFICE), 1u);
    EXPECT_EQ(c.count_model(QV_MODEL_BRIDGE), 1u);
    EXPECT_EQ(c.farm_windmills(), 4u);
    EXPECT_EQ(c.count_model(QV_MODEL_HOUSE_B), 0u) << "no rule places house_b";
    EXPECT_EQ(c.p->vane_placed, 1u);
    EXPECT_NEAR(c.p->vane_position[1], c.p->office[3] - 0.2f, 1e-4f);
    // The placement leaves the town state to apply: at stage 0 the later rings are hidden.
    EXPECT_EQ(c.p->town_state_dirty, 1u);
    qv_present_town_state_apply(c.p);
    EXPECT_EQ(c.p->town_state_dirty, 0u);
    u32 later = 0;
    for (u32 i = 0; i < c.p->prop_count; i++) {
        EXPECT_EQ(c.p->props[i].visible, c.p->props[i].min_stage == 0 ? 1u : 0u);
        later += c.p->props[i].min_stage > 0;
    }
    EXPECT_GT(later, 0u);
    // Each house pick's two painted models share one material, toned once.
    for (u32 m : {(u32)QV_MODEL_HOUSE_BLUE, (u32)QV_MODEL_HOUSE_RED}) {
        ASSERT_GT(c.count_model(m), 1u);
        const u64 mat = c.p->model_material[m];
        EXPECT_EQ(mat, g_fx.model_material[c.p->model_handle[m]]);
        EXPECT_EQ(g_fx.materials[mat].writes, 1u);
        const v4 tone = fx_value(mat, "qv_tone");
        EXPECT_EQ(tone.x, 0.6f);
        EXPECT_EQ(tone.y, 0.28f);
        EXPECT_EQ(tone.z, 0.9f);
    }
    // The same map gives the same county.
    Props again;
    again.props_frames();
    ASSERT_EQ(again.p->prop_count, c.p->prop_count);
    for (u32 i = 0; i < c.p->prop_count; i++) {
        EXPECT_EQ(again.p->props[i].model, c.p->props[i].model);
        EXPECT_EQ(memcmp(again.p->props[i].position, c.p->props[i].position, sizeof(f32) * 3), 0);
    }
}

TEST(HeroProps, a_failed_windmill_leaves_mills)
{
    Props normal, failed;
    normal.props_frames();
    failed.p->model_handle[QV_MODEL_WINDMILL] = 0;
    failed.props_frames();
    ASSERT_GT(normal.count_model(QV_MODEL_WINDMILL), 1u);
    EXPECT_EQ(normal.count_model(QV_MODEL_MILL), 0u);
    EXPECT_EQ(failed.count_model(QV_MODEL_WINDMILL), 0u);
    EXPECT_EQ(failed.count_model(QV_MODEL_MILL), normal.count_model(QV_MODEL_WINDMILL));
}

TEST(HeroProps, the_coast_has_one_windmill_a_pier_and_boats)
{
    Props c(4, 1);
    c.props_frames();
    EXPECT_EQ(c.farm_windmills(), 1u);
    EXPECT_EQ(c.count_model(QV_MODEL_PIER), 1u);
    EXPECT_EQ(c.count_model(QV_MODEL_BOAT), 3u);
    EXPECT_GT(c.count_model(QV_MODEL_HARBOUR_HOUSE), 0u);
}

TEST(HeroProps, limits_and_missing_pieces)
{
    Props c;
    // The 401st prop is refused.
    c.p->prop_count = QV_MAX_HERO_PROPS;
    const f32 at[3] = {10, 0, 10};
    EXPECT_EQ(qv_present_place_hero_prop(c.p, QV_MODEL_BARN, at, 0, 7, 9, -1, -1, 1, 0), nullptr);
    EXPECT_EQ(c.p->prop_count, (u32)QV_MAX_HERO_PROPS);
    c.p->prop_count = 0;
    // A model that is not uploaded places nothing.
    c.p->model_handle[QV_MODEL_STALL] = 0;
    EXPECT_EQ(qv_present_place_hero_prop(c.p, QV_MODEL_STALL, at, 0, 3.4f, 3.6f, -1, -1, 1, 0), nullptr);
    // A fitted prop stands on its point within its size and height limit.
    QvHeroProp *barn = qv_present_place_hero_prop(c.p, QV_MODEL_BARN, at, 0.5f, 7, 9, -1, -1, 1, 0);
    ASSERT_NE(barn, nullptr);
    EXPECT_NEAR(barn->scale[0], 7.0f, 1e-5f);
    EXPECT_NEAR(barn->position[1], 0.0f, 1e-5f);
    const f32 tall_box[6] = {-0.5f, 0, -0.5f, 0.5f, 10, 0.5f};
    memcpy(c.p->model_bounds[QV_MODEL_BARN], tall_box, sizeof tall_box);
    EXPECT_NEAR(qv_present_place_hero_prop(c.p, QV_MODEL_BARN, at, 0, 7, 9, -1, -1, 1, 0)->scale[0], 0.9f, 1e-5f);
}

TEST(HeroProps, without_town_cells_no_office_vane_or_town_houses)
{
    Props c;
    c.set_kind(QV_TILE_TOWN, QV_TILE_PLAIN);
    qv_present_first_props(c.p, &c.world);
    EXPECT_EQ(c.count_model(QV_MODEL_OFFICE), 0u);
    EXPECT_EQ(c.p->vane_placed, 0u);
    for (u32 i = 0; i < c.p->prop_count; i++) EXPECT_LT(c.p->props[i].column, 0) << c.p->props[i].model;
}

TEST(HeroProps, a_bridge_model_deeper_than_wide_is_turned_a_quarter)
{
    for (bool deep : {false, true}) {
        Props c;
        const f32 wide[6] = {-6.8f, 0, -3, 6.8f, 3, 3}, narrow[6] = {-3, 0, -6.8f, 3, 3, 6.8f};
        memcpy(c.p->model_bounds[QV_MODEL_BRIDGE], deep ? narrow : wide, sizeof wide);
        const f32 map_yaw = c.p->bridge_yaw;
        for (u32 twice = 0; twice < 2; twice++) { // placing again never turns it twice
            qv_present_hero_props_clear(c.p);
            qv_present_first_props(c.p, &c.world);
            const QvHeroProp *b = nullptr;
            for (u32 i = 0; i < c.p->prop_count; i++)
                if (c.p->props[i].model == QV_MODEL_BRIDGE) b = &c.p->props[i];
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->column, QV_PROP_BRIDGE_CELL);
            const f32 yaw = 2.0f * atan2f(b->rotation[1], b->rotation[3]);
            EXPECT_NEAR(yaw, map_yaw + (deep ? 1.5707964f : 0.0f), 1e-5f);
        }
        EXPECT_EQ(c.p->bridge_yaw, map_yaw);
    }
}

TEST(HeroProps, open_cell_search)
{
    County c;
    for (auto &row : c.world.cells.kind)
        for (u8 &kind : row) kind = QV_TILE_PLAIN;
    const i32 nowhere[2] = {-100, -100};
    i32 col = -1, row = -1;
    EXPECT_FALSE(qv_map_find_open_cell(&c.world, QV_TILE_FARM, nowhere, 0, &col, &row));
    c.world.cells.kind[4][6] = c.world.cells.kind[4][7] = QV_TILE_FARM;
    c.world.cells.kind[9][15] = QV_TILE_FARM;
    ASSERT_TRUE(qv_map_find_open_cell(&c.world, QV_TILE_FARM, nowhere, 0, &col, &row));
    EXPECT_EQ(col, 6); // both farms in its block, the first such plain cell in row order
    EXPECT_EQ(row, 3);
    const i32 avoid[2] = {6, 4};
    ASSERT_TRUE(qv_map_find_open_cell(&c.world, QV_TILE_FARM, avoid, 4, &col, &row));
    EXPECT_GE(abs(col - 6) + abs(row - 4), 4);
}

} // namespace
