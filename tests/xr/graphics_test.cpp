// XR boot with graphics: the runtime's Vulkan requirements and device, the binding handed to
// the GPU layer, and a device made through the runtime on lavapipe with the validation layer.
#include "xr_fixture.h"

#include "engine/gpu/gpu_vulkan.h"
#include "support/log_watch.h"

#include <stdio.h>
#include <string.h>

namespace {

class XrGraphicsTest : public XrTest {
  protected:
    void SetUp() override
    {
        XrTest::SetUp();
        errors_at_start_ = vulkan_validation_errors();
    }
    void TearDown() override
    {
        if (g_gpu) gpu_shutdown();
        EXPECT_EQ(vulkan_validation_errors(), errors_at_start_)
            << "the validation layer reported errors during the test (see the log above)";
        XrTest::TearDown();
    }
    u32 errors_at_start_ = 0;
};

// The UUID of the device the loader offers (lavapipe in the test environment), as Vulkan
// reports it to anyone.
void first_device_uuid(u8 out[VK_UUID_SIZE])
{
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ci.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&ci, nullptr, &instance), VK_SUCCESS);
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    u32 n = 1;
    VkResult r = vkEnumeratePhysicalDevices(instance, &n, &pd);
    ASSERT_TRUE((r == VK_SUCCESS || r == VK_INCOMPLETE) && n == 1);
    VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
    vkGetPhysicalDeviceProperties2(pd, &props);
    memcpy(out, id.deviceUUID, VK_UUID_SIZE);
    vkDestroyInstance(instance, nullptr);
}

std::string uuid_text(const u8 *bytes)
{
    char s[40];
    snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
             bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
             bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return s;
}

TEST_F(XrGraphicsTest, device_made_through_the_runtime)
{
    u8 uuid[VK_UUID_SIZE];
    first_device_uuid(uuid);
    fake_.open(XrLoader::system);
    LogWatch log;
    XrState *xr = boot();
    ASSERT_NE(xr, nullptr) << log.text();
    GpuXrBinding *binding = xr_gpu_binding(xr);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->kind, (u32)GPU_XR_BINDING_VULKAN);
    EXPECT_EQ(memcmp(binding->device_uuid, uuid, VK_UUID_SIZE), 0);
    EXPECT_EQ(binding->min_api_version, VK_MAKE_API_VERSION(0, 1, 1, 0));
    EXPECT_EQ(log.count("xr: Vulkan device uuid " + uuid_text(uuid) + ", API 1.1 to 1.3"), 1u);

    size_t booted = fake_.log().size();
    GpuInitDesc desc{.xr_binding = binding};
    ASSERT_NE(gpu_init(&desc), nullptr);
    std::string calls = fake_.log().substr(booted);
    size_t instance = calls.find("xrCreateVulkanInstanceKHR vk=0");
    size_t query = calls.find("xrGetVulkanGraphicsDevice2KHR");
    size_t device = calls.find("xrCreateVulkanDeviceKHR vk=0");
    ASSERT_NE(instance, std::string::npos) << calls;
    ASSERT_NE(query, std::string::npos) << calls;
    ASSERT_NE(device, std::string::npos) << calls;
    EXPECT_LT(instance, query);
    EXPECT_LT(query, device);

    GpuXrGraphicsBinding g{};
    ASSERT_EQ(gpu_xr_graphics_binding(&g), &g);
    const FakeXrVulkanSeen *seen = fake_.seen();
    EXPECT_EQ(g.kind, (u32)GPU_XR_BINDING_VULKAN);
    EXPECT_EQ(g.instance, seen->instance);
    EXPECT_EQ(g.physical_device, seen->physical_device);
    EXPECT_EQ(g.device, seen->device);
    EXPECT_NE(g.queue, 0u);

    // The device and instance the runtime made for the application go with the GPU layer.
    gpu_shutdown();
    xr_shutdown(xr);
    EXPECT_EQ(xr_arenas(), 0u);
    EXPECT_EQ(fake_.live_instances(), 0u);
}

TEST_F(XrGraphicsTest, device_without_binding_reports_none)
{
    GpuInitDesc desc{};
    ASSERT_NE(gpu_init(&desc), nullptr);
    GpuXrGraphicsBinding g;
    memset(&g, 0xab, sizeof g);
    gpu_xr_graphics_binding(&g);
    GpuXrGraphicsBinding zero{};
    EXPECT_EQ(memcmp(&g, &zero, sizeof g), 0);
    EXPECT_EQ(gpu_xr_graphics_binding(nullptr), nullptr);
}

TEST_F(XrGraphicsTest, graphics_step_failures)
{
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
        if (c.function) s->results[s->result_count++] = {c.function, XR_ERROR_RUNTIME_FAILURE};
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
    struct Case {
        u32 w, h;
        const char *line;
    } cases[] = {
        {0, 0, "xr: frame synthesis motion vectors 0 x 0"},
        {720, 792, "xr: frame synthesis motion vectors 720 x 792"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        fake_.open(XrLoader::stand_in);
        fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, JX_XR_EXT_FRAME_SYNTHESIS_NAME});
        fake_.script()->motion_vectors[0] = c.w;
        fake_.script()->motion_vectors[1] = c.h;
        LogWatch log;
        XrState *xr = boot();
        ASSERT_NE(xr, nullptr) << log.text();
        EXPECT_EQ(log.count(c.line), 1u);
        EXPECT_EQ(xr->motion_vector_size[0], c.w);
        EXPECT_EQ(xr->motion_vector_size[1], c.h);
        EXPECT_EQ(xr->views[0].next, nullptr);
        EXPECT_EQ(xr->views[1].next, nullptr);
        xr_shutdown(xr);
    }
}

TEST_F(XrGraphicsTest, null_description_boots_with_defaults)
{
    fake_.open(XrLoader::stand_in);
    fake_.script()->max_api_minor = 1;
    XrState *xr = xr_init(nullptr);
    ASSERT_NE(xr, nullptr);
    EXPECT_EQ(fake_.count("xrCreateInstance api=1.1.63 app=jx engine=jx ext=XR_KHR_vulkan_enable2,"), 1u);
    EXPECT_EQ(xr->desc.headless, 0u);
    EXPECT_NE(xr_gpu_binding(xr), nullptr);
    xr_shutdown(xr);
    EXPECT_EQ(fake_.live_instances(), 0u);
}

}  // namespace
