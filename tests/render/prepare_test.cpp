// Frame prepare on lavapipe over test lanes: the merged buckets, instance words, transparent
// order and shadow words of a mixed scene must not depend on the lane count; LOD hysteresis,
// transform uploads, mirrored instances, instance batches and the ceilings.
#include "model_fixture.h"
#include "support/lanes.h"
#include "support/log_watch.h"
#include "support/shadow_provider.h"

#include <algorithm>
#include <math.h>

namespace {

// Fixture for frame prepare. A test calls build, creates its materials and instances, runs frame,
// and then reads the merged results through ps. A test that needs several setups calls release_all
// between builds.
class Prepare : public ModelTest {
  protected:
    void TearDown() override
    {
        release_all();
        ModelTest::TearDown();
    }
    // Tears down in the reverse order of build: prepare, then models, then the renderer they live
    // in. Clearing r makes a second call do nothing, so a test may release early and TearDown can
    // still call this.
    void release_all()
    {
        if (!r) return;
        renderer_prepare_shutdown(r);
        renderer_models_shutdown(r);
        renderer_fixture_destroy(r);
        r = nullptr;
    }
    void build(RendererModelsDesc m = {}, RendererPrepareDesc p = {}, u32 shadows = 1)
    {
        // Zero means not set, so a test can give one ceiling and get usable values for these
        // three. max_batch_instances gets no default here: left at 0, batching stays off.
        if (!m.max_submesh_instances) m.max_submesh_instances = 8192;
        if (!m.max_transform_records) m.max_transform_records = 8192;
        if (!m.max_model_instances) m.max_model_instances = 64;
        make(m, nullptr, shadows);
        renderer_prepare_init(r, &p);
        // ps belongs to the renderer and is fetched again on each build, because the previous one
        // went away with release_all.
        ps = r->prepare;
        r->output_width = 1280;
        r->output_height = 720;
        // Without shadows there is neither a light nor a provider, which suits tests that count
        // just the view's words.
        if (shadows) {
            RendererDirectionalLight light{};
            light.direction = v3{0, -1, 0};
            light.cast_shadows = 1;
            renderer_set_directional_lights(r, &light, 1);
            test_shadow_provider_add(r, &provider);
        }
        // The camera sits at z 20 and looks down towards negative z. Instances at z -10 or -20
        // near the axis are in view, while z 60 or 80 is behind it; several tests rely on this.
        CameraDesc cd{};
        cd.position = v3{0, 10, 20};
        cd.target = v3{0, 0, -50};
        camera_init(&camera, &cd);
        camera_update(&camera, 1280, 720);
    }
    // Each lane makes the same renderer_prepare_frame call with the same camera, and the lanes
    // share the work inside it. One lane gives the serial result.
    void frame(u32 lanes = 1)
    {
        Barrier b{};
        run_lanes(lanes, lanes, &b, nullptr, [&](ThreadContext *) { renderer_prepare_frame(r, &camera); });
    }
    u64 grid(u32 n, f32 size = 1.0f)
    {
        GridMesh g(n, size);
        SubMeshDesc d = g.desc();
        return renderer_upload_submesh(r, &d);
    }
    // Sets submesh, material and transform over whatever d held; shadow flags and sort bias pass
    // through. A scale with an odd number of negative axes makes the instance mirrored.
    u64 place(u64 submesh, MaterialHandle m, v3 at, v3 scale = {1, 1, 1}, SubMeshInstanceDesc d = {})
    {
        d.submesh = submesh;
        d.material = m;
        d.transform = LocalTransform{at, {0, 0, 0, 1}, scale};
        return renderer_instantiate_submesh(r, &d, nullptr);
    }
    // A material with extra passes (pipelines and orders given; transparent ones draw in seq order).
    MaterialHandle passes(u32 words, b32 transparent, std::vector<std::pair<u32, i32>> extra, std::vector<u8> seq = {})
    {
        MaterialHandle h = material(words, transparent);
        // The extra passes are written straight into the finished material record, as pairs of
        // pipeline and order. The tests do this before placing instances with the material.
        RendererMaterial *m = renderer_material_record(r, h);
        m->extra_pass_count = (u32)extra.size();
        for (u32 i = 0; i < extra.size(); i++) {
            m->extra_pipeline[i] = extra[i].first;
            m->extra_order[i] = extra[i].second;
        }
        for (u32 i = 0; i < seq.size(); i++) m->transparent_pass_seq[i] = seq[i];
        return h;
    }
    // A model of the given submeshes, one mesh each, made the way an upload makes one.
    u64 model_of(std::vector<u64> subs)
    {
        RendererModel m{};
        m.meshes.owner = &r->allocator;
        // The bounds start inside out, so the first submesh replaces both corners and later ones
        // extend them. With an empty list they would stay inverted.
        m.bounds = aabb{{3e38f, 3e38f, 3e38f}, {-3e38f, -3e38f, -3e38f}};
        for (u64 s : subs) {
            RendererModelMesh *row = renderer_list_push(&m.meshes);
            row->submeshes.owner = &r->allocator;
            *renderer_list_push(&row->submeshes) = s;
            row->attach_joint = -1;
            const GeometryRange &g = renderer_get_submesh(r, s)->range;
            m.bounds.min = v3{fminf(m.bounds.min.x, g.aabb_min.x), fminf(m.bounds.min.y, g.aabb_min.y),
                              fminf(m.bounds.min.z, g.aabb_min.z)};
            m.bounds.max = v3{fmaxf(m.bounds.max.x, g.aabb_max.x), fmaxf(m.bounds.max.y, g.aabb_max.y),
                              fmaxf(m.bounds.max.z, g.aabb_max.z)};
        }
        return handle_array_insert(&ms->models, m);
    }
    u64 model_instance(u64 model, v3 at, f32 cull = 0)
    {
        ModelInstanceDesc d{};
        d.model = model;
        d.transform = LocalTransform{at, {0, 0, 0, 1}, {1, 1, 1}};
        d.cull_size = cull;
        return model_instantiate(r, &d);
    }
    // The opaque words come first and the transparent ones follow in the same buffer, hence the
    // summed length. The result is a copy and keeps its values when a later frame rewrites the
    // buffer.
    std::vector<u32> words() const
    {
        const u32 *w = (const u32 *)gpu_stream_buffer_ptr(&ps->instance_indices);
        return std::vector<u32>(w, w + ps->opaque_words + ps->transparent.count);
    }
    // Finds a bucket by geometry and pipeline. A mirrored copy has its own first index, so the
    // plain and reversed halves of a draw can be counted apart. Returns 0 when there is no such
    // bucket, and the first match when materials share both values.
    u32 bucket_words(u32 first, u32 pipeline) const
    {
        for (u32 i = 0; i < ps->merged.count; i++)
            if (ps->merged.items[i].first_index == first && ps->merged.items[i].pipeline == pipeline)
                return ps->merged.items[i].instance_count;
        return 0;
    }

