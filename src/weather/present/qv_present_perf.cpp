// qv_present_perf.cpp: one timing record per frame feeding a rolling window of 1,200 frames or
// 10 s, whichever fills first, with sorted percentiles, a post-start-up histogram of 0.1 ms bins
// up to 2 s, the spikes and the worst frames; with "--perf-summary" the windows are kept and
// summed up at shutdown instead of logged.
#include "weather/present/qv_present.h"

#include "lib/radix_sort.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <string.h>

// Measures frames and condenses them into figures for the log. qv_perf_frame takes the time since
// the stored frame start, writes it into the current record and files that record in the
// histogram, the spikes, the worst cases and the window. The other fields of the record are read
// here but not set, so they must be filled in before the call. When a window closes, its
// percentiles are kept or logged and the window starts over. qv_perf_summary files one last frame
// and then reports what has been gathered, all of which lives in QvPresent.
static const char *const k_build_labels[QV_BUILD_KINDS] = {"none", "persistent set", "map build",
                                                           "countryside step", "prop step", "model upload"};

// A kind beyond the table reads as "none" instead of indexing past its end.
const char *qv_build_kind_label(u32 kind) { return kind < QV_BUILD_KINDS ? k_build_labels[kind] : "none"; }

// The later time comes first.
static f32 ns_ms(u64 now, u64 earlier) { return (f32)os_ns_to_ms(os_elapsed_ns(now, earlier)); }

// Order-preserving keys: a float's bits with all flipped when negative, else the sign flipped.
static u32 float_key(f32 x)
{
    // Unsigned order then matches float order: 1.0 (0x3F800000) becomes 0xBF800000 and -1.0
    // (0xBF800000) becomes 0x407FFFFF, which sorts below it.
    u32 b;
    memcpy(&b, &x, 4);
    return (b & 0x80000000u) ? ~b : b ^ 0x80000000u;
}

// The inverse of float_key. A set top bit marks a float that was not negative, since float_key
// flipped its sign bit on.
static f32 key_float(u32 k)
{
    u32 b = (k & 0x80000000u) ? k ^ 0x80000000u : ~k;
    f32 x;
    memcpy(&x, &b, 4);
    return x;
}

// A slow frame rate still reports every 10 s of wall time, not only every 1,200 frames.
static const u64 k_window_ns = 10000000000ull;

// p50 is entry n/2, p95 and p99 the last entries below the top 5 % and 1 % (600, 1139, 1187 and
// 1199 of a full window), max the last.
static void sorted_percentiles(const f32 *times, u32 n, u32 *keys, u32 *tmp, f32 out[4])
{
    for (u32 i = 0; i < n; i++) keys[i] = float_key(times[i]);
    RadixSortResult r = radix_sort_u32(keys, nullptr, tmp, nullptr, n, RadixSortDesc{});
    // Adding 99 before dividing by 100 rounds up, so 20 times give entry 18 for p95 and entry 19
    // for p99. n must be at least 1, or n - 1 wraps round.
    const u32 at[4] = {n / 2, (n * 95 + 99) / 100 - 1, (n * 99 + 99) / 100 - 1, n - 1};
    for (u32 i = 0; i < 4; i++) out[i] = key_float(r.keys[at[i]]);
}

// The histogram is counted up without being cleared first, so this memory has to come back zeroed.
static void *alloc_zeroed(QvPresent *p, u64 bytes)
{
    return p->allocator.alloc(p->allocator.user, bytes, 16, 1);
}

// Shadow triangles and static redraws are window sums divided by n, so n must not be 0. The GPU
// time and the instance, material and vertex figures are what the renderer reports at the moment
// of logging.
static void log_window(QvPresent *p, const QvPerfFrame *rec, u32 n, const f32 frame_p[4], const f32 present_p[4])
{
    QvRendererFigures fig{};
    qv_present_renderer_figures(p->renderer, &fig);
    const QvPerfFrame &w = p->perf_window_worst;
    JX_LOG_INFO("weather",
                "qv_perf: window to #% | frame ms p50 % p95 % p99 % max % | presentation ms p50 % p95 % p99 % "
                "max % | gpu ms % | worst #% % ms: presentation % (build % % [step %], perf log %) | shadow tris "
                "% static redraw % | instances % transparent % materials % ranges % vtx % map builds %",
                rec->frame, fmt_prec(frame_p[0], 2), fmt_prec(frame_p[1], 2), fmt_prec(frame_p[2], 2),
                fmt_prec(frame_p[3], 2), fmt_prec(present_p[0], 3), fmt_prec(present_p[1], 3),
                fmt_prec(present_p[2], 3), fmt_prec(present_p[3], 3), fmt_prec(fig.gpu_ms, 2), w.frame,
                fmt_prec(w.frame_ms, 2), fmt_prec(w.present_ms, 2), qv_build_kind_label(w.build_kind),
                fmt_prec(w.build_ms, 2), w.build_step, fmt_prec(w.perf_log_ms, 2), p->perf_shadow_tris / n,
                p->perf_static_redraws / n, fig.instances, fig.transparent, fig.materials, fig.ranges,
                fmt_bytes(fig.vertex_bytes), p->map_build_count);
}

