// Submesh and model uploads on lavapipe, and the release hooks that undo them: procedural
// descriptions, models cooked by jx-cook into a temp folder and loaded by the asset system.
#include "cooked_models.h"
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/mesh_codec.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <math.h>
#include <stdlib.h>

namespace {

class SubmeshUpload : public ModelTest {
  protected:
    const RendererSubMesh *upload(const SubMeshDesc &d) { return renderer_get_submesh(r, renderer_upload_submesh(r, &d)); }
    std::vector<u16> indices_of(const RendererSubMesh *s)
    {
        const u16 *i = (const u16 *)gpu_staged_buffer_ptr(&ms->geometry->indices) + s->range.index_first;
        return std::vector<u16>(i, i + s->range.index_count);
    }
    std::vector<u32> words_of(const RendererSubMesh *s)
    {
        const u32 *v = (const u32 *)gpu_staged_buffer_ptr(&ms->geometry->vertices) + s->range.vertex_first;
        return std::vector<u32>(v, v + s->range.vertex_words);
    }
};

// A strip of n vertices along x: enough to reach the index limit with three indices.
struct Strip {
    std::vector<v3> positions, normals;
    u16 i16[3] = {0, 1, 2};
    u32 i32[3] = {0, 1, 2};
    explicit Strip(u32 n) : positions(n), normals(n, v3{0, 1, 0})
    {
        for (u32 i = 0; i < n; i++) positions[i] = v3{(f32)i, 0, 0};
    }
    SubMeshDesc desc(bool wide) const
    {
        SubMeshDesc d{};
        d.vertex_count = (u32)positions.size();
        d.index_count = 3;
        d.index_format = wide ? GPU_INDEX_FORMAT_U32 : GPU_INDEX_FORMAT_U16;
        d.indices = wide ? (const void *)i32 : (const void *)i16;
        d.positions = positions.data();
        d.normals = normals.data();
        return d;
    }
};

TEST_F(SubmeshUpload, vertex_counts_up_to_65535_upload_in_either_index_format)
{
    make();
    Strip strip(65535);
    for (bool wide : {false, true}) {
        const RendererSubMesh *s = upload(strip.desc(wide));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->range.vertex_count, 65535u);
        EXPECT_EQ(indices_of(s), (std::vector<u16>{0, 1, 2}));
    }
}

TEST_F(SubmeshUpload, a_vertex_past_the_u16_limit_is_fatal_in_either_index_format)
{
    const std::string message = "renderer_upload_submesh: 65536 vertices is past the u16 index limit (65535)";
    for (bool wide : {false, true}) {
        EXPECT_DEATH(
            {
                make();
                Strip strip(65536);
                SubMeshDesc d = strip.desc(wide);
                renderer_upload_submesh(r, &d);
            },
            literal_regex(message));
    }
}

TEST_F(SubmeshUpload, u32_indices_are_stored_as_u16_and_every_index_is_checked)
{
    make();
    GridMesh g(3);
    EXPECT_EQ(indices_of(upload(g.desc(true))), g.indices16);
    EXPECT_EQ(indices_of(upload(g.desc(false))), g.indices16);
    for (bool wide : {false, true}) {
        EXPECT_DEATH(
            {
                GridMesh bad(1);
                bad.indices32[4] = 4;
                bad.indices16[4] = 4;
                SubMeshDesc d = bad.desc(wide);
                renderer_upload_submesh(r, &d);
            },
            literal_regex("renderer_upload_submesh: index 4 is 4 but the mesh has 4 vertices"));
    }
}

TEST_F(SubmeshUpload, bounds_are_computed_kept_or_refused)
{
    make();
    GridMesh g(2, 2.0f); // x and z span -1..1, y is 0
    const aabb tight{{-1, 0, -1}, {1, 0, 1}};
    struct Case {
        aabb given;
        aabb want;
    } cases[] = {
        {{{0, 0, 0}, {0, 0, 0}}, tight},                          // all zero: computed
        {tight, tight},                                           // exactly the positions' box: kept
        {{{-5, -1, -2}, {3, 4, 2}}, {{-5, -1, -2}, {3, 4, 2}}},   // a larger box: kept as given
    };
    for (const Case &c : cases) {
        SubMeshDesc d = g.desc();
        d.bounds = c.given;
        const RendererSubMesh *s = upload(d);
        EXPECT_EQ(memcmp(&s->range.aabb_min, &c.want.min, 12), 0);
        EXPECT_EQ(memcmp(&s->range.aabb_max, &c.want.max, 12), 0);
    }
    auto too_small = [&] {
        SubMeshDesc d = g.desc();
        d.bounds = aabb{{-1, 0, -1}, {1, 0, 0.5f}};
        renderer_upload_submesh(r, &d);
    };
    EXPECT_DEATH(too_small(),
        literal_regex("do not contain the positions (-1, 0, -1)..(1, 0, 1); leave bounds zero to have them computed"));
}

