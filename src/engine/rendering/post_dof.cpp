/*
 * Runs a depth-of-field effect as a chain of GPU compute passes. dof_init or dof_resize creates
 * the images and list buffers at sizes from dof_sizes, dof_make_params turns settings and a
 * projection into shader parameters, and dof_render records the passes. Depth becomes a
 * circle-of-confusion image, which is reduced to tiles of 8 x 8 pixels; the tile results yield a
 * tile list and indirect dispatch arguments that drive downsample, blur, postfilter, combine and
 * copy. The state owns its images and pipelines, and the parameters must be made for the same size
 * as the images.
 */
#include "engine/rendering/post_dof.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

// Rounds up so an odd last column or row keeps a texel: 5 gives 3. 1 stays 1, so repeated halving
// never reaches zero.
static u32 halve_up(u32 n) { return (n + 1) / 2; }

// Sizes each level from the one above, e.g. 1920 x 1080 gives half 960 x 540, quarter 480 x 270
// and tiles 240 x 135. A zero dimension counts as 1, which keeps later divisions and texture sizes
// valid.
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
    // A full mip chain for the shorter half-size side, capped at 4: a side of 5 has floor(log2) =
    // 2 and so 3 mips. Every mip kept is at least one texel on both axes.
    z.color_mips = log2_floor + 1 < 4 ? log2_floor + 1 : 4;
    // Eight bytes per tile row, whereas the tile list below takes eight bytes per tile: 240 x 135
    // tiles need 1080 and 259200 bytes.
    z.list_rows_bytes = z.tile_height * 8;
    // Holds the three indirect argument triples that dof_render reads at bytes 8, 20 and 32; the
    // last ends at byte 44.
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

// Fills the whole parameter block from scratch, so fields of the mode not chosen stay zero. Width
// and height must match those given to dof_init or dof_resize, as dof_render combines these values
// with the state's tile counts.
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
    // Equals the tile size from dof_sizes, since halving upwards three times is the same as
    // dividing by 8 and rounding up: 1081 gives 136 both ways.
    out->tiles[0] = (f32)((z.width + 7) / 8), out->tiles[1] = (f32)((z.height + 7) / 8);
    out->inv_tiles[0] = 1.0f / out->tiles[0], out->inv_tiles[1] = 1.0f / out->tiles[1];

    f32 r;
    if (s->dof_mode == DOF_MODE_RANGE) {
        // The factor is 1/1080, so the radius grows with the half width until it hits the cap of
        // 2: a half width of 960 and a setting of 1 give about 0.89.
        r = fminf(2.0f, hw * s->dof_range_max_radius * 0.0009259259f);
        out->mode = 2.0f;
        out->range_start = s->dof_range_start;
        // An end before the start collapses to an empty range instead of a reversed one.
        out->range_end = fmaxf(s->dof_range_end, s->dof_range_start);
        out->range_radius = r;
    } else {
        const f32 f = s->dof_focal_length > 0.0f ? s->dof_focal_length : 0.05f;
        const f32 n = s->dof_aperture > 0.0f ? s->dof_aperture : 5.6f;
        // Keeps the focus distance just beyond the focal length, so a - f below stays positive and
        // cannot divide by zero.
        const f32 a = fmaxf(s->dof_focus_distance, f * 1.0001f);
        const f32 k = h * projection[5] * (f * 0.5f) / ((a - f) * 2.0f * n);
        // With projection[14] as divisor, this mode needs a projection where it is non-zero. Taken
        // together, coc_scale * d + coc_bias equals 0.5 * k * (a * (d + projection[10]) /
        // projection[14] - 1), which is zero where projection[14] / (d + projection[10]) equals
        // the focus distance a.
        out->coc_scale = k * 0.5f * a / projection[14];
        out->coc_bias = (k * a * projection[10] / projection[14] - k) * 0.5f;
        // The factor is 1/2160, so the limit follows the image height: the default 32 at height
        // 1080 gives 16.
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
    // Stored inverted and clamped to 0..1: a setting of 0.25 becomes 0.75, and settings of 1 or
    // more become 0.
    out->blade_curvature = fminf(fmaxf(1.0f - s->dof_blade_curvature, 0.0f), 1.0f);
    out->blade_rotation = s->dof_blade_rotation * 0.017453292f;
    // The ratio of inner to outer radius of a regular polygon, about 0.866 for six blades. Under
    // three blades there is no polygon, so the count is 0 and the ratio 1, as for a circle.
    out->blade_cos = blades ? cosf(3.14159265f / (f32)s->dof_blade_count) : 1.0f;
    out->quality = s->quality == DOF_QUALITY_LOW ? 2.0f : s->quality == DOF_QUALITY_HIGH ? 4.0f : 3.0f;
    out->debug_view = (f32)s->dof_debug_view;
    const u32 shorter = z.half_width < z.half_height ? z.half_width : z.half_height;
    // Must agree with color_mips in dof_sizes, which sets how many mips the texture really has;
    // both give 1, 2, 3 or 4 for shorter sides from 1, 2, 4 and 8.
    out->color_mips = shorter < 2 ? 1.0f : shorter < 4 ? 2.0f : shorter < 8 ? 3.0f : 4.0f;
    // The two values are taken as a pair: without a positive view_a, view_b from the settings is
    // ignored too.
    if (s->view_a > 0.0f) out->view_a = s->view_a, out->view_b = s->view_b;
    else out->view_a = 2.0f, out->view_b = 1.0f;
}

