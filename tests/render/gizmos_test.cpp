// Gizmos on lavapipe: lock-free queueing from many lanes, circles and polylines, colours, the
// per-frame take and its limits, attaching, the shape path (items, culling, ordering, records)
// and the drawing of lines, triangles and grids into a small offscreen target.
#include "asset/asset_fixture.h"
#include "gpu/gpu_fixture.h"
#include "gpu/png_write.h"
#include "gpu/texture_readback.h"
#include "support/death.h"
#include "support/gizmo_lists.h"
#include "support/log_watch.h"
#include "support/renderer_fixture.h"
#include "support/wait.h"

#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/vec_math.h"

#include <math.h>
#include <set>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The comma expression runs the registration while globals are initialised, before main starts the
// tests, and then yields true so that the result has a variable to live in. GoogleTest takes
// ownership of the environment object, so it is not deleted here.
const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);

constexpr u32 k_size = 64;

// Points at the four RGBA bytes of a pixel in a tightly packed image whose row 0 is the top. With
// 64 pixels per row, (32, 29) starts at byte (29 * 64 + 32) * 4 = 7552. There is no bounds check,
// so x and y must stay below k_size.
const u8 *px(const std::vector<u8> &img, u32 x, u32 y) { return img.data() + (y * k_size + x) * 4; }

// World x, y in -1..1 fill the target (y up); clip depth 0.5 + z / 4, so larger z is nearer
// under the reversed depth test.
GizmoPassView front_view()
{
    GizmoPassView v{};
    // Both view slots get the same matrix and camera, although view_count is 1, so reading either
    // slot gives the same picture.
    for (u32 i = 0; i < 2; i++) {
        f32 *m = v.view_proj[i];
        // The matrix is column-major, with the translation in elements 12 to 14. Element 15 keeps
        // w at 1, so there is no perspective and pixel positions follow directly from world x and
        // y.
        m[0] = m[5] = m[15] = 1.0f;
        m[10] = 0.25f;
        m[14] = 0.5f;
        v.camera_pos[i] = v3{0, 0, 5};
    }
    v.view_count = 1;
    v.width = v.height = k_size;
    return v;
}

const v4 k_red{1, 0, 0, 1}, k_green{0, 1, 0, 1}, k_blue{0, 0, 1, 1};

// Owns the offscreen target, the gizmo system and, in the tests that need one, a renderer. A test
// calls make() once and then either inspects the system's lists on the CPU or renders through
// draw_frame(); TearDown releases whatever was stored in the members.
class GizmoTest : public GpuTest {
  public:
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
        GpuRenderTargetDesc t{};
        t.name = "gizmo test";
        t.width = t.height = k_size;
        t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        t.needs_depth = 1;
        t.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        // The colour format is plain 8-bit RGBA, so read-back bytes can be compared directly with
        // linear colour times 255.
        target = gpu_make_render_target(&t);
    }
    void TearDown() override
    {
        // Without a device there is nothing to release. Otherwise the wait comes first, because
        // submitted frames may still use these resources, and the gizmo system goes before the
        // renderer it may have been created with. Tests that never fill g or r pass null here.
        if (g_gpu) {
            gpu_wait_idle();
            gizmos_destroy(g);
            renderer_fixture_destroy(r);
            gpu_destroy_render_target(target);
        }
        GpuTest::TearDown();
    }
    void make(GizmoInitDesc d = {})
    {
        // A system created with a renderer is left without a target of its own; otherwise the
        // fixture's target decides what the pipelines draw into. The descriptor is taken by value,
        // so the caller's copy is unchanged.
        if (!d.renderer) d.render_target = target;
        g = gizmos_create(&d);
    }
    // One frame: the prepare, then the opaque, transparent and overlay stages in one pass.
    std::vector<u8> draw_frame()
    {
        // The prepare moves the queued gizmos into this frame's lists, so it has to run before the
        // record calls that draw them. Anything queued after it waits for another prepare.
        gizmos_prepare(g, nullptr);
        gpu_begin_frame();
        GpuPassDesc pass{};
        pass.clear_color[3] = 1.0f;
        // Under the reversed depth test 0 is the farthest value, so everything in front_view's
        // range passes against the cleared target.
        pass.clear_depth = 0.0f;
        pass.render_target = target;
        gpu_begin_pass(&pass);
        GizmoPassView v = front_view();
        gizmos_record(g, RENDERER_PHASE_HDR_OPAQUE, &v);
        gizmos_record(g, RENDERER_PHASE_HDR_TRANSPARENT, &v);
        // The overlay is recorded last, so its gizmos land on top of what the scene stages have
        // drawn.
        gizmos_record(g, RENDERER_PHASE_OVERLAY, &v);
        gpu_end_pass();
        gpu_end_frame();
        return read_texture(gpu_get_render_target_color(target, 0));
    }
    // Static and public so that GizmoPrimitiveTest, which has a different base class, can save its
    // pictures too.
    static void save(const std::vector<u8> &img, const char *name)
    {
        // The picture is written as RGB: alpha is dropped by copying three of every four bytes, so
        // pixel i moves from byte 4i to byte 3i.
        std::vector<u8> rgb(k_size * k_size * 3);
        for (u32 i = 0; i < k_size * k_size; i++)
            for (u32 k = 0; k < 3; k++) rgb[i * 3 + k] = img[i * 4 + k];
        const char *dir = getenv("JX_TEST_BINARY_DIR");
        stbi_write_png((std::string(dir ? dir : ".") + "/" + name).c_str(), k_size, k_size, 3, rgb.data(), k_size * 3);
    }
    void fake_primitives()
    {
        // Unit meshes without buffers: enough for the item path, which reads only the table.
        for (u32 t = 0; t < GIZMO_DRAW_TYPES; t++) {
            GizmoPrimitive *e = &g->table[t];
            // Type 2, used for the capsule's ends, has its base at y = 0 and rises to 0.5, while
            // the other types are centred on the origin.
            e->min = e->wire_min = v3{-0.5f, t == 2 ? 0.0f : -0.5f, -0.5f};
            e->max = e->wire_max = v3{0.5f, 0.5f, 0.5f};
            e->stride = 4;
            // The table has entries beyond the primitives, such as type 5 for arcs; those get
            // bounds but no wire edges.
            if (t < GIZMO_PRIMITIVE_COUNT) {
                TempScope s = temp_scope_begin(scratch_arena(nullptr));
                Allocator a;
                arena_allocator(&a, s.arena);
                gizmos_wire_mesh(t, &a, &e->wire_edges, &e->wire_edge_count);
                temp_scope_end(s);
            }
        }
        // Shapes are dropped while the meshes are not uploaded, so the flag must be set for
        // gizmos_build_shapes to produce anything in tests without real buffers.
        g->meshes_uploaded = 1;
    }
    std::vector<GizmoItem> items_of(const GizmoShapeCommand &c)
    {
        TempScope s = temp_scope_begin(scratch_arena(nullptr));
        Allocator a;
        arena_allocator(&a, s.arena);
        GizmoList<GizmoItem> list{};
        gizmos_shape_to_items(g, &c, &list, &a);
        // The items live in the scratch arena, which the scope's end rewinds, so they are copied
        // into a vector first.
        std::vector<GizmoItem> out(list.items, list.items + list.count);
        temp_scope_end(s);
        return out;
    }

    GpuRenderTarget target{};
    GizmoSystem *g = nullptr;
    RendererState *r = nullptr;
};

