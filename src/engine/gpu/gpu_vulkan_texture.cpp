// gpu_vulkan_texture.cpp: sampled and storage textures, their bindless slots and uploads.
// A texture is a VkImage with its own memory and a view of its own type, written into one
// slot of the global bindless set; a released slot holds a null descriptor again, so a shader
// with an old index samples black, never a destroyed view. Pixel, float, R16, cubemap and
// storage textures are ready when made (their copies run on the copy list that the frame waits
// for); KTX files and mip chains go through the two-step upload and become ready at the frame
// begin after their copy lands. Outside data (image files, KTX bytes) is checked before any
// byte is copied. Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/ktx.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <stdlib.h>
#include <string.h>

#define STBI_NO_STDIO
// Drops stb_image's internal assertions from the build. gpu_make_texture learns of a failed decode
// only from the null pixel pointer that stbi_load_from_memory returns, so that test has to stay.
#define STBI_ASSERT(x)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// Applied by gpu_make_storage_texture before vulkan_make_texture_record fills one storage_views
// entry per mip. Raising it requires that array to have at least as many entries.
static const u32 k_max_storage_mips = 16;
// Depth limit for 3D storage textures, tested on its own for a clear log message;
// vulkan_create_image still compares the extent with what the device reports for the format.
static const u32 k_max_volume_depth = 2048;

// Pairs a Vulkan format with the size of one texel in bytes. The table holds uncompressed formats
// only, so the size is never that of a block.
struct FormatInfo {
    VkFormat format;
    u32 bytes;
};

// Indexed directly by GpuTextureFormat, so the rows must keep the order of that enum; a row out of
// place gives a texture the wrong format without any error. gpu_format_of searches the same table
// in the other direction, and vulkan_format_bytes takes its sizes from it.
static const FormatInfo k_formats[GPU_TEXTURE_FORMAT_COUNT] = {
    {VK_FORMAT_R8G8B8A8_UNORM, 4},           {VK_FORMAT_R8G8B8A8_SRGB, 4},
    {VK_FORMAT_R16G16B16A16_SFLOAT, 8},      {VK_FORMAT_R16G16_SFLOAT, 4},
    {VK_FORMAT_R16_SFLOAT, 2},               {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4},
    {VK_FORMAT_R32_SFLOAT, 4},               {VK_FORMAT_R32G32B32A32_SFLOAT, 16},
    {VK_FORMAT_R32G32_SFLOAT, 8},            {VK_FORMAT_R8_UNORM, 1},
    {VK_FORMAT_R16_UINT, 2},                 {VK_FORMAT_R16_UNORM, 2},
    {VK_FORMAT_R16G16B16A16_UNORM, 8},       {VK_FORMAT_R32_UINT, 4},
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4},  {VK_FORMAT_R8G8_UNORM, 2},
};

// Returns the VkFormat as a plain u32. A value outside the enum falls back to RGBA8 UNORM instead
// of reading past the table, so callers that must refuse bad formats have to check the range
// themselves.
u32 gpu_native_texture_format(GpuTextureFormat format)
{
    return (u32)(format < GPU_TEXTURE_FORMAT_COUNT ? k_formats[format].format : VK_FORMAT_R8G8B8A8_UNORM);
}

// Gives the bytes of one texel, or of one 4x4 block when *block is set to true. An unknown format
// gives 0, and record_copies divides by this size, so a format must be listed here or in k_formats
// before it can be uploaded. Example: BC1 gives 8 with *block true, R16G16B16A16_SFLOAT gives 8
// with *block false.
u32 vulkan_format_bytes(VkFormat format, bool *block)
{
    *block = false;
    // The table is searched first, so the switch below needs only formats that have no
    // GpuTextureFormat: depth, block-compressed, the BGRA pair and R8_UINT.
    for (const FormatInfo &f : k_formats) {
        if (f.format == format) return f.bytes;
    }
    switch (format) {
    case VK_FORMAT_R8_UINT: return 1;
    case VK_FORMAT_D16_UNORM: return 2;
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:  // the swapchain's copies
    case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_D24_UNORM_S8_UINT: return 4;
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return 8;
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
    // The flag changes the meaning of the result from bytes per texel to bytes per 4x4 block.
    // Comparing sizes without it would treat BC1 and an 8-byte texel format as interchangeable.
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK: *block = true; return 8;
    case VK_FORMAT_BC2_UNORM_BLOCK:
    case VK_FORMAT_BC2_SRGB_BLOCK:
    case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK:
    case VK_FORMAT_BC5_UNORM_BLOCK:
    case VK_FORMAT_BC5_SNORM_BLOCK:
    case VK_FORMAT_BC7_UNORM_BLOCK:
    case VK_FORMAT_BC7_SRGB_BLOCK: *block = true; return 16;
    default: return 0;
    }
}

// Translates the OpenGL internal format stored in a KTX header. Codes not listed give
// VK_FORMAT_UNDEFINED, which both KTX loaders test before they create anything. A format added
// here also needs a size in vulkan_format_bytes, because the level checks and copies are computed
// from it.
VkFormat vulkan_ktx_format(u32 gl)
{
    switch (gl) {
    case 0x8058: return VK_FORMAT_R8G8B8A8_UNORM;
    case 0x8C43: return VK_FORMAT_R8G8B8A8_SRGB;
    case 0x881A: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 0x822F: return VK_FORMAT_R16G16_SFLOAT;
    // The RGB and RGBA variants of BC1 store the same 8-byte blocks, so both load as the RGBA
    // format; the sRGB pair below is joined in the same way.
    case 0x83F0:
    case 0x83F1: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case 0x8C4C:
    case 0x8C4D: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case 0x83F2: return VK_FORMAT_BC2_UNORM_BLOCK;
    case 0x8C4E: return VK_FORMAT_BC2_SRGB_BLOCK;
    case 0x83F3: return VK_FORMAT_BC3_UNORM_BLOCK;
    case 0x8C4F: return VK_FORMAT_BC3_SRGB_BLOCK;
    case 0x8DBD: return VK_FORMAT_BC5_UNORM_BLOCK;
    case 0x8DBE: return VK_FORMAT_BC5_SNORM_BLOCK;  // signed normals decode as signed
    case 0x8E8C: return VK_FORMAT_BC7_UNORM_BLOCK;
    case 0x8E8D: return VK_FORMAT_BC7_SRGB_BLOCK;
    default: return VK_FORMAT_UNDEFINED;
    }
}

// Converts by moving bit fields: the sign goes to bit 15, the exponent is rebiased from 127 to 15
// (a difference of 112), and the top 10 mantissa bits are kept, cut off rather than rounded.
// Example: 1.0 has exponent field 127, so 127 - 112 = 15 and 15 << 10 = 0x3C00; -2.0 gives 0x8000
// | 16 << 10 = 0xC000.
u16 vulkan_half_from_float(f32 v)
{
    u32 bits;
    // The copy reads the float's bits without breaking the aliasing rules, as a pointer cast
    // would.
    memcpy(&bits, &v, 4);
    u32 sign = (bits >> 16) & 0x8000u;
    u32 e = (bits >> 23) & 0xFF;
    u32 mant = (bits >> 13) & 0x3FF;
    // 143 - 112 = 31 is the half exponent reserved for infinity, so values from 65536 upwards
    // become infinity with their sign. NaN has exponent 255 and takes this path too, so it also
    // comes out as infinity.
    if (e >= 143) return (u16)(sign | 0x7C00u);
    // Exponents up to 112 would need a half subnormal or are too small for one; all of them become
    // a zero that keeps its sign. The smallest magnitude that survives is 2^-14, with exponent
    // field 113.
    if (e <= 112) return (u16)sign;
    return (u16)(sign | ((e - 112) << 10) | mant);
}

// Lays out every mip and layer twice: dst_* for the staging buffer, with padded rows and aligned
// starts, and src_* for tightly packed caller data. Entries are indexed m + mips * layer, and
// copies must hold mips * layers of them. Returns the staging bytes needed. It rewrites each entry
// in full, so loaders whose source is not tightly packed must set src_offset after the last call.
u64 vulkan_texture_footprints(VkFormat format, u32 width, u32 height, u32 depth, u32 mips, u32 layers,
                              VulkanSubresourceCopy *copies)
{
    bool block = false;
    u32 bytes = vulkan_format_bytes(format, &block);
    u64 dst = 0, src = 0;
    for (u32 layer = 0; layer < layers; layer++) {
        for (u32 m = 0; m < mips; m++) {
            VulkanSubresourceCopy &c = copies[m + mips * layer];
            c = VulkanSubresourceCopy{};
            // Each dimension halves per mip and stops at 1, so a 8x2 texture has mips of 8x2, 4x1,
            // 2x1 and 1x1.
            c.width = width >> m ? width >> m : 1;
            c.height = height >> m ? height >> m : 1;
            c.depth = depth >> m ? depth >> m : 1;
            // Compressed sizes round up to whole 4x4 blocks. A 5x5 BC1 mip has (5 + 3) / 4 = 2
            // blocks across and 2 rows of blocks, thus row_bytes = 2 * 8 = 16, while width and
            // height stay 5 for the copy extent.
            u32 bw = block ? (c.width + 3) / 4 : c.width;
            c.rows = block ? (c.height + 3) / 4 : c.height;
            c.row_bytes = bw * bytes;
            c.src_row_bytes = c.row_bytes;
            // Staging rows are padded to a multiple of 256 bytes. A 100-texel RGBA8 row has 400
            // bytes and gets a pitch of 512. Since 256 is a multiple of every texel and block size
            // in use, record_copies can turn the pitch back into whole texels.
            c.dst_row_pitch = (c.row_bytes + 255) & ~255u;
            c.dst_slice_pitch = (u64)c.rows * c.dst_row_pitch;
            c.src_slice_pitch = (u64)c.rows * c.row_bytes;
            // Each subresource starts on a multiple of 512. A 3x3 RGBA8 mip takes 3 rows of 256 =
            // 768 bytes, so the next one starts at 1024.
            dst = (dst + 511) & ~511ull;
            c.dst_offset = dst;
            dst += c.dst_slice_pitch * c.depth;
        }
    }
    // Source: a tightly packed chain, mip after mip and within a mip layer after layer.
    for (u32 m = 0; m < mips; m++) {
        // The loop order is swapped compared with the staging layout above: the source holds all
        // layers of mip 0, then all layers of mip 1. With 2 layers and 2 mips the source order is
        // copies[0], copies[2], copies[1], copies[3].
        for (u32 layer = 0; layer < layers; layer++) {
            VulkanSubresourceCopy &c = copies[m + mips * layer];
            c.src_offset = src;
            src += c.src_slice_pitch * c.depth;
        }
    }
    // The end of the last subresource, padding of its rows included, and therefore the size to ask
    // vulkan_stage_upload for.
    return dst;
}

