// Materials on lavapipe: sharing by content and copy-on-write, the per-frame settle step,
// property setters and texture bindings, keyword sets and variant keys, pipeline records and
// the quality switch. The material buffer is a real staged buffer, so its words are read back.
#include "gpu/gpu_fixture.h"
#include "gpu/pipelines_wait.h"
#include "support/death.h"
#include "support/log_watch.h"
#include "support/renderer_fixture.h"

#include "engine/rendering/renderer_pipelines.h"
#include "lib/reflect.h"

#include <math.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Word offsets into a material's slice, matching the property table in desc(). A four-component
// value takes four words, so tint fills 0 to 3, and the two offsets vectors fill 8 to 15, which
// makes the 16 words that desc() asks for by default.
enum : u16 { TINT = 0, ROUGH = 4, COUNT = 5, ALBEDO = 6, VOLUME = 7, OFFSETS = 8 };

// Tests call make() first, since r is null until then and the helpers below go through it. Handles
// stay fixed while the record behind them can change, so rec() and words() look it up afresh on
// each call.
class MaterialTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
    }
    void TearDown() override
    {
        // The renderer holds GPU textures and buffers, so it has to go before the base fixture
        // tears down.
        renderer_fixture_destroy(r);
        GpuTest::TearDown();
    }
    void make(RendererFixtureDesc d = {})
    {
        d.materials = 1;
        d.max_submesh_instances = 8;
        r = renderer_fixture_create(d);
    }
    // The embedded standard forward variant with a small property table.
    MaterialDesc desc(u32 words = 16)
    {
        MaterialDesc m{};
        ShaderPipelineStateBlob state{GPU_CULL_BACK, 1, 1, 0};
        renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), "standard", &state,
                                            &m.pipeline);
        m.material_data_size = words;
        // With no words there is nowhere for a property to live, so the table stays empty.
        if (!words) return m;
        const MaterialPropertyDesc props[] = {
            {"tint", MAT_PROP_COLOR4, 0, 0, TINT, 0, 0, 0, 0},
            {"rough", MAT_PROP_FLOAT, 0, 0, ROUGH, 0, 0, 0, 0},
            {"count", MAT_PROP_UINT, 0, 0, COUNT, 0, 0, 0, 0},
            {"albedo", MAT_PROP_TEXTURE, 0, 0, ALBEDO, 0, 0, 0, 0},
            {"volume", MAT_PROP_TEXTURE, 0, 0, VOLUME, 0, 3, 0, 3},
            {"offsets", MAT_PROP_VEC4, 0, 0, OFFSETS, 0, 0, 2, 0},
        };
        m.property_count = sizeof props / sizeof props[0];
        memcpy(m.properties, props, sizeof props);
        return m;
    }
    // Each call builds its description anew, so two calls with the same word count give materials
    // of equal content. The tests on merging rely on this.
    MaterialHandle create(u32 words = 16)
    {
        MaterialDesc m = desc(words);
        return renderer_create_material(r, &m);
    }
    RendererMaterial *rec(MaterialHandle h) { return renderer_material_record(r, h); }
    MaterialHandleRecord *hrec(MaterialHandle h) { return renderer_material_handle_record(r, h); }
    // The slice's first is counted in words, so it is added to a u32 pointer. Fetch the pointer
    // again after a setter: a write to a shared record moves the handle to another record with its
    // own slice.
    const u32 *words(MaterialHandle h)
    {
        return (const u32 *)gpu_staged_buffer_ptr(&r->materials->buffer) + rec(h)->buffer_view.first;
    }
    f32 word_f(MaterialHandle h, u32 i)
    {
        f32 f;
        memcpy(&f, words(h) + i, 4);
        return f;
    }
    // One call is one frame's settle step. The number matters: an untouched pair of equal
    // materials is still apart after one and merged after two.
    void flush(u32 n)
    {
        for (u32 i = 0; i < n; i++) renderer_flush_materials(r);
    }

    RendererState *r = nullptr;
};

using MaterialDeathTest = MaterialTest;

// ---- Records and sharing. ----

