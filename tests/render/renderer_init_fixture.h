// A device and renderers made by renderer_init into offscreen output targets, with the waits and
// frames the final-pass tests need. At the end every renderer and output target is destroyed,
// and the device's shutdown must then find nothing left behind: a "leaked" line fails the test.
#pragma once

#include "gpu/gpu_fixture.h"
#include "gpu/pipelines_wait.h"
#include "gpu/texture_readback.h"

#include "engine/rendering/camera.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_output.h"
#include "support/lanes.h"
#include "support/log_watch.h"

#include <math.h>

#include <vector>

// A linear value as the output's sRGB encoding stores it, 0..1.
inline f32 srgb_encode(f32 c)
{
    c = fminf(fmaxf(c, 0.0f), 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * powf(c, 1.0f / 2.4f) - 0.055f;
}

struct OutputShape {
    u32 width = 64, height = 64;
    GpuTextureFormat format = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    u32 depth = 0;
    u32 samples = 1;
    u32 views = 1;
};

class RendererInitTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        // Each renderer makes some forty pipelines; tests make several renderers.
        GpuInitDesc d{};
        d.max_pipelines = 2048;
        d.max_render_targets = 1024;
        init_headless(d);
    }

    void TearDown() override
    {
        if (g_gpu) {
            destroy_made();
            LogWatch log;
            GpuTest::TearDown();
            EXPECT_EQ(log.count("leaked"), 0u) << log.text();
            return;
        }
        GpuTest::TearDown();
    }

    // Destroys the renderers and output targets made so far; a test whose renderers hold on to
    // something that goes first (an asset system) calls it before that goes.
    void destroy_made()
    {
        if (g_gpu->in_frame) gpu_end_frame();
        for (RendererState *r : made_) renderer_destroy(r);
        for (GpuRenderTarget t : targets_)
            if (t.id) gpu_destroy_render_target(t);
        made_.clear();
        targets_.clear();
    }

    GpuRenderTarget target(const OutputShape &s = {})
    {
        GpuRenderTargetDesc t{};
        t.name = "test output";
        t.width = s.width;
        t.height = s.height;
        t.color_formats[0] = s.format;
        t.needs_depth = s.depth;
        t.sample_count = s.samples;
        t.view_count = s.views;
        GpuRenderTarget made = gpu_make_render_target(&t);
        targets_.push_back(made);
        return made;
    }

    // A renderer drawing into a fresh target of the given shape (the record's own target when set).
    RendererState *make(RendererInitDesc d = {}, const OutputShape &s = {})
    {
        if (!d.output_target.id) {
            d.output_target = target(s);
            d.output_width = s.width;
            d.output_height = s.height;
        }
        return keep(renderer_init(&d));
    }

    // As make, at a fixed quality and with every pipeline compiled.
    RendererState *make_ready(RendererInitDesc d = {}, const OutputShape &s = {})
    {
        d.quality_fixed = 1;
        RendererState *r = make(d, s);
        wait_pipelines();
        return r;
    }

    // Renderers made straight by renderer_init go through here too, for the teardown.
    RendererState *keep(RendererState *r)
    {
        made_.push_back(r);
        return r;
    }

    static void wait_pipelines()
    {
        wait_for_pipelines();
    }

    // One GPU frame of renderer_draw_frame on one lane, a camera over a width x height output.
    static void draw_one_frame(RendererState *r, u32 width = 64, u32 height = 64)
    {
        Camera camera{};
        camera_init(&camera, nullptr);
        camera_update(&camera, width, height);
        RendererBeginFrameDesc d{};
        d.camera = &camera;
        gpu_begin_frame();
        Barrier b{};
        run_lanes(1, 1, &b, nullptr, [&](ThreadContext *) { renderer_draw_frame(r, &d); });
        gpu_end_frame();
    }

    std::vector<RendererState *> made_;
    std::vector<GpuRenderTarget> targets_;
};
