// Clustered local lights: the grid and its limits, the light records and the table behind the
// handles, and on lavapipe the bitmask the passes set and the depth-range halves.
#include "engine/rendering/features/clustered_lights.h"
#include "fx/fx_fixture.h"
#include "support/death.h"
#include "support/log_watch.h"
#include "support/test_camera.h"

#include <math.h>
#include <string.h>

#include <set>
#include <tuple>
#include <vector>

namespace {

// The expected grids in these tests fit tiles 32 pixels on a side, rounded up: 640x360 gives 20x12
// tiles, since 360 / 32 = 11.25, and 1920x1080 gives 60x34.
constexpr u32 W = 640, H = 360;

class LightsTest : public FxTest {
  protected:
    // Builds the renderer, gives it a size and exposure, then adds the lights feature. The size
    // must be set before renderer_lights_add, because the grid is laid out from it. When the
    // feature is refused, as with a bitmask that is too large, feature stays 0 and s is null, so
    // tests that expect success can assert on s first.
    void add(u32 max_lights = 64, u32 width = W, u32 height = H, u32 views = 1)
    {
        RendererFixtureDesc d{};
        d.view_count = views;
        make(d);
        r->render_width = width;
        r->render_height = height;
        r->exposure = 1.0f;
        feature = renderer_lights_add(r, max_lights);
        s = renderer_lights_state(r);
        renderer_update_feature_activity(r);
    }
    Camera camera_at(v3 pos, v3 target, u32 width = W, u32 height = H) { return test_camera_at(pos, target, width, height); }
    // Records the light assignment alone in a frame of its own. The caller must not already have a
    // frame open. Results show up in s, through assign_passes and last_assign, and in the bitmask
    // once the device has run the frame.
    void record_assign(const Camera *c)
    {
        RendererRecordContext ctx{};
        ctx.camera = c;
        gpu_begin_frame();
        lights_record_assign(r, &ctx, s);
        gpu_end_frame();
    }
    // Finds a buffer the feature exposes by comparing the fnv1a32 hash of the name, as entries are
    // keyed by hash. A missing feature entry or an unknown name yields id 0, so comparing the
    // result with a live buffer's id also proves that the buffer was published.
    GpuBuffer published(const char *name)
    {
        RendererFeatureEntry *e = renderer_feature_entry(r, feature);
        for (u32 i = 0; e && i < e->buffer_count; i++)
            if (e->buffers[i].hash == fnv1a32(name)) return e->buffers[i].buffer;
        return GpuBuffer{0};
    }
    // The element as the GPU will read it (the current frame copy).
    LocalLightGpu element(u32 i) { return ((const LocalLightGpu *)gpu_stream_buffer_ptr(&s->lights))[i]; }
    // Reads device memory back as 32-bit words: it copies into a temporary readback buffer, queues
    // the read in the same frame, ends the frame and waits for idle before fetching. Fetching
    // sooner could find the copy unfinished. It opens its own frame, so call it between frames,
    // with a size that is a multiple of 4 and fits in 32 bits.
    std::vector<u32> device_words(GpuBuffer src, u64 bytes)
    {
        GpuBufferDesc rd{};
        rd.type = GPU_BUFFER_STORAGE;
        rd.usage = GPU_BUFFER_GPU_WRITE;
        rd.size = (u32)bytes;
        rd.allow_readback = 1;
        GpuBuffer rb = gpu_make_buffer(&rd);
        gpu_begin_frame();
        gpu_copy_buffer(rb, 0, src, 0, bytes);
        gpu_queue_buffer_read(rb);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u32> out(bytes / 4);
        EXPECT_TRUE(gpu_get_buffer_read(rb, 0, out.data(), (u32)bytes));
        gpu_destroy_buffer(rb);
        return out;
    }
    // Polls until both pipelines report a non-zero status. Tests that count passes or check device
    // results call this first, so that a pipeline still being built cannot change the outcome. The
    // layered depth-range pipeline is not covered; the stereo depth test waits for it separately.
    void wait_pipelines()
    {
        while (gpu_compute_pipeline_status(s->assign_pipeline) == 0 ||
               gpu_compute_pipeline_status(s->depth_range_pipeline) == 0)
            gpu_wait_idle();
    }
    u64 create(RendererLocalLight l) { return renderer_create_local_light(r, &l); }
    RendererFeatureHandle feature = 0;
    // Points at the state behind the feature, fetched from the renderer in add(); null until then
    // and when the feature was refused.
    ClusterLightsState *s = nullptr;
};

// Fields left at zero matter here: cone_outer 0 means a point light and type 0 means no rectangle.
// Tests turn the result into a spot by setting the cone and the direction.
RendererLocalLight point(v3 at, f32 radius)
{
    RendererLocalLight l{};
    l.position[0] = at.x, l.position[1] = at.y, l.position[2] = at.z;
    l.radius = radius;
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 2.0f;
    return l;
}

// A valid rectangle whose inputs differ from what should be stored: the direction has length 2 so
// normalising is visible, and width 2 and height 1 must come out as half sizes 1 and 0.5. Failure
// cases start from this and spoil one property.
RendererLocalLight rect()
{
    RendererLocalLight l = point(v3{1, 2, 3}, 5.0f);
    l.type = 1;
    l.direction[2] = -2.0f;
    l.up[1] = 1.0f;
    l.width = 2.0f;
    l.height = 1.0f;
    l.barn_door_angle = 0.5f;
    l.barn_door_length = 0.25f;
    return l;
}

// ---- Grid. ----

TEST_F(LightsTest, a_1080p_render_makes_the_published_grid)
{
    LogWatch log;
    add(64, 1920, 1080);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tiles_x, 60u);
    EXPECT_EQ(s->tiles_y, 34u);
    EXPECT_EQ(s->slices, 16u);
    EXPECT_EQ(s->cluster_count, 32640u);
    EXPECT_EQ((s->max_lights + 31) / 32, 2u);
    // The region for a view is larger than its light bits. 64 lights need 2 words per cluster, or
    // 65280 words, while the total is 32640 * 4 + 2 = 130562 words. The same sum at 80x45x16 gives
    // 57600 * 4 + 2 = 230402 words, the 921608 bytes seen in the resize limit test.
    EXPECT_EQ(s->words_per_view, 130562u);
    EXPECT_EQ(gpu_buffer_get_size(s->bitmask), 130562u * 4);
    EXPECT_EQ(log.count("cluster lights gpu: 60x34x16 grid (32640 clusters)"), 1u) << log.text();
}