TEST_F(SubmeshUpload, a_flat_axis_and_missing_uvs_quantise_over_1e_6)
{
    make();
    GridMesh g(2);
    SubMeshDesc d = g.desc();
    d.uvs = nullptr;
    const RendererSubMesh *s = upload(d);
    EXPECT_EQ(s->range.uv_min.x, 0.0f);
    EXPECT_EQ(s->range.uv_min.y, 0.0f);
    EXPECT_EQ(s->range.uv_extent.x, 1e-6f);
    EXPECT_EQ(s->range.uv_extent.y, 1e-6f);
    // The flat y axis packs as if its extent were 1e-6 (not 0, which would divide by zero).
    MeshPackVerticesDesc p{};
    p.vertex_count = d.vertex_count;
    p.positions = d.positions;
    p.normals = d.normals;
    p.pos_min = v3{-0.5f, 0, -0.5f};
    p.pos_extent = v3{1, 1e-6f, 1};
    p.uv_extent = v2{1e-6f, 1e-6f};
    std::vector<u32> want(geometry_pack_stride(&p) * d.vertex_count);
    geometry_pack_vertices(want.data(), &p);
    EXPECT_EQ(words_of(s), want);
}

TEST_F(SubmeshUpload, joint_index_width_follows_the_largest_index_and_material_is_optional)
{
    make();
    GridMesh g(1);
    std::vector<v4> weights(4, v4{1, 0, 0, 0});
    struct Case {
        u16 largest;
        u32 bits, stride;
    } cases[] = {{255, 8, 6}, {256, 16, 7}};
    for (const Case &c : cases) {
        std::vector<u16> joints(16, 3);
        joints[13] = c.largest;
        SubMeshDesc d = g.desc();
        d.joint_indices = joints.data();
        d.joint_weights = weights.data();
        const RendererSubMesh *s = upload(d);
        EXPECT_EQ(s->range.joint_index_bits, c.bits) << c.largest;
        EXPECT_EQ(s->range.stride, c.stride) << c.largest;
        EXPECT_EQ(s->material, 0u);
    }
    MaterialDesc m{};
    ShaderPipelineStateBlob state{GPU_CULL_BACK, 1, 1, 0};
    renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), "standard", &state, &m.pipeline);
    SubMeshDesc d = g.desc();
    d.material = &m;
    EXPECT_NE(renderer_material_record(r, upload(d)->material), nullptr);
}

TEST_F(SubmeshUpload, destroying_a_submesh_twice_frees_once_and_leaves_its_slot_at_the_free_head)
{
    make();
    GridMesh g(1);
    SubMeshDesc d = g.desc();
    const u64 h = renderer_upload_submesh(r, &d);
    const u32 frees = ms->geometry->frees.count;
    renderer_destroy_submesh(r, h);
    renderer_destroy_submesh(r, h);
    EXPECT_EQ(ms->geometry->frees.count, frees + 1);
    EXPECT_EQ(ms->submeshes.count, 0u);
    EXPECT_EQ(ms->submeshes.free_head, handle_slot(h));
    EXPECT_EQ(renderer_get_submesh(r, h), nullptr);
}

// ---- Cooked models. ----

class CookedUpload : public CookedModelTest {};