// A new pipeline needs its name here as well: a list shorter than DOF_PIPELINE_COUNT still
// compiles and leaves null pointers at the end.
const char *const k_dof_pipeline_names[DOF_PIPELINE_COUNT] = {
    "dof_coc",         "dof_coc_r32f",      "dof_downsample",    "dof_downsample_mip", "dof_tiles",
    "dof_dilate",      "dof_dilate_gather", "dof_blur",          "dof_postfilter",     "dof_combine",
    "dof_tile_distance", "dof_list_count",  "dof_list_prefix",   "dof_list_scatter",   "dof_copy"};

// Fewer than two layers gives a plain 2D texture, not an array of one, so the layer count also
// decides the texture kind.
static GpuTexture storage(const char *label, u32 w, u32 h, GpuTextureFormat format, u32 mips = 1, u32 layers = 0)
{
    GpuStorageTextureDesc d{};
    d.kind = layers >= 2 ? GPU_TEXTURE_2D_ARRAY : GPU_TEXTURE_2D;
    d.format = format;
    d.width = w ? w : 1;
    d.height = h ? h : 1;
    d.depth = 1;
    d.layers = layers >= 2 ? layers : 1;
    d.mip_count = mips;
    d.label = label;
    return gpu_make_storage_texture(&d);
}

static GpuBuffer list_buffer(const char *label, u32 size, u32 stride, bool indirect)
{
    GpuBufferDesc d{};
    (void)indirect;
    d.type = GPU_BUFFER_STORAGE;
    d.usage = GPU_BUFFER_GPU_WRITE;
    d.size = size;
    d.stride = stride;
    d.label = label;
    d.allow_readback = 1;
    return gpu_make_buffer(&d);
}

