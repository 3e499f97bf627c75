// gpu_vulkan_swapchain.cpp: the window's surface and swapchain, acquiring an image for the
// first pass that renders to it, presenting at frame end, resizing and present pacing.
// An out-of-date or suboptimal swapchain is remade at the window's drawable size, never
// treated as a lost device; only a lost surface or a failed remake makes it unusable.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <string.h>

static const u64 k_acquire_timeout_ns = 1000000000ull;

// Test seam: a swapchain step that fails with a given result (the view of one image only).
static struct {
    const char *step;
    u32 image;
    VkResult result;
} g_fault;

static VkResult fault(const char *step, u32 image = 0)
{
    if (!g_fault.step || strcmp(g_fault.step, step) != 0 || g_fault.image != image) return VK_SUCCESS;
    return g_fault.result;
}

void vulkan_test_fail_swapchain(const char *step, u32 image, VkResult result)
{
    g_fault.step = step;
    g_fault.image = image;
    g_fault.result = result;
}

// Test seam: the clock presents are timed by and the display's rate.
static struct {
    u64 (*now_ns)(void);
    u32 hz;
} g_present_clock;

void vulkan_test_present_clock(u64 (*now_ns)(void), u32 hz)
{
    g_present_clock.now_ns = now_ns;
    g_present_clock.hz = hz;
}

static u64 present_now(void) { return g_present_clock.now_ns ? g_present_clock.now_ns() : os_now_ns(); }

// ---- Instance extensions and the surface. ----

u32 vulkan_window_instance_extensions(u64 window, const char **out, u32 capacity)
{
    unsigned n = 0;
    if (!SDL_Vulkan_GetInstanceExtensions((SDL_Window *)window, &n, nullptr) || n > capacity) return 0;
    if (!SDL_Vulkan_GetInstanceExtensions((SDL_Window *)window, &n, out)) return 0;
    return n;
}

static void drawable_size(VulkanDevice *d, u32 *w, u32 *h)
{
    int iw = 0, ih = 0;
    SDL_Vulkan_GetDrawableSize((SDL_Window *)d->window, &iw, &ih);
    *w = iw > 0 ? (u32)iw : d->width;
    *h = ih > 0 ? (u32)ih : d->height;
}

// ---- The swapchain. ----

static VkSurfaceFormatKHR pick_format(VulkanDevice *d)
{
    VkSurfaceFormatKHR formats[64];
    u32 n = 64;
    VkResult r = vkGetPhysicalDeviceSurfaceFormatsKHR(d->physical_device, d->surface, &n, formats);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) n = 0;
    const VkFormat wanted[2] = {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB};
    for (VkFormat f : wanted) {
        for (u32 i = 0; i < n; i++) {
            if (formats[i].format == f && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return formats[i];
        }
    }
    return n ? formats[0] : VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

// FIFO while vsync holds; otherwise immediate, else mailbox, else FIFO (always there).
static VkPresentModeKHR wanted_mode(VulkanDevice *d)
{
    if (d->vsync && !d->vsync_suspended) return VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR modes[16];
    u32 n = 16;
    VkResult r = vkGetPhysicalDeviceSurfacePresentModesKHR(d->physical_device, d->surface, &n, modes);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) n = 0;
    const VkPresentModeKHR order[2] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    for (VkPresentModeKHR m : order) {
        for (u32 i = 0; i < n; i++) {
            if (modes[i] == m) return m;
        }
    }
    return VK_PRESENT_MODE_FIFO_KHR;
}

static void release_images(VulkanDevice *d)
{
    for (u32 i = 0; i < d->swapchain_image_count; i++) {
        if (d->swapchain_views[i]) vkDestroyImageView(d->device, d->swapchain_views[i], nullptr);
        if (d->swapchain_done[i]) vkDestroySemaphore(d->device, d->swapchain_done[i], nullptr);
        d->swapchain_views[i] = VK_NULL_HANDLE;
        d->swapchain_done[i] = VK_NULL_HANDLE;
        d->swapchain_images[i] = VK_NULL_HANDLE;
    }
    d->swapchain_image_count = 0;
}

// The queue is idle whenever this runs (remake waits, shutdown comes after the last frame).
static void release_depth(VulkanDevice *d)
{
    VulkanSurface *s = &d->backbuffer_depth;
    if (s->view) vkDestroyImageView(d->device, s->view, nullptr);
    if (s->image) {
        VulkanRelease img{VULKAN_RELEASE_OBJECT, 0, 0, VK_OBJECT_TYPE_IMAGE, (u64)s->image, s->memory, s->image};
        vulkan_run_release(&img);
    }
    *s = VulkanSurface{};
}