// ---- Bindless slots. ----

static void write_slot(u32 slot, VkImageView view)
{
    VulkanDevice *d = g_gpu;
    // Writing a null view needs the device's null descriptor support. Without it the call leaves
    // the slot's descriptor as it was, so callers that hide or release a slot may not count on the
    // write.
    if (!view && !d->null_descriptor) return;
    // The descriptor promises that the image is in VULKAN_SLOT_LAYOUT when a shader samples it. A
    // texture must therefore be brought to its shader-readable state before use, which is why an
    // open upload hides its view until the copy has landed.
    VkDescriptorImageInfo ii{VK_NULL_HANDLE, view, VULKAN_SLOT_LAYOUT};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = d->bindless_set;
    w.dstBinding = 0;
    w.dstArrayElement = slot;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = &ii;
    vkUpdateDescriptorSets(d->device, 1, &w, 0, nullptr);
}

// Puts a null descriptor into the whole bindless array with one write, starting at element 0. It
// must run before views are written into slots, since it overwrites them all; it does nothing
// where null descriptors are not supported.
void vulkan_bindless_clear(void)
{
    VulkanDevice *d = g_gpu;
    if (!d->null_descriptor) return;
    u32 n = d->bindless_capacity;
    // Zeroed entries already hold a null view and sampler, so only the layout has to be filled in.
    VkDescriptorImageInfo *infos = (VkDescriptorImageInfo *)calloc(n, sizeof *infos);
    for (u32 i = 0; i < n; i++) infos[i].imageLayout = VULKAN_SLOT_LAYOUT;
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = d->bindless_set;
    w.descriptorCount = n;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = infos;
    vkUpdateDescriptorSets(d->device, 1, &w, 0, nullptr);
    free(infos);
}

// Pops a slot index from the bindless_free stack, so the slot released last is reused first. The
// slot's old contents are left for the caller to overwrite.
static u32 alloc_slot(void)
{
    VulkanDevice *d = g_gpu;
    // Slots of destroyed textures come back through deferred releases, so an empty stack does not
    // yet mean that all are in use. Only if the stack is still empty after the reclaim does the
    // assert below fire.
    if (d->bindless_free_count == 0) vulkan_reclaim_all();
    JX_ASSERTF(d->bindless_free_count > 0,
               "assert triggered: vulkan: all % shader-visible texture slots are in use; raise "
               "JxAppConfig.max_textures or max_render_targets",
               d->bindless_capacity);
    return d->bindless_free[--d->bindless_free_count];
}

// Takes a slot and writes the view into it in one step. The caller owns the slot and has to give
// it back through vulkan_release_bindless_slot once the GPU has stopped using it.
u32 vulkan_bindless_slot_for(VkImageView view)
{
    u32 slot = alloc_slot();
    write_slot(slot, view);
    return slot;
}

// Clears the descriptor first and then pushes the index back for alloc_slot. It takes effect at
// once, so it must not run while submitted work may still index the slot; vulkan_destroy_texture
// goes through a deferred release for this reason. Each slot may be given back once only, or two
// textures would later share it.
void vulkan_release_bindless_slot(u32 slot)
{
    write_slot(slot, VK_NULL_HANDLE);
    // Bounds the push, so the stack never grows past the array's capacity.
    if (g_gpu->bindless_free_count < g_gpu->bindless_capacity) {
        g_gpu->bindless_free[g_gpu->bindless_free_count++] = slot;
    }
}

// ---- Images. ----

static u32 g_image_memory_failures = 0;  // vulkan_test_fail_image_memory

// Makes the next count allocations of an image's own memory fail, so tests can reach that error
// path. Images that fit into a shared heap return before the counter is looked at and do not use
// it up.
void vulkan_test_fail_image_memory(u32 count) { g_image_memory_failures = count; }

// Units of a texture heap of the memory type for the image, bound; false (nothing taken) when
// the image does not qualify or every heap of its group is full.
static bool place(VkImage image, const VkMemoryRequirements &req, u32 type, VulkanPlacement *out)
{
    VulkanDevice *d = g_gpu;
    // Large images get their own allocation instead of a heap range. 65536 is the unit of the
    // coarser group, so a stricter alignment could not be kept by unit offsets.
    if (req.size > GPU_PLACED_TEXTURE_MAX || req.alignment > 65536) return false;
    // Group 0 deals in 4096-byte units and group 1 in 65536-byte units. As the unit is at least
    // the required alignment and Vulkan alignments are powers of two, every unit offset is
    // aligned. Example: 10000 bytes at alignment 1024 take 3 units of group 0; 70000 bytes at
    // alignment 65536 take 2 units of group 1.
    u32 g = req.alignment <= 4096 ? 0 : 1;
    u64 unit = g ? 65536 : 4096;
    u32 per_heap = (u32)(GPU_TEXTURE_HEAP_BYTES / unit);
    u32 units = (u32)((req.size + unit - 1) / unit);
    // The heap array of a group is made on first use with its full length, so it never moves and
    // the index i stored in a placement stays valid.
    if (!d->texture_heaps[g]) {
        d->texture_heaps[g] = (VulkanTextureHeap *)arena_alloc(d->general, GPU_TEXTURE_HEAPS * sizeof(VulkanTextureHeap),
                                                               16, 1);
    }
    VulkanTextureHeap *heaps = d->texture_heaps[g];
    u32 i = 0;
    OaAllocation a = OA_NO_SPACE;
    // First fit over the heaps of the same memory type. The condition is tested after i++, so a
    // hit leaves i one past the heap that served it, and the i-- below corrects this: success in
    // heap 2 ends the loop with i = 3.
    for (; i < d->texture_heap_count[g] && a == OA_NO_SPACE; i++) {
        if (heaps[i].memory_type == type) a = oa_alloc(heaps[i].units, units);
    }
    if (a != OA_NO_SPACE) {
        i--;
    } else {
        if (d->texture_heap_count[g] == GPU_TEXTURE_HEAPS) return false;  // full: own memory
        i = d->texture_heap_count[g];
        // No heap had room, so a new one is added at the end. Heaps are not returned when they
        // become empty; vulkan_texture_heaps_shutdown frees them all.
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = GPU_TEXTURE_HEAP_BYTES;
        ai.memoryTypeIndex = type;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (vkAllocateMemory(d->device, &ai, nullptr, &memory) != VK_SUCCESS) {
            JX_LOG_ERROR("gpu", "vulkan: texture heap % of % failed", i, GPU_TEXTURE_HEAP_BYTES);
            return false;
        }
        VulkanTextureHeap &h = heaps[i];
        h.memory = memory;
        h.memory_type = type;
        h.units = (OffsetAllocator *)arena_alloc(d->general, sizeof(OffsetAllocator), 16, 1);
        // The allocator counts units, not bytes, so offsets must be multiplied by unit before they
        // are used as memory offsets.
        oa_create(h.units, per_heap, per_heap, &d->general_allocator);
        gpu_memory_track_add(memory, "texture heap", GPU_MEMORY_TEXTURE, GPU_TEXTURE_HEAP_BYTES, nullptr, 0);
        // The heap is counted before the first allocation from it is tried, so it stays known,
        // usable and freed at shutdown even if that allocation fails.
        d->texture_heap_count[g]++;
        a = oa_alloc(h.units, units);
        if (a == OA_NO_SPACE) return false;
    }
    // Offset in units times unit size: unit 5 of group 1 lies at 5 * 65536 = 327680 bytes.
    VkResult r = vkBindImageMemory(d->device, image, heaps[i].memory, (u64)oa_offset(a) * unit);
    if (r != VK_SUCCESS) {
        // The range goes back to the allocator because the caller will now give the image its own
        // memory and no record will remember this allocation.
        oa_free(heaps[i].units, a);
        char code[9];
        vulkan_result_code(r, code);
        JX_LOG_WARN("gpu", "vulkan: placed texture failed (0x%), falling back to its own memory", code);
        return false;
    }
    *out = VulkanPlacement{g + 1, i, a};
    return true;
}

// Returns a range taken by place. The group is stored as 1 or 2, because 0 in a placement means
// that the texture has memory of its own. A group or heap that does not exist is ignored, which
// also covers ranges released after vulkan_texture_heaps_shutdown has reset the counts.
void vulkan_texture_heap_free(u32 group, u32 heap, u64 allocation)
{
    VulkanDevice *d = g_gpu;
    if (group < 1 || group > 2 || heap >= d->texture_heap_count[group - 1]) return;
    oa_free(d->texture_heaps[group - 1][heap].units, allocation);
}

// Describes how to give back a texture's memory, so that immediate and deferred destruction share
// one rule: a heap range for placed textures, otherwise the VkDeviceMemory itself. The image is
// not included; it needs its own release, which must come first.
VulkanRelease vulkan_texture_memory_release(const VulkanTexture &t)
{
    if (t.placement.group) {
        // Group and heap share one 32-bit field, the group in the upper half: group 2, heap 3 is
        // packed as 0x20003. A heap index must therefore stay below 65536.
        return VulkanRelease{VULKAN_RELEASE_HEAP_RANGE, t.placement.group << 16 | t.placement.heap, 0,
                             VK_OBJECT_TYPE_UNKNOWN, t.placement.allocation, VK_NULL_HANDLE, nullptr};
    }
    return VulkanRelease{VULKAN_RELEASE_OBJECT, 0, 0, VK_OBJECT_TYPE_UNKNOWN, 0, t.memory, nullptr};
}

// Frees the shared heaps as a whole, without looking at the ranges still taken. The GPU must be
// finished with every image placed in them.
void vulkan_texture_heaps_shutdown(void)
{
    VulkanDevice *d = g_gpu;
    for (u32 g = 0; g < 2; g++) {
        for (u32 i = 0; i < d->texture_heap_count[g]; i++) {
            gpu_memory_track_remove(d->texture_heaps[g][i].memory);
            vkFreeMemory(d->device, d->texture_heaps[g][i].memory, nullptr);
        }
        // A count of 0 turns later calls of vulkan_texture_heap_free for these heaps into no-ops,
        // so they do not touch allocators of heaps that are gone.
        d->texture_heap_count[g] = 0;
    }
}

