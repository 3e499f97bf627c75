// The feature "jx_ssr": downsample, Hi-Z levels, a half-size trace against last frame's colour,
// a full-size resolve and, on the high-quality path, a colour pyramid the composite reads by
// each ray's cone.
#include "engine/rendering/features/ssr.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <initializer_list>
#include <string.h>

// Traces screen-space reflections in compute passes and gives materials the result through a small
// uniform block. The trace is recorded after the depth pre-pass and samples the colour that the
// history callback copied in the previous frame, together with that frame's matrix, origin and
// exposure. Low quality stops after the resolve, which writes the result directly; high quality
// adds a depth hierarchy, a colour pyramid and a composite pass. Targets are rebuilt when the size
// or quality changes, which discards the history, while the pipelines are kept.
SsrParams ssr_params_default(void)
{
    SsrParams p{};
    p.max_steps = 64;
    p.fade_in = 0.15f;
    p.fade_out = 2.0f;
    p.depth_tolerance = 0.5f;
    p.roughness_cutoff = 0.7f;
    p.max_distance = 100.0f;
    return p;
}

static u32 at_least_one(u32 v) { return v ? v : 1; }

// Derives all sizes and level counts without touching the GPU. At 1920x1080 in high quality the
// half size is 960x540, with 10 depth levels and 11 colour levels; counting stops when the shorter
// side reaches one. Low quality keeps one level of each.
void ssr_target_sizes(SsrTargets *t, u32 width, u32 height, u32 high_quality)
{
    t->width = width;
    t->height = height;
    t->high_quality = high_quality;
    t->half_width = at_least_one(width >> 1);
    t->half_height = at_least_one(height >> 1);
    t->hiz_levels = t->pyramid_levels = 1;
    if (!high_quality) return;
    for (u32 w = t->half_width, h = t->half_height; w > 1 && h > 1; w >>= 1, h >>= 1) t->hiz_levels++;
    for (u32 w = width, h = height; w > 1 && h > 1; w >>= 1, h >>= 1) t->pyramid_levels++;
}

void ssr_rebase_view_proj(f32 out[16], const f32 prev[16], const i32 prev_origin[3], const i32 origin[3])
{
    memcpy(out, prev, 16 * sizeof(f32));
    // The origins are subtracted as integers before conversion, so a small move between two large
    // origins keeps its precision.
    const f32 d[3] = {(f32)(origin[0] - prev_origin[0]), (f32)(origin[1] - prev_origin[1]),
                      (f32)(origin[2] - prev_origin[2])};
    // Multiplies the old matrix by a translation, which changes only the last column. If the
    // origin's x goes from 100 to 164, a point at 10 now lay at 74 before, so d is 64.
    for (u32 c = 0; c < 4; c++) out[12 + c] += d[0] * prev[c] + d[1] * prev[4 + c] + d[2] * prev[8 + c];
}

void ssr_make_trace_uniform(SsrTraceUniform *out, const SsrParams *p, const SsrTargets *t, const mat4 *proj,
                            const mat4 *view, const mat4 *view_proj, const i32 origin[3], f32 exposure)
{
    memset(out, 0, sizeof *out);
    memcpy(out->proj, proj->m, sizeof out->proj);
    const mat4 inv = m4_inverse(*proj);
    memcpy(out->inv_proj, inv.m, sizeof out->inv_proj);
    memcpy(out->view, view->m, sizeof out->view);
    mat4 prev;
    ssr_rebase_view_proj(prev.m, t->prev_view_proj, t->prev_origin, origin);
    // Goes from the current clip space back to positions relative to the current origin, then into
    // the previous frame's clip space. Both matrices must share that origin, hence the rebase just
    // before.
    const mat4 reprojection = m4_mul(prev, m4_inverse(*view_proj));
    memcpy(out->reprojection, reprojection.m, sizeof out->reprojection);
    out->half_width = t->half_width;
    out->half_height = t->half_height;
    out->hiz_levels = t->hiz_levels;
    out->high_quality = t->high_quality ? 1 : 0;
    // Low quality takes half the steps, so 64 becomes 32, and a setting of 1 still gives one step.
    out->steps = t->high_quality ? p->max_steps : at_least_one(p->max_steps >> 1);
    out->depth_tolerance = p->depth_tolerance;
    out->fade_in = p->fade_in;
    out->fade_out = p->fade_out;
    // The history colour carries the exposure of its own frame. With 0.5 then and 1.0 now the
    // ratio is 2; before any history exists it is 1.
    out->exposure_ratio = t->prev_exposure > 0.0f ? exposure / t->prev_exposure : 1.0f;
    out->max_distance = p->max_distance;
    out->history_valid = t->history_valid ? 1 : 0;
    out->four = 4;
    out->roughness_cutoff = p->roughness_cutoff;
}