// Closes the frame that began at perf_prev_start_ns and ends at now. That start time is not moved
// on here, so it has to be advanced elsewhere between calls.
void qv_perf_frame(QvPresent *p, u64 now)
{
    // This one pointer stands for all three buffers, which is why a failed allocation sets it back
    // to null.
    if (!p->perf_frame_ms) {
        p->perf_frame_ms = (f32 *)alloc_zeroed(p, sizeof(f32) * QV_PERF_WINDOW);
        p->perf_present_ms = (f32 *)alloc_zeroed(p, sizeof(f32) * QV_PERF_WINDOW);
        p->perf_bins = (u32 *)alloc_zeroed(p, sizeof(u32) * QV_PERF_BINS);
        // Spike times and the county's build time are counted from this call, not from the start
        // of the process.
        p->perf_start_ns = now;
        if (!p->perf_frame_ms || !p->perf_present_ms || !p->perf_bins) {
            JX_LOG_ERROR("weather", "qv_present: no memory for the perf windows");
            p->perf_frame_ms = nullptr;  // tried again next frame
            return;
        }
    }
    // Without an earlier frame start there is no length to measure.
    if (p->perf_prev_start_ns == 0) return;
    QvPerfFrame &rec = p->perf_current;
    rec.frame_ms = ns_ms(now, p->perf_prev_start_ns);

    // Start-up ends at the first frame that is ready and has no build or map step under way. Its
    // number is stored once, and the histogram begins with the frame after it.
    if (!p->perf_post_init_first && p->ready && rec.build_kind == 0 && p->map_step == 0) {
        p->perf_post_init_first = rec.frame;
        p->perf_post_init_ns = p->perf_prev_start_ns;
    }
    if (p->perf_post_init_first && rec.frame > p->perf_post_init_first) {
        f32 tenths = 10.0f * rec.frame_ms;
        // The limits are tested before the cast because converting an out-of-range float to an
        // integer is undefined. The negated test also sends NaN to bin 0. A frame of 16.75 ms
        // gives 167.5 tenths and lands in bin 167.
        u32 bin = !(tenths > 0) ? 0 : tenths >= (f32)(QV_PERF_BINS - 1) ? QV_PERF_BINS - 1 : (u32)tenths;
        p->perf_bins[bin]++;
        p->perf_post_init_frames++;
        if (rec.frame_ms > 33.3f) {
            // The list keeps the earliest spikes and stops when full, while the total goes on
            // counting for the summary.
            if (p->perf_spikes_kept < QV_PERF_SPIKES) {
                p->perf_spikes[p->perf_spikes_kept] = rec;
                p->perf_spike_seconds[p->perf_spikes_kept] =
                    ns_ms(p->perf_prev_start_ns, p->perf_start_ns) * 0.001f;
                p->perf_spikes_kept++;
            }
            p->perf_spikes_total++;
        }
    }
    // Start-up frames count here, unlike in the histogram. On a tie the earlier frame stays.
    if (rec.frame_ms > p->perf_lifetime_worst.frame_ms) p->perf_lifetime_worst = rec;
    if (rec.build_kind < QV_BUILD_KINDS && rec.build_ms > p->perf_kind_worst[rec.build_kind].build_ms)
        p->perf_kind_worst[rec.build_kind] = rec;
    QvRendererFigures fig{};
    qv_present_renderer_figures(p->renderer, &fig);
    p->perf_shadow_tris += fig.shadow_tris;
    p->perf_static_redraws += fig.static_redraws;
    if (rec.frame_ms > p->perf_window_worst.frame_ms) p->perf_window_worst = rec;

    // The window starts where its first frame started, so that frame's own length counts toward
    // the 10 s.
    if (p->perf_window_count == 0) p->perf_window_start_ns = p->perf_prev_start_ns;
    p->perf_frame_ms[p->perf_window_count] = rec.frame_ms;
    p->perf_present_ms[p->perf_window_count] = rec.present_ms;
    // n is the count after adding this frame. Closing the window at QV_PERF_WINDOW keeps the next
    // write inside the buffers. At a steady 20 frames a second, the time limit closes it after
    // about 200 frames.
    const u32 n = ++p->perf_window_count;
    if (n < QV_PERF_WINDOW && os_elapsed_ns(now, p->perf_window_start_ns) < k_window_ns) return;

    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    // One block is cut into four runs of QV_PERF_WINDOW keys: keys and sort space for the frame
    // times, then the same for the presentation times. The percentiles are copied out before the
    // scope ends.
    u32 *keys = (u32 *)arena_alloc(scope.arena, 4 * QV_PERF_WINDOW * sizeof(u32), 16, 0);
    f32 frame_p[4], present_p[4];
    sorted_percentiles(p->perf_frame_ms, n, keys, keys + QV_PERF_WINDOW, frame_p);
    sorted_percentiles(p->perf_present_ms, n, keys + 2 * QV_PERF_WINDOW, keys + 3 * QV_PERF_WINDOW, present_p);
    if (p->perf_summary_enabled) {
        // Once the retained list is full, later windows are dropped, but the counters below are
        // still reset.
        if (p->perf_retained_count < QV_PERF_RETAINED)
            p->perf_retained[p->perf_retained_count++] =
                QvPerfWindow{rec.frame, frame_p[0], frame_p[1], frame_p[2], frame_p[3], present_p[3]};
    } else if (os_log_min_level() <= OS_LOG_INFO) {
        // The level is tested first so that the renderer's figures are not gathered for a line
        // nobody would see.
        log_window(p, &rec, n, frame_p, present_p);
    }
    temp_scope_end(scope);
    // The reset has to follow log_window, which reads these sums and the window's worst frame.
    p->perf_window_count = 0;
    p->perf_shadow_tris = p->perf_static_redraws = 0;
    p->perf_window_worst = QvPerfFrame{};
}

