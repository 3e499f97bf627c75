// View passes and instance drawing on renderers made by renderer_init, through a test feature
// that opens its own pass: the stage and nesting rules, runs merged into instanced draws, the
// sort, depth-only drawing, pass variants, the view's constants, a capture read back, and the
// override pipelines.
#include "render/render_host_fake.h"
#include "render/renderer_init_fixture.h"
#include "support/death.h"
#include "support/log_watch.h"
#include "support/png_file.h"
#include "support/translucent_material.h"
#include "support/unit_cube.h"

#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_view_pass.h"

#include <functional>
#include <math.h>
#include <string.h>
#include <vector>

namespace {

constexpr u32 k_view_size = 32;

// A feature that runs one callback at one stage.
struct Probe {
    // Tests that keep this default open their pass after resolve; a test that wants another stage
    // must set it before add_probe, which registers by phase.
    RendererPhase phase = RENDERER_PHASE_AFTER_RESOLVE;
    std::function<void(RendererState *, const RendererRecordContext *)> fn;
};

// The user pointer is the Probe itself, so fn is looked up at each call: a test may assign or
// replace it after registering, and a Probe with no fn is skipped. The Probe must outlive each
// frame drawn while it is registered.
void record_probe(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    Probe *p = (Probe *)user;
    if (ctx->phase == p->phase && p->fn) p->fn(r, ctx);
}

// Fixture with two cameras 8 units from the origin, one on +z for the main view and one on +x for
// a second view. Tests build a renderer, register a Probe, then draw frames; the Probe's callback
// does the view-pass work from inside the frame.
class ViewPass : public RendererInitTest {
  protected:
    void SetUp() override
    {
        RendererInitTest::SetUp();
        CameraDesc cd{};
        cd.position = v3{0, 0, 8};
        cd.target = v3{0, 0, 0};
        camera_init(&camera, &cd);
        // Equal width and height give a square view that matches the capture targets; view_of
        // later reads the projection this call leaves in the camera.
        camera_update(&camera, k_view_size, k_view_size);
        CameraDesc side{};
        side.position = v3{8, 0, 0};
        side.target = v3{0, 0, 0};
        camera_init(&side_camera, &side);
        camera_update(&side_camera, k_view_size, k_view_size);
    }

    RendererState *build()
    {
        RendererInitDesc d{};
        d.quality_fixed = 1;
        RendererState *r = make(d);
        // Tests start with the renderer's own pipelines finished, so later waits concern just what
        // the test itself started.
        wait_pipelines();
        return r;
    }

    RendererFeatureHandle add_probe(RendererState *r, Probe *p)
    {
        RendererFeatureDesc d{};
        d.name = "test_view_probe";
        d.user = p;
        // The record table is indexed by phase, so the phase is fixed from here on. Changing it
        // afterwards would leave the function in the old slot, where record_probe's comparison no
        // longer matches.
        d.record[p->phase] = record_probe;
        return renderer_add_feature(r, &d);
    }

    // Draws n whole frames with the main camera. Callbacks registered through add_probe run inside
    // renderer_draw_frame, so values they capture by reference must still be alive here.
    void draw(RendererState *r, u32 n = 1)
    {
        RendererBeginFrameDesc desc{};
        desc.camera = &camera;
        desc.clear_color[3] = 1.0f;
        for (u32 i = 0; i < n; i++) {
            gpu_begin_frame();
            Barrier b{};
            // A single lane runs the frame, and run_lanes gets desc by reference, so the frame has
            // to finish before this loop iteration ends.
            run_lanes(1, 1, &b, nullptr, [&](ThreadContext *) { renderer_draw_frame(r, &desc); });
            gpu_end_frame();
        }
    }

    GpuRenderTarget capture_target(GpuTextureFormat format, bool depth)
    {
        GpuRenderTargetDesc t{};
        t.name = "test view capture";
        t.width = t.height = k_view_size;
        t.color_formats[0] = format;
        // This flag decides whether there is a depth buffer; the depth format below is filled in
        // either way.
        t.needs_depth = depth;
        t.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        GpuRenderTarget made = gpu_make_render_target(&t);
        targets_.push_back(made);  // destroyed with the renderers
        return made;
    }

    // Describes a target made by capture_target with the same two arguments: one colour format,
    // one sample, D32 depth or none. The two functions must be changed together, since the format
    // given to renderer_begin_view_pass has to describe the target it opens.
    static RendererPassFormat pass_format(GpuTextureFormat format, bool depth)
    {
        RendererPassFormat f{};
        f.color_count = 1;
        f.color_formats[0] = format;
        f.sample_count = 1;
        f.has_depth = depth;
        f.depth_format = depth ? (u32)GPU_DEPTH_FORMAT_D32_FLOAT : 0u;
        return f;
    }

