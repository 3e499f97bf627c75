// The feature "jx_god_rays": the sun's place on screen and its edge fade decide whether the
// shafts are drawn; four full-screen passes build and blur them at a reduced size.
#include "engine/rendering/features/god_rays.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// luma_min, luma_max and sky_distance stay 0; a zero sky_distance makes god_rays_make_uniforms use
// its fixed small sky depth.
GodRaysParams god_rays_params_default(void)
{
    GodRaysParams p{};
    p.intensity = 1.0f;
    p.density = 0.85f;
    p.decay = 0.96f;
    p.samples = 32;
    p.falloff_radius = 0.75f;
    p.clamp_max = 12.0f;
    return p;
}

// Rounds up and never returns 0: 1081 over 4 gives 271, and an empty size gives 1.
u32 god_rays_target_size(u32 post, u32 divisor)
{
    if (!divisor) divisor = 1;
    const u32 n = (post + divisor - 1) / divisor;
    return n ? n : 1;
}

// Column-major matrix times column vector. With w = 0 the translation drops out, which is how a
// direction such as the sun's is projected.
static v4 transform(const mat4 *m, f32 x, f32 y, f32 z, f32 w)
{
    const f32 *a = m->m;
    return v4{a[0] * x + a[4] * y + a[8] * z + a[12] * w, a[1] * x + a[5] * y + a[9] * z + a[13] * w,
              a[2] * x + a[6] * y + a[10] * z + a[14] * w, a[3] * x + a[7] * y + a[11] * z + a[15] * w};
}

