// gpu_vulkan_xr.cpp: what an XR session needs from the device: the Vulkan graphics binding,
// the formats to ask the runtime for, and render targets over the runtime's swapchain images.
// The images stay the runtime's: a target imports them as textures with views of its own and
// lets go of them, never destroying them.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

#include <stdlib.h>
#include <string.h>

#define GPU_XR_MAX_IMAGES 8u

// One imported image: its texture record and the view passes render through (all layers).
struct VulkanXrImage {
    GpuTexture texture;
    VkImageView render_view;
};

struct VulkanXrImages {
    VulkanXrImage color[GPU_XR_MAX_IMAGES];
    VulkanXrImage depth[GPU_XR_MAX_IMAGES];
    u32 color_count, depth_count;
    u32 selected;
};

GpuXrGraphicsBinding *gpu_xr_graphics_binding(GpuXrGraphicsBinding *out)
{
    if (!out) return nullptr;
    memset(out, 0, sizeof *out);
    VulkanDevice *d = g_gpu;
    // Only a device the runtime made (or at least chose) can carry its session.
    if (!d || !d->xr_binding || !d->device) return out;
    out->kind = GPU_XR_BINDING_VULKAN;
    out->queue_family_index = d->queue_family;
    out->queue_index = 0;
    out->instance = (u64)d->instance;
    out->physical_device = (u64)d->physical_device;
    out->device = (u64)d->device;
    out->queue = (u64)d->queue;
    return out;
}

u32 gpu_xr_native_color_format(GpuTextureFormat format) { return gpu_native_texture_format(format); }

u32 gpu_xr_native_depth_format(GpuDepthFormat format)
{
    switch (format) {
    case GPU_DEPTH_FORMAT_D16_UNORM: return VK_FORMAT_D16_UNORM;
    case GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT: return VK_FORMAT_D24_UNORM_S8_UINT;
    case GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    default: return VK_FORMAT_D32_SFLOAT;
    }
}

// Drops the record and views of an imported image; the image itself stays the runtime's.
static void release_import(VulkanXrImage *x)
{
    if (VulkanTexture *t = handle_array_get(&g_gpu->textures, x->texture.id)) {
        t->image = VK_NULL_HANDLE;
        t->memory = VK_NULL_HANDLE;
        vulkan_destroy_texture(x->texture);
    }
    if (x->render_view) {
        VulkanRelease view{VULKAN_RELEASE_OBJECT, 0, 0, VK_OBJECT_TYPE_IMAGE_VIEW, (u64)x->render_view, VK_NULL_HANDLE,
                           nullptr};
        vulkan_defer_release(&view);
    }
    *x = VulkanXrImage{};
}

// A texture record over a runtime image: sampled view (2D for one layer, 2D array for more),
// bindless slot, a rendering view over all layers. Empty when a view cannot be made.
static VulkanXrImage import_image(const GpuXrSwapchainImage &img, VkFormat format, u32 layers, bool depth)
{
    VulkanXrImage x{};
    VulkanTexture t{};
    t.image = (VkImage)img.image;
    t.format = format;
    t.gpu_format = GPU_TEXTURE_FORMAT_COUNT;
    for (u32 f = 0; f < GPU_TEXTURE_FORMAT_COUNT && !depth; f++) {
        if (gpu_native_texture_format((GpuTextureFormat)f) == (u32)format) t.gpu_format = f;
    }
    t.width = img.width, t.height = img.height, t.depth = 1;
    t.mips = 1;
    t.layers = layers;
    t.is_array = layers > 1;
    t.aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    t.label = "xr_view";
    VkImageViewType type = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    t.view = vulkan_make_view(t.image, format, type, t.aspect, 0, 1, layers);
    x.render_view = vulkan_make_view(t.image, format, type, t.aspect, 0, 1, layers);
    if (!t.view || !x.render_view) {
        if (t.view) vkDestroyImageView(g_gpu->device, t.view, nullptr);
        if (x.render_view) vkDestroyImageView(g_gpu->device, x.render_view, nullptr);
        return VulkanXrImage{};
    }
    t.states = (u32 *)calloc(layers, 4);
    t.usages = (u32 *)calloc(layers, 4);
    t.bindless_index = vulkan_bindless_slot_for(t.view);
    t.has_slot = 1;
    t.runtime_held = 1;  // until the first pass renders into it
    x.texture = GpuTexture{handle_array_insert(&g_gpu->textures, t)};
    return x;
}

static void release_imports(VulkanXrImages *x)
{
    for (u32 i = 0; i < x->color_count; i++) release_import(&x->color[i]);
    for (u32 i = 0; i < x->depth_count; i++) release_import(&x->depth[i]);
    x->color_count = x->depth_count = 0;
}