TEST_F(CookedUpload, a_model_uploads_once_with_its_rows_bounds_and_one_shared_material)
{
    with_assets({{"models/scene.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        const u64 model = renderer_upload_model_asset(r, a, h[0], 0);
        EXPECT_EQ(renderer_upload_model_asset(r, a, h[0], 0), model);
        const RendererModel *m = renderer_get_mesh(r, model);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->meshes.count, 2u);
        EXPECT_EQ(m->meshes.items[0].submeshes.count, 2u);
        EXPECT_FALSE(m->has_skeleton);
        EXPECT_EQ(m->bone_count, 0u);
        // Three submeshes name one material asset: one creation, one handle.
        EXPECT_EQ(g_material_creations, 1u);
        EXPECT_EQ(sub(m, 0, 0)->material, g_material_for_assets);
        EXPECT_EQ(sub(m, 0, 1)->material, g_material_for_assets);
        EXPECT_EQ(sub(m, 1, 0)->material, g_material_for_assets);
        EXPECT_EQ(ms->material_assets.count, 1u);
        const RendererMaterialAsset &e = ms->material_assets.items[0];
        EXPECT_NE(e.asset_generation, 0u);
        EXPECT_EQ(renderer_material_handle_record(r, g_material_for_assets)->asset,
                  handle_make(e.asset_slot, e.asset_generation));
        const RendererModelMesh &mast = m->meshes.items[1];
        EXPECT_EQ(mast.attach_joint, -1);
        const mat4 identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        EXPECT_EQ(memcmp(&mast.attach_local, &identity, sizeof identity), 0);
        // The union of the three boxes: hull box -1..1 x, sphere up to 2.5, mast down to 0.
        EXPECT_FLOAT_EQ(m->bounds.min.x, -1.0f);
        EXPECT_FLOAT_EQ(m->bounds.max.x, 1.0f);
        EXPECT_FLOAT_EQ(m->bounds.min.y, -0.5f);
        EXPECT_FLOAT_EQ(m->bounds.max.y, 3.0f);
    });
}

TEST_F(CookedUpload, a_rigged_model_counts_its_bones_attaches_and_blendshapes)
{
    with_assets({{"models/rig.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        const RendererModel *m = renderer_get_mesh(r, renderer_upload_model_asset(r, a, h[0], 0));
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->has_skeleton);
        EXPECT_EQ(m->bone_count, 3u);
        EXPECT_EQ(m->attached_mesh_count, 1u);
        EXPECT_TRUE(m->meshes.items[0].skinned);
        EXPECT_EQ(m->meshes.items[1].attach_joint, 1);
        const RendererModelMesh &face = m->meshes.items[2];
        EXPECT_NE(face.blendshape_set, 0u);
        EXPECT_EQ(face.blendshape_target_count, 2u);
        EXPECT_EQ(sub(m, 2, 0)->blendshape_target_count, 2u);
        // Submeshes without a material reference take the built-in static material.
        EXPECT_EQ(sub(m, 0, 0)->material, ms->builtin_static);
        EXPECT_EQ(g_material_creations, 0u);
    });
}