static f32 clamp01(f32 x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

// Returns false when the shafts would be invisible: no intensity, the sun beside or behind the
// camera, or a fade near zero. In those cases out is all zeros.
bool god_rays_make_uniforms(GodRaysUniforms *out, const GodRaysParams *p, u32 sample_divisor, v3 toward_sun,
                            const mat4 *view_proj, const mat4 *proj, u32 view_width, u32 view_height)
{
    memset(out, 0, sizeof *out);
    if (p->intensity <= 0.0f) return false;
    const v4 c = transform(view_proj, toward_sun.x, toward_sun.y, toward_sun.z, 0.0f);
    if (fabsf(c.w) <= 1e-6f || c.w <= 0.0f) return false;
    // Half of the normalized device coordinates, so the visible screen runs from -0.5 to 0.5 on
    // both axes.
    const f32 hx = 0.5f * c.x / c.w, hy = 0.5f * c.y / c.w;
    // The edge fade starts just outside the screen, at 0.55, and ends at 0.9. A sun at 0.725 gives
    // e = 0.5, and the smoothstep below halves the strength. Shafts thus fade out instead of
    // vanishing as the sun leaves the view.
    const f32 e = clamp01((fmaxf(fabsf(hx), fabsf(hy)) - 0.55f) * 2.8571432f);
    // The second fade works on w, from 0.05 to 0.25, and removes the shafts before the division by
    // w becomes unstable. At w = 0.15 it is 0.5, so together with a half edge fade the strength is
    // a quarter.
    const f32 h = clamp01((c.w - 0.05f) * 5.0f);
    const f32 fade = (1.0f - e * e * (3.0f - 2.0f * e)) * h * h * (3.0f - 2.0f * h);
    if (fade <= 0.001f) return false;
    const GodRaysParams d = god_rays_params_default();
    out->sun_u = 0.5f + hx;
    // Texture v runs downward while clip y runs upward, hence the minus.
    out->sun_v = 0.5f - hy;
    out->aspect = (f32)(view_width ? view_width : 1) / (f32)(view_height ? view_height : 1);
    out->blur_scale = 1.0f;
    out->density = p->density > 0.0f ? p->density : d.density;
    out->decay = p->decay > 0.0f ? p->decay : d.decay;
    // The divisor cuts the work at lower quality but the count never goes below 8: 32 over 2 gives
    // 16, 10 over 2 gives 8.
    const u32 samples = (p->samples ? p->samples : d.samples) / (sample_divisor ? sample_divisor : 1);
    out->samples = (f32)(samples > 8 ? samples : 8);
    out->strength = p->intensity * fade;
    out->sky_depth = 1e-5f;
    if (p->sky_distance > 0.0f) {
        // Projects a point sky_distance ahead of the camera (view space looks down -z) to get the
        // depth value that marks the sky. The floor keeps it above zero.
        const v4 s = transform(proj, 0.0f, 0.0f, -p->sky_distance, 1.0f);
        if (s.w > 1e-6f) out->sky_depth = fmaxf(s.z / s.w, 1e-5f);
    }
    out->falloff_radius = p->falloff_radius > 0.0f ? p->falloff_radius : d.falloff_radius;
    out->luma_min = p->luma_min;
    out->luma_max = p->luma_max;
    out->clamp_max = p->clamp_max > 0.0f ? p->clamp_max : d.clamp_max;
    return true;
}

static GpuRenderTarget make_target(const char *name, u32 w, u32 h)
{
    GpuRenderTargetDesc d{};
    d.name = name;
    d.width = w;
    d.height = h;
    d.color_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    d.sample_count = 1;
    return gpu_make_render_target(&d);
}

// Overrides the embedded state to match make_target: one single-sample RGBA16F color and no depth.
// An unknown name gives a zero handle, which ready() rejects, so the effect stays undrawn.
static GpuPipeline make_pipeline(const char *name)
{
    const GpuPipelineDesc *b = renderer_builtin_pipeline(name);
    if (!b) return GpuPipeline{0};
    GpuPipelineDesc d = *b;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    d.no_depth = 1;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    d.sample_count = 1;
    d.compile_async = 1;
    return gpu_make_pipeline(&d);
}

// sun_visibility is left out, since it is 1x1 at each size.
static void resize_targets(GodRaysState *s)
{
    const u32 w = god_rays_target_size(s->post_width, s->resolution_divisor);
    const u32 h = god_rays_target_size(s->post_height, s->resolution_divisor);
    gpu_resize_render_target(s->a, w, h);
    gpu_resize_render_target(s->b, w, h);
}

// Skips zero handles, so it also works on a state where some targets or pipelines could not be
// made.
static void god_rays_destroy_gpu(GodRaysState *s)
{
    for (GpuRenderTarget t : {s->a, s->b, s->sun_visibility})
        if (t.id) gpu_destroy_render_target(t);
    for (GpuPipeline p : {s->mask, s->mask_r32f, s->blur, s->sun, s->sun_r32f})
        if (p.id) gpu_destroy_pipeline(p);
}

static bool ready(GpuPipeline p) { return p.id && gpu_pipeline_status(p) == 1; }

static void pass(GpuRenderTarget target, GpuPipeline p, const GodRaysUniforms *u, GpuTexture t0, GpuTexture t1)
{
    GpuPassDesc pd{};
    pd.render_target = target;
    pd.load_color = 1;
    gpu_begin_pass(&pd);
    gpu_apply_pipeline(p);
    GpuBindings b{};
    b.textures[0] = t0;
    b.textures[1] = t1;
    b.texture_count = t1.id ? 2 : 1;
    gpu_apply_bindings(&b);
    gpu_apply_uniform_data(0, u, sizeof *u);
    gpu_draw(3, 1);
    gpu_end_pass();
}

// Runs sun visibility, mask, then two blurs that alternate between targets A and B, and leaves the
// result in A. All checks come before the first pass, so a false return means that no target was
// touched.
bool god_rays_render(GodRaysState *s, const RendererView *view, v3 toward_sun, GpuTexture color, GpuTexture depth,
                     bool linear_depth)
{
    if (s->params.intensity <= 0.0f || !color.id || !depth.id) return false;
    // The depth is either linear or a depth buffer, and each kind has its own mask and sun
    // pipelines. Only the pair in use has to be compiled.
    const GpuPipeline mask = linear_depth ? s->mask_r32f : s->mask;
    const GpuPipeline sun = linear_depth ? s->sun_r32f : s->sun;
    if (!ready(mask) || !ready(sun) || !ready(s->blur)) return false;
    GodRaysUniforms u;
    if (!god_rays_make_uniforms(&u, &s->params, s->sample_divisor, toward_sun, &view->view_proj_unjittered,
                                &view->proj_unjittered, view->width, view->height))
        return false;
    gpu_texture_barrier(depth, GPU_USAGE_SHADER_READ);
    gpu_texture_barrier(color, GPU_USAGE_SHADER_READ);
    s->depth_read = depth;
    const GpuTexture a = gpu_get_render_target_color(s->a, 0), b = gpu_get_render_target_color(s->b, 0);
    const GpuTexture vis = gpu_get_render_target_color(s->sun_visibility, 0);
    pass(s->sun_visibility, sun, &u, depth, GpuTexture{0});
    pass(s->a, mask, &u, depth, color);
    // A pass output must be made readable before the next pass samples it; both blurs read the sun
    // visibility.
    gpu_texture_barrier(a, GPU_USAGE_SHADER_READ);
    gpu_texture_barrier(vis, GPU_USAGE_SHADER_READ);
    pass(s->b, s->blur, &u, a, vis);
    gpu_texture_barrier(b, GPU_USAGE_SHADER_READ);
    // The second blur reuses the uniforms with a smaller step scale. Its source is B, because A is
    // now the target.
    u.blur_scale = 0.3f;
    u.second_pass = 1.0f;
    pass(s->a, s->blur, &u, b, vis);
    gpu_texture_barrier(a, GPU_USAGE_SHADER_READ);
    return true;
}

GodRaysState *renderer_god_rays_state(RendererState *r)
{
    return (GodRaysState *)renderer_feature_state(r, renderer_find_feature(r, "jx_god_rays"));
}

// A is published because the last blur writes it. Call this again after a resize, so that the
// output names A's current texture.
static void publish(RendererState *r, GodRaysState *s)
{
    renderer_feature_publish(r, s->handle, "jx_god_rays", gpu_get_render_target_color(s->a, 0));
}

static void god_rays_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    GodRaysState *s = (GodRaysState *)user;
    const RendererMainLight light = renderer_main_light(r);
    bool drawn = false;
    if (ctx && light.valid) {
        v3 l = light.direction;
        const f32 len = sqrtf(l.x * l.x + l.y * l.y + l.z * l.z);
        // A zero-length direction becomes a zero vector, which projects to w = 0 and is turned
        // down by god_rays_make_uniforms.
        const v3 toward = len > 0.0f ? v3{-l.x / len, -l.y / len, -l.z / len} : v3{};
        bool linear = false;
        const GpuTexture depth = fx_post_depth(ctx, &linear);
        drawn = god_rays_render(s, renderer_main_view(r), toward, ctx->color, depth, linear);
    }
    // Uploaded even when nothing was drawn, so the final pass does not go on using the shafts of
    // an earlier frame.
    fx_set_input_block(r, s->handle, "_JxGodRaysInput", drawn, 1.0f, gpu_get_render_target_color(s->a, 0));
}