    RendererPrepareState *ps = nullptr;
    TestShadowProvider provider;
    Camera camera{};
};

// Everything the draw step reads, flattened field by field (no padding bytes).
std::vector<u64> snapshot(const RendererPrepareState *ps)
{
    std::vector<u64> out;
    for (u32 i = 0; i < ps->merged.count; i++) {
        const MergedBucket &b = ps->merged.items[i];
        // order can be negative. Going through u32 turns -1 into 4294967295 instead of a
        // sign-extended 64 bit value.
        for (u64 v : {(u64)b.pipeline, (u64)b.first_index, (u64)b.index_count, b.material, (u64)b.offset,
                      (u64)b.instance_count, (u64)(u32)b.order, (u64)b.kind, b.binding_id})
            out.push_back(v);
    }
    // The stream buffer accessor takes a non-const pointer, so the cast drops const for reading
    // alone.
    const u32 *w = (const u32 *)gpu_stream_buffer_ptr((GpuStreamBuffer *)&ps->instance_indices);
    for (u32 i = 0; i < ps->opaque_words + ps->transparent.count; i++) out.push_back(w[i]);
    for (u32 i = 0; i < ps->transparent.count; i++) out.push_back(ps->transparent_order.items[i]);
    for (u32 i = 0; i < ps->merged_shadows.count; i++) {
        const MergedShadowBucket &b = ps->merged_shadows.items[i];
        for (u64 v : {(u64)b.first_index, (u64)b.index_count, (u64)b.pipeline, (u64)b.is_static, (u64)b.offset,
                      (u64)b.instance_count, b.material, b.binding_id})
            out.push_back(v);
    }
    const u32 *s = (const u32 *)gpu_stream_buffer_ptr((GpuStreamBuffer *)&ps->shadow_indices);
    for (u32 i = 0; i < ps->shadow_words; i++) out.push_back(s[i]);
    return out;
}

TEST_F(Prepare, a_mixed_scene_merges_to_the_same_bytes_on_one_two_and_eight_lanes)
{
    std::vector<u64> reference;
    // The renderer is rebuilt for each lane count and the same calls are repeated in the same
    // order, so handles and slots match between runs. The single-lane run comes first and becomes
    // the reference.
    for (u32 lanes : {1u, 2u, 8u}) {
        RendererModelsDesc m{};
        m.max_batch_instances = 64;
        RendererPrepareDesc p{};
        p.max_transparent_instances = 8192;
        build(m, p);
        provider.keep = 1; // cascade 0 is cached: static casters leave it, dynamic ones mark rectangles
        const MaterialHandle opaque[3] = {material(4), material(5), material(6)};
        // One of the extra passes has order -1, below the main pass, so its bucket must come first
        // in the merged list.
        const MaterialHandle extra = passes(7, 0, {{7, -1}, {3, 2}});
        const MaterialHandle glass = material(8, 1);
        const MaterialHandle layered = passes(9, 1, {{11, 0}, {12, 0}}, {2, 0, 1});
        std::vector<u64> subs;
        for (u32 i = 0; i < 20; i++) subs.push_back(grid(1 + i % 4, 1.0f + 0.1f * (f32)i));
        u32 culled = 0;
        // The different divisors mix submesh, material, mirroring, shadow flags and culling in
        // many combinations. Every ninth instance is a static caster, and as 9 is a multiple of 3
        // it casts a shadow too. The sort bias runs from -2 to 2.
        for (u32 i = 0; i < 5000; i++) {
            const MaterialHandle mats[7] = {opaque[0], opaque[1], opaque[2], extra, glass, layered, opaque[0]};
            SubMeshInstanceDesc d{};
            d.casts_shadow = i % 3 == 0;
            d.static_shadow = i % 9 == 0;
            d.sort_bias = (i16)(i % 5) - 2;
            // Rows of 100 instances: x runs from -50 to 49 and z from -5 back to -103.
            v3 at{(f32)(i % 100) - 50.0f, 0, -(f32)(i / 100) * 2.0f - 5.0f};
            if (i % 13 == 0) {
                at.z = 60; // behind the camera
                culled++;
            }
            place(subs[i % 20], mats[i % 7], at, i % 11 == 0 ? v3{-1, 1, 1} : v3{1, 1, 1}, d);
        }
        // Model instances with a coarser LOD row and a cull size.
        const u64 model = model_of({subs[3], subs[7]});
        const u64 coarse = model_of({subs[0]});
        // The ten models recede from z -10 to z -190, so the farther ones have reason to leave row
        // 0.
        for (u32 k = 0; k < 10; k++) {
            const u64 mi = model_instance(model, v3{(f32)k * 5.0f - 25.0f, 1, -10.0f - 20.0f * (f32)k}, 0.02f);
            model_add_lod_row(r, mi, coarse, 0.3f);
        }
        // Two batches, the first with mirrored copies.
        InstanceBatchDesc bd{subs[5], opaque[1], 10, 1, 0, 0, 0};
        const u64 b1 = renderer_create_instance_batch(r, &bd);
        bd = InstanceBatchDesc{subs[6], extra, 20, 1, 2, 0, 0};
        const u64 b2 = renderer_create_instance_batch(r, &bd);
        // The first batch takes entries 0 to 9 with the three mirrored ones. The second takes 3 to
        // 19, which is 17 plain ones, and so fills less than its capacity of 20.
        std::vector<LocalTransform> ts(20, LocalTransform{{0, 0, -10}, {0, 0, 0, 1}, {1, 1, 1}});
        for (u32 k = 0; k < 3; k++) ts[k].scale.x = -1;
        renderer_instance_batch_set_transforms(r, b1, 0, ts.data(), 10);
        renderer_instance_batch_set_count(r, b1, 10);
        renderer_instance_batch_set_transforms(r, b2, 0, ts.data() + 3, 17);
        renderer_instance_batch_set_count(r, b2, 17);

        frame(lanes);
        frame(lanes); // the second frame: copies made, countdowns running
        const std::vector<u64> snap = snapshot(ps);
        if (reference.empty()) {
            reference = snap;
            // Culled instances never reach a bucket.
            const std::vector<u32> w = words();
            // The loop's instances were created first, so a slot below 5000 is the loop index.
            // Slot 26, for example, is a multiple of 13 and was put behind the camera.
            u32 behind = 0;
            for (u32 slot : w)
                if (slot < 5000 && slot % 13 == 0) behind++;
            EXPECT_EQ(behind, 0u) << culled << " were behind the camera";
            // Sorted by (order, pipeline, binding id).
            for (u32 i = 1; i < ps->merged.count; i++) {
                const MergedBucket &a = ps->merged.items[i - 1], &b = ps->merged.items[i];
                // The last comparison allows equality, since buckets with the same order, pipeline
                // and binding id can still differ in geometry.
                EXPECT_TRUE(a.order < b.order ||
                            (a.order == b.order && (a.pipeline < b.pipeline ||
                                                    (a.pipeline == b.pipeline && a.binding_id <= b.binding_id))))
                    << i;
            }
            EXPECT_EQ(ps->merged.items[0].order, -1);
            EXPECT_GT(ps->opaque_words, 2500u);
            // Both the negatively scaled instances and the first batch need index copies with
            // reversed winding.
            EXPECT_GT(ms->geometry->reversed.count, 0u);
            u32 coarse_rows = 0;
            for (u32 k = 0; k < ms->model_instances.count; k++) coarse_rows += ms->model_instances.items[k].current_row != 0;
            EXPECT_GT(coarse_rows, 0u); // the far models switched row or were culled
            EXPECT_GT(ps->transparent.count, 0u);
            EXPECT_GT(ps->shadow_words, 0u);
        } else {
            // The comparison is exact and includes offsets and word order, so a merge that grouped
            // correctly but followed lane timing would fail.
            EXPECT_EQ(snap, reference) << lanes << " lanes";
        }
        release_all();
    }
}

// ---- LOD. ----

TEST(LodSelect, hysteresis_culling_and_margins)
{
    const f32 th[3] = {0, 0.5f, 0.2f}; // row 0 from 0.5 up, row 1 from 0.2 up, row 2 below
    // Three rows exist, so the value 3, one past the last, stands for culled in both current and
    // want.
    struct Case {
        u32 current;
        f32 lod, cull;
        f32 cull_size;
        u32 want;
    } cases[] = {
        {1, 0.51f, 1, 0, 1},   // finer row only past 5 %
        {1, 0.53f, 1, 0, 0},
        {0, 0.49f, 1, 0, 1},   // coarser at once
        {2, 0.205f, 1, 0, 2},
        {2, 0.2101f * 1.05f, 1, 0, 1},
        {0, 0.6f, 0.009f, 0.01f, 3},  // below the cull size: culled
        {3, 0.6f, 0.0104f, 0.01f, 3}, // culled stays culled until 1.05 x
        {3, 0.6f, 0.0106f, 0.01f, 0},
    };
    // Going finer needs 5 % more than the threshold. From row 1 to row 0 that is 0.5 x 1.05 =
    // 0.525, so 0.51 stays and 0.53 switches. From row 2 it is 0.21, so 0.205 stays. A culled
    // model returns at 0.01 x 1.05 = 0.0105: 0.0104 is too small, 0.0106 is enough. Without this
    // gap a value near a threshold would flip rows from frame to frame.
    for (const Case &c : cases)
        EXPECT_EQ(renderer_lod_select(th, 3, c.cull_size, c.current, c.lod, c.cull), c.want)
            << c.current << " " << c.lod << " " << c.cull;
    // One row and no cull size leave nothing to choose, whatever the metrics are.
    EXPECT_EQ(renderer_lod_select(th, 1, 0, 0, 100, 100), 0u);
    EXPECT_EQ(renderer_lod_margin(th, 1, 0, 0, 10, 1, 1), 3.4028235e38f); // nothing can change
}

TEST_F(Prepare, a_still_camera_reevaluates_nothing_and_a_one_row_model_never)
{
    build();
    const MaterialHandle m = material();
    const u64 a = grid(2), b = grid(1);
    const u64 two = model_of({a}), one = model_of({a});
    const u64 lod = model_instance(two, v3{0, 0, -20});
    model_add_lod_row(r, lod, model_of({b}), 0.3f);
    const u64 single = model_instance(one, v3{3, 0, -20});
    (void)m;
    frame();
    // 1e300 marks a model that needs no further evaluation: it has one row and no cull size.
    EXPECT_EQ(model_lod_value(r, single), 1e300);
    // The two-row model gets a finite positive value instead, so a camera that moves far enough
    // can make it choose again.
    const f64 key = model_lod_value(r, lod);
    EXPECT_GT(key, 0.0);
    EXPECT_LT(key, 1e300);
    // Not re-evaluated: a row written behind its back stays.
    RendererModelInstance *mi = model_get_instance(r, lod);
    const u32 row = mi->current_row;
    // 7 is no real row, as the model has two. An evaluation would replace it, so finding it after
    // two frames proves there was none.
    mi->current_row = 7;
    frame();
    frame();
    EXPECT_EQ(mi->current_row, 7u);
    EXPECT_EQ(model_lod_value(r, lod), key);
    // The real row goes back before teardown, so that nothing there meets an index past the two
    // rows.
    mi->current_row = row;
}

TEST_F(Prepare, a_moved_model_outside_every_view_keeps_asking)
{
    build({}, {}, 0);
    // The small cull size gives this one-row model something to decide, so it is not dismissed
    // like a model with nothing to choose.
    const u64 mi = model_instance(model_of({grid(2)}), v3{0, 0, -20}, 0.001f);
    frame();
    // The first move out of view is carried out: the old box was still in view.
    const LocalTransform behind{{0, 0, 80}, {0, 0, 0, 1}, {1, 1, 1}};
    model_set_transform(r, mi, &behind);
    frame();
    // The change flag is cleared once the move has been carried out.
    EXPECT_EQ(model_get_instance(r, mi)->transform_changed, 0u);
    const LocalTransform further{{0, 0, 90}, {0, 0, 0, 1}, {1, 1, 1}};
    model_set_transform(r, mi, &further);
    // Now both the box it leaves and the box it enters are behind the camera, so the move is put
    // off. The flag stays set and the value stays -1, which keeps the model under evaluation until
    // it can come into view.
    for (u32 f = 0; f < 3; f++) {
        frame();
        EXPECT_EQ(model_lod_value(r, mi), -1.0) << f;
        EXPECT_NE(model_get_instance(r, mi)->transform_changed, 0u);
    }
}

TEST_F(Prepare, cascades_that_pick_a_coarser_row_draw_it_into_shadows_only)
{
    build();
    const u64 fine = model_of({grid(2)}), coarse = model_of({grid(1)});
    ModelInstanceDesc d{};
    d.model = fine;
    d.transform = LocalTransform{{0, 0, -20}, {0, 0, 0, 1}, {1, 1, 1}};
    d.casts_shadow = 1;
    const u64 mi = model_instantiate(r, &d);
    // The view's metric is about 0.03 and every cascade's about 0.005: the view keeps row 0,
    // the cascades take row 1.
    model_add_lod_row(r, mi, coarse, 0.01f);
    frame();
    const RendererModelInstance *m = model_get_instance(r, mi);
    ASSERT_EQ(m->current_row, 0u);
    EXPECT_TRUE(m->lod_active);
    // Row 0 is the fine model and row 1 the coarse one; each has one entry with one instance.
    const u64 near = m->rows[0].entries[0].instances[0], far = m->rows[1].entries[0].instances[0];
    EXPECT_EQ(renderer_get_instance_record(r, near)->lod_cascades, 0); // no second shadow from the view's row
    // 0x8F is the default mask 15, one bit for each of the four cascades, plus bit 7. The row
    // hidden from the view thus differs from a plain caster with the default mask.
    EXPECT_EQ(renderer_get_instance_record(r, far)->lod_cascades, 0x8F);
    const std::vector<u32> w = words();
    // The view draws the fine row alone, although the coarse row is live for the shadows.
    EXPECT_EQ(w, std::vector<u32>{handle_slot(near)});
    const u32 *sw = (const u32 *)gpu_stream_buffer_ptr(&ps->shadow_indices);
    std::vector<u32> shadow(sw, sw + ps->shadow_words);
    std::vector<u32> want;
    // A shadow word is the slot shifted left by 4 with the cascade in the low bits: slot 5 in
    // cascade 2 gives 5 x 16 + 2 = 82. One caster in four cascades makes four words.
    for (u32 c = 0; c < 4; c++) want.push_back(handle_slot(far) << 4 | c);
    EXPECT_EQ(shadow, want);
    // Hidden, the model gives the rows back their default masks.
    model_set_visible(r, mi, 0);
    frame();
    EXPECT_EQ(renderer_get_instance_record(r, far)->lod_cascades, 15);
    EXPECT_FALSE(model_get_instance(r, mi)->lod_active);
}

// A LOD change with the fade on draws both rows for a while: the new row fades in and the old one
// out with the material's fade pipeline, their draw records carrying the fade; then the old row
// hides and both records read whole again. With the fade off, or a material that cannot fade,
// the rows swap at once.
TEST_F(Prepare, a_lod_change_cross_fades_the_rows_when_the_fade_is_on)
{
    struct Case {
        const char *name;
        u32 switch_on;
        bool fade_variant;
        bool fades;
    };
    const Case cases[] = {
        {"fade on", 1, true, true},
        {"fade off", 0, true, false},
        {"a material without a fade pipeline", 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build({}, {}, 0);
        // Set for all quality levels, so the result does not depend on which one is active.
        for (u32 q = 0; q < RENDERER_QUALITY_COUNT; q++) r->lod_fade[q] = c.switch_on;
        MaterialDesc md{};
        ShaderPipelineStateBlob state{GPU_CULL_BACK, 1, 1, 0};
        renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), "standard", &state, &md.pipeline);
        md.material_data_size = 4;
        // The fade variant reuses the same shader. The test needs a second pipeline index to tell
        // the fade draws apart, not a different picture.
        if (c.fade_variant) md.lod_fade_variant = jx_embedded_standard_static_forward_mono();
        const MaterialHandle m = renderer_create_material(r, &md);
        const RendererMaterial *mat = renderer_material_record(r, m);
        const u32 base = mat->pipeline_index, fade = mat->lod_fade_pipeline_index;
        ASSERT_EQ(fade != MATERIAL_NONE, c.fade_variant);

        // Near the camera the fine row draws; moved away, the coarse one.
        const u64 mi = model_instance(model_of({grid(2)}), v3{0, 9, 17});
        model_add_lod_row(r, mi, model_of({grid(1)}), 0.3f);
        // Assigned after the coarse row was added, because the checks below expect both rows to
        // draw with this material.
        model_set_material(r, mi, m);
        frame();
        const RendererModelInstance *model = model_get_instance(r, mi);
        ASSERT_EQ(model->current_row, 0u);
        const u64 fine = model->rows[0].entries[0].instances[0], coarse = model->rows[1].entries[0].instances[0];
        // Two views of an instance: visible reads the flag that decides whether it is drawn,
        // record reads the flags prepared for the shader. The top 8 bits of the latter are the
        // fade, where 255 means whole.
        auto visible = [&](u64 h) { return (renderer_get_instance_record(r, h)->flags & INSTANCE_VISIBLE) != 0; };
        auto record = [&](u64 h) { return renderer_instance_data(r, handle_slot(h))->flags; };
        const LocalTransform away{{0, 0, -20}, {0, 0, 0, 1}, {1, 1, 1}};
        model_set_transform(r, mi, &away);
        frame();
        ASSERT_EQ(model->current_row, 1u);
        EXPECT_TRUE(visible(coarse));
        if (!c.fades) {
            EXPECT_FALSE(visible(fine));
            EXPECT_EQ(record(coarse) >> 24, 255u);
            EXPECT_EQ(ps->merged.count, 1u);
            EXPECT_EQ(ps->merged.items[0].pipeline, base);
            // continue skips the release at the end of the loop body, so this branch has to
            // release the renderer itself before the next build.
            release_all();
            continue;
        }
        // Both rows draw, through the fade pipeline, with complementary fades.
        EXPECT_TRUE(visible(fine));
        // The first frame of the fade already shows the new row a little: 15 of 255, with the old
        // row at 240. The two add up to 255, and the fade-out flag marks which one is leaving.
        EXPECT_EQ(record(coarse) >> 24, 15u);
        EXPECT_EQ(record(coarse) & INSTANCE_DATA_FADE_OUT, 0u);
        EXPECT_EQ(record(fine) >> 24, 240u);
        EXPECT_NE(record(fine) & INSTANCE_DATA_FADE_OUT, 0u);
        u32 drawn = 0;
        for (u32 i = 0; i < ps->merged.count; i++) {
            EXPECT_EQ(ps->merged.items[i].pipeline, fade);
            drawn += ps->merged.items[i].instance_count;
        }
        // One instance per row, however the rows are split into buckets.
        EXPECT_EQ(drawn, 2u);
        EXPECT_EQ(model_lod_value(r, mi), -1.0) << "re-evaluated each frame of the fade";
        // The fade climbs frame by frame, then the old row goes.
        u32 last = 15;
        // Fifteen more frames follow the first one. The coarse fade must rise in each, and the
        // fine one must give up the same amount so that the sum stays 255.
        for (u32 f = 1; f < 16; f++) {
            frame();
            EXPECT_GT(record(coarse) >> 24, last) << f;
            last = record(coarse) >> 24;
            EXPECT_EQ((record(fine) >> 24) + last, 255u) << f;
        }
        // One frame later the fade is over. The old row hides and its record is reset to whole,
        // otherwise it would come back half faded when next shown.
        frame();
        EXPECT_FALSE(visible(fine));
        EXPECT_EQ(record(coarse) >> 24, 255u);
        EXPECT_EQ(record(fine) >> 24, 255u);
        EXPECT_EQ(record(fine) & INSTANCE_DATA_FADE_OUT, 0u);
        EXPECT_EQ(renderer_get_instance_record(r, coarse)->lod_fade, 0u);
        ASSERT_EQ(ps->merged.count, 1u);
        EXPECT_EQ(ps->merged.items[0].pipeline, base);
        EXPECT_EQ(ps->merged.items[0].instance_count, 1u);
        // The value is positive again instead of -1, so the model is back to being evaluated on
        // demand.
        EXPECT_GT(model_lod_value(r, mi), 0.0);

        // A change back during a fade finishes it and fades the other way; hidden, the model
        // ends its fade at once.
        const LocalTransform near{{0, 9, 17}, {0, 0, 0, 1}, {1, 1, 1}};
        model_set_transform(r, mi, &near);
        frame();
        ASSERT_EQ(model->current_row, 0u);
        EXPECT_TRUE(visible(coarse));
        EXPECT_NE(record(coarse) & INSTANCE_DATA_FADE_OUT, 0u);
        // The model turns back after one frame of fading. The coarse row starts again at 15, which
        // shows that the running fade was finished first; reversed from where it stood, it would
        // be near 240.
        model_set_transform(r, mi, &away);
        frame();
        ASSERT_EQ(model->current_row, 1u);
        EXPECT_TRUE(visible(fine));
        EXPECT_NE(record(fine) & INSTANCE_DATA_FADE_OUT, 0u);
        EXPECT_EQ(record(coarse) >> 24, 15u);
        // Hiding must stop both rows in the same frame, the outgoing one included, and leave both
        // records whole for the next time the model is shown.
        model_set_visible(r, mi, 0);
        frame();
        EXPECT_FALSE(visible(fine));
        EXPECT_FALSE(visible(coarse));
        EXPECT_EQ(record(fine) >> 24, 255u);
        EXPECT_EQ(record(coarse) >> 24, 255u);
        release_all();
    }
}