// Creates the image and binds memory to it. On success exactly one memory source is set: either
// *placement has a nonzero group and *memory stays null, or *memory is owned by the caller. On
// failure nothing is left behind and image and memory are null. Passing no placement forces
// separate memory.
bool vulkan_create_image(const VulkanImageSpec &s, VkImage *image, VkDeviceMemory *memory, VulkanPlacement *placement)
{
    VulkanDevice *d = g_gpu;
    *image = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    // For 3D images the depth goes into the extent and there is a single layer; for all others the
    // depth is 1 and layers count. Vulkan does not allow array layers on 3D images.
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.flags = s.is_cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    ci.imageType = s.is_3d ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    ci.format = s.format;
    ci.extent = {s.width, s.height, s.is_3d ? s.depth : 1};
    ci.mipLevels = s.mips;
    ci.arrayLayers = s.is_3d ? 1 : s.layers;
    ci.samples = (VkSampleCountFlagBits)(s.samples ? s.samples : 1);
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer use in both directions is always requested: uploads and the initial clear write to
    // the image, and gpu_copy_texture may read from it. The storage, attachment and shading-rate
    // bits are added only on request, since they narrow the formats a device accepts.
    ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               (s.storage ? VK_IMAGE_USAGE_STORAGE_BIT : 0) |
               (s.attachment == 1 ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : 0) |
               (s.attachment == 2 ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : 0) |
               (s.shading_rate ? VK_IMAGE_USAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR : 0);
    // Sizes past the device's limits are refused here rather than by the driver.
    VkImageFormatProperties p{};
    // The query uses the same format, type, usage and flags as the creation, because the limits
    // depend on that combination. A zero width or height is refused here as well, which covers
    // empty descriptions from all the public makers.
    if (vkGetPhysicalDeviceImageFormatProperties(d->physical_device, ci.format, ci.imageType, ci.tiling,
                                                 ci.usage, ci.flags, &p) != VK_SUCCESS ||
        !(p.sampleCounts & ci.samples) ||
        ci.extent.width > p.maxExtent.width || ci.extent.height > p.maxExtent.height ||
        ci.extent.depth > p.maxExtent.depth || ci.mipLevels > p.maxMipLevels ||
        ci.arrayLayers > p.maxArrayLayers || s.width == 0 || s.height == 0) {
        return false;
    }
    if (vkCreateImage(d->device, &ci, nullptr, image) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d->device, *image, &req);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = vulkan_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (placement) *placement = VulkanPlacement{};
    // Only plain sampled images share heaps. Attachments, storage images and multisampled images
    // go on to their own allocation, as does any image that place turns down; a refusal there is
    // not an error.
    if (placement && ai.memoryTypeIndex != UINT32_MAX && !s.attachment && !s.storage && ci.samples == 1 &&
        place(*image, req, ai.memoryTypeIndex, placement)) {
        return true;
    }
    const bool injected = g_image_memory_failures > 0;
    if (injected) g_image_memory_failures--;
    // The order of the tests matters: allocation is tried only with a valid memory type, and
    // binding only after allocation. In the cleanup *memory is null unless the allocation
    // succeeded, so it tells whether there is something to free.
    if (injected || ai.memoryTypeIndex == UINT32_MAX ||
        vkAllocateMemory(d->device, &ai, nullptr, memory) != VK_SUCCESS ||
        vkBindImageMemory(d->device, *image, *memory, 0) != VK_SUCCESS) {
        vkDestroyImage(d->device, *image, nullptr);
        if (*memory) vkFreeMemory(d->device, *memory, nullptr);
        *image = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        return false;
    }
    // Own memory is tracked under the image handle, which destroy_image uses to remove it. Placed
    // images return earlier and get no entry, because place has already counted their whole heap.
    gpu_memory_track_add(*image, s.track_name ? s.track_name : "texture",
                         s.track_name ? s.track_kind : (u32)GPU_MEMORY_TEXTURE, req.size, nullptr, 0);
    return true;
}

// A layout barrier on a combined depth-stencil image has to name both aspects, although the
// texture's view covers depth alone. Other formats use the view's aspect, with 0 taken as colour.
VkImageAspectFlags vulkan_barrier_aspects(VkFormat format, VkImageAspectFlags view_aspect)
{
    switch (format) {
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return view_aspect ? view_aspect : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT;
    }
}

// Makes a view that starts at first_mip and at layer 0. Returns null on failure without logging,
// so the caller must test it; the view belongs to the caller.
VkImageView vulkan_make_view(VkImage image, VkFormat format, VkImageViewType type, VkImageAspectFlags aspect,
                             u32 first_mip, u32 mips, u32 layers)
{
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = image;
    vi.viewType = type;
    vi.format = format;
    vi.subresourceRange = {aspect, first_mip, mips, 0, layers};
    VkImageView v = VK_NULL_HANDLE;
    if (vkCreateImageView(g_gpu->device, &vi, nullptr, &v) != VK_SUCCESS) return VK_NULL_HANDLE;
    return v;
}

// Picks the view type from the flags rather than the layer count, so an array of one layer still
// gets an array view and a shader declared for arrays can read it.
static VkImageViewType view_type(const VulkanTexture &t)
{
    if (t.is_3d) return VK_IMAGE_VIEW_TYPE_3D;
    if (t.is_cube) return VK_IMAGE_VIEW_TYPE_CUBE;
    if (t.is_array) return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    return VK_IMAGE_VIEW_TYPE_2D;
}

// Destroys image and memory immediately. This suits only an image that no command buffer has used,
// as when its view could not be made; textures in use go through vulkan_destroy_texture.
static void destroy_image(const VulkanTexture &t)
{
    gpu_memory_track_remove(t.image);
    vkDestroyImage(g_gpu->device, t.image, nullptr);
    VulkanRelease memory = vulkan_texture_memory_release(t);
    vulkan_run_release(&memory);
}

// Finds the engine's format for a Vulkan one. GPU_TEXTURE_FORMAT_COUNT means that there is none,
// as for the BC formats from KTX files, so the result must be checked before it is used as an
// index.
static u32 gpu_format_of(VkFormat f)
{
    for (u32 i = 0; i < GPU_TEXTURE_FORMAT_COUNT; i++) {
        if (k_formats[i].format == f) return i;
    }
    return GPU_TEXTURE_FORMAT_COUNT;
}

// Makes the image, its sampled view and bindless slot, and the texture record (states COMMON).
GpuTexture vulkan_make_texture_record(const VulkanImageSpec &s, const char *label)
{
    VulkanDevice *d = g_gpu;
    VulkanTexture t{};
    // Everything later in this function depends on the image, so a failure here returns the empty
    // handle with nothing to undo.
    if (!vulkan_create_image(s, &t.image, &t.memory, &t.placement)) return GpuTexture{};
    t.format = s.format;
    t.gpu_format = gpu_format_of(s.format);
    t.width = s.width, t.height = s.height, t.depth = s.is_3d ? s.depth : 1;
    t.mips = s.mips;
    t.layers = s.is_3d ? 1 : s.layers;
    t.is_3d = s.is_3d, t.is_array = s.is_array, t.is_cube = s.is_cube, t.is_storage = s.storage;
    // Depth attachments get a view of depth only, even when the format has stencil;
    // vulkan_barrier_aspects adds stencil again for barriers and clears.
    t.aspect = s.attachment == 2 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    t.label = label;
    t.view = vulkan_make_view(t.image, s.format, view_type(t), t.aspect, 0, t.mips, t.layers);
    if (!t.view) {
        // No slot has been taken and no state array allocated yet, so the image and its memory are
        // all that needs undoing.
        destroy_image(t);
        return GpuTexture{};
    }
    // Storage access addresses one mip per view, hence one view for each. Cube faces and array
    // layers are seen as a 2D array, so a cube's faces are layers 0 to 5 when a shader writes
    // them.
    if (s.storage) {
        for (u32 m = 0; m < t.mips; m++) {
            t.storage_views[m] = vulkan_make_view(t.image, s.format,
                                           t.is_3d ? VK_IMAGE_VIEW_TYPE_3D
                                                   : (t.layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY
                                                                   : VK_IMAGE_VIEW_TYPE_2D),
                                           VK_IMAGE_ASPECT_COLOR_BIT, m, 1, t.layers);
            t.storage_view_count++;
        }
    }
    // State and usage are kept for each subresource, so single mips or layers can be transitioned
    // separately; a cube with 10 mips has 60 entries. vulkan_destroy_texture frees both arrays.
    u32 subs = t.mips * t.layers;
    t.states = (u32 *)calloc(subs, 4);
    t.usages = (u32 *)calloc(subs, 4);
    t.bindless_index = alloc_slot();
    t.has_slot = 1;
    write_slot(t.bindless_index, t.view);
    return GpuTexture{handle_array_insert(&d->textures, t)};
}

static void set_states(VulkanTexture *t, u32 state, u32 usage)
{
    // The entries and the texture-wide values must agree after a change to the whole image. This
    // only updates the records; the matching barrier has to be recorded by the caller.
    for (u32 i = 0; i < t->mips * t->layers; i++) t->states[i] = state, t->usages[i] = usage;
    t->state = state;
    t->usage = usage;
}

