// The simulator in a window under Xvfb on lavapipe: its multiview view target, and the
// headset's left eye mirrored into the window between black bars, read back from the
// window's swapchain (and written as test-output/xr_mirror.png to look at). Nothing in the
// engine renders into the view target, so the test plays that step with a pattern.
#include "xr_fixture.h"

#include "engine/gpu/gpu_vulkan.h"
#include "gpu/png_write.h"
#include "gpu/texture_readback.h"
#include "support/log_watch.h"
#include "xr_mirror_test_shaders.h"

#include <SDL2/SDL.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const u32 k_w = 1280, k_h = 720;

class XrMirrorTest : public XrTest {
  protected:
    void SetUp() override
    {
        XrTest::SetUp();
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test runs under xvfb-run)";
        errors_at_start_ = vulkan_validation_errors();
        // SDL's video does not come back whole once quit in a process (a restart may fall back to
        // the offscreen driver): it starts with the first case and stays up.
        static const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        ASSERT_TRUE(video) << SDL_GetError();
        window_ = SDL_CreateWindow("xr mirror test", 0, 0, k_w, k_h, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        GpuInitDesc d{};
        d.window = (u64)window_;
        d.width = k_w;
        d.height = k_h;
        ASSERT_NE(gpu_init(&d), nullptr);
        // A plain RGBA8 target only to make an RGBA8 copy of the swapchain.
        GpuRenderTargetDesc rd{};
        rd.name = "rgba8";
        rd.width = k_w;
        rd.height = k_h;
        rgba_target_ = gpu_make_render_target(&rd);
        shot_ = gpu_make_target_copy_texture(rgba_target_, k_w, k_h);
        ASSERT_NE(shot_.id, 0u);
    }
    void TearDown() override
    {
        if (xr_) xr_shutdown(xr_);
        if (g_gpu) {
            if (pattern_.id) gpu_destroy_pipeline(pattern_);
            if (shot_.id) gpu_destroy_texture(shot_);
            if (rgba_target_.id) gpu_destroy_render_target(rgba_target_);
            gpu_shutdown();
        }
        if (window_) SDL_DestroyWindow(window_);
        EXPECT_EQ(vulkan_validation_errors(), errors_at_start_)
            << "the validation layer reported errors during the test (see the log above)";
        XrTest::TearDown();
    }
    XrState *simulator()
    {
        XrDesc desc{};
        desc.simulator = 1;
        xr_ = boot(desc);
        return xr_;
    }
    // The render step the engine lacks: the pattern into both views of the view target.
    void render_pattern(XrState *xr)
    {
        if (!pattern_.id) {
            const JxShaderCode *vs = jx_shaders_xr_mirror_test("pattern.vert");
            const JxShaderCode *fs = jx_shaders_xr_mirror_test("pattern.frag");
            GpuPipelineDesc d{};
            d.name = "pattern";
            d.vs_code = vs->words;
            d.vs_code_len = vs->size;
            d.fs_code = fs->words;
            d.fs_code_len = fs->size;
            d.color_attachment_count = 1;
            d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
            d.view_count = 2;
            pattern_ = gpu_make_pipeline(&d);
            ASSERT_NE(pattern_.id, 0u);
        }
        GpuPassDesc pass{};
        pass.render_target = xr->view_target;
        pass.clear_color[3] = 1.0f;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(pattern_);
        gpu_draw(3, 1);
        gpu_end_pass();
    }
    // The window's swapchain as this frame left it, RGBA8 rows top first.
    std::vector<u8> window_pixels()
    {
        EXPECT_EQ(gpu_copy_target_to_texture(shot_, GpuRenderTarget{}, 0, 0, k_w, k_h), 1u);
        gpu_texture_barrier(shot_, GPU_USAGE_SHADER_READ);  // it sits in the bindless table
        gpu_end_frame();
        return read_texture(shot_);
    }
    // A grey window (the game's own frame) the mirror may draw over.
    void game_frame()
    {
        GpuPassDesc pass{};
        pass.clear_color[0] = pass.clear_color[1] = pass.clear_color[2] = 0.5f;
        pass.clear_color[3] = 1.0f;
        gpu_begin_pass(&pass);
        gpu_end_pass();
    }
    static u32 rgb(const std::vector<u8> &img, u32 x, u32 y)
    {
        const u8 *p = &img[(y * k_w + x) * 4];
        return (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
    }

    u32 errors_at_start_ = 0;
    SDL_Window *window_ = nullptr;
    XrState *xr_ = nullptr;
    GpuRenderTarget rgba_target_{};
    GpuTexture shot_{};
    GpuPipeline pattern_{};
};

TEST_F(XrMirrorTest, a_device_of_one_view_cannot_host_the_simulator)
{
    XrState *xr = simulator();
    ASSERT_NE(xr, nullptr);
    g_gpu->max_view_count = 1;
    LogWatch log;
    EXPECT_EQ(xr_create_session(xr), 0);
    EXPECT_EQ(log.count("xr: the simulator renders both eyes with multiview; this device has 1 view(s) (Vulkan; "
                        "D3D12 after F2)"),
              1u)
        << log.text();
    EXPECT_EQ(xr->view_target.id, 0u);
    g_gpu->max_view_count = 4;
}

TEST_F(XrMirrorTest, the_left_eye_fills_the_window_between_bars)
{
    XrState *xr = simulator();
    ASSERT_NE(xr, nullptr);
    LogWatch log;
    ASSERT_EQ(xr_create_session(xr), 1) << log.text();
    GpuRenderTargetInfo info = gpu_get_render_target_info(xr->view_target);
    EXPECT_EQ(info.view_count, 2u);
    EXPECT_EQ(gpu_get_render_target_extent(xr->view_target, 0).width, 1680u);
    EXPECT_EQ(gpu_get_render_target_extent(xr->view_target, 0).height, 1760u);

    // Rendered but not marked: the mirror leaves the game's frame alone.
    gpu_begin_frame();
    game_frame();
    render_pattern(xr);
    xr_mirror_to_window(xr, k_w, k_h);
    std::vector<u8> untouched = window_pixels();
    ASSERT_EQ(untouched.size(), (size_t)k_w * k_h * 4);
    EXPECT_EQ(rgb(untouched, 640, 360), rgb(untouched, 10, 10));
    EXPECT_EQ(xr->mirror_pipeline.id, 0u);

    gpu_begin_frame();
    game_frame();
    render_pattern(xr);
    xr->frame_rendered = 1;
    xr_mirror_to_window(xr, k_w, k_h);
    std::vector<u8> img = window_pixels();
    ASSERT_EQ(img.size(), (size_t)k_w * k_h * 4);
    const char *dir = getenv("JX_TEST_BINARY_DIR");
    std::string folder = std::string(dir ? dir : ".") + "/test-output";
    mkdir(folder.c_str(), 0755);
    stbi_write_png((folder + "/xr_mirror.png").c_str(), (int)k_w, (int)k_h, 4, img.data(), (int)k_w * 4);

    // 687 x 720 from x 296: black bars left and right, the image edge to edge in between.
    const u32 left = 296, width = 687;
    EXPECT_EQ(rgb(img, left - 1, 360), 0x000000u);
    EXPECT_EQ(rgb(img, left + width, 360), 0x000000u);
    EXPECT_EQ(rgb(img, 0, 0), 0x000000u);
    EXPECT_EQ(rgb(img, k_w - 1, k_h - 1), 0x000000u);
    EXPECT_NE(rgb(img, left + 1, 360), 0x000000u);
    EXPECT_NE(rgb(img, left + width - 2, 360), 0x000000u);
    struct Quadrant {
        const char *name;
        u32 x, y, colour;
    };
    const Quadrant quadrants[] = {
        {"top left red", left + width / 4, k_h / 4, 0xFF0000u},
        {"top right green", left + 3 * width / 4, k_h / 4, 0x00FF00u},
        {"bottom right blue", left + 3 * width / 4, 3 * k_h / 4, 0x0000FFu},
        {"bottom left white", left + width / 4, 3 * k_h / 4, 0xFFFFFFu},
    };
    for (const Quadrant &q : quadrants) EXPECT_EQ(rgb(img, q.x, q.y), q.colour) << q.name;
    u32 magenta = 0;
    for (u32 i = 0; i < k_w * k_h; i++) {
        const u8 *p = &img[i * 4];
        magenta += p[0] > 128 && p[1] < 64 && p[2] > 128;
    }
    EXPECT_EQ(magenta, 0u) << "the right eye reached the window";
    EXPECT_NE(xr->mirror_pipeline.id, 0u);

    // A zero-sized window draws nothing and makes nothing fail.
    gpu_begin_frame();
    xr->frame_rendered = 1;
    xr_mirror_to_window(xr, 0, k_h);
    xr_mirror_to_window(xr, k_w, 0);
    gpu_end_frame();
    xr_destroy_session(xr);
    EXPECT_EQ(xr->mirror_pipeline.id, 0u);
    EXPECT_EQ(xr->view_target.id, 0u);
}

}  // namespace
