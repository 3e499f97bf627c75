// The window's swapchain under Xvfb: frames cleared and drawn into it read back from the X
// server (and written as PNGs to look at), resizing told and untold, present modes and the
// present-interval answers.
#include "gpu/canvas_fixture.h"
#include "gpu_window_test_shaders.h"
#include "support/log_watch.h"

#include "gpu/png_write.h"
#include "gpu/texture_readback.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

static const JxShaderCode *shader(const char *n) { return jx_shaders_gpu_window_test(n); }

static const u32 k_red = 0xFF0000u, k_blue = 0x0000FFu;

struct WindowTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test runs under xvfb-run)";
        // SDL's video does not come back whole once quit in a process (a restart may fall back to
        // the offscreen driver): it starts with the first case and stays up.
        static const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        ASSERT_TRUE(video) << SDL_GetError();
        window = SDL_CreateWindow("gpu window test", 0, 0, 640, 360, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        start();
    }
    // A device on the window and the red pipeline.
    void start()
    {
        GpuInitDesc d{};
        d.window = (u64)window;
        d.width = 640;
        d.height = 360;
        d.vsync = 1;
        ASSERT_NE(gpu_init(&d), nullptr);
        GpuPipelineDesc pd = canvas_desc("red", shader("tri.vert"), shader("flat.frag"));
        pd.color_attachment_count = 0;  // the swapchain's format
        pd.color_formats[0] = {};
        pd.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
        pd.uniform_block_count = 1;
        red = gpu_make_pipeline(&pd);
        ASSERT_NE(red.id, 0u);
    }
    void TearDown() override
    {
        vulkan_test_fail_swapchain(nullptr, 0, VK_SUCCESS);
        vulkan_test_present_clock(nullptr, 0);
        if (g_gpu && red.id) gpu_destroy_pipeline(red);
        GpuTest::TearDown();
        if (display) XCloseDisplay(display);
        if (window) SDL_DestroyWindow(window);
    }
    // A frame that clears the window blue and draws the red lower-left half (with `pipeline`,
    // red when 0, after clearing depth to clear_depth).
    void frame(GpuPipeline pipeline = {}, f32 clear_depth = 0.0f)
    {
        gpu_begin_frame();
        swapchain_pass(pipeline, clear_depth);
        gpu_end_frame();
    }
    void swapchain_pass(GpuPipeline pipeline = {}, f32 clear_depth = 0.0f)
    {
        GpuPassDesc pass{};
        pass.clear_color[2] = pass.clear_color[3] = 1.0f;
        pass.clear_depth = clear_depth;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(pipeline.id ? pipeline : red);
        const f32 colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        gpu_apply_uniform_data(0, colour, sizeof colour);
        gpu_draw(3, 1);
        gpu_end_pass();
    }
    // The window's w x h pixels as the X server shows them (0xRRGGBB), also written as
    // gpu-screenshots/<name>.png in the build tree.
    std::vector<u32> screenshot(u32 w, u32 h, const char *name)
    {
        XSync(display, False);
        XImage *img = XGetImage(display, DefaultRootWindow(display), 0, 0, w, h, AllPlanes, ZPixmap);
        std::vector<u32> px(w * h);
        if (!img) return px;
        std::vector<u8> rgba(w * h * 4);
        for (u32 y = 0; y < h; y++) {
            for (u32 x = 0; x < w; x++) {
                u32 v = (u32)XGetPixel(img, (int)x, (int)y) & 0xFFFFFFu;
                px[y * w + x] = v;
                u8 *o = &rgba[(y * w + x) * 4];
                o[0] = (u8)(v >> 16), o[1] = (u8)(v >> 8), o[2] = (u8)v, o[3] = 255;
            }
        }
        XDestroyImage(img);
        const char *dir = getenv("JX_TEST_BINARY_DIR");
        std::string folder = std::string(dir ? dir : ".") + "/gpu-screenshots";
        mkdir(folder.c_str(), 0755);
        stbi_write_png((folder + "/" + name + ".png").c_str(), (int)w, (int)h, 4, rgba.data(), (int)w * 4);
        return px;
    }
    // Frames until the swapchain is w x h and the X server shows the drawing (presents and
    // window changes reach it on their own schedule); the last screenshot.
    std::vector<u32> shown(u32 w, u32 h, const char *name)
    {
        std::vector<u32> px;
        for (u32 i = 0; i < 60; i++) {
            frame();
            gpu_wait_idle();
            px = screenshot(w, h, name);
            bool sized = g_gpu->width == w && g_gpu->height == h;
            if (sized && px[(h - 10) * w + 10] == k_red && px[10 * w + (w - 10)] == k_blue) break;
        }
        return px;
    }
    SDL_Window *window = nullptr;
    Display *display = nullptr;
    GpuPipeline red{};
};

