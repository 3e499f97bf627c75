// Device creation and shutdown, capability queries, failure reports and validation counting.
#include "gpu/gpu_fixture.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <string.h>
#include <thread>

using DeviceTest = GpuTest;

// Nothing in this test calls init_headless, so the queries run with no device. Each must answer
// with a fallback a caller can use as it stands: the sample and view counts are 1 rather than 0,
// and the size and binding limits are 0.
TEST_F(DeviceTest, no_device_answers)
{
    EXPECT_FALSE(gpu_supports_pass_resolve());
    EXPECT_FALSE(gpu_supports_tile_stage());
    EXPECT_EQ(gpu_supported_sample_counts(), 1u);
    EXPECT_EQ(gpu_pick_sample_count(8), 1u);
    // The value has bit 32 set and a low half of 0. The cast comes before the shift because
    // shifting a 32-bit 1 by 32 is undefined.
    EXPECT_EQ(gpu_get_clip_conventions(), (u64)1 << 32);
    EXPECT_FALSE(gpu_supports_float32_filtering());
    EXPECT_FALSE(gpu_supports_depth_filtering(GPU_DEPTH_FORMAT_D32_FLOAT));
    GpuShadingRateCaps caps = gpu_shading_rate_caps();
    EXPECT_EQ(caps.supported + caps.tile_size + caps.additional_rates, 0u);
    // The handle's id is not zero, so the 0 that comes back is the answer for a missing device and
    // not the one for a null handle.
    EXPECT_EQ(gpu_get_descriptor_index(GpuTexture{1ull << 32}), 0u);
    EXPECT_EQ(gpu_buffer_get_size(GpuBuffer{1ull << 32}), 0u);
    EXPECT_EQ(gpu_max_resource_size(), 0u);
    EXPECT_EQ(gpu_max_storage_bindings(), 0u);
    EXPECT_EQ(gpu_max_view_count(), 1u);
    GpuAdapterInfo info = gpu_adapter_info();
    GpuAdapterInfo zero{};
    // memcmp covers the whole record, so a single stray byte in a name or driver string would
    // show.
    EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);
    gpu_shutdown();  // no-op
}

TEST_F(DeviceTest, headless_device_on_lavapipe)
{
    // The watch is made before init_headless because the lines it counts are logged while the
    // device is being created.
    LogWatch log;
    init_headless();
    EXPECT_EQ(log.count("Vulkan: adapter llvmpipe ("), 1u) << log.text();
    // lavapipe is a CPU device: the default-adapter warning, and the record is still filled.
    EXPECT_EQ(log.count("Vulkan: no high-performance adapter, using default"), 1u);
    // A frequency of 1,000,000,000 Hz means one timestamp tick per nanosecond.
    EXPECT_EQ(log.count("Vulkan: Timestamp queries initialized (freq=1000000000 Hz)"), 1u);

    GpuAdapterInfo info = gpu_adapter_info();
    EXPECT_STREQ(info.backend, "vulkan");
    EXPECT_STREQ(info.vendor, "Mesa");
    EXPECT_EQ(info.vendor_id, 0x10005u);
    EXPECT_EQ(info.kind, (u32)GPU_ADAPTER_SOFTWARE);
    // Only the first 8 characters are compared, so whatever follows the driver's name may vary
    // from machine to machine.
    EXPECT_EQ(strncmp(info.name, "llvmpipe", 8), 0);
    EXPECT_NE(info.driver[0], 0);
    EXPECT_TRUE(g_gpu->headless);

    EXPECT_TRUE(gpu_supports_pass_resolve());
    EXPECT_TRUE(gpu_supports_tile_stage());
    // The mask is read as sample counts added together: 0x5 is 1 + 4, so lavapipe takes 1 and 4
    // samples but not 2. A pick returns the largest supported count that is not above the request:
    // 8 gives 4, 3 gives 1, and 0 still gives 1.
    EXPECT_EQ(gpu_supported_sample_counts(), 0x5u);
    EXPECT_EQ(gpu_pick_sample_count(8), 4u);
    EXPECT_EQ(gpu_pick_sample_count(3), 1u);
    EXPECT_EQ(gpu_pick_sample_count(0), 1u);
    EXPECT_TRUE(gpu_supports_float32_filtering());
    EXPECT_TRUE(gpu_supports_depth_filtering(GPU_DEPTH_FORMAT_D32_FLOAT));
    EXPECT_FALSE(gpu_supports_depth_filtering((GpuDepthFormat)9));
    EXPECT_EQ(gpu_max_view_count(), 4u);
    EXPECT_EQ(gpu_max_storage_bindings(), 64u);
    EXPECT_GE(gpu_max_resource_size(), (u64)JX_MB(256));
    EXPECT_EQ(gpu_shading_rate_caps().supported, 0u);
    EXPECT_EQ(gpu_get_frame_index(), 1u);
    // The bindless set holds at least the 65,536 slots the renderer counts on.
    EXPECT_GE(g_gpu->bindless_capacity, (u32)GPU_BINDLESS_MIN);
    // Index 0 must be the last element of the free list. The subtraction needs a list that is not
    // empty, which the capacity check just before makes likely to be noticed first.
    EXPECT_EQ(g_gpu->bindless_free[g_gpu->bindless_free_count - 1], 0u);

    gpu_shutdown();
    // g_gpu's answers must not outlive the device: after the shutdown the queries fall back to
    // what they say when none was ever made.
    EXPECT_FALSE(gpu_supports_pass_resolve());
    EXPECT_EQ(gpu_adapter_info().vendor_id, 0u);
}