// An image barrier over every subresource, recorded on cmd.
static void image_barrier(VkCommandBuffer cmd, VkImage image, u32 before, u32 after,
                          VkImageAspectFlags aspects = VK_IMAGE_ASPECT_COLOR_BIT)
{
    // Stages, access masks and layouts all come from the two state codes, so the caller must pass
    // the state the image is really in. A wrong before state would name the wrong old layout.
    VulkanStateInfo a = vulkan_state_info(before), b = vulkan_state_info(after);
    VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    ib.srcStageMask = a.stages;
    ib.srcAccessMask = a.access;
    ib.dstStageMask = b.stages;
    ib.dstAccessMask = b.access;
    ib.oldLayout = a.layout;
    ib.newLayout = b.layout;
    ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = image;
    ib.subresourceRange = {aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.imageMemoryBarrierCount = 1;
    di.pImageMemoryBarriers = &ib;
    vkCmdPipelineBarrier2(cmd, &di);
}

// Clears a texture made without data to zero and leaves it readable by shaders, so sampling before
// the first write does not give undefined contents. A bad handle or an incomplete record is
// ignored.
void vulkan_texture_start_readable(u64 texture)
{
    VulkanDevice *d = g_gpu;
    VulkanTexture *t = handle_array_get(&d->textures, texture);
    if (!t || !t->image || !t->states) return;
    // A queue of the graphics family (clears need one) that runs before the frame sampling it.
    // Inside a pass the copy list, which the frame waits for: on the frame list the clear would
    // end the pass's scope, storing and reloading its attachments.
    VkCommandBuffer cmd = d->in_pass ? vulkan_outside_copy_list()
                          : d->in_frame ? vulkan_frame_cmd()
                                        : vulkan_outside_direct_list();
    if (!cmd) return;  // stays COMMON; the state check names it if a pass finds it so
    t = handle_array_get(&d->textures, texture);
    const VkImageAspectFlags aspects = vulkan_barrier_aspects(t->format, t->aspect);
    image_barrier(cmd, t->image, VULKAN_STATE_COMMON, VULKAN_STATE_COPY_DEST, aspects);
    const VkImageSubresourceRange range{aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    // The range carries both depth and stencil for combined formats, so one clear sets both to
    // zero. Colour images need the other command; Vulkan does not accept depth formats in
    // vkCmdClearColorImage.
    if (aspects & VK_IMAGE_ASPECT_DEPTH_BIT) {
        const VkClearDepthStencilValue zero{};
        vkCmdClearDepthStencilImage(cmd, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    } else {
        const VkClearColorValue zero{};
        vkCmdClearColorImage(cmd, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    }
    // The second barrier makes the clear visible to later sampling and moves the image to the
    // layout its slot promises; only then may the records say SHADER_RESOURCE.
    image_barrier(cmd, t->image, VULKAN_STATE_COPY_DEST, VULKAN_STATE_SHADER_RESOURCE, aspects);
    set_states(t, VULKAN_STATE_SHADER_RESOURCE, GPU_USAGE_SHADER_READ);
}

static void record_copies(VkCommandBuffer cmd, VkBuffer staging, u64 base, VkImage image,
                          const VulkanSubresourceCopy *copies, u32 mips, u32 layers, VkFormat format)
{
    // The copy command measures buffer rows in texels, not bytes, so the pitch is divided by the
    // texel or block size and, for blocks, multiplied by 4. A BC1 pitch of 256 gives 256 / 8 * 4 =
    // 128 texels; an RGBA8 pitch of 512 gives 128.
    bool block = false;
    u32 bytes = vulkan_format_bytes(format, &block);
    for (u32 layer = 0; layer < layers; layer++) {
        for (u32 m = 0; m < mips; m++) {
            const VulkanSubresourceCopy &c = copies[m + mips * layer];
            VkBufferImageCopy r{};
            // dst_offset counts from the start of this upload, while base is where the upload
            // begins in the staging buffer, which may be shared.
            r.bufferOffset = base + c.dst_offset;
            r.bufferRowLength = c.dst_row_pitch / bytes * (block ? 4 : 1);
            r.bufferImageHeight = c.rows * (block ? 4 : 1);
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m, layer, 1};
            // The extent is the mip's real size even when it is not a multiple of 4; Vulkan allows
            // a partial block at the edge of a mip.
            r.imageExtent = {c.width, c.height, c.depth};
            vkCmdCopyBufferToImage(cmd, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        }
    }
}

// A pending copy-queue entry for staging (and, with a texture, its readiness).
static void track_upload(const VulkanStaging &st, u64 texture, bool ring_position)
{
    VulkanDevice *d = g_gpu;
    // Checked before an entry is taken: first against the backlog limit, then against the array's
    // capacity, so the append below has room once the backlog has been reduced.
    if (d->pending_upload_count >= GPU_UPLOAD_BACKLOG) vulkan_limit_upload_backlog();
    if (d->pending_upload_count == d->pending_upload_capacity) vulkan_limit_upload_backlog();
    VulkanPendingUpload &u = d->pending_uploads[d->pending_upload_count++];
    u = VulkanPendingUpload{};
    // The copies are in the list that is still open, and copy_counter + 1 is the value its
    // submission will reach. This entry must therefore be added before that list is submitted.
    u.copy_value = d->copy_counter + 1;
    // UINT64_MAX marks an entry that holds no ring position, either because the staging buffer is
    // its own or because the caller asked for none.
    u.staging_position = ring_position && !st.dedicated ? st.position : UINT64_MAX;
    // Ownership of a dedicated buffer and its memory passes to the entry, so nobody may call
    // free_staging on it afterwards.
    if (st.dedicated) {
        u.has_staging = 1;
        u.staging.kind = VULKAN_RELEASE_OBJECT;
        u.staging.type = VK_OBJECT_TYPE_BUFFER;
        u.staging.handle = (u64)st.buffer;
        u.staging.memory = st.memory;
    }
    u.texture = texture;
}

// Copies the staged bytes into a new texture on the copy list and leaves it sampled-ready.
static bool upload_now(VulkanTexture *t, const VulkanStaging &st, const VulkanSubresourceCopy *copies)
{
    VkCommandBuffer cmd = vulkan_outside_copy_list();
    // Nothing has been recorded when this fails, so the staging memory still belongs to the
    // caller, who frees it.
    if (!cmd) return false;
    image_barrier(cmd, t->image, VULKAN_STATE_COMMON, VULKAN_STATE_COPY_DEST);
    record_copies(cmd, st.buffer, st.offset, t->image, copies, t->mips, t->layers, t->format);
    image_barrier(cmd, t->image, VULKAN_STATE_COPY_DEST, VULKAN_STATE_SHADER_RESOURCE);
    set_states(t, VULKAN_STATE_SHADER_RESOURCE, GPU_USAGE_SHADER_READ);
    // A dedicated buffer is queued for release and its list submitted straight away, so the memory
    // is not held until some later submission. The texture id is 0 because this texture never
    // waits on a fence: upload_fence stays 0 and gpu_texture_ready is true at once.
    if (st.dedicated) {
        track_upload(st, 0, false);
        vulkan_submit_outside_copy();
    }
    return true;
}

// ---- Public creation. ----

bool gpu_check_texture_budget(const char *what, u32 count)
{
    VulkanDevice *d = g_gpu;
    u32 cap = d ? d->textures.max_capacity : 0;
    u32 live = d ? d->textures.count : 0;
    // The sum is made in 64 bits so that a huge count cannot wrap to a small one. With 1023
    // textures live of 1024, a count of 1 passes and a count of 2 is refused. Without a device the
    // capacity is 0, so every nonzero count fails.
    if ((u64)live + count > cap) {
        JX_LOG_ERROR("gpu", "%: % textures live of %; raise JxAppConfig.max_textures", what, live, cap);
        return false;
    }
    return true;
}

// Frees staging that no recorded command refers to. Ring staging is left alone, because its buffer
// is shared with other uploads.
static void free_staging(const VulkanStaging &st)
{
    if (st.dedicated) {
        vkDestroyBuffer(g_gpu->device, st.buffer, nullptr);
        vkFreeMemory(g_gpu->device, st.memory, nullptr);
    }
}

// A ready texture from tightly packed texels of every subresource (null data: no copy).
static GpuTexture make_filled(const VulkanImageSpec &s, const void *data, const char *label, const char *what)
{
    GpuTexture h = vulkan_make_texture_record(s, label);
    if (!h.id) {
        JX_LOG_ERROR("gpu", "%: vkCreateImage failed", what);
        return GpuTexture{};
    }
    VulkanTexture *t = handle_array_get(&g_gpu->textures, h.id);
    // Null data is a valid request for a blank texture. It takes the clear path, needs no staging,
    // and is also how make_rgba_float and gpu_make_target_copy_texture get their zeroed images.
    if (!data) {
        vulkan_texture_start_readable(h.id);
        return h;
    }
    // The same rule as in vulkan_make_texture_record: a 3D texture has one layer, whatever the
    // spec says. If the counts differed, copies would not match the layout written into it.
    u32 subs = s.mips * (s.is_3d ? 1 : s.layers);
    VulkanSubresourceCopy *copies = (VulkanSubresourceCopy *)calloc(subs, sizeof *copies);
    u64 total = vulkan_texture_footprints(s.format, s.width, s.height, s.is_3d ? s.depth : 1, s.mips,
                                          s.is_3d ? 1 : s.layers, copies);
    VulkanStaging st;
    bool ok = vulkan_stage_upload(total, 0, &st);
    if (ok) {
        // A temporary upload description on the stack, filled just far enough for
        // vulkan_texture_upload_copy. It never reaches gpu_texture_upload_end, as upload_now does
        // the recording.
        VulkanTextureUpload u{};
        u.staging = st.cpu;
        u.count = subs;
        u.copies = copies;
        vulkan_texture_upload_copy(&u, (const u8 *)data);
        ok = upload_now(t, st, copies);
        // Freed only inside this branch, because st is filled in only when staging succeeded.
        if (!ok) free_staging(st);
    }
    free(copies);
    if (!ok) {
        JX_LOG_ERROR("gpu", "%: staging buffer creation failed", what);
        // The record is complete by now, so the normal destruction path returns its slot, view,
        // image and memory.
        gpu_destroy_texture(h);
        return GpuTexture{};
    }
    return h;
}

// The common case of one mip, one layer and depth 1, with all flags off. Other makers start from
// it and change what differs, so a new field in the spec starts as zero for all of them.
static VulkanImageSpec spec2d(VkFormat f, u32 w, u32 h)
{
    VulkanImageSpec s{};
    s.format = f;
    s.width = w, s.height = h, s.depth = 1, s.mips = 1, s.layers = 1;
    return s;
}

// Pixels must be tightly packed rows in the given format; null gives a zeroed texture. It checks
// neither device nor budget itself, so the caller needs a live device.
GpuTexture gpu_make_texture_from_pixels(u32 width, u32 height, const void *pixels, VkFormat format)
{
    return make_filled(spec2d(format, width, height), pixels, "texture", "gpu_make_texture_from_pixels");
}

// The input is always four 32-bit floats per texel. With keep_32bit they are uploaded unchanged,
// otherwise each component goes through vulkan_half_from_float first. Null pixels skip the
// conversion, since there is nothing to read.
static GpuTexture make_rgba_float(u32 width, u32 height, const f32 *pixels, b32 keep_32bit, const char *label)
{
    if (keep_32bit || !pixels) {
        return make_filled(spec2d(keep_32bit ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R16G16B16A16_SFLOAT,
                                  width, height),
                           pixels, label, "gpu_make_texture_rgba_float");
    }
    u64 n = (u64)width * height * 4;
    // Two bytes per component, and 2 more so that the request is never for zero bytes. A 2x2
    // texture has 16 components and asks for 34 bytes. The buffer can be freed right after
    // make_filled, which has copied it into staging by then.
    u16 *half = (u16 *)malloc(n * 2 + 2);
    for (u64 i = 0; i < n; i++) half[i] = vulkan_half_from_float(pixels[i]);
    GpuTexture t = make_filled(spec2d(VK_FORMAT_R16G16B16A16_SFLOAT, width, height), half, label,
                               "gpu_make_texture_rgba_float");
    free(half);
    return t;
}

GpuTexture gpu_make_texture_rgba_float(u32 width, u32 height, const f32 *pixels, b32 keep_32bit)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !gpu_check_texture_budget("gpu_make_texture", 1)) return GpuTexture{};
    return make_rgba_float(width, height, pixels, keep_32bit, "texture");
}

// One 16-bit value per texel, which shaders read as 0 to 1 because the format is UNORM: 65535
// reads as 1.0.
static GpuTexture make_r16(u32 width, u32 height, const u16 *pixels, const char *label)
{
    return make_filled(spec2d(VK_FORMAT_R16_UNORM, width, height), pixels, label, "gpu_make_texture_r16");
}

GpuTexture gpu_make_texture_r16(u32 width, u32 height, const u16 *pixels)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !gpu_check_texture_budget("gpu_make_texture", 1)) return GpuTexture{};
    return make_r16(width, height, pixels, "texture");
}