    // count instances of the cube, x spread by 'step', with the given material (0: built-in).
    static std::vector<u64> row(RendererState *r, u64 mesh, u32 count, f32 step, MaterialHandle material = 0,
                                f32 z = 0, i16 bias = 0, f32 scale = 0.2f)
    {
        // Handles are returned in creation order. Tests that count instanced draws rely on the
        // instances of one row taking consecutive slots.
        std::vector<u64> out;
        for (u32 i = 0; i < count; i++) {
            SubMeshInstanceDesc in{};
            in.submesh = mesh;
            in.material = material ? material : r->models->builtin_static;
            in.sort_bias = bias;
            // Centres the row on x = 0: count 4 and step 3 give x = -4.5, -1.5, 1.5 and 4.5. A
            // single instance lands at 0 whatever the step. A negative scale mirrors the cube on
            // all three axes.
            in.transform = LocalTransform{{(f32)i * step - (f32)(count - 1) * step * 0.5f, 0, z}, {0, 0, 0, 1},
                                          {scale, scale, scale}};
            out.push_back(renderer_instantiate_submesh(r, &in, nullptr));
        }
        return out;
    }

    RendererView view_of(const Camera &c) const
    {
        RendererView v{};
        renderer_view_from_camera(&v, &c, &c.proj, k_view_size, k_view_size, 1, nullptr);
        return v;
    }

    // From a record function: one view pass on target drawing q.
    static void draw_into(RendererState *r, GpuRenderTarget target, GpuTextureFormat format, bool depth,
                          const RendererDrawInstancesRequest &q)
    {
        // The format is derived from the same arguments as the target's, so callers must pass what
        // they gave capture_target.
        const RendererPassFormat f = pass_format(format, depth);
        GpuPassDesc pass{};
        pass.render_target = target;
        // Blue 0.25 marks the background: it is exact in half floats, so the picture test can tell
        // untouched pixels by comparing with it.
        pass.clear_color[2] = 0.25f;
        pass.clear_color[3] = 1.0f;
        renderer_begin_view_pass(r, &pass, &f);
        renderer_draw_instances(r, &q);
        renderer_end_view_pass(r);
    }

    // Draw calls of a frame whose probe draws handles (none: an empty request) into a capture.
    u32 frame_draw_calls(RendererState *r, Probe *probe, GpuRenderTarget target, const std::vector<u64> &handles)
    {
        // The callback below captures this local and the parameters by reference, so it is valid
        // only until the function returns. Each call installs a new callback before drawing, and a
        // test must not draw another frame with the old one.
        const RendererView view = view_of(camera);
        probe->fn = [&](RendererState *rs, const RendererRecordContext *) {
            RendererDrawInstancesRequest q{};
            q.view = &view;
            q.instances = handles.data();
            q.instance_count = (u32)handles.size();
            draw_into(rs, target, GPU_TEXTURE_FORMAT_RGBA16F, true, q);
        };
        // Two frames with the same callback make the finished frame that is counted one that
        // already contains this request.
        draw(r);
        draw(r);  // the counters are the last finished frame's
        return gpu_frame_counters().draw_calls;
    }

    Camera camera{}, side_camera{};
};

// ---- Stage and nesting rules. ----

TEST_F(ViewPass, begin_asserts_where_the_renderer_holds_a_pass_and_when_already_open)
{
    // The death statement runs in a child process, so the renderer it builds does not remain in
    // the test. Here the probe sits at the HDR opaque stage, where the renderer's own pass is
    // open.
    EXPECT_DEATH(
        {
            RendererState *r = build();
            static Probe p;
            p.phase = RENDERER_PHASE_HDR_OPAQUE;
            p.fn = [](RendererState *rs, const RendererRecordContext *) {
                // Both descriptions stay empty because the assertion expected here is about the
                // stage, not about what they contain.
                RendererPassFormat f{};
                GpuPassDesc pass{};
                renderer_begin_view_pass(rs, &pass, &f);
            };
            add_probe(r, &p);
            draw(r);
        },
        "renderer_begin_view_pass: the renderer's pass is open at this stage");
    // At the default stage the first begin is accepted and the second one must assert. The target
    // is static so that the lambda, which captures nothing, can still reach it.
    EXPECT_DEATH(
        {
            RendererState *r = build();
            static Probe p;
            static GpuRenderTarget t;
            t = capture_target(GPU_TEXTURE_FORMAT_RGBA8, false);
            p.fn = [](RendererState *rs, const RendererRecordContext *) {
                const RendererPassFormat f = pass_format(GPU_TEXTURE_FORMAT_RGBA8, false);
                GpuPassDesc pass{};
                pass.render_target = t;
                renderer_begin_view_pass(rs, &pass, &f);
                renderer_begin_view_pass(rs, &pass, &f);
            };
            add_probe(r, &p);
            draw(r);
        },
        "renderer_begin_view_pass: a view pass is already open");
    // No frame is drawn at all: closing without a matching begin asserts on a renderer that has
    // just been built.
    EXPECT_DEATH({ renderer_end_view_pass(build()); }, "renderer_end_view_pass: no view pass open");
    // The call comes straight from the test body instead of a record callback, which is refused
    // before any question of stage or format.
    EXPECT_DEATH(
        {
            RendererState *r = build();
            RendererPassFormat f{};
            GpuPassDesc pass{};
            renderer_begin_view_pass(r, &pass, &f);
        },
        "renderer_begin_view_pass: main thread, from a record fn");
}

// Reads the open flag from inside the callback and again after the frame, so both the begin and
// the end are seen to change it.
TEST_F(ViewPass, after_resolve_opens_and_closes_a_pass)
{
    RendererState *r = build();
    const GpuRenderTarget t = capture_target(GPU_TEXTURE_FORMAT_RGBA8, false);
    Probe p;
    u32 open_inside = 0;
    p.fn = [&](RendererState *rs, const RendererRecordContext *) {
        const RendererPassFormat f = pass_format(GPU_TEXTURE_FORMAT_RGBA8, false);
        GpuPassDesc pass{};
        pass.render_target = t;
        pass.clear_color[0] = 1.0f;
        pass.clear_color[3] = 1.0f;
        renderer_begin_view_pass(rs, &pass, &f);
        open_inside = rs->view_pass->open;
        renderer_end_view_pass(rs);
    };
    ASSERT_NE(add_probe(r, &p), 0u);
    draw(r);
    EXPECT_EQ(open_inside, 1u);
    EXPECT_EQ(r->view_pass->open, 0u);
    // Nothing is drawn in the pass, so a red byte of 255 in the first pixel can only come from the
    // clear.
    const std::vector<u8> img = read_texture(gpu_get_render_target_color(t, 0));
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img[0], 255) << "the pass ran and cleared its target";
}

