// cooked_models.h: two models cooked by jx-cook into a temp folder that is the working
// directory of the test: "scene" (two static meshes, three submeshes naming one material
// asset, no joints) and "rig" (an 8-bit skinned arm, a plane attached to joint 1, a sphere
// with two blendshape targets; three joints), plus a model without meshes and a material
// blob with every field zero. Material creation from the blob is a counting stand-in. The
// type table is the game's (the engine's and the renderer's records).
#pragma once

#include "../asset/asset_fixture.h"
#include "mesh_fixture.h"
#include "model_fixture.h"

#include "../asset/material/render_types_start.h"
#include "engine/rendering/material_blob.h"

#include <stdlib.h>

inline const bool g_asset_start = (::testing::AddGlobalTestEnvironment(new RenderTypesStart), true);

inline const char *const SCENE_MODEL = R"(type CookModel
version 1
---
meshes 2
  name "hull"
  shapes 2
    shape 0
    size 2 1 1
    material "materials/shared.jxt"
    shape 1
    offset 0 2 0
    material "materials/shared.jxt"
  attach_joint_plus_one 0
  blendshape_targets 0
  name "mast"
  shapes 1
    shape 3
    size 0.2 3 0.2
    offset 0 1.5 0
    material "materials/shared.jxt"
  attach_joint_plus_one 0
  blendshape_targets 0
joint_count 0
)";

inline const char *const RIG_MODEL = R"(type CookModel
version 1
---
meshes 3
  name "arm"
  shapes 1
    shape 4
    segments 10
    joint_bits 8
  attach_joint_plus_one 0
  blendshape_targets 0
  name "badge"
  shapes 1
    shape 5
    segments 3
    rings 2
  attach_joint_plus_one 2
  blendshape_targets 0
  name "face"
  shapes 1
    shape 1
    offset 0 3 0
    segments 8
    rings 4
  attach_joint_plus_one 0
  blendshape_targets 2
joint_count 3
)";

// A cooked model rebuilt with more of its own records, as a hostile disk might write it: the
// new arrays go at the end and the model's pointers are moved to them; everything else stays.
struct CraftMesh {
    u32 from;                 // the mesh copied
    u32 copies = 1;           // meshes like it
    i32 submeshes = -1;       // copies of its submesh 0; -1 keeps its own list
    u32 vertex_claim = 0;     // set on every copied submesh when not 0
    u32 targets = 0;          // copies of its blend-shape target 0 when not 0
    bool own_joint = false;   // copy j hung on joint j
    bool own_material = false; // copied submesh k names "materials/craftK.jxt"
};

class ModelCraft {
  public:
    // blob with its meshes replaced by those of plan, joints copies of joint 0 (0 keeps them),
    // and the content hash word zeroed.
    static std::string build(const std::string &blob, const std::vector<CraftMesh> &plan, u32 joints = 0)
    {
        ModelCraft c;
        c.b = blob;
        u32 meshes = 0;
        for (const CraftMesh &m : plan) meshes += m.copies;
        const u64 mesh_table = c.reserve(meshes * sizeof(MeshBlobAsset));
        u32 n = 0;
        for (const CraftMesh &m : plan) {
            const u64 src = c.target(offsetof(ModelBlobAsset, meshes)) + m.from * sizeof(MeshBlobAsset);
            for (u32 j = 0; j < m.copies; j++, n++) {
                const u64 at = mesh_table + n * sizeof(MeshBlobAsset);
                c.copy(src, at, sizeof(MeshBlobAsset), {0, 8, 24});
                if (m.own_joint) c.put(at + offsetof(MeshBlobAsset, attach_joint_plus_one), j + 1);
                if (m.submeshes >= 0) c.copies(at + 8, src + 8, (u32)m.submeshes, sizeof(SubMeshBlobAsset), {0, 8, 84, 104});
                if (m.targets) c.copies(at + 24, src + 24, m.targets, sizeof(BlendshapeTarget), {0, 8});
                const u64 subs = c.target(at + 8);
                for (u32 k = 0; m.submeshes >= 0 && k < (u32)m.submeshes; k++) {
                    const u64 sub = subs + k * sizeof(SubMeshBlobAsset);
                    if (m.vertex_claim) c.put(sub + offsetof(SubMeshBlobAsset, vertex_count), m.vertex_claim);
                    if (m.own_material) c.name(sub + offsetof(SubMeshBlobAsset, material), "materials/craft" + std::to_string(k) + ".jxt");
                }
            }
        }
        c.point(offsetof(ModelBlobAsset, meshes), mesh_table, meshes * sizeof(MeshBlobAsset));
        if (joints) {
            c.copies(offsetof(ModelBlobAsset, joints), offsetof(ModelBlobAsset, joints), joints, sizeof(JointBlobAsset), {});
            for (u32 j = 0; j < joints; j++) {
                const u64 at = c.target(offsetof(ModelBlobAsset, joints)) + j * sizeof(JointBlobAsset);
                c.put(at + offsetof(JointBlobAsset, parent_index), ~0u);
                c.put(at + offsetof(JointBlobAsset, children) + 4, 0); // no children
            }
        }
        c.put(offsetof(BlobAssetHeader, content_hash), 0);
        const u64 size = c.b.size();
        memcpy(&c.b[offsetof(BlobAssetHeader, asset_size)], &size, 8);
        return c.b;
    }

