// decals.cpp: the decal table, culling, ordering and packing on the CPU, and the two binning
// passes.
#include "engine/rendering/decals.h"

#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

#include <algorithm>

// ---- Packing. ----

u16 decal_half_truncate(f32 v)
{
    // Converts by moving bit fields, so the mantissa is cut, not rounded. 1.5 is 0x3FC00000: the
    // exponent becomes 127 - 127 + 15 = 15, the top ten mantissa bits are 512, and the result is
    // 0x3E00.
    u32 bits;
    memcpy(&bits, &v, 4);
    const u16 sign = (u16)((bits >> 16) & 0x8000u);
    const u32 mag = bits & 0x7FFFFFFFu;
    if (mag > 0x7F800000u || mag >= 0x47800000u) return sign | 0x7C00u;  // NaN, and 2^16 and above
    // Half subnormals are not produced; such values become a zero of the same sign, which keeps
    // exp below at 1 or more.
    if (mag < 0x38800000u) return sign;                                  // below 2^-14
    const u32 exp = (mag >> 23) - 127 + 15;
    return (u16)(sign | (exp << 10) | ((mag >> 13) & 1023));
}

// The linear toe and the power curve of the sRGB transfer function. Input is not clamped here;
// unorm8 limits the result when the colour is packed.
static f32 srgb_decode(f32 x) { return x <= 0.04045f ? x * 0.07739938f : powf(x * 0.94786733f + 0.0521327f, 2.4f); }

static u32 unorm8(f32 x)
{
    x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
    // A NaN fails both comparisons above and arrives here unchanged. It has to be replaced before
    // the integer cast, which is undefined for NaN.
    if (x != x) x = 0.0f;
    return (u32)(i32)(x * 255.0f + 0.5f);
}

static u32 rgba8(f32 r, f32 g, f32 b, f32 a) { return unorm8(r) | unorm8(g) << 8 | unorm8(b) << 16 | unorm8(a) << 24; }

// Builds one plane per box axis, scaled so that dot(n, p) + w runs from -1 on one face to 1 on the
// opposite one. With no rotation, size.x 4 and position.x 10, the first plane is (0.5, 0, 0, -5):
// x = 12 gives 1 and x = 8 gives -1.
void decal_planes(const RendererDecal *d, v4 out[3])
{
    quat q = d->rotation;
    const f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    v3 axes[3] = {};
    // The rotation need not be of unit length. A zero quaternion skips the division and leaves the
    // axes, and so the planes, at zero.
    if (len > 0.0f) {
        q.x /= len, q.y /= len, q.z /= len, q.w /= len;
        axes[0] = v3{1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y + q.w * q.z), 2 * (q.x * q.z - q.w * q.y)};
        axes[1] = v3{2 * (q.x * q.y - q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z + q.w * q.x)};
        axes[2] = v3{2 * (q.x * q.z + q.w * q.y), 2 * (q.y * q.z - q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y)};
    }
    const f32 half[3] = {d->size.x * 0.5f, d->size.y * 0.5f, d->size.z * 0.5f};
    for (u32 i = 0; i < 3; i++) {
        // A flat box keeps a finite plane scale.
        const f32 e = fabsf(half[i]) < 1e-6f ? 1e-6f : half[i];
        const v3 n{axes[i].x / e, axes[i].y / e, axes[i].z / e};
        out[i] = v4{n.x, n.y, n.z, -(n.x * d->position.x + n.y * d->position.y + n.z * d->position.z)};
    }
}

void decal_pack_gpu_record(const RendererDecal *d, DecalGpuRecord *out)
{
    decal_planes(d, out->planes);
    const u32 albedo = d->image[0], normal = d->image[1], orm = d->image[2];
    // Only the low eight bits of each image index fit here; the rest go into the upper half of
    // emission_images. Index 700 is stored as 188 here and 2 there, since 2 * 256 + 188 = 700.
    out->images_layers = (albedo & 255) | (normal & 255) << 8 | (orm & 255) << 16 | (u32)d->layers << 24;
    out->color = rgba8(srgb_decode(d->color[0]), srgb_decode(d->color[1]), srgb_decode(d->color[2]), d->color[3]);
    // The two distance fades are stored in eighths, so 4 packs as 128 and anything from 8 up
    // saturates at 255.
    out->fades = rgba8(d->fade_upper * 0.125f, d->fade_lower * 0.125f, d->normal_fade, d->normal_strength);
    // Five bits each for albedo and normal, then orm, then the flag in bit 15. The fields stay
    // apart while image indices are below 8192, and only the flag's lowest bit survives the mask.
    const u32 high = ((albedo >> 8) | (normal >> 8) << 5 | ((orm >> 8) & 63) << 10 | (u32)d->flag << 15) & 0xFFFFu;
    // Dividing by 1024 moves the usable range up: 1024 is stored as 1.0, while intensities below
    // 0.0625 fall under 2^-14 and become zero.
    out->emission_images = decal_half_truncate(d->emission_intensity / 1024.0f) | high << 16;
}

