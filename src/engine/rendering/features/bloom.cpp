// The bloom chain: its level maths, the pass plan and the feature that runs it after the resolve.
#include "engine/rendering/features/bloom.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_shader_blobs.h"

#include <math.h>
#include <string.h>

// Builds a glow image from the scene colour by shrinking and blurring it through a chain of
// levels, then merging the levels back up to the largest. The level functions size the chain,
// bloom_plan lists the passes as plain data, and bloom_render turns that list into GPU passes over
// the down and up targets held in BloomState. Each frame bloom_record renders the chain and hands
// the result's descriptor index to the shaders through a uniform block. A change of size or
// quality rebuilds the targets, so the result has to be published again afterwards.
void bloom_level0(u32 width, u32 height, u32 quarter, u32 *w, u32 *h)
{
    // Level 0 is half the size, or a quarter: 1920x1080 gives 960x540 or 480x270. Each side stays
    // at least 1, as a target cannot be empty.
    const u32 s = quarter ? 2 : 1;
    *w = (width >> s) ? width >> s : 1;
    *h = (height >> s) ? height >> s : 1;
}

u32 bloom_level_count(u32 level0_width, u32 level0_height, u32 max_mips)
{
    const u32 m = level0_width > level0_height ? level0_width : level0_height;
    // Ends as the floor of the base-2 logarithm of the larger side, or 0 for sides of 0 and 1.
    u32 log = 0;
    while ((m >> (log + 1)) != 0) log++;
    // Stops the chain before its levels get tiny: 960 has logarithm 9, so 8 levels are possible
    // and the last is 7 pixels wide. A max_mips of 6 then cuts that to 6.
    const u32 possible = log > 2 ? log - 1 : 1;
    u32 n = possible < max_mips ? possible : max_mips;
    // The result stays between 1 and BLOOM_MAX_LEVELS, even when max_mips is 0.
    return n < BLOOM_MAX_LEVELS ? (n ? n : 1) : BLOOM_MAX_LEVELS;
}

u32 bloom_max_mips_for_quality(u32 level)
{
    // Levels 0, 1 and 2 give 4, 5 and 6 mips, and anything higher gives 7.
    if (level <= 2) return 4 + level;
    return 7;
}

f32 bloom_threshold_linear(f32 t)
{
    // The sRGB decoding curve, with its divisions folded into factors: 0.9 becomes about 0.787.
    // From 1 upward, where sRGB is not defined, a plain 2.2 power takes over, and both give 1 at
    // 1.
    if (t <= 0.04045f) return t * 0.07739938f;
    if (t < 1.0f) return powf(t * 0.94786733f + 0.052132703f, 2.4f);
    return powf(t, 2.2f);
}

f32 bloom_upsample_weight(f32 scatter)
{
    const f32 s = scatter < 0.0f ? 0.0f : (scatter > 1.0f ? 1.0f : scatter);
    // Maps 0..1 to 0.05..0.95, so neither end of the setting reaches a weight of exactly 0 or 1. A
    // scatter of 0.7 gives 0.68.
    return s * 0.9f + 0.05f;
}

// Writes 3n - 2 passes for n levels, and the order matters because each pass reads what earlier
// ones wrote. For three levels: prefilter to down 0, two blurs to down 1, two to down 2, then up 1
// from down 1 and down 2, and up 0 from down 0 and up 1.
u32 bloom_plan(u32 level_count, BloomPass out[BLOOM_MAX_PASSES])
{
    u32 n = 0;
    out[n++] = BloomPass{BLOOM_PASS_PREFILTER, BLOOM_IMAGE_DOWN, 0, BLOOM_IMAGE_COLOR, 0, BLOOM_IMAGE_COLOR, 0};
    for (u32 i = 1; i < level_count; i++) {
        // The up target of the same level serves as scratch for the horizontal blur. The vertical
        // blur reads it straight after, before the upsampling pass overwrites it.
        out[n++] = BloomPass{BLOOM_PASS_BLUR_H, BLOOM_IMAGE_UP, (u8)i, BLOOM_IMAGE_DOWN, (u8)(i - 1), BLOOM_IMAGE_COLOR, 0};
        out[n++] = BloomPass{BLOOM_PASS_BLUR_V, BLOOM_IMAGE_DOWN, (u8)i, BLOOM_IMAGE_UP, (u8)i, BLOOM_IMAGE_COLOR, 0};
    }
    // The counter is signed so that it can pass below 0. With a single level it starts at -1 and
    // no upsampling is planned.
    for (i32 i = (i32)level_count - 2; i >= 0; i--) {
        // The smallest level has no upsampled image, as its up target holds only the half-finished
        // blur, so the first merge reads the down target.
        const bool first = i == (i32)level_count - 2;
        out[n++] = BloomPass{BLOOM_PASS_UPSAMPLE, BLOOM_IMAGE_UP,   (u8)i, BLOOM_IMAGE_DOWN, (u8)i,
                             first ? BLOOM_IMAGE_DOWN : BLOOM_IMAGE_UP, (u8)(i + 1)};
    }
    return n;
}

