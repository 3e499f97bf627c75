// gpu_vulkan_record.cpp: command recording: pipelines, bindings, uniforms, push constants,
// scissors and viewports, draws and dispatches. Set 0 is written with push descriptors; the
// bindless set is bound after every pipeline change. A pipeline that does not fit the pass (views,
// samples, attachment formats) is reported once and its draws drop; draws with no usable
// pipeline or bindings, in a skipped pass or outside a pass drop silently. Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "os/os_log.h"

#include <atomic>
#include <string.h>

static void drop_graphics_writes(void);

// Storage images that dispatches moved to the storage state, until they go back to sampling.
// Full, the ones the binding at hand does not write go back early (it writes at most 32).
static u64 g_held[64];
static u32 g_held_count;

void vulkan_recording_reset(void)
{
    VulkanDevice *d = g_gpu;
    drop_graphics_writes();  // writes no draw took belong to the finished recording
    d->gfx_pipeline = 0;
    d->cmp_pipeline = 0;
    d->draws_usable = 0;
    d->dispatch_usable = 0;
    d->dispatch_drop_logged = 0;
    d->written_count = 0;
    d->written_textures = 0;
    d->storage_image_binds = 0;
    if (!d->push_descriptor_set && d->push_descriptors) {
        d->push_descriptor_set =
            (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(d->device, "vkCmdPushDescriptorSetKHR");
    }
}

static VulkanPipeline *gfx(void) { return handle_array_get(&g_gpu->pipelines, g_gpu->gfx_pipeline); }
static VulkanComputePipeline *cmp(void) { return handle_array_get(&g_gpu->compute_pipelines, g_gpu->cmp_pipeline); }

// The pass's scope, with the depth attachment when the current pipeline renders depth.
static bool resume(void)
{
    VulkanPipeline *p = gfx();
    return vulkan_resume_rendering(p ? (p->depth_format != VK_FORMAT_UNDEFINED ? 1 : 0) : -1);
}

struct Writes {
    VkWriteDescriptorSet w[64];
    VkDescriptorBufferInfo buffers[64];
    VkDescriptorImageInfo images[64];
    u32 count;
};

static void add_buffer(Writes *ws, u32 binding, VkDescriptorType type, VkBuffer b, u64 offset, u64 range)
{
    if (ws->count == 64) return;
    u32 i = ws->count++;
    ws->buffers[i] = {b, offset, range};
    ws->w[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    ws->w[i].dstBinding = binding;
    ws->w[i].descriptorCount = 1;
    ws->w[i].descriptorType = type;
    ws->w[i].pBufferInfo = &ws->buffers[i];
}

static void add_image(Writes *ws, u32 binding, VkDescriptorType type, VkImageView view, VkImageLayout layout)
{
    if (ws->count == 64) return;
    u32 i = ws->count++;
    ws->images[i] = {VK_NULL_HANDLE, view, layout};
    ws->w[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    ws->w[i].dstBinding = binding;
    ws->w[i].descriptorCount = 1;
    ws->w[i].descriptorType = type;
    ws->w[i].pImageInfo = &ws->images[i];
}

static void push(VkPipelineBindPoint point, VkPipelineLayout layout, const Writes &ws)
{
    VulkanDevice *d = g_gpu;
    if (!ws.count || !d->push_descriptor_set) return;
    d->push_descriptor_set(d->cmd, point, layout, 0, ws.count, ws.w);
    d->descriptor_pushes++;
}

// Graphics writes to set 0 wait for the next draw and go down as one push: a software device
// pays for every push (a descriptor set made and mapped), and a draw's pipeline, bindings and
// uniforms would otherwise push three times. A later write to a binding replaces the earlier.
static Writes g_pending;
static VkPipelineLayout g_pending_layout;

static void drop_graphics_writes(void) { g_pending.count = 0; }

static void flush_graphics_writes(void)
{
    if (g_pending.count) push(VK_PIPELINE_BIND_POINT_GRAPHICS, g_pending_layout, g_pending);
    g_pending.count = 0;
}

static void queue_graphics_writes(VkPipelineLayout layout, const Writes &ws)
{
    if (g_pending.count && g_pending_layout != layout) flush_graphics_writes();
    g_pending_layout = layout;
    for (u32 i = 0; i < ws.count; i++) {
        const VkWriteDescriptorSet &w = ws.w[i];
        u32 at = 0;
        while (at < g_pending.count && g_pending.w[at].dstBinding != w.dstBinding) at++;
        if (at == 64) {
            flush_graphics_writes();
            at = 0;
        }
        if (at == g_pending.count) g_pending.count++;
        g_pending.w[at] = w;
        if (w.pBufferInfo) {
            g_pending.buffers[at] = *w.pBufferInfo;
            g_pending.w[at].pBufferInfo = &g_pending.buffers[at];
        }
        if (w.pImageInfo) {
            g_pending.images[at] = *w.pImageInfo;
            g_pending.w[at].pImageInfo = &g_pending.images[at];
        }
    }
}

// Set 0 counts as bound only once something is pushed to it: its fixed samplers are, at apply.
static void push_samplers(VkPipelineBindPoint point, VkPipelineLayout layout, const VulkanLayout *l)
{
    Writes ws;
    ws.count = 0;
    for (u32 i = 0; i < l->count && ws.count < 16; i++) {
        if (l->bindings[i].type != VK_DESCRIPTOR_TYPE_SAMPLER) continue;
        // Immutable: the sampler itself comes from the layout.
        add_image(&ws, l->bindings[i].binding, VK_DESCRIPTOR_TYPE_SAMPLER, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED);
    }
    if (point == VK_PIPELINE_BIND_POINT_GRAPHICS) queue_graphics_writes(layout, ws);
    else push(point, layout, ws);
}

// ---- Pipelines. ----

static void push_tile_inputs(const VulkanPipeline *p);

// Whether the pipeline reads the coverage surface in stage 1 of a tile pass.
static bool reads_coverage(const VulkanPipeline *p) { return vulkan_layout_find(p->bindings, VULKAN_BIND_TILE + 1); }

// Whether the pipeline renders in the open pass; twin: use its variant without the coverage
// output (stage 0 of a pass without a coverage surface).
static bool fits_pass(const VulkanPipeline *p, bool *twin)
{
    VulkanDevice *d = g_gpu;
    if (p->view_count != d->pass_views || p->sample_count != d->pass_samples) return false;
    if (p->tile_mode != d->pass_tile_stage) return false;
    if (d->pass_coverage && !p->tile_coverage) return false;
    if (reads_coverage(p) && !d->pass_coverage) return false;
    *twin = !d->pass_coverage && p->twin;
    // Attachment formats must be the pass's exactly (the headless swapchain pass has none).
    if (d->pass_target || d->pass_swapchain) {
        if ((*twin ? 1 : p->color_count) != d->pass_color_count) return false;
        if (p->depth_format != VK_FORMAT_UNDEFINED && p->depth_format != d->pass_depth_format) return false;
        for (u32 i = 0; i < p->color_count; i++) {
            if (p->color_formats[i] != d->pass_formats[i]) return false;
        }
    }
    return true;
}

void gpu_apply_pipeline(GpuPipeline pipeline)
{
    VulkanDevice *d = g_gpu;
    vulkan_frame_stats_bind();
    if (!d) return;
    if (VulkanPipeline *r = handle_array_get(&d->pipelines, pipeline.id)) {
        d->last_triangles = r->topology == GPU_PRIMITIVE_TRIANGLES;
    }
    if (d->lost || !d->in_frame || d->pass_skipped) return;
    if (pipeline.id == d->gfx_pipeline && d->draws_usable) return;
    d->cmp_pipeline = 0;
    d->dispatch_usable = 0;
    d->gfx_pipeline = 0;
    d->draws_usable = 0;
    if (gpu_pipeline_status(pipeline) != 1) return;  // compiling or failed: draws drop silently
    VulkanPipeline *p = handle_array_get(&d->pipelines, pipeline.id);
    if (!d->in_pass) return;
    bool twin = false;
    if (!fits_pass(p, &twin)) {
        if (!p->mismatch_reported) {
            JX_LOG_ERROR("gpu",
                         "gpu_apply_pipeline '%': % views, % samples, tile stage % (0 = none), tile_coverage %; the "
                         "pass renders % views, % samples, tile stage %, tile_coverage %; draws skipped",
                         p->name ? p->name : "?", p->view_count, p->sample_count, p->tile_mode, p->tile_coverage,
                         d->pass_views, d->pass_samples, d->pass_tile_stage, d->pass_coverage);
            if (p->view_count == d->pass_views && p->sample_count == d->pass_samples &&
                p->tile_mode == d->pass_tile_stage) {
                JX_LOG_ERROR("gpu", "gpu_apply_pipeline '%': attachment formats differ from the pass's; draws skipped",
                             p->name ? p->name : "?");
            }
            p->mismatch_reported = 1;
        }
        return;
    }
    if (!vulkan_resume_rendering(p->depth_format != VK_FORMAT_UNDEFINED)) return;
    flush_graphics_writes();  // they belong to the previous pipeline's layout
    VkCommandBuffer cmd = d->cmd;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, twin ? p->twin : p->pipeline);
    if (p->bindings->bindless) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, 1, 1, &d->bindless_set, 0, nullptr);
    }
    if (p->bindings->push_size) {
        u8 zero[256] = {};
        vkCmdPushConstants(cmd, p->layout, p->bindings->push_stages, 0, p->bindings->push_size, zero);
    }
    push_samplers(VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, p->bindings);
    push_tile_inputs(p);
    d->gfx_pipeline = pipeline.id;
    d->draws_usable = 1;
}