TEST_F(Prepare, the_view_constants_follow_the_frame_camera_and_its_jitter)
{
    build({}, {}, 0);
    // The callback changes the projection it is handed and returns the offset. The checks below
    // look for both effects: the offset in r->jitter and the shifted matrix in the main view.
    r->jitter_fn = [](void *, mat4 *proj) {
        proj->m[8] += 0.001f;
        return v2{0.25f, -0.5f};
    };
    frame();
    EXPECT_EQ(r->jitter.x, 0.25f);
    // The camera's own projection has to stay free of jitter; the shift belongs to the renderer's
    // copy.
    EXPECT_EQ(r->main_view.proj.m[8], camera.proj.m[8] + 0.001f);
    EXPECT_EQ(memcmp(&r->scene_params.view_proj_unjittered, &camera.view_proj, sizeof(mat4)), 0);
    EXPECT_EQ(memcmp(&r->scene_params.prev_view_proj, &camera.view_proj, sizeof(mat4)), 0); // no history yet
    // Copied now because camera_update overwrites the matrix. The next frame must report this one,
    // without jitter, as its previous view.
    const mat4 before = camera.view_proj;
    camera.pos = v3{1, 10, 20};
    camera_update(&camera, 1280, 720);
    frame();
    EXPECT_EQ(memcmp(&r->scene_params.prev_view_proj, &before, sizeof(mat4)), 0);
    EXPECT_EQ(r->scene_params.camera_pos.x, 1.0f);
}

