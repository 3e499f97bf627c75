// The feature "jx_lens_flare": the sun projected on screen, an occlusion pass easing each
// source's visibility over frames, and one additive quad per element and source.
#include "engine/rendering/features/lens_flare.h"

#include "engine/rendering/features/fog.h"
#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Draws lens flares for the sun and for extra sources. Each frame lens_flare_record gathers the
// sources and lens_flare_render projects them, dispatches a compute pass that updates per-source
// occlusion in a GPU buffer, then draws instanced quads that read that buffer into a reduced-size
// target. The occlusion buffer persists between frames, so the state also keeps the last drawn
// frame's number and visible mask, from which the next frame decides which sources start afresh.
// Resize and quality changes alter the target and then publish its colour texture again.
LensFlareParams lens_flare_params_default(void)
{
    LensFlareParams p{};
    p.intensity = 1.0f;
    p.occlusion_radius = 0.018f;
    p.edge_fade_start = 1.1f;
    p.edge_fade_end = 1.8f;
    return p;
}

// Shared by the projection's edge test and the occlusion block, so both work with the same radius.
// Zero, negative and NaN all give the default.
static f32 radius_or_default(f32 rho) { return rho > 0.0f ? rho : 0.018f; }

// Takes each source through view_proj to normalised device coordinates, fades its colour near and
// beyond the screen edge, and drops those that cannot contribute. Slots keep their source's index:
// a dropped source leaves a zeroed entry instead of closing the gap, which the masks and the
// per-source history rely on.
bool lens_flare_project(const LensFlareParams *p, const LensFlareView *view, const LensFlareSource *sources,
                        u32 count, LensFlareScreen screen_out[LENS_FLARE_MAX_SOURCES],
                        v3 color_out[LENS_FLARE_MAX_SOURCES], u32 *count_out)
{
    const u32 n = count < LENS_FLARE_MAX_SOURCES ? count : LENS_FLARE_MAX_SOURCES;
    *count_out = n;
    f32 start = p->edge_fade_start, end = p->edge_fade_end;
    // An empty or reversed range would divide by zero or invert the fade below. The negated test
    // also catches NaN.
    if (!(end > start)) start = 1.1f, end = 1.8f;
    const f32 rho = radius_or_default(p->occlusion_radius);
    const f32 vw = (f32)(view->width ? view->width : 1), vh = (f32)(view->height ? view->height : 1);
    const f32 *m = view->view_proj.m;
    bool any = false;
    for (u32 i = 0; i < n; i++) {
        // Zeroed before any skip, because lens_flare_visible_mask reads a black colour as "not
        // visible".
        screen_out[i] = LensFlareScreen{};
        color_out[i] = v3{};
        const LensFlareSource &s = sources[i];
        f32 x = s.x, y = s.y, z = s.z, w = 0.0f;
        // World positions are made relative to the view's integer origin, the space view_proj
        // works in. A direction keeps w at 0, so the matrix's translation column does not move it.
        if (s.w != 0.0f) {
            x -= (f32)view->origin[0], y -= (f32)view->origin[1], z -= (f32)view->origin[2];
            w = 1.0f;
        }
        const f32 cx = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
        const f32 cy = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
        const f32 cz = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
        const f32 cw = m[3] * x + m[7] * y + m[11] * z + m[15] * w;
        // At or behind the camera plane the divide would blow up or mirror the source onto the
        // screen. A zero-length direction with w 0 also ends here, as its cw is 0.
        if (cw <= 1e-6f) continue;
        const f32 nx = cx / cw, ny = cy / cw;
        // Distance is the larger of |nx| and |ny|, so the fade follows the screen's rectangle.
        // With start 1.1 and end 1.8, a source at nx 1.45 has t 0.5 and keeps half its colour; at
        // 1.275, t is 0.25, smooth is 0.156 and it keeps about 84%.
        f32 t = (fmaxf(fabsf(nx), fabsf(ny)) - start) / (end - start);
        t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
        const f32 smooth = t * t * (3.0f - 2.0f * t);
        if (smooth >= 1.0f) continue;
        // True once the whole occlusion disc lies outside the screen. The radius is a fraction of
        // the view height, which spans 2 units, hence 2 × rho vertically and the height/width
        // factor horizontally. At 1920×1080 with rho 0.018 the horizontal reach is 0.02025, so nx
        // 1.02 still counts as on screen and 1.03 does not.
        const bool off = fabsf(nx) - 2.0f * rho * vh / vw >= 1.0f || fabsf(ny) - 2.0f * rho >= 1.0f;
        if (off && !p->allow_off_screen) continue;
        const f32 fade = 1.0f - smooth;
        const v3 c{s.r * fade, s.g * fade, s.b * fade};
        if (!(fmaxf(c.x, fmaxf(c.y, c.z)) > 0.0f)) continue;
        // Depth is kept only for positioned sources; a direction has no finite distance and stores
        // 0.
        screen_out[i] = LensFlareScreen{nx, ny, s.w != 0.0f ? cz / cw : 0.0f, 0.0f};
        color_out[i] = c;
        any = true;
    }
    return any;
}