// A depth z maps to the slice coordinate log2(z) * scale + bias, so slices grow evenly in the
// logarithm of depth. The test pins both ends of that line, near to 0 and far to the slice count,
// for ordinary and degenerate planes.
TEST_F(LightsTest, slices_run_from_zero_at_near_to_the_count_at_the_far_end)
{
    struct Case {
        f32 near_plane, far_plane;
        u32 slices;
    };
    const Case cases[] = {{0.5f, 1000.0f, 16}, {0.1f, 0.15f, 16}, {0.0f, 100.0f, 32}, {2.0f, 3.0f, 1}};
    for (const Case &c : cases) {
        f32 scale, bias;
        cluster_slice_scale_bias(c.near_plane, c.far_plane, c.slices, &scale, &bias);
        // Mirrors the limits on the inputs. A near plane of 0 has no logarithm, so it is raised to
        // 1e-6, and the far end is at least twice near, which keeps the log range from shrinking
        // to zero. Planes 0.1 and 0.15 therefore end at 0.2, and 2 and 3 end at 4.
        const f32 n = c.near_plane > 1e-6f ? c.near_plane : 1e-6f;
        const f32 end = c.far_plane > 2 * n ? c.far_plane : 2 * n;
        EXPECT_NEAR(log2f(n) * scale + bias, 0.0f, 1e-4f) << c.near_plane;
        EXPECT_NEAR(log2f(end) * scale + bias, (f32)c.slices, 1e-3f) << c.far_plane;
    }
}

TEST_F(LightsTest, a_resize_within_the_same_tiles_keeps_the_buffers_and_republishes)
{
    add(64, 1920, 1080);
    RendererFeatureEntry *e = renderer_feature_entry(r, feature);
    const GpuBuffer before = s->bitmask;
    // 1910 / 32 = 59.7 still rounds up to 60 tiles, so the grid is unchanged and no buffer has to
    // be rebuilt. The stored render width must follow all the same.
    RendererResizeInfo info{1910, 1080, 1910, 1080};
    LogWatch log;
    e->resize(r, &info, e->user);
    EXPECT_EQ(s->bitmask.id, before.id);
    EXPECT_EQ(published("_ClusterBitmask").id, before.id);
    EXPECT_EQ(s->render_width, 1910u);
    EXPECT_EQ(log.count("cluster lights resized"), 0u);
    info = RendererResizeInfo{2560, 1440, 2560, 1440};
    e->resize(r, &info, e->user);
    // 2560x1440 needs 80x45 tiles, so the bitmask is replaced. The published entry has to move to
    // the new buffer, or passes that look it up by name would keep the old one.
    EXPECT_NE(s->bitmask.id, before.id);
    EXPECT_EQ(published("_ClusterBitmask").id, s->bitmask.id);
    EXPECT_EQ(log.count("cluster lights resized: 80x45x16 grid (57600 clusters)"), 1u) << log.text();
}