using GizmoDeathTest = GizmoTest;

// ---- Queueing. ----

// What lane `lane` queues in the lane tests: 1,000 segments and 500 triangles, alternating
// between the scene and the overlay, each segment with a width of its own.
static void queue_lane_share(GizmoSystem *g, u32 lane)
{
    for (u32 i = 0; i < 1000; i++) {
        v3 a{(f32)lane, (f32)i, 0};
        // The last argument picks the list: 1 is the scene, 0 the overlay, giving 500 segments to
        // each. Widths run from 1 (lane 0, i = 0) to 8000 (lane 7, i = 999) without a repeat, and
        // whole numbers of that size are exact in an f32, so a width identifies its segment.
        gizmos_line(g, &a, &a, &k_red, 1.0f + (f32)(lane * 1000 + i), i & 1);
        // Triangles are queued for the first 500 steps, 250 per list, which makes 4,000 over eight
        // lanes.
        if (i < 500) gizmos_triangle(g, &a, &a, &a, &k_blue, i & 1);
    }
}

static u32 queued_segments(const GizmoSystem *g)
{
    // Adds the overlay and scene lists of every queue. These are plain reads, so call it when no
    // lane is queueing, as the test does after run_lanes has returned.
    u32 n = 0;
    for (u32 i = 0; i < GIZMO_QUEUE_COUNT; i++) n += g->lane_queues[i].segment_count[0] + g->lane_queues[i].segment_count[1];
    return n;
}

static u32 queued_triangles(const GizmoSystem *g)
{
    u32 n = 0;
    for (u32 i = 0; i < GIZMO_QUEUE_COUNT; i++) n += g->lane_queues[i].triangle_count[0] + g->lane_queues[i].triangle_count[1];
    return n;
}

TEST_F(GizmoTest, eight_lanes_queueing_at_once_lose_nothing)
{
    GizmoInitDesc d{};
    // The capacities equal exactly what eight lanes queue, overlay included. A segment counted
    // twice would therefore push the total past the limit in the prepare.
    d.max_line_segments = 8 * 1000;
    d.max_triangles = 8 * 500;
    make(d);
    Barrier barrier{};
    run_lanes(8, 8, &barrier, nullptr, [&](ThreadContext *ctx) { queue_lane_share(g, ctx->lane); });
    EXPECT_EQ(queued_segments(g), 8000u);
    EXPECT_EQ(queued_triangles(g), 4000u);
    gizmos_prepare(g, nullptr);
    EXPECT_EQ(g->scene_segment_count, 4000u);
    EXPECT_EQ(g->overlay_segment_count, 4000u);
    EXPECT_EQ(g->scene_triangle_count + g->overlay_triangle_count, 4000u);
    // The prepare also empties the lane queues, which is what keeps a gizmo from being drawn again
    // in the next frame.
    EXPECT_EQ(queued_segments(g), 0u);
    // Every queued width arrives once, overlay entries behind the scene ones.
    std::set<u32> widths;
    // scene_segments holds both kinds back to back, with overlay entries starting at index
    // scene_segment_count. A set of 8,000 different widths from 8,000 entries rules out both
    // losses and duplicates.
    for (u32 i = 0; i < 8000; i++) widths.insert((u32)g->scene_segments[i].width);
    EXPECT_EQ(widths.size(), 8000u);
}

TEST_F(GizmoTest, eight_lanes_merge_to_what_one_lane_queueing_their_shares_in_turn_gives)
{
    GizmoInitDesc d{};
    d.max_line_segments = 8 * 1000;
    d.max_triangles = 8 * 500;
    make(d);
    // The reference is built by this one thread, which queues the shares of lanes 0 to 7 one after
    // another. For the parallel rounds to match it byte for byte, the merge has to append the
    // lanes in index order, whatever order they ran in.
    for (u32 lane = 0; lane < 8; lane++) queue_lane_share(g, lane);
    gizmos_prepare(g, nullptr);
    // These are copies because later prepares write their result into the same system. The 8,000
    // segments and 4,000 triangles cover the scene entries and the overlay entries after them.
    std::vector<GizmoSegment> segments(g->scene_segments, g->scene_segments + 8000);
    std::vector<GizmoTriangle> triangles(g->scene_triangles, g->scene_triangles + 4000);
    u32 scene_segments = g->scene_segment_count, scene_triangles = g->scene_triangle_count;

    for (u32 round = 0; round < 2; round++) {  // the second round reuses every lane's lists
        Barrier barrier{};
        run_lanes(8, 8, &barrier, nullptr, [&](ThreadContext *ctx) { queue_lane_share(g, ctx->lane); });
        gizmos_prepare(g, nullptr);
        // The counts are compared as well as the bytes, since they mark where scene entries end
        // and overlay entries begin.
        EXPECT_EQ(g->scene_segment_count, scene_segments) << round;
        EXPECT_EQ(g->scene_triangle_count, scene_triangles) << round;
        EXPECT_EQ(memcmp(g->scene_segments, segments.data(), 8000 * sizeof(GizmoSegment)), 0) << round;
        EXPECT_EQ(memcmp(g->scene_triangles, triangles.data(), 4000 * sizeof(GizmoTriangle)), 0) << round;
    }
}

