// fx_frame_fixture.h: whole renderers from renderer_init drawing frames on lavapipe, for the
// effects that need the frame around them; reads back named blocks and decodes the packed
// float formats the effects write.
#pragma once

#include "engine/rendering/camera.h"
#include "engine/rendering/renderer_frame.h"
#include "render/renderer_init_fixture.h"
#include "support/lanes.h"

#include <math.h>
#include <string.h>
#include <vector>

inline f32 fx_half(u16 h)
{
    const u32 e = (h >> 10) & 31, m = h & 1023;
    const f32 s = (h & 0x8000) ? -1.0f : 1.0f;
    if (e == 0) return s * ldexpf((f32)m, -24);
    if (e == 31) return s * INFINITY;
    return s * ldexpf(1.0f + (f32)m / 1024.0f, (i32)e - 15);
}

inline f32 fx_small_float(u32 bits, u32 mantissa_bits)
{
    const u32 e = bits >> mantissa_bits, m = bits & ((1u << mantissa_bits) - 1);
    const f32 scale = (f32)(1u << mantissa_bits);
    if (e == 0) return ldexpf((f32)m / scale, -14);
    return ldexpf(1.0f + (f32)m / scale, (i32)e - 15);
}

// One R11G11B10F texel (red in the low bits).
inline void fx_r11g11b10(u32 v, f32 out[3])
{
    out[0] = fx_small_float(v & 0x7FF, 6);
    out[1] = fx_small_float((v >> 11) & 0x7FF, 6);
    out[2] = fx_small_float(v >> 22, 5);
}

class FxFrameTest : public RendererInitTest {
  protected:
    void SetUp() override
    {
        RendererInitTest::SetUp();
        CameraDesc cd{};
        cd.position = v3{0, 4, 10};
        cd.target = v3{0, 0, -20};
        camera_init(&camera, &cd);
        camera_update(&camera, 64, 64);
    }
    RendererState *build(RendererInitDesc d = {}, const OutputShape &s = {})
    {
        d.quality_fixed = 1;
        RendererState *r = make(d, s);
        wait_pipelines();
        return r;
    }
    void draw(RendererState *r, u32 n = 1)
    {
        RendererBeginFrameDesc desc{};
        desc.camera = &camera;
        desc.clear_color[3] = 1.0f;
        if (r->view_count >= 2) desc.views[0] = desc.views[1] = &camera;
        for (u32 i = 0; i < n; i++) {
            gpu_begin_frame();
            Barrier b{};
            run_lanes(1, 1, &b, nullptr, [&](ThreadContext *) { renderer_draw_frame(r, &desc); });
            gpu_end_frame();
        }
    }
    // Sets the quality level as the quality controller does and runs the features' callbacks,
    // then waits for the pipelines they asked for, as build does: how many frames a background
    // compile takes depends on the machine.
    static void quality(RendererState *r, RendererQuality level)
    {
        r->quality = level;
        for (u32 i = 0; i < r->features.count; i++) {
            RendererFeatureEntry &e = r->features.entries[i];
            if (e.in_use && e.set_quality) e.quality_pending = 1;
        }
        renderer_run_pending_quality(r);
        wait_pipelines();
    }
    // The bytes a named block shows this frame (empty when nobody set it).
    static std::vector<u8> block(RendererState *r, const char *name)
    {
        for (u32 i = r->block_count; i-- > 0;) {
            if (r->blocks[i].hash != fnv1a32(name)) continue;
            u32 size = 0;
            const u8 *p = (const u8 *)renderer_block_bytes(r, &r->blocks[i], &size);
            return std::vector<u8>(p, p + size);
        }
        return {};
    }
    template <typename T> static T word(const std::vector<u8> &b, u32 offset)
    {
        T v{};
        if (offset + sizeof v <= b.size()) memcpy(&v, b.data() + offset, sizeof v);
        return v;
    }
    static GpuTexture published(RendererState *r, const char *feature, const char *output)
    {
        const RendererFeatureEntry *e = renderer_feature_entry(r, renderer_find_feature(r, feature));
        if (!e) return GpuTexture{};
        for (u32 i = 0; i < e->output_count; i++)
            if (!strcmp(e->outputs[i].name, output)) return e->outputs[i].published;
        return GpuTexture{};
    }
    Camera camera{};
};