TEST_F(DeviceTest, a_headless_device_presents_nothing_and_has_no_upscaler_or_xr)
{
    GpuInitDesc desc{};
    // Vsync is asked for on purpose, to show that a device with no swapchain reports it off
    // whatever the description says.
    desc.vsync = 1;
    init_headless(desc);
    EXPECT_FALSE(gpu_vsync_enabled());
    EXPECT_FALSE(gpu_set_present_interval(2));
    EXPECT_EQ(gpu_present_interval_measured(), 0u);
    gpu_resize_swapchain(640, 360);  // nothing to resize

    gpu_temporal_upscaler_preload();
    EXPECT_FALSE(gpu_temporal_upscaler_loading());
    EXPECT_FALSE(gpu_supports_temporal_upscale());
    GpuTemporalUpscalerDesc ud{};
    EXPECT_EQ(gpu_make_temporal_upscaler(&ud).id, 0u);

    GpuXrGraphicsBinding b;
    // The struct is filled with 0xFF first, so the zeros found afterwards must have been written
    // by the call and cannot be left over from the stack.
    memset(&b, 0xFF, sizeof b);
    gpu_xr_graphics_binding(&b);
    EXPECT_EQ(b.kind, 0u);
    EXPECT_EQ(b.device, 0u);
    EXPECT_EQ(gpu_xr_native_depth_format(GPU_DEPTH_FORMAT_D16_UNORM), (u32)VK_FORMAT_D16_UNORM);
    EXPECT_EQ(gpu_xr_native_depth_format((GpuDepthFormat)9), (u32)VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(gpu_xr_native_color_format(GPU_TEXTURE_FORMAT_RGBA8_SRGB), (u32)VK_FORMAT_R8G8B8A8_SRGB);
    GpuXrSwapchainImage img{};
    EXPECT_EQ(gpu_xr_make_render_target(&img, 1, GPU_TEXTURE_FORMAT_RGBA8, nullptr, 0, GPU_DEPTH_FORMAT_D32_FLOAT).id, 0u);
    EXPECT_FALSE(gpu_xr_frame_unsubmitted());
    // These calls return nothing to check. They are here to show that both values of the argument
    // can be passed on a device without XR.
    gpu_xr_queue_access(1);
    gpu_xr_queue_access(0);
}

// The probe is faked with one mask for colour and one for depth, and the reported mask is what
// both share. In the second case 0x1F & 0x0F = 0x0F, which is 1 + 2 + 4 + 8, so a request for 16
// falls to 8 and a request for 3 falls to 2.
TEST_F(DeviceTest, sample_probe_keeps_counts_both_formats_take)
{
    init_headless();
    struct Case {
        u32 color, depth, mask, pick16, pick3;
    };
    const Case cases[] = {
        {0x0F, 0x0F, 0x0F, 8, 2},        // 2, 4 and 8 work for both, 16 and 32 do not
        {0x1F, 0x0F, 0x0F, 8, 2},        // 16 works for colour only: not in the mask
        {0x3F, 0x3F, 0x3F, 16, 2},
        {0x01, 0x01, 0x01, 1, 1},
    };
    for (const Case &c : cases) {
        vulkan_test_fake_sample_probe(c.color, c.depth);
        EXPECT_EQ(gpu_supported_sample_counts(), c.mask) << c.color << "/" << c.depth;
        EXPECT_EQ(gpu_pick_sample_count(16), c.pick16);
        EXPECT_EQ(gpu_pick_sample_count(3), c.pick3);
    }
    // The masks faked in the loop are cleared at the end, so that the last case's answer does not
    // stay behind.
    vulkan_test_fake_sample_probe(0, 0);
}

TEST_F(DeviceTest, latency_and_anisotropy_are_clamped)
{
    struct Case {
        u32 latency, anisotropy, want_latency, want_anisotropy;
    };
    // A latency of 0 becomes 3 and anything above 3 is cut to 3. An anisotropy of 0 becomes 8 and
    // 17 is cut to 16, while 5 stays 5: values in range are not rounded to a power of two.
    const Case cases[] = {{0, 0, 3, 8}, {4, 17, 3, 16}, {7, 16, 3, 16}, {1, 5, 1, 5}, {2, 1, 2, 1}};
    for (const Case &c : cases) {
        GpuInitDesc desc{};
        desc.max_frame_latency = c.latency;
        desc.max_anisotropy = c.anisotropy;
        init_headless(desc);
        EXPECT_EQ(g_gpu->max_frame_latency, c.want_latency) << c.latency;
        EXPECT_EQ(g_gpu->max_anisotropy, c.want_anisotropy) << c.anisotropy;
        // Each case needs a device of its own, because both settings are taken from the
        // description at init.
        gpu_shutdown();
    }
}

TEST_F(DeviceTest, upload_ring_is_clamped_to_the_largest_allocation)
{
    GpuInitDesc desc{};
    // 64 << 30 is 64 GiB, chosen to lie above the largest allocation. The comparison with
    // gpu_max_resource_size holds only while the device's limit is no larger than that.
    desc.upload_ring_size = 64ull << 30;
    init_headless(desc);
    EXPECT_EQ(g_gpu->upload_ring_size, gpu_max_resource_size());
    gpu_shutdown();
    // With no size in the description the ring comes out at 64 MB, which also shows that the
    // clamped size was not carried over from the device before.
    init_headless();
    EXPECT_EQ(g_gpu->upload_ring_size, (u64)JX_MB(64));
}

TEST_F(DeviceTest, a_failing_step_leaves_no_device)
{
    struct Case {
        const char *step;
        VkResult result;
        const char *line;
    };
    // The hex code in each line is the negative VkResult as an unsigned 32-bit number: -9 prints
    // as 0xFFFFFFF7 and -12345 as 0xFFFFCFC7. The last case has a value that Vulkan does not name,
    // so the line says "unknown" and gives the code alone.
    const Case cases[] = {
        {"vkCreateInstance", VK_ERROR_INCOMPATIBLE_DRIVER,
         "Vulkan: gpu_init: vkCreateInstance failed: VK_ERROR_INCOMPATIBLE_DRIVER (0xFFFFFFF7) -- "
         "the driver does not match the Vulkan runtime; updating the GPU driver is the usual fix; "
         "no device"},
        {"a Vulkan 1.3 device with descriptor indexing", VK_ERROR_FEATURE_NOT_PRESENT,
         "Vulkan: gpu_init: a Vulkan 1.3 device with descriptor indexing failed: "
         "VK_ERROR_FEATURE_NOT_PRESENT (0xFFFFFFF8) -- the GPU or driver does not support what "
         "was asked; no device"},
        {"vkCreateDevice", VK_ERROR_DEVICE_LOST,
         "Vulkan: gpu_init: vkCreateDevice failed: VK_ERROR_DEVICE_LOST (0xFFFFFFFC) -- the GPU "
         "was removed, or its driver was updated or crashed; no device"},
        {"vkCreateDescriptorSetLayout (bindless)", VK_ERROR_OUT_OF_HOST_MEMORY,
         "Vulkan: gpu_init: vkCreateDescriptorSetLayout (bindless) failed: "
         "VK_ERROR_OUT_OF_HOST_MEMORY (0xFFFFFFFF) -- out of system or video memory; no device"},
        // No explanation: the name and code are followed directly by the ending.
        {"vkCreateDescriptorPool (bindless)", VK_ERROR_FRAGMENTATION,
         "Vulkan: gpu_init: vkCreateDescriptorPool (bindless) failed: VK_ERROR_FRAGMENTATION "
         "(0xC462C118); no device"},
        {"vkAllocateDescriptorSets (bindless)", (VkResult)-12345,
         "Vulkan: gpu_init: vkAllocateDescriptorSets (bindless) failed: unknown (0xFFFFCFC7); no "
         "device"},
    };
    for (const Case &c : cases) {
        LogWatch log;
        vulkan_test_fail_step(c.step, c.result);
        GpuInitDesc desc{};
        // gpu_init is called directly because a null return is the wanted result here. g_gpu must
        // be null again afterwards, or the next case would not start from nothing.
        EXPECT_EQ(gpu_init(&desc), nullptr) << c.step;
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        EXPECT_EQ(g_gpu, nullptr);
        EXPECT_FALSE(gpu_supports_pass_resolve());
    }
}

TEST_F(DeviceTest, xr_bindings)
{
    // Another kind than Vulkan is no binding, without a word.
    GpuXrBinding other{};
    other.kind = 2;
    GpuInitDesc desc{};
    desc.xr_binding = &other;
    {
        LogWatch log;
        init_headless(desc);
        EXPECT_EQ(log.count("XR"), 0u) << log.text();
        EXPECT_EQ(g_gpu->xr_binding, nullptr);
        gpu_shutdown();
    }
    // A UUID that names no device: the line, and a device without XR.
    GpuXrBinding stranger{};
    stranger.kind = GPU_XR_BINDING_VULKAN;
    memset(stranger.device_uuid, 0xAB, 16);
    desc.xr_binding = &stranger;
    {
        LogWatch log;
        init_headless(desc);
        EXPECT_EQ(log.count("Vulkan: the XR runtime's adapter (uuid abababab-abab-abab-abab-"
                            "abababababab) is not present; the device is made without XR"),
                  1u)
            << log.text();
        EXPECT_EQ(g_gpu->xr_binding, nullptr);
        // The same UUID as the device's: kept.
        GpuXrBinding match{};
        match.kind = GPU_XR_BINDING_VULKAN;
        // The UUID has to be copied while the device is alive, since it is read through g_gpu and
        // the shutdown comes next.
        memcpy(match.device_uuid, g_gpu->device_uuid, 16);
        gpu_shutdown();
        desc.xr_binding = &match;
        init_headless(desc);
        // Addresses are compared: the device holds the pointer from the description and not a copy
        // of the binding.
        EXPECT_EQ(g_gpu->xr_binding, &match);
    }
}

TEST_F(DeviceTest, shutdown_reports_leaks_kind_by_kind)
{
    init_headless();
    // The records go straight into the handle arrays with no Vulkan object behind them, so the
    // shutdown has something to report but validation sees no leaked object.
    handle_array_insert(&g_gpu->buffers, VulkanBuffer{.label = "vertices"});
    handle_array_insert(&g_gpu->buffers, VulkanBuffer{});
    Handle tex = handle_array_insert(&g_gpu->textures, VulkanTexture{.label = "albedo"});
    LogWatch log;
    gpu_shutdown();
    std::string text = log.text();
    size_t t = text.find("gpu_shutdown: leaked texture 'albedo' (handle " +
                         std::to_string(handle_slot(tex)) + ":" +
                         std::to_string(handle_generation(tex)) + ")");
    size_t b1 = text.find("gpu_shutdown: leaked buffer 'vertices' (handle 0:");
    size_t b2 = text.find("gpu_shutdown: leaked buffer 'unlabeled' (handle 1:");
    ASSERT_NE(t, std::string::npos) << text;
    ASSERT_NE(b1, std::string::npos) << text;
    ASSERT_NE(b2, std::string::npos) << text;
    // Textures are reported before buffers, although the buffers were inserted first.
    EXPECT_LT(t, b1);
    EXPECT_EQ(log.count("gpu_shutdown: leaked"), 3u);
}

using DeviceDeathTest = GpuTest;

TEST_F(DeviceDeathTest, shutdown_inside_a_frame_or_off_the_main_thread_stops)
{
    // EXPECT_DEATH runs its block in a child process. Each block therefore makes its own device,
    // and the parent never has one to clean up.
    EXPECT_DEATH(
        {
            init_headless();
            g_gpu->in_frame = 1;
            gpu_shutdown();
        },
        literal_regex("assert triggered: gpu_shutdown: called inside a frame"));
    EXPECT_DEATH(
        {
            init_headless();
            std::thread other([] { gpu_shutdown(); });
            other.join();
        },
        literal_regex("assert triggered: is_main_thread()"));
}

// Messages sent through the instance's own messenger: the layer giving up its wait on a slow
// device is logged but not counted, any other error is counted.
TEST_F(DeviceTest, the_layers_own_wait_timing_out_is_not_counted)
{
    init_headless();
    // The function belongs to an instance extension, so its address is asked of the instance
    // instead of being linked against.
    auto submit = (PFN_vkSubmitDebugUtilsMessageEXT)vkGetInstanceProcAddr(g_gpu->instance, "vkSubmitDebugUtilsMessageEXT");
    ASSERT_NE(submit, nullptr);
    struct Case {
        const char *id;
        u32 counted;
    };
    for (const Case &c : {Case{"UNASSIGNED-VkSemaphore-state-timeout", 0}, Case{"VUID-vkCreateBuffer-size-00912", 1}}) {
        VkDebugUtilsMessengerCallbackDataEXT data{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
        data.pMessageIdName = c.id;
        data.pMessage = "a message sent by the test";
        const u32 before = vulkan_validation_errors();
        LogWatch log;
        submit(g_gpu->instance, VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
               &data);
        // The counter keeps running across both cases, so the difference from the value read just
        // before the message is what counts. Both messages must reach the log, the uncounted one
        // too.
        EXPECT_EQ(vulkan_validation_errors() - before, c.counted) << c.id;
        EXPECT_EQ(log.count("a message sent by the test"), 1u) << c.id << log.text();
    }
    // One counted error was provoked on purpose, and the fixture has to be told so, since it
    // checks validation when a test ends.
    expect_validation_errors();
}

TEST_F(DeviceTest, an_invalid_call_is_counted)
{
    init_headless();
    u32 before = vulkan_validation_errors();
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = 0;  // must be greater than 0
    ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    LogWatch log;
    VkResult r = vkCreateBuffer(g_gpu->device, &ci, nullptr, &buffer);
    // The driver may still accept the invalid size and return a buffer. It is destroyed then, so
    // that it does not add a leak at device destruction.
    if (r == VK_SUCCESS && buffer) vkDestroyBuffer(g_gpu->device, buffer, nullptr);
    // One bad call can raise more than one message, so the test asks for a rise and not for an
    // exact count.
    EXPECT_GT(vulkan_validation_errors(), before);
    EXPECT_GE(log.count("vulkan validation: "), 1u);
    expect_validation_errors();
}
