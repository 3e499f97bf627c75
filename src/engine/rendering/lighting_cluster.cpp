// lighting_cluster.cpp: the cluster grid, the three light passes, the light records and the
// light table behind the handles.
#include "engine/rendering/lighting_cluster.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "os/os_log.h"
#include "os/os_thread.h"

#include <math.h>
#include <string.h>

// ---- Grid. ----

u32 cluster_words_per_view(u32 cluster_count, u32 max_lights)
{
    // W is the light count rounded up to whole 32-bit words. With 64 lights W is 2, so a cluster
    // takes 2 + 1 + 1 = 4 words, and the 32640 clusters of a 60 x 34 x 16 grid take 130562 words
    // with the two extra ones.
    const u64 w = ((u64)max_lights + 31) / 32;
    const u64 words = (u64)cluster_count * (w + (w + 31) / 32 + 1) + 2;
    // Saturating instead of wrapping keeps an oversized grid recognisable: four bytes times this
    // value is past the 32-bit cap in cluster_bitmask_bytes, which then answers 0.
    return words > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)words;
}

// With near 0.1, far 1000 and 16 slices, log2(far / n) is about 13.29, so scale is about 1.204 and
// bias is 4. Depth 0.1 then maps to slice 0, depth 1 to 4 and depth 10 to 8.
void cluster_slice_scale_bias(f32 near_plane, f32 clustered_far, u32 slices, f32 *scale, f32 *bias)
{
    const f32 n = near_plane > 0.000001f ? near_plane : 0.000001f;
    // A far plane of at least 2n keeps the logarithm at 1 or more, so the division below cannot
    // hit zero or turn the scale negative.
    const f32 far = clustered_far > 2.0f * n ? clustered_far : 2.0f * n;
    *scale = (f32)slices / log2f(far / n);
    *bias = -(log2f(n) * *scale);
}

u64 cluster_bitmask_bytes(u32 view_count, u32 words_per_view, u64 device_limit)
{
    const u64 bytes = (u64)view_count * words_per_view * 4;
    // A device limit of 0 leaves just the 32-bit cap, which is needed because make_grid_buffers
    // narrows the size to u32.
    const u64 limit = device_limit && device_limit < 0xFFFFFFFFull ? device_limit : 0xFFFFFFFFull;
    return bytes <= limit ? bytes : 0;
}

// ---- Records. ----

static f32 srgb_to_linear(f32 c)
{
    // The standard sRGB curve, with its divisions folded into factors: linear near black, a 2.4
    // power above. An input of 0.5 gives about 0.214.
    return c <= 0.04045f ? c * 0.07739938f : powf(c * 0.94786733f + 0.052132703f, 2.4f);
}

static f32 length3(const f32 v[3]) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Fills the fields that points, spots and rectangles share. Axis and w stay zero, which is already
// a complete point light, so callers can stop here and still hold a usable kind. The record is
// filled even when the radius fails.
static bool first_record(const RendererLocalLight *d, LocalLightGpu *out)
{
    memset(out, 0, sizeof *out);
    memcpy(out->position, d->position, sizeof out->position);
    out->radius = d->radius;
    for (u32 i = 0; i < 3; i++) out->color[i] = srgb_to_linear(d->color[i]);
    out->intensity = d->intensity;
    if (d->radius > 0.0f) return true;
    JX_LOG_ERROR("features", "renderer local light: radius % must be > 0; the light is not drawn", d->radius);
    return false;
}

