// gpu_vulkan_target.cpp: render targets and render passes. A target's attachments are
// texture records (sampled by later passes); a multisampled target renders into surfaces of
// its own and resolves into them at pass end. A pass opens a dynamic-rendering scope on the
// frame list with the pass's clears as load operations; anything that cannot go inside a
// scope (barriers, copies) ends it first. Memory is never zero in Vulkan: an attachment a pass
// loads before anything wrote it is cleared to zero instead. Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "os/os_log.h"

#include <string.h>

// Keeps render targets in a handle array and runs each pass as a state machine held in g_gpu.
// Creation and every remake build attachments through make_surfaces, and a failure there is undone
// by release_surfaces. gpu_begin_pass resets the pass state, checks the description, moves the
// attachments into their rendering states and opens the scope; a refused pass is only marked
// skipped. The scope is also copied into the device, so vulkan_resume_rendering can reopen it and
// gpu_next_stage can turn it into the second tile stage. gpu_end_pass then resolves and returns
// attachments to sampling, so it must follow each begin before the results are read.
static const char *name_of(const VulkanRenderTarget *t) { return t->name ? t->name : "unnamed"; }

// Maps an engine depth format to a Vulkan one; an unrecognised value becomes D32_SFLOAT. The
// result is never VK_FORMAT_UNDEFINED, so a target built by gpu_make_render_target always carries
// depth. Both sides of a shared or resolved depth go through this mapping, which lets depth_reason
// and resolve_reason compare the Vulkan formats directly.
static VkFormat depth_vk(u32 f)
{
    VkFormat want = f == GPU_DEPTH_FORMAT_D16_UNORM ? VK_FORMAT_D16_UNORM
                    : f == GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT ? VK_FORMAT_D24_UNORM_S8_UINT
                    : f == GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT ? VK_FORMAT_D32_SFLOAT_S8_UINT
                    : VK_FORMAT_D32_SFLOAT;
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(g_gpu->physical_device, want, &p);
    // The format has to work as an optimally tiled depth attachment on this device. A
    // D24_UNORM_S8_UINT request on hardware without it becomes D32_SFLOAT_S8_UINT, so callers must
    // read the format back from the target, not from the description.
    if (!(p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
        return VK_FORMAT_D32_SFLOAT_S8_UINT;
    }
    return want;
}

// Queues a view for release instead of destroying it on the spot, because commands already
// recorded may still refer to it. A null view is accepted, so teardown can call this on a
// half-made target.
static void release_view(VkImageView v)
{
    if (!v) return;
    VulkanRelease r{};
    r.kind = VULKAN_RELEASE_OBJECT;
    r.type = VK_OBJECT_TYPE_IMAGE_VIEW;
    r.handle = (u64)v;
    vulkan_defer_release(&r);
}

// The view is queued ahead of the image it looks into, and the image's memory travels with the
// image in one entry. Zeroing the record afterwards makes a second call return at once and lets
// tile_surfaces see that there is no surface.
static void release_surface(VulkanSurface *s)
{
    if (!s->image) return;
    release_view(s->view);
    VulkanRelease img{VULKAN_RELEASE_OBJECT, 0, 0, VK_OBJECT_TYPE_IMAGE, (u64)s->image, s->memory, s->image};
    vulkan_defer_release(&img);
    *s = VulkanSurface{};
}

// Makes an image that only passes use, with no texture record, so its state is tracked in the
// VulkanSurface itself. The state starts at COMMON, which never_written reads as "no contents
// yet", and the format is kept because to_state needs it to choose the barrier's aspects.
static bool make_surface(VulkanSurface *s, VkFormat format, u32 w, u32 h, u32 layers, u32 samples, bool depth)
{
    VulkanImageSpec spec{};
    spec.format = format;
    spec.width = w, spec.height = h, spec.depth = 1, spec.mips = 1, spec.layers = layers;
    spec.samples = samples;
    spec.attachment = depth ? 2 : 1;
    if (!vulkan_create_image(spec, &s->image, &s->memory)) return false;
    s->view = vulkan_make_view(s->image, format, layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D,
                               depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, layers);
    s->state = VULKAN_STATE_COMMON;
    s->format = format;
    return true;
}

// Takes colour and depth views from their pools (slot is the count); an exhausted pool is
// reclaimed once, then it is a leak.
static void take_views(u32 color, u32 depth)
{
    VulkanDevice *d = g_gpu;
    // The pools are plain counters, not slot lists. Views given back still count as used until
    // their queued release runs, so a full pool may only be waiting on that queue; the reclaim
    // comes first and the assert then tests the same sums again.
    if (d->color_views_used + color > GPU_COLOR_VIEW_POOL || d->depth_views_used + depth > GPU_DEPTH_VIEW_POOL) {
        vulkan_reclaim_all();
    }
    JX_ASSERTF(d->color_views_used + color <= GPU_COLOR_VIEW_POOL && d->depth_views_used + depth <= GPU_DEPTH_VIEW_POOL,
               "assert triggered: gpu descriptor pool exhausted (slot leak)");
    d->color_views_used += color;
    d->depth_views_used += depth;
}

// Returns the counts through the release queue, as the views themselves are, so the pool does not
// offer room while the old views are still waiting. A zero count queues nothing.
static void give_views(u32 color, u32 depth)
{
    if (color) {
        VulkanRelease r{VULKAN_RELEASE_COLOR_VIEW, color, 0, VK_OBJECT_TYPE_UNKNOWN, 0, VK_NULL_HANDLE, nullptr};
        vulkan_defer_release(&r);
    }
    if (depth) {
        VulkanRelease r{VULKAN_RELEASE_DEPTH_VIEW, depth, 0, VK_OBJECT_TYPE_UNKNOWN, 0, VK_NULL_HANDLE, nullptr};
        vulkan_defer_release(&r);
    }
}

// Releases every surface, view and attachment texture of the target.
static void release_surfaces(VulkanRenderTarget *t)
{
    // Gives back exactly what take_views counted for this target. A target with one colour and one
    // mip that has hosted a tile pass holds 1 + 2 = 3 colour views. The counters are zeroed next,
    // so a second release returns nothing twice.
    give_views(t->color_views + (t->tile_views ? 2 : 0), t->depth_views);
    t->color_views = t->depth_views = 0;
    t->tile_views = 0;
    // Works on a half-made target: empty handles and null views are passed over. The loop is
    // bounded by color_count, which therefore has to stay the same from creation to release.
    for (u32 i = 0; i < t->color_count; i++) {
        for (VkImageView &v : t->color_mip_views[i]) release_view(v), v = VK_NULL_HANDLE;
        if (t->color[i].id) vulkan_destroy_texture(t->color[i]);
        t->color[i] = GpuTexture{};
        release_surface(&t->msaa[i]);
    }
    release_view(t->depth_view);
    t->depth_view = VK_NULL_HANDLE;
    if (t->depth.id) vulkan_destroy_texture(t->depth);
    t->depth = GpuTexture{};
    release_surface(&t->msaa_depth);
    release_view(t->tile_input);
    release_view(t->coverage_input);
    t->tile_input = t->coverage_input = VK_NULL_HANDLE;
    release_surface(&t->tile);
    release_surface(&t->coverage);
}

// A tile-pass surface: the target's size, views and samples, with a layered view for stage 1.
static bool make_tile_surface(VulkanRenderTarget *t, VulkanSurface *s, VkImageView *input, VkFormat format)
{
    // The view from make_surface is a plain 2D view when the target has one view, while the input
    // view made below is an array view at any view count. Stage 1 can thus read the surface the
    // same way in mono and in stereo.
    if (!make_surface(s, format, t->width, t->height, t->views, t->samples, false)) return false;
    *input = vulkan_make_view(s->image, format, VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, t->views);
    if (!*input) {
        release_surface(s);
        return false;
    }
    return true;
}

// The in-tile surface of the format (remade when the format changed) and, when asked, the
// coverage surface; null or the reason it could not be made.
static const char *tile_surfaces(VulkanRenderTarget *t, u32 format, bool coverage)
{
    if (!t->tile_views) {
        take_views(2, 0);  // in-tile and coverage, once per target
        t->tile_views = 1;
    }
    // A changed format drops the old surface before making the new one. If that fails, tile.image
    // stays null and the next tile pass tries again. The coverage surface has a fixed format, so a
    // format change leaves it alone.
    if (!t->tile.image || t->tile_format != format) {
        release_view(t->tile_input);
        t->tile_input = VK_NULL_HANDLE;
        release_surface(&t->tile);
        if (!make_tile_surface(t, &t->tile, &t->tile_input, (VkFormat)gpu_native_texture_format((GpuTextureFormat)format))) {
            return "the in-tile surface could not be made";
        }
        t->tile_format = format;
    }
    if (coverage && !t->coverage.image &&
        !make_tile_surface(t, &t->coverage, &t->coverage_input, VK_FORMAT_R8_UNORM)) {
        return "the coverage surface could not be made";
    }
    return nullptr;
}

// Makes the attachments at the target's size; false (nothing left behind) on failure.
static bool make_surfaces(VulkanRenderTarget *t, const char *who)
{
    // A view per colour attachment and mip; the depth's, and the multisampled depth's.
    t->color_views = t->color_count * t->mips;
    // The counts are stored before anything is made, so release_surfaces returns the right number
    // whichever step fails. Two colours with three mips take 6 colour views; a multisampled target
    // takes 2 depth views, one for the sampled texture and one for the surface it renders into.
    t->depth_views = t->depth_format != VK_FORMAT_UNDEFINED ? (t->samples > 1 ? 2 : 1) : 0;
    take_views(t->color_views, t->depth_views);
    for (u32 i = 0; i < t->color_count; i++) {
        VulkanImageSpec s{};
        s.format = t->formats[i];
        s.width = t->width, s.height = t->height, s.depth = 1;
        s.mips = t->mips, s.layers = t->views, s.is_array = t->views > 1, s.attachment = 1;
        t->color[i] = vulkan_make_texture_record(s, t->name ? t->name : "render_target");
        if (!t->color[i].id) {
            JX_LOG_ERROR("gpu", "%: color texture % creation failed", who, i);
            // One call undoes everything made so far, including attachments from earlier turns of
            // the loop and the view counts taken above. The other failure exits here rely on the
            // same call.
            release_surfaces(t);
            return false;
        }
        vulkan_texture_start_readable(t->color[i].id);
        VulkanTexture *tex = handle_array_get(&g_gpu->textures, t->color[i].id);
        for (u32 m = 0; m < t->mips; m++) {
            // One view per mip, since a pass renders into a single mip and an attachment view may
            // cover only one. With several views it spans all the layers, which the multiview mask
            // then selects from.
            t->color_mip_views[i][m] = vulkan_make_view(
                tex->image, t->formats[i], t->views > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D,
                VK_IMAGE_ASPECT_COLOR_BIT, m, 1, t->views);
        }
        // The texture made above stays single-sampled and is what later passes sample. With
        // samples > 1 the pass draws into this extra surface, and gpu_end_pass resolves it into
        // the texture.
        if (t->samples > 1 && !make_surface(&t->msaa[i], t->formats[i], t->width, t->height, t->views, t->samples, false)) {
            JX_LOG_ERROR("gpu", "gpu_make_render_target: the msaa colour could not be made");
            release_surfaces(t);
            return false;
        }
    }
    if (t->depth_format != VK_FORMAT_UNDEFINED) {
        VulkanImageSpec s{};
        s.format = t->depth_format;
        s.width = t->width, s.height = t->height, s.depth = 1, s.mips = 1;
        s.layers = t->views, s.is_array = t->views > 1, s.attachment = 2;
        t->depth = vulkan_make_texture_record(s, t->name ? t->name : "render_target");
        if (!t->depth.id) {
            JX_LOG_ERROR("gpu", "%: depth texture creation failed", who);
            release_surfaces(t);
            return false;
        }
        vulkan_texture_start_readable(t->depth.id);
        VulkanTexture *tex = handle_array_get(&g_gpu->textures, t->depth.id);
        t->depth_view = vulkan_make_view(tex->image, t->depth_format,
                                         t->views > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D,
                                         VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, t->views);
        if (t->samples > 1 &&
            !make_surface(&t->msaa_depth, t->depth_format, t->width, t->height, t->views, t->samples, true)) {
            JX_LOG_ERROR("gpu", "gpu_make_render_target: the msaa depth could not be made");
            release_surfaces(t);
            return false;
        }
    }
    return true;
}

// Checks the description, builds the attachments in a local record and inserts that record only
// once they all exist, so an empty handle means nothing was added to the array. Each refusal
// returns an empty handle, which gpu_begin_pass would take for the swapchain, so callers should
// test the result.
GpuRenderTarget gpu_make_render_target(const GpuRenderTargetDesc *desc)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !desc) return GpuRenderTarget{};
    const char *name = desc->name ? desc->name : "";
    if (desc->depth_output && (desc->transient || desc->depth_only || !desc->needs_depth)) {
        JX_LOG_ERROR("gpu",
                     "gpu_make_render_target '%': depth_output needs a stored depth (needs_depth, not transient or "
                     "depth_only); refused",
                     name);
        return GpuRenderTarget{};
    }
    if (!gpu_check_view_count(desc->view_count, "gpu_make_render_target", desc->name)) return GpuRenderTarget{};
    // A color_count of 0 means one colour unless the target is depth_only, which has none whatever
    // count was given.
    u32 colors = desc->depth_only ? 0 : (desc->color_count ? desc->color_count : 1);
    if (colors > 8) {
        JX_LOG_ERROR("gpu", "gpu_make_render_target '%': % colour attachments; 8 at most; refused", name, colors);
        return GpuRenderTarget{};
    }
    // One texture per colour plus one for depth: three colours ask for room for 4.
    if (!gpu_check_texture_budget("gpu_make_render_target", colors + 1)) return GpuRenderTarget{};
    VulkanRenderTarget t{};
    t.name = desc->name;
    t.width = desc->width, t.height = desc->height;
    t.color_count = colors;
    t.mips = desc->mip_levels ? desc->mip_levels : 1;
    t.samples = desc->sample_count ? desc->sample_count : 1;
    t.views = desc->view_count > 1 ? desc->view_count : 1;
    t.depth_only = desc->depth_only, t.transient = desc->transient, t.depth_output = desc->depth_output;
    // Multisampled surfaces have a single mip, and the resolve at pass end writes only mip 0. Mips
    // therefore give way to samples here, with a warning and not a refusal.
    if (t.mips > 1 && t.samples > 1) {
        JX_LOG_WARN("gpu", "gpu_make_render_target: mip_levels > 1 not supported with MSAA, forcing mip_levels = 1");
        t.mips = 1;
    }
    if (t.mips > 16) t.mips = 16;
    if (desc->external_resolve) {
        if (!desc->transient || t.samples < 2 || colors != 1 || desc->mip_levels > 1 || desc->depth_only) {
            JX_LOG_ERROR("gpu", "gpu_make_render_target: external_resolve needs transient, sample_count > 1, one "
                                "colour and one mip; refused");
            return GpuRenderTarget{};
        }
        t.external_resolve = 1;
    }
    for (u32 i = 0; i < colors; i++) {
        t.gpu_formats[i] = desc->color_formats[i];
        t.formats[i] = (VkFormat)gpu_native_texture_format(desc->color_formats[i]);
        // Without per_attachment_clear every attachment stores the one shared clear colour.
        // gpu_begin_pass falls back on these stored colours when a pass gives an all-zero clear.
        const f32 *c = desc->per_attachment_clear ? desc->clear_colors[i] : desc->clear_color;
        memcpy(t.clear_colors[i], c, sizeof t.clear_colors[i]);
    }
    t.depth_format = depth_vk(desc->depth_format);
    if (t.external_resolve) {
        // Only the multisampled pair: its colour is resolved into the pass's resolve target.
        t.color_views = t.depth_views = 1;
        // This path skips make_surfaces, so it takes its two views itself and each failure below
        // has to give them back by hand. No texture records are made: color[0] and depth stay
        // empty handles, which later code uses to tell that the target has nothing to sample.
        take_views(1, 1);
        if (!make_surface(&t.msaa[0], t.formats[0], t.width, t.height, t.views, t.samples, false)) {
            give_views(1, 1);
            JX_LOG_ERROR("gpu", "gpu_make_render_target: the msaa colour could not be made");
            return GpuRenderTarget{};
        }
        if (!make_surface(&t.msaa_depth, t.depth_format, t.width, t.height, t.views, t.samples, true)) {
            JX_LOG_ERROR("gpu", "gpu_make_render_target: the msaa depth could not be made");
            release_surface(&t.msaa[0]);
            give_views(1, 1);
            return GpuRenderTarget{};
        }
    } else if (!make_surfaces(&t, "gpu_make_render_target")) {
        return GpuRenderTarget{};
    }
    // Bits 0 to 7 stand for the colours and bit 8 for depth. A set bit lets the first pass that
    // asks to load that attachment get undefined contents. Two colours give ((1 << 2) - 1) | 0x100
    // = 0x103, and a depth-only target gives 0x100. With initial_state 3 no bit is set, so a first
    // load of unwritten memory is cleared to zero instead.
    t.uninitialised = t.external_resolve       ? 0x101u
                      : desc->initial_state == 3 ? 0
                      : (t.depth_only ? 0x100u : ((1u << colors) - 1) | 0x100u);
    // The textures exist before the target has a handle, so their owner can only be filled in
    // after the insert. The links are written through the stored record, looked up again by its
    // new handle.
    Handle h = handle_array_insert(&d->render_targets, t);
    VulkanRenderTarget *rec = handle_array_get(&d->render_targets, h);
    for (u32 i = 0; i < colors; i++) {
        if (VulkanTexture *tex = handle_array_get(&d->textures, rec->color[i].id)) tex->owner = h, tex->attachment = i;
    }
    // Attachment number 8 marks depth, after the eight possible colours 0 to 7, matching bit 8 of
    // uninitialised. An external_resolve target has no texture here, so the lookup finds nothing
    // to link.
    if (VulkanTexture *tex = handle_array_get(&d->textures, rec->depth.id)) tex->owner = h, tex->attachment = 8;
    return GpuRenderTarget{h};
}

