// A renderer for cooked materials on lavapipe: the type tables the material blobs need, an
// asset system on one lane, a device, and a renderer with material tables registered where the
// asset system's material callbacks look. After the script every material pipeline must have
// compiled and the validation layer must have stayed quiet.
#pragma once

#include "asset/asset_fixture.h"
#include "gpu/gpu_fixture.h"
#include "support/renderer_fixture.h"
#include "support/wait.h"

#include "engine/rendering/renderer_internal.h"
#include "entrypoint/jx_engine.h"

#include <functional>

struct MaterialRendererStart : ::testing::Environment {
    void SetUp() override
    {
        os_init();
        jx_register_engine_types();
        type_table_register(jx_render_types, jx_render_type_count);
        type_table_finalize();
    }
};

inline JxEngineContext g_material_renderer_ctx;
inline JxEngineContext *material_renderer_context(void) { return &g_material_renderer_ctx; }

using MaterialRendererScript = std::function<void(AssetSystem *, RendererState *, const std::function<void()> &tick)>;

// configure sets the renderer's switches before the material callbacks are registered.
inline void run_material_renderer(const RendererFixtureDesc &desc, const std::function<void(RendererState *)> &configure,
                                  const MaterialRendererScript &script)
{
    AssetSystemCreateDesc d{};
    d.reserve_size = JX_MB(64);
    d.lane_reserve_size = JX_MB(64);
    run_asset_lanes(1, &d, [&](AssetLanes &l) {
        u32 errors = vulkan_validation_errors();
        GpuInitDesc gd{};
        ASSERT_NE(gpu_init(&gd), nullptr);
        RendererState *r = renderer_fixture_create(desc);
        configure(r);
        g_material_renderer_ctx = JxEngineContext{};
        g_material_renderer_ctx.systems[0] = JxEngineSystemSlot{fnv1a32("RendererState"), 0, r};
        g_material_renderer_ctx.system_count = 1;
        renderer_register_material_asset_types(l.system, material_renderer_context);
        script(l.system, r, l.tick);
        pump_until(
            [] {
                gpu_begin_frame();
                gpu_end_frame();
            },
            [] { return !gpu_pipelines_pending(); });
        for (u32 i = 0; i < r->materials->pipeline_count; i++)
            EXPECT_EQ(gpu_pipeline_status(r->materials->pipelines[i].pipeline), 1u) << r->materials->pipelines[i].name;
        renderer_fixture_destroy(r);
        gpu_shutdown();
        EXPECT_EQ(vulkan_validation_errors(), errors) << "the validation layer reported errors";
    });
}
