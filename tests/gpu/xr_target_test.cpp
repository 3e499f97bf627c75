// The device as an XR runtime sees it: the graphics binding of a device made for XR, render
// targets over images the runtime owns (here made by the test on the device), their refusals,
// and the upscaler that has no runtime on this platform.
#include "gpu/gpu_fixture.h"
#include "gpu/texture_readback.h"
#include "gpu_xr_target_test_shaders.h"
#include "support/death.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <unistd.h>
#include <vector>

static const JxShaderCode *shader(const char *n) { return jx_shaders_gpu_xr_target_test(n); }

// The runtime's creation hooks as a runtime that changes nothing would run them.
static i32 plain_instance(void *, const void *ci, void *out)
{
    return vkCreateInstance((const VkInstanceCreateInfo *)ci, nullptr, (VkInstance *)out);
}
// The handles travel as void pointers because VkInstance, VkPhysicalDevice and VkDevice are
// dispatchable handles, which Vulkan defines as pointers. out points to the handle to fill, and
// the VkResult comes back as a plain i32, 0 for success.
static i32 plain_device(void *, void *, void *pd, const void *ci, void *out)
{
    return vkCreateDevice((VkPhysicalDevice)pd, (const VkDeviceCreateInfo *)ci, nullptr, (VkDevice *)out);
}

