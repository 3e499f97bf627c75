// XR boot with graphics: the runtime's Vulkan requirements and device, the binding handed to
// the GPU layer, and a device made through the runtime on lavapipe with the validation layer.
#include "xr_gpu_fixture.h"

#include "engine/gpu/gpu_vulkan.h"
#include "support/log_watch.h"
#include "support/xr_validation.h"

#include <stdio.h>
#include <string.h>

namespace {

// The UUID of the device the loader offers (lavapipe in the test environment), as Vulkan
// reports it to anyone.
void first_device_uuid(u8 out[VK_UUID_SIZE])
{
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ci.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    // gtest's fatal ASSERTs compile only in functions that return void, which is why the UUID
    // comes back through an out parameter.
    ASSERT_EQ(vkCreateInstance(&ci, nullptr, &instance), VK_SUCCESS);
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    // n goes in as the room in pd and comes out as the number written. With one slot a machine
    // with several devices answers VK_INCOMPLETE, which is accepted because just the first device
    // is wanted.
    u32 n = 1;
    VkResult r = vkEnumeratePhysicalDevices(instance, &n, &pd);
    ASSERT_TRUE((r == VK_SUCCESS || r == VK_INCOMPLETE) && n == 1);
    VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    // The second initializer is pNext: it chains id to the query, so the one call below fills both
    // the plain properties and deviceUUID.
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
    vkGetPhysicalDeviceProperties2(pd, &props);
    memcpy(out, id.deviceUUID, VK_UUID_SIZE);
    vkDestroyInstance(instance, nullptr);
}

std::string uuid_text(const u8 *bytes)
{
    char s[40];
    // 16 bytes make 32 hex digits, and the 4-2-2-2-6 grouping adds 4 dashes: 36 characters plus
    // the terminator, within the 40 of s.
    snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
             bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
             bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return s;
}

TEST_F(XrGraphicsTest, device_made_through_the_runtime)
{
    u8 uuid[VK_UUID_SIZE];
    // The expected UUID is asked of plain Vulkan, apart from the runtime, so the binding below is
    // compared with an independent answer.
    first_device_uuid(uuid);
    fake_.open(XrLoader::system);
    LogWatch log;
    XrState *xr = boot();
    ASSERT_NE(xr, nullptr) << log.text();
    GpuXrBinding *binding = xr_gpu_binding(xr);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->kind, (u32)GPU_XR_BINDING_VULKAN);
    EXPECT_EQ(memcmp(binding->device_uuid, uuid, VK_UUID_SIZE), 0);
    // The binding's minimum is the lower end of the "API 1.1 to 1.3" range in the log line checked
    // next.
    EXPECT_EQ(binding->min_api_version, VK_MAKE_API_VERSION(0, 1, 1, 0));
    EXPECT_EQ(log.count("xr: Vulkan device uuid " + uuid_text(uuid) + ", API 1.1 to 1.3"), 1u);

    // Marks the end of the boot's calls in the fake's log, so that the searches below look only at
    // what gpu_init caused.
    size_t booted = fake_.log().size();
    GpuInitDesc desc{.xr_binding = binding};
    ASSERT_NE(gpu_init(&desc), nullptr);
    std::string calls = fake_.log().substr(booted);
    size_t instance = calls.find("xrCreateVulkanInstanceKHR vk=0");
    size_t query = calls.find("xrGetVulkanGraphicsDevice2KHR");
    size_t device = calls.find("xrCreateVulkanDeviceKHR vk=0");
    // These must be fatal: npos is the largest size_t, so a call that never happened would pass as
    // the right-hand side of the order checks below.
    ASSERT_NE(instance, std::string::npos) << calls;
    ASSERT_NE(query, std::string::npos) << calls;
    ASSERT_NE(device, std::string::npos) << calls;
    // Each call needs the result of the one before: the physical device is asked for with the
    // VkInstance, and the device is created from that physical device.
    EXPECT_LT(instance, query);
    EXPECT_LT(query, device);