// An ascending key that gives descending order. Priority is inverted in the high word; below it,
// the bits of a non-negative float rise with its value, so their complement falls. 2.0 gives
// 0xBFFFFFFF and 1.0 gives 0xC07FFFFF, so 2.0 comes first.
static u64 sort_key(const RendererDecal *d)
{
    u32 bits;
    memcpy(&bits, &d->sort_value, 4);
    return (u64)(255 - d->priority) << 32 | (u32)~bits;
}

void decal_sort(const RendererDecal *decals, u32 *order, u32 count)
{
    // Only the indices move. Stability matters for equal keys: the cull hands over ascending table
    // indices, so tied decals do not trade places between frames while the table's order holds.
    std::stable_sort(order, order + count,
                     [decals](u32 a, u32 b) { return sort_key(&decals[a]) < sort_key(&decals[b]); });
}

// ---- System. ----

static void make_tile_buffers(DecalSystem *s)
{
    // Widened before multiplying so the byte sizes are computed in 64 bits. Views lie one after
    // another in each buffer, and a tile's bitmask takes two runs of words_per_tile u32, hence the
    // factor 8; decal_bin_view and decal_block use the same layout.
    const u64 tiles = (u64)s->view_count * s->tiles_x * s->tiles_y;
    s->tile_meta = fx_storage_buffer("decal tile meta", tiles * 16, 16, nullptr);
    s->bitmask = fx_storage_buffer("decal tile bitmask", tiles * s->words_per_tile * 8, 4, nullptr);
    s->debug_counts = fx_storage_buffer("decal tile debug counts", tiles * 4, 4, nullptr);
}

static void destroy_tile_buffers(DecalSystem *s)
{
    GpuBuffer *b[3] = {&s->tile_meta, &s->bitmask, &s->debug_counts};
    for (GpuBuffer *x : b) {
        // Clearing the handle lets this run again without destroying a buffer twice.
        if (x->id) gpu_destroy_buffer(*x);
        *x = GpuBuffer{0};
    }
}

void decal_system_init(DecalSystem *s, const DecalSystemDesc *d)
{
    s->allocator = d->allocator;
    s->assets = d->assets;
    s->max_decals = d->max_decals > 0 ? (u32)d->max_decals : 256;
    s->tile_size = d->tile_size ? d->tile_size : 32;
    s->view_count = d->view_count ? d->view_count : 1;
    s->width = d->width;
    s->height = d->height;
    // Rounds up so a partial tile at the edge is still covered: 1080 pixels at 32 per tile give 34
    // rows. The tile size default must already be in place, as it is the divisor.
    s->tiles_x = (s->width + s->tile_size - 1) / s->tile_size;
    s->tiles_y = (s->height + s->tile_size - 1) / s->tile_size;
    handle_array_init(&s->table, d->allocator, s->max_decals, 0);
    s->visible = (Handle *)d->allocator->alloc(d->allocator->user, (u64)s->max_decals * sizeof(Handle), 8, 1);

    // A 1x1 depth target that fills the tile pass's texture slot when a view comes without scene
    // depth.
    GpuRenderTargetDesc rt{};
    rt.name = "decal: placeholder depth";
    rt.width = rt.height = 1;
    rt.depth_only = 1;
    rt.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    rt.initial_state = 3;
    s->placeholder_depth = gpu_make_render_target(&rt);
    // One bit per possible decal, so 256 decals need 8 words. This must precede make_tile_buffers,
    // which sizes the bitmask from it.
    s->words_per_tile = (s->max_decals + 31) / 32;
    make_tile_buffers(s);
    s->tiles_pipeline = fx_make_compute("decal_tiles");
    s->scatter_pipeline = fx_make_compute("decal_scatter");
    GpuStreamBufferDesc sd{};
    sd.type = GPU_BUFFER_STORAGE;
    sd.stride = sizeof(DecalGpuRecord);
    sd.count = s->max_decals;
    sd.allocator = d->allocator;
    sd.label = "decal record buffer";
    gpu_stream_buffer_create(&s->records, &sd);
    GpuStagedBufferDesc id{};
    id.type = GPU_BUFFER_STORAGE;
    id.stride = 4;
    id.initial_count = DECAL_MAX_IMAGES;
    id.max_count = DECAL_MAX_IMAGES;
    id.storage = 1;
    id.label = "decal image srv indices";
    gpu_staged_buffer_create(&s->images, &id);
    JX_LOG_INFO("rendering", "decals: % max, %x% tiles (% px)", s->max_decals, s->tiles_x, s->tiles_y, s->tile_size);
}