f32 ssr_camera_value(RendererState *r)
{
    f32 v[3];
    renderer_frame_camera_values(v, r);
    // A first value that is zero, negative or NaN is replaced by 2, so the passes receive a
    // positive number.
    return v[0] > 0.0f ? v[0] : 2.0f;
}

// ---- Targets and pipelines. ----

static GpuTexture storage(u32 w, u32 h, GpuTextureFormat format, u32 levels)
{
    GpuStorageTextureDesc d{};
    d.kind = GPU_TEXTURE_2D;
    d.format = format;
    d.width = w;
    d.height = h;
    d.depth = 1;
    d.layers = 1;
    d.mip_count = levels;
    d.label = "ssr: ssr_storage";
    const GpuTexture t = gpu_make_storage_texture(&d);
    // New textures start out readable, the same state each pass leaves its outputs in, so they can
    // be bound before anything has written them.
    if (t.id) gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
    return t;
}

static GpuComputePipeline make_pipeline(const char *name)
{
    const GpuComputePipelineDesc *b = renderer_builtin_compute_pipeline(name);
    // An unknown name yields an empty handle, which ensure will try to fill again at the next
    // build.
    if (!b) return GpuComputePipeline{0};
    GpuComputePipelineDesc d = *b;
    d.compile_async = 1;
    return gpu_make_compute_pipeline(&d);
}

static void release_textures(SsrTargets *t)
{
    // Pipelines are left out on purpose: they do not depend on the size and survive a rebuild.
    for (GpuTexture *x : {&t->depth_pyramid, &t->half_normals, &t->trace_color, &t->trace_data, &t->color_pyramid,
                          &t->result}) {
        if (x->id) gpu_destroy_texture(*x);
        *x = GpuTexture{0};
    }
    if (t->history.id) gpu_destroy_render_target(t->history);
    t->history = GpuRenderTarget{0};
    // A zero width makes ssr_record_trace skip its work until targets exist again.
    t->width = t->height = t->half_width = t->half_height = 0;
    // The next history texture starts without a frame in it, so the old matrix and colour must not
    // be used.
    t->history_valid = 0;
}

static void ensure(GpuComputePipeline *p, const char *name)
{
    if (!p->id) *p = make_pipeline(name);
}

void ssr_build_targets(SsrTargets *t, u32 width, u32 height, u32 high_quality)
{
    // Repeated calls with the same size and quality keep the textures and the history. Testing the
    // result handle lets a build whose result failed be tried again.
    if (t->width == width && t->height == height && t->high_quality == high_quality && t->result.id) return;
    release_textures(t);
    t->high_quality = high_quality;
    // With an empty render size the function stops after the release, leaving width at zero.
    if (!width || !height) return;
    ensure(&t->downsample, "ssr_downsample");
    ensure(&t->trace, "ssr_trace");
    ensure(&t->resolve, "ssr_resolve");
    // These three are first made when high quality is asked for, and are kept if the quality drops
    // later.
    if (high_quality) {
        ensure(&t->hiz, "ssr_hiz");
        ensure(&t->filter, "ssr_filter");
        ensure(&t->composite, "ssr_composite");
    }
    ssr_target_sizes(t, width, height, high_quality);
    const u32 w = t->half_width, h = t->half_height;
    t->depth_pyramid = storage(w, h, GPU_TEXTURE_FORMAT_R32F, t->hiz_levels);
    t->half_normals = storage(w, h, GPU_TEXTURE_FORMAT_RGBA8, 1);
    t->trace_color = storage(w, h, GPU_TEXTURE_FORMAT_RGBA16F, 1);
    t->trace_data = storage(w, h, GPU_TEXTURE_FORMAT_R32F, 1);
    if (high_quality) t->color_pyramid = storage(width, height, GPU_TEXTURE_FORMAT_RGBA16F, t->pyramid_levels);
    t->result = storage(width, height, GPU_TEXTURE_FORMAT_RGBA16F, 1);
    // The history is a render target of its own because the trace must read last frame's colour
    // while this frame's is still being made.
    GpuRenderTargetDesc d{};
    d.name = "ssr last frame";
    d.width = width;
    d.height = height;
    d.color_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.sample_count = 1;
    t->history = gpu_make_render_target(&d);
}