TEST_F(LightsTest, no_light_ever_runs_no_pass_but_sets_the_block)
{
    add();
    const Camera c = camera_at(v3{0, 2, 5}, v3{0, 0, 0});
    record_assign(&c);
    EXPECT_EQ(s->assign_passes, 0u);
    std::vector<u8> b = block("_JxClusters");
    ASSERT_EQ(b.size(), 48u);
    ClustersBlock cb;
    memcpy(&cb, b.data(), sizeof cb);
    EXPECT_EQ(cb.tiles_x, 20u);
    EXPECT_EQ(cb.tiles_y, 12u);
    // With max_lights 64 a cluster would have 2 words. Publishing 0 says that there are no light
    // bits to read, which matters because no pass has filled the bitmask. The rest of the block
    // must still be valid, including two distinct table indices.
    EXPECT_EQ(cb.words_per_cluster, 0u);
    EXPECT_EQ(cb.ltc_matrix_index, gpu_get_descriptor_index(s->ltc_matrix));
    EXPECT_EQ(cb.ltc_amplitude_index, gpu_get_descriptor_index(s->ltc_amplitude));
    EXPECT_NE(cb.ltc_amplitude_index, cb.ltc_matrix_index);
}

TEST_F(LightsTest, stereo_assigns_both_views_and_only_the_first_gets_the_depth_range)
{
    add(64, W, H, 2);
    r->eye_cameras[0] = camera_at(v3{-0.03f, 1, 5}, v3{0, 0, 0});
    r->eye_cameras[1] = camera_at(v3{0.03f, 1, 5}, v3{0, 0, 0});
    ASSERT_NE(create(point(v3{0, 0, 0}, 2)), 0u);
    wait_pipelines();
    // Forces a readable depth half so the difference between the views shows: view 0 takes half 1,
    // while view 1 gets -1, meaning no depth range. The views share one bitmask, with the second
    // starting words_per_view words in.
    s->read_half = 1;  // as after a depth-range pass
    record_assign(&r->eye_cameras[0]);
    EXPECT_EQ(s->assign_passes, 2u);
    EXPECT_EQ(s->last_assign[0].base, 0u);
    EXPECT_EQ(s->last_assign[1].base, s->words_per_view);
    EXPECT_EQ(s->last_assign[0].read_half, 1);
    EXPECT_EQ(s->last_assign[1].read_half, -1);
    EXPECT_EQ(gpu_buffer_get_size(s->bitmask), 2 * s->words_per_view * 4);
}

// Going over either limit is a programming error that ends the process instead of returning a
// failure. max_lights goes back to a legal 64 before the slice count is raised, so the second
// death can only come from the slice check.
TEST_F(LightsTest, limits_past_the_grid_stop_the_program)
{
    ClusterLightsState st{};
    ClusterLightsGpuDesc d{};
    d.render_width = W, d.render_height = H;
    d.max_lights = CLUSTER_GPU_MAX_LIGHTS_LIMIT + 1;
    EXPECT_DEATH(cluster_lights_gpu_init(&st, &d),
                 literal_regex("cluster_lights_gpu_init: max_lights above CLUSTER_GPU_MAX_LIGHTS_LIMIT"));
    d.max_lights = 64;
    d.depth_slices = CLUSTER_GPU_MAX_Z_SLICES + 1;
    EXPECT_DEATH(cluster_lights_gpu_init(&st, &d),
                 literal_regex("cluster_lights_gpu_init: z_slices above CLUSTER_GPU_MAX_Z_SLICES"));
}

TEST_F(LightsTest, a_bitmask_past_32_bits_refuses_the_feature)
{
    LogWatch log;
    // The light limit itself is accepted, so it is the size of the resulting bitmask that fails
    // here. This is a soft refusal: the feature is not added, and creating a light afterwards logs
    // and returns handle 0.
    add(CLUSTER_GPU_MAX_LIGHTS_LIMIT, 1920, 1080);
    EXPECT_EQ(feature, 0u);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(log.count("cluster lights gpu: bitmask of "), 1u) << log.text();
    EXPECT_EQ(log.count("; not added"), 1u);
    EXPECT_EQ(create(point(v3{0, 0, 0}, 1)), 0u);
    EXPECT_EQ(log.count("renderer_create_local_light: no jx_lights feature"), 1u);
}

TEST_F(LightsTest, a_resize_past_the_limit_keeps_the_old_buffers_until_a_size_fits)
{
    add(64, 1920, 1080);
    RendererFeatureEntry *e = renderer_feature_entry(r, feature);
    const GpuBuffer before = s->bitmask;
    // Lowers the limit to the present size of 522248 bytes, so that an ordinary larger resolution
    // exceeds it without a huge allocation.
    s->bitmask_limit = gpu_buffer_get_size(before);
    LogWatch log;
    RendererResizeInfo big{2560, 1440, 2560, 1440};
    e->resize(r, &big, e->user);
    EXPECT_EQ(log.count("cluster lights gpu: bitmask of 921608 bytes exceeds 522248; not added"), 1u) << log.text();
    EXPECT_EQ(s->bitmask.id, before.id);
    EXPECT_EQ(s->tiles_x, 60u);
    EXPECT_EQ(s->oversized, 1u);
    ClustersBlock cb;
    cluster_lights_uniforms(s, &cb);
    // While oversized, the old 60-tile grid no longer matches the render size. Publishing 0 words
    // and skipping the assignment keeps stale bits from being used with the wrong tiles.
    EXPECT_EQ(cb.words_per_view, 0u);
    // A light has to exist here, as without one the assignment would be skipped for that reason
    // alone.
    create(point(v3{0, 0, 0}, 1));
    const Camera c = camera_at(v3{0, 2, 5}, v3{0, 0, 0});
    record_assign(&c);
    EXPECT_EQ(s->assign_passes, 0u);
    // 1280x720 needs 40x23x16 clusters, 14720 * 4 + 2 words or 235528 bytes. That is under the
    // limit, so the feature recovers and publishes its new buffer.
    RendererResizeInfo small{1280, 720, 1280, 720};
    e->resize(r, &small, e->user);
    EXPECT_EQ(s->oversized, 0u);
    EXPECT_EQ(s->tiles_x, 40u);
    EXPECT_EQ(published("_ClusterBitmask").id, s->bitmask.id);
}