// ---- Set 0 writes. ----

// Stage 1 of a tile pass: what stage 0 rendered, at the pipeline's tile inputs.
static void push_tile_inputs(const VulkanPipeline *p)
{
    VulkanDevice *d = g_gpu;
    if (d->pass_tile_stage != 2) return;
    Writes ws;
    ws.count = 0;
    const VkImageView inputs[2] = {d->pass_tile_input, d->pass_coverage_input};
    for (u32 i = 0; i < 2; i++) {
        if (inputs[i] && vulkan_layout_find(p->bindings, VULKAN_BIND_TILE + i)) {
            add_image(&ws, VULKAN_BIND_TILE + i, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, inputs[i],
                      VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL);
        }
    }
    queue_graphics_writes(p->layout, ws);
}

// The buffer and offset a binding reads: its own, or a CPU_WRITE buffer's current copy.
static bool buffer_of(GpuBuffer h, VkBuffer *out, u64 *offset, u64 *range)
{
    VulkanBuffer *b = handle_array_get(&g_gpu->buffers, h.id);
    if (!b) return false;
    *offset = 0;
    *range = VK_WHOLE_SIZE;
    if (b->usage == GPU_BUFFER_CPU_WRITE) {
        *out = b->cpu_write_buffer;
        *offset = b->cpu_write_offset;
        *range = b->size;
    } else {
        *out = b->buffer;
        // A growable buffer's VkBuffer spans its whole reserve, which may pass the device's
        // storage range: bind what is committed, never past the limit.
        if (b->reserve) {
            const u64 limit = g_gpu->limits.maxStorageBufferRange;
            *range = b->size < limit ? b->size : limit;
        }
    }
    return *out != VK_NULL_HANDLE;
}

