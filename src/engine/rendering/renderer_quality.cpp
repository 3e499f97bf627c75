// renderer_quality.cpp: the quality level, its setters and the dynamic controller.
#include "engine/rendering/renderer_quality.h"

#include "engine/assets/assets.h"
#include "engine/perf_stats.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_prepare.h"
#include "engine/rendering/renderer_sample_count.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "entrypoint/jx_engine.h"
#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <math.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string.h>

// Chooses the renderer's quality level and keeps moving it so that frames fit a time budget. Once
// a frame, renderer_quality_step takes a sample and passes it to the controller, which only does
// arithmetic on its own state and answers with a RESULT_ code; the step then logs the change and
// applies it to the renderer. While no level is set, the step takes one from the adapter instead.
// The controller's level may go below 0 on a CPU device; the renderer holds that as level 0 plus
// quality_cpu_step. A level set by the app restarts a dynamic controller from there.
static const f32 k_default_cost[4] = {1.34f, 1.89f, 1.39f, 1.0f};
// A CPU device's steps below "low": four samples to one, then 3/4 and 1/2 of the render size.
static const f32 k_default_cpu_cost[QUALITY_CPU_STEPS] = {1.5f, 1.5f, 1.6f};
// Indexed by -level - 1, as cpu_cost is: level -1 is entry 0 and level -3 is entry 2.
static const char *const k_cpu_step_names[QUALITY_CPU_STEPS] = {"low, 1 sample", "low, 3/4 size", "low, 1/2 size"};

// A CPU device draws a few frames a second while a GPU draws dozens, so its windows are measured
// in time: a few steps to settle, then 2 s holding 8 frames or more. On a busy machine its
// frames take seconds without being a hitch.
static const u32 k_settle_steps = 10, k_cpu_settle_steps = 3;
static const u32 k_cpu_calibrate_samples = 8;
static const f64 k_cpu_calibrate_ms = 2000.0;
// A frame interval above its cap counts as a disturbance and throws the whole window away, while a
// GPU time at or above its cap below only loses that one sample.
static const f32 k_interval_cap_ms = 250.0f, k_cpu_interval_cap_ms = 10000.0f;
static const f32 k_gpu_cap_ms = 1000.0f, k_cpu_gpu_cap_ms = 10000.0f;
static const f32 k_cpu_budget_ms = 1000.0f / 30.0f;

// What quality_controller_update tells its caller. With DOWN and UP the controller's level has
// already moved and the renderer must be made to follow; REPORT leaves the level alone but has set
// a reason that may be worth logging.
enum : u32 {
    RESULT_NONE = 0,
    RESULT_REPORT = 1,
    RESULT_DOWN = 2,
    RESULT_UP = 3,
};

// ---- Controller. ----

void quality_controller_init(RendererQualityController *c, f32 budget_ms)
{
    memset(c, 0, sizeof *c);
    // RENDERER_QUALITY_COUNT stands for "none" in level, ceiling and step_down_source alike, and a
    // negative dispatch_average means that no frame has been counted yet.
    c->level = RENDERER_QUALITY_COUNT;
    c->ceiling = RENDERER_QUALITY_COUNT;
    c->budget = budget_ms;
    memcpy(c->cost, k_default_cost, sizeof c->cost);
    c->step_down_source = RENDERER_QUALITY_COUNT;
    c->dispatch_average = -1.0f;
    c->reason = "start";
    memcpy(c->cpu_cost, k_default_cpu_cost, sizeof c->cpu_cost);
}

// Sets the lowest level and the budget but not the level, so a caller that wants to start at the
// floor sets it afterwards. A CPU device's budget is raised to at least 33.3 ms: 16.7 becomes
// 33.3, while 50 stays 50.
void quality_controller_set_device(RendererQualityController *c, u32 cpu_device, f32 budget_ms)
{
    c->cpu_device = cpu_device ? 1 : 0;
    c->floor = cpu_device ? -(i32)QUALITY_CPU_STEPS : 0;
    c->budget = cpu_device && budget_ms < k_cpu_budget_ms ? k_cpu_budget_ms : budget_ms;
}

const char *quality_controller_level_name(i32 level)
{
    if (level < 0 && level >= -(i32)QUALITY_CPU_STEPS) return k_cpu_step_names[-level - 1];
    return renderer_quality_name((u32)level);
}

// cost of level: how much slower level + 1 is than level.
static f32 *cost_at(RendererQualityController *c, i32 level)
{
    // Returned as a pointer because calibration overwrites the defaults with measured ratios. For
    // level -1 it is cpu_cost[0], the price of going from one sample back to plain "low".
    return level >= 0 ? &c->cost[level] : &c->cpu_cost[-level - 1];
}

