// The volumetric clouds' CPU maths.
#include "engine/rendering/features/clouds_maths.h"

#include <math.h>
#include <string.h>

// Turns cloud parameters and per-frame inputs into the plain records the shaders read, without
// calling the GPU or keeping state between calls. clouds_record flattens the layers and uses
// clouds_layer_gaps for the slab and the empty bands in it; both shadow records are then derived
// from its output and from an origin snapped by clouds_shadow_origin, so it has to run first. The
// march draws on separate helpers for its settings, its jitter and its cascades along the sun.
// Lengths are in metres, and a layer whose height isn't above 0 counts as absent throughout.
CloudsParams clouds_defaults(void)
{
    CloudsParams p{};
    struct Row {
        f32 altitude, height, density, shape, detail, bias, filter;
        u32 shadow;
    };
    // The fourth layer has height 0 and is therefore absent until a caller gives it one. The thin
    // layer at 7500 m casts no shadow.
    static const Row rows[4] = {{750, 650, 0.2f, 1, 1, 0.35f, 0.6f, 1},
                                {1000, 1200, 0.2f, 1, 1, 0.35f, 0.6f, 1},
                                {7500, 500, 0.003f, 0.4f, 0, 0.35f, 0.5f, 0},
                                {0, 0, 0.2f, 1, 1, 0.35f, 0.6f, 0}};
    for (u32 i = 0; i < 4; i++) {
        CloudLayerParams &l = p.layers[i];
        l.altitude = rows[i].altitude;
        l.height = rows[i].height;
        l.density_scale = rows[i].density;
        l.shape_amount = rows[i].shape;
        l.shape_detail_amount = rows[i].detail;
        l.weather_exponent = 1.0f;
        l.shape_altering_bias = rows[i].bias;
        l.coverage_filter_width = rows[i].filter;
        l.density_profile = CloudDensityProfile{0, 0, 0.75f, 0.25f};
        l.shadow = rows[i].shadow;
    }
    p.coverage = 0.3f;
    p.scattering_coefficient = 1.0f;
    p.weather_tile_size = 100000.0f;
    p.shape_tile_size = 3333.3333f;
    p.shape_detail_tile_size = 166.66667f;
    p.turbulence_tiles = 20.0f;
    p.turbulence_displacement = 350.0f;
    p.scatter_anisotropy = v3{0.7f, -0.2f, 0.5f};
    p.sky_light_scale = 1.0f;
    p.ground_bounce_scale = 1.0f;
    p.multi_scattering_octaves = 8;
    p.powder_scale = 0.8f;
    p.powder_exponent = 150.0f;
    p.shadow_far = 50000.0f;
    return p;
}

// Sorts the present layers by altitude and merges them from the bottom up, returning the number of
// empty bands between them. The defaults give a slab from 750 to 8000 and one gap from 2200 to
// 7500, as the first two layers overlap. Only the returned number of gap entries is written, so
// callers clear the arrays or ignore the rest. With no layers the slab is 0 to 0.
u32 clouds_layer_gaps(const CloudsParams *p, f32 *slab_bottom, f32 *slab_top, f32 gap_start[3], f32 gap_end[3])
{
    u32 order[4], n = 0;
    for (u32 i = 0; i < 4; i++) {
        // Written as a negated test so that a NaN height is skipped too.
        if (!(p->layers[i].height > 0.0f)) continue;
        // Insertion by altitude: the layers may come in any order.
        u32 at = n++;
        while (at > 0 && p->layers[order[at - 1]].altitude > p->layers[i].altitude) order[at] = order[at - 1], at--;
        order[at] = i;
    }
    *slab_bottom = *slab_top = 0.0f;
    if (!n) return 0;
    *slab_bottom = p->layers[order[0]].altitude;
    f32 top = p->layers[order[0]].altitude + p->layers[order[0]].height;
    u32 gaps = 0;
    for (u32 k = 1; k < n; k++) {
        const CloudLayerParams &l = p->layers[order[k]];
        if (l.altitude > top && gaps < 3) {
            gap_start[gaps] = top;
            gap_end[gaps] = l.altitude;
            gaps++;
        }
        // The maximum matters when a low, tall layer reaches above the next one: the top must not
        // move back down and open a false gap.
        top = fmaxf(top, l.altitude + l.height);
    }
    *slab_top = top;
    return gaps;
}