// Overwrites the handles without releasing them, so any earlier images must already be destroyed.
// s->layers must be set first; only the output image uses it. An image added here also belongs in
// the lists of destroy_images.
static void make_images(DofState *s, u32 width, u32 height)
{
    const DofSizes z = dof_sizes(width, height);
    s->width = z.width, s->height = z.height;
    s->half_width = z.half_width, s->half_height = z.half_height;
    s->tile_width = z.tile_width, s->tile_height = z.tile_height;
    s->color_mips = z.color_mips;
    s->quarter_width = z.quarter_width, s->quarter_height = z.quarter_height;
    const GpuTextureFormat R32F = GPU_TEXTURE_FORMAT_R32F, RG32F = GPU_TEXTURE_FORMAT_RG32F,
                           RGBA16F = GPU_TEXTURE_FORMAT_RGBA16F;
    s->coc = storage("post_dof: coc", z.width, z.height, R32F);
    s->coc_minmax_half = storage("post_dof: coc_minmax_half", z.half_width, z.half_height, RG32F);
    s->coc_minmax_quarter = storage("post_dof: coc_minmax_quarter", z.quarter_width, z.quarter_height, RG32F);
    s->color_mips_tex = storage("post_dof: color_mips", z.half_width, z.half_height, RGBA16F, z.color_mips);
    s->tiles = storage("post_dof: tiles", z.tile_width, z.tile_height, RG32F);
    s->tiles_dilate_x = storage("post_dof: tiles_dilate_x", z.tile_width, z.tile_height, RG32F);
    s->tiles_dilated = storage("post_dof: tiles_dilated", z.tile_width, z.tile_height, RG32F);
    s->tiles_span_x = storage("post_dof: tiles_span_x", z.tile_width, z.tile_height, RG32F);
    s->tiles_span = storage("post_dof: tiles_span", z.tile_width, z.tile_height, RG32F);
    s->tiles_dist_x = storage("post_dof: tiles_dist_x", z.tile_width, z.tile_height, R32F);
    s->tiles_dist = storage("post_dof: tiles_dist", z.tile_width, z.tile_height, R32F);
    s->list_rows = list_buffer("dof list rows", z.list_rows_bytes, 8, false);
    s->list_info = list_buffer("dof list info", z.list_info_bytes, 4, true);
    s->tile_list = list_buffer("dof tile list", z.tile_list_bytes, 4, false);
    s->near_layer = storage("post_dof: near_layer", z.half_width, z.half_height, RGBA16F);
    s->far_layer = storage("post_dof: far_layer", z.half_width, z.half_height, RGBA16F);
    s->near_filtered = storage("post_dof: near_filtered", z.half_width, z.half_height, RGBA16F);
    s->far_filtered = storage("post_dof: far_filtered", z.half_width, z.half_height, RGBA16F);
    s->output = storage("post_dof: output", z.width, z.height, RGBA16F, 1, s->layers);
}

// An id of 0 means nothing was created. Handles are zeroed after release, so a repeated call does
// nothing. depth_read is left out because it is the caller's texture, only noted by dof_render.
static void destroy_images(DofState *s)
{
    GpuTexture *textures[] = {&s->coc,          &s->coc_minmax_half, &s->coc_minmax_quarter, &s->color_mips_tex,
                              &s->tiles,        &s->tiles_dilate_x,  &s->tiles_dilated,      &s->tiles_span_x,
                              &s->tiles_span,   &s->tiles_dist_x,    &s->tiles_dist,         &s->near_layer,
                              &s->far_layer,    &s->near_filtered,   &s->far_filtered,       &s->output};
    for (GpuTexture *t : textures) {
        if (t->id) gpu_destroy_texture(*t);
        *t = GpuTexture{0};
    }
    for (GpuBuffer *b : {&s->list_rows, &s->list_info, &s->tile_list}) {
        if (b->id) gpu_destroy_buffer(*b);
        *b = GpuBuffer{0};
    }
}

// Pipelines already in the state survive the clear, so that array must hold valid handles or zeros
// on entry. Image handles do not survive: they are zeroed without being released, so a state that
// owns images goes through dof_resize or dof_destroy instead.
void dof_init(DofState *s, u32 width, u32 height, u32 layers)
{
    GpuComputePipeline keep[DOF_PIPELINE_COUNT];
    memcpy(keep, s->pipelines, sizeof keep);
    memset(s, 0, sizeof *s);
    memcpy(s->pipelines, keep, sizeof keep);
    s->layers = layers >= 2 ? layers : 0;
    make_images(s, width, height);
}

