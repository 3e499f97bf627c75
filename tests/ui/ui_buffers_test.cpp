// The UI's GPU buffers on a real device: made at creation, a full glyph buffer drops
// batches with one warning per GPU frame, grows between frames up to its ceiling, and keeps
// the old buffer when the GPU refuses the growth.
#include "engine/ui/ui_layout_internal.h"
#include "engine/ui/ui_system.h"
#include "gpu/gpu_fixture.h"
#include "support/log_watch.h"
#include "ui/ui_window_fake.h"

#include <vector>

struct UIBufferTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        ui_window_fake() = UIWindowFake{};
        init_headless();
    }
    void TearDown() override
    {
        for (UISystem *ui : made_) ui_destroy(ui);
        layout_set_current_context(nullptr);
        GpuTest::TearDown();
    }
    // A system taken apart before the device goes.
    UISystem *create(const UIInitDesc &desc)
    {
        made_.push_back(ui_create(&desc, nullptr));
        return made_.back();
    }
    // The game's settings: a ceiling of 16384 glyphs, 8192 to start.
    UISystem *create_game_ui() { return create(UIInitDesc{.max_glyphs = 16384, .initial_glyphs = 8192}); }
    // Asks for n glyphs the way a text run does, appending them when they fit.
    bool stage_glyphs(UISystem *ui, u32 n)
    {
        std::vector<u8> bytes((size_t)n * UI_GLYPH_INSTANCE_BYTES, 0x5A);
        u32 size = (u32)bytes.size();
        if (ui_glyph_buffer_overflows(ui, size)) return false;
        gpu_append_buffer(ui->glyphs.buffer, bytes.data(), size);
        return true;
    }

    std::vector<UISystem *> made_;
};

TEST_F(UIBufferTest, creation_makes_every_buffer)
{
    UISystem *ui = create_game_ui();
    ASSERT_TRUE(ui->initialised);
    struct Case {
        const char *what;
        UIBuffer *buffer;
        u32 elements, stride;
    } cases[] = {
        {"quads", &ui->quads, 8192, 128},
        {"glyphs", &ui->glyphs, 8192, 64},
        {"clip paths", &ui->clip_paths, 256, 112},
        {"paints", &ui->paints, 256, 144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(gpu_handle_generation(c.buffer->buffer.id), 0u);
        EXPECT_EQ(c.buffer->capacity, c.elements);
        EXPECT_EQ(gpu_buffer_get_size(c.buffer->buffer), c.elements * c.stride);
    }
    EXPECT_EQ(ui->glyphs.ceiling, 16384u);
    EXPECT_NE(gpu_handle_generation(ui->white_texture.id), 0u);
    frames(2); // the white pixel's upload retires
}

TEST_F(UIBufferTest, overflow_drops_batches_then_grows_to_the_ceiling)
{
    UISystem *ui = create_game_ui();
    GpuBuffer first = ui->glyphs.buffer;
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0.016f);
    EXPECT_TRUE(stage_glyphs(ui, 6000));
    {
        LogWatch log;
        EXPECT_FALSE(stage_glyphs(ui, 6000));
        EXPECT_FALSE(stage_glyphs(ui, 6000));
        EXPECT_EQ(log.count("ui: glyph buffer full at 8192 elements (ceiling 16384), dropping a batch"), 1u);
    }
    EXPECT_EQ(ui->glyphs.request, 16384u);
    EXPECT_EQ(ui->glyphs_dropped, 12000u);
    ui_end_frame(ui);

    // Another UI frame inside the same GPU frame: the buffer was written, so it stays.
    ui_begin_frame(ui, nullptr, 0.016f);
    EXPECT_EQ(ui->glyphs.buffer.id, first.id);
    EXPECT_EQ(ui->glyphs.request, 16384u);
    ui_end_frame(ui);
    gpu_end_frame();

    LogWatch log;
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0.016f);
    EXPECT_EQ(log.count("ui: grew glyph buffer to 16384 elements"), 1u);
    EXPECT_EQ(log.count("ui: peak use 0 quads (capacity 8192), 18000 glyphs (capacity 8192)"), 1u);
    EXPECT_EQ(ui->glyphs.capacity, 16384u);
    EXPECT_EQ(ui->glyphs.request, 0u);
    EXPECT_EQ(ui->glyphs_dropped, 0u);
    EXPECT_EQ(gpu_buffer_get_size(ui->glyphs.buffer), 16384u * 64);
    EXPECT_EQ(gpu_buffer_get_size(first), 0u) << "the old buffer is gone";
    EXPECT_TRUE(stage_glyphs(ui, 12000));
    EXPECT_TRUE(stage_glyphs(ui, 4000));

    // At the ceiling an overflow still drops and warns, but asks for nothing more.
    LogWatch at_ceiling;
    EXPECT_FALSE(stage_glyphs(ui, 1000));
    EXPECT_EQ(at_ceiling.count("ui: glyph buffer full at 16384 elements (ceiling 16384)"), 1u);
    EXPECT_EQ(ui->glyphs.request, 0u);
    ui_end_frame(ui);
    gpu_end_frame();
}

TEST_F(UIBufferTest, refused_growth_keeps_the_old_buffer)
{
    UISystem *ui = create_game_ui();
    GpuBuffer first = ui->glyphs.buffer;
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0.016f);
    EXPECT_FALSE(stage_glyphs(ui, 9000));
    ui_end_frame(ui);
    gpu_end_frame();

    gpu_wait_idle(); // nothing in flight when the device goes
    vulkan_mark_device_lost("test: the device refuses new buffers");
    LogWatch log;
    ui_begin_frame(ui, nullptr, 0.016f);
    EXPECT_EQ(log.count("ui: failed to grow glyph buffer to 16384 elements"), 1u);
    EXPECT_EQ(log.count("ui: grew"), 0u);
    EXPECT_EQ(ui->glyphs.buffer.id, first.id);
    EXPECT_EQ(ui->glyphs.capacity, 8192u);
    EXPECT_EQ(ui->glyphs.request, 0u) << "the request comes back with the next overflow";
    ui_end_frame(ui);
}

TEST_F(UIBufferTest, offscreen_target_keeps_its_size_and_declares_no_title_bar)
{
    GpuRenderTargetDesc t{};
    t.name = "ui test target";
    t.width = 300;
    t.height = 200;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    GpuRenderTarget target = gpu_make_render_target(&t);
    ASSERT_NE(gpu_handle_generation(target.id), 0u);
    ui_window_fake().metrics = JxWindowMetrics{1280, 720, 2.0f, 2.0f, 0, 0, 0, 0};
    ui_window_fake().chrome = JxWindowChrome{.engine_title_bar = 1, .caption_height = 30, .app_active = 1};

    UISystem *ui = create(UIInitDesc{.render_target = target});
    ASSERT_TRUE(ui->initialised);
    EXPECT_EQ(ui->width, 300u);
    EXPECT_EQ(ui->height, 200u);
    EXPECT_EQ(ui->pixel_ratio, 1.0f);
    EXPECT_EQ(ui->color_format, GPU_TEXTURE_FORMAT_RGBA16F);

    ui_window_fake().metrics.width = 640; // the window resizes
    ui_begin_frame(ui, nullptr, 0.016f);
    ui_end_frame(ui);
    EXPECT_EQ(ui->width, 300u);
    EXPECT_EQ(ui->layout->layout_dimensions.width, 300.0f);
    EXPECT_EQ(ui_window_fake().rect_calls, 0u);
    EXPECT_EQ(ui->commands.length, 0);
    frames(2);
    gpu_destroy_render_target(target);
}
