// ui_fixture.h: a UI system on the main lane without a device, over the fake window, with the
// layout engine's fake measure function (exact sizes, see layout_fixture.h); and a UI drawing
// hand-made render commands into an offscreen target on lavapipe, with or without fonts. Each
// test makes its own systems; the device tests take theirs apart before the device goes, so
// that the device's leak report names only what a test lost.
#pragma once

#include "engine/assets/asset_types.h"
#include "engine/font/font_runtime.h"
#include "engine/input.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_paint.h"
#include "engine/ui/ui_stages.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/ui_text.h"
#include "gpu/gpu_fixture.h"
#include "gpu/texture_readback.h"
#include "lib/multicore_runtime.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "os/os_init.h"
#include "support/font_files.h"
#include "support/temp_folder.h"
#include "ui/layout_fixture.h"
#include "ui/ui_commands.h"
#include "ui/ui_window_fake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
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
        // Inert ones too: taking one apart must cope with what its creation never made.
        for (UISystem *u : made_) ui_destroy(u);
        made_.clear();
        ui_test_fail_layout_arena(false);
        layout_set_current_context(nullptr);
        tctx_bind(nullptr);
    }

    UISystem *create(const UIInitDesc *desc = nullptr)
    {
        ui = ui_create(desc, nullptr);
        made_.push_back(ui);
        if (ui->initialised) layout_set_measure_text_function(layout_fake_measure, ui);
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
        k.pressed = k.presses = down && !k.down;
        k.released = !down && k.down;
        k.down = down;
        input.cursor_x = x;
        input.cursor_y = y;
    }

    static LayoutElementId id(const char *name)
    {
        return layout_hash_string(LayoutString{0, (i32)strlen(name), name}, 0, 0);
    }
    // A fixed box with the given id as a child of the open element (or the root).
    static void box(LayoutElementId element_id, f32 w, f32 h, UITransform transform = {})
    {
        UIElementDesc d{};
        d.id = element_id;
        d.width = UISizingAxis{w, w, LAYOUT_SIZING_FIXED};
        d.height = UISizingAxis{h, h, LAYOUT_SIZING_FIXED};
        d.transform = transform;
        layout_open_element();
        ui_configure_element(&d);
        layout_close_element();
    }
    // The frame's commands of a type.
    std::vector<LayoutRenderCommand> commands(u32 type) const
    {
        std::vector<LayoutRenderCommand> out;
        for (i32 i = 0; i < ui->commands.length; i++)
            if (ui->commands.internal_array[i].command_type == type) out.push_back(ui->commands.internal_array[i]);
        return out;
    }
    static std::string text_of(const LayoutRenderCommand &c)
    {
        const LayoutStringSlice &s = c.render_data.text.string_contents;
        return std::string(s.chars, (size_t)s.length);
    }

    ThreadContext ctx_{};
    UISystem *ui = nullptr;
    JxInputState input{};
    std::vector<UISystem *> made_;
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
        init_headless(device);
    }
    void TearDown() override
    {
        take_apart();
        layout_set_current_context(nullptr);
        GpuTest::TearDown();
    }
    // The systems, targets and asset systems made so far, in that order.
    void take_apart()
    {
        for (UISystem *u : made_uis) ui_destroy(u);
        for (GpuRenderTarget t : made_targets) gpu_destroy_render_target(t);
        for (AssetSystem *a : made_assets) asset_system_destroy(a);
        made_uis.clear();
        made_targets.clear();
        made_assets.clear();
        ui = nullptr;
    }
    void make_page(u32 width, u32 height, const char *name, UIInitDesc desc = {}, AssetSystem *assets = nullptr)
    {
        page_w = width;
        page_h = height;
        GpuRenderTargetDesc td{};
        td.name = name;
        td.width = width;
        td.height = height;
        td.color_formats[0] = page_format;
        td.needs_depth = page_depth;
        target = gpu_make_render_target(&td);
        made_targets.push_back(target);
        desc.render_target = target;
        ui = ui_create(&desc, assets);
        made_uis.push_back(ui);
        ASSERT_TRUE(ui->initialised);
    }
    // What ui_end_frame adds to the commands before the renderer draws them.
    virtual void end_frame() {}
    // One frame: the before-shadows stage (skipped when not layered: the overlay then draws
    // directly), then the overlay stage inside a pass over the cleared target.
    void page_frame(RendererState *renderer = nullptr, bool layered = true)
    {
        begin_page_frame();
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
    // One frame drawn by renderer_draw_frame of a renderer made by renderer_init (the UI
    // attached): its stages run the UI's, over the renderer's clear colour (sRGB).
    void renderer_page_frame(RendererState *renderer, const f32 clear_srgb[4])
    {
        begin_page_frame();
        Camera camera{};
        camera_init(&camera, nullptr);
        camera_update(&camera, page_w, page_h);
        RendererBeginFrameDesc d{};
        d.camera = &camera;
        memcpy(d.clear_color, clear_srgb, sizeof d.clear_color);
        renderer_draw_frame(renderer, &d);
        gpu_end_frame();
    }
    std::vector<u8> pixels() { return read_texture(gpu_get_render_target_color(target, 0)); }

    GpuInitDesc device{}; // set before SetUp for more pipelines or targets
    void begin_page_frame()
    {
        ui_track_buffers(ui);
        arena_reset(ui->frame_arena);
        gpu_begin_frame();
        ui->commands = LayoutRenderCommandArray{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
        ui->frame_ended = 1;
        end_frame();
    }

    u32 page_w = 0, page_h = 0;
    GpuTextureFormat page_format = GPU_TEXTURE_FORMAT_RGBA8; // the target make_page makes
    u32 page_depth = 0;
    GpuRenderTarget target{};
    UISystem *ui = nullptr;
    std::vector<LayoutRenderCommand> cmds;
    u32 built = 0;
    // Taken apart at the end of the test, in this order.
    std::vector<UISystem *> made_uis;
    std::vector<GpuRenderTarget> made_targets;
    std::vector<AssetSystem *> made_assets;
};

// A page with fonts: DejaVu Sans regular and bold as the only system faces (FONTCONFIG_FILE
// pinned), an asset system, and a font cache in a temp working folder. end_frame does what
// ui_begin_frame and ui_end_frame do for text: glyph uploads, the wide-shadow plan and the
// post-layout pass.
class UITextPageTest : public UIGpuPageTest {
  protected:
    void SetUp() override
    {
        UIGpuPageTest::SetUp();
        ctx_.barrier = &barrier_; // the runtimes rasterise on the lanes, here the main one
        static bool started = false;
        if (!started) {
            os_init();
            jx_register_engine_types();
            type_table_finalize();
            started = true;
        }
        ASSERT_TRUE(font_files_install());
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_cwd_), 0);
        UIGpuPageTest::TearDown();
    }

    // A page of w x h layout units drawn at the ratio, its fonts cached in the temp folder.
    void make(u32 w, u32 h, f32 ratio)
    {
        AssetSystemCreateDesc ad{};
        ad.skip_builtin_types = 1;
        assets = asset_system_create(&ad);
        made_assets.push_back(assets);
        make_page((u32)(w * ratio), (u32)(h * ratio), "test: ui text", desc(), assets);
        use(ui, ratio);
    }
    UIInitDesc desc()
    {
        cache_dir = folder_.path() + "/fontcache";
        UIInitDesc d{};
        d.font_cache_dir = cache_dir.c_str();
        return d;
    }
    void use(UISystem *next, f32 ratio)
    {
        if (std::find(made_uis.begin(), made_uis.end(), next) == made_uis.end()) made_uis.push_back(next);
        ui = next;
        ui->pixel_ratio = ratio;
        ui->width = (u32)(page_w / ratio);
        ui->height = (u32)(page_h / ratio);
        regular = (u16)handle_slot(ui->default_font);
        UITextDesc bold_desc{};
        bold_desc.weight = 700;
        bold = ui_text_font_id(&bold_desc);
    }
    void end_frame() override
    {
        ui_update_fonts(ui);
        ui_text_shadow_prepass_plan(ui);
        ui_post_layout_pass(ui);
    }
    // Glyphs asked of the runtimes and not yet in their pages.
    u32 pending()
    {
        u32 n = 0;
        HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
        for (u32 i = 0; i < pool->count; i++) {
            FontRuntime *rt = pool->items[i].runtime;
            if (rt) n += rt->queue_count + rt->batch_count;
        }
        return n;
    }
    // Frames until a frame asks for no glyph: that frame drew every glyph. The number of
    // frames, or 0 when it never settles.
    u32 settle()
    {
        for (u32 i = 1; i <= 16; i++) {
            page_frame();
            u32 asked = pending();
            ui_update_font_runtimes(ui);
            if (!asked) return i;
        }
        return 0;
    }
    void flush_caches()
    {
        HandleArray<UIFontSlot> *pool = &ui->font_slots->pool;
        for (u32 i = 0; i < pool->count; i++)
            if (pool->items[i].runtime) font_runtime_flush_cache(pool->items[i].runtime);
    }

    // A text command measured through the UI, at (x, y) layout units.
    LayoutRenderCommand text(const std::string &s, u16 font, f32 size, f32 x, f32 y, LayoutColor color,
                              UITextExt *ext = nullptr, u16 pad = 0, UIColor outline = {})
    {
        strings.push_back(s);
        const std::string &kept = strings.back();
        LayoutTextElementConfig config{};
        config.font_id = font;
        config.font_size = size;
        config.text_padding = pad;
        LayoutStringSlice slice{};
        slice.length = (i32)kept.size();
        slice.chars = kept.data();
        slice.base_chars = kept.data();
        LayoutDimensions d{};
        ui_measure_text(&d, &slice, &config, ui);
        LayoutRenderCommand c = ui_test_command(LAYOUT_COMMAND_TEXT, x, y, d.width, d.height);
        LayoutTextRenderData &t = c.render_data.text;
        t.string_contents = slice;
        t.text_color = color;
        t.font_id = font;
        t.font_size = size;
        t.text_padding = pad;
        memcpy(t.text_style, &outline, sizeof t.text_style);
        t.element_box = c.bounding_box;
        t.baseline = d.baseline;
        c.user_data = ext;
        return c;
    }
    static UITextExt shadows(std::initializer_list<UITextShadow> list)
    {
        UITextExt x{};
        x.tag = UI_TEXT_EXT_TAG;
        for (const UITextShadow &s : list) x.shadows[x.shadow_count++] = s;
        return x;
    }

    alignas(64) Barrier barrier_{};
    TempFolder folder_;
    char old_cwd_[4096];
    std::string cache_dir;
    AssetSystem *assets = nullptr;
    u16 regular = 0, bold = 0;
    std::deque<std::string> strings;
};