TEST_F(Prepare, static_casters_tell_the_cache_when_its_contents_change)
{
    build();
    SubMeshInstanceDesc d{};
    d.casts_shadow = 1;
    d.static_shadow = 1;
    const u64 h = place(grid(1), material(), v3{0, 0, -10}, v3{1, 1, 1}, d);
    provider.cascades = 1;
    provider.keep = 1; // a cache built without this caster
    frame();
    // The caster is in range of a kept cascade but was never drawn into it, so the cached contents
    // are out of date. The provider is told once, with mask 1 for cascade 0.
    EXPECT_EQ(provider.invalidated_cascades, std::vector<u32>{1});
    EXPECT_EQ(ps->merged_shadows.count, 0u); // kept cascades draw no static caster
    provider.keep = 0;
    provider.rebuild = 1;
    // The provider now redraws the cascade. The static caster gets its bucket, and last_cascades
    // notes that cascade 0 contains it.
    frame();
    ASSERT_EQ(ps->merged_shadows.count, 1u);
    EXPECT_EQ(ps->merged_shadows.items[0].is_static, 1u);
    EXPECT_EQ(renderer_get_instance_record(r, h)->last_cascades, 1);
    provider.keep = 1;
    provider.rebuild = 0;
    frame();
    EXPECT_EQ(provider.invalidated_cascades.size(), 1u); // recorded into the cache: nothing changed
    // Hiding it makes the cache wrong again, because the cached depth still holds its shadow.
    // last_cascades is what tells prepare which cascade to report.
    renderer_set_instance_visible(r, h, 0);
    frame();
    EXPECT_EQ(provider.invalidated_cascades, (std::vector<u32>{1, 1})); // gone from the cache
}