// ---- Records. ----

TEST(LightRecords, descriptions_become_records_with_their_faults_logged)
{
    struct Case {
        const char *what;
        f32 cone_outer, cone_inner;
        v3 direction;
        const char *message;  // null: no line
        bool spot;
        f32 a;                // expected a when a spot
    };
    const f32 half_pi = 1.5707964f;
    const Case cases[] = {
        {"cone past pi/2", 2.0f, 0.5f, {0, -1, 0}, "WARN", true, cosf(0.5f) - cosf(half_pi)},
        {"inner past outer", 0.4f, 0.9f, {0, -1, 0}, nullptr, true, 0.0001f},
        {"zero direction", 0.4f, 0.2f, {0, 0, 0}, "a spot needs a non-zero direction; drawn as a point", false, 0},
        {"cone 0", 0.0f, 0.3f, {1, 0, 0}, nullptr, false, 0},
        {"negative cone", -0.5f, 0.0f, {1, 0, 0}, "cone_outer -0.5 must be > 0 (0 = a point light); drawn as a point",
         false, 0},
    };
    for (const Case &c : cases) {
        RendererLocalLight d = point(v3{1, 2, 3}, 4);
        d.cone_outer = c.cone_outer;
        d.cone_inner = c.cone_inner;
        d.direction[0] = c.direction.x, d.direction[1] = c.direction.y, d.direction[2] = c.direction.z;
        LogWatch log;
        LocalLightGpu g;
        local_light_from_desc(&d, &g);
        const u32 expected = c.message ? 1u : 0u;
        // Cases without a message look for the common prefix instead, so that any line about the
        // light, not just a known one, counts as a failure.
        EXPECT_EQ(log.count(c.message ? c.message : "renderer local light"), expected) << c.what << "\n" << log.text();
        EXPECT_EQ(g.radius, 4.0f);
        if (!c.spot) {
            EXPECT_EQ(g.w, 0.0f) << c.what;
            EXPECT_EQ(g.axis[0], 0.0f);
            continue;
        }
        const f32 outer = c.cone_outer > half_pi ? half_pi : c.cone_outer;
        EXPECT_NEAR(g.axis[1], -1.0f / c.a, 1e-3f / c.a) << c.what;
        EXPECT_NEAR(g.w, cosf(outer) / c.a + 1.0f, 1e-3f * (1.0f / c.a)) << c.what;
    }
}

// Colour goes through the sRGB curve. 0.04 lies on its linear part and is divided by 12.92, giving
// about 0.0031, while 0.5 lies on the power part and gives about 0.214. Intensity stays out of the
// colour: the light has intensity 2, yet a channel of 1 remains 1.
TEST(LightRecords, colour_is_linearised_and_a_zero_radius_is_reported)
{
    RendererLocalLight d = point(v3{0, 0, 0}, 0.0f);
    d.color[0] = 0.04f, d.color[1] = 0.5f, d.color[2] = 1.0f;
    LogWatch log;
    LocalLightGpu g;
    local_light_from_desc(&d, &g);
    EXPECT_NEAR(g.color[0], 0.04f * 0.07739938f, 1e-7f);
    EXPECT_NEAR(g.color[1], 0.214041f, 1e-5f);
    EXPECT_NEAR(g.color[2], 1.0f, 1e-5f);
    EXPECT_EQ(log.count("renderer local light: radius 0 must be > 0; the light is not drawn"), 1u) << log.text();
}

