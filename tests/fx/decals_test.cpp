// Clustered decals: the 64-byte record, the order, the culling and the tile bins on lavapipe.
#include "engine/rendering/decals.h"
#include "engine/rendering/render_effects.h"
#include "fx/fx_fixture.h"
#include "support/death.h"
#include "support/decal_fill.h"
#include "support/log_watch.h"
#include "support/test_camera.h"

#include <math.h>
#include <string.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Checks decals at two levels. The DecalRecord tests call the plane, packing and sorting functions
// directly on plain structs, without a renderer. The DecalsTest cases build a renderer through
// add(), fill the decal table, run dispatch() and then check the counters on the system or copy
// its GPU buffers back with device_words(). That order matters: the counters and tile bits
// describe the last dispatch, so decals added after it are not in them. The last test compares the
// tile bits with a separate CPU projection of the same box.
constexpr u32 k_decal_w = 640, k_decal_h = 360;

class DecalsTest : public FxTest {
  protected:
    // A max of 0 leaves the capacity to the system; the tests below then see 8 mask words per
    // tile. The view count is fixed here, and a later dispatch may not exceed it.
    void add(u32 views = 1, u32 max = 0)
    {
        RendererFixtureDesc d{};
        d.view_count = views;
        make(d);
        // The size is set before the feature is added because the tests expect tile counts for 640
        // x 360 as soon as add() returns.
        r->render_width = k_decal_w;
        r->render_height = k_decal_h;
        feature = renderer_decals_add(r, max, nullptr);
        s = renderer_decals_state(r);
        renderer_update_feature_activity(r);
        // Waits until neither pipeline reports status 0, so that no test dispatches with a
        // pipeline that is still pending.
        while (gpu_compute_pipeline_status(s->tiles_pipeline) == 0 || gpu_compute_pipeline_status(s->scatter_pipeline) == 0)
            gpu_wait_idle();
    }
    Camera camera_at(v3 pos, v3 target) { return test_camera_at(pos, target, k_decal_w, k_decal_h); }
    // The first view also serves as the main camera. The call opens and closes its own frame, so
    // it must not be made inside another one.
    void dispatch(const Camera *views, u32 count, GpuTexture depth = GpuTexture{0})
    {
        gpu_begin_frame();
        decal_dispatch(s, &views[0], views, count, depth);
        gpu_end_frame();
    }
    // Copies the buffer into a temporary one that allows readback, since the source need not allow
    // it. The wait for idle must come before the read, or the copy may not have finished. The size
    // is in bytes and the result in 32-bit words. It uses EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    std::vector<u32> device_words(GpuBuffer src)
    {
        const u32 bytes = gpu_buffer_get_size(src);
        GpuBufferDesc rd{};
        rd.type = GPU_BUFFER_STORAGE;
        rd.usage = GPU_BUFFER_GPU_WRITE;
        rd.size = bytes;
        rd.allow_readback = 1;
        GpuBuffer rb = gpu_make_buffer(&rd);
        gpu_begin_frame();
        gpu_copy_buffer(rb, 0, src, 0, bytes);
        gpu_queue_buffer_read(rb);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u32> out(bytes / 4);
        EXPECT_TRUE(gpu_get_buffer_read(rb, 0, out.data(), bytes));
        gpu_destroy_buffer(rb);
        return out;
    }
    // Takes the decal by value so that a temporary such as plain(...) can be passed to a function
    // that wants a pointer.
    Handle add_decal(RendererDecal d) { return decal_fill_add(s, &d); }
    RendererFeatureHandle feature = 0;
    DecalSystem *s = nullptr;
};

RendererDecal plain(v3 at, u8 priority = 0, f32 sort_value = 0.0f)
{
    RendererDecal d = decal_fill_box(at, v3{1, 1, 1}, 0.0f, 1, 1, 1, priority);
    d.sort_value = sort_value;
    return d;
}

// ---- Record. ----

TEST(DecalRecord, a_flat_box_keeps_a_finite_plane_scale)
{
    // The plane scale is 2 / size, so a box face lands at 1: size 4 gives 0.5 and size 2 gives 1.
    // Size 0 would divide by zero, and 1e6 is expected instead. With the centre at x = 2 the
    // offset is then -2 * 1e6.
    RendererDecal d = plain(v3{2, 0, 0});
    d.size = v3{0, 4, 2};
    v4 p[3];
    decal_planes(&d, p);
    EXPECT_EQ(p[0].x, 1e6f);
    EXPECT_EQ(p[0].w, -2e6f);
    EXPECT_EQ(p[1].y, 0.5f);
    EXPECT_EQ(p[2].z, 1.0f);
    // A zero quaternion gives zero axes rather than NaN.
    d.rotation = quat{0, 0, 0, 0};
    decal_planes(&d, p);
    EXPECT_EQ(p[1].y, 0.0f);
    EXPECT_EQ(p[1].w, 0.0f);
}