// Restarts calibration at the given level. The learned costs, the display size, the floor and the
// budget are kept, since a new level does not make them wrong.
void quality_controller_reset(RendererQualityController *c, i32 level, f64 now, const char *reason)
{
    c->level = level;
    c->reason = reason;
    c->change_time = now;
    c->ceiling = RENDERER_QUALITY_COUNT;
    c->phase = 0;
    c->step_down_source = RENDERER_QUALITY_COUNT;
    c->recheck_pending = 0;
    c->steps_since_change = 0;
    c->dispatch_average = -1.0f;
    c->strikes = 0;
    c->sample_count = 0;
}

// The p-th value of the first n samples, sorted into the scratch by insertion.
static f32 percentile_sorted(const f32 *sorted, u32 n, f32 p)
{
    // The index is cut down to a whole number: of 8 samples, 0.5 gives sorted[4] and 0.9 gives
    // sorted[7]. There must be at least one sample.
    u32 i = (u32)((f32)n * p);
    return sorted[i < n - 1 ? i : n - 1];
}

// Leaves the input in its order of arrival. The controller has a single scratch, so a percentile
// must be read before the next sort replaces it.
static void sort_into(f32 *out, const f32 *in, u32 n)
{
    for (u32 i = 0; i < n; i++) {
        f32 v = in[i];
        u32 j = i;
        for (; j > 0 && out[j - 1] > v; j--) out[j] = out[j - 1];
        out[j] = v;
    }
}

// Keeps one odd measurement from making a level look free or out of reach: a ratio of 0.8 is
// stored as 1.05 and one of 9 as 4.
static f32 clamp_cost(f32 v) { return v < 1.05f ? 1.05f : v > 4.0f ? 4.0f : v; }

// The bookkeeping every change shares.
static void note_change(RendererQualityController *c, f64 now)
{
    c->change_time = now;
    c->steps_since_change = 0;
    c->dispatch_average = -1.0f;
    c->strikes = 0;
}

// The source is the level being left, or RENDERER_QUALITY_COUNT when its median should not be used
// to learn a cost. The phase is 0 to calibrate the lower level, or 2 to go straight to watching
// it.
static u32 step_down(RendererQualityController *c, f64 now, const char *reason, i32 source, f32 median, u32 phase)
{
    c->level--;
    c->reason = reason;
    c->step_down_source = source;
    c->step_down_median = median;
    c->phase = phase;
    note_change(c, now);
    return RESULT_DOWN;
}

// Enters phase 1, probation: the next full window is compared with this median, and the new level
// is kept only if it fits.
static u32 step_up(RendererQualityController *c, f64 now, const char *reason, f32 median)
{
    c->level++;
    c->reason = reason;
    c->probe_reference = median;
    c->phase = 1;
    note_change(c, now);
    return RESULT_UP;
}

// Judges a full window in phase 0 (calibrating) or phase 1 (probation). It learns the cost between
// two levels where both were measured, then steps down, steps up, or settles into phase 2, the
// watch.
static u32 quality_calibrate(RendererQualityController *c, f64 now)
{
    u32 n = c->sample_count;
    sort_into(c->sort_scratch, c->gpu_samples, n);
    f32 p10 = percentile_sorted(c->sort_scratch, n, 0.1f), p50 = percentile_sorted(c->sort_scratch, n, 0.5f),
        p90 = percentile_sorted(c->sort_scratch, n, 0.9f);
    // Cleared before any return, so whatever the outcome the next decision rests on new samples.
    c->sample_count = 0;
    // Calibration aims at nine tenths of the budget while the watch allows all of it. The gap
    // keeps a level that has just passed from failing on a small rise.
    const f32 t = 0.9f * c->budget;
    // A busy CPU device's windows are noisy; one whose fastest tenth is over the budget, or whose
    // slowest tenth fits a level up, says the same whatever the noise.
    const bool plain = c->cpu_device && (p10 > t || (c->level < 3 && p90 < t / *cost_at(c, c->level)));
    // With p10 at 8, p50 at 10 and p90 at 11 ms, the spread of 3 is above 2.5 and the window is
    // dropped.
    if (p90 - p10 > 0.25f * p50 && !plain) return RESULT_NONE; // too noisy: collected again
    c->last_median = p50;
    // Both sides of the step up are now measured, so the ratio replaces the estimate: 6 ms before
    // and 9 ms now make the cost of the level below 1.5.
    if (c->phase == 1) {
        *cost_at(c, c->level - 1) = clamp_cost(p50 / c->probe_reference);
        if (p50 > t) {
            // The ceiling is exclusive: a step up needs level + 1 below it, so the level that just
            // failed is not tried again until a reset or a display change lifts it.
            c->ceiling = c->level;
            return step_down(c, now, "probation over budget: back down, this level is the ceiling", c->step_down_source,
                             c->step_down_median, 2);
        }
        c->phase = 0;
        c->step_down_source = RENDERER_QUALITY_COUNT;
    } else {
        // After a counted step down the ratio is learned from the other side: 20 ms at level 2 and
        // 10 ms at level 1 make cost[1] 2. With a 16 ms budget, going back up then needs a median
        // under 14.4 / 2 = 7.2 ms, which stops the two levels from alternating.
        if (c->step_down_source == c->level + 1) *cost_at(c, c->level) = clamp_cost(c->step_down_median / p50);
        c->step_down_source = RENDERER_QUALITY_COUNT;
        if (p50 > t && c->level > c->floor) {
            // Within 5 s of the last disturbance the frames may still be slow for passing reasons.
            // Such a step down gives no source, so no cost is learned from it, and it books one
            // later try of the level it left.
            bool early = now - c->settle_time < 5000.0;
            if (early && c->ceiling == RENDERER_QUALITY_COUNT) {
                c->recheck_time = now + 20000.0;
                c->recheck_pending = 1;
            }
            return step_down(c, now, early ? "calibrate over budget (early: re-check later)" : "calibrate over budget",
                             early ? (i32)RENDERER_QUALITY_COUNT : c->level, p50, 0);
        }
    }
    // Also reached right after a passed probation, so one window can confirm a level and start the
    // next climb. With a 10 ms budget at level 2 and the default cost of 1.39, the median must be
    // under 9 / 1.39, about 6.5 ms.
    if (c->level < 3 && c->level + 1 < c->ceiling && p50 < t / *cost_at(c, c->level))
        return step_up(c, now, "calibrate headroom: trying a level up", p50);
    c->strikes = 0;
    c->phase = 2;
    c->reason = p50 > t ? "over budget at the lowest level" : "calibrated: fits";
    return RESULT_REPORT;
}