struct XrTargetTest : GpuTest {
    // A device made for XR on lavapipe, its UUID read from a plain device first.
    void init_for_xr()
    {
        // The first device exists only to tell its UUID. The UUID is copied into binding_ before
        // gpu_shutdown, since it is read through g_gpu, and the second device is then made with
        // the binding that names it.
        init_headless();
        binding_.kind = GPU_XR_BINDING_VULKAN;
        memcpy(binding_.device_uuid, g_gpu->device_uuid, 16);
        binding_.create_instance = plain_instance;
        binding_.create_device = plain_device;
        gpu_shutdown();
        GpuInitDesc desc{};
        // The descriptor holds a pointer, not a copy, so it is given the fixture's member, which
        // lives as long as the test does.
        desc.xr_binding = &binding_;
        init_headless(desc);
    }
    // The test's images go first because they need the live device, and only once the GPU is idle,
    // as submitted work may still use them. A test that makes images has to leave its device up
    // until here: with g_gpu null the list is just cleared.
    void TearDown() override
    {
        if (g_gpu) {
            gpu_wait_idle();
            for (const Owned &o : images_) {
                vkDestroyImage(g_gpu->device, o.image, nullptr);
                vkFreeMemory(g_gpu->device, o.memory, nullptr);
            }
        }
        images_.clear();
        GpuTest::TearDown();
    }
    // An image as a runtime would hand it out, owned by the test.
    GpuXrSwapchainImage image(u32 w, u32 h, u32 layers, bool depth = false)
    {
        VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = depth ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_R8G8B8A8_UNORM;
        ci.extent = {w, h, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = layers;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        // TRANSFER_SRC lets the layers be copied out for reading back. The attachment bit has to
        // fit the format: a D32 image can't be a colour attachment, nor an RGBA8 image a depth
        // attachment.
        ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                   (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        Owned o{};
        EXPECT_EQ(vkCreateImage(g_gpu->device, &ci, nullptr, &o.image), VK_SUCCESS);
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(g_gpu->device, o.image, &req);
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = req.size;
        // memoryTypeBits masks the memory types this image may be bound to, so the choice has to
        // respect it as well as ask for device-local memory.
        ai.memoryTypeIndex = vulkan_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        EXPECT_EQ(vkAllocateMemory(g_gpu->device, &ai, nullptr, &o.memory), VK_SUCCESS);
        EXPECT_EQ(vkBindImageMemory(g_gpu->device, o.image, o.memory, 0), VK_SUCCESS);
        // From here the fixture owns the image and its memory. The returned struct carries only
        // the handle and shape, so it can be copied or altered without touching ownership.
        images_.push_back(o);
        GpuXrSwapchainImage x{};
        x.image = (u64)o.image;
        x.width = w, x.height = h, x.layers = layers;
        return x;
    }
    // Multiview red: view 1 is shifted right by a quarter of the target.
    GpuPipeline red_pipeline()
    {
        GpuPipelineDesc d{};
        d.name = "xr red";
        d.vs_code = shader("multiview.vert")->words;
        d.vs_code_len = shader("multiview.vert")->size;
        d.fs_code = shader("flat.frag")->words;
        d.fs_code_len = shader("flat.frag")->size;
        d.color_attachment_count = 1;
        d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        // Two views match the two layers of the targets this pipeline draws into, and the depth
        // format below matches theirs, whether the depth image comes from the test or from the
        // target.
        d.view_count = 2;
        d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        // 16 bytes are the four floats of one RGBA colour, the same size as the array the drawing
        // test passes to slot 0.
        d.uniform_blocks[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, 0};
        d.uniform_block_count = 1;
        return gpu_make_pipeline(&d);
    }

    struct Owned {
        VkImage image;
        VkDeviceMemory memory;
    };
    GpuXrBinding binding_{};
    std::vector<Owned> images_;
};

// Reads one RGBA8 texel as a little-endian number, so red is the lowest byte and alpha the
// highest: opaque red is 0xFF0000FF, opaque blue 0xFFFF0000. With w 16, pixel (14, 8) starts at
// byte (8 * 16 + 14) * 4 = 568. Neither coordinate is checked against the image.
static u32 pixel(const std::vector<u8> &img, u32 w, u32 x, u32 y)
{
    u32 v;
    memcpy(&v, img.data() + (y * w + x) * 4, 4);
    return v;
}

TEST_F(XrTargetTest, a_device_made_for_xr_fills_the_binding)
{
    init_for_xr();
    GpuXrGraphicsBinding b;
    // Filled with ones first, so that a field the call leaves unwritten fails its comparison
    // instead of passing by luck.
    memset(&b, 0xFF, sizeof b);
    gpu_xr_graphics_binding(&b);
    EXPECT_EQ(b.kind, (u32)GPU_XR_BINDING_VULKAN);
    EXPECT_EQ(b.instance, (u64)g_gpu->instance);
    EXPECT_EQ(b.physical_device, (u64)g_gpu->physical_device);
    EXPECT_EQ(b.device, (u64)g_gpu->device);
    EXPECT_EQ(b.queue_family_index, g_gpu->queue_family);
    EXPECT_EQ(b.queue_index, 0u);
    gpu_shutdown();
    // Without a binding every byte is zero.
    init_headless();
    memset(&b, 0xFF, sizeof b);
    gpu_xr_graphics_binding(&b);
    static const u8 zero[sizeof b] = {};
    EXPECT_EQ(memcmp(&b, zero, sizeof b), 0);
}

// Two-layer images with and without a runtime depth: both layers clear and draw, each with its
// own view, and the runtime's images outlive the target.
TEST_F(XrTargetTest, a_target_over_runtime_images_draws_both_layers)
{
    init_for_xr();
    GpuPipeline red = red_pipeline();
    ASSERT_NE(red.id, 0u);
    // The second round passes no depth image, yet the target must still report a depth texture,
    // which it then has to make itself. Each round adds four images to images_, and all eight stay
    // there until TearDown.
    for (bool with_depth : {true, false}) {
        SCOPED_TRACE(with_depth ? "runtime depth" : "own depth");
        GpuXrSwapchainImage color[3] = {image(16, 16, 2), image(16, 16, 2), image(16, 16, 2)};
        GpuXrSwapchainImage depth = image(16, 16, 2, true);
        GpuRenderTarget t = gpu_xr_make_render_target(color, 3, GPU_TEXTURE_FORMAT_RGBA8, with_depth ? &depth : nullptr,
                                                      with_depth ? 1 : 0, GPU_DEPTH_FORMAT_D32_FLOAT);
        ASSERT_NE(t.id, 0u);
        EXPECT_NE(gpu_get_render_target_depth(t).id, 0u);
        GpuRenderTargetInfo info = gpu_get_render_target_info(t);
        EXPECT_EQ(info.view_count, 2u);

        gpu_begin_frame();
        GpuPassDesc pass{};
        pass.render_target = t;
        // The other components stay zero from the initialiser, so the clear is opaque blue, which
        // can't be mistaken for the red that is drawn.
        pass.clear_color[2] = 1.0f;  // blue
        pass.clear_color[3] = 1.0f;
        pass.clear_depth = 1.0f;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(red);
        const f32 c[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        gpu_apply_uniform_data(0, c, sizeof c);
        // One draw of three vertices serves both layers: multiview runs it once per view and sends
        // each view to its own layer.
        gpu_draw(3, 1);
        gpu_end_pass();
        gpu_end_frame();

        GpuTexture tex = gpu_get_render_target_color(t, 0);
        std::vector<u8> layer0 = read_texture(tex, 0, 0), layer1 = read_texture(tex, 0, 1);
        ASSERT_EQ(layer0.size(), 16u * 16 * 4);
        ASSERT_EQ(layer1.size(), 16u * 16 * 4);
        EXPECT_EQ(pixel(layer0, 16, 1, 8), 0xFF0000FFu);  // view 0 covers the whole layer
        EXPECT_EQ(pixel(layer0, 16, 14, 8), 0xFF0000FFu);
        // A quarter of 16 is 4, so columns 0 to 3 of layer 1 keep the blue clear. Column 1 lies
        // inside that strip and column 14 well to the right of it.
        EXPECT_EQ(pixel(layer1, 16, 1, 8), 0xFFFF0000u);  // view 1 leaves the left quarter clear
        EXPECT_EQ(pixel(layer1, 16, 14, 8), 0xFF0000FFu);

        LogWatch log;
        EXPECT_FALSE(gpu_resize_render_target(t, 32, 32));
        EXPECT_EQ(log.count("gpu_resize_render_target: 'xr_view' wraps runtime swapchain images; remake it with "
                            "the swapchain; refused"),
                  1u)
            << log.text();
        // The refused resize must leave the target as it was, so the extent is still 16 and not
        // the 32 asked for.
        EXPECT_EQ(gpu_get_render_target_extent(t, 0).width, 16u);
        EXPECT_FALSE(gpu_xr_set_density_maps(t));
        gpu_destroy_render_target(t);
        frames(3);
    }
    gpu_destroy_pipeline(red);
    // TearDown destroys the test's images: the validation layer would see a destroyed one.
}

TEST_F(XrTargetTest, images_the_target_cannot_take_are_refused)
{
    init_for_xr();
    // One image more than the 8 a target takes. The other cases use the first two or three of
    // them, so those have to be valid in themselves.
    GpuXrSwapchainImage nine[9];
    for (GpuXrSwapchainImage &i : nine) i = image(8, 8, 2);
    GpuXrSwapchainImage narrow = image(7, 8, 2, true);
    GpuXrSwapchainImage one_layer = image(8, 8, 1);
    struct Case {
        const char *note;
        const GpuXrSwapchainImage *color;
        u32 color_count;
        const GpuXrSwapchainImage *depth;
        u32 depth_count;
        u32 max_views;
        const char *line;
    };
    GpuXrSwapchainImage mixed[2] = {nine[0], one_layer};
    GpuXrSwapchainImage missing[2] = {nine[0], nine[1]};
    // Only the copy loses its handle. nine[1] and the entry in images_ keep theirs, so TearDown
    // still destroys the real image.
    missing[1].image = 0;
    // Image numbers in the messages run on from colour to depth: with three colour images, 0 to 2,
    // the first depth image is number 3. Each case breaks one rule and keeps the others, so the
    // expected line shows which check refused it.
    const Case cases[] = {
        {"nine colour images", nine, 9, nullptr, 0, 4,
         "gpu_xr_make_render_target: 9 colour / 0 depth images (supported 1..8); refused"},
        {"depth count without images", nine, 2, nullptr, 1, 4,
         "gpu_xr_make_render_target: 2 colour / 1 depth images (supported 1..8); refused"},
        {"two layers on a one-view device", nine, 2, nullptr, 0, 1,
         "gpu_xr_make_render_target: 2 layers, the device renders 1 views; refused"},
        {"a depth image one pixel narrower", nine, 3, &narrow, 1, 4,
         "gpu_xr_make_render_target: image 3 differs from the first colour image's shape; refused"},
        {"a colour image of one layer", mixed, 2, nullptr, 0, 4,
         "gpu_xr_make_render_target: image 1 differs from the first colour image's shape; refused"},
        {"an image without a resource", missing, 2, nullptr, 0, 4,
         "gpu_xr_make_render_target: image 1 differs from the first colour image's shape; refused"},
    };
    // Both pools must hold the same number after each refusal; a target or a wrapping texture left
    // behind would raise a count.
    u32 targets = g_gpu->render_targets.count, textures = g_gpu->textures.count;
    for (const Case &c : cases) {
        LogWatch log;
        // The device's view limit is overridden for the case. With 4 the two-layer images fit, and
        // with 1 they are refused for their layers alone.
        g_gpu->max_view_count = c.max_views;
        GpuRenderTarget t = gpu_xr_make_render_target(c.color, c.color_count, GPU_TEXTURE_FORMAT_RGBA8, c.depth,
                                                      c.depth_count, GPU_DEPTH_FORMAT_D32_FLOAT);
        EXPECT_EQ(t.id, 0u) << c.note;
        EXPECT_EQ(log.count(c.line), 1u) << c.note << "\n" << log.text();
        EXPECT_EQ(g_gpu->render_targets.count, targets) << c.note;
        EXPECT_EQ(g_gpu->textures.count, textures) << c.note;
    }
    g_gpu->max_view_count = 4;
    // Quietly nothing: no colour images, or a device not made for XR.
    LogWatch log;
    EXPECT_EQ(gpu_xr_make_render_target(nullptr, 1, GPU_TEXTURE_FORMAT_RGBA8, nullptr, 0, GPU_DEPTH_FORMAT_D32_FLOAT).id,
              0u);
    EXPECT_EQ(gpu_xr_make_render_target(nine, 0, GPU_TEXTURE_FORMAT_RGBA8, nullptr, 0, GPU_DEPTH_FORMAT_D32_FLOAT).id,
              0u);
    // Clearing the pointer makes the running device count as one not made for XR. It is put back
    // straight after, before teardown.
    g_gpu->xr_binding = nullptr;
    EXPECT_EQ(gpu_xr_make_render_target(nine, 1, GPU_TEXTURE_FORMAT_RGBA8, nullptr, 0, GPU_DEPTH_FORMAT_D32_FLOAT).id,
              0u);
    g_gpu->xr_binding = &binding_;
    EXPECT_EQ(log.count("gpu_xr_make_render_target"), 0u) << log.text();
}

// Outside a frame the hand-back records its barriers on a list of its own; with no allocator for
// one it says so, and the image's tracked layout stays what it is.
TEST_F(XrTargetTest, a_hand_back_without_a_command_list_says_so)
{
    init_for_xr();
    GpuXrSwapchainImage color[1] = {image(16, 16, 2)};
    GpuRenderTarget t = gpu_xr_make_render_target(color, 1, GPU_TEXTURE_FORMAT_RGBA8, nullptr, 0,
                                                  GPU_DEPTH_FORMAT_D32_FLOAT);
    ASSERT_NE(t.id, 0u);
    vulkan_submit_outside_direct(nullptr);
    // Empties the direct pool, so that the hand-back can't reuse an allocator and has to create
    // one. The loop ends because each acquire takes one out of pool 0; the allocators are kept to
    // be returned later.
    std::vector<VulkanAllocator> taken;
    while (g_gpu->allocator_pools[0].count > 0) taken.push_back(vulkan_acquire_allocator(VULKAN_LIST_DIRECT));
    const u32 before = vulkan_test_image_layout(color[0].image);
    // The image must not be in the attachment layout yet, or finding the layout unchanged after
    // the failure would prove nothing.
    ASSERT_NE(before, (u32)VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL);

    vulkan_test_fail_step("vkCreateCommandPool", VK_ERROR_OUT_OF_DEVICE_MEMORY);
    LogWatch log;
    gpu_xr_hand_back(t, 0);
    // The forced failure is lifted before anything else runs, so it hits only the one hand-back.
    vulkan_test_fail_step(nullptr, VK_SUCCESS);
    EXPECT_EQ(log.count("gpu_xr_hand_back: no direct allocator; the runtime's image is not moved to its attachment "
                        "layout"),
              1u)
        << log.text();
    EXPECT_EQ(vulkan_test_image_layout(color[0].image), before);

    // With the allocators back in the pool the same call succeeds and moves the image. The log
    // count stays at 1, the line from the failed try, so the second hand-back was silent.
    for (const VulkanAllocator &a : taken) vulkan_return_allocator(VULKAN_LIST_DIRECT, a);
    gpu_xr_hand_back(t, 0);
    EXPECT_EQ(vulkan_test_image_layout(color[0].image), (u32)VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(log.count("gpu_xr_hand_back"), 1u);
    gpu_destroy_render_target(t);
    frames(3);
}

TEST_F(XrTargetTest, density_maps_are_refused)
{
    // This test makes no device of its own and passes an empty target: the refusal depends on
    // neither.
    LogWatch log;
    EXPECT_FALSE(gpu_xr_set_density_maps(GpuRenderTarget{}));
    EXPECT_EQ(log.count("gpu_xr_set_density_maps: fragment density maps are not supported by this back end"), 1u);
}

// The upscaler's runtime does not exist here: nothing loads, nothing is made, nothing is written.
TEST_F(XrTargetTest, the_upscaler_is_unavailable_and_leaves_no_trace)
{
    TempFolder data;
    // Both variables are set before the device is made, so its caches land in the temporary
    // folder. The folder is declared first and therefore destroyed last.
    ScopedEnv data_home("XDG_DATA_HOME", data.path().c_str());
    ScopedEnv cache_home("XDG_CACHE_HOME", data.path().c_str());
    init_headless();
    // Each thread of the process has an entry in this directory. The entries "." and ".." are
    // counted too, but equally before and after, so a difference could only come from threads.
    u32 threads_before = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (readdir(d)) threads_before++;
        closedir(d);
    }
    gpu_temporal_upscaler_preload();
    u32 threads_after = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (readdir(d)) threads_after++;
        closedir(d);
    }
    EXPECT_EQ(threads_after, threads_before);
    EXPECT_FALSE(gpu_temporal_upscaler_loading());
    EXPECT_FALSE(gpu_supports_temporal_upscale());
    GpuUpscalerRenderSize size{};
    EXPECT_FALSE(gpu_temporal_upscaler_render_size(0, 1920, 1080, &size));
    GpuTemporalUpscalerDesc ud{};
    EXPECT_EQ(gpu_make_temporal_upscaler(&ud).id, 0u);
    EXPECT_EQ(gpu_temporal_upscale_output(GpuUpscaler{}).id, 0u);
    gpu_destroy_temporal_upscaler(GpuUpscaler{});
    // The device is shut down before the search, so that files written on the way out are covered
    // as well.
    gpu_shutdown();
    // The device writes its caches there; nothing of the upscaler's.
    EXPECT_EQ(run_command("find '" + data.path() + "' -iname ngx"), "");
    // Nor is anything of its runtime linked into a program with the GPU layer.
    EXPECT_EQ(run_command("nm -D /proc/" + std::to_string(getpid()) + "/exe | grep -ci ngx"), "0\n");
    // Without -D nm reads the full symbol table, where statically linked code would show.
    EXPECT_EQ(run_command("nm /proc/" + std::to_string(getpid()) + "/exe | grep -ci ngx"), "0\n");
}

using XrTargetDeathTest = GpuTest;

TEST_F(XrTargetDeathTest, queue_access_off_the_main_thread_stops)
{
    // The statement runs in a child process, and its error output is matched as a regular
    // expression, hence the escaped parentheses. The join matters: destroying a joinable
    // std::thread would end the process by itself, for the wrong reason.
    EXPECT_DEATH(
        {
            std::thread other([] { gpu_xr_queue_access(1); });
            other.join();
        },
        "is_main_thread\\(\\)");
}