TEST_F(GizmoTest, threads_without_a_lane_context_queue_into_the_shared_list)
{
    make();
    std::vector<std::thread> threads;
    // Plain std::threads have no ThreadContext, so they cannot be given a lane queue of their own.
    // Thread t uses widths t * 100 + 1 to t * 100 + 100, which makes 1 to 400 across the four.
    for (u32 t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (u32 i = 0; i < 100; i++) {
                v3 a{(f32)t, (f32)i, 0};
                gizmos_line(g, &a, &a, &k_red, 1.0f + (f32)(t * 100 + i), 1);
            }
        });
    for (std::thread &t : threads) t.join();
    v3 a{0, 0, 0};
    gizmos_line(g, &a, &a, &k_red, 1000.0f, 1);  // this thread's lane 0 comes first
    gizmos_prepare(g, nullptr);
    ASSERT_EQ(g->scene_segment_count, 401u);
    EXPECT_EQ(g->scene_segments[0].width, 1000.0f);
    std::set<u32> widths;
    // The order among the four threads depends on scheduling, so the entries after the first are
    // checked as a set and not by position.
    for (u32 i = 1; i < 401; i++) widths.insert((u32)g->scene_segments[i].width);
    EXPECT_EQ(widths.size(), 400u);
}

TEST_F(GizmoTest, circles_and_polylines_queue_their_segments)
{
    make();
    const v3 c{0, 0, 0};
    const quat q{0, 0, 0, 1};
    const v3 pts[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}};
    // For circles the argument after the radius is the number of sides: below 3 it falls back to
    // 32. For polylines the argument after the point count closes the line, which adds the segment
    // from the last point to the first: 5 points give 5 segments closed and 4 open.
    struct Case {
        const char *what;
        std::function<void()> queue;
        u32 segments;
    } cases[] = {
        {"circle of 0", [&] { gizmos_circle(g, &c, &q, 1, 0, &k_red, 1, 1); }, 32},
        {"circle of 1", [&] { gizmos_circle(g, &c, &q, 1, 1, &k_red, 1, 1); }, 32},
        {"circle of 2", [&] { gizmos_circle(g, &c, &q, 1, 2, &k_red, 1, 1); }, 32},
        {"circle of 3", [&] { gizmos_circle(g, &c, &q, 1, 3, &k_red, 1, 1); }, 3},
        {"one point", [&] { gizmos_polyline(g, pts, 1, 1, &k_red, 1, 1); }, 0},
        {"null list", [&] { gizmos_polyline(g, nullptr, 5, 1, &k_red, 1, 1); }, 0},
        {"closed 5", [&] { gizmos_polyline(g, pts, 5, 1, &k_red, 1, 1); }, 5},
        {"open 5", [&] { gizmos_polyline(g, pts, 5, 0, &k_red, 1, 1); }, 4},
    };
    for (const Case &k : cases) {
        k.queue();
        // The prepare replaces the previous frame's counts, so each case is measured alone even
        // though all share one system.
        gizmos_prepare(g, nullptr);
        EXPECT_EQ(g->scene_segment_count, k.segments) << k.what;
    }
    // The circle of 3 is a triangle outline of radius 1: its corners sit on the circle.
    gizmos_circle(g, &c, &q, 1, 3, &k_red, 1, 1);
    gizmos_prepare(g, nullptr);
    for (u32 i = 0; i < 3; i++) EXPECT_NEAR(v3_length(g->scene_segments[i].from), 1.0f, 1e-5f);
    // Segment 1 starts one third of the way round the circle, at 120 degrees, where x is -0.5.
    EXPECT_NEAR(g->scene_segments[1].from.x, cosf(2.0f * 3.1415927f / 3.0f), 1e-5f);
}

