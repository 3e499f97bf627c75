/*
 * Moves the pacing level one step at a time on the evidence in two rings, one of refresh entries
 * and one of GPU times. A caller sets the period, adds a GPU sample, then records the refreshes of
 * a present, which turns them into entries and runs the decision. The decision looks first for a
 * reason to step up, then settles a probation that is due, and only then considers stepping down.
 * A level change empties both rings, so evidence from one level does not count at the next.
 */
#include "entrypoint/frame_pacer.h"

static const f64 NO_GPU_MS = 1e300;
static const f64 BACKOFF_START_MS = 8000.0;
static const f64 BACKOFF_MAX_MS = 120000.0;
static const f64 RING_AGE_MS = 2000.0;
static const f64 WARM_UP_MS = 1000.0;
static const f64 PROBATION_MS = 10000.0;
static const u32 MAX_REFRESHES = 16;

void pacer_init(FramePacer *p)
{
    *p = FramePacer{};
    p->level = 1;
    for (u32 i = 0; i <= PACER_MAX_LEVEL; ++i) {
        // The arrays are indexed by the level itself, so slot 0 belongs to no level. With
        // NO_GPU_MS as the failed time, the 0.75 test in pacer_decide cannot hold back a step to a
        // level that has not failed yet.
        p->backoff_ms[i] = BACKOFF_START_MS;
        p->fail_gpu_ms[i] = NO_GPU_MS;
    }
    p->try_gpu_ms = NO_GPU_MS;
}

u32 pacer_set_refresh_period(FramePacer *p, f64 ms)
{
    if (ms > 0.0) p->period_ms = ms;
    p->period_valid = ms > 0.0;
    return p->period_valid;
}

void pacer_add_gpu_sample(FramePacer *p, f32 ms)
{
    // Written as a negation so that NaN is dropped along with zero and negative times.
    if (!(ms > 0.0f)) return;
    if (p->gpu_count == PACER_GPU_RING) {
        p->gpu_head = (p->gpu_head + 1) % PACER_GPU_RING;
        p->gpu_count -= 1;
    }
    p->gpu[(p->gpu_head + p->gpu_count) % PACER_GPU_RING] = ms;
    p->gpu_count += 1;
}