// Starts from a point light and adds the cone last, so each early return leaves a point record in
// out. A bad radius does not stop the cone conversion; it just makes the answer false.
bool local_light_from_desc(const RendererLocalLight *d, LocalLightGpu *out)
{
    bool clean = first_record(d, out);
    if (d->cone_outer == 0.0f) return clean;
    if (d->cone_outer < 0.0f) {
        JX_LOG_ERROR("features", "renderer local light: cone_outer % must be > 0 (0 = a point light); drawn as a point",
                     d->cone_outer);
        return false;
    }
    const f32 len = length3(d->direction);
    // Written as a negated comparison so that a NaN length is refused as well as a tiny one.
    if (!(len > 0.000001f)) {
        JX_LOG_ERROR("features", "renderer local light: a spot needs a non-zero direction; drawn as a point");
        return false;
    }
    f32 outer = d->cone_outer;
    // Past pi/2 the cosine turns clearly negative and could pull w to 0 or below, where it would
    // mark a point or a rectangle instead of a spot.
    if (outer > 1.5707964f) {
        JX_LOG_WARN("features", "renderer local light: cone_outer % past pi/2, clamped", outer);
        outer = 1.5707964f;
        clean = false;
    }
    f32 inner = d->cone_inner > 0.0f ? d->cone_inner : 0.0f;
    if (inner > outer) inner = outer;
    f32 a = cosf(inner) - cosf(outer);
    // Equal inner and outer angles make the difference 0; the floor keeps the divisions below
    // finite and leaves a very narrow falloff.
    if (a < 0.0001f) a = 0.0001f;
    // Dividing by a bakes the falloff into the record: w minus the axis length times the cosine of
    // the angle off the direction is 0 at inner and 1 at outer. For inner 0 and outer pi/3, a is
    // 0.5, the axis length is 2 and w is 2, giving 2 - 2 = 0 and 2 - 1 = 1.
    for (u32 i = 0; i < 3; i++) out->axis[i] = d->direction[i] / len / a;
    out->w = cosf(outer) / a + 1.0f;
    return clean;
}

// Packs the rectangle's frame into the same 48-byte layout under other meanings: position holds
// the right vector, radius the half width, color the up vector, intensity the half height, and
// axis the barn doors. On failure out is all zero.
bool local_rect_second_record(const RendererLocalLight *d, LocalLightGpu *out)
{
    memset(out, 0, sizeof *out);
    if (!(d->width > 0.0f) || !(d->height > 0.0f)) {
        JX_LOG_ERROR("features", "renderer local light: a rect needs size > 0 (got %, %); the light is not drawn",
                     d->width, d->height);
        return false;
    }
    // No length check here: local_rect_from_desc rejects a zero direction before it calls.
    const f32 len = length3(d->direction);
    f32 dir[3];
    for (u32 i = 0; i < 3; i++) dir[i] = d->direction[i] / len;
    // Removes the part of up that lies along the direction, so the caller's up need not be
    // perpendicular. Direction (0, 0, -1) with up (0, 1, 1) gives k = -1 and leaves (0, 1, 0).
    const f32 k = d->up[0] * dir[0] + d->up[1] * dir[1] + d->up[2] * dir[2];
    f32 up[3];
    for (u32 i = 0; i < 3; i++) up[i] = d->up[i] - k * dir[i];
    const f32 up_len = length3(up);
    // What remains is close to zero when up is parallel to the direction or is itself zero, and
    // normalising it would divide by that.
    if (!(up_len > 0.000001f)) {
        JX_LOG_ERROR("features",
                     "renderer local light: a rect's up must not be parallel to its direction; the light is not drawn");
        return false;
    }
    for (u32 i = 0; i < 3; i++) up[i] /= up_len;
    // Right is direction cross up. Both are unit length and perpendicular by now, so the result
    // needs no normalising; the example above gives (1, 0, 0).
    out->position[0] = dir[1] * up[2] - dir[2] * up[1];
    out->position[1] = dir[2] * up[0] - dir[0] * up[2];
    out->position[2] = dir[0] * up[1] - dir[1] * up[0];
    out->radius = d->width * 0.5f;
    memcpy(out->color, up, sizeof up);
    out->intensity = d->height * 0.5f;
    f32 angle = d->barn_door_angle < 0.0f ? 0.0f : d->barn_door_angle > 1.5707964f ? 1.5707964f : d->barn_door_angle;
    // Barn doors need both a length and an opening angle; otherwise both axis values stay 0 from
    // the memset.
    if (d->barn_door_length > 0.0f && angle > 0.0f) {
        out->axis[0] = cosf(angle);
        out->axis[1] = d->barn_door_length;
    }
    return true;
}