TEST_F(GizmoTest, colours_are_converted_to_linear_and_points_are_marked)
{
    struct Case {
        f32 in, out;
    } cases[] = {{0.04045f, 0.0031308f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {0.5f, 0.21404f}};
    // This is the sRGB curve: 0.04045 is the end of its linear part, 0.04045 / 12.92 = 0.0031308,
    // and 0.5 lies on the power part, ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.21404. Alpha is coverage
    // and not light, so it passes through unchanged.
    for (const Case &c : cases) {
        v4 l = gizmos_linear_color(v4{c.in, c.in, c.in, 0.25f});
        EXPECT_NEAR(l.x, c.out, 1e-5f) << c.in;
        EXPECT_EQ(l.w, 0.25f);
    }
    make();
    const v3 p{1, 2, 3};
    // A point travels as a single segment with its point flag set, its size stored in the width
    // and the position in the end point as well.
    gizmos_point(g, &p, 6.0f, &k_green, 0);
    gizmos_prepare(g, nullptr);
    ASSERT_EQ(g->overlay_segment_count, 1u);
    const GizmoSegment &s = g->scene_segments[0]; // overlay entries follow the (no) scene ones
    EXPECT_EQ(s.point, 1.0f);
    EXPECT_EQ(s.width, 6.0f);
    EXPECT_EQ(s.to.z, 3.0f);
}

TEST_F(GizmoTest, segments_queued_after_the_prepare_wait_for_the_next_frame)
{
    make();
    const v3 a{0, 0, 0}, b{1, 0, 0};
    gizmos_line(g, &a, &b, &k_red, 1, 1);
    gizmos_line(g, &a, &b, &k_red, 1, 1);
    gizmos_prepare(g, nullptr);
    // These three must not join the two already taken. The count stays at 2 until the second
    // prepare, which then yields 3 and not 5.
    for (u32 i = 0; i < 3; i++) gizmos_line(g, &a, &b, &k_red, 1, 1);
    EXPECT_EQ(g->scene_segment_count, 2u);
    gizmos_prepare(g, nullptr);
    EXPECT_EQ(g->scene_segment_count, 3u);
}

// The limit is checked twice: each list on its own while queueing, and scene plus overlay together
// in the prepare. Each check is triggered separately here.
TEST_F(GizmoDeathTest, the_caller_keeps_within_the_capacities)
{
    GizmoInitDesc d{};
    d.max_line_segments = 8;
    make(d);
    const v3 a{0, 0, 0};
    // Half in each list passes both checks.
    for (u32 i = 0; i < 4; i++) gizmos_line(g, &a, &a, &k_red, 1, 1), gizmos_line(g, &a, &a, &k_red, 1, 0);
    gizmos_prepare(g, nullptr);
    EXPECT_EQ(g->scene_segment_count + g->overlay_segment_count, 8u);
    // Exactly eight scene segments still fit; the ninth is the one that stops the program.
    for (u32 i = 0; i < 8; i++) gizmos_line(g, &a, &a, &k_red, 1, 1);
    // The death statement runs in a child process, so this process still holds eight queued
    // segments and can carry on with the prepare below.
    EXPECT_DEATH(gizmos_line(g, &a, &a, &k_red, 1, 1),
                 literal_regex("gizmo line overflow: more than 8 scene segments this frame (raise "
                               "GizmoInitDesc.max_line_segments)"));
    // Both lists under their own limit, together over it: the prepare stops.
    gizmos_prepare(g, nullptr);
    // Five in each list stays under the limit of 8 while queueing, but the total of 10 fails in
    // the prepare.
    for (u32 i = 0; i < 5; i++) gizmos_line(g, &a, &a, &k_red, 1, 1), gizmos_line(g, &a, &a, &k_red, 1, 0);
    EXPECT_DEATH(gizmos_prepare(g, nullptr),
                 literal_regex("gizmo line overflow: 10 segments, max 8 (raise GizmoInitDesc.max_line_segments)"));
}

TEST_F(GizmoTest, only_a_first_attach_to_its_own_renderer_registers)
{
    // Two renderers are needed: one that the system was created with, and a foreign one that must
    // be refused. The refusal is a log line and no registration, not a stop.
    RendererFixtureDesc rd{};
    r = renderer_fixture_create(rd);
    RendererState *other = renderer_fixture_create(rd);
    GizmoInitDesc d{};
    d.renderer = r;
    make(d);
    const char *line = "gizmos_attach_to_renderer: create the GizmoSystem with GizmoInitDesc.renderer = this renderer, "
                       "and attach it once";
    LogWatch log;
    gizmos_attach_to_renderer(g, other);
    EXPECT_EQ(log.count(line), 1u);
    EXPECT_EQ(renderer_find_feature(other, "gizmos"), 0u);
    gizmos_attach_to_renderer(g, r);
    // A feature handle of 0 means not registered, so the handle tells a successful attach from a
    // refused one.
    EXPECT_NE(g->feature, 0u);
    EXPECT_EQ(renderer_find_feature(r, "gizmos"), g->feature);
    gizmos_attach_to_renderer(g, r);
    EXPECT_EQ(log.count(line), 2u);
    // The feature is removed while both sides are alive, since TearDown destroys the gizmo system
    // before the renderer. The other renderer is not held by the fixture and has to be destroyed
    // here.
    renderer_remove_feature(r, g->feature);
    renderer_fixture_destroy(other);
}

// ---- Shapes. ----

GizmoShapeCommand shape(u32 type, v3 at, std::initializer_list<f32> params, std::initializer_list<f32> size,
                        v4 color = v4{1, 1, 1, 1}, u32 wire = 0, u32 scene = 1)
{
    // Values that are not listed stay zero. What params and size mean depends on the type: boxes,
    // capsules and cones take a rotation quaternion in params, an arrow its direction and length,
    // a sphere its radius. An arrow's size holds a radius and the head length, a capsule's its
    // full height and radius.
    GizmoShapeCommand c{};
    c.type = type;
    c.color = color;
    c.wire = wire;
    c.scene = scene;
    c.position = at;
    u32 i = 0;
    for (f32 p : params) c.params[i++] = p;
    i = 0;
    for (f32 s : size) c.size[i++] = s;
    return c;
}

TEST_F(GizmoTest, shapes_become_their_draw_items)
{
    make();
    fake_primitives();
    // Draw types are numbers here: 0 box, 2 capsule end, 3 cylinder, 4 cone, 5 arc. A head as long
    // as the arrow leaves no room for a shaft. A capsule of height 3 and radius 0.5 keeps a middle
    // part of 3 - 2 * 0.5 = 2, while one of height 1 has none and becomes two ends. An unknown
    // type yields no items.
    struct Case {
        const char *what;
        GizmoShapeCommand command;
        std::vector<u32> types;
    } cases[] = {
        {"box", shape(GIZMO_SHAPE_BOX, {}, {0, 0, 0, 1}, {1, 1, 1}), {0}},
        {"arrow with a shaft", shape(GIZMO_SHAPE_ARROW, {}, {0, 1, 0, 2}, {0.1f, 0.5f, 0}), {3, 4}},
        {"arrow whose head is its length", shape(GIZMO_SHAPE_ARROW, {}, {0, 1, 0, 1}, {0.1f, 1.0f, 0}), {4}},
        {"arrow whose head is longer", shape(GIZMO_SHAPE_ARROW, {}, {1, 0, 0, 1}, {0.1f, 3.0f, 0}), {4}},
        {"tall capsule", shape(GIZMO_SHAPE_CAPSULE, {}, {0, 0, 0, 1}, {3, 0.5f, 0}), {3, 2, 2}},
        {"capsule twice its radius", shape(GIZMO_SHAPE_CAPSULE, {}, {0, 0, 0, 1}, {1, 0.5f, 0}), {2, 2}},
        {"arc asked as wire", shape(GIZMO_SHAPE_ARC, {}, {0, 0, 0, 1}, {1, 1, 1}, {1, 1, 1, 0.5f}, 1), {5}},
        {"type 8", shape(8, {}, {0, 0, 0, 1}, {1, 1, 1}), {}},
    };
    for (const Case &c : cases) {
        std::vector<GizmoItem> items = items_of(c.command);
        // The size is asserted and not just expected, because the loop after it indexes the
        // expected types by item.
        ASSERT_EQ(items.size(), c.types.size()) << c.what;
        for (size_t i = 0; i < items.size(); i++) EXPECT_EQ(items[i].type, c.types[i]) << c.what << " " << i;
    }
    // The arc commanded as wire draws solid and opaque; the capsule's parts carry the cap word.
    GizmoItem arc = items_of(cases[6].command)[0];
    EXPECT_EQ(arc.wire, 0u);
    EXPECT_EQ(arc.transparent, 0u);
    EXPECT_EQ(items_of(cases[4].command)[0].cap, 1u);
    EXPECT_EQ(items_of(cases[4].command)[0].half_height, 0.5f);
    // The head of an arrow along +X ends at the arrow's length.
    GizmoItem head = items_of(shape(GIZMO_SHAPE_ARROW, {}, {1, 0, 0, 2}, {0.1f, 0.5f, 0}))[1];
    // The head's centre lies half its length before the tip: 2 - 0.5 / 2 = 1.75, read from the x
    // translation in element 12.
    EXPECT_NEAR(head.world.m[12], 1.75f, 1e-5f);
    EXPECT_NEAR(head.world.m[4], 0.5f, 1e-5f); // local +Y (scaled to the head length) along +X
}

TEST_F(GizmoTest, culled_shapes_make_no_record_and_blended_ones_draw_farthest_first)
{
    make();
    fake_primitives();
    Frustum f{};
    // A plane keeps points where normal · p + w is not negative: z = 0 gives 10 and stays, z = 20
    // gives -10 and goes. The other five planes have a zero normal and w = 1, so they reject
    // nothing.
    f.planes[0] = v4{0, 0, -1, 10}; // keeps z <= 10
    for (u32 i = 1; i < 6; i++) f.planes[i] = v4{0, 0, 0, 1};
    const v4 glass{1, 1, 1, 0.5f};
    gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_BOX, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}));
    gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_BOX, {0, 0, 20}, {0, 0, 0, 1}, {1, 1, 1})); // behind the plane
    // Equal distances keep their order; the farther one goes first.
    gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_SPHERE, {3, 0, 0}, {0.5f}, {}, glass));
    gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_BOX, {-3, 0, 0}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}, glass));
    gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_CONE, {0, 0, -8}, {0, 0, 0, 1}, {1, 0.5f}, glass));
    // The camera position is set by hand because the shape build is called directly here. It gives
    // distances of 3 for the sphere and the box and 8 for the cone.
    g->camera_pos = v3{0, 0, 0};
    gizmos_build_shapes(g, &f);
    const GizmoFrameShapes &s = g->frame;
    ASSERT_TRUE(s.prepared);
    EXPECT_EQ(s.scene_opaque_count[0], 1u);
    ASSERT_EQ(s.transparent_count, 3u);
    // Cone (4) first as the farthest, then sphere (1) before box (0), because they were queued in
    // that order at the same distance.
    const u8 order[3] = {4, 1, 0};
    EXPECT_EQ(memcmp(s.transparent_types, order, 3), 0);
    EXPECT_EQ(g->lane_shapes[0].count, 0u);

    // Nothing inside: nothing prepared.
    gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_BOX, {0, 0, 30}, {0, 0, 0, 1}, {1, 1, 1}));
    // The box at z = 30 gives -30 + 10 = -20 and is culled, so the build has to clear the prepared
    // state left by the previous one.
    gizmos_build_shapes(g, &f);
    EXPECT_FALSE(g->frame.prepared);
}

