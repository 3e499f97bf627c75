// The auto exposure's GPU half: its buffers, pipeline pairs, metering record and readback.
#include "engine/rendering/auto_exposure.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// Meters the HDR colour on the GPU and keeps the adapted exposure in a four-word state buffer that
// the CPU polls for later. Init makes the buffers and the current path's two pipelines; each
// recorded frame then fills one uniform record, dispatches the metering pass into bins or tiles,
// and dispatches a reduce that folds them into the state buffer. A reset flag, raised at init and
// on a path change, reaches the shaders through that record and is cleared only once a pass has
// been recorded. At most one readback is in flight, and collecting it allows the next. The table
// is indexed by path, then by metering or reduce.
static const char *const k_pair_names[2][2] = {{"exposure_average", "exposure_average_reduce"},
                                               {"exposure_histogram", "exposure_histogram_reduce"}};

void auto_exposure_defaults(AutoExposureParams *p)
{
    p->limit_min_ev = -1.0f;
    p->limit_max_ev = 16.0f;
    p->compensation_ev = 0.0f;
    p->speed_dark_to_light = 3.0f;
    p->speed_light_to_dark = 1.0f;
    p->percentile_low = 0.4f;
    p->percentile_high = 0.9f;
    p->metering = AUTO_EXPOSURE_METER_CENTER;
}

// Division rounded up, so a partial block still counts; b must not be zero.
static u32 ceil_div(u32 a, u32 b) { return (a + b - 1) / b; }

// The dimensions are halved first and then split into groups of 8, rounding up both times. 1920 x
// 1080 gives 960 / 8 = 120 across and 540 / 8 = 67.5, so 68 down.
void auto_exposure_tiles(u32 width, u32 height, u32 *across, u32 *down)
{
    *across = ceil_div(ceil_div(width, 2), 8);
    *down = ceil_div(ceil_div(height, 2), 8);
}

void auto_exposure_meter_record(const AutoExposureState *s, u32 width, u32 height, f32 exposure, f32 elapsed,
                                ExposureMeterRecord *out)
{
    const AutoExposureParams &p = s->params;
    // Zero layers count as one, which keeps the tile count above zero and the layer weight finite.
    const u32 layers = s->layers ? s->layers : 1;
    u32 across, down;
    auto_exposure_tiles(width, height, &across, &down);
    const f32 range = p.limit_max_ev - p.limit_min_ev;
    // Equal or inverted limits would otherwise give a zero or negative divisor for the scale and
    // bias below.
    const f32 safe_range = range > 1e-05f ? range : 1e-05f;
    *out = ExposureMeterRecord{};
    out->width = (f32)width;
    out->height = (f32)height;
    out->inv_exposure = 1.0f / (exposure > 1e-30f ? exposure : 1e-30f);
    out->elapsed = elapsed;
    out->limit_min_ev = p.limit_min_ev;
    out->limit_max_ev = p.limit_max_ev;
    out->compensation_ev = p.compensation_ev;
    out->speed_dark_to_light = p.speed_dark_to_light;
    out->speed_light_to_dark = p.speed_light_to_dark;
    // With limits of -1 and 16 the range is 17, so scale and bias are both 1/17: EV -1 maps to 0,
    // 7.5 to 0.5 and 16 to 1.
    out->ev_scale = 1.0f / safe_range;
    out->ev_bias = -p.limit_min_ev / safe_range;
    out->percentile_low = p.percentile_low;
    out->percentile_high = p.percentile_high;
    out->metering = p.metering;
    out->reset = s->reset ? 1u : 0u;
    out->tile_groups_x = across;
    out->tiles_per_layer = across * down;
    out->tile_count = layers * across * down;
    // The weights of all layers add up to 2048 however many there are; two layers get 1024 each.
    out->layer_weight = 2048.0f / (f32)layers;
}