// ---- Transforms. ----

TEST_F(Prepare, a_change_is_written_four_times_without_history_and_until_still_with_it)
{
    for (u32 history : {0u, 1u}) {
        RendererModelsDesc m{};
        m.keep_previous = history;
        build(m, {}, 0);
        const u64 h = place(grid(1), material(), v3{0, 0, -10});
        const u32 offset = oa_offset(ms->instance_transform_word[handle_slot(h)]);
        // Points at the first word of this instance's transform. The loop puts a marker there
        // before each frame, and a frame that uploads the transform overwrites it.
        u32 *word = (u32 *)gpu_stream_buffer_ptr(&ms->transforms) + offset;
        std::vector<u32> written;
        for (u32 f = 0; f < 8; f++) {
            // With history the instance moves in frames 0, 1 and 2. The writes must go on after
            // the last move so that the previous transform can catch up with the current one.
            if (history && f < 3) {
                const LocalTransform t{{(f32)f, 0, -10}, {0, 0, 0, 1}, {1, 1, 1}};
                renderer_set_instance_transform(r, h, &t);
            }
            *word = 0xDEADBEEF;
            frame();
            written.push_back(*word != 0xDEADBEEF);
        }
        // Without history: created (changed) on frame 0, written on 0..3. With history: moved on
        // frames 0..2, then three frames more.
        const std::vector<u32> want = history ? std::vector<u32>{1, 1, 1, 1, 1, 1, 0, 0}
                                              : std::vector<u32>{1, 1, 1, 1, 0, 0, 0, 0};
        EXPECT_EQ(written, want) << "history " << history;
        release_all();
    }
}