TEST(DecalRecord, halves_truncate)
{
    // Halves near 1 are 1/1024 apart, so 1 + 1.5/1024 drops to 0x3C01 where rounding to nearest
    // even would give 0x3C02. 65535 stays at the largest finite half, and 65536 becomes infinity,
    // as does NaN. Values under 2^-14 become zero but keep their sign, hence 0x8000.
    const std::pair<f32, u16> cases[] = {
        {1.0f, 0x3C00},        {-2.0f, 0xC000},     {1.0f + 1.5f / 1024, 0x3C01}, {65504.0f, 0x7BFF},
        {65535.0f, 0x7BFF},    {65536.0f, 0x7C00},  {-1e9f, 0xFC00},               {NAN, 0x7C00},
        {exp2f(-14), 0x0400},  {exp2f(-15), 0x0000}, {-exp2f(-20), 0x8000},       {0.0f, 0x0000}};
    for (const auto &c : cases) EXPECT_EQ(decal_half_truncate(c.first), c.second) << c.first;
}

TEST(DecalRecord, packs_colour_fades_emission_and_image_indices)
{
    RendererDecal d = plain(v3{0, 0, 0});
    d.color[0] = 0.5f, d.color[1] = 0.04045f, d.color[2] = 2.0f, d.color[3] = 0.5f;
    d.fade_upper = 4.0f, d.fade_lower = 8.0f, d.normal_fade = -1.0f, d.normal_strength = 0.25f;
    d.emission_intensity = 2048.0f;  // 2 after the / 1024
    // Each index has ten bits. The low eight go into images_layers and the top two into
    // emission_images, so 0x3FF, 0x2FF and 0x1FF share the low byte 0xFF and differ only in their
    // top bits 3, 2 and 1.
    d.image[0] = 0x3FF, d.image[1] = 0x2FF, d.image[2] = 0x1FF;
    d.layers = 7;
    d.flag = 1;
    DecalGpuRecord g;
    decal_pack_gpu_record(&d, &g);
    EXPECT_EQ(g.images_layers, 0xFFu | 0xFFu << 8 | 0xFFu << 16 | 7u << 24);
    // 0.5 decodes to 0.2140, 0.04045 to 0.00313: bytes 55 and 1; 2.0 clamps; alpha as given.
    EXPECT_EQ(g.color, 55u | 1u << 8 | 255u << 16 | 128u << 24);
    // The fade bytes fit a range of 8: 4.0 gives 0.5 * 255 = 127.5, rounded to 128, and 8.0 gives
    // 255. The negative normal fade clamps to 0, and 0.25 * 255 = 63.75 rounds to 64.
    EXPECT_EQ(g.fades, 128u | 255u << 8 | 0u << 16 | 64u << 24);
    EXPECT_EQ(g.emission_images & 0xFFFF, 0x4000u);
    EXPECT_EQ(g.emission_images >> 16, 3u | 2u << 5 | 1u << 10 | 1u << 15);
    d.flag = 2;  // only its low bit has room
    decal_pack_gpu_record(&d, &g);
    EXPECT_EQ(g.emission_images >> 31, 0u);
}

TEST(DecalRecord, priority_then_larger_value_then_table_order)
{
    RendererDecal t[6] = {plain({}, 0, 1.0f), plain({}, 255, 0.0f), plain({}, 0, 1.0f),
                          plain({}, 0, 5.0f), plain({}, 255, 0.0f), plain({}, 10, 0.0f)};
    // Only this index list is reordered. Entries 1 and 4 lead with priority 255, then 5 with
    // priority 10, then 3 for its larger value; 0 and 2 tie on both keys and keep their table
    // order.
    u32 order[6] = {0, 1, 2, 3, 4, 5};
    decal_sort(t, order, 6);
    const u32 expected[6] = {1, 4, 5, 3, 0, 2};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(order[i], expected[i]) << i;
}

// ---- System. ----