void bloom_input_block(const PostProcessingParams *p, u32 on, u32 index, BloomInputBlock *out)
{
    memset(out, 0, sizeof *out);
    // Set before the early return, so a missing, disabled or zero-intensity bloom leaves a block
    // that says there is no texture.
    out->index = BLOOM_NO_INDEX;
    // Written as a negated comparison so that a NaN intensity also counts as off.
    if (!p || !on || !(p->bloom_intensity > 0.0f)) return;
    const v3 t = p->bloom_tint;
    // Dividing by its luminance leaves the tint with a luminance of 1, so it shifts the hue
    // without changing the overall strength: a grey of 0.5 becomes white. A black tint cannot be
    // scaled this way and falls back to white.
    const f32 luma = 0.2126729f * t.x + 0.7151522f * t.y + 0.072175f * t.z;
    if (luma > 0.0f) {
        out->tint[0] = t.x / luma;
        out->tint[1] = t.y / luma;
        out->tint[2] = t.z / luma;
    } else {
        out->tint[0] = out->tint[1] = out->tint[2] = 1.0f;
    }
    out->intensity = p->bloom_intensity;
    out->index = index;
}

// ---- The chain. ----

static void destroy_targets(BloomState *s)
{
    // Visits every slot, not just level_count of them, and resets each to an empty handle so that
    // a later call finds nothing to destroy twice. Ids must be 0 or live on entry, which is why
    // bloom_init needs a zeroed state.
    for (u32 i = 0; i < BLOOM_MAX_LEVELS; i++) {
        if (s->down[i].id) gpu_destroy_render_target(s->down[i]);
        if (s->up[i].id) gpu_destroy_render_target(s->up[i]);
        s->down[i] = s->up[i] = GpuRenderTarget{};
    }
}

static void rebuild(BloomState *s, u32 quarter)
{
    // The old targets go first, so a texture taken from bloom_result before this call must no
    // longer be used.
    destroy_targets(s);
    bloom_level0(s->width, s->height, quarter, &s->level0_width, &s->level0_height);
    s->level_count = bloom_level_count(s->level0_width, s->level0_height, s->max_mips);
    for (u32 i = 0; i < s->level_count; i++) {
        GpuRenderTargetDesc d{};
        // The size rule here has to match level_texel, or the blurs would step by the wrong
        // distance.
        d.width = (s->level0_width >> i) ? s->level0_width >> i : 1;
        d.height = (s->level0_height >> i) ? s->level0_height >> i : 1;
        d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
        d.view_count = s->layers >= 2 ? s->layers : 1;
        d.name = "bloom: down";
        s->down[i] = gpu_make_render_target(&d);
        d.name = "bloom: up";
        s->up[i] = gpu_make_render_target(&d);
    }
}

static GpuPipeline make_pipeline(const char *name, u32 layers)
{
    // Takes the built-in's description and overrides whatever must agree with the bloom targets:
    // one R11G11B10F colour, no depth, one sample and the same view count as in rebuild. An
    // unknown name gives an empty pipeline, whose draws bloom_render skips.
    const GpuPipelineDesc *base = renderer_builtin_pipeline(name);
    if (!base) return GpuPipeline{};
    GpuPipelineDesc d = *base;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    d.no_depth = 1;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.sample_count = 1;
    gpu_pipeline_desc_set_view_count(&d, layers >= 2 ? layers : 1);
    return gpu_make_pipeline(&d);
}

void bloom_init(BloomState *s, const BloomDesc *desc)
{
    s->width = desc->width;
    s->height = desc->height;
    // Zero means the default of 6.
    s->max_mips = desc->max_mips == 0 ? 6 : (desc->max_mips > BLOOM_MAX_LEVELS ? BLOOM_MAX_LEVELS : desc->max_mips);
    // Has to be set before the targets and pipelines are made, as both read the view count from
    // it.
    s->layers = desc->layers;
    rebuild(s, desc->quarter_resolution);
    s->prefilter = make_pipeline("bloom_prefilter", s->layers);
    s->blur_h = make_pipeline("bloom_blur_h", s->layers);
    s->blur_v = make_pipeline("bloom_blur_v", s->layers);
    s->upsample = make_pipeline("bloom_upsample", s->layers);
}