u32 lens_flare_visible_mask(const v3 *colors, u32 count)
{
    u32 mask = 0;
    for (u32 i = 0; i < count && i < LENS_FLARE_MAX_SOURCES; i++)
        if (colors[i].x > 0.0f || colors[i].y > 0.0f || colors[i].z > 0.0f) mask |= 1u << i;
    return mask;
}

u32 lens_flare_reset_mask(u32 visible, u32 previous_visible, u32 previous_valid, u32 previous_frame, u32 frame)
{
    // Example: visible 0b110 after 0b010 resets only 0b100. The unsigned increment wraps, so frame
    // 0 directly after 0xFFFFFFFF still counts as consecutive.
    if (previous_valid && frame == previous_frame + 1) return visible & ~previous_visible;
    return 0xFFFFFFFFu;
}

// A zero side counts as 1, which avoids a division by zero.
static f32 view_aspect(u32 w, u32 h) { return (f32)(w ? w : 1) / (f32)(h ? h : 1); }

void lens_flare_fill_occlusion(LensFlareOcclusionBlock *out, const LensFlareParams *p, const LensFlareScreen *screen,
                               u32 count, u32 samples, u32 frame, u32 flags, u32 reset_mask, u32 visible_mask,
                               u32 view_width, u32 view_height)
{
    // The block is uploaded whole, so unused source slots and padding must hold defined values.
    memset(out, 0, sizeof *out);
    const u32 n = count < LENS_FLARE_MAX_SOURCES ? count : LENS_FLARE_MAX_SOURCES;
    for (u32 i = 0; i < n; i++) {
        out->sources[i][0] = screen[i].x;
        out->sources[i][1] = screen[i].y;
        out->sources[i][2] = screen[i].z;
    }
    out->source_count = n;
    out->samples = samples;
    // Cycles through 0 to 7; frame 13 gives 5.
    out->frame_phase = frame & 7;
    out->flags = flags;
    out->reset_mask = reset_mask;
    out->visible_mask = visible_mask;
    out->aspect = view_aspect(view_width, view_height);
    out->occlusion_radius = radius_or_default(p->occlusion_radius);
}

f32 lens_flare_srgb_to_linear(f32 c)
{
    // The sRGB decoding curve: a straight segment near black (0.07739938 is 1/12.92), then a power
    // curve, so 0.5 becomes about 0.214. Nothing is clamped; inputs above 1 continue along the
    // curve.
    return c <= 0.04045f ? c * 0.07739938f : powf((c + 0.055f) / 1.055f, 2.4f);
}