// A colour attachment of the open pass's single-sampled target, sampled by the pass: every
// mip but the rendered one goes to sampling. One view covers them all, so the whole image is
// in the general layout until the pass ends (the scope begins again with it).
static bool own_attachment(GpuTexture texture)
{
    VulkanDevice *d = g_gpu;
    VulkanTexture *t = handle_array_get(&d->textures, texture.id);
    if (!t || !d->pass_target || t->owner != d->pass_target || t->attachment >= d->pass_color_count ||
        d->pass_samples != 1 || d->pass_tile_stage == 1) {
        return false;
    }
    for (u32 m = 0; m < t->mips; m++) {
        u32 state = m == d->pass_mip ? VULKAN_STATE_RENDER_TARGET_GENERAL : VULKAN_STATE_SHADER_READ_GENERAL;
        vulkan_texture_transition(texture.id, m, 1, 0, t->layers, state,
                                  m == d->pass_mip ? GPU_USAGE_COLOR_TARGET : GPU_USAGE_SHADER_READ);
        t = handle_array_get(&d->textures, texture.id);
    }
    if (d->pass_colors[t->attachment].imageLayout != VK_IMAGE_LAYOUT_GENERAL) {
        vulkan_end_rendering();
        d->pass_colors[t->attachment].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    }
    return true;
}