TEST_F(DecalsTest, an_empty_table_runs_no_pass_and_reports_zero)
{
    add();
    const Camera c = camera_at(v3{0, 3, 6}, v3{0, 0, 0});
    RendererFeatureEntry *e = renderer_feature_entry(r, feature);
    RendererRecordContext ctx{};
    ctx.camera = &c;
    gpu_begin_frame();
    // Calls the feature's own callback rather than decal_dispatch, so that the path a frame takes
    // is what skips the passes. The constant block must still be filled in, with zero counts.
    e->record[RENDERER_PHASE_AFTER_DEPTH_PREPASS](r, &ctx, e->user);
    gpu_end_frame();
    EXPECT_EQ(s->binned_views, 0u);
    const std::vector<u8> b = block("_JxDecals");
    ASSERT_EQ(b.size(), 32u);
    DecalsBlock db;
    memcpy(&db, b.data(), sizeof db);
    // Tiles are 32 pixels wide and high, rounded up: 640 / 32 = 20 and 360 / 32 = 11.25, so 12
    // rows.
    EXPECT_EQ(db.tiles_x, 20u);
    EXPECT_EQ(db.tiles_y, 12u);
    EXPECT_EQ(db.visible_count, 0u);
    EXPECT_EQ(db.words_in_use, 0u);
    // The stride follows the full capacity of 8 words per tile, not the words in use, which are 0
    // here.
    EXPECT_EQ(db.bitmask_stride, 20u * 12 * 8 * 2);
    // Nothing made the texture arrays: the outputs keep their default.
    EXPECT_EQ(s->published[0].id, 0u);
}

TEST_F(DecalsTest, thirty_three_visible_take_two_words_and_culled_ones_none)
{
    add();
    const Camera c = camera_at(v3{0, 3, 6}, v3{0, 0, 0});
    // A mask word holds 32 decals, so 33 is the smallest count that needs a second word. The decal
    // at z = 20 lies behind the camera at z = 6, and the inactive one would be in view if it
    // counted.
    for (u32 i = 0; i < 33; i++) add_decal(plain(v3{(f32)i * 0.1f - 1.6f, 0, 0}));
    RendererDecal behind = plain(v3{0, 0, 20});
    decal_fill_add(s, &behind);
    RendererDecal inactive = plain(v3{0, 0, 0});
    inactive.active = 0;
    decal_fill_add(s, &inactive);
    dispatch(&c, 1);
    EXPECT_EQ(s->visible_count, 33u);
    EXPECT_EQ(s->words_in_use, 2u);
    EXPECT_EQ(s->binned_views, 1u);
}

TEST_F(DecalsTest, stereo_bins_both_eyes_with_the_placeholder_depth)
{
    add(2);
    Camera eyes[2] = {camera_at(v3{-0.03f, 3, 6}, v3{0, 0, 0}), camera_at(v3{0.03f, 3, 6}, v3{0, 0, 0})};
    add_decal(plain(v3{0, 0, 0}));
    GpuRenderTargetDesc td{};
    td.name = "test depth";
    td.width = k_decal_w, td.height = k_decal_h;
    td.depth_only = 1;
    td.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    GpuRenderTarget target = gpu_make_render_target(&td);
    dispatch(eyes, 2, gpu_get_render_target_depth(target));
    EXPECT_EQ(s->binned_views, 2u);
    const std::vector<u32> meta = device_words(s->tile_meta);
    const u32 tiles = s->tiles_x * s->tiles_y;
    ASSERT_EQ(meta.size(), 2u * tiles * 4);
    // Four words per tile, both eyes in one buffer. The third is a float, copied out bit for bit,
    // and must be 0 in both eyes even though a real depth texture is passed.
    for (u32 t = 0; t < 2 * tiles; t++) {
        f32 flag;
        memcpy(&flag, &meta[t * 4 + 2], 4);
        EXPECT_EQ(flag, 0.0f) << t;
    }
    const std::vector<u32> bits = device_words(s->bitmask);
    u32 per_eye[2] = {};
    // Two different strides are at work: tiles are packed by the words in use, but each eye starts
    // at its full-capacity offset. With one decal, tile t is at word 2 * t, while the second eye
    // starts at 240 * 8 * 2 = 3840.
    const u32 stride = tiles * s->words_per_tile * 2;
    for (u32 e = 0; e < 2; e++)
        for (u32 t = 0; t < tiles; t++) per_eye[e] += bits[e * stride + t * s->words_in_use * 2] & 1;
    EXPECT_GT(per_eye[0], 0u);
    EXPECT_GT(per_eye[1], 0u);
    gpu_destroy_render_target(target);
}

TEST_F(DecalsTest, a_same_size_resize_keeps_the_tile_buffers)
{
    add();
    const GpuBuffer before = s->bitmask;
    // False means nothing was rebuilt, and the unchanged buffer id confirms it.
    EXPECT_FALSE(decal_system_resize(s, k_decal_w, k_decal_h));
    EXPECT_EQ(s->bitmask.id, before.id);
    EXPECT_TRUE(decal_system_resize(s, 1280, 720));
    EXPECT_EQ(s->tiles_x, 40u);
    // 1280 x 720 gives 40 x 23 tiles, as 22.5 rounds up. Each has 8 words, doubled, at 4 bytes: 64
    // bytes per tile for the one view.
    EXPECT_EQ(gpu_buffer_get_size(s->bitmask), 40u * 23 * 8 * 8);
}

