#include "engine/rendering/post_dof.h"

#include <math.h>
#include <string.h>

static u32 halve_up(u32 n) { return (n + 1) / 2; }

DofSizes dof_sizes(u32 width, u32 height)
{
    DofSizes z{};
    z.width = width ? width : 1;
    z.height = height ? height : 1;
    z.half_width = halve_up(z.width);
    z.half_height = halve_up(z.height);
    z.quarter_width = halve_up(z.half_width);
    z.quarter_height = halve_up(z.half_height);
    z.tile_width = halve_up(z.quarter_width);
    z.tile_height = halve_up(z.quarter_height);
    const u32 shorter = z.half_width < z.half_height ? z.half_width : z.half_height;
    u32 log2_floor = 0;
    while ((shorter >> (log2_floor + 1)) != 0) log2_floor++;
    z.color_mips = log2_floor + 1 < 4 ? log2_floor + 1 : 4;
    z.list_rows_bytes = z.tile_height * 8;
    z.list_info_bytes = 48;
    z.tile_list_bytes = z.tile_width * z.tile_height * 8;
    return z;
}

DofQuality dof_quality_from_level(u32 level)
{
    if (level == 0) return DOF_QUALITY_LOW;
    if (level == 1) return DOF_QUALITY_MEDIUM;
    return DOF_QUALITY_HIGH;
}

void dof_make_params(DofParams *out, const DofSettings *s, const f32 projection[16], u32 width, u32 height,
                     u32 render_width, u32 render_height)
{
    memset(out, 0, sizeof *out);
    const DofSizes z = dof_sizes(width, height);
    const f32 w = (f32)z.width, h = (f32)z.height;
    const f32 hw = (f32)z.half_width, hh = (f32)z.half_height;
    out->size[0] = w, out->size[1] = h;
    out->half_size[0] = hw, out->half_size[1] = hh;
    out->inv_size[0] = 1.0f / w, out->inv_size[1] = 1.0f / h;
    out->inv_half_size[0] = 1.0f / hw, out->inv_half_size[1] = 1.0f / hh;
    out->tiles[0] = (f32)((z.width + 7) / 8), out->tiles[1] = (f32)((z.height + 7) / 8);
    out->inv_tiles[0] = 1.0f / out->tiles[0], out->inv_tiles[1] = 1.0f / out->tiles[1];

    f32 r;
    if (s->dof_mode == DOF_MODE_RANGE) {
        r = fminf(2.0f, hw * s->dof_range_max_radius * 0.0009259259f);
        out->mode = 2.0f;
        out->range_start = s->dof_range_start;
        out->range_end = fmaxf(s->dof_range_end, s->dof_range_start);
        out->range_radius = r;
    } else {
        const f32 f = s->dof_focal_length > 0.0f ? s->dof_focal_length : 0.05f;
        const f32 n = s->dof_aperture > 0.0f ? s->dof_aperture : 5.6f;
        const f32 a = fmaxf(s->dof_focus_distance, f * 1.0001f);
        const f32 k = h * projection[5] * (f * 0.5f) / ((a - f) * 2.0f * n);
        out->coc_scale = k * 0.5f * a / projection[14];
        out->coc_bias = (k * a * projection[10] / projection[14] - k) * 0.5f;
        r = (s->dof_max_coc_pixels > 0.0f ? s->dof_max_coc_pixels : 32.0f) * h * 0.00046296295f;
        out->mode = 1.0f;
    }
    out->max_radius = r;
    out->radius = r;
    out->proj14 = projection[14];
    out->proj10 = projection[10];
    out->render_scale[0] = (f32)render_width / w;
    out->render_scale[1] = (f32)render_height / h;
    const bool blades = s->dof_blade_count >= 3;
    out->blade_count = blades ? (f32)s->dof_blade_count : 0.0f;
    out->blade_curvature = fminf(fmaxf(1.0f - s->dof_blade_curvature, 0.0f), 1.0f);
    out->blade_rotation = s->dof_blade_rotation * 0.017453292f;
    out->blade_cos = blades ? cosf(3.14159265f / (f32)s->dof_blade_count) : 1.0f;
    out->quality = s->quality == DOF_QUALITY_LOW ? 2.0f : s->quality == DOF_QUALITY_HIGH ? 4.0f : 3.0f;
    out->debug_view = (f32)s->dof_debug_view;
    const u32 shorter = z.half_width < z.half_height ? z.half_width : z.half_height;
    out->color_mips = shorter < 2 ? 1.0f : shorter < 4 ? 2.0f : shorter < 8 ? 3.0f : 4.0f;
    if (s->view_a > 0.0f) out->view_a = s->view_a, out->view_b = s->view_b;
    else out->view_a = 2.0f, out->view_b = 1.0f;
}