void gpu_apply_bindings(const GpuBindings *bindings)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !d->in_frame || d->pass_skipped || !bindings) return;
    VulkanPipeline *p = gfx();
    if (!p) {
        d->draws_usable = 0;
        return;
    }
    const VulkanLayout *l = p->bindings;
    // Textures first: every one must be live and landed.
    for (u32 i = 0; i < bindings->texture_count && i < 32; i++) {
        VulkanTexture *t = handle_array_get(&d->textures, bindings->textures[i].id);
        if (!t) {
            JX_LOG_ERROR("gpu", "gpu_apply_bindings: invalid texture handle");
            d->draws_usable = 0;
            return;
        }
        if (t->upload_fence) {
            JX_LOG_WARN("gpu", "gpu_apply_bindings: texture not ready (copy in flight), skipping draw");
            d->draws_usable = 0;
            return;
        }
    }
    // Barriers (outside the rendering scope): storage reads after writes, textures to sampling.
    for (u32 i = 0; i < bindings->srv_buffer_count && i < 32; i++) {
        VulkanBuffer *b = handle_array_get(&d->buffers, bindings->srv_buffers[i].id);
        if (b && b->usage == GPU_BUFFER_GPU_WRITE && b->last_usage == GPU_USAGE_STORAGE_WRITE) {
            gpu_buffer_barrier(bindings->srv_buffers[i], GPU_USAGE_SHADER_READ);
        }
    }
    u32 own_mips = 0;  // bit i: texture i is an attachment of the pass's own target
    for (u32 i = 0; i < bindings->texture_count && i < 32; i++) {
        if (own_attachment(bindings->textures[i])) {
            own_mips |= 1u << i;
        } else {
            gpu_texture_barrier(bindings->textures[i], GPU_USAGE_SHADER_READ);
        }
    }
    Writes ws;
    ws.count = 0;
    VkCommandBuffer cmd = d->cmd;
    if (!resume()) return;
    if (bindings->vertex_buffer.id) {
        VkBuffer vb;
        u64 off, range;
        if (!buffer_of(bindings->vertex_buffer, &vb, &off, &range)) {
            JX_LOG_ERROR("gpu", "gpu_apply_bindings: invalid vertex buffer handle");
            d->draws_usable = 0;
            return;
        }
        vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &off);
    }
    if (bindings->index_buffer.id) {
        VkBuffer ib;
        u64 off, range;
        if (!buffer_of(bindings->index_buffer, &ib, &off, &range)) {
            JX_LOG_ERROR("gpu", "gpu_apply_bindings: invalid index buffer handle");
            d->draws_usable = 0;
            return;
        }
        vkCmdBindIndexBuffer(cmd, ib, off,
                             bindings->index_format == GPU_INDEX_FORMAT_U32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
    }
    // Storage buffers by their binding order in the description: read-only first range, then writable.
    u32 slot = 0;
    for (u32 i = 0; i < l->count; i++) {
        const VulkanLayoutBinding &b = l->bindings[i];
        if (b.type != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) continue;
        if (slot >= bindings->srv_buffer_count) {
            JX_LOG_ERROR("gpu", "gpu_apply_bindings: pipeline SRV % exceeds bindings array len %", slot,
                         bindings->srv_buffer_count);
            d->draws_usable = 0;
            return;
        }
        VkBuffer buf;
        u64 off, range;
        if (!buffer_of(bindings->srv_buffers[slot], &buf, &off, &range)) {
            JX_LOG_ERROR("gpu", "gpu_apply_bindings: invalid srv buffer handle at pipeline slot %", slot);
            d->draws_usable = 0;
            return;
        }
        add_buffer(&ws, b.binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, buf, off, range);
        slot++;
    }
    u32 tex = 0;
    for (u32 i = 0; i < l->count && tex < bindings->texture_count; i++) {
        const VulkanLayoutBinding &b = l->bindings[i];
        if (b.type != VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || b.binding >= VULKAN_BIND_TILE) continue;
        bool own = (own_mips >> tex) & 1;
        VulkanTexture *t = handle_array_get(&d->textures, bindings->textures[tex++].id);
        add_image(&ws, b.binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, t->view,
                  own ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL);
    }
    queue_graphics_writes(p->layout, ws);
    d->draws_usable = 1;
}

// ---- Uniforms and push constants. ----

void gpu_apply_uniforms(u32 slot, const GpuUniformAlloc *alloc)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !d->in_frame || d->pass_skipped || !alloc) return;
    JX_ASSERTF(!d->cmp_pipeline, "assert triggered: gpu_apply_uniforms called with compute pipeline active - use "
                                 "gpu_apply_compute_uniforms instead");
    VulkanPipeline *p = gfx();
    if (!p) return;
    if (slot >= 32) {
        JX_LOG_ERROR("gpu", "gpu_apply_uniforms: slot % out of range (max %)", slot, 32u);
        return;
    }
    if (!vulkan_layout_find(p->bindings, VULKAN_BIND_UNIFORM + slot) || alloc->size == 0 ||
        alloc->frame_index != d->frame_index) {
        return;
    }
    Writes ws;
    ws.count = 0;
    add_buffer(&ws, VULKAN_BIND_UNIFORM + slot, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
               d->slots[d->slot].blocks[alloc->block].buffer, alloc->offset, alloc->size);
    if (!d->slots[d->slot].blocks[alloc->block].buffer) return;
    if (!resume()) return;
    queue_graphics_writes(p->layout, ws);
}

// Per-frame uniform blocks: registered by name hash, their last bytes kept in a 64 KiB cache so
// equal bytes bind the same upload again within a frame. Registration may come from any thread.
struct FrameBlock {
    u32 hash, size, offset;
    GpuUniformAlloc last;
};
static FrameBlock g_blocks[64];
static u8 g_block_bytes[65536];
static u32 g_block_used;
static std::atomic<u32> g_block_count{0};
static std::atomic_flag g_block_lock = ATOMIC_FLAG_INIT;

void gpu_register_frame_uniform_block(u32 name_hash, u32 size)
{
    while (g_block_lock.test_and_set(std::memory_order_acquire)) {
    }
    u32 n = g_block_count.load(std::memory_order_relaxed);
    bool known = false;
    for (u32 i = 0; i < n && !known; i++) {
        if (g_blocks[i].hash != name_hash) continue;
        known = true;
        if (size > g_blocks[i].size) {
            JX_LOG_WARN("gpu", "gpu_register_frame_uniform_block: block % grew from % to % bytes; larger values bind per draw",
                        name_hash, g_blocks[i].size, size);
        }
    }
    u32 rounded = (size + 15) & ~15u;
    if (!known) {
        if (n < 64 && g_block_used + rounded <= sizeof g_block_bytes) {
            g_blocks[n] = FrameBlock{name_hash, size, g_block_used, {}};
            g_block_used += rounded;
            g_block_count.store(n + 1, std::memory_order_release);
        } else {
            JX_LOG_WARN("gpu", "gpu_register_frame_uniform_block: table full, block % binds per draw", name_hash);
        }
    }
    g_block_lock.clear(std::memory_order_release);
}

