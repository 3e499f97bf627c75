// xr_openxr_system.cpp: the headset's system (views, blend modes, hand tracking, motion-vector
// size) and, for a graphics session, the Vulkan device the runtime needs, handed to the GPU
// layer as a binding whose hooks let the runtime make the instance and the device.
#include "engine/gpu/gpu_vulkan.h"
#include "engine/xr/xr_state.h"

#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// Bounds the scratch allocation by a fixed number instead of by whatever count the runtime
// reports.
#define XR_MAX_BLEND_MODES 64u

// ---- System. ----

i32 xr_query_system(XrState *xr)
{
    // Finds the system and stores its id, views, motion-vector size and blend modes in xr. It can
    // run more than once on the same state, so values from an earlier run have to be overwritten
    // or reset.
    XrSystemGetInfo get{XR_TYPE_SYSTEM_GET_INFO};
    get.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrResult r = xr->fn.xrGetSystem(xr->instance, &get, &xr->system_id);
    if (r == XR_ERROR_FORM_FACTOR_UNAVAILABLE) {
        JX_LOG_WARN("xr",
                    "xr: % has no headset available (asleep, unplugged or Link not started); running flat",
                    (const char *)xr->runtime_name);
        // A missing headset is told apart from a real failure, so the caller of xr_init can learn
        // that a later attempt may succeed.
        xr->init_failure = XR_INIT_NO_HEADSET;
        return 0;
    }
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrGetSystem", r);
        return 0;
    }

    XrSystemProperties props{XR_TYPE_SYSTEM_PROPERTIES};
    XrSystemHandTrackingPropertiesEXT hand{XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT};
    // The record is chained only when its extension is enabled, since a runtime need not know it
    // otherwise. Unchained, it keeps its zero and hand tracking reads as unsupported.
    if (xr->ext[XR_EXT_ROW_HAND_TRACKING]) props.next = &hand;
    xr->hand_tracking_supported = 0;
    char name[XR_MAX_SYSTEM_NAME_SIZE] = {};
    if (XR_SUCCEEDED(xr->fn.xrGetSystemProperties(xr->instance, xr->system_id, &props))) {
        xr->hand_tracking_supported = xr->ext[XR_EXT_ROW_HAND_TRACKING] && hand.supportsHandTracking;
        // The last byte of the zeroed buffer is left out of the copy, so the name ends in a
        // terminator even when the runtime filled its whole field.
        memcpy(name, props.systemName, sizeof name - 1);
    } else {
        // A failed properties query is not fatal. The record is reset so the log line below prints
        // zeros instead of half-written values.
        props = XrSystemProperties{XR_TYPE_SYSTEM_PROPERTIES};
    }
    JX_LOG_INFO("xr", "xr: system '%' (vendor %), max swapchain % x %, % layers", (const char *)name,
                props.vendorId, props.graphicsProperties.maxSwapchainImageWidth,
                props.graphicsProperties.maxSwapchainImageHeight,
                props.graphicsProperties.maxLayerCount);

    const XrViewConfigurationType stereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    u32 count = 0;
    r = xr->fn.xrEnumerateViewConfigurationViews(xr->instance, xr->system_id, stereo, 0, &count, nullptr);
    // The fixed arrays here and the stereo path assume exactly two views, so any other count ends
    // the boot.
    if (XR_FAILED(r) || count != 2) {
        JX_LOG_ERROR("xr", "xr: the system offers no PRIMARY_STEREO view configuration (% views)",
                     XR_FAILED(r) ? 0u : count);
        return 0;
    }
    // Starts as zeros, so a runtime that accepts the chained record but leaves it unfilled yields
    // a size of 0 x 0.
    JxXrFrameSynthesisConfigView synthesis[2] = {};
    u32 chained = xr->ext[XR_EXT_ROW_FRAME_SYNTHESIS];
    for (u32 i = 0; i < 2; i++) {
        xr->views[i] = XrViewConfigurationView{XR_TYPE_VIEW_CONFIGURATION_VIEW};
        if (chained) {
            synthesis[i].type = (XrStructureType)JX_XR_TYPE_FRAME_SYNTHESIS_CONFIG_VIEW_EXT;
            xr->views[i].next = &synthesis[i];
        }
    }
    count = 0;
    r = xr->fn.xrEnumerateViewConfigurationViews(xr->instance, xr->system_id, stereo, 2, &count, xr->views);
    // synthesis is a local array while xr->views outlives this call, so the links are cut before
    // they can dangle. The retry below relies on this too, as it sends the same views without the
    // record.
    for (u32 i = 0; i < 2; i++) xr->views[i].next = nullptr;
    if (XR_FAILED(r) && chained) {
        // A runtime or layer that does not know the record refuses the whole query; the views
        // matter, the motion-vector size does not. Only a query that fails again is an error.
        char text[XR_MAX_RESULT_STRING_SIZE];
        JX_LOG_WARN("xr", "xr: the view query refused the frame-synthesis record; asked again without it, "
                          "no motion-vector size: % (%)", xr_result_text(xr, r, text), (i32)r);
        // Clears whatever the refused query may have written, so the size worked out below is 0 x
        // 0 even though the extension row stays on.
        memset(synthesis, 0, sizeof synthesis);
        count = 0;
        r = xr->fn.xrEnumerateViewConfigurationViews(xr->instance, xr->system_id, stereo, 2, &count, xr->views);
        if (XR_FAILED(r)) xr_report_result(xr, "xrEnumerateViewConfigurationViews", r);
    }
    if (XR_FAILED(r) || count != 2) {
        JX_LOG_ERROR("xr", "xr: the system offers no PRIMARY_STEREO view configuration (% views)",
                     XR_FAILED(r) ? 0u : count);
        return 0;
    }
    xr->view_count = count;
    // The query runs again before a lost session is recreated: sizes start over.
    xr->motion_vector_size[0] = xr->motion_vector_size[1] = 0;
    if (xr->ext[XR_EXT_ROW_FRAME_SYNTHESIS]) {
        // Takes the larger value of the two eyes for width and height separately, so one size
        // covers both. Eyes of 400 x 300 and 380 x 320 give 400 x 320.
        for (u32 i = 0; i < 2; i++) {
            u32 w = synthesis[i].recommended_motion_vector_width;
            u32 h = synthesis[i].recommended_motion_vector_height;
            if (w > xr->motion_vector_size[0]) xr->motion_vector_size[0] = w;
            if (h > xr->motion_vector_size[1]) xr->motion_vector_size[1] = h;
        }
        JX_LOG_INFO("xr", "xr: frame synthesis motion vectors % x %", xr->motion_vector_size[0],
                    xr->motion_vector_size[1]);
    }

    count = 0;
    r = xr->fn.xrEnumerateEnvironmentBlendModes(xr->instance, xr->system_id, stereo, 0, &count, nullptr);
    // A failed count is treated as an empty list, which ends in the single error path below.
    if (XR_FAILED(r)) count = 0;
    if (count > XR_MAX_BLEND_MODES) count = XR_MAX_BLEND_MODES;
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    auto *modes = (XrEnvironmentBlendMode *)arena_alloc(
        scratch, sizeof(XrEnvironmentBlendMode) * (count ? count : 1), alignof(XrEnvironmentBlendMode), 1);
    if (count > 0) {
        // The call overwrites count, so the size of the array is kept apart to check the returned
        // count against.
        u32 capacity = count;
        r = xr->fn.xrEnumerateEnvironmentBlendModes(xr->instance, xr->system_id, stereo, capacity, &count,
                                                    modes);
        if (XR_FAILED(r)) count = 0;
        if (count > capacity) count = capacity;
    }
    if (count == 0) {
        temp_scope_end(scope);
        JX_LOG_ERROR("xr", "xr: the system lists no environment blend mode");
        return 0;
    }
    // OpenXR lists blend modes in the runtime's order of preference, so the first is the preferred
    // one. The value is copied out before the scratch scope ends.
    xr->blend_mode = (u32)modes[0];
    xr->alpha_blend_offered = 0;
    for (u32 i = 0; i < count; i++) {
        if (modes[i] == XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND) xr->alpha_blend_offered = 1;
    }
    temp_scope_end(scope);
    JX_LOG_INFO("xr", "xr: % environment blend modes, preferred %, alpha blend %", count, xr->blend_mode,
                xr->alpha_blend_offered ? "offered" : "not offered");
    JX_LOG_INFO("xr", "xr: recommended per-eye % x % (% samples)", xr->views[0].recommendedImageRectWidth,
                xr->views[0].recommendedImageRectHeight, xr->views[0].recommendedSwapchainSampleCount);
    return 1;
}