// The radius and the rectangle's shape are checked separately, so one call can log faults in both.
// Both records are written on all paths, and first->w stays 0 until cluster_lights_gpu_write_light
// derives it from the slot.
bool local_rect_from_desc(const RendererLocalLight *d, LocalLightGpu *first, LocalLightGpu *second)
{
    const bool radius_ok = first_record(d, first);
    const f32 len = length3(d->direction);
    bool ok = len > 0.000001f;
    if (!ok) {
        JX_LOG_ERROR("features", "renderer local light: a rect needs a non-zero direction; the light is not drawn");
        memset(second, 0, sizeof *second);
    } else {
        // A plain unit direction, unlike a spot's axis, which also carries the falloff scale.
        for (u32 i = 0; i < 3; i++) first->axis[i] = d->direction[i] / len;
        ok = local_rect_second_record(d, second);
    }
    // A caller that stores the records despite the failure then holds a light of zero radius.
    if (!ok) first->radius = 0.0f;
    return ok && radius_ok;
}

// ---- Light table. ----

void cluster_lights_gpu_write_light(ClusterLightsState *s, u32 slot, const LocalLightRecord *rec)
{
    // A null or disabled record uploads this zeroed element. The slot is blanked in place, so
    // other lights keep their indices.
    LocalLightGpu g{};
    if (rec && rec->enabled) {
        g = rec->first;
        // Scales the upload copy alone. The table keeps the unscaled intensity, so repeated scale
        // changes do not compound.
        g.intensity *= s->intensity_scale;
        if (rec->has_second) {
            // The second record sits max_lights elements after the first. With max_lights 64 and
            // slot 3, w is -68 and the record is element 67, which is -w - 1. Both halves stay
            // below 2^24 elements at the light limit, so the float holds the index exactly.
            g.w = -(f32)(s->max_lights + slot + 1);
            gpu_stream_buffer_write(&s->lights, s->max_lights + slot, &rec->second, 1);
            s->light_writes++;
        }
    }
    gpu_stream_buffer_write(&s->lights, slot, &g, 1);
    s->light_writes++;
}

static u32 slot_of(u64 handle) { return handle_slot(handle); }

u64 cluster_lights_gpu_add_light(ClusterLightsState *s, const LocalLightGpu *first, const LocalLightGpu *second)
{
    // A slot past max lights would have no room in the GPU buffers.
    if (s->table.count >= s->max_lights) {
        JX_LOG_ERROR("features", "renderer_create_local_light: % lights exist, max_lights is %; the light is dropped",
                     s->table.count, s->max_lights);
        return 0;
    }
    LocalLightRecord rec{};
    rec.first = *first;
    // The table stores 0 as a rectangle's w, which lets cluster_lights_gpu_update_rect_light
    // compare whole records with memcmp.
    rec.first.w = second ? 0.0f : first->w;
    if (second) rec.second = *second;
    rec.enabled = 1;
    rec.has_second = second ? 1 : 0;
    const u64 h = handle_array_insert(&s->table, rec);
    cluster_lights_gpu_write_light(s, slot_of(h), handle_array_get(&s->table, h));
    return h;
}

void cluster_lights_gpu_update_light(ClusterLightsState *s, u64 handle, const LocalLightGpu *first)
{
    // A handle the table does not accept yields null, and the update is dropped silently.
    LocalLightRecord *rec = handle_array_get(&s->table, handle);
    if (!rec) return;
    // Unchanged data costs no upload. The has_second test matters because a rectangle's stored
    // first record has w 0, just like a point's, so equal bytes alone would miss a change from
    // rectangle to point.
    if (!rec->has_second && memcmp(&rec->first, first, sizeof *first) == 0) return;
    rec->first = *first;
    memset(&rec->second, 0, sizeof rec->second);
    rec->has_second = 0;
    cluster_lights_gpu_write_light(s, slot_of(handle), rec);
}