// The pass's scope renders through the views it began with: releasing or remaking them under
// it would leave its draws in freed memory. Outside a frame nothing is refused: a lost frame's
// end leaves in_pass set, and the shutdown's teardown must get through.
bool vulkan_refuse_open_pass_target(u64 target, const char *who, const char *name)
{
    VulkanDevice *d = g_gpu;
    // A skipped pass opened no scope, so its targets may be changed freely. Otherwise three
    // handles are in use: the target, a depth borrowed from another target, and the resolve
    // target, which is only written when the pass ends.
    if (!d || !target || !d->in_frame || !d->in_pass || d->pass_skipped) return false;
    if (target != d->pass_target && target != d->pass_depth_target && target != d->pass_resolve) return false;
    JX_LOG_ERROR("gpu", "%: '%' is rendered by the open pass; refused", who, name ? name : "unnamed");
    return true;
}

// Only a missing device stops this early; a lost one does not, so targets can still be torn down
// after a loss. The open-pass check comes before anything is released, so a refused call leaves
// the target whole.
void gpu_destroy_render_target(GpuRenderTarget target)
{
    VulkanDevice *d = g_gpu;
    if (!d) return;
    VulkanRenderTarget *t = handle_array_get(&d->render_targets, target.id);
    if (!t) {
        JX_LOG_WARN("gpu", "gpu_destroy_render_target: invalid render target handle");
        return;
    }
    if (vulkan_refuse_open_pass_target(target.id, "gpu_destroy_render_target", name_of(t))) return;
    if (t->wraps_xr_images) vulkan_xr_release_target(t);
    release_surfaces(t);
    handle_array_remove(&d->render_targets, target.id);
}