TEST_F(MaterialTest, equal_materials_share_after_the_second_flush_and_a_write_unshares)
{
    make();
    MaterialHandle a = create(), b = create();
    // The first flush only sees that the records were just made. Merging waits for a flush with no
    // write since the one before.
    flush(1);
    EXPECT_NE(rec(a), rec(b));
    flush(1);
    ASSERT_EQ(rec(a), rec(b));
    EXPECT_EQ(rec(a)->share_count, 2u);
    EXPECT_EQ(r->materials->records.count, 1u);

    // b leaves the shared record before the value is written, so a still reads 0 and each record
    // ends with a share count of 1.
    material_set_float(r, b, "rough", 0.75f);
    ASSERT_NE(rec(a), rec(b));
    EXPECT_EQ(rec(a)->share_count, 1u);
    EXPECT_EQ(rec(b)->share_count, 1u);
    EXPECT_EQ(word_f(a, ROUGH), 0.0f);
    EXPECT_EQ(word_f(b, ROUGH), 0.75f);
    // Only b has to settle again; a kept the record that had already settled.
    EXPECT_EQ(r->materials->dirty_count, 1u);

    // Back to equal: the next settle merges them again.
    material_set_float(r, b, "rough", 0.0f);
    flush(2);
    EXPECT_EQ(rec(a), rec(b));
}

TEST_F(MaterialTest, an_instance_shares_at_once_and_stays_off_the_dirty_list)
{
    make();
    MaterialHandle a = create();
    material_set_float(r, a, "rough", 0.5f);
    // The source has not been flushed yet, so this sharing comes from creation itself and not from
    // a merge in the settle step.
    MaterialHandle i = renderer_create_material_instance(r, a);
    ASSERT_NE(i, 0u);
    EXPECT_EQ(rec(i), rec(a));
    EXPECT_EQ(rec(a)->share_count, 2u);
    EXPECT_EQ(hrec(i)->dirty_index, (u32)MATERIAL_NONE);
    EXPECT_TRUE(hrec(i)->is_instance);
    EXPECT_EQ(renderer_create_material_instance(r, 0), 0u);
    // Flipping bit 33 leaves the low 32 bits as they were, so the handle has to be refused by its
    // upper half.
    EXPECT_EQ(renderer_create_material_instance(r, i ^ (2ull << 32)), 0u);  // another generation
}

TEST_F(MaterialTest, a_material_written_every_frame_never_merges)
{
    make();
    MaterialHandle a = create(), b = create();
    // Both materials hold equal words at every flush, yet a write precedes each one, so neither
    // settles or enters the map. Counting from 1 matters: writing 0 to a new record would change
    // nothing and so would not count as a write.
    for (u32 frame = 1; frame <= 6; frame++) {
        material_set_float(r, a, "rough", (f32)frame);
        material_set_float(r, b, "rough", (f32)frame);
        flush(1);
        EXPECT_NE(rec(a), rec(b));
        EXPECT_FALSE(rec(a)->in_map);
        EXPECT_FALSE(rec(b)->in_map);
    }
}

TEST_F(MaterialTest, empty_slices_merge_on_their_seed)
{
    make();
    // A slice of zero words gives the content hash no data to read, and the two records must still
    // be found equal.
    MaterialHandle a = create(0), b = create(0);
    EXPECT_EQ(rec(a)->buffer_view.count, 0u);
    flush(2);
    EXPECT_EQ(rec(a), rec(b));
}

TEST_F(MaterialTest, releasing_the_last_share_frees_the_record_and_its_slice)
{
    make();
    MaterialHandle a = create(), b = create();
    flush(2);
    // Taken after the merge, when a and b already use one slice between them. Releasing both
    // handles must therefore lower the number by one, not two.
    u32 live = r->materials->buffer.live_ranges;
    renderer_release_material(r, a);
    EXPECT_EQ(rec(a), nullptr);
    EXPECT_EQ(rec(b)->share_count, 1u);
    EXPECT_EQ(renderer_material_count(r), 1u);
    renderer_release_material(r, b);
    EXPECT_EQ(r->materials->records.count, 0u);
    EXPECT_EQ(r->materials->buffer.live_ranges, live - 1);
    EXPECT_EQ(r->materials->map_count, 0u);
    renderer_release_material(r, b);  // stale: ignored
    // Starting at 9 shows that the call really writes the count, since the expected answer is 0.
    u32 count = 9, cap = 0;
    renderer_material_usage(r, &count, &cap);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(cap, 1024u);
}