// One callback misuses the API three times: two draws without a pass, then an override draw with a
// foreign pipeline. Just the first is logged, which shows that the limit is one error per renderer
// and not one per kind of error.
TEST_F(ViewPass, misuse_logs_one_error_for_the_renderers_life)
{
    RendererState *r = build();
    const u64 mesh = upload_unit_cube(r);
    const std::vector<u64> handles = row(r, mesh, 1, 0);
    const GpuRenderTarget t = capture_target(GPU_TEXTURE_FORMAT_RGBA8, false);
    const RendererView view = view_of(camera);
    Probe p;
    p.fn = [&](RendererState *rs, const RendererRecordContext *) {
        RendererDrawInstancesRequest q{};
        q.view = &view;
        q.instances = handles.data();
        q.instance_count = 1;
        // The pass is opened further down, so both of these calls find none open.
        renderer_draw_instances(rs, &q);
        renderer_draw_instances(rs, &q);
        const RendererPassFormat f = pass_format(GPU_TEXTURE_FORMAT_RGBA8, false);
        GpuPassDesc pass{};
        pass.render_target = t;
        renderer_begin_view_pass(rs, &pass, &f);
        q.mode = RENDERER_DRAW_MODE_OVERRIDE;
        // A real pipeline of the renderer, but one that did not come from
        // renderer_make_override_pipeline.
        q.override_pipeline = rs->output->blit_simple;
        renderer_draw_instances(rs, &q);
        renderer_end_view_pass(rs);
    };
    add_probe(r, &p);
    LogWatch log;
    draw(r);
    EXPECT_EQ(log.count("renderer_draw_instances: no view pass open (renderer_begin_view_pass)"), 1u);
    EXPECT_EQ(log.count("the override pipeline was not made by renderer_make_override_pipeline"), 0u);

    // A fresh renderer logs the override misuse when it comes first.
    RendererState *r2 = build();
    add_probe(r2, &p);
    LogWatch log2;
    // Replacing fn after add_probe works because record_probe reads it through the Probe. This
    // version opens a pass first, so the pipeline is the first misuse the new renderer sees.
    p.fn = [&](RendererState *rs, const RendererRecordContext *) {
        RendererDrawInstancesRequest q{};
        q.view = &view;
        q.instances = handles.data();
        q.instance_count = 1;
        q.mode = RENDERER_DRAW_MODE_OVERRIDE;
        q.override_pipeline = rs->output->blit_simple;
        draw_into(rs, t, GPU_TEXTURE_FORMAT_RGBA8, false, q);
    };
    draw(r2);
    EXPECT_EQ(log2.count("renderer_draw_instances: the override pipeline was not made by "
                         "renderer_make_override_pipeline"),
              1u);
}

// ---- Runs, sorting, modes. ----

TEST_F(ViewPass, consecutive_slots_make_one_instanced_draw_and_gaps_split_it)
{
    RendererState *r = build();
    const u64 mesh = upload_unit_cube(r);
    const std::vector<u64> all = row(r, mesh, 10, 0.5f);
    wait_pipelines();
    const RendererPassFormat f = pass_format(GPU_TEXTURE_FORMAT_RGBA16F, true);
    RendererDrawInstancesRequest q{};
    q.instances = all.data();
    q.instance_count = (u32)all.size();
    // The first call only starts the compile of the variant for this format, so its result is not
    // checked. After the wait the same question must answer 1, and the draw counts below are taken
    // with the pipeline in place.
    renderer_draw_instances_ready(r, &f, &q);
    wait_pipelines();
    ASSERT_EQ(renderer_draw_instances_ready(r, &f, &q), 1u);

    const GpuRenderTarget t = capture_target(GPU_TEXTURE_FORMAT_RGBA16F, true);
    Probe p;
    add_probe(r, &p);
    // The baseline is a frame whose view pass opens and closes around an empty request. The later
    // counts are compared with it, so the renderer's own draw calls cancel out.
    const u32 none = frame_draw_calls(r, &p, t, {});
    EXPECT_EQ(frame_draw_calls(r, &p, t, all), none + 1) << "ten consecutive slots";
    // Members 1, 3 and 5 leave a gap between each pair, so each is a run of its own. The next
    // request lists 5, 3, 4, which becomes 3, 4, 5 after sorting and merges into one draw.
    EXPECT_EQ(frame_draw_calls(r, &p, t, {all[1], all[3], all[5]}), none + 3);
    EXPECT_EQ(frame_draw_calls(r, &p, t, {all[5], all[3], all[4]}), none + 1) << "sorted back into a run";
}