void dof_resize(DofState *s, u32 width, u32 height)
{
    const DofSizes z = dof_sizes(width, height);
    // Compares clamped sizes, so a request for 0 matches an existing size of 1 and nothing is
    // rebuilt.
    if (z.width == s->width && z.height == s->height) return;
    destroy_images(s);
    make_images(s, width, height);
}

// Unlike dof_resize, this releases the pipelines too, so they must be created again before the
// state can render.
void dof_destroy(DofState *s)
{
    destroy_images(s);
    for (GpuComputePipeline &p : s->pipelines)
        if (p.id) gpu_destroy_compute_pipeline(p);
    memset(s, 0, sizeof *s);
}

// One missing or unfinished pipeline makes the whole effect unready. dof_render does not check
// this itself, so callers ask first.
bool dof_pipelines_ready(const DofState *s)
{
    for (const GpuComputePipeline &p : s->pipelines)
        if (!p.id || gpu_compute_pipeline_status(p) != 1) return false;
    return true;
}

// Groups of 8 needed to cover n, with a partial group at the edge: 135 gives 17.
static u32 groups8(u32 n) { return (n + 7) / 8; }


// Appends to the next slot, so the order of calls fixes the shader's binding numbers and the
// bindings must start zeroed. The barrier covers just this mip, leaving the others in their
// current state.
static void write_image(GpuComputeBindings *b, GpuTexture t, u32 mip = 0)
{
    gpu_texture_barrier_subresource(t, mip, 1, GPU_USAGE_STORAGE_WRITE);
    b->storage_images[b->storage_image_count++] = GpuStorageImageBinding{t, mip};
}

// Issues no barrier: the texture must already have been made readable, by done() or by the
// barriers at the start of dof_render.
static void read_texture(GpuComputeBindings *b, GpuTexture t) { b->textures[b->texture_count++] = t; }

static void run(GpuComputePipeline p, const GpuComputeBindings *b, const void *uniforms, u32 size, u32 x, u32 y)
{
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(b);
    if (size) gpu_apply_compute_uniforms(0, uniforms, size);
    gpu_dispatch(x ? x : 1, y ? y : 1, 1);
}

// The group counts come from the args buffer at a byte offset, so that buffer must be written and
// moved to indirect-argument usage before this call.
static void run_indirect(GpuComputePipeline p, const GpuComputeBindings *b, const DofParams *params, GpuBuffer args,
                         u32 offset)
{
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(b);
    gpu_apply_compute_uniforms(0, params, sizeof *params);
    gpu_dispatch_indirect(args, offset);
}

static void done(GpuTexture t) { gpu_texture_barrier(t, GPU_USAGE_SHADER_READ); }