// ---- Vulkan through the runtime. ----

static void vulkan_failed(const char *call, VkResult r)
{
    JX_LOG_ERROR("xr", "xr: % failed: % (%)", call, vulkan_result_name(r), (i32)r);
}

// What a runtime call that makes a Vulkan object came to: the OpenXR failure reported, the
// Vulkan one logged, a success without an object counted as a failure.
static VkResult made_by_runtime(XrState *xr, XrResult r, const char *xr_call, VkResult vr,
                                const char *vk_call, bool made)
{
    // The OpenXR result is looked at first, because the Vulkan result means something only when
    // the OpenXR call went through. For example, XR_SUCCESS with VK_SUCCESS but a null handle
    // becomes VK_ERROR_INITIALIZATION_FAILED, so callers can rely on VK_SUCCESS meaning that an
    // object exists.
    if (XR_FAILED(r)) {
        xr_report_result(xr, xr_call, r);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (vr == VK_SUCCESS && made) return VK_SUCCESS;
    if (vr == VK_SUCCESS) vr = VK_ERROR_INITIALIZATION_FAILED;
    vulkan_failed(vk_call, vr);
    return vr;
}

// The runtime makes the instance with what the GPU layer would have asked for.
static VkResult create_vulkan_instance(XrState *xr, const VkInstanceCreateInfo *ci, VkInstance *out)
{
    XrVulkanInstanceCreateInfoKHR info{XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR};
    info.systemId = xr->system_id;
    info.pfnGetInstanceProcAddr = vkGetInstanceProcAddr;
    // The create info is passed on as given; the runtime adds the extensions it needs for itself
    // when it makes the instance.
    info.vulkanCreateInfo = ci;
    VkResult vr = VK_SUCCESS;
    *out = VK_NULL_HANDLE;
    XrResult r = xr->fn.xrCreateVulkanInstanceKHR(xr->instance, &info, out, &vr);
    vr = made_by_runtime(xr, r, "xrCreateVulkanInstanceKHR", vr, "vkCreateInstance", *out != VK_NULL_HANDLE);
    // Whatever the runtime wrote on a failed call is dropped, so a caller sees either a usable
    // instance or null.
    if (vr != VK_SUCCESS) *out = VK_NULL_HANDLE;
    return vr;
}

// The runtime's physical device for an instance, checked to be one of that instance's.
VkPhysicalDevice xr_runtime_physical_device(XrState *xr, VkInstance instance)
{
    // Physical device handles belong to one instance, so the question is asked anew for each
    // instance and an answer from an earlier one cannot be reused.
    XrVulkanGraphicsDeviceGetInfoKHR get{XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR};
    get.systemId = xr->system_id;
    get.vulkanInstance = instance;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    XrResult r = xr->fn.xrGetVulkanGraphicsDevice2KHR(xr->instance, &get, &pd);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrGetVulkanGraphicsDevice2KHR", r);
        return VK_NULL_HANDLE;
    }
    VkPhysicalDevice list[16];
    u32 n = JX_COUNTOF(list);
    VkResult vr = vkEnumeratePhysicalDevices(instance, &n, list);
    // VK_INCOMPLETE is accepted: it means there are more devices than the 16 slots, and n then
    // counts the entries written. The search covers those entries.
    if (vr != VK_SUCCESS && vr != VK_INCOMPLETE) {
        vulkan_failed("vkEnumeratePhysicalDevices", vr);
        return VK_NULL_HANDLE;
    }
    for (u32 i = 0; i < n; i++) {
        if (pd && list[i] == pd) return pd;
    }
    // The call succeeded but named no device from this instance's list, so it is reported as a
    // runtime failure. This covers a null device as well.
    xr_report_result(xr, "xrGetVulkanGraphicsDevice2KHR", XR_ERROR_RUNTIME_FAILURE);
    return VK_NULL_HANDLE;
}