TEST_F(MaterialTest, the_map_keeps_finding_records_after_removals_move_others)
{
    make();
    // Distinct settled materials, then remove every other one: the survivors stay findable.
    std::vector<MaterialHandle> h;
    // The differing counts keep all 40 records apart, so the map holds 40 entries after the two
    // flushes and 20 once the even ones are released.
    for (u32 i = 0; i < 40; i++) {
        h.push_back(create());
        material_set_uint(r, h.back(), "count", i);
    }
    flush(2);
    for (u32 i = 0; i < 40; i += 2) renderer_release_material(r, h[i]);
    EXPECT_EQ(r->materials->map_count, 20u);
    // A fresh material equal to each survivor merges into it.
    for (u32 i = 1; i < 40; i += 2) {
        // The twin can merge only if the map still finds the survivor's entry, even where a
        // removal moved it. A broken probe would leave the twin with a record of its own.
        MaterialHandle twin = create();
        material_set_uint(r, twin, "count", i);
        flush(2);
        EXPECT_EQ(rec(twin), rec(h[i])) << i;
    }
}

TEST_F(MaterialTest, instance_lists_link_at_the_head_and_unlink_from_anywhere)
{
    make();
    MaterialHandle a = create();
    // Each link goes in at the head, so the list reads 2, 1, 0 afterwards.
    for (u32 i = 0; i < 3; i++) material_link_instance(r, a, i);
    RendererMaterialState *ms = r->materials;
    EXPECT_EQ(hrec(a)->first_instance, 2u);
    material_unlink_instance(r, 1);
    // The 0 is instance 0, the new neighbour after 1 was taken out of the middle, as the back link
    // from 0 to 2 confirms.
    EXPECT_EQ(ms->instance_next[2], 0u);
    EXPECT_EQ(ms->instance_prev[0], 2u);
    material_unlink_instance(r, 2);
    EXPECT_EQ(hrec(a)->first_instance, 0u);
    // In this array 0 is the null material handle, meaning the instance is linked to nothing.
    EXPECT_EQ(ms->instance_material[2], 0u);
    // A released handle no longer resolves; its instance still names it until unlinked.
    renderer_release_material(r, a);
    EXPECT_EQ(ms->instance_material[0], a);
    // Unlinking has to work with a stale handle too, when there is no longer a material record
    // whose list head could be updated.
    material_unlink_instance(r, 0);
    EXPECT_EQ(ms->instance_material[0], 0u);
}

TEST_F(MaterialTest, alpha_to_coverage_needs_a_cutout)
{
    make();
    LogWatch log;
    MaterialDesc m = desc();
    m.alpha_to_coverage = 1;
    renderer_create_material(r, &m);
    EXPECT_EQ(log.count("renderer_create_material: 'standard' asks for alpha_to_coverage without a cutout "
                        "(alpha_cutoff); ignored"),
              1u);
    // Creation clears the flag in the caller's own description, so the description passed in is
    // also an output.
    EXPECT_FALSE(m.alpha_to_coverage);
}

TEST_F(MaterialDeathTest, the_material_ceiling_stops_creation)
{
    make();
    // Materials without words take no room in the material buffer, so the count is the limit that
    // is reached. With no flush in between, none of them merge.
    for (u32 i = 0; i < 1024; i++) create(0);
    EXPECT_DEATH(create(0), literal_regex("renderer: material count exceeds max_materials"));
    MaterialDesc m = desc(0);
    // The parent process still holds 1024 materials here, as the death check above ran in a child.
    // Getting the name message instead of the ceiling message shows that the name is checked
    // first.
    m.pipeline.name = nullptr;
    EXPECT_DEATH(renderer_create_material(r, &m), literal_regex("material name cannot be null"));
}

// ---- Properties. ----

TEST_F(MaterialTest, a_setter_that_changes_nothing_touches_nothing)
{
    make();
    MaterialHandle a = create(), b = create();
    flush(2);
    ASSERT_EQ(rec(a), rec(b));
    const vec4 zero{0, 0, 0, 0};
    // The setters have to compare with the stored words before they ask for a writable record.
    // Copying first would split a from b and put it on the dirty list for nothing.
    material_set_float(r, a, "rough", 0.0f);
    material_set_uint(r, a, "count", 0);
    material_set_vec4_array(r, a, "offsets", 1, &zero);
    // An unknown property name and a null handle are both ignored without stopping, unlike a
    // property of the wrong kind.
    material_set_float(r, a, "no such property", 1.0f);
    material_set_float(r, 0, "rough", 1.0f);
    EXPECT_EQ(rec(a), rec(b));
    EXPECT_EQ(r->materials->dirty_count, 0u);
    // -0.0 differs bitwise from 0.0.
    material_set_float(r, a, "rough", -0.0f);
    EXPECT_NE(rec(a), rec(b));
}