TEST_F(GizmoTest, sorting_keeps_equal_distances_in_order)
{
    GizmoItem items[5]{};
    const f32 d[5] = {1, 4, 1, 9, 4};
    for (u32 i = 0; i < 5; i++) items[i].distance = d[i];
    u32 list[5] = {0, 1, 2, 3, 4};
    // The sort rearranges the index list, whose entries refer to items by position. Index 3
    // (distance 9) comes first, then 1 and 4 (both 4), then 0 and 2 (both 1).
    gizmos_sort_by_distance(items, list, 5);
    const u32 expected[5] = {3, 1, 4, 0, 2};
    EXPECT_EQ(memcmp(list, expected, sizeof list), 0);
}

TEST_F(GizmoDeathTest, more_than_4096_drawn_shapes_stop_the_frame)
{
    make();
    fake_primitives();
    // A box yields one draw item, so this is one item more than the limit. The boxes share one
    // place and the null frustum below culls none of them.
    for (u32 i = 0; i < GIZMO_MAX_DRAWS + 1; i++) gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_BOX, {}, {0, 0, 0, 1}, {1, 1, 1}));
    EXPECT_DEATH(gizmos_build_shapes(g, nullptr), literal_regex("gizmo draw overflow"));
}

TEST_F(GizmoTest, wire_meshes_have_their_counts)
{
    TempScope s = temp_scope_begin(scratch_arena(nullptr));
    Allocator a;
    arena_allocator(&a, s.arena);
    const u32 points[5] = {8, 96, 66, 64, 33}, edges[5] = {12, 96, 64, 68, 36};
    for (u32 t = 0; t < 5; t++) {
        const u16 *e = nullptr;
        u32 n = 0;
        GizmoMesh m = gizmos_wire_mesh(t, &a, &e, &n);
        EXPECT_EQ(m.vertex_count, points[t]) << t;
        EXPECT_EQ(n, edges[t]) << t;
        // An edge is a pair of indices, hence 2 * n entries, and each must refer to an existing
        // vertex.
        for (u32 k = 0; k < 2 * n; k++) ASSERT_LT(e[k], m.vertex_count) << t;
    }
    GizmoMesh arc = gizmos_build_arc_mesh(&a), octant = gizmos_build_octant_mesh(&a);
    EXPECT_EQ(arc.vertex_count, 98u);
    EXPECT_EQ(arc.index_count, 288u);
    EXPECT_EQ(octant.vertex_count, 153u);
    EXPECT_EQ(octant.index_count, 768u);
    for (u32 k = 0; k < octant.index_count; k++) ASSERT_LT(octant.indices[k], 153u);
    temp_scope_end(s);
}

