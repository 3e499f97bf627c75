// Auto exposure: the metering record, the path switch, the readback and, on lavapipe, both
// metering paths driving EV100 to a grey frame's value with injected frame times.
#include "engine/rendering/auto_exposure.h"
#include "fx/fx_fixture.h"

#include <math.h>

#include <vector>

namespace {

// Checks auto exposure first as plain arithmetic and then on a device. The plain test hands states
// to auto_exposure_meter_record and compares the filled record with sizes and an EV mapping worked
// out by hand. The device tests share a fixture: add() builds the renderer and registers the
// feature, and frame() calls the record callback inside a GPU frame, waits for the device and
// calls prepare, so the metered value is in r->ev100 on return. add() has to come first, because
// frame() and wait_ready() use the feature handle and state it stores.
TEST(ExposureRecord, sizes_tiles_and_the_ev_mapping)
{
    struct Case {
        u32 w, h, layers;
        f32 min_ev, max_ev;
        u32 across, per_layer, count;
        f32 scale, bias, layer_weight;
    };
    // A tile is 16 pixels a side, rounded up: 1920 / 16 = 120 and 1080 / 16 = 67.5, so 68. The
    // scale is 1 / (max - min) and the bias -min times the scale, which for -1 to 16 makes both
    // 1/17. An empty or reversed range is held at 1e-5, hence 1e5 in the last two rows. The layer
    // weight is 2048 shared out over the layers.
    const Case cases[] = {
        {1920, 1080, 1, -1.0f, 16.0f, 120, 120 * 68, 120 * 68, 1.0f / 17.0f, 1.0f / 17.0f, 2048.0f},
        {1920, 1080, 2, -1.0f, 16.0f, 120, 120 * 68, 2 * 120 * 68, 1.0f / 17.0f, 1.0f / 17.0f, 1024.0f},
        {1, 1, 1, 4.0f, 4.0f, 1, 1, 1, 1e5f, -4e5f, 2048.0f},  // a range of 0 EV
        {33, 17, 1, 2.0f, -3.0f, 3, 3 * 2, 3 * 2, 1e5f, -2e5f, 2048.0f},
    };
    for (const Case &c : cases) {
        AutoExposureState s{};
        auto_exposure_defaults(&s.params);
        s.params.limit_min_ev = c.min_ev;
        s.params.limit_max_ev = c.max_ev;
        s.layers = c.layers;
        s.reset = 1;
        ExposureMeterRecord rec;
        auto_exposure_meter_record(&s, c.w, c.h, 0.25f, 0.5f, &rec);
        EXPECT_EQ(rec.tile_groups_x, c.across) << c.w;
        EXPECT_EQ(rec.tiles_per_layer, c.per_layer) << c.w;
        EXPECT_EQ(rec.tile_count, c.count) << c.w;
        EXPECT_FLOAT_EQ(rec.ev_scale, c.scale) << c.w;
        EXPECT_FLOAT_EQ(rec.ev_bias, c.bias) << c.w;
        EXPECT_FLOAT_EQ(rec.layer_weight, c.layer_weight) << c.w;
        // The reciprocal of the exposure of 0.25 passed in.
        EXPECT_EQ(rec.inv_exposure, 4.0f);
        EXPECT_EQ(rec.reset, 1u);
        EXPECT_EQ(rec.metering, (u32)AUTO_EXPOSURE_METER_CENTER);
        // rec is declared without values, so the function has to write the padding too.
        EXPECT_EQ(rec.pad, 0u);
    }
    AutoExposureState s{};
    ExposureMeterRecord rec;
    auto_exposure_meter_record(&s, 8, 8, 0.0f, 0.0f, &rec);
    // An exposure of 0 gives a large finite number in place of an infinite reciprocal.
    EXPECT_EQ(rec.inv_exposure, 1e30f);
    EXPECT_EQ(rec.tile_count, 1u);  // no layers counts as one
}

class ExposureTest : public FxTest {
  protected:
    // Null parameters are passed on to renderer_exposure_add as they are. The state pointer is
    // looked up from the handle, so it stays tied to this one feature.
    void add(const AutoExposureParams *p = nullptr)
    {
        make();
        r->exposure = 1.0f;
        feature = renderer_exposure_add(r, alloc(), p);
        ASSERT_NE(feature, 0u);
        s = (AutoExposureState *)renderer_feature_state(r, feature);
        renderer_update_feature_activity(r);
        wait_ready();
    }
    void wait_ready()
    {
        for (const ExposurePipelinePair &p : s->pairs) {
            // A pair that has not been made has id 0 and is skipped. A test that switches the path
            // therefore has to call this again, since the switch creates the other pair.
            if (!p.meter.id) continue;
            // Both halves must leave status 0 before a frame can be metered.
            while (gpu_compute_pipeline_status(p.meter) == 0 || gpu_compute_pipeline_status(p.reduce) == 0)
                gpu_wait_idle();
        }
    }
    GpuTexture grey(f32 luminance, u32 w = 48, u32 h = 32)
    {
        // Four floats per pixel, all with the same value, alpha included.
        std::vector<f32> px(w * h * 4, luminance);
        GpuTexture t = gpu_make_texture_rgba_float(w, h, px.data(), 1);
        textures.push_back(t);
        return t;
    }
    // One metering frame at `time` through the record callback, then the readback collected.
    f32 frame(GpuTexture color, f32 time, u32 w = 48, u32 h = 32)
    {
        RendererRecordContext ctx{};
        ctx.color = color;
        ctx.width = w;
        ctx.height = h;
        ctx.time = time;
        ctx.phase = RENDERER_PHASE_AFTER_RESOLVE;
        const RendererFeatureEntry *e = renderer_feature_entry(r, feature);
        gpu_begin_frame();
        // The callback is called directly and not through renderer_record_phase, so the flag is
        // raised and lowered by hand around it.
        r->features.in_draw = 1;
        e->record[RENDERER_PHASE_AFTER_RESOLVE](r, &ctx, e->user);
        r->features.in_draw = 0;
        gpu_end_frame();
        // Without the wait the readback might not have finished when prepare looks for it, and the
        // returned EV could be that of an earlier frame.
        gpu_wait_idle();
        RendererPrepareContext pc{};
        e->prepare(r, &pc, e->user);
        return r->ev100;
    }
    void TearDown() override
    {
        // The textures go before the base class takes down what it set up.
        for (GpuTexture t : textures) gpu_destroy_texture(t);
        FxTest::TearDown();
    }
    RendererFeatureHandle feature = 0;
    AutoExposureState *s = nullptr;
    std::vector<GpuTexture> textures;
};

TEST_F(ExposureTest, first_frame_and_output_resize_meter_afresh)
{
    add();
    const GpuTexture t = grey(1.0f);
    frame(t, 5.0f);
    EXPECT_EQ(s->record.reset, 1u);
    // A reset frame records no elapsed time, although the clock already stands at 5.
    EXPECT_EQ(s->record.elapsed, 0.0f);
    frame(t, 5.25f);
    EXPECT_EQ(s->record.reset, 0u);
    EXPECT_FLOAT_EQ(s->record.elapsed, 0.25f);
    frame(t, 5.0f);  // time going back counts as none
    EXPECT_EQ(s->record.elapsed, 0.0f);
    const RendererFeatureEntry *e = renderer_feature_entry(r, feature);
    // The 1 marks an output resize. Without the reset the next frame would record 9 - 5 = 4
    // seconds.
    e->invalidate(r, 1, e->user);
    frame(t, 9.0f);
    EXPECT_EQ(s->record.reset, 1u);
    EXPECT_EQ(s->record.elapsed, 0.0f);
}

TEST_F(ExposureTest, quality_switches_the_path_and_its_required_pair)
{
    add();
    const RendererFeatureEntry *e = renderer_feature_entry(r, feature);
    // The pair is the metering pipeline at index 0 and the reducing one at index 1.
    ASSERT_EQ(e->required_compute_count, 2u);
    EXPECT_EQ(e->required_compute[0].id, s->pairs[EXPOSURE_PATH_HISTOGRAM].meter.id);
    EXPECT_EQ(s->pairs[EXPOSURE_PATH_AVERAGE].meter.id, 0u);  // made on first need

    const GpuTexture t = grey(1.0f);
    frame(t, 0.0f);
    e->set_quality(r, RENDERER_QUALITY_LOW, e->user);
    EXPECT_EQ(s->path, (u32)EXPOSURE_PATH_AVERAGE);
    EXPECT_EQ(s->reset, 1u);
    EXPECT_EQ(e->required_compute[0].id, s->pairs[EXPOSURE_PATH_AVERAGE].meter.id);
    EXPECT_EQ(e->required_compute[1].id, s->pairs[EXPOSURE_PATH_AVERAGE].reduce.id);
    // The average pair was created by the switch just above, so it has not been waited for yet.
    wait_ready();
    frame(t, 0.1f);
    const GpuBuffer tiles = s->tiles;
    EXPECT_NE(tiles.id, 0u);
    // 48 x 32 pixels in tiles of 16 make 3 x 2 tiles.
    EXPECT_EQ(s->tile_capacity, 3u * 2u);

    e->set_quality(r, RENDERER_QUALITY_MEDIUM, e->user);
    EXPECT_EQ(s->path, (u32)EXPOSURE_PATH_HISTOGRAM);
    EXPECT_EQ(e->required_compute[0].id, s->pairs[EXPOSURE_PATH_HISTOGRAM].meter.id);
    // Going back to the histogram keeps the tile buffer; the id must be the one made on the
    // average path.
    EXPECT_EQ(s->tiles.id, tiles.id);
    // Cleared by hand, so that a reset requested by the next call would show.
    s->reset = 0;
    e->set_quality(r, RENDERER_QUALITY_HIGH, e->user);  // same path: no reset
    EXPECT_EQ(s->reset, 0u);
}

TEST_F(ExposureTest, one_readback_in_flight_and_the_input_block)
{
    add();
    r->exposure = 0.5f;
    const GpuTexture t = grey(1.0f);
    const RendererFeatureEntry *e = renderer_feature_entry(r, feature);
    RendererRecordContext ctx{};
    ctx.color = t;
    ctx.width = 48;
    ctx.height = 32;
    // Two frames are metered with nothing collected between them. The second still counts as
    // metered but starts no second readback, so the first collect below succeeds and the next
    // finds nothing.
    for (int i = 0; i < 2; i++) {
        gpu_begin_frame();
        r->features.in_draw = 1;
        e->record[RENDERER_PHASE_AFTER_RESOLVE](r, &ctx, e->user);
        r->features.in_draw = 0;
        gpu_end_frame();
    }
    EXPECT_EQ(s->meter_frames, 2u);
    EXPECT_EQ(s->readback_pending, 1u);
    gpu_wait_idle();
    f32 ev = 0.0f;
    EXPECT_TRUE(auto_exposure_collect(s, &ev));
    EXPECT_FALSE(auto_exposure_collect(s, &ev));

    const std::vector<u8> in = block("_JxExposureInput");
    ASSERT_EQ(in.size(), 16u);
    u32 words[4];
    memcpy(words, in.data(), 16);
    f32 inv;
    // The block mixes integers and a float, so the second word is copied out as bits. It holds 1 /
    // 0.5 = 2.
    memcpy(&inv, &words[1], 4);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(inv, 2.0f);
    EXPECT_EQ(words[2] | words[3], 0u);
}

TEST_F(ExposureTest, a_zero_sized_render_meters_nothing)
{
    add();
    // One zero side is enough; the height stays at 32.
    frame(grey(1.0f), 0.0f, 0, 32);
    EXPECT_EQ(s->meter_frames, 0u);
    EXPECT_EQ(s->readback_pending, 0u);
}

// A grey frame of luminance L meters to log2(L x 100 / 12.5) on both paths, and the value
// climbs toward a brighter scene faster than it sinks toward a darker one.
TEST_F(ExposureTest, grey_frames_converge_and_brightening_is_faster)
{
    add();
    const RendererFeatureEntry *e = renderer_feature_entry(r, feature);
    const f32 dim = 0.5f, bright = 8.0f;
    // 100 / 12.5 = 8, so the dim frame meters to log2(4) = 2 EV and the bright one to log2(64) = 6
    // EV, 4 EV apart.
    const f32 ev_dim = log2f(dim * 8.0f), ev_bright = log2f(bright * 8.0f);
    const GpuTexture tdim = grey(dim), tbright = grey(bright);
    for (RendererQuality q : {RENDERER_QUALITY_MEDIUM, RENDERER_QUALITY_LOW}) {
        e->set_quality(r, q, e->user);
        wait_ready();
        // The reset makes the next frame take the metered value at once, so each path starts from
        // the dim EV and not from where the last one ended.
        e->invalidate(r, 1, e->user);
        f32 time = 0.0f;
        EXPECT_NEAR(frame(tdim, time), ev_dim, 0.1f) << q;
        const f32 up = frame(tbright, time += 0.1f) - ev_dim;
        // Six more seconds at speed 3 leave a remainder of about e^-18, far inside the tolerance.
        for (int i = 0; i < 60; i++) frame(tbright, time += 0.1f);
        EXPECT_NEAR(r->ev100, ev_bright, 0.1f) << q;
        // Measured from the ideal bright EV, which the check above has shown r->ev100 to be within
        // 0.1 of.
        const f32 down = ev_bright - frame(tdim, time += 0.1f);
        EXPECT_GT(up, 0.0f) << q;
        EXPECT_GT(down, 0.0f) << q;
        // Speeds 3 and 1 over 0.1 s: 26% and 9.5% of the way.
        EXPECT_NEAR(up / (ev_bright - ev_dim), 1.0f - expf(-0.3f), 0.04f) << q;
        // Of the 4 EV between the frames, one step down covers about 0.38 EV, against about 1.04
        // EV for the step up.
        EXPECT_NEAR(down / (ev_bright - ev_dim), 1.0f - expf(-0.1f), 0.04f) << q;
    }
}

}  // namespace