void vulkan_frame_blocks_reset(void)
{
    g_block_count.store(0);
    g_block_used = 0;
    memset(g_blocks, 0, sizeof g_blocks);
}

// The registered block at a pipeline's uniform register (the last match wins), or 255.
static u32 frame_block(VulkanPipeline *p, u32 slot)
{
    u32 n = g_block_count.load(std::memory_order_acquire);
    if (p->frame_block_count != n) {
        for (u32 r = 0; r < 32; r++) {
            p->frame_block_map[r] = 255;
            for (u32 i = 0; i < n && p->uniform_hash[r]; i++) {
                if (g_blocks[i].hash == p->uniform_hash[r]) p->frame_block_map[r] = (u8)i;
            }
        }
        p->frame_block_count = n;
    }
    return p->frame_block_map[slot];
}

void gpu_apply_uniform_data(u32 slot, const void *data, u32 size)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !d->in_frame || d->pass_skipped || !data) return;
    VulkanPipeline *p = gfx();
    FrameBlock *block = nullptr;
    if (p && slot < 32) {
        u32 i = frame_block(p, slot);
        if (i != 255 && g_blocks[i].size >= size) block = &g_blocks[i];
    }
    if (block && block->last.size == size && block->last.frame_index == d->frame_index &&
        memcmp(g_block_bytes + block->offset, data, size) == 0) {
        gpu_apply_uniforms(slot, &block->last);
        return;
    }
    void *dst = nullptr;
    GpuUniformAlloc a = gpu_upload_uniforms(size, &dst);
    if (!dst) return;
    memcpy(dst, data, size);
    if (block) {
        memcpy(g_block_bytes + block->offset, data, size);
        block->last = a;
    }
    gpu_apply_uniforms(slot, &a);
}

void gpu_set_push_constants(const u32 *values, u32 size)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !d->in_frame || d->pass_skipped || !values) return;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    const VulkanLayout *l = nullptr;
    if (VulkanComputePipeline *c = cmp()) layout = c->layout, l = c->bindings;
    else if (VulkanPipeline *p = gfx()) layout = p->layout, l = p->bindings;
    if (!l || !l->push_size) return;
    // Never more than the pipeline's range: writing past it is undefined.
    u32 bytes = (size + 3) & ~3u;
    if (bytes > l->push_size) bytes = l->push_size;
    if (d->gfx_pipeline && !resume()) return;
    vkCmdPushConstants(d->cmd, layout, l->push_stages, 0, bytes, values);
}

void gpu_set_scissor(i32 x, i32 y, i32 width, i32 height)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !d->in_frame || d->pass_skipped) return;
    // Vulkan wants non-negative offsets: the part left of or above 0 is cut.
    i32 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    i32 w = width - (x0 - x), h = height - (y0 - y);
    // Draws are dropped while the scissor is empty, and only then: the UI sets an empty one for a
    // clip scrolled off the screen, and what follows it (a page's footer) must still draw.
    d->draws_suppressed = width < 1 || height < 1 || w < 1 || h < 1;
    VkRect2D r{{x0, y0}, {(u32)(w > 0 ? w : 0), (u32)(h > 0 ? h : 0)}};
    vkCmdSetScissorWithCount(d->cmd, 1, &r);
}

void gpu_set_viewports(const GpuViewport *v, u32 count)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !d->in_frame || d->pass_skipped || !v) return;
    JX_ASSERTF(count <= 8, "assert triggered: too many viewports");
    VkViewport vp[8];
    VkRect2D sc[8];
    for (u32 i = 0; i < count; i++) {
        vp[i] = {v[i].x, v[i].y + v[i].height, v[i].width, -v[i].height, v[i].min_depth, v[i].max_depth};
        i32 x = (i32)v[i].x, y = (i32)v[i].y;
        sc[i] = {{x < 0 ? 0 : x, y < 0 ? 0 : y}, {(u32)(i32)v[i].width, (u32)(i32)v[i].height}};
    }
    if (count) {
        vkCmdSetViewportWithCount(d->cmd, count, vp);
        vkCmdSetScissorWithCount(d->cmd, count, sc);
    }
    d->draws_suppressed = 0;
}

// ---- Draws. ----

static bool can_draw(void)
{
    VulkanDevice *d = g_gpu;
    return d && !d->lost && d->in_frame && d->in_pass && !d->pass_skipped && !d->draws_suppressed &&
           d->draws_usable && (d->pass_target || d->pass_swapchain) && resume();
}