TEST_F(MaterialTest, colours_are_linearised_and_kept_as_given)
{
    make();
    MaterialHandle a = create();
    const ColorF32 half{0.5f, 0.5f, 0.5f, 0.5f};
    material_set_color4(r, a, "tint", &half);
    // The sRGB curve gives ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.2140. Alpha is not a colour and
    // goes through as 0.5.
    for (u32 i = 0; i < 3; i++) EXPECT_NEAR(word_f(a, TINT + i), 0.2140f, 1e-4f) << i;
    EXPECT_EQ(word_f(a, TINT + 3), 0.5f);
    MaterialProperty *p;
    ASSERT_TRUE(material_find_property(r, a, "tint", nullptr, &p));
    // The property keeps the colour as the caller gave it; only the words in the buffer are
    // linear.
    EXPECT_EQ(memcmp(&p->value.c4, &half, sizeof half), 0);

    // 0.04045 is the top of the straight part of the sRGB curve, where the value is divided by
    // 12.92 (multiplied by 0.07739938) instead of raised to a power.
    const ColorF32 edge{0.04045f, 1.0f, 0.0f, 0.25f};
    material_set_color3(r, a, "tint", &edge);
    EXPECT_FLOAT_EQ(word_f(a, TINT), 0.04045f * 0.07739938f);
    EXPECT_NEAR(word_f(a, TINT + 1), 1.0f, 1e-6f);
    EXPECT_EQ(word_f(a, TINT + 3), 0.5f);  // colour3 writes three words
    // The kept value takes the whole colour, alpha included, though the alpha word was not
    // written. p is still valid because a is not shared, so the setter wrote to the same record.
    EXPECT_EQ(p->value.c3.a, 0.25f);
}

TEST_F(MaterialTest, a_raw_index_on_a_texture_property_leaves_the_binding_hash)
{
    make();
    MaterialHandle a = create();
    u64 binding = rec(a)->binding_id;
    // A uint setter is accepted on a texture property and writes the descriptor index straight
    // into the slice. The binding hash follows the kept texture, so it does not notice.
    material_set_uint(r, a, "albedo", 77);
    EXPECT_EQ(words(a)[ALBEDO], 77u);
    EXPECT_EQ(rec(a)->binding_id, binding);
}

TEST_F(MaterialDeathTest, setters_refuse_the_wrong_kind_and_index)
{
    make();
    MaterialHandle a = create();
    const vec4 v{1, 2, 3, 4};
    EXPECT_DEATH(material_set_float(r, a, "count", 1.0f),
                 literal_regex("material_set_float called on uint property 'count'. use material_set_uint"));
    EXPECT_DEATH(material_set_uint(r, a, "rough", 1),
                 literal_regex("material_set_uint called on non-uint property 'rough'"));
    // offsets has two elements, so 2 is the first index out of range.
    EXPECT_DEATH(material_set_vec4_array(r, a, "offsets", 2, &v), literal_regex("vec4 array index out of range"));
}

TEST_F(MaterialTest, textures_bind_by_kind_and_fall_back_to_defaults)
{
    make();
    MaterialHandle a = create();
    // Creation binds the default white 2D and the default 3D texture.
    EXPECT_EQ(words(a)[ALBEDO], gpu_get_descriptor_index(r->default_2d[0]));
    EXPECT_EQ(words(a)[VOLUME], gpu_get_texture_3d_srv_index(r->default_3d[3]));

    const u8 px[4] = {1, 2, 3, 4};
    const void *faces[6] = {px, px, px, px, px, px};
    GpuTexture cube = gpu_make_cubemap_rgba8(faces, 1, 0);
    ASSERT_NE(cube.id, 0u);
    // Putting a raw 5 in the word first makes the fallback visible: the refused cube must bring
    // back the default, not leave the word alone.
    material_set_uint(r, a, "albedo", 5);
    LogWatch log;
    material_set_texture(r, a, "albedo", cube);
    EXPECT_EQ(log.count("material: a 3 texture set on a 0 property"), 1u);
    EXPECT_EQ(words(a)[ALBEDO], gpu_get_descriptor_index(r->default_2d[0]));

    GpuTextureDesc td{};
    td.data = px;
    td.data_size = 4;
    td.data_type = GPU_TEXTURE_DATA_RGBA8;
    td.width = td.height = 1;
    GpuTexture t = gpu_make_texture(&td);
    material_set_texture(r, a, "albedo", t);
    EXPECT_EQ(words(a)[ALBEDO], gpu_get_descriptor_index(t));
    u64 with_texture = rec(a)->binding_id;
    // The stored hash has to equal one worked out afresh after every change of texture.
    EXPECT_EQ(with_texture, material_binding_hash(rec(a)));

    // No texture: index 0, nothing kept, and the kind and default code enter the hash.
    MaterialHandle b = create();
    material_set_texture(r, a, "albedo", GpuTexture{0});
    material_set_texture(r, b, "albedo", GpuTexture{0});
    EXPECT_EQ(words(a)[ALBEDO], 0u);
    MaterialProperty *p;
    ASSERT_TRUE(material_find_property(r, a, "albedo", nullptr, &p));
    EXPECT_EQ(p->value.tex.texture.id, 0u);
    EXPECT_EQ(rec(a)->binding_id, rec(b)->binding_id);
    ASSERT_TRUE(material_find_property(r, b, "albedo", nullptr, &p));
    // a and b were never flushed, so they have separate records and this edit reaches b alone.
    // Neither has a texture, which leaves the default code as the difference between the hashes.
    p->default_texture = 3;
    EXPECT_NE(material_binding_hash(rec(a)), material_binding_hash(rec(b)));
    // Both properties were set to no texture above, so no material still refers to t when it is
    // destroyed.
    gpu_destroy_texture(t);
    gpu_destroy_texture(cube);
}