// The state stores no quarter flag, so the choice is read back from level 0: for a width of 1920,
// 480 means quarter and 960 means half. Call it before changing s->width.
static u32 was_quarter(const BloomState *s) { return s->level0_width == (s->width >> 2); }

void bloom_resize(BloomState *s, u32 width, u32 height)
{
    // An unchanged size keeps the targets, and with them the texture already published.
    if (width == s->width && height == s->height) return;
    const u32 quarter = was_quarter(s);
    s->width = width;
    s->height = height;
    rebuild(s, quarter);
}

void bloom_set_max_mips(BloomState *s, u32 n)
{
    // Clamping comes before the comparison so that an out-of-range request equal to the current
    // count after clamping causes no rebuild.
    n = n < 1 ? 1 : (n > BLOOM_MAX_LEVELS ? BLOOM_MAX_LEVELS : n);
    if (n == s->max_mips) return;
    const u32 quarter = was_quarter(s);
    s->max_mips = n;
    rebuild(s, quarter);
}

GpuTexture bloom_result(const BloomState *s)
{
    // With a single level there is no upsampling pass, so the prefiltered image is itself the
    // result.
    return gpu_get_render_target_color(s->level_count >= 2 ? s->up[0] : s->down[0], 0);
}

static GpuTexture image(const BloomState *s, BloomImage which, u32 level, GpuTexture color)
{
    if (which == BLOOM_IMAGE_COLOR) return color;
    return gpu_get_render_target_color(which == BLOOM_IMAGE_DOWN ? s->down[level] : s->up[level], 0);
}

static void level_texel(const BloomState *s, u32 level, f32 out[2])
{
    const u32 w = (s->level0_width >> level) ? s->level0_width >> level : 1;
    const u32 h = (s->level0_height >> level) ? s->level0_height >> level : 1;
    out[0] = 1.0f / (f32)w;
    out[1] = 1.0f / (f32)h;
}

GpuTexture bloom_render(BloomState *s, GpuTexture color, const BloomParams *params)
{
    // The threshold is converted once per call, since the prefilter works on linear colour.
    const f32 t = bloom_threshold_linear(params->threshold);
    const f32 w = bloom_upsample_weight(params->scatter);
    BloomPass plan[BLOOM_MAX_PASSES];
    const u32 n = bloom_plan(s->level_count, plan);
    for (u32 i = 0; i < n; i++) {
        const BloomPass &p = plan[i];
        f32 u[8] = {};
        // The blurs and the upsampling pass send four floats, the prefilter all eight.
        u32 size = 16;
        GpuPipeline pipe{};
        switch (p.kind) {
        case BLOOM_PASS_PREFILTER:
            pipe = s->prefilter;
            u[0] = 1.0f / (f32)(s->width ? s->width : 1);
            u[1] = 1.0f / (f32)(s->height ? s->height : 1);
            u[2] = params->clamp;
            u[3] = t;
            u[4] = t * 0.5f;
            size = 32;
            break;
        // The horizontal blur reads the level above, so its step is that level's texel: 1/960 when
        // writing level 1 of a 1920-wide image at half size. The vertical blur reads and writes
        // the same level, so the target's texel fits.
        case BLOOM_PASS_BLUR_H: pipe = s->blur_h, level_texel(s, p.source_level, u); break;
        case BLOOM_PASS_BLUR_V: pipe = s->blur_v, level_texel(s, p.target_level, u); break;
        case BLOOM_PASS_UPSAMPLE: pipe = s->upsample, u[0] = w; break;
        }
        GpuBindings b{};
        b.textures[b.texture_count++] = image(s, p.source, p.source_level, color);
        if (p.kind == BLOOM_PASS_UPSAMPLE) b.textures[b.texture_count++] = image(s, p.lower, p.lower_level, color);
        // The sources were render targets in earlier passes and must be made readable before the
        // next pass begins.
        for (u32 k = 0; k < b.texture_count; k++) gpu_texture_barrier(b.textures[k], GPU_USAGE_SHADER_READ);
        GpuPassDesc pass{};
        pass.render_target = p.target == BLOOM_IMAGE_DOWN ? s->down[p.target_level] : s->up[p.target_level];
        gpu_begin_pass(&pass);
        // A pipeline that is absent or not ready skips only the draw; the pass itself still begins
        // and ends.
        if (pipe.id && gpu_pipeline_status(pipe) == 1) {
            gpu_apply_pipeline(pipe);
            gpu_apply_uniform_data(0, u, size);
            gpu_apply_bindings(&b);
            gpu_draw(3, 1);
        }
        gpu_end_pass();
    }
    GpuTexture result = bloom_result(s);
    // Later shaders reach the result by descriptor index and not through a binding made here, so
    // it is made readable now.
    gpu_texture_barrier(result, GPU_USAGE_SHADER_READ);
    return result;
}