// ---- Mirrors and batches. ----

TEST_F(Prepare, mirrored_instances_draw_from_a_copy_made_in_the_same_merge_once)
{
    build({}, {}, 0);
    const MaterialHandle m = material();
    const u64 sub = grid(2);
    // One instance is flipped along x and the other along y. Either flip reverses the winding, so
    // both can share a single reversed copy.
    place(sub, m, v3{-1, 0, -10}, v3{-1, 1, 1});
    place(sub, m, v3{1, 0, -10}, v3{1, -1, 1});
    // The copy is looked up by the first index of the original range.
    const u32 first = renderer_get_submesh(r, sub)->range.index_first;
    frame(2); // one instance per lane, both asking for the same copy
    EXPECT_EQ(ms->geometry->reversed.count, 1u);
    const u32 copy = geometry_pool_find_reversed(ms->geometry, first);
    ASSERT_NE(copy, GEOMETRY_NONE);
    ASSERT_EQ(ps->merged.count, 1u);
    // The bucket starts at the copy and holds both instances; neither draws from the original
    // indices.
    EXPECT_EQ(ps->merged.items[0].first_index, copy);
    EXPECT_EQ(ps->merged.items[0].instance_count, 2u);
}

// With its own winding under a mirror a draw is culled inside out, so a mirrored draw whose
// copy finds no room is left out: a lone opaque instance, a transparent one and a batch's
// member alike, while their unmirrored twins draw. With room again the copy is made and they
// all draw.
TEST_F(Prepare, a_mirrored_draw_without_room_for_its_copy_is_left_out_until_there_is)
{
    // The pool gets its own arena because it is created before the renderer and destroyed after
    // it.
    Arena *arena = arena_create(JX_MB(8), JX_KB(64), __FILE__, __LINE__);
    Allocator allocator;
    arena_allocator(&allocator, arena);
    GeometryPoolDesc small{};
    // Initial and reserved size are equal, so the index buffer cannot grow and can be filled
    // completely below.
    small.index_initial_bytes = small.index_reserve_bytes = JX_KB(16);
    GeometryPool *pool = geometry_pool_create(&small, &allocator);
    RendererModelsDesc m{};
    m.geometry = pool;
    m.max_batch_instances = 8;
    build(m, {}, 0);
    const MaterialHandle opaque = material(), glass = material(6, 1);
    const u64 sub = grid(2);
    const v3 mirror{-1, 1, 1};
    const u32 plain = handle_slot(place(sub, opaque, v3{-1, 0, -10}));
    const u32 mirrored = handle_slot(place(sub, opaque, v3{1, 0, -10}, mirror));
    const u32 clear = handle_slot(place(sub, glass, v3{-1, 1, -10}));
    const u32 clear_mirrored = handle_slot(place(sub, glass, v3{1, 1, -10}, mirror));
    // A batch of three whose middle member is mirrored, so one batch holds both kinds.
    InstanceBatchDesc bd{sub, opaque, 3, 0, 0, 0, 0};
    const u64 batch = renderer_create_instance_batch(r, &bd);
    ASSERT_NE(batch, 0u);
    std::vector<LocalTransform> ts(3, LocalTransform{{0, 0, -12}, {0, 0, 0, 1}, {1, 1, 1}});
    ts[1].scale = mirror;
    renderer_instance_batch_set_transforms(r, batch, 0, ts.data(), 3);
    renderer_instance_batch_set_count(r, batch, 3);
    // Members occupy consecutive slots from first_slot, which makes slot0 + 1 the mirrored one.
    const u32 slot0 = renderer_get_instance_batch(r, batch)->first_slot;

    GpuStagedBuffer *ib = &pool->indices;
    u32 at = 0;
    u64 filler = 0;
    // Takes everything between what is in use and the ceiling, so no reversed copy fits. The
    // original indices are already uploaded and still draw.
    ASSERT_TRUE(gpu_staged_buffer_try_alloc(ib, ib->ceiling - ib->in_use, &at, &filler));
    // Sorted, because this test is about which instances draw and not about their order.
    auto drawn = [&] {
        std::vector<u32> w = words();
        std::sort(w.begin(), w.end());
        return w;
    };
    std::vector<u32> want{plain, clear, slot0, slot0 + 2};
    std::sort(want.begin(), want.end());
    LogWatch log;
    frame(2);
    EXPECT_EQ(drawn(), want);
    // Three mirrored draws ask for the same copy over two lanes, yet the message appears once.
    EXPECT_EQ(log.count("mirrored instances of them are not drawn until there is room"), 1u) << log.text();

    // Freeing the filler is all the recovery needs: the next frame tries the copy again and the
    // three missing instances join the four that already drew.
    gpu_staged_buffer_free(ib, filler);
    frame(2);
    want.insert(want.end(), {mirrored, clear_mirrored, slot0 + 1});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(drawn(), want);
    const u32 copy = geometry_pool_find_reversed(pool, renderer_get_submesh(r, sub)->range.index_first);
    ASSERT_NE(copy, GEOMETRY_NONE);
    // The mirrored instance and the batch member share this bucket. The mirrored glass one draws
    // with another pipeline and is not counted here.
    EXPECT_EQ(bucket_words(copy, renderer_material_record(r, opaque)->pipeline_index), 2u);
    // The renderer still uses the pool, so it goes first, then the pool, then the arena that holds
    // the pool.
    release_all();
    geometry_pool_destroy(pool);
    arena_destroy(arena);
}