TEST_F(MaterialTest, feature_outputs_bind_into_matching_texture_properties)
{
    make();
    RendererFeatureDesc fd{};
    fd.name = "ao";
    fd.outputs[0] = RendererFeatureOutput{"albedo", 0, 3};
    // The feature is added before the material is created, so creation already finds an output
    // named albedo and binds its default in place of the property's own.
    ASSERT_NE(renderer_add_feature(r, &fd), 0u);
    MaterialHandle a = create();
    flush(2);
    ASSERT_TRUE(rec(a)->in_map);
    // Nothing published yet: the output's black default.
    EXPECT_EQ(words(a)[ALBEDO], gpu_get_descriptor_index(r->default_2d[3]));
    // The rebind changes a record that has settled and sits in the map. Its binding hash, content
    // hash and map entry must all move with it, or later equal materials would search under the
    // wrong key.
    renderer_rebind_feature_output(r, fnv1a32("albedo"), 0, r->default_2d[4]);
    EXPECT_EQ(words(a)[ALBEDO], gpu_get_descriptor_index(r->default_2d[4]));
    EXPECT_EQ(rec(a)->binding_id, material_binding_hash(rec(a)));
    EXPECT_TRUE(rec(a)->in_map);
    EXPECT_EQ(rec(a)->content_hash, material_content_hash(r, rec(a)));
    // Generation 0: the property's own default.
    renderer_rebind_feature_output(r, fnv1a32("albedo"), 0, GpuTexture{0});
    EXPECT_EQ(words(a)[ALBEDO], gpu_get_descriptor_index(r->default_2d[0]));
}

TEST_F(MaterialTest, a_published_output_reaches_materials_until_its_feature_goes)
{
    make();
    RendererFeatureDesc fd{};
    fd.name = "ao";
    fd.outputs[0] = RendererFeatureOutput{"albedo", 0, 3};
    RendererFeatureHandle h = renderer_add_feature(r, &fd);
    MaterialHandle a = create();
    renderer_update_feature_activity(r);
    renderer_feature_publish(r, h, "albedo", r->default_2d[4]);
    renderer_update_feature_outputs(r);
    EXPECT_EQ(words(a)[ALBEDO], gpu_get_descriptor_index(r->default_2d[4]));
    // The removed feature's texture may be freed and its slot reused: the material must not keep it.
    renderer_remove_feature(r, h);
    MaterialProperty *p;
    ASSERT_TRUE(material_find_property(r, a, "albedo", nullptr, &p));
    EXPECT_EQ(p->value.tex.texture.id, r->default_2d[0].id) << "the binding's own fill, not the output's";
    EXPECT_EQ(words(a)[ALBEDO], gpu_get_descriptor_index(r->default_2d[0]));
    EXPECT_EQ(rec(a)->binding_id, material_binding_hash(rec(a)));
}