void gpu_draw(u32 vertex_count, u32 instance_count)
{
    VulkanDevice *d = g_gpu;
    vulkan_frame_stats_draw(d && d->last_triangles ? (u64)instance_count * (vertex_count / 3) : 0);
    if (!can_draw()) return;
    flush_graphics_writes();
    vkCmdDraw(d->cmd, vertex_count, instance_count, 0, 0);
}

void gpu_draw_indexed(u32 index_count, u32 instance_count, u32 first_index, u32 first_instance)
{
    VulkanDevice *d = g_gpu;
    vulkan_frame_stats_draw(d && d->last_triangles ? (u64)instance_count * (index_count / 3) : 0);
    if (!can_draw()) return;
    // A pipeline that takes its base instance as a push constant adds it to gl_InstanceIndex
    // itself; passing it here as well would count it twice.
    VulkanPipeline *p = gfx();
    flush_graphics_writes();
    vkCmdDrawIndexed(d->cmd, index_count, instance_count, first_index, 0,
                     p && p->push_base_instance ? 0 : first_instance);
}

// ---- Compute. ----

void gpu_apply_compute_pipeline(GpuComputePipeline pipeline)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_apply_compute_pipeline");
        return;
    }
    d->gfx_pipeline = 0;
    d->draws_usable = 0;
    d->cmp_pipeline = 0;
    d->dispatch_usable = 0;
    if (gpu_compute_pipeline_status(pipeline) != 1) return;
    VulkanComputePipeline *p = handle_array_get(&d->compute_pipelines, pipeline.id);
    VkCommandBuffer cmd = vulkan_frame_cmd();
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
    if (p->bindings->bindless) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 1, 1, &d->bindless_set, 0, nullptr);
    }
    if (p->bindings->push_size) {
        u8 zero[256] = {};
        vkCmdPushConstants(cmd, p->layout, p->bindings->push_stages, 0, p->bindings->push_size, zero);
    }
    push_samplers(VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, p->bindings);
    d->cmp_pipeline = pipeline.id;
    d->dispatch_usable = 1;
}

void vulkan_return_storage_images(const GpuComputeBindings *keep)
{
    VulkanDevice *d = g_gpu;
    if (!d || !d->in_frame) return;
    const u32 images = keep ? (keep->storage_image_count < 32 ? keep->storage_image_count : 32) : 0;
    const u32 textures = keep ? (keep->texture_count < 32 ? keep->texture_count : 32) : 0;
    u32 kept = 0;
    for (u32 i = 0; i < g_held_count; i++) {
        const u64 id = g_held[i];
        VulkanTexture *t = handle_array_get(&d->textures, id);
        if (!t || !t->states) continue;
        u32 writes = 0;  // bit m: keep writes mip m
        for (u32 k = 0; k < images; k++) {
            if (keep->storage_images[k].texture.id == id && keep->storage_images[k].mip < 32) {
                writes |= 1u << keep->storage_images[k].mip;
            }
        }
        if (!writes) {
            gpu_texture_barrier(GpuTexture{id}, GPU_USAGE_SHADER_READ);
            continue;
        }
        g_held[kept++] = id;
        // Its other mips: sampled by keep, they are read in the general layout with the written
        // ones; else back to sampling, whatever earlier dispatches left them in.
        bool sampled = false;
        for (u32 k = 0; k < textures && !sampled; k++) sampled = keep->textures[k].id == id;
        if (sampled) continue;
        // Copied out: a transition may move the record.
        const u32 mips = t->mips, layers = t->layers;
        for (u32 m = 0; m < mips; m++) {
            if (m < 32 && (writes >> m) & 1) continue;
            vulkan_texture_transition(id, m, 1, 0, layers, VULKAN_STATE_SHADER_RESOURCE, GPU_USAGE_SHADER_READ);
        }
    }
    g_held_count = kept;
}

static void hold_storage_image(u64 id, const GpuComputeBindings *b)
{
    for (u32 i = 0; i < g_held_count; i++) {
        if (g_held[i] == id) return;
    }
    if (g_held_count == 64) vulkan_return_storage_images(b);
    g_held[g_held_count++] = id;
}

void vulkan_storage_images_reset(void) { g_held_count = 0; }