TEST_F(Prepare, a_batch_splits_its_mirrored_copies_per_pass)
{
    RendererModelsDesc m{};
    m.max_batch_instances = 32;
    build(m);
    provider.keep = 2; // cascade 1 is cached
    const MaterialHandle two = passes(5, 0, {{9, 1}});
    const u64 sub = grid(2);
    InstanceBatchDesc d{sub, two, 10, 1, 0, 0, 0};
    const u64 b = renderer_create_instance_batch(r, &d);
    ASSERT_NE(b, 0u);
    std::vector<LocalTransform> ts(10, LocalTransform{{0, 0, -10}, {0, 0, 0, 1}, {1, 1, 1}});
    // An odd number of negative axes counts as mirrored. Entries 2 and 5 have one each, entry 7
    // has two that cancel out, and entry 9 with its NaN is counted on the mirrored side, which
    // gives the 3 expected below.
    ts[2].scale = v3{-1, 1, 1};
    ts[5].scale = v3{1, 1, -2};
    ts[9].scale = v3{NAN, 1, 1};
    ts[7].scale = v3{-1, -1, 1}; // two axes: not mirrored
    renderer_instance_batch_set_transforms(r, b, 0, ts.data(), 10);
    // The count is kept when transforms are written, before a draw count has been set.
    EXPECT_EQ(renderer_get_instance_batch(r, b)->mirrored_count, 3u);
    renderer_instance_batch_set_count(r, b, 10);
    frame();
    const RendererInstanceBatch *rb = renderer_get_instance_batch(r, b);
    const u32 first = renderer_get_submesh(r, sub)->range.index_first;
    const u32 copy = geometry_pool_find_reversed(ms->geometry, first);
    const u32 main_pipeline = renderer_material_record(r, two)->pipeline_index;
    // The split repeats in both passes of the material: 7 plain and 3 mirrored, together the 10
    // copies.
    for (u32 pipeline : {main_pipeline, 9u}) {
        EXPECT_EQ(bucket_words(first, pipeline), 7u) << pipeline;
        EXPECT_EQ(bucket_words(copy, pipeline), 3u) << pipeline;
    }
    // Cascade mask 0: every cascade, and the cached cascade's dynamic rectangle is all of it.
    ASSERT_EQ(ps->merged_shadows.count, 1u);
    // The shadow side is not split by winding: 10 copies x 4 cascades = 40 words in a single
    // bucket.
    EXPECT_EQ(ps->merged_shadows.items[0].instance_count, 40u);
    const u32 *sw = (const u32 *)gpu_stream_buffer_ptr(&ps->shadow_indices);
    // The first word is member 0 in cascade 0 and the last is member 9 in cascade 3.
    EXPECT_EQ(sw[0], rb->first_slot << 4 | 0);
    EXPECT_EQ(sw[39], (rb->first_slot + 9) << 4 | 3);
    // Left, top, right and bottom of cascade 1's tile. A batch marks the full tile instead of a
    // tighter box around its copies.
    const f32 whole[4] = {1024, 0, 2048, 1024};
    EXPECT_EQ(memcmp(ps->caster_rects[1], whole, sizeof whole), 0);
    // A draw count of 0: no bucket at all.
    renderer_instance_batch_set_count(r, b, 0);
    frame();
    EXPECT_EQ(ps->merged.count, 0u);
    EXPECT_EQ(ps->merged_shadows.count, 0u);
}