// The attachments at the target's size and sample count, owned by it; false leaves it unmade.
static bool made(VulkanRenderTarget *t, u64 id, const char *who)
{
    VulkanDevice *d = g_gpu;
    if (!make_surfaces(t, who)) {
        // The record and its handle survive a failure. gpu_begin_pass sees unmade and skips the
        // pass, and clearing unmade_logged lets each failed remake be reported once.
        t->unmade = 1;
        t->unmade_logged = 0;
        return false;
    }
    t->unmade = 0;
    // New images hold nothing, so the bits start over, for example 0x103 for two colours and
    // depth. Without this a load in the next pass would be treated as if the old contents were
    // still there.
    t->uninitialised = t->depth_only ? 0x100u : ((1u << t->color_count) - 1) | 0x100u;
    // make_surfaces creates new texture records, so the owner links have to be written again. A
    // caller that kept a GpuTexture from before the remake must fetch it again through the
    // getters.
    for (u32 i = 0; i < t->color_count; i++) {
        VulkanTexture *tex = handle_array_get(&d->textures, t->color[i].id);
        tex->owner = id, tex->attachment = i;
    }
    if (VulkanTexture *tex = handle_array_get(&d->textures, t->depth.id)) tex->owner = id, tex->attachment = 8;
    return true;
}

// Makes the attachments again at a size and sample count. A failure is reported as one even
// when the old surfaces could be made again; when they could not either, the target is unmade
// at the size and count it had: a later request for them is a remake, not a shortcut to
// success over no surfaces.
static b32 remake(VulkanRenderTarget *t, u64 id, u32 width, u32 height, u32 samples, const char *who)
{
    // The old surfaces are released before the new size is tried, so there is no target to keep on
    // failure, only one to rebuild. If 800x600 to 1600x1200 fails, 800x600 is made again with
    // empty contents and the call still returns 0.
    release_surfaces(t);
    const u32 was_width = t->width, was_height = t->height, was_samples = t->samples;
    t->width = width, t->height = height, t->samples = samples;
    if (made(t, id, who)) return 1;
    t->width = was_width, t->height = was_height, t->samples = was_samples;
    made(t, id, who);
    return 0;
}

b32 gpu_resize_render_target(GpuRenderTarget target, u32 width, u32 height)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return 0;
    VulkanRenderTarget *t = handle_array_get(&d->render_targets, target.id);
    if (!t) {
        JX_LOG_WARN("gpu", "gpu_resize_render_target: invalid render target handle");
        return 0;
    }
    if (t->wraps_xr_images) {
        JX_LOG_ERROR("gpu", "gpu_resize_render_target: '%' wraps runtime swapchain images; remake it with the "
                            "swapchain; refused",
                     name_of(t));
        return 0;
    }
    if (t->external_resolve) {
        JX_LOG_ERROR("gpu", "gpu_resize_render_target: '%' is external_resolve: remade at the new size, not resized; "
                            "refused",
                     name_of(t));
        return 0;
    }
    // Asking for the current size succeeds at once, even while a pass is rendering the target,
    // because nothing is touched. An unmade target fails this test and goes on to a real remake at
    // the size it already records.
    if (t->width == width && t->height == height && !t->unmade) return 1;
    if (vulkan_refuse_open_pass_target(target.id, "gpu_resize_render_target", name_of(t))) return 0;
    return remake(t, target.id, width, height, t->samples, "gpu_resize_render_target");
}

b32 gpu_set_render_target_sample_count(GpuRenderTarget target, u32 samples)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return 0;
    VulkanRenderTarget *t = handle_array_get(&d->render_targets, target.id);
    if (!t) {
        JX_LOG_ERROR("gpu", "gpu_set_render_target_sample_count: invalid render target handle");
        return 0;
    }
    u32 n = samples ? samples : 1;
    u32 pick = gpu_pick_sample_count(n);
    // A count the device cannot give exactly is refused, not rounded: when 8 samples are asked and
    // gpu_pick_sample_count answers 4, the target stays as it was. Zero was turned into 1 above,
    // which is the way back to a target without multisampling.
    if (t->wraps_xr_images || t->external_resolve || (n > 1 && t->mips > 1) || pick != n) {
        JX_LOG_ERROR("gpu",
                     "gpu_set_render_target_sample_count: '%' can't take % samples (xr_external %, external_resolve "
                     "%, mips %, device supports %); refused",
                     name_of(t), n, t->wraps_xr_images, t->external_resolve, t->mips, pick);
        return 0;
    }
    // Stricter than the resize: any open pass refuses the change, even one that does not use this
    // target, and so does a skipped pass that has not ended yet.
    if (d->in_pass) {
        JX_LOG_ERROR("gpu", "gpu_set_render_target_sample_count: '%' inside a pass; refused", name_of(t));
        return 0;
    }
    if (n == t->samples && !t->unmade) return 1;
    return remake(t, target.id, t->width, t->height, n, "gpu_set_render_target_sample_count");
}

// ---- Queries. ----

static VulkanRenderTarget *target_of(GpuRenderTarget target)
{
    // A missing device and a dead handle both come back as null, so each query below needs one
    // test and can be called before start-up or after shutdown.
    return g_gpu ? handle_array_get(&g_gpu->render_targets, target.id) : nullptr;
}

// On a multisampled target this is the resolved texture, which is only up to date after a pass
// that ended without skip_resolve. An external_resolve target has no texture of its own, so the
// handle is empty even for index 0.
GpuTexture gpu_get_render_target_color(GpuRenderTarget target, u32 index)
{
    VulkanRenderTarget *t = target_of(target);
    return t && index < t->color_count ? t->color[index] : GpuTexture{};
}

GpuTexture gpu_get_render_target_depth(GpuRenderTarget target)
{
    VulkanRenderTarget *t = target_of(target);
    if (!t) return GpuTexture{};
    if (t->transient) {
        JX_LOG_ERROR("gpu", "gpu_get_render_target_depth: the target is transient, its depth exists only inside "
                            "passes; refused");
        return GpuTexture{};
    }
    return t->depth;
}