void cluster_lights_gpu_update_rect_light(ClusterLightsState *s, u64 handle, const LocalLightGpu *first,
                                          const LocalLightGpu *second)
{
    LocalLightRecord *rec = handle_array_get(&s->table, handle);
    if (!rec) return;
    LocalLightGpu f = *first;
    // Cleared before comparing, since the stored copy has w 0 whatever the caller passed.
    f.w = 0.0f;
    if (rec->has_second && memcmp(&rec->first, &f, sizeof f) == 0 && memcmp(&rec->second, second, sizeof *second) == 0)
        return;
    rec->first = f;
    rec->second = *second;
    rec->has_second = 1;
    cluster_lights_gpu_write_light(s, slot_of(handle), rec);
}

void cluster_lights_gpu_set_enabled(ClusterLightsState *s, u64 handle, u32 enabled)
{
    LocalLightRecord *rec = handle_array_get(&s->table, handle);
    // Reduced to 0 or 1 so that two different non-zero arguments count as the same state.
    const u32 on = enabled ? 1 : 0;
    if (!rec || rec->enabled == on) return;
    rec->enabled = on;
    cluster_lights_gpu_write_light(s, slot_of(handle), rec);
}

void cluster_lights_gpu_set_intensity_scale(ClusterLightsState *s, f32 scale)
{
    if (scale == s->intensity_scale) return;
    s->intensity_scale = scale;
    // The items are packed and their order is not the slot order, so the GPU position comes from
    // item_slot.
    for (u32 d = 0; d < s->table.count; d++) cluster_lights_gpu_write_light(s, s->table.item_slot[d], &s->table.items[d]);
}

// ---- GPU system. ----

static void grid(ClusterLightsState *s)
{
    // Rounds up so a partial tile at the edge is still covered: with 32-pixel tiles, 1080 rows
    // give 34 tiles, not 33.
    s->tiles_x = (s->render_width + s->tile_size - 1) / s->tile_size;
    s->tiles_y = (s->render_height + s->tile_size - 1) / s->tile_size;
    // A zero render size still yields one tile, so the buffers never get a size of zero from it.
    if (!s->tiles_x) s->tiles_x = 1;
    if (!s->tiles_y) s->tiles_y = 1;
    s->cluster_count = s->tiles_x * s->tiles_y * s->slices;
    s->words_per_view = cluster_words_per_view(s->cluster_count, s->max_lights);
}

// Makes the bitmask and tile stats for the current grid; false (and no buffers) when the
// bitmask would not fit.
static u64 bitmask_limit(const ClusterLightsState *s)
{
    // A limit set in the state takes precedence over the device's. cluster_lights_gpu_init reads
    // it without setting it, so it must be zero or chosen before that call.
    const u64 device = s->bitmask_limit ? s->bitmask_limit : gpu_max_resource_size();
    return device && device < 0xFFFFFFFFull ? device : 0xFFFFFFFFull;
}

static void log_oversized(const ClusterLightsState *s, u32 words_per_view)
{
    JX_LOG_ERROR("rendering", "cluster lights gpu: bitmask of % bytes exceeds %; not added",
                 (u64)s->view_count * words_per_view * 4, bitmask_limit(s));
}

static bool make_grid_buffers(ClusterLightsState *s, u32 words_per_view)
{
    // Overwrites both buffer handles on success and touches neither on failure. A caller that
    // already owns buffers has to destroy them first, as cluster_lights_gpu_resize does.
    const u64 bytes = cluster_bitmask_bytes(s->view_count, words_per_view, bitmask_limit(s));
    if (!bytes) {
        log_oversized(s, words_per_view);
        return false;
    }
    s->bitmask = fx_storage_buffer("cluster bitmask buffer", (u32)bytes, 4, nullptr);
    s->tile_stats = fx_storage_buffer("cluster tile stats", s->tiles_x * s->tiles_y * 4, 4, nullptr);
    return true;
}

