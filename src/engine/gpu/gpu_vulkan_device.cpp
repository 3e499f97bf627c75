// gpu_vulkan_device.cpp: device creation and shutdown on Vulkan 1.3.
// The device needs dynamic rendering, synchronization2, timeline semaphores and descriptor
// indexing of sampled images (the bindless set); a machine whose drivers lack any of these has
// no device. Everything else (sparse buffers, host-memory import, push descriptors, null
// descriptors, multiview, BC, shading rate) is a capability flag with a fallback.
// Validation: JX_GPU_VALIDATION=1 turns the validation layer on, "sync" adds synchronization
// validation; errors are logged and counted (vulkan_validation_errors) for the tests. Any of
// them, and "check" alone, also turns on the layer's own state check (gpu_vulkan_state_check.cpp).
#include "engine/gpu/gpu_pipeline_cache.h"
#include "engine/gpu/gpu_vulkan.h"

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_env.h"
#include "os/os_log.h"

#include <stdlib.h>
#include <string.h>

// Brings one Vulkan device up and takes it down again. gpu_init publishes a zeroed VulkanDevice in
// g_gpu, then makes the instance, ranks the adapters, probes optional features, creates the device
// with what was found, and adds the bindless set, pools, fences, uniform blocks, timers and
// swapchain. A failed step ends in gpu_shutdown, which therefore has to cope with a device stopped
// at any stage; it tests handles and counts, which start at zero. Shutdown waits for the queues
// before it destroys GPU objects, and abandons the objects of a device that stays busy.
static const char *k_validation_layer = "VK_LAYER_KHRONOS_validation";

// Set as soon as the state is allocated, so a non-null value during gpu_init does not mean the
// device is ready. gpu_shutdown clears it on both of its ways out.
VulkanDevice *g_gpu = nullptr;

// Belongs to the process, not to a device: gpu_init and gpu_shutdown leave it alone, so the count
// runs on when a device is made again. A caller interested in one stretch of work compares the
// value before and after.
static std::atomic<u32> g_validation_errors{0};

// Test hooks.
static const char *g_fail_step = nullptr;
// Has an effect only while g_fail_step is set and matches; VK_SUCCESS here lets the step run as
// usual.
static VkResult g_fail_result = VK_SUCCESS;

// ---- Small helpers. ----

static const char *vendor_name(u32 id)
{
    // An id outside the table gives an empty string, not null, so fill_adapter can pass the result
    // straight to copy_trimmed. 0x10005 does not fit the 16 bits of a PCI id: Vulkan assigns ids
    // above that range to vendors that have no PCI one.
    switch (id) {
    case 0x1002:
    case 0x1022: return "AMD";
    case 0x1010: return "Imagination";
    case 0x106B: return "Apple";
    case 0x10DE: return "NVIDIA";
    case 0x13B5: return "ARM";
    case 0x1414: return "Microsoft";
    case 0x144D: return "Samsung";
    case 0x14E4: return "Broadcom";
    case 0x5143: return "Qualcomm";
    case 0x8086: return "Intel";
    case 0x10005: return "Mesa";
    default: return "";
    }
}

// Copies text into a fixed field: leading and trailing spaces dropped, cut to size - 1.
static void copy_trimmed(char *dst, u32 size, const char *src, u32 src_max)
{
    // src_max bounds the scan, so src may lack a terminator if it has at least src_max bytes. size
    // must be 1 or more, since size - 1 is unsigned. Example: "  Intel  " has n = 9, b becomes 2,
    // n drops to 7, and len is 5. Text made of spaces alone ends with b == n and gives an empty
    // string.
    u32 n = 0;
    while (n < src_max && src[n]) n++;
    u32 b = 0;
    while (b < n && src[b] == ' ') b++;
    while (n > b && src[n - 1] == ' ') n--;
    u32 len = n - b;
    if (len > size - 1) len = size - 1;
    memcpy(dst, src + b, len);
    dst[len] = 0;
}

VkResult vulkan_injected_failure(const char *step)
{
    // The match is on the exact text given to VK_STEP, so rewording a step name there also changes
    // what a test has to pass to vulkan_test_fail_step.
    if (g_fail_step && strcmp(g_fail_step, step) == 0) return g_fail_result;
    return VK_SUCCESS;
}

// Runs call unless the step has an injected failure; a failure ends gpu_init.
#define VK_STEP(step, call)                                                                  \
    do {                                                                                     \
        VkResult r_ = vulkan_injected_failure(step);                                         \
        if (r_ == VK_SUCCESS) r_ = (call);                                                   \
        if (r_ != VK_SUCCESS) return init_fail(step, r_);                                    \
    } while (0)

// The return type is void * so that gpu_init can return the result directly. The failure is passed
// on before gpu_shutdown, because the shutdown frees the device state and clears g_gpu.
static void *init_fail(const char *step, VkResult result)
{
    vulkan_init_failed(step, result);
    gpu_shutdown();
    return nullptr;
}

// The layer's own tracking of a timeline semaphore gave up waiting for the device, after a fixed
// ten seconds: a slow device (a CPU one under load), not a misuse of the API. Logged, not counted.
static bool layer_gave_up_waiting(const VkDebugUtilsMessengerCallbackDataEXT *data)
{
    // pMessageIdName is optional in Vulkan and may be null, so it is checked before strcmp.
    return data && data->pMessageIdName && strcmp(data->pMessageIdName, "UNASSIGNED-VkSemaphore-state-timeout") == 0;
}

static VKAPI_ATTR VkBool32 VKAPI_CALL on_validation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT *data,
                                                    void *)
{
    // Messages can arrive on whichever thread made the Vulkan call, which is why the counter is
    // atomic. Relaxed order is enough because no other data is published through it.
    const char *msg = data && data->pMessage ? data->pMessage : "?";
    // Has to come before the plain error branch: the timeout carries the error bit too and would
    // be counted there, failing tests on a slow machine.
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) && layer_gave_up_waiting(data)) {
        JX_LOG_WARN("gpu", "vulkan validation (the layer's wait timed out, not counted): %", msg);
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        g_validation_errors.fetch_add(1, std::memory_order_relaxed);
        JX_LOG_ERROR("gpu", "vulkan validation: %", msg);
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        JX_LOG_WARN("gpu", "vulkan validation: %", msg);
    }
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would ask the layer
    // to abort it.
    return VK_FALSE;
}

static bool has_instance_layer(const char *name)
{
    // The usual two calls: the first gets the count, the second fills the array. The second call
    // rewrites n with the number actually written, so the loop does not run past the filled
    // entries.
    u32 n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    if (n == 0) return false;
    VkLayerProperties *props = (VkLayerProperties *)calloc(n, sizeof *props);
    vkEnumerateInstanceLayerProperties(&n, props);
    bool found = false;
    for (u32 i = 0; i < n && !found; i++) found = strcmp(props[i].layerName, name) == 0;
    free(props);
    return found;
}

static bool has_extension(const VkExtensionProperties *props, u32 n, const char *name)
{
    for (u32 i = 0; i < n; i++) {
        if (strcmp(props[i].extensionName, name) == 0) return true;
    }
    return false;
}

static bool has_instance_extension(const char *layer, const char *name)
{
    // A null layer asks for the extensions of the Vulkan implementation itself; a layer name asks
    // for those that layer provides. create_instance uses both, since debug utils can come from
    // either side.
    u32 n = 0;
    vkEnumerateInstanceExtensionProperties(layer, &n, nullptr);
    if (n == 0) return false;
    VkExtensionProperties *props = (VkExtensionProperties *)calloc(n, sizeof *props);
    vkEnumerateInstanceExtensionProperties(layer, &n, props);
    bool found = has_extension(props, n, name);
    free(props);
    return found;
}

// ---- Physical device choice. ----