// Tells whether this frame says nothing about the level. It also updates the dispatch average, so
// it must run once for every sample, even those that are skipped afterwards.
static bool disturbed(RendererQualityController *c, const RendererQualitySample *s)
{
    f32 a = c->dispatch_average, d = (f32)s->dispatches;
    // Compared with the average before this frame is mixed in at one sixteenth. From an average of
    // 20, 60 dispatches exceed 56 and count as a spike; the average becomes 22.5, so a second
    // frame of 60 passes and a lasting rise is soon accepted.
    bool spike = a >= 0.0f && d > 2.0f * a + 16.0f;
    c->dispatch_average = a < 0.0f ? d : a + (d - a) * 0.0625f;
    const f32 interval_cap = c->cpu_device ? k_cpu_interval_cap_ms : k_interval_cap_ms;
    return !s->app_active || s->frame_interval > interval_cap || !s->has_content || !s->pipelines_ready ||
           s->pipelines_pending || s->upload_bytes > 1048576 || spike || s->assets_busy;
}

// Takes one frame's sample through gates in a fixed order: display change, disturbance, skipped
// frames, settling, timer check. What passes joins the window, which goes to calibration in phases
// 0 and 1 and otherwise to the watch below.
u32 quality_controller_update(RendererQualityController *c, const RendererQualitySample *s)
{
    const f64 now = s->now;
    c->steps_since_change++;
    if (s->display_width != c->display_width || s->display_height != c->display_height) {
        // The first sample only records the size. A later change drops the learned costs and the
        // ceiling, since they were measured with another number of pixels, but keeps the current
        // level.
        if (c->display_width || c->display_height) {
            c->ceiling = RENDERER_QUALITY_COUNT;
            c->phase = 0;
            c->step_down_source = RENDERER_QUALITY_COUNT;
            c->recheck_pending = 0;
            memcpy(c->cost, k_default_cost, sizeof c->cost);
            memcpy(c->cpu_cost, k_default_cpu_cost, sizeof c->cpu_cost);
            c->reason = "display changed: calibrating again";
        }
        c->display_width = s->display_width;
        c->display_height = s->display_height;
        c->settle_time = now;
        c->change_time = now;
        c->steps_since_change = 0;
        c->strikes = 0;
        c->sample_count = 0;
        c->dispatch_average = -1.0f;
        return RESULT_NONE;
    }
    if (disturbed(c, s)) {
        // Four undisturbed frames must follow the last disturbed one before sampling goes on.
        // Moving settle_time also makes a step down in the next 5 s count as early.
        c->skip = 4;
        c->settle_time = now;
        c->sample_count = 0;
        return RESULT_NONE;
    }
    if (c->skip > 0) {
        c->skip--;
        return RESULT_NONE;
    }
    // Both limits must be met after a change: enough steps, so that frames of the old level have
    // drained, and half a second, so that fast frames do not end the wait too soon.
    if (c->steps_since_change < (c->cpu_device ? k_cpu_settle_steps : k_settle_steps) || now - c->change_time < 500.0)
        return RESULT_NONE;
    // A GPU time of zero or less means no timer reading. One real reading ends the mode without a
    // timer and calibrates afresh, because the window held frame intervals, which cannot be mixed
    // with GPU times.
    if (s->gpu_time > 0.0f) {
        c->no_timer_steps = 0;
        if (c->no_timer_mode) {
            c->no_timer_mode = 0;
            c->sample_count = 0;
            c->phase = 0;
        }
        if (s->gpu_time >= (c->cpu_device ? k_cpu_gpu_cap_ms : k_gpu_cap_ms)) return RESULT_NONE;
    } else {
        // Untimed frames are ignored until this many have come with no timed one between them, so
        // a short gap in the readings does not switch modes. The count stops at the limit and
        // cannot overflow.
        if (c->no_timer_steps < QUALITY_NO_TIMER_STEPS) c->no_timer_steps++;
        if (!c->no_timer_mode) {
            if (c->no_timer_steps < QUALITY_NO_TIMER_STEPS) return RESULT_NONE;
            c->no_timer_mode = 1;
            c->sample_count = 0;
        }
    }
    // The window's age runs from its first accepted sample, so time spent settling or skipping
    // does not count towards it.
    if (c->sample_count == 0) c->window_start = now;
    if (c->sample_count < QUALITY_WINDOW_SAMPLES) {
        c->gpu_samples[c->sample_count] = s->gpu_time > 0.0f ? s->gpu_time : s->frame_interval;
        c->cpu_samples[c->sample_count] = s->cpu_time;
        c->sample_count++;
    }
    if (!c->no_timer_mode && c->phase <= 1) {
        const bool full = c->sample_count >= QUALITY_CALIBRATE_SAMPLES ||
                          (c->cpu_device && c->sample_count >= k_cpu_calibrate_samples &&
                           now - c->window_start >= k_cpu_calibrate_ms);
        return full ? quality_calibrate(c, now) : RESULT_NONE;
    }

    // The watch decides after 5 s or a full window, whichever comes first. A sample was just
    // added, so n is at least 1 even when frames are very slow.
    if (!(now - c->window_start >= 5000.0 || c->sample_count >= QUALITY_WINDOW_SAMPLES)) return RESULT_NONE;
    const u32 n = c->sample_count;
    sort_into(c->sort_scratch, c->gpu_samples, n);
    const f32 m = percentile_sorted(c->sort_scratch, n, 0.5f);
    c->last_median = m;
    // Without a timer the samples are whole frame intervals, which also hold CPU work and waiting.
    // This branch therefore lowers the level only on clear evidence and never raises it.
    if (c->no_timer_mode) {
        // Reuses the scratch, which is possible because the median interval is already in m.
        sort_into(c->sort_scratch, c->cpu_samples, n);
        const f32 cpu = percentile_sorted(c->sort_scratch, n, 0.5f);
        c->sample_count = 0;
        c->phase = 2;
        if (!(m > 1.15f * c->budget)) return RESULT_NONE;
        // With a 16 ms budget, intervals must be above 18.4 ms while the CPU's median is under
        // 12.8 ms. A CPU time of 0 means it was not measured and proves nothing, so the level
        // stays.
        if (cpu > 0.0f && cpu < 0.8f * c->budget) {
            if (c->level <= c->floor) {
                c->reason = "no GPU timer: slow frames at the lowest level";
                return RESULT_REPORT;
            }
            return step_down(c, now, "no GPU timer: slow frames while the CPU fits", RENDERER_QUALITY_COUNT, m, 0);
        }
        c->reason = "no GPU timer: slow frames, CPU-bound: no change";
        return RESULT_REPORT;
    }
    c->sample_count = 0;
    if (m > c->budget) {
        // One slow window is only reported; the second in a row steps down, and a window within
        // the budget clears the count. At the floor the count goes on but nothing more is
        // reported.
        c->strikes++;
        if (c->strikes >= 2 && c->level > c->floor)
            return step_down(c, now, "watch: over budget twice in a row", c->level, m, 0);
        if (c->strikes == 1) {
            c->reason = "watch: over budget once";
            return RESULT_REPORT;
        }
        return RESULT_NONE;
    }
    c->strikes = 0;
    // The single retry booked by an early step down. It waits for its time and for the same
    // headroom as calibration, and goes through probation like any step up, so a failure there
    // sets the ceiling.
    if (c->recheck_pending && c->ceiling == RENDERER_QUALITY_COUNT && now >= c->recheck_time && c->level < 3 &&
        m < 0.9f * c->budget / *cost_at(c, c->level)) {
        c->recheck_pending = 0;
        return step_up(c, now, "re-check: an early step down tries its level again", m);
    }
    return RESULT_NONE;
}