bool cluster_lights_gpu_init(ClusterLightsState *s, const ClusterLightsGpuDesc *d)
{
    JX_ASSERTF(d->max_lights <= CLUSTER_GPU_MAX_LIGHTS_LIMIT,
               "assert triggered: cluster_lights_gpu_init: max_lights above CLUSTER_GPU_MAX_LIGHTS_LIMIT");
    JX_ASSERTF(d->depth_slices <= CLUSTER_GPU_MAX_Z_SLICES,
               "assert triggered: cluster_lights_gpu_init: z_slices above CLUSTER_GPU_MAX_Z_SLICES");
    s->allocator = d->allocator;
    s->max_lights = d->max_lights ? d->max_lights : 64;
    s->tile_size = d->tile_size ? d->tile_size : 32;
    s->slices = d->depth_slices ? d->depth_slices : 16;
    s->cluster_far = d->cluster_far > 0.0f ? d->cluster_far : 1000.0f;
    s->view_count = d->view_count ? d->view_count : 1;
    s->grid_scale = d->grid_scale;
    s->intensity_scale = 1.0f;
    s->render_width = d->render_width;
    s->render_height = d->render_height;
    grid(s);
    // Leaves before the table, stream buffer and pipelines exist. cluster_lights_gpu_destroy tests
    // each resource before releasing it, so it copes with this state if the struct started zeroed.
    if (!make_grid_buffers(s, s->words_per_view)) return false;

    handle_array_init(&s->table, d->allocator, s->max_lights, 0);
    GpuStreamBufferDesc sd{};
    sd.type = GPU_BUFFER_STORAGE;
    sd.stride = sizeof(LocalLightGpu);
    // The first half is indexed by slot, the second half holds the rectangles' second records at
    // max_lights + slot.
    sd.count = 2 * s->max_lights;
    sd.allocator = d->allocator;
    sd.label = "cluster light buffer";
    gpu_stream_buffer_create(&s->lights, &sd);
    s->bounds = fx_storage_buffer("cluster light bounds", 16 * s->max_lights, 16, nullptr);
    static const u32 k_range[4] = {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0};
    s->depth_range = fx_storage_buffer("cluster depth range", sizeof k_range, 4, k_range);

    s->bounds_pipeline = fx_make_compute("cluster_light_bounds");
    s->assign_pipeline = fx_make_compute("cluster_assign");
    s->depth_range_pipeline = fx_make_compute("cluster_depth_range");
    if (s->view_count > 1) {
        const GpuComputePipelineDesc *b = renderer_builtin_compute_pipeline("cluster_depth_range");
        // Selects the multiview variant on a copy, leaving the built-in description unchanged.
        // Without that variant init still succeeds, and cluster_lights_gpu_depth_range returns
        // early for layered depth.
        GpuComputePipelineDesc c{};
        if (b) c = *b;
        if (b && gpu_compute_desc_select_multiview(&c, 1)) {
            s->depth_range_layered = gpu_make_compute_pipeline(&c);
        } else {
            JX_LOG_ERROR("rendering",
                         "cluster lights gpu: cluster_depth_range has no layered twin; stereo slices stay unfitted");
        }
    }
    // No depth has been measured yet, so there is no half to read; the first measurement goes to
    // half 0.
    s->read_half = -1;
    s->write_half = 0;
    JX_LOG_INFO("rendering", "cluster lights gpu: %x%x% grid (% clusters)", s->tiles_x, s->tiles_y, s->slices,
                s->cluster_count);
    return true;
}

static void destroy_buffer(GpuBuffer *b)
{
    if (b->id) gpu_destroy_buffer(*b);
    *b = GpuBuffer{0};
}

static void destroy_compute(GpuComputePipeline *p)
{
    if (p->id) gpu_destroy_compute_pipeline(*p);
    *p = GpuComputePipeline{0};
}

