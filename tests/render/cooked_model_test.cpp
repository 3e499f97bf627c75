// A generated model end to end: jx-cook writes it into a temp folder, the asset system loads it
// to ready, and its submeshes decode to the generator's vertices.
#include "../asset/asset_fixture.h"
#include "engine/rendering/mesh_codec.h"
#include "mesh_fixture.h"

#include <stdlib.h>

namespace {

// Runs during static initialisation, because the environment must be registered before the tests
// start. The comma expression only gives the constant a value; googletest owns and deletes the
// environment.
const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);

// An unset variable gives an empty string, since building a std::string from a null pointer is
// undefined.
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

class CookedModel : public AssetFolderTest {};

TEST_F(CookedModel, loads_to_ready_and_decodes_to_the_generated_vertices)
{
    std::string source = env("JX_TEST_SOURCE_DIR") + "/tests/fixtures/models";
    // The shell appends "#" and the exit status to the captured text, so success is read from the
    // output as "#0". Error output is merged in and printed if the check fails.
    std::string out = run_command("'" + env("JX_COOK_TOOL") + "' --source '" + source + "' --out cooked 2>&1; echo \"#$?\"");
    ASSERT_NE(out.find("#0"), std::string::npos) << out;
    ASSERT_TRUE(file_there("cooked/models/probe/probe.jxa"));

    AssetSystemCreateDesc d{};
    d.reserve_size = JX_MB(32);
    d.lane_reserve_size = JX_MB(32);
    run_asset_lanes(1, &d, [&](AssetLanes &l) {
        // The model is requested as models/probe.glb, although the cooked file is
        // cooked/models/probe/probe.jxa.
        AssetLoadDesc load = {"models/probe.glb", nullptr, "ModelBlobAsset", nullptr, 0};
        AssetHandle h = asset_load(l.system, &load);
        // The limit of 200 ticks turns a stuck load into a failure instead of a hang. States past
        // ready also end the loop, so the next line asks for exactly ready.
        for (u32 tick = 0; tick < 200 && asset_get_state(l.system, h) < ASSET_STATE_READY; tick++) l.tick();
        ASSERT_EQ(asset_get_state(l.system, h), (u32)ASSET_STATE_READY);
        const ModelBlobAsset *m = (const ModelBlobAsset *)asset_get_data(l.system, h);
        BlobView meshes = blob_ptr_get(&m->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset));
        ASSERT_EQ(meshes.count, 3u);
        EXPECT_EQ(blob_ptr_get(&m->joints, "JointBlobAsset", sizeof(JointBlobAsset)).count, 3u);
        const MeshBlobAsset *rows = (const MeshBlobAsset *)meshes.data;
        EXPECT_EQ(blob_ptr_get(&rows[0].blendshape_targets, "BlendshapeTarget", sizeof(BlendshapeTarget)).count, 2u);
        // The field stores the joint index plus one, so 2 means joint 1.
        EXPECT_EQ(rows[2].attach_joint_plus_one, 2u);

        // The same shapes as the description, generated here.
        const CookShape shapes[4] = {{COOK_SHAPE_SPHERE, {}, {}, 12, 6, 0, 1, 0, {}},
                                     {COOK_SHAPE_BOX, {2, 1, 0.5f}, {0, 1, 0}, 0, 0, 1, 0, 0, {}},
                                     {COOK_SHAPE_CONE, {}, {}, 10, 0, 0, 0, 16, {}},
                                     {COOK_SHAPE_PLANE, {}, {}, 3, 2, 0, 0, 0, {}}};
        // Shape i is submesh sub_of[i] of mesh mesh_of[i]: sphere and box share mesh 0, the cone
        // is mesh 1 and the plane mesh 2.
        const u32 mesh_of[4] = {0, 0, 1, 2}, sub_of[4] = {0, 1, 0, 0};
        FixtureArena a;
        for (u32 i = 0; i < 4; i++) {
            const char *problem = nullptr;
            GeneratedShape g = cook_generate_shape(&shapes[i], 3, &a.alloc, &problem);
            BlobView subs = blob_ptr_get(&rows[mesh_of[i]].submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
            ASSERT_GT(subs.count, sub_of[i]);
            const SubMeshBlobAsset *s = (const SubMeshBlobAsset *)subs.data + sub_of[i];
            SubMeshDesc dec = mesh_codec_decode_submesh(s, &a.alloc);
            // Equal counts are required before the loops, which index the decoded arrays by the
            // generator's counts.
            ASSERT_EQ(dec.vertex_count, g.vertex_count) << i;
            ASSERT_EQ(dec.index_count, g.index_count) << i;
            // Positions may differ by a share of the submesh's box on each axis: an extent of 2
            // allows about 0.00049. The added 1e-6 leaves some room on an axis with no extent.
            const v3 ext = {s->aabb_max.x - s->aabb_min.x, s->aabb_max.y - s->aabb_min.y, s->aabb_max.z - s->aabb_min.z};
            for (u32 v = 0; v < g.vertex_count; v++) {
                EXPECT_NEAR(dec.positions[v].x, g.positions[v].x, ext.x / 4094 + 1e-6f) << i << " vertex " << v;
                EXPECT_NEAR(dec.positions[v].y, g.positions[v].y, ext.y / 4094 + 1e-6f) << i << " vertex " << v;
                EXPECT_NEAR(dec.positions[v].z, g.positions[v].z, ext.z / 4094 + 1e-6f) << i << " vertex " << v;
            }
            // Shapes generated without joints skip this loop. The others have four indices per
            // vertex, which must match exactly.
            for (u32 k = 0; g.joint_indices && k < 4 * g.vertex_count; k++)
                ASSERT_EQ(dec.joint_indices[k], g.joint_indices[k]) << i;
        }
        // m and rows point into the asset's data, so the release comes after their last use.
        asset_release(l.system, h);
    });
}

} // namespace