void clouds_record(const CloudsParams *p, const CloudsFrame *f, CloudsRecord *out)
{
    // Clearing first leaves the unused gaps at 0 to 0 and resets after_march_depth, which the
    // march sets later in the frame.
    memset(out, 0, sizeof *out);
    for (u32 i = 0; i < 4; i++) {
        const CloudLayerParams &l = p->layers[i];
        const bool present = l.height > 0.0f;
        out->layer_bottom[i] = l.altitude;
        out->layer_top[i] = l.altitude + l.height;
        // Transposed on the way out: each row holds one parameter and each column one layer, so a
        // shader can read a parameter for four layers as one vector. Absent layers get zeros,
        // density included.
        const f32 row[10] = {present ? l.density_scale : 0.0f, l.shape_amount, l.shape_detail_amount,
                             l.weather_exponent, l.shape_altering_bias, l.coverage_filter_width,
                             l.density_profile.exp_term, l.density_profile.exponent, l.density_profile.linear_term,
                             l.density_profile.constant_term};
        for (u32 r = 0; r < 10; r++) out->rows[r][i] = present ? row[r] : 0.0f;
        out->layer_shadow[i] = present && l.shadow ? 1.0f : 0.0f;
    }
    f32 starts[3] = {}, ends[3] = {};
    const u32 gaps = clouds_layer_gaps(p, &out->slab_bottom, &out->slab_top, starts, ends);
    for (u32 g = 0; g < gaps; g++) out->gap_start[g] = starts[g], out->gap_end[g] = ends[g];
    out->scatter_anisotropy = p->scatter_anisotropy;
    out->sun_direction = f->sun_direction;
    out->planet_radius_m = f->planet_radius_m;
    // Height is measured from the planet's centre. The camera is kept at least 1 m above the
    // ground, so at y = -5 with ground height 0 it is placed at the radius plus 1.
    out->camera = v3{f->camera.x, fmaxf(f->camera.y - p->ground_height, 1.0f) + f->planet_radius_m, f->camera.z};
    out->coverage = p->coverage;
    out->sun_illuminance = f->sun_illuminance;
    out->scattering_coefficient = p->scattering_coefficient;
    for (u32 i = 0; i < 3; i++) {
        out->shape_scale[i] = 1.0f / p->shape_tile_size;
        out->detail_scale[i] = 1.0f / p->shape_detail_tile_size;
    }
    out->absorption_coefficient = p->absorption_coefficient;
    out->turbulence_displacement = p->turbulence_displacement;
    const f32 weather = 1.0f / p->weather_tile_size;
    out->weather_scale[0] = out->weather_scale[1] = weather;
    // Metres of drift become a share of a weather tile: wind of 10 over 100 seconds with 100000 m
    // tiles gives -0.01.
    out->weather_offset[0] = p->wind.x * f->time * -weather;
    out->weather_offset[1] = p->wind.y * f->time * -weather;
    out->turbulence_tiles[0] = out->turbulence_tiles[1] = p->turbulence_tiles;
    out->sky_light_scale = p->sky_light_scale;
    // clouds_record_march runs on 2 alone.
    out->mode = f->march_on ? 2 : 1;
    out->weather_index = f->weather_index;
    out->shadow_index = f->shadow_index;
    out->pixel_footprint = f->pixel_footprint;
    out->shadow_size = 512.0f;
    out->ground_bounce_scale = p->ground_bounce_scale;
    out->multi_scattering_octaves = p->multi_scattering_octaves;
    out->clouds_index = f->march_on ? f->clouds_index : 0;
}

// Rounds down to whole texels of a map 16384 m wide, so its texels stay fixed on the ground while
// the camera moves. At size 512 a texel is 32 m: 100 becomes 96 and -10 becomes -32. A size of 0
// is treated as 1.
f32 clouds_shadow_origin(f32 position, u32 size)
{
    const f32 texel = 16384.0f / (f32)(size ? size : 1);
    return floorf(position / texel) * texel;
}

void clouds_shadow_record(const CloudsRecord *c, const f32 origin[2], u32 shadow_index, CloudShadowRecord *out)
{
    memset(out, 0, sizeof *out);
    out->sun_direction = c->sun_direction;
    out->one = 1;
    out->origin[0] = origin[0];
    out->origin[1] = origin[1];
    // The same 8192 m half extent as in clouds_shadow_pass_record, and half the 16384 in
    // clouds_shadow_origin. All three must change together.
    out->inverse_half_extent = 1.0f / 8192.0f;
    out->index = shadow_index;
    out->slab_bottom = c->slab_bottom;
    out->slab_top = c->slab_top;
}

void clouds_shadow_pass_record(const CloudsRecord *c, const f32 origin[2], u32 size, u32 march_flag,
                               CloudShadowPassRecord *out)
{
    memset(out, 0, sizeof *out);
    out->clouds = *c;
    out->origin[0] = origin[0];
    out->origin[1] = origin[1];
    out->half_extent = 8192.0f;
    out->size = size;
    out->march_flag = march_flag;
    out->thirty_two = 32;
}

// Quality 3 selects the finer settings and any other value the coarser ones. They differ in the
// first step word, 10 against 50, and in the self-shadow resolution, 1024 against 512.
CloudsMarchSettings clouds_march_settings(u32 quality)
{
    const bool ultra = quality == 3;
    CloudsMarchSettings s{};
    s.max_steps = 500;
    const f32 step_words[7] = {ultra ? 10.0f : 50.0f, 1000.0f, 200000.0f, 1.01f, 1e-05f, 1e-05f, 0.01f};
    memcpy(s.step_words, step_words, sizeof step_words);
    s.octave_words[0] = 2, s.octave_words[1] = 3;
    s.tail_words[0] = 100.0f, s.tail_words[1] = 2.0f;
    s.cascades = 3;
    s.shadow_resolution = ultra ? 1024 : 512;
    s.shadow_steps = 50;
    s.shadow_words[0] = 100.0f, s.shadow_words[1] = 1000.0f;
    s.shadow_pass_flag = 1;
    return s;
}