// Records all passes in dependency order, each output being made readable before a later pass
// samples it. The returned texture belongs to the state and is gone after the next real resize or
// dof_destroy.
GpuTexture dof_render(DofState *s, GpuTexture color, GpuTexture depth, bool linear_depth, const DofParams *p)
{
    const u32 w = s->tile_width, h = s->tile_height;
    const GpuComputePipeline *pp = s->pipelines;
    gpu_buffer_barrier(s->list_rows, GPU_USAGE_STORAGE_WRITE);
    gpu_buffer_barrier(s->list_info, GPU_USAGE_STORAGE_WRITE);
    gpu_buffer_barrier(s->tile_list, GPU_USAGE_STORAGE_WRITE);
    gpu_texture_barrier(color, GPU_USAGE_SHADER_READ);
    gpu_texture_barrier(depth, GPU_USAGE_SHADER_READ);

    GpuComputeBindings b{};
    write_image(&b, s->coc);
    write_image(&b, s->coc_minmax_half);
    read_texture(&b, depth);
    s->depth_read = depth;
    // The group count follows the half-size image even though coc is full size; the two are
    // written in one pass.
    run(pp[linear_depth ? DOF_PIPE_COC_R32F : DOF_PIPE_COC], &b, p, sizeof *p, groups8(s->half_width),
        groups8(s->half_height));
    done(s->coc), done(s->coc_minmax_half);

    b = {};
    write_image(&b, s->coc_minmax_quarter);
    read_texture(&b, s->coc_minmax_half);
    // The same pipeline runs twice, halving each time: 960 to 480, then 480 to 240 across. The
    // second run reads the first one's result, hence the barrier between them.
    run(pp[DOF_PIPE_TILES], &b, nullptr, 0, groups8(s->quarter_width), groups8(s->quarter_height));
    done(s->coc_minmax_quarter);
    b = {};
    write_image(&b, s->tiles);
    read_texture(&b, s->coc_minmax_quarter);
    run(pp[DOF_PIPE_TILES], &b, nullptr, 0, groups8(w), groups8(h));
    done(s->tiles);

    const f32 r = p->radius;
    // A tile spans four half-size texels, so a quarter of the radius is its reach in tiles, plus
    // one spare: a radius of 16 gives 5.
    const u32 reach = (u32)ceilf(r * 0.25f) + 1;
    // Runs one direction of a two-pass tile filter; axis 0 goes first into a scratch image that
    // the axis 1 call reads. An input c with id 0 is not bound. word is an extra value whose use
    // differs between pipelines.
    auto axis_pass = [&](DofPipeline pipe, GpuTexture out, GpuTexture a, GpuTexture c, u32 radius, u32 axis,
                         u32 word) {
        const u32 u[8] = {w, h, radius, axis, word, 0, 0, 0};
        GpuComputeBindings ab{};
        write_image(&ab, out);
        read_texture(&ab, a);
        if (c.id) read_texture(&ab, c);
        run(pp[pipe], &ab, u, sizeof u, groups8(w), groups8(h));
        done(out);
    };
    axis_pass(DOF_PIPE_DILATE, s->tiles_dilate_x, s->tiles, s->tiles, reach, 0, 0);
    axis_pass(DOF_PIPE_DILATE, s->tiles_dilated, s->tiles_dilate_x, s->tiles, reach, 1, 1);
    // The gather passes read tiles_dilated, so both dilate passes have to finish first.
    axis_pass(DOF_PIPE_DILATE_GATHER, s->tiles_span_x, s->tiles, s->tiles_dilated, reach, 0, 0);
    axis_pass(DOF_PIPE_DILATE_GATHER, s->tiles_span, s->tiles_span_x, s->tiles_dilated, reach, 1, 0);
    // Adds the width of one texel of the smallest mip to the radius before converting to tiles:
    // with 4 mips and a radius of 16, (8 + 16) / 4 + 2 = 8. The clamp below stops it exceeding the
    // longer side of the tile grid.
    u32 d = (u32)ceilf(((f32)(1u << (s->color_mips - 1)) + r) * 0.25f) + 2;
    const u32 widest = w > h ? w : h;
    if (d > widest) d = widest;
    const u32 debug = p->debug_view != 0.0f ? 1 : 0;
    axis_pass(DOF_PIPE_TILE_DISTANCE, s->tiles_dist_x, s->tiles_dilated, GpuTexture{0}, d, 0, debug);
    axis_pass(DOF_PIPE_TILE_DISTANCE, s->tiles_dist, s->tiles_dist_x, GpuTexture{0}, d, 1, debug);

    const u32 count_words[4] = {w, h, 1, d};
    b = {};
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->list_rows;
    read_texture(&b, s->tiles_dist);
    // One group per 64 tile rows, so 135 rows take 3 groups. The scatter pass uses the same split
    // and the same constants, so keep the two in step.
    run(pp[DOF_PIPE_LIST_COUNT], &b, count_words, sizeof count_words, (h + 63) / 64, 1);
    const u32 prefix_words[4] = {w, h, 0, 0};
    b = {};
    b.uav_buffer_count = 2;
    b.uav_buffers[0] = s->list_rows;
    b.uav_buffers[1] = s->list_info;
    run(pp[DOF_PIPE_LIST_PREFIX], &b, prefix_words, sizeof prefix_words, 1, 1);
    b = {};
    b.uav_buffer_count = 3;
    b.uav_buffers[0] = s->list_rows;
    b.uav_buffers[1] = s->list_info;
    b.uav_buffers[2] = s->tile_list;
    read_texture(&b, s->tiles_dist);
    run(pp[DOF_PIPE_LIST_SCATTER], &b, count_words, sizeof count_words, (h + 63) / 64, 1);
    // From here on list_info supplies dispatch arguments and tile_list is read by shaders; both
    // changes must come before the first indirect pass.
    gpu_buffer_barrier(s->list_info, GPU_USAGE_INDIRECT_ARGS);
    gpu_buffer_barrier(s->tile_list, GPU_USAGE_SHADER_READ);

    b = {};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->tile_list;
    write_image(&b, s->color_mips_tex, 0);
    read_texture(&b, color);
    read_texture(&b, s->coc);
    // Each argument set is three 32-bit group counts, 12 bytes. This pass uses the set at byte 32,
    // copy the one at 20, while blur, postfilter and combine share the one at 8.
    run_indirect(pp[DOF_PIPE_DOWNSAMPLE], &b, p, s->list_info, 32);
    gpu_texture_barrier_subresource(s->color_mips_tex, 0, 1, GPU_USAGE_SHADER_READ);
    // Each mip is made from the one before, whose index goes in the constants. The texture is
    // bound for reading and writing at once, so barriers are per mip: m - 1 is readable while m is
    // written. These dispatches cover the whole mip, not the tile list.
    for (u32 m = 1; m < s->color_mips; m++) {
        const u32 mip[4] = {m - 1, 0, 0, 0};
        b = {};
        write_image(&b, s->color_mips_tex, m);
        read_texture(&b, s->color_mips_tex);
        run(pp[DOF_PIPE_DOWNSAMPLE_MIP], &b, mip, sizeof mip, groups8(s->half_width >> m), groups8(s->half_height >> m));
        gpu_texture_barrier_subresource(s->color_mips_tex, m, 1, GPU_USAGE_SHADER_READ);
    }

    b = {};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->tile_list;
    write_image(&b, s->near_layer);
    write_image(&b, s->far_layer);
    read_texture(&b, s->color_mips_tex);
    read_texture(&b, s->tiles_dilated);
    read_texture(&b, s->tiles_span);
    run_indirect(pp[DOF_PIPE_BLUR], &b, p, s->list_info, 8);
    done(s->near_layer), done(s->far_layer);

    b = {};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->tile_list;
    write_image(&b, s->near_filtered);
    write_image(&b, s->far_filtered);
    read_texture(&b, s->near_layer);
    read_texture(&b, s->far_layer);
    run_indirect(pp[DOF_PIPE_POSTFILTER], &b, p, s->list_info, 8);
    done(s->near_filtered), done(s->far_filtered);

    b = {};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->tile_list;
    write_image(&b, s->output);
    // The order in this list is the order of the shader's texture slots.
    for (GpuTexture t : {color, s->coc, s->near_filtered, s->far_filtered, s->tiles_dilated, s->color_mips_tex})
        read_texture(&b, t);
    run_indirect(pp[DOF_PIPE_COMBINE], &b, p, s->list_info, 8);
    b = {};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = s->tile_list;
    write_image(&b, s->output);
    read_texture(&b, color);
    // Writes the same output as combine, but with color as its only texture, so no blurred layer
    // can enter through it. The write barrier repeated by write_image separates the two passes.
    run_indirect(pp[DOF_PIPE_COPY], &b, p, s->list_info, 20);
    done(s->output);
    return s->output;
}
