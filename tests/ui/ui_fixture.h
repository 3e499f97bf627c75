// ui_fixture.h: a UI system on the main lane without a device, over the fake window, with the
// layout engine's fake measure function (exact sizes, see layout_fixture.h); and a UI drawing
// hand-made render commands into an offscreen target on lavapipe. Systems are never
// destroyed; each test makes its own.
#pragma once

#include "engine/input.h"
#include "engine/rendering/renderer.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_system.h"
#include "gpu/gpu_fixture.h"
#include "gpu/texture_readback.h"
#include "lib/thread_context.h"
#include "ui/layout_fixture.h"
#include "ui/ui_commands.h"
#include "ui/ui_window_fake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class UITest : public testing::Test {
  protected:
    void SetUp() override
    {
        tctx_create(&ctx_, 0, 1, nullptr, nullptr, JX_MB(8), JX_KB(64));
        tctx_bind(&ctx_);
        ui_window_fake() = UIWindowFake{};
        input = JxInputState{};
    }
    void TearDown() override
    {
        ui_test_fail_layout_arena(false);
        Layout_SetCurrentContext(nullptr);
        tctx_bind(nullptr);
    }

    UISystem *create(const UIInitDesc *desc = nullptr)
    {
        ui = ui_create(desc, nullptr);
        if (ui->initialised) Layout_SetMeasureTextFunction(layout_fake_measure, ui);
        return ui;
    }
    void begin(f32 dt = 1.0f / 60) { ui_begin_frame(ui, &input, dt); }
    // One whole frame with nothing declared; the flag a renderer would clear is cleared.
    void empty_frame(f32 dt = 1.0f / 60)
    {
        begin(dt);
        ui_end_frame(ui);
    }
    // Pointer at (x, y); down moves through pressed, held and released like the input reader.
    void pointer(f32 x, f32 y, bool down)
    {
        JxKeyState &k = input.keys[JX_KEY_MOUSE_LEFT];
        k.pressed = down && !k.down;
        k.released = !down && k.down;
        k.down = down;
        input.cursor_x = x;
        input.cursor_y = y;
    }

    static Layout_ElementId id(const char *name)
    {
        return Layout__HashString(Layout_String{0, (i32)strlen(name), name}, 0, 0);
    }
    // A fixed box with the given id as a child of the open element (or the root).
    static void box(Layout_ElementId element_id, f32 w, f32 h, UITransform transform = {})
    {
        UIElementDesc d{};
        d.id = element_id;
        d.width = UISizingAxis{w, w, LAYOUT_SIZING_FIXED};
        d.height = UISizingAxis{h, h, LAYOUT_SIZING_FIXED};
        d.transform = transform;
        Layout__OpenElement();
        ui_configure_element(&d);
        Layout__CloseElement();
    }
    // The frame's commands of a type.
    std::vector<Layout_RenderCommand> commands(u32 type) const
    {
        std::vector<Layout_RenderCommand> out;
        for (i32 i = 0; i < ui->commands.length; i++)
            if (ui->commands.internalArray[i].commandType == type) out.push_back(ui->commands.internalArray[i]);
        return out;
    }
    static std::string text_of(const Layout_RenderCommand &c)
    {
        const Layout_StringSlice &s = c.renderData.text.stringContents;
        return std::string(s.chars, (size_t)s.length);
    }

    ThreadContext ctx_{};
    UISystem *ui = nullptr;
    JxInputState input{};
};

// The colour a page's target is cleared to.
inline constexpr f32 k_ui_page_background[4] = {0.05f, 0.08f, 0.12f, 1.0f};

// A UI drawing into a width x height RGBA8 target at pixel ratio 1, fed the render commands in
// cmds one frame at a time through the feature's two stages as the renderer records them.
class UIGpuPageTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        ui_window_fake() = UIWindowFake{};
        init_headless();
    }
    void TearDown() override
    {
        Layout_SetCurrentContext(nullptr);
        GpuTest::TearDown();
    }
    void make_page(u32 width, u32 height, const char *name, UIInitDesc desc = {}, AssetSystem *assets = nullptr)
    {
        page_w = width;
        page_h = height;
        GpuRenderTargetDesc td{};
        td.name = name;
        td.width = width;
        td.height = height;
        td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        target = gpu_make_render_target(&td);
        desc.render_target = target;
        ui = ui_create(&desc, assets);
        ASSERT_TRUE(ui->initialised);
    }
    // What ui_end_frame adds to the commands before the renderer draws them.
    virtual void end_frame() {}
    // One frame: the before-shadows stage (skipped when not layered: the overlay then draws
    // directly), then the overlay stage inside a pass over the cleared target.
    void page_frame(RendererState *renderer = nullptr, bool layered = true)
    {
        ui_track_buffers(ui);
        arena_reset(ui->frame_arena);
        gpu_begin_frame();
        ui->commands = Layout_RenderCommandArray{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
        ui->frame_ended = 1;
        end_frame();
        RendererRecordContext rc{};
        rc.width = page_w;
        rc.height = page_h;
        if (renderer) renderer_record_phase(renderer, RENDERER_PHASE_BEFORE_SHADOWS, &rc);
        else if (layered) ui_feature_prepare(nullptr, nullptr, ui);
        built = ui->layers_built;
        GpuPassDesc pass{};
        memcpy(pass.clear_color, k_ui_page_background, sizeof k_ui_page_background);
        pass.render_target = target;
        gpu_begin_pass(&pass);
        if (renderer) renderer_record_phase(renderer, RENDERER_PHASE_OVERLAY, &rc);
        else ui_feature_draw(nullptr, nullptr, ui);
        gpu_end_pass();
        gpu_end_frame();
    }
    std::vector<u8> pixels() { return read_texture(gpu_get_render_target_color(target, 0)); }

    u32 page_w = 0, page_h = 0;
    GpuRenderTarget target{};
    UISystem *ui = nullptr;
    std::vector<Layout_RenderCommand> cmds;
    u32 built = 0;
};