// Gives the size of mip 0 whatever mip a pass renders. The index is checked against the colour
// count, so a depth-only target, with no colours, returns a zero extent for every index.
GpuRenderTargetExtent gpu_get_render_target_extent(GpuRenderTarget target, u32 index)
{
    VulkanRenderTarget *t = target_of(target);
    if (!t || index >= t->color_count) return GpuRenderTargetExtent{};
    return GpuRenderTargetExtent{(f32)t->width, (f32)t->height};
}

GpuTextureFormat gpu_get_render_target_format(GpuRenderTarget target, u32 index)
{
    VulkanRenderTarget *t = target_of(target);
    if (!t || index >= t->color_count) return (GpuTextureFormat)0;
    return (GpuTextureFormat)t->gpu_formats[index];
}

GpuRenderTargetInfo gpu_get_render_target_info(GpuRenderTarget target)
{
    VulkanRenderTarget *t = target_of(target);
    if (!t) return GpuRenderTargetInfo{};
    return GpuRenderTargetInfo{t->samples, t->views, t->depth.id != 0};
}

u32 gpu_get_render_target_srv_index(GpuRenderTarget target)
{
    VulkanRenderTarget *t = target_of(target);
    if (!t) return 0;
    // A depth-only target has no colour to offer, so its depth texture's index stands in, which
    // suits shadow-map style use.
    return gpu_get_descriptor_index(t->color_count ? t->color[0] : t->depth);
}

// ---- Passes. ----

static void skip(VulkanDevice *d)
{
    // The pass counts as begun so that the caller's gpu_end_pass still pairs with it. With
    // pass_skipped set, vulkan_resume_rendering returns false, gpu_next_stage returns silently and
    // gpu_end_pass only clears the two flags.
    d->in_pass = 1;
    d->pass_skipped = 1;
}

static const char *resolve_reason(const VulkanRenderTarget *t, const VulkanRenderTarget *r, const GpuPassDesc *p)
{
    // Outside a tile pass the two go together: an external_resolve target needs somewhere to
    // resolve, and only such a target may name one. A tile pass may name a resolve target with an
    // ordinary multisampled target.
    if (!p->tile_stage && (!t || !t->external_resolve || !r)) {
        return "outside a tile pass, resolve_target needs an external_resolve render_target and the reverse";
    }
    // Null is settled by the next two tests, and the tests after them read both records freely; a
    // new rule belongs below those lines. The size, view count, sample count and format rules are
    // there because vkCmdResolveImage copies texel for texel between matching images and converts
    // nothing.
    if (r && r->external_resolve) return "resolve_target is external_resolve";
    if (!t) return "render_target is the swapchain";
    if (!r) return "resolve_target is not a live render target";
    if (r->unmade) return "resolve_target's surfaces could not be made at its last remake";
    if (t->samples < 2) return "render_target is not multisampled";
    if (r->samples >= 2) return "resolve_target is multisampled";
    if (r->depth_only) return "resolve_target is depth_only";
    if (t->width != r->width || t->height != r->height) return "resolve_target size differs from render_target";
    if (t->views != r->views) return "resolve_target view count differs from render_target";
    if (t->formats[0] != r->formats[0]) return "resolve_target colour format differs from render_target";
    if (r->depth_output && !t->msaa_depth.image && !t->depth.id) return "resolve_target submits depth, render_target has none";
    if (r->depth_output && t->depth_format != r->depth_format) return "resolve_target depth format differs";
    return nullptr;
}

// Returns the first rule a shared depth breaks, or null. The two null tests must stay first
// because the rest read both records. Sizes and views have to match since one render area and one
// view mask serve both attachments. Naming the target itself as depth_target passes if it is
// single-sampled, and gpu_begin_pass then treats the depth as its own.
static const char *depth_reason(const VulkanRenderTarget *t, const VulkanRenderTarget *dt, const GpuPassDesc *p)
{
    if (!t) return "render_target is the swapchain, which has its own depth";
    if (!dt) return "depth_target is not a live render target";
    if (!dt->depth.id) return "depth_target has no depth buffer";
    if (t->depth_only) return "render_target is depth_only";
    if (t->width != dt->width || t->height != dt->height) return "depth_target size differs from render_target";
    if (t->samples >= 2 || dt->samples >= 2) return "a multisampled target cannot share depth";
    if (t->views != dt->views) return "depth_target view count differs from render_target";
    if (p->mip_level != 0) return "depth is not mipped: mip_level must be 0";
    if (t->depth.id && t->depth_format != dt->depth_format) return "depth format differs from render_target's own";
    return nullptr;
}