// Each half is made only while its id is zero, so repeated calls are cheap and a half that failed
// earlier is tried again.
void auto_exposure_make_pair(AutoExposureState *s, u32 path)
{
    ExposurePipelinePair &pair = s->pairs[path];
    const char *meter = k_pair_names[path][0];
    const GpuComputePipelineDesc *b = renderer_builtin_compute_pipeline(meter);
    if (!pair.meter.id && b) {
        // Work on a copy, because choosing the multiview variant changes the descriptor and the
        // built-in one is shared.
        GpuComputePipelineDesc d = *b;
        if (s->layers > 1 && !gpu_compute_desc_select_multiview(&d, 1))
            JX_LOG_ERROR("rendering", "auto exposure: % has no layered twin", meter);
        pair.meter = gpu_make_compute_pipeline(&d);
    }
    // The reduce needs no layered variant: it runs as a single group over the results of all
    // layers.
    if (!pair.reduce.id) pair.reduce = fx_make_compute(k_pair_names[path][1]);
}

// The zeros live in scratch memory, so the scope may end only after the buffer has been made from
// them.
static GpuBuffer zeroed_buffer(const char *label, u32 size, u32 stride, b32 readback)
{
    TempScope t = temp_scope_begin(scratch_arena(nullptr));
    void *zeros = arena_alloc(t.arena, size, 16, 1);
    GpuBufferDesc d{};
    d.type = GPU_BUFFER_STORAGE;
    d.usage = GPU_BUFFER_GPU_WRITE;
    d.size = size;
    d.stride = stride;
    d.data = zeros;
    d.allow_readback = readback;
    d.label = label;
    const GpuBuffer b = gpu_make_buffer(&d);
    temp_scope_end(t);
    return b;
}

bool auto_exposure_init(AutoExposureState *s, u32 layers)
{
    s->path = EXPOSURE_PATH_HISTOGRAM;
    s->reset = 1;
    s->layers = layers > 1 ? layers : 1;
    // 16 bytes are the four words auto_exposure_collect reads back; the histogram's 512 bytes are
    // 128 bins of 4.
    s->state = zeroed_buffer("auto exposure state", 16, 4, 1);
    s->histogram = zeroed_buffer("auto exposure histogram", 512, 4, 0);
    if (!s->state.id || !s->histogram.id) return false;
    auto_exposure_make_pair(s, s->path);
    // Mirrors the current path's pair, so it has to be refreshed wherever the path changes.
    s->required[0] = s->pairs[s->path].meter;
    s->required[1] = s->pairs[s->path].reduce;
    return true;
}

// The path indexes the pairs, so it must be 0 or 1. The old path's pair is kept, and switching
// back makes nothing new.
bool auto_exposure_set_path(AutoExposureState *s, u32 path)
{
    if (path == s->path) return false;
    s->path = path;
    s->reset = 1;
    auto_exposure_make_pair(s, path);
    s->required[0] = s->pairs[path].meter;
    s->required[1] = s->pairs[path].reduce;
    return true;
}

// Grows only: a larger buffer from an earlier resolution is reused, and old contents are not
// carried over. A failed creation leaves the capacity at 0, so the next call tries again.
static bool ensure_tiles(AutoExposureState *s, u32 count)
{
    if (s->tiles.id && s->tile_capacity >= count) return true;
    if (s->tiles.id) gpu_destroy_buffer(s->tiles);
    s->tiles = fx_storage_buffer("auto exposure tiles", (u64)count * 8, 8, nullptr);
    s->tile_capacity = s->tiles.id ? count : 0;
    return s->tiles.id != 0;
}

static void dispatch(GpuComputePipeline p, const GpuComputeBindings *b, const ExposureMeterRecord *rec, u32 x, u32 y,
                     u32 z)
{
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_bindings(b);
    gpu_apply_compute_uniforms(0, rec, sizeof *rec);
    gpu_dispatch(x, y, z);
}

// A metering pass writes `out` from the colour.
static GpuComputeBindings meter_bindings(GpuBuffer out, GpuTexture color)
{
    GpuComputeBindings b{};
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = out;
    b.texture_count = 1;
    b.textures[0] = color;
    return b;
}

