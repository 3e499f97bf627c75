// fake_openxr.cpp: the scripted runtime (and loader stand-in) behind the XR tests. It answers
// the calls the XR layer makes the way a conformant runtime would (two-call idiom, extension
// functions only for enabled extensions, the Vulkan device named before it is made) and logs
// each call with its arguments. Built with FAKE_XR_LOADER it exports xrGetInstanceProcAddr
// itself; otherwise the system loader reaches it through xrNegotiateLoaderRuntimeInterface.
#include "fake_runtime/fake_openxr.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <vulkan/vulkan.h>
#define XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_TIMESPEC
#include <openxr/openxr_platform.h>
#include <openxr/openxr_reflection.h>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Messenger {
    XrDebugUtilsMessengerCreateInfoEXT info;
};

struct VulkanInstance {
    VkInstance handle;
    PFN_vkGetInstanceProcAddr gipa;
    VkPhysicalDevice named;  // what xrGetVulkanGraphicsDevice2KHR answered for it
};

struct Instance {
    std::vector<std::string> extensions;
    XrVersion api_version;
    std::vector<Messenger *> messengers;
    std::vector<VulkanInstance> vulkan;
    bool requirements_read;
};

FakeXrScript g_script;
std::string g_log;
std::vector<Instance *> g_instances;
FakeXrVulkanSeen g_seen;
bool g_ready;

void reset()
{
    for (Instance *in : g_instances) {
        for (Messenger *m : in->messengers) delete m;
        delete in;
    }
    g_instances.clear();
    g_log.clear();
    g_seen = {};
    g_script = {};
    FakeXrScript &s = g_script;
    const char *offered[] = {XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_MND_HEADLESS_EXTENSION_NAME,
                             XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME, "XR_EXT_local_floor",
                             XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME};
    for (const char *name : offered) s.offered[s.offered_count++] = name;
    s.max_api_minor = 0;
    s.runtime_name = "jx fake runtime";
    s.runtime_version = XR_MAKE_VERSION(0, 4, 2);
    s.system_name = "fake headset";
    s.vendor_id = 0x4a58;
    s.view_count = 2;
    s.view_width = 1440;
    s.view_height = 1584;
    s.view_samples = 1;
    s.blend_modes[s.blend_mode_count++] = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    s.vulkan_min = XR_MAKE_VERSION(1, 1, 0);
    s.vulkan_max = XR_MAKE_VERSION(1, 3, 0);

    char scenario[64] = {};
    if (const char *v = getenv("JX_FAKE_XR_SCENARIO")) snprintf(scenario, sizeof scenario, "%s", v);
    if (strcmp(scenario, "no_headset") == 0) {
        s.results[s.result_count++] = {"xrGetSystem", XR_ERROR_FORM_FACTOR_UNAVAILABLE};
    } else if (strcmp(scenario, "no_vulkan_enable2") == 0) {
        s.offered[0] = XR_MND_HEADLESS_EXTENSION_NAME;
    }
}

void ready()
{
    if (!g_ready) {
        g_ready = true;
        reset();
    }
}

void logf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logf(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_log += line;
    g_log += '\n';
}

// The scripted failure of a function, or XR_SUCCESS.
XrResult scripted(const char *function)
{
    for (uint32_t i = 0; i < g_script.result_count; i++) {
        if (strcmp(g_script.results[i].function, function) == 0) return g_script.results[i].result;
    }
    return XR_SUCCESS;
}

bool offered(const char *name)
{
    for (uint32_t i = 0; i < g_script.offered_count; i++) {
        if (strcmp(g_script.offered[i], name) == 0) return true;
    }
    return false;
}

Instance *find(XrInstance handle)
{
    for (Instance *in : g_instances) {
        if ((XrInstance)(uintptr_t)in == handle) return in;
    }
    return nullptr;
}

bool enabled(const Instance *in, const char *extension)
{
    for (const std::string &e : in->extensions) {
        if (e == extension) return true;
    }
    return false;
}