// The upper edge of the bin the fraction reaches; the top figure means that long or longer.
f32 qv_perf_frame_time_percentile(const QvPresent *p, f32 fraction)
{
    const f32 top = (f32)QV_PERF_BINS * 0.1f;
    if (!p->perf_bins) return top;
    // The bins are summed until they reach this many frames. With 1,000 frames and a fraction of
    // 0.99 the target is 990, and if bin 166 reaches it the answer is 16.7 ms.
    f64 target = (f64)p->perf_post_init_frames * fraction;
    u64 sum = 0;
    for (u32 i = 0; i < QV_PERF_BINS; i++) {
        sum += p->perf_bins[i];
        if ((f64)sum >= target) return (f32)(i + 1) * 0.1f;
    }
    return top;
}

void qv_perf_summary(QvPresent *p)
{
    if (!p->perf_summary_enabled) return;
    // The frame still running is filed first. It may complete a window, so the counts below are
    // read afterwards.
    qv_perf_frame(p, qv_present_now_ns());
    JX_LOG_WARN("weather",
                "qv_perf_summary: % completed windows retained (capacity %), % frames in final partial window; "
                "last frame %",
                p->perf_retained_count, (u32)QV_PERF_RETAINED, p->perf_window_count, p->perf_current.frame);
    for (u32 i = 0; i < p->perf_retained_count; i++) {
        const QvPerfWindow &w = p->perf_retained[i];
        JX_LOG_WARN("weather", "qv_perf_summary: to #% frame p50 % p95 % p99 % max % ms; presentation max % ms",
                    w.frame, fmt_prec(w.p50, 2), fmt_prec(w.p95, 2), fmt_prec(w.p99, 2), fmt_prec(w.max, 2),
                    fmt_prec(w.present_max, 3));
    }
    const QvPerfFrame &lw = p->perf_lifetime_worst;
    JX_LOG_WARN("weather", "qv_perf_summary: lifetime worst #% % ms, presentation % ms, perf log % ms", lw.frame,
                fmt_prec(lw.frame_ms, 2), fmt_prec(lw.present_ms, 3), fmt_prec(lw.perf_log_ms, 3));
    // What the measured parts leave over: a 40 ms frame with parts of 12, 1, 5, 2 and 15 ms leaves
    // 5. Parts that add up to more than the frame are printed as 0.
    f32 outside = lw.frame_ms - lw.present_ms - lw.assets_ms - lw.game_ms - lw.ui_audio_ms - lw.renderer_ms;
    JX_LOG_WARN("weather",
                "qv_perf_summary: worst attribution next assets/fonts % ms, next input/HUD/game % ms, prior "
                "UI/audio % ms, prior renderer/wait % ms, outside measured app % ms",
                fmt_prec(lw.assets_ms, 3), fmt_prec(lw.game_ms, 3), fmt_prec(lw.ui_audio_ms, 3),
                fmt_prec(lw.renderer_ms, 3), fmt_prec(outside > 0 ? outside : 0, 3));
    // Kind 0 is "none", so the loop starts at 1.
    for (u32 k = 1; k < QV_BUILD_KINDS; k++) {
        const QvPerfFrame &w = p->perf_kind_worst[k];
        JX_LOG_WARN("weather", "qv_perf_summary: % maximum % ms at step % frame #%", qv_build_kind_label(k),
                    fmt_prec(w.build_ms, 3), w.build_step, w.frame);
    }
    const char *level = p->perf_quality_name ? p->perf_quality_name : "none";
    if (p->perf_post_init_first)
        JX_LOG_WARN("weather", "qv_perf_summary: county built % s after the first frame, at frame #%; quality at exit %",
                    fmt_prec(ns_ms(p->perf_post_init_ns, p->perf_start_ns) * 0.001f, 2), p->perf_post_init_first,
                    level);
    else
        JX_LOG_WARN("weather", "qv_perf_summary: county not built by frame #%; quality at exit %", p->perf_current.frame,
                    level);
    // With no frames counted the target would be 0 and the first bin would answer 0.1 ms, so
    // nothing is printed.
    if (!p->perf_bins || p->perf_post_init_frames == 0) return;
    u64 over_frame = 0;
    // Bin 167 begins at 16.7 ms, so the sum from there on counts the frames past one 60 Hz
    // refresh.
    for (u32 i = 167; i < QV_PERF_BINS; i++) over_frame += p->perf_bins[i];
    JX_LOG_WARN("weather",
                "qv_perf_summary: post-init from frame #% over % frames: p50 <=% p95 <=% p99 <=% p99.9 <=% max "
                "bin <=% ms; % frames > 16.7 ms, % frames > 33.3 ms",
                p->perf_post_init_first, p->perf_post_init_frames,
                fmt_prec(qv_perf_frame_time_percentile(p, 0.5f), 1),
                fmt_prec(qv_perf_frame_time_percentile(p, 0.95f), 1),
                fmt_prec(qv_perf_frame_time_percentile(p, 0.99f), 1),
                fmt_prec(qv_perf_frame_time_percentile(p, 0.999f), 1),
                fmt_prec(qv_perf_frame_time_percentile(p, 1.0f), 1), over_frame, p->perf_spikes_total);
    for (u32 i = 0; i < p->perf_spikes_kept; i++) {
        const QvPerfFrame &s = p->perf_spikes[i];
        JX_LOG_WARN("weather",
                    "qv_perf_summary: spike #% at % s: % ms | phase % tool % | present % (build % % step %, scene "
                    "% [town % mood/land % tiles % crops %], clouds %, effects %, overlays %) next assets % next "
                    "game % prior UI/audio % prior renderer/wait %",
                    s.frame, fmt_prec(p->perf_spike_seconds[i], 2), fmt_prec(s.frame_ms, 2), (u32)s.phase,
                    (u32)s.tool, fmt_prec(s.present_ms, 3), qv_build_kind_label(s.build_kind),
                    fmt_prec(s.build_ms, 3), s.build_step, fmt_prec(s.scene_ms, 3), fmt_prec(s.town_ms, 3),
                    fmt_prec(s.mood_land_ms, 3), fmt_prec(s.tiles_ms, 3), fmt_prec(s.crops_ms, 3),
                    fmt_prec(s.clouds_ms, 3), fmt_prec(s.effects_ms, 3), fmt_prec(s.overlays_ms, 3),
                    fmt_prec(s.assets_ms, 3), fmt_prec(s.game_ms, 3), fmt_prec(s.ui_audio_ms, 3),
                    fmt_prec(s.renderer_ms, 3));
    }
}