void decal_system_destroy(DecalSystem *s)
{
    destroy_tile_buffers(s);
    if (s->placeholder_depth.id) gpu_destroy_render_target(s->placeholder_depth);
    s->placeholder_depth = GpuRenderTarget{0};
    for (u32 i = 0; i < s->image_count; i++) {
        if (s->image_table[i].id) gpu_destroy_texture(s->image_table[i]);
    }
    // The table entries keep their old ids; a zero count is what stops a second call from
    // destroying them again.
    s->image_count = 0;
    for (GpuTexture &t : s->arrays) {
        if (t.id) gpu_destroy_texture(t);
        t = GpuTexture{0};
    }
    if (s->tiles_pipeline.id) gpu_destroy_compute_pipeline(s->tiles_pipeline);
    if (s->scatter_pipeline.id) gpu_destroy_compute_pipeline(s->scatter_pipeline);
    s->tiles_pipeline = s->scatter_pipeline = GpuComputePipeline{0};
    if (s->records.page_state) gpu_stream_buffer_destroy(&s->records);
    memset(&s->records, 0, sizeof s->records);
    if (s->images.gpu.id || s->images.upload.id) gpu_staged_buffer_destroy(&s->images);
    memset(&s->images, 0, sizeof s->images);
}

bool decal_system_resize(DecalSystem *s, u32 width, u32 height)
{
    // An unchanged size keeps the buffers and their contents, so false tells the caller that
    // handles it already holds remain current.
    if (width == s->width && height == s->height) return false;
    s->width = width;
    s->height = height;
    s->tiles_x = (width + s->tile_size - 1) / s->tile_size;
    s->tiles_y = (height + s->tile_size - 1) / s->tile_size;
    destroy_tile_buffers(s);
    make_tile_buffers(s);
    return true;
}

void decal_flush(DecalSystem *)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: decal flush: main thread only");
}

// Tests a bounding sphere of half the box's diagonal, so rotation does not matter: size (2, 2, 1)
// gives a radius of 1.5. It may keep a box whose corners miss the frustum. The comparison is a
// distance only if the planes have unit normals pointing inwards.
static bool visible(const Camera *c, const RendererDecal *d)
{
    const f32 r = sqrtf(d->size.x * d->size.x + d->size.y * d->size.y + d->size.z * d->size.z) * 0.5f;
    for (const v4 &p : c->frustum.planes) {
        if (p.x * d->position.x + p.y * d->position.y + p.z * d->position.z + p.w < -r) return false;
    }
    return true;
}

u32 decal_cull_and_pack(DecalSystem *s, const Camera *culling, u32 *order, DecalGpuRecord *out)
{
    u32 n = 0;
    for (u32 i = 0; i < s->table.count; i++) {
        if (s->table.items[i].active && visible(culling, &s->table.items[i])) order[n++] = i;
    }
    decal_sort(s->table.items, order, n);
    for (u32 i = 0; i < n; i++) {
        // visible[i], order[i] and out[i] describe the same decal, so a position in the sorted
        // list can be traced back to its handle.
        s->visible[i] = handle_array_handle_at(&s->table, order[i]);
        decal_pack_gpu_record(&s->table.items[order[i]], &out[i]);
    }
    return n;
}

void decal_dispatch(DecalSystem *s, const Camera *culling, const Camera *views, u32 view_count, GpuTexture depth)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: decal dispatch: main thread only");
    // Reset ahead of the early returns, so a dispatch that bins nothing leaves decal_block
    // reporting zero decals rather than the previous frame's.
    s->visible_count = 0;
    s->words_in_use = 0;
    s->binned_views = 0;
    if (!culling) return;
    JX_ASSERTF(view_count >= 1 && view_count <= s->view_count,
               "assert triggered: decal dispatch: view_count past the system's");
    if (!s->table.count) return;
    Arena *scratch = scratch_arena(nullptr);
    TempScope t = temp_scope_begin(scratch);
    u32 *order = (u32 *)arena_alloc(scratch, (u64)s->table.count * 4, 4, 0);
    DecalGpuRecord *packed = (DecalGpuRecord *)arena_alloc(scratch, (u64)s->table.count * sizeof(DecalGpuRecord), 16, 0);
    const u32 n = decal_cull_and_pack(s, culling, order, packed);
    if (n) {
        gpu_stream_buffer_write(&s->records, 0, packed, n);
        gpu_stream_buffer_flush(&s->records);
        gpu_staged_buffer_flush(&s->images);
    }
    temp_scope_end(t);
    // decal_bin_view reads both counts for its uniforms and group count, so they are set before
    // the loop. 33 visible decals use 2 words.
    s->visible_count = n;
    s->words_in_use = (n + 31) / 32;
    if (!n) return;
    // The scene depth is used only with a single view. With several, each gets a null texture and
    // is binned against the placeholder.
    for (u32 j = 0; j < view_count; j++) decal_bin_view(s, &views[j], view_count == 1 ? depth : GpuTexture{0}, j);
}

