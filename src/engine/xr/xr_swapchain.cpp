// xr_swapchain.cpp: the per-eye colour and depth swapchains (arrays with a layer per view) and
// the one GPU render target made over their images.
#include "engine/xr/xr_state.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

// Picks a swapchain size and formats for the session, creates the colour and optional depth
// swapchains, and has the GPU layer build one render target over their images.
// xr_create_view_swapchains decides size and depth, xr_create_view_target makes one attempt, and
// xr_create_swapchain does the runtime calls for a single swapchain. Results land in XrState: the
// two slots, the view target and the view size. Depth is optional throughout, while a colour
// failure ends the set-up with 0.
#define XR_MAX_SWAPCHAIN_IMAGES 8u
// More formats than any runtime offers; a longer list is read only this far.
#define XR_MAX_SWAPCHAIN_FORMATS 256u

// A failed or empty enumeration leaves count at 0, so it reads as "not offered", the same answer
// as having no session.
i32 xr_swapchain_format_offered(XrState *xr, i64 native_format)
{
    if (!xr || !xr->session || native_format == 0) return 0;
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    u32 count = 0;
    const i64 *formats = xr_read_list<i64>(scratch, XR_MAX_SWAPCHAIN_FORMATS, &count, [&](u32 cap, u32 *n, i64 *out) {
        return xr->fn.xrEnumerateSwapchainFormats(xr->session, cap, n, out);
    });
    i32 found = 0;
    for (u32 i = 0; i < count && !found; i++) found = formats[i] == native_format;
    temp_scope_end(scope);
    return found;
}

// On success the first image_count entries of images are filled and the slot owns the handle. On
// failure the slot is empty and no runtime swapchain is left behind.
i32 xr_create_swapchain(XrState *xr, XrSwapchainSlot *slot, const XrSwapchainCreateInfo *info,
                        GpuXrSwapchainImage *images, u32 max_images)
{
    *slot = XrSwapchainSlot{};
    XrSwapchain handle = XR_NULL_HANDLE;
    // The runtime may use the session's Vulkan queue inside swapchain calls, and Vulkan requires
    // queue access to be externally synchronised. Each such call sits between a 1 and a 0, with
    // the 0 given before the result is checked so that no early return skips it.
    gpu_xr_queue_access(1);
    XrResult r = xr->fn.xrCreateSwapchain(xr->session, info, &handle);
    gpu_xr_queue_access(0);
    // Success with a null handle counts as a failure too; it gets an error code of its own, since
    // r would report success.
    if (XR_FAILED(r) || !handle) {
        xr_report_result(xr, "xrCreateSwapchain", XR_FAILED(r) ? r : XR_ERROR_RUNTIME_FAILURE);
        return 0;
    }
    // From here on every failure must go through drop: the handle is only in this local, so
    // returning without it would leak the swapchain.
    auto drop = [&]() {
        gpu_xr_queue_access(1);
        xr->fn.xrDestroySwapchain(handle);
        gpu_xr_queue_access(0);
        *slot = XrSwapchainSlot{};
    };
    u32 count = 0;
    gpu_xr_queue_access(1);
    r = xr->fn.xrEnumerateSwapchainImages(handle, 0, &count, nullptr);
    gpu_xr_queue_access(0);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrEnumerateSwapchainImages", r);
        drop();
        return 0;
    }
    // Too many images cannot be cut to fit, because the runtime may later hand out any index: with
    // room for 8, a list of 9 is refused whole.
    if (count == 0 || count > max_images) {
        JX_LOG_ERROR("xr", "xr: the swapchain has % images (supported 1..%)", count, max_images);
        drop();
        return 0;
    }
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    auto *vk = (XrSwapchainImageVulkan2KHR *)arena_alloc(scratch, sizeof(XrSwapchainImageVulkan2KHR) * count,
                                                          alignof(XrSwapchainImageVulkan2KHR), 1);
    // OpenXR requires the type of each output structure to be set before the call that fills it.
    for (u32 i = 0; i < count; i++) vk[i].type = XR_TYPE_SWAPCHAIN_IMAGE_VULKAN2_KHR;
    u32 capacity = count;
    gpu_xr_queue_access(1);
    r = xr->fn.xrEnumerateSwapchainImages(handle, capacity, &count,
                                          (XrSwapchainImageBaseHeader *)(void *)vk);
    gpu_xr_queue_access(0);
    // The image list must be the one counted a moment ago, every image a real one.
    if (XR_SUCCEEDED(r) && count != capacity) r = XR_ERROR_RUNTIME_FAILURE;
    for (u32 i = 0; XR_SUCCEEDED(r) && i < count; i++) {
        if (vk[i].image == VK_NULL_HANDLE) r = XR_ERROR_RUNTIME_FAILURE;
    }
    if (XR_FAILED(r)) {
        temp_scope_end(scope);
        xr_report_result(xr, "xrEnumerateSwapchainImages", r);
        drop();
        return 0;
    }
    for (u32 i = 0; i < count; i++) {
        images[i] = GpuXrSwapchainImage{};
        images[i].image = (u64)vk[i].image;
        images[i].width = info->width;
        images[i].height = info->height;
        images[i].layers = info->arraySize;
    }
    temp_scope_end(scope);
    // Stored last, so a slot with a handle always has a complete image list behind it.
    slot->handle = handle;
    slot->image_count = count;
    return 1;
}