static void insertion_sort(f32 *v, u32 n)
{
    for (u32 i = 1; i < n; ++i) {
        f32 x = v[i];
        u32 j = i;
        for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

// Quantile q of n GPU samples starting at ring offset start (from the oldest).
static f64 gpu_quantile(FramePacer *p, u32 start, u32 n, f64 q)
{
    for (u32 i = 0; i < n; ++i) p->scratch[i] = p->gpu[(p->gpu_head + start + i) % PACER_GPU_RING];
    insertion_sort(p->scratch, n);
    // n must be at least 1. With n = 15 and q = 0.9, 13.5 truncates to index 13, the second
    // largest sample.
    u32 k = (u32)((f64)n * q);
    return p->scratch[k < n ? k : n - 1];
}

// The p90 of the GPU samples that fit the level above's budget; < 0 with fewer than 10.
static f64 p90_within_budget(FramePacer *p, u32 level)
{
    f64 budget = (f64)(level + 1) * p->period_ms;
    u32 k = 0;
    // Longer samples are left out, so one hitch cannot raise the p90. At level 1 with a 16.7 ms
    // period, times above 33.3 ms are dropped.
    for (u32 i = 0; i < p->gpu_count; ++i) {
        f32 v = p->gpu[(p->gpu_head + i) % PACER_GPU_RING];
        if (v <= budget) p->scratch[k++] = v;
    }
    if (k < 10) return -1.0;
    insertion_sort(p->scratch, k);
    u32 i = (u32)((f64)k * 0.9);
    return p->scratch[i < k ? i : k - 1];
}

static const PacerFrame &frame_at(const FramePacer *p, u32 i)
{
    return p->frames[(p->frame_head + i) % PACER_FRAME_RING];
}

// Share of missed entries with from < time <= to; the count of misses goes to *misses.
static f64 miss_share(const FramePacer *p, f64 from, f64 to, u32 *misses)
{
    u32 n = 0, m = 0;
    for (u32 i = 0; i < p->frame_count; ++i) {
        const PacerFrame &f = frame_at(p, i);
        if (f.time > from && f.time <= to) {
            n += 1;
            m += f.missed;
        }
    }
    if (misses) *misses = m;
    return (f64)m / (f64)(n > 1 ? n : 1);
}

static void add_entry(FramePacer *p, f64 now, f64 time, u32 missed)
{
    if (p->frame_count == PACER_FRAME_RING) {
        p->frame_head = (p->frame_head + 1) % PACER_FRAME_RING;
        p->frame_count -= 1;
    }
    p->frames[(p->frame_head + p->frame_count) % PACER_FRAME_RING] =
        PacerFrame{.time = time, .missed = missed, .spilled = 0, .counted = 1, .reserved = 0};
    p->frame_count += 1;
    while (p->frame_count && now - frame_at(p, 0).time > RING_AGE_MS) {
        p->frame_head = (p->frame_head + 1) % PACER_FRAME_RING;
        p->frame_count -= 1;
    }
}

static void empty_rings(FramePacer *p)
{
    p->frame_head = p->frame_count = 0;
    p->gpu_head = p->gpu_count = 0;
}

static void change_level(FramePacer *p, f64 now, u32 level, const char *reason)
{
    p->changed_ms = now;
    p->level = level;
    p->reason = reason;
    empty_rings(p);
}

static void fail_try(FramePacer *p, u32 level)
{
    p->trying = 0;
    f64 doubled = 2.0 * p->backoff_ms[level];
    // Repeated failures from the start value give 16, 32, 64 and then 120 seconds, since 128 is
    // over the cap.
    p->backoff_ms[level] = doubled < BACKOFF_MAX_MS ? doubled : BACKOFF_MAX_MS;
    p->fail_gpu_ms[level] = p->try_gpu_ms;
    if (p->miss_level == level) p->miss_level = 0;
}

u32 pacer_record_refreshes(FramePacer *p, f64 now_ms, u32 refreshes)
{
    if (p->first_ms == 0.0) p->first_ms = now_ms;
    p->last_ms = now_ms;
    // While any of these holds, changed_ms follows the clock, so the waits in pacer_decide count
    // from the moment real recording begins.
    if (now_ms - p->first_ms < WARM_UP_MS || p->period_ms <= 0.0 || refreshes == 0) {
        p->changed_ms = now_ms;
        return 0;
    }
    // A late present is spread back over the refreshes it took. At level 1 with three refreshes,
    // the entries lie at now - 2P, now - P and now, and the last two are misses.
    u32 n = refreshes < MAX_REFRESHES ? refreshes : MAX_REFRESHES;
    for (u32 i = 0; i < n; ++i)
        add_entry(p, now_ms, now_ms - (f64)(n - 1 - i) * p->period_ms, i >= p->level);
    u32 before = p->level;
    pacer_decide(p, now_ms);
    return p->level != before;
}

void pacer_decide(FramePacer *p, f64 now)
{
    u32 L = p->level;
    f64 P = p->period_ms;
    f64 since = now - p->changed_ms;

    u32 m1 = 0;
    f64 share1 = miss_share(p, now - 1000.0, now, &m1);
    f64 share2 = miss_share(p, now - 2000.0, now - 1000.0, nullptr);

    u32 misses = 0;
    // Late presents count only when the GPU median fills the level's budget; lateness with a light
    // GPU does not raise the level.
    if (p->gpu_count >= 10 && gpu_quantile(p, 0, p->gpu_count, 0.5) >= (f64)L * P)
        misses = (since >= 1000.0 && (share1 > 0.2 || (p->trying && share1 > 0.05))) ||
                 (since >= 2000.0 && share1 > 0.05 && share2 > 0.05);

    f64 p90 = p90_within_budget(p, L);
    u32 spilled = p90 >= 0.0 && p90 > (f64)L * P;
    if (p->frame_count) p->frames[(p->frame_head + p->frame_count - 1) % PACER_FRAME_RING].spilled = spilled;
    if (p->trying) {
        p->try_spills += spilled;
        p->try_frames += 1;
    }
    u32 spilled_entries = 0;
    for (u32 i = 0; i < p->frame_count; ++i) spilled_entries += frame_at(p, i).spilled;
    u32 ring = p->frame_count ? p->frame_count : 1;
    // The next level must still reach about 40 fps: at 120 Hz level 1 may go to 60 fps, while at
    // 60 Hz the step to 30 fps is refused.
    u32 spilling = 1000.0 / ((f64)(L + 1) * P) >= 39.5 && since >= 2000.0 &&
                   (f64)spilled_entries >= 0.8 * (f64)ring;

    if (misses || spilling) {
        const char *reason;
        if (p->trying) {
            fail_try(p, L);
            reason = "try failed";
        } else {
            p->miss_level = L;
            reason = spilling ? "spilling" : "misses";
        }
        if (L >= PACER_MAX_LEVEL) return;
        change_level(p, now, L + 1, reason);
        return;
    }

    if (p->trying && since >= PROBATION_MS) {
        u32 frames = p->try_frames > 1 ? p->try_frames : 1;
        if ((f64)p->try_spills < 0.2 * (f64)frames) {
            p->trying = 0;
            p->backoff_ms[L] = BACKOFF_START_MS;
            p->fail_gpu_ms[L] = NO_GPU_MS;
            p->miss_level = 0;
        } else if (L < PACER_MAX_LEVEL) {
            fail_try(p, L);
            change_level(p, now, L + 1, "try failed");
            return;
        }
    }

    if (L < 2 || m1 > 0) return;
    u32 T = L - 1;
    u32 fits = 0;
    if (p->gpu_count >= 15) {
        u32 start = p->gpu_count - 15;
        f64 p90 = gpu_quantile(p, start, 15, 0.9);
        f64 median = gpu_quantile(p, start, 15, 0.5);
        // At 60 Hz a step from level 2 to 1 needs a p90 under 15 ms. If a try at 14 ms failed, the
        // median must also be under 10.5 ms, unless miss_level names level 1.
        fits = p90 < (f64)T * P * 0.9 && !(p->miss_level != T && median >= 0.75 * p->fail_gpu_ms[T]);
    }
    if (!(fits || (!p->trying && since >= p->backoff_ms[T]))) return;
    f64 gpu_median = p->gpu_count >= 10 ? gpu_quantile(p, 0, p->gpu_count, 0.5) : NO_GPU_MS;
    // The median is taken before change_level empties the ring. A further step during a probation
    // keeps the lower of the two medians.
    p->try_gpu_ms = p->trying && p->try_gpu_ms < gpu_median ? p->try_gpu_ms : gpu_median;
    change_level(p, now, T, fits ? "lighter" : "try");
    // Both kinds of step go on probation; is_try only records which kind it was.
    p->trying = 1;
    p->is_try = !fits;
    p->try_spills = p->try_frames = 0;
}