// Runs the two-step upload in one call. The upload record and its copies live in the scratch
// arena, so the handle is taken out and the upload ended before the scope closes. The texture is
// not ready on return; gpu_texture_ready turns true after vulkan_textures_landed has handled it.
static GpuTexture make_from_ktx(const u8 *bytes, u32 size, const char *label)
{
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    Allocator a;
    arena_allocator(&a, scratch);
    GpuTexture result{};
    VulkanTextureUpload *u = vulkan_texture_upload_begin_ktx(bytes, size, label, &a);
    if (u) {
        vulkan_texture_upload_copy(u, bytes);
        result = u->texture;
        gpu_texture_upload_end(u);
    }
    temp_scope_end(scope);
    return result;
}

// One entry point for raw pixels, KTX files and encoded images. Raw types are told apart by
// data_type; anything else is examined by its first bytes and goes to the KTX loader or to
// stb_image. All failures give the empty handle.
GpuTexture gpu_make_texture(const GpuTextureDesc *desc)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !desc || !gpu_check_texture_budget("gpu_make_texture", 1)) return GpuTexture{};
    const char *label = desc->label ? desc->label : "texture";
    u64 area = (u64)desc->width * desc->height;
    if (desc->data) {
        // The source size per texel, used for the statistics only when data_size is 0. Both float
        // types count 16 bytes, since their input is f32 even if the texture stores halves. A
        // 64x64 texture of type 4 counts 4096 * 2 = 8192 bytes.
        u64 per = desc->data_type == 1 || desc->data_type == 5 ? 4
                  : desc->data_type == 2 || desc->data_type == 3 ? 16
                  : desc->data_type == 4 ? 2 : 0;
        vulkan_frame_stats_add_upload(desc->data_size ? desc->data_size : area * per);
    }
    switch (desc->data_type) {
    case GPU_TEXTURE_DATA_RGBA8:
    case GPU_TEXTURE_DATA_RGBA8_LINEAR: {
        // The srgb flag counts only for RGBA8; the linear type ignores it, so a caller cannot get
        // sRGB decoding on data it has declared linear.
        bool srgb = desc->data_type == GPU_TEXTURE_DATA_RGBA8 && desc->srgb;
        // A stated size must cover the image: 16x16 pixels need 1024 bytes. A data_size of 0 means
        // that no size was stated and skips the test, so the caller then answers for the length.
        if (desc->data && desc->data_size && desc->data_size < area * 4) {
            JX_LOG_ERROR("gpu", "gpu_make_texture: % bytes for % x % RGBA8 pixels; refused", desc->data_size,
                         desc->width, desc->height);
            return GpuTexture{};
        }
        return make_filled(spec2d(srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM, desc->width,
                                  desc->height),
                           desc->data, label, "gpu_make_texture_from_pixels");
    }
    case GPU_TEXTURE_DATA_RGBA_HALF:
    case GPU_TEXTURE_DATA_RGBA_FLOAT:
        // Half and float differ in what the texture stores, not in the input: data must hold
        // 32-bit floats for both.
        return make_rgba_float(desc->width, desc->height, (const f32 *)desc->data,
                               desc->data_type == GPU_TEXTURE_DATA_RGBA_FLOAT, label);
    case GPU_TEXTURE_DATA_R16: return make_r16(desc->width, desc->height, (const u16 *)desc->data, label);
    default: break;
    }
    const u8 *bytes = (const u8 *)desc->data;
    // A KTX identifier is 12 bytes long. Only its first four are compared to choose the loader;
    // the rest of the header is left to ktx_parse. The length test comes first so that short data
    // is not read past its end.
    if (bytes && desc->data_size >= 12 && bytes[0] == 0xAB && bytes[1] == 'K' && bytes[2] == 'T' &&
        bytes[3] == 'X') {
        return make_from_ktx(bytes, desc->data_size, label);
    }
    int w = 0, h = 0, channels = 0;
    // The flip setting stays in force for the thread until it is changed, so it is set before each
    // decode and reset right after it, on failure as well.
    stbi_set_flip_vertically_on_load_thread(desc->flip_y ? 1 : 0);
    // stb_image takes the length as an int, hence the limit of 0x7FFFFFFF. The last argument
    // forces four channels, so grey and RGB files also match the RGBA8 texture; channels only
    // reports what the file had.
    stbi_uc *pixels = bytes && desc->data_size <= 0x7FFFFFFF
                          ? stbi_load_from_memory(bytes, (int)desc->data_size, &w, &h, &channels, 4)
                          : nullptr;
    stbi_set_flip_vertically_on_load_thread(0);
    if (!pixels) {
        JX_LOG_ERROR("gpu", "Failed to decode texture");
        return GpuTexture{};
    }
    // Width and height come from the decoded image; those in desc are not used for encoded files.
    GpuTexture t = make_filled(spec2d(desc->srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM, (u32)w,
                                      (u32)h),
                               pixels, label, "gpu_make_texture_from_pixels");
    stbi_image_free(pixels);
    return t;
}

// ---- Two-step uploads. ----

static VulkanTextureUpload *upload_begin(const VulkanImageSpec &s, const char *label, Allocator *allocator)
{
    VulkanDevice *d = g_gpu;
    GpuTexture h = vulkan_make_texture_record(s, label);
    if (!h.id) {
        JX_LOG_ERROR("gpu", "gpu_texture_upload_begin: '%' texture creation failed", label);
        return nullptr;
    }
    u32 subs = s.mips * (s.is_3d ? 1 : s.layers);
    // The upload record and its copies come from the caller's allocator and are not freed here,
    // also not on failure. They must stay alive until gpu_texture_upload_end has read them.
    VulkanTextureUpload *u = (VulkanTextureUpload *)allocator->alloc(allocator->user, sizeof *u, 16, 1);
    u->copies = (VulkanSubresourceCopy *)allocator->alloc(allocator->user, subs * sizeof *u->copies, 16, 1);
    u->count = subs;
    u->texture = h;
    u->total = vulkan_texture_footprints(s.format, s.width, s.height, s.is_3d ? s.depth : 1, s.mips,
                                         s.is_3d ? 1 : s.layers, u->copies);
    VulkanStaging st;
    if (!vulkan_stage_upload(u->total, 0, &st)) {
        // This happens before upload_open is set below, so the destruction does not run into its
        // assert on open uploads.
        gpu_destroy_texture(h);
        return nullptr;
    }
    u->staging = st.cpu;
    u->staging_buffer = st.buffer;
    // A null memory handle stands for ring staging. gpu_texture_upload_end rebuilds the dedicated
    // flag from this field alone.
    u->staging_memory = st.dedicated ? st.memory : VK_NULL_HANDLE;
    u->staging_offset = st.offset;
    u->staging_position = st.position;
    VulkanTexture *t = handle_array_get(&d->textures, h.id);
    // No completed value reaches UINT64_MAX, so the texture counts as not ready until
    // gpu_texture_upload_end sets the real fence value. upload_open makes the assert in
    // vulkan_destroy_texture catch a texture destroyed between begin and end.
    t->upload_fence = UINT64_MAX;
    t->upload_open = 1;
    // Shaders reaching the texture by index read nothing until the copy has landed: the image
    // is being written and is not yet in the layout the slot names.
    write_slot(t->bindless_index, VK_NULL_HANDLE);
    return u;
}

// Creates the texture and its staging memory and leaves the bytes to the caller, who fills
// u->staging according to u->copies and then calls gpu_texture_upload_end. Null means that nothing
// is open and there is nothing to end.
VulkanTextureUpload *gpu_texture_upload_begin(const GpuTextureMipsDesc *desc, Allocator *allocator)
{
    const char *label = desc->label ? desc->label : "(unnamed)";
    if (desc->kind == GPU_TEXTURE_CUBE) {
        JX_LOG_ERROR("gpu", "gpu_texture_upload_begin: '%' asks for a cube, which only storage textures are",
                     label);
        return nullptr;
    }
    if (desc->format >= GPU_TEXTURE_FORMAT_COUNT) {
        JX_LOG_ERROR("gpu", "gpu_texture_upload_begin: '%' has format %; refused", label, (u32)desc->format);
        return nullptr;
    }
    VulkanImageSpec s{};
    s.format = k_formats[desc->format].format;
    s.width = desc->width, s.height = desc->height;
    // depth_or_layers is read according to kind: layers for an array, depth for a 3D texture, and
    // ignored for plain 2D. A 0 counts as 1, as it does for mip_count.
    u32 n = desc->depth_or_layers ? desc->depth_or_layers : 1;
    s.layers = desc->kind == GPU_TEXTURE_2D_ARRAY ? n : 1;
    s.depth = desc->kind == GPU_TEXTURE_3D ? n : 1;
    s.mips = desc->mip_count ? desc->mip_count : 1;
    // Set by kind alone, so even a single layer gives an array view here. gpu_make_storage_texture
    // differs and sets the flag only above one layer.
    s.is_array = desc->kind == GPU_TEXTURE_2D_ARRAY;
    s.is_3d = desc->kind == GPU_TEXTURE_3D;
    return upload_begin(s, label, allocator);
}

// Opens an upload for a 2D KTX file. The whole header and level table are checked before the
// texture is made. The source offsets it leaves in u->copies count from bytes, so
// vulkan_texture_upload_copy must be given that same pointer.
VulkanTextureUpload *vulkan_texture_upload_begin_ktx(const u8 *bytes, u32 size, const char *label,
                                                     Allocator *allocator)
{
    KtxTexture k{};
    if (!ktx_parse(bytes, size, &k, allocator)) {
        JX_LOG_ERROR("gpu", "Failed to parse KTX file");
        return nullptr;
    }
    VkFormat f = vulkan_ktx_format(k.gl_internal_format);
    if (f == VK_FORMAT_UNDEFINED) {
        JX_LOG_ERROR("gpu", "Unsupported KTX format: 0x%", fmt_hex(k.gl_internal_format));
        return nullptr;
    }
    // KTX stores a height of 0 for a one-dimensional texture; it is loaded as a single row.
    VulkanImageSpec s = spec2d(f, k.pixel_width, k.pixel_height ? k.pixel_height : 1);
    s.mips = k.level_count;
    // Every level's rows must lie inside what the file stores for it.
    VulkanSubresourceCopy *probe =
        (VulkanSubresourceCopy *)allocator->alloc(allocator->user, s.mips * sizeof(VulkanSubresourceCopy), 16, 1);
    // A trial layout, computed only to learn how many bytes each level needs. upload_begin later
    // calculates its own copies.
    vulkan_texture_footprints(f, s.width, s.height, 1, s.mips, 1, probe);
    for (u32 m = 0; m < s.mips; m++) {
        // The level must hold all its packed rows, or the copy would read beyond it. An 8x8 BC1
        // level needs 2 rows * 16 bytes = 32. Extra bytes in the file are accepted and skipped.
        if ((u64)probe[m].rows * probe[m].row_bytes > k.levels[m].size) {
            JX_LOG_ERROR("gpu", "Failed to parse KTX file");
            return nullptr;
        }
    }
    VulkanTextureUpload *u = upload_begin(s, label, allocator);
    if (!u) return nullptr;
    // Levels in a KTX file are separated by size fields and padding, so the offsets of a gapless
    // chain do not fit. Each is replaced by the level's real distance from the start of the file.
    // This has to follow upload_begin, which fills the copies anew.
    for (u32 m = 0; m < s.mips; m++) u->copies[m].src_offset = (u64)(k.levels[m].data - bytes);
    return u;
}