// Moves an attachment (texture record or surface) to state, recording the barrier now.
static void to_state(u64 texture, VulkanSurface *s, u32 state)
{
    VulkanDevice *d = g_gpu;
    // A surface carries its own state, so a request for the state it is already in records
    // nothing. Callers pass null for s when the attachment is single-sampled, and the texture's
    // tracked state is used instead; for a surface the texture argument is ignored and 0 will do.
    if (s && s->image) {
        if (s->state == state) return;
        VulkanStateInfo a = vulkan_state_info(s->state), b = vulkan_state_info(state);
        VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        ib.srcStageMask = a.stages, ib.srcAccessMask = a.access;
        ib.dstStageMask = b.stages, ib.dstAccessMask = b.access;
        ib.oldLayout = a.layout, ib.newLayout = b.layout;
        ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        ib.image = s->image;
        // The aspect is worked out from either end of the move. Going from DEPTH_READ to COPY_DEST
        // is still seen as depth because of the old state, which the read-only clear in
        // gpu_begin_pass depends on.
        bool depth = state == VULKAN_STATE_DEPTH_WRITE || state == VULKAN_STATE_DEPTH_READ ||
                     s->state == VULKAN_STATE_DEPTH_WRITE || s->state == VULKAN_STATE_DEPTH_READ;
        ib.subresourceRange = {vulkan_barrier_aspects(s->format, depth ? (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT
                                                                       : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT),
                               0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
        VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        di.imageMemoryBarrierCount = 1;
        di.pImageMemoryBarriers = &ib;
        vkCmdPipelineBarrier2(vulkan_frame_cmd(), &di);
        s->state = state;
        return;
    }
    VulkanTexture *t = handle_array_get(&d->textures, texture);
    if (t) vulkan_texture_transition(texture, 0, t->mips, 0, t->layers, state, 0);
}

// COMMON stands for "no contents": surfaces start there, and discarding multisampled contents puts
// them back there. Textures are asked per mip, so mip 0 can be loadable while mip 1 has yet to be
// written. Ask before calling to_state, which replaces the state this reads.
static bool never_written(u64 texture, const VulkanSurface *s, u32 mip)
{
    if (s && s->image) return s->state == VULKAN_STATE_COMMON;
    VulkanTexture *t = handle_array_get(&g_gpu->textures, texture);
    return t && t->states[mip] == VULKAN_STATE_COMMON;
}

// Flipped viewport: clip space keeps y up, depth 0..1; the pass's own viewport when it has one.
static void set_pass_viewport(VkCommandBuffer cmd, const GpuPassDesc *p, u32 w, u32 h)
{
    // The viewport starts at the bottom edge and has a negative height. At 1080 rows, y = 1080 and
    // height = -1080 put clip y = +1 on row 0 and clip y = -1 on row 1080. The scissor is not
    // flipped and keeps its top-left origin.
    VkViewport vp{0, (f32)h, (f32)w, -(f32)h, 0.0f, 1.0f};
    VkRect2D sc{{0, 0}, {w, h}};
    // Both sides must be non-zero for the pass's own rectangle to count. A rectangle at (10, 20)
    // of 100x50 gives a viewport starting at y = 70 with height -50, and a scissor at (10, 20).
    if (p->viewport.width && p->viewport.height) {
        vp = {(f32)p->viewport.x, (f32)(p->viewport.y + p->viewport.height), (f32)p->viewport.width,
              -(f32)p->viewport.height, 0.0f, 1.0f};
        sc = {{(i32)p->viewport.x, (i32)p->viewport.y}, {p->viewport.width, p->viewport.height}};
    }
    vkCmdSetViewportWithCount(cmd, 1, &vp);
    vkCmdSetScissorWithCount(cmd, 1, &sc);
}

// Stage 0 of a tile pass renders into the in-tile surface (and the coverage surface), never
// the attachment itself; returns the colour count.
static u32 tile_colors(VulkanRenderTarget *t, const GpuPassDesc *p, VkRenderingAttachmentInfo *colors)
{
    VulkanDevice *d = g_gpu;
    u32 n = p->tile_coverage ? 2 : 1;
    VulkanSurface *surfaces[2] = {&t->tile, &t->coverage};
    for (u32 i = 0; i < n; i++) {
        to_state(0, surfaces[i], VULKAN_STATE_RENDER_TARGET);
        VkRenderingAttachmentInfo &a = colors[i];
        a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        a.imageView = surfaces[i]->view;
        a.imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // load_color refers to the attachment, which this stage does not render into, so the
        // in-tile surface has nothing to load and its contents are left undefined. A pass that
        // draws over everything saves the clear this way.
        a.loadOp = p->load_color ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_CLEAR;
        const f32 *c = p->per_attachment_clear ? p->attachment_clear_colors[0] : p->clear_color;
        // An all-zero pass colour falls back on the target's own clear, but only without coverage.
        // With coverage the pass's alpha is the coverage start value, so zero is a meaningful
        // choice and is kept.
        if (!p->per_attachment_clear && n == 1 && !c[0] && !c[1] && !c[2] && !c[3]) c = t->clear_colors[0];
        if (i == 0) memcpy(a.clearValue.color.float32, c, 16);
        else a.clearValue.color.float32[0] = p->clear_color[3];  // coverage starts at the clear alpha
    }
    d->pass_formats[0] = (VkFormat)gpu_native_texture_format((GpuTextureFormat)t->tile_format);
    d->pass_formats[1] = VK_FORMAT_R8_UNORM;
    d->pass_tile_stage = 1;
    d->pass_coverage = p->tile_coverage;
    return n;
}

// Why the pass's shading-rate image cannot be used, or null when it can.
const char *vulkan_rate_image_reason(const VulkanTexture *rate, bool swapchain, u32 pass_width, u32 pass_height)
{
    VulkanDevice *d = g_gpu;
    if (!d->shading_rate) return "no variable-rate shading tier 2 on this device";
    if (swapchain) return "the swapchain pass has no rate image";
    if (!rate || !rate->is_shading_rate) return "not a gpu_make_shading_rate_image";
    u64 tile = d->shading_rate_tile;
    // Each texel of the rate image covers one tile, so texels times tile size must reach the pass
    // size on both axes. With 16-pixel tiles, 1080 rows need 68 texels (1088); 67 would stop at
    // 1072 and be refused. The u64 tile keeps the product from wrapping.
    if (tile * rate->width < pass_width || tile * rate->height < pass_height) return "it does not cover the pass";
    return nullptr;
}

void vulkan_set_shading_rate(VkCommandBuffer cmd, bool image)
{
    VulkanDevice *d = g_gpu;
    if (!d->shading_rate || !d->set_shading_rate) return;
    VkExtent2D one{1, 1};
    // The first operation combines the pipeline rate with the primitive rate, the second combines
    // that with the attachment. KEEP in both leaves the 1x1 rate given here; REPLACE in the second
    // lets the image decide. The rate is command buffer state that outlasts a scope, so passes set
    // it again and end by putting it back.
    VkFragmentShadingRateCombinerOpKHR ops[2] = {VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR,
                                                 image ? VK_FRAGMENT_SHADING_RATE_COMBINER_OP_REPLACE_KHR
                                                       : VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR};
    d->set_shading_rate(cmd, &one, ops);
}

// A pass names a shading-rate image: one that cannot be used is reported and the pass shades
// at full rate; one still uploading is skipped silently; otherwise it joins the rendering
// scope (ri, null for the swapchain) as its rate attachment.
static void bind_rate_image(const GpuPassDesc *p, const VulkanRenderTarget *t, u32 w, u32 h, VkRenderingInfo *ri)
{
    VulkanDevice *d = g_gpu;
    d->rate_image_bound = 0;
    if (!p->shading_rate_image.id) return;
    GpuTexture image = p->shading_rate_image;
    const VulkanTexture *rate = handle_array_get(&d->textures, image.id);
    // The swapchain case passes a null target, which vulkan_rate_image_reason turns into a
    // refusal, so a swapchain pass that names a rate image is reported and still rendered.
    const char *why = vulkan_rate_image_reason(rate, !t, w, h);
    if (why) {
        JX_LOG_ERROR("gpu", "gpu_begin_pass: shading_rate_image: %; the pass shades at full rate", why);
        return;
    }
    if (rate->upload_fence || !ri) return;
    vulkan_texture_transition(image.id, 0, 1, 0, 1, VULKAN_STATE_SHADING_RATE_SOURCE, 0);
    d->pass_rate_texture = image.id;
    // The record is looked up again after the transition, so the view is read from the array's
    // current entry and not through a pointer taken earlier.
    rate = handle_array_get(&d->textures, image.id);
    d->pass_rate = {VK_STRUCTURE_TYPE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR};
    d->pass_rate.imageView = rate->view;
    d->pass_rate.imageLayout = VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR;
    d->pass_rate.shadingRateAttachmentTexelSize = {d->shading_rate_tile, d->shading_rate_tile};
    // The chained structure lives in the device, not on the stack, because pass_info keeps this
    // pointer and vulkan_resume_rendering uses it after this function has returned. The transition
    // above has to be recorded before the scope opens.
    ri->pNext = &d->pass_rate;
    d->rate_image_bound = 1;
}

// The window's image for this frame as the pass's one colour attachment (no depth); no
// image to render to skips the pass.
static void begin_swapchain_pass(VulkanDevice *d, const GpuPassDesc *p)
{
    // The image is acquired here and not at frame start, so a frame that never renders to the
    // window takes none. With no image this time, the pass is skipped while the rest of the frame
    // still records.
    if (!vulkan_swapchain_acquire()) return skip(d);
    VkRenderingAttachmentInfo &a = d->pass_colors[0];
    a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    a.imageView = d->swapchain_views[d->image_index];
    a.imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.loadOp = p->load_color ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
    memcpy(a.clearValue.color.float32, p->clear_color, 16);
    u32 w = d->width, h = d->height;
    VkCommandBuffer cmd = vulkan_frame_cmd();
    // The swapchain's depth: loaded only when asked for and written before, else cleared (to
    // zero when read-only, as never-written depth reads). Nothing samples it, so it stays in
    // the attachment layout.
    VulkanSurface *ds = &d->backbuffer_depth;
    // make_depth sets COMMON on each swapchain remake, so the first pass after a resize finds
    // nothing to load. If that pass asks for load_depth it gets a clear to 0, not to clear_depth;
    // an ordinary pass clears to clear_depth.
    bool written = ds->state != VULKAN_STATE_COMMON;
    bool keep = p->load_depth || p->depth_read_only;
    VkRenderingAttachmentInfo &z = d->pass_depth;
    z = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    z.imageView = ds->view;
    z.imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
    z.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    z.loadOp = keep && written ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
    z.clearValue.depthStencil.depth = keep ? 0.0f : p->clear_depth;
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.srcStageMask = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
    b.srcAccessMask = written ? VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT : VK_ACCESS_2_NONE;
    b.dstStageMask = b.srcStageMask;
    b.dstAccessMask = VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // When the depth is cleared anyway, UNDEFINED lets the driver drop the old contents. When it
    // is loaded the real layout must be named or the contents would be lost. The barrier is
    // recorded even if the layout stays the same, so that depth writes of an earlier pass finish
    // before this one tests against them.
    b.oldLayout = z.loadOp == VK_ATTACHMENT_LOAD_OP_LOAD ? VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
    b.image = ds->image;
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.imageMemoryBarrierCount = 1;
    di.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(cmd, &di);
    ds->state = VULKAN_STATE_DEPTH_WRITE;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {w, h}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = d->pass_colors;
    ri.pDepthAttachment = &d->pass_depth;
    vkCmdBeginRendering(cmd, &ri);
    d->rendering = 1;
    d->rendering_depth = 1;
    d->pass_swapchain = 1;
    d->pass_color_count = 1;
    d->pass_has_depth = 1;
    // The attachment pointers in ri lead to members of the device, so this copy stays usable after
    // the function returns. pass_target is 0 for the window, which is why vulkan_resume_rendering
    // also looks at pass_swapchain.
    d->pass_info = ri;
    d->pass_formats[0] = d->swapchain_format;
    d->pass_depth_format = VK_FORMAT_D32_SFLOAT;
    set_pass_viewport(cmd, p, w, h);
    vulkan_set_shading_rate(cmd, false);
    bind_rate_image(p, nullptr, w, h, nullptr);
}

// Every check that can refuse runs before an attachment changes state, so a skipped pass leaves
// the contents of its targets as they were. An unknown or zero render_target handle means the
// swapchain.
void gpu_begin_pass(const GpuPassDesc *p)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !p) return;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_begin_pass");
        return;
    }
    // Closes a scope that is still open, then the fields below forget the last pass. Without the
    // reset, a skipped or headless pass would leave stale targets and formats for later calls to
    // act on.
    vulkan_end_rendering();
    d->in_pass = 0;
    d->pass_skipped = 0;
    d->draws_suppressed = 0;
    d->pass_target = 0;
    d->pass_depth_target = 0;
    d->pass_swapchain = 0;
    d->pass_color_count = 0;
    d->pass_has_depth = 0;
    d->pass_tile_stage = 0;
    d->pass_coverage = 0;
    d->pass_tile_input = d->pass_coverage_input = VK_NULL_HANDLE;
    VulkanRenderTarget *t = handle_array_get(&d->render_targets, p->render_target.id);
    VulkanRenderTarget *r = handle_array_get(&d->render_targets, p->resolve_target.id);
    if (t && t->unmade) {
        if (!t->unmade_logged) {
            JX_LOG_ERROR("gpu", "gpu_begin_pass '%': its surfaces could not be made at the last remake; pass skipped",
                         name_of(t));
            t->unmade_logged = 1;
        }
        return skip(d);
    }
    if (p->resolve_target.id || (t && t->external_resolve)) {
        const char *why = resolve_reason(t, r, p);
        if (why) {
            JX_LOG_ERROR("gpu", "gpu_begin_pass: resolve_target: %; pass skipped", why);
            return skip(d);
        }
    }
    // The conditions run in order, and tile_surfaces comes last because it creates images and
    // takes views: it runs only when t is known to exist and nothing else refuses the pass. A null
    // answer from it means the surfaces are ready.
    if (p->tile_stage) {
        const char *why = !t ? "the swapchain cannot host a tile pass; render into a target"
                          : (t->depth_only || t->color_count != 1) ? "the target must have exactly one colour attachment"
                          : (p->depth_target.id && p->depth_target.id != p->render_target.id)
                              ? "depth_target is not supported in a tile pass"
                          : p->mip_level ? "a tile pass renders mip 0 only"
                          : p->tile_format >= GPU_TEXTURE_FORMAT_COUNT ? "tile_format is not a colour format"
                                                                        : tile_surfaces(t, p->tile_format, p->tile_coverage);
        if (why) {
            JX_LOG_ERROR("gpu", "gpu_begin_pass: tile_stage: %; pass skipped", why);
            return skip(d);
        }
    }
    VulkanRenderTarget *depth_src = t;
    if (p->depth_target.id) {
        VulkanRenderTarget *dt = handle_array_get(&d->render_targets, p->depth_target.id);
        const char *why = depth_reason(t, dt, p);
        if (why) {
            // A pass is usually repeated each frame, so the refusal is logged once per target. The
            // swapchain has no target record to hold the flag and uses one in the device.
            b32 *logged = t ? &t->depth_refusal_logged : &d->swapchain_depth_refusal_logged;
            if (!*logged) {
                JX_LOG_ERROR("gpu", "gpu_begin_pass '%': depth_target: %; pass skipped", t ? name_of(t) : "swapchain",
                             why);
                *logged = 1;
            }
            return skip(d);
        }
        depth_src = dt;
    }
    d->in_pass = 1;
    d->pass_target = t ? p->render_target.id : 0;
    d->pass_resolve = r ? p->resolve_target.id : 0;
    // Stays 0 when the pass uses the target's own depth, including when depth_target names the
    // target itself. gpu_end_pass then takes the depth to hand back from the target.
    d->pass_depth_target = depth_src != t ? p->depth_target.id : 0;
    d->pass_depth_read_only = p->depth_read_only;
    d->pass_discard_msaa = p->discard_msaa;
    d->pass_skip_resolve = p->skip_resolve;
    d->pass_views = t ? t->views : 1;
    d->pass_samples = t ? t->samples : 1;
    vulkan_return_storage_images(nullptr);
    // A runtime's images are ours again once a pass renders into them.
    if (t && t->xr) {
        for (u64 id : {t->color[0].id, t->depth.id}) {
            if (VulkanTexture *x = handle_array_get(&d->textures, id)) x->runtime_held = 0;
        }
    }
    const u64 own[3] = {d->pass_target, d->pass_depth_target, d->pass_resolve};
    vulkan_state_check_pass(t ? name_of(t) : "swapchain", own, 3);
    // The swapchain on a headless device: begun, with nothing to render into.
    if (!t && d->headless) return;
    if (!t) return begin_swapchain_pass(d, p);

    // A mip past the end is clamped, not refused: with 4 mips, level 6 renders mip 3. The size
    // below never drops under 1, so a 1024x16 target at mip 5 is 32x1.
    u32 mip = t->depth_only ? 0 : (p->mip_level < t->mips ? p->mip_level : t->mips - 1);
    d->pass_mip = mip;
    u32 w = t->width >> mip ? t->width >> mip : 1, h = t->height >> mip ? t->height >> mip : 1;
    VkRenderingAttachmentInfo colors[8];
    u32 color_count = p->tile_stage ? tile_colors(t, p, colors) : t->color_count;
    for (u32 i = 0; i < t->color_count && !p->tile_stage; i++) {
        d->pass_formats[i] = t->formats[i];
        VulkanSurface *ms = t->samples > 1 ? &t->msaa[i] : nullptr;
        // Both facts are read before the next lines change them: to_state moves the attachment out
        // of COMMON, and the mask drops its bit. Taken later, each attachment would look already
        // written and unwritten memory would be loaded.
        bool fresh = never_written(t->color[i].id, ms, mip);
        bool discard = (t->uninitialised >> i) & 1;
        t->uninitialised &= ~(1u << i);
        to_state(t->color[i].id, ms, VULKAN_STATE_RENDER_TARGET);
        VkRenderingAttachmentInfo &a = colors[i];
        a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        a.imageView = ms ? ms->view : t->color_mip_views[i][mip];
        a.imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        const f32 *c = p->per_attachment_clear ? p->attachment_clear_colors[i] : p->clear_color;
        // An all-zero shared clear counts as "not given" and takes the colour the target was made
        // with. A pass that really wants transparent black over another default has to use
        // per_attachment_clear.
        if (!p->per_attachment_clear && !c[0] && !c[1] && !c[2] && !c[3]) c = t->clear_colors[i];
        // The uninitialised bit wins, so the first load after creation or a remake costs nothing
        // and gives undefined contents. With the bit already gone, written memory is loaded and
        // unwritten memory, such as a discarded multisampled surface, is cleared to zero through
        // the null colour.
        if (p->load_color && discard) {
            a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        } else if (p->load_color && !fresh) {
            a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        } else {
            // A load of never-written memory reads zero, as it would have on zeroed memory.
            a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            if (p->load_color) c = nullptr;
        }
        if (c) memcpy(a.clearValue.color.float32, c, 16);
        else memset(&a.clearValue, 0, sizeof a.clearValue);
    }
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    bool has_depth = depth_src && (depth_src->depth.id || depth_src->msaa_depth.image);
    if (has_depth) {
        VulkanSurface *ms = depth_src->samples > 1 ? &depth_src->msaa_depth : nullptr;
        // In a depth-only target depth is the whole output, so depth_read_only is ignored there
        // and the depth is bound for writing.
        bool read_only = p->depth_read_only && !t->depth_only;
        bool fresh = never_written(depth_src->depth.id, ms, 0);
        bool discard = (depth_src->uninitialised >> 8) & 1;
        // A read-only pass leaves the bit set because it does not write the depth. The first pass
        // that can write is the one that uses the bit up.
        if (discard && (t->depth_only || !read_only)) depth_src->uninitialised &= ~0x100u;
        to_state(depth_src->depth.id, ms, read_only ? VULKAN_STATE_DEPTH_READ : VULKAN_STATE_DEPTH_WRITE);
        depth.imageView = ms ? ms->view : depth_src->depth_view;
        depth.imageLayout = read_only ? VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
        depth.storeOp = read_only ? VK_ATTACHMENT_STORE_OP_NONE : VK_ATTACHMENT_STORE_OP_STORE;
        bool keep = p->load_depth || read_only;
        // Written depth is loaded whenever the pass keeps it. Unwritten depth kept by a writable
        // pass is left undefined while its bit is set and cleared to 0 afterwards. Unwritten depth
        // under a read-only pass is marked for a clear, which the block below carries out by other
        // means. A pass that keeps nothing clears to clear_depth.
        depth.loadOp = keep && !fresh ? VK_ATTACHMENT_LOAD_OP_LOAD
                       : keep && discard && !read_only ? VK_ATTACHMENT_LOAD_OP_DONT_CARE
                                                       : VK_ATTACHMENT_LOAD_OP_CLEAR;
        depth.clearValue.depthStencil.depth = keep ? 0.0f : p->clear_depth;
        // The detour goes DEPTH_READ, COPY_DEST, clear, DEPTH_READ, all before the scope opens,
        // since an image clear is not allowed inside one. The load operation then changes to LOAD,
        // because the zeros are now real contents.
        if (read_only && depth.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR) {
            // Read-only depth cannot be cleared in the scope: never-written depth reads zero.
            to_state(depth_src->depth.id, ms, VULKAN_STATE_COPY_DEST);
            VulkanTexture *dt = ms ? nullptr : handle_array_get(&d->textures, depth_src->depth.id);
            VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
            VkClearDepthStencilValue zero{};
            vkCmdClearDepthStencilImage(vulkan_frame_cmd(), ms ? ms->image : dt->image,
                                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
            to_state(depth_src->depth.id, ms, VULKAN_STATE_DEPTH_READ);
            depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        }
    }
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {w, h}};
    ri.layerCount = t->views > 1 ? 1 : 1;
    // One bit per view: two views give (1 << 2) - 1 = 3, and each draw reaches layers 0 and 1. A
    // mask of 0 turns multiview off for a single view.
    ri.viewMask = t->views > 1 ? (1u << t->views) - 1 : 0;
    ri.colorAttachmentCount = color_count;
    ri.pColorAttachments = colors;
    ri.pDepthAttachment = has_depth ? &depth : nullptr;
    // Has to come before the scope begins, as it may record a barrier and chain the rate
    // attachment into ri.
    bind_rate_image(p, t, w, h, &ri);
    VkCommandBuffer cmd = vulkan_frame_cmd();
    vkCmdBeginRendering(cmd, &ri);
    vulkan_set_shading_rate(cmd, d->rate_image_bound);
    d->rendering = 1;
    d->rendering_depth = has_depth;
    // Kept so the scope can begin again, loading, after something inside the pass ended it.
    memcpy(d->pass_colors, colors, sizeof colors);
    d->pass_color_count = color_count;
    d->pass_depth = depth;
    d->pass_has_depth = has_depth;
    // This copy still points at the local colors and depth, which are gone on return.
    // vulkan_resume_rendering and gpu_next_stage aim it at the device's own copies before they use
    // it, and any new user of pass_info must do the same.
    d->pass_info = ri;
    d->pass_depth_format = has_depth ? depth_src->depth_format : VK_FORMAT_UNDEFINED;
    set_pass_viewport(cmd, p, w, h);
}