TEST_F(MaterialTest, the_material_buffer_holds_what_was_set)
{
    make();
    MaterialHandle a = create();
    flush(1);
    const ColorF32 c{1.0f, 0.0f, 0.0f, 0.5f};
    const vec4 off{1.5f, -2.0f, 3.0f, 4.0f};
    material_set_color4(r, a, "tint", &c);
    material_set_float(r, a, "rough", 0.25f);
    material_set_uint(r, a, "count", 9);
    material_set_vec4_array(r, a, "offsets", 1, &off);
    RendererMaterial *m = rec(a);
    // A copy of the CPU side, taken before the upload, to compare with what the GPU hands back.
    std::vector<u32> want(words(a), words(a) + m->buffer_view.count);

    GpuBufferDesc bd{};
    bd.type = GPU_BUFFER_STORAGE;
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.size = 4 * m->buffer_view.count;
    bd.allow_readback = 1;
    bd.label = "material readback";
    GpuBuffer rb = gpu_make_buffer(&bd);
    gpu_begin_frame();
    // The staged words must be uploaded before the copy is recorded, or the copy would read the
    // buffer's older content.
    gpu_staged_buffer_flush(&r->materials->buffer);
    // Slice positions are in words and copies are in bytes, hence the factor of 4, widened to 64
    // bits before multiplying.
    gpu_copy_buffer(rb, 0, r->materials->buffer.gpu, 4ull * m->buffer_view.first, bd.size);
    gpu_queue_buffer_read(rb);
    gpu_end_frame();
    std::vector<u32> got(want.size());
    bool landed = false;
    // A read may not be ready straight after the wait, so up to four tries are made with a frame
    // run after each miss.
    for (u32 i = 0; i < 4 && !landed; i++) {
        gpu_wait_idle();
        landed = gpu_get_buffer_read(rb, 0, got.data(), bd.size);
        if (!landed) frames(1);
    }
    ASSERT_TRUE(landed);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got[COUNT], 9u);
    f32 third;
    memcpy(&third, &got[OFFSETS + 6], 4);
    // Word 14 is 8 for the start of offsets, 4 to skip element 0 and 2 for z, which was set to
    // 3.0.
    EXPECT_EQ(third, 3.0f);
    MaterialPipelineState s;
    renderer_material_pipeline_state(&s, r, a);
    EXPECT_TRUE(s.found);
    gpu_wait_idle();
    wait_for_pipelines();
    // The state is a snapshot, so it has to be asked for again once the compile has finished.
    renderer_material_pipeline_state(&s, r, a);
    EXPECT_EQ(s.status, 1u);
    gpu_destroy_buffer(rb);
}

// ---- Keywords, pipeline records, quality. ----

TEST(MaterialKeywords, lists_sort_hash_and_name_their_cooked_files)
{
    Arena *arena = arena_create(JX_MB(1), JX_KB(64), __FILE__, __LINE__);
    Allocator a;
    arena_allocator(&a, arena);
    const char *list[8];
    u32 n = material_keywords_add_renderer(list, 0, 1, 0, 0, &a);
    n = material_keywords_add_multiview(list, n, 1, &a);
    ASSERT_EQ(n, 2u);
    // The multiview keyword was added second but comes first: the adders keep the list sorted. The
    // hash of the names joined by | is then the same whatever order they were added in.
    EXPECT_STREQ(list[0], "JX_MULTIVIEW");
    EXPECT_STREQ(list[1], "JX_RENDERER_GBUFFER");
    EXPECT_EQ(material_keywords_hash(list, n), fnv1a64("JX_MULTIVIEW|JX_RENDERER_GBUFFER"));
    // An empty list gives key 0 and not the hash of an empty text, and key 0 is what leaves the
    // suffix out of the cooked file name below.
    EXPECT_EQ(material_keywords_hash(list, 0), 0u);
    EXPECT_STREQ(renderer_cooked_shader_path("lit", 0, &a), "cooked/shaders/lit_vulkan.jxa");
    EXPECT_STREQ(renderer_cooked_shader_path("lit", 0xABCull, &a), "cooked/shaders/lit_abc_vulkan.jxa");

    // Starting again from 0 throws away the earlier list. Adding the same keyword twice then
    // leaves two entries, so the adders do not look for repeats.
    n = material_keywords_add_motion(list, 0, 0, &a);
    n = material_keywords_add_motion(list, n, 0, &a);
    EXPECT_EQ(n, 2u);
    // The gbuffer path never takes an alpha-coverage keyword.
    EXPECT_EQ(material_keywords_add_alpha_coverage(list, n, 1, 1, &a), n);
    n = material_keywords_add_alpha_coverage(list, n, 0, 2, &a);
    EXPECT_TRUE(material_keywords_contains(list, n, "JX_RENDERER_ALPHA_COVERAGE_MASK"));

    arena_destroy(arena);
}