// ---- Tier table. ----

// Lower-case letters and digits, other runs as one space between kept characters.
static u32 normalise_name(const char *in, char *out, u32 capacity)
{
    // Writes at most capacity - 1 characters and a terminator. "GPU-X (TM) 12" becomes "gpu x tm
    // 12". A gap is written only once another kept character follows, so the result neither starts
    // nor ends with a space.
    u32 n = 0;
    bool gap = false;
    for (const char *p = in; *p && n + 1 < capacity; p++) {
        char ch = *p;
        if (ch >= 'A' && ch <= 'Z') ch = (char)(ch - 'A' + 'a');
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (!keep) {
            gap = n > 0;
            continue;
        }
        if (gap) {
            if (n + 2 >= capacity) break;
            out[n++] = ' ';
            gap = false;
        }
        out[n++] = ch;
    }
    out[n] = 0;
    return n;
}

// Matches whole words only: "306" is not found in "x 3060", though "3060" is. The word may hold
// spaces itself, but must be in the normalised form, since bytes are compared as they are.
static bool has_word(const char *text, u32 length, const char *word, u32 word_length)
{
    if (!word_length || word_length > length) return false;
    for (u32 i = 0; i + word_length <= length; i++) {
        if ((i == 0 || text[i - 1] == ' ') && (i + word_length == length || text[i + word_length] == ' ') &&
            memcmp(text + i, word, word_length) == 0)
            return true;
    }
    return false;
}