// A rectangle takes two records. The second reuses the light fields for its frame: position holds
// the right vector, color the up vector, radius and intensity the half sizes, and axis the barn
// door cosine and length. On failure the first record gets radius 0, so the light is not drawn.
TEST(LightRecords, rectangles_get_their_frame_or_radius_0)
{
    RendererLocalLight d = rect();
    LocalLightGpu a, b;
    EXPECT_TRUE(local_rect_from_desc(&d, &a, &b));
    EXPECT_EQ(a.axis[2], -1.0f);                 // direction normalised
    EXPECT_NEAR(b.position[0], 1.0f, 1e-6f);     // right = (0, 0, -1) x (0, 1, 0)
    EXPECT_EQ(b.radius, 1.0f);                   // half width
    EXPECT_EQ(b.color[1], 1.0f);                 // up
    EXPECT_EQ(b.intensity, 0.5f);                // half height
    EXPECT_NEAR(b.axis[0], cosf(0.5f), 1e-6f);
    EXPECT_EQ(b.axis[1], 0.25f);
    EXPECT_EQ(b.w, 0.0f);

    struct Case {
        const char *what;
        void (*change)(RendererLocalLight *);
        const char *message;
    };
    const Case cases[] = {
        {"up along the direction", [](RendererLocalLight *l) { l->up[1] = 0, l->up[2] = 3; },
         "a rect's up must not be parallel to its direction; the light is not drawn"},
        {"no size", [](RendererLocalLight *l) { l->width = 0; },
         "a rect needs size > 0 (got 0, 1); the light is not drawn"},
        {"no direction", [](RendererLocalLight *l) { l->direction[2] = 0; },
         "a rect needs a non-zero direction; the light is not drawn"},
        {"no barn door length", [](RendererLocalLight *l) { l->barn_door_length = 0; }, nullptr},
    };
    for (const Case &c : cases) {
        RendererLocalLight e = rect();
        c.change(&e);
        LogWatch log;
        const bool ok = local_rect_from_desc(&e, &a, &b);
        EXPECT_EQ(ok, c.message == nullptr) << c.what;
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1u) << c.what << "\n" << log.text();
            EXPECT_EQ(a.radius, 0.0f) << c.what;
        } else {
            EXPECT_EQ(b.axis[0], 0.0f);
            EXPECT_EQ(b.axis[1], 0.0f);
        }
    }
}

// ---- Table. ----

TEST_F(LightsTest, a_rectangle_in_slot_5_points_at_its_second_record)
{
    add(64);
    for (u32 i = 0; i < 5; i++) create(point(v3{0, 0, 0}, 1));
    const RendererLocalLight d = rect();
    const u64 h = renderer_create_local_light(r, &d);
    ASSERT_EQ(handle_slot(h), 5u);
    // The second record of slot 5 sits after the 64 first records, at 64 + 5 = 69. The link is
    // stored as -(69 + 1) = -70, and the negative sign sets a rectangle apart from a point light,
    // whose w is 0.
    EXPECT_EQ(element(5).w, -70.0f);
    EXPECT_EQ(element(69).radius, 1.0f);
    EXPECT_EQ(element(69).intensity, 0.5f);
    // The table keeps w 0 for a rectangle; the GPU copy carries the index.
    EXPECT_EQ(s->table.items[5].first.w, 0.0f);
}

TEST_F(LightsTest, writes_happen_only_when_a_light_changes)
{
    add(64);
    RendererLocalLight d = point(v3{1, 0, 0}, 3);
    const u64 h = renderer_create_local_light(r, &d);
    // Writes are counted from after the creation. Repeating the same description, or enabling a
    // light that is already on, must not touch the GPU copy.
    const u64 base = s->light_writes;
    renderer_update_local_light(r, h, &d);
    renderer_set_local_light_enabled(r, h, 1);
    EXPECT_EQ(s->light_writes, base);
    d.intensity = 3.0f;
    renderer_update_local_light(r, h, &d);
    EXPECT_EQ(s->light_writes, base + 1);
    EXPECT_EQ(element(0).intensity, 3.0f);

    renderer_set_local_light_enabled(r, h, 0);
    const LocalLightGpu zero{};
    LocalLightGpu off = element(0);
    EXPECT_EQ(memcmp(&off, &zero, sizeof zero), 0);
    // The scale changes while the light is off, so enabling it has to rebuild the record from the
    // kept description with the current scale: 3 * 0.5 = 1.5. Restoring an older copy would give
    // 3.
    cluster_lights_gpu_set_intensity_scale(s, 0.5f);
    renderer_set_local_light_enabled(r, h, 1);
    EXPECT_EQ(element(0).intensity, 1.5f);

    // An exposure change rewrites every light.
    renderer_create_local_light(r, &d);
    renderer_create_local_light(r, &d);
    const u64 before = s->light_writes;
    cluster_lights_gpu_set_intensity_scale(s, 0.25f);
    // Three lights are live, so three writes follow. The new scale applies to the original
    // intensity, 3 * 0.25 = 0.75, and does not build on the earlier 0.5.
    EXPECT_EQ(s->light_writes, before + 3);
    EXPECT_EQ(element(2).intensity, 0.75f);
}

// The shortcut that skips an unchanged description applies only when the last conversion was
// clean. A faulty one is converted again each time, so its warning repeats: once for the creation
// and once for each of the two updates.
TEST_F(LightsTest, a_faulty_description_is_reported_on_every_update)
{
    add(64);
    RendererLocalLight d = point(v3{1, 0, 0}, 3);
    d.cone_outer = 2.0f;
    d.direction[1] = -1.0f;
    LogWatch log;
    const u64 h = renderer_create_local_light(r, &d);
    renderer_update_local_light(r, h, &d);
    renderer_update_local_light(r, h, &d);
    EXPECT_EQ(log.count("cone_outer 2 past pi/2, clamped"), 3u) << log.text();
    // A clean description converts once; repeats are skipped before conversion.
    d.cone_outer = 0.5f;
    const u64 writes = s->light_writes;
    renderer_update_local_light(r, h, &d);
    renderer_update_local_light(r, h, &d);
    EXPECT_EQ(s->light_writes, writes + 1);
    EXPECT_EQ(s->table.items[0].desc_clean, 1u);
}

