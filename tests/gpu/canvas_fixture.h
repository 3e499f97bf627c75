// A headless device with a 16 x 16 RGBA8 render target to draw into and read pixels from.
#pragma once

#include "gpu/gpu_fixture.h"

#include <string.h>
#include <vector>

// A pipeline description for the canvas: the two modules, one RGBA8 target.
inline GpuPipelineDesc canvas_desc(const char *name, const JxShaderCode *vs, const JxShaderCode *fs)
{
    GpuPipelineDesc d{};
    d.name = name;
    d.vs_code = vs->words;
    d.vs_code_len = vs->size;
    d.fs_code = fs->words;
    d.fs_code_len = fs->size;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    return d;
}

struct CanvasTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
        GpuRenderTargetDesc d{};
        d.name = "canvas";
        d.width = d.height = 16;
        target = gpu_make_render_target(&d);
    }
    void TearDown() override
    {
        if (g_gpu) gpu_destroy_render_target(target);
        GpuTest::TearDown();
    }
    // A frame and a pass that clears the canvas to opaque black, with the pipeline applied.
    void begin_canvas(GpuPipeline p)
    {
        gpu_begin_frame();
        GpuPassDesc pass{};
        pass.clear_color[3] = 1.0f;
        pass.render_target = target;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
    }
    void end_canvas()
    {
        gpu_end_pass();
        gpu_end_frame();
    }
    // Pixel (x, y) of a 16 x 16 RGBA8 image as little-endian RGBA.
    static u32 pixel(const std::vector<u8> &img, u32 x, u32 y)
    {
        u32 v;
        memcpy(&v, img.data() + (y * 16 + x) * 4, 4);
        return v;
    }
    GpuRenderTarget target{};
};