    GpuXrGraphicsBinding g{};
    ASSERT_EQ(gpu_xr_graphics_binding(&g), &g);
    const FakeXrVulkanSeen *seen = fake_.seen();
    EXPECT_EQ(g.kind, (u32)GPU_XR_BINDING_VULKAN);
    // The handles the GPU layer reports must be the very ones the fake runtime saw, since a
    // session has to be created on the device made through the runtime.
    EXPECT_EQ(g.instance, seen->instance);
    EXPECT_EQ(g.physical_device, seen->physical_device);
    EXPECT_EQ(g.device, seen->device);
    EXPECT_NE(g.queue, 0u);

    // The device and instance the runtime made for the application go with the GPU layer.
    gpu_shutdown();
    xr_shutdown(xr);
    // With both layers shut down, nothing of the XR layer's memory and no runtime instance may
    // remain.
    EXPECT_EQ(xr_arenas(), 0u);
    EXPECT_EQ(fake_.live_instances(), 0u);
}

TEST_F(XrGraphicsTest, device_without_binding_reports_none)
{
    GpuInitDesc desc{};
    ASSERT_NE(gpu_init(&desc), nullptr);
    GpuXrGraphicsBinding g;
    // The 0xab fill shows that the call itself writes the zeros. A struct that was zero beforehand
    // would pass even if the call did nothing.
    memset(&g, 0xab, sizeof g);
    gpu_xr_graphics_binding(&g);
    GpuXrGraphicsBinding zero{};
    EXPECT_EQ(memcmp(&g, &zero, sizeof g), 0);
    EXPECT_EQ(gpu_xr_graphics_binding(nullptr), nullptr);
}

TEST_F(XrGraphicsTest, graphics_step_failures)
{
    // A row with a function makes that runtime call fail; the row with a null function scripts a
    // foreign device instead. Both kinds must end the boot with one matching error line and
    // nothing left alive.
    struct Case {
        const char *function;
        const char *line;
    } cases[] = {
        {"xrGetVulkanGraphicsRequirements2KHR",
         "xr: xrGetVulkanGraphicsRequirements2KHR failed: XR_ERROR_RUNTIME_FAILURE (-2)"},
        {"xrCreateVulkanInstanceKHR", "xr: xrCreateVulkanInstanceKHR failed: XR_ERROR_RUNTIME_FAILURE (-2)"},
        {"xrGetVulkanGraphicsDevice2KHR",
         "xr: xrGetVulkanGraphicsDevice2KHR failed: XR_ERROR_RUNTIME_FAILURE (-2)"},
        // A device handle that belongs to no instance is never handed to Vulkan.
        {nullptr, "xr: xrGetVulkanGraphicsDevice2KHR failed: XR_ERROR_RUNTIME_FAILURE (-2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function ? c.function : "foreign device");
        fake_.open(XrLoader::stand_in);
        FakeXrScript *s = fake_.script();
        // The row is appended without clearing result_count, so each case counts on open() for an
        // empty script. A leftover row would fail an earlier step than the one under test.
        if (c.function) s->results[s->result_count++] = {c.function, XR_ERROR_RUNTIME_FAILURE};
        // This row injects no error result. The refusal has to come from the fake noticing the
        // foreign handle, and it gives the same log line as the row before it.
        s->foreign_device = !c.function;
        LogWatch log;
        EXPECT_EQ(boot(), nullptr);
        EXPECT_EQ(reason_, XR_INIT_FAILED);
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        EXPECT_EQ(fake_.live_instances(), 0u);
        EXPECT_EQ(xr_arenas(), 0u);
    }
}

TEST_F(XrGraphicsTest, frame_synthesis_sizes)
{
    const char *asked_again = "xr: the view query refused the frame-synthesis record; asked again without it, "
                              "no motion-vector size";
    struct Case {
        u32 w, h;
        // Doubles as the expected number of warnings and of repeated queries below, so it has to
        // stay 0 or 1.
        u32 refused;  // the view query refuses the chained record
        // The size the boot should keep, which differs from w x h when the record is refused.
        u32 size[2];
        const char *line;
    } cases[] = {
        {0, 0, 0, {0, 0}, "xr: frame synthesis motion vectors 0 x 0"},
        {720, 792, 0, {720, 792}, "xr: frame synthesis motion vectors 720 x 792"},
        // A runtime or layer that does not know the record: the views without it, no size.
        {720, 792, 1, {0, 0}, "xr: frame synthesis motion vectors 0 x 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        fake_.open(XrLoader::stand_in);
        // The frame-synthesis extension has to be offered beside the Vulkan one for the boot to
        // have a reason to chain its record.
        fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, JX_XR_EXT_FRAME_SYNTHESIS_NAME});
        fake_.script()->motion_vectors[0] = c.w;
        fake_.script()->motion_vectors[1] = c.h;
        fake_.script()->refuse_synthesis = c.refused;
        LogWatch log;
        XrState *xr = boot();
        ASSERT_NE(xr, nullptr) << log.text();
        EXPECT_EQ(log.count(c.line), 1u);
        EXPECT_EQ(log.count(asked_again), c.refused) << log.text();
        // Answered when asked again: a warning, not an error.
        EXPECT_EQ(log.count(": WARN "), c.refused) << log.text();
        EXPECT_EQ(log.count(": ERROR "), 0u) << log.text();
        // The leading newline ties the match to the start of a log line, and capacity=2 leaves out
        // a query that only asks for the count. An accepted record gives 1 such call, a refused
        // one 1 + 1 = 2.
        EXPECT_EQ(fake_.count("\nxrEnumerateViewConfigurationViews type=2 capacity=2"), 1u + c.refused);
        EXPECT_EQ(xr->view_count, 2u);
        // The ordinary view data must arrive in all the cases, also when it comes from the second
        // query.
        EXPECT_EQ(xr->views[0].recommendedImageRectWidth, 1440u);
        EXPECT_EQ(xr->motion_vector_size[0], c.size[0]);
        EXPECT_EQ(xr->motion_vector_size[1], c.size[1]);
        // The chained records serve only the view query, while the views stay in XrState. A next
        // pointer left set would carry the record into later uses of the views.
        EXPECT_EQ(xr->views[0].next, nullptr);
        EXPECT_EQ(xr->views[1].next, nullptr);
        xr_shutdown(xr);
    }
}