struct Candidate {
    VkPhysicalDevice pd;
    VkPhysicalDeviceProperties props;
    // First queue family that has graphics, compute and timestamps. create_device takes both the
    // main queue and the copy queue from it, so resources need no ownership transfer between
    // families.
    u32 family;
    u32 family_queues;
    b32 family_sparse;
    u32 family_timestamp_bits;
    // 4 for a discrete adapter, 3 integrated, 2 virtual, 1 CPU, 0 for another type. The highest
    // wins in choose_physical_device, and fill_adapter warns below 2.
    u32 rank;
    u8 uuid[VK_UUID_SIZE];
};

// Fills c when pd has everything the layer cannot do without; false otherwise.
static bool usable(VkPhysicalDevice pd, Candidate *c)
{
    c->pd = pd;
    vkGetPhysicalDeviceProperties(pd, &c->props);
    // Checked before the feature query, because the Vulkan 1.3 feature structure chained below
    // means nothing to an older device.
    if (c->props.apiVersion < VK_API_VERSION_1_3) return false;

    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    f12.pNext = &f13;
    VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12};
    vkGetPhysicalDeviceFeatures2(pd, &f);
    // The same features are switched on without a further test in create_device. One that is added
    // there as required belongs in this list too, or device creation fails on an adapter that was
    // judged usable.
    if (!f13.dynamicRendering || !f13.synchronization2 || !f12.timelineSemaphore ||
        !f12.runtimeDescriptorArray || !f12.descriptorBindingPartiallyBound ||
        !f12.descriptorBindingSampledImageUpdateAfterBind ||
        !f12.descriptorBindingUpdateUnusedWhilePending ||
        !f12.shaderSampledImageArrayNonUniformIndexing) {
        return false;
    }

    u32 nf = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &nf, nullptr);
    VkQueueFamilyProperties fam[32];
    // fam holds 32 entries. The second call takes nf as the room available, so the cap keeps the
    // driver from writing past the array.
    if (nf > 32) nf = 32;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &nf, fam);
    c->family = UINT32_MAX;
    for (u32 i = 0; i < nf; i++) {
        VkQueueFlags need = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        // timestampValidBits of 0 means the family cannot write timestamps. Refusing it here keeps
        // the timer pools usable and makes sure that the mask in gpu_init is built from at least
        // one bit.
        if ((fam[i].queueFlags & need) == need && fam[i].timestampValidBits > 0) {
            c->family = i;
            c->family_queues = fam[i].queueCount;
            c->family_sparse = (fam[i].queueFlags & VK_QUEUE_SPARSE_BINDING_BIT) != 0;
            c->family_timestamp_bits = fam[i].timestampValidBits;
            break;
        }
    }
    if (c->family == UINT32_MAX) return false;

    // The UUID comes through the extended query, as the plain properties read above do not hold
    // it. choose_physical_device compares it with the one in the XR binding.
    VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
    vkGetPhysicalDeviceProperties2(pd, &p2);
    memcpy(c->uuid, id.deviceUUID, VK_UUID_SIZE);

    switch (c->props.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: c->rank = 4; break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: c->rank = 3; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: c->rank = 2; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: c->rank = 1; break;
    default: c->rank = 0; break;
    }
    return true;
}

static void uuid_text(const u8 *uuid, char *out)
{
    static const char hex[] = "0123456789abcdef";
    // Writes the 8-4-4-4-12 form: 32 hex digits, 4 dashes and the terminator, 37 bytes in all, so
    // out must have room for that; the caller gives 40. The dashes go in before bytes 4, 6, 8 and
    // 10.
    u32 o = 0;
    for (u32 i = 0; i < 16; i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        out[o++] = hex[uuid[i] >> 4];
        out[o++] = hex[uuid[i] & 15];
    }
    out[o] = 0;
}

// Picks the device: the XR runtime's by UUID when bound, else the best-ranked usable one.
static VkResult choose_physical_device(VulkanDevice *d, Candidate *out)
{
    u32 n = 0;
    VkResult r = vkEnumeratePhysicalDevices(d->instance, &n, nullptr);
    if (r != VK_SUCCESS) return r;
    if (n == 0) return VK_ERROR_FEATURE_NOT_PRESENT;
    VkPhysicalDevice list[16];
    // list holds 16 entries. When more adapters exist, the capped second call returns
    // VK_INCOMPLETE with the first 16 filled in, which is why that result is accepted below.
    if (n > 16) n = 16;
    r = vkEnumeratePhysicalDevices(d->instance, &n, list);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) return r;

    Candidate best{};
    bool have = false;
    // An XR runtime can present only from its own adapter, so the UUID match overrides the rank:
    // an integrated adapter is taken over a discrete one if it carries the UUID. It must still
    // pass usable.
    if (d->xr_binding) {
        for (u32 i = 0; i < n && !have; i++) {
            Candidate c{};
            if (usable(list[i], &c) && memcmp(c.uuid, d->xr_binding->device_uuid, 16) == 0) {
                best = c;
                have = true;
            }
        }
        if (!have) {
            char text[40];
            uuid_text(d->xr_binding->device_uuid, text);
            JX_LOG_ERROR("gpu",
                         "Vulkan: the XR runtime's adapter (uuid %) is not present; the device is "
                         "made without XR",
                         text);
            // Dropping the binding makes create_device take the plain vkCreateDevice path instead
            // of the XR hook. The instance exists by now and is kept, even if the hook made it.
            d->xr_binding = nullptr;
        }
    }
    // Skipped when the XR search has set have. Otherwise the first usable adapter becomes the one
    // to beat, and a later one replaces it on a strictly higher rank. With ranks 3, 4, 4 the
    // second adapter wins; on a tie the earlier one stays.
    for (u32 i = 0; i < n && !have; i++) {
        Candidate c{};
        if (usable(list[i], &c)) {
            best = c;
            have = true;
            for (u32 j = i + 1; j < n; j++) {
                Candidate o{};
                if (usable(list[j], &o) && o.rank > best.rank) best = o;
            }
        }
    }
    if (!have) return VK_ERROR_FEATURE_NOT_PRESENT;
    *out = best;
    return VK_SUCCESS;
}

static void fill_adapter(VulkanDevice *d, const Candidate *c)
{
    GpuAdapterInfo *a = &d->adapter;
    if (c->rank < 2) JX_LOG_WARN("gpu", "Vulkan: no high-performance adapter, using default");
    copy_trimmed(a->name, sizeof a->name, c->props.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE);
    JX_LOG_INFO("gpu", "Vulkan: adapter %", a->name);
    a->vendor_id = c->props.vendorID;
    a->device_id = c->props.deviceID;
    copy_trimmed(a->vendor, sizeof a->vendor, vendor_name(a->vendor_id), 32);
    switch (c->props.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_CPU: a->kind = GPU_ADAPTER_SOFTWARE; break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: a->kind = GPU_ADAPTER_INTEGRATED; break;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: a->kind = GPU_ADAPTER_DISCRETE; break;
    default: a->kind = 0; break;
    }
    VkPhysicalDeviceMemoryProperties mem;
    vkGetPhysicalDeviceMemoryProperties(c->pd, &mem);
    for (u32 i = 0; i < mem.memoryHeapCount; i++) {
        if (mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            // Sums the device-local heaps, starting from the zero that calloc left in the state. A
            // device with heaps of 8 GB and 256 MB, both device-local, reports the two together.
            a->video_memory += mem.memoryHeaps[i].size;
        }
    }
    // NVIDIA packs 10.8.8.6 bits; everyone else uses the Vulkan version layout.
    u32 v = c->props.driverVersion;
    u32 parts[4];
    if (a->vendor_id == 0x10DE) {
        parts[0] = v >> 22, parts[1] = (v >> 14) & 0xFF, parts[2] = (v >> 6) & 0xFF,
        parts[3] = v & 0x3F;
    } else {
        parts[0] = VK_API_VERSION_MAJOR(v), parts[1] = VK_API_VERSION_MINOR(v),
        parts[2] = VK_API_VERSION_PATCH(v), parts[3] = 0;
    }
    fmt_buf(a->driver, sizeof a->driver, "%.%.%.%", parts[0], parts[1], parts[2], parts[3]);
    d->vendor_id = a->vendor_id;
    d->device_id = a->device_id;
    // The raw number is kept beside the printed text, together with the ids and the pipeline cache
    // UUID.
    d->driver_version = v;
    memcpy(d->pipeline_cache_uuid, c->props.pipelineCacheUUID, VK_UUID_SIZE);
    memcpy(d->device_uuid, c->uuid, VK_UUID_SIZE);
    d->api_version = c->props.apiVersion;
    d->limits = c->props.limits;
}

