// ui_fixture.h: a UI system on the main lane without a device, over the fake window, with the
// layout engine's fake measure function (exact sizes, see layout_fixture.h). Systems are
// never destroyed; each test makes its own.
#pragma once

#include "engine/input.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_system.h"
#include "lib/thread_context.h"
#include "ui/layout_fixture.h"
#include "ui/ui_window_fake.h"

#include <gtest/gtest.h>

#include <string>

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