static void declare_required(RendererState *r, SsrState *s)
{
    const SsrTargets &t = s->targets;
    s->required_count = 0;
    for (GpuComputePipeline p : {t.downsample, t.hiz, t.trace, t.resolve, t.filter, t.composite})
        if (p.id) s->required[s->required_count++] = p;
    renderer_feature_require(r, s->handle, nullptr, 0, s->required, s->required_count);
}

static void ssr_setup(RendererState *r, SsrState *s)
{
    u32 rw, rh;
    renderer_get_render_size(r, &rw, &rh);
    ssr_build_targets(&s->targets, rw, rh, s->high_quality);
    // A rebuild replaces the result texture, so the name has to be published again; with no
    // targets this publishes an empty handle.
    renderer_feature_publish(r, s->handle, "jx_ssr", s->targets.result);
    declare_required(r, s);
}

void ssr_destroy_gpu(SsrState *s)
{
    SsrTargets &t = s->targets;
    release_textures(&t);
    // The handles are cleared after destruction, which makes a second call harmless and lets
    // ensure create the pipelines anew.
    for (GpuComputePipeline *p : {&t.downsample, &t.hiz, &t.trace, &t.resolve, &t.filter, &t.composite}) {
        if (p->id) gpu_destroy_compute_pipeline(*p);
        *p = GpuComputePipeline{0};
    }
}

// ---- Recording. ----

static void run(GpuComputePipeline p, const GpuComputeBindings *b, const void *u, u32 size, u32 x, u32 y)
{
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(b);
    gpu_apply_compute_uniforms(0, u, size);
    // Group counts are raised to at least one so that the smallest levels still get a dispatch.
    gpu_dispatch(at_least_one(x), at_least_one(y), 1);
}

static void write_image(GpuComputeBindings *b, GpuTexture t, u32 mip = 0)
{
    // Only the mip being written changes state, so a pass can sample the other levels of the same
    // texture.
    gpu_texture_barrier_subresource(t, mip, 1, GPU_USAGE_STORAGE_WRITE);
    // The slot is the number of images bound so far, so the order of calls must match the order
    // the shader declares.
    b->storage_images[b->storage_image_count++] = GpuStorageImageBinding{t, mip};
}

// Textures take slots in call order as well; moving one call shifts every binding after it.
static void read(GpuComputeBindings *b, GpuTexture t) { b->textures[b->texture_count++] = t; }

static void done(GpuTexture t, u32 mip = 0) { gpu_texture_barrier_subresource(t, mip, 1, GPU_USAGE_SHADER_READ); }

static bool pipelines_ready(const SsrTargets &t)
{
    // High quality needs all six pipelines, low quality only these three.
    if (!fx_compute_ready(t.downsample) || !fx_compute_ready(t.trace) || !fx_compute_ready(t.resolve)) return false;
    return !t.high_quality ||
           (fx_compute_ready(t.hiz) && fx_compute_ready(t.filter) && fx_compute_ready(t.composite));
}