// Levenshtein distance of two strings of at most 255 bytes, in two rows.
static u32 edit_distance(const char *a, u32 na, const char *b, u32 nb)
{
    // Row j holds the distance from the part of a read so far to the first j bytes of b. The nb +
    // 1 entries used are why b may not be longer than 255 bytes.
    u32 row[256], next[256];
    for (u32 j = 0; j <= nb; j++) row[j] = j;
    for (u32 i = 1; i <= na; i++) {
        next[0] = i;
        for (u32 j = 1; j <= nb; j++) {
            u32 replace = row[j - 1] + (a[i - 1] != b[j - 1] ? 1u : 0u);
            u32 del = row[j] + 1, ins = next[j - 1] + 1;
            u32 best = replace < del ? replace : del;
            next[j] = best < ins ? best : ins;
        }
        memcpy(row, next, (nb + 1) * sizeof(u32));
    }
    return row[nb];
}

// Returns 0 for an unknown adapter, else 1 to 4. A row must match the mobile flag and have its
// model as a word in the name; among those the closest full name wins, and the earlier row on a
// tie.
u32 gpu_tier_lookup(const GpuTierTableBlob *table, const char *adapter_name, u32 mobile)
{
    if (!table || !adapter_name || !adapter_name[0]) return 0;
    char name[256];
    u32 length = normalise_name(adapter_name, name, sizeof name);
    if (!length) return 0;
    const BlobView rows = blob_ptr_get(&table->entries, "GpuTierEntryBlob", sizeof(GpuTierEntryBlob));
    const GpuTierEntryBlob *best = nullptr;
    u32 best_distance = 0;
    for (u32 i = 0; i < rows.count; i++) {
        const GpuTierEntryBlob &r = ((const GpuTierEntryBlob *)rows.data)[i];
        if ((r.mobile != 0) != (mobile != 0)) continue;
        const String model = blob_string_view(&r.model), row_name = blob_string_view(&r.name);
        if (!row_name.len || row_name.len >= 256) continue;
        if (!has_word(name, length, model.value, model.len)) continue;
        u32 d = edit_distance(name, length, row_name.value, row_name.len);
        if (!best || d < best_distance) {
            best = &r;
            best_distance = d;
        }
    }
    if (!best) return 0;
    // The same frame rate ranks lower on mobile: 45 fps is tier 3 on the desktop but tier 1 there.
    const f32 fps = best->fps_1080p;
    const f32 top = mobile ? 130.0f : 60.0f, mid = mobile ? 100.0f : 30.0f, low = mobile ? 50.0f : 15.0f;
    return fps >= top ? 4u : fps >= mid ? 3u : fps >= low ? 2u : 1u;
}