TEST_F(LightsTest, stale_handles_are_ignored)
{
    add(64);
    RendererLocalLight d = point(v3{1, 0, 0}, 3);
    const u64 h = renderer_create_local_light(r, &d);
    const u64 base = s->light_writes;
    d.radius = 9.0f;
    // A handle carries its slot in the low 32 bits and a generation above them. The list covers a
    // wrong generation on a real slot, slot 70 beyond the 64 in the table, a bare slot number with
    // no generation, and the null handle.
    const u64 stale[] = {h + (2ull << 32), handle_make(70, handle_generation(h)), handle_slot(h), 0};
    for (u64 x : stale) {
        renderer_update_local_light(r, x, &d);
        renderer_set_local_light_enabled(r, x, 0);
    }
    EXPECT_EQ(s->light_writes, base);
    EXPECT_EQ(element(0).radius, 3.0f);
}

TEST_F(LightsTest, the_table_refuses_lights_past_max_lights)
{
    // The table holds exactly max_lights entries and does not grow. The ninth creation returns 0,
    // and capacity is still 8 afterwards.
    add(8);
    const RendererLocalLight d = point(v3{0, 0, 0}, 1);
    for (u32 i = 0; i < 8; i++) EXPECT_NE(renderer_create_local_light(r, &d), 0u);
    LogWatch log;
    EXPECT_EQ(renderer_create_local_light(r, &d), 0u);
    EXPECT_EQ(log.count("renderer_create_local_light: 8 lights exist, max_lights is 8; the light is dropped"), 1u)
        << log.text();
    EXPECT_EQ(s->table.capacity, 8u);
}

TEST_F(LightsTest, without_the_feature_create_logs_and_the_others_do_nothing)
{
    make();
    const RendererLocalLight d = point(v3{0, 0, 0}, 1);
    LogWatch log;
    EXPECT_EQ(renderer_create_local_light(r, &d), 0u);
    renderer_update_local_light(r, 1ull << 32, &d);
    renderer_set_local_light_enabled(r, 1ull << 32, 0);
    EXPECT_EQ(log.count("renderer_create_local_light: no jx_lights feature (RendererInitDesc.max_lights is 0 and "
                        "renderer_lights_add was not called); the light is dropped"),
              1u)
        << log.text();
    // Only the creation reports the missing feature. Updating and enabling stay silent, so the
    // single error shows that they returned without a log line even for a handle with a non-zero
    // generation.
    EXPECT_EQ(log.count("ERROR"), 1u);
}

// ---- Passes on the device. ----

struct ClusterId {
    u32 x, y, k;
    // std::set needs a strict ordering, and ids that compare equal under it count as the same
    // cluster.
    bool operator<(const ClusterId &o) const { return std::tie(x, y, k) < std::tie(o.x, o.y, o.k); }
};

// Clusters whose box the sphere (view space) meets, with the shaders' slices and tiles.
std::set<ClusterId> reference_clusters(const ClusterAssignParams &p, v3 c, f32 radius)
{
    std::set<ClusterId> out;
    const f32 n = p.near_plane;
    // Dividing the near-plane corners by the near distance gives x and y per unit of depth, so an
    // edge at depth z is simply the slope times z.
    const f32 l = p.near_corners[0][0] / n, rt = p.near_corners[3][0] / n;
    const f32 b = p.near_corners[0][1] / n, tp = p.near_corners[3][1] / n;
    for (u32 k = 0; k < p.slices; k++) {
        // Inverts the slice mapping: k = log2(z) * scale + bias becomes z = 2^((k - bias) /
        // scale). Slice 0 starts at the near plane itself, which avoids rounding there.
        const f32 z0 = k == 0 ? n : exp2f(((f32)k - p.slice_bias) / p.slice_scale);
        const f32 z1 = exp2f(((f32)k + 1 - p.slice_bias) / p.slice_scale);
        for (u32 y = 0; y < p.tiles_y; y++) {
            for (u32 x = 0; x < p.tiles_x; x++) {
                const f32 tx0 = l + (rt - l) * x / p.tiles_x, tx1 = l + (rt - l) * (x + 1) / p.tiles_x;
                // Rows run from corner 3 towards corner 0, so row 0 has the upper y. Swapping the
                // ends would mirror the reference vertically.
                const f32 ty0 = tp + (b - tp) * y / p.tiles_y, ty1 = tp + (b - tp) * (y + 1) / p.tiles_y;
                // Slopes can have either sign, so the extreme x may lie at the near or the far
                // depth of the slice. Taking the minimum and maximum of the four products covers
                // both halves of the view.
                const f32 xs[4] = {tx0 * z0, tx0 * z1, tx1 * z0, tx1 * z1};
                const f32 ys[4] = {ty0 * z0, ty0 * z1, ty1 * z0, ty1 * z1};
                // View space looks down -z, so the far depth z1 gives the smaller z bound and z0
                // the larger.
                const v3 lo{fminf(fminf(xs[0], xs[1]), fminf(xs[2], xs[3])),
                            fminf(fminf(ys[0], ys[1]), fminf(ys[2], ys[3])), -z1};
                const v3 hi{fmaxf(fmaxf(xs[0], xs[1]), fmaxf(xs[2], xs[3])),
                            fmaxf(fmaxf(ys[0], ys[1]), fmaxf(ys[2], ys[3])), -z0};
                const f32 dx = fmaxf(fmaxf(lo.x - c.x, c.x - hi.x), 0.0f);
                const f32 dy = fmaxf(fmaxf(lo.y - c.y, c.y - hi.y), 0.0f);
                const f32 dz = fmaxf(fmaxf(lo.z - c.z, c.z - hi.z), 0.0f);
                if (dx * dx + dy * dy + dz * dz <= radius * radius) out.insert(ClusterId{x, y, k});
            }
        }
    }
    return out;
}