bool ssr_render(RendererState *r, SsrState *s, const RendererView *view, GpuTexture depth, GpuTexture normals)
{
    SsrTargets &t = s->targets;
    // Leaving before the first barrier means nothing is recorded while pipelines are still
    // compiling.
    if (!pipelines_ready(t)) return false;
    const u32 W = t.width, H = t.height, w = t.half_width, h = t.half_height;
    const f32 c = ssr_camera_value(r);
    gpu_texture_barrier(depth, GPU_USAGE_SHADER_READ);
    gpu_texture_barrier(normals, GPU_USAGE_SHADER_READ);

    GpuComputeBindings b{};
    u32 down[8] = {w, h, W, H, 0, 0, 0, 0};
    // The array holds integers, so the float goes in by its bits; a conversion would lose its
    // fraction.
    memcpy(&down[6], &c, 4);
    write_image(&b, t.depth_pyramid, 0);
    write_image(&b, t.half_normals);
    read(&b, depth);
    read(&b, normals);
    // The normals fill two slots in a row. Dropping the repeat would change the number of textures
    // the pipeline is given.
    read(&b, normals);
    run(t.downsample, &b, down, sizeof down, fx_groups(w), fx_groups(h));
    done(t.depth_pyramid, 0);
    done(t.half_normals);

    if (t.high_quality) {
        // Each level is built from the one before it, so the passes must run in order, with a
        // barrier after each. At a half width of 960, level 3 is 120 texels wide.
        for (u32 j = 1; j < t.hiz_levels; j++) {
            const u32 u[4] = {j - 1, 0, 0, 0};
            b = {};
            write_image(&b, t.depth_pyramid, j);
            read(&b, t.depth_pyramid);
            run(t.hiz, &b, u, sizeof u, fx_groups(at_least_one(w >> j)), fx_groups(at_least_one(h >> j)));
            done(t.depth_pyramid, j);
        }
    }

    SsrTraceUniform tu;
    // Must run before the history callback of this frame, which overwrites the previous matrix,
    // origin and exposure read here.
    ssr_make_trace_uniform(&tu, &s->params, &t, &view->proj, &view->view, &view->view_proj, view->origin,
                           renderer_exposure(r));
    const GpuTexture history = gpu_get_render_target_color(t.history, 0);
    gpu_texture_barrier(history, GPU_USAGE_SHADER_READ);
    b = {};
    write_image(&b, t.trace_color);
    write_image(&b, t.trace_data);
    read(&b, history);
    read(&b, t.depth_pyramid);
    read(&b, t.half_normals);
    run(t.trace, &b, &tu, sizeof tu, fx_groups(w), fx_groups(h));
    done(t.trace_color);
    done(t.trace_data);

    f32 res[8] = {};
    const u32 sizes[4] = {W, H, w, h};
    // Here the array is float and the first four words are integers, copied by their bits; only
    // the fifth is a true float.
    memcpy(res, sizes, sizeof sizes);
    res[4] = c;
    // In high quality the resolved colour becomes level 0 of the pyramid, and the composite writes
    // the result later.
    const GpuTexture resolve_out = t.high_quality ? t.color_pyramid : t.result;
    b = {};
    write_image(&b, resolve_out, 0);
    read(&b, depth);
    read(&b, normals);
    read(&b, t.depth_pyramid);
    read(&b, t.half_normals);
    read(&b, t.trace_color);
    run(t.resolve, &b, res, sizeof res, fx_groups(W), fx_groups(H));
    done(resolve_out, 0);
    if (!t.high_quality) return true;

    for (u32 k = 1; k < t.pyramid_levels; k++) {
        // The words give the size of the level being written and its index. At 1920x1080, level 2
        // is 480x270.
        const u32 u[4] = {at_least_one(W >> k), at_least_one(H >> k), k, 0};
        b = {};
        write_image(&b, t.color_pyramid, k);
        read(&b, t.color_pyramid);
        run(t.filter, &b, u, sizeof u, fx_groups(u[0]), fx_groups(u[1]));
        done(t.color_pyramid, k);
    }
    f32 comp[8] = {};
    // Only three integer words are copied, because the fourth is written as a float just below.
    const u32 cs[3] = {W, H, 0};
    memcpy(comp, cs, sizeof cs);
    // The highest level index, not the count: 11 levels give 10.
    comp[3] = (f32)(t.pyramid_levels - 1);
    comp[4] = s->params.roughness_cutoff;
    comp[5] = c;
    b = {};
    write_image(&b, t.result);
    read(&b, t.color_pyramid);
    read(&b, t.trace_data);
    read(&b, normals);
    read(&b, normals);
    read(&b, depth);
    run(t.composite, &b, comp, sizeof comp, fx_groups(W), fx_groups(H));
    done(t.result);
    return true;
}

static void ssr_record_trace(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    SsrState *s = (SsrState *)user;
    SsrReflectionInput in{};
    const RendererView *view = renderer_main_view(r);
    // The width check covers a renderer without a size, and also protects the divisions below.
    if (ctx && view && ctx->depth.id && ctx->normals.id && s->targets.width) {
        ssr_render(r, s, view, ctx->depth, ctx->normals);
        const SsrTargets &t = s->targets;
        in.history_valid = t.history_valid ? 1 : 0;
        in.result_index = gpu_get_descriptor_index(t.result);
        in.inv_width = 1.0f / (f32)t.width;
        in.inv_height = 1.0f / (f32)t.height;
        in.roughness_cutoff = s->params.roughness_cutoff;
    }
    // Uploaded even when the trace was skipped; the block is then all zeros, so history_valid
    // tells materials there is nothing to use.
    renderer_set_uniforms(r, s->handle, "_JxReflectionInput", &in, sizeof in);
}

