// The seventeen scene models as the game gets them: the tree's cooked/ folder, each loaded
// through the asset system with its own material, uploaded and instantiated on lavapipe.
#include "cooked_folder.h"
#include "support/log_watch.h"
#include "support/material_renderer.h"

#include "engine/rendering/renderer_models.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

// These tests take the cooked models from the catalog's text through loading, upload and
// instancing. The first only searches the catalog for file names; the second requests all the
// models, ticks until they are ready, then checks each blob, its uploaded mesh and its material
// before releasing the handles. The initialiser registers the renderer environment during static
// initialisation, so it is in place before any test runs, and the bool exists only to trigger
// that.
const bool g_start = (::testing::AddGlobalTestEnvironment(new MaterialRendererStart), true);

// A name's position also indexes the handles and the seen materials. The count 17 is repeated in
// those arrays and their loops, so a new name means changing them together.
const char *const NAMES[17] = {"house_a", "house_b",  "house_c", "barn",     "bridge",     "mill",
                               "boulder", "office",   "house_blue", "house_red", "windmill", "stall",
                               "fountain", "lighthouse", "pier", "boat", "harbour_house"};

// Fits the material_from_asset hook, which passes an untyped const blob; the cast restores the
// type the renderer call takes.
MaterialHandle material_from_cooked(RendererState *r, AssetSystem *assets, const void *blob)
{
    return renderer_create_material_from_asset(r, assets, (MaterialBlobAsset *)blob);
}

class SceneModelsGpu : public CookedFolderTest {};

TEST_F(SceneModelsGpu, the_catalog_lists_each_model_and_its_material)
{
    const std::string bytes = catalog();
    ASSERT_FALSE(bytes.empty());
    for (const char *name : NAMES) {
        const std::string n = name;
        // A model sits in a folder of its own and its material beside that folder: barn/barn.jxa
        // and barn_mat.jxa.
        EXPECT_NE(bytes.find("cooked/weather/models/" + n + "/" + n + ".jxa"), std::string::npos) << name;
        EXPECT_NE(bytes.find("cooked/weather/models/" + n + "_mat.jxa"), std::string::npos) << name;
    }
}

TEST_F(SceneModelsGpu, all_load_upload_and_instantiate_with_their_own_material)
{
    RendererFixtureDesc rd{};
    rd.materials = 1;
    rd.max_submesh_instances = 64;
    run_material_renderer(rd, [](RendererState *) {}, [&](AssetSystem *s, RendererState *r, const std::function<void()> &tick) {
        RendererModelsDesc md{};
        md.max_submesh_instances = 64;
        md.max_model_instances = 32;
        renderer_models_init(r, s, &md);
        // Set after the init that prepares r->models and before the first upload, so that uploads
        // build their materials from the cooked blobs.
        r->models->material_from_asset = material_from_cooked;
        AssetHandle handles[17];
        for (u32 i = 0; i < 17; i++) {
            const std::string path = std::string("weather/models/") + NAMES[i] + ".glb";
            AssetLoadDesc ld{path.c_str(), nullptr, "ModelBlobAsset", nullptr, 0};
            handles[i] = asset_load(s, &ld);
        }
        // The wait is bounded at 400 ticks. It also ends on states beyond READY, so the exact
        // state check further down decides whether a model really loaded or time ran out.
        for (u32 spins = 0; spins < 400; spins++) {
            bool all = true;
            for (AssetHandle h : handles) all = all && asset_get_state(s, h) >= ASSET_STATE_READY;
            if (all) break;
            tick();
        }
        // Opened after the loading loop, so messages from models still on their way are not
        // counted, only those from upload and instancing.
        LogWatch log;
        MaterialHandle seen[17] = {};
        for (u32 i = 0; i < 17; i++) {
            const char *name = NAMES[i];
            ASSERT_EQ(asset_get_state(s, handles[i]), (u32)ASSET_STATE_READY) << name;
            const ModelBlobAsset *blob = (const ModelBlobAsset *)asset_get_data(s, handles[i]);
            BlobView meshes = blob_ptr_get(&blob->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset));
            // One mesh with one submesh is what lets the checks below read items[0] as the whole
            // model.
            ASSERT_EQ(meshes.count, 1u) << name;
            BlobView subs = blob_ptr_get(&((const MeshBlobAsset *)meshes.data)->submeshes, "SubMeshBlobAsset",
                                         sizeof(SubMeshBlobAsset));
            ASSERT_EQ(subs.count, 1u) << name;
            const SubMeshBlobAsset *sub = (const SubMeshBlobAsset *)subs.data;
            const String material = blob_string_view(&sub->material.path);
            EXPECT_EQ(std::string(material.value, material.len), std::string("weather/models/") + name + "_mat.jxt");

            const u64 model = renderer_upload_model(r, s, handles[i]);
            const RendererModel *m = renderer_get_mesh(r, model);
            ASSERT_NE(m, nullptr) << name;
            EXPECT_NEAR(m->bounds.min.y, 0.0f, 1e-3f) << name;
            const RendererSubMesh *rs = renderer_get_submesh(r, m->meshes.items[0].submeshes.items[0]);
            ASSERT_NE(rs, nullptr);
            seen[i] = rs->material;
            EXPECT_NE(handle_generation(rs->material), 0u) << name << " has a material of its own";
            // Comparing with each earlier model covers every pair by the end, so two models
            // falling back to one shared material would be caught.
            for (u32 k = 0; k < i; k++) EXPECT_NE(seen[k], seen[i]) << name << " shares " << NAMES[k] << "'s material";

            ModelInstanceDesc d{};
            d.model = model;
            d.transform = LocalTransform{v3{8.0f * (f32)i, 0, 0}, quat{0, 0, 0, 1}, v3{1, 1, 1}};
            d.casts_shadow = 1;
            const u64 inst = model_instantiate(r, &d);
            ASSERT_NE(model_get_instance(r, inst), nullptr) << name;
            // Destroyed within the pass, so at most one instance is alive at a time, well under
            // the limit of 32.
            model_destroy_instance(r, inst);
        }
        EXPECT_EQ(log.count("is not loaded"), 0u) << log.text();
        // The handles are released while the asset system and the renderer's models still exist.
        for (AssetHandle h : handles) asset_release(s, h);
        renderer_models_shutdown(r);
    });
}

} // namespace
