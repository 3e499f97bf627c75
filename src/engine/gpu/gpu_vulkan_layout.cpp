// gpu_vulkan_layout.cpp: the binding model. A pipeline description's lists become one
// plain layout record: set 0 bindings at fixed bases (uniform blocks 0+, read-only storage
// buffers 32+, writable 64+, compute storage images 96+, texture tables 128+, samplers 160+,
// tile inputs 192 and 193), the global bindless set 1, and one push-constant range.
// Descriptions will come from cooked assets: counts past their arrays, registers past 31 and
// two entries on one binding are refused with a line naming the pipeline.
#include "engine/gpu/gpu_vulkan.h"

#include "os/os_log.h"

#include <string.h>

// Checks a pipeline description and flattens it into a VulkanLayout, which later becomes the
// Vulkan layouts, serves as the list shader modules are checked against, and is hashed into the
// pipeline's cache key. Both builders zero the record, check the list counts before reading an
// entry, then pass entries to add through a shared Builder. Its ok flag keeps the first refusal,
// and later adds then do nothing. After a false result the record may be partly filled. The limit
// of 31 keeps neighbouring ranges apart: read buffer 31 is binding 63, just below the writable
// range at 64.
static const u32 k_max_register = 31;

// This is 64-bit FNV-1a: each byte is mixed in by XOR, then multiplied, wrapping at 64 bits.
// Passing an earlier result as h continues that hash, so several fields can be chained, and a size
// of 0 returns h unchanged.
u64 vulkan_fnv64(u64 h, const void *data, u64 size)
{
    const u8 *p = (const u8 *)data;
    for (u64 i = 0; i < size; i++) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Starts from the FNV offset basis and takes the used part of the bindings array, not its unused
// tail. The result seeds the pipeline cache keys, so two layouts with their entries in a different
// order get different keys.
u64 vulkan_layout_hash(const VulkanLayout *l)
{
    u64 h = 0xCBF29CE484222325ull;
    h = vulkan_fnv64(h, &l->count, 4);
    h = vulkan_fnv64(h, l->bindings, (u64)l->count * sizeof(VulkanLayoutBinding));
    h = vulkan_fnv64(h, &l->bindless, 4);
    h = vulkan_fnv64(h, &l->push_size, 4);
    return vulkan_fnv64(h, &l->push_stages, 4);
}

// A plain scan over final binding numbers, with the base already added, so read buffer 3 is found
// as 35. Returns null when absent: add relies on that to spot duplicates, and check_module to
// refuse a resource that was not described.
const VulkanLayoutBinding *vulkan_layout_find(const VulkanLayout *l, u32 binding)
{
    for (u32 i = 0; i < l->count; i++) {
        if (l->bindings[i].binding == binding) return &l->bindings[i];
    }
    return nullptr;
}

// State for building one layout: the record being filled, the two strings that go into log lines,
// and the result so far. It owns none of the pointers.
struct Builder {
    VulkanLayout *out;
    const char *who;
    const char *name;
    bool ok;
};

// Appends one binding at base + reg, unless an earlier entry was refused. sampler is an index into
// the device's sampler table, or UINT32_MAX for a binding that has no fixed sampler.
static void add(Builder *b, u32 base, u32 reg, VkDescriptorType type, u32 count, VkShaderStageFlags stages,
                u32 sampler, const char *what)
{
    if (!b->ok) return;
    if (reg > k_max_register) {
        JX_LOG_ERROR("gpu", "%: '%' puts % at register % (31 at most); refused", b->who, b->name, what, reg);
        b->ok = false;
        return;
    }
    // The clash test uses the final number, so uniform block 0 (binding 0) and read buffer 0
    // (binding 32) may coexist while two uniform blocks on 0 may not.
    if (vulkan_layout_find(b->out, base + reg)) {
        JX_LOG_ERROR("gpu", "%: '%' has two bindings on % register %; refused", b->who, b->name, what, reg);
        b->ok = false;
        return;
    }
    b->out->bindings[b->out->count++] = VulkanLayoutBinding{base + reg, type, count, stages, sampler};
}

// counts, caps and names run in parallel. The check must come before the lists are walked, because
// a count above its cap would lead the loops past the end of the description's arrays. It stops at
// the first list that is too long.
static bool counts_fit(Builder *b, const u32 *counts, const u32 *caps, const char *const *names, u32 n)
{
    for (u32 i = 0; i < n; i++) {
        if (counts[i] > caps[i]) {
            JX_LOG_ERROR("gpu", "%: '%' lists % %; % at most; refused", b->who, b->name, counts[i], names[i], caps[i]);
            return false;
        }
    }
    return true;
}

// Any value other than vertex or fragment gives both stages.
static VkShaderStageFlags graphics_stages(u32 stage)
{
    if (stage == GPU_STAGE_VERTEX) return VK_SHADER_STAGE_VERTEX_BIT;
    if (stage == GPU_STAGE_FRAGMENT) return VK_SHADER_STAGE_FRAGMENT_BIT;
    return VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
}

// Adds each distinct sampler once. heap puts all of them in space 2, so under it two entries with
// the same register merge whatever space they name, and the first entry's sampler type wins.
static void add_samplers(Builder *b, const GpuSamplerBindingDesc *s, u32 n, bool heap, bool compute)
{
    // Samplers with the same register and space are one; space 2 under the bindless heap.
    for (u32 i = 0; i < n && b->ok; i++) {
        u32 space = heap ? 2 : s[i].register_space;
        bool seen = false;
        for (u32 j = 0; j < i && !seen; j++) {
            // Without the heap, the same register in two spaces does not count as a repeat. Both
            // would land on VULKAN_BIND_SAMPLER + register, as the space is not part of the
            // binding number, so add refuses the second.
            seen = s[j].binding == s[i].binding && (heap ? 2 : s[j].register_space) == space;
        }
        if (seen) continue;
        // An unknown type becomes the linear sampler. make_layouts uses this value to index
        // d->samplers, so it has to stay below GPU_SAMPLER_TYPE_COUNT.
        u32 kind = s[i].sampler_type < GPU_SAMPLER_TYPE_COUNT ? (u32)s[i].sampler_type : (u32)GPU_SAMPLER_LINEAR;
        add(b, VULKAN_BIND_SAMPLER, s[i].binding, VK_DESCRIPTOR_TYPE_SAMPLER, 1,
            compute ? VK_SHADER_STAGE_COMPUTE_BIT : VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, kind,
            "a sampler");
    }
}

bool vulkan_build_layout(const GpuPipelineDesc *d, VulkanLayout *out)
{
    *out = VulkanLayout{};
    Builder b{out, "gpu_make_pipeline", d->name ? d->name : "?", true};
    const u32 counts[5] = {d->uniform_block_count, d->srv_buffer_count, d->texture_binding_count,
                           d->sampler_binding_count, d->vertex_layout.attr_count};
    // The cap of 8 vertex attributes matches the fixed array in create_graphics, which fills it
    // without a check of its own.
    const u32 caps[5] = {32, 32, 32, 16, 8};
    const char *names[5] = {"uniform blocks", "storage buffers", "texture bindings", "samplers", "vertex attributes"};
    if (!counts_fit(&b, counts, caps, names, 5)) return false;

    for (u32 i = 0; i < d->uniform_block_count; i++) {
        const GpuUniformBlockDesc &u = d->uniform_blocks[i];
        add(&b, VULKAN_BIND_UNIFORM, u.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, graphics_stages(u.stage), UINT32_MAX,
            "a uniform block");
    }
    for (u32 i = 0; i < d->srv_buffer_count; i++) {
        const GpuStructuredBufferDesc &s = d->srv_buffers[i];
        // The readonly flag picks the range, so one register can serve both kinds: register 2 is
        // binding 34 for reading and 66 for writing.
        add(&b, s.readonly ? VULKAN_BIND_READ_BUFFER : VULKAN_BIND_WRITE_BUFFER, s.binding,
            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, graphics_stages(s.stage), UINT32_MAX, "a storage buffer");
    }
    // Texture tables are seen by the fragment stage, unless some binding names the vertex stage.
    bool vertex = false, fragment = false;
    for (u32 i = 0; i < d->texture_binding_count; i++) {
        u32 st = d->texture_bindings[i].stage;
        vertex |= st == GPU_STAGE_VERTEX || st == GPU_STAGE_VERTEX_FRAGMENT;
        fragment |= st == GPU_STAGE_FRAGMENT || st == GPU_STAGE_VERTEX_FRAGMENT;
    }
    // One stage mask is shared by all texture tables when there is no heap. A vertex entry plus a
    // fragment entry gives both stages to each table; no texture bindings at all leaves the
    // fragment stage.
    VkShaderStageFlags common = !vertex ? VK_SHADER_STAGE_FRAGMENT_BIT
                                        : (fragment ? VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT
                                                    : VK_SHADER_STAGE_VERTEX_BIT);
    for (u32 i = 0; i < d->texture_binding_count; i++) {
        const GpuTextureBindingDesc &t = d->texture_bindings[i];
        if (d->has_srv_heap) {
            // With the heap, bindless modes and anything in space 3 are reached through global set
            // 1 and take no binding in set 0. A single texture outside space 3 still gets a slot
            // of its own, with its own stage rather than the common mask.
            bool global = t.bind_mode == GPU_TEX_BIND_BINDLESS || t.register_space == 3 ||
                          t.bind_mode == GPU_TEX_BIND_BINDLESS_ARRAY || t.bind_mode == GPU_TEX_BIND_BINDLESS_3D;
            if (global) out->bindless = 1;
            if (t.bind_mode == GPU_TEX_BIND_SINGLE && t.register_space != 3) {
                add(&b, VULKAN_BIND_TEXTURE, t.texture_binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1,
                    graphics_stages(t.stage), UINT32_MAX, "a texture");
            }
        } else {
            add(&b, VULKAN_BIND_TEXTURE, t.texture_binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                t.array_size ? t.array_size : 1, common, UINT32_MAX, "a texture");
        }
    }
    if (d->tile_input) {
        add(&b, VULKAN_BIND_TILE, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, UINT32_MAX,
            "the tile input");
        // The coverage input is a second tile binding, one above the first, present when the bit
        // of value 4 is set.
        if (d->tile_input & 4) {
            add(&b, VULKAN_BIND_TILE, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                UINT32_MAX, "the tile coverage input");
        }
    }
    add_samplers(&b, d->sampler_bindings, d->sampler_binding_count, d->has_srv_heap, false);
    if (d->push_constants_size) {
        // Vulkan requires push-constant ranges in multiples of 4, so the size is rounded up: 13
        // becomes 16, and 16 stays 16.
        out->push_size = (d->push_constants_size + 3) & ~3u;
        out->push_stages = graphics_stages(d->push_constants_stage);
    }
    return b.ok;
}

// The compute counterpart of vulkan_build_layout. Everything is visible to the compute stage, and
// there are two more lists, for read-write buffers and storage images. The caller owns out and
// must discard it on false.
bool vulkan_build_compute_layout(const GpuComputePipelineDesc *d, VulkanLayout *out)
{
    *out = VulkanLayout{};
    Builder b{out, "gpu_make_compute_pipeline", d->name ? d->name : "unnamed", true};
    const u32 counts[6] = {d->uniform_block_count, d->srv_buffer_count, d->uav_buffer_count,
                           d->storage_image_count, d->texture_binding_count, d->sampler_binding_count};
    const u32 caps[6] = {32, 32, 32, 32, 32, 16};
    const char *names[6] = {"uniform blocks", "read buffers", "read-write buffers", "storage images",
                            "texture bindings", "samplers"};
    if (!counts_fit(&b, counts, caps, names, 6)) return false;
    const VkShaderStageFlags cs = VK_SHADER_STAGE_COMPUTE_BIT;
    for (u32 i = 0; i < d->uniform_block_count; i++) {
        add(&b, VULKAN_BIND_UNIFORM, d->uniform_blocks[i].binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, cs,
            UINT32_MAX, "a uniform block");
    }
    for (u32 i = 0; i < d->srv_buffer_count; i++) {
        add(&b, VULKAN_BIND_READ_BUFFER, d->srv_buffers[i].binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, cs,
            UINT32_MAX, "a read buffer");
    }
    for (u32 i = 0; i < d->uav_buffer_count; i++) {
        const GpuStructuredBufferDesc &s = d->uav_buffers[i];
        // A readonly entry in this list goes to the read range, where it shares registers with
        // srv_buffers. A read buffer on register 0 and a readonly entry on register 0 both mean
        // binding 32, and the second is refused.
        add(&b, s.readonly ? VULKAN_BIND_READ_BUFFER : VULKAN_BIND_WRITE_BUFFER, s.binding,
            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, cs, UINT32_MAX, "a read-write buffer");
    }
    for (u32 i = 0; i < d->storage_image_count; i++) {
        add(&b, VULKAN_BIND_STORAGE_IMAGE, d->storage_images[i].binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, cs,
            UINT32_MAX, "a storage image");
    }
    if (d->bindless_textures) {
        // Every texture through the global set, even with no binding listed.
        out->bindless = 1;
    } else {
        for (u32 i = 0; i < d->texture_binding_count; i++) {
            const GpuTextureBindingDesc &t = d->texture_bindings[i];
            add(&b, VULKAN_BIND_TEXTURE, t.texture_binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                t.array_size ? t.array_size : 1, cs, UINT32_MAX, "a texture");
        }
    }
    // Bindless textures imply the heap rule for samplers, so their register spaces are ignored
    // here too.
    add_samplers(&b, d->sampler_bindings, d->sampler_binding_count, d->bindless_textures, true);
    if (d->push_constants_size) {
        out->push_size = (d->push_constants_size + 3) & ~3u;
        out->push_stages = cs;
    }
    return b.ok;
}
