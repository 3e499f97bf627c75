// Flash Flood Friday's town through the real mesh builder and the six build steps into a
// renderer on lavapipe (validation layer on): every group uploads, stays hidden until the
// apply, and the apply shows what the state asks for.
#include "render/model_fixture.h"
#include "weather/present/qv_present_town.h"
#include "weather/rules/qv_scenario.h"

namespace {

class TownOnGpu : public ModelTest {
  protected:
    // A renderer and the town's build context on Flash Flood Friday's county.
    void prepare()
    {
        RendererModelsDesc d{};
        d.max_submesh_instances = 1024;
        make(d);
        qv_scenario_setup(&world, 1, 0, 0);
        land = QvLand{};
        land.town_centre[0] = 120, land.town_centre[1] = 48;
        for (auto &b : bounds) b[0] = -1, b[1] = 0, b[2] = -1, b[3] = 1, b[4] = 2, b[5] = 1;
        // Hero props from a fixture: town houses of stages 0..3 and the bridge.
        for (QvHeroProp &p : props) p = QvHeroProp{};
        for (u32 i = 0; i < 8; i++) {
            QvHeroProp &p = props[i];
            p.rotation[3] = 1, p.scale[0] = p.scale[1] = p.scale[2] = 2.3f;
            p.column = (i16)(13 + i % 4), p.row = (i16)(4 + i / 4);
            p.position[0] = 8.0f * (f32)p.column + 2.1f, p.position[2] = 8.0f * (f32)p.row + 3.8f;
            p.min_stage = (u8)(i % 4);
            p.visible = 1;
        }
        props[8].rotation[3] = 1, props[8].scale[0] = 6.8f, props[8].column = QV_PROP_BRIDGE_CELL;
        props[8].model = QV_MODEL_BRIDGE, props[8].position[1] = -0.6f, props[8].visible = 1;

        ctx = QvTownContext{};
        ctx.renderer = r;
        ctx.land = &land;
        ctx.props = props;
        ctx.prop_count = 9;
        ctx.model_bounds = bounds;
        ctx.cell_water_distance = water;
        ctx.office[0] = 116, ctx.office[1] = 0.5f, ctx.office[2] = 44, ctx.office[3] = 9;
        ctx.vane_position[0] = 118, ctx.vane_position[1] = 10, ctx.vane_position[2] = 44;
        ctx.vane_placed = 1;
        ctx.bridge = QvBridgeMark{1, 60, 52, 0};
        ctx.river_north_south = 1;
        ctx.prop_material = material();
        plain = QvPlainMaterial{};
        plain.material = material(); // stands in for the paint material asset
    }

    QvWorld world;
    QvLand land{};
    f32 bounds[QV_SCENE_MODELS][6];
    u8 water[QV_ROWS][QV_COLS] = {};
    QvHeroProp props[9] = {};
    QvTownContext ctx{};
    QvPlainMaterial plain{};
};

TEST_F(TownOnGpu, six_steps_upload_hidden_groups_that_the_apply_shows)
{
    prepare();
    QvTownBuild town{};
    QvTownState state{};
    for (u32 s = 0; s < 6; s++) EXPECT_EQ(qv_present_town_build_step(&town, &ctx, &plain, &world, &state, s), s == 5 ? 1 : 0);
    EXPECT_NE(town.glow_material, 0u);
    for (u32 g = 0; g < QV_TOWN_GROUPS; g++) {
        if (g != 2) { // the school's tries all fall in the camera's view on this land
            EXPECT_GT(town.groups[g].part_count, 0u) << g;
        }
        EXPECT_LE(town.groups[g].part_count, 64u) << g;
        for (u32 i = 0; i < town.groups[g].part_count; i++) {
            const RendererSubMeshInstance *inst = renderer_get_instance_record(r, town.groups[g].instance[i]);
            ASSERT_NE(inst, nullptr);
            EXPECT_EQ(inst->flags & INSTANCE_VISIBLE, 0) << g;
        }
    }
    state.stage = 4, state.scars = 15;
    qv_present_town_state_apply(&town, r, props, 9, &state);
    for (u32 g = 0; g < QV_TOWN_GROUPS; g++)
        for (u32 i = 0; i < town.groups[g].part_count; i++)
            EXPECT_EQ((renderer_get_instance_record(r, town.groups[g].instance[i])->flags & INSTANCE_VISIBLE) != 0, g != 7)
                << g;
    // One frame with the uploads and the instance records, under the validation layer.
    gpu_begin_frame();
    gpu_staged_buffer_flush(&ms->instance_data);
    gpu_end_frame();
    gpu_wait_idle();
}

// One device per process: a loss is for good. The parameter is the step before which it goes.
class TownLoss : public TownOnGpu, public testing::WithParamInterface<u32> {};

// The device lost before one of the six steps: the build goes on to its end, the apply and a
// frame, and the teardown neither stops nor frees what the device may still use.
TEST_P(TownLoss, a_device_lost_during_the_build_ends_the_run_cleanly)
{
    const u32 lost_at = GetParam();
    prepare();
    QvTownBuild town{};
    QvTownState state{};
    for (u32 s = 0; s < 6; s++) {
        if (s == lost_at) {
            if (lost_at % 2) vulkan_test_stall_queues();
            vulkan_mark_device_lost("test: lost during the town's build");
        }
        gpu_begin_frame();
        qv_present_town_build_step(&town, &ctx, &plain, &world, &state, s);
        gpu_staged_buffer_flush(&ms->instance_data);
        gpu_end_frame();
    }
    state.stage = 4;
    qv_present_town_state_apply(&town, r, props, 9, &state);
    gpu_begin_frame();
    gpu_end_frame();
    EXPECT_TRUE(gpu_device_lost());
}

INSTANTIATE_TEST_SUITE_P(Steps, TownLoss, testing::Range(0u, 6u));

} // namespace