TEST_F(WindowTest, frames_reach_the_window)
{
    std::vector<u32> px = shown(640, 360, "swapchain");
    EXPECT_EQ(px[(360 - 10) * 640 + 10], k_red) << "bottom left: the triangle";
    EXPECT_EQ(px[10 * 640 + 630], k_blue) << "top right: the clear colour";
    EXPECT_EQ(px[300 * 640 + 100], k_red);
    EXPECT_EQ(px[60 * 640 + 540], k_blue);
}

TEST_F(WindowTest, resizes_told_and_untold)
{
    shown(640, 360, "before_resize");
    // Told: the window and then the layer.
    SDL_SetWindowSize(window, 800, 600);
    XSync(display, False);
    gpu_resize_swapchain(800, 600);
    EXPECT_EQ(g_gpu->width, 800u);
    EXPECT_EQ(g_gpu->height, 600u);
    std::vector<u32> px = shown(800, 600, "resized");
    EXPECT_EQ(px[(600 - 10) * 800 + 10], k_red);
    EXPECT_EQ(px[10 * 800 + 790], k_blue);
    // Untold: the next acquire or present finds the swapchain out of date and remakes it.
    SDL_SetWindowSize(window, 480, 320);
    XSync(display, False);
    px = shown(480, 320, "untold_resize");
    EXPECT_EQ(g_gpu->width, 480u);
    EXPECT_EQ(g_gpu->height, 320u);
    EXPECT_EQ(px[(320 - 10) * 480 + 10], k_red);
    EXPECT_FALSE(gpu_device_lost());
}

// The memory tracker's entries with that label.
static std::vector<GpuMemoryEntry> tracked_as(const char *name)
{
    std::vector<GpuMemoryEntry> out;
    u32 live = gpu_memory_report_refresh().entries;
    for (u32 i = 0, seen = 0; seen < live && i < (1u << 20); i++) {
        const GpuMemoryEntry *e = gpu_memory_entry(i);
        if (!e) continue;
        seen++;
        if (strcmp(e->name, name) == 0) out.push_back(*e);
    }
    return out;
}

// Swapchain passes have the swapchain's own depth: the triangle (at depth 0) passes a LESS
// test against a clear of 1 and fails against a clear of 0, also after a resize remade it.
// The depth is tracked as one "backbuffer_depth" entry of the current size.
TEST_F(WindowTest, swapchain_depth)
{
    GpuPipelineDesc pd = canvas_desc("depth tested", shader("tri.vert"), shader("flat.frag"));
    pd.color_attachment_count = 0;
    pd.color_formats[0] = {};
    pd.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
    pd.uniform_block_count = 1;
    pd.depth_test = 1;
    pd.depth_write = 1;
    pd.depth_compare = GPU_COMPARE_LESS;
    pd.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    GpuPipeline tested = gpu_make_pipeline(&pd);
    ASSERT_NE(tested.id, 0u);
    const struct {
        u32 w, h;
        f32 clear_depth;
        u32 bottom_left;
    } cases[] = {{640, 360, 1.0f, k_red}, {640, 360, 0.0f, k_blue}, {800, 600, 1.0f, k_red}, {800, 600, 0.0f, k_blue}};
    for (const auto &c : cases) {
        if (c.w != g_gpu->width) {
            SDL_SetWindowSize(window, (int)c.w, (int)c.h);
            XSync(display, False);
            gpu_resize_swapchain(c.w, c.h);
        }
        std::vector<u32> px;
        // Frames until the X server shows this case's result (it lags the presents).
        for (u32 i = 0; i < 60; i++) {
            frame(tested, c.clear_depth);
            gpu_wait_idle();
            px = screenshot(c.w, c.h, "swapchain_depth");
            if (px[(c.h - 10) * c.w + 10] == c.bottom_left && px[10 * c.w + (c.w - 10)] == k_blue) break;
        }
        EXPECT_EQ(px[(c.h - 10) * c.w + 10], c.bottom_left) << c.w << "x" << c.h << " cleared to " << c.clear_depth;
        EXPECT_EQ(px[10 * c.w + (c.w - 10)], k_blue);
        std::vector<GpuMemoryEntry> depth = tracked_as("backbuffer_depth");
        ASSERT_EQ(depth.size(), 1u) << c.w << "x" << c.h << ": the old size's entry goes with it";
        EXPECT_EQ(depth[0].kind, (u32)GPU_MEMORY_RENDER_TARGET);
        EXPECT_GE(depth[0].gpu_bytes, (u64)c.w * c.h * 4) << c.w << "x" << c.h;
        EXPECT_LT(depth[0].gpu_bytes, (u64)c.w * c.h * 8) << c.w << "x" << c.h;
    }
    EXPECT_FALSE(gpu_device_lost());
    gpu_destroy_pipeline(tested);
}