// The binding carries plain pointers, so the hook restores the Vulkan types and returns the
// VkResult as an i32. user is the XrState stored in the binding, which must still be alive when
// the GPU layer calls.
static i32 hook_create_instance(void *user, const void *instance_create_info, void *out_instance)
{
    return (i32)create_vulkan_instance((XrState *)user, (const VkInstanceCreateInfo *)instance_create_info,
                                       (VkInstance *)out_instance);
}

static i32 hook_create_device(void *user, void *instance, void *physical_device,
                              const void *device_create_info, void *out_device)
{
    auto *xr = (XrState *)user;
    auto *out = (VkDevice *)out_device;
    *out = VK_NULL_HANDLE;
    // The runtime must have named its device for this instance before it makes one on it.
    VkPhysicalDevice pd = xr_runtime_physical_device(xr, (VkInstance)instance);
    if (!pd) return VK_ERROR_INITIALIZATION_FAILED;
    // The handle chosen by the caller must be the very one the runtime named; a device made on
    // another GPU could not be used for the session.
    if (pd != (VkPhysicalDevice)physical_device) {
        vulkan_failed("xrCreateVulkanDeviceKHR", VK_ERROR_INITIALIZATION_FAILED);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    XrVulkanDeviceCreateInfoKHR info{XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR};
    info.systemId = xr->system_id;
    info.pfnGetInstanceProcAddr = vkGetInstanceProcAddr;
    info.vulkanPhysicalDevice = pd;
    // The device create info is also handed on unchanged, with the runtime adding its own needs.
    // As with the instance, a failure of either API leaves the output null.
    info.vulkanCreateInfo = (const VkDeviceCreateInfo *)device_create_info;
    VkResult vr = VK_SUCCESS;
    XrResult r = xr->fn.xrCreateVulkanDeviceKHR(xr->instance, &info, out, &vr);
    vr = made_by_runtime(xr, r, "xrCreateVulkanDeviceKHR", vr, "vkCreateDevice", *out != VK_NULL_HANDLE);
    if (vr != VK_SUCCESS) *out = VK_NULL_HANDLE;
    return vr;
}

// Bytes from..to of a UUID as one big-endian number.
static u64 uuid_part(const u8 *uuid, u32 from, u32 to)
{
    // Shifts in one byte at a time with the first one highest, so bytes 0x12, 0x34 give 0x1234.
    // Ranges must not exceed 8 bytes or the top ones are shifted out; the longest used here is 6.
    u64 v = 0;
    for (u32 i = from; i < to; i++) v = v << 8 | uuid[i];
    return v;
}

i32 xr_read_graphics_requirements(XrState *xr)
{
    // OpenXR demands this query before a session with Vulkan graphics may be created, so it is
    // more than a source of version numbers.
    XrGraphicsRequirementsVulkan2KHR req{XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR};
    XrResult r = xr->fn.xrGetVulkanGraphicsRequirements2KHR(xr->instance, xr->system_id, &req);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrGetVulkanGraphicsRequirements2KHR", r);
        return 0;
    }

    // A short-lived instance only to learn which device the runtime means.
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "jx";
    app.pEngineName = "jx";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ci.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (create_vulkan_instance(xr, &ci, &instance) != VK_SUCCESS) return 0;
    VkPhysicalDevice pd = xr_runtime_physical_device(xr, instance);
    VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    // The id record hangs off the properties through pNext, so one call fills both and the UUID is
    // found in id.
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
    if (pd) vkGetPhysicalDeviceProperties2(pd, &props);
    // Destroyed before pd is tested so that both outcomes free the instance. The handle in pd is
    // dead from here on and only its null check is still valid; what is kept is the UUID, which
    // names the same device under another instance.
    vkDestroyInstance(instance, nullptr);
    if (!pd) return 0;

    GpuXrBinding *b = &xr->gpu_binding;
    *b = GpuXrBinding{};
    b->kind = GPU_XR_BINDING_VULKAN;
    // XrVersion is 64 bits wide and laid out differently from Vulkan's 32-bit version, so the
    // parts are repacked. A minimum of 1.1 becomes VK_MAKE_API_VERSION(0, 1, 1, 0), with the patch
    // dropped.
    b->min_api_version = VK_MAKE_API_VERSION(0, (u32)XR_VERSION_MAJOR(req.minApiVersionSupported),
                                             (u32)XR_VERSION_MINOR(req.minApiVersionSupported), 0);
    memcpy(b->device_uuid, id.deviceUUID, sizeof b->device_uuid);
    b->create_instance = hook_create_instance;
    b->create_device = hook_create_device;
    // The hooks get the state back through this pointer, so the binding must not be used after
    // xr_shutdown.
    b->user = xr;

    const u8 *u = b->device_uuid;
    // Prints the 16 bytes in the usual UUID grouping: 4, 2, 2, 2 and 6 bytes make 8, 4, 4, 4 and
    // 12 hex digits, zero bytes included.
    JX_LOG_INFO("xr", "xr: Vulkan device uuid %-%-%-%-%, API %.% to %.%", fmt_hex(uuid_part(u, 0, 4), 8),
                fmt_hex(uuid_part(u, 4, 6), 4), fmt_hex(uuid_part(u, 6, 8), 4), fmt_hex(uuid_part(u, 8, 10), 4),
                fmt_hex(uuid_part(u, 10, 16), 12),
                (u32)XR_VERSION_MAJOR(req.minApiVersionSupported), (u32)XR_VERSION_MINOR(req.minApiVersionSupported),
                (u32)XR_VERSION_MAJOR(req.maxApiVersionSupported), (u32)XR_VERSION_MINOR(req.maxApiVersionSupported));
    return 1;
}

GpuXrBinding *xr_gpu_binding(XrState *xr)
{
    // A kind of 0 means the Vulkan step has not filled the binding, so null tells the caller that
    // there is none. Otherwise the pointer leads into the state itself and lasts as long as the
    // state does.
    if (!xr || xr->gpu_binding.kind == 0) return nullptr;
    return &xr->gpu_binding;
}