// Keyword entries and drops whose strings live in one buffer after them, as in a cooked blob.
struct KeywordFixture {
    MaterialKeywordBlob entries[4];
    MaterialQualityDropBlob drops[1];
    char text[128];
    u32 used = 0;
    // The offset is counted from the StringBlob's own address, so a string must stay at the same
    // distance from text. The terminator is stored but left out of len. Callers keep the total
    // within 128 bytes; the test below uses 40.
    void put(StringBlob *s, const char *v)
    {
        u32 n = (u32)strlen(v);
        memcpy(text + used, v, n + 1);
        s->offset = (i32)((const char *)(text + used) - (const char *)s);
        s->len = n;
        used += n + 1;
    }
};

TEST(MaterialKeywords, asset_keywords_keep_repeats_and_drop_by_name_alone)
{
    Arena *arena = arena_create(JX_MB(1), JX_KB(64), __FILE__, __LINE__);
    Allocator a;
    arena_allocator(&a, arena);
    KeywordFixture k{};
    // A name and value join as SHADOWS_SOFT, an empty value leaves the bare name, and an entry
    // without a name is skipped. Four entries therefore give three keywords.
    const char *pairs[4][2] = {{"SHADOWS", "SOFT"}, {"FOG", ""}, {"FOG", ""}, {"", "IGNORED"}};
    for (u32 i = 0; i < 4; i++) {
        k.put(&k.entries[i].name, pairs[i][0]);
        k.put(&k.entries[i].value, pairs[i][1]);
    }
    k.put(&k.drops[0].keyword, "SHADOWS");
    k.drops[0].below = RENDERER_QUALITY_HIGH;
    const char *out[4];
    u32 n = material_keywords_from_blob(k.entries, 4, out, &a);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(out[0], "FOG");
    EXPECT_STREQ(out[1], "FOG");
    EXPECT_STREQ(out[2], "SHADOWS_SOFT");
    // The drop names only SHADOWS, yet it removes SHADOWS_SOFT, because it is matched against the
    // entry's name and not the joined keyword. At level 0, below HIGH, its mask bit is set and the
    // two FOG entries remain.
    n = material_keywords_for_quality(k.entries, 4, k.drops, 1, material_quality_drop_mask(k.drops, 1, 0), out, &a);
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(material_keywords_contains(out, n, "SHADOWS_SOFT"));
    arena_destroy(arena);
}