// The swapchain image as a copy source: into a texture of its own format and into an RGBA8
// one, each channel in its place; a rectangle one pixel too wide copies nothing.
TEST_F(WindowTest, copies_of_the_swapchain)
{
    GpuRenderTargetDesc rd{};
    rd.name = "rgba8";
    rd.width = 640;
    rd.height = 360;
    GpuRenderTarget rt = gpu_make_render_target(&rd);
    GpuTexture own = gpu_make_target_copy_texture(GpuRenderTarget{}, 640, 360);
    GpuTexture rgba = gpu_make_target_copy_texture(rt, 640, 360);
    ASSERT_NE(own.id, 0u);
    ASSERT_NE(rgba.id, 0u);
    gpu_begin_frame();
    EXPECT_EQ(gpu_copy_target_to_texture(own, GpuRenderTarget{}, 0, 0, 640, 360), 0u) << "nothing acquired yet";
    swapchain_pass();
    EXPECT_EQ(gpu_copy_target_to_texture(own, GpuRenderTarget{}, 0, 0, 640, 360), 1u);
    EXPECT_EQ(gpu_copy_target_to_texture(rgba, GpuRenderTarget{}, 0, 0, 640, 360), 1u);
    EXPECT_EQ(gpu_copy_target_to_texture(rgba, GpuRenderTarget{}, 1, 0, 640, 360), 0u);
    gpu_end_frame();
    // Bytes of the bottom-left (triangle) and top-right (clear) pixels, in memory order.
    const struct {
        GpuTexture tex;
        bool bgra;
    } cases[] = {{own, g_gpu->swapchain_format == VK_FORMAT_B8G8R8A8_SRGB}, {rgba, false}};
    for (const auto &c : cases) {
        std::vector<u8> img = read_texture(c.tex);
        ASSERT_EQ(img.size(), 640u * 360u * 4u);
        const u8 *red = &img[((360 - 10) * 640 + 10) * 4], *blue = &img[(10 * 640 + 630) * 4];
        EXPECT_EQ(red[c.bgra ? 2 : 0], 255) << c.bgra;
        EXPECT_EQ(red[c.bgra ? 0 : 2], 0) << c.bgra;
        EXPECT_EQ(blue[c.bgra ? 0 : 2], 255) << c.bgra;
        EXPECT_EQ(blue[c.bgra ? 2 : 0], 0) << c.bgra;
    }
    gpu_destroy_texture(own);
    gpu_destroy_texture(rgba);
    gpu_destroy_render_target(rt);
}

TEST_F(WindowTest, resizes_that_change_nothing)
{
    VkSwapchainKHR before = g_gpu->swapchain;
    const u32 sizes[][2] = {{640, 360}, {0, 360}, {640, 0}};
    for (auto s : sizes) {
        gpu_resize_swapchain(s[0], s[1]);
        EXPECT_EQ(g_gpu->swapchain, before) << s[0] << "x" << s[1];
    }
}