TEST_F(DecalsTest, main_thread_and_view_count_are_enforced)
{
    add();
    const Camera c = camera_at(v3{0, 3, 6}, v3{0, 0, 0});
    // Only one camera exists behind the pointer, so a count of 2 must be refused before a second
    // is read. Each death test runs in a child process, which leaves the system here usable for
    // the next.
    EXPECT_DEATH(decal_dispatch(s, &c, &c, 2, GpuTexture{0}),
                 literal_regex("decal dispatch: view_count past the system's"));
    EXPECT_DEATH(decal_dispatch(s, &c, &c, 0, GpuTexture{0}),
                 literal_regex("decal dispatch: view_count past the system's"));
    EXPECT_DEATH(std::thread([&] { decal_dispatch(s, &c, &c, 1, GpuTexture{0}); }).join(),
                 literal_regex("decal dispatch: main thread only"));
    EXPECT_DEATH(std::thread([&] { decal_flush(s); }).join(), literal_regex("decal flush: main thread only"));
}

// The tiles a CPU projection of the decal's box covers (rows down the screen).
std::set<std::pair<u32, u32>> reference_tiles(const Camera &c, const RendererDecal &d, u32 tiles_x, u32 tiles_y)
{
    // The bounds start inverted so that the first corner sets both. The bits of k choose the
    // sides: k = 5 is +x, -y, +z. Dividing by w needs every corner in front of the camera.
    f32 lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (u32 k = 0; k < 8; k++) {
        // Axis-aligned boxes only in this test.
        const v3 p{d.position.x + ((k & 1) ? 0.5f : -0.5f) * d.size.x,
                   d.position.y + ((k & 2) ? 0.5f : -0.5f) * d.size.y,
                   d.position.z + ((k & 4) ? 0.5f : -0.5f) * d.size.z};
        const f32 *m = c.view_proj.m;
        const f32 x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
        const f32 y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
        const f32 w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
        // Clip space y points up while tile rows count downwards, hence the minus.
        const f32 ndc[2] = {x / w, -y / w};
        for (u32 i = 0; i < 2; i++) lo[i] = fminf(lo[i], ndc[i]), hi[i] = fmaxf(hi[i], ndc[i]);
    }
    std::set<std::pair<u32, u32>> out;
    for (u32 ty = 0; ty < tiles_y; ty++) {
        for (u32 tx = 0; tx < tiles_x; tx++) {
            const f32 x0 = (f32)tx / tiles_x * 2 - 1, x1 = (f32)(tx + 1) / tiles_x * 2 - 1;
            const f32 y0 = (f32)ty / tiles_y * 2 - 1, y1 = (f32)(ty + 1) / tiles_y * 2 - 1;
            // Strict comparisons leave out a tile that only touches the rectangle's edge.
            if (x1 > lo[0] && x0 < hi[0] && y1 > lo[1] && y0 < hi[1]) out.insert({tx, ty});
        }
    }
    return out;
}

TEST_F(DecalsTest, a_decals_tile_bits_cover_its_projected_box)
{
    add();
    const Camera c = camera_at(v3{0, 3, 6}, v3{0, 0, 0});
    RendererDecal d = plain(v3{1.0f, 0.2f, -0.5f});
    d.size = v3{1.5f, 0.8f, 1.0f};
    decal_fill_add(s, &d);
    dispatch(&c, 1);
    ASSERT_EQ(s->visible_count, 1u);
    const std::vector<u32> bits = device_words(s->bitmask);
    const auto expected = reference_tiles(c, d, s->tiles_x, s->tiles_y);
    // Guards against an empty or tiny reference, with which the checks below would prove little.
    ASSERT_GT(expected.size(), 4u);
    for (u32 ty = 0; ty < s->tiles_y; ty++) {
        for (u32 tx = 0; tx < s->tiles_x; tx++) {
            // With a single visible decal, its bit is the lowest one in the tile's first word.
            const bool set = bits[(ty * s->tiles_x + tx) * s->words_in_use * 2] & 1;
            const bool want = expected.count({tx, ty}) > 0;
            // The two directions differ in strictness. Every tile under the projected bounding
            // rectangle must be set, as a missing one would cut the decal, while an extra tile
            // passes if it is at most one step away, diagonals included.
            EXPECT_TRUE(set || !want) << "missing " << tx << "," << ty;
            if (!set) continue;
            bool near_one = false;
            for (const auto &q : expected)
                near_one = near_one || (abs((i32)q.first - (i32)tx) <= 1 && abs((i32)q.second - (i32)ty) <= 1);
            EXPECT_TRUE(near_one) << "far " << tx << "," << ty;
        }
    }
}

}  // namespace