  private:
    std::string b;
    u32 get(u64 at) const
    {
        u32 v;
        memcpy(&v, &b[at], 4);
        return v;
    }
    void put(u64 at, u32 v) { memcpy(&b[at], &v, 4); }
    // Where the relative field at at points.
    u64 target(u64 at) const { return at + (i64)(i32)get(at); }
    u64 reserve(u64 bytes)
    {
        b.resize((b.size() + 15) / 16 * 16);
        const u64 at = b.size();
        b.resize(at + bytes);
        return at;
    }
    void point(u64 field, u64 at, u32 bytes)
    {
        put(field, (u32)(i32)(at - field));
        put(field + 4, bytes);
    }
    // A record copied from src to at, its relative fields (byte offsets rel) still naming what they did.
    void copy(u64 src, u64 at, u32 size, std::initializer_list<u32> rel)
    {
        memmove(&b[at], &b[src], size);
        for (u32 f : rel)
            if (get(at + f + 4)) put(at + f, (u32)((i32)get(at + f) + (i32)(src - at)));
    }
    // The list at field: n copies of the first element of the list at from.
    void copies(u64 field, u64 from, u32 n, u32 size, std::initializer_list<u32> rel)
    {
        const u64 first = target(from), at = reserve((u64)n * size);
        for (u32 k = 0; k < n; k++) copy(first, at + (u64)k * size, size, rel);
        point(field, at, n * size);
    }
    void name(u64 field, const std::string &text)
    {
        const u64 at = reserve(text.size() + 1);
        memcpy(&b[at], text.c_str(), text.size() + 1);
        point(field, at, (u32)text.size());
    }
};

inline u32 g_material_creations = 0;
inline MaterialHandle g_material_for_assets = 0;

inline MaterialHandle fake_material_from_asset(RendererState *, AssetSystem *, const void *blob)
{
    g_material_creations++;
    const BlobAssetHeader *h = (const BlobAssetHeader *)blob;
    return h->asset_type_hash == fnv1a32("MaterialBlobAsset") ? g_material_for_assets : 0;
}

inline std::string cook_env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

class CookedModelTest : public ModelTest {
  protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
        put_file("src/assets/cook.jxt", "type CookManifest\nversion 1\n---\nmodels 2 \"assets/models/scene.jxt\" "
                                        "\"assets/models/rig.jxt\"\n");
        put_file("src/assets/models/scene.jxt", SCENE_MODEL);
        put_file("src/assets/models/rig.jxt", RIG_MODEL);
        std::string out = run_command("'" + cook_env("JX_COOK_TOOL") + "' --source src --out cooked 2>&1; echo \"#$?\"");
        ASSERT_NE(out.find("#0"), std::string::npos) << out;
        BlobMaker blobs;
        MaterialBlobAsset *shared = blobs.begin<MaterialBlobAsset>();
        put_file("cooked/materials/shared.jxa", blobs.finish(&shared->header, "MaterialBlobAsset"));
        // A model without meshes, and a blob of another type where a model is expected.
        ModelBlobAsset *empty = blobs.begin<ModelBlobAsset>();
        put_file("cooked/models/empty/empty.jxa", blobs.finish(&empty->header, "ModelBlobAsset"));
        g_material_creations = 0;
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_cwd_), 0);
        ModelTest::TearDown();
    }
    // Loads paths (type name per path) on one lane and runs script with the handles.
    void with_assets(std::vector<std::pair<const char *, const char *>> paths,
                     const std::function<void(AssetSystem *, std::vector<AssetHandle> &)> &script)
    {
        AssetSystemCreateDesc d{};
        d.reserve_size = JX_MB(32);
        d.lane_reserve_size = JX_MB(32);
        run_asset_lanes(1, &d, [&](AssetLanes &l) {
            // The model's own finish stands aside, so what its check would refuse reaches the upload.
            if (!model_finish) asset_register_type(l.system, "ModelBlobAsset", asset_finish_in_place, asset_model_deps);
            std::vector<AssetHandle> handles;
            for (auto &p : paths) {
                AssetLoadDesc load = {p.first, nullptr, p.second, nullptr, 0};
                handles.push_back(asset_load(l.system, &load));
            }
            for (u32 tick = 0; tick < 200; tick++) {
                bool done = true;
                for (AssetHandle h : handles) done = done && asset_get_state(l.system, h) >= ASSET_STATE_READY;
                if (done) break;
                l.tick();
            }
            for (AssetHandle h : handles) {
                if (expect_ready) {
                    ASSERT_EQ(asset_get_state(l.system, h), (u32)ASSET_STATE_READY);
                }
            }
            make(limits, l.system);
            ms->material_from_asset = fake_material_from_asset;
            g_material_for_assets = material(8);
            script(l.system, handles);
            for (AssetHandle h : handles) asset_release(l.system, h);
        });
    }
    const RendererSubMesh *sub(const RendererModel *m, u32 mesh, u32 k)
    {
        return renderer_get_submesh(r, m->meshes.items[mesh].submeshes.items[k]);
    }
    RendererModelsDesc limits{};  // of the renderer with_assets makes
    bool model_finish = true;     // false: models load without their own finish
    bool expect_ready = true;     // with_assets requires every asset ready
    TempFolder folder_;
    char old_cwd_[4096];
};

