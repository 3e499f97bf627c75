// The frame driver over the recording fake: init's requests and lights, the start-up stages gated
// on the materials, the skipped steps during a map build, the vane, the fire glow and density.
#include "weather/present/qv_present.h"

#include "fakes/scene_fake.h"
#include "lib/thread_context.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <memory>

namespace {

// Runs init and then the update step frame by frame against a fake renderer and asset system,
// whose one global record the tests both steer (asset states, render quality) and read back
// (loads, textures, material writes). SetUp empties that record before init, so what init requests
// is counted from zero. Tests of the full frame call make_ready first, because start-up is spread
// over several updates.
void *heap_alloc(void *, u64 size, u64, u32) { return calloc(1, size); }
u64 g_now = 0;
// Each reading is 1000 later than the last, and the count carries on from test to test, so only
// differences between readings mean anything.
u64 fake_clock() { return g_now += 1000; }

struct DriverFixture : ::testing::Test {
    std::unique_ptr<ThreadContext> tctx{new ThreadContext{}};
    std::unique_ptr<QvPresent> p{new QvPresent{}};
    std::unique_ptr<QvGame> game{new QvGame{}};
    Camera camera{};

    void SetUp() override
    {
        tctx_create(tctx.get(), 0, 1, nullptr, nullptr, JX_MB(1), JX_KB(64));
        tctx_bind(tctx.get());
        scene_fake_reset();
        qv_present_set_clock(fake_clock);
        Allocator a{};
        a.alloc = heap_alloc;
        game->phase = QV_PHASE_BOARD;
        qv_present_init(p.get(), scene_fake_renderer(), scene_fake_assets(), a);
    }
    void TearDown() override
    {
        qv_present_set_clock(nullptr);
        // Unbound here because the fixture frees the context right after, and the thread must not
        // keep a pointer to it.
        tctx_bind(nullptr);
        free(p->perf_frame_ms), free(p->perf_present_ms), free(p->perf_bins);
    }
    void update(f32 dt = 0.05f, f32 time = 1.0f) { qv_present_update(p.get(), &camera, game.get(), dt, time); }
    void make_ready()
    {
        // Five updates carry the stages to 5 and the sixth sets ready. The mood is still not ready
        // then, so a test's next update is its first full frame.
        for (u32 i = 0; i < 6; i++) update();
        ASSERT_EQ(p->ready, 1u);
    }
};

TEST_F(DriverFixture, init_requests_26_assets_and_sets_the_lights_once)
{
    ASSERT_EQ(g_scene_fake.loads.size(), 26u);
    EXPECT_EQ(g_scene_fake.loads[3], "weather/materials/qv_fx_mat.jxt");
    EXPECT_EQ(g_scene_fake.load_types[8], "MaterialBlobAsset");
    EXPECT_EQ(g_scene_fake.loads[25], "weather/models/harbour_house.glb");
    EXPECT_EQ(g_scene_fake.load_types[25], "ModelBlobAsset");
    EXPECT_EQ(g_scene_fake.gizmo_attaches, 1u);
    EXPECT_EQ(g_scene_fake.light_calls, 1u);
    EXPECT_EQ(g_scene_fake.settings.shadow_filter, 3u);
    EXPECT_EQ(p->on_title_board, 1u);
    EXPECT_FLOAT_EQ(p->sky_clear_color[0], 0.58f);
}

TEST_F(DriverFixture, exposure_is_scaled_from_the_base_captured_once)
{
    EXPECT_FLOAT_EQ(p->post_base.exposure, 0.0f);
    scene_fake_reset();
    g_scene_fake.post.exposure = 2.0f;
    p->post_base_captured = 0;
    qv_present_set_lights(p.get());
    EXPECT_FLOAT_EQ(g_scene_fake.post.exposure, 0.86f * 2.0f);
    // Scaling its own output would give 0.86 * 1.72 = 1.48 here instead of 1.72.
    qv_present_set_lights(p.get());  // no compounding
    EXPECT_FLOAT_EQ(g_scene_fake.post.exposure, 0.86f * 2.0f);
}

TEST_F(DriverFixture, stages_wait_for_all_nine_materials_and_pause_when_one_drops)
{
    g_scene_fake.asset_state[4] = 2;  // loading
    update();
    EXPECT_EQ(p->perf_current.frame, 1u);  // the first record is open
    EXPECT_EQ(p->perf_window_count, 0u);   // and none closed
    update();
    EXPECT_EQ(p->startup_stage, 0u);
    g_scene_fake.asset_state[4] = 3;
    for (u32 i = 0; i < 3; i++) update();
    EXPECT_EQ(p->startup_stage, 3u);
    EXPECT_EQ(p->perf_current.build_kind, (u32)QV_BUILD_PERSISTENT);
    // The record holds the step the frame ran, counted from 0, so after three stages it reads 2.
    EXPECT_EQ(p->perf_current.build_step, 2u);
    g_scene_fake.asset_state[0] = 2;
    update();
    EXPECT_EQ(p->startup_stage, 3u);
    g_scene_fake.asset_state[0] = 3;
    update(), update();
    EXPECT_EQ(p->ready, 0u);
    EXPECT_EQ(g_scene_fake.textures, 4u);  // the tool icons
    update();  // stage 5
    EXPECT_EQ(p->ready, 1u);
    EXPECT_EQ(g_scene_fake.textures, 13u);
    EXPECT_EQ(p->mood_ready, 0u);  // the full update starts next frame
    update();
    EXPECT_EQ(p->mood_ready, 1u);
}

// A failure is final: said once per material however many frames ask, a later one too, and
// start-up goes on without it; one still loading holds it.
TEST_F(DriverFixture, a_failed_material_is_logged_once_and_start_up_goes_on)
{
    g_scene_fake.asset_state[3] = 5;
    // Material 5 is what holds start-up at stage 0 below; the failed material 3 alone would let it
    // pass.
    g_scene_fake.asset_state[5] = 2;
    LogWatch log;
    for (u32 i = 0; i < 3; i++) update();
    EXPECT_EQ(p->startup_stage, 0u);
    g_scene_fake.asset_state[5] = 3;
    g_scene_fake.asset_state[7] = 5;
    for (u32 i = 0; i < 6; i++) update();
    EXPECT_EQ(log.count("qv_present: material asset 3 failed to load"), 1u);
    EXPECT_EQ(log.count("qv_present: material asset 7 failed to load"), 1u);
    EXPECT_EQ(p->ready, 1u);
}

TEST_F(DriverFixture, a_map_build_skips_the_frame_steps)
{
    make_ready();
    p->map_step = 2;
    p->vane_placed = 1;
    // A burning cell with a material gives the glow something to write, so the empty write list
    // shows that the step was skipped and not merely idle.
    game->world.cells.fire[0][0] = 30;
    p->cells[0][0].material = scene_fake_handle(40);
    u32 visible = g_scene_fake.visible_calls;
    update();
    EXPECT_EQ(g_scene_fake.visible_calls, visible);
    EXPECT_EQ(p->mood_ready, 0u);
    EXPECT_TRUE(g_scene_fake.material_writes.empty());
    p->map_step = 0;
    update();
    EXPECT_EQ(g_scene_fake.visible_calls, visible + 1);
    EXPECT_EQ(p->mood_ready, 1u);
}

TEST_F(DriverFixture, vane_holds_in_a_calm_and_ignores_a_broken_heading)
{
    make_ready();
    p->vane_placed = 1;
    p->vane_yaw = 0.4f;
    update();  // no wind in a zeroed world
    EXPECT_FLOAT_EQ(p->vane_yaw, 0.4f);
    EXPECT_FLOAT_EQ(g_scene_fake.transform.scale.x, 1.3f);
    // The y part of a turn about the vertical axis is the sine of half the angle: 0.4 / 2 = 0.2.
    EXPECT_FLOAT_EQ(g_scene_fake.transform.rotation.y, sinf(0.2f));
    // Without wind the calm alone would hold the yaw, and the check below would prove nothing.
    game->world.wind_x = 1;  // a steady wind
    p->vane_yaw = 1e7f;
    update();
    EXPECT_FLOAT_EQ(p->vane_yaw, 1e7f);
}

TEST_F(DriverFixture, fire_glow_writes_on_change_and_switches_off_once)
{
    make_ready();
    u64 burning = scene_fake_handle(40), cold = scene_fake_handle(41);
    p->cells[2][3].material = burning;
    p->cells[4][4].material = cold;
    game->world.cells.fire[2][3] = 30;
    // Time stays at 0 in all four updates so the flicker cannot change. That leaves two writes:
    // one when the fire appears, one when it goes out.
    update(0.05f, 0.0f);
    update(0.05f, 0.0f);  // same flicker: no write
    game->world.cells.fire[2][3] = 0;
    update(0.05f, 0.0f);
    update(0.05f, 0.0f);
    EXPECT_EQ(g_scene_fake.material_writes[burning], 2u);
    EXPECT_FLOAT_EQ(g_scene_fake.emission[burning], 0.0f);
    EXPECT_EQ(g_scene_fake.material_writes.count(cold), 0u);
}

TEST_F(DriverFixture, density_follows_the_render_quality)
{
    make_ready();
    struct { i32 level; f32 density; } cases[] = {{-1, 0.45f}, {0, 0.45f}, {1, 0.7f}, {2, 1.0f}, {4, 1.0f}};
    for (auto &c : cases) {
        // Changed between frames of one scene, so the density has to be read again on each update.
        g_scene_fake.quality = c.level;
        update();
        EXPECT_FLOAT_EQ(p->effects_density, c.density) << c.level;
    }
}

}  // namespace