// ---- Drawing. ----

// The primitives cooked by jx-cook, loaded through the asset system: shapes wait for all five,
// then they are uploaded once; an opaque box hides the scene line behind it, not the overlay one.
class GizmoPrimitiveTest : public AssetFolderTest {};

TEST_F(GizmoPrimitiveTest, shapes_wait_for_the_primitives_and_hide_scene_lines)
{
    std::string models;
    for (const char *n : {"cube", "sphere", "hemisphere", "cylinder", "cone"})
        models += std::string(" \"assets/engine/primitives/") + n + ".jxt\"";
    // The cooker works from a manifest, so the five primitives are listed in one written into the
    // test's own folder.
    put_file("assets/cook.jxt", "type CookManifest\nversion 1\n---\nmodels 5" + models + "\n");
    const char *tool = getenv("JX_COOK_TOOL"), *source = getenv("JX_TEST_SOURCE_DIR");
    // The shell appends the tool's exit status as "#0" on success. Error output is merged into the
    // same string, so a failed run shows its messages in the assertion.
    std::string out = run_command(std::string("'") + (tool ? tool : "") + "' --source . --out cooked --generated '" +
                                  (source ? source : "") + "' 2>&1; echo \"#$?\"");
    ASSERT_NE(out.find("#0"), std::string::npos) << out;

    AssetSystemCreateDesc d{};
    d.reserve_size = JX_MB(32);
    d.lane_reserve_size = JX_MB(32);
    run_asset_lanes(1, &d, [&](AssetLanes &l) {
        // The count is taken before the device exists and compared after it is gone, so errors
        // from start-up and shutdown are included while earlier tests' errors are not.
        u32 errors = vulkan_validation_errors();
        GpuInitDesc gd{};
        ASSERT_NE(gpu_init(&gd), nullptr);
        GpuRenderTargetDesc t{};
        t.name = "gizmo primitives";
        t.width = t.height = k_size;
        t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        t.needs_depth = 1;
        GpuRenderTarget target = gpu_make_render_target(&t);
        GizmoInitDesc gdesc{};
        gdesc.assets = l.system;
        gdesc.render_target = target;
        GizmoSystem *g = gizmos_create(&gdesc);
        // Before the primitives load, a shape is dropped and nothing is uploaded.
        const GizmoShapeCommand box = shape(GIZMO_SHAPE_BOX, {0, 0, 1}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}, k_blue);
        gizmo_test_shape(g, 0, box);
        gizmos_prepare(g, nullptr);
        EXPECT_FALSE(g->meshes_uploaded);
        EXPECT_EQ(g->lane_shapes[0].count, 0u);
        // Loading advances with the ticks, and the limit of 100 keeps a failed load from hanging
        // the test. The loop watches just the last primitive, so all of them are checked
        // afterwards.
        for (u32 i = 0; i < 100 && !asset_is_ready(l.system, g->primitives[4]); i++) l.tick();
        for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT; i++) ASSERT_TRUE(asset_is_ready(l.system, g->primitives[i])) << i;

        gizmo_test_shape(g, 0, box);
        const v3 a{-0.9f, 0.1f, -1}, b{0.9f, 0.1f, -1}, c{-0.9f, -0.2f, -1}, e{0.9f, -0.2f, -1};
        gizmos_line(g, &a, &b, &k_red, 2.0f, 1);
        gizmos_line(g, &c, &e, &k_green, 2.0f, 0);
        gizmos_prepare(g, nullptr);
        ASSERT_TRUE(g->meshes_uploaded);
        // Kept so that the second frame can show that the vertex buffer was not created again.
        GpuBuffer vertices = g->vertices;
        for (u32 i = 0; i < GIZMO_PRIMITIVE_COUNT; i++) EXPECT_EQ(g->table[i].stride, 4u) << i;
        EXPECT_EQ(g->frame.scene_opaque_count[0], 1u);

        gpu_wait_idle();
        gpu_begin_frame();
        GpuPassDesc pass{};
        pass.clear_color[3] = 1.0f;
        pass.render_target = target;
        gpu_begin_pass(&pass);
        GizmoPassView v = front_view();
        for (RendererPhase p : {RENDERER_PHASE_HDR_OPAQUE, RENDERER_PHASE_HDR_TRANSPARENT, RENDERER_PHASE_OVERLAY})
            gizmos_record(g, p, &v);
        gpu_end_pass();
        gpu_end_frame();
        std::vector<u8> img = read_texture(gpu_get_render_target_color(target, 0));
        GizmoTest::save(img, "render_gizmos_depth.png");
        // The line at y = 0.1 is near pixel row 29; the overlay one at y = -0.2 near row 38.
        EXPECT_EQ(px(img, 32, 29)[0], 0) << "the box hides the scene line";
        EXPECT_GT(px(img, 32, 29)[2], 100) << "the box is drawn";
        // Column 4 lies at x = -0.86, just inside the line's start at -0.9 and well left of the
        // box.
        EXPECT_EQ(px(img, 4, 29)[0], 255) << "beside the box the scene line shows";
        EXPECT_EQ(px(img, 32, 38)[1], 255) << "the overlay line is drawn over the box";

        // The next frame keeps the upload; it draws the review picture: a ring, axis lines, wire
        // and blended shapes, an arrow and a capsule, from a camera above and in front.
        const quat flat{0.70710677f, 0, 0, 0.70710677f};
        const v3 origin{0, 0, 0}, ax{0.9f, 0, 0}, ay{0, 0.9f, 0}, az{0, 0, 0.9f};
        gizmos_circle(g, &origin, &flat, 0.7f, 48, &k_green, 2.0f, 1);
        gizmos_line(g, &origin, &ax, &k_red, 3.0f, 1);
        gizmos_line(g, &origin, &ay, &k_green, 3.0f, 1);
        gizmos_line(g, &origin, &az, &k_blue, 3.0f, 1);
        const v4 white{1, 1, 1, 1};
        gizmos_point(g, &origin, 6.0f, &white, 0);
        gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_SPHERE, {-0.5f, 0.3f, 0}, {0.2f}, {}, v4{1, 1, 0, 1}, 1));
        // The quaternion turns the box by 45 degrees about Y (0.38268 is the sine of 22.5). Its
        // alpha of 0.5 makes it the one blended shape counted below.
        gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_BOX, {0.5f, 0.3f, 0}, {0, 0.38268343f, 0, 0.9238795f},
                                     {0.15f, 0.15f, 0.15f}, v4{0, 1, 1, 0.5f}));
        gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_ARROW, {0, 0.1f, 0.4f}, {1, 1, 0, 0.5f}, {0.03f, 0, 0},
                                     v4{1, 0.5f, 0, 1}));
        gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_CAPSULE, {-0.2f, -0.5f, 0.2f}, {0, 0, 0.38268343f, 0.9238795f},
                                     {0.5f, 0.1f, 0}, v4{0.8f, 0.3f, 1, 1}));
        gizmo_test_shape(g, 0, shape(GIZMO_SHAPE_CONE, {0.5f, -0.5f, 0}, {0, 0, 0, 1}, {0.3f, 0.15f},
                                     v4{1, 1, 1, 1}, 1, 0));
        gizmos_prepare(g, nullptr);
        EXPECT_EQ(g->vertices.id, vertices.id);
        EXPECT_GT(g->frame.scene_wire_count, 0u);
        EXPECT_EQ(g->frame.transparent_count, 1u);
        EXPECT_GT(g->frame.overlay_wire_count, 0u);
        GizmoPassView above = front_view();
        // Tilted: y' = 0.8 y + 0.6 z (seen from above and in front), depth still from z.
        for (u32 i = 0; i < 2; i++) {
            above.view_proj[i][5] = 0.8f;
            above.view_proj[i][9] = 0.6f;
            // Element 6 adds y to the depth, which becomes 0.5 + 0.25 z - 0.15 y: higher points
            // move away from this raised camera.
            above.view_proj[i][6] = -0.15f;
            above.camera_pos[i] = v3{0, 3, 4};
        }
        gpu_wait_idle();
        gpu_begin_frame();
        gpu_begin_pass(&pass);
        for (RendererPhase p : {RENDERER_PHASE_HDR_OPAQUE, RENDERER_PHASE_HDR_TRANSPARENT, RENDERER_PHASE_OVERLAY})
            gizmos_record(g, p, &above);
        gpu_end_pass();
        gpu_end_frame();
        std::vector<u8> demo = read_texture(gpu_get_render_target_color(target, 0));
        GizmoTest::save(demo, "render_gizmos_demo.png");
        u32 lit = 0;
        // Addition binds tighter than the comparison, so a pixel adds 1 when any of its three
        // channels is above zero.
        for (u32 i = 0; i < k_size * k_size; i++) lit += demo[i * 4] + demo[i * 4 + 1] + demo[i * 4 + 2] > 0;
        EXPECT_GT(lit, k_size * k_size / 10);
        u32 white_cone = 0; // the overlay wire cone, lower right
        // In this corner red and blue are both full just on white pixels. The white point at the
        // origin stays near column 32 and is not counted.
        for (u32 y = 40; y < k_size; y++)
            for (u32 x = 40; x < k_size; x++) white_cone += px(demo, x, y)[0] == 255 && px(demo, x, y)[2] == 255;
        EXPECT_GT(white_cone, 10u);
        gpu_wait_idle();
        // Gizmos and target are released while the device is still alive; the validation errors
        // are compared after the shutdown.
        gizmos_destroy(g);
        gpu_destroy_render_target(target);
        gpu_shutdown();
        EXPECT_EQ(vulkan_validation_errors(), errors) << "the validation layer reported errors";
    });
}