void gpu_apply_compute_bindings(const GpuComputeBindings *b)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !b) return;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_apply_compute_bindings");
        return;
    }
    VulkanComputePipeline *p = cmp();
    d->dispatch_usable = 0;
    if (!p) return;
    d->written_count = 0;
    d->written_textures = 0;
    d->dispatches_since_bind = 0;
    Writes ws;
    ws.count = 0;
    const VulkanLayout *l = p->bindings;
    auto bind_buffers = [&](const GpuBuffer *list, u32 count, bool writes, const char *what) -> bool {
        u32 k = 0;
        for (u32 i = 0; i < l->count && k < count; i++) {
            const VulkanLayoutBinding &lb = l->bindings[i];
            bool rw = lb.binding >= VULKAN_BIND_WRITE_BUFFER && lb.binding < VULKAN_BIND_STORAGE_IMAGE;
            bool ro = lb.binding >= VULKAN_BIND_READ_BUFFER && lb.binding < VULKAN_BIND_WRITE_BUFFER;
            if (!(writes ? rw : ro)) continue;
            VulkanBuffer *vb = handle_array_get(&d->buffers, list[k].id);
            VkBuffer buf;
            u64 off, range;
            if (!vb || !buffer_of(list[k], &buf, &off, &range)) {
                JX_LOG_ERROR("gpu", "gpu_apply_compute_bindings: invalid % buffer handle", what);
                return false;
            }
            if (writes) {
                gpu_buffer_barrier(list[k], GPU_USAGE_STORAGE_WRITE);
                if (d->written_count < 64) d->written[d->written_count++] = list[k].id;
            } else if (vb->usage == GPU_BUFFER_GPU_WRITE && vb->last_usage == GPU_USAGE_STORAGE_WRITE) {
                gpu_buffer_barrier(list[k], GPU_USAGE_SHADER_READ);
            }
            add_buffer(&ws, lb.binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, buf, off, range);
            k++;
        }
        return true;
    };
    if (!bind_buffers(b->srv_buffers, b->srv_buffer_count < 32 ? b->srv_buffer_count : 32, false, "srv") ||
        !bind_buffers(b->uav_buffers, b->uav_buffer_count < 32 ? b->uav_buffer_count : 32, true, "uav")) {
        return;
    }
    u32 images = b->storage_image_count < 32 ? b->storage_image_count : 32;
    // What earlier dispatches wrote and this one does not is sampled by whatever shader binds
    // the table: only a dispatch that writes an image may hold it in the storage state.
    if (l->bindless) vulkan_return_storage_images(b);
    JX_ASSERTF(d->storage_image_binds + images <= GPU_STORAGE_IMAGE_WINDOW,
               "assert triggered: vulkan: % compute image binds this frame, the per-frame window is %",
               d->storage_image_binds + images, GPU_STORAGE_IMAGE_WINDOW);
    d->storage_image_binds += images;
    u32 k = 0;
    for (u32 i = 0; i < l->count && k < images; i++) {
        const VulkanLayoutBinding &lb = l->bindings[i];
        if (lb.type != VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) continue;
        const GpuStorageImageBinding &si = b->storage_images[k];
        VulkanTexture *t = handle_array_get(&d->textures, si.texture.id);
        if (!t || !t->storage_view_count || si.mip >= t->storage_view_count) {
            JX_LOG_ERROR("gpu", "gpu_apply_compute_bindings: invalid or non-storage texture at slot %", k);
            return;
        }
        // Writes of an earlier dispatch to this mip come before this one's.
        bool written = false;
        for (u32 layer = 0; layer < t->layers && !written; layer++) {
            u32 sub = si.mip + layer * t->mips;
            written = t->states[sub] == VULKAN_STATE_UNORDERED_ACCESS && t->usages[sub] == GPU_USAGE_STORAGE_WRITE;
        }
        if (written) {
            GpuBarrier uav{si.texture.id, 1, 0xFFFFFFFFu, 0, 0, 1};
            gpu_submit_barrier(&uav);
        }
        vulkan_texture_transition(si.texture.id, si.mip, 1, 0, t->layers, VULKAN_STATE_UNORDERED_ACCESS,
                                  GPU_USAGE_STORAGE_WRITE);
        hold_storage_image(si.texture.id, b);
        if (d->written_count < 64) {
            d->written_textures |= 1ull << d->written_count;
            d->written_mip[d->written_count] = si.mip;
            d->written[d->written_count++] = si.texture.id;
        }
        t = handle_array_get(&d->textures, si.texture.id);
        add_image(&ws, lb.binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, t->storage_views[si.mip], VK_IMAGE_LAYOUT_GENERAL);
        k++;
    }
    k = 0;
    for (u32 i = 0; i < l->count && k < b->texture_count && k < 32; i++) {
        const VulkanLayoutBinding &lb = l->bindings[i];
        if (lb.type != VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) continue;
        GpuTexture tex = b->textures[k];
        VulkanTexture *t = handle_array_get(&d->textures, tex.id);
        if (!t) {
            JX_LOG_ERROR("gpu", "gpu_apply_compute_bindings: invalid texture handle");
            return;
        }
        // Sampled while some of its mips are bound for writing: the other mips are read in
        // the general layout, so the one view covers every mip in a single layout.
        u32 storage_mips = 0;
        for (u32 j = 0; j < images; j++) {
            if (b->storage_images[j].texture.id == tex.id && b->storage_images[j].mip < 32) {
                storage_mips |= 1u << b->storage_images[j].mip;
            }
        }
        VkImageLayout layout = VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL;
        if (storage_mips) {
            for (u32 m = 0; m < t->mips; m++) {
                if (storage_mips & (1u << m)) continue;
                vulkan_texture_transition(tex.id, m, 1, 0, t->layers, VULKAN_STATE_SHADER_READ_GENERAL,
                                          GPU_USAGE_SHADER_READ);
                t = handle_array_get(&d->textures, tex.id);
            }
            t->state = VULKAN_STATE_SHADER_RESOURCE;
            t->usage = GPU_USAGE_SHADER_READ;
            layout = VK_IMAGE_LAYOUT_GENERAL;
        } else {
            gpu_texture_barrier(tex, GPU_USAGE_SHADER_READ);
        }
        t = handle_array_get(&d->textures, tex.id);
        add_image(&ws, lb.binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, t->view, layout);
        k++;
    }
    vulkan_frame_cmd();
    push(VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, ws);
    d->dispatch_usable = 1;
}