// Refused with the record and again without it: the boot fails on the second answer.
TEST_F(XrGraphicsTest, a_view_query_that_fails_without_the_record_too_is_an_error)
{
    fake_.open(XrLoader::stand_in);
    fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, JX_XR_EXT_FRAME_SYNTHESIS_NAME});
    fake_.script()->refuse_synthesis = 1;
    // The second query fails with a different code from the first (-2 after -1), so the log lines
    // checked below tell the two answers apart.
    fake_.script()->views_fail = 1;
    LogWatch log;
    EXPECT_EQ(boot(), nullptr);
    EXPECT_EQ(reason_, XR_INIT_FAILED);
    EXPECT_EQ(log.count(": WARN "), 1u) << log.text();
    EXPECT_EQ(log.count("xr: the view query refused the frame-synthesis record; asked again without it, "
                        "no motion-vector size: XR_ERROR_VALIDATION_FAILURE (-1)"),
              1u);
    // One failure gives two error lines: the failed call itself, then the missing stereo
    // configuration, reported with 0 views because the query delivered none.
    EXPECT_EQ(log.count(": ERROR "), 2u) << log.text();
    EXPECT_EQ(log.count("xr: xrEnumerateViewConfigurationViews failed: XR_ERROR_RUNTIME_FAILURE (-2)"), 1u);
    EXPECT_EQ(log.count("xr: the system offers no PRIMARY_STEREO view configuration (0 views)"), 1u);
    EXPECT_EQ(fake_.live_instances(), 0u);
    EXPECT_EQ(xr_arenas(), 0u);
}