// The instance a call names, and the call's scripted answer (XR_SUCCESS lets it go on).
XrResult enter(XrInstance handle, const char *function, Instance **out)
{
    *out = find(handle);
    if (!*out) return XR_ERROR_HANDLE_INVALID;
    return scripted(function);
}

void version_text(XrVersion v, char *out, size_t size)
{
    snprintf(out, size, "%u.%u.%u", (unsigned)XR_VERSION_MAJOR(v), (unsigned)XR_VERSION_MINOR(v),
             (unsigned)XR_VERSION_PATCH(v));
}

// ---- Loader level. ----

XrResult XRAPI_CALL enumerate_api_layers(uint32_t capacity, uint32_t *count, XrApiLayerProperties *props)
{
    (void)capacity;
    (void)props;
    logf("xrEnumerateApiLayerProperties");
    if (!count) return XR_ERROR_VALIDATION_FAILURE;
    *count = 0;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_extensions(const char *layer, uint32_t capacity, uint32_t *count,
                                         XrExtensionProperties *props)
{
    logf("xrEnumerateInstanceExtensionProperties capacity=%u", capacity);
    if (XrResult r = scripted("xrEnumerateInstanceExtensionProperties")) return r;
    if (layer) return XR_ERROR_API_LAYER_NOT_PRESENT;
    if (!count) return XR_ERROR_VALIDATION_FAILURE;
    *count = g_script.offered_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.offered_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.offered_count; i++) {
        if (props[i].type != XR_TYPE_EXTENSION_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
        snprintf(props[i].extensionName, sizeof props[i].extensionName, "%s", g_script.offered[i]);
        props[i].extensionVersion = 1;
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL create_instance(const XrInstanceCreateInfo *ci, XrInstance *out)
{
    if (!ci || !out || ci->type != XR_TYPE_INSTANCE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    char version[32];
    version_text(ci->applicationInfo.apiVersion, version, sizeof version);
    std::string names;
    for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
        if (i) names += ',';
        names += ci->enabledExtensionNames[i];
    }
    logf("xrCreateInstance api=%s app=%.128s engine=%.128s ext=%s", version,
         ci->applicationInfo.applicationName, ci->applicationInfo.engineName, names.c_str());
    if (XrResult r = scripted("xrCreateInstance")) return r;
    XrVersion v = ci->applicationInfo.apiVersion;
    if (XR_VERSION_MAJOR(v) != 1 || XR_VERSION_MINOR(v) > g_script.max_api_minor) {
        return XR_ERROR_API_VERSION_UNSUPPORTED;
    }
    auto *in = new Instance{};
    for (uint32_t i = 0; i < ci->enabledExtensionCount; i++) {
        if (!offered(ci->enabledExtensionNames[i])) {
            delete in;
            return XR_ERROR_EXTENSION_NOT_PRESENT;
        }
        in->extensions.push_back(ci->enabledExtensionNames[i]);
    }
    in->api_version = v;
    g_instances.push_back(in);
    *out = (XrInstance)(uintptr_t)in;
    return XR_SUCCESS;
}

// ---- Instance level. ----

XrResult XRAPI_CALL destroy_instance(XrInstance handle)
{
    logf("xrDestroyInstance");
    Instance *in = find(handle);
    if (!in) return XR_ERROR_HANDLE_INVALID;
    for (size_t i = 0; i < g_instances.size(); i++) {
        if (g_instances[i] == in) g_instances.erase(g_instances.begin() + (long)i);
    }
    for (Messenger *m : in->messengers) delete m;
    delete in;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL get_instance_properties(XrInstance handle, XrInstanceProperties *props)
{
    logf("xrGetInstanceProperties");
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetInstanceProperties", &in)) return r;
    props->runtimeVersion = g_script.runtime_version;
    snprintf(props->runtimeName, sizeof props->runtimeName, "%s", g_script.runtime_name);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL result_to_string(XrInstance handle, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE])
{
    if (!find(handle)) return XR_ERROR_HANDLE_INVALID;
    const char *name = nullptr;
    switch (value) {
#define FAKE_RESULT_NAME(n, v) \
    case v: name = #n; break;
        XR_LIST_ENUM_XrResult(FAKE_RESULT_NAME)
#undef FAKE_RESULT_NAME
    default: break;
    }
    if (name) {
        snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", name);
    } else {
        snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_UNKNOWN_%s_%d", value < 0 ? "FAILURE" : "SUCCESS",
                 (int)value);
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL get_system(XrInstance handle, const XrSystemGetInfo *info, XrSystemId *out)
{
    logf("xrGetSystem form_factor=%d", info ? (int)info->formFactor : -1);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetSystem", &in)) return r;
    if (!info || info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *out = 1;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL get_system_properties(XrInstance handle, XrSystemId system, XrSystemProperties *props)
{
    logf("xrGetSystemProperties system=%llu", (unsigned long long)system);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetSystemProperties", &in)) return r;
    if (system != 1) return XR_ERROR_SYSTEM_INVALID;
    props->systemId = system;
    props->vendorId = g_script.vendor_id;
    snprintf(props->systemName, sizeof props->systemName, "%s", g_script.system_name);
    props->graphicsProperties.maxSwapchainImageWidth = 4096;
    props->graphicsProperties.maxSwapchainImageHeight = 4096;
    props->graphicsProperties.maxLayerCount = 16;
    props->trackingProperties.orientationTracking = XR_TRUE;
    props->trackingProperties.positionTracking = XR_TRUE;
    for (auto *next = (XrBaseOutStructure *)props->next; next; next = next->next) {
        if (next->type == XR_TYPE_SYSTEM_HAND_TRACKING_PROPERTIES_EXT &&
            enabled(in, XR_EXT_HAND_TRACKING_EXTENSION_NAME)) {
            ((XrSystemHandTrackingPropertiesEXT *)next)->supportsHandTracking = g_script.hand_tracking;
        }
    }
    return XR_SUCCESS;
}

const XrStructureType k_frame_synthesis_view = (XrStructureType)1000211001;

XrResult XRAPI_CALL enumerate_views(XrInstance handle, XrSystemId system, XrViewConfigurationType type,
                                    uint32_t capacity, uint32_t *count, XrViewConfigurationView *views)
{
    logf("xrEnumerateViewConfigurationViews type=%d capacity=%u", (int)type, capacity);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrEnumerateViewConfigurationViews", &in)) return r;
    if (system != 1) return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    *count = g_script.view_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.view_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.view_count; i++) {
        XrViewConfigurationView &v = views[i];
        if (v.type != XR_TYPE_VIEW_CONFIGURATION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        v.recommendedImageRectWidth = g_script.view_width;
        v.recommendedImageRectHeight = g_script.view_height;
        v.maxImageRectWidth = 4096;
        v.maxImageRectHeight = 4096;
        v.recommendedSwapchainSampleCount = g_script.view_samples;
        v.maxSwapchainSampleCount = 4;
        for (auto *next = (XrBaseOutStructure *)v.next; next; next = next->next) {
            if (next->type == k_frame_synthesis_view) {
                auto *size = (uint32_t *)((char *)next + 16);
                size[0] = g_script.motion_vectors[0];
                size[1] = g_script.motion_vectors[1];
            }
        }
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_blend_modes(XrInstance handle, XrSystemId system, XrViewConfigurationType type,
                                          uint32_t capacity, uint32_t *count, XrEnvironmentBlendMode *modes)
{
    logf("xrEnumerateEnvironmentBlendModes type=%d capacity=%u", (int)type, capacity);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrEnumerateEnvironmentBlendModes", &in)) return r;
    if (system != 1) return XR_ERROR_SYSTEM_INVALID;
    *count = g_script.blend_mode_count;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < g_script.blend_mode_count) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < g_script.blend_mode_count; i++) modes[i] = g_script.blend_modes[i];
    return XR_SUCCESS;
}

// ---- Vulkan (XR_KHR_vulkan_enable2). ----

XrResult XRAPI_CALL vulkan_requirements(XrInstance handle, XrSystemId system,
                                        XrGraphicsRequirementsVulkanKHR *req)
{
    logf("xrGetVulkanGraphicsRequirements2KHR system=%llu", (unsigned long long)system);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetVulkanGraphicsRequirements2KHR", &in)) return r;
    if (system != 1) return XR_ERROR_SYSTEM_INVALID;
    if (req->type != XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR) return XR_ERROR_VALIDATION_FAILURE;
    req->minApiVersionSupported = g_script.vulkan_min;
    req->maxApiVersionSupported = g_script.vulkan_max;
    in->requirements_read = true;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL vulkan_create_instance(XrInstance handle, const XrVulkanInstanceCreateInfoKHR *ci,
                                           VkInstance *out, VkResult *vr)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrCreateVulkanInstanceKHR", &in)) return r;
    if (!ci || ci->type != XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR || !ci->pfnGetInstanceProcAddr ||
        !ci->vulkanCreateInfo || ci->systemId != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    auto create = (PFN_vkCreateInstance)ci->pfnGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance");
    if (!create) return XR_ERROR_RUNTIME_FAILURE;
    *vr = create(ci->vulkanCreateInfo, ci->vulkanAllocator, out);
    logf("xrCreateVulkanInstanceKHR vk=%d instance=%p", (int)*vr, (void *)*out);
    if (*vr == VK_SUCCESS) {
        in->vulkan.push_back({*out, ci->pfnGetInstanceProcAddr, VK_NULL_HANDLE});
        g_seen.instance = (uint64_t)(uintptr_t)*out;
    }
    return XR_SUCCESS;
}

VulkanInstance *find_vulkan(Instance *in, VkInstance handle)
{
    for (VulkanInstance &v : in->vulkan) {
        if (v.handle == handle) return &v;
    }
    return nullptr;
}

XrResult XRAPI_CALL vulkan_device_for(XrInstance handle, const XrVulkanGraphicsDeviceGetInfoKHR *info,
                                      VkPhysicalDevice *out)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrGetVulkanGraphicsDevice2KHR", &in)) return r;
    if (!info || info->type != XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR || info->systemId != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    VulkanInstance *v = find_vulkan(in, info->vulkanInstance);
    if (!v) return XR_ERROR_VALIDATION_FAILURE;
    auto enumerate = (PFN_vkEnumeratePhysicalDevices)v->gipa(v->handle, "vkEnumeratePhysicalDevices");
    VkPhysicalDevice list[8];
    uint32_t n = 8;
    if (!enumerate || enumerate(v->handle, &n, list) < 0 || n == 0) return XR_ERROR_RUNTIME_FAILURE;
    v->named = g_script.foreign_device ? (VkPhysicalDevice)(uintptr_t)0x5eed : list[0];
    *out = v->named;
    g_seen.physical_device = (uint64_t)(uintptr_t)v->named;
    logf("xrGetVulkanGraphicsDevice2KHR instance=%p device=%p", (void *)v->handle, (void *)v->named);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL vulkan_create_device(XrInstance handle, const XrVulkanDeviceCreateInfoKHR *ci,
                                         VkDevice *out, VkResult *vr)
{
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrCreateVulkanDeviceKHR", &in)) return r;
    if (!ci || ci->type != XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR || !ci->vulkanCreateInfo || ci->systemId != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    // The device must be the one the runtime named for one of its instances.
    VulkanInstance *owner = nullptr;
    for (VulkanInstance &v : in->vulkan) {
        if (v.named && v.named == ci->vulkanPhysicalDevice) owner = &v;
    }
    if (!owner) return XR_ERROR_VALIDATION_FAILURE;
    auto create = (PFN_vkCreateDevice)owner->gipa(owner->handle, "vkCreateDevice");
    if (!create) return XR_ERROR_RUNTIME_FAILURE;
    *vr = create(ci->vulkanPhysicalDevice, ci->vulkanCreateInfo, ci->vulkanAllocator, out);
    logf("xrCreateVulkanDeviceKHR vk=%d device=%p", (int)*vr, (void *)*out);
    if (*vr == VK_SUCCESS) g_seen.device = (uint64_t)(uintptr_t)*out;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL convert_timespec(XrInstance handle, const struct timespec *t, XrTime *out)
{
    if (!find(handle) || !t || !out) return XR_ERROR_VALIDATION_FAILURE;
    *out = (XrTime)t->tv_sec * 1000000000 + t->tv_nsec;
    return XR_SUCCESS;
}

// ---- Debug utils. ----

XrResult XRAPI_CALL create_messenger(XrInstance handle, const XrDebugUtilsMessengerCreateInfoEXT *ci,
                                     XrDebugUtilsMessengerEXT *out)
{
    logf("xrCreateDebugUtilsMessengerEXT severities=0x%llx types=0x%llx",
         ci ? (unsigned long long)ci->messageSeverities : 0ull, ci ? (unsigned long long)ci->messageTypes : 0ull);
    Instance *in = nullptr;
    if (XrResult r = enter(handle, "xrCreateDebugUtilsMessengerEXT", &in)) return r;
    if (!ci || ci->type != XR_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT || !ci->userCallback) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    auto *m = new Messenger{*ci};
    in->messengers.push_back(m);
    *out = (XrDebugUtilsMessengerEXT)(uintptr_t)m;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_messenger(XrDebugUtilsMessengerEXT handle)
{
    logf("xrDestroyDebugUtilsMessengerEXT");
    for (Instance *in : g_instances) {
        for (size_t i = 0; i < in->messengers.size(); i++) {
            if ((XrDebugUtilsMessengerEXT)(uintptr_t)in->messengers[i] == handle) {
                delete in->messengers[i];
                in->messengers.erase(in->messengers.begin() + (long)i);
                return XR_SUCCESS;
            }
        }
    }
    return XR_ERROR_HANDLE_INVALID;
}

// Functions the tests of this layer do not script yet: a runtime that has them but
// answers nothing useful. Only their presence in the table matters so far.
XrResult XRAPI_CALL unscripted(void) { return XR_ERROR_FUNCTION_UNSUPPORTED; }

struct Entry {
    const char *name;
    PFN_xrVoidFunction fn;
    const char *extension;  // null: core
};

#define FN(f) ((PFN_xrVoidFunction)(f))
const Entry k_entries[] = {
    {"xrEnumerateApiLayerProperties", FN(enumerate_api_layers), nullptr},
    {"xrEnumerateInstanceExtensionProperties", FN(enumerate_extensions), nullptr},
    {"xrCreateInstance", FN(create_instance), nullptr},
    {"xrDestroyInstance", FN(destroy_instance), nullptr},
    {"xrGetInstanceProperties", FN(get_instance_properties), nullptr},
    {"xrResultToString", FN(result_to_string), nullptr},
    {"xrGetSystem", FN(get_system), nullptr},
    {"xrGetSystemProperties", FN(get_system_properties), nullptr},
    {"xrEnumerateViewConfigurationViews", FN(enumerate_views), nullptr},
    {"xrEnumerateEnvironmentBlendModes", FN(enumerate_blend_modes), nullptr},
    {"xrGetVulkanGraphicsRequirements2KHR", FN(vulkan_requirements), XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME},
    {"xrCreateVulkanInstanceKHR", FN(vulkan_create_instance), XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME},
    {"xrCreateVulkanDeviceKHR", FN(vulkan_create_device), XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME},
    {"xrGetVulkanGraphicsDevice2KHR", FN(vulkan_device_for), XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME},
    {"xrConvertTimespecTimeToTimeKHR", FN(convert_timespec), XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME},
    {"xrCreateDebugUtilsMessengerEXT", FN(create_messenger), XR_EXT_DEBUG_UTILS_EXTENSION_NAME},
    {"xrDestroyDebugUtilsMessengerEXT", FN(destroy_messenger), XR_EXT_DEBUG_UTILS_EXTENSION_NAME},
};

const char *const k_unscripted_core[] = {
    "xrPollEvent", "xrEnumerateViewConfigurations", "xrCreateSession", "xrDestroySession",
    "xrBeginSession", "xrEndSession", "xrRequestExitSession", "xrEnumerateReferenceSpaces",
    "xrCreateReferenceSpace", "xrDestroySpace", "xrLocateSpace", "xrWaitFrame", "xrBeginFrame",
    "xrEndFrame", "xrLocateViews", "xrStringToPath", "xrPathToString", "xrCreateActionSet",
    "xrDestroyActionSet", "xrCreateAction", "xrSuggestInteractionProfileBindings",
    "xrAttachSessionActionSets", "xrSyncActions", "xrGetActionStateBoolean", "xrGetActionStateFloat",
    "xrGetActionStateVector2f", "xrGetActionStatePose", "xrCreateActionSpace",
    "xrGetCurrentInteractionProfile", "xrApplyHapticFeedback", "xrStopHapticFeedback",
    "xrEnumerateSwapchainFormats", "xrCreateSwapchain", "xrDestroySwapchain",
    "xrEnumerateSwapchainImages", "xrAcquireSwapchainImage", "xrWaitSwapchainImage",
    "xrReleaseSwapchainImage",
};

const Entry k_unscripted_extension[] = {
    {"xrCreateHandTrackerEXT", nullptr, XR_EXT_HAND_TRACKING_EXTENSION_NAME},
    {"xrDestroyHandTrackerEXT", nullptr, XR_EXT_HAND_TRACKING_EXTENSION_NAME},
    {"xrLocateHandJointsEXT", nullptr, XR_EXT_HAND_TRACKING_EXTENSION_NAME},
    {"xrEnumerateDisplayRefreshRatesFB", nullptr, XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME},
    {"xrGetDisplayRefreshRateFB", nullptr, XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME},
    {"xrRequestDisplayRefreshRateFB", nullptr, XR_FB_DISPLAY_REFRESH_RATE_EXTENSION_NAME},
    {"xrPerfSettingsSetPerformanceLevelEXT", nullptr, XR_EXT_PERFORMANCE_SETTINGS_EXTENSION_NAME},
    {"xrEnumerateColorSpacesFB", nullptr, XR_FB_COLOR_SPACE_EXTENSION_NAME},
    {"xrSetColorSpaceFB", nullptr, XR_FB_COLOR_SPACE_EXTENSION_NAME},
    {"xrCreatePassthroughFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrDestroyPassthroughFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrPassthroughStartFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrPassthroughPauseFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrCreatePassthroughLayerFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
    {"xrDestroyPassthroughLayerFB", nullptr, XR_FB_PASSTHROUGH_EXTENSION_NAME},
};

bool loader_level(const char *name)
{
    return strcmp(name, "xrEnumerateApiLayerProperties") == 0 ||
           strcmp(name, "xrEnumerateInstanceExtensionProperties") == 0 || strcmp(name, "xrCreateInstance") == 0;
}

XrResult lookup(const char *name, const char *extension, PFN_xrVoidFunction fn, Instance *in,
                PFN_xrVoidFunction *out)
{
    if (extension && !enabled(in, extension)) return XR_ERROR_FUNCTION_UNSUPPORTED;
    *out = fn ? fn : FN(unscripted);
    (void)name;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL get_instance_proc_addr(XrInstance handle, const char *name, PFN_xrVoidFunction *out)
{
    ready();
    if (!name || !out) return XR_ERROR_VALIDATION_FAILURE;
    *out = nullptr;
    logf("xrGetInstanceProcAddr %s%s", name, handle ? "" : " (no instance)");
    for (uint32_t i = 0; i < g_script.missing_count; i++) {
        if (strcmp(g_script.missing[i], name) == 0) return XR_ERROR_FUNCTION_UNSUPPORTED;
    }
    Instance *in = find(handle);
    if (!in) {
        if (handle || !loader_level(name)) return XR_ERROR_HANDLE_INVALID;
    }
    for (const Entry &e : k_entries) {
        if (strcmp(e.name, name) != 0) continue;
        if (!in) {
            *out = e.fn;
            return XR_SUCCESS;
        }
        return lookup(name, e.extension, e.fn, in, out);
    }
    if (!in) return XR_ERROR_FUNCTION_UNSUPPORTED;
    for (const char *core : k_unscripted_core) {
        if (strcmp(core, name) == 0) return lookup(name, nullptr, nullptr, in, out);
    }
    for (const Entry &e : k_unscripted_extension) {
        if (strcmp(e.name, name) == 0) return lookup(name, e.extension, nullptr, in, out);
    }
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

struct RaisedMessage {
    XrDebugUtilsMessageSeverityFlagsEXT severity;
    const char *id, *message, *function;
};

void *raise_on_thread(void *arg)
{
    auto *m = (RaisedMessage *)arg;
    XrDebugUtilsMessengerCallbackDataEXT data{XR_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
    data.messageId = m->id;
    data.functionName = m->function;
    data.message = m->message;
    for (Instance *in : g_instances) {
        for (Messenger *ms : in->messengers) {
            if (ms->info.messageSeverities & m->severity) {
                ms->info.userCallback(m->severity, XR_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data,
                                      ms->info.userData);
            }
        }
    }
    return nullptr;
}

}  // namespace

// ---- Exports. ----

FAKE_EXPORT FakeXrScript *fake_xr_script(void)
{
    ready();
    return &g_script;
}

FAKE_EXPORT void fake_xr_reset(void)
{
    g_ready = true;
    reset();
}

FAKE_EXPORT const char *fake_xr_log(void) { return g_log.c_str(); }
FAKE_EXPORT uint32_t fake_xr_live_instances(void) { return (uint32_t)g_instances.size(); }
FAKE_EXPORT const FakeXrVulkanSeen *fake_xr_vulkan_seen(void) { return &g_seen; }

FAKE_EXPORT void fake_xr_raise_message(XrDebugUtilsMessageSeverityFlagsEXT severity, const char *id,
                                       const char *message, const char *function)
{
    RaisedMessage m{severity, id, message, function};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, raise_on_thread, &m) == 0) pthread_join(thread, nullptr);
}

#ifdef FAKE_XR_LOADER

FAKE_EXPORT XrResult XRAPI_CALL xrGetInstanceProcAddr(XrInstance instance, const char *name,
                                                      PFN_xrVoidFunction *function)
{
    return get_instance_proc_addr(instance, name, function);
}

#else

// The loader-runtime interface (version 1) as the loader documents it.
enum FakeLoaderStruct { FAKE_LOADER_INFO = 1, FAKE_RUNTIME_REQUEST = 3 };

struct FakeNegotiateLoaderInfo {
    int struct_type;
    uint32_t struct_version;
    size_t struct_size;
    uint32_t min_interface_version;
    uint32_t max_interface_version;
    XrVersion min_api_version;
    XrVersion max_api_version;
};

struct FakeNegotiateRuntimeRequest {
    int struct_type;
    uint32_t struct_version;
    size_t struct_size;
    uint32_t runtime_interface_version;
    XrVersion runtime_api_version;
    PFN_xrGetInstanceProcAddr get_instance_proc_addr;
};

FAKE_EXPORT XrResult XRAPI_CALL xrNegotiateLoaderRuntimeInterface(const FakeNegotiateLoaderInfo *info,
                                                                  FakeNegotiateRuntimeRequest *request)
{
    ready();
    if (!info || !request || info->struct_type != FAKE_LOADER_INFO || info->struct_version != 1 ||
        info->struct_size != sizeof *info || request->struct_type != FAKE_RUNTIME_REQUEST ||
        request->struct_version != 1 || request->struct_size != sizeof *request ||
        info->min_interface_version > 1 || info->max_interface_version < 1) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    request->runtime_interface_version = 1;
    request->runtime_api_version = XR_CURRENT_API_VERSION;
    request->get_instance_proc_addr = get_instance_proc_addr;
    logf("xrNegotiateLoaderRuntimeInterface");
    return XR_SUCCESS;
}

#endif
