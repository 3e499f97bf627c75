// The feature "jx_lens_flare": the sun projected on screen, an occlusion pass easing each
// source's visibility over frames, and one additive quad per element and source.
#include "engine/rendering/features/lens_flare.h"

#include <math.h>
#include <string.h>

LensFlareParams lens_flare_params_default(void)
{
    LensFlareParams p{};
    p.intensity = 1.0f;
    p.occlusion_radius = 0.018f;
    p.edge_fade_start = 1.1f;
    p.edge_fade_end = 1.8f;
    return p;
}

static f32 radius_or_default(f32 rho) { return rho > 0.0f ? rho : 0.018f; }

bool lens_flare_project(const LensFlareParams *p, const LensFlareView *view, const LensFlareSource *sources,
                        u32 count, LensFlareScreen screen_out[LENS_FLARE_MAX_SOURCES],
                        v3 color_out[LENS_FLARE_MAX_SOURCES], u32 *count_out)
{
    const u32 n = count < LENS_FLARE_MAX_SOURCES ? count : LENS_FLARE_MAX_SOURCES;
    *count_out = n;
    f32 start = p->edge_fade_start, end = p->edge_fade_end;
    if (!(end > start)) start = 1.1f, end = 1.8f;
    const f32 rho = radius_or_default(p->occlusion_radius);
    const f32 vw = (f32)(view->width ? view->width : 1), vh = (f32)(view->height ? view->height : 1);
    const f32 *m = view->view_proj.m;
    bool any = false;
    for (u32 i = 0; i < n; i++) {
        screen_out[i] = LensFlareScreen{};
        color_out[i] = v3{};
        const LensFlareSource &s = sources[i];
        f32 x = s.x, y = s.y, z = s.z, w = 0.0f;
        if (s.w != 0.0f) {
            x -= (f32)view->origin[0], y -= (f32)view->origin[1], z -= (f32)view->origin[2];
            w = 1.0f;
        }
        const f32 cx = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
        const f32 cy = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
        const f32 cz = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
        const f32 cw = m[3] * x + m[7] * y + m[11] * z + m[15] * w;
        if (cw <= 1e-6f) continue;
        const f32 nx = cx / cw, ny = cy / cw;
        f32 t = (fmaxf(fabsf(nx), fabsf(ny)) - start) / (end - start);
        t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
        const f32 smooth = t * t * (3.0f - 2.0f * t);
        if (smooth >= 1.0f) continue;
        const bool off = fabsf(nx) - 2.0f * rho * vh / vw >= 1.0f || fabsf(ny) - 2.0f * rho >= 1.0f;
        if (off && !p->allow_off_screen) continue;
        const f32 fade = 1.0f - smooth;
        const v3 c{s.r * fade, s.g * fade, s.b * fade};
        if (!(fmaxf(c.x, fmaxf(c.y, c.z)) > 0.0f)) continue;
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
    if (previous_valid && frame == previous_frame + 1) return visible & ~previous_visible;
    return 0xFFFFFFFFu;
}

static f32 view_aspect(u32 w, u32 h) { return (f32)(w ? w : 1) / (f32)(h ? h : 1); }

void lens_flare_fill_occlusion(LensFlareOcclusionBlock *out, const LensFlareParams *p, const LensFlareScreen *screen,
                               u32 count, u32 samples, u32 frame, u32 flags, u32 reset_mask, u32 visible_mask,
                               u32 view_width, u32 view_height)
{
    memset(out, 0, sizeof *out);
    const u32 n = count < LENS_FLARE_MAX_SOURCES ? count : LENS_FLARE_MAX_SOURCES;
    for (u32 i = 0; i < n; i++) {
        out->sources[i][0] = screen[i].x;
        out->sources[i][1] = screen[i].y;
        out->sources[i][2] = screen[i].z;
    }
    out->source_count = n;
    out->samples = samples;
    out->frame_phase = frame & 7;
    out->flags = flags;
    out->reset_mask = reset_mask;
    out->visible_mask = visible_mask;
    out->aspect = view_aspect(view_width, view_height);
    out->occlusion_radius = radius_or_default(p->occlusion_radius);
}

f32 lens_flare_srgb_to_linear(f32 c)
{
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
        const f32 k = fmaxf(e.intensity, 0.0f);
        out->color_rotation[f][0] = lens_flare_srgb_to_linear(e.color.r) * k;
        out->color_rotation[f][1] = lens_flare_srgb_to_linear(e.color.g) * k;
        out->color_rotation[f][2] = lens_flare_srgb_to_linear(e.color.b) * k;
        out->color_rotation[f][3] = e.rotation * 0.017453292f;
        out->placement[f][0] = e.position;
        out->placement[f][1] = e.size * (e.aspect > 0.0f ? e.aspect : 1.0f);
        out->placement[f][2] = e.size;
        out->placement[f][3] = e.shape == LENS_FLARE_SHAPE_CIRCLE && e.rim > 0.0f ? 1.1f : 1.0f;
        out->shape_terms[f][0] = fminf(fmaxf(e.edge_offset, 0.0f), 0.999f);
        out->shape_terms[f][1] = expf((1.0f - fminf(fmaxf(e.falloff, 0.0f), 1.0f)) * 4.0f);
        f32 l = 0.0f, m = 0.0f;
        switch (e.shape) {
        case LENS_FLARE_SHAPE_CIRCLE: l = e.rim; break;
        case LENS_FLARE_SHAPE_RING: l = e.thickness; break;
        case LENS_FLARE_SHAPE_POLYGON:
            l = fminf(fmaxf(e.roundness, 0.0f), 1.0f);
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

void lens_flare_quality(u32 level, u32 *divisor, u32 *samples)
{
    *divisor = level == 0 ? 4 : 2;
    *samples = level == 0 ? 16 : level == 3 ? 64 : 32;
}