// A layer older than the frame-synthesis extension refuses the view query with its record chained
// (Debian 12's with the two messages below); the run's WARN and the layer's report say which
// outcome to check.
TEST_F(XrGraphicsTest, the_system_loader_boots_with_the_frame_synthesis_record_or_without)
{
    const char *layer_refused = "VUID-XrViewConfigurationView-next-next";
    // Both messages are announced before the loop, because which case draws them depends on the
    // layer that is installed.
    validation_.expect(layer_refused);
    validation_.expect("VUID-xrEnumerateViewConfigurationViews-views-parameter");
    for (const XrLayerCase &c : k_xr_layer_cases) {
        SCOPED_TRACE(c.what);
        fake_.open(c.loader);
        fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, JX_XR_EXT_FRAME_SYNTHESIS_NAME});
        fake_.script()->motion_vectors[0] = 720;
        fake_.script()->motion_vectors[1] = 792;
        fake_.script()->refuse_synthesis = c.runtime_refuses;
        // The count runs on across the loop's cases, so only growth beyond this value belongs to
        // the current one.
        u32 layer_before = validation_.reported(layer_refused);
        LogWatch log;
        XrState *xr = boot();
        ASSERT_NE(xr, nullptr) << log.text();
        // Only the start of the line is matched. The full line ends in the error code, which may
        // differ between a refusal by the layer and one by the fake.
        const bool warned = log.count("xr: the view query refused the frame-synthesis record") == 1;
        const bool fake_refused = fake_.count("xrEnumerateViewConfigurationViews refused the frame-synthesis record");
        const bool layer_said = validation_.reported(layer_refused) > layer_before;
        EXPECT_EQ(xr->view_count, 2u);
        // The size is held against this run's own warning rather than the table: a warned boot has
        // 0 x 0, a quiet one the scripted 720 x 792.
        EXPECT_EQ(xr->motion_vector_size[0], warned ? 0u : 720u);
        EXPECT_EQ(xr->motion_vector_size[1], warned ? 0u : 792u);
        // The warning must be explained by who refused, so the boot's view, the fake's and the
        // layer's are weighed together against what the row expects.
        EXPECT_TRUE(xr_layer_outcome(warned, fake_refused, layer_said, c.refused)) << log.text();
        xr_shutdown(xr);
    }
}

TEST_F(XrGraphicsTest, null_description_boots_with_defaults)
{
    fake_.open(XrLoader::stand_in);
    fake_.script()->max_api_minor = 1;
    // Called directly because the null pointer is the case under test. The checks below show that
    // the defaults mean graphics, not headless.
    XrState *xr = xr_init(nullptr);
    ASSERT_NE(xr, nullptr);
    // The match holds only if the Vulkan extension comes first in the list of enabled extensions.
    EXPECT_EQ(fake_.count("xrCreateInstance api=1.1.63 app=jx engine=jx ext=XR_KHR_vulkan_enable2,"), 1u);
    EXPECT_EQ(xr->desc.headless, 0u);
    EXPECT_NE(xr_gpu_binding(xr), nullptr);
    xr_shutdown(xr);
    EXPECT_EQ(fake_.live_instances(), 0u);
}

// ---- Graphics sessions: swapchains and the render target over their images. ----

TEST_F(XrSwapchainTest, session_over_the_runtimes_device)
{
    fake_.open(XrLoader::stand_in);
    FakeXrScript *s = fake_.script();
    s->view_width = 640;
    s->view_height = 480;
    // The scale applies to each side of the recommended view: 640 x 480 at 0.5 gives the 320 x 240
    // expected throughout this test.
    XrState *xr = start({.resolution_scale = 0.5f});
    ASSERT_NE(xr, nullptr);
    LogWatch log;
    ASSERT_EQ(xr_create_session(xr), 1) << log.text();
    std::string text = log.text();
    size_t chain = text.find("xr: swapchain 320x240 x2 views, 3 images, depth D32F");
    size_t created = text.find("xr: session created (origin 1, hand tracking off)");
    ASSERT_NE(chain, std::string::npos) << text;
    ASSERT_NE(created, std::string::npos) << text;
    // The swapchains are made within session creation, so their line has to precede the one that
    // declares the session ready.
    EXPECT_LT(chain, created);
    char session_line[96];
    // The text must match the fake's own log format, so the 64-bit handle is printed as a pointer
    // here too.
    snprintf(session_line, sizeof session_line, "xrCreateSession vulkan device=%p family=%u queue=0",
             (void *)(uintptr_t)fake_.seen()->device, binding_.queue_family_index);
    EXPECT_EQ(fake_.count(session_line), 1u) << fake_.log();
    // One swapchain for colour and one for depth, each with two array layers, one per eye.
    EXPECT_EQ(fake_.count("xrCreateSwapchain format=43 320x240 array=2 usage=0x29"), 1u);
    EXPECT_EQ(fake_.count("xrCreateSwapchain format=126 320x240 array=2 usage=0x2a"), 1u);
    // Two swapchains of three images each.
    EXPECT_EQ(fake_.live()->images, 6u);
    EXPECT_EQ(xr->view_width, 320u);
    EXPECT_EQ(xr->view_height, 240u);
    EXPECT_NE(gpu_handle_generation(xr->view_target.id), 0u);
    const GpuXrStandIn &g = *gpu_xr_stand_in();
    EXPECT_EQ(g.calls, "make(3,3) ");
    EXPECT_EQ(g.color[0].width, 320u);
    EXPECT_EQ(g.color[0].layers, 2u);
    EXPECT_NE(g.color[0].image, g.color[1].image);
    EXPECT_NE(g.depth[2].image, 0u);
    // The target goes first, then the swapchains and with them the runtime's images.
    xr_destroy_session(xr);
    // The same id had a non-zero generation while the target lived; 0 now shows that the handle is
    // stale.
    EXPECT_EQ(gpu_handle_generation(xr->view_target.id), 0u);
    EXPECT_EQ(xr->color_swapchain.handle, XR_NULL_HANDLE);
    EXPECT_EQ(fake_.count("xrDestroySwapchain images=3"), 2u);
    stop(xr);
}