TEST_F(ViewPass, transparent_items_draw_far_first_and_higher_priority_later)
{
    RendererState *r = build();
    const u64 mesh = upload_unit_cube(r);
    const MaterialHandle glass = translucent_material(r, "test_glass");
    // The camera stands at z = 8 looking down -z, so the distances are 6 for near_one, 12 for
    // far_one, 4 for high and 14 for opaque. Only high has a sort bias, and the request lists the
    // four out of order.
    const u64 near_one = row(r, mesh, 1, 0, glass, 2.0f)[0];
    const u64 far_one = row(r, mesh, 1, 0, glass, -4.0f)[0];
    const u64 high = row(r, mesh, 1, 0, glass, 4.0f, 5)[0];
    const u64 opaque = row(r, mesh, 1, 0, 0, -6.0f)[0];
    const RendererView view = view_of(camera);
    const u64 handles[4] = {high, near_one, far_one, opaque};
    RendererDrawInstancesRequest q{};
    q.view = &view;
    q.instances = handles;
    q.instance_count = 4;
    // The item lists are allocated in this scratch scope and must not be read after
    // temp_scope_end.
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u32 n = 0;
    // Builds the sorted list without drawing it, so the order can be checked with no frame
    // running.
    const RendererViewItem *items = renderer_view_items(r, &q, 0, scope.arena, &n);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(items[0].first_instance, handle_slot(opaque)) << "opaque first";
    EXPECT_EQ(items[1].first_instance, handle_slot(far_one));
    EXPECT_EQ(items[2].first_instance, handle_slot(near_one));
    EXPECT_EQ(items[3].first_instance, handle_slot(high)) << "the higher priority last, though nearest";

    // Depth mode leaves the transparent ones out.
    q.mode = RENDERER_DRAW_MODE_DEPTH;
    // The same four handles are selected again; n is overwritten and only the opaque instance is
    // left.
    items = renderer_view_items(r, &q, 0, scope.arena, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(items[0].first_instance, handle_slot(opaque));
    temp_scope_end(scope);
}

TEST_F(ViewPass, transparent_key_orders_depth_and_priority)
{
    // A larger key draws later: at equal priority distance 1 must beat distance 5, which gives
    // back-to-front order.
    EXPECT_GT(renderer_view_transparent_key(0, 1.0f, 0), renderer_view_transparent_key(0, 5.0f, 0));
    // Priority outweighs distance: priority 1 at distance 100 still draws after priority 0 at
    // distance 0.
    EXPECT_GT(renderer_view_transparent_key(1, 100.0f, 0), renderer_view_transparent_key(0, 0.0f, 0));
    // Priorities saturate at 16383 and, in the next check, at -16384, so an extreme bias cannot
    // spill into the other bits of the key.
    EXPECT_EQ(renderer_view_transparent_key(30000, 1.0f, 0), renderer_view_transparent_key(16383, 1.0f, 0));
    EXPECT_EQ(renderer_view_transparent_key(-30000, 1.0f, 0), renderer_view_transparent_key(-16384, 1.0f, 0));
    // The top bit is set even at priority 0 and distance 0, so such a key sorts after one that has
    // that bit clear.
    EXPECT_NE(renderer_view_transparent_key(0, 0.0f, 0) >> 63, 0u);
}

TEST_F(ViewPass, depth_mode_uses_the_default_pipeline_unless_the_material_skips_the_prepass)
{
    RendererState *r = build();
    const u64 mesh = upload_unit_cube(r);
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    const ShaderPipelineStateBlob state{(u8)GPU_CULL_BACK, 1, 1, 0};
    renderer_material_desc_from_shader(r, "test_own_depth", jx_embedded_standard_static_forward_mono(),
                                       jx_embedded_standard_shader(), &state, d);
    // This flag is what the test is about: both materials draw opaque cubes, but this one must
    // supply its own pipeline in depth mode.
    d->skips_depth_prepass = 1;
    const MaterialHandle own = renderer_create_material(r, d);
    const u64 plain = row(r, mesh, 1, 0)[0];
    const u64 skipping = row(r, mesh, 1, 0, own)[0];
    const RendererView view = view_of(camera);
    const u64 handles[2] = {plain, skipping};
    RendererDrawInstancesRequest q{};
    q.view = &view;
    q.instances = handles;
    q.instance_count = 2;
    q.mode = RENDERER_DRAW_MODE_DEPTH;
    u32 n = 0;
    const RendererViewItem *items = renderer_view_items(r, &q, 0, scope.arena, &n);
    ASSERT_EQ(n, 2u);
    // The plain cube gets the shared default depth pipeline. The other item names its material's
    // own pipeline record and has depth_only set.
    EXPECT_EQ(items[0].pass_pipeline, (u32)RENDERER_VIEW_DEFAULT_DEPTH);
    EXPECT_EQ(items[0].depth_only, 0u);
    EXPECT_EQ(items[1].pass_pipeline, renderer_material_record(r, own)->pipeline_index);
    EXPECT_EQ(items[1].depth_only, 1u);
    temp_scope_end(scope);
}

TEST_F(ViewPass, a_mirrored_instance_draws_only_once_its_reversed_copy_exists)
{
    RendererState *r = build();
    const u64 mesh = upload_unit_cube(r);
    // A scale of -0.5 on all three axes has the negative determinant -0.125, which flips the
    // winding of the triangles. Such an instance needs an index range with reversed order.
    const u64 mirrored = row(r, mesh, 1, 0, 0, 0, 0, -0.5f)[0];
    const RendererView view = view_of(camera);
    RendererDrawInstancesRequest q{};
    q.view = &view;
    q.instances = &mirrored;
    q.instance_count = 1;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u32 n = 0;
    renderer_view_items(r, &q, 0, scope.arena, &n);
    EXPECT_EQ(n, 0u) << "no reversed copy yet";
    draw(r, 2);  // the frame makes the copy for the main view
    // The same request is asked again; what changed in between is only that frames were drawn.
    const RendererViewItem *items = renderer_view_items(r, &q, 0, scope.arena, &n);
    ASSERT_EQ(n, 1u);
    // The template holds the index range of the unmirrored mesh, so an item that starts elsewhere
    // uses the copy.
    const DrawTemplate &t = r->models->templates.items[renderer_get_instance_record(r, mirrored)->draw_template];
    EXPECT_NE(items[0].first_index, t.first_index) << "the reversed range";
    temp_scope_end(scope);
}

TEST_F(ViewPass, selection_skips_stale_hidden_off_layer_and_culled_instances)
{
    RendererState *r = build();
    const u64 mesh = upload_unit_cube(r);
    // The cubes stand at x = -4.5, -1.5, 1.5 and 4.5, so the plane below rejects the first and
    // keeps the last.
    const std::vector<u64> h = row(r, mesh, 4, 3.0f);
    renderer_set_instance_visible(r, h[1], 0);
    // Adding 2 above bit 32 leaves the low half alone: the handle still names the slot of h[2] but
    // no longer equals the live handle.
    const u64 stale = h[2] + ((u64)2 << 32);
    const RendererView view = view_of(camera);
    // One plane keeping x >= 0: the leftmost instance (x = -4.5) is culled.
    const f32 planes[1][4] = {{1, 0, 0, 0}};
    // Each entry but h[3] has its own reason to drop out: culled, hidden, stale, and the zero
    // handle at the end.
    const u64 handles[5] = {h[0], h[1], stale, h[3], 0};
    RendererDrawInstancesRequest q{};
    q.view = &view;
    q.instances = handles;
    q.instance_count = 5;
    q.planes = planes;
    q.plane_count = 1;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    u32 n = 0;
    const RendererViewItem *items = renderer_view_items(r, &q, 0, scope.arena, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(items[0].first_instance, handle_slot(h[3]));
    // With the plane switched off h[0] and h[3] would both pass, so an empty result can only be
    // due to the layer mask.
    q.plane_count = 0;
    q.layer_mask = 2;
    renderer_view_items(r, &q, 0, scope.arena, &n);
    EXPECT_EQ(n, 0u) << "instances sit on layer 1 only";
    temp_scope_end(scope);
}

// ---- Variants. ----

TEST_F(ViewPass, two_formats_give_two_variants_and_ready_turns_one_once_compiled)
{
    RendererState *r = build();
    const u64 mesh = upload_unit_cube(r);
    const std::vector<u64> h = row(r, mesh, 2, 1.0f);
    wait_pipelines();
    RendererDrawInstancesRequest q{};
    q.instances = h.data();
    q.instance_count = 2;
    const RendererPassFormat hdr = pass_format(GPU_TEXTURE_FORMAT_RGBA16F, true);
    const RendererPassFormat ldr = pass_format(GPU_TEXTURE_FORMAT_RGBA8, false);
    // The pipeline record is reached from the instance through its draw template. The pointer
    // taken next stays in use, so the variants added by later calls are seen through it.
    const u32 record = r->models->templates.items[renderer_get_instance_record(r, h[0])->draw_template].pipeline;
    const MaterialPipelineRecord *p = &r->materials->pipelines[record];

    EXPECT_EQ(renderer_draw_instances_ready(r, &hdr, &q), 0u) << "just started";
    wait_pipelines();
    EXPECT_EQ(renderer_draw_instances_ready(r, &hdr, &q), 1u);
    ASSERT_EQ(p->view_variant_count, 1u);
    // Keeps the handle by value, to prove later that adding a second variant neither moved nor
    // rebuilt the first.
    const GpuPipeline first = p->view_variants[0].pipeline;
    renderer_draw_instances_ready(r, &ldr, &q);
    wait_pipelines();
    EXPECT_EQ(renderer_draw_instances_ready(r, &ldr, &q), 1u);
    EXPECT_EQ(p->view_variant_count, 2u);
    // Going back to the first format must find the stored variant at once, with no wait in between
    // and no growth of the count.
    EXPECT_EQ(renderer_draw_instances_ready(r, &hdr, &q), 1u);
    EXPECT_EQ(p->view_variant_count, 2u) << "found again";
    EXPECT_EQ(p->view_variants[0].pipeline.id, first.id);
    EXPECT_NE(renderer_view_variant_key(&hdr, 2), renderer_view_variant_key(&ldr, 2));
    EXPECT_NE(renderer_view_variant_key(&hdr, 2), renderer_view_variant_key(&hdr, 3));
    RendererPassFormat zero_samples = hdr;
    // Zero samples must give the same key as one sample, the count hdr has; otherwise one pass
    // format could compile the same variant twice.
    zero_samples.sample_count = 0;
    zero_samples.color_formats[3] = GPU_TEXTURE_FORMAT_RGBA8;  // beyond color_count: ignored
    EXPECT_EQ(renderer_view_variant_key(&zero_samples, 2), renderer_view_variant_key(&hdr, 2));
}

// ---- View constants. ----

// One half-float value of a read-back image, by its index among the values.
f32 half_at(const std::vector<u8> &img, u32 index)
{
    u16 v;
    memcpy(&v, img.data() + index * 2, 2);
    // Splits the half into a 5-bit exponent and a 10-bit mantissa; the sign bit is ignored. For
    // 0x3400 e is 13 and m is 0, giving 2 to the power -2, or 0.25. Exponent 0 covers zero and the
    // subnormals, which have no implicit leading one.
    const u32 e = (v >> 10) & 31, m = v & 1023;
    return e == 0 ? ldexpf((f32)m, -24) : ldexpf(1.0f + (f32)m / 1024.0f, (i32)e - 15);
}

// Reads a value at a byte offset of a constant block. The copy avoids an unaligned or wrongly
// typed access; T must be trivially copyable and offset + sizeof(T) must stay inside the block.
template <typename T> T at(const u8 *b, u32 offset)
{
    T v;
    memcpy(&v, b + offset, sizeof v);
    return v;
}

TEST_F(ViewPass, the_main_view_keeps_the_scene_copy_and_another_view_gets_neutral_inputs)
{
    RendererState *r = build();
    ASSERT_EQ(renderer_set_scene_color_copy(r, 1), 1u);
    // The frame has to come first: the block is compared with the scene_params it leaves in the
    // renderer.
    draw(r);
    // The offsets checked below are byte positions in the block that renderer_view_scene_block
    // writes. They pin its layout, so moving a field means changing them here as well.
    u8 block[880];
    RendererDrawInstancesRequest q{};
    q.view = renderer_main_view(r);
    renderer_view_scene_block(r, &q, block);
    EXPECT_EQ(at<u32>(block, 272), r->scene_params.scene_color_index);
    EXPECT_EQ(at<u32>(block, 276), r->scene_params.scene_depth_index);
    EXPECT_EQ(at<u32>(block, 328), r->scene_params.secondary);
    EXPECT_EQ(at<f32>(block, 848), 2.0f);

    // Any view other than the main one counts as secondary and gets default textures for scene
    // colour and depth, since the main view's copies do not match its picture.
    const RendererView side = view_of(side_camera);
    q.view = &side;
    renderer_view_scene_block(r, &q, block);
    EXPECT_EQ(at<u32>(block, 328), 1u);
    EXPECT_EQ(at<u32>(block, 272), gpu_get_descriptor_index(renderer_default_texture(r, 0, 3)));
    EXPECT_EQ(at<u32>(block, 276),
              gpu_get_descriptor_index(gpu_get_render_target_depth(r->output->default_shadow_depth)));
    EXPECT_EQ(memcmp(block + 64, side.view.m, 64), 0);
    // The camera position starts here; 8 is the x of side_camera.
    EXPECT_EQ(at<f32>(block, 256), 8.0f);
    EXPECT_EQ(at<u32>(block, 308), k_view_size);
    EXPECT_EQ(at<u32>(block, 324), 1u) << "no open pass: one sample";
}

TEST_F(ViewPass, given_lights_replace_the_scenes_and_switch_its_terms_off)
{
    RendererState *r = build();
    draw(r);
    RendererViewLights lights{};
    // More than the four lights filled in below. The block must report 4 at offset 640, so the
    // count is clamped.
    lights.count = 7;
    for (u32 i = 0; i < 4; i++) {
        // The direction has length 2 on purpose, so that the -1 expected below proves it was
        // normalised.
        lights.lights[i] = RendererViewLight{{0, -2, 0}, {1, 0.5f, 0}, 2.0f};
    }
    // Index 2 now has no direction at all. It must come out as three zeros, not as the result of a
    // division by zero.
    lights.lights[2].direction[1] = 0;  // zero length
    lights.ambient[2] = 1.0f;
    lights.ambient_intensity = 3.0f;
    lights.ev100 = 1.0f;
    RendererDrawInstancesRequest q{};
    const RendererView side = view_of(side_camera);
    q.view = &side;
    q.lights = &lights;
    q.no_shadows = 1;
    u8 block[880];
    renderer_view_scene_block(r, &q, block);
    EXPECT_EQ(at<u32>(block, 640), 4u);
    EXPECT_EQ(at<u32>(block, 332), 0u);
    // With ev100 = 1 the expected exposure is 0.8333333 / 2, about 0.4167. The ambient intensity
    // is scaled by it too: 3 * 0.4167 = 1.25.
    const f32 e = 0.8333333f / 2.0f;
    EXPECT_FLOAT_EQ(at<f32>(block, 304), e);
    // Lights start at byte 496 and take 32 bytes each: direction at +0, colour at +16, intensity
    // at +28. The light at index 2 therefore starts at 496 + 64.
    EXPECT_FLOAT_EQ(at<f32>(block, 496 + 4), -1.0f) << "normalised";
    EXPECT_FLOAT_EQ(at<f32>(block, 496 + 16), 1.0f);
    // The colour is given in sRGB and stored linear: 0.5 becomes about 0.214, while 1 stays 1.
    EXPECT_NEAR(at<f32>(block, 496 + 20), 0.214f, 0.001f) << "linear";
    EXPECT_FLOAT_EQ(at<f32>(block, 496 + 28), 2.0f * 0.26525822f / 2.0f);
    for (u32 k = 0; k < 3; k++) EXPECT_EQ(at<f32>(block, 496 + 64 + 4 * k), 0.0f) << "zero direction";
    EXPECT_FLOAT_EQ(at<f32>(block, 632), 1.0f);
    EXPECT_FLOAT_EQ(at<f32>(block, 636), 3.0f * e);

    u8 lit[1296];
    renderer_view_lighting_block(r, &q, lit);
    EXPECT_EQ(at<u32>(lit, 1168), 0xFFFFFFFFu);
    EXPECT_EQ(at<u32>(lit, 224), 0xFFFFFFFFu);
    EXPECT_EQ(at<u32>(lit, 1080), 0u);
    // The reciprocal of the exposure e: 2 / 0.8333333 = 2.4.
    EXPECT_FLOAT_EQ(at<f32>(lit, 1252), 2.0f / 0.8333333f);
    // With the view's own lights and no_shadows set, the fields at these offsets must all read
    // zero, so nothing of the main scene's lighting carries over.
    for (u32 offset : {256u, 172u, 200u, 124u, 724u, 28u, 1132u, 24u, 1248u}) EXPECT_EQ(at<u32>(lit, offset), 0u);

    // Without given lights, no_ambient alone must zero the ambient intensity and leave the scene's
    // light count untouched.
    q.lights = nullptr;
    q.no_ambient = 1;
    renderer_view_scene_block(r, &q, block);
    EXPECT_EQ(at<f32>(block, 636), 0.0f);
    EXPECT_EQ(at<u32>(block, 640), r->scene_params.light_count) << "the scene's lights stay";
}

// ---- Pictures. ----

TEST_F(ViewPass, an_rgba16f_capture_from_another_view_reads_back_the_drawn_instances)
{
    RendererState *r = build();
    const u64 mesh = upload_unit_cube(r);
    // Three cubes along z: seen from the side (+x) they stand in a row across the picture.
    std::vector<u64> h;
    for (f32 z : {-3.0f, 0.0f, 3.0f}) {
        SubMeshInstanceDesc in{};
        in.submesh = mesh;
        in.material = r->models->builtin_static;
        in.transform = LocalTransform{{0, 0, z}, {0, 0, 0, 1}, {0.8f, 0.8f, 0.8f}};
        h.push_back(renderer_instantiate_submesh(r, &in, nullptr));
    }
    wait_pipelines();
    const GpuRenderTarget t = capture_target(GPU_TEXTURE_FORMAT_RGBA16F, true);
    const RendererPassFormat f = pass_format(GPU_TEXTURE_FORMAT_RGBA16F, true);
    const RendererView side = view_of(side_camera);
    RendererDrawInstancesRequest q{};
    q.view = &side;
    q.instances = h.data();
    q.instance_count = (u32)h.size();
    // Starts the variant for this format; the frames below are drawn only once the answer after
    // the wait is 1.
    renderer_draw_instances_ready(r, &f, &q);
    wait_pipelines();
    ASSERT_EQ(renderer_draw_instances_ready(r, &f, &q), 1u);
    Probe p;
    // Set before add_probe, which registers under this phase. This also shows a view pass being
    // opened in the middle of the frame, not just after resolve.
    p.phase = RENDERER_PHASE_BEFORE_TRANSPARENT;
    p.fn = [&](RendererState *rs, const RendererRecordContext *) {
        draw_into(rs, t, GPU_TEXTURE_FORMAT_RGBA16F, true, q);
    };
    add_probe(r, &p);
    draw(r, 2);
    const std::vector<u8> img = read_texture(gpu_get_render_target_color(t, 0));
    // Four half floats make 8 bytes per pixel.
    ASSERT_EQ(img.size(), (size_t)k_view_size * k_view_size * 8);
    std::vector<u8> rgba(k_view_size * k_view_size * 4);
    auto texel = [&](u32 x, u32 y, u32 c) { return half_at(img, (y * k_view_size + x) * 4 + c); };
    for (u32 i = 0; i < k_view_size * k_view_size; i++) {
        for (u32 c = 0; c < 4; c++) {
            const f32 v = texel(i % k_view_size, i / k_view_size, c);
            // Values above 1 are clipped for the PNG only; the checks below read the half floats.
            rgba[i * 4 + c] = (u8)(fminf(v, 1.0f) * 255.0f + 0.5f);
        }
    }
    png_write(test_output_dir() + "/view_pass_capture.png", k_view_size, k_view_size, 4, rgba.data());
    // The centre cube covers the middle; the corners keep the clear colour.
    const f32 centre[3] = {texel(16, 16, 0), texel(16, 16, 1), texel(16, 16, 2)};
    // The clear colour has no red or green, so any value here must come from a drawn cube.
    EXPECT_NE(centre[0] + centre[1], 0.0f) << "a lit cube";
    EXPECT_FLOAT_EQ(texel(0, 0, 2), 0.25f);
    EXPECT_FLOAT_EQ(texel(0, 0, 0), 0.0f);
    u32 covered_columns = 0;
    // Walks the middle row and counts the columns whose blue differs from the clear value of 0.25;
    // more than 16 of the 32 must be covered.
    for (u32 x = 0; x < k_view_size; x++) covered_columns += texel(x, 16, 2) != 0.25f;
    EXPECT_GT(covered_columns, k_view_size / 2) << "three cubes across the picture";
}

TEST_F(ViewPass, override_pipelines_are_cached_and_the_overdraw_one_counts_layers)
{
    RendererState *r = build();
    const GpuPipeline overdraw = renderer_make_override_pipeline(r, RENDERER_OVERRIDE_OVERDRAW);
    ASSERT_NE(gpu_handle_generation(overdraw.id), 0u);
    // Asking again for the same kind must return the same pipeline, not make another.
    EXPECT_EQ(renderer_make_override_pipeline(r, RENDERER_OVERRIDE_OVERDRAW).id, overdraw.id);
    const GpuPipeline wire = renderer_make_override_pipeline(r, RENDERER_OVERRIDE_WIREFRAME);
    // 9 is not one of the named kinds used here; the check below shows that it yields the same
    // pipeline as RENDERER_OVERRIDE_SURFACE.
    const GpuPipeline surface = renderer_make_override_pipeline(r, 9);
    EXPECT_NE(wire.id, overdraw.id);
    EXPECT_NE(surface.id, wire.id);
    EXPECT_EQ(renderer_make_override_pipeline(r, RENDERER_OVERRIDE_SURFACE).id, surface.id);

    // Two cubes one behind the other along the main view: the front faces of both count.
    const u64 mesh = upload_unit_cube(r);
    std::vector<u64> h = row(r, mesh, 1, 0, 0, 0.0f, 0, 0.5f);
    h.push_back(row(r, mesh, 1, 0, 0, -3.0f, 0, 0.5f)[0]);
    wait_pipelines();
    // The target has no depth buffer, so the nearer cube cannot hide the farther one and both
    // layers reach the pixel.
    const GpuRenderTarget t = capture_target(GPU_TEXTURE_FORMAT_R16F, false);
    const RendererView view = view_of(camera);
    Probe p;
    p.fn = [&](RendererState *rs, const RendererRecordContext *) {
        RendererDrawInstancesRequest q{};
        q.view = &view;
        q.instances = h.data();
        q.instance_count = 2;
        q.mode = RENDERER_DRAW_MODE_OVERRIDE;
        q.override_pipeline = overdraw;
        draw_into(rs, t, GPU_TEXTURE_FORMAT_R16F, false, q);
    };
    add_probe(r, &p);
    draw(r, 2);
    const std::vector<u8> img = read_texture(gpu_get_render_target_color(t, 0));
    ASSERT_EQ(img.size(), (size_t)k_view_size * k_view_size * 2);
    auto value = [&](u32 x, u32 y) { return half_at(img, y * k_view_size + x); };
    // Each layer adds 0.1, so two cubes give 0.2; the tolerance allows for half-float rounding.
    // The corner stays 0 because the clear sets only blue and alpha, which this target lacks.
    EXPECT_NEAR(value(16, 16), 0.2f, 0.01f) << "two front faces at the centre";
    EXPECT_EQ(value(0, 0), 0.0f);
}

// ---- The view-modes feature. ----

TEST_F(ViewPass, view_modes_join_mono_full_output_only_and_draw_nothing)
{
    RendererState *r = build();
    const RendererFeatureHandle h = renderer_find_feature(r, "jx_view_modes");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(renderer_feature_entry(r, h)->order, -999999);
    EXPECT_EQ(r->view_pass->view_mode, 0u);
    EXPECT_EQ(renderer_view_modes_enabled(r), 0u);
    // Two frames, because the counters describe the last finished one. The same number is drawn
    // after the removal so that the two counts compare like with like.
    draw(r, 2);
    const u32 with = gpu_frame_counters().draw_calls;
    renderer_remove_feature(r, h);
    draw(r, 2);
    EXPECT_EQ(gpu_frame_counters().draw_calls, with) << "it draws nothing";

    RendererInitDesc d{};
    d.quality_fixed = 1;
    // The second renderer writes directly to its output, and there the feature must not have been
    // added at all.
    d.output_mode = RENDERER_OUTPUT_DIRECT;
    OutputShape s{};
    s.depth = 1;
    s.format = GPU_TEXTURE_FORMAT_RGBA8;
    RendererState *direct = make(d, s);
    EXPECT_EQ(renderer_find_feature(direct, "jx_view_modes"), 0u);
}

} // namespace