TEST_F(GizmoTest, a_line_is_as_wide_as_asked_and_a_triangle_has_its_colour)
{
    make();
    const v3 a{-0.8f, 0.5f, 0}, b{0.8f, 0.5f, 0};
    gizmos_line(g, &a, &b, &k_red, 2.0f, 1);
    const v3 t0{-0.5f, -0.9f, 0}, t1{0.5f, -0.9f, 0}, t2{0, -0.2f, 0};
    const v4 orange{1, 0.5f, 0.25f, 1};
    gizmos_triangle(g, &t0, &t1, &t2, &orange, 1);
    std::vector<u8> img = draw_frame();
    save(img, "render_gizmos_width.png");
    u32 rows = 0;
    // The line's centre at y = 0.5 falls on the border between rows 15 and 16, so a width of 2
    // fills exactly those two. Requiring zero green keeps the orange triangle, which also crosses
    // column 32, out of the count.
    for (u32 y = 0; y < k_size; y++) rows += px(img, 32, y)[0] == 255 && px(img, 32, y)[1] == 0;
    EXPECT_EQ(rows, 2u);
    const u8 *in = px(img, 32, 50);
    // The target stores linear values: green 0.5 becomes 0.214 * 255, about 54.6. The tolerance of
    // 1 allows for rounding to 8 bits.
    v4 l = gizmos_linear_color(orange);
    EXPECT_NEAR(in[0], l.x * 255, 1.0);
    EXPECT_NEAR(in[1], l.y * 255, 1.0);
    EXPECT_NEAR(in[2], l.z * 255, 1.0);
}

