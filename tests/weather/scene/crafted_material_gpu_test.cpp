// A scene material crafted to be read as another kind of blob, through the game's own load and
// start-up path: the real asset tick over a copy of the tree's cooked/ folder, the game's
// renderer on lavapipe and the scene's start-up stages. The file is named once and the scene
// is built without it.
#include "asset/asset_fixture.h"
#include "asset/material/render_types_start.h"
#include "gpu/pipelines_wait.h"
#include "support/log_watch.h"
#include "weather/scene/scene_renderer.h"

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_internal.h"
#include "entrypoint/jx_engine.h"
#include "weather/present/qv_present.h"
#include "weather/qv_renderer_desc.h"

#include <stdlib.h>
#include <string>
#include <string.h>

namespace {

const bool g_start = (::testing::AddGlobalTestEnvironment(new RenderTypesStart), true);

JxEngineContext g_context;
JxEngineContext *context(void) { return &g_context; }

const char *const MATERIALS[QV_PRESENT_MATERIALS] = {
    "weather/materials/qv_ground_mat.jxt",   "weather/materials/qv_water_mat.jxt",
    "weather/materials/qv_cloud_mat.jxt",    "weather/materials/qv_fx_mat.jxt",
    "weather/materials/qv_fx_solid_mat.jxt", "weather/materials/qv_fx_add_mat.jxt",
    "weather/materials/qv_land_mat.jxt",     "weather/materials/qv_sky_mat.jxt",
    "weather/materials/qv_paint_mat.jxt"};
const char *const WATER = "cooked/weather/materials/qv_water_mat.jxa";

class CraftedMaterial : public AssetFolderTest {
  protected:
    void SetUp() override
    {
        const char *cooked = getenv("JX_COOKED_DIR");
        ASSERT_NE(cooked, nullptr) << "JX_COOKED_DIR names the build's cooked folder";
        AssetFolderTest::SetUp();
        run_command("cp -r '" + std::string(cooked) + "' cooked");
        water_ = read_text_file(WATER);
        ASSERT_GT(water_.size(), 112u);
    }

    // The water material with another registered type that has no reflected record, no
    // content hash, and its four handle words naming slot k, generation 1.
    void craft(u32 k)
    {
        std::string b = water_;
        const u64 type = fnv1a32("UIFontBlobAsset");
        memcpy(&b[offsetof(BlobAssetHeader, asset_type_hash)], &type, 8);
        memset(&b[offsetof(BlobAssetHeader, content_hash)], 0, 4);
        const u32 handle[2] = {k, 1};
        for (u32 at = offsetof(MaterialBlobAsset, material_shader_handle); at < offsetof(MaterialBlobAsset, depth_test);
             at += 8)
            memcpy(&b[at], handle, 8);
        put_file(WATER, b);
    }

    std::string water_;
};

// The slots the crafted handles name are live by the time the scene reads them: the catalog's
// and the other materials' entries.
TEST_F(CraftedMaterial, a_material_of_another_type_is_named_once_and_left_out)
{
    for (u32 k : {1u, 3u, 7u}) {
        SCOPED_TRACE(k);
        craft(k);
        AssetSystemCreateDesc ad{};
        ad.reserve_size = JX_MB(64);
        ad.lane_reserve_size = JX_MB(64);
        LogWatch log;
        run_asset_lanes(1, &ad, [&](AssetLanes &l) {
            SceneRenderer started = scene_renderer_start(l.system, &g_context, context, "crafted material", 64, 48, false);
            RendererState *r = started.r;
            ASSERT_NE(r, nullptr);
            GpuRenderTarget output = started.output;

            static QvPresent p;
            static QvGame game;
            memset(&p, 0, sizeof p);
            memset(&game, 0, sizeof game);
            Arena *arena = arena_create(JX_MB(64), JX_MB(1), __FILE__, __LINE__);
            arena_allocator(&p.allocator, arena);
            p.renderer = r;
            p.assets = l.system;
            AssetHandle *slots[QV_PRESENT_MATERIALS] = {&p.ground_mat_asset, &p.water_mat_asset,    &p.cloud_mat_asset,
                                                        &p.fx_mat_asset,     &p.fx_solid_mat_asset, &p.fx_add_mat_asset,
                                                        &p.land_mat_asset,   &p.sky_mat_asset,      &p.paint_mat_asset};
            for (u32 i = 0; i < QV_PRESENT_MATERIALS; i++) {
                AssetLoadDesc ld{MATERIALS[i], nullptr, "MaterialBlobAsset", nullptr, 0};
                *slots[i] = asset_load(l.system, &ld);
            }
            for (u32 spins = 0; spins < 400 && !qv_present_materials_ready(&p); spins++) l.tick();
            ASSERT_TRUE(qv_present_materials_ready(&p));
            ASSERT_EQ(asset_get_state(l.system, (u64)1 << 32 | k), (u32)ASSET_STATE_READY) << "slot k is live";

            // The start-up stages the game runs, in its order.
            qv_present_world_meshes(&p);
            qv_present_scene_resources(&p, &game);
            qv_present_land_sky_resources(&p);
            qv_present_prop_pools(&p);
            EXPECT_EQ(p.water_material, 0u);
            EXPECT_NE(p.ground_material, 0u);
            EXPECT_NE(p.sky_material, 0u);
            EXPECT_NE(p.prop_material, 0u);
            EXPECT_EQ(p.grid_material_a, 0u);

            wait_for_pipelines();
            renderer_destroy(r);
            gpu_destroy_render_target(output);
            gpu_shutdown();
            arena_destroy(arena);
        });
        EXPECT_EQ(log.count("qv_water_mat.jxa"), 1u) << log.text();
        EXPECT_EQ(log.count("invalid asset: " + std::string(WATER) + ". it holds a"), 1u) << log.text();
        EXPECT_EQ(log.count("assert"), 0u) << log.text();
    }
}

} // namespace