TEST_F(CookedUpload, a_model_without_meshes_keeps_the_inverted_box)
{
    with_assets({{"models/empty.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        const RendererModel *m = renderer_get_mesh(r, renderer_upload_model_asset(r, a, h[0], 0));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->meshes.count, 0u);
        for (f32 v : {m->bounds.min.x, m->bounds.min.y, m->bounds.min.z}) EXPECT_EQ(v, 3.4028235e38f);
        for (f32 v : {m->bounds.max.x, m->bounds.max.y, m->bounds.max.z}) EXPECT_EQ(v, -3.4028235e38f);
    });
}

// The material a submesh names comes from files twice: the reference's type and the asset it
// names. Either of another kind leaves the submesh on the built-in material, said once.
TEST_F(CookedUpload, a_submesh_material_of_another_kind_falls_back_to_the_built_in_one)
{
    const std::string model = read_text_file("cooked/models/scene/scene.jxa");
    const std::string empty_model = read_text_file("cooked/models/empty/empty.jxa");
    const u32 material_type = fnv1a32("MaterialBlobAsset"), other_type = fnv1a32("TextureBlobAsset");
    struct Case {
        const char *what;
        bool retyped_reference;
        const char *said;
    } cases[] = {
        {"the named asset is a model", false, "invalid asset: cooked/materials/shared.jxa. it holds a ModelBlobAsset"},
        {"the reference says a texture", true, "submesh material reference type mismatch. Expected MaterialBlobAsset, "
                                               "Got TextureBlobAsset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string m = model;
        if (c.retyped_reference) {
            u32 found = 0;
            for (size_t at = 0; at + 4 <= m.size(); at += 4)
                if (!memcmp(&m[at], &material_type, 4)) memcpy(&m[at], &other_type, 4), found++;
            ASSERT_EQ(found, 3u) << "one reference a submesh";
            memset(&m[offsetof(BlobAssetHeader, content_hash)], 0, 4);
        } else {
            put_file("cooked/materials/shared.jxa", empty_model);
        }
        put_file("cooked/models/scene/scene.jxa", m);
        g_material_creations = 0;
        LogWatch log;
        with_assets({{"models/scene.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
            const RendererModel *up = renderer_get_mesh(r, renderer_upload_model_asset(r, a, h[0], 0));
            ASSERT_NE(up, nullptr);
            EXPECT_EQ(sub(up, 0, 0)->material, ms->builtin_static);
            EXPECT_EQ(sub(up, 1, 0)->material, ms->builtin_static);
            EXPECT_EQ(g_material_creations, 0u);
        });
        EXPECT_GE(log.count(c.said), 1u) << log.text();
        EXPECT_EQ(log.count("assert"), 0u) << log.text();
    }
}

TEST_F(CookedUpload, a_ready_asset_of_another_type_is_not_read_as_a_model)
{
    with_assets({{"materials/shared.jxt", "MaterialBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        LogWatch log;
        ms->refusal_waits = 1; // as an earlier model refused for room others held leaves it
        EXPECT_EQ(renderer_upload_model_asset(r, a, h[0], 0), 0u);
        EXPECT_EQ(log.count("renderer: upload_model_asset 'cooked/materials/shared.jxa' is not a ModelBlobAsset"), 1u)
            << log.text();
        EXPECT_EQ(ms->models.count, 0u);
        EXPECT_FALSE(renderer_model_refusal_waits(r)) << "a file of another kind waits for no room";
    });
}

namespace {

// Where mesh i of a cooked model starts in its bytes, and submesh k of that mesh.
u64 mesh_at(const std::string &blob, u32 i)
{
    BlobPtr p;
    memcpy(&p, &blob[offsetof(ModelBlobAsset, meshes)], sizeof p);
    return offsetof(ModelBlobAsset, meshes) + (i64)p.offset + (u64)i * sizeof(MeshBlobAsset);
}

u64 submesh_at(const std::string &blob, u32 i, u32 k)
{
    const u64 field = mesh_at(blob, i) + offsetof(MeshBlobAsset, submeshes);
    BlobPtr p;
    memcpy(&p, &blob[field], sizeof p);
    return field + (i64)p.offset + (u64)k * sizeof(SubMeshBlobAsset);
}

void put_u32(std::string &blob, u64 at, u32 v) { memcpy(&blob[at], &v, 4); }
u32 get_u32(const std::string &blob, u64 at)
{
    u32 v;
    memcpy(&v, &blob[at], 4);
    return v;
}

} // namespace

// A cooked model whose own fields cannot stand (its content hash word zeroed, as a hand-edited
// file has it) fails as an asset with one ERROR naming the file; the upload makes the same
// checks, and those of the renderer's room, for a blob that reached it some other way. Either
// refusal leaves nothing of the model in the renderer, and nothing asserts.
TEST_F(CookedUpload, a_model_whose_fields_cannot_stand_is_refused_whole)
{
    const std::string scene = read_text_file("cooked/models/scene/scene.jxa");
    const std::string rig = read_text_file("cooked/models/rig/rig.jxa");
    const u64 attach = offsetof(MeshBlobAsset, attach_joint_plus_one), flags = offsetof(SubMeshBlobAsset, flags);
    const u64 vertices = offsetof(SubMeshBlobAsset, vertex_count), indices = offsetof(SubMeshBlobAsset, index_count);
    // The payload of the scene's first submesh, named by the refusals below.
    BlobPtr payload;
    memcpy(&payload, &scene[submesh_at(scene, 0, 0) + offsetof(SubMeshBlobAsset, compressed_indices)], sizeof payload);
    const std::string more_triangles = "mesh 0 submesh 0 claims 196608 indices but its payload codes at most " +
                                       std::to_string(payload.size - 17) + " triangles";
    u32 scene_vertices = 0;
    for (u32 i = 0; i < 2; i++)
        for (u32 k = 0; k < (i ? 1u : 2u); k++) scene_vertices += get_u32(scene, submesh_at(scene, i, k) + vertices);
    const std::string no_vertex_room =
        "its " + std::to_string(4 * scene_vertices) + " vertex words do not fit the geometry vertices (64 of 64 words left)";
    // A vertex pool of 64 words and an index pool of 16 entries hold no submesh of the scene.
    GeometryPoolDesc small{};
    small.vertex_initial_bytes = small.vertex_reserve_bytes = 256;
    small.index_initial_bytes = small.index_reserve_bytes = 32;
    Arena *arena = arena_create(JX_MB(8), JX_KB(64), __FILE__, __LINE__);
    Allocator allocator;
    arena_allocator(&allocator, arena);
    GeometryPool *pool = geometry_pool_create(&small, &allocator);
    BlendshapeDesc one_target{};
    one_target.max_targets = 1;
    BlendshapeSystem *shapes = blendshapes_create(&allocator, &one_target);
    struct Case {
        const char *what;
        const char *model;  // scene or rig
        std::function<void(std::string &)> craft;
        RendererModelsDesc limits;
        const char *said;
    } cases[] = {
        {"more triangles than its payload codes", "scene",
         [&](std::string &b) { put_u32(b, submesh_at(b, 0, 0) + indices, 196608); }, {}, more_triangles.c_str()},
        {"past the 16-bit vertex limit", "scene",
         [&](std::string &b) { put_u32(b, submesh_at(b, 0, 0) + vertices, 65536); }, {},
         "mesh 0 submesh 0 claims 65536 vertices, past the 16-bit index limit"},
        {"geometry the vertex pool cannot hold", "scene", nullptr,
         [&] {
             RendererModelsDesc d{};
             d.geometry = pool;
             return d;
         }(),
         no_vertex_room.c_str()},
        {"blend shapes with more targets than the weights hold", "rig", nullptr,
         [&] {
             RendererModelsDesc d{};
             d.blendshapes = shapes;
             return d;
         }(),
         "mesh 2 has 2 blend-shape targets, more than max_targets (1)"},
        {"an attach joint beyond the joints", "scene", [&](std::string &b) { put_u32(b, mesh_at(b, 0) + attach, 5); }, {},
         "mesh 0 attach joint 4 out of range (0 joints)"},
        {"a skinned mesh hung on a joint", "rig", [&](std::string &b) { put_u32(b, mesh_at(b, 0) + attach, 1); }, {},
         "mesh 0 is both skinned and joint-attached"},
        {"skinned and static submeshes in one mesh", "scene",
         [&](std::string &b) {
             const u64 at = submesh_at(b, 0, 1) + flags;
             put_u32(b, at, get_u32(b, at) | SUBMESH_FLAG_SKINNED);
         },
         {}, "mesh 0 mixes skinned and static submeshes"},
        {"a skinned mesh without a skeleton", "scene",
         [&](std::string &b) {
             const u64 at = submesh_at(b, 1, 0) + flags;
             put_u32(b, at, get_u32(b, at) | SUBMESH_FLAG_SKINNED);
         },
         {}, "mesh 1 is skinned but the model has no skeleton"},
        {"more bones than a palette holds", "rig", nullptr,
         [] {
             RendererModelsDesc d{};
             d.max_bones = 2;
             return d;
         }(),
         "its 3 bones do not fit one palette (max_bones 2)"},
        {"more submeshes than the renderer holds", "scene", nullptr,
         [] {
             RendererModelsDesc d{};
             d.max_submeshes = 2;
             return d;
         }(),
         "its 3 submeshes do not fit max_submeshes (0 of 2 live)"},
    };
    for (const Case &c : cases) {
        const bool file_fault = c.craft != nullptr;
        const std::string path = std::string("cooked/models/") + c.model + "/" + c.model + ".jxa";
        std::string blob = std::string(c.model) == "scene" ? scene : rig;
        if (file_fault) {
            c.craft(blob);
            put_u32(blob, offsetof(BlobAssetHeader, content_hash), 0);
        }
        put_file(path.c_str(), blob);
        limits = c.limits;
        // Through the game's load, then straight to the upload.
        for (bool finish : {true, false}) {
            if (finish && !file_fault) continue;
            SCOPED_TRACE(std::string(c.what) + (finish ? ", loaded" : ", uploaded"));
            model_finish = finish;
            expect_ready = !finish;
            LogWatch log;
            with_assets({{(std::string("models/") + c.model + ".glb").c_str(), "ModelBlobAsset"}},
                        [&](AssetSystem *a, std::vector<AssetHandle> &h) {
                            if (finish) {
                                EXPECT_EQ(asset_get_state(a, h[0]), (u32)ASSET_STATE_FAILED);
                                return;
                            }
                            EXPECT_EQ(renderer_upload_model_asset(r, a, h[0], 0), 0u);
                            EXPECT_EQ(ms->models.count, 0u);
                            EXPECT_EQ(ms->submeshes.count, 0u);
                            EXPECT_EQ(ms->geometry->blob_count, 0u);
                            EXPECT_EQ(g_material_creations, 0u);
                        });
            const std::string said = finish ? "invalid asset: " + path + ". " + c.said + "; the model is not used"
                                            : "renderer: model '" + path + "' refused: " + c.said + "; it is not drawn";
            EXPECT_EQ(log.count(said), 1u) << log.text();
            EXPECT_EQ(log.count("ERROR"), 1u) << log.text();
            EXPECT_EQ(log.count("assert"), 0u) << log.text();
        }
    }
    model_finish = expect_ready = true;
    limits = {};
    blendshapes_destroy(shapes);
    geometry_pool_destroy(pool);
    arena_destroy(arena);
    // A second model past max_models is refused the same way; the first stays whole.
    put_file("cooked/models/scene/scene.jxa", scene);
    put_file("cooked/models/rig/rig.jxa", rig);
    limits.max_models = 1;
    LogWatch log;
    with_assets({{"models/rig.glb", "ModelBlobAsset"}, {"models/scene.glb", "ModelBlobAsset"}},
                [&](AssetSystem *a, std::vector<AssetHandle> &h) {
                    const u64 first = renderer_upload_model_asset(r, a, h[0], 0);
                    const u32 submeshes = ms->submeshes.count;
                    EXPECT_NE(renderer_get_mesh(r, first), nullptr);
                    EXPECT_EQ(renderer_upload_model_asset(r, a, h[1], 0), 0u);
                    EXPECT_EQ(ms->models.count, 1u);
                    EXPECT_EQ(ms->submeshes.count, submeshes);
                });
    EXPECT_EQ(log.count("renderer: model 'cooked/models/scene/scene.jxa' refused: model count exceeds max_models (1)"),
              1u)
        << log.text();
}

// A county freed and built again leaves the geometry pool in pieces. A model whose words fit
// the total left, but one of whose submeshes finds no free range that large, is refused whole
// with one ERROR: nothing of it stays, and a procedural submesh the pool cannot hold is refused
// the same way. The room was once checked as a total, and the upload then stopped the game.
TEST_F(CookedUpload, a_submesh_without_a_free_range_refuses_the_model_whole)
{
    const std::string scene = read_text_file("cooked/models/scene/scene.jxa");
    u32 largest = 0, total = 0;
    const u32 subs[3][2] = {{0, 0}, {0, 1}, {1, 0}};
    for (const auto &at : subs) {
        const u64 sub = submesh_at(scene, at[0], at[1]);
        const u32 words = get_u32(scene, sub + offsetof(SubMeshBlobAsset, vertex_count)) *
                          mesh_codec_blob_stride(get_u32(scene, sub + offsetof(SubMeshBlobAsset, flags)));
        largest = words > largest ? words : largest;
        total += words;
    }
    // Pieces of a third of the largest submesh (4 words a vertex), every other one freed: room
    // for the model twice over, and no range its largest submesh fits.
    const u32 piece = largest / 12;
    ASSERT_GE(piece, 3u);
    GeometryPoolDesc small{};
    small.vertex_initial_bytes = small.vertex_reserve_bytes = 48ull * piece * 4 * 4;
    Arena *arena = arena_create(JX_MB(8), JX_KB(64), __FILE__, __LINE__);
    Allocator allocator;
    arena_allocator(&allocator, arena);
    GeometryPool *pool = geometry_pool_create(&small, &allocator);
    limits.geometry = pool;
    put_file("cooked/models/scene/scene.jxa", scene);
    LogWatch log;
    with_assets({{"models/scene.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        Strip strip(piece);
        const SubMeshDesc d = strip.desc(false);
        std::vector<u64> pieces;
        for (u64 got; (got = renderer_upload_submesh(r, &d)) != 0;) pieces.push_back(got);
        ASSERT_GE(pieces.size(), 40u);
        for (u32 i = 0; i < pieces.size(); i += 2) renderer_destroy_submesh(r, pieces[i]);
        for (u32 f = 0; f <= GEOMETRY_FREE_DELAY; f++) {
            gpu_begin_frame();
            geometry_pool_retire_and_flush(pool);
            gpu_end_frame();
        }
        const u32 in_use = pool->vertices.in_use, submeshes = ms->submeshes.count, blobs = pool->blob_count;
        ASSERT_GE(pool->vertices.ceiling - in_use, 2 * total);
        EXPECT_EQ(renderer_upload_model_asset(r, a, h[0], 1), 0u);
        EXPECT_EQ(pool->vertices.in_use, in_use);
        EXPECT_EQ(pool->queue.count, 0u);
        EXPECT_EQ(pool->blob_count, blobs);
        EXPECT_EQ(ms->submeshes.count, submeshes);
        EXPECT_EQ(ms->models.count, 0u);
        EXPECT_EQ(g_material_creations, 0u);
        for (u32 i = 1; i < pieces.size(); i += 2) renderer_destroy_submesh(r, pieces[i]);
    });
    limits = {};
    geometry_pool_destroy(pool);
    arena_destroy(arena);
    EXPECT_EQ(log.count("renderer: a submesh of " + std::to_string(piece) +
                        " vertices and 3 indices is refused: 'geometry vertices' has no free range that large"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("renderer: model 'cooked/models/scene/scene.jxa' refused: mesh "), 1u) << log.text();
    EXPECT_EQ(log.count("finds no free range that large in 'geometry vertices'"), 1u) << log.text();
    EXPECT_EQ(log.count("ERROR"), 2u) << log.text();
}

// One model from a file may hold a share of each room and all of them together another, so
// the rest stays for what the program builds: the model past either share is refused whole,
// and the one before it stays. The scene and the rig are three submeshes each.
TEST_F(CookedUpload, models_from_files_are_held_to_their_shares)
{
    struct Case {
        const char *what;
        u32 one, all;     // percent of 8 submeshes
        u32 uploaded;     // of the two
        const char *said; // about the refused one
    } cases[] = {
        {"within both shares", 50, 100, 2, nullptr},
        {"past one model's share", 25, 100, 0,
         "it would hold 3 submeshes (max_submeshes) of the 2 one model may (25 percent of 8)"},
        {"past the share of all together", 50, 50, 1,
         "the models from files would hold 6 submeshes (max_submeshes) of the 4 they may together (50 percent of 8; "
         "the rest is kept for what the program builds)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        limits = {};
        limits.max_submeshes = 8;
        limits.file_model_share = c.one;
        limits.file_models_share = c.all;
        LogWatch log;
        with_assets({{"models/scene.glb", "ModelBlobAsset"}, {"models/rig.glb", "ModelBlobAsset"}},
                    [&](AssetSystem *a, std::vector<AssetHandle> &h) {
                        u32 uploaded = 0;
                        for (AssetHandle m : h) uploaded += renderer_upload_model_asset(r, a, m, 0) != 0;
                        EXPECT_EQ(uploaded, c.uploaded);
                        EXPECT_EQ(ms->models.count, c.uploaded);
                        EXPECT_EQ(ms->submeshes.count, 3 * c.uploaded);
                        // Code's own submeshes take the room the shares keep.
                        GridMesh g(2);
                        const SubMeshDesc d = g.desc();
                        while (ms->submeshes.count < 8) EXPECT_NE(renderer_upload_submesh(r, &d), 0u);
                    });
        EXPECT_EQ(log.count("ERROR"), c.said ? 2u - c.uploaded : 0u) << log.text();
        if (c.said) {
            EXPECT_EQ(log.count(c.said), 2u - c.uploaded) << log.text();
        }
    }
    limits = {};
}

TEST_F(CookedUpload, an_unresolved_material_reference_takes_the_built_in_static_material)
{
    with_assets({}, [&](AssetSystem *a, std::vector<AssetHandle> &) {
        FixtureArena arena;
        CookShape shape = {COOK_SHAPE_BOX, {1, 1, 1}, {}, 0, 0, 0, 0, 0, {}};
        EncodedShape e = encode_shape(shape, 0, &arena.alloc);
        // The reference names a path nothing loaded: no handle, nothing ready by that path.
        static const char path[] = "materials/missing.jxt";
        std::vector<u8> bytes(e.blob.bytes);
        bytes.insert(bytes.end(), path, path + sizeof path);
        SubMeshBlobAsset *s = (SubMeshBlobAsset *)bytes.data();
        s->material.path.offset = (i32)(e.blob.bytes.size() - offsetof(SubMeshBlobAsset, material));
        s->material.path.len = sizeof path - 1;
        s->material.typehash = fnv1a32("MaterialBlobAsset");
        const u64 h = renderer_upload_submesh_asset(r, s, a, 0);
        EXPECT_EQ(renderer_get_submesh(r, h)->material, ms->builtin_static);
        EXPECT_EQ(g_material_creations, 0u);
    });
}

TEST_F(CookedUpload, deferred_decoding_reserves_now_and_the_drain_writes_what_an_immediate_upload_would)
{
    with_assets({{"models/rig.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        const u64 later = renderer_upload_model(r, a, h[0]);
        EXPECT_EQ(ms->geometry->queue.count, 3u);
        // A second renderer-side model of the same blob, decoded at once, for comparison.
        const ModelBlobAsset *blob = (const ModelBlobAsset *)asset_get_data(a, h[0]);
        BlobView meshes = blob_ptr_get(&blob->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset));
        const MeshBlobAsset *arm = (const MeshBlobAsset *)meshes.data;
        BlobView subs = blob_ptr_get(&arm->submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
        const RendererSubMesh *now = renderer_get_submesh(r, renderer_upload_submesh_asset(r, (const SubMeshBlobAsset *)subs.data, a, 0));
        // The script runs on the asset lanes' lane 0, the only lane of that scope.
        geometry_pool_drain(ms->geometry, tctx_get());
        EXPECT_EQ(ms->geometry->queue.count, 0u);
        const RendererSubMesh *queued = sub(renderer_get_mesh(r, later), 0, 0);
        const u32 *v = (const u32 *)gpu_staged_buffer_ptr(&ms->geometry->vertices);
        ASSERT_EQ(queued->range.vertex_words, now->range.vertex_words);
        EXPECT_EQ(memcmp(v + queued->range.vertex_first, v + now->range.vertex_first, 4ull * now->range.vertex_words), 0);
    });
}

// ---- Release hooks. ----

TEST_F(CookedUpload, releasing_a_model_asset_frees_its_records_and_ranges_once)
{
    with_assets({{"models/rig.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        const u64 model = renderer_upload_model_asset(r, a, h[0], 0);
        const u32 live = ms->geometry->vertices.live_ranges;
        EXPECT_EQ(ms->submeshes.count, 3u);
        renderer_release_model_asset(a, h[0], r);
        EXPECT_EQ(renderer_get_mesh(r, model), nullptr);
        EXPECT_EQ(ms->submeshes.count, 0u);
        EXPECT_EQ(ms->blendshapes->sets.count, 0u);
        EXPECT_EQ(ms->geometry->frees.count, 3u);
        // Released, not yet returned: frames in flight may still read them.
        EXPECT_EQ(ms->geometry->vertices.live_ranges, live);
        for (u32 f = 0; f < GEOMETRY_FREE_DELAY + 1; f++) {
            gpu_begin_frame();
            geometry_pool_retire_and_flush(ms->geometry);
            gpu_end_frame();
        }
        EXPECT_EQ(ms->geometry->vertices.live_ranges, live - 3);
        renderer_release_model_asset(a, h[0], r);
        EXPECT_EQ(ms->geometry->frees.count, 0u);
        // Uploading again makes a new model.
        EXPECT_NE(renderer_upload_model_asset(r, a, h[0], 0), model);
    });
}

TEST_F(CookedUpload, a_material_asset_shared_twice_loses_one_reference)
{
    with_assets({{"models/scene.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        renderer_upload_model_asset(r, a, h[0], 0);
        ASSERT_EQ(ms->material_assets.count, 1u);
        const RendererMaterialAsset e = ms->material_assets.items[0];
        const AssetHandle asset = handle_make(e.asset_slot, e.asset_generation);
        renderer_material_handle_record(r, e.material)->ref_count = 2;
        renderer_release_material_asset(a, asset, r);
        ASSERT_NE(renderer_material_handle_record(r, e.material), nullptr);
        EXPECT_EQ(renderer_material_handle_record(r, e.material)->ref_count, 1u);
        EXPECT_EQ(ms->material_assets.count, 0u);
        renderer_release_material_asset(a, asset, r);
        EXPECT_NE(renderer_material_handle_record(r, e.material), nullptr);
    });
}

TEST_F(CookedUpload, textures_never_uploaded_and_environments_not_shown_change_nothing)
{
    with_assets({}, [&](AssetSystem *a, std::vector<AssetHandle> &) {
        const u32 textures = r->materials->texture_asset_count;
        renderer_release_texture_asset(a, handle_make(3, 1), r);
        EXPECT_EQ(r->materials->texture_asset_count, textures);
        static u32 cleared = 0;
        ms->environment = RendererEnvironmentSlot{handle_make(5, 1), [](RendererState *, void *) { cleared++; }, nullptr};
        renderer_release_environment_asset(a, handle_make(6, 1), r);
        EXPECT_EQ(cleared, 0u);
        EXPECT_EQ(ms->environment.asset, handle_make(5, 1));
    });
}

} // namespace