static bool same_shape(const GpuXrSwapchainImage &a, const GpuXrSwapchainImage &first, u32 layers)
{
    u32 l = a.layers > 1 ? a.layers : 1;
    return a.image != 0 && a.width == first.width && a.height == first.height && l == layers;
}

GpuRenderTarget gpu_xr_make_render_target(const GpuXrSwapchainImage *color_images, u32 color_count,
                                          GpuTextureFormat color_format, const GpuXrSwapchainImage *depth_images,
                                          u32 depth_count, GpuDepthFormat depth_format)
{
    JX_ASSERTF(is_main_thread(), "assert triggered %", "is_main_thread()");
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !d->xr_binding || !color_images || color_count == 0) return GpuRenderTarget{};
    if (color_count > GPU_XR_MAX_IMAGES || depth_count > GPU_XR_MAX_IMAGES || (depth_count && !depth_images)) {
        JX_LOG_ERROR("gpu", "gpu_xr_make_render_target: % colour / % depth images (supported 1..%); refused",
                     color_count, depth_count, GPU_XR_MAX_IMAGES);
        return GpuRenderTarget{};
    }
    const GpuXrSwapchainImage &first = color_images[0];
    u32 layers = first.layers > 1 ? first.layers : 1;
    if (layers > gpu_max_view_count()) {
        JX_LOG_ERROR("gpu", "gpu_xr_make_render_target: % layers, the device renders % views; refused", layers,
                     gpu_max_view_count());
        return GpuRenderTarget{};
    }
    // The runtime's records are outside input: every image must exist and match the first.
    for (u32 i = 0; i < color_count + depth_count; i++) {
        const GpuXrSwapchainImage &img = i < color_count ? color_images[i] : depth_images[i - color_count];
        if (img.width == 0 || img.height == 0 || !same_shape(img, first, layers)) {
            JX_LOG_ERROR("gpu", "gpu_xr_make_render_target: image % differs from the first colour image's shape; "
                                "refused",
                         i);
            return GpuRenderTarget{};
        }
    }
    u32 own_depth = depth_count == 0;
    if (!gpu_check_texture_budget("gpu_xr_make_render_target", color_count + depth_count + own_depth))
        return GpuRenderTarget{};

    VulkanRenderTarget t{};
    t.name = "xr_view";
    t.wraps_xr_images = 1;
    t.width = first.width, t.height = first.height;
    t.color_count = 1;
    t.mips = 1, t.samples = 1, t.views = layers;
    t.gpu_formats[0] = color_format;
    t.formats[0] = (VkFormat)gpu_xr_native_color_format(color_format);
    t.clear_colors[0][3] = 1.0f;
    t.depth_format = (VkFormat)gpu_xr_native_depth_format(depth_format);

    auto *x = (VulkanXrImages *)calloc(1, sizeof(VulkanXrImages));
    bool ok = x != nullptr;
    for (u32 i = 0; ok && i < color_count; i++) {
        x->color[i] = import_image(color_images[i], t.formats[0], layers, false);
        ok = x->color[i].texture.id != 0;
        x->color_count += ok;
    }
    for (u32 i = 0; ok && i < depth_count; i++) {
        x->depth[i] = import_image(depth_images[i], t.depth_format, layers, true);
        ok = x->depth[i].texture.id != 0;
        x->depth_count += ok;
    }
    if (!ok) {
        JX_LOG_ERROR("gpu", "gpu_xr_make_render_target: a view of the runtime's images could not be made; refused");
        if (x) release_imports(x);
        free(x);
        return GpuRenderTarget{};
    }
    if (own_depth) {
        VulkanImageSpec s{};
        s.format = t.depth_format;
        s.width = t.width, s.height = t.height, s.depth = 1, s.mips = 1;
        s.layers = layers, s.is_array = layers > 1, s.attachment = 2;
        t.depth = vulkan_make_texture_record(s, "xr_view depth");
        vulkan_texture_start_readable(t.depth.id);
        VulkanTexture *dt = handle_array_get(&d->textures, t.depth.id);
        if (dt) {
            t.depth_view = vulkan_make_view(dt->image, t.depth_format,
                                            layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D,
                                            VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, layers);
        }
        if (!t.depth_view) {
            JX_LOG_ERROR("gpu", "gpu_xr_make_render_target: the depth surface could not be made");
            if (t.depth.id) gpu_destroy_texture(t.depth);
            release_imports(x);
            free(x);
            return GpuRenderTarget{};
        }
    }
    // Image 0 (and depth image 0) is the current attachment; nothing selects another.
    x->selected = 0;
    t.color[0] = x->color[0].texture;
    t.color_mip_views[0][0] = x->color[0].render_view;
    x->color[0].render_view = VK_NULL_HANDLE;  // the target's views go with the target
    if (!own_depth) {
        t.depth = x->depth[0].texture;
        t.depth_view = x->depth[0].render_view;
        x->depth[0].render_view = VK_NULL_HANDLE;
    }
    // The runtime's images hold nothing of ours yet: the first pass clears what it loads.
    t.uninitialised = 0x1u | 0x100u;
    t.xr = x;
    Handle h = handle_array_insert(&d->render_targets, t);
    for (u32 i = 0; i < x->color_count; i++) {
        VulkanTexture *tex = handle_array_get(&d->textures, x->color[i].texture.id);
        tex->owner = h, tex->attachment = 0;
    }
    for (u32 i = 0; i < x->depth_count; i++) {
        VulkanTexture *tex = handle_array_get(&d->textures, x->depth[i].texture.id);
        tex->owner = h, tex->attachment = 8;
    }
    if (own_depth) {
        VulkanTexture *tex = handle_array_get(&d->textures, t.depth.id);
        tex->owner = h, tex->attachment = 8;
    }
    return GpuRenderTarget{h};
}

