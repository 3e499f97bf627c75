// gpu_vulkan_result.cpp: VkResult names and explanations, and the two failure reports that
// print them (device creation, leaks at shutdown).
#include "engine/gpu/gpu_vulkan.h"

#include "os/os_log.h"

// Turns a VkResult into log text in three forms: the constant's name, a plain reason and eight hex
// digits. The name comes from a linear search of a static table, the reason from a switch that
// groups related codes, and the digits from the raw bits. The device creation report joins all
// three in one error line, and the device loss report builds its line from the same three helpers.
// The leak report stands apart and works from a handle alone. No function here keeps state between
// calls.
struct ResultName {
    VkResult result;
    const char *name;
};

// Searched from the top, so order affects neither result nor meaning. A code without a row is
// still identifiable in the reports, which print its hex digits beside "unknown".
static const ResultName k_result_names[] = {
    {VK_SUCCESS, "VK_SUCCESS"},
    {VK_NOT_READY, "VK_NOT_READY"},
    {VK_TIMEOUT, "VK_TIMEOUT"},
    {VK_EVENT_SET, "VK_EVENT_SET"},
    {VK_EVENT_RESET, "VK_EVENT_RESET"},
    {VK_INCOMPLETE, "VK_INCOMPLETE"},
    {VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
    {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
    {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
    {VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED"},
    {VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT"},
    {VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT"},
    {VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT"},
    {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
    {VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS"},
    {VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
    {VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL"},
    {VK_ERROR_UNKNOWN, "VK_ERROR_UNKNOWN"},
    {VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY"},
    {VK_ERROR_INVALID_EXTERNAL_HANDLE, "VK_ERROR_INVALID_EXTERNAL_HANDLE"},
    {VK_ERROR_FRAGMENTATION, "VK_ERROR_FRAGMENTATION"},
    {VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS, "VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS"},
    {VK_PIPELINE_COMPILE_REQUIRED, "VK_PIPELINE_COMPILE_REQUIRED"},
    {VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR"},
    {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
    {VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR"},
    {VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR"},
    {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR"},
    {VK_ERROR_VALIDATION_FAILED_EXT, "VK_ERROR_VALIDATION_FAILED_EXT"},
    {VK_ERROR_INVALID_SHADER_NV, "VK_ERROR_INVALID_SHADER_NV"},
    {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT, "VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT"},
};

const char *vulkan_result_name(VkResult result)
{
    for (const ResultName &r : k_result_names) {
        if (r.result == result) return r.name;
    }
    return "unknown";
}

const char *vulkan_result_explanation(VkResult result)
{
    // Several codes share one sentence because the reader would act on them alike; the exact code
    // is still printed by the reports.
    switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
    case VK_ERROR_OUT_OF_POOL_MEMORY:
        return "out of system or video memory";
    case VK_ERROR_DEVICE_LOST:
        return "the GPU was removed, or its driver was updated or crashed";
    case VK_ERROR_FEATURE_NOT_PRESENT:
    case VK_ERROR_EXTENSION_NOT_PRESENT:
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
    case VK_ERROR_LAYER_NOT_PRESENT:
        return "the GPU or driver does not support what was asked";
    case VK_ERROR_INITIALIZATION_FAILED:
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
        return "the call's parameters are invalid for this device or window";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
        return "the driver does not match the Vulkan runtime; updating the GPU driver is the usual "
               "fix";
    default:
        // Null means there is nothing useful to add. Callers must test for it before printing, as
        // vulkan_init_failed does.
        return nullptr;
    }
}

// Writes exactly eight digits and a terminator, so out needs room for nine chars.
void vulkan_result_code(VkResult result, char out[9])
{
    static const char hex[] = "0123456789ABCDEF";
    u32 v = (u32)result;
    // Takes the highest four bits first: the shift runs 28, 24, down to 0. VK_ERROR_DEVICE_LOST is
    // -4, which as unsigned gives "FFFFFFFC".
    for (u32 i = 0; i < 8; i++) out[i] = hex[(v >> (28 - 4 * i)) & 15];
    out[8] = 0;
}

void vulkan_init_failed(const char *step, VkResult result)
{
    const char *why = vulkan_result_explanation(result);
    char code[9];
    vulkan_result_code(result, code);
    // The two adjacent % marks take the separator and the reason; both are empty strings when
    // there is no explanation.
    JX_LOG_ERROR("gpu", "Vulkan: gpu_init: % failed: % (0x%)%%; no device", step,
                 vulkan_result_name(result), code, why ? " -- " : "", why ? why : "");
}

void vulkan_report_leak(const char *kind, const char *label, u64 handle)
{
    JX_LOG_ERROR("gpu", "gpu_shutdown: leaked % '%' (handle %:%)", kind,
                 label ? label : "unlabeled", handle_slot(handle), handle_generation(handle));
}