void auto_exposure_record(AutoExposureState *s, GpuTexture color, u32 width, u32 height, f32 exposure, f32 time)
{
    f32 elapsed = 0.0f;
    // The first call, and a clock that steps backwards, count as no time passed.
    if (s->has_last_time) elapsed = time - s->last_time > 0.0f ? time - s->last_time : 0.0f;
    s->last_time = time;
    s->has_last_time = 1;
    const ExposurePipelinePair &pair = s->pairs[s->path];
    // The time was already stored above, so skipped frames do not pile up into one long step, and
    // a pending reset stays set for the next pass that does run.
    if (!width || !height || !color.id || !fx_compute_ready(pair.meter) || !fx_compute_ready(pair.reduce)) return;

    ExposureMeterRecord &rec = s->record;
    auto_exposure_meter_record(s, width, height, exposure, elapsed, &rec);
    if (s->path == EXPOSURE_PATH_HISTOGRAM) {
        const GpuComputeBindings m = meter_bindings(s->histogram, color);
        gpu_buffer_barrier(s->histogram, GPU_USAGE_STORAGE_WRITE);
        // A histogram group covers 32 x 16 pixels: 1920 x 1080 needs 60 x 68 groups per layer.
        dispatch(pair.meter, &m, &rec, ceil_div(ceil_div(width, 2), 16), ceil_div(ceil_div(height, 2), 8), s->layers);
        // The reduce binds the same bins for writing, so this barrier orders it after the metering
        // writes.
        gpu_buffer_barrier(s->histogram, GPU_USAGE_STORAGE_WRITE);
        GpuComputeBindings rd{};
        rd.uav_buffer_count = 2;
        rd.uav_buffers[0] = s->histogram;
        rd.uav_buffers[1] = s->state;
        dispatch(pair.reduce, &rd, &rec, 1, 1, 1);
    } else {
        if (!ensure_tiles(s, rec.tile_count)) return;
        const GpuComputeBindings m = meter_bindings(s->tiles, color);
        gpu_buffer_barrier(s->tiles, GPU_USAGE_STORAGE_WRITE);
        // One group per tile; the division recovers the tiles down, as in 8160 / 120 = 68.
        dispatch(pair.meter, &m, &rec, rec.tile_groups_x, rec.tiles_per_layer / rec.tile_groups_x, s->layers);
        gpu_buffer_barrier(s->tiles, GPU_USAGE_SHADER_READ);
        GpuComputeBindings rd{};
        rd.srv_buffer_count = 1;
        rd.srv_buffers[0] = s->tiles;
        rd.uav_buffer_count = 1;
        rd.uav_buffers[0] = s->state;
        gpu_buffer_barrier(s->state, GPU_USAGE_STORAGE_WRITE);
        dispatch(pair.reduce, &rd, &rec, 1, 1, 1);
    }
    gpu_buffer_barrier(s->state, GPU_USAGE_SHADER_READ);
    s->reset = 0;
    s->meter_frames++;
    // While a read is pending, newer results stay on the GPU and no second read is queued.
    if (!s->readback_pending) {
        gpu_queue_buffer_read(s->state);
        s->readback_pending = 1;
    }
}

bool auto_exposure_collect(AutoExposureState *s, f32 *ev100)
{
    if (!s->readback_pending) return false;
    u32 words[4];
    // Not arrived yet: the flag stays set and ev100 is left untouched, so the caller just polls
    // again.
    if (!gpu_get_buffer_read(s->state, 0, words, sizeof words)) return false;
    s->readback_pending = 0;
    // The words are raw bits, and word 1 holds the EV100 as a float.
    memcpy(ev100, &words[1], sizeof *ev100);
    return true;
}

// The id checks let this run on a state whose init failed halfway, and the final clear makes a
// second call do nothing.
void auto_exposure_destroy(AutoExposureState *s)
{
    if (s->state.id) gpu_destroy_buffer(s->state);
    if (s->histogram.id) gpu_destroy_buffer(s->histogram);
    if (s->tiles.id) gpu_destroy_buffer(s->tiles);
    for (ExposurePipelinePair &p : s->pairs) {
        if (p.meter.id) gpu_destroy_compute_pipeline(p.meter);
        if (p.reduce.id) gpu_destroy_compute_pipeline(p.reduce);
    }
    memset(s, 0, sizeof *s);
}