TEST_F(LightsTest, one_point_light_sets_its_bit_in_the_clusters_it_reaches)
{
    add(64);
    // Looking down -z from the origin: the light sits 10 in front, up and to the right.
    const Camera c = camera_at(v3{0, 0, 0}, v3{0, 0, -1});
    // With the camera at the origin looking down -z, world and view coordinates agree, so the same
    // position serves for creating the light and for the reference.
    const v3 view_pos{1.5f, 0.8f, -10.0f};
    const f32 radius = 2.0f;
    for (u32 i = 0; i < 33; i++) {
        // Slot 33 holds the light under test: its bit lives in the second word of a cluster.
        RendererLocalLight off = point(v3{0, 0, 0}, 1);
        renderer_set_local_light_enabled(r, renderer_create_local_light(r, &off), 0);
    }
    ASSERT_NE(create(point(view_pos, radius)), 0u);
    wait_pipelines();
    record_assign(&c);
    ASSERT_EQ(s->assign_passes, 1u);
    const ClusterAssignParams &p = s->last_assign[0];
    ASSERT_EQ(p.words_per_cluster, 2u);
    const std::vector<u32> bits = device_words(s->bitmask, gpu_buffer_get_size(s->bitmask));
    // The reference sphere is shrunk by 2 percent so that clusters barely touched at its rim,
    // where rounding could decide either way, are not required to have a bit.
    const std::set<ClusterId> inside = reference_clusters(p, view_pos, radius * 0.98f);
    ASSERT_GT(inside.size(), 4u);
    u32 set_count = 0;
    for (u32 k = 0; k < p.slices; k++) {
        for (u32 y = 0; y < p.tiles_y; y++) {
            for (u32 x = 0; x < p.tiles_x; x++) {
                // Clusters are laid out with x running fastest, then y, then the slice, two words
                // apiece. Light 33 is bit 1 of word 1, as 33 = 32 + 1, and the disabled lights 0
                // to 32 must leave no trace.
                const u32 cluster = (k * p.tiles_y + y) * p.tiles_x + x;
                const u32 w0 = bits[cluster * 2], w1 = bits[cluster * 2 + 1];
                EXPECT_EQ(w0, 0u) << "an off light got a bit";
                const bool set = (w1 >> 1) & 1;
                const bool expected = inside.count(ClusterId{x, y, k}) > 0;
                // The comparison is one-sided: a missing bit is an error, but an extra one is
                // allowed as long as it lies within one cluster of the reference. Assignment may
                // therefore be conservative, but not loose.
                EXPECT_TRUE(set || !expected) << x << "," << y << "," << k;
                if (!set) continue;
                set_count++;
                bool near_one = false;
                for (const ClusterId &q : inside) {
                    // The indices are unsigned, so they are made signed before subtracting;
                    // otherwise 0 - 1 would wrap round to a huge distance.
                    near_one = near_one || (abs((i32)q.x - (i32)x) <= 1 && abs((i32)q.y - (i32)y) <= 1 &&
                                            abs((i32)q.k - (i32)k) <= 1);
                }
                EXPECT_TRUE(near_one) << "a bit far from the light at " << x << "," << y << "," << k;
            }
        }
    }
    EXPECT_GE(set_count, inside.size());
}