TEST(MaterialKeywords, drops_apply_below_their_level)
{
    auto drops = [](std::vector<i32> below) {
        std::vector<MaterialQualityDropBlob> d(below.size());
        for (u64 i = 0; i < below.size(); i++) d[i].below = below[i];
        return d;
    };
    // Bit i of a mask is set when the level lies under drop i's below. With HIGH and ULTRA, LOW
    // and MEDIUM lose both (3), HIGH loses the second (2) and ULTRA none. The variants value has a
    // bit for each level whose nonzero mask has not appeared at a lower one: LOW and HIGH, so 1 +
    // 4 = 5.
    struct Case {
        std::vector<i32> below;
        u32 masks[4];  // LOW .. ULTRA
        u32 variants;
    } cases[] = {
        {{RENDERER_QUALITY_HIGH}, {1, 1, 0, 0}, 1},                          // LOW only; MEDIUM reuses it
        {{RENDERER_QUALITY_HIGH, RENDERER_QUALITY_ULTRA}, {3, 3, 2, 0}, 5},  // LOW and HIGH
        {{RENDERER_QUALITY_MEDIUM, RENDERER_QUALITY_HIGH}, {3, 2, 0, 0}, 3},
        {{RENDERER_QUALITY_ULTRA, RENDERER_QUALITY_ULTRA}, {3, 3, 3, 0}, 1},
        {{}, {0, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        std::vector<MaterialQualityDropBlob> d = drops(c.below);
        for (u32 q = 0; q < 4; q++) EXPECT_EQ(material_quality_drop_mask(d.data(), (u32)d.size(), q), c.masks[q]) << q;
        EXPECT_EQ(material_quality_variant_mask(d.data(), (u32)d.size()), c.variants);
    }
}

TEST_F(MaterialTest, pipeline_records_are_shared_by_name_variant_and_state)
{
    make();
    LogWatch log;
    MaterialDesc m = desc();
    GpuPipelineDesc d = m.pipeline;
    // The same name, variant and state give back the existing record's index. Each call below
    // changes one input and must get a different one.
    u32 first = renderer_make_material_pipeline(r, 1, 2, &d, &d, 0, &m, false, nullptr);
    EXPECT_EQ(renderer_make_material_pipeline(r, 1, 2, &d, &d, 0, &m, false, nullptr), first);
    EXPECT_NE(renderer_make_material_pipeline(r, 1, 3, &d, &d, 0, &m, false, nullptr), first);
    EXPECT_NE(renderer_make_material_pipeline(r, 1, 2, &d, &d, 1, &m, false, nullptr), first);
    GpuPipelineDesc biased = d;
    biased.depth_bias = 0.5f;
    EXPECT_NE(renderer_make_material_pipeline(r, 1, 2, &biased, &biased, 0, &m, false, nullptr), first);

    GpuPipelineDesc wide{};
    wide.name = "wide";
    // One more than the floor of 8. This is only logged and creation goes on, whereas too many
    // uniform blocks stops the program.
    wide.srv_buffer_count = 9;
    for (u32 i = 0; i < 9; i++) wide.srv_buffers[i] = GpuStructuredBufferDesc{GPU_STAGE_VERTEX, i, 1, 4, i + 1};
    renderer_make_material_pipeline(r, 9, 0, &wide, &wide, 0, &m, false, nullptr);
    EXPECT_EQ(log.count("shader wide binds 9 vertex-stage SSBOs; WebGPU floor is 8"), 1u);
}

TEST_F(MaterialDeathTest, a_thirteenth_uniform_block_stops)
{
    make();
    MaterialDesc m = desc();
    GpuPipelineDesc d{};
    d.uniform_block_count = 13;
    EXPECT_DEATH(renderer_make_material_pipeline(r, 1, 0, &d, &d, 0, &m, false, nullptr),
                 literal_regex("renderer: 13 uniform blocks, max 12"));
}

TEST_F(MaterialTest, level_four_takes_the_high_pipelines_once_compiled)
{
    make();
    MaterialHandle a = create();
    MaterialDesc m = desc();
    GpuPipelineDesc d = m.pipeline;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.compile_async = 1;
    renderer_resolve_pipeline_blocks(r, &m, &d);
    u32 high = renderer_make_material_pipeline(r, 7, 7, &d, &d, 0, &m, true, nullptr);
    RendererMaterial *w = renderer_material_for_write(r, a);
    w->quality_pipeline[RENDERER_QUALITY_HIGH] = high;
    // The value after the last real level has no pipelines of its own, so it uses those of HIGH,
    // and switched_quality records HIGH instead of the raw setting.
    r->quality = RENDERER_QUALITY_COUNT;
    // The pipeline compiles asynchronously, so the wait comes before the switch that needs it
    // finished.
    wait_for_pipelines();
    renderer_apply_material_quality(r);
    EXPECT_EQ(rec(a)->pipeline_index, high);
    EXPECT_EQ(rec(a)->mat.pipeline.id, r->materials->pipelines[high].pipeline.id);
    EXPECT_EQ(r->materials->switched_quality, (u32)RENDERER_QUALITY_HIGH);
    // A failed pipeline keeps the material where it was.
    u32 broken = renderer_make_material_pipeline(r, 8, 8, &d, &d, 0, &m, false, nullptr);
    rec(a)->quality_pipeline[RENDERER_QUALITY_LOW] = broken;
    r->quality = RENDERER_QUALITY_LOW;
    renderer_apply_material_quality(r);
    EXPECT_EQ(rec(a)->pipeline_index, high);
}

TEST_F(MaterialTest, an_equal_lod_fade_test_becomes_greater_equal_with_depth_writes)
{
    make();
    MaterialDesc m = desc();
    m.lod_fade_variant = jx_embedded_standard_static_forward_mono();
    // An EQUAL test without depth writes draws only where the same depth is already stored. The
    // fade pipeline gets GREATER_EQUAL and writes its own depth instead.
    m.pipeline.depth_compare = GPU_COMPARE_EQUAL;
    m.pipeline.depth_write = 0;
    MaterialHandle a = renderer_create_material(r, &m);
    u32 fade = rec(a)->lod_fade_pipeline_index;
    ASSERT_NE(fade, (u32)MATERIAL_NONE);
    const MaterialPipelineRecord *p = &r->materials->pipelines[fade];
    EXPECT_EQ(p->depth_compare, (u32)GPU_COMPARE_GREATER_EQUAL);
    EXPECT_EQ(p->depth_write, 1u);
    EXPECT_EQ(p->variant_key, fnv1a64("JX_RENDERER_LOD_FADE"));
    // The material has no variants per quality level, so all four levels point at the one fade
    // pipeline.
    for (u32 q = 0; q < 4; q++) EXPECT_EQ(rec(a)->quality_fade_pipeline[q], fade);
    // Lets pending compiles finish before the fixture is torn down.
    wait_for_pipelines();
}

}  // namespace