// Copies row by row because the pitches differ: a 100-texel RGBA8 row copies 400 bytes, then moves
// on 400 in the source and 512 in staging. src must be the pointer that the src_offset values
// count from, and must cover every subresource; nothing is checked here.
void vulkan_texture_upload_copy(VulkanTextureUpload *u, const u8 *src)
{
    for (u32 i = 0; i < u->count; i++) {
        const VulkanSubresourceCopy &c = u->copies[i];
        for (u32 j = 0; j < c.depth; j++) {
            for (u32 k = 0; k < c.rows; k++) {
                memcpy(u->staging + c.dst_offset + j * c.dst_slice_pitch + (u64)k * c.dst_row_pitch,
                       src + c.src_offset + j * c.src_slice_pitch + (u64)k * c.src_row_bytes, c.row_bytes);
            }
        }
    }
}

// Records the copy from staging to the image and closes the upload. The texture stays hidden from
// shaders until vulkan_textures_landed sees the fence value reached. Call it once per successful
// begin; a second call or a texture without an open upload stops at the assert.
void gpu_texture_upload_end(VulkanTextureUpload *u)
{
    VulkanDevice *d = g_gpu;
    VulkanTexture *t = d ? handle_array_get(&d->textures, u->texture.id) : nullptr;
    JX_ASSERTF(t && t->upload_open, "assert triggered: gpu_texture_upload_end: no open upload for this texture");
    t->upload_open = 0;
    VulkanStaging st{u->staging_buffer, u->staging_offset, u->staging, u->staging_position,
                     u->staging_memory ? 1u : 0u, u->staging_memory};
    VkCommandBuffer cmd = vulkan_outside_copy_list();
    if (!cmd) {
        // No command refers to the staging memory, so it can go at once. A fence of 0 says that no
        // copy is in flight, so a later destruction does not search for one.
        free_staging(st);
        JX_LOG_ERROR("gpu", "gpu_texture_upload_end: no copy list; the texture keeps undefined contents");
        t->upload_fence = 0;
        return;
    }
    image_barrier(cmd, t->image, VULKAN_STATE_COMMON, VULKAN_STATE_COPY_DEST);
    record_copies(cmd, st.buffer, st.offset, t->image, u->copies, t->mips, t->layers, t->format);
    // The image is left in COPY_DEST on purpose: the barrier to the shader-readable state is
    // recorded on the frame's command buffer in vulkan_textures_landed, which names COPY_DEST as
    // the state before.
    set_states(t, VULKAN_STATE_COPY_DEST, GPU_USAGE_COPY_DEST);
    // The same value that track_upload stores for the entry. Both rely on the open list being the
    // next one submitted, so they must come before the submission below.
    t->upload_fence = d->copy_counter + 1;
    track_upload(st, u->texture.id, true);
    // A dedicated buffer is sent off at once so that it can be freed early. Ring uploads are
    // gathered until ring_buffer_bytes reaches a quarter of ring_capacity: with a ring of 64 MiB,
    // from 16 MiB on.
    if (st.dedicated || d->ring_buffer_bytes >= d->ring_capacity / 4) vulkan_submit_outside_copy();
}

// Finishes two-step uploads whose copy is complete: it clears the fence, puts the view back into
// the bindless slot and records the barrier to the shader-readable state. d->cmd must be
// recording, and this has to come before any pass of the frame that may sample these textures.
void vulkan_textures_landed(void)
{
    VulkanDevice *d = g_gpu;
    u64 done = vulkan_completed(d->copy_sem);
    GpuBarrier batch[64];
    u32 n = 0;
    for (u32 i = 0; i < d->landed_count; i++) {
        VulkanTexture *t = handle_array_get(&d->textures, d->landed[i]);
        // Skips ids whose texture has been destroyed since, textures without a pending fence, and
        // those whose fence value the copy semaphore has not reached.
        if (!t || t->upload_fence == 0 || t->upload_fence > done) continue;
        t->upload_fence = 0;
        set_states(t, VULKAN_STATE_SHADER_RESOURCE, GPU_USAGE_SHADER_READ);
        write_slot(t->bindless_index, t->view);
        batch[n++] = GpuBarrier{d->landed[i], 1, 0xFFFFFFFFu, VULKAN_STATE_COPY_DEST,
                                VULKAN_STATE_SHADER_RESOURCE, 0};
        // Flushes a full batch so that the fixed array cannot overflow; the rest follows after the
        // loop. 130 textures give batches of 64, 64 and 2.
        if (n == 64) vulkan_record_barriers(d->cmd, batch, n), n = 0;
    }
    if (n) vulkan_record_barriers(d->cmd, batch, n);
    d->landed_count = 0;
}

GpuTexture gpu_make_texture_mips(const GpuTextureMipsDesc *desc)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !desc || !gpu_check_texture_budget("gpu_make_texture_mips", 1)) return GpuTexture{};
    const char *label = desc->label ? desc->label : "(unnamed)";
    // An unknown format gets 0 bytes and makes expected 0. It cannot succeed that way, since
    // gpu_texture_upload_begin refuses the format by itself.
    u32 bytes = desc->format < GPU_TEXTURE_FORMAT_COUNT ? k_formats[desc->format].bytes : 0;
    u32 n = desc->depth_or_layers ? desc->depth_or_layers : 1;
    u32 mips = desc->mip_count ? desc->mip_count : 1;
    u64 expected = 0;
    // Adds up the tightly packed chain, in which array layers stay constant and 3D depth halves
    // with each mip. A 4x4 RGBA8 texture with 3 mips needs 64 + 16 + 4 = 84 bytes, and 168 with
    // two layers. The loop stops at 32 because shifting a u32 by 32 or more is undefined.
    for (u32 m = 0; m < mips && m < 32; m++) {
        u64 w = desc->width >> m ? desc->width >> m : 1, h = desc->height >> m ? desc->height >> m : 1;
        u64 l = desc->kind == GPU_TEXTURE_2D_ARRAY ? n : desc->kind == GPU_TEXTURE_3D ? (n >> m ? n >> m : 1) : 1;
        expected += w * h * bytes * l;
    }
    // The size must match exactly: too little would be read past its end, and too much means that
    // the caller and the description disagree on the layout. Chains above 32 mips are refused, as
    // the sum above does not cover them.
    if (!desc->data || desc->data_size != expected || mips > 32) {
        JX_LOG_ERROR("gpu", "gpu_make_texture_mips: '%' has % bytes, expected %", label, desc->data_size, expected);
        return GpuTexture{};
    }
    vulkan_frame_stats_add_upload(desc->data_size);
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    Allocator a;
    arena_allocator(&a, scratch);
    GpuTexture result{};
    VulkanTextureUpload *u = gpu_texture_upload_begin(desc, &a);
    if (u) {
        vulkan_texture_upload_copy(u, (const u8 *)desc->data);
        result = u->texture;
        gpu_texture_upload_end(u);
    }
    temp_scope_end(scope);
    return result;
}

// ---- Cubemaps, storage, special textures. ----

GpuTexture gpu_make_cubemap_rgba8(const void *const faces[6], u32 size, b32 srgb)
{
    // The six faces are joined into one block in layer order, which is the tightly packed source
    // layout of a single mip, so make_filled can take it as it is. A null face becomes transparent
    // black.
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !gpu_check_texture_budget("gpu_make_cubemap", 1)) return GpuTexture{};
    VulkanImageSpec s = spec2d(srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM, size, size);
    s.layers = 6;
    s.is_cube = 1;
    u64 face = (u64)size * size * 4;
    // The extra byte keeps the request above zero when size is 0; such a cube is then refused when
    // the image is created.
    u8 *packed = (u8 *)malloc(face * 6 + 1);
    for (u32 f = 0; f < 6; f++) {
        if (faces[f]) memcpy(packed + f * face, faces[f], face);
        else memset(packed + f * face, 0, face);
    }
    GpuTexture t = make_filled(s, packed, "cubemap", "gpu_make_cubemap_rgba8");
    free(packed);
    return t;
}

// Loads a six-face KTX with all its mips and makes it ready at once through upload_now. The checks
// form one chain, so each failure is logged and falls through to the single exit that closes the
// scratch scope; result is set only after the copies are recorded.
GpuTexture gpu_make_cubemap_ktx(const void *data, u32 length)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !gpu_check_texture_budget("gpu_make_cubemap", 1)) return GpuTexture{};
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    Allocator a;
    arena_allocator(&a, scratch);
    GpuTexture result{};
    KtxTexture k{};
    const u8 *bytes = (const u8 *)data;
    if (!data || !ktx_parse(bytes, length, &k, &a)) {
        JX_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: failed to parse KTX");
    } else if (k.faces != 6) {
        JX_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: num_faces=%, expected 6", k.faces);
    } else if (vulkan_ktx_format(k.gl_internal_format) == VK_FORMAT_UNDEFINED) {
        JX_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: unsupported format 0x%", fmt_hex(k.gl_internal_format));
    } else {
        VkFormat f = vulkan_ktx_format(k.gl_internal_format);
        VulkanImageSpec s = spec2d(f, k.pixel_width, k.pixel_height ? k.pixel_height : 1);
        s.mips = k.level_count;
        s.layers = 6;
        s.is_cube = 1;
        u32 subs = s.mips * 6;
        VulkanSubresourceCopy *copies = (VulkanSubresourceCopy *)a.alloc(a.user, subs * sizeof *copies, 16, 1);
        // This first layout serves the size checks, so a damaged file is refused before any GPU
        // object exists.
        vulkan_texture_footprints(f, s.width, s.height, 1, s.mips, 6, copies);
        // Faces follow each other inside a level, each padded to 4 bytes (KTX's cube padding).
        bool ok = true;
        for (u32 m = 0; m < s.mips && ok; m++) {
            u64 face_bytes = (u64)copies[m].rows * copies[m].row_bytes;
            u64 padded = (face_bytes + 3) & ~3ull;
            // Five padded faces plus the last one, whose own padding may be absent. A 4x4 RGBA8
            // level has faces of 64 bytes and needs 64 * 5 + 64 = 384.
            if (padded * 5 + face_bytes > k.levels[m].size) ok = false;
            for (u32 f2 = 0; f2 < 6; f2++) {
                copies[m + s.mips * f2].src_offset = (u64)(k.levels[m].data - bytes) + f2 * padded;
            }
        }
        if (!ok) {
            JX_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: failed to parse KTX");
        } else {
            GpuTexture h = vulkan_make_texture_record(s, "cubemap");
            VulkanTexture *t = h.id ? handle_array_get(&d->textures, h.id) : nullptr;
            // Called again for the total. It resets the source offsets to a gapless chain, so the
            // loop below has to put the file's offsets back before anything is copied.
            u64 total = t ? vulkan_texture_footprints(f, s.width, s.height, 1, s.mips, 6, copies) : 0;
            for (u32 m = 0; m < s.mips && t; m++) {
                u64 padded = ((u64)copies[m].rows * copies[m].row_bytes + 3) & ~3ull;
                for (u32 f2 = 0; f2 < 6; f2++) {
                    // Face f2 lies f2 padded faces after the start of its level: with faces of 64
                    // bytes, face 2 begins 128 bytes in. The index m + s.mips * f2 treats the face
                    // as the layer.
                    copies[m + s.mips * f2].src_offset = (u64)(k.levels[m].data - bytes) + f2 * padded;
                }
            }
            VulkanStaging st;
            if (!t) {
                JX_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: CreateCommittedResource failed");
            } else if (!vulkan_stage_upload(total, 0, &st)) {
                JX_LOG_ERROR("gpu", "gpu_make_cubemap_ktx: staging buffer creation failed");
                gpu_destroy_texture(h);
            } else {
                VulkanTextureUpload u{};
                u.staging = st.cpu;
                u.count = subs;
                u.copies = copies;
                vulkan_texture_upload_copy(&u, bytes);
                if (upload_now(t, st, copies)) {
                    result = h;
                } else {
                    free_staging(st);
                    gpu_destroy_texture(h);
                }
            }
        }
    }
    temp_scope_end(scope);
    return result;
}