// Makes sure a scope is open for the current pass and returns false when there is nothing to
// render into: no pass, a skipped one, or the window on a headless device. A negative with_depth
// keeps the present choice, 0 asks for a scope without depth, and a positive value asks for depth
// if the pass has it.
bool vulkan_resume_rendering(i32 with_depth)
{
    VulkanDevice *d = g_gpu;
    if (!d->in_pass || d->pass_skipped || (!d->pass_target && !d->pass_swapchain)) return false;
    bool depth = with_depth < 0 ? (d->rendering ? d->rendering_depth : d->pass_has_depth) : with_depth && d->pass_has_depth;
    if (d->rendering && d->rendering_depth == (b32)depth) return true;
    vulkan_end_rendering();
    // From here on the attachments hold this pass's earlier draws, so every load operation becomes
    // LOAD. Leaving the original CLEAR would wipe them each time a copy or barrier split the pass.
    // The change is permanent for the pass, so later resumes load too.
    for (u32 i = 0; i < d->pass_color_count; i++) d->pass_colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    if (d->pass_has_depth) d->pass_depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    d->pass_info.pColorAttachments = d->pass_colors;
    // Pipelines without depth render in a scope without the depth attachment (Vulkan wants
    // the pipeline's formats to be the scope's).
    d->pass_info.pDepthAttachment = depth ? &d->pass_depth : nullptr;
    vkCmdBeginRendering(d->cmd, &d->pass_info);
    d->rendering = 1;
    d->rendering_depth = depth;
    return true;
}