TEST_F(WindowTest, vsync_modes_and_present_intervals)
{
    frame();
    EXPECT_EQ(g_gpu->present_mode, VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_TRUE(gpu_vsync_enabled());
    gpu_suspend_vsync(1);
    frame();
    EXPECT_EQ(g_gpu->present_mode, VK_PRESENT_MODE_IMMEDIATE_KHR) << "lavapipe's X11 surface offers it";
    EXPECT_TRUE(gpu_vsync_enabled()) << "suspending leaves the setting";
    gpu_suspend_vsync(0);
    frame();
    EXPECT_EQ(g_gpu->present_mode, VK_PRESENT_MODE_FIFO_KHR);
    const u32 cases[][2] = {{0, 1}, {1, 1}, {3, 3}, {9, 4}};
    for (auto c : cases) {
        EXPECT_EQ(gpu_set_present_interval(c[0]), 1u);
        EXPECT_EQ(g_gpu->present_interval, c[1]) << c[0];
    }
}

namespace {
u64 g_fake_now_ns = 0;
u64 fake_now(void) { return g_fake_now_ns; }
}  // namespace

// The refreshes per present come from the synced presents' times on a 100 Hz display: whole
// periods, rounded; presents while vsync is suspended neither measure nor count as a base.
TEST_F(WindowTest, presents_measure_refreshes_per_present)
{
    g_fake_now_ns = 1000000000ull;
    vulkan_test_present_clock(fake_now, 100);
    frame();
    EXPECT_EQ(gpu_present_interval_measured(), 0u) << "one present measures nothing";
    struct Step {
        u64 after_ms;
        b32 suspended;
        u32 measured;
    };
    const Step steps[] = {
        {10, 0, 1},  {20, 0, 2}, {41, 0, 4},  // 4.1 periods
        {14, 0, 1},  {16, 0, 2},              // rounded to the nearest period
        {0, 0, 1},                            // never below one
        {50, 1, 1},                           // suspended: the last value stays
        {50, 0, 1},                           // the first synced present after is only a base
        {30, 0, 3},  {60000, 0, 255},         // a stall is capped
    };
    for (const Step &st : steps) {
        g_fake_now_ns += st.after_ms * 1000000ull;
        gpu_suspend_vsync(st.suspended);
        frame();
        EXPECT_EQ(gpu_present_interval_measured(), st.measured) << st.after_ms << " ms, suspended " << st.suspended;
    }
    vulkan_test_present_clock(nullptr, 0);
}

// A frame without a swapchain pass presents nothing and still moves on.
TEST_F(WindowTest, a_frame_without_a_swapchain_pass)
{
    u64 index = gpu_get_frame_index();
    u32 slot = g_gpu->slot;
    gpu_begin_frame();
    EXPECT_FALSE(g_gpu->image_acquired);
    gpu_end_frame();
    EXPECT_EQ(gpu_get_frame_index(), index + 1);
    EXPECT_EQ(g_gpu->slot, (slot + 1) % GPU_FRAME_SLOTS);
}

// Swapchain steps that fail: the remake keeps no half-made images and the device goes the
// lost way with the step named; a lost surface at acquire likewise.
TEST_F(WindowTest, an_unusable_swapchain)
{
    const struct {
        const char *step;
        u32 image;
        VkResult result;
        const char *line;
    } cases[] = {
        {"vkCreateImageView", 1, VK_ERROR_OUT_OF_HOST_MEMORY,
         "gpu_resize_swapchain: vkCreateImageView to 800x600 failed: VK_ERROR_OUT_OF_HOST_MEMORY (0xFFFFFFFF); "
         "staying at 640x360"},
        {"vkCreateSwapchainKHR", 0, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         "gpu_resize_swapchain: vkCreateSwapchainKHR to 800x600 failed: VK_ERROR_OUT_OF_DEVICE_MEMORY (0xFFFFFFFE); "
         "staying at 640x360"},
        {"vkAcquireNextImageKHR", 0, VK_ERROR_SURFACE_LOST_KHR, nullptr},
    };
    for (const auto &c : cases) {
        if (!g_gpu) start();
        frame();
        LogWatch log;
        vulkan_test_fail_swapchain(c.step, c.image, c.result);
        if (c.line) {
            gpu_resize_swapchain(800, 600);
            EXPECT_EQ(log.count(c.line), 1u) << log.text();
            EXPECT_EQ(g_gpu->width, 640u);
            EXPECT_EQ(g_gpu->height, 360u);
        } else {
            frame();
        }
        vulkan_test_fail_swapchain(nullptr, 0, VK_SUCCESS);
        std::string unusable = std::string("Vulkan: the swapchain is unusable: ") + c.step + " failed: " +
                               vulkan_result_name(c.result);
        EXPECT_EQ(log.count(unusable), 1u) << log.text();
        EXPECT_EQ(log.count("Vulkan: device lost: the swapchain is unusable. halting gpu submission."), 1u);
        EXPECT_TRUE(gpu_device_lost()) << c.step;
        if (c.image) {
            EXPECT_EQ(g_gpu->swapchain_image_count, 0u);
            for (u32 i = 0; i < GPU_SWAPCHAIN_MAX_IMAGES; i++) {
                EXPECT_EQ(g_gpu->swapchain_images[i], VK_NULL_HANDLE) << i;
                EXPECT_EQ(g_gpu->swapchain_views[i], VK_NULL_HANDLE) << i;
                EXPECT_EQ(g_gpu->swapchain_done[i], VK_NULL_HANDLE) << i;
            }
        }
        gpu_destroy_pipeline(red);
        red = {};
        gpu_shutdown();
    }
}