void cluster_lights_gpu_destroy(ClusterLightsState *s)
{
    // page_state tells whether the stream buffer was created, as a failed init stops before that.
    if (s->lights.page_state) gpu_stream_buffer_destroy(&s->lights);
    memset(&s->lights, 0, sizeof s->lights);
    destroy_buffer(&s->bounds);
    destroy_buffer(&s->bitmask);
    destroy_buffer(&s->tile_stats);
    destroy_buffer(&s->depth_range);
    destroy_compute(&s->bounds_pipeline);
    destroy_compute(&s->assign_pipeline);
    destroy_compute(&s->depth_range_pipeline);
    destroy_compute(&s->depth_range_layered);
    // The table's storage is one block, returned to the allocator it came from. An allocator with
    // no free function is left to reclaim it in its own way.
    if (s->table.block && s->allocator && s->allocator->free) s->allocator->free(s->allocator->user, s->table.block);
    s->table.block = nullptr;
}

bool cluster_lights_gpu_resize(ClusterLightsState *s, u32 width, u32 height, f32 grid_scale)
{
    const u32 old_x = s->tiles_x, old_y = s->tiles_y;
    s->render_width = width;
    s->render_height = height;
    s->grid_scale = grid_scale;
    // grid() overwrites these four values, and they are put back if the new bitmask does not fit.
    const u32 tx = s->tiles_x, ty = s->tiles_y, clusters = s->cluster_count, words = s->words_per_view;
    grid(s);
    // A size change within the same tile counts needs no new buffers: 1920 x 1080 to 1910 x 1075
    // stays at 60 x 34. While oversized, the kept grid can equal the new one, yet the flag must
    // still be cleared, so that case goes on.
    if (s->tiles_x == old_x && s->tiles_y == old_y && !s->oversized) return false;
    const u64 bytes = cluster_bitmask_bytes(s->view_count, s->words_per_view, bitmask_limit(s));
    if (!bytes) {
        // Keep the old buffers and grid; the passes stop until a size fits.
        log_oversized(s, s->words_per_view);
        // The old buffers match the old grid, so the two are restored together; render size and
        // grid scale keep their new values.
        s->tiles_x = tx, s->tiles_y = ty, s->cluster_count = clusters, s->words_per_view = words;
        s->oversized = 1;
        return false;
    }
    s->oversized = 0;
    // Released before make_grid_buffers overwrites the handles. The size was checked above against
    // the same limit, so the old buffers go only once the new ones are known to fit.
    destroy_buffer(&s->bitmask);
    destroy_buffer(&s->tile_stats);
    make_grid_buffers(s, s->words_per_view);
    JX_LOG_INFO("rendering", "cluster lights resized: %x%x% grid (% clusters)", s->tiles_x, s->tiles_y, s->slices,
                s->cluster_count);
    return true;
}

void cluster_lights_uniforms(const ClusterLightsState *s, ClustersBlock *out)
{
    // The near plane and clustered far are those of the last cluster_lights_gpu_dispatch_view, so
    // fill the block after it. The LTC indices are not written here.
    out->tiles_x = s->tiles_x;
    out->tiles_y = s->tiles_y;
    out->slices = s->slices;
    out->near_plane = s->near_plane;
    out->clustered_far = s->clustered_far;
    out->render_width = s->render_width;
    out->render_height = s->render_height;
    // Covers slots up to the high water mark rather than live lights, because a bit's position is
    // its slot: a mark of 33 needs 2 words.
    out->words_per_cluster = s->oversized ? 0 : (s->table.slot_high_water + 31) / 32;
    out->grid_scale = s->grid_scale;
    out->words_per_view = s->oversized ? 0 : s->words_per_view;
}