// Moves a tile pass from stage 0 to stage 1, which pass_tile_stage holds as 1 and 2. A second call
// in the same pass finds 2 and is refused with an error. A skipped pass returns silently, because
// its refusal was reported when it began.
void gpu_next_stage(void)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || d->pass_skipped) return;
    VulkanRenderTarget *t = handle_array_get(&d->render_targets, d->pass_target);
    if (!d->in_pass || d->pass_tile_stage != 1 || !t) {
        JX_LOG_ERROR("gpu", "gpu_next_stage: not in stage 0 of a tile pass; ignored");
        return;
    }
    // Stage 1 reads what stage 0 left and writes the attachment, without depth.
    to_state(0, &t->tile, VULKAN_STATE_SHADER_RESOURCE);
    d->pass_tile_input = t->tile_input;
    if (d->pass_coverage) {
        to_state(0, &t->coverage, VULKAN_STATE_SHADER_RESOURCE);
        d->pass_coverage_input = t->coverage_input;
    }
    VulkanSurface *ms = t->samples > 1 ? &t->msaa[0] : nullptr;
    to_state(t->color[0].id, ms, VULKAN_STATE_RENDER_TARGET);
    // Stage 0 never touched the attachment, so its uninitialised bit is used up here, where the
    // first real write happens.
    t->uninitialised &= ~1u;
    VkRenderingAttachmentInfo &a = d->pass_colors[0];
    a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    a.imageView = ms ? ms->view : t->color_mip_views[0][0];
    a.imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // One mip: stage 1 writes all of it. More: the other mips stay, so mip 0 loads as well.
    a.loadOp = t->mips == 1 || never_written(t->color[0].id, ms, 0) ? VK_ATTACHMENT_LOAD_OP_DONT_CARE
                                                                    : VK_ATTACHMENT_LOAD_OP_LOAD;
    d->pass_color_count = 1;
    d->pass_formats[0] = t->formats[0];
    d->pass_has_depth = 0;
    d->pass_depth_format = VK_FORMAT_UNDEFINED;
    d->pass_tile_stage = 2;
    // Stage 1 has different colour formats and no depth, so a pipeline chosen for stage 0 no
    // longer fits the scope. Forgetting it makes the caller set a new one before drawing.
    d->gfx_pipeline = 0;
    d->draws_usable = 0;
    d->pass_info.colorAttachmentCount = 1;
    d->pass_info.pColorAttachments = d->pass_colors;
    d->pass_info.pDepthAttachment = nullptr;
    d->pass_info.pNext = nullptr;  // stage 1 shades at full rate
    if (d->rate_image_bound) vulkan_set_shading_rate(d->cmd, false), d->rate_image_bound = 0;
    vkCmdBeginRendering(vulkan_frame_cmd(), &d->pass_info);
    d->rendering = 1;
    d->rendering_depth = 0;
}

// Averages mip 0 of all the layers in one command. The caller must already have moved both images
// to the resolve states, as the layouts named here are fixed, and must move them on afterwards.
static void resolve_colour(VkCommandBuffer cmd, VulkanSurface *ms, VkImage dst, u32 w, u32 h, u32 layers)
{
    VkImageResolve r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layers};
    r.dstSubresource = r.srcSubresource;
    r.extent = {w, h, 1};
    vkCmdResolveImage(cmd, ms->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      1, &r);
}