void lens_flare_fill_draw(LensFlareDrawBlock *out, const LensFlareParams *p, const v3 *colors, u32 count,
                          u32 view_width, u32 view_height)
{
    memset(out, 0, sizeof *out);
    const u32 sources = count < LENS_FLARE_MAX_SOURCES ? count : LENS_FLARE_MAX_SOURCES;
    for (u32 i = 0; i < sources; i++) {
        out->source_color[i][0] = colors[i].x;
        out->source_color[i][1] = colors[i].y;
        out->source_color[i][2] = colors[i].z;
    }
    const u32 n = p->element_count < LENS_FLARE_MAX_ELEMENTS ? p->element_count : LENS_FLARE_MAX_ELEMENTS;
    for (u32 f = 0; f < n; f++) {
        const LensFlareElement &e = p->elements[f];
        // Negative intensity would subtract light in the additive draw, so it is held at 0.
        const f32 k = fmaxf(e.intensity, 0.0f);
        out->color_rotation[f][0] = lens_flare_srgb_to_linear(e.color.r) * k;
        out->color_rotation[f][1] = lens_flare_srgb_to_linear(e.color.g) * k;
        out->color_rotation[f][2] = lens_flare_srgb_to_linear(e.color.b) * k;
        // Degrees to radians: 90 becomes about 1.5708.
        out->color_rotation[f][3] = e.rotation * 0.017453292f;
        out->placement[f][0] = e.position;
        // The aspect scales only this extent; zero or negative aspect means 1, giving equal
        // extents.
        out->placement[f][1] = e.size * (e.aspect > 0.0f ? e.aspect : 1.0f);
        out->placement[f][2] = e.size;
        out->placement[f][3] = e.shape == LENS_FLARE_SHAPE_CIRCLE && e.rim > 0.0f ? 1.1f : 1.0f;
        out->shape_terms[f][0] = fminf(fmaxf(e.edge_offset, 0.0f), 0.999f);
        // Maps falloff 0..1 to an exponential range from e^4 (about 54.6) down to 1; 0.5 gives
        // about 7.39. Values outside 0..1 are clamped first.
        out->shape_terms[f][1] = expf((1.0f - fminf(fmaxf(e.falloff, 0.0f), 1.0f)) * 4.0f);
        // The last two shape terms change meaning with the shape, so whatever reads them must
        // branch on the shape stored in shape_flags. Shapes without a case leave both at 0.
        f32 l = 0.0f, m = 0.0f;
        switch (e.shape) {
        case LENS_FLARE_SHAPE_CIRCLE: l = e.rim; break;
        case LENS_FLARE_SHAPE_RING: l = e.thickness; break;
        case LENS_FLARE_SHAPE_POLYGON:
            l = fminf(fmaxf(e.roundness, 0.0f), 1.0f);
            // Fewer than three sides cannot form a polygon, so such values, an unset 0 included,
            // become a hexagon.
            m = (f32)(e.sides < 3 ? 6 : e.sides);
            break;
        case LENS_FLARE_SHAPE_STREAK: l = e.thickness, m = e.streak_falloff; break;
        default: break;
        }
        out->shape_terms[f][2] = l;
        out->shape_terms[f][3] = m;
        out->shape_flags[f][0] = e.shape;
        out->shape_flags[f][1] = e.auto_rotate ? 1 : 0;
    }
    out->aspect = view_aspect(view_width, view_height);
    out->source_count = (f32)sources;
    out->element_count = (f32)n;
}

// Level 0 quarters each side and takes 16 samples. Level 3 differs from the remaining levels only
// in its sample count; an unknown level gets the middle setting.
void lens_flare_quality(u32 level, u32 *divisor, u32 *samples)
{
    *divisor = level == 0 ? 4 : 2;
    *samples = level == 0 ? 16 : level == 3 ? 64 : 32;
}

static u32 target_side(u32 n, u32 divisor)
{
    // Truncates, so 1081 over 2 gives 540, and a side smaller than the divisor still gets 1 pixel.
    const u32 v = n / (divisor ? divisor : 1);
    return v ? v : 1;
}

static void make_target(LensFlareState *s)
{
    GpuRenderTargetDesc d{};
    d.name = "lens flare";
    d.width = target_side(s->width, s->divisor);
    d.height = target_side(s->height, s->divisor);
    d.color_count = 1;
    // Must stay equal to the colour format and sample count set in draw_pipeline, which renders
    // into this target.
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.sample_count = 1;
    s->target = gpu_make_render_target(&d);
}

void lens_flare_resize(LensFlareState *s, u32 width, u32 height)
{
    if (width == s->width && height == s->height) return;
    // The state stores the full size, not the reduced one, so a later divisor change can work out
    // the target from it again.
    s->width = width, s->height = height;
    gpu_resize_render_target(s->target, target_side(width, s->divisor), target_side(height, s->divisor));
}

void lens_flare_set_quality(LensFlareState *s, u32 divisor, u32 samples)
{
    s->occlusion_samples = samples ? samples : 1;
    // A divisor of 0 keeps the current one, and an unchanged divisor avoids resizing the target.
    if (divisor && divisor != s->divisor) {
        s->divisor = divisor;
        gpu_resize_render_target(s->target, target_side(s->width, divisor), target_side(s->height, divisor));
    }
}