static VkResult make_depth(VulkanDevice *d)
{
    release_depth(d);
    VulkanImageSpec spec{};
    spec.format = VK_FORMAT_D32_SFLOAT;
    spec.width = d->width, spec.height = d->height, spec.depth = 1, spec.mips = 1, spec.layers = 1;
    spec.attachment = 2;
    spec.track_name = "backbuffer_depth";
    spec.track_kind = GPU_MEMORY_RENDER_TARGET;
    VulkanSurface *s = &d->backbuffer_depth;
    if (!vulkan_create_image(spec, &s->image, &s->memory)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    s->view = vulkan_make_view(s->image, spec.format, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 1);
    if (!s->view) {
        release_depth(d);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    s->state = VULKAN_STATE_COMMON;
    return VK_SUCCESS;
}

// Takes the images and makes a view and a render-finished semaphore for each; a failure
// releases everything made so far.
static VkResult take_images(VulkanDevice *d, const char **step)
{
    *step = "vkGetSwapchainImagesKHR";
    u32 n = GPU_SWAPCHAIN_MAX_IMAGES;
    VkResult r = vkGetSwapchainImagesKHR(d->device, d->swapchain, &n, d->swapchain_images);
    if (r != VK_SUCCESS) return r == VK_INCOMPLETE ? VK_ERROR_INITIALIZATION_FAILED : r;
    d->swapchain_image_count = n;
    for (u32 i = 0; i < n; i++) {
        VkResult view = fault("vkCreateImageView", i);
        if (view == VK_SUCCESS) {
            d->swapchain_views[i] = vulkan_make_view(d->swapchain_images[i], d->swapchain_format,
                                                     VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1);
        }
        VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        *step = d->swapchain_views[i] ? "vkCreateSemaphore" : "vkCreateImageView";
        r = d->swapchain_views[i] ? vkCreateSemaphore(d->device, &si, nullptr, &d->swapchain_done[i])
                                  : (view != VK_SUCCESS ? view : VK_ERROR_OUT_OF_HOST_MEMORY);
        if (r != VK_SUCCESS) {
            release_images(d);
            return r;
        }
    }
    return VK_SUCCESS;
}

// (Re)makes the swapchain at w x h, handing the old one over; "step" names what failed.
static VkResult make_swapchain(VulkanDevice *d, u32 w, u32 h, const char **step)
{
    VkSurfaceCapabilitiesKHR caps;
    *step = "vkGetPhysicalDeviceSurfaceCapabilitiesKHR";
    VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d->physical_device, d->surface, &caps);
    if (r != VK_SUCCESS) return r;
    // A surface that fixes its extent (X11 does) wins over the asked size.
    if (caps.currentExtent.width != UINT32_MAX) w = caps.currentExtent.width, h = caps.currentExtent.height;
    if (w == 0 || h == 0) return VK_ERROR_OUT_OF_DATE_KHR;
    u32 count = 3;
    if (count < caps.minImageCount) count = caps.minImageCount;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
    if (count > GPU_SWAPCHAIN_MAX_IMAGES) count = GPU_SWAPCHAIN_MAX_IMAGES;
    VkSurfaceFormatKHR f = pick_format(d);
    VkPresentModeKHR mode = wanted_mode(d);
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = d->surface;
    ci.minImageCount = count;
    ci.imageFormat = f.format;
    ci.imageColorSpace = f.colorSpace;
    ci.imageExtent = {w, h};
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    if (!(caps.supportedCompositeAlpha & ci.compositeAlpha)) ci.compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    ci.oldSwapchain = d->swapchain;
    VkSwapchainKHR fresh = VK_NULL_HANDLE;
    *step = "vkCreateSwapchainKHR";
    r = fault(*step);
    if (r == VK_SUCCESS) r = vkCreateSwapchainKHR(d->device, &ci, nullptr, &fresh);
    if (r != VK_SUCCESS) return r;
    release_images(d);
    if (d->swapchain) vkDestroySwapchainKHR(d->device, d->swapchain, nullptr);
    d->swapchain = fresh;
    d->swapchain_format = f.format;
    d->swapchain_copyable = (ci.imageUsage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
    d->present_mode = mode;
    d->width = w;
    d->height = h;
    r = take_images(d, step);
    if (r != VK_SUCCESS) return r;
    *step = "swapchain depth";
    r = make_depth(d);
    if (r != VK_SUCCESS) release_images(d);
    return r;
}

// The swapchain cannot be used any more: the device goes the lost way.
static void unusable(const char *step, VkResult r)
{
    char code[9];
    vulkan_result_code(r, code);
    JX_LOG_ERROR("gpu", "Vulkan: the swapchain is unusable: % failed: % (0x%)", step, vulkan_result_name(r), code);
    vulkan_mark_device_lost("the swapchain is unusable");
}

// Waits for the queues, then remakes the swapchain; a failure keeps the old size and goes
// the unusable way.
static bool remake(u32 w, u32 h, const char *caller)
{
    VulkanDevice *d = g_gpu;
    u32 old_w = d->width, old_h = d->height;
    vkQueueWaitIdle(d->queue);
    const char *step = "";
    VkResult r = make_swapchain(d, w, h, &step);
    if (r == VK_SUCCESS) return true;
    if (r == VK_ERROR_OUT_OF_DATE_KHR && !d->swapchain_image_count) return false;  // minimised: later
    d->width = old_w, d->height = old_h;
    char code[9];
    vulkan_result_code(r, code);
    JX_LOG_ERROR("gpu", "%: % to %x% failed: % (0x%); staying at %x%", caller, step, w, h, vulkan_result_name(r), code,
                 old_w, old_h);
    unusable(step, r);
    return false;
}

VkResult vulkan_swapchain_init(VulkanDevice *d)
{
    if (!SDL_Vulkan_CreateSurface((SDL_Window *)d->window, d->instance, &d->surface)) {
        JX_LOG_ERROR("gpu", "Vulkan: SDL_Vulkan_CreateSurface failed: %", SDL_GetError());
        d->surface = VK_NULL_HANDLE;
        return VK_ERROR_SURFACE_LOST_KHR;
    }
    VkBool32 ok = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(d->physical_device, d->queue_family, d->surface, &ok);
    if (!ok) return VK_ERROR_INCOMPATIBLE_DISPLAY_KHR;
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (u32 i = 0; i < GPU_FRAME_SLOTS; i++) {
        VkResult r = vkCreateSemaphore(d->device, &si, nullptr, &d->acquire_sems[i]);
        if (r != VK_SUCCESS) return r;
    }
    u32 w, h;
    drawable_size(d, &w, &h);
    const char *step = "";
    return make_swapchain(d, w, h, &step);
}

void vulkan_swapchain_shutdown(VulkanDevice *d)
{
    if (!d->device) return;
    release_images(d);
    release_depth(d);
    if (d->swapchain) vkDestroySwapchainKHR(d->device, d->swapchain, nullptr);
    d->swapchain = VK_NULL_HANDLE;
    for (VkSemaphore &s : d->acquire_sems) {
        if (s) vkDestroySemaphore(d->device, s, nullptr);
        s = VK_NULL_HANDLE;
    }
}

void vulkan_surface_shutdown(VulkanDevice *d)
{
    if (d->surface) vkDestroySurfaceKHR(d->instance, d->surface, nullptr);
    d->surface = VK_NULL_HANDLE;
}

// ---- Per frame. ----

void vulkan_swapchain_frame_begin(void)
{
    VulkanDevice *d = g_gpu;
    d->image_acquired = 0;
    if (!d->swapchain && !d->surface) return;
    // A changed vsync wish, or an image count lost to a minimised window, remakes it now.
    if (d->swapchain_image_count && wanted_mode(d) == d->present_mode) return;
    u32 w, h;
    drawable_size(d, &w, &h);
    remake(w, h, "gpu_begin_frame");
}

void vulkan_swapchain_barrier(VkCommandBuffer cmd, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 src_stages,
                              VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stages, VkAccessFlags2 dst_access)
{
    VulkanDevice *d = g_gpu;
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.srcStageMask = src_stages;
    b.srcAccessMask = src_access;
    b.dstStageMask = dst_stages;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.image = d->swapchain_images[d->image_index];
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.imageMemoryBarrierCount = 1;
    di.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(cmd, &di);
}

// The image for this frame, acquired by the first swapchain pass; false skips the pass.
bool vulkan_swapchain_acquire(void)
{
    VulkanDevice *d = g_gpu;
    if (d->image_acquired) return true;
    if (!d->swapchain_image_count) return false;
    for (u32 attempt = 0; attempt < 2; attempt++) {
        VkResult r = fault("vkAcquireNextImageKHR");
        if (r == VK_SUCCESS) {
            r = vkAcquireNextImageKHR(d->device, d->swapchain, k_acquire_timeout_ns, d->acquire_sems[d->slot],
                                      VK_NULL_HANDLE, &d->image_index);
        }
        if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
            d->image_acquired = 1;
            d->image_suboptimal = r == VK_SUBOPTIMAL_KHR;
            // The contents of the last present are not kept: start from undefined.
            vulkan_swapchain_barrier(vulkan_frame_cmd(), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL,
                                     VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_NONE,
                                     VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                                     VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT);
            return true;
        }
        if (r == VK_TIMEOUT || r == VK_NOT_READY) {
            if (!d->acquire_timeout_logged) {
                JX_LOG_WARN("gpu", "vulkan: the present queue stayed full for 1000 ms; this frame records without "
                                   "the swapchain");
                d->acquire_timeout_logged = 1;
            }
            return false;
        }
        if (r != VK_ERROR_OUT_OF_DATE_KHR) {
            unusable("vkAcquireNextImageKHR", r);
            return false;
        }
        // The window changed size behind the layer's back: remake, then try once more. The
        // frame list is open, so the wait inside sees only earlier frames.
        u32 w, h;
        drawable_size(d, &w, &h);
        if (!remake(w, h, "gpu_begin_pass")) return false;
    }
    return false;
}

// Before the frame list closes: the acquired image goes to the presentation layout.
void vulkan_swapchain_frame_end(VkCommandBuffer cmd)
{
    VulkanDevice *d = g_gpu;
    if (!d->image_acquired) return;
    vulkan_swapchain_barrier(cmd, VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                             VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                             VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT,
                             VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE);
}

static u32 display_hz(VulkanDevice *d)
{
    if (g_present_clock.hz) return g_present_clock.hz;
    SDL_DisplayMode mode{};
    int display = SDL_GetWindowDisplayIndex((SDL_Window *)d->window);
    return display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0
               ? (u32)mode.refresh_rate
               : 60;
}

u32 vulkan_refreshes_between(u64 from_ns, u64 to_ns, u64 period_ns)
{
    if (!period_ns || to_ns <= from_ns) return 1;
    u64 n = (to_ns - from_ns + period_ns / 2) / period_ns;
    return n < 1 ? 1 : (n > 255 ? 255 : (u32)n);
}

// Holds a present until `present_interval` refresh periods have passed since the last one
// (FIFO alone gives one), then measures the refreshes since the last synced present for the
// frame pacer. Core Vulkan has no present statistics: the present times stand in for them.
static void pace(VulkanDevice *d)
{
    if (!d->vsync || d->vsync_suspended) {
        d->last_present_ns = present_now();
        d->measure_base_ns = 0;  // the measurement keeps its last value
        return;
    }
    u64 period = 1000000000ull / display_hz(d);
    u64 now = present_now();
    if (d->present_interval >= 2) {
        u64 due = d->last_present_ns + (u64)(d->present_interval - 1) * period;
        if (d->last_present_ns && now < due) {
            os_sleep_us((due - now) / 1000);
            now = present_now();
        }
    }
    if (d->measure_base_ns) d->refreshes_measured = vulkan_refreshes_between(d->measure_base_ns, now, period);
    d->measure_base_ns = now;
    d->last_present_ns = now;
}

// After the frame's submission: presents the acquired image. Returns false when the device
// went lost on the way.
bool vulkan_swapchain_present(void)
{
    VulkanDevice *d = g_gpu;
    if (!d->image_acquired) return true;
    d->image_acquired = 0;
    pace(d);
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &d->swapchain_done[d->image_index];
    pi.swapchainCount = 1;
    pi.pSwapchains = &d->swapchain;
    pi.pImageIndices = &d->image_index;
    VkResult r = vkQueuePresentKHR(d->queue, &pi);
    if (r == VK_SUCCESS && !d->image_suboptimal) return true;
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) {
        u32 w, h;
        drawable_size(d, &w, &h);
        remake(w, h, "gpu_end_frame");
        return !d->lost;
    }
    char code[9];
    vulkan_result_code(r, code);
    JX_LOG_ERROR("gpu", "Vulkan: % (% 0x%)", "gpu_end_frame: vkQueuePresentKHR failed", vulkan_result_name(r), code);
    if (r == VK_ERROR_SURFACE_LOST_KHR) unusable("vkQueuePresentKHR", r);
    else vulkan_device_lost_result(r);
    return !d->lost;
}

// ---- Public calls. ----

void gpu_resize_swapchain(u32 width, u32 height)
{
    // Headless, lost, a zero side or the current size: nothing to resize.
    VulkanDevice *d = g_gpu;
    if (!d || d->headless || d->lost || !width || !height || (width == d->width && height == d->height)) return;
    if (d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called outside a frame", "gpu_resize_swapchain");
        return;
    }
    remake(width, height, "gpu_resize_swapchain");
}

b32 gpu_set_present_interval(u32 refreshes)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->headless || !d->vsync) return 0;
    d->present_interval = refreshes < 1 ? 1 : (refreshes > 4 ? 4 : refreshes);
    return 1;
}

u32 gpu_present_interval_measured(void) { return g_gpu ? g_gpu->refreshes_measured : 0; }

void gpu_suspend_vsync(b32 on)
{
    if (g_gpu) g_gpu->vsync_suspended = on ? 1 : 0;
}

b32 gpu_vsync_enabled(void) { return g_gpu && !g_gpu->headless && g_gpu->vsync; }