TEST_F(GizmoTest, an_infinite_grid_fades_with_distance)
{
    make();
    GizmoGridRecord grid{};
    grid.infinite = 1;
    grid.cell_size = 0.25f;
    // With cells of 0.25, every fourth line is a major one, one unit apart.
    grid.major_every = 4;
    grid.line_color = v4{1, 1, 1, 1};
    grid.major_color = v4{1, 1, 1, 1};
    grid.background = v4{0, 0, 0, 0};
    grid.fade_distance = 6.0f;
    grid.rotation = quat{0, 0, 0, 1}; // the floor: the XZ plane through the origin
    gizmo_test_grid(g, 0, grid);
    gizmos_prepare(g, nullptr);
    GizmoPassView v{};
    v.view_count = 1;
    v.width = v.height = k_size;
    // Reversed-depth perspective (near 0.1, infinite far), camera at (0, 1, 0) looking down -Z.
    f32 n = 0.1f;
    f32 *m = v.view_proj[0];
    // Clip x is x, clip y is y - 1 and w is -z, so a floor point at distance d ahead lands on row
    // 32 + 32 / d. Depth is 0.1 / d, which shrinks towards 0 far away.
    m[0] = 1, m[5] = 1, m[11] = -1, m[13] = -1, m[14] = n;
    memcpy(v.view_proj[1], v.view_proj[0], 64);
    v.camera_pos[0] = v.camera_pos[1] = v3{0, 1, 0};
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.clear_color[3] = 1.0f;
    pass.render_target = target;
    gpu_begin_pass(&pass);
    gizmos_record(g, RENDERER_PHASE_HDR_OPAQUE, &v);
    gpu_end_pass();
    gpu_end_frame();
    std::vector<u8> img = read_texture(gpu_get_render_target_color(target, 0));
    save(img, "render_gizmos_grid.png");
    // Lines cross the lower half near the camera; near the horizon they have faded out.
    auto row_sum = [&](u32 y) {
        u32 s = 0;
        for (u32 x = 0; x < k_size; x++) s += px(img, x, y)[0];
        return s;
    };
    EXPECT_GT(row_sum(60), 0u);
    // Rows 58 to 60 see the floor a little over one unit ahead, while row 34 sees it about 12.8
    // units ahead, beyond the fade distance of 6. The added 1 keeps the comparison meaningful when
    // the far row is completely black.
    EXPECT_GT(row_sum(60) + row_sum(59) + row_sum(58), 3 * row_sum(34) + 1);
    // Row 20 is above the horizon at row 32, where view rays never meet the floor.
    EXPECT_EQ(row_sum(20), 0u) << "above the horizon the grid draws nothing";
}

// Through the renderer: the feature's prepare and record callbacks, with pipelines set up for
// the renderer's forward scene target.
TEST_F(GizmoTest, the_feature_draws_through_the_renderer_stages)
{
    RendererFixtureDesc rd{};
    r = renderer_fixture_create(rd);
    GizmoInitDesc d{};
    d.renderer = r;
    make(d);
    gizmos_attach_to_renderer(g, r);
    ASSERT_NE(g->feature, 0u);
    renderer_update_feature_activity(r);
    GpuRenderTargetDesc t{};
    t.name = "gizmo scene";
    t.width = t.height = k_size;
    // The format has to match the renderer's scene colour, since the pipelines were built for that
    // target and not for the fixture's RGBA8 one.
    t.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    t.needs_depth = 1;
    GpuRenderTarget scene = gpu_make_render_target(&t);
    const v3 a{-0.8f, 0.0f, 0}, b{0.8f, 0.0f, 0};
    gizmos_line(g, &a, &b, &k_red, 4.0f, 1);
    Camera cam{};
    RendererPrepareContext prep{&cam, k_size, k_size, 0.0f};
    // The gizmo prepare is reached through the registered callback, so a count of 1 shows that the
    // feature was active and got called.
    renderer_prepare_features(r, &prep);
    EXPECT_EQ(g->scene_segment_count, 1u);
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.render_target = scene;
    gpu_begin_pass(&pass);
    RendererRecordContext ctx{};
    GizmoPassView v = front_view();
    memcpy(ctx.view_proj, v.view_proj[0], sizeof ctx.view_proj);
    ctx.camera = &cam;
    ctx.width = ctx.height = k_size;
    renderer_record_phase(r, RENDERER_PHASE_HDR_OPAQUE, &ctx);
    gpu_end_pass();
    gpu_end_frame();
    std::vector<u8> img = read_texture(gpu_get_render_target_color(scene, 0));
    u32 word = 0;
    // The pixel is one packed 32-bit word: red in the low 11 bits, green in the next 11, blue in
    // the top 10. Red of 1.0 is a small float with bits 0x3C0, and shifting by 11 leaves green and
    // blue together.
    memcpy(&word, img.data() + (32 * k_size + 32) * 4, 4);
    EXPECT_GT(word & 0x7FF, 0u) << "red in the scene colour";
    EXPECT_EQ(word >> 11, 0u) << "and nothing else";
    renderer_remove_feature(r, g->feature);
    gpu_destroy_render_target(scene);
}

// The callback is called directly, with the gizmo system as its user data. A prepare builds a
// second pipeline set beside the live one; a cancel drops that set, and an apply moves it into
// place.
TEST_F(GizmoTest, a_sample_count_switch_rebuilds_then_commits_or_cancels)
{
    make();
    GpuPipeline before[GIZMO_PIPELINE_COUNT];
    // The handles are copied because the apply overwrites the ones in the system.
    memcpy(before, g->pipelines, sizeof before);
    EXPECT_EQ(gizmos_sample_count(nullptr, RENDERER_SAMPLE_COUNT_PREPARE, 4, g), 1);
    ASSERT_TRUE(g->pending_set);
    EXPECT_EQ(gizmos_sample_count(nullptr, RENDERER_SAMPLE_COUNT_CANCEL, 4, g), 1);
    EXPECT_FALSE(g->pending_set);
    EXPECT_EQ(memcmp(before, g->pipelines, sizeof before), 0);

    gizmos_sample_count(nullptr, RENDERER_SAMPLE_COUNT_PREPARE, 4, g);
    // Pipelines are built over several frames, so frames are run until none is pending; the apply
    // then swaps in pipelines that are ready to draw.
    pump_until([&] { frames(1); }, [] { return !gpu_pipelines_pending(); });
    gizmos_sample_count(nullptr, RENDERER_SAMPLE_COUNT_APPLY, 4, g);
    EXPECT_FALSE(g->pending_set);
    // The first seven pipelines are replaced for the new sample count; those after them must keep
    // their handles.
    for (u32 i = 0; i < 7; i++) {
        EXPECT_NE(g->pipelines[i].id, before[i].id) << i;
        EXPECT_EQ(gpu_pipeline_status(g->pipelines[i]), 1u) << i;
    }
    for (u32 i = 7; i < GIZMO_PIPELINE_COUNT; i++) EXPECT_EQ(g->pipelines[i].id, before[i].id) << i;
}

} // namespace