u32 renderer_quality_start_level(u32 kind, u64 memory, u32 tier, u64 display_pixels)
{
    const u64 gib = 1ull << 30;
    i32 level;
    if (kind == GPU_ADAPTER_SOFTWARE) level = 0;
    else if (kind == GPU_ADAPTER_DISCRETE && memory) level = memory >= 8 * gib ? 3 : memory >= 4 * gib ? 2 : 1;
    else level = kind == GPU_ADAPTER_INTEGRATED && memory && memory < 2 * gib ? 0 : 1;
    if (tier == 1 || tier == 2) level = level > 0 ? level - 1 : 0;
    else if (tier == 3 && level > 1) level = 1;
    // 3686400 is 2560 x 1440. Above that, an adapter that is not discrete starts one level lower,
    // so an integrated one at level 1 starts at 0 on a 3840 x 2160 display.
    if (kind != GPU_ADAPTER_DISCRETE && display_pixels > 3686400ull && level > 0) level--;
    return (u32)level;
}

const char *renderer_quality_name(u32 level)
{
    static const char *const names[4] = {"low", "medium", "high", "ultra"};
    return level < 4 ? names[level] : "none";
}

// ---- Renderer. ----

static f64 ms_since_creation(RendererState *r) { return (f64)os_elapsed_ns(os_now_ns(), r->quality_created_ns) / 1e6; }

// The CPU steps below "low", each on top of the one before: one sample a pixel, then 3/4, then
// 1/2 of the render size. Below full size the picture is graded at the render size and only a
// bilinear upscale runs per output pixel: a CPU device shades every output pixel of the final
// pass, four of them for each rendered one at half size. Step 0 gives back what the first step
// took.
static void apply_cpu_step(RendererState *r, u32 step)
{
    RendererOutputState *o = r->output;
    if (step == r->quality_cpu_step || !o) return;
    // The settings to return to are saved only when leaving step 0. Saving them on a move from
    // step 1 to 2 would record the already reduced values as the originals.
    if (r->quality_cpu_step == 0) {
        r->quality_base_samples = r->sample_count ? r->sample_count : 1;
        r->quality_base_scale = o->render_scale_setting;
        r->quality_base_upscale = o->upscale_quality;
        r->quality_base_upscaler = r->final_pass ? r->final_pass->spatial_upscaler : 0;
    }
    r->quality_cpu_step = step;
    renderer_set_sample_count(r, step >= 1 ? 1 : r->quality_base_samples);
    const u32 upscaler = step >= 2 ? (u32)RENDERER_SPATIAL_UPSCALER_BILINEAR : r->quality_base_upscaler;
    if (r->final_pass && !r->features.in_draw && r->final_pass->spatial_upscaler != upscaler &&
        !renderer_spatial_upscaler_refusal(r))
        renderer_set_spatial_upscaler(r, upscaler);
    const f32 scale = step >= 3 ? 0.5f : step >= 2 ? 0.75f : r->quality_base_scale;
    const u32 upscale = step >= 2 ? 5u : r->quality_base_upscale;
    // Returns before the resize when neither value differs, as between step 0 and step 1 where
    // only the sample count changes.
    if (scale == o->render_scale_setting && upscale == o->upscale_quality) return;
    o->render_scale_setting = scale;
    o->upscale_quality = upscale;
    o->size_dirty = 1;
    // During a draw or while quality_hold is set, the new size stays marked in size_dirty instead
    // of being applied at once.
    if (!r->features.in_draw && !r->quality_hold) {
        o->size_dirty = 0;
        renderer_update_render_size(r);
    }
}

void renderer_quality_apply_level(RendererState *r, i32 level)
{
    // A level below 0 is "low" for the renderer and its features, with the rest expressed as a CPU
    // step: -2 gives level 0 and step 2. The level goes first, so the settings saved on leaving
    // step 0 are those of "low".
    const i32 renderer_level = level < 0 ? 0 : level;
    renderer_set_quality(r, renderer_level, 3 - (u32)renderer_level);
    apply_cpu_step(r, level < 0 ? (u32)-level : 0u);
}

void renderer_init_quality(RendererState *r)
{
    r->quality_controller = (RendererQualityController *)r->allocator.alloc(r->allocator.user,
                                                                             sizeof(RendererQualityController), 16, 1);
    JX_ASSERTF(r->quality_controller, "assert triggered: renderer_init: no room for the quality controller");
    // Reads the output state, which must exist by now. The creation time below is the zero point
    // of the controller's millisecond clock.
    quality_controller_init(r->quality_controller, r->output->frame_budget_ms);
    r->quality_created_ns = os_now_ns();
    r->quality_last_step_ns = 0;
}

u32 renderer_get_quality(RendererState *r) { return (u32)r->quality; }