// Visits each cell of a 4 by 4 block once in 16 frames. Bits 0 and 2 pick x, and bits 1 and 3 pick
// how y differs from x, so no pair repeats within a cycle. Frames 0 to 4 give (0,0), (2,2), (0,2),
// (2,0) and (1,1), which keeps successive samples apart.
void clouds_jitter(u32 frame, u32 *x, u32 *y)
{
    const u32 b0 = frame & 1, b1 = (frame >> 1) & 1, b2 = (frame >> 2) & 1, b3 = (frame >> 3) & 1;
    *x = 2 * b0 + b2;
    *y = *x ^ (2 * b1 + b3);
}

static f32 dot3(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A zero vector becomes straight up instead of dividing by zero.
static v3 unit(v3 v)
{
    const f32 l = sqrtf(dot3(v, v));
    return l > 0.0f ? v3{v.x / l, v.y / l, v.z / l} : v3{0, 1, 0};
}

static v3 cross3(v3 a, v3 b) { return v3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Splits the view from the near plane to shadow_far into n ranges and wraps each in a sphere,
// which becomes one orthographic matrix along the sun. A sphere keeps its size when the camera
// turns, so the map's scale doesn't change with the view. Matrices and splits beyond n stay zero.
void clouds_fit_cascades(u32 n, u32 resolution, f32 near_plane, f32 shadow_far, f32 p00, f32 p11, v3 camera,
                         v3 forward, v3 sun_direction, mat4 out[4], f32 splits[4])
{
    memset(out, 0, 4 * sizeof(mat4));
    memset(splits, 0, 4 * sizeof(f32));
    if (n > 4) n = 4;
    const f32 near_d = fmaxf(near_plane, 0.01f);
    const f32 far_d = fmaxf(shadow_far, 2.0f * near_d);
    // The squared distance of a frustum corner from the view axis at depth 1, so at depth d it is
    // d * d * k2.
    const f32 k2 = (p00 != 0.0f ? 1.0f / (p00 * p00) : 0.0f) + (p11 != 0.0f ? 1.0f / (p11 * p11) : 0.0f);
    const v3 z = unit(sun_direction);
    // Near the vertical, the cross product with the up axis would shrink towards zero, so another
    // reference takes over.
    const v3 ref = fabsf(z.y) > 0.99f ? v3{0, 0, 1} : v3{0, 1, 0};
    const v3 x = unit(cross3(ref, z));
    const v3 y = cross3(z, x);
    const v3 f = unit(forward);
    f32 from = near_d;
    for (u32 i = 1; i <= n; i++) {
        const f32 t = (f32)i / (f32)n;
        // A blend of logarithmic and even spacing. From 0.1 to 50000 with three cascades the first
        // split is 0.6 * 7.9 + 0.4 * 16666.7, about 6671; the last lands on far_d.
        const f32 split = 0.6f * (near_d * powf(far_d / near_d, t)) + 0.4f * (near_d + (far_d - near_d) * t);
        // The point on the axis equally far from the near and far corners, held at the split for
        // wide views. For 1 to 3 with k2 = 0.25 it is 2.5, and both corners lie sqrt(2.5) away,
        // about 1.58. Once held at the split, the far corners decide the radius.
        const f32 q = fminf((from + split) * 0.5f * (1.0f + k2), split);
        const f32 a = q - from, b = split - q;
        const f32 radius = sqrtf(fmaxf(a * a + from * from * k2, b * b + split * split * k2));
        const v3 c{camera.x + f.x * q, camera.y + f.y * q, camera.z + f.z * q};
        // Whole texels in the light's x and y keep the map still while the view turns.
        const f32 texel = 2.0f * radius / (f32)(resolution ? resolution : 1);
        const f32 cx = floorf(dot3(c, x) / texel) * texel, cy = floorf(dot3(c, y) / texel) * texel;
        const f32 cz = dot3(c, z);
        const f32 inv_r = radius > 0.0f ? 1.0f / radius : 0.0f;
        const f32 inv_d = radius > 0.0f ? 0.5f / radius : 0.0f;
        mat4 &m = out[i - 1];
        // Column-major: row 0 x, row 1 y, row 2 depth (centre - R .. centre + R to 0 .. 1).
        m.m[0] = x.x * inv_r, m.m[4] = x.y * inv_r, m.m[8] = x.z * inv_r, m.m[12] = -cx * inv_r;
        m.m[1] = y.x * inv_r, m.m[5] = y.y * inv_r, m.m[9] = y.z * inv_r, m.m[13] = -cy * inv_r;
        // A point level with the centre gets depth 0.5. The depth is not snapped to texels as x
        // and y are, since it doesn't move the texel grid.
        m.m[2] = z.x * inv_d, m.m[6] = z.y * inv_d, m.m[10] = z.z * inv_d, m.m[14] = -(cz - radius) * inv_d;
        m.m[15] = 1.0f;
        splits[i - 1] = split;
        // The next range starts where this one ends, so the cascades leave no gap between them.
        from = split;
    }
}
