// Submesh and model instances, draw templates and model rows on lavapipe: GPU records read
// back from the device, shadow-cache invalidations counted through a test shadow provider.
#include "cooked_models.h"
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/renderer_prepare.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <math.h>

namespace {

class Instances : public ModelTest {
  protected:
    u64 grid_submesh(MaterialHandle material = 0)
    {
        GridMesh g(2);
        SubMeshDesc d = g.desc();
        const u64 h = renderer_upload_submesh(r, &d);
        renderer_get_submesh(r, h)->material = material;
        return h;
    }
    u64 instance(u64 submesh, SubMeshInstanceDesc d = {})
    {
        d.submesh = submesh;
        return renderer_instantiate_submesh(r, &d, nullptr);
    }
    SubMeshInstanceDesc caster() const
    {
        SubMeshInstanceDesc d{};
        d.casts_shadow = 1;
        d.static_shadow = 1;
        return d;
    }
    // A device buffer's bytes, after one frame has uploaded what is dirty.
    std::vector<u8> device_bytes(GpuBuffer src, u32 size)
    {
        GpuBufferDesc rd{};
        rd.type = GPU_BUFFER_STORAGE;
        rd.usage = GPU_BUFFER_GPU_WRITE;
        rd.size = size;
        rd.allow_readback = 1;
        GpuBuffer rb = gpu_make_buffer(&rd);
        gpu_begin_frame();
        gpu_staged_buffer_flush(&ms->instance_data);
        gpu_end_frame();
        gpu_begin_frame();
        gpu_copy_buffer(rb, 0, src, 0, size);
        gpu_queue_buffer_read(rb);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> out(size);
        EXPECT_TRUE(gpu_get_buffer_read(rb, 0, out.data(), size));
        gpu_destroy_buffer(rb);
        return out;
    }
};

TEST_F(Instances, a_zero_scale_is_the_identity_and_the_gpu_record_holds_the_submesh_frame)
{
    make();
    const MaterialHandle m = material(6);
    const u64 sub = grid_submesh(m);
    SubMeshInstanceDesc d{};
    d.transform = LocalTransform{{5, 6, 7}, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0}};
    const u64 h = instance(sub, d);
    const RendererSubMeshInstance *i = renderer_get_instance_record(r, h);
    const LocalTransform identity{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    EXPECT_EQ(memcmp(&i->transform, &identity, sizeof identity), 0);
    EXPECT_EQ(i->flags, INSTANCE_VISIBLE | INSTANCE_TRANSFORM_CHANGED);
    EXPECT_EQ(i->lod_state, 255);
    EXPECT_EQ(i->lod_cascades, 15);
    EXPECT_EQ(i->view_mask, 1);

    // The 16 words as the shaders read them, from the device buffer.
    const u32 slot = handle_slot(h);
    std::vector<u8> bytes = device_bytes(ms->instance_data.gpu, (slot + 1) * 64);
    u32 w[16];
    memcpy(w, bytes.data() + slot * 64, 64);
    const GeometryRange &g = renderer_get_submesh(r, sub)->range;
    auto f = [](f32 v) {
        u32 u;
        memcpy(&u, &v, 4);
        return u;
    };
    const u32 want[16] = {g.vertex_first,
                          g.stride,
                          renderer_material_record(r, m)->buffer_view.first,
                          0xFFFFFFFFu,
                          f(-0.5f), f(0), f(-0.5f),
                          f(1), f(0), f(1),
                          0u,                       // uv min (0, 0) as halves
                          0x3C003C00u,              // uv extent (1, 1)
                          0xFFFFFFFFu,
                          0,
                          0xFF000000u,              // no optional streams, LOD 0, no mark
                          (u32)oa_offset(ms->instance_transform_word[slot])};
    for (u32 k = 0; k < 16; k++) EXPECT_EQ(w[k], want[k]) << "word " << k;
}

TEST_F(Instances, shadow_flags_need_shadows_enabled)
{
    make({}, nullptr, 0);
    const u64 h = instance(grid_submesh(material()), caster());
    EXPECT_EQ(renderer_get_instance_record(r, h)->flags & (INSTANCE_CASTER | INSTANCE_STATIC_CASTER), 0);
    renderer_set_instance_casts_shadow(r, h, 1);
    EXPECT_EQ(renderer_get_instance_record(r, h)->flags & INSTANCE_CASTER, 0);
    EXPECT_TRUE(invalidated.empty());
}

TEST_F(Instances, static_casters_invalidate_their_box_once_per_change)
{
    make();
    const u64 h = instance(grid_submesh(material()), caster());
    EXPECT_EQ(invalidated.size(), 1u); // the new caster's box
    const LocalTransform moved{{3, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    renderer_set_instance_transform(r, h, &moved);
    EXPECT_EQ(invalidated.size(), 3u); // the old box and the new one
    EXPECT_FLOAT_EQ(invalidated[2].min.x, 2.5f);
    EXPECT_TRUE(renderer_get_instance_record(r, h)->flags & INSTANCE_TRANSFORM_CHANGED);
    renderer_set_instance_transform(r, h, &moved);
    EXPECT_EQ(invalidated.size(), 3u);
    renderer_set_instance_visible(r, h, 0);
    EXPECT_EQ(invalidated.size(), 4u);
    renderer_set_instance_visible(r, h, 0);
    renderer_destroy_instance(r, h);
    EXPECT_EQ(invalidated.size(), 4u);
    EXPECT_EQ(renderer_get_instance_record(r, h), nullptr);
}

TEST_F(Instances, the_material_falls_back_to_the_submeshes_own)
{
    make();
    const MaterialHandle own = material(5);
    const u64 h = instance(grid_submesh(own));
    EXPECT_EQ(renderer_get_instance_material(r, h), own);
    EXPECT_EQ(renderer_get_instance_material(r, h + 2), 0u); // stale generation
    EXPECT_DEATH(instance(grid_submesh(0)), literal_regex("instantiate: no valid material"));
}

TEST_F(Instances, instances_of_one_submesh_and_material_share_a_template_until_released)
{
    make();
    const MaterialHandle m = material();
    const u64 sub = grid_submesh(m);
    const u64 a = instance(sub), b = instance(sub);
    const u16 t = renderer_get_instance_record(r, a)->draw_template;
    EXPECT_EQ(renderer_get_instance_record(r, b)->draw_template, t);
    EXPECT_EQ(ms->templates.items[t].references, 2u);
    renderer_destroy_instance(r, a);
    EXPECT_EQ(ms->templates.items[t].references, 1u);
    renderer_destroy_instance(r, b);
    EXPECT_EQ(ms->templates.live, 0u);
    // The freed index is the next one handed out, whatever the key.
    const u64 c = instance(grid_submesh(material(9)));
    EXPECT_EQ(renderer_get_instance_record(r, c)->draw_template, t);
}

TEST_F(Instances, a_material_change_keeps_a_template_other_instances_hold)
{
    make();
    const MaterialHandle first = material(), second = material(7, 1);
    const u64 sub = grid_submesh(first);
    const u64 a = instance(sub), b = instance(sub);
    const u16 shared = renderer_get_instance_record(r, a)->draw_template;
    renderer_set_instance_material(r, a, second);
    const RendererSubMeshInstance *ia = renderer_get_instance_record(r, a);
    EXPECT_NE(ia->draw_template, shared);
    EXPECT_EQ(ms->templates.items[shared].references, 1u);
    EXPECT_EQ(renderer_get_instance_record(r, b)->draw_template, shared);
    EXPECT_EQ(renderer_get_instance_material(r, a), second);
    EXPECT_TRUE(ia->flags & INSTANCE_TRANSPARENT);
    EXPECT_EQ(renderer_instance_data(r, handle_slot(a))->material_offset,
              renderer_material_record(r, second)->buffer_view.first);
    // The same material again: one template, references unchanged.
    renderer_set_instance_material(r, a, second);
    EXPECT_EQ(ms->templates.items[ia->draw_template].references, 1u);
}

// ---- Draw templates without instances. ----

// The tables an instance takes from are shared with everything the program builds (the town's
// parts, map layers, cells, crops): a full one refuses the piece with one ERROR naming the room,
// takes nothing, and the builder goes on; an upload that was refused (handle 0) places nothing.
TEST_F(Instances, a_full_table_refuses_the_piece_with_one_error)
{
    struct Case {
        const char *what;
        RendererModelsDesc limits;
        u32 bones;          // owned by each instance
        const char *said;
    } cases[] = {
        {"submesh instances", {.max_submesh_instances = 2}, 0,
         "the submesh instance table is full (max_submesh_instances 2)"},
        {"transform records", {.max_submesh_instances = 8, .max_transform_records = 2}, 0,
         "the transform records are full (max_transform_records 2)"},
        {"bones", {.max_submesh_instances = 8}, 40, "the bone palette has no room for 40 bones (max_bones 64)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make(c.limits);
        const u64 submesh = grid_submesh(material());
        SubMeshInstanceDesc d{};
        d.bone_count = c.bones;
        std::vector<u64> placed;
        LogWatch log;
        for (u32 i = 0; i < 4; i++) {
            const u32 instances = ms->instances.count, records = ms->transform_pool.free_storage;
            const u32 bones = ms->palette_pool.free_storage;
            const u64 got = instance(submesh, d);
            if (got) {
                placed.push_back(got);
                continue;
            }
            EXPECT_EQ(ms->instances.count, instances);
            EXPECT_EQ(ms->transform_pool.free_storage, records);
            EXPECT_EQ(ms->palette_pool.free_storage, bones);
            break;
        }
        EXPECT_FALSE(placed.empty());
        EXPECT_LT(placed.size(), 4u);
        EXPECT_EQ(log.count("renderer: an instance of a submesh of 9 vertices is refused: " + std::string(c.said) +
                            "; it is not drawn"),
                  1u)
            << log.text();
        EXPECT_EQ(log.count("ERROR"), 1u) << log.text();
        // What one held comes back.
        renderer_destroy_instance(r, placed[0]);
        EXPECT_NE(instance(submesh, d), 0u);
        renderer_models_shutdown(r);
        renderer_fixture_destroy(r);
        r = nullptr;
    }
    make({.max_submeshes = 1});
    LogWatch log;
    EXPECT_NE(grid_submesh(material()), 0u);
    GridMesh g(2);
    SubMeshDesc sd = g.desc();
    EXPECT_EQ(renderer_upload_submesh(r, &sd), 0u);
    EXPECT_EQ(instance(0), 0u);
    EXPECT_EQ(ms->instances.count, 0u);
    EXPECT_EQ(log.count("renderer: a submesh of 9 vertices is refused: the submesh table is full (max_submeshes 1); it "
                        "is not drawn"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("ERROR"), 1u) << log.text();
}

class Templates : public ModelTest {
  protected:
    RendererMaterial mat{};
    u16 acquire(u32 first, u64 data = 0x100000001ull) { return renderer_acquire_draw_template(r, data, &mat, first, 3); }
};

TEST_F(Templates, deleting_inside_a_probe_chain_keeps_the_rest_findable)
{
    make();
    // Six keys whose hashes share one home slot in the 256-entry index.
    std::vector<u32> firsts;
    DrawTemplate probe{};
    probe.material = 0x100000001ull;
    probe.index_count = 3;
    probe.shadow_pipeline = mat.shadow_pipeline_index;
    u32 home = 0xFFFFFFFF;
    for (u32 first = 0; firsts.size() < 6 && first < 1000000; first++) {
        probe.first_index = first;
        const u32 slot = renderer_draw_template_hash(&probe) & 255;
        if (home == 0xFFFFFFFF) home = slot;
        if (slot == home) firsts.push_back(first);
    }
    ASSERT_EQ(firsts.size(), 6u);
    std::vector<u16> idx;
    for (u32 f : firsts) idx.push_back(acquire(f));
    EXPECT_EQ(renderer_release_draw_template(r, idx[2]), 0u);
    EXPECT_EQ(renderer_release_draw_template(r, idx[0]), 0u);
    for (u32 k : {1u, 3u, 4u, 5u}) {
        EXPECT_EQ(acquire(firsts[k]), idx[k]) << k;
        EXPECT_EQ(ms->templates.items[idx[k]].references, 2u) << k;
    }
    EXPECT_EQ(ms->templates.live, 4u);
    EXPECT_EQ(renderer_release_draw_template(r, DRAW_TEMPLATE_NONE), 0xFFFFu);
    EXPECT_EQ(renderer_release_draw_template(r, idx[2]), 0u); // unreferenced: ignored
}

TEST_F(Templates, the_ceiling_refuses_once_with_its_message_and_a_release_makes_room)
{
    make();
    LogWatch log;
    for (u32 i = 0; i < DRAW_TEMPLATE_CEILING; i++) ASSERT_EQ(acquire(i), (u16)i);
    EXPECT_EQ(acquire(DRAW_TEMPLATE_CEILING), DRAW_TEMPLATE_NONE);
    EXPECT_EQ(acquire(DRAW_TEMPLATE_CEILING + 1), DRAW_TEMPLATE_NONE);
    EXPECT_EQ(log.count("renderer: draw template ceiling (65535) reached; those instances will not draw"), 1u);
    renderer_release_draw_template(r, 77);
    EXPECT_EQ(acquire(DRAW_TEMPLATE_CEILING), 77);
    // Everything is still found after the index grew to hold them all.
    EXPECT_EQ(acquire(40000), 40000);
}

// ---- Model instances and rows, on the cooked models. ----

class ModelInstances : public CookedModelTest {
  protected:
    u64 upload(AssetSystem *a, AssetHandle h) { return renderer_upload_model_asset(r, a, h, 0); }
    u64 instantiate(u64 model, ModelInstanceDesc d = {})
    {
        d.model = model;
        return model_instantiate(r, &d);
    }
    // The model tables made again: 32 model instances and 64 bones, with these submesh instances.
    void rebuild(u32 max_submesh_instances, b32 keep_previous)
    {
        renderer_models_shutdown(r);
        RendererModelsDesc d{};
        d.max_submesh_instances = max_submesh_instances;
        d.max_model_instances = 32;
        d.max_bones = 64;
        d.keep_previous = keep_previous;
        renderer_models_init(r, nullptr, &d);
        ms = r->models;
        ms->builtin_static = ms->builtin_skinned = ms->builtin_blendshape = material();
    }
    std::vector<u64> row_instances(u64 mi, u32 row = 0)
    {
        std::vector<u64> out;
        const RendererModelInstance *m = model_get_instance(r, mi);
        for (u32 e = 0; e < m->rows[row].count; e++)
            for (u32 k = 0; k < m->rows[row].entries[e].count; k++) out.push_back(m->rows[row].entries[e].instances[k]);
        return out;
    }
};

TEST_F(ModelInstances, a_model_without_skeleton_has_no_palette)
{
    with_assets({{"models/scene.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        const u64 mi = instantiate(upload(a, h[0]));
        const RendererModelInstance *m = model_get_instance(r, mi);
        EXPECT_EQ(m->palette_base, -1);
        EXPECT_EQ(model_lod_value(r, mi), -1.0);
        const std::vector<u64> subs = row_instances(mi);
        ASSERT_EQ(subs.size(), 3u);
        for (u64 s : subs) {
            EXPECT_EQ(renderer_instance_data(r, handle_slot(s))->bone_base, 0xFFFFFFFFu);
            // Unattached meshes follow the model's one transform record.
            EXPECT_TRUE(renderer_get_instance_record(r, s)->flags & INSTANCE_BORROWED_TRANSFORM);
            EXPECT_EQ(renderer_instance_data(r, handle_slot(s))->transform_offset, m->transform_offset);
            EXPECT_EQ(renderer_get_instance_material(r, s), g_material_for_assets);
        }
        model_destroy_instance(r, mi);
        EXPECT_EQ(ms->instances.count, 0u);
        EXPECT_EQ(model_lod_value(r, mi), 2e300);
    });
}

TEST_F(ModelInstances, a_skinned_model_gets_an_identity_palette_in_both_halves_and_culls_with_the_model_box)
{
    with_assets({{"models/rig.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        // Rebuilt with previous-frame palettes kept.
        rebuild(256, 1);
        const u64 model = upload(a, h[0]);
        ModelInstanceDesc desc{};
        desc.transform = LocalTransform{{10, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        const u64 mi = instantiate(model, desc);
        const RendererModelInstance *m = model_get_instance(r, mi);
        ASSERT_NE(m->palette_base, -1);
        EXPECT_EQ(m->bone_count, 3u);
        const f32 *palette = (const f32 *)gpu_stream_buffer_ptr(&ms->palette);
        for (u32 half : {0u, 64u})
            for (u32 b = 0; b < 3; b++) {
                const f32 *bone = palette + 12 * (half + (u32)m->palette_base + b);
                const f32 want[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
                EXPECT_EQ(memcmp(bone, want, sizeof want), 0) << "half " << half << " bone " << b;
            }
        const std::vector<u64> subs = row_instances(mi);
        ASSERT_EQ(subs.size(), 3u);
        const RendererSubMeshInstance *arm = renderer_get_instance_record(r, subs[0]);
        EXPECT_EQ(memcmp(&arm->world_bounds, &m->world_bounds, sizeof(aabb)), 0);
        EXPECT_EQ(renderer_instance_data(r, handle_slot(subs[0]))->bone_base, (u32)m->palette_base);
        // The attached badge has its own transform record; the face carries its blendshapes.
        EXPECT_FALSE(renderer_get_instance_record(r, subs[1])->flags & INSTANCE_BORROWED_TRANSFORM);
        EXPECT_NE(renderer_instance_data(r, handle_slot(subs[2]))->bs_vertex_base, 0xFFFFFFFFu);
        EXPECT_EQ(m->rows[0].entries[2].target_count, 2u);
        model_destroy_instance(r, mi);
        EXPECT_EQ(ms->blendshapes->weights.count, 0u);
    });
}

// A model's meshes, joints and submeshes come from its file: placed again and again it runs a
// shared pool out, and the instance that does not fit is refused whole with one ERROR naming
// the file and the room, not asserted on. The rig is three meshes, one hung on a joint and one
// with two blend-shape targets: three submesh instances, two transform records, two weights.
TEST_F(ModelInstances, an_instance_the_pools_cannot_hold_is_refused_whole)
{
    struct Case {
        const char *what;
        u32 max_submesh_instances, max_transform_records, rows_per_model_instance, max_targets, extra_bones;
        const char *message;
    } cases[] = {
        {"bones: 33 a copy in a palette of 256", 256, 0, 0, 0, 30,
         "the bone palette has no room for another 33 bones (max_bones 256)"},
        {"submeshes: 3 a copy in a table of 5", 5, 0, 0, 0, 0,
         "its 3 submesh instances do not fit (3 of max_submesh_instances 5 in use)"},
        {"transforms: 2 a copy in 5 records", 256, 5, 0, 0, 0,
         "the transform records have no room for 2 more (max_transform_records)"},
        {"weights: 2 a copy in 5", 256, 0, 0, 5, 0, "the blend-shape weights have no room (max_targets 5)"},
        // 33 units of tables a copy against a budget of 23 a row plus two a submesh instance.
        {"instance tables: 3 meshes a copy", 96, 0, 1, 0, 0,
         "the model instance tables have no room for its 3 meshes"},
    };
    for (const Case &c : cases) {
        with_assets({{"models/rig.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
            renderer_models_shutdown(r);
            BlendshapeDesc shapes{};
            shapes.max_targets = c.max_targets;
            BlendshapeSystem *bs = blendshapes_create(&r->allocator, &shapes);
            RendererModelsDesc d{};
            d.max_submesh_instances = c.max_submesh_instances;
            d.max_transform_records = c.max_transform_records;
            d.rows_per_model_instance = c.rows_per_model_instance;
            d.max_model_instances = 32;
            d.max_bones = 256;
            d.blendshapes = bs;
            renderer_models_init(r, nullptr, &d);
            ms = r->models;
            ms->assets = a; // the hooks are the first renderer's; the messages name the file
            ms->builtin_static = ms->builtin_skinned = ms->builtin_blendshape = material();
            const u64 model = upload(a, h[0]);
            ModelInstanceDesc desc{};
            desc.extra_bones = c.extra_bones;
            std::vector<u64> placed;
            LogWatch log;
            for (u32 i = 0; i < 32; i++) {
                const u32 instances = ms->instances.count, models = ms->model_instances.count;
                const u32 records = ms->transform_pool.free_storage, weights = bs->weight_pool.free_storage;
                const u64 got = instantiate(model, desc);
                if (got) {
                    placed.push_back(got);
                    continue;
                }
                // Refused: nothing of it was taken.
                EXPECT_EQ(ms->instances.count, instances) << c.what;
                EXPECT_EQ(ms->model_instances.count, models) << c.what;
                EXPECT_EQ(ms->transform_pool.free_storage, records) << c.what;
                EXPECT_EQ(bs->weight_pool.free_storage, weights) << c.what;
                break;
            }
            ASSERT_FALSE(placed.empty()) << c.what;
            ASSERT_LT(placed.size(), 32u) << c.what;
            const std::string said = "renderer: an instance of model 'cooked/models/rig/rig.jxa' is refused: " +
                                     std::string(c.message) + "; it is not placed";
            EXPECT_EQ(log.count(said), 1u) << c.what << log.text();
            EXPECT_EQ(log.count("ERROR"), 1u) << c.what << log.text();
            // What one holds comes back, and the same instance fits again.
            model_destroy_instance(r, placed[0]);
            const u64 again = instantiate(model, desc);
            EXPECT_NE(model_get_instance(r, again), nullptr) << c.what;
            for (u32 i = 1; i < placed.size(); i++) model_destroy_instance(r, placed[i]);
            model_destroy_instance(r, again);
            renderer_models_shutdown(r);
            blendshapes_destroy(bs);
            renderer_models_init(r, nullptr, nullptr);
            ms = r->models;
        });
    }
}

// Crafted models (content hash zeroed) through the game's load, the upload and placement: each
// is refused whole with one ERROR naming its file and the room that ran out, at the upload or
// at the first placement that does not fit, and what was placed before it stays.
TEST_F(ModelInstances, a_crafted_model_is_refused_whole_where_its_room_runs_out)
{
    struct Case {
        const char *what;
        const char *model; // scene or rig
        std::vector<CraftMesh> meshes;
        u32 joints;
        RendererModelsDesc limits;
        const char *said; // after "refused: "
    } cases[] = {
        {"1,500 meshes without submeshes", "scene", {{0, 1500, 0}}, 0, {},
         "the model instance tables have no room for its 1500 meshes"},
        // At 4 words a vertex, 1,100 claims pass the 1 GiB vertex ceiling as 900 of 5 words do.
        {"1,100 submeshes claiming 65,535 vertices each", "scene", {{0, 1, 1100, 65535}}, 0, {},
         "its 288354000 vertex words do not fit the geometry vertices"},
        {"a mesh hung on a joint with 955 submeshes", "rig", {{1, 1, 955}}, 0,
         [] {
             RendererModelsDesc d{};
             d.max_submesh_instances = 955;
             return d;
         }(),
         "the transform records have no room for 956 more"},
        {"six distinct materials", "scene", {{0, 1, 6, 0, 0, false, true}}, 0,
         [] {
             RendererModelsDesc d{};
             d.max_material_assets = 4;
             return d;
         }(),
         "its materials need more than the 4 material handles left"},
        {"3,000 blend shapes", "rig", {{2, 1, -1, 0, 3000}}, 0, {},
         "the blend-shape weights have no room (max_targets 4096)"},
        {"200 joints each with a mesh hung on it", "rig", {{1, 200, -1, 0, 0, true}}, 200,
         [] {
             RendererModelsDesc d{};
             d.max_bones = 1024;
             d.max_transform_records = 150;
             return d;
         }(),
         "the transform records have no room for 201 more"},
    };
    const std::string blobs[2] = {read_text_file("cooked/models/scene/scene.jxa"),
                                  read_text_file("cooked/models/rig/rig.jxa")};
    const std::string material = read_text_file("cooked/materials/shared.jxa");
    for (u32 k = 0; k < 6; k++) put_file("cooked/materials/craft" + std::to_string(k) + ".jxa", material);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool scene = std::string(c.model) == "scene";
        const std::string path = std::string("cooked/models/") + c.model + "/" + c.model + ".jxa";
        put_file(path, ModelCraft::build(blobs[scene ? 0 : 1], c.meshes, c.joints));
        limits = c.limits;
        LogWatch log;
        std::vector<u64> placed;
        with_assets({{(std::string("models/") + c.model + ".glb").c_str(), "ModelBlobAsset"}},
                    [&](AssetSystem *a, std::vector<AssetHandle> &h) {
                        const u64 model = upload(a, h[0]);
                        if (!model) {
                            EXPECT_EQ(ms->models.count, 0u);
                            EXPECT_EQ(ms->submeshes.count, 0u);
                            EXPECT_EQ(ms->geometry->blob_count, 0u);
                            EXPECT_EQ(g_material_creations, 0u);
                            return;
                        }
                        for (u32 i = 0; i < 8; i++) {
                            const u32 instances = ms->instances.count, models = ms->model_instances.count;
                            const u32 records = ms->transform_pool.free_storage;
                            const u32 weights = ms->blendshapes->weight_pool.free_storage;
                            const u32 tables = ms->instance_table_pool.free_storage;
                            const u64 got = instantiate(model);
                            if (!got) {
                                EXPECT_EQ(ms->instances.count, instances);
                                EXPECT_EQ(ms->model_instances.count, models);
                                EXPECT_EQ(ms->transform_pool.free_storage, records);
                                EXPECT_EQ(ms->blendshapes->weight_pool.free_storage, weights);
                                EXPECT_EQ(ms->instance_table_pool.free_storage, tables);
                                break;
                            }
                            placed.push_back(got);
                        }
                        EXPECT_LT(placed.size(), 8u);
                        for (u64 p : placed) EXPECT_NE(model_get_instance(r, p), nullptr); // the earlier ones stay
                        for (u64 p : placed) model_destroy_instance(r, p);
                    });
        EXPECT_EQ(log.count("ERROR"), 1u) << log.text();
        EXPECT_EQ(log.count("assert"), 0u) << log.text();
        EXPECT_EQ(log.count("model '" + path + "'"), 1u) << log.text();
        EXPECT_EQ(log.count(std::string("refused: ") + c.said), 1u) << log.text();
    }
}

// A stand-in for a model with no record is held by an account with no floor: it takes only the
// room above the floors, so the model placed in its stead keeps its own floor, and what the
// stand-ins held comes back when their model goes. Each model from a file keeps
// 20 of the 100 submesh instances (two floors of the 60 they may together: 20 above them);
// one scene placement holds 3.
TEST_F(ModelInstances, a_stand_in_for_a_model_with_no_record_takes_only_the_room_above_the_floors)
{
    limits.max_submesh_instances = 100;
    limits.file_models_share = 60;
    limits.file_model_floor_permille = 200;
    limits.file_model_floors = 2;
    LogWatch log;
    with_assets({{"models/scene.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        ModelInstanceDesc stand_in{};
        stand_in.stands_in = 1;
        // How many fit before one is refused.
        auto place = [&](u64 model, ModelInstanceDesc d) {
            u32 n = 0;
            while (n < 20 && instantiate(model, d)) n++;
            return n;
        };
        const u64 scene = upload(a, h[0]);
        ASSERT_NE(scene, 0u);
        EXPECT_EQ(place(scene, stand_in), 6u); // 18 of the 20 above the floors
        EXPECT_EQ(place(scene, {}), 7u);       // its floor, and the 2 left above it
        renderer_destroy_mesh_record(r, scene);
        const u64 again = upload(a, h[0]);
        ASSERT_NE(again, 0u);
        EXPECT_EQ(place(again, stand_in), 6u);
    });
    EXPECT_EQ(log.count("ERROR"), 3u) << log.text();
    EXPECT_EQ(log.count("standing in for a model with no record is refused"), 2u) << log.text();
}

// A stand-in's rows are charged to other accounts than its own model's: row 0 and its palette to
// the model it stands in for (or to the stand-ins' account when that one has no record), a
// detail row to the model the row shows. Whichever of the two models and the placements go
// first, every account still there ends back where it started. The rig stands in for the scene
// and shows the scene as its detail row: row 0 holds submesh instances, two transform records,
// tables and three bones.
TEST_F(ModelInstances, a_stand_in_gives_back_what_it_was_charged_whatever_goes_first)
{
    enum Step { STAND_IN_MODEL, STOOD_FOR_MODEL, CHARGED_PLACEMENT, ABOVE_FLOORS_PLACEMENT };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"the placements first", {CHARGED_PLACEMENT, ABOVE_FLOORS_PLACEMENT, STAND_IN_MODEL}},
        {"the stand-in's model first", {STAND_IN_MODEL, CHARGED_PLACEMENT, ABOVE_FLOORS_PLACEMENT}},
        {"the stand-in's model between its placements", {ABOVE_FLOORS_PLACEMENT, STAND_IN_MODEL, CHARGED_PLACEMENT}},
        {"the model stood in for first", {STOOD_FOR_MODEL, CHARGED_PLACEMENT, ABOVE_FLOORS_PLACEMENT}},
        {"both models before the placements",
         {STOOD_FOR_MODEL, STAND_IN_MODEL, ABOVE_FLOORS_PLACEMENT, CHARGED_PLACEMENT}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        with_assets({{"models/rig.glb", "ModelBlobAsset"}, {"models/scene.glb", "ModelBlobAsset"}},
                    [&](AssetSystem *a, std::vector<AssetHandle> &h) {
            const u64 models[2] = {upload(a, h[0]), upload(a, h[1])}; // STAND_IN_MODEL, STOOD_FOR_MODEL
            ASSERT_NE(models[0], 0u);
            ASSERT_NE(models[1], 0u);
            // Every account that may be charged, by its model (0: the stand-ins').
            struct Account {
                u64 model;
                u64 start[RENDERER_ROOMS];
            } accounts[] = {{models[0], {}}, {models[1], {}}, {0, {}}};
            auto account = [&](const Account &k) { return k.model ? renderer_get_mesh(r, k.model) : &ms->stand_ins; };
            for (Account &k : accounts) memcpy(k.start, account(k)->held, sizeof k.start);

            ModelInstanceDesc charged{};
            charged.stands_in = 1;
            charged.charged_to = models[1];
            ModelInstanceDesc above_floors{};
            above_floors.stands_in = 1; // for a model with no record
            const u64 placements[2] = {instantiate(models[0], charged), instantiate(models[0], above_floors)};
            for (u64 p : placements) {
                ASSERT_NE(p, 0u);
                model_add_lod_row(r, p, models[1], 4.0f);
                ASSERT_EQ(model_get_instance(r, p)->row_count, 2u);
            }
            // Each placement holds on the account it was charged to, none on the rig's own.
            EXPECT_GT(renderer_get_mesh(r, models[1])->held[ROOM_BONES], accounts[1].start[ROOM_BONES]);
            EXPECT_GT(ms->stand_ins.held[ROOM_TRANSFORMS], 0u);
            EXPECT_EQ(memcmp(renderer_get_mesh(r, models[0])->held, accounts[0].start, sizeof accounts[0].start), 0);

            for (Step s : c.steps) {
                if (s == STAND_IN_MODEL || s == STOOD_FOR_MODEL) renderer_destroy_mesh_record(r, models[s]);
                else model_destroy_instance(r, placements[s - CHARGED_PLACEMENT]);
            }
            for (const Account &k : accounts) {
                const RendererModel *m = account(k);
                if (!m) continue; // its record went with its model
                for (u32 room = 0; room < RENDERER_ROOMS; room++)
                    EXPECT_EQ(m->held[room], k.start[room]) << "account of model " << k.model << ", room " << room;
            }
            for (u64 p : placements) model_destroy_instance(r, p);
            for (u64 m : models) renderer_destroy_mesh_record(r, m);
        });
    }
}

TEST_F(ModelInstances, visibility_changes_reach_the_row_and_an_unchanged_value_touches_nothing)
{
    with_assets({{"models/scene.glb", "ModelBlobAsset"}}, [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        ModelInstanceDesc d{};
        d.casts_shadow = 1;
        const u64 mi = instantiate(upload(a, h[0]), d);
        ms->lod_values[handle_slot(mi)] = 7.0;
        model_set_visible(r, mi, 1);
        EXPECT_EQ(model_lod_value(r, mi), 7.0);
        EXPECT_TRUE(invalidated.empty());
        model_set_visible(r, mi, 0);
        EXPECT_EQ(model_lod_value(r, mi), -1.0);
        EXPECT_EQ(invalidated.size(), 1u);
        for (u64 s : row_instances(mi)) EXPECT_FALSE(renderer_get_instance_record(r, s)->flags & INSTANCE_VISIBLE);
        model_set_visible(r, mi, 1);
        for (u64 s : row_instances(mi)) EXPECT_TRUE(renderer_get_instance_record(r, s)->flags & INSTANCE_VISIBLE);
    });
}

TEST_F(ModelInstances, rows_follow_the_model_by_bounds_for_skinned_meshes_only)
{
    with_assets({{"models/rig.glb", "ModelBlobAsset"}, {"models/scene.glb", "ModelBlobAsset"}},
                [&](AssetSystem *a, std::vector<AssetHandle> &h) {
        // A row of static meshes: nothing changes.
        const u64 still = instantiate(upload(a, h[1]));
        RendererModelInstance *sm = model_get_instance(r, still);
        const std::vector<u64> static_subs = row_instances(still);
        std::vector<aabb> before;
        for (u64 s : static_subs) before.push_back(renderer_get_instance_record(r, s)->world_bounds);
        sm->world_bounds = aabb{{-9, -9, -9}, {9, 9, 9}};
        renderer_refresh_row_bounds(r, sm, 0);
        for (u32 k = 0; k < static_subs.size(); k++)
            EXPECT_EQ(memcmp(&renderer_get_instance_record(r, static_subs[k])->world_bounds, &before[k], sizeof(aabb)), 0);

        const u64 mi = instantiate(upload(a, h[0]));
        RendererModelInstance *m = model_get_instance(r, mi);
        const u64 arm = row_instances(mi)[0];
        m->world_bounds = aabb{{1, 2, 3}, {4, 5, 6}};
        renderer_refresh_row_bounds(r, m, 0);
        EXPECT_EQ(memcmp(&renderer_get_instance_record(r, arm)->world_bounds, &m->world_bounds, sizeof(aabb)), 0);
        // An instance with a transform of its own takes the model's box under that transform.
        RendererSubMeshInstance *own = renderer_get_instance_record(r, arm);
        own->flags &= (u8)~INSTANCE_BORROWED_TRANSFORM;
        own->transform = LocalTransform{{1, 0, 0}, {0, 0, 0, 1}, {2, 2, 2}};
        m->local_bounds = aabb{{-1, -1, -1}, {1, 1, 1}};
        renderer_refresh_row_bounds(r, m, 0);
        const aabb want{{-1, -2, -2}, {3, 2, 2}};
        EXPECT_EQ(memcmp(&own->world_bounds, &want, sizeof want), 0);
        renderer_refresh_row_bounds(r, m, 5); // no such row
        // Applying the model's transform skips the instance with its own.
        const LocalTransform moved{{0, 7, 0}, {0, 0, 0, 1}, {1, 1, 1}};
        m->transform = moved;
        renderer_apply_row_transform(r, m, 0);
        EXPECT_EQ(own->transform.position.x, 1.0f);
        EXPECT_EQ(renderer_get_instance_record(r, row_instances(mi)[2])->transform.position.y, 7.0f);
        own->flags |= INSTANCE_BORROWED_TRANSFORM; // its destroy must leave the model's range alone
    });
}

TEST(InstancePacking, a_quaternion_and_its_negation_pack_alike)
{
    u32 a[6], b[6];
    instance_pack_transform(a, v3{1, 2, 3}, quat{0.5f, -0.5f, 0.5f, 0.5f}, v3{1, 2, 0.5f});
    instance_pack_transform(b, v3{1, 2, 3}, quat{-0.5f, 0.5f, -0.5f, -0.5f}, v3{1, 2, 0.5f});
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(a[3], 0xC0004000u); // x 16384, y -16384
    EXPECT_EQ(a[4], 0x40003C00u); // scale x 1.0, z 16384
    EXPECT_EQ(a[5], 0x38004000u); // scale y 2.0, z 0.5
}

// A rotation given by a quaternion of any length: the box turns the same as under the unit one
// (the matrix divides by |q|^2); a zero quaternion leaves it unturned.
TEST(InstanceBounds, a_quaternion_of_any_length_turns_the_box_alike)
{
    const f32 h = 0.70710678f; // 90 degrees about y: x goes to -z, z to x
    struct Case {
        quat q;
        aabb want;
    };
    const aabb turned{{10, 0, -1}, {13, 2, 0}};
    const Case cases[] = {
        {quat{0, h, 0, h}, turned},
        {quat{0, 2 * h, 0, 2 * h}, turned},
        {quat{0, 0.5f * h, 0, 0.5f * h}, turned},
        {quat{0, 0, 0, 3}, aabb{{10, 0, 0}, {11, 2, 3}}},
        {quat{0, 0, 0, 0}, aabb{{10, 0, 0}, {11, 2, 3}}},
    };
    const aabb local{{0, 0, 0}, {1, 2, 3}};
    for (const Case &c : cases) {
        const LocalTransform t{{10, 0, 0}, c.q, {1, 1, 1}};
        const aabb b = renderer_world_bounds(&local, &t);
        const f32 got[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
        const f32 want[6] = {c.want.min.x, c.want.min.y, c.want.min.z, c.want.max.x, c.want.max.y, c.want.max.z};
        for (u32 i = 0; i < 6; i++) EXPECT_NEAR(got[i], want[i], 1e-5f) << "q.w " << c.q.w << ", value " << i;
    }
}

} // namespace