static GpuComputePipeline compute(const char *name)
{
    const GpuComputePipelineDesc *b = renderer_builtin_compute_pipeline(name);
    // A missing built-in yields id 0, which lens_flare_destroy skips.
    if (!b) return GpuComputePipeline{0};
    GpuComputePipelineDesc d = *b;
    // Compilation may finish some frames later; lens_flare_render checks readiness each time and
    // draws nothing until then.
    d.compile_async = 1;
    return gpu_make_compute_pipeline(&d);
}

static GpuPipeline draw_pipeline(void)
{
    const GpuPipelineDesc *b = renderer_builtin_pipeline("lens_flare");
    if (!b) return GpuPipeline{0};
    GpuPipelineDesc d = *b;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    d.no_depth = 1;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.sample_count = 1;
    // Source and destination are both weighted by one, so overlapping quads sum up and their order
    // does not matter.
    d.blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ONE, GPU_BLEND_ONE,
                            GPU_BLEND_OP_ADD};
    d.compile_async = 1;
    return gpu_make_pipeline(&d);
}

static void lens_flare_init(LensFlareState *s, u32 width, u32 height)
{
    s->width = width, s->height = height;
    s->divisor = 2;
    s->occlusion_samples = 32;
    make_target(s);
    // One 48-byte record for each of the 8 possible sources, so this count has to follow
    // LENS_FLARE_MAX_SOURCES.
    u8 zeros[8 * 48] = {};
    s->state_buffer = fx_storage_buffer("lens flare state", sizeof zeros, 48, zeros);
    s->occlusion = compute("lens_flare_occlusion");
    s->occlusion_r32f = compute("lens_flare_occlusion_r32f");
    s->draw = draw_pipeline();
    s->required_compute[0] = s->occlusion;
    s->required_compute[1] = s->occlusion_r32f;
}

static void lens_flare_destroy(LensFlareState *s)
{
    if (s->target.id) gpu_destroy_render_target(s->target);
    if (s->state_buffer.id) gpu_destroy_buffer(s->state_buffer);
    if (s->occlusion.id) gpu_destroy_compute_pipeline(s->occlusion);
    if (s->occlusion_r32f.id) gpu_destroy_compute_pipeline(s->occlusion_r32f);
    if (s->draw.id) gpu_destroy_pipeline(s->draw);
}

LensFlareSource lens_flare_sun_source(const LensFlareParams *p, const RendererMainLight *light, f32 transmittance)
{
    LensFlareSource src{};
    // The zeroed source has no colour, so lens_flare_project drops it while it still occupies its
    // slot.
    if (p->sun_disabled || !light->valid) return src;
    const v3 l = light->direction;
    const f32 len = sqrtf(l.x * l.x + l.y * l.y + l.z * l.z);
    // The light's direction points away from the sun, so it is negated and normalised. Zero length
    // leaves the zero vector, which projection rejects.
    if (len > 0.0f) src.x = -l.x / len, src.y = -l.y / len, src.z = -l.z / len;
    const f32 k = light->intensity * transmittance;
    src.r = light->color.x * k, src.g = light->color.y * k, src.b = light->color.z * k;
    return src;
}

f32 lens_flare_fog_transmittance(const HeightFogParams *fog, f32 camera_y, v3 to_sun)
{
    const f32 start = fog->start_distance > 0.0f ? fog->start_distance : 0.0f;
    // A max distance at or before the start gives length 0 instead of a negative span.
    const f32 length = fog->max_distance - start > 0.0f ? fog->max_distance - start : 0.0f;
    // Integration begins at the height the ray has reached after the start distance, not at the
    // camera's own height.
    const f32 d = height_fog_optical_depth(fog, camera_y + to_sun.y * start, to_sun.y, length);
    const f32 t = expf(-d);
    // With max_opacity 0.9 and an optical depth of 5, exp(-5) is about 0.007, so the floor of 0.1
    // is returned.
    const f32 floor = 1.0f - fog->max_opacity;
    return t > floor ? t : floor;
}

// 1 without an enabled height fog.
static f32 sun_fog_transmittance(RendererState *r, const RendererView *v, const RendererMainLight *light)
{
    const HeightFogState *fog = renderer_height_fog_state(r);
    if (!fog || !fog->enabled || !light->valid) return 1.0f;
    const v3 l = light->direction;
    const f32 len = sqrtf(l.x * l.x + l.y * l.y + l.z * l.z);
    if (len <= 0.0f) return 1.0f;
    const v3 to_sun = {-l.x / len, -l.y / len, -l.z / len};
    // Absolute camera height is the integer origin plus the view's position relative to it.
    return lens_flare_fog_transmittance(&fog->params, (f32)v->origin[1] + v->pos.y, to_sun);
}