TEST_F(XrSwapchainTest, per_eye_size)
{
    // Sides are rounded to the nearest pixel, so 101 at 0.5 is 50.5 and becomes 51. 3000 at 1.5
    // would be 4500 and is capped at 4096, while the height scales on its own to 720. A scale of
    // zero or less counts as 1, and 1 at 0.01 still leaves one pixel.
    struct Case {
        u32 w, h;
        f32 scale;
        u32 out_w, out_h;
    } cases[] = {
        {640, 480, 0.5f, 320, 240}, {640, 480, 1.5f, 960, 720},  {3000, 480, 1.5f, 4096, 720},
        {101, 101, 0.5f, 51, 51},   {640, 480, 1.0f, 640, 480},  {640, 480, 0.0f, 640, 480},
        {640, 480, -1.0f, 640, 480}, {1, 1, 0.01f, 1, 1},
    };
    fake_.open(XrLoader::stand_in);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.scale);
        // The boot reads the recommended view size, so the script has to be set before start().
        fake_.script()->view_width = c.w;
        fake_.script()->view_height = c.h;
        XrState *xr = start({.resolution_scale = c.scale});
        ASSERT_NE(xr, nullptr);
        ASSERT_EQ(xr_create_session(xr), 1);
        EXPECT_EQ(xr->view_width, c.out_w);
        EXPECT_EQ(xr->view_height, c.out_h);
        stop(xr);
    }
}