// Sends the description to the loader for its data_type: 0 is a KTX file, 1 is six RGBA8 faces in
// one block. Others are logged and refused. Device loss and the texture budget are checked in
// those loaders.
GpuTexture gpu_make_cubemap(const GpuCubemapDesc *desc)
{
    if (!g_gpu || !desc) return GpuTexture{};
    if (desc->data_type == 0) return gpu_make_cubemap_ktx(desc->data, desc->data_size);
    if (desc->data_type == 1) {
        u64 face = (u64)desc->size * desc->size * 4;
        // Six faces must fit into a stated size: with size 64 a face has 16384 bytes and the cube
        // 98304. A data_size of 0 means that no size was stated, so only the pointer is tested.
        if (!desc->data || (desc->data_size && desc->data_size < face * 6)) {
            JX_LOG_ERROR("gpu", "gpu_make_cubemap: % bytes for six % x % faces; refused", desc->data_size,
                         desc->size, desc->size);
            return GpuTexture{};
        }
        const u8 *p = (const u8 *)desc->data;
        const void *faces[6] = {p, p + face, p + 2 * face, p + 3 * face, p + 4 * face, p + 5 * face};
        return gpu_make_cubemap_rgba8(faces, desc->size, desc->srgb);
    }
    JX_LOG_ERROR("gpu", "gpu_make_cubemap: unsupported data_type %", desc->data_type);
    return GpuTexture{};
}

// Makes a texture that shaders can write, with one storage view for each mip, cleared to zero and
// readable from the start. Depth, layers and mip_count of 0 count as 1.
GpuTexture gpu_make_storage_texture(const GpuStorageTextureDesc *desc)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !desc) return GpuTexture{};
    // Relies on the enum order: all the kinds accepted here must come at or before
    // GPU_TEXTURE_CUBE.
    if (desc->kind > GPU_TEXTURE_CUBE) {
        JX_LOG_ERROR("gpu", "gpu_make_storage_texture: kind % is not a storage kind", (u32)desc->kind);
        return GpuTexture{};
    }
    if (desc->format >= GPU_TEXTURE_FORMAT_COUNT) {
        JX_LOG_ERROR("gpu", "gpu_make_storage_texture: format % is not a texture format", (u32)desc->format);
        return GpuTexture{};
    }
    VulkanImageSpec s = spec2d(k_formats[desc->format].format, desc->width, desc->height);
    s.storage = 1;
    s.mips = desc->mip_count ? desc->mip_count : 1;
    if (desc->kind == GPU_TEXTURE_3D) {
        s.is_3d = 1;
        s.depth = desc->depth ? desc->depth : 1;
        if (s.depth > k_max_volume_depth) {
            JX_LOG_ERROR("gpu", "gpu_make_storage_texture: depth % exceeds the % limit", s.depth, k_max_volume_depth);
            return GpuTexture{};
        }
    } else if (desc->kind == GPU_TEXTURE_CUBE) {
        // Cube faces must be square, so the width decides and desc->height is ignored.
        s.height = s.width;
        s.layers = 6;
        s.is_cube = 1;
    } else if (desc->kind == GPU_TEXTURE_2D_ARRAY) {
        s.layers = desc->layers ? desc->layers : 1;
        // A single layer is treated as a plain 2D texture: it gets a 2D view, and
        // gpu_get_texture_array_srv_index refuses it.
        s.is_array = s.layers > 1;
    }
    // Must stay before the record is made, because that is where storage_views is filled, one
    // entry per mip.
    if (s.mips > k_max_storage_mips) {
        JX_LOG_ERROR("gpu", "gpu_make_storage_texture: % mips exceeds the % cap", s.mips, k_max_storage_mips);
        return GpuTexture{};
    }
    GpuTexture h = vulkan_make_texture_record(s, desc->label ? desc->label : "storage texture");
    if (!h.id) {
        JX_LOG_ERROR("gpu", desc->kind == GPU_TEXTURE_CUBE
                                ? "gpu_make_storage_texture: cube CreateCommittedResource failed"
                                : "gpu_make_storage_texture: CreateCommittedResource failed");
        return GpuTexture{};
    }
    vulkan_texture_start_readable(h.id);
    return h;
}

GpuTexture gpu_make_shading_rate_image(const GpuShadingRateImageDesc *desc)
{
    VulkanDevice *d = g_gpu;
    if (!d || !d->shading_rate) {
        JX_LOG_ERROR("gpu", "gpu_make_shading_rate_image: no variable-rate shading tier 2 on this device "
                            "(gpu_shading_rate_caps)");
        return GpuTexture{};
    }
    if (!desc || !desc->width || !desc->height || !desc->data) {
        JX_LOG_ERROR("gpu", "gpu_make_shading_rate_image: needs width, height and data; refused");
        return GpuTexture{};
    }
    // Rate codes are log2(width) << 2 | log2(height) per tile, as the attachment reads them.
    VulkanImageSpec spec = spec2d(VK_FORMAT_R8_UINT, desc->width, desc->height);
    // Adds the usage bit that lets the image be bound as a shading-rate attachment. The data is
    // one byte per tile, width * height in all; a rate of 4x2 is 2 << 2 | 1 = 9 and 2x2 is 5.
    spec.shading_rate = 1;
    GpuTexture t = make_filled(spec, desc->data, "shading rate", "gpu_make_shading_rate_image");
    // The lookup also covers failure: an empty handle finds no record, so nothing is marked and
    // the empty handle is returned.
    if (VulkanTexture *r = handle_array_get(&d->textures, t.id)) r->is_shading_rate = 1;
    return t;
}

// Makes a blank texture in the format of the target's first colour, or of the swapchain for target
// id 0, so that gpu_copy_target_to_texture finds matching texel sizes. The size is the caller's
// choice and must cover the regions copied later.
GpuTexture gpu_make_target_copy_texture(GpuRenderTarget target, u32 width, u32 height)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return GpuTexture{};
    // The swapchain's copy keeps its format (the SRGB one when the swapchain is not there).
    VkFormat format = d->swapchain_format ? d->swapchain_format : VK_FORMAT_R8G8B8A8_SRGB;
    if (target.id != 0) {
        VulkanRenderTarget *t = handle_array_get(&d->render_targets, target.id);
        if (!t || t->depth_only || t->color_count == 0) {
            JX_LOG_ERROR("gpu", "gpu_make_target_copy_texture: invalid or depth-only render target");
            return GpuTexture{};
        }
        format = t->formats[0];
    }
    return make_filled(spec2d(format, width, height), nullptr, "target copy", "gpu_make_target_copy_texture");
}

// ---- Updates and copies. ----

b32 gpu_update_texture_region(GpuTexture texture, u32 x, u32 y, u32 width, u32 height, const void *rgba8)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return 0;
    if (!is_main_thread()) {
        JX_LOG_WARN("gpu", "% can only be called from the main thread", "gpu_update_texture_region");
        return 0;
    }
    // Vulkan does not allow buffer-to-image copies inside a render pass, and the copy is recorded
    // on the frame's command buffer, so a frame must be open.
    if (!d->in_frame || d->in_pass) {
        JX_LOG_ERROR("gpu", "gpu_update_texture_region: must be called inside a frame, outside a render pass");
        return 0;
    }
    VulkanTexture *t = handle_array_get(&d->textures, texture.id);
    if (!t) {
        JX_LOG_WARN("gpu", "gpu_update_texture_region: invalid texture");
        return 0;
    }
    if (width == 0 || height == 0 || !rgba8) return 0;
    // Added in 64 bits: in 32 bits an x of 0xFFFFFFFF with a width of 1 would wrap to 0 and pass.
    if ((u64)x + width > t->width || (u64)y + height > t->height) {
        JX_LOG_ERROR("gpu", "gpu_update_texture_region: region %,% %x% out of bounds %x%", x, y, width, height,
                     t->width, t->height);
        return 0;
    }
    // The rows are RGBA8: any other texel size would be written wrong (or read past the rows).
    if (t->format != VK_FORMAT_R8G8B8A8_UNORM && t->format != VK_FORMAT_R8G8B8A8_SRGB) {
        JX_LOG_ERROR("gpu", "gpu_update_texture_region: the texture is not RGBA8; refused");
        return 0;
    }
    vulkan_frame_stats_add_upload((u64)width * height * 4);
    // Rows are padded to 256 bytes as in the other uploads. A width of 100 gives 400 bytes and a
    // pitch of 512, passed on below as 512 / 4 = 128 texels.
    u64 pitch = ((u64)width * 4 + 255) & ~255ull;
    VkBuffer b;
    VkDeviceMemory m;
    u8 *cpu;
    if (!vulkan_create_buffer(pitch * height, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &b, &m,
                              &cpu, "gpu_update_texture_region: staging")) {
        JX_LOG_ERROR("gpu", "gpu_update_texture_region: staging creation failed");
        return 0;
    }
    for (u32 r = 0; r < height; r++) memcpy(cpu + r * pitch, (const u8 *)rgba8 + (u64)r * width * 4, width * 4);
    // All mips and layers are moved to COPY_DEST, although only mip 0 of layer 0 is written, so
    // the whole texture stays in one state. The other mips keep their old contents.
    vulkan_texture_transition(texture.id, 0, t->mips, 0, t->layers, VULKAN_STATE_COPY_DEST, GPU_USAGE_COPY_DEST);
    VkBufferImageCopy c{};
    c.bufferRowLength = (u32)(pitch / 4);
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {(i32)x, (i32)y, 0};
    c.imageExtent = {width, height, 1};
    t = handle_array_get(&d->textures, texture.id);
    vkCmdCopyBufferToImage(vulkan_frame_cmd(), b, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    vulkan_copy_rest(0, texture.id);
    VulkanRelease rel{};
    rel.kind = VULKAN_RELEASE_OBJECT;
    rel.type = VK_OBJECT_TYPE_BUFFER;
    rel.handle = (u64)b;
    rel.memory = m;
    // The copy is only recorded at this point and the GPU reads the buffer later, so buffer and
    // memory are handed over for a deferred release instead of being freed here.
    vulkan_defer_release(&rel);
    return 1;
}