static bool format_filters(VkPhysicalDevice pd, VkFormat f)
{
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(pd, f, &p);
    return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
}

// The position in this table is the index into d->depth_linear_filter, so reordering it changes
// what each entry of that array stands for.
static const VkFormat k_depth_formats[4] = {
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D16_UNORM,
    VK_FORMAT_D24_UNORM_S8_UINT,
    VK_FORMAT_D32_SFLOAT_S8_UINT,
};

// What the adapter offers, carried from probe_capabilities to create_device. A feature found here
// is not yet in use: some need further conditions, and the flags in VulkanDevice hold the outcome.
struct Optional {
    b32 push_descriptor, host_import, robustness2, shading_rate;
    VkPhysicalDeviceFeatures core;
    VkPhysicalDeviceRobustness2FeaturesEXT robust;
    b32 multiview;
    b32 viewport_index;  // a vertex stage may pick its viewport (one pass over several cascades)
};

// Capability probes: none of them can fail creation.
static void probe_capabilities(VulkanDevice *d, const Candidate *c, Optional *o)
{
    VkPhysicalDevice pd = c->pd;
    u32 n = 0;
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr);
    // Allocates at least one element, so the pointer is valid for the second call even when the
    // device lists no extensions.
    VkExtensionProperties *ext = (VkExtensionProperties *)calloc(n ? n : 1, sizeof *ext);
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, ext);
    o->push_descriptor = has_extension(ext, n, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
    o->host_import = has_extension(ext, n, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
    o->robustness2 = has_extension(ext, n, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    o->shading_rate = has_extension(ext, n, VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME);
    free(ext);

    // Zeroed apart from its type, so nullDescriptor reads as false when the structure is left out
    // of the query.
    o->robust = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceFragmentShadingRateFeaturesKHR fsr{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR};
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan11Features f11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &f12};
    VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f11};
    // tail points at the last pNext of the chain, so each optional structure is appended whether
    // or not the one before it was. A structure may be chained only if its extension is supported.
    // With both present the order is f, f11, f12, robust, fsr.
    void **tail = &f12.pNext;
    if (o->robustness2) *tail = &o->robust, tail = &o->robust.pNext;
    if (o->shading_rate) *tail = &fsr, tail = &fsr.pNext;
    vkGetPhysicalDeviceFeatures2(pd, &f);
    o->core = f.features;
    o->multiview = f11.multiview;
    o->viewport_index = f12.shaderOutputViewportIndex;
    // robust lives on in the caller's Optional, while its pNext may point at fsr, which is local
    // to this function. Clearing it leaves no dangling pointer behind.
    o->robust.pNext = nullptr;

    VkPhysicalDeviceVulkan11Properties p11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
    VkPhysicalDeviceMaintenance4Properties m4{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
    VkPhysicalDeviceFragmentShadingRatePropertiesKHR fsrp{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_PROPERTIES_KHR};
    p11.pNext = &m4;
    if (o->shading_rate) m4.pNext = &fsrp;
    VkPhysicalDeviceProperties2 p{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &p11};
    vkGetPhysicalDeviceProperties2(pd, &p);

    // One flag for the one-, two- and four-channel float formats: a single format that cannot be
    // filtered linearly turns it off.
    d->float32_filtering = format_filters(pd, VK_FORMAT_R32_SFLOAT) &&
                           format_filters(pd, VK_FORMAT_R32G32_SFLOAT) &&
                           format_filters(pd, VK_FORMAT_R32G32B32A32_SFLOAT);
    for (u32 i = 0; i < 4; i++) d->depth_linear_filter[i] = format_filters(pd, k_depth_formats[i]);
    // Needs both core features and a queue family that can bind sparse memory; a device may have
    // the features while the chosen family lacks the queue flag.
    d->sparse_buffers = o->core.sparseBinding && o->core.sparseResidencyBuffer && c->family_sparse;
    d->host_memory_import = o->host_import;
    // Properties of the optional extensions, in one query.
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT hp{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
    VkPhysicalDevicePushDescriptorPropertiesKHR pp{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 optional{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    // Same appending as above. If neither extension is present the chain stays empty, the query
    // does no harm, and the values below fall to 0.
    void **next = &optional.pNext;
    if (o->host_import) *next = &hp, next = &hp.pNext;
    if (o->push_descriptor) *next = &pp, next = &pp.pNext;
    vkGetPhysicalDeviceProperties2(pd, &optional);
    d->host_import_align = o->host_import ? hp.minImportedHostPointerAlignment : 0;
    d->max_push_descriptors = o->push_descriptor ? pp.maxPushDescriptors : 0;
    d->push_descriptors = o->push_descriptor;
    // The extension alone is not enough: nullDescriptor is a separate feature inside it that a
    // driver may leave off.
    d->null_descriptor = o->robustness2 && o->robust.nullDescriptor;
    d->multiview = o->multiview;
    d->bc_textures = o->core.textureCompressionBC;
    // The smaller of the largest memory allocation and the largest buffer. A maxBufferSize of 0 is
    // taken as not reported and ignored. With 4 GB per allocation and 2 GB per buffer the result
    // is 2 GB; gpu_init also caps the upload ring with it.
    d->max_resource_size = p11.maxMemoryAllocationSize;
    if (m4.maxBufferSize && m4.maxBufferSize < d->max_resource_size) {
        d->max_resource_size = m4.maxBufferSize;
    }
    const VkPhysicalDeviceLimits &l = c->props.limits;
    // Two tiers, with no values between. Both limits must reach 64: 128 storage buffers with 48
    // storage images still gives 8.
    d->max_storage_bindings =
        (l.maxPerStageDescriptorStorageBuffers >= 64 && l.maxPerStageDescriptorStorageImages >= 64)
            ? 64
            : 8;
    // Again all or nothing: a device that allows 3 views gets 1, not 3.
    d->max_view_count = (o->multiview && p11.maxMultiviewViewCount >= 4) ? 4 : 1;
    // fsr and fsrp are filled only when the extension is there, so o->shading_rate is tested
    // first. A maximum texel size of 0 means that shading rate attachments are not available,
    // whatever the feature bit says.
    if (o->shading_rate && fsr.attachmentFragmentShadingRate &&
        fsrp.maxFragmentShadingRateAttachmentTexelSize.width > 0) {
        d->shading_rate = 1;
        d->shading_rate_tile = fsrp.minFragmentShadingRateAttachmentTexelSize.width;
        d->shading_rate_additional = fsrp.maxFragmentShadingRateAttachmentTexelSize.width > 2 ? 1 : 0;
    }
    JX_LOG_INFO("gpu", "vulkan: sparse buffers % (growable gpu buffers: %), host memory import: %",
                d->sparse_buffers ? "yes" : "no", d->sparse_buffers ? "sparse" : "fallback",
                d->host_memory_import ? "yes" : "fallback");
}

// ---- Creation. ----

static u32 clamp_latency(u32 v) { return (v >= 1 && v <= 3) ? v : 3; }
// Zero counts as not set: 0 gives 8, 5 stays 5, 40 gives 16.
static u32 clamp_anisotropy(u32 v) { return v == 0 ? 8 : (v > 16 ? 16 : v); }

static VkResult create_instance(VulkanDevice *d)
{
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "quorvane";
    app.pEngineName = "jx";
    app.apiVersion = VK_API_VERSION_1_3;
    // The version is only ever raised: an XR runtime that asks for less than 1.3 still gets 1.3,
    // which the rest of the device relies on.
    if (d->xr_binding && d->xr_binding->min_api_version > app.apiVersion) {
        app.apiVersion = d->xr_binding->min_api_version;
    }

    char mode[16] = {};
    os_getenv("JX_GPU_VALIDATION", mode, sizeof mode);
    bool validate = strcmp(mode, "1") == 0 || strcmp(mode, "sync") == 0;
    bool sync = strcmp(mode, "sync") == 0;
    // Settled before the layer is looked up, so the state check stays on when the layer turns out
    // not to be installed. "check" sets this flag without asking for the layer at all.
    d->state_check = validate || strcmp(mode, "check") == 0;
    if (mode[0] && !d->state_check && strcmp(mode, "0") != 0) {
        JX_LOG_WARN("gpu", "JX_GPU_VALIDATION: '%' is not 0, check, 1 or sync; validation off", mode);
    }
    const char *layers[1];
    u32 layer_count = 0;
    if (validate) {
        if (has_instance_layer(k_validation_layer)) {
            layers[layer_count++] = k_validation_layer;
        } else {
            JX_LOG_WARN("gpu", "vulkan: % is not installed; validation off", k_validation_layer);
            validate = false;
        }
    }
    // The window may add up to 16 names and debug utils one more, so 24 leaves room. An extension
    // added below has to stay within that.
    const char *exts[24];
    u32 ext_count = 0;
    if (d->window) {
        ext_count = vulkan_window_instance_extensions(d->window, exts, 16);
        if (!ext_count) {
            JX_LOG_ERROR("gpu", "Vulkan: SDL_Vulkan_GetInstanceExtensions failed (was the window made with "
                                "SDL_WINDOW_VULKAN?)");
            return VK_ERROR_EXTENSION_NOT_PRESENT;
        }
    }
    // The layer is asked only when it will be enabled, since its extensions exist only with it.
    // The instance is asked either way, so messages can be received without validation too.
    bool debug = has_instance_extension(nullptr, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) ||
                 (validate && has_instance_extension(k_validation_layer,
                                                     VK_EXT_DEBUG_UTILS_EXTENSION_NAME));
    if (debug) exts[ext_count++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;

    VkDebugUtilsMessengerCreateInfoEXT msg{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    msg.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    msg.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    msg.pfnUserCallback = on_validation;

    VkValidationFeatureEnableEXT enables[] = {
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;

    VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ci.pApplicationInfo = &app;
    ci.enabledLayerCount = layer_count;
    ci.ppEnabledLayerNames = layers;
    ci.enabledExtensionCount = ext_count;
    ci.ppEnabledExtensionNames = exts;
    // Chained here, the messenger settings also cover vkCreateInstance and vkDestroyInstance,
    // during which no messenger object can exist.
    if (debug) ci.pNext = &msg;
    // Synchronization validation hangs behind msg, so it takes effect only when debug utils is
    // available to carry it.
    if (debug && validate && sync) msg.pNext = &features;

    VkResult r;
    // The runtime creates the instance from ci, so it can add the extensions it needs. Its result
    // is treated exactly like that of vkCreateInstance.
    if (d->xr_binding && d->xr_binding->create_instance) {
        r = (VkResult)d->xr_binding->create_instance(d->xr_binding->user, &ci, &d->instance);
    } else {
        r = vkCreateInstance(&ci, nullptr, &d->instance);
    }
    if (r != VK_SUCCESS) {
        // A failed call may leave the handle undefined. Null tells gpu_shutdown that there is no
        // instance to destroy.
        d->instance = VK_NULL_HANDLE;
        return r;
    }
    if (debug) {
        // Extension functions have to be looked up through the instance. Without the entry point
        // creation goes on and d->messenger stays null, which gpu_shutdown checks.
        auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(
            d->instance, "vkCreateDebugUtilsMessengerEXT");
        // The validation features are valid only in the chain of the instance, so they are taken
        // off before msg is used to make the messenger itself.
        msg.pNext = nullptr;
        if (create) create(d->instance, &msg, nullptr, &d->messenger);
    }
    return VK_SUCCESS;
}

static VkResult create_device(VulkanDevice *d, const Candidate *c, const Optional *o)
{
    f32 priorities[2] = {1.0f, 1.0f};
    VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    q.queueFamilyIndex = c->family;
    // Asks for a second queue when the family has one, so copies can run beside the frame.
    // priorities has two entries to match; raising the count means extending it.
    q.queueCount = c->family_queues >= 2 ? 2 : 1;
    q.pQueuePriorities = priorities;

    // Starts with everything off and turns on the listed features as far as the adapter has them.
    // Enabling an unsupported one makes vkCreateDevice fail, so a new entry should be copied from
    // o->core in the same way.
    VkPhysicalDeviceFeatures core{};
    core.samplerAnisotropy = o->core.samplerAnisotropy;
    core.fillModeNonSolid = o->core.fillModeNonSolid;
    core.independentBlend = o->core.independentBlend;
    core.depthClamp = o->core.depthClamp;
    core.multiViewport = o->core.multiViewport;
    core.textureCompressionBC = o->core.textureCompressionBC;
    core.imageCubeArray = o->core.imageCubeArray;
    core.shaderStorageImageWriteWithoutFormat = o->core.shaderStorageImageWriteWithoutFormat;
    core.drawIndirectFirstInstance = o->core.drawIndirectFirstInstance;
    core.fragmentStoresAndAtomics = o->core.fragmentStoresAndAtomics;
    core.vertexPipelineStoresAndAtomics = o->core.vertexPipelineStoresAndAtomics;
    if (d->sparse_buffers) {
        core.sparseBinding = VK_TRUE;
        core.sparseResidencyBuffer = VK_TRUE;
    }

    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    f13.dynamicRendering = VK_TRUE;
    f13.synchronization2 = VK_TRUE;
    f13.maintenance4 = VK_TRUE;  // glslc writes LocalSizeId for Vulkan 1.3 compute shaders
    VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
    // hostQueryReset here and maintenance4 above are not among the features that usable tests;
    // Vulkan 1.3 obliges a device to support both. create_timestamps depends on the former.
    f12.timelineSemaphore = VK_TRUE;
    f12.hostQueryReset = VK_TRUE;
    f12.runtimeDescriptorArray = VK_TRUE;
    f12.descriptorBindingPartiallyBound = VK_TRUE;
    f12.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
    f12.descriptorBindingUpdateUnusedWhilePending = VK_TRUE;
    f12.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
    f12.shaderOutputViewportIndex = o->viewport_index;
    VkPhysicalDeviceVulkan11Features f11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &f12};
    f11.multiview = o->multiview;
    VkPhysicalDeviceRobustness2FeaturesEXT robust{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    robust.nullDescriptor = VK_TRUE;
    // Optional structures go in at the head of what follows f13. With both present the chain is
    // f11, f12, f13, rate, robust: rate takes over the old f13.pNext before it replaces it.
    if (d->null_descriptor) f13.pNext = &robust;
    VkPhysicalDeviceFragmentShadingRateFeaturesKHR rate{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR};
    rate.attachmentFragmentShadingRate = VK_TRUE;
    if (d->shading_rate) {
        rate.pNext = f13.pNext;
        f13.pNext = &rate;
    }

    // At most five names are added below. Each test is the same flag that decides on the feature
    // structure, so a feature is not enabled without its extension.
    const char *exts[6];
    u32 ext_count = 0;
    if (d->window) exts[ext_count++] = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    if (d->push_descriptors) exts[ext_count++] = VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME;
    if (d->host_memory_import) exts[ext_count++] = VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME;
    if (d->null_descriptor) exts[ext_count++] = VK_EXT_ROBUSTNESS_2_EXTENSION_NAME;
    if (d->shading_rate) exts[ext_count++] = VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME;

    VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &f11};
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &q;
    ci.enabledExtensionCount = ext_count;
    ci.ppEnabledExtensionNames = exts;
    // Allowed because the chain holds no VkPhysicalDeviceFeatures2; Vulkan forbids giving the core
    // features in both places.
    ci.pEnabledFeatures = &core;

    VkResult r;
    if (d->xr_binding && d->xr_binding->create_device) {
        r = (VkResult)d->xr_binding->create_device(d->xr_binding->user, d->instance, c->pd, &ci,
                                                   &d->device);
    } else {
        r = vkCreateDevice(c->pd, &ci, nullptr, &d->device);
    }
    if (r != VK_SUCCESS) {
        // Null keeps gpu_shutdown out of its device section after a failed creation.
        d->device = VK_NULL_HANDLE;
        return r;
    }
    d->physical_device = c->pd;
    d->queue_family = c->family;
    vkGetDeviceQueue(d->device, c->family, 0, &d->queue);
    // With one queue both names refer to the same VkQueue, so code that submits from several
    // threads must not assume that the two are independent.
    d->copy_queue = d->queue;
    if (q.queueCount == 2) vkGetDeviceQueue(d->device, c->family, 1, &d->copy_queue);
    if (d->shading_rate) {
        d->set_shading_rate =
            (PFN_vkCmdSetFragmentShadingRateKHR)vkGetDeviceProcAddr(d->device, "vkCmdSetFragmentShadingRateKHR");
        // Without the command the capability is withdrawn, so code that sees shading_rate set can
        // call set_shading_rate without a null test.
        if (!d->set_shading_rate) d->shading_rate = 0;
    }
    return VK_SUCCESS;
}

static VkResult create_bindless_layout(VulkanDevice *d)
{
    // Update-after-bind lets a slot be written while the set is bound; partially bound lets slots
    // stay empty as long as no shader reads them; the last flag allows writing a slot that pending
    // work does not use. Together they let textures come and go without a new set.
    VkDescriptorBindingFlags flags = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                                     VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                                     VK_DESCRIPTOR_BINDING_UPDATE_UNUSED_WHILE_PENDING_BIT;
    VkDescriptorSetLayoutBindingFlagsCreateInfo bf{
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    bf.bindingCount = 1;
    bf.pBindingFlags = &flags;
    VkDescriptorSetLayoutBinding b{};
    b.binding = 0;
    b.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    b.descriptorCount = d->bindless_capacity;
    b.stageFlags = VK_SHADER_STAGE_ALL;
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, &bf};
    // Must go together with the matching flag in create_bindless_pool: a layout made this way can
    // be allocated only from an update-after-bind pool.
    ci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    ci.bindingCount = 1;
    ci.pBindings = &b;
    return vkCreateDescriptorSetLayout(d->device, &ci, nullptr, &d->bindless_layout);
}

static VkResult create_bindless_pool(VulkanDevice *d)
{
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, d->bindless_capacity};
    VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    ci.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    // Room for the single set and its full capacity. The set is not freed by itself; it goes when
    // gpu_shutdown destroys the pool.
    ci.maxSets = 1;
    ci.poolSizeCount = 1;
    ci.pPoolSizes = &size;
    return vkCreateDescriptorPool(d->device, &ci, nullptr, &d->bindless_pool);
}

static VkResult allocate_bindless_set(VulkanDevice *d)
{
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = d->bindless_pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &d->bindless_layout;
    return vkAllocateDescriptorSets(d->device, &ai, &d->bindless_set);
}

static VkResult create_timeline(VulkanDevice *d, VkSemaphore *out)
{
    // initialValue stays 0, so the semaphore starts at 0. lost_queues_idle reads a counter of 0 as
    // nothing to wait for.
    VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo ci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
    return vkCreateSemaphore(d->device, &ci, nullptr, out);
}

static VkResult create_timestamps(VulkanDevice *d, u32 count, VkQueryPool *out)
{
    VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    ci.queryType = VK_QUERY_TYPE_TIMESTAMP;
    ci.queryCount = count;
    VkResult r = vkCreateQueryPool(d->device, &ci, nullptr, out);
    // Queries are undefined until they are reset. Doing it from the host avoids a command buffer
    // at this early stage and needs hostQueryReset, enabled in create_device.
    if (r == VK_SUCCESS) vkResetQueryPool(d->device, *out, 0, count);
    return r;
}

static const char *k_pool_names[5] = {"gpu: buffers", "gpu: pipelines", "gpu: compute_pipelines",
                                      "gpu: textures", "gpu: render_targets"};

static Allocator *pool_allocator(VulkanDevice *d, u32 i, u64 item_size, u32 capacity)
{
    // Address space for twice the block of a full pool, plus 1 MB. The index i ties arena,
    // allocator and name together, so every pool needs its own, from 0 to 4; gpu_shutdown destroys
    // these five arenas.
    u64 reserve = handle_array_block_size(capacity, item_size) * 2 + JX_MB(1);
    d->pool_arenas[i] = arena_create(reserve, 0, __FILE__, __LINE__);
    arena_set_name(d->pool_arenas[i], k_pool_names[i]);
    return arena_allocator(&d->pool_allocators[i], d->pool_arenas[i]);
}

template <typename T>
static void make_pool(VulkanDevice *d, HandleArray<T> *a, u32 i, u32 capacity)
{
    handle_array_init(a, pool_allocator(d, i, sizeof(T), capacity), 8, capacity);
}

void *gpu_init(const GpuInitDesc *desc)
{
    // The new description is ignored here, even if it differs from the one the device was made
    // with.
    if (g_gpu) {
        JX_LOG_ERROR("gpu", "gpu_init: a device exists already; kept");
        return g_gpu;
    }
    // A null description acts as one full of zeros, and zero selects the default of each size
    // below, such as 2048 buffers or a 64 MB upload ring. It also means no window, so the device
    // is headless.
    GpuInitDesc zero{};
    if (!desc) desc = &zero;

    // 1: the state, published at once so gpu_shutdown can clean up a half-made device.
    VulkanDevice *d = (VulkanDevice *)calloc(1, sizeof(VulkanDevice));
    JX_ASSERTF(d, "assert triggered: gpu_init: out of memory for the device state");
    g_gpu = d;
    d->max_anisotropy = clamp_anisotropy(desc->max_anisotropy);
    // Values from 1 to 3 are kept; anything else becomes 3, so 0 gives 3 and so does 7.
    d->max_frame_latency = clamp_latency(desc->max_frame_latency);

    // 2: bookkeeping and what the host asked for.
    d->general = arena_create(JX_MB(8), JX_KB(256), __FILE__, __LINE__);
    arena_set_name(d->general, "gpu: general");
    arena_allocator(&d->general_allocator, d->general);
    d->window = desc->window;
    d->width = desc->width;
    d->height = desc->height;
    d->vsync = desc->vsync ? 1 : 0;
    d->headless = desc->window == 0;
    d->present_interval = 1;
    d->frame_index = 1;
    d->upload_ring_size = desc->upload_ring_size ? desc->upload_ring_size : JX_MB(64);
    // Just the pointer is kept, so the binding must stay valid while the device uses it. A binding
    // of another kind is ignored without an error.
    if (desc->xr_binding && desc->xr_binding->kind == GPU_XR_BINDING_VULKAN) {
        d->xr_binding = desc->xr_binding;
    }

    // 3: the instance.
    VK_STEP("vkCreateInstance", create_instance(d));

    // 4: the adapter.
    Candidate c{};
    VK_STEP("a Vulkan 1.3 device with descriptor indexing", choose_physical_device(d, &c));
    fill_adapter(d, &c);
    // For other adapters frame_wait_ms stays 0, which lost_queues_idle reads as
    // GPU_FRAME_WAIT_DEFAULT_MS.
    if (d->adapter.kind == GPU_ADAPTER_SOFTWARE) d->frame_wait_ms = GPU_FRAME_WAIT_CPU_MS;

    // 5.
    copy_trimmed(d->adapter.backend, sizeof d->adapter.backend, "vulkan", 16);

    // 6-8: capabilities, then the device and its queues.
    Optional o{};
    // Must run before create_device, which reads the flags set here to decide on features and
    // extensions.
    probe_capabilities(d, &c, &o);
    VK_STEP("vkCreateDevice", create_device(d, &c, &o));

    // The upload ring cannot pass the largest allocation the device makes.
    if (d->max_resource_size && d->upload_ring_size > d->max_resource_size) {
        d->upload_ring_size = d->max_resource_size;
    }

    // 15: the bindless set and its free-slot stack.
    u32 textures = desc->max_textures ? desc->max_textures : 16384;
    u32 targets = desc->max_render_targets ? desc->max_render_targets : 256;
    // Summed in 64 bits so large requests cannot wrap. The defaults give 16384 + 12 * 256 = 19456
    // slots, raised to GPU_BINDLESS_MIN if that is larger.
    u64 want = (u64)textures + 12ull * targets;
    if (want < GPU_BINDLESS_MIN) want = GPU_BINDLESS_MIN;
    VkPhysicalDeviceVulkan12Properties p12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &p12};
    vkGetPhysicalDeviceProperties2(d->physical_device, &p2);
    // The binding is visible to all stages, so both the limit per set and the limit per stage
    // apply. The device limit has the last word: it can push the capacity below GPU_BINDLESS_MIN.
    u64 limit = p12.maxDescriptorSetUpdateAfterBindSampledImages;
    if (p12.maxPerStageDescriptorUpdateAfterBindSampledImages < limit) {
        limit = p12.maxPerStageDescriptorUpdateAfterBindSampledImages;
    }
    d->bindless_capacity = (u32)(want < limit ? want : limit);
    VK_STEP("vkCreateDescriptorSetLayout (bindless)", create_bindless_layout(d));
    VK_STEP("vkCreateDescriptorPool (bindless)", create_bindless_pool(d));
    VK_STEP("vkAllocateDescriptorSets (bindless)", allocate_bindless_set(d));
    d->bindless_free =
        (u32 *)arena_alloc(d->general, (u64)d->bindless_capacity * 4, 16, 0);
    // Filled in descending order, so the top of the stack is slot 0. With a capacity of 4 it holds
    // 3, 2, 1, 0, and taking from the end hands out 0 first.
    for (u32 i = 0; i < d->bindless_capacity; i++) d->bindless_free[i] = d->bindless_capacity - 1 - i;
    d->bindless_free_count = d->bindless_capacity;
    vulkan_bindless_clear();

    // The five fixed samplers, immutable in every pipeline layout.
    if (!vulkan_samplers_init()) {
        gpu_shutdown();
        return nullptr;
    }

    // 17: the pipeline cache file and the compile pool (which starts on first use).
    vulkan_pipeline_cache_init();

    // 16: handle pools.
    make_pool(d, &d->buffers, 0, desc->max_buffers ? desc->max_buffers : 2048);
    make_pool(d, &d->pipelines, 1, desc->max_pipelines ? desc->max_pipelines : 256);
    make_pool(d, &d->compute_pipelines, 2,
              desc->max_compute_pipelines ? desc->max_compute_pipelines : 256);
    make_pool(d, &d->textures, 3, textures);
    make_pool(d, &d->render_targets, 4, targets);
    // The timers live in the general arena, not in one of the five pool arenas, so that arena has
    // to outlive them in gpu_shutdown.
    handle_array_init(&d->timers, &d->general_allocator, 64, 64);

    // 11-12: the fences and the frame slots' command lists.
    VK_STEP("vkCreateSemaphore (frame fence)", create_timeline(d, &d->frame_sem));
    VK_STEP("vkCreateSemaphore (copy fence)", create_timeline(d, &d->copy_sem));
    for (u32 i = 0; i < GPU_FRAME_SLOTS; i++) {
        d->slots[i].frame = vulkan_acquire_allocator(VULKAN_LIST_DIRECT);
        // A missing pool is the sign of failure here, since the call returns the allocator by
        // value and gives no result code.
        if (!d->slots[i].frame.pool) return init_fail("vkCreateCommandPool", VK_ERROR_OUT_OF_HOST_MEMORY);
        u64 cap = desc->max_frame_releases ? desc->max_frame_releases : 512;
        // An upper bound on address space, computed in 64 bits. With the defaults it is 2048 + 2 *
        // 16384 + 8 * 256 + 32 * 512 = 53248 releases, times their size, times 4. The list itself
        // starts with room for cap entries.
        u64 reserve = ((u64)(desc->max_buffers ? desc->max_buffers : 2048) + 2ull * textures +
                       8ull * targets + 32ull * cap) *
                      sizeof(VulkanRelease) * 4;
        VulkanReleaseList *rl = &d->slots[i].releases;
        rl->arena = arena_create(reserve, 0, __FILE__, __LINE__);
        arena_set_name(rl->arena, "gpu: frame_staging");
        rl->capacity = (u32)cap;
        rl->items = (VulkanRelease *)arena_alloc(rl->arena, cap * sizeof(VulkanRelease), 16, 1);
    }
    d->max_pending_uploads = desc->max_pending_uploads ? desc->max_pending_uploads : 512;
    d->upload_arena = arena_create(JX_MB(64), 0, __FILE__, __LINE__);
    arena_set_name(d->upload_arena, "gpu: pending_uploads");
    d->graphics_upload_capacity = 8;
    d->graphics_uploads = (VulkanPendingGraphicsUpload *)arena_alloc(
        d->upload_arena, 8 * sizeof(VulkanPendingGraphicsUpload), 16, 1);
    d->pending_upload_capacity = d->max_pending_uploads;
    d->pending_uploads = (VulkanPendingUpload *)arena_alloc(
        d->upload_arena, (u64)d->max_pending_uploads * sizeof(VulkanPendingUpload), 16, 1);

    // 20: the first uniform block of every slot; uniform offsets are 256-byte aligned.
    if (d->limits.minUniformBufferOffsetAlignment > GPU_UNIFORM_ALIGN) {
        return init_fail("a uniform offset alignment of at most 256 bytes",
                         VK_ERROR_FEATURE_NOT_PRESENT);
    }
    for (u32 i = 0; i < GPU_FRAME_SLOTS; i++) {
        if (!vulkan_make_uniform_block(GPU_UNIFORM_FIRST_BLOCK, &d->slots[i].blocks[0])) {
            return init_fail("the uniform buffer (see the vkAllocateMemory error above)",
                             VK_ERROR_OUT_OF_DEVICE_MEMORY);
        }
        // Set after the block exists, so a failure in this loop leaves a count of 0 and
        // gpu_shutdown does not touch a block that was never made.
        d->slots[i].block_count = 1;
    }
    JX_LOG_INFO("gpu", "Vulkan: uniform chain % per frame to start",
                fmt_bytes(GPU_UNIFORM_FIRST_BLOCK));

    // 21-24: per-frame upload memory and the upload ring.
    d->memory_type_device = UINT32_MAX;
    {
        VkPhysicalDeviceMemoryProperties mem;
        vkGetPhysicalDeviceMemoryProperties(d->physical_device, &mem);
        // UINT32_MAX marks that nothing has been found yet and also ends the loop at the first
        // device-local type.
        for (u32 i = 0; i < mem.memoryTypeCount && d->memory_type_device == UINT32_MAX; i++) {
            if (mem.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) d->memory_type_device = i;
        }
        if (d->memory_type_device == UINT32_MAX) d->memory_type_device = 0;
    }
    if (!vulkan_buffers_init()) {
        gpu_shutdown();
        return nullptr;
    }

    // 25: named timers, 64 per slot, two timestamps each.
    VK_STEP("vkCreateQueryPool (timestamps)", create_timestamps(d, 384 * GPU_QUERY_SPAN, &d->timer_pool));

    // 27: the frame timer, two timestamps per slot.
    VK_STEP("vkCreateQueryPool (frame timer)", create_timestamps(d, 2 * GPU_FRAME_SLOTS * GPU_QUERY_SPAN, &d->frame_timer_pool));
    // With 36 valid bits the mask is 0xFFFFFFFFF. 64 bits are handled apart because shifting a
    // 64-bit value by 64 is undefined. The mask drops the bits of a timestamp that carry no
    // meaning.
    u32 bits = c.family_timestamp_bits;
    d->timestamp_mask = bits >= 64 ? ~0ull : ((1ull << bits) - 1);
    // timestampPeriod is in nanoseconds per tick: a period of 10 gives 0.00001 ms per tick, and
    // the log line below shows 100000000 Hz.
    d->timestamp_ms_per_tick = (f64)d->limits.timestampPeriod / 1e6;

    // 10, 14: the window's surface, swapchain and back buffers.
    if (d->window) VK_STEP("the window's swapchain", vulkan_swapchain_init(d));

    // 28.
    f64 freq = d->limits.timestampPeriod > 0 ? 1e9 / (f64)d->limits.timestampPeriod : 0.0;
    JX_LOG_INFO("gpu", "Vulkan: Timestamp queries initialized (freq=% Hz)", (u64)freq);
    return d;
}

// ---- Shutdown. ----

template <typename T, typename F>
static void leak_walk(HandleArray<T> *a, const char *kind, F label_of, void (*destroy)(T *))
{
    // Null when gpu_init stopped before the array was set up; there is nothing to walk then.
    if (!a->items) return;
    // Reports everything first, in order, before any removal can change positions.
    for (u32 i = 0; i < a->count; i++) {
        vulkan_report_leak(kind, label_of(&a->items[i]), handle_array_handle_at(a, i));
    }
    while (a->count > 0) {
        // Takes the last entry each time and fetches its handle afresh, because count changes with
        // every removal. destroy runs before the removal, while the item can still be reached
        // through its handle.
        Handle h = handle_array_handle_at(a, a->count - 1);
        if (destroy) destroy(handle_array_get(a, h));
        handle_array_remove(a, h);
    }
}

// Kept reachable so leak checks do not count a device left to the process's end (volatile:
// a store nothing reads would be dropped). Each one: a later abandonment (a process that makes
// a device again) must not drop the earlier from reach.
static VulkanDevice *volatile g_abandoned_devices[16] = {};
// Stays in step with the array above. A device beyond the sixteenth is still abandoned, just not
// recorded.
static u32 g_abandoned_count = 0;

// After a loss nothing waits any more; one more bounded wait tells a slow device, which may
// be torn down, from a hung or removed one, which may not.
static bool lost_queues_idle(VulkanDevice *d)
{
    // The caller makes sure that d->device exists. The values are the last ones the counters
    // reached, so waiting for them covers what was submitted against each semaphore.
    VkSemaphore sems[2] = {d->frame_sem, d->copy_sem};
    u64 values[2] = {d->fence_counter, d->copy_counter};
    u32 ms = d->frame_wait_ms ? d->frame_wait_ms : GPU_FRAME_WAIT_DEFAULT_MS;
    for (u32 i = 0; i < 2; i++) {
        // Skips a semaphore that was never made and one with nothing submitted to it.
        if (!sems[i] || !values[i]) continue;
        VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
        wi.semaphoreCount = 1;
        wi.pSemaphores = &sems[i];
        wi.pValues = &values[i];
        // The timeout is in nanoseconds, hence the 64-bit product: 5000 ms is 5000000000 ns,
        // beyond 32 bits. Each semaphore gets the full time, so the two waits together can take
        // twice as long.
        if (vkWaitSemaphores(d->device, &wi, (u64)ms * 1000000ull) != VK_SUCCESS) return false;
    }
    // Reached when both counters have arrived, so little should be left to wait for. It catches
    // work that the semaphores do not track, and an error such as a removed device counts as not
    // idle.
    return vkDeviceWaitIdle(d->device) == VK_SUCCESS;
}

void gpu_shutdown(void)
{
    // Does nothing without a device, so calling it again is harmless. It must run on the main
    // thread and outside a frame. d is kept locally, while g_gpu stays set until the end because
    // the helpers called on the way work on the global device.
    VulkanDevice *d = g_gpu;
    if (!d) return;
    JX_ASSERTF(is_main_thread(), "assert triggered: %", "is_main_thread()");
    JX_ASSERTF(!d->in_frame, "assert triggered: gpu_shutdown: called inside a frame");

    // 3: the compile threads finish their jobs and stop; unsaved cache entries are written.
    vulkan_compile_shutdown();

    // 2: let the queues finish, within the deadline.
    if (d->frame_sem && !d->lost) {
        // Both submits come before the waits, so the counters read below include what they add.
        vulkan_submit_outside_copy();
        vulkan_submit_outside_direct(nullptr);
        const char *reason = "gpu_shutdown: a queue did not go idle";
        // The second wait is skipped when the first fails, so a hung device costs one deadline
        // here and not two.
        if (vulkan_wait_for(d->copy_sem, d->copy_counter, reason)) {
            vulkan_wait_for(d->frame_sem, d->fence_counter, reason);
        }
    }
    // This wait has no time limit, so it is kept for a device that is not lost. lost is read again
    // here because the waits above may have set it.
    if (d->device && !d->lost) vkDeviceWaitIdle(d->device);
    if (d->device && d->lost && !lost_queues_idle(d)) {
        // A device marked lost at the deadline may still be running what it was given:
        // destroying what it uses would crash inside the driver. The process is ending; its
        // objects go with it.
        JX_LOG_WARN("gpu", "gpu_shutdown: the lost device's queues did not go idle; its objects are left "
                           "to the process's end");
        vulkan_test_abandon_gate();
        // Writes nothing to the GPU and frees host memory alone, so it may run while the queues
        // are still busy.
        vulkan_pipeline_cache_shutdown();  // memory only: the queue uses none of it
        if (g_abandoned_count < 16) g_abandoned_devices[g_abandoned_count++] = d;
        // The state and its arenas are deliberately not freed, as the objects are still in use.
        // Clearing the global lets gpu_init make a new device afterwards.
        g_gpu = nullptr;
        return;
    }

    vulkan_depth_resolve_shutdown();
    for (u32 i = 0; i < d->render_targets.count; i++) {
        const VulkanRenderTarget &t = d->render_targets.items[i];
        vulkan_report_leak(t.wraps_xr_images ? "xr render target" : "render target", t.name,
                           handle_array_handle_at(&d->render_targets, i));
    }
    // Ends only because the destroy call takes the entry out of the pool; one that left it in
    // place would loop here forever. The same holds for the loops below over pipelines, textures
    // and buffers.
    while (d->render_targets.count > 0) {
        gpu_destroy_render_target(
            GpuRenderTarget{handle_array_handle_at(&d->render_targets, d->render_targets.count - 1)});
    }
    // No destroy function: a timer has no query pool of its own, as the timestamps are in
    // timer_pool, which is destroyed further down.
    leak_walk(&d->timers, "timer", [](VulkanTimer *t) { return t->name; },
              (void (*)(VulkanTimer *))nullptr);
    for (u32 i = 0; i < d->pipelines.count; i++) {
        vulkan_report_leak("pipeline", d->pipelines.items[i].name, handle_array_handle_at(&d->pipelines, i));
    }
    while (d->pipelines.count > 0) {
        gpu_destroy_pipeline(GpuPipeline{handle_array_handle_at(&d->pipelines, d->pipelines.count - 1)});
    }
    for (u32 i = 0; i < d->compute_pipelines.count; i++) {
        vulkan_report_leak("compute pipeline", d->compute_pipelines.items[i].name,
                           handle_array_handle_at(&d->compute_pipelines, i));
    }
    while (d->compute_pipelines.count > 0) {
        gpu_destroy_compute_pipeline(
            GpuComputePipeline{handle_array_handle_at(&d->compute_pipelines, d->compute_pipelines.count - 1)});
    }
    for (u32 i = 0; i < d->textures.count; i++) {
        vulkan_report_leak("texture", d->textures.items[i].label, handle_array_handle_at(&d->textures, i));
    }
    while (d->textures.count > 0) {
        VulkanTexture *t = &d->textures.items[d->textures.count - 1];
        t->upload_open = 0;  // an upload begun and never ended still goes
        vulkan_destroy_texture(GpuTexture{handle_array_handle_at(&d->textures, d->textures.count - 1)});
    }
    for (u32 i = 0; i < d->buffers.count; i++) {
        vulkan_report_leak("buffer", d->buffers.items[i].label, handle_array_handle_at(&d->buffers, i));
    }
    while (d->buffers.count > 0) {
        gpu_destroy_buffer(GpuBuffer{handle_array_handle_at(&d->buffers, d->buffers.count - 1)});
    }

    if (d->device) {
        // 6-8: what the upload lists, the ring and the slots still hold.
        for (u32 i = 0; i < d->pending_upload_count; i++) {
            VulkanPendingUpload &u = d->pending_uploads[i];
            if (u.has_staging) vulkan_run_release(&u.staging);
            if (u.has_orphan) vulkan_run_release(&u.orphan_image), vulkan_run_release(&u.orphan_memory);
        }
        d->pending_upload_count = 0;
        vulkan_retire_graphics_uploads(UINT64_MAX);
        // Walks from the oldest submission, wrapping the head to 0 after the last slot. It has to
        // stay ahead of the allocator_pools loop, which destroys just the command pools that are
        // idle by then.
        while (d->ring_count > 0) {
            VulkanSubmission &sub = d->ring[d->ring_head];
            vulkan_return_allocator(sub.type, sub.alloc);
            if (sub.has_object) vulkan_run_release(&sub.object);
            d->ring_head = (d->ring_head + 1) % GPU_SUBMISSION_RING;
            d->ring_count--;
        }
        // One submission can sit outside the ring; it holds the same things as a ring entry and is
        // released the same way.
        if (d->ring_spilled) {
            vulkan_return_allocator(d->ring_spill.type, d->ring_spill.alloc);
            if (d->ring_spill.has_object) vulkan_run_release(&d->ring_spill.object);
            d->ring_spilled = 0;
        }
        VulkanOutsideList *lists[2] = {&d->batch_list, &d->copy_list};
        for (VulkanOutsideList *l : lists) {
            // The pool is null when the list has none at the moment, for example on a device that
            // failed early in gpu_init.
            if (l->alloc.pool) vkDestroyCommandPool(d->device, l->alloc.pool, nullptr);
        }
        for (u32 i = 0; i < GPU_FRAME_SLOTS; i++) {
            VulkanFrameSlot *fs = &d->slots[i];
            // items is null for a slot that gpu_init never reached. UINT64_MAX is above any fence
            // value, so no release is held back for a fence.
            if (fs->releases.items) vulkan_drain_releases(i, UINT64_MAX);
            if (fs->frame.pool) vkDestroyCommandPool(d->device, fs->frame.pool, nullptr);
            for (u32 b = 0; b < fs->block_count; b++) vulkan_destroy_uniform_block(&fs->blocks[b]);
            arena_destroy(fs->releases.arena);
        }
        for (VulkanAllocatorPool &p : d->allocator_pools) {
            for (u32 i = 0; i < p.count; i++) vkDestroyCommandPool(d->device, p.idle[i].pool, nullptr);
        }
        vulkan_buffers_shutdown();
        vulkan_texture_heaps_shutdown();
        vulkan_compile_shutdown();  // collects the jobs of pipelines the leak walk destroyed
        vulkan_pipeline_cache_shutdown();
        vulkan_samplers_shutdown();
        // Vulkan requires everything made from a device to be destroyed before the device itself,
        // so new objects need their cleanup above vkDestroyDevice. The null tests are for a
        // gpu_init that failed part of the way.
        if (d->frame_timer_pool) vkDestroyQueryPool(d->device, d->frame_timer_pool, nullptr);
        if (d->timer_pool) vkDestroyQueryPool(d->device, d->timer_pool, nullptr);
        if (d->frame_sem) vkDestroySemaphore(d->device, d->frame_sem, nullptr);
        if (d->copy_sem) vkDestroySemaphore(d->device, d->copy_sem, nullptr);
        vulkan_test_destroy_gate();
        vulkan_swapchain_shutdown(d);
        if (d->bindless_pool) vkDestroyDescriptorPool(d->device, d->bindless_pool, nullptr);
        if (d->bindless_layout) vkDestroyDescriptorSetLayout(d->device, d->bindless_layout, nullptr);
        // One the XR runtime made through the hooks is the application's to destroy too.
        vkDestroyDevice(d->device, nullptr);
    }
    if (d->instance) {
        if (d->messenger) {
            auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(
                d->instance, "vkDestroyDebugUtilsMessengerEXT");
            if (destroy) destroy(d->instance, d->messenger, nullptr);
        }
        // The surface belongs to the instance: it has to go after the swapchain, which was shut
        // down with the device, and before vkDestroyInstance.
        vulkan_surface_shutdown(d);
        vkDestroyInstance(d->instance, nullptr);
    }

    vulkan_frame_blocks_reset();
    vulkan_state_check_reset();
    vulkan_storage_images_reset();
    // The arenas go last because the pools, the upload lists, the timers and the bindless stack
    // lived in them and were read during the steps above.
    for (u32 i = 0; i < 5; i++) arena_destroy(d->pool_arenas[i]);
    arena_destroy(d->upload_arena);
    arena_destroy(d->general);
    // Cleared before the free, so the global never points at freed memory.
    g_gpu = nullptr;
    free(d);
}

GpuAdapterInfo gpu_adapter_info(void)
{
    // Without a device the caller gets a zeroed structure. The result is a copy and stays valid
    // after gpu_shutdown.
    if (!g_gpu) return GpuAdapterInfo{};
    return g_gpu->adapter;
}

u32 vulkan_validation_errors(void) { return g_validation_errors.load(std::memory_order_relaxed); }

// Lets other code add to the same total as the layer's errors, so one check in a test covers both.
void vulkan_count_validation_error(void) { g_validation_errors.fetch_add(1, std::memory_order_relaxed); }

void vulkan_test_fail_step(const char *step, VkResult result)
{
    // Stores the pointer, not the text, so the string must live as long as the hook is set. It
    // stays in force for every later gpu_init until it is changed; a null step turns it off.
    g_fail_step = step;
    g_fail_result = result;
}