void vulkan_xr_release_target(VulkanRenderTarget *t)
{
    VulkanXrImages *x = t->xr;
    if (!x) return;
    // The current attachments are the target's to drop (their records and its views); the
    // runtime's images under them are let go here first.
    for (u32 i = 0; i < x->color_count; i++) {
        if (x->color[i].texture.id == t->color[0].id) {
            if (VulkanTexture *tex = handle_array_get(&g_gpu->textures, t->color[0].id)) {
                tex->image = VK_NULL_HANDLE;
                tex->memory = VK_NULL_HANDLE;
            }
            x->color[i] = VulkanXrImage{};
        }
    }
    for (u32 i = 0; i < x->depth_count; i++) {
        if (x->depth[i].texture.id == t->depth.id) {
            if (VulkanTexture *tex = handle_array_get(&g_gpu->textures, t->depth.id)) {
                tex->image = VK_NULL_HANDLE;
                tex->memory = VK_NULL_HANDLE;
            }
            x->depth[i] = VulkanXrImage{};
        }
    }
    release_imports(x);
    free(x);
    t->xr = nullptr;
}

void gpu_xr_hand_back(GpuRenderTarget target, u32 depth)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    VulkanRenderTarget *t = handle_array_get(&d->render_targets, target.id);
    if (!t || !t->xr || (depth && !t->xr->depth_count)) return;
    const u64 id = depth ? t->depth.id : t->color[0].id;
    VulkanTexture *tex = handle_array_get(&d->textures, id);
    if (!tex || !tex->states) return;
    const u32 want = depth ? VULKAN_STATE_DEPTH_WRITE : VULKAN_STATE_RENDER_TARGET;
    if (d->in_frame) {
        vulkan_texture_transition(id, 0, 1, 0, tex->layers, want, depth ? GPU_USAGE_DEPTH_WRITE : GPU_USAGE_COLOR_TARGET);
    } else {
        // Outside a frame a barrier would wait for the next one: recorded and submitted now, in
        // queue order after the frame that wrote the image.
        VkCommandBuffer cmd = vulkan_outside_direct_list();
        if (!cmd) {
            // The image stays as the frame left it; the runtime reads it in whatever layout that is.
            JX_LOG_ERROR("gpu", "gpu_xr_hand_back: no direct allocator; the runtime's image is not moved to its "
                                "attachment layout");
            return;
        }
        tex = handle_array_get(&d->textures, id);
        for (u32 layer = 0; layer < tex->layers; layer++) {
            if (tex->states[layer] == want) continue;
            const GpuBarrier b{id, 1, layer, tex->states[layer], want, 0};
            vulkan_record_barriers(cmd, &b, 1);
            tex->states[layer] = want;
            tex->usages[layer] = depth ? GPU_USAGE_DEPTH_WRITE : GPU_USAGE_COLOR_TARGET;
        }
        vulkan_submit_outside_direct(nullptr);
    }
    tex = handle_array_get(&d->textures, id);
    tex->state = want;
    tex->runtime_held = 1;
}

b32 gpu_xr_set_density_maps(GpuRenderTarget)
{
    JX_LOG_ERROR("gpu", "gpu_xr_set_density_maps: fragment density maps are not supported by this back end");
    return 0;
}

// All queue use stays on the main thread, so the bracket has nothing to lock.
void gpu_xr_queue_access(b32) { JX_ASSERTF(is_main_thread(), "assert triggered %", "is_main_thread()"); }

b32 gpu_xr_frame_unsubmitted(void) { return 0; }
