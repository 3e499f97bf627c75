/*
 * Helpers that render effects call while being added, resized and recorded. They keep no state of
 * their own: results depend on the arguments, the renderer and its embedded pipeline descriptions.
 * An effect typically allocates its state, makes its pipelines and registers, then while recording
 * picks a depth texture it can sample and uploads a small input block that tells the final pass
 * whether anything was drawn.
 */
#include "engine/rendering/features/fx_common.h"

#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

void *fx_state_alloc(Allocator *a, u64 size) { return a->alloc(a->user, size, 16, 1); }

void fx_state_free(Allocator *a, void *state)
{
    if (a && state && a->free) a->free(a->user, state);
}

// The same desc->user goes to release as the renderer would pass to the feature's destroy
// callback, so one function can serve both. A null release leaves the cleanup to the caller.
RendererFeatureHandle fx_register(RendererState *r, const RendererFeatureDesc *desc,
                                  void (*release)(RendererState *r, void *state))
{
    const RendererFeatureHandle h = renderer_add_feature_checked(r, desc);
    if (!h && release) release(r, desc->user);
    return h;
}

// The embedded description is shared, so the view count is set on the copy. On false, out is left
// unwritten.
bool fx_pipeline_desc(RendererState *r, const char *name, GpuPipelineDesc *out)
{
    const GpuPipelineDesc *d = renderer_builtin_pipeline(name);
    if (!d) return false;
    *out = *d;
    const u32 views = renderer_layered_view_count(r);
    if (views >= 2) gpu_pipeline_desc_set_view_count(out, views);
    return true;
}

// True only means that the name was found: a missing layered version is logged and the single-view
// copy is still returned.
bool fx_compute_desc(RendererState *r, const char *prefix, const char *name, GpuComputePipelineDesc *out)
{
    const GpuComputePipelineDesc *d = renderer_builtin_compute_pipeline(name);
    if (!d) return false;
    *out = *d;
    if (renderer_layered_view_count(r) >= 2 && !gpu_compute_desc_select_multiview(out, 1))
        JX_LOG_ERROR("rendering", "%: % has no layered twin", prefix, name);
    return true;
}

f32 renderer_mip_roughness(u32 i, u32 n)
{
    if (n < 2) return 0.0f;
    f32 x = (f32)i / (f32)(n - 1);
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    // The smaller root of 0.7 r^2 - 1.7 r + x = 0. Level 2 of 5 gives x = 0.5 and 1.2142857 -
    // sqrt(0.7602) = 0.342; the last level gives 1. The fmaxf and the clamps absorb rounding at
    // the ends.
    const f32 r = 1.2142857f - sqrtf(fmaxf(1.4744898f - 1.4285713f * x, 0.0f));
    return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
}

void fx_storage_begin(GpuTexture texture) { gpu_texture_barrier(texture, GPU_USAGE_STORAGE_WRITE); }

void fx_storage_end(GpuTexture texture) { gpu_texture_barrier(texture, GPU_USAGE_SHADER_READ); }

GpuBuffer fx_storage_buffer(const char *label, u64 size, u32 stride, const void *data)
{
    GpuBufferDesc d{};
    d.type = GPU_BUFFER_STORAGE;
    d.usage = GPU_BUFFER_GPU_WRITE;
    d.size = (u32)size;
    d.stride = stride;
    d.data = data;
    d.label = label;
    return gpu_make_buffer(&d);
}

GpuComputePipeline fx_make_compute(const char *name)
{
    const GpuComputePipelineDesc *d = renderer_builtin_compute_pipeline(name);
    if (!d) return GpuComputePipeline{0};
    GpuComputePipelineDesc c = *d;
    return gpu_make_compute_pipeline(&c);
}

bool fx_compute_ready(GpuComputePipeline p) { return p.id && gpu_compute_pipeline_status(p) == 1; }

// A zero size becomes 1, so callers can make render targets from it directly.
void fx_post_size(RendererState *r, u32 *width, u32 *height)
{
    u32 w, h;
    renderer_get_post_size(r, &w, &h);
    *width = w ? w : 1;
    *height = h ? h : 1;
}

GpuTexture fx_prepass_depth(RendererState *r, const RendererRecordContext *ctx)
{
    const bool single = r->sample_count <= 1 || (r->output && r->output->prepass_normals_at_msaa);
    return ctx->depth.id && single ? ctx->depth : GpuTexture{};
}

// The two results hold different kinds of depth, so the caller must choose its shader variant by
// *linear.
GpuTexture fx_post_depth(const RendererRecordContext *ctx, bool *linear)
{
    *linear = ctx->taau_aux.id != 0;
    return *linear ? ctx->taau_aux : ctx->depth;
}

void fx_set_input_block(RendererState *r, RendererFeatureHandle h, const char *name, bool drawn, f32 value,
                        GpuTexture texture)
{
    u32 block[4] = {0, 0xFFFFFFFFu, 0, 0};
    if (drawn) {
        // Copies the float's bits, not its value as an integer: 1.0 is stored as 0x3F800000.
        memcpy(&block[0], &value, 4);
        block[1] = gpu_get_descriptor_index(texture);
    }
    renderer_set_uniforms(r, h, name, block, sizeof block);
}

void renderer_frame_camera_values(f32 out[3], RendererState *)
{
    out[0] = 2.0f;
    out[1] = 1.0f;
    out[2] = 1.0f;
}

u32 renderer_texture_srv_index(RendererState *r, GpuTexture texture)
{
    return renderer_layered_view_count(r) >= 2 ? gpu_get_texture_array_srv_index(texture)
                                               : gpu_get_descriptor_index(texture);
}