// The two formats here must stay the same as those probed in xr_create_view_swapchains and named
// to make_view_target.
static XrSwapchainCreateInfo swapchain_info(XrState *xr, u32 width, u32 height, u32 depth)
{
    XrSwapchainCreateInfo ci{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    ci.usageFlags = (depth ? XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) |
                    XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    ci.format = depth ? (i64)gpu_xr_native_depth_format(GPU_DEPTH_FORMAT_D32_FLOAT)
                      : (i64)gpu_xr_native_color_format(GPU_TEXTURE_FORMAT_RGBA8_SRGB);
    ci.sampleCount = 1;
    ci.width = width;
    ci.height = height;
    ci.faceCount = 1;
    // One array layer per view, so all views share a single swapchain and a single size.
    ci.arraySize = xr->view_count;
    ci.mipCount = 1;
    return ci;
}

// Returns 1 even when only the depth swapchain failed. If the render target is refused, both
// swapchains go, so a second call starts afresh.
i32 xr_create_view_target(XrState *xr, u32 width, u32 height, u32 with_depth)
{
    GpuXrSwapchainImage color[XR_MAX_SWAPCHAIN_IMAGES], depth[XR_MAX_SWAPCHAIN_IMAGES];
    XrSwapchainCreateInfo ci = swapchain_info(xr, width, height, 0);
    if (!xr_create_swapchain(xr, &xr->color_swapchain, &ci, color, XR_MAX_SWAPCHAIN_IMAGES)) return 0;
    if (with_depth) {
        ci = swapchain_info(xr, width, height, 1);
        if (!xr_create_swapchain(xr, &xr->depth_swapchain, &ci, depth, XR_MAX_SWAPCHAIN_IMAGES)) {
            JX_LOG_WARN("xr", "xr: the depth swapchain could not be created; projection layers go without depth");
        }
    }
    // The slot decides, not with_depth: a failed depth creation leaves it zeroed and null is
    // passed. A call without depth does not touch the slot, which must therefore be empty already.
    u32 depth_count = xr->depth_swapchain.image_count;
    xr->view_target = xr->make_view_target(color, xr->color_swapchain.image_count,
                                                GPU_TEXTURE_FORMAT_RGBA8_SRGB, depth_count ? depth : nullptr,
                                                depth_count, GPU_DEPTH_FORMAT_D32_FLOAT);
    if (gpu_handle_generation(xr->view_target.id) == 0) {
        xr_destroy_view_target(xr);
        return 0;
    }
    return 1;
}

// Rounds to the nearest pixel and keeps the result within 1..most: 1001 at 0.5 gives 501, and 1000
// at 0.0001 gives 1.
static u32 scaled_side(u32 side, f32 scale, u32 most)
{
    f32 v = (f32)side * scale + 0.5f;
    // Compared as floats before the cast, because converting a float beyond the u32 range is
    // undefined.
    u32 n = v >= (f32)most ? most : (u32)v;
    return n < 1 ? 1 : n;
}

i32 xr_create_view_swapchains(XrState *xr)
{
    if (!xr_swapchain_format_offered(xr, (i64)gpu_xr_native_color_format(GPU_TEXTURE_FORMAT_RGBA8_SRGB))) {
        JX_LOG_ERROR("xr", "xr: the runtime offers no sRGB 8-bit swapchain format; frames end without layers");
        return 0;
    }
    // The shared size is the largest recommendation under the smallest limit: widths of 1600 and
    // 1680 give 1680. The limits start at the u32 maximum so that the first view replaces them.
    u32 width = 0, height = 0, max_width = ~0u, max_height = ~0u;
    for (u32 i = 0; i < xr->view_count; i++) {
        const XrViewConfigurationView &v = xr->views[i];
        if (v.recommendedImageRectWidth > width) width = v.recommendedImageRectWidth;
        if (v.recommendedImageRectHeight > height) height = v.recommendedImageRectHeight;
        if (v.maxImageRectWidth < max_width) max_width = v.maxImageRectWidth;
        if (v.maxImageRectHeight < max_height) max_height = v.maxImageRectHeight;
    }
    f32 scale = xr->desc.resolution_scale;
    // A scale of zero or below, or exactly 1, keeps the recommended size.
    if (scale > 0.0f && scale != 1.0f) {
        width = scaled_side(width, scale, max_width);
        height = scaled_side(height, scale, max_height);
    }
    u32 depth = xr->ext[XR_EXT_ROW_COMPOSITION_LAYER_DEPTH] && !xr->desc.no_depth;
    if (depth && !xr_swapchain_format_offered(xr, (i64)gpu_xr_native_depth_format(GPU_DEPTH_FORMAT_D32_FLOAT))) {
        JX_LOG_WARN("xr", "xr: the runtime offers no D32F swapchain; projection layers go without depth");
        depth = 0;
    }
    // Whatever failed with depth, one more try goes without it.
    i32 ok = xr_create_view_target(xr, width, height, depth);
    if (!ok && depth) {
        JX_LOG_WARN("xr", "xr: the view target refused the runtime depth; retrying without a depth layer");
        ok = xr_create_view_target(xr, width, height, 0);
    }
    // Recorded on failure as well, so a nonzero view size does not prove that a view target
    // exists.
    xr->view_width = width;
    xr->view_height = height;
    if (!ok) {
        JX_LOG_ERROR("xr", "xr: the swapchain images could not be imported; frames end without layers");
        return 0;
    }
    JX_LOG_INFO("xr", "xr: swapchain %x% x% views, % images, depth %", width, height, xr->view_count,
                xr->color_swapchain.image_count, xr->depth_swapchain.handle ? "D32F" : "off");
    return 1;
}