void bloom_destroy(BloomState *s)
{
    destroy_targets(s);
    // Handles are cleared after destruction, so a second call does nothing. The memory of the
    // state itself belongs to the feature and is freed in bloom_on_destroy.
    GpuPipeline *pipes[4] = {&s->prefilter, &s->blur_h, &s->blur_v, &s->upsample};
    for (GpuPipeline *p : pipes) {
        if (p->id) gpu_destroy_pipeline(*p);
        *p = GpuPipeline{};
    }
}

// ---- The feature. ----

static void bloom_publish(RendererState *r, BloomState *s)
{
    // Needed after anything that may replace the targets, since the output would otherwise still
    // name a destroyed texture. It needs the handle, so the first call comes after registration.
    renderer_feature_publish(r, s->handle, "jx_bloom", bloom_result(s));
}

static void bloom_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    BloomState *s = (BloomState *)user;
    const PostProcessingParams *p = renderer_post_processing(r);
    // With bloom off no pass is recorded at all, though the targets stay allocated.
    const u32 on = s->enabled && p && p->bloom_intensity > 0.0f && ctx->color.id;
    u32 index = BLOOM_NO_INDEX;
    if (on) {
        BloomParams bp{};
        bp.threshold = p->bloom_threshold;
        bp.scatter = p->bloom_scatter;
        bp.clamp = p->bloom_clamp;
        index = gpu_get_descriptor_index(bloom_render(s, ctx->color, &bp));
    }
    BloomInputBlock block;
    bloom_input_block(p, on, index, &block);
    // Written even when bloom is off, so that an index from an earlier frame does not stay in the
    // block.
    renderer_set_uniforms(r, s->handle, "_JxBloomInput", &block, sizeof block);
}

static void bloom_on_resize(RendererState *r, const RendererResizeInfo *info, void *user)
{
    BloomState *s = (BloomState *)user;
    // Uses the post-processing size, the same one renderer_bloom_add starts from.
    bloom_resize(s, info->post_width, info->post_height);
    bloom_publish(r, s);
}

static void bloom_on_quality(RendererState *r, RendererQuality level, void *user)
{
    BloomState *s = (BloomState *)user;
    bloom_set_max_mips(s, bloom_max_mips_for_quality((u32)level));
    bloom_publish(r, s);
}

static void bloom_on_destroy(RendererState *, void *user)
{
    BloomState *s = (BloomState *)user;
    // GPU objects go before the memory that holds their handles.
    bloom_destroy(s);
    fx_state_free(s->allocator, s);
}

RendererFeatureHandle renderer_bloom_add(RendererState *r, Allocator *a, const void *params20)
{
    BloomState *s = (BloomState *)fx_state_alloc(a, sizeof(BloomState));
    if (!s) return 0;
    s->allocator = a;
    s->enabled = 1;
    BloomDesc desc{};
    // The pointer, if given, must cover a whole BloomDesc. Size and layers are then overwritten
    // from the renderer, so max_mips and quarter_resolution are the caller's settings that
    // bloom_init uses.
    if (params20) memcpy(&desc, params20, sizeof desc);
    renderer_get_post_size(r, &desc.width, &desc.height);
    desc.layers = renderer_layered_view_count(r);
    bloom_init(s, &desc);

    RendererFeatureDesc d{};
    d.name = "jx_bloom";
    d.user = s;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = bloom_record;
    d.flags = RENDERER_FEATURE_SAMPLES_HDR;
    d.resize = bloom_on_resize;
    d.set_quality = bloom_on_quality;
    d.destroy = bloom_on_destroy;
    d.outputs[0] = RendererFeatureOutput{"jx_bloom", renderer_texture_view_dim(r), 3};
    d.order = 1000001;
    d.stereo_full = 1;
    s->handle = fx_register(r, &d, bloom_on_destroy);
    if (!s->handle) return 0;
    bloom_publish(r, s);
    return s->handle;
}

BloomState *renderer_bloom_state(RendererState *r)
{
    // The lookup goes by name, so the string must match the one registered in renderer_bloom_add.
    return (BloomState *)renderer_feature_state(r, renderer_find_feature(r, "jx_bloom"));
}

void renderer_set_bloom_enabled(RendererState *r, u32 on)
{
    BloomState *s = renderer_bloom_state(r);
    // Does nothing when the feature is not registered. The change shows at the next bloom_record.
    if (s) s->enabled = on ? 1 : 0;
}