void renderer_set_quality(RendererState *r, i32 level, u32 upscaler_mode)
{
    JX_ASSERTF(is_main_thread() && !r->features.in_draw, "assert triggered: renderer_set_quality: main thread, outside draw_frame");
    if (level > 3) level = 3;
    if (level < 0) level = 0;
    RendererOutputState *o = r->output;
    // Held while the features take the level, so that a resize asked for meanwhile can wait and be
    // done once after the loop, rather than once per request.
    r->quality_hold = 1;
    r->quality = (RendererQuality)level;
    if (r->taau_enabled && o && upscaler_mode != o->upscale_quality) {
        o->upscale_quality = upscaler_mode;
        o->size_dirty = 1;
    }
    RendererFeatureRegistry *reg = &r->features;
    for (u32 slot = 0; slot < reg->count; slot++) {
        RendererFeatureEntry *e = &reg->entries[slot];
        e->quality_pending = 0;
        if (e->in_use && e->set_quality) e->set_quality(r, r->quality, e->user);
    }
    r->quality_hold = 0;
    if (o && o->size_dirty && !reg->in_draw) {
        o->size_dirty = 0;
        renderer_update_render_size(r);
    }
}

void renderer_set_quality_mode(RendererState *r, u32 fixed)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: renderer_set_quality_mode: main thread");
    RendererOutputState *o = r->output;
    if (fixed > 1 || fixed == o->quality_fixed) return;
    o->quality_fixed = fixed;
    // Zero makes the next step report an interval of 0. Otherwise the whole time spent in fixed
    // mode would look like one enormous frame.
    r->quality_last_step_ns = 0;
    if (fixed) apply_cpu_step(r, 0);
    // With no level chosen yet there is nothing to restart from; the next renderer_quality_step
    // then does the hardware start.
    if (!fixed && r->quality < RENDERER_QUALITY_COUNT && r->quality_controller)
        quality_controller_reset(r->quality_controller, (i32)r->quality, ms_since_creation(r), "set by the app");
    JX_LOG_INFO("rendering", "renderer quality: % at %", fixed ? "fixed" : "dynamic", renderer_quality_name(r->quality));
}

void renderer_apply_quality_from_app(RendererState *r, i32 level, u32 upscaler_mode)
{
    const u32 before = (u32)r->quality;
    renderer_set_quality(r, level, upscaler_mode);
    apply_cpu_step(r, 0);  // the app's level is drawn as it is on any device
    if (r->output->quality_fixed) {
        if ((u32)r->quality != before)
            JX_LOG_INFO("rendering", "renderer quality: fixed at % (set by the app)", renderer_quality_name(r->quality));
        return;
    }
    if (r->quality_controller)
        quality_controller_reset(r->quality_controller, (i32)r->quality, ms_since_creation(r), "set by the app");
    JX_LOG_INFO("rendering", "renderer quality: dynamic from % (set by the app)", renderer_quality_name(r->quality));
}

void renderer_get_quality_status(RendererState *r, RendererQualityStatus *out)
{
    const RendererQualityController *c = r->quality_controller;
    out->fixed = r->output->quality_fixed;
    out->level = (u32)r->quality;
    out->budget = c ? c->budget : r->output->frame_budget_ms;
    out->cpu_step = r->quality_cpu_step;
    if (out->fixed || !c) {
        out->ceiling = RENDERER_QUALITY_COUNT;
        out->last_median = 0.0f;
        out->reason = "fixed";
        return;
    }
    // A probation that fails below "low" leaves a negative ceiling, which the unsigned field
    // reports as 0. The CPU step is given separately above.
    out->ceiling = c->ceiling < 0 ? 0u : (u32)c->ceiling;
    out->last_median = c->last_median;
    out->reason = c->reason;
}