void gpu_apply_compute_uniforms(u32 slot, const void *data, u32 size)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_apply_compute_uniforms");
        return;
    }
    JX_ASSERTF(!d->gfx_pipeline, "assert triggered: gpu_apply_compute_uniforms called with graphics pipeline active - "
                                 "use gpu_apply_uniforms instead");
    VulkanComputePipeline *p = cmp();
    if (!p || !data) return;
    if (slot >= 32) {
        JX_LOG_ERROR("gpu", "gpu_apply_compute_uniforms: slot % out of range", slot);
        d->dispatch_usable = 0;
        return;
    }
    if (!vulkan_layout_find(p->bindings, VULKAN_BIND_UNIFORM + slot)) return;
    void *dst = nullptr;
    GpuUniformAlloc a = gpu_upload_uniforms(size, &dst);
    if (!dst) {
        d->dispatch_usable = 0;
        return;
    }
    memcpy(dst, data, size);
    Writes ws;
    ws.count = 0;
    add_buffer(&ws, VULKAN_BIND_UNIFORM + slot, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
               d->slots[d->slot].blocks[a.block].buffer, a.offset, a.size);
    vulkan_frame_cmd();
    push(VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, ws);
}

void gpu_flush_storage_writes(void)
{
    VulkanDevice *d = g_gpu;
    if (!d || !d->written_count || !d->dispatches_since_bind) return;
    // The second dispatch with the same bindings sees the first one's writes.
    vulkan_collect_begin();
    for (u32 i = 0; i < d->written_count; i++) {
        GpuBarrier b{d->written[i], (u32)((d->written_textures >> i) & 1), 0xFFFFFFFFu, 0, 0, 1};
        gpu_submit_barrier(&b);
    }
    vulkan_collect_end();
}

static bool dispatch_ready(const char *what)
{
    VulkanDevice *d = g_gpu;
    vulkan_frame_stats_dispatch();
    if (!d || d->lost) return false;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", what);
        return false;
    }
    if (!d->dispatch_usable) {
        if (!d->dispatch_drop_logged) {
            JX_LOG_ERROR("gpu", "vulkan: dispatch dropped: incomplete compute bindings (see prior errors)");
            d->dispatch_drop_logged = 1;
        }
        return false;
    }
    return true;
}

// A pipeline that binds the bindless table may sample any image in it.
static void check_dispatch(void)
{
    VulkanComputePipeline *p = cmp();
    if (p && p->bindings->bindless) vulkan_state_check_dispatch(p->name ? p->name : "?");
}

void gpu_dispatch(u32 x, u32 y, u32 z)
{
    if (!dispatch_ready("gpu_dispatch") || x == 0 || y == 0 || z == 0) return;
    VulkanDevice *d = g_gpu;
    check_dispatch();
    gpu_flush_storage_writes();
    vkCmdDispatch(vulkan_frame_cmd(), x, y, z);
    d->dispatches_since_bind++;
}

void gpu_dispatch_indirect(GpuBuffer arguments, u32 offset)
{
    if (!dispatch_ready("gpu_dispatch_indirect")) return;
    VulkanDevice *d = g_gpu;
    VulkanBuffer *b = handle_array_get(&d->buffers, arguments.id);
    if (!b || !b->buffer || offset % 4 != 0 || (u64)offset + 12 > b->size) {
        JX_LOG_ERROR("gpu", "gpu_dispatch_indirect: invalid args buffer");
        return;
    }
    gpu_buffer_barrier(arguments, GPU_USAGE_INDIRECT_ARGS);
    check_dispatch();
    gpu_flush_storage_writes();
    b = handle_array_get(&d->buffers, arguments.id);
    vkCmdDispatchIndirect(vulkan_frame_cmd(), b->buffer, offset);
    d->dispatches_since_bind++;
}