void decal_bin_view(DecalSystem *s, const Camera *camera, GpuTexture scene_depth, u32 view)
{
    // Until both pipelines are ready the view is skipped, and binned_views does not advance.
    if (!fx_compute_ready(s->tiles_pipeline) || !fx_compute_ready(s->scatter_pipeline)) return;
    const GpuTexture depth = scene_depth.id ? scene_depth : gpu_get_render_target_depth(s->placeholder_depth);
    // Offsets count elements, not bytes. With 60 x 34 tiles and 8 words per tile, view 1 starts at
    // tile 2040 and at bitmask word 2040 * 8 * 2 = 32640.
    const u32 tile_offset = view * s->tiles_x * s->tiles_y;
    const u32 bitmask_offset = tile_offset * s->words_per_tile * 2;

    gpu_buffer_barrier(s->tile_meta, GPU_USAGE_STORAGE_WRITE);
    gpu_buffer_barrier(s->bitmask, GPU_USAGE_STORAGE_WRITE);
    gpu_buffer_barrier(s->debug_counts, GPU_USAGE_STORAGE_WRITE);
    gpu_apply_compute_pipeline(s->tiles_pipeline);
    DecalTilesParams tp{};
    tp.tiles_x = s->tiles_x;
    tp.tiles_y = s->tiles_y;
    tp.words_per_tile = s->words_per_tile;
    tp.width = s->width;
    tp.height = s->height;
    tp.near_plane = camera->near_plane;
    tp.far_plane = camera->far_plane;
    // Taken from the caller's texture and not from depth, which is the placeholder when no scene
    // depth was given.
    tp.has_depth = scene_depth.id ? 1 : 0;
    tp.bitmask_offset = bitmask_offset;
    tp.tile_offset = tile_offset;
    GpuComputeBindings b{};
    b.uav_buffer_count = 3;
    b.uav_buffers[0] = s->tile_meta;
    b.uav_buffers[1] = s->bitmask;
    b.uav_buffers[2] = s->debug_counts;
    b.texture_count = 1;
    b.textures[0] = depth;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &tp, sizeof tp);
    gpu_dispatch(s->tiles_x, s->tiles_y, 1);
    // The scatter pass reads the tile bounds just written, so the buffer changes from writing to
    // reading between the two dispatches.
    gpu_buffer_barrier(s->tile_meta, GPU_USAGE_SHADER_READ);

    DecalScatterParams sp{};
    sp.view = camera->view;
    sp.view_proj = m4_mul(camera->proj, camera->view);
    sp.inv_view_proj = m4_inverse(sp.view_proj);
    sp.tiles_x = s->tiles_x;
    sp.tiles_y = s->tiles_y;
    sp.words_in_use = s->words_in_use;
    sp.visible_count = s->visible_count;
    sp.width = s->width;
    sp.height = s->height;
    sp.near_plane = camera->near_plane;
    sp.far_plane = camera->far_plane;
    sp.bitmask_offset = bitmask_offset;
    sp.tile_offset = tile_offset;
    gpu_apply_compute_pipeline(s->scatter_pipeline);
    GpuComputeBindings c{};
    c.srv_buffer_count = 2;
    c.srv_buffers[0] = gpu_stream_buffer_gpu_buffer(&s->records);
    c.srv_buffers[1] = s->tile_meta;
    c.uav_buffer_count = 2;
    c.uav_buffers[0] = s->bitmask;
    c.uav_buffers[1] = s->debug_counts;
    gpu_apply_compute_bindings(&c);
    gpu_apply_compute_uniforms(0, &sp, sizeof sp);
    // One group column per 64 visible decals and one group row per tile row; 65 decals need 2
    // columns.
    gpu_dispatch((s->visible_count + 63) / 64, s->tiles_y, 1);
    gpu_buffer_barrier(s->bitmask, GPU_USAGE_SHADER_READ);
    gpu_buffer_barrier(s->debug_counts, GPU_USAGE_SHADER_READ);
    // Equals the number of views binned when they are processed in ascending order from 0, as
    // decal_dispatch does.
    s->binned_views = view + 1;
}

void decal_block(const DecalSystem *s, DecalsBlock *out)
{
    memset(out, 0, sizeof *out);
    out->tiles_x = s->tiles_x;
    out->tiles_y = s->tiles_y;
    out->words_in_use = s->words_in_use;
    out->visible_count = s->visible_count;
    // The distance in u32 words between the masks of consecutive views; it must match the step of
    // bitmask_offset in decal_bin_view.
    out->bitmask_stride = s->tiles_x * s->tiles_y * s->words_per_tile * 2;
}