// A CPU device's driver allocates and frees blocks of hundreds of KiB for every frame's work.
// Above malloc's mapping threshold each one is mapped and unmapped again, and every unmap stops
// all the process's cores to flush their TLBs: measured on lavapipe, 190 of 270 ms a frame on its
// command thread. Large blocks stay on the heap instead, and the heap keeps what it grew to.
void renderer_keep_large_blocks_on_the_heap(void)
{
#if defined(__GLIBC__)
    // Both settings hold for the whole process, not just the driver: blocks up to 32 MiB come from
    // the heap, and up to 256 MiB of free space at its top is kept. Setting them also turns off
    // glibc's own adjustment of these thresholds.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

void renderer_quality_hardware_start(RendererState *r, const GpuAdapterInfo *a, u32 display_width, u32 display_height)
{
    if (a->kind == GPU_ADAPTER_SOFTWARE) renderer_keep_large_blocks_on_the_heap();
    const u64 pixels = (u64)display_width * display_height;
    const u32 tier = gpu_tier_lookup(jx_embedded_gpu_tier_table(), a->name, 0);
    const u32 level = renderer_quality_start_level(a->kind, a->video_memory, tier, pixels);
    renderer_set_quality(r, (i32)level, 3 - level);
    i32 start = (i32)level;
    if (RendererQualityController *c = r->quality_controller) {
        // The order matters: the reset writes the level, set_device then sets the floor, and only
        // after both can a CPU device be put on that floor.
        quality_controller_reset(c, (i32)level, ms_since_creation(r), "hardware start");
        quality_controller_set_device(c, a->kind == GPU_ADAPTER_SOFTWARE, r->output->frame_budget_ms);
        // A CPU device starts at its lowest step and climbs where frames leave room: stepping
        // down from "low" one window at a time took most of a minute of frames of a second.
        if (c->cpu_device) c->level = start = c->floor;
    }
    apply_cpu_step(r, start < 0 ? (u32)-start : 0u);
    JX_LOG_INFO("rendering", "renderer quality: hardware start % (adapter '%' '%', type %, memory %, display % px)",
                quality_controller_level_name(start), a->vendor, a->driver, a->kind, a->video_memory, pixels);
}

static void display_size(RendererState *r, u32 *w, u32 *h)
{
    // With an output target its real extent counts; otherwise the logical size times the pixel
    // ratio, so 1280 at 1.5 gives 1920.
    if (r->output_target.id) {
        GpuRenderTargetExtent e = gpu_get_render_target_extent(r->output_target, 0);
        *w = (u32)e.width;
        *h = (u32)e.height;
        return;
    }
    *w = (u32)((f32)r->output_width * r->pixel_ratio);
    *h = (u32)((f32)r->output_height * r->pixel_ratio);
}

// Fills what can be asked of the engine and the GPU; the caller adds the clock, the frame interval
// and the display size. A CPU time of 0 means that no frame was available to average.
void renderer_quality_sample(RendererState *r, const Camera *camera, RendererQualitySample *s)
{
    PerfStatsSummary summary{};
    perf_stats_summary(&summary, 1);
    s->cpu_time = summary.frames_used ? summary.mean_cpu_ms : 0.0f;
    s->gpu_time = (f32)gpu_frame_time_ms();
    JxEngineContext *ctx = jx_engine_context();
    s->app_active = ctx ? ctx->app_active : 1;
    s->has_content = camera && r->frame_stats.opaque_draws + r->frame_stats.transparent_draws > 0;
    s->pipelines_pending = gpu_pipelines_pending();
    s->pipelines_ready = s->pipelines_pending == 0 && renderer_pipelines_ready(r);
    const GpuFrameStats g = gpu_frame_counters();
    s->upload_bytes = g.upload_bytes;
    s->dispatches = g.dispatches;
    // Frames spent loading are no measure of the level: the loads' work lands in them.
    s->assets_busy = asset_system_busy(r->assets);
}

void renderer_quality_step(RendererState *r, const Camera *camera)
{
    if (!r->output || r->output->quality_fixed || !r->quality_controller) return;
    const u64 now_ns = os_now_ns();
    const f64 now = (f64)os_elapsed_ns(now_ns, r->quality_created_ns) / 1e6;
    const f32 interval = r->quality_last_step_ns ? (f32)((f64)os_elapsed_ns(now_ns, r->quality_last_step_ns) / 1e6) : 0.0f;
    r->quality_last_step_ns = now_ns;
    u32 dw, dh;
    display_size(r, &dw, &dh);
    // This frame only picks the starting level and is not sampled.
    if (r->quality >= RENDERER_QUALITY_COUNT) {
        const GpuAdapterInfo adapter = gpu_adapter_info();
        renderer_quality_hardware_start(r, &adapter, dw, dh);
        return;
    }
    RendererQualitySample s{};
    renderer_quality_sample(r, camera, &s);
    s.now = now;
    s.frame_interval = interval;
    s.display_width = dw;
    s.display_height = dh;
    RendererQualityController *c = r->quality_controller;
    const i32 old_level = c->level;
    const char *old_reason = c->reason;
    const u32 result = quality_controller_update(c, &s);
    // A report is logged only when its reason is a different string from the one before, compared
    // by pointer, which works because the reasons are literals. The same verdict repeated window
    // after window thus gives one line.
    if (result == RESULT_DOWN || result == RESULT_UP || (result == RESULT_REPORT && c->reason != old_reason)) {
        const i32 level = c->level;
        char change[64];
        if (level == old_level) fmt_buf(change, sizeof change, "holds %", quality_controller_level_name(level));
        else
            fmt_buf(change, sizeof change, "% -> %", quality_controller_level_name(old_level),
                    quality_controller_level_name(level));
        JX_LOG_INFO("rendering", "renderer quality: % (%; median % ms, budget % ms, ceiling %)", change, c->reason,
                    c->last_median, c->budget, quality_controller_level_name(c->ceiling));
    }
    if (result == RESULT_DOWN || result == RESULT_UP) renderer_quality_apply_level(r, c->level);
}