void cluster_lights_fill_assign(const ClusterLightsState *s, const Camera *camera, u32 view, i32 read_half,
                                ClusterAssignParams *p)
{
    memset(p, 0, sizeof *p);
    memcpy(p->view, &camera->view, sizeof p->view);
    f32 t[4];
    camera_frustum_tangents(camera, camera->aspect, t);
    const f32 n = camera->near_plane, f = camera->far_plane;
    // Bit 0 of the corner index picks the x tangent and bit 1 the y tangent. Scaling by the plane
    // distance gives view-space corners, with z negative because the camera looks down -z.
    const f32 xs[4] = {t[0], t[1], t[0], t[1]}, ys[4] = {t[2], t[2], t[3], t[3]};
    for (u32 i = 0; i < 4; i++) {
        p->near_corners[i][0] = xs[i] * n, p->near_corners[i][1] = ys[i] * n, p->near_corners[i][2] = -n;
        p->far_corners[i][0] = xs[i] * f, p->far_corners[i][1] = ys[i] * f, p->far_corners[i][2] = -f;
    }
    p->tiles_x = s->tiles_x;
    p->tiles_y = s->tiles_y;
    p->slices = s->slices;
    p->light_count = s->table.slot_high_water;
    p->near_plane = n;
    p->far_plane = f;
    p->words_per_cluster = (s->table.slot_high_water + 31) / 32;
    // The same minimum as in cluster_lights_gpu_dispatch_view. The two must agree, or lit pixels
    // would look up different slices than the assignment filled.
    const f32 cf = s->cluster_far < f ? s->cluster_far : f;
    cluster_slice_scale_bias(n, cf, s->slices, &p->slice_scale, &p->slice_bias);
    p->clustered_far = cf;
    p->read_half = read_half;
    // An offset in words: with 130562 words per view, view 1 starts at word 130562.
    p->base = view * s->words_per_view;
}

void cluster_lights_gpu_dispatch_view(ClusterLightsState *s, const Camera *camera, u32 view)
{
    JX_ASSERTF(view < s->view_count, "assert triggered: cluster_lights_gpu_dispatch_view: view past the system's view_count");
    // Stored before the early returns, so cluster_lights_uniforms sees the current camera even
    // when no pass runs.
    s->near_plane = camera->near_plane;
    s->far_plane = camera->far_plane;
    s->clustered_far = s->cluster_far < s->far_plane ? s->cluster_far : s->far_plane;
    // A measured range serves one dispatch. Clearing it at once means a second call without a new
    // cluster_lights_gpu_depth_range passes -1.
    const i32 read_half = s->read_half;
    s->read_half = -1;
    if (!s->table.slot_high_water || s->oversized) return;
    // Pending light writes have to reach the GPU buffer before it is bound. This comes ahead of
    // the pipeline check, so they go out even while the pipelines are not ready.
    gpu_stream_buffer_flush(&s->lights);
    if (!fx_compute_ready(s->bounds_pipeline) || !fx_compute_ready(s->assign_pipeline)) return;
    const GpuBuffer lights = gpu_stream_buffer_gpu_buffer(&s->lights);

    // The bounds depend on this view's matrix and share one buffer between views, so they are
    // computed again before each view's assignment.
    ClusterLightBoundsParams bp{};
    memcpy(bp.view, &camera->view, sizeof bp.view);
    bp.light_count = s->table.slot_high_water;
    gpu_buffer_barrier(s->bounds, GPU_USAGE_STORAGE_WRITE);
    gpu_apply_compute_pipeline(s->bounds_pipeline);
    GpuComputeBindings b{};
    b.srv_buffer_count = 1;
    b.srv_buffers[0] = lights;
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->bounds;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &bp, sizeof bp);
    // One group per 64 slots, rounded up: 65 slots take 2 groups.
    gpu_dispatch((bp.light_count + 63) / 64, 1, 1);
    // The assignment reads these bounds, so the writes must be finished and visible first.
    gpu_buffer_barrier(s->bounds, GPU_USAGE_SHADER_READ);

    ClusterAssignParams ap;
    cluster_lights_fill_assign(s, camera, view, read_half, &ap);
    s->assign_passes++;
    // last_assign has room for two views; later ones are dispatched but not recorded.
    if (view < 2) s->last_assign[view] = ap;
    gpu_apply_compute_pipeline(s->assign_pipeline);
    gpu_buffer_barrier(s->depth_range, GPU_USAGE_SHADER_READ);
    GpuComputeBindings a{};
    a.srv_buffer_count = 3;
    a.srv_buffers[0] = lights;
    a.srv_buffers[1] = s->bounds;
    a.srv_buffers[2] = s->depth_range;
    a.uav_buffer_count = 2;
    a.uav_buffers[0] = s->bitmask;
    a.uav_buffers[1] = s->tile_stats;
    gpu_apply_compute_bindings(&a);
    gpu_apply_compute_uniforms(0, &ap, sizeof ap);
    gpu_dispatch(s->tiles_x, s->tiles_y, 1);
    gpu_buffer_barrier(s->bitmask, GPU_USAGE_SHADER_READ);
}