bool lens_flare_render(LensFlareState *s, const LensFlareView *view, GpuTexture depth, bool linear_depth, u32 gbuffer,
                       u32 frame, const LensFlareSource *sources, u32 count)
{
    const LensFlareParams *p = &s->params;
    const GpuComputePipeline occ = linear_depth ? s->occlusion_r32f : s->occlusion;
    // These tests come before any GPU work, so a false return leaves the stored history alone. The
    // frame number then has a gap, and the next drawn frame resets every source.
    if (p->intensity <= 0.0f || !p->element_count || !depth.id || !fx_compute_ready(occ) || !s->draw.id ||
        gpu_pipeline_status(s->draw) != 1)
        return false;
    LensFlareScreen screen[LENS_FLARE_MAX_SOURCES];
    v3 colors[LENS_FLARE_MAX_SOURCES];
    u32 n = 0;
    if (!lens_flare_project(p, view, sources, count, screen, colors, &n)) return false;
    const u32 visible = lens_flare_visible_mask(colors, n);
    const u32 reset = lens_flare_reset_mask(visible, s->previous_visible_mask, s->previous_valid, s->previous_frame,
                                            frame);
    LensFlareOcclusionBlock ob;
    const u32 flags = (gbuffer ? 1u : 0u) | (p->allow_off_screen ? 2u : 0u);
    lens_flare_fill_occlusion(&ob, p, screen, n, s->occlusion_samples, frame, flags, reset, visible, view->width,
                              view->height);
    LensFlareDrawBlock db;
    lens_flare_fill_draw(&db, p, colors, n, view->width, view->height);

    // The same buffer is written by the dispatch and read by the draw. This barrier opens it for
    // writing, and the one after the dispatch makes the results visible to the draw.
    gpu_buffer_barrier(s->state_buffer, GPU_USAGE_STORAGE_WRITE);
    gpu_texture_barrier(depth, GPU_USAGE_SHADER_READ);
    gpu_apply_compute_pipeline(occ);
    GpuComputeBindings cb{};
    cb.uav_buffer_count = 1;
    cb.uav_buffers[0] = s->state_buffer;
    cb.texture_count = 1;
    cb.textures[0] = depth;
    s->depth_read = depth;
    gpu_apply_compute_bindings(&cb);
    gpu_apply_compute_uniforms(0, &ob, sizeof ob);
    // Rounds up to groups of eight sources: with n from 1 to 8 this is one group.
    gpu_dispatch((n + 7) / 8, 1, 1);
    gpu_buffer_barrier(s->state_buffer, GPU_USAGE_SHADER_READ);

    GpuPassDesc pd{};
    pd.render_target = s->target;
    gpu_begin_pass(&pd);
    gpu_apply_pipeline(s->draw);
    GpuBindings b{};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->state_buffer;
    gpu_apply_bindings(&b);
    gpu_apply_uniform_data(0, &db, sizeof db);
    const u32 elements = p->element_count < LENS_FLARE_MAX_ELEMENTS ? p->element_count : LENS_FLARE_MAX_ELEMENTS;
    // Six vertices make one quad, with one instance per source and element pair: 2 sources and 5
    // elements give 10. Dropped sources are counted too, and their colour in the block is zero.
    gpu_draw(6, n * elements);
    gpu_end_pass();
    gpu_texture_barrier(gpu_get_render_target_color(s->target, 0), GPU_USAGE_SHADER_READ);

    // Recorded only after a completed draw, because the next frame compares itself with the last
    // occlusion update that really ran.
    s->previous_visible_mask = visible;
    s->previous_frame = frame;
    s->previous_valid = 1;
    return true;
}

LensFlareState *renderer_lens_flare_state(RendererState *r)
{
    return (LensFlareState *)renderer_feature_state(r, renderer_find_feature(r, "jx_lens_flare"));
}

static void publish(RendererState *r, LensFlareState *s)
{
    renderer_feature_publish(r, s->handle, "jx_lens_flare", gpu_get_render_target_color(s->target, 0));
}

