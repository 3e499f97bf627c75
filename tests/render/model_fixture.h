// model_fixture.h: a renderer on lavapipe with materials and the model tables, three plain
// materials standing in for the built-in ones, and procedural meshes to upload.
#pragma once

#include "gpu/gpu_fixture.h"
#include "support/renderer_fixture.h"

#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_pipelines.h"

#include <string.h>
#include <vector>

class ModelTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
    }
    void TearDown() override
    {
        if (r) renderer_models_shutdown(r);
        renderer_fixture_destroy(r);
        GpuTest::TearDown();
    }
    // The renderer; assets (may be null) gets the release hooks.
    void make(RendererModelsDesc d = {}, AssetSystem *assets = nullptr, u32 shadows = 1)
    {
        if (!d.max_submesh_instances) d.max_submesh_instances = 256;
        if (!d.max_model_instances) d.max_model_instances = 32;
        if (!d.max_bones) d.max_bones = 64;
        RendererFixtureDesc f{};
        f.materials = 1;
        f.max_submesh_instances = d.max_submesh_instances;
        f.shadows_enabled = shadows;
        r = renderer_fixture_create(f);
        r->shadow_provider.caster_changed = [](void *user, const aabb *box) {
            ((ModelTest *)user)->invalidated.push_back(*box);
        };
        r->shadow_provider.user = this;
        renderer_models_init(r, assets, &d);
        ms = r->models;
        ms->builtin_static = material();
        ms->builtin_skinned = material();
        ms->builtin_blendshape = material();
    }
    // A plain material; words sets the size of its data (distinct sizes give distinct data).
    MaterialHandle material(u32 words = 4, b32 transparent = 0)
    {
        MaterialDesc m{};
        ShaderPipelineStateBlob state{GPU_CULL_BACK, 1, 1, 0};
        renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), "standard", &state, &m.pipeline);
        m.material_data_size = words;
        m.is_transparent = transparent;
        return renderer_create_material(r, &m);
    }

    RendererState *r = nullptr;
    RendererModelState *ms = nullptr;
    std::vector<aabb> invalidated;
};

// A grid of quads in the xz plane: (n + 1)^2 vertices, u32 or u16 indices.
struct GridMesh {
    std::vector<v3> positions, normals;
    std::vector<v2> uvs;
    std::vector<u32> indices32;
    std::vector<u16> indices16;
    GridMesh(u32 n = 2, f32 size = 1.0f)
    {
        for (u32 z = 0; z <= n; z++)
            for (u32 x = 0; x <= n; x++) {
                positions.push_back(v3{size * (f32)x / (f32)n - size / 2, 0, size * (f32)z / (f32)n - size / 2});
                normals.push_back(v3{0, 1, 0});
                uvs.push_back(v2{(f32)x / (f32)n, (f32)z / (f32)n});
            }
        for (u32 z = 0; z < n; z++)
            for (u32 x = 0; x < n; x++) {
                u32 a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
                for (u32 i : {a, c, b, b, c, d}) indices32.push_back(i);
            }
        for (u32 i : indices32) indices16.push_back((u16)i);
    }
    SubMeshDesc desc(bool u32_indices = false) const
    {
        SubMeshDesc d{};
        d.vertex_count = (u32)positions.size();
        d.index_count = (u32)indices32.size();
        d.index_format = u32_indices ? GPU_INDEX_FORMAT_U32 : GPU_INDEX_FORMAT_U16;
        d.indices = u32_indices ? (const void *)indices32.data() : (const void *)indices16.data();
        d.positions = positions.data();
        d.normals = normals.data();
        d.uvs = uvs.data();
        return d;
    }
};