TEST_F(LightsTest, the_depth_range_halves_alternate_and_feed_the_next_assignment)
{
    add(64);
    create(point(v3{0, 0, -5}, 2));
    wait_pipelines();
    const Camera c = camera_at(v3{0, 0, 0}, v3{0, 0, -1});
    GpuRenderTargetDesc td{};
    td.name = "test depth";
    td.width = W, td.height = H;
    td.depth_only = 1;
    td.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    GpuRenderTarget target = gpu_make_render_target(&td);
    // A flat depth 20 units away, in this renderer's reverse depth.
    const f32 n = c.near_plane, f = c.far_plane, d = 20.0f;
    const f32 z = n * (d + f) / ((f - n) * d);
    RendererRecordContext ctx{};
    ctx.camera = &c;
    ctx.depth = gpu_get_render_target_depth(target);
    i32 read_by_assign[3];
    for (u32 frame = 0; frame < 3; frame++) {
        gpu_begin_frame();
        // The assignment runs before this frame's depth exists, so it can only use the half
        // measured in the previous frame. Recording the depth range first would change which half
        // it sees.
        lights_record_assign(r, &ctx, s);
        read_by_assign[frame] = s->last_assign[0].read_half;
        GpuPassDesc pass{};
        pass.render_target = target;
        pass.clear_depth = z;
        gpu_begin_pass(&pass);
        gpu_end_pass();
        lights_record_depth_range(r, &ctx, s);
        gpu_end_frame();
        EXPECT_EQ(s->read_half, (i32)(frame & 1)) << frame;
        EXPECT_EQ(s->write_half, (i32)((frame + 1) & 1)) << frame;
    }
    // The first frame has nothing measured and reads -1. Each depth pass then makes the half it
    // wrote readable and turns to the other, so the next assignments read half 0 and half 1.
    EXPECT_EQ(read_by_assign[0], -1);
    EXPECT_EQ(read_by_assign[1], 0);
    EXPECT_EQ(read_by_assign[2], 1);
    // After frame 3 (half 0 written), half 1 was reset for the pass after next.
    const std::vector<u32> range = device_words(s->depth_range, 16);
    f32 lo, hi;
    memcpy(&lo, &range[0], 4);
    memcpy(&hi, &range[1], 4);
    EXPECT_NEAR(lo, d, 0.05f);
    EXPECT_NEAR(hi, d, 0.05f);
    EXPECT_EQ(range[2], 0xFFFFFFFFu);
    EXPECT_EQ(range[3], 0u);
    gpu_destroy_render_target(target);
}

TEST_F(LightsTest, stereo_measures_the_depth_range_over_both_layers)
{
    add(64, W, H, 2);
    ASSERT_NE(s->depth_range_layered.id, 0u);
    create(point(v3{0, 0, -5}, 2));
    while (gpu_compute_pipeline_status(s->depth_range_layered) == 0) gpu_wait_idle();
    const Camera c = camera_at(v3{0, 0, 0}, v3{0, 0, -1});
    GpuRenderTargetDesc td{};
    td.name = "test layered depth";
    td.width = W, td.height = H;
    td.depth_only = 1;
    td.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    td.view_count = 2;
    GpuRenderTarget target = gpu_make_render_target(&td);
    const f32 n = c.near_plane, f = c.far_plane, d = 12.0f;
    RendererRecordContext ctx{};
    ctx.camera = &c;
    ctx.depth = gpu_get_render_target_depth(target);
    gpu_begin_frame();
    GpuPassDesc pass{};
    pass.render_target = target;
    pass.clear_depth = n * (d + f) / ((f - n) * d);
    gpu_begin_pass(&pass);
    gpu_end_pass();
    lights_record_depth_range(r, &ctx, s);
    gpu_end_frame();
    // No assignment is recorded here. This is the first depth-range pass, so it must write half 0
    // and leave that half readable, which is why words 0 and 1 hold the result.
    EXPECT_EQ(s->read_half, 0);
    const std::vector<u32> range = device_words(s->depth_range, 16);
    f32 lo, hi;
    memcpy(&lo, &range[0], 4);
    memcpy(&hi, &range[1], 4);
    EXPECT_NEAR(lo, d, 0.05f);
    EXPECT_NEAR(hi, d, 0.05f);
    gpu_destroy_render_target(target);
}

// ---- LTC tables. ----

TEST(LtcTables, halves_expand_with_subnormals)
{
    // The values sit at the edges of the format: 0x0001 and 0x03FF are the smallest and largest
    // subnormals, 0x0400 is the smallest normal number, 0x7BFF the largest finite one and 0x7C00
    // infinity. A conversion that ignored subnormals would fail on the first two.
    const std::pair<u16, f32> cases[] = {{0x0000, 0.0f},          {0x3C00, 1.0f},           {0xC000, -2.0f},
                                         {0x0001, exp2f(-24.0f)}, {0x03FF, 1023 * exp2f(-24.0f)},
                                         {0x0400, exp2f(-14.0f)}, {0x7BFF, 65504.0f},      {0x7C00, INFINITY}};
    for (const auto &c : cases) EXPECT_EQ(half_to_float(c.first), c.second) << c.first;
    // Negative zero compares equal to zero, so an equality check could not tell whether the sign
    // was lost.
    EXPECT_TRUE(signbit(half_to_float(0x8000)));
}

}  // namespace