TEST_F(XrSwapchainTest, shortfalls_degrade)
{
    const char *no_d32f = "xr: the runtime offers no D32F swapchain; projection layers go without depth";
    const char *no_srgb = "xr: the runtime offers no sRGB 8-bit swapchain format; frames end without layers";
    const char *retry = "xr: the view target refused the runtime depth; retrying without a depth layer";
    struct Case {
        const char *what;
        u32 no_depth;
        bool depth_extension;
        bool d32f;
        bool srgb;
        u32 images;
        u32 refuse_depth;
        const char *line;  // besides the swapchain line
        // Nine images with depth log their line twice, once per attempt. Without the depth
        // extension there is nothing to drop, hence one line and no retry.
        u32 line_times;
        u32 retried;       // times the retry without depth was logged
        // Null means that the session runs without any swapchain, and so without layers.
        const char *swapchain;
    } cases[] = {
        {"no_depth", 1, true, true, true, 3, 0, nullptr, 0, 0, "xr: swapchain 1440x1584 x2 views, 3 images, depth off"},
        {"no depth extension", 0, false, true, true, 3, 0, nullptr, 0, 0,
         "xr: swapchain 1440x1584 x2 views, 3 images, depth off"},
        {"no D32F", 0, true, false, true, 3, 0, no_d32f, 1, 0, "xr: swapchain 1440x1584 x2 views, 3 images, depth off"},
        // Any failure with depth is tried once more without it, even one depth did not cause.
        {"nine images", 0, true, true, true, 9, 0, "xr: the swapchain has 9 images (supported 1..8)", 2, 1, nullptr},
        {"nine images, no depth", 0, false, true, true, 9, 0, "xr: the swapchain has 9 images (supported 1..8)", 1, 0,
         nullptr},
        {"no sRGB", 0, true, true, false, 3, 0, no_srgb, 1, 0, nullptr},
        {"depth refused by the target", 0, true, true, true, 3, 1, retry, 1, 1,
         "xr: swapchain 1440x1584 x2 views, 3 images, depth off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_.open(XrLoader::stand_in);
        FakeXrScript *s = fake_.script();
        if (c.depth_extension) {
            fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME});
        } else {
            fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME});
        }
        // The formats are listed afresh for each row, so that leaving one out really takes it from
        // the runtime's offer.
        s->format_count = 0;
        if (c.srgb) s->formats[s->format_count++] = VK_FORMAT_R8G8B8A8_SRGB;
        if (c.d32f) s->formats[s->format_count++] = VK_FORMAT_D32_SFLOAT;
        s->image_count = c.images;
        s->depth_narrower = c.refuse_depth;
        *gpu_xr_stand_in() = GpuXrStandIn{};
        // Has to follow the reset above, which clears the flag along with the calls recorded in
        // the previous case.
        gpu_xr_stand_in()->refuse_depth = c.refuse_depth;
        XrState *xr = start({.no_depth = c.no_depth});
        ASSERT_NE(xr, nullptr);
        LogWatch log;
        // None of these fails the session.
        ASSERT_EQ(xr_create_session(xr), 1) << log.text();
        // Only a missing format is worth this line. Depth that is switched off, or whose extension
        // is not offered, is left out without it.
        EXPECT_EQ(log.count("projection layers go without depth"), c.line == no_d32f ? 1u : 0u);
        if (c.line) {
            EXPECT_EQ(log.count(c.line), c.line_times) << log.text();
        }
        EXPECT_EQ(log.count(retry), c.retried) << log.text();
        if (c.swapchain) {
            EXPECT_EQ(log.count(c.swapchain), 1u) << log.text();
            EXPECT_NE(gpu_handle_generation(xr->view_target.id), 0u);
        } else {
            // When colour fails as well, nothing half-made may stay behind: no swapchain line, no
            // handle and no live swapchain in the runtime.
            EXPECT_EQ(log.count("xr: swapchain "), 0u);
            EXPECT_EQ(xr->color_swapchain.handle, XR_NULL_HANDLE);
            EXPECT_EQ(fake_.live()->swapchains, 0u);
        }
        // Holds for all the rows, because each one loses depth, either from the start or in the
        // retry.
        EXPECT_EQ(xr->depth_swapchain.handle, XR_NULL_HANDLE);
        // Logged once even in the row that tried twice, so it reports the final outcome and not
        // each attempt.
        if (c.images == 9) {
            EXPECT_EQ(log.count("xr: the swapchain images could not be imported; frames end without layers"), 1u);
        }
        stop(xr);
    }
}

// The GPU layer's own target over the runtime's images, not the stand-in: both layers and the
// runtime's depth; the session's teardown leaves the runtime's images to the runtime.
TEST_F(XrSwapchainTest, the_gpu_layer_wraps_the_runtime_images)
{
    fake_.open(XrLoader::stand_in);
    fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME});
    FakeXrScript *s = fake_.script();
    s->view_width = 64;
    s->view_height = 48;
    XrState *xr = start();
    ASSERT_NE(xr, nullptr);
    xr->make_view_target = gpu_xr_make_render_target;
    LogWatch log;
    ASSERT_EQ(xr_create_session(xr), 1) << log.text();
    EXPECT_EQ(log.count("xr: swapchain 64x48 x2 views, 3 images, depth D32F"), 1u) << log.text();
    GpuRenderTarget t = xr->view_target;
    ASSERT_NE(gpu_handle_generation(t.id), 0u) << log.text();
    EXPECT_EQ(gpu_get_render_target_info(t).view_count, 2u);
    EXPECT_EQ(gpu_get_render_target_extent(t, 0).width, 64u);
    EXPECT_NE(gpu_get_render_target_depth(t).id, 0u);
    xr_destroy_session(xr);
    // The images go with their swapchains, once the GPU layer's target over them is gone.
    EXPECT_EQ(fake_.live()->images, 0u);
    stop(xr);
}

}  // namespace