static void ssr_record_history(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    SsrState *s = (SsrState *)user;
    SsrTargets &t = s->targets;
    const RendererView *view = renderer_main_view(r);
    if (!t.history.id || !ctx || !ctx->hdr_color.id || !view) return;
    const GpuTexture history = gpu_get_render_target_color(t.history, 0);
    // By now this frame's trace has been recorded with the older colour, so the texture can be
    // overwritten for the next frame.
    gpu_copy_texture(ctx->hdr_color, history);
    // Matrix, origin and exposure are saved with the colour they belong to; the next reprojection
    // is only right if all four come from one frame.
    memcpy(t.prev_view_proj, view->view_proj.m, sizeof t.prev_view_proj);
    memcpy(t.prev_origin, view->origin, sizeof t.prev_origin);
    t.prev_exposure = renderer_exposure(r);
    t.history_valid = 1;
}

static void ssr_on_resize(RendererState *r, const RendererResizeInfo *, void *user) { ssr_setup(r, (SsrState *)user); }

// The targets stay, but the stored colour is not used again until the next copy.
static void ssr_on_output_resize(RendererState *, u32, void *user) { ((SsrState *)user)->targets.history_valid = 0; }

static void ssr_on_quality(RendererState *r, RendererQuality level, void *user)
{
    SsrState *s = (SsrState *)user;
    s->high_quality = level >= RENDERER_QUALITY_HIGH ? 1 : 0;
    // Two levels on the same side of the threshold give the same targets, so such a change keeps
    // the history.
    ssr_setup(r, s);
}

static int ssr_is_active(void *user) { return (int)((SsrState *)user)->enabled; }

static void ssr_destroy(RendererState *, void *user)
{
    SsrState *s = (SsrState *)user;
    // The GPU objects go first because their handles live in the state freed next.
    ssr_destroy_gpu(s);
    fx_state_free(s->allocator, s);
}

SsrState *renderer_ssr_state(RendererState *r)
{
    return (SsrState *)renderer_feature_state(r, renderer_find_feature(r, "jx_ssr"));
}

RendererFeatureHandle renderer_ssr_add(RendererState *r, Allocator *a, const SsrParams *params)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: renderer_ssr_add: main thread only");
    if (!renderer_gbuffer_enabled(r) || !renderer_phase_pass_format(r, RENDERER_PHASE_DEPTH_PREPASS).structure_pass) {
        JX_LOG_ERROR("features", "renderer_ssr_add: SSR reads the structure pass's depth and normal in the gbuffer mode: "
                                 "init the renderer with gbuffer_enabled, depth_prepass and prepass_normals");
        return 0;
    }
    SsrState *s = (SsrState *)fx_state_alloc(a, sizeof(SsrState));
    if (!s) return 0;
    s->allocator = a;
    s->enabled = 1;
    // A zero max_steps rejects the whole record: a caller who sets only max_distance to 50 still
    // gets 100 and every other default.
    s->params = params && params->max_steps ? *params : ssr_params_default();

    RendererFeatureDesc f{};
    f.name = "jx_ssr";
    f.user = s;
    f.order = -1000000;
    f.flags = 11;
    f.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = ssr_record_trace;
    f.record[RENDERER_PHASE_BEFORE_RESOLVE] = ssr_record_history;
    f.resize = ssr_on_resize;
    f.invalidate = ssr_on_output_resize;
    f.destroy = ssr_destroy;
    f.set_quality = ssr_on_quality;
    f.ready = ssr_is_active;
    f.outputs[0] = RendererFeatureOutput{"jx_ssr", 0, 3};
    f.lighting_slots = 0x40;
    s->handle = fx_register(r, &f, ssr_destroy);
    if (!s->handle) return 0;
    // Setup comes after registration because publishing the result and declaring the pipelines
    // both need the handle.
    ssr_setup(r, s);
    return s->handle;
}
