// The type table as the game registers it (the engine's table, then the renderer's), set up
// once for a test program whose blobs are the renderer's cooked formats.
#pragma once

#include "engine/assets/asset_types.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/reflect.h"
#include "os/os_init.h"

#include <gtest/gtest.h>

struct RenderTypesStart : ::testing::Environment {
    void SetUp() override
    {
        os_init();
        jx_register_engine_types();
        type_table_register(jx_render_types, jx_render_type_count);
        type_table_finalize();
    }
};