void cluster_lights_gpu_depth_range(ClusterLightsState *s, const Camera *camera, GpuTexture depth)
{
    if (!camera || !depth.id || !s->table.slot_high_water) return;
    GpuTextureInfo info{};
    if (!gpu_get_texture_info(depth, &info) || !info.width) return;
    // Depth with several layers needs the layered variant, which init makes only for more than one
    // view.
    const GpuComputePipeline p = info.layer_count > 1 ? s->depth_range_layered : s->depth_range_pipeline;
    if (!fx_compute_ready(p)) return;
    ClusterDepthRangeParams dp{};
    dp.width = info.width;
    dp.height = info.height;
    dp.near_plane = camera->near_plane;
    dp.far_plane = camera->far_plane;
    dp.write_half = (u32)s->write_half;
    gpu_buffer_barrier(s->depth_range, GPU_USAGE_STORAGE_WRITE);
    gpu_apply_compute_pipeline(p);
    GpuComputeBindings b{};
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->depth_range;
    b.texture_count = 1;
    b.textures[0] = depth;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &dp, sizeof dp);
    // One group per 64 x 64 pixels and layer: 1920 x 1080 takes 30 x 17 groups.
    gpu_dispatch((dp.width + 63) / 64, (dp.height + 63) / 64, info.layer_count ? info.layer_count : 1);
    gpu_buffer_barrier(s->depth_range, GPU_USAGE_SHADER_READ);
    // The next dispatch reads the half just written while the next measurement goes to the other.
    // The early returns above skip this swap, so an unmeasured half is not offered for reading.
    s->read_half = s->write_half;
    s->write_half ^= 1;
}

GpuBuffer cluster_lights_gpu_light_buffer(ClusterLightsState *s) { return gpu_stream_buffer_gpu_buffer(&s->lights); }

// Fetch this again after cluster_lights_gpu_resize returns true, as the old buffer is destroyed
// then.
GpuBuffer cluster_lights_gpu_get_bitmask(ClusterLightsState *s) { return s->bitmask; }

// ---- LTC tables. ----

f32 half_to_float(u16 h)
{
    const u32 sign = (u32)(h >> 15) << 31;
    const u32 exp = (h >> 10) & 31, man = h & 1023;
    u32 bits;
    if (exp == 0) {
        if (!man) {
            // Keeps the sign of negative zero.
            bits = sign;
        } else {
            // Subnormal: value = man x 2^-24.
            f32 v = (f32)man * (1.0f / 16777216.0f);
            memcpy(&bits, &v, 4);
            bits |= sign;
        }
    } else if (exp == 31) {
        // Infinity and NaN: a full exponent, with the mantissa bits carried over so NaN stays NaN.
        bits = sign | 0x7F800000u | (man << 13);
    } else {
        // 112 is the difference of the exponent biases, 127 - 15. For 0x3E00 the exponent 15
        // becomes 127 and the mantissa 512 becomes 0x400000, giving 1.5.
        bits = sign | ((exp + 112) << 23) | (man << 13);
    }
    f32 out;
    memcpy(&out, &bits, 4);
    return out;
}

#include "engine/rendering/ltc_tables.inc"