// Writes dst's single-sample depth from the multisampled depth src with the built-in
// pipeline (one full-target triangle per view). Leaves no graphics pipeline bound.
static void draw_depth_resolve(VulkanSurface *src, VulkanRenderTarget *dst, u32 views)
{
    VulkanDevice *d = g_gpu;
    VulkanPipeline *p = vulkan_depth_resolve_pipeline(dst->depth_format, views);
    VulkanTexture *tex = handle_array_get(&d->textures, dst->depth.id);
    // vkCmdResolveImage handles colour only, so depth is resolved by drawing. If the pipeline, the
    // texture, the source image or push descriptors are lacking, it returns before recording
    // anything and the destination keeps its old depth.
    if (!p || !p->pipeline || !tex || !src->image || !d->push_descriptor_set) return;
    u32 layers = tex->layers;
    to_state(0, src, VULKAN_STATE_DEPTH_READ);
    vulkan_texture_transition(dst->depth.id, 0, 1, 0, layers, VULKAN_STATE_DEPTH_WRITE, GPU_USAGE_DEPTH_WRITE);
    VkCommandBuffer cmd = vulkan_frame_cmd();
    VkRenderingAttachmentInfo z{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    z.imageView = dst->depth_view;
    z.imageLayout = VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
    // The triangle covers the whole target and writes every texel, so the old depth need not be
    // loaded or cleared.
    z.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    z.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {dst->width, dst->height}};
    ri.layerCount = 1;
    ri.viewMask = views > 1 ? (1u << views) - 1 : 0;
    ri.pDepthAttachment = &z;
    vkCmdBeginRendering(cmd, &ri);
    vulkan_set_shading_rate(cmd, false);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
    VkDescriptorImageInfo ii{VK_NULL_HANDLE, src->view, VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstBinding = VULKAN_BIND_TEXTURE;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = &ii;
    d->push_descriptor_set(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, 0, 1, &w);
    VkViewport vp{0, (f32)dst->height, (f32)dst->width, -(f32)dst->height, 0.0f, 1.0f};
    VkRect2D sc{{0, 0}, {dst->width, dst->height}};
    vkCmdSetViewportWithCount(cmd, 1, &vp);
    vkCmdSetScissorWithCount(cmd, 1, &sc);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRendering(cmd);
    // The source goes back to DEPTH_WRITE and keeps its contents, so a later pass can go on
    // rendering with load_depth after the resolve.
    to_state(0, src, VULKAN_STATE_DEPTH_WRITE);
    vulkan_texture_transition(dst->depth.id, 0, 1, 0, layers, VULKAN_STATE_SHADER_RESOURCE, GPU_USAGE_SHADER_READ);
    // The draw bound its own pipeline behind the engine's back. Clearing the remembered one stops
    // the next draw from believing that its pipeline is still bound.
    d->gfx_pipeline = 0;
    d->draws_usable = 0;
    d->draws_suppressed = 0;
}

// An external-resolve pass ends: its colour goes into the resolve target (every view), and
// its depth too when that target keeps depth.
static void resolve_external(VulkanRenderTarget *t, VulkanRenderTarget *r)
{
    VulkanDevice *d = g_gpu;
    VulkanTexture *tex = handle_array_get(&d->textures, r->color[0].id);
    if (!tex) return;
    to_state(0, &t->msaa[0], VULKAN_STATE_RESOLVE_SOURCE);
    vulkan_texture_transition(r->color[0].id, 0, tex->mips, 0, tex->layers, VULKAN_STATE_RESOLVE_DEST, 0);
    // Looked up again after the transition, so the image handle below comes from the array's
    // current entry.
    tex = handle_array_get(&d->textures, r->color[0].id);
    resolve_colour(vulkan_frame_cmd(), &t->msaa[0], tex->image, t->width, t->height, t->views);
    to_state(0, &t->msaa[0], VULKAN_STATE_RENDER_TARGET);
    // Resetting the tracked state makes never_written true, so the next pass that loads this
    // surface gets zeros. An ordinary multisampled target resolving in a tile pass keeps its
    // contents.
    if (t->external_resolve) t->msaa[0].state = VULKAN_STATE_COMMON;  // not needed after the resolve
    vulkan_texture_transition(r->color[0].id, 0, tex->mips, 0, tex->layers, VULKAN_STATE_SHADER_RESOURCE,
                              GPU_USAGE_SHADER_READ);
    // A pass with read-only depth cannot have changed it, so the resolve target's depth is left as
    // it is.
    if (r->depth_output && !d->pass_depth_read_only) draw_depth_resolve(&t->msaa_depth, r, t->views);
}

void gpu_end_pass(void)
{
    VulkanDevice *d = g_gpu;
    if (!d || !d->in_pass) return;
    // Nothing was recorded for a skipped pass, so no resolve or transition may follow; the
    // attachments keep the states they had before it.
    if (d->pass_skipped) {
        d->pass_skipped = 0;
        d->in_pass = 0;
        return;
    }
    vulkan_end_rendering();
    d->in_pass = 0;
    d->draws_suppressed = 0;
    if (d->rate_image_bound) vulkan_set_shading_rate(d->cmd, false), d->rate_image_bound = 0;
    // The rate image is in the table too: back to sampling with the pass's attachments.
    if (d->pass_rate_texture) gpu_texture_barrier(GpuTexture{d->pass_rate_texture}, GPU_USAGE_SHADER_READ);
    d->pass_rate_texture = 0;
    if (d->pass_tile_stage == 1) {
        JX_LOG_ERROR("gpu", "gpu_end_pass: a tile pass ended in stage 0 (no gpu_next_stage); its output is undefined");
    }
    d->pass_tile_stage = 0;
    d->pass_tile_input = d->pass_coverage_input = VK_NULL_HANDLE;
    VulkanRenderTarget *t = handle_array_get(&d->render_targets, d->pass_target);
    // A swapchain pass stops here. Its image stays in the attachment layout, so a later pass of
    // the frame can draw on it, until vulkan_swapchain_frame_end moves it to the presentation
    // layout.
    if (!t) return;
    if (VulkanRenderTarget *r = handle_array_get(&d->render_targets, d->pass_resolve)) {
        if (t->samples > 1) resolve_external(t, r);
    }
    // An external_resolve target has no textures to resolve into or hand to sampling, and its
    // multisampled pair was dealt with above.
    if (t->external_resolve) return;
    // Multisampled depth is resolved with the colour, or marked for later when the colour
    // stays unresolved (unless the target hands its depth on).
    bool resolve_depth = false;
    // Say pass one writes depth with skip_resolve: depth_unresolved becomes 1. If pass two then
    // only reads that depth but does resolve, the flag still triggers the resolve, so the sampled
    // depth is not left stale. A read-only pass with skip_resolve changes nothing and leaves the
    // flag alone.
    if (t->samples > 1 && t->depth.id) {
        if (!d->pass_skip_resolve) {
            resolve_depth = !d->pass_depth_read_only || t->depth_unresolved;
        } else if (!d->pass_depth_read_only) {
            if (t->depth_output) resolve_depth = true;
            else t->depth_unresolved = 1;
        }
    }
    for (u32 i = 0; i < t->color_count; i++) {
        VulkanTexture *tex = handle_array_get(&d->textures, t->color[i].id);
        if (!tex) continue;
        if (t->samples > 1 && !d->pass_skip_resolve) {
            to_state(0, &t->msaa[i], VULKAN_STATE_RESOLVE_SOURCE);
            vulkan_texture_transition(t->color[i].id, 0, tex->mips, 0, tex->layers, VULKAN_STATE_RESOLVE_DEST, 0);
            resolve_colour(vulkan_frame_cmd(), &t->msaa[i], tex->image, t->width, t->height, t->views);
            to_state(0, &t->msaa[i], VULKAN_STATE_RENDER_TARGET);
            // The samples have been folded into the texture, so marking the surface as unwritten
            // lets the next pass treat it as empty. A later load_color then gets zeros, not the
            // old samples, so a pass meant to continue this one must not follow a discard.
            if (d->pass_discard_msaa) t->msaa[i].state = VULKAN_STATE_COMMON;
        }
        // When a multisampled target skips its resolve the texture was not written, so it needs no
        // transition and still holds the last resolved picture.
        if (t->samples == 1 || !d->pass_skip_resolve) {
            tex = handle_array_get(&d->textures, t->color[i].id);
            vulkan_texture_transition(t->color[i].id, 0, tex->mips, 0, tex->layers, VULKAN_STATE_SHADER_RESOURCE,
                                      GPU_USAGE_SHADER_READ);
        }
    }
    // Single-sampled depth the pass rendered into (its own or the shared depth target's) goes back
    // to sampling with the colour: the bindless table reaches it, and a later pass that writes
    // depth again moves it back.
    VulkanRenderTarget *dt = d->pass_depth_target ? handle_array_get(&d->render_targets, d->pass_depth_target) : t;
    // Multisampled depth is left out because draw_depth_resolve moves the single-sample texture
    // itself. For a shared depth, the texture belongs to the other target and is looked up through
    // its handle.
    if (dt && dt->depth.id && dt->samples == 1) {
        VulkanTexture *tex = handle_array_get(&d->textures, dt->depth.id);
        if (tex) {
            vulkan_texture_transition(dt->depth.id, 0, 1, 0, tex->layers, VULKAN_STATE_SHADER_RESOURCE,
                                      GPU_USAGE_SHADER_READ);
        }
    }
    if (resolve_depth) {
        draw_depth_resolve(&t->msaa_depth, t, t->views);
        t->depth_unresolved = 0;
    }
}

// Finishes the resolve that a skip_resolve pass put off. With nothing pending it returns silently,
// so it may be called whenever the depth is about to be sampled. Inside a pass or outside a frame
// it is refused and the mark stays, so a later call or a resolving pass can still do it.
void gpu_resolve_render_target_depth(GpuRenderTarget target)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    VulkanRenderTarget *t = handle_array_get(&d->render_targets, target.id);
    if (!t || !t->depth.id || !t->depth_unresolved) return;
    if (d->in_pass || !d->in_frame) {
        JX_LOG_ERROR("gpu", "gpu_resolve_render_target_depth '%': called inside a pass or outside a frame; depth left "
                            "unresolved",
                     name_of(t));
        return;
    }
    draw_depth_resolve(&t->msaa_depth, t, t->views);
    t->depth_unresolved = 0;
}