static void lens_flare_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    LensFlareState *s = (LensFlareState *)user;
    bool drawn = false;
    if (ctx && ctx->camera) {
        const RendererView *v = renderer_main_view(r);
        const RendererMainLight light = renderer_main_light_exposed(r);
        LensFlareSource sources[LENS_FLARE_MAX_SOURCES];
        // The sun holds slot 0 even when it is disabled, so the extra sources keep their indices,
        // and with them their occlusion history, when it is switched.
        sources[0] = lens_flare_sun_source(&s->params, &light, sun_fog_transmittance(r, v, &light));
        u32 count = 1;
        for (u32 i = 0; i < s->extra_source_count && count < LENS_FLARE_MAX_SOURCES; i++)
            sources[count++] = s->extra_sources[i];
        LensFlareView view{};
        view.view_proj = v->view_proj;
        memcpy(view.origin, v->origin, sizeof view.origin);
        view.width = v->width;
        view.height = v->height;
        bool linear = false;
        const GpuTexture depth = fx_post_depth(ctx, &linear);
        drawn = lens_flare_render(s, &view, depth, linear, renderer_gbuffer_enabled(r), ctx->frame, sources, count);
    }
    // Set every frame, including those without a draw, so the drawn flag seen by the consumer is
    // current.
    fx_set_input_block(r, s->handle, "_JxLensFlareInput", drawn, s->params.intensity,
                       gpu_get_render_target_color(s->target, 0));
}

static void lens_flare_on_resize(RendererState *r, const RendererResizeInfo *info, void *user)
{
    LensFlareState *s = (LensFlareState *)user;
    lens_flare_resize(s, info->post_width ? info->post_width : 1, info->post_height ? info->post_height : 1);
    publish(r, s);
}

// Dropping the history makes the next drawn frame reset every source.
static void lens_flare_on_output_resize(RendererState *, u32, void *user) { ((LensFlareState *)user)->previous_valid = 0; }

static void lens_flare_on_quality(RendererState *r, RendererQuality level, void *user)
{
    LensFlareState *s = (LensFlareState *)user;
    u32 divisor, samples;
    lens_flare_quality((u32)level, &divisor, &samples);
    lens_flare_set_quality(s, divisor, samples);
    publish(r, s);
}

static int lens_flare_is_active(void *user)
{
    const LensFlareState *s = (const LensFlareState *)user;
    // The same intensity and element conditions that lens_flare_render tests first.
    return s->params.intensity > 0.0f && s->params.element_count != 0;
}

static void release(RendererState *, void *user)
{
    LensFlareState *s = (LensFlareState *)user;
    lens_flare_destroy(s);
    fx_state_free(s->allocator, s);
}

RendererFeatureHandle renderer_lens_flare_add(RendererState *r, Allocator *a, const LensFlareParams *params)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: renderer_lens_flare_add: main thread only");
    LensFlareState *s = (LensFlareState *)fx_state_alloc(a, sizeof(LensFlareState));
    if (!s) return 0;
    s->allocator = a;
    s->params = params ? *params : lens_flare_params_default();
    // Clamped here with a log message. The fill and draw code clamps again, as params sit in a
    // state that renderer_lens_flare_state hands out.
    if (s->params.element_count > LENS_FLARE_MAX_ELEMENTS) {
        JX_LOG_ERROR("features", "lens flare: % elements, the limit is %", s->params.element_count,
                     (u32)LENS_FLARE_MAX_ELEMENTS);
        s->params.element_count = LENS_FLARE_MAX_ELEMENTS;
    }
    u32 w, h;
    fx_post_size(r, &w, &h);
    lens_flare_init(s, w, h);

    RendererFeatureDesc f{};
    f.name = "jx_lens_flare";
    f.user = s;
    f.record[RENDERER_PHASE_AFTER_RESOLVE] = lens_flare_record;
    f.flags = 1;
    f.resize = lens_flare_on_resize;
    f.invalidate = lens_flare_on_output_resize;
    f.destroy = release;
    f.set_quality = lens_flare_on_quality;
    f.ready = lens_flare_is_active;
    f.outputs[0] = RendererFeatureOutput{"jx_lens_flare", 0, 3};
    f.order = 1000003;
    s->handle = fx_register(r, &f, release);
    if (!s->handle) return 0;
    // Needs the handle, so it follows registration; it names the one draw pipeline and both
    // occlusion variants.
    renderer_feature_require(r, s->handle, &s->draw, 1, s->required_compute, 2);
    publish(r, s);
    return s->handle;
}