static void god_rays_on_resize(RendererState *r, const RendererResizeInfo *info, void *user)
{
    GodRaysState *s = (GodRaysState *)user;
    s->post_width = info->post_width ? info->post_width : 1;
    s->post_height = info->post_height ? info->post_height : 1;
    resize_targets(s);
    publish(r, s);
}

// For a 1920x1080 post size, ULTRA works at 960x540 with the full sample count and other levels at
// 480x270 with half of it. LOW turns the effect off but keeps its targets. A null renderer skips
// only the publishing.
void god_rays_on_quality(RendererState *r, RendererQuality level, void *user)
{
    GodRaysState *s = (GodRaysState *)user;
    s->quality_off = level == RENDERER_QUALITY_LOW ? 1 : 0;
    const u32 divisor = level == RENDERER_QUALITY_ULTRA ? 2 : 4;
    s->sample_divisor = level == RENDERER_QUALITY_ULTRA ? 1 : 2;
    if (divisor != s->resolution_divisor) {
        s->resolution_divisor = divisor;
        resize_targets(s);
    }
    if (r) publish(r, s);
}

// Read from the live parameters, so setting the intensity to 0 switches the effect off without
// removing it.
static int god_rays_is_active(void *user)
{
    const GodRaysState *s = (const GodRaysState *)user;
    return s->params.intensity > 0.0f && !s->quality_off;
}

static void release(RendererState *, void *user)
{
    GodRaysState *s = (GodRaysState *)user;
    god_rays_destroy_gpu(s);
    fx_state_free(s->allocator, s);
}

RendererFeatureHandle renderer_god_rays_add(RendererState *r, Allocator *a, const GodRaysParams *params)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: renderer_god_rays_add: main thread only");
    GodRaysState *s = (GodRaysState *)fx_state_alloc(a, sizeof(GodRaysState));
    if (!s) return 0;
    s->allocator = a;
    s->params = params ? *params : god_rays_params_default();
    fx_post_size(r, &s->post_width, &s->post_height);
    // These start values equal those of the levels below ULTRA, and the targets below are made
    // with the same 4. They must agree, as god_rays_on_quality resizes only when the divisor
    // changes.
    s->resolution_divisor = 4;
    s->sample_divisor = 2;
    const u32 w = god_rays_target_size(s->post_width, 4), h = god_rays_target_size(s->post_height, 4);
    s->a = make_target("god rays a", w, h);
    s->b = make_target("god rays b", w, h);
    s->sun_visibility = make_target("god rays sun visibility", 1, 1);
    s->mask = make_pipeline("god_rays_mask");
    s->mask_r32f = make_pipeline("god_rays_mask_r32f");
    s->blur = make_pipeline("god_rays_blur");
    s->sun = make_pipeline("god_rays_sun");
    s->sun_r32f = make_pipeline("god_rays_sun_r32f");

    RendererFeatureDesc f{};
    f.name = "jx_god_rays";
    f.user = s;
    f.record[RENDERER_PHASE_AFTER_RESOLVE] = god_rays_record;
    f.flags = 9;
    f.resize = god_rays_on_resize;
    f.destroy = release;
    f.set_quality = god_rays_on_quality;
    f.ready = god_rays_is_active;
    f.outputs[0] = RendererFeatureOutput{"jx_god_rays", 0, 3};
    f.order = 1000001;
    s->handle = fx_register(r, &f, release);
    if (!s->handle) return 0;
    // Passes the five pipelines as an array that starts at mask, so these members must stay next
    // to each other in GodRaysState.
    renderer_feature_require(r, s->handle, &s->mask, 5, nullptr, 0);
    publish(r, s);
    return s->handle;
}