// Copies every mip and layer between two textures of the same shape, on the frame's command
// buffer. Formats may differ if their texel or block size is equal; the bits are copied without
// conversion. A refusal is only logged, and dst then keeps its contents.
void gpu_copy_texture(GpuTexture src, GpuTexture dst)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    VulkanTexture *s = handle_array_get(&d->textures, src.id);
    VulkanTexture *t = handle_array_get(&d->textures, dst.id);
    if (!s || !t) {
        JX_LOG_ERROR("gpu", "gpu_copy_texture: invalid texture handle");
        return;
    }
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_copy_texture");
        return;
    }
    bool b1, b2;
    // A whole-resource copy needs the same shape and texel size on both sides.
    if (s->width != t->width || s->height != t->height || s->depth != t->depth || s->mips != t->mips ||
        s->layers != t->layers || vulkan_format_bytes(s->format, &b1) != vulkan_format_bytes(t->format, &b2) ||
        b1 != b2) {
        JX_LOG_ERROR("gpu", "gpu_copy_texture: the textures differ in size, mips, layers or texel size; refused");
        return;
    }
    // The barriers have to be requested before the copy command, which names the transfer layouts
    // for both images.
    vulkan_texture_transition(src.id, 0, s->mips, 0, s->layers, VULKAN_STATE_COPY_SOURCE, GPU_USAGE_COPY_SOURCE);
    vulkan_texture_transition(dst.id, 0, t->mips, 0, t->layers, VULKAN_STATE_COPY_DEST, GPU_USAGE_COPY_DEST);
    s = handle_array_get(&d->textures, src.id);
    t = handle_array_get(&d->textures, dst.id);
    // One region per mip, each covering all layers. Sixteen are enough for a full chain from 32768
    // texels down to 1.
    VkImageCopy regions[16];
    u32 n = 0;
    for (u32 m = 0; m < s->mips && n < 16; m++) {
        VkImageCopy &r = regions[n++];
        r = VkImageCopy{};
        // Depth textures copy their depth aspect (the static shadow cache, the depth copy).
        r.srcSubresource = {s->aspect ? s->aspect : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT, m, 0, s->layers};
        // Both sides use the source's aspect, so a depth texture has to be copied into another
        // depth texture.
        r.dstSubresource = r.srcSubresource;
        r.extent = {s->width >> m ? s->width >> m : 1, s->height >> m ? s->height >> m : 1,
                    s->depth >> m ? s->depth >> m : 1};
    }
    vkCmdCopyImage(vulkan_frame_cmd(), s->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, n, regions);
    vulkan_copy_rest(src.id, dst.id);
}

// gpu_copy_target_to_texture: gpu_vulkan_target_copy.cpp.

// ---- Destruction and queries. ----

void gpu_destroy_texture(GpuTexture texture)
{
    VulkanDevice *d = g_gpu;
    if (!d) return;
    VulkanTexture *t = handle_array_get(&d->textures, texture.id);
    if (!t) {
        JX_LOG_WARN("gpu", "gpu_destroy_texture: invalid texture handle");
        return;
    }
    // A target of the pass being recorded must not lose an attachment, so this test comes before
    // everything else; the callee has already dealt with the refusal when it returns true.
    if (vulkan_refuse_open_pass_target(t->owner, "gpu_destroy_texture", t->label)) return;
    // The target would go on rendering into, and handing out, a freed record.
    if (t->owner && handle_array_get(&d->render_targets, t->owner)) {
        JX_LOG_ERROR("gpu", "gpu_destroy_texture: '%' is an attachment of a render target, which releases it; refused",
                     t->label);
        return;
    }
    vulkan_destroy_texture(texture);
}

// Destroys without asking about an owning render target; gpu_destroy_texture adds those refusals
// for outside callers. The handle is invalid on return, while the GPU objects live on in deferred
// releases until the work that uses them is finished.
void vulkan_destroy_texture(GpuTexture texture)
{
    VulkanDevice *d = g_gpu;
    VulkanTexture *t = d ? handle_array_get(&d->textures, texture.id) : nullptr;
    if (!t) return;
    JX_ASSERTF(!t->upload_open, "assert triggered: gpu_destroy_texture: the texture's upload was begun and never ended");
    // Barriers still waiting to be recorded would otherwise name an image that is about to go.
    vulkan_remove_pending_barriers(texture.id);
    // Views and the slot go once the GPU is done; the image waits for its copy when one is in
    // flight, else for the frame.
    VulkanPendingUpload *in_flight = nullptr;
    // Only two-step uploads set a fence. Textures filled by upload_now have 0 here and skip the
    // search.
    if (t->upload_fence) {
        for (u32 i = 0; i < d->pending_upload_count && !in_flight; i++) {
            if (d->pending_uploads[i].texture == texture.id) in_flight = &d->pending_uploads[i];
        }
    }
    // The image release is queued before its memory, so the memory or heap range is not handed out
    // again while the image is still bound to it.
    VulkanRelease image{VULKAN_RELEASE_OBJECT, 0, 0, VK_OBJECT_TYPE_IMAGE, (u64)t->image, VK_NULL_HANDLE, t->image};
    VulkanRelease memory = vulkan_texture_memory_release(*t);
    if (in_flight) {
        // The pending entry takes over image and memory, so they are released when the copy is
        // finished and not at the end of a frame, which may come earlier.
        in_flight->has_orphan = 1;
        in_flight->orphan_image = image;
        in_flight->orphan_memory = memory;
    } else {
        vulkan_defer_release(&image);
        vulkan_defer_release(&memory);
    }
    VulkanRelease view{VULKAN_RELEASE_OBJECT, 0, 0, VK_OBJECT_TYPE_IMAGE_VIEW, (u64)t->view, VK_NULL_HANDLE, nullptr};
    vulkan_defer_release(&view);
    // The same release record is reused with another handle for each storage view; the count is 0
    // for textures without storage.
    for (u32 m = 0; m < t->storage_view_count; m++) {
        view.handle = (u64)t->storage_views[m];
        vulkan_defer_release(&view);
    }
    if (t->has_slot) {
        // The slot is returned late as well: reused at once, a new texture could appear under an
        // index that submitted work still reads.
        VulkanRelease slot{VULKAN_RELEASE_BINDLESS_SLOT, t->bindless_index, 0, VK_OBJECT_TYPE_UNKNOWN, 0,
                           VK_NULL_HANDLE, nullptr};
        vulkan_defer_release(&slot);
    }
    // These arrays are used by the CPU alone, so they need no delay. The record is removed last
    // because t points into it until then.
    free(t->states);
    free(t->usages);
    handle_array_remove(&d->textures, texture.id);
}

// False for an invalid handle and while a two-step upload is open or its copy has not been handled
// by vulkan_textures_landed. It changes only when that function runs, so waiting on it in a loop
// within one frame does not help.
b32 gpu_texture_ready(GpuTexture texture)
{
    VulkanTexture *t = g_gpu ? handle_array_get(&g_gpu->textures, texture.id) : nullptr;
    return t && t->upload_fence == 0;
}

// Reports the size of mip 0 with the mip and layer counts. The depth of a 3D texture is not
// included, and its layers are 1. On failure *out is left as it was.
b32 gpu_get_texture_info(GpuTexture texture, GpuTextureInfo *out)
{
    VulkanTexture *t = g_gpu ? handle_array_get(&g_gpu->textures, texture.id) : nullptr;
    if (!t || !out) return 0;
    *out = GpuTextureInfo{t->width, t->height, t->mips, t->layers};
    return 1;
}

// The order of the tests matters: an array of six layers has is_array set and is reported as an
// array, so six layers without that flag can only be a cube. An invalid handle is reported as
// plain 2D.
GpuTextureKind gpu_get_texture_kind(GpuTexture texture)
{
    VulkanTexture *t = g_gpu ? handle_array_get(&g_gpu->textures, texture.id) : nullptr;
    if (!t) return GPU_TEXTURE_2D;
    if (t->is_3d) return GPU_TEXTURE_3D;
    if (t->is_array) return GPU_TEXTURE_2D_ARRAY;
    if (t->layers == 6) return GPU_TEXTURE_CUBE;
    return GPU_TEXTURE_2D;
}

// Returns the bindless index for shaders that declare a 3D texture. The kind is checked because a
// view of another type in that slot would not match the declaration. Both failures return 0, but
// only the wrong kind is logged.
u32 gpu_get_texture_3d_srv_index(GpuTexture texture)
{
    VulkanTexture *t = g_gpu ? handle_array_get(&g_gpu->textures, texture.id) : nullptr;
    if (!t) return 0;
    if (!t->is_3d) {
        JX_LOG_ERROR("gpu", "gpu_get_texture_3d_srv_index: not a 3D texture");
        return 0;
    }
    return t->bindless_index;
}

// The counterpart for 2D arrays. A cube is refused although it has six layers, because its view is
// a cube view; a storage texture of one layer is refused because its view is plain 2D.
u32 gpu_get_texture_array_srv_index(GpuTexture texture)
{
    VulkanTexture *t = g_gpu ? handle_array_get(&g_gpu->textures, texture.id) : nullptr;
    if (!t) return 0;
    if (t->is_3d || !t->is_array) {
        JX_LOG_ERROR("gpu", "gpu_get_texture_array_srv_index: not a 2D-array texture");
        return 0;
    }
    return t->bindless_index;
}

u32 gpu_get_native_bc_format(u32 texture_format)
{
    // Cooked formats: 3 BC3, 4 BC5, 5 BC7; BC1, raw, ETC2 and ASTC load as BC1's code.
    switch (texture_format) {
    case 3: return 3;
    case 4: return 4;
    case 5: return 5;
    default: return 1;
    }
}