TEST_F(Prepare, batch_refusals_and_clamped_writes)
{
    RendererModelsDesc m{};
    m.max_batch_instances = 16;
    build(m);
    const MaterialHandle plain = material(), glass = material(6, 1);
    const u64 sub = grid(1);
    // Each refusal must return 0 and log its own line once. The last case offsets a good handle by
    // 2, so that it no longer names a submesh.
    struct Case {
        InstanceBatchDesc d;
        const char *line;
    } cases[] = {
        {{sub, plain, 0, 0, 0, 0, 0}, "instance batch: capacity 0 outside [1, max_batch_instances 16]"},
        {{sub, plain, 17, 0, 0, 0, 0}, "instance batch: capacity 17 outside [1, max_batch_instances 16]"},
        {{sub, glass, 4, 0, 0, 0, 0}, "instance batch: transparent materials are not supported"},
        {{sub + 2, plain, 4, 0, 0, 0, 0}, "instance batch: invalid submesh"},
    };
    for (const Case &c : cases) {
        LogWatch log;
        EXPECT_EQ(renderer_create_instance_batch(r, &c.d), 0u) << c.line;
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
    }
    InstanceBatchDesc full{sub, plain, 16, 0, 0, 0, 0};
    const u64 b = renderer_create_instance_batch(r, &full);
    ASSERT_NE(b, 0u);
    // Writes past the capacity are cut; a first copy at the capacity writes nothing.
    std::vector<LocalTransform> ts(8, LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {-1, 1, 1}});
    // 12 + 8 would end at 20. Members 12 to 15 are written and the rest is cut, and as each source
    // transform is mirrored the count is 4.
    renderer_instance_batch_set_transforms(r, b, 12, ts.data(), 8);
    EXPECT_EQ(renderer_get_instance_batch(r, b)->mirrored_count, 4u);
    renderer_instance_batch_set_transforms(r, b, 16, ts.data(), 8);
    EXPECT_EQ(renderer_get_instance_batch(r, b)->mirrored_count, 4u);
    // A draw count above the capacity is lowered to it instead of being refused.
    renderer_instance_batch_set_count(r, b, 99);
    EXPECT_EQ(renderer_get_instance_batch(r, b)->draw_count, 16u);
    release_all();

    // The second build leaves max_batch_instances at 0, so even a request for one copy is refused,
    // with a message that names the setting.
    build(); // no batching at all
    LogWatch log;
    InstanceBatchDesc any{grid(1), material(), 1, 0, 0, 0, 0};
    EXPECT_EQ(renderer_create_instance_batch(r, &any), 0u);
    EXPECT_EQ(log.count("instance batch: RendererInitDesc.max_batch_instances is 0"), 1u);
}

// ---- Ceilings. ----

TEST_F(Prepare, the_transparent_cap_drops_whole_instances)
{
    RendererPrepareDesc p{};
    p.max_transparent_instances = 1024;
    build({}, p, 0);
    const MaterialHandle layered = passes(9, 1, {{11, 0}, {12, 0}}, {2, 0, 1});
    const u64 sub = grid(1);
    // 400 instances with three passes each ask for 1200 transparent draws against a limit of 1024.
    for (u32 i = 0; i < 400; i++) place(sub, layered, v3{(f32)(i % 20) - 10, 0, -10 - (f32)(i / 20)});
    LogWatch log;
    frame(2);
    // 1024 / 3 = 341 whole instances; the remaining 59 are dropped with all three passes.
    EXPECT_EQ(ps->transparent.count, 1023u);
    EXPECT_EQ(log.count("renderer: 177 transparent draws past RendererInitDesc.max_transparent_instances (1024) this "
                        "frame; dropped"),
              1u)
        << log.text();
}

TEST_F(Prepare, a_short_index_reserve_drops_the_frame_and_the_next_recovers)
{
    RendererModelsDesc m{};
    m.max_submesh_instances = 64;
    RendererPrepareDesc p{};
    // 4 visible instances x 1 pass reserve room for 4 index words, and six instances are placed.
    p.max_visible_instances = 4;
    p.max_passes_per_instance = 1;
    build(m, p, 0);
    const MaterialHandle plain = material();
    const u64 sub = grid(1);
    std::vector<u64> hs;
    for (u32 i = 0; i < 6; i++) hs.push_back(place(sub, plain, v3{(f32)i - 3, 0, -10}));
    LogWatch log;
    frame();
    // The frame draws nothing instead of the first four, so no bucket points at words that were
    // not written.
    EXPECT_EQ(ps->merged.count, 0u);
    EXPECT_EQ(ps->opaque_words, 0u);
    EXPECT_EQ(log.count("renderer: instance indices need 6 (visible 6 + transparent 0) but the reserve is short -- raise "
                        "max_visible_instances or max_passes_per_instance. dropping this frame's draws"),
              1u)
        << log.text();
    // Hiding two leaves exactly 4 words, which fit. The dropped frame must leave nothing behind
    // that blocks this one.
    renderer_set_instance_visible(r, hs[0], 0);
    renderer_set_instance_visible(r, hs[1], 0);
    frame();
    EXPECT_EQ(ps->opaque_words, 4u);
}

TEST_F(Prepare, small_buckets_share_their_pipelines_rest_zone)
{
    build({}, {}, 0);
    MergedBucket b{};
    b.pipeline = 0;
    // The zone depends on the triangles of the whole bucket: 100 x 299 = 29,900 is small and goes
    // to the shared zone, 100 x 300 = 30,000 gets a zone of its own.
    b.index_count = 300; // 100 triangles
    b.first_index = 40;
    b.instance_count = 299;
    const char *small = renderer_bucket_zone_name(r, &b);
    EXPECT_STREQ(small, "m.standard#0.rest");
    b.first_index = 90;
    // Compares pointers, not text: another small bucket of the same pipeline gets the same stored
    // name.
    EXPECT_EQ(renderer_bucket_zone_name(r, &b), small);
    b.instance_count = 300;
    // A large bucket's zone name ends with its first index, here 90.
    EXPECT_STREQ(renderer_bucket_zone_name(r, &b), "m.standard#0.90");
}

TEST(TransparentKey, priority_beats_depth_and_farther_draws_first)
{
    // Keys are compared as ascending numbers, so the farther draw needs the smaller key to come
    // first. A lower priority is smaller still, even when its depth of 5 is nearer than 50.
    EXPECT_LT(renderer_transparent_key(0, 50), renderer_transparent_key(0, 10));
    EXPECT_LT(renderer_transparent_key(-1, 5), renderer_transparent_key(0, 50));
    // The two zeros have different bit patterns and must still give one key, or equal depths could
    // sort apart.
    EXPECT_EQ(renderer_transparent_key(0, -0.0f), renderer_transparent_key(0, 0.0f));
    // The priority sits above the depth, in the top 16 bits. 30000 ends at 32767 there, so an
    // extreme priority is held at a limit and does not wrap round to sort first.
    EXPECT_EQ(renderer_transparent_key(30000, 1) >> 48, 32767u);
}

} // namespace
